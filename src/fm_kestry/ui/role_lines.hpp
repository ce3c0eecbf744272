#pragma once
// A tactic's slots in words: each slot's position and its attacking and defending roles.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// The role lines of a list of tactic slots as an HTML list, or a muted line.
std::string _tactic_role_lines(const Json& slots);
// The plain position name of a slot's first known in-possession code in a saved tactic (null: none).
std::optional<std::string> _slot_position_name(const Json& tactic, const Json& slot);
// The Turkish position labels a Turkish save stores, to their codes.
const std::map<std::string, std::string>& _turkish_position_labels();

}  // namespace fmk::ui
