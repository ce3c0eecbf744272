// Solves per second of the slot assignment solver, weights computed beforehand:
// a starting eleven from a 40-man squad, and 22 slots (two elevens) from a 150-man pool.
// Goal: at least 20,000 solves per second for 11 x 40.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

#include "fm_kestry/common/random.hpp"
#include "fm_kestry/squad/assignment.hpp"

namespace {

// Role-quality weights as the best eleven sees them: 0-100 with one decimal, `forbidden_pct` of
// the pairs forbidden (players who cannot play the slot).
std::vector<double> weights(int slots, int players, int forbidden_pct) {
  fmk::PyRandom rng(2710);
  std::vector<double> w(static_cast<size_t>(slots * players));
  for (double& x : w) {
    bool forbidden = rng.random() * 100.0 < forbidden_pct;
    x = forbidden ? fmk::squad::kForbidden : std::round(rng.random() * 1000.0) / 10.0;
  }
  return w;
}

void BM_SolveMatrix(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0)), players = static_cast<int>(state.range(1));
  const auto w = weights(slots, players, static_cast<int>(state.range(2)));
  fmk::squad::AssignmentSolver solver;
  for (auto _ : state) benchmark::DoNotOptimize(solver.solve(slots, players, w.data()).size());
  state.counters["solves/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SolveMatrix)->ArgNames({"slots", "players", "forbidden_pct"})
    ->Args({11, 40, 35})->Args({11, 40, 0})->Args({22, 150, 35})->Args({22, 150, 0});

// The keyed entry point: sorting, one weight call per pair (a table lookup here) and the solve.
void BM_MaximumWeightAssignment(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0)), players = static_cast<int>(state.range(1));
  const auto w = weights(slots, players, 35);
  std::vector<int> slot_ids(static_cast<size_t>(slots)), player_ids(static_cast<size_t>(players));
  for (int i = 0; i < slots; ++i) slot_ids[static_cast<size_t>(i)] = i;
  for (int j = 0; j < players; ++j) player_ids[static_cast<size_t>(j)] = j;
  auto weight = [&](int s, int p) -> std::optional<double> {
    double x = w[static_cast<size_t>(s * players + p)];
    if (std::isnan(x)) return std::nullopt;
    return x;
  };
  for (auto _ : state) benchmark::DoNotOptimize(fmk::squad::maximum_weight_assignment(slot_ids, player_ids, weight).size());
  state.counters["solves/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MaximumWeightAssignment)->Args({11, 40})->Args({22, 150});

}  // namespace

BENCHMARK_MAIN();
