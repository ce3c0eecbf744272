/*
 * Checks the HTML and text that the office, squad and player profile pages produce, by comparing
 * strings. The first tests call the formatting helpers in office directly and need no run folder.
 * The rest follow one path: the test writes the JSON or CSV files an analysis would leave behind,
 * calls render_office, render_squad or office::_profile on run(), and looks for exact fragments in
 * the returned page. Pages read those files at each call, so a test can rewrite a file and draw
 * again to see the next state. OfficeTest supplies the save context that most page tests start
 * from, and SquadTest adds a small squad to it. The expected fragments include tags and class
 * names, so a change of markup has to be made here as well.
 */
#include "fm_kestry/ui/office.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <system_error>
#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/opposition/decision_record.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "support/scratch.hpp"
#include "fm_kestry/ui/run_fixture.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;

TEST(OfficeFormatsTest, MoneyDatesCrestsAndChips) {
  struct Case {
    const char* what;
    // Filled while the table is built, so every formatter has already run before the first
    // comparison. An exception from one row would end the test without naming that row.
    std::string got, want;
  };
  // The minus sign goes before the currency sign, and the size picks the unit: 2500000 becomes
  // 2.50M with two decimals, 750000 becomes 750K with none. The crest takes the first letters of
  // the first two words that count: "1." is skipped in "1. FC Nordberg", which leaves F and N. A
  // single word gives its first two letters.
  const Case cases[] = {
      {"money millions, negative", office::_money(-2500000), "-€2.50M"},
      {"money thousands", office::_money(750000), "€750K"},
      {"money zero", office::_money(0), "€0"},
      {"money of text", office::_money("750000"), "-"},
      {"money missing", office::_money(nullptr), "-"},
      {"short date", office::_date("2027-01-04T10:00:00"), "4 Jan"},
      {"short date not a date", office::_date("soon"), "-"},
      {"crest of two words", office::_crest_letters("Isenfeld Wanderers"), "IW"},
      {"crest of one word", office::_crest_letters("Ravheim"), "RA"},
      {"crest skips a leading number", office::_crest_letters("1. FC Nordberg"), "FN"},
      {"crest with dots as blanks", office::_crest_letters("St.Pauli"), "SP"},
      {"crest of no word", office::_crest_letters("1899"), "?"},
      {"rating hi from 7.2", office::_rating(7.2), "<span class=\"o-rating hi\">7.20</span>"},
      {"rating mid from 6.8", office::_rating(6.8), "<span class=\"o-rating mid\">6.80</span>"},
      {"rating lo under 6.8", office::_rating(6.79), "<span class=\"o-rating lo\">6.79</span>"},
      {"rating zero", office::_rating(0), "<span class=\"o-rating\">-</span>"},
      {"rating text", office::_rating("7.5"), "<span class=\"o-rating\">-</span>"},
      {"attribute a5 from 16", office::_attr(16), "<span class=\"o-attr a5\">16</span>"},
      {"attribute a4 from 13", office::_attr(13), "<span class=\"o-attr a4\">13</span>"},
      {"attribute a3 from 10", office::_attr(10), "<span class=\"o-attr a3\">10</span>"},
      {"attribute a2 from 7", office::_attr(7), "<span class=\"o-attr a2\">7</span>"},
      {"attribute a1 under 7", office::_attr(6), "<span class=\"o-attr a1\">6</span>"},
      {"attribute missing", office::_attr(nullptr), "<span class=\"o-attr\">-</span>"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row, each labelled by
  // its what text.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The headline ends at the first "." or ":", and the rest starts with a capital whatever the
// advice had. Empty advice still needs a headline, so it becomes a dash with nothing after it.
TEST(OfficeFormatsTest, VerdictHeadlineSplit) {
  struct Case {
    const char* advice;
    const char* head;
    const char* rest;
  };
  // In "Keep. Then: sell" the two cuts fall at different places: the head stops at the full stop,
  // the rest begins after the colon, and the word "Then" between them is dropped.
  const Case cases[] = {
      {"Keep him: he starts at DC. Renew soon.", "Keep him", "He starts at DC. Renew soon."},
      {"Sell in the summer. his value peaks", "Sell in the summer", "His value peaks"},
      {"Keep. Then: sell", "Keep", "Sell"},  // the rest follows the first ":"
      {"Keep him", "Keep him", ""},
      {"", "-", ""},
  };
  for (const auto& c : cases) {
    const auto [head, rest] = office::_advice_parts(c.advice);
    EXPECT_EQ(head, c.head) << c.advice;
    EXPECT_EQ(rest, c.rest) << c.advice;
  }
}

TEST(OfficeFormatsTest, ContractsWithinAYearAroundTheLeapDay) {
  // The first two dates lie one day apart, on either side of where a year from 29 February ends. A
  // null end date and a row with no contract_end key must both be passed over without an error.
  const std::vector<Json> squad{{{"contract_end", "2029-02-28"}}, {{"contract_end", "2029-03-01"}},
                                {{"contract_end", "2027-06-30"}}, {{"contract_end", nullptr}},
                                {{"name", "no contract"}}};
  struct Case {
    Json game_date;
    int want;
  };
  // Up to 28 February of the next year; a contract that has ended (by the day) is no longer ending, one
  // that ends today still is.
  const Case cases[] = {{"2028-02-29", 1},
                        {"2028-03-01", 2},
                        {"2027-07-01", 0},
                        {"2027-06-30", 1},
                        {"not a date", 0},
                        {nullptr, 0}};
  // From 2028-02-29 the year reaches 2029-02-28, so one contract counts. From 2028-03-01 it
  // reaches 2029-03-01, so both do. On 2027-07-01 the contract of 2027-06-30 ended the day before
  // and the others lie beyond the year, which gives 0. A game date that is text or null also gives
  // 0.
  for (const auto& c : cases) EXPECT_EQ(office::_contracts_within_year(squad, c.game_date), c.want) << c.game_date;
}

// Saves from several folders must be merged before they are sorted and cut to eight: odd numbers
// go to one folder and even ones to the other, so a sort within each folder would give the wrong
// order.
TEST(OfficeFormatsTest, RecentSavesNewestFirstAtMostEight) {
  fmk::testing::ScratchDir dir;
  const fs::path a = dir / "a", b = dir / "b";
  // Taken once and used for all ten files, so the gaps are exactly one minute. Files written in
  // quick succession could otherwise share a timestamp and leave the order open.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 10; ++i) {
    const fs::path file = (i % 2 ? a : b) / ("Career " + std::to_string(i) + ".fm");
    fmk::testing::write_text(file, "x");
    // File i is set 100 - i minutes back: Career 9 is the newest at 91 minutes and Career 0 the
    // oldest at 100. Keeping eight leaves 9 down to 2.
    fs::last_write_time(file, now - std::chrono::minutes(100 - i));
  }
  // Both decoys are made now, so they are newer than each of the ten saves and would take the
  // front place if they were accepted: one has the wrong extension, the other has the right one
  // but is a folder.
  fmk::testing::write_text(a / "notes.txt", "x");
  fs::create_directories(a / "folder.fm");
  // The third folder does not exist; it must add nothing and must not raise an error that loses
  // the saves of the other two.
  const auto saves = office::_recent_saves({a, b, dir / "missing"});
  // ASSERT, not EXPECT, because front() and back() on an empty vector are undefined.
  ASSERT_EQ(saves.size(), 8u);
  EXPECT_EQ(saves.front().filename(), "Career 9.fm");
  EXPECT_EQ(saves.back().filename(), "Career 2.fm");
}

// Joins googletest's fixture with RunFixture, whose helpers write into the run folder that run()
// hands to the pages. The leading :: is needed because a plain testing would find the namespace
// within fmk first.
class OfficeTest : public ::testing::Test, public RunFixture {
 protected:
  // Writes save_context.json anew with a usable club, date and budgets, then lets extra win key by
  // key. Passing {{"wage_budget_remaining_eur", nullptr}} therefore stores a null in place of the
  // default; it does not remove the key. A later call starts from the defaults again and forgets
  // what an earlier call added.
  void context(Json extra = Json::object()) {
    Json c{{"managed_club_uid", 7}, {"managed_club_name", "Isenfeld Wanderers"}, {"game_date", "2027-01-14"},
           {"transfer_budget_eur", 8967704.85}, {"wage_budget_remaining_eur", 282753.9}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    json("save_context.json", c);
  }
};

// Calls neither context() nor json(), so no card has a file to read. The heading falls back to
// "Your club", and each card must say in words what is lacking instead of staying blank.
TEST_F(OfficeTest, NoAnalysisShowsEveryEmptyState) {
  const std::string page = render_office(run());
  for (const char* text :
       {"Your club", "No analysis yet.", "Press Reload save, or pick a save below.", "Always use the newest save",
        "No FM27 save was found in Documents\\Sports Interactive\\Football Manager 27\\games.",
        "No fixture found in the last analysis.", "No league results yet.", "Nothing needs your call this week.",
        "No league matches yet.", "Not enough minutes played yet.",
        "Everyone is available, as far as the save shows. Suspensions are not read from the save yet.",
        "Not enough matches yet", "id=\"save-file\""})
    EXPECT_TRUE(has(page, text)) << text;
}

// The card turns to a warning when there is no room to spend: zero, below zero, or unknown. An
// unknown amount shows a dash but still warns, so missing data does not look like good news.
TEST_F(OfficeTest, WageRoomOfZeroOrMissingIsAWarning) {
  struct Case {
    Json room;
    const char* shown;
    bool warn;
  };
  const Case cases[] = {{0, "€0", true}, {nullptr, "-", true}, {-5000, "-€5K", true}, {41000, "€41K", false}};
  for (const auto& c : cases) {
    context({{"wage_budget_remaining_eur", c.room}});
    const std::string page = render_office(run());
    // The fragment runs from the class attribute through its closing quote to the amount, so it
    // tells both states apart: a plain card does not match the text with " warn", and a warning
    // card does not match the text without it.
    const std::string kpi = std::string("<div class=\"o-kpi") + (c.warn ? " warn" : "") +
                            "\"><small>Wage room / week</small><b>" + c.shown + "</b>";
    EXPECT_TRUE(has(page, kpi)) << c.room;
  }
}

TEST_F(OfficeTest, SaveCodeMessageShowsOnTheSaveCard) {
  context();
  // The same parameter is given twice and the last value counts, so "not_fm" is reported and the
  // "ok" before it is not.
  QueryMap query{{"save", {"ok", "not_fm"}}};
  const std::string page = render_office(run(), query);
  EXPECT_TRUE(has(page, "The file must be a Football Manager save (.fm).")) << page;
  EXPECT_FALSE(has(page, "Save file set."));
  // A code that the page does not know draws no notice at all; it is not echoed back to the user.
  EXPECT_FALSE(has(render_office(run(), QueryMap{{"save", {"bogus"}}}), "class=\"notice\""));
}

TEST_F(OfficeTest, SavePickerListsTheGameFolderSaves) {
  context();
  // The scratch folder's "home" stands in for the user's home, and the picker is expected to look
  // in the game's usual path below it.
  const fs::path games = scratch_ / "home" / "Documents" / "Sports Interactive" / "Football Manager 27" / "games";
  // The angle brackets are there to test escaping in both places the name is used, the button's
  // text and its value.
  fmk::testing::write_text(games / "Demo <Career>.fm", "x");
  const std::string page = render_office(run());
  EXPECT_TRUE(has(page, "Save: ")) << "an analysed save folds the picker";
  EXPECT_TRUE(has(page, ">Demo &lt;Career&gt;</button>"));
  // The button shows the name without its extension but submits the full path. The expected value
  // goes through _esc as well, because the scratch path differs from run to run and may itself
  // hold characters that need escaping.
  EXPECT_TRUE(has(page, "value=\"" + _esc((games / "Demo <Career>.fm").string()) + "\""));
}

TEST_F(OfficeTest, KeyFiguresNextMatchResultsAndTacticCall) {
  context();
  // Two months are given, and the bank balance card must show December's 51000000 as €51.00M, not
  // the single euro of November.
  json("club_finances.json", {{"rows",
                               {{{"month", "2026-12"}, {"balance", {{"eur", 51000000}}}},
                                {{"month", "2026-11"}, {"balance", {{"eur", 1}}}}}}});
  // Worked table: club 7 wins 2-0 and draws 1-1 for 3 + 1 = 4 points, club 8 loses once and beats
  // club 9 for 3 points, and club 9 has 1. That gives the "1st · 4 pts" and "2nd · 3 pts" looked
  // for below. The last row has no goals, so it is an unplayed match and must not count as a 0-0
  // draw.
  text("fixtures.csv",
       "competition_id,home_club_uid,away_club_uid,home_team_id,away_team_id,home_club_short_name,"
       "away_club_short_name,home_club_name,away_club_name,home_goals,away_goals\n"
       "1,7,8,70,80,Isenfeld,Thalhausen,Isenfeld Wanderers,Thalhausen Olympic,2,0\n"
       "1,9,7,90,70,Ravheim,Isenfeld,Ravheim FK,Isenfeld Wanderers,1,1\n"
       "1,8,9,80,90,Thalhausen,Ravheim,Thalhausen Olympic,Ravheim FK,3,0\n"
       "1,7,8,70,80,Isenfeld,Thalhausen,Isenfeld Wanderers,Thalhausen Olympic,,\n");
  // Source of our own form strip: the draw of 1 September comes before the win of 20 August, so it
  // reads D, W. The row without goals adds no letter.
  text("team_matches.csv",
       "date,competition_id,venue,opponent_team_id,goals_for,goals_against\n"
       "2026-09-01,1,away,90,1,1\n2026-08-20,1,home,80,2,0\nunplayed,1,home,80,,\n");
  // The id is text here and names the competition that the fixtures and matches above carry, which
  // makes them league matches for the table and the form.
  json("diagnosis.json", {{"diagnosis_competition_id", "1"}});
  // The instruction marked already_set is left out of the advice, so "play wider" follows its
  // label directly. The unknown letter X in last_results is there to be skipped.
  json("match_plan.json",
       {{"opponent_name", "Thalhausen Olympic"},
        {"fixture", {{"date", "2027-01-20"}, {"home_club_name", "Isenfeld Wanderers"}}},
        {"last_results", {{{"result", "L"}}, {{"result", "W"}}, {{"result", "X"}}}},
        {"briefing",
         {{"items", {{{"fm_setting", "close_down_more"}, {"already_set", true}}, {{"fm_setting", "play_wider"}}}},
          {"opposition_instructions", {{{"player", "A"}}, {{"player", "B"}}, {{"player", "C"}}, {{"player", "D"}}}}}}});
  // The game date is 2027-01-14 and the match is on 2027-01-20. Old Knock was due back on the 13th
  // and is gone from the page. Back Soon returns on the 18th, so he is on the absent card but not
  // out for the match. Jannik returns on the 23rd and misses it; the closing div right after his
  // status shows that he is the sole name there.
  json("injuries.json", {{"injuries",
                          {{{"player_name", "Old Knock"}, {"date", "2027-01-13"}},
                           {{"player_name", "Jannik <N>"}, {"date", "2027-01-23"}},
                           {{"player_name", "Back Soon"}, {"date", "2027-01-18"}}}}});
  // The reason is shown as a sentence: the underscore turns into a blank and the first letter into
  // a capital, giving "The press works".
  json("vantor_plan.json", {{"decision", "no change"}, {"reason", "the_press works"}});
  const std::string page = render_office(run());
  for (const char* text :
       {"<small>League</small><b>1st</b>", "<small>Points</small><b>4</b>", "<small>Bank balance</small><b>€51.00M</b>",
        "<small>Transfer budget</small><b>€8.97M</b>", "Isenfeld Wanderers · 14 Jan 2027", "1st · 4 pts · home",
        "2nd · 3 pts · away", "Next match <span class=\"o-num\">20 Jan · league</span>",
        "<b>For this opponent</b>play wider", "<b>Watch</b>A, B, C", "<b>Out for us</b>Jannik &lt;N&gt; <span class=\"pl-status out\">injured until 2027-01-23</span></div>",
        "Keep the tactic", "The press works", "<b>Thalhausen</b>", "1-1",
        // The absent card words a status as every page does.
        "<b>Jannik &lt;N&gt;</b> <span class=\"pl-status out\">injured until 2027-01-23</span>",
        "<b>Back Soon</b> <span class=\"pl-status", "injured until 2027-01-18</span>"})
    EXPECT_TRUE(has(page, text)) << text;
  EXPECT_FALSE(has(page, "Old Knock"));
  // Both strips newest first, as the opponent page's, and labelled so: theirs as the plan lists them,
  // unknown letters skipped; ours from the latest match back.
  EXPECT_TRUE(has(page, "<span class=\"o-form\"><i class=\"L\">L</i><i class=\"W\">W</i></span>"));
  // Expected from team_matches.csv, while the strip above it comes from last_results in the match
  // plan. The two are built from different files but must look the same.
  EXPECT_TRUE(has(page, "<span class=\"o-form\"><i class=\"D\">D</i><i class=\"W\">W</i></span>"));
  EXPECT_TRUE(has(page, "Form: the last five results, newest first"));
}

// The "In form" card weighs first-team form only: a U19 or reserve player rated in his own league is not
// listed beside the first team, however high his rating.
TEST_F(OfficeTest, InFormListsFirstTeamPlayersOnly) {
  context();
  struct Case {
    const char* name;
    Json team_slot;
    bool loaned_out;
    bool listed;
  };
  // The slot of the first team is 0, and it has to be recognised as a number and as text. Being
  // lent out removes a player even when his slot is 0.
  const std::vector<Case> cases{
      {"First Teamer", 0, false, true},
      {"Slot As Text", "0", false, true},
      {"Youth Star", 2, false, false},   // the U19s
      {"Reserve Ace", 1, false, false},  // the reserves
      {"Lent Away", 0, true, false},
  };
  // The players who must stay off the card get 7.9 and the listed ones 6.9, with equal minutes and
  // appearances. If the filter failed they would head the list, so neither their rating nor a lack
  // of playing time can hide the failure.
  Json players = Json::array();
  int id = 1;
  for (const Case& c : cases)
    players.push_back({{"player_id", id++}, {"name", c.name}, {"team_slot", c.team_slot}, {"loaned_out", c.loaned_out},
                       {"rating", c.listed ? 6.9 : 7.9}, {"minutes", 900}, {"appearances", 10}});
  json("squad_players.json", {{"managed_club_uid", 7}, {"players", players}});
  const std::string page = render_office(run());
  const size_t card = page.find("In form");
  // Has to stop the test here, since substr with npos as its start throws and would hide the real
  // reason.
  ASSERT_NE(card, std::string::npos);
  // Cuts the page from the card's title to the end of its section, so a name printed by some other
  // card does not count as listed.
  const std::string in_form = page.substr(card, page.find("</section>", card) - card);
  for (const Case& c : cases) EXPECT_EQ(has(in_form, c.name), c.listed) << c.name;
}

TEST_F(OfficeTest, TacticCallReadsTheDecision) {
  context();
  struct Case {
    Json plan;
    const char* head;
    const char* body;
  };
  // The decision word is read in several spellings: small or capital letters, and with a blank or
  // an underscore. The setting is rewritten for the reader: "Slot 4 (DC):" becomes "Centre-back:"
  // and "->" becomes an arrow. The case with an empty body checks the headline alone.
  const Case cases[] = {
      {{{"decision", "change"}, {"change", {{"fm_setting", "Slot 4 (DC): Defensive Line Standard -> Higher"}}}},
       "Make one change", "Centre-back: Defensive Line Standard → Higher"},
      {{{"decision", "KEEP"}, {"reason", "results are fine"}}, "Keep the tactic", "Results are fine"},
      {{{"decision", "NO_CHANGE"}}, "Keep the tactic", ""},
      {{{"decision", "DEFER"}}, "Not enough matches yet", "VANTOR needs a few league matches with this tactic."},
      // A slump whose areas all read clear gives an optional tweak; neither it nor a running trial is a
      // save short of matches.
      {{{"decision", "SMALL TWEAK"}, {"reason", "No area works worst in the recorded matches."}}, "Keep the tactic",
       "No area works worst in the recorded matches."},
      {{{"decision", "KEEP TRIAL"}, {"reason", "Give it at least 2."}}, "Keep the tactic", "Give it at least 2."},
      // A call on the season's reading of an area the last matches read clear says both in one sentence.
      {{{"decision", "CHANGE"},
        {"reason", "Over the season, defence is a REAL_PROBLEM; strongest attribute evidence: role."},
        {"change", {{"fm_setting", "Mentality: Balanced -> Cautious"}, {"area", "defence"}}},
        {"results_lane", {{"status", "available"}, {"window_matches", 3}, {"clear_areas", Json::array({"defence"})}}}},
       "Make one change",
       "Defence reads clear in the last 3 league matches but is a real problem over the season: the change rests on "
       "the season&#x27;s reading."},
  };
  for (const auto& c : cases) {
    json("vantor_plan.json", c.plan);
    const std::string page = render_office(run());
    EXPECT_TRUE(has(page, c.head)) << c.plan;
    EXPECT_TRUE(has(page, c.body)) << c.plan;
  }
  // A change decided on the dashboard is shown as decided, not asked for again; a deferred one still asks.
  // An optional tweak, once accepted, is the plan: the card no longer reads as keeping the tactic.
  context({{"save_sha256", "abc"}});
  // The context above stores "abc" as the hash of the save, and the same value is passed to
  // record_decision below, together with the very text of the plan's setting. That is what ties a
  // logged decision to the plan on the page.
  const std::string change = "Slot 4 (DC): Defensive Line Standard -> Higher";
  const std::string tweak = "Slot 12 (AMR): Player 7 -> Player 9";
  const Json change_plan = {{"decision", "change"}, {"change", {{"fm_setting", change}}}};
  const Json tweak_plan = {{"decision", "SMALL_TWEAK"},
                           {"reason", "No area works worst. Optional small tweak: " + tweak + "."},
                           {"change", {{"fm_setting", tweak}}}};
  // plan is a pointer so that several rows can share one plan and the loop can tell by address
  // which of the two a row uses.
  struct Decided {
    const Json* plan;
    const char* logged;
    const char* head;
    const char* line;
    const char* absent;
  };
  // The order of the rows matters. Nothing in the loop clears the log, so each page is drawn with
  // the decisions of the earlier rows still recorded: for the same setting "later" is followed by
  // "accepted" and then "rejected", and the latest must win. A rejected tweak leaves the tactic as
  // it was, so its headline stays "Keep the tactic", whereas a rejected change gets a headline of
  // its own.
  const Decided decided[] = {
      {&change_plan, "later", "Make one change", "<b>Deferred</b> · in the game 14.01.2027", "Change accepted"},
      {&change_plan, "accepted", "Change accepted", "in the game 14.01.2027", "Make one change"},
      {&change_plan, "rejected", "Change rejected", "in the game 14.01.2027", "Make one change"},
      {&tweak_plan, "later", "Keep the tactic", "Optional small tweak", "Change accepted"},
      {&tweak_plan, "rejected", "Keep the tactic", "Optional small tweak", "Change accepted"},
      {&tweak_plan, "accepted", "Change accepted", "in the game 14.01.2027", "Keep the tactic"}};
  for (const Decided& d : decided) {
    json("vantor_plan.json", *d.plan);
    const std::string setting = (*d.plan)["change"]["fm_setting"].get<std::string>();
    // The last argument is the date in the game; the card prints it as 14.01.2027.
    opposition::record_decision(setting, d.logged, "abc", std::string("VANTOR plan; dashboard: ") + d.logged,
                                decision_log_path(), "2027-01-14");
    const std::string page = render_office(run());
    EXPECT_TRUE(has(page, d.head)) << setting << " " << d.logged;
    EXPECT_TRUE(has(page, d.line)) << setting << " " << d.logged;
    EXPECT_FALSE(has(page, d.absent)) << setting << " " << d.logged;
    // The week's list agrees with the call card.
    EXPECT_EQ(has(page, "Try one change before the next match"), d.plan == &change_plan && std::string(d.logged) == "later")
        << setting << " " << d.logged;
  }
}

// A card whose file is missing because the step that makes it failed names that step, in words, and never
// says the save is short of matches or fixtures.
TEST_F(OfficeTest, CardsOfAFailedStepNameTheStep) {
  context();
  // None of the listed products is written, so the cards find their files missing and must look
  // here for the reason. The page turns the step's name into words: "diagnose" is shown as "the
  // tactic diagnosis" and "squad-report" as "the weekly squad report".
  json("failed_steps.json",
       {{"failed_steps",
         {{{"step", "diagnose"}, {"exit", 2}, {"products", {"diagnosis.json", "vantor_plan.json"}}},
          {{"step", "opponent"}, {"exit", 1}, {"products", {"match_plan.json"}}},
          {{"step", "squad-report"}, {"exit", 1}, {"products", {"squad_weekly.json"}}}}}});
  const std::string page = render_office(run());
  // These are the texts the same cards show when a file is missing without a failure; here they
  // would give the user a false reason.
  for (const char* wrong : {"Not enough matches yet", "No fixture found in the last analysis.",
                            "Nothing needs your call this week."})
    EXPECT_FALSE(has(page, wrong)) << wrong;
  // The last text belongs to the week's list, which depends on two of the failed steps and names
  // both in one sentence. The opponent step is not among them.
  for (const char* named : {"This step of the last analysis failed:</span> <b>the tactic diagnosis</b>",
                            "This step of the last analysis failed:</span> <b>the next opponent",
                            "Steps of the last analysis failed: the tactic diagnosis, the weekly squad report."})
    EXPECT_TRUE(has(page, named)) << named << "\n" << page;

  // Whole again: the cards say what the files say.
  json("failed_steps.json", {{"failed_steps", Json::array()}});
  // The product files are still missing, but with an empty list of failures the ordinary empty
  // text returns and the word "failed" is nowhere on the page.
  const std::string whole = render_office(run());
  EXPECT_TRUE(has(whole, "Not enough matches yet"));
  EXPECT_FALSE(has(whole, "failed"));
}

// The error box names what stopped the analysis: a shortage of the computer's or an unreadable settings
// file leaves the save out of it; only the save's own failure says the save could not be read.
TEST_F(OfficeTest, TheErrorBoxNamesTheCauseOfTheFailure) {
  context();
  struct Case {
    const char* what;
    // Returns int to fit run_locked. A lambda that only throws would be deduced as returning void
    // and could not be stored here, hence the written-out -> int in the cases.
    std::function<int()> run;
    const char* says;
  };
  // The cause is told by the type and the text of the exception. resource_unavailable_try_again is
  // what the standard library reports when a thread cannot be started, and "Too many open files"
  // is the system's wording for running out of file handles. An error of no known kind is shown
  // with its own message.
  const Case cases[] = {
      {"no thread",
       []() -> int { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       "the computer had no more threads to give it."},
      {"no file handle", []() -> int { throw OSError("Too many open files: '/run/diagnosis.json'"); },
       "the computer had no more files it could open at once."},
      {"the save", []() -> int { throw ValueError("Save integrity check failed: size changed during read"); },
       "This save could not be read:"},
      {"anything else", []() -> int { throw RuntimeError("the disk went away"); },
       "The analysis stopped:</b> the disk went away."},
  };
  for (const Case& c : cases) {
    // run_locked remembers the failure for the page and still lets the exception out to its
    // caller, so both effects are checked: the throw here, the error box on the page drawn next.
    EXPECT_ANY_THROW(run_locked(c.run, "Career.fm")) << c.what;
    const std::string page = render_office(run());
    EXPECT_TRUE(has(page, c.says)) << c.what << "\n" << page;
    // The comparison is true for one row, so the other three also prove that the save is not
    // blamed.
    EXPECT_EQ(has(page, "This save could not be read"), std::string(c.what) == "the save") << c.what;
  }
  // Written after the loop so the thrown causes above are not mixed up with a broken settings
  // file. This run fails by its return value of 2, not by throwing, and the page has to find the
  // cause in the file.
  fmk::testing::write_text(save_config::choice_file(), "{not json");
  EXPECT_EQ(run_locked([] { return 2; }, "Career.fm"), 2);
  const std::string page = render_office(run());
  EXPECT_TRUE(has(page, "the settings file <code>local_save.json</code> cannot be read.")) << page;
  EXPECT_FALSE(has(page, "This save could not be read"));
  // The remembered failure outlives the run_locked call, and without the reset it could show up on
  // pages drawn by later tests in the same process.
  testing::reset_run_state();
}

// Gives each test a squad of four at the club and one on loan, with gaps placed on purpose: Ari
// has no age, Keeper no rating, and Nobody no position, rating, minutes or contract. The string
// among the players must be skipped. Zed is the starter, Ari his second option and also in the
// second eleven, and Keeper in the second eleven alone, which gives the tags Starter, First cover
// and Squad.
class SquadTest : public OfficeTest {
 protected:
  void SetUp() override {
    context();
    json("squad_players.json",
         {{"players",
           {{{"player_id", 1}, {"name", "Zed"}, {"natural_positions", {"ST"}}, {"age", 30}, {"rating", 7.1},
             {"minutes", 900}, {"contract_end", "2027-06-30"}},
            {{"player_id", 2}, {"name", "Ari"}, {"natural_positions", {"ST", "AMC"}}, {"rating", 6.5},
             {"contract_end", "2029-06-30"}},
            {{"player_id", 3}, {"name", "Keeper"}, {"natural_positions", {"GK"}}, {"age", 19}, {"minutes", 1800},
             {"contract_end", "2026-06-30"}},
            {{"player_id", 4}, {"name", "Nobody"}, {"age", 25}},
            {{"player_id", 5}, {"name", "Away"}, {"natural_positions", {"DC"}}, {"loaned_out", true}, {"contract_end", "2027-05-31"}},
            "not a player"}}});
    json("squad_report.json", {{"best_xi", {{{"starter", {{"player_id", 1}}}, {"second_option", {{"player_id", 2}}}}}},
                               {"second_xi", {{{"player", {{"player_id", 2}}}}, {{"player", {{"player_id", 3}}}}}}});
  }
  // Reads the table's order from the page itself by collecting the text of each player link, from
  // the link's ">" to the next "<". It relies on one such link per row with the name directly
  // inside it. Names come back as they stand in the HTML, so one that needs escaping would be
  // returned escaped.
  static std::vector<std::string> order(const std::string& page) {
    std::vector<std::string> names;
    for (size_t at = page.find("<a href=\"/player?id="); at != std::string::npos;
         at = page.find("<a href=\"/player?id=", at + 1)) {
      const size_t open = page.find('>', at) + 1;
      names.push_back(page.substr(open, page.find('<', open) - open));
    }
    return names;
  }
};

TEST_F(SquadTest, SortsStablyByEachKey) {
  struct Case {
    std::vector<std::string> sort;
    std::vector<std::string> want;
  };
  // Missing values go last in each order: without an age Ari counts as 99 and falls behind Zed's
  // 30, and Keeper and Nobody, who have no rating, follow the two who do and keep their order. An
  // unknown key gives the default order. Away is missing from all lists because he is lent out.
  const Case cases[] = {
      {{}, {"Keeper", "Ari", "Zed", "Nobody"}},
      {{"bogus"}, {"Keeper", "Ari", "Zed", "Nobody"}},
      {{"rating", "age"}, {"Keeper", "Nobody", "Zed", "Ari"}},  // the last value counts; missing age is 99
      {{"rating"}, {"Zed", "Ari", "Keeper", "Nobody"}},
      {{"minutes"}, {"Keeper", "Zed", "Ari", "Nobody"}},
      {{"contract"}, {"Keeper", "Zed", "Ari", "Nobody"}},
  };
  for (const auto& c : cases) {
    QueryMap q;
    // The default case leaves the key out of the query altogether, as a plain visit to the page
    // does.
    if (!c.sort.empty()) q["sort"] = c.sort;
    EXPECT_EQ(order(render_squad(run(), q)), c.want) << (c.sort.empty() ? "default" : c.sort.back());
  }
}

TEST_F(SquadTest, HeadTabsStandingAndRedContracts) {
  // "other" is no known tab, so the first-team list is shown, yet the sort links still carry the
  // value through. The average age is (30 + 19 + 25) / 3 = 24.7, with Ari left out for want of an
  // age. Contracts ending within a year of 2027-01-14 are Zed's and Away's, so a player on loan
  // counts. Keeper's ended in 2026: it is still marked red in his row but is not in the count.
  const std::string page = render_squad(run(), QueryMap{{"tab", {"other"}}});
  for (const char* text :
       {"Isenfeld Wanderers · 1 in the best XI", "<small>First-team players</small><b>4</b>",
        "<small>Youth and reserves</small><b>0</b>", "<small>Average age (first team)</small><b>24.7</b>",
        // the contract that ended in 2026 is no longer ending
        "<small>Contracts ending &lt; 1 year</small><b>2</b>",
        "<small>On loan elsewhere</small><b>1</b>", "Whole squad (4)", "Loaned out (1)",
        "<span class=\"o-tag start\">Starter</span>", "<span class=\"o-tag cover\">First cover</span>",
        "<span class=\"o-tag\">Squad</span>", "<span class=\"o-red\">2027</span>", "<span class=\"o-red\">2026</span>",
        "href=\"/squad?tab=other&amp;sort=age\""})
    EXPECT_TRUE(has(page, text)) << text;
  EXPECT_FALSE(has(page, "<span class=\"o-red\">2029</span>"));
  const std::string loans = render_squad(run(), QueryMap{{"tab", {"loans"}}});
  EXPECT_EQ(order(loans), std::vector<std::string>{"Away"});
  // Every row names his role: one in neither eleven nor first cover, and one lent out; and his positions, or
  // that the save gives none.
  EXPECT_TRUE(has(page, "<tr><td><small class=\"muted\">unknown</small></td>")) << page;
  // Joining the two pages lets one check cover both: no row on either may have an empty cell.
  EXPECT_FALSE(has(page + loans, "<td></td>")) << page;
  EXPECT_TRUE(has(page, "<span class=\"o-tag\">Outside the best two XIs</span>")) << page;
  EXPECT_TRUE(has(loans, "<span class=\"o-tag\">On loan</span>")) << loans;
}

TEST_F(SquadTest, ProfileOfAnOwnKeeperAndOfAnotherClubsPlayer) {
  // Replaces the squad from SetUp. The profile data below has no contract, appearances or
  // attributes, so the figures on the card must come from this row, found by the id "3".
  json("squad_players.json",
       {{"players",
         {{{"player_id", 3}, {"name", "Keeper"}, {"natural_positions", {"GK"}}, {"contract_end", "2026-06-30"},
           {"appearances", 20}, {"minutes", 1800}, {"rating", 6.9},
           {"attributes", {{"handling", 16}, {"finishing", 3}, {"pace", 9}}}}}}});
  // The advice is cut as in the headline test: "Keep him" and "Cheap cover.". The player_quality
  // of 130 lies above the scale and must be shown as 100.0 with a bar of 100% width, so the bar
  // cannot run out of its box.
  const Json own{{"status", "available"}, {"name", "Keeper"}, {"age", 19}, {"club", "Isenfeld Wanderers"},
                 {"own_player", true}, {"basis", "attributes only (no league minutes yet)"},
                 {"position_choices", {{{"code", "GK"}, {"label", "Goalkeeper (GK)"}, {"selected", true}}}},
                 {"roles", {{{"position", "GK"}, {"role", "Sweeper Keeper"}, {"player_quality", 130}}}},
                 {"verdict",
                  {{"standing", "backup"}, {"position", "Goalkeeper"}, {"advice", "Keep him: cheap cover."},
                   {"notes", {"<young>"}}, {"fee_line", "at least €1.2M"}}}};
  const std::string page = office::_profile(run(), "3", own);
  for (const char* text :
       {"← Squad", "Backup · Goalkeeper", "<p class=\"o-big\">Keep him</p><p>Cheap cover.</p>", "<li>&lt;young&gt;</li>",
        "If a bid comes: at least €1.2M", "<h3>Goalkeeping</h3>", "<span class=\"o-attr a5\">16</span>",
        "<small>Contract</small><b>2026-06-30</b>", "<small>Apps / min</small><b>20 / 1800</b>",
        "<small>Rating</small><b>6.90</b>", "width:100%", "<span class=\"o-num\">100.0</span>", "No role scores"})
    EXPECT_EQ(has(page, text), std::string(text) != "No role scores") << text;
  // A keeper gets the goalkeeping group in place of the technical one, even though the row has a
  // value for finishing.
  EXPECT_FALSE(has(page, "<h3>Technical</h3>"));
  EXPECT_FALSE(has(page, "Rate him as:")) << "one choice offers nothing to pick";
  EXPECT_FALSE(has(page, "Estimated fee"));

  // Id 99 is not in the squad file, so season and contract read "unavailable". The null verdict
  // stands for a comparison that could not be made, and two position choices bring up the picker,
  // with the selected AMC marked as the current one.
  const Json other{{"status", "available"}, {"name", "Target"}, {"own_player", false}, {"fee_eur", 2500000},
                   {"financial_fit_label", "Within budget"}, {"transfer_realism_label", "Realistic"},
                   {"on_loan_at", "Ravheim FK"}, {"roles", Json::array()}, {"verdict", nullptr},
                   {"position_choices",
                    {{{"code", "ST"}, {"label", "Striker (ST)"}, {"selected", false}},
                     {{"code", "AMC"}, {"label", "Attacking midfield (AMC)"}, {"selected", true}}}}};
  const std::string theirs = office::_profile(run(), "99", other);
  for (const char* text :
       {"← Find players", "For your squad", "No comparison with your squad is available.", "Chance to sign: Realistic",
        "<small>Estimated fee</small><b>€2.50M</b>", "<small>Budget</small><b>Within budget</b>", "on loan at Ravheim FK",
        "Rate him as:", "href=\"/player?id=99&amp;pos=AMC\" aria-current=\"page\"",
        "No role scores: none of this position's roles can be rated from his attributes.",
        "Attributes are shown for players in your squad; for others, see their best roles.",
        "<small>Apps / min</small><b>unavailable</b>", "<small>Contract</small><b>unavailable</b>"})
    EXPECT_TRUE(has(theirs, text)) << text;
  // A player whom the save gives no position is not rated at one, and the card says so.
  Json unplaced = other;
  // Same player with no roles, but now the reason differs: with no position there is nothing to
  // rate him at, whereas before he had positions and lacked the attributes.
  unplaced["position_choices"] = Json::array();
  EXPECT_TRUE(has(office::_profile(run(), "99", unplaced), "No role scores: the save gives him no position on the pitch."));

  // Another club's player rated by the player search: his row's season and attributes, and the search's
  // score with the decimal the search shows, saying where it comes from.
  Json rated = other;
  // Figures are rounded for display: 80.02 to 80.0 and 3.46 years to 3.5. Here the years left
  // stand in for an end date that is not known.
  rated["roles"] = {{{"position", "DR"}, {"role", "Wing-Back"}, {"player_quality", 80.02}}};
  rated["position"] = "DR";
  rated["basis"] = "attributes + this season";
  rated["rated_against"] = {{"league_pool", "TOP_15"}, {"leagues", 15}, {"peers", 592}};
  rated["contract_years"] = 3.46;
  rated["appearances"] = 18;
  rated["minutes"] = 1451;
  rated["rating"] = 6.82;
  rated["attributes"] = {{"crossing", 14}, {"pace", 15}};
  const std::string searched = office::_profile(run(), "99", rated);
  for (const char* text :
       {"<small>Contract</small><b>3.5 years left</b>", "<small>Apps / min</small><b>18 / 1451</b>",
        "<small>Rating</small><b>6.82</b>", "<span class=\"o-num\">80.0</span>", "<h3>Technical</h3>",
        "<span class=\"o-attr a4\">14</span>",
        "Player quality 0-100 from the player search: against players at DR in the top 15 leagues · attributes + "
        "this season"})
    EXPECT_TRUE(has(searched, text)) << text;
  // The note explains why attributes are lacking, so it has to go once the row brings its own.
  EXPECT_FALSE(has(searched, "Attributes are shown for players in your squad"));

  // Without a profile the title is the plain word "Player" and the reason is escaped like other
  // text. An empty object has neither status nor reason and gets the general message.
  const std::string missing = office::_profile(run(), "x", Json{{"status", "unavailable"}, {"reason", "not <here>"}});
  EXPECT_TRUE(has(missing, "<h1>Player</h1>"));
  EXPECT_TRUE(has(missing, "not &lt;here&gt;"));
  EXPECT_TRUE(has(office::_profile(run(), "x", Json::object()), "Player not found."));
}

}  // namespace
}  // namespace fmk::ui
