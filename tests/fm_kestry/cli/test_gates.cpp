#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/gates.hpp"

namespace fmk::cli {
namespace {

// A sidecar in the shape the import writes, with the awkward entries the resolver must survive.
Json sidecar() {
  return Json::parse(R"({
    "schema_version": 1,
    "fields": {
      "minutes": {"status": "save_consistent"},
      "season.goals": {"status": "verified"},
      "season.expected_goals": {"status": "approximate"},
      "season.expected_assists": {"status": "unconfirmed"},
      "goals_per90": {"status": "derived", "inputs": ["season.goals", "minutes"]},
      "xg_per90": {"status": "derived", "inputs": ["season.expected_goals", "season.goals"]},
      "xa_per90": {"status": "derived", "inputs": ["season.expected_assists", "minutes"]},
      "pass_completion": {"status": "save_consistent"},
      "tackles_per90": "verified",
      "shots_per90": {"status": "suspect"},
      "a": {"status": "derived", "inputs": ["b"]},
      "b": {"status": "derived", "inputs": ["a"]},
      "no_inputs": {"status": "derived", "inputs": []},
      "p": {"status": "proxy"},
      "u": {"status": "unavailable"},
      "proxy_first": {"status": "derived", "inputs": ["p", "u"]},
      "left": {"status": "derived", "inputs": ["season.goals"]},
      "right": {"status": "derived", "inputs": ["season.goals", "left"]},
      "diamond": {"status": "derived", "inputs": ["left", "right"]},
      "no_status": {"source": "somewhere"},
      "null_entry": null,
      "ca": {"status": "unavailable"},
      "attribute.composure": {"status": "verified", "source": "players.attributes.composure"}
    }
  })");
}

TEST(Gates, InheritedStatus) {
  const auto status = _inherited_field_status(sidecar()["fields"]);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"season.goals", "verified"},
      {"tackles_per90", "verified"},                  // a bare status word
      {"goals_per90", "save_consistent"},             // worst input
      {"xg_per90", "approximate"},
      {"player_season_stats.minutes", "save_consistent"},  // falls back to the name after the last dot
      {"a", "unavailable"},                           // a cycle
      {"no_inputs", "unavailable"},
      {"proxy_first", "proxy"},                       // equal rank: the first input's own word
      {"diamond", "verified"},                        // a shared input is not a cycle
      {"no_status", "unavailable"},
      {"null_entry", "unavailable"},
      {"never_heard_of", "unavailable"},
      {"composure", "verified"},  // an attribute the registry keeps under "attribute."
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(status(name), expected) << name;
}

TEST(Gates, RankOrder) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"verified", 0}, {"approximate", 1}, {"save_consistent", 2}, {"unconfirmed", 3},
      {"suspect", 4},  {"unavailable", 5}, {"proxy", 5},           {"derived", 5}};
  for (const auto& [word, rank] : cases) EXPECT_EQ(gate_status_rank(word), rank) << word;
}

TEST(Gates, EnforceMetricStatusNullsWeakMetricsOnly) {
  Json row = Json::parse(R"({"name": "A", "goals_per90": 0.5, "xa_per90": 0.2, "shots_per90": 3.1,
                             "pass_completion": 0.81, "tackles_per90": 1.2, "ca": 150})");
  auto out = enforce_metric_status({row}, sidecar());
  ASSERT_EQ(out.size(), 1u);
  const Json& r = out[0];
  EXPECT_EQ(r["goals_per90"], 0.5);       // save_consistent stays
  EXPECT_EQ(r["pass_completion"], 0.81);
  EXPECT_EQ(r["tackles_per90"], 1.2);
  EXPECT_TRUE(r["xa_per90"].is_null());   // unconfirmed
  EXPECT_TRUE(r["shots_per90"].is_null());  // suspect
  EXPECT_EQ(r["ca"], 150);                // not a performance metric
  EXPECT_FALSE(r.contains("xg_per90"));   // absent metrics are not added
  EXPECT_EQ(r.size(), row.size());
  EXPECT_EQ(row["xa_per90"], 0.2);        // the caller's row is untouched

  // Without a field map every metric is unavailable.
  Json all = Json::object();
  for (auto m : PERFORMANCE_METRIC_FIELDS) all[std::string(m)] = 1.0;
  for (const Json& side : {Json::parse(R"({"schema_version": 1})"), Json(nullptr)}) {
    auto nulled = enforce_metric_status({all}, side);
    for (auto m : PERFORMANCE_METRIC_FIELDS) EXPECT_TRUE(nulled[0][std::string(m)].is_null()) << m;
  }
}

TEST(Gates, ApplyFieldStatus) {
  struct Case {
    const char* row;
    Json side;
    std::vector<std::string> not_verified;
    std::string confidence;
  };
  const Json no_fields = Json::parse(R"({"schema_version": 1})");
  const Json all_verified = Json::parse(R"({"fields": {"minutes": "verified", "season.goals": "verified"}})");
  const std::vector<Case> cases = {
      {R"({"confidence": "high"})", no_fields, {"minutes (unavailable)"}, "medium"},
      {R"({"confidence": "high",
           "performance_metric_evidence": {"goals_per90": {"raw_value": 0.5}, "xg_per90": {"raw_value": 0.4}},
           "missing_evidence_fields": ["ca", "goals_per90", "unknown_field"],
           "missing_fields": ["shots_per90"]})",
       sidecar(),
       {"minutes (save_consistent)", "goals_per90 (save_consistent)", "xg_per90 (approximate)", "ca (unavailable)"},
       "medium"},
      {R"({"confidence": "low", "missing_evidence_fields": [], "missing_fields": ["shots_per90"]})", sidecar(),
       {"minutes (save_consistent)", "shots_per90 (suspect)"}, "low"},
      {R"({"confidence": "high", "performance_metric_evidence": {"season.goals": {}}})", all_verified, {}, "high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto out = apply_field_status({Json::parse(c.row)}, c.side);
    const Json& r = out[0];
    std::vector<std::string> got;
    for (const auto& v : r["performance_inputs_not_verified"]) got.push_back(v.get<std::string>());
    EXPECT_EQ(got, c.not_verified);
    EXPECT_EQ(r["confidence"], c.confidence);
  }
  auto stamped = apply_field_status({Json::parse(cases[1].row)}, sidecar());
  EXPECT_EQ(stamped[0]["performance_metric_evidence"]["goals_per90"]["status"], "save_consistent");
  EXPECT_EQ(stamped[0]["performance_metric_evidence"]["xg_per90"]["status"], "approximate");
  EXPECT_EQ(stamped[0]["performance_metric_evidence"]["xg_per90"]["raw_value"], 0.4);
}

}  // namespace
}  // namespace fmk::cli
