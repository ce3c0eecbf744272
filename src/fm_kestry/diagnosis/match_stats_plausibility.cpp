/*
 * Finds match rows whose statistics exceed configured limits or contradict each other, and empties
 * the affected values while keeping them in _raw columns. check collects a reason per field, mark
 * writes the outcome into the row, and propagate_to empties the figures that the opponent's row
 * takes from it. The templates reject, mark and propagate_to serve row maps through JsonRow and
 * compact tables through TableRow, so both guard_rows overloads apply the same rules. In both,
 * marking is finished for the whole batch before anything is carried over to opponents.
 */
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

// Written as the status and also compared by propagate_implausible_against to recognise rows
// guarded earlier.
constexpr std::string_view kImplausible = "implausible";

// Columns that keep their value in a marked row. Several are numbers and would otherwise be
// emptied by emptied_fields; opponents needs the match and team ids, and check needs the fixture
// score, after a row was marked.
constexpr std::array<std::string_view, 15> kIdentity = {
    "date",         "venue",        "played",         "record",           "team_id",
    "match_key",    "team_slot",    "home_goals",     "away_goals",       "_record_key",
    "home_team_id", "away_team_id", "competition_id", "opponent_team_id", "opponent_league_position",
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_identity(std::string_view f) { return std::find(kIdentity.begin(), kIdentity.end(), f) != kIdentity.end(); }

// Status, reason, evidence and raw columns describe a value; they are never values themselves.
bool is_meta(std::string_view f) {
  return ends_with(f, "_status") || ends_with(f, "_reason") || ends_with(f, "_evidence") || ends_with(f, "_raw");
}

// An absent key, null and "" are empty; 0 is a value.
bool text_empty(const Json* v) {
  return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

// Each maximum is kept as a number to compare and as text to quote in the reasons, so the two have
// to be set together. Only the goals maximum has a default, because its key is optional.
struct Limits {
  double shots = 0, shots_on_target = 0, pct_min = 0, pct_max = 0, goals = 15;
  std::string shots_text, shots_on_target_text, goals_text = "15";
};

// Only a JSON number is accepted; a quoted "50" is reported as a configuration error under its
// full key name.
double limit_number(const Json& v, const std::string& name) {
  if (v.is_boolean() || !v.is_number())
    bad_config(paths::project_root() / "config" / "match_stats_plausibility.json", "limits." + name, "a number", v);
  return v.get<double>();
}

Limits read_limits(const Json* given) {
  // A null pointer, JSON null and an empty object all mean the project's file. Any other value
  // must carry a "limits" object, or KeyError is thrown.
  const bool use_file = !given || given->is_null() || (given->is_object() && given->empty());
  const Json config = use_file ? load_match_stats_plausibility_config() : *given;
  const Json* limits = config.is_object() ? jfind(config, "limits") : nullptr;
  if (!limits || !limits->is_object()) throw KeyError("limits");
  auto required = [limits](const char* name) -> const Json& {
    const Json* v = jfind(*limits, name);
    if (!v) throw KeyError(name);
    return *v;
  };
  Limits l;
  const Json& shots = required("shots_per_team_match_max");
  const Json& sot = required("shots_on_target_per_team_match_max");
  l.shots = limit_number(shots, "shots_per_team_match_max");
  l.shots_text = value_text(shots);
  l.shots_on_target = limit_number(sot, "shots_on_target_per_team_match_max");
  l.shots_on_target_text = value_text(sot);
  l.pct_min = limit_number(required("percentage_min"), "percentage_min");
  l.pct_max = limit_number(required("percentage_max"), "percentage_max");
  // The one key that may be left out; the default of 15 then stays in both number and text.
  if (const Json* g = jfind(*limits, "goals_per_team_match_max")) {
    l.goals = limit_number(*g, "goals_per_team_match_max");
    l.goals_text = value_text(*g);
  }
  return l;
}

using Reasons = std::map<std::string, std::string>;  // field -> reason, ordered by field name

// The value a check judges: the field, or its kept raw value once the field was emptied.
std::optional<double> observed(const RowRef& row, const std::string& field) {
  // After a guard has emptied shots and kept 80 in shots_raw, the row is still judged by 80. The
  // raw value is not consulted while the field holds something, even if that is no number.
  if (!row.empty(field)) return row.num(field);
  return row.num(field + "_raw");
}

// Returns one reason per field, empty for a plausible row. A value equal to a limit passes, and a
// check whose value is missing is skipped. Checks run in order and a later one overwrites the
// reason an earlier one gave for the same field.
Reasons check(const RowRef& row, const Limits& l, bool derived) {
  Reasons reasons;
  for (const std::string f : {"shots", "shots_against"}) {
    auto v = observed(row, f);
    if (v && *v > l.shots) reasons[f] = f + " exceeds per-team per-match maximum " + l.shots_text;
  }
  for (const auto& [f, shot_field] : {std::pair<std::string, std::string>{"shots_on_target", "shots"},
                                      std::pair<std::string, std::string>{"shots_on_target_against", "shots_against"}}) {
    auto v = observed(row, f);
    if (!v) continue;
    if (*v > l.shots_on_target) reasons[f] = f + " exceeds per-team per-match maximum " + l.shots_on_target_text;
    auto s = observed(row, shot_field);
    // With a maximum of 20, 25 shots on target from 22 shots first gets the maximum as reason,
    // then this one replaces it.
    if (s && *v > *s) reasons[f] = f + " exceeds " + shot_field;
  }
  if (auto p = observed(row, "possession_pct"); p && (*p < l.pct_min || *p > l.pct_max)) {
    reasons["possession_pct"] = "possession_pct is outside 0\u2013100";
  }
  // The presence of the column decides, not its value: a row with an empty goals_for is not judged
  // by goals.
  const std::string goals_field = row.has("goals_for") ? "goals_for" : "goals";
  const auto goals = observed(row, goals_field);
  if (goals && *goals > l.goals) reasons[goals_field] = "goals exceed per-team per-match maximum " + l.goals_text;
  if (auto a = observed(row, "assists"); a && goals && *a > *goals) {
    reasons["assists"] = "assists exceed goals in the same record";
  }
  std::optional<double> fixture_goals;
  // A fixture_goals value takes precedence. Otherwise the venue picks the side of the score, and a
  // venue other than home or away leaves nothing to compare.
  if (const Json fg = row.get("fixture_goals"); !fg.is_null()) {
    fixture_goals = _num(fg);
  } else if (!row.empty("home_goals") && !row.empty("away_goals")) {
    std::string venue = row.text("venue");
    // The unsigned parameter matters: std::tolower is undefined for negative char values.
    std::transform(venue.begin(), venue.end(), venue.begin(), [](unsigned char c) { return std::tolower(c); });
    if (venue == "home") fixture_goals = row.num("home_goals");
    if (venue == "away") fixture_goals = row.num("away_goals");
  }
  // Three goals for a home team whose fixture ended 2-1 do not match 2, and this reason replaces
  // one about the maximum.
  if (goals && fixture_goals && *goals != *fixture_goals) {
    reasons[goals_field] = "goals do not equal the known fixture score";
  }
  // Missing kinds of saves count as 0. With 5 faced, 3 held, 2 parried and 1 tipped make 6, and
  // the reason is filed under saves_held alone.
  if (auto faced = observed(row, "shots_on_target_faced")) {
    double saves = 0;
    for (const std::string f : {"saves_held", "saves_parried", "saves_tipped"}) saves += observed(row, f).value_or(0.0);
    if (saves > *faced) reasons["saves_held"] = "total saves exceed shots on target faced";
  }
  if (derived) {
    if (auto p = row.num("pass_completion_pct"); p && (*p < l.pct_min || *p > l.pct_max)) {
      reasons["pass_completion_pct"] = "pass_completion_pct is outside 0\u2013100";
    }
  }
  return reasons;
}

// A row map being guarded.
class JsonRow {
 public:
  // Holds a reference, so the map must outlive this object, and writes go straight into it.
  explicit JsonRow(Json& row) : row_(row) {}
  std::vector<std::string> keys() const {
    std::vector<std::string> k;
    for (auto it = row_.begin(); it != row_.end(); ++it) k.push_back(it.key());
    return k;
  }
  bool has(const std::string& k) const { return row_.contains(k); }
  bool is_null(const std::string& k) const { return !jfind(row_, k); }
  bool empty(const std::string& k) const { return text_empty(jfind(row_, k)); }
  bool numeric(const std::string& k) const {
    const Json* v = jfind(row_, k);
    return v && _num(*v).has_value();
  }
  void copy(const std::string& from, const std::string& to) { row_[to] = row_[from]; }
  void set_null(const std::string& k) { row_[k] = nullptr; }
  void set_text(const std::string& k, const std::string& text) { row_[k] = text; }

 private:
  Json& row_;
};

// One row of a compact table, read as the guard reads it.
class TableCells {
 public:
  TableCells(const CompactTable& t, size_t i) : t_(t), i_(i) {}
  // Every row of the table has the same keys, unlike row maps, where each row has its own.
  const std::vector<std::string>& keys() const { return t_.columns(); }
  bool has(const std::string& k) const { return t_.column_index(k) >= 0; }
  bool is_null(const std::string& k) const { return cell(k).is_null(); }
  bool empty(const std::string& k) const {
    const CellView v = cell(k);
    return v.is_null() || (v.type() == CellType::Text && v.text().empty());
  }
  bool numeric(const std::string& k) const { return _num(cell(k)).has_value(); }

 protected:
  CellView cell(const std::string& k) const { return t_.at(i_, k); }
  const CompactTable& t_;
  size_t i_;
};

// The same row guarded in place. Texts written by the guard repeat across rows and are stored
// once; an absent column reads as null, so setting it to null needs no column.
class TableRow : public TableCells {
 public:
  // The base class reads the same table that out_ writes, so a read sees the writes made before
  // it; reject depends on that. `texts` belongs to the caller and is shared between rows.
  TableRow(CompactTable& t, size_t i, std::unordered_map<std::string, Cell>& texts)
      : TableCells(t, i), out_(t), texts_(texts) {}
  void copy(const std::string& from, const std::string& to) { put(to, cell(from).raw()); }
  void set_null(const std::string& k) {
    if (has(k)) put(k, Cell::null());
  }
  void set_text(const std::string& k, const std::string& text) {
    // Each distinct text is stored in the table at its first use, and later rows reuse the cell.
    auto it = texts_.find(text);
    if (it == texts_.end()) it = texts_.emplace(text, out_.text(text)).first;
    put(k, it->second);
  }

 private:
  // Throws for an absent column, so missing_columns has to foresee each non-null write that mark
  // and propagate_to can make.
  void put(const std::string& k, Cell c) {
    const int col = out_.column_index(k);
    if (col < 0) throw RuntimeError("guarded table lacks column " + k);  // checked beforehand
    out_.set(i_, static_cast<size_t>(col), c);
  }
  CompactTable& out_;
  std::unordered_map<std::string, Cell>& texts_;
};

// Empties one field: its value is kept in <field>_raw (the first rejected value stays), the status
// reads implausible and the reason is set (or only filled in when `replace` is false).
template <class Row>
void reject(Row& row, const std::string& field, const std::string& reason, bool replace) {
  // The copy has to come before the field is emptied. Shots of 80 end as shots null, shots_raw 80,
  // shots_status implausible and the reason in shots_reason. A second call finds the field empty
  // and leaves the raw value as it is.
  const std::string raw = field + "_raw";
  if (!row.empty(field) && row.empty(raw)) row.copy(field, raw);
  row.set_null(field);
  row.set_text(field + "_status", std::string(kImplausible));
  const std::string reason_key = field + "_reason";
  if (replace || row.empty(reason_key)) row.set_text(reason_key, reason);
}

// Joins the reasons in field name order, as "assists: ...; shots: ...", since the map is sorted.
std::string record_reason_of(const Reasons& reasons) {
  std::string record_reason;
  for (const auto& [field, reason] : reasons) {
    if (!record_reason.empty()) record_reason += "; ";
    record_reason += field + ": " + reason;
  }
  return record_reason;
}

// Fields a marked row empties besides those with their own reason: every value that reads as a
// number and every field with a status, except identity and describing columns.
template <class Row>
std::vector<std::string> emptied_fields(const Row& row) {
  // A field can be listed twice, for its status and for its number. That does no harm, because
  // mark rejects these without replacing, and the second pass finds everything in place.
  std::vector<std::string> fields;
  for (const auto& key : row.keys()) {
    if (ends_with(key, "_status") && !row.is_null(key)) {
      // Seven is the length of "_status". For record_status the base is "record", which is on the
      // identity list, so a row marked before does not have its own record columns treated as a
      // field.
      std::string base = key.substr(0, key.size() - 7);
      if (!is_identity(base) && !is_meta(base)) fields.push_back(std::move(base));
    }
    if (!is_identity(key) && !is_meta(key) && row.numeric(key)) fields.push_back(key);
  }
  return fields;
}

// The field list is taken before the first write, since the writes add status columns and empty
// numbers. The first loop gives each field the joined record reason unless it has a reason
// already; the second then puts the specific reason on the fields that failed a check.
template <class Row>
void mark(Row& row, const Reasons& reasons) {
  const std::string record_reason = record_reason_of(reasons);
  const std::vector<std::string> fields = emptied_fields(row);
  row.set_text("record_status", std::string(kImplausible));
  row.set_text("record_reason", record_reason);
  for (const auto& f : fields) reject(row, f, record_reason, false);
  for (const auto& [field, reason] : reasons) reject(row, field, reason, true);
}

// First the column in the marked row, then the column of the opponent's row that holds the same
// figure.
constexpr std::array<std::pair<const char*, const char*>, 4> kAgainstPairs = {{
    {"shots", "shots_against"},
    {"shots_on_target", "shots_on_target_against"},
    {"goals_for", "goals_against"},
    {"xg_for", "xg_against"},
}};

// Rows without a match_key are identified by their _record_key.
std::string match_of(const RowRef& r) { return r.empty("match_key") ? r.text("_record_key") : r.text("match_key"); }
std::string side_key(const std::string& match, const std::string& team) { return match + '\x1f' + team; }

// Marked rows and, for each, the opponent row of the same match (or none).
std::vector<std::pair<size_t, std::optional<size_t>>> opponents(const std::vector<size_t>& marked, size_t n,
                                                                const std::function<RowRef(size_t)>& ref) {
  // Indexes the whole batch by match and team, then looks up each marked row's opponent. If a
  // match and team occur twice, the last row is used. `ref` hides whether the rows are maps or
  // table rows.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < n; ++i) {
    const RowRef r = ref(i);
    index[side_key(match_of(r), r.text("team_id"))] = i;
  }
  std::vector<std::pair<size_t, std::optional<size_t>>> out;
  for (size_t m : marked) {
    const RowRef r = ref(m);
    auto it = index.find(side_key(match_of(r), r.text("opponent_team_id")));
    out.emplace_back(m, it == index.end() ? std::nullopt : std::optional<size_t>(it->second));
  }
  return out;
}

// Empties the opponent's values that a marked side's record produced, naming the marked side.
template <class Row>
void propagate_to(const Row& source, Row& opponent, const std::string& team_text) {
  const std::string reason = "derived from implausible opponent team record " + team_text;
  for (const auto& [src, target] : kAgainstPairs) {
    // Asks only whether the source has the column, not whether it has a value, because mark has
    // already emptied it by now.
    if (source.has(src) && opponent.has(target)) reject(opponent, target, reason, true);
  }
}

// Columns a compact table would need for a non-null write of the guard; empty when it has them all.
std::vector<std::string> missing_columns(const CompactTable& t, const std::vector<std::pair<size_t, Reasons>>& marked,
                                         const std::vector<std::pair<size_t, std::optional<size_t>>>& pairs) {
  // Repeats the choices of mark and propagate_to without writing. Shots of 80 in a table without
  // guard columns need record_status, record_reason, shots_status, shots_reason and shots_raw, and
  // this order becomes the column order of the widened table.
  std::vector<std::string> missing;
  auto need = [&t, &missing](const std::string& c) {
    if (t.column_index(c) < 0 && std::find(missing.begin(), missing.end(), c) == missing.end()) missing.push_back(c);
  };
  auto need_field = [&](size_t row, const std::string& f) {
    need(f + "_status");
    need(f + "_reason");
    // A _raw column is needed only where there is a value to keep.
    const CellView v = t.at(row, f);
    if (!v.is_null() && !(v.type() == CellType::Text && v.text().empty())) need(f + "_raw");
  };
  for (const auto& [i, reasons] : marked) {
    need("record_status");
    need("record_reason");
    for (const auto& f : emptied_fields(TableCells(t, i))) need_field(i, f);
    for (const auto& [f, reason] : reasons) need_field(i, f);
  }
  for (const auto& [m, o] : pairs) {
    if (!o) continue;
    for (const auto& [src, target] : kAgainstPairs) {
      if (t.column_index(src) >= 0 && t.column_index(target) >= 0) need_field(*o, target);
    }
  }
  return missing;
}

}  // namespace

