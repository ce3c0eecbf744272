/*
 * Builds comparison pools of players for each competition and position group, and holds the
 * percentile and spread calculations used on such pools. Season rows are read first, because they
 * settle which teams count and which competition each belongs to; player rows are then matched
 * against that map. A team contributes at most one player to a group, so a pool describes teams'
 * main players rather than whole squads. Metric pools are cut from the same chosen players, not
 * from a fresh selection.
 */
#include "fm_kestry/diagnosis/player_benchmarks.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/numfmt.hpp"

namespace fmk::diagnosis {

namespace {

// The first team: no slot, or slot 0.
bool senior_slot(const RowRef& row) {
  const Json slot = row.get("team_slot");
  if (slot.is_null()) return true;
  if (slot.is_string()) {
    const auto& s = slot.get_ref<const std::string&>();
    return s.empty() || s == "0";
  }
  if (slot.is_boolean()) return !slot.get<bool>();
  if (slot.is_number()) return slot.get<double>() == 0;
  return false;
}

struct Kept {
  size_t row;
  double minutes;
};

}  // namespace

std::string position_benchmark_group(std::string_view position_code) {
  return adapters::normalize_position_group(position_code);
}

PositionStarterBenchmarks build_position_starter_benchmarks(const RowsArg& player_rows_arg,
                                                            const RowsArg& team_season_rows,
                                                            const MetricColumns* metric_columns,
                                                            double minimum_matches) {
  // Eligible teams: first-team season rows with enough matches; the last row decides the competition.
  const Rows seasons = _load(team_season_rows);
  std::unordered_map<std::string, std::string> eligible;
  for (size_t i = 0; i < seasons.size(); ++i) {
    const RowRef r = seasons[i];
    if (!senior_slot(r)) continue;
    // Written as "not at least": a NaN count never makes a team eligible.
    if (!(r.num("matches_played").value_or(0.0) >= minimum_matches)) continue;
    eligible[r.text("team_id")] = r.text("competition_id");
  }

  // Per (competition, group, team): the candidate with the most minutes; the first wins a tie.
  const Rows players = _load(player_rows_arg);
  std::map<std::tuple<std::string, std::string, std::string>, Kept> kept;
  for (size_t i = 0; i < players.size(); ++i) {
    const RowRef r = players[i];
    auto team = eligible.find(r.text("team_id"));
    if (team == eligible.end()) continue;
    // A row without a league takes the competition of its team. A row naming a different one is
    // dropped, so minutes from another league cannot win a place in this pool.
    const std::string competition = r.empty("league_id") ? team->second : r.text("league_id");
    if (competition != team->second || !senior_slot(r)) continue;
    const auto minutes = r.num("minutes");
    if (!minutes || !(*minutes > 0)) continue;
    // Several codes can fall into one group; the set makes such a player compete once there. A
    // player whose codes span two groups competes in both.
    std::set<std::string> groups;
    for (const auto& code : adapters::normalize_position_codes(r.get("position"))) {
      groups.insert(adapters::normalize_position_group(std::string_view(code)));
    }
    for (const auto& g : groups) {
      auto key = std::make_tuple(competition, g, team->first);
      auto it = kept.find(key);
      if (it == kept.end()) {
        kept.emplace(std::move(key), Kept{i, *minutes});
      } else if (*minutes > it->second.minutes) {
        it->second = Kept{i, *minutes};
      }
    }
  }

  Json out = Json::object();
  for (const auto& [key, k] : kept) {
    const auto& [competition, group, team_id] = key;
    const RowRef r = players[k.row];
    Json entry = Json::object();
    entry["team_id"] = team_id;
    entry["player_id"] = r.get("player_id");
    entry["player"] = r.get("name");
    entry["minutes"] = k.minutes;
    const auto ca = r.num("ca");
    entry["ca"] = ca ? Json(*ca) : Json(nullptr);
    entry["ca_status"] = r.empty("ca_status") ? Json("unconfirmed") : r.get("ca_status");
    Json& pools = out[competition];
    pools[group].push_back(entry);
    if (!metric_columns) continue;
    auto metrics = metric_columns->find(group);
    if (metrics == metric_columns->end()) continue;
    for (const auto& field : metrics->second) {
      const auto value = r.num(field);
      // A chosen player without this metric is not replaced by a teammate, so a metric pool can be
      // smaller than its group pool.
      if (!value) continue;
      Json metric_entry = entry;
      metric_entry["value"] = *value;
      metric_entry["field"] = field;
      pools[group + ":" + field].push_back(std::move(metric_entry));
    }
  }
  return out;
}

std::optional<double> percentile(std::optional<double> value, const std::vector<double>& peers) {
  if (!value || peers.empty()) return std::nullopt;
  double below = 0, equal = 0;
  for (double p : peers) {
    if (p < *value) ++below;
    if (p == *value) ++equal;
  }
  // Equal peers count half: 5 among {3, 5, 5, 9} has one below and two equal, giving 100 * (1 + 1)
  // / 4 = 50.
  return 100 * (below + equal / 2) / static_cast<double>(peers.size());
}

std::optional<ValueDistribution> distribution(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  auto at = [&values, n](double fraction) {
    // Quartiles are picked from existing values, not interpolated. With six values, p25 lands at 5
    // * 0.25 = 1.25, index 1, and p75 at 3.75, index 4.
    return values[static_cast<size_t>(round_half_even(static_cast<double>(n - 1) * fraction))];
  };
  ValueDistribution d;
  d.count = n;
  d.minimum = values.front();
  d.maximum = values.back();
  d.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  d.p25 = at(0.25);
  d.p75 = at(0.75);
  return d;
}

}  // namespace fmk::diagnosis
