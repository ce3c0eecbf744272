#pragma once
// Template-role performance: the plain mean of a candidate's cohort percentiles over the role's
// evaluable metrics, every per-90 rate and success ratio shrunk toward the cohort first; and the
// sample label that says how much evidence stands behind it without changing it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

struct RatioField {
  std::string_view metric, successes, attempts, floor_key;
};
inline constexpr RatioField RATIO_FIELDS[] = {
    {"pass_completion", "passes_completed", "passes_attempted", "passes"},
    {"headers_won_pct", "headers_won", "aerial_challenges_attempted", "aerials"},
    {"save_ratio", "saves", "shots_on_target_faced", "shots_on_target_faced"},
};
// The season count that feeds a per-90 metric; empty when it has none.
std::string_view count_field(std::string_view metric);

// The fields score_performance reads from a peer row for these metrics (the metrics, their counts and
// ratio parts, the minutes).
std::vector<std::string> performance_fields(const Json& metric_specs);

// Whether a field is one performance_fields may name for some metric (other than the minutes): a
// per-90 rate, a season count or a ratio part.
bool performance_input(std::string_view field);

// `config`: shrinkage (unwrapped), performance (unwrapped; min_metrics), minimum_peers and
// input_status (the statuses of a row without its own `_input_status`). Writes the performance fields
// into every row and returns the priors by metric.
Json score_performance(std::vector<Json>& rows, const std::vector<const Json*>& cohort, const Json& metric_specs,
                       const Json& config);
std::optional<double> combine_performance_percentiles(const std::vector<double>& percentiles, int64_t minimum);

// The sample label record of a scored row; `rules` holds minimum_minutes, medium_completeness and
// high_completeness as records with `value`.
Json sample_confidence(const Json& row, const std::vector<std::string>& metrics, const Json& rules);

}  // namespace fmk::recruitment
