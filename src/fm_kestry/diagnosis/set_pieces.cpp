/*
 * Builds the set-piece profile of one team from match rows, player attributes and the taker lists
 * stored in the save. Match rows are paired into team rates and ranked against the competition,
 * while player rows are ranked by attribute for takers and aerial targets. The stored lists are
 * loaded beforehand, passed in, and checked against who is fit and who is expected to start. A
 * finished profile carries the regulars' aerial mean, which the matchup compares between two
 * teams. Missing inputs show up as null values or an "unavailable" status that later steps test,
 * and profile() relies on that status to choose its fallback window.
 */
#include "fm_kestry/diagnosis/set_pieces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/diagnosis/slot_join.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis::set_pieces {

namespace fs = std::filesystem;

namespace {

// The first text is both the column read from a player row and the key in the result; the second
// is the label shown.
constexpr std::array<std::pair<const char*, const char*>, 4> TAKER_ATTRIBUTES = {{
    {"corners", "Corners"},
    {"free_kick_taking", "Free Kick Taking"},
    {"penalty_taking", "Penalty Taking"},
    {"long_throws", "Long Throws"},
}};
// The flag says whether a higher value is better. Where it is false, outcome_profile() turns the
// percentile round, so that a high percentile means a good rank for each metric. The keys must
// match those written by team_outcomes(), or the metric reads as unavailable.
constexpr std::array<std::pair<const char*, bool>, 5> METRICS = {{
    {"penalty_xg_for", true},
    {"penalty_xg_against", false},
    {"free_kicks_won", true},
    {"free_kicks_conceded", false},
    {"aerial_win_pct", true},
}};
// Ties a stored list to the attribute its players are judged by; crossed free kicks use corners,
// not free-kick taking. A list whose key is absent here still shows its players, but gets no
// values, no better option and no replacement.
constexpr std::array<std::pair<const char*, const char*>, 12> LIST_ATTRIBUTE = {{
    {"penalty_takers", "penalty_taking"},
    {"corners_a", "corners"},
    {"corners_b", "corners"},
    {"free_kicks_direct_a", "free_kick_taking"},
    {"free_kicks_direct_b", "free_kick_taking"},
    {"free_kicks_cross_a", "corners"},
    {"free_kicks_cross_b", "corners"},
    {"free_kicks_cross2_a", "corners"},
    {"free_kicks_cross2_b", "corners"},
    {"throw_ins_a", "long_throws"},
    {"throw_ins_b", "long_throws"},
    {"captains", "leadership"},
}};
// Read by position: profile() reports the first two each time and uses the third only when there
// are no stored lists, with kStoredLimit in its place otherwise.
constexpr const char* LIMITS[] = {
    "The save does not record set-piece goals and chances by type.",
    "The save's match statistics do not count corners.",
    "The save does not record the routines, takers and positions set in the game: the takers here are those with "
    "the best attributes, not necessarily the ones you chose.",
};
constexpr const char* kStoredLimit =
    "Takers come from the save's own lists; the save does not record the routines or where the players stand.";

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }
Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// An absent key and a cell that does not read as a finite number look the same to the caller: no
// value.
std::optional<double> _num(const Json& row, const char* key) {
  const Json* v = jfind(row, key);
  return v ? _float(*v) : std::nullopt;
}

// The list a second list of the same kick backs up; its taker is another player.
const char* second_list_of(const std::string& key) { return key == "free_kicks_direct_b" ? "free_kicks_direct_a" : nullptr; }

// Gives null for an unknown key, so callers must test the result before they build a string or a
// view from it.
const char* list_attribute(const std::string& key) {
  for (const auto& [k, a] : LIST_ATTRIBUTE)
    if (key == k) return a;
  return nullptr;
}

// The list must not be empty, because its size is the divisor; both callers check that first.
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// The mid-rank percentile, not yet rounded.
double mid_rank(double value, const std::vector<double>& pool) {
  double below = 0, equal = 0;
  for (double x : pool) {
    if (x < value) below += 1;
    else if (x == value) equal += 1;
  }
  // The pool must not be empty. _percentile() forms the same sum but rounds it at once, which
  // would be too early for a caller that still has to turn the rank round.
  return 100.0 * (below + 0.5 * equal) / static_cast<double>(pool.size());
}

