#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/context_layers.hpp"

namespace fmk::testing {
namespace {

using namespace fmk::diagnosis;

TEST(Luck, PoissonOutcomes) {
  struct Case {
    Json l, m;
    const char* status;
    double draw, xpts;
  };
  const Case cases[] = {
      {0.0, 0.0, "available", 1.0, 1.0},           // goalless certainty
      {1.3, 1.3, "available", -1, -1},             // symmetric: win equals loss
      {-0.1, 1.0, "unavailable", -1, -1},          // negative xG
      {nullptr, 1.0, "unavailable", -1, -1},       // missing xG
      {"not a number", 1.0, "unavailable", -1, -1},
  };
  for (const auto& c : cases) {
    const Json o = poisson_outcomes(c.l, c.m);
    EXPECT_EQ(o["status"], c.status) << c.l;
    if (std::string(c.status) != "available") {
      EXPECT_TRUE(o["xpts"].is_null());
      EXPECT_EQ(o["reason"], "Both non-negative xG values are required.");
      continue;
    }
    const double w = o["p_win"], d = o["p_draw"], lo = o["p_loss"];
    EXPECT_NEAR(w + d + lo, 1.0, 1e-12);
    EXPECT_NEAR(o["xpts"].get<double>(), 3 * w + d, 1e-12);
    if (c.draw >= 0) {
      EXPECT_NEAR(d, c.draw, 1e-12);
    }
    if (c.xpts >= 0) {
      EXPECT_NEAR(o["xpts"].get<double>(), c.xpts, 1e-12);
    }
    if (c.l == c.m) {
      EXPECT_NEAR(w, lo, 1e-12);
    }
  }
}

TEST(Luck, SeasonSummaryPairsOnlyUsableMatches) {
  const std::vector<Json> rows = {
      {{"date", "2026-08-08"}, {"xg_for", 0.0}, {"xg_against", 0.0}, {"points", 1}},   // certain draw: no variance
      {{"date", "2026-08-15"}, {"xg", 2.0}, {"xg_against", 0.5}, {"points", 0}},       // `xg` stands in for xg_for
      {{"date", "2026-08-22"}, {"xg_for", -1.0}, {"xg_against", 0.5}, {"points", 3}},  // unusable
  };
  const Json luck = calculate_luck(rows, 10, 85.0, 80);
  ASSERT_EQ(luck["matches"].size(), 3u);
  EXPECT_EQ(luck["matches"][2]["status"], "unavailable");
  EXPECT_EQ(luck["matches"][1]["label"], std::string(MODEL_LABEL));
  const Json& s = luck["season"];
  EXPECT_EQ(s["matches"], 2);
  EXPECT_EQ(s["points"], 1.0);
  EXPECT_LT(s["points_minus_xpts"].get<double>(), -1.0);
  EXPECT_LT(s["z"].get<double>(), 0);
  EXPECT_EQ(luck["score_effects_caveat"]["registry_id"], "VT-010");
  // npxG absent everywhere: the variant has no pairs.
  EXPECT_EQ(luck["npxg_variant"]["status"], "unavailable");
  EXPECT_TRUE(luck["npxg_variant"]["xpts_total"].is_null());

  const Json flat = calculate_luck({rows[0]}, 10, 79.9, 80);
  EXPECT_TRUE(flat["season"]["z"].is_null());  // variance 0
  EXPECT_TRUE(flat["score_effects_caveat"].is_null());
}

TEST(Pdo, ValuePoolAndPercentile) {
  EXPECT_EQ(percentile(5, {1, 5, 5, 9}), 75.0);
  EXPECT_TRUE(percentile(nullptr, {1}).is_null());
  EXPECT_TRUE(percentile(3, {}).is_null());

  struct Case {
    Json g, s, ga, sa;
    std::vector<double> pool;
    const char* status;
    Json value;
  };
  const Case cases[] = {
      {10, 40, 12, 30, {900, 1000, 1100}, "available", 1000 * (10.0 / 40 + 1 - 12.0 / 30)},
      {10, 40, 12, 30, {}, "unavailable", 1000 * (10.0 / 40 + 1 - 12.0 / 30)},  // value kept without a pool
      {10, 0, 12, 30, {1000}, "unavailable", nullptr},
      {nullptr, 40, 12, 30, {1000}, "unavailable", nullptr},
  };
  for (const auto& c : cases) {
    const Json p = calculate_pdo(c.g, c.s, c.ga, c.sa, c.pool);
    EXPECT_EQ(p["status"], c.status);
    if (c.value.is_null()) {
      EXPECT_TRUE(p["value"].is_null());
      EXPECT_EQ(p["reason"], "Goals and positive shots-on-target denominators for both teams are required.");
    } else {
      EXPECT_NEAR(p["value"].get<double>(), c.value.get<double>(), 1e-9);
    }
  }
  EXPECT_EQ(calculate_pdo(10, 40, 12, 30, {})["reason"], "No comparable PDO pool is available.");
  EXPECT_EQ(calculate_pdo(10, 40, 12, 30, {800, 900, 1000})["pool_percentile"], 100.0 / 3);  // 850
}

TEST(Trend, WindowsNeedEnoughMatches) {
  std::vector<Json> rows;
  for (int i = 0; i < 7; ++i) rows.push_back({{"xg_for", i < 5 ? 1.0 : 4.0}, {"xg_against", 1.0}});
  const Json t = trend_flags(rows, {5, 10}, 2, 5);
  const Json& xg = t["xg_for"];
  EXPECT_EQ(xg["status"], "available");
  EXPECT_EQ(xg["windows"]["10"]["n"], 0);
  EXPECT_TRUE(xg["windows"]["10"]["mean"].is_null());
  EXPECT_TRUE(xg["windows"]["10"]["drift"].is_null());
  EXPECT_EQ(xg["windows"]["5"]["n"], 5);
  EXPECT_NEAR(xg["windows"]["5"]["mean"].get<double>(), (3 + 8.0) / 5, 1e-12);
  EXPECT_EQ(t["xg_against"]["windows"]["5"]["drift"], false);
  EXPECT_EQ(t["shots"]["status"], "insufficient data");
  EXPECT_TRUE(t["shots"]["season_mean"].is_null());
}

TEST(SeasonRows, WindowMatchOverlaidOnItsRecordedMatch) {
  const std::vector<Json> gate = {
      {{"match_key", "m1"}, {"date", "2026-08-08"}, {"xg_for", 1.4}, {"shots", 12}, {"goals_for", 2}, {"goals_against", 1}},
      {{"match_key", "m2"}, {"date", "2026-08-15"}, {"xg_for", 0.9}, {"goals_for", 0}, {"goals_against", 0}},
  };
  struct Case {
    Json window;
    Json xg_for, shots, points;
  };
  const Case cases[] = {
      {{{"match_key", "m1"}, {"xg_for", ""}}, 1.4, 12, 3.0},                                    // empty takes the partner's
      {{{"match_key", "m1"}, {"xg_for", ""}, {"xg_for_status", "implausible"}}, "", 12, 3.0},   // implausible stays empty
      {{{"date", "2026-08-15"}, {"xg_for", 2.0}}, 2.0, nullptr, 1.0},                          // by date; window wins
      {{{"date", "2026-09-01"}, {"goals_for", 0}, {"goals_against", 2}}, nullptr, nullptr, 0.0},  // no partner
      {{{"date", "2026-09-08"}, {"points_raw", 3}}, nullptr, nullptr, 3},
      {{{"date", "2026-09-15"}}, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Json row = season_match_rows({c.window}, gate).at(0);
    EXPECT_EQ(jget(row, "xg_for"), c.xg_for) << c.window;
    EXPECT_EQ(jget(row, "shots"), c.shots) << c.window;
    EXPECT_EQ(jget(row, "points"), c.points) << c.window;
  }
}

TEST(LuckContext, PdoPoolAndPointsPercentile) {
  const Json cfg = {{"poisson_max_goals", 10}, {"score_effects_caveat_percentile", 80}, {"pdo_scale", 1000},
                    {"trend_windows", {5}}, {"trend_se_multiplier", 2}, {"trend_minimum_matches", 5}};
  auto match = [](int gf, int ga, int sot, int sota) {
    return Json{{"goals_for", gf}, {"goals_against", ga}, {"shots_on_target", sot}, {"shots_on_target_against", sota},
                {"xg_for", 1.0}, {"xg_against", 1.0}};
  };
  std::map<std::string, std::vector<Json>> peers = {
      {"1", {match(0, 1, 4, 4), match(1, 1, 4, 4)}},  // the managed team: 1 point from 2 matches
      {"2", {match(2, 0, 4, 4), match(1, 1, 4, 4)}},
      {"3", {match(3, 0, 5, 5)}},
  };
  Json d = {{"team_season_context", {{"team_id", 1}}}, {"metrics", {{"points_per_match", {{"league_percentile", 90}}}}}};
  const std::vector<Json> season = {match(0, 1, 4, 4), match(1, 1, 0, 4)};  // the second lacks shots on target
  attach_luck_context(d, season, peers, cfg);
  const Json& pdo = d["luck"]["pdo"];
  EXPECT_EQ(pdo["status"], "available");
  EXPECT_NEAR(pdo["value"].get<double>(), 1000 * (0 + 1 - 0.25), 1e-9);
  EXPECT_EQ(pdo["matches_used"], 1);
  EXPECT_EQ(pdo["matches_excluded"], 1);
  EXPECT_EQ(pdo["exclusion_reason"], "At least one required match value was unavailable or implausible.");
  EXPECT_EQ(pdo["pool_percentile"], 0.0);  // 750 against 875, 1250 and 1600
  // Every rival has more points per match: the team counts only itself.
  EXPECT_NEAR(d["luck"]["points_per_match_percentile"].get<double>(), 100.0 / 3, 1e-9);
  EXPECT_TRUE(d["luck"]["score_effects_caveat"].is_null());  // the diagnosis' 90 is replaced
  EXPECT_EQ(d["trend"]["xg_for"]["status"], "insufficient data");
}

}  // namespace
}  // namespace fmk::testing
