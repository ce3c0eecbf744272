#pragma once
// A match plan for one opponent: the opposition analysis, both set-piece profiles and the briefing, and
// its Markdown report.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;

// The MatchPlan for the next fixture, or for `opponent` (team id or name). Errors of the analysis propagate;
// failures of the set-piece profiles and of the briefing become unavailable records inside the plan.
Json build_match_plan(const fs::path& data_dir, const std::optional<std::string>& opponent = std::nullopt,
                      const std::optional<fs::path>& report_path = std::nullopt,
                      const std::optional<fs::path>& our_diagnosis = std::nullopt);

// The plan's Markdown report, one text ending in a newline.
std::string render_match_plan(const Json& plan);

}  // namespace fmk::opposition
