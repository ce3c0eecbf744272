#pragma once
// The canonical player schema and the table-file toolkit every lens shares: reading CSV/HTML
// exports, proposing a header mapping, cleaning cell text, the system's CSV files, percentiles.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::core {

namespace fs = std::filesystem;

// The canonical column names, sorted by character code.
inline constexpr std::array<std::string_view, 86> CANONICAL = {
    "acceleration", "adaptation_risk", "aerial", "age", "agent_fee", "annual_bonus", "appearances",
    "asking_price", "assists_per90", "ca", "clean_sheets_per90", "club", "club_reputation", "competition",
    "competition_scope", "contract_years", "crosses_completed_per90", "data_flags", "decisions", "domestic",
    "dribbles_per90", "duels_won_pct", "finishing", "first_touch", "gender", "goals_per90", "headers_won_pct",
    "high_intensity_sprints_per90", "injury_risk", "interceptions_per90", "international_caps",
    "key_passes_per90", "key_tackles_per90", "league", "league_competing_ids", "league_database_id", "league_id",
    "league_level", "league_reputation", "league_status", "long_passes_per90", "minutes", "name", "nation",
    "non_penalty_xg_per90", "owner_status", "pace", "pass_completion", "passing", "performance_score",
    "personality", "player_id", "position", "positioning", "possession_won_per90", "potential",
    "pressures_attempted_per90", "pressures_completed_per90", "progressive_carries_per90",
    "progressive_passes_per90", "rating", "resale_value", "role", "save_ratio", "saves_per90", "scout_rating",
    "season", "shots_on_target_per90", "shots_per90", "signing_fee", "stamina", "starts", "strength",
    "tackles_per90", "tackling", "tactical_fit", "team_id", "team_slot", "transfer_bonus", "transfer_value",
    "vision", "wage", "work_rate", "xa_per90", "xg_per90", "xg_per_shot",
};
bool is_canonical(std::string_view name);

// One canonical name with its header aliases, in the order they are tried.
struct AliasEntry {
  std::string_view canonical;
  std::array<std::string_view, 4> list{};
  std::size_t count = 0;

  constexpr AliasEntry(std::string_view name, std::initializer_list<std::string_view> aliases) : canonical(name) {
    for (auto a : aliases) list[count++] = a;
  }
  constexpr std::span<const std::string_view> aliases() const { return {list.data(), count}; }
};

