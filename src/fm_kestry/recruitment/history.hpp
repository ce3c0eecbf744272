#pragma once
// The dated scout history: one record per role and game date with every ranked candidate and the
// research recommendation he had then. Records are never rewritten; an identical record of the
// same role and game date is not written again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

namespace fs = std::filesystem;

inline constexpr const char* HISTORY_NOT_WRITTEN = "history not written: save_context.json has no game date";

struct HistoryWrite {
  std::optional<fs::path> path;  // none when nothing could be written (no game date)
  bool written = false;          // false: an equal record already stood at `path`
};

// The ScoutHistoryRecord of the rows (a candidate per row with a player_id or a name).
Json history_record(const std::vector<Json>& rows, std::string_view role, const Json& report, std::string_view mode,
                    const Json& save_context, const Json& config, const Json& recommendation_config);

// Nothing is written without a game date in the save context; ValueError for a date that does not
// parse. `recommendation_config` empty: the installed kestry_recommendation.json, else defaults.
HistoryWrite append_history(const std::vector<Json>& rows, std::string_view role, const Json& report,
                            std::string_view mode, const Json& save_context, const Json& config,
                            const fs::path& data_dir, const Json& recommendation_config);

// SHA-256 of the canonical JSON text (keys sorted, "," and ":", UTF-8 kept).
std::string _json_hash(const Json& value);
// The readable records of a history folder in (game_date, file name) order, optionally of one role.
// `unreadable`, when given, receives the record files that cannot be read or are not JSON records.
std::vector<std::pair<fs::path, Json>> _history_files(const fs::path& folder,
                                                      const std::optional<std::string>& role = std::nullopt,
                                                      std::vector<fs::path>* unreadable = nullptr);
// The parsed file, or `fallback` when it is missing, unreadable or not JSON.
Json _read_json(const fs::path& path, const Json& fallback);

}  // namespace fmk::recruitment
