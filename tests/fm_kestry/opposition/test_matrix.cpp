/*
 * Checks how the causes found in our own diagnosis are crossed with the opponent's active profiles
 * to choose matrix rows, and how _match_plan builds a plan from the result. The tests share one
 * set of axes and flags and a six-row matrix whose cap is the only thing that varies.
 * _own_cause_ids and _active_profiles give the two sides of the match. _matrix_recommendations
 * then keeps the rows that match on both, and _match_plan puts the NO CHANGE entry before them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {
namespace {

// The direction is built from cause and profile, so a test can tell from that one string which row
// it got.
Json mrow(const std::string& cause, const std::string& profile, double priority, const std::string& topic) {
  return Json{{"cause_id", cause}, {"profile", profile}, {"risk", "r"}, {"direction", cause + " vs " + profile},
              {"training_topic", topic}, {"priority", priority}};
}

// Only the direct profile counts as active here; mid_intensity does not. The 20.04 must read as
// 20th in the evidence.
const Json kAxes = Json::parse(R"({
  "possession": {"profile": "direct", "percentile": 20.04},
  "ball_winning_intensity": {"profile": "mid_intensity", "percentile": 50}})");
// One flag for each state: true is active, false is not, and null means unknown, which is not
// active but is reported as missing data.
const Json kFlags = Json::parse(R"({
  "ball_loss": {"flagged": true, "percentile": 80},
  "aerial": {"flagged": false, "percentile": 10},
  "crossing": {"flagged": null, "percentile": null}})");

// With a_cause and b_cause as own causes, three rows match, all with priority 5, so the order
// among them rests on the tie rule. The row for aerial has priority 9 but an inactive profile, and
// the row for other has an active profile but a cause that is not ours.
Json matrix(int64_t cap) {
  return Json{{"rows",
               {mrow("press_loss", "ball_loss", 1, "rondo"), mrow("b_cause", "direct", 5, "second balls"),
                mrow("a_cause", "direct", 5, "aerial duels"), mrow("a_cause", "ball_loss", 5, "rondo"),
                mrow("other", "direct", 9, "x"), mrow("a_cause", "aerial", 9, "x")}},
              {"improvement_area_map", {{"xg_against_per_match", {"a_cause", "b_cause"}}}},
              {"plan_limits", {{"max_adjustments", cap}}}};
}

TEST(OwnCauses, FiredCausesElseImprovementAreas) {
  struct Case {
    Json diagnosis;
    std::vector<std::string> ids;
  };
  // A cause that fires wins, and the improvement areas are then ignored. With none firing, each
  // area gives its own name followed by the causes mapped to it, and an area given as an object
  // counts by its "area" value. A null diagnosis gives an empty list.
  const std::vector<Case> cases = {
      {Json::parse(R"({"causes": [{"id": "press_loss", "status": "fires"}, {"id": "x", "status": "quiet"}],
                       "improvement_areas": ["xg_against_per_match"]})"),
       {"press_loss"}},
      {Json::parse(R"({"causes": [], "improvement_areas": ["xg_against_per_match", {"area": "z", "metric": "m"}]})"),
       {"xg_against_per_match", "a_cause", "b_cause", "z"}},
      {nullptr, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(_own_cause_ids(c.diagnosis, matrix(3)), c.ids) << c.diagnosis;
  EXPECT_EQ(_active_profiles(kAxes, kFlags), (std::vector<std::string>{"direct", "ball_loss"}));
}

// Ties in priority are ordered by cause and then by profile, not by place in the matrix: b_cause
// comes first in the matrix but last in the result.
TEST(MatrixRecommendations, OrderCapFocusAndRejections) {
  const Json diagnosis = Json::parse(R"({"improvement_areas": ["xg_against_per_match"]})");
  struct Case {
    int64_t cap;
    std::vector<std::string> directions;
  };
  for (const Case& c : std::vector<Case>{{2, {"a_cause vs ball_loss", "a_cause vs direct"}},
                                         {9, {"a_cause vs ball_loss", "a_cause vs direct", "b_cause vs direct"}}}) {
    const MatrixRecommendations got = _matrix_recommendations(diagnosis, kAxes, kFlags, matrix(c.cap));
    std::vector<std::string> dirs;
    for (const Json& a : got.adjustments) dirs.push_back(a["direction"]);
    EXPECT_EQ(dirs, c.directions) << c.cap;
    // The focus includes the topic of a matched row the cap removed.
    EXPECT_EQ(got.training_focus, (std::vector<std::string>{"rondo", "aerial duels"})) << c.cap;
    // Rejected rows are those with an active profile whose cause is not ours. The a_cause row for
    // aerial is not among them, as its profile is inactive, and rows cut by the cap are not listed
    // either.
    std::vector<std::string> rejected;
    for (const Json& r : got.rejected) rejected.push_back(r["cause_id"]);
    EXPECT_EQ(rejected, (std::vector<std::string>{"press_loss", "other"})) << c.cap;
  }
  const MatrixRecommendations got = _matrix_recommendations(diagnosis, kAxes, kFlags, matrix(3));
  EXPECT_EQ(got.adjustments[0]["evidence"],
            Json::array({"Our cause: a_cause", "Opponent flag ball_loss: 80th percentile"}));
  // The next step names the flag or axis behind the profile, so the direct profile leads to
  // possession below.
  EXPECT_EQ(got.adjustments[0]["next_step"], Json::array({"ball_loss"}));
  EXPECT_EQ(got.adjustments[1]["evidence"], Json::array({"Our cause: a_cause", "Opponent possession: 20th percentile"}));
  EXPECT_EQ(got.adjustments[1]["next_step"], Json::array({"possession"}));
  EXPECT_EQ(got.adjustments[1]["why"], "finding a_cause combined with opponent direct evidence.");

  const MatrixRecommendations none = _matrix_recommendations(nullptr, kAxes, kFlags, matrix(3));
  EXPECT_TRUE(none.adjustments.empty());
  EXPECT_EQ(none.rejected.size(), 5u);  // every row with an active profile
}

}  // namespace
}  // namespace fmk::opposition

namespace fmk::opposition {
namespace {

// The cap of 2 counts the NO CHANGE entry, so just one matrix row is left beside it.
TEST(MatchPlanFirstForm, NoChangeFirstCappedAndDiagnosisContext) {
  const Json diagnosis = Json::parse(R"({"status": "ok", "improvement_areas": ["xg_against_per_match"]})");
  const Json profile = Json::parse(R"({"shots_per_match": {"status": "verified", "percentile": 70},
                                       "xg_for_per_match": {"status": "unavailable", "percentile": null}})");
  const Json styles = Json::array({Json{{"style_id", "direct_aerial"}}, Json{{"style_id", "high_press"}}});
  const Json instructions = Json::parse(R"({"instructions": [{"status": "verified"}]})");
  const Json history = Json::array({Json{{"cause_id", "a_cause"}}});
  const Json plan = _match_plan("Thalhausen", profile, styles, diagnosis, instructions, matrix(2), kAxes, kFlags, history);
  ASSERT_EQ(plan["recommended_adjustments"].size(), 2u);
  EXPECT_EQ(plan["recommended_adjustments"][0]["statistic"], "No matching evidence row.");
  EXPECT_EQ(plan["recommended_adjustments"][1]["statistic"],
            "Our cause: a_cause; Opponent flag ball_loss: 80th percentile");
  EXPECT_EQ(plan["build_up_progression"], "direct_aerial / high_press");
  EXPECT_EQ(plan["defensive_weaknesses"], "ball_loss");
  EXPECT_EQ(plan["opponent_main_threat"], "shots 70th league percentile");
  // Missing data lists the profile entry with status unavailable first, then the flag whose state
  // is null.
  EXPECT_EQ(plan["confidence_and_missing_data"]["missing"], Json::array({"xg_for_per_match", "crossing: unavailable"}));
  // The row with aerial duels fell to the cap, yet its topic stays in the weekly focus.
  EXPECT_EQ(plan["weekly_training_focus"], Json::array({"rondo", "aerial duels"}));
  EXPECT_EQ(plan["decision_history"], history);
  EXPECT_TRUE(plan["instruction_warning"].is_null());
  EXPECT_EQ(plan["diagnosis_context"], (Json{{"status", "ok"}, {"change_plan", Json::array()}}));

  // Without diagnosis, styles, flags or instructions the plan still has its NO CHANGE entry, and
  // the other parts say that they are unavailable.
  const Json bare = _match_plan("X", Json::object(), Json::array(), nullptr, Json::object(), matrix(3), kAxes,
                                Json::object(), Json::array());
  EXPECT_EQ(bare["recommended_adjustments"].size(), 1u);
  EXPECT_EQ(bare["build_up_progression"], "unavailable");
  EXPECT_EQ(bare["defensive_weaknesses"], "unavailable");
  EXPECT_EQ(bare["confidence_and_missing_data"]["confidence"], "insufficient");
  EXPECT_EQ(bare["instruction_warning"], "No verified FM27 instruction available.");
  EXPECT_FALSE(bare.contains("our_diagnosis"));
}

}  // namespace
}  // namespace fmk::opposition
