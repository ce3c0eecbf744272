/*
 * Checks how a finished search report is turned into the view for a search mode. Filters are first
 * completed by a preset; the view then filters or orders the candidates against a benchmark or
 * reference player and explains itself in a note and a count of those left out. One small report
 * feeds the table of modes and is compared with a copy afterwards, because several views are drawn
 * from the same report.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/recruitment/search_modes.hpp"

namespace fmk::recruitment {
namespace {

Json result(const char* id, Json quality, Json attributes) {
  return {{"player_id", id}, {"name", std::string("N") + id}, {"player_quality", quality}, {"attributes", attributes}};
}

// The four candidates cover the edge cases: 1 and 2 are rated 80 and 70, 3 has attributes but no
// quality, and 4 has a quality but no usable attribute. Modes that do not reorder keep them in
// this order.
Json report_with(Json incumbents) {
  return {{"incumbents", std::move(incumbents)},
          {"results",
           {result("1", 80.0, {{"finishing", 15}, {"pace", 12}}), result("2", 70.0, {{"finishing", 10}, {"pace", 12}}),
            result("3", nullptr, {{"finishing", 15}, {"pace", 13}}), result("4", 60.0, {{"finishing", nullptr}})}}};
}

std::vector<std::string> ids(const Json& view) {
  std::vector<std::string> out;
  for (const Json& r : view["results"]) out.push_back(r["player_id"]);
  return out;
}

TEST(SearchModes, PresetAndSimilarity) {
  EXPECT_EQ(preset("young", Json::object()), (Json{{"age_max", 21}, {"sort", "attribute_score"}}));
  // A user's own age limit and sort survive the preset. A sort of player_quality does not: the
  // next line shows it giving way to the mode's own sort.
  EXPECT_EQ(preset("young", {{"age_max", 19}, {"sort", "age"}}), (Json{{"age_max", 19}, {"sort", "age"}}));
  EXPECT_EQ(preset("young", {{"sort", "player_quality"}})["sort"], "attribute_score");
  EXPECT_EQ(preset("upgrade", {{"sort", "player_quality"}}), (Json{{"sort", "player_quality"}}));
  // Similarity is 100 minus the average gap as a share of 19, the widest possible. Both gaps here
  // are 19, so it is 0, over 2 shared attributes. An attribute that is null or on one side only is
  // skipped, and with none shared there is no score.
  EXPECT_EQ(similarity({{"a", 1}, {"b", 20}}, {{"a", 20}, {"b", 1}}), std::make_pair(std::optional<double>(0.0), 2));
  EXPECT_EQ(similarity({{"a", 7}, {"b", 9}}, {{"a", 7}, {"b", 9}, {"c", 1}}),
            std::make_pair(std::optional<double>(100.0), 2));
  EXPECT_EQ(similarity({{"a", nullptr}}, {{"a", 3}}), std::make_pair(std::optional<double>(), 0));
}

TEST(SearchModes, EveryModesView) {
  const Json incumbents = {{{"player_id", "i1"}, {"name", "Best"}, {"player_quality", 70.0}},
                           {{"player_id", "i2"}, {"name", "Second"}, {"player_quality", 65.0}},
                           {{"player_id", "i3"}, {"name", "Unrated"}, {"player_quality", nullptr}}};
  const Json report = report_with(incumbents);
  const Json before = report;
  const Json squad_attrs = {{"finishing", 10}, {"pace", 12}};
  // Only i3 has squad attributes; any other id gets a Json null, which is how the lookup reports
  // an unknown player.
  const AttributesOf lookup = [&](const std::string& id) { return id == "i3" ? squad_attrs : Json(nullptr); };
  // Upgrade needs a quality strictly above 70, so 2 drops out for being equal, 3 for being unrated
  // and 4 for being lower. Similar to 1 puts 3 first (average gap 0.5) ahead of 2 (2.5); the
  // reference itself is neither listed nor counted as left out, which leaves just 4 in that count.
  const struct {
    const char* name;
    const char* mode;
    std::optional<std::string> replace_id, like_id;
    std::vector<std::string> ids;
    long long left_out;
    const char* note;
  } cases[] = {
      {"upgrade drops equal and unrated", "upgrade", {}, {}, {"1"}, 3, "only candidates above Best (70.0)"},
      {"unknown mode is upgrade", "nonsense", {}, {}, {"1"}, 3, "only candidates above Best (70.0)"},
      {"replace keeps equal", "replace", "i2", {}, {"1", "2"}, 2, "candidates at or above Second (65.0)"},
      {"replace unknown id uses best", "replace", "zz", {}, {"1", "2"}, 2, "candidates at or above Best (70.0)"},
      {"similar to a candidate", "similar", {}, "1", {"3", "2"}, 1, "ordered by role-attribute similarity to N1"},
      {"similar to a squad player", "similar", {}, "i3", {"2", "1", "3"}, 1,
       "ordered by role-attribute similarity to Unrated"},
      {"similar without reference", "similar", {}, "nobody", {"1", "2", "3", "4"}, 0,
       "choose a reference player (a candidate or a squad player) to find similar profiles"},
      {"young", "young", {}, {}, {"1", "2", "3", "4"}, 0,
       "age 21 and under unless set; ordered by attribute score; potential is hidden in realism mode"},
      {"custom", "custom", {}, {}, {"1", "2", "3", "4"}, 0, "the search exactly as filtered"},
  };
  for (const auto& c : cases) {
    // The call is qualified because argument-dependent lookup on the standard library arguments
    // would also find std::apply, which competes with the two-argument calls further down.
    const Json view = recruitment::apply(report, c.mode, c.replace_id, c.like_id, lookup);
    EXPECT_EQ(ids(view), c.ids) << c.name;
    EXPECT_EQ(view["left_out"], c.left_out) << c.name;
    EXPECT_EQ(view["note"], c.note) << c.name;
    // Read from the view and not from the case, since an unknown mode comes back as upgrade.
    const std::string mode = view["mode"];
    EXPECT_EQ(view.contains("choices"), mode == "replace" || mode == "similar") << c.name;
  }
  EXPECT_EQ(report, before);  // a view never changes the report

  const Json replace = recruitment::apply(report, "replace", std::string("i2"));
  EXPECT_EQ(replace["label"], "Replace player");
  EXPECT_EQ(replace["results"][1]["vs_benchmark"], 5.0);
  EXPECT_EQ(replace["benchmark"], (Json{{"name", "Second"}, {"player_id", "i2"}, {"player_quality", 65.0},
                                        {"basis", "replaced player"}}));
  // Three squad players exist, but the unrated one offers no quality to compare with and is not a
  // choice.
  EXPECT_EQ(replace["choices"].size(), 2u);
  const Json similar = recruitment::apply(report, "similar", std::nullopt, std::string("1"));
  // Gaps of 0 and 1 average 0.5, so the similarity is 100 - 50 / 19, shown as 97.4 after rounding
  // to one decimal.
  EXPECT_EQ(similar["results"][0]["similarity"], round(1000.0 - 0.5 * 1000.0 / 19.0) / 10.0);
  EXPECT_EQ(similar["results"][0]["similarity_attributes"], 2);
  EXPECT_EQ(similar["reference"], (Json{{"player_id", "1"}, {"name", "N1"}}));
  EXPECT_EQ(similar["choices"].size(), 3u);

  // Without squad players there is no benchmark, and upgrade then keeps even the unrated candidate
  // instead of filtering everyone out.
  const Json empty = report_with(Json::array());
  const Json upgrade = recruitment::apply(empty, "upgrade");
  EXPECT_EQ(ids(upgrade), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(upgrade["benchmark"].is_null());
  EXPECT_EQ(upgrade["note"], "no squad player at this position and role: every candidate is shown");
  EXPECT_EQ(recruitment::apply(empty, "replace")["note"], "no rated squad player at this position and role to replace");
}

}  // namespace
}  // namespace fmk::recruitment
