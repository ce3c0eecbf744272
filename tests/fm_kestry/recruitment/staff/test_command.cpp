/*
 * Tests the ky-staff command from its arguments to its exit code, printed text and written files.
 * KyStaff::run calls the dispatcher in process, and the tests then read the JSON and Markdown
 * reports back from the data directory. A one-off search, comparison or upgrade writes to names of
 * its own, apart from the per-role lists that a search over all roles stores. Three further tests
 * call compare_candidates, staff_markdown and stale_outputs directly. A test must write its staff
 * file before it runs a command.
 */
#include "fm_kestry/recruitment/staff/command.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/recruitment/staff/search.hpp"
#include "fm_kestry/recruitment/staff/staff_fixture.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"

namespace fmk::recruitment::staff {
namespace {

namespace fs = std::filesystem;
using fixture::person;

class KyStaff : public fixture::StaffWorld {
 protected:
  // The streams are emptied first, so after a second run they hold the text of that run alone. The
  // dispatcher expects the command name as the first argument, and tests leave it out. Refused
  // calls return 2 and print their message to out; err is shown just to explain an unexpected
  // failure.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    args.insert(args.begin(), "ky-staff");
    return cli::main(args, out, err);
  }
  Json read(const std::string& name) const { return load_json_file(data() / name); }
  std::ostringstream out, err;
};

TEST_F(KyStaff, SearchOverEveryRole) {
  Json rows = Json::array();
  // There are 120 people so that the list passes the 100 that are stored. Label a cycles through
  // 10 to 19 with b fixed at 12, which gives ten different fits and many ties.
  for (int i = 0; i < 120; ++i) rows.push_back(person(1000 + i, "Alpha FC", {{"a", 10 + i % 10}, {"b", 12}}));
  write_staff(rows);
  ASSERT_EQ(run({"search", "--role", "all", "--data-dir", data().string()}), 0) << err.str();
  EXPECT_EQ(out.str(), "KESTRY staff search: output=" + (data() / "ky_staff_all.json").string() +
                           "; report=" + (data() / "ky_staff_all.md").string() + "\n");
  const Json all = read("ky_staff_all.json");
  EXPECT_EQ(all.at("status"), "ok");
  EXPECT_EQ(all.at("role_count"), 2);
  EXPECT_EQ(all.at("roles").at(0).at("role_id"), "physio");
  // The result count is taken before the cut to 100, so a reader can tell that the stored list is
  // shortened.
  EXPECT_EQ(all.at("roles").at(0).at("result_count"), 120);
  EXPECT_EQ(all.at("roles").at(0).at("results_stored"), 100);
  // The combined file carries counts for each role; the candidates themselves are in the role's
  // own file.
  EXPECT_FALSE(all.at("roles").at(0).contains("results"));
  EXPECT_EQ(all.at("roles").at(1).at("results_stored"), 0);
  EXPECT_TRUE(all.at("note").is_null());

  const std::string physio = testing::read_text(data() / "ky_staff_physio.json");
  EXPECT_EQ(physio.find(": "), std::string::npos);  // compact
  EXPECT_EQ(physio.back(), '\n');
  const Json stored = parse_json(physio);
  EXPECT_EQ(stored.at("results").size(), 100u);
  // Json keeps members in insertion order, so the last key shows that results_stored is appended
  // after the results.
  EXPECT_EQ((--stored.end()).key(), "results_stored");
  EXPECT_EQ(testing::read_text(data() / "ky_staff_scout.md"),
            "# KESTRY Staff\n\nRole: scout\nStatus: insufficient_data\n\n" + std::string(NO_FIT_NOTE) + "\n");
  // Each role's summary lists the candidates its file holds.
  const std::string physio_md = testing::read_text(data() / "ky_staff_physio.md");
  // Candidates are counted by their second-level headings. Each search resumes one character after
  // the last match, otherwise it would find the same heading for ever.
  size_t listed = 0;
  for (size_t at = physio_md.find("\n## "); at != std::string::npos; at = physio_md.find("\n## ", at + 1)) ++listed;
  EXPECT_EQ(listed, 100u);
  // One role with results is enough for the status ok, even though the scout list is empty.
  EXPECT_EQ(testing::read_text(data() / "ky_staff_all.md"),
            "# KESTRY Staff\n\nRole: all\nStatus: ok\n\nRole count: 2\nRoles with results: 1\n");
}

TEST_F(KyStaff, EmptyCatalogueAndUnknownRoles) {
  write_staff(Json::array({person(1, "Alpha FC", {{"a", 20}, {"b", 20}})}));
  // An unknown role with roles in the catalogue is an error, whatever the action.
  for (const char* action : {"search", "upgrade"}) {
    // The message goes to out with exit code 2, and the check further down shows that no report is
    // left behind for the unknown role.
    EXPECT_EQ(run({action, "--role", "keeper", "--data-dir", data().string()}), 2);
    EXPECT_EQ(out.str(), "Error: Unknown or unavailable staff role: keeper\n");
  }
  // Comparing needs one role to score against, so the word all is refused here although search
  // accepts it.
  EXPECT_EQ(run({"compare", "--role", "all", "1", "2", "--data-dir", data().string()}), 2);
  EXPECT_FALSE(fs::exists(data() / "ky_staff_keeper.json"));

  // An unsafe role text never names a file.
  EXPECT_EQ(run({"search", "--role", "../x", "--data-dir", data().string()}), 2);
  EXPECT_NE(out.str().find("cannot name an output file"), std::string::npos);

  // With the catalogue gone, no role can be called unknown: the same kind of request now succeeds
  // with insufficient_data and a note saying why.
  fs::remove(install.root() / "config" / "staff_role_models.json");
  ASSERT_EQ(run({"upgrade", "--role", "x", "--data-dir", data().string()}), 0) << err.str();
  // The whole text is compared, so the order of the members is fixed as well as their values.
  EXPECT_EQ(read("ky_staff_upgrade_x.json").dump(),
            R"({"module":"KESTRY STAFF","role_id":"x","status":"insufficient_data","candidate_count":0,)"
            R"("result_count":0,"excluded":{},"insufficient_data_reasons":{},)"
            R"("note":"Role model catalogue is unavailable; install the reviewed staff_role_models.json."})");
  ASSERT_EQ(run({"search", "--role", "all", "--data-dir", data().string()}), 0) << err.str();
  const Json all = read("ky_staff_all.json");
  EXPECT_EQ(all.at("role_count"), 0);
  EXPECT_EQ(all.at("status"), "insufficient_data");
  EXPECT_EQ(all.at("note"), "No role models are available.");
  // A search over no roles writes the combined file but no file for a single role.
  EXPECT_FALSE(fs::exists(data() / "ky_staff_physio.json"));
}

TEST_F(KyStaff, ASummaryTellsPeopleOfOneNameApartAndNamesTheJobsItLeavesOut) {
  // Both share the short name Escet, so the headings have to use the full name. The wage just
  // under 61425 pins the shortened form, €61.4K. The third person is a Manager, which the
  // configuration ranks above the physio role.
  write_staff(Json::array({person(1, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"full_name", "Marc Escet"}, {"name", "Escet"}}),
                           person(2, "Beta FC", {{"a", 18}, {"b", 18}},
                                  {{"full_name", "Luc Escet"}, {"name", "Escet"}, {"age", 38}, {"wage", 61424.99999999999}}),
                           person(3, "Gamma FC", {{"a", 20}, {"b", 20}}, {{"job_title", "Manager"}})}));
  ASSERT_EQ(run({"search", "--role", "physio", "--data-dir", data().string()}), 0) << err.str();
  const std::string md = testing::read_text(data() / "ky_staff_search_physio.md");
  EXPECT_NE(md.find("\n## Marc Escet (Physio, age 45)\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\n## Luc Escet (Physio, age 38)\n"), std::string::npos) << md;
  EXPECT_NE(md.find("Current club/status: Beta FC / under contract | Wage: €61.4K/wk\n"), std::string::npos) << md;
  EXPECT_NE(md.find("Left out: 1 staff who hold a more senior job (Manager).\n"), std::string::npos) << md;
  // A person left out is counted by job title and not listed by name.
  EXPECT_EQ(md.find("Person 3"), std::string::npos) << md;
}

