/*
 * Turns imported player statistics into one row per league entry, merges those rows per player and
 * competition, and overlays the results on the diagnosis rows. The reader's tables first become
 * competition rows with counts, statuses and derived ratios; grouping then sums the counts and
 * computes the ratios again from the sums, giving either a table or CSV text. Both stages share
 * one column list and the positions looked up from it, so the order of that list binds the code
 * together. Text cells belong to the table that stores them, so a text is copied whenever a row
 * moves to another table.
 */
#include "fm_kestry/adapters/fm27_competition_rows.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"

namespace fmk::adapters {

namespace {

// Sizes the arrays that run parallel to PLAYER_COMPETITION_FIELDS: index i means the same field in
// the counts, the statuses and the column positions.
constexpr size_t kFields = PLAYER_COMPETITION_FIELDS.size();

// Per-90 values and their source counts.
constexpr std::pair<std::string_view, std::string_view> kPer90[] = {
    {"goals_per90", "goals"},
    {"xg_per90", "expected_goals"},
    {"tackles_completed_per90", "tackles_completed"},
    {"headers_won_per90", "headers_won"},
};

// A field's place in PLAYER_COMPETITION_FIELDS, found while compiling.
consteval size_t field_index(std::string_view name) {
  for (size_t i = 0; i < kFields; ++i) {
    if (PLAYER_COMPETITION_FIELDS[i] == name) return i;
  }
  // A throw that is reached cannot be part of a constant expression, so a misspelled field name
  // stops the build instead of failing at run time.
  throw "not a competition field";
}
// Entry i is the source count of kPer90[i]; the per-90 values, statuses and columns all use this
// same i, so a new pair needs an entry here and a larger size in the arrays of four.
constexpr size_t kPer90Source[] = {field_index(kPer90[0].second), field_index(kPer90[1].second),
                                   field_index(kPer90[2].second), field_index(kPer90[3].second)};

// Gives an empty string both for a null record and for one without a status, so callers can try
// one source after another until a text is not empty.
std::string record_status(const Json* rec) {
  if (rec) {
    if (auto s = jstr(*rec, "status")) return *s;
  }
  return {};
}

// Makes names comparable: case is folded, each run of white space becomes one space, and space at
// either end is dropped. "  Premier \t League " becomes "premier league". The index of competition
// names and the lookups in it must both go through this function, or equal names would not meet.
std::string normalised_name(std::string_view s) {
  std::string folded = casefold(s);
  std::string out;
  bool space = false;
  for (char32_t c : to_u32(folded)) {
    // Besides the ASCII blanks this takes in the separators 0x1C to 0x1F and the Unicode spaces,
    // such as the no-break space 0xA0 and the ideographic space 0x3000.
    const bool ws = c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
                    c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                    c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || (c >= 0x1C && c <= 0x1F);
    if (ws) {
      space = true;
      continue;
    }
    // A space is held back until a visible character follows it, which drops trailing space; the
    // test for an empty result drops leading space.
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out += to_utf8(std::u32string(1, c));
  }
  return out;
}

// The values a competition row's derived fields are computed from, and the status cells of the counts.
struct Counts {
  // Indexed like PLAYER_COMPETITION_FIELDS; a null number means the row has no value for that
  // field.
  std::array<Number, kFields> n{};
  // These cells point into the table whose StatusTexts made them, so they fit rows of that table
  // alone.
  std::array<Cell, kFields> status{};
};

// Results of derive; a value that could not be computed stays null, and put_derived picks the
// statuses of the saves and ratios by that.
struct Derived {
  Number saves, save_ratio;
  std::array<Number, 4> per90{};
  Number aerial, tackle;
};

// Null when either side is null or the denominator is zero, so no division by zero reaches a row.
// The result is a fraction: 3 won of 4 attempted gives 0.75, not 75.
Number ratio(const Number& num, const Number& den) {
  if (num.null() || den.null() || den.value() == 0.0) return {};
  return Number::real(num.value() / den.value());
}

// Computes the derived values from the counts alone, so it serves a single row and a group's sums
// alike. The field positions are constants settled while compiling, so no name is searched for per
// row.
Derived derive(const Counts& c) {
  Derived d;
  d.saves = c.n[field_index("saves_held")] + c.n[field_index("saves_parried")] + c.n[field_index("saves_tipped")];
  d.save_ratio = ratio(d.saves, c.n[field_index("shots_on_target_faced")]);
  const Number& minutes = c.n[field_index("minutes")];
  for (size_t i = 0; i < 4; ++i) {
    const Number& count = c.n[kPer90Source[i]];
    // With no minutes, or zero of them, the rate stays null. Otherwise 6 goals in 1350 minutes
    // give 6 * 90 / 1350 = 0.4.
    if (!count.null() && !minutes.null() && minutes.value() != 0.0) {
      d.per90[i] = Number::real(count.value() * 90.0 / minutes.value());
    }
  }
  d.aerial = ratio(c.n[field_index("headers_won")], c.n[field_index("aerial_challenges_attempted")]);
  d.tackle = ratio(c.n[field_index("tackles_completed")], c.n[field_index("tackles_attempted")]);
  return d;
}

}  // namespace

// Declared ahead of its definition because row_cols, just below, finds its positions in this list.
const std::vector<std::string>& competition_row_columns();

namespace {

// Where each value of a competition row goes: the row columns lead both the competition rows and
// the aggregated rows, so one set of positions serves both (row loops look nothing up by name).
struct RowCols {
  size_t player_id, name, team_id, team_slot, competition_id, competition_status, competition_name,
      competition_type, position, position_status;
  // Entry i of each array belongs to PLAYER_COMPETITION_FIELDS[i], and entry i of the per-90
  // arrays to kPer90[i].
  std::array<size_t, kFields> field{}, field_status{};
  size_t saves, saves_status, save_ratio, save_ratio_status, aerial, aerial_status, tackle, tackle_status;
  std::array<size_t, 4> per90{}, per90_status{};
};

// Built on the first call and shared from then on. C++ guards the initialisation of a local static
// against concurrent calls, which the threads that write the aggregated CSV depend on.
const RowCols& row_cols() {
  static const RowCols cols = [] {
    const auto& names = competition_row_columns();
    auto at = [&](std::string_view name) {
      const auto it = std::find(names.begin(), names.end(), name);
      // A name missing from the column list fails on first use; a position past the end would
      // otherwise be used to index the row buffers.
      if (it == names.end()) throw KeyError(std::string(name));
      return static_cast<size_t>(it - names.begin());
    };
    auto status = [&](std::string_view name) { return at(std::string(name) + "_status"); };
    RowCols c{};
    c.player_id = at("player_id");
    c.name = at("name");
    c.team_id = at("team_id");
    c.team_slot = at("team_slot");
    c.competition_id = at("competition_id");
    c.competition_status = at("competition_status");
    c.competition_name = at("competition_name");
    c.competition_type = at("competition_type");
    c.position = at("position");
    c.position_status = at("position_status");
    for (size_t i = 0; i < kFields; ++i) {
      c.field[i] = at(PLAYER_COMPETITION_FIELDS[i]);
      c.field_status[i] = status(PLAYER_COMPETITION_FIELDS[i]);
    }
    c.saves = at("saves");
    c.saves_status = status("saves");
    c.save_ratio = at("save_ratio");
    c.save_ratio_status = status("save_ratio");
    c.aerial = at("aerial_win_pct");
    c.aerial_status = status("aerial_win_pct");
    c.tackle = at("tackle_win_pct");
    c.tackle_status = status("tackle_win_pct");
    for (size_t i = 0; i < 4; ++i) {
      c.per90[i] = at(kPer90[i].first);
      c.per90_status[i] = status(kPer90[i].first);
    }
    return c;
  }();
  return cols;
}

// The first non-null of some columns of a table, found once.
class FirstOf {
 public:
  // The order of the names is their priority. Names the table lacks are dropped at once, so a
  // row's lookup visits existing columns only, and with none left it gives a null view.
  FirstOf(const CompactTable& t, std::initializer_list<std::string_view> names) : t_(t) {
    for (auto n : names) {
      const int c = t.column_index(n);
      if (c >= 0) cols_.push_back(static_cast<size_t>(c));
    }
  }
  CellView operator()(size_t row) const {
    for (size_t c : cols_) {
      CellView v = t_.at(row, c);
      if (!v.is_null()) return v;
    }
    return {};
  }

