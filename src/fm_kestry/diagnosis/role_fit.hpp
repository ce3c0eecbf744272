#pragma once
// Shared role helpers: a role label's English name, the role attribute profile and output metrics
// of a role, a player's role attribute score, the mid-rank percentile and the role-fit parameters.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

// The text inside a trailing "(...)" (white space may follow it), else the whole label; trimmed.
// No label, or an empty result, gives no value.
std::optional<std::string> english_role_name(const std::optional<std::string>& label);
std::optional<std::string> english_role_name(const Json& label);

// Text of the value (empty for null), case folded, everything but a-z and 0-9 removed.
std::string _fold(const Json& value);
std::string _fold(std::string_view text);

// A finite number from a number, a truth value or number text as Python's float() reads it.
std::optional<double> _float(const Json& value);
std::optional<double> _float(std::string_view text);

// Column key of an attribute display name: "Work Rate" -> work_rate.
std::string _attr_key(std::string_view display_name);

// 100 x (values below + half the equal ones) / pool size, half-to-even to one decimal.
// No value or an empty pool gives no value.
std::optional<double> _percentile(std::optional<double> value, const std::vector<double>& pool);

// The role-fit parameters of vantor_role_fit.json as one flat record: every `parameters` entry
// unwrapped to its `value`, then `ip_position_groups` (position code -> role groups),
// `lower_is_better_metrics` and `possession_adjusted_metrics` (sorted, distinct; empty when absent)
// and `attribute_range` ([1, 20] by default). KeyError when `parameters` or `ip_position_groups`
// is missing or an entry has no `value`.
Json _params();
Json _params(const Json& config);

// The first role attribute profile of `phase` (ignoring case) whose name_en, fm27_name_en or a
// "/"-part of name_en folds to the folded role name; nullptr when none.
const Json* find_profile(const std::optional<std::string>& role_name, std::string_view phase);
const Json* find_profile(const std::optional<std::string>& role_name, std::string_view phase, const Json& profiles);

// Role attribute score 0-100 (two decimals): 0.75 x mean core + 0.25 x mean supporting of
// (x - 1) / 19 x 100. Any listed attribute missing or outside 1-20 gives no score.
using AttributeLookup = std::function<const Json*(const std::string& key)>;
std::optional<double> attribute_score(const Json& row, const Json* profile);
std::optional<double> attribute_score(const AttributeLookup& row, const Json* profile);

// The configured output metrics of the role whose folded name matches (a new list; empty when none).
std::vector<std::string> role_output_metrics(const std::optional<std::string>& role_name);
std::vector<std::string> role_output_metrics(const std::optional<std::string>& role_name, const Json& metric_roles);

// Role-execution classes: their step on the change ladder, and their severity, most severe first.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> _LADDER = {{
    {"WORKING", "NO CHANGE"},
    {"MONITOR", "NO CHANGE"},
    {"INSUFFICIENT_DATA", "NO CHANGE"},
    {"PLAYER_EXECUTION_ISSUE", "player instruction"},
    {"PERSONNEL_SUITABILITY_ISSUE", "role"},
}};
inline constexpr std::array<std::string_view, 5> _SEVERITY = {
    "PERSONNEL_SUITABILITY_ISSUE", "PLAYER_EXECUTION_ISSUE", "MONITOR", "WORKING", "INSUFFICIENT_DATA",
};

}  // namespace fmk::diagnosis
