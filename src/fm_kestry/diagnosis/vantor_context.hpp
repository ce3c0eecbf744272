#pragma once
// Explanation-only context of the season diagnosis. Here: accepted tactical decisions evaluated as
// before-and-after experiments over the managed team's league matches, and their kept history.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

inline constexpr std::string_view CONTEXT_CONFIG = "config/vantor_context.json";

// Metric -> list of numbers on each side of the change.
Json experiment_outcome(const Json& before, const Json& after, const Json& watch_metrics, const Json& directions,
                        int64_t review_after_matches, int64_t conclusive_matches = 8, double multiplier = 2);

// The experiments record after evaluating the accepted decisions over `matches` (the managed team's
// recorded league matches, in order). Reads the file at `path` when it exists: invalid JSON is a
// ValueError and the file is left as it is. Writes the record atomically when `persist` and the
// history is non-empty.
Json update_experiment_history(const Json& decisions, const std::vector<Json>& matches, const std::filesystem::path& path,
                               const Json& config = Json::object(), bool persist = true);

// Writes the record to `path` atomically, only when its history is non-empty; returns whether it wrote.
bool write_experiments(const Json& experiments, const std::filesystem::path& path);

// The context configuration, every key required (KeyError naming the missing one).
Json context_config();

// The decisions that stand: a later decision on the same change (`cause_id`) replaces an earlier one, so
// each change keeps its last entry, in the order those were recorded. Every count of decisions uses this.
Json standing_decisions(const Json& history);

// The experiments document of a decision log (the dashboard's and `decide`'s, in the work folder): its
// standing accepted decisions that carry an in-game date, each watching the configured metrics.
Json experiment_decisions(const Json& log, const Json& config);

// Sets the record's `experiments`: with the output folder's decisions.json, else the accepted decisions
// of `decision_log`, the evaluated history (not written here); without any, the "no accepted decisions
// yet" record. An unreadable experiments file skips tracking for the run with a warning in the record
// and is never overwritten; an unreadable log counts as none.
void attach_experiments(Json& diagnosis, const std::vector<Json>& matches, const std::filesystem::path& output_dir,
                        const Json& config, const std::filesystem::path& decision_log = {});

}  // namespace fmk::diagnosis