// set_piece_takers.json holds the lists of every team of the save (tens of megabytes on a large one):
// only the teams of `team_ids` are parsed; the others are passed over by the scan.
Json read_teams(const fs::path& path, const std::vector<std::string>& team_ids) {
  JsonListFilter filter;
  filter.field = "team_id";
  // The ids asked for are strings, so an id stored as another kind is compared by its text form.
  // An entry without an id is dropped. The lambda refers to `team_ids` and is used only during the
  // load below.
  filter.want = [&](const Json&, const Json* id) {
    return id && !id->is_null() &&
           std::find(team_ids.begin(), team_ids.end(), id->is_string() ? id->get<std::string>() : value_text(*id)) !=
               team_ids.end();
  };
  return load_json_list_file(path, "teams", filter);
}

}  // namespace

// Starts from the defaults in Config and overwrites only what the file sets. A missing file, a
// missing parameter section or a missing entry leaves the default in place.
Config config() {
  Config c;
  const fs::path path = paths::project_root() / "config" / "vantor_set_pieces.json";
  if (!probe_exists(path)) return c;
  const Json doc = load_json_file(path);
  const Json* params = jfind(doc, "parameters");
  if (!params) return c;
  if (!params->is_object()) bad_config(path, "parameters", "a record", *params);
  auto read = [&](const char* key, double& into) {
    const Json* entry = jfind(*params, key);
    if (!entry) return;
    // An entry may be a record with a `value` or the bare value itself.
    const Json& v = entry->is_object() ? jget(*entry, "value") : *entry;
    // A record whose value is null counts as not set and keeps the default.
    if (v.is_null() && entry->is_object()) return;
    if (!v.is_number()) bad_config(path, "parameters." + std::string(key), "a number", v);
    into = v.get<double>();
  };
  read("min_matches", c.min_matches);
  read("low_sample_min_matches", c.low_sample_min_matches);
  read("min_minutes", c.min_minutes);
  return c;
}

// Gives per-match rates for each team of one competition. Only matches with a row for both teams
// count, because what a team concedes is read from its opponent's row. A team below `min_matches`
// is left out of the map, and so also out of the league pools that outcome_profile() builds from
// it.
std::map<std::string, Json> team_outcomes(const CompactTable& rows, const std::string& competition_id,
                                          const std::optional<std::string>& season_start, double min_matches) {
  const int c_comp = rows.column_index("competition_id"), c_join = rows.column_index("match_join_status"),
            c_date = rows.column_index("date"), c_rec = rows.column_index("_record_key"),
            c_key = rows.column_index("match_key"), c_team = rows.column_index("team_id"),
            c_xg = rows.column_index("xg_for"), c_np = rows.column_index("npxg"), c_fouls = rows.column_index("fouls"),
            c_aw = rows.column_index("aerials_won"), c_aa = rows.column_index("aerials_attempted");
  std::map<std::string, std::vector<size_t>> groups;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!_cell_is(rows, r, c_comp, competition_id)) continue;
    // An empty join status is accepted like "matched"; another status drops the row.
    if (!_cell_is(rows, r, c_join, "") && !_cell_is(rows, r, c_join, "matched")) continue;
    // Dates are compared as text, which follows time only when both are written year first with
    // fixed widths. A row without a date reads as empty and falls before any season start that has
    // text.
    if (season_start && _cell(rows, r, c_date).value_or("") < *season_start) continue;
    auto key = _cell(rows, r, c_rec);
    // match_key stands in when the record key is missing or empty.
    if (!key || key->empty()) key = _cell(rows, r, c_key);
    groups[key.value_or("")].push_back(r);
  }
  // An absent cell becomes empty text, which _float() reads as no value, so missing figures do not
  // pull a mean towards zero.
  auto num = [&](size_t r, int c) { return _float(std::string_view(_cell(rows, r, c).value_or(""))); };
  auto pen = [&](size_t r) -> std::optional<double> {
    auto xg = num(r, c_xg), np = num(r, c_np);
    if (!xg || !np) return std::nullopt;
    // Expected goals less the non-penalty part leaves the penalty part: 1.83 and 1.07 give 0.76. A
    // negative difference counts as 0.
    return std::max(0.0, *xg - *np);
  };
  // The order must stay that of `values` below, because the two are joined by index.
  static constexpr const char* kKeys[] = {"penalty_xg_for", "penalty_xg_against", "free_kicks_won",
                                          "free_kicks_conceded", "aerials_won", "aerials_attempted"};
  std::map<std::string, std::map<std::string, std::vector<double>>> lists;
  for (const auto& [key, members] : groups) {
    // A match with one row has no opponent to read from, and with three or more the opponent is
    // unclear, so only exact pairs are used.
    if (members.size() != 2) continue;
    for (int side = 0; side < 2; ++side) {
      const size_t own = members[side], opp = members[1 - side];
      auto& team = lists[_cell(rows, own, c_team).value_or("")];
      // Each match is read once from either side. Free kicks won are the fouls in the opponent's
      // row and free kicks conceded are the team's own fouls, so the two columns cross over.
      const std::optional<double> values[] = {pen(own), pen(opp), num(opp, c_fouls), num(own, c_fouls),
                                              num(own, c_aw), num(own, c_aa)};
      for (size_t i = 0; i < 6; ++i) {
        // Creates the list even when this match has no value for it; the at() calls further down
        // would throw on a key that was never made.
        team[kKeys[i]];
        if (values[i]) team[kKeys[i]].push_back(*values[i]);
      }
    }
  }
  std::map<std::string, Json> out;
  for (const auto& [team, by_key] : lists) {
    size_t matches = 0;
    // A metric can lack cells in some matches, so the longest list stands for the match count: ten
    // values of one metric and eight of another count as ten matches.
    for (const auto& [k, v] : by_key) matches = std::max(matches, v.size());
    if (static_cast<double>(matches) < min_matches) continue;
    Json rates = Json::object();
    rates["matches"] = matches;
    for (const auto& [k, v] : by_key) {
      // The two aerial counts only feed the percentage below. A metric without values is left out,
      // which later reads as no value.
      if (std::string(k) == "aerials_won" || std::string(k) == "aerials_attempted" || v.empty()) continue;
      rates[k] = round_half_even(mean(v), 3);
    }
    double won = 0, attempted = 0;
    for (double x : by_key.at("aerials_won")) won += x;
    for (double x : by_key.at("aerials_attempted")) attempted += x;
    // Totals are divided instead of averaging match percentages: 10 of 20 and 9 of 10 give 19 of
    // 30, or 63.3, not 70. With no attempts there is no percentage.
    rates["aerial_win_pct"] = attempted > 0 ? Json(round_half_even(100.0 * won / attempted, 1)) : Json(nullptr);
    out[team] = std::move(rates);
  }
  return out;
}

