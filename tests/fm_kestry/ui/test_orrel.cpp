/*
 * Checks the squad planning, tactic builder and staff pages, and the form that stores staff role
 * tags. The fixture points the code at a scratch install; tests write report files into its data
 * folder, call a page or card function and search the HTML that comes back. Single cards and pitch
 * drawings are tested without files, by passing them Json directly. The tag tests go both ways:
 * they draw the staff page, take the tags_seen value out of its form, post it with
 * staff_tags_action and compare the tag file afterwards. That order matters, since a post whose
 * tags_seen no longer matches the stored tags is refused.
 */
#include "fm_kestry/ui/orrel_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/staff/staff.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::read_text;
using fmk::testing::write_text;

// Moves on by one character after each hit, not by the needle's length, so overlapping matches are
// counted too.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Case counts, and an empty needle is found in any text, so an empty expectation would check
// nothing.
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class OrrelPageTest : public ::testing::Test {
 protected:
  // Each test starts with its own copy of these two configuration files; the data folder gets what
  // the test writes itself.
  void SetUp() override { install_.copy_config({"staff_training_areas.json", "staff_quotas.json"}); }
  // Replaces the whole file, so a test can write the same name again and draw the page in its next
  // state.
  void write(const std::string& name, const Json& doc) { write_text(install_.data() / name, doc.dump()); }
  // The state of the tag file that a staff page drawn now carries in its form.
  std::string drawn_tags_seen() {
    // Draws the page anew at each call, so the value fits the tag file as it is at that moment; a
    // test that needs an older state must keep an earlier result. When the page has no form, the
    // answer is an empty string.
    const std::string page = _staff_page(install_.data());
    const std::string field = "name=\"tags_seen\" value=\"";
    const size_t at = page.find(field);
    if (at == std::string::npos) return "";
    // The value starts behind the field text and ends at the next quote, so its length is the
    // quote's position less both at and the field's own length.
    return page.substr(at + field.size(), page.find('"', at + field.size()) - at - field.size());
  }
  // The framed staff page over a club of two, Ann (1) and Bo (2).
  void two_staff() {
    // Puts the page frame in place, so that an answer with a body comes back as a whole page.
    install_frame();
    write("staff.json", Json{{"managed_club_uid", 7},
                             {"staff", Json::array({{{"club_uid", 7}, {"uid", 1}, {"name", "Ann"}},
                                                    {{"club_uid", 7}, {"uid", 2}, {"name", "Bo"}}})}});
  }
  ScratchInstall install_;
  // Given no value, so a setting in the developer's own environment cannot switch on the raw
  // records that the contract test expects to be hidden. As a member it holds for the whole test.
  EnvGuard user_view_{"TAMSEL_DEV_LABELS", std::nullopt};
};

TEST_F(OrrelPageTest, GapsCardKeepsTheWorstRiskPerPlaceAndThreePlaces) {
  struct Case {
    const char* what;
    Json risks;
    std::vector<std::string> present, absent;
  };
  // In the first case DC has two rows and takes one place with the critical one, ST and GK fill
  // the other two, and DM comes fourth with a merely positive note. The order in the file is not
  // the order of weight: the weaker DC row comes first. In the second case a crowd of returning
  // loans is no gap, so the list is empty and the text moves to the notes.
  const Case cases[] = {
      {"critical wins over watch at one place; a fourth place is left out",
       Json::array({{{"what", "THIN"}, {"severity", "WATCH"}, {"position", "DC"}, {"reason", "watch dc"}},
                    {{"what", "THIN"}, {"severity", "CRITICAL"}, {"position", "DC"}, {"reason", "critical dc"}},
                    {{"what", "THIN"}, {"severity", "HIGH"}, {"position", "ST"}, {"reason", "high st"}},
                    {{"what", "THIN"}, {"severity", "LOW"}, {"position", "GK"}, {"reason", "low gk"}},
                    {{"what", "THIN"}, {"severity", "POSITIVE"}, {"position", "DM"}, {"reason", "fine dm"}}}),
       {"<li><b>Centre-back</b>", "Striker", "Goalkeeper"},
       {"Defensive midfield"}},
      {"loan returns only",
       Json::array({{{"what", "LOAN_RETURN_CONGESTION"}, {"severity", "WATCH"}, {"position", "MC"}, {"why", "three back"}}}),
       {"No squad risk rows are recorded.", "Loan return evidence notes", "three back"},
       {"<ol>"}},
  };
  for (const auto& c : cases) {
    write("squad_report.json", Json{{"risks", c.risks}});
    const std::string html = _orrel(install_.data());
    for (const auto& p : c.present) EXPECT_TRUE(has(html, p)) << c.what << ": " << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(html, a)) << c.what << ": " << a;
  }
  // The critical reason is the one shown for the centre-backs.
  write("squad_report.json", Json{{"risks", cases[0].risks}});
  // The report of the first case had to be written again, because the loop ended with the second
  // one in the file.
  const std::string html = _orrel(install_.data());
  const size_t gaps = html.find("Where will the squad have gaps?");
  const size_t end = html.find("</section>", gaps);
  // Narrows the search to this one card. The same reasons may be listed elsewhere on the page, and
  // there the watch row would be no error.
  const std::string card = html.substr(gaps, end - gaps);
  EXPECT_EQ(count(card, "<li>"), 3u);
  // The card may print the stored reason or its own plainer wording for thin cover; either shows
  // that the critical row was chosen.
  EXPECT_TRUE(has(card, "critical dc") || has(card, "No close backup")) << card;
  EXPECT_FALSE(has(card, "watch dc"));
}

