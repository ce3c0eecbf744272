/*
 * Builds staff reports from small JSON rows and checks the numbers, the order of the candidates
 * and the Markdown made from them. Rows, managed club id, club reputation, tags and filter options
 * go into build_staff_report, and render_staff_markdown turns its JSON into text. The draft and
 * write pair is held to the same bytes as that whole report. The tests share config files under
 * the fixture's root, a euro factor and the realism mode, so a test sets those before it builds
 * the report that depends on them.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/staff/staff.hpp"
#include "fm_kestry/staff/staff_fixture.hpp"
#include "support/readable_text.hpp"

namespace fmk::staff {
namespace {

using fixture::person;

// Pins the analytical mode for the life of each test, so CA and PA can be read as stored. A test
// that needs them hidden puts a second override on top inside its own body.
class StaffReport : public fixture::StaffInstall {
 protected:
  realism::ScopedOverride analytical_{"analytical"};

  // Keeps the order of the rows, so a comparison checks the ranking as well as who is listed. A
  // row without a name throws.
  static std::vector<std::string> names(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r.at("name").get<std::string>());
    return out;
  }
};

TEST_F(StaffReport, ConstantsComeFromTheTwoFiles) {
  const StaffConstants c = build_constants(root());
  EXPECT_EQ(c.training_categories, (std::vector<std::string>{"tactical", "fitness_area"}));
  EXPECT_EQ(c.training_category_labels_json(), (Json{{"tactical", "Tactical"}, {"fitness_area", "Fitness"}}));
  // Comparing the dumped text also pins the order of slots and keys and the form of the numbers: 3
  // stays whole, 2.5 keeps its fraction, and a quota that is not sourced stays null instead of
  // turning into 0.
  EXPECT_EQ(c.quota_template().dump(),
            R"([{"slot":"coach","quota":3,"separate_quota":false},{"slot":"set_piece_coach","quota":1,"separate_quota":true},)"
            R"({"slot":"physio","quota":null,"separate_quota":false},{"slot":"analyst","quota":2.5,"separate_quota":false}])");

  // The build above succeeded from these same paths, so the throws below also show that a
  // rewritten file is read again. An area without weights is refused both by the full build and by
  // the area reader alone.
  Json broken = fixture::areas_config();
  broken["areas"][0].erase("weights");
  write_config(broken, fixture::quotas_config());
  EXPECT_THROW(build_constants(root()), ValueError);
  EXPECT_THROW(_areas(), ValueError);
  testing::write_text(root() / "config" / "staff_quotas.json", "{oops");
  EXPECT_THROW(_quotas(), ValueError);
}

// Two people work at club 10 and only the first has a tag, so the untagged count is 1 whatever the
// tag says. The primary count is of people, not duties: "Coach; Analyst" adds one.
TEST_F(StaffReport, QuotaCountingFromTags) {
  struct Case {
    const char* tag;
    int64_t primary, set_piece;
    const char* role;  // the role that counts it, or nullptr
  } cases[] = {
      {"Coach", 1, 0, "coach"},
      {" coach ", 1, 0, "coach"},
      {"Tactical", 1, 0, nullptr},
      {"Coach: Fitness", 1, 0, nullptr},
      {"coach: Tactical; set-piece coach", 1, 0, nullptr},  // an area; set pieces and roles need the whole tag
      {"set_piece_coach", 0, 1, "set_piece_coach"},
      {"Set-Piece Coach", 0, 1, "set_piece_coach"},
      {"Set Pieces", 0, 0, nullptr},  // an area with its own quota is not a primary area
      {"physio", 0, 0, "physio"},
      {"Coach; Analyst", 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    const Json staff = Json::array({person(1, "A", 10), person(2, "B", 10)});
    // Tags are keyed by the staff id as text, so "1" belongs to the person with uid 1.
    const Json report = build_staff_report(staff, 10, 5000, TagMap{{"1", c.tag}});
    const Json& gaps = report.at("quota_gaps");
    EXPECT_EQ(gaps.at("primary_tagged_count"), c.primary) << c.tag;
    EXPECT_EQ(gaps.at("set_piece_tagged_count"), c.set_piece) << c.tag;
    // The gap is the configured quota less those counted: "Coach" leaves 3 - 1 = 2 primary places,
    // and "physio" leaves all 3.
    EXPECT_EQ(gaps.at("primary_quota"), 3 - c.primary) << c.tag;
    EXPECT_EQ(gaps.at("set_piece_quota"), 1 - c.set_piece) << c.tag;
    EXPECT_EQ(gaps.at("untagged_staff_count"), 1) << c.tag;
    for (const Json& role : gaps.at("roles")) {
      // The null test has to come first, because a null pointer cannot be compared as a string.
      const bool counted = c.role && role.at("role_id") == c.role;
      EXPECT_EQ(role.at("tagged_count"), counted ? 1 : 0) << c.tag << " " << role.at("role_id");
    }
  }
  const Json report = build_staff_report(Json::array({person(1, "A", 10)}), 10, nullptr, TagMap{{"1", "analyst"}});
  const Json& roles = report.at("quota_gaps").at("roles");
  // Roles keep the order of the quota file: index 2 is the physio, whose null quota gives a null
  // gap with a reason, and index 3 the analyst, where 2.5 - 1 = 1.5.
  EXPECT_EQ(roles[2].at("gap"), nullptr);
  EXPECT_EQ(roles[2].at("reason"), "not sourced");
  EXPECT_EQ(roles[3].at("gap"), 1.5);
}

TEST_F(StaffReport, CandidateFilters) {
  // Reputations are placed around the managed club's 5,000: Near is 250 above, Mid 500 below and
  // written as text with a comma, Far 1,000 above, and two people have none. Own works for the
  // managed club and so is never a candidate.
  Json staff = Json::array({person(1, "Own", 10, {{"club_reputation", 5000}}),
                            person(2, "Near", 20, {{"club_reputation", 5250}}),
                            person(3, "Mid", 30, {{"club_reputation", "4,500"}}),
                            person(4, "Far", 40, {{"club_reputation", 6000}}),
                            person(5, "NoRep", 50, {{"club_reputation", nullptr}}),
                            person(6, "Free", nullptr, {{"club_reputation", nullptr}})});
  euro_factor(1.25);  // the limit is euros: 1,000 stored is 1,250
  // Near's wage becomes 2,000 x 1.25 = 2,500 euros, over the 1,500 limit used below. Mid and Free
  // keep the fixture's 1,000 and pass at 1,250.
  staff[1]["contract"]["wage"] = 2000;
  staff[2]["contract_end"] = "2027-12-31";
  staff[3].erase("contract_end");
  // Far's end date now stands only inside the contract object. He is kept when the limit is that
  // very day, so the nested date is read and the limit is inclusive.
  staff[3]["contract"] = Json{{"end", "2029-01-01"}, {"wage", true}};
  staff[4].erase("contract_end");
  staff[4].erase("contract");
  // The windows include their edges: Mid is exactly 500 away and Far exactly 1,000, and both are
  // kept. "same" is not strict equality, as Near passes it from 250 away.
  struct Case {
    ReportOptions options;
    std::vector<std::string> kept;
    // People dropped because their reputation is unknown: NoRep and Free under a window, nobody
    // under "any", which does not look at reputation.
    int64_t missing;
  } cases[] = {
      {{"any", {}, {}}, {"Far", "Free", "Mid", "Near", "NoRep"}, 0},
      {{"same", {}, {}}, {"Near"}, 2},
      {{"500", {}, {}}, {"Mid", "Near"}, 2},
      {{"1000", {}, {}}, {"Far", "Mid", "Near"}, 2},
      {{"any", 1500.0, {}}, {"Free", "Mid"}, 0},  // a wage that is not a number is dropped
      {{"any", {}, "2028-01-01"}, {"Mid"}, 0},     // no contract end: dropped
      {{"any", {}, "2029-01-01"}, {"Far", "Free", "Mid", "Near"}, 0},
  };
  for (const Case& c : cases) {
    const Json report = build_staff_report(staff, 10, 5000, {}, c.options);
    std::vector<std::string> kept = names(report.at("recommendations"));
    // Only membership matters here, so the ranking is sorted away; the order has its own test.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.options.reputation_window;
    EXPECT_EQ(report.at("recommendation_filters").at("missing_reputation_excluded"), c.missing);
  }
  try {
    build_staff_report(staff, 10, 5000, {}, {"2000", {}, {}});
    // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW because
    // the exact message is checked too.
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "--club-reputation must be same, 500, 1000, or any");
  }
  // A window needs the managed club's reputation as its centre, so without one the call is refused
  // instead of returning an empty list.
  try {
    build_staff_report(staff, 10, nullptr, {}, {"same", {}, {}});
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "club-reputation window requires managed club reputation");
  }
}

// The save stores staff wages in its base currency: the report gives them in euros through the
// import's factor, as player wages are, and without a factor a wage is not known.
TEST_F(StaffReport, WagesAreEurosThroughTheImportsFactor) {
  Json staff = Json::array({person(1, "Own", 10), person(2, "Scout", 20), person(3, "Boss", 30)});
  staff[1]["contract"]["wage"] = 890;
  staff[2]["contract"]["wage"] = 58390;
  euro_factor(1.17);
  const Json report = build_staff_report(staff, 10, 5000, {});
  EXPECT_DOUBLE_EQ(report.at("managed_staff")[0].at("wage").get<double>(), 1170.0);
  std::map<std::string, double> wages;
  for (const Json& r : report.at("recommendations")) wages[r.at("name").get<std::string>()] = r.at("wage").get<double>();
  EXPECT_DOUBLE_EQ(wages.at("Scout"), 890 * 1.17);
  EXPECT_DOUBLE_EQ(wages.at("Boss"), 58390 * 1.17);
  const std::string md = render_staff_markdown(report);
  // 58,390 x 1.17 = 68,316.30, shown as 68.3K. The next check looks for 58.4K, which is what the
  // stored amount would read as if it were printed without the factor.
  EXPECT_NE(md.find("€68.3K/wk"), std::string::npos) << md;
  EXPECT_EQ(md.find("€58.4K/wk"), std::string::npos) << md;

}

// An unknown wage stays null in both lists. The text then holds no euro sign at all, so the stored
// amount is not passed off as euros.
TEST_F(StaffReport, WithoutTheImportsFactorAWageIsUnknown) {
  euro_factor(nullptr);
  const Json unknown = build_staff_report(Json::array({person(1, "Own", 10), person(2, "Scout", 20)}), 10, 5000, {});
  EXPECT_TRUE(unknown.at("managed_staff")[0].at("wage").is_null());
  EXPECT_TRUE(unknown.at("recommendations")[0].at("wage").is_null());
  EXPECT_EQ(render_staff_markdown(unknown).find("€"), std::string::npos);
}

// Candidates carry the job the save records for them, and a long list says how much it leaves out.
TEST_F(StaffReport, CandidatesNameTheirJobAndTheSummaryIsBounded) {
  Json staff = Json::array({person(1, "Own", 10)});
  for (int i = 0; i < 60; ++i) {
    std::string name = "C";
    name += std::to_string(i);
    staff.push_back(person(100 + i, name, 20));
  }
  // Own is at index 0, so index 1 is C0 and index 2 is C1. C2 keeps the fixture's title for
  // comparison.
  staff[1]["job_title"] = "Chief Scout";
  staff[2].erase("job_title");
  const Json report = build_staff_report(staff, 10, 5000, {});
  const Json& recs = report.at("recommendations");
  // Stops the test here on a short list, because the slice below steps 50 rows into it.
  ASSERT_EQ(recs.size(), 60u);
  EXPECT_EQ(report.at("recommendation_count"), 60);
  std::map<std::string, std::pair<Json, Json>> jobs;
  for (const Json& r : recs) jobs[r.at("name").get<std::string>()] = {r.at("job_title"), r.at("job_title_status")};
  EXPECT_EQ(jobs.at("C0"), (std::pair<Json, Json>{"Chief Scout", "unconfirmed"}));
  EXPECT_EQ(jobs.at("C1"), (std::pair<Json, Json>{nullptr, "unavailable"}));
  EXPECT_EQ(jobs.at("C2"), (std::pair<Json, Json>{"Coach", "unconfirmed"}));
  // The summary is given the first rows only, as the command gives them.
  Json shown = report;
  // Only the list is cut. recommendation_count still says 60, which is how the summary can tell
  // that 60 - 50 = 10 are left out.
  shown["recommendations"] = Json(Json::array_t(recs.begin(), recs.begin() + MARKDOWN_RECOMMENDATIONS));
  const std::string md = render_staff_markdown(shown);
  EXPECT_NE(md.find("Showing the first 50 of 60 candidates; the other 10 are listed in staff_report.json."),
            std::string::npos) << md;
  EXPECT_NE(md.find("; Chief Scout;"), std::string::npos) << md;
  EXPECT_NE(md.find("; job title not recorded;"), std::string::npos) << md;
}

TEST_F(StaffReport, ChairmenAreNoCandidates) {
  // Either mark is enough to exclude a person: Near goes by his title, and Mid by raw code 1
  // although his label "Owner" is not among the titles. The file has to be in place before the
  // report is built.
  write_json_file(root() / "config" / "kestry_staff.json",
                  Json{{"non_staff_jobs", Json{{"titles", Json::array({"Chairman"})}, {"raw_codes", Json::array({1})}}}});
  const Json staff = Json::array({person(2, "Near", 20, {{"job_title", "Chairman"}}),
                                  person(3, "Mid", 30, {{"job", Json{{"label", "Owner"}, {"raw", 1}}}}),
                                  person(4, "Far", 40, {{"job_title", "Coach"}})});
  const Json report = build_staff_report(staff, 10, 5000, {}, {"any", {}, {}});
  EXPECT_EQ(names(report.at("recommendations")), std::vector<std::string>{"Far"});
}

// The report's file is written with its recommendations made one at a time: its bytes are those of the
// whole report, whatever the rows hold (a nested value, a name that reads like the list's own line).
TEST_F(StaffReport, FileWrittenRowByRowIsTheWholeReport) {
  const Json tricky = person(3, "x\n  \"recommendations\": []", 30, {{"ability", Json{{"current", Json{{"a", {1, 2}}}}}}});
  struct Case {
    const char* name;
    Json staff;
  } cases[] = {
      {"no candidates", Json::array({person(1, "Own", 10)})},
      {"one", Json::array({person(1, "Own", 10), person(2, "Näher", 20)})},
      {"several", Json::array({person(1, "Own", 10), person(2, "Near", 20), tricky, person(4, "Far", nullptr)})},
  };
  for (const Case& c : cases) {
    const Json whole = build_staff_report(c.staff, 10, 5000, TagMap{{"2", "Coach"}});
    StaffRecommendations recommendations;
    // The draft hands its candidates back through the last argument, and the writer needs both
    // from the same call to put the full report together.
    const Json draft = draft_staff_report(c.staff, 10, 5000, TagMap{{"2", "Coach"}}, {}, recommendations);
    EXPECT_EQ(recommendations.count, whole.at("recommendations").size()) << c.name;
    write_staff_report(data() / "streamed.json", draft, recommendations);
    // The files are compared as text, so indentation, key order and the form of an empty list have
    // to agree as well as the values.
    write_json_file(data() / "whole.json", whole);
    EXPECT_EQ(testing::read_text(data() / "streamed.json"), testing::read_text(data() / "whole.json")) << c.name;
  }
}

TEST_F(StaffReport, ManagedStaffRowsAndTemplate) {
  // Ada's club id is the text "10" and still matches the number 10. Her CA and PA are expected
  // from the nested ability object.
  Json staff = Json::array({person(1, "Ada", "10", {{"ability", Json{{"current", 150}, {"potential", 160}}}}),
                            person(2, "Bo", 10), person(3, "Cy", 11)});
  staff[1].erase("contract_end");
  // The new contract object has an end but no wage, so Bo's end date is found there and his wage
  // comes out null.
  staff[1]["contract"] = Json{{"end", "2030-06-30"}};
  const Json report =
      build_staff_report(staff, 10, 5000, TagMap{{"1", "Coach: Tactical; Fitness"}, {"2", "tactical"}});
  EXPECT_EQ(report.at("staff_count"), 2);
  const Json& ada = report.at("managed_staff")[0];
  EXPECT_EQ(ada.at("staff_id"), 1);
  EXPECT_EQ(ada.at("ca"), 150);
  EXPECT_EQ(ada.at("potential"), 160);
  // A tag takes the place of the title from the save, and the status says that the user supplied
  // it.
  EXPECT_EQ(ada.at("job_title"), "Coach: Tactical; Fitness");
  EXPECT_EQ(ada.at("job_title_status"), "user_mapped");
  EXPECT_EQ(ada.at("coaching_attribute_reason"), UNAVAILABLE_REASON);
  // The ranking basis belongs to candidates; the club's own staff are not ranked.
  EXPECT_FALSE(ada.contains("ranking_basis"));
  const Json& bo = report.at("managed_staff")[1];
  EXPECT_EQ(bo.at("contract_end"), "2030-06-30");
  EXPECT_EQ(bo.at("contract_end_status"), "unconfirmed");
  EXPECT_EQ(bo.at("wage"), nullptr);
  const Json& cats = report.at("training_categories");
  ASSERT_EQ(cats.size(), 2u);
  // Ada's tag holds two duties split at the semicolon, so she is listed under both areas, while
  // Bo's single duty puts him under the first only.
  EXPECT_EQ(cats[0].at("assigned_staff"), (Json{"Ada", "Bo"}));
  EXPECT_EQ(cats[1].at("assigned_staff"), (Json{"Ada"}));
  EXPECT_EQ(cats[1].at("category_label"), "Fitness");
  EXPECT_EQ(report.at("recommendations")[0].at("ranking_basis"), "CA/PA only; job-specific attribute ranking unavailable");

  // Without a managed club nobody counts as own staff, so all three people become candidates.
  const Json unknown = build_staff_report(staff, nullptr, nullptr, {});
  EXPECT_EQ(unknown.at("staff_count"), 0);
  EXPECT_EQ(unknown.at("recommendations").size(), 3u);
}

TEST_F(StaffReport, OrderByAbilityOrByReputationInRealism) {
  const Json staff =
      Json::array({person(1, "Own", 10), person(2, "Dee", 30, {{"ca", 90}, {"pa", 140}}),
                   person(3, "Al", 20, {{"ca", nullptr}, {"pa", 200}, {"club_reputation", 3000}}),
                   person(4, "Cy", 20, {{"ca", 120}, {"pa", nullptr}, {"club_reputation", 7000}}),
                   person(5, "Bo", 20, {{"ca", 90}, {"pa", 150}}), person(6, "Ed", 20, {{"ca", 90}, {"pa", 150}}),
                   person(7, "Bo", 40, {{"ca", 90}, {"pa", 150}, {"club_name", "Other FC"}, {"age", 52}})});
  const Json analytical = build_staff_report(staff, 10, 5000, TagMap{{"4", "Coach"}});
  // Higher CA comes first, then higher PA, then the name. Cy leads with 120 though his PA is
  // missing, the 150s among the CA 90 group come before Dee's 140, and Al is last because a PA of
  // 200 does not make up for a missing CA.
  EXPECT_EQ(names(analytical.at("recommendations")), (std::vector<std::string>{"Cy", "Bo", "Bo", "Ed", "Dee", "Al"}));
  // Cy is tagged here, and the basis is worded differently from the one for the untagged candidate
  // in ManagedStaffRowsAndTemplate.
  EXPECT_EQ(analytical.at("recommendations")[0].at("ranking_basis"), "CA/PA; coaching-attribute score unavailable");

  // CA and PA hidden: ranked by club reputation, a club's staff together, never by first name alone.
  realism::ScopedOverride realism("realism");
  const Json realistic = build_staff_report(staff, 10, 5000, {});
  // Cy's 7,000 leads and Al's 3,000 ends the list. Those between share the fixture's reputation
  // and are grouped by club: Bo and Ed of club 20, Dee of 30, then the other Bo of 40.
  EXPECT_EQ(names(realistic.at("recommendations")), (std::vector<std::string>{"Cy", "Bo", "Ed", "Dee", "Bo", "Al"}));
  for (const Json& r : realistic.at("recommendations")) {
    EXPECT_EQ(r.at("ca"), nullptr);
    EXPECT_EQ(r.at("potential"), nullptr);
    EXPECT_EQ(r.at("ranking_basis"), "club reputation; CA/PA hidden in realism mode");
  }
  // The checks say the values are hidden, and how many rows hold them, not that none exists.
  const Json& checks = realistic.at("staff_ability_checks");
  EXPECT_EQ(checks.at("ca_present"), 0);
  EXPECT_EQ(checks.at("pa_present"), 0);
  // Of seven rows, Al's lacks a CA and Cy's lacks a PA, which leaves six of each.
  EXPECT_EQ(checks.at("ca_in_save"), 6);
  EXPECT_EQ(checks.at("potential_in_save"), 6);
  EXPECT_EQ(checks.at("ca_reputation_pearson_r"), nullptr);
  EXPECT_EQ(checks.at("status"), "unavailable");
  EXPECT_EQ(checks.at("reason"),
            "Staff CA is hidden in realism mode (6 of 7 staff rows hold one); the checks run in the analytical mode.");
  const std::string md = render_staff_markdown(realistic);
  for (const char* line : {"Checks: 7 staff rows; CA and PA hidden in realism mode (6 and 6 rows hold them).\n",
                           "| Own | Coach | hidden in realism mode | hidden in realism mode | 40 |",
                           "Ranked by club reputation: CA and PA are hidden in realism mode.\n",
                           "- Bo (FC, age 40) — CA hidden, PA hidden; Coach; €1K/wk\n",
                           "- Bo (Other FC, age 52) — CA hidden, PA hidden;"})
    EXPECT_NE(md.find(line), std::string::npos) << line << "\n" << md;
  EXPECT_EQ(md.find("CA available"), std::string::npos) << md;

  // A save without any staff CA says so.
  const Json bare = build_staff_report(Json::array({person(1, "Own", 10, {{"ca", nullptr}})}), 10, 5000, {});
  // Realism mode is still on, yet the reason given is the absence: with no CA in any row there is
  // nothing to hide.
  EXPECT_EQ(bare.at("staff_ability_checks").at("reason"), "No staff row of the save holds a CA; the checks cannot run.");
}

// The people made here work at club 20 while the managed club is 10, so the checks cover
// candidates and not just own staff.
TEST_F(StaffReport, AbilityChecksFollowTheirCounts) {
  auto rec = [](int64_t uid, Json ca, Json pa, Json rep) {
    return person(uid, "P" + std::to_string(uid), 20, {{"ca", ca}, {"pa", pa}, {"club_reputation", rep}});
  };
  // A CA of true is not a number, so the third row counts neither as present nor as a pair. The
  // two pairs left, (100, 1000) and (150, 3000), lie on a rising line, hence r = 1.
  const Json good = Json::array({rec(1, 100, 120, 1000), rec(2, 150, 150, 3000), rec(3, true, 120, 2000)});
  const Json g = build_staff_report(good, 10, nullptr, {}).at("staff_ability_checks");
  EXPECT_EQ(g.at("status"), "save_consistent");
  EXPECT_EQ(g.at("ca_present"), 2);
  EXPECT_EQ(g.at("ca_reputation_pairs"), 2);
  EXPECT_DOUBLE_EQ(g.at("ca_reputation_pearson_r").get<double>(), 1.0);

  // CA 0 is below the range, so 2 of 3 pass it. Only the first two rows have both values: 0 <= 120
  // holds and 150 <= 140 does not, giving 1 of 2.
  const Json bad = Json::array({rec(1, 0, 120, 1000), rec(2, 150, 140, 1000), rec(3, 120, nullptr, 1000)});
  const Json b = build_staff_report(bad, 10, nullptr, {}).at("staff_ability_checks");
  EXPECT_EQ(b.at("status"), "failed");
  EXPECT_EQ(b.at("ca_reputation_pearson_r"), nullptr);  // no spread in reputation
  const std::string reason = b.at("reason");
  EXPECT_NE(reason.find("CA within 1-195 holds for 2 of 3"), std::string::npos) << reason;
  EXPECT_NE(reason.find("CA <= PA holds for 1 of 2"), std::string::npos) << reason;

  // 196 is one above the top of the range. With no PA to compare, the reason must not mention the
  // CA <= PA check.
  const Json only_range = Json::array({rec(1, 196, nullptr, 1)});
  const std::string r2 = build_staff_report(only_range, 10, nullptr, {}).at("staff_ability_checks").at("reason");
  EXPECT_EQ(r2.find("CA <= PA"), std::string::npos) << r2;
}

TEST_F(StaffReport, Markdown) {
  Json staff = Json::array({person(1, "Own | Two", 10, {{"age", nullptr}}), person(2, "Lone", 10)});
  for (int i = 0; i < 55; ++i) {
    std::string name = "C";
    // Starting at 100 keeps the names at three digits, so their alphabetical order is also their
    // numeric order. The rows tie on ability, and the cut at 50 below depends on that order.
    name += std::to_string(100 + i);
    staff.push_back(person(100 + i, name, 20));
  }
  const Json report = build_staff_report(staff, 10, 5000, TagMap{{"1", "Tactical | Fitness"}});
  EXPECT_EQ(report.at("recommendations").size(), 55u);
  const std::string md = render_staff_markdown(report);
  // rfind with position 0 matches only at the start, so this pins the opening of the document.
  EXPECT_EQ(md.rfind("# FM27 Staff Report\n\nManaged staff: 2\n\n## CA/PA consistency checks\n\n", 0), 0u) << md;
  // The 57 pairs are the 2 own staff and the 55 candidates.
  EXPECT_NE(md.find("; club reputation pairs 57 (r=unavailable).\n"), std::string::npos) << md;
  EXPECT_NE(md.find("- Coach: quota 3\n- Set piece coach: quota 1 (separate quota)\n- Physio: quota not sourced\n"),
            std::string::npos);
  // A pipe would end a table cell, so it is escaped here; the list lines checked further down keep
  // it as written. The null age reads "unavailable".
  EXPECT_NE(md.find("| Own \\| Two | Tactical \\| Fitness | 100 (save_consistent) | 120 (save_consistent) | "
                    "unavailable | 2028-06-30 (unconfirmed) | €1K/wk |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| Lone | Coach |"), std::string::npos);
  EXPECT_NE(md.find("unassigned staff 1 (duty title not recorded).\n"), std::string::npos);
  EXPECT_NE(md.find("- Tactical: Own | Two; quality unavailable\n- Fitness: Own | Two; quality unavailable\n"),
            std::string::npos);
  EXPECT_NE(md.find("- C100 (FC, age 40) — CA 100, PA 120; Coach; €1K/wk\n"), std::string::npos) << md;
  // C100 to C149 are the first 50 rows, and C150 is the first one left out.
  EXPECT_NE(md.find("- C149 ("), std::string::npos);
  EXPECT_EQ(md.find("- C150 ("), std::string::npos);
  EXPECT_EQ(md.back(), '\n');

  const Json none = build_staff_report(Json::array({person(1, "Own", 10)}), 10, 5000, {});
  const std::string md2 = render_staff_markdown(none);
  EXPECT_NE(md2.find("- Tactical: uncovered; quality unavailable\n"), std::string::npos);
  EXPECT_NE(md2.find("Reputation filter: any; coaching attribute scores unavailable.\n\n- No candidates match the "
                     "filters.\n"),
            std::string::npos)
      << md2;
}

// Renders a report written by hand, with shapes the builder tests above do not produce: true and
// false as CA flags, an object as an assigned person and as the reputation window, a fractional
// CA, and no recommendations list. Flags read as yes or no, 0.81292188 is rounded to 0.81, and
// 12345.67 is shortened to 12.3K.
TEST(StaffMarkdown, ValuesReadAsPeopleWriteThem) {
  const Json report = Json::parse(R"({"staff_count": 1,
    "staff_ability_checks": {"status": "ok", "ca_present": true, "pa_present": false, "ca_reputation_pearson_r": 0.81292188},
    "quota_template": [{"slot": "coach", "quota": null, "separate_quota": false}],
    "managed_staff": [{"name": "Ece Demir", "job_title": null, "ca": 100.5, "ca_status": "save", "potential": null,
                       "potential_status": "hidden", "age": 44, "contract_end": "2028-06-30",
                       "contract_end_status": "save", "wage": 12345.67}],
    "training_categories": [{"category_label": "Tactical", "assigned_staff": [{"name": "Ece Demir", "id": 1}]}],
    "recommendation_filters": {"reputation_window": {"min": 1000, "max": 5000}}})");
  const std::string md = render_staff_markdown(report);
  EXPECT_NE(md.find("CA available yes; PA available no;"), std::string::npos) << md;
  EXPECT_NE(md.find("(r=0.81)."), std::string::npos);
  EXPECT_NE(md.find("| Ece Demir | duty title not recorded | 100.5 (save) | unavailable (hidden) | 44 | 2028-06-30 (save) | "
                    "€12.3K/wk |"),
            std::string::npos);
  EXPECT_NE(md.find("- Tactical: name Ece Demir, id 1; quality unavailable"), std::string::npos);
  EXPECT_NE(md.find("Reputation filter: min 1000, max 5000;"), std::string::npos);
  EXPECT_EQ(::fmk::testing::program_values(md), std::vector<std::string>{}) << md;
}

}  // namespace
}  // namespace fmk::staff
