/*
 * Ranks a value within a pool and reads a quantile from sorted values; neither function keeps
 * state.
 */
#include "fm_kestry/common/quantiles.hpp"

#include <algorithm>
#include <cmath>

namespace fmk {

std::optional<double> mid_rank_percentile(double value, std::span<const double> pool) {
  if (pool.empty()) return std::nullopt;
  size_t below = 0, equal = 0;
  for (double v : pool) {
    if (v < value) ++below;
    else if (v == value) ++equal;
  }
  return 100.0 * (static_cast<double>(below) + 0.5 * static_cast<double>(equal)) /
         static_cast<double>(pool.size());
}

std::optional<double> linear_quantile(std::span<const double> sorted, double q) {
  // Negated so that a NaN q is refused too.
  if (sorted.empty() || !(q >= 0.0 && q <= 1.0)) return std::nullopt;
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(pos));
  // At q = 1 lo is already the last index, so hi stays there. For 10, 20, 30, 40 and q = 0.5, pos
  // is 1.5 and the result 25.
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  const double frac = pos - static_cast<double>(lo);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * frac;
}

}  // namespace fmk
