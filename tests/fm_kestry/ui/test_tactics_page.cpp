/*
 * Checks the tactics board and the team instructions form by looking for pieces of HTML in what
 * they return. The fixture fills a scratch folder with a small tactic, line-up, save context and
 * diagnosis; a test then replaces single documents and draws again, since the page functions take
 * the folder as their input. The declaration tests go one step further: they draw the card, take
 * from it the state it was drawn over, post a form with that state and read the store back. The
 * remaining tests call the text and card helpers directly with JSON built in place.
 */
#include "fm_kestry/ui/tactics_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchDir;
using fmk::testing::read_text;
using fmk::testing::write_text;

// Stored as the instruction bytes of the fixture's tactic. The declaration test alters one entry
// of a copy to make the tactic look edited in the game.
const Json kBytes = Json::array({1, 2, 2, 3, 1, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 96, 1});

// The same position code serves both phases, and just the in-possession role is filled in. The
// slot therefore has no out-of-possession role.
Json slot(int n, const char* code, const char* role) {
  return {{"slot_number", n},
          {"in_possession_position_codes", Json::array({{{"code", code}}})},
          {"out_of_possession_position_codes", Json::array({{{"code", code}}})},
          {"ip_selected_role", {{"role_en", role}, {"duty", "Defend"}}}};
}

bool has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

class TacticsPageTest : public ::testing::Test {
 protected:
  // Must stay the first member: data_ is initialised from its path, and members are built in the
  // order of their declaration.
  ScratchDir dir_;
  EnvGuard data_{"TAMSEL_DATA_DIR", dir_.path().string()};
  // Clears the developer switch, so a value set in the shell that runs the tests cannot change the
  // labels they expect.
  EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};

  // Replaces the whole document. Keys that the fixture wrote and the new one leaves out, such as
  // match_count, are gone afterwards.
  void write(const std::string& name, const Json& doc) { write_text(dir_.path() / name, doc.dump()); }

  // The slot numbers 0, 5 and 9 have gaps, so a slot's number cannot be mistaken for its place in
  // the list. Slot 5 alone has a starter, whose name holds markup for the escaping test. The
  // managed team id must equal the team_id of the selections for that starter to be found.
  void SetUp() override {
    write("tactics.json",
          {{"tactics", Json::array({{{"name", "Main"},
                                     {"team_slot", 0},
                                     {"team_instruction_bytes", kBytes},
                                     {"slots", Json::array({slot(0, "GK", "Goalkeeper"), slot(5, "DM", "Yerel (Deep Playmaker)"),
                                                            slot(9, "ST", "Inverted Winger")})}}})}});
    write("save_context.json", {{"managed_team_id", 10}, {"game_date", "2027-01-14"}});
    write("selections.json",
          {{"teams", Json::array({{{"team_id", 10},
                                   {"starters", Json::array({{{"slot", 5}, {"player_id", 5}, {"player_name", "<b>Bad & Co</b>"}}})}}})}});
    write("diagnosis.json", {{"areas",
                              {{"attack", {{"state", "INSUFFICIENT_DATA"}}},
                               {"defence", {{"state", "INSUFFICIENT_DATA"}}},
                               {"ball_security", {{"state", "INSUFFICIENT_DATA"}}}}},
                             {"verdict", "INSUFFICIENT_DATA"},
                             {"match_count", 2}});
  }

  std::string page(const QueryMap& query) { return _tactics_board(dir_.path(), query); }
  // The state of the declaration store that a card drawn now carries in its form.
  std::string drawn_seen() {
    const std::string card = _tactic_declaration(dir_.path());
    const std::string field = "name=\"declarations_seen\" value=\"";
    const size_t at = card.find(field);
    // An empty result means that the card offers no such field, as when no form is drawn. Callers
    // that need a real state have to check for it.
    if (at == std::string::npos) return "";
    // The value runs from the end of the matched text to the next quote; the length is that
    // quote's position less the start.
    return card.substr(at + field.size(), card.find('"', at + field.size()) - at - field.size());
  }
};

