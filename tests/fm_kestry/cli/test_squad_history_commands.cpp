// squad-snapshots and squad-development through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "support/install.hpp"

namespace fmk::cli {
namespace {

using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

// Holds an install whose save context names club 1, Ashford Town, and save f00d. The tests depend
// on all three: the club id decides whether a manifest is accepted, the name appears in the
// reasons printed, and the hash decides whether an existing request file is carried over.
class SquadHistoryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.copy_config({"development_rules.json", "ageing_curves.json", "orrel.json", "realism.json",
                          "fm27_field_status.json", "squad_snapshots.json"});
    run_dir_ = install_.data();
    write_json_file(run_dir_ / "save_context.json",
                    Json{{"save_sha256", "f00d"}, {"managed_club_uid", 1}, {"managed_club_name", "Ashford Town"}});
  }
  // Passes no --data-dir, so the commands work on the install's own data folder, the one run_dir_
  // points to. The streams are emptied first, and the status of main is returned.
  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return main(args, out_, err_);
  }
  // A report whose three slots have no successor: three gaps.
  void write_report() {
    Json slots = Json::array();
    for (const char* p : {"GK", "DC", "ST"})
      slots.push_back(Json{{"position", p}, {"role_ip", "r"}, {"starter", Json{{"player_id", 1}, {"name", "One"}}},
                           {"options", Json::array()}});
    write_json_file(run_dir_ / "squad_report.json", Json{{"game_date", "2027-01-14"}, {"best_xi", slots}});
  }
  // Returns the ids in file order, so a test can check where merged requests land as well as which
  // ones are there.
  std::vector<std::string> request_ids() {
    std::vector<std::string> ids;
    // The document is kept in a named variable because the loop walks an array inside it; looping
    // straight over a part of the returned temporary would leave the references dangling.
    const Json file = load_json_file(run_dir_ / "search_requests.json");
    for (const Json& i : file["items"]) ids.push_back(i["id"]);
    return ids;
  }

  ScratchInstall install_;
  fs::path run_dir_;
  std::ostringstream out_, err_;
};

TEST_F(SquadHistoryCommand, SnapshotsNeedAnExistingGamesFolder) {
  // The games folder is taken from the configured save path by dropping the file name: gone/1.fm
  // gives gone, which is the folder the error names.
  write_json_file(paths::user_config(save_config::CONFIG_NAME),
                  Json{{"save_path", (install_ / "gone" / "1.fm").string()}});
  EXPECT_EQ(run({"squad-snapshots"}), 2);
  EXPECT_EQ(out_.str() + err_.str(), "Error: Games directory does not exist: " + (install_ / "gone").string() + "\n");
}

