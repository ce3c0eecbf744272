/*
 * Condenses the files of one analysis run into a JSON record of the managed club's season, stores
 * it in a folder per club, and draws an HTML page from the stored records. On the writing side
 * archive_or_explain checks the run, then archive calls snapshot, which joins squad, scoring and
 * league figures, and decides whether the result may replace the stored file. On the reading side
 * _seasons_page gets the records through load_seasons, sorted oldest first, and passes two of them
 * to compare. Both sides find the folder through archive_dir, so a change to its naming cuts the
 * page off from records already written. install_season_archive has to run before an analysis for
 * that analysis to be archived through the hook.
 */
#include "fm_kestry/ui/seasons.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/club_data.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "fm_kestry/ui/sortable.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

namespace {

constexpr JsonStyle kSnapshotStyle{-1, ",", ":", false, false, false};

// The archive reads the analysis as written (_raw_map, _csv_rows): the page masks what it shows, the
// record keeps the values.

std::optional<double> num_cell(const Json& v) {
  // A JSON number is taken as it is; the checks below are for text cells.
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const double d = std::stod(s, &used);
    // The whole text must be used up: "12" gives 12, while "12abc" stops after two characters and
    // counts as no number. std::stod also accepts "inf" and "nan", which the finite test turns
    // away, and it throws on text without a number or out of range, which ends as nothing too.
    if (used == s.size() && std::isfinite(d)) return d;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

Json number_json(double v) {
  // Whole values are stored as integers, so a sum of 3.0 goals is written as 3. The bound lies
  // below 2^53 (about 9.007e15), where a double still holds whole numbers exactly and the cast
  // cannot overflow.
  if (v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<long long>(v);
  return v;
}

Json value_or_null(const Json& entry, const char* key) {
  // An absent key becomes an explicit null, so a record has the same keys whatever the source left
  // out.
  const Json* v = jfind(entry, key);
  return v ? *v : Json();
}

std::string safe_uid(const std::string& uid) {
  // Other characters are dropped, not replaced: "../7" becomes "7". With no dot or slash left, the
  // result stays a single folder name. It can be empty, which callers must check.
  std::string out;
  for (char c : uid)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') out += c;
  return out;
}

// The managed team's line of the run's one league table; null when it has played no league match.
Json league_record(const fs::path& run_dir, const std::string& team_id, const std::string& club_uid) {
  const diagnosis::LeagueTable table = run_league_table(run_dir);
  const diagnosis::LeagueTableRow* row = table.team(team_id);
  // The team id decides when the table knows it; the club uid is the fallback.
  if (!row) row = table.club(club_uid);
  // Null, not a row of zeros: compare and the page test whether "league" is an object to tell a
  // season with matches from one without.
  if (!row || row->played == 0) return nullptr;
  Json out = Json::object();
  out["competition_id"] = table.competition_id;
  out["played"] = row->played;
  out["won"] = row->won;
  out["drawn"] = row->drawn;
  out["lost"] = row->lost;
  out["goals_for"] = row->gf;
  out["goals_against"] = row->ga;
  out["points"] = row->points;
  return out;
}

// Why no snapshot can be made of the run, or nothing when one can.
std::optional<std::string> missing_reason(const Json& context, const Json& squad) {
  // The first failing check gives the reason. snapshot uses the same function as its gate, so the
  // message and the decision cannot drift apart.
  if (!season_label(jstr_or(context, "game_date", ""))) return "save_context.json has no game date";
  Json uid = jget(context, "managed_club_uid");
  // The squad file's uid counts only when the context has none; snapshot picks the uid in the same
  // order.
  if (uid.is_null()) uid = jget(squad, "managed_club_uid");
  if (_id_text(uid).empty()) return "the save has no managed club uid";
  // A uid such as "..." is not empty, yet safe_uid leaves nothing of it and archive_dir could name
  // no folder.
  if (safe_uid(_id_text(uid)).empty()) return "the managed club uid has no safe characters";
  return std::nullopt;
}

std::string fixed_or_dash(const Json& v, int decimals) {
  const auto d = num_cell(v);
  // A missing figure is shown as a dash, so it is not mistaken for a real 0.
  return d ? format_fixed(*d, decimals) : "—";
}
std::string signed_or_dash(const Json& v, int decimals) {
  const auto d = num_cell(v);
  if (!d) return "—";
  // Only a value above zero gets a plus added here; zero stays bare.
  return (*d > 0 ? "+" : "") + format_fixed(*d, decimals);
}

}  // namespace

diagnosis::LeagueTable run_league_table(const fs::path& run_dir) {
  const fs::path file = run_dir / "team_match_stats.csv";
  // Stays null when there is no league scope, no file or no readable file. Held here so that the
  // rows outlive the call below, which takes a plain pointer.
  std::shared_ptr<const CompactTable> records;
  if (const auto scope = diagnosis::league_scope(run_dir); scope && probe_exists(file)) {
    // A league id is matched as the table reads ids: with or without a ".0".
    const std::string& id = scope->competition_id;
    try {
      // The id is part of the cache name because the kept rows are those of one league; under a
      // shared name another league's rows could be returned for the same file.
      records = cached_table(file, "league_records " + id, [&](const fs::path& path) {
        const CsvRowFilter league{{{"competition_id", {id, id + ".0"}}}};
        return read_csv_columns(path, diagnosis::league_record_columns(), CsvCells::TextAlways, &league);
      });
    } catch (const Error&) {
      // Left to the table's own reading, which counts an unreadable file as no records.
    }
  }
  return diagnosis::current_league_table(run_dir, std::nullopt, records.get());
}

std::optional<std::string> season_label(std::string_view date) {
  // Seven characters reach the end of the month in "2026-07"; whatever follows is ignored.
  if (date.size() < 7) return std::nullopt;
  auto digits = [](std::string_view s) {
    // Plain ASCII digits are required, which also means std::stoi below cannot throw on these
    // short pieces.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view y = date.substr(0, 4), m = date.substr(5, 2);
  if (!digits(y) || !digits(m)) return std::nullopt;
  int year = std::stoi(std::string(y));
  const int month = std::stoi(std::string(m));
  // January to June belong to the season begun the year before: "2027-03-10" gives 2026 and so
  // "2026/27", while "2026-08-01" keeps 2026 and gives the same label.
  if (month < 7) --year;
  // The second half is two digits with a leading zero where needed: 1999 gives (1999 + 1) % 100 =
  // 0 and so "1999/00".
  const int next = (year + 1) % 100;
  return std::to_string(year) + "/" + (next < 10 ? "0" : "") + std::to_string(next);
}

std::optional<Json> snapshot(const fs::path& run_dir) {
  const Json context = _raw_map(run_dir / "save_context.json");
  // Stays null if the squad file cannot be loaded; the record is then still made, with an empty
  // player list, provided the context names the club.
  Json squad_doc;
  try {
    squad_doc = load_json_file(run_dir / "squad_players.json");
  } catch (const std::exception&) {
  }
  // The squad file may be a bare array of players, which has no place for a club uid. An empty
  // object stands in for it here, so the uid must then come from the context.
  if (missing_reason(context, squad_doc.is_object() ? squad_doc : Json::object())) return std::nullopt;
  Json uid = jget(context, "managed_club_uid");
  if (uid.is_null()) uid = jget(squad_doc, "managed_club_uid");
  const std::string uid_text = _id_text(uid);
  const std::string team_id = _id_text(jget(context, "managed_team_id"));

  // Goals and expected goals per player id, summed over the player's rows for the managed team:
  // rows with 3 and 2 goals give 5. Without a team id the map stays empty and the goals of each
  // player are recorded as null.
  std::map<std::string, std::pair<double, double>> scoring;
  if (!team_id.empty())
    for (const Json& r : _csv_rows(run_dir / "player_competition_stats.csv", {"player_id", "team_id", "goals", "expected_goals"})) {
      // Rows for another team are left out, so goals scored elsewhere do not count towards this
      // club's season.
      if (_id_text(jget(r, "team_id")) != team_id) continue;
      // A new entry starts at 0 and 0, which makes adding straight away correct. An unreadable
      // cell adds 0.
      auto& [goals, xg] = scoring[_id_text(jget(r, "player_id"))];
      goals += num_cell(jget(r, "goals")).value_or(0);
      xg += num_cell(jget(r, "expected_goals")).value_or(0);
    }

  Json snap = Json::object();
  snap["schema_version"] = 1;
  // The dereference holds because missing_reason has already required a label for this same date.
  snap["season"] = *season_label(jstr_or(context, "game_date", ""));
  snap["game_date"] = jget(context, "game_date");
  snap["club_uid"] = uid;
  snap["club_name"] = value_or_null(context, "managed_club_name");
  snap["team_id"] = value_or_null(context, "managed_team_id");
  snap["league"] = league_record(run_dir, team_id, uid_text);
  Json players = Json::array();
  const Json& list = squad_doc.is_array() ? squad_doc : jget(squad_doc, "players");
  if (list.is_array())
    for (const Json& e : list) {
      // The list may hold players of other clubs. Ids are compared as text on both sides, so their
      // JSON type does not matter here.
      if (!e.is_object() || _id_text(jget(e, "club_uid")) != uid_text) continue;
      const std::string id = _id_text(jget(e, "player_id"));
      Json p = Json::object();
      p["player_id"] = id;
      p["name"] = value_or_null(e, "name");
      p["age"] = value_or_null(e, "age");
      const Json& positions = jget(e, "natural_positions");
      p["positions"] = positions.is_array() ? positions : Json::array();
      for (const char* key : {"minutes", "starts", "appearances", "rating"}) p[key] = value_or_null(e, key);
      // A player with rows but no goals gets 0; a player without rows gets null, which the page
      // shows as a dash and compare leaves without a difference.
      if (const auto it = scoring.find(id); it != scoring.end()) {
        p["goals"] = number_json(it->second.first);
        p["xg"] = round_half_even(it->second.second, 2);
      } else {
        p["goals"] = nullptr;
        p["xg"] = nullptr;
      }
      p["ca"] = value_or_null(e, "ca");
      p["potential"] = value_or_null(e, "potential");
      const Json& attrs = jget(e, "attributes");
      p["attributes"] = attrs.is_object() ? attrs : Json::object();
      p["loaned_out"] = jbool_or(e, "loaned_out", false);
      players.push_back(std::move(p));
    }
  snap["players"] = std::move(players);
  return snap;
}

std::optional<fs::path> archive_dir(const std::string& club_uid) {
  const std::string safe = safe_uid(club_uid);
  // Without this check such uids would share the one folder "club_".
  if (safe.empty()) return std::nullopt;
  return paths::work("seasons", "club_" + safe);
}

std::optional<fs::path> archive(const fs::path& run_dir) {
  const auto snap = snapshot(run_dir);
  if (!snap) return std::nullopt;
  const auto dir = archive_dir(_id_text((*snap)["club_uid"]));
  if (!dir) return std::nullopt;
  std::string name = (*snap)["season"].get<std::string>();
  // The label's slash would be read as a folder boundary: "2026/27" is stored as "2026-27.json".
  std::replace(name.begin(), name.end(), '/', '-');
  const fs::path file = *dir / (name + ".json");
  fs::create_directories(*dir);
  std::error_code ec;
  if (fs::exists(file, ec)) {
    Json stored;
    try {
      // Read before anything is written: a file that fails here may still hold a finished season
      // that FM no longer has, so the error leaves it in place.
      stored = load_json_file(file);
    } catch (const std::exception& e) {
      throw OSError("the stored record " + file.string() + " cannot be read, so it is kept: " + e.what());
    }
    if (!stored.is_object())
      throw OSError("the stored record " + file.string() + " does not hold a record, so it is kept");
    const std::string stored_date = jstr_or(stored, "game_date", "");
    // The dates are compared as text, which follows the calendar for year-first, zero-padded
    // dates: a stored "2027-05-30" stays when an older save from "2027-03-01" is analysed. An
    // equal date is overwritten, so analysing the same day again refreshes the record. The path is
    // returned either way, so callers cannot tell from it whether a write took place.
    if (stored_date > jstr_or(*snap, "game_date", "")) return file;
  }
  atomic_write(file, dump_json(*snap, kSnapshotStyle));
  return file;
}

void archive_or_explain(const fs::path& run_dir) {
  const Json context = _raw_map(run_dir / "save_context.json");
  Json squad = _raw_map(run_dir / "squad_players.json");
  // Checked ahead of archive, which returns nothing without saying why.
  if (const auto why = missing_reason(context, squad)) throw ValueError(*why + "; nothing was archived");
  // archive reads the files again, so it can still come back empty after the check above. Its
  // OSError about a stored record passes through unchanged.
  if (!archive(run_dir)) throw ValueError("no season record could be built; nothing was archived");
}

void install_season_archive() {
  static std::once_flag once;
  // Concurrent callers wait until the first registration is done; if that one throws, the next
  // call tries again.
  std::call_once(once, [] { set_season_archiver([](const fs::path& run_dir) { archive_or_explain(run_dir); }); });
}

std::vector<Json> load_seasons(const std::string& club_uid) {
  std::vector<Json> out;
  const auto dir = archive_dir(club_uid);
  if (!dir) return out;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : list_folder(*dir))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // Gives a fixed order to start from, so records with equal labels keep their file name order
  // through the stable sort below.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    // An unreadable record is skipped here and the other seasons are still listed, whereas archive
    // raises an error for such a file.
    try {
      const auto doc = load_json_file_shared(f);  // the page reads every season on every request
      if (doc->is_object()) out.push_back(*doc);
    } catch (const std::exception&) {
    }
  }
  // Text order is season order because labels begin with a four-digit year. The page relies on it:
  // the last element is its newest season.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return jstr_or(a, "season", "") < jstr_or(b, "season", "");
  });
  return out;
}