// Ranks one team within `outcomes`, itself included in the pool. A team absent from the map gets
// the status "unavailable", which profile() takes as the sign to try its next fallback.
Json outcome_profile(const std::map<std::string, Json>& outcomes, const std::string& team_id) {
  auto own = outcomes.find(team_id);
  if (own == outcomes.end())
    return {{"status", "unavailable"}, {"reason", "too few joined league matches with match stats"}, {"metrics", Json::object()}};
  Json metrics = Json::object();
  for (const auto& [key, higher] : METRICS) {
    // The pool is built anew per metric from the teams that have a value, so `teams` can differ
    // between metrics of the same profile.
    std::vector<double> pool;
    for (const auto& [t, rates] : outcomes)
      if (auto v = _num(rates, key)) pool.push_back(*v);
    const auto value = _num(own->second, key);
    std::optional<double> median, pct;
    if (!pool.empty()) {
      std::vector<double> s = pool;
      std::sort(s.begin(), s.end());
      const size_t n = s.size();
      // With an even count the two middle values are averaged: 1, 2, 4, 9 gives 3.
      median = round_half_even(n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0, 3);
      if (value) {
        const double p = mid_rank(*value, pool);
        // Turned round before rounding, so that rounding happens once. Of four teams, the one
        // conceding fewest free kicks has rank 100 x 0.5 / 4 = 12.5 and gets 87.5.
        pct = round_half_even(higher ? p : 100.0 - p, 1);
      }
    }
    metrics[key] = {{"value", opt(value)},
                    {"league_median", opt(median)},
                    {"percentile", opt(pct)},
                    {"higher_is_better", higher},
                    {"teams", pool.size()},
                    {"status", value ? "save_consistent" : "unavailable"}};
  }
  // The constant lookup by key needs `matches` to be there; team_outcomes() writes it into each
  // record it returns.
  return {{"status", "save_consistent"}, {"matches", own->second["matches"]}, {"metrics", std::move(metrics)}};
}

namespace {
// A prefix test, so a position text that goes on after "GK" counts as well.
bool goalkeeper(const Json& row) { return text_of(jget(row, "position")).starts_with("GK"); }
}  // namespace