 private:
  // Held by reference, so the table must outlive this object.
  const CompactTable& t_;
  std::vector<size_t> cols_;
};

// GroupRow::append_team_rows writes the commas between items and records itself and takes the key
// separator from this style, so a change of the item separator has to be made in both places.
constexpr JsonStyle kTeamRowsStyle{-1, ",", ":", false, false, false};

// The status texts of a table's rows, each stored once: a table of many rows holds only a few
// distinct ones, and storing each cell's own copy would touch fresh memory for every row.
class StatusTexts {
 public:
  // The cells handed out refer to texts stored in this table and mean nothing in another one.
  explicit StatusTexts(CompactTable& t) : t_(t) {}
  Cell operator()(std::string_view s) {
    // A linear search is enough because the distinct statuses are few; it would become slow if
    // used for texts that differ from row to row.
    for (const auto& [text, cell] : seen_)
      if (text == s) return cell;
    return seen_.emplace_back(std::string(s), t_.text(s)).second;
  }

 private:
  CompactTable& t_;
  std::vector<std::pair<std::string, Cell>> seen_;
};

// Writes the derived cells (values and statuses) of a row through `set(column, cell)`.
template <class Set>
void put_derived(StatusTexts& text, const Set& set, const Counts& c, const Derived& d,
                 const std::array<Cell, 4>& per90_status) {
  // The saves status set here follows from the value alone; for a group, GroupRow::make replaces
  // it afterwards with the status merged from the rows.
  const RowCols& k = row_cols();
  set(k.saves, d.saves.cell());
  set(k.saves_status, text(d.saves.null() ? "unavailable" : "save_consistent"));
  set(k.save_ratio, d.save_ratio.cell());
  set(k.save_ratio_status, text(d.save_ratio.null() ? "unavailable" : "save_consistent"));
  // The caller supplies these statuses because their origin differs: single rows take them from
  // the registry, groups from the merged statuses of the source counts.
  for (size_t i = 0; i < 4; ++i) {
    set(k.per90[i], d.per90[i].cell());
    set(k.per90_status[i], per90_status[i]);
  }
  set(k.aerial, d.aerial.cell());
  set(k.aerial_status, d.aerial.null() ? text("unavailable") : c.status[field_index("headers_won")]);
  set(k.tackle, d.tackle.cell());
  set(k.tackle_status, d.tackle.null() ? text("unavailable") : c.status[field_index("tackles_completed")]);
}

}  // namespace

// Ten identity columns come first, then each field followed by its status, then each derived field
// followed by its status. RowCols finds its positions by name, but the aggregated table and the
// CSV writer copy by position, so they follow any change of order made here.
const std::vector<std::string>& competition_row_columns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> c = {"player_id",          "name",           "team_id",          "team_slot",
                                  "competition_id",     "competition_status", "competition_name", "competition_type",
                                  "position",           "position_status"};
    for (auto f : PLAYER_COMPETITION_FIELDS) {
      c.emplace_back(f);
      c.push_back(std::string(f) + "_status");
    }
    for (auto f : COMPETITION_DERIVED_FIELDS) {
      c.emplace_back(f);
      c.push_back(std::string(f) + "_status");
    }
    return c;
  }();
  return columns;
}

