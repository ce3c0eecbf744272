/*
 * Runs the team-instructions command on scratch folders and checks its exit code, its console text
 * and the files it leaves behind. Where a test needs input, tactics_doc supplies tactics.json, and
 * run passes the arguments on and returns the code with both output streams. The tests go from a
 * normal report, through an output folder that does not exist, to damaged inputs, which must
 * produce a warning and still exit with 0.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/cli_run.hpp"
#include "support/scratch.hpp"

namespace fmk::cli {
namespace {

using testing::ScratchDir;

using testing::CommandRun;

CommandRun run(const std::vector<std::string>& argv) { return testing::run_cli(argv); }

// Two tactics that take different paths: "Pressing" has 19 bytes, all 1 except a 0 at index 11,
// and "Old" has null instead of bytes. That is why the summary counts 2 tactics but 1 decoded, and
// "Old" gets the basis NONE.
Json tactics_doc() {
  Json bytes = Json::array();
  for (int i = 0; i < 19; ++i) bytes.push_back(i == 11 ? 0 : 1);
  return Json{{"tactics", Json::array({Json{{"name", "Pressing"}, {"team_instruction_bytes", bytes}, {"slots", Json::array()}},
                                       Json{{"name", "Old"}, {"team_instruction_bytes", nullptr}}})}};
}

TEST(TeamInstructionsCommand, WritesSortedReportAndSummary) {
  ScratchDir dir;
  write_json_file(dir / "tactics.json", tactics_doc());
  const fs::path out = dir / "team_instructions.json";
  const CommandRun r = run({"team-instructions", "--data-dir", dir.path().string(), "--output", out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Team instructions: 2 tactics, 1 decoded from the save; " + out.string() + "\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::string text = read_file(out);
  // Compared in the raw text, before parsing, since this is about the order in the file. A missing
  // "note" gives npos, the largest value, so it fails here too.
  EXPECT_LT(text.find("\"note\""), text.find("\"tactics\""));  // keys sorted
  const Json j = parse_json(text);
  EXPECT_EQ(j["tactics"][0]["basis"], "DECODED_FROM_SAVE");
  EXPECT_EQ(j["tactics"][0]["values"]["LineOfEngagement"], "High");
  EXPECT_EQ(j["tactics"][1]["basis"], "NONE");
}

TEST(TeamInstructionsCommand, MissingOutputFolderFails) {
  ScratchDir dir;
  const CommandRun r = run({"team-instructions", "--data-dir", dir.path().string(), "--output",
                     (dir / "nowhere" / "ti.json").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Error: "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(TeamInstructionsCommand, UnreadableStoreIsReportedAndKept) {
  ScratchDir dir;
  write_json_file(dir / "tactics.json", tactics_doc());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command runs.
  std::ofstream(dir / "tactic_declarations.json") << "{broken";
  const CommandRun r = run({"team-instructions", "--data-dir", dir.path().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: "), std::string::npos);
  EXPECT_NE(r.err.find("tactic_declarations.json"), std::string::npos);
  EXPECT_EQ(read_file(dir / "tactic_declarations.json"), "{broken");
  // With no --output, the report lands in the data folder. The broken store counts as holding no
  // declaration, hence MISSING.
  EXPECT_EQ(parse_json(read_file(dir / "team_instructions.json"))["tactics"][0]["declaration"]["status"], "MISSING");
}

// The run files read as empty when damaged, as missing ones do, but the console names each: a key of
// another kind counts as damage, never as an absent key.
TEST(TeamInstructionsCommand, DamagedRunFilesAreNamedOnTheConsole) {
  ScratchDir dir;
  Json tactics = tactics_doc();
  // A slot with player instructions: the starters come from the role execution.
  tactics["tactics"][0]["slots"] =
      Json::array({Json{{"slot_number", 1},
                        {"in_possession_position_codes", Json::array({{{"code", "ST"}}})},
                        {"ip_player_instructions", Json{{"instructions", Json::array()}}}}});
  write_json_file(dir / "tactics.json", tactics);
  // The first text is cut short; the others are valid JSON with a value of the wrong kind.
  const std::pair<const char*, const char*> cases[] = {
      {"role_execution.json", R"({"players": [{"player_id": 9)"},
      {"role_execution.json", R"({"players": {"9": {"modal_slot_group": [1]}}})"},
      {"role_execution.json", R"({"competition_id": [224]})"},
      {"diagnosis.json", R"({"stat_findings": []})"},
      {"tactics.json", R"({"tactics": {"Pressing": {}}})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(std::string(name) + " " + text);
    const fs::path file = dir / name;
    // An empty string marks a file that was absent, so it is removed afterwards, not restored.
    const std::string good = fs::exists(file) ? read_file(file) : std::string();
    atomic_write(file, text);
    const CommandRun r = run({"team-instructions", "--data-dir", dir.path().string()});
    // Undone before the assertions, because a failing ASSERT leaves the test at once, and so that
    // the next case meets its own damage alone.
    if (good.empty())
      fs::remove(file);
    else
      atomic_write(file, good);
    ASSERT_EQ(r.code, 0) << r.out;
    // rfind from position 0 matches only at the start, so the warning must come first on the error
    // stream.
    EXPECT_EQ(r.err.rfind("Warning: " + file.string() + " could not be read (", 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace fmk::cli
