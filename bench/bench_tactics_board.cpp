// The tactics board over an analysed run directory: the model in each lens, the whole /tactics body and
// the team-instruction declaration card. Data: FMK_BENCH_DATA, else demo/data of the checkout (as
// tools/demo.sh --no-serve leaves it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fm_kestry/ui/board.hpp"
#include "fm_kestry/ui/tactics_page.hpp"

namespace {

namespace fs = std::filesystem;

fs::path data_dir() {
  const char* given = std::getenv("FMK_BENCH_DATA");
  return given && *given ? fs::path(given) : fs::path(FMK_SOURCE_DIR) / "demo" / "data";
}

bool ready(benchmark::State& state) {
  if (fs::exists(data_dir() / "tactics.json")) return true;
  state.SkipWithError("no analysed run directory (run tools/demo.sh --no-serve or set FMK_BENCH_DATA)");
  return false;
}

void BM_BoardModel(benchmark::State& state) {
  if (!ready(state)) return;
  const char* lens = state.range(0) == 0 ? "vt" : state.range(0) == 1 ? "ol" : "ky";
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::build(data_dir(), lens, "ip"));
  state.SetLabel(lens);
}
BENCHMARK(BM_BoardModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TacticsPage(benchmark::State& state) {
  if (!ready(state)) return;
  const fmk::ui::QueryMap query{{"lens", {"ol"}}, {"phase", {"oop"}}, {"slot", {"3"}}};
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::_tactics_board(data_dir(), query));
}
BENCHMARK(BM_TacticsPage)->Unit(benchmark::kMillisecond);

void BM_DeclarationCard(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::ui::_tactic_declaration(data_dir()));
}
BENCHMARK(BM_DeclarationCard)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
