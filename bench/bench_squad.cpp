// The squad stage on an imported world: the time of a cold `squad` command (benchmark pools and the
// league-wide reality base built), of a warm `analyze_squad` call with a tactic handed in (what the
// tactic builder and the squad scan do once per formation or snapshot), and this process's peak memory.
// Goals on the large world: cold under 2 s, warm under 20 ms, peak within the 2 GiB budget.
//
//   bench_squad [profile] [seed] [warm calls]     (default: large 2710 50)
//
// Generation and import run in child processes, so the peak is the squad stage's own.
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
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

using fmk::bench::peak_mib;
using fmk::bench::seconds_since;

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  const int warm_calls = argc > 3 ? std::atoi(argv[3]) : 50;

  std::string pattern = fmk::bench::temp_pattern("bench-squad");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path data = fmk::bench::imported_world(profile, seed, root);

    std::ostringstream out, err;
    fmk::squad::testing::clear_caches();
    auto t = std::chrono::steady_clock::now();
    const int code = fmk::cli::main({"squad", "--data-dir", data.string()}, out, err);
    const double cold = seconds_since(t);
    if (code != 0) throw std::runtime_error("squad failed: " + out.str() + err.str());
    std::printf("%s", out.str().c_str());
    std::printf("cold squad stage:    %.3f s (goal below 2 s)\n", cold);

    // Warm: the current tactic handed in, as the tactic builder does for each formation.
    const fmk::Json tactics = fmk::load_json_file(data / "tactics.json");
    fmk::Json tactic;
    for (const auto& tc : tactics["tactics"])
      if (fmk::value_text(tc["team_slot"]) == "0") {
        tactic = tc;
        break;
      }
    fmk::squad::AnalyzeOptions o;
    o.tactic_override = &tactic;
    std::vector<double> times;
    for (int i = 0; i < warm_calls; ++i) {
      t = std::chrono::steady_clock::now();
      const fmk::Json report = fmk::squad::analyze_squad(data, o);
      times.push_back(seconds_since(t) * 1000);
      if (report["best_xi"].empty()) throw std::runtime_error("empty eleven");
    }
    std::sort(times.begin(), times.end());
    const auto fills = fmk::squad::testing::cache_fills();
    std::printf("warm analyze_squad:  median %.2f ms, worst %.2f ms over %d calls (goal below 20 ms)\n",
                times[times.size() / 2], times.back(), warm_calls);
    std::printf("cache fills:         benchmark %d, reality %d (1 each: warm calls reuse them)\n", fills.benchmark,
                fills.reality);
    std::printf("peak memory:         %.0f MiB (budget 2048 MiB)\n", peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_squad: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
