#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/diagnosis_fixture.hpp"
#include "fm_kestry/diagnosis/findings_report.hpp"
#include "fm_kestry/leagues.hpp"

namespace fmk::testing {
namespace {

class DiagnoseCommand : public DiagnosisTest {
 protected:
  DiagnoseCommand() { b.write(run); }

  // The pipeline's arguments without --changes, plus `extra`.
  int call(std::vector<std::string> extra = {}) {
    auto f = [this](const char* name) { return (run / name).string(); };
    std::vector<std::string> argv = {"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool",
                                     f("team_match_stats.csv"), "--team-season-stats", f("team_season_stats.csv"),
                                     "--league-positions", f("league_positions.csv"), "--players",
                                     f("diagnosis_players.csv"), "--match-players", f("match_positions.csv"),
                                     "--decision-log", log.string(), "-o", f("diagnosis.json")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    out.str("");
    err.str("");
    return cli::main(argv, out, err);
  }

  RunBuilder b{{{"224", 10, 100, 2}, {"225", 8, 200, 2}}};
  fs::path run = install.data() / "run";
  fs::path log = install.data() / "decisions.json";
  std::ostringstream out, err;
};

TEST_F(DiagnoseCommand, WritesTheDiagnosisAndReportsIt) {
  atomic_write(log, R"({"schema_version": 1, "decisions": [
    {"created_at": "t", "save_sha256": "feedfacefeedface", "cause_id": "attack", "decision": "accepted", "note": null},
    {"created_at": "t", "save_sha256": "other", "cause_id": "defence", "decision": "later", "note": null}]})");
  ASSERT_EQ(call(), 0) << err.str();
  EXPECT_EQ(out.str(), "VANTOR static diagnosis: available; matches=18; output=" + (run / "diagnosis.json").string() + "\n");
  const Json d = load_json_file(run / "diagnosis.json");
  EXPECT_EQ(d["match_count"], 18);
  ASSERT_EQ(d["previous_decisions"].size(), 1u);
  EXPECT_EQ(d["previous_decisions"][0]["cause_id"], "attack");
  EXPECT_FALSE(d.contains("team_id"));
  // The file is the system's layout: two-space indent and one trailing newline.
  const std::string text = read_file(run / "diagnosis.json");
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(text.back(), '\n');
  // The findings report beside it, rendered from the written record.
  EXPECT_EQ(read_file(run / "diagnosis.md"), diagnosis::render_vantor_findings(d));
}

TEST_F(DiagnoseCommand, ChangesWriteThePlanTheHandoffAndTheChangePlan) {
  // Without --changes none of the change step's files appear.
  ASSERT_EQ(call(), 0) << err.str();
  for (const char* name : {"vantor_plan.json", "handoff/vantor_to_orrel.json", "experiments.json"})
    EXPECT_FALSE(fs::exists(run / name)) << name;

  install.copy_config({"fm27_instructions.json"});
  atomic_write(run / "vantor_plan.md", "left from an earlier run\n");
  const fs::path change_output = run / "plans" / "change_plan.json";
  ASSERT_EQ(call({"--changes", "--change-plan-output", change_output.string()}), 0) << out.str() << err.str();
  const Json d = load_json_file(run / "diagnosis.json");
  // Without tactics.json the coach's call is unavailable: stored and written, and an earlier report goes.
  EXPECT_EQ(d["vantor_plan"], Json::parse(R"({"status": "unavailable", "reason": "tactics.json, squad_players.json or the instruction-attribute config is missing", "decision": null})"));
  EXPECT_EQ(load_json_file(run / "vantor_plan.json"), d["vantor_plan"]);
  EXPECT_FALSE(fs::exists(run / "vantor_plan.md"));
  // The template plan stays as built and goes to the requested file, its folder created.
  EXPECT_TRUE(d["change_plan"].is_object());
  EXPECT_EQ(load_json_file(change_output), d["change_plan"]);
  EXPECT_TRUE(fs::exists(run / "handoff" / "vantor_to_orrel.json"));
}

TEST_F(DiagnoseCommand, UnreadableDecisionLogIsWarnedAboutAndKept) {
  atomic_write(log, "{broken");
  ASSERT_EQ(call(), 0) << err.str();
  EXPECT_NE(err.str().find(log.string()), std::string::npos);
  EXPECT_EQ(load_json_file(run / "diagnosis.json")["previous_decisions"], Json::array());
  EXPECT_EQ(read_file(log), "{broken");
}

TEST_F(DiagnoseCommand, GameDateAndCalendarAreOptional) {
  // No fixtures.csv: every played league match counts; --game-date overrides the save's date.
  fs::remove(run / "fixtures.csv");
  ASSERT_EQ(call({"--game-date", "2026-09-01"}), 0) << err.str();
  const Json d = load_json_file(run / "diagnosis.json");
  EXPECT_EQ(d["current_season_split"]["status"], "unavailable");
  EXPECT_EQ(d["match_count"], 4);  // 8, 15, 22 and 29 August
}

TEST_F(DiagnoseCommand, FailureKeepsTheEarlierDiagnosis) {
  ASSERT_EQ(call(), 0);
  const std::string before = read_file(run / "diagnosis.json");
  atomic_write(run / "team_season_stats.csv", std::string("\xff\xfe", 2));  // not UTF-8
  EXPECT_EQ(call(), 2);
  EXPECT_EQ(out.str().rfind("Error: ", 0), 0u) << out.str();
  EXPECT_EQ(read_file(run / "diagnosis.json"), before);
}

// The calibration's audit copy is made beside the join blocks, yet its failure stops the command at its
// own place: named, with neither the calibration nor the diagnosis written.
TEST_F(DiagnoseCommand, ABrokenHierarchyStopsTheCommandAtTheCalibration) {
  const fs::path hierarchy = leagues::default_hierarchy_path();
  fs::create_directories(hierarchy.parent_path());
  atomic_write(hierarchy, "[]");
  const int code = call();
  fs::remove(hierarchy);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out.str(), "Error: Invalid configuration in " + hierarchy.string() + ": the file must be a JSON object, not []\n");
  EXPECT_FALSE(fs::exists(run / "calibration.json"));
  EXPECT_FALSE(fs::exists(run / "diagnosis.json"));
  // Whole again, the command carries on past it.
  ASSERT_EQ(call(), 0) << out.str();
  EXPECT_TRUE(fs::exists(run / "calibration.json"));
}

