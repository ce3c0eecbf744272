#pragma once
// The user view's front door: the Office (this week on one screen), the squad list and the player
// profile. Everything is read from the last analysis and the run status; nothing is written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// The query's `save` code shows its message on the save card.
std::string render_office(const std::filesystem::path& run_dir, const QueryMap& query = {});
// `tab` ("loans" or the first team) and `sort` (position, age, rating, minutes, contract).
std::string render_squad(const std::filesystem::path& run_dir, const QueryMap& query);
std::string render_player(const std::filesystem::path& run_dir, const std::string& player_id,
                          const std::optional<std::string>& position = std::nullopt);

// The pages' own short formats.
namespace office {
std::string _money(const Json& value);   // -€2.5M, €750K, "-"
std::string _date(const Json& value);    // "14 Jan", "-"
std::string _crest_letters(const std::string& name);
std::string _rating(const Json& value);  // the chip
std::string _attr(const Json& value);    // the chip
// The advice split into its headline and the rest (first ":" else first ".").
std::pair<std::string, std::string> _advice_parts(const std::string& advice);
// First-team contracts ending on or before the same date a year after the game date.
int _contracts_within_year(const std::vector<Json>& first_team, const Json& game_date);
// The profile page of a player card (LivePlayerCard, or the unavailable answer).
std::string _profile(const std::filesystem::path& run_dir, const std::string& player_id, const Json& card);
// The 8 newest .fm files across the folders, newest first.
std::vector<std::filesystem::path> _recent_saves(const std::vector<std::filesystem::path>& dirs);
}  // namespace office

}  // namespace fmk::ui
