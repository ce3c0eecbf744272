/*
 * Finds the assignment of highest total weight with the Hungarian method, adding one row at a time
 * along a cheapest path. Weights are negated into costs, and a row that ends on a zero-cost
 * padding column stays empty. u_ and v_ are the row and column potentials, p_ is the row holding a
 * column (from 1, with 0 for free) and way_ the column before it on the path. The returned
 * reference is to a member that the next solve overwrites.
 */
#include "fm_kestry/squad/assignment.hpp"

#include <cmath>

namespace fmk::squad {

const std::vector<std::pair<int, int>>& AssignmentSolver::solve(int rows, int columns, const double* weights) {
  result_.clear();
  if (rows <= 0 || columns <= 0) return result_;
  const int n = rows, r = columns;
  // Every slot can stay empty: at least n zero-cost padding columns after the candidates.
  const int m = std::max(n, r) + n;
  const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(r);

  allowed_.assign(cells, 0);
  double largest = 0.0;
  bool any_allowed = false;
  for (std::size_t k = 0; k < cells; ++k) {
    if (std::isfinite(weights[k])) {
      allowed_[k] = 1;
      any_allowed = true;
      largest = std::max(largest, std::fabs(weights[k]));
    }
  }
  const double a = any_allowed ? largest : 1.0;
  // Finite, yet dearer than real pairs can make up for: with a largest weight of 10, n = 2 and m =
  // 5 it is 11 * 8 = 88.
  const double forbidden = (a + 1.0) * static_cast<double>(n + m + 1);
  cost_.resize(cells);
  for (std::size_t k = 0; k < cells; ++k) cost_[k] = allowed_[k] ? -weights[k] : forbidden;

  const double inf = std::numeric_limits<double>::infinity();
  u_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  v_.assign(static_cast<std::size_t>(m) + 1, 0.0);
  p_.assign(static_cast<std::size_t>(m) + 1, 0);
  way_.assign(static_cast<std::size_t>(m) + 1, 0);
  minv_.resize(static_cast<std::size_t>(m) + 1);
  used_.resize(static_cast<std::size_t>(m) + 1);

  for (int i = 1; i <= n; ++i) {
    // Column 0 is no real column: it holds the new row while its path is searched.
    p_[0] = i;
    int j0 = 0;
    std::fill(minv_.begin(), minv_.end(), inf);
    std::fill(used_.begin(), used_.end(), 0);
    do {
      used_[static_cast<std::size_t>(j0)] = 1;
      const int i0 = p_[static_cast<std::size_t>(j0)];
      const double ui0 = u_[static_cast<std::size_t>(i0)];
      const double* row = cost_.data() + static_cast<std::size_t>(i0 - 1) * static_cast<std::size_t>(r);
      double delta = inf;
      int j1 = 0;
      for (int j = 1; j <= m; ++j) {
        const std::size_t sj = static_cast<std::size_t>(j);
        if (used_[sj]) continue;
        // Padding costs 0, so a pair of weight -2, costing 2, loses to an empty slot.
        const double cost = j <= r ? row[j - 1] : 0.0;
        const double cur = cost - ui0 - v_[sj];
        if (cur < minv_[sj]) {
          minv_[sj] = cur;
          way_[sj] = j0;
        }
        // Strictly smaller only: on equal reduced costs the lowest column wins.
        if (minv_[sj] < delta) {
          delta = minv_[sj];
          j1 = j;
        }
      }
      // Shifting the potentials by delta brings the chosen column's reduced cost to 0.
      for (int j = 0; j <= m; ++j) {
        const std::size_t sj = static_cast<std::size_t>(j);
        if (used_[sj]) {
          u_[static_cast<std::size_t>(p_[sj])] += delta;
          v_[sj] -= delta;
        } else {
          minv_[sj] -= delta;
        }
      }
      j0 = j1;
    } while (p_[static_cast<std::size_t>(j0)] != 0);
    // Walks the path back to column 0, moving each row on it one column along.
    do {
      const int j1 = way_[static_cast<std::size_t>(j0)];
      p_[static_cast<std::size_t>(j0)] = p_[static_cast<std::size_t>(j1)];
      j0 = j1;
    } while (j0 != 0);
  }

  for (int j = 1; j <= r; ++j) {
    const int owner = p_[static_cast<std::size_t>(j)];
    if (owner == 0) continue;
    const int row = owner - 1, col = j - 1;
    if (allowed_[static_cast<std::size_t>(row) * static_cast<std::size_t>(r) + static_cast<std::size_t>(col)])
      result_.emplace_back(row, col);
  }
  return result_;
}

}  // namespace fmk::squad
