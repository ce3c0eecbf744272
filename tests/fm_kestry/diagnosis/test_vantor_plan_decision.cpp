// The coach's call's options, its one decision, its override of the change plan and its report.
#include "fm_kestry/diagnosis/vantor_plan_decision.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "support/readable_text.hpp"

namespace fmk::diagnosis {
namespace {

// Builds an option with the same keys the assertions read back. The undo text is derived from the
// setting, so a review rule that ends in a revert can be predicted word for word. The evidence
// list starts empty, which makes a decision's reason fall back to the setting in brackets. The
// default of 5 matches to watch differs on purpose from the 3-match windows below, so a review
// that took its length from the option would show. A null area is allowed and stands for an option
// tied to no area.
Json option(const char* level, Json area, double strength, const std::string& setting, bool eligible = true) {
  return {{"level", level},
          {"area", std::move(area)},
          {"evidence_strength", strength},
          {"fm_setting", setting},
          {"attribute_evidence", Json::array()},
          {"stats_evidence", Json::array()},
          {"expected_effect", Json::array({"points_per_match up"})},
          {"eligible_for_decision", eligible},
          {"not_chosen_because", eligible ? Json(nullptr) : Json("no")},
          {"matches_to_watch", 5},
          {"revert_to", "undo " + setting}};
}

// Sets up the area verdicts a decision starts from: season problems, early warnings and the
// slump's order from worst to best. With no arguments it describes a team with nothing wrong. The
// lists must be in place before settle() runs, so a test that needs other lists passes them here
// instead of assigning them afterwards.
PlanAreas areas(std::vector<std::string> problems = {}, std::vector<std::string> warnings = {},
                std::vector<std::string> slump = {}) {
  PlanAreas a;
  // The minimum of 2 is what the eligibility test meets as "needs REAL_PROBLEM in at least 2
  // areas". The phase map ties defence to out of possession and attack to in possession;
  // ball_security has no entry.
  a.cfg = Json::parse(R"({"formation_structural_min_problem_areas": 2, "area_phase": {"defence": "OOP", "attack": "IP"}})");
  a.problem_names = std::move(problems);
  a.early_warning = std::move(warnings);
  a.slump_order = std::move(slump);
  // Called last, once the config and the three lists are filled.
  a.settle();
  return a;
}

// A window that beats its expectation, 7 points against 4.11, with the slump flag off. The 4.11 is
// for the whole window of 3 matches, not per match, and review rules quote it as "4.11 per 3".
const Json kOnTrack = Json::parse(R"({"status": "available", "window_matches": 3, "points": 7, "expected_points": 4.11,
  "slump": false, "matches": []})");
// The same window and expectation with 1 point and the slump flag on. The area order here belongs
// to the results; the order the decision ranks by is passed separately through areas().
const Json kSlump = Json::parse(R"({"status": "available", "window_matches": 3, "points": 1, "expected_points": 4.11,
  "slump": true, "area_order": ["defence", "attack", "ball_security"], "matches": []})");
// Defence is the one area with an entry, and its two metrics are quoted in both the reason and the
// review rule of an early-warning trial. Tests that have no early warning in their areas still
// pass this value, which shows that the warning state here does not start a trial by itself.
const Json kFast = Json::parse(R"({"status": "available", "window_matches": 3, "false_alarm_rate_per_metric": 0.156,
  "areas": {"defence": {"state": "EARLY_WARNING", "flagged_metrics": [{"metric": "xg_against_per_match"},
                                                                      {"metric": "shots_against_per_match"}]}}})");

// An earlier change that has brought 0 points so far. The argument picks the branch: with 1 match
// it is under the minimum of 2 and must be kept, with 3 it has had its chance and counts as
// failed. Its setting equals the line-up option used in the slump test, so that option can be
// recognised as the one that just failed.
Json previous_trial(int matches_since) {
  return {{"game_date", "2026-11-01"}, {"fm_setting", "Slot 3 (DC): A -> B"}, {"revert_to", "A back in slot 3"},
          {"matches_since", matches_since}, {"points_since", 0}};
}

// The demo's left-back change came twice, from the role fit (0.3) and the role balance (0.04).
TEST(CoachsCall, EachChangeIsListedOnceWithItsBestEvidence) {
  // Six entries hold four different changes. The first two are one change written in two ways,
  // with the player's name and without it, and with the phase after or before the colon. The third
  // differs from them by phase and the fourth by slot, so both must survive. The two mentality
  // entries are identical apart from their strength, 0.02 and 0.01.
  const Json options = Json::array(
      {option("role", "defence", 0.045, "Slot 4 (DL) OOP role: Holding Full-Back -> Pressing Full-Back"),
       option("role", "defence", 0.296, "Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back"),
       option("role", "attack", 0.258, "Slot 4 (DL, Nico Varga): IP role Inverted Wing-Back -> Wing-Back"),
       option("role", "defence", 0.1, "Slot 5 (DL) OOP role: Holding Full-Back -> Pressing Full-Back"),
       option("mentality", "defence", 0.02, "Mentality: Defensive -> Very Defensive"),
       option("mentality", "defence", 0.01, "Mentality: Defensive -> Very Defensive")});
  const Json once = once_each(options);
  // Stops the test on a wrong count, because the lines below index into the result and would read
  // past its end.
  ASSERT_EQ(once.size(), 4u);
  // The better evidence replaces the weaker entry in place: 0.296 came second in the input but is
  // found at index 0, so the order of first appearance is kept. The comparison can be exact since
  // the strength is taken over, not calculated.
  EXPECT_EQ(once[0]["evidence_strength"], 0.296);  // where the first stood, with the better evidence
  EXPECT_EQ(once[0]["fm_setting"], "Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back");
  EXPECT_EQ(once[2]["fm_setting"], "Slot 5 (DL) OOP role: Holding Full-Back -> Pressing Full-Back");  // another slot
  EXPECT_EQ(once[3]["evidence_strength"], 0.02);
  // The key that once_each's result depends on must ignore the player's name and where the phase
  // is written, yet keep the phase itself: the next line shows that OOP and IP changes of one slot
  // remain apart.
  EXPECT_EQ(same_change("Slot 4 (DL) OOP role: A -> B"), same_change("Slot 4 (DL, X): OOP role A -> B"));
  EXPECT_NE(same_change("Slot 4 (DL) OOP role: A -> B"), same_change("Slot 4 (DL) IP role: A -> B"));
}

