/*
 * Runs the club pages over small run folders written by the tests and compares the tables,
 * sentences and HTML that come out with results worked out by hand. Input goes in as JSON and CSV
 * files under run(), and the functions called are given that folder, so the files on disk are the
 * state shared by the steps of a test. SetUp writes the save context first; writing the same name
 * again replaces it. Order therefore matters inside the longer tests: a file left by an earlier
 * step still counts in the next one.
 */
#include "fm_kestry/ui/club_pages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/opposition/briefing.hpp"
#include "fm_kestry/ui/run_fixture.hpp"
#include "fm_kestry/ui/seasons.hpp"

namespace fmk::ui {
namespace {

class ClubPagesTest : public ::testing::Test, public RunFixture {
 protected:
  // Club 1 is the managed club, which is why the tests put "Us" first in their name lists. Tests
  // that need a team id, a budget or another date write this file again.
  void SetUp() override {
    json("save_context.json", {{"managed_club_uid", 1}, {"managed_club_name", "Us FC"}, {"game_date", "2027-01-14"}});
  }
  // One played league fixture per (home, away, home goals, away goals); clubs 1..n named by `names`.
  void fixtures(const std::vector<std::tuple<int, int, int, int>>& games, const std::vector<std::string>& names,
                const std::string& competition = "10") {
    // There is no date column here, so tests built on this helper say nothing about seasons.
    std::string csv = "competition_id,home_club_uid,away_club_uid,home_club_short_name,away_club_short_name,"
                      "home_goals,away_goals\n";
    // Club ids start at 1 and index names with id - 1, so names needs an entry up to the highest
    // id used. Spare names do no harm: a club without a game gets no row. Names are written
    // without quotes and must not hold a comma.
    for (const auto& [h, a, hg, ag] : games)
      csv += competition + "," + std::to_string(h) + "," + std::to_string(a) + "," + names[h - 1] + "," +
             names[a - 1] + "," + std::to_string(hg) + "," + std::to_string(ag) + "\n";
    text("fixtures.csv", csv);
  }
  std::vector<std::string> table_names() {
    std::vector<std::string> out;
    for (const auto& r : _league_table(run()).rows) out.push_back(r.name);
    return out;
  }
};

// Dee beats Us 3-2 and Us beats Eee 1-0, so Dee and Us both have 3 points and 3 goals for. Dee
// leads on goal difference, +1 against 0. Bee and Cee drew 1-1 and are equal in everything but the
// name.
TEST_F(ClubPagesTest, LeagueTableOrder) {
  json("diagnosis.json", {{"diagnosis_competition_id", "10"}});
  // B and C level on points, goal difference and goals for: by name. D has more goals for than A.
  fixtures({{3, 2, 1, 1}, {4, 1, 3, 2}, {1, 5, 1, 0}}, {"Us", "Bee", "Cee", "Dee", "Eee"});
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Dee", "Us", "Bee", "Cee", "Eee"}));
  const auto table = _league_table(run());
  EXPECT_EQ(table.our_name, "Us");
  EXPECT_TRUE(table.rows[1].ours);
  EXPECT_EQ(table.rows[1].position, 2);
  // Two goals in the defeat by Dee plus one against Eee.
  EXPECT_EQ(table.rows[1].gf, 3);
  EXPECT_EQ(table.rows[1].lost, 1);
  // A cup is never the league table, whatever the first match of the team was.
  fixtures({{1, 2, 1, 0}}, {"Us", "Bee"}, "20");
  // diagnosis.json still names competition 10 while the fixture list now holds just a match of 20,
  // so there is nothing to build a table from.
  EXPECT_TRUE(table_names().empty());
}

TEST_F(ClubPagesTest, EveryLeagueTableCountsThisSeasonOnly) {
  // Two seasons of one competition in the fixture list (the save keeps last season's May rounds), a cup
  // tie and a coming match. Without a diagnosis the league and its start are worked out as it does.
  json("save_context.json", {{"managed_club_uid", 1}, {"managed_team_id", 11}, {"managed_club_name", "Us FC"},
                             {"game_date", "2027-01-14"}});
  // The cup row (20) stands before the league row (10) and has fewer matches, so taking the first
  // row of the team would pick the wrong competition.
  text("team_season_stats.csv", "team_id,team_slot,competition_id,matches_played\n11,0,20,1\n11,0,10,3\n");
  text("fixtures.csv",
       "competition_id,date,home_team_id,away_team_id,home_club_uid,away_club_uid,home_club_short_name,"
       "away_club_short_name,home_goals,away_goals\n"
       "10,2026-05-10,11,12,1,2,Us,Bee,0,4\n10,2026-05-17,13,11,3,1,Cee,Us,3,0\n"
       "10,2026-08-09,11,12,1,2,Us,Bee,2,0\n20,2026-09-01,11,13,1,3,Us,Cee,5,0\n"
       "10,2026-09-20,12,11,2,1,Bee,Us,1,1\n10,2026-10-30,11,12,1,2,Us,Bee,1,0\n"
       "10,2026-11-20,13,11,3,1,Cee,Us,,\n"
       "10,2026-12-13,11,13,1,3,Us,Cee,0,3\n10,2027-01-03,12,13,2,3,Bee,Cee,1,1\n10,2027-01-17,11,12,1,2,Us,Bee,,\n");
  // The save left one played fixture unscored; its joined match record has the 3-0.
  text("team_match_stats.csv", "date,competition_id,home_team_id,away_team_id,home_goals,away_goals,match_join_status\n"
                               "2026-11-20,10,13,11,3,0,matched\n2026-11-20,10,13,11,3,0,matched\n");
  // The 3-0 record is in the file twice but must count once; twice would give 6 played and 10
  // conceded. Cee and Us both reach 7 points (two wins and a draw each), and Cee is first with
  // goal difference +6 against -3.
  const auto table = _league_table(run());
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].name, "Cee");
  const LeagueRow& us = table.rows[1];
  EXPECT_TRUE(us.ours);
  EXPECT_EQ(us.played, 5);  // both 0-3 losses count; last season's two and the cup tie do not
  // Scores of Us this season: 2-0, 1-1, 1-0, 0-3 and 0-3, which makes 4 for and 7 against.
  EXPECT_EQ(us.gf, 4);
  EXPECT_EQ(us.ga, 7);
  // The seasons record and the briefing's strength table count the same matches.
  const auto snap = snapshot(run());
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ((*snap)["league"]["played"], 5);
  EXPECT_EQ((*snap)["league"]["goals_against"], 7);
  const CompactTable fixtures = read_csv(run() / "fixtures.csv");
  const auto scope = diagnosis::league_scope(run());
  ASSERT_TRUE(scope.has_value());
  // The first league match after the summer gap that follows 2026-05-17.
  EXPECT_EQ(scope->season_start, "2026-08-09");
  // The match on the cut-off day itself has no score yet, so it adds nothing. Teams are looked up
  // here by team id (11), not by club uid (1).
  EXPECT_EQ(diagnosis::current_league_table(run(), std::string("2027-01-17")).team("11")->played, 5);
  // Without the match records the fixture list alone counts what it scores.
  const Json briefing = opposition::league_table(fixtures, scope->competition_id, std::string("2027-01-17"), scope->season_start);
  EXPECT_EQ(briefing["11"]["played"], 4);
  // Cee's 3-0 win over Us on 2026-12-13 and the 1-1 with Bee. The win known just from the match
  // records would make it 7.
  EXPECT_EQ(briefing["13"]["points"], 4);
  // A save of the summer before: its own season's two May rounds, never the rounds still to come.
  json("save_context.json", {{"managed_club_uid", 1}, {"managed_team_id", 11}, {"game_date", "2026-06-20"}});
  EXPECT_EQ((*snapshot(run()))["league"]["played"], 2);
  // The May defeats 0-4 and 3-0 give 4 + 3 conceded. The total equals the later season's 7 by
  // chance, so the played count is what tells the two apart.
  EXPECT_EQ((*snapshot(run()))["league"]["goals_against"], 7);
  // Back to the January save, because the checks below expect the season that began in August.
  json("save_context.json", {{"managed_club_uid", 1}, {"managed_team_id", 11}, {"managed_club_name", "Us FC"},
                             {"game_date", "2027-01-14"}});
  // A damaged diagnosis configuration fails the diagnosis, never the table of the pages and the seasons.
  const std::filesystem::path metrics = scratch_.root() / "config" / "fm27_diagnosis_metrics.json";
  // The text stops inside a key, so it cannot be parsed as JSON.
  fmk::testing::write_text(metrics, R"({"current_season_split": {"off_season_gap)");
  EXPECT_EQ(diagnosis::league_scope(run())->season_start, "2026-08-09");
  EXPECT_EQ(diagnosis::current_league_table(run(), std::string("2027-01-17")).team("11")->played, 5);
  EXPECT_EQ(_league_table(run()).rows.size(), 3u);
  // Removed so that the last checks depend on diagnosis.json alone.
  std::filesystem::remove(metrics);
    // The diagnosis's own scope holds when there is one.
  json("diagnosis.json", {{"diagnosis_competition_id", "10"}, {"current_season_split", {{"season_start", "2026-12-01"}}}});
  EXPECT_EQ(_league_table(run()).rows.size(), 3u);
  // From 2026-12-01 on there are two scored league matches, Us against Cee and Bee against Cee.
  // That still gives three rows, but a single match for Us.
  EXPECT_EQ((*snapshot(run()))["league"]["played"], 1);
}

