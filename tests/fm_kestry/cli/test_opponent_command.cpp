/*
 * Runs the opponent command through run_cli in a scratch install and checks the exit code, the
 * console text and the files left on disk. write_run lays down the run folder both tests start
 * from. Each test first makes a successful plan, then changes one thing and runs again, so the
 * later checks rely on that first success having written the plan. A refused run is judged by
 * comparing the whole plan file with the text read before it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/cli_run.hpp"
#include "support/install.hpp"

namespace fmk::cli {
namespace {

using testing::CommandRun;
using testing::run_cli;

// A run with one fixture against Nine FC.
fs::path write_run(testing::ScratchInstall& install) {
  install.copy_config({"opposition_matrix.json", "opposition_playbook.json", "fm27_instructions.json",
                       "fm27_diagnosis_metrics.json", "fm27_field_status.json", "opposition_formation.json",
                       "fm27_position_bits.json", "opposition_clusters.json"});
  const fs::path data = install / "run";
  // Team 7 is the managed side in save_context.json and plays at home here, so the away side 9 is
  // the opponent when no --opponent is given.
  write_csv(data / "fixtures.csv",
            std::vector<Json>{Json{{"date", "2027-01-17"}, {"competition_id", "224"}, {"home_team_id", "7"}, {"away_team_id", "9"},
                  {"away_club_name", "Nine FC"}}});
  write_json_file(data / "save_context.json", Json{{"game_date", "2027-01-14"}, {"managed_team_id", "7"}, {"save_sha256", "abc"}});
  return data;
}

TEST(OpponentCommand, WritesPlanAndReportAndCountsLaterDecisions) {
  testing::ScratchInstall install;
  const fs::path data = write_run(install);
  // Neither new/folder nor other is created by the test, so a passing run shows that the command
  // makes missing parent folders for both outputs.
  const fs::path out = install / "new" / "folder" / "plan.json";
  const fs::path md = install / "other" / "plan.md";
  const std::vector<std::string> argv = {"opponent", "--data-dir", data.string(), "--output", out.string(),
                                         "--markdown-output", md.string()};
  CommandRun r = run_cli(argv);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "VANTOR opponent plan: Nine FC; styles=0; output=" + out.string() + "\n");
  const Json plan = load_json_file(out);
  EXPECT_EQ(plan["opponent_id"], "9");
  EXPECT_TRUE(plan.contains("briefing"));
  EXPECT_NE(read_file(md).find("**Previous decisions:** 0 matching save decisions"), std::string::npos);

  install.copy_config({"vantor_causes.json", "vantor_families.json"});  // the causes a decision may name
  ASSERT_EQ(run_cli({"decide", "defensive_exposure", "accepted", "--data-dir", data.string()}).code, 0);
  r = run_cli(argv);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(read_file(md).find("**Previous decisions:** 1 matching save decisions"), std::string::npos);

  // No report.xml is ever written: the error is about the kind of file, not about its absence, so
  // the suffix is refused first.
  r = run_cli({"opponent", "report.xml", "--data-dir", data.string(), "--output", out.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Error: Opponent report must be JSON or CSV/HTML table\n");

  // A team the run knows nothing of leaves the last plan as it is; a known one by id or name is planned.
  const std::string before = read_file(out);
  r = run_cli({"opponent", "--opponent", "Nowhere United", "--data-dir", data.string(), "--output", out.string(),
               "--markdown-output", md.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "Error: No team 'Nowhere United' in the fixtures, season table or match table of " + data.string() +
                       "\n");
  EXPECT_EQ(read_file(out), before);
  // The second name differs from the fixture's "Nine FC" in case only, so the lookup by name has
  // to ignore case.
  for (const char* known : {"9", "nine fc"}) {
    r = run_cli({"opponent", "--opponent", known, "--data-dir", data.string(), "--output", out.string(),
                 "--markdown-output", md.string()});
    EXPECT_EQ(r.code, 0) << known << r.out;
  }
}

// Our diagnosis, when there, must be a record: the command stops naming it and keeps the last plan. The
// coach's call is context only and reads as none when damaged, but the console names it.
TEST(OpponentCommand, DamagedRunFilesAreNamed) {
  testing::ScratchInstall install;
  const fs::path data = write_run(install);
  const fs::path out = data / "match_plan.json";
  const std::vector<std::string> argv = {"opponent", "--data-dir", data.string(), "--output", out.string()};
  ASSERT_EQ(run_cli(argv).code, 0);
  const std::string before = read_file(out);
  struct Case {
    const char* file;
    const char* text;
    int code;
  };
  // Each file is damaged in two ways: complete JSON of the wrong type, and an object cut off
  // midway. The refusing cases stand first, so no later successful run has rewritten the plan when
  // it is compared with the first one.
  const Case cases[] = {{"diagnosis.json", "[]", 2},
                        {"diagnosis.json", R"({"stat_findings": {)", 2},
                        {"vantor_plan.json", "[]", 0},
                        {"vantor_plan.json", R"({"team_instruction_values": )", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    const fs::path file = data / c.file;
    atomic_write(file, c.text);
    const CommandRun r = run_cli(argv);
    // One damaged file may exist at a time. A diagnosis.json left behind would make the
    // vantor_plan.json cases end with 2 instead of 0.
    fs::remove(file);
    EXPECT_EQ(r.code, c.code) << r.out;
    if (c.code == 2) {
      // A refusal is reported on standard output, the mere warning of the other branch on standard
      // error.
      EXPECT_NE(r.out.find("Error: Invalid "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(file.string()), std::string::npos) << r.out;
      EXPECT_EQ(read_file(out), before);
    } else {
      EXPECT_NE(r.err.find("Warning: " + file.string() + " could not be read ("), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace fmk::cli
