/*
 * Checks how the board code turns the JSON and CSV files of a run directory into slot positions,
 * lens readings, depth rows and an opponent view. The plain tests hand small literals to one
 * function at a time, while the BoardFixture tests write a complete set of files first and then
 * call build, _tactics_board or opponent_view on that directory. A test that needs a different
 * situation rewrites one of those files before the call, so the write has to come before the read.
 * The expected values depend on the numbers in SetUp: a change there moves results in several
 * tests.
 */
#include "fm_kestry/ui/board.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/opposition/decision_record.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/tactics_page.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// Builds one tactic slot. Without oop the slot keeps its in-possession code in both phases, so
// slot(3, "DC") is DC either way, while slot(9, "ST", "DM") lets a test tell which phase's code
// was read.
Json slot(int n, const char* ip, const char* oop = nullptr, const char* role = "Ball-Winning Midfielder",
          const char* duty = "Defend") {
  // Json::array is spelt out because plain nested braces holding name and value pairs would turn
  // into an object. The three instructions differ in form on purpose: one has a label, one has
  // just a key, one is a bare string. The lens test expects the label first, then the key, then
  // the string itself.
  Json s = {{"slot_number", n},
            {"in_possession_position_codes", Json::array({{{"code", ip}}})},
            {"out_of_possession_position_codes", Json::array({{{"code", oop ? oop : ip}}})},
            {"ip_selected_role", {{"role_en", role}, {"duty", duty}}},
            {"oop_selected_role", {{"role_en", "Pressing Forward"}, {"duty", "Press"}}},
            {"ip_player_instructions", {{"instructions", Json::array({{{"key", "CloseDown"}, {"label", "Close Down More"}}, {{"key", "ShootLess"}}, "Stay Wider"})}}}};
  return s;
}

// A run directory with a small current tactic and the files each lens reads.
class BoardFixture : public ::testing::Test {
 protected:
  // Must stay declared before data_, whose initialiser calls dir_.path(). Members are built in
  // declaration order and destroyed in reverse, so the environment guard also goes before the
  // directory does.
  ScratchDir dir_;
  EnvGuard data_{"TAMSEL_DATA_DIR", dir_.path().string()};

  // Tests call this again with a name SetUp has used to put their own content in place of the
  // default, which also drops every field they don't repeat.
  void write(const std::string& name, const Json& doc) { write_text(dir_.path() / name, doc.dump()); }

  void SetUp() override {
    // The reserve plan comes first in the list, so taking the first tactic instead of the one with
    // team_slot 0 would fail the tests. The slots of the main tactic are out of order (4, 0, 3, 9,
    // 7) to show that the board sorts them.
    write("tactics.json", {{"tactics", Json::array({{{"name", "Reserve plan"}, {"team_slot", 1}, {"slots", Json::array({slot(0, "GK")})}},
                                                    {{"name", "Main 4-4-2"},
                                                     {"team_slot", 0},
                                                     {"mentality", {{"raw", 2}, {"label", "Defensive"}}},
                                                     {"slots", Json::array({slot(4, "DC"), slot(0, "GK"), slot(3, "DC"),
                                                                            slot(9, "ST", "DM"), slot(7, "DR")})}}})}});
    // managed_team_id has to equal the team_id in selections.json, as that is how the stored
    // starters are found.
    write("save_context.json", {{"managed_team_id", 10}, {"managed_club_name", "Isenfeld"}, {"game_date", "2027-01-14"}});
    // team_slot is the text "0.0" and still has to count as the first team. Slot 7 has no starter
    // here, which gives the tests their slot without a player.
    write("selections.json",
          {{"teams", Json::array({{{"team_id", 10},
                                   {"team_slot", "0.0"},
                                   {"starters", Json::array({{{"slot", 0}, {"player_id", 1}, {"player_name", "Keeper"}},
                                                             {{"slot", 3}, {"player_id", 3}, {"player_name", "Left Stopper"}},
                                                             {{"slot", 4}, {"player_id", 4}, {"player_name", "Right Stopper"}},
                                                             {{"slot", 9}, {"player_id", 9}, {"player_name", "Striker"}}})}}})}});
    // The figures are chosen to need rounding: 61.5 becomes the 62nd percentile and 14.26 becomes
    // 14.3 in the lens text.
    const Json working = {{"class", "WORKING"},
                          {"reason", "role outputs at or above the peers"},
                          {"output_percentile", 61.5},
                          {"peers", 26},
                          {"attribute_score", 14.26},
                          {"weakest_outputs", Json::array({"clean_sheets_per90", "save_ratio"})}};
    // Player ids are strings here and numbers in selections.json, so the join has to work across
    // both types. Player 3 has a class but no reason or figures, and player 4 has no entry at all,
    // which gives two different kinds of missing evidence.
    write("role_execution.json",
          {{"players", Json::array({{{"player_id", "1"}, {"phases", {{"ip", {{"roles", Json::array({working})}}}}}},
                                    {{"player_id", "3"},
                                     {"phases", {{"ip", {{"roles", Json::array({{{"class", "PLAYER_EXECUTION_ISSUE"}}})}}}}}}})}});
    // Each depth slot sets up one outcome: slot 0 has a single option and no successor, slot 3 has
    // four options and three successors to test the limits, and slot 9 has just a LOW risk. Slots
    // 4 and 7 have no depth entry. Risks are tied to a position code, not a slot number, and one
    // of them uses what and why in place of type and reason.
    write("squad_report.json",
          {{"depth_chart", Json::array({{{"slot_number", 0}, {"position", "GK"}, {"options", Json::array({{{"name", "Keeper"}, {"role_score_ip", 85.59}, {"role_score_oop", 80.04}, {"slot_score_100", 78.6}}})}},
                                        {{"slot_number", 3},
                                         {"position", "DC"},
                                         {"options", Json::array({{{"name", "A"}, {"role_score_ip", 70}}, {{"name", "B"}},
                                                                  {{"name", "C"}}, {{"name", "D"}}})}},
                                        {{"slot_number", 9}, {"position", "ST"}, {"options", Json::array({{{"name", "S1"}}, {{"name", "S2"}}})}}})},
           {"risks", Json::array({{{"slot", "DC"}, {"severity", "HIGH"}, {"type", "THIN_COVER"}, {"reason", "no second option"}},
                                  {{"slot", "DC"}, {"severity", "WATCH"}, {"what", "E-09_AGEING"}, {"why", "starter is 33"}},
                                  {{"slot", "ST"}, {"severity", "LOW"}, {"type", "NOTE"}, {"reason", "fine"}}})},
           {"succession", Json::array({{{"slot_number", 0}, {"incumbent", "Keeper"}, {"successors", Json::array()}},
                                       {{"slot_number", 3},
                                        {"incumbent", "A"},
                                        {"successors", Json::array({{{"name", "Y1"}}, {{"name", "Y2"}}, {{"name", "Y3"}}})}}})}});
    // The bare string in requests must be passed over without an error, and the lower-case "st"
    // must still match ST. The entry under items has a role but no reason, so its lens line falls
    // back to a standard text.
    write("search_requests.json",
          {{"requests", Json::array({"not a record", {{"slot", "st"}, {"reason", "Striker cover wanted"}}})},
           {"items", Json::array({{{"position", "DR"}, {"role", "Wing-Back"}}})}});
  }
};