// Compares the race sentence for a lead on goal difference, a lead of one point, a lead of several
// points and a place behind the leader.
TEST_F(ClubPagesTest, LeagueRaceLines) {
  json("diagnosis.json", {{"diagnosis_competition_id", "10"}});
  struct Case {
    std::vector<std::tuple<int, int, int, int>> games;
    std::string line;
  };
  const std::vector<std::string> names{"Us", "Two", "Three", "Four", "Five"};
  // In the third case Two and Four both have 1 point from the same 1-1, so the name decides and
  // Four is the club named as second. In the last, Us has 0 points behind Two (3), Four and Three
  // (1 each), hence fourth place.
  const Case cases[] = {
      {{{1, 3, 2, 0}, {2, 4, 1, 0}}, "You top the league on goal difference, level on points with Two."},
      {{{1, 3, 1, 0}, {2, 4, 1, 1}, {5, 2, 0, 0}}, "You lead the league, 1 point clear of Two."},
      {{{1, 3, 1, 0}, {2, 4, 1, 1}}, "You lead the league, 2 points clear of Four."},
      {{{2, 1, 1, 0}, {3, 4, 1, 1}}, "4. place, 3 points behind Two."},
  };
  for (const auto& c : cases) {
    fixtures(c.games, names);
    const std::string card = _league_race(run());
    EXPECT_TRUE(has(card, c.line)) << card;
  }
  // Fewer than four clubs: no card.
  fixtures({{1, 2, 1, 0}}, names);
  // Five names are passed but one game is played, so the table has two clubs.
  EXPECT_EQ(_league_race(run()), "");
}

