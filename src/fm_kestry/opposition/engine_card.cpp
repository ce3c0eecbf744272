/*
 * Builds a short card of an opponent's players, ranked by how their season metrics compare with
 * players of the same position group in one competition. Control narrows step by step: approved
 * metrics per group, then teams in the competition, then first-team players of those teams, then
 * the opponent's own players with enough minutes. Each survivor gets the mean of its metric
 * percentiles, and the three highest means become JSON entries with any weakness flag and its
 * explanation.
 */
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::first_team;
using detail::text_of;

namespace {

// Only the first normalized position code decides the group, so a player with several positions is
// compared in one group. No codes gives an empty string, which the caller uses to drop the row.
std::string group_of(const Json& row) {
  const auto codes = adapters::normalize_position_codes(jget(row, "position"));
  return codes.empty() ? std::string() : adapters::normalize_position_group(std::string_view(codes.front()));
}

}  // namespace

Json _opponent_player_card(const std::vector<Json>& player_rows, const std::vector<Json>& season_rows,
                           const Json& opponent_id, const Json& competition, const Json& profile_rules,
                           const Json& role_metric_fields, const Json& field_status) {
  // Null inputs return an empty array before any rule is read; past this point a missing rule key
  // makes at() throw.
  if (opponent_id.is_null() || competition.is_null()) return Json::array();
  const Json& status_fields = profile_rules.at("player_metric_status_fields");
  const double min_minutes = profile_rules.at("player_minimum_minutes").get<double>();
  const double weak = profile_rules.at("player_weakness_percentile").get<double>();
  // A metric counts only when the rules name a status field for it and that field's status is
  // verified or save_consistent; others are silently left out.
  std::map<std::string, std::vector<std::string>> eligible;
  for (const auto& [group, metrics] : role_metric_fields.items())
    for (const Json& m : metrics) {
      const Json& status_name = jget(status_fields, m.get<std::string>());
      if (!status_name.is_string()) continue;
      const auto st = jstr(jget(field_status, status_name.get<std::string>()), "status");
      if (st == "verified" || st == "save_consistent") eligible[group].push_back(m.get<std::string>());
    }
  const std::string comp = text_of(competition);
  // Team ids come from the season rows, and player rows are then matched to the competition
  // through their team id. A season row with no competition id never matches.
  std::set<std::string> league;
  for (const Json& s : season_rows)
    if (first_team(s) && _field(s, {"table_competition_id", "competition_id"}) == comp)
      if (auto id = _field(s, {"team_id"})) league.insert(*id);
  struct Candidate {
    const Json* row;
    std::string group;
  };
  // Candidates point into player_rows rather than copying, so that vector must stay unchanged
  // while they are used. They cover the whole competition because they also supply the comparison
  // pools.
  std::vector<Candidate> candidates;
  for (const Json& p : player_rows) {
    const auto team = _field(p, {"team_id"});
    if (!team || !league.count(*team) || !first_team(p)) continue;
    const std::string g = group_of(p);
    if (!g.empty() && role_metric_fields.contains(g)) candidates.push_back({&p, g});
  }
  struct Scored {
    const Json* row;
    std::string group;
    double perf;
    Json metrics;
  };
  std::vector<Scored> scored;
  const std::string them = text_of(opponent_id);
  for (const Candidate& c : candidates) {
    if (_field(*c.row, {"team_id"}) != them) continue;
    // Missing minutes count as zero. The minimum applies only to the opponent's players being
    // scored; peers below it still enter the pools.
    const double minutes = diagnosis::_num(jget(*c.row, "minutes")).value_or(0);
    if (minutes < min_minutes) continue;
    double sum = 0;
    Json used = Json::array();
    for (const std::string& m : eligible[c.group]) {
      // The pool includes the scored player and skips peers lacking this metric, so its size can
      // differ between metrics.
      std::vector<double> pool;
      for (const Candidate& o : candidates)
        if (o.group == c.group)
          if (auto v = diagnosis::_num(jget(*o.row, m))) pool.push_back(*v);
      if (auto pct = _mid_percentile(diagnosis::_num(jget(*c.row, m)), pool)) {
        sum += *pct;
        used.push_back(m);
      }
    }
    // The mean divides by the metrics that gave a percentile, so gaps are not treated as zero: 80
    // and 60 with a third missing gives 70. Players with none are omitted.
    if (!used.empty()) scored.push_back({c.row, c.group, sum / static_cast<double>(used.size()), used});
  }
  // Stable sorting keeps tied players in player_rows order, which also decides who takes the last
  // of the three places.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.perf > b.perf; });
  Json card = Json::array();
  for (size_t i = 0; i < scored.size() && i < 3; ++i) {
    const Scored& s = scored[i];
    const Json& row = *s.row;
    // The comparison is strict: with a threshold of 40, a mean of 39.9 is flagged and 40 is not.
    const bool flagged = s.perf < weak;
    Json details = Json::array();
    if (flagged)
      details.push_back(Json{{"what", "below_group_median"},
                             {"why", "Position-group performance percentile is below the configured threshold."},
                             {"evidence", s.metrics},
                             {"next_step", s.metrics},
                             {"confidence", {{"level", "low"}, {"reason", "position-group performance proxy"}}},
                             {"risk", "This is a proxy over available season metrics, not an attribute assessment."},
                             {"evidence_class", "AGENT_INFERENCE"},
                             {"source_rank", 4}});
    const auto name = _field(row, {"name", "player_name"});
    // The contains check is needed because indexing a const JSON object requires the key to exist.
    // The uid is used only when player_id is absent; a null player_id is kept.
    card.push_back(Json{{"player_id", row.contains("player_id") ? row["player_id"] : jget(row, "uid")},
                        {"name", name.value_or("unavailable")},
                        {"position_group", s.group},
                        {"perf_pct", s.perf},
                        {"weakness_flags", flagged ? Json::array({"below_group_median"}) : Json::array()},
                        {"weakness_flag_details", details},
                        {"status", "save_consistent"},
                        {"basis", "position-group league performance percentiles from status-approved metrics"},
                        {"minutes", detail::opt_json(diagnosis::_num(jget(row, "minutes")))}});
  }
  return card;
}

}  // namespace fmk::opposition
