/*
 * Turns player, season, fixture and match rows into small JSON records about one opponent and the
 * managed team's results against a chosen set of teams. The functions share no state: each reads
 * the rows it is given and returns a new value. Visible statistics go through _visible_number, and
 * a missing one stays empty through the means and differences and ends as null in the output, not
 * as zero. The averages from season_xg are the baseline that record_against_teams subtracts. Ids
 * are compared as text, so a number and a string spelling of the same id can match.
 */
#include "fm_kestry/opposition/vantor.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::first_team;
using detail::opt_json;
using detail::joined;
using detail::text_of;

namespace {

// Empty input gives no value, which avoids a division by zero and keeps "no data" apart from a
// true average of 0.
std::optional<double> mean(const std::vector<double>& v) {
  if (v.empty()) return std::nullopt;
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// The difference exists only when both sides do; a missing season baseline must not read as a
// baseline of zero.
std::optional<double> minus(std::optional<double> a, std::optional<double> b) {
  return a && b ? std::optional<double>(*a - *b) : std::nullopt;
}

// Accepts a boolean, the number 1, or exactly one of three spellings. Anything else counts as not
// played, including null, 2 or "TRUE".
bool played(const Json& fixture) {
  const Json& p = jget(fixture, "played");
  if (p.is_boolean()) return p.get<bool>();
  if (p.is_number()) return p.get<double>() == 1;
  return p.is_string() && (p == "True" || p == "true" || p == "1");
}

std::string name_of(const Json& row) {
  if (auto n = _field(row, {"name", "player_name"})) return *n;
  return "unavailable";
}

}  // namespace

// Approval is tested before the value is parsed. Dropping NaN and infinity here matters because
// one of them would spoil every sum, sort and percentile computed later.
std::optional<double> _visible_number(const Json& row, const std::string& field) {
  if (!approved(row, field)) return std::nullopt;
  const auto v = diagnosis::_num(jget(row, field));
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// Built in two passes: season rows first, then fixtures, which only fill gaps. A team without any
// name in its season row is stored under its own id, and that id marks the name as still open.
std::map<std::string, std::string> team_names(const std::vector<Json>& season_rows, const std::vector<Json>& fixtures,
                                              const Json& competition) {
  std::map<std::string, std::string> names;
  const auto comp = competition.is_null() ? std::optional<std::string>() : std::optional<std::string>(text_of(competition));
  for (const Json& s : season_rows) {
    // With a null competition, comp is empty, so only rows that carry neither competition field
    // pass.
    if (!first_team(s) || _field(s, {"table_competition_id", "competition_id"}) != comp) continue;
    const auto id = jfind(s, "team_id");
    if (!id) continue;
    const std::string key = text_of(*id);
    // emplace keeps the first row of a team; later season rows for the same id change nothing.
    names.emplace(key, _field(s, {"club_name", "team_name", "name"}).value_or(key));
  }
  for (const Json& f : fixtures)
    for (const auto& [id_key, name_key] : {std::pair{"home_team_id", "home_club_name"}, std::pair{"away_team_id", "away_club_name"}}) {
      const Json* id = jfind(f, id_key);
      const auto club = _field(f, {name_key});
      if (!id || !club) continue;
      const std::string key = text_of(*id);
      auto it = names.find(key);
      // Writes only when the team is unknown or its name is still the bare id. For id 42, "42" is
      // replaced by the first club name found, and later fixtures then leave that name alone.
      if (it == names.end() || it->second == key) names[key] = *club;
    }
  return names;
}

// Output order follows input order, with nested rows taking the place of their parent. Fields of
// the parent are not copied into them, so each nested row must carry its own ids and statistics.
std::vector<Json> expand_competition_rows(const std::vector<Json>& rows, const std::string& file) {
  std::vector<Json> out;
  out.reserve(rows.size());
  for (const Json& row : rows) {
    const Json& cell = jget(row, "team_rows_json");
    Json list;
    if (cell.is_string()) {
      list = parse_json_cell(cell.get_ref<const std::string&>(), file,
                             "player " + value_text(jget(row, "player_id")) + ", column team_rows_json");
    } else if (cell.is_array()) {
      list = cell;
    }
    // An absent cell, an empty array or parsed content that is not an array falls to the else
    // branch, so no player disappears. Moving the elements is fine because list is a local copy.
    if (list.is_array() && !list.empty())
      for (Json& r : list) out.push_back(std::move(r));
    else
      out.push_back(row);
  }
  return out;
}

// The two averages are independent: a match with only xg_for approved counts for that mean alone.
// A null competition takes the team's rows from all competitions.
SeasonXg season_xg(const std::vector<const Json*>& match_rows, const Json& managed_team_id, const Json& competition) {
  std::vector<double> xf, xa;
  if (managed_team_id.is_null()) return {};
  const std::string team = text_of(managed_team_id);
  for (const Json* r : match_rows) {
    if (text_of(jget(*r, "team_id")) != team) continue;
    if (!competition.is_null() && text_of(jget(*r, "competition_id")) != text_of(competition)) continue;
    if (auto v = _visible_number(*r, "xg_for")) xf.push_back(*v);
    if (auto v = _visible_number(*r, "xg_against")) xa.push_back(*v);
  }
  return {mean(xf), mean(xa)};
}

// Walks the fixtures for results and looks up at most one match row for each to get xG. A fixture
// without such a row still counts in n, so the xG means can rest on fewer matches than the points.
Json record_against_teams(const std::set<std::string>& team_ids, const Json& managed_team_id,
                          const std::vector<const Json*>& fixtures, const std::vector<const Json*>& match_rows,
                          const SeasonXg& season, int64_t minimum_matches) {
  std::vector<std::string> results;
  std::vector<double> xf, xa;
  const std::string managed = managed_team_id.is_null() ? std::string() : text_of(managed_team_id);
  for (const Json* f : fixtures) {
    if (managed.empty()) break;
    const std::string home = text_of(jget(*f, "home_team_id"));
    const std::string away = text_of(jget(*f, "away_team_id"));
    const bool at_home = home == managed;
    if (!at_home && away != managed) continue;
    if (!team_ids.count(at_home ? away : home)) continue;
    const auto hg = diagnosis::_num(jget(*f, "home_goals"));
    const auto ag = diagnosis::_num(jget(*f, "away_goals"));
    // Both the goals and the played flag are required, so a fixture with a score but no flag is
    // left out.
    if (!hg || !ag || !played(*f)) continue;
    // Goals are turned to the managed team's view: an away match ending 1-2 gives gf 2 and ga 1, a
    // win.
    const double gf = at_home ? *hg : *ag, ga = at_home ? *ag : *hg;
    results.push_back(gf > ga ? "W" : gf == ga ? "D" : "L");
    const std::string date = text_of(jget(*f, "date"));
    for (const Json* r : match_rows) {
      if (text_of(jget(*r, "date")) != date || text_of(jget(*r, "team_id")) != managed ||
          !team_ids.count(text_of(jget(*r, "opponent_team_id"))) || !joined(*r))
        continue;
      if (auto v = _visible_number(*r, "xg_for")) xf.push_back(*v);
      if (auto v = _visible_number(*r, "xg_against")) xa.push_back(*v);
      // Stops at the first fitting row, so duplicate rows for one date cannot weigh a match twice.
      break;
    }
  }
  Json counts = Json::object();
  double points = 0;
  for (const std::string& r : results) {
    // The right side is evaluated before counts[r] inserts a key, so a first result takes the 1.
    // Outcomes that never occurred have no key at all; readers must not expect a zero.
    counts[r] = counts.contains(r) ? counts[r].get<int64_t>() + 1 : 1;
    points += r == "W" ? 3 : r == "D" ? 1 : 0;
  }
  const auto n = static_cast<int64_t>(results.size());
  const auto xf_mean = mean(xf), xa_mean = mean(xa);
  // One win, one draw and one loss give 4 points and ppm 1.33; no matches give null. The xG
  // differences are this record minus the season, so a positive xg_against_vs_season means more xG
  // conceded than usual.
  return Json{{"n", n},
              {"results", counts},
              {"ppm", n ? Json(points / static_cast<double>(n)) : Json(nullptr)},
              {"xg_for_mean", opt_json(xf_mean)},
              {"xg_against_mean", opt_json(xa_mean)},
              {"xg_for_vs_season", opt_json(minus(xf_mean, season.xg_for))},
              {"xg_against_vs_season", opt_json(minus(xa_mean, season.xg_against))},
              {"status", n < minimum_matches ? "too few matches" : "available"}};
}

// Works in three steps: collect the league's defenders, build one pool of shrunk rates per metric,
// then place the opponent's defenders in those pools. The opponent's own players are part of the
// pools. The two minimums have defaults, but a config without shrinkage_k throws.
Json defender_weakness_proxies(const std::vector<Json>& rows, const Json& opponent_id, const Json& competition,
                               const Json& config) {
  const double min_minutes = jnum_or(config, "minimum_defender_minutes", 900);
  const double weak_at = jnum_or(config, "weakness_percentile", 25);
  const double k = config.at("shrinkage_k").get<double>();
  const std::string comp = competition.is_null() ? std::string() : text_of(competition);
  const std::string opponent = opponent_id.is_null() ? std::string() : text_of(opponent_id);
  struct Metric {
    const char* name;
    const char* num;
    const char* den;
  };
  const Metric metrics[] = {{"aerial_win_pct", "headers_won", "aerial_challenges_attempted"},
                            {"tackle_win_pct", "tackles_completed", "tackles_attempted"}};
  std::vector<const Json*> league;
  for (const Json& r : rows) {
    if (competition.is_null() || text_of(jget(r, "competition_id")) != comp) continue;
    const Json& slot = jget(r, "team_slot");
    // A row without a slot is kept like slot 0; other slots are skipped. The "0.0" spelling covers
    // ids that were stored as floating-point numbers.
    if (!slot.is_null() && text_of(slot) != "0" && text_of(slot) != "0.0") continue;
    const Json& m = jget(r, "minutes");
    // Null minutes count as 0 and so fail any positive minimum, while unreadable minutes always
    // drop the row.
    const auto minutes = m.is_null() ? std::optional<double>(0) : diagnosis::_num(m);
    if (!minutes || *minutes < min_minutes) continue;
    bool defender = false;
    std::string pos = text_of(jget(r, "position"));
    // Commas become slashes so one split handles both: "dc, mc" yields DC and MC, and one matching
    // code is enough.
    std::replace(pos.begin(), pos.end(), ',', '/');
    size_t start = 0;
    while (start <= pos.size()) {
      size_t end = pos.find('/', start);
      if (end == std::string::npos) end = pos.size();
      std::string code = pos.substr(start, end - start);
      // For a blank code the search returns npos, so this erases everything; the next line then
      // works on empty text without harm.
      code.erase(0, code.find_first_not_of(" \t"));
      code.erase(code.find_last_not_of(" \t") + 1);
      for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      defender = defender || code == "DC" || code == "DL" || code == "DR";
      start = end + 1;
    }
    if (defender) league.push_back(&r);
  }
  std::set<std::string> missing;
  struct Pool {
    std::optional<double> rate;
    std::vector<double> values;
  };
  std::vector<Pool> pools(2);
  for (size_t m = 0; m < 2; ++m) {
    double nsum = 0, dsum = 0;
    std::vector<std::pair<double, double>> usable;
    for (const Json* r : league) {
      const auto num = _visible_number(*r, metrics[m].num), den = _visible_number(*r, metrics[m].den);
      if (num && den && *den > 0) {
        usable.emplace_back(*num, *den);
        nsum += *num, dsum += *den;
      } else {
        // A field is listed once even if many defenders lack it. A denominator that is present but
        // zero excludes the player without naming the field as missing.
        if (!num) missing.insert(metrics[m].num);
        if (!den) missing.insert(metrics[m].den);
      }
    }
    if (!usable.empty() && dsum > 0) {
      pools[m].rate = nsum / dsum;
      // Shrinkage adds k imaginary attempts at the pool's rate, which is weighted by attempts.
      // With k 50 and rate 0.5, 30 of 50 becomes 55/100 = 0.55, but 3 of 5 only 28/55 = 0.51, so
      // small samples stay near the average.
      for (const auto& [num, den] : usable) pools[m].values.push_back((num + k * *pools[m].rate) / (den + k));
    }
  }
  Json players = Json::array();
  for (const Json* r : league) {
    if (text_of(jget(*r, "team_id")) != opponent) continue;
    Json record = Json::object();
    Json weak = Json::array();
    for (size_t m = 0; m < 2; ++m) {
      const auto num = _visible_number(*r, metrics[m].num), den = _visible_number(*r, metrics[m].den);
      const Pool& pool = pools[m];
      std::optional<double> value, pct;
      if (num && den && *den > 0 && pool.rate && !pool.values.empty()) {
        // Must stay the same formula as in the pool, since the percentile compares this value with
        // those.
        const double shrunk = (*num + k * *pool.rate) / (*den + k);
        bool in_range = shrunk >= 0 && shrunk <= 1;
        // A single pool value outside 0 to 1 makes this metric unavailable for every player,
        // because the percentile would rest on a faulty scale.
        for (double v : pool.values) in_range = in_range && v >= 0 && v <= 1;
        if (in_range) value = shrunk, pct = _mid_percentile(shrunk, pool.values);
      }
      if (value)
        record[metrics[m].name] = Json{{"value", *value * 100}, {"percentile", opt_json(pct)}, {"status", "proxy"}, {"shrinkage_k", k}};
      else
        record[metrics[m].name] = Json{{"value", nullptr}, {"percentile", nullptr}, {"status", "unavailable"}};
      // The threshold is inclusive: with the default of 25, a percentile of exactly 25 is flagged.
      // A metric without a percentile is never flagged.
      if (pct && *pct <= weak_at) weak.push_back(metrics[m].name);
    }
    players.push_back(Json{{"player_id", jget(*r, "player_id")},
                           {"name", name_of(*r)},
                           {"position", jget(*r, "position")},
                           {"minutes", jget(*r, "minutes")},
                           {"metrics", record},
                           {"weakness_flags", weak.empty() ? Json::array() : Json::array({"possible target (proxy)"})},
                           {"weakness_fields", weak}});
  }
  Json pool_rates = Json::object();
  for (size_t m = 0; m < 2; ++m) {
    std::vector<double> v = pools[m].values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    std::optional<double> lo, mid, hi;
    // The values are sorted above, so the ends are the extremes. For 0.4, 0.5, 0.6 and 0.7 the
    // median is the mean of the middle two, 55 percent. An empty pool leaves all three null.
    if (n) lo = v.front() * 100, hi = v.back() * 100, mid = (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) * 100;
    pool_rates[metrics[m].name] =
        Json{{"n", n}, {"min", opt_json(lo)}, {"median", opt_json(mid)}, {"max", opt_json(hi)}, {"scale", "percent"}};
  }
  Json missing_list = Json::array();
  for (const std::string& f : missing) missing_list.push_back(f);
  const bool any = !players.empty();
  return Json{{"status", any ? "proxy" : "unavailable"},
              {"players", players},
              {"reason", any ? Json(nullptr) : Json("No opponent DC/DR/DL row met the minute and visible-stat requirements.")},
              {"missing_fields", missing_list},
              {"minimum_minutes", min_minutes},
              {"league_defender_count", league.size()},
              {"pool_rates", pool_rates},
              {"evidence_class", "AGENT_INFERENCE"}};
}

// Splits the opponent's players by minutes and ranks each group, so a short spell with a high rate
// cannot push out a regular. A null opponent or competition yields empty lists.
Json set_piece_headers_line(const std::vector<Json>& rows, const Json& opponent_id, const Json& competition,
                            const Json& aerial_flag, double minimum_minutes) {
  struct Rate {
    double rate;
    std::string name;
    Json record;
  };
  std::vector<Rate> top, low;
  if (!opponent_id.is_null() && !competition.is_null())
    for (const Json& r : rows) {
      if (text_of(jget(r, "team_id")) != text_of(opponent_id) || text_of(jget(r, "competition_id")) != text_of(competition))
        continue;
      const auto headers = _visible_number(r, "headers_won"), minutes = _visible_number(r, "minutes");
      if (!headers || !minutes || *minutes <= 0) continue;
      // Twenty headers in 900 minutes give 2.0 per 90; zero minutes were excluded above, so the
      // division is defined.
      const double rate = *headers * 90 / *minutes;
      const bool small = *minutes < minimum_minutes;
      Rate entry{rate, name_of(r),
                 Json{{"player_id", jget(r, "player_id")}, {"name", name_of(r)}, {"headers_won_per90", rate},
                      {"minutes", *minutes}, {"status", small ? "low sample" : "save_consistent"}}};
      (small ? low : top).push_back(std::move(entry));
    }
  auto order = [](std::vector<Rate>& v) {
    // Higher rates come first and ties go by name, which keeps the output steady when the input
    // order changes.
    std::stable_sort(v.begin(), v.end(), [](const Rate& a, const Rate& b) { return a.rate != b.rate ? a.rate > b.rate : a.name < b.name; });
  };
  order(top);
  order(low);
  Json best = Json::array(), small = Json::array();
  for (size_t i = 0; i < top.size() && i < 3; ++i) best.push_back(top[i].record);
  for (const Rate& r : low) small.push_back(r.record);
  // Only the ranked group decides the status; low-sample players are listed in full but do not
  // make the line available.
  const bool any = !best.empty();
  return Json{{"top_headers_won_per_90", best},
              {"low_sample", small},
              {"minimum_minutes", minimum_minutes},
              {"aerial_flag", aerial_flag},
              {"status", any ? "save_consistent" : "unavailable"},
              {"reason", any ? Json(nullptr) : Json("No visible opponent headers_won and minutes rows are available.")},
              {"what", "Top three opponent headers-won rates per 90 and team aerial flag"},
              {"why", "Visible league player-season header counts are ranked by headers won per 90."},
              {"evidence", best},
              {"confidence", {{"level", any ? "low" : "unavailable"},
                              {"reason", "Player rates are save-consistent proxies; corners and set-piece goals are unavailable."}}},
              {"risk", "Header volume does not establish set-piece delivery or conversion."},
              {"next_step", Json::array({"corner deliveries", "set-piece goals"})},
              {"evidence_class", "AGENT_INFERENCE"},
              {"source_rank", 4}};
}

}  // namespace fmk::opposition
