/*
 * Checks how a team's match and season figures lead to a verdict of change or no change, from
 * single formulas up to whole runs. The first tests pass hand-made rows through TeamRows views,
 * whose field caches can be shared, into observations, ranks and gaps. Calibration tests then
 * cover thresholds, shrinkage and the fingerprint, and evaluate_areas combines metrics with such a
 * calibration into area states. Attribution weighs evidence items separately. The VantorGate tests
 * build leagues with RunBuilder, add club reputations and read the finished diagnosis, in one case
 * through the command line with files on disk.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/diagnosis_fixture.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::testing {
namespace {

using diagnosis::TeamRows;

TEST(VantorGateInputs, TriggerRuleAndAdverseGap) {
  const Json s{{"reliability_min", 0.5},
               {"metric_sources", {{"up", {{"direction", "higher_is_better"}}}, {"down", {{"direction", "lower_is_better"}}}}}};
  // The gap is turned so that negative means worse whatever the metric's direction: 12 above
  // expectation is good for "up" and becomes -12 for "down". A metric without a configured source
  // has no direction and so no adverse gap.
  EXPECT_EQ(diagnosis::adverse_gap("up", 12.0, s), 12.0);
  EXPECT_EQ(diagnosis::adverse_gap("down", 12.0, s), -12.0);
  EXPECT_FALSE(diagnosis::adverse_gap("other", 12.0, s));
  // The cases fail one check after another, in the order in which the rule reports its reasons.
  // The first has a good reliability and a gap past the threshold, yet is refused for not being
  // evaluable. Reliability may be a bare number or a map with a value, and 0.49 falls just short
  // of the 0.5 minimum. A null reason goes with a rule that fires.
  struct Case {
    bool evaluable;
    Json reliability;
    std::optional<double> adverse, threshold;
    bool fires;
    const char* reason;
  } cases[] = {
      {false, Json{{"value", 0.9}}, -40, -30, false, "metric_not_evaluable"},
      {true, Json{{"value", 0.49}}, -40, -30, false, "reliability_unavailable_or_below_minimum"},
      {true, Json{{"value", nullptr}}, -40, -30, false, "reliability_unavailable_or_below_minimum"},
      {true, Json(0.7), std::nullopt, -30, false, "adverse_gap_or_threshold_unavailable"},
      {true, Json{{"value", 0.7}}, -29.999, -30, false, "adverse_gap_does_not_cross_threshold"},
      {true, Json{{"value", 0.7}}, -30, -30, true, nullptr},  // equal to the threshold triggers
  };
  for (const auto& c : cases) {
    auto [fires, reason] = diagnosis::metric_trigger_rule(c.evaluable, c.reliability, c.adverse, c.threshold, s);
    EXPECT_EQ(fires, c.fires);
    // Both sides turn a missing reason into "none", so a reason given alongside a trigger would
    // also fail.
    EXPECT_EQ(reason.value_or("none"), c.reason ? c.reason : "none");
  }
}

// A correlation of -1 that rounding left a hair above it gives no reliability, not a huge number.
TEST(VantorGateInputs, SplitHalfReliabilityOfACorrelation) {
  // The formula is 2r / (1 + r), so 0.5 gives 1 / 1.5 = 2/3. Near -1 the divisor is almost zero,
  // which is why an exact comparison with -1 would not be enough.
  const std::pair<std::optional<double>, std::optional<double>> cases[] = {
      {std::nullopt, std::nullopt}, {-1.0, std::nullopt}, {-0.9999999999999998, std::nullopt},
      {0.0, 0.0},                   {0.5, 2.0 / 3.0},     {1.0, 1.0},
  };
  // The 99 only labels a missing correlation in the failure output; it is never passed to the
  // function.
  for (const auto& [r, want] : cases) EXPECT_EQ(diagnosis::spearman_brown(r), want) << r.value_or(99);
  // Here the divisor is 0.01 and the result about -198, so the cut-off around -1 must stay narrow.
  EXPECT_LT(*diagnosis::spearman_brown(-0.99), -100.0);  // strongly negative is still a value
}

TEST(VantorGateInputs, RecordedObservationsStatusesRatiosAndOpponentShots) {
  // Team a's own shots against are empty, so the value must come from the row of team b with the
  // teams swapped on the same date. Team a's shots have no status, which keeps them out of its own
  // shots metric.
  std::vector<Json> rows = {
      Json{{"competition_id", "1"}, {"team_id", "a"}, {"opponent_team_id", "b"}, {"date", "2026-09-01"},
           {"possession_lost", 12}, {"possession_lost_status", "save_consistent"}, {"passes_attempted", 480},
           {"passes_attempted_status", "save_consistent"}, {"passes_completed", 400},
           {"passes_completed_status", "save_consistent"}, {"shots_against", ""}, {"shots", 9}},
      // The opponent's side is not a counted row (unmatched), yet lends its shots.
      Json{{"competition_id", "1"}, {"team_id", "b"}, {"opponent_team_id", "a"}, {"date", "2026-09-01"},
           {"match_join_status", "unmatched"}, {"shots", 14}, {"shots_status", "verified"}},
  };
  // The view works on a pointer to the rows, so the vector has to outlive it.
  const TeamRows view(&rows);
  const auto obs = diagnosis::_recorded_match_observations(view);
  // Observed metrics have no lookup by name here; they stand at the same index as their definition
  // in RECORDED_METRICS. An unknown name throws instead of returning a reference to nothing.
  auto metric = [&](std::string_view name) -> const auto& {
    for (size_t m = 0; m < diagnosis::RECORDED_METRICS.size(); ++m) {
      if (diagnosis::RECORDED_METRICS[m].name == name) return obs.metrics[m];
    }
    throw std::runtime_error("no metric");
  };
  const std::string a = diagnosis::team_key("1", "a");
  // 12 lost out of 480 passes is 0.025. The value is a plain fraction, although the metric's name
  // speaks of 100 passes, while pass completion below is on a scale of 100.
  EXPECT_DOUBLE_EQ(metric("possession_lost_per_100_passes").by_team.at(a)[0].second, 0.025);
  EXPECT_NEAR(metric("pass_completion_pct").by_team.at(a)[0].second, 83.333, 1e-3);
  EXPECT_EQ(metric("shots_against_per_match").by_team.at(a)[0].second, 14);
  // A field without a status counts as unconfirmed.
  EXPECT_EQ(*metric("shots_per_match").unavailable_reason, "shots status below save_consistent or unavailable");
  // The count is 1 and not 2 because the unmatched row of team b is left out of the tally.
  EXPECT_EQ(metric("shots_per_match").excluded_statuses[0], (std::pair<std::string, int64_t>{"shots:unconfirmed", 1}));
}

// A view reads its fields through a cache filled by another view of the same rows (narrowed or built
// apart): what it finds is what a fresh view finds.
TEST(VantorGateInputs, SharedFieldCacheReadsLikeAFreshView) {
  std::vector<Json> rows;
  // Rows come in pairs, one per side of a match: rows 0 to 3 are two matches in competition 1,
  // rows 4 and 5 one in competition 2. Row 2 has suspect shots, so the status has to be read from
  // the right row, both for its own metric and for the shots against of its opponent in row 3.
  for (int i = 0; i < 6; ++i)
    rows.push_back(Json{{"competition_id", i < 4 ? "1" : "2"}, {"team_id", i % 2 ? "b" : "a"},
                        {"opponent_team_id", i % 2 ? "a" : "b"}, {"date", "2026-09-0" + std::to_string(1 + i / 2)},
                        {"shots", 5 + i}, {"shots_status", i == 2 ? "suspect" : "verified"}, {"xg_against", 0.5 * i},
                        {"xg_against_status", "verified"}, {"shots_against", ""}});
  const Json sources{{"shots_per_match", {{"match", "shots"}}}, {"shots_against_per_match", {{"match", "shots_against"}}},
                     {"xg_against_per_match", {{"match", "xg_against"}}}};
  // Flattens what the view yields, including order, reasons and exclusion counts, into one value,
  // so that a single comparison covers both functions that read through the cache.
  auto read = [&](const TeamRows& v) {
    const auto obs = diagnosis::_recorded_match_observations(v);
    Json out = Json::array();
    for (const auto& m : obs.metrics) {
      Json teams = Json::object();
      for (const auto& key : m.order) teams[key] = Json(m.by_team.at(key));
      out.push_back(Json{{"teams", teams}, {"reason", m.unavailable_reason.value_or("")}, {"excluded", m.excluded_statuses}});
    }
    for (const auto& [metric, values] : diagnosis::_team_metric_rows(TeamRows(), v, sources))
      for (const auto& key : values.order) out.push_back(Json{{metric, key}, {"value", values.values.at(key)}});
    return out;
  };
  const TeamRows all(&rows);
  // Drops the first match. Position 0 of the narrowed view is then row 2, so a cache lookup by
  // position in the view would return another row's values.
  const std::vector<size_t> part = {2, 3, 4, 5};
  // These are read first, from views that share nothing with the one below, and serve as the
  // reference.
  const Json fresh_all = read(TeamRows(&rows)), fresh_part = read(TeamRows(&rows).narrowed(part));
  // The order matters: this read fills the cache of the full view, and only then does the narrowed
  // view below find values already in it.
  EXPECT_EQ(read(all), fresh_all);
  EXPECT_EQ(read(all.narrowed(part)), fresh_part);
  TeamRows apart(&rows);
  // A view built separately over the same rows takes over the filled cache. That is valid only
  // because both point to the same vector.
  apart.share_cache(all.cache_ptr());
  EXPECT_EQ(read(apart.narrowed(part)), fresh_part);
  // Guards the test itself: if narrowing changed nothing, the comparisons above would pass even
  // with mixed-up rows.
  EXPECT_NE(fresh_all, fresh_part);
}

// The field cache reads a table's cells as it reads the same rows as maps: numbers in any cell type or
// none, statuses that gate a value, ids, a column the rows lack.
TEST(VantorGateInputs, FieldCacheReadsTableCellsLikeRowMaps) {
  // Each row pairs a different form of number with a different form of status. Infinity has an
  // accepted status but is still no usable number, and 3 is a number whose suspect status rules it
  // out. The last row lacks both other columns, so missing cells are compared too.
  const std::vector<Json> rows = {
      Json{{"v", "12.5"}, {"v_status", "verified"}, {"id", "7"}},
      Json{{"v", 3}, {"v_status", "suspect"}, {"id", 8}},
      Json{{"v", true}, {"v_status", ""}, {"id", ""}},
      Json{{"v", "nan"}, {"v_status", nullptr}, {"id", nullptr}},
      Json{{"v", "inf"}, {"v_status", "save_consistent"}, {"id", 2.5}},
      Json{{"v", " 4 "}, {"v_status", 1}, {"id", "x"}},
      Json{{"v", "abc"}, {"v_status", "derived"}},
      Json{{"v", 1.25}, {"v_status", "verified"}, {"id", false}},
      Json{{"v", nullptr}},
  };
  CompactTable table(std::vector<std::string>{"v", "v_status", "id"});
  for (const Json& r : rows) table.append_json_row(r);
  auto read = [](const TeamRows& view) {
    auto& cache = view.cache();
    Json out = Json::object();
    // The second name exists in neither source, so the cache must answer for a column it cannot
    // find, with the same result for both.
    for (const char* field : {"v", "absent"}) {
      Json numbers = Json::array(), accepted = Json::array(), statuses = Json::array();
      for (const auto& n : cache.number(view, field)) numbers.push_back(n ? Json(*n) : Json(nullptr));
      for (const auto& n : cache.accepted(view, field)) accepted.push_back(n ? Json(*n) : Json(nullptr));
      const auto& st = cache.status(view, field);
      // Statuses are stored as indices into a list of names. They are compared by name, so the two
      // caches need not number them alike.
      for (uint32_t id : st.id) statuses.push_back(st.names.at(id));
      out[field] = Json{{"number", numbers}, {"accepted", accepted}, {"status", statuses}, {"ids", cache.ids(view, field)}};
    }
    out["id"] = cache.ids(view, "id");
    return out;
  };
  const Json from_maps = read(TeamRows(&rows));
  EXPECT_EQ(read(TeamRows(&table)), from_maps);
  // Spot checks of what both give.
  EXPECT_EQ(from_maps["v"]["accepted"], Json::parse("[12.5, null, null, null, null, null, null, 1.25, null]"));
  // The status of that row is empty text, which reads as if no status had been given.
  EXPECT_EQ(from_maps["v"]["status"][2], "unconfirmed");
}

TEST(VantorGateInputs, SlotsStatusesAndExpectationRanks) {
  // Team 77 has the highest reputation but an empty slot. Were it counted, it would take first
  // place and push both others down.
  std::vector<Json> seasons = {
      Json{{"competition_id", "9"}, {"team_id", "212"}, {"team_slot", "0"}, {"reputation", 5000}, {"shots", 10}},
      Json{{"competition_id", "9"}, {"team_id", "1045"}, {"team_slot", "0"}, {"reputation", 5000}, {"shots", 12},
           {"shots_status", "approximate"}},
      Json{{"competition_id", "9"}, {"team_id", "77"}, {"team_slot", ""}, {"reputation", 9000}, {"shots", 20}},
  };
  const TeamRows view(&seasons);
  const auto ranks = diagnosis::_reputation_rank_maps(view);
  // As text "1045" sorts before "212", although the number is larger. Sorting by number would swap
  // the two ranks.
  EXPECT_EQ(ranks.at("9").at("1045"), 1);  // equal expectations: team id text ascending
  EXPECT_EQ(ranks.at("9").at("212"), 2);
  EXPECT_FALSE(ranks.at("9").count("77"));  // an empty slot is not slot zero
  // Team 212 has no shots status and still gets a value, so for season rows a missing status does
  // not exclude, while "approximate" does. Recorded match rows are stricter.
  const auto values = diagnosis::_team_metric_rows(view, TeamRows(), Json{{"shots", {{"season", "shots"}}}});
  EXPECT_EQ(values[0].second.order, std::vector<std::string>{diagnosis::team_key("9", "212")});  // approximate: no value
  EXPECT_EQ(diagnosis::_league_memberships(view).at("9").size(), 2u);
}

TEST(VantorCalibration, ExpectedPercentileRanksAmongPoolTeamsWithAValue) {
  // B is second by reputation but has no value: among A, C and D the managed team C is second of three.
  std::vector<Json> seasons;
  // B is given an accepted status on purpose, so that only the missing value can remove it from
  // the pool.
  for (const auto& [team, reputation, shots] : std::vector<std::tuple<const char*, int, Json>>{
           {"A", 9000, 20}, {"B", 8000, nullptr}, {"C", 7000, 10}, {"D", 6000, 15}})
    seasons.push_back(Json{{"competition_id", "9"}, {"team_id", team}, {"team_slot", "0"}, {"reputation", reputation},
                           {"shots", shots}, {"shots_status", "save_consistent"}});
  const Json settings = {{"metric_sources", {{"shots", {{"season", "shots"}, {"direction", "higher_is_better"}}}}}};
  const Json gaps = diagnosis::team_metric_gaps(TeamRows(&seasons), TeamRows(), "C", "9", settings);
  // A percentile is the number of teams below plus one half, over the pool size. C has the fewest
  // shots of three, 0.5 / 3, and is second by reputation, 1.5 / 3. With B still in the pool the
  // expected figure would be 1.5 / 4, or 37.5.
  EXPECT_DOUBLE_EQ(gaps["shots"]["observed_pct"].get<double>(), 100.0 / 6);
  EXPECT_DOUBLE_EQ(gaps["shots"]["expected_pct"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(gaps["shots"]["gap"].get<double>(), 100.0 / 6 - 50);
}

TEST(VantorCalibration, PercentilesThresholdsAndFingerprint) {
  // Interpolates between sorted neighbours: 10 percent of the 3 steps is position 0.3, and -40 +
  // 0.3 * 20 = -34.
  EXPECT_DOUBLE_EQ(*diagnosis::_percentile({-40, -20, 0, 20}, 10), -34);
  // Sixty gaps are fewer than the 100 asked for below, so the fallback applies. The hundred run
  // from -50 to 49, where the 10th percentile is at position 9.9, giving -40.1.
  std::vector<double> sixty(60, -10), hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(i - 50);
  struct Case {
    std::vector<double> gaps;
    std::optional<double> override_value;
    std::optional<double> threshold;
    const char* method;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, "unavailable"},
      {sixty, std::nullopt, -30, "fallback_gap_threshold"},
      {hundred, std::nullopt, -40.1, "10th_percentile"},
      {{-1, -2, -3}, -25, -25, "sensitivity_audit_override"},
  };
  for (const auto& c : cases) {
    // An override wins whatever the sample size, as the case with three gaps shows. With no gaps
    // at all not even the fallback of -30 is used, and the threshold stays empty.
    auto [t, method] = diagnosis::_select_threshold(c.gaps, 10, c.override_value, 100, -30);
    EXPECT_EQ(method, c.method);
    // Stops before the comparison when only one side has a threshold, since an empty expected
    // value must not be read.
    ASSERT_EQ(t.has_value(), c.threshold.has_value());
    if (t) {
      EXPECT_NEAR(*t, *c.threshold, 1e-9);
    }
  }
  // The method's name carries the configured percentile. It is part of the fingerprint, so its
  // spelling must stay stable, with a fraction only where there is one.
  EXPECT_EQ(diagnosis::_select_threshold(hundred, 12.5, std::nullopt, 100, -30).second, "12.5th_percentile");
  // (15 - 25) / sqrt(25) = -2. An expectation of zero would divide by zero and gives no value.
  EXPECT_NEAR(*diagnosis::poisson_z(15, 25), -2, 1e-12);
  EXPECT_FALSE(diagnosis::poisson_z(3, 0));
  // Canonical JSON: sorted keys, no spaces, whole thresholds with ".0"; only thresholds and methods count.
  const Json metrics{{"c", {{"threshold", -12.5}, {"threshold_method", "20th_percentile"}, {"reliability", 0.4}}},
                     {"a", {{"threshold", -30}, {"threshold_method", "fallback_gap_threshold"}}},
                     {"b", {{"threshold", nullptr}, {"threshold_method", "unavailable"}}}};
  // The pinned hash changes with any difference in the serialised text, for instance if -30 were
  // written without its decimal.
  EXPECT_EQ(diagnosis::calibration_fingerprint(metrics), "bc138c5bd7e90e367ac87fed1afc9461c38077ee9ddf274e109f5d3372d135f6");
}

TEST(VantorCalibration, ShrinkageFallbacks) {
  const Json s{{"shrinkage_k_fallback", 60}};
  // Equal rates leave no spread between teams from which to estimate k, so the configured 60 is
  // used and the reason recorded.
  const Json equal = diagnosis::estimate_shrinkage_k({0.3, 0.3, 0.3}, {100, 120, 90}, std::nullopt, s);
  EXPECT_EQ(equal["method"], "fallback");
  EXPECT_EQ(equal["reason"], "Method-of-moments between-team variance is not positive.");
  EXPECT_EQ(diagnosis::estimate_shrinkage_k({0.3}, {100}, std::nullopt, s)["reason"], "Fewer than two valid rate samples.");
  // No k is passed, so the fallback of 60 weighs the league mean against 20 observations: (10 +
  // 18) / 80 = 0.35.
  const Json shrunk = diagnosis::shrink_rate(0.5, 10, 20, 0.3, std::nullopt, s);
  EXPECT_NEAR(shrunk["value"].get<double>(), (20 * 0.5 + 60 * 0.3) / 80, 1e-12);
}

// One area of three process metrics; the metrics map and calibration are built per case.
struct AreaCase {
  const char* name;
  int64_t matches;
  std::vector<double> adverse;  // per process metric; thresholds are all -20
  std::optional<double> rho;    // of the first metric
  // When set, the test derives observed and expected goals from it; otherwise both metrics are
  // missing and no variance can be found.
  std::optional<double> z;
  // Goes into the settings as the number of process metrics that must cross before an area counts
  // as a real problem.
  int64_t independent;
  const char* state;
  const char* reason;
};

TEST(VantorAreas, StatesByPrecedence) {
  // Too few matches come first: seven give no verdict even with three gaps of -50. In the second
  // case -20 equals the threshold and counts as crossing, which makes two. The low points
  // correlation of 0.2 takes the single crossing metric out of the watch state. The last two cases
  // lie either side of the variance limit.
  const AreaCase cases[] = {
      {"seven matches", 7, {-50, -50, -50}, std::nullopt, std::nullopt, 2, "INSUFFICIENT_DATA",
       "Fewer than eight matches or fewer than the configured number of evaluable, reliable process metrics."},
      {"two below", 8, {-25, -20, 5}, std::nullopt, std::nullopt, 2, "REAL_PROBLEM",
       "At least two independent process metrics cross calibration."},
      {"one below", 8, {-25, 0, 5}, std::nullopt, std::nullopt, 2, "WATCH",
       "One reliable process metric crosses calibration; watch it without recommending a change."},
      {"two below three needed", 8, {-25, -25, 5}, std::nullopt, std::nullopt, 3, "WATCH",
       "2 reliable process metrics cross calibration, fewer than the 3 a real problem needs; watch them without "
       "recommending a change."},
      {"weak points correlation", 8, {-25, 0, 5}, 0.2, std::nullopt, 2, "WORKING_STYLE_ONLY",
       "No calibrated process gate or variance condition is triggered."},
      {"variance", 8, {0, 0, 5}, std::nullopt, -1.6, 2, "VARIANCE",
       "Outcome differs from process by the configured Poisson z threshold."},
      {"within variance", 8, {0, 0, 5}, std::nullopt, -1.4, 2, "WORKING",
       "No calibrated process gate or variance condition is triggered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json settings{{"metric_sources", Json::object()},
                  {"areas", {{"attack", {{"metrics", {"m0", "m1", "m2"}}, {"process", {"m0", "m1", "m2"}}, {"z", "z_attack"}}}}},
                  {"minimum_independent_process_metrics", c.independent}};
    Json metrics = Json::object(), cal{{"expectation_basis", {{"source", "club reputation rank"}, {"status", "verified"}}},
                                       {"metrics", Json::object()}};
    for (int i = 0; i < 3; ++i) {
      const std::string m = std::string("m").append(1, static_cast<char>('0' + i));
      settings["metric_sources"][m] = Json{{"direction", "higher_is_better"}};
      // All directions are higher_is_better, so the gap given here is already the adverse gap.
      metrics[m] = Json{{"value", 1.0}, {"status", "save_consistent"}, {"gap", c.adverse[static_cast<size_t>(i)]},
                        {"source", "recorded_matches"}};
      cal["metrics"][m] = Json{{"threshold", -20.0}, {"threshold_method", "20th_percentile"}, {"reliability", {{"value", 0.8}}}};
    }
    if (c.rho) metrics["m0"]["rho_points"] = *c.rho;
    if (c.z) {  // z = (observed - expected) / sqrt(expected) with expected 100
      // The root of 100 is 10, so a z of -1.6 needs 84 goals.
      metrics["npxg_total"] = Json{{"value", 100.0}};
      metrics["goals_non_penalty"] = Json{{"value", 100 + *c.z * 10}};
    }
    const Json gate = diagnosis::evaluate_areas(metrics, c.matches, cal, settings);
    EXPECT_EQ(gate["areas"]["attack"]["state"], c.state);
    EXPECT_EQ(gate["areas"]["attack"]["reason"], c.reason);
    // One area with a real problem is enough for a change; no other state leads to one.
    EXPECT_EQ(gate["verdict"], std::string(c.state) == "REAL_PROBLEM" ? "CHANGE" : "NO_CHANGE");
  }
}

TEST(VantorAttribution, SharesLabelsAndConfidence) {
  // With weights 1 and 7 the raw shares are 12.5 and 87.5. Rounded to steps of 5 they must still
  // add up to 100, hence 10 and 90. Items are counted apart from weight: the same 90 percent is
  // labelled only from two PERSONNEL items, and confidence rises to high with the third.
  struct Case {
    int tactical, personnel;
    int items_personnel;
    int64_t share_t, share_p;
    const char *label, *confidence;
  } cases[] = {
      {1, 7, 1, 10, 90, "MIXED", "medium"},  // one PERSONNEL item is below the label minimum
      {1, 7, 2, 10, 90, "PERSONNEL", "medium"},
      {1, 7, 3, 10, 90, "PERSONNEL", "high"},
      {2, 2, 1, 50, 50, "MIXED", "medium"},
  };
  const Json settings{{"attribution_rounding_pct", 5}};
  for (const auto& c : cases) {
    Json items = Json::array({Json{{"class", "TACTICAL"}, {"weight", c.tactical}, {"signal", "t"}}});
    // The first item takes whatever weight the others leave, so the total stays 7: 6 + 1 for two
    // items, 5 + 1 + 1 for three. The class is in lower case here and must still count towards
    // PERSONNEL.
    for (int i = 0; i < c.items_personnel; ++i)
      items.push_back(Json{{"class", "personnel"},
                           {"weight", i == 0 ? c.personnel - (c.items_personnel - 1) : 1},
                           {"signal", "p"}});
    const Json a = diagnosis::attribute_evidence(items, nullptr, settings);
    EXPECT_EQ(a["shares"]["TACTICAL"], c.share_t);
    EXPECT_EQ(a["shares"]["PERSONNEL"], c.share_p);
    EXPECT_EQ(a["label"], c.label);
    EXPECT_EQ(a["confidence"], c.confidence);
  }
}

class VantorGate : public DiagnosisTest {
 protected:
  // Club reputations by team strength, so that the better teams are expected higher.
  RunBuilder reputed(RunBuilder b) {
    // Team 101 gets 10000 - 1 * 300 = 9700. Only the last two digits count, and a remainder above
    // 33 would make the reputation negative. The builder is a copy, so the caller's own stays as
    // it was.
    for (auto& p : b.players) p["club_reputation"] = 10000 - std::stoi(p["team_id"].get<std::string>()) % 100 * 300;
    return b;
  }
};

TEST_F(VantorGate, DiagnosisCarriesTheGateAndItsFingerprint) {
  const RunBuilder b = reputed(RunBuilder({{"224", 20, 100, 2}, {"225", 20, 200, 2}}));
  const Json d = diagnose(b);
  EXPECT_EQ(d["verdict_status"], "provisional");  // player rows carry no reputation status
  EXPECT_NE(d["headline"].get<std::string>().find(" (provisional: the expected level rests on an unconfirmed club reputation rank)"), std::string::npos);
  for (const char* area : {"attack", "defence", "ball_security"}) EXPECT_TRUE(d["areas"].contains(area)) << area;
  EXPECT_EQ(d["gate_match_counts"]["minimum_basis"], "league_matches_played");
  EXPECT_EQ(d["calibration"]["metric_count"], 15);
  // The fingerprint is that of the calibration's thresholds and methods.
  ASSERT_EQ(d["calibration_fingerprint"].get<std::string>().size(), 64u);
  ASSERT_TRUE(d["causes"].is_array());
  // The same list is published under two keys, while the older style of causes has its own.
  // Readers of either key depend on them staying equal.
  EXPECT_EQ(d["causes"], d["vantor_causes"]);
  EXPECT_EQ(d["legacy_causes"][0]["class"].is_string(), true);
}

TEST_F(VantorGate, TwoMatchesGiveInsufficientDataEverywhere) {
  RunBuilder b = reputed(RunBuilder({{"224", 10, 100, 1}}));
  // The date is set before build() is called, and reputed() is applied again afterwards, so the
  // reputations hold whatever build() does to the player rows.
  b.game_date = "2026-08-16";
  b.build();
  const Json d = diagnose(reputed(b));
  for (auto it = d["areas"].begin(); it != d["areas"].end(); ++it) EXPECT_EQ(it.value()["state"], "INSUFFICIENT_DATA");
  EXPECT_EQ(d["verdict"], "NO_CHANGE");
  EXPECT_EQ(d["legacy_causes"][0]["class"], "sample variance");
}

TEST_F(VantorGate, MissingOrMalformedGateFilesFailTheCommand) {
  const RunBuilder b = reputed(RunBuilder({{"224", 10, 100, 2}}));
  const fs::path run = install.data() / "run";
  b.write(run);
  // Runs the real command on the files in the run folder, so its exit code covers loading the
  // configuration as well as the diagnosis.
  auto call = [&] {
    auto f = [&](const char* name) { return (run / name).string(); };
    std::ostringstream out, err;
    const int code = cli::main({"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
                                "--team-season-stats", f("team_season_stats.csv"), "--players",
                                f("diagnosis_players.csv"), "--decision-log", (run / "decisions.json").string(),
                                "-o", f("diagnosis.json")},
                               out, err);
    return std::make_pair(code, err.str());
  };
  // A clean run comes first, so that the failures below can only stem from the file changed in
  // each round.
  EXPECT_EQ(call().first, 0);
  EXPECT_TRUE(fs::exists(run / "calibration.json"));
  const Json cal = load_json_file(run / "calibration.json");
  EXPECT_EQ(cal["schema_version"], 2);
  // Recomputes the fingerprint from the metrics as read back from disk, so writing and parsing
  // must not alter a threshold.
  EXPECT_EQ(cal["calibration_fingerprint"], diagnosis::calibration_fingerprint(cal["metrics"]));
  for (const char* file : {"vantor_calibration.json", "vantor_causes.json", "vantor_recommendations.json", "vantor_findings.json", "vantor_player_evidence.json", "vantor_context.json"}) {
    SCOPED_TRACE(file);
    const fs::path p = install.root() / "config" / file;
    // The original text is put back at the end of each round. Otherwise the next round would fail
    // because of the previous file and prove nothing about its own.
    const std::string kept = read_file(p);
    fs::remove(p);
    EXPECT_EQ(call().first, 2);
    atomic_write(p, "{not json");
    EXPECT_EQ(call().first, 2);
    atomic_write(p, kept);
  }
  // Shows that the files were restored and that the failed runs left nothing behind that blocks a
  // later one.
  EXPECT_EQ(call().first, 0);
}

// The explanation-only context layers of a whole diagnosis, each key with its status: for a plain
// season, and for one whose first match record is implausible and whose season rows rank the league's
// teams by an unconfirmed reputation.
TEST_F(VantorGate, ContextLayersCarryTheirStatuses) {
  const RunBuilder plain = reputed(RunBuilder({{"224", 10, 100, 2}}));
  RunBuilder marked = plain;
  // More shots on target than shots is impossible, so this match must drop out of the luck
  // figures: 18 matches for ten teams meeting twice, 17 here.
  marked.team_matches[0]["shots_on_target"] = marked.team_matches[0]["shots"].get<double>() + 5;
  for (auto& s : marked.season_rows) {
    // A reputation on the season rows is what fills the opponent tier's pool, 0 teams in the plain
    // run and 10 here. Its unconfirmed status must surface as provisional in the result.
    s["reputation"] = std::stoi(s["team_id"].get<std::string>());
    s["reputation_status"] = "unconfirmed";
  }
  using Checks = std::vector<std::pair<const char*, Json>>;
  // These hold for both runs: one bad match record may lower a count but must not change the
  // status of a layer.
  const Checks every = {
      {"/luck/season/status", "available"},
      {"/luck/pdo/status", "available"},
      {"/luck/pdo/evidence_class", "MODELLED"},
      {"/proxies/ppda_wholepitch_proxy/status", "proxy"},
      {"/proxies/territory_proxy/status", "proxy"},
      {"/proxies/xga_per_shot_against/status", "proxy"},
      {"/proxies/sot_ratio/status", "proxy"},
      {"/proxy_notes/field_tilt", "unavailable; no formula implemented"},
      {"/context/splits/away/shrunk_rates/xg_against/status", "proxy"},
      {"/context/finding/status", "none"},
      {"/trend/xg_for/status", "available"},
      {"/build_up_routes/status", "proxy"},
      {"/absences/status", "unavailable"},
      {"/tactics_context/tactic_used_per_match/status", "unavailable"},
      {"/experiments/status", "no accepted decisions yet"},
      {"/lesson_candidates", Json::array()},
  };
  struct Case {
    const char* name;
    const RunBuilder* run;
    Checks own;
  };
  const Case cases[] = {
      {"plain", &plain,
       {{"/luck/season/matches", 18}, {"/luck/pdo/matches_excluded", 0}, {"/luck/pdo/exclusion_reason", nullptr},
        {"/context/opponent_tier/pool_teams", 0}, {"/context/opponent_tier/finding/status", "none"}}},
      {"marked", &marked,
       {{"/luck/season/matches", 17},
        {"/luck/pdo/matches_excluded", 1},
        {"/luck/pdo/exclusion_reason", "At least one required match value was unavailable or implausible."},
        {"/context/opponent_tier/pool_teams", 10},
        {"/context/opponent_tier/managed_team_rank", 1},
        {"/context/opponent_tier/provisional", true},
        {"/context/opponent_tier/tables/high/reputation_status", "provisional"}}},
  };
  for (const auto& c : cases) {
    const Json d = diagnose(*c.run);
    for (const Checks* list : {&every, &c.own})
      for (const auto& [pointer, want] : *list) {
        const Json::json_pointer at(pointer);
        // Checks that the key exists before reading it, because at() would throw on a missing path
        // and lose the case name and pointer given here.
        ASSERT_TRUE(d.contains(at)) << c.name << " " << pointer;
        EXPECT_EQ(d.at(at), want) << c.name << " " << pointer;
      }
  }
}

}  // namespace
}  // namespace fmk::testing
