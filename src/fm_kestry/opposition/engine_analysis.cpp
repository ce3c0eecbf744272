/*
 * Turns the run-directory files into one JSON record about the next or a named opponent. The small
 * inputs are settled first (fixtures, season rows, save context, with a supplied report overriding
 * them), then the opponent is selected. Only after that are the big match, player and position
 * tables read, because their row filters need the two team ids and the competition. The profile
 * feeds styles, axes and flags, these feed the plan, and later steps extend that plan with shapes
 * and similar opponents. The table helpers let a caller's own column and row wants share the
 * analysis's pass over a file.
 */
#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/opposition/briefing.hpp"
#include "fm_kestry/opposition/catalogues.hpp"
#include "fm_kestry/opposition/clusters.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/opposition/decision_log.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"
#include "fm_kestry/opposition/formation.hpp"
#include "fm_kestry/opposition/vantor.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;
using detail::first_team;
using detail::text_of;

namespace {

// The unassigned style families: what season aggregates cannot establish, and what would.
constexpr std::pair<const char*, const char*> UNASSIGNED_FAMILIES[] = {
    {"counter_attack", "transition event sequences and first pass after regain"},
    {"direct_counter_attack", "long first-pass and transition event sequences"},
    {"narrow_system", "phase-specific formation or positional data"},
    {"wide_overload", "event locations and flank overload observations"},
    {"single_pivot", "phase-specific roles and passing network"},
    {"double_pivot", "phase-specific roles and passing network"},
    {"three_at_back_build_up", "formation and build-up phase shape observations"},
    {"five_at_back_block", "out-of-possession shape observations"},
    {"target_forward", "forward role, duel and second-ball observations"},
    {"false_nine", "forward role, dropping movements and runs beyond observations"},
};

// Plan gap names that a Data Centre season average stands in for.
constexpr std::array<std::tuple<const char*, const char*, const char*>, 5> DATA_CENTRE_GAPS = {{
    {"xg_for_per_match", "own", "xg_for"},
    {"xg_against_per_match", "conceded", "xg_against"},
    {"pass_completion_pct", "own", "pass_completion_pct"},
    {"goals_for_per_match", "own", "goals_for"},
    {"goals_against_per_match", "conceded", "goals_against"},
}};

// Only absence is excused: a file that exists goes to read_csv_records, whatever state it is in.
std::vector<Json> records_or_empty(const fs::path& path) {
  return fs::exists(path) ? read_csv_records(path) : std::vector<Json>{};
}

// The fallback answers for an absent file alone. A file that exists comes back as parsed, whatever
// its JSON type, so callers that need an object check for one.
Json json_or(const fs::path& path, Json fallback) { return fs::exists(path) ? load_json_file(path) : fallback; }

// A text cell equal to `value` (ids are compared as text; CSV cells are text).
bool cell_is(const CompactTable& t, size_t row, int col, std::string_view value) {
  // A column the table lacks has a negative index, which must be caught before the cast to size_t
  // turns it into a huge one.
  if (col < 0) return false;
  const CellView v = t.at(row, static_cast<size_t>(col));
  // The type is tested before the text is taken, so a null cell equals nothing, not even an empty
  // value.
  return v.type() == CellType::Text && v.text() == value;
}

// A table row as the analysis reads it: an empty cell is null, whichever way the table was read.
Json row_record(const CompactTable& t, size_t i) {
  Json r = t.row_json(i);
  // A caller's table may hold empty cells as empty text, while the tables read here hold null.
  // Bringing both to null lets the later null tests work the same for either source.
  for (auto& [k, v] : r.items())
    if (v.is_string() && v.get_ref<const std::string&>().empty()) v = nullptr;
  return r;
}

// A want's columns and rows of a table read with every cell as text, empty cells as it asks.
CompactTable narrowed(const CompactTable& all, const TableWant& want) {
  // The two lists grow together: names[i] is the header of source column from[i]. They follow the
  // file's order, and a wanted column the file lacks is left out of the result.
  std::vector<size_t> from;
  std::vector<std::string> names;
  for (size_t c = 0; c < all.ncols(); ++c)
    if (std::find(want.columns.begin(), want.columns.end(), all.columns()[c]) != want.columns.end()) {
      from.push_back(c);
      names.push_back(all.columns()[c]);
    }
  CompactTable out(std::move(names));
  // Each key is a column index, looked up once instead of per row, and a pointer to the want's
  // accepted values, so the want must outlive the loop.
  std::vector<std::pair<int, const std::vector<std::string>*>> keys;
  if (want.rows)
    for (const CsvRowFilter::Key& k : want.rows->any_of) keys.emplace_back(all.column_index(k.column), &k.values);
  // As the reader keeps rows: an empty or missing cell matches no value.
  auto kept = [&](size_t r) {
    // Keys are alternatives, so one match keeps the row. With competition_id {10} and team_id {7},
    // a row of team 7 in competition 12 is kept. A filter whose value lists are all empty keeps
    // nothing.
    return std::any_of(keys.begin(), keys.end(), [&](const auto& key) {
      if (key.first < 0) return false;
      const CellView v = all.at(r, static_cast<size_t>(key.first));
      return v.type() == CellType::Text && !v.text().empty() &&
             std::find(key.second->begin(), key.second->end(), v.text()) != key.second->end();
    });
  };
  // One buffer serves all rows; each slot is overwritten before the row is appended.
  std::vector<Cell> cells(from.size());
  for (size_t r = 0; r < all.size(); ++r) {
    if (want.rows && !kept(r)) continue;
    for (size_t i = 0; i < from.size(); ++i) {
      const CellView v = all.at(r, from[i]);
      // The shared read delivers empty cells as empty text. Here they become null again for a want
      // that asked for NullForEmpty and stay empty text for one that did not.
      const bool text = v.type() == CellType::Text && !(v.text().empty() && want.cells == CsvCells::NullForEmpty);
      // The text is handed to the new table to make its own cell, since the source table goes out
      // of scope in read_csv_wants while the narrowed ones live on.
      cells[i] = text ? out.text(v.text()) : Cell::null();
    }
    out.append_row(cells);
  }
  return out;
}

// The analysis's own table of a file and, in the same pass, what the caller also wants of it.
CompactTable read_also(const fs::path& path, const TableWant& own, const std::vector<TableWant>* also,
                       std::vector<CompactTable>* also_tables) {
  // With nothing extra wanted the reader applies the filter itself. The caller's table list is not
  // touched on this path, so it may be null here.
  if (!also || also->empty()) return read_csv_columns(path, own.columns, own.cells, own.rows ? &*own.rows : nullptr);
  // The analysis's own want goes first, so its table is the first result and the rest keep the
  // caller's order.
  std::vector<const TableWant*> wants = {&own};
  for (const TableWant& w : *also) wants.push_back(&w);
  std::vector<CompactTable> tables = read_csv_wants(path, wants);
  also_tables->assign(std::make_move_iterator(tables.begin() + 1), std::make_move_iterator(tables.end()));
  return std::move(tables[0]);
}

}  // namespace

