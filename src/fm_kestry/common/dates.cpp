/*
 * Turns calendar dates into day counts from 1970-01-01 and back, and clock readings into UTC text.
 * Date::days and Date::from_days undo each other for valid dates, and weekdays and timestamps rest
 * on them. Both timestamp functions split a time into whole seconds and non-negative microseconds,
 * which format_utc joins into text.
 */
#include "fm_kestry/common/dates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {

// Rounds down where C++ division rounds toward zero: floor_div(-1, 86400) is -1, so one second
// before the epoch falls on the previous day at 23:59:59.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, as it indexes the table unchecked.
int days_in_month(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

std::string format_utc(int64_t secs, int64_t micros) {
  const int64_t day = floor_div(secs, 86400);
  const int64_t sod = secs - day * 86400;
  char buf[48];
  if (micros)
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d.%06d+00:00", static_cast<int>(sod / 3600),
                  static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60), static_cast<int>(micros));
  else  // whole seconds carry no fraction, as isoformat() writes them
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d+00:00", static_cast<int>(sod / 3600),
                  static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  return Date::from_days(day).iso() + buf;
}

}  // namespace

// Proleptic Gregorian day count, eras of 400 years.
int64_t Date::days() const {
  // Years are counted from March, so that a leap day comes last and shifts no later month.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  // The fraction gives the days before each month from March: 0, 31, 61, 92 and so on.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date Date::from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing. Without the last one, the era's final
  // day, 146096, would give year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Date d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

std::string Date::iso() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

Date Date::add_months(int n) const {
  // Months are counted from zero across years, so January 2026 less one month is 24311, which
  // gives year 2025, month 12.
  const int64_t total = static_cast<int64_t>(year) * 12 + (month - 1) + n;
  Date d;
  d.year = static_cast<int>(floor_div(total, 12));
  d.month = static_cast<int>(total - static_cast<int64_t>(d.year) * 12) + 1;
  d.day = std::min(day, days_in_month(d.year, d.month));
  return d;
}

int Date::weekday() const {
  // 1970-01-01 was a Thursday.
  const int64_t w = (days() + 3) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

std::optional<Date> parse_iso_date(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (s.size() > 10 && s[10] != 'T' && s[10] != ' ') return std::nullopt;
  auto number = [&](size_t from, size_t len, int& out) {
    out = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  Date d;
  if (!number(0, 4, d.year) || !number(5, 2, d.month) || !number(8, 2, d.day)) return std::nullopt;
  // The month's range is tested before days_in_month uses it as an index.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
    return std::nullopt;
  return d;
}

std::string utc_now_iso() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Microseconds rounded down, as the system clock is read for datetime.now().
  return format_utc(static_cast<int64_t>(ts.tv_sec), ts.tv_nsec / 1000);
}

std::string utc_iso_from_epoch(double seconds) {
  // NaN has to be stopped here, since both comparisons of the range test below are false for it.
  if (!std::isfinite(seconds)) throw ValueError("timestamp is not a finite number");
  // As datetime.fromtimestamp: the fraction rounded half to even to whole microseconds.
  double whole = 0;
  double frac = std::modf(seconds, &whole);
  double micros = std::nearbyint(frac * 1e6);
  // Rounding can fill a whole second, which is carried. A negative fraction borrows one instead:
  // -0.25 becomes second -1 with 750000 microseconds, or 23:59:59.750000 on 1969-12-31.
  if (micros >= 1e6) {
    micros -= 1e6;
    whole += 1;
  } else if (micros < 0) {
    micros += 1e6;
    whole -= 1;
  }
  // Years 1 to 9999, as Python's datetime allows.
  if (whole < -62135596800.0 || whole > 253402300799.0) throw ValueError("year is out of range");
  return format_utc(static_cast<int64_t>(whole), static_cast<int64_t>(micros));
}

double epoch_seconds_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace fmk