// The save stores staff wages in its base currency: the answer and its limit are euros, through the
// import's factor, as player wages are.
TEST_F(KyStaff, WagesAndTheWageLimitAreEuros) {
  // The factor has to be written before the command runs. If the limit of 1000 were compared with
  // stored wages, both 890 and 800 would pass and two people would be listed.
  euro_factor(1.17);
  write_staff(Json::array({person(1, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"wage", 890}}),
                           person(2, "Alpha FC", {{"a", 19}, {"b", 19}}, {{"wage", 800}})}));
  ASSERT_EQ(run({"search", "--role", "physio", "--data-dir", data().string(), "--max-wage", "1000"}), 0) << err.str();
  const Json report = read("ky_staff_search_physio.json");
  ASSERT_EQ(report.at("results").size(), 1u);  // 890 stored is 1,041.30 a week
  const Json& kept = report.at("results")[0];
  EXPECT_EQ(kept.at("uid"), 2);
  EXPECT_DOUBLE_EQ(kept.at("wage").get<double>(), 800 * 1.17);
  EXPECT_DOUBLE_EQ(kept.at("realism").at("inputs").at("wage").get<double>(), 800 * 1.17);
  // The remaining budget is converted with the same factor, 10000 to 11700, so that the wage and
  // the budget it is measured against are in one currency.
  EXPECT_DOUBLE_EQ(kept.at("realism").at("inputs").at("remaining_wage_budget").get<double>(), 10000 * 1.17);
  const std::string md = testing::read_text(data() / "ky_staff_search_physio.md");
  EXPECT_NE(md.find("| Wage: €936/wk\n"), std::string::npos) << md;
}

