/*
 * Runs the decide command through the shared CLI runner and checks its exit code, its text and the
 * decision log it leaves. A scratch folder serves as the data folder and also holds the log. A
 * recorded decision is judged by the printed line and the first log entry, a refused one by exit
 * code 2, the message and a log that is unchanged or absent. The save_context.json in the data
 * folder supplies the fingerprint, and one that cannot supply it stops the command.
 */
#include <gtest/gtest.h>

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

TEST(DecideCommand, RecordsWithTheSaveFingerprintOrWithout) {
  struct Case {
    bool context;
    std::string printed_sha;
  };
  for (const Case& c : std::vector<Case>{{true, "f00d"}, {false, "unavailable"}}) {
    ScratchDir dir;
    if (c.context) write_json_file(dir / "save_context.json", Json{{"save_sha256", "f00d"}});
    const fs::path log = dir / "decisions.json";
    const CommandRun r = run({"decide", "ball_retention", "accepted", "--note", "go long", "--data-dir",
                              dir.path().string(), "--decision-log", log.string()});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_EQ(r.out, "Decision recorded: ball_retention accepted (save SHA-256: " + c.printed_sha + ")\n");
    const Json entry = load_json_file(log)["decisions"][0];
    EXPECT_EQ(entry["note"], "go long");
    // Without a context file the decision is still recorded: the printed line says unavailable,
    // while the log stores null.
    if (c.context)
      EXPECT_EQ(entry["save_sha256"], "f00d");
    else
      EXPECT_TRUE(entry["save_sha256"].is_null());
  }
}

TEST(DecideCommand, BadLogAndBlankCauseFailWithError) {
  ScratchDir dir;
  const fs::path log = dir / "decisions.json";
  atomic_write(log, "{broken");
  CommandRun r = run({"decide", "ball_retention", "later", "--data-dir", dir.path().string(), "--decision-log", log.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE((r.out + r.err).find("Error: "), std::string::npos);
  EXPECT_EQ(read_file(log), "{broken");

  // Uses a second log path, so the broken decisions.json cannot be the reason for this refusal.
  r = run({"decide", "   ", "later", "--data-dir", dir.path().string(), "--decision-log", (dir / "new.json").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE((r.out + r.err).find("cause_id must not be empty"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "new.json"));
}

// A call the log cannot file truly is refused and writes nothing: a cause that names nothing, or a save
// context that cannot say which save it is.
TEST(DecideCommand, UnknownCauseOrUnreadableContextWritesNothing) {
  struct Case {
    const char* cause;
    const char* context;  // the data folder's save_context.json, or none
    const char* says;
  };
  // The second context is valid JSON of the wrong type, the third an object whose fingerprint is
  // null. A context file that does not exist is no error, as the first test shows.
  const Case cases[] = {
      {"no_such_cause", nullptr, "unknown cause 'no_such_cause'; the causes are: low_chance_creation"},
      {"ball_retention", "[]", "save_context.json is not a save context with a save_sha256 text"},
      {"ball_retention", "{\"save_sha256\": null}", "save_context.json is not a save context"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.context) atomic_write(dir / "save_context.json", c.context);
    const fs::path log = dir / "decisions.json";
    const CommandRun r =
        run({"decide", c.cause, "accepted", "--data-dir", dir.path().string(), "--decision-log", log.string()});
    EXPECT_EQ(r.code, 2) << c.cause;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(log)) << c.cause;
  }
}

}  // namespace
}  // namespace fmk::cli
