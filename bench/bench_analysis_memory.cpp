// Runs many analyses in one process, as the dashboard does over days of use, and prints the resident
// memory after each. The analyses go round the saves of the demo career, so that each one imports
// afresh as a newly written save would. The figures are the growth from the fifth analysis to the last,
// and from the mean of analyses 6-10 to the mean of the last five (single readings swing with the
// moment the allocator returns pages). Beside the resident memory each line shows what the allocator
// holds for live objects and what it keeps free: a growing first is a leak or a cache, a growing
// second is fragmentation.
// Usage: bench_analysis_memory [demo folder] [analyses] (default: demo/ of the checkout, as
// tools/demo.sh --no-serve leaves it, and 30).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/seasons.hpp"

namespace fs = std::filesystem;

namespace {

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Heap {
  double live_mib, free_mib;
};

Heap heap() {
  const struct mallinfo2 info = ::mallinfo2();
  constexpr double mib = 1024.0 * 1024.0;
  return {static_cast<double>(info.uordblks + info.hblkhd) / mib, static_cast<double>(info.fordblks) / mib};
}

double mean(const std::vector<double>& v, size_t from, size_t to) {
  return std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to),
                         0.0) /
         static_cast<double>(to - from);
}

double percent(double from, double to) { return 100.0 * (to - from) / from; }

}  // namespace

int main(int argc, char** argv) {
  fmk::keep_memory_steady();  // as the dashboard sets it
  const fs::path demo = argc > 1 ? fs::path(argv[1]) : fs::path(FMK_SOURCE_DIR) / "demo";
  const int analyses = argc > 2 ? std::max(10, std::atoi(argv[2])) : 30;
  const fs::path games = demo / "Documents" / "Sports Interactive" / "Football Manager 27" / "games";
  std::vector<fs::path> saves;
  if (fs::is_directory(games))
    for (const auto& entry : fs::directory_iterator(games))
      if (entry.is_regular_file() && entry.path().extension() == ".fm") saves.push_back(entry.path());
  std::sort(saves.begin(), saves.end());
  if (saves.empty() || !fs::exists(demo / "data" / "imported.csv")) {
    std::fprintf(stderr, "no analysed demo at %s (run tools/demo.sh --no-serve first)\n", demo.c_str());
    return 2;
  }
  const fs::path copy = fs::temp_directory_path() / ("tamsel-bench-memory-" + std::to_string(::getpid()));
  fs::remove_all(copy);
  fs::copy(demo / "data", copy, fs::copy_options::recursive);
  ::setenv("TAMSEL_DATA_DIR", copy.c_str(), 1);
  ::setenv("USERPROFILE", demo.c_str(), 1);
  ::setenv("LOCALAPPDATA", (copy / "appdata").c_str(), 1);
  ::setenv("TAMSEL_AUTOREFRESH", "0", 1);
  fmk::ui::install_season_archive();

  std::printf("%d analyses in one process, going round %zu saves of %s; resident memory after each:\n", analyses,
              saves.size(), demo.c_str());
  std::fflush(stdout);
  std::vector<double> resident;
  std::ostringstream quiet;
  for (int i = 0; i < analyses; ++i) {
    const fs::path& save = saves[static_cast<size_t>(i) % saves.size()];
    {
      std::ofstream choice(copy / "config" / "local_save.json");
      choice << "{\"save_path\": \"" << save.string() << "\"}\n";
    }
    quiet.str("");
    auto* was = std::cout.rdbuf(quiet.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    int code = -1;
    try {
      code = fmk::ui::run_locked(fmk::ui::_run_pipeline_now, save.filename().string());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "analysis %d failed: %s\n", i + 1, e.what());
    }
    std::cout.rdbuf(was);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    resident.push_back(resident_mib());
    const Heap h = heap();
    std::printf("analysis %2d: %-32s exit %d, %6.1f s, resident %7.1f MiB (heap: live %6.1f, free %6.1f)\n", i + 1,
                save.filename().c_str(), code, seconds, resident.back(), h.live_mib, h.free_mib);
    std::fflush(stdout);
  }
  const double fifth = resident[4], last = resident.back();
  const double early = mean(resident, 5, 10), late = mean(resident, resident.size() - 5, resident.size());
  std::printf("growth after the first five analyses: %+.1f%% (%.1f MiB after the fifth, %.1f MiB after the last; "
              "goal under 10%%)\n",
              percent(fifth, last), fifth, last);
  std::printf("growth of the mean: %+.1f%% (%.1f MiB over analyses 6-10, %.1f MiB over the last five)\n",
              percent(early, late), early, late);
  fs::remove_all(copy);
  return 0;
}
