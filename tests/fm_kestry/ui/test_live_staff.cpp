/*
 * Drives live::staff_member with a staff file written into the fixture's data folder and checks
 * the JSON it answers for a typed name. Each test writes staff.json first and then asks, because
 * the answer comes from that file. The checks cover how a name is matched, what an answer holds
 * for each status, how unusual file contents are answered, and whether a lookup notices that the
 * file has changed since the last one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "fm_kestry/recruitment/staff/staff_fixture.hpp"
#include "fm_kestry/ui/live_api.hpp"

namespace fmk::ui {
namespace {

using recruitment::staff::fixture::person;

class LiveStaff : public recruitment::staff::fixture::StaffWorld {};

TEST_F(LiveStaff, NamesMatchTheShortOrTheFullName) {
  // Persons 1 and 2 differ only in ü against u in their surname, so folding makes the short names
  // collide while the full names stay distinct. Person 3 has no attributes, which separates being
  // found from having a fit.
  write_staff(Json::array({
      person(1, "Alpha FC", {{"a", 20}, {"b", 14}}, {{"full_name", "Till Brückbauer"}, {"name", "Brückbauer"}}),
      person(2, "Twin FC", {{"a", 10}, {"b", 10}}, {{"full_name", "Ingo Bruckbauer"}, {"name", "Bruckbauer"}}),
      person(3, "Alpha FC", {}, {{"full_name", "Ada Kern"}, {"name", "Kern"}, {"staff_block_raw", Json::array()}}),
  }));
  const struct {
    const char* asked;
    const char* status;
    Json name;  // the answer's name
  } cases[] = {
      {"Till Bruckbauer", "available", "Brückbauer"},  // full name, marks folded
      {"bruckbauer till", "available", "Brückbauer"},  // every word
      {"Bruckbauer", "ambiguous", "Bruckbauer"},       // two short names fold alike
      {"Kern", "unavailable", "Kern"},                 // found, but no fit for any role
      {"Nobody", "unavailable", "Nobody"},
  };
  for (const auto& c : cases) {
    const Json out = live::staff_member(data(), c.asked);
    EXPECT_EQ(out["status"], c.status) << c.asked << out.dump();
    EXPECT_EQ(out["name"], c.name) << c.asked;
  }
  const Json till = live::staff_member(data(), "Till Bruckbauer");
  std::vector<std::string> keys;
  for (auto it = till.begin(); it != till.end(); ++it) keys.push_back(it.key());
  // The expected list is not alphabetical, so this pins the order in which the answer's keys are
  // written as well as the set of them.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "name", "club", "game_date", "analysed_from", "status",
                                            "age", "roles", "reason"}));
  EXPECT_EQ(till["club"], "Alpha FC");
  EXPECT_EQ(till["age"], 45);
  // Fatal on a mismatch, because the lines below index roles[0].
  ASSERT_EQ(till["roles"].size(), 1u);  // the scout's attribute is unconfirmed: no fit
  EXPECT_EQ(till["roles"][0]["role"], "Physio");
  EXPECT_EQ(till["roles"][0]["fit"], 84.2);
  EXPECT_TRUE(till["reason"].is_null());
  // Kern and Nobody share the status "unavailable"; only the reason tells a known person without
  // attributes from an unknown one.
  EXPECT_EQ(live::staff_member(data(), "Kern")["reason"], "staff attributes for this person are not available");
  EXPECT_EQ(live::staff_member(data(), "Nobody")["reason"],
            "this person is not in the staff Tamsel FM read from your save");
  const Json two = live::staff_member(data(), "Bruckbauer");
  EXPECT_EQ(two["reason"], "several staff members have this name");
  EXPECT_FALSE(two.contains("roles"));
}

// A staff file that the quick reading of names does not vouch for answers as the whole file read says.
TEST_F(LiveStaff, FilesReadWholeAnswerAlike) {
  const Json doc{{"managed_club_uid", 100},
                 {"staff", Json::array({person(1, "Alpha FC", {{"a", 20}}, {{"full_name", "Till Brückbauer"}})})}};
  const struct {
    const char* what;
    std::string text;
    const char* status;
    // Held as Json so that nullptr in a row becomes JSON null and compares equal to an answer
    // without a reason.
    Json reason;
  } cases[] = {
      {"a byte-order mark first", "\xEF\xBB\xBF" + doc.dump(), "available", nullptr},
      {"the staff not a list", R"({"managed_club_uid": 100, "staff": {"a": 1}})", "unavailable",
       "no staff data in the last analysis"},
      {"not JSON", R"({"managed_club_uid": 100, "staff": [)", "unavailable", "no staff data in the last analysis"},
  };
  for (const auto& c : cases) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the lookup reads it. Binary mode keeps the byte-order mark and the text byte for
    // byte.
    std::ofstream(data() / "staff.json", std::ios::binary | std::ios::trunc) << c.text;
    const Json out = live::staff_member(data(), "Till Bruckbauer");
    EXPECT_EQ(out["status"], c.status) << c.what << out.dump();
    EXPECT_EQ(out["reason"], c.reason) << c.what;
  }
}

TEST_F(LiveStaff, TheNameIndexFollowsTheStaffFile) {
  const auto staff_of = [](const char* name) {
    return Json{{"managed_club_uid", 100},
                {"staff", Json::array({person(1, "Alpha FC", {{"a", 20}}, {{"full_name", name}, {"name", name}})})}};
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* old_status;  // the former name's answer afterwards
    const char* new_status;  // the new name's
  };
  const Case cases[] = {
      {"rewritten in place",
       [&](const fs::path& file) {
         // Closed when the lambda returns, so the new name is on disk before the lookups that
         // follow.
         std::ofstream out(file, std::ios::binary | std::ios::trunc);
         out << staff_of("Nils Eckward").dump();
       },
       "unavailable", "available"},
      {"replaced atomically", [&](const fs::path& file) { write_json_file(file, staff_of("Nils Eckward")); },
       "unavailable", "available"},
      {"deleted", [](const fs::path& file) { fs::remove(file); }, "unavailable", "unavailable"},
  };
  for (const Case& c : cases) {
    // Every pass starts from the former name again, which also restores the file after a row that
    // replaced or removed it.
    write_json_file(data() / "staff.json", staff_of("Till Sandmark"));
    // This lookup must come before the change: it makes the code read the former name, so an index
    // kept past the change would show up as a wrong status below.
    ASSERT_EQ(live::staff_member(data(), "Till Sandmark")["status"], "available") << c.name;
    c.change(data() / "staff.json");
    EXPECT_EQ(live::staff_member(data(), "Till Sandmark")["status"], c.old_status) << c.name;
    EXPECT_EQ(live::staff_member(data(), "Nils Eckward")["status"], c.new_status) << c.name;
  }
}

}  // namespace
}  // namespace fmk::ui
