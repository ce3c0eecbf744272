/*
 * Drives the option builders of the plan with small hand-made inputs and checks the JSON they
 * return: role balance, formation, double pivot, mentality, stamina, first team and recruitment.
 * The helpers below build slots, fit rows and a formation result, and each test varies one number
 * around a limit to pin down on which side the limit itself falls. A null JSON result means that
 * no option is offered, while a faulty configuration throws. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"

namespace fmk::vantor_plan {
namespace {

// A null role pointer becomes a JSON null, so a slot without a role can be told from one with an
// empty role name.
PlanSlot slot(int64_t n, const char* ip, const char* oop, const char* ip_role, const char* oop_role) {
  PlanSlot s;
  s.slot_number = n;
  s.ip_position = ip;
  s.oop_position = oop;
  s.ip_role_name = ip_role ? Json(ip_role) : Json(nullptr);
  s.oop_role_name = oop_role ? Json(oop_role) : Json(nullptr);
  return s;
}

// One role-fit row for a slot in one phase. A null best_role is stored as JSON null instead of
// being read as a C string.
Json fit_row(int64_t n, const char* phase, double assigned, const char* best_role) {
  return {{"slot_number", n}, {"phase", phase}, {"assigned_fit", assigned},
          {"best_role", best_role ? Json(best_role) : Json(nullptr)}};
}

TEST(SquadOptions, RoleBalanceChecks) {
  // One pressing role is allowed, so two of them give "2 > 1". Three stopping centre-backs are
  // allowed, so the pair in the first case stays within its family limit and only the rule on the
  // mix reports it.
  const Json limits = {{"max_per_family", {{"pressing", 1}, {"stopping_cb", 3}}}};
  struct Case {
    const char* name;
    std::vector<PlanSlot> slots;
    Json rows;
    // The slot is the one asked to change, and a null role means the rule fires without a
    // suggestion.
    std::vector<std::tuple<std::string, int64_t, Json>> expected;  // rule, slot, suggested role
  };
  // In the pressing case slot 7 (fit 50) is weaker than slot 6 (60) and is picked, but its best
  // role, Pressing Forward, is a pressing role too, so nothing is suggested. The lone DM counts
  // one presser against a limit of one and is reported by the DM rule alone. On the left flank the
  // defender in slot 1 is told to change, and the suggestion is the best role from his IP row.
  const std::vector<Case> cases = {
      {"two stopping centre-backs",
       {slot(2, "DC", "DC", "Centre-Back", "Stopping Centre-Back"), slot(3, "DC", "DC", "Centre-Back", "Stopping Centre-Back")},
       Json::array(),
       {{"centre-back pair without a stopping + covering mix", 3, "Covering Centre-Back"}}},
      {"a mixed pair is fine",
       {slot(2, "DC", "DC", "Centre-Back", "Stopping Centre-Back"), slot(3, "DC", "DC", "Centre-Back", "Covering Centre-Back")},
       Json::array(), {}},
      {"too many pressers: the weakest, with a best role outside the family",
       {slot(6, "MC", "MC", "Box-To-Box", "Pressing Midfielder"), slot(7, "MC", "MC", "Box-To-Box", "Pressing Midfielder")},
       Json::array({fit_row(6, "OOP", 60, "Screening Midfielder"), fit_row(7, "OOP", 50, "Pressing Forward")}),
       {{"too many pressing roles (2 > 1)", 7, nullptr}}},
      {"lone pressing DM",
       {slot(5, "DM", "DM", "Defensive Midfielder", "Pressing Defensive Midfielder")}, Json::array(),
       {{"the only DM is pressing - leaves a gap in midfield", 5, "Screening Defensive Midfielder"}}},
      {"two inverting roles on the left fall on the defender",
       {slot(1, "DL", "DL", "Inverted Full-Back", "Full-Back"), slot(9, "AML", "ML", "Inside Forward", "Wide Midfielder")},
       Json::array({fit_row(1, "IP", 55, "Full-Back")}),
       {{"two inverting wide roles on the left flank", 1, "Full-Back"}}},
  };
  for (const Case& c : cases) {
    const Json got = role_balance(c.slots, c.rows, limits);
    // The sizes must agree before the loop below indexes expected. A mismatch ends the whole test,
    // so later cases do not run.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name << ": " << got.dump();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].at("rule"), std::get<0>(c.expected[i])) << c.name;
      EXPECT_EQ(got[i].at("slot_number"), std::get<1>(c.expected[i])) << c.name;
      // Both sides are JSON values, so an expected nullptr matches only a JSON null.
      EXPECT_EQ(got[i].at("suggested_role"), std::get<2>(c.expected[i])) << c.name;
    }
  }
  // A family name that is not known is a key error even though no slot here plays a role of that
  // family.
  EXPECT_THROW(role_balance({slot(1, "DC", "DC", "x", "y")}, Json::array(), {{"max_per_family", {{"libero", 1}}}}),
               KeyError);
  // A limit below zero or no whole number is a value error, with or without members in the family.
  for (const Json& bad : {Json(-1), Json(2.5), Json(1e308), Json("two"), Json({{"value", -3}})})
    for (const auto& slots : {std::vector<PlanSlot>{}, std::vector<PlanSlot>{slot(6, "MC", "MC", "x", "Pressing Midfielder")}})
      EXPECT_THROW(role_balance(slots, Json::array(), {{"max_per_family", {{"pressing", bad}}}}), ValueError) << bad;
}

// A current tactic of five starters scored 10 to 50 and catalogue shapes around it.
Json formation_fit(double best_score, double strongest_new_fit) {
  // The current tactic scores 100, so a difference in points equals the difference in percent: a
  // best_score of 105 is a gain of 5 either way.
  Json current = {{"id", "current_tactic"}, {"score", 100.0}, {"slots", Json::array()}};
  Json shape = {{"id", "4-4-2"}, {"name", "4-4-2"}, {"score", best_score}, {"slots", Json::array()}};
  for (int i = 1; i <= 6; ++i) {
    const std::string id = std::to_string(i);
    current["slots"].push_back({{"slot_number", i}, {"player_id", id}, {"starter", "P" + id}, {"role_fit", 10.0 * i}});
    // Players 1 to 5 keep their fit of 10 to 50. Player 6, the strongest at 60, gets
    // strongest_new_fit, so that argument alone decides whether the new shape keeps him.
    shape["slots"].push_back({{"slot_number", i}, {"player_id", id}, {"role_fit", i == 6 ? strongest_new_fit : 10.0 * i}});
  }
  // The double pivot shares the slots of the first shape, so strongest_new_fit applies to it as
  // well.
  Json dp = {{"id", "vt_dp"}, {"name", "double pivot"}, {"score", 98.5}, {"slots", shape["slots"]}};
  // The current tactic is also in the ranked list, and the list is not sorted when best_score is
  // 90 (90, 98.5, 100).
  return {{"current_tactic", current}, {"ranked_formations", Json::array({shape, dp, current})}};
}

TEST(SquadOptions, Margins) {
  struct Case {
    const char* name;
    double best_score;
    double margin;
    bool offered;
  };
  // Against 100, a score of 105 gains exactly the margin of 5 and is offered, while 104.99 gains
  // 4.99 and is not. With a margin of 0 a tie is enough.
  const std::vector<Case> cases = {
      {"exactly the margin is offered", 105.0, 5.0, true},
      {"just under is not", 104.99, 5.0, false},
      {"no margin", 100.0, 0.0, true},
  };
  for (const Case& c : cases) {
    const Json option = formation_option(formation_fit(c.best_score, 60), c.margin);
    EXPECT_EQ(!option.is_null(), c.offered) << c.name;
    if (!option.is_null()) {
      EXPECT_TRUE(option.at("keeps_strongest_players")) << c.name;
    }
  }
  // A shape that drops the strongest player below his fit is still returned, marked.
  const Json drops = formation_option(formation_fit(110, 59.9), 5.0);
  // The strongest player falls from 60 to 59.9, and that tenth already clears the flag. The gain
  // is (110 - 100) / 100 = 0.1.
  EXPECT_FALSE(drops.at("keeps_strongest_players"));
  EXPECT_DOUBLE_EQ(drops.at("relative_gain").get<double>(), 0.1);

  const std::vector<PlanSlot> one_dm = {slot(1, "DM", "DM", "a", "b"), slot(2, "MC", "MC", "a", "b")};
  // The id picks the vt_dp entry of the ranked list. A tolerance of 2 percent on the current 100
  // lets a score down to 98 through, and evidence_strength comes back as the option's strength.
  const Json dp_cfg = {{"formation", {{"id", "vt_dp"}}}, {"fit_tolerance_percent", 2.0}, {"evidence_strength", 0.04}};
  const Json dp = double_pivot_option(formation_fit(90, 60), one_dm, dp_cfg);
  ASSERT_FALSE(dp.is_null());  // 98.5 within 2% of 100
  EXPECT_DOUBLE_EQ(dp.at("strength").get<double>(), 0.04);
  // 56 of 60 is 93.3 percent; 57 would be the 95 percent line.
  EXPECT_TRUE(double_pivot_option(formation_fit(90, 56), one_dm, dp_cfg).is_null());  // strongest below 95%
  // A side that already plays two DMs is offered nothing, though score and fit are the same as in
  // the accepted case.
  const std::vector<PlanSlot> two_dms = {slot(1, "DM", "DM", "a", "b"), slot(2, "DM", "DM", "a", "b")};
  EXPECT_TRUE(double_pivot_option(formation_fit(90, 60), two_dms, dp_cfg).is_null());
  Json strict = dp_cfg;
  // The tolerance now ends at 99, above the 98.5 of the double pivot. strict is a copy, so dp_cfg
  // keeps its 2 percent.
  strict["fit_tolerance_percent"] = 1.0;
  EXPECT_TRUE(double_pivot_option(formation_fit(90, 60), one_dm, strict).is_null());
}

TEST(SquadOptions, MentalityStep) {
  const Json rules = {{"more_attacking", {{"min_squad_percentile", 60}, {"max_current", 4}}},
                      {"more_cautious", {{"max_squad_percentile", 40}, {"min_current", 4}}}};
  // Step 4 is still within max_current 4 and 72 is above the minimum of 60, so the mentality goes
  // up by one. The gain of 0.12 equals the 12 points above that minimum, divided by 100.
  const Json up = mentality_option(4, {"attack"}, 72.0, rules);
  ASSERT_FALSE(up.is_null());
  EXPECT_EQ(up.at("to"), 5);
  EXPECT_EQ(up.at("to_label"), "Positive");
  EXPECT_DOUBLE_EQ(up.at("relative_gain").get<double>(), 0.12);
  EXPECT_EQ(up.at("why"), "attack is a REAL_PROBLEM while the squad's attribute quality is at league percentile 72; "
                          "Balanced holds back a squad that can attack");
  // Problems in attack and defence at once would pull the mentality both ways, so no step is
  // offered.
  EXPECT_TRUE(mentality_option(4, {"attack", "defence"}, 72.0, rules).is_null());
  // The cautious direction: 30 is below the maximum of 40 and 5 is at least min_current 4, so it
  // goes down one step to 4.
  const Json down = mentality_option(5, {"defence"}, 30.0, rules);
  EXPECT_EQ(down.at("to_label"), "Balanced");
  // Step 8 is past max_current 4. The next check has no percentile at all, which also gives no
  // option, whereas empty rules throw.
  EXPECT_TRUE(mentality_option(8, {"attack"}, 72.0, rules).is_null());
  EXPECT_TRUE(mentality_option(4, {"attack"}, std::nullopt, rules).is_null());
  EXPECT_THROW(mentality_option(4, {"attack"}, 72.0, Json::object()), KeyError);
}

TEST(SquadOptions, StaminaNotesSkipTheKeeper) {
  // The keeper's stamina of 5 is far below the limit of 11, so only his position can keep him out.
  // The forward has exactly 11 and gets a note: the limit itself counts as low.
  const std::vector<PlanSlot> slots = {slot(1, "GK", "GK", "k", "k"), slot(2, "ST", "ST", "f", "f")};
  SquadMap squad;
  squad["1"] = {{"name", "Keeper"}, {"attributes", {{"stamina", 5}}}};
  squad["2"] = {{"name", "Forward"}, {"attributes", {{"stamina", 11}}}};
  const StarterMap starters = {{1, "1"}, {2, "2"}};
  const Json stamina = {{"demanding_settings", {{"TriggerPress", {"MoreOften"}}}}, {"starter_low_stamina", 11}};
  const Json notes = stamina_notes(slots, starters, squad, {{"TriggerPress", "MoreOften"}}, stamina);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].at("player"), "Forward");
  EXPECT_EQ(notes[0].at("demanding_settings"), Json::array({"TriggerPress: MoreOften"}));
  // Without a demanding setting nobody is noted, however low his stamina.
  EXPECT_TRUE(stamina_notes(slots, starters, squad, {{"TriggerPress", "Balanced"}}, stamina).empty());
}

TEST(SquadOptions, FirstTeamOnly) {
  // Player 1 passes with a club number that matches the text "7", and player 6 passes with neither
  // team_slot nor loaned_out. Player 2 is on loan, 3 is in another team slot, 4 has the text "0.0"
  // as his slot and 5 belongs to another club.
  const Json players = Json::parse(R"([
    {"player_id": 1, "club_uid": 7, "team_slot": 0, "loaned_out": false},
    {"player_id": 2, "club_uid": "7", "loaned_out": true},
    {"player_id": 3, "club_uid": 7, "team_slot": 1},
    {"player_id": 4, "club_uid": 7, "team_slot": "0.0"},
    {"player_id": 5, "club_uid": 8},
    {"player_id": 6, "club_uid": 7}])");
  const Json got = first_team_players(players, "7");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("player_id"), 1);
  EXPECT_EQ(got[1].at("player_id"), 6);
}

TEST(SquadOptions, RecruitmentRequest) {
  const Json config = {{"area_positions", {{"attack", {"ST"}}}}, {"area_phase", {{"attack", "IP"}}}};
  const Json universal = {{"pace", 2.0}, {"acceleration", 3.0}, {"stamina", 2.0}};
  // The OOP row has a fit of 10, far below the 60 of the IP row. If the phase were ignored it
  // would be taken as the weakest.
  auto rows = [](double best_fit) {
    return Json::array({{{"slot_number", 9}, {"phase", "IP"}, {"position", "ST"}, {"status", "evaluated"},
                         {"assigned_role", "Poacher"}, {"starter", "A"}, {"assigned_fit", 60.0},
                         {"best_squad_player", "B"}, {"best_squad_player_fit", best_fit}},
                        {{"slot_number", 9}, {"phase", "OOP"}, {"position", "ST"}, {"status", "evaluated"},
                         {"starter", "A"}, {"assigned_fit", 10.0}}});
  };
  EXPECT_TRUE(recruitment_request(rows(63.6), std::string("attack"), config, &universal).is_null());  // 6% better
  // 63 / 60 is 1.05 and still does not count as better, so a request is made; at 63.6 the squad
  // player is the answer. The target of 66 equals 60 times 1.1.
  const Json req = recruitment_request(rows(63.0), std::string("attack"), config, &universal);        // exactly 5%
  ASSERT_FALSE(req.is_null());
  EXPECT_EQ(req.at("phase"), "IP");  // the OOP row is outside the area's phase
  EXPECT_EQ(req.at("target_fit_at_least"), 66.0);
  // The highest weight comes first (acceleration 3), and pace stands before stamina at the equal
  // weight of 2.
  EXPECT_EQ(req.at("engine_attributes_first"), Json::array({"acceleration", "pace", "stamina"}));
  EXPECT_EQ(req.at("why"), "A is the weakest fit in attack (60) and no squad player fits the role better");
}

TEST(SquadOptions, ProblemAreasAndEvidence) {
  const Json diagnosis = Json::parse(R"({"areas": {
    "defence": {"state": "REAL_PROBLEM", "triggered_process_metrics": [{"metric": "shots_against"}],
                "metrics": [{"metric": "xg_against", "expected_pct": "n/a"},
                            {"metric": "shots_against", "value": 15, "gap": 3, "threshold": 12, "source": "s",
                             "expected_pct": 44}]},
    "attack": {"state": "REAL_PROBLEM", "triggered_process_metrics": [{"metric": "a"}, {"metric": "b"}], "metrics": []},
    "ball_security": {"state": "NOISE"}}})");
  // ball_security is NOISE and drops out, so its entry needs no metrics. attack comes out ahead of
  // defence although the text lists defence first.
  const auto areas = _problem_areas(diagnosis);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].first, "attack");
  const Json evidence = _stats_evidence("defence", areas[1].second);
  // xg_against is among the metrics but was not triggered, so shots_against is the single piece of
  // evidence.
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_EQ(evidence[0].at("gap"), 3);
  // The expected_pct "n/a" is no number and is passed over; 44 is the one usable value.
  EXPECT_EQ(_squad_percentile(diagnosis), 44.0);
}

}  // namespace
}  // namespace fmk::vantor_plan
