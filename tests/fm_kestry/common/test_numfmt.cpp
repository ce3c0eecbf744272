// Number text and rounding against vectors printed by Python 3 (data/gen_numbers.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

// Cells are split on whitespace, so none can be empty or hold a blank. A missing file is recorded
// as a failure but still returns an empty list, and the line-count assertion in the calling test
// then stops it.
std::vector<std::vector<std::string>> read_vectors(const std::string& name) {
  std::ifstream in(testing::source_dir() / "tests/fm_kestry/common/data" / name);
  EXPECT_TRUE(in) << "missing vector file " << name;
  std::vector<std::vector<std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> cells;
    for (std::string f; fields >> f;) cells.push_back(f);
    lines.push_back(std::move(cells));
  }
  return lines;
}

// The vectors store each double as the hex of its 64 bits, so no decimal parsing can shift the
// input: 3ff0000000000000 is exactly 1.0.
double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// Collects mismatches so that one broken rule does not print thousands of lines.
struct Mismatches {
  int count = 0;
  std::string first;
  void check(const std::string& got, const std::string& want, const std::string& what) {
    if (got == want) return;
    // Counting goes on past 15, so the final check sees the true total; only the text stops
    // growing.
    if (++count <= 15) first += what + ": got " + got + ", want " + want + "\n";
  }
};

TEST(FloatRepr, MatchesPythonReprAndRound) {
  // The order must match the file's columns: f[0] holds the bits, f[1] the repr and f[2 + k] the
  // value rounded to digits[k], ten cells in all.
  const int digits[] = {0, 1, 2, 3, 4, -1, -2, -3};
  auto lines = read_vectors("numbers_round.txt");
  ASSERT_GT(lines.size(), 2000u);
  Mismatches repr, rounded;
  for (const auto& f : lines) {
    ASSERT_EQ(f.size(), 2 + std::size(digits));
    const double x = from_bits(f[0]);
    repr.check(float_repr(x), f[1], "repr(" + f[1] + ")");
    for (size_t k = 0; k < std::size(digits); ++k) {
      // Comparing text instead of doubles tells -0.0 from 0.0 and lets nan equal nan.
      rounded.check(float_repr(round_half_even(x, digits[k])), f[2 + k],
                    "round(" + f[1] + ", " + std::to_string(digits[k]) + ")");
    }
  }
  EXPECT_EQ(repr.count, 0) << repr.first;
  EXPECT_EQ(rounded.count, 0) << rounded.first;
}

TEST(FloatRepr, LayoutAndRoundingExamples) {
  struct Case {
    double x;
    const char* repr;
  };
  // Both switches to exponent form are covered: 0.0001 stays plain while 1e-05 does not, and
  // 9999999999999998.0, the last double below 1e16, stays plain while 1e16 does not.
  const Case reprs[] = {{1e-05, "1e-05"}, {1e16, "1e+16"}, {1.5e16, "1.5e+16"}, {0.0001, "0.0001"},
                        {123.0, "123.0"}, {-0.0, "-0.0"}, {2.0, "2.0"}, {NAN, "nan"},
                        {-INFINITY, "-inf"}, {1e22, "1e+22"}, {9999999999999998.0, "9999999999999998.0"}};
  for (const auto& c : reprs) EXPECT_EQ(float_repr(c.x), c.repr);
  std::string out = "x=";
  append_float_repr(out, 0.1);
  EXPECT_EQ(out, "x=0.1");

  struct Round {
    double x;
    int n;
    double want;
  };
  // Ties go to the even neighbour at the requested digit: 25.0 to tens lies between 20 and 30 and
  // gives 20, 35.0 gives 40. More digits than a double can hold return the value unchanged.
  const Round rounds[] = {
      {2.675, 2, 2.67},  // the binary value lies below the decimal tie
      {0.5, 0, 0.0},    {1.5, 0, 2.0},   {2.5, 0, 2.0},  {-0.5, 0, -0.0},
      {25.0, -1, 20.0}, {35.0, -1, 40.0},
      {25.4, -1, 30.0},  // above the tie only by its fraction: not a tie
      {-25.4, -1, -30.0}, {149.9, -2, 100.0}, {1.0e300, 400, 1.0e300},
  };
  for (const auto& r : rounds) {
    const double got = round_half_even(r.x, r.n);
    EXPECT_EQ(got, r.want) << "round(" << r.x << ", " << r.n << ")";
    // -0.0 == 0.0 holds, so the sign needs its own check; -0.5 must round to -0.0.
    EXPECT_EQ(std::signbit(got), std::signbit(r.want)) << "round(" << r.x << ", " << r.n << ")";
  }
  EXPECT_TRUE(std::isnan(round_half_even(NAN, 2)));
  // Rounded to a multiple of 1e308 this would be 2e308, beyond the largest double, so it throws
  // instead of returning infinity.
  EXPECT_THROW(round_half_even(1.7976931348623157e308, -308), ValueError);
}

TEST(NumberFormats, MatchPythonPercentAndBraceFormats) {
  using Fn = std::function<std::string(double)>;
  // The order here is the order of the columns after the bits, so a new format needs its column at
  // the same place in the vector file.
  const std::vector<std::pair<std::string, Fn>> formats = {
      {"%g", [](double x) { return format_g(x); }},
      {"%.3g", [](double x) { return format_g(x, 3); }},
      {"%.1g", [](double x) { return format_g(x, 1); }},
      {"%.10g", [](double x) { return format_g(x, 10); }},
      {"%.17g", [](double x) { return format_g(x, 17); }},
      {"%.2f", [](double x) { return format_fixed(x, 2); }},
      {"%.0f", [](double x) { return format_fixed(x, 0); }},
      {"%.5f", [](double x) { return format_fixed(x, 5); }},
      {"{:,.2f}", [](double x) { return format_thousands(x, 2); }},
      {"{:,.0f}", [](double x) { return format_thousands(x, 0); }},
      {"{:,.1f}", [](double x) { return format_thousands(x, 1); }},
  };
  auto lines = read_vectors("numbers_format.txt");
  ASSERT_GT(lines.size(), 1000u);
  Mismatches m;
  for (const auto& f : lines) {
    ASSERT_EQ(f.size(), 1 + formats.size());
    const double x = from_bits(f[0]);
    for (size_t k = 0; k < formats.size(); ++k) {
      m.check(formats[k].second(x), f[1 + k], formats[k].first + " of " + float_repr(x));
    }
  }
  EXPECT_EQ(m.count, 0) << m.first;
}

TEST(NumberFormats, ThousandsOfIntegersMatchPython) {
  auto lines = read_vectors("numbers_thousands_int.txt");
  ASSERT_GT(lines.size(), 100u);
  Mismatches m;
  // The first cell here is a decimal integer, not a bit pattern.
  for (const auto& f : lines) m.check(format_thousands(static_cast<int64_t>(std::stoll(f[0]))), f[1], f[0]);
  EXPECT_EQ(m.count, 0) << m.first;
}

}  // namespace
}  // namespace fmk
