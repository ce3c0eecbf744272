/*
 * Tests the staff search below the command line: which people are kept, how they are scored and
 * ranked, and how the input files are cached. The fixture writes the files, run_search loads them
 * through shared inputs, and the report shows the results next to a count for each reason of
 * exclusion. Smaller steps such as _realism, _candidate, _contract_within and load_roles are also
 * called directly to check their limits. The last tests hold the shared inputs by pointer, so that
 * an equal pointer means a reused build and a different one means a rebuild.
 */
#include "fm_kestry/recruitment/staff/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/recruitment/staff/staff_fixture.hpp"

namespace fmk::recruitment::staff {
namespace {

using fixture::person;
using fixture::StaffWorld;

// Ids are turned into text because rows may hold numbers or strings. The order of the results is
// kept, so callers can check the ranking with it.
std::vector<std::string> uids_of(const Json& results) {
  std::vector<std::string> out;
  for (const Json& r : results) out.push_back(value_text(r.at("uid")));
  return out;
}

class StaffSearch : public StaffWorld {};

TEST_F(StaffSearch, GatesCountsAndRanking) {
  // Persons 3 and 4 fail the staff gate in two ways, one by title and one by raw job code. Person
  // 6 belongs to the women's league through the club list, person 15 through a league id of its
  // own. Person 10 has a block of two values, too short to decode.
  write_staff(Json::array({
      person(1, "Alpha FC", {{"a", 20}, {"b", 20}}),
      person(2, "Ours", {{"a", 20}, {"b", 20}}),
      person(3, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"job_title", "Chairman"}}),
      person(4, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"job_title", "Owner"}, {"job", {{"label", "Owner"}, {"raw", 1}}}}),
      person(5, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"job_title", "Manager"}}),
      person(6, "Women FC", {{"a", 20}, {"b", 20}}),
      person(7, "Twin FC", {{"a", 19}, {"b", 19}}),
      person(8, "", {{"a", 20}, {"b", 20}}),
      person(9, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"wage", nullptr}}),
      person(10, "Alpha FC", {{"a", 20}}, {{"staff_block_raw", Json::array({100, 100})}}),
      person(11, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"club_reputation", 6600}}),
      person(13, "Alpha FC", {{"a", 15}, {"b", 15}}),
      person(120, "Alpha FC", {{"a", 15}, {"b", 15}}),
      person(14, "Alpha FC", {{"a", 15}, {"b", 15}}, {{"wage", 500}}),
      person(15, "Gamma FC", {{"a", 10}, {"b", 10}}, {{"league_id", 233}}),
  }));
  const Json report = run_search("physio", data());
  EXPECT_EQ(report.at("status"), "ok");
  // The count covers the whole file. Five results and eight exclusions make 13; the two people
  // from the women's league are dropped from a men's search without a counter.
  EXPECT_EQ(report.at("candidate_count"), 15);
  EXPECT_EQ(report.at("excluded").dump(),
            R"({"managed_club":1,"unrealistic":1,"constraints":0,"insufficient_data":3,"not_football_staff":2,)"
            R"("senior_job":1})");
  // Each person is counted under one reason: 8 has no club and so no reputation, 9 has no wage,
  // and 10 has no readable block.
  EXPECT_EQ(report.at("insufficient_data_reasons").dump(),
            R"({"candidate or managed club reputation unavailable":1,"wage unavailable":1,)"
            R"("staff attribute a not decoded":1})");
  EXPECT_EQ(report.at("league_hierarchy_sha256"), "feed");
  // Fit first; at equal fit the lower wage gives the higher value; then uid as text ("120" < "13").
  EXPECT_EQ(uids_of(report.at("results")), (std::vector<std::string>{"1", "7", "14", "120", "13"}));
  EXPECT_EQ(report.at("result_count"), 5);
  EXPECT_TRUE(report.at("note").is_null());
  EXPECT_FALSE(report.contains("constraints_not_applied"));

  const Json& first = report.at("results").at(0);
  EXPECT_EQ(first.at("league_id"), "224");  // from the club map
  EXPECT_EQ(first.at("league_hierarchy_status"), "available");
  // The scale runs from 1 to 20, so 20 gives (20 - 1) / 19, or 100, and the wage of 1000 takes 1
  // off the value. Persons 13, 120 and 14 all have fit 73.7; the wage of 500 lifts 14 above the
  // other two.
  EXPECT_EQ(first.at("fit"), 100.0);
  EXPECT_EQ(first.at("value"), 99.0);
  EXPECT_EQ(first.at("verdict"), "PRIORITY");
  EXPECT_EQ(first.at("role_id"), "physio");
  EXPECT_EQ(first.at("ranking_reason"), "Role fit 100.00; value 99.0; realism realistic.");
  EXPECT_EQ(first.at("main_strength").dump(), R"({"label":"a","value":20})");
  const Json& twin = report.at("results").at(1);
  EXPECT_TRUE(twin.at("league_id").is_null());  // two competitions in the club map
  EXPECT_EQ(twin.at("league_hierarchy_status"), "unavailable");

  // The manager is senior to the physio role but may still be searched for a scout; the scout's only
  // label is unconfirmed, so nobody has a fit there.
  const Json scout = run_search("scout", data());
  // The counter is missing altogether when the gate leaves nobody out, so the test asks for the
  // key and not for a zero.
  EXPECT_EQ(scout.at("excluded").count("senior_job"), 0u);
  EXPECT_EQ(scout.at("status"), "insufficient_data");
  EXPECT_EQ(scout.at("note"), NO_FIT_NOTE);
  EXPECT_EQ(scout.at("insufficient_data_reasons").at("staff attribute c not decoded"), 9);
}