TEST_F(SquadHistoryCommand, AnExplicitRefreshThatCannotReadTheSaveFails) {
  // No reader library in this install: reading the working save fails.
  const fs::path games = install_ / "games";
  write_text(games / "1.fm", "not a save");
  write_json_file(paths::user_config(save_config::CONFIG_NAME), Json{{"save_path", (games / "1.fm").string()}});
  // The same unreadable save is put up with when no refresh is asked for. With --refresh,
  // archiving it is the point of the command, so the status becomes 2.
  EXPECT_EQ(run({"squad-snapshots"}), 0);
  EXPECT_EQ(run({"squad-snapshots", "--refresh"}), 2);
  // The error names the save and says why, without the error's internal kind.
  EXPECT_NE((out_.str() + err_.str()).find("Error: The working save 1.fm was not archived: "), std::string::npos)
      << out_.str() << err_.str();
  EXPECT_EQ((out_.str() + err_.str()).find("Error: RuntimeError"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("1.fm: excluded | RuntimeError: "), std::string::npos);
  // The inventory was written before the error.
  EXPECT_TRUE(fs::is_regular_file(paths::work({"snapshots", "file_inventory.json"})));
}

TEST_F(SquadHistoryCommand, DevelopmentRefusesAnUnboundedReport) {
  write_json_file(run_dir_ / "save_context.json", Json{{"save_sha256", "f00d"}});
  // The manifest named here does not exist either, yet the expected message is about the club id:
  // without a club to limit the report to, the command stops whatever the manifest.
  EXPECT_EQ(run({"squad-development", "--manifest", (install_ / "nothing.json").string()}), 2);
  EXPECT_EQ(out_.str() + err_.str(),
            "Error: ORREL development requires save_context.json managed_club_uid; refusing an unbounded whole-database "
            "report.\n");
}

TEST_F(SquadHistoryCommand, WithoutSnapshotsAllFourFilesAreWrittenAndTheGapsMergedOnce) {
  write_report();
  // An earlier request file of this save already holds the second gap.
  write_json_file(run_dir_ / "search_requests.json",
                  Json{{"save_sha256", "f00d"},
                       {"items", Json::array({Json{{"id", "orrel-succession-gap-2"}, {"source", "earlier"}}})}});
  ASSERT_EQ(run({"squad-development"}), 0) << err_.str();
  const std::string reason =
      "No save snapshots for this career (Ashford Town). Development needs snapshots of earlier saves of the same "
      "career (squad-snapshots --refresh).";
  EXPECT_EQ(out_.str().rfind("[squad-development] manifest=none; unavailable: " + reason + "\n", 0), 0u) << out_.str();
  for (const char* f : {"development.json", "development.md", "succession.json", "succession.md"})
    EXPECT_TRUE(fs::is_regular_file(run_dir_ / f)) << f;
  EXPECT_NE(read_file(run_dir_ / "development.md").find("Development mode: unavailable. " + reason), std::string::npos);
  EXPECT_EQ(load_json_file(run_dir_ / "development.json")["status"], "unavailable");
  // Merging goes by id. The request already in the file keeps its place at the front, gap 2 is not
  // added again, and the two new ones follow in order: 2, 1, 3.
  EXPECT_EQ(request_ids(), (std::vector<std::string>{"orrel-succession-gap-2", "orrel-succession-gap-1",
                                                     "orrel-succession-gap-3"}));

  // A request file of another save is not carried over.
  write_json_file(run_dir_ / "search_requests.json",
                  Json{{"save_sha256", "beef"},
                       {"items", Json::array({Json{{"id", "orrel-succession-gap-2"}, {"source", "foreign"}}})}});
  ASSERT_EQ(run({"squad-development"}), 0) << err_.str();
  int gaps = 0;
  const Json merged = load_json_file(run_dir_ / "search_requests.json");
  for (const Json& i : merged["items"]) {
    EXPECT_NE(i.value("source", ""), "foreign");
    // The comparison yields 1 or 0, so this counts the requests made from the report. The total of
    // 3 shows that gap 2 was made afresh once the foreign entry with the same id was dropped.
    gaps += i.value("source", "") == "succession_gap";
  }
  EXPECT_EQ(gaps, 3);
}

// The requests already there are merged into, never rebuilt without them: a request file that is there
// but cannot be read as one stops the command, names the file and leaves it as it is.
TEST_F(SquadHistoryCommand, ADamagedRequestFileIsAnErrorNamingItAndKept) {
  // The report supplies three gaps, so the command has something to merge and must open the
  // request file.
  write_report();
  const fs::path file = run_dir_ / "search_requests.json";
  // The first text is cut off; the others parse but have the wrong type in one place: the root,
  // items, requests or the save hash. The last matters most: a hash of 7 is damage, not the mark
  // of another save, so the file must not be quietly replaced as the one with beef was.
  for (const char* text : {"{\"save_sha256\": \"f00d\", \"items\": [{\"id\"", "[]", "{\"items\": {}}",
                           "{\"requests\": \"none\"}", "{\"save_sha256\": 7, \"items\": []}"}) {
    SCOPED_TRACE(text);
    write_text(file, text);
    EXPECT_EQ(run({"squad-development"}), 2);
    EXPECT_NE(out_.str().find("Error: Invalid "), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find(file.string()), std::string::npos) << out_.str();
    // Compared character for character, so even rewriting the same content in another layout would
    // fail.
    EXPECT_EQ(read_file(file), text);
  }
}

TEST_F(SquadHistoryCommand, WithoutASquadReportSuccessionIsUnavailable) {
  ASSERT_EQ(run({"squad-development"}), 0) << err_.str();
  const Json s = load_json_file(run_dir_ / "succession.json");
  EXPECT_EQ(s["status"], "unavailable");
  EXPECT_EQ(s["reason"], "Squad report is missing.");
  // With no report there are no gaps to ask about, and the command creates no request file for an
  // empty result.
  EXPECT_FALSE(fs::exists(run_dir_ / "search_requests.json"));
}

TEST_F(SquadHistoryCommand, AManifestOfAnotherClubIsNotMeasured) {
  write_report();
  const fs::path manifest = install_ / "other" / "manifest.json";
  // Club 9 here against club 1 in the save context. The command still ends with 0: development is
  // reported as unavailable with its reason, and the console shows manifest=none although one was
  // given.
  write_json_file(manifest, Json{{"snapshots", Json::array({Json{{"ingame_date", "2027-01-01"}, {"managed_club_uid", 9}}})}});
  ASSERT_EQ(run({"squad-development", "--manifest", manifest.string()}), 0) << err_.str();
  EXPECT_NE(out_.str().find("manifest=none; unavailable: The snapshot manifest belongs to another club; development is "
                            "not measured for Ashford Town."),
            std::string::npos);
  // A missing manifest, even one named by the user, is likewise a reason in the output and not a
  // failure.
  ASSERT_EQ(run({"squad-development", "--manifest", (install_ / "missing.json").string()}), 0);
  EXPECT_NE(out_.str().find("unavailable: Snapshot manifest not found: " + (install_ / "missing.json").string()),
            std::string::npos);
}

}  // namespace
}  // namespace fmk::cli
