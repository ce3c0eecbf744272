#pragma once
// Maximum-weight assignment of candidates to slots, shared by the best eleven, the formation fit,
// the player search's best-eleven gain and the staff planner. Each slot takes at most one candidate
// and each candidate at most one slot; forbidden pairs are never returned and slots may stay empty.
// The result depends only on keys and weights: slots and candidates are sorted by key first, and
// the Hungarian method runs in a fixed order that decides among assignments of equal total.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fmk::squad {

// Sort key of a slot or candidate key: numbers (booleans included) first by value, then every
// other key by its text.
struct AssignKey {
  bool is_number = true;
  double number = 0.0;
  std::string text;

  AssignKey() = default;
  template <class T>
    requires std::is_arithmetic_v<T>
  AssignKey(T value) : is_number(true), number(static_cast<double>(value)) {}  // NOLINT: implicit by design
  AssignKey(std::string value) : is_number(false), text(std::move(value)) {}    // NOLINT
  AssignKey(std::string_view value) : is_number(false), text(value) {}          // NOLINT
  AssignKey(const char* value) : is_number(false), text(value) {}               // NOLINT

  friend bool operator<(const AssignKey& a, const AssignKey& b) {
    if (a.is_number != b.is_number) return a.is_number;
    return a.is_number ? a.number < b.number : a.text < b.text;
  }
  friend bool operator==(const AssignKey& a, const AssignKey& b) {
    return a.is_number == b.is_number && (a.is_number ? a.number == b.number : a.text == b.text);
  }
};

struct IdentityKey {
  template <class T>
  AssignKey operator()(const T& value) const {
    return AssignKey(value);
  }
};

// One assigned pair, as indexes into the caller's slot and candidate lists.
struct Assigned {
  std::size_t slot;
  std::size_t candidate;
};

// The solver over a weight matrix already in processing order (rows: slots, columns: candidates,
// row-major). NaN marks a forbidden pair; infinite weights are treated as forbidden because they
// would break the potentials. Buffers are kept between calls so that hot loops do not allocate.
class AssignmentSolver {
 public:
  // (row, column) pairs in ascending column order.
  const std::vector<std::pair<int, int>>& solve(int rows, int columns, const double* weights);

 private:
  std::vector<double> cost_, u_, v_, minv_;
  std::vector<int> p_, way_;
  std::vector<char> used_, allowed_;
  std::vector<std::pair<int, int>> result_;
};

inline constexpr double kForbidden = std::numeric_limits<double>::quiet_NaN();

// `weight(slot, candidate)` returns std::optional<double> (no value: forbidden). It is called
// exactly once per pair, slot by slot in sorted slot order and, within a slot, in sorted candidate
// order; never when either list is empty. The result lists the assigned pairs in the sorted order
// of their candidates.
template <class Slot, class Candidate, class Weight, class SlotKey = IdentityKey, class CandidateKey = IdentityKey>
std::vector<Assigned> maximum_weight_assignment(const std::vector<Slot>& slots, const std::vector<Candidate>& candidates,
                                                Weight&& weight, SlotKey slot_key = {}, CandidateKey player_key = {}) {
  if (slots.empty() || candidates.empty()) return {};
  auto sorted_order = [](const auto& items, auto& key_of) {
    std::vector<AssignKey> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(AssignKey(key_of(item)));
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
  };
  const std::vector<std::size_t> slot_order = sorted_order(slots, slot_key);
  const std::vector<std::size_t> cand_order = sorted_order(candidates, player_key);

  const std::size_t n = slots.size(), r = candidates.size();
  std::vector<double> weights(n * r);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < r; ++j) {
      std::optional<double> w = weight(slots[slot_order[i]], candidates[cand_order[j]]);
      weights[i * r + j] = w ? *w : kForbidden;
    }
  }
  thread_local AssignmentSolver solver;
  std::vector<Assigned> out;
  for (auto [row, col] : solver.solve(static_cast<int>(n), static_cast<int>(r), weights.data()))
    out.push_back({slot_order[static_cast<std::size_t>(row)], cand_order[static_cast<std::size_t>(col)]});
  return out;
}

}  // namespace fmk::squad