// The two extra columns stand at the end, so that a position from row_cols is valid in the
// aggregated table too.
const std::vector<std::string>& competition_stats_columns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> c = competition_row_columns();
    c.emplace_back("team_ids");
    c.emplace_back("team_rows_json");
    return c;
  }();
  return columns;
}

// The shorter header written when there are no aggregated rows; stats_columns_of chooses between
// the two lists.
const std::vector<std::string>& empty_competition_stats_columns() {
  static const std::vector<std::string> columns = {"player_id",      "name",
                                                   "team_id",        "team_slot",
                                                   "competition_id", "competition_status",
                                                   "position",       "position_status"};
  return columns;
}

// Builds the competition rows in steps: settle the statuses that are the same for all rows, pick
// the league rows of the statistics, index the players and competitions they may refer to, then
// write one row for each. Preparing the indexes first keeps searches by name or uid out of the row
// loop.
CompactTable _player_competition_rows(const ReaderTables& tables, const Json& field_config,
                                      const TeamLeagues& league_by_team) {
  const Json registry = _status_map(field_config);
  const Json* config_fields = jfind(field_config, "fields");
  auto registry_status = [&](const std::string& name) { return record_status(jfind(registry, name)); };
  auto config_status = [&](const std::string& name) {
    return config_fields ? record_status(jfind(*config_fields, name)) : std::string();
  };
  // A field's status comes from the first source that has one: the registry under
  // "player_season_stats.", the configured fields under "season.", then the registry under
  // "season.". With none of them it is "unavailable".
  std::array<std::string, kFields> field_status;
  for (size_t i = 0; i < kFields; ++i) {
    const std::string f(PLAYER_COMPETITION_FIELDS[i]);
    std::string s = jfind(registry, "player_season_stats." + f) ? registry_status("player_season_stats." + f) : "";
    if (s.empty()) s = config_status("season." + f);
    if (s.empty()) s = registry_status("season." + f);
    field_status[i] = s.empty() ? "unavailable" : s;
  }
  std::array<std::string, 4> per90_status;
  // A rate takes the status of the count it is made from, such as goals for goals_per90, and looks
  // only in the registry.
  for (size_t i = 0; i < 4; ++i) {
    const std::string src(kPer90[i].second);
    std::string s = registry_status("player_season_stats." + src);
    if (s.empty()) s = registry_status("season." + src);
    per90_status[i] = s.empty() ? "unavailable" : s;
  }
  std::string position_status = config_status("position");
  if (position_status.empty()) position_status = "unavailable";

  const CompactTable& stats = tables.rows("player_season_stats");
  const CompactTable& players = tables.rows("players");
  const CompactTable& competitions = tables.rows("competitions");

  // The league rows of the statistics.
  const FirstOf kind_of(stats, {"kind"}), uid_of(stats, {"player_uid"});
  // Row numbers into the statistics, in table order; the output rows keep this order.
  std::vector<size_t> league_rows;
  {
    // Holds the verdict for each kind text, so case folding and the search for the dot run once
    // per distinct text.
    std::unordered_map<std::string, bool> kind_cache;
    std::string last_kind;
    bool last_league = false;
    for (size_t r = 0; r < stats.size(); ++r) {
      CellView kind = kind_of(r);
      if (kind.is_null()) continue;
      // Most rows repeat the kind text of the row before.
      if (!(kind.type() == CellType::Text && !last_kind.empty() && kind.text() == last_kind)) {
        std::string text = cell_text(kind);
        auto it = kind_cache.find(text);
        if (it == kind_cache.end()) {
          // Only the part after the last dot counts, in any case: "Kind.League" and "league" both
          // match, while "Kind.LeagueCup" does not.
          const auto dot = text.rfind('.');
          const bool league = casefold(dot == std::string::npos ? text : text.substr(dot + 1)) == "league";
          it = kind_cache.emplace(std::move(text), league).first;
        }
        // Left empty for a kind that is no text, which sends the next row through the cache
        // instead of comparing it with an outdated text.
        last_kind = kind.type() == CellType::Text ? std::string(kind.text()) : std::string();
        last_league = it->second;
      }
      if (last_league) league_rows.push_back(r);
    }
  }

  // The last player record of each uid those rows name: only their uids are kept, far fewer than
  // the players.
  constexpr size_t kNoPlayer = SIZE_MAX;
  IdKeyMap<size_t> player_rows;
  player_rows.reserve(league_rows.size());
  // Each uid starts as kNoPlayer. A uid that no player record claims keeps that mark, so being in
  // the map does not yet mean that the player is known.
  for (size_t r : league_rows) player_rows.try_emplace(uid_of(r), nullptr, kNoPlayer);
  const int p_uid = players.column_index("uid");
  for (size_t r = 0; r < players.size(); ++r)
    if (size_t* p = player_rows.find(p_uid < 0 ? CellView() : players.at(r, static_cast<size_t>(p_uid)))) *p = r;
  const bool players_have_slot = players.column_index("team_slot") >= 0;

  // Keyed by the text of the cell, so a reference is matched by how it reads and not by its cell
  // type.
  std::unordered_map<std::string, Scalar> by_uid_text;
  std::unordered_map<std::string, std::vector<std::string>> by_name;  // name -> known id keys
  std::unordered_map<std::string, Scalar> known_ids;
  for (size_t r = 0; r < competitions.size(); ++r) {
    // The first of these columns with a value supplies the id that resolved rows will carry; a
    // competition with none of them cannot be referred to and is skipped.
    CellView known = first_present_cell(competitions, r, {"competition_id", "uid", "id"});
    if (known.is_null()) continue;
    const Scalar id = Scalar::of(known);
    known_ids.emplace(id.key(), id);
    // Each identifier of a competition leads to the same id. When two competitions share an
    // identifier text, the later one in the table replaces the earlier.
    for (auto key : {"uid", "competition_uid", "competition_id", "id"}) {
      CellView v = competitions.at(r, key);
      if (!v.is_null()) by_uid_text[cell_text(v)] = id;
    }
    for (auto key : {"name", "competition_name"}) {
      CellView v = competitions.at(r, key);
      if (v.type() != CellType::Text || v.text().empty()) continue;
      // Collects distinct ids only, so a competition that repeats its name in both columns still
      // counts once, while two competitions of the same name leave two ids and make the name
      // ambiguous.
      auto& ids = by_name[normalised_name(v.text())];
      if (std::find(ids.begin(), ids.end(), id.key()) == ids.end()) ids.push_back(id.key());
    }
  }

  CompactTable t(competition_row_columns());
  StatusTexts status_text(t);
  std::array<Cell, kFields> field_cells;
  // The status cells are stored in the output table before the loop; each row then reuses the cell
  // without comparing texts.
  for (size_t i = 0; i < kFields; ++i) field_cells[i] = status_text(field_status[i]);
  std::array<Cell, 4> per90_cells;
  for (size_t i = 0; i < 4; ++i) per90_cells[i] = status_text(per90_status[i]);
  const Cell position_cell = status_text(position_status), unavailable_cell = status_text("unavailable");
  // One buffer of cells serves all rows; its positions are those of competition_row_columns.
  std::vector<Cell> cells(t.ncols());
  const RowCols& k = row_cols();
  auto at = [&](size_t column) -> Cell& { return cells[column]; };
  // The alternatives cover the different column names the statistics may use. The competition type
  // falls back to the row's kind, which a league row always has.
  const FirstOf team_of(stats, {"team_id", "team_uid"}),
      competition_id_of(stats, {"competition_id", "season_competition_id"}),
      competition_uid_of(stats, {"competition_uid", "season_competition_uid"}),
      competition_name_of(stats, {"competition_name", "season_competition_name"}),
      competition_type_of(stats, {"competition_type", "competition_kind", "kind"}),
      any_reference_of(stats, {"competition_id", "season_competition_id", "competition_uid", "season_competition_uid",
                               "competition_name", "season_competition_name"});
  std::array<int, kFields> stat_field{};
  // Is -1 for a field the statistics lack; its cells are then null in every row, though the status
  // cell is still filled.
  for (size_t i = 0; i < kFields; ++i) stat_field[i] = stats.column_index(PLAYER_COMPETITION_FIELDS[i]);
  const int p_slot = players.column_index("team_slot"), p_natural = players.column_index("natural_positions"),
            p_accomplished = players.column_index("accomplished_positions");
  auto pcell = [&](size_t row, int column) { return column < 0 ? CellView() : players.at(row, static_cast<size_t>(column)); };
  // A player's rows mostly follow one another: the name and positions of the last are kept.
  size_t last_player = kNoPlayer;
  Cell last_name, last_position;
  t.reserve_rows(league_rows.size());
  for (size_t r : league_rows) {
    // Columns such as name, position and competition_id are set only under conditions; without
    // this reset they would keep the values of the row before.
    std::fill(cells.begin(), cells.end(), Cell::null());
    CellView uid = uid_of(r);
    const size_t* p = player_rows.find(uid);
    const bool known_player = p && *p != kNoPlayer;
    // The 0 for an unknown player is only a filler, so this index may be read only where
    // known_player holds.
    const size_t player = known_player ? *p : 0;
    CellView team = team_of(r);
    const LeagueIdentity* identity = team.is_null() ? nullptr : league_by_team.find(team);

    // Competition: a direct id, else a uid or a name that the competitions name uniquely.
    const CellView direct = competition_id_of(r);
    Scalar competition = Scalar::of(direct);
    // Set when the id came from the competitions table through a uid or a name; it decides the
    // "resolved" status further down.
    bool looked_up = false;
    if (competition.is_null()) {
      CellView ref = competition_uid_of(r);
      if (!ref.is_null()) {
        auto it = by_uid_text.find(cell_text(ref));
        if (it != by_uid_text.end()) {
          competition = it->second;
          looked_up = true;
        }
      }
    }
    if (competition.is_null()) {
      CellView name = competition_name_of(r);
      if (name.type() == CellType::Text) {
        auto it = by_name.find(normalised_name(name.text()));
        // A name held by two competitions gives no id at all, since choosing either would be a
        // guess.
        if (it != by_name.end() && it->second.size() == 1) {
          competition = known_ids.at(it->second[0]);
          looked_up = true;
        }
      }
    }
    // The team's own league fills in only when the row names no competition in any column. A row
    // whose uid or name found no match keeps a null id, so its statistics are not counted under a
    // league it never mentioned.
    if (competition.is_null() && identity) {
      if (any_reference_of(r).is_null()) competition = identity->league_id;
    }

    at(k.player_id) = copy_cell(t, uid);
    if (known_player && player != last_player) {
      last_player = player;
      last_name = copy_cell(t, first_present_cell(players, player, {"full_name", "name"}));
      // Natural positions come first, then the accomplished ones not yet listed: natural codes A
      // and B with accomplished B and C are joined as "A/B/C".
      std::vector<std::string> codes = normalize_position_codes(pcell(player, p_natural).to_json());
      for (auto& code : normalize_position_codes(pcell(player, p_accomplished).to_json())) {
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
      }
      last_position = codes.empty() ? Cell::null() : t.text(join(codes, "/"));
    }
    if (known_player) at(k.name) = last_name;
    at(k.team_id) = copy_cell(t, team);
    // The player's slot column wins whenever it exists, even if this player's cell is null. The
    // slot of the team's league entry is the second choice, and 0 the last.
    if (known_player && players_have_slot) {
      at(k.team_slot) = copy_cell(t, pcell(player, p_slot));
    } else if (identity && !identity->team_slot.is_null()) {
      at(k.team_slot) = t.from_json(identity->team_slot.json());
    } else {
      at(k.team_slot) = Cell::integer(0);
    }
    // An integer cell holds its value itself and can be taken over as it is; other ids are made
    // anew because their text must be stored in this table.
    if (direct.type() == CellType::Int) {
      at(k.competition_id) = direct.raw();
    } else if (!competition.is_null()) {
      at(k.competition_id) = t.from_json(competition.json());
    }
    // An id found by lookup is "resolved"; otherwise the status of the team's league entry is
    // used, and "unconfirmed" for a team without one.
    at(k.competition_status) = status_text(looked_up ? "resolved" : identity ? identity->league_status : "unconfirmed");
    at(k.competition_name) = copy_cell(t, competition_name_of(r));
    at(k.competition_type) = copy_cell(t, competition_type_of(r));
    // Without a known player, last_position may still belong to an earlier row, so known_player
    // has to be tested as well.
    const bool has_position = known_player && last_position.type != CellType::Null;
    if (has_position) at(k.position) = last_position;
    at(k.position_status) = has_position ? position_cell : unavailable_cell;

    // Gathers the same values as numbers while the cells are copied, so derive works on what the
    // row shows.
    Counts counts;
    for (size_t i = 0; i < kFields; ++i) {
      CellView v = stat_field[i] < 0 ? CellView() : stats.at(r, static_cast<size_t>(stat_field[i]));
      at(k.field[i]) = copy_cell(t, v);
      at(k.field_status[i]) = field_cells[i];
      counts.n[i] = Number::of(v);
      counts.status[i] = field_cells[i];
    }
    put_derived(status_text, [&](size_t column, Cell v) { cells[column] = v; }, counts, derive(counts), per90_cells);
    t.append_row(cells);
  }
  // The table grows no further once it is returned, so spare capacity is given up.
  t.shrink_to_fit();
  return t;
}

