// The tactic-builder stage on an imported world: the whole stage (one squad analysis per catalogue
// formation and for the current tactic, the formation fit and the full tactics) with cold and with warm
// squad caches, and one `rank_formation_fit` call over the catalogue and the current tactic.
// Goals on the large world: the stage under 2 s, one ranking under 100 ms.
//
//   bench_tactic_builder [profile] [seed] [ranking calls]     (default: large 2710 20)
//
// Generation and import run in child processes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/formation_fit.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

using fmk::bench::peak_mib;
using fmk::bench::seconds_since;

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  const int calls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;

  std::string pattern = fmk::bench::temp_pattern("bench-tactic-builder");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path data = fmk::bench::imported_world(profile, seed, root);

    auto stage = [&](const char* label) {
      std::ostringstream out, err;
      const auto start = std::chrono::steady_clock::now();
      const int code = fmk::cli::main({"tactic-builder", "--data-dir", data.string()}, out, err);
      const double s = seconds_since(start);
      if (code != 0) throw std::runtime_error("tactic-builder failed: " + out.str() + err.str());
      std::printf("%s", out.str().c_str());
      std::printf("%-22s %.3f s (goal below 2 s)\n", label, s);
    };
    fmk::squad::testing::clear_caches();
    fmk::squad::testing::clear_normalized_cache();
    stage("stage, cold caches:");
    stage("stage, warm caches:");

    // One ranking as the tactic builder calls it.
    const fmk::Json squad_doc = fmk::load_json_file(data / "squad_players.json");
    const std::string managed = fmk::value_text(squad_doc["managed_club_uid"]);
    fmk::Json players = fmk::Json::array();
    for (const auto& p : squad_doc["players"])
      if (fmk::value_text(p["club_uid"]) == managed && !fmk::jbool_or(p, "loaned_out", false) &&
          fmk::value_text(p["team_slot"]) == "0")
        players.push_back(p);
    const fmk::Json catalogue = fmk::load_json_file(root / "config" / "formations.json");
    const fmk::Json cfg = fmk::load_json_file(root / "config" / "orrel_formation_fit.json");
    const fmk::Json tactic = fmk::diagnosis::current_tactic(data).first;
    std::vector<double> times;
    fmk::squad::testing::clear_normalized_cache();
    for (int i = 0; i < calls; ++i) {
      const auto t = std::chrono::steady_clock::now();
      const fmk::Json fit = fmk::squad::rank_formation_fit(players, catalogue["formations"], tactic, cfg);
      times.push_back(seconds_since(t) * 1000);
      if (fit["ranked_formations"].empty()) throw std::runtime_error("nothing ranked");
    }
    const double first = times.front();
    std::sort(times.begin(), times.end());
    std::printf("rank_formation_fit:    first %.2f ms, median %.2f ms, worst %.2f ms over %d calls, %zu players, "
                "%zu formations + current (goal below 100 ms)\n",
                first, times[times.size() / 2], times.back(), calls, players.size(), catalogue["formations"].size());
    std::printf("peak memory:           %.0f MiB\n", peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tactic_builder: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
