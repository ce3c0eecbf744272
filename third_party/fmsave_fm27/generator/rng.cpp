/*
 * Supplies the generator's repeatable arithmetic: an exponential built from basic operations,
 * Poisson and weighted draws, and conversion between calendar dates and day numbers counted from
 * 1970-01-01. The draws consume the Rng's own uniform and normal streams, so their order decides
 * the results. The text, age and weekday helpers all work on the same day number.
 */
#include "fmsave_gen/rng.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace fmsave::gen {

double det_exp(double x) {
  // Below -700 the result is treated as zero; above 700 the argument is clamped so that ldexp
  // stays finite.
  if (x < -700) return 0.0;
  if (x > 700) x = 700;
  // x = k ln2 + r with |r| <= ln2/2; exp(r) by its series, then scaled by 2^k (exact).
  const double ln2 = 0.6931471805599453;
  const double kd = x / ln2;
  // The cast truncates, so adding or subtracting a half rounds to nearest: x = -1 gives kd =
  // -1.44, k = -1 and r = -0.307.
  const int k = static_cast<int>(kd < 0 ? kd - 0.5 : kd + 0.5);
  const double r = x - k * ln2;
  double term = 1.0, sum = 1.0;
  for (int i = 1; i < 24; ++i) {
    term = term * r / i;
    sum += term;
  }
  return std::ldexp(sum, k);
}

int Rng::poisson(double lambda) {
  // Written as a negated comparison so that NaN also returns 0.
  if (!(lambda > 0)) return 0;
  if (lambda < 30) {
    // Counts how many uniforms can be multiplied before the product falls to e^-lambda; larger
    // means use the rounded normal approximation below.
    const double limit = det_exp(-lambda);
    int k = 0;
    double p = uniform();
    while (p > limit) {
      ++k;
      p *= uniform();
    }
    return k;
  }
  const double v = lambda + std::sqrt(lambda) * normal();
  return v < 0 ? 0 : static_cast<int>(v + 0.5);
}

size_t Rng::weighted(const double* w, size_t n) {
  double total = 0;
  for (size_t i = 0; i < n; ++i) total += w[i];
  // Without positive weight the last index is returned, so n must be at least 1.
  if (!(total > 0)) return n - 1;
  double x = uniform() * total;
  for (size_t i = 0; i < n; ++i) {
    if (x < w[i]) return i;
    x -= w[i];
  }
  // Rounding in the subtractions can leave x past the end; the last index with a positive weight
  // is then taken.
  for (size_t i = n; i-- > 0;)
    if (w[i] > 0) return i;
  return n - 1;
}

// Howard Hinnant's days_from_civil / civil_from_days.
int32_t day_number(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

void civil_date(int32_t z, int& y, int& m, int& d) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

std::string iso_date(int32_t day) {
  int y, m, d;
  civil_date(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string year_month(int32_t day) { return iso_date(day).substr(0, 7); }

// Monday is 0: day 0, a Thursday, gives 3. Adding 7 keeps negative days in range, so day -1 gives
// 2.
int weekday(int32_t day) { return static_cast<int>(((day % 7) + 7 + 3) % 7); }

int years_between(int32_t from, int32_t to) {
  int y1, m1, d1, y2, m2, d2;
  civil_date(from, y1, m1, d1);
  civil_date(to, y2, m2, d2);
  int age = y2 - y1;
  // The year is not complete until the month and day of the start date come round again.
  if (m2 < m1 || (m2 == m1 && d2 < d1)) --age;
  return age;
}

}  // namespace fmsave::gen