std::vector<Json> compare(const Json& earlier, const Json& later, size_t top) {
  std::vector<Json> rows;
  // A season without league matches has no season figures to compare against.
  if (!jget(earlier, "league").is_object() || !jget(later, "league").is_object()) return rows;
  // Holds pointers into `earlier`, which must outlive the map. If a player id occurs twice,
  // emplace keeps the first entry.
  std::map<std::string, const Json*> before;
  if (const Json& list = jget(earlier, "players"); list.is_array())
    for (const Json& p : list)
      if (p.is_object()) before.emplace(_id_text(jget(p, "player_id")), &p);
  const Json& list = jget(later, "players");
  if (!list.is_array()) return rows;
  for (const Json& p : list) {
    if (!p.is_object()) continue;
    const auto it = before.find(_id_text(jget(p, "player_id")));
    // A player who is new in the later season has nothing to be measured against and gets no row.
    if (it == before.end()) continue;
    const Json& old = *it->second;
    auto diff = [&](const char* key) -> Json {
      const Json &a = jget(old, key), &b = jget(p, key);
      // Unlike num_cell this takes real JSON numbers only. A null on either side gives null, not a
      // change from 0.
      if (!a.is_number() || !b.is_number()) return nullptr;
      // Later minus earlier, so a gain is positive: a rating going from 6.90 to 7.12 gives 0.22.
      return round_half_even(b.get<double>() - a.get<double>(), 2);
    };
    std::vector<std::pair<std::string, long long>> moves;
    const Json& now_attrs = jget(p, "attributes");
    const Json& old_attrs = jget(old, "attributes");
    if (now_attrs.is_object())
      for (const auto& [key, value] : now_attrs.items()) {
        const Json& was = jget(old_attrs, key);
        // An attribute recorded in one season only is no change, and equal values are left out so
        // that an empty list means nothing moved.
        if (!value.is_number() || !was.is_number() || value.get<double>() == was.get<double>()) continue;
        // Rounded to whole points: 12.4 to 13.0 is 0.6 and counts as 1.
        moves.emplace_back(key, std::llround(value.get<double>() - was.get<double>()));
      }
    // Summed over the complete list before it is cut to `top`. With moves of +3, -2 and +1 and a
    // `top` of 2, the row lists +3 and -2 while the total is 2.
    long long total = 0;
    for (const auto& m : moves) total += m.second;
    std::stable_sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) {
      // Size counts without its sign, so a drop of 3 comes before a rise of 2; equal sizes go by
      // name to keep the order fixed.
      if (std::llabs(a.second) != std::llabs(b.second)) return std::llabs(a.second) > std::llabs(b.second);
      return a.first < b.first;
    });
    Json changes = Json::array();
    // Each change is a pair of name and signed amount, which the page reads back by position.
    for (size_t i = 0; i < moves.size() && i < top; ++i) changes.push_back(Json::array({moves[i].first, moves[i].second}));
    Json row = Json::object();
    row["player_id"] = _id_text(jget(p, "player_id"));
    row["name"] = jget(p, "name");
    row["rating"] = diff("rating");
    row["minutes"] = diff("minutes");
    row["goals"] = diff("goals");
    row["attribute_changes"] = std::move(changes);
    row["attribute_total"] = total;
    rows.push_back(std::move(row));
  }
  // Players with equal totals stay in the later season's squad order.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["attribute_total"].get<long long>() > b["attribute_total"].get<long long>();
  });
  return rows;
}