TEST_F(KyStaff, OneRoleWithConstraintsCompareAndUpgrade) {
  // Person 1 has fit 100 and person 2 has (15 - 1) / 19, or 73.7, so a minimum fit of 90 keeps
  // just the first. Person 3 works for the managed club and serves as the holder in the upgrade
  // below.
  write_staff(Json::array({person(1, "Alpha FC", {{"a", 20}, {"b", 20}}), person(2, "Alpha FC", {{"a", 15}, {"b", 15}}),
                           person(3, "Ours", {{"a", 12}, {"b", 12}})}));
  const fs::path md = data() / "out" / "search.md";
  // The test does not create the out directory; the command has to do that for an explicit output
  // path.
  ASSERT_EQ(run({"search", "--role", "physio", "--data-dir", data().string(), "--max-compensation", "10",
                 "--min-fit", "90", "--output", (data() / "out" / "search.json").string(), "--markdown-output",
                 md.string()}),
            0)
      << err.str();
  const Json report = load_json_file(data() / "out" / "search.json");
  EXPECT_EQ(report.at("result_count"), 1);
  EXPECT_EQ(report.at("excluded").at("constraints"), 1);
  // Value 99 is fit 100 less a thousandth of the wage of 1000. Both labels are 20, and the tie
  // names the first one, a, as strength and as weakness.
  EXPECT_EQ(testing::read_text(md),
            "# KESTRY Staff\n\nRole: physio\nStatus: ok\n\n"
            "Not applied: max_compensation (no compensation values in the save).\n\n"
            "## Person 1 (Physio, age 45)\n\n"
            "Role: physio | Fit: 100 | Value: 99 | Realism: realistic | Verdict: priority\n"
            "Current club/status: Alpha FC / under contract | Wage: €1K/wk\n"
            "Main strength: a 20; main weakness: a 20\n"
            "Why this rank: Role fit 100.00; value 99.0; realism realistic.\n");

  // The pipeline's stored list of the role is never replaced by a one-off call.
  testing::write_text(data() / "ky_staff_physio.json", "{\"stored\": true}");
  // These short marker texts cannot come from a search, so finding them unchanged at the end
  // proves that none of the calls in between wrote to the two files.
  testing::write_text(data() / "ky_staff_physio.md", "stored");
  ASSERT_EQ(run({"search", "--role", "physio", "--data-dir", data().string()}), 0) << err.str();
  // Without the minimum fit both outside candidates are listed; the managed club's own physio is
  // still left out.
  EXPECT_EQ(read("ky_staff_search_physio.json").at("result_count"), 2);
  ASSERT_EQ(run({"compare", "--role", "physio", "1", "2", "--data-dir", data().string()}), 0) << err.str();
  EXPECT_EQ(read("ky_staff_compare_physio.json").at("candidates").size(), 2u);
  EXPECT_NE(testing::read_text(data() / "ky_staff_compare_physio.md").find("\n## Person 2 (Physio, age 45)\n"), std::string::npos);
  EXPECT_EQ(run({"compare", "--role", "physio", "1", "--data-dir", data().string()}), 2);
  EXPECT_EQ(out.str(), "Error: Comparison requires at least two candidate IDs\n");
  ASSERT_EQ(run({"upgrade", "--role", "physio", "--data-dir", data().string()}), 0) << err.str();
  const Json up = read("ky_staff_upgrade_physio.json");
  EXPECT_EQ(up.at("current_staff").at("uid"), 3);
  const std::string up_md = testing::read_text(data() / "ky_staff_upgrade_physio.md");
  // Only the part before the first candidate heading is compared, which leaves the candidates'
  // text free to change.
  EXPECT_EQ(up_md.substr(0, up_md.find("\n## ")), "# KESTRY Staff\n\nRole: physio\nStatus: unavailable\n\n");
  EXPECT_EQ(read("ky_staff_physio.json"), Json({{"stored", true}}));
  EXPECT_EQ(testing::read_text(data() / "ky_staff_physio.md"), "stored");
}

