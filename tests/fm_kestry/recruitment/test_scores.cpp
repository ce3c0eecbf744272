/*
 * Checks recruitment scoring against numbers worked out by hand: shrinking small-sample rates
 * toward a peer group, turning metrics and attributes into 0 to 100 scores, blanking inputs whose
 * status is too weak, and choosing a recommendation. Rows, specs and policies are plain Json
 * literals, so a test shows its whole input. Cohorts go in as pointers to rows owned by the test,
 * while the performance scorer writes its results back into the rows it is given. The tests share
 * no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/recruitment/attributes.hpp"
#include "fm_kestry/recruitment/performance.hpp"
#include "fm_kestry/recruitment/recommendation.hpp"
#include "fm_kestry/recruitment/shrinkage.hpp"
#include "fm_kestry/recruitment/status.hpp"

namespace fmk::recruitment {
namespace {

// The pointers refer to elements of the caller's vector, so that vector has to outlive the result
// and must not grow while the pointers are in use.
std::vector<const Json*> ptrs(const std::vector<Json>& rows) {
  std::vector<const Json*> out;
  for (const Json& r : rows) out.push_back(&r);
  return out;
}

// Rates 1, 2, 3 over 900, 1800, 900 minutes: mu 80/40 = 2, variance 1, noise mean(2/10, 2/20, 2/10),
// sigma0^2 = 5/6, c = 2.4.
TEST(Shrinkage, PoissonPriorAndShrinkAgainstHandWorkedValues) {
  // The fourth row is there to be ignored: its 100 minutes fall under the 450-minute floor.
  // Counting it would make n 4 and pull mu up to about 2.19, because 90 events over 41.1 nineties
  // replace 80 over 40.
  const std::vector<Json> rows = {{{"r", 1.0}, {"minutes", 900}}, {{"r", 2.0}, {"minutes", 1800}},
                                  {{"r", 3.0}, {"minutes", 900}}, {{"r", 9.0}, {"minutes", 100}}};
  // The last three arguments are the minutes floor, the number of peers needed for a fit, and the
  // prior strength used when no strength can be fitted.
  const Json prior = poisson_prior(ptrs(rows), "r", 450, 3, 10);
  EXPECT_DOUBLE_EQ(prior["mu"].get<double>(), 2.0);
  EXPECT_NEAR(prior["sigma0_sq"].get<double>(), 5.0 / 6.0, 1e-12);
  EXPECT_NEAR(prior["c"].get<double>(), 2.4, 1e-12);
  EXPECT_EQ(prior["n"], 3);
  EXPECT_EQ(prior["shrink_method"], "poisson_gamma");
  // 450 minutes are 5 nineties. Reliability is 5 / (5 + 2.4), and the value weights the player's
  // own rate against the mean: (5 * 3 + 2.4 * 2) / 7.4 = 19.8 / 7.4.
  const auto [value, r] = shrink_rate(3.0, 450.0, prior);
  EXPECT_NEAR(*r, 5 / 7.4, 1e-12);
  EXPECT_NEAR(*value, 19.8 / 7.4, 1e-12);
  // Missing or negative minutes give an empty value, not the raw rate, so a caller has to test the
  // optional before reading it.
  EXPECT_FALSE(shrink_rate(3.0, std::nullopt, prior).first);
  EXPECT_FALSE(shrink_rate(3.0, -1.0, prior).first);

  // Too few peers: unshrunk, reliability still reported.
  const Json few = poisson_prior(ptrs(rows), "r", 450, 4, 10);
  EXPECT_EQ(few["shrink_method"], "fallback");
  EXPECT_TRUE(few["mu"].is_null());
  // Three peers pass the floor but four are required, so mu stays null and there is nothing to
  // shrink toward. The fallback strength still yields a reliability: 10 nineties / (10 + 10) =
  // 0.5.
  const auto [raw, rel] = shrink_rate(3.0, 900.0, few);
  EXPECT_DOUBLE_EQ(*raw, 3.0);
  EXPECT_DOUBLE_EQ(*rel, 0.5);

  // Less spread than Poisson noise: the fallback strength, still toward the fitted mean.
  const std::vector<Json> flat = {{{"r", 2.0}, {"minutes", 900}}, {{"r", 2.0}, {"minutes", 900}}};
  const Json low = poisson_prior(ptrs(flat), "r", 450, 2, 10);
  EXPECT_EQ(low["shrink_method"], "fallback");
  EXPECT_DOUBLE_EQ(low["c"].get<double>(), 10);
  // 10 nineties at rate 4 against strength 10 at mean 2: (10 * 4 + 10 * 2) / 20 = 3.
  EXPECT_NEAR(*shrink_rate(4.0, 900.0, low).first, 3.0, 1e-12);
}

// Ratios .8, .6, .7 of 100 attempts: variance .01, noise .0021, kappa = .21 / .0079 - 1.
TEST(Shrinkage, BetaBinomialPriorAndFloor) {
  // The mean ratio is 0.7, so the noise is 0.7 * 0.3 / 100 = 0.0021 and kappa comes to about
  // 25.58. Splitting it by the mean gives alpha0 = 0.7 * kappa and beta0 = 0.3 * kappa.
  const std::vector<Json> rows = {{{"s", 80}, {"a", 100}}, {{"s", 60}, {"a", 100}}, {{"s", 70}, {"a", 100}}};
  const Json prior = beta_binomial_prior(ptrs(rows), "s", "a", 3, 7, 3);
  EXPECT_EQ(prior["shrink_method"], "beta_binomial");
  EXPECT_NEAR(prior["alpha0"].get<double>(), 17.907594936708858, 1e-9);
  EXPECT_NEAR(prior["beta0"].get<double>(), 7.674683544303798, 1e-9);
  // The prior acts as extra attempts: (9 + 17.91) / (10 + 25.58) is about 0.756, well below the
  // raw 0.9.
  EXPECT_NEAR(*shrink_ratio(9, 10, prior, 5), 0.7562077552472429, 1e-12);
  // Four attempts are under the floor of 5, so even a perfect 4 of 4 yields no value. A missing
  // success count yields none either, whatever the floor.
  EXPECT_FALSE(shrink_ratio(4, 4, prior, 5));
  EXPECT_FALSE(shrink_ratio(std::nullopt, 10, prior, 0));
  // Asking for four peers when three exist returns the alpha0 passed in, 7, in place of a fitted
  // one.
  const Json few = beta_binomial_prior(ptrs(rows), "s", "a", 4, 7, 3);
  EXPECT_EQ(few["shrink_method"], "fallback");
  EXPECT_EQ(few["alpha0"], 7);
}

// The prior needs 50 peers, far more than the cohorts below hold, so their metrics take the
// fallback path. Settings appear both bare and wrapped in a "value" object, as the two attempt
// floors of 100 and 20 show.
Json perf_config(int min_metrics) {
  return {{"shrinkage",
           {{"prior_fit_min_minutes", 900},
            {"min_prior_n", 50},
            {"fallback_c90", {{"value", 10}}},
            {"ratio_fallback", {{"alpha0", 7}, {"beta0", 3}}},
            {"ratio_attempt_floors", {{"passes", {{"value", 100}}}, {"aerials", 20}, {"shots_on_target_faced", Json::object()}}}}},
          {"performance", {{"min_metrics", min_metrics}}},
          {"minimum_peers", 5}};
}

TEST(Performance, RatesFromCountsPercentFallbackAndCoverage) {
  // Peers: goals rates 0.5 and 1.5 (stored), and a stored pass completion in percent.
  std::vector<Json> cohort = {
      {{"minutes", 900}, {"goals_per90", 0.5}, {"pass_completion", 70}},
      {{"minutes", 900}, {"goals_per90", 1.5}, {"pass_completion", 0.9}},
  };
  std::vector<Json> rows = {
      // 6 goals in 540 minutes: 1.0 per 90 whatever the stored rate; 78 is read as 0.78.
      {{"minutes", 540}, {"goals", 6}, {"goals_per90", 3.0}, {"pass_completion", 78}},
  };
  const Json specs = {{"goals_per90", Json::object()}, {"pass_completion", Json::object()}};
  // Details and scores are written into rows in place; the return value holds only the priors. The
  // reference taken next points into rows[0], so rows must not be resized while it is in use.
  const Json priors = score_performance(rows, ptrs(cohort), specs, perf_config(2));
  const Json& d = rows[0]["performance_metrics_detail"];
  EXPECT_DOUBLE_EQ(d["goals_per90"]["raw"].get<double>(), 1.0);
  EXPECT_EQ(d["goals_per90"]["count_source"], "goals");
  EXPECT_EQ(d["goals_per90"]["shrink_method"], "fallback");
  EXPECT_DOUBLE_EQ(d["goals_per90"]["shrunk"].get<double>(), 1.0);  // no fitted mean: unshrunk
  // One of the two peer rates, 0.5, lies below 1.0 and the other, 1.5, above it, which puts the
  // player at the midpoint.
  EXPECT_DOUBLE_EQ(d["goals_per90"]["percentile"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(d["pass_completion"]["shrunk"].get<double>(), 0.78);
  // The rows carry a completion percentage but no attempt counts, so the metric is labelled as a
  // minutes fallback and keeps its raw value.
  EXPECT_EQ(d["pass_completion"]["shrink_method"], "minutes_fallback");
  EXPECT_DOUBLE_EQ(d["pass_completion"]["percentile"].get<double>(), 50.0);  // between 0.7 and 0.9
  // The cohort a percentile is read against is counted from the values it holds: the peers give
  // stored rates and no goal counts.
  EXPECT_EQ(d["goals_per90"]["cohort_n"], 2);
  EXPECT_EQ(d["pass_completion"]["cohort_n"], 2);
  // Both metrics sit at percentile 50, so the combined score is 50 too.
  EXPECT_DOUBLE_EQ(rows[0]["performance_score"].get<double>(), 50.0);
  EXPECT_EQ(priors["pass_completion"]["shrink_method"], "minutes_fallback");
}

TEST(Performance, TooFewEvaluableMetricsGiveNoScore) {
  // Of five specified metrics only a and b can be evaluated: c appears in no row, and d and e are
  // switched off by their specs. That is 2 of 5, or 40 percent, and short of the three required.
  std::vector<Json> cohort = {{{"minutes", 900}, {"a", 1}, {"b", 1}}};
  std::vector<Json> rows = {{{"minutes", 900}, {"a", 1}, {"b", 2}}};
  const Json specs = {{"a", Json::object()},
                      {"b", {{"higher_is_better", false}}},
                      {"c", Json::object()},
                      {"d", {{"evaluable", false}}},
                      {"e", {{"evaluable", false}, {"reason", "not in save"}}}};
  score_performance(rows, ptrs(cohort), specs, perf_config(3));
  EXPECT_TRUE(rows[0]["performance_score"].is_null());
  EXPECT_EQ(rows[0]["performance_score_reason"], "insufficient evaluable role metrics");
  EXPECT_EQ(rows[0]["performance_coverage"]["evaluable"], 2);
  EXPECT_DOUBLE_EQ(rows[0]["performance_coverage"]["pct"].get<double>(), 40.0);
  // The player's 2 is worse than the peer's 1 because b counts lower as better, so he lands at 0
  // where a normal metric would give 100.
  EXPECT_DOUBLE_EQ(rows[0]["performance_metrics_detail"]["b"]["percentile"].get<double>(), 0.0);  // reversed
  EXPECT_EQ(rows[0]["performance_metrics_detail"]["e"]["reason"], "not in save");
  // A spec without its own reason gets this default text, while e keeps the one it was given.
  EXPECT_EQ(rows[0]["performance_metrics_detail"]["d"]["reason"], "not evaluable in current save");
}

TEST(Performance, SampleLabel) {
  const Json rules = {{"minimum_minutes", {{"value", 900}}},
                      {"medium_completeness", {{"value", 0.5}}},
                      {"high_completeness", {{"value", 1.0}}}};
  // Only a has a raw value, so completeness is 1 of 2. That meets the medium limit of 0.5 exactly
  // but not the high limit of 1.0, which caps this row at MEDIUM.
  const Json detail = {{"a", {{"raw", 1}}}, {"b", {{"raw", nullptr}}}};
  struct Case {
    Json minutes, starts;
    const char* label;
  } cases[] = {{2000, 20, "MEDIUM"}, {"2000", 20, "LOW"}, {500, 20, "LOW"}};
  // Minutes stored as the string "2000" count for nothing and give LOW, just like 500 real minutes
  // under the 900 minimum.
  for (const auto& c : cases) {
    const Json row = {{"minutes", c.minutes}, {"starts", c.starts}, {"appearances", 22}, {"performance_metrics_detail", detail}};
    EXPECT_EQ(sample_confidence(row, {"a", "b"}, rules)["label"], c.label) << c.minutes;
  }
  const Json full = {{"minutes", 2000}, {"starts", 20}, {"appearances", 22}, {"performance_metrics_detail", {{"a", {{"raw", 1}}}}}};
  EXPECT_EQ(sample_confidence(full, {"a"}, rules)["label"], "HIGH");
  // With no metrics asked for there is no completeness to claim, so the label is LOW even though
  // the minutes are sufficient.
  EXPECT_EQ(sample_confidence(full, {}, rules)["label"], "LOW");
}

TEST(Attributes, ProfileScoreContributionsAndQuality) {
  const Json profiles = {{"roles",
                          {{{"phase", "IP"}, {"fm27_keys", {"9"}}, {"position_group", "ST"},
                            {"core", {"Finishing", "Composure"}}, {"supporting", {"Pace"}}, {"name_en", "Poacher"}},
                           {{"phase", "OOP"}, {"fm27_keys", {"19"}}, {"position_group", "ST"}, {"core", {"Work Rate"}},
                            {"name_en", "Press"}}}}};
  // The key picks the IP profile listing "9". The OOP profile lists "19", so its score below does
  // not depend on this key matching.
  const Json key = "9";
  // Attributes run from 1 to 20 and are rescaled as (x - 1) / 19 * 100, so 20 gives 100, 1 gives 0
  // and 11 gives about 52.6. Profile names such as "Work Rate" are looked up as work_rate.
  const Json row = {{"finishing", 20}, {"composure", 1}, {"pace", 11}, {"work_rate", 20}};
  const Json s = score_attributes(row, profiles, &key);
  // The core average, (100 + 0) / 2 = 50, weighs 0.75 and the supporting average 0.25. Within a
  // group the weight is shared evenly, so Finishing contributes 0.75 * 100 / 2 = 37.5.
  EXPECT_NEAR(s["ip_attribute_score"].get<double>(), 0.75 * 50 + 0.25 * (10.0 / 19 * 100), 1e-9);
  EXPECT_DOUBLE_EQ(s["ip_attribute_contributions"]["Finishing"].get<double>(), 37.5);
  EXPECT_NEAR(s["ip_attribute_contributions"]["Pace"].get<double>(), 13.157894736842104, 1e-9);
  // This profile has no supporting attributes, and their share is not lost: a perfect core alone
  // reaches 100.
  EXPECT_DOUBLE_EQ(s["oop_fit"].get<double>(), 100.0);
  EXPECT_EQ(s["oop_role_name"], "Press");
  EXPECT_EQ(s["ip_attribute_required"], 3);

  // Composure and Pace are both absent, yet the reason names just Composure, and the contributions
  // still list the one attribute that was found.
  const Json missing = score_attributes({{"finishing", 20}}, profiles, &key);
  EXPECT_EQ(missing["ip_attribute_reason"], "missing listed attribute: Composure");
  EXPECT_EQ(missing["ip_attribute_contributions"].size(), 1u);
  const Json number_key = 9;  // compared as stored
  EXPECT_EQ(score_attributes(row, profiles, &number_key)["ip_attribute_reason"], "no profile in ROLE_ATTRIBUTE_PROFILE v1");

  const Json w = {{"attribute", 0.5}, {"performance", {{"value", 0.5}}}};
  // 0.5 * 80 + 0.5 * 60 = 70, with one weight bare and the other wrapped.
  EXPECT_DOUBLE_EQ(*player_quality(80, 60, w).first, 70);
  EXPECT_EQ(*player_quality(80, std::nullopt, w).second, "missing performance_score");
  // When both scores are missing, the attribute score is the one reported.
  EXPECT_EQ(*player_quality(std::nullopt, std::nullopt, w).second, "missing attribute_score");
}

TEST(StatusGates, MinimumsPerGroupOncePerField) {
  const Json status = {{"fields",
                        {{"goals_per90", {{"status", "approximate"}}},
                         {"wage", {{"status", "unconfirmed"}}},
                         {"contract_years", {{"status", "verified"}}},
                         {"potential", {{"status", "unconfirmed"}}},
                         {"age", {{"status", "verified"}}}}}};
  const Json policy = {{"minimum_status", {{"performance", "save_consistent"}, {"wage_contract", "save_consistent"},
                                           {"ability", "unavailable"}}},
                       {"performance_fields", {"goals_per90", "xg_per90"}}};
  const std::vector<Json> rows = {
      {{"goals_per90", 0.5}, {"wage", 1000}, {"contract_years", 2}, {"potential", 150}, {"minutes", 900}},
      {{"goals_per90", nullptr}, {"wage", nullptr}},
  };
  const GateResult r = gate_rows(rows, status, policy);
  EXPECT_DOUBLE_EQ(r.rows[0]["goals_per90"].get<double>(), 0.5);  // approximate passes save_consistent
  EXPECT_TRUE(r.rows[0]["wage"].is_null());
  EXPECT_EQ(r.rows[0]["potential"], 150);  // a minimum of unavailable gates nothing
  // Only the first row's wage is recorded as gated: the second row's wage was null already, so
  // there was no value to remove.
  ASSERT_EQ(r.gated.size(), 1u);
  EXPECT_EQ(r.gated[0]["reason"], "unconfirmed is below required save_consistent");
  EXPECT_FALSE(r.rows[0]["_input_status"].contains("xg_per90"));  // absent: no status
  EXPECT_EQ(r.rows[1]["_input_status"]["wage"], "unconfirmed");  // present but null: status, not gated
  EXPECT_TRUE(r.rows[1]["gated_inputs"].empty());
  ASSERT_EQ(r.problems.size(), 1u);  // minutes present without a status
  EXPECT_EQ(r.problems[0]["field"], "minutes");
  EXPECT_TRUE(rows[0]["wage"] == 1000);  // input untouched

  // Raising the performance minimum to verified now blanks the approximate rate, and an empty
  // status record blanks it as well, since a field without a status cannot meet the minimum.
  const Json verified = {{"minimum_status", {{"performance", "verified"}}}, {"performance_fields", {"goals_per90"}}};
  EXPECT_TRUE(gate_rows(rows, status, verified).rows[0]["goals_per90"].is_null());
  EXPECT_TRUE(gate_rows(rows, Json::object(), verified).rows[0]["goals_per90"].is_null());
}

// A reported field the import derived without naming inputs is shown with the sidecar's word, not
// called unavailable beside its value; one with inputs still takes the worst of them.
TEST(StatusGates, ReportedFieldsKeepTheSidecarsWord) {
  const Json status = {{"fields",
                        {{"league_reputation", {{"status", "derived"}, {"source", "median club reputation"}}},
                         {"gender", {{"status", "derived"}}},
                         {"club_reputation", {{"status", "derived"}, {"inputs", {"wage"}}}},
                         {"wage", {{"status", "unconfirmed"}}}}}};
  const std::vector<Json> rows = {{{"league_reputation", 6950}, {"gender", "men"}, {"club_reputation", 5000}}};
  // The policy is empty, so no minimums apply and the test looks only at which status is
  // displayed.
  const GateResult r = gate_rows(rows, status, Json::object());
  const Json& shown = r.rows[0]["_input_status"];
  EXPECT_EQ(shown["league_reputation"], "derived");
  EXPECT_EQ(shown["gender"], "derived");
  EXPECT_EQ(shown["club_reputation"], "unconfirmed");
  EXPECT_TRUE(r.problems.empty()) << Json(r.problems).dump();
}

TEST(Recommendation, Rules) {
  // conf fills three confidence fields at once while the cohort stays MEDIUM, so a LOW case is low
  // in quality, realism and performance together. Minutes, quality and value are Json so that a
  // case can pass null or an empty string.
  auto row = [](Json minutes, Json quality, Json value, double coverage, const char* conf) {
    return Json{{"minutes", minutes},
                {"player_quality", quality},
                {"kestry_value", value},
                {"value_coverage", coverage},
                {"player_quality_confidence", conf},
                {"realism_confidence", conf},
                {"performance_confidence", conf},
                {"cohort_confidence", "MEDIUM"},
                {"financial_fit", "TIGHT"}};
  };
  // Only the quality threshold is set; the remaining limits come from the defaults inside
  // recommend, which also accepts an empty record.
  const Json records = {{"thresholds", {{"scout_quality", {{"value", 70}}}}}};
  struct Case {
    Json row;
    const char* recommendation;
    std::vector<std::string> gates;
  } cases[] = {
      {row(2400, 82, 77, 1.0, "LOW"), "MONITOR", {"low confidence prevents rejection; monitor"}},
      {row(2400, 82, 77, 0.4, "MEDIUM"), "INSUFFICIENT_DATA", {"quality missing or value coverage below minimum"}},
      {row(nullptr, 82, 77, 1.0, "MEDIUM"), "INSUFFICIENT_DATA", {"minutes missing"}},
      {row("", 82, 77, 1.0, "MEDIUM"), "INSUFFICIENT_DATA", {"minutes missing"}},
      {row(2400, 30, nullptr, 1.0, "MEDIUM"), "REJECT", {"quality/value below reject threshold"}},
      {row(900, 50, 60, 1.0, "MEDIUM"),
       "MONITOR",
       {"sample too small: 900 minutes", "player quality below SCOUT band", "kestry value below SCOUT band or unavailable"}},
      {row(1500, 75, 70, 1.0, "MEDIUM"), "SCOUT", {}},
  };
  for (const auto& c : cases) {
    const Recommendation r = recommend(c.row, records);
    EXPECT_EQ(r.recommendation, c.recommendation) << c.row.dump();
    // The whole list is compared, so an extra gate or a change in their order fails the case even
    // when the recommendation is right.
    EXPECT_EQ(r.gates, c.gates) << c.row.dump();
  }
  // This is the row that earns SCOUT above with one field changed, so the single expected gate can
  // only come from the financial fit.
  Json exceeds = row(1500, 75, 70, 1.0, "MEDIUM");
  exceeds["financial_fit"] = "EXCEEDS";
  EXPECT_EQ(recommend(exceeds, Json::object()).gates, std::vector<std::string>{"financial fit exceeds budget"});
}

}  // namespace
}  // namespace fmk::recruitment
