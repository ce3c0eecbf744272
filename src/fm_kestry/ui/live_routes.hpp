#pragma once
// The /api/ routes of the in-game panel over the answers of live_api and live_player.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// Nothing for a path outside /api/; else the status and the answer map. Errors of an answer become a
// 500 answer; errors of the cleaning and Turkish passes propagate to the server.
std::optional<std::pair<int, Json>> handle(const std::string& path, const QueryMap& query, const fs::path& run_dir);

namespace live {

// The routing of one /api/ path: (status, answer) with errors turned into 500 answers.
std::pair<int, Json> dispatch(const std::string& path, const QueryMap& query, const fs::path& run_dir);

}  // namespace live

}  // namespace fmk::ui
