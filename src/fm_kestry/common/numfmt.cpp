/*
 * Turns doubles and integers into decimal text and back in Python's layouts, with std::to_chars
 * and std::from_chars doing the digit work. The repr, fixed and %g writers let append_special take
 * NaN and infinities first, so the digit code sees finite values only. append_float_repr splits
 * the shortest scientific text into digits and exponent and lays them out again; format_g rounds
 * in scientific form and may then hand over to format_fixed; both format_thousands overloads put
 * commas into finished text. No state is kept between calls.
 */
#include "fm_kestry/common/numfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {

// Digits of a scientific to_chars text ("-d.ddde+XX") without sign and point, and the exponent.
struct SciDigits {
  // Sized for the shortest text of a double, which has at most 17 significant digits; a longer
  // text made with an explicit precision must not be split into it.
  char digits[32];
  int ndigits = 0;
  int exp10 = 0;  // value = d.ddd x 10^exp10
  bool negative = false;
};

// Expects the text of a finite value: "-1.25e-07" gives digits 125, ndigits 3, exp10 -7 and
// negative set. The digits are not null-terminated, so ndigits must go with them.
SciDigits split_scientific(const char* first, const char* last) {
  SciDigits d;
  const char* p = first;
  if (p != last && *p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p != last && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.ndigits++] = *p;
  }
  if (p != last) {
    ++p;  // 'e'
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    int e = 0;
    for (; p != last; ++p) e = e * 10 + (*p - '0');
    d.exp10 = neg ? -e : e;
  }
  return d;
}

// Writes at least two exponent digits: 5 gives e+05, -7 gives e-07 and 100 gives e+100.
void append_exponent(std::string& out, int e) {
  out.push_back('e');
  out.push_back(e < 0 ? '-' : '+');
  if (e < 0) e = -e;
  if (e < 10) out.push_back('0');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, r.ptr);
}

// Python prints every NaN as "nan", whatever its sign bit.
bool append_special(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// A comma goes in where the integer digits still to come are a multiple of three: 1234567.89 gets
// one with 6 and one with 3 left, giving 1,234,567.89. The sign and the decimals are copied
// unchanged.
void insert_thousands(std::string& s) {
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  std::string out;
  out.reserve(s.size() + (end - start) / 3);
  out.append(s, 0, start);
  for (size_t i = start; i < end; ++i) {
    if (i > start && (end - i) % 3 == 0) out.push_back(',');
    out.push_back(s[i]);
  }
  out.append(s, end, std::string::npos);
  s = std::move(out);
}

// Python gives up rounding beyond these: the result is x itself, or a signed zero.
constexpr int kRoundDigitsMax = 323;
constexpr int kRoundDigitsMin = -308;

}  // namespace

void append_float_repr(std::string& out, double v) {
  if (append_special(out, v)) return;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  SciDigits d = split_scientific(buf, r.ptr);
  if (d.negative) out.push_back('-');
  const int e = d.exp10;
  if (e < -4 || e >= 16) {
    out.push_back(d.digits[0]);
    if (d.ndigits > 1) {
      out.push_back('.');
      out.append(d.digits + 1, d.ndigits - 1);
    }
    append_exponent(out, e);
  } else if (e < 0) {
    out += "0.";
    // For 0.00125 the digits are 125 and e is -3, so two zeros go between the point and the
    // digits.
    out.append(static_cast<size_t>(-e - 1), '0');
    out.append(d.digits, d.ndigits);
  } else {
    const int int_digits = e + 1;
    // 1500.0 has digits 15 and e 3: four integer digits are due, so two zeros are filled in and
    // ".0" follows. 123.5 has more digits than integer places and gets its point after the third.
    if (d.ndigits <= int_digits) {
      out.append(d.digits, d.ndigits);
      out.append(static_cast<size_t>(int_digits - d.ndigits), '0');
      out += ".0";
    } else {
      out.append(d.digits, int_digits);
      out.push_back('.');
      out.append(d.digits + int_digits, d.ndigits - int_digits);
    }
  }
}

std::string float_repr(double v) {
  std::string s;
  append_float_repr(s, v);
  return s;
}

