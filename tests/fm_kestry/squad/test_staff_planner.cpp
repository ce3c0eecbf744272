/*
 * Checks how coaches are scored against training areas and how a staff plan is built from those
 * scores, from duty tags and from role quotas. A test makes JSON staff records, then either passes
 * one record through planned_row and coach_area_points or hands the list to build_staff_plan and
 * reads the returned JSON. The area and quota configuration on disk and the realism mode are state
 * these steps share, so a test that needs other settings calls write_config before the scoring it
 * should affect. The Markdown rendering is checked against its text.
 */
#include "fm_kestry/squad/staff_planner.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/staff/staff_fixture.hpp"

namespace fmk::squad {
namespace {

using staff::fixture::person;

// A record with verified coaching attributes (every attribute of the small areas unless given).
Json coach(int64_t uid, const Json& tag_or_null, Json attributes = Json::object(), int64_t club = 10) {
  // Each of the five attributes starts at 10. A given value replaces or adds one, and a null
  // erases it, so {"fitness", nullptr} leaves a coach with four attributes who cannot be scored
  // where fitness is needed.
  Json attrs = Json{{"tactical", 10}, {"mental", 10}, {"determination", 10}, {"motivating", 10}, {"fitness", 10}};
  for (const auto& [k, v] : attributes.items()) {
    if (v.is_null()) attrs.erase(k);
    else attrs[k] = v;
  }
  // Built after the overrides are applied, so the statuses name exactly the attributes that are
  // left, added ones such as adaptability included.
  Json statuses = Json::object();
  for (const auto& [k, v] : attrs.items()) statuses[k] = "verified";
  Json extra{{"attributes", attrs}, {"attributes_status", statuses}};
  // Without a tag the key is left out altogether, not stored as null; the duty then has to come
  // from the tag map or a verified title.
  if (!tag_or_null.is_null()) extra["job_tags"] = tag_or_null;
  return person(uid, "N" + std::to_string(uid), club, extra);
}

class StaffPlanner : public staff::fixture::StaffInstall {
 protected:
  // Holds analytical mode for the whole of each test, so attributes that realism mode hides still
  // count unless a test sets its own override on top.
  realism::ScopedOverride analytical_{"analytical"};

