/*
 * Checks the Markdown that render_match_plan makes from a plan given as JSON. Each test takes
 * base_plan, a plan in which most parts are absent, changes the parts it is about, renders it and
 * looks for whole lines with has_line. Lines that must not appear are checked with a plain find,
 * so that even part of such a line fails the test. The tests share no state, because base_plan
 * parses a new object on each call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/match_plan.hpp"

namespace fmk::opposition {
namespace {

// Matches a whole line, not a part of one. The newline put before the text lets its first line
// match too. The line must also end in a newline, so a last line without one is not found.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

Json average(double mean, int n) {
  return Json{{"mean_per_recorded_match", mean}, {"recorded_matches", n}, {"status", "save_consistent"}};
}

Json base_plan() {
  // The js delimiter is needed because the text holds a closing bracket followed by a quote, after
  // "source_rank 4", which would end a plain raw string there.
  return Json::parse(R"js({
    "opponent_name": "Nine FC", "fixture": null, "last_results": [], "league_position": {"value": null},
    "opponent_card": {"axes": {"possession": {"profile": "direct", "percentile": 22.5},
                               "ball_winning_intensity": {"profile": "unavailable", "percentile": null}},
                      "flags": {"crossing": {"flagged": true, "percentile": 86.1}, "aerial": {"flagged": false, "percentile": 40}},
                      "top_players": []},
    "profile": {"data_centre_match_stats": {}},
    "briefing": {"status": "unavailable", "reason": "briefing failed: x"},
    "match_plan": {"opponent_main_threat": "shots 91.7th league percentile", "build_up_progression": "unavailable",
                   "chance_zones": "unavailable: shot locations are not available", "defensive_weaknesses": "unavailable",
                   "recommended_adjustments": [{"text": "NO CHANGE", "label": "NO CHANGE"},
                     {"text": "Cross Engagement: Stop", "label": "football logic", "mechanism": "Cross Engagement: Stop",
                      "statistic": "Our cause: defensive_exposure"}],
                   "confidence_and_missing_data": {"confidence": "low", "missing": []},
                   "score_state_scenarios": [{"state": "leading", "recommendation": "Protect."},
                                             {"state": "level_after_60", "recommendation": "Decide."}],
                   "scenario_source": "football logic (source_rank 4)", "weekly_training_focus": [],
                   "decision_history": [{"cause_id": "a"}, {"cause_id": "b"}]}})js");
}

// Covers the fallback texts for absent parts and the number formats: a whole number prints without
// decimals (3.0 as 3), another one with two (2.5 as 2.50).
TEST(RenderMatchPlan, HeaderLinesAndNumbers) {
  struct Case {
    Json league_position;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{{3.0, "**League position:** 3"}, {2.5, "**League position:** 2.50"},
                                         {nullptr, "**League position:** unavailable"}}) {
    Json plan = base_plan();
    plan["league_position"]["value"] = c.league_position;
    const std::string md = render_match_plan(plan);
    EXPECT_TRUE(has_line(md, c.line)) << md;
    // rfind with position 0 can match only at the start, so this checks that the document begins
    // with the title and a blank line.
    EXPECT_EQ(md.rfind("# Opposition Match Plan: Nine FC\n\n", 0), 0u);
    EXPECT_TRUE(has_line(md, "**Fixture:** unavailable; venue unavailable; competition unavailable"));
    EXPECT_TRUE(has_line(md, "**Recent results:** unavailable"));
    EXPECT_TRUE(has_line(md, "- possession: direct (22nd league percentile)")) << md;  // halves to even
    EXPECT_TRUE(has_line(md, "- strength: crossing (86th league percentile)"));
    // An axis whose profile is unavailable is left out altogether instead of being listed as
    // unavailable.
    EXPECT_EQ(md.find("ball winning intensity"), std::string::npos);
    EXPECT_TRUE(has_line(md, "- unavailable: no position-group player percentiles available"));
    EXPECT_TRUE(has_line(md, "Fewer than 3 recorded Data Centre matches: per-match averages not shown."));
    EXPECT_TRUE(has_line(md, "**Confidence and missing data:** low; missing: none listed"));
    EXPECT_TRUE(has_line(md, "**Weekly training focus:** unavailable"));
    // The scenarios read in words, with no rank or key of the program.
    EXPECT_TRUE(has_line(md, "**Score-state scenarios:** football logic")) << md;
    EXPECT_TRUE(has_line(md, "- level after 60 minutes: Decide.")) << md;
    // The number is the length of decision_history, which has two entries in base_plan.
    EXPECT_TRUE(has_line(md, "**Previous decisions:** 2 matching save decisions"));
    EXPECT_EQ(md.back(), '\n');
  }
  Json plan = base_plan();
  plan["fixture"] = Json{{"date", "2027-01-17"}, {"stadium_name", "Seven Park"}, {"competition", "224"}};
  // One goal count is an integer and the other is 2.0, yet the score must read 1-2.
  plan["last_results"] = Json::parse(R"([{"date": "2027-01-10", "result": "L", "goals_for": 1, "goals_against": 2.0}])");
  const std::string md = render_match_plan(plan);
  EXPECT_TRUE(has_line(md, "**Fixture:** 2027-01-17; Seven Park; 224"));
  EXPECT_TRUE(has_line(md, "**Recent results:** 2027-01-10 L 1-2"));
}

TEST(RenderMatchPlan, DataCentreWindowsAndTrends) {
  Json plan = base_plan();
  // A reference into the plan, so the writes below change the plan that is rendered.
  Json& dc = plan["profile"]["data_centre_match_stats"];
  const Json own = {{"xg_for", average(1.456, 5)}, {"shots", average(12, 2)}};  // two matches are too few
  dc["last_5"] = {{"own", own}, {"against", {{"xg_against", average(0.8, 5)}}}};
  dc["last_10"] = dc["last_5"];  // the same pair again gives no second line
  // goals_for has no interval, so the expected trend line skips it. The -0.125 becomes -0.12, as
  // halves go to the even digit, and the sign is printed for gains too, as in +0.25.
  dc["trend_vs_season"] = {{"5", {{"xg_for", {{"difference", 0.25}, {"difference_ci_95", {-0.1, 0.6}}}},
                                  {"goals_for", {{"difference", -0.5}, {"difference_ci_95", nullptr}}}}},
                           {"10", {{"goals_against", {{"difference", -0.125}, {"difference_ci_95", {-0.3, 0.1}}}}}}};
  const std::string md = render_match_plan(plan);
  EXPECT_TRUE(has_line(md, "**Last 5 recorded matches:** xG for 1.46 / against: xG against 0.80")) << md;
  EXPECT_EQ(md.find("**Last 10"), std::string::npos);
  EXPECT_TRUE(has_line(md, "**Recent trend vs season (95% bootstrap CI):** last 5 xG for: +0.25 vs season [-0.10, 0.60]; "
                           "last 10 goals against: -0.12 vs season [-0.30, 0.10]"));
}

// The matrix notes stand in for the briefing: they appear while it is unavailable and go away once
// it has items.
TEST(RenderMatchPlan, MatrixNotesOnlyWithoutBriefingItems) {
  Json plan = base_plan();
  std::string md = render_match_plan(plan);
  EXPECT_TRUE(has_line(md, "## Matrix notes (own diagnosis x opponent profile)"));
  EXPECT_TRUE(has_line(md, "- football logic: Cross Engagement: Stop; evidence: Our cause: defensive_exposure"));
  // The NO CHANGE entry is in the plan's recommended adjustments but gets no bullet among the
  // notes.
  EXPECT_EQ(md.find("- NO CHANGE"), std::string::npos);
  plan["briefing"] = Json{{"status", "available"}, {"items", Json::array({Json{{"area", "Crossing"}}})}};
  md = render_match_plan(plan);
  EXPECT_EQ(md.find("## Matrix notes"), std::string::npos);
}

}  // namespace
}  // namespace fmk::opposition
