/*
 * Works out who the opponent is and what the season's data says about them. select_opponent
 * settles the id, fixture, season row and display name, and opponent_profile turns that selection
 * into one JSON object of league percentiles, match averages, trends and shot quality. A statistic
 * is used only when its row marks it as approved, and a result that cannot be computed becomes
 * null with the status "unavailable" instead of an exception. The selection keeps a pointer into
 * the caller's season rows, so that vector must stay alive and unchanged until the profile is
 * built.
 */
#include "fm_kestry/opposition/engine.hpp"

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/quantiles.hpp"
#include "fm_kestry/common/random.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::first_team;
using detail::joined;
using detail::text_of;
using detail::opt_json;
using detail::one_decimal;

// opponent_profile ranks each of these through _league_percentiles and uses the name as the key in
// the result. A name added here needs both the value and a matching "_status" key in the season
// rows, or it comes out as unavailable.
const std::array<std::string_view, 22> PROFILE_FIELDS = {
    "passes_attempted_per_match",    "passes_completed_per_match",      "progressive_passes_per_match",
    "pressures_attempted_per_match", "possession_won_per_match",        "possession_lost_per_match",
    "tackles_attempted_per_match",   "interceptions_per_match",         "clearances_per_match",
    "shots_blocked_per_match",       "aerial_challenges_attempted_per_match", "headers_won_per_match",
    "crosses_attempted_per_match",   "crosses_completed_per_match",     "dribbles_per_match",
    "shots_per_match",               "xg_for_per_match",                "xg_against_per_match",
    "high_intensity_sprints_per_match", "pass_completion_pct",          "goals_for_per_match",
    "goals_against_per_match",
};

namespace {

// An empty string counts as missing, which lets the lookups below move on to the next spelling of
// a field.
bool present(const Json& row, std::string_view name) {
  const Json* v = jfind(row, name);
  return v && !(v->is_string() && v->get<std::string>().empty());
}

std::optional<std::string> home_id(const Json& f) { return _field(f, {"home_team_id", "home_team", "home_id"}); }
std::optional<std::string> away_id(const Json& f) { return _field(f, {"away_team_id", "away_team", "away_id"}); }

// Returns the value with its JSON type intact, where _field turns it into text. The static null
// gives the not-found case something that outlives the call, since the result is a reference.
const Json& raw_field(const Json& row, std::initializer_list<std::string_view> names) {
  static const Json null_value;
  for (std::string_view n : names)
    if (present(row, n)) return row[std::string(n)];
  return null_value;
}

std::optional<std::string> game_date_arg(const Json& game_date) {
  if (game_date.is_null()) return std::nullopt;
  return text_of(game_date);
}

// League pools are built on this value, with the table's competition first. match_competition
// prefers the other key because match rows are filtered by competition_id.
std::optional<std::string> table_competition(const Json& row) {
  return _field(row, {"table_competition_id", "competition_id"});
}

}  // namespace

// The approval sits beside the value: "shots" is read from "shots_status". A missing status or any
// other word means the value must not be used.
bool approved(const Json& row, std::string_view field) {
  const auto status = jstr(row, std::string(field) + "_status");
  return status && (*status == "verified" || *status == "save_consistent");
}

// Names are tried in the order given and the first filled one wins, so callers list the preferred
// spelling first. The result is text, so ids can be compared as strings.
std::optional<std::string> _field(const Json& row, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (present(row, n)) return text_of(row[std::string(n)]);
  return std::nullopt;
}

// Only the first ten characters are parsed, so "2031-08-14T15:00" is read as the day 2031-08-14.
std::optional<Date> _date(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const std::string t = text_of(value);
  return parse_iso_date(std::string_view(t).substr(0, std::min<size_t>(10, t.size())));
}

std::optional<double> _mid_percentile(std::optional<double> value, std::span<const double> pool) {
  if (!value) return std::nullopt;
  return mid_rank_percentile(*value, pool);
}

