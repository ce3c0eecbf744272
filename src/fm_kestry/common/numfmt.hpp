#pragma once
// Number text and rounding exactly as Python 3 prints and rounds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fmk {

// Shortest round-trip text in repr's layout: 2.0, 1e-05, 1e+16, 0.0001, nan, inf, -inf.
std::string float_repr(double v);
void append_float_repr(std::string& out, double v);
// round(v, ndigits): half to even on the exact binary value (ndigits may be negative).
double round_half_even(double v, int ndigits = 0);
// "%.{decimals}f" / "%.{precision}g" / "{:,.{decimals}f}" / "{:,}" as Python formats them.
std::string format_fixed(double v, int decimals);
std::string format_g(double v, int precision = 6);
std::string format_thousands(double v, int decimals);
std::string format_thousands(int64_t v);
// The value truncated toward zero as a 64-bit whole number; nothing for NaN, infinities and values
// beyond 64 bits (a plain cast of those is undefined).
std::optional<int64_t> truncated_whole(double v);
// A number written plainly, as our writers put it in number cells: digits with at most one point and an
// optional leading minus, short enough (300 characters) that it can neither overflow nor underflow.
// Read as it stands; none for any other text, which the caller's own grammar reads.
std::optional<double> plain_decimal(std::string_view text);

}  // namespace fmk
