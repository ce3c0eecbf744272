/*
 * Runs the staff and staff-plan commands in-process on a four-person staff file and checks the
 * reports, the console text and the exit status. Both commands read the same staff.json and job
 * tags, so several tests run one after the other to show they treat bad input alike. A damaged
 * tags file costs a warning, while a damaged staff or quota file ends the command with status 2.
 * Output is read back from the data folder as JSON and compared with what the renderers make of
 * it.
 */
#include "fm_kestry/cli/staff_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/squad/staff_planner.hpp"
#include "fm_kestry/staff/staff.hpp"
#include "fm_kestry/staff/staff_fixture.hpp"
#include "support/scratch.hpp"

namespace fmk::cli {
namespace {

namespace fs = std::filesystem;
using staff::fixture::person;
using testing::read_text;
using testing::write_text;

class StaffCommands : public staff::fixture::StaffInstall {
 protected:
  void SetUp() override {
    // Ann and Ben carry the managed club's id, 10, and count as managed staff; Cal and Dov, at 20
    // and 30, are left as the two recommendations. Dov alone is given a ca, which the ordering
    // checks rely on.
    Json staff = Json::array({person(1, "Ann", 10), person(2, "Ben", 10), person(3, "Cal", 20),
                              person(4, "Dov", 30, {{"ca", 150}})});
    write_json_file(data() / "staff.json",
                    Json{{"managed_club_uid", 10}, {"managed_club_reputation", 5000}, {"staff", staff}});
  }
  // Adds the data folder after the caller's arguments, so a test lists the command and the options
  // it is about.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    args.push_back("--data-dir");
    args.push_back(data().string());
    return cli::main(args, out, err);
  }
  Json read(const std::string& name) const { return load_json_file(data() / name); }
  std::ostringstream out, err;
};

TEST_F(StaffCommands, ReportAndPlanWithTheUsersTags) {
  // Tags are keyed by staff id written as text. Ann is tagged as managed staff and Cal as a
  // candidate, so one file covers both lists.
  write_json_file(data() / "config" / "staff_job_tags.json",
                  Json{{"staff_jobs", Json{{"1", "Tactical; Fitness"}, {"3", "Coach"}}}});
  ASSERT_EQ(run({"staff"}), 0) << err.str();
  EXPECT_EQ(out.str(), "ORREL staff report: 2 managed staff; recommendations=2; output=" +
                           (data() / "staff_report.json").string() + "\n");
  EXPECT_EQ(err.str(), "");
  const Json report = read("staff_report.json");
  EXPECT_EQ(report.at("managed_staff")[0].at("job_title"), "Tactical; Fitness");
  EXPECT_EQ(report.at("recommendations")[0].at("job_title"), "Coach");  // by name in realism
  // Rendering the JSON read back from disk must give the same text, so the markdown can hold
  // nothing that the saved report lacks.
  EXPECT_EQ(read_text(data() / "staff_report.md"), staff::render_staff_markdown(report));

  ASSERT_EQ(run({"staff-plan"}), 0) << err.str();
  EXPECT_EQ(out.str(), "ORREL staff plan: status=not_evaluable; staff=2; output=" +
                           (data() / "staff_plan.json").string() + "\n");
  const Json plan = read("staff_plan.json");
  // Json{1} is the array [1], not the number 1. Ben has no tag and so is absent from the area.
  EXPECT_EQ(plan.at("staff_structure").at("areas")[0].at("staff_ids"), (Json{1}));
  EXPECT_EQ(read_text(data() / "staff_plan.md"), squad::render_staff_plan_markdown(plan));
}

TEST_F(StaffCommands, OptionsReachTheReport) {
  // With this mode Dov, whose ca is 150, is expected ahead of Cal; the report test above does not
  // set it and expects Cal first.
  testing::EnvGuard analytical("FM27_MODE", "analytical");
  const fs::path tags = data() / "typed" / "tags.json";
  write_json_file(tags, Json{{"staff_jobs", Json{{"4", "Physio"}}}});
  const fs::path before = fs::current_path();
  // The tags and output paths are relative, so the run needs data() as its working folder. It is
  // restored before the assertions, since a failed ASSERT leaves the test at once.
  fs::current_path(data());
  const int code = run({"staff", "--tags", "typed/tags.json", "--club-reputation", "same", "--max-wage", "1000",
                        "--contract-before", "2029-01-01", "--output", "o/r.json", "--markdown-output", "o/r.md"});
  fs::current_path(before);
  ASSERT_EQ(code, 0) << err.str();
  const Json report = read("o/r.json");
  // The extra parentheses are needed: braces do not shield commas from the macro, which would
  // otherwise see several arguments.
  EXPECT_EQ(report.at("recommendation_filters"),
            (Json{{"reputation_window", "same"}, {"max_wage", 1000.0}, {"contract_before", "2029-01-01"},
                  {"missing_reputation_excluded", 0}}));
  ASSERT_EQ(report.at("recommendations").size(), 2u);
  EXPECT_EQ(report.at("recommendations")[0].at("name"), "Dov");  // the higher CA first
  EXPECT_EQ(report.at("recommendations")[0].at("job_title"), "Physio");
  EXPECT_TRUE(fs::exists(data() / "o" / "r.md"));
}

TEST_F(StaffCommands, AnUnreadableTagsFileIsNamedAndIgnored) {
  const fs::path tags = data() / "config" / "staff_job_tags.json";
  write_text(tags, "{\"staff_jobs\": ");
  ASSERT_EQ(run({"staff"}), 0);
  EXPECT_NE(err.str().find("Warning: Staff job tags file " + tags.string()), std::string::npos) << err.str();
  // Both managed staff count as untagged, the same as if there were no tags file.
  EXPECT_EQ(read("staff_report.json").at("quota_gaps").at("untagged_staff_count"), 2);
  ASSERT_EQ(run({"staff-plan"}), 0);
  EXPECT_NE(err.str().find(tags.string()), std::string::npos) << err.str();
  EXPECT_EQ(read_text(tags), "{\"staff_jobs\": ");
}

TEST_F(StaffCommands, FailuresEndWithAnError) {
  // The same filter works while the club reputation is 5000, so the failure below comes from the
  // null alone.
  EXPECT_EQ(run({"staff", "--club-reputation", "same", "--output", (data() / "x.json").string()}), 0);
  Json doc = read("staff.json");
  doc["managed_club_reputation"] = nullptr;
  write_json_file(data() / "staff.json", doc);
  EXPECT_EQ(run({"staff", "--club-reputation", "same"}), 2);
  EXPECT_EQ(out.str(), "Error: club-reputation window requires managed club reputation\n");

  fs::remove(data() / "staff.json");
  EXPECT_EQ(run({"staff-plan"}), 2);
  EXPECT_EQ(out.str().rfind("Error: ", 0), 0u) << out.str();
  // No earlier step in this test ran staff-plan, so a file here could come only from the failed
  // run.
  EXPECT_FALSE(fs::exists(data() / "staff_plan.json"));

  // Puts staff.json back, leaving the cut-off quota file as the one thing wrong for both commands.
  SetUp();
  write_text(root() / "config" / "staff_quotas.json", "{");
  EXPECT_EQ(run({"staff"}), 2);
  EXPECT_EQ(run({"staff-plan"}), 2);
}

// A staff file of another shape would read as a club without staff: each command refuses it, naming it.
TEST_F(StaffCommands, AStaffFileOfAnotherShapeIsAnErrorNamingIt) {
  const fs::path file = data() / "staff.json";
  // Three wrong shapes: a root that is not an object, staff as an object instead of a list, and a
  // club id that is a list.
  for (const char* text : {"[]", R"({"managed_club_uid": 10, "staff": {"1": {"uid": 1}}})",
                           R"({"managed_club_uid": [10], "staff": []})"}) {
    write_text(file, text);
    for (const char* command : {"staff", "staff-plan"}) {
      SCOPED_TRACE(std::string(command) + " " + text);
      EXPECT_EQ(run({command}), 2);
      EXPECT_EQ(out.str().rfind("Error: Invalid " + file.string() + ": ", 0), 0u) << out.str();
    }
  }
}

}  // namespace
}  // namespace fmk::cli
