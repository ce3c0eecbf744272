// The Office, squad, finances and seasons pages, the share card and the season snapshot, each made from
// an analysed demo run directory at every request. The run directory is FMK_BENCH_RUN_DIR, else the
// browser tests' analysed demo (build/test-fixtures/ui-demo/data; run test_ui_browser once first).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fm_kestry/paths.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/office.hpp"
#include "fm_kestry/ui/seasons.hpp"
#include "fm_kestry/ui/share.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& run_dir() {
  static const fs::path dir = [] {
    if (const char* env = std::getenv("FMK_BENCH_RUN_DIR"); env && *env) return fs::path(env);
    return fmk::paths::project_root() / "test-fixtures" / "ui-demo" / "data";
  }();
  return dir;
}

bool ready(benchmark::State& state) {
  if (fs::exists(run_dir() / "save_context.json")) return true;
  state.SkipWithError(("no analysed run directory at " + run_dir().string()).c_str());
  return false;
}

void english() {
  static const fs::path file = fs::temp_directory_path() / "bench_ui_office_settings.json";
  std::ofstream(file) << R"({"language": "en-GB", "mode": "realism"})";
  setenv("FM27_UI_SETTINGS_PATH", file.c_str(), 1);
  // The seasons page reads the archive under the run directory's work folder.
  setenv("TAMSEL_DATA_DIR", run_dir().c_str(), 1);
}

void BM_Office(benchmark::State& state) {
  english();
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::render_office(run_dir()));
}
BENCHMARK(BM_Office)->Unit(benchmark::kMillisecond);

void BM_Squad(benchmark::State& state) {
  english();
  if (!ready(state)) return;
  const fmk::ui::QueryMap query{{"sort", {"rating"}}};
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::render_squad(run_dir(), query));
}
BENCHMARK(BM_Squad)->Unit(benchmark::kMillisecond);

void BM_Finances(benchmark::State& state) {
  english();
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::_finances_page(run_dir()));
}
BENCHMARK(BM_Finances)->Unit(benchmark::kMillisecond);

void BM_Seasons(benchmark::State& state) {
  english();
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::_seasons_page(run_dir(), {}));
}
BENCHMARK(BM_Seasons)->Unit(benchmark::kMillisecond);

void BM_ShareCard(benchmark::State& state) {
  english();
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::card_svg(run_dir()));
}
BENCHMARK(BM_ShareCard)->Unit(benchmark::kMillisecond);

void BM_SeasonSnapshot(benchmark::State& state) {
  english();
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::snapshot(run_dir()));
}
BENCHMARK(BM_SeasonSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
