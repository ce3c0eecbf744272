/*
 * Turns fixtures, player rows, team statistics and league positions into one row per played match
 * of the managed team, and writes such rows as CSV. A source may be a CSV path, a vector of JSON
 * rows or a table; _load makes it a Rows, and RowRef then reads values by column name whichever
 * backing is behind it. build_team_matches indexes the other sources by text keys, walks the
 * fixtures, joins what matches, lets _derived add the computed figures and sorts by date. Missing
 * values stay null next to a status column, so a null is not mistaken for a zero. Rows borrow
 * their data unless read from a path, so the source must outlive them.
 */
#include "fm_kestry/diagnosis/team_matches.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::diagnosis {

// ---------------------------------------------------------------- numbers

namespace {

// Plain comparisons do not depend on the locale and accept bytes above 127, which std::isspace may
// not be given as a negative char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Folds only A to Z, whatever the locale, which is enough for the special number words that
// _num_text compares.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, as Python's float() takes them; appends the digits.
bool take_digits(std::string_view s, size_t& i, std::string& out) {
  // The start index keeps an underscore from opening a run, even right after the decimal point.
  // "1_000" appends 1000, while "1__0" stops at its first underscore and leaves the rest for the
  // caller to reject.
  const size_t start = i;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out.push_back(s[i++]);
    } else if (s[i] == '_' && i > start && is_digit(s[i - 1]) && i + 1 < s.size() && is_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return i > start;
}

}  // namespace

