/*
 * Checks the helpers that shape the entries of a plan: explain_plan_items fills in the explanation
 * fields, no_change_first sets the NO CHANGE entry before the adjustments, and _main_threat words
 * the opponent's strongest percentiles. The fixed score-state scenarios are checked along with the
 * cap. Each test is independent and works on small JSON values made in place.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {
namespace {

TEST(ExplainPlanItems, DefaultsOnlyForAbsentKeys) {
  struct Case {
    Json item;
    Json what, why, evidence, confidence;
  };
  const Json proxy = {{"level", "low"}, {"reason", "opponent evidence is a statistical proxy"}};
  // What comes from text or state, and why from direction or recommendation. Evidence that is not
  // a list, like the plain "x", becomes an empty list. A key present with null keeps its null, and
  // a partial confidence keeps its level while the missing reason is filled in.
  const std::vector<Case> cases = {
      {Json{{"text", "t"}, {"label", "l"}, {"direction", "d"}}, "t", "d", Json::array(), proxy},
      {Json{{"state", "s"}, {"recommendation", "r"}, {"evidence", "x"}}, "s", "r", Json::array(), proxy},
      {Json::object(), "unavailable", "Evidence is unavailable.", Json::array(), proxy},
      {Json{{"what", nullptr}, {"why", nullptr}, {"confidence", {{"level", "high"}}}}, nullptr, nullptr, Json::array(),
       Json{{"level", "high"}, {"reason", "opponent evidence is a statistical proxy"}}},
  };
  for (const Case& c : cases) {
    const Json got = explain_plan_items(Json::array({c.item}))[0];
    EXPECT_EQ(got["what"], c.what) << c.item;
    EXPECT_EQ(got["why"], c.why) << c.item;
    EXPECT_EQ(got["evidence"], c.evidence) << c.item;
    EXPECT_EQ(got["confidence"], c.confidence) << c.item;
    EXPECT_EQ(got["source_rank"], 4);
  }
}

TEST(NoChangeFirst, CapIncludesNoChange) {
  const Json adjustments = Json::array({Json{{"text", "a"}}, Json{{"text", "b"}}, Json{{"text", "c"}}});
  struct Case {
    int64_t cap;
    size_t size;
  };
  // Cap 3 keeps NO CHANGE and two of the three adjustments, and cap 9 gives all four. Cap 0 still
  // gives one entry, because NO CHANGE is never cut.
  for (const Case& c : std::vector<Case>{{3, 3}, {1, 1}, {0, 1}, {9, 4}}) {
    const Json got = no_change_first(adjustments, c.cap);
    EXPECT_EQ(got.size(), c.size) << c.cap;
    EXPECT_EQ(got[0]["label"], "NO CHANGE");
  }
  const Json s = score_state_scenarios();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2]["next_step"], Json::array({"xg_for", "shots", "xg_against"}));
  EXPECT_EQ(s[0]["evidence_class"], "GENERAL_FOOTBALL_PRINCIPLE");
}

TEST(MainThreat, PercentilesThatExist) {
  EXPECT_EQ(_main_threat(Json{{"dribbles_per_match", {{"percentile", 81.25}}}, {"shots_per_match", {{"percentile", 60}}}}),
            "dribbles 81st league percentile; shots 60th league percentile");
  // At or below the median they are weaknesses, not a threat.
  EXPECT_EQ(_main_threat(Json{{"dribbles_per_match", {{"percentile", 8}}}, {"shots_per_match", {{"percentile", 81}}}}),
            "shots 81st league percentile");
  // Data at or below the median and no data at all give different texts, so a reader can tell a
  // weak opponent from an unknown one.
  EXPECT_EQ(_main_threat(Json{{"shots_per_match", {{"percentile", 7}}}}), "none above the league median");
  EXPECT_EQ(_main_threat(Json::object()), "unavailable: insufficient approved data");
}

}  // namespace
}  // namespace fmk::opposition
