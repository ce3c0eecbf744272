// Statistical findings, families, supported directions, the sensitivity audit and its guard.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/diagnosis/diagnosis_fixture.hpp"
#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

using diagnosis::TeamRows;

// Small worked inputs pin the statistics behind the findings. The percentile sorts its input and
// interpolates, so {4, 1, 3, 2} at 50 falls halfway between 2 and 3. The rank helper averages tied
// places: the two 3s share places 3 and 4 and both get 3.5.
TEST(StatFindingsMath, PercentilesRanksCorrelationsAndFalseDiscovery) {
  EXPECT_FALSE(diagnosis::_pct({}, 50));
  EXPECT_DOUBLE_EQ(*diagnosis::_pct({4, 1, 3, 2}, 50), 2.5);
  EXPECT_DOUBLE_EQ(*diagnosis::_pct({5}, 97.5), 5);
  EXPECT_DOUBLE_EQ(diagnosis::_midrank_pct(2, {1, 2, 2, 3}), 50);  // ties count half
  EXPECT_EQ(diagnosis::_rank({3, 1, 3, 2}), (std::vector<double>{3.5, 1, 3.5, 2}));

  // Fewer than three pairs, a constant series or unequal lengths give no correlation instead of a
  // 0 or an exception. With {1, 1, 1} the spread is zero and the ratio would be undefined.
  struct Corr {
    std::vector<double> a, b;
    std::optional<double> want;
  };
  for (const Corr& c : std::vector<Corr>{{{1, 2}, {1, 2}, std::nullopt},
                                         {{1, 1, 1}, {1, 2, 3}, std::nullopt},
                                         {{1, 2, 3}, {1, 2}, std::nullopt},
                                         {{1, 2, 3}, {2, 4, 6}, 1.0},
                                         {{1, 2, 3}, {3, 2, 1}, -1.0}}) {
    const auto r = diagnosis::_corr(c.a, c.b);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r) {
      EXPECT_DOUBLE_EQ(*r, *c.want);
    }
  }

  // There is no p value without a rho, with an n of 2 or with a rho beyond 1. A perfect rho of
  // either sign returns 0, and a rho of 0 returns 1.
  struct P {
    std::optional<double> rho;
    size_t n;
    std::optional<double> want;
  };
  for (const P& c : std::vector<P>{{std::nullopt, 10, std::nullopt},
                                   {0.5, 2, std::nullopt},
                                   {1.0, 5, 0.0},
                                   {-1.0, 5, 0.0},
                                   {1.2, 5, std::nullopt},
                                   {0.5, 10, 0.11784100008871187},
                                   {0.0, 10, 1.0}}) {
    const auto p = diagnosis::_spearman_p(c.rho, c.n);
    ASSERT_EQ(p.has_value(), c.want.has_value());
    if (p) {
      EXPECT_DOUBLE_EQ(*p, *c.want);
    }
  }

  // Sorted, the p values 0.01, 0.03 and 0.04 scale by 3/1, 3/2 and 3/3 to 0.03, 0.045 and 0.04.
  // The running minimum, taken from the largest p down, lowers 0.045 to 0.04. Results keep the
  // input order, so q[2] belongs to 0.03.
  const auto q = diagnosis::_bh({0.01, 0.04, 0.03});
  ASSERT_EQ(q.size(), 3u);
  EXPECT_DOUBLE_EQ(q[0], 0.03);
  EXPECT_DOUBLE_EQ(q[1], 0.04);
  EXPECT_DOUBLE_EQ(q[2], 0.04);
  EXPECT_DOUBLE_EQ(diagnosis::_bh({0.9, 0.95})[0], 0.95);  // running minimum, never above 1
}

// A league "C" of `teams` teams with shots and corners per match; the managed team "1" has match rows.
struct Fixture {
  // TeamRows is built from the addresses of these vectors, so the fixture must stay alive while a
  // run reads them.
  std::vector<Json> seasons, matches;
  Json run(diagnosis::FindingsOptions o = {}) const {
    // A count of 2000 is replaced by 200, even when a caller sets it on purpose. The expected p
    // values rest on this, since their denominator is 200 + 1.
    if (o.resamples == 2000) o.resamples = 200;
    const TeamRows s(&seasons), m(&matches);
    return diagnosis::build_stat_findings(s, m, "1", "C", o);
  }
  // Returns a copy, so the result stays valid when out is a temporary, as in f.finding(f.run(),
  // id). An unknown id gives null.
  static Json finding(const Json& out, const std::string& id) {
    for (const auto& f : out["findings"])
      if (f["id"] == id) return f;
    return nullptr;
  }
};

Fixture league(int teams, const std::vector<double>& own_shots, const std::vector<double>& own_corners) {
  // The ten values repeat, so team 11 takes 5 again. Shots rise with the id from 10 while points
  // and reputation fall, which makes team 1 the best-reputed side with the fewest shots.
  const double corners[] = {5, 4, 6, 7, 3, 8, 2, 9, 5, 6};
  Fixture f;
  for (int i = 1; i <= teams; ++i)
    f.seasons.push_back(Json{{"competition_id", "C"},
                             {"team_id", std::to_string(i)},
                             {"team_slot", "0"},
                             {"matches_played", 5},
                             {"points", 15 - i},
                             {"shots_per_match", 9 + i},
                             {"shots_per_match_status", "verified"},
                             {"corners_per_match", corners[(i - 1) % 10]},
                             {"corners_per_match_status", "verified"},
                             {"reputation", 100 - 5 * i}});
  // The longer list sets the number of rows, and the shorter one leaves its columns out of the
  // later rows. Keep to nine matches: the date appends k + 1 to "2026-08-0", so a tenth would read
  // 2026-08-010.
  for (size_t k = 0; k < std::max(own_shots.size(), own_corners.size()); ++k) {
    Json r{{"competition_id", "C"}, {"team_id", "1"}, {"opponent_team_id", "2"}, {"date", "2026-08-0" + std::to_string(k + 1)},
           {"goals_for", 1}, {"goals_against", 0}};
    // The comma expression puts both assignments under the one if, so a value is not written
    // without its status.
    if (k < own_shots.size()) r["shots"] = own_shots[k], r["shots_status"] = "verified";
    if (k < own_corners.size()) r["corners"] = own_corners[k], r["corners_status"] = "verified";
    f.matches.push_back(std::move(r));
  }
  return f;
}