// On 2026-11-30 the call put Varga (then on the right) in the same role; 0 points followed. The call of
// 2027-01-14 proposing it again says so, and whether it was applied then (in how many matches where the
// match records tell).
TEST(CoachsCall, AdviceGivenBeforeAndNotApplied) {
  // The search needs nothing but the setting of the proposed change.
  const Json change{{"fm_setting", "Slot 4 (DL, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back"}};
  // A null leaves the applied key out altogether, which is how a trial that has not been judged
  // yet looks. False is different: it was judged and found not applied, and that does get
  // reported.
  auto trial = [](const char* day, const char* setting, Json applied) {
    Json t{{"game_date", day}, {"fm_setting", setting}, {"outcome", {{"points_after", 0}, {"matches", 3}}}};
    if (!applied.is_null()) t["applied"] = applied;
    return t;
  };
  // Same player, phase and roles as the proposed change, but slot 1 on the right instead of slot 4
  // on the left. It has to match, so the comparison for a named player cannot rest on the slot
  // number or position code.
  const char* right = "Slot 1 (DR, Nico Varga): OOP role Holding Full-Back -> Pressing Full-Back";
  // The expected date doubles as the switch between a reported trial and silence.
  struct Case {
    Json trials;
    const char* date;  // null: nothing said
  };
  // The dates matter as well as the settings: a trial dated 2027-01-14, the day of the analysis,
  // is its own advice and must not be quoted as earlier. In the last case two trials match and the
  // later one, 2026-11-30, is expected.
  const Case cases[] = {
      {Json::array({trial("2026-11-30", right, false)}), "2026-11-30"},
      {Json::array({trial("2026-11-30", right, true)}), "2026-11-30"},             // applied
      {Json::array({trial("2026-11-30", right, nullptr)}), nullptr},               // not judged yet
      {Json::array({trial("2027-01-14", right, false)}), nullptr},                 // this analysis's own
      {Json::array({trial("2026-11-30", "Slot 1 (DR, Ole Berg): OOP role Holding Full-Back -> Pressing Full-Back",
                          false)}),
       nullptr},                                                                   // another player
      {Json::array({trial("2026-10-01", right, false), trial("2026-11-30", right, false)}), "2026-11-30"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The date passed in is that of the running analysis; trials are compared with it to leave out
    // the analysis's own entry.
    const Json got = advised_before(cases[i].trials, "2027-01-14", change);
    // A case without a date expects null itself, not an object with empty fields, and has nothing
    // more to compare.
    if (!cases[i].date) {
      EXPECT_TRUE(got.is_null()) << i;
      continue;
    }
    EXPECT_EQ(got["game_date"], cases[i].date) << i;
    // Reading the last trial works because the list runs from oldest to newest and the match is
    // its last entry in each case that expects one. A new case whose match stands earlier would
    // need its own expected value.
    EXPECT_EQ(got["applied"], cases[i].trials.back()["applied"]) << i;
    // The reported setting is the old one as it was given, with slot 1, not the wording of the new
    // proposal.
    EXPECT_EQ(got["fm_setting"], right);
    EXPECT_EQ(got["points_after"], 0);
    EXPECT_EQ(got["matches"], 3);
  }
}

// The counts are optional extras: the trials in the test above do not have them. When present they
// pass through beside the outcome, here applied in 2 of the 3 matches that have records, with 4
// points taken. The changed slot names two players and no phase, so this also covers a line-up
// change given with the same text twice.
TEST(CoachsCall, AdviceGivenBeforeCarriesTheMatchRecordsCount) {
  const Json change{{"fm_setting", "Slot 9 (AML): Aaron Fiske -> Hugo Marsh"}};
  const Json trials = Json::array({Json{{"game_date", "2026-11-30"},
                                        {"fm_setting", "Slot 9 (AML): Aaron Fiske -> Hugo Marsh"},
                                        {"applied", true},
                                        {"applied_matches", 2},
                                        {"matches_with_records", 3},
                                        {"outcome", {{"points_after", 4}, {"matches", 3}}}}});
  const Json got = advised_before(trials, "2027-01-14", change);
  EXPECT_EQ(got["applied_matches"], 2);
  EXPECT_EQ(got["matches_with_records"], 3);
  EXPECT_EQ(got["points_after"], 4);
}

// Covers the call when there is no slump. The table checks the decision, its setting and whether a
// trial is recorded; the blocks after it check the wording of the evidence, the fields of a tweak
// and the texts for a missing option or missing matches.
TEST(CoachsCall, RegularDecisions) {
  // An empty setting means that no change is expected, while an empty reason means that the text
  // is not compared. The two look alike in the table but act differently.
  struct Case {
    const char* what;
    PlanAreas areas;
    Json options;
    Json mentality;
    std::optional<double> squad;
    Json previous;
    const char* decision;
    std::string setting, reason;
    bool records;
  };
  // The formation has the highest strength, 0.5, and still must lose, because a change of shape is
  // not a small tweak. Between the other two, equal at 0.2, the role change wins although the
  // position change is listed first. All three are ineligible, so they can be offered as an
  // optional tweak but not as the main change.
  const Json ineligible = Json::array({option("position", nullptr, 0.2, "Slot 2 (DR): C -> D", false),
                                       option("formation", nullptr, 0.5, "Formation: X -> Y", false),
                                       option("role", "attack", 0.2, "Slot 9 (ST, E): IP role F -> G", false)});
  // Mentality 4 reads as Balanced and can step up to Positive; 6 is Attacking, where no further
  // step is offered, so it serves to switch the mentality tweak off. With options present at
  // mentality 4, the squad-based option is preferred to the mentality step. In the real-problem
  // case three options tie at 0.1: role goes before position, then setting "a" before "b". The
  // setting "a" is shared by two levels, so it is the reason's "role (a)" that proves which one
  // won.
  const std::vector<Case> cases = {
      {"mentality tweak", areas(), Json::array(), 4, 60.0, nullptr, "SMALL TWEAK", "Mentality: Balanced -> Positive",
       "Results are on track: no REAL_PROBLEM area and no early warning. Optional small tweak in line with the FM meta "
       "and the squad: Mentality: Balanced -> Positive.",
       true},
      {"no step past Attacking", areas(), Json::array(), 6, 60.0, nullptr, "NO CHANGE", "",
       "Results are on track: no REAL_PROBLEM area and no early warning. No small tweak is supported by the squad.", false},
      {"strongest ineligible option as tweak; equal strength by minimum change", areas(), ineligible, 4, 60.0, nullptr,
       "SMALL TWEAK", "Slot 9 (ST, E): IP role F -> G", "", true},
      {"a running trial is kept", areas(), ineligible, 4, 60.0, previous_trial(1), "KEEP TRIAL", "",
       "Results are on track: no REAL_PROBLEM area and no early warning. The previous change (Slot 3 (DC): A -> B) has "
       "had 1 match(es); give it at least 2.",
       false},
      {"a real problem explained by the squad",
       areas({"defence"}),
       Json::array({option("role", "defence", 0.1, "b"), option("position", "defence", 0.1, "a"),
                    option("role", "defence", 0.1, "a")}),
       4, 60.0, nullptr, "CHANGE", "a", "Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: role (a).",
       true},
      {"a real problem nothing explains", areas({"attack"}), ineligible, 4, 60.0, nullptr, "SMALL TWEAK",
       "Slot 9 (ST, E): IP role F -> G", "", true},
  };
  for (const Case& c : cases) {
    const Decision d = decide(c.areas, c.options, kFast, kOnTrack, c.previous, c.mentality, c.squad, Json::array());
    EXPECT_EQ(d.decision, c.decision) << c.what;
    // Decisions that keep or do nothing have a null change, so it is tested before its setting is
    // read.
    EXPECT_EQ(d.change.is_null() ? "" : d.change["fm_setting"].get<std::string>(), c.setting) << c.what;
    if (!c.reason.empty()) {
      EXPECT_EQ(d.reason, c.reason) << c.what;
    }
    // The flag follows the change: true for a tweak as for a full change, false when a trial is
    // kept or nothing is done.
    EXPECT_EQ(d.records_trial, c.records) << c.what;
  }

  // The reason's evidence is the figures that show the problem, not the change it proposes.
  const struct {
    const char* level;
    Json evidence;
    const char* said;
  } evidence[] = {
      {"position", {{"current_player", "Al"}, {"current_fit", 59.24}, {"better_player", "Bo"}, {"better_fit", 69.8}},
       "position (Al's fit 59.2 against Bo's 69.8)."},
      {"role", {{"player", "Al"}, {"assigned_role", "R"}, {"assigned_fit", 63}, {"best_role", "S"}, {"best_role_fit", 70.25}},
       "role (Al's fit 63 as R, 70.2 as S)."},
      {"formation", {{"current_fit_score", 61.5}, {"new_fit_score", 66}}, "formation (squad fit 61.5 in the current shape, 66 in the new one)."},
      {"role", {{"player", "Al"}}, "role (a)."},  // no figures: the setting, as before
  };
  for (const auto& c : evidence) {
    Json o = option(c.level, "defence", 0.1, "a");
    // Evidence is a list on the option, so the single record is wrapped. It replaces the empty
    // list that option() supplies.
    o["attribute_evidence"] = Json::array({c.evidence});
    const Decision d = decide(areas({"defence"}), Json::array({o}), kFast, kOnTrack, nullptr, 4, 60.0, Json::array());
    EXPECT_EQ(d.reason, std::string("Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: ") + c.said)
        << c.level;
  }

  // A tweak: optional, reviewed over the results window, reverted by its own undo.
  const Decision tweak = decide(areas(), ineligible, kFast, kOnTrack, nullptr, 4, 60.0, Json::array());
  // The mode tells a tweak from a trial, and the optional flag marks that the team may skip it.
  // The review below names 3 matches although the option says 5, since the window comes from the
  // results.
  EXPECT_EQ(tweak.change["mode"], "tweak");
  EXPECT_EQ(tweak.change["optional"], true);
  EXPECT_EQ(tweak.change["review_rule"],
            "optional small tweak; keep it if the next 3 league matches meet the expectation (4.11 per 3), otherwise "
            "revert (undo Slot 9 (ST, E): IP role F -> G)");
  // Eligibility is a property of an option in the list. The chosen tweak was ineligible there, so
  // carrying the field over would contradict the decision.
  EXPECT_FALSE(tweak.change.contains("eligible_for_decision"));
  // Without league matches the base reason says so; a real problem without an option asks for checks.
  const Json none = Json::parse(R"({"status": "unavailable", "slump": false})");
  // Mentality 6 and an empty list leave nothing to tweak, which isolates the opening sentence. It
  // must not claim that results are on track when there are none.
  EXPECT_EQ(decide(areas(), Json::array(), kFast, none, nullptr, 6, 60.0, Json::array()).reason,
            "No league matches yet: this is a starting suggestion from player attributes only. No small tweak is "
            "supported by the squad.");
  // The problem stays named even though the outcome is no change; otherwise the reader would take
  // the missing option for a clean result. The first next step repeats the cause so that the
  // suggested checks have a stated purpose.
  const Decision unexplained = decide(areas({"attack"}), Json::array(), kFast, kOnTrack, nullptr, 6, 60.0, Json::array());
  EXPECT_EQ(unexplained.reason, "attack is a REAL_PROBLEM, but no option in the squad explains it. No small tweak is supported by the squad.");
  EXPECT_EQ(unexplained.next_steps[0]["why"], "a real problem with no squad-based explanation");
}

// With no season problem and no slump, an early warning leads to a small trial that can be undone,
// judged by the metrics that raised the warning and by the points.
TEST(CoachsCall, EarlyWarningTrial) {
  // The formation is three times as strong, 0.9 against 0.3, but is not eligible. The role change
  // must win, so eligibility is applied before strength.
  const Json options = Json::array({option("role", "defence", 0.3, "Slot 3 (DC, A): OOP role X -> Y"),
                                    option("formation", "defence", 0.9, "Formation: X -> Y", false)});
  const Decision d = decide(areas({}, {"defence"}), options, kFast, kOnTrack, nullptr, 4, 60.0, Json::array());
  EXPECT_EQ(d.decision, "CHANGE");
  EXPECT_TRUE(d.records_trial);  // every change the call makes is a trial the log follows
  EXPECT_EQ(d.change["mode"], "trial");
  // The trial lasts as long as the window that raised the warning, 3 matches, in place of the
  // option's own 5.
  EXPECT_EQ(d.change["matches_to_watch"], 3);
  // The source and the false alarm rate travel with the change, so whoever shows it can say how
  // far a short window is to be relied on.
  EXPECT_EQ(d.change["warning_source"], "recorded_short_window");
  EXPECT_EQ(d.change["false_alarm_rate_per_metric"], 0.156);
  // Two conditions are joined: the flagged metrics must be back within the cut in at least 2
  // matches, and the points must reach the window's expectation. The 2 is not a majority worked
  // out from the window; it stays 2 when the window is 5, as a later test shows.
  EXPECT_EQ(d.change["review_rule"],
            "after 3 matches: keep if xg_against_per_match, shots_against_per_match are no longer beyond the league cut "
            "in >= 2 of the 3 and the points reach the expectation (4.11 per 3); otherwise revert to the previous "
            "setting");
  EXPECT_EQ(d.reason,
            "defence shows an early warning in the last 3 matches (xg_against_per_match, shots_against_per_match) and "
            "the squad attributes explain it; small reversible trial: Slot 3 (DC, A): OOP role X -> Y.");
}

// Follows one slump through its stages: a first change, weak evidence, a trial still running, and
// a trial that failed with and without another option left.
TEST(CoachsCall, SlumpDecisions) {
  PlanAreas slump = areas({}, {}, {"defence", "attack", "ball_security"});
  // The cost table is added after areas() has already called settle(), so it has to be read from
  // the config when the decision is made. Costs are taken off an option's strength before ranking,
  // which favours smaller changes.
  slump.cfg["results_lane"] = Json::parse(R"({"change_cost": {"formation": 0.05, "role": 0.0, "source": "x"}})");
  // The ranking goes by area first and strength second. Defence is worst, so the attack role waits
  // despite its 0.3. The formation names attack first but also covers defence, and 0.08 less its
  // cost of 0.05 leaves 0.03, just above the 0.02 of the line-up change. The last option would be
  // strongest at 0.5 but is not eligible.
  const Json options = Json::array({option("formation", "attack, defence", 0.08, "Formation: X -> Y"),
                                    option("role", "attack", 0.3, "Slot 9 (ST, E): IP role F -> G"),
                                    option("position", "defence", 0.02, "Slot 3 (DC): A -> B"),
                                    option("role", "ball_security", 0.5, "Slot 6 (MC, H): IP role I -> J", false)});
  // First slump: the worst-working area's option after its cost; weak evidence asks for checks too.
  Decision d = decide(slump, options, kFast, kSlump, nullptr, 4, 60.0, Json::array());
  // A slump yields a full change, not an optional tweak, and it is logged as a trial so that the
  // next call can judge it.
  EXPECT_EQ(d.decision, "CHANGE");
  EXPECT_TRUE(d.records_trial);
  // The decision returns its options in ranked order, so the chosen one leads the list.
  EXPECT_EQ(d.options[0]["fm_setting"], "Formation: X -> Y");  // defence is its best-placed area
  EXPECT_EQ(d.options[0]["evidence_after_change_cost"], 0.03);
  EXPECT_EQ(d.change["fm_setting"], "Formation: X -> Y");
  // Unlike an early-warning trial, this review is about points alone, and a failure leads on to
  // the next option in the ranking.
  EXPECT_EQ(d.change["review_rule"],
            "after 3 league matches: keep if the points reach the expectation (4.11 per 3); otherwise revert (undo "
            "Formation: X -> Y) and VANTOR tries the next option");
  // Area codes are put into words, so ball_security reads "ball security". The order from worst
  // comes from the slump, while "Least working" repeats the chosen option's own area text,
  // "attack, defence".
  EXPECT_EQ(d.reason,
            "1 point from the last 3 league matches, expected 4.11; areas from worst: defence, attack, ball security. "
            "Least working: attack, defence; change formation: Formation: X -> Y.");
  EXPECT_TRUE(d.next_steps.is_null());  // evidence 0.08 before its cost is not weak

  // One option at 0.02 is still chosen, but it comes with a next step that asks for more checks.
  // Together with the 0.08 above this brackets the limit for weak evidence.
  const Json weak = Json::array({option("position", "defence", 0.02, "Slot 3 (DC): A -> B")});
  d = decide(slump, weak, kFast, kSlump, nullptr, 4, 60.0, Json::array());
  EXPECT_EQ(d.next_steps[0]["why"], "the strongest squad-based option is weak");

  // A trial that has had one match is kept; none is recorded.
  d = decide(slump, options, kFast, kSlump, previous_trial(1), 4, 60.0, Json::array());
  // One match is under the minimum of 2, so a strong alternative does not displace the running
  // trial even in a slump. Changing again this early would leave the first change unjudged.
  EXPECT_EQ(d.decision, "KEEP TRIAL");
  EXPECT_FALSE(d.records_trial);
  // The slump sentence is the same as before; what differs is the second half, which names the
  // trial with its date and how many matches it has had.
  EXPECT_EQ(d.reason,
            "1 point from the last 3 league matches, expected 4.11; areas from worst: defence, attack, ball security. "
            "The previous trial (Slot 3 (DC): A -> B, 2026-11-01) has had 1 match(es); give it at least 2 before "
            "changing again.");

  // The failed trial's setting is never tried twice in a row: the next option, reverting the first.
  d = decide(slump, weak, kFast, kSlump, previous_trial(3), 4, 60.0, Json::array());
  // The one option in the list has the setting of the failed trial. Leaving it out empties the
  // list, and the result must be "NO OPTION" and not a repeat.
  EXPECT_EQ(d.decision, "NO OPTION");
  EXPECT_EQ(d.next_steps[0]["why"], "no squad-based option");
  // With the full list the failed line-up change drops out and others remain, so the call moves on
  // to a change.
  d = decide(slump, options, kFast, kSlump, previous_trial(3), 4, 60.0, Json::array());
  EXPECT_EQ(d.decision, "CHANGE");
  // The revert text comes from the previous trial, not from the new option. Both must be followed
  // in order: the old change is undone before the new one goes in, otherwise their effects would
  // mix.
  EXPECT_EQ(d.change["previous_trial_failed"]["revert"], "A back in slot 3");
  EXPECT_EQ(d.next_steps[0]["why"], "the previous change did not bring the results");
  // A substring is searched because this sentence is appended to the usual slump reason. Its
  // leading space is part of the check, as it separates the two sentences.
  EXPECT_NE(d.reason.get<std::string>().find(" Revert the previous trial first (A back in slot 3): it did not bring the results."),
            std::string::npos);
}

// A slump whose every area the recorded matches read clear names no weakest area: the call falls back to
// the optional tweak, a running trial or nothing, each saying why no area is named.
TEST(CoachsCall, SlumpWithEveryAreaClearNamesNone) {
  // Attack has an option here, yet with no weakest area named it may be offered as a tweak at
  // most.
  const Json ineligible = Json::array({option("position", "attack", 0.2, "Slot 8 (AMR): C -> D", false)});
  // The tail holds what follows the shared opening, so each row states just the part in which the
  // outcomes differ.
  struct Case {
    const char* what;
    Json options, mentality, previous;
    const char* decision;
    const char* tail;
  };
  // The rows mirror the regular decisions for on-track results: a tweak if one is found, nothing
  // if not, and a running trial before either. Mentality 6 again rules out a mentality step in the
  // second row.
  const std::vector<Case> cases = {
      {"tweak", ineligible, 4, nullptr, "SMALL TWEAK",
       " Optional small tweak in line with the FM meta and the squad: Slot 8 (AMR): C -> D."},
      {"nothing to tweak", Json::array(), 6, nullptr, "NO CHANGE", " No small tweak is supported by the squad."},
      {"running trial", ineligible, 4, previous_trial(1), "KEEP TRIAL",
       " The previous change (Slot 3 (DC): A -> B) has had 1 match(es); give it at least 2."},
  };
  for (const Case& c : cases) {
    // areas() leaves the slump order empty while kSlump still lists three areas. The order inside
    // the results must therefore not be used to name an area once the verdicts have cleared them.
    const Decision d = decide(areas(), c.options, kFast, kSlump, c.previous, c.mentality, 60.0, Json::array());
    EXPECT_EQ(d.decision, c.decision) << c.what;
    // The points and the expectation are still reported, so the slump is not hidden; what is
    // withheld is the claim that some area caused it.
    EXPECT_EQ(d.reason,
              "1 point from the last 3 league matches, expected 4.11; no area works worst in the recorded matches, so "
              "the call names none." + std::string(c.tail))
        << c.what;
  }
}

// Every branch that makes a change states one window and that window's expectation (window x the
// expectation per match), and stores the figure beside it for the chart: windows of 3 and 5.
TEST(CoachsCall, EachReviewStatesOneWindowAndItsExpectation) {
  // The opening of the rule is a template: {w} stands for the window and {x} for its expectation,
  // which lets one row serve both windows.
  struct Branch {
    const char* what;
    PlanAreas areas;
    Json option;
    bool slump;
    const char* starts;
  };
  // Each row has just enough to reach its own branch: a slump order, a warning, nothing at all
  // with an ineligible option, or a season problem. The tweak's option must be ineligible, as an
  // area-free call offers it in that form.
  const std::vector<Branch> branches = {
      {"slump", areas({}, {}, {"defence", "attack"}), option("position", "defence", 0.2, "Slot 3 (DC): A -> B"), true,
       "after {w} league matches: keep if the points reach the expectation ({x} per {w}); otherwise revert"},
      {"early warning", areas({}, {"defence"}), option("role", "defence", 0.2, "Slot 3 (DC, A): OOP role X -> Y"), false,
       "after {w} matches: keep if xg_against_per_match are no longer beyond the league cut in >= 2 of the {w} and the "
       "points reach the expectation ({x} per {w}); otherwise revert"},
      {"small tweak", areas(), option("role", "attack", 0.2, "Slot 9 (ST, E): IP role F -> G", false), false,
       "optional small tweak; keep it if the next {w} league matches meet the expectation ({x} per {w}), otherwise revert"},
      {"real problem", areas({"defence"}), option("position", "defence", 0.2, "Slot 3 (DC): A -> B"), false,
       "after {w} league matches: keep if the points reach the expectation ({x} per {w}); otherwise revert"},
  };
  // Four branches at two windows give eight decisions. Two windows are needed because a fixed 3 in
  // some branch would pass with the first one alone.
  for (const Branch& b : branches)
    for (const int w : {3, 5}) {
      // The expectation is 1.5 per match, so the window totals are 4.5 and 7.5. The points stay at
      // 7 throughout, even in the slump row: the slump flag decides the branch, not a comparison
      // made from the points.
      Json results = Json::parse(R"({"status": "available", "points": 7, "expected_ppm": 1.5, "matches": []})");
      results["window_matches"] = w;
      results["expected_points"] = 1.5 * w;
      results["slump"] = b.slump;
      // The order is added for the slump row alone, in step with the flag.
      if (b.slump) results["area_order"] = Json::array({"defence", "attack"});
      // A single flagged metric is enough for the rule, which keeps its plural "are" regardless.
      Json fast = Json::parse(R"({"status": "available", "areas": {"defence": {"state": "EARLY_WARNING",
        "flagged_metrics": [{"metric": "xg_against_per_match"}]}}})");
      fast["window_matches"] = w;
      Json option = b.option;
      option["matches_to_watch"] = 5;  // an option's default window never decides the review
      // Mentality 6 keeps a mentality step from competing with the option under test. The results
      // and the early-warning reading are given the same window, so no branch can be right by
      // taking the other one's length.
      const Decision d = decide(b.areas, Json::array({option}), fast, results, nullptr, 6, 40.0, Json::array());
      // A missing change ends the test here, since the fields read next exist on an object only.
      ASSERT_TRUE(d.change.is_object()) << b.what << " " << w;
      const std::string x = w == 3 ? "4.5" : "7.5";
      std::string rule = b.starts;
      // Searching again after each replacement fills in repeated placeholders, as the
      // early-warning text has {w} three times. It ends because neither a number nor a total
      // contains a placeholder.
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"{w}", std::to_string(w)}, {"{x}", x}})
        for (size_t at = rule.find(from); at != std::string::npos; at = rule.find(from)) rule.replace(at, from.size(), to);
      // Compares as much of the rule as the template covers. The rest, with the undo text of each
      // option, is checked in the tests above.
      EXPECT_EQ(d.change["review_rule"].get<std::string>().substr(0, rule.size()), rule) << b.what << " " << w;
      // This and the expectation below must agree with the sentence, or a chart drawn from the
      // fields would show another target than the text.
      EXPECT_EQ(d.change["matches_to_watch"], w) << b.what;
      EXPECT_DOUBLE_EQ(d.change["expected_points"].get<double>(), 1.5 * w) << b.what;
    }
}

