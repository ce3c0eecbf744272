/*
 * Checks the scoring of players for a role, from single helpers up to whole tables. score_rows()
 * selects the rows that fit a role profile, ranks their metrics against a distribution, combines
 * the components into scores and returns the rows in ranking order; candidate_verdict() turns such
 * scores into a verdict with its reason. The expected numbers are worked out by hand from small
 * pools and from config(), so a change to a weight, a threshold or a pool row shifts several of
 * them at once. The final test reads the shipped scoring configuration instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/core_scoring.hpp"
#include "fm_kestry/core.hpp"
#include "support/scratch.hpp"
#include "support/tables.hpp"

namespace fmk::core {
namespace {

using fmk::testing::table_of;

// The thresholds split the score range: below 45, from 45 up to 62, from 62 up to 78, and 78 or
// more. The lower end belongs to the higher band, as the cases with exactly 45 and 78 show.
const Json kRules = Json::parse(R"({"minimum_performance_coverage_pct": 50, "min_minutes": 600,
  "reject_below": 45, "buy_at_or_above": 78, "scout_further_at_or_above": 62})");

// The cases fill these fields by position, so their order here must match the lists in the test.
struct VerdictCase {
  const char* label;
  Json scored;
  Json source;
  Json rules;
  const char* verdict;
  std::string reason;
};

// The defaults clear the quality and coverage checks, so a case reaches the score bands unless it
// breaks something on purpose.
Json scored(Json score, const char* confidence = "medium", Json risk = 50.0) {
  return {{"player_quality", 70.0}, {"performance_metric_coverage_pct", 100.0}, {"kestry_score", std::move(score)},
          {"confidence", confidence}, {"risk_score", std::move(risk)}};
}

TEST(CandidateVerdict, FirstApplicableRuleDecides) {
  // Supplies the evidence BUY asks for besides the risk score. The asking price of 0 counts as a
  // price, so presence is what matters and not a value above zero.
  const Json full_source = {{"minutes", 1800}, {"asking_price", 0}, {"scout_rating", 4}};
  Json no_quality = scored(80.0);
  no_quality["player_quality"] = nullptr;
  // 40 is under the configured minimum of 50. The score of 80 would be good enough for BUY, which
  // shows that coverage is looked at before the score.
  Json thin = scored(80.0);
  thin["performance_metric_coverage_pct"] = 40.0;
  // Absent coverage is treated like coverage that is too low, not as a pass.
  Json unknown_coverage = scored(80.0);
  unknown_coverage.erase("performance_metric_coverage_pct");
  // Minutes are treated differently from coverage: 450.5 is stopped by the floor of 600, but a
  // source without minutes goes on to the score. At exactly 78 only the price is reported missing,
  // so the BUY threshold is inclusive and tactical_fit serves as scout or context evidence. Below
  // 45, low confidence turns REJECT into MONITOR.
  const std::vector<VerdictCase> cases = {
      {"no rules", scored(80.0), full_source, Json::object(), "INSUFFICIENT DATA",
       "Verdict rules are unavailable in the scoring configuration."},
      {"no quality", no_quality, full_source, kRules, "INSUFFICIENT DATA",
       "Player quality is unavailable because attribute and performance evidence are incomplete."},
      {"coverage below minimum keeps its decimal", thin, full_source, kRules, "INSUFFICIENT DATA",
       "Performance metric coverage is 40.0%, below the configured minimum."},
      {"coverage missing", unknown_coverage, full_source, kRules, "INSUFFICIENT DATA",
       "Performance metric coverage is unavailable%, below the configured minimum."},
      {"minutes below floor", scored(80.0), {{"minutes", 450.5}}, kRules, "INSUFFICIENT DATA",
       "Minutes (450.5) are below the configured minimum of 600."},
      {"no score", scored(nullptr), full_source, kRules, "INSUFFICIENT DATA",
       "Kestry score is unavailable because no scored components have evidence."},
      {"just below floor, low confidence", scored(44.99, "low"), full_source, kRules, "MONITOR",
       "MONITOR: Kestry score (44.99) is low, but the evidence is too thin to reject (low confidence)."},
      {"just below floor, medium confidence", scored(44.99), full_source, kRules, "REJECT",
       "REJECT: Kestry score (44.99) is below the configured rejection floor with confidence that is not low."},
      {"buy with a zero asking price", scored(80.0), full_source, kRules, "BUY",
       "BUY: Kestry score (80) meets the BUY threshold with price, risk, and scout/context evidence present."},
      {"at buy without a price", scored(78.0), {{"minutes", 1800}, {"tactical_fit", 14}}, kRules, "SCOUT FURTHER",
       "SCOUT FURTHER: Kestry score (78) is in the promising band, but price evidence is missing for BUY."},
      {"at buy without any gate, minutes unknown", scored(90.25, "medium", nullptr), Json::object(), kRules,
       "SCOUT FURTHER",
       "SCOUT FURTHER: Kestry score (90.25) is in the promising band, but price, risk, scout/context evidence is "
       "missing for BUY."},
      {"scouting band", scored(72.5), full_source, kRules, "SCOUT FURTHER",
       "SCOUT FURTHER: Kestry score (72.5) meets the configured scouting band."},
      {"between floor and band", scored(45.0), full_source, kRules, "MONITOR",
       "MONITOR: Kestry score (45) is between the rejection floor and the scouting band."},
  };
  for (const auto& c : cases) {
    const auto [verdict, reason] = candidate_verdict(c.scored, c.source, c.rules);
    // The reason is compared in full because it carries the formatted numbers: a score of 80.0 is
    // written as 80, while coverage keeps its decimal as 40.0%.
    EXPECT_EQ(verdict, c.verdict) << c.label;
    EXPECT_EQ(reason, c.reason) << c.label;
  }
}

TEST(ScoringHelpers, ScalesWeightsAndTotalCost) {
  // The scale is told from the size of the value: up to 20 it is multiplied by 5, 21 is taken as
  // it stands, and 150 is halved to 75 as a share of 200. Results are held between 0 and 100, so
  // 250 gives 100 and -3 gives 0.
  const std::vector<std::pair<double, double>> ratings = {{4, 20}, {15, 75}, {20, 100}, {21, 21}, {150, 75},
                                                          {250, 100}, {-3, 0}};
  for (const auto& [in, want] : ratings) EXPECT_DOUBLE_EQ(scale_rating(in), want) << in;
  // The lower bound is subtracted first: 149 of 199 steps is about 74.9, where 150 of 200 would be
  // 75. Values above the upper bound stop at 100.
  EXPECT_DOUBLE_EQ(scale_ability(150, 1, 200), 149 * 100.0 / 199);
  EXPECT_DOUBLE_EQ(scale_ability(500, 1, 200), 100);
  try {
    // Equal bounds would divide by zero, so they are refused before the calculation.
    scale_ability(10, 200, 200);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "ability scale upper bound must exceed lower bound");
  }
  // No parts, or parts whose weights add up to zero, give no result instead of a score of 0, which
  // would look like a real and very poor one.
  EXPECT_FALSE(weighted({}));
  EXPECT_FALSE(weighted({{50, 0}}));
  // (80 * 3 + 40 * 1) / 4 = 70.
  EXPECT_DOUBLE_EQ(*weighted({{80, 3}, {40, 1}}), 70);

  // An asking price of 0 is the fee; the transfer value stands in only without one.
  EXPECT_EQ(*calc_total_cost({{"asking_price", 0}, {"transfer_value", 9e6}, {"wage", 1000}, {"contract_years", 2}}),
            104000);
  // The wage is weekly and the bonus yearly, so both are brought to a year before the contract
  // length applies: (52000 + 2000) * 1.5 = 81000, plus 1005000 for value and agent fee.
  EXPECT_EQ(*calc_total_cost({{"transfer_value", 1e6}, {"wage", 1000}, {"contract_years", 1.5}, {"agent_fee", 5000},
                              {"annual_bonus", 2000}}),
            1e6 + 5000 + (52000 + 2000) * 1.5);
  // Fee-side amounts converted, the wage already in the target currency.
  EXPECT_EQ(*calc_total_cost({{"transfer_value", 1e6}, {"wage", 1000}, {"contract_years", 1}}, 1.17), 1170000 + 52000);
  // Without contract years the wage part is unknown, so there is no total at all rather than the
  // fee alone.
  EXPECT_FALSE(calc_total_cost({{"transfer_value", 1e6}, {"wage", 1000}}));
}

// The component weights add up to 100. tactical_fit is left out on purpose of the list, so the
// breakdown has a component without a configured weight to report.
Json config() {
  return Json::parse(R"({
    "roles": {
      "st": {"position_contains": ["ST"], "export_role_values": ["Poacher"],
             "performance_metrics": {"goals_per90": {"weight": 2}, "fouls_per90": {"weight": 1, "higher_is_better": false}},
             "attributes": {"finishing": 1}},
      "gk": {"position_contains": ["GK"], "performance_metrics": {"saves_per90": {"weight": 1}}}
    },
    "components": {"performance": 50, "scout_attributes": 20, "development": 10, "cost_efficiency": 5,
                   "wage_efficiency": 5, "risk": 5, "resale": 5},
    "development": {"peak_age": 27, "min_age": 17, "age_weight": 0.5, "potential_weight": 0.5},
    "sample_correction": {"enabled": true, "minutes_threshold": 900},
    "confidence_rules": {"medium_coverage_pct": 40, "medium_min_minutes": 600, "high_coverage_pct": 75,
                         "high_min_minutes": 1350},
    "verdict_rules": {"minimum_performance_coverage_pct": 50, "min_minutes": 600, "reject_below": 45,
                      "buy_at_or_above": 78, "scout_further_at_or_above": 62}
  })");
}

// Returns a pointer into rows, valid only while that vector lives unchanged, or null if nobody has
// the name. Callers dereference it directly, so they must ask for a player who is in the result.
const Json* find_player(const std::vector<Json>& rows, const char* name) {
  for (const Json& r : rows)
    if (r.at("name") == name) return &r;
  return nullptr;
}

TEST(ScoreRows, ComponentsOnAHandMadePool) {
  // The selected goal values are 1.0, 0.5 and 2.0 with a mean of 1.1667. D's 9.0 would shift both
  // the mean and the percentiles if he were let in. C has no fouls value, so that distribution
  // holds only 1.0 and 3.0.
  const auto rows = table_of({
      {{"name", "A"}, {"position", "ST/AMC"}, {"goals_per90", 1.0}, {"fouls_per90", 1.0}, {"minutes", 1800},
       {"age", 22}, {"wage", 1000}, {"asking_price", 0}, {"transfer_value", 5e6}, {"contract_years", 2},
       {"finishing", 15}, {"scout_rating", 4}, {"injury_risk", 10}, {"resale_value", 150}, {"potential", nullptr},
       {"pa", 150}, {"performance_score", nullptr}},
      {{"name", "B"}, {"position", "AML, ST"}, {"goals_per90", 0.5}, {"fouls_per90", 3.0}, {"minutes", 450},
       {"age", 30}, {"wage", 2000}, {"transfer_value", 1e6}, {"resale_value", 250}, {"scout_rating", 15},
       {"finishing", 12}},
      {{"name", "C"}, {"position", "DC"}, {"role", "poacher"}, {"goals_per90", 2.0}, {"minutes", 900}},
      {{"name", "D"}, {"position", "STC"}, {"goals_per90", 9.0}},  // "stc" is not the word "st"
  });
  const auto out = score_rows(rows, "st", config(), {"top10", std::vector<std::string>{"L1"}});
  ASSERT_EQ(out.size(), 3u);  // C by its role, not D
  const Json& a = *find_player(out, "A");
  const Json& b = *find_player(out, "B");

  // The input's columns keep their place; potential read from pa replaces the empty potential.
  EXPECT_EQ(a.begin().key(), "name");
  EXPECT_EQ(a.at("potential"), 150.0);
  // Index 14 is where the null potential stood in A's input. The value from pa must fill that
  // place and not be appended at the end.
  EXPECT_EQ(std::distance(a.begin(), a.find("potential")), 14);
  EXPECT_EQ(a.at("performance_pool"), Json::parse(R"({"preset": "top10", "leagues": ["L1"]})"));
  {
    // Given a place for it, the pool record is handed over once and each row keeps a null in its place.
    Json pool;
    ScoreOptions shared{"top10", std::vector<std::string>{"L1"}};
    // score_rows writes through this pointer, so the pool has to outlive the call.
    shared.shared_pool = &pool;
    const auto lean = score_rows(rows, "st", config(), shared);
    EXPECT_EQ(pool, a.at("performance_pool"));
    ASSERT_EQ(lean.size(), out.size());
    Json same = *find_player(lean, "A");
    EXPECT_TRUE(same.at("performance_pool").is_null());
    same["performance_pool"] = pool;
    // Comparing the dumps covers the order of the columns as well as their values.
    EXPECT_EQ(same.dump(), a.dump());
  }

  // B has half the threshold minutes: his per-90 rate meets the pool mean halfway (0.5 * 0.5 + 1.1667 * 0.5),
  // ranked against the uncorrected distribution [0.5, 1, 2].
  const Json& bg = b.at("performance_metric_evidence").at("goals_per90");
  // The weight is 450 / 900 = 0.5, which gives 0.25 + 0.5833 = 0.8333 after rounding to four
  // places.
  EXPECT_EQ(bg.at("scored_value"), 0.8333);
  // Only the 0.5 lies below 0.8333, which is one value of three.
  EXPECT_EQ(bg.at("pool_percentile"), 33.3);
  EXPECT_EQ(bg.at("sample_correction"),
            Json::parse(R"({"status": "derived", "applied": true, "minutes": 450, "threshold": 900.0,
              "reliability_weight": 0.5, "reference_mean": 1.1667, "reason": "shrunk toward selected role pool mean"})"));
  EXPECT_EQ(a.at("performance_metric_evidence").at("goals_per90").at("sample_correction").at("reason"),
            "at or above configured minutes threshold");
  // Lower is better: A's 1.0 fouls beat B's 3.0.
  EXPECT_EQ(a.at("performance_metric_evidence").at("fouls_per90").at("pool_percentile"), 75.0);

  // Cost: the zero asking price is A's fee; B has no contract years, so no total and a price rank.
  EXPECT_EQ(a.at("estimated_total_cost"), 104000.0);
  EXPECT_EQ(a.at("cost_score_basis"), "fee+contract wages");
  EXPECT_TRUE(b.at("estimated_total_cost").is_null());
  EXPECT_EQ(b.at("cost_score_basis"), "fee/value percentile");

  // Scout ratings do not follow scale_rating(), which would give 20 and 75. A 4 becomes 80, as 4
  // out of 5 would, and a 15 is kept as 15.
  EXPECT_EQ(a.at("scout_score"), 80.0);
  EXPECT_EQ(b.at("scout_score"), 15.0);
  EXPECT_EQ(a.at("risk_score"), 50.0);
  EXPECT_EQ(a.at("risk_basis"), "mapped_injury_or_adaptation_risk");
  // 150 still fits a rating scale and is halved to 75. B's 250 is too large for one, so it is
  // ranked among the pool's values instead: one below plus half for itself is 1.5 of 2, again 75.
  // The basis field tells the two apart.
  EXPECT_EQ(a.at("resale_score"), 75.0);
  EXPECT_EQ(a.at("resale_score_basis"), "exported_rating");
  EXPECT_EQ(b.at("resale_score"), 75.0);  // 250 against [150, 250]
  EXPECT_EQ(b.at("resale_score_basis"), "exported_value_percentile");
  // A has an age and a potential read from pa; B has only his age, so the basis names the weaker
  // evidence.
  EXPECT_EQ(a.at("development_score_basis"), "age_and_potential");
  EXPECT_EQ(b.at("development_score_basis"), "age_proxy");
  // Finishing is the only attribute in the profile: 15 on the scale to 20 gives 75.
  EXPECT_EQ(a.at("attribute_score"), 75.0);

  // Potential read from pa is still missing for coverage.
  const Json missing = a.at("missing_fields");
  EXPECT_NE(std::find(missing.begin(), missing.end(), "potential"), missing.end());
  EXPECT_TRUE(std::is_sorted(missing.begin(), missing.end()));

  // Quality = mean of the rounded attribute and performance scores; the breakdown's used weights add up.
  const double perf = a.at("performance_score").get<double>();
  // The mean is rounded to two places, and it is taken from the scores as shown in the row, so a
  // reader can recompute it from the output.
  EXPECT_EQ(a.at("player_quality"), std::round((75.0 + perf) / 2 * 100) / 100);
  double used = 0;
  for (const auto& [name, field] : SCORE_COMPONENTS) used += a.at("score_breakdown").at(name).at("used_weight_pct").get<double>();
  // The tolerance covers the rounding of the single used weights.
  EXPECT_NEAR(used, 100, 0.3);
  EXPECT_EQ(a.at("score_breakdown").at("tactical_fit").at("status"), "unavailable");
  // A component without a configured weight reports null, which keeps it apart from one weighted
  // 0.
  EXPECT_TRUE(a.at("score_breakdown").at("tactical_fit").at("configured_weight_pct").is_null());
  EXPECT_EQ(a.at("score_breakdown").at("performance").at("configured_weight_pct"), 50.0);
}

TEST(ScoreRows, RankingPutsMetricEvidenceFirstAndKeepsTies) {
  const auto rows = table_of({
      {{"name", "no metric, young"}, {"position", "ST"}, {"age", 17}, {"finishing", 20}, {"minutes", 3000}},
      {{"name", "tie 1"}, {"position", "ST"}, {"goals_per90", 0.5}},
      {{"name", "tie 2"}, {"position", "ST"}, {"goals_per90", 0.5}},
      {{"name", "best"}, {"position", "ST"}, {"goals_per90", 0.9}},
  });
  const auto out = score_rows(rows, "st", config());
  std::vector<std::string> names;
  for (const Json& r : out) names.push_back(r.at("name"));
  // The tied players keep their input order, so the sort has to be stable.
  EXPECT_EQ(names, (std::vector<std::string>{"best", "tie 1", "tie 2", "no metric, young"}));
  const Json& last = out.back();
  EXPECT_TRUE(last.at("performance_score").is_null());
  // Quality needs both the attribute and the performance score; a strong finishing value alone
  // does not stand in for it.
  EXPECT_TRUE(last.at("player_quality").is_null());
  // The row's decision is written with an underscore, unlike the verdict text "INSUFFICIENT DATA"
  // from candidate_verdict().
  EXPECT_EQ(last.at("decision"), "INSUFFICIENT_DATA");
  // The last player has the higher score than the first, so sorting by score alone would put him
  // on top. Having metric evidence must come before the score in the order.
  EXPECT_GT(last.at("kestry_score").get<double>(), out.front().at("kestry_score").get<double>());
}

TEST(ScoreRows, CohortGivesTheDistributions) {
  const auto rows = table_of({{{"name", "X"}, {"position", "ST"}, {"goals_per90", 0.6}, {"minutes", 2000}}});
  const auto cohort = table_of({{{"goals_per90", 0.2}}, {{"goals_per90", 0.4}}, {{"goals_per90", 1.0}}, {{"minutes", 5}}});
  ScoreOptions with;
  // The options hold only a pointer, so the cohort table must stay alive for the call.
  with.cohort_rows = &cohort;
  const auto out = score_rows(rows, "st", config(), with);
  // 0.6 lies above 0.2 and 0.4 but below 1.0, which is two of three. The fourth cohort row has no
  // goals value and does not count, and X himself is not part of the distribution.
  EXPECT_EQ(out.at(0).at("performance_metric_evidence").at("goals_per90").at("pool_percentile"), 66.7);

  const CompactTable empty(std::vector<std::string>{"goals_per90"});
  with.cohort_rows = &empty;
  const auto none = score_rows(rows, "st", config(), with);
  // An empty cohort is still used as given: there is no return to the scored rows as distribution
  // and no error, just no evidence and a coverage of 0.
  EXPECT_TRUE(none.at(0).at("performance_metric_evidence").empty());
  EXPECT_EQ(none.at(0).at("performance_metric_coverage_pct"), 0.0);
}

TEST(ScoreRows, TheThreeErrors) {
  // Returns the error text so that the cases can compare strings. The words "no error" stand for a
  // call that went through, which makes a missing error visible in the mismatch.
  auto message = [](const CompactTable& rows, const char* role) -> std::string {
    try {
      score_rows(rows, role, config());
    } catch (const ValueError& e) {
      return e.what();
    }
    return "no error";
  };
  // The only number in this row belongs to the gk profile, so it matches the st position but
  // offers nothing the st profile can measure.
  const auto st = table_of({{{"position", "ST"}, {"goals_per90", nullptr}, {"saves_per90", 2}}});
  // The options are listed in the order of the config, so reordering its roles changes this
  // message.
  EXPECT_EQ(message(st, "cb"), "Unknown role profile: cb. Options: st, gk");
  EXPECT_EQ(message(table_of({{{"position", "DC"}, {"goals_per90", 1}}}), "st"),
            "No player matched the selected role/position filter. Map the export's position values to the profile "
            "in config/scoring.json.");
  EXPECT_EQ(message(st, "st"),
            "No performance metric of the selected profile has a numeric value in the source. Match mapping.json "
            "and the role configuration to the export's headers.");
  // A table without rows is not an error, unlike one whose rows all fail the filter: it gives an
  // empty result.
  EXPECT_TRUE(score_rows(CompactTable(std::vector<std::string>{"position"}), "st", config()).empty());

  // Leaving out a required part of the config raises a KeyError, not a ValueError, and its text is
  // the quoted key.
  Json no_components = config();
  no_components.erase("components");
  try {
    score_rows(table_of({{{"position", "ST"}, {"goals_per90", 1}}}), "st", no_components);
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'components'");
  }
}

}  // namespace
}  // namespace fmk::core

namespace fmk::core {
namespace {

// The shipped profiles are the five the pipeline scouts, and weigh only columns a mapped save file can hold.
TEST(ShippedScoring, FiveScoutedProfilesOnCanonicalColumns) {
  const Json config = load_json_file(fmk::testing::source_dir() / "config" / "scoring.json");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"forward_finisher", "ST"}, {"creator", "AMC"}, {"progressor", "MC"}, {"ball_winner", "DM"}, {"keeper", "GK"}};
  const Json& roles = config.at("roles");
  // The equal size together with the lookup of the five names below rules out an extra profile as
  // well as a missing one.
  ASSERT_EQ(roles.size(), expected.size());
  for (const auto& [key, position] : expected) {
    ASSERT_TRUE(roles.contains(key)) << key;
    const Json& profile = roles.at(key);
    // The list must hold exactly this one position; a second entry would fail here.
    EXPECT_EQ(profile.at("position_contains"), Json::array({position})) << key;
    for (auto it = profile.at("performance_metrics").begin(); it != profile.at("performance_metrics").end(); ++it) {
      EXPECT_TRUE(is_canonical(it.key())) << key << " " << it.key();
      // Its field status is unconfirmed: the gate nulls it in every save run.
      EXPECT_NE(it.key(), "xa_per90") << key;
      // A weight of 0 would keep a metric in the profile without any effect on the score.
      EXPECT_GT(it->at("weight").get<double>(), 0) << key << " " << it.key();
    }
    for (auto it = profile.at("attributes").begin(); it != profile.at("attributes").end(); ++it)
      EXPECT_TRUE(is_canonical(it.key())) << key << " " << it.key();
  }
  // The similarity metrics sit outside the profiles and need the same check on their column names.
  for (const Json& metric : config.at("similarity").at("metrics")) EXPECT_TRUE(is_canonical(metric.get<std::string>()));
}

}  // namespace
}  // namespace fmk::core