// Every canonical name with its aliases; the order is the order of proposed mappings and hence
// the column order of mapped files. The last 21 entries are the names without explicit aliases,
// each with its spaced form and itself.
inline constexpr std::array<AliasEntry, 86> ALIASES = {{
    {"player_id", {"uid", "player id", "unique id", "unique_id"}},
    {"name", {"player", "player name", "full name", "name"}},
    {"age", {"age", "years old"}},
    {"position", {"position", "positions", "pos"}},
    {"role", {"role", "playing role"}},
    {"club", {"club", "team"}},
    {"league", {"league", "competition", "division"}},
    {"club_reputation", {"club reputation"}},
    {"gender", {"gender", "club gender"}},
    {"league_reputation", {"league reputation"}},
    {"league_id", {"league id", "competition id"}},
    {"league_database_id", {"league database id", "competition database id"}},
    {"league_level", {"league level"}},
    {"competition_scope", {"competition scope"}},
    {"performance_score", {"league_adjusted_performance_score", "performance score", "performance"}},
    {"domestic", {"domestic", "domestic flag"}},
    {"nation", {"nation", "nationality", "country"}},
    {"competition", {"competition", "league", "tournament"}},
    {"season", {"season", "season year"}},
    {"appearances", {"apps", "appearances", "starts", "matches"}},
    {"minutes", {"mins", "minutes played", "minutes"}},
    {"goals_per90", {"goals/90", "goals per 90", "gls/90", "goals per 90 minutes"}},
    {"assists_per90", {"assists/90", "assists per 90", "ast/90"}},
    {"xg_per90", {"xg/90", "xg per 90", "expected goals per 90"}},
    {"xa_per90", {"xa/90", "xa per 90", "expected assists per 90"}},
    {"key_passes_per90", {"key passes/90", "key passes per 90", "kp/90"}},
    {"progressive_passes_per90", {"progressive passes/90", "progressive passes per 90", "prog passes/90"}},
    {"tackles_per90", {"tackles/90", "tackles per 90"}},
    {"interceptions_per90", {"interceptions/90", "interceptions per 90", "int/90"}},
    {"pass_completion", {"pass %", "passing %", "pass completion", "passing accuracy"}},
    {"duels_won_pct", {"duels won %", "duel win %", "duels won percentage"}},
    {"rating", {"rating", "average rating", "avg rating", "match rating"}},
    {"save_ratio", {"save ratio", "save percentage", "saves %"}},
    {"saves_per90", {"saves/90", "saves per 90"}},
    {"clean_sheets_per90", {"clean sheets/90", "clean sheets per 90"}},
    {"shots_per90", {"shots/90", "shots per 90"}},
    {"shots_on_target_per90", {"shots on target/90", "shots on target per 90", "sot/90"}},
    {"dribbles_per90", {"dribbles/90", "dribbles per 90", "dribbles made/90"}},
    {"progressive_carries_per90", {"progressive carries/90", "progressive carries per 90"}},
    {"long_passes_per90", {"long passes/90", "long passes per 90"}},
    {"crosses_completed_per90", {"crosses completed/90", "crosses completed per 90"}},
    {"headers_won_pct", {"headers won %", "headers won ratio", "aerials won %"}},
    {"possession_won_per90", {"possession won/90", "possession won per 90"}},
    {"pressures_attempted_per90", {"pressures attempted/90", "pressures attempted per 90"}},
    {"pressures_completed_per90", {"pressures completed/90", "pressures completed per 90"}},
    {"high_intensity_sprints_per90", {"high intensity sprints/90", "high intensity sprints per 90"}},
    {"key_tackles_per90", {"key tackles/90", "key tackles per 90"}},
    {"xg_per_shot", {"xg per shot", "xg/shot"}},
    {"non_penalty_xg_per90", {"non penalty xg/90", "non-penalty xg/90", "npxg/90"}},
    {"tactical_fit", {"tactical fit"}},
    {"scout_rating", {"scout rating", "scouting report", "scout recommendation"}},
    {"potential", {"potential", "potential ability", "pa"}},
    {"wage", {"wage", "weekly wage", "salary", "weekly salary"}},
    {"transfer_value", {"value", "market value", "transfer value"}},
    {"asking_price", {"asking price", "transfer fee", "price"}},
    {"injury_risk", {"injury risk", "injury proneness", "injury susceptibility"}},
    {"adaptation_risk", {"adaptation risk", "adaptability risk"}},
    {"contract_years", {"contract years", "years remaining", "contract remaining"}},
    {"resale_value", {"resale value", "future value"}},
    {"personality", {"personality"}},
    {"international_caps", {"caps", "international caps"}},
    {"signing_fee", {"signing fee", "sign-on fee"}},
    {"agent_fee", {"agent fee", "intermediary fee"}},
    {"annual_bonus", {"annual bonus", "yearly bonus", "contract bonuses per year"}},
    {"transfer_bonus", {"transfer bonus", "one-time bonus", "loyalty bonus"}},
    {"acceleration", {"acceleration", "acceleration"}},
    {"aerial", {"aerial", "aerial"}},
    {"ca", {"ca", "ca"}},
    {"data_flags", {"data flags", "data_flags"}},
    {"decisions", {"decisions", "decisions"}},
    {"finishing", {"finishing", "finishing"}},
    {"first_touch", {"first touch", "first_touch"}},
    {"league_competing_ids", {"league competing ids", "league_competing_ids"}},
    {"league_status", {"league status", "league_status"}},
    {"owner_status", {"owner status", "owner_status"}},
    {"pace", {"pace", "pace"}},
    {"passing", {"passing", "passing"}},
    {"positioning", {"positioning", "positioning"}},
    {"stamina", {"stamina", "stamina"}},
    {"starts", {"starts", "starts"}},
    {"strength", {"strength", "strength"}},
    {"tackling", {"tackling", "tackling"}},
    {"team_id", {"team id", "team_id"}},
    {"team_slot", {"team slot", "team_slot"}},
    {"vision", {"vision", "vision"}},
    {"work_rate", {"work rate", "work_rate"}},
}};