// Tests which options may become the decision under different area verdicts. The lens results are
// the same each time, so a change in eligibility comes from the areas alone.
TEST(CoachsCall, OptionEligibility) {
  // The role gain is worked out from the fits: 50 to 60 is 10 over 50, or 0.2. The formation and
  // the double pivot bring their own figures, 0.1667 (10 over 60) and 0.05.
  LensResults lens;
  lens.tactic_name = "4-4-2";
  lens.formation = Json::parse(R"({"formation": "4-3-3", "formation_id": "433", "fit_score": 70, "current_fit_score": 60,
    "keeps_strongest_players": true, "relative_gain": 0.1667, "slots": []})");
  lens.double_pivot = Json::parse(R"({"formation": "4-2-3-1 DM", "formation_id": "dp", "fit_score": 61,
    "current_fit_score": 60, "keeps_strongest_players": true, "strength": 0.05})");
  lens.role_fit = Json::parse(R"([{"slot_number": 2, "phase": "OOP", "position": "DC", "starter": "A",
    "assigned_role": "Centre-Back", "assigned_fit": 50.0, "best_role": "Central Outlet Centre-Back", "best_role_fit": 60.0,
    "flagged": true}])");
  // Finds the first option whose setting begins with the prefix, and gives null when there is
  // none. Prefixes stop before the end of the setting, so the checks do not depend on the full
  // wording.
  auto find = [](const Json& options, const std::string& prefix) {
    for (const Json& o : options)
      if (o["fm_setting"].get<std::string>().rfind(prefix, 0) == 0) return o;
    return Json();
  };

  // Defence an early warning only: the double pivot is listed, not a trial.
  Json options = plan_options(areas({}, {"defence"}), lens);
  // An ineligible option stays in the list with its reason, so the reader sees why it was passed
  // over.
  EXPECT_EQ(find(options, "Formation: 4-4-2 -> 4-2-3-1")["not_chosen_because"],
            "defence is an early warning: only role, position, team instruction changes are trials");
  // There is no season problem here, so the configured minimum of 2 is not reached; the reason
  // quotes that number.
  EXPECT_EQ(find(options, "Formation: 4-4-2 -> 4-3-3")["not_chosen_because"], "needs REAL_PROBLEM in at least 2 areas");
  // A slump with one problem area makes the better shape that keeps the strongest players eligible.
  options = plan_options(areas({"attack"}, {}, {"attack", "defence"}), lens);
  // One problem area would fall short of 2 in a normal call. The slump lifts that requirement for
  // this shape, which scores 70 against 60 and keeps the strongest players.
  EXPECT_EQ(find(options, "Formation: 4-4-2 -> 4-3-3")["eligible_for_decision"], true);
  // A null reason goes together with eligibility. A missing option would read as null here too, so
  // the line above is what shows that the option exists.
  EXPECT_EQ(find(options, "Formation: 4-4-2 -> 4-3-3")["not_chosen_because"], nullptr);
  // An out-of-possession swap toward a role that defends less is no answer to a defence problem.
  options = plan_options(areas({"defence"}), lens);
  const Json swap = find(options, "Slot 2 (DC, A)");
  // The gain is left as it is, since the swap does suit the player better. It is held back by a
  // rule about the role's defensive work, not by a lower score.
  EXPECT_EQ(swap["evidence_strength"], 0.2);
  EXPECT_EQ(swap["not_chosen_because"], "the new role does less defensive work while defence is the problem");
  // A single season problem in defence is enough for the double pivot, while the other shape needs
  // two areas. The two formation changes thus follow different rules.
  EXPECT_EQ(find(options, "Formation: 4-4-2 -> 4-2-3-1")["eligible_for_decision"], true);
}