// A role's list of jobs keeps out holders of other jobs (a scout is no physio), after the senior-job gate,
// and the report names the jobs it left out; someone without a title, or without a club, is kept.
TEST_F(StaffSearch, OnlyJobsThatLeadToTheRole) {
  Json config = fixture::config();
  // Inside the braces the two job titles form a list, not a key and a value, because nlohmann
  // builds an object only from elements that are themselves pairs starting with a string.
  config["role_jobs"] = {{"roles", {{"physio", {"Physio", "Sports Scientist"}}}}};
  write_json_file(install.root() / "config" / "kestry_staff.json", config);
  // The raw code stays 9, which is not a listed code, so the Chairman below can be recognised by
  // title alone.
  auto titled = [](const char* title) { return Json{{"job_title", title}, {"job", {{"label", title}, {"raw", 9}}}}; };
  write_staff(Json::array({
      person(1, "Alpha FC", {{"a", 20}, {"b", 20}}),
      person(2, "Alpha FC", {{"a", 20}, {"b", 20}}, titled("Sports Scientist")),
      person(3, "Alpha FC", {{"a", 20}, {"b", 20}}, titled("Scout")),
      person(4, "Alpha FC", {{"a", 20}, {"b", 20}}, titled("Manager")),
      person(5, "Alpha FC", {{"a", 20}, {"b", 20}}, {{"job_title", nullptr}, {"job", nullptr}}),
      person(6, "", {{"a", 20}, {"b", 20}}, titled("Scout")),
      person(7, "Alpha FC", {{"a", 20}, {"b", 20}}, titled("Chairman")),
  }));
  const Json report = run_search("physio", data());
  EXPECT_EQ(uids_of(report.at("results")), (std::vector<std::string>{"1", "2", "5"}));
  // The Manager is not on the physio list either, but the senior-job gate comes first, so he is
  // counted once and his title stays out of other_titles_left_out.
  EXPECT_EQ(report.at("excluded").at("senior_job"), 1);
  EXPECT_EQ(report.at("excluded").at("other_job"), 1);      // the scout at a club
  EXPECT_EQ(report.at("excluded").at("insufficient_data"), 1);  // the scout without one: kept, but no reputation
  EXPECT_EQ(report.at("other_titles_left_out"), (Json{"Scout"}));  // the chairman is no football staff
  EXPECT_EQ(report.at("excluded").at("not_football_staff"), 1);
  // A role without a list takes every job.
  EXPECT_FALSE(run_search("scout", data()).at("excluded").contains("other_job"));
}

