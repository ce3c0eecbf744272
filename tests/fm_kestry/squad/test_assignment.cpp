/*
 * Checks which slot and candidate pairs maximum_weight_assignment picks, and in which order it
 * asks for weights, sorts keys and breaks ties. Small tables with known answers cover the edge
 * cases. Random tables go straight to AssignmentSolver and are compared with an exhaustive search.
 * Results refer to positions in the caller's lists, so the helper turns them back into keys before
 * comparing, and a slot left empty is simply absent.
 */
#include "fm_kestry/squad/assignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "fm_kestry/common/random.hpp"

namespace fmk::squad {
namespace {

using Table = std::map<std::pair<int, int>, double>;  // (slot key, candidate key) -> weight; absent: forbidden

// Looks weights up by key, not by position, so a table stays valid when the lists are reordered. A
// pair missing from the table becomes nullopt, which forbids it.
std::map<int, int> solve(const std::vector<int>& slots, const std::vector<int>& cands, const Table& weights) {
  auto result = maximum_weight_assignment(slots, cands, [&](int s, int c) -> std::optional<double> {
    auto it = weights.find({s, c});
    if (it == weights.end()) return std::nullopt;
    return it->second;
  });
  std::map<int, int> out;
  // The result holds indices into the lists as passed in, not into the sorted order used inside.
  for (const auto& a : result) out[slots[a.slot]] = cands[a.candidate];
  return out;
}

TEST(MaximumWeightAssignment, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<int> slots, cands;
    Table weights;
    std::map<int, int> expected;
  } cases[] = {
      {"first of the equal best in processing order", {1, 2, 3}, {7}, {{{1, 7}, 5}, {{2, 7}, 7}, {{3, 7}, 7}}, {{2, 7}}},
      {"negative weight leaves the slot empty", {1}, {7}, {{{1, 7}, -1}}, {}},
      {"all pairs forbidden", {1, 2, 3}, {7, 8}, {}, {}},
      {"optimum, not greedy", {1, 2}, {7, 8}, {{{1, 7}, 10}, {{1, 8}, 9}, {{2, 7}, 10}, {{2, 8}, 1}}, {{1, 8}, {2, 7}}},
      {"zero weights filled in processing order", {1, 2}, {7, 8}, {{{1, 7}, 0}, {{1, 8}, 0}, {{2, 7}, 0}, {{2, 8}, 0}},
       {{1, 7}, {2, 8}}},
      {"equal weights: first slot takes the first candidate", {1, 2}, {7, 8},
       {{{1, 7}, 5}, {{1, 8}, 5}, {{2, 7}, 3}, {{2, 8}, 3}}, {{1, 7}, {2, 8}}},
      {"more slots than candidates", {1, 2, 3}, {7, 8}, {{{1, 7}, 1}, {{2, 7}, 5}, {{2, 8}, 4}, {{3, 8}, 6}},
       {{2, 7}, {3, 8}}},
      {"leftover candidate with only forbidden pairs", {1}, {7, 8}, {{{1, 8}, 2}}, {{1, 8}}},
  };
  // In the "not greedy" case, taking 10 for slot 1 first leaves 1 for slot 2, 11 in all; giving
  // slot 1 candidate 8 yields 9 + 10 = 19.
  for (const auto& c : cases) EXPECT_EQ(solve(c.slots, c.cands, c.weights), c.expected) << c.name;
}

TEST(MaximumWeightAssignment, EmptyListsNeverCallTheWeight) {
  int calls = 0;
  auto w = [&](int, int) -> std::optional<double> {
    ++calls;
    return 1.0;
  };
  // Both sides are tried, since either empty list alone must end the work before a weight is asked
  // for.
  EXPECT_TRUE(maximum_weight_assignment(std::vector<int>{}, std::vector<int>{1}, w).empty());
  EXPECT_TRUE(maximum_weight_assignment(std::vector<int>{1}, std::vector<int>{}, w).empty());
  EXPECT_EQ(calls, 0);
}

TEST(MaximumWeightAssignment, MixedKeysSortNumbersFirst) {
  // Slot 2 is processed before 10, and 10 before the text key A.
  std::vector<AssignKey> slots = {AssignKey("A"), AssignKey(10), AssignKey(2)};
  std::vector<std::string> seen;
  auto result = maximum_weight_assignment(
      slots, std::vector<int>{1},
      [&](const AssignKey& s, int) -> std::optional<double> {
        seen.push_back(s.is_number ? std::to_string(static_cast<int>(s.number)) : s.text);
        return 1.0;
      },
      [](const AssignKey& k) { return k; });
  ASSERT_EQ(result.size(), 1U);
  // All weights are equal, so the first slot processed gets the single candidate. That is key 2,
  // which stands at index 2 of the unsorted list.
  EXPECT_EQ(result[0].slot, 2U);
  EXPECT_EQ(seen, (std::vector<std::string>{"2", "10", "A"}));
}

TEST(MaximumWeightAssignment, WeightCalledOncePerPairInSortedOrder) {
  std::vector<int> slots = {3, 1, 2};
  std::vector<std::string> cands = {"b", "a", "c"};
  std::vector<std::pair<int, std::string>> calls;
  maximum_weight_assignment(slots, cands, [&](int s, const std::string& c) -> std::optional<double> {
    calls.emplace_back(s, c);
    return 1.0;
  });
  std::vector<std::pair<int, std::string>> expected;
  // Slots form the outer loop and candidates the inner one, both in key order: (1, a), (1, b), (1,
  // c), then slot 2.
  for (int s : {1, 2, 3}) {
    for (const char* c : {"a", "b", "c"}) expected.emplace_back(s, c);
  }
  EXPECT_EQ(calls, expected);
}

TEST(MaximumWeightAssignment, NonFiniteWeightsAreForbidden) {
  const double inf = std::numeric_limits<double>::infinity();
  Table weights = {{{1, 7}, std::nan("")}, {{1, 8}, 2}, {{2, 7}, inf}, {{2, 8}, 3}};
  // NaN and infinity rule out candidate 7 for both slots, so they compete for candidate 8 and 3
  // beats 2.
  EXPECT_EQ(solve({1, 2}, {7, 8}, weights), (std::map<int, int>{{2, 8}}));
}

// Largest total over every matching that uses allowed, non-negative pairs.
double brute_force(int n, int r, const std::vector<double>& w, int row, std::vector<char>& taken) {
  // Expects w row by row with r columns, NaN for a forbidden pair, and taken with r zeros at the
  // start.
  if (row == n) return 0.0;
  // Leaving the row empty is tried first, so a negative pair cannot raise the best total.
  double best = brute_force(n, r, w, row + 1, taken);
  for (int c = 0; c < r; ++c) {
    double x = w[static_cast<size_t>(row * r + c)];
    if (taken[static_cast<size_t>(c)] || std::isnan(x)) continue;
    taken[static_cast<size_t>(c)] = 1;
    best = std::max(best, x + brute_force(n, r, w, row + 1, taken));
    // Frees the column again, so the next choice for this row starts from the same state.
    taken[static_cast<size_t>(c)] = 0;
  }
  return best;
}

TEST(MaximumWeightAssignment, MatchesBruteForceOnRandomTables) {
  PyRandom rng(2710);
  // One solver serves all 400 tables of changing size, so anything left over from an earlier table
  // would show up as a wrong result.
  AssignmentSolver solver;
  for (int trial = 0; trial < 400; ++trial) {
    int n = 1 + static_cast<int>(rng.randbelow(5));
    int r = 1 + static_cast<int>(rng.randbelow(6));
    std::vector<double> w(static_cast<size_t>(n * r));
    for (double& x : w) {
      double u = rng.random();
      // Small integer weights make ties common; some pairs forbidden, some negative.
      x = u < 0.2 ? kForbidden : std::floor(rng.random() * 9.0) - 2.0;
    }
    const auto& pairs = solver.solve(n, r, w.data());
    std::set<int> rows, cols;
    double total = 0;
    int last_col = -1;
    for (auto [row, col] : pairs) {
      // insert reports false in second when the row was used before, which would mean a slot
      // filled twice.
      EXPECT_TRUE(rows.insert(row).second);
      EXPECT_TRUE(cols.insert(col).second);
      EXPECT_GT(col, last_col) << "pairs come in candidate order";
      last_col = col;
      double x = w[static_cast<size_t>(row * r + col)];
      ASSERT_FALSE(std::isnan(x)) << "forbidden pair returned";
      EXPECT_GE(x, 0.0) << "negative pair returned";
      total += x;
    }
    std::vector<char> taken(static_cast<size_t>(r), 0);
    // Totals are compared, not pairs, because several assignments can share the best total.
    EXPECT_DOUBLE_EQ(total, brute_force(n, r, w, 0, taken)) << "trial " << trial;
  }
}

TEST(MaximumWeightAssignment, ResultDoesNotDependOnInputOrder) {
  PyRandom rng(7);
  std::vector<int> slots = {11, 4, 9, 1, 6};
  std::vector<int> cands = {30, 10, 50, 20, 40, 60};
  Table weights;
  for (int s : slots) {
    for (int c : cands) weights[{s, c}] = std::floor(rng.random() * 4.0);  // many ties
  }
  // With weights of 0 to 3 many assignments tie, so equal results after each shuffle show that
  // ties are settled by key and not by position.
  auto reference = solve(slots, cands, weights);
  for (int k = 0; k < 20; ++k) {
    rng.shuffle(slots);
    rng.shuffle(cands);
    EXPECT_EQ(solve(slots, cands, weights), reference);
  }
}

TEST(MaximumWeightAssignment, EqualCandidateKeysKeepCallerOrder) {
  // Two candidates share a key: the stable sort keeps the caller's order, so the first is preferred.
  struct Player {
    int key;
    const char* name;
  };
  std::vector<Player> cands = {{5, "first"}, {5, "second"}};
  // Slots serve as their own keys, while candidates are sorted by the key member; the name plays
  // no part in the choice.
  auto result = maximum_weight_assignment(
      std::vector<int>{1}, cands, [](int, const Player&) -> std::optional<double> { return 1.0; }, IdentityKey{},
      [](const Player& p) { return p.key; });
  ASSERT_EQ(result.size(), 1U);
  EXPECT_STREQ(cands[result[0].candidate].name, "first");
}

}  // namespace
}  // namespace fmk::squad