// Needs both the game date and the managed team, and returns null without either. The result is a
// copy of the fixture with the opponent's id and name added, so the caller does not need to know
// which side is at home.
Json select_next_fixture(const std::vector<Json>& fixtures, const Json& game_date, const Json& managed_team_id) {
  const auto today = _date(game_date);
  if (!today || managed_team_id.is_null()) return nullptr;
  const std::string us = text_of(managed_team_id);
  const Json* best = nullptr;
  Date best_date;
  bool at_home = false;
  for (const Json& f : fixtures) {
    const auto day = _date(jget(f, "date"));
    if (!day || *day < *today) continue;
    // A match dated today is still the next one until it has been played.
    if (*day == *today && diagnosis::_fixture_played(f, game_date_arg(game_date))) continue;
    const bool home = home_id(f) == us, away = away_id(f) == us;
    if (!home && !away) continue;
    // The strict comparison keeps the first listed fixture when two fall on the same day.
    if (!best || *day < best_date) {
      best = &f;
      best_date = *day;
      at_home = home;
    }
  }
  if (!best) return nullptr;
  Json out = *best;
  // raw_field keeps the opponent's id in its stored type, number or text, while the name below is
  // wanted as text.
  out["opponent_team_id"] = at_home ? raw_field(*best, {"away_team_id", "away_team", "away_id"})
                                    : raw_field(*best, {"home_team_id", "home_team", "home_id"});
  const auto name = at_home ? _field(*best, {"away_club_name", "away_team_name"})
                            : _field(*best, {"home_club_name", "home_team_name"});
  out["opponent_name"] = name ? Json(*name) : Json(nullptr);
  return out;
}

// Returns the opponent's id and name. Fixtures are searched first, by id or club name without
// regard to case, then season rows by exact id. Text that matches nothing is returned as both id
// and name, so the caller still has something to show.
std::pair<Json, Json> _resolve_opponent(const std::string& text, const std::vector<Json>& fixtures,
                                        const std::vector<Json>& season_rows) {
  const std::string folded = casefold(text);
  for (const Json& f : fixtures) {
    for (const char* side : {"home", "away"}) {
      const std::string s(side);
      const auto id = _field(f, {s + "_team_id", s + "_team", s + "_id"});
      std::vector<std::string> names;
      for (const std::string& key : {s + "_club_name", s + "_team_name"})
        if (auto n = _field(f, {key})) names.push_back(*n);
      bool match = id && casefold(*id) == folded;
      for (const auto& n : names) match = match || casefold(n) == folded;
      if (!match) continue;
      // A match by id takes the first name the fixture gives. A match by name takes the spelling
      // that matched: with the names "Rovers FC" and "Rovers", the text "rovers" gives "Rovers".
      Json name = names.empty() ? Json(nullptr) : Json(names.front());
      for (const auto& n : names)
        if (casefold(n) == folded) {
          name = n;
          break;
        }
      return {id ? Json(*id) : Json(nullptr), name};
    }
  }
  // No name is returned here; select_opponent takes it from the season row it finds for this id.
  for (const Json& row : season_rows)
    if (row.contains("team_id") && text_of(row["team_id"]) == text) return {Json(text), nullptr};
  return {Json(text), Json(text)};
}

// Finds the soonest meeting still to come and falls back on the latest one listed. With no managed
// team, any fixture of the opponent qualifies. With no game date nothing counts as still to come,
// so the latest fixture is returned.
Json _named_opponent_fixture(const Json& opponent_id, const std::vector<Json>& fixtures, const Json& game_date,
                             const Json& managed_team_id) {
  if (opponent_id.is_null()) return nullptr;
  const std::string them = text_of(opponent_id);
  const std::optional<std::string> us =
      managed_team_id.is_null() ? std::nullopt : std::optional<std::string>(text_of(managed_team_id));
  const auto whole = game_date_arg(game_date);
  // Year-month-day text sorts in calendar order, so the dates can be compared as strings without
  // parsing.
  const std::optional<std::string> today = whole ? std::optional<std::string>(whole->substr(0, 10)) : std::nullopt;
  const Json* coming = nullptr;
  const Json* latest = nullptr;
  for (const Json& f : fixtures) {
    const auto home = _field(f, {"home_team_id", "home_team"});
    const auto away = _field(f, {"away_team_id", "away_team"});
    if (home != them && away != them) continue;
    if (us && home != us && away != us) continue;
    const std::string date = _field(f, {"date"}).value_or("");
    const std::string day = date.substr(0, std::min<size_t>(10, date.size()));
    // Updated before the date filters, so past matches can serve as the fallback. On equal dates
    // the later listed one wins, while the search for a coming match below keeps the first. A
    // fixture with no date compares as the empty string and loses to any dated one.
    if (!latest || date >= _field(*latest, {"date"}).value_or("")) latest = &f;
    if (!today || day < *today) continue;
    // Compared as text: the first ten characters of both dates.
    if (day == *today && diagnosis::_fixture_played(f, whole)) continue;
    if (!coming || date < _field(*coming, {"date"}).value_or("")) coming = &f;
  }
  if (coming) return *coming;
  return latest ? *latest : Json(nullptr);
}