TEST_F(StaffSearch, RealismAndVerdicts) {
  const Json config = fixture::config();
  const Json ctx = {{"managed_club_reputation", 5000}, {"wage_budget_remaining", 1000}};
  struct Case {
    Json row;
    const char* label;
  };
  // The managed club is at 5000, so the first four rows are 1600, 600, 150 and 100 above it. The
  // last of these equals the stretch limit and still counts as realistic. Someone under contract
  // needs a known wage; someone without a contract does not.
  const Case cases[] = {
      {{{"club_reputation", 6600}, {"wage", 10}}, "UNREALISTIC"},
      {{{"club_reputation", 5600}, {"wage", 10}}, "UNLIKELY"},
      {{{"club_reputation", 5150}, {"wage", 10}}, "STRETCH"},
      {{{"club_reputation", 5100}, {"wage", 10}}, "REALISTIC"},
      {{{"club_reputation", 5100}, {"wage", 501}}, "STRETCH"},  // above half the remaining budget
      {{{"reputation", 5100}, {"club_reputation", 9000}, {"wage", 10}}, "REALISTIC"},  // own reputation first
      {{{"wage", 10}}, "unavailable"},
      {{{"club_reputation", 5000}, {"has_contract", true}}, "unavailable"},
      {{{"club_reputation", 5000}, {"has_contract", false}}, "REALISTIC"},
  };
  for (const Case& c : cases) EXPECT_EQ(_realism(c.row, ctx, config).at("label"), c.label) << c.row.dump();
  const Json r = _realism({{"wage", 10}, {"has_contract", true}}, ctx, config);
  EXPECT_EQ(r.at("reasons"), Json::array({"candidate or managed club reputation unavailable"}));
  EXPECT_EQ(r.at("confidence"), "LOW");
  // Reasons end the assessment before any threshold is read; without them a missing threshold is a key error.
  EXPECT_EQ(_realism({{"has_contract", true}}, ctx, Json::object()).at("label"), "unavailable");
  // This row has a reputation and no contract flag, so no reason stops it early and the empty
  // configuration is reached.
  EXPECT_THROW(_realism({{"club_reputation", 5000}}, {{"managed_club_reputation", 5000}}, Json::object()), KeyError);

  const Json map = fixture::attribute_map();
  const Json statuses = prepared_statuses(Json::object(), map);
  const Json role = fixture::roles().at("roles").at(0);
  struct Verdict {
    int a, b;
    int wage;
    int reputation;
    const char* verdict;
  };
  // Cases differ in one step at a time: fit alone leads down to REJECT, a high wage costs the
  // first row its priority, and a club 1600 above the managed one is rejected in spite of a
  // perfect fit.
  const Verdict verdicts[] = {
      {20, 20, 1000, 5000, "PRIORITY"},      // fit 100, value 99
      {20, 20, 40000, 5000, "SHORTLIST"},    // fit 100, value 60: below the priority value
      {15, 15, 1000, 5000, "SHORTLIST"},     // fit 73.7
      {12, 12, 1000, 5000, "MONITOR"},       // fit 57.9
      {8, 8, 1000, 5000, "REJECT"},          // fit 36.8
      {20, 20, 1000, 6600, "REJECT"},        // unrealistic
  };
  // The budget is large so that a wage of 40000 stays below half of it. The SHORTLIST case then
  // depends on value alone, not on a change in realism.
  const Json ctx2 = {{"managed_club_reputation", 5000}, {"wage_budget_remaining", 100000}};
  for (const Verdict& v : verdicts) {
    Json row = person(1, "Alpha FC", {{"a", v.a}, {"b", v.b}}, {{"wage", v.wage}, {"club_reputation", v.reputation}});
    Json staff_doc = {{"staff", Json::array({row})}};
    // The row has to be prepared before it is scored: _prepare works on the document in place, and
    // _candidate then reads the prepared row out of it.
    _prepare(staff_doc, map);
    const Json c = _candidate(staff_doc["staff"][0], role, map, statuses, ctx2, config);
    EXPECT_EQ(c.at("verdict"), v.verdict) << v.a << " " << v.wage << " " << v.reputation;
  }
  // An empty block leaves label a without a value. The candidate is still returned, with the
  // missing label as its ranking reason and no strength to name.
  Json gap = {{"staff", Json::array({person(1, "Alpha FC", {{"a", 20}}, {{"staff_block_raw", Json::array()}})})}};
  _prepare(gap, map);
  const Json c = _candidate(gap["staff"][0], role, map, statuses, ctx2, config);
  EXPECT_EQ(c.at("verdict"), "INSUFFICIENT_DATA");
  EXPECT_EQ(c.at("ranking_reason"), "staff attribute a not decoded");
  EXPECT_EQ(c.at("explanation").at("confidence"), "LOW");
  EXPECT_TRUE(c.at("main_strength").is_null());
}

