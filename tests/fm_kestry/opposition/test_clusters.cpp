/*
 * Checks the team and player analysis behind an opposition report: expanding competition rows,
 * building team features, clustering teams, finding similar ones, and deriving match records and
 * defender or header figures. Raw cells arrive as strings with a companion "_status" field, and a
 * value that is unapproved or unreadable becomes missing rather than zero. Team features form a
 * table from team name to feature values, the same shape that clustering and the nearest-team
 * search read. Random starts are seeded, so repeated runs must agree exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/opposition/clusters.hpp"
#include "fm_kestry/opposition/vantor.hpp"

namespace fmk::opposition {
namespace {

const std::vector<std::string> kFeatures = {"a", "b"};

// Values are Json rather than double so that a null can stand for a missing feature.
Json table_of(const std::vector<std::tuple<const char*, Json, Json>>& teams) {
  Json t = Json::object();
  for (const auto& [name, a, b] : teams) t[name] = Json{{"a", a}, {"b", b}};
  return t;
}

ClusterParams params() {
  ClusterParams p;
  p.features = kFeatures;
  p.minimum_k = 2;
  p.maximum_k = 5;
  p.seed = 2710;
  p.restarts = 20;
  p.elbow_fraction = 0.1;
  p.max_iterations = 100;
  p.description_feature_count = 1;
  return p;
}

// A competition row's team rows that cannot be parsed keep the row whole, and the console names the cell.
TEST(CompetitionRows, ADamagedTeamRowsCellIsNamed) {
  // Player 7's cell is cut off, player 8's holds two team rows, and player 9's is empty. Expansion
  // replaces player 8's row with its two inner rows, so 1 + 2 + 1 gives four; the empty cell keeps
  // its row without a warning.
  const std::vector<Json> rows = {Json{{"player_id", 7}, {"minutes", 90}, {"team_rows_json", "[{\"team_id\": 1"}},
                                  Json{{"player_id", 8}, {"team_rows_json", R"([{"team_id": 2}, {"team_id": 3}])"}},
                                  Json{{"player_id", 9}, {"team_rows_json", ""}}};
  // Not passed to the expansion, so it has to be in place before the bad cell is read.
  DamagedInputs damaged;
  const std::vector<Json> out = expand_competition_rows(rows, "stats.csv");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], rows[0]);
  EXPECT_EQ(out[1], Json({{"team_id", 2}}));
  EXPECT_EQ(out[3], rows[2]);
  EXPECT_EQ(damaged.warnings(), std::vector<std::string>{"stats.csv, player 7, column team_rows_json: the cell is not "
                                                         "valid JSON; the analysis leaves that value out"});
}

TEST(ClusterTeams, RangeOfCountsNeedsEnoughCompleteTeams) {
  struct Case {
    size_t complete;
    const char* status;
  };
  // With minimum_k at 2, two complete teams are still too few and three are enough, even though
  // maximum_k is 5.
  for (const Case& c : std::vector<Case>{{1, "unavailable"}, {2, "unavailable"}, {3, "analytical_hypothesis"}}) {
    Json t = Json::object();
    const char* names[] = {"T0", "T1", "T2"};
    for (size_t i = 0; i < c.complete; ++i) t[names[i]] = Json{{"a", double(i)}, {"b", double(i * i)}};
    // This team lacks b, so it is listed as excluded and does not count towards the complete
    // teams.
    t["Gap"] = Json{{"a", 1.0}, {"b", nullptr}};
    const Json r = cluster_teams(t, params());
    EXPECT_EQ(r["status"], c.status) << c.complete;
    EXPECT_EQ(r["excluded_teams"], Json::parse(R"({"Gap": ["b"]})"));
    if (r["status"] == "unavailable") {
      EXPECT_EQ(r["reason"], "too few complete teams for configured clustering range");
    }
  }
}

TEST(ClusterTeams, SeparatedGroupsAreFoundTheSameWayEveryTime) {
  // Along a the groups centre on 0.1 and 10. Splitting them leaves a squared spread of about 0.04
  // out of 147, so a third cluster could gain almost nothing against elbow_fraction 0.1. Feature b
  // is constant and must not cause a division by zero.
  const Json t = table_of({{"A1", 0.0, 5.0}, {"B1", 10.0, 5.0}, {"A2", 0.2, 5.0}, {"B2", 10.1, 5.0},
                           {"A3", 0.1, 5.0}, {"B3", 9.9, 5.0}});
  const Json r = cluster_teams(t, params());
  EXPECT_EQ(r, cluster_teams(t, params()));
  ASSERT_EQ(r["status"], "analytical_hypothesis");
  EXPECT_EQ(r["k"], 2);  // the smallest count already explains nearly all the spread
  // A set, because the numbering of clusters is not part of the expectation; the order of members
  // inside each one is.
  std::set<std::vector<std::string>> groups;
  for (const Json& c : r["clusters"]) {
    groups.insert(c["members"].get<std::vector<std::string>>());
    EXPECT_EQ(c["mean_z"]["b"], 0.0);  // a feature without spread says nothing
    EXPECT_EQ(c["description"], Json::array({"a"}));
  }
  EXPECT_EQ(groups, (std::set<std::vector<std::string>>{{"A1", "A2", "A3"}, {"B1", "B2", "B3"}}));
}

TEST(KMeans, RestartsKeepTheBestAndAreSeeded) {
  // Three pairs whose points lie 1 apart. Each pair has its centre 0.5 from both points and adds 2
  // × 0.25 = 0.5, so the best inertia for three clusters is 1.5. A single start may settle on a
  // worse split.
  const std::vector<std::vector<double>> points = {{0, 0}, {0, 1}, {5, 5}, {5, 6}, {10, 0}, {10, 1}};
  const KMeansResult one = _kmeans(points, 3, 7, 1, 100);
  const KMeansResult many = _kmeans(points, 3, 7, 50, 100);
  EXPECT_LE(many.inertia, one.inertia);
  EXPECT_DOUBLE_EQ(many.inertia, 1.5);
  EXPECT_EQ(_kmeans(points, 3, 7, 50, 100).labels, many.labels);
}

TEST(NearestTeams, OrderedByDistanceThenName) {
  // The complete teams lie symmetrically around Mid, so scaling keeps Abe and Zed at equal
  // distance and the name decides. Incomplete shares Mid's a value and would come first if its
  // null were ignored.
  const Json t = table_of({{"Mid", 0.0, 5.0}, {"Zed", 1.0, 5.0}, {"Abe", -1.0, 5.0}, {"Far", 8.0, 5.0},
                           {"Back", -8.0, 5.0}, {"Incomplete", 0.0, nullptr}});
  const Json n = nearest_teams("Mid", t, kFeatures, 2);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0]["team"], "Abe");
  EXPECT_EQ(n[1]["team"], "Zed");
  EXPECT_DOUBLE_EQ(n[0]["distance"].get<double>(), n[1]["distance"].get<double>());
  // A team with a missing feature and an unknown team both give an empty list, not an error.
  EXPECT_TRUE(nearest_teams("Incomplete", t, kFeatures, 2).empty());
  EXPECT_TRUE(nearest_teams("Nobody", t, kFeatures, 2).empty());
}

// Builds a matched first-team row with every stat approved; tests then spoil single cells.
// Progressive passes are a tenth of the passes and shots from outside the box are half of the
// shots.
Json match_row(const char* team, double passes, double pressures, double shots, double xg) {
  Json r = {{"team_id", team}, {"team_slot", "0"}, {"match_join_status", "matched"}};
  for (const auto& [f, v] : std::vector<std::pair<const char*, double>>{
           {"passes_attempted", passes}, {"progressive_passes", passes / 10}, {"pressures_attempted", pressures},
           {"possession_won", 40}, {"aerials_attempted", 30}, {"shots", shots}, {"shots_outside_box", shots / 2},
           {"xg_for", xg}}) {
    r[f] = std::to_string(v);
    r[std::string(f) + "_status"] = "save_consistent";
  }
  return r;
}

TEST(TeamFeatures, OneMissingValueVoidsTheTotal) {
  std::vector<Json> rows = {match_row("1", 500, 100, 10, 1.0), match_row("1", 300, 100, 20, 3.0),
                            match_row("2", 400, 100, 0, 0.0), match_row("3", 400, 100, 10, 1.0),
                            match_row("3", 400, 100, 10, 1.0), match_row("4", 400, 100, 10, 1.0)};
  // Team 3 has a second, intact match, yet its pressures become null as a whole: averaging the
  // remaining match would hide the gap.
  rows[3]["pressures_attempted_status"] = "unavailable";
  rows[5]["pressures_attempted"] = "n/a";  // approved but not a number: missing, not an error
  // The ambiguous join must be skipped; counting it would pull team 1's passes per match from 400
  // down to 267.
  Json other_competition_join = match_row("1", 1, 1, 1, 1);
  other_competition_join["match_join_status"] = "ambiguous";
  rows.push_back(other_competition_join);
  std::vector<const Json*> ptrs;
  // Pointers are taken after the last push_back, since growing the vector could move the rows and
  // leave them dangling.
  for (const Json& r : rows) ptrs.push_back(&r);
  const Json t = team_cluster_features(ptrs, {{"1", "One FC"}}, Json{{"shrinkage_k", 30}});
  EXPECT_EQ(t.size(), 4u);
  const Json& one = t["One FC"];
  // Ratios come from totals: (500 + 300) / (100 + 100) = 4 passes per pressure, and 15 of 30 shots
  // from outside the box. Teams without an entry in the name map are keyed by their id.
  EXPECT_DOUBLE_EQ(one["passes_per_match"].get<double>(), 400);
  EXPECT_DOUBLE_EQ(one["ppda_wholepitch_proxy"].get<double>(), 4);
  EXPECT_DOUBLE_EQ(one["shots_outside_box_share"].get<double>(), 0.5);
  EXPECT_TRUE(t["3"]["pressures_per_match"].is_null());
  EXPECT_TRUE(t["3"]["ppda_wholepitch_proxy"].is_null());
  EXPECT_TRUE(t["4"]["pressures_per_match"].is_null());
  // Without shots: no share, and the shrunk xG per shot is the league prior (mean of 4/30, 0.1, 0.1).
  EXPECT_TRUE(t["2"]["shots_outside_box_share"].is_null());
  // With shrinkage_k 30 and no shots, (0 + 30 × prior) / (0 + 30) leaves the prior, about 0.111.
  EXPECT_NEAR(t["2"]["xg_per_shot_shrunk"].get<double>(), (4.0 / 30 + 0.1 + 0.1) / 3, 1e-12);
}

TEST(RecordAgainstTeams, OnlyPlayedScoredMatchesAgainstTheSet) {
  // Team 7 wins at home and draws away. The other three fixtures drop out in turn: not played, an
  // unreadable score, and an opponent outside the set.
  const std::vector<Json> fixtures = Json::parse(R"([
    {"date": "2026-10-01", "home_team_id": "7", "away_team_id": "1", "home_goals": "2", "away_goals": "0", "played": "True"},
    {"date": "2026-10-08", "home_team_id": "2", "away_team_id": "7", "home_goals": "1", "away_goals": "1", "played": "1"},
    {"date": "2026-10-15", "home_team_id": "7", "away_team_id": "1", "home_goals": "3", "away_goals": "0", "played": "false"},
    {"date": "2026-10-22", "home_team_id": "1", "away_team_id": "7", "home_goals": "x", "away_goals": "0", "played": "True"},
    {"date": "2026-10-29", "home_team_id": "7", "away_team_id": "5", "home_goals": "0", "away_goals": "4", "played": "True"}])")
                                       .get<std::vector<Json>>();
  const std::vector<Json> rows = Json::parse(R"([
    {"date": "2026-10-01", "team_id": "7", "opponent_team_id": "1", "xg_for": "1.5", "xg_for_status": "save_consistent",
     "xg_against": "0.5", "xg_against_status": "unavailable"}])")
                                     .get<std::vector<Json>>();
  std::vector<const Json*> f, r;
  for (const Json& x : fixtures) f.push_back(&x);
  for (const Json& x : rows) r.push_back(&x);
  // Points are (3 + 1) / 2 = 2 per match. The xG comparison rests on the one match that has a row,
  // 1.5 against a season value of 1.0. Two matches fall short of the minimum of 3.
  const Json rec = record_against_teams({"1", "2"}, "7", f, r, SeasonXg{1.0, 1.2}, 3);
  EXPECT_EQ(rec["n"], 2);
  EXPECT_EQ(rec["results"], Json::parse(R"({"W": 1, "D": 1})"));
  EXPECT_DOUBLE_EQ(rec["ppm"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(rec["xg_for_vs_season"].get<double>(), 0.5);
  EXPECT_TRUE(rec["xg_against_mean"].is_null());
  EXPECT_EQ(rec["status"], "too few matches");
  // An empty set gives zero matches, which still meets a minimum of 0.
  EXPECT_EQ(record_against_teams({}, "7", f, r, {}, 0)["status"], "available");
}

// Attempted tackles are deliberately unconfirmed, so the tackle rate has no usable denominator
// while the aerial rate does.
Json defender(const char* id, const char* team, const char* minutes, int headers, int aerials) {
  return Json{{"player_id", id}, {"name", id}, {"team_id", team}, {"competition_id", "224"}, {"position", "DC/DM"},
              {"minutes", minutes}, {"headers_won", std::to_string(headers)}, {"headers_won_status", "save_consistent"},
              {"aerial_challenges_attempted", std::to_string(aerials)}, {"aerial_challenges_attempted_status", "save_consistent"},
              {"tackles_completed", "10"}, {"tackles_completed_status", "save_consistent"},
              {"tackles_attempted", "20"}, {"tackles_attempted_status", "unconfirmed"}};
}

TEST(DefenderProxies, MinuteFloorAndImpossibleRates) {
  std::vector<Json> rows = {defender("a", "9", "900", 30, 60), defender("b", "1", "1200", 50, 60),
                            defender("c", "1", "1000", 20, 60), defender("short", "9", "899", 10, 60)};
  const Json config = Json{{"shrinkage_k", 30}};
  Json p = defender_weakness_proxies(rows, "9", "224", config);
  EXPECT_EQ(p["status"], "proxy");
  // The minute floor applies to the league pool as well, so "short" is left out of both pool and
  // players.
  EXPECT_EQ(p["league_defender_count"], 3);
  ASSERT_EQ(p["players"].size(), 1u);  // 900 minutes qualify, 899 do not
  const Json& aerial = p["players"][0]["metrics"]["aerial_win_pct"];
  EXPECT_EQ(aerial["status"], "proxy");
  // The pool wins 30 + 50 + 20 = 100 of 180 duels. Player a's 30 of 60 is pulled towards that rate
  // by 30 extra duels, giving about 51.9 instead of 50.
  EXPECT_DOUBLE_EQ(aerial["value"].get<double>(), (30 + 30 * (100.0 / 180)) / 90 * 100);
  EXPECT_EQ(p["players"][0]["metrics"]["tackle_win_pct"]["status"], "unavailable");
  EXPECT_EQ(p["missing_fields"], Json::array({"tackles_attempted"}));

  // The pool becomes 500 wins in 190 duels, a rate above 1, so even player a loses the aerial
  // figure although his own row is plausible. The row still counts in n.
  rows.push_back(defender("huge", "1", "1000", 400, 10));  // more headers won than duels
  p = defender_weakness_proxies(rows, "9", "224", config);
  EXPECT_EQ(p["players"][0]["metrics"]["aerial_win_pct"]["status"], "unavailable");
  EXPECT_EQ(p["pool_rates"]["aerial_win_pct"]["n"], 4);
  EXPECT_EQ(defender_weakness_proxies(rows, "5", "224", config)["reason"],
            "No opponent DC/DR/DL row met the minute and visible-stat requirements.");
}

TEST(HeaderLine, RankedPer90WithLowSamplesApart) {
  auto row = [](const char* name, const char* headers, const char* minutes) {
    return Json{{"name", name}, {"team_id", "9"}, {"competition_id", "224"}, {"headers_won", headers},
                {"headers_won_status", "save_consistent"}, {"minutes", minutes}, {"minutes_status", "save_consistent"}};
  };
  // Max has 3 headers per 90, while Abe and Zoe tie at 1 and are ordered by name. Kid's 9 per 90
  // would lead, but rests on 90 minutes. Low's 0.1 falls outside the top three, and Out has no
  // minutes to divide by.
  const std::vector<Json> rows = {row("Zoe", "10", "900"), row("Abe", "10", "900"), row("Max", "30", "900"),
                                  row("Kid", "9", "90"), row("Low", "1", "900"), row("Out", "5", "0")};
  const Json line = set_piece_headers_line(rows, "9", "224", Json{{"flagged", true}});
  std::vector<std::string> top;
  for (const Json& h : line["top_headers_won_per_90"]) top.push_back(h["name"]);
  EXPECT_EQ(top, (std::vector<std::string>{"Max", "Abe", "Zoe"}));
  EXPECT_EQ(line["low_sample"][0]["status"], "low sample");
  EXPECT_EQ(line["status"], "save_consistent");
  // No row belongs to team 1, so the confidence level is unavailable.
  EXPECT_EQ(set_piece_headers_line(rows, "1", "224", nullptr)["confidence"]["level"], "unavailable");
}

}  // namespace
}  // namespace fmk::opposition
