/*
 * Runs the context functions of a team diagnosis on small hand-built Json rows and compares the
 * status, value and reason that come back with figures worked out by hand. Most tests are tables
 * of cases, where a null expectation stands for a result that must stay empty instead of being
 * estimated. The lower layers (Poisson odds, percentiles, shrinkage, splits) return a fresh Json,
 * while the attach functions write their sections into the diagnosis passed to them, so those
 * tests prepare that object first and read it afterwards. No state passes from one test to
 * another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/context_layers.hpp"

namespace fmk::testing {
namespace {

using namespace fmk::diagnosis;

// Expected points are three times the win probability plus the draw probability. With 0.0 xG on
// both sides the draw is certain, so the result is 3 * 0 + 1 = 1.
TEST(Luck, PoissonOutcomes) {
  struct Case {
    // Json instead of double, so that a case can pass null or text as an xG value.
    Json l, m;
    const char* status;
    // A negative number means that the case fixes no exact figure; the general checks on the
    // probabilities still apply.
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
    // The tolerance is tight on purpose: if goals are summed only up to a limit, the three
    // probabilities have to be rescaled to meet it.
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

// The match list keeps a row for each input, usable or not, while the season totals count just the
// rows with two valid xG values. Here that is three rows against two.
TEST(Luck, SeasonSummaryPairsOnlyUsableMatches) {
  const std::vector<Json> rows = {
      {{"date", "2026-08-08"}, {"xg_for", 0.0}, {"xg_against", 0.0}, {"points", 1}},   // certain draw: no variance
      {{"date", "2026-08-15"}, {"xg", 2.0}, {"xg_against", 0.5}, {"points", 0}},       // `xg` stands in for xg_for
      {{"date", "2026-08-22"}, {"xg_for", -1.0}, {"xg_against", 0.5}, {"points", 3}},  // unusable
  };
  // The last two arguments are a percentile and its threshold: 85 reaches 80 and brings the score
  // effects caveat, while 79.9 further down does not.
  const Json luck = calculate_luck(rows, 10, 85.0, 80);
  ASSERT_EQ(luck["matches"].size(), 3u);
  EXPECT_EQ(luck["matches"][2]["status"], "unavailable");
  EXPECT_EQ(luck["matches"][1]["label"], std::string(MODEL_LABEL));
  const Json& s = luck["season"];
  EXPECT_EQ(s["matches"], 2);
  // 1 + 0 points; the 3 points of the unusable row stay out, because they have no expected points
  // to be set against.
  EXPECT_EQ(s["points"], 1.0);
  // The certain draw contributes 1 expected point against 1 real point, so the gap comes from the
  // second row alone: 2.0 against 0.5 xG is worth more than one expected point, and the team took
  // none.
  EXPECT_LT(s["points_minus_xpts"].get<double>(), -1.0);
  EXPECT_LT(s["z"].get<double>(), 0);
  EXPECT_EQ(luck["score_effects_caveat"]["registry_id"], "VT-010");
  // npxG absent everywhere: the variant has no pairs.
  EXPECT_EQ(luck["npxg_variant"]["status"], "unavailable");
  EXPECT_TRUE(luck["npxg_variant"]["xpts_total"].is_null());

  // A single certain draw has no spread, and a z score would divide by zero, so z has to be null
  // instead of infinite or NaN.
  const Json flat = calculate_luck({rows[0]}, 10, 79.9, 80);
  EXPECT_TRUE(flat["season"]["z"].is_null());  // variance 0
  EXPECT_TRUE(flat["score_effects_caveat"].is_null());
}

TEST(Pdo, ValuePoolAndPercentile) {
  // Ties count as reached: the values at or below 5 are 1, 5 and 5, so 3 of 4 gives 75. A strict
  // comparison would give 25.
  EXPECT_EQ(percentile(5, {1, 5, 5, 9}), 75.0);
  EXPECT_TRUE(percentile(nullptr, {1}).is_null());
  EXPECT_TRUE(percentile(3, {}).is_null());

  struct Case {
    Json g, s, ga, sa;
    std::vector<double> pool;
    const char* status;
    // Null means that no PDO can be computed. That differs from a computed value with nothing to
    // compare it with, which is also "unavailable" but keeps its number.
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
  // The two ways to be unavailable carry different reasons, so a reader can tell missing inputs
  // from a missing pool.
  EXPECT_EQ(calculate_pdo(10, 40, 12, 30, {})["reason"], "No comparable PDO pool is available.");
  // 10/40 + 1 - 12/30 = 0.85, scaled to 850. Only 800 lies at or below it, one of three pool
  // values.
  EXPECT_EQ(calculate_pdo(10, 40, 12, 30, {800, 900, 1000})["pool_percentile"], 100.0 / 3);  // 850
}

TEST(Trend, WindowsNeedEnoughMatches) {
  std::vector<Json> rows;
  // Five matches at 1.0 followed by two at 4.0: the order matters, since a window takes the rows
  // at the end of the list.
  for (int i = 0; i < 7; ++i) rows.push_back({{"xg_for", i < 5 ? 1.0 : 4.0}, {"xg_against", 1.0}});
  const Json t = trend_flags(rows, {5, 10}, 2, 5);
  const Json& xg = t["xg_for"];
  EXPECT_EQ(xg["status"], "available");
  // Seven rows cannot fill a window of ten. It reports 0 matches and nulls, not a mean over the
  // seven, which would pass for a ten-match figure.
  EXPECT_EQ(xg["windows"]["10"]["n"], 0);
  EXPECT_TRUE(xg["windows"]["10"]["mean"].is_null());
  EXPECT_TRUE(xg["windows"]["10"]["drift"].is_null());
  EXPECT_EQ(xg["windows"]["5"]["n"], 5);
  // The last five rows are three at 1.0 and two at 4.0, so the mean is 11 / 5 = 2.2.
  EXPECT_NEAR(xg["windows"]["5"]["mean"].get<double>(), (3 + 8.0) / 5, 1e-12);
  // A constant series has no deviation from its season mean, so drift is a definite false, not
  // null as for the window that could not be filled.
  EXPECT_EQ(t["xg_against"]["windows"]["5"]["drift"], false);
  EXPECT_EQ(t["shots"]["status"], "insufficient data");
  EXPECT_TRUE(t["shots"]["season_mean"].is_null());
}

// A window row finds its partner by match key or, without one, by date, and takes from it the
// fields it lacks. Points come from the goals after that merge: 2-1 gives 3 and 0-0 gives 1, even
// where the goals stand only in the partner.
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
    // Numbers compare by value across Json number types, so an integer 3 matches 3.0; an empty
    // string and null are different results.
    EXPECT_EQ(jget(row, "xg_for"), c.xg_for) << c.window;
    EXPECT_EQ(jget(row, "shots"), c.shots) << c.window;
    EXPECT_EQ(jget(row, "points"), c.points) << c.window;
  }
}

TEST(LuckContext, PdoPoolAndPointsPercentile) {
  // The caveat threshold of 80 and the minimum of five trend matches decide the last two checks of
  // this test.
  const Json cfg = {{"poisson_max_goals", 10}, {"score_effects_caveat_percentile", 80}, {"pdo_scale", 1000},
                    {"trend_windows", {5}}, {"trend_se_multiplier", 2}, {"trend_minimum_matches", 5}};
  auto match = [](int gf, int ga, int sot, int sota) {
    return Json{{"goals_for", gf}, {"goals_against", ga}, {"shots_on_target", sot}, {"shots_on_target_against", sota},
                {"xg_for", 1.0}, {"xg_against", 1.0}};
  };
  // The pool has one PDO per team, from summed goals and shots. Team 1 has 1/8 + 1 - 2/8 = 875,
  // team 2 has 3/8 + 1 - 1/8 = 1250 and team 3 has 3/5 + 1 - 0 = 1600.
  std::map<std::string, std::vector<Json>> peers = {
      {"1", {match(0, 1, 4, 4), match(1, 1, 4, 4)}},  // the managed team: 1 point from 2 matches
      {"2", {match(2, 0, 4, 4), match(1, 1, 4, 4)}},
      {"3", {match(3, 0, 5, 5)}},
  };
  // The team id is a number here but a text key in the peer map, so the lookup has to convert it.
  Json d = {{"team_season_context", {{"team_id", 1}}}, {"metrics", {{"points_per_match", {{"league_percentile", 90}}}}}};
  const std::vector<Json> season = {match(0, 1, 4, 4), match(1, 1, 0, 4)};  // the second lacks shots on target
  attach_luck_context(d, season, peers, cfg);
  const Json& pdo = d["luck"]["pdo"];
  EXPECT_EQ(pdo["status"], "available");
  // Only the first season match counts: 0/4 + 1 - 1/4 = 0.75. Its goals and shots are used
  // together; dropping just the missing shots of the second match would mix goals and shots from
  // different matches.
  EXPECT_NEAR(pdo["value"].get<double>(), 1000 * (0 + 1 - 0.25), 1e-9);
  EXPECT_EQ(pdo["matches_used"], 1);
  EXPECT_EQ(pdo["matches_excluded"], 1);
  EXPECT_EQ(pdo["exclusion_reason"], "At least one required match value was unavailable or implausible.");
  // The managed team's pool entry is 875, from its peer rows, not the 750 of its season rows. That
  // is why the percentile can be 0 although the team belongs to the pool.
  EXPECT_EQ(pdo["pool_percentile"], 0.0);  // 750 against 875, 1250 and 1600
  // Every rival has more points per match: the team counts only itself.
  EXPECT_NEAR(d["luck"]["points_per_match_percentile"].get<double>(), 100.0 / 3, 1e-9);
  // The new percentile of 33.3 is below the threshold of 80, whereas the old 90 would have brought
  // the caveat.
  EXPECT_TRUE(d["luck"]["score_effects_caveat"].is_null());  // the diagnosis' 90 is replaced
  EXPECT_EQ(d["trend"]["xg_for"]["status"], "insufficient data");
}

// The value is the weighted mean (observed * n + league * k) / (n + k). With n = 60 and k = 60
// that is (2 * 60 + 1 * 60) / 120 = 1.5; with n = 0 and k = 0 it would be 0 / 0.
TEST(ShrinkRate, TowardTheLeagueRate) {
  struct Case {
    Json observed, league, denominator;
    double k;
    const char* status;
    Json value;
  };
  const Case cases[] = {
      {2.0, 1.0, 0, 60, "proxy", 1.0},               // no matches: the league rate
      {2.0, 1.0, 60, 60, "proxy", 1.5},
      {2.0, 1.0, 0, 0, "unavailable", nullptr},      // nothing to weigh: no value, so not a proxy
      {nullptr, 1.0, 10, 60, "unavailable", nullptr},
      {2.0, 1.0, -1, 60, "unavailable", nullptr},
  };
  // The record of how k was obtained. Its status and reason travel into the result, so that a
  // fallback k stays visible next to the rate.
  const Json prior = {{"k", 60}, {"status", "fallback"}, {"reason", "Fewer than three teams have at least two metric observations."}};
  for (const auto& c : cases) {
    const Json r = shrink_rate(c.observed, c.league, c.denominator, c.k, "matches", "configured_fallback", prior);
    EXPECT_EQ(r["status"], c.status) << c.observed << " " << c.denominator;
    EXPECT_EQ(r["value"], c.value) << c.observed << " " << c.denominator;
    // Holds for unavailable results too: the origin of k is reported even when no value came out.
    EXPECT_EQ(r["k_status"], "fallback");
    EXPECT_EQ(r["k_method"], "configured_fallback");
    // A failed calculation gives its own reason; otherwise the reason of the prior is passed on.
    if (r["status"] == "unavailable") {
      EXPECT_EQ(r["reason"], "Observed rate, league rate, and a non-negative denominator are required.");
    } else {
      EXPECT_EQ(r["reason"], prior["reason"]);
    }
  }
}

TEST(ShrinkageK, VarianceComponentsOrFallback) {
  auto rows_of = [](std::vector<std::vector<double>> teams) {
    std::vector<Json> rows;
    for (size_t t = 0; t < teams.size(); ++t)
      for (double v : teams[t]) rows.push_back({{"team_id", static_cast<int>(t)}, {"xg_for", v}});
    return rows;
  };
  // Within-team variance 1, team means 1, 2, 3: between = 1 - 1 / 3 values per team.
  const Json est = estimate_rate_shrinkage_k(rows_of({{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}), "xg_for", 60);
  EXPECT_EQ(est["status"], "estimated");
  EXPECT_NEAR(est["k"].get<double>(), 1.0 / (1 - 1.0 / 3), 1e-12);
  // The third team has one value and so no variance of its own. It does not count, two teams are
  // left, and the configured 60 is returned.
  const Json two = estimate_rate_shrinkage_k(rows_of({{0, 1}, {1, 2}, {5}}), "xg_for", 60);
  EXPECT_EQ(two["reason"], "Fewer than three teams have at least two metric observations.");
  EXPECT_EQ(two["k"], 60.0);
  // All team means are 1, so their variance is 0. Taking off the noise share, 2 / 2 = 1, leaves
  // -1, and dividing by that would give a negative k.
  const Json flat = estimate_rate_shrinkage_k(rows_of({{0, 2}, {0, 2}, {0, 2}}), "xg_for", 60);
  EXPECT_EQ(flat["reason"], "Estimated between-team variance is not positive.");
  auto reserve = rows_of({{0, 1, 2}, {1, 2, 3}, {2, 3, 4}});
  // The same rows that gave an estimate above: a team slot other than the senior one removes them,
  // so that reserve matches do not shape the prior.
  for (auto& r : reserve) r["team_slot"] = 1;
  EXPECT_EQ(estimate_rate_shrinkage_k(reserve, "xg_for", 60)["n_teams"], 0);
}

// The ratio prior: each usable row's ratio goes through the rate estimate; rows with a missing part or
// no positive denominator add nothing, and none at all is the configured fallback naming both fields.
TEST(ShrinkageK, RatioOfTwoFieldsPerRow) {
  // Both parts are Json, so that either the numerator or the denominator of a ratio can be null.
  auto rows_of = [](std::vector<std::vector<std::pair<Json, Json>>> teams) {
    std::vector<Json> rows;
    for (size_t t = 0; t < teams.size(); ++t)
      for (const auto& [xga, shots] : teams[t]) rows.push_back({{"team_id", static_cast<int>(t)}, {"xg_against", xga}, {"shots_against", shots}});
    return rows;
  };
  // Ratios 0, 0.1, 0.2 / 0.1, 0.2, 0.3 / 0.2, 0.3, 0.4: within 0.01, between 0.01 - 0.01 / 3.
  const auto teams = rows_of({{{0.0, 10}, {1.0, 10}, {2.0, 10}, {5.0, 0}},
                              {{1.0, 10}, {2.0, 10}, {3.0, 10}, {nullptr, 10}},
                              {{2.0, 10}, {3.0, 10}, {4.0, 10}, {1.0, nullptr}}});
  const Json est = estimate_ratio_shrinkage_k(teams, "xg_against", "shots_against", 60);
  EXPECT_EQ(est["status"], "estimated");
  // 0.01 / (0.01 - 0.01 / 3) = 1.5, as for the plain rates. Tenths are not exact in binary, hence
  // the wider tolerance.
  EXPECT_NEAR(est["k"].get<double>(), 1.0 / (1 - 1.0 / 3), 1e-9);
  EXPECT_EQ(est["n_teams"], 3);
  // The optional last argument limits the estimate to the listed teams. Its ids are text while the
  // rows hold numbers, so the match has to work across both types.
  const std::vector<std::string> two = {"0", "1"};
  EXPECT_EQ(estimate_ratio_shrinkage_k(teams, "xg_against", "shots_against", 60, &two)["n_teams"], 2);
  const Json none = estimate_ratio_shrinkage_k(rows_of({{{1.0, 0}, {nullptr, 10}}}), "xg_against", "shots_against", 45);
  EXPECT_EQ(none["status"], "fallback");
  EXPECT_EQ(none["method"], "configured_fallback");
  EXPECT_EQ(none["k"], 45.0);
  EXPECT_EQ(none["n_teams"], 0);
  EXPECT_TRUE(none["within"].is_null());
  EXPECT_EQ(none["reason"], "Missing input: xg_against and shots_against with a positive denominator.");
}

// An implausible record (more shots on target than shots) counts for nothing in luck, the venue splits
// and the league rates, while a plausible one beside it still does.
TEST(ContextGuard, ImplausibleRecordsAddNothing) {
  const Json good = {{"venue", "away"}, {"competition_id", "9"}, {"team_id", 1}, {"shots", 10}, {"shots_on_target", 4},
                     {"xg_for", 1.0}, {"xg_against", 1.0}, {"shots_against", 8}, {"points", 1}};
  // A copy that differs in few fields. Its xG values are far from the good record's, so counting
  // it would show: the means would become 2.5 and 2.0 instead of 1.0.
  Json bad = good;
  bad["shots_on_target"] = 12;
  bad["xg_for"] = 4.0;
  bad["xg_against"] = 3.0;
  bad["points"] = 0;
  struct Case {
    std::vector<Json> rows;
    int luck_pairs;
    double xg_for;
  };
  const Case cases[] = {
      {{good, good}, 2, 1.0},
      {{good, bad}, 1, 1.0},
  };
  for (const auto& c : cases) {
    const Json luck = calculate_luck(c.rows);
    EXPECT_EQ(luck["season"]["matches"], c.luck_pairs);
    EXPECT_EQ(luck["matches"].size(), c.rows.size());
    const Json away = split_context(c.rows, 0.0)["splits"]["away"];
    // The split still counts the implausible match as played; just its values stay out of the
    // means.
    EXPECT_EQ(away["matches"], static_cast<int>(c.rows.size()));
    EXPECT_EQ(away["xg_for"], c.xg_for);
    EXPECT_EQ(away["xg_against"], 1.0);
    const Json rates = league_match_rates(c.rows, "9");
    EXPECT_EQ(rates["xg_for"], c.xg_for);
    EXPECT_EQ(rates["xg_against"], 1.0);
  }
  // Another competition's team does not count in the league's rates.
  Json elsewhere = good;
  // If this team counted, the league mean would be (1.0 + 3.0) / 2 = 2.0.
  elsewhere["competition_id"] = "8";
  elsewhere["team_id"] = 2;
  elsewhere["xg_for"] = 3.0;
  EXPECT_EQ(league_match_rates({good, elsewhere}, "9")["xg_for"], 1.0);
}

TEST(Splits, ShortfallConcentratedInOneVenue) {
  // Builds the home and away matches with a fixed xG difference each, plus one neutral match at
  // +9. The neutral one belongs to neither split and would blur the shortfall if it were added to
  // one. "Home" and "away" differ in case to show that the venue is read without regard to it.
  auto rows = [](int home, double home_xgd, int away, double away_xgd) {
    std::vector<Json> out;
    for (int i = 0; i < home; ++i) out.push_back({{"venue", "Home"}, {"xg_for", 1.0 + home_xgd}, {"xg_against", 1.0}, {"points", 1}});
    for (int i = 0; i < away; ++i) out.push_back({{"venue", "away"}, {"xg_for", 1.0 + away_xgd}, {"xg_against", 1.0}, {"points", 0}});
    out.push_back({{"venue", "neutral"}, {"xg_for", 9.0}, {"xg_against", 0.0}});
    return out;
  };
  struct Case {
    std::vector<Json> matches;
    Json median;
    const char* status;
    Json split;
  };
  const Case cases[] = {
      {rows(5, 0.0, 5, -1.0), 0.0, "available", "away"},
      {rows(5, -0.5, 5, -0.5), 0.0, "none", nullptr},    // equal shortfalls: home wins the tie, share 0.5
      {rows(5, 0.0, 3, -1.0), 0.0, "none", nullptr},     // too few away matches
      {rows(5, 0.0, 5, -1.0), nullptr, "none", nullptr}, // no league median
      {rows(4, -1.0, 5, 0.0), 0.0, "available", "home"},
  };
  for (const auto& c : cases) {
    // A venue needs at least 4 matches, and a finding needs one venue to hold at least 0.6 of the
    // shortfall against the median. Exactly 4 home matches are enough, as the last case shows.
    const Json ctx = split_context(c.matches, c.median, 4, 0.6);
    EXPECT_EQ(ctx["finding"]["status"], c.status);
    EXPECT_EQ(ctx["finding"]["split"], c.split);
    EXPECT_EQ(ctx["splits"]["home"]["matches"].get<int>() + ctx["splits"]["away"]["matches"].get<int>() + 1,
              static_cast<int>(c.matches.size()));
  }
  // The same equal shortfalls with the limit at 0.5: a share equal to the limit passes, and home
  // is named.
  const Json tie = split_context(rows(5, -0.5, 5, -0.5), 0.0, 4, 0.5);
  EXPECT_EQ(tie["finding"]["split"], "home");
}

TEST(SplitContext, FindingAddsOneCauseClassAndFamily) {
  const Json cfg = {{"context_min_split_matches", 2}, {"context_shortfall_share", 0.6}, {"shrinkage_k", 60}, {"opponent_tier_pool_divisions", 3}};
  std::vector<Json> season;
  for (int i = 0; i < 3; ++i) season.push_back({{"venue", "away"}, {"xg_for", 0.5}, {"xg_against", 2.0}});
  // The league median is not an argument of the attach call; it is read from the xG difference
  // comparison for the given competition, so that metric must be in the diagnosis beforehand.
  Json d = {{"metrics", {{"xg_difference", {{"league_comparison", {{{"competition_id", "9"}, {"league_median", 0.0}}}}}}}}};
  attach_split_context(d, season, {}, "9", {}, cfg);
  ASSERT_EQ(d["legacy_causes"].size(), 1u);
  EXPECT_EQ(d["legacy_causes"][0]["class"], "opponent-match context");
  // The diagnosis had no cause or family list before the call, so both are created there. Three
  // away matches at -1.5 hold the whole shortfall and exceed the minimum of 2.
  ASSERT_EQ(d["families"].size(), 1u);
  EXPECT_EQ(d["families"][0]["id"], "opponent_match_context");
  EXPECT_EQ(d["absences"]["status"], "unavailable");
}

TEST(Lessons, WorseExperimentsByFailureClass) {
  // Each experiment has 8 matches before the change; the cases vary the number after it and
  // whether the metric has a mean on both sides.
  auto item = [](const char* outcome, int after_n, bool both_means) {
    Json after_means = {{"xg_for", 1.0}};
    if (!both_means) after_means = Json::object();
    return Json{{"decision_id", "d"}, {"outcome", outcome}, {"confidence", "medium"}, {"watch_metrics", {"xg_for"}},
                {"before", {{"n", 8}, {"means", {{"xg_for", 1.2}}}}}, {"after", {{"n", after_n}, {"means", after_means}}}};
  };
  struct Case {
    Json item;
    const char* failure;  // empty: no lesson
  };
  // A worse outcome is classed by what the evidence lacks: 5 matches after against 8 before is a
  // sample size problem, a missing mean is a data problem, and with neither the inference itself
  // was wrong. An improved outcome gives no lesson, however few its matches.
  const Case cases[] = {
      {item("WORSE", 5, true), "sample size"},
      {item("WORSE", 8, true), "bad inference"},
      {item("WORSE", 8, false), "data"},
      {item("IMPROVED", 2, true), ""},
  };
  for (const auto& c : cases) {
    Json d = {{"experiments", {{"items", {c.item}}}}};
    // Null stands for no tactics source; the lessons must still be built.
    attach_tactics_and_lessons(d, nullptr);
    if (!*c.failure) {
      EXPECT_TRUE(d["lesson_candidates"].empty());
      continue;
    }
    ASSERT_EQ(d["lesson_candidates"].size(), 1u);
    EXPECT_EQ(d["lesson_candidates"][0]["suggested_failure_class"], c.failure);
    // The experiment's lower-case confidence comes back in capitals as the recommendation.
    EXPECT_EQ(d["lesson_candidates"][0]["recommendation"], "MEDIUM");
  }
  Json d = Json::object();
  attach_tactics_and_lessons(d, {{"tactics", {{{"name", "4-4-2"}, {"mentality", {{"raw", 2}}}, {"team_slot", 1}}}}});
  // Whole-object comparison, so it also proves that the team slot is dropped and that the nested
  // mentality is reduced to its raw number with a status beside it.
  EXPECT_EQ(d["tactics_context"]["saved_tactics"][0], (Json{{"name", "4-4-2"}, {"mentality_raw", 2}, {"mentality_meaning_status", "COMMUNITY_RESEARCH"}}));
}

TEST(OpponentTiers, ReputationDivisionsAndFinding) {
  // Reputation rises with the id, so id and position in the pool are the same number. Opponents 14
  // to 19 give an xG difference of -1.5 and the others 0, which puts the whole shortfall in the
  // upper tier.
  std::vector<Json> seasons, matches;
  for (int t = 0; t < 20; ++t)
    seasons.push_back({{"competition_id", "9"}, {"team_id", t}, {"reputation", 1000 + t}, {"reputation_status", "available"}});
  // Against the top seven the managed team (id 0) is outplayed; elsewhere it matches the median.
  for (int t = 1; t < 20; ++t)
    matches.push_back({{"opponent_team_id", t}, {"xg_for", t >= 14 ? 0.5 : 1.0}, {"xg_against", t >= 14 ? 2.0 : 1.0}, {"points", 1}});
  struct Case {
    double divisions;
    std::vector<std::string> tiers;
    const char* status;
    Json tier;
  };
  const Case cases[] = {
      {3, {"low", "middle", "high"}, "available", "high"},
      {0, {"low"}, "available", "low"},  // a setting of 0 counts as one division: every team is "low"
  };
  for (const auto& c : cases) {
    const Json cfg = {{"opponent_tier_pool_divisions", c.divisions}, {"shrinkage_k", 60}, {"context_min_split_matches", 5},
                      {"context_shortfall_share", 0.6}};
    const Json o = opponent_tier_context(matches, {}, seasons, "9", "0", 0.0, cfg);
    EXPECT_EQ(o["pool_teams"], 20);
    // Ranks count from the lowest reputation, so id 0 is first.
    EXPECT_EQ(o["managed_team_rank"], 1);
    std::vector<std::string> tiers;
    // The expected order is low, middle, high, not alphabetical: the tables must keep the order in
    // which the tiers were inserted.
    for (const auto& [k, v] : o["tables"].items()) tiers.push_back(k);
    EXPECT_EQ(tiers, c.tiers);
    EXPECT_EQ(o["finding"]["status"], c.status);
    EXPECT_EQ(o["finding"]["tier"], c.tier);
  }
  const Json cfg = {{"opponent_tier_pool_divisions", 3}, {"shrinkage_k", 60}, {"context_min_split_matches", 5}, {"context_shortfall_share", 0.6}};
  const Json o = opponent_tier_context(matches, {}, seasons, "9", "0", 0.0, cfg);
  // Twenty teams in three divisions fall into positions 0-6, 7-13 and 14-19. The managed team sits
  // at 0 and cannot be its own opponent, so 7 low teams give 6 matches.
  EXPECT_EQ(o["tables"]["low"]["matches"], 6);  // positions 0-6, the managed team itself excluded
  EXPECT_EQ(o["tables"]["middle"]["matches"], 7);
  EXPECT_EQ(o["tables"]["high"]["matches"], 6);
  // Without season rows there are no reputations to rank, so the matches cannot be placed in a
  // tier and the finding is "none" instead of an error.
  const Json none = opponent_tier_context(matches, {}, {}, "9", "0", 0.0, cfg);
  EXPECT_EQ(none["pool_teams"], 0);
  EXPECT_TRUE(none["tables"].empty());
  EXPECT_EQ(none["finding"]["status"], "none");
}

TEST(Proxies, RatiosAndTheirReasons) {
  // Totals chosen for round results: 1000 / 200 = 5, 60 / (60 + 40) = 0.6 and 30 / 100 = 0.3. The
  // team's 12 / 120 equals the league rate of 0.1, so shrinking it leaves 0.1 whatever the weight.
  const Json full = {{"pressures_attempted", 200}, {"opponent_passes_attempted", 1000}, {"progressive_passes", 60},
                     {"opponent_progressive_passes", 40}, {"shots_on_target", 30}, {"shots", 100}, {"xg_against", 12.0},
                     {"shots_against", 120}, {"league_xga_per_shot_against", 0.1}};
  struct Case {
    // The input set to null for this case; an empty string leaves the totals complete.
    const char* drop;
    const char* entry;
    Json value;
    const char* reason;
  };
  const Case cases[] = {
      {"", "ppda_wholepitch_proxy", 5.0, nullptr},
      {"", "territory_proxy", 0.6, nullptr},
      {"", "sot_ratio", 0.3, nullptr},
      {"", "xga_per_shot_against", 0.1, nullptr},
      {"pressures_attempted", "ppda_wholepitch_proxy", nullptr, "All inputs and a positive denominator are required."},
      {"opponent_progressive_passes", "territory_proxy", nullptr, "All inputs and a positive denominator are required."},
      {"shots_against", "xga_per_shot_against", nullptr, "Missing input: shots_against."},
      {"league_xga_per_shot_against", "xga_per_shot_against", nullptr, "Missing input: league_xga_per_shot_against."},
  };
  for (const auto& c : cases) {
    Json totals = full;
    if (*c.drop) totals[c.drop] = nullptr;
    // Taken by value because the result of the call is a temporary: a reference to one of its
    // entries would dangle after this line.
    const Json e = proxy_ratios(totals)[c.entry];
    if (c.value.is_null()) {
      EXPECT_TRUE(e["value"].is_null()) << c.entry;
      EXPECT_EQ(e["reason"], c.reason) << c.entry;
    } else {
      EXPECT_NEAR(e["value"].get<double>(), c.value.get<double>(), 1e-12) << c.entry;
    }
    EXPECT_EQ(e["evidence_class"], "AGENT_INFERENCE");
  }
  // The weight of the league rate is measured in shots here, because shots are the denominator of
  // this rate.
  EXPECT_EQ(proxy_ratios(full)["xga_per_shot_against"]["k_unit"], "shots");
}

TEST(BuildUpRoutes, GroupsSharesAndLeagueBounds) {
  auto player = [](int team, const char* pos, double pp) {
    return Json{{"team_id", team}, {"position", pos}, {"progressive_passes_per90", pp}};
  };
  // The positive values add up to 10, so the shares are 0.6, 0.2 and 0.2. Counting the keeper's -1
  // would change the total to 9 and shift them all.
  const std::vector<Json> managed = {player(1, "DM/MC", 6), player(1, "WBL", 2), player(1, "ST", 2), player(1, "GK", -1)};
  std::vector<Json> league;
  // Five identical teams with shares of 0.3, 0.5 and 0.2, so the tenth and ninetieth percentiles
  // coincide and the bounds can be checked exactly.
  for (int t = 2; t < 7; ++t)
    for (const auto& p : {player(t, "D C", 3), player(t, "M C", 5), player(t, "ST", 2)}) league.push_back(p);
  const Json r = build_up_routes(managed, league);
  const Json& shares = r["managed_team_shares"]["progressive_passes"];
  EXPECT_EQ(shares["DEF"], 0.6);  // DM/MC counts in DEF; the keeper's negative value adds nothing
  EXPECT_EQ(shares["WBL"], 0.2);  // its own group
  EXPECT_EQ(shares["GK"], 0.0);
  // A metric that no player has gives null for the whole table, not a row of zero shares.
  EXPECT_TRUE(r["managed_team_shares"]["key_passes"].is_null());
  EXPECT_EQ(r["league_position_share_bounds"]["progressive_passes"]["DEF"]["p10"], 0.3);
  EXPECT_EQ(r["league_position_share_bounds"]["progressive_passes"]["WBL"]["status"], "unavailable");
  // DEF at 0.6 lies outside 0.3. The striker's 0.2 equals its bound and is inside, and WBL has no
  // league bounds to be measured against.
  ASSERT_EQ(r["outside_league_p10_p90"].size(), 1u);
  EXPECT_EQ(r["outside_league_p10_p90"][0]["position_group"], "DEF");
  EXPECT_EQ(build_up_routes(managed, {})["reason"], "No league position-group player distribution is available.");
}

}  // namespace
}  // namespace fmk::testing
