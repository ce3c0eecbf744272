#pragma once
// The one league table every lens builds from the fixture list: the current season's league fixtures
// of the managed team's competition, cut at the season start the diagnosis uses. The Office, the
// seasons record, the briefing and the coach's call count the same matches through it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

struct LeagueTableRow {
  std::string team_id, club_uid, name, short_name;
  long long played = 0, won = 0, drawn = 0, lost = 0, gf = 0, ga = 0, points = 0;
  int position = 0;
};

struct LeagueTable {
  std::string competition_id;
  std::optional<std::string> season_start;  // the first day counted; none counts every saved season
  std::vector<LeagueTableRow> rows;        // best first: points, goal difference, goals, name
  const LeagueTableRow* team(std::string_view team_id) const;
  const LeagueTableRow* club(std::string_view club_uid) const;
};

// The table of `competition_id` from fixture rows with both scores, dated on or after `season_start`
// and before `before` (each when given). A fixture the save left unscored takes the score of the match
// record joined to it (`match_records`: team_match_stats rows with date, competition, home and away
// team ids and goals).
LeagueTable league_table_of(const CompactTable& fixtures, const std::string& competition_id,
                            const std::optional<std::string>& season_start,
                            const std::optional<std::string>& before = std::nullopt,
                            const CompactTable* match_records = nullptr);

struct LeagueScope {
  std::string competition_id;
  std::optional<std::string> season_start;
};
// The managed team's league and its season start as the diagnosis takes them (diagnosis.json), else
// worked out the same way from the run directory's tables; nothing without a league.
std::optional<LeagueScope> league_scope(const std::filesystem::path& run_dir);

// The current league table of the run directory: matches played by the game date (and before `before`);
// empty rows without a league or fixtures. `match_records`: team_match_stats.csv's league record columns
// (cells as text) when read already, with at least the rows of the league's competition.
LeagueTable current_league_table(const std::filesystem::path& run_dir,
                                 const std::optional<std::string>& before = std::nullopt,
                                 const CompactTable* match_records = nullptr);
// The columns of team_match_stats.csv the league table reads.
const std::vector<std::string>& league_record_columns();

}  // namespace fmk::diagnosis
