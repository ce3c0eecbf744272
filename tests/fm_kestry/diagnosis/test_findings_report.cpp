/*
 * Checks the Markdown text that render_vantor_findings builds from a diagnosis record. The tests
 * move from an empty record, through number formatting and a filled record, to the luck section.
 * Each one hands over a JSON object and compares the returned string, either whole or by searching
 * for exact lines. Missing and null input has to come out as readable placeholders, not as errors
 * or raw values. The fixture puts the role-fit configuration into a scratch install before a test
 * body runs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/findings_report.hpp"
#include "support/install.hpp"
#include "support/readable_text.hpp"

namespace fmk::testing {
namespace {

using diagnosis::render_vantor_findings;

class FindingsReport : public ::testing::Test {
 protected:
  // The install member is constructed before this body runs, so the copy has a target. GoogleTest
  // creates a new fixture for each test, so no test sees another's install.
  FindingsReport() { install.copy_config({"vantor_role_fit.json"}); }
  ScratchInstall install;
};

TEST_F(FindingsReport, EmptyRecordWritesEveryHeadingWithPlaceholders) {
  // The whole text is compared, so a changed heading, table column or blank line fails here. There
  // is no luck section in it: that one is rendered for records that carry a luck entry, as the
  // last test shows.
  EXPECT_EQ(render_vantor_findings(Json::object()),
            "# VANTOR findings\n\n**Verdict:** unavailable — unavailable\n\n## Area states\n\n\n"
            "## Strongest and weakest findings\n\n"
            "| Finding | Value | League median | Pctl | z | 95% CI | q | Reliability (league / pooled; used) | ρ points | Matters here? |\n"
            "|---|---:|---:|---:|---:|---|---:|---|---:|---|\n\n"
            "## Player-to-slot role execution\n\n"
            "Player-to-slot join unavailable: match position or tactic slot data is missing.\n"
            "Unassigned starts: unavailable.\n\n"
            "## Fired families and directions\n\n- No statistical family fired.\n\n"
            "## Negative results\n\n- Areas classified as a real problem: none.\n"
            "- Weak points-correlation metrics kept descriptive: none reported.\n"
            "- Suspension exposure: unavailable; no booking rule or current-yellows total was inferred.\n\n"
            "## Not evaluable\n\n- No causes marked not evaluable.\n\n"
            "## Next opponent\n\n- No opponent report supplied.\n");
}

TEST_F(FindingsReport, ValuesReadAsPeopleWriteThem) {
  Json d = Json::object();
  // Long fractions are cut to two decimals (0.8129 to 0.81, -1.2346 to -1.23), the percentile 58.3
  // becomes 58th, and true becomes yes. The null median and the absent interval and q value all
  // print as a dash.
  d["stat_findings"]["findings"] = Json::array({Json::parse(R"({"id": "xg", "classification": "WEAKNESS",
      "value": 0.8129218877360372, "league_median": null, "percentile": 58.3, "z": -1.23456789,
      "reliability": {"value": 0.712345, "stable": true}, "rho_points": 0.41})")});
  const std::string md = render_vantor_findings(d);
  EXPECT_NE(md.find("| xG (WEAKNESS) | 0.81 | — | 58th | -1.23 | — | — | value 0.71, stable yes | 0.41 | yes |"),
            std::string::npos)
      << md;
  // Looks over the entire text, not just the row above, and expects program_values to find
  // nothing.
  EXPECT_EQ(program_values(md), std::vector<std::string>{}) << md;
}

TEST_F(FindingsReport, SectionsOfAFilledRecord) {
  // Odd numbers are weaknesses and z is half the number. The eight rows are thus m7, m5, m3, m1
  // and then m8, m6, m4, m2. m7 (3.5) leads although m8 has the larger z of 4.0, because m8 is a
  // strength. m0 (0) and the tenth finding (0.1) drop out.
  Json findings = Json::array();
  // Ten ranked findings: weaknesses first by |z|, eight rows; the trade-off line still sees the tenth.
  for (int i = 0; i < 9; ++i)
    findings.push_back({{"id", std::string(1, 'm').append(std::to_string(i))}, {"classification", i % 2 ? "WEAKNESS" : "STRENGTH"}, {"z", i * 0.5}});
  findings.push_back({{"id", "possession_lost_per_match"}, {"classification", "STRENGTH"}, {"z", 0.1}, {"rho_points", 0.12},
                      {"confidence_interval_95", {0.5, 1.25}}, {"value", 12.0}});
  // In these nested braces nlohmann::json makes an object when every element is a pair starting
  // with a string, and an array otherwise. So {"b", "a"} is an array of two strings, while an
  // array holding a single object needs one more pair of braces. Losing a pair changes the shape
  // of the record without a compile error.
  Json d = {
      {"verdict", "CHANGE"},
      {"headline", "structural problem detected"},
      {"areas",
       {{"defence", {{"state", "REAL_PROBLEM"}, {"evaluable_reliable_process_metrics", {"xga_per_match"}},
                     {"metrics", {{{"metric", "xga_per_match"}, {"reliability", {{"value", nullptr}, {"selected_source", "league"}}}}}},
                     {"descriptive_style_metrics", {"b", "a"}}}},
        {"attack", {{"state", "INSUFFICIENT_DATA"}, {"reason", "Too few matches."}, {"missing_process_metrics", {{{"metric", "npxg"}}}}}}}},
      {"gate_sensitivity_audit", {{"area_threshold_decisions", {{"defence", {{"percentile", 20}, {"all_team_flag_share", 0.2}}}}}}},
      {"stat_findings", {{"findings", findings}}},
      {"role_slot_join", {{"players", {{{"player", "Ann"}, {"modal_slot_group", {3, 4}}, {"starts", 10}, {"share_of_starts", 0.5}}}},
                          {"unassigned_count", 0}}},
      {"statistical_families", {{{"id", "discipline_risk"}, {"status", "fires"}, {"reason", "Fouls high."}}}},
      {"role_execution_summary", {{{"player", "Bo"}, {"classes", {"WORKING"}}, {"ladder", "NO CHANGE"}},
                                  {{"player", "Cy"}, {"classes", {"MONITOR"}}, {"ladder", "role"}, {"reason", "Low output."}},
                                  {{"player", "Di"}, {"classes", {"PERSONNEL_SUITABILITY_ISSUE", "PLAYER_EXECUTION_ISSUE"}},
                                   {"finding", "PLAYER_EXECUTION_ISSUE"}, {"ladder", "role"}, {"reason", "Few shots."}},
                                  {{"player", "Ed"}, {"classes", {"MONITOR", "WORKING"}}, {"finding", "WORKING"}, {"ladder", "NO CHANGE"}}}},
      {"not_evaluable", Json::array()}};
  // Seven causes, c0 to c6, of which the last must not be printed. The attack area, short of data,
  // gets its own line in the same section.
  for (int i = 0; i < 7; ++i) d["not_evaluable"].push_back({{"cause", std::string(1, 'c').append(std::to_string(i))}, {"reason", "r"}});
  const std::string text = render_vantor_findings(d);
  struct Case {
    const char* line;
    bool present;
  };
  // Most entries end in a newline, so they pin a line to its end. Role results use the finding
  // when there is one and otherwise the single class: Ed counts as working despite also having
  // MONITOR, and joins Bo on the shared line. The style metrics b and a come out sorted. A count
  // of 0 prints as 0, whereas an absent count prints as unavailable. The two absent rows are
  // searched with their leading bar, so the trade-off line naming the same metric does not match.
  const Case cases[] = {
      {"**Verdict:** CHANGE — structural problem detected\n", true},
      {"- **defence: real problem**; reliable process metrics: xga per match.\n", true},
      {"  - xga per match: reliability unavailable (league unavailable; pooled unavailable; used league).\n", true},
      {"- **attack: not enough data**; reliable process metrics: none.\n", true},
      {"| defence | P20 | 20.0% | unavailable | unavailable |\n", true},
      {"|---|---:|---:|---:|---:|---|---:|---|---:|---|\n| m7 (WEAKNESS) | — | — | — | 3.50 | — | — | — | — | descriptive only |\n", true},
      {"| m0 (STRENGTH)", false},
      {"| possession lost per match", false},
      {"| Ann | 3/4 | 10 / 0 | 50.0% | unavailable | unavailable | unavailable |\n", true},
      {"Unassigned starts: 0.\n", true},
      {"- Cy: monitor -> role: Low output.\n- Di: player execution issue -> role: Few shots.\n"
       "- Working in role (no change): Bo, Ed.\n", true},
      {"same-position league players (>= 450 minutes)", true},
      {"  | unavailable | unavailable | unavailable | unavailable | no status-eligible player rates |\n", true},
      {"  Direction: team-level individual-instruction review;", true},
      {"- Areas classified as a real problem: defence.\n", true},
      {"- Weak points-correlation metrics kept descriptive: a, b.\n", true},
      {"- Trade-off, monitor: possession lost per match has weak points correlation (ρ=0.12); descriptive only, no change direction.\n", true},
      {"- attack: Too few matches. Missing/unreliable process metrics: npxG.\n", true},
      {"- c5: r\n", true},
      {"- c6: r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text.find(c.line) != std::string::npos, c.present) << c.line;
}

TEST_F(FindingsReport, LuckSectionReadsTheContextRecord) {
  const Json season = {{"status", "available"}, {"matches", 20}, {"points", 24}, {"xpts_total", 29.46}, {"points_minus_xpts", -5.46},
                       {"z", -1.234}, {"label", "outcome indicator; team-xG Poisson approximation"}};
  struct Case {
    Json luck;
    std::string section;
  };
  // The first case rounds for reading: 29.46 to 29.5, -5.46 to -5.5, PDO 941.2 to 941. Its null
  // reason and null caveat leave no trace. The second has no season, so expected points are
  // unavailable but the label line still appears; without a pool percentile the PDO line drops its
  // league part and ends with the reason instead.
  const Case cases[] = {
      {{{"season", season},
        {"npxg_variant", {{"matches", 0}, {"status", "unavailable"}}},
        {"pdo", {{"value", 941.2}, {"pool_percentile", 15.0}, {"matches_used", 19}, {"matches_excluded", 1}, {"reason", nullptr}}},
        {"points_per_match_percentile", 35.0},
        {"score_effects_caveat", nullptr}},
       "## Luck and PDO\n\n"
       "- Expected points from xG: 24 points against 29.5 expected over 20 matches (-5.5, z -1.23).\n"
       "- Expected points from npxG: unavailable (no match with both xG values and a result).\n"
       "- PDO: 941 (league P15); 19 matches used, 1 excluded.\n"
       "- Points per match: league P35.\n"
       "- Label: outcome indicator; team-xG Poisson approximation.\n"},
      {{{"pdo", {{"value", 1012.0}, {"matches_used", 3}, {"matches_excluded", 0}, {"reason", "No comparable PDO pool is available."}}},
        {"points_per_match_percentile", 90.0},
        {"score_effects_caveat", {{"text", "Score effects may influence observed process metrics; this is an agent inference."}}}},
       "## Luck and PDO\n\n"
       "- Expected points from xG: unavailable (no match with both xG values and a result).\n"
       "- Expected points from npxG: unavailable (no match with both xG values and a result).\n"
       "- PDO: 1012; 3 matches used, 0 excluded. No comparable PDO pool is available.\n"
       "- Points per match: league P90.\n"
       "- Score effects may influence observed process metrics; this is an agent inference.\n"
       "- Label: outcome indicator; team-xG Poisson approximation.\n"},
  };
  for (const auto& c : cases) {
    const std::string text = render_vantor_findings(Json{{"luck", c.luck}});
    const auto at = text.find("## Luck and PDO");
    // Has to stop the test here, because substr throws when its start is npos.
    ASSERT_NE(at, std::string::npos);
    // The cut ends before the blank line that precedes the next heading, so the section keeps the
    // newline of its last bullet, as the expected strings do.
    EXPECT_EQ(text.substr(at, text.find("\n## Next opponent") - at), c.section);
  }
}

}  // namespace
}  // namespace fmk::testing