namespace {

// The input's cell of each row column, found once (a null view when the input lacks it).
class RowCells {
 public:
  // The list index becomes the position asked for: callers pass positions from row_cols, and col_
  // translates them to wherever the input has that column.
  explicit RowCells(const CompactTable& in) : in_(in) {
    for (const auto& name : competition_row_columns()) col_.push_back(in.column_index(name));
  }
  CellView operator()(size_t r, size_t column) const {
    return col_[column] < 0 ? CellView() : in_.at(r, static_cast<size_t>(col_[column]));
  }

 private:
  const CompactTable& in_;
  std::vector<int> col_;
};

// The rows of a subset grouped by the text pair (player, competition), groups in the pair's order
// and rows in subset order.
std::vector<std::vector<size_t>> competition_groups(RowSubset rows, const RowCells& cell_of) {
  // Grouping goes by the text of both cells, so the order is that of texts: player "10" comes
  // before player "9". Each group holds at least one row, which GroupRow::make needs for its first
  // member.
  const RowCols& k = row_cols();
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t r = rows[i];
    groups[{cell_text(cell_of(r, k.player_id)), cell_text(cell_of(r, k.competition_id))}].push_back(r);
  }
  std::vector<std::vector<size_t>> out;
  out.reserve(groups.size());
  for (auto& [key, members] : groups) out.push_back(std::move(members));
  return out;
}

