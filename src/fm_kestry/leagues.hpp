#pragma once
// The league hierarchy of a save (its men's senior domestic leagues, with nation, reputation, rank
// and top-division flag), its file league_hierarchy.json, the pool presets and the selection of
// leagues, and the row filters the lenses use.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::leagues {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 6> PRESETS = {"TOP_5", "TOP_10", "TOP_15", "TOP_20", "ALL_MEN", "CUSTOM"};
inline constexpr int HIERARCHY_VERSION = 2;
inline constexpr std::string_view HIERARCHY_SOURCE =
    "save competition metadata; top flight uses decoded division level or highest save reputation per known nation";
inline constexpr std::string_view HIERARCHY_FILE = "league_hierarchy.json";

// TOP_5 ... TOP_20, each {value, status, source_type, source}.
const Json& PRESET_LIMITS();

// Nation id -> name from the reader's nations table (id uid|nation_id|id, name full_name|name|short_name).
using NationNames = adapters::IdMap<std::string>;
NationNames nation_names(const CompactTable& nations);

// Competition id (competition_id|uid|id) -> its record in the reader's competitions table.
struct CompetitionMetadata {
  const CompactTable* table = nullptr;
  adapters::IdMap<size_t> rows;
};
CompetitionMetadata competition_metadata(const CompactTable& competitions);

// `men`, `women` or no value: a record's label, else the text, matched on women/f/female first.
std::optional<std::string> _gender(const Json& value);
// Sort key of ids: whole numbers first in numeric order, then the others by text.
struct NumericId {
  int group = 1;
  int64_t number = 0;
  std::string text;
  auto operator<=>(const NumericId&) const = default;
};
NumericId _numeric_id(const Json& value);

// Every league of the identities, ordered and ranked; top divisions decided among the men's
// senior leagues. A league's nation is its competition's dominant nation when the membership
// homogeneity names one, else the owner nation of its last identity.
Json build_hierarchy(const adapters::TeamLeagues& identities, const CompactTable& clubs, const std::string& save_sha256,
                     const adapters::LeagueReputations& reputations, const NationNames& nations,
                     const CompetitionMetadata& metadata);
// Only the senior men's leagues, ranked again from 1 without gaps (the list keeps its order).
Json mens_senior_hierarchy(Json hierarchy);

// The per-user copy when it exists, else the installed config/league_hierarchy.json.
fs::path default_hierarchy_path();
// The one a reader of `run_dir` (a generation view's folder) reads: while readers are sent to an
// analysis's kept copy, the file as it was before that analysis rewrote it.
fs::path hierarchy_path(const fs::path& run_dir);
// The parsed file, shared and read-only. Kept for a few recent (path, modification time, size)
// keys, so a rewritten file is read again. Missing file: FileNotFoundError; bad JSON: ValueError.
std::shared_ptr<const Json> load_hierarchy(const std::optional<fs::path>& path = std::nullopt);

struct LeagueFilters {
  std::optional<std::vector<std::string>> include_leagues = std::nullopt;
  std::optional<std::vector<std::string>> exclude_leagues = std::nullopt;
  std::optional<std::vector<std::string>> include_countries = std::nullopt;
  std::optional<std::vector<std::string>> exclude_countries = std::nullopt;
  std::optional<std::vector<std::string>> leagues = std::nullopt;  // synonym of include_leagues, used when that is absent
};

// The selected LeagueEntry records. Unknown presets, a CUSTOM pool without filters, and unknown
// league or country names are ValueErrors.
std::vector<Json> select_leagues(const Json& hierarchy, std::string_view preset = "ALL_MEN",
                                 const LeagueFilters& filters = {});

// League id of a row: league_id, or competition_id for rows without a league_id column.
struct SelectedRows {
  std::vector<size_t> rows;
  std::vector<Json> selection;
};
SelectedRows filter_rows(const CompactTable& rows, const Json& hierarchy, std::string_view preset = "ALL_MEN",
                         const LeagueFilters& filters = {});

struct MensRows {
  std::vector<size_t> rows;
  int64_t women = 0;
  int64_t unknown_gender = 0;
};
MensRows filter_mens_rows(const CompactTable& rows);

// Whether some row's league id is one of the hierarchy's competition ids.
bool matches_hierarchy(const CompactTable& rows, const Json& hierarchy);

}  // namespace fmk::leagues