TEST_F(TacticsPageTest, LinksKeepLensPhaseAndSlot) {
  // Lens is given twice and the first value, ol, counts. The slot "abc" is no number, so the
  // choice falls back to slot 0.
  const std::string html = page({{"lens", {"ol", "ky"}}, {"phase", {"oop"}}, {"slot", {"abc"}}});
  // The first slot is selected; the lens tabs carry its number, the phase tabs and nodes keep the lens.
  EXPECT_TRUE(has(html, "<a class=\"ky\" href=\"/tactics?lens=ky&amp;phase=oop&amp;slot=0\" aria-current=\"false\">"));
  EXPECT_TRUE(has(html, "<a class=\"ol\" href=\"/tactics?lens=ol&amp;phase=oop&amp;slot=0\" aria-current=\"true\">"));
  EXPECT_TRUE(has(html, "<a class=\"ip\" href=\"/tactics?lens=ol&amp;phase=ip&amp;slot=0\" aria-current=\"false\">"));
  EXPECT_TRUE(has(html, "href=\"/tactics?lens=ol&amp;phase=oop&amp;slot=9\""));
  EXPECT_TRUE(has(html, "DEPTH · BEST FIRST BY SLOT FIT · BAR: ROLE SCORE (OOP ROLE)"));
  EXPECT_TRUE(has(html, "ORREL · DEPTH AND SUCCESSION"));
  EXPECT_FALSE(has(html, "TEAM GATE"));  // the VANTOR lens only
  // Slot is repeated here and again the first value wins. With neither lens nor phase given, the
  // links show the defaults vt and ip.
  EXPECT_TRUE(has(page({{"slot", {"9", "0"}}}), "<a class=\"node current\" href=\"/tactics?lens=vt&amp;phase=ip&amp;slot=9\""));
  // A slot too large for a whole number counts as none.
  EXPECT_TRUE(has(page({{"slot", {"99999999999999999999999"}}}), "<a class=\"node current\" href=\"/tactics?lens=vt&amp;phase=ip&amp;slot=0\""));
}

// The name from the line-up reaches the page in three places: the pitch, the aria-label and the
// detail heading. Each needs its own escaping, so each is checked. A slot without a starter reads
// "no player".
TEST_F(TacticsPageTest, PlayerNamesAreEscapedOnThePitchAndInTheDetail) {
  const std::string html = page({{"slot", {"5"}}});
  EXPECT_FALSE(has(html, "<b>Bad"));
  EXPECT_TRUE(has(html, "<span class=\"who\">&lt;b&gt;Bad &amp; Co&lt;/b&gt;</span>"));
  EXPECT_TRUE(has(html, "aria-label=\"DM &lt;b&gt;Bad &amp; Co&lt;/b&gt;, Not enough data\""));
  EXPECT_TRUE(has(html, "<h2>&lt;b&gt;Bad &amp; Co&lt;/b&gt;</h2>"));
  EXPECT_TRUE(has(html, "From your saved line-up"));
  EXPECT_TRUE(has(html, "aria-label=\"GK no player, Not enough data\""));
}

TEST_F(TacticsPageTest, PlayerSearchLinkFindsTheEligibleRole) {
  struct Case {
    const char* slot;
    const char* want;
  };
  // Slot 5's "Deep Playmaker" is matched to Deep-Lying Playmaker, and slot 0's role is found under
  // its own name. Slot 9's Inverted Winger fits no role offered for ST, so its link carries the
  // position alone and its text names no role.
  const Case cases[] = {
      // A game-language label with its English name in brackets; the last-word rule finds the role.
      {"5", "href=\"/kestry?rs_position=DM&amp;rs_role=Deep-Lying%20Playmaker#player-search\">Find players for DM · Deep-Lying Playmaker"},
      {"0", "href=\"/kestry?rs_position=GK&amp;rs_role=Goalkeeper#player-search\">Find players for GK · Goalkeeper"},
      {"9", "href=\"/kestry?rs_position=ST#player-search\">Find players for ST <span aria-hidden=\"true\" style=\"margin-left:6px\">→</span>"},
  };
  for (const auto& c : cases) EXPECT_TRUE(has(page({{"slot", {c.slot}}}), c.want)) << c.slot;
}

