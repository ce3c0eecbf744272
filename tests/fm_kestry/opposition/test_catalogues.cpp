/*
 * Checks the loaders of two JSON catalogues, the opposition matrix and the style playbook. Each
 * case is written to a scratch file and read back, and the exact error text is compared because it
 * names the first problem found. The playbook also has a gap report, which lists the missing
 * fields of each incomplete profile instead of stopping at the first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/opposition/catalogues.hpp"
#include "support/scratch.hpp"

namespace fmk::opposition {
namespace {

using testing::ScratchDir;

Json row(const std::string& cause, const std::string& profile) {
  return Json{{"cause_id", cause}, {"profile", profile}, {"risk", "r"}, {"direction", "go long"},
              {"training_topic", "t"}};
}

TEST(OppositionMatrix, RowsValidatedInOrder) {
  // A number zero counts as missing just like an absent key or an empty string, although the key
  // is present.
  Json zero_risk = row("a", "x");
  zero_risk["risk"] = 0;
  Json no_topic = row("a", "x");
  no_topic.erase("training_topic");
  Json blank_cause = row("", "x");
  blank_cause["risk"] = "";  // the cause id is tested first
  struct Case {
    Json file;
    std::string error;  // empty: loads
  };
  // Rows are identified by cause and profile together: ('a', 'x') beside ('a', 'y') loads, while a
  // second ('a', 'x') is refused. An empty rows array is treated like a missing one.
  const std::vector<Case> cases = {
      {Json{{"rows", {row("a", "x"), row("a", "y")}}}, ""},
      {Json{{"rows", Json::array()}}, "Opposition matrix must contain rows"},
      {Json{{"other", 1}}, "Opposition matrix must contain rows"},
      {Json{{"rows", {zero_risk}}}, "Opposition matrix row is missing risk"},
      {Json{{"rows", {no_topic}}}, "Opposition matrix row is missing training_topic"},
      {Json{{"rows", {blank_cause}}}, "Opposition matrix row is missing cause_id"},
      {Json{{"rows", {row("a", "x"), row("a", "x")}}}, "Duplicate opposition matrix row: ('a', 'x')"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_json_file(dir / "m.json", c.file);
    // A valid matrix comes back unchanged, so the loader adds no defaults.
    if (c.error.empty()) {
      EXPECT_EQ(load_opposition_matrix(dir / "m.json"), c.file);
      continue;
    }
    try {
      load_opposition_matrix(dir / "m.json");
      // Reached when the loader accepts a bad file; without it such a case would pass silently.
      ADD_FAILURE() << c.error;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  ScratchDir dir;
  EXPECT_THROW(load_opposition_matrix(dir / "absent.json"), std::exception);
}

TEST(Playbook, CompleteHypothesesOnly) {
  Json style = {{"id", "high_press"}};
  for (const char* f : {"build_up", "progression", "chance_zones", "strengths", "weaknesses", "safer_counters",
                        "riskier_counters", "in_match_indicators", "sources", "confidence"})
    style[f] = Json::array({"x"});
  style["status"] = "analytical_hypothesis";
  // Both an empty array and an empty string count as gaps. The loader reports strengths although
  // sources was emptied first, since the order of the required fields decides.
  Json gap = style;
  gap["sources"] = Json::array();
  gap["strengths"] = "";
  // All fields are filled here, so the status alone causes the refusal.
  Json observed = style;
  observed["status"] = "observed";
  Json anonymous = gap;
  anonymous.erase("id");
  struct Case {
    Json file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"styles", {style}}}, ""},
      {Json{{"styles", Json::array()}}, "Opposition playbook must contain style profiles"},
      {Json{{"styles", {style, gap}}}, "Playbook profile high_press is missing strengths"},
      {Json{{"styles", {observed}}}, "Unsupported playbook status: observed"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_json_file(dir / "p.json", c.file);
    if (c.error.empty()) {
      EXPECT_NO_THROW(load_playbook(dir / "p.json"));
      continue;
    }
    try {
      load_playbook(dir / "p.json");
      ADD_FAILURE() << c.error;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The complete profile adds no entry, and a profile without an id is filed under "unknown".
  EXPECT_EQ(playbook_gaps(Json{{"styles", {style, gap, anonymous}}}),
            (Json{{"high_press", {"strengths", "sources"}}, {"unknown", {"strengths", "sources"}}}));
}

}  // namespace
}  // namespace fmk::opposition