// Intervals and p values computed with Python 3's random.Random(2710), randrange(n) per index, 200
// resamples: the shots bootstrap and null draws come first, then the corners'.
TEST(StatFindings, SeededBootstrapMatchesPythonRandom) {
  const Fixture f = league(8, {12, 15, 11, 14, 13}, {3, 6, 4, 7, 5});
  const Json out = f.run();
  EXPECT_EQ(out["status"], "available");
  ASSERT_EQ(out["findings"].size(), 9u);  // the two season columns, then the seven ratios
  EXPECT_EQ(out["findings"][0]["id"], "shots_per_match");
  EXPECT_EQ(out["findings"][1]["id"], "corners_per_match");
  EXPECT_EQ(out["findings"][2]["id"], "pass_completion_pct");
  EXPECT_EQ(out["findings"][2]["reason"],
            "Excluded from inference: at least one pool value is suspect, unconfirmed, or unavailable.");
  const Json& shots = out["findings"][0];
  EXPECT_EQ(shots["confidence_interval_95"], Json::array({11.8, 14.2}));
  // This is 91/201: ninety of the 200 null draws were at least as extreme, and one is added to
  // both counts.
  EXPECT_DOUBLE_EQ(shots["p_value"].get<double>(), 0.4527363184079602);
  const Json& corners = out["findings"][1];
  // The bound is interpolated. The 2.5th percentile of 200 sorted means sits at position 4.975,
  // between 3.8 and 4.0, which gives 3.8 + 0.975 x 0.2 = 3.995.
  EXPECT_DOUBLE_EQ(corners["confidence_interval_95"][0].get<double>(), 3.995);
  EXPECT_DOUBLE_EQ(corners["confidence_interval_95"][1].get<double>(), 6.2);
  EXPECT_DOUBLE_EQ(corners["p_value"].get<double>(), 0.38308457711442784);
  // Two metrics are tested, so the corners p of 0.3831 scales by 2/1 to 0.7662 and is then held
  // down by the shots value, 0.4527 x 2/2.
  EXPECT_DOUBLE_EQ(corners["q_value"].get<double>(), 0.4527363184079602);
  EXPECT_EQ(shots["n_league_teams"], 8);
  EXPECT_EQ(shots["n_matches"], 5);
  EXPECT_DOUBLE_EQ(shots["league_median"].get<double>(), 13.5);
  // Team 1 has the lowest of eight values: none below it plus half of its own place is 0.5/8, or
  // 6.25.
  EXPECT_DOUBLE_EQ(shots["percentile"].get<double>(), 6.25);
  // Team 1 has the best reputation: expected 100 on a higher-is-better metric.
  EXPECT_DOUBLE_EQ(shots["expected_percentile"].get<double>(), 100);
  // The gap is the percentile less the expected one, 6.25 - 100.
  EXPECT_DOUBLE_EQ(shots["expectation_adjusted_gap"].get<double>(), -93.75);
  EXPECT_EQ(out["team_points_per_match"].size(), 8u);

  // Same inputs, same record; a metric removed ahead changes the draws of the ones after it.
  EXPECT_EQ(dump_json(out), dump_json(f.run()));
  Fixture without = f;
  // The status column stays; losing the value is enough to drop the metric from the findings.
  for (auto& r : without.seasons) r.erase("shots_per_match");
  const Json later = without.run();
  EXPECT_EQ(later["findings"][0]["id"], "corners_per_match");
  // One generator serves the metrics in turn, so corners now take the draws that shots used
  // before.
  EXPECT_NE(later["findings"][0]["p_value"], corners["p_value"]);
}

// Each case tries one of two minimums: eight teams in the pool and three own matches are enough,
// while seven teams or two matches are not.
TEST(StatFindings, SampleAndPoolEdges) {
  struct Case {
    const char* name;
    int teams;
    size_t samples;
    const char* status;
    bool tested;
  };
  for (const Case& c : std::vector<Case>{{"seven teams", 7, 5, "insufficient_data", false},
                                         {"three samples", 8, 3, "available", true},
                                         {"two samples", 8, 2, "insufficient_data", false}}) {
    SCOPED_TRACE(c.name);
    // Both metrics get the same constant sample, so the outcome turns on the counts and not on the
    // values.
    const std::vector<double> own(c.samples, 12);
    const Fixture f = league(c.teams, own, own);
    const Json out = f.run();
    EXPECT_EQ(out["status"], c.status);
    const Json shots = f.finding(out, "shots_per_match");
    EXPECT_EQ(shots["tested"], c.tested);
    // Descriptive figures are filled even for an untested finding, but the inference fields are
    // left out, so a reader must check tested before asking for stable.
    EXPECT_FALSE(shots["league_median"].is_null());
    EXPECT_FALSE(shots["z"].is_null());
    if (!c.tested) {
      EXPECT_EQ(shots["reason"], "Insufficient eligible same-league team or own-match sample.");
      EXPECT_FALSE(shots.contains("stable"));
      EXPECT_FALSE(shots.contains("expected_percentile"));
    }
  }

  // A team without a season value enters with the mean of eight eligible match observations, not seven.
  for (size_t n : {7u, 8u}) {
    SCOPED_TRACE(n);
    Fixture f = league(8, {12, 15, 11}, {});
    // The season value is blank and has no status, so team 9 can enter the pool through its match
    // rows alone.
    f.seasons.push_back(Json{{"competition_id", "C"}, {"team_id", "9"}, {"shots_per_match", ""}});
    for (size_t k = 0; k < n; ++k)
      f.matches.push_back(Json{{"competition_id", "C"}, {"team_id", "9"}, {"date", "2026-09-" + std::to_string(10 + k)},
                               {"shots", 20}, {"shots_status", "save_consistent"}});
    const Json shots = f.finding(f.run(), "shots_per_match");
    // With eight match rows team 9 is averaged in and the pool grows to nine; with seven it is
    // left out and the other eight remain.
    EXPECT_EQ(shots["n_league_teams"], n == 8 ? 9 : 8);
  }

  // Statuses outside the eligible set keep every value out of the pool.
  Fixture f = league(8, {12, 15, 11}, {});
  // The values stay as they were and the status alone changes, so the exclusion must come from the
  // status.
  for (auto& r : f.seasons) r["shots_per_match_status"] = "unconfirmed";
  EXPECT_EQ(f.finding(f.run(), "shots_per_match")["reason"],
            "Excluded from inference: at least one pool value is suspect, unconfirmed, or unavailable.");
}

