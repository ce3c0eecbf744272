#pragma once
// The VANTOR screen's pieces that other pages show too.
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// The "Is the tactic working?" card from the diagnosis and the VantorPlan (either may be null).
std::string _vantor_summary_card(const Json& diagnosis, const Json& plan);

}  // namespace fmk::ui
