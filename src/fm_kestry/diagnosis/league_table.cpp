/*
 * Counts a league table from fixture rows and decides which league and season it covers.
 * current_league_table gets the scope from league_scope, reads the fixtures, settles the upper
 * date bound and passes it all to league_table_of, which filters, adds up, sorts and numbers the
 * rows. Match records only fill in scores that a fixture lacks. Days are compared as text of at
 * most ten characters, which works because ISO dates sort in calendar order, and ids are compared
 * as text without a trailing ".0". An absent fixture file leads to a table without rows.
 */
#include "fm_kestry/diagnosis/league_table.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;

namespace {

// league_table_of and current_season_start share the table read with this list, so a column that
// either of them comes to need has to be added here.
const std::vector<std::string> kFixtureColumns = {
    "competition_id", "date", "home_team_id", "away_team_id", "home_club_uid", "away_club_uid",
    "home_club_name", "away_club_name", "home_club_short_name", "away_club_short_name", "home_goals", "away_goals"};

// Cuts a timestamp such as YYYY-MM-DDThh:mm to its day; shorter text, the empty one included, is
// kept whole.
std::string day_of(std::string s) { return s.substr(0, std::min<size_t>(10, s.size())); }

// Ids as text, a whole number without its ".0".
std::string id_of(const RowRef& row, std::string_view key) {
  // An empty cell gives an empty id, which the callers take as "no id".
  if (row.empty(key)) return {};
  std::string t = row.text(key);
  // "12.0" becomes "12"; the length test leaves a bare ".0" alone.
  if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
  return t;
}

// Null and "" both count as no value. Only a JSON number loses its ".0" here; a string "12.0"
// stays as written, whereas id_of trims text cells too.
std::optional<std::string> text_or_none(const Json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return std::nullopt;
  std::string t = value_text(v);
  if (v.is_number() && t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
  return t;
}

// Null stands for both an absent file and one that could not be read, so callers need to test only
// the pointer.
std::shared_ptr<const CompactTable> read_fixtures(const fs::path& run_dir) {
  const fs::path file = run_dir / "fixtures.csv";
  if (!probe_exists(file)) return nullptr;
  try {
    return cached_table(file, "league_table_fixtures",
                        [](const fs::path& p) { return read_csv_columns(p, kFixtureColumns, CsvCells::TextAlways); });
  } catch (const Error& e) {
    report_damaged_input(file.string(), e.text());
    return nullptr;
  }
}

std::shared_ptr<const CompactTable> read_match_records(const fs::path& run_dir) {
  const fs::path file = run_dir / "team_match_stats.csv";
  if (!probe_exists(file)) return nullptr;
  try {
    // Cached under its own name, with the columns of league_record_columns, the same list a caller
    // uses to read the records itself.
    return cached_table(file, "league_table_records",
                        [](const fs::path& p) { return read_csv_columns(p, league_record_columns(), CsvCells::TextAlways); });
  } catch (const Error& e) {
    report_damaged_input(file.string(), e.text());
    return nullptr;
  }
}

}  // namespace

// The list is built at the first call and lives until the program ends, so the returned reference
// can be kept.
const std::vector<std::string>& league_record_columns() {
  static const std::vector<std::string> columns = {"date",       "competition_id", "home_team_id",     "away_team_id",
                                                   "home_goals", "away_goals",     "match_join_status"};
  return columns;
}

// An empty id finds nothing: rows keyed by club have an empty team_id and would otherwise match
// it. The pointer leads into `rows` and is valid only while the table lives and its rows are not
// changed.
const LeagueTableRow* LeagueTable::team(std::string_view team_id) const {
  for (const auto& r : rows)
    if (!team_id.empty() && r.team_id == team_id) return &r;
  return nullptr;
}

// Rows are best first, so if several teams share a club uid the best placed one is returned.
const LeagueTableRow* LeagueTable::club(std::string_view club_uid) const {
  for (const auto& r : rows)
    if (!club_uid.empty() && r.club_uid == club_uid) return &r;
  return nullptr;
}

LeagueTable league_table_of(const CompactTable& fixtures, const std::string& competition_id,
                            const std::optional<std::string>& season_start, const std::optional<std::string>& before,
                            const CompactTable* match_records) {
  // Scores of joined match records by date, home and away team: the save sometimes stores a played
  // fixture without its score.
  std::unordered_map<std::string, std::pair<double, double>> recorded;
  // Both tables build their key here, so a record and a fixture meet even if one writes an id as
  // "12.0" and the other as "12". The separator keeps ids apart: "1" and "23" must not equal "12"
  // and "3".
  auto key_of = [](const RowRef& r) {
    return (r.empty("date") ? std::string() : day_of(r.text("date"))) + '\x1f' + id_of(r, "home_team_id") + '\x1f' +
           id_of(r, "away_team_id");
  };
  if (match_records)
    for (size_t i = 0; i < match_records->size(); ++i) {
      const RowRef r(*match_records, i);
      if (id_of(r, "competition_id") != competition_id) continue;
      // A blank status is accepted; a status other than "matched" drops the record.
      if (!r.empty("match_join_status") && r.text("match_join_status") != "matched") continue;
      const auto hg = r.num("home_goals"), ag = r.num("away_goals");
      // emplace keeps the first record of a key. A record lacking a score is not stored, so a
      // later complete one can still take the place.
      if (hg && ag) recorded.emplace(key_of(r), std::pair{*hg, *ag});
    }
  LeagueTable table;
  table.competition_id = competition_id;
  table.season_start = season_start;
  // Bounds are cut to the day like the fixtures. A bound with a time would sort after its own bare
  // day and lose that day's matches.
  const std::optional<std::string> from = season_start ? std::optional(day_of(*season_start)) : std::nullopt;
  const std::optional<std::string> until = before ? std::optional(day_of(*before)) : std::nullopt;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const RowRef row(fixtures, i);
    // Without the second test an empty competition id would collect the fixtures that have no
    // competition.
    if (id_of(row, "competition_id") != competition_id || competition_id.empty()) continue;
    const std::string day = row.empty("date") ? std::string() : day_of(row.text("date"));
    // The start day counts, the `before` day does not. An undated row has an empty day, which
    // sorts before a season start and is dropped there.
    if ((from && day < *from) || (until && !(day < *until))) continue;
    auto hg = row.num("home_goals"), ag = row.num("away_goals");
    // One missing score replaces both, so a result is never mixed from two sources. Without a
    // record the fixture is not counted.
    if (!hg || !ag) {
      const auto it = recorded.find(key_of(row));
      if (it == recorded.end()) continue;
      hg = it->second.first;
      ag = it->second.second;
    }
    // Adds the match to one side's row, with goals seen from that side, creating the row at its
    // first match.
    auto side = [&](const char* s, double gf, double ga) {
      const std::string p(s);
      std::string key = id_of(row, p + "_team_id");
      // The prefix keeps a club uid from meeting an equal team id: club 77 without a team id
      // becomes "club:77".
      if (key.empty()) key = "club:" + id_of(row, p + "_club_uid");
      // The size before the push is the index the new row will get. Indexes are stored because
      // push_back can move the rows.
      auto [it, fresh] = index.try_emplace(key, table.rows.size());
      if (fresh) {
        LeagueTableRow r;
        r.team_id = id_of(row, p + "_team_id");
        r.club_uid = id_of(row, p + "_club_uid");
        r.name = row.empty(p + "_club_name") ? std::string() : row.text(p + "_club_name");
        // The short name is the last sort criterion, so it falls back to the full name.
        r.short_name = row.empty(p + "_club_short_name") ? r.name : row.text(p + "_club_short_name");
        table.rows.push_back(std::move(r));
      }
      LeagueTableRow& r = table.rows[it->second];
      ++r.played;
      r.gf += std::llround(gf);
      r.ga += std::llround(ga);
      if (gf > ga) ++r.won, r.points += 3;
      else if (gf == ga) ++r.drawn, r.points += 1;
      else ++r.lost;
    };
    // A 2-1 result gives the home row gf 2, ga 1 and three points; the swapped call gives the away
    // row gf 1, ga 2 and a loss.
    side("home", *hg, *ag);
    side("away", *ag, *hg);
  }
  // With equal points, 20-10 ranks above 15-5: the difference is 10 for both, then 20 goals beat
  // 15. Rows equal in everything keep the order of their first fixture.
  std::stable_sort(table.rows.begin(), table.rows.end(), [](const LeagueTableRow& a, const LeagueTableRow& b) {
    if (a.points != b.points) return a.points > b.points;
    if (a.gf - a.ga != b.gf - b.ga) return a.gf - a.ga > b.gf - b.ga;
    if (a.gf != b.gf) return a.gf > b.gf;
    return a.short_name < b.short_name;
  });
  // Positions run from 1 without sharing, even between tied rows.
  for (size_t i = 0; i < table.rows.size(); ++i) table.rows[i].position = static_cast<int>(i + 1);
  return table;
}