// A slot whose out-of-possession position differs is named by its own code in every option: the role
// swap of either phase, the role balance's and the line-up change's.
TEST(CoachsCall, OptionsNameASlotByOneCode) {
  LensResults lens;
  // Slot 8 has a row for each phase with different codes, AMR and MR, and the in-possession one
  // must be used for both. Slot 4 has an out-of-possession row alone, so its DL is the fallback.
  lens.role_fit = Json::parse(R"([
    {"slot_number": 8, "phase": "IP", "position": "AMR", "starter": "Wing", "assigned_role": "Winger",
     "assigned_fit": 40.0, "best_role": "Inside Forward", "best_role_fit": 50.0, "flagged": true},
    {"slot_number": 8, "phase": "OOP", "position": "MR", "starter": "Wing", "assigned_role": "Tracking Wide Midfielder",
     "assigned_fit": 25.0, "best_role": "Wide Outlet Midfielder", "best_role_fit": 35.0, "flagged": true},
    {"slot_number": 4, "phase": "OOP", "position": "DL", "starter": "Back", "assigned_role": "Full-Back",
     "assigned_fit": 40.0, "best_role": "Wing-Back", "best_role_fit": 50.0, "flagged": true}])");
  // The line-up row holds both codes, so the right one has to be picked from within the row.
  lens.personnel = Json::parse(R"([{"slot_number": 8, "position": "AMR", "oop_position": "MR", "current_player": "Wing",
    "current_fit": 36.6, "better_player": "Quick", "better_fit": 57.5, "kind": "lineup change", "relative_gain": 0.57}])");
  // The role balance row knows slot 8 as MR and nothing else. Its option can say AMR only by
  // looking the slot up in the role-fit rows.
  lens.role_balance = Json::parse(R"([{"rule": "r", "slot_number": 8, "position": "MR", "phase": "OOP",
    "current_role": "Tracking Wide Midfielder", "suggested_role": "Wide Midfielder", "native_feedback": "n"}])");
  struct Case {
    const char* setting;
  };
  // The settings appear in the two notations that same_change() treats as equal: swaps from the
  // role fit name the player, those from the role balance do not.
  const std::vector<Case> cases{
      {"Slot 8 (AMR, Wing): IP role Winger -> Inside Forward"},
      {"Slot 8 (AMR, Wing): OOP role Tracking Wide Midfielder -> Wide Outlet Midfielder"},
      {"Slot 8 (AMR) OOP role: Tracking Wide Midfielder -> Wide Midfielder"},
      {"Slot 8 (AMR): Wing -> Quick"},
      // A slot with no in-possession row keeps its row's own code.
      {"Slot 4 (DL, Back): OOP role Full-Back -> Wing-Back"},
  };
  // No area has a problem here, and the options are listed all the same; the verdicts affect
  // eligibility, not whether an option is built.
  const Json options = plan_options(areas(), lens);
  std::vector<std::string> settings;
  for (const Json& o : options) settings.push_back(o["fm_setting"].get<std::string>());
  // Looks for each setting anywhere in the list, because order is not what is tested.
  for (const Case& c : cases)
    EXPECT_NE(std::find(settings.begin(), settings.end(), c.setting), settings.end()) << c.setting;
  // The open bracket without a closing one catches both "(MR)" and "(MR, Wing)", so no form of the
  // other code can slip through.
  for (const std::string& s : settings) EXPECT_EQ(s.find("(MR"), std::string::npos) << s;
}

