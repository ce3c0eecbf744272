// Costs of the per-field and per-player helpers that the lenses call in their inner loops.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <string>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/realism.hpp"

namespace {

namespace fs = std::filesystem;

// About 15,000 checks per tactic-builder run: two file-status calls and set lookups each.
void BM_RealismAllowed(benchmark::State& state) {
  // The override lasts as long as this named object, so it covers the whole loop.
  fmk::realism::ScopedOverride mode("realism");
  const char* fields[] = {"finishing", "ability.ca.value", "Personality", "pace"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fmk::realism::allowed(fields[i++ % 4]));
}
BENCHMARK(BM_RealismAllowed);

void BM_LoadConfigHit(benchmark::State& state) {
  // The first load happens outside the loop, so the timed calls are repeat requests for a file
  // already loaded.
  fmk::knowledge::load_config("kestry_roles.json");
  for (auto _ : state) benchmark::DoNotOptimize(&fmk::knowledge::load_config("kestry_roles.json"));
}
BENCHMARK(BM_LoadConfigHit);

void BM_GetRole(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fmk::knowledge::get_role("1001", "ip"));
}
BENCHMARK(BM_GetRole);

// One cohort the size of a large world, sorted once, scored per player.
void BM_PercentileSorted(benchmark::State& state) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(0, 100);
  std::vector<double> cohort(250000);
  for (auto& v : cohort) v = dist(gen);
  // percentile_sorted relies on ascending order. Sorting here, once, keeps that cost out of the
  // time per player.
  std::sort(cohort.begin(), cohort.end());
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fmk::core::percentile_sorted(cohort, x));
    // The score climbs in steps of 0.37 and returns to 0 after passing 100, at about 100.27, so
    // successive lookups land in different parts of the cohort.
    x = x > 100 ? 0 : x + 0.37;
  }
}
BENCHMARK(BM_PercentileSorted);

void BM_CleanValue(benchmark::State& state) {
  const fmk::Json values[] = {"1.234,5", "€2,5M", "45%", "N/A", "7.0", "12,5"};
  size_t i = 0;
  // The six values take turns, so the result is an average over decimal commas, currency, percent,
  // missing and plain numbers. The divisor must follow the length of the array.
  for (auto _ : state) benchmark::DoNotOptimize(fmk::core::clean_value("wage", values[i++ % 6]));
}
BENCHMARK(BM_CleanValue);

// The `map` step over an export of N rows and 40 columns: read, propose, project.
void BM_ReadAndMapCsv(benchmark::State& state) {
  const auto rows = static_cast<size_t>(state.range(0));
  const fs::path path = fs::temp_directory_path() / ("fmk-bench-" + std::to_string(rows) + ".csv");
  // Ten named headers; the loop from 10 to 39 fills up to 40. Semicolons separate the cells
  // because the values use decimal commas.
  std::string text = "UID;Player;Club;Age;Wage;Value;Apps;Mins;Goals/90;xG/90";
  for (int c = 10; c < 40; ++c) {
    text += ";Extra ";
    text += std::to_string(c);
  }
  text += "\n";
  for (size_t r = 0; r < rows; ++r) {
    for (const std::string& cell : {std::to_string(r), "Player " + std::to_string(r), "Club " + std::to_string(r % 400)}) {
      text += cell;
      text += ';';
    }
    // Seven cells follow the three written above, which makes ten and matches the named headers.
    // The loop then adds the other 30, each preceded by its separator.
    text += "23;€12,5K;£1.250.000;31;2.430;0,41;0,38";
    for (int c = 10; c < 40; ++c) {
      text += ';';
      text += std::to_string((r * c) % 97);
    }
    text += "\n";
  }
  fmk::atomic_write(path, text);
  for (auto _ : state) {
    auto table = fmk::core::read_table(path);
    auto mapping = fmk::core::propose_mapping(table.headers);
    benchmark::DoNotOptimize(fmk::core::map_rows(table.rows, mapping));
  }
  // Counts rows and not passes, so the reported rate reads as rows per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  fs::remove(path);
}
BENCHMARK(BM_ReadAndMapCsv)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
