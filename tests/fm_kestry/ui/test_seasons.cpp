/*
 * Checks how an analysis run becomes a season record and how a club's records are kept, compared
 * and drawn. The fixture's analysis() writes a run's input files; snapshot() turns them into one
 * record, archive() stores it in the club's folder, and load_seasons() and _seasons_page() read
 * that folder back. compare() is tested on literal records. Tests that need two seasons alternate
 * analysis() and archive(), since a later analysis() replaces the input files of the one before.
 */
#include "fm_kestry/ui/seasons.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"
#include "fm_kestry/ui/run_fixture.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;

TEST(SeasonLabelTest, JulyStartsTheSeason) {
  struct Case {
    const char* date;
    std::optional<std::string> want;
  };
  // The season begins on 1 July: 30 June 2026 still belongs to 2025/26. The second half of the
  // label has two digits, so 1999 gives 1999/00. A time after the date is accepted, but a month of
  // one digit, a year of two or an empty text gives no label.
  const Case cases[] = {{"2026-07-01", "2026/27"}, {"2026-06-30", "2025/26"}, {"2027-03-01", "2026/27"},
                        {"1999-12-31T10:00", "1999/00"}, {"2026-7-01", std::nullopt}, {"26-07-01", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(season_label(c.date), c.want) << c.date;
}

class SeasonsTest : public ::testing::Test, public RunFixture {
 protected:
  void analysis(const std::string& date, int minutes = 900, int pace = 12, bool league = true) {
    json("save_context.json", {{"game_date", date}, {"managed_club_uid", 200003},
                               {"managed_club_name", "Isenfeld <W>"}, {"managed_team_id", 1009}});
    // Player 2 belongs to club 9 and has to drop out. Player 3 gives the club uid as text and has
    // neither attributes nor statistics, which tests matching across types and the empty values.
    json("squad_players.json",
         {{"managed_club_uid", 200003},
          {"players",
           {{{"player_id", 1}, {"name", "Ünal"}, {"club_uid", 200003}, {"minutes", minutes}, {"rating", 7.1},
             {"ca", 140}, {"attributes", {{"pace", pace}, {"stamina", 10}}}, {"natural_positions", {"ST"}}},
            {{"player_id", 2}, {"name", "Other club"}, {"club_uid", 9}},
            {{"player_id", 3}, {"name", "No goals"}, {"club_uid", "200003"}, {"loaned_out", true}}}}});
    text("player_competition_stats.csv",
         "player_id,team_id,goals,expected_goals\n1,1009,2,0.456\n1,1009,x,0.1\n1,55,9,9\n");
    // The league's results this season: a win, a draw, a loss, a cup tie and a match still to come.
    json("diagnosis.json", {{"diagnosis_competition_id", "10"}});
    // An earlier call in the same test may have left a fixtures.csv in the run folder, so it is
    // deleted rather than merely not written; deleting a missing file is no error.
    if (!league) {
      fs::remove(run() / "fixtures.csv");
      return;
    }
    text("fixtures.csv",
         "competition_id,date,home_team_id,away_team_id,home_club_uid,away_club_uid,home_goals,away_goals\n"
         "10,2026-02-10,1009,2,200003,9,2,1\n10,2026-02-17,3,1009,8,200003,0,0\n20,2026-02-20,1009,4,200003,7,5,0\n"
         "10,2026-03-01,1009,5,200003,6,1,3\n10,2026-03-08,55,5,1,6,9,0\n10,2027-01-20,1009,2,200003,9,,\n");
  }
  fs::path file(const std::string& name) const { return paths::work("seasons", "club_200003", name); }
};

TEST_F(SeasonsTest, SnapshotRecordsTheSeason) {
  analysis("2027-01-14");
  const auto snap = snapshot(run());
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["season"], "2026/27");
  EXPECT_EQ((*snap)["club_uid"], 200003);
  // Competition 10 alone counts, and of it team 1009's matches that have goals: 2-1, 0-0 and 1-3
  // give 3 goals for, 4 against and 3 + 1 + 0 = 4 points. The 5-0 of competition 20, the 9-0
  // between other teams and the match without a score are left out.
  EXPECT_EQ((*snap)["league"], Json::parse(R"({"competition_id":"10","played":3,"won":1,"drawn":1,"lost":1,)"
                                           R"("goals_for":3,"goals_against":4,"points":4})"));
  ASSERT_EQ((*snap)["players"].size(), 2u);
  const Json& p = (*snap)["players"][0];
  EXPECT_EQ(p["player_id"], "1");
  // The goals field "x" adds nothing, yet the same row's expected goals still count: 0.456 + 0.1 =
  // 0.556, rounded to 0.56. The row of team 55 is not added.
  EXPECT_EQ(p["goals"], 2);
  EXPECT_EQ(p["xg"], 0.56);
  EXPECT_EQ(p["positions"], Json::array({"ST"}));
  EXPECT_EQ(p["ca"], 140);
  const Json& q = (*snap)["players"][1];
  // Having no statistics rows means unknown, so the figures are null and not 0.
  EXPECT_TRUE(q["goals"].is_null());
  EXPECT_TRUE(q["xg"].is_null());
  EXPECT_EQ(q["attributes"], Json::object());
  EXPECT_EQ(q["loaned_out"], true);
}

TEST_F(SeasonsTest, ArchiveKeepsTheLaterRecordOfASeason) {
  analysis("2027-01-14", 900);
  const auto path = archive(run());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, file("2026-27.json"));
  const std::string text = fmk::testing::read_text(*path);
  EXPECT_EQ(text.rfind("{\"schema_version\":1,\"season\":\"2026/27\",\"game_date\":\"2027-01-14\"", 0), 0u) << text;
  EXPECT_TRUE(text.find("Ünal") != std::string::npos);
  EXPECT_NE(text.back(), '\n');

  analysis("2026-11-30", 100);  // an older save of the same season
  // An older game date leaves the stored file untouched, but archive() still returns its path. An
  // equal date, as below, does replace it.
  EXPECT_EQ(archive(run()), path);
  EXPECT_EQ(fmk::testing::read_text(*path), text);
  analysis("2027-01-14", 950);  // the same date rewrites
  archive(run());
  EXPECT_NE(fmk::testing::read_text(*path), text);
  analysis("2026-06-20");
  EXPECT_EQ(archive(run()), file("2025-26.json"));
  const auto seasons = load_seasons("200003");
  ASSERT_EQ(seasons.size(), 2u);
  EXPECT_EQ(seasons[0]["season"], "2025/26");
}

