#pragma once
// Per-competition player rows from the league season statistics, their aggregation per player and
// competition (player_competition_stats.csv), and the league-season overlay of the diagnosis rows.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 15> PLAYER_COMPETITION_FIELDS = {
    "minutes", "goals", "expected_goals", "tackles_completed", "tackles_attempted", "headers_won",
    "aerial_challenges_attempted", "starts", "substitute_appearances", "saves_held", "saves_parried", "saves_tipped",
    "shots_on_target_faced", "yellow_cards", "red_cards"};

// The derived values of a competition row after the counts, in row order.
inline constexpr std::array<std::string_view, 8> COMPETITION_DERIVED_FIELDS = {
    "saves", "save_ratio", "goals_per90", "xg_per90", "tackles_completed_per90", "headers_won_per90",
    "aerial_win_pct", "tackle_win_pct"};

// The columns of a competition row, in order.
const std::vector<std::string>& competition_row_columns();
// Those of player_competition_stats.csv: the row's, then team_ids and team_rows_json.
const std::vector<std::string>& competition_stats_columns();
// The header of an empty player_competition_stats.csv.
const std::vector<std::string>& empty_competition_stats_columns();

// One row per league season-statistic record, in reader order.
CompactTable _player_competition_rows(const ReaderTables& tables, const Json& field_config,
                                      const TeamLeagues& league_by_team);
// One row per (player, competition), ordered by the text pair, counts summed over the teams.
CompactTable _aggregate_player_competition_rows(RowSubset rows);
// player_competition_stats.csv (atomically); an empty table leaves the eight-column header alone.
void write_player_competition_stats(const fs::path& path, const CompactTable& aggregated);
// The text that write_player_competition_stats writes.
std::string player_competition_stats_text(const CompactTable& aggregated);
// The text of the aggregation of `rows` handed to `take` part by part in file order, the parts
// aggregated on several threads: the aggregated table is never held whole.
void take_aggregated_competition_stats(RowSubset rows, const std::function<void(std::string&)>& take);

// The overlay columns of a diagnosis row: league_season_<field> and its status for every count
// and derived field, then league_season_competition_id and league_season_competition_status.
std::vector<std::string> league_season_columns();
// The columns of diagnosis_players.csv (a verified attribute that is canonical stands twice).
std::vector<std::string> diagnosis_columns(const std::vector<std::string>& verified_attributes);
// Fills the overlay columns of each diagnosis row from the competition row of its player, team and
// league (the first such row); rows without one keep them empty. The table must have the columns.
void apply_league_season_overlay(CompactTable& diagnosis_rows, RowSubset competition_rows);
// The same made once for many tables of diagnosis rows (it only reads the competition rows).
class LeagueSeasonOverlay {
 public:
  explicit LeagueSeasonOverlay(RowSubset competition_rows);
  void apply(CompactTable& diagnosis_rows) const;

 private:
  const CompactTable* comp_ = nullptr;
  std::unordered_map<std::string, size_t> first_;  // the first competition row of each (player, team, competition)
};

}  // namespace fmk::adapters
