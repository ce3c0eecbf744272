#pragma once
// Opponent evidence beside the profile: team names of the league, the managed team's record against a set
// of teams, the opponent defenders' shrunk duel rates against the league's defenders, and its best headers
// of the ball for set pieces. All of it is an analytical hypothesis over save-consistent values.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

// A field whose status is approved and whose value reads as a finite number.
std::optional<double> _visible_number(const Json& row, const std::string& field);

// Team id to display name: the competition's first-team season rows, then club names from the fixtures.
std::map<std::string, std::string> team_names(const std::vector<Json>& season_rows, const std::vector<Json>& fixtures,
                                              const Json& competition);

// Each competition player row replaced by the team rows of its `team_rows_json`; a cell of `file` that
// cannot be parsed keeps the row whole and is named on the console.
std::vector<Json> expand_competition_rows(const std::vector<Json>& rows, const std::string& file);

// The managed team's season xG averages in the competition: {xg_for, xg_against} (null without values).
struct SeasonXg {
  std::optional<double> xg_for;
  std::optional<double> xg_against;
};
SeasonXg season_xg(const std::vector<const Json*>& match_rows, const Json& managed_team_id, const Json& competition);

// TeamSetRecord of the managed team's played matches against the set, over one competition's fixtures.
Json record_against_teams(const std::set<std::string>& team_ids, const Json& managed_team_id,
                          const std::vector<const Json*>& fixtures, const std::vector<const Json*>& match_rows,
                          const SeasonXg& season, int64_t minimum_matches);

// DefenderProxies: the opponent defenders' shrunk aerial and tackle win rates among the league's defenders.
Json defender_weakness_proxies(const std::vector<Json>& rows, const Json& opponent_id, const Json& competition,
                               const Json& config);

// HeaderLine: the opponent's best headers won per 90 and its aerial flag.
Json set_piece_headers_line(const std::vector<Json>& rows, const Json& opponent_id, const Json& competition,
                            const Json& aerial_flag, double minimum_minutes = 450);

}  // namespace fmk::opposition
