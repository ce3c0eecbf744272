/*
 * Checks how league percentiles become playing styles, axis labels and flags. Each test builds a
 * profile with profile_with, hands it to assign_styles or _opposition_axes_flags together with the
 * rules in kMatrix, and compares what comes back. The case tables sit on and just beside the
 * thresholds, because styles and flags include their threshold while the possession axis does not.
 * The tests write no files and share only the constant kMatrix.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {
namespace {

// The value is fixed at 1, so cases differ in percentile alone. A null percentile still leaves its
// metric in the profile, which is a different input from a metric that is absent.
Json profile_with(const std::vector<std::pair<std::string, Json>>& percentiles) {
  Json p = Json::object();
  for (const auto& [k, v] : percentiles) p[k] = Json{{"value", 1}, {"percentile", v}};
  return p;
}

// The first style rule has an operator but no right side, so it rests on one metric; high_press
// needs both of its metrics. The aerial flag names no field.
const Json kMatrix = Json::parse(R"({
  "style_rules": [
    {"id": "possession_build_up", "left": "passes_attempted_per_match", "left_threshold": 65, "operator": "and"},
    {"id": "high_press", "left": "pressures_attempted_per_match", "left_threshold": 65, "operator": "and",
     "right": "possession_won_per_match", "right_threshold": 50}
  ],
  "profile_rules": {
    "axis_percentile_band": {"high": 65, "low": 35},
    "intensity_percentile_fields": ["ball_winning_activity_per_match", "pressures_attempted_per_match"],
    "intensity_high_percentile": 65, "intensity_low_percentile": 35,
    "flags": {"ball_loss": {"field": "possession_lost_per_match", "threshold_percentile": 65},
              "aerial": {"threshold_percentile": 70, "unavailable_reason": "No aerial data."}}
  }
})");

TEST(AssignStyles, AtLeastThresholdsAndGaps) {
  struct Case {
    Json passes, pressures, won;
    std::vector<std::string> styles, gaps;
  };
  // Row one sits exactly on 65 and 50 and gets both styles. In row two 64.9 and 49.9 each miss by
  // a tenth. In row three the missing right side blocks high_press and is reported as a gap, while
  // the other style still applies.
  const std::vector<Case> cases = {
      {65.0, 80.0, 50.0, {"possession_build_up", "high_press"}, {}},
      {64.9, 80.0, 49.9, {}, {}},
      {70.0, 80.0, nullptr, {"possession_build_up"}, {"possession_won_per_match_percentile"}},
      {nullptr, nullptr, nullptr, {}, {"passes_attempted_per_match_percentile", "pressures_attempted_per_match_percentile",
                                       "possession_won_per_match_percentile"}},
  };
  for (const Case& c : cases) {
    const Json profile = profile_with({{"passes_attempted_per_match", c.passes},
                                       {"pressures_attempted_per_match", c.pressures},
                                       {"possession_won_per_match", c.won}});
    const StyleAssignment got = assign_styles(profile, kMatrix);
    std::vector<std::string> ids;
    for (const Json& s : got.styles) ids.push_back(s["style_id"]);
    EXPECT_EQ(ids, c.styles) << c.passes << " " << c.pressures << " " << c.won;
    EXPECT_EQ(got.gaps, c.gaps) << c.passes << " " << c.pressures << " " << c.won;
  }
  // Passes are absent here, so high_press is the one style and comes first.
  const Json both = assign_styles(profile_with({{"pressures_attempted_per_match", 90.0},
                                                {"possession_won_per_match", 60.0}}),
                                   kMatrix)
                        .styles[0];
  EXPECT_EQ(both["rule_evidence"], (Json{{"pressures_attempted_per_match", 90.0}, {"possession_won_per_match", 60.0}}));
  EXPECT_TRUE(assign_styles(Json::object(), Json::object()).styles.empty());
}

TEST(AxesAndFlags, BoundsUnavailableInputsAndFlagTexts) {
  struct Case {
    Json passes, ball_winning, pressures, lost;
    std::string possession, intensity;
    Json ball_loss;
  };
  // The axis bound is exclusive and the flag bound inclusive: 65.0 is still balanced for passes
  // but flags ball loss. In the last row one missing intensity input makes the label unavailable
  // even though pressures are at 90.
  const std::vector<Case> cases = {
      {65.0, 70.0, 80.0, 65.0, "balanced", "high_intensity", true},
      {65.1, 20.0, 30.0, 64.9, "possession", "low_intensity", false},
      {34.9, 35.0, 35.0, nullptr, "direct", "mid_intensity", nullptr},
      {nullptr, nullptr, 90.0, 10.0, "unavailable", "unavailable", false},
  };
  for (const Case& c : cases) {
    const Json profile = profile_with({{"passes_attempted_per_match", c.passes},
                                       {"ball_winning_activity_per_match", c.ball_winning},
                                       {"pressures_attempted_per_match", c.pressures},
                                       {"possession_lost_per_match", c.lost}});
    const AxesAndFlags got = _opposition_axes_flags(profile, kMatrix);
    EXPECT_EQ(got.axes["possession"]["profile"], c.possession) << c.passes;
    EXPECT_EQ(got.axes["ball_winning_intensity"]["profile"], c.intensity) << c.ball_winning;
    EXPECT_EQ(got.flags["ball_loss"]["flagged"], c.ball_loss) << c.lost;
  }
  const AxesAndFlags partial = _opposition_axes_flags(
      profile_with({{"pressures_attempted_per_match", 90.0}, {"possession_lost_per_match", 70.25}}), kMatrix);
  EXPECT_EQ(partial.axes["ball_winning_intensity"]["included_inputs"], Json::array({"pressures_attempted_per_match"}));
  const Json& loss = partial.flags["ball_loss"];
  // The text shows one decimal; 70.25 is exact in binary, and the tie goes to the even digit,
  // giving 70.2.
  EXPECT_EQ(loss["why"], "Status-approved league percentile is 70.2.");
  EXPECT_EQ(loss["evidence"], Json::array({"possession_lost_per_match"}));
  const Json& aerial = partial.flags["aerial"];  // no field: reads the entry of its own name
  EXPECT_TRUE(aerial["flagged"].is_null());
  EXPECT_EQ(aerial["reason"], "No aerial data.");
  EXPECT_EQ(aerial["why"], "Required metric is unavailable.");
  EXPECT_EQ(aerial["evidence"], Json::array());
  EXPECT_EQ(_opposition_axes_flags(profile_with({{"aerial", 71.0}}), kMatrix).flags["aerial"]["next_step"],
            Json::array({"aerial"}));
  // Without profile rules this function throws, whereas assign_styles answers an empty matrix with
  // no styles.
  EXPECT_THROW(_opposition_axes_flags(Json::object(), Json::object()), std::exception);
}

}  // namespace
}  // namespace fmk::opposition
