// The two text passes over a large dashboard page (a 2,000-row table with keys, codes and names), and
// the frame around it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fm_kestry/ui/frame.hpp"

namespace {

// Builds 2,000 rows that mix an entity, a position code, an underscore key, a number and a title
// attribute, then wraps them in the frame. The numbers cycle through all 100 values of i * 7 % 100
// before repeating.
std::string big_page() {
  std::string rows;
  for (int i = 0; i < 2000; ++i)
    rows += "<tr><td>Player " + std::to_string(i) + " &amp; Co</td><td>DM_MC</td><td>passes_completed_per_match</td>"
            "<td class=\"num\">" + std::to_string(i * 7 % 100) + ".5</td><td>Slot 7 (DM) weak slot</td>"
            "<td title=\"Office\">E-07 Relies on one</td></tr>";
  fmk::ui::PageState page{"/squad", fmk::Json{{"managed_club_name", "Isenfeld Wanderers"}, {"game_date", "2027-01-14"}}};
  return fmk::ui::_layout("Squad", "<h1>Squad</h1><table>" + rows + "</table><script>var a_b = 1;</script>", page);
}

// Rewrites one settings file and points the environment at it. The temporary stream closes at the
// end of its statement, so the file is complete before the variable is set. The setting outlasts
// the benchmark, so each one calls this before building its page.
void use_language(const char* language) {
  static const std::filesystem::path file = std::filesystem::temp_directory_path() / "bench_ui_frame_settings.json";
  std::ofstream(file) << "{\"language\": \"" << language << "\", \"mode\": \"realism\"}";
  setenv("FM27_UI_SETTINGS_PATH", file.c_str(), 1);
}

// Times the row building together with the frame, since the page is made anew in each iteration.
void BM_Layout(benchmark::State& state) {
  use_language("en-GB");
  for (auto _ : state) benchmark::DoNotOptimize(big_page());
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

// The page is built once outside the loop, so just the pass is timed; throughput counts input
// bytes.
void BM_PlainTextPass(benchmark::State& state) {
  use_language("en-GB");
  const std::string page = big_page();
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::_plain_text_keys(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PlainTextPass)->Unit(benchmark::kMillisecond);

// Argument 0 runs in English and 1 in Turkish; the language is set before the page is built.
void BM_LocalisationPass(benchmark::State& state) {
  use_language(state.range(0) ? "tr" : "en-GB");
  const std::string page = big_page();
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::_localize_html(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_LocalisationPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
