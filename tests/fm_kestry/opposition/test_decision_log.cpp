/*
 * Checks how a saved log of decisions is read back. read_decision_log throws ValueError when
 * decisions is not a list, while _decision_history keeps the entries of one save and answers
 * unusable content with a warning and an empty array. standing_decisions then reduces a history to
 * the last decision per cause. The tests that need a file write it into their own ScratchDir, so
 * no log passes from one test to another.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/opposition/decision_log.hpp"
#include "support/scratch.hpp"

namespace fmk::testing {
namespace {

using opposition::_decision_history;
using opposition::read_decision_log;

// The two aaa entries have others between them and one entry has a null fingerprint, so a filter
// by save must skip entries and still keep file order.
const char* kLog = R"({"schema_version": 1, "note": "kept", "decisions": [
  {"created_at": "2027-01-10T10:00:00+00:00", "save_sha256": "aaa", "cause_id": "attack", "decision": "accepted", "note": null},
  {"created_at": "2027-01-11T10:00:00+00:00", "save_sha256": null, "cause_id": "defence", "decision": "later", "note": "x"},
  {"created_at": "2027-01-12T10:00:00+00:00", "save_sha256": "bbb", "cause_id": "attack", "decision": "rejected", "note": null},
  {"created_at": "2027-01-13T10:00:00+00:00", "save_sha256": "aaa", "cause_id": "ball_security", "decision": "later", "note": null}]})";

TEST(DecisionLog, ReadsOrStartsEmpty) {
  ScratchDir dir;
  EXPECT_EQ(read_decision_log(dir / "decisions.json"), Json::parse(R"({"schema_version": 1, "decisions": []})"));
  atomic_write(dir / "decisions.json", kLog);
  EXPECT_EQ(read_decision_log(dir / "decisions.json")["note"], "kept");
  atomic_write(dir / "decisions.json", R"({"decisions": {}})");
  try {
    read_decision_log(dir / "decisions.json");
    // Reached only when the call returned without throwing.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Decision log must contain a decisions list");
  }
}

TEST(DecisionLog, HistoryOfOneSave) {
  ScratchDir dir;
  atomic_write(dir / "decisions.json", kLog);
  std::ostringstream warn;
  struct Case {
    std::optional<std::string> sha;
    std::vector<std::string> causes;
  };
  // A missing fingerprint selects the entries stored with null, here defence, and not the whole
  // log. An unknown one such as ccc gives an empty list without a warning.
  for (const auto& c : std::vector<Case>{{"aaa", {"attack", "ball_security"}}, {std::nullopt, {"defence"}}, {"ccc", {}}}) {
    const Json h = _decision_history(c.sha, dir / "decisions.json", warn);
    std::vector<std::string> got;
    for (const auto& e : h) got.push_back(e["cause_id"].get<std::string>());
    EXPECT_EQ(got, c.causes) << c.sha.value_or("null");
  }
  EXPECT_EQ(warn.str(), "");
}

// A later decision on the same change replaces the earlier one; other changes keep theirs.
TEST(DecisionLog, StandingDecisionsKeepTheLastPerChange) {
  const Json history = Json::array({{{"cause_id", "a"}, {"decision", "accepted"}},
                                    {{"cause_id", "b"}, {"decision", "later"}},
                                    {{"cause_id", "a"}, {"decision", "later"}},
                                    "not a record",
                                    {{"cause_id", "a"}, {"decision", "rejected"}}});
  // Order follows the surviving entries: b stands at index 1 and the last a at index 4, so b comes
  // first although a was decided first. The bare string is skipped.
  EXPECT_EQ(diagnosis::standing_decisions(history), Json::array({{{"cause_id", "b"}, {"decision", "later"}},
                                                      {{"cause_id", "a"}, {"decision", "rejected"}}}));
  EXPECT_EQ(diagnosis::standing_decisions(Json::array()), Json::array());
  EXPECT_EQ(diagnosis::standing_decisions(Json()), Json::array());
}

TEST(DecisionLog, UnreadableLogIsAnEmptyHistoryAndStaysAsItWas) {
  ScratchDir dir;
  // In turn: text that does not parse, a decisions value of the wrong type, and a root that is not
  // an object.
  for (const char* text : {"{not json", R"({"decisions": "none"})", "[1, 2]"}) {
    atomic_write(dir / "decisions.json", text);
    std::ostringstream warn;
    EXPECT_EQ(_decision_history("aaa", dir / "decisions.json", warn), Json::array()) << text;
    EXPECT_NE(warn.str().find((dir / "decisions.json").string()), std::string::npos) << warn.str();
    EXPECT_EQ(read_file(dir / "decisions.json"), text);
  }
}

}  // namespace
}  // namespace fmk::testing