TEST_F(ClubPagesTest, DecisionsOfTheWeek) {
  // Counted from 2027-01-14, day 0 and day 365 are inside the window, yesterday and day 366
  // outside, which leaves six. They sort by end date and then name; Alpha's time of day must be
  // ignored, or he would come after Beta and Loaned.
  json("squad_players.json",
       {{"players",
         {{{"name", "Ends today"}, {"contract_end", "2027-01-14"}},
          {{"name", "Yesterday"}, {"contract_end", "2027-01-13"}},
          {{"name", "In 365 days"}, {"contract_end", "2028-01-14"}},
          {{"name", "In 366 days"}, {"contract_end", "2028-01-15"}},
          {{"name", "Beta"}, {"contract_end", "2027-06-30"}},
          {{"name", "Alpha"}, {"contract_end", "2027-06-30T00:00:00"}},
          {{"name", "Loaned"}, {"contract_end", "2027-06-30"}, {"loaned_out", true}},
          {{"name", "Fifth"}, {"contract_end", "2027-07-01"}}}}});
  json("vantor_plan.json", {{"decision", "change"}, {"change", {{"fm_setting", "Slot 4 (DC): press_more -> less"}}}});
  // An injury that ends on the game date still counts, one that ended the day before does not.
  json("injuries.json", {{"injuries",
                          {{{"player_name", "Hurt"}, {"date", "2027-01-14"}},
                           {{"player_name", "Healed"}, {"date", "2027-01-13"}}}}});
  const auto items = decision_items(run());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, "Tactic");
  EXPECT_EQ(items[0].text, "Try one change before the next match: Centre-back: press more → less");
  EXPECT_EQ(items[1].text,
            "6 contracts end within a year: Ends today, Alpha, Beta, Loaned (on loan) and 2 more. Renew or sell.");
  EXPECT_EQ(items[1].target, "/orrel");
  EXPECT_EQ(items[2].text, "Hurt is injured until 2027-01-14.");
  // Hurt at his loan club: his loan club's loss, no call of ours.
  json("injuries.json", {{"injuries", {{{"player_name", "Loaned"}, {"date", "2027-02-01"}}}}});
  // The tactic and contract items remain.
  EXPECT_EQ(decision_items(run()).size(), 2u);

  // The squad file may also be a bare list without the "players" key. Loaned is no longer marked
  // as loaned out in it, so his injury from the step before is the third item again.
  json("squad_players.json", Json::array({{{"name", "Only"}, {"contract_end", "2027-03-01"}}}));
  json("vantor_plan.json", {{"decision", "change"}});
  const auto one = decision_items(run());
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].text, "Try one tactical change.");
  EXPECT_EQ(one[1].text, "1 contract ends within a year: Only. Renew or sell.");
  EXPECT_TRUE(has(_decisions_card(run()), "<li><b>Contracts</b> · 1 contract ends"));

  // Without a readable game date no item is given, not even the tactic one, and the card
  // disappears instead of showing an empty list.
  json("save_context.json", {{"game_date", "soon"}});
  EXPECT_TRUE(decision_items(run()).empty());
  EXPECT_EQ(_decisions_card(run()), "");
}