Json load_match_stats_plausibility_config(const std::optional<fs::path>& path) {
  return load_json_file(path ? *path : paths::project_root() / "config" / "match_stats_plausibility.json");
}

// Checks read the input and writes go to the copy, so the caller's rows stay as they were and the
// result has the same length and order.
std::vector<Json> guard_rows(const std::vector<Json>& rows, const Json* config, bool derived) {
  const Limits limits = read_limits(config);
  std::vector<Json> out(rows);
  std::vector<size_t> marked;
  for (size_t i = 0; i < out.size(); ++i) {
    const Reasons reasons = check(RowRef(rows[i]), limits, derived);
    if (reasons.empty()) continue;
    JsonRow row(out[i]);
    mark(row, reasons);
    marked.push_back(i);
  }
  // Identity values never change, so the input rows index the batch as well as the guarded ones.
  for (const auto& [m, o] : opponents(marked, rows.size(), [&rows](size_t i) { return RowRef(rows[i]); })) {
    if (!o) continue;
    const JsonRow source(out[m]);
    JsonRow opponent(out[*o]);
    // When both sides are marked, this reason replaces the one mark gave the opponent's against
    // columns. Running it before mark would let the row's own reason win instead.
    propagate_to(source, opponent, RowRef(rows[m]).text("team_id"));
  }
  return out;
}

