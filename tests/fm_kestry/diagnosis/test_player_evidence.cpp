/*
 * These tests follow player evidence from raw rows to the answers drawn from it.
 * build_player_evidence turns player and season rows into finishing, goalkeeping and physical
 * findings for one team, apply_player_causes uses them with team metrics to settle causes, and
 * coverage_answers replies to questions from the settled causes. The later tests cover two
 * separate pieces of context, the wage comparison and the structural check of a tactic.
 * Configuration is read from a scratch install, so a fixture has to copy the needed files before
 * any of these calls.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/gate_assembly.hpp"
#include "fm_kestry/diagnosis/player_evidence.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

using diagnosis::apply_player_causes;
using diagnosis::build_player_evidence;
using diagnosis::coverage_answers;
using diagnosis::TeamRows;

// Keys in extra overwrite or add to a first-team row in league L, so each test spells out just the
// values it depends on.
Json player(const char* id, const char* team, const char* pos, double minutes, Json extra = Json::object()) {
  Json p = {{"player_id", id}, {"name", std::string("P") + id}, {"team_id", team}, {"team_slot", "0"},
            {"league_id", "L"}, {"position", pos}, {"minutes", minutes}};
  p.update(extra);
  return p;
}

// The number of matches matters beyond being context: the minutes a player needs to count as a
// starter are worked out from it.
Json season(const char* team, int matches) {
  return {{"team_id", team}, {"competition_id", "L"}, {"team_slot", "0"}, {"matches_played", matches}};
}

// The fixture holds the scratch install for the length of a test, with the two configuration files
// that the evidence code reads.
class PlayerEvidence : public ::testing::Test {
 protected:
  PlayerEvidence() { install.copy_config({"vantor_player_evidence.json", "vantor_calibration.json"}); }
  // T is the team under study and U gives the league comparison. A team without a season row here,
  // such as X in the finishing test, is not part of the league.
  Json build(const std::vector<Json>& players, const std::vector<Json>& seasons = {season("T", 10), season("U", 10)}) {
    return build_player_evidence(TeamRows(&players), TeamRows(&seasons), "T", "L");
  }
  ScratchInstall install;
};

// A deficit is the xG rate minus the goals rate, times minutes / 90. P1 has (0.8 - 0.2) × 10 = 6.
// P2 has (0.3 - 0.1) × 10 = 2, because the non-penalty rate is preferred to his plain 0.9. P3 has
// 0.1 × 5 = 0.5, and P4 comes out at -2.
TEST_F(PlayerEvidence, FinishingShortfallSharesAndGroupMedians) {
  const std::vector<Json> rows = {
      player("1", "T", "ST", 900, {{"xg_per90", 0.8}, {"goals_per90", 0.2}, {"finishing", 9}}),
      player("2", "T", "AM C", 900, {{"non_penalty_xg_per90", 0.3}, {"xg_per90", 0.9}, {"goals_per90", 0.1}, {"finishing", 10}}),
      player("3", "T", "ST", 450, {{"xg_per90", 0.2}, {"goals_per90", 0.1}, {"finishing", 16}}),
      player("4", "T", "D C", 900, {{"xg_per90", 0.1}, {"goals_per90", 0.3}}),
      player("5", "T", "ST", 900, {{"xg_per90", 0.5}}),  // no goals rate: not a finisher
      player("6", "U", "ST", 900, {{"finishing", 14}, {"xg_per90", 0.4}, {"goals_per90", 0.4}}),
      player("7", "U", "AM C", 900, {{"finishing", 15}}),
      player("8", "X", "ST", 900, {{"finishing", 1}})};  // team outside the league
  const Json f = build(rows)["finishing"];
  // Deficits 6, 2, 0.5 and a surplus of -2.
  EXPECT_DOUBLE_EQ(f["total_team_deficit"].get<double>(), 8.5);
  // Shares are taken of the positive deficits, 6 + 2 + 0.5 = 8.5. Had P4's surplus been netted
  // off, the total would be 6.5 and the shares too high.
  EXPECT_DOUBLE_EQ(f["top_two_deficit_share"].get<double>(), 8.0 / 8.5);
  EXPECT_DOUBLE_EQ(f["largest_individual_deficit_share"].get<double>(), 6.0 / 8.5);
  ASSERT_EQ(f["top_two"].size(), 2u);
  EXPECT_EQ(f["top_two"][0]["player"], "P1");
  EXPECT_EQ(f["top_two"][1]["player"], "P2");
  // If P8 of team X were counted, his finishing of 1 would pull the median down to 11.5.
  EXPECT_DOUBLE_EQ(f["top_two"][0]["position_group_finishing_median"].get<double>(), 14);  // 9, 14, 16
  // Both players must be below the median of their own group: P1 has 9 against 14, and P2 has 10
  // against 12.5, the middle of 10 and 15.
  EXPECT_TRUE(f["top_two_finishing_below_group_median"].get<bool>());
  EXPECT_EQ(f["players"].size(), 4u);
  ASSERT_EQ(f["finishing_surplus"].size(), 1u);
  EXPECT_EQ(f["finishing_surplus"][0]["player"], "P4");
  EXPECT_EQ(f["top_two"][0]["finishing_scope"], "approximate (all competitions)");
}

TEST_F(PlayerEvidence, NoShortfallLeavesTheFinishingCauseNotEvaluable) {
  // The player scores more than his xG, so the total deficit is zero and a share of it cannot be
  // formed. It becomes null with a reason instead of a division by zero.
  const Json e = build({player("1", "T", "ST", 900, {{"xg_per90", 0.2}, {"goals_per90", 0.4}})});
  EXPECT_TRUE(e["finishing"]["top_two_deficit_share"].is_null());
  EXPECT_EQ(e["finishing"]["top_two_deficit_share_reason"], "no player below xG");
  EXPECT_FALSE(e["finishing"]["top_two_finishing_below_group_median"].get<bool>());
  const Json causes = apply_player_causes(Json::array({{{"id", "finishing_underperformance"}}}), e,
                                          {{"z_attack", {{"value", -2.0}}}});
  EXPECT_EQ(causes[0]["status"], "not_evaluable");
  // The median flag was false, not null, yet it is listed as missing too, since there are no top
  // two players it could speak about. A false here must not be read as evidence against the cause.
  EXPECT_EQ(causes[0]["missing"], Json::array({"top_two_deficit_share", "top_two_finishing_below_group_median"}));
}

TEST_F(PlayerEvidence, GoalkeepersShrunkRatesAndBackupComparison) {
  // League keepers with save rates for the pool and the fit; T's starter is the worst of them.
  std::vector<Json> rows = {
      player("1", "T", "GK", 1800, {{"save_ratio", 0.60}, {"shots_on_target_faced", 100}, {"handling", 10}, {"reflexes", 12}}),
      player("2", "T", "GK", 200, {{"save_ratio", 0.90}, {"shots_on_target_faced", 10}, {"handling", 14}, {"reflexes", 14}}),
      player("3", "U", "GK", 1800, {{"saves", 70}, {"goals_allowed", 30}}),
      player("4", "U", "GK", 1800, {{"save_ratio", 0.75}, {"shots_on_target_faced", 100}})};
  // P3 has no save ratio, so his rate has to come from counts: 70 saves and 30 goals allowed from
  // 100 shots faced.
  rows[2]["shots_on_target_faced"] = 100;
  const Json g = build(rows)["goalkeeping"];
  // P2's 200 minutes keep him out of the league pool, which leaves P1, P3 and P4.
  EXPECT_EQ(g["league_keeper_count"], 3);
  // The league rate pools saves over shots faced, 205 of 300, and does not average the keepers'
  // own rates.
  EXPECT_DOUBLE_EQ(g["league_save_pct"].get<double>(), (60 + 70 + 75) / 300.0);
  EXPECT_EQ(g["starter"]["player"], "P1");
  // P1 is the lowest of three and counts himself as half: 0.5 / 3, about 16.7.
  EXPECT_DOUBLE_EQ(g["starter_save_pct_league_percentile"].get<double>(), 100.0 * 0.5 / 3);
  const double k = g["shrinkage_k"].get<double>();
  // Shrinkage treats k as that many extra shots saved at the league rate, which pulls a rate from
  // few shots towards the league. Since k is fitted from the data, the test reads it from the
  // result and checks just the formula.
  EXPECT_NEAR(g["starter"]["value"].get<double>(), (100 * 0.6 + k * g["league_save_pct"].get<double>()) / (100 + k), 1e-12);
  // The backup's 200 minutes are too few for his rate: attribute scores are compared instead.
  EXPECT_EQ(g["backup"]["basis"], "mean of visible goalkeeper attributes");
  // The backup's 14 and 14 average 14, against 11 for the starter's 10 and 12.
  EXPECT_DOUBLE_EQ(g["backup"]["value"].get<double>(), 14);
  EXPECT_TRUE(g["backup_higher_score"].get<bool>());

  // The only keeper under the starter minutes is the backup, and nothing is compared.
  const Json lone = build({player("9", "T", "GK", 300, {{"save_ratio", 0.7}, {"shots_on_target_faced", 20}})})["goalkeeping"];
  // With 300 minutes this keeper does not qualify as starter, and he has no attributes to score.
  // The comparison is null rather than false, because nothing was compared.
  EXPECT_EQ(lone["starter"]["reason"], "No goalkeeper with qualifying league minutes.");
  EXPECT_EQ(lone["backup"]["reason"], "GK attributes not exported");
  EXPECT_TRUE(lone["backup_higher_score"].is_null());
  // No qualifying keeper means nothing to fit, so the strength of shrinkage falls back to a fixed
  // value.
  EXPECT_EQ(lone["k_method"], "fallback");
  EXPECT_EQ(lone["shrinkage_k"], 100);
}

TEST_F(PlayerEvidence, PhysicalComparisonWithLeagueStarters) {
  // Starter cutoff 10 × 90 × 0.4 = 360 minutes.
  const Json p = build({player("1", "T", "D C", 900, {{"stamina", 8}, {"work_rate", 15}}),
                        player("2", "U", "D C", 900, {{"stamina", 12}, {"work_rate", 10}}),
                        player("3", "U", "D C", 300, {{"stamina", 1}}),  // not a starter
                        player("4", "T", "ST", 900, {{"stamina", 10}})})["physical"];
  // One starter below the league and one exactly at 50 is not a clear direction. Both would have
  // to be below for that.
  EXPECT_EQ(p["stamina"]["direction"], "mixed_or_at_or_above");
  EXPECT_EQ(p["stamina"]["below_count"], 1);
  // P1's 8 is the lower of two starters, giving 0.5 / 2 = 25. If P3 with his 300 minutes were
  // counted, his stamina of 1 would lift this to 50.
  EXPECT_DOUBLE_EQ(p["stamina"]["comparisons"][0]["league_starter_percentile"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(p["stamina"]["comparisons"][1]["league_starter_percentile"].get<double>(), 50);  // alone in his group
  // Nobody in the rows has a pace value, and the result says so with a reason instead of leaving
  // the field out.
  EXPECT_EQ(p["pace"]["direction"], "unavailable");
  EXPECT_EQ(p["pace"]["reason"], "No visible field values for league starters in matching position groups.");
}

TEST_F(PlayerEvidence, CausesSettledFromEvidenceAndMetrics) {
  // Written by hand rather than built from rows, so that each threshold can be tried on its own.
  // Work rate is left unavailable on purpose, for the physical cause.
  const Json evidence = {
      {"finishing", {{"top_two_deficit_share", 0.9}, {"largest_individual_deficit_share", 0.7},
                     {"top_two_finishing_below_group_median", true}, {"top_two", Json::array({1})}}},
      {"goalkeeping", {{"starter_save_pct_league_percentile", 60.0}, {"backup_higher_score", true}, {"backup", {{"status", "proxy"}}}}},
      {"physical", {{"stamina", {{"direction", "below"}}}, {"work_rate", {{"direction", "unavailable"}}}}}};
  struct Case {
    double z_attack, z_defence;
    const char *finishing, *goalkeeping;
  };
  // The evidence stays the same in both cases and the z values alone move. Finishing fires at -2.0
  // and stops at -1.0, although the player evidence still points the same way.
  const Case cases[] = {{-2.0, 2.0, "fires", "not_fired"},  // one keeper item agrees of the two needed
                        {-1.0, 1.0, "not_fired", "not_fired"}};
  for (const auto& c : cases) {
    const Json metrics = {{"z_attack", {{"value", c.z_attack}}}, {"z_defence", {{"value", c.z_defence}}},
                          {"distance_km_per_match", {{"gap", -30}}}};
    const Json in = Json::array({{{"id", "finishing_underperformance"}, {"directions", Json::array()}},
                                 {{"id", "goalkeeping_underperformance"}},
                                 {{"id", "physical_output_gap"}, {"status", "fires"}},
                                 {{"id", "defensive_exposure"}, {"status", "fires"}}});
    const Json out = apply_player_causes(in, evidence, metrics);
    EXPECT_EQ(out[0]["status"], c.finishing) << c.z_attack;
    EXPECT_EQ(out[1]["status"], c.goalkeeping) << c.z_defence;
    // The cause came in as "fires" and is settled anew. Stamina and distance both point to a gap,
    // but with work rate unavailable and no sprint metric given, the cause cannot be judged, and
    // the missing inputs are named.
    EXPECT_EQ(out[2]["status"], "not_evaluable");
    EXPECT_EQ(out[2]["missing"], Json::array({"starter_work_rate_percentile", "high_intensity_sprints_per_match"}));
    // A cause that has no rule based on player evidence passes through unchanged, including its
    // status.
    EXPECT_EQ(out[3], in[3]);
  }
  // Run once more with a single cause, to look at what a firing cause carries besides its status:
  // signals, directions and evidence.
  const Json fired = apply_player_causes(Json::array({{{"id", "finishing_underperformance"}}}), evidence,
                                         {{"z_attack", {{"value", -2.0}}}})[0];
  ASSERT_EQ(fired["attribution"]["player_evidence_signals"].size(), 2u);  // personnel and variance
  EXPECT_EQ(fired["attribution"]["player_evidence_signals"][1]["signal"], "area_variance_or_z_minus_2_5_to_minus_2");
  EXPECT_EQ(fired["directions"][0]["level"], "role");
  EXPECT_EQ(fired["evidence"].size(), 4u);
}

TEST_F(PlayerEvidence, CoverageAnswersFollowTheFirstRuleThatApplies) {
  // Every outcome a question can meet is present: two fired causes with different attribution
  // labels, one that did not fire, and one that could not be evaluated and brings its own reason
  // and missing input.
  const Json causes = Json::array({{{"id", "c_personnel"}, {"status", "fires"}, {"attribution", {{"label", "PERSONNEL"}}}},
                                   {{"id", "c_tactical"}, {"status", "fires"}, {"attribution", {{"label", "TACTICAL"}}}},
                                   {{"id", "c_ok"}, {"status", "not_fired"}},
                                   {{"id", "c_ne"}, {"status", "not_evaluable"}, {"reason", "No data."}, {"missing", {"z_attack"}}}});
  struct Case {
    Json question;
    const char* answer;
    const char* why_start;
  };
  // A question may point to its cause by cause_id, finding_id or area. With a cause that did not
  // fire, two flagged slots on the line still count as sensible, while three suggest a structural
  // change. An alternative role must fit better than the current 0.5: 0.7 leads to a change and
  // 0.4 does not. In the first question the one alternative is the role already played, so it
  // counts as no alternative.
  const Case cases[] = {
      {{{"id", "coverage-4"}, {"alternative_fits", {{{"role_key", "bwm"}, {"fit", 0.9}}}}, {"role", "bwm"}}, "INSUFFICIENT_DATA", "ORREL did not"},
      {{{"cause_id", "c_ok"}, {"same_line_flagged_slots", {1, 2}}}, "REQUIREMENT_SENSIBLE", "The area is working"},
      {{{"cause_id", "c_ok"}, {"same_line_flagged_slots", {1, 2, 3}}}, "CONSIDER_STRUCTURAL_CHANGE", "Several slots"},
      {{{"cause_id", "c_personnel"}}, "PERSONNEL_LIMITATION", "The area is not working and VANTOR"},
      {{{"finding_id", "c_tactical"}, {"alternative_role_fits", {{{"fit", 0.7}}}}, {"current_role_fit", 0.5}}, "CONSIDER_ROLE_CHANGE", "The area is not working and an"},
      {{{"area", "c_tactical"}, {"alternative_role_fits", {{{"fit", 0.4}}}}, {"current_role_fit", 0.5}}, "INSUFFICIENT_DATA", "Alternative role fits"},
      {{{"cause_id", "c_tactical"}}, "INSUFFICIENT_DATA", "The area is not working, but"},
      {{{"cause_id", "c_ne"}}, "INSUFFICIENT_DATA", "No data."},
  };
  // A formation_framework question gets no answer of its own, so the answers line up with the
  // cases by index.
  Json questions = Json::array({{{"type", "formation_framework"}, {"cause_id", "c_ok"}}});
  for (const auto& c : cases) questions.push_back(c.question);
  const Json answers = coverage_answers(questions, causes);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i]["answer_class"], cases[i].answer) << i;
    // rfind with position 0 matches at the start of the text alone, so this checks how the
    // explanation begins and leaves the rest free.
    EXPECT_EQ(answers[i]["why"].get<std::string>().rfind(cases[i].why_start, 0), 0u) << i;
  }
  EXPECT_EQ(answers[0]["question_id"], "coverage-4");
  EXPECT_EQ(answers[0]["confidence"]["level"], "low");
  EXPECT_EQ(answers[0]["missing"], Json::array({"No alternative-role fits were supplied; role fit is computed by ORREL."}));
  // What the cause itself lacked is passed on to the answer, at the end of the list.
  EXPECT_EQ(answers[7]["missing"].back(), "z_attack");
}

TEST_F(PlayerEvidence, MissingConfigurationKeyIsAnError) {
  // The edited copy is handed over by pointer, so the installed file stays complete and the error
  // can come from nothing but the erased key.
  Json cfg = load_json_file(install.root() / "config" / "vantor_player_evidence.json");
  cfg["cause_checks"].erase("finishing_z_max");
  // The evidence is complete, because a missing share would settle the cause as not evaluable and
  // might hide the missing threshold.
  const Json evidence = {{"finishing", {{"top_two_deficit_share", 0.9}, {"top_two_finishing_below_group_median", true},
                                        {"top_two", Json::array({1})}}}};
  EXPECT_THROW(apply_player_causes(Json::array({{{"id", "finishing_underperformance"}}}), evidence,
                                   {{"z_attack", {{"value", -2.0}}}}, &cfg),
               KeyError);
  // Even with no questions and no causes the configuration is loaded, so its absence shows at
  // once.
  fs::remove(install.root() / "config" / "vantor_player_evidence.json");
  EXPECT_THROW(coverage_answers(Json::array(), Json::array()), FileNotFoundError);
}

}  // namespace
}  // namespace fmk::testing

namespace fmk::testing {
namespace {

// Wage bills of the league's senior teams against their reputation ranks: context only.
TEST(WageBasis, RanksBillsAgainstReputation) {
  struct Case {
    const char* status_u;
    const char* expected;
  };
  // An empty wage status still counts towards the bill, but it lowers the status of the whole
  // comparison to unconfirmed. An approximate wage, by contrast, is left out of the sum.
  const Case cases[] = {{"verified", "verified"}, {"", "unconfirmed"}};
  for (const auto& c : cases) {
    const std::vector<Json> seasons = {{{"team_id", "T"}, {"competition_id", "L"}, {"team_slot", "0"}, {"reputation", 5000}},
                                       {{"team_id", "U"}, {"competition_id", "L"}, {"team_slot", "0"}, {"reputation", 7000}},
                                       {{"team_id", "V"}, {"competition_id", "L"}, {"team_slot", "0"}, {"reputation", 6000}}};
    const std::vector<Json> players = {
        {{"team_id", "T"}, {"team_slot", "0"}, {"wage", 300}, {"wage_status", "verified"}},
        {{"team_id", "T"}, {"team_slot", "0"}, {"wage", 900}, {"wage_status", "approximate"}},  // not summed
        {{"team_id", "T"}, {"team_slot", "1"}, {"wage", 900}, {"wage_status", "verified"}},     // reserve side
        {{"team_id", "U"}, {"team_slot", "0"}, {"wage", 500}, {"wage_status", c.status_u}},
        {{"team_id", "V"}, {"team_slot", "0"}, {"wage", 400}, {"wage_status", "verified"}}};
    Json d = Json::object();
    diagnosis::attach_wage_basis(d, diagnosis::TeamRows(&players), diagnosis::TeamRows(&seasons), "T", "L");
    const Json& b = d["secondary_basis"];
    EXPECT_EQ(b["status"], c.expected);
    // Of T's three wages, the verified first-team 300 is the one that counts. Adding either 900
    // would turn the lowest bill in the league into the highest.
    EXPECT_EQ(b["team_wage_bill"], 300.0);
    // Ranks run from the lowest bill upwards: 300 comes before 400 and 500.
    EXPECT_EQ(b["team_rank"], 1);
    EXPECT_EQ(b["pool_teams"], 3);
    EXPECT_DOUBLE_EQ(b["expected_pct_wage"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(b["reputation_wage_rank_spearman"].get<double>(), 1.0);  // wage order follows reputation
    EXPECT_FALSE(b["used_by_gate"].get<bool>());
  }
  // Without season rows there is no league to rank against. The key is left out altogether, so
  // readers must test for its presence.
  Json d = Json::object();
  const std::vector<Json> none;
  diagnosis::attach_wage_basis(d, diagnosis::TeamRows(&none), diagnosis::TeamRows(&none), "T", "L");
  EXPECT_FALSE(d.contains("secondary_basis"));
}

}  // namespace
}  // namespace fmk::testing

namespace fmk::testing {
namespace {

// Unlike the evidence fixture, this one also copies the role catalogue and the position table,
// which the check needs for turning role names and positions into known ones.
class StructuralCheck : public ::testing::Test {
 protected:
  StructuralCheck() {
    install.copy_config({"vantor_player_evidence.json", "fm27_roles_catalogue.json", "fm27_position_bits.json"});
  }
  ScratchInstall install;
};

TEST_F(StructuralCheck, TacticShapeRolesAndOutOfPositionStarts) {
  const std::vector<Json> seasons = {season("T", 10)};
  const std::vector<Json> players = {player("1", "T", "DC", 900), player("2", "T", "ST", 100)};  // 2 is no starter
  auto start = [](const char* uid, const char* pos, double minutes) {
    return Json{{"player_uid", uid}, {"player_name", std::string("P") + uid}, {"competition_id", "L"}, {"date", "2026-08-01"},
                {"match_position", pos}, {"minutes", minutes}};
  };
  const std::vector<Json> matches = {start("1", "DC", 90), start("1", "AMR", 90), start("1", "AML", 30),
                                     start("1", "??", 90), start("2", "GK", 90)};
  // The reserve tactic is listed first, so taking the first entry instead of the one for slot 0
  // would give the wrong slots.
  const Json tactics = Json::parse(R"J({"tactics": [
      {"team_slot": 1, "slots": [{"slot_number": 9}]},
      {"team_slot": 0, "mentality": {"raw": 2, "label": "Defensive"},
       "slots": [{"slot_number": 0, "in_possession_position_codes": [{"code": "GK"}],
                  "ip_role_name": "Keeper (Goalkeeper)", "oop_role_name": "Nothing known"}]}]})J");
  const Json s = diagnosis::structural_check(tactics, TeamRows(&matches), TeamRows(&players), "T", "L", TeamRows(&seasons));
  EXPECT_EQ(s["shape_source"], "tactics_slots");
  ASSERT_EQ(s["slots"].size(), 1u);
  EXPECT_EQ(s["slots"][0]["in_possession_shape"], Json::array({"GK"}));
  EXPECT_TRUE(s["slots"][0]["out_of_possession_shape"].is_null());
  // The exported text "Keeper (Goalkeeper)" comes out as the name "Goalkeeper". A role name that
  // is not known leaves a null key instead of a guess.
  EXPECT_EQ(s["slots"][0]["in_possession_role_name"], "Goalkeeper");
  EXPECT_TRUE(s["slots"][0]["out_of_possession_role_key"].is_null());
  EXPECT_EQ(s["mentality"]["status"], "COMMUNITY_RESEARCH");
  ASSERT_EQ(s["starters_out_of_natural_position"].size(), 1u);  // the 30-minute outing is passed over
  EXPECT_EQ(s["starters_out_of_natural_position"][0]["match_position"], "AMR");
  // The unreadable position is counted, so it is neither taken for a start out of position nor
  // silently lost.
  EXPECT_EQ(s["unavailable_position_observation_count"], 1);

  // Without a first-team tactic the shape comes from the starters' match positions.
  const Json fallback = diagnosis::structural_check(Json::object(), TeamRows(&matches), TeamRows(&players), "T", "L",
                                                    TeamRows(&seasons));
  EXPECT_EQ(fallback["shape_source"], "fallback_match_positions");
  // Each position appears once, in sorted order. The short outing at AML counts here although it
  // was passed over above, because this list describes the shape and judges nobody.
  EXPECT_EQ(fallback["in_possession_shape"], Json::parse(R"([["AML"], ["AMR"], ["DC"]])"));
  // No season row: nobody is indexed, so there is nothing to show.
  const std::vector<Json> none;
  EXPECT_EQ(diagnosis::structural_check(Json::object(), TeamRows(&matches), TeamRows(&players), "T", "L", TeamRows(&none))["status"],
            "unavailable");
}

}  // namespace
}  // namespace fmk::testing