TEST_F(TacticsPageTest, GateVerdictInUserAndDeveloperView) {
  std::string html = page({});
  EXPECT_TRUE(has(html, "TEAM GATE · 2 LEAGUE MATCHES"));
  EXPECT_TRUE(has(html, "<span class=\"verdict\">Not enough matches yet</span>"));
  // No plan has been written yet, and the text then speaks of three matches.
  EXPECT_TRUE(has(html, "This week's call uses the last three matches: see <a href=\"/vantor\">Is the tactic working?</a>"));
  // The window is the coach's call's own.
  for (const auto& [window, words] : {std::pair{Json(5), "the last five matches"}, {Json{{"value", 12}}, "the last 12 matches"}}) {
    // The window may be a bare number or an object with a "value". Five is spelled out, while 12
    // stays in digits.
    write("vantor_plan.json", {{"results_lane", {{"window_matches", window}}}});
    EXPECT_TRUE(has(page({}), std::string("This week's call uses ") + words + ": see")) << words;
  }
  // This still looks at the page drawn at the start of the test; the loop above drew pages of its
  // own and left html alone.
  EXPECT_TRUE(has(html, "<span class=\"state UNKNOWN\">Not enough data</span>"));
  {
    // The guard lives in a block of its own, so the switch is undone at the closing brace and the
    // pages drawn later are in the user's view again.
    EnvGuard dev("TAMSEL_DEV_LABELS", "1");
    html = page({});
    EXPECT_TRUE(has(html, "<span class=\"verdict\">INSUFFICIENT DATA</span>"));
    EXPECT_TRUE(has(html, "SLOT 0 · GK"));
  }
  write("diagnosis.json", {{"areas", {{"attack", {{"state", "WORKING"}}}, {"defence", {{"state", "REAL_PROBLEM"},
                            {"unreliable_signals", Json::array({{{"metric", "xg_against_per_match"}, {"gap", -12.6}, {"threshold", -10.2}},
                                                                {{"metric", "shots_against_per_match"}, {"gap", nullptr}}})}}}}},
                           {"verdict", "REAL_PROBLEM"}});
  html = page({});
  // The manager reads each state and the verdict in words, never as its code.
  EXPECT_TRUE(has(html, "<span class=\"state GOOD\">Working</span>"));
  EXPECT_TRUE(has(html, "<span class=\"state PROBLEM\">Real problem</span>"));
  EXPECT_TRUE(has(html, "<span class=\"state UNKNOWN\">Not enough data</span>"));
  EXPECT_FALSE(has(html, "REAL PROBLEM"));
  // Figures are rounded to whole points and shown without a sign: -12.6 becomes 13 below and -10.2
  // becomes 10 below.
  EXPECT_TRUE(has(html, "! Defence: xG against 13 percentile points below the expected level (warning at 10 percentile points below the "
                         "expected level)"));
  // The second signal has a null gap, so there is no figure to show and it is left out of the
  // page.
  EXPECT_FALSE(has(html, "shots against"));

  // A signal shows the figure compared with its threshold; in an area the gate could not judge it says so.
  const char* note = "<div class=\"muted\">Crossed its threshold, but too few reliable figures to judge the area:</div>";
  for (const char* state : {"INSUFFICIENT_DATA", "WATCH"}) {
    SCOPED_TRACE(state);
    // The gap is positive here, yet the text must say "below": the direction follows adverse_gap
    // where there is one. The signals above have none and go by gap itself.
    write("diagnosis.json", {{"areas", {{"defence", {{"state", state},
                              {"unreliable_signals", Json::array({{{"metric", "xg_against_per_match"}, {"gap", 24.0},
                                                                   {"adverse_gap", -24.0}, {"threshold", -15.0}}})}}}}}});
    html = page({});
    EXPECT_TRUE(has(html, "! Defence: xG against 24 percentile points below the expected level (warning at 15 percentile points "
                               "below the expected level)"));
    EXPECT_FALSE(has(html, ">WATCH<"));
    // Compares two truths, so the note must be present for INSUFFICIENT_DATA and absent for WATCH.
    EXPECT_EQ(has(html, note), std::string(state) == "INSUFFICIENT_DATA");
  }

  // The gate gives the coach's call's one answer, as /vantor does; the season's CHANGE points to the call
  // only while its change is still to make.
  write("diagnosis.json", {{"areas", {{"defence", {{"state", "REAL_PROBLEM"}}}}}, {"verdict", "CHANGE"}});
  struct Case {
    const char* what;
    Json plan;
    const char* verdict;
    bool points_to_call;
  };
  const Json change{{"fm_setting", "Slot 3 (DC): A -> B"}, {"area", "defence"}};
  // A copy that differs in the accepted flag alone, so any difference between the first two cases
  // comes from that flag.
  Json accepted_change = change;
  accepted_change["accepted"] = true;
  const std::vector<Case> cases = {
      {"a change to make", {{"status", "experimental"}, {"decision", "CHANGE"}, {"change", change}}, "Change 1 thing · area: Defence", true},
      {"an accepted change", {{"status", "experimental"}, {"decision", "CHANGE"}, {"change", accepted_change}},
       "This week&#x27;s plan: the accepted change", false},
      {"an optional tweak", {{"status", "experimental"}, {"decision", "SMALL TWEAK"}, {"change", change}}, "Optional small tweak", false},
      {"no change", {{"status", "experimental"}, {"decision", "NO CHANGE"}}, "Keep the tactic", false},
  };
  for (const Case& c : cases) {
    // Replaces the plan left by the window loop. The diagnosis keeps its CHANGE verdict through
    // all four cases, so what varies is the plan's answer.
    write("vantor_plan.json", c.plan);
    html = page({});
    EXPECT_TRUE(has(html, std::string("<span class=\"verdict\">") + c.verdict + "</span>")) << c.what;
    // Checked in both directions: the sentence must appear for the open change and must be missing
    // for the accepted change, the optional tweak and no change.
    EXPECT_EQ(has(html, "The one change to make this week is the coach's call above."), c.points_to_call) << c.what;
  }
}

