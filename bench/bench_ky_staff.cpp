// The staff search on a generated world: `ky-staff search --role all` (every role, shared inputs built
// once, per-role files written) and one role's search with the shared inputs warm, as the dashboard
// asks it. Goals on the large world: under 2 s for every role, under 300 ms for one role.
//
//   bench_ky_staff [profile] [seed] [role]     (default: large 2710 physio)
//
// The world is generated and imported by child processes, so this process's peak is the search alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/staff/search.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  using fmk::bench::peak_mib;
  using fmk::bench::seconds_since;
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;
  const std::string role = argc > 3 ? argv[3] : "physio";

  // BENCH_KY_STAFF_ROOT keeps the scratch root (world and import) for the next run, which reuses it.
  const char* kept = std::getenv("BENCH_KY_STAFF_ROOT");
  std::string pattern = fmk::bench::temp_pattern("bench-ky-staff");
  if (!kept && !mkdtemp(pattern.data())) return 1;
  const fs::path root = kept ? fs::path(kept) : fs::path(pattern);
  int rc = 0;
  try {
    const fs::path data = fmk::bench::kept_or_imported_world(profile, seed, root, [](const fmsave::gen::GenerationSummary& s) {
      std::printf("%zu players, %zu staff, %zu clubs\n", s.players, s.staff, s.clubs);
    });
    std::printf("staff.json: %s bytes; imported.csv: %s bytes\n",
                fmk::format_thousands(static_cast<int64_t>(fs::file_size(data / "staff.json"))).c_str(),
                fmk::format_thousands(static_cast<int64_t>(fs::file_size(data / "imported.csv"))).c_str());

    // As the pipeline runs it: a process whose shared inputs are not built yet.
    std::ostringstream out, err;
    auto t = std::chrono::steady_clock::now();
    const int code = fmk::cli::main({"ky-staff", "search", "--role", "all", "--data-dir", data.string()}, out, err);
    const double all = seconds_since(t);
    if (code != 0) throw std::runtime_error("ky-staff failed: " + out.str() + err.str());
    std::printf("ky-staff search --role all: %.3f s (goal below 2 s); peak %.0f MiB\n", all, peak_mib());

    t = std::chrono::steady_clock::now();
    fmk::recruitment::staff::_shared_inputs(data);
    std::printf("shared inputs, cached:      %.6f s\n", seconds_since(t));

    const int runs = 5;
    double best = 1e9, total = 0;
    size_t results = 0;
    for (int i = 0; i < runs; ++i) {
      t = std::chrono::steady_clock::now();
      const fmk::Json report = fmk::recruitment::staff::run_search(role, data);
      const double s = seconds_since(t);
      best = std::min(best, s);
      total += s;
      results = report.at("results").size();
    }
    std::printf("one role (%s, %zu results), inputs warm: best %.3f s, mean %.3f s (goal below 0.3 s)\n",
                role.c_str(), results, best, total / runs);
    t = std::chrono::steady_clock::now();
    fmk::recruitment::staff::run_search(role, data, {}, nullptr, 100);
    std::printf("one role, first 100 as records, inputs warm: %.3f s\n", seconds_since(t));
    std::printf("peak memory: %.0f MiB\n", peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ky_staff: %s\n", e.what());
    rc = 1;
  }
  fmk::paths::testing::reset();
  if (!kept) fs::remove_all(root);
  return rc;
}
