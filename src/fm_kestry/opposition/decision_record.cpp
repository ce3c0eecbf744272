/*
 * Appends one decision to the log as a locked read, change and write. The arguments are checked
 * first, so a refused call creates no folder, lock or log. The log is then loaded with
 * read_decision_log_whole, whose exception ends the call before the write.
 */
#include "fm_kestry/opposition/decision_record.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/opposition/decision_log.hpp"

namespace fmk::opposition {

Json record_decision(const std::string& cause_id, const std::string& decision,
                     const std::optional<std::string>& save_sha256, const std::optional<std::string>& note,
                     const std::filesystem::path& path, const std::optional<std::string>& game_date,
                     std::optional<int64_t> review_after_matches) {
  if (decision != "accepted" && decision != "rejected" && decision != "later")
    throw ValueError("decision must be accepted, rejected, or later");
  if (strip(cause_id).empty()) throw ValueError("cause_id must not be empty");

  // A bare file name has an empty parent path, which create_directories cannot use, so the current
  // folder stands in. The folder must exist before the lock file is made in it.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::create_directories(folder);
  FolderLock lock(fs::path(path.string() + ".lock"));
  // Read only once the lock is held, so that the append starts from the latest entries.
  Json log = read_decision_log_whole(path);
  Json entry = {{"created_at", utc_now_iso()},
                {"save_sha256", save_sha256 ? Json(*save_sha256) : Json(nullptr)},
                {"cause_id", cause_id},
                {"decision", decision},
                {"note", note ? Json(*note) : Json(nullptr)}};
  // Optional keys are left out rather than stored as null; a review window of zero or less counts
  // as none.
  if (game_date && !game_date->empty()) entry["game_date"] = *game_date;
  if (review_after_matches && *review_after_matches > 0) entry["review_after_matches"] = *review_after_matches;
  log["decisions"].push_back(entry);
  write_json_file(path, log, JsonStyle{2, nullptr, ": ", false, false, true});
  return entry;
}

}  // namespace fmk::opposition