TEST_F(TacticsPageTest, UnavailableBoardShowsTheReason) {
  // Has a tactic but no slots, which is a different case from a missing file: the page keeps its
  // heading, gives the reason and draws no pitch.
  write("tactics.json", {{"tactics", Json::array({{{"name", "Empty"}, {"team_slot", 0}}})}});
  const std::string html = page({});
  EXPECT_TRUE(has(html, "<h1>Tactics board</h1>"));
  EXPECT_TRUE(has(html, "the current tactic has no slots"));
  EXPECT_FALSE(has(html, "board-pitch"));
}

// A slot's state badge reads in its lens's legend words, never as the state's code.
TEST_F(TacticsPageTest, SlotStateReadsAsItsLensLegend) {
  // All three lenses look at slot 5 with the same data, so the different words come from the lens
  // alone.
  const struct {
    const char* lens;
    const char* badge;
  } cases[] = {{"vt", "<span class=\"state UNKNOWN\">Not enough data</span>"},
               {"ol", "<span class=\"state UNKNOWN\">Unknown</span>"},
               {"ky", "<span class=\"state NONE\">No need</span>"}};
  for (const auto& c : cases) {
    const std::string html = page({{"lens", {c.lens}}, {"slot", {"5"}}});
    EXPECT_TRUE(has(html, c.badge)) << c.lens;
  }
  // States a lens's legend has no word for still read as words.
  const struct {
    const char* lens;
    const char* state;
    const char* words;
  } states[] = {{"vt", "GOOD", "Working"},  {"vt", "WATCH", "Monitor"}, {"vt", "PROBLEM", "Issue"},
                {"ol", "GOOD", "Covered"},  {"ol", "PROBLEM", "Gap"},   {"ky", "BRIEF", "Open brief"},
                {"ky", "WATCH", "Watch"},   {"ky", "GOOD", "Working"},  {"vt", "NOT_AVAILABLE", "Not enough data"}};
  // The words depend on lens and state together: WATCH is "Monitor" under vt but "Watch" under ky,
  // and GOOD is "Covered" under ol but "Working" under the other two.
  for (const auto& s : states) EXPECT_EQ(board_state_words(s.lens, s.state), s.words) << s.lens << " " << s.state;
}

TEST(TacticsPageHelpersTest, SmallTexts) {
  // The sentence is rewritten only when the count is a whole number. 2 of 12 is put into plain
  // words, whereas 2.5 does not fit the pattern and the text passes through unchanged.
  EXPECT_EQ(_plain_board_headline("2 same-position league peers; at least 12 needed"),
            "Too few players at this position in the league to compare yet (2 of 12 needed).");
  EXPECT_EQ(_plain_board_headline("2.5 same-position league peers; at least 12 needed"),
            "2.5 same-position league peers; at least 12 needed");
  EXPECT_EQ(_plain_board_headline("Role outputs fine"), "Role outputs fine");
  EXPECT_EQ(_plain_board_headline(""), "");
  EXPECT_EQ(_role_cell("Poacher", "Attack"), "Poacher — Attack");
  EXPECT_EQ(_role_cell("Poacher", nullptr), "Poacher");
  // Without a role the cell is empty, even though a duty is given; a duty alone would say nothing.
  EXPECT_EQ(_role_cell(nullptr, "Attack"), "");
  EXPECT_TRUE(has(_legend_swatch("BRIEF"), "background:var(--watch)"));
  EXPECT_TRUE(has(_legend_swatch("NONE"), "background:#2E3F38;border:1px solid #4A5C54"));
  EXPECT_TRUE(has(_legend_swatch("GOOD"), "margin-right:6px"));
  EXPECT_TRUE(has(_legend_swatch("UNKNOWN"), "1.5px dashed #9AA8A1"));
}

