// One whole analysis of a generated world as the app runs it (a user run, mode realism), cold: each run
// is a new child process over a data folder that has not analysed this save. Prints the machine's load,
// each stage's time (min, median, max over the runs), the total, where the total goes (the stages up to the
// import, the longest chain of waiting stages after it, and the rest), the analysis process's CPU time and
// peak memory, the bytes the run left in the data folder and its largest files. A stage's time is its own,
// from its start to its end: after the import stages run side by side, so their times add up to more than
// the total.
//
// The floor starts from an empty data folder. Each career state named after the world folder starts from
// the data folder a user's career leaves: that many earlier saves of the same career (a week apart, up to
// a week before the current one) archived with `squad-snapshots --refresh` and analysed in date order, then
// the current save archived (which imports it once for the archive and the analysis: the measured analysis
// takes that import, and the archiving's own time is printed); it is built once per run of the bench and
// copied afresh for each measured analysis. The last lines put each state beside the floor, with what each archived save adds.
// Goals: the large world under 15 s on 2 cores (taskset -c 0,1) in the floor and in the career states, each
// archived save adding under 0.1 s, peak under 1.5 GiB; the demo world under 4 s.
//
//   bench_pipeline [profile] [seed] [runs] [world folder] [earlier saves ...]     (default: demo 2710 3)
//
// Given a world folder, the world and its earlier saves are generated there once and read from there on
// later runs. For example: taskset -c 0,1 bench_pipeline large 2710 1 ~/worlds/large 2 9
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

using fmk::bench::median;
using fmk::bench::spread;

std::string load() { return fmk::bench::load_average(); }

struct Run {
  int code = 1;
  double wall = 0;
  double peak_mib = 0;
  double cpu = 0;  // user + system seconds of the analysis process
  std::vector<std::pair<std::string, double>> stages;  // in order
  double total = 0;
};

// One user run into `data`, its console in `log`; the child's peak from the kernel's resource usage.
Run analyse(const fs::path& data, const fs::path& save_config, const fs::path& log) {
  std::fflush(stdout);
  const auto t = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(99);
    dup2(fd, 1);
    dup2(fd, 2);
    int code = 1;
    try {
      fmk::scripts::run_real_pipeline::RunOptions o;
      o.user_run = true;
      o.save_config = save_config;
      o.out = data;
      code = fmk::scripts::run_real_pipeline::run(o);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "analysis failed: %s\n", e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.wall = fmk::bench::seconds_since(t);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  r.cpu = secs(usage.ru_utime) + secs(usage.ru_stime);
  static const std::regex stage_line(R"(^\[([a-z0-9-]+)\] ([0-9]+\.[0-9]+)s; rows=)");
  static const std::regex total_line(R"(^\[total\] ([0-9]+\.[0-9]+)s)");
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, stage_line))
      r.stages.emplace_back(m[1].str(), std::stod(m[2].str()));
    else if (std::regex_search(line, m, total_line))
      r.total = std::stod(m[1].str());
  }
  return r;
}

// Where the run's time goes, by the medians: the stages up to the import, one after another; after it,
// the longest chain of stages each waiting for the one before (by the pipeline's own table), the floor
// of two workers' sharing the stages' time; and what neither covers (start-up, the lines the run prints
// between stages, a chain stage waiting for a worker).
void print_chain(const std::vector<std::string>& order, std::map<std::string, std::vector<double>>& times,
                 const std::vector<double>& totals) {
  namespace rp = fmk::scripts::run_real_pipeline;
  const auto import = std::find(order.begin(), order.end(), "import-save");
  if (import == order.end()) return;
  double before = 0;
  for (auto it = order.begin(); it <= import; ++it) before += median(times[*it]);
  const std::vector<std::string> rest(import + 1, order.end());
  std::vector<double> ahead(rest.size(), 0);  // the longest chain ending with each stage
  std::vector<size_t> from(rest.size(), rest.size());
  double shared = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto named = rp::stage_waits().find(rest[i]);
    for (size_t k = 0; k < i; ++k) {
      const bool waits = named == rp::stage_waits().end() ||
                         std::find(named->second.begin(), named->second.end(), rest[k]) != named->second.end();
      if (waits && ahead[k] > ahead[i]) {
        ahead[i] = ahead[k];
        from[i] = k;
      }
    }
    ahead[i] += median(times[rest[i]]);
    shared += median(times[rest[i]]);
  }
  if (rest.empty()) return;
  size_t end = static_cast<size_t>(std::max_element(ahead.begin(), ahead.end()) - ahead.begin());
  std::string chain;
  for (size_t i = end; i < rest.size(); i = from[i]) chain = rest[i] + (chain.empty() ? "" : " > " + chain);
  const double after = std::max(ahead[end], shared / 2);
  std::printf("\nup to the import (s)       %8.2f\n", before);
  std::printf("longest chain after (s)    %8.2f  %s\n", ahead[end], chain.c_str());
  std::printf("stages after / 2 (s)       %8.2f\n", shared / 2);
  std::printf("total - both floors (s)    %8.2f  (outside the stages or waiting)\n\n", median(totals) - before - after);
}

}  // namespace