// Once a line-up change is accepted, no option is left for the player it takes out of the slot nor for
// the one it brings in; the accepted change and options for the others stay.
TEST(CoachsCall, AnAcceptedLineUpChangeDropsOptionsForItsPlayers) {
  // Replaces the empty evidence list with one record. The players are named there, which lets the
  // filter compare names without reading them out of the setting text.
  auto with = [](Json o, Json evidence) {
    o["attribute_evidence"] = Json::array({std::move(evidence)});
    return o;
  };
  // Wing goes out of slot 8 and Quick comes in; the rows below are judged against these two names.
  const Json accepted = with(option("position", nullptr, 0.57, "Slot 8 (AMR): Wing -> Quick"),
                             {{"current_player", "Wing"}, {"better_player", "Quick"}});
  struct Case {
    const char* what;
    Json option;
    bool kept;
  };
  // The direction matters for line-up changes. Bringing Quick into slot 6 clashes, as he is
  // already used in slot 8, but Wing is free again and may go there. A role is dropped for either
  // man, since Wing is no longer in the slot and Quick no longer stands where the advice assumed.
  // The team instruction has no evidence record and must pass through without one.
  const std::vector<Case> cases{
      {"the accepted change", accepted, true},
      {"a role for the player taken out",
       with(option("role", "defence", 0.3, "Slot 8 (AMR, Wing): OOP role A -> B"), {{"player", "Wing"}}), false},
      {"a role for the player brought in, where he stood",
       with(option("role", "attack", 0.2, "Slot 2 (ML, Quick): IP role A -> B"), {{"player", "Quick"}}), false},
      {"another slot's change to the player brought in",
       with(option("position", nullptr, 0.1, "Slot 6 (MC): Mid -> Quick"), {{"current_player", "Mid"}, {"better_player", "Quick"}}),
       false},
      {"the player taken out into another slot",
       with(option("position", nullptr, 0.1, "Slot 6 (MC): Mid -> Wing"), {{"current_player", "Mid"}, {"better_player", "Wing"}}),
       true},
      {"a role for someone else", with(option("role", "attack", 0.1, "Slot 0 (GK, Keep): IP role A -> B"), {{"player", "Keep"}}),
       true},
      {"a team instruction", option("team instruction", "attack", 0.1, "Team instruction: Tempo Higher"), true},
  };
  Json options = Json::array();
  // The accepted change is among the options itself, as it would be in a real list, so the filter
  // must not remove it for naming its own players.
  for (const Case& c : cases) options.push_back(c.option);
  const Json left = after_accepted(options, accepted);
  for (const Case& c : cases) {
    // Options are compared whole, so a survivor must also be unaltered.
    const bool kept = std::any_of(left.begin(), left.end(), [&](const Json& o) { return o == c.option; });
    EXPECT_EQ(kept, c.kept) << c.what;
  }
  // A role change accepted takes nobody out: the options stay as they were.
  const Json role = with(option("role", "defence", 0.3, "Slot 8 (AMR, Wing): OOP role A -> B"), {{"player", "Wing"}});
  // Wing is named in the accepted role change too. The filter therefore has to look at the kind of
  // change, not just at whether a player is named.
  EXPECT_EQ(after_accepted(options, role), options);
}