// Resampling five equal values gives the same mean on each draw, so the interval collapses to a
// point. The league median is 13.5. At 12 no null draw reaches the observed distance of 1.5 and p
// is (0 + 1)/201; at 13.5 the distance is 0, each draw matches it and p is 201/201.
TEST(StatFindings, ConstantSamplesGiveTheExtremePValues) {
  struct Case {
    double own;
    double p;
  };
  for (const Case& c : std::vector<Case>{{12, 1.0 / 201}, {13.5, 1.0}}) {
    SCOPED_TRACE(c.own);
    const Fixture f = league(8, std::vector<double>(5, c.own), {});
    const Json shots = f.finding(f.run(), "shots_per_match");
    EXPECT_EQ(shots["confidence_interval_95"], Json::array({c.own, c.own}));
    EXPECT_DOUBLE_EQ(shots["p_value"].get<double>(), c.p);
  }
}

// Direction by name, the adverse percentile and the significance rules.
TEST(StatFindings, DirectionAndClassification) {
  struct Case {
    const char* column;
    double own_value;  // own season value within the pool 10..17 (team 1's row)
    const char* direction;
    const char* classification;
  };
  // As the highest of eight, 17.5 ranks at 7.5/8 or 93.75, a weakness where lower is better and a
  // strength where higher is better. The 13.5 case ranks at 3.5/8 or 43.75 and is neutral: tested
  // and stable, but near neither end.
  for (const Case& c : std::vector<Case>{{"shots_on_target_faced_per_match", 17.5, "lower_is_better", "WEAKNESS"},
                                         {"xg_against_per_match", 9.5, "lower_is_better", "STRENGTH"},
                                         {"goals_conceded_per_match", 17.5, "lower_is_better", "WEAKNESS"},
                                         {"key_passes_per_match", 17.5, "higher_is_better", "STRENGTH"},
                                         {"key_passes_per_match", 9.5, "higher_is_better", "WEAKNESS"},
                                         {"key_passes_per_match", 13.5, "higher_is_better", "NEUTRAL"}}) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.own_value));
    Fixture f;
    for (int i = 1; i <= 8; ++i)
      f.seasons.push_back(Json{{"competition_id", "C"},
                               {"team_id", std::to_string(i)},
                               {c.column, i == 1 ? c.own_value : 9.0 + i},
                               {std::string(c.column) + "_status", "derived"}});
    std::string source = c.column;
    // Cuts the ten characters of _per_match to get the match column, so xg_against_per_match
    // becomes xg_against. A column added to the cases must end in that suffix.
    source.resize(source.size() - 10);
    // Season and match rows name this metric differently, faced in one and against in the other.
    if (source == "shots_on_target_faced") source = "shots_on_target_against";
    const std::string source_status = source + "_status";
    // Six equal values leave no spread in the resampled means, so the verdict turns on rank and
    // reliability, not on sampling noise.
    for (const char* date : {"d1", "d2", "d3", "d4", "d5", "d6"})
      f.matches.push_back(Json{{"competition_id", "C"}, {"team_id", "1"}, {"date", date}, {source, c.own_value},
                               {source_status, "verified"}});
    const Json shared{{c.column, {{"value", 0.9}}}};
    diagnosis::FindingsOptions o;
    // The options hold a pointer, so the reliability object must outlive the run.
    o.shared_reliability = &shared;
    const Json got = f.finding(f.run(o), c.column);
    EXPECT_EQ(got["direction"], c.direction);
    ASSERT_EQ(got["tested"], true);
    EXPECT_EQ(got["stable"], true);
    EXPECT_EQ(got["classification"], c.classification);
    // Below the reliability minimum nothing is significant.
    const Json weak{{c.column, {{"value", 0.3}}}};
    // The same rows and options run again with the reliability alone lowered from 0.9 to 0.3.
    o.shared_reliability = &weak;
    EXPECT_EQ(f.finding(f.run(o), c.column)["classification"], "not_significant");
  }
}

// ---- families ----

Json finding(const std::string& id, const std::string& cls, std::optional<double> rho = std::nullopt, bool tested = true) {
  // Stability, q, z and the interval are fixed, so the family cases turn on the classification,
  // the tested flag and rho. A missing rho is stored as null, not left out.
  return Json{{"id", id}, {"tested", tested}, {"classification", cls}, {"rho_points", rho ? Json(*rho) : Json(nullptr)},
              {"stable", true}, {"q_value", 0.01}, {"z", 1.5}, {"confidence_interval_95", Json::array({1, 2})}};
}

// Called with {}, this gives an empty findings array, which the families treat as missing inputs.
Json findings_of(std::vector<Json> list) { return Json{{"findings", Json(std::move(list))}}; }

const Json& family_of(const Json& families, const std::string& id) {
  for (const auto& f : families)
    if (f["id"] == id) return f;
  // Static, because the function returns a reference and a local null would be gone by then.
  static const Json none;
  return none;
}

