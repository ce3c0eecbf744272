// The team-instruction report on an imported world after its diagnosis: wall time of `report`
// (the imported player rows read once, only the diagnosis league's rows kept), best of a few calls.
// Goal for the large world: under 1 s.
//
//   bench_tactic_intent [profile] [seed]     (default: large 2710)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/cli/command_table.hpp"
#include "fm_kestry/cli/diagnose_command.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fm_kestry/paths.hpp"
#include "support.hpp"
#include "world.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  const fs::path build_root = fmk::paths::project_root();

  char pattern[] = "/tmp/bench-tactic-intent-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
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
    fs::copy_file(save.parent_path() / "competition_names.json", root / "config" / "competition_names.json",
                  fs::copy_options::overwrite_existing);
    fmk::paths::testing::set_install_root(root);
    const fs::path run = root / "data";
    setenv("TAMSEL_DATA_DIR", run.c_str(), 1);
    if (fmk::bench::run_in_child("import", [&] { fmk::adapters::import_save(save, run / "imported.csv", {}); }) != 0)
      throw std::runtime_error("import failed");
    auto f = [&](const char* name) { return (run / name).string(); };
    const int diagnosed = fmk::bench::run_in_child("diagnose", [&] {
      const std::vector<std::string> argv_ = {
          "diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
          "--team-season-stats", f("team_season_stats.csv"), "--league-positions", f("league_positions.csv"),
          "--players", f("diagnosis_players.csv"), "--match-players", f("match_positions.csv"), "-o", f("diagnosis.json")};
      std::ostringstream out, err;
      const auto p = fmk::cli::parser();
      const fmk::cli::ParsedArgs args = p->parse(argv_, out, err);
      fmk::cli::CommandContext ctx{args, out, err, nullptr, {}};
      if (fmk::cli::diagnose_command(ctx) != 0) throw std::runtime_error(out.str() + err.str());
    });
    if (diagnosed != 0) throw std::runtime_error("diagnose failed");

    double best = 1e9;
    size_t tactics = 0, slots = 0;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const fmk::Json r = fmk::diagnosis::report(run);
      best = std::min(best, fmk::bench::seconds_since(t0));
      tactics = r["tactics"].size();
      slots = 0;
      for (const auto& t : r["tactics"]) slots += t["player_instructions"].size();
    }
    std::printf("\nreport: %zu tactics, %zu slot checks\n", tactics, slots);
    std::printf("wall time:    %.3f s (best of 5; goal under 1 s)\n", best);
    std::printf("peak memory:  %.0f MiB\n", fmk::bench::peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tactic_intent: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
