#pragma once
// The player card of the in-game panel's API, which the player profile page shows too; the plain wording
// of an opponent threat.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// The 1-20 attributes a player's page shows, by group: technical (goalkeeping for a keeper), mental, physical.
struct AttributeGroup {
  const char* title;
  std::vector<std::string> keys;
};
const std::vector<AttributeGroup>& attribute_groups();

// The LivePlayerCard of a player id, or the unavailable answer.
Json player(const std::filesystem::path& run_dir, const std::string& player_id, int role_cards = 3,
            const std::optional<std::string>& position = std::nullopt);
// The card of the player a name finds, or the unavailable or ambiguous answer.
Json find_by_name(const std::filesystem::path& run_dir, const std::string& name,
                  const std::optional<std::string>& position = std::nullopt);
// The squad impact of a rating against incumbents (best first), with its `basis`: on player quality, else,
// when that cannot be compared, on attribute scores on both sides.
Json _impact(std::optional<double> quality, std::optional<double> attribute_score, std::vector<Json> incumbents,
             const Json& p);

}  // namespace fmk::ui