// Returns a pointer into the board it is given, so the board must be a named variable that
// outlives the pointer. The result is null when no slot has the number.
const Json* find_slot(const Json& board, int n) {
  // The board is const, so the lookup can't create a missing "slots" key: pass an available board,
  // since an unavailable one has no slots.
  for (const Json& s : board["slots"])
    if (s["slot_number"] == n) return &s;
  return nullptr;
}

// A higher x is further right, and the lowest slot number gets the highest x. The group is spread
// evenly around its centre with a gap that shrinks as it grows: two centre-backs stand 28 apart
// (64, 36), three 22 apart (72, 50, 28) and four midfielders 12 apart (68, 56, 44, 32).
TEST(PlaceTest, SlotsSharingACodeRunRightToLeftInSlotOrder) {
  struct Case {
    const char* what;
    Json slots;
    const char* phase;
    std::vector<std::pair<int, double>> want_x;
  };
  // Some cases list the slots out of order, so the result can't depend on the order of the input.
  // The two right wing-backs end up 20 apart rather than 28, because the outer one has to stay on
  // the pitch. In the last case slot 1 is a striker in possession, and it pairs with slot 2 only
  // if the out-of-possession code is read.
  const Case cases[] = {
      {"two centre-backs", Json::array({slot(4, "DC"), slot(3, "DC")}), "ip", {{3, 64}, {4, 36}}},
      {"three centre-backs", Json::array({slot(2, "DC"), slot(3, "DC"), slot(4, "DC")}), "ip", {{2, 72}, {3, 50}, {4, 28}}},
      {"four of one code", Json::array({slot(5, "MC"), slot(1, "MC"), slot(2, "MC"), slot(3, "MC")}), "ip",
       {{1, 68}, {2, 56}, {3, 44}, {5, 32}}},
      {"two right wing-backs kept on the pitch", Json::array({slot(5, "WBR"), slot(6, "WBR")}), "ip", {{5, 94}, {6, 74}}},
      {"unknown code in the middle", Json::array({slot(1, "UNKNOWN_BIT")}), "ip", {{1, 50}}},
      {"out of possession codes", Json::array({slot(1, "ST", "DC"), slot(2, "DC")}), "oop", {{1, 64}, {2, 36}}},
  };
  for (const auto& c : cases) {
    const auto placed = place(c.slots, c.phase);
    for (const auto& [n, x] : c.want_x) {
      // Checked before the at call below, which would throw on a missing slot and hide which case
      // failed. A failed ASSERT ends the whole test, so later cases don't run.
      ASSERT_TRUE(placed.count(n)) << c.what << " slot " << n;
      EXPECT_DOUBLE_EQ(placed.at(n).first, x) << c.what << " slot " << n;
    }
  }
  // y runs down towards the own goal: a centre-back stands at 76, and a code that isn't known
  // falls back to the middle at 50.
  EXPECT_DOUBLE_EQ(place(Json::array({slot(1, "UNKNOWN_BIT")}), "ip").at(1).second, 50);
  EXPECT_DOUBLE_EQ(place(Json::array({slot(1, "DC")}), "ip").at(1).second, 76);
}

// A shape is a list of groups joined by hyphens, each a count followed by a position code, and
// each group is repeated count times in the order given. Groups that can't be read are dropped
// without spoiling the rest.
TEST(ParseShapeTest, CountsAndCodes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_shape("1GK-2DC-1DR-1DL-2DM-2ST"), (V{"GK", "DC", "DC", "DR", "DL", "DM", "DM", "ST", "ST"}));
  // The trailing "x" has no count and is left out, so seven codes remain. The opponent test uses
  // this same shape and reports four missing slots, 11 minus 7.
  EXPECT_EQ(parse_shape("1GK-4DC-2ST-x"), (V{"GK", "DC", "DC", "DC", "DC", "ST", "ST"}));
  // Two reasons to drop a group: XX has a count but is no known code, and GK is a known code
  // without a count.
  EXPECT_EQ(parse_shape("2XX-GK-1ST"), (V{"ST"}));
  // Twenty nines don't fit in a 64-bit integer. The group must be dropped, not throw or produce a
  // huge list.
  EXPECT_EQ(parse_shape("99999999999999999999DC"), V{});
  EXPECT_EQ(parse_shape(""), V{});
}