double round_half_even(double v, int ndigits) {
  // Zero goes back as it came, so -0.0 keeps its sign.
  if (!std::isfinite(v) || v == 0.0) return v;
  if (ndigits > kRoundDigitsMax) return v;
  if (ndigits < kRoundDigitsMin) return std::copysign(0.0, v);

  // The decimal text of the correctly rounded value, then back to the nearest double.
  std::string text;
  if (ndigits >= 0) {
    // to_chars with a precision rounds the exact binary value, ties to even.
    char buf[2 * kRoundDigitsMax + 32];
    // 2.675 to two digits gives 2.67, because the double itself lies just below the half. The
    // buffer holds a sign, 309 integer digits, the point and 323 decimals.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, ndigits);
    text.assign(buf, r.ptr);
  } else {
    // Rounding to tens or more: work on the exact integer part, remembering a non-zero fraction
    // so that a value just above a half is not taken for a tie.
    const double ip = std::trunc(v);
    const bool has_fraction = ip != v;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(ip), std::chars_format::fixed, 0);
    std::string digits(buf, r.ptr);
    const size_t drop = static_cast<size_t>(-ndigits);
    // The padding makes sure digits[keep] exists even when the whole number is dropped: 7 at
    // ndigits -2 becomes 07, keep is 0 and the result is 0.
    if (digits.size() < drop) {
      digits.insert(0, drop - digits.size(), '0');
    }
    const size_t keep = digits.size() - drop;
    const char first = digits[keep];
    bool rest_zero = !has_fraction;
    for (size_t i = keep + 1; i < digits.size() && rest_zero; ++i) rest_zero = digits[i] == '0';
    std::string kept = keep ? digits.substr(0, keep) : std::string("0");
    // A tie goes to the even neighbour: at ndigits -2, 250 stays at 200 and 350 goes to 400, while
    // 250.5 goes to 300 because its fraction makes it more than a tie.
    bool up = first > '5' || (first == '5' && (!rest_zero || ((kept.back() - '0') % 2 == 1)));
    if (up) {
      // The carry runs left through the nines: 996 at ndigits -1 keeps 99, which turns into 00 and
      // gets a 1 in front, so the text is 100e1.
      int i = static_cast<int>(kept.size()) - 1;
      while (i >= 0 && kept[i] == '9') kept[i--] = '0';
      if (i < 0) {
        kept.insert(0, 1, '1');
      } else {
        ++kept[i];
      }
    }
    text = (v < 0 ? "-" : "") + kept + "e" + std::to_string(-ndigits);
  }
  double out = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto res = std::from_chars(first, last, out);
  // Rounding up near the largest double can leave the range of the type; that is reported and not
  // returned as infinity.
  if (res.ec == std::errc::result_out_of_range || std::isinf(out)) {
    throw ValueError("rounded value too large to represent");
  }
  if (out == 0.0) out = std::copysign(0.0, v);
  return out;
}

std::string format_fixed(double v, int decimals) {
  std::string s;
  if (append_special(s, v)) return s;
  if (decimals < 0) decimals = 0;
  // A double has at most 309 integer digits, so 330 also covers the sign and the point.
  std::string buf(static_cast<size_t>(decimals) + 330, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  return buf;
}

std::string format_g(double v, int precision) {
  std::string s;
  if (append_special(s, v)) return s;
  if (precision <= 0) precision = 1;
  if (precision > 700) precision = 700;
  // Round to the significant digits first: the rounded exponent decides the layout.
  std::string buf(static_cast<size_t>(precision) + 16, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific,
                         precision - 1);
  buf.resize(static_cast<size_t>(r.ptr - buf.data()));
  const size_t epos = buf.find('e');
  const int exp10 = std::stoi(buf.substr(epos + 1));
  // 9.9999995 at precision 6 rounds to 1.00000e+01, so its exponent here is 1 and not 0; it is
  // written with four decimals as 10.0000 and trimmed to 10.
  if (exp10 >= -4 && exp10 < precision) {
    s = format_fixed(v, precision - 1 - exp10);
    // Zeros are trimmed only behind a point; without this test 100 would shrink to 1.
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  }
  std::string mant = buf.substr(0, epos);
  if (mant.find('.') != std::string::npos) {
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
  }
  s = mant;
  append_exponent(s, exp10);
  return s;
}

std::string format_thousands(double v, int decimals) {
  std::string s = format_fixed(v, decimals);
  if (std::isfinite(v)) insert_thousands(s);
  return s;
}

std::string format_thousands(int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  insert_thousands(s);
  return s;
}

std::optional<int64_t> truncated_whole(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // -2^63 is exact; 2^63 is already out of range.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<double> plain_decimal(std::string_view s) {
  if (s.empty() || s.size() > 300) return std::nullopt;
  // The minus is stepped over here and put back at the end, so "-0" reads as -0.0.
  const size_t i = s[0] == '-' ? 1 : 0;
  bool digit = false, point = false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] >= '0' && s[k] <= '9') {
      digit = true;
    } else if (s[k] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // "-", "." and "-." get through the loop without holding a digit.
  if (!digit) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return i ? -v : v;
}

}  // namespace fmk
