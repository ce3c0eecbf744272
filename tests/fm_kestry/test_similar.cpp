/*
 * Checks the search for players similar to a target. It takes a table, the target's ID and feature
 * names, scales each feature by its spread over the table, and returns the other rows from nearest
 * to farthest. Small tables keep the distances easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/similar.hpp"
#include "support/tables.hpp"

namespace fmk::similar {
namespace {

using fmk::testing::table_of;

// Takes the IDs in result order as text, so numeric and text IDs compare alike.
std::vector<std::string> ids(const std::vector<Json>& results) {
  std::vector<std::string> out;
  for (const Json& r : results) out.push_back(value_text(r.at("player_id")));
  return out;
}

TEST(FindSimilar, StandardisedDistanceOverSharedFeatures) {
  // `flat` never varies and is never compared. The target lacks `b`, which still shapes its statistics.
  const auto pool = table_of({
      {{"player_id", 1}, {"name", "T"}, {"a", 0.0}, {"b", nullptr}, {"flat", 5}, {"kestry_score", nullptr},
       {"performance_pool", "{\"preset\": \"all\"}"}},
      {{"player_id", 2}, {"name", "near"}, {"a", 1.0}, {"b", 10.0}, {"flat", 5}},
      {{"player_id", 3}, {"name", "far"}, {"a", 3.0}, {"b", 0.0}, {"flat", 5}},
      {{"player_id", 4}, {"name", "no shared feature"}, {"a", nullptr}, {"b", 3.0}, {"flat", 5}},
      {{"player_id", 1}, {"name", "same id"}, {"a", 0.0}},
  });
  // The last row shares the target's ID and is left out of the results, yet its `a` still counts
  // in the statistics. "missing" is in no row and is passed over.
  const auto out = find_similar(pool, "1", {"a", "b", "flat", "missing"});
  ASSERT_EQ(ids(out), (std::vector<std::string>{"2", "3"}));
  // a over the rows that have it: 0, 1, 3, 0 -> mean 1, deviation sqrt(1.5).
  EXPECT_EQ(out[0].at("distance"), 0.8165);
  // 3 / 1.2247 = 2.4495, as 1 / 1.2247 = 0.8165 for the nearer row. Exact comparison works because
  // distances are rounded to four places.
  EXPECT_EQ(out[1].at("distance"), 2.4495);
  EXPECT_EQ(out[0].at("features_compared"), Json::parse(R"(["a"])"));
  EXPECT_EQ(out[0].at("feature_count"), 1);
  EXPECT_EQ(out[0].at("evidence_status"), "derived");
  std::vector<std::string> keys;
  for (auto it = out[0].begin(); it != out[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"player_id", "name", "club", "position", "role_profile", "distance",
                                            "features_compared", "feature_count", "pool", "evidence_status"}));
  // A negative limit gives an empty result, not an error or the full list.
  EXPECT_TRUE(find_similar(pool, "1", {"a"}, -1).empty());
  EXPECT_EQ(find_similar(pool, "1", {"a"}, 1).size(), 1u);
}

TEST(FindSimilar, ScoreAloneAndTiesByIdText) {
  const auto pool = table_of({
      {{"player_id", "t"}, {"kestry_score", 50.0}},
      {{"player_id", "99"}, {"kestry_score", 60.0}},
      {{"player_id", "100"}, {"kestry_score", 40.0}},
  });
  // Both scores lie 10 from the target's 50, so the ID decides, as text: "100" comes before "99".
  EXPECT_EQ(ids(find_similar(pool, "t", {})), (std::vector<std::string>{"100", "99"}));
}

TEST(FindSimilar, Errors) {
  // The text "n/a" is no number, so player 7 exists but has nothing to compare.
  const auto pool = table_of({{{"player_id", 7}, {"a", "n/a"}}, {{"player_id", 8}, {"a", nullptr}}});
  auto message = [&](const char* id) -> std::string {
    try {
      find_similar(pool, id, {"a"});
    } catch (const ValueError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message("9"), "Player ID '9' was not found in the selected pool");
  EXPECT_EQ(message("7"), "No comparable Kestry metrics or role scores are available");
}

}  // namespace
}  // namespace fmk::similar