std::optional<LeagueScope> league_scope(const fs::path& run_dir) {
  // The diagnosis's own choice first: its league and its season start.
  const auto diagnosis_doc = availability::shared_run_record(run_dir / "diagnosis.json");
  const Json& diagnosis = *diagnosis_doc;
  // A competition in the diagnosis settles the scope. Its season start is taken as it is, even
  // when there is none, and is not worked out below.
  if (auto competition = text_or_none(jget(diagnosis, "diagnosis_competition_id")))
    return LeagueScope{*competition, text_or_none(jget(jget(diagnosis, "current_season_split"), "season_start"))};

  // Without a diagnosis, the same rule: the managed team's senior season row with the most matches.
  const auto context_doc = availability::shared_run_record(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const std::string team = text_or_none(jget(context, "managed_team_id")).value_or("");
  if (team.empty()) return std::nullopt;
  std::optional<std::string> competition;
  if (const fs::path seasons = run_dir / "team_season_stats.csv"; probe_exists(seasons)) {
    try {
      const CompactTable rows =
          read_csv_columns(seasons, {"team_id", "team_slot", "competition_id", "matches_played"}, CsvCells::TextAlways);
      // Starting below zero lets a row with no matches, or no readable count, still name the
      // league. The strict comparison keeps the first row on a tie.
      double best = -1;
      for (size_t i = 0; i < rows.size(); ++i) {
        const RowRef r(rows, i);
        if (id_of(r, "team_id") != team || !_senior_slot(r.get("team_slot")) || r.empty("competition_id")) continue;
        if (const double m = r.num("matches_played").value_or(0); m > best) {
          best = m;
          competition = id_of(r, "competition_id");
        }
      }
    } catch (const Error& e) {
      // No season rows: no league to count.
      report_damaged_input(seasons.string(), e.text());
    }
  }
  if (!competition) return std::nullopt;
  LeagueScope scope{*competition, std::nullopt};
  // Without fixtures the league is still returned, only with no season start.
  if (const auto fixtures = read_fixtures(run_dir)) {
    const auto game_date = text_or_none(jget(context, "game_date"));
    Json split;
    try {
      split = current_season_start(fixtures.get(), team, *competition, nullptr, game_date);
    } catch (const Error& e) {
      // A damaged diagnosis configuration is named and its default gap used: the table (and every page
      // showing it) stays, the diagnosis step is the one that fails over it.
      if (shortage_of(e) != Shortage::None) throw;
      report_damaged_input((paths::project_root() / "config" / "fm27_diagnosis_metrics.json").string(), e.text());
      static const Json defaults = Json::object();
      split = current_season_start(fixtures.get(), team, *competition, &defaults, game_date);
    }
    scope.season_start = text_or_none(jget(split, "season_start"));
  }
  return scope;
}

LeagueTable current_league_table(const fs::path& run_dir, const std::optional<std::string>& before,
                                 const CompactTable* match_records) {
  const auto scope = league_scope(run_dir);
  const auto fixtures = read_fixtures(run_dir);
  if (!scope || !fixtures) return {};
  // Only what was played by the game date: an earlier save's fixture list may carry later rounds.
  std::optional<std::string> until = before ? std::optional(day_of(*before)) : std::nullopt;
  // The shared record is held only until this statement ends; the text taken from it is a copy.
  const std::string today = text_or_none(jget(*availability::shared_run_record(run_dir / "save_context.json"), "game_date")).value_or("");
  if (const auto day = parse_iso_date(day_of(today))) {
    // The bound is exclusive, so it is the day after the game date: matches of the game date
    // itself count. The earlier of this and the caller's bound applies, and an unreadable game
    // date leaves the caller's bound alone.
    const std::string after_today = day->add_days(1).iso();
    if (!until || after_today < *until) until = after_today;
  }
  if (match_records) return league_table_of(*fixtures, scope->competition_id, scope->season_start, until, match_records);
  const auto records = read_match_records(run_dir);
  // Null records are accepted; unscored fixtures are then left out.
  return league_table_of(*fixtures, scope->competition_id, scope->season_start, until, records.get());
}

}  // namespace fmk::diagnosis
