#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/diagnosis/diagnosis_fixture.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/realism.hpp"
#include "support/scratch.hpp"

namespace fmk::testing {
namespace {

using diagnosis::diagnose_rows;

// Two leagues: the managed team (first of the ten-team league) is its strongest side.
RunBuilder two_leagues() { return RunBuilder({{"224", 10, 100, 2}, {"225", 8, 200, 2}}); }

TEST(DiagnosisHelpers, OrdinalsAndPercentileRounding) {
  const std::vector<std::pair<long long, const char*>> cases = {
      {1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"}, {112, "112th"}, {0, "0th"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(diagnosis::_ordinal(n), text) << n;
}

TEST(DiagnosisHelpers, SlotsTruthAndStarts) {
  EXPECT_TRUE(diagnosis::_senior_slot(Json(nullptr)));
  EXPECT_TRUE(diagnosis::_senior_slot(Json("")));
  EXPECT_TRUE(diagnosis::_senior_slot(Json("0")));
  EXPECT_TRUE(diagnosis::_senior_slot(Json(0)));
  EXPECT_FALSE(diagnosis::_senior_slot(Json("1")));
  for (const char* t : {"1", "yes", " TRUE "}) EXPECT_TRUE(diagnosis::_truth(Json(t))) << t;
  for (const char* t : {"0", "no", ""}) EXPECT_FALSE(diagnosis::_truth(Json(t))) << t;

  struct Case {
    Json row;
    bool started;
  };
  const std::vector<Case> cases = {
      {{{"minutes", "60"}, {"came_on_at_minute", "10"}}, true},                       // 60 minutes prove a start
      {{{"minutes", "59"}, {"left_at_minute", "59"}, {"came_on_at_minute", ""}}, true},  // off and never on
      {{{"minutes", "59"}, {"left_at_minute", ""}}, false},
      {{{"minutes", "59"}, {"left_at_minute", "80"}, {"came_on_at_minute", "21"}}, false},
      {{{"minutes", "30"}, {"substituted_off_minute", "30"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnosis::_started_match(diagnosis::RowRef(c.row)), c.started) << c.row.dump();
}

TEST_F(DiagnosisTest, UnknownWindowIsRefusedBeforeReading) {
  diagnosis::DiagnoseInputs in;
  in.window = "7";
  try {
    diagnose_rows({}, in);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "window must be one of: 3, 5, 10, season");
  }
}

TEST_F(DiagnosisTest, SeasonRunPlacesTheTeamInItsLeague) {
  RunBuilder b = two_leagues();
  b.add_cup_match("226", "2026-09-02");
  b.add_cup_match("639", "2026-10-01");
  b.add_cup_match("226", "2026-11-04");
  const Json d = diagnose(b);
  EXPECT_EQ(d["product"], "VANTOR");
  EXPECT_EQ(d["status"], "available");
  EXPECT_EQ(d["match_count"], 18);  // the league games only
  EXPECT_EQ(d["diagnosis_competition_id"], "224");
  EXPECT_EQ(d["separate_competition_match_counts"],
            Json::parse(R"([{"competition_id": "226", "matches": 2}, {"competition_id": "639", "matches": 1}])"));
  EXPECT_EQ(d["current_season_split"]["status"], "proxy");
  EXPECT_EQ(d["current_season_split"]["season_start"], "2026-08-08");
  // The strongest side is near the top for points and xG difference, in a pool of ten teams.
  const Json& level = d["overall_level"]["metrics"];
  EXPECT_EQ(level["points_per_match"]["comparison_teams"], 10);
  EXPECT_GE(level["points_per_match"]["league_percentile"].get<double>(), 75);
  EXPECT_GE(level["xg_difference_per_match"]["league_percentile"].get<double>(), 75);
  EXPECT_EQ(d["overall_level"]["top_band"], true);
  EXPECT_EQ(d["overall_level"]["headline"], "no structural problem");
  // Configured season metrics replace the window metric of the same name.
  EXPECT_EQ(d["metrics"]["goals_for"]["season_field"], "goals_for_per_match");
  EXPECT_EQ(d["metrics"]["goals_for"]["comparison_pool_teams"], 10);
  EXPECT_TRUE(d["metrics"]["pass_completion_pct"]["signal_eligible"].get<bool>());
  EXPECT_FALSE(d["metrics"]["pass_completion_pct"]["signal"].get<bool>());  // a style metric never signals
  // Never imputed: the two metrics the save cannot give are missing evidence.
  for (const char* m : {"ppda_proxy", "field_tilt"}) {
    EXPECT_NE(std::find(d["missing_evidence"].begin(), d["missing_evidence"].end(), Json(m)), d["missing_evidence"].end()) << m;
  }
  EXPECT_EQ(d["team_season_context"]["comparison_pool"], "team_slot=0, matches_played>=10");
  EXPECT_FALSE(d.contains("per_match_metric_availability"));
  // Derived metrics never enter the verified-only league means.
  EXPECT_TRUE(d["match_stats_season_comparison"].contains("goals_for"));
  EXPECT_FALSE(d["match_stats_season_comparison"].contains("xg_difference"));
  EXPECT_FALSE(d["match_stats_season_comparison"].contains("xg_for"));  // "approximate" is not verified
  // The league rows carry the recomputed derived metrics for the diagnosed league.
  const diagnosis::RowRef first(league, 0);
  EXPECT_EQ(first.text("xg_difference_status"), "derived");
}

TEST_F(DiagnosisTest, WeakTeamIsLowInTheTableAndGetsTacticalSignals) {
  RunBuilder b = two_leagues();
  b.managed_team = "109";  // the weakest side
  b.build();
  const Json d = diagnose(b);
  EXPECT_LE(d["overall_level"]["metrics"]["points_per_match"]["league_percentile"].get<double>(), 25);
  EXPECT_FALSE(d["overall_level"]["top_band"].get<bool>());
  EXPECT_GT(d["tactic_vs_personnel"]["signal_counts"]["tactic"].get<int>(), 0);
  EXPECT_EQ(d["legacy_causes"][0]["class"], "tactical structure");
  EXPECT_EQ(d["legacy_causes"][0]["confidence"], "medium");
  ASSERT_FALSE(d["improvement_areas"].empty());
  EXPECT_EQ(d["improvement_areas"][0]["role"], "performance");
}

TEST_F(DiagnosisTest, WindowsAndShortSamples) {
  struct Case {
    int matches;  // played league matches kept
    std::string window;
    int count;
    bool short_path;
  };
  const std::vector<Case> cases = {
      {0, "season", 0, true},  {2, "season", 2, true},  {2, "5", 2, true},
      {3, "season", 3, false}, {12, "5", 5, false}, {12, "10", 10, false}};
  for (const auto& c : cases) {
    RunBuilder b = two_leagues();
    b.team_matches.resize(static_cast<size_t>(c.matches));
    const Json d = diagnose(b, c.window);
    SCOPED_TRACE(std::to_string(c.matches) + " matches, window " + c.window);
    EXPECT_EQ(d["match_count"], c.count);
    if (c.short_path) {
      EXPECT_EQ(d["status"], "sample variance / insufficient evidence");
      ASSERT_EQ(d["legacy_causes"].size(), 2u);
      EXPECT_EQ(d["legacy_causes"][0]["class"], "sample variance");
      EXPECT_EQ(d["legacy_causes"][0]["relevant_metrics"], shipped_config()["cause_metrics"]["sample variance"]);
      EXPECT_EQ(d["tactic_vs_personnel"]["tactic"]["share_pct"], 50);
      EXPECT_EQ(d["tactic_vs_personnel"]["personnel"]["share_pct"], 50);
      EXPECT_TRUE(d["metrics"].empty());
      EXPECT_TRUE(d["missing_evidence"].empty());
      EXPECT_EQ(d.contains("per_match_metric_availability"), c.window != "season");
      if (c.window != "season") {
        EXPECT_EQ(d["missing_per_match_metrics"].size(), 40u);
      }
    } else {
      EXPECT_EQ(d["status"], "available");
    }
  }
}

TEST_F(DiagnosisTest, ShortWindowAveragesTheLatestMatches) {
  RunBuilder b = two_leagues();
  b.team_matches.resize(12);
  // Input out of date order: the window still takes the five latest by date.
  std::reverse(b.team_matches.begin(), b.team_matches.end());
  double sum = 0;
  std::vector<Json> by_date = b.team_matches;
  std::sort(by_date.begin(), by_date.end(), [](const Json& x, const Json& y) { return x["date"] < y["date"]; });
  for (size_t i = 7; i < 12; ++i) sum += by_date[i]["shots"].get<double>();
  const Json d = diagnose(b, "5");
  EXPECT_DOUBLE_EQ(d["metrics"]["shots"]["value"].get<double>(), sum / 5);
  EXPECT_EQ(d["metrics"]["shots"]["league_comparison"][0]["competition_id"], "224");
  // Short windows state what they could use and quote the league screen's context lines.
  EXPECT_TRUE(d["per_match_metric_availability"]["unavailable"].size() >= 2u);
  const Json& lines = d["team_season_context"]["metrics"];
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].get<std::string>().rfind("shots per match ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].get<std::string>().find("(rank "), std::string::npos);
}

TEST_F(DiagnosisTest, PlayedMatchesStopAtTheGameDate) {
  RunBuilder b = two_leagues();
  b.game_date = "2026-09-30";
  b.build();
  // A stale played flag with scores: still after the game date, so not played.
  Json late = b.team_matches.back();
  late["date"] = "2026-10-20";
  b.team_matches.push_back(late);
  const Json d = diagnose(b);
  EXPECT_EQ(d["match_count"], static_cast<int>(b.team_matches.size()) - 1);
}

TEST_F(DiagnosisTest, SeasonStartFollowsTheOffSeasonGap) {
  struct Case {
    int gap_days;         // between the third and fourth league fixture
    bool after_game_date;  // the fixtures from the fourth on lie after the game date
    std::string start;
  };
  const std::vector<Case> cases = {{45, false, "later"}, {44, false, "first"}, {60, true, "first"}};
  for (const auto& c : cases) {
    RunBuilder b = two_leagues();
    // Move every fixture from the fourth round on by the gap minus the usual week.
    std::vector<std::string> dates;
    for (const auto& f : b.fixtures) dates.push_back(f["date"].get<std::string>());
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    const std::string fourth = dates[3];
    auto shift = [&](Json& row) {
      const std::string d = row["date"].get<std::string>();
      if (d >= fourth) row["date"] = parse_iso_date(d)->add_days(c.gap_days - 7).iso();
    };
    for (auto& f : b.fixtures) shift(f);
    for (auto& m : b.team_matches) shift(m);
    for (auto& r : b.league_rows) shift(r);
    if (c.after_game_date) b.game_date = parse_iso_date(fourth)->add_days(c.gap_days - 8).iso();
    const Json d = diagnose(b);
    SCOPED_TRACE(c.gap_days);
    const std::string expected = c.start == "first" ? dates[0] : parse_iso_date(fourth)->add_days(c.gap_days - 7).iso();
    EXPECT_EQ(d["current_season_split"]["season_start"], expected);
    if (c.start == "later") {
      EXPECT_EQ(d["current_season_split"]["earlier_matches_excluded"], 3);
    }
  }
}

TEST_F(DiagnosisTest, CalendarWithoutTheTeam) {
  RunBuilder b = two_leagues();
  Json d = diagnose(b, "season", true, false);
  EXPECT_EQ(d["current_season_split"], Json::parse(R"({"status": "unavailable", "matches_kept": 18, "earlier_matches_excluded": 0})"));
  b.fixtures.erase(std::remove_if(b.fixtures.begin(), b.fixtures.end(),
                                  [](const Json& f) { return f["home_team_id"] == "100" || f["away_team_id"] == "100"; }),
                   b.fixtures.end());
  d = diagnose(b);
  EXPECT_EQ(d["current_season_split"]["season_start"], nullptr);
  EXPECT_EQ(d["current_season_split"]["reason"], "no league fixtures of the team in the calendar");
  EXPECT_EQ(d["current_season_split"]["matches_kept"], 18);
}

TEST_F(DiagnosisTest, SeasonRowAndPoolEdges) {
  // Every team of the league has played nine matches: the team's own row is still the season row, but
  // no row enters the season pool.
  RunBuilder b = two_leagues();
  for (auto& s : b.season_rows) s["matches_played"] = 9;
  Json d = diagnose(b);
  EXPECT_EQ(d["team_season_context"]["matches_played"], "9");
  EXPECT_EQ(d["metrics"]["goals_for"]["comparison"], "unavailable");
  EXPECT_EQ(d["metrics"]["goals_for"]["league_percentile"], nullptr);

  // A pool of one team gives no percentile and says so in its line.
  b = two_leagues();
  for (auto& s : b.season_rows)
    if (s["team_id"] != "100") s["matches_played"] = 3;
  d = diagnose(b);
  EXPECT_EQ(d["metrics"]["goals_for"]["comparison"], "unavailable");
  EXPECT_EQ(d["metrics"]["goals_for"]["comparison_pool_teams"], 1);
  bool quoted = false;
  for (const auto& l : d["team_season_context"]["metrics"])
    if (l.get<std::string>().find("goals for per match: ") == 0 &&
        l.get<std::string>().find("league comparison unavailable (pool n=1;") != std::string::npos)
      quoted = true;
  EXPECT_TRUE(quoted);
}

TEST_F(DiagnosisTest, OneMissingOverallPercentileLeavesTheTopBand) {
  RunBuilder b = two_leagues();
  for (auto& r : b.league_rows) r["xg_for"] = nullptr;
  const Json d = diagnose(b);
  EXPECT_EQ(d["overall_level"]["metrics"]["xg_difference_per_match"]["status"], "unavailable");
  EXPECT_EQ(d["overall_level"]["headline"], "overall level requires review");
}

TEST_F(DiagnosisTest, DerivedSeasonMetricsNeedEligibleInputs) {
  struct Case {
    std::string inputs;
    bool eligible;
  };
  const std::vector<Case> cases = {{"goals_for:save_consistent;expected_goals:approximate", true},
                                   {"goals_for:save_consistent;expected_goals:unavailable", false},
                                   {"", false},
                                   {"goals_for:verified", true}};
  for (const auto& c : cases) {
    RunBuilder b = two_leagues();
    for (auto& s : b.season_rows) s["goals_minus_xg_inputs"] = c.inputs;
    const Json d = diagnose(b);
    EXPECT_EQ(d["metrics"]["goals_minus_xg"]["signal_eligible"], c.eligible) << c.inputs;
    EXPECT_EQ(d["metrics"]["goals_minus_xg"]["status"], "derived");
  }
}

TEST_F(DiagnosisTest, ImplausibleOpponentRecordsEmptyTheAgainstValues) {
  RunBuilder b = two_leagues();
  // The first opponent's record claims 100 shots: the guard rejects it, and the managed team's shots
  // against in that match are no evidence any more.
  const Json first = b.team_matches.front();
  for (auto& r : b.league_rows)
    if (r["match_key"] == first["match_key"] && r["team_id"] == first["opponent_team_id"]) r["shots"] = 100;
  double sum = 0;
  for (size_t i = 1; i < b.team_matches.size(); ++i) sum += b.team_matches[i]["shots_against"].get<double>();
  // The window mean of all matches leaves the rejected value out (the season rate is not configured
  // here, so the window metric stays).
  Json cfg = shipped_config();
  cfg["metrics"].erase("shots_against");
  configure(cfg);
  const Json w = diagnose(b, "season");
  EXPECT_EQ(w["match_count"], 18);
  EXPECT_DOUBLE_EQ(w["metrics"]["shots_against"]["value"].get<double>(), sum / 17);
}

TEST_F(DiagnosisTest, ShortWindowNotesUnfavourableMeans) {
  RunBuilder b = two_leagues();
  b.managed_team = "109";  // the weakest side concedes more than the league's median
  b.build();
  const Json d = diagnose(b, "5");
  bool noted = false;
  for (const auto& l : d["tactic_vs_personnel"]["tactic"]["evidence"]) {
    const std::string line = l.get<std::string>();
    if (line.rfind("goals_against in competition 224: mean ", 0) == 0) {
      noted = true;
      EXPECT_NE(line.find("vs same-competition league median "), std::string::npos);
      EXPECT_EQ(line.substr(line.size() - 26), "(higher-is-better: False).");
    }
  }
  EXPECT_TRUE(noted) << d["tactic_vs_personnel"]["tactic"]["evidence"].dump();
}

TEST_F(DiagnosisTest, ConfigurationErrorsAndDefaults) {
  RunBuilder b = two_leagues();
  Json cfg = shipped_config();
  cfg["metrics"]["shots"].erase("direction");
  configure(cfg);
  EXPECT_THROW(diagnose(b), ValueError);

  atomic_write(install.root() / "config" / "fm27_diagnosis_metrics.json", "{not json");
  EXPECT_THROW(diagnose(b), ValueError);

  // Without the file the built-in record applies: no configured season metric.
  fs::remove(install.root() / "config" / "fm27_diagnosis_metrics.json");
  const Json d = diagnose(b);
  EXPECT_EQ(d["metrics"]["goals_for"]["status"], "observed");
  EXPECT_EQ(d["missing_season_metrics"], Json::array());
  EXPECT_EQ(d["legacy_causes"][0]["relevant_metrics"], Json::array());
}

// A number our writers never put in a table reads as absent and changes the advice: the first such
// cell of the file is named with its line and column; a season's counts have a range too.
TEST(DiagnosisTables, DamagedNumbersAreNamed) {
  const ScratchDir dir;
  struct Case {
    diagnosis::DiagnosisTable kind;
    const char* column;
    const char* cell;
    const char* says;  // empty: no warning
  };
  using diagnosis::DiagnosisTable;
  const std::string huge(400, '9');  // digits alone, but past a double
  const std::string huge_says = "not a whole number in its range";
  const Case cases[] = {
      {DiagnosisTable::SeasonRows, "matches_played", "inf", "'inf' is not a finite number"},
      {DiagnosisTable::SeasonRows, "goals_for", "-Infinity", "'-Infinity' is not a finite number"},
      {DiagnosisTable::SeasonRows, "goals_for", "nan", "'nan' is not a finite number"},
      {DiagnosisTable::SeasonRows, "goals_for", "1e999", "'1e999' is not a finite number"},
      {DiagnosisTable::SeasonRows, "matches_played", "1e308", "'1e308' is not a whole number of matches from 0 to 1000"},
      {DiagnosisTable::SeasonRows, "matches_played", "-7", "'-7' is not a whole number of matches from 0 to 1000"},
      {DiagnosisTable::SeasonRows, "matches_played", "2.5", "'2.5' is not a whole number of matches from 0 to 1000"},
      {DiagnosisTable::SeasonRows, "goals_for", "-3", "'-3' is below 0"},
      {DiagnosisTable::SeasonRows, "goals_minus_xg", "-3.5", ""},
      {DiagnosisTable::SeasonRows, "goals_for", "", ""},
      {DiagnosisTable::SeasonRows, "team_id", "nan", ""},
      {DiagnosisTable::LeagueRows, "shots", "inf", "'inf' is not a finite number"},
      {DiagnosisTable::LeagueRows, "shots", "-3", ""},
      {DiagnosisTable::SeasonRows, "matches_played", "1001", "'1001' is not a whole number of matches from 0 to 1000"},
      {DiagnosisTable::SeasonRows, "matches_played", "12.", ""},
      {DiagnosisTable::LeagueRows, "shots", huge.c_str(), huge_says.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.cell);
    const fs::path file = dir / "table.csv";
    std::string text = "team_id,matches_played,goals_for,goals_minus_xg,shots\r\n1,10,12,1.5,30\r\n";
    const std::map<std::string, std::string> row = {{"team_id", "2"}, {"matches_played", "10"}, {"goals_for", "9"},
                                                    {"goals_minus_xg", "0.5"}, {"shots", "20"}};
    for (const char* col : {"team_id", "matches_played", "goals_for", "goals_minus_xg", "shots"}) {
      text += col == std::string(c.column) ? c.cell : row.at(col);
      text += col == std::string("shots") ? "\r\n" : ",";
    }
    write_text(file, text);
    DamagedInputs damaged;
    const CompactTable t = diagnosis::read_diagnosis_table(file, c.kind);
    EXPECT_EQ(t.size(), 2u);
    const std::vector<std::string> warnings = damaged.warnings();
    if (*c.says == '\0') {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], file.string() + ", line 3, column " + c.column + ": " + c.says +
                               "; the analysis leaves that value out");
  }
}

}  // namespace
}  // namespace fmk::testing