// Takes the table by value and edits that one, so a caller that no longer needs its table can move
// it in.
CompactTable guard_rows(CompactTable rows, const Json* config, bool derived) {
  const Limits limits = read_limits(config);
  std::vector<std::pair<size_t, Reasons>> marked;
  std::vector<size_t> marked_rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    Reasons reasons = check(RowRef(rows, i), limits, derived);
    if (reasons.empty()) continue;
    marked.emplace_back(i, std::move(reasons));
    marked_rows.push_back(i);
  }
  // Nothing was marked, so the table goes back without new columns.
  if (marked.empty()) return rows;
  const auto pairs = opponents(marked_rows, rows.size(), [&rows](size_t i) { return RowRef(rows, i); });

  if (const auto missing = missing_columns(rows, marked, pairs); !missing.empty()) {
    // Rows read back from a file lack the guard's own columns: guard them as row maps and widen.
    std::vector<Json> maps;
    maps.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) maps.push_back(rows.row_json(i));
    const Json limits_config = config && !config->is_null() && !(config->is_object() && config->empty())
                                   ? *config
                                   : load_match_stats_plausibility_config();
    const std::vector<Json> guarded = guard_rows(maps, &limits_config, derived);
    std::vector<std::string> columns = rows.columns();
    columns.insert(columns.end(), missing.begin(), missing.end());
    // The original columns keep their order and the new ones follow.
    CompactTable wide(columns);
    wide.reserve_rows(guarded.size());
    for (const auto& row : guarded) {
      Json kept = Json::object();
      for (auto kv = row.begin(); kv != row.end(); ++kv) {
        // Emptying a field in a row map adds its key even if the table never had that column, for
        // instance where only its _status exists. Such null keys are dropped here.
        if (wide.column_index(kv.key()) >= 0) kept[kv.key()] = kv.value();
      }
      wide.append_json_row(kept);
    }
    return wide;
  }

  // One store for the whole batch; the rows refer to it, so it has to outlive both loops.
  std::unordered_map<std::string, Cell> texts;
  for (const auto& [i, reasons] : marked) {
    TableRow row(rows, i, texts);
    mark(row, reasons);
  }
  for (const auto& [m, o] : pairs) {
    if (!o) continue;
    const TableRow source(rows, m, texts);
    TableRow opponent(rows, *o, texts);
    propagate_to(source, opponent, RowRef(rows, m).text("team_id"));
  }
  return rows;
}