// The aggregated rows of groups, one at a time: views of the input's cells, the sums, the statuses
// (held once each in a small table of their own) and the two JSON texts. A row is copied into a
// table or written as CSV straight from these, so the rows' texts are never stored twice.
class GroupRow {
 public:
  // `csv`: the team_rows_json text is written as its CSV field, in one pass without the text itself.
  GroupRow(const RowCells& cell_of, bool csv)
      : cell_of_(cell_of), csv_(csv), statuses_(std::vector<std::string>{}), status_text_(statuses_),
        views_(competition_row_columns().size()), team_rows_json_(kTeamRowsStyle) {
    // The key of each column is the same in all records, so its JSON text is prepared once. For
    // CSV its quotes are doubled already: "name": is kept as ""name"":.
    for (const auto& name : competition_row_columns()) {
      std::string key;
      append_json_string(key, name, kTeamRowsStyle.ensure_ascii);
      key += kTeamRowsStyle.key_sep;
      if (csv_) {
        key_texts_.emplace_back();
        append_doubled_quotes(key_texts_.back(), key);
      } else {
        key_texts_.push_back(std::move(key));
      }
    }
  }

  // Starts from views of the first member's cells, so name, competition, type and position are
  // that row's, then replaces the team cells where needed and all counts, statuses and derived
  // values. The views stay valid until the next call.
  void make(const std::vector<size_t>& members) {
    const RowCols& k = row_cols();
    const size_t first = members.front();
    for (size_t c = 0; c < views_.size(); ++c) views_[c] = cell_of_(first, c);
    // Wraps a number or a status cell as a view on the table of statuses, so callers can read
    // changed and untouched cells alike.
    auto set = [&](size_t column, Cell v) { views_[column] = CellView(&statuses_, v); };

    team_ids_.clear();
    for (size_t r : members) {
      std::string id = cell_text(cell_of_(r, k.team_id));
      if (std::find(team_ids_.begin(), team_ids_.end(), id) == team_ids_.end()) team_ids_.push_back(std::move(id));
    }
    // A player with rows for several teams has no single team, so id and slot are cleared; the
    // full list remains in team_ids.
    if (team_ids_.size() != 1) {
      views_[k.team_id] = CellView();
      views_[k.team_slot] = CellView();
    }
    // Sorting makes the text independent of the order of the member rows; the order is that of
    // texts, not numbers.
    std::sort(team_ids_.begin(), team_ids_.end());
    // As dump_json writes a list of texts in the cell style.
    team_ids_text_.assign(1, '[');
    for (size_t i = 0; i < team_ids_.size(); ++i) {
      if (i) team_ids_text_ += kCellStyle.item_sep;
      append_json_string(team_ids_text_, team_ids_[i], kCellStyle.ensure_ascii);
    }
    team_ids_text_.push_back(']');

    // Counts and saves summed when every row has a number; a status shared by all rows, else unavailable.
    auto merged = [&](size_t value_col, size_t status_col) {
      Number total = Number::whole(0);
      std::string_view status;
      bool agree = true;
      for (size_t i = 0; i < members.size(); ++i) {
        const size_t r = members[i];
        total = total + Number::of(cell_of_(r, value_col));
        // The first row's status may be a view into its scratch string and is compared with all
        // later ones, so the later rows use the second string and leave the first untouched.
        const std::string_view text = status_text(cell_of_(r, status_col), scratch_[i == 0 ? 0 : 1]);
        if (i == 0) {
          status = text;
        } else if (status != text) {
          agree = false;
        }
      }
      // An empty common status also becomes "unavailable". The view returned may point into
      // scratch_[0], so it has to be used before merged runs again.
      return std::make_pair(total, agree && !status.empty() ? status : std::string_view("unavailable"));
    };
    Counts counts;
    for (size_t i = 0; i < kFields; ++i) {
      auto [total, status] = merged(k.field[i], k.field_status[i]);
      set(k.field[i], total.cell());
      // Stores the status at once, before the next field reuses the scratch strings that the view
      // may rest on.
      counts.status[i] = status_text_(status);
      set(k.field_status[i], counts.status[i]);
      counts.n[i] = total;
    }
    // Merged after all the fields, and with no further call of merged, so the view of its status
    // still holds when it is stored at the end of this function.
    const auto saves = merged(k.saves, k.saves_status);
    std::array<Cell, 4> per90_status;
    // A rate inherits the merged status of its source count, so member rows that disagree on the
    // goals status make goals_per90 "unavailable" as well.
    for (size_t i = 0; i < 4; ++i) per90_status[i] = counts.status[kPer90Source[i]];
    // Ratios come from the sums and are not averaged: 1 of 2 and 3 of 10 headers won give 4 / 12,
    // about 0.33, where the mean of the two ratios would be 0.4.
    Derived d = derive(counts);
    // The saves are the sum of the rows' own saves column, replacing what derive added up from the
    // three counts; the ratio is computed again to match this total.
    d.saves = saves.first;
    d.save_ratio = ratio(d.saves, counts.n[field_index("shots_on_target_faced")]);
    // Must run before the saves status is set below, because it writes that column too.
    put_derived(status_text_, set, counts, d, per90_status);
    set(k.saves_status, status_text_(saves.second));
  }

