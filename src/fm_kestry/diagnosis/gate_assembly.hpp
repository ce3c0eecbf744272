#pragma once
// Closing steps of the calibrated gate that need the families catalogue: the change options (keep the
// setup, then the supported directions in ladder order) and the duty option.
#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::diagnosis {

inline constexpr std::string_view RECOMMENDATIONS_SETTINGS = "config/vantor_recommendations.json";

// Sets `recommendation_options` and `duty_option` when the families file exists; reads the
// recommendations and findings files (a missing required key is a ValueError).
void attach_change_options(Json& diagnosis, const Json& causes);

// Sets `diagnosis_chain` when the families file exists: one entry per firing cause (or one context entry),
// each carrying the structural check.
void attach_diagnosis_chain(Json& diagnosis, const Json& causes, const Json& gate_metrics, const Json& calibration,
                            int64_t match_count, int64_t recorded_matches, const Json& structural);

// Sets `secondary_basis` from the senior-slot wage bills of the competition's teams when wages are
// visible and the managed team has a bill and a reputation. Context only: the gate does not use it.
void attach_wage_basis(Json& diagnosis, const TeamRows& players, const TeamRows& seasons, const std::string& team_id,
                       const std::string& competition_id);

}  // namespace fmk::diagnosis
