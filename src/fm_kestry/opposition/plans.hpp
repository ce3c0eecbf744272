#pragma once
// Plans for the managed team's upcoming opponents: the fixture list, the per-opponent cache and the choice
// of fixture. Safe to call from concurrent request threads while an analysis runs.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;

inline constexpr int UPCOMING_LIMIT = 5;

// One coming match of the managed team.
struct UpcomingFixture {
  std::string date;  // YYYY-MM-DD
  bool home = false;
  std::string competition;
  std::string opponent_id;
  std::string opponent_name;
  std::string opponent_short_name;
};
Json to_json(const UpcomingFixture& fixture);

// At most `limit` coming fixtures, soonest first.
std::vector<UpcomingFixture> upcoming(const fs::path& data_dir, int limit = UPCOMING_LIMIT);

// The MatchPlan for one opponent: match_plan.json when it is that opponent, else the cache, else newly built
// (and cached). Errors of a new build propagate.
Json plan_for(const fs::path& data_dir, const std::string& opponent_id);

// The same with the builder of a new plan given (the one above passes build_match_plan).
using PlanBuilder = std::function<Json(const fs::path& data_dir, const std::string& opponent_id)>;
Json plan_for(const fs::path& data_dir, const std::string& opponent_id, const PlanBuilder& build);

// The cache file of an opponent id: its ASCII letters and digits under match_plans/; none for an id
// without any.
std::optional<fs::path> plan_cache_path(const fs::path& data_dir, const std::string& opponent_id);

// The chosen upcoming fixture, or none.
std::optional<UpcomingFixture> pick(const fs::path& data_dir, long long skip = 0,
                                    const std::optional<std::string>& title = std::nullopt,
                                    const std::optional<std::string>& opponent_id = std::nullopt);

}  // namespace fmk::opposition
