/*
 * Checks the HTML fragments and short texts that the Vantor page functions build from JSON
 * records. The verdict and summary card tests pass those records in directly; the page tests write
 * them as files into the fixture's run directory, render, and search the returned string. Small
 * builders supply the common diagnosis record, and the screen fixture lays down a fuller set of
 * files that its tests replace or load, edit and write back. A render sees the files as they stand
 * at the call, so a write has to come before the render it is meant to affect. The expected
 * fragments include markup, escapes and spaces, so a change to a page's wording or tags shows up
 * here.
 */
#include "fm_kestry/ui/vantor_page.hpp"

#include <gtest/gtest.h>

#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/role_lines.hpp"
#include "page_fixture.hpp"

namespace fmk::ui {
namespace {


using testing::count_of;
using testing::has;

// The arguments fill fixed keys in the order attack, defence, ball security. They share one type,
// so two swapped states still compile and simply describe another save. An area built here holds
// its state and nothing else; the screen fixture adds the metrics that crossed a threshold
// afterwards.
Json areas(const char* attack, const char* defence, const char* ball) {
  // The doubled braces matter: the JSON library reads a list of string-keyed pairs as an object.
  // With single braces, {"state", attack} would become a two-item array and the area would have no
  // state to read.
  return {{"attack", {{"state", attack}}}, {"defence", {{"state", defence}}}, {"ball_security", {{"state", ball}}}};
}

// Builds a record with 12 matches and then copies the keys of extra over it at the top level, so
// extra wins on a clash. Passing match_count would replace the 12, and passing areas would replace
// the whole object, because nothing is merged below the first level.
Json diagnosis(const char* verdict, const Json& area_states, const Json& extra = Json::object()) {
  Json d{{"verdict", verdict}, {"areas", area_states}, {"match_count", 12}};
  for (const auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

// Pins the order in which the verdict is chosen: a usable plan decision speaks first, then the
// gate's verdict, then whether there is enough data. For example, KEEP TRIAL over a CHANGE gate
// reads "Keep the current trial", while NO OPTION over the same gate falls through to "A change is
// supported by the evidence".
TEST(VantorVerdictTest, PlanDecisionThenSeasonGate) {
  // On its own this record reads "A change is supported by the evidence". A row that uses it and
  // expects another text therefore proves that the plan decided, not the gate.
  const Json change_gate = diagnosis("CHANGE", areas("WATCH", "REAL_PROBLEM", "WORKING"));
  struct Case {
    const char* what;
    // A nullptr in a row becomes JSON null, which stands for a diagnosis or plan that does not
    // exist.
    Json diagnosis, plan;
    const char* want;
  };
  // Rows differ in one detail at a time. A null change area drops the "area:" suffix, and
  // "Ball_Security" matches despite its capitals. A status of unavailable cancels the decision
  // beside it. Three WORKING areas without a verdict still read as not enough data, with an empty
  // match count shown as 0; a null diagnosis leaves the count out altogether. The gate verdict
  // inside change_plan stands in when the diagnosis has none of its own.
  const Case cases[] = {
      {"keep", change_gate, {{"decision", "NO CHANGE"}}, "Keep the tactic"},
      {"keep, other spelling", change_gate, {{"decision", "no_change"}}, "Keep the tactic"},
      // The call's own answer, never the season gate's: every page gives the same one.
      {"keep trial", change_gate, {{"decision", "KEEP TRIAL"}}, "Keep the current trial"},
      {"small tweak", change_gate, {{"decision", "SMALL TWEAK"}}, "Optional small tweak"},
      {"no option falls to the gate", change_gate, {{"decision", "NO OPTION"}}, "A change is supported by the evidence"},
      {"change without an area", change_gate, {{"decision", "CHANGE"}, {"change", {{"area", nullptr}}}}, "Change 1 thing"},
      {"change with an area", change_gate, {{"decision", "CHANGE"}, {"change", {{"area", "Ball_Security"}}}},
       "Change 1 thing · area: Ball security"},
      {"an accepted small tweak is the plan", diagnosis("NO_CHANGE", areas("WORKING", "VARIANCE", "WORKING")),
       {{"decision", "SMALL TWEAK"}, {"change", {{"fm_setting", "Slot 8 (AMR): A -> B"}, {"accepted", true}}}},
       "This week's plan: the accepted change"},
      {"an accepted change is the plan", change_gate,
       {{"decision", "CHANGE"}, {"change", {{"area", "defence"}, {"accepted", true}}}}, "This week's plan: the accepted change"},
      {"a tweak not accepted is still the call's tweak", diagnosis("NO_CHANGE", areas("WORKING", "VARIANCE", "WORKING")),
       {{"decision", "SMALL TWEAK"}, {"change", {{"fm_setting", "Slot 8 (AMR): A -> B"}}}}, "Optional small tweak"},
      {"an unavailable plan is no decision", change_gate, {{"status", "unavailable"}, {"decision", "NO CHANGE"}},
       "A change is supported by the evidence"},
      {"no change needed when any area is evaluated",
       diagnosis("NO_CHANGE", areas("WORKING_STYLE_ONLY", "VARIANCE", "INSUFFICIENT_DATA")), nullptr, "No change needed"},
      {"not enough data with the match count",
       {{"verdict", "NO_CHANGE"}, {"areas", areas("INSUFFICIENT_DATA", "INSUFFICIENT_DATA", "INSUFFICIENT_DATA")},
        {"match_count", 6}},
       nullptr, "Not enough data yet (6 matches analysed)"},
      {"empty match count reads 0", {{"areas", areas("WORKING", "WORKING", "WORKING")}, {"match_count", ""}}, nullptr,
       "Not enough data yet (0 matches analysed)"},
      {"the change plan's gate verdict",
       {{"areas", areas("WORKING", "WATCH", "WORKING")}, {"change_plan", {{"gate_verdict", "CHANGE"}}}}, nullptr,
       "A change is supported by the evidence"},
      {"nothing at all", nullptr, nullptr, "Not enough data yet"},
  };
  for (const auto& c : cases) EXPECT_EQ(_vantor_verdict(c.diagnosis, c.plan), c.want) << c.what;
}

// Adds nothing to the base fixture. Its tests write the files they need themselves, unlike
// VantorScreenTest, which starts from a filled run directory.
class VantorPageTest : public testing::PageTest {};

// A file missing because the step that makes it failed is named as such on the pages, never taken for
// a save without enough data; an analysis without failed steps shows no notice.
TEST_F(VantorPageTest, AFailedStepIsNamedNotTakenForLackOfData) {
  EXPECT_EQ(partial_notice(run_dir()), "");
  write("failed_steps.json", {{"failed_steps",
                               {{{"step", "diagnose"}, {"exit", 2}, {"products", {"diagnosis.json", "vantor_plan.json"}}},
                                {{"step", "squad"}, {"exit", 1}, {"products", {"squad_report.json"}}}}}});
  // A file is traced to a step through the products lists of the record: diagnosis.json is in the
  // first list and squad_report.json in the second. match_plan.json is in neither, so no step is
  // blamed for it.
  EXPECT_EQ(failed_step_making(run_dir(), "diagnosis.json"), "diagnose");
  EXPECT_EQ(failed_step_making(run_dir(), "squad_report.json"), "squad");
  EXPECT_EQ(failed_step_making(run_dir(), "match_plan.json"), std::nullopt);
  const std::string notice = partial_notice(run_dir());
  EXPECT_TRUE(has(notice, "<b>The last analysis is partial.</b>"));
  // The step ids are replaced by words and joined in the order of the record, and the full stop
  // after the last one shows that nothing follows.
  EXPECT_TRUE(has(notice, "<b>the tactic diagnosis</b>, <b>the squad report</b>.")) << notice;

  // diagnosis.json is absent here, just as it is at the end of this test, where the page does say
  // "Not enough data yet". The readable record of failed steps is what changes the text.
  const std::string page = _vantor(run_dir());
  EXPECT_FALSE(has(page, "Not enough data yet")) << page;
  EXPECT_TRUE(has(page, "This step of the last analysis failed:</span> <b>the tactic diagnosis</b>."));
  // The home cards print the step in plain text without the bold tags of the page, so the same
  // sentence needs a different fragment.
  const std::string cards = _home_cards(run_dir());
  EXPECT_FALSE(has(cards, "Not enough data yet"));
  EXPECT_FALSE(has(cards, "No squad risk rows are recorded."));
  EXPECT_TRUE(has(cards, "This step of the last analysis failed: the tactic diagnosis.")) << cards;
  EXPECT_TRUE(has(cards, "This step of the last analysis failed: the squad report.")) << cards;

  // A step that failed for want of files or threads names the shortage with the step, and what to do.
  for (const auto& [shortage, words] : {std::pair{"files", "the computer had no more files it could open at once"},
                                        std::pair{"threads", "the computer had no more threads to give it"}}) {
    // This replaces the record of two steps, so from here on the squad step is no longer reported.
    write("failed_steps.json",
          {{"failed_steps",
            {{{"step", "diagnose"}, {"exit", 2}, {"products", {"diagnosis.json"}}, {"shortage", shortage}}}}});
    // The banner and the page share this fragment, with the shortage in its own span. The home
    // card uses the same words in plain brackets, which is why its text is put together separately
    // below.
    const std::string step = std::string("<b>the tactic diagnosis</b> (<span>") + words + "</span>)";
    EXPECT_TRUE(has(partial_notice(run_dir()), step + ".")) << shortage;
    const std::string card = _vantor(run_dir());
    EXPECT_TRUE(has(card, "failed:</span> " + step + ". <span>Close programs you do not need and press Reload save.")) << card;
    EXPECT_TRUE(has(_home_cards(run_dir()),
                    std::string("This step of the last analysis failed: the tactic diagnosis (") + words + ")."))
        << shortage;
  }

  // A step that ran on without a settings file it could not read names the file; its files are there.
  write("failed_steps.json",
        {{"failed_steps",
          {{{"step", "opponent"}, {"exit", 0}, {"products", Json::array()}, {"unreadable_settings", {"vantor_briefing.json"}}}}}});
  const std::string short_of = partial_notice(run_dir());
  EXPECT_TRUE(has(short_of, "<b>The last analysis is partial.</b>")) << short_of;
  EXPECT_TRUE(has(short_of, "<span>These steps ran without a configuration file they could not read:</span> <b>the "
                            "next opponent&#x27;s plan</b> (<code>vantor_briefing.json</code>).")) << short_of;
  // The step has exit 0 and an empty products list. It still makes the analysis partial, but it
  // gets a sentence of its own instead of standing among the failed steps, and the missing
  // match_plan.json is not traced to it.
  EXPECT_FALSE(has(short_of, "These steps failed")) << short_of;
  EXPECT_EQ(failed_step_making(run_dir(), "match_plan.json"), std::nullopt);

  // A step stopped by a damaged shipped file names the file on the banner and the step's card, and says
  // that Reload cannot mend it; one that failed otherwise says what it said and offers Reload.
  struct Case {
    // One entry of the failed_steps list. The two text lists are checked against the page; what
    // the banner should say is derived from whether the step has damaged_settings.
    Json step;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  const Case cases[] = {
      {{{"step", "diagnose"}, {"exit", 2}, {"products", {"diagnosis.json"}},
        {"cause", "JSONDecodeError: Expecting value: /install/config/fm27_diagnosis_metrics.json"},
        {"damaged_settings", {"fm27_diagnosis_metrics.json"}}},
       {"<code>fm27_diagnosis_metrics.json</code>", "Reload save cannot mend it."},
       {"Press Reload save to try again."}},
      {{{"step", "diagnose"}, {"exit", 1}, {"products", {"diagnosis.json"}}, {"cause", "TypeError: bad row in x_y.csv"}},
       {"<code>TypeError: bad row in x_y.csv</code>", "Press Reload save to try again."},
       {"cannot mend it"}},
  };
  for (const Case& c : cases) {
    // The record is rewritten for each case, so the page sees one failed step at a time and advice
    // from the first case cannot leak into the second.
    write("failed_steps.json", {{"failed_steps", {c.step}}});
    const std::string banner = partial_notice(run_dir());
    const std::string card = _vantor(run_dir());
    for (const std::string& text : c.shown) EXPECT_TRUE(has(card, text)) << text << "\n" << card;
    for (const std::string& text : c.not_shown) EXPECT_FALSE(has(card, text)) << text << "\n" << card;
    // Comparing with contains checks both directions: the banner must name the file when the step
    // lists a damaged one and must stay silent when it does not. The text sought is the bare file
    // name in a code tag, although the cause holds a path.
    EXPECT_EQ(has(banner, "<code>fm27_diagnosis_metrics.json</code>"), c.step.contains("damaged_settings")) << banner;
    EXPECT_EQ(has(banner, "Reload save cannot mend it."), c.step.contains("damaged_settings")) << banner;
  }

  // A damaged record names nothing rather than failing the page.
  write_text("failed_steps.json", "{");
  // A lone brace does not parse. The banner is then empty, and the page falls back to the ordinary
  // text for a missing diagnosis instead of throwing.
  EXPECT_EQ(partial_notice(run_dir()), "");
  EXPECT_TRUE(has(_vantor(run_dir()), "Not enough data yet"));
}

// The card is built from records passed in, so no file is written here. It has two parts to check:
// a line for each area's state, and a "Where to look" list that depends on those states.
TEST_F(VantorPageTest, SummaryCardAreasAndWhereToLook) {
  // The finding on shots is there to be ignored: its area is WORKING, so it must not turn into
  // advice to look at shots.
  const Json working = diagnosis(
      "NO_CHANGE", areas("WORKING", "WORKING", "WORKING"),
      {{"stat_findings", {{"findings", {{{"metric", "shots_per_match"}}}}}}});
  std::string card = _vantor_summary_card(working, nullptr);
  // Three area lines and the single "Nothing to change" line make four.
  EXPECT_EQ(count_of(card, "<li>"), 4u);
  EXPECT_TRUE(has(card, "<h3>Where to look</h3><ul><li>Nothing to change. Keep watching the next few matches.</li></ul>"));

  // One finding for each kind of state, plus two odd entries. The possession figure belongs to
  // ball security, which is within normal variance, so it is not pointed at. The unknown metric
  // gives no line even though it names defence, and the bare string is skipped without failing the
  // card.
  const Json watch = diagnosis(
      "CHANGE", areas("WATCH", "REAL_PROBLEM", "VARIANCE"),
      {{"stat_findings",
        {{"findings",
          {{{"metric", "shots_per_match"}}, {{"metric", "possession_lost_per_match"}}, {{"metric", "goals_against_per_match"}},
           {{"metric", "own_metric"}, {"area", "defence"}}, "not a record"}}}}});
  card = _vantor_summary_card(watch, nullptr);
  EXPECT_TRUE(has(card, "<li>Attack: Watch</li><li>Defence: Real problem</li><li>Ball security: Within normal variance</li>"));
  // The order is not that of the record, where shots come first: defence, the real problem, stands
  // ahead of attack, which is only on watch. The closing list tag in the fragment proves that the
  // other three entries added nothing.
  EXPECT_TRUE(has(card, "<ul><li>Look at goals conceded per match</li><li>Look at shots per match</li></ul>"));
  EXPECT_TRUE(has(card, "<p class=\"verdict\">A change is supported by the evidence</p>"));

  card = _vantor_summary_card(diagnosis("NO_CHANGE", areas("WORKING_STYLE_ONLY", "WORKING", "INSUFFICIENT_DATA")), nullptr);
  EXPECT_TRUE(has(card, "Attack: Working (style only)"));
  EXPECT_TRUE(has(card, "Ball security: Not enough data"));
  // With one area unjudged and no findings there is neither a pointer nor the reassuring line, so
  // the heading goes too. The reassurance above came from three areas that are WORKING.
  EXPECT_FALSE(has(card, "Where to look"));
  // A null diagnosis still draws the area lines, with missing states read as not enough data.
  EXPECT_TRUE(has(_vantor_summary_card(nullptr, nullptr), "Defence: Not enough data"));
}

// One plan object is edited step by step and written again before each render, so the later checks
// depend on the earlier edits. Moving a block changes which window, change or track record the
// text is built from.
TEST_F(VantorPageTest, CoachsCall) {
  EXPECT_EQ(_coach_call(run_dir()), "");
  // Valid JSON of the wrong kind: an array is treated like a missing plan and gives an empty
  // string.
  write_text("vantor_plan.json", "[1, 2]");
  EXPECT_EQ(_coach_call(run_dir()), "");

  // Unlike a missing file, an unavailable plan does draw the card, with a waiting line and the
  // recorded reason. The angle brackets in the reason check that it is escaped.
  write("vantor_plan.json", {{"status", "unavailable"}, {"reason", "vantor plan failed: <boom>"}, {"decision", nullptr}});
  std::string call = _coach_call(run_dir());
  EXPECT_TRUE(has(call, "id=\"coach-call\""));
  EXPECT_TRUE(has(call, "Waiting for league matches."));
  EXPECT_TRUE(has(call, "vantor plan failed: &lt;boom&gt;"));

  // The base plan for the rest of the test. The goals are strings and the matches stand oldest
  // first, so the card has to read the former and turn round the latter. Its first option repeats
  // the proposed change.
  Json plan{{"status", "experimental"},
            {"decision", "CHANGE"},
            {"reason", "Defence is a REAL_PROBLEM."},
            {"results_lane",
             {{"status", "available"}, {"window_matches", 3}, {"points", 1}, {"expected_points", 4.11},
              {"matches", {{{"goals_for", "0"}, {"goals_against", "2"}}, {{"goals_for", "1"}, {"goals_against", "1"}},
                           {{"goals_for", "0"}, {"goals_against", "1"}}}}}},
            {"change", {{"fm_setting", "Slot 3 (DC): A -> B"}, {"mode", "trial"}, {"review_rule", "after 3 matches"}, {"area", "defence"}}},
            {"track_record", {{"evaluated", 0}, {"pending", 2}, {"not_applied", 1}}},
            {"next_steps",
             {{{"module", "KESTRY"}, {"role", "Centre-Back"}, {"position", "DC"}, {"target_fit_at_least", 70},
               {"current_player", "A"}, {"current_fit", 61.5}},
              {{"module", "VANTOR"}, {"checks", {{{"factor", "Width"}, {"if_low", "play wider"}}}}}}},
            {"stamina_notes", {{{"player", "C"}, {"position", "MC"}, {"stamina", 9}, {"note", "sub at 60"}}}},
            {"options",
             {{{"fm_setting", "Slot 3 (DC): A -> B"}}, {{"fm_setting", "O1"}, {"level", "role"}, {"area", "defence"}},
              {{"fm_setting", "O2"}, {"level", "position"}, {"area", nullptr}}, {{"fm_setting", "O3"}}, {{"fm_setting", "O4"}}}}};
  write("vantor_plan.json", plan);
  write("diagnosis.json", diagnosis("CHANGE", areas("WATCH", "REAL_PROBLEM", "WORKING")));
  call = _coach_call(run_dir());
  // The heading comes from the plan's decision and the area of its change, through the same
  // wording the verdict test checks.
  EXPECT_TRUE(has(call, "<h2>Change 1 thing · area: Defence</h2>"));
  // The record holds 0-2, 1-1, 0-1, and the line shows them reversed. One point takes the
  // singular, and the expected points keep their two decimals.
  EXPECT_TRUE(has(call, "Last 3 league matches, newest first: 0-1, 1-1, 0-2 · 1 point (expected 4.11)"));
  EXPECT_TRUE(has(call, "<b>Slot 3 (DC): A -&gt; B</b> <span class=\"src HYPOTHESIS\">Trial</span>"));
  EXPECT_TRUE(has(call, "Review: after 3 matches"));
  // With nothing evaluated yet the line counts what is waiting and what was not applied. The 3
  // matches come from window_matches in the results lane.
  EXPECT_TRUE(has(call, "Track record: 2 changes waiting for 3 matches, 1 not applied in the game."));
  EXPECT_TRUE(has(call, "Centre-Back (DC), fit at least 70 · now A 61.5"));
  EXPECT_TRUE(has(call, "href=\"/kestry\""));
  EXPECT_TRUE(has(call, "<li>Width: if low, play wider</li>"));
  EXPECT_TRUE(has(call, "C (MC, stamina 9): sub at 60"));
  // An option's level and area go in brackets after it. With a null area the brackets hold the
  // level alone, without a trailing comma.
  EXPECT_TRUE(has(call, "<li>O1 <span class=\"muted\">(role, defence)</span></li>"));
  EXPECT_TRUE(has(call, "<li>O2 <span class=\"muted\">(position)</span></li>"));  // no empty area
  // The list of alternatives is cut off: O3 is still shown, the plan's last option is not.
  EXPECT_TRUE(has(call, ">O3 ") && !has(call, ">O4 "));

  // The window the text states is the results lane's.
  plan["results_lane"]["window_matches"] = 4;
  // One pending change takes the singular, and a count of 0 for changes not applied removes that
  // clause. The "<" after the full stop in the check proves that the sentence ends there.
  plan["track_record"] = {{"evaluated", 0}, {"pending", 1}, {"not_applied", 0}};
  // Replaces the whole change, so the area, review rule and trial mode from before are gone. Being
  // optional with mode tweak is what gives the "Optional tweak" label checked further down.
  plan["change"] = {{"fm_setting", "X"}, {"optional", true}, {"mode", "tweak"}};
  write("vantor_plan.json", plan);
  call = _coach_call(run_dir());
  EXPECT_TRUE(has(call, "Track record: 1 change waiting for 4 matches.<"));
  // Each count names the changes it is about; the window is the change's own review window.
  plan["track_record"] = {{"evaluated", 0}, {"pending", 1}, {"not_applied", 1},
                          {"pending_changes", {{{"game_date", "2027-01-14"}, {"fm_setting", "Slot 7 (MC, R): OOP role X -> Y"}}}},
                          {"not_applied_changes", {{{"game_date", "2026-11-30"}, {"fm_setting", "Slot 1 (DR): A -> B"}}}}};
  // The change's own matches_to_watch takes precedence: the text moves to 5 matches although the
  // results lane still says 4.
  plan["change"]["matches_to_watch"] = 5;
  write("vantor_plan.json", plan);
  call = _coach_call(run_dir());
  // Dates turn from 2027-01-14 into 14.01.2027, the slot number gives way to the position name,
  // and the arrow becomes a real one. "Slot 7 (MC, R)" reads "Central midfield (R)", keeping the
  // side, and "Slot 1 (DR)" reads "Right-back".
  EXPECT_TRUE(has(call, "Track record: 1 change waiting for 5 matches (14.01.2027: Central midfield (R): OOP role X → Y), 1 not "
                        "applied in the game (30.11.2026: Right-back: A → B)."))
      << call;
  EXPECT_TRUE(has(call, "<span class=\"src HYPOTHESIS\">Optional tweak</span>"));

  // The call rests on the season's reading of an area the last matches read clear: one sentence says both.
  const std::string both = "Defence reads clear in the last 4 league matches but is a real problem over the season";
  // The plan has no clear areas and its change names no area at this point, so the combined
  // sentence must be absent before the edits below bring it in.
  EXPECT_FALSE(has(call, both));
  // A copy, so that the edits for this sentence do not reach the track record checks that follow.
  Json season = plan;
  season["reason"] = "Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: role.";
  // The lane now reads defence as clear while the reason and the change rest on defence as a
  // season problem. The 4 matches in the expected sentence are the lane's window, not the 5 the
  // change asks to watch.
  season["results_lane"]["clear_areas"] = Json::array({"defence"});
  season["change"]["area"] = "defence";
  write("vantor_plan.json", season);
  EXPECT_TRUE(has(_coach_call(run_dir()), both));

  // Once changes have been evaluated, the line reports outcomes instead of waiting: 2 improved out
  // of 3, with 1 that met the expectation.
  plan["track_record"] = {{"evaluated", 3}, {"improved", 2}, {"met_expectation", 1}, {"note", "not proof"}};
  // A change with neither a mode nor the optional flag falls back to the label "Proposed change".
  plan["change"] = {{"fm_setting", "Y"}};
  write("vantor_plan.json", plan);
  call = _coach_call(run_dir());
  EXPECT_TRUE(has(call, "TRACK RECORD"));
  EXPECT_TRUE(has(call, "2 of 3 applied changes were followed by more points (1 met the expectation)."));
  EXPECT_TRUE(has(call, "<span class=\"src HYPOTHESIS\">Proposed change</span>"));
}

// Renders with no diagnosis and no plan written. The page shrinks to the verdict and an unfolded
// details block saying what it needs, and the coach's call leaves no empty container behind.
TEST_F(VantorPageTest, WithoutADiagnosisTheShortPage) {
  const std::string page = _vantor(run_dir());
  EXPECT_TRUE(has(page, "<h2>Is the tactic working?</h2><p>Not enough data yet.</p>"));
  EXPECT_TRUE(has(page, "<details class=\"evidence\" open><summary>Details</summary>"));
  EXPECT_TRUE(has(page, "Team analysis needs played league matches."));
  EXPECT_FALSE(has(page, "coach-call"));
}

// Each text is on the page or not, as the case says.
struct Shown {
  const char* text;
  bool shown;
};
void expect_shown(const std::string& html, std::initializer_list<Shown> cases) {
  // Comparing with the flag lets one table hold texts that must appear and texts that must not. A
  // row that expects absence also passes when the page merely words the thing differently, so keep
  // a row for the text that is shown beside it.
  for (const Shown& c : cases) EXPECT_EQ(has(html, c.text), c.shown) << c.text;
}

// Fills the run directory with a diagnosis, tactics and role execution before each test. The odd
// values in them are deliberate and are what the tests look for, so changing one here can break
// checks in several tests.
class VantorScreenTest : public testing::PageTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first because the writes below go into its run directory.
    PageTest::SetUp();
    // Several values are out of the ordinary on purpose. The change plan is an array instead of a
    // record, the league percentile of 130 lies past the end of the scale, and the headline
    // carries the word "Provisional", which has to mark the gate rows.
    Json d = diagnosis("CHANGE", areas("WATCH", "REAL_PROBLEM", "WORKING"),
                       {{"headline", "structural problem detected (Provisional: club reputation rank unconfirmed)"},
                        {"current_season_split", {{"season_start", "2026-08-09"}, {"matches_kept", 21}, {"earlier_matches_excluded", 2}}},
                        {"tactic_choice", {{"tactic", "Main"}}},
                        {"change_plan", Json::array()},
                        {"causes", {{{"id", "leaky"}, {"symptom", {"xg_against_per_match"}}, {"reason", "r"}, {"status", "fired"}}}},
                        {"metrics", {{"xg_against_per_match", {{"value", 2.08}, {"league_percentile", 130}, {"status", "save_consistent"}}}}}});
    d["stat_findings"]["findings"] = Json::array({{{"metric", "xg_against_per_match"}, {"classification", "WEAKNESS"},
                                                   {"percentile", 8.4}, {"status", "save_consistent"}}});
    // The gap is stored with both signs, and the threshold is negative like adverse_gap. On the
    // page the sign becomes the word "below" and the figures are rounded: -74.0 reads 74 points
    // below, and -13.9 reads a warning at 14.
    d["areas"]["defence"]["triggered_process_metrics"] = {
        {{"metric", "xg_against_per_match"}, {"gap", 74.0}, {"adverse_gap", -74.0}, {"threshold", -13.9}, {"reliability", {{"value", 0.88}}}}};
    write("diagnosis.json", d);
    // Two tactics share the name that the diagnosis chose. The first has team_slot 1 and no slots,
    // so the role lines appear only if the page takes the one with team_slot 0. In slot 3 an
    // unknown position code stands before DC and has to be passed over; slot 4 has a position but
    // no role.
    write("tactics.json",
          {{"tactics",
            {{{"name", "Main"}, {"team_slot", 1}, {"slots", Json::array()}},
             {{"name", "Main"},
              {"team_slot", 0},
              {"slots",
               {{{"slot_number", 3},
                 {"in_possession_position_codes", {{{"code", "UNKNOWN_9"}}, {{"code", "DC"}}}},
                 {"ip_role_name", "Stoper (Centre-Back)"}},
                {{"slot_number", 4}, {"in_possession_position_codes", {{{"code", "DC"}}}}}}}}}}});
    // The first player covers slots 3, 4 and 9: two are centre-backs and the third is not in the
    // tactic, so his position is named once. His name needs escaping. The second has no name and
    // is shown by his id, and his slot 11 puts him outside the starting XI.
    write("role_execution.json",
          {{"players",
            {{{"player", "<Rex>"}, {"modal_slot_group", {3, 4, 9}},
              {"phases", {{"ip", {{"role_name", "Centre-Back"}, {"tactical_value", {{"value", nullptr}}}}}}},
              {"failure_classes", {{{"class", "WORKING"}}, Json::object()}},
              {"recommendation", {{"recommendation", {{"ladder", "NO CHANGE"}}}, {"expected_behaviour", "hold"}}}},
             {{"player_id", "77"}, {"modal_slot", 11}}}}});
  }
};

TEST_F(VantorScreenTest, CardsOfTheBody) {
  write("vantor_plan.json", {{"status", "unavailable"}, {"reason", "no lanes"}, {"decision", nullptr}});
  const std::string page = _vantor(run_dir());
  EXPECT_TRUE(has(page, "Current season from 2026-08-09 (save fixture calendar): 21 league matches analysed; 2 "
                        "earlier-season matches left out."));
  // Slot 4 has no role name and gives no line, so the list closes after one entry. "Stoper
  // (Centre-Back)" is reduced to the English name in its brackets.
  EXPECT_TRUE(has(page, "<h2>Current tactic role names · <span lang=\"\">Main</span></h2><ul class=\"role-lines\"><li>Centre-back · Attack: Centre-Back</li></ul>"));
  // Role execution: the distinct position names of the player's slots in the current tactic.
  EXPECT_TRUE(has(page, "<h3>&lt;Rex&gt; · Centre-back · In possession · Centre-Back "));
  EXPECT_TRUE(has(page, "<h3>&lt;Rex&gt; · Centre-back · Out of possession "));  // no role read: none named
  EXPECT_TRUE(has(page, "<h3>77 · not in the starting XI · In possession"));
  // What the analysis could not observe is left out of the line, not written as "unavailable".
  EXPECT_TRUE(has(page, "Finding: working · Recommendation: no change · Expected: hold</p>"));
  EXPECT_FALSE(has(page, "Observed: unavailable"));
  // A provisional headline marks every gate row.
  EXPECT_EQ(count_of(page, "· provisional: reputation unconfirmed"), 3u);
  // The gap shown is the one the threshold is compared with, at one decimal like the threshold.
  EXPECT_TRUE(has(page, "xG against per match: 74 percentile points below the expected level (warning at 14 percentile "
                        "points below the expected level), reliability 0.88"));
  // The percentile of 130 is held to the full width of the bar, so it cannot run past its frame.
  EXPECT_TRUE(has(page, "<span style=\"width:100.0%\">"));
  // A change plan that is not a record counts as absent.
  EXPECT_TRUE(has(page, "<h2>Change plan</h2><div class=\"empty\">"));
  EXPECT_TRUE(has(page, "<div>xg_against_per_match: r "));
  // The cause has no evidence at all, and the label must go with it rather than stand before a
  // dash.
  EXPECT_FALSE(has(page, "evidence: —"));
  EXPECT_TRUE(has(page, "<div><span>xG against per match</span>: <span>a weakness</span> · <span>8th percentile</span> "));
  // Without a coach's call there is nothing to decide: no decision buttons.
  EXPECT_EQ(count_of(page, "action=\"/decision\""), 0u);
  EXPECT_TRUE(has(page, "<h2>Next opponent plan</h2><div class=\"empty\">"));
  EXPECT_TRUE(has(page, "unavailable: run the pipeline to build the set-piece profile."));
}

// A player's classes across his two roles can contradict each other; the card gives one finding, the one his
// advice rests on, or the most severe where the record does not say.
TEST_F(VantorScreenTest, OneRoleFindingAPlayer) {
  // Two classes that cannot both be told to the user. The first case names the second of them as
  // its finding, so simply taking the first entry of the list would fail.
  const Json both = Json::array({{{"class", "PERSONNEL_SUITABILITY_ISSUE"}}, {{"class", "PLAYER_EXECUTION_ISSUE"}}});
  struct Case {
    Json recommendation;
    const char* shown;
    const char* hidden;
  };
  const Case cases[] = {
      {{{"finding", "PLAYER_EXECUTION_ISSUE"}, {"recommendation", {{"ladder", "ROLE"}}}},
       "Finding: the player suits the role but falls short in it · ", "the player does not suit the role"},
      {{{"recommendation", {{"ladder", "ROLE"}}}}, "Finding: the player does not suit the role · ", "falls short in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Replaces the fixture's players with one, so a finding that appears on the page belongs to
    // this record.
    write("role_execution.json", {{"players", {{{"player", "Pia"}, {"modal_slot", 3}, {"failure_classes", both},
                                                {"phases", {{"ip", {{"role_name", "Centre-Back"}}}}},
                                                {"recommendation", c.recommendation}}}}});
    const std::string page = _vantor(run_dir());
    // The text runs from the label to the separator, so it matches only when a single finding
    // stands between them.
    EXPECT_TRUE(has(page, c.shown));
    EXPECT_FALSE(has(page, c.hidden));
  }
}

// One figure, one verdict: a second name of a figure with the same value is left out, and where the values
// differ the second name says whose figure it is. A family's state reads in one vocabulary.
TEST_F(VantorScreenTest, OneReadingPerFigure) {
  // Loads what the fixture wrote and replaces two lists, so the rest of the page is drawn from the
  // usual record.
  Json d = load_json_file(run_dir() / "diagnosis.json");
  // goals_per_match repeats the 0.95 of goals_for_per_match and is dropped, even though its
  // classification disagrees. goals_allowed_per_match has 1.9 against 1.95, so it stays and says
  // that it is the goalkeepers' figure. The percentiles are rounded: 16.7 to 17th and 91.7 to
  // 92nd.
  d["stat_findings"]["findings"] = Json::array({
      {{"metric", "goals_for_per_match"}, {"value", 0.95}, {"classification", "WEAKNESS"}, {"percentile", 16.7}},
      {{"metric", "goals_against_per_match"}, {"value", 1.95}, {"classification", "WEAKNESS"}, {"percentile", 91.7}},
      {{"metric", "goals_per_match"}, {"value", 0.95}, {"classification", "not_significant"}, {"percentile", 16.7}},
      {{"metric", "goals_allowed_per_match"}, {"value", 1.9}, {"classification", "WEAKNESS"}, {"percentile", 91.7}},
  });
  // The state comes in different forms, as a finding flag or as a status, and both must end in the
  // same words. For goalkeeping the status outweighs the false flag, so it reads "not evaluable"
  // instead of "no finding", and its not_evaluable_reason replaces the general reason.
  d["families"] = Json::array({{{"name", "pressing"}, {"finding", true}, {"reason", "r1"}},
                               {{"name", "offsides"}, {"status", "not_fires"}, {"reason", "r2"}},
                               {{"name", "discipline"}, {"status", "fires"}, {"reason", "r3"}},
                               {{"name", "goalkeeping"}, {"status", "not_evaluable"}, {"finding", false},
                                {"reason", "what it is"}, {"not_evaluable_reason", "A backup score is required."}}});
  write("diagnosis.json", d);
  const std::string html = _vantor(run_dir());
  expect_shown(html, {
      {"<div><span>goals for per match</span>: <span>a weakness</span> · <span>17th percentile</span> ", true},
      {"<span>goals per match</span>", false},
      {"goals scored by our players", false},
      {"<div><span>goals allowed by our goalkeepers per match</span>: <span>a weakness</span> · <span>92nd percentile</span> ", true},
      {"<td>pressing</td><td>finding</td>", true},
      {"<td>offsides</td><td>no finding</td>", true},
      {"<td>discipline</td><td>finding</td>", true},
      {"<td>goalkeeping</td><td>not evaluable</td><td>A backup score is required.</td>", true},
      {"not fires", false},
  });
}

// What the save does not give is left out of a line or said once, never shown as "unavailable" or a dash
// beside a label: the role lines, a figure without a value, and the players' evidence of a cause.
TEST_F(VantorScreenTest, NothingShownForWhatTheSaveDoesNotGive) {
  // In possession there is a compliance text, whose 63.5 becomes the 64th percentile, and an
  // execution status. Out of possession there is just a role name, which leads to one sentence
  // about what the save does not record. The recommendation has no finding and no expected
  // behaviour.
  write("role_execution.json",
        {{"players",
          {{{"player", "Ann"},
            {"modal_slot", 3},
            {"phases",
             {{"ip", {{"role_name", "Centre-Back"}, {"compliance", {{"summary", "output pct 63.5"}}},
                      {"execution_quality", {{"status", "WORKING"}}}, {"tactical_value", {{"value", nullptr}}}}},
              {"oop", {{"role_name", "Stopper"}, {"tactical_value", {{"value", nullptr}}}}}}},
            {"recommendation", {{"recommendation", {{"ladder", "NO CHANGE"}}}}}}}}});
  Json d = load_json_file(run_dir() / "diagnosis.json");
  // The two figures without a value are gathered into one sentence instead of a row each. Shots
  // have a value but no percentile, so that row ends after its classification.
  d["stat_findings"]["findings"] = Json::array(
      {{{"metric", "free_kick_shots_per_match"}, {"value", nullptr}, {"classification", "not_significant"}},
       {{"metric", "goals_outside_box_per_match"}, {"value", nullptr}, {"classification", "not_significant"}},
       {{"metric", "shots_per_match"}, {"value", 14.1}, {"classification", "STRENGTH"}}});
  // Evidence comes under item or signal, with a value, a truth value or none: 0.84 reads 84%,
  // false reads "no", and a signal without a value shows just its agreement. The numbers 1 and 2
  // are not records and must not leave an empty table. Gaps are rounded and worded by sign: -57.35
  // is 57 points below, 14.87 is 15 above, and -0.8 is 1 point in the singular.
  d["causes"] = Json::array({{{"id", "finishing"}, {"symptom", {"z_attack"}}, {"reason", "r"},
                              {"evidence", {{{"item", "top_two_deficit_share"}, {"value", 0.84}, {"agrees", true}},
                                            {{"item", "top_two_finishing_below_group_median"}, {"value", false}, {"agrees", false}},
                                            {{"signal", "one_player_carries_60pct_shortfall"}, {"agrees", true}}}}},
                             {{"id", "empty"}, {"symptom", {"z_defence"}}, {"reason", "r2"}, {"evidence", {1, 2}}},
                             // The gate's gaps are league percentile points against the expected level.
                             {{"id", "pressing"}, {"symptom", {"z_defence"}}, {"reason", "r3"},
                              {"evidence", {{{"item", "tackles_per_match"}, {"adverse_gap", -57.35}, {"threshold", -48.3}, {"agrees", true}},
                                            {{"item", "shots_per_match"}, {"adverse_gap", 14.87}, {"threshold", -0.8}, {"agrees", false}}}}}});
  write("diagnosis.json", d);
  const std::string html = _vantor(run_dir());
  // The two rows for shots differ by one space before the closing tag, so the markup is pinned to
  // the character here.
  expect_shown(html, {
      {"<p>Expectation/compliance: role outputs at the 64th league percentile · Execution: working</p>", true},
      {"Tactical value: unavailable", false},
      {"Expectation/compliance: unavailable", false},
      {"the save does not record each player&#x27;s actions", true},
      {"<p>Finding: unavailable · Recommendation: no change</p>", true},
      {"Expected: unavailable", false},
      {"The save does not give: free kick shots per match, goals outside box per match.", true},
      {"not significant · —", false},
      {"<span>shots per match</span>: <span>a strength</span></div>", false},
      {"<span>shots per match</span>: <span>a strength</span> </div>", true},
      {"<li><span>Share of the goal shortfall on the two players furthest below their xG</span>: <span>84%</span> · "
       "<span>Agrees: yes</span></li>", true},
      {"<span>The two players furthest below their xG finish worse than the squad&#x27;s median</span>: <span>no</span>", true},
      {"<li><span>One player carries most of the shortfall</span> · <span>Agrees: yes</span></li>", true},
      {"<td class=\"num\">57 percentile points below the expected level</td><td class=\"num\">48 percentile points "
       "below the expected level</td><td>yes</td>", true},
      {"<td class=\"num\">15 percentile points above the expected level</td><td class=\"num\">1 percentile point "
       "below the expected level</td><td>no</td>", true},
      {"-57.4%", false},
      {"<td class=\"num\">—</td>", false},
      {"<tbody></tbody>", false},
  });
}

// An area the gate could not judge says so beside a figure that crossed, instead of reading as evidence.
TEST_F(VantorScreenTest, AnUnjudgedAreaMarksTheFigureThatCrossed) {
  const char* note = "Crossed its threshold, but too few reliable figures to judge the area:";
  // The figure that crossed its threshold is the same in both rounds and just the state of the
  // area changes, so the note can come from nothing else. The second round loads the file the
  // first one wrote, which does no harm because the state is set again.
  for (const char* state : {"INSUFFICIENT_DATA", "REAL_PROBLEM"}) {
    SCOPED_TRACE(state);
    Json d = load_json_file(run_dir() / "diagnosis.json");
    d["areas"]["defence"]["state"] = state;
    write("diagnosis.json", d);
    const std::string html = _vantor(run_dir());
    EXPECT_TRUE(has(html, "xG against per match: 74 percentile points below the expected level"));
    // The state is wrapped in a string because comparing two character pointers would compare
    // addresses, not text.
    EXPECT_EQ(has(html, note), std::string(state) == "INSUFFICIENT_DATA");
  }
}

// The team analysis's parts read as words in the user's view: the areas named as on every page, a row with
// no figure over its threshold says so, a part this analysis did not make says why, and a part no analysis
// makes is left out. The developer's view keeps each part with what it lacks.
TEST_F(VantorScreenTest, PartsOfTheAnalysisReadAsWords) {
  const struct {
    const char* text;
    // Whether the text must be on the page in the user's view and in the developer's view. A row
    // that is false in both is a wording that must not come back in either.
    bool user, dev;
  } cases[] = {
      {"<td>Attack</td>", true, true},
      {"<td>Ball security</td>", true, true},
      {"<td>ball security</td>", false, false},
      {"No figure crossed its threshold.", true, true},
      {"</span>unavailable</td>", false, false},
      {"<h2>Luck versus process</h2><div class=\"empty\"><b>Not available yet.</b> Team analysis needs played league "
       "matches.", true, false},
      {"Not yet generated", false, true},
      {"<h2>FM structural check</h2>", false, true},
      {"<h2>Opponent shapes</h2>", false, true},
      {"<h3>Scenarios</h3>", false, true},
      {"<h2>Diagnosis families</h2>", false, true},
  };
  for (const bool dev : {false, true}) {
    // The guard lives for one round of the loop, so the page has to be rendered inside it. The
    // developer's view is asked for with "1" and the user's view with no value.
    fmk::testing::EnvGuard labels{"TAMSEL_DEV_LABELS", dev ? std::optional<std::string>("1") : std::nullopt};
    const std::string html = _vantor(run_dir());
    for (const auto& c : cases) EXPECT_EQ(has(html, c.text), dev ? c.dev : c.user) << c.text << (dev ? " (developer)" : "");
  }
}

// An accepted change reads as sentences and game dates, once per decision, with no record keys or computer
// times: the item and its history entry are one experiment.
TEST_F(VantorScreenTest, AnExperimentReadsAsSentences) {
  write("vantor_plan.json", {{"status", "unavailable"}, {"reason", "no lanes"}, {"decision", nullptr}});
  // The same shots figure is recorded under two names, and possession losses have no number on
  // either side. After the change 1 match has been played against a review window of 3, and it is
  // those numbers the sentence uses, not the 8 conclusive matches. The long mean 2.35375 is shown
  // as 2.35.
  const Json item{{"id", "d1"},
                  {"decision_id", "d1"},
                  {"cause_id", "Slot 4 (DC): Defensive Line Standard -> Higher"},
                  {"started_game_date", "2027-01-14"},
                  {"review_after_matches", 3},
                  {"conclusive_matches", 8},
                  {"watch_metrics", {"xg_against", "shots_against_per_match", "shots_against", "possession_lost_per_match"}},
                  {"before", {{"n", 8}, {"means", {{"xg_against", 2.35375}, {"shots_against_per_match", 22.25},
                                                   {"shots_against", 22.25}, {"possession_lost_per_match", nullptr}}}}},
                  {"after", {{"n", 1}, {"means", {{"xg_against", 1.2}, {"shots_against_per_match", 9},
                                                  {"shots_against", 9}, {"possession_lost_per_match", nullptr}}}}},
                  {"outcome", "INSUFFICIENT_SAMPLE"},
                  {"provisional", true},
                  {"recorded_at", "2026-12-16T19:38:28.425615+00:00"}};
  // Keeps the id of the item and adds a flag, so the two lists describe the same decision and the
  // page has to merge them.
  Json history = item;
  history["history_recorded"] = true;
  Json d = load_json_file(run_dir() / "diagnosis.json");
  d["experiments"] = {{"schema_version", 1}, {"items", {item}}, {"history", {history}}};
  write("diagnosis.json", d);
  const std::string page = _vantor(run_dir());
  for (const char* text : {"Centre-back: Defensive Line Standard → Higher", "in the game 14.01.2027",
                           "Too few league matches since the change to judge it: 1 of 3 played.",
                           "<td>opponent expected goals per match</td><td class=\"num\">2.35</td><td class=\"num\">1.2</td>",
                           "<td>League matches</td><td class=\"num\">8</td><td class=\"num\">1</td>"})
    EXPECT_TRUE(has(page, text)) << text;
  // One row per number, none for a number the save does not give; one experiment for the item and its history.
  EXPECT_EQ(count_of(page, "<td>opponent shots per match</td>"), 1u);
  EXPECT_FALSE(has(page, "possession losses per match"));
  EXPECT_EQ(count_of(page, "Too few league matches since the change"), 1u);
  // Keys, codes and the computer's own time stamp from the record, which would show if the page
  // printed it raw.
  for (const char* raw : {"decision_id", "DECISION", "recorded_at", "2026-12-16T19:38", "INSUFFICIENT_SAMPLE", "watch_metrics"})
    EXPECT_FALSE(has(page, raw)) << raw;
  // A side without its number says why in words: no match since the change yet, or a number the save lacks.
  const struct {
    int after_matches;
    const char* cell;
  } sides[] = {{0, "<td class=\"num\">no match yet</td>"}, {2, "<td class=\"num\">not in the save</td>"}};
  for (const auto& side : sides) {
    Json one = item;
    // Replaces the whole after side, while the before side keeps its 2.35. A row with one number
    // is therefore still drawn, with words in the empty cell.
    one["after"] = {{"n", side.after_matches}, {"means", {{"xg_against", nullptr}}}};
    d["experiments"] = {{"schema_version", 1}, {"items", {one}}};
    write("diagnosis.json", d);
    const std::string shown = _vantor(run_dir());
    EXPECT_TRUE(has(shown, "<td>opponent expected goals per match</td><td class=\"num\">2.35</td>" + std::string(side.cell)))
        << side.after_matches;
    EXPECT_FALSE(has(shown, ">unavailable</td>")) << side.after_matches;
  }
}

// Checks the order of the parts by their position in the string, first without a dashboard, then
// with one, then in the developer's view.
TEST_F(VantorScreenTest, UserViewFoldsTheBody) {
  write("vantor_plan.json", {{"status", "unavailable"}, {"reason", "no lanes"}, {"decision", nullptr}});
  std::string page = _vantor(run_dir());
  // No dashboard: the summary card stays; the coach's call leads the body, the opponent plan stays in view.
  const size_t summary = page.find("<h2>Is the tactic working?</h2>");
  const size_t call = page.find("id=\"coach-call\"");
  const size_t season = page.find("Current season from");
  const size_t board = page.find("Open the tactics board");
  const size_t opponent = page.find("<h2>Next opponent plan</h2>");
  const size_t more = page.find("<summary>More detail (");
  EXPECT_LT(summary, call);
  EXPECT_LT(call, season);
  EXPECT_LT(season, board);
  EXPECT_LT(board, opponent);
  EXPECT_LT(opponent, more);
  EXPECT_LT(more, page.find("<h2>Team match charts</h2>"));
  EXPECT_LT(more, page.find("<h2>Team diagnosis</h2>"));

  // With a dashboard the summary card goes: the "This week" tile carries the verdict.
  write("vantor_plan.json", {{"status", "experimental"}, {"decision", "NO CHANGE"}, {"results_lane", {{"points", 6}}}});
  page = _vantor(run_dir());
  EXPECT_FALSE(has(page, "<h2>Is the tactic working?</h2>"));
  EXPECT_TRUE(has(page, "<div class=\"k\">This week</div><div class=\"v\">Keep the tactic</div>"));
  EXPECT_LT(page.find("class=\"dash\""), page.find("id=\"coach-call\""));

  // The guard holds until the end of the test, so the developer's view has to come last. There the
  // summary card stays beside the dashboard, the fold is called "Details", and the player's line
  // keeps its raw slots, 3/4/9, and the phase code.
  fmk::testing::EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
  page = _vantor(run_dir());
  EXPECT_TRUE(has(page, "<h2>Is the tactic working?</h2>"));
  EXPECT_TRUE(has(page, "<summary>Details</summary>"));
  EXPECT_FALSE(has(page, "More detail"));
  EXPECT_TRUE(has(page, "<h3>&lt;Rex&gt; · slot 3/4/9 · IP · Centre-Back"));
}

TEST_F(VantorScreenTest, ChangePlanItemsAfterTheCoachsCall) {
  // The fixture's diagnosis holds an array as its change plan, which counts as absent, so the
  // items shown come from this file.
  write("change_plan.json",
        {{"decision", "CHANGE"},
         {"reason", "why"},
         {"changes", {{{"fm_setting", "Slot 3 (DC): A -> B"}, {"expected_effect", {"points_per_match up", "xg down"}}}}},
         {"ideas_to_test", {{{"name", "Press more"}, {"reason", "idea"}, {"instruction_status", "WATCH"}}}}});
  const std::string page = _vantor(run_dir());
  EXPECT_TRUE(has(page, "<h2>Change plan · A change is supported</h2>"));
  // The expected effects are joined by commas after the setting, and the arrow is escaped here
  // rather than replaced.
  EXPECT_TRUE(has(page, "<li>Slot 3 (DC): A -&gt; B — points_per_match up, xg down </li>"));
  EXPECT_TRUE(has(page, "<summary>Ideas to test (not recommended)</summary><ul><li>Press more — idea <span class=\"pill\">"));
}

class RoleLinesTest : public testing::PageTest {};

TEST_F(RoleLinesTest, RoleNamesByViewAndLanguage) {
  // Each slot names its position in another way. Slot 1 has a code, and the Turkish label of slot
  // 2 is translated. The label of slot 3 is not translated and stays as written. Slot 4 has a
  // number alone, under another key, and becomes "Slot 4". Slot 5 has no role.
  const Json slots = Json::array(
      {{{"slot_number", 1}, {"in_possession_position_codes", {{{"code", "DC"}}}}, {"ip_role_name", "Stoper (Centre-Back)"},
        {"oop_role_name", "Hostile <Role>"}, {"oop_role_link_status", "native_decoded"}},
       {{"slot_number", 2}, {"position_label", "Sağ bek"}, {"oop_selected_role", {{"role_en", "Wing-Back"}}}},
       {{"slot_number", 3}, {"position_label", "Kale"}, {"ip_role_name", "X"}},
       {{"number", 4}, {"ip_role_name", "Y"}},
       {{"slot_number", 5}}});
  std::string lines = _tactic_role_lines(slots);
  EXPECT_TRUE(has(lines, "<li>Centre-back · Attack: Centre-Back · Defence: Hostile &lt;Role&gt;</li>"));
  EXPECT_TRUE(has(lines, "<li>Right-back · Defence: Wing-Back</li>"));
  EXPECT_TRUE(has(lines, "<li>Kale · Attack: X</li>"));
  EXPECT_TRUE(has(lines, "<li>Slot 4 · Attack: Y</li>"));
  // Five slots give four lines, because the slot without a role is left out.
  EXPECT_EQ(count_of(lines, "<li>"), 4u);

  // Turkish: the full label, unless a catalogue key puts the game's own name in its place.
  settings("tr");
  lines = _tactic_role_lines(slots);
  EXPECT_TRUE(has(lines, "Hücum: Stoper (Centre-Back)"));
  EXPECT_TRUE(has(lines, "Savunma: Wing-Back"));  // no game text cache: the catalogue's English
  // Written after the first render and picked up by the next call without a reset. The strings are
  // keyed by the text's number, and 52010 changes the catalogue's "Wing-Back" into "Kanat Bek".
  fmk::testing::write_text(scratch_ / "no-cache" / "tr.json", Json{{"strings", {{"52004", "Stoper"}, {"52010", "Kanat Bek"}}}}.dump());
  lines = _tactic_role_lines(slots);
  EXPECT_TRUE(has(lines, "Savunma: Kanat Bek")) << lines;
  Json keyed = slots;
  // With a role key the cached name replaces the full label. The separator straight after "Stoper"
  // in the check proves that the bracketed English name is gone.
  keyed[0]["ip_role_key"] = 52004;
  EXPECT_TRUE(has(_tactic_role_lines(keyed), "Hücum: Stoper ·"));

  settings("en-GB");
  fmk::testing::EnvGuard dev{"TAMSEL_DEV_LABELS", "1"};
  lines = _tactic_role_lines(slots);
  // The developer's view keeps the full label and adds how the role was linked. Slot 1 has no link
  // status for its attacking role, which then reads user_mapped.
  EXPECT_TRUE(has(lines, "Attack: Stoper (Centre-Back) (link: <span class=\"pill\">user_mapped</span>; name: "));
  // When no slot has a role, a sentence takes the place of the list, so an empty list is not
  // drawn.
  EXPECT_EQ(_tactic_role_lines(Json::array({{{"slot_number", 1}}})), "<p class=\"muted\">Tactic role name unavailable</p>");
}

TEST_F(RoleLinesTest, SlotPositionNameAndTurkishLabels) {
  // Slot 7 has an unknown code before a known one, and slot 8 has its number as text under the
  // other key and no known code.
  const Json tactic{{"slots",
                     {{{"slot_number", 7}, {"in_possession_position_codes", {{{"code", "UNKNOWN_1"}}, {{"code", "AMR"}}}}},
                      {{"number", "8"}, {"in_possession_position_codes", {{{"code", "UNKNOWN_2"}}}}}}}};
  // The slot number is matched by value, so 7, 7.0 and "7" find the same slot.
  EXPECT_EQ(_slot_position_name(tactic, 7), "Right attacking midfield");
  EXPECT_EQ(_slot_position_name(tactic, 7.0), "Right attacking midfield");
  EXPECT_EQ(_slot_position_name(tactic, "7"), "Right attacking midfield");
  // Slot 8 exists but has no code to name, slot 9 does not exist, and a null tactic has no slots.
  // The three cases give the same empty result, so a caller cannot tell them apart.
  EXPECT_EQ(_slot_position_name(tactic, 8), std::nullopt);
  EXPECT_EQ(_slot_position_name(tactic, 9), std::nullopt);
  EXPECT_EQ(_slot_position_name(nullptr, 7), std::nullopt);

  EXPECT_EQ(_turkish_position_labels().at("Stoper"), "DC");
  // Pins the number of labels in the configuration file, so adding or removing one there means
  // changing this number.
  EXPECT_EQ(_turkish_position_labels().size(), 14u);
  // Read on every use: an edited file shows at once, an unreadable one is an empty map.
  fmk::testing::write_text(scratch_.root() / "config" / "fm27_position_labels_tr.json", R"({"labels": {"Libero": "DC"}})");
  EXPECT_EQ(_turkish_position_labels().size(), 1u);
  fmk::testing::write_text(scratch_.root() / "config" / "fm27_position_labels_tr.json", "{broken");
  EXPECT_TRUE(_turkish_position_labels().empty());
}

}  // namespace
}  // namespace fmk::ui
