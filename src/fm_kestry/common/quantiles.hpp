#pragma once
// Ranks of a value in a pool of numbers, as the match-plan lenses compare players with their league.
#include <optional>
#include <span>

namespace fmk {

// Mid-rank percentile 0-100: 100 × (values below + half the values equal) / pool size, unrounded.
// An empty pool gives no percentile (never 50).
std::optional<double> mid_rank_percentile(double value, std::span<const double> pool);

// Linear-interpolation quantile (q in [0, 1]) of values sorted ascending: the value at position
// q × (n − 1), interpolated between its neighbours. No values give no quantile.
std::optional<double> linear_quantile(std::span<const double> sorted, double q);

}  // namespace fmk
