#pragma once
// The in-game panel's side of the dashboard: the announce file through which the panel finds the port,
// and the JSON API under /api/ (its answers come with their own issue; until then every path is unknown).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

using QueryMap = std::map<std::string, std::vector<std::string>>;

// TamselFM/live_api.json under LOCALAPPDATA when set and not empty, else under ~/.local/share.
fs::path announce_path();
// Writes {"port", "pid", "started", "base"} on one line; a file-system error is ignored.
void announce(int port);

// Nothing for a path outside /api/; else the status and the answer map.
std::optional<std::pair<int, Json>> handle(const std::string& path, const QueryMap& query, const fs::path& run_dir);

}  // namespace fmk::ui
