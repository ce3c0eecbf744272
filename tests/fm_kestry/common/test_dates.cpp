/*
 * Checks the date helpers against fixed expected values: day counts from 1970-01-01, weekdays,
 * month steps, ISO parsing and UTC timestamps. Most tests run a small table through one function,
 * with Python's results as the reference for day counts, weekdays and timestamps. Only the last
 * checks read the real clock, so they test shape and a lower bound instead of an exact value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/regex.hpp"

namespace fmk {
namespace {

TEST(Dates, DayCountsAndWeekdaysMatchPython) {
  struct Case {
    Date date;
    int64_t days;  // (date - date(1970, 1, 1)).days
    int weekday;   // date.weekday()
  };
  // Weekdays count from Monday as 0, so they equal (days + 3) mod 7 with a non-negative remainder.
  // For 1900-02-28, -25509 + 3 = -25506, which leaves 2, a Wednesday; a plain C++ % would give a
  // negative remainder there.
  const Case cases[] = {
      {{1970, 1, 1}, 0, 3},        {{2024, 2, 29}, 19782, 3}, {{1, 1, 1}, -719162, 0},
      {{9999, 12, 31}, 2932896, 4}, {{2000, 3, 1}, 11017, 2},  {{1900, 2, 28}, -25509, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.date.days(), c.days) << c.date.iso();
    EXPECT_EQ(Date::from_days(c.days), c.date) << c.days;
    EXPECT_EQ(c.date.weekday(), c.weekday) << c.date.iso();
  }
  // Every day of four centuries survives the round trip, one day after the other.
  Date prev = Date::from_days(-146097);
  // 146097 is 400 * 365 + 97, the length of the Gregorian cycle, so the loop runs up to 2370-01-01
  // from a start at 1570-01-01 and crosses day zero.
  for (int64_t d = -146096; d <= 146097; ++d) {
    const Date cur = Date::from_days(d);
    ASSERT_EQ(cur.days(), d);
    // Strictly less, so two day numbers giving the same date fail too. ASSERT stops at the first
    // bad day instead of reporting many thousands.
    ASSERT_LT(prev, cur);
    prev = cur;
  }
}

TEST(Dates, AddMonthsClampsTheDay) {
  struct Case {
    Date from;
    int months;
    Date want;
  };
  // The day is cut to the length of the target month: 2024-05-31 plus 13 months lands in June 2025
  // and becomes the 30th, and minus 25 months lands in April 2022, also the 30th. The December and
  // January rows check the year carry in both directions.
  const Case cases[] = {
      {{2024, 1, 31}, 1, {2024, 2, 29}}, {{2023, 1, 31}, 1, {2023, 2, 28}}, {{2024, 3, 31}, -1, {2024, 2, 29}},
      {{2024, 12, 15}, 1, {2025, 1, 15}}, {{2024, 1, 15}, -1, {2023, 12, 15}}, {{2024, 5, 31}, 13, {2025, 6, 30}},
      {{2024, 5, 31}, -25, {2022, 4, 30}}, {{2024, 8, 10}, 0, {2024, 8, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.from.add_months(c.months), c.want) << c.from.iso() << " " << c.months;
  EXPECT_EQ(Date({2024, 2, 28}).add_days(2).iso(), "2024-03-01");
  EXPECT_EQ(Date({987, 6, 5}).iso(), "0987-06-05");
}

TEST(Dates, ParseIsoDate) {
  struct Case {
    const char* text;
    std::optional<Date> want;
  };
  // After the ten date characters only the end, a "T" or a space is accepted in these cases, hence
  // the refusal of "2026-07-01x". "+026-07-01" has the right length and dashes, but a sign may not
  // stand in for a digit.
  const Case cases[] = {
      {"2026-07-01", Date{2026, 7, 1}},
      {"2026-07-01T12:30:00", Date{2026, 7, 1}},
      {"2026-07-01 12:30", Date{2026, 7, 1}},
      {"2024-02-29", Date{2024, 2, 29}},
      {"2023-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2026-7-1", std::nullopt},
      {"2026/07/01", std::nullopt},
      {"2026-07-01x", std::nullopt},
      {"20260701", std::nullopt},
      {"", std::nullopt},
      {"+026-07-01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_date(c.text), c.want) << c.text;
}

// The fraction is left out when the microseconds round to zero. Negative times count down to the
// earlier second: -1.5 is second -2 plus 500000 microseconds, giving 23:59:58.500000. Rounding can
// also carry: 0.9999996 becomes a full 1000000 microseconds, moving 01:46:40 to 01:46:41.
TEST(Dates, TimestampsAsPythonIsoformat) {
  // datetime.fromtimestamp(t, timezone.utc).isoformat()
  const std::pair<double, const char*> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1.5, "1970-01-01T00:00:01.500000+00:00"},
      {1700000000.123456, "2023-11-14T22:13:20.123456+00:00"},
      {0.0000005, "1970-01-01T00:00:00+00:00"},  // half a microsecond rounds to even
      {0.0000015, "1970-01-01T00:00:00.000002+00:00"},
      {1.0000005, "1970-01-01T00:00:01.000001+00:00"},
      {-1.5, "1969-12-31T23:59:58.500000+00:00"},
      {-0.0000004, "1970-01-01T00:00:00+00:00"},
      {1e9 + 0.9999996, "2001-09-09T01:46:41+00:00"},
      {253402300799, "9999-12-31T23:59:59+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(utc_iso_from_epoch(t), want) << t;
  EXPECT_THROW(utc_iso_from_epoch(NAN), ValueError);
  // One second after the last accepted value in the table, which would fall in year 10000.
  EXPECT_THROW(utc_iso_from_epoch(253402300800.0), ValueError);

  // The fraction is optional because the current time may fall on a whole second.
  const Regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)");
  const std::string now = utc_now_iso();
  EXPECT_TRUE(shape.fullmatch(now)) << now;
  EXPECT_GT(epoch_seconds_now(), 1.7e9);
}

}  // namespace
}  // namespace fmk
