/*
 * Checks a mid-rank percentile and a linearly interpolated quantile on samples small enough to
 * work out by hand, including empty ones, which give no value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fm_kestry/common/quantiles.hpp"

TEST(Quantiles, MidRankPercentile) {
  const std::vector<double> pool = {10, 12, 12, 15};
  EXPECT_DOUBLE_EQ(*fmk::mid_rank_percentile(12, pool), 50.0);   // 1 below + half of 2 equal
  // A value absent from the pool counts only those below it: 3 of 4.
  EXPECT_DOUBLE_EQ(*fmk::mid_rank_percentile(13, pool), 75.0);
  EXPECT_DOUBLE_EQ(*fmk::mid_rank_percentile(9, pool), 0.0);
  EXPECT_DOUBLE_EQ(*fmk::mid_rank_percentile(11, std::vector<double>{10, 12, 14}), 100.0 / 3.0);  // unrounded
  const std::vector<double> same = {7, 7, 7};
  EXPECT_DOUBLE_EQ(*fmk::mid_rank_percentile(7, same), 50.0);
  EXPECT_FALSE(fmk::mid_rank_percentile(7, std::vector<double>{}).has_value());
}

TEST(Quantiles, LinearQuantile) {
  const std::vector<double> v = {1, 2, 3, 4};
  // The position is 0.25 * (4 - 1) = 0.75, so 1 + 0.75 * (2 - 1) = 1.75.
  EXPECT_DOUBLE_EQ(*fmk::linear_quantile(v, 0.25), 1.75);
  EXPECT_DOUBLE_EQ(*fmk::linear_quantile(v, 0.5), 2.5);
  EXPECT_DOUBLE_EQ(*fmk::linear_quantile(v, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(*fmk::linear_quantile(v, 1.0), 4.0);
  EXPECT_DOUBLE_EQ(*fmk::linear_quantile(std::vector<double>{5}, 0.9), 5.0);
  EXPECT_FALSE(fmk::linear_quantile(std::vector<double>{}, 0.5).has_value());
  // A fraction outside 0 to 1 gives no value and is not clamped.
  EXPECT_FALSE(fmk::linear_quantile(v, 1.5).has_value());
}