TEST_F(OrrelPageTest, WithoutASquadReportTheRestIsInDetails) {
  // No report has been written, so the page must cope with a missing file. The gaps card still
  // comes first, and the weekly report is placed behind the first fold.
  const std::string html = _orrel(install_.data());
  EXPECT_TRUE(has(html, "No squad risk rows are recorded."));
  EXPECT_LT(html.find("Where will the squad have gaps?"), html.find("<details"));
  EXPECT_GT(html.find("Weekly manager report"), html.find("<details"));
}

TEST_F(OrrelPageTest, ContractActionsAreALabelledTable) {
  write("squad_report.json", Json{{"risks", Json::array()}});
  // Supplies position and age, which the contract list lacks; rows are joined by player_id. Of his
  // two natural positions the first is shown.
  write("squad_players.json", Json::parse(R"({"players": [{"player_id": 7, "name": "Alain Buret", "age": 31,
                                                            "natural_positions": ["MC", "DM"]}]})"));
  write("succession.json", Json::parse(R"({"contract_actions": [
      {"player_id": 7, "name": "Alain Buret", "action": "RENEW_NOW", "priority": 1, "note": null, "uses_hidden": false,
       "contract_end": "2027-06-30", "months_remaining": 5, "wage": 99500, "wage_status": "save"},
      {"player_id": 8, "name": "Unknown Man", "action": "CONTRACT_WARNING", "note": "expired", "wage": null}]})"));
  // Player 8 has no squad row, so position and age are dashes, while a missing end date or wage is
  // spelled out as "unavailable". The wage 99500 is shortened to €99.5K/wk and the date turned to
  // 30.06.2027. A note is added in brackets after the action; a null note adds nothing.
  const std::string html = _orrel(install_.data());
  EXPECT_TRUE(has(html, "<th>Player</th><th>Position</th><th>Age</th><th>Contract ends</th><th>Wage per week</th>"
                        "<th>Suggested action</th>"))
      << html;
  EXPECT_TRUE(has(html, "<td><a href=\"/player?id=7\">Alain Buret</a></td><td>Central midfield</td><td class=\"num\">31</td><td>30.06.2027</td>"
                        "<td class=\"num\">€99.5K/wk</td><td>Renew now</td>"))
      << html;
  EXPECT_TRUE(has(html, "<td><a href=\"/player?id=8\">Unknown Man</a></td><td>—</td><td class=\"num\">—</td><td>unavailable</td>"
                        "<td class=\"num\">unavailable</td><td>Contract warning (expired)</td>"));
  // The raw records are for developers only.
  EXPECT_FALSE(has(html, "Uses hidden"));
  EXPECT_FALSE(has(html, "Wage status"));
}

// Loan candidates' ratings read in one form, two decimals as every rating column, whatever the report wrote.
TEST_F(OrrelPageTest, LoanCandidateRatingsHaveTwoDecimals) {
  const struct {
    Json rating;
    // A whole number needs its zeros as well: 6 is shown as 6.00. Null gives a dash, so a missing
    // rating is not mistaken for 0.00.
    const char* shown;
  } cases[] = {{6.4, "rating: 6.40"}, {6.61, "rating: 6.61"}, {6, "rating: 6.00"}, {6.7, "rating: 6.70"}, {nullptr, "rating: —"}};
  for (const auto& c : cases) {
    // Adds the rating under test to the failure message, since the rows have no label of their
    // own.
    SCOPED_TRACE(c.rating.dump());
    write("squad_report.json",
          Json{{"risks", Json::array()},
               {"loan_advice", Json::array({{{"player_id", 5}, {"name", "Young Man"}, {"advice", "loan"},
                                             {"minutes", 300}, {"rating", c.rating}}})}});
    const std::string html = _orrel(install_.data());
    EXPECT_TRUE(has(html, std::string("minutes: 300 · ") + c.shown)) << html.substr(html.find("Loan candidates"), 400);
  }
}

