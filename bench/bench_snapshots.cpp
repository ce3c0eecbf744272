// The snapshot archive and development on one career saved at four game dates: the time of
// `import-save` on the current save (the yardstick); the wall time, CPU time and peak memory of each
// `squad-snapshots --refresh` (the read, the four tables, the derived import and the slices) and the
// bytes it adds to the archive; then the time of `squad-development` over the four snapshots, of
// `squad-scan` (the two latest snapshots) and of `squad-report`.
//
// The current save is archived in both orders a user meets, `rounds` times each, interleaved, from the
// same archive of the three earlier saves: the archive imports the save itself (a new save archived
// before its analysis, as `tools/demo.sh` does), and the archive takes the import an analysis of the
// same save left (`import-save` first). Goals on the large world, on two cores (taskset -c 0,1): each
// under 10 s wall and CPU and under 1 GiB, the archive under 60 MB a save; development, scan and report
// under 2 s each.
//
//   bench_snapshots [profile] [seed] [WORLD] [rounds]     (default: large 2710, a scratch world, 1)
//
// WORLD keeps the generated saves ("career.fm" and "career <date>.fm", as bench_pipeline names them) for
// later runs. Generation, import and each refresh run in child processes, so each peak is that step's own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/import_commands.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/squad/snapshots.hpp"
#include "fmsave_gen/generator.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

using fmk::bench::ChildCost;
using fmk::bench::measured_child;
using fmk::bench::median;
using fmk::bench::seconds_since;

namespace {

uintmax_t folder_bytes(const fs::path& folder) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  return bytes;
}

void choose_save(const fs::path& save) {
  fmk::write_json_file(fmk::paths::user_config(fmk::save_config::CONFIG_NAME), fmk::Json{{"save_path", save.string()}});
}

struct Archived {
  ChildCost cost;
  double megabytes = 0;  // what the refresh added to the archive
};

// `squad-snapshots --refresh` of the chosen save in a child.
Archived refresh(const fs::path& games) {
  const fs::path root = fmk::squad::snapshots_root();
  const uintmax_t before = folder_bytes(root);
  Archived a;
  a.cost = measured_child("refresh", [&] {
    std::ostringstream out;
    if (fmk::cli::main({"squad-snapshots", "--refresh", "--games-dir", games.string()}, out, out) != 0)
      throw std::runtime_error(out.str());
  });
  if (a.cost.status != 0) throw std::runtime_error("refresh failed");
  a.megabytes = static_cast<double>(folder_bytes(root) - before) / 1e6;
  return a;
}

void print_archived(const std::string& label, const Archived& a) {
  std::printf("%-44s wall %6.2f s, cpu %6.2f s, peak %5.0f MiB, archive %5.1f MB (load %s)\n", label.c_str(),
              a.cost.wall, a.cost.cpu, a.cost.peak_mib, a.megabytes, fmk::bench::load_average().c_str());
}

