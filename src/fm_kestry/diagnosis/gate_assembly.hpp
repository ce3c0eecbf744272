#pragma once
// Closing steps of the calibrated gate that need the families catalogue: the change options (keep the
// setup, then the supported directions in ladder order) and the duty option.
#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

inline constexpr std::string_view RECOMMENDATIONS_SETTINGS = "config/vantor_recommendations.json";

// Sets `recommendation_options` and `duty_option` when the families file exists; reads the
// recommendations and findings files (a missing required key is a ValueError).
void attach_change_options(Json& diagnosis, const Json& causes);

}  // namespace fmk::diagnosis