// With a development report, the loan candidates are the players it advises a loan for (a contract that
// decides first sets one aside), not the squad report's list.
TEST_F(OrrelPageTest, LoanCandidatesAreTheDevelopmentReportsLoans) {
  write("squad_report.json", Json{{"risks", Json::array()},
                                  {"loan_advice", Json::array({{{"player_id", 9}, {"name", "Listed Elsewhere"},
                                                                {"advice", "loan candidate"}, {"minutes", 10}}})}});
  // Builds one player of the report. The id is written as text, unlike in the squad report, and
  // advice is a list with a single entry.
  auto dev = [](int id, const char* name, const char* advice) {
    return Json{{"player_id", std::to_string(id)}, {"name", name}, {"advice", {{{"advice", advice}}}},
                {"playing_time", {{"season_minutes", 0}}}};
  };
  // Three ways off the list are covered: Busy Youth has other advice, Leaving Youth is advised a
  // loan but leaves free on 2027-06-30 according to the succession file, and Listed Elsewhere is
  // known to the squad report alone. Idle Youth is the one who remains.
  write("development.json", Json{{"players", Json::array({dev(5, "Idle Youth", "LOAN"), dev(6, "Busy Youth", "MONITOR"),
                                                          dev(7, "Leaving Youth", "LOAN")})}});
  write("succession.json", Json{{"contract_actions", {{{"player_id", "7"}, {"leaves_free_on", "2027-06-30"}}}}});
  std::string html = _orrel(install_.data());
  std::string loans = html.substr(html.find("Loan candidates"), 600);
  // The 600 characters may run into the next card, so the text is cut again at the end of the
  // section. Without that a name printed further down could fail the check.
  loans = loans.substr(0, loans.find("</section>"));
  EXPECT_TRUE(has(loans, "Idle Youth")) << loans;
  for (const char* not_listed : {"Busy Youth", "Leaving Youth", "Listed Elsewhere"}) EXPECT_FALSE(has(loans, not_listed)) << loans;
  // A development report with no loan in it still decides: the card says so and does not fall back
  // on the squad report's list, which is still there with its candidate.
  write("development.json", Json{{"players", Json::array({dev(6, "Busy Youth", "MONITOR")})}});
  html = _orrel(install_.data());
  EXPECT_TRUE(has(html.substr(html.find("Loan candidates"), 300), "No loan is advised for now."));
}

// The depth chart's succession column names the succession plan's successors where the plan has the
// slot, whatever the squad report's own succession list says; nobody projected is said in words.
TEST(OrrelDepthTable, SuccessionIsThePlans) {
  // The report's own succession list has no successor for the slot. If the table used it, the
  // first check below would find "NO SUCCESSOR" in place of a name.
  const Json report{
      {"best_xi", {{{"slot_number", 0}, {"position", "GK"}, {"starter", {{"player_id", 1}, {"name", "Old Keeper"}}}}}},
      {"depth_chart", {{{"slot_number", 0}, {"position", "GK"}, {"options", {{{"player_id", 1}, {"name", "Old Keeper"}}}}}}},
      {"succession", {{{"slot_number", 0}, {"incumbent", "Old Keeper"}, {"successors", Json::array()}}}}};
  // The slot is named "GK" here and numbered 0 in the report, so the two are not keyed alike.
  // if_renewed makes the table add its condition behind the name.
  const Json plan{{"slots", {{{"slot", "GK"}, {"incumbent", "Old Keeper"}, {"successor_readiness", "NEARLY_READY"},
                              {"candidates", {{{"player_id", 2}, {"name", "Young Keeper"}, {"readiness", "NEARLY_READY"},
                                               {"if_renewed", true}}}}}}}};
  const std::string with_plan = _depth_table(report, {}, plan);
  EXPECT_TRUE(has(with_plan, "Young Keeper")) << with_plan;
  EXPECT_TRUE(has(with_plan, "(if renewed)")) << with_plan;
  // The two phrases differ in case, and has() tells them apart: the capitals are the verdict on a
  // slot without a successor, the other is the wording for nobody projected.
  EXPECT_FALSE(has(with_plan, "NO SUCCESSOR")) << with_plan;
  EXPECT_TRUE(has(with_plan, "No successor yet")) << with_plan;
  EXPECT_FALSE(has(with_plan, "<td>-</td>")) << with_plan;
  // Only the readiness is changed and the candidate stays in the list, so it is the plan's verdict
  // that decides what is shown, not the mere presence of a name.
  Json none = plan;
  none["slots"][0]["successor_readiness"] = "NO_SUCCESSOR";
  EXPECT_TRUE(has(_depth_table(report, {}, none), "NO SUCCESSOR"));
}

