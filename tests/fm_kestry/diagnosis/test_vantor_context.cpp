#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

using diagnosis::attach_experiments;
using diagnosis::experiment_outcome;
using diagnosis::update_experiment_history;

TEST(ExperimentOutcome, MajorityOfWatchMetricsDecides) {
  const Json low = Json::array({1, 1, 1, 1}), high = Json::array({9, 9, 9, 9}), same = Json::array({5, 5, 5, 5});
  const Json lower = {{"xg_against", "lower_is_better"}};
  struct Case {
    Json before, after, watch;
    int64_t review;
    const char* outcome;
  };
  const Case cases[] = {
      {{{"a", low}, {"b", low}, {"c", same}}, {{"a", high}, {"b", high}, {"c", same}}, {"a", "b", "c"}, 3, "IMPROVED"},
      {{{"a", low}, {"b", high}, {"c", same}}, {{"a", high}, {"b", low}, {"c", same}}, {"a", "b", "c"}, 3, "NO_CLEAR_EFFECT"},
      {{{"xg_against", low}}, {{"xg_against", high}}, {"xg_against"}, 3, "WORSE"},  // lower is better
      {{{"a", low}}, {{"a", high}}, {"a"}, 5, "INSUFFICIENT_SAMPLE"},
      // Signed means summing below zero: no standard error, neither better nor worse.
      {{{"a", Json::array({-9, -9, -9, -9})}}, {{"a", Json::array({2, 2, 2, 2})}}, {"a"}, 3, "NO_CLEAR_EFFECT"},
  };
  for (const auto& c : cases) {
    const Json o = experiment_outcome(c.before, c.after, c.watch, lower, c.review);
    EXPECT_EQ(o["outcome"], c.outcome) << c.watch;
    EXPECT_EQ(o["after"]["n"], 4);
    EXPECT_TRUE(o["provisional"].get<bool>());  // under eight matches
  }
}

TEST(ExperimentHistory, CycleOverSeveralRunsKeepsOneItemPerDecision) {
  ScratchDir dir;
  const fs::path file = dir / "experiments.json";
  std::vector<Json> matches;
  for (int i = 1; i <= 8; ++i)
    matches.push_back({{"date", "2026-09-0" + std::to_string(i)}, {"shots", i <= 4 ? 5 : 15}});
  const Json decisions = {{"decisions",
                           {{{"id", "d1"}, {"decision", "accepted"}, {"cause_id", "low_chance_creation"},
                             {"started_game_date", "2026-09-05"}, {"watch_metrics", {"shots_per_match"}}},
                            {{"decision", "accepted"}, {"cause_id", "x"}},    // undated
                            {{"id", "d3"}, {"decision", "rejected"}}}}};
  const Json first = update_experiment_history(decisions, matches, file);
  ASSERT_EQ(first["items"].size(), 2u);
  EXPECT_EQ(first["items"][0]["outcome"], "IMPROVED");
  EXPECT_EQ(first["items"][1]["outcome_reason"], "decision has no game date");
  EXPECT_EQ(first["history"].size(), 2u);
  ASSERT_TRUE(fs::exists(file));
  // The same evaluation again adds nothing.
  const Json second = update_experiment_history(decisions, matches, file);
  EXPECT_EQ(second["history"].size(), 2u);
  // A new match changes the evaluation: the new one replaces the item and joins the history, which holds
  // the old one already.
  const std::vector<Json> earlier = matches;
  matches.push_back({{"date", "2026-09-09"}, {"shots", 15}});
  const Json third = update_experiment_history(decisions, matches, file);
  EXPECT_EQ(third["items"].size(), 2u);
  EXPECT_EQ(third["items"][0]["after"]["n"], 5);
  EXPECT_EQ(third["history"].size(), 3u);
  EXPECT_EQ(load_json_file(file)["history"].size(), 3u);
  // Analyses that go back to an earlier save and forth again, three times: each evaluation is in the
  // history once, and the item is the latest.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(update_experiment_history(decisions, earlier, file)["items"][0]["after"]["n"], 4);
    const Json again = update_experiment_history(decisions, matches, file);
    EXPECT_EQ(again["items"].size(), 2u);
    EXPECT_EQ(again["items"][0]["after"]["n"], 5);
  }
  const Json last = load_json_file(file);
  EXPECT_EQ(last["items"].size(), 2u);
  EXPECT_EQ(last["history"].size(), 3u);
}

