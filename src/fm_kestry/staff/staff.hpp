#pragma once
// The staff component of the squad lens: the training areas and role quotas of the shipped
// configuration, the user's staff job tags, and the staff report of the managed club. It reads no coaching
// attributes (only the staff search decodes them), so every quality score stays unavailable.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::staff {

namespace fs = std::filesystem;

// The staff search decodes coaching attributes from the staff block; the report and planner read
// only duty tags, so their quality scores stay unavailable.
inline constexpr const char* UNAVAILABLE_REASON =
    "Staff coaching attributes are decoded only for the KESTRY staff search (save-consistent staff-block values, "
    "not in-game-verified); this report and the training planner do not score them.";
inline constexpr const char* TAGS_FILE_NAME = "staff_job_tags.json";
inline constexpr const char* TRAINING_AREAS_FILE = "staff_training_areas.json";
inline constexpr const char* QUOTAS_FILE = "staff_quotas.json";

// The install root (its config/ holds the staff configuration).
fs::path PROJECT_ROOT();
// staff_job_tags.json in the folder where user-written configuration is written.
fs::path DEFAULT_TAG_PATH();

// A configuration value may be a record with `value`: returns the inner value.
const Json& _value(const Json& v);

struct TrainingArea {
  std::string id;
  std::string label;  // unwrapped
  std::string primary;
  std::optional<std::string> secondary;
  std::vector<std::string> mental;
  double weight_primary = 0.0, weight_secondary = 0.0, weight_mental_each = 0.0;
  bool separate_quota = false;
  // Copied from the file's top level.
  double points_per_star = 0, max_points = 0, star_rounding = 0, extra_area_star_penalty = 0;
};

struct StaffQuotaRole {
  std::string role_id;
  std::string label;
  std::optional<double> quota;  // no value when not sourced
  bool quota_whole = false;     // written as a whole number
  std::optional<std::string> reason;
  bool separate_quota = false;

  Json quota_json() const;
  Json to_json() const;  // the five fields
};

// Read afresh from config/ under the install root on every call; a missing file or key, or a value
// of the wrong shape, is an error naming the file.
std::vector<TrainingArea> _areas();
std::vector<StaffQuotaRole> _quotas();
std::vector<TrainingArea> parse_areas(const Json& doc, const fs::path& file);
std::vector<StaffQuotaRole> parse_quotas(const Json& doc, const fs::path& file);

// Built from the two files the first time they are asked for, then fixed for the process. A failed
// build raises the read or parse error and is tried again on the next call.
struct StaffConstants {
  std::vector<std::string> training_categories;                      // TRAINING_CATEGORIES
  std::vector<std::pair<std::string, std::string>> category_labels;  // TRAINING_CATEGORY_LABELS, in file order
  std::vector<StaffQuotaRole> quota_roles;                           // what QUOTA_TEMPLATE shows

  Json training_category_labels_json() const;
  Json quota_template() const;  // QUOTA_TEMPLATE: slot, quota, separate_quota per role
};
StaffConstants build_constants(const fs::path& root);
const StaffConstants& constants();

// ---- Job tags --------------------------------------------------------------------------------------

// Staff id -> tag, in file order.
using TagMap = std::vector<std::pair<std::string, std::string>>;

struct LoadedTags {
  TagMap tags;
  // Set when the file exists but cannot be used (unreadable, not JSON, no `staff_jobs` record); the
  // tags are then empty and the file is never overwritten.
  std::optional<std::string> problem;
};

fs::path resolve_tag_path(const std::optional<fs::path>& path = std::nullopt);
LoadedTags load_tags_checked(const fs::path& path);
TagMap load_tags(const fs::path& path);  // never fails
// Replaces the file atomically. ValueError for a path outside the user configuration folder, and for
// an existing file that cannot be parsed (left as it is).
void save_tags(const fs::path& path, const TagMap& tags);
// The dashboard's tag form: loads the map from DEFAULT_TAG_PATH, sets each submitted id's tag to its
// trimmed text (removing the entry when blank) and saves the whole map back, all under one
// process-wide lock. Returns the saved map.
TagMap apply_tag_form(const std::vector<std::pair<std::string, std::string>>& submitted);

// Duties of a tag: split at ";", "," and "|", trimmed, case-folded, blanks dropped.
std::vector<std::string> split_duties(std::string_view tag);
// Whether one of the folded duties names the area (its id, label, "coach: " + label or "coach - " + label).
bool duties_match_area(const std::vector<std::string>& duties, std::string_view area_id, std::string_view label);
bool tag_matches_area(std::string_view tag, const TrainingArea& area);
// max(0, quota - count), whole when the quota is; null without a quota.
Json quota_gap(const StaffQuotaRole& role, int64_t count);

// ---- Report ---------------------------------------------------------------------------------------

struct ReportOptions {
  std::string reputation_window = "any";
  std::optional<double> max_wage;
  std::optional<std::string> contract_before;
};

// `staff`: the staff records; `managed_club_uid` / `managed_reputation`: null when unknown.
Json build_staff_report(const Json& staff, const Json& managed_club_uid, const Json& managed_reputation,
                        const TagMap& tags, const ReportOptions& options = {});
// The same report with its `recommendations` left empty, each of them made on demand by `recommendations`,
// in order (a whole world lists tens of thousands: held at once they cost more than the rest of the
// report). `staff` must outlive them.
struct StaffRecommendations {
  std::size_t count = 0;
  std::function<Json(std::size_t)> make;
};
Json draft_staff_report(const Json& staff, const Json& managed_club_uid, const Json& managed_reputation,
                        const TagMap& tags, const ReportOptions& options, StaffRecommendations& recommendations);
// The report's file, as write_json_file writes build_staff_report's report, the recommendations made
// one at a time into the draft's empty list.
void write_staff_report(const fs::path& path, const Json& draft, const StaffRecommendations& recommendations);
// The summary lists the report's first MARKDOWN_RECOMMENDATIONS recommendations.
inline constexpr std::size_t MARKDOWN_RECOMMENDATIONS = 50;
std::string render_staff_markdown(const Json& report);

// staff.json: `head` gets every top-level field but `staff`, `staff` the records (every one, or with
// `managed_only` those whose club_uid is the file's managed_club_uid, none when that is unknown);
// with `keys`, each record keeps only those fields. A missing file is a FileNotFoundError, a
// malformed one a ValueError.
void read_staff_file(const fs::path& path, bool managed_only, const std::vector<std::string_view>* keys, Json& head,
                     Json& staff);
// The record field every reader of staff.json asks its shared scan to note.
inline constexpr std::string_view STAFF_CLUB_FIELD = "club_uid";
// The fields of a staff record that the staff report reads.
const std::vector<std::string_view>& report_fields();

// The staff record's id: `uid`, else `staff_uid`, else `id` (null when none).
const Json& staff_id_of(const Json& record);
// `full_name`, else `name`.
const Json& staff_name_of(const Json& record);

}  // namespace fmk::staff
