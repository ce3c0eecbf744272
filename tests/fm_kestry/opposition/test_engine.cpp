/*
 * Checks how the opponent and the figures about it are found. One shared fixture list, seen mostly
 * from team 1, feeds the choice of the next fixture, the lookup of a named opponent, the meeting
 * with that opponent and the list of past results. Separate data exercises the bootstrap interval
 * and the league percentiles. Gaps in the input are expected to give null values, an empty
 * optional or a stated reason instead of an exception.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {
namespace {

// Null goals, the default, mark a match not yet played; played matches hold their goals as text.
Json fixture(const std::string& date, const std::string& home, const std::string& away, const Json& hg = nullptr,
             const Json& ag = nullptr) {
  return Json{{"date", date},
              {"home_team_id", home},
              {"away_team_id", away},
              {"home_club_name", "Club " + home},
              {"away_club_name", "Club " + away},
              {"home_goals", hg},
              {"away_goals", ag}};
}

const std::vector<Json> kFixtures = {
    fixture("2027-01-10", "1", "2", "2", "1"),  // played before the game date
    fixture("2027-01-14", "3", "1", "0", "0"),  // played on the game date
    fixture("2027-01-17", "1", "4"),
    fixture("2027-01-17", "5", "1"),  // same date, later in file order
    fixture("2027-01-08", "2", "1", "1", "1"),
    fixture("2027-01-20", "2", "1"),
};

TEST(NextFixture, EarliestComingFixtureOfTheManagedTeam) {
  struct Case {
    std::vector<Json> fixtures;
    Json game_date, managed;
    Json opponent;  // null: no fixture
    Json name;
  };
  std::vector<Json> match_day = kFixtures;
  // Only the home goals are cleared and the away goals stay "0", so one missing score is enough to
  // make a match count as unplayed.
  match_day[1]["home_goals"] = nullptr;  // not yet played on match day
  // On 2027-01-14 the played match against 3 is passed over, and of the two fixtures on 2027-01-17
  // the one listed first wins, giving Club 4. The managed id may be the number 1 and the game date
  // may carry a time. An unparsable date or a null team gives null.
  const std::vector<Case> cases = {
      {kFixtures, "2027-01-14", "1", "4", "Club 4"},
      {kFixtures, "2027-01-14T12:00", 1, "4", "Club 4"},
      {match_day, "2027-01-14", "1", "3", "Club 3"},
      {kFixtures, "2027-01-18", "1", "2", "Club 2"},
      {kFixtures, "2027-02-01", "1", nullptr, nullptr},
      {kFixtures, "not a date", "1", nullptr, nullptr},
      {kFixtures, "2027-01-14", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Json got = select_next_fixture(c.fixtures, c.game_date, c.managed);
    if (c.opponent.is_null()) {
      EXPECT_TRUE(got.is_null()) << c.game_date << " " << got;
      continue;
    }
    ASSERT_TRUE(got.is_object()) << c.game_date;
    EXPECT_EQ(got["opponent_team_id"], c.opponent) << c.game_date;
    EXPECT_EQ(got["opponent_name"], c.name) << c.game_date;
  }
}

TEST(ResolveOpponent, IdNameOrTheTextItself) {
  const std::vector<Json> season = {Json{{"team_id", "77"}}};
  struct Case {
    std::string text;
    Json id, name;
  };
  // Names match regardless of case, and an id takes its name from the fixtures. Team 77 is known
  // only from a season row without a name, so its name stays null. Text that matches nothing
  // serves as both id and name.
  const std::vector<Case> cases = {
      {"club 4", "4", "Club 4"}, {"5", "5", "Club 5"}, {"77", "77", nullptr}, {"Nowhere", "Nowhere", "Nowhere"}};
  for (const Case& c : cases) {
    const auto [id, name] = _resolve_opponent(c.text, kFixtures, season);
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
}

TEST(NamedOpponentFixture, ComingMeetingElseLatest) {
  struct Case {
    Json opponent, game_date;
    std::string date;  // empty: none
  };
  // Team 2 has two played meetings and one set for 2027-01-20. On 2027-02-01 nothing lies ahead,
  // so the latest date is taken, which is 2027-01-20 again although it has no score.
  const std::vector<Case> cases = {
      {"2", "2027-01-14", "2027-01-20"},
      {"2", "2027-02-01", "2027-01-20"},
      {"3", "2027-01-14", "2027-01-14"},  // played on the day: the latest meeting
      {"9", "2027-01-14", ""},
      {"2", nullptr, "2027-01-20"},
  };
  for (const Case& c : cases) {
    const Json got = _named_opponent_fixture(c.opponent, kFixtures, c.game_date, "1");
    if (c.date.empty())
      EXPECT_TRUE(got.is_null()) << c.opponent;
    else
      EXPECT_EQ(got.value("date", ""), c.date) << c.opponent << " " << c.game_date;
  }
}

TEST(Results, PlayedBeforeTheCutNewestFirst) {
  const Json got = _results(kFixtures, "1", "2027-01-14");
  ASSERT_EQ(got.size(), 2u);  // the match on the game date is not listed
  // The goals are stored as the texts "2" and "1" but come back as numbers, seen from the side of
  // the requested team.
  EXPECT_EQ(got[0], (Json{{"date", "2027-01-10"}, {"opponent", "Club 2"}, {"goals_for", 2.0}, {"goals_against", 1.0},
                          {"result", "W"}}));
  EXPECT_EQ(got[1]["result"], "D");
  // Without a cut date the 0-0 of 2027-01-14 joins the two earlier matches; the three fixtures
  // without goals still stay out.
  EXPECT_EQ(_results(kFixtures, "1", nullptr).size(), 3u);
  EXPECT_EQ(_results(kFixtures, "3", nullptr)[0]["result"], "D");
  EXPECT_EQ(_results(kFixtures, "1", nullptr, 1).size(), 1u);
}

TEST(Bootstrap, RepeatableBoundedAndNullBelowTwoValues) {
  EXPECT_FALSE(_bootstrap_mean_interval({}, 2715));
  EXPECT_FALSE(_bootstrap_mean_interval({3.0}, 2715));
  const std::vector<double> v = {1, 2, 3, 4, 10};
  const auto a = _bootstrap_mean_interval(v, 2715), b = _bootstrap_mean_interval(v, 2715);
  ASSERT_TRUE(a);
  // Equal arguments must give exactly equal bounds, so the resampling cannot depend on the clock
  // or on random state left by an earlier call.
  EXPECT_EQ(*a, *b);
  EXPECT_LE((*a)[0], (*a)[1]);
  // The mean of values drawn from a sample cannot leave its range, here 1 to 10.
  EXPECT_GE((*a)[0], 1.0);
  EXPECT_LE((*a)[1], 10.0);
  EXPECT_EQ((*_bootstrap_mean_interval({2, 2, 2}, 1))[0], 2.0);
}

TEST(LeaguePercentiles, MinimumTeamsApprovedStatusAndReasons) {
  auto team = [](const std::string& id, double v, const std::string& status, const Json& slot = "0") {
    return Json{{"team_id", id}, {"competition_id", "L1"}, {"team_slot", slot}, {"shots_per_match", v},
                {"shots_per_match_status", status}};
  };
  std::vector<Json> rows = {team("1", 10, "verified"), team("2", 12, "save_consistent"), team("3", 8, "verified"),
                            team("4", 99, "verified", "1"),  // reserve side: outside the pool
                            team("5", 50, "derived")};
  // Alone in its league and without a team_slot key, this row still has to be ranked.
  rows.push_back(Json{{"team_id", "6"}, {"competition_id", "L2"}, {"shots_per_match", 1},
                      {"shots_per_match_status", "verified"}});
  const std::vector<std::string> fields = {"shots_per_match", "xg_for_per_match"};
  struct Case {
    int64_t minimum;
    size_t opponent;
    Json percentile, value;
  };
  // The L1 pool holds 10, 12 and 8. For 10, one value is below and one equal, which fits (1 + 0.5)
  // / 3 = 50; the lone L2 team fits 0.5 / 1 = 50. A minimum of 4 exceeds the pool of three, so the
  // percentile goes but the value stays. Row 4 has the status derived, so even its value is
  // withheld.
  const std::vector<Case> cases = {
      {3, 0, 50.0, 10.0}, {4, 0, nullptr, 10.0}, {3, 4, nullptr, nullptr}, {1, 5, 50.0, 1.0}};
  for (const Case& c : cases) {
    const Json got = _league_percentiles(rows, &rows[c.opponent], fields, c.minimum);
    const Json& shots = got["shots_per_match"];
    EXPECT_EQ(shots["percentile"], c.percentile) << c.minimum << "/" << c.opponent;
    EXPECT_EQ(shots["value"], c.value) << c.minimum << "/" << c.opponent;
    if (c.percentile.is_null()) {
      EXPECT_EQ(shots["status"], "unavailable");
      EXPECT_EQ(shots["reason"], "Fewer than " + std::to_string(c.minimum) + " status-approved same-league teams.");
    } else {
      EXPECT_EQ(shots["status"], "verified");
      EXPECT_TRUE(shots["reason"].is_null());
    }
    EXPECT_EQ(got["xg_for_per_match"]["status"], "unavailable");  // a column the table does not carry
  }
  const Json none = _league_percentiles(rows, nullptr, fields, 3);
  EXPECT_EQ(none["shots_per_match"]["reason"], "No opponent season row.");
}

}  // namespace
}  // namespace fmk::opposition
