#pragma once
// The tactics board page's cards that other screens show too.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// The "Team instructions" declaration card, or "" when there is no stored tactic.
std::string _tactic_declaration(const std::filesystem::path& run_dir);
// The "Which saved tactic was played" card, or "".
std::string _tactic_usage_card(const Json& diagnosis);

}  // namespace fmk::ui