// Reads the union of the wanted columns and rows once, then cuts each want's table out of it with
// narrowed. The union stays in memory until the last table is cut, which is the price of a single
// pass.
std::vector<CompactTable> read_csv_wants(const fs::path& path, const std::vector<const TableWant*>& wants) {
  // A lone want needs no cutting: the reader can apply its columns, rows and cell mode directly.
  if (wants.size() == 1) {
    const TableWant& w = *wants.front();
    std::vector<CompactTable> out;
    out.push_back(read_csv_columns(path, w.columns, w.cells, w.rows ? &*w.rows : nullptr));
    return out;
  }
  std::vector<std::string> columns;
  // Keeps the first-seen order and lists a column once, even if several wants name it.
  auto add = [&columns](const std::string& c) {
    if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
  };
  // One want without a row filter needs the whole file, so the merged filter is then not used at
  // all and the other wants get their rows in narrowed.
  bool every_row = false;
  CsvRowFilter rows;
  for (const TableWant* w : wants) {
    for (const std::string& c : w->columns) add(c);
    if (!w->rows) {
      every_row = true;
      continue;
    }
    // The reader takes one key per column: the wants' values for a column are merged.
    for (const CsvRowFilter::Key& k : w->rows->any_of) {
      // A filter column is read even if no want lists it, because narrowed tests it again. It does
      // not appear in the table of a want that did not ask for it.
      add(k.column);
      auto same = std::find_if(rows.any_of.begin(), rows.any_of.end(),
                               [&k](const CsvRowFilter::Key& r) { return r.column == k.column; });
      // Inserting can move the vector's storage, so the iterator is taken from the insert's
      // result.
      if (same == rows.any_of.end()) same = rows.any_of.insert(rows.any_of.end(), CsvRowFilter::Key{k.column, {}});
      // Values are appended as they come: {5} and {5, 8} for one column become {5, 5, 8}. The
      // merged filter lets through more than a single want may ask for, so each want's own filter
      // still has to run afterwards.
      same->values.insert(same->values.end(), k.values.begin(), k.values.end());
    }
  }
  // Cells are read as text here because wants may differ on empty cells, and both forms can be
  // made from empty text.
  const CompactTable all = read_csv_columns(path, columns, CsvCells::TextAlways, every_row ? nullptr : &rows);
  std::vector<CompactTable> out;
  out.reserve(wants.size());
  // The results must stay in the order of the wants: read_also takes the first for the analysis
  // and passes the rest on.
  for (const TableWant* w : wants) out.push_back(narrowed(all, *w));
  return out;
}

// Identifiers come first in a fixed order, then each statistic directly followed by its status
// column. The set sorts the statistics and drops names that more than one source lists.
std::vector<std::string> analysis_match_columns() {
  std::vector<std::string> cols = {"match_key", "date", "competition_id", "team_id", "opponent_team_id",
                                   "match_join_status", "team_slot"};
  std::set<std::string> fields;
  for (auto f : MATCH_OWN_FIELDS) fields.insert(std::string(f));
  for (auto f : MATCH_CONCEDED_FIELDS) fields.insert(std::string(f));
  // Requested by name whether or not the profile lists hold them; one that is already in the set
  // changes nothing.
  for (const char* f : {"passes_attempted", "passes_completed", "progressive_passes", "pressures_attempted",
                        "possession_won", "aerials_attempted", "shots", "shots_outside_box", "xg_for", "xg_against"})
    fields.insert(f);
  // Removed after the merge, so it is not requested as a column even when a profile list names it.
  // The attempted and completed passes are requested instead.
  fields.erase("pass_completion_pct");
  for (const std::string& f : fields) {
    cols.push_back(f);
    cols.push_back(f + "_status");
  }
  return cols;
}

