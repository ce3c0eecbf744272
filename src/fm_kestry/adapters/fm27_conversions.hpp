#pragma once
// Value conversions of the import, and the small cell helpers the league and player-row builders
// share: ids compared the way the reader's records compare them, texts as the system prints them.
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

// The value when it is a whole number (a whole-valued fraction counts) and not a truth value.
std::optional<int64_t> as_int(const CellView& v);
std::optional<int64_t> as_int(const Json& v);
// ISO text of a date value; dates cross the reader boundary as text already, so text is kept as it
// is and anything else gives nothing.
std::optional<std::string> date_string(const CellView& v);
std::optional<std::string> date_string(const Json& v);
// The reader's validated 1-20 value and its age at the game date: never rescaled.
inline std::optional<int64_t> display_attribute(const CellView& v) { return as_int(v); }
inline std::optional<int64_t> display_age(const CellView& v) { return as_int(v); }
// amount x factor when the amount is a number (not a truth value) and a factor is given; whole
// numbers stay whole when both are.
Json euro_weekly_wage(const CellView& amount, const Json& factor);
// Years from the game date to the contract end (365.2425-day years, two decimals, half to even);
// negative once the contract has ended; nothing when a date is missing or does not parse.
std::optional<double> years_until(const CellView& end, const Json& game_date);
std::optional<double> years_until(const Json& end, const Json& game_date);
// The same for many contracts, with the game date read once: the day count of its date, if any.
std::optional<int64_t> game_day(const Json& game_date);
std::optional<double> years_until(const CellView& end, std::optional<int64_t> game_day);

// ---- cell helpers ----

// A count or amount: whole numbers stay whole through sums and products while they fit in 64 bits,
// as the reader gave them; anything that is not a number (truth values included) is null.
struct Number {
  enum Kind : uint8_t { Null, Int, Real } kind = Null;
  int64_t i = 0;
  double d = 0.0;

  static Number of(const CellView& v);
  static Number of(const Json& v);
  static Number whole(int64_t x) {
    Number n;
    n.kind = Int;
    n.i = x;
    return n;
  }
  static Number real(double x) {
    Number n;
    n.kind = Real;
    n.d = x;
    return n;
  }
  bool null() const { return kind == Null; }
  double value() const { return kind == Int ? static_cast<double>(i) : d; }
  Cell cell() const { return kind == Int ? Cell::integer(i) : kind == Real ? Cell::real(d) : Cell::null(); }
  Json json() const;
};
Number operator+(const Number& a, const Number& b);  // null when either is
Number operator*(const Number& a, const Number& b);