// Collects the team's played matches strictly before the given day, newest first. Without a usable
// date there is no cut and every played match with a readable date is considered. A match missing
// either score is left out.
Json _results(const std::vector<Json>& fixtures, const std::string& team_id, const Json& before, size_t limit) {
  const auto cut = _date(before);
  const std::optional<std::string> cut_text = cut ? std::optional<std::string>(cut->iso()) : std::nullopt;
  struct Item {
    std::string date_text;
    Json result;
  };
  std::vector<Item> items;
  for (const Json& f : fixtures) {
    const auto day = _date(jget(f, "date"));
    if (!day || (cut && !(*day < *cut))) continue;
    if (!diagnosis::_fixture_played(f, cut_text)) continue;
    const bool home = home_id(f) == team_id, away = away_id(f) == team_id;
    if (!home && !away) continue;
    const auto hg = diagnosis::_num(raw_field(f, {"home_goals", "home_score"}));
    const auto ag = diagnosis::_num(raw_field(f, {"away_goals", "away_score"}));
    if (!hg || !ag) continue;
    // Scores are turned to the team's point of view: an away team in a 1-3 match has 3 for and 1
    // against, a "W".
    const double gf = home ? *hg : *ag, ga = home ? *ag : *hg;
    const auto other = home ? _field(f, {"away_club_name", "away_team_name"})
                            : _field(f, {"home_club_name", "home_team_name"});
    items.push_back({_field(f, {"date"}).value_or(""),
                     Json{{"date", day->iso()},
                          {"opponent", other ? Json(*other) : Json(nullptr)},
                          {"goals_for", gf},
                          {"goals_against", ga},
                          {"result", gf > ga ? "W" : gf == ga ? "D" : "L"}}});
  }
  // Sorts on the stored date text, which can carry a time that the parsed day loses. The limit is
  // applied after the sort, so it keeps the newest results.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date_text > b.date_text; });
  Json out = Json::array();
  for (size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(items[i].result);
  return out;
}

// Estimates a 95% interval for the mean by averaging many random redraws of the values. Fewer than
// two values give no interval, since every redraw of a single value would be identical. The seed
// makes the result repeatable, so changing the number or order of draws changes the reported
// intervals.
std::optional<std::array<double, 2>> _bootstrap_mean_interval(const std::vector<double>& values, uint64_t seed,
                                                              int resamples) {
  if (values.size() < 2 || resamples < 1) return std::nullopt;
  PyRandom rng(seed);
  std::vector<double> means;
  means.reserve(static_cast<size_t>(resamples));
  for (int r = 0; r < resamples; ++r) {
    double sum = 0;
    // Draws with replacement: one value can be picked several times in a resample and another not
    // at all.
    for (size_t i = 0; i < values.size(); ++i) sum += values[rng.randbelow(values.size())];
    means.push_back(sum / static_cast<double>(values.size()));
  }
  std::sort(means.begin(), means.end());
  const auto last = static_cast<double>(resamples - 1);
  // The ends are read from the sorted means, with the index cut down to a whole number. With 1000
  // resamples last is 999, so 24.975 gives index 24 and 974.025 gives index 974.
  return std::array<double, 2>{means[static_cast<size_t>(0.025 * last)], means[static_cast<size_t>(0.975 * last)]};
}

// Ranks the opponent in each field among first teams of the same table competition. The value is
// reported even when the pool is too small for a percentile: with a minimum of 10 and 9 approved
// values, value is filled, percentile is null and status is "unavailable".
Json _league_percentiles(const std::vector<Json>& season_rows, const Json* opponent_row,
                         const std::vector<std::string>& fields, int64_t minimum_teams) {
  Json out = Json::object();
  if (!opponent_row) {
    for (const auto& f : fields)
      out[f] = Json{{"value", nullptr}, {"percentile", nullptr}, {"status", "unavailable"},
                    {"reason", "No opponent season row."}};
    return out;
  }
  const auto competition = table_competition(*opponent_row);
  std::vector<const Json*> pool;
  // The opponent's row is recognised by its address, so it joins the pool even if it does not pass
  // as a first team. Rows that all lack a competition compare equal and are pooled together.
  for (const Json& row : season_rows)
    if (&row == opponent_row || (first_team(row) && table_competition(row) == competition)) pool.push_back(&row);
  // A row that does not come from season_rows is added here, so the opponent's own value is part
  // of the pool it is ranked in.
  if (std::find(pool.begin(), pool.end(), opponent_row) == pool.end()) pool.push_back(opponent_row);
  const std::string reason =
      "Fewer than " + std::to_string(minimum_teams) + " status-approved same-league teams.";
  for (const auto& f : fields) {
    const auto status = jstr(*opponent_row, f + "_status");
    const std::optional<double> value = approved(*opponent_row, f) ? diagnosis::_num(jget(*opponent_row, f)) : std::nullopt;
    std::vector<double> values;
    // The pool is counted afresh for each field, since a team may have one statistic approved and
    // another not.
    for (const Json* row : pool)
      if (approved(*row, f))
        if (auto v = diagnosis::_num(jget(*row, f))) values.push_back(*v);
    std::optional<double> pct;
    if (static_cast<int64_t>(values.size()) >= minimum_teams) pct = _mid_percentile(value, values);
    out[f] = Json{{"value", value ? Json(*value) : Json(nullptr)},
                  {"percentile", pct ? Json(*pct) : Json(nullptr)},
                  {"status", pct ? Json(status.value_or("unavailable")) : Json("unavailable")},
                  {"reason", pct ? Json(nullptr) : Json(reason)}};
  }
  return out;
}

}  // namespace fmk::opposition

