// The diagnose command on an imported world, in-process, with the pipeline's arguments (without
// --changes): wall time of each step and of the whole call (the calibrated gate and the calibration's
// audit copy apart), and peak memory. Goal for the large world:
// about 2 s in all, within the 2 GiB memory budget.
//
//   bench_diagnosis [profile] [seed]     (default: large 2710)
//
// The world is generated and imported by child processes, so this process's peak is the diagnosis
// alone. Everything lives in a scratch install root that is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/cli/command_table.hpp"
#include "fm_kestry/cli/diagnose_command.hpp"
#include "fm_kestry/diagnosis/context_layers.hpp"
#include "fm_kestry/diagnosis/player_evidence.hpp"
#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "fm_kestry/paths.hpp"
#include "support.hpp"
#include "world.hpp"

namespace fs = std::filesystem;

// Prepares a scratch install, generates and imports a world there, then runs the diagnosis in this
// process and prints its times. Failures inside the try block are thrown, so that they reach the
// one cleanup at the end and give exit code 1.
int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  // Read before the install root is switched to the scratch directory below, because the
  // configuration and third-party files are copied from the real root.
  const fs::path build_root = fmk::paths::project_root();

  std::string pattern = fmk::bench::temp_pattern("bench-diagnosis");
  // mkdtemp replaces the end of the pattern in place, so it needs a writable buffer, and pattern
  // holds the real directory name afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    fs::copy(build_root / "config", root / "config", fs::copy_options::recursive);
    fs::copy(build_root / "third_party", root / "third_party", fs::copy_options::recursive);
    const fs::path save = root / "world" / "career.fm";
    fs::create_directories(save.parent_path());
    if (fmk::bench::generate_world(profile, seed, build_root / "config", save, [](const fmsave::gen::GenerationSummary& s) {
          std::printf("%zu players, %zu match records\n", s.players, s.match_records);
        }) != 0)
      throw std::runtime_error("no world");
    // Replaces the copied configuration's names with those found beside the generated save, so
    // that they belong to this world. It has to happen before the import runs.
    fs::copy_file(save.parent_path() / "competition_names.json", root / "config" / "competition_names.json",
                  fs::copy_options::overwrite_existing);
    // The install root and the data directory are both set before the import child starts, so the
    // import and the later diagnosis work on the same scratch tree.
    fmk::paths::testing::set_install_root(root);
    const fs::path run = root / "data";
    setenv("TAMSEL_DATA_DIR", run.c_str(), 1);
    if (fmk::bench::run_in_child("import", [&] { fmk::adapters::import_save(save, run / "imported.csv", {}); }) != 0)
      throw std::runtime_error("import failed");

    auto f = [&](const char* name) { return (run / name).string(); };
    // The list starts with the command name, as the parser expects no program name before it. The
    // input paths lie in the directory the import has just filled.
    const std::vector<std::string> argv_ = {
        "diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
        "--team-season-stats", f("team_season_stats.csv"), "--league-positions", f("league_positions.csv"),
        "--players", f("diagnosis_players.csv"), "--match-players", f("match_positions.csv"), "-o", f("diagnosis.json")};
    std::ostringstream out, err;
    const auto p = fmk::cli::parser();
    const fmk::cli::ParsedArgs args = p->parse(argv_, out, err);
    fmk::cli::CommandContext ctx{args, out, err, nullptr, {}};

    std::vector<std::pair<std::string, double>> steps;
    auto t0 = std::chrono::steady_clock::now();
    auto last = t0;
    // The callback runs as a step ends and books the time since the previous call, or since t0 for
    // the first. Calls at 0.2 s and 0.5 s therefore give steps of 0.2 s and 0.3 s. Work after the
    // last call shows up only in the wall time.
    const int code = fmk::cli::diagnose_command_timed(ctx, [&](std::string_view step) {
      const auto now = std::chrono::steady_clock::now();
      steps.emplace_back(std::string(step), std::chrono::duration<double>(now - last).count());
      last = now;
    });
    const double wall = fmk::bench::seconds_since(t0);

    // Printed before the exit code is checked, so the output of a failed run can still be seen.
    std::printf("\n%s", out.str().c_str());
    if (code != 0) throw std::runtime_error("diagnose exited " + std::to_string(code) + ": " + err.str());
    std::printf("\nsteps:\n");
    for (const auto& [name, s] : steps) std::printf("  %-32s %8.3f s\n", name.c_str(), s);
    // Finds a step by its exact name and returns 0.0 if there is none, so a step renamed in the
    // command would appear here as 0.000 s and not as an error.
    auto step_time = [&](const char* name) {
      for (const auto& [n, s] : steps)
        if (n == name) return s;
      return 0.0;
    };
    std::printf("\ncalibrated gate:          %.3f s\n", step_time("calibrated gate"));
    std::printf("calibration (audit copy): %.3f s\n", step_time("calibration"));
    // These finer figures are kept by the diagnosis code from its latest run in this process, so
    // they can be read only after the command has returned.
    const auto stat = fmk::diagnosis::last_stat_step_times();
    std::printf("  %-32s %8.3f s\n  %-32s %8.3f s\n", "  gate: statistical findings", stat.findings,
                "  gate: sensitivity audit", stat.audit);
    std::printf("  %-32s %8.3f s\n", "  gate: player evidence", fmk::diagnosis::last_player_evidence_seconds());
    std::printf("  %-32s %8.3f s\n", "  gate: context layers", fmk::diagnosis::last_context_seconds());
    std::printf("\nwall time:    %.3f s (goal about 2 s)\n", wall);
    std::printf("peak memory:  %.0f MiB (budget 2048 MiB)\n", fmk::bench::peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_diagnosis: %s\n", e.what());
    rc = 1;
  }
  // The error-code overload doesn't throw, so a failed removal leaves the exit code as the
  // benchmark set it.
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