TEST(DeclarationValuesTest, ShotsFromDistancePreselection) {
  // The ninth entry decides the preselection when no value is declared: 3 gives StayPatient, while
  // 2, 1 or a list of just eight entries gives Balanced. The short list also shows that a missing
  // ninth entry is tolerated.
  Json nine = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 3});
  EXPECT_EQ(_declaration_values({{"values", Json::object()}, {"team_instruction_bytes", nine}})["ShotsFromDistance"], "StayPatient");
  EXPECT_EQ(_declaration_values({{"values", nullptr}, {"team_instruction_bytes", Json::array({0, 0, 0, 0, 0, 0, 0, 0})}})["ShotsFromDistance"],
            "Balanced");
  nine[8] = 2;
  EXPECT_EQ(_declaration_values({{"team_instruction_bytes", nine}})["ShotsFromDistance"], "Balanced");
  // "Nonsense" is not an option of Tempo, so the default replaces it, while the valid Patience
  // value is kept. The result has as many entries as the catalogue, so instructions that were not
  // given are filled in too.
  const Json given = _declaration_values({{"values", {{"Tempo", "Nonsense"}, {"Patience", "WorkBallIntoBox"}}}, {"team_instruction_bytes", Json::array({0, 0, 0, 0, 0, 0, 0, 0, 1})}});
  EXPECT_EQ(given["ShotsFromDistance"], "Balanced");
  EXPECT_EQ(given["Patience"], "WorkBallIntoBox");
  EXPECT_EQ(given["Tempo"], "Balanced");
  EXPECT_EQ(given.size(), diagnosis::options().size());
}

