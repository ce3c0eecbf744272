/*
 * Converts loosely typed reader cells and JSON values into whole numbers, year spans, sums,
 * products, id keys and printed text, giving an empty optional or a null when a value does not
 * qualify. Cells and JSON mostly have twin overloads with the same rules, so a change to one side
 * belongs in the other too. One shared test for whole-valued fractions makes 7.0 count as 7 both
 * when reading integers and when building id keys. Contract spans take the date text, cut it to
 * its day, parse it and divide the day difference by the year length. The remaining helpers pick
 * the first usable cell among several keys and copy cells between tables.
 */
#include "fm_kestry/adapters/fm27_conversions.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::adapters {

namespace {

// The 9.2e18 bound sits just below 2^63 (about 9.223e18), so the cast cannot overflow. 224.0 gives
// 224; 224.5, NaN and infinities give nothing.
std::optional<int64_t> whole(double d) {
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(d);
}

// A tagged key text; appending (not operator+) keeps GCC 12's -Wrestrict false positive away.
std::string tagged(char tag, std::string_view body) {
  std::string out(1, tag);
  out.append(body);
  return out;
}

// Only the first ten characters are parsed, so a time after the day does not matter:
// "2027-06-30T12:00" reads as "2027-06-30".
std::optional<Date> date_prefix(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  std::string_view head(*s);
  if (head.size() > 10) head = head.substr(0, 10);
  return parse_iso_date(head);
}

std::optional<double> years_from_days(const std::optional<Date>& end, std::optional<int64_t> now) {
  if (!end || !now) return std::nullopt;
  // 500 days left gives 500 / 365.2425 = 1.3689, rounded to 1.37. An end date before the game date
  // makes the difference negative.
  const double days = static_cast<double>(end->days() - *now);
  return round_half_even(days / 365.2425, 2);
}

std::optional<double> years_between(const std::optional<std::string>& end, const std::optional<std::string>& now) {
  const auto n = date_prefix(now);
  return years_from_days(date_prefix(end), n ? std::optional<int64_t>(n->days()) : std::nullopt);
}

}  // namespace

std::optional<int64_t> as_int(const CellView& v) {
  if (v.type() == CellType::Int) return v.as_int();
  if (v.type() == CellType::Float) return whole(v.as_double());
  return std::nullopt;
}

std::optional<int64_t> as_int(const Json& v) {
  // A JSON truth value is a type of its own in nlohmann, not a number, so it passes both tests and
  // gives nothing, like a Bool cell.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return whole(v.get<double>());
  return std::nullopt;
}

std::optional<std::string> date_string(const CellView& v) {
  if (v.type() == CellType::Text) return std::string(v.text());
  return std::nullopt;
}

std::optional<std::string> date_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

Json euro_weekly_wage(const CellView& amount, const Json& factor) {
  if (!amount.is_number() || !factor.is_number()) return nullptr;
  // The product keeps the kind of its factors: 1000 x 2 is the whole number 2000, while 1000 x 1.5
  // is the fraction 1500.0.
  return (Number::of(amount) * Number::of(factor)).json();
}

std::optional<double> years_until(const CellView& end, const Json& game_date) {
  return years_between(date_string(end), date_string(game_date));
}

std::optional<double> years_until(const Json& end, const Json& game_date) {
  return years_between(date_string(end), date_string(game_date));
}

std::optional<int64_t> game_day(const Json& game_date) {
  const auto d = date_prefix(date_string(game_date));
  return d ? std::optional<int64_t>(d->days()) : std::nullopt;
}

std::optional<double> years_until(const CellView& end, std::optional<int64_t> game_day) {
  if (!game_day) return std::nullopt;
  return years_from_days(date_prefix(date_string(end)), game_day);
}

Number Number::of(const CellView& v) {
  if (v.type() == CellType::Int) return whole(v.as_int());
  if (v.type() == CellType::Float) return real(v.as_double());
  return {};
}

Number Number::of(const Json& v) {
  if (v.is_number_integer()) return whole(v.get<int64_t>());
  if (v.is_number_float()) return real(v.get<double>());
  return {};
}

Json Number::json() const { return kind == Int ? Json(i) : kind == Real ? Json(d) : Json(); }

