#pragma once
// team_season_stats.csv: one row per team of a league table, with the table's games and goals,
// season totals summed from the players' league rows, per-match rates, derived ratios, and each
// team's rank and percentile within its league.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis::team_season_stats {

inline constexpr std::array<std::string_view, 57> COUNT_FIELDS = {
    "starts", "substitute_appearances", "minutes", "rated_appearances", "player_of_the_match", "goals", "assists",
    "expected_goals", "non_penalty_expected_goals", "expected_assists", "shots", "shots_on_target",
    "shots_outside_box", "goals_outside_box", "free_kick_shots", "penalties_taken", "penalties_scored",
    "passes_attempted", "passes_completed", "progressive_passes", "key_passes", "open_play_key_passes",
    "clear_cut_chances_created", "crosses_attempted", "crosses_completed", "open_play_crosses_attempted",
    "open_play_crosses_completed", "dribbles", "offsides", "distance_km", "high_intensity_sprints",
    "aerial_challenges_attempted", "headers_won", "key_headers", "tackles_attempted", "tackles_completed",
    "key_tackles", "interceptions", "possession_won", "possession_lost", "pressures_attempted",
    "pressures_completed", "blocks", "shots_blocked", "clearances", "fouls_made", "fouls_against", "yellow_cards",
    "red_cards", "mistakes_leading_to_goal", "clean_sheets", "goals_allowed", "saves_held", "saves_parried",
    "saves_tipped", "shots_on_target_faced", "expected_goals_prevented",
};

inline constexpr std::array<std::string_view, 3> AGAINST_FIELDS = {"shots_against", "xg_against", "possession_pct"};

struct Ratio {
  std::string_view name, part, whole;
  double scale;  // 0: part minus whole instead of a ratio
};
inline constexpr std::array<Ratio, 8> DERIVED = {{
    {"pass_completion_pct", "passes_completed", "passes_attempted", 100},
    {"cross_completion_pct", "crosses_completed", "crosses_attempted", 100},
    {"tackle_win_pct", "tackles_completed", "tackles_attempted", 100},
    {"aerial_win_pct", "headers_won", "aerial_challenges_attempted", 100},
    {"pressure_success_pct", "pressures_completed", "pressures_attempted", 100},
    {"xg_per_shot", "expected_goals", "shots", 1},
    {"shots_on_target_pct", "shots_on_target", "shots", 100},
    {"goals_minus_xg", "goals_for", "expected_goals", 0},
}};

inline constexpr std::array<std::string_view, 9> LOWER_IS_BETTER = {
    "offsides",       "red_cards",     "fouls_made",      "yellow_cards",           "fouls_against",
    "goals_against", "goals_allowed", "possession_lost", "mistakes_leading_to_goal",
};

// Count statistics that are save-consistent unless the field statuses say otherwise: all but expected
// goals and those measured by place or distance.
inline constexpr std::array<std::string_view, 52> SAVE_CONSISTENT_FIELDS = [] {
  constexpr std::array<std::string_view, 5> estimated = {
      "expected_goals", "shots_outside_box", "goals_outside_box", "free_kick_shots", "distance_km",
  };
  std::array<std::string_view, 52> out{};
  size_t n = 0;
  for (auto f : COUNT_FIELDS) {
    if (std::find(estimated.begin(), estimated.end(), f) == estimated.end()) out.at(n++) = f;
  }
  if (n != out.size()) throw std::logic_error("save-consistent count statistics miscounted");
  return out;
}();

// (table competition id, team id), both as text -> verified table fields.
using VerifiedTableFields = std::map<std::pair<std::string, std::string>, std::set<std::string>>;

struct Options {
  const Json* field_statuses = nullptr;  // the `fields` map of the field-status configuration
  // team id (text) -> competition id of the team's primary league table: keeps a team in that table only
  const std::unordered_map<std::string, std::string>* league_competitions = nullptr;
  // team id (text) -> competition id written as competition_id (the team's league identity)
  const std::unordered_map<std::string, Json>* output_competitions = nullptr;
  const VerifiedTableFields* verified_table_fields = nullptr;
};

// Rows in league-table member order. Player season rows: kind, team_id, team_slot and the count
// statistics; league tables: competition_id and rows (team_id, team_slot, played, goals_for,
// goals_against, status).
CompactTable build_team_season_stats(const RowsArg& player_season_rows, const RowsArg& league_tables,
                                     const Options& options = {});

const std::vector<std::string>& team_season_stats_columns();
void write_team_season_stats(const CompactTable& rows, const fs::path& path);
void write_team_season_stats(const std::vector<Json>& rows, const fs::path& path);

}  // namespace fmk::diagnosis::team_season_stats
