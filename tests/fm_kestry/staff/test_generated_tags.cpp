// The generated world's duty tags for the managed club, read against the shipped staff configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/staff/staff.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/scratch.hpp"

namespace fmk::staff {
namespace {

// The generator hands its tables to the callback in memory, so no save is written or read back.
// The tags in the summary are then compared with the staff rows they were made for.
TEST(GeneratedStaffTags, ManagedClubDutiesAsAUserEntersThem) {
  fmsave::gen::GenerateOptions options;
  options.config_dir = testing::source_dir() / "config";
  CompactTable staff;
  const fmsave::gen::GenerationSummary summary =
      fmsave::gen::generate(options, [&](const std::string& name, CompactTable&& table) {
        if (name == "staff") staff = std::move(table);
      });
  ASSERT_TRUE(summary.staff_job_tags);
  std::vector<Json> managed;
  for (size_t r = 0; r < staff.size(); ++r) {
    Json row = staff.row_json(r);
    // A missing or null club_uid falls back to club_id. The reference points into row, so the
    // comparison has to finish before row is moved away.
    const Json& club = row.contains("club_uid") && !row["club_uid"].is_null() ? row["club_uid"] : row["club_id"];
    if (value_text(club) == std::to_string(summary.managed_club_uid)) managed.push_back(std::move(row));
  }
  const Json& jobs = summary.staff_job_tags->at("staff_jobs");
  const fs::path areas_file = testing::source_dir() / "config" / TRAINING_AREAS_FILE;
  const std::vector<TrainingArea> areas = parse_areas(load_json_file(areas_file), areas_file);

  ASSERT_FALSE(managed.empty());
  int untagged = 0, set_piece = 0, area_coaches = 0;
  for (const Json& row : managed) {
    std::string id;
    // The first key with a value wins, in this order.
    for (const char* key : {"uid", "staff_uid", "id"})
      if (id.empty() && row.contains(key) && !row[key].is_null()) id = value_text(row[key]);
    if (!jobs.contains(id)) {
      ++untagged;
      const Json& job = row["job"];
      const Json title = job.is_object() ? job["label"] : row.contains("job_title") ? row["job_title"] : row["job_name"];
      EXPECT_EQ(title, "Physio") << row.dump();
      continue;
    }
    const std::string tag = jobs.at(id);
    set_piece += tag == "Set-piece coach";
    int matched = 0;
    // Areas with a quota of their own are left out, so a set-piece duty does not count as area
    // coaching.
    for (const TrainingArea& a : areas) matched += !a.separate_quota && tag_matches_area(tag, a);
    EXPECT_LE(matched, 2) << tag;
    area_coaches += matched > 0;
  }
  EXPECT_EQ(untagged, 1);
  EXPECT_EQ(set_piece, 1);
  EXPECT_GE(area_coaches, 4);
  // With exactly one person untagged, this leaves no tag over for an id outside the managed club.
  EXPECT_EQ(jobs.size() + 1, managed.size());
}

}  // namespace
}  // namespace fmk::staff
