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
  std::ofstream(dir / "tactic_declarations.json") << "{broken";
  const CommandRun r = run({"team-instructions", "--data-dir", dir.path().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: "), std::string::npos);
  EXPECT_NE(r.err.find("tactic_declarations.json"), std::string::npos);
  EXPECT_EQ(read_file(dir / "tactic_declarations.json"), "{broken");
  EXPECT_EQ(parse_json(read_file(dir / "team_instructions.json"))["tactics"][0]["declaration"]["status"], "MISSING");
}

}  // namespace
}  // namespace fmk::cli