std::string _seasons_page(const fs::path& run_dir, const QueryMap& query) {
  const auto context_doc = _map_shared(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const std::string uid = _id_text(jget(context, "managed_club_uid"));
  const std::vector<Json> seasons = uid.empty() ? std::vector<Json>{} : load_seasons(uid);
  std::string html =
      "<section class=\"card ol\" style=\"border-color:var(--orrel)\"><h1>Seasons</h1><p>Tamsel FM keeps a record of "
      "every season of your career. The record is updated each time your save is analysed, so the last one before FM "
      "starts a new season stays as that season's final record. FM itself clears season statistics at the "
      "rollover.</p></section>";
  if (seasons.empty())
    return html + "<section class=\"card\"><p><b>No season recorded yet.</b></p><p>The first record appears after the "
                  "next analysis of your save.</p></section>";
  auto label_of = [](const Json& s) { return jstr_or(s, "season", ""); };
  // Returns a pointer into `seasons`, which is never changed afterwards, so the addresses stay
  // valid and can be compared to mark the chosen season.
  auto find = [&](const std::optional<std::string>& label) -> const Json* {
    if (!label) return nullptr;
    for (const Json& s : seasons)
      if (label_of(s) == *label) return &s;
    return nullptr;
  };
  const Json* chosen = find(last_value(query, "season"));
  // A missing or unknown label falls back to the newest season. back() is valid because an empty
  // list has already returned.
  if (!chosen) chosen = &seasons.back();

  html += "<div class=\"grid seasons\">";
  for (const Json& s : seasons) {
    const Json& league = jget(s, "league");
    std::string line = "No league matches recorded";
    // The line set above stays when the record's league is null.
    if (league.is_object()) {
      auto n = [&](const char* key) { return std::to_string(jint_or(league, key, 0)); };
      line = n("played") + " played · " + n("won") + "W " + n("drawn") + "D " + n("lost") + "L · " + n("goals_for") +
             "–" + n("goals_against") + " · " + readable::points(static_cast<double>(jint_or(league, "points", 0)));
    }
    html += std::string("<section class=\"card\"") + (&s == chosen ? " style=\"outline:2px solid var(--orrel)\"" : "") +
            "><h2><a href=\"/seasons?season=" + _esc(label_of(s)) + "\">" + _esc(label_of(s)) + " · " +
            _esc(jstr_or(s, "club_name", "")) + "</a></h2><p>" + _esc(line) + "</p><p class=\"muted\">Recorded on " +
            _esc(jstr_or(s, "game_date", "")) + "</p></section>";
  }
  html += "</div>";

  // The extra column needs the setting to be read successfully; if that fails, the page is still
  // drawn, without it.
  bool analytical = false;
  try {
    analytical = jstr_or(_ui_settings(), "mode", "") == "analytical";
  } catch (const std::exception&) {
  }
  auto table_head = [](const std::vector<std::string>& columns) {
    std::string h = "<div class=\"table-wrap\"><table data-sortable><thead><tr>";
    for (size_t i = 0; i < columns.size(); ++i)
      h += "<th class=\"sortable\" data-column=\"" + std::to_string(i) + "\">" + _esc(columns[i]) + "</th>";
    return h + "</tr></thead><tbody>";
  };
  std::vector<Json> players;
  if (const Json& list = jget(*chosen, "players"); list.is_array())
    for (const Json& p : list)
      if (p.is_object()) players.push_back(p);
  // A player without minutes sorts as 0, and equal minutes keep the recorded order.
  std::stable_sort(players.begin(), players.end(), [](const Json& a, const Json& b) {
    return num_cell(jget(a, "minutes")).value_or(0) > num_cell(jget(b, "minutes")).value_or(0);
  });
  // Today's standing beside every name: a record of an earlier season still names a player who is out now.
  const availability::Roster roster = _roster(run_dir);
  auto named = [&](const Json& p) {
    return "<b>" + _esc(jstr_or(p, "name", "")) + "</b>" +
           _status_html(roster, _id_text(jget(p, "player_id")), jstr_or(p, "name", ""));
  };
  std::vector<std::string> columns{"Player", "Positions", "Age", "Apps", "Minutes", "Goals", "xG", "Avg rating"};
  // The cells below are written in this order and under this same condition; a column added here
  // needs its cell there.
  if (analytical) columns.push_back("CA/PA");
  html += "<section class=\"card\"><h2>Squad " + _esc(label_of(*chosen)) + "</h2>" + table_head(columns);
  for (const Json& p : players) {
    std::vector<std::string> positions;
    if (const Json& list = jget(p, "positions"); list.is_array())
      for (const Json& c : list) positions.push_back(value_text(c));
    html += "<tr><td>" + named(p) + "</td><td>" + _esc(join(positions, ", ")) + "</td>";
    for (const char* key : {"age", "appearances", "minutes", "goals"})
      html += "<td class=\"num\">" + fixed_or_dash(jget(p, key), 0) + "</td>";
    html += "<td class=\"num\">" + fixed_or_dash(jget(p, "xg"), 1) + "</td><td class=\"num\">" +
            fixed_or_dash(jget(p, "rating"), 2) + "</td>";
    if (analytical)
      html += "<td class=\"num\">" + fixed_or_dash(jget(p, "ca"), 0) + "/" + fixed_or_dash(jget(p, "potential"), 0) +
              "</td>";
    html += "</tr>";
  }
  html += "</tbody></table></div></section>";

  if (seasons.size() >= 2) {
    const Json* from = find(last_value(query, "from"));
    const Json* to = find(last_value(query, "to"));
    // By default the last two seasons are compared: with three records, the second and the third.
    if (!from) from = &seasons[seasons.size() - 2];
    if (!to) to = &seasons.back();
    // The options have no value attribute, so the browser sends their text. That is the season
    // label, which find looks up again.
    auto select = [&](const char* name, const Json* current) {
      std::string s = "<select name=\"" + std::string(name) + "\">";
      for (const Json& season : seasons)
        s += "<option" + std::string(&season == current ? " selected" : "") + ">" + _esc(label_of(season)) + "</option>";
      return s + "</select>";
    };
    html += "<section class=\"card\"><h2>Compare seasons</h2><form method=\"get\" action=\"/seasons\">" +
            select("from", from) + " → " + select("to", to) + " <button type=\"submit\">Compare</button></form>";
    // The order chosen in the form is kept: picking the later season as "from" turns the signs
    // round.
    const auto rows = compare(*from, *to);
    // compare returns no rows both for a season without league matches and for two squads with no
    // player in common. This finds out which case it is, looking at "from" first.
    const Json* empty_season = !jget(*from, "league").is_object() ? from : !jget(*to, "league").is_object() ? to : nullptr;
    if (empty_season) {
      html += "<p>" + _esc(label_of(*empty_season)) + " has no league matches recorded, so no player changes are shown.</p>";
    } else if (rows.empty()) {
      html += "<p>No player was in both seasons.</p>";
    } else {
      html += table_head({"Player", "Rating", "Minutes", "Goals", "Attributes (sum)", "Biggest attribute changes"});
      for (const Json& r : rows) {
        std::vector<std::string> changes;
        for (const Json& c : r["attribute_changes"]) {
          std::string key = c[0].get<std::string>();
          std::replace(key.begin(), key.end(), '_', ' ');
          const long long v = c[1].get<long long>();
          changes.push_back(key + " " + (v > 0 ? "+" : "") + std::to_string(v));
        }
        // `named` works on comparison rows as well because compare copies the player id and name
        // into them.
        html += "<tr><td>" + named(r) + "</td><td class=\"num\">" +
                signed_or_dash(r["rating"], 2) + "</td><td class=\"num\">" + signed_or_dash(r["minutes"], 0) +
                "</td><td class=\"num\">" + signed_or_dash(r["goals"], 0) + "</td><td class=\"num\">" +
                signed_or_dash(r["attribute_total"], 0) + "</td><td>" +
                _esc(changes.empty() ? std::string("no change") : join(changes, ", ")) + "</td></tr>";
      }
      html += "</tbody></table></div>";
    }
    html += "</section>";
  }
  return html + _sort_script();
}

}  // namespace fmk::ui