// The metric names are read from the installed catalogue on each call, over all position groups. A
// metric that two groups share is listed twice, and a catalogue without role_metric_fields raises.
std::vector<std::string> analysis_player_columns() {
  std::vector<std::string> columns = {"player_id", "uid", "name", "player_name", "team_id", "team_slot", "position", "minutes"};
  const Json metrics = load_json_file(paths::project_root() / "config" / "fm27_diagnosis_metrics.json");
  for (const auto& [group, fields] : metrics.at("role_metric_fields").items())
    for (const Json& f : fields) columns.push_back(text_of(f));
  return columns;
}

namespace {

// The season rows with the columns the analysis reads: identities, names, the league position and the
// profile's season rates with their statuses.
std::vector<Json> season_records(const fs::path& path, const Json& profile_rules) {
  // Without the file the season rows are empty, and a supplied report may still bring some.
  if (!fs::exists(path)) return {};
  std::vector<std::string> cols = {"team_id", "team_slot", "competition_id", "table_competition_id", "club_name",
                                   "team_name", "name", "position"};
  std::set<std::string> fields(PROFILE_FIELDS.begin(), PROFILE_FIELDS.end());
  // The rules may name components outside PROFILE_FIELDS, and without their columns the
  // ball-winning sum would find no values. A missing or non-array entry adds nothing.
  if (const Json* c = jfind(profile_rules, "ball_winning_components"); c && c->is_array())
    for (const Json& f : *c) fields.insert(text_of(f));
  for (const std::string& f : fields) {
    cols.push_back(f);
    cols.push_back(f + "_status");
  }
  const CompactTable table = read_csv_columns(path, cols);
  diagnosis::report_damaged_numbers(path, table, diagnosis::DiagnosisTable::SeasonRows);
  std::vector<Json> rows;
  rows.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) rows.push_back(table.row_json(i));
  return rows;
}

// competition_id has to stay in this list: the row filter and the test after reading both look at
// it. Each count is followed by its status column.
std::vector<std::string> competition_player_columns() {
  std::vector<std::string> cols = {"player_id", "name", "player_name", "team_id", "team_slot", "competition_id",
                                   "position", "team_rows_json"};
  for (const char* f : {"minutes", "headers_won", "aerial_challenges_attempted", "tackles_completed", "tackles_attempted"}) {
    cols.push_back(f);
    cols.push_back(std::string(f) + "_status");
  }
  return cols;
}

// Works on a copy, so the selected fixture keeps its own values. Anything but an object, such as
// the null of an opponent without a fixture, gives null.
Json fixture_record(const Json& fixture, const Json& managed) {
  if (!fixture.is_object()) return nullptr;
  Json out = fixture;
  Json side = nullptr;
  if (!managed.is_null()) side = text_of(jget(fixture, "home_team_id")) == text_of(managed) ? "home" : "away";
  // With an unknown managed team this key is left out altogether, whereas `venue` below is still
  // written, as null if there is no stadium name either.
  if (!side.is_null()) out["venue_side"] = side;
  const auto stadium = _field(fixture, {"stadium_name"});
  // The stadium name wins. A row without one reads "home" or "away" from the managed team's side.
  out["venue"] = stadium ? Json(*stadium) : side;
  // The id stands in for an empty name, so this field can hold an id such as "12". It is null only
  // if both are missing.
  const auto competition = _field(fixture, {"competition_name", "competition_id"});
  out["competition_name"] = competition ? Json(*competition) : Json(nullptr);
  return out;
}

// Keeps the leading dot and folds case, so "Report.HTML" gives ".html" and the callers compare
// with lower case only.
std::string extension_of(const fs::path& path) { return casefold(path.extension().string()); }

// The fixture columns that tell whose fixture a row is, in which competition, and name its teams.
constexpr std::string_view FIXTURE_KEY_COLUMNS[] = {"home_team_id",   "home_team", "home_id",        "away_team_id",
                                                    "away_team",      "away_id",   "competition_id", "home_club_name",
                                                    "away_club_name"};

// The world's fixture list as small records of their key columns only: full records are made of the
// few fixtures the analysis reads.
std::vector<Json> fixture_keys(const CompactTable& table) {
  // Column positions are looked up once. A column missing from the table gives no key in the
  // records, rather than a null one.
  std::vector<std::pair<std::string, size_t>> cols;
  for (std::string_view name : FIXTURE_KEY_COLUMNS)
    if (const int c = table.column_index(name); c >= 0) cols.emplace_back(name, static_cast<size_t>(c));
  std::vector<Json> keys;
  keys.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    Json k = Json::object();
    for (const auto& [name, c] : cols) k[name] = table.at(i, c).to_json();
    keys.push_back(std::move(k));
  }
  return keys;
}

// A fixture of the team, its sides found as the selection and the results find them.
bool plays_in(const Json& fixture, const Json& team) {
  // An unknown team plays in no fixture, and its null must not be compared as text.
  if (team.is_null()) return false;
  const std::string id = text_of(team);
  // On each side the first non-empty column decides: with home_team_id "7" and home_team "9", only
  // "7" matches as the home team. A side with all three empty gives no value, which equals no id.
  return _field(fixture, {"home_team_id", "home_team", "home_id"}) == id ||
         _field(fixture, {"away_team_id", "away_team", "away_id"}) == id;
}

