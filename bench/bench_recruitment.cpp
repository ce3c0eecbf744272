// The scout command over a generated world's imported.csv, as the pipeline runs it: one role
// (forward_finisher) and every legacy role (--role all). Prints the wall time and peak memory of
// each, and whether the player table was parsed only once while the five roles ran. Goals on the
// large world: one role under 2 s, every peak below 2 GiB.
//
//   bench_recruitment [profile] [seed]     (default: large 2710)
//
// The world and its import run in child processes first; each scout run then runs in a child of its
// own, so each peak is that run's alone. Everything lives in a scratch install root removed at the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/paths.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

namespace {

using fmk::bench::peak_mib;
using fmk::bench::run_in_child;
using fmk::bench::seconds_since;

int command(const char* label, const std::vector<std::string>& argv, const fs::path& table) {
  std::fflush(stdout);
  return run_in_child(label, [&] {
    std::ostringstream out;
    const auto t = std::chrono::steady_clock::now();
    const int code = fmk::cli::main(argv, out, out);
    const double wall = seconds_since(t);
    if (code != 0) throw std::runtime_error("exit " + std::to_string(code) + ": " + out.str());
    // A cache hit now means no role of the run had to parse the table again.
    std::atomic<int> parses{0};
    fmk::cached_table(table, "rows_from_csv", [&](const fs::path& p) {
      ++parses;
      return fmk::core::rows_from_csv(p);
    });
    std::printf("%-12s wall %7.3f s   peak %6.0f MiB   player table cached: %s\n", label, wall, peak_mib(),
                parses == 0 ? "yes" : "no");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-recruitment");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path run = fmk::bench::imported_world(profile, seed, root, fmk::bench::print_players);
    auto f = [&](const char* name) { return (run / name).string(); };
    const std::string config = (root / "config" / "scoring.json").string();
    const std::vector<std::string> common = {"--league-pool", "top5", "--club-reputation", "any", "--field-status",
                                             f("imported.fields.json"), "--data-dir", run.string(), "--top", "50"};
    std::vector<std::string> one = {"--config", config, "--mode", "realism", "scout", f("imported.csv"), "--role",
                                    "forward_finisher"};
    one.insert(one.end(), common.begin(), common.end());
    std::vector<std::string> all = {"--config", config, "--mode", "realism", "scout", f("imported.csv"), "--role", "all"};
    all.insert(all.end(), common.begin(), common.end());
    std::printf("(goals: one role below 2 s; every peak below 2048 MiB; the table parsed once per stage)\n");
    if (command("scout one", one, run / "imported.csv") != 0) throw std::runtime_error("scout one role failed");
    if (command("scout --role all", all, run / "imported.csv") != 0) throw std::runtime_error("scout all failed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_recruitment: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