namespace fmk::opposition {

// The last name, pass_completion_pct, is worked out in field_values from the two pass counts and
// needs no status of its own; the others are read from the match row directly.
const std::array<std::string_view, 21> MATCH_OWN_FIELDS = {
    "xg_for",          "goals_for",         "shots",           "shots_on_target",     "passes_attempted",
    "passes_completed", "progressive_passes", "tackles_won",    "interceptions",       "pressures_attempted",
    "pressures_completed", "possession_won", "possession_lost", "fouls",               "offsides",
    "yellow_cards",    "aerials_attempted", "aerials_won",     "high_intensity_sprints", "distance_km",
    "pass_completion_pct",
};
// These also come from the opponent's own match rows, which carry what the other side produced.
const std::array<std::string_view, 4> MATCH_CONCEDED_FIELDS = {"xg_against", "goals_against", "shots_against",
                                                               "shots_on_target_against"};

namespace {

// All or nothing: one missing or unapproved component drops the whole sum, because a partial total
// would look like a low score beside complete ones.
std::optional<double> composite(const Json& row, const std::vector<std::string>& components) {
  double sum = 0;
  for (const auto& c : components) {
    const auto v = approved(row, c) ? diagnosis::_num(jget(row, c)) : std::nullopt;
    if (!v) return std::nullopt;
    sum += *v;
  }
  return sum;
}

// Returns pointers into rows, oldest match first, so callers can take the latest matches from the
// end. A null competition accepts every competition, and a null opponent gives an empty list.
std::vector<const Json*> opponent_matches(const std::vector<Json>& rows, const Json& opponent_id,
                                          const Json& competition) {
  std::vector<const Json*> out;
  if (opponent_id.is_null()) return out;
  const std::string them = text_of(opponent_id);
  for (const Json& r : rows) {
    if (_field(r, {"team_id"}) != them || !joined(r)) continue;
    if (!competition.is_null() && _field(r, {"competition_id"}) != text_of(competition)) continue;
    out.push_back(&r);
  }
  // Undated rows compare as the empty string and come first, which keeps them out of the recent
  // windows when there are enough dated ones.
  std::stable_sort(out.begin(), out.end(), [](const Json* a, const Json* b) {
    return _field(*a, {"date"}).value_or("") < _field(*b, {"date"}).value_or("");
  });
  return out;
}

// The result can be shorter than rows, since matches without an approved value are skipped and not
// counted as zero. Its size is therefore the number of recorded matches.
std::vector<double> field_values(std::span<const Json* const> rows, std::string_view field) {
  std::vector<double> out;
  for (const Json* r : rows) {
    if (field == "pass_completion_pct") {
      if (!approved(*r, "passes_attempted") || !approved(*r, "passes_completed")) continue;
      const auto a = diagnosis::_num(jget(*r, "passes_attempted"));
      const auto c = diagnosis::_num(jget(*r, "passes_completed"));
      // A percentage per match, so 80 completed of 100 attempted gives 80. A match with no
      // attempts is skipped, which avoids dividing by zero.
      if (a && c && *a > 0) out.push_back(100.0 * *c / *a);
    } else if (approved(*r, field)) {
      if (auto v = diagnosis::_num(jget(*r, field))) out.push_back(*v);
    }
  }
  return out;
}

std::optional<double> mean(const std::vector<double>& v) {
  if (v.empty()) return std::nullopt;
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// The count goes with the mean so a reader can tell an average of two matches from one of thirty.
Json average(const std::vector<double>& v) {
  return Json{{"mean_per_recorded_match", opt_json(mean(v))},
              {"recorded_matches", v.size()},
              {"status", v.empty() ? "unavailable" : "save_consistent"}};
}

}  // namespace

// Ranks the sum of the configured components as a single figure. The pool holds only season rows
// with every component approved. The opponent's row is not added separately, unlike in
// _league_percentiles.
Json _ball_winning(const std::vector<Json>& season_rows, const Json* opponent_row,
                   const std::vector<std::string>& components, int64_t minimum_teams) {
  const auto value = opponent_row ? composite(*opponent_row, components) : std::nullopt;
  std::vector<double> pool;
  if (opponent_row) {
    const auto competition = _field(*opponent_row, {"competition_id", "table_competition_id"});
    for (const Json& row : season_rows)
      if (first_team(row) && table_competition(row) == competition)
        if (auto c = composite(row, components)) pool.push_back(*c);
  }
  std::optional<double> pct;
  // _mid_percentile passes a missing value through as null, so a percentile here means both a
  // usable opponent value and a large enough pool.
  if (static_cast<int64_t>(pool.size()) >= minimum_teams) pct = _mid_percentile(value, pool);
  return Json{{"value", opt_json(value)},
              {"percentile", opt_json(pct)},
              {"status", pct ? "save_consistent" : "unavailable"},
              {"reason", pct ? Json(nullptr)
                             : Json("One or more approved ball-winning inputs are unavailable in the league pool.")}};
}

// The season row's own position comes first and the separate table is the fallback. The table is
// matched on team id, and on competition too when the season row names one.
Json _league_position(const Json* opponent_row, const std::vector<Json>& positions, const Json& opponent_id) {
  std::optional<std::string> text = opponent_row ? _field(*opponent_row, {"position"}) : std::nullopt;
  if (!text && !opponent_id.is_null()) {
    const auto competition = opponent_row ? table_competition(*opponent_row) : std::nullopt;
    for (const Json& p : positions) {
      if (_field(p, {"team_id"}) != text_of(opponent_id)) continue;
      if (competition && _field(p, {"competition_id"}) != competition) continue;
      text = _field(p, {"position", "league_position", "rank"});
      // The first matching entry decides, even when it holds no position; later ones are not
      // tried.
      break;
    }
  }
  return Json{{"value", text ? opt_json(diagnosis::_num_text(*text)) : Json(nullptr)},
              {"status", text ? "available" : "unavailable"}};
}

// Builds season averages, averages over the last 5 and 10 matches, and the change between each
// window and the season. Match rows are looked up by the opponent's id, so this works without a
// season row; competition is then null and all competitions count.
Json _data_centre_profile(const std::vector<Json>& match_rows, const Json& opponent_id, const Json& competition) {
  const std::vector<const Json*> rows = opponent_matches(match_rows, opponent_id, competition);
  auto group = [](std::span<const Json* const> window, std::span<const std::string_view> fields) {
    Json g = Json::object();
    for (std::string_view f : fields) g[std::string(f)] = average(field_values(window, f));
    return g;
  };
  Json out = Json::object();
  out["own"] = group(rows, MATCH_OWN_FIELDS);
  out["conceded"] = group(rows, MATCH_CONCEDED_FIELDS);
  Json trends = Json::object();
  for (size_t n : {size_t{5}, size_t{10}}) {
    // Takes the tail of the date-ordered rows. With 12 rows and n = 5 the window starts at index 7
    // and covers 7 to 11; with 3 rows it is all of them, so both windows equal the season.
    const std::span<const Json* const> window(rows.data() + (rows.size() > n ? rows.size() - n : 0),
                                              std::min(rows.size(), n));
    out["last_" + std::to_string(n)] = Json{{"own", group(window, MATCH_OWN_FIELDS)},
                                            {"against", group(window, MATCH_CONCEDED_FIELDS)}};
    Json t = Json::object();
    auto trend = [&](std::string_view f) {
      const std::vector<double> values = field_values(window, f);
      const auto last = mean(values), season = mean(field_values(rows, f));
      // The seed depends only on the window size, 2715 or 2720, so the same matches give the same
      // interval on each run.
      const auto ci = _bootstrap_mean_interval(values, 2710 + n);
      // The season mean includes the window's matches and is treated as a fixed number: the
      // interval is the window's own, shifted by it. A window mean of 1.5 with interval 1.0 to 1.8
      // against a season mean of 1.2 gives a difference of 0.3 and an interval of -0.2 to 0.6.
      // With a single value the difference is still given but the interval is null.
      t[std::string(f)] = Json{{"last_n_mean", opt_json(last)},
                               {"season_mean", opt_json(season)},
                               {"difference", last && season ? Json(*last - *season) : Json(nullptr)},
                               {"difference_ci_95", season && ci ? Json::array({(*ci)[0] - *season, (*ci)[1] - *season})
                                                                 : Json(nullptr)},
                               {"recorded_matches", values.size()},
                               {"status", values.empty() ? "unavailable" : "save_consistent"}};
    };
    for (std::string_view f : MATCH_OWN_FIELDS) trend(f);
    for (std::string_view f : MATCH_CONCEDED_FIELDS) trend(f);
    trends[std::to_string(n)] = t;
  }
  out["trend_vs_season"] = trends;
  out["competition_id"] = competition;
  out["status"] = rows.empty() ? "unavailable" : "save_consistent";
  return out;
}

// Divides each team's total xG by its total shots instead of averaging match ratios, so matches
// with few shots do not dominate. Matches of 1.0 xG from 2 shots and 1.0 from 18 give 2.0 / 20 =
// 0.1, where the average of the two ratios would be about 0.28.
Json _xg_per_shot(const std::vector<Json>& match_rows, const Json& opponent_id, const Json& competition,
                  int64_t minimum_teams) {
  // An unordered_map has no fixed iteration order, so this list keeps teams in order of first
  // appearance and the ratios come out in a stable order.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::pair<double, double>> sums;
  const std::optional<std::string> comp =
      competition.is_null() ? std::nullopt : std::optional<std::string>(text_of(competition));
  for (const Json& r : match_rows) {
    if (_field(r, {"competition_id"}) != comp || !joined(r)) continue;
    if (!approved(r, "xg_for") || !approved(r, "shots")) continue;
    const auto xg = diagnosis::_num(jget(r, "xg_for")), shots = diagnosis::_num(jget(r, "shots"));
    // Requiring shots above zero in every counted row means no team's total can be zero when it is
    // used as a divisor below.
    if (!xg || !shots || *shots <= 0) continue;
    const std::string team = _field(r, {"team_id"}).value_or("None");
    auto [it, fresh] = sums.try_emplace(team, 0.0, 0.0);
    if (fresh) order.push_back(team);
    it->second.first += *xg;
    it->second.second += *shots;
  }
  std::vector<double> ratios;
  for (const auto& t : order) ratios.push_back(sums[t].first / sums[t].second);
  std::optional<double> value;
  // Uses find so that an opponent with no usable rows stays without a value, where the index
  // operator would insert an entry of zeros.
  if (!opponent_id.is_null())
    if (auto it = sums.find(text_of(opponent_id)); it != sums.end()) value = it->second.first / it->second.second;
  std::optional<double> pct;
  if (static_cast<int64_t>(ratios.size()) >= minimum_teams) pct = _mid_percentile(value, ratios);
  return Json{{"value", opt_json(value)},
              {"percentile", opt_json(pct)},
              {"status", pct ? "save_consistent" : "unavailable"},
              {"reason", pct ? Json(nullptr)
                             : Json("Requires at least " + std::to_string(minimum_teams) +
                                    " teams with status-approved xG and shot match rows.")}};
}

}  // namespace fmk::opposition

namespace fmk::opposition {

Json match_competition(const Json* season_row) {
  if (!season_row) return nullptr;
  const auto c = _field(*season_row, {"competition_id", "table_competition_id"});
  return c ? Json(*c) : Json(nullptr);
}

// Without opponent text, the opponent comes from the managed team's next fixture or from the
// report. With text, it comes from _resolve_opponent and the report's team_id is not consulted.
OpponentSelection select_opponent(const std::optional<std::string>& opponent_text, const std::vector<Json>& fixtures,
                                  const std::vector<Json>& season_rows, const Json& save_context, const Json& report) {
  OpponentSelection s;
  const Json& game_date = jget(save_context, "game_date");
  const Json& managed = jget(save_context, "managed_team_id");
  Json name = nullptr;
  if (!opponent_text) {
    s.fixture = select_next_fixture(fixtures, game_date, managed);
    if (s.fixture.is_object()) {
      s.opponent_id = s.fixture["opponent_team_id"];
      name = s.fixture["opponent_name"];
    }
    // A supplied report naming a team, without a profile of its own, names the opponent.
    if (report.is_object() && report.contains("team_id") && !report["team_id"].is_null() &&
        !report.contains("opponent_profile")) {
      // Takes precedence over the fixture's opponent, but changes only the id and name; s.fixture
      // stays the managed team's next match.
      s.opponent_id = report["team_id"];
      name = jget(report, "team_name").is_null() ? jget(report, "name") : jget(report, "team_name");
    }
  } else {
    auto [id, resolved] = _resolve_opponent(*opponent_text, fixtures, season_rows);
    s.opponent_id = id;
    name = resolved;
    s.fixture = _named_opponent_fixture(id, fixtures, game_date, managed);
  }
  // The report's opponent_profile is preferred over stats, and either is accepted only as an
  // object.
  if (const Json* p = jfind(report, "opponent_profile"); p && p->is_object())
    s.report_profile = *p;
  else if (const Json* st = jfind(report, "stats"); st && st->is_object())
    s.report_profile = *st;
  if (!s.opponent_id.is_null())
    for (const Json& row : season_rows)
      if (row.contains("team_id") && text_of(row["team_id"]) == text_of(s.opponent_id)) {
        // Points into the caller's vector and is not a copy. _league_percentiles relies on the
        // address to recognise this row, so opponent_profile should be given the same season_rows.
        s.season_row = &row;
        break;
      }

  std::optional<std::string> display;
  if (name.is_string() && !name.get<std::string>().empty()) display = name.get<std::string>();
  if (!display && s.opponent_row()) display = _field(*s.opponent_row(), {"team_name", "name"});
  // An empty text or a numeric 0 does not count as an id, so the name becomes "opponent
  // unavailable" and not "0".
  const bool empty_id = s.opponent_id.is_null() || text_of(s.opponent_id).empty() ||
                        (s.opponent_id.is_number() && s.opponent_id.get<double>() == 0);
  if (!display && !empty_id) display = text_of(s.opponent_id);
  s.display_name = display.value_or("opponent unavailable");
  // Applied last, so an opponent_name in the report replaces whatever name was found above.
  if (const auto over = _field(report, {"opponent_name"})) s.display_name = *over;
  return s;
}

// Works with no season row as well: the league percentiles and ball-winning figure are then marked
// unavailable, while the position and match statistics can still be found through the opponent's
// id.
Json opponent_profile(const OpponentSelection& selection, const std::vector<Json>& season_rows,
                      const std::vector<Json>& match_rows, const std::vector<Json>& positions,
                      const Json& profile_rules) {
  // at() throws when a rule is missing, so an incomplete configuration stops the profile instead
  // of running on a guessed threshold.
  const int64_t minimum = profile_rules.at("minimum_league_teams").get<int64_t>();
  const std::vector<std::string> components = profile_rules.at("ball_winning_components").get<std::vector<std::string>>();
  const std::vector<std::string> fields(PROFILE_FIELDS.begin(), PROFILE_FIELDS.end());
  const Json* row = selection.opponent_row();
  // This call creates the object that the sections below are added to. Their keys must differ from
  // the PROFILE_FIELDS names, or they would replace a percentile entry.
  Json profile = _league_percentiles(season_rows, row, fields, minimum);
  profile["ball_winning_activity_per_match"] = _ball_winning(season_rows, row, components, minimum);
  profile["league_position"] = _league_position(row, positions, selection.opponent_id);
  const Json competition = match_competition(row);
  profile["data_centre_match_stats"] = _data_centre_profile(match_rows, selection.opponent_id, competition);
  profile["xg_per_shot"] = _xg_per_shot(match_rows, selection.opponent_id, competition, minimum);
  return profile;
}

}  // namespace fmk::opposition