// Ranks the given rows by each taker attribute and again by the mean of heading and jumping reach.
// Who is eligible is the caller's choice: profile() passes the fit players with the minutes bar,
// then the expected starters with a bar of 0.
Json takers_and_targets(const std::vector<Json>& team_rows, double min_minutes, size_t top) {
  // Pointers into `team_rows`, which must stay unchanged while they are in use; no row is copied.
  std::vector<const Json*> rows;
  for (const auto& r : team_rows)
    if (_num(r, "minutes").value_or(0) >= min_minutes) rows.push_back(&r);
  // The key is tested first because looking up an absent key in a constant record is not allowed.
  auto name_of = [](const Json& r) { return jfind(r, "name") ? text_of(r["name"]) : std::string(); };
  Json takers = Json::object();
  // A goalkeeper is no corner, free-kick or throw-in taker; a penalty may still be his.
  for (const auto& [key, label] : TAKER_ATTRIBUTES) {
    std::vector<std::pair<double, const Json*>> ranked;
    for (const Json* r : rows)
      if (auto v = _num(*r, key); v && (std::string_view(key) == "penalty_taking" || !goalkeeper(*r))) ranked.emplace_back(*v, r);
    // Equal values are ordered by name, and rows equal in both keep their input order, so the cut
    // at `top` gives the same players on each run.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : name_of(*a.second) < name_of(*b.second);
    });
    Json players = Json::array();
    for (size_t i = 0; i < ranked.size() && i < top; ++i)
      players.push_back({{"name", name_of(*ranked[i].second)},
                         {"value", ranked[i].first},
                         {"minutes", opt(_num(*ranked[i].second, "minutes"))}});
    takers[key] = {{"label", label}, {"players", std::move(players)}};
  }
  struct Target {
    double mean;
    const Json* row;
  };
  std::vector<Target> targets;
  for (const Json* r : rows) {
    auto h = _num(*r, "heading"), j = _num(*r, "jumping_reach");
    // Both attributes are needed; a player with only one enters neither the target list nor the
    // regulars' mean.
    if (h && j) targets.push_back({(*h + *j) / 2.0, r});
  }
  std::stable_sort(targets.begin(), targets.end(), [&](const Target& a, const Target& b) {
    return a.mean != b.mean ? a.mean > b.mean : name_of(*a.row) < name_of(*b.row);
  });
  Json listed = Json::array();
  std::vector<double> regulars;
  for (size_t i = 0; i < targets.size(); ++i) {
    // The same rounded figure goes into the target list and the regulars' mean, so the two agree.
    const double rounded = round_half_even(targets[i].mean, 1);
    // The regulars are the eleven best aerial means among the rows given, not the eleven with the
    // most minutes. The target list skips goalkeepers and stops at five, so it can reach below
    // fifth place.
    if (i < 11) regulars.push_back(rounded);
    const Json& r = *targets[i].row;
    // The keeper stays in goal at a set piece: he counts among the regulars, but is no target.
    if (listed.size() >= 5 || goalkeeper(r)) continue;
    listed.push_back({{"name", name_of(r)},
                      {"position", jget(r, "position")},
                      {"aerial_attribute_mean", rounded},
                      {"heading", opt(_num(r, "heading"))},
                      {"jumping_reach", opt(_num(r, "jumping_reach"))},
                      {"league_aerial_win_pct", opt(_num(r, "league_season_aerial_win_pct"))},
                      {"minutes", opt(_num(r, "minutes"))}});
  }
  return {{"takers", std::move(takers)},
          {"aerial_targets", std::move(listed)},
          {"aerial_attribute_mean_regulars", regulars.empty() ? Json(nullptr) : Json(round_half_even(mean(regulars), 2))}};
}

