#pragma once
// Set-piece profile of one team from what the save exposes: per-match set-piece outcomes against its
// league, its best takers and aerial targets by attribute, and the taker lists the save stores for the
// manager's own teams. Routines, corner counts and set-piece goals are not in the save and never filled
// in. Every operation works on its arguments alone (request threads of the match plan call them).
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis::set_pieces {

struct Config {
  double min_matches = 5;
  double low_sample_min_matches = 3;
  double min_minutes = 450;
};
// config/vantor_set_pieces.json under the install root, read at every call; missing file or key: the
// default. A malformed file is a ValueError.
Config config();

// Team id -> rates (`matches` and each outcome key) of the teams with at least `min_matches` paired matches.
std::map<std::string, Json> team_outcomes(const CompactTable& match_rows, const std::string& competition_id,
                                          const std::optional<std::string>& season_start, double min_matches = 5);
Json outcome_profile(const std::map<std::string, Json>& outcomes, const std::string& team_id);
// {takers, aerial_targets, aerial_attribute_mean_regulars} of the team's rows with enough minutes.
Json takers_and_targets(const std::vector<Json>& team_rows, double min_minutes = 450, size_t top = 3);
// The stored-takers record; `team_rows` are every row of the team, `rows_by_id` the rows of the listed players.
// With `away`, a listed taker who misses the next match says so, the best fit of the others is named
// instead, and the better option is taken from the players who can play.
// With `eleven` (the names of the expected starters of the next match), a taker or option is one of them:
// a listed taker outside it is replaced by the best of them, and the better option is one of them.
Json assigned_takers(const Json& assigned, const std::vector<Json>& team_rows, const std::map<std::string, Json>& rows_by_id,
                     const availability::Absences* away = nullptr, const std::set<std::string>* eleven = nullptr);

// The team's AssignedTakers from set_piece_takers.json in `run_dir`; null when the file or the team is absent.
Json load_assigned(const std::filesystem::path& run_dir, const std::string& team_id);
// The same for each of several teams, from one reading of the file.
std::vector<Json> load_assigned(const std::filesystem::path& run_dir, const std::vector<std::string>& team_ids);

Json profile(const CompactTable& player_rows, const CompactTable& match_rows, const std::string& team_id,
             const std::string& competition_id, const std::optional<std::string>& season_start = std::nullopt,
             const Json& assigned = Json(), const availability::Roster* roster = nullptr,
             const std::set<std::string>* eleven = nullptr);

Json matchup(const Json& ours, const Json& theirs);

}  // namespace fmk::diagnosis::set_pieces
