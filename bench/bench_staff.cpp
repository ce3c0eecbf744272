// The staff and staff-plan stages on a generated world, as the pipeline runs them (one command each,
// reading staff.json and the user's tags, writing both files). Goal on the large world: each under 1 s.
//
//   bench_staff [profile] [seed]     (default: large 2710)
//
// The world is generated and imported by child processes; the world's duty tags are installed as
// the user's. BENCH_STAFF_ROOT keeps the scratch root for the next run, which reuses it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/paths.hpp"
#include "support.hpp"
#include "imported_world.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  using fmk::bench::peak_mib;
  using fmk::bench::seconds_since;
  const std::string profile = argc > 1 ? argv[1] : "large";
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 2710;

  const char* kept = std::getenv("BENCH_STAFF_ROOT");
  std::string pattern = fmk::bench::temp_pattern("bench-staff");
  if (!kept && !mkdtemp(pattern.data())) return 1;
  const fs::path root = kept ? fs::path(kept) : fs::path(pattern);
  int rc = 0;
  try {
    const fs::path data = fmk::bench::kept_or_imported_world(profile, seed, root, [](const fmsave::gen::GenerationSummary& s) {
      std::printf("%zu players, %zu staff, %zu clubs\n", s.players, s.staff, s.clubs);
    });
    const fs::path save = fmk::bench::world_save(root);
    fs::create_directories(data / "config");
    fs::copy_file(save.parent_path() / "staff_job_tags.json", data / "config" / "staff_job_tags.json",
                  fs::copy_options::overwrite_existing);
    std::printf("staff.json: %s bytes\n",
                fmk::format_thousands(static_cast<int64_t>(fs::file_size(data / "staff.json"))).c_str());

    for (const char* mode : {"realism", "analytical"}) {
      setenv("FM27_MODE", mode, 1);
      for (const char* command : {"staff", "staff-plan"}) {
        std::ostringstream out, err;
        const auto t = std::chrono::steady_clock::now();
        const int code = fmk::cli::main({command, "--data-dir", data.string()}, out, err);
        const double s = seconds_since(t);
        if (code != 0) throw std::runtime_error(std::string(command) + " failed: " + out.str() + err.str());
        std::printf("%-10s %-10s %.3f s (goal below 1 s)  %s", mode, command, s, out.str().c_str());
      }
    }
    std::printf("peak %.0f MiB\n", peak_mib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_staff: %s\n", e.what());
    rc = 1;
  }
  if (!kept) fs::remove_all(root);
  return rc;
}