TEST_F(StaffSearch, Constraints) {
  // Persons 21 and 22 have mirrored labels and the same fit, 68.4, so the specialist label a can
  // separate them where fit cannot. Person 23 has fit 57.9, no readable contract end, and is
  // marked as free.
  write_staff(Json::array({
      person(21, "Alpha FC", {{"a", 18}, {"b", 10}, {"motivating", 15}, {"determination", 15}, {"level_of_discipline", 15}},
             {{"age", 40}, {"contract_end", "2027-02-28"}}),
      person(22, "Alpha FC", {{"a", 10}, {"b", 18}, {"motivating", 9}, {"determination", 15}, {"level_of_discipline", 15}},
             {{"age", 55}, {"wage", 3000}, {"contract_end", "2027-03-01T00:00:00"}, {"club_reputation", 5400}}),
      person(23, "Alpha FC", {{"a", 12}, {"b", 12}, {"motivating", 12}, {"determination", 12}, {"level_of_discipline", 12}},
             {{"age", 30}, {"wage", 500}, {"contract_end", "soon"}, {"contract_status", "unemployed"},
              {"availability", "contract_ended"}}),
  }));
  using Set = std::set<std::string>;
  struct Case {
    Json constraints;
    Set expected;
  };
  // Limits are inclusive: a wage of 1000 passes a limit of 1000, and age 40 passes both age
  // limits. For common coaching the lowest label decides: 22 averages 13 over the three, but its
  // motivating of 9 fails the minimum of 10. Its reputation is 400 above the managed club, outside
  // "same" but inside a window of 500. Setting available_now to false asks for nothing.
  const Case cases[] = {
      {Json::object(), {"21", "22", "23"}},
      {{{"max_wage", 1000}}, {"21", "23"}},
      {{{"available_now", true}}, {"23"}},
      {{{"available_now", false}}, {"21", "22", "23"}},
      {{{"unemployed_only", true}}, {"23"}},
      {{{"min_fit", 60}}, {"21", "22"}},
      {{{"age_min", 40}}, {"21", "22"}},
      {{{"age_max", 40}}, {"21", "23"}},
      {{{"contract_ending_within_months", 1}}, {"21"}},  // 31 January + 1 month ends on 28 February
      {{{"contract_ending_within_months", 2}}, {"21", "22"}},
      {{{"reputation_window", "same"}}, {"21", "23"}},
      {{{"reputation_window", "500"}}, {"21", "22", "23"}},
      {{{"reputation_window", "any"}}, {"21", "22", "23"}},
      {{{"min_specialist_attribute", 15}}, {"21"}},
      {{{"min_common_coaching", 10}}, {"21", "23"}},
      {{{"max_compensation", 100}}, {"21", "22", "23"}},  // no compensation in the save: not applied
  };
  for (const Case& c : cases) {
    const Json report = run_search("physio", data(), {}, &c.constraints);
    const auto got = uids_of(report.at("results"));
    EXPECT_EQ(Set(got.begin(), got.end()), c.expected) << c.constraints.dump();
    // None of the three people fails another gate, so whoever is missing from the results must be
    // counted under constraints.
    EXPECT_EQ(report.at("excluded").at("constraints"), 3 - c.expected.size()) << c.constraints.dump();
  }
  const Json compensation = {{"max_compensation", 100}};
  const Json report = run_search("physio", data(), {}, &compensation);
  EXPECT_EQ(report.items().begin().key(), "module");
  // The note about a constraint that was not applied is appended at the end, so the earlier
  // members keep their places.
  EXPECT_EQ((--report.end()).key(), "constraints_not_applied");
  EXPECT_EQ(report.at("constraints_not_applied").dump(), R"({"max_compensation":"no compensation values in the save"})");
}