// The call replaces the template's advice when it has a decision, and leaves it untouched when it
// does not.
TEST(CoachsCall, ChangePlanOverride) {
  const Json templ = Json::parse(R"({"status": "x", "changes": [{"c": 1}], "ideas_to_test": [{"i": 2}], "matches_to_watch": 5})");
  const Json unavailable = Json::parse(R"({"status": "unavailable", "reason": "r", "decision": null})");
  // An unavailable plan has a null decision. The template must come back as it was, or the user
  // would lose the fallback advice with nothing in its place.
  EXPECT_EQ(apply_to_change_plan(templ, unavailable), templ);
  const Json keep = Json::parse(R"({"status": "experimental", "decision": "KEEP TRIAL", "change": null, "reason": "k"})");
  // Keeping a trial empties the changes and sets the matches to watch to 0. The template's own
  // proposals are not lost: its changes, then its ideas to test, are joined in that order under
  // template_ideas, and the old ideas key is gone. The status remains the template's "x". The raw
  // string needs the delimiter j because the text contains a bracket followed by a quote, which
  // would otherwise end it.
  EXPECT_EQ(apply_to_change_plan(templ, keep),
            Json::parse(R"j({"status": "x", "changes": [], "matches_to_watch": 0, "decision": "KEEP TRIAL", "reason": "k",
                             "template_ideas": [{"c": 1}, {"i": 2}], "basis": "vantor plan (statistics + attributes)"})j"));
}

