#pragma once
// The recruitment handoff: every squad-lens need answered with the scouted candidates that fit it,
// in handoff/kestry_to_orrel.json, with per-need working files under requests/.
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

// A need's own scout files: scout_need_<need id's safe characters>.csv, .json and .html. Their rows
// answer that need alone.
inline constexpr const char* NEED_SCOUT_PREFIX = "scout_need_";

// The need id's safe characters (letters, digits, "-", "_", "."); none when nothing safe is left.
std::optional<std::string> request_file_stem(std::string_view need_id);

// Reads the run directory's needs and scout files, writes requests/ and the envelope, prints the
// summary line. Returns 0; configuration and role-key errors raise.
int run_handoff(const std::filesystem::path& data_dir, std::ostream& out);

// Writes the KestryToOrrel envelope to `path` and returns it. `need_reasons`: why a need can have no
// candidate, by need id (its item's `reason`).
Json write_handoff(const std::filesystem::path& path, const std::vector<Json>& needs,
                   const std::map<std::string, std::vector<Json>>& selected, const Json& save_context,
                   const std::map<std::string, int64_t>& hidden_counts, const Json& reason, const Json& need_read_report,
                   const std::map<std::string, std::string>& need_reasons = {});

// The role map: kestry_role_map.json when installed, else the recruitment role configuration.
const Json& installed_role_map();

}  // namespace fmk::recruitment