TEST(ExperimentHistory, FolderWithoutDecisionsOrWithADamagedFile) {
  ScratchInstall install;
  Json d = Json::object();
  attach_experiments(d, {}, install.path(), Json::object());
  EXPECT_EQ(d["experiments"]["status"], "no accepted decisions yet");

  write_json_file(install.path() / "decisions.json", Json::array({{{"id", "d1"}, {"decision", "accepted"}}}));
  atomic_write(install.path() / "experiments.json", "{broken");
  attach_experiments(d, {}, install.path(), Json::object());
  EXPECT_EQ(d["experiments"]["status"], "unavailable");
  EXPECT_NE(d["experiments"]["warning"].get<std::string>().find("experiments.json"), std::string::npos);
  EXPECT_EQ(read_file(install.path() / "experiments.json"), "{broken");
  EXPECT_FALSE(diagnosis::write_experiments(Json{{"history", Json::array()}}, install.path() / "other.json"));
  EXPECT_THROW(diagnosis::context_config(), FileNotFoundError);
}

// The dashboard's decision log feeds the experiments: the accepted decisions that stand, with an in-game
// date; four clicks on one change are one decision, and the last one decides.
TEST(ExperimentHistory, DecisionLogOfTheWorkFolder) {
  ScratchInstall install;
  const fs::path log = install.path() / "work" / "decisions.json";
  const Json config{{"experiment_directions", {{"shots_per_match", "higher_is_better"}}}};
  auto entry = [](const char* cause, const char* decision, const char* day) {
    Json e{{"cause_id", cause}, {"decision", decision}, {"created_at", "2026-12-16T01:00:00+00:00"}};
    if (day) e["game_date"] = day;
    return e;
  };
  struct Case {
    Json decisions;
    size_t items;
  };
  const Case cases[] = {
      {Json::array({entry("a", "later", "2026-09-05"), entry("a", "rejected", "2026-09-05"),
                    entry("a", "accepted", "2026-09-05")}),
       1},
      {Json::array({entry("a", "accepted", "2026-09-05"), entry("a", "later", "2026-09-05")}), 0},  // replaced
      {Json::array({entry("a", "accepted", nullptr)}), 0},  // an older entry without an in-game date
      {Json::array({entry("a", "accepted", "2026-09-05"), entry("b", "accepted", "2026-09-06")}), 2},
  };
  std::vector<Json> matches;
  for (int i = 1; i <= 8; ++i) matches.push_back({{"date", "2026-09-0" + std::to_string(i)}, {"shots", i <= 4 ? 5 : 15}});
  for (const Case& c : cases) {
    write_json_file(log, Json{{"schema_version", 1}, {"decisions", c.decisions}});
    const Json doc = diagnosis::experiment_decisions(load_json_file(log), config);
    EXPECT_EQ(doc["decisions"].size(), c.items) << c.decisions;
    Json d = Json::object();
    attach_experiments(d, matches, install.path(), config, log);
    if (c.items == 0) {
      EXPECT_EQ(d["experiments"]["status"], "no accepted decisions yet") << c.decisions;
    } else {
      ASSERT_EQ(d["experiments"]["items"].size(), c.items) << c.decisions;
      EXPECT_EQ(d["experiments"]["items"][0]["started_game_date"], "2026-09-05");
      EXPECT_EQ(d["experiments"]["items"][0]["watch_metrics"], Json::array({"shots_per_match"}));
    }
  }
  EXPECT_FALSE(fs::exists(install.path() / "experiments.json"));  // the diagnose command writes it
  // An earlier save of the career, analysed again, follows only the decisions taken by its game date.
  for (const auto& [day, items] : {std::pair{"2026-09-05", 1u}, std::pair{"2026-09-04", 0u}}) {
    write_json_file(install.path() / "save_context.json", Json{{"game_date", day}});
    Json d = Json::object();
    attach_experiments(d, matches, install.path(), config, log);
    EXPECT_EQ(d["experiments"]["items"].size(), items) << day;
  }
  fs::remove(install.path() / "save_context.json");
  // An unreadable log counts as none and stays as it is.
  atomic_write(log, "{broken");
  Json d = Json::object();
  attach_experiments(d, matches, install.path(), config, log);
  EXPECT_EQ(d["experiments"]["status"], "no accepted decisions yet");
  EXPECT_EQ(read_file(log), "{broken");
}

}  // namespace
}  // namespace fmk::testing