TEST_F(ClubPagesTest, FinancesAdvice) {
  // Builds one row of the finance file; the balance is the same in each because no check depends
  // on it.
  auto month = [](const char* m, double net, double budget, double payroll, double room) {
    return Json{{"month", m},
                {"net", {{"eur", net}}},
                {"wage_budget_weekly", {{"eur", budget}}},
                {"wage_payroll_weekly", {{"eur", payroll}}},
                {"wage_headroom_weekly", {{"eur", room}}},
                {"balance", {{"eur", 1000000}}}};
  };
  struct Case {
    Json rows;
    std::vector<std::string> shown, hidden;
  };
  // Two losses in three months are "most", one in two is not. At 96% used the budget is almost
  // full, while at 95% the page still offers the headroom of 5000 as €5K. A budget of 0 gives no
  // percentage at all, and a month that cannot be read is shown as written.
  const Case cases[] = {
      {{month("2026-12", 5, 100000, 96000, 4000), month("2026-11", -5, 0, 0, 0), month("2026-10", -5, 0, 0, 0)},
       {"The club lost money in most recent months", "The wage budget is almost full", "96% of the wage budget used",
        "December 2026 · from your save, in euros."},
       {"You can add about"}},
      {{month("2026-12", 5, 100000, 95000, 5000), month("2026-11", -5, 0, 0, 0)},
       {"You can add about €5K a week in wages.", "95% of the wage budget used"},
       {"lost money", "almost full"}},
      {{month("13th", 5, 0, 0, 0)}, {"13th · from your save"}, {"You can add about", "% of the wage budget"}},
  };
  for (const auto& c : cases) {
    json("club_finances.json", {{"rows", c.rows}});
    const std::string page = _finances_page(run());
    for (const auto& s : c.shown) EXPECT_TRUE(has(page, s)) << s << "\n" << page;
    for (const auto& s : c.hidden) EXPECT_FALSE(has(page, s)) << s;
  }
  // A row that is not an object is skipped, which leaves no month to show.
  json("club_finances.json", {{"rows", Json::array({"not a month"})}});
  EXPECT_TRUE(has(_finances_page(run()), "No finance data in the last analysis."));
}