// Goes through each stored list, adds the attribute values, marks who cannot take the kick and
// why, and then looks for a better team mate or a replacement. `rows_by_id` may hold listed
// players from outside `team_rows`, but proposals come only from `team_rows`. A null `away` skips
// the injury check, and a null `eleven` counts everyone as starting.
Json assigned_takers(const Json& assigned, const std::vector<Json>& team_rows, const std::map<std::string, Json>& rows_by_id,
                     const availability::Absences* away, const std::set<std::string>* eleven) {
  if (!assigned.is_object())
    return {{"status", "unavailable"},
            {"reason", "the save stores set-piece taker lists only for the manager's own teams"},
            {"lists", Json::object()}};
  // A stored list names its players under player_name, the team rows under name.
  auto missing = [&](const Json& row) -> const availability::Injury* {
    if (!away) return nullptr;
    const Json& name = jfind(row, "player_name") ? row["player_name"] : jget(row, "name");
    return away->missing(text_of(jget(row, "player_id")), name.is_null() ? "" : text_of(name));
  };
  auto name_of = [](const Json& r) { return jfind(r, "name") ? text_of(r["name"]) : std::string(); };
  auto starting = [&](const std::string& name) { return !eleven || eleven->contains(name); };
  // The highest value of `attribute` among the team's players who can play (of the eleven, when given),
  // above `above` when given and none of `taken`. On a tie a player the list already names is kept.
  auto best_of = [&](const char* attribute, std::optional<double> above, const std::set<std::string>& taken,
                     const std::set<std::string>& listed) -> Json {
    std::optional<double> best;
    std::string best_name;
    for (const auto& r : team_rows) {
      auto v = _num(r, attribute);
      const std::string name = name_of(r);
      // A goalkeeper takes no corner, free kick or throw-in: only a penalty (or the armband) may be his.
      const bool outfield_duty = std::string_view(attribute) != "penalty_taking" && std::string_view(attribute) != "leadership";
      // `above` must be beaten, not equalled. one_list() passes the first taker's value plus one,
      // so for a taker at 14 the bar is 15: a team mate at 15 is passed over and one at 16
      // qualifies.
      if (!v || (above && !(*v > *above)) || missing(r) || !starting(name) || (outfield_duty && goalkeeper(r)) ||
          taken.contains(name))
        continue;
      const bool tie = best && *v == *best;
      // True when exactly one of the two tied players is on the list; he then wins. When both or
      // neither are listed, the later name in text order wins, so the order of the rows does not
      // matter.
      const bool listed_first = listed.contains(name) != listed.contains(best_name);
      if (!best || *v > *best || (tie && (listed_first ? listed.contains(name) : name > best_name))) {
        best = v;
        best_name = name;
      }
    }
    return best ? Json{{"name", best_name}, {"value", *best}} : Json(nullptr);
  };
  Json lists = Json::object();
  // Records wait here because the lists are worked through in two passes and only afterwards put
  // back into the save's order.
  std::map<std::string, Json> done;
  const Json* stored = jfind(assigned, "lists");
  if (!stored || !stored->is_object()) stored = nullptr;
  // Who takes a list after the advice, and whom the save names first: a second list of the same kick
  // goes to someone else.
  std::map<std::string, std::set<std::string>> takes;
  // Handles one list and notes its takers in `takes`. A second list reads the names of its first
  // list from there, so the first list must have been handled before.
  auto one_list = [&](const std::string& key, const Json& list) {
    const char* attribute = list_attribute(key);
    std::set<std::string> taken;
    // `taken` stays empty when this is not a second list, or when the save holds no matching first
    // list.
    if (const char* first_list = second_list_of(key))
      if (auto it = takes.find(first_list); it != takes.end()) taken = it->second;
    Json players = Json::array();
    std::optional<double> first_value;
    std::string first_name, save_first;
    std::set<std::string> listed;
    // `first` stays true until a listed player is found who can take the kick. `first_out` turns
    // true when someone ahead of him was passed over, or when nobody on the list is able. An empty
    // list leaves `first_out` false and so asks for no replacement.
    bool first = true, first_out = false;
    for (const auto& p : jget(list, "players")) {
      std::optional<double> value;
      // The player's own row names him as every other list does; the stored list may shorten it.
      Json name = jget(p, "player_name");
      if (name.is_null()) name = jget(p, "name");
      // The value and the full name come from the player table by id, because the stored list
      // itself carries no attribute figures that are read here.
      const auto own_row = rows_by_id.find(text_of(jget(p, "player_id")));
      if (own_row != rows_by_id.end()) {
        if (attribute) value = _num(own_row->second, attribute);
        if (!name_of(own_row->second).empty()) name = name_of(own_row->second);
      }
      const std::string shown = name.is_string() ? name.get<std::string>() : std::string();
      // `players` is still empty only for the first entry, so this keeps the save's own first
      // choice whether or not he can play.
      if (players.empty()) save_first = shown;
      listed.insert(shown);
      Json entry = {{"name", name},
                    {"position", jget(p, "position")},
                    {"attribute", attribute ? Json(attribute) : Json(nullptr)},
                    {"value", opt(value)}};
      // Why a listed taker has no figure: the player table holds those who have played this season.
      if (attribute && !value)
        entry["no_value_reason"] = own_row == rows_by_id.end() ? "not_played" : "attribute_not_shown";
      const availability::Injury* out = missing(p);
      if (out) entry["injured_until"] = out->until;
      // An injured player is not also marked as not starting. A player without a name cannot be
      // looked up among the starters and is not marked either.
      const bool benched = !out && name.is_string() && !starting(shown);
      if (benched) entry["not_in_expected_eleven"] = true;
      // A keeper the save lists for a corner, free kick or throw-in is no taker of it.
      const bool keeper = attribute && std::string_view(attribute) != "penalty_taking" &&
                          std::string_view(attribute) != "leadership" &&
                          ((own_row != rows_by_id.end() && goalkeeper(own_row->second)) ||
                           text_of(jget(p, "position")) == "GK");
      // One source is enough: the player's own row or the position in the stored list. Penalties,
      // the armband and lists without an attribute are exempt.
      if (keeper) entry["goalkeeper"] = true;
      // Lists are tied together by name, so an entry without one cannot be recognised as the first
      // list's taker.
      const bool busy = !shown.empty() && taken.contains(shown);
      if (busy) entry["first_list_taker"] = true;
      // The first stored taker who can play and starts is the one the option is measured against.
      if (first && !out && !benched && !keeper && !busy) {
        // The value may be missing. No better option is then looked for, but his name still counts
        // as the taker of this list.
        first_value = value;
        first_name = shown;
        first = false;
      } else if (first) {
        first_out = true;
      }
      players.push_back(std::move(entry));
    }
    // A team mate more than one point better than the first stored taker who plays.
    Json option = attribute && first_value ? best_of(attribute, *first_value + 1, taken, listed) : Json(nullptr);
    Json record = {{"label", jget(list, "label")}, {"players", std::move(players)}, {"better_attribute_option", option}};
    // Names the player the option was measured against, who need not be the first on the list.
    if (option.is_object()) record["better_than"] = first_name;
    // The save's first taker misses the match or does not start it: the best fit who starts takes it.
    Json instead = first_out && attribute ? best_of(attribute, std::nullopt, taken, listed) : Json(nullptr);
    // Set whenever the first taker was passed over, be it for injury, not starting, being a
    // goalkeeper or already taking the first list. A null value says that a replacement is needed
    // but no team mate qualifies; an absent key says that none is needed.
    if (first_out) record["injured_taker_replacement"] = instead;
    std::set<std::string>& names = takes[key];
    // The save's first name stays blocked for the second list next to the one player the advice
    // settles on: the replacement, else the better option, else the first able taker. If the save
    // names A first and B is the better option, the second list treats both as busy.
    if (!save_first.empty()) names.insert(save_first);
    if (instead.is_object()) names.insert(text_of(instead["name"]));
    else if (option.is_object()) names.insert(text_of(option["name"]));
    else if (!first_name.empty()) names.insert(first_name);
    done[key] = std::move(record);
  };
  // The first pass handles lists that depend on no other, so `takes` is filled before the second
  // pass reads it, whatever order the save has them in.
  if (stored) {
    for (const auto& [key, list] : stored->items())
      if (!second_list_of(key)) one_list(key, list);
    for (const auto& [key, list] : stored->items())
      if (second_list_of(key)) one_list(key, list);
    // In the save's order.
    for (const auto& item : stored->items()) lists[item.key()] = std::move(done[item.key()]);
  }
  // A status in the loaded record is passed on unchanged; a record without one counts as
  // consistent with the save.
  const Json& status = jget(assigned, "status");
  return {{"status", status.is_null() ? Json("save_consistent") : status},
          {"lists", std::move(lists)},
          {"not_decoded", jfind(assigned, "not_decoded") ? assigned["not_decoded"] : Json::array()}};
}

