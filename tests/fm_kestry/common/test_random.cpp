/*
 * Holds PyRandom to the exact draws of Python's random.Random for the same seed. Raw outputs are
 * checked first, then the draws built on them, against a table of rows and a few stored vectors.
 * Each row or vector starts a freshly seeded generator, because a draw depends on how many outputs
 * were taken before it. Empty ranges and unusable weights must throw ValueError.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/random.hpp"
#include <filesystem>

namespace fmk {
namespace {

TEST(PyRandom, KnownSeedFromTheConventions) {
  PyRandom r(2710);
  EXPECT_EQ(r.next_u32(), 2175459738u);
  EXPECT_EQ(r.next_u32(), 1008994749u);
  EXPECT_EQ(r.next_u32(), 3799408433u);
  r.seed(2710);
  // Reseeding restarts the sequence, so this double is built from the same outputs as above:
  // 2175459738 / 2^32 is about 0.5065.
  EXPECT_EQ(r.random(), 0.5065136867383486);
}

// Every row of data/text_random.tsv: a fresh random.Random(seed) and the draws Python made from it.
TEST(PyRandom, DrawsMatchPython) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data/text_random.tsv");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cells(line);
    std::string seed_text, kind;
    uint64_t arg = 0;
    // A row holds the seed, the kind of draw and one argument, then the expected results; the
    // number of results sets how many draws are made.
    cells >> seed_text >> kind >> arg;
    std::vector<std::string> want;
    for (std::string v; cells >> v;) want.push_back(v);
    const uint64_t seed = std::stoull(seed_text);
    PyRandom r(seed);
    std::vector<std::string> got;
    auto put = [&](auto v) { got.push_back(std::to_string(v)); };
    if (kind == "u32") {
      for (size_t i = 0; i < want.size(); ++i) put(r.next_u32());
    } else if (kind == "u32_after_1005") {
      // The generator's state is 624 words, so skipping 1005 outputs tests draws after the state
      // has been regenerated.
      for (int i = 0; i < 1005; ++i) r.next_u32();
      for (size_t i = 0; i < want.size(); ++i) put(r.next_u32());
    } else if (kind == "random") {
      for (const auto& w : want) {
        const double x = r.random();
        EXPECT_EQ(x, std::strtod(w.c_str(), nullptr)) << line;
        // The double was compared exactly above. The expected text is stored because
        // std::to_string keeps only six decimals and would fail the final comparison.
        got.push_back(w);
      }
    } else if (kind == "getrandbits") {
      for (size_t i = 0; i < want.size(); ++i) put(r.getrandbits(static_cast<int>(arg)));
    } else if (kind == "randrange") {
      for (size_t i = 0; i < want.size(); ++i) put(r.randrange(0, static_cast<int64_t>(arg)));
    } else if (kind == "randrange_m50_50") {
      for (size_t i = 0; i < want.size(); ++i) put(r.randrange(-50, 50));
    } else if (kind == "shuffle") {
      // Here the argument is the length of the list 0, 1, 2 and so on, and the row holds its
      // shuffled order.
      std::vector<int> v(arg);
      std::iota(v.begin(), v.end(), 0);
      r.shuffle(v);
      for (int x : v) put(x);
    } else if (kind == "choices") {
      for (size_t x : r.choices_index(arg, want.size())) put(x);
    } else {
      FAIL() << "unknown draw " << kind;
    }
    EXPECT_EQ(got, want) << line;
    ++rows;
  }
  // Keeps the test from passing on a table that has lost its rows.
  EXPECT_GT(rows, 100);
}

TEST(PyRandom, EmptyRangesAreValueErrors) {
  PyRandom r(1);
  EXPECT_THROW(r.randrange(5, 5), ValueError);
  EXPECT_THROW(r.randbelow(0), ValueError);
  EXPECT_THROW(r.getrandbits(-1), ValueError);
  EXPECT_THROW(r.choices_index(0, 1), ValueError);
  // Drawing nothing from nothing is allowed; only asking for an item fails.
  EXPECT_TRUE(r.choices_index(0, 0).empty());
  EXPECT_EQ(r.getrandbits(0), 0u);
  // Full 64-bit width does not overflow.
  const int64_t x = r.randrange(INT64_MIN, INT64_MAX);
  EXPECT_LT(x, INT64_MAX);
}

}  // namespace
}  // namespace fmk

// Vectors stored from Python 3: random.Random(seed).choices(range(len(w)), weights=w, k=12).
TEST(PyRandom, WeightedDrawsMatchPythonChoices) {
  struct Case {
    uint64_t seed;
    std::vector<double> weights;
    std::vector<size_t> expected;
  };
  // An index is chosen by where the draw, scaled by the total, falls among the running sums. For
  // weights 1, 2, 3 the sums are 1, 3, 6, so a first pick of 1 means a scaled draw from 1 up to 3.
  // Items of weight 0 span nothing: with {0, 0, 1} each pick is 2.
  const std::vector<Case> cases = {
      {7, {1, 2, 3}, {1, 0, 2, 0, 2, 1, 0, 2, 0, 1, 0, 0}},
      {2026, {0.5, 0, 0, 4.25, 1}, {3, 3, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3}},
      {42, {0, 0, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {0, {3.0, 1e-9, 2.5, 2.5}, {3, 3, 2, 0, 2, 2, 3, 0, 2, 2, 3, 2}},
  };
  for (const Case& c : cases) {
    fmk::PyRandom rng(c.seed);
    EXPECT_EQ(rng.choices_weighted_index(c.weights, 12), c.expected) << "seed " << c.seed;
  }
  fmk::PyRandom rng(1);
  // Weights that add up to zero leave nothing to pick from, just like an empty list.
  EXPECT_THROW(rng.choices_weighted_index({0.0, 0.0}, 1), fmk::ValueError);
  EXPECT_THROW(rng.choices_weighted_index({}, 1), fmk::ValueError);
  EXPECT_TRUE(rng.choices_weighted_index({}, 0).empty());
}
