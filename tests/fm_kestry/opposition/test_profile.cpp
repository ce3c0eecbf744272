/*
 * Checks how the opponent is chosen and how his profile is computed from match, season and table
 * rows. Small hand-made rows go straight into the helper functions, with statuses and gaps set so
 * that each filter changes a number that can be worked out by hand. The later tests cover
 * select_opponent and then opponent_profile, which takes such a selection together with the rows
 * and the rules. Nothing is shared between the tests but the match helper.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {
namespace {

// The status argument applies to xG and shots only. The passes are fixed at 80 of 100 for a
// completion of 80 percent, and their two statuses differ, so both must be accepted. A null join
// status does not exclude the row.
Json match(const std::string& team, const std::string& date, const Json& xg, const Json& shots,
           const std::string& status = "verified", const Json& join = nullptr, const std::string& comp = "L1") {
  return Json{{"team_id", team},         {"date", date},       {"competition_id", comp},
              {"match_join_status", join}, {"xg_for", xg},       {"xg_for_status", status},
              {"shots", shots},          {"shots_status", status}, {"passes_attempted", 100},
              {"passes_attempted_status", "verified"}, {"passes_completed", 80},
              {"passes_completed_status", "save_consistent"}};
}

// The twelve joined league rows have xG equal to their day. Without the newest, which is
// unavailable, the mean of 1 to 11 is 66 / 11 = 6.0. Either of the rows with 50 would raise it if
// a filter let it through.
TEST(DataCentreProfile, WindowsTrendsAndFilters) {
  std::vector<Json> rows;
  for (int i = 1; i <= 12; ++i)
    rows.push_back(match("9", "2027-01-" + std::string(i < 10 ? "0" : "") + std::to_string(i), i, 10));
  rows[11]["xg_for_status"] = "unavailable";         // the newest row: a gap inside the windows
  rows.push_back(match("9", "2027-02-01", 50, 10, "verified", "unmatched"));  // not joined
  rows.push_back(match("9", "2027-02-02", 50, 10, "verified", nullptr, "CUP"));  // another competition
  const Json p = _data_centre_profile(rows, "9", "L1");
  EXPECT_EQ(p["status"], "save_consistent");
  EXPECT_EQ(p["own"]["xg_for"]["recorded_matches"], 11);
  EXPECT_DOUBLE_EQ(p["own"]["xg_for"]["mean_per_recorded_match"].get<double>(), 6.0);
  EXPECT_EQ(p["last_5"]["own"]["xg_for"]["recorded_matches"], 4);  // window taken before filtering
  EXPECT_DOUBLE_EQ(p["last_5"]["own"]["pass_completion_pct"]["mean_per_recorded_match"].get<double>(), 80.0);
  const Json& t = p["trend_vs_season"]["5"]["xg_for"];
  // The last five rows are days 8 to 12. Day 12 has no xG, so the window mean is (8 + 9 + 10 + 11)
  // / 4 = 9.5 against the season's 6.0.
  EXPECT_DOUBLE_EQ(t["difference"].get<double>(), 9.5 - 6.0);
  ASSERT_TRUE(t["difference_ci_95"].is_array());
  EXPECT_EQ(p["trend_vs_season"]["10"].size(), 25u);
  EXPECT_EQ(p["conceded"]["xg_against"]["status"], "unavailable");

  // With one match the window is the whole season, so the difference is 0 and no interval can be
  // given. The null competition means no filter, as the L1 row still counts.
  std::vector<Json> one = {match("9", "2027-01-01", 1, 10)};
  const Json single = _data_centre_profile(one, "9", nullptr)["trend_vs_season"]["5"]["xg_for"];
  EXPECT_DOUBLE_EQ(single["difference"].get<double>(), 0.0);
  EXPECT_TRUE(single["difference_ci_95"].is_null());
  EXPECT_EQ(_data_centre_profile(one, "8", nullptr)["status"], "unavailable");
}

TEST(XgPerShot, MinimumTeamsAndApprovedRows) {
  const std::vector<Json> rows = {match("1", "d", 2, 10), match("2", "d", 1, 10), match("3", "d", 3, 10),
                                  match("3", "d", 9, 0), match("4", "d", 9, 10, "derived")};
  struct Case {
    Json team;
    int64_t minimum;
    Json value, percentile;
  };
  // Team 1 has 2 / 10 = 0.2, between 0.1 and 0.3. One team below plus half of itself gives 1.5 / 3
  // = 50. With a minimum of 4 the percentile is gone but the value stays, so the derived row of
  // team 4 does not count towards the minimum.
  const std::vector<Case> cases = {{"1", 3, 0.2, 50.0}, {"1", 4, 0.2, nullptr}, {"4", 3, nullptr, nullptr}};
  for (const Case& c : cases) {
    const Json got = _xg_per_shot(rows, c.team, "L1", c.minimum);
    EXPECT_EQ(got["value"], c.value) << c.team << "/" << c.minimum;
    EXPECT_EQ(got["percentile"], c.percentile) << c.team << "/" << c.minimum;
    // The status follows the percentile, not the value, so a known value without enough teams is
    // still unavailable.
    EXPECT_EQ(got["status"], c.percentile.is_null() ? "unavailable" : "save_consistent");
  }
}

TEST(BallWinningAndPosition, CompositeNeedsEveryComponent) {
  auto row = [](const std::string& id, double a, const std::string& status_b) {
    return Json{{"team_id", id}, {"competition_id", "L1"}, {"a", a}, {"a_status", "verified"}, {"b", 1},
                {"b_status", status_b}, {"position", id}};
  };
  const std::vector<Json> rows = {row("1", 5, "verified"), row("2", 3, "verified"), row("3", 9, "unavailable")};
  const std::vector<std::string> comps = {"a", "b"};
  // Team 3 lacks component b and is left out, though its a is the highest. Of the two teams left,
  // team 1 is on top: (1 + 0.5) / 2 = 75 percent. If team 3 were ranked too, it would be 1.5 / 3 =
  // 50.
  EXPECT_EQ(_ball_winning(rows, &rows[0], comps, 2)["percentile"], 75.0);
  EXPECT_EQ(_ball_winning(rows, &rows[0], comps, 3)["status"], "unavailable");
  EXPECT_TRUE(_ball_winning(rows, &rows[2], comps, 2)["value"].is_null());
  EXPECT_TRUE(_ball_winning(rows, nullptr, comps, 0)["value"].is_null());

  const std::vector<Json> table = {Json{{"team_id", "7"}, {"competition_id", "L2"}, {"rank", "4"}},
                                   Json{{"team_id", "7"}, {"competition_id", "L1"}, {"league_position", "6"}}};
  Json no_position = rows[0];
  no_position.erase("position");
  no_position["table_competition_id"] = "L1";
  // The position in the team's own row comes first and is turned from text into a number. Without
  // one, the table row of the same team and competition is used, which gives 6 and not the 4
  // listed earlier. Without any row, the first table entry of the team answers.
  EXPECT_EQ(_league_position(&rows[1], table, "2"), (Json{{"value", 2.0}, {"status", "available"}}));
  EXPECT_EQ(_league_position(&no_position, table, "7")["value"], 6.0);
  EXPECT_EQ(_league_position(nullptr, table, "7")["value"], 4.0);
  EXPECT_EQ(_league_position(nullptr, table, "8")["status"], "unavailable");
}

}  // namespace
}  // namespace fmk::opposition

namespace fmk::opposition {
namespace {

TEST(SelectOpponent, FixtureTextReportAndDisplayName) {
  const std::vector<Json> fixtures = {Json{{"date", "2027-01-17"}, {"home_team_id", "1"}, {"away_team_id", "4"},
                                           {"away_club_name", "Thalhausen"}}};
  const std::vector<Json> season = {Json{{"team_id", "4"}, {"team_name", "Thal FC"}},
                                    Json{{"team_id", "8"}, {"team_name", "Eight"}}};
  const Json context = {{"game_date", "2027-01-14"}, {"managed_team_id", 1}};
  struct Case {
    std::optional<std::string> text;
    Json context, report;
    Json id;
    std::string name;
    bool fixture, season_row;
  };
  // The fixture's club name goes before the season name. Text that matches no team serves as both
  // id and name. A report can replace the id or just the name, while the fixture found from the
  // calendar stays, so in the fifth case the opponent is 8 though the fixture is against 4.
  const std::vector<Case> cases = {
      {std::nullopt, context, nullptr, "4", "Thalhausen", true, true},
      {std::string("8"), context, nullptr, "8", "Eight", false, true},
      {std::string("Nowhere"), context, nullptr, "Nowhere", "Nowhere", false, false},
      {std::nullopt, Json::object(), nullptr, nullptr, "opponent unavailable", false, false},
      {std::nullopt, context, Json{{"team_id", "8"}}, "8", "Eight", true, true},
      {std::nullopt, Json::object(), Json{{"stats", {{"team_name", "From report"}}}}, nullptr, "From report", false,
       false},
      {std::nullopt, context, Json{{"opponent_name", "Renamed"}}, "4", "Renamed", true, true},
  };
  for (const Case& c : cases) {
    const OpponentSelection s = select_opponent(c.text, fixtures, season, c.context, c.report);
    const std::string label = c.text.value_or("-") + " " + c.report.dump();
    EXPECT_EQ(s.opponent_id, c.id) << label;
    EXPECT_EQ(s.display_name, c.name) << label;
    EXPECT_EQ(s.fixture.is_object(), c.fixture) << label;
    EXPECT_EQ(s.season_row != nullptr, c.season_row) << label;
  }
}

// The profile has its 26 entries even with no data, each able to say why it is unavailable. Their
// order is fixed and not alphabetical, as passes_attempted_per_match comes before
// goals_against_per_match.
TEST(OpponentProfile, EntriesInOrderAndUnavailableWithoutData) {
  OpponentSelection none;
  const Json rules = {{"minimum_league_teams", 10}, {"ball_winning_components", {"possession_won_per_match"}}};
  const Json p = opponent_profile(none, {}, {}, {}, rules);
  ASSERT_EQ(p.size(), 26u);
  EXPECT_EQ(p.begin().key(), "passes_attempted_per_match");
  EXPECT_EQ(std::prev(p.end()).key(), "xg_per_shot");
  EXPECT_EQ(p["goals_against_per_match"]["reason"], "No opponent season row.");
  EXPECT_EQ(p["league_position"]["status"], "unavailable");
  EXPECT_EQ(p["data_centre_match_stats"]["status"], "unavailable");
  // Missing rules are an error, unlike missing data, which only makes entries unavailable.
  EXPECT_THROW(opponent_profile(none, {}, {}, {}, Json::object()), std::exception);
}

}  // namespace
}  // namespace fmk::opposition
