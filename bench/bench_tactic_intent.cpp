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

#include "fm_kestry/cli/command_table.hpp"
#include "fm_kestry/cli/diagnose_command.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fm_kestry/paths.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

// Prepares an imported world in a scratch folder, lets a child process write diagnosis.json into
// it, then times `report` five times in this process and prints the fastest call. The steps depend
// on each other through files in the run folder, so their order is fixed. An exception inside the
// try block gives exit code 1, and the scratch folder is still removed.
int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-tactic-intent");
  // mkdtemp replaces the trailing placeholder characters in the pattern's own buffer, so `root`
  // must be taken from it after this call.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path run = fmk::bench::imported_world(profile, seed, root, [](const fmsave::gen::GenerationSummary& s) {
      std::printf("%zu players, %zu match records\n", s.players, s.match_records);
    });
    auto f = [&](const char* name) { return (run / name).string(); };
    // The diagnosis runs in a child process, so nothing it parsed or cached in memory is there
    // when `report` is timed.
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

    // Larger than any real timing, so the first call always replaces it.
    double best = 1e9;
    size_t tactics = 0, slots = 0;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const fmk::Json r = fmk::diagnosis::report(run);
      best = std::min(best, fmk::bench::seconds_since(t0));
      tactics = r["tactics"].size();
      // Reset on every call, so the printed count is that of one report and not the sum of five.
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
  // With an error_code, a failed removal neither throws outside the try block nor changes the exit
  // code.
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