TEST(OrrelWeeklyLines, GroupsPerSlotWithTheBackup) {
  // The first two risks concern the same slot and must melt into one line, with the backup taken
  // from the one that names him. The third has no evidence and thus no slot, so it gets a line of
  // its own made from its code: the "E-99_" in front is dropped, the rest is put in small letters
  // with blanks, and the why text follows.
  const Json risks = Json::array(
      {{{"what", "THIN"}, {"severity", "CRITICAL"}, {"why", "w"},
        {"evidence", Json::array({{{"slot", "DC"}, {"starter", "Ada <B>"}, {"backup", "Kim"}}})}},
       {{"what", "E-07_SINGLE_PLAYER_DEPENDENCY"}, {"severity", "CRITICAL"},
        {"evidence", Json::array({{{"slot", "DC"}, {"starter", "Ada <B>"}}})}},
       {{"what", "E-99_SOMETHING_ELSE"}, {"severity", "WATCH"}, {"why", "because"}, {"evidence", Json::array()}}});
  const auto lines = _weekly_risk_lines(risks);
  // Must stop the test on a wrong size, because the lines are read by index below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "<b>Centre-back</b> (Ada &lt;B&gt;): <span>thin cover, relies on one player; best backup Kim</span>");
  EXPECT_EQ(lines[1], "<span>something else</span>: <span>because</span>");
}

TEST(OrrelPitches, PlayersSharingAPositionAreSpread) {
  // Turns position codes into a best_xi list with one starter each. Two equal codes give two
  // players at one position, which is the case these drawings must spread.
  auto rows = [](std::initializer_list<const char*> codes) {
    Json xi = Json::array();
    for (const char* c : codes) xi.push_back({{"position", c}, {"starter", {{"name", std::string("P ") + c}}}});
    return xi;
  };
  // The middle of the pitch is x = 260, so a pair stands at 260 - 50 = 210 and 260 + 50 = 310. The
  // pairs DC, MC and ST share these two values and differ in height alone.
  const std::string eleven =
      _pitch(Json{{"best_xi", rows({"GK", "DL", "DC", "DC", "DR", "ML", "MC", "MC", "MR", "ST", "ST", "WBR"})}});
  // Pairs stand 100 apart about the middle, room for a surname each.
  for (const char* x : {"cx=\"210\" cy=\"210\"", "cx=\"310\" cy=\"210\"", "cx=\"210\" cy=\"120\"", "cx=\"310\" cy=\"120\"",
                        "cx=\"210\" cy=\"35\"", "cx=\"310\" cy=\"35\"", "cx=\"420\" cy=\"210\""})
    EXPECT_TRUE(has(eleven, x)) << x;

  // This drawing takes the name directly from player, not from a starter object, and uses a larger
  // scale: its pair of centre-backs stands 78 to either side of 260, at 182 and 338. Positions on
  // the flank are not spread, so both left-backs land on the same point.
  Json xi = Json::array({{{"position", "DC"}, {"player", "Ann Back"}}, {{"position", "DC"}, {"player", "Bo Stop"}},
                         {{"position", "DL"}, {"player", "C"}}, {{"position", "DL"}, {"player", "D"}}});
  const std::string tactic = _tactic_pitch(xi);
  EXPECT_TRUE(has(tactic, "cx=\"182\" cy=\"499\""));
  EXPECT_TRUE(has(tactic, "cx=\"338\" cy=\"499\""));
  EXPECT_EQ(count(tactic, "cx=\"62\" cy=\"474\""), 2u) << "two left-backs share one point";

  // Here the eleven sits one level deeper, under report, but the points must be those of the first
  // pitch.
  const std::string formation = _formation_pitch(Json{{"report", {{"best_xi", rows({"DC", "DC", "GK"})}}}});
  EXPECT_TRUE(has(formation, "cx=\"210\" cy=\"210\""));
  EXPECT_TRUE(has(formation, "cx=\"310\" cy=\"210\""));
}

TEST(OrrelRoleUpgrades, AbsentEmptyAndListed) {
  // The three states are kept apart: a report without the key draws no card at all, an empty list
  // draws a card that says nothing was found, and a filled one draws the table. The gain is
  // written with its sign, 70 - 61 = +9.
  EXPECT_EQ(_role_upgrade_card(Json::object()), "");
  EXPECT_TRUE(has(_role_upgrade_card(Json{{"role_upgrades", Json::array()}}), "fits a slot's role clearly better"));
  const std::string card = _role_upgrade_card(
      Json{{"role_upgrades", Json::array({{{"position", "MC"}, {"role", "Box to box"}, {"starter", "A"},
                                           {"starter_role_score", 61}, {"suggested", "B"}, {"suggested_role_score", 70},
                                           {"gain", 9}}})}});
  EXPECT_TRUE(has(card, "<td>A (61)</td><td>B (70)</td><td>+9</td>"));
}