// Reads text as Python's float() would, but gives nullopt for empty text, "None" and anything
// malformed. After the quick attempt it trims, takes the sign aside, and copies the digits without
// underscores into a buffer for from_chars. For " -1_000.5e3 " the buffer holds "1000.5e3" and the
// result is -1000500.
std::optional<double> _num_text(std::string_view s) {
  if (const std::optional<double> v = plain_decimal(s)) return v;
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty() || s == "None") return std::nullopt;
  bool negative = false;
  size_t i = 0;
  // The sign stays out of the buffer because from_chars does not accept a leading plus; it is
  // applied to the final value instead.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  const std::string_view rest = s.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals(rest, "nan")) return std::nan("");
  std::string clean;
  const bool int_part = take_digits(s, i, clean);
  bool frac_part = false;
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    frac_part = take_digits(s, i, clean);
  }
  // Digits on one side of the point are enough, so "5." and ".5" both pass, while a lone "." or
  // sign does not.
  if (!int_part && !frac_part) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    if (!take_digits(s, i, clean)) return std::nullopt;
  }
  // Leftover characters make the whole text invalid; a number followed by a unit is not cut down
  // to its numeric start.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  // from_chars leaves v unchanged on a range error, so the result has to be set by hand here.
  if (r.ec == std::errc::result_out_of_range) {
    // Python gives inf for overflow and 0 for underflow.
    const bool tiny = clean.find("e-") != std::string::npos;
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Booleans count as 1 and 0 and numeric strings are parsed, so a column can mix types. Null,
// arrays and objects give nullopt, not zero. The CellView overload below follows the same rules
// for table cells.
std::optional<double> _num(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get<uint64_t>());
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::string:
      return _num_text(v.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<double> _num(const CellView& v) {
  switch (v.type()) {
    case CellType::Bool:
      return v.as_bool() ? 1.0 : 0.0;
    case CellType::Int:
    case CellType::Float:
      return v.as_double();
    case CellType::Text:
      return _num_text(v.text());
    default:
      return std::nullopt;
  }
}

// Null and booleans are spelled as Python prints them. A null cell thus gives the same "None" that
// RowRef::text gives for a missing column, so both form the same join key.
std::string cell_text(const CellView& v) {
  switch (v.type()) {
    case CellType::Null:
      return "None";
    case CellType::Bool:
      return v.as_bool() ? "True" : "False";
    case CellType::Int:
      return std::to_string(v.as_int());
    case CellType::Float:
      return float_repr(v.as_double());
    case CellType::Text:
      return std::string(v.text());
    default:
      return value_text(v.to_json());
  }
}

// ---------------------------------------------------------------- rows

bool RowRef::has(std::string_view key) const {
  // Tells whether the key or column exists, even when its value is null; empty() is the test for a
  // usable value. In all RowRef readers json_ decides the backing, and table_ is used only when it
  // is null.
  if (json_) return json_->is_object() && json_->contains(key);
  return table_->column_index(key) >= 0;
}

// A missing key, a missing column and a row that is not an object all read as null, so callers
// need no check before reading.
Json RowRef::get(std::string_view key) const {
  if (json_) {
    if (!json_->is_object()) return nullptr;
    auto it = json_->find(key);
    return it == json_->end() ? Json(nullptr) : *it;
  }
  const int c = table_->column_index(key);
  if (c < 0) return nullptr;
  return table_->at(index_, static_cast<size_t>(c)).to_json();
}

std::optional<double> RowRef::num(std::string_view key) const {
  if (json_) {
    if (!json_->is_object()) return std::nullopt;
    auto it = json_->find(key);
    return it == json_->end() ? std::nullopt : _num(*it);
  }
  const int c = table_->column_index(key);
  if (c < 0) return std::nullopt;
  return _num(table_->at(index_, static_cast<size_t>(c)));
}

std::string RowRef::text(std::string_view key) const {
  if (json_) {
    if (!json_->is_object()) return "None";
    auto it = json_->find(key);
    return it == json_->end() ? std::string("None") : value_text(*it);
  }
  const int c = table_->column_index(key);
  if (c < 0) return "None";
  return cell_text(table_->at(index_, static_cast<size_t>(c)));
}

// Missing, null and zero-length text count as empty. Text made only of spaces does not, nor do
// zero and false.
bool RowRef::empty(std::string_view key) const {
  if (json_) {
    if (!json_->is_object()) return true;
    auto it = json_->find(key);
    return it == json_->end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
  }
  const int c = table_->column_index(key);
  if (c < 0) return true;
  const CellView v = table_->at(index_, static_cast<size_t>(c));
  return v.is_null() || (v.type() == CellType::Text && v.text().empty());
}

// Tries the keys in the order given, so earlier names take precedence. Only null is skipped: an
// empty string counts as present and ends the search, unlike in empty(). The returned view points
// at the caller's key text, which must stay alive, as string literals do.
std::optional<std::string_view> RowRef::first_present(std::initializer_list<std::string_view> keys) const {
  for (auto k : keys) {
    if (json_) {
      if (!json_->is_object()) return std::nullopt;
      auto it = json_->find(k);
      if (it != json_->end() && !it->is_null()) return k;
    } else {
      const int c = table_->column_index(k);
      if (c >= 0 && !table_->at(index_, static_cast<size_t>(c)).is_null()) return k;
    }
  }
  return std::nullopt;
}

RowsArg::RowsArg() = default;
RowsArg::RowsArg(std::nullptr_t) {}
RowsArg::RowsArg(const fs::path& path) : path_(path) {}
// The rows are moved into shared, constant storage, so copies of the argument share one vector
// instead of duplicating it.
RowsArg::RowsArg(std::vector<Json> rows) : json_(std::make_shared<const std::vector<Json>>(std::move(rows))) {}
// Only the address is kept; the table must outlive this argument and every Rows loaded from it.
RowsArg::RowsArg(const CompactTable& table) : table_(&table) {}
RowsArg::~RowsArg() = default;
RowsArg::RowsArg(const RowsArg&) = default;
RowsArg& RowsArg::operator=(const RowsArg&) = default;

size_t Rows::size() const {
  if (table_) return table_->size();
  if (json_) return json_->size();
  return 0;
}

// There is no bounds check, so i must be below size(). A Rows without a source has size 0 and
// therefore no valid index.
RowRef Rows::operator[](size_t i) const {
  if (table_) return RowRef(*table_, i);
  return RowRef((*json_)[i]);
}

// For a table or JSON rows the result points into the source's data, so the source must stay
// alive. A table read from a path is owned by the Rows through a shared pointer, which keeps
// table_ valid in copies too. An argument without a source gives zero rows, which is how optional
// inputs are left out.
Rows _load(const RowsArg& source) {
  Rows rows;
  if (source.table_) {
    rows.table_ = source.table_;
  } else if (source.json_) {
    rows.json_ = source.json_.get();
  } else if (source.path_) {
    rows.owned_ = std::make_shared<CompactTable>(read_csv(*source.path_, CsvCells::TextAlways));
    rows.table_ = rows.owned_.get();
  }
  return rows;
}

// ---------------------------------------------------------------- CSV writing

namespace {

// Streams a file to a temporary name beside the target and renames it over the target at the end.
class AtomicFileStream {
 public:
  explicit AtomicFileStream(const fs::path& path) : file_(path) {}

  // The caller keeps appending to the same buffer, and nothing is written until it holds 1 MiB or
  // force is set. This avoids a small write for every row, and clearing the buffer keeps text from
  // going out twice.
  void write(std::string& buf, bool force = false) {
    if (!force && buf.size() < (1u << 20)) return;
    file_.write(buf);
    buf.clear();
  }
  // Flushes what is left below the threshold first; without that the tail of the file would be
  // lost.
  void commit(std::string& buf) {
    write(buf, true);
    file_.commit();
  }

 private:
  AtomicFile file_;
};

void append_header(std::string& out, const std::vector<std::string>& columns) {
  // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding. It must be the
  // very first bytes of the file.
  out += "\xEF\xBB\xBF";
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) out.push_back(',');
    append_csv_field(out, columns[c]);
  }
  out += "\r\n";
}

}  // namespace