// Whole numbers whose result leaves 64 bits go on as fractions rather than wrapping round.
Number operator+(const Number& a, const Number& b) {
  // Null absorbs everything, so a running total has to start from whole(0); a default Number would
  // keep the sum null for good.
  if (a.null() || b.null()) return {};
  int64_t sum = 0;
  if (a.kind == Number::Int && b.kind == Number::Int && !__builtin_add_overflow(a.i, b.i, &sum)) {
    return Number::whole(sum);
  }
  return Number::real(a.value() + b.value());
}

Number operator*(const Number& a, const Number& b) {
  if (a.null() || b.null()) return {};
  int64_t product = 0;
  // The builtin returns true on overflow, which sends the product to the fraction branch below:
  // 4e18 x 3 exceeds the 64-bit range and becomes the fraction 1.2e19. Mixed whole and fraction
  // operands take that branch too.
  if (a.kind == Number::Int && b.kind == Number::Int && !__builtin_mul_overflow(a.i, b.i, &product)) {
    return Number::whole(product);
  }
  return Number::real(a.value() * b.value());
}

std::optional<int64_t> int_from_text(std::string_view text) {
  std::string t = strip(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.erase(0, 1);
  }
  // Refusing an underscore at either end guarantees that the loop can look one character past any
  // underscore, and that at least one digit has been collected once the loop completes. A sign
  // with nothing after it ends here as well.
  if (t.empty() || t.front() == '_' || t.back() == '_') return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_') {
      // "1_000" becomes 1000, while "1__000" is refused.
      if (t[i + 1] == '_') return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  // Leading zeros do not count towards the size limit.
  const size_t lead = std::min(digits.find_first_not_of('0'), digits.size() - 1);
  // For "007" this drops two zeros. For "000" no other digit is found, so the minimum keeps the
  // last zero and the text still reads as 0.
  digits.erase(0, lead);
  // Eighteen digits always fit in 64 bits, so stoll cannot go out of range and the negation cannot
  // overflow. Longer digit runs give nothing.
  if (digits.size() > 18) return std::nullopt;
  const int64_t v = std::stoll(digits);
  return negative ? -v : v;
}

std::optional<int64_t> int_from(const Json& v) {
  if (v.is_string()) return int_from_text(v.get<std::string>());
  return as_int(v);
}

// Whole numbers and truth values key as bare digits; every other kind starts with its own control
// byte, so the text "7" (byte 3, then 7) never meets the number 7. IdKeyMap keeps whole-number and
// null ids apart from the rest on the strength of this, so its rules and these must change
// together.
std::string id_key(const CellView& v) {
  switch (v.type()) {
    case CellType::Null: return std::string("\x01N", 2);
    case CellType::Bool: return v.as_bool() ? "1" : "0";
    case CellType::Int: return std::to_string(v.as_int());
    case CellType::Float: {
      if (auto w = whole(v.as_double())) return std::to_string(*w);
      return tagged('\x02', float_repr(v.as_double()));
    }
    case CellType::Text: return tagged('\x03', v.text());
    default: return tagged('\x04', dump_json(v.to_json(), kCellStyle));
  }
}

std::string id_key(const Json& v) {
  if (v.is_null()) return std::string("\x01N", 2);
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    if (auto w = whole(v.get<double>())) return std::to_string(*w);
    return tagged('\x02', float_repr(v.get<double>()));
  }
  if (v.is_string()) return tagged('\x03', v.get_ref<const std::string&>());
  return tagged('\x04', dump_json(v, kCellStyle));
}

Scalar Scalar::of(const CellView& v) {
  switch (v.type()) {
    case CellType::Null: return {};
    // Truth values need the named maker: passed to a constructor, a bool would promote to int, and
    // the value would print as "1" instead of "True".
    case CellType::Bool: return boolean(v.as_bool());
    case CellType::Int: return Scalar(v.as_int());
    case CellType::Float: return real(v.as_double());
    case CellType::Text: return Scalar(std::string(v.text()));
    default: return Scalar(dump_json(v.to_json(), kCellStyle));
  }
}

Scalar Scalar::of(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_boolean()) return boolean(v.get<bool>());
  if (v.is_number_integer()) return Scalar(v.get<int64_t>());
  if (v.is_number_float()) return real(v.get<double>());
  if (v.is_string()) return Scalar(v.get<std::string>());
  return Scalar(dump_json(v, kCellStyle));
}

