/*
 * Checks how duty tags are matched to training areas, how the tag file is loaded, saved and edited
 * through the form, and how staff records are read out of a staff file. An edit goes from
 * apply_tag_form into the file at DEFAULT_TAG_PATH and comes back through load_tags, so most tests
 * compare what was saved with what is loaded. The fixture gives them an install root and a
 * separate data folder; tags may be read from either but written only to the config folder of the
 * second.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/staff/staff.hpp"
#include "fm_kestry/staff/staff_fixture.hpp"
#include "support/scratch.hpp"

namespace fmk::staff {
namespace {

using testing::read_text;
using testing::write_text;

TEST(StaffTags, MatchingAnArea) {
  // A duty may name the area by its id or by its label, so the two differ here. Case and outer
  // spaces are ignored, and a leading "coach: " or "coach - " is allowed.
  TrainingArea tactical;
  tactical.id = "tactical";
  tactical.label = "Tactical Play";
  struct Case {
    const char* tag;
    bool matches;
  } cases[] = {
      {"tactical", true},
      {"  TACTICAL PLAY ", true},
      {"Coach: Tactical Play", true},
      {"coach - tactical play", true},
      {"Physio; coach: tactical play", true},
      {"Physio, Tactical", true},
      {"Physio | Tactical", true},
      {"Coach:Tactical Play", false},  // the separator is ": "
      {"Tactical Play Coach", false},
      {"coach", false},
      {"", false},
      {";;,", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_matches_area(c.tag, tactical), c.matches) << c.tag;
  // Empty pieces are dropped, and ß becomes ss, which plain lower-casing would not do.
  EXPECT_EQ(split_duties(" Coach ;; Straße |x,"), (std::vector<std::string>{"coach", "strasse", "x"}));
}

class TagFiles : public fixture::StaffInstall {};

TEST_F(TagFiles, LoadKeepsNonBlankTagsAsWritten) {
  const fs::path file = data() / "config" / "staff_job_tags.json";
  // Blank and null entries count as no tag. The number 7 is read as the text "7", and the spaces
  // around the third tag are kept, since trimming belongs to the form.
  write_text(file, R"({"staff_jobs": {"1": "  ", "2": null, "3": " Coach: Tactical ", "4": 7}})");
  const LoadedTags loaded = load_tags_checked(file);
  EXPECT_FALSE(loaded.problem);
  EXPECT_EQ(loaded.tags, (TagMap{{"3", " Coach: Tactical "}, {"4", "7"}}));
  EXPECT_TRUE(load_tags(data() / "config" / "absent.json").empty());
}

TEST_F(TagFiles, UnusableFilesGiveNoTagsAndAreNamed) {
  // In turn: broken JSON, a list at the top, no staff_jobs key, and staff_jobs as a list instead
  // of a map.
  for (const char* text : {"{not json", "[1, 2]", R"({"other": {}})", R"({"staff_jobs": ["a"]})"}) {
    const fs::path file = data() / "config" / "staff_job_tags.json";
    write_text(file, text);
    const LoadedTags loaded = load_tags_checked(file);
    EXPECT_TRUE(loaded.tags.empty()) << text;
    ASSERT_TRUE(loaded.problem) << text;
    EXPECT_NE(loaded.problem->find(file.string()), std::string::npos) << *loaded.problem;
  }
}

TEST_F(TagFiles, RelativePathsResolveUnderTheInstallRoot) {
  write_text(root() / "config" / "staff_job_tags.json", R"({"staff_jobs": {"9": "Physio"}})");
  const fs::path before = fs::current_path();
  fs::create_directories(data());
  // From here a path resolved against the working directory would look in the data folder, where
  // this test wrote no tag file. The working directory belongs to the whole process, so it is put
  // back before the checks.
  fs::current_path(data());
  const TagMap tags = load_tags("config/staff_job_tags.json");
  const fs::path resolved = resolve_tag_path(fs::path("config/../config/staff_job_tags.json"));
  fs::current_path(before);
  EXPECT_EQ(tags, (TagMap{{"9", "Physio"}}));
  EXPECT_EQ(resolved, root() / "config" / "staff_job_tags.json");
}

TEST_F(TagFiles, SaveWritesOnlyDirectlyIntoTheUserConfigFolder) {
  EXPECT_EQ(DEFAULT_TAG_PATH(), data() / "config" / "staff_job_tags.json");
  save_tags(DEFAULT_TAG_PATH(), {{"7", "Coach: Tactical"}, {"3", "Müller's physio"}});
  // The exact text shows that entries keep the order they were given in (7 before 3) and that ü is
  // written as itself, not as an escape.
  EXPECT_EQ(read_text(DEFAULT_TAG_PATH()),
            "{\n  \"staff_jobs\": {\n    \"7\": \"Coach: Tactical\",\n    \"3\": \"Müller's physio\"\n  }\n}\n");
  // Refused are a subfolder, the install's own config folder, and a path that starts in the right
  // folder but leaves it through "..".
  for (const fs::path& elsewhere : {data() / "config" / "sub" / "staff_job_tags.json", root() / "config" / "x.json",
                                    data() / "config" / ".." / "staff_job_tags.json"}) {
    try {
      save_tags(elsewhere, {{"1", "Coach"}});
      ADD_FAILURE() << elsewhere;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Staff job tags may only be written directly under config/.");
    }
    EXPECT_FALSE(fs::exists(elsewhere)) << elsewhere;
  }
}

TEST_F(TagFiles, AnUnparseableFileIsNeverOverwritten) {
  write_text(DEFAULT_TAG_PATH(), "{\"staff_jobs\": {\"1\": \"Coach\"");
  try {
    save_tags(DEFAULT_TAG_PATH(), {{"2", "Physio"}});
    ADD_FAILURE() << "saved over an unparseable file";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find(DEFAULT_TAG_PATH().string()), std::string::npos) << e.what();
  }
  // The form is stopped by the same damaged file, and the last check shows that neither attempt
  // changed a byte of it.
  EXPECT_THROW(apply_tag_form({{"2", "Physio"}}), ValueError);
  EXPECT_EQ(read_text(DEFAULT_TAG_PATH()), "{\"staff_jobs\": {\"1\": \"Coach\"");
}

TEST_F(TagFiles, FormSetsTrimsAndRemoves) {
  save_tags(DEFAULT_TAG_PATH(), {{"1", "Coach"}, {"2", "Physio"}, {"3", "Scout"}});
  // A blank value removes 2 and adds nothing for 5, 1 is replaced and trimmed, 4 is new, and 3
  // stays because the form does not mention it.
  const TagMap saved = apply_tag_form({{"2", "   "}, {"1", "  Coach: Tactical "}, {"4", "Analyst"}, {"5", ""}});
  const TagMap expected{{"1", "Coach: Tactical"}, {"3", "Scout"}, {"4", "Analyst"}};
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(load_tags(DEFAULT_TAG_PATH()), expected);
}

// A form save reads the whole file, changes it and writes it back, so two saves starting from the
// same contents would lose one edit unless they take turns. Keys are t * 1000 + e, so no two
// threads share one, and 8 x 25 = 200 must remain.
TEST_F(TagFiles, ConcurrentFormSavesLoseNoEdit) {
  constexpr int kThreads = 8, kEdits = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int e = 0; e < kEdits; ++e)
        apply_tag_form({{std::to_string(t * 1000 + e), "Coach " + std::to_string(e)}});
    });
  for (std::thread& th : threads) th.join();
  const TagMap tags = load_tags(DEFAULT_TAG_PATH());
  ASSERT_EQ(tags.size(), static_cast<size_t>(kThreads * kEdits));
  for (int t = 0; t < kThreads; ++t)
    for (int e = 0; e < kEdits; ++e)
      EXPECT_NE(std::find(tags.begin(), tags.end(),
                          std::pair<std::string, std::string>(std::to_string(t * 1000 + e), "Coach " + std::to_string(e))),
                tags.end());
}

}  // namespace
}  // namespace fmk::staff

namespace fmk::staff {
namespace {

TEST(StaffFile, RecordsAreFoundWhateverTheLayout) {
  testing::ScratchDir dir;
  const fs::path file = dir / "staff.json";
  // The names and blocks hold quotes, backslashes and brackets inside strings, which a reader that
  // looks for the end of a record must not take for structure. The last element is not an object
  // and shows up as uid 0 below.
  const std::string records =
      R"([{"uid": 1, "name": "A \"[{\" b\\", "club_uid": 10, "block": [1, [2, {"x": "]}\\\""}]]},)"
      R"(  {"club_uid": "10", "uid": 2, "name": "B"},{"uid":3,"club_uid":11,"name":"C"} ,{"uid": 4}, 7])";
  struct Case {
    const char* text;
    bool managed_only;
    std::vector<int64_t> uids;
  } cases[] = {
      {R"({"managed_club_uid": 10, "staff": RECORDS, "tail": [1]})", false, {1, 2, 3, 4, 0}},
      {R"({"managed_club_uid": 10, "staff": RECORDS, "tail": [1]})", true, {1, 2}},
      {R"( {"staff":RECORDS,"managed_club_uid":"11"} )", true, {3}},
      {R"({"staff": RECORDS})", true, {}},  // no managed club: nobody
      {R"({"managed_club_uid": 10, "staff": RECORDS, "staff": []})", false, {}},  // as a whole parse reads it
      {R"({"managed_club_uid": 10, "staff": null})", false, {}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    if (const size_t at = text.find("RECORDS"); at != std::string::npos) text.replace(at, 7, records);
    write_text(file, text);
    Json head, staff;
    read_staff_file(file, c.managed_only, nullptr, head, staff);
    std::vector<int64_t> uids;
    for (const Json& r : staff) uids.push_back(r.is_object() ? r.value("uid", int64_t{0}) : 0);
    EXPECT_EQ(uids, c.uids) << c.text;
    // A list goes to staff and is left out of head; a null "staff" is no list and stays in head.
    EXPECT_EQ(head.contains("staff"), std::string(c.text).find("null") != std::string::npos) << c.text;
    EXPECT_TRUE(head.contains("managed_club_uid") || std::string(c.text).find("managed") == std::string::npos) << c.text;
  }
  write_text(file, R"({"staff": [{"uid": 1, "name": "A [x]", "block": [1, 2], "club_uid": 10}]})");
  Json head, staff;
  // With a key list, only those fields of a record are kept, so the name and the nested block are
  // gone.
  const std::vector<std::string_view> keys{"uid", "club_uid"};
  read_staff_file(file, false, &keys, head, staff);
  EXPECT_EQ(staff, (Json::array({Json{{"uid", 1}, {"club_uid", 10}}})));
  write_text(file, R"({"staff": [{"uid": 1,}]})");
  // A damaged record and a missing file raise different errors, so a caller can tell them apart.
  EXPECT_THROW(read_staff_file(file, false, nullptr, head, staff), ValueError);
  EXPECT_THROW(read_staff_file(dir / "absent.json", false, nullptr, head, staff), FileNotFoundError);
}

}  // namespace
}  // namespace fmk::staff