// The tables are parsed side by side, yet with several broken the error names the first one the
// command reads: the input, then the league pool, players, season stats, match players, positions and
// fixtures.
TEST_F(DiagnoseCommand, TheFirstBrokenTableInReadingOrderIsTheOneReported) {
  struct Case {
    std::vector<const char*> broken;
    const char* reported;
  };
  const Case cases[] = {
      {{"team_match_stats.csv", "team_matches.csv"}, "team_matches.csv"},
      {{"team_season_stats.csv", "diagnosis_players.csv"}, "diagnosis_players.csv"},
      {{"fixtures.csv", "league_positions.csv", "team_season_stats.csv"}, "team_season_stats.csv"},
      {{"fixtures.csv", "match_positions.csv"}, "match_positions.csv"},
      {{"fixtures.csv"}, "fixtures.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    RunBuilder fresh{{{"224", 10, 100, 2}, {"225", 8, 200, 2}}};
    fresh.write(run);
    for (const char* name : c.broken) atomic_write(run / name, std::string("\xff\xfe", 2));  // not UTF-8
    EXPECT_EQ(call(), 2);
    EXPECT_EQ(out.str(), "Error: " + (run / c.reported).string() + ": CSV text is not valid UTF-8 (byte 0)\n");
  }
}

}  // namespace
}  // namespace fmk::testing