// The earlier saves of the career: `count` dates a week apart, the last a week before `today`.
std::vector<std::string> earlier_dates(const std::string& today, int count) {
  const auto day = fmk::parse_iso_date(today);
  if (!day) throw std::runtime_error("the world's game date is not a date: " + today);
  std::vector<std::string> dates;
  for (int i = count; i >= 1; --i) dates.push_back(fmk::Date::from_days(day->days() - 7 * i).iso());
  return dates;
}

void choose_save(const fs::path& data, const fs::path& save) {
  fs::create_directories(data / "config");
  std::ofstream(data / "config" / "local_save.json") << "{\"save_path\": \"" << save.string() << "\"}\n";
}

// `squad-snapshots --refresh` of the chosen save, in a child process.
void archive(const fs::path& log) {
  std::fflush(stdout);
  if (fmk::bench::run_in_child("archiving", [&] {
        std::ofstream out(log, std::ios::app);
        if (fmk::cli::main({"squad-snapshots", "--refresh"}, out, out) != 0) throw std::runtime_error("see " + log.string());
      }) != 0)
    throw std::runtime_error("archiving failed");
}

// The game date of the generated worlds' current save.
constexpr const char* kGameDate = "2027-01-14";

struct State {
  std::string label;
  fs::path folder;  // the data folder to start from; empty for the floor
  int saves = 0;
};

struct Measured {
  std::map<std::string, std::vector<double>> times;
  std::vector<std::string> order;
  std::vector<double> totals, walls, peaks, cpus;
};