  // Appends the team_rows_json text of the group made last (its members again).
  void append_team_rows(std::string& out, const std::vector<size_t>& members) {
    // The member rows as one compact JSON list of records, written straight from the cells. As a CSV
    // field the text is quoted (its keys hold quotes) with each quote doubled; only texts, lists and
    // records can hold one.
    if (csv_) out.push_back('"');
    out.push_back('[');
    for (size_t m = 0; m < members.size(); ++m) {
      if (m) out.push_back(',');
      out.push_back('{');
      // The keys and the cells share the order of the row columns, so key c always belongs to cell
      // c.
      for (size_t c = 0; c < views_.size(); ++c) {
        if (c) out.push_back(',');
        out += key_texts_[c];
        const CellView v = cell_of_(members[m], c);
        const CellType type = v.type();
        // Null, booleans and numbers contain no quote and go straight to the output, which spares
        // the detour through value_ for most count columns.
        if (!csv_ || type == CellType::Null || type == CellType::Bool || type == CellType::Int ||
            type == CellType::Float) {
          team_rows_json_.append(out, v);
        } else {
          // Other values are first written as JSON and then have their quotes doubled: the text
          // Ann is "Ann" in JSON and ""Ann"" within the CSV field.
          value_.clear();
          team_rows_json_.append(value_, v);
          append_doubled_quotes(out, value_);
        }
      }
      out.push_back('}');
    }
    out.push_back(']');
    if (csv_) out.push_back('"');
  }

  // The row columns' cells and the text of team_ids.
  const std::vector<CellView>& cells() const { return views_; }
  // Refers to a buffer that the next make overwrites, as cells() does.
  const std::string& team_ids() const { return team_ids_text_; }

 private:
  // The text of a status cell (empty when null); `scratch` holds it when the cell is no text.
  static std::string_view status_text(const CellView& s, std::string& scratch) {
    if (s.is_null()) return {};
    if (s.type() == CellType::Text) return s.text();
    scratch = cell_text(s);
    return scratch;
  }

  const RowCells& cell_of_;
  const bool csv_;
  // Declared before status_text_, which is constructed from it; members are initialised in order
  // of declaration. It gains no rows, only the few status texts, and is kept across groups so each
  // is stored once.
  CompactTable statuses_;
  StatusTexts status_text_;
  std::vector<CellView> views_;
  std::vector<std::string> key_texts_;  // "name": of each row column
  CellJsonWriter team_rows_json_;
  std::vector<std::string> team_ids_;
  // Buffers kept as members so that their memory is reused from group to group.
  std::string team_ids_text_, value_;
  std::string scratch_[2];
};

