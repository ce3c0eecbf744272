#pragma once
// The coach's call statistics lanes: the managed team's last recorded league matches against the
// league's single-match distribution, its rates since the previous analysis against every league
// team's, and its last league results against an expectation from earlier form and squad strength.
// Every lane answers unavailable with a reason instead of failing when rows or history are missing.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::vantor_plan {

struct DeltaMetric {
  std::string_view area, metric, season_field;
  bool lower_is_better;
};
// The since-last-analysis metrics, each read from a season total, by area.
extern const std::vector<DeltaMetric> DELTA_METRICS;
extern const std::vector<std::string_view> RESULT_AREAS;  // attack, defence, ball_security

// A lane setting of the instruction-attribute configuration (`record`.`key`, plain or wrapped).
double lane_number(const Json& config, std::string_view record, std::string_view key, double fallback);
Json lane_value(const Json& config, std::string_view record, std::string_view key, const Json& fallback);

// Interpolated quantile of unsorted values; none without values.
std::optional<double> _quantile(std::vector<double> values, double q);

// The recorded fast lane before combination. `gate` is vantor_calibration.json's record.
Json short_window(const diagnosis::TeamRows& match_rows, const std::optional<std::string>& competition_id,
                  const std::optional<std::string>& team_id, const Json& config, const Json& gate);

// Team id (text) to {matches, totals} from the competition's first-team season rows.
Json team_totals(const std::vector<Json>& season_rows, const std::optional<std::string>& competition_id);

// The since-last-analysis lane without `previous_game_date`.
Json delta_window(const Json& current, const Json& previous, const std::optional<std::string>& team_id,
                  const Json& config);

// Folds the since-last-analysis lane (built from `previous`, the earlier snapshot or null) into the
// fast lane and stores it there as `since_previous_analysis`.
void combine_lanes(Json& fast_lane, const Json& current_totals, const Json& previous,
                   const std::optional<std::string>& team_id, const Json& config);

Json results_window(const std::vector<Json>& team_match_rows, const std::vector<Json>& season_rows,
                    const std::optional<std::string>& competition_id, const std::optional<std::string>& team_id,
                    std::optional<double> squad_percentile, const std::optional<std::string>& game_date,
                    const Json& config);

// Attack's goals against its chances in the results window: the window's xG and shots per match as
// percentiles of the league's single matches (team-match rows of every team: competition, team, date,
// xg_for, shots). Few goals from chances that stand high (`chances_high_percentile`, 70) read as
// finishing or variance, which no role or player change fixes: `attack_chances` says so and attack goes
// after the worst-working areas. Nothing without those rows.
void read_attack_chances(Json& results_lane, const std::vector<Json>& match_rows, const std::optional<std::string>& team_id,
                         const Json& config);

// The fast lane's verdict in the results lane: an area the recorded matches read CLEAR works, whatever its
// goals say, so `clear_areas` lists it and `area_order` puts it after the areas that are not, as finishing
// or variance does for attack. Nothing unless both lanes are available.
void read_fast_lane_verdict(Json& results_lane, const Json& fast_lane);

// The slump's areas from worst that the page can name: none without a slump, and none read CLEAR or as
// finishing or variance. Empty when every area is set aside so.
std::vector<std::string> slump_areas(const Json& results_lane);

// Numbers in rule and summary texts: at most six significant digits, no trailing zeros.
std::string short_number(double v);

}  // namespace fmk::vantor_plan
