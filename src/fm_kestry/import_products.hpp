#pragma once
// The fixed products of a save import, written beside its output: every later command reads them, so
// none of them is ever another command's output.
#include <array>
#include <string_view>

namespace fmk {

// In the order the import puts them in place.
inline constexpr std::array<std::string_view, 21> kImportProducts = {
    "league_hierarchy.json",    "players_pool.csv",        "diagnosis_players.csv", "player_competition_stats.csv",
    "staff.json",               "injuries.json",           "squad_players.json",    "club_finances.json",
    "training.json",            "save_context.json",       "tactics.json",          "selections.json",
    "set_piece_takers.json",    "match_positions.csv",     "fixtures.csv",          "team_match_stats.csv",
    "team_match_positions.csv", "team_match_positions_meta.json", "league_positions.csv",
    "team_season_stats.csv",    "team_matches.csv"};

}  // namespace fmk