// Gives the indexes of the rows guard_rows would change, the marked ones and their opponents, in
// ascending order and without writing anything.
std::vector<size_t> rows_to_guard(const CompactTable& rows, const Json* config, bool derived) {
  const Limits limits = read_limits(config);
  std::vector<size_t> marked;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!check(RowRef(rows, i), limits, derived).empty()) marked.push_back(i);
  }
  if (marked.empty()) return marked;
  std::vector<size_t> out = marked;
  for (const auto& [m, o] : opponents(marked, rows.size(), [&rows](size_t i) { return RowRef(rows, i); })) {
    if (o) out.push_back(*o);
  }
  // Opponents that are both marked appear twice: 4 and 9 give 4, 9, 9, 4, which becomes 4, 9.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Carries marks over from a separate set of rows that were guarded earlier: it trusts their
// record_status and checks no values itself.
std::vector<Json> propagate_implausible_against(const std::vector<Json>& team_match_rows,
                                                const RowsArg& team_side_rows) {
  const Rows sides = _load(team_side_rows);
  std::unordered_set<std::string> hit;  // (match key, team whose opponent was implausible)
  for (size_t i = 0; i < sides.size(); ++i) {
    const RowRef r = sides[i];
    if (r.text("record_status") != kImplausible) continue;
    // Stored under the opponent's id, so that the lookup below can use a row's own team_id. If A
    // is marked against B in match M, the entry is M with B and finds B's row.
    hit.insert(side_key(r.text("match_key"), r.text("opponent_team_id")));
  }
  std::vector<Json> out(team_match_rows);
  if (hit.empty()) return out;
  for (auto& row : out) {
    const RowRef r(row);
    if (!hit.count(side_key(r.text("match_key"), r.text("team_id")))) continue;
    for (const char* f : {"goals_against", "xg_against", "shots_against", "shots_on_target_against"}) {
      JsonRow editable(row);
      // Only columns the row already has are emptied, and a reason already given is kept.
      if (editable.has(f)) reject(editable, f, "derived from implausible opponent team record", false);
    }
  }
  return out;
}

}  // namespace fmk::diagnosis