TEST_F(ClubPagesTest, DepartmentHandoffs) {
  text("handoff/orrel_to_vantor.json", "[1, 2]");
  text("handoff/vantor_to_orrel.json", "{not json");
  // The first request has no status and shows the file's "sent"; the second shows its own "done".
  // The plain string in the list is passed over.
  json("search_requests.json",
       {{"status", "sent"},
        {"requests",
         {{{"request_id", "req-1"}, {"need", "A <striker>"}, {"answered", true}},
          {{"position", "DC"}, {"status", "done"}, {"answered", false}},
          "not an item"}}});
  json("handoff/kestry_to_orrel.json", {{"items", Json::array()}});
  const std::string page = _department(run());
  // The list and the unreadable file each show the empty-state block.
  size_t empties = 0;
  // Each search starts one past the last hit, so the loop ends after the final block.
  for (size_t at = page.find("class=\"empty\""); at != std::string::npos; at = page.find("class=\"empty\"", at + 1))
    ++empties;
  EXPECT_EQ(empties, 2u);
  for (const char* text : {"ORREL → KESTRY", "A &lt;striker&gt;", "sent", "yes", "done", "no",
                           "name=\"request_id\" value=\"req-1\"", "No handoff items."})
    EXPECT_TRUE(has(page, text)) << text;
  // Only an item with an id gets the search button.
  EXPECT_EQ(page.find("Search in KESTRY"), page.rfind("Search in KESTRY"));
}

TEST_F(ClubPagesTest, DepartmentItemNamedByARecordShowsWhatItAsksFor) {
  // The request sits inside "item" with the answer beside it, and the page has to look into the
  // inner record. A null field gets no mention, and a flag is not printed as the word True.
  json("handoff/kestry_to_orrel.json",
       {{"items", Json::array({{{"item", {{"id", "orrel-1"}, {"position", "DR"}, {"age_max", nullptr}, {"urgent", true}}},
                                {"answered", true}}})}});
  const std::string page = _department(run());
  EXPECT_TRUE(has(page, "<td>Right-back</td>")) << page;
  EXPECT_FALSE(has(page, "age_max"));
  EXPECT_FALSE(has(page, "True"));
}

TEST_F(ClubPagesTest, HomeCardsWithoutData) {
  const std::string cards = _home_cards(run());
  for (const char* text : {"Not enough data yet", "No squad risk rows are recorded.", "No active squad need is recorded.",
                           "Open VANTOR", "Open ORREL", "Open KESTRY", "card vt", "card ol", "card ky"})
    EXPECT_TRUE(has(cards, text)) << text;
  // The list holds a stray string before the real risk; the string must be skipped and the risk
  // still shown under its position name.
  json("squad_report.json", {{"risks", {"x", {{"position", "DC"}, {"what", "ignored"}}}}});
  EXPECT_TRUE(has(_home_cards(run()), "Centre-back: "));
}

TEST_F(ClubPagesTest, DeveloperHomeHasTheHomeCardsAndTheSaveCard) {
  json("save_context.json", {{"managed_club_name", "A & <B> FC"}, {"transfer_budget_eur", 2500000}});
  // The save parameter names a path that does not exist, so the save card has to report it while
  // the rest of the page is still built.
  const std::string page = developer_home(run(), QueryMap{{"save", {"missing"}}});
  for (const char* text : {"Your tamsel advises. You manage.", "Open VANTOR", "This week", "A &amp; &lt;B&gt; FC",
                           "€2.50M", "id=\"save-file\"", "No file was found at that path.", "Current save: not set"})
    EXPECT_TRUE(has(page, text)) << text;
}

}  // namespace
}  // namespace fmk::ui