// One id gives exactly one element, so front() has something to return.
Json load_assigned(const std::filesystem::path& run_dir, const std::string& team_id) {
  return load_assigned(run_dir, std::vector<std::string>{team_id}).front();
}

// Gives one entry per id, in the order of `team_ids`. An entry stays null when the file does not
// exist or does not hold the team, and assigned_takers() then reports the lists as unavailable.
std::vector<Json> load_assigned(const std::filesystem::path& run_dir, const std::vector<std::string>& team_ids) {
  std::vector<Json> out(team_ids.size(), nullptr);
  const fs::path path = run_dir / "set_piece_takers.json";
  if (!probe_exists(path)) return out;
  Json doc;
  try {
    doc = read_teams(path, team_ids);
  } catch (const Error& e) {
    report_damaged_input(path.string(), e.what());
    // Thrown on after the report, so that a file that cannot be read is not taken for a team
    // without stored lists.
    throw;
  }
  // A taker table the save reader refused reads as no lists at all: said, so no taker is read as unset.
  if (const auto status = jstr(doc, "status"); status && (*status == "reader_check_failed" || *status == "error"))
    report_damaged_input(path.string(), "the save's set-piece taker table is " + *status);
  for (size_t i = 0; i < team_ids.size(); ++i)
    for (const auto& team : jget(doc, "teams")) {
      if (!jfind(team, "team_id") || text_of(team["team_id"]) != team_ids[i]) continue;
      // The status handed on is the document's `field_status`, not the `status` tested above for a
      // failed reader.
      out[i] = {{"lists", jfind(team, "lists") ? team["lists"] : Json::object()},
                {"status", jget(doc, "field_status")},
                {"not_decoded", jfind(doc, "not_decoded") ? doc["not_decoded"] : Json::array()}};
      break;
    }
  return out;
}

