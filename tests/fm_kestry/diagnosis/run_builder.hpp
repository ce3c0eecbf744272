#pragma once
// A small run directory for the diagnosis tests: a few leagues of 8 to 20 teams with a season of
// results, team-match statistics, league-screen season rows, squads with positions and ability, and the
// managed team's match positions. Tests change the rows before writing them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::testing {

namespace fs = std::filesystem;

struct BuilderLeague {
  std::string competition_id;
  int teams = 10;
  int first_team_id = 100;
  int rounds = 2;  // round robins; fixtures after the game date stay unplayed
};

class RunBuilder {
 public:
  // The first league's first team is the managed team unless `managed_team` says otherwise.
  explicit RunBuilder(std::vector<BuilderLeague> leagues, uint64_t seed = 7);

  std::string managed_team;
  std::string game_date = "2027-01-14";
  std::string first_match_date = "2026-08-08";
  std::string save_sha256 = "feedfacefeedface";

  // Fills the rows below from the leagues (call again after changing the settings above).
  RunBuilder& build();

  // The tables, as the import writes them (one row map per CSV row).
  std::vector<Json> fixtures;           // fixtures.csv
  std::vector<Json> team_matches;       // team_matches.csv: the managed team's played matches
  std::vector<Json> league_rows;        // team_match_stats.csv: one row per team side
  std::vector<Json> season_rows;        // team_season_stats.csv
  std::vector<Json> players;            // diagnosis_players.csv
  std::vector<Json> match_positions;    // match_positions.csv: the managed team's players
  std::vector<Json> league_positions;   // league_positions.csv

  // A played cup match of the managed team, added to team_matches only.
  void add_cup_match(const std::string& competition_id, const std::string& date);
  // The managed team's players (row indices into `players`), in squad order.
  std::vector<size_t> managed_players() const;
  // The match-position rows of one player (indices into `match_positions`), by date.
  std::vector<size_t> starts_of(const std::string& player_id) const;

  // Writes every table and save_context.json into `dir`.
  void write(const fs::path& dir) const;

  // Team strength: higher finishes higher. Set before build().
  std::vector<double> strength_override;  // by team order over all leagues, empty: by team order

 private:
  std::vector<BuilderLeague> leagues_;
  uint64_t seed_;
};

}  // namespace fmk::testing
