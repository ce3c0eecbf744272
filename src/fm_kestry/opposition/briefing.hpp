#pragma once
// The pre-match briefing: concrete in-game settings for one match, in the game's own terms.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;

// The PreMatchBriefing for an analysis record (with its set-piece profile when built). `config` replaces
// the shipped briefing file when given.
Json build_briefing(const Json& analysis, const fs::path& data_dir, const Json* config = nullptr);

// The briefing as Markdown lines (none for an unavailable briefing).
std::vector<std::string> render_briefing(const Json& briefing);

}  // namespace fmk::opposition
