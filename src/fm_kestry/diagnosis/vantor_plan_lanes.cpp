/*
 * Turns match and season rows into JSON verdicts on a team's recent form by area. short_window
 * judges the latest recorded matches against league quantiles, while team_totals builds a snapshot
 * that delta_window compares with an earlier one; combine_lanes then merges that comparison into
 * the short-window result in place. results_window separately decides whether recent points amount
 * to a slump and ranks the areas, worst first. On its result, read_attack_chances must run before
 * read_fast_lane_verdict, which uses its reading, and slump_areas comes last because it filters on
 * what both have written. Thresholds come from config with a fallback for each.
 */
#include "fm_kestry/diagnosis/vantor_plan_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/quantiles.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"

namespace fmk::vantor_plan {

// The number of rows per area matters: delta_window warns only when every row of an area is
// checked and flagged, so attack needs three adverse metrics and the other two areas need two
// each. Adding a row makes that area's warning harder to reach. An area name that is not in
// RESULT_AREAS would never reach the output.
const std::vector<DeltaMetric> DELTA_METRICS = {
    {"attack", "npxg_per_match", "non_penalty_expected_goals", false},
    {"attack", "shots_per_match", "shots", false},
    {"attack", "shots_on_target_per_match", "shots_on_target", false},
    {"defence", "shots_on_target_against_per_match", "shots_on_target_faced", true},
    {"defence", "goals_against_per_match", "goals_against", true},
    {"ball_security", "passes_completed_per_match", "passes_completed", false},
    {"ball_security", "possession_lost_per_match", "possession_lost", true},
};
// This order is also the tie-break: the stable sort in results_window keeps it for equally rated
// areas, and unrated areas follow in it.
const std::vector<std::string_view> RESULT_AREAS = {"attack", "defence", "ball_security"};

namespace {

// A season total with any other status is left out of the snapshot rather than stored as zero. The
// goal fields below are also accepted as "unconfirmed".
const std::set<std::string> DELTA_OK_STATUS = {"derived", "verified", "save_consistent"};
const std::set<std::string> TABLE_FIELDS = {"goals_for", "goals_against"};

double r2(double v) { return round_half_even(v, 2); }

std::string text_of(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// A cell's number: JSON numbers, or text that reads wholly as a finite number.
std::optional<double> cell_number(const Json& v) { return diagnosis::_number(v); }

// A row without a slot, or with a blank one, counts as first team. "0.0" is accepted beside "0"
// for slots that were read as decimals.
bool first_team_row(const Json& row) {
  const Json* slot = jfind(row, "team_slot");
  if (!slot) return true;
  const std::string t = strip(text_of(*slot));
  return t.empty() || t == "0" || t == "0.0";
}

// Whole values become JSON integers, so 3.0 is written as 3 while 2.5 stays a double. The 1e15
// bound keeps the cast inside the range where a double holds whole numbers exactly; infinity fails
// it and is returned unchanged.
Json quantity(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

// A stored team's league matches: a whole number a season can reach, else none (a damaged snapshot).
std::optional<int64_t> season_matches(const Json& entry) {
  const std::optional<int64_t> n = jint(entry, "matches");
  // Zero passes, so callers that divide by a difference of two counts must still check that it is
  // at least 1.
  if (!n || *n < 0 || *n > 1000) return std::nullopt;
  return n;
}

// Has the same shape as the areas built by short_window, so combine_lanes can append to
// flagged_metrics and readers find both arrays.
Json area_state(const std::string& state) {
  return Json{{"state", state}, {"flagged_metrics", Json::array()}, {"checked_metrics", Json::array()}};
}

}  // namespace

std::string short_number(double v) { return format_g(v, 6); }

// The fallback covers an absent key only. A value that is present but of the wrong type is
// returned as it is, so the caller has to check the type.
Json lane_value(const Json& config, std::string_view record, std::string_view key, const Json& fallback) {
  const Json* v = jfind(jget(config, record), key);
  return v ? unwrap_value(*v) : fallback;
}

// A null fallback is passed down so that an absent key and a non-numeric value, such as the text
// "3", both end in the numeric fallback here.
double lane_number(const Json& config, std::string_view record, std::string_view key, double fallback) {
  const Json v = lane_value(config, record, key, nullptr);
  return v.is_number() ? v.get<double>() : fallback;
}

// Takes the values by copy because they must be sorted first. Callers dereference the result
// without a check, which holds because they ask for it only after their minimum pool size is met.
std::optional<double> _quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return linear_quantile(values, q);
}

// ---- recorded fast lane ----

Json short_window(const diagnosis::TeamRows& match_rows, const std::optional<std::string>& competition_id,
                  const std::optional<std::string>& team_id, const Json& config, const Json& gate) {
  // The casts drop fractions, so a configured 3.9 works as 3.
  const int64_t window = static_cast<int64_t>(lane_number(config, "fast_lane", "window_matches", 3));
  const int64_t need = static_cast<int64_t>(lane_number(config, "fast_lane", "min_adverse_matches", 2));
  const double q = lane_number(config, "fast_lane", "adverse_quantile", 0.25);
  const int64_t min_metrics = static_cast<int64_t>(lane_number(config, "fast_lane", "min_flagged_metrics", 2));
  const Json& sources = jget(gate, "metric_sources");
  // A metric without a direction is treated as higher-is-better, while any direction text other
  // than "higher_is_better" means lower is better.
  auto lower_is_better = [&](const std::string& metric) {
    const Json* d = jfind(jget(sources, metric), "direction");
    return d && text_of(*d) != "higher_is_better";
  };

  // The empty areas object lets combine_lanes still fill this result from the snapshot comparison.
  // window_matches is absent here and is added there.
  if (!competition_id || !team_id || match_rows.empty())
    return Json{{"status", "unavailable"}, {"reason", "no recorded league matches or no managed team"},
                {"areas", Json::object()}};

  const diagnosis::RecordedObservations obs = diagnosis::_recorded_match_observations(match_rows);
  // Metric name to team id (this competition only) to (date, value) pairs.
  std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, double>>>> values;
  // obs.metrics runs parallel to RECORDED_METRICS, so the same index gives the name and its data.
  for (size_t m = 0; m < diagnosis::RECORDED_METRICS.size(); ++m) {
    auto& by_team = values[std::string(diagnosis::RECORDED_METRICS[m].name)];
    for (const auto& [key, list] : obs.metrics[m].by_team) {
      auto [comp, team] = diagnosis::split_team_key(key);
      if (comp == *competition_id) by_team[team] = list;
    }
  }

  // Binomial chance that an average team is flagged on one metric by luck, taking matches as
  // independent. With window 3, need 2 and q 0.25 it is 3 * 0.0625 * 0.75 + 0.015625 = 0.15625,
  // reported as 0.156.
  double false_alarm = 0;
  for (int64_t k = need; k <= window; ++k) {
    double c = 1;
    // Builds the binomial coefficient step by step without factorials. For 2 of 3 it goes 1 * 2 /
    // 1 = 2, then 2 * 3 / 2 = 3.
    for (int64_t i = 1; i <= k; ++i) c = c * static_cast<double>(window - k + i) / static_cast<double>(i);
    false_alarm += c * std::pow(q, static_cast<double>(k)) * std::pow(1 - q, static_cast<double>(window - k));
  }

  // League cut per process metric.
  struct Cut {
    // quantile is the one actually used after the direction is applied, and pool counts single
    // team matches, not teams.
    double value, quantile;
    size_t pool;
  };
  std::map<std::string, Cut> cuts;
  const Json& areas = jget(gate, "areas");
  if (areas.is_object())
    for (const auto& [area, def] : areas.items())
      for (const Json& m : jget(def, "process")) {
        const std::string metric = text_of(m);
        // A metric listed under several areas gets one cut, shared by all of them.
        if (cuts.count(metric)) continue;
        std::vector<double> pool;
        for (const auto& [team, list] : values[metric])
          for (const auto& [date, v] : list) pool.push_back(v);
        // With fewer than 20 league values the metric gets no cut and judge skips it for every
        // team, which can leave an area with INSUFFICIENT_DATA.
        if (pool.size() < 20) continue;
        // The cut sits on the bad side of the distribution. With q 0.25, a higher-is-better metric
        // is cut at the 0.25 quantile and a lower-is-better one at 0.75.
        const double cq = lower_is_better(metric) ? 1 - q : q;
        cuts[metric] = Cut{*_quantile(pool, cq), cq, pool.size()};
      }

  // Written by judge as a side effect and cleared for each metric, so after a call it holds the
  // dates of the last metric that was judged.
  std::vector<std::string> last_dates;
  auto judge = [&](const std::string& team) {
    Json out = Json::object();
    if (!areas.is_object()) return out;
    for (const auto& [area, def] : areas.items()) {
      Json checked = Json::array(), flagged = Json::array();
      for (const Json& m : jget(def, "process")) {
        const std::string metric = text_of(m);
        auto cut = cuts.find(metric);
        if (cut == cuts.end()) continue;
        auto it = values[metric].find(team);
        // A team needs a full window for the metric. This also keeps the unsigned start index of
        // the loop below from wrapping around.
        if (it == values[metric].end() || static_cast<int64_t>(it->second.size()) < window) continue;
        // Works on a copy so the shared league values keep their order. Pairs compare by date text
        // first and by value when dates are equal.
        auto pairs = it->second;
        std::stable_sort(pairs.begin(), pairs.end());
        const bool lower = lower_is_better(metric);
        Json recent = Json::array();
        int64_t adverse = 0;
        last_dates.clear();
        for (size_t i = pairs.size() - static_cast<size_t>(window); i < pairs.size(); ++i) {
          const double v = pairs[i].second;
          recent.push_back(r2(v));
          last_dates.push_back(pairs[i].first);
          // A value exactly on the cut counts as adverse in both directions. The comparison uses
          // unrounded numbers, so the rounded ones in the output can look equal when they are not.
          if (lower ? v >= cut->second.value : v <= cut->second.value) ++adverse;
        }
        Json row = {{"metric", metric},
                    {"recent_values", recent},
                    {"league_cut", r2(cut->second.value)},
                    {"cut_quantile", cut->second.quantile},
                    {"adverse_matches", adverse},
                    {"league_matches", cut->second.pool},
                    {"direction", lower ? "lower_is_better" : "higher_is_better"}};
        if (adverse >= need) flagged.push_back(row);
        checked.push_back(std::move(row));
      }
      // Too few checked metrics takes precedence over any flags. With a minimum of 2, an area with
      // three checked and one flagged metric stays CLEAR.
      std::string state = "CLEAR";
      if (static_cast<int64_t>(checked.size()) < min_metrics) state = "INSUFFICIENT_DATA";
      else if (static_cast<int64_t>(flagged.size()) >= min_metrics) state = "EARLY_WARNING";
      out[area] = Json{{"state", state}, {"flagged_metrics", flagged}, {"checked_metrics", checked}};
    }
    return out;
  };

  // The managed team is judged first and its dates are copied at once, because judging the other
  // teams below overwrites last_dates.
  Json managed = judge(*team_id);
  Json dates = Json::array();
  for (const auto& d : last_dates) dates.push_back(d);

  std::set<std::string> league_teams;
  for (const auto& [metric, cut] : cuts)
    for (const auto& [team, list] : values[metric]) league_teams.insert(team);
  Json share = Json::object();
  if (areas.is_object()) {
    std::map<std::string, std::pair<int64_t, int64_t>> counts;  // area to (judged, warned)
    for (const auto& [area, def] : areas.items()) counts[area] = {0, 0};
    // Gives the warning a base rate by applying the same rule to every team that has values for a
    // metric with a cut. The managed team's verdict is reused, not computed again.
    for (const std::string& team : league_teams) {
      const Json judged = team == *team_id ? managed : judge(team);
      for (const auto& [area, st] : judged.items()) {
        const std::string s = text_of(jget(st, "state"));
        // Teams without enough data are left out of the denominator too. With 18 teams judged and
        // 3 warned the share is 0.167; with none judged it is null, which avoids a division by
        // zero.
        if (s == "INSUFFICIENT_DATA") continue;
        ++counts[area].first;
        if (s == "EARLY_WARNING") ++counts[area].second;
      }
    }
    for (const auto& [area, def] : areas.items()) {
      const auto [judged, warned] = counts[area];
      share[area] = Json{{"teams_judged", judged},
                         {"early_warning_share", judged ? Json(round_half_even(static_cast<double>(warned) / judged, 3))
                                                        : Json(nullptr)}};
    }
  }

  Json lane = Json::object();
  lane["status"] = "available";
  lane["window_matches"] = window;
  lane["recent_match_dates"] = dates;
  lane["league_early_warning_share"] = share;
  lane["false_alarm_rate_per_metric"] = round_half_even(false_alarm, 3);
  lane["rule"] = ">= " + std::to_string(need) + " of the last " + std::to_string(window) +
                 " matches beyond the league per-match " + short_number(q) + " quantile, in >= " +
                 std::to_string(min_metrics) + " process metrics of the area";
  lane["areas"] = managed;
  return lane;
}

// ---- since the previous analysis ----

Json team_totals(const std::vector<Json>& season_rows, const std::optional<std::string>& competition_id) {
  Json out = Json::object();
  for (const Json& row : season_rows) {
    // Without a competition id the comparison uses the text "None", so only rows carrying that
    // text match.
    if (text_of(jget(row, "competition_id")) != competition_id.value_or("None") || !first_team_row(row)) continue;
    const std::optional<double> played = cell_number(jget(row, "matches_played"));
    // A count no season reaches is a damaged cell (named where the table is read), not a number to cast.
    if (!played || *played <= 0 || *played > 1000) continue;
    Json totals = Json::object();
    for (const DeltaMetric& d : DELTA_METRICS) {
      const std::string field(d.season_field);
      const std::optional<double> v = cell_number(jget(row, field));
      if (!v) continue;
      const std::string status = text_of(jget(row, field + "_status"));
      // A field that fails the status check is missing from totals, and delta_window then leaves
      // this team out of the pool for that metric alone.
      if (DELTA_OK_STATUS.count(status) || (TABLE_FIELDS.count(field) && status == "unconfirmed")) totals[field] = *v;
    }
    // A later row for the same team replaces an earlier one. A team without any usable total is
    // still stored, because its match count is needed for the comparison of snapshots.
    out[text_of(jget(row, "team_id"))] = Json{{"matches", static_cast<int64_t>(*played)}, {"totals", totals}};
  }
  return out;
}

// Each team's rate between two snapshots is its difference in totals divided by its difference in
// matches, ranked within the league. The checks before that run in a fixed order, since later ones
// read entries and match counts that earlier ones have proved to exist.
Json delta_window(const Json& current, const Json& previous, const std::optional<std::string>& team_id,
                  const Json& config) {
  const double cut_pct = lane_number(config, "fast_lane", "delta_cut_percentile", 20);
  const int64_t min_m = static_cast<int64_t>(lane_number(config, "fast_lane", "delta_min_matches", 2));
  const int64_t max_m = static_cast<int64_t>(lane_number(config, "fast_lane", "delta_max_matches", 6));
  auto unavailable = [&](const std::string& reason, std::optional<int64_t> span = std::nullopt) {
    Json out = Json::object();
    out["status"] = "unavailable";
    out["reason"] = reason;
    if (span) out["matches_since_previous"] = *span;
    out["cut_percentile"] = quantity(cut_pct);
    out["areas"] = Json::object();
    return out;
  };
  const std::string team = team_id.value_or("");
  // Must come before current[team] and previous[team]: indexing a const JSON object with a missing
  // key is not allowed.
  if (!team_id || !jfind(current, team) || !jfind(previous, team))
    return unavailable("no previous analysis of this team in this competition");
  if (!season_matches(current[team]) || !season_matches(previous[team]))
    return unavailable("the league snapshot holds no usable match count of this team");

  // One team with fewer matches than before is enough to reject the whole snapshot, since match
  // counts cannot fall as a season moves on. Teams that are absent or unreadable on either side
  // are ignored.
  int64_t fewer = 0;
  for (const auto& [id, now] : current.items())
    if (const Json* before = jfind(previous, id); before && season_matches(now) && season_matches(*before) &&
                                                  *season_matches(now) < *season_matches(*before))
      ++fewer;
  if (fewer)
    return unavailable("previous snapshot is not an earlier point of this career (" +
                       readable::counted(fewer, "team has", "teams have") + " played fewer matches now)");

  // True if any total held in both snapshots has fallen. The tiny tolerance absorbs floating-point
  // noise in summed values. The id must exist in current.
  auto shrunk = [&](const std::string& id) {
    const Json& now = jget(current[id], "totals");
    const Json& before = jget(previous[id], "totals");
    if (!now.is_object()) return false;
    for (const auto& [field, v] : now.items())
      if (const Json* b = jfind(before, field); b && b->is_number() && v.is_number() &&
                                               v.get<double>() < b->get<double>() - 0.000000001)
        return true;
    return false;
  };
  // For our own team a fallen total ends the comparison; another team with one is only dropped
  // from the league pool below.
  if (shrunk(team))
    return unavailable(
        "a season total fell since the previous analysis (players left the squad); the difference would not be the "
        "matches in between");

  const int64_t span = *season_matches(current[team]) - *season_matches(previous[team]);
  // Both ends are inclusive, so with the defaults 2 to 6 matches pass. The span is still reported
  // on refusal.
  if (span < min_m || span > max_m)
    return unavailable(readable::counted(span, "match", "matches") + " since the previous analysis (lane uses " +
                           std::to_string(min_m) + "-" + std::to_string(max_m) + ")",
                       span);

  std::map<std::string, std::pair<Json, Json>> by_area;  // area to (checked, flagged)
  // Counts every metric defined for an area, even those that cannot be checked, so that a missing
  // metric blocks a warning.
  std::map<std::string, size_t> listed;
  for (const DeltaMetric& d : DELTA_METRICS) {
    ++listed[std::string(d.area)];
    const std::string field(d.season_field);
    std::vector<double> rates;
    std::optional<double> own;
    for (const auto& [id, now] : current.items()) {
      const Json* before = jfind(previous, id);
      if (!before || (id != team && shrunk(id))) continue;
      const Json* a = jfind(jget(now, "totals"), field);
      const Json* b = jfind(jget(*before, "totals"), field);
      const std::optional<int64_t> m_now = season_matches(now), m_before = season_matches(*before);
      // At least one match must lie between the snapshots, which also keeps the division below
      // from hitting zero.
      if (!a || !b || !a->is_number() || !b->is_number() || !m_now || !m_before || *m_now - *m_before < 1) continue;
      const int64_t played = *m_now - *m_before;
      // For example, 30 shots after 20 matches against 24 after 16 gives 6 / 4 = 1.5 per match for
      // the interval alone.
      const double rate = (a->get<double>() - b->get<double>()) / static_cast<double>(played);
      rates.push_back(rate);
      if (id == team) own = rate;
    }
    // The pool of at least 8 teams includes our own.
    if (!own || rates.size() < 8) continue;
    const double pct = *mid_rank_percentile(*own, rates);
    // Turned so that a low number is bad for every metric: at percentile 90 for goals against, the
    // adverse percentile is 10 and is flagged with a cut of 20.
    const double adverse = d.lower_is_better ? 100 - pct : pct;
    // Shown for the reader only; the flag is decided by the percentile.
    const double cut = *_quantile(rates, d.lower_is_better ? 1 - cut_pct / 100 : cut_pct / 100);
    Json row = {{"metric", std::string(d.metric)},
                {"recent_values", Json::array({r2(*own)})},
                {"league_median", r2(*_quantile(rates, 0.5))},
                {"league_percentile", round_half_even(pct, 1)},
                {"adverse_percentile", round_half_even(adverse, 1)},
                {"league_cut", r2(cut)},
                {"adverse_matches", span},
                {"league_teams", rates.size()},
                {"source", "season_player_aggregate_delta"}};
    auto& [checked, flagged] = by_area[std::string(d.area)];
    // A new map entry holds two nulls. Making them arrays lets an area with nothing flagged print
    // an empty list instead of null.
    if (checked.is_null()) checked = Json::array(), flagged = Json::array();
    if (adverse <= cut_pct) flagged.push_back(row);
    checked.push_back(std::move(row));
  }

  Json areas = Json::object();
  for (std::string_view a : RESULT_AREAS) {
    const std::string area(a);
    auto& [checked, flagged] = by_area[area];
    if (checked.is_null()) checked = Json::array(), flagged = Json::array();
    // CLEAR here means that not all listed metrics agreed. If attack has two of its three metrics
    // checked and both flagged, it is still CLEAR.
    std::string state = "CLEAR";
    if (checked.size() < 2) state = "INSUFFICIENT_DATA";
    else if (checked.size() == listed[area] && flagged.size() == listed[area]) state = "EARLY_WARNING";
    areas[area] = Json{{"state", state}, {"flagged_metrics", flagged}, {"checked_metrics", checked}};
  }
  Json out = Json::object();
  out["status"] = "available";
  out["matches_since_previous"] = span;
  out["cut_percentile"] = quantity(cut_pct);
  out["rule"] = "rate over the last " + std::to_string(span) + " matches in the league's worst " +
                short_number(cut_pct) + "% in every listed metric of the area";
  out["areas"] = areas;
  return out;
}

void combine_lanes(Json& fast, const Json& current_totals, const Json& previous,
                   const std::optional<std::string>& team_id, const Json& config) {
  Json delta;
  // Builds the same keys as an unavailable result of delta_window, so the merge below needs no
  // special case.
  if (previous.is_null()) {
    delta = Json::object();
    delta["status"] = "unavailable";
    delta["reason"] = "first analysis of this team (no earlier snapshot)";
    delta["cut_percentile"] = quantity(lane_number(config, "fast_lane", "delta_cut_percentile", 20));
    delta["areas"] = Json::object();
  } else {
    delta = delta_window(current_totals, jget(previous, "teams"), team_id, config);
  }
  delta["previous_game_date"] = previous.is_null() ? Json(nullptr) : jget(previous, "game_date");

  // By default all three areas may be acted on. A configured value that is not a list means that
  // none are.
  const Json trial_areas = lane_value(config, "fast_lane", "delta_trial_areas",
                                      Json::array({"attack", "ball_security", "defence"}));
  auto acted_on = [&](const std::string& area) {
    if (trial_areas.is_array())
      for (const Json& a : trial_areas)
        if (text_of(a) == area) return true;
    return false;
  };
  if (!jget(fast, "areas").is_object()) fast["areas"] = Json::object();
  Json& areas = fast["areas"];
  Json& delta_areas = delta["areas"];
  for (std::string_view a : RESULT_AREAS) {
    const std::string area(a);
    Json* d = delta_areas.is_object() && delta_areas.contains(area) ? &delta_areas[area] : nullptr;
    if (!d) continue;
    if (!areas.contains(area)) areas[area] = area_state("INSUFFICIENT_DATA");
    const std::string state = text_of(jget(*d, "state"));
    Json& f = areas[area];
    // The warning is downgraded in the delta result only, and the area's state in the fast lane
    // stays as it was.
    if (state == "EARLY_WARNING" && !acted_on(area)) {
      (*d)["state"] = "WATCH";
      (*d)["note"] = "short-interval warnings in this area did not persist in the FM26 validation; shown, not acted on";
    } else if (state == "EARLY_WARNING") {
      // A snapshot warning overrides even a CLEAR from the recorded matches. Its flagged metrics
      // go after the recorded ones, and warning_source tells where the state came from.
      f["state"] = "EARLY_WARNING";
      for (const Json& m : jget(*d, "flagged_metrics")) f["flagged_metrics"].push_back(m);
      f["warning_source"] = "since_previous_analysis";
    } else if (state == "CLEAR" && text_of(jget(f, "state")) == "INSUFFICIENT_DATA") {
      // A clear comparison only fills a gap in the recorded data; it never cancels a recorded
      // warning.
      f["state"] = "CLEAR";
    }
  }
  // One available source is enough for the lane. The reason is removed because it explained why
  // the lane was unavailable.
  if (text_of(jget(fast, "status")) != "available" && text_of(jget(delta, "status")) == "available") {
    fast["status"] = "available";
    fast.erase("reason");
  }
  // Stored after the loop because this is a copy, and it has to include the WATCH states and notes
  // set there.
  fast["since_previous_analysis"] = delta;
  if (!jfind(fast, "window_matches"))
    fast["window_matches"] = static_cast<int64_t>(lane_number(config, "fast_lane", "window_matches", 3));
}

// ---- results ----

Json results_window(const std::vector<Json>& team_match_rows, const std::vector<Json>& season_rows,
                    const std::optional<std::string>& competition_id, const std::optional<std::string>& team_id,
                    std::optional<double> squad_percentile, const std::optional<std::string>& game_date,
                    const Json& config) {
  const int64_t window = static_cast<int64_t>(lane_number(config, "results_lane", "window_matches", 3));
  const double shortfall_min = lane_number(config, "results_lane", "shortfall_min_points", 1.0);
  const int64_t max_wins = static_cast<int64_t>(lane_number(config, "results_lane", "slump_max_wins", 1));
  const double average = lane_number(config, "results_lane", "league_average_ppm", 1.37);
  const double spread = lane_number(config, "results_lane", "squad_ppm_spread", 0.8);
  const double prior_matches = lane_number(config, "results_lane", "prior_matches", 10);
  const double recent_weight = lane_number(config, "results_lane", "recent_weight", 0.5);
  auto unavailable = [](const std::string& reason) {
    return Json{{"status", "unavailable"}, {"reason", reason}, {"slump", false}};
  };

  // row points into the caller's team_match_rows, so a Match must not outlive this call.
  struct Match {
    const Json* row;
    std::string date, competition;
    double points;
  };
  std::vector<Match> ours;
  // Dates are compared as text on their first 10 characters, which drops any time part. Matches on
  // the game date itself are kept.
  const std::string cutoff = game_date ? game_date->substr(0, 10) : std::string();
  for (const Json& row : team_match_rows) {
    if (!team_id || text_of(jget(row, "team_id")) != *team_id || !first_team_row(row)) continue;
    if (const Json* p = jfind(row, "played")) {
      // Only an explicit "false" or "0" excludes a match; a missing or blank cell counts as
      // played.
      const std::string t = casefold(strip(text_of(*p)));
      if (t == "false" || t == "0") continue;
    }
    const std::optional<double> points = cell_number(jget(row, "points"));
    if (!points) continue;
    const std::string date = text_of(jget(row, "date")).substr(0, 10);
    if (game_date && date > cutoff) continue;
    ours.push_back({&row, date, text_of(jget(row, "competition_id")), *points});
  }
  if (ours.empty()) return unavailable("no played matches of our team in team_matches.csv");

  auto of_competition = [&](const std::string& comp) {
    std::vector<Match> out;
    for (const Match& m : ours)
      if (m.competition == comp) out.push_back(m);
    return out;
  };
  std::string league_comp = competition_id.value_or("None");
  std::vector<Match> league = of_competition(league_comp);
  // With too few matches in the requested competition, the one with most of our matches is used
  // instead. The strict comparison lets the first one seen win a tie. league_comp changes with it,
  // so the season rows further down come from the same league.
  if (static_cast<int64_t>(league.size()) < window) {
    std::vector<std::string> order;
    std::map<std::string, size_t> counts;
    for (const Match& m : ours)
      if (counts[m.competition]++ == 0) order.push_back(m.competition);
    std::string best = order.front();
    for (const std::string& c : order)
      if (counts[c] > counts[best]) best = c;
    league_comp = best;
    league = of_competition(best);
  }
  std::stable_sort(league.begin(), league.end(), [](const Match& a, const Match& b) { return a.date < b.date; });
  // Checked again after the fallback, and needed before the unsigned subtraction that finds the
  // window's start.
  if (static_cast<int64_t>(league.size()) < window)
    return unavailable(readable::counted(static_cast<int64_t>(league.size()), "league match", "league matches") +
                       " played (lane needs " + std::to_string(window) +
                       ")");

  const size_t first = league.size() - static_cast<size_t>(window);
  double points = 0;
  int64_t wins = 0;
  Json matches = Json::array();
  bool goals_for_known = true, goals_against_known = true;
  double goals_for = 0, goals_against = 0;
  for (size_t i = first; i < league.size(); ++i) {
    const Match& m = league[i];
    points += m.points;
    // A win is recognised by exactly 3 points.
    if (m.points == 3) ++wins;
    const Json& gf = jget(*m.row, "goals_for");
    const Json& ga = jget(*m.row, "goals_against");
    // One unreadable goal count makes the window's sum unknown, so the area goes unrated instead
    // of being rated on a sum that is too low.
    if (auto v = cell_number(gf)) goals_for += *v;
    else goals_for_known = false;
    if (auto v = cell_number(ga)) goals_against += *v;
    else goals_against_known = false;
    matches.push_back(Json{{"date", m.date},
                           {"opponent_team_id", jget(*m.row, "opponent_team_id")},
                           {"venue", jget(*m.row, "venue")},
                           {"goals_for", gf.is_null() ? Json(nullptr) : Json(text_of(gf))},
                           {"goals_against", ga.is_null() ? Json(nullptr) : Json(text_of(ga))},
                           {"points", quantity(m.points)}});
  }

  // Our own average uses only matches before the window, so a bad run cannot lower the expectation
  // it is measured against. It needs at least a window's worth of them.
  const size_t history = first;
  std::optional<double> own;
  if (static_cast<int64_t>(history) >= window) {
    double sum = 0;
    for (size_t i = 0; i < history; ++i) sum += league[i].points;
    own = sum / static_cast<double>(history);
  }
  std::optional<double> squad;
  // Percentile 50 gives the league average and each end moves it by the full spread. With the
  // defaults, percentile 75 gives 1.37 + 0.5 * 0.8 = 1.77 points per match.
  if (squad_percentile) squad = average + (*squad_percentile - 50) / 50 * spread;
  const double prior = squad.value_or(average);
  double per_match = prior;
  if (own) {
    // The more matches played, the more our own average counts. With 10 earlier matches at 2.0 and
    // a prior of 1.37 worth 10 matches, the weight is 0.5 and the result 1.685. The maximum keeps
    // a poor earlier record from pulling the expectation below the prior.
    const double weight = static_cast<double>(history) / (static_cast<double>(history) + prior_matches);
    per_match = std::max(prior, weight * *own + (1 - weight) * prior);
  }
  const double expected = per_match * static_cast<double>(window);
  const double shortfall = expected - points;
  // Both conditions must hold. At 1.37 per match, 4.11 points are expected from three matches: one
  // win and two defeats fall 1.11 short and are a slump, while a win, a draw and a defeat fall
  // only 0.11 short.
  const bool slump = shortfall >= shortfall_min && wins <= max_wins;

  // Area badness from the league's season rows.
  std::map<std::string, std::vector<double>> pools;
  std::map<std::string, double> own_season;
  for (const Json& row : season_rows) {
    if (text_of(jget(row, "competition_id")) != league_comp || !first_team_row(row)) continue;
    for (const char* f : {"goals_for_per_match", "goals_against_per_match", "possession_lost_per_match"}) {
      const std::optional<double> v = cell_number(jget(row, f));
      if (!v) continue;
      pools[f].push_back(*v);
      if (team_id && text_of(jget(row, "team_id")) == *team_id) own_season[f] = *v;
    }
  }
  // No percentile is given for a league pool of fewer than 8 teams' rows.
  auto pct = [&](const char* field, double v) -> std::optional<double> {
    const auto& pool = pools[field];
    if (pool.size() < 8) return std::nullopt;
    return mid_rank_percentile(v, pool);
  };
  // Mixes the window's percentile with the season's, both turned so that low is bad. At weight
  // 0.5, 10 and 40 give 25. Without a season percentile the recent one stands alone.
  auto blended = [&](const char* field, std::optional<double> recent_pct, bool flip) -> std::optional<double> {
    if (!recent_pct) return std::nullopt;
    double value = flip ? 100 - *recent_pct : *recent_pct;
    if (auto s = own_season.find(field); s != own_season.end())
      if (auto season_pct = pct(field, s->second))
        value = recent_weight * value + (1 - recent_weight) * (flip ? 100 - *season_pct : *season_pct);
    return value;
  };
  // A lower number means a worse area.
  std::map<std::string, double> badness;
  const double w = static_cast<double>(window);
  if (goals_for_known)
    if (auto b = blended("goals_for_per_match", pct("goals_for_per_match", goals_for / w), false)) badness["attack"] = *b;
  if (goals_against_known)
    if (auto b = blended("goals_against_per_match", pct("goals_against_per_match", goals_against / w), true))
      badness["defence"] = *b;
  // Ball security is rated on the season figure alone, because the window above collects goals and
  // points but no possession losses.
  if (auto s = own_season.find("possession_lost_per_match"); s != own_season.end())
    if (auto p = pct("possession_lost_per_match", s->second)) badness["ball_security"] = 100 - *p;

  Json adverse = Json::object();
  std::vector<std::string> rated, unrated;
  for (std::string_view a : RESULT_AREAS) {
    const std::string area(a);
    if (auto b = badness.find(area); b != badness.end()) {
      adverse[area] = round_half_even(b->second, 1);
      rated.push_back(area);
    } else {
      unrated.push_back(area);
    }
  }
  // Ascending, so the worst area comes first. Areas without a rating are appended after the rated
  // ones.
  std::stable_sort(rated.begin(), rated.end(),
                   [&](const std::string& a, const std::string& b) { return badness[a] < badness[b]; });
  Json order = Json::array();
  for (const auto& a : rated) order.push_back(a);
  for (const auto& a : unrated) order.push_back(a);

  // Holds every league match up to the cutoff, not just the window, so that other windows can be
  // measured with expected_ppm.
  Json league_points = Json::array();
  for (const Match& m : league) league_points.push_back(Json{{"date", m.date}, {"points", quantity(m.points)}});

  Json out = Json::object();
  out["status"] = "available";
  out["window_matches"] = window;
  out["matches"] = matches;
  out["points"] = quantity(points);
  out["expected_points"] = r2(expected);
  // The expectation of one match, so that a review over another window states that window's figure.
  out["expected_ppm"] = round_half_even(per_match, 4);
  out["expected_ppm_basis"] = Json{{"own_ppm_before_window", own ? Json(r2(*own)) : Json(nullptr)},
                                   {"squad_strength_ppm", squad ? Json(r2(*squad)) : Json(nullptr)}};
  out["shortfall"] = r2(shortfall);
  out["wins"] = wins;
  out["slump"] = slump;
  out["area_adverse_percentile"] = adverse;
  out["area_order"] = order;
  out["league_points"] = league_points;
  out["rule"] = "slump when the last " + std::to_string(window) + " league matches bring at most " +
                std::to_string(max_wins) + " win(s) and at least " + short_number(shortfall_min) +
                " point(s) below the expectation";
  return out;
}

// Every early return before attack_chances is written leaves the lane untouched, so incomplete
// data never changes the area order.
void read_attack_chances(Json& lane, const std::vector<Json>& match_rows, const std::optional<std::string>& team_id,
                         const Json& config) {
  if (text_of(jget(lane, "status")) != "available" || !team_id) return;
  const double high = lane_number(config, "results_lane", "chances_high_percentile", 70);
  // A value marked suspect or unavailable is treated as missing even when the cell holds a number.
  auto usable = [](const Json& row, const char* field) -> std::optional<double> {
    const std::string status = text_of(jget(row, std::string(field) + "_status"));
    if (status == "suspect" || status == "unavailable") return std::nullopt;
    return cell_number(jget(row, field));
  };
  std::set<std::string> window;
  double goals = 0;
  for (const Json& m : jget(lane, "matches")) {
    window.insert(text_of(jget(m, "date")).substr(0, 10));
    const std::optional<double> g = cell_number(jget(m, "goals_for"));
    if (!g) return;
    goals += *g;
  }
  // The competition's single matches: the lane's own league is that of its matches.
  std::vector<double> xg_pool, shot_pool;
  double xg = 0, shots = 0;
  size_t ours = 0;
  std::set<std::string> competitions;
  for (const Json& row : match_rows)
    if (text_of(jget(row, "team_id")) == *team_id && window.count(text_of(jget(row, "date")).substr(0, 10)))
      competitions.insert(text_of(jget(row, "competition_id")));
  // The matches are found by team and date. If those dates lead to no competition or to more than
  // one, there is no single league to rank against.
  if (competitions.size() != 1) return;
  for (const Json& row : match_rows) {
    if (text_of(jget(row, "competition_id")) != *competitions.begin() || !first_team_row(row)) continue;
    const auto x = usable(row, "xg_for"), n = usable(row, "shots");
    if (x) xg_pool.push_back(*x);
    if (n) shot_pool.push_back(*n);
    if (text_of(jget(row, "team_id")) == *team_id && window.count(text_of(jget(row, "date")).substr(0, 10))) {
      if (!x || !n) return;
      xg += *x, shots += *n, ++ours;
    }
  }
  // The number of matching rows must equal the number of window dates, so a missing match or a
  // duplicated row ends the reading here.
  if (ours != window.size() || ours == 0 || xg_pool.size() < 20 || shot_pool.size() < 20) return;
  const double w = static_cast<double>(ours);
  // The window's average per match is ranked among the league's single-match values, which include
  // our own matches.
  const double xg_pct = *mid_rank_percentile(xg / w, xg_pool), shots_pct = *mid_rank_percentile(shots / w, shot_pool);
  // Needs many chances by both measures and fewer goals than expected: 3 goals from 6.2 expected
  // qualifies if both percentiles reach the limit.
  const bool finishing = xg_pct >= high && shots_pct >= high && goals < xg;
  lane["attack_chances"] = Json{{"goals_for", quantity(goals)},
                                {"xg_for", r2(xg)},
                                {"xg_for_per_match", r2(xg / w)},
                                {"xg_league_percentile", round_half_even(xg_pct, 1)},
                                {"shots_per_match", r2(shots / w)},
                                {"shots_league_percentile", round_half_even(shots_pct, 1)},
                                {"high_percentile", high},
                                {"reading", finishing ? Json("finishing or variance") : Json(nullptr)}};
  if (!finishing) return;
  // Finishing or variance is no worst-working area: attack goes after the areas that are.
  Json order = Json::array();
  for (const Json& a : jget(lane, "area_order"))
    if (a != "attack") order.push_back(a);
  order.push_back("attack");
  lane["area_order"] = order;
}

// Moves areas that the fast lane calls CLEAR behind the others, keeping the order within each
// group. If defence is CLEAR, the order attack, defence, ball_security becomes attack,
// ball_security, defence. It uses the states as they are at the call, so the merge in
// combine_lanes has to be done by then.
void read_fast_lane_verdict(Json& lane, const Json& fast) {
  if (text_of(jget(lane, "status")) != "available" || !jget(fast, "areas").is_object()) return;
  Json clear = Json::array(), named = Json::array(), aside = Json::array();
  for (std::string_view a : RESULT_AREAS)
    if (text_of(jget(jget(jget(fast, "areas"), std::string(a)), "state")) == "CLEAR") clear.push_back(std::string(a));
  const bool finishing = !jget(jget(lane, "attack_chances"), "reading").is_null();
  for (const Json& a : jget(lane, "area_order")) {
    const bool set_aside = std::find(clear.begin(), clear.end(), a) != clear.end() || (finishing && a == "attack");
    (set_aside ? aside : named).push_back(a);
  }
  for (Json& a : aside) named.push_back(std::move(a));
  lane["area_order"] = std::move(named);
  lane["clear_areas"] = std::move(clear);
}

// Returns the areas to blame, worst first, and nothing when there is no slump. The list can also
// be empty during a slump, when each area is either clear or explained by finishing.
std::vector<std::string> slump_areas(const Json& lane) {
  std::vector<std::string> out;
  if (!jbool_or(lane, "slump", false)) return out;
  const bool finishing = !jget(jget(lane, "attack_chances"), "reading").is_null();
  // The list is absent when read_fast_lane_verdict had no areas to read, hence the array check
  // below; no area is then treated as clear.
  const Json& clear = jget(lane, "clear_areas");
  for (const Json& a : jget(lane, "area_order"))
    if (!(clear.is_array() && std::find(clear.begin(), clear.end(), a) != clear.end()) && !(finishing && a == "attack"))
      out.push_back(text_of(a));
  return out;
}

}  // namespace fmk::vantor_plan