  // Asks _areas() again on each call, so it follows the configuration a test has just written. The
  // reference points into areas_, which the next call reassigns: use it at once and don't keep it
  // across two calls. An unknown id throws with that id as the message.
  const staff::TrainingArea& area(const std::string& id) {
    areas_ = staff::_areas();
    for (const auto& a : areas_)
      if (a.id == id) return a;
    throw std::runtime_error(id);
  }
  // Kept as a member because area() returns a reference into it; a local list would be gone when
  // the call returns.
  std::vector<staff::TrainingArea> areas_;
};

TEST_F(StaffPlanner, PointsAndStars) {
  Json cfg = staff::fixture::areas_config();
  // With 2 points a star the rounding to half stars shows: 7.4 / 2 = 3.7 gives 3.5, while 7.5 / 2
  // = 3.75 gives 4.0.
  cfg["points_per_star"] = 2;
  // Only the primary attribute has weight here, so the points equal the raw value and the table
  // below can state them directly. The primary is "a" while the records hold "A", so the lookup
  // must also ignore case.
  cfg["areas"].push_back(Json{{"id", "plain"},
                              {"label", Json{{"value", "Plain"}, {"source", "t"}, {"source_rank", 1}}},
                              {"primary", "a"},
                              {"mental", Json::array()},
                              {"weights", Json{{"primary", 1}, {"secondary", 0}, {"mental_each", 0}}}});
  write_config(cfg, staff::fixture::quotas_config());
  // The last three rows hold the limits: 0.2 would round to no star but gets 0.5, -3 is raised to
  // 0 points, and 200 is cut to 100 points and 5 stars.
  struct Case {
    double a;
    double points, stars;
  } cases[] = {{7.4, 7.4, 3.5}, {7.5, 7.5, 4.0}, {7.24, 7.24, 3.5}, {0.2, 0.2, 0.5}, {-3, 0, 0.5}, {200, 100, 5}};
  for (const Case& c : cases) {
    const Json row = planned_row(person(1, "A", 10, {{"attributes", Json{{"A", c.a}}},
                                                     {"field_status", Json{{"A", Json{{"status", "verified"}}}}}}),
                                 nullptr);
    const Json p = coach_area_points(row, area("plain"));
    // A value beyond the range is still evaluated; it is clamped, not treated as missing.
    EXPECT_EQ(p.at("status"), "evaluated") << c.a;
    EXPECT_DOUBLE_EQ(p.at("points").get<double>(), c.points) << c.a;
    EXPECT_DOUBLE_EQ(p.at("stars").get<double>(), c.stars) << c.a;
    EXPECT_EQ(p.at("reason"), "Named fields passed status and realism gates.");
  }
  // Tactical: primary x3, secondary (mental) x1, each mental x0.5, on 20 points a star.
  write_config(staff::fixture::areas_config(), staff::fixture::quotas_config());
  // Primary 14 x 3 = 42, mental 10 x 1, determination and motivating 10 x 0.5 each: 62 points. 62
  // / 20 = 3.1, which rounds to 3.0 stars.
  const Json p = coach_area_points(planned_row(coach(1, nullptr, {{"tactical", 14}}), nullptr), area("tactical"));
  EXPECT_DOUBLE_EQ(p.at("points").get<double>(), 14 * 3 + 10 + 10);
  EXPECT_DOUBLE_EQ(p.at("stars").get<double>(), 3.0);
}

// An attribute counts only with a readable number and an accepted status. The cases vary where the
// value and the status are found and which source wins when two of them disagree.
TEST_F(StaffPlanner, GatedAttributeRead) {
  struct Case {
    const char* name;
    Json extra;
    // The fields expected to be unusable, in the order the area asks for them; an empty list means
    // the area is scored.
    std::vector<std::string> missing;
  } cases[] = {
      {"all verified", Json::object(), {}},
      {"key in another case",
       Json{{"attributes", Json{{"TACTICAL", 10}, {"mental", 10}, {"determination", 10}, {"motivating", 10}}},
            {"attributes_status",
             Json{{"TACTICAL", "verified"}, {"mental", "verified"}, {"determination", "verified"}, {"motivating", "verified"}}}},
       {}},
      {"field_status overrides attributes_status",
       Json{{"field_status", Json{{"tactical", Json{{"status", "unconfirmed"}}}, {"mental", "verified"}}}},
       {"tactical"}},
      {"attribute_status when no field_status", Json{{"attribute_status", Json{{"motivating", "save_consistent"}}}},
       {"motivating"}},
      {"text value that is a number", Json{{"attributes", Json{{"tactical", "12"}, {"mental", 10}, {"determination", 10}, {"motivating", 10}}}}, {}},
      {"value that is no number",
       Json{{"attributes", Json{{"tactical", "good"}, {"mental", 10}, {"determination", nullptr}, {"motivating", 10}}}},
       {"tactical", "determination"}},
      {"no status", Json{{"attributes_status", Json{{"tactical", "verified"}}}}, {"mental", "determination", "motivating"}},
      {"row field with its status",
       Json{{"attributes", nullptr}, {"Tactical", 10}, {"Mental", 10}, {"determination", 10}, {"motivating", 10},
            {"attributes_status",
             Json{{"Tactical", "verified"}, {"Mental", "verified"}, {"determination", "verified"}, {"motivating", "verified"}}}},
       {}},
  };
  for (const Case& c : cases) {
    Json rec = coach(1, nullptr);
    // Replaces whole top-level keys and does not merge into them, so a case that sets "attributes"
    // must list every attribute it wants to keep, and "attributes": null removes them all.
    for (const auto& [k, v] : c.extra.items()) rec[k] = v;
    const Json p = coach_area_points(planned_row(rec, nullptr), area("tactical"));
    EXPECT_EQ(p.at("missing_fields"), Json(c.missing)) << c.name;
    // One missing field is enough to leave the area without stars; the score is not worked out
    // from the fields that remain.
    EXPECT_EQ(p.at("status"), c.missing.empty() ? "evaluated" : "not_evaluable") << c.name;
    if (!c.missing.empty()) {
      EXPECT_EQ(p.at("stars"), nullptr);
      EXPECT_EQ(p.at("reason"), staff::UNAVAILABLE_REASON);
    }
  }
  // The import's records carry no coaching attributes at all.
  const Json p = coach_area_points(planned_row(person(1, "A", 10), nullptr), area("tactical"));
  // All four fields are named, not just the first one found missing.
  EXPECT_EQ(p.at("missing_fields"), (Json{"tactical", "mental", "determination", "motivating"}));
}

// The same row is scored under both modes, so the realism gate has to act when points are worked
// out; a gate applied only in planned_row would miss the change.
TEST_F(StaffPlanner, HiddenAttributesAreMissingInRealism) {
  Json cfg = staff::fixture::areas_config();
  // Index 1 is fitness_area. Its primary becomes an attribute that realism mode hides, while its
  // other fields stay visible.
  cfg["areas"][1]["primary"] = "adaptability";
  write_config(cfg, staff::fixture::quotas_config());
  const Json row = planned_row(coach(1, nullptr, {{"adaptability", 15}}), nullptr);
  EXPECT_EQ(coach_area_points(row, area("fitness_area")).at("status"), "evaluated");
  // Takes over from the fixture's analytical override until the test ends.
  realism::ScopedOverride realism("realism");
  EXPECT_EQ(coach_area_points(row, area("fitness_area")).at("missing_fields"), (Json{"adaptability"}));
}

// The assignment as (area, coach id, stars, pass) per area in area order.
std::vector<std::tuple<std::string, Json, Json, Json>> assigned(const Json& plan) {
  // Ids, stars and passes stay Json because an area nobody takes has null in all three.
  std::vector<std::tuple<std::string, Json, Json, Json>> out;
  for (const Json& a : plan.at("assignment").at("assignments"))
    out.emplace_back(a.at("area_id"), a.at("staff_id"), a.at("stars"), a.at("pass"));
  return out;
}

// The first pass gives a coach his best use; the second may give him another area at a lower
// rating. In the second case Tactical would be 50 points or 2.5 stars, but as a second area it is
// worth 2.0. In "the total decides" coach 1 would reach 4.0 on Tactical (60 + 10 + 10 = 80
// points), yet he goes to fitness because 2.5 + 3.5 gives the better sum.
TEST_F(StaffPlanner, TwoAssignmentPasses) {
  // Removes the attribute in coach(), so such a coach cannot be evaluated for fitness_area and
  // that area stays open.
  const Json no_fitness{{"fitness", nullptr}};
  struct Case {
    const char* name;
    int max_areas;
    Json staff;
    std::vector<std::tuple<std::string, Json, Json, Json>> expected;
  } cases[] = {
      {"equal stars: the first id in key order takes the one open area", 2,
       Json::array({coach(2, "Coach", no_fitness), coach(1, "Coach", no_fitness)}),
       {{"tactical", "1", 2.5, 1}, {"fitness_area", nullptr, nullptr, nullptr}}},
      {"one coach, second area allowed at the reduced stars", 2, Json::array({coach(1, "Coach", {{"fitness", 20}})}),
       {{"tactical", "1", 2.0, 2}, {"fitness_area", "1", 3.5, 1}}},
      {"one coach, one area only", 1, Json::array({coach(1, "Coach", {{"fitness", 20}})}),
       {{"tactical", nullptr, nullptr, nullptr}, {"fitness_area", "1", 3.5, 1}}},
      {"set-piece coaches stay out", 2,
       Json::array({coach(1, "Tactical; set-piece coach", {{"tactical", 20}}), coach(2, "Fitness", no_fitness)}),
       {{"tactical", "2", 2.5, 1}, {"fitness_area", nullptr, nullptr, nullptr}}},
      {"the total decides", 2,
       Json::array({coach(1, "Coach", {{"tactical", 20}, {"fitness", 20}}), coach(2, "Coach", {{"fitness", 2}})}),
       {{"tactical", "2", 2.5, 1}, {"fitness_area", "1", 3.5, 1}}},
      {"a later row with the same id replaces the earlier", 2,
       Json::array({coach(1, "Coach", {{"tactical", 20}}), coach(1, "Coach", no_fitness)}),
       {{"tactical", "1", 2.5, 1}, {"fitness_area", nullptr, nullptr, nullptr}}},
  };
  for (const Case& c : cases) {
    Json cfg = staff::fixture::areas_config();
    cfg["max_areas_per_coach"] = c.max_areas;
    write_config(cfg, staff::fixture::quotas_config());
    // No tag map is passed, so the duties come from the job_tags inside the records.
    const Json plan = build_staff_plan(c.staff, 10, nullptr);
    EXPECT_EQ(assigned(plan), c.expected) << c.name;
    // A plan counts as evaluated even when an area is left with nobody.
    EXPECT_EQ(plan.at("plan_status"), "evaluated") << c.name;
    EXPECT_EQ(plan.at("plan_reason"), nullptr) << c.name;
  }
}

TEST_F(StaffPlanner, StructureAndQuotasFromTags) {
  // Five people belong to club 10 and one to club 20. They differ in where their duty comes from:
  // the tag map, a verified title, or nowhere, as with Eve.
  const Json staff = Json::array({person(1, "Ann", 10), person(2, "Ben", 10), person(3, "Cat", 10),
                                  person(4, "Dan", 10, {{"job_title", "Fitness"}, {"job_title_status", "verified"}}),
                                  person(5, "Eve", 10, {{"wage", nullptr}}), person(6, "Far", 20)});
  // Keyed by the id as text. The tags mix colons, semicolons and bars, and one person may hold
  // several duties.
  const staff::TagMap tags{{"1", "Coach: Tactical; Fitness"}, {"2", "Coach; Analyst"}, {"3", "Tactical | set-piece coach"},
                           {"6", "Tactical"}};
  const Json plan = build_staff_plan(staff, 10, &tags);
  // Far is tagged Tactical but belongs to another club, so he is neither counted here nor listed
  // under that area.
  EXPECT_EQ(plan.at("staff_count"), 5);
  const Json& s = plan.at("staff_structure");
  EXPECT_EQ(s.at("areas")[0].at("staff_ids"), (Json{1, 3}));
  EXPECT_EQ(s.at("areas")[0].at("coverage_status"), "shared");
  EXPECT_EQ(s.at("areas")[1].at("staff_ids"), (Json{1, 4}));  // Dan by his verified exported title
  // Here the areas are in alphabetical order, not configuration order, and the id is text where
  // staff_ids above holds numbers.
  EXPECT_EQ(s.at("stretched"), (Json::array({Json{{"staff_id", "1"}, {"area_ids", {"fitness_area", "tactical"}}}})));
  // Ben is not listed although he covers no area: he has a recorded duty, Eve has none.
  EXPECT_EQ(s.at("unassigned_capacity"),
            (Json::array({Json{{"staff_id", 5}, {"name", "Eve"}, {"wage", nullptr}, {"reason", "duty title not recorded"}}})));
  // Both primary areas have a tagged coach, so 2 / 2 = 1.0. The two coaches on Tactical do not
  // raise it further.
  EXPECT_DOUBLE_EQ(s.at("quota_efficiency").get<double>(), 1.0);
  EXPECT_EQ(s.at("quota_efficiency_basis"), "tagged primary-area coverage / 2");
  // Pairs of count and gap by role. A gap can be a fraction, as with the analyst's 1.5, and null
  // for physio is not the same as the set-piece role's 0.
  std::map<std::string, Json> counts;
  for (const Json& q : plan.at("quota_gaps")) counts[q.at("role_id")] = Json{q.at("tagged_count"), q.at("gap")};
  EXPECT_EQ(counts["coach"], (Json{1, 2}));
  EXPECT_EQ(counts["analyst"], (Json{1, 1.5}));
  EXPECT_EQ(counts["set_piece_coach"], (Json{1, 0}));
  EXPECT_EQ(counts["physio"], (Json{0, nullptr}));
  // Records as the import writes them: nothing can be scored.
  EXPECT_EQ(plan.at("plan_status"), "not_evaluable");
  EXPECT_EQ(plan.at("plan_reason"), staff::UNAVAILABLE_REASON);
  EXPECT_EQ(plan.at("findings").size(), 2u);
  EXPECT_EQ(plan.at("findings")[0].at("evidence")[0].at("count"), 4);
  EXPECT_EQ(plan.at("findings")[1].at("what"), "Training quality and allocation by quality are not evaluable.");
  for (const Json& q : plan.at("area_quality")) EXPECT_EQ(q.at("reason"), staff::UNAVAILABLE_REASON);
  // The evidence lists set_pieces too, though the coach assignment has rows only for the other two
  // areas.
  EXPECT_EQ(plan.at("training_areas_evidence").at("areas").size(), 3u);
  EXPECT_EQ(plan.at("training_areas_evidence").at("areas")[2],
            (Json{{"id", "set_pieces"}, {"label", "Set Pieces"}, {"source", "test"}, {"source_rank", 1}}));

  // An unconfirmed exported title is no duty.
  const Json row = planned_row(person(7, "G", 10, {{"job_title", "Fitness"}}), nullptr);
  // The title itself is dropped, not just marked, so later steps cannot read a duty from it by
  // mistake.
  EXPECT_EQ(row.at("job_title"), nullptr);
  EXPECT_EQ(row.at("job_title_status"), "unavailable");
}

TEST_F(StaffPlanner, UnknownManagedClubPlansNobody) {
  const staff::TagMap tags{{"1", "Tactical"}};
  // Coach 1 is tagged and fully scorable, so the empty plan comes from the null club alone.
  const Json plan = build_staff_plan(Json::array({coach(1, nullptr), coach(2, "Fitness", {}, 20)}), nullptr, &tags);
  EXPECT_EQ(plan.at("staff_count"), 0);
  EXPECT_EQ(plan.at("plan_status"), "not_evaluable");
  EXPECT_EQ(plan.at("plan_reason"), UNKNOWN_CLUB_REASON);
  // The areas still appear, uncovered and unassigned, so a reader of the plan can walk them
  // without a special case.
  for (const Json& a : plan.at("staff_structure").at("areas")) EXPECT_EQ(a.at("coverage_status"), "uncovered");
  for (const Json& a : plan.at("assignment").at("assignments")) EXPECT_EQ(a.at("staff_id"), nullptr);
  EXPECT_NE(render_staff_plan_markdown(plan).find("Reason: " + std::string(UNKNOWN_CLUB_REASON) + "\n"),
            std::string::npos);
}

TEST_F(StaffPlanner, ConfigurationFaultsStopThePlan) {
  const Json staff = Json::array({coach(1, "Coach")});
  // Starts from a fresh valid configuration each time, so every fault is tested alone and none
  // carries over to the next call.
  auto broken = [&](auto change) {
    Json cfg = staff::fixture::areas_config();
    change(cfg);
    write_config(cfg, staff::fixture::quotas_config());
    EXPECT_THROW(build_staff_plan(staff, 10, nullptr), ValueError) << cfg.dump();
  };
  // The count is the divisor of the quota efficiency, so zero must be refused before the division.
  broken([](Json& c) { c["primary_area_count"] = 0; });
  broken([](Json& c) { c.erase("coverage_bands"); });
  // A label must be an object with its value and source; a bare string is refused, even on the
  // set-piece area.
  broken([](Json& c) { c["areas"][2]["label"] = "Set Pieces"; });
  broken([](Json& c) { c["areas"][0]["label"].erase("source_rank"); });
  // An absent file raises a different error from a faulty one, so callers can tell the two apart.
  std::filesystem::remove(root() / "config" / "staff_training_areas.json");
  EXPECT_THROW(build_staff_plan(staff, 10, nullptr), FileNotFoundError);
}

TEST_F(StaffPlanner, Markdown) {
  Json cfg = staff::fixture::areas_config();
  // A divisor that is not whole: two covered areas / 3.2 = 0.625, shown as 62.5%.
  cfg["primary_area_count"] = 3.2;
  write_config(cfg, staff::fixture::quotas_config());
  const staff::TagMap tags{{"1", "Tactical; Fitness"}};
  // The second person has neither name, so the capacity line has to fall back to his id, 2.
  const Json plan = build_staff_plan(Json::array({coach(1, nullptr), person(2, "", 10, {{"full_name", nullptr},
                                                                                          {"name", nullptr}})}),
                                     10, &tags);
  // Compared as a whole, so a changed blank line or table rule fails too.
  EXPECT_EQ(render_staff_plan_markdown(plan),
            "# Staff Training Plan\n\nPlan status: evaluated\nReason: Named coaching attributes passed the configured "
            "status and realism gates.\n\n## Staff structure\n\nQuota efficiency: 62.5% (tagged primary-area coverage "
            "/ 3.2)\n\n| Training area | Tagged coaches | Coverage |\n|---|---:|---|\n| Tactical | 1 | single |\n| "
            "Fitness | 1 | single |\n\n## Untagged staff capacity\n\n- 2: wage €1K/wk; duty title not recorded\n\n## "
            "Quality evaluation\n\nWeak areas and allocation by quality are not evaluable: " +
                std::string(staff::UNAVAILABLE_REASON) + "\n\n## Evidence and caveat\n\nTest caveat.\n\n");
}

}  // namespace
}  // namespace fmk::squad
