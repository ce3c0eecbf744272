#pragma once
// The decision log's writing side: the `decide` command appends one entry per call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

// Appends {created_at, save_sha256, cause_id, decision, note} to the log at `path` and returns the entry.
// The decision must be "accepted", "rejected" or "later" and the cause id not blank (ValueError, checked
// before the file is touched). A log that cannot be read, is not JSON or has no `decisions` list is
// refused with its error and left as it is. The rewrite is atomic and done under `path` + ".lock", so
// two recorders never lose each other's entries; other top-level keys survive.
// With the save's in-game date the entry also carries `game_date`: when it was taken in the career; with
// the change's review window, `review_after_matches`, so that its experiment waits the same matches.
Json record_decision(const std::string& cause_id, const std::string& decision,
                     const std::optional<std::string>& save_sha256, const std::optional<std::string>& note,
                     const std::filesystem::path& path, const std::optional<std::string>& game_date = std::nullopt,
                     std::optional<int64_t> review_after_matches = std::nullopt);

}  // namespace fmk::opposition