// Writes the named columns in the given order, whatever the order or extra columns of the table.
// Column positions are looked up once, before the rows, and the workers only read them.
void write_rows_csv(const fs::path& path, const std::vector<std::string>& columns, const CompactTable& rows) {
  AtomicFile file(path);
  std::string header;
  append_header(header, columns);
  file.write(header);
  std::vector<int> index;
  index.reserve(columns.size());
  for (const auto& c : columns) index.push_back(rows.column_index(c));
  // Big tables are made into text on several threads, a few chunks at a time, and written in order.
  // A chunk holds about the same number of cells whatever the width: 1,024 rows of a table of some
  // 900 columns are tens of MB of text, grown by doubling, and too few chunks to share the cores.
  const size_t per_chunk = std::clamp<size_t>((size_t{1} << 16) / std::max<size_t>(index.size(), 1), 16, 1024);
  format_in_order(
      rows.size(), per_chunk,
      [&](size_t from, size_t to, TextChunk& chunk) {
        std::string& out = chunk.text;
        // Created per chunk, since chunks are formatted on several threads and must not share
        // working state.
        CsvCellFields fields(index.size());
        for (size_t r = from; r < to; ++r) {
          for (size_t c = 0; c < index.size(); ++c) {
            if (c) out.push_back(',');
            // A requested column the table lacks has index -1 and leaves an empty field. Its comma
            // is already written, so later columns stay aligned with the header.
            if (index[c] >= 0) fields.append(out, c, rows, r, static_cast<size_t>(index[c]));
          }
          out += "\r\n";
        }
      },
      [&](TextChunk& chunk) { file.write(chunk.text); });
  file.commit();
}

void write_rows_csv(const fs::path& path, const std::vector<std::string>& columns, const std::vector<Json>& rows) {
  AtomicFileStream file(path);
  std::string out, cell;
  append_header(out, columns);
  for (const auto& row : rows) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out.push_back(',');
      // A missing key, or a row that is not an object, leaves empty fields, so each line keeps the
      // full number of columns.
      const Json* v = row.is_object() ? jfind(row, columns[c]) : nullptr;
      if (!v) continue;
      cell.clear();
      append_cell_text(cell, *v);
      append_csv_field(out, cell);
    }
    out += "\r\n";
    file.write(out);
  }
  file.commit(out);
}