// Joins all parts into one record for one team. `assigned` may be null, and so may `roster` and
// `eleven`; without the last two no player is left out as missing or as not starting.
Json profile(const CompactTable& player_rows, const CompactTable& match_rows, const std::string& team_id,
             const std::string& competition_id, const std::optional<std::string>& season_start, const Json& assigned,
             const availability::Roster* roster, const std::set<std::string>* eleven) {
  const Config cfg = config();
  const availability::Absences* away = roster ? &roster->away() : nullptr;

  // 1-3. Outcomes: the season window, else all saved league matches, else the team's own low sample.
  Json outcomes = outcome_profile(team_outcomes(match_rows, competition_id, season_start, cfg.min_matches), team_id);
  // Without a season start the first attempt already covered all saved matches, so a wider window
  // would only repeat it.
  if (outcomes["status"] == "unavailable" && season_start) {
    Json widened = outcome_profile(team_outcomes(match_rows, competition_id, std::nullopt, cfg.min_matches), team_id);
    // The wider result replaces the first only when it has figures; otherwise the season's own
    // result stays for the low-sample step.
    if (widened["status"] != "unavailable") {
      widened["window"] = "all_saved_league_matches";
      widened["window_reason"] = "too few joined current-season matches; all saved league matches of this competition used";
      outcomes = std::move(widened);
    }
  }
  if (outcomes["status"] == "unavailable" && cfg.low_sample_min_matches < cfg.min_matches) {
    auto low = team_outcomes(match_rows, competition_id, season_start, cfg.low_sample_min_matches);
    if (auto own = low.find(team_id); own != low.end()) {
      auto pool = team_outcomes(match_rows, competition_id, season_start, cfg.min_matches);
      // Only this team enters with its few matches. The teams it is ranked against still meet the
      // full bar, so the medians do not rest on other small samples.
      pool[team_id] = own->second;
      outcomes = outcome_profile(pool, team_id);
      outcomes["low_sample"] = true;
      outcomes["window_reason"] = "only " + value_text(own->second["matches"]) +
                                  " joined league matches with match stats; read with care";
    }
  }

  // 4. Takers and targets; every row of the team, and the rows of players in stored lists.
  std::set<std::string> listed;
  // Collects the ids named in the stored lists. Such a player may have no row under this team, so
  // his row is picked by id from the whole table below.
  if (const Json* lists = jfind(assigned, "lists"); lists && lists->is_object())
    for (const auto& [k, list] : lists->items())
      for (const auto& p : jget(list, "players"))
        if (jfind(p, "player_id")) listed.insert(text_of(p["player_id"]));
  std::vector<Json> team_rows;
  std::map<std::string, Json> by_id;
  const int c_team = player_rows.column_index("team_id"), c_pid = player_rows.column_index("player_id");
  for (size_t r = 0; r < player_rows.size(); ++r) {
    const bool own = _cell_is(player_rows, r, c_team, team_id);
    // With no stored ids, rows of other teams are skipped before their player id is read.
    if (!own && listed.empty()) continue;
    const std::string pid = _cell(player_rows, r, c_pid).value_or("");
    const bool wanted = listed.count(pid) > 0;
    if (!own && !wanted) continue;
    Json row = player_rows.row_json(r);
    // The first row found for an id is kept. The copy must be made before the next line, which
    // moves the row away.
    if (wanted && !by_id.count(pid)) by_id[pid] = row;
    if (own) team_rows.push_back(std::move(row));
  }
  // The takers and targets are for the next match: players who miss it are left out.
  std::vector<Json> fit_rows;
  for (const Json& r : team_rows)
    if (!away || !away->missing(text_of(jget(r, "player_id")))) fit_rows.push_back(r);
  Json tt = takers_and_targets(fit_rows, cfg.min_minutes);
  // The takers of the next match are among its expected starters, whatever their minutes so far.
  std::vector<Json> starting_rows;
  if (eleven && !eleven->empty())
    for (const Json& r : fit_rows)
      if (jfind(r, "name") && eleven->contains(text_of(r["name"]))) starting_rows.push_back(r);
  // So are the aerial targets; the regulars' mean that the matchup reads stays the season's.
  if (!starting_rows.empty()) {
    // A bar of 0 also lets in a starter whose minutes are missing, since those count as 0. Only
    // the takers and targets are taken over from this second ranking.
    Json starters = takers_and_targets(starting_rows, 0);
    tt["takers"] = std::move(starters["takers"]);
    tt["aerial_targets"] = std::move(starters["aerial_targets"]);
  }

  // 5. Limits.
  Json limits = Json::array({LIMITS[0], LIMITS[1]});
  limits.push_back(assigned.is_object() ? kStoredLimit : LIMITS[2]);

  Json p = Json::object();
  p["team_id"] = team_id;
  p["competition_id"] = competition_id;
  p["season_start"] = season_start ? Json(*season_start) : Json(nullptr);
  p["outcomes"] = std::move(outcomes);
  p["takers"] = std::move(tt["takers"]);
  p["aerial_targets"] = std::move(tt["aerial_targets"]);
  p["aerial_attribute_mean_regulars"] = tt["aerial_attribute_mean_regulars"];
  p["status"] = "proxy";
  const std::string minutes = std::to_string(static_cast<int64_t>(std::trunc(cfg.min_minutes)));
  p["basis"] = starting_rows.empty()
                   ? "visible attributes of players with at least " + minutes + " minutes"
                   : "takers and aerial targets: visible attributes of the expected starters of the next match; aerial "
                     "matchup: players with at least " + minutes + " minutes";
  // All team rows go in, not just the fit ones, because assigned_takers() does its own check for
  // missing players. The eleven is passed on only when at least one of its names was found among
  // the fit players; otherwise each listed taker would be marked as not starting.
  p["assigned_takers"] = assigned_takers(assigned, team_rows, by_id, away, starting_rows.empty() ? nullptr : eleven);
  if (roster && !roster->line().empty()) p["left_out"] = roster->line();
  p["limits"] = std::move(limits);
  return p;
}