// A truth value gives 0 here even when true, although its key is "1".
double Scalar::number() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return 0.0;
}

Json Scalar::json() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return nullptr;
}

std::string Scalar::text() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b ? "True" : "False";
  if (auto* i = std::get_if<int64_t>(&v_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v_)) return float_repr(*d);
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return "None";
}

// Equality compares these keys, so the whole number 7 equals the fraction 7.0 even though they
// print differently, as "7" and "7.0".
std::string Scalar::key() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b ? "1" : "0";
  if (auto* i = std::get_if<int64_t>(&v_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v_)) {
    if (auto w = whole(*d)) return std::to_string(*w);
    return tagged('\x02', float_repr(*d));
  }
  if (auto* s = std::get_if<std::string>(&v_)) return tagged('\x03', *s);
  return std::string("\x01N", 2);
}

// Not usable as a key, since the number 7 and the text "7" both print as "7".
std::string cell_text(const CellView& v) {
  switch (v.type()) {
    case CellType::Null: return "None";
    case CellType::Bool: return v.as_bool() ? "True" : "False";
    case CellType::Int: return std::to_string(v.as_int());
    case CellType::Float: return float_repr(v.as_double());
    case CellType::Text: return std::string(v.text());
    default: return value_text(v.to_json());
  }
}

bool has_key(const CellView& record, std::string_view key) {
  if (record.type() != CellType::Record) return false;
  for (const auto& k : record.keys()) {
    if (k == key) return true;
  }
  return false;
}

// Zero, false and a text of blanks all count as present, so a count of 0 stops a
// first_present_cell search.
bool present(const CellView& v) { return !(v.is_null() || (v.type() == CellType::Text && v.text().empty())); }

bool present(const Json& v) { return !(v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())); }

CellView first_present_cell(const CompactTable& t, size_t row, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    CellView c = t.at(row, k);
    if (present(c)) return c;
  }
  return {};
}

CellView first_present_cell(const CellView& record, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    CellView c = record.get(k);
    if (present(c)) return c;
  }
  return {};
}

// The order of the keys is their priority. Unlike first_present_cell, an empty text wins here:
// with "" under the first key and 5 under the second, this returns "" and the other returns 5.
CellView first_non_null(const CompactTable& t, size_t row, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    CellView c = t.at(row, k);
    if (!c.is_null()) return c;
  }
  return {};
}

CellView first_non_null(const CellView& record, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    CellView c = record.get(k);
    if (!c.is_null()) return c;
  }
  return {};
}

// Keeps a pointer to the table, which must outlive this object, and column positions that are not
// looked up again later.
RecordTeam::RecordTeam(const CompactTable& t)
    : table_(&t), id_(t.column_index("team_id")), uid_(t.column_index("team_uid")) {}

CellView RecordTeam::operator()(size_t row) const {
  // The choice is made for each row: a null team_id falls back to team_uid there, while other rows
  // still use team_id. A negative index marks a column the table lacks.
  for (int c : {id_, uid_}) {
    if (c < 0) continue;
    CellView v = table_->at(row, static_cast<size_t>(c));
    if (!v.is_null()) return v;
  }
  return {};
}

Cell copy_cell(CompactTable& dst, const CellView& v) {
  switch (v.type()) {
    case CellType::Text: return dst.text(v.text());
    case CellType::List: {
      std::vector<Cell> items;
      items.reserve(v.size());
      // Children are copied first because the list is built from cells that already belong to the
      // destination; nested lists and records recurse the same way.
      for (size_t i = 0; i < v.size(); ++i) items.push_back(copy_cell(dst, v.at(i)));
      return dst.list(items);
    }
    case CellType::Record: {
      std::vector<Cell> values;
      values.reserve(v.size());
      for (size_t i = 0; i < v.size(); ++i) values.push_back(copy_cell(dst, v.at(i)));
      // Values pair with keys by position, so they must stay in the order of the source record's
      // keys.
      return dst.record(dst.keyset(v.keys()), values);
    }
    default: return v.raw();
  }
}

std::optional<double> number_of(const CellView& v) {
  // Whole numbers are widened to double, so those beyond 2^53 may lose their last digits.
  if (v.is_number()) return v.as_double();
  return std::nullopt;
}

std::optional<double> number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

}  // namespace fmk::adapters