TEST_F(TacticsPageTest, DeclarationFormStoresAndTheCardFollows) {
  std::string card = _tactic_declaration(dir_.path());
  EXPECT_TRUE(has(card, "<section class=\"card\" id=\"tactic-declaration\"><h2>Team instructions</h2>"));
  EXPECT_TRUE(has(card, "<details open><summary>Main · Not declared yet</summary>"));
  EXPECT_TRUE(has(card, "Source: Read from the save (decoded team instructions"));
  EXPECT_TRUE(has(card, "<input type=\"hidden\" name=\"tactic\" value=\"Main\">"));
  EXPECT_TRUE(has(card, "<legend>Transition</legend>"));
  EXPECT_TRUE(has(card, "<select name=\"ti_ShotsFromDistance\">"));
  EXPECT_TRUE(has(card, "name=\"_token\""));

  // The action: unknown tactic or none refused, a known one stored with the game date.
  EXPECT_EQ(_tactic_declaration_action(dir_.path(), {{"tactic", {"Nope"}}}).status, 400);
  EXPECT_EQ(_tactic_declaration_action(dir_.path(), {{"ti_Tempo", {"Higher"}}}).status, 400);
  // A refused form must not even create the store.
  EXPECT_FALSE(fs::exists(dir_.path() / "tactic_declarations.json"));
  // For a repeated form field the last value counts, so Higher is stored; the board's query takes
  // the first one instead. The form has to carry the state just drawn, or it would be refused as
  // stale.
  const Answer done = _tactic_declaration_action(
      dir_.path(), {{"tactic", {"Main"}}, {"ti_Tempo", {"Lower", "Higher"}}, {"declarations_seen", {drawn_seen()}}});
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.location, "/vantor#tactic-declaration");
  const Json stored = diagnosis::load_declarations(dir_.path());
  ASSERT_TRUE(stored.contains("Main"));
  EXPECT_EQ(stored["Main"]["values"]["Tempo"], "Higher");
  // The date comes from the save context in the fixture; the form does not send it.
  EXPECT_TRUE(has(stored.dump(), "2027-01-14"));

  card = _tactic_declaration(dir_.path());
  EXPECT_TRUE(has(card, "<summary>Main · Declaration matches the save</summary>"));
  EXPECT_TRUE(has(card, "Source: Your declaration"));
  EXPECT_TRUE(has(card, "<option value=\"Higher\" selected>"));
  // The status "matches the save" does not mean that the values agree. It holds while the tactic's
  // bytes are as they were at the declaration, so a differing Tempo is reported beside it.
  EXPECT_TRUE(has(card, "Tempo: you declared Higher, the save reads"));

  // The tactic changed in the game since.
  Json changed = kBytes;
  // One altered entry is enough to make the declaration outdated, after which the card goes back
  // to the values read from the save.
  changed[1] = 1;
  write("tactics.json", {{"tactics", Json::array({{{"name", "Main"}, {"team_slot", 0}, {"team_instruction_bytes", changed}}})}});
  card = _tactic_declaration(dir_.path());
  EXPECT_TRUE(has(card, "Main · Tactic changed in the game since the declaration: please review"));
  EXPECT_TRUE(has(card, "Source: Read from the save"));

  // An unreadable store is named, on the card (which offers no form) and in the answer; nothing is replaced.
  write_text(dir_.path() / "tactic_declarations.json", "{broken");
  // This form carries no seen state, yet the answer is 500 and not the 409 of a stale form: the
  // unreadable store decides.
  const Answer refused = _tactic_declaration_action(dir_.path(), {{"tactic", {"Main"}}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_TRUE(has(refused.body, "<code>tactic_declarations.json</code> in the analysis folder cannot be read"));
  // Comparing the raw text proves that the broken file was left as it was, so whatever it still
  // holds is not lost.
  EXPECT_EQ(read_text(dir_.path() / "tactic_declarations.json"), "{broken");
  card = _tactic_declaration(dir_.path());
  EXPECT_TRUE(has(card, "<code>tactic_declarations.json</code> in the analysis folder cannot be read")) << card;
  EXPECT_FALSE(has(card, "action=\"/tactic-declaration\""));
}

// Two tabs drawn over the same declarations: the first to save wins; the second is refused, nothing is
// written, and its page keeps what that tab changed over the declaration as it now is, so that saving it
// again sends that tab's change and keeps the first one's.
TEST_F(TacticsPageTest, AStaleDeclarationFormIsRefused) {
  // Taken before either tab saves, so both forms start from the same state.
  const std::string seen_by_both = drawn_seen();
  ASSERT_FALSE(seen_by_both.empty());
  // Validating an empty object gives the defaults. The two checks below make sure that Higher and
  // Wide really differ from them; otherwise the tabs would change nothing and the test would prove
  // nothing.
  const std::string tempo = diagnosis::validate_values(Json::object())["Tempo"].get<std::string>();
  const std::string width = diagnosis::validate_values(Json::object())["AttackingWidth"].get<std::string>();
  ASSERT_NE(tempo, "Higher");
  ASSERT_NE(width, "Wide");
  const Answer first = _tactic_declaration_action(
      dir_.path(), {{"tactic", {"Main"}}, {"ti_Tempo", {"Higher"}}, {"was_ti_Tempo", {tempo}}, {"declarations_seen", {seen_by_both}}});
  ASSERT_EQ(first.status, 303);
  const std::string after_first = read_text(dir_.path() / "tactic_declarations.json");

  // The was_ fields hold what the form showed when it was drawn. Tempo equals its was_ value, so
  // this tab left it alone; AttackingWidth differs, so that is its one change.
  const QueryMap second{{"tactic", {"Main"}},          {"ti_Tempo", {tempo}},        {"was_ti_Tempo", {tempo}},
                        {"ti_AttackingWidth", {"Wide"}}, {"was_ti_AttackingWidth", {width}},
                        {"declarations_seen", {seen_by_both}}};
  for (const std::string& stale : {seen_by_both, std::string()}) {
    // Works on a copy, because the form as first sent is needed again below to redraw the refused
    // page.
    QueryMap form = second;
    form["declarations_seen"] = {stale};
    const Answer refused = _tactic_declaration_action(dir_.path(), form);
    EXPECT_EQ(refused.status, 409) << stale;
    EXPECT_EQ(read_text(dir_.path() / "tactic_declarations.json"), after_first) << "the first tab's change stays";
    EXPECT_TRUE(has(refused.body, "The team instructions were changed since this page was opened; nothing was saved."));
  }
  // The refused page drawn again: this tab's change kept, the other field as the first tab saved it.
  const std::string card = _tactic_declaration(dir_.path(), &second);
  // The redrawn form carries the store's present state, so the next save is accepted.
  EXPECT_TRUE(has(card, "name=\"declarations_seen\" value=\"" + drawn_seen() + "\""));
  EXPECT_TRUE(has(card, "<option value=\"Wide\" selected>")) << card;
  // The first tab's Higher is now the starting value for Tempo. Had the old default stayed here,
  // saving again could have undone the first tab's change.
  EXPECT_TRUE(has(card, "name=\"was_ti_Tempo\" value=\"Higher\"")) << card;
  const Answer again = _tactic_declaration_action(
      dir_.path(), {{"tactic", {"Main"}}, {"ti_Tempo", {"Higher"}}, {"ti_AttackingWidth", {"Wide"}}, {"declarations_seen", {drawn_seen()}}});
  EXPECT_EQ(again.status, 303);
  // Both changes end up in the store: Tempo from the first tab and AttackingWidth from the second.
  const Json stored = diagnosis::load_declarations(dir_.path())["Main"]["values"];
  EXPECT_EQ(stored["Tempo"], "Higher");
  EXPECT_EQ(stored["AttackingWidth"], "Wide");
}

TEST(DeclarationBoxTest, StatesSourcesNoticesAndTables) {
  const Json& catalogue = diagnosis::options();
  struct Case {
    const char* status;
    const char* basis;
    const char* summary;
    const char* source;
  };
  // Status picks the summary and basis picks the source, each on its own, which is why STALE
  // appears with two sources. Words that neither table knows, such as ODD and OTHER, are shown as
  // they are.
  const Case cases[] = {
      {"STALE", "USER_DECLARED (stale)", "Tactic changed in the game since the declaration: please review",
       "Your earlier declaration (tactic changed since)"},
      {"STALE", "DECODED_FROM_SAVE", "Tactic changed in the game since the declaration: please review",
       "Read from the save (decoded team instructions; correct any field and save to confirm)"},
      {"UNVERIFIED", "USER_DECLARED", "Declared (save bytes unavailable)", "Your declaration"},
      {"MISSING", "NONE", "Not declared yet", "No instructions available"},
      {"ODD", "OTHER", "ODD", "OTHER"},
  };
  for (const auto& c : cases) {
    // The last argument decides whether the box starts open: false gives a closed one here, true
    // an open one further down.
    const std::string html = _declaration_box({{"tactic", "Main"}, {"declaration", {{"status", c.status}}}, {"basis", c.basis}}, catalogue, false);
    EXPECT_TRUE(has(html, std::string("<details><summary>Main · ") + c.summary + "</summary>")) << c.status << " " << c.basis;
    EXPECT_TRUE(has(html, std::string("Source: ") + c.source + "</p>")) << c.basis;
  }

  // One tactic that fills every part of the box, with gaps on purpose: null percentiles, a null
  // duty, an unknown overall word, a player without checks and a position without role or players.
  const Json tactic = Json::parse(R"({
    "tactic": "Main", "declaration": {"status": "CURRENT"}, "basis": "USER_DECLARED",
    "values": {"Tempo": "Higher"},
    "decoded": {"unknown": {"Tempo": 7, "Counter": 9}},
    "pinned_conflicts": [{"instruction": "Tempo", "declared": "Higher", "save_means": "Lower", "status": "pinned"}],
    "declared_vs_decoded": [{"instruction": "Tempo", "declared": "Higher", "decoded": "Lower"}],
    "intent": [{"label": "Tempo", "option_label": "Higher", "overall": "PARTLY_VISIBLE",
                "checks": [{"metric": "passes", "percentile": 71.5, "expected": "above"},
                           {"metric": "xg", "percentile": null, "expected": "below"}]},
               {"label": "Width", "option_label": "Wide", "overall": "ODD_WORD", "checks": []}],
    "player_instructions": [
      {"position": ["DL", "WBL"], "ip_role": "Wing-Back", "ip_duty": "Attack", "oop_role": "Full-Back", "oop_duty": null,
       "ip": {"instructions": [{"label": "Cross More"}, {"label": "Dribble More"}]}, "oop": {"instructions": []},
       "players": [{"player": "Kim", "checks": [{"instruction": "Cross More", "result": "VISIBLE", "metric": "crosses", "percentile": 88}]},
                   {"player": "Lee", "checks": [{"instruction": "Dribble More", "result": "NOT_VISIBLE", "metric": "dribbles", "percentile": null}]},
                   {"player": "Quiet", "checks": []}]},
      {"position": ["GK"], "ip_role": null, "ip": {}, "oop": {}, "players": []}]})");
  const std::string html = _declaration_box(tactic, catalogue, true);
  EXPECT_TRUE(has(html, "<details open><summary>Main · Declaration matches the save</summary>"));
  EXPECT_TRUE(has(html, "Declared Tempo = Higher, but the save says Lower (pinned)."));
  EXPECT_TRUE(has(html, "Tempo: you declared Higher, the save reads Lower."));
  // The unread instructions are listed by name in alphabetical order, without their numbers.
  EXPECT_TRUE(has(html, "Not read from the save: Counter, Tempo"));
  // 71.5 is shown as the 72nd percentile; a null percentile is named as unavailable and its check
  // stays in the list.
  EXPECT_TRUE(has(html, "<tr><td>Tempo</td><td>Higher</td><td>Partly visible</td><td>passes, 72nd league percentile (expected above median); xg, league percentile unavailable (expected below median)</td></tr>"));
  EXPECT_TRUE(has(html, "<td>Width</td><td>Wide</td><td>ODD_WORD</td><td></td>"));
  EXPECT_TRUE(has(html, "League percentile 100 = highest value in the league."));
  EXPECT_TRUE(has(html, "<h3>Player instructions (read from the save)</h3>"));
  // The positions are joined with a slash and the null duty drops out together with its dash. The
  // player named Quiet has no checks and is left out of the last cell.
  EXPECT_TRUE(has(html, "<tr><td>DL/WBL</td><td>Wing-Back — Attack<br><span class=\"muted\">Full-Back</span></td><td>Cross More, Dribble More</td><td>No instructions</td>"
                        "<td>Kim: Cross More Visible in the stats (crosses, 88th league percentile); Lee: Dribble More Not visible (dribbles, league percentile unavailable)</td></tr>"));
  // With no players at all the last cell says so in words, and a null role leaves its cell blank.
  EXPECT_TRUE(has(html, "<tr><td>GK</td><td><br><span class=\"muted\"></span></td><td>No instructions</td><td>No instructions</td><td>Nothing to check</td></tr>"));
  EXPECT_TRUE(has(html, "<option value=\"Higher\" selected>"));
}