// ---------------------------------------------------------------- team matches

namespace {

constexpr std::array<std::string_view, 8> kRowIdentity = {"match_key",        "date",  "competition_id", "team_id",
                                                          "opponent_team_id", "venue", "goals_for",      "goals_against"};
// Names that may be marked save_consistent when the statistics row brings no status. The two goal
// columns are in the list above but not in this one, so a score is not promoted that way.
constexpr std::array<std::string_view, 6> kSaveConsistentIdentity = {"date",     "venue",          "team_id",
                                                                     "match_key", "competition_id", "opponent_team_id"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool text_empty(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

// Gives the first group listing the code, or an empty view when none does. Empty entries in a
// group's code list are passed over.
std::string_view group_of(std::string_view code) {
  for (const auto& g : POSITION_GROUPS) {
    for (auto c : g.codes) {
      if (!c.empty() && c == code) return g.group;
    }
  }
  return {};
}

// Codes come out in upper case without duplicates, because match_position_codes compares them with
// upper-cased text. Records without a text code are skipped, and a missing table gives an empty
// list.
std::vector<std::string> configured_codes(const std::optional<fs::path>& path) {
  const Json bits = adapters::load_position_bits(path);
  std::vector<std::string> codes;
  const Json* table = jfind(bits, "position_bits");
  if (!table || !table->is_object()) return codes;
  for (const auto& record : *table) {
    const Json* code = record.is_object() ? jfind(record, "position_code") : nullptr;
    if (!code || !code->is_string()) continue;
    std::string c = to_upper(code->get_ref<const std::string&>());
    if (std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(std::move(c));
  }
  return codes;
}

// Score of one side of a fixture, by the first key that holds a value.
Json fixture_goal(const RowRef& row, bool home) {
  auto key = home ? row.first_present({"home_goals", "home_score", "home_team_goals"})
                  : row.first_present({"away_goals", "away_score", "away_team_goals"});
  return key ? row.get(*key) : Json(nullptr);
}

Json fixture_match_key(const RowRef& row) {
  auto key = row.first_present({"match_key", "fixture_id", "id"});
  return key ? row.get(*key) : Json(nullptr);
}

// Fixes the column order: the match's own columns, then each statistic with its status, raw and
// reason columns, then each derived figure with its four companions, then the rest. Names in
// kRowIdentity already stand in the opening list, so only their companions are added; adding the
// name again would repeat a header.
std::vector<std::string> build_team_match_columns() {
  std::vector<std::string> cols = {"match_key",
                                   "date",
                                   "competition_id",
                                   "team_id",
                                   "team_slot",
                                   "venue",
                                   "opponent_team_id",
                                   "opponent_league_position",
                                   "goals_for",
                                   "goals_against",
                                   "points",
                                   "average_player_rating",
                                   "lineup_positions_used",
                                   "minutes_by_position_group",
                                   "out_of_natural_position_count",
                                   "out_of_natural_position_status",
                                   "played"};
  for (auto name : TEAM_STATS) {
    const std::string n(name);
    if (!contains(kRowIdentity, name)) cols.push_back(n);
    cols.push_back(n + "_status");
    cols.push_back(n + "_raw");
    cols.push_back(n + "_reason");
  }
  for (auto name : DERIVED) {
    const std::string n(name);
    for (const char* suffix : {"", "_status", "_evidence", "_raw", "_reason"}) cols.push_back(n + suffix);
  }
  for (const char* c : {"position_group_evidence", "record_status", "record_reason", "out_of_natural_position",
                        "points_status", "points_raw", "points_reason", "average_player_rating_status",
                        "average_player_rating_raw", "average_player_rating_reason",
                        "out_of_natural_position_count_status", "out_of_natural_position_count_raw",
                        "out_of_natural_position_count_reason", "out_of_natural_position_raw",
                        "out_of_natural_position_reason"}) {
    cols.emplace_back(c);
  }
  return cols;
}

}  // namespace

// Built once during static initialisation, so a global object in another source file must not
// count on it being ready.
const std::vector<std::string> TEAM_MATCH_COLUMNS = build_team_match_columns();

std::vector<std::string> team_match_columns() { return TEAM_MATCH_COLUMNS; }

// A fixture counts as played when both sides have a numeric score and, if a game date is given,
// its own date is not later. A match on the game date itself counts. If either date cannot be
// parsed the answer is false, so a fixture without a date passes only when no game date is given.
bool _fixture_played(const RowRef& row, const std::optional<std::string>& game_date) {
  auto side = [&row](std::initializer_list<std::string_view> keys, std::initializer_list<std::string_view> raws) {
    auto key = row.first_present(keys);
    std::optional<double> v = key ? row.num(*key) : std::nullopt;
    if (!v) {
      // A guarded row keeps its score in the raw column.
      auto raw = row.first_present(raws);
      if (raw) v = row.num(*raw);
    }
    return v;
  };
  if (!side({"home_goals", "home_score", "home_team_goals", "goals_for"}, {"goals_for_raw", "home_goals_raw"})) {
    return false;
  }
  if (!side({"away_goals", "away_score", "away_team_goals", "goals_against"}, {"goals_against_raw", "away_goals_raw"})) {
    return false;
  }
  if (!game_date) return true;
  // Only the first ten characters are compared, so a time after a date such as 2030-05-04 does not
  // matter.
  const std::string row_date = row.text("date").substr(0, 10);
  const auto played_on = parse_iso_date(row_date);
  const auto today = parse_iso_date(std::string_view(*game_date).substr(0, 10));
  if (!played_on || !today) return false;
  return !(*played_on > *today);
}

// Computes from values already in the row, so it must run after the statistics have been filled
// in. Each result replaces the figure, its status and its evidence; raw and reason columns are
// left as they were.
void _derived(Json& row) {
  auto num = [&row](const char* key) -> std::optional<double> {
    const Json* v = jfind(row, key);
    return v ? _num(*v) : std::nullopt;
  };
  auto set = [&row](std::string_view name, std::optional<double> v) {
    const std::string n(name);
    row[n] = v ? Json(*v) : Json(nullptr);
    row[n + "_status"] = v ? "derived" : "unavailable";
    row[n + "_evidence"] = TACTICAL_RESEARCH;
  };
  auto diff = [&num](const char* a, const char* b) -> std::optional<double> {
    auto x = num(a), y = num(b);
    if (!x || !y) return std::nullopt;
    return *x - *y;
  };
  auto pct = [&num](const char* part, const char* whole) -> std::optional<double> {
    auto p = num(part), w = num(whole);
    // A missing part, a missing whole or a whole of zero makes the figure unavailable rather than
    // 0 percent. With 412 of 500 passes completed the result is 82.4.
    if (!p || !w || *w == 0) return std::nullopt;
    return 100 * *p / *w;
  };
  set("xg_difference", diff("xg_for", "xg_against"));
  set("shots_difference", diff("shots", "shots_against"));
  set("pass_completion_pct", pct("passes_completed", "passes_attempted"));
  set("cross_completion_pct", pct("crosses_completed", "crosses_attempted"));
  set("tackle_win_pct", pct("tackles_won", "tackles_attempted"));
  set("aerial_win_pct", pct("aerials_won", "aerials_attempted"));
  set("pressure_success_pct", pct("pressures_completed", "pressures_attempted"));
  // No source for these in the save.
  set("ppda_proxy", std::nullopt);
  set("field_tilt", std::nullopt);
}

// Resolves position text to codes in three attempts, from strict to lenient. The normalised whole
// text is taken only if every code is configured; then come the known compound spellings, and last
// the text is split and each piece judged alone. An empty result means nothing was recognised.
std::vector<std::string> match_position_codes(std::string_view position, const std::vector<std::string>& configured) {
  const std::string text = to_upper(strip(position));
  if (text.empty()) return {};
  auto is_configured = [&configured](const std::string& c) {
    return std::find(configured.begin(), configured.end(), c) != configured.end();
  };
  std::vector<std::string> codes = adapters::normalize_position_codes(std::string_view(text));
  if (!codes.empty() && std::all_of(codes.begin(), codes.end(), is_configured)) return codes;

  std::string compact;
  for (char ch : text) {
    if (ch != ' ') compact.push_back(ch);
  }
  // Must be tried before splitting, which would lose the side: "D/WBR" means DR and WBR here, but
  // its lone "D" would become DC. The lookup ignores spaces, so "D / WBR" matches too.
  static const std::map<std::string, std::vector<std::string>, std::less<>> kCompound = {
      {"D/WBR", {"DR", "WBR"}}, {"D/WBL", {"DL", "WBL"}}, {"AMRL", {"AMR", "AML"}},
      {"AMLR", {"AMR", "AML"}}, {"DC/DM", {"DC", "DM"}},  {"DM/DC", {"DC", "DM"}},
  };
  if (auto it = kCompound.find(compact); it != kCompound.end()) return it->second;

  std::vector<std::string> pieces;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '/' && text[j] != ',' && text[j] != '+') ++j;
    std::string piece = strip(std::string_view(text).substr(i, j - i));
    // A configured code is kept as it is, and a few short forms get a default code. Any other
    // piece is dropped without failing the rest, so "DC/XX" still gives DC.
    if (is_configured(piece)) {
      pieces.push_back(piece);
    } else if (piece == "D" || piece == "DC") {
      pieces.emplace_back("DC");
    } else if (piece == "WB") {
      pieces.emplace_back("WBR");
    } else if (piece == "AM") {
      pieces.emplace_back("AMC");
    }
    while (j < text.size() && (text[j] == '/' || text[j] == ',' || text[j] == '+')) ++j;
    if (j >= text.size()) break;
    i = j;
  }
  return adapters::normalize_position_codes(Json(pieces));
}

// Returns one row per fixture the managed team has played, oldest first. Fixtures decide which
// rows exist; player, statistics and league position data only add to them, so a match with no
// joined data still gets a row.
std::vector<Json> build_team_matches(const RowsArg& fixtures_arg, const TeamMatchesInput& in) {
  const Rows fixtures = _load(fixtures_arg);
  const Rows players = _load(in.player_match_rows);
  const Rows stats = _load(in.stats_rows);
  const Rows positions = _load(in.league_position_rows);
  const std::vector<std::string> configured = configured_codes(in.position_bits_path);
  // Ids and dates are joined as text, so every source must write the same id the same way.
  const std::string managed = std::to_string(in.managed_team_id);

  auto key3 = [](const RowRef& r, std::string_view a, std::string_view b, std::string_view c) {
    std::string k = r.text(a);
    k.push_back('\x1f');
    k += r.text(b);
    k.push_back('\x1f');
    k += r.text(c);
    return k;
  };
  // With a non-empty first part this gives the same text as key3, so an index filled through one
  // can be searched through the other. The separator keeps "1" and "23" apart from "12" and "3".
  auto join = [](std::initializer_list<std::string> parts) {
    std::string k;
    for (const auto& p : parts) {
      if (!k.empty()) k.push_back('\x1f');
      k += p;
    }
    return k;
  };

  // Player rows of the managed team, by (date, competition, opponent).
  std::unordered_map<std::string, std::vector<size_t>> by_match;
  for (size_t i = 0; i < players.size(); ++i) {
    const RowRef r = players[i];
    // Player rows without a team column are taken as the managed team's own. A row that has the
    // column but names another team, or none, is skipped.
    if (r.has("team_id") && r.text("team_id") != managed) continue;
    by_match[key3(r, "date", "competition_id", "opponent_team_id")].push_back(i);
  }
  // Statistics rows of the managed team, by (date, competition, team, opponent); a later row wins.
  std::unordered_map<std::string, size_t> stats_index;
  for (size_t i = 0; i < stats.size(); ++i) {
    const RowRef r = stats[i];
    if (r.text("team_id") != managed) continue;
    stats_index[join({r.text("date"), r.text("competition_id"), managed, r.text("opponent_team_id")})] = i;
  }
  std::unordered_map<std::string, Json> league_position;
  for (size_t i = 0; i < positions.size(); ++i) {
    const RowRef r = positions[i];
    auto key = r.first_present({"position", "league_position"});
    league_position[join({r.text("competition_id"), r.text("team_id")})] = key ? r.get(*key) : Json(nullptr);
  }

  const std::vector<std::string>& columns = TEAM_MATCH_COLUMNS;
  // Every row starts as a copy of this, so all rows carry the full set of columns, with null where
  // nothing was found.
  Json blank = Json::object();
  for (const auto& c : columns) blank[c] = nullptr;

  std::vector<Json> rows;
  for (size_t f = 0; f < fixtures.size(); ++f) {
    const RowRef fx = fixtures[f];
    if (!_fixture_played(fx, in.game_date)) continue;
    const bool home = fx.text("home_team_id") == managed;
    const bool away = !home && fx.text("away_team_id") == managed;
    if (!home && !away) continue;
    const Json opponent = fx.get(home ? "away_team_id" : "home_team_id");
    const Json gf = fixture_goal(fx, home);
    const Json ga = fixture_goal(fx, !home);
    const auto gf_n = _num(gf), ga_n = _num(ga);
    // Both scores must be numeric in the home and away columns that fixture_goal reads.
    // _fixture_played also accepts raw and team-relative columns, so a fixture can pass there and
    // still be dropped here.
    if (text_empty(gf) || text_empty(ga) || !gf_n || !ga_n) continue;

    const std::string date_text = fx.text("date");
    const std::string comp_text = fx.text("competition_id");
    const std::string opp_text = value_text(opponent);
    std::optional<RowRef> srow;
    if (auto it = stats_index.find(join({date_text, comp_text, managed, opp_text})); it != stats_index.end()) {
      srow = stats[it->second];
    }

    Json row = blank;
    // The statistics row's key takes precedence over the fixture's own.
    Json match_key = srow && !srow->empty("match_key") ? srow->get("match_key") : fixture_match_key(fx);
    row["match_key"] = match_key;
    row["date"] = fx.get("date");
    row["competition_id"] = fx.get("competition_id");
    row["team_id"] = in.managed_team_id;
    row["team_slot"] = in.team_slot;
    row["venue"] = home ? "home" : "away";
    row["opponent_team_id"] = opponent;
    if (auto it = league_position.find(join({comp_text, opp_text})); it != league_position.end()) {
      row["opponent_league_position"] = it->second;
    }
    row["goals_for"] = gf;
    row["goals_against"] = ga;
    row["points"] = *gf_n > *ga_n ? 3 : (*gf_n == *ga_n ? 1 : 0);

    std::set<std::string> used;
    std::map<std::string, double> minutes;
    std::vector<double> ratings;
    // Separates "nobody out of position" from "not known": the count is written only if at least
    // one player with a recorded position also has natural positions on file. Otherwise it stays
    // null and the status says unavailable.
    bool natural_known = false;
    int64_t out_of_position = 0;
    if (auto it = by_match.find(join({date_text, comp_text, opp_text})); it != by_match.end()) {
      for (size_t pi : it->second) {
        const RowRef p = players[pi];
        std::string position = p.empty("match_position") ? std::string("UNKNOWN") : p.text("match_position");
        std::vector<std::string> codes;
        if (position != "UNKNOWN") {
          codes = match_position_codes(position, configured);
          if (codes.empty()) {
            // Unrecognised text is listed as it stands, so it remains visible in the output.
            used.insert(position);
          } else {
            used.insert(codes.begin(), codes.end());
          }
          if (in.natural_positions) {
            auto nat = in.natural_positions->find(p.text("player_uid"));
            if (nat != in.natural_positions->end() && !nat->second.empty()) {
              natural_known = true;
              std::set<std::string> natural_codes;
              for (const auto& n : nat->second) {
                for (auto& c : match_position_codes(n, configured)) natural_codes.insert(std::move(c));
              }
              // One shared code is enough. A player used as DC and DM whose natural position is DM
              // is not counted as out of position.
              const bool fits = std::any_of(codes.begin(), codes.end(),
                                            [&natural_codes](const std::string& c) { return natural_codes.count(c) > 0; });
              if (!fits) ++out_of_position;
            }
          }
        }
        if (auto m = p.num("minutes")) {
          // A set, so two codes of one group count the minutes once, while codes of two groups add
          // the full minutes to both. Group totals can therefore exceed the minutes actually
          // played. Players without a recognised group go under UNKNOWN.
          std::set<std::string_view> groups;
          for (const auto& c : codes) {
            auto g = group_of(c);
            if (!g.empty()) groups.insert(g);
          }
          if (groups.empty()) groups.insert("UNKNOWN");
          for (auto g : groups) minutes[std::string(g)] += *m;
        }
        // Every rating weighs the same whatever the minutes: 6.8 and 7.4 average 7.1. Players
        // without a rating are left out of the divisor.
        if (auto rating = p.num("rating")) ratings.push_back(*rating);
      }
    }
    if (!ratings.empty()) {
      double sum = 0;
      for (double r : ratings) sum += r;
      row["average_player_rating"] = sum / static_cast<double>(ratings.size());
    }
    if (!used.empty()) {
      std::string s;
      for (const auto& u : used) {
        if (!s.empty()) s.push_back(';');
        s += u;
      }
      row["lineup_positions_used"] = s;
    }
    if (!minutes.empty()) {
      std::string s;
      // The map is ordered by group name, so equal data gives equal text from run to run.
      for (const auto& [g, m] : minutes) {
        if (!s.empty()) s.push_back(';');
        s += g + ":" + format_g(m, 6);
      }
      row["minutes_by_position_group"] = s;
    }
    if (natural_known) row["out_of_natural_position_count"] = out_of_position;
    row["out_of_natural_position_status"] = natural_known ? "save_consistent" : "unavailable";
    row["played"] = true;
    row["position_group_evidence"] = TACTICAL_RESEARCH;

    // The team-side statistics of this match, where one joined.
    for (auto name : TEAM_STATS) {
      const std::string n(name);
      // A non-empty value in the statistics row replaces what the fixture supplied; otherwise the
      // row keeps what it has. The empty check prevents a blank cell from wiping a known value.
      Json value = srow && !srow->empty(n) ? srow->get(n) : row[n];
      if (text_empty(value)) value = nullptr;
      Json status;
      // A status from the source is kept even when the value is null. Otherwise null gives
      // unavailable, an identity column save_consistent and any other value unconfirmed.
      if (srow && !srow->empty(n + "_status")) {
        status = srow->get(n + "_status");
      } else if (value.is_null()) {
        status = "unavailable";
      } else if (contains(kSaveConsistentIdentity, name)) {
        status = "save_consistent";
      } else {
        status = "unconfirmed";
      }
      row[n] = std::move(value);
      row[n + "_status"] = std::move(status);
      row[n + "_raw"] = srow ? srow->get(n + "_raw") : Json(nullptr);
      row[n + "_reason"] = srow ? srow->get(n + "_reason") : Json(nullptr);
    }
    _derived(row);
    rows.push_back(std::move(row));
  }

  // Dates compare as text, which is chronological for ISO dates. Competition ids compare as text
  // too, so 10 comes before 9. The stable sort keeps fixture order for rows equal in both.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    const std::string da = value_text(a["date"]), db = value_text(b["date"]);
    if (da != db) return da < db;
    return value_text(a["competition_id"]) < value_text(b["competition_id"]);
  });
  return rows;
}

}  // namespace fmk::diagnosis