// Appends to `out` (in competition_stats_columns) one row per group of `groups`.
void aggregate_groups(const RowCells& cell_of, std::span<const std::vector<size_t>> groups, CompactTable& out) {
  // One GroupRow works through all groups in turn. Its views do not outlive the next make, so each
  // group is copied into the output table before the loop goes on.
  GroupRow row(cell_of, false);
  std::vector<Cell> cells(out.ncols());
  const size_t team_ids_at = static_cast<size_t>(out.column_index("team_ids"));
  const size_t team_rows_at = static_cast<size_t>(out.column_index("team_rows_json"));
  std::string team_rows;
  for (const auto& members : groups) {
    row.make(members);
    // The row columns lead the aggregated columns, so position c is the same in both; together
    // with the two texts below this fills all the cells, and the buffer needs no reset.
    for (size_t c = 0; c < row.cells().size(); ++c) cells[c] = copy_cell(out, row.cells()[c]);
    cells[team_ids_at] = out.text(row.team_ids());
    team_rows.clear();
    row.append_team_rows(team_rows, members);
    cells[team_rows_at] = out.text(team_rows);
    out.append_row(cells);
  }
}

// The CSV text of the rows aggregate_groups makes, in competition_stats_columns, appended to `out`:
// byte for byte the text of those rows' table, without the table.
void append_aggregated_csv(const RowCells& cell_of, std::span<const std::vector<size_t>> groups, std::string& out) {
  // Each call has a GroupRow of its own, so parts written at the same time on different threads
  // share no buffers.
  GroupRow row(cell_of, true);
  for (const auto& members : groups) {
    row.make(members);
    for (const CellView& v : row.cells()) {
      append_csv_cell(out, v);
      // A comma follows each row column without exception, because team_ids and team_rows_json
      // always come after them.
      out.push_back(',');
    }
    // JSON texts are valid UTF-8 already (the writer replaces malformed bytes), so no cell check.
    append_csv_field(out, row.team_ids());
    out.push_back(',');
    // GroupRow has already put this field in quotes and doubled the quotes inside, so it is
    // appended without append_csv_field.
    row.append_team_rows(out, members);
    out += "\r\n";
  }
}

}  // namespace

// A null table or an empty subset gives a table with all the columns and no rows, which
// player_competition_stats_text then writes with the short header.
CompactTable _aggregate_player_competition_rows(RowSubset rows) {
  CompactTable out(competition_stats_columns());
  if (!rows.table || rows.size() == 0) return out;
  const RowCells cell_of(*rows.table);
  aggregate_groups(cell_of, competition_groups(rows, cell_of), out);
  return out;
}

// Passes the CSV text on piece by piece, the header first and then the groups in order, so the
// whole text need not be in memory at once. Without rows, `take` is called once, with the short
// header that an empty table gets.
void take_aggregated_competition_stats(RowSubset rows, const std::function<void(std::string&)>& take) {
  if (!rows.table || rows.size() == 0) {
    std::string header = player_competition_stats_text(CompactTable(competition_stats_columns()));
    take(header);
    return;
  }
  const RowCells cell_of(*rows.table);
  // Grouping is finished before any thread starts; the parts only read the groups and the cells,
  // which both live until format_in_order returns.
  const std::vector<std::vector<size_t>> groups = competition_groups(rows, cell_of);
  const std::vector<std::string>& columns = competition_stats_columns();
  // An empty table with the full column list yields just the header line.
  // player_competition_stats_text would choose the short list for it, although rows follow.
  std::string header = rows_csv_text(CompactTable(columns), columns);
  take(header);
  // Groups are aggregated and written part by part on several threads; no part outlives its text.
  format_in_order(
      groups.size(), 1024,
      [&](size_t from, size_t to, TextChunk& chunk) {
        append_aggregated_csv(cell_of, std::span(groups).subspan(from, to - from), chunk.text);
      },
      [&](TextChunk& chunk) { take(chunk.text); });
}

namespace {
std::vector<std::string> stats_columns_of(const CompactTable& aggregated) {
  return aggregated.empty() ? empty_competition_stats_columns() : competition_stats_columns();
}
}  // namespace

std::string player_competition_stats_text(const CompactTable& aggregated) {
  return rows_csv_text(aggregated, stats_columns_of(aggregated));
}

void write_player_competition_stats(const fs::path& path, const CompactTable& aggregated) {
  atomic_write(path, player_competition_stats_text(aggregated));
}

// The names are built just as LeagueSeasonOverlay::apply builds them, "league_season_" plus the
// field and its "_status", and apply throws a KeyError for a diagnosis table that lacks one of
// them.
std::vector<std::string> league_season_columns() {
  std::vector<std::string> out;
  auto add = [&](std::string_view f) {
    out.push_back("league_season_" + std::string(f));
    out.push_back("league_season_" + std::string(f) + "_status");
  };
  for (auto f : PLAYER_COMPETITION_FIELDS) add(f);
  for (auto f : COMPETITION_DERIVED_FIELDS) add(f);
  out.emplace_back("league_season_competition_id");
  out.emplace_back("league_season_competition_status");
  return out;
}

std::vector<std::string> diagnosis_columns(const std::vector<std::string>& verified_attributes) {
  std::vector<std::string> out(core::CANONICAL.begin(), core::CANONICAL.end());
  // All the attribute values come before all their statuses, unlike the season columns, where each
  // value is followed by its own status.
  for (const auto& a : verified_attributes) out.push_back(a);
  for (const auto& a : verified_attributes) out.push_back(a + "_status");
  out.emplace_back("ca_status");
  out.emplace_back("potential_status");
  // The loop keeps the returned vector alive until it ends, so the names can be moved out of it.
  for (auto& c : league_season_columns()) out.push_back(std::move(c));
  return out;
}