// The result is empty text, not an empty card, so a page that adds it shows nothing.
TEST_F(TacticsPageTest, NoStoredTacticGivesNoDeclarationCard) {
  fs::remove(dir_.path() / "tactics.json");
  EXPECT_EQ(_tactic_declaration(dir_.path()), "");
}

TEST(TacticUsageCardTest, ShapeGroups) {
  // A diagnosis without usage data gives no card.
  EXPECT_EQ(_tactic_usage_card(Json::object()), "");
  const Json diagnosis = {{"tactic_usage",
                           {{"shape_groups", Json::array({{{"group", 0}, {"tactics", {"Main", "Away"}}, {"matches", 20}, {"share", 0.125}, {"mean_fit", 10.4}, {"last_match", "2027-01-10"}},
                                                          {{"group", 1}, {"tactics", {"Cup"}}},
                                                          {{"group", 2}, {"tactics", {"Wide"}}, {"matches", 3}, {"share", 0.02}}})},
                            {"recent_group", 0}}},
                          {"tactic_choice", {{"tactic", "Main"}, {"reason", "most-played shape"}}}};
  const std::string card = _tactic_usage_card(diagnosis);
  EXPECT_TRUE(has(card, "<h2>Which saved tactic was played</h2>"));
  // The recent group is given by its number: 0 refers to the group holding Main and Away, whose
  // names are joined with a slash.
  EXPECT_TRUE(has(card, "Analysed: Main — most-played shape. Last 5 matches: Main / Away."));
  // A share of 0.125 is 12.5 percent and reads 12%, while 71.5 above reads 72nd; both fit rounding
  // a half to the even number.
  EXPECT_TRUE(has(card, "<tr><td>Main / Away</td><td>20</td><td>12%</td><td>10.4</td><td>2027-01-10</td></tr>"));
  // No cell stands empty: a shape never played says so, a played one without a figure says it is unavailable.
  EXPECT_TRUE(has(card, "<tr><td>Cup</td><td>0</td><td>not played</td><td>not played</td><td>not played</td></tr>"));
  EXPECT_TRUE(has(card, "<tr><td>Wide</td><td>3</td><td>2%</td><td>unavailable</td><td>unavailable</td></tr>"));
}

}  // namespace
}  // namespace fmk::ui