TEST(SlotPlayersTest, StoredSelectionElseMostStarts) {
  // Rows for the fallback. Seven and Eight compete for slot 2 with 3 and 9 starts, Eight and Nine
  // tie on 9 but in different slots, and Six has the highest number of starts but a null slot, so
  // he can't be placed.
  const Json execution = {{"players", Json::array({{{"player_id", "7"}, {"player", "Seven"}, {"starts", 3}, {"modal_slot", 2}},
                                                   {{"player_id", "8"}, {"player", "Eight"}, {"starts", 9}, {"modal_slot", 2}},
                                                   {{"player_id", "9"}, {"player", "Nine"}, {"starts", 9}, {"modal_slot", 5}},
                                                   {{"player_id", "6"}, {"player", "Six"}, {"starts", 20}, {"modal_slot", nullptr}}})}};
  // Stored selection of the managed team (another team's first is skipped; a reserve team never counts).
  const Json stored = {{"teams", Json::array({{{"team_id", 99}, {"starters", Json::array({{{"slot", 1}, {"player_id", 5}}})}},
                                              {{"team_id", "10"}, {"team_slot", 1}, {"starters", Json::array({{{"slot", 1}, {"player_id", 6}}})}},
                                              {{"team_id", 10},
                                               {"team_slot", "0"},
                                               {"starters", Json::array({{{"slot", 1}, {"player_id", 11}, {"player_name", "One"}},
                                                                         {{"slot", 2}, {"player_name", "No id"}}})}}})}};
  // One player is left: the starter in slot 2 has no player_id and is dropped, and slot 2 is not
  // filled from the execution rows although Eight would fit there. A stored selection is never
  // mixed with the fallback.
  auto players = _slot_players(stored, execution, 10);
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players.at(1)["name"], "One");
  EXPECT_EQ(players.at(1)["source"], "SAVE");
  EXPECT_EQ(players.at(1)["basis"], "stored selection");

  // A stored team without starters decides: no players and no fallback.
  EXPECT_TRUE(_slot_players({{"teams", Json::array({{{"team_id", 10}, {"starters", Json::array()}}})}}, execution, 10).empty());

  // Nothing stored: most starts first, ties in stored order, a taken slot stays with the first.
  players = _slot_players(Json::object(), execution, 10);
  // Eight takes slot 2 before Seven is reached, Nine takes slot 5, and Six is left out, which
  // makes two.
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players.at(2)["name"], "Eight");
  EXPECT_EQ(players.at(5)["name"], "Nine");
  EXPECT_EQ(players.at(2)["source"], "DERIVED");
  EXPECT_EQ(players.at(2)["basis"], "most frequent starter in this slot");
}

// The bracketed text is used only when the bracket closes the string, so "A (x) b" stays whole. An
// empty name gives JSON null rather than an empty string, so a caller can test for a missing role.
TEST(EnglishRoleTest, NameInBrackets) {
  EXPECT_EQ(_english("Top Kazanan (Ball-Winning Midfielder)"), "Ball-Winning Midfielder");
  EXPECT_EQ(_english("Poacher"), "Poacher");
  EXPECT_EQ(_english("A (x) b"), "A (x) b");
  EXPECT_TRUE(_english("").is_null());
}

TEST_F(BoardFixture, VantorLensStates) {
  // With no further arguments build uses the "vt" lens, the "ip" phase and no chosen slot, so the
  // selection falls to slot 0.
  const Json board = build(dir_.path());
  ASSERT_EQ(board["status"], "available");
  EXPECT_EQ(board["tactic"], "Main 4-4-2");
  EXPECT_EQ(board["mentality"], "Defensive");
  EXPECT_EQ(board["club"], "Isenfeld");
  EXPECT_EQ(board["selected"], 0);
  std::vector<int> order;
  for (const Json& s : board["slots"]) order.push_back(s["slot_number"]);
  EXPECT_EQ(order, (std::vector<int>{0, 3, 4, 7, 9}));

  const Json& keeper = (*find_slot(board, 0))["lens"];
  EXPECT_EQ(keeper["state"], "GOOD");
  EXPECT_EQ(keeper["class"], "WORKING");
  EXPECT_EQ(keeper["headline"], "role outputs at or above the peers");
  // An ASSERT, because the lines below index into the list and a const lookup past its end is
  // undefined.
  ASSERT_EQ(keeper["why"].size(), 3u);
  EXPECT_EQ(keeper["why"][0]["text"], "Role outputs at the 62nd league percentile among 26 peers");
  EXPECT_EQ(keeper["why"][1]["text"], "Role attribute score 14.3");
  // Metric keys are turned into words for display: clean_sheets_per90 is shown as "clean sheets
  // /90". The line is marked not ok even though the slot as a whole is GOOD.
  EXPECT_EQ(keeper["why"][2]["text"], "Weakest outputs: clean sheets /90, save ratio");
  EXPECT_EQ(keeper["why"][2]["ok"], false);
  EXPECT_EQ(keeper["next"], "No change.");

  // With no reason stored, the class itself serves as the headline, and one line saying there is
  // no evidence stands in for an empty list.
  const Json& stopper = (*find_slot(board, 3))["lens"];
  EXPECT_EQ(stopper["state"], "PROBLEM");
  EXPECT_EQ(stopper["headline"], "PLAYER_EXECUTION_ISSUE");
  EXPECT_EQ(stopper["why"], Json::parse(R"([{"ok":false,"text":"No evidence lines","src":"NOT AVAILABLE"}])"));

  // A player is stored for slot 4 but has no execution entry, so the lens explains the gap. Slot 7
  // below has no player at all and gets a headline with no evidence lines.
  const Json& unknown = (*find_slot(board, 4))["lens"];
  EXPECT_EQ(unknown["state"], "UNKNOWN");
  EXPECT_EQ(unknown["why"][0]["text"], "Player not in the season role execution (too few starts or no stats)");

  const Json& empty = *find_slot(board, 7);
  EXPECT_TRUE(empty["player"].is_null());
  EXPECT_EQ(empty["lens"]["headline"], "No player stored for this slot");
  EXPECT_TRUE(empty["lens"]["why"].empty());

  const Json& striker = *find_slot(board, 9);
  EXPECT_EQ(striker["code"], "ST");
  EXPECT_EQ(striker["oop_code"], "DM");
  EXPECT_EQ(striker["instructions"], Json::parse(R"(["Close Down More","ShootLess","Stay Wider"])"));
  EXPECT_EQ(striker["ip_role"], Json::parse(R"(["Ball-Winning Midfielder","Defend"])"));
  EXPECT_EQ(striker["player_source"], "SAVE");
  // The two centre-backs are spread as place does it for a pair. The JSON library compares numbers
  // by value, so the integer 64 matches a stored 64.0.
  EXPECT_EQ((*find_slot(board, 3))["x"], 64);
  EXPECT_EQ((*find_slot(board, 4))["x"], 36);
}