TEST(StatisticalFamilies, StatesAndReasons) {
  // The lambda below picks these by position, so their order matters: index 1 carries the security
  // verdict and the rho under test, index 2 the attacking verdict.
  const std::vector<std::string> security_attack = {"pass_completion_pct", "possession_lost_per_match",
                                                    "progressive_passes_per_match", "possession_won_per_match",
                                                    "clear_cut_chances_created_per_match"};
  auto ball = [&](const std::string& security, const std::string& attack, double rho) {
    // Clear-cut chances carry a rho of -0.9, which must not count as the points relevance of ball
    // security: with a security rho of -0.49 the trade-off is still accepted.
    return findings_of({finding(security_attack[0], "NEUTRAL"), finding(security_attack[1], security, rho),
                        finding(security_attack[2], attack), finding(security_attack[3], "NEUTRAL"),
                        finding(security_attack[4], "NEUTRAL", -0.9)});
  };
  struct Case {
    const char* name;
    Json findings;
    Json thresholds;
    const char* family;
    const char* status;
    // Held as Json so that a case can expect null, as the firing ball-security case does.
    Json reason;
  };
  // The xG-against input is not_significant but tested, which is enough for the family to be
  // judged.
  const Json defensive_inputs = findings_of(
      {finding("tackles_attempted_per_match", "WEAKNESS"), finding("interceptions_per_match", "WEAKNESS"),
       finding("possession_won_per_match", "STRENGTH"), finding("shots_against_per_match", "NEUTRAL"),
       finding("xg_against_per_match", "not_significant")});
  Json no_shots_against = defensive_inputs;
  // Index 3 is shots_against_per_match, so this copy differs from the firing case in one tested
  // flag.
  no_shots_against["findings"][3]["tested"] = false;
  // Missing or untested inputs must give not_evaluable, so they cannot be mistaken for a quiet
  // family. For ball security, a rho of -0.49 stays short of the default strong level and 0.5
  // reaches it, while a configured 0.6 turns 0.55 back into an accepted trade-off.
  const std::vector<Case> cases = {
      {"no offsides finding", findings_of({}), Json::object(), "offside_rate", "not_evaluable",
       "Missing or untested statistical inputs: offsides_per_match"},
      {"offside weakness", findings_of({finding("offsides_per_match", "WEAKNESS")}), Json::object(), "offside_rate", "fires",
       "Offside rate is a stable, significant league-relative weakness."},
      {"discipline inputs partly untested",
       findings_of({finding("fouls_made_per_match", "WEAKNESS"), finding("yellow_cards_per_match", "NEUTRAL", {}, false)}),
       Json::object(), "discipline_risk", "not_evaluable", "Missing or untested statistical inputs: yellow_cards_per_match"},
      {"discipline quiet", findings_of({finding("fouls_made_per_match", "NEUTRAL"), finding("yellow_cards_per_match", "STRENGTH")}),
       Json::object(), "discipline_risk", "not_fires", "No statistically supported discipline weakness."},
      {"trade-off below strong rho", ball("WEAKNESS", "STRENGTH", -0.49), Json::object(), "ball_security_cost_of_style",
       "trade_off_accepted", "Ball-security weakness accompanies attacking/territory strengths and weak league points relevance."},
      {"strong rho fires", ball("WEAKNESS", "STRENGTH", 0.5), Json::object(), "ball_security_cost_of_style", "fires", nullptr},
      {"weakness without attack", ball("WEAKNESS", "NEUTRAL", 0.3), Json::object(), "ball_security_cost_of_style", "not_fires",
       "No supported costly ball-security issue."},
      {"configured strong rho", ball("WEAKNESS", "STRENGTH", 0.55), Json{{"strong_rho", {{"value", 0.6}}}},
       "ball_security_cost_of_style", "trade_off_accepted",
       "Ball-security weakness accompanies attacking/territory strengths and weak league points relevance."},
      {"ball security untested", findings_of({}), Json::object(), "ball_security_cost_of_style", "not_evaluable",
       "Ball security and attacking trade-off lacks one or more tested inputs."},
      {"recovery style", defensive_inputs, Json::object(), "defensive_activity_low", "fires",
       "Low tackles/interceptions with high possession won is a recovery-style profile."},
      {"no shots against", no_shots_against, Json::object(), "defensive_activity_low", "not_evaluable",
       "Defensive activity style requires activity, possession-won, and shots/xG-against findings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diagnosis::FamilyOptions o;
    o.thresholds = &c.thresholds;
    const Json families = diagnosis::evaluate_statistical_families(c.findings, o);
    // Four families come back whatever findings are present, so an id can be looked up even when
    // its family cannot be judged.
    ASSERT_EQ(families.size(), 4u);
    const Json& f = family_of(families, c.family);
    EXPECT_EQ(f["status"], c.status);
    EXPECT_EQ(f["reason"], c.reason);
    EXPECT_EQ(f["confidence"], "experimental");
  }
  // The order is part of the contract, since the discipline test below takes its family by index.
  const Json order = diagnosis::evaluate_statistical_families(findings_of({}));
  EXPECT_EQ(order[0]["id"], "discipline_risk");
  EXPECT_EQ(order[3]["id"], "defensive_activity_low");
  // A missing directions key and an empty list are different results: the last family has no key,
  // the third has an empty list.
  EXPECT_FALSE(order[3].contains("directions"));
  EXPECT_EQ(order[2]["directions"], Json::array());
}

// Ada qualifies with exactly 360 minutes, and Bo with 359 does not, despite nine yellow cards. Cy
// is named through player_name, as that row has no name key, and player x belongs to another team.
TEST(StatisticalFamilies, DisciplineNamesTheStartersWhoFoul) {
  // Ten league dates: a starter needs 0.4 x 90 x 10 = 360 minutes.
  std::vector<Json> players = {
      Json{{"team_id", "1"}, {"player_id", "a"}, {"name", "Ada"}, {"league_season_minutes", 360},
           {"league_season_minutes_status", "verified"}, {"league_season_yellow_cards", 2},
           {"league_season_yellow_cards_status", "verified"}},
      Json{{"team_id", "1"}, {"player_id", "b"}, {"name", "Bo"}, {"league_season_minutes", 359},
           {"league_season_minutes_status", "verified"}, {"league_season_yellow_cards", 9},
           {"league_season_yellow_cards_status", "verified"}},
      Json{{"team_id", "1"}, {"player_id", "c"}, {"player_name", "Cy"}, {"league_season_minutes", 720},
           {"league_season_minutes_status", "verified"}, {"league_season_yellow_cards", 1},
           {"league_season_yellow_cards_status", "verified"}},
      Json{{"team_id", "2"}, {"player_id", "x"}, {"name", "Other"}, {"league_season_minutes", 900},
           {"league_season_minutes_status", "verified"}}};
  std::vector<Json> rows;
  for (int d = 0; d < 10; ++d) {
    const std::string date = "2026-09-" + std::to_string(10 + d);
    // League rows give Ada a foul on eight of the ten dates; Cy's rows below give four.
    rows.push_back(Json{{"team_id", "1"}, {"competition_id", "C"}, {"date", date}, {"player_id", "a"}, {"minutes", 90},
                        {"fouls_made", d < 8 ? 1 : 0}, {"fouls_made_status", "verified"}});
    rows.push_back(Json{{"team_id", "1"}, {"competition_id", "C"}, {"date", date}, {"player_id", "c"}, {"minutes", 90},
                        {"fouls_made", d < 4 ? 1 : 0}, {"fouls_made_status", "derived"}});
    // Cup rows must add neither fouls nor dates. Their five fouls a match would swamp Ada's rate,
    // and ten more league dates would raise the starter minimum from 360 to 720 minutes and leave
    // Ada out.
    rows.push_back(Json{{"team_id", "1"}, {"competition_id", "CUP"}, {"date", date + "x"}, {"player_id", "a"},
                        {"fouls_made", 5}, {"fouls_made_status", "verified"}});
  }
  diagnosis::FamilyOptions o;
  o.player_rows = TeamRows(&players);
  o.player_match_rows = TeamRows(&rows);
  o.competition_id = "C";
  o.team_id = "1";
  // The trailing [0] takes discipline_risk, the first family in the fixed order.
  const Json fam = diagnosis::evaluate_statistical_families(
      findings_of({finding("fouls_made_per_match", "WEAKNESS"), finding("yellow_cards_per_match", "NEUTRAL")}), o)[0];
  EXPECT_EQ(fam["status"], "fires");
  EXPECT_EQ(fam["player_evidence_status"], "available");
  ASSERT_EQ(fam["player_foul_leaders"].size(), 2u);
  EXPECT_EQ(fam["player_foul_leaders"][0]["name"], "Ada");
  // Fouls are divided by season minutes: 8 x 90 / 360 = 2.0 for Ada and 4 x 90 / 720 = 0.5 for Cy.
  // The median of the two is 1.25, so Ada is 0.75 above it.
  EXPECT_DOUBLE_EQ(fam["player_foul_leaders"][0]["vs_squad_median_per90"].get<double>(), 0.75);
  EXPECT_EQ(fam["player_foul_leaders"][0]["fouls_made_status"], "verified");
  // Yellow card rates work the same way: 2 x 90 / 360 = 0.5 and 1 x 90 / 720 = 0.125, with a
  // median of 0.3125.
  EXPECT_EQ(fam["directions"][0]["text"],
            "Individual instruction review for Ada: fouls/90=2.0 (squad median 1.25); Cy: fouls/90=0.5 (squad median 1.25); "
            "Ada: yellows/90=0.5 (squad median 0.3125); Cy: yellows/90=0.125 (squad median 0.3125)");
  EXPECT_EQ(fam["suspension_exposure"]["status"], "not_evaluable");

  // No starter with eligible rates: the team-level direction.
  for (auto& p : players) p["league_season_minutes_status"] = "unconfirmed";
  o.player_rows = TeamRows(&players);
  // Even with no findings to judge, the family still carries the player evidence status and a
  // direction.
  const Json quiet = diagnosis::evaluate_statistical_families(findings_of({}), o)[0];
  EXPECT_EQ(quiet["player_evidence_status"], "unavailable: no status-eligible player foul or starter booking rates");
  EXPECT_EQ(quiet["directions"][0]["text"],
            "Team-level discipline review: individual foul and booking leaders are unavailable in exported player match stats.");
}

TEST(SupportedRecommendations, OnlySignificantEvidenceCarriesADirection) {
  // The two weaknesses have a q of 0.01, below the level of 0.1 used first, so they can be cited.
  // The neutral finding does not support the cause that names it.
  Json stats = findings_of({finding("shots_per_match", "WEAKNESS"), finding("xg_against_per_match", "NEUTRAL"),
                            finding("possession_lost_per_match", "WEAKNESS")});
  // The first cause fires on a significant item, the second fires on a neutral one, and the third
  // names a significant item without firing. Just the first yields a direction.
  const Json causes = Json::array(
      {Json{{"id", "cited"}, {"status", "fires"}, {"evidence", {{{"item", "shots_per_match"}}}},
            {"directions", {{{"text", "more shots"}, {"ladder_level", "instruction"}}}}},
       Json{{"id", "uncited"}, {"status", "fires"}, {"evidence", {{{"item", "xg_against_per_match"}}}},
            {"directions", {{{"text", "never"}, {"ladder_level", "role"}}}}},
       Json{{"id", "quiet"}, {"status", "not_fires"}, {"evidence", {{{"item", "shots_per_match"}}}},
            {"directions", {{{"text", "never either"}}}}}});
  // An accepted trade-off still yields a direction, but as something to monitor, while the firing
  // family beside it may lead to a change.
  Json families = Json::array(
      {Json{{"id", "ball_security_cost_of_style"}, {"status", "trade_off_accepted"}, {"evidence", {"possession_lost_per_match"}},
            {"review_after_matches", 3}, {"directions", {{{"text", "monitor"}, {"level", "monitor"}}}}},
       Json{{"id", "offside_rate"}, {"status", "fires"}, {"evidence", {"possession_lost_per_match"}},
            {"review_after_matches", 3}, {"directions", {{{"text", "runs"}, {"level", "role"}}}}}});
  const Json out = diagnosis::supported_recommendations(causes, stats, 0.1, &families);
  // Causes come first and families follow in the order given; the indexes below depend on it.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["text"], "more shots");
  EXPECT_EQ(out[0]["stat_findings"][0]["id"], "shots_per_match");
  // The finding's z is passed on under the name effect_size_z.
  EXPECT_EQ(out[0]["stat_findings"][0]["effect_size_z"], 1.5);
  EXPECT_EQ(out[1]["change_allowed"], false);
  EXPECT_EQ(out[1]["cause_id"], "ball_security_cost_of_style");
  // The conclusion count is null for an accepted trade-off, even though the family sets
  // review_after_matches to 3.
  EXPECT_EQ(out[1]["conclude_after_matches"], nullptr);
  EXPECT_EQ(out[2]["change_allowed"], true);
  // A q above the level leaves nothing to cite.
  EXPECT_TRUE(diagnosis::supported_recommendations(causes, stats, 0.005, &families).empty());
}

// ---- guard ----

Json audit_with(const std::map<int, double>& top_half_shares) {
  // The overall and bottom-quartile shares are the same for each candidate, so the decision turns
  // on the top-half share.
  Json cands = Json::object();
  for (const auto& [p, s] : top_half_shares)
    cands[std::to_string(p) + "th_percentile"] = Json{{"flag_share", 0.3}, {"top_half_by_points_flag_share", s},
                                                      {"bottom_quartile_flag_share", 0.4}};
  return Json{{"areas", {{"attack", {{"candidate_thresholds", cands}}}}}};
}

TEST(FalsePositiveGuard, StepsDownInFivesUntilFewTopHalfTeamsAreFlagged) {
  struct Case {
    const char* name;
    std::map<int, double> shares;
    double requested;
    int64_t decided;
    bool fallback;
    std::vector<int64_t> steps;
    // Null stands for a requested percentile that has no audited share.
    Json at_requested;
  };
  // The fallback flag says that the decision moved off the first step, not that a share failed.
  // With the single step 10 a share of 0.9 fails, yet there is nothing lower to move to and the
  // flag stays false.
  const std::vector<Case> cases = {
      {"passes at once", {{25, 0.1}}, 30, 25, false, {25, 20, 15, 10}, 0.1},
      {"below ten", {{10, 0.5}}, 5, 10, false, {10}, 0.5},
      {"single step never falls back", {{10, 0.9}}, 10, 10, false, {10}, 0.9},
      {"nothing passes", {{10, 0.5}, {20, 0.5}, {25, 0.5}}, 25, 10, true, {25, 20, 15, 10}, 0.5},
      {"the boundary passes", {{10, 0.5}, {20, 0.2}, {25, 0.5}}, 25, 20, true, {25, 20, 15, 10}, 0.5},
      {"unaudited step passed over", {{10, 0.1}, {25, 0.5}}, 22, 12, true, {22, 17, 12}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json d = diagnosis::area_false_positive_guard(audit_with(c.shares), c.requested, 0.2)["attack"];
    EXPECT_EQ(d["percentile"], c.decided);
    EXPECT_EQ(d["fallback_applied"], c.fallback);
    EXPECT_EQ(d["tightening_steps"], Json(c.steps));
    EXPECT_EQ(d["top_half_flag_share_at_requested"], c.at_requested);
    EXPECT_EQ(d["evidence_class"], "CALIBRATED_LEAGUE_AUDIT");
  }
  EXPECT_EQ(diagnosis::area_false_positive_guard(Json{{"areas", Json::object()}}), Json::object());
}

// ---- audit ----

// League "L" of eight teams, reputation falling with the id, two process metrics of one area. Team 1 is
// last on both (two flags), team 2 on one, team 3 scores three times its chance quality, team 8 has
// played five league matches; teams 1 and 2 sit bottom of the table. League "S" has seven teams.
TEST(GateSensitivityAudit, ReplayStatesYardsticksAndTheChosenCut) {
  const double m1[] = {1, 2, 8, 7, 6, 5, 4, 3};
  // Team 2 is second lowest on m1 but second highest here, which leaves it with a single flag.
  const double m2[] = {1, 7.5, 8, 7, 6, 5, 4, 3};
  // Team 8 has 10 points from five matches, or 2.0 a match, against 0.5 and 0.6 for teams 1 and 2,
  // so those two are bottom both by total and per match.
  const double points[] = {5, 6, 25, 24, 23, 22, 21, 10};
  std::vector<Json> seasons, matches;
  // League L fills the first eight rows, and the end of the test skips them by that count, so this
  // loop must stay ahead of the one for S.
  for (int i = 1; i <= 8; ++i) {
    const std::string t = std::to_string(i);
    seasons.push_back(Json{{"competition_id", "L"}, {"team_id", t}, {"team_slot", "0"}, {"matches_played", i == 8 ? 5 : 10},
                           {"points", points[i - 1]}, {"club_reputation", 100 - 10 * i}, {"m1", m1[i - 1]},
                           {"m1_status", "verified"}, {"m2", m2[i - 1]}, {"m2_status", "verified"}});
    // Team 8 gets eight match rows too; it falls short through its matches_played of 5, below the
    // minimum of 8 in the settings.
    for (int k = 0; k < 8; ++k)
      matches.push_back(Json{{"competition_id", "L"}, {"team_id", t}, {"date", "2026-09-1" + std::to_string(k)},
                             {"goals_for", i == 3 ? 3 : 1}, {"npxg", 1}});
  }
  for (int i = 1; i <= 7; ++i)
    seasons.push_back(Json{{"competition_id", "S"}, {"team_id", "s" + std::to_string(i)}, {"matches_played", 10},
                           {"points", 10 + i}, {"club_reputation", 50 - i}, {"m1", i}, {"m1_status", "verified"}});
  const Json settings{
      {"metric_sources",
       {{"m1", {{"direction", "higher_is_better"}, {"season", "m1"}}}, {"m2", {{"direction", "higher_is_better"}, {"season", "m2"}}}}},
      {"areas", {{"attack", {{"metrics", {"m1", "m2"}}, {"process", {"m1", "m2"}}, {"z", "z_attack"}}}}},
      {"minimum_matches", 8}};
  // One threshold and one reliability serve both metrics, so differences between teams come from
  // the teams' own figures.
  const Json metric{{"threshold", -40}, {"reliability", {{"value", 0.9}}}};
  const Json calibration{{"metrics", {{"m1", metric}, {"m2", metric}}},
                         {"pool_membership", {{"L", {"1", "2", "3", "4", "5", "6", "7", "8"}}}},
                         {"team_match_reliability", Json::object()}};
  const TeamRows s(&seasons), m(&matches);
  const diagnosis::GateData data = diagnosis::prepare_gate_data(s, m, settings);
  const Json audit = diagnosis::audit_gate_sensitivity(data, calibration, {10, 25});
  EXPECT_EQ(audit["status"], "available");
  EXPECT_EQ(audit["team_count"], 8);
  const Json& a = audit["areas"]["attack"];
  // Two flags make team 1 a REAL_PROBLEM and one flag puts team 2 on WATCH. The counts add up to
  // the eight teams, with team 8 under INSUFFICIENT_DATA.
  EXPECT_EQ(a["counts"], (Json{{"REAL_PROBLEM", 1}, {"WATCH", 1}, {"UNLUCKY", 1}, {"WORKING", 4}, {"INSUFFICIENT_DATA", 1}}));
  EXPECT_EQ(a["teams_with_minimum_league_matches"], 7);
  EXPECT_EQ(a["insufficient_with_minimum_league_matches"], 0);
  EXPECT_EQ(a["bottom_quartile_underperformer_count"], 2);
  // Of the two bottom teams, team 1 counts as flagged and team 2, on WATCH, does not, hence 1/2.
  EXPECT_DOUBLE_EQ(a["bottom_quartile_flagged_share"].get<double>(), 0.5);
  EXPECT_EQ(a["gate_likely_too_insensitive"], false);
  // The top half is teams 3 to 6, and none of them is a real problem.
  EXPECT_EQ(a["top_half_by_points_count"], 4);
  EXPECT_DOUBLE_EQ(a["top_half_by_points_real_problem_share"].get<double>(), 0.0);
  // At the 10th percentile only team 1 is flagged: half the underperformers, none of the six
  // overperformers, so that cut is chosen.
  const Json& c10 = a["candidate_thresholds"]["10th_percentile"];
  // The candidate cuts take in team 8 as well, although the class counts set it aside for too few
  // matches.
  EXPECT_EQ(c10["eligible_teams"], 8);
  EXPECT_EQ(c10["flagged_teams"], 1);
  EXPECT_EQ(c10["top_quartile_eligible_teams"], 6);
  EXPECT_DOUBLE_EQ(c10["top_quartile_flag_share"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(c10["bottom_quartile_flag_share"].get<double>(), 0.5);
  EXPECT_EQ(a["chosen_threshold_percentile"], 10);
  EXPECT_EQ(a["sensitivity_status"], "calibrated");
  EXPECT_TRUE(audit["interpretations"].empty());

  // No league of eight: nothing replayed.
  std::vector<Json> small(seasons.begin() + 8, seasons.end());
  const TeamRows ss(&small);
  // Empty match rows and the default percentiles are enough here. The areas key is still present,
  // as an empty object.
  const Json none = diagnosis::audit_gate_sensitivity(diagnosis::prepare_gate_data(ss, TeamRows(), settings), calibration);
  EXPECT_EQ(none["status"], "insufficient_data");
  EXPECT_EQ(none["areas"], Json::object());
  EXPECT_EQ(none["team_count"], 0);
}

// A family reads what its causes could say: found, not found, or not judged at all.
TEST(ConfiguredFamilies, StateFollowsTheCausesThatCouldBeJudged) {
  ScratchInstall install;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // families are read from it.
  std::ofstream(install.root() / "config" / "vantor_families.json")
      << R"({"families": [{"id": "f", "name": "f", "class": "tactical", "reason": "what f is", "cause_ids": ["a", "b"]}]})";
  const struct {
    const char* name;
    const char *a, *b;
    bool finding;
    const char* status;  // "" where the family carries none
  } cases[] = {
      {"one fires", "fires", "not_evaluable", true, ""},
      {"judged, quiet", "not_fired", "not_evaluable", false, ""},
      {"none judged", "not_evaluable", "not_evaluable", false, "not_evaluable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = Json::object();
    // Both causes carry a reason of their own, so the last check can tell the family's configured
    // text from theirs.
    const Json causes = Json::array({{{"id", "a"}, {"status", c.a}, {"reason", "a's reason"}},
                                     {{"id", "b"}, {"status", c.b}, {"reason", "b's reason"}}});
    diagnosis::attach_configured_families(d, causes);
    const Json& f = d["families"][0];
    // One judged cause is enough: with a quiet and b not evaluable, the family reports no finding
    // and carries no status.
    EXPECT_EQ(f["finding"], c.finding);
    // A missing status reads as empty text, which is how the cases mark a family without one.
    EXPECT_EQ(jstr_or(f, "status", ""), c.status);
    EXPECT_EQ(f.contains("not_evaluable_reason"), *c.status != '\0');
    EXPECT_EQ(f["reason"], "what f is");
  }
}

// ---- in the diagnosis ----

class StatGate : public DiagnosisTest {
 protected:
  // Reputation follows the last two digits of the team id: 105 gets 10000 - 5 x 300 = 8500. The
  // builder is taken by value, so the caller's own copy is left alone.
  RunBuilder reputed(RunBuilder b) {
    for (auto& p : b.players) p["club_reputation"] = 10000 - std::stoi(p["team_id"].get<std::string>()) % 100 * 300;
    return b;
  }
};

TEST_F(StatGate, DiagnosisCarriesFindingsFamiliesAndTheAudit) {
  // The two leagues sit on either side of the eight-team minimum, with twenty teams and seven.
  const RunBuilder b = reputed(RunBuilder({{"224", 20, 100, 2}, {"225", 7, 200, 2}}));
  // The configured families checked below come from the first file; the last test shows what is
  // absent without it.
  install.copy_config({"vantor_families.json", "fm27_roles_catalogue.json"});
  const Json d = diagnose(b);
  const Json& stats = d["stat_findings"];
  EXPECT_EQ(stats["status"], "available");
  EXPECT_EQ(stats["bootstrap"]["seed"], 2710);
  EXPECT_LE(stats["top_findings"].size(), 5u);
  ASSERT_EQ(d["statistical_families"].size(), 4u);

  const Json& audit = d["gate_sensitivity_audit"];
  EXPECT_EQ(audit["status"], "available");
  EXPECT_EQ(audit["team_count"], 20);  // the league of seven replays no team
  EXPECT_EQ(audit["candidate_percentiles"], Json::array({10, 15, 20, 25}));
  for (const char* area : {"attack", "defence", "ball_security"}) {
    SCOPED_TRACE(area);
    EXPECT_EQ(audit["areas"][area]["team_count"], 20);
    EXPECT_TRUE(audit["area_threshold_decisions"].contains(area));
  }
  // Collects whether an area was moved to a lower percentile, because threshold_audit_basis must
  // be present exactly when one was.
  bool fell_back = false;
  for (const auto& dec : audit["area_threshold_decisions"]) fell_back = fell_back || dec["fallback_applied"].get<bool>();
  EXPECT_EQ(audit.contains("threshold_audit_basis"), fell_back);

  // Configured families: cause groups linked by id, the statistical ones take their family's reading.
  const Json& families = d["families"];
  ASSERT_EQ(families.size(), 11u);
  EXPECT_EQ(families[0]["id"], "chance_creation");
  EXPECT_EQ(families[0]["causes"][0]["id"], "low_chance_creation");
  const Json& offside = family_of(families, "offside_rate");
  // The status depends on the generated data, so the test compares the two readings instead of
  // naming a value.
  EXPECT_EQ(offside["status"], family_of(d["statistical_families"], "offside_rate")["status"]);
  EXPECT_EQ(offside["causes"].size(), 1u);

  // Change options: keep the setup first, citing the top findings, then at most three directions.
  const Json& options = d["recommendation_options"];
  ASSERT_GE(options.size(), 1u);
  EXPECT_LE(options.size(), 4u);
  EXPECT_EQ(options[0]["id"], "NO_CHANGE");
  EXPECT_EQ(options[0]["watch_matches"], 8);
  // The option cites at most three top findings, and fewer when fewer exist.
  EXPECT_EQ(options[0]["evidence_ids"].size(), std::min<size_t>(3, stats["top_findings"].size()));
  EXPECT_EQ(d["duty_option"]["status"], "not_applicable");
  EXPECT_FALSE(d["duty_option"]["enabled"].get<bool>());
  // The chain: one entry per firing cause, or the context entry; each carries the structural check.
  ASSERT_FALSE(d["diagnosis_chain"].empty());
  for (const auto& entry : d["diagnosis_chain"]) EXPECT_TRUE(entry["fm_structural_check"].contains("shape_source"));

  // Two runs differ in nothing the findings or the audit hold.
  const Json again = diagnose(b);
  // Comparing the dumped text covers the whole nested record at once. It can match because the
  // bootstrap uses a fixed seed.
  EXPECT_EQ(dump_json(again["stat_findings"]), dump_json(stats));
  EXPECT_EQ(dump_json(again["gate_sensitivity_audit"]), dump_json(audit));
}

// A guard that accepts no top-half share sends every area to its lowest step; the process thresholds
// re-derived there only ever tighten, so an override below the new quantile stays.
TEST_F(StatGate, TheGuardTightensProcessThresholdsAndReruns) {
  Json settings = load_json_file(install.root() / "config" / "vantor_calibration.json");
  // Both leagues have twenty teams, which clears this minimum of ten.
  settings["minimum_calibration_teams"] = 10;
  settings["top_half_false_positive_max"] = 0;
  // Any re-derived quantile above -99 would loosen this cut, so the checks below expect it to stay
  // untouched.
  settings["metric_threshold_overrides"] = Json{{"shots_per_match", -99}};
  // Must be written before diagnose runs, since the run takes its settings from the install.
  write_json_file(install.root() / "config" / "vantor_calibration.json", settings);
  const Json d = diagnose(reputed(RunBuilder({{"224", 20, 100, 2}, {"225", 20, 200, 2}})));
  const Json& audit = d["gate_sensitivity_audit"];
  EXPECT_EQ(audit["threshold_audit_basis"], "area thresholds after top-half false-positive guard");
  // Gathers the process metrics of the areas, because the guard re-derives thresholds for these
  // and the loop below must skip the rest.
  std::set<std::string> process;
  for (const auto& [area, cfg] : settings["areas"].items()) {
    SCOPED_TRACE(area);
    const Json& dec = audit["area_threshold_decisions"][area];
    EXPECT_EQ(dec["percentile"], 10);
    EXPECT_EQ(dec["fallback_applied"], true);
    // The start is 20 here, and no step is accepted on the way down to 10.
    EXPECT_EQ(dec["tightening_steps"], Json::array({20, 15, 10}));
    for (const auto& m : cfg["process"]) process.insert(m.get<std::string>());
  }
  // Counted so that the loop cannot pass without checking anything: at least one tightened metric
  // and exactly one override must be seen.
  int tightened = 0, overrides = 0;
  for (const auto& [area, a] : d["areas"].items())
    for (const auto& m : a["metrics"]) {
      const std::string name = m["metric"].get<std::string>();
      // A metric without a threshold has nothing to tighten and is passed over.
      if (!process.count(name) || m["threshold"].is_null()) continue;
      SCOPED_TRACE(name);
      if (name == "shots_per_match") {
        EXPECT_EQ(m["threshold_method"], "sensitivity_audit_override");
        EXPECT_EQ(m["threshold"], -99);
        ++overrides;
      } else {
        EXPECT_EQ(m["threshold_method"], "top_half_false_positive_guard");
        ++tightened;
      }
    }
  EXPECT_GT(tightened, 0);
  EXPECT_EQ(overrides, 1);
}

TEST_F(StatGate, WithoutTheFamiliesFileThereAreNoConfiguredFamilies) {
  const Json d = diagnose(reputed(RunBuilder({{"224", 10, 100, 2}})));
  // Accepts either no families key or a list without chance_creation. The conditional yields a
  // Json by value, which the range loop keeps alive.
  for (const auto& f : d.contains("families") ? d["families"] : Json::array()) EXPECT_NE(f["id"], "chance_creation");
  // The statistical findings do not depend on the families file.
  EXPECT_TRUE(d.contains("stat_findings"));
}

}  // namespace
}  // namespace fmk::testing
