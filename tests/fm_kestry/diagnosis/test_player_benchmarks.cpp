/*
 * These tests pin down the figures used to compare a player with regular starters of his league.
 * The first ones check the small building blocks: percentile, distribution and the grouping of
 * positions. The last one builds whole pools from player and team rows, where each row is there to
 * be kept or dropped for one particular reason.
 */
#include "fm_kestry/diagnosis/player_benchmarks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fmk::diagnosis {
namespace {

// Values below count in full and equal ones by half. For 5 among 3, 5, 7 and 9 that is (1 + 0.5) /
// 4, or 37.5. Without a value or without peers there is no result, rather than a zero.
TEST(StarterBenchmarks, Percentile) {
  struct Case {
    std::optional<double> value;
    std::vector<double> peers;
    std::optional<double> out;
  };
  const std::vector<Case> cases = {
      {5, {3, 5, 7, 9}, 37.5}, {10, {3, 5, 7, 9}, 100.0}, {1, {3, 5}, 0.0},
      {5, {}, std::nullopt},   {std::nullopt, {1, 2}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentile(c.value, c.peers), c.out);
}

// Quartiles are picked from the sorted values at a rounded position, with halves going to the even
// index, while the median of an even count is averaged: 1, 2, 3, 4 gives 2.5.
TEST(StarterBenchmarks, Distribution) {
  struct Case {
    std::vector<double> values;
    double minimum, p25, median, p75, maximum;
  };
  const std::vector<Case> cases = {
      {{4, 1, 3, 2}, 1, 2, 2.5, 3, 4},
      {{7}, 7, 7, 7, 7, 7},
      {{3, 1, 2}, 1, 1, 2, 3, 3},                  // positions 0.5 and 1.5 round to 0 and 2
      {{1, 2, 3, 4, 5, 6, 7}, 1, 3, 4, 5, 7},      // positions 1.5 and 4.5 round to 2 and 4
  };
  for (const auto& c : cases) {
    const auto d = distribution(c.values);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count, c.values.size());
    EXPECT_EQ(d->minimum, c.minimum);
    EXPECT_EQ(d->p25, c.p25);
    EXPECT_EQ(d->median, c.median);
    EXPECT_EQ(d->p75, c.p75);
    EXPECT_EQ(d->maximum, c.maximum);
  }
  EXPECT_FALSE(distribution({}));
}

TEST(StarterBenchmarks, GroupOfAPosition) {
  EXPECT_EQ(position_benchmark_group("AMCL"), "AM");
  EXPECT_EQ(position_benchmark_group("wbr"), "WB");
  EXPECT_EQ(position_benchmark_group("DCR"), "DC");
}

// Slot and matches are Json so that a test can pass text, null or "nan" as well as numbers.
Json team(int id, const char* comp, Json slot, Json played) {
  return {{"team_id", id}, {"competition_id", comp}, {"team_slot", slot}, {"matches_played", played}};
}

Json player(int id, int team_id, const char* position, Json minutes, Json league = "", Json slot = 0) {
  std::string name = "P";
  name += std::to_string(id);
  return {{"player_id", id},       {"name", name}, {"team_id", team_id}, {"team_slot", slot},
          {"league_id", league},   {"minutes", minutes},               {"position", position}, {"ca", 120},
          {"tackles_per_90", id == 3 ? Json("") : Json(2.5)}};
}

TEST(StarterBenchmarks, PoolsOfRegularStarters) {
  // By default a team needs ten matches and slot 0, which may also be the text "0". Teams 10 and
  // 20 are the two that qualify.
  const std::vector<Json> teams = {team(20, "L1", 0, 12), team(10, "L1", "0", 10), team(30, "L1", 0, 9),
                                   team(40, "L1", 1, 20), team(50, "L2", nullptr, nullptr),
                                   team(60, "L1", 0, "nan")};
  const std::vector<Json> players = {
      player(1, 10, "DCL/DCR, AMCL", 900),
      player(2, 10, "DC", 900),          // ties with 1 at DC: the first listed stays
      player(3, 20, "DC", 1200),         // no tackles value: no metric pool entry
      player(4, 20, "DC", 1000),
      player(5, 30, "DC", 2000),         // team below ten matches
      player(6, 40, "DC", 2000),         // reserve team
      player(11, 60, "DC", 2000),        // matches played not a count
      player(7, 20, "ST", 800, "L9"),    // listed in another competition
      player(8, 20, "ST", 700, "", 2),   // on a reserve slot
      player(9, 20, "ST", 0),            // no minutes
      player(10, 20, "GK", 500, "L1"),
  };
  const MetricColumns metrics = {{"DC", {"tackles_per_90", "missing_column"}}};
  // Each team gives one player per position group, the one with the most minutes. A player with
  // several positions can enter several groups, as player 1 does for DC and AM.
  const Json pools = build_position_starter_benchmarks(players, teams, &metrics);

  ASSERT_TRUE(pools.contains("L1"));
  EXPECT_EQ(pools.size(), 1u);
  const Json& l1 = pools["L1"];
  std::vector<std::string> keys;
  for (auto it = l1.begin(); it != l1.end(); ++it) keys.push_back(it.key());
  // ST is absent because players 7, 8 and 9 are all dropped, and missing_column leaves no empty
  // pool behind.
  EXPECT_EQ(keys, (std::vector<std::string>{"AM", "DC", "DC:tackles_per_90", "GK"}));

  EXPECT_EQ(l1["DC"], Json::parse(R"([
      {"team_id": "10", "player_id": 1, "player": "P1", "minutes": 900.0, "ca": 120.0, "ca_status": "unconfirmed"},
      {"team_id": "20", "player_id": 3, "player": "P3", "minutes": 1200.0, "ca": 120.0, "ca_status": "unconfirmed"}
  ])"));
  EXPECT_EQ(l1["AM"].size(), 1u);
  EXPECT_EQ(l1["AM"][0]["player_id"], 1);
  // Player 3 stays his team's choice for DC even without a tackles value. Player 4 does not step
  // in, so player 1 is the sole entry.
  ASSERT_EQ(l1["DC:tackles_per_90"].size(), 1u);
  EXPECT_EQ(l1["DC:tackles_per_90"][0]["value"], 2.5);
  EXPECT_EQ(l1["DC:tackles_per_90"][0]["field"], "tackles_per_90");
  EXPECT_EQ(l1["GK"][0]["player_id"], 10);

  // A lower bar lets the nine-match team in.
  const Json lower = build_position_starter_benchmarks(players, teams, nullptr, 9);
  // Teams 10, 20 and 30 now give one player each.
  EXPECT_EQ(lower["L1"]["DC"].size(), 3u);
}

}  // namespace
}  // namespace fmk::diagnosis