TEST(OrrelTacticBuilder, StyleWarningBelowSixtyPercent) {
  // The limit itself is still fine: 55 warns and 60 does not.
  for (const auto& [pct, warned] : std::vector<std::pair<int, bool>>{{55, true}, {60, false}}) {
    // The current tactic's style is known only from its formation text, "4-4-2 VERTICAL
    // TIKI-TAKA". The fit for it has to be looked up by name, whatever the case, among the presets
    // checked for the other tactic, so both entries are needed for the warning.
    const Json report{{"full_tactics",
                       Json::array({{{"formation", "4-3-3"},
                                     {"category", "BEST NATURAL FIT"},
                                     {"style", {{"name", "Gegenpress"},
                                                {"presets_checked", Json::array({{{"name", "Vertical Tiki-Taka"},
                                                                                  {"fit_percent", pct}}})}}},
                                     {"xi", Json::array()}},
                                    {{"formation", "4-4-2 VERTICAL TIKI-TAKA"},
                                     {"category", "YOUR CURRENT SHAPE"},
                                     {"xi", Json::array()}}})}};
    const std::string html = _full_tactic_cards(report);
    EXPECT_EQ(has(html, "Your current tactic uses the Vertical Tiki-taka style, but your players carry only"), warned)
        << pct;
    EXPECT_TRUE(has(html, "Your current shape, roles tuned · 4-4-2 VERTICAL TIKI-TAKA"));
  }
}

TEST_F(OrrelPageTest, OwnStaffOrderAndTheCoachLink) {
  // Three fixed members of club 7, one of another club, and as many coaches as asked for. Zed
  // comes first in the list with an unknown job to show that the card sorts by job, and Aide has
  // no job_title but a label inside job.
  auto staff = [](int coaches) {
    Json list = Json::array({{{"club_uid", 7}, {"uid", 1}, {"name", "Zed"}, {"job_title", "UNKNOWN"}, {"age", 40}},
                             {{"club_uid", 7}, {"uid", 2}, {"name", "Boss"}, {"job_title", "MANAGER"}},
                             {{"club_uid", 7}, {"uid", 4}, {"name", "Aide"}, {"job", {{"label", "Assistant Manager"}}}},
                             {{"club_uid", 8}, {"uid", 3}, {"name", "Elsewhere"}, {"job_title", "COACH"}}});
    // The club id is text here and a number above; both must count as club 7. The name is C and
    // one digit, so this works for up to ten coaches.
    for (int i = 0; i < coaches; ++i)
      list.push_back({{"club_uid", "7"}, {"uid", 10 + i}, {"name", std::string{'C', static_cast<char>('0' + i)}}, {"job_title", "COACH"}});
    return Json{{"managed_club_uid", 7}, {"staff", list}};
  };
  const std::string eight = _own_staff_card(staff(8));
  EXPECT_TRUE(has(eight, "Find a coach"));
  // 3 + 8 = 11, without the man from club 8. The unknown job is counted as "Other" and comes last,
  // in this summary as in the table.
  EXPECT_TRUE(has(eight, "11 staff · Manager: 1 · Assistant manager: 1 · Coach: 8 · Other: 1"));
  EXPECT_LT(eight.find("Boss"), eight.find("Aide")) << "a stored label sorts by its place in the job table";
  EXPECT_LT(eight.find("Aide"), eight.find("C0"));
  EXPECT_LT(eight.find("C7"), eight.find("Zed"));
  EXPECT_TRUE(has(eight, "<td><b>Zed</b></td><td>-</td><td>40</td>"));
  EXPECT_FALSE(has(eight, "Elsewhere"));
  // One coach more and the link is gone, so it depends on the number of coaches already there.
  EXPECT_FALSE(has(_own_staff_card(staff(9)), "Find a coach"));
  EXPECT_TRUE(has(_own_staff_card(Json::object()), "No staff found for your club in this save."));
}

// The formation page reads its report for the parts it shows: each top formation's best XI and slot
// options, and the current tactic's slots, whatever else the report holds.
TEST_F(OrrelPageTest, TacticBuilderShowsTheReadParts) {
  // The report inside the slot holds a best_xi of the wrong kind. The reader has to tell it by its
  // place from the best_xi under top_three and leave it alone.
  const Json slot{{"ip_role_name", "Poacher"}, {"report", {{"best_xi", "not this one"}}}};
  write("tactic_builder.json",
        Json{{"current_tactic", {{"name", "Mine"}, {"rank", 2}, {"slots", Json::array({slot})}}},
             {"top_three", Json::array({{{"name", "4-4-2"},
                                         {"rank", 1},
                                         {"score", 70},
                                         {"report", {{"candidates", Json::array({1, 2})},
                                                     {"best_xi", Json::array({{{"position", "ST"},
                                                                               {"starter", {{"name", "Neun Stuermer"}}}}})}}},
                                         {"slot_scores", Json::array({{{"position", "ST"}, {"second_option", "Ersatz"}}})}}})}});
  // The list of candidates in the report is not shown; the page must draw its parts with such
  // extra data in the file.
  const std::string page = _tactic_builder(install_.data());
  for (const char* shown : {"Neun Stuermer", "ST: Ersatz", "Poacher", "current tactic Mine, rank 2", "#1 · 4-4-2"})
    EXPECT_TRUE(has(page, shown)) << shown << "\n" << page;
}

