// The legacy scoring commands over a generated world's mapped.csv, as the pipeline runs them: score
// (the top-ten pool for forward_finisher, field statuses applied), shortlist (top 50) and recommend
// (top 10). Prints the wall time and peak memory of each. Goals on the large world: score under 2 s,
// every peak below 2 GiB.
//
//   bench_kestry_legacy [profile] [seed]     (default: large 2710)
//
// The world, its import and the map step run in child processes first; each command then runs in a
// child of its own, so each peak is that command's alone. Everything lives in a scratch install root
// that is removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/paths.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

namespace {

using fmk::bench::peak_mib;
using fmk::bench::run_in_child;
using fmk::bench::seconds_since;

// One command line in a child: its wall time and peak, or its console output when it fails.
int command(const char* label, const std::vector<std::string>& argv) {
  std::fflush(stdout);  // a child must not print the parent's buffered lines again
  return run_in_child(label, [&] {
    std::ostringstream out;
    const auto t = std::chrono::steady_clock::now();
    const int code = fmk::cli::main(argv, out, out);
    const double wall = seconds_since(t);
    if (code != 0) throw std::runtime_error("exit " + std::to_string(code) + ": " + out.str());
    std::printf("%-10s wall %7.3f s   peak %6.0f MiB\n", label, wall, peak_mib());
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  std::string pattern = fmk::bench::temp_pattern("bench-kestry-legacy");
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  int rc = 0;
  try {
    const fs::path run = fmk::bench::imported_world(profile, seed, root, fmk::bench::print_players);
    auto f = [&](const char* name) { return (run / name).string(); };
    const std::string config = (root / "config" / "scoring.json").string();
    if (command("map", {"map", f("imported.csv"), "--role", "forward_finisher", "-o", f("mapped.csv")}) != 0)
      throw std::runtime_error("map failed");
    std::printf("mapped.csv: %s bytes\n\n", fmk::format_thousands(static_cast<int64_t>(fs::file_size(f("mapped.csv")))).c_str());

    const std::vector<std::pair<const char*, std::vector<std::string>>> stages = {
        {"score",
         {"--config", config, "--mode", "realism", "score", f("mapped.csv"), "--role", "forward_finisher",
          "--candidate-pool", "300", "--league-pool", "top10", "--club-reputation", "any", "--field-status",
          f("imported.fields.json"), "-o", f("scored.csv"), "--html", f("scored.html")}},
        {"shortlist",
         {"--config", config, "--mode", "realism", "shortlist", f("scored.csv"), "--top", "50", "-o",
          f("shortlist.csv"), "--html", f("shortlist.html")}},
        {"recommend",
         {"--config", config, "--mode", "realism", "recommend", f("shortlist.csv"), "--top", "10", "--field-status",
          f("imported.fields.json"), "-o", f("recommendations.csv"), "--html", f("recommendations.html")}},
    };
    std::printf("(goals: score below 2 s; every peak below 2048 MiB)\n");
    for (const auto& [label, args] : stages)
      if (command(label, args) != 0) throw std::runtime_error(std::string(label) + " failed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_kestry_legacy: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
