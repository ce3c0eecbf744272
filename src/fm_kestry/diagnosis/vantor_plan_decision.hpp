#pragma once
// The coach's call's options and its one decision, apart from the files they come from.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

// The areas the decision works on and what the configuration says about them.
struct PlanAreas {
  Json cfg;                                  // the instruction-attribute configuration
  std::vector<std::string> problem_names;    // REAL_PROBLEM areas, in order
  std::vector<std::string> early_warning;    // fast-lane warnings outside the problem areas
  std::vector<std::string> slump_order;      // worst-working first; empty without a slump
  // Areas whose recent goals fall short of chances that stand high in the league (finishing or
  // variance): no role or player change is proposed for them unless the season gate names them.
  std::vector<std::string> finishing;
  std::map<std::string, Json> stats_by_area;  // statistics behind each problem and warning area

  // Fills the active areas, the fast-lane levels and the level ranks from the above.
  void settle();

  // (eligible, reason when not) of a change of `level` for `area` (null: none).
  std::pair<bool, Json> eligible_for(const std::string& level, const Json& area) const;
  bool served(const std::string& area, const std::optional<std::string>& position) const;
  Json stats_evidence(const Json& area) const;
  int64_t rank(const Json& option) const;
  bool is_problem(const std::string& a) const;
  bool is_warning(const std::string& a) const;

  std::vector<std::string> active, fast_levels;
  std::map<std::string, int64_t> level_rank;
};

// What the attribute lens and the squad options found.
struct LensResults {
  Json role_fit = Json::array(), personnel = Json::array(), instruction_fit = Json::array(),
       rewarded = Json::array(), role_balance = Json::array();
  Json mentality_change, formation, double_pivot;  // null when none
  std::string tactic_name;
  double role_balance_strength = 0.045;
};

// Every possible change as a PlanOption, in adding order (not ranked).
Json plan_options(const PlanAreas& areas, const LensResults& lens);
// One key for the ways a change can be written: the same role change from the role fit and from the
// role balance is one change.
std::string same_change(const std::string& setting);
// The options with each change once, where it first stood, carrying its strongest evidence.
Json once_each(Json options);
// The options left once a line-up change is accepted: none for the player it takes out of his slot, none
// for the player it brings in (he was weighed where he stood before), the accepted change itself kept.
Json after_accepted(Json options, const Json& accepted_change);
// The latest earlier judged trial of the same advice (the same player's same role change, in any slot),
// applied or not: {game_date, fm_setting, applied, points_after, matches}, with `applied_matches` and
// `matches_with_records` where the match records told; null when none.
Json advised_before(const Json& trials, const std::string& game_date, const Json& change);

struct Decision {
  Json options;  // ranked
  Json decision, change, reason, next_steps;
  bool records_trial = false;  // a small tweak or a slump change is the trial of this game date
};
// `previous_trial` is null or the trial record with `matches_since`.
Decision decide(const PlanAreas& areas, Json options, const Json& fast_lane, const Json& results_lane,
                const Json& previous_trial, const Json& mentality, std::optional<double> squad_percentile,
                const Json& role_fit);

}  // namespace fmk::diagnosis
