#pragma once
// Small server-made SVG charts, KPI tiles and the lens dashboards; the plain wording of a chosen change;
// the one reading of a coach's-call decision.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// A decision as compared everywhere: upper-cased, blanks as underscores ("no change" -> "NO_CHANGE").
std::string decision_key(const Json& decision);
// NO_CHANGE and KEEP (any spelling) keep the tactic.
bool keeps_tactic(const Json& decision);

// The chosen change (a PlanOption) in plain words: (class, text) pairs, "big" marking the headline.
std::vector<std::pair<std::string, std::string>> change_lines(const Json& change, const Json& results_lane);

// The VANTOR dashboard, or "".
std::string vantor(const std::filesystem::path& run_dir, const std::string& verdict);
// The ORREL dashboard, or "".
std::string orrel(const std::filesystem::path& run_dir);
// The role search's quality-against-fee scatter as a dashboard, or "".
std::string role_search(const Json& rows, const std::string& position_label = {});

}  // namespace fmk::ui
