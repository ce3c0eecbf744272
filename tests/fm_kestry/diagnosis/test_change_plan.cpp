/*
 * Checks how build_change_plan turns a diagnosis and an instruction catalogue into a plan, which
 * holds either changes to test or a stated reason for none. The plan tests alter a few fields of
 * one shared diagnosis and compare the decision, reason and proposed ids. Evidence exits come
 * first, then the match between bad metrics and catalogue entries, the choice by level, and last
 * the gate verdict, which can demote changes already found. Further tests cover where percentiles
 * come from, how the catalogue is loaded from a scratch install, and whether the shipped catalogue
 * names real metrics.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/change_plan.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "support/install.hpp"

namespace fmk::diagnosis {
namespace {

// A diagnosis past every evidence test: ten matches, tactical evidence only, and one bad metric
// (shots_against above the league) with a league percentile.
Json base_diagnosis() {
  // With signal false, shots_against is bad purely through its "above" comparison, while
  // possession_pct has neither and adds nothing. The tactic share of 70 beats personnel's 30, and
  // the null verdict demotes nothing. The tests below patch single fields, so changing a default
  // here can move them to a different exit.
  return Json::parse(R"({
    "match_count": 10,
    "verdict": null,
    "metrics": {
      "shots_against": {"status": "ok", "signal": false, "league_percentile": 22.4,
                        "league_comparison": [{"comparison": "above"}]},
      "possession_pct": {"status": "ok", "signal": false, "league_percentile": 80}
    },
    "tactic_vs_personnel": {"tactic": {"share_pct": 70}, "personnel": {"share_pct": 30},
                            "player_signals": [], "signal_counts": {"personnel": 0},
                            "position_mismatch_instances": 0},
    "team_season_context": {"team_id": 7, "competition_id": 99, "team_slot": 0}
  })");
}

// The default status "template" makes an entry eligible for a plan, as "verified" does; tests pass
// another status to have the entry passed over.
Json entry(const std::string& id, const std::string& level, std::vector<std::string> stats,
           const std::string& status = "template") {
  Json e = {{"id", id}, {"display_name", id + " name"}, {"level", level}, {"status", status}};
  e["should_move_statistics"] = stats;
  return e;
}

// Keeps the plan's order, so comparing the result checks the ranking of the changes as well as
// their selection.
std::vector<std::string> ids(const Json& changes) {
  std::vector<std::string> out;
  for (const Json& c : changes) out.push_back(c.at("instruction_id").get<std::string>());
  return out;
}

// Covers the one bad metric of the base diagnosis at a level that needs no player signals, so an
// unpatched diagnosis yields exactly one change.
const Json kOneTemplate = Json::array({entry("narrow", "structure", {"shots_against"})});

// Walks the exits in the order they are tested. A row that should stop at a later exit has to pass
// the earlier ones, so its patch leaves their fields at the base values.
TEST(ChangePlan, ExitChain) {
  struct Case {
    const char* name;
    const char* patch;  // merged into the base diagnosis
    const char* reason_start;
    // Whether the plan has the key at all. The first row sets a CHANGE verdict and still expects
    // no key, because the evidence exits return before the gate is looked at; failing to find a
    // template comes after it.
    bool gate_verdict;
  };
  // A tactic share of 0.9 against personnel 0 gets past the personnel comparison but still counts
  // as no tactical signal. The stray 3 among the comparisons must be ignored rather than throw. In
  // the template row, shots_against loses its comparison and fouls becomes bad through signal
  // alone, which kOneTemplate does not cover.
  const std::vector<Case> cases = {
      {"two matches", R"({"match_count": 2, "verdict": "CHANGE"})", "Fewer than three matches", false},
      {"no match count", R"({"match_count": null})", "Fewer than three matches", false},
      {"personnel outweighs",
       R"({"tactic_vs_personnel": {"tactic": {"share_pct": 40}, "personnel": {"share_pct": 60}}})",
       "Personnel evidence outweighs", false},
      {"no tactic share", R"({"tactic_vs_personnel": {"tactic": {"share_pct": 0.9}, "personnel": {"share_pct": 0}}})",
       "No league-relative tactical signal", false},
      {"bad metric without percentile",
       R"({"metrics": {"shots_against": {"league_percentile": "n/a"}}})", "Available diagnosis has no actionable",
       false},
      {"unavailable metric skipped", R"({"metrics": {"shots_against": {"status": "unavailable"}}})",
       "Available diagnosis has no actionable", false},
      {"comparison on the good side", R"({"metrics": {"shots_against": {"league_comparison": [{"comparison": "below"}, 3]}}})",
       "Available diagnosis has no actionable", false},
      {"no template covers it", R"({"metrics": {"shots_against": {"league_comparison": null}, "fouls": {"status": "ok",
        "signal": true, "league_percentile": 10}}, "verdict": "CHANGE"})",
       "No catalogue template maps", true},
      {"change verdict keeps changes", R"({"verdict": "CHANGE"})", "Smallest available adjustment levels", true},
  };
  for (const Case& c : cases) {
    Json d = base_diagnosis();
    // Under merge-patch rules a null deletes the key, so the null match_count tests a missing
    // field, and an array replaces the old one whole instead of being merged.
    d.merge_patch(Json::parse(c.patch));
    const Json plan = build_change_plan(d, &kOneTemplate);
    const std::string reason = plan.at("reason").get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the reason is free to vary.
    EXPECT_EQ(reason.rfind(c.reason_start, 0), 0u) << c.name << ": " << reason;
    EXPECT_EQ(plan.contains("gate_verdict"), c.gate_verdict) << c.name;
    EXPECT_EQ(plan.at("policy"), CHANGE_PLAN_POLICY);
    if (plan.at("decision") == "NO CHANGE") {
      EXPECT_TRUE(plan.at("changes").empty()) << c.name;
      EXPECT_EQ(plan.at("matches_to_watch"), 0) << c.name;
    }
  }
}

// Two metrics are bad here, shots_against by comparison and fouls by signal, but the single entry
// moves goals_for. The overlap is empty, so the plan stops with no changes and no statuses.
TEST(ChangePlan, NoTemplateForTheBadMetricIsTheLastNoChange) {
  Json d = base_diagnosis();
  d["metrics"]["fouls"] = {{"status", "ok"}, {"signal", true}, {"league_percentile", 10}};
  const Json only_fouls = Json::array({entry("x", "formation", {"goals_for"})});
  const Json plan = build_change_plan(d, &only_fouls);
  EXPECT_EQ(plan.at("decision"), "NO CHANGE");
  EXPECT_EQ(plan.at("reason"), "No catalogue template maps to the available underperforming statistics.");
  EXPECT_TRUE(plan.at("instruction_statuses").empty());
}

// Uses the same 40 to 60 split that stops a plan in ExitChain. A non-empty player_signals list is
// what lifts that stop.
TEST(ChangePlan, PlayerSignalsLetPersonnelHeavyDiagnosesThrough) {
  Json d = base_diagnosis();
  d["tactic_vs_personnel"]["tactic"]["share_pct"] = 40;
  d["tactic_vs_personnel"]["personnel"]["share_pct"] = 60;
  d["tactic_vs_personnel"]["player_signals"] = Json::array({{{"player", "A"}}});
  const Json plan = build_change_plan(d, &kOneTemplate);
  EXPECT_EQ(plan.at("decision"), "TEST CHANGES");
}

// Two matches end the plan at the first exit, yet the need is still filled in, so it must not
// depend on reaching the later steps. Either a personnel signal count or a position mismatch is
// enough to create it.
TEST(ChangePlan, RecruitmentNeedIsBuiltWhateverTheDecision) {
  Json d = base_diagnosis();
  d["match_count"] = 2;
  d["tactic_vs_personnel"]["signal_counts"]["personnel"] = 2;
  const Json plan = build_change_plan(d, &kOneTemplate);
  EXPECT_EQ(plan.at("decision"), "NO CHANGE");
  ASSERT_TRUE(plan.at("recruitment_need").is_object());
  EXPECT_EQ(plan.at("recruitment_need").at("status"), "insufficient evidence");
  EXPECT_EQ(plan.at("recruitment_need").at("validation_required").size(), 3u);

  Json mismatch = base_diagnosis();
  mismatch["tactic_vs_personnel"]["position_mismatch_instances"] = 1;
  EXPECT_TRUE(build_change_plan(mismatch, &kOneTemplate).at("recruitment_need").is_object());
  // With neither trigger the key stays in the plan with a null value, so readers can look it up
  // without checking that it exists.
  EXPECT_TRUE(build_change_plan(base_diagnosis(), &kOneTemplate).at("recruitment_need").is_null());
}

// A plan takes one change per level, the first eligible entry in catalogue order, sorts them from
// the smallest adjustment to the largest and stops at three.
TEST(ChangePlan, LevelChoice) {
  struct Case {
    const char* name;
    Json catalogue;
    bool player_signals;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> sa = {"shots_against"};
  // In the five-level row the catalogue runs f, s, t, o, i but the plan gives i, o, t, so
  // structure and formation fall off the end. Duty and player instruction entries drop out when
  // there are no player signals. An entry without a status or without should_move_statistics is
  // passed over, not treated as an error.
  const std::vector<Case> cases = {
      {"first role template wins its level",
       Json::array({entry("role1", "role", sa), entry("role2", "role", sa), entry("form", "formation", sa)}), true,
       {"role1", "form"}},
      {"five levels give the three smallest",
       Json::array({entry("f", "formation", sa), entry("s", "structure", sa), entry("t", "transition", sa),
                    entry("o", "team instruction out of possession", sa), entry("i", "team instruction in possession", sa)}),
       false, {"i", "o", "t"}},
      {"player levels need player signals",
       Json::array({entry("d", "duty", sa), entry("p", "player instruction", sa), entry("f", "formation", sa)}), false,
       {"f"}},
      {"player levels first with player signals",
       Json::array({entry("f", "formation", sa), entry("d", "duty", sa), entry("p", "player instruction", sa)}), true,
       {"p", "d", "f"}},
      {"unknown level sorts last",
       Json::array({entry("u", "mood", sa), entry("f", "formation", sa)}), false, {"f", "u"}},
      {"only template and verified entries",
       Json::array({entry("x", "role", sa, "retired"), entry("v", "formation", sa, "verified"),
                    Json{{"id", "n"}, {"display_name", "n"}, {"level", "structure"}, {"should_move_statistics", sa}}}),
       true, {"v"}},
      {"entries not covering a signal are skipped",
       Json::array({entry("a", "role", {"fouls"}), entry("b", "formation", sa),
                    Json{{"id", "c"}, {"display_name", "c"}, {"level", "duty"}, {"status", "template"}}}),
       true, {"b"}},
      {"empty catalogue", Json::array(), true, {}},
  };
  for (const Case& c : cases) {
    Json d = base_diagnosis();
    if (c.player_signals) d["tactic_vs_personnel"]["player_signals"] = Json::array({{{"player_id", "9"}}});
    const Json plan = build_change_plan(d, &c.catalogue);
    EXPECT_EQ(ids(plan.at("changes")), c.expected) << c.name;
    // Five matches to watch go with a plan that has changes, and zero with an empty one.
    EXPECT_EQ(plan.at("matches_to_watch"), c.expected.empty() ? 0 : 5) << c.name;
  }
}

TEST(ChangePlan, ChangeRecordAndPercentileText) {
  Json d = base_diagnosis();
  d["tactic_vs_personnel"]["player_signals"] = Json::array({{{"player_id", "9"}}});
  // 32.5 and 33.5 print as 32nd and 34th, so halves round to the even number; rounding halves up
  // would give 33rd for the first.
  d["metrics"]["shots_against"]["league_percentile"] = 32.5;
  d["metrics"]["fouls"] = {{"status", "ok"}, {"signal", true}, {"league_percentile", 33.5}};
  // The duty entry lists fouls first and also xg_for, which is not a bad metric here. So
  // statistics holds just the two bad ones, while expected_effect_statistics keeps the entry's
  // full list in its own order.
  const Json catalogue = Json::array({entry("duty", "duty", {"fouls", "shots_against", "xg_for"}, "verified"),
                                      entry("form", "formation", {"fouls"})});
  const Json plan = build_change_plan(d, &catalogue);
  ASSERT_EQ(plan.at("changes").size(), 2u);
  const Json& c = plan.at("changes")[0];
  // Signal order is the diagnosis's metric order, not the catalogue's.
  EXPECT_EQ(c.at("reason"), "shots_against at 32nd league percentile; fouls at 34th league percentile");
  EXPECT_EQ(c.at("statistics"), Json::array({"shots_against", "fouls"}));
  EXPECT_EQ(c.at("metrics_to_watch"), c.at("statistics"));
  EXPECT_EQ(c.at("expected_effect_statistics"), Json::array({"fouls", "shots_against", "xg_for"}));
  EXPECT_EQ(c.at("player_evidence"), d["tactic_vs_personnel"]["player_signals"]);
  EXPECT_EQ(c.at("name"), "duty name");
  EXPECT_EQ(c.at("matches_to_watch"), 5);
  // The formation change carries no player evidence although the diagnosis has some; the duty
  // change above gets the whole list.
  EXPECT_TRUE(plan.at("changes")[1].at("player_evidence").empty());
  // Statuses are not in change order, since the verified duty entry is the first change.
  EXPECT_EQ(plan.at("instruction_statuses"), Json::array({"template", "verified"}));
  EXPECT_EQ(plan.at("decision"), "TEST CHANGES");
}

// The gate acts after the changes are chosen, so the same entries in the same order move to
// ideas_to_test. Their statuses stay listed, once each, while changes is emptied and the watch
// count drops to 0.
TEST(ChangePlan, GateVerdictDemotesChangesToIdeas) {
  Json d = base_diagnosis();
  d["verdict"] = "NO_CHANGE";
  const Json catalogue = Json::array({entry("a", "structure", {"shots_against"}), entry("b", "formation", {"shots_against"})});
  const Json plan = build_change_plan(d, &catalogue);
  EXPECT_EQ(plan.at("decision"), "NO CHANGE");
  EXPECT_TRUE(plan.at("changes").empty());
  EXPECT_EQ(plan.at("matches_to_watch"), 0);
  EXPECT_EQ(ids(plan.at("ideas_to_test")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plan.at("gate_verdict"), "NO_CHANGE");
  EXPECT_EQ(plan.at("instruction_statuses"), Json::array({"template"}));
  EXPECT_EQ(plan.at("reason").get<std::string>().rfind("VANTOR gate verdict is NO CHANGE: no change is recommended.", 0), 0u);
  // Checks the key order as well, since the plan keeps its keys in the order they were set; the
  // two gate keys come last.
  std::vector<std::string> keys;
  for (auto it = plan.begin(); it != plan.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"decision", "reason", "changes", "instruction_statuses", "matches_to_watch",
                                            "recruitment_need", "policy", "gate_verdict", "ideas_to_test"}));
}

TEST(ChangePlan, SeasonRowPercentilesComeFirst) {
  CompactTable rows({"team_id", "competition_id", "team_slot", "shots_against_per_match_percentile",
                     "shots_against_percentile"});
  // The first row belongs to another competition and the third repeats the matching key with 5, so
  // reading either would print 1st or 5th. The ids are strings here and numbers in the diagnosis,
  // and must still match.
  rows.append_json_row({{"team_id", "7"}, {"competition_id", "98"}, {"team_slot", "0"},
                        {"shots_against_per_match_percentile", "1"}, {"shots_against_percentile", "1"}});
  rows.append_json_row({{"team_id", "7"}, {"competition_id", "99"}, {"team_slot", "0"},
                        {"shots_against_per_match_percentile", ""}, {"shots_against_percentile", "41.5"}});
  rows.append_json_row({{"team_id", "7"}, {"competition_id", "99"}, {"team_slot", "0"},
                        {"shots_against_per_match_percentile", "5"}, {"shots_against_percentile", "5"}});
  auto reason = [&](const Json& d) {
    return build_change_plan(d, &kOneTemplate, &rows).at("changes")[0].at("reason").get<std::string>();
  };
  // First matching row; empty per-match column falls back to the season column.
  EXPECT_EQ(reason(base_diagnosis()), "shots_against at 42nd league percentile");
  // No row has slot 1, so the text falls back to the diagnosis's own 22.4, printed as 22nd.
  // Without a slot in the context the slot 0 row is still found.
  Json other_slot = base_diagnosis();
  other_slot["team_season_context"]["team_slot"] = 1;
  EXPECT_EQ(reason(other_slot), "shots_against at 22nd league percentile");
  Json missing_slot = base_diagnosis();
  missing_slot["team_season_context"].erase("team_slot");
  EXPECT_EQ(reason(missing_slot), "shots_against at 42nd league percentile");
}

// An entry without a status is skipped, but one that reaches the plan must have a level and a
// display name, or the call throws instead of writing a partial change.
TEST(ChangePlan, MissingFieldsOfAProposedEntryAreKeyErrors) {
  const Json no_level = Json::array({Json{{"id", "a"}, {"display_name", "a"}, {"status", "template"},
                                          {"should_move_statistics", {"shots_against"}}}});
  const Json no_name = Json::array({Json{{"id", "a"}, {"level", "role"}, {"status", "template"},
                                         {"should_move_statistics", {"shots_against"}}}});
  Json d = base_diagnosis();
  d["tactic_vs_personnel"]["player_signals"] = Json::array({1});
  EXPECT_THROW(build_change_plan(d, &no_level), KeyError);
  EXPECT_THROW(build_change_plan(d, &no_name), KeyError);
}

TEST(ChangePlan, CatalogueLoader) {
  testing::ScratchInstall install;
  // No installed catalogue: the plan fails rather than falling back.
  EXPECT_THROW(load_instruction_catalogue(), FileNotFoundError);
  EXPECT_THROW(build_change_plan(base_diagnosis()), FileNotFoundError);
  // A decoy in the working folder is never read: the default lives under the install root.
  const fs::path before = fs::current_path();
  // The decoy is valid and holds an empty list, so reading it would return quietly; the exception
  // below shows that the default path ignores the working folder.
  fs::create_directories(install / "cwd" / "config");
  std::ofstream(install / "cwd" / "config" / "fm27_instructions.json") << R"({"instructions": []})";
  fs::current_path(install / "cwd");
  EXPECT_THROW(load_instruction_catalogue(), FileNotFoundError);
  // A path the caller gives stays as given (relative to the working folder).
  EXPECT_TRUE(load_instruction_catalogue("config/fm27_instructions.json").empty());
  // The working folder belongs to the whole process, so it has to be put back or later relative
  // paths would resolve inside the scratch install.
  fs::current_path(before);

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next load. Valid JSON without "instructions" gives KeyError, and text that does not parse
  // gives ValueError.
  std::ofstream(install.root() / "config" / "fm27_instructions.json") << R"({"other": []})";
  EXPECT_THROW(load_instruction_catalogue(), KeyError);
  std::ofstream(install.root() / "config" / "fm27_instructions.json") << "{not json";
  EXPECT_THROW(load_instruction_catalogue(), ValueError);

  fs::remove(install.root() / "config" / "fm27_instructions.json");
  install.copy_config({"fm27_instructions.json"});
  const Json plan = build_change_plan(base_diagnosis());
  EXPECT_EQ(plan.at("decision"), "TEST CHANGES");
}

// Every statistic the shipped catalogue names is one the diagnosis writes, at every level.
TEST(ChangePlan, ShippedCatalogueNamesDiagnosisMetrics) {
  testing::ScratchInstall install;
  install.copy_config({"fm27_instructions.json", "fm27_diagnosis_metrics.json"});
  const Json catalogue = load_instruction_catalogue();
  const Json metrics_cfg = load_json_file(install.root() / "config" / "fm27_diagnosis_metrics.json");
  // A statistic may be named either in the built-in METRICS list or in the metrics config, so the
  // two are joined before the check.
  std::set<std::string> known(METRICS.begin(), METRICS.end());
  for (auto it = metrics_cfg.at("metrics").begin(); it != metrics_cfg.at("metrics").end(); ++it) known.insert(it.key());
  std::set<std::string> levels;
  ASSERT_GE(catalogue.size(), 20u);
  ASSERT_LE(catalogue.size(), 30u);
  for (const Json& e : catalogue) {
    EXPECT_EQ(e.at("status"), "template") << e.at("id");
    levels.insert(e.at("level").get<std::string>());
    // An entry with no statistics could never cover a bad metric, so it would sit in the catalogue
    // without being proposed.
    ASSERT_FALSE(e.at("should_move_statistics").empty()) << e.at("id");
    for (const Json& m : e.at("should_move_statistics"))
      EXPECT_TRUE(known.contains(m.get<std::string>())) << e.at("id") << ": " << m;
  }
  // Equality works both ways: each level in LEVEL_ORDER needs an entry, and a misspelt level fails
  // here, where a plan would just sort it last.
  EXPECT_EQ(levels, std::set<std::string>(LEVEL_ORDER.begin(), LEVEL_ORDER.end()));
}

}  // namespace

// The number is rounded before its ending is chosen, so 2.4 becomes 2nd and 41.5 becomes 42nd. 11,
// 12 and 13 take "th" despite their last digit, and both 0 and 100 are valid.
TEST(ChangePlan, PercentilesReadWithTheirOrdinal) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0th"}, {1, "1st"}, {2.4, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"},
      {21, "21st"}, {22, "22nd"}, {41.5, "42nd"}, {100, "100th"},
      // Outside 0-100 there is no percentile to print.
      {101, "unavailable"}, {111, "unavailable"}, {-1, "unavailable"}};
  for (const auto& [p, want] : cases) EXPECT_EQ(percentile_ordinal(p), want) << p;
}

}  // namespace fmk::diagnosis