TEST_F(SeasonsTest, WhatCannotBeArchivedIsSaidAndNeverWritten) {
  analysis("2027-01-14");
  // A stored record that cannot be parsed blocks the write instead of being replaced, while
  // load_seasons() merely leaves it out.
  fmk::testing::write_text(file("2026-27.json"), "{broken");
  EXPECT_THROW(archive(run()), OSError);
  EXPECT_EQ(fmk::testing::read_text(file("2026-27.json")), "{broken");
  EXPECT_TRUE(load_seasons("200003").empty());

  struct Case {
    Json context;
    const char* why;
  };
  const Case cases[] = {
      {{{"managed_club_uid", 5}}, "no game date"},
      {{{"game_date", "2027-01-14"}}, "no managed club uid"},
      {{{"game_date", "2027-01-14"}, {"managed_club_uid", "../.."}}, "no safe characters"},
  };
  // The squad file written above also names the club, so it is emptied: of these two files just
  // the context can then supply a uid.
  json("squad_players.json", Json::array());
  for (const auto& c : cases) {
    json("save_context.json", c.context);
    // archive() reports a refusal by an empty result; archive_or_explain() turns the same refusal
    // into a ValueError that carries the reason.
    EXPECT_FALSE(archive(run())) << c.why;
    try {
      archive_or_explain(run());
      ADD_FAILURE() << c.why;
    } catch (const ValueError& e) {
      EXPECT_TRUE(std::string(e.what()).find(c.why) != std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(paths::work("seasons", "club_")));
}

TEST(SeasonCompareTest, OrdersMovesAndRows) {
  const Json earlier = Json::parse(R"({"league":{"played":30},"players":[
    {"player_id":"1","rating":7.0,"minutes":100,"goals":null,"attributes":{"pace":10,"agility":10,"flair":10,"vision":10,"x":"a"}},
    {"player_id":"2","rating":6.5,"minutes":50,"goals":1,"attributes":{"pace":10}},
    {"player_id":"3","attributes":{"pace":10}}]})");
  const Json later = Json::parse(R"({"league":{"played":3},"players":[
    {"player_id":"2","name":"Two","rating":6.75,"minutes":80,"goals":3,"attributes":{"pace":11}},
    {"player_id":"9","name":"New"},
    {"player_id":"1","name":"One","rating":7.25,"minutes":90,"goals":2,"attributes":{"pace":13,"agility":7,"flair":12,"vision":10,"x":"b"}},
    {"player_id":"3","name":"Three","attributes":{"pace":11}}]})");
  // The limit of 2 caps the changes listed for a player, not the total: pace +3, agility -3 and
  // flair +2 make 2, though flair is not listed. Unchanged vision and the text value x are
  // ignored. Player 9 has no earlier record and gets no row.
  const auto rows = compare(earlier, later, 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["name"], "One");
  // A rise of 3 and a fall of 3 rank above a rise of 2, the equal ones by key; the total counts all.
  EXPECT_EQ(rows[0]["attribute_changes"], Json::parse(R"([["agility",-3],["pace",3]])"));
  EXPECT_EQ(rows[0]["attribute_total"], 2);
  EXPECT_EQ(rows[0]["rating"], 0.25);
  EXPECT_EQ(rows[0]["minutes"], -10.0);
  EXPECT_TRUE(rows[0]["goals"].is_null());
  // Equal totals keep the later snapshot's order.
  EXPECT_EQ(rows[1]["name"], "Two");
  EXPECT_EQ(rows[2]["name"], "Three");
  EXPECT_TRUE(compare(Json::parse(R"({"league":{"played":1},"players":[{"player_id":"7"}]})"), later).empty());
  // A season without league matches has no season figures to compare.
  Json no_league = earlier;
  no_league["league"] = nullptr;
  EXPECT_TRUE(compare(no_league, later).empty());
  EXPECT_TRUE(compare(later, no_league).empty());
}

