#pragma once
// Calendar dates and UTC timestamps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fmk {

struct Date {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const Date&) const = default;
  int64_t days() const;                 // days since 1970-01-01
  static Date from_days(int64_t days);
  std::string iso() const;              // YYYY-MM-DD
  Date add_days(int64_t n) const { return from_days(days() + n); }
  Date add_months(int n) const;         // day clamped to the month's length
  int weekday() const;                  // Monday 0 .. Sunday 6
};

// Accepts YYYY-MM-DD, optionally followed by a time part ("T..." or " ..."), which is ignored.
std::optional<Date> parse_iso_date(std::string_view s);
// Now in UTC as "2026-12-14T09:00:00.123456+00:00".
std::string utc_now_iso();
// Seconds since the epoch (with fraction) formatted the same way.
std::string utc_iso_from_epoch(double seconds);
double epoch_seconds_now();

}  // namespace fmk
