/*
 * Checks the staff scoring chain in tables of small hand-built JSON: raw save values are decoded
 * into "staff." fields, field statuses decide which of those may count, a weighted fit is scored
 * from them, and a value is scored from the fit and other components. Each stage gets its own
 * literal input and not the output of the stage before, so a failure points at one function.
 * Throughout, a null expectation means that no number may be produced. The recurring rule is that
 * one missing or ineligible weighted input voids the whole result and is reported by name, never
 * skipped or counted as zero.
 */
#include "fm_kestry/recruitment/staff/value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fmk::recruitment::staff {
namespace {

// Every entry is 50 except index 3, so a decoder that reads a neighbouring index gives 10 where 12
// is expected. Blocks of three or fewer values have no index 3 and stay all 50.
Json block_of(int size, int at3 = 62) {
  Json b = Json::array();
  for (int i = 0; i < size; ++i) b.push_back(50);
  if (size > 3) b[3] = at3;
  return b;
}

// Starts from a row in which every source form can be decoded, so each case states only what it
// changes.
Json row_with(Json extra) {
  Json row = Json{{"uid", 1}, {"staff_block_raw", block_of(26)}, {"personality", {{"adaptability", 14}}},
                  {"preference_slots", {{"preference_slot_0", 12}}}};
  // Replaces whole top-level keys and does not merge: a patch with its own "personality" drops the
  // default adaptability.
  for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
  return row;
}

TEST(StaffDecode, SourceFormsAndScales) {
  struct Case {
    const char* name;
    const char* source;
    Json row_patch;
    Json expected;  // null: no value
  };
  // The expected block and preference100 numbers follow value / 5, rounded half up and held to
  // 1-20: 62 gives 12.4 and so 12, 62.5 gives 12.5 and so 13, 0 is raised to 1, and 140 gives 28
  // and is cut to 20. Personality and plain preference values are already on 1-20, so they are not
  // scaled, and 21 or 0 there means no value. A block of 25 values is refused outright, even
  // though index 3 exists in it.
  const Case cases[] = {
      {"block index 3 of 62", "block:3", Json::object(), 12},
      {"block 0 gives 1", "block:3", {{"staff_block_raw", block_of(26, 0)}}, 1},
      {"block 62.5 rounds half up", "block:3", {{"staff_block_raw", [] { Json b = block_of(26); b[3] = 62.5; return b; }()}}, 13},
      {"block of 25 values", "block:3", {{"staff_block_raw", block_of(25)}}, nullptr},
      {"block given as a map", "block:3", {{"staff_block_raw", {{"3", 62}}}}, nullptr},
      {"index outside the block", "block:26", Json::object(), nullptr},
      {"negative index", "block:-1", Json::object(), nullptr},
      {"malformed index", "block:x", Json::object(), nullptr},
      {"truth value in the block", "block:3", {{"staff_block_raw", [] { Json b = block_of(26); b[3] = true; return b; }()}}, nullptr},
      {"text in the block", "block:3", {{"staff_block_raw", [] { Json b = block_of(26); b[3] = "62"; return b; }()}}, nullptr},
      {"block value above 100 clamps", "block:3", {{"staff_block_raw", block_of(26, 140)}}, 20},
      {"personality whole", "personality.adaptability", Json::object(), 14},
      {"personality fraction cut", "personality.adaptability", {{"personality", {{"adaptability", 14.7}}}}, 14},
      {"personality 21", "personality.adaptability", {{"personality", {{"adaptability", 21}}}}, nullptr},
      {"personality absent name", "personality.loyalty", Json::object(), nullptr},
      {"preference on 1-20", "preference:0", Json::object(), 12},
      {"preference 0", "preference:0", {{"preference_slots", {{"preference_slot_0", 0}}}}, nullptr},
      {"preference100 0", "preference100:0", {{"preference_slots", {{"preference_slot_0", 0}}}}, 1},
      {"preference100 62", "preference100:0", {{"preference_slots", {{"preference_slot_0", 62}}}}, 12},
      {"preference100 62.5", "preference100:0", {{"preference_slots", {{"preference_slot_0", 62.5}}}}, 13},
      {"preference100 63", "preference100:0", {{"preference_slots", {{"preference_slot_0", 63}}}}, 13},
      {"preference100 2", "preference100:0", {{"preference_slots", {{"preference_slot_0", 2}}}}, 1},
      {"preference100 103", "preference100:0", {{"preference_slots", {{"preference_slot_0", 103}}}}, 20},
      {"preference text", "preference100:0", {{"preference_slots", {{"preference_slot_0", "62"}}}}, nullptr},
      {"unknown form", "attribute:3", Json::object(), nullptr},
  };
  for (const Case& c : cases) {
    // The single source is named x, so its decoded field is "staff.x".
    const Json map = {{"sources", {{"x", {{"source", c.source}}}}}};
    const Json decoded = decode_staff(row_with(c.row_patch), map);
    // The key must be absent altogether; a key holding null would fail here.
    if (c.expected.is_null()) {
      EXPECT_FALSE(decoded.contains("staff.x")) << c.name;
    } else {
      // The null default turns a missing field into a readable mismatch instead of an exception.
      EXPECT_EQ(decoded.value("staff.x", Json()), c.expected) << c.name;
    }
  }
}

TEST(StaffDecode, KeepsTheMapsOrderAndLeavesGapsOutAndStatusesDefault) {
  const Json map = {{"sources",
                     {{"b", {{"source", "personality.adaptability"}, {"status", "save_consistent"}, {"evidence", "seen"}}},
                      {"gap", {{"source", "personality.missing"}}},
                      {"a", {{"source", "block:3"}}}}}};
  const Json decoded = decode_staff(row_with(Json::object()), map);
  // Comparing the dumped text also pins the order: b stays before a as in the map, where sorted
  // keys would swap them. The gap source has no value and leaves no key.
  EXPECT_EQ(decoded.dump(), R"({"staff.b":14,"staff.a":12})");
  // Unlike the decoded values, the statuses keep the gap entry. A source that gives no status
  // counts as "unconfirmed", and one without evidence gets an explicit null.
  const Json statuses = field_statuses(map);
  EXPECT_EQ(statuses.dump(),
            R"({"staff.b":{"status":"save_consistent","source":"personality.adaptability","evidence":"seen"},)"
            R"("staff.gap":{"status":"unconfirmed","source":"personality.missing","evidence":null},)"
            R"("staff.a":{"status":"unconfirmed","source":"block:3","evidence":null}})");
}

TEST(StaffFit, StatusLookup) {
  struct Case {
    Json statuses;
    const char* field;
    const char* expected;
  };
  // Covers the accepted shapes of a status table: with or without the "fields" wrapper, keyed by
  // the full name or its last part, and holding an object or bare text. Whatever gives no status
  // ends as "unavailable".
  const Case cases[] = {
      {{{"fields", {{"staff.a", {{"status", "verified"}}}}}}, "staff.a", "verified"},
      {{{"staff.a", {{"status", "verified"}}}}, "staff.a", "verified"},  // no fields wrapper
      {{{"fields", {{"a", "save_consistent"}}}}, "staff.a", "save_consistent"},  // last part, bare text
      {{{"fields", {{"staff.a", {{"source", "x"}}}}}}, "staff.a", "unavailable"},  // object without status
      {{{"fields", Json::object()}}, "staff.a", "unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(c.statuses, c.field), c.expected) << c.statuses.dump();
}

// Field b is kept eligible and valid in every row, so the outcome turns on the value and status of
// a alone.
TEST(StaffFit, UsesOnlyEligibleDecodedValues) {
  const Json map = {{"mapping", {{"a", "staff.a"}, {"b", "staff.b"}}}};
  const Json role = {{"weights", {{"a", 0.5}, {"b", 0.5}}}};
  auto statuses = [](const char* a_status) {
    return Json{{"fields", {{"staff.a", {{"status", a_status}}}, {"staff.b", {{"status", "save_consistent"}}}}}};
  };
  auto row = [](Json a, Json b) { return Json{{"attributes", {{"staff.a", a}, {"staff.b", b}}}}; };
  struct Case {
    const char* name;
    Json row;
    const char* a_status;
    Json fit;
  };
  // Attributes run from 1 to 20 and map to 0-100, so 20 gives 100 and 1 gives 0; with weights of
  // 0.5 each the fit is 50. Dividing by 20 instead would give 52.5. The value true must not pass
  // as the number 1.
  const Case cases[] = {
      {"every value eligible", row(20, 1), "verified", 50.0},
      {"unconfirmed field", row(20, 1), "unconfirmed", nullptr},
      {"approximate field", row(20, 1), "approximate", nullptr},
      {"value 0", row(0, 1), "verified", nullptr},
      {"value 21", row(21, 1), "verified", nullptr},
      {"value true", row(true, 1), "verified", nullptr},
      {"top-level value when attributes lack it", Json{{"attributes", {{"staff.b", 1}}}, {"staff.a", 20}}, "verified",
       50.0},
  };
  for (const Case& c : cases) {
    const Json fit = score_fit(c.row, role, map, statuses(c.a_status));
    EXPECT_EQ(fit.at("fit"), c.fit) << c.name;
    // The fit is withheld even though b could still be scored, because a partial sum would look
    // like a low fit. The reason names the weight label a, not the field "staff.a", and a keeps
    // its contribution entry with a null in it.
    if (c.fit.is_null()) {
      EXPECT_EQ(fit.at("fit_status"), "unavailable") << c.name;
      EXPECT_EQ(fit.at("fit_reason"), "staff attribute a not decoded") << c.name;
      EXPECT_EQ(fit.at("missing_attributes").at(0).at("field_status"), c.a_status) << c.name;
      EXPECT_TRUE(fit.at("attribute_contributions").at("a").at("contribution").is_null()) << c.name;
    } else {
      EXPECT_EQ(fit.at("fit_status"), "available") << c.name;
      EXPECT_DOUBLE_EQ(fit.at("attribute_contributions").at("a").at("contribution").get<double>(), 50.0) << c.name;
    }
  }
}

TEST(StaffFit, UnmappedLabelAndEmptyWeights) {
  const Json statuses = {{"fields", Json::object()}};
  // A weighted label with no mapping has no field to look up, yet it is still listed as missing.
  const Json unmapped = score_fit(Json::object(), {{"weights", {{"z", 1.0}}}}, {{"mapping", Json::object()}}, statuses);
  EXPECT_EQ(unmapped.at("missing_attributes").at(0).at("field_status"), "unavailable");
  // With no weights there is nothing to score and nothing missing, so the fit is null without a
  // reason.
  const Json empty = score_fit(Json::object(), {{"weights", Json::object()}}, {{"mapping", Json::object()}}, statuses);
  EXPECT_TRUE(empty.at("fit").is_null());
  EXPECT_TRUE(empty.at("fit_reason").is_null());
  EXPECT_TRUE(empty.at("missing_attributes").empty());
}

TEST(StaffValue, ComputedOnlyFromEveryWeightedComponent) {
  struct Case {
    const char* name;
    Json weights;  // null: no value factors at all
    Json candidate;
    Json current;
    Json value;
    // A braced single string such as {"wage"} becomes a one-element JSON array, the same shape as
    // the list it is compared with.
    Json unavailable;
  };
  // The value is the weighted sum of components: 70 * 1.0 + 2000 * -0.001 = 68, and the upgrade
  // delta is 70 - 60 = 10 against the current holder. A missing wage voids the value although the
  // fit is known. Attainability is a text label, so it can't be weighted and counts as
  // unavailable.
  const Case cases[] = {
      {"fit only", {{"fit", 1.0}}, {{"fit", 73.2}}, nullptr, 73.2, Json::array()},
      {"wage missing", {{"fit", 1.0}, {"wage", -0.001}}, {{"fit", 73.2}}, nullptr, nullptr, {"wage"}},
      {"fit and wage", {{"fit", 1.0}, {"wage", -0.001}}, {{"fit", 70.0}, {"wage", 2000}}, nullptr, 68.0, Json::array()},
      {"text component", {{"attainability", 1.0}}, {{"fit", 70.0}}, nullptr, nullptr, {"attainability"}},
      {"upgrade delta with a holder", {{"upgrade_fit_delta", 1.0}}, {{"fit", 70.0}}, {{"fit", 60.0}}, 10.0,
       Json::array()},
      {"no value factors", nullptr, {{"fit", 70.0}}, nullptr, nullptr, {"no evidence-backed value factors configured"}},
  };
  for (const Case& c : cases) {
    // Null weights leave the value_factors key out entirely, which is a different case from an
    // empty weight table.
    const Json role = c.weights.is_null() ? Json::object() : Json{{"value_factors", {{"weights", c.weights}}}};
    const Json v = score_value(c.candidate, role, {{"label", "REALISTIC"}}, c.current.is_null() ? nullptr : &c.current);
    if (c.value.is_null()) {
      EXPECT_TRUE(v.at("value").is_null()) << c.name;
      EXPECT_EQ(v.at("value_status"), "unavailable") << c.name;
    } else {
      // Compared with a tolerance because -0.001 has no exact binary form.
      EXPECT_NEAR(v.at("value").get<double>(), c.value.get<double>(), 1e-9) << c.name;
    }
    EXPECT_EQ(v.at("unavailable_components"), c.unavailable) << c.name;
  }
  // No current holder is passed. The fit of 1.0 weighted by 2.0 gives 2.0, and the components
  // still report the realism label and a null role_scarcity, though neither is weighted.
  const Json v = score_value({{"fit", 1.0}}, {{"value", {{"weights", {{"fit", 2.0}}}}}}, {{"label", "STRETCH"}});
  EXPECT_EQ(v.at("value"), 2.0);  // `value` stands in for `value_factors`
  EXPECT_EQ(v.at("components").at("attainability"), "STRETCH");
  EXPECT_TRUE(v.at("components").at("role_scarcity").is_null());
}

}  // namespace
}  // namespace fmk::recruitment::staff