TEST_F(OrrelPageTest, TagActionStoresListedStaffOnly) {
  write("staff.json", Json{{"managed_club_uid", 7},
                           {"staff", Json::array({{{"club_uid", 7}, {"uid", 1}, {"name", "Ann"}},
                                                  {{"club_uid", 7}, {"uid", 2}, {"name", "Bo"}}})}});
  const fs::path tags = staff::DEFAULT_TAG_PATH();
  // Each form as posted from the page drawn just before.
  auto post = [&](QueryMap form) {
    form["tags_seen"] = {drawn_tags_seen()};
    return staff_tags_action(install_.data(), form);
  };

  // Blanks around the tag are trimmed and a field that is no job row is ignored. Success answers
  // with a redirect, so reloading the page does not post again; %2C is the encoded comma between
  // the two changed ids.
  Answer ok = post({{"job_1", {"  Set pieces  "}}, {"job_2", {"Coach"}}, {"other", {"x"}}});
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.location, "/orrel/staff?saved=1%2C2#staff-tags");
  Json saved = Json::parse(read_text(tags));
  EXPECT_EQ(saved["staff_jobs"], (Json{{"1", "Set pieces"}, {"2", "Coach"}}));
  // The page the answer opens says beside the form, its section open, what each changed row now holds.
  const struct {
    const char* query;
    const char* said;
  } shown[] = {{"saved=1%2C2", "<b>Saved:</b> <span>Ann</span>: <span lang=\"\">Set pieces</span>; <span>Bo</span>: "
                               "<span lang=\"\">Coach</span>"},
               {"saved=", "<b>Nothing to save:</b>"},
               {"saved=9", ""}};
  for (const auto& c : shown) {
    const QueryMap query = parse_query(c.query, true);
    // The query is handed over as the redirected browser would send it, so this covers the second
    // half of the round trip begun by the post.
    const std::string page = _staff_page(install_.data(), nullptr, &query);
    EXPECT_EQ(has(page, "class=\"notice saved\""), *c.said != 0) << c.query << "\n" << page;
    if (*c.said) {
      EXPECT_TRUE(has(page, c.said)) << c.query << "\n" << page;
      EXPECT_TRUE(has(page, "<details open>")) << c.query;
    }
  }

  struct Refused {
    const char* what;
    QueryMap form;
  };
  const Refused refused[] = {
      {"an id the form does not list", {{"job_99", {"Coach"}}}},
      {"a tag over 80 characters", {{"job_1", {std::string(81, 'x')}}}},
  };
  // A refused post must leave the file as it was, so the contents are compared after each one and
  // not just the status.
  for (const auto& r : refused) {
    EXPECT_EQ(post(r.form).status, 400) << r.what;
    EXPECT_EQ(Json::parse(read_text(tags)), saved) << r.what << ": nothing written";
  }
  // 80 characters are still allowed, one less than the refused tag above.
  EXPECT_EQ(post({{"job_1", {std::string(80, 'x')}}}).status, 303);
  EXPECT_EQ(post({{"job_1", {"   "}}}).status, 303);
  // Bo's row was in neither of the last two posts and his tag is still there: a row that is not
  // sent is not a row that was cleared.
  EXPECT_EQ(Json::parse(read_text(tags))["staff_jobs"], (Json{{"2", "Coach"}})) << "a blank tag removes the entry";

  // With the file unreadable the post must not write, since that would replace whatever the user
  // could still repair by hand. The page has no form then, so tags_seen is sent empty, and the
  // answer is still 500 with the name of the file, not the 409 of an outdated form.
  write_text(tags, "{not json");
  const Answer broken = post({{"job_2", {"Scout"}}});
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(has(broken.body, "staff_job_tags.json"));
  EXPECT_EQ(read_text(tags), "{not json");
}