// The search ranks rows held without their other members; a listed row is read whole again, and a
// label's value comes from where fit reads it: the decoded block, the row's own attributes, its own member.
TEST_F(StaffSearch, ListedRowsAreWholeAndValuesComeFromWhereFitReadsThem) {
  // Two values are too few for a block, which forces the search to fall back on the other places
  // for a value.
  const Json no_block = Json::array({1, 2});
  // The rows cover the sources in turn: 41 has a block, 42 has attributes, 43 has members of its
  // own, and 44 has a block and a conflicting attribute, where the block's 12 wins over 3.
  write_staff(Json::array({
      person(41, "Alpha FC", {{"a", 18}, {"b", 18}}, {{"ability", {{"current", 140}}}, {"notes", "kept"}}),
      person(42, "Alpha FC", {}, {{"staff_block_raw", no_block}, {"attributes", {{"staff.a", 16}, {"staff.b", 16}}}}),
      person(43, "Alpha FC", {}, {{"staff_block_raw", no_block}, {"staff.a", 17}, {"staff.b", 17}}),
      person(44, "Alpha FC", {{"a", 12}, {"b", 12}}, {{"attributes", {{"staff.a", 3}, {"extra", 1}}}}),
  }));
  struct Case {
    int uid;
    int value;         // of both labels, as fit reads it
    bool specialist;   // passes min_specialist_attribute 15, which reads only the attributes
  };
  // Person 43 has 17, above the minimum of 15, yet fails the constraint because the value is not
  // among the attributes. Person 41 passes because the decoded block is written into them.
  const Case cases[] = {{41, 18, true}, {42, 16, true}, {43, 17, false}, {44, 12, false}};
  const Json all = run_search("physio", data());
  const Json specialist_constraint = {{"min_specialist_attribute", 15}};
  const Json specialists = run_search("physio", data(), {}, &specialist_constraint);
  for (const Case& c : cases) {
    const std::string uid = std::to_string(c.uid);
    const Json* found = nullptr;
    for (const Json& r : all.at("results"))
      if (value_text(r.at("uid")) == uid) found = &r;
    // The pointer is used right below, so a missing person has to end the test here.
    ASSERT_NE(found, nullptr) << uid;
    EXPECT_NEAR(found->at("fit").get<double>(), (c.value - 1) / 19.0 * 100.0, 1e-9) << uid;
    const auto listed = uids_of(specialists.at("results"));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), uid) == 1, c.specialist) << uid;
  }
  const Json& first = all.at("results").at(0);
  EXPECT_EQ(first.at("uid"), 41);
  // Ranking makes no use of ability or notes; finding them in the result shows that the row was
  // read again in full.
  EXPECT_EQ(first.at("ability").dump(), R"({"current":140})");
  EXPECT_EQ(first.at("notes"), "kept");
  EXPECT_EQ(first.at("staff_block_raw").size(), 26u);
  EXPECT_EQ(first.at("attributes").at("staff.a"), 18);
  EXPECT_EQ(first.at("contract_status"), "under_contract");
  // Own attributes keep their place and members; the decoded values are written over them.
  for (const Json& r : all.at("results"))
    if (r.at("uid") == 44) {
      // The 27 characters stop inside the third key. That is enough to show that staff.a kept its
      // first place with the new value 12 and that extra follows it.
      EXPECT_EQ(r.at("attributes").dump().substr(0, 27), R"({"staff.a":12,"extra":1,"st)");
    }
}

// A listed row is read from the file the inputs were built from: a file renamed over it leaves those
// rows as they were, and one rewritten in place is refused, never read as another row.
TEST_F(StaffSearch, ListedRowsComeFromTheFileTheInputsWereBuiltFrom) {
  // The long note makes this document clearly larger than the original, so an old position in the
  // file cannot land on a similar row by chance.
  const Json other = Json{{"managed_club_uid", 100},
                          {"staff", Json::array({person(77, "Alpha FC", {{"a", 5}}, {{"notes", std::string(300, 'x')}})})}};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"replaced atomically", [&](const fs::path& file) { write_json_file(file, other); }, false},
      {"rewritten in place",
       [&](const fs::path& file) {
         // Truncating writes into the same file, so a reader that still has it open sees the new
         // content. The stream is closed at the end of the lambda, which puts the whole text on
         // disk before the row is read.
         std::ofstream out(file, std::ios::binary | std::ios::trunc);
         out << other.dump();
       },
       true},
  };
  for (const Case& c : cases) {
    write_staff(Json::array({person(61, "Alpha FC", {{"a", 20}, {"b", 20}})}));
    // The inputs have to be taken before the change; the check is about reading through them
    // afterwards. Writing the staff file anew for each case undoes the previous change.
    const auto inputs = _shared_inputs(data());
    c.change(data() / "staff.json");
    if (c.refused) {
      EXPECT_THROW(whole_row(*inputs, 0), ValueError) << c.name;
    } else {
      EXPECT_EQ(whole_row(*inputs, 0).at("uid"), 61) << c.name;
    }
  }
}

