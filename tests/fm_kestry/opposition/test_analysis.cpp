/*
 * Runs the opponent analysis and the match plan on small tables in a scratch data folder and
 * checks the JSON that comes out. The usual path is to write the league, change one table, report
 * or catalogue, then analyse and compare a few fields. The league has to be written first, because
 * writing it replaces those files and would undo a change made earlier. Missing data tables lead
 * to "unavailable" entries, whereas a missing catalogue or an unusable report is an error. The
 * closing test stands apart and compares a shared pass over one CSV file with separate reads of
 * it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/match_plan.hpp"
#include "support/install.hpp"

namespace fmk::opposition {
namespace {

using testing::ScratchInstall;

// A scratch install with the shipped opposition catalogues and a small league: we are team 7, the next
// opponent is 9 (at home, 2027-01-17), team 5 never meets us.
class Analysis : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies of the shipped catalogues, so the tests follow the real rules, while a test may still
    // delete one without harm to the source tree.
    install_.copy_config({"opposition_matrix.json", "opposition_playbook.json", "fm27_instructions.json",
                          "fm27_diagnosis_metrics.json", "fm27_field_status.json", "opposition_formation.json",
                          "fm27_position_bits.json", "opposition_clusters.json"});
    fs::create_directories(data());
  }
  fs::path data() const { return install_.path() / "run"; }

  // Writes the fixtures, season rows, match rows and save context. Team 5 gets a season row but no
  // fixture, which NamedOpponentWithoutMeetingsKeepsItsSeasonRow relies on.
  void write_league() {
    write_csv(data() / "fixtures.csv",
              Json::parse(R"([
      {"date": "2027-01-10", "competition_id": "224", "competition_name": "Premier", "home_team_id": "9",
       "home_club_name": "Nine FC", "away_team_id": "7", "away_club_name": "Seven FC", "home_goals": "2",
       "away_goals": "1", "played": "True"},
      {"date": "2027-01-17", "competition_id": "224", "competition_name": "Premier", "home_team_id": "7",
       "home_club_name": "Seven FC", "away_team_id": "9", "away_club_name": "Nine FC", "stadium_name": "Seven Park",
       "played": "False"}])")
                  .get<std::vector<Json>>());
    std::vector<Json> season;
    for (const char* team : {"7", "9", "5"})
      season.push_back(Json{{"team_id", team}, {"team_slot", "0"}, {"competition_id", "224"},
                            {"team_name", std::string("Team ") + team}, {"passes_attempted_per_match", "400"},
                            {"passes_attempted_per_match_status", "save_consistent"}});
    write_csv(data() / "team_season_stats.csv", season);
    std::vector<Json> matches;
    // Three matches for team 9 with every statistic at 1, 2 and 3 in turn, dated 2026-12-01 to
    // 2026-12-03. Cells are text, as a CSV file holds them.
    for (int i = 0; i < 3; ++i) {
      Json r = {{"date", "2026-12-0" + std::to_string(i + 1)}, {"competition_id", "224"}, {"team_id", "9"},
                {"match_join_status", "matched"}};
      // These six columns cover expected goals, goals and pass completion, which the season rows
      // lack. Shots are left out on purpose of the gap check in
      // NextFixtureVenueResultsAndDataCentreGaps. Each value travels with its own _status column.
      for (const char* f : {"xg_for", "xg_against", "goals_for", "goals_against", "passes_attempted", "passes_completed"}) {
        r[f] = std::to_string(i + 1);
        r[std::string(f) + "_status"] = "save_consistent";
      }
      matches.push_back(r);
    }
    write_csv(data() / "team_match_stats.csv", matches);
    // The game date falls between the two fixtures, so 2027-01-10 is already played and 2027-01-17
    // is the next match.
    write_json_file(data() / "save_context.json",
                    Json{{"game_date", "2027-01-14"}, {"managed_team_id", "7"}, {"save_sha256", "abc"}});
  }

  // Takes the options by value and then sets both paths itself, so whatever a test puts there is
  // overwritten and the decision log always lies inside the scratch install.
  Json analyse(AnalysisOptions o = {}) {
    o.data_dir = data();
    o.decision_log_path = install_.path() / "decisions.json";
    return analyze_opponent(o);
  }

  ScratchInstall install_;
};

// Only the empty data folder exists. Each section must still be there with a status or a reason,
// so that readers of the record need no checks for missing keys.
TEST_F(Analysis, NoSaveContextGivesACompleteUnavailableRecord) {
  const Json a = analyse();
  EXPECT_TRUE(a["opponent_id"].is_null());
  EXPECT_EQ(a["opponent_name"], "opponent unavailable");
  EXPECT_TRUE(a["fixture"].is_null());
  EXPECT_EQ(a["profile"]["passes_attempted_per_match"]["reason"], "No opponent season row.");
  EXPECT_EQ(a["match_plan"]["recommended_adjustments"][0]["text"], "NO CHANGE");
  // The list is not left empty when there is nothing to advise: it holds the single entry "NO
  // CHANGE".
  EXPECT_EQ(a["match_plan"]["recommended_adjustments"].size(), 1u);
  EXPECT_EQ(a["unassigned_style_families"].size(), 10u);
  EXPECT_EQ(a["vantor"]["opponent_shape"]["status"], "unavailable");
  EXPECT_EQ(a["vantor"]["clusters"]["reason"], "too few league teams with complete feature data");
  EXPECT_FALSE(a["vantor"]["player_blocks_exported_both_sides"]);
  EXPECT_EQ(a["opponent_card"]["players_status"], "unavailable");
  EXPECT_EQ(a["match_plan"]["our_shape"]["reason"], "No saved tactic slots.");
  EXPECT_EQ(a["match_plan"]["set_piece_line"]["status"], "unavailable");
  // Comparing the keys as a vector fixes their order as well as their presence, so adding,
  // dropping or moving a top-level field fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"opponent_id", "opponent_name", "managed_team_id", "fixture", "profile",
                                            "last_results", "league_position", "style_assignment",
                                            "unassigned_style_families", "style_rule_gaps", "playbook_status", "axes",
                                            "flags", "opponent_card", "save_sha256", "vantor", "match_plan"}));
}

TEST_F(Analysis, NextFixtureVenueResultsAndDataCentreGaps) {
  write_league();
  const Json a = analyse();
  EXPECT_EQ(a["opponent_id"], "9");
  EXPECT_EQ(a["opponent_name"], "Nine FC");
  EXPECT_EQ(a["fixture"]["venue"], "Seven Park");
  EXPECT_EQ(a["fixture"]["venue_side"], "home");
  EXPECT_EQ(a["fixture"]["competition_name"], "Premier");
  ASSERT_EQ(a["last_results"].size(), 1u);
  // Results are told from the opponent's side: Nine FC beat us 2-1 at home, hence "W".
  EXPECT_EQ(a["last_results"][0]["result"], "W");
  EXPECT_EQ(a["save_sha256"], "abc");
  // The season table has none of these; the Data Centre averages stand in for them.
  for (const Json* list : {&a["style_rule_gaps"], &a["match_plan"]["confidence_and_missing_data"]["missing"]})
    for (const char* gap : {"xg_for_per_match", "xg_against_per_match", "pass_completion_pct", "goals_for_per_match",
                            "goals_against_per_match"})
      EXPECT_EQ(std::find(list->begin(), list->end(), Json(gap)), list->end()) << gap;
  // No table here holds shots, so this gap must remain. It also shows that the checks above did
  // not pass merely because the list was empty.
  EXPECT_NE(std::find(a["style_rule_gaps"].begin(), a["style_rule_gaps"].end(), Json("shots_per_match")),
            a["style_rule_gaps"].end());
}

// Only both sides' fixtures and the competition's are read whole: the opponent's cup results still count,
// and fixtures between other teams change nothing.
TEST_F(Analysis, OpponentResultsInOtherCompetitionsAmongOtherTeamsFixtures) {
  write_league();
  std::vector<Json> fixtures = read_csv_records(data() / "fixtures.csv");
  // Builds a played fixture with club names made from the ids, such as "Club 5", so a result can
  // be traced back to its row.
  const auto fixture = [](const char* date, const char* comp, const char* home, const char* away, const char* hg,
                          const char* ag) {
    return Json{{"date", date},         {"competition_id", comp},   {"home_team_id", home},
                {"home_club_name", std::string("Club ") + home},    {"away_team_id", away},
                {"away_club_name", std::string("Club ") + away},    {"home_goals", hg},
                {"away_goals", ag},     {"played", "True"}};
  };
  // Both cup rows go to the front, so the file is no longer in date order. Only the goalless draw
  // between 5 and 9 concerns the opponent; 5 against 6 and 3 against 4 must leave no trace.
  fixtures.insert(fixtures.begin(), fixture("2027-01-12", "900", "5", "9", "0", "0"));
  fixtures.insert(fixtures.begin(), fixture("2027-01-11", "900", "5", "6", "4", "0"));
  fixtures.push_back(fixture("2027-01-13", "901", "3", "4", "1", "1"));
  write_csv(data() / "fixtures.csv", fixtures);
  const Json a = analyse();
  EXPECT_EQ(a["opponent_id"], "9");
  EXPECT_EQ(a["fixture"]["date"], "2027-01-17");
  // Newest first: the cup draw of 2027-01-12, then the 2-1 win over us on 2027-01-10.
  ASSERT_EQ(a["last_results"].size(), 2u);
  EXPECT_EQ(a["last_results"][0]["result"], "D");
  EXPECT_EQ(a["last_results"][0]["opponent"], "Club 5");
  EXPECT_EQ(a["last_results"][1]["result"], "W");
}

// Only the two sides' position blocks are kept, but the export counts as there from any team's rows.
TEST_F(Analysis, PositionBlocksOfOtherTeamsStillShowTheExport) {
  write_league();
  // The only row belongs to team 5, which is neither us nor the opponent, so its block is of no
  // use to the analysis itself; the flag must be true all the same.
  write_csv(data() / "team_match_positions.csv",
            std::vector<Json>{Json{{"match_key", "m1"}, {"date", "2026-12-01"}, {"team_id", "5"}, {"position_mask", "1"},
                                   {"started", "True"}, {"minutes", "90"}}});
  EXPECT_TRUE(analyse()["vantor"]["player_blocks_exported_both_sides"]);
}

TEST_F(Analysis, NamedOpponentWithoutMeetingsKeepsItsSeasonRow) {
  write_league();
  AnalysisOptions o;
  // Naming a team by id overrides the next fixture, which would have given team 9. As 5 never
  // meets us, the name has to come from the season table and the fixture stays null.
  o.opponent = "5";
  const Json a = analyse(o);
  EXPECT_EQ(a["opponent_id"], "5");
  EXPECT_EQ(a["opponent_name"], "Team 5");
  EXPECT_TRUE(a["fixture"].is_null());
  // The cell holds the text "400"; the profile gives it as a number.
  EXPECT_EQ(a["profile"]["passes_attempted_per_match"]["value"], 400.0);
}

TEST_F(Analysis, SuppliedReports) {
  write_league();
  // Season rows as a CSV report: they replace the season table and name the opponent; the fixture stays ours.
  write_csv(install_.path() / "rows.csv", Json::parse(R"([{"team_id": "5", "team_name": "Five United",
      "competition_id": "224", "team_slot": "0"}, {"team_id": "9", "competition_id": "224", "team_slot": "0"}])")
                                             .get<std::vector<Json>>());
  // One options object serves all the reports below; only report_path changes between the calls.
  AnalysisOptions o;
  o.report_path = install_.path() / "rows.csv";
  Json a = analyse(o);
  EXPECT_EQ(a["opponent_id"], "5");
  EXPECT_EQ(a["opponent_name"], "Five United");
  // The opponent is now team 5, yet the fixture still shows our next match, against 9: the report
  // does not replace the calendar.
  EXPECT_EQ(a["fixture"]["opponent_team_id"], "9");
  EXPECT_TRUE(a["profile"]["passes_attempted_per_match"]["value"].is_null());  // the report's rows lack it

  // Upper-case extension; a `fixtures` that is not a list leaves the calendar alone.
  write_json_file(install_.path() / "report.JSON", Json{{"fixtures", "none"}, {"opponent_name", "Renamed"}});
  // The extension is matched without regard to case. Of this object only opponent_name takes
  // effect, so the fixture against 9 survives.
  o.report_path = install_.path() / "report.JSON";
  a = analyse(o);
  EXPECT_EQ(a["opponent_name"], "Renamed");
  EXPECT_EQ(a["fixture"]["opponent_team_id"], "9");

  // The largest table of an HTML export, its rows holding team ids: season rows again.
  atomic_write(install_.path() / "export.html",
               "<html><table><tr><th>x</th></tr><tr><td>1</td></tr></table><table><tr><th>team_id</th><th>team_name</th>"
               "</tr><tr><td>5</td><td>Five Html</td></tr><tr><td>9</td><td>Nine Html</td></tr></table></html>");
  // The first table has one data row and no team ids, the second has two, so choosing the first
  // would lose the opponent.
  o.report_path = install_.path() / "export.html";
  a = analyse(o);
  EXPECT_EQ(a["opponent_id"], "5");
  EXPECT_EQ(a["opponent_name"], "Five Html");

  // Valid JSON, but a list of bare numbers offers neither named fields nor season rows.
  write_json_file(install_.path() / "list.json", Json::array({1, 2}));
  o.report_path = install_.path() / "list.json";
  EXPECT_THROW(analyse(o), ValueError);
  // The content would read as a one-column CSV table, so the refusal rests on the extension alone.
  atomic_write(install_.path() / "report.txt", "team_id\n9\n");
  o.report_path = install_.path() / "report.txt";
  try {
    analyse(o);
    ADD_FAILURE() << "a text report was accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "Opponent report must be JSON or CSV/HTML table");
  }
}

TEST_F(Analysis, DiagnosisAndFingerprintSources) {
  write_league();
  // Written again without save_sha256, so the fingerprint has to come from the save_integrity
  // entry of the imported fields file.
  write_json_file(data() / "save_context.json", Json{{"game_date", "2027-01-14"}, {"managed_team_id", "7"}});
  write_json_file(data() / "imported.fields.json", Json{{"save_integrity", {{"sha256", "side"}}}});
  // One decision carries the fingerprint "side" and one carries another save's. Only the first may
  // reach the plan, which gives a history of exactly one.
  write_json_file(install_.path() / "decisions.json",
                  Json::parse(R"({"schema_version": 1, "decisions": [
                    {"save_sha256": "side", "cause_id": "defensive_exposure", "decision": "accepted"},
                    {"save_sha256": "other", "cause_id": "x", "decision": "later"}]})"));
  AnalysisOptions o;
  // A diagnosis path with no file behind it is not an error: the plan leaves out both diagnosis
  // keys instead of holding empty ones.
  o.our_diagnosis = install_.path() / "missing.json";
  const Json a = analyse(o);
  EXPECT_EQ(a["save_sha256"], "side");
  ASSERT_EQ(a["match_plan"]["decision_history"].size(), 1u);
  EXPECT_FALSE(a["match_plan"].contains("our_diagnosis"));
  EXPECT_FALSE(a["match_plan"].contains("diagnosis_context"));
}

TEST_F(Analysis, MatchPlanAddsSetPiecesWhenTheirTablesExist) {
  write_league();
  // The first plan is built before the player table exists, the second after it, so the two differ
  // only by that table.
  Json plan = build_match_plan(data());
  EXPECT_FALSE(plan.contains("set_piece_profile"));  // no player table
  EXPECT_TRUE(plan["briefing"].is_object());
  write_csv(data() / "diagnosis_players.csv",
            Json::parse(R"([{"player_id": "1", "name": "Tall", "team_id": "9", "position": "DC", "minutes": "900",
                             "heading": "17", "jumping_reach": "16"}])")
                .get<std::vector<Json>>());
  plan = build_match_plan(data());
  ASSERT_TRUE(plan.contains("set_piece_profile"));
  EXPECT_EQ(plan["set_piece_profile"]["opponent"]["team_id"], "9");
  // Our side is present although the player table has no row for team 7.
  EXPECT_EQ(plan["set_piece_profile"]["ours"]["team_id"], "7");
  EXPECT_TRUE(plan["set_piece_profile"].contains("aerial_matchup"));
  EXPECT_EQ(plan["opponent_name"], "Nine FC");  // the analysis itself is unchanged by the shared tables
  // The three match rows written for team 9 are counted once each, even though the set-piece part
  // now draws on the same data.
  EXPECT_EQ(plan["profile"]["data_centre_match_stats"]["own"]["xg_for"]["recorded_matches"], 3);
}

// The briefing's league table takes its match records from the analysis's pass over the match table: a
// played fixture the save left unscored counts with its joined record's score, whose competition id may
// be written as a decimal.
TEST_F(Analysis, BriefingLeagueTableScoresUnscoredFixturesFromTheMatchTable) {
  write_league();
  std::vector<Json> fixtures = read_csv_records(data() / "fixtures.csv");
  std::vector<Json> matches = read_csv_records(data() / "team_match_stats.csv");
  // Five home matches each for 7 and 9 against made-up sides. For i = 2 and team 9 the date is
  // 2026-12-12 and the visitor is "829", so no filler side plays twice.
  for (int i = 0; i < 5; ++i)
    for (const std::string team : {"7", "9"}) {
      std::string date = "2026-12-1", other = "8";
      date += std::to_string(i);
      other += std::to_string(i);
      other += team;
      // Marked as played but without goals, so the score can come only from the match record
      // below.
      fixtures.push_back(Json{{"date", date}, {"competition_id", "224"}, {"home_team_id", team},
                              {"away_team_id", other}, {"played", "True"}});
      // The record's "224.0" has to join the fixture's "224". Team 7 wins its five matches 3-0,
      // while team 9 draws its five 0-0.
      matches.push_back(Json{{"date", date}, {"competition_id", "224.0"}, {"home_team_id", team},
                             {"away_team_id", other}, {"home_goals", team == "7" ? "3" : "0"}, {"away_goals", "0"},
                             {"match_join_status", "matched"}});
    }
  write_csv(data() / "fixtures.csv", fixtures);
  write_csv(data() / "team_match_stats.csv", matches);
  const Json plan = build_match_plan(data());
  const Json& items = plan["briefing"]["items"];
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0]["area"], "approach");
  // Team 9 has 3 points for the win and 5 for the draws: 8 over 6 matches is 1.33. If the unscored
  // fixtures were skipped, it would be 3 points from one match.
  EXPECT_EQ(items[0]["evidence"]["their_ppm"], 1.33);  // 2-1 over us, then five draws
}

TEST_F(Analysis, MissingCatalogueEndsTheAnalysis) {
  write_league();
  // Removed after SetUp has copied it. Catalogues hold the rules and not the save's data, so their
  // absence is not smoothed over as a missing table is.
  fs::remove(install_.root() / "config" / "opposition_clusters.json");
  EXPECT_THROW(analyse(), OSError);
}

// Several readers' columns and rows of one file, read in one pass, are what each would read alone:
// empty cells as each asks, short records, missing key cells and columns the file lacks included.
TEST(ReadCsvWants, OnePassGivesEachWantItsOwnTable) {
  ScratchInstall install;
  const fs::path file = install.path() / "t.csv";
  // Row 2 has an empty name and empty minutes, row 3 stops before competition_id, row 4 has no
  // team id and row 5 has no player id.
  atomic_write(file,
               "team_id,player_id,name,minutes,competition_id\n"
               "1,10,A,90,224\n"
               "2,20,,,224\n"
               "3,30,C,45\n"
               ",40,D,0,300\n"
               "5,,E,12,300\n");
  using Key = CsvRowFilter::Key;
  // The wants overlap in columns but differ in filter and in how empty cells are given. The third
  // asks for a column the file lacks, the fourth takes all rows, and the fifth filters on a
  // missing column.
  const std::vector<TableWant> wants = {
      {{"team_id", "name", "minutes"}, CsvRowFilter{{Key{"team_id", {"1", "2"}}}}, CsvCells::NullForEmpty},
      {{"player_id", "name", "minutes", "competition_id"}, CsvRowFilter{{Key{"team_id", {"2"}}, Key{"player_id", {"30", "40"}}}},
       CsvCells::TextAlways},
      {{"competition_id", "team_id", "absent"}, CsvRowFilter{{Key{"competition_id", {"300"}}}}, CsvCells::TextAlways},
      {{"name", "minutes"}, std::nullopt, CsvCells::NullForEmpty},
      {{"name"}, CsvRowFilter{{Key{"absent", {"1"}}}}, CsvCells::TextAlways},
  };
  // Holds pointers into wants, so that vector must stay unchanged until the read is done.
  std::vector<const TableWant*> all;
  for (const TableWant& w : wants) all.push_back(&w);
  const std::vector<CompactTable> together = read_csv_wants(file, all);
  ASSERT_EQ(together.size(), wants.size());
  for (size_t i = 0; i < wants.size(); ++i) {
    const TableWant& w = wants[i];
    // Turns the optional filter into the pointer this reader takes; a null pointer stands for no
    // filter.
    const CompactTable alone = read_csv_columns(file, w.columns, w.cells, w.rows ? &*w.rows : nullptr);
    EXPECT_EQ(together[i].columns(), alone.columns()) << i;
    // Row counts must agree before rows are compared by index, since a shorter table would
    // otherwise be read past its end.
    ASSERT_EQ(together[i].size(), alone.size()) << i;
    for (size_t r = 0; r < alone.size(); ++r) EXPECT_EQ(together[i].row_json(r), alone.row_json(r)) << i << " row " << r;
  }
  // An absolute check beside the relative ones: if both ways of reading dropped the same short or
  // keyless record, the comparisons above would still agree. The unfiltered want must see all five
  // records.
  EXPECT_EQ(together[3].size(), 5u);
}

}  // namespace
}  // namespace fmk::opposition