// The form takes back what it shows: a stored tag longer than the limit stays, a refused post answers the
// page with the reason and the typed values, and a tag file that cannot be read is named with no form.
TEST_F(OrrelPageTest, TagFormRoundTrip) {
  install_frame();
  write("staff.json", Json{{"managed_club_uid", 7},
                           {"staff", Json::array({{{"club_uid", 7}, {"uid", 1}, {"name", "Ann"}},
                                                  {{"club_uid", 7}, {"uid", 2}, {"name", "Bo"}}})}});
  const fs::path tags = staff::DEFAULT_TAG_PATH();
  // 20 + 65 characters, five over the limit for a new tag. save_tags stores it directly, without
  // the check that the form applies.
  const std::string long_tag = "Head of set pieces; " + std::string(65, 'y');  // 85 characters
  staff::save_tags(tags, {{"1", long_tag}});
  const std::string stored = read_text(tags);

  const std::string page = _staff_page(install_.data());
  // The long tag's field has no maxlength, unlike the empty one below: aria-label follows the
  // value at once. The limit applies again as soon as the tag is edited.
  EXPECT_TRUE(has(page, "name=\"job_1\" value=\"" + long_tag + "\" aria-label"));
  EXPECT_TRUE(has(page, "name=\"job_2\" value=\"\" maxlength=\"80\""));
  EXPECT_TRUE(has(page, "Longer than 80 characters: keep it as it is, or shorten it to 80."));
  EXPECT_TRUE(has(page, "A saved tag counts from the next analysis"));

  struct Case {
    const char* what;
    QueryMap form;
    int status;
    const char* says;  // on the refused page
  };
  // The first case sends the page back untouched and must pass although the tag is too long,
  // because it is unchanged. In the second one more letter makes it 85 + 1 = 86 and it is refused.
  // Both refusals also carry "Kit" for Bo, which must not be saved alone.
  const Case cases[] = {
      {"the form as shown", {{"job_1", {long_tag}}, {"job_2", {""}}}, 303, nullptr},
      {"the long tag lengthened", {{"job_1", {long_tag + "z"}}, {"job_2", {"Kit"}}}, 400,
       "The tag for Ann has 86 characters; at most 80 are allowed."},
      {"an id the form does not list", {{"job_9", {"Coach"}}, {"job_2", {"Kit"}}}, 400,
       "Staff member 9 is not on your club's staff list"},
  };
  for (const Case& c : cases) {
    QueryMap form = c.form;
    form["tags_seen"] = {drawn_tags_seen()};
    const Answer a = staff_tags_action(install_.data(), form);
    EXPECT_EQ(a.status, c.status) << c.what;
    // Compared as text and not as parsed Json, so even the accepted post has to leave the file
    // exactly as it was.
    EXPECT_EQ(read_text(tags), stored) << c.what << ": the file holds what it held";
    if (!c.says) continue;
    EXPECT_TRUE(has(a.body, "<title>Staff · Tamsel FM</title>")) << c.what;
    EXPECT_TRUE(has(a.body, c.says)) << c.what << "\n" << a.body;
    EXPECT_TRUE(has(a.body, "name=\"job_2\" value=\"Kit\"")) << c.what << ": the typed value stays";
    EXPECT_TRUE(has(a.body, "<details open>")) << c.what;
  }

  // A form drawn over an unreadable file would show empty fields as if no tag existed, so the page
  // shows the file's name and leaves the form out.
  write_text(tags, "{not json");
  const std::string broken = _staff_page(install_.data());
  EXPECT_TRUE(has(broken, "<code>staff_job_tags.json</code> in the configuration folder cannot be read")) << broken;
  EXPECT_FALSE(has(broken, "action=\"/staff-tags\""));
}

// Two tabs drawn over the same tags: the first to save wins, the second is refused with what it typed
// kept and the tags as they now are, and saves once it is sent again from that page.
TEST_F(OrrelPageTest, AStaleTagFormIsRefused) {
  two_staff();
  const fs::path tags = staff::DEFAULT_TAG_PATH();
  // Must be read before the first post, since it stands for the state that both tabs were drawn
  // with.
  const std::string seen_by_both = drawn_tags_seen();
  const Answer a = staff_tags_action(install_.data(), {{"job_1", {"Set pieces"}}, {"job_2", {""}}, {"tags_seen", {seen_by_both}}});
  EXPECT_EQ(a.status, 303);
  const std::string after_a = read_text(tags);
  // Besides the outdated value an empty one is tried, as from a form that does not send the field:
  // it must be refused too, not taken as permission. The first refusal writes nothing, so the
  // second round meets the same file.
  for (const std::string& stale : {seen_by_both, std::string()}) {
    // Accepting this would wipe Ann's new tag, because the second tab still shows her row empty.
    const Answer b = staff_tags_action(install_.data(), {{"job_1", {""}}, {"job_2", {"Kit"}}, {"tags_seen", {stale}}});
    EXPECT_EQ(b.status, 409) << stale;
    EXPECT_EQ(read_text(tags), after_a) << "the first tab's change stays";
    EXPECT_TRUE(has(b.body, "The role tags were changed since this page was opened; nothing was saved.")) << b.body;
    EXPECT_TRUE(has(b.body, "name=\"job_2\" value=\"Kit\""));
    // The refused page already carries the value of the current file, so sending it again from
    // there passes the check.
    EXPECT_TRUE(has(b.body, "name=\"tags_seen\" value=\"" + drawn_tags_seen() + "\""));
  }
  const Answer again =
      staff_tags_action(install_.data(), {{"job_1", {"Set pieces"}}, {"job_2", {"Kit"}}, {"tags_seen", {drawn_tags_seen()}}});
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(Json::parse(read_text(tags))["staff_jobs"], (Json{{"1", "Set pieces"}, {"2", "Kit"}}));
}

