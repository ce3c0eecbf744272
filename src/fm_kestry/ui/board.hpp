#pragma once
// The tactics board's plain records (no HTML): the depth-table rows and the next opponent on our pitch.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// One DepthRow per depth-chart row of a squad report.
Json depth_rows(const Json& squad_report);

// The OpponentView of `plan`, else of match_plan.json in the data directory.
Json opponent_view(const std::filesystem::path& data_dir, const Json* plan = nullptr);

}  // namespace fmk::ui