// A stored starter who misses the next match carries his return date, and the slot names who stands in for
// him and why; a fit one names nobody else.
TEST_F(BoardFixture, AStoredStarterWhoMissesTheMatchNamesWhoPlaysInstead) {
  // Adds managed_club_uid, which the fixture row names as the home club.
  write("save_context.json", {{"managed_team_id", 10}, {"managed_club_uid", 10}, {"game_date", "2027-01-14"}});
  // The goals are blank because the match is still to be played. It falls three days after the
  // game date and well before the return date below, so the injured player misses it.
  write_text(dir_.path() / "fixtures.csv", "date,home_club_uid,away_club_uid,home_goals,away_goals\n2027-01-17,10,8,,\n");
  write("injuries.json", {{"injuries", {{{"player_uid", 4}, {"player_name", "Right Stopper"}, {"date", "2027-02-26"}}}}});
  // The plan agrees with the stored selection in slot 3 and differs in slot 4, so a next-match
  // player should appear in slot 4 alone. Slot numbers are text keys under starters but numbers
  // under stand_ins.
  write("vantor_plan.json", {{"starters", {{"3", "Left Stopper"}, {"4", "Spare Stopper"}}},
                             {"stand_ins", {{{"slot_number", 4}, {"name", "Spare Stopper"},
                                             {"reason", "started 5 league matches at centre-back"}}}}});
  const Json board = build(dir_.path(), "vt", "ip", 4);
  const Json* out = find_slot(board, 4);
  const Json* fit = find_slot(board, 3);
  // Both pointers are dereferenced below, so the test stops here if either slot is missing.
  ASSERT_TRUE(out && fit);
  EXPECT_EQ((*out)["player_status"], "injured until 2027-02-26");
  EXPECT_EQ((*out)["next_match_player"], "Spare Stopper");
  EXPECT_FALSE(fit->contains("next_match_player"));
  const std::string page = _tactics_board(dir_.path(), {{"slot", {"4"}}});
  // A stand-in the call did not choose by name is not credited to it: the panel gives the stand-in's reason.
  EXPECT_NE(page.find("Plays instead in the next match: <b>Spare Stopper</b> (started 5 league matches at centre-back)"),
            std::string::npos);
  // The apostrophe is searched for in its escaped form, as the page holds HTML. A search for the
  // plain character would find nothing and the check would pass whatever the page said.
  EXPECT_EQ(page.find("coach&#x27;s call picks"), std::string::npos);
  // The pitch token names him too, not only the chosen slot's panel.
  EXPECT_NE(page.find("<span class=\"pl-next\">next match: Spare Stopper</span>"), std::string::npos);
}

// The pitch's labels keep to a few short lines whatever the names: a long name loses its first name to an
// initial (then its end), a standing shows in its short form on lines set by the server (the browser would
// break a date at its hyphens), and the whole text stays on hover.
TEST_F(BoardFixture, PitchLabelsKeepToTheirRoom) {
  // Replaces the default starters with one short name and two long ones, leaving the slots and ids
  // as they were.
  write("selections.json",
        {{"teams", Json::array({{{"team_id", 10},
                                 {"team_slot", "0.0"},
                                 {"starters", Json::array({{{"slot", 0}, {"player_id", 1}, {"player_name", "Keeper"}},
                                                           {{"slot", 3}, {"player_id", 3}, {"player_name", "Jean-Christophe Vandenberghe"}},
                                                           {{"slot", 4}, {"player_id", 4}, {"player_name", "Right Stopper"}},
                                                           {{"slot", 9}, {"player_id", 9},
                                                            {"player_name", "Maximiliano Oberhollenzer-Kastelruther"}}})}}})}});
  write("injuries.json", {{"injuries", {{{"player_uid", 4}, {"player_name", "Right Stopper"}, {"date", "2027-02-26"}}}}});
  const std::string page = _tactics_board(dir_.path(), {});
  EXPECT_NE(page.find("<span class=\"who\">Right Stopper</span>"), std::string::npos);  // fits: as it is
  // A shortened label holds 13 characters and then the ellipsis: an initial, a full stop, a space
  // and ten letters of the surname. A double first name still gives a single initial. The title
  // attribute appears only where something was cut, so the short name above has none.
  EXPECT_NE(page.find("<span class=\"who\" title=\"Jean-Christophe Vandenberghe\">J. Vandenberg…</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"who\" title=\"Maximiliano Oberhollenzer-Kastelruther\">M. Oberhollen…</span>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"pl-status out\" title=\"injured until 2027-02-26\">back<br>2027-02-26</span>"),
            std::string::npos);
}

