/*
 * Exercises the writer of the record that passes findings from vantor to orrel, and the rule that
 * picks which causes become findings. The fixture tests build causes in memory, call
 * write_orrel_handoff on a path in a scratch install, and check the JSON it returns and, in one
 * test, the file on disk. Questions travel the other way through orrel_to_vantor.json in the same
 * folder, so a test that wants answers has to write that file before the call. When questions
 * cannot be answered, the record gains a status and a reason and still carries its findings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/diagnosis/vantor_handoff.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

using diagnosis::is_personnel_finding;
using diagnosis::write_orrel_handoff;

// The tactical share is whatever personnel leaves of 100, and no variance share is given, so the
// writer has to supply the 0 itself. extra is merged at the top level and replaces existing keys,
// which lets a test turn reason into null or add a role_key.
Json cause(const char* id, const char* status, const char* label, int personnel, Json extra = Json::object()) {
  Json c = {{"id", id},
            {"status", status},
            {"reason", "symptom beyond threshold"},
            {"evidence", {{{"metric", "npxg"}}}},
            {"attribution",
             {{"label", label}, {"shares", {{"TACTICAL", 100 - personnel}, {"PERSONNEL", personnel}}}, {"confidence", "medium"}}}};
  c.update(extra);
  return c;
}

class Handoff : public ::testing::Test {
 protected:
  // The catalogue is what turns role_key 52019 into a role name; one test deletes it again to see
  // the role come out null.
  Handoff() { install.copy_config({"fm27_roles_catalogue.json"}); }
  // save is Json rather than a string so that a test can write a fingerprint of the wrong type;
  // items can likewise be something other than a list.
  void questions(const Json& save, const Json& items = Json::array({{{"type", "role_coverage"}, {"question_id", "q-7"}}})) {
    write_json_file(target.parent_path() / "orrel_to_vantor.json",
                    {{"schema_version", 1}, {"from", "orrel"}, {"to", "vantor"}, {"save_sha256", save}, {"items", items}});
  }
  static Json answer_each(const Json& items, const Json&) {
    Json out = Json::array();
    for (const auto& q : items) out.push_back({{"type", "role_coverage_answer"}, {"question_id", q["question_id"]}});
    return out;
  }

  ScratchInstall install;
  // Built from install, so install has to stay declared above it: members are initialised in
  // declaration order.
  fs::path target = install.data() / "run" / "handoff" / "vantor_to_orrel.json";
};

TEST(HandoffFindingRule, PersonnelOrMostlyPersonnelFiredCauses) {
  struct Case {
    Json cause;
    bool finding;
  };
  // Label and share both count: MIXED passes at 50 but not at 45, while TACTICAL fails even at 90.
  // A cause that did not fire is out whatever its share, and a null attribution has to give false
  // rather than throw.
  const std::vector<Case> cases = {
      {cause("a", "fires", "PERSONNEL", 60), true},
      {cause("b", "fires", "MIXED", 50), true},
      {cause("c", "fires", "MIXED", 45), false},
      {cause("d", "fires", "TACTICAL", 90), false},
      {cause("e", "not_fired", "PERSONNEL", 90), false},
      {{{"id", "f"}, {"status", "fires"}, {"attribution", nullptr}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_personnel_finding(c.cause), c.finding) << c.cause["id"];
}

TEST_F(Handoff, WritesFindingsWithoutQuestions) {
  Json causes = Json::array({cause("low_chance_creation", "fires", "PERSONNEL", 70, {{"role_key", 52019}, {"affected_slot", "MC"}}),
                             cause("pressing", "fires", "TACTICAL", 10), cause("finishing", "fires", "MIXED", 50, {{"reason", nullptr}})});
  // With no confidence the writer falls back to "low"; the null reason of this same cause brings
  // out the generic problem text.
  causes[2]["attribution"].erase("confidence");
  const Json env = write_orrel_handoff(causes, target, std::string("abc"), std::string("2027-01-14T00:00:00.000000+00:00"));
  EXPECT_EQ(load_json_file(target), env);
  EXPECT_EQ(read_file(target).back(), '\n');
  EXPECT_EQ(env["from"], "vantor");
  EXPECT_EQ(env["to"], "orrel");
  EXPECT_EQ(env["save_sha256"], "abc");
  EXPECT_EQ(env["created_at"], "2027-01-14T00:00:00.000000+00:00");
  EXPECT_FALSE(env.contains("status"));
  // The tactical cause is dropped and the other two keep their order, so items[1] is the third
  // cause.
  ASSERT_EQ(env["items"].size(), 2u);
  const Json& f = env["items"][0];
  EXPECT_EQ(f["id"], "low_chance_creation");
  EXPECT_EQ(f["problem"], "low_chance_creation: symptom beyond threshold");
  EXPECT_EQ(f["personnel_share"], 70);
  EXPECT_EQ(f["tactical_share"], 30);
  EXPECT_EQ(f["variance_share"], 0);
  EXPECT_EQ(f["affected_slot"], "MC");
  EXPECT_EQ(f["role"], Json({{"key", 52019}, {"name", "Midfield Playmaker"}}));
  EXPECT_EQ(f["confidence"], "medium");
  EXPECT_EQ(env["items"][1]["problem"], "personnel evidence requires review");
  EXPECT_EQ(env["items"][1]["role"], nullptr);
  EXPECT_EQ(env["items"][1]["confidence"], "low");

  // Rewritten on every run, also with nothing to say; the time is the current one when none is given.
  const Json empty = write_orrel_handoff(Json::array(), target);
  EXPECT_EQ(empty["items"], Json::array());
  EXPECT_EQ(empty["save_sha256"], nullptr);
  // 32 is the length of the form used above, with microseconds and offset, so this checks the
  // shape of the current time and not its value.
  EXPECT_EQ(empty["created_at"].get<std::string>().size(), 32u);
  EXPECT_EQ(load_json_file(target)["items"], Json::array());
}

TEST_F(Handoff, AnswersOnlyTheQuestionsOfTheSameSave) {
  const Json causes = Json::array({cause("a", "fires", "PERSONNEL", 80)});
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::optional<std::string> save;
    diagnosis::CoverageAnswerer answer;
    const char* reason;  // nullptr: answered
  };
  const diagnosis::CoverageAnswerer failing = [](const Json&, const Json&) -> Json { throw ValueError("bad config"); };
  const std::vector<Case> cases = {
      {"same save", [&] { questions("s1"); }, "s1", answer_each, nullptr},
      {"another save", [&] { questions("s0"); }, "s1", answer_each, "the questions were written for another save"},
      {"no fingerprint", [&] { questions("s1"); }, std::nullopt, answer_each,
       "the current save is not identified (no save_context.json); questions of another save are not answered"},
      {"unreadable", [&] { atomic_write(target.parent_path() / "orrel_to_vantor.json", "{"); }, "s1", answer_each,
       "the squad lens's question file cannot be read: "},
      {"not a record", [&] { atomic_write(target.parent_path() / "orrel_to_vantor.json", "[]"); }, "s1", answer_each,
       "the squad lens's question file is not a record"},
      {"items not a list", [&] { questions("s1", Json{{"q-7", "role_coverage"}}); }, "s1", answer_each,
       "the squad lens's question file is damaged: items is not a list"},
      {"fingerprint not a text", [&] { questions(Json::array({"s1"})); }, "s1", answer_each,
       "the squad lens's question file is damaged: save_sha256 is not a text"},
      {"failing answers", [&] { questions("s1"); }, "s1", failing, "role-coverage answers failed: bad config"},
      {"no answerer", [&] { questions("s1"); }, "s1", {}, "role-coverage answers are not available in this build"},
  };
  // The cases share one install, so each setup has to overwrite the question file left by the case
  // before it.
  for (const Case& c : cases) {
    fs::create_directories(target.parent_path());
    c.setup();
    // Created anew for each case and after its setup, so the count below belongs to this one call.
    DamagedInputs damaged;
    const Json env = write_orrel_handoff(causes, target, c.save, std::nullopt, c.answer);
    // A damaged question file is also named on the console.
    const bool damaged_file = c.reason && std::string(c.reason).rfind("the squad lens's question file", 0) == 0;
    ASSERT_EQ(damaged.warnings().size(), damaged_file ? 1u : 0u) << c.name;
    const std::string named = (target.parent_path() / "orrel_to_vantor.json").string() + " could not be read (";
    if (damaged_file) {
      EXPECT_EQ(damaged.warnings()[0].rfind(named, 0), 0u) << damaged.warnings()[0];
    }
    EXPECT_EQ(env["save_sha256"], c.save ? Json(*c.save) : Json(nullptr)) << c.name;
    EXPECT_EQ(env["items"][0]["id"], "a") << c.name;
    if (!c.reason) {
      // The finding comes first, followed by one answer for the single default question.
      ASSERT_EQ(env["items"].size(), 2u);
      EXPECT_EQ(env["items"][1]["question_id"], "q-7");
      EXPECT_FALSE(env.contains("status"));
    } else {
      EXPECT_EQ(env["items"].size(), 1u) << c.name;
      EXPECT_EQ(env["status"], "questions_unanswered") << c.name;
      // Compared as a prefix because the unreadable case goes on with the details of the read
      // error.
      EXPECT_EQ(env["reason"].get<std::string>().rfind(c.reason, 0), 0u) << c.name << ": " << env["reason"];
    }
  }
}

TEST_F(Handoff, WithoutTheRoleCatalogueNoRoleIsResolved) {
  // The fixture has already copied the catalogue, so it has to be removed here; the finding is
  // still written, with a null role.
  fs::remove(install.root() / "config" / "fm27_roles_catalogue.json");
  const Json env = write_orrel_handoff(Json::array({cause("a", "fires", "PERSONNEL", 80, {{"role_key", 52019}})}), target);
  EXPECT_EQ(env["items"][0]["role"], nullptr);
}

}  // namespace
}  // namespace fmk::testing
