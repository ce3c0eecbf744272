// One whole analysis of a generated world as the app runs it (a user run, mode realism), cold: each run
// starts from an empty data folder in a new child process. Prints the machine's load, each stage's
// time (min, median, max over the runs), the total, where the total goes (the stages up to the import, the longest
// chain of waiting stages after it, and the rest), the analysis process's CPU time and peak memory, the bytes the
// run left in the data folder and its largest files. A stage's time is its own, from its start to its end:
// after the import stages run side by side, so their times add up to more than the total.
// Goals: the large world under 15 s on 2 cores (taskset -c 0,1) with a peak under 1.5 GiB; the demo
// world under 4 s.
//
//   bench_pipeline [profile] [seed] [runs] [world folder]     (default: demo 2710 3)
//
// Given a world folder, the world is generated there once and read from there on later runs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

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

std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%8.2f %8.2f %8.2f", v.front(), v[v.size() / 2], v.back());
  return buf;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "demo";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);

  std::string pattern = fmk::bench::temp_pattern("bench-pipeline");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    fmk::bench::copy_installation(root);
    const fs::path world = argc > 4 ? fs::path(argv[4]) : root / "world";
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

    std::map<std::string, std::vector<double>> times;
    std::vector<std::string> order;
    std::vector<double> totals, walls, peaks, cpus;
    uintmax_t bytes = 0;
    std::vector<std::pair<uintmax_t, std::string>> largest;
    for (int i = 0; i < runs; ++i) {
      fs::remove_all(data);
      fs::create_directories(data / "config");
      // The save the analysis follows, as the dashboard's save choice names it.
      const fs::path choice = data / "config" / "local_save.json";
      std::ofstream(choice) << "{\"save_path\": \"" << save.string() << "\"}\n";
      if (fs::exists(world / "staff_job_tags.json"))
        fs::copy_file(world / "staff_job_tags.json", data / "config" / "staff_job_tags.json");
      const std::string before = load();
      const Run r = analyse(data, choice, root / ("run-" + std::to_string(i + 1) + ".log"));
      std::printf("run %d: exit %d, total %.2f s (wall %.2f s, user+sys %.2f s), peak %.0f MiB, load before %s, after %s\n",
                  i + 1, r.code, r.total, r.wall, r.cpu, r.peak_mib, before.c_str(), load().c_str());
      std::fflush(stdout);
      if (r.code != 0) rc = 1;
      for (const auto& [label, s] : r.stages) {
        if (!times.count(label)) order.push_back(label);
        times[label].push_back(s);
      }
      totals.push_back(r.total);
      walls.push_back(r.wall);
      peaks.push_back(r.peak_mib);
      cpus.push_back(r.cpu);
      if (i + 1 == runs) {
        for (const auto& e : fs::recursive_directory_iterator(data))
          if (e.is_regular_file()) {
            bytes += e.file_size();
            largest.emplace_back(e.file_size(), fs::relative(e.path(), data).string());
          }
      }
    }
    std::printf("\n%-24s %8s %8s %8s  (s, %d cold runs)\n", "stage", "min", "median", "max", runs);
    for (const auto& label : order) std::printf("%-24s %s\n", label.c_str(), spread(times[label]).c_str());
    std::printf("%-24s %s\n", "total", spread(totals).c_str());
    print_chain(order, times, totals);
    std::printf("%-24s %s\n", "wall (process)", spread(walls).c_str());
    std::printf("%-24s %s\n", "user+sys (process)", spread(cpus).c_str());
    std::printf("%-24s %s  (MiB)\n", "peak memory", spread(peaks).c_str());
    std::sort(largest.rbegin(), largest.rend());
    std::printf("data folder after a run: %.1f MB; largest files:\n", static_cast<double>(bytes) / 1e6);
    for (size_t i = 0; i < largest.size() && i < 12; ++i)
      std::printf("  %9.1f MB  %s\n", static_cast<double>(largest[i].first) / 1e6, largest[i].second.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pipeline: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
