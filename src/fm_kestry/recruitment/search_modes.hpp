#pragma once
// Five ways of looking at one player search. A mode sets defaults before the search (`preset`) and
// afterwards filters or re-orders the report's results into a view (`apply`); it never changes the
// report and never invents a value: a result without what the mode needs is left out and counted.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

inline constexpr std::array<std::string_view, 5> MODES = {"upgrade", "replace", "similar", "young", "custom"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> MODE_LABELS = {{
    {"upgrade", "Upgrade position"},
    {"replace", "Replace player"},
    {"similar", "Find similar"},
    {"young", "Young / development"},
    {"custom", "Custom"},
}};
inline constexpr int YOUNG_MAX_AGE = 21;

// The filter map with the mode's defaults (a new map).
Json preset(std::string_view mode, const Json& filters);

// (similarity 0-100 or nothing, number of attributes compared).
std::pair<std::optional<double>, int> similarity(const Json& reference, const Json& candidate);

// Given a player id, that player's attribute map, or null.
using AttributesOf = std::function<Json(const std::string& player_id)>;

// The SearchModeView of a RoleSearchReport.
Json apply(const Json& report, std::string_view mode, const std::optional<std::string>& replace_id = std::nullopt,
           const std::optional<std::string>& like_id = std::nullopt, const AttributesOf& attributes_of = nullptr);

}  // namespace fmk::recruitment