// One scalar of a reader record (an id, a slot, a label): null, truth value, whole number,
// fraction or text. Lists and maps are kept as their JSON text.
class Scalar {
 public:
  Scalar() = default;
  Scalar(int64_t v) : v_(v) {}  // NOLINT: ids are built from numbers freely
  Scalar(int v) : v_(static_cast<int64_t>(v)) {}  // NOLINT
  Scalar(std::string v) : v_(std::move(v)) {}  // NOLINT
  Scalar(const char* v) : v_(std::string(v)) {}  // NOLINT
  static Scalar of(const CellView& v);
  static Scalar of(const Json& v);
  static Scalar real(double v) {
    Scalar s;
    s.v_ = v;
    return s;
  }
  static Scalar boolean(bool v) {
    Scalar s;
    s.v_ = v;
    return s;
  }

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_number() const { return std::holds_alternative<int64_t>(v_) || std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  double number() const;  // 0 unless is_number()
  const std::string* text_value() const { return std::get_if<std::string>(&v_); }
  const int64_t* int_value() const { return std::get_if<int64_t>(&v_); }
  Json json() const;
  std::string text() const;  // as the system prints it: 224, 224.0, True, None
  std::string key() const;   // id_key of the value
  bool operator==(const Scalar& o) const { return key() == o.key(); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string> v_;
};

// Text read as a whole number the way int(text) reads it: surrounding white space, a sign, digits
// with single underscores between them.
std::optional<int64_t> int_from_text(std::string_view text);
// A whole number, a whole-valued fraction or such a text as a whole number (truth values: none).
std::optional<int64_t> int_from(const Json& v);

// A key under which two ids are the same when the reader's values are equal: 7, 7.0 and true-as-1
// coincide, the text "7" does not.
std::string id_key(const CellView& v);
std::string id_key(const Json& v);
// The value as the system prints it ("as text"): 224, 224.0, True, None.
std::string cell_text(const CellView& v);
// Values under one id or a pair of ids, told apart as their id_key texts are. A whole-number id
// (and a null one) keys without a text: those keys differ exactly when the texts do, and the text
// of any other id carries a tag byte no number's text has, so the two kinds never meet. The nodes
// come from one growing pool, not an allocation each.
template <class V>
class IdKeyMap {
 public:
  IdKeyMap() = default;
  IdKeyMap(const IdKeyMap&) = delete;
  IdKeyMap& operator=(const IdKeyMap&) = delete;
  void reserve(size_t n) { whole_.reserve(n); }
  // The value of the id (with `second` when a pair), made from `init` when absent; whether it was.
  std::pair<V*, bool> try_emplace(const CellView& first, const CellView* second, V init) {
    Whole k;
    if (whole_key(first, second, k)) {
      auto [it, fresh] = whole_.try_emplace(k, std::move(init));
      return {&it->second, fresh};
    }
    auto [it, fresh] = text_.try_emplace(text_key(first, second), std::move(init));
    return {&it->second, fresh};
  }
  const V* find(const CellView& first, const CellView* second = nullptr) const {
    Whole k;
    if (whole_key(first, second, k)) {
      auto it = whole_.find(k);
      return it == whole_.end() ? nullptr : &it->second;
    }
    auto it = text_.find(text_key(first, second));
    return it == text_.end() ? nullptr : &it->second;
  }
  V* find(const CellView& first, const CellView* second = nullptr) {
    return const_cast<V*>(std::as_const(*this).find(first, second));
  }

 private:
  struct Whole {
    int64_t a = 0, b = 0;
    uint8_t a_kind = 0, b_kind = 0;  // 0 a whole number, 1 null, 2 no second id
    bool operator==(const Whole&) const = default;
  };
  struct WholeHash {
    size_t operator()(const Whole& k) const noexcept {
      uint64_t h = static_cast<uint64_t>(k.a) * 0x9E3779B97F4A7C15ull;
      h ^= static_cast<uint64_t>(k.b) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
      h ^= static_cast<uint64_t>(k.a_kind) << 8 | k.b_kind;
      return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ull);
    }
  };
  static bool whole_side(const CellView& v, int64_t& n, uint8_t& kind) {
    kind = 0;
    switch (v.type()) {
      case CellType::Null: n = 0; kind = 1; return true;
      case CellType::Bool: n = v.as_bool() ? 1 : 0; return true;
      case CellType::Int: n = v.as_int(); return true;
      case CellType::Float: {
        const auto w = as_int(v);
        if (w) n = *w;
        return w.has_value();
      }
      default: return false;
    }
  }
  static bool whole_key(const CellView& first, const CellView* second, Whole& k) {
    if (!whole_side(first, k.a, k.a_kind)) return false;
    if (!second) {
      k.b = 0;
      k.b_kind = 2;
      return true;
    }
    return whole_side(*second, k.b, k.b_kind);
  }
  static std::string text_key(const CellView& first, const CellView* second) {
    std::string text = id_key(first);
    if (second) {
      text.push_back('\x1f');
      text += id_key(*second);
    }
    return text;
  }

  std::pmr::monotonic_buffer_resource pool_;
  std::pmr::unordered_map<Whole, V, WholeHash> whole_{&pool_};
  std::unordered_map<std::string, V> text_;
};

// Whether a record cell carries the key (a null value counts).
bool has_key(const CellView& record, std::string_view key);
// Neither null nor the empty text.
bool present(const CellView& v);
bool present(const Json& v);
// The first of `keys` whose value is present (null view when none).
CellView first_present_cell(const CompactTable& t, size_t row, std::initializer_list<std::string_view> keys);
CellView first_present_cell(const CellView& record, std::initializer_list<std::string_view> keys);
// The first of `keys` that is not null (absent and null alike skipped).
CellView first_non_null(const CompactTable& t, size_t row, std::initializer_list<std::string_view> keys);
CellView first_non_null(const CellView& record, std::initializer_list<std::string_view> keys);
// The team of a player or season-statistic record: `team_id`, else `team_uid` (null counts as
// absent). The columns are looked up once per table.
class RecordTeam {
 public:
  explicit RecordTeam(const CompactTable& t);
  CellView operator()(size_t row) const;

 private:
  const CompactTable* table_;
  int id_, uid_;
};
// A deep copy of a cell of another table into `dst`'s storage.
Cell copy_cell(CompactTable& dst, const CellView& v);
// A number that is not a truth value.
std::optional<double> number_of(const CellView& v);
std::optional<double> number_of(const Json& v);

}  // namespace fmk::adapters