// keys[i] must describe row i of `table`, as fixture_keys builds them, because the position in
// `keys` is used as the row number. The test sees the key columns only; the full row is made after
// it passes.
std::vector<Json> fixture_records(const CompactTable& table, const std::vector<Json>& keys,
                                  const std::function<bool(const Json&)>& wanted) {
  std::vector<Json> out;
  for (size_t i = 0; i < keys.size(); ++i)
    if (wanted(keys[i])) out.push_back(table.row_json(i));
  return out;
}

}  // namespace

// The extension alone picks the reader. A table without rows leaves the report an empty object and
// the season rows unset, which analyze_opponent treats as if no report had been given.
SuppliedReport read_opponent_report(const fs::path& path) {
  SuppliedReport out;
  const std::string ext = extension_of(path);
  if (ext == ".json") {
    Json report = load_json_file(path);
    // An array or a single value is refused because the caller looks up fixtures, season rows and
    // context by key.
    if (!report.is_object()) throw ValueError("Opponent report must be a JSON object");
    out.report = std::move(report);
  } else if (ext == ".csv") {
    std::vector<Json> rows = read_csv_records(path);
    if (!rows.empty()) {
      // Copied, not moved, since the whole list, this row included, may become the season rows
      // next.
      out.report = rows.front();
      // A team_id column marks a table of team rows. If the row also has `stats`, it serves as the
      // report only and the season rows of the run stay in use.
      if (out.report.contains("team_id") && !out.report.contains("stats")) out.season_rows = std::move(rows);
    }
  } else if (ext == ".htm" || ext == ".html") {
    core::TableFile table = core::read_table(path);
    std::vector<Json> rows;
    for (size_t i = 0; i < table.rows.size(); ++i) rows.push_back(table.rows.row_json(i));
    if (!rows.empty()) {
      out.report = rows.front();
      if (out.report.contains("team_id")) out.season_rows = std::move(rows);
    }
  } else {
    throw ValueError("Opponent report must be JSON or CSV/HTML table");
  }
  return out;
}