// The slot lens agrees with the coach's call, pending or accepted: the slot it changes and the slot of the
// player it moves there both name it, whether the analysis read the acceptance or the manager accepted
// it since; the other slots keep their own reading.
TEST_F(BoardFixture, TheSlotLensFollowsTheCallAndItsAcceptance) {
  // The save hash "abc" has to match the one given to record_decision below, so that the logged
  // acceptance belongs to this save.
  write("save_context.json", {{"managed_team_id", 10}, {"save_sha256", "abc"}, {"game_date", "2027-01-14"}});
  // The same text is the plan's setting and the key of the logged decision, so both must come from
  // this one string. The expected line is worded from it: the name after the arrow plays instead
  // of the name before it.
  const std::string setting = "Slot 4 (DC): Right Stopper -> Left Stopper (moves from DC)";
  const std::string line = "Line-up: Left Stopper plays instead of Right Stopper.";
  struct Case {
    const char* what;
    Json plan_accepted;  // the analysis's flag
    bool logged;         // accepted on the dashboard since
    const char* next;
  };
  const Case cases[] = {
      {"pending", nullptr, false, "Coach's call: "},
      {"accepted by the analysis", true, false, "Accepted: "},
      {"accepted since the analysis", nullptr, true, "Accepted: "},
  };
  for (const Case& c : cases) {
    // Each case starts without a decision log, so an acceptance recorded in one can't turn another
    // from pending to accepted. Removing a file that doesn't exist is not an error.
    fs::remove(decision_log_path());
    Json change{{"level", "position"},
                {"area", "defence"},
                {"fm_setting", setting},
                {"attribute_evidence", Json::array({{{"better_player", "Left Stopper"}}})}};
    // For null the key is left out altogether, so the plan carries no flag and an acceptance can
    // come only from the log.
    if (!c.plan_accepted.is_null()) change["accepted"] = c.plan_accepted;
    write("vantor_plan.json", {{"status", "experimental"}, {"decision", "CHANGE"}, {"change", change}});
    if (c.logged) opposition::record_decision(setting, "accepted", "abc", "VANTOR plan; dashboard: accept", decision_log_path(), "2027-01-14");
    const Json board = build(dir_.path());
    // Slot 4 is the one being changed and slot 3 is where the incoming player is stored, so both
    // must carry the same line. Neither may read GOOD while the call concerns it.
    for (int n : {3, 4}) {
      const Json& lens = (*find_slot(board, n))["lens"];
      EXPECT_EQ(lens["next"], std::string(c.next) + line) << c.what << " slot " << n;
      EXPECT_NE(lens["state"], "GOOD") << c.what << " slot " << n;
    }
    // The keeper has no part in the change, so his lens must still give its own advice.
    EXPECT_EQ((*find_slot(board, 0))["lens"]["next"], "No change.") << c.what;
  }
}

TEST_F(BoardFixture, OrrelLensStates) {
  // The "oop" phase makes the lens show role_score_oop, so the keeper's fit comes from 80.04 and
  // not from 85.59. No risk is listed for him: a single option and an empty successor list are
  // enough for WATCH.
  const Json board = build(dir_.path(), "ol", "oop");
  const Json& keeper = (*find_slot(board, 0))["lens"];
  EXPECT_EQ(keeper["state"], "WATCH");
  EXPECT_EQ(keeper["headline"], "Watch: depth or risk signal");
  EXPECT_EQ(keeper["why"][0]["text"], "Only one depth option for this slot");
  EXPECT_EQ(keeper["why"][1]["text"], "Succession for Keeper: no internal successor");
  EXPECT_EQ(keeper["why"][1]["src"], "PROJECTION");
  EXPECT_EQ(keeper["depth"][0]["fit"], 80);  // the out-of-possession score, one decimal
  EXPECT_EQ(keeper["depth"][0]["rank"], "1");
  // Rounded to a whole number from 78.6.
  EXPECT_EQ(keeper["depth"][0]["slot_fit"], 79);  // the figure the depth order is by, beside the role score

  // The worst risk decides the state: HIGH gives PROBLEM although a WATCH risk is listed for the
  // same position. Risk codes are put into words, and the reason follows the colon.
  const Json& dc = (*find_slot(board, 3))["lens"];
  EXPECT_EQ(dc["state"], "PROBLEM");
  EXPECT_EQ(dc["headline"], "Gap: a critical squad risk");
  EXPECT_EQ(dc["why"][0]["text"], "thin cover: no second option");
  EXPECT_EQ(dc["why"][1]["text"], "starter is ageing: starter is 33");
  // Three successors are stored and two are named; in the same way the four depth options are cut
  // to three below.
  EXPECT_EQ(dc["why"][2]["text"], "Succession for A: Y1, Y2");
  EXPECT_EQ(dc["depth"].size(), 3u);
  EXPECT_TRUE(dc["depth"][0]["fit"].is_null());  // no out-of-possession score
  EXPECT_EQ(dc["next"], "Review in ORREL depth and succession.");

  // A low risk stays covered but is still named.
  const Json& st = (*find_slot(board, 9))["lens"];
  EXPECT_EQ(st["state"], "GOOD");
  EXPECT_EQ(st["headline"], "Covered");
  EXPECT_EQ(st["next"], "Nothing to do.");

  // Slot 7 is missing from the depth chart. That must read as UNKNOWN and not as GOOD, since
  // nothing has been assessed.
  const Json& none = (*find_slot(board, 7))["lens"];
  EXPECT_EQ(none["state"], "UNKNOWN");
  EXPECT_EQ(none["headline"], "No ORREL depth for this slot");
  EXPECT_EQ(none["next"], "Run the pipeline.");
}

