/*
 * Checks the writing side of the decision log. record_decision refuses bad arguments, and
 * otherwise appends an entry to an existing or new log and returns that entry; _decision_history
 * then finds it again by save fingerprint. Refused arguments and unusable logs both end in
 * ValueError and must leave the disk as it was.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/opposition/decision_log.hpp"
#include "fm_kestry/opposition/decision_record.hpp"
#include "support/scratch.hpp"

namespace fmk::opposition {
namespace {

using testing::ScratchDir;

TEST(RecordDecision, RefusedArgumentsLeaveNoFile) {
  struct Case {
    std::string cause, decision, message;
  };
  // Decisions are compared with their case, so Later is refused, and a cause made only of blanks
  // counts as empty.
  const std::vector<Case> cases = {
      {"ball_loss", "Later", "decision must be accepted, rejected, or later"},
      {"ball_loss", "", "decision must be accepted, rejected, or later"},
      {"  \t", "accepted", "cause_id must not be empty"},
      {"", "later", "cause_id must not be empty"},
      // The decision is checked first.
      {"", "maybe", "decision must be accepted, rejected, or later"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The folder sub does not exist yet, so the check after the call also catches a version that
    // creates folders before it validates.
    const fs::path log = dir / "sub" / "decisions.json";
    try {
      record_decision(c.cause, c.decision, std::nullopt, std::nullopt, log);
      ADD_FAILURE() << c.cause << "/" << c.decision << " was accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.cause << "/" << c.decision;
    }
    EXPECT_FALSE(fs::exists(dir / "sub")) << c.cause << "/" << c.decision;
  }
}

TEST(RecordDecision, AppendsKeepsOtherKeysAndHistoryFollowsFingerprint) {
  ScratchDir dir;
  const fs::path log = dir / "work" / "decisions.json";
  const Json first = record_decision(" ball_loss ", "accepted", std::string("abc"), std::string("go long"), log);
  EXPECT_EQ(first["cause_id"], " ball_loss ");  // stored exactly as passed
  EXPECT_EQ(first["note"], "go long");
  const std::string at = first["created_at"];
  EXPECT_EQ(at.substr(at.size() - 6), "+00:00");

  // An outside edit between two calls: the next append must carry over a top-level key it does not
  // know.
  Json file = load_json_file(log);
  file["owner"] = "kept";
  write_json_file(log, file);
  record_decision("aerial", "later", std::nullopt, std::nullopt, log);
  const Json dated = record_decision("crossing", "rejected", std::string("abc"), std::nullopt, log, "2027-01-14");
  EXPECT_EQ(dated["game_date"], "2027-01-14");  // when it was taken in the game
  EXPECT_FALSE(first.contains("game_date"));    // none known: the entry has none, as older logs
  // The change's review window goes with it, so that its experiment waits as many matches as its review.
  EXPECT_EQ(record_decision("pressing", "accepted", std::string("zzz"), std::nullopt, log, "2027-01-14", 5)["review_after_matches"], 5);
  EXPECT_FALSE(dated.contains("review_after_matches"));

  const std::string text = read_file(log);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\n  \""), std::string::npos);  // two-space indent
  const Json after = parse_json(text);
  EXPECT_EQ(after["owner"], "kept");
  EXPECT_EQ(after["schema_version"], 1);
  ASSERT_EQ(after["decisions"].size(), 4u);
  // The caller gets the entry exactly as stored, so the returned value can stand in for a fresh
  // read.
  EXPECT_EQ(after["decisions"][0], first);
  // A missing fingerprint is stored as an explicit null, whereas an unknown game_date leaves no
  // key at all.
  EXPECT_TRUE(after["decisions"][1]["save_sha256"].is_null());

  std::ostringstream warnings;
  struct Case {
    std::optional<std::string> sha;
    std::vector<std::string> causes;
  };
  // The pressing entry, recorded under zzz, must show up in none of these. The blanks around
  // ball_loss survive the round trip, since blanks matter only to the emptiness check.
  const std::vector<Case> cases = {{std::string("abc"), {" ball_loss ", "crossing"}},
                                   {std::nullopt, {"aerial"}},
                                   {std::string("other"), {}}};
  for (const Case& c : cases) {
    const Json history = _decision_history(c.sha, log, warnings);
    std::vector<std::string> got;
    for (const Json& e : history) got.push_back(e["cause_id"]);
    EXPECT_EQ(got, c.causes) << c.sha.value_or("null");
  }
  EXPECT_TRUE(warnings.str().empty());
}

TEST(RecordDecision, UnreadableLogIsRefusedAndLeftAsItIs) {
  // The last body is valid JSON without decisions. A file that exists must hold that list; only a
  // missing file starts a fresh log, because starting afresh here would overwrite what the file
  // holds.
  const std::vector<std::string> bodies = {"{not json", "[]", "{\"decisions\": {}}", "{\"schema_version\": 1}"};
  for (const std::string& body : bodies) {
    ScratchDir dir;
    const fs::path log = dir / "decisions.json";
    atomic_write(log, body);
    EXPECT_THROW(record_decision("ball_loss", "accepted", std::nullopt, std::nullopt, log), ValueError) << body;
    EXPECT_EQ(read_file(log), body);
  }
}

}  // namespace
}  // namespace fmk::opposition
