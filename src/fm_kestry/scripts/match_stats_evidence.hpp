#pragma once
// A developer check for offline review of implausible match statistics: league-wide counts of what the
// plausibility guard rejects, fixtures that appear twice, the reader's full records for three fixed
// matches of one developer career, and every record whose totals hold a suspicious value. It decides
// nothing and changes no input.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "fm_kestry/common/json.hpp"

namespace fmk::scripts::match_stats_evidence {

namespace fs = std::filesystem;

struct Target {
  std::string_view date;
  std::string_view competition_id;
  std::string_view opponent_team_id;
};
inline constexpr Target TARGETS[] = {
    {"2026-08-16", "224", "1477"},
    {"2026-11-26", "639", "1251"},
    {"2026-11-29", "224", "3052"},
};
inline constexpr double TARGET_VALUES[] = {59, 75, 80};

// Reads team_match_stats.csv, team_matches.csv and fixtures.csv of the folder (a missing file is no rows)
// and returns the evidence record; its Markdown text goes to `markdown`.
Json build_evidence(const fs::path& data_dir, std::string& markdown);

// Writes match_stats_evidence.json and .md into the folder (default: the run directory), prints the
// JSON file's path and returns 0.
int run(const std::optional<fs::path>& data_dir, std::ostream& console);

}  // namespace fmk::scripts::match_stats_evidence