// The order of steps carries the result: selection before the filtered reads, the profile before
// styles and plan, gap trimming before the profile is moved away, and the shape adjustments before
// NO CHANGE is put in front.
Json analyze_opponent(const AnalysisOptions& options) {
  const fs::path root = paths::project_root();
  const fs::path config = root / "config";
  // 1-2.
  const fs::path data = options.data_dir.value_or(paths::run_dir());
  // Through the run's table cache: the briefing reads the same table.
  std::vector<Json> fixtures;
  // Null means there is no fixtures.csv or, further down, that the report's fixtures replaced it.
  // The steps that narrow the fixture list test this pointer.
  std::shared_ptr<const CompactTable> fixture_table;
  if (const fs::path fixtures_path = data / "fixtures.csv"; fs::exists(fixtures_path))
    fixture_table = read_fixture_table(fixtures_path);
  const fs::path matrix_path = options.matrix_path.value_or(config / "opposition_matrix.json");
  // Loaded here as plain JSON because the season read already needs its profile_rules. The
  // reference below points into this object, which therefore has to live as long as the rules are
  // used.
  const Json raw_matrix = load_json_file(matrix_path);
  const Json& profile_rules = raw_matrix.at("profile_rules");
  std::vector<Json> season_rows = season_records(data / "team_season_stats.csv", profile_rules);
  Json context = json_or(data / "save_context.json", Json::object());
  // A context of another JSON type counts as empty, so the merge and the lookups by key can rely
  // on an object.
  if (!context.is_object()) context = Json::object();
  // 3-4.
  Json report = Json::object();
  if (options.report_path) {
    SuppliedReport supplied = read_opponent_report(*options.report_path);
    report = std::move(supplied.report);
    if (supplied.season_rows) season_rows = std::move(*supplied.season_rows);
  }
  if (!report.empty()) {
    if (const Json* f = jfind(report, "fixtures"); f && f->is_array()) {
      fixtures.assign(f->begin(), f->end());
      // The report's fixtures replace the run's list completely. Dropping the table keeps the
      // narrowing steps below from rebuilding the list from fixtures.csv.
      fixture_table.reset();
    }
    if (const Json* s = jfind(report, "team_season_stats"); s && s->is_array()) season_rows.assign(s->begin(), s->end());
    // Merged key by key, with the report's values winning. A run context with managed_team_id 7
    // and an older game_date keeps team 7 when the report gives only a new game_date.
    if (const Json* c = jfind(report, "save_context"); c && c->is_object())
      for (const auto& [k, v] : c->items()) context[k] = v;
  }
  // Read after the merge, so a managed team named in the report counts.
  const Json& managed = jget(context, "managed_team_id");
  // A named opponent is looked for in every fixture; the next one is among the managed team's.
  std::vector<Json> fixture_key_rows;
  if (fixture_table) {
    // Kept beyond this block: the second narrowing and the team names use these small records
    // again.
    fixture_key_rows = fixture_keys(*fixture_table);
    fixtures = fixture_records(*fixture_table, fixture_key_rows, [&](const Json& k) {
      return options.opponent.has_value() || plays_in(k, managed);
    });
  }
  // 5.
  const OpponentSelection selection = select_opponent(options.opponent, fixtures, season_rows, context, report);
  // The selection may hold a pointer into season_rows, so that vector must not change from here
  // on.
  const Json& opponent_id = selection.opponent_id;
  // Empty text stands for an unknown id. The row filters below test for it first, as it would
  // otherwise match rows whose team cell is empty text.
  const std::string opponent_text = opponent_id.is_null() ? std::string() : text_of(opponent_id);
  const Json competition = match_competition(selection.opponent_row());
  const std::string comp_text = competition.is_null() ? std::string() : text_of(competition);
  // From here on only both sides' fixtures and the match competition's are read.
  if (fixture_table && !options.opponent)
    fixtures = fixture_records(*fixture_table, fixture_key_rows, [&](const Json& k) {
      // Until now the list held only the managed team's fixtures, enough to find the next one. The
      // opponent's and the league's are added now that both are known. A named opponent skips
      // this, having all fixtures already. The selected fixture is a copy and survives the
      // replacement.
      return plays_in(k, managed) || plays_in(k, opponent_id) ||
             (!competition.is_null() && text_of(jget(k, "competition_id")) == comp_text);
    });
  const std::string managed_text = managed.is_null() ? std::string() : text_of(managed);
  // The caller's wants are asked for only when there is also a place to return the tables; this
  // pointer then serves as the flag for both.
  TableReads* also = options.also_wants ? options.also_read : nullptr;
  // Has to come after the selection, which supplies the arguments, and before the first big read,
  // which the wants are to join.
  if (also) *also = options.also_wants(fixture_record(selection.fixture, managed), opponent_id, managed);

  // Of the match table only the rows the analysis reads: the match competition's, the opponent's (any
  // competition when it has none) and the managed team's.
  std::optional<CompactTable> read_matches;
  if (!options.team_match_stats) {
    // The two keys are filled by position below: 0 is the competition, 1 the teams. A row passes
    // on either one, and an unknown id adds no value.
    TableWant wanted{analysis_match_columns(), CsvRowFilter{{{"competition_id", {}}, {"team_id", {}}}},
                     CsvCells::NullForEmpty};
    if (!competition.is_null()) wanted.rows->any_of[0].values.push_back(comp_text);
    for (const std::string* id : {&opponent_text, &managed_text})
      if (!id->empty()) wanted.rows->any_of[1].values.push_back(*id);
    const fs::path path = data / "team_match_stats.csv";
    // Without the file an empty table with the wanted headers stands in, so the code below needs
    // no separate case. The caller's match tables then stay empty.
    read_matches = fs::exists(path) ? read_also(path, wanted, also ? &also->matches : nullptr,
                                                also ? &also->match_tables : nullptr)
                                    : CompactTable(wanted.columns);
  }
  // A table the caller supplied is used as it is, and its match wants are then not served, since
  // the file is not opened.
  const CompactTable& match_table = options.team_match_stats ? *options.team_match_stats : *read_matches;
  std::vector<Json> match_rows;
  {
    const int comp_col = match_table.column_index("competition_id");
    const int team_col = match_table.column_index("team_id");
    for (size_t i = 0; i < match_table.size(); ++i) {
      // Repeats the reader's filter because a caller's table may hold more rows than wanted. A row
      // that meets two of the conditions is still taken once.
      const bool keep = (!competition.is_null() && cell_is(match_table, i, comp_col, comp_text)) ||
                        (!opponent_text.empty() && cell_is(match_table, i, team_col, opponent_text)) ||
                        (!managed_text.empty() && cell_is(match_table, i, team_col, managed_text));
      if (keep) match_rows.push_back(row_record(match_table, i));
    }
  }
  // A named team the run knows nothing of is a typing error: no plan replaces the last one.
  if (options.opponent && !selection.fixture.is_object() && !selection.opponent_row() &&
      std::none_of(match_rows.begin(), match_rows.end(),
                   [&](const Json& r) { return text_of(jget(r, "team_id")) == opponent_text; }))
    throw ValueError("No team " + py_repr(*options.opponent) + " in the fixtures, season table or match table of " +
                     data.string());

  // 6.
  const std::vector<Json> positions = records_or_empty(data / "league_positions.csv");
  // Gets all the kept match rows, not only the opponent's: the percentile of xG per shot, for one,
  // ranks it among the teams of its match competition.
  Json profile = opponent_profile(selection, season_rows, match_rows, positions, profile_rules);
  // 7.
  Json last_results = opponent_id.is_null() ? Json::array() : _results(fixtures, opponent_text, jget(context, "game_date"));
  // 8.
  const Json matrix = load_opposition_matrix(matrix_path);
  const StyleAssignment styles = assign_styles(profile, matrix);
  const AxesAndFlags axes_flags = _opposition_axes_flags(profile, matrix);
  // 9-10. Only the league's players can be on the card; only the match competition's rows are evidence.
  Json top_players = Json::array();
  std::vector<Json> competition_players;
  // Without an opponent or a competition there is no league to rank in. The card then stays
  // without players, and neither player file is read, so a caller's player wants are not served.
  if (!opponent_id.is_null() && !competition.is_null()) {
    std::set<std::string> league;
    // table_competition_id decides a row's league and competition_id counts only where that is
    // empty. Other than first-team rows are passed over, so their ids cannot bring in players.
    for (const Json& s : season_rows)
      if (first_team(s) && _field(s, {"table_competition_id", "competition_id"}) == comp_text)
        if (auto id = _field(s, {"team_id"})) league.insert(*id);
    const Json metrics = load_json_file(config / "fm27_diagnosis_metrics.json");
    const Json field_status = load_json_file(config / "fm27_field_status.json");
    std::vector<Json> players;
    const fs::path players_path = data / "diagnosis_players.csv";
    // A table from the caller makes the file unnecessary; its existence matters only without one.
    if (options.diagnosis_players || fs::exists(players_path)) {
      std::optional<CompactTable> read_players;
      if (!options.diagnosis_players) {
        const TableWant in_league{analysis_player_columns(),
                                  CsvRowFilter{{{"team_id", std::vector<std::string>(league.begin(), league.end())}}},
                                  CsvCells::NullForEmpty};
        read_players = read_also(players_path, in_league, also ? &also->players : nullptr,
                                 also ? &also->player_tables : nullptr);
      }
      const CompactTable& table = options.diagnosis_players ? *options.diagnosis_players : *read_players;
      const int team_col = table.column_index("team_id");
      for (size_t i = 0; i < table.size(); ++i) {
        // A table without the column gets a default cell, so a negative index never reaches at().
        const CellView team = team_col < 0 ? CellView() : table.at(i, static_cast<size_t>(team_col));
        if (team.type() == CellType::Text && league.count(std::string(team.text()))) players.push_back(row_record(table, i));
      }
    }
    top_players = _opponent_player_card(players, season_rows, opponent_id, competition, profile_rules,
                                        metrics.at("role_metric_fields"), field_status.at("fields"));
    const fs::path comp_path = data / "player_competition_stats.csv";
    if (fs::exists(comp_path)) {
      const CsvRowFilter in_competition{{{"competition_id", {comp_text}}}};
      const CompactTable comp_table =
          read_csv_columns(comp_path, competition_player_columns(), CsvCells::NullForEmpty, &in_competition);
      const int col = comp_table.column_index("competition_id");
      std::vector<Json> rows;
      // Tested again after the filtered read: if the file has no competition_id column, `col` is
      // negative and no row is taken as evidence for this competition.
      for (size_t i = 0; i < comp_table.size(); ++i)
        if (cell_is(comp_table, i, col, comp_text)) rows.push_back(comp_table.row_json(i));
      competition_players = expand_competition_rows(rows, comp_path.string());
    }
  }
  // 11-12.
  std::optional<std::string> sha;
  // The hash in the save context comes first, and the import record is consulted only if the
  // context has none. With neither, `sha` stays empty and the record shows null.
  if (const Json* s = jfind(context, "save_sha256")) {
    sha = text_of(*s);
  } else if (fs::exists(data / "imported.fields.json")) {
    const Json fields = load_json_file(data / "imported.fields.json");
    if (const Json* s = jfind(jget(fields, "save_integrity"), "sha256")) sha = text_of(*s);
  }
  // The hash has to be settled before this call, which receives it even when empty. Messages go to
  // standard error, so the returned JSON stays the only result.
  const Json history =
      diagnosis::standing_decisions(_decision_history(sha, options.decision_log_path.value_or(paths::work("decisions.json")), std::cerr));
  // 13.
  const Json playbook = load_playbook(options.playbook_path.value_or(config / "opposition_playbook.json"));
  const Json instructions = load_json_file(options.instructions_path.value_or(config / "fm27_instructions.json"));
  // 14.
  const fs::path diagnosis_path = options.our_diagnosis.value_or(data / "diagnosis.json");
  // One that is there but no record is refused, naming it, never read as no diagnosis.
  const Json diagnosis = fs::exists(diagnosis_path) ? load_json_file_or(diagnosis_path, Json::object()) : Json(nullptr);
  // One the user named that is not there: the plan goes without our diagnosis, and says which file.
  if (options.our_diagnosis && diagnosis.is_null()) report_damaged_input(diagnosis_path.string(), "there is no such file");
  // 15.
  Json plan = _match_plan(selection.display_name, profile, styles.styles, diagnosis, instructions, matrix,
                          axes_flags.axes, axes_flags.flags, history);
  // 16, 20. A Data Centre season average stands in for the season column it names.
  const Json& dc = profile["data_centre_match_stats"];
  // A gap is covered when its Data Centre mean exists: xg_for_per_match looks at own, xg_for,
  // mean_per_recorded_match. A text that the table does not list is kept as a gap. `dc` refers
  // into the profile, so this test may run only until the profile is moved.
  auto covered = [&dc](const std::string& gap) {
    for (const auto& [name, group, field] : DATA_CENTRE_GAPS)
      if (gap == name) return !jget(jget(jget(dc, group), field), "mean_per_recorded_match").is_null();
    return false;
  };
  // Keeps the order of the gaps that remain.
  auto trim = [&covered](const std::vector<std::string>& gaps) {
    Json out = Json::array();
    for (const std::string& g : gaps)
      if (!covered(g)) out.push_back(g);
    return out;
  };
  {
    std::vector<std::string> missing = plan["confidence_and_missing_data"]["missing"].get<std::vector<std::string>>();
    plan["confidence_and_missing_data"]["missing"] = trim(missing);
  }
  std::vector<std::string> style_gaps = styles.gaps;
  // Adds each unavailable profile entry under its own name, unless the style rules already
  // reported that same text. Entries that are not objects carry no status and are skipped.
  for (const auto& [name, entry] : profile.items())
    if (entry.is_object() && jstr(entry, "status") == "unavailable" &&
        std::find(style_gaps.begin(), style_gaps.end(), name) == style_gaps.end())
      style_gaps.push_back(name);

  // 17.
  const int64_t cap = matrix.at("plan_limits").at("max_adjustments").get<int64_t>();
  const auto [formation, position_bits] = load_formation_config();
  std::vector<Json> block_rows;
  // The reader fills this through the pointer in the filter. Later only whether it is above zero
  // matters.
  size_t block_count = 0;
  if (const fs::path blocks_path = data / "team_match_positions.csv"; fs::exists(blocks_path)) {
    const std::vector<std::string> columns = {"match_key", "record_key", "date", "team_id", "position_mask",
                                              "position_mask_status", "raw_position_mask", "position_status",
                                              "started", "minutes", "came_on_at_minute"};
    // Of the whole world's blocks only the two sides' are stored; a table without team ids is read whole.
    CsvRowFilter sides{{{"team_id", {}}}, &block_count};
    for (const std::string* id : {&opponent_text, &managed_text})
      if (!id->empty()) sides.any_of[0].values.push_back(*id);
    CompactTable blocks = read_csv_columns(blocks_path, columns, CsvCells::NullForEmpty, &sides);
    // The team filter has nothing to work on in such a table, so the file is read again without
    // it, and the count is set by hand because this read carries no counter.
    if (blocks.column_index("team_id") < 0) {
      blocks = read_csv_columns(blocks_path, columns);
      block_count = blocks.size();
    }
    const int team_col = blocks.column_index("team_id");
    // A table without team ids passes every row. Otherwise a row must belong to one of the two
    // sides, and an unknown side matches none.
    for (size_t i = 0; i < blocks.size(); ++i)
      if ((!opponent_text.empty() && cell_is(blocks, i, team_col, opponent_text)) ||
          (!managed_text.empty() && cell_is(blocks, i, team_col, managed_text)) || team_col < 0)
        block_rows.push_back(blocks.row_json(i));
  }
  const Json tactics = json_or(data / "tactics.json", Json::object());
  // The block rows of both sides go in mixed together; the two ids are passed along to tell them
  // apart.
  const ShapeAnalysis shapes = analyse_shapes(block_rows, tactics, opponent_id, managed, formation, position_bits,
                                              jget(matrix, "shape_rows"), cap);
  {
    // The plan's own adjustments keep their place in front and the shape ones take what room is
    // left. With a cap of 3, two from the plan and two from the shapes, the last shape adjustment
    // is dropped.
    Json items = Json::array();
    for (const Json& a : plan["recommended_adjustments"]) items.push_back(a);
    for (const Json& a : shapes.adjustments) items.push_back(a);
    // Compared as signed numbers, since a negative cap would turn into a huge unsigned one. The
    // max keeps the erase position from falling before the start, so a cap of zero or less empties
    // the list.
    if (static_cast<int64_t>(items.size()) > cap) items.erase(items.begin() + std::max<int64_t>(cap, 0), items.end());
    plan["recommended_adjustments"] = items;
    // Refused counters are added to those the plan has, without a limit.
    for (const Json& r : shapes.rejected) plan["rejected_generic_counters"].push_back(r);
    plan["shape_matrix"] = shapes.shape_matrix;
    plan["shape_families"] = Json{{"opponent", shapes.opponent_families},
                                  {"us", shapes.our_families},
                                  {"our_match_shape", shapes.our_match_shape["mode"]}};
    plan["target_forward"] = shapes.target_forward;
  }

  // 18.
  const Json clusters_config = load_cluster_config();
  // Clustering and the nearest-team search share this list, so both compare teams on the same
  // features.
  const std::vector<std::string> features = clusters_config.at("features").get<std::vector<std::string>>();
  // Teams are named from every fixture of the world.
  const std::map<std::string, std::string> names =
      team_names(season_rows, fixture_table ? fixture_key_rows : fixtures, competition);
  // Pointers into match_rows, which must keep its size while they are in use. Without a
  // competition the list stays empty.
  std::vector<const Json*> comp_rows;
  for (const Json& r : match_rows)
    if (!competition.is_null() && text_of(jget(r, "competition_id")) == comp_text) comp_rows.push_back(&r);
  const Json table = team_cluster_features(comp_rows, names, clusters_config);
  Json clusters;
  // Too few teams give a record with an empty cluster list, so the search below simply finds
  // nothing. With a minimum_k of 4, three teams are unavailable and four are clustered.
  if (static_cast<int64_t>(table.size()) < clusters_config.at("minimum_k").get<int64_t>())
    clusters = Json{{"status", "unavailable"},
                    {"clusters", Json::array()},
                    {"excluded_teams", Json::object()},
                    {"reason", "too few league teams with complete feature data"}};
  else
    clusters = cluster_summary(table, features, clusters_config);
  // The features are looked up by display name where the table has it, else by id text. If neither
  // is a key, the opponent gets no cluster and no neighbours.
  const std::string key = table.contains(selection.display_name) ? selection.display_name : opponent_text;
  Json opponent_cluster = nullptr;
  for (const Json& c : jget(clusters, "clusters"))
    if (std::find(c["members"].begin(), c["members"].end(), Json(key)) != c["members"].end()) {
      opponent_cluster = c;
      break;
    }
  // A team that is not in the feature table has nothing to measure a distance from, so the search
  // is not called for it.
  const Json nearest =
      table.contains(key)
          ? nearest_teams(key, table, features, static_cast<size_t>(clusters_config.at("nearest_team_count").get<int64_t>()))
          : Json::array();
  std::set<std::string> cluster_set, nearest_set;
  // Clusters and neighbours list names while the record functions take ids, so the names are
  // turned back here. Two ids with the same name both enter the set. The opponent itself is kept
  // out of the cluster set by its display name.
  for (const auto& [id, name] : names) {
    if (opponent_cluster.is_object() && name != selection.display_name &&
        std::find(opponent_cluster["members"].begin(), opponent_cluster["members"].end(), Json(name)) !=
            opponent_cluster["members"].end())
      cluster_set.insert(id);
    for (const Json& n : nearest)
      if (n["team"] == name) nearest_set.insert(id);
  }
  // Computed once and used for both records below, so they are set against the same season
  // figures.
  const SeasonXg our_xg = season_xg(comp_rows, managed, competition);
  std::vector<const Json*> comp_fixtures;
  for (const Json& f : fixtures)
    if (!competition.is_null() && text_of(jget(f, "competition_id")) == comp_text) comp_fixtures.push_back(&f);
  // Unlike comp_rows this holds all the kept rows, other competitions included, while the fixtures
  // passed with it are limited to the match competition.
  std::vector<const Json*> all_match_rows;
  for (const Json& r : match_rows) all_match_rows.push_back(&r);
  const int64_t minimum_record = clusters_config.at("minimum_record_matches").get<int64_t>();
  const Json record_cluster = record_against_teams(cluster_set, managed, comp_fixtures, all_match_rows, our_xg, minimum_record);
  const Json record_nearest = record_against_teams(nearest_set, managed, comp_fixtures, all_match_rows, our_xg, minimum_record);

  // 19.
  const Json gaps = playbook_gaps(playbook);
  plan["opponent_shape"] = shapes.opponent_shape;
  plan["our_shape"] = shapes.our_shape;
  plan["similar_opponents"] = Json{{"cluster", opponent_cluster},
                                   {"nearest_teams", nearest},
                                   {"record_vs_cluster", record_cluster},
                                   {"record_vs_nearest", record_nearest}};
  // The list is empty if the opponent or the competition is unknown or the competition file is
  // absent, so this and the next line must cope with no rows.
  plan["weakness_proxies"] = defender_weakness_proxies(competition_players, opponent_id, competition, clusters_config);
  // The configured minimum of minutes applies, or 450 when the configuration names none.
  plan["set_piece_line"] = set_piece_headers_line(competition_players, opponent_id, competition,
                                                  jget(axes_flags.flags, "aerial"),
                                                  jnum_or(clusters_config, "set_piece_minimum_minutes", 450));
  plan["playbook_completeness_gaps"] = gaps;
  {
    Json rest = Json::array();
    const Json& items = plan["recommended_adjustments"];
    // Starts at 1 because no_change_first puts NO CHANGE in front itself; keeping item 0 would
    // list it twice. This relies on the plan opening with that entry. With a cap of 3, NO CHANGE
    // and at most two others remain. An empty list skips the loop.
    for (size_t i = 1; i < items.size(); ++i) rest.push_back(items[i]);
    plan["recommended_adjustments"] = no_change_first(rest, cap);
    plan["score_state_scenarios"] = score_state_scenarios();
  }

  // 20-21.
  Json families = Json::array();
  // The same entries for every opponent: nothing computed above alters their status.
  for (const auto& [id, evidence] : UNASSIGNED_FAMILIES)
    families.push_back(Json{{"style_id", id}, {"missing_evidence", evidence}, {"status", "unavailable"}});
  // The status of the players follows from the list alone, so a skipped card and one that found no
  // performer both read "unavailable".
  Json card = Json{{"name", selection.display_name},
                   {"axes", axes_flags.axes},
                   {"flags", axes_flags.flags},
                   {"top_players", top_players},
                   {"players_status", top_players.empty() ? "unavailable" : "save_consistent"}};
  // Holds the evidence in fuller form than the plan does: the complete cluster result besides the
  // opponent's own cluster, and the whole match shape where the plan takes only its mode.
  Json vantor = Json{{"player_blocks_exported_both_sides", block_count > 0},
                     {"opponent_shape", shapes.opponent_shape},
                     {"our_shape", shapes.our_shape},
                     {"our_match_shape", shapes.our_match_shape},
                     {"opponent_shape_families", shapes.opponent_families},
                     {"our_shape_families", shapes.our_families},
                     {"target_forward", shapes.target_forward},
                     {"shape_matrix", shapes.shape_matrix},
                     {"clusters", clusters},
                     {"opponent_cluster", opponent_cluster},
                     {"nearest_teams", nearest},
                     {"record_vs_cluster", record_cluster},
                     {"record_vs_nearest", record_nearest},
                     {"playbook_completeness_gaps", gaps}};
  // Copied out first, because the entries of the record below are evaluated in order and the
  // profile has been moved away by the time this one is reached.
  const Json league_position = profile["league_position"];
  Json rule_gaps = trim(style_gaps);  // before the profile moves into the record
  // The large parts are moved in, so none of them may be read after this statement. Unknown ids
  // and a missing hash appear as null instead of being left out.
  return Json{{"opponent_id", opponent_id},
              {"opponent_name", selection.display_name},
              {"managed_team_id", managed},
              {"fixture", fixture_record(selection.fixture, managed)},
              {"profile", std::move(profile)},
              {"last_results", std::move(last_results)},
              {"league_position", league_position},
              {"style_assignment", styles.styles},
              {"unassigned_style_families", std::move(families)},
              {"style_rule_gaps", std::move(rule_gaps)},
              {"playbook_status", "analytical_hypothesis"},
              {"axes", axes_flags.axes},
              {"flags", axes_flags.flags},
              {"opponent_card", std::move(card)},
              {"save_sha256", sha ? Json(*sha) : Json(nullptr)},
              {"vantor", std::move(vantor)},
              {"match_plan", std::move(plan)}};
}

}  // namespace fmk::opposition