TEST_F(StaffSearch, CompensationFiltersWhenTheSaveHasIt) {
  // One row with a compensation value is enough to make the constraint count. Person 33 has none
  // and is left out, since an unknown amount cannot be shown to meet the limit.
  write_staff(Json::array({person(31, "Alpha FC", {{"a", 18}, {"b", 18}}, {{"compensation", 50}}),
                           person(32, "Alpha FC", {{"a", 18}, {"b", 18}}, {{"compensation", 500}}),
                           person(33, "Alpha FC", {{"a", 18}, {"b", 18}})}));
  const Json constraints = {{"max_compensation", 100}};
  const Json report = run_search("physio", data(), {}, &constraints);
  EXPECT_EQ(uids_of(report.at("results")), std::vector<std::string>{"31"});
  EXPECT_FALSE(report.contains("constraints_not_applied"));
}

TEST_F(StaffSearch, RealisticOnlyAndMissingDefaults) {
  // The club is 2000 above the managed one, past the limit of 1500, so this person is unrealistic
  // under the default configuration.
  write_staff(Json::array({person(41, "Alpha FC", {{"a", 18}, {"b", 18}}, {{"club_reputation", 7000}})}));
  // Switching the filter off lists the person but does not change the judgement: the verdict is
  // still REJECT.
  const Json off = {{"realistic_only", false}};
  const Json report = run_search("physio", data(), {}, &off);
  EXPECT_EQ(report.at("result_count"), 1);
  EXPECT_EQ(report.at("results").at(0).at("verdict"), "REJECT");
  EXPECT_EQ(run_search("physio", data()).at("excluded").at("unrealistic"), 1);

  Json config = fixture::config();
  config.erase("defaults");
  write_json_file(install.root() / "config" / "kestry_staff.json", config);
  // The default is read only when the caller does not say: the same configuration works on the
  // next line, where the constraint gives the answer.
  EXPECT_THROW(run_search("physio", data()), KeyError);
  EXPECT_EQ(run_search("physio", data(), {}, &off).at("result_count"), 1);
  // A second file replaces sections and merges object sections key by key.
  write_json_file(data() / "extra.json", Json{{"defaults", {{"realistic_only", true}}},
                                              {"realism", {{"unrealistic_reputation_delta", 5000}}}});
  SearchPaths paths;
  paths.config = data() / "extra.json";
  // The second file raises the unrealistic limit to 5000 while the limit of 500 from the first
  // stays in force, so 2000 above is now UNLIKELY. It also brings back the defaults section,
  // without which this call would throw.
  EXPECT_EQ(run_search("physio", data(), paths).at("results").at(0).at("realism").at("label"), "UNLIKELY");
}

TEST(StaffContractWindow, CalendarMonths) {
  struct Case {
    const char* end;
    const char* today;
    int64_t months;
    bool within;
  };
  // The window includes both ends: a contract that ends today is within 0 months, and one that
  // ends on the last day counts even with a time of day attached. A date that cannot be read, on
  // either side, is never within the window.
  const Case cases[] = {
      {"2027-02-28", "2027-01-31", 1, true},
      {"2027-03-01", "2027-01-31", 1, false},
      {"2028-02-29", "2028-01-31", 1, true},  // leap year
      {"2027-01-31", "2027-01-31", 0, true},
      {"2027-01-30", "2027-01-31", 6, false},  // already ended
      {"2027-07-31T12:00", "2027-01-31", 6, true},
      {"not a date", "2027-01-31", 6, false},
      {"2027-02-01", "", 6, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_contract_within(Json(c.end), Json(c.today), c.months), c.within) << c.end << " " << c.months;
  EXPECT_FALSE(_contract_within(Json(nullptr), Json("2027-01-31"), 6));
}

TEST_F(StaffSearch, Catalogue) {
  const fs::path file = data() / "roles.json";
  struct Case {
    const char* text;
    const char* error;  // nullptr: loads
  };
  // Entries without a role id and entries that are not objects are skipped, and a plain object
  // keyed by role id is accepted too. The weights have to sum to 1 within a small tolerance:
  // 1.0000005 passes and 0.99 does not. A boolean is not a weight.
  const Case cases[] = {
      {R"({"roles": [{"role_id": "x", "weights": {"a": 0.25, "b": 0.75}}, {"weights": {"a": 1}}, 3]})", nullptr},
      {R"({"x": {"weights": {"a": 1}}})", nullptr},
      {R"({"roles": [{"role_id": "x", "weights": {}}]})", "Staff role x has no valid configured weights"},
      {R"({"roles": [{"role_id": "x", "weights": {"a": true}}]})", "Staff role x has no valid configured weights"},
      {R"({"roles": [{"role_id": "x"}]})", "Staff role x has no valid configured weights"},
      {R"({"roles": [{"role_id": "ok", "weights": {"a": 1}}, {"role_id": "x", "weights": {"a": 0.5, "b": 0.49}}]})",
       "Staff role x weights must sum to 1"},
      {R"({"roles": [{"role_id": "x", "weights": {"a": 0.5, "b": 0.5000005}}]})", nullptr},
  };
  for (const Case& c : cases) {
    testing::write_text(file, c.text);
    if (!c.error) {
      const Json roles = load_roles(file);
      EXPECT_EQ(roles.size(), 1u) << c.text;
      EXPECT_TRUE(roles.contains("x")) << c.text;
      continue;
    }
    try {
      load_roles(file);
      // This line is reached only if the catalogue loads, which would mean that the error was
      // missed.
      ADD_FAILURE() << c.text;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), file.string() + ": " + c.error);
    }
  }
  // A missing catalogue gives no roles, while a missing league hierarchy at the end of this test
  // is an error.
  EXPECT_TRUE(load_roles(data() / "missing.json").empty());
  write_staff(Json::array());
  try {
    run_search("keeper", data());
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unknown or unavailable staff role: keeper");
  }
  fs::remove(install.root() / "config" / "league_hierarchy.json");
  EXPECT_THROW(run_search("physio", data()), FileNotFoundError);
}