// A form sends only the rows the user changed: a refused form drawn again shows the other rows as they
// now are, and a row sent as it was drawn is left as it is, whatever another tab saved in it.
TEST_F(OrrelPageTest, ARefusedTagFormSendsOnlyTheChangedRows) {
  two_staff();
  const fs::path tags = staff::DEFAULT_TAG_PATH();
  const std::string seen_by_both = drawn_tags_seen();
  // Each row has a hidden twin, was_job_ and the id, with the value it was drawn with. A row
  // counts as changed when the two differ.
  ASSERT_TRUE(has(_staff_page(install_.data()), "name=\"was_job_1\" value=\"\""));
  // Tab A sets Ann's tag; tab B, drawn before, sets Bo's and leaves Ann's row as it was drawn.
  ASSERT_EQ(staff_tags_action(install_.data(), {{"job_1", {"Set pieces"}}, {"was_job_1", {""}}, {"tags_seen", {seen_by_both}}})
                .status,
            303);
  // Ann's row is empty in both fields and thus untouched, Bo's went from empty to "Kit". The
  // form's tags_seen dates from before the first tab's save, so it is refused first.
  const QueryMap tab_b{{"job_1", {""}}, {"was_job_1", {""}}, {"job_2", {"Kit"}}, {"was_job_2", {""}}, {"tags_seen", {seen_by_both}}};
  const Answer refused = staff_tags_action(install_.data(), tab_b);
  EXPECT_EQ(refused.status, 409);
  EXPECT_TRUE(has(refused.body, "name=\"job_1\" value=\"Set pieces\"")) << "the row B did not change shows A's tag";
  // The hidden value moves along with the row. If it stayed empty, the next post would take Ann's
  // tag for something typed in this tab.
  EXPECT_TRUE(has(refused.body, "name=\"was_job_1\" value=\"Set pieces\""));
  EXPECT_TRUE(has(refused.body, "name=\"job_2\" value=\"Kit\"")) << "the row B changed keeps what B typed";
  // Sent as it was drawn, Ann's row is not a change, even on a page that passes the check.
  QueryMap resent = tab_b;
  // Now the check passes and only the hidden fields protect Ann's tag: read alone, her empty field
  // would mean that the tag is to be removed.
  resent["tags_seen"] = {drawn_tags_seen()};
  EXPECT_EQ(staff_tags_action(install_.data(), resent).status, 303);
  EXPECT_EQ(Json::parse(read_text(tags))["staff_jobs"], (Json{{"1", "Set pieces"}, {"2", "Kit"}}));
}

TEST_F(OrrelPageTest, StaffPageListsTheFormRowsAndQuotas) {
  // The world's other staff are left out, whatever form the club id takes.
  write("staff.json", Json{{"managed_club_uid", 7},
                           {"staff", Json::array({{{"club_uid", 7}, {"uid", 1}, {"name", "<i>Ann</i>"},
                                                   {"job_title", "COACH"}},
                                                  {{"club_uid", 8}, {"uid", 2}, {"name", "Other club"}},
                                                  {{"uid", 3}, {"name", "No club"}},
                                                  {{"club_uid", "7"}, {"uid", 4}, {"name", "Id as text"}},
                                                  {{"club_uid", 70}, {"uid", 5}, {"name", "Seventy"}},
                                                  "not a record"})}});
  const std::string html = _staff_page(install_.data());
  EXPECT_TRUE(has(html, "name=\"job_1\""));
  EXPECT_TRUE(has(html, "name=\"job_4\""));
  // Searched for in the whole page, so these people may appear neither in the form nor in the
  // staff table.
  for (const char* left_out : {"job_2", "job_3", "job_5", "Other club", "No club", "Seventy"})
    EXPECT_FALSE(has(html, left_out)) << left_out;
  // The name is markup on purpose: it must arrive escaped, and the raw tag may not occur anywhere
  // on the page.
  EXPECT_TRUE(has(html, "&lt;i&gt;Ann&lt;/i&gt;"));
  EXPECT_FALSE(has(html, "<i>Ann</i>"));
  EXPECT_TRUE(has(html, "role quota"));
  EXPECT_TRUE(has(html, "Find a coach"));
}

}  // namespace
}  // namespace fmk::ui
