/*
 * Checks how an opponent's player card is built from season rows, rules, role metrics and field
 * statuses. Player performance is ranked against a pool of the same position and competition,
 * while the card itself lists the chosen team's own players. One small season feeds each call, so
 * a changed number can shift several expectations at once.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"

namespace fmk::opposition {
namespace {

Json player(const std::string& id, const std::string& team, const std::string& pos, double minutes, double goals,
            const Json& slot = "0") {
  return Json{{"player_id", id}, {"name", "P" + id}, {"team_id", team}, {"team_slot", slot},
              {"position", pos}, {"minutes", minutes}, {"goals", goals}, {"tackles", 1}};
}

TEST(OpponentPlayerCard, BestThreeOfTheOpponentWithWeakFlags) {
  const std::vector<Json> season = {Json{{"team_id", "4"}, {"competition_id", "L1"}},
                                    Json{{"team_id", "5"}, {"competition_id", "L1"}},
                                    Json{{"team_id", "6"}, {"competition_id", "L2"}}};
  // Player 8 has the second-highest goal count but sits in team slot "1", so neither the card nor
  // the pool takes him in.
  const std::vector<Json> players = {
      player("1", "4", "ST", 900, 9),  player("2", "4", "ST", 900, 1), player("3", "4", "ST", 100, 20),
      player("4", "4", "ST", 900, 5),  player("5", "4", "ST", 900, 3), player("6", "5", "ST", 900, 7),
      player("7", "6", "ST", 900, 99), player("8", "4", "ST", 900, 50, "1"), player("9", "4", "GK", 900, 0)};
  const Json rules = {{"player_metric_status_fields", {{"goals", "goals_field"}, {"tackles", "tackles_field"}}},
                      {"player_minimum_minutes", 450},
                      {"player_weakness_percentile", 60}};
  const Json roles = {{"ST", {"goals", "tackles"}}, {"GK", {"saves"}}};
  // Metric names reach their status through player_metric_status_fields; tackles is unavailable
  // here, which leaves goals as the sole evidence.
  const Json status = {{"goals_field", {{"status", "verified"}}}, {"tackles_field", {{"status", "unavailable"}}}};
  const Json card = _opponent_player_card(players, season, "4", "L1", rules, roles, status);
  ASSERT_EQ(card.size(), 3u);
  std::vector<std::string> ids;
  for (const Json& p : card) ids.push_back(p["player_id"]);
  // Pool: every L1 first-team striker, any minutes; player 3 is below the minutes, 7 plays elsewhere.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "4", "5"}));
  // Player 1 beats four of the six pool members and counts half for himself: 4.5 / 6 = 75.
  EXPECT_DOUBLE_EQ(card[0]["perf_pct"].get<double>(), 100.0 * 4.5 / 6);
  EXPECT_TRUE(card[0]["weakness_flags"].empty());
  // Player 5 beats one of six: 1.5 / 6 = 25, under the median.
  EXPECT_EQ(card[2]["weakness_flags"], Json::array({"below_group_median"}));
  EXPECT_EQ(card[2]["weakness_flag_details"][0]["evidence"], Json::array({"goals"}));

  EXPECT_TRUE(_opponent_player_card(players, season, "4", nullptr, Json::object(), roles, status).empty());
  // A "derived" status does not approve a metric, and without an approved one the card stays
  // empty.
  const Json none_approved = {{"goals_field", {{"status", "derived"}}}};
  EXPECT_TRUE(_opponent_player_card(players, season, "4", "L1", rules, roles, none_approved).empty());
}

}  // namespace
}  // namespace fmk::opposition