// Each stage of the scheduler's cost table run alone in a child over the analysed data folder: its peak
// less that of the bare process, and its median time in the whole runs of `m`.
fmk::Json stage_costs(const fs::path& data, Measured& m) {
  namespace rp = fmk::scripts::run_real_pipeline;
  auto peak_of = [](auto&& body) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      _exit(body());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
  };
  const double bare = peak_of([] { return 0; });
  fmk::Json stages = fmk::Json::object();
  for (const rp::PipelineStage& stage : rp::pipeline_stages(data, false, data / "config" / "local_save.json")) {
    if (!rp::stage_costs().count(stage.label)) continue;
    const double peak = peak_of([&] {
      try {
        return rp::run_stage(stage.args, "realism",
                             [](const std::vector<std::string>& argv) { return fmk::cli::main(argv); })
            .code;
      } catch (const std::exception&) {
        return 1;
      }
    });
    const auto it = m.times.find(stage.label);
    stages[stage.label] = fmk::Json{{"mib", std::max(0.0, std::round(peak - bare))},
                                    {"seconds", it == m.times.end() ? 0.0 : std::round(median(it->second) * 100) / 100}};
    std::printf("stage alone: %-20s %6.0f MiB\n", stage.label.c_str(), peak - bare);
    std::fflush(stdout);
  }
  return stages;
}

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::optional<fs::path> record;  // --record=FILE: the stage costs measured in the last state, written there
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--record=", 0) == 0) record = fs::absolute(a.substr(9));
    else args.push_back(a);
  }
  const std::string profile = args.size() > 0 ? args[0] : "demo";
  const uint64_t seed = args.size() > 1 ? std::stoull(args[1]) : 2710;
  const int runs = std::max(1, args.size() > 2 ? std::atoi(args[2].c_str()) : 3);
  std::vector<int> careers;
  for (size_t i = 4; i < args.size(); ++i) careers.push_back(std::max(1, std::atoi(args[i].c_str())));
  std::sort(careers.begin(), careers.end());

  std::string pattern = fmk::bench::temp_pattern("bench-pipeline");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    fmk::bench::copy_installation(root);
    const fs::path world = args.size() > 3 ? fs::path(args[3]) : root / "world";
    const fs::path save = world / "career.fm";
    fs::create_directories(world);
    if (fs::exists(save) && fs::exists(world / "competition_names.json")) {
      std::printf("world: %s\n", save.c_str());
    } else if (fmk::bench::generate_world(profile, seed, fmk::paths::project_root() / "config", save,
                                          fmk::bench::print_players_and_clubs) != 0) {
      throw std::runtime_error("no world");
    }
    std::printf("save: %.1f MB\n", static_cast<double>(fs::file_size(save)) / 1e6);
    const fs::path data = fmk::bench::use_root(root, world);

    // The career states, each built on the one before it (the earliest saves first).
    std::vector<State> states{{"floor (empty data folder)", {}, 0}};
    if (!careers.empty()) {
      const std::vector<std::string> dates = earlier_dates(kGameDate, careers.back());
      fs::remove_all(data);
      fs::create_directories(data / "config");
      if (fs::exists(world / "staff_job_tags.json"))
        fs::copy_file(world / "staff_job_tags.json", data / "config" / "staff_job_tags.json");
      int built = 0;
      for (int count : careers) {
        const auto t = std::chrono::steady_clock::now();
        for (; built < count; ++built) {
          const std::string& date = dates[static_cast<size_t>(built)];
          const fs::path earlier = world / ("career " + date + ".fm");
          std::fflush(stdout);  // a child must not print the parent's buffered lines again
          if (!fs::exists(earlier) && fmk::bench::run_in_child("generation", [&] {
                fmsave::gen::GenerateOptions o;
                o.profile = profile;
                o.seed = seed;
                o.config_dir = fmk::paths::project_root() / "config";
                o.as_of = date;
                fmsave::gen::generate_save(o, earlier);
              }) != 0)
            throw std::runtime_error("no earlier save of " + date);
          choose_save(data, earlier);
          archive(root / "archive.log");
          const Run r = analyse(data, data / "config" / "local_save.json", root / ("earlier-" + date + ".log"));
          if (r.code != 0) std::printf("the analysis of the earlier save of %s ended with exit %d\n", date.c_str(), r.code);
        }
        // The state keeps the current save archived; its own analysis is what is measured.
        const fs::path state = root / ("career-" + std::to_string(count));
        fs::remove_all(state);
        fs::copy(data, state, fs::copy_options::recursive);
        choose_save(state, save);
        setenv("TAMSEL_DATA_DIR", state.c_str(), 1);
        // Archiving a save not yet archived imports it for the analysis after it too: its time is told.
        const auto archiving = std::chrono::steady_clock::now();
        archive(root / "archive.log");
        const double archived = fmk::bench::seconds_since(archiving);
        setenv("TAMSEL_DATA_DIR", data.c_str(), 1);
        std::printf("career of %d earlier saves built in %.0f s; the current save archived in %.2f s (load %s)\n", count,
                    fmk::bench::seconds_since(t), archived, load().c_str());
        states.push_back({"career, " + std::to_string(count) + " earlier saves archived", state, count});
      }
    }

    std::vector<Measured> measured(states.size());
    uintmax_t bytes = 0;
    std::vector<std::pair<uintmax_t, std::string>> largest;
    for (int i = 0; i < runs; ++i) {
      for (size_t k = 0; k < states.size(); ++k) {
        fs::remove_all(data);
        if (states[k].folder.empty()) {
          fs::create_directories(data / "config");
          if (fs::exists(world / "staff_job_tags.json"))
            fs::copy_file(world / "staff_job_tags.json", data / "config" / "staff_job_tags.json");
        } else {
          fs::copy(states[k].folder, data, fs::copy_options::recursive);
        }
        ::sync();  // the copy's writing is not the analysis's
        // The save the analysis follows, as the dashboard's save choice names it.
        choose_save(data, save);
        const std::string before = load();
        const Run r = analyse(data, data / "config" / "local_save.json",
                              root / ("run-" + std::to_string(k) + "-" + std::to_string(i + 1) + ".log"));
        std::printf("%s, run %d: exit %d, total %.2f s (wall %.2f s, user+sys %.2f s), peak %.0f MiB, load before %s, "
                    "after %s\n",
                    states[k].label.c_str(), i + 1, r.code, r.total, r.wall, r.cpu, r.peak_mib, before.c_str(),
                    load().c_str());
        std::fflush(stdout);
        if (r.code != 0) rc = 1;
        Measured& m = measured[k];
        for (const auto& [label, secs] : r.stages) {
          if (!m.times.count(label)) m.order.push_back(label);
          m.times[label].push_back(secs);
        }
        m.totals.push_back(r.total);
        m.walls.push_back(r.wall);
        m.peaks.push_back(r.peak_mib);
        m.cpus.push_back(r.cpu);
        if (k == 0 && i + 1 == runs) {
          for (const auto& e : fs::recursive_directory_iterator(data))
            if (e.is_regular_file()) {
              bytes += e.file_size();
              largest.emplace_back(e.file_size(), fs::relative(e.path(), data).string());
            }
        }
      }
    }
    for (size_t k = 0; k < states.size(); ++k) {
      Measured& m = measured[k];
      std::printf("\n%s\n%-24s %8s %8s %8s  (s, %d cold runs)\n", states[k].label.c_str(), "stage", "min", "median",
                  "max", runs);
      for (const auto& label : m.order) std::printf("%-24s %s\n", label.c_str(), spread(m.times[label]).c_str());
      std::printf("%-24s %s\n", "total", spread(m.totals).c_str());
      print_chain(m.order, m.times, m.totals);
      std::printf("%-24s %s\n", "wall (process)", spread(m.walls).c_str());
      std::printf("%-24s %s\n", "user+sys (process)", spread(m.cpus).c_str());
      std::printf("%-24s %s  (MiB)\n", "peak memory", spread(m.peaks).c_str());
      if (k == 0) {
        std::sort(largest.rbegin(), largest.rend());
        std::printf("data folder after a run: %.1f MB; largest files:\n", static_cast<double>(bytes) / 1e6);
        for (size_t i = 0; i < largest.size() && i < 12; ++i)
          std::printf("  %9.1f MB  %s\n", static_cast<double>(largest[i].first) / 1e6, largest[i].second.c_str());
      }
    }
    if (states.size() > 1) {
      std::printf("\nbeside the floor (medians)  total (s)  peak (MiB)  per archived save (s)\n");
      const double floor_total = median(measured[0].totals);
      for (size_t k = 0; k < states.size(); ++k) {
        const double total = median(measured[k].totals);
        std::printf("%-28s %9.2f %11.0f", states[k].label.c_str(), total, median(measured[k].peaks));
        if (k > 0) std::printf(" %+22.3f", (total - floor_total) / states[k].saves);
        std::printf("\n");
      }
      if (states.size() > 2) {
        const State& a = states[1];
        const State& b = states.back();
        std::printf("from %d to %d earlier saves: %+.3f s per extra archived save\n", a.saves, b.saves,
                    (median(measured.back().totals) - median(measured[1].totals)) / (b.saves - a.saves));
      }
    }
    if (record) {
      // The data folder holds the last state's last analysis.
      const fmk::Json recorded{{"world", profile},
                               {"state", states.back().label},
                               {"cores", static_cast<int64_t>(fmk::usable_cores())},
                               {"load", load()},
                               {"stages", stage_costs(data, measured.back())}};
      fmk::write_json_file(*record, recorded);
      std::printf("stage costs recorded in %s\n", record->c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pipeline: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
