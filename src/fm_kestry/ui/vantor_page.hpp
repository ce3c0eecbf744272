#pragma once
// The VANTOR screen's pieces that other pages show too.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// The "Is the tactic working?" card from the diagnosis and the VantorPlan (either may be null).
std::string _vantor_summary_card(const Json& diagnosis, const Json& plan);

// The one verdict sentence of the diagnosis and the plan (either may be null).
std::string _vantor_verdict(const Json& diagnosis, const Json& plan);
// The coach's call card, or "" without a VantorPlan record.
std::string _coach_call(const std::filesystem::path& run_dir);
// The week's one change, short, for pages that lead with it (the tactics board): the coach's call's
// setting, else its verdict; "" without a usable call.
std::string _call_lead(const std::filesystem::path& run_dir);
// The /vantor page body (`typed`: a refused declaration form's values).
std::string _vantor(const std::filesystem::path& run_dir, const QueryMap* typed = nullptr);

// A gap in league percentile points against the expected level, in words: -62.9 -> "63 percentile points
// below the expected level". The gate compares percentiles, never per-match figures, so it is no percentage.
std::string _percentile_gap(double points);

// Titles the user view keeps unfolded on the VANTOR screen.
const std::vector<std::string>& VANTOR_FRONT();

}  // namespace fmk::ui