// Canonical columns whose cleaned values stay text.
inline constexpr std::array<std::string_view, 7> TEXT_KEYS = {"club", "name", "role", "league",
                                                              "nation", "position", "personality"};

// Comparison key of a header or alias: casefolded, every run outside a-z/0-9 removed.
std::string norm(std::string_view text);
std::string norm_value(const Json& value);  // any value, taken as its text

// A table read from an export: the header names and one row per record, each cell a text (a CSV
// record shorter than the header has null cells). Columns of `rows` are the distinct headers.
struct TableFile {
  std::vector<std::string> headers;
  CompactTable rows;
};
// By extension (case-insensitive): .csv with a detected delimiter (, ; TAB |), or .htm/.html (the
// largest table). Other extensions, and HTML without a table of header and data rows: ValueError.
TableFile read_table(const fs::path& path);

// Collects every table of an HTML document as rows of cell texts, as a browser builds the tables
// (optional end tags implied, a table in a cell kept apart). Feed the whole document.
class TableParser {
 public:
  using Row = std::vector<std::string>;
  using Table = std::vector<Row>;
  void feed(std::string_view html);
  const std::vector<Table>& tables() const { return tables_; }

 private:
  std::vector<Table> tables_;
};

// Canonical name -> source header (an ordered object), in ALIASES order. `overrides` maps
// canonical names to headers chosen by the user; an override naming no header is a ValueError.
Json propose_mapping(const std::vector<std::string>& headers, const Json* overrides = nullptr);
// Only the mapped canonical columns, in the mapping's order, each cell cleaned.
CompactTable map_rows(const CompactTable& rows, const Json& mapping);

// An export mapped and written out in one read. `mapping_for` gets the export's headers (as read_table
// gives them) and returns the mapping, which the caller keeps; `csv` is what save_csv writes for
// map_rows' table. A comma-separated export is read a record at a time, only its mapped fields, without
// a table of its rows. An export without a data row is a ValueError, raised before any error of
// `mapping_for`.
using MappingFor = std::function<const Json&(const std::vector<std::string>& headers)>;
struct MappedExport {
  std::vector<std::string> headers;
  size_t rows = 0;
  std::string csv;
};
MappedExport map_export(const fs::path& path, const MappingFor& mapping_for);

// One cell for canonical column `key`: null, text, integer or fraction; never fails.
Json clean_value(std::string_view key, const Json& value);

Json load_json(const fs::path& path);
// The system's CSV convention; parent folders created, written atomically.
void save_csv(const fs::path& path, const std::vector<Json>& rows);
void save_csv(const fs::path& path, const CompactTable& rows);
// The system's CSV read back with typed values (empty cells null, evidence columns as JSON,
// canonical and *_score columns cleaned).
CompactTable rows_from_csv(const fs::path& path);
// The scout writes a role file without candidates with no header at all: one holding a header alone
// was cut. Its words for a reader's message ("... holds a header and no rows"), or nothing.
std::optional<std::string> cut_scout_file(const fs::path& path, const CompactTable& rows);
// rows_from_csv of an input the command cannot do without: a cut scout file is a ValueError naming it.
CompactTable input_rows_from_csv(const fs::path& path);
// The same of CSV text, keeping the columns `keep` accepts (all when empty); `records`, when given,
// gets the text of the header's record and then of each row's, to read a row whole again later.
CompactTable rows_from_csv_text(std::string_view text, const std::function<bool(std::string_view)>& keep = {},
                                std::vector<std::string_view>* records = nullptr);

// Mid-rank percentile: 100 * (below + half of equal) / n, 50 for an empty cohort; mirrored when
// lower is better. `ordered` must be sorted ascending.
double percentile(std::vector<double> values, double value, bool higher = true);
double percentile_sorted(std::span<const double> ordered, double value, bool higher = true);

// The first value among `keys` that is neither null nor the empty text; null when none.
Json first_present(const Json& row, std::initializer_list<std::string_view> keys);
// The value as a number (commas removed from text); null, booleans and non-numbers give no value.
std::optional<double> numeric(const Json& value);
std::optional<double> numeric(const CellView& value);
bool is_num(const Json& value);
double clamp(double v);

}  // namespace fmk::core