TEST_F(StaffSearch, CompareAndUpgrade) {
  write_staff(Json::array({person(51, "Alpha FC", {{"a", 20}, {"b", 20}}), person(52, "Alpha FC", {{"a", 15}, {"b", 15}}),
                           person(53, "Ours", {{"a", 12}, {"b", 12}}), person(54, "Ours", {{"a", 19}, {"b", 19}},
                                                                              {{"job_title", "Scout"}})}));
  EXPECT_THROW(compare_candidates("physio", {"51"}, data()), ValueError);
  // The repeated id counts once, and the candidates do not follow the order of the arguments.
  const Json both = compare_candidates("physio", {"52", "51", "51"}, data());
  EXPECT_EQ(both.at("status"), "ok");
  EXPECT_EQ(both.at("dimensions"), Json::array({"a", "b"}));
  EXPECT_EQ(uids_of(both.at("candidates")), (std::vector<std::string>{"51", "52"}));
  EXPECT_EQ(compare_candidates("physio", {"51", "99"}, data()).at("status"), "insufficient_data");

  const Json up = upgrade_report("physio", data());
  EXPECT_EQ(up.at("current_staff").at("uid"), 53);  // the managed club's physio, not its scout
  // The holder has 12 for both labels, so fit is 11 / 19 * 100, about 57.9, and the gain from
  // person 51 is about 42.1.
  EXPECT_NEAR(up.at("current_fit").get<double>(), 1100.0 / 19.0, 1e-9);
  EXPECT_NEAR(up.at("fit_deltas").at("51").get<double>(), 100.0 - 1100.0 / 19.0, 1e-9);
  EXPECT_EQ(up.at("department_effect"), "role-level fit delta only; department effect is not decoded");

  // Without a managed club nobody is the holder, not even someone without a club.
  write_staff(Json::array({person(51, "Alpha FC", {{"a", 20}, {"b", 20}}), person(55, "", {{"a", 12}, {"b", 12}})}),
              nullptr);
  const Json none = upgrade_report("physio", data());
  EXPECT_TRUE(none.at("current_staff").is_null());
  EXPECT_EQ(none.at("department_effect"), "unavailable");
  // The candidate keeps an entry in the deltas; its value is null because there is no holder to
  // compare with.
  EXPECT_TRUE(none.at("fit_deltas").at("51").is_null());
}