void restore(const fs::path& from, const fs::path& data) {
  fs::remove_all(data);
  fs::copy(from, data, fs::copy_options::recursive);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  const std::optional<fs::path> world = argc > 3 ? std::optional<fs::path>(fs::absolute(argv[3])) : std::nullopt;
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 1);

  std::string pattern = fmk::bench::temp_pattern("bench-snapshots");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    fmk::bench::copy_installation(root);
    const fs::path games = world.value_or(root / "games");
    fs::create_directories(games);
    const std::vector<std::string> dates{"2026-06-20", "2026-09-30", "2026-11-30", ""};
    std::vector<fs::path> saves;
    for (const std::string& d : dates) {
      const fs::path save = games / (d.empty() ? std::string("career.fm") : "career " + d + ".fm");
      saves.push_back(save);
      if (fs::exists(save) && fs::exists(games / "competition_names.json")) continue;
      std::fflush(stdout);
      if (fmk::bench::run_in_child("generation", [&] {
            fmsave::gen::GenerateOptions o;
            o.profile = profile;
            o.seed = seed;
            o.config_dir = fmk::paths::project_root() / "config";
            o.as_of = d;
            const auto s = fmsave::gen::generate_save(o, save);
            std::printf("world %s: profile %s, seed %llu: %zu players\n", d.empty() ? "now" : d.c_str(),
                        profile.c_str(), static_cast<unsigned long long>(seed), s.players);
          }) != 0)
        throw std::runtime_error("no world");
    }
    std::printf("save: %s, %.1f MB\n", saves.back().c_str(), static_cast<double>(fs::file_size(saves.back())) / 1e6);
    const fs::path data = fmk::bench::use_root(root, games);
    const double import_s = fmk::bench::import_in_child(saves.back(), root / "yardstick");
    fs::remove_all(root / "yardstick");
    std::printf("import-save (child):        %.3f s\n", import_s);
    std::chrono::steady_clock::time_point t;

    for (size_t i = 0; i + 1 < saves.size(); ++i) {
      choose_save(saves[i]);
      print_archived("refresh " + saves[i].filename().string(), refresh(games));
    }

    // Both orders from the same archive of the earlier saves, interleaved.
    const fs::path earlier = root / "earlier";
    fs::copy(data, earlier, fs::copy_options::recursive);
    std::vector<double> walls[2], cpus[2], peaks[2], sizes[2];
    for (int round = 1; round <= rounds; ++round) {
      for (int order = 0; order < 2; ++order) {
        restore(earlier, data);
        choose_save(saves.back());
        if (order == 1) {
          const ChildCost analysis = measured_child("import-save", [&] {
            std::ostringstream out, err;
            if (fmk::cli::main({"import-save"}, out, err) != 0) throw std::runtime_error(out.str() + err.str());
          });
          if (analysis.status != 0 || !fs::exists(fmk::cli::shared_import_folder() / fmk::squad::kSharedRows))
            throw std::runtime_error("the analysis's import left nothing to archive");
          std::printf("%-44s wall %6.2f s, cpu %6.2f s, peak %5.0f MiB\n", "  (the analysis's import-save before it)",
                      analysis.wall, analysis.cpu, analysis.peak_mib);
        }
        const Archived a = refresh(games);
        print_archived(std::string(order == 0 ? "archive imports the save" : "archive takes an analysis's import") +
                           ", round " + std::to_string(round),
                       a);
        walls[order].push_back(a.cost.wall);
        cpus[order].push_back(a.cost.cpu);
        peaks[order].push_back(a.cost.peak_mib);
        sizes[order].push_back(a.megabytes);
      }
    }
    std::printf("\nrefresh of the current save  least, median, most  (goal: under 10 s wall and cpu, under 1024 MiB, "
                "under 60 MB)\n");
    for (int order = 0; order < 2; ++order) {
      std::printf("%s\n", order == 0 ? "archive imports the save:" : "archive takes an analysis's import:");
      std::printf("  wall (s)    %s\n  cpu (s)     %s\n  peak (MiB)  %s\n  archive (MB)%s\n",
                  fmk::bench::spread(walls[order]).c_str(), fmk::bench::spread(cpus[order]).c_str(),
                  fmk::bench::spread(peaks[order]).c_str(), fmk::bench::spread(sizes[order]).c_str());
    }
    std::printf("refresh / import:           %.2f (the archive imports the save; median wall)\n",
                median(walls[0]) / import_s);

    std::ostringstream out, err;
    if (fmk::cli::main({"squad", "--data-dir", data.string()}, out, err) != 0)
      throw std::runtime_error("squad failed: " + out.str() + err.str());
    t = std::chrono::steady_clock::now();
    out.str("");
    const int code = fmk::cli::main(
        {"squad-development", "--squad-report", (data / "squad_report.json").string(), "--output-dir", data.string()},
        out, err);
    const double development = seconds_since(t);
    if (code != 0) throw std::runtime_error("squad-development failed: " + out.str() + err.str());
    std::printf("%s", out.str().c_str());
    std::printf("squad-development:          %.3f s over %zu snapshots (goal below 2 s)\n", development, saves.size());

    // The weekly view: the scan compares the two latest snapshots; the report reads the archived wages.
    for (const char* command : {"squad-scan", "squad-report"}) {
      out.str("");
      t = std::chrono::steady_clock::now();
      if (fmk::cli::main({command, "--data-dir", data.string()}, out, err) != 0)
        throw std::runtime_error(std::string(command) + " failed: " + out.str() + err.str());
      std::printf("%s%-27s %.3f s (goal below 2 s)\n", out.str().c_str(), (std::string(command) + ":").c_str(),
                  seconds_since(t));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_snapshots: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
