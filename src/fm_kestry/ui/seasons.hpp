#pragma once
// The season archive: after every successful analysis the managed club's current season is kept as one
// snapshot file per season (the last one before the game's rollover stays as the season's record),
// and the seasons page that lists, shows and compares them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

// The run's one league table (diagnosis::current_league_table), reading of the match records only the
// league's rows: the file holds every competition's.
diagnosis::LeagueTable run_league_table(const std::filesystem::path& run_dir);
// "2026/27" for any date from 1 July 2026 to 30 June 2027; nothing when year or month is not a number.
std::optional<std::string> season_label(std::string_view game_date);
// The SeasonSnapshot of the run directory, or nothing (no season label or no club uid).
std::optional<Json> snapshot(const std::filesystem::path& run_dir);
// seasons/club_<uid> under the work folder; the uid keeps only letters, digits, "_" and "-" (nothing
// when none is left).
std::optional<std::filesystem::path> archive_dir(const std::string& club_uid);
// Writes the snapshot (atomically) unless the stored one records a later game date; the file's path, or
// nothing when no snapshot could be built. A stored file that cannot be read is kept: OSError.
std::optional<std::filesystem::path> archive(const std::filesystem::path& run_dir);
// The archiver the analysis runs call: like archive, but a run that cannot be archived is a ValueError
// saying why (the run's console line shows it).
void archive_or_explain(const std::filesystem::path& run_dir);
// Registers archive_or_explain with the analysis runs (idempotent).
void install_season_archive();
// Every readable stored snapshot of the club, sorted by season.
std::vector<Json> load_seasons(const std::string& club_uid);
// One row per player of `later` also in `earlier`, by attribute total, highest first; none when either
// season has no league matches.
std::vector<Json> compare(const Json& earlier, const Json& later, size_t top = 5);
std::string _seasons_page(const std::filesystem::path& run_dir, const QueryMap& query);

}  // namespace fmk::ui