TEST_F(StaffSearch, SharedInputsFollowTheFiles) {
  write_staff(Json::array({person(61, "Alpha FC", {{"a", 20}, {"b", 20}})}));
  const auto first = _shared_inputs(data());
  EXPECT_EQ(_shared_inputs(data()), first);
  EXPECT_EQ(first->rows.size(), 1u);
  // The club map is keyed by the name in lower case and keeps both leagues of a club that is
  // listed twice.
  EXPECT_EQ(first->club_map.at("twin fc").size(), 2u);

  // A search reads the cached rows and writes nothing into them.
  run_search("physio", data());
  EXPECT_EQ(_shared_inputs(data()), first);
  // The search works out a league id for its result. If it wrote that into the shared document,
  // later searches would read it as the row's own.
  EXPECT_FALSE(first->staff->at("staff").at(0).contains("league_id"));
  // The values of a row are stored in the order of the fields list, so the position found there is
  // the index into field_values.
  const auto a = std::find(first->fields.begin(), first->fields.end(), "staff.a") - first->fields.begin();
  EXPECT_EQ(first->rows.at(0).field_values.at(static_cast<size_t>(a)), 20);

  // Same size, modification time set explicitly: rebuilt.
  const fs::path staff = data() / "staff.json";
  // Moving the time by hand changes neither content nor size and does not depend on how finely the
  // file system records times.
  fs::last_write_time(staff, fs::last_write_time(staff) + std::chrono::seconds(5));
  const auto second = _shared_inputs(data());
  EXPECT_NE(second, first);
  // A changed size of another input: rebuilt again.
  std::string csv = testing::read_text(data() / "imported.csv");
  testing::write_text(data() / "imported.csv", csv + "x,Delta FC,225\r\n");
  const auto third = _shared_inputs(data());
  EXPECT_NE(third, second);
  EXPECT_EQ(third->club_map.count("delta fc"), 1u);
  // Concurrent searches share one entry and agree.
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each one writes to its own element
  // and nothing is moved. The index is captured by value because the loop goes on changing it.
  std::vector<std::string> seen(4);
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] { seen[t] = run_search("physio", data()).at("results").dump(); });
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(_shared_inputs(data()), third);
  // Another attribute map path is another key.
  write_json_file(data() / "map.json", fixture::attribute_map());
  EXPECT_NE(_shared_inputs(data(), data() / "map.json"), third);
}


TEST_F(StaffSearch, SharedInputsAnswerTheNewFileAndAreBuiltOncePerVersion) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const Json&)> change;
    size_t rows;
  };
  // Two people instead of one let the row count show which version of the file was read.
  const Json two = Json{{"managed_club_uid", 100},
                        {"staff", Json::array({person(61, "Alpha FC", {{"a", 20}}), person(62, "Alpha FC", {{"a", 9}})})}};
  const Case cases[] = {
      {"rewritten in place",
       [](const fs::path& file, const Json& doc) {
         std::ofstream out(file, std::ios::binary | std::ios::trunc);  // the same file, no rename
         out << doc.dump();
       },
       2},
      {"replaced atomically", [](const fs::path& file, const Json& doc) { write_json_file(file, doc); }, 2},
      {"deleted", [](const fs::path& file, const Json&) { fs::remove(file); }, 0},
  };
  for (const Case& c : cases) {
    write_staff(Json::array({person(61, "Alpha FC", {{"a", 20}})}));
    const auto before = _shared_inputs(data());
    // The count before the change is a precondition; if it is wrong, the checks after it say
    // nothing.
    ASSERT_EQ(before->rows.size(), 1u) << c.name;
    c.change(data() / "staff.json", two);
    const auto after = _shared_inputs(data());
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(after->rows.size(), c.rows) << c.name;
  }

  // Requests that arrive while a new version is built wait for that one build and share it.
  write_staff(Json::array({person(71, "Alpha FC", {{"a", 20}})}));
  std::atomic<int> builds{0}, started{0};
  std::atomic<bool> release{false};
  // The hook runs during a build and holds it open until release is set, which gives the other
  // callers time to arrive while it is unfinished.
  _set_inputs_build_hook([&] {
    ++builds;
    while (!release) std::this_thread::yield();
  });
  constexpr int kCallers = 6;
  std::vector<std::shared_ptr<const StaffSearchInputs>> got(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      // The counter goes up just before the call, so a caller may still be on its way in when the
      // build is released. It then finds the finished entry, and the number of builds is still
      // one.
      ++started;
      got[static_cast<size_t>(i)] = _shared_inputs(data());
    });
  while (started < kCallers || builds == 0) std::this_thread::yield();
  // The build is let go only after the six threads have started and one is inside the hook; the
  // joins would otherwise wait for ever.
  release = true;
  for (auto& t : threads) t.join();
  // The hook refers to local variables of this test, so it has to be removed before they go out of
  // scope.
  _set_inputs_build_hook(nullptr);
  EXPECT_EQ(builds, 1);
  for (const auto& g : got) {
    ASSERT_EQ(g, got.front());
    EXPECT_EQ(g->staff->at("staff").size(), 1u);  // a whole document
  }
}

}  // namespace
}  // namespace fmk::recruitment::staff