// Checks the full text once, then uses small variations of a second plan for wording that depends
// on single fields.
TEST(CoachsCall, MarkdownReport) {
  // With no plan there is a heading and the cause, and no empty sections.
  EXPECT_EQ(render_markdown(Json::parse(R"({"status": "unavailable", "reason": "no tactics", "decision": null})")),
            "# VANTOR plan: unavailable\n\nno tactics\n\n");
  // Fills the report's sections in a single plan, each list with entries that take different
  // paths: an eligible option that is chosen, one that is not and one that is ineligible; a
  // flagged and an unflagged role; an instruction with a percentile and one without.
  const Json plan = Json::parse(R"j({
    "status": "experimental",
    "results_lane": {"status": "available", "window_matches": 3, "points": 1, "expected_points": 4.11, "slump": true,
      "area_order": ["defence", "attack"],
      "matches": [{"goals_for": "0", "goals_against": "3"}, {"goals_for": "1", "goals_against": "1"},
                  {"goals_for": "0", "goals_against": "2"}]},
    "track_record": {"evaluated": 2, "improved": 1, "met_expectation": 0, "pending": 1, "not_applied": 1, "note": "not proof"},
    "stamina_notes": [{"slot_number": 4, "player": "K", "position": "DL", "stamina": 9.0, "note": "sub at 60"}],
    "options": [{"fm_setting": "Slot 3 (DC): A -> B", "level": "position", "eligible_for_decision": true,
                 "evidence_strength": 0.05, "not_chosen_because": null},
                {"fm_setting": "Formation: X -> Y", "level": "formation", "eligible_for_decision": true,
                 "evidence_strength": 0.1, "not_chosen_because": null},
                {"fm_setting": "Mentality: Balanced -> Cautious", "level": "mentality", "eligible_for_decision": false,
                 "evidence_strength": 0.02, "not_chosen_because": "why not"}],
    "role_fit": [{"slot_number": 3, "phase": "OOP", "starter": "A", "assigned_role": "R", "assigned_fit": 63.0,
                  "best_role": "S", "best_role_fit": 70.25, "flagged": true},
                 {"slot_number": 4, "phase": "IP", "flagged": false}],
    "instruction_fit": [{"label": "Defensive Line", "current_label": "Higher", "fit_percentile": 21.5, "low_fit": true},
                        {"label": "Width", "current_label": "Wide", "fit_percentile": null, "low_fit": false,
                         "requirements": [{"unit_label": "wide players", "unit_mean_percentile": null, "players": [{}, {}]}]}],
    "next_steps": [{"screen": "Tactical Effectiveness (FM27)", "why": "weak",
                    "checks": [{"factor": "Player Role Suitability", "if_low": "the role options above"}]},
                   {"module": "KESTRY", "role": "Centre-Back", "position": "DC", "target_fit_at_least": 55.0,
                    "current_player": "A", "current_fit": 50.0, "why": "A is the weakest fit in defence (50)"}],
    "decision": "CHANGE",
    "change": {"level": "position", "fm_setting": "Slot 3 (DC): A -> B", "review_rule": "after 3 league matches",
               "expected_effect": ["points_per_match up", "goals_against_per_match down"]},
    "reason": "Least working: defence."})j");
  // The whole text is compared, so order and blank lines count. An option is "chosen" when it is
  // the plan's change, "eligible" if it could have been and "watch" if not, the last with its
  // reason. Numbers drop empty decimals, 9.0 to 9, but 70.25 keeps both digits here, unlike in a
  // decision's reason. The percentile 21.5 becomes 22nd. The unflagged role is left out, and the
  // missing percentile is explained by counting the 2 players in the unit.
  EXPECT_EQ(render_markdown(plan),
            "# VANTOR plan: change 1 thing\n"
            "\n"
            "Least working: defence.\n"
            "\n"
            "**Last 3 league matches:** 0-3, 1-1, 0-2 = 1 point (expected 4.11); a slump, areas from worst: defence, attack\n"
            "\n"
            "**Change (position):** Centre-back: A -> B\n"
            "\n"
            "Review: after 3 league matches\n"
            "\n"
            "Expected effect: points per match up; goals against per match down\n"
            "\n"
            "**Track record:** 1 of 2 earlier changes were followed by more points (0 met the expectation); 1 still "
            "running; 1 not applied in the game (left out). _not proof_\n"
            "\n"
            "**Check the Tactical Effectiveness (FM27) screen** (weak):\n"
            "- Player Role Suitability: if low, the role options above\n"
            "\n"
            "**KESTRY search:** Centre-Back (DC), fit at least 55 (now A 50); A is the weakest fit in defence (50)\n"
            "\n"
            "## Stamina\n"
            "- K (Left-back, stamina 9): sub at 60\n"
            "\n"
            "## Options (every level)\n"
            "- chosen position: Centre-back: A -> B (evidence 0.05)\n"
            "- eligible formation: Formation: X -> Y (evidence 0.1)\n"
            "- watch mentality: Mentality: Balanced -> Cautious (evidence 0.02) - not chosen: why not\n"
            "\n"
            "## Role misfits\n"
            "- out of possession, A: R 63 vs S 70.25\n"
            "\n"
            "## Team instructions against squad attributes\n"
            "- Defensive Line Higher: unit percentile 22nd (low fit)\n"
            "- Width Wide: no unit percentile (only 2 starters among the wide players, too few for a unit figure)\n");
  // The helper must find nothing to report in the finished text, which guards the wording of every
  // section at once.
  EXPECT_EQ(::fmk::testing::program_values(render_markdown(plan)), std::vector<std::string>{});
  // The reason and the review read positions and states in words, not slot numbers and codes.
  const Json coded = Json::parse(R"j({"status": "experimental", "decision": "CHANGE",
    "reason": "defence is a REAL_PROBLEM; strongest attribute evidence: role (Slot 0 (GK, Ann): OOP role A -> B).",
    "change": {"level": "position", "fm_setting": "Slot 9 (AML): Eike -> Owen",
               "review_rule": "after 5 league matches: keep if the points reach the expectation (9.43 per 5); otherwise revert (Eike back in slot 9)"}})j");
  const std::string md = render_markdown(coded);
  // Three rewrites meet in one sentence: the state in capitals, the slot with its position code,
  // and the phase. The player's name must survive them, moving to stand behind the position in
  // words.
  EXPECT_NE(md.find("defence is a real problem; strongest attribute evidence: role (Goalkeeper (Ann): out-of-possession "
                    "role A -> B)."),
            std::string::npos)
      << md;
  // A slot without a player is replaced by the position alone.
  EXPECT_NE(md.find("**Change (position):** Left attacking midfield: Eike -> Owen"), std::string::npos) << md;
  // The undo text gives a slot number without a position code, so it cannot be turned into a
  // position and reads "the line-up" instead.
  EXPECT_NE(md.find("otherwise revert (Eike back in the line-up)"), std::string::npos) << md;
  // A phase first in a bracket reads in words too.
  Json reverted = coded;
  // In this text the phase follows a bracket directly, with no slot before it, so it needs
  // handling apart from the slot form above.
  reverted["change"]["review_rule"] = "after 3 league matches: keep if the points reach the expectation; otherwise revert (OOP role A)";
  EXPECT_NE(render_markdown(reverted).find("otherwise revert (out-of-possession role A)"), std::string::npos);
  EXPECT_EQ(md.find("Slot "), std::string::npos) << md;
  // An accepted change says so under it; one not accepted says nothing of it; the slump's areas name only
  // those the recorded matches do not read clear.
  struct Said {
    const char* what;
    Json change_accepted;
    Json results;
    std::vector<std::string> present, absent;
  };
  // The order still holds both areas while one of them is also listed as clear. The report has to
  // take the clear ones out of the order before it names the worst.
  const Json lane = Json::parse(R"({"status": "available", "window_matches": 3, "points": 1, "expected_points": 5.66,
    "slump": true, "area_order": ["defence", "attack"], "clear_areas": ["attack"], "matches": []})");
  Json all_clear = lane;
  all_clear["clear_areas"] = Json::array({"defence", "attack"});
  const std::string accepted_line = "Accepted (decision log): the expected eleven and the set-piece takers follow this change.";
  // Each row lists text that must appear and text that must not. The absent texts matter most in
  // the last row: with both areas clear, an empty "areas from worst" would be misleading.
  const std::vector<Said> said = {
      {"accepted", true, lane, {accepted_line, "a slump, areas from worst: defence; clear in the recorded matches: attack"}, {}},
      {"not accepted", nullptr, lane, {}, {"Accepted"}},
      {"every area clear", false, all_clear,
       {"= 1 point (expected 5.66); a slump, but no area works worst in the recorded matches; clear in the recorded "
        "matches: defence, attack"},
       {"Accepted", "areas from worst"}},
  };
  for (const Said& c : said) {
    Json p = coded;
    // A null leaves the key out, so the rows cover a missing flag as well as false; both must stay
    // silent about acceptance.
    if (!c.change_accepted.is_null()) p["change"]["accepted"] = c.change_accepted;
    p["results_lane"] = c.results;
    const std::string text = render_markdown(p);
    for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << c.what << "\n" << text;
    for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << c.what << "\n" << text;
  }
  // A call that rests on the season while the last matches read its area clear says both in one sentence.
  const std::string both =
      "Defence reads clear in the last 3 league matches but is a real problem over the season: the change rests on "
      "the season's reading.";
  // The sentence needs two things together: a reason that rests on the season and a change whose
  // area is among the clear ones. The second row fails on the area, as attack is not in that list,
  // and the third on the reason.
  const struct {
    const char* reason;
    const char* area;
    bool said;
  } season[] = {{"Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: role (A).", "defence", true},
                {"Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: role (A).", "attack", false},
                {"Least working: defence.", "defence", false}};
  for (const auto& c : season) {
    Json p = coded;
    p["reason"] = c.reason;
    p["change"]["area"] = c.area;
    p["results_lane"] = lane;
    // Replaces the lane's own clear areas, so that defence is clear and attack is not.
    p["results_lane"]["clear_areas"] = Json::array({"defence", "ball_security"});
    // Tests presence and absence with one comparison, since the expected value is itself a yes or
    // no.
    EXPECT_EQ(render_markdown(p).find(both) != std::string::npos, c.said) << c.reason << " / " << c.area;
  }
  // An area with no early warning but a figure the page flags is not called clear, in the slump line or in
  // the season's sentence.
  {
    // Both areas count as clear by state, but defence has one flagged figure. Attack has none and
    // keeps the word "clear", which shows that the report looks at the flagged metrics and not at
    // the state alone.
    Json p = coded;
    p["reason"] = "Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: role (A).";
    p["change"]["area"] = "defence";
    p["results_lane"] = all_clear;
    p["fast_lane"] = Json::parse(R"({"areas": {"defence": {"state": "CLEAR", "flagged_metrics": [
      {"metric": "shots_against_per_match"}]}, "attack": {"state": "CLEAR", "flagged_metrics": []}}})");
    const std::string md = render_markdown(p);
    // Defence moves out of the clear list into its own clause, with the figure counted and named
    // in words.
    EXPECT_NE(md.find("; clear in the recorded matches: attack; defence: no early warning (1 figure flagged: shots "
                      "against per match)"),
              std::string::npos)
        << md;
    // The season's sentence changes in the same way and adds why the figure did not raise a
    // warning: one is too few.
    EXPECT_NE(md.find("Defence gives no early warning in the last 3 league matches (1 figure flagged: shots against per "
                      "match, too few for one) but is a real problem over the season"),
              std::string::npos)
        << md;
    // Rules out the plain wording anywhere in the report, so the two versions cannot appear side
    // by side.
    EXPECT_EQ(md.find("reads clear"), std::string::npos) << md;
  }
  // Nothing judged yet: no track-record line, even with running trials; no sections without content.
  Json bare = Json::parse(R"({"status": "experimental", "decision": "NO CHANGE", "change": null, "reason": "r",
                              "track_record": {"evaluated": 0, "pending": 2}})");
  // Two pending trials with none evaluated give no ratio to state, so the line is dropped. An
  // exact comparison also proves that no other heading is left behind without content.
  EXPECT_EQ(render_markdown(bare), "# VANTOR plan: keep the tactic\n\nr\n\n");
  // The heading carries the decision in the dashboard's words.
  const struct {
    // "NO OPTION" shares its heading with "NO CHANGE": for the reader both mean that the tactic
    // stays as it is.
    const char* decision;
    const char* heading;
  } headings[] = {{"SMALL TWEAK", "# VANTOR plan: optional small tweak\n"},
                  {"KEEP TRIAL", "# VANTOR plan: keep the current trial\n"},
                  {"NO OPTION", "# VANTOR plan: keep the tactic\n"}};
  for (const auto& h : headings) {
    // Only the decision is swapped and the change stays null, so the heading must come from the
    // decision alone.
    bare["decision"] = h.decision;
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // this a test of the opening line.
    EXPECT_EQ(render_markdown(bare).rfind(h.heading, 0), 0u) << h.decision;
  }
}

}  // namespace
}  // namespace fmk::diagnosis