TEST_F(BoardFixture, KestryLensStatesUseTheInPossessionCode) {
  const Json board = build(dir_.path(), "ky", "oop");
  // The board is asked for "oop", where slot 9 is a DM, yet it has to find the request for ST.
  // That request names no role, so the headline takes the slot's own in-possession role; the DR
  // brief below names Wing-Back, which wins over the slot's role.
  const Json& st = (*find_slot(board, 9))["lens"];  // ST in possession, DM out of it
  EXPECT_EQ(st["state"], "BRIEF");
  EXPECT_EQ(st["headline"], "ORREL brief: Striker · Ball-Winning Midfielder");
  EXPECT_EQ(st["why"][0]["text"], "Striker cover wanted");
  EXPECT_EQ(st["why"][0]["src"], "HANDOFF");
  const Json& dr = (*find_slot(board, 7))["lens"];
  EXPECT_EQ(dr["headline"], "ORREL brief: Right-back · Wing-Back");
  EXPECT_EQ(dr["why"][0]["text"], "Brief from ORREL (search_requests.json)");
  const Json& gk = (*find_slot(board, 0))["lens"];
  EXPECT_EQ(gk["state"], "NONE");
  EXPECT_EQ(gk["headline"], "No recruitment need from ORREL");
}

// The lens names every need of ORREL's one list at the slot's position, with its place in the list.
TEST_F(BoardFixture, KestryLensNamesEveryNeedAtThePosition) {
  // The number in each line is the place in the whole list, not among the needs of one position:
  // GK is second, so the two DR needs are 1 of 3 and 3 of 3. The source decides the last word,
  // backup for coverage and successor for a succession gap.
  write("search_requests.json",
        {{"items", Json::array({{{"slot", "DR"}, {"source", "orrel.coverage"}},
                                {{"slot", "GK"}, {"source", "succession_gap"}},
                                {{"slot", "DR"}, {"source", "succession_gap"}}})}});
  const Json board = build(dir_.path(), "ky", "ip");
  const struct {
    int slot;
    std::vector<std::string> lines;
  } cases[] = {{7, {"ORREL need 1 of 3: Right-back backup", "ORREL need 3 of 3: Right-back successor"}},
               {9, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    std::vector<std::string> got;
    // The lens may carry other evidence lines, so only those with this prefix are compared. For
    // slot 9 that must leave an empty list.
    for (const Json& w : (*find_slot(board, c.slot))["lens"]["why"])
      if (w["text"].get<std::string>().starts_with("ORREL need")) got.push_back(w["text"]);
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(BoardFixture, FallbacksOfTheQuery) {
  struct Case {
    const char* lens;
    const char* phase;
    std::optional<int64_t> slot;
    const char* want_lens;
    const char* want_phase;
    int want_selected;
  };
  // Each part of the query falls back by itself. An unknown lens becomes "vt" and an unknown phase
  // "ip" while the valid slot 9 is kept; slot 8 isn't in the tactic and a missing slot names none,
  // so both select slot 0.
  const Case cases[] = {
      {"xx", "yy", 9, "vt", "ip", 9},
      {"ky", "oop", 8, "ky", "oop", 0},
      {"ol", "ip", std::nullopt, "ol", "ip", 0},
  };
  for (const auto& c : cases) {
    const Json board = build(dir_.path(), c.lens, c.phase, c.slot);
    EXPECT_EQ(board["lens"], c.want_lens) << c.lens;
    EXPECT_EQ(board["phase"], c.want_phase) << c.phase;
    EXPECT_EQ(board["selected"], c.want_selected) << c.lens;
  }
}

TEST_F(BoardFixture, UnavailableBoards) {
  write("tactics.json", {{"tactics", Json::array({{{"name", "Empty"}, {"team_slot", 0}, {"slots", Json::array()}}})}});
  Json board = build(dir_.path(), "ol", "oop");
  // Compared whole, so an unavailable board holds these four fields and nothing more. The
  // asked-for lens and phase are still passed back.
  EXPECT_EQ(board, Json::parse(R"({"status":"unavailable","reason":"the current tactic has no slots","lens":"ol","phase":"oop"})"));
  // With the file gone the reason changes: no tactic at all is told apart from a tactic without
  // slots.
  fs::remove(dir_.path() / "tactics.json");
  board = build(dir_.path());
  EXPECT_EQ(board["status"], "unavailable");
  EXPECT_EQ(board["reason"], "no saved first-team tactic");
}

TEST(GateTest, SummaryOfTheDiagnosis) {
  const Json diagnosis = {
      {"areas",
       {{"defence", {{"state", "REAL_PROBLEM"}, {"unreliable_signals", Json::array({{{"metric", "xg_against_per_match"}, {"gap", -12.4}, {"threshold", -10}}})}}},
        {"attack", {{"state", "WORKING"}}}}},
      {"verdict", "NO_CHANGE"},
      {"verdict_status", "provisional"},
      {"match_count", 21},
      {"calibration", {{"expectation_basis", {{"source", "club reputation rank"}}}}}};
  // The areas have a fixed order and a fixed length whatever the input holds: Attack comes before
  // Defence although it is given second, and the absent ball security is filled in as UNAVAILABLE.
  // Names are made readable by dropping "_per_match" and replacing underscores with spaces.
  EXPECT_EQ(gate(diagnosis), Json::parse(R"({
    "areas": [["Attack","WORKING"],["Defence","REAL_PROBLEM"],["Ball security","UNAVAILABLE"]],
    "unreliable_signals": [{"area":"Defence","metric":"xg against","gap":-12.4,"threshold":-10}],
    "basis": "club reputation rank", "verdict": "NO CHANGE", "status": "provisional", "matches": 21})"));
  // An empty diagnosis must still give a full summary with each area present, so the code that
  // shows it needs no special case.
  const Json none = gate(Json::object());
  EXPECT_EQ(none["verdict"], "UNAVAILABLE");
  EXPECT_EQ(none["areas"][0][1], "UNAVAILABLE");
}

TEST(DepthRowsTest, HorizonsRisksAndSuccession) {
  // The two DC slots are given as 3 then 2, and the two DC horizons carry no slot number. They can
  // be matched only by code and order, which is what this report tests.
  const Json report = {
      {"depth_chart",
       Json::array({{{"slot_number", 3}, {"position", "DC"}, {"role_ip", "Stoper (Ball-Playing Centre-Back)"},
                     {"options", Json::array({{{"name", "Old"}, {"age", 33.0}, {"role_score_ip", 71.2}, {"position_suitability", "natural"}},
                                              {{"name", "Away"}, {"age", 24.0}, {"loaned_out", true}},
                                              {{"name", "Young"}, {"age", 19.0}}})}},
                    {{"slot_number", 2}, {"position", "DC"}, {"options", Json::array()}},
                    {{"slot_number", 9}, {"options", Json::array()}}})},
      {"horizons", {{"slots", Json::array({{{"slot", "DC"}, {"NEXT_SEASON", {{"player", "First DC"}}}},
                                           {{"slot", "DC"}, {"NEXT_SEASON", {{"player", "Second DC"}}}, {"THREE_YEARS", {{"player", "Later"}}}}})}}},
      {"renewals_due", Json::array({{{"name", "Old"}, {"months_remaining", 5}}})},
      {"risks", Json::array({{{"slot", "DC"}, {"severity", "WATCH"}, {"type", "E-09_AGEING"}}})},
      {"succession", Json::array({{{"slot_number", 3}, {"incumbent", "Old"}, {"contract_months_remaining", 5}, {"successors", Json::array()}}})}};
  const Json rows = depth_rows(report);
  // Rows are sorted by slot number to 2, 3, 9. The DC horizons are handed out in that sorted
  // order, so slot 2 gets the first one and slot 3 the second, although slot 3 comes first in the
  // chart.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["slot_number"], 2);
  EXPECT_EQ(rows[0]["next_season"], "First DC");
  EXPECT_EQ(rows[1]["next_season"], "Second DC");
  EXPECT_EQ(rows[1]["three_years"], "Later");
  EXPECT_EQ(rows[1]["role"], "Ball-Playing Centre-Back");
  EXPECT_EQ(rows[1]["state"], "WATCH");
  EXPECT_EQ(rows[1]["risks"], Json::array({"starter is ageing"}));
  // contract_months is joined from renewals_due by player name. A player who isn't on that list,
  // such as the young one below, gets null and not zero.
  EXPECT_EQ(rows[1]["options"][0], Json::parse(R"({"name":"Old","age":33.0,"role_score":71.2,"suitability":"natural","contract_months":5})"));
  // A player lent out is no current choice: the next one of ours moves up.
  ASSERT_EQ(rows[1]["options"].size(), 2u);
  EXPECT_EQ(rows[1]["options"][1]["name"], "Young");
  EXPECT_TRUE(rows[1]["options"][1]["contract_months"].is_null());
  EXPECT_EQ(rows[1]["succession"]["contract_months"], 5);
  EXPECT_TRUE(rows[1]["no_successor"].get<bool>());
  // The flag needs a succession entry with an empty list. Slot 2 has no entry, which means
  // unknown, so it isn't flagged.
  EXPECT_FALSE(rows[0]["no_successor"].get<bool>());
  EXPECT_EQ(rows[2]["position"], "?");
  // With no risks the state is GOOD, even though this slot has no options and no position.
  EXPECT_EQ(rows[2]["state"], "GOOD");
  EXPECT_TRUE(rows[2]["next_season"].is_null());
}

// A borrowed starter's risk is his loan's end, named so; his parent club's contract is not ours.
TEST(DepthRowsTest, ABorrowedStartersRiskIsHisLoansEnd) {
  struct Case {
    Json evidence;
    const char* risk;
  } cases[] = {
      {{{"slot", "AML"}, {"contract_end", "2027-06-30"}}, "starter's contract ends soon"},
      {{{"slot", "AML"}, {"loan_end", "2027-05-31"}}, "starter's loan ends soon"},
  };
  // Both cases have the same risk type and severity. Only the date field in the evidence differs,
  // and it alone decides whether the wording speaks of a contract or a loan.
  for (const auto& k : cases) {
    const Json report = {
        {"depth_chart", Json::array({{{"slot_number", 10}, {"position", "AML"}, {"options", Json::array()}}})},
        {"risks", Json::array({{{"slot", "AML"}, {"severity", "CRITICAL"}, {"type", "E-08_CONTRACT_CLIFF"},
                                {"evidence", Json::array({k.evidence})}}})}};
    EXPECT_EQ(depth_rows(report)[0]["risks"], Json::array({k.risk})) << k.evidence.dump();
  }
}

TEST_F(BoardFixture, OpponentView) {
  // Without a plan argument the view looks for match_plan.json in the directory, and the fixture
  // doesn't write one. The later calls pass the plan in memory, so that file is never needed.
  EXPECT_EQ(opponent_view(dir_.path())["reason"], "match_plan.json not found");
  // Each profile metric tests one rule: a low figure that is good, a high figure without a status,
  // a high figure marked unavailable, a plainly low one, and one at 50 that is neither strength
  // nor weakness.
  const Json plan = {
      {"opponent_name", "Rivals"},
      {"fixture", {{"date", "2027-01-20"}, {"venue", "home"}}},
      {"profile",
       {{"possession_lost_per_match", {{"percentile", 25}, {"status", "save_consistent"}}},
        {"shots_per_match", {{"percentile", 90.5}, {"value", 15.2}}},
        {"dribbles_per_match", {{"percentile", 95}, {"status", "unavailable"}}},
        {"headers_won_per_match", {{"percentile", 10}, {"status", "verified"}}},
        {"passes_attempted_per_match", {{"percentile", 50}}}}},
      {"style_assignment", Json::array({{{"style_id", "direct"}, {"confidence", "low"}, {"status", "analytical_hypothesis"}}})},
      {"match_plan",
       {{"opponent_shape", {{"shape", nullptr}, {"last_10", Json::array({{{"shape", "1GK-4DC-2ST-x"}}, {{"shape", nullptr}}})}}},
        {"recommended_adjustments", Json::array({{{"label", "NO CHANGE"}, {"confidence", {{"level", "low"}}}}})},
        {"weakness_proxies", {{"players", Json::array({{{"name", "Slow DC"}, {"position", "DC"}, {"weakness_flags", Json::array({"possible target (proxy)"})},
                                                         {"weakness_fields", Json::array({"aerial_win_pct"})},
                                                         {"metrics", {{"aerial_win_pct", {{"percentile", 12.5}}}}}}})}}}}}};
  const Json view = opponent_view(dir_.path(), &plan);
  EXPECT_EQ(view["status"], "available");
  // The plan's own shape is null, so the view falls back to the recent matches. One of the two has
  // no shape either, which is why shape_matches is 1.
  EXPECT_EQ(view["shape"], "1GK-4DC-2ST-x");
  EXPECT_EQ(view["shape_matches"], 1);
  EXPECT_EQ(view["missing_slots"], 4);
  ASSERT_EQ(view["their_nodes"].size(), 7u);
  EXPECT_EQ(view["their_nodes"][0], Json::parse(R"({"code":"GK","x":50.0,"y":5.0})"));
  EXPECT_EQ(view["their_nodes"][1]["x"], 68);  // mirrored: the first of four DC stands on their right
  // Both teams share one pitch here: their keeper stands at y 5 and ours at 95, so their
  // centre-backs are at 12, not at the 76 that place gives.
  EXPECT_EQ(view["their_nodes"][1]["y"], 12);
  // Strengths: the lower-is-better metric at 25 counts (goodness 75); an unavailable status does not.
  ASSERT_EQ(view["strengths"].size(), 2u);
  // Strengths are ordered by goodness, not by the raw percentile: 90.5 comes first, then 75 for
  // the possession metric (100 minus 25).
  EXPECT_EQ(view["strengths"][0]["key"], "shots_per_match");
  EXPECT_EQ(view["strengths"][0]["percentile"], 90);  // half to even
  EXPECT_EQ(view["strengths"][1]["key"], "possession_lost_per_match");
  ASSERT_EQ(view["weaknesses"].size(), 1u);
  EXPECT_EQ(view["weaknesses"][0]["label"], "Headers won");
  EXPECT_EQ(view["adjustments"][0]["text"], "NO CHANGE");
  EXPECT_EQ(view["adjustments"][0]["confidence"], "low");
  // 12.5 becomes 12 by the same rounding to even. Only the metrics named in weakness_fields are
  // listed.
  EXPECT_EQ(view["targets"][0]["fields"], Json::parse(R"([{"field":"aerial_win_pct","percentile":12}])"));
  EXPECT_EQ(view["our_tactic"], "Main 4-4-2");
  // All five slots are drawn, including slot 7, which has no player.
  ASSERT_EQ(view["our_nodes"].size(), 5u);
  EXPECT_EQ(view["our_nodes"][0], Json::parse(R"({"code":"GK","player":"Keeper","x":50.0,"y":95.0})"));
  // A keeper lent to us is named with his loan on the line-up.
  write("squad_players.json", {{"managed_club_uid", 1},
                               {"players", Json::array({{{"player_id", 1}, {"name", "Keeper"}, {"club_uid", 1},
                                                         {"loan_parent_club_uid", 40}, {"loan_parent_club", "Corval"},
                                                         {"loan_end", "2027-05-31"}}})}});
  EXPECT_EQ(opponent_view(dir_.path(), &plan)["our_nodes"][0]["status"], "on loan from Corval until 2027-05-31");
  // Where the coach's call names another player for a slot (an accepted change), the line-up names him.
  write("vantor_plan.json", {{"starters", {{"0", "Second Keeper"}}}});
  // The plan's name for slot 0 takes precedence over the stored selection, which still has the
  // first keeper there.
  EXPECT_EQ(opponent_view(dir_.path(), &plan)["our_nodes"][0]["player"], "Second Keeper");
}

}  // namespace
}  // namespace fmk::ui