// A staff file of another shape would read as a world without staff: search and upgrade refuse it.
TEST_F(KyStaff, AStaffFileOfAnotherShapeIsAnErrorNamingIt) {
  const fs::path file = data() / "staff.json";
  // The three texts break different expectations: the document is a list, the staff are an object
  // instead of a list, and the managed club id is an object instead of a plain value.
  for (const char* text : {"[]", R"({"managed_club_uid": 100, "staff": {"1": {"uid": 1}}})",
                           R"({"managed_club_uid": {"uid": 100}, "staff": []})"}) {
    testing::write_text(file, text);
    for (const char* command : {"search", "upgrade"}) {
      SCOPED_TRACE(std::string(command) + " " + text);
      EXPECT_EQ(run({command, "--role", "physio", "--data-dir", data().string()}), 2);
      // A search backwards that is limited to position 0 is a test for a prefix. The rest of the
      // message may vary, but it has to begin with the path of the file.
      EXPECT_EQ(out.str().rfind("Error: Invalid " + file.string() + ": ", 0), 0u) << out.str();
    }
  }
}

TEST_F(KyStaff, CompareMatchesUidElseIdElseStaffUid) {
  // The default uid is erased so that the lookup has to fall through to the next member; with a
  // uid of 0 still present, the id would not be reached.
  Json by_id = person(0, "Alpha FC", {{"a", 18}, {"b", 18}});
  by_id.erase("uid");
  by_id["id"] = 7;
  Json by_staff_uid = person(0, "Alpha FC", {{"a", 16}, {"b", 16}});
  by_staff_uid.erase("uid");
  by_staff_uid["staff_uid"] = "s9";
  write_staff(Json::array({person(1, "Alpha FC", {{"a", 20}, {"b", 20}}), by_id, by_staff_uid}));
  // Ids arrive as text, so "7" has to match the number 7 in the row. In the last case 8 matches
  // nobody, and a single found candidate is too few for the status ok.
  const struct {
    std::vector<std::string> ids;
    size_t found;
    const char* status;
  } cases[] = {{{"1", "7"}, 2, "ok"}, {{"7", "s9"}, 2, "ok"}, {{"1", "7", "s9"}, 3, "ok"}, {{"7", "8"}, 1, "insufficient_data"}};
  for (const auto& c : cases) {
    const Json report = compare_candidates("physio", c.ids, data());
    EXPECT_EQ(report.at("candidates").size(), c.found) << ::testing::PrintToString(c.ids);
    EXPECT_EQ(report.at("status"), c.status) << ::testing::PrintToString(c.ids);
  }
}

TEST(KyStaffMarkdown, MissingValuesReadUnavailable) {
  // Fit is null while value, verdict, club and wage are absent; both kinds of gap read as
  // unavailable. With no name, age or job the heading falls back to the uid alone.
  const Json report = {{"status", "ok"},
                       {"results", Json::array({Json{{"uid", 7}, {"fit", nullptr}, {"realism", {{"label", "unavailable"}}}}})}};
  EXPECT_EQ(staff_markdown(report, "physio"),
            "# KESTRY Staff\n\nRole: physio\nStatus: ok\n\n\n## 7\n\n"
            "Role: physio | Fit: unavailable | Value: unavailable | Realism: unavailable | Verdict: unavailable\n"
            "Current club/status: unavailable / unavailable | Wage: unavailable\n"
            "Main strength: unavailable; main weakness: unavailable\n"
            "Why this rank: insufficient evidence\n");
}

TEST_F(KyStaff, PipelineRemovesEveryRolesStaleFiles) {
  const scripts::run_real_pipeline::PipelineStage stage{"ky-staff", {"ky-staff", "search", "--role", "all", "--data-dir", data().string(),
                                                  "--output", (data() / "ky_staff_all.json").string()}};
  // The scout has a summary but no JSON file, and one name belongs to no role in the catalogue.
  // The answer should therefore hold existing files of known roles and the combined file, and
  // leave ky_staff_other.json alone.
  for (const char* name : {"ky_staff_all.json", "ky_staff_physio.json", "ky_staff_physio.md", "ky_staff_scout.md",
                           "ky_staff_other.json"})
    testing::write_text(data() / name, "{}");
  std::set<std::string> stale;
  // Collecting file names in a set makes the comparison independent of the order in which the
  // paths are returned.
  for (const fs::path& p : scripts::run_real_pipeline::stale_outputs(stage, data())) stale.insert(p.filename().string());
  EXPECT_EQ(stale, (std::set<std::string>{"ky_staff_all.json", "ky_staff_physio.json", "ky_staff_physio.md",
                                          "ky_staff_scout.md"}));
}

}  // namespace
}  // namespace fmk::recruitment::staff