TEST_F(SeasonsTest, ComparingWithASeasonWithoutLeagueMatchesSaysSo) {
  analysis("2026-06-20", 500, 10, false);
  archive(run());
  analysis("2027-01-14", 900, 13);
  archive(run());
  const std::string page = _seasons_page(run(), {});
  EXPECT_TRUE(has(page, "No league matches recorded"));
  EXPECT_TRUE(has(page, "2025/26 has no league matches recorded, so no player changes are shown."));
  EXPECT_FALSE(has(page, "pace +3"));
  EXPECT_FALSE(has(page, "+400"));
}

TEST_F(SeasonsTest, SeasonsPage) {
  EXPECT_TRUE(has(_seasons_page(run(), {}), "No season recorded yet."));
  analysis("2026-06-20", 500, 10);
  archive(run());
  analysis("2027-01-14", 900, 13);
  archive(run());
  std::string page = _seasons_page(run(), QueryMap{{"season", {"1990/91"}}});
  // An unknown season falls back to the latest one. Both records rate the player 7.1, hence the
  // change of 0.00, and the club's name appears escaped.
  for (const char* text : {"2025/26 · Isenfeld &lt;W&gt;", "Squad 2026/27", "3 played · 1W 1D 1L · 3–4 · 4 pts",
                           "Recorded on 2027-01-14", "<option selected>2025/26</option>", "<option selected>2026/27</option>",
                           "pace +3", "<td class=\"num\">0.00</td>", "+400", "table data-sortable",
                           "th class=\"sortable\" data-column=\"0\"", "<td class=\"num\">—</td>"})
    EXPECT_TRUE(has(page, text)) << text;
  EXPECT_FALSE(has(page, "CA/PA"));
  EXPECT_TRUE(has(page, "outline:2px solid var(--orrel)\"><h2><a href=\"/seasons?season=2026/27\""));
  page = _seasons_page(run(), QueryMap{{"season", {"2025/26"}}, {"from", {"2026/27"}}, {"to", {"nope"}}});
  EXPECT_TRUE(has(page, "Squad 2025/26"));
  EXPECT_TRUE(has(page, "no change"));  // "to" falls back to the last season: the same record twice
  set_mode("analytical");
  EXPECT_TRUE(has(_seasons_page(run(), {}), "<td class=\"num\">140/—</td>"));
}

}  // namespace
}  // namespace fmk::ui