// Compares the regulars' aerial means of two finished profiles; if either is missing there is no
// reading, only a status.
Json matchup(const Json& ours, const Json& theirs) {
  const auto our = jnum(ours, "aerial_attribute_mean_regulars"), their = jnum(theirs, "aerial_attribute_mean_regulars");
  if (!our || !their) return {{"status", "unavailable"}};
  const double ours_r = round_half_even(*our, 2), theirs_r = round_half_even(*their, 2);
  std::string reading = "no clear aerial difference";
  // Both means are rounded to two decimals before the comparison, and a gap of exactly 1 is
  // enough: 13.5 against 12.5 already counts as a higher threat.
  if (theirs_r - ours_r >= 1) reading = "their set-piece aerial threat is higher than our aerial cover";
  else if (ours_r - theirs_r >= 1) reading = "our aerial edge at set pieces";
  // Needed only to state the minutes bar in the basis text; the means were computed earlier, in
  // profile().
  const Config cfg = config();
  return {{"status", "proxy"},
          {"our_aerial_mean", *our},
          {"their_aerial_mean", *their},
          {"difference", round_half_even(*our - *their, 2)},
          {"reading", reading},
          {"basis", "mean Heading/Jumping Reach of the 11 highest regulars (" +
                        std::to_string(static_cast<int64_t>(std::trunc(cfg.min_minutes))) + "+ minutes)"}};
}

}  // namespace fmk::diagnosis::set_pieces
