// The snapshot archive and development on one career saved at four game dates: the time of
// `import-save` on the current save (the yardstick), the time and peak memory of each
// `squad-snapshots --refresh` (the read, the four tables and the derived import), and the time of
// `squad-development` over the four snapshots, then of `squad-scan` (the two latest snapshots) and
// `squad-report`. Goals on the large world: a refresh within 1.5 times the import and under 2 GiB,
// development, scan and report under 2 s each.
//
//   bench_snapshots [profile] [seed]     (default: large 2710)
//
// Generation, import and each refresh run in child processes, so each peak is that step's own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/squad/snapshots.hpp"
#include "fmsave_gen/generator.hpp"
#include "imported_world.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

using fmk::bench::peak_mib;
using fmk::bench::run_in_child;
using fmk::bench::seconds_since;

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-snapshots");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    fmk::bench::copy_installation(root);
    const fs::path games = root / "games";
    fs::create_directories(games);
    const std::vector<std::string> dates{"2026-06-20", "2026-09-30", "2026-11-30", ""};
    std::vector<fs::path> saves;
    for (const std::string& d : dates) {
      const fs::path save = games / (d.empty() ? std::string("Career.fm") : "Career " + d + ".fm");
      saves.push_back(save);
      std::fflush(stdout);
      if (run_in_child("generation", [&] {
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
    const fs::path data = fmk::bench::use_root(root, games);
    const double import_s = fmk::bench::import_in_child(saves.back(), data);
    std::printf("import-save (child):        %.3f s\n", import_s);
    std::chrono::steady_clock::time_point t;

    double last_refresh = 0;
    for (const fs::path& save : saves) {
      fmk::write_json_file(fmk::paths::user_config(fmk::save_config::CONFIG_NAME), fmk::Json{{"save_path", save.string()}});
      std::fflush(stdout);  // a child must not print the parent's buffered lines again
      t = std::chrono::steady_clock::now();
      if (run_in_child("refresh", [&] {
            std::ostringstream quiet;
            fmk::squad::SnapshotRunOptions o;
            o.refresh = true;
            o.out = &quiet;
            const fmk::Json r = fmk::squad::run_snapshots(games, o);
            if (r["manifests"].empty()) throw std::runtime_error("nothing archived: " + quiet.str());
            std::printf("refresh %-22s %.0f MiB peak, ", save.filename().string().c_str(), peak_mib());
          }) != 0)
        throw std::runtime_error("refresh failed");
      last_refresh = seconds_since(t);
      std::printf("%.3f s\n", last_refresh);
    }
    std::printf("refresh / import:           %.2f (goal at most 1.5; peak goal under 2048 MiB)\n", last_refresh / import_s);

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