// Builds the index for a single use. To fill several diagnosis tables from the same rows, make one
// LeagueSeasonOverlay and call apply on each.
void apply_league_season_overlay(CompactTable& diagnosis_rows, RowSubset competition_rows) {
  if (!competition_rows.table) return;
  LeagueSeasonOverlay(competition_rows).apply(diagnosis_rows);
}

// Indexes the rows by player, team and competition. It keeps only a pointer to the table, which
// must outlive the overlay; with a null table, apply does nothing.
LeagueSeasonOverlay::LeagueSeasonOverlay(RowSubset competition_rows) : comp_(competition_rows.table) {
  if (!comp_) return;
  const CompactTable& comp = *comp_;
  const int player = comp.column_index("player_id"), team = comp.column_index("team_id"),
            competition = comp.column_index("competition_id");
  for (size_t i = 0; i < competition_rows.size(); ++i) {
    const size_t r = competition_rows[i];
    std::string key = cell_text(comp.at_or_null(r, player));
    // The separator keeps the parts distinct: without it, player 1 with team 23 and player 12 with
    // team 3 would both begin with "123".
    key.push_back('\x1f');
    key += cell_text(comp.at_or_null(r, team));
    key.push_back('\x1f');
    key += cell_text(comp.at_or_null(r, competition));
    // The first row of a key stays; later rows with the same player, team and competition are
    // ignored.
    first_.try_emplace(std::move(key), r);
  }
}

// Finds all columns before touching a row, so a missing target column throws a KeyError while the
// diagnosis table is still unchanged.
void LeagueSeasonOverlay::apply(CompactTable& diagnosis_rows) const {
  if (!comp_) return;
  const CompactTable& comp = *comp_;
  // Columns of the competition rows are looked up once, not per row (-1: absent, a null cell).
  struct Target {
    size_t value, status;
    int field, field_status;
  };
  std::vector<Target> overlay;
  auto column = [&](const std::string& name) {
    const int c = diagnosis_rows.column_index(name);
    if (c < 0) throw KeyError(name);
    return static_cast<size_t>(c);
  };
  // Both lists are viewed as spans because arrays of different lengths have different types and
  // could not share one loop.
  for (auto fields : {std::span<const std::string_view>(PLAYER_COMPETITION_FIELDS),
                      std::span<const std::string_view>(COMPETITION_DERIVED_FIELDS)}) {
    for (auto f : fields) {
      const std::string name = "league_season_" + std::string(f);
      overlay.push_back({column(name), column(name + "_status"), comp.column_index(f),
                         comp.column_index(std::string(f) + "_status")});
    }
  }
  const size_t id_col = column("league_season_competition_id"), status_col = column("league_season_competition_status");
  const int comp_id = comp.column_index("competition_id"), comp_status = comp.column_index("competition_status");
  const int league_col = diagnosis_rows.column_index("league_id"), player_col = diagnosis_rows.column_index("player_id"),
            team_col = diagnosis_rows.column_index("team_id");
  // The statuses are a few texts that the competition rows share: each is copied over once.
  std::vector<std::pair<Cell, Cell>> copied;
  StatusTexts own_text(diagnosis_rows);
  // Gives a status as a cell of the diagnosis table: the fallback for a null one, and a copy made
  // once for a text met before.
  auto status_copy = [&](CellView s, std::string_view otherwise) {
    if (s.is_null()) return own_text(otherwise);
    if (s.type() != CellType::Text) return copy_cell(diagnosis_rows, s);
    const Cell& raw = s.raw();
    // Compares where the text is stored, not its characters. That works because the competition
    // rows keep each status text once, so equal statuses usually have the same raw cell and the
    // list stays short.
    for (const auto& [from, to] : copied)
      if (from.v.off == raw.v.off && from.aux == raw.aux) return to;
    return copied.emplace_back(raw, copy_cell(diagnosis_rows, s)).second;
  };
  for (size_t r = 0; r < diagnosis_rows.size(); ++r) {
    CellView league = diagnosis_rows.at_or_null(r, league_col);
    // A row without a league is left as it stands, and so is one whose key finds no competition
    // row.
    if (league.is_null()) continue;
    std::string key = cell_text(diagnosis_rows.at_or_null(r, player_col));
    key.push_back('\x1f');
    key += cell_text(diagnosis_rows.at_or_null(r, team_col));
    key.push_back('\x1f');
    // The league takes the place of the competition in the key; the order of parts and the
    // separator must match those of the constructor, or nothing would be found.
    key += cell_text(league);
    auto it = first_.find(key);
    if (it == first_.end()) continue;
    const size_t src = it->second;
    for (const auto& target : overlay) {
      // A match replaces whatever the row held, so a null in the competition row clears the value,
      // and its status becomes "unavailable" only if that status is null too.
      diagnosis_rows.set(r, target.value, copy_cell(diagnosis_rows, comp.at_or_null(src, target.field)));
      diagnosis_rows.set(r, target.status, status_copy(comp.at_or_null(src, target.field_status), "unavailable"));
    }
    diagnosis_rows.set(r, id_col, copy_cell(diagnosis_rows, comp.at_or_null(src, comp_id)));
    // The competition status falls back to "unconfirmed", the same word the competition rows use
    // for a team without a league entry.
    diagnosis_rows.set(r, status_col, status_copy(comp.at_or_null(src, comp_status), "unconfirmed"));
  }
}

}  // namespace fmk::adapters
