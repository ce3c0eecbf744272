#pragma once
// The managed first team's played matches (team_matches.csv), plus what every team table shares:
// the team-match statistic list, the tolerant number reader, the row loader and the CSV writer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 38> TEAM_STATS = {
    "match_key",          "date",
    "competition_id",     "team_id",
    "opponent_team_id",   "venue",
    "goals_for",          "goals_against",
    "xg_for",             "xg_against",
    "shots",              "shots_on_target",
    "shots_against",      "shots_on_target_against",
    "possession_pct",     "passes_attempted",
    "passes_completed",   "progressive_passes",
    "crosses_attempted",  "crosses_completed",
    "key_passes",         "clear_cut_chances",
    "tackles_attempted",  "tackles_won",
    "interceptions",      "pressures_attempted",
    "pressures_completed", "possession_won",
    "possession_lost",    "fouls",
    "corners",            "offsides",
    "aerials_attempted",  "aerials_won",
    "high_intensity_sprints", "distance_km",
    "yellow_cards",       "red_cards",
};

// A number, or nothing for null, empty text, "None" and whatever Python's float() refuses.
std::optional<double> _num(const Json& v);
std::optional<double> _num(const CellView& v);
std::optional<double> _num_text(std::string_view text);

// Python's str() of a value ("None" for null); the form ids and keys are compared in.
std::string cell_text(const CellView& v);

// One row of any accepted source: a row map, or one row of a compact table (where a key is
// present when the table has the column).
class RowRef {
 public:
  RowRef(const Json& row) : json_(&row) {}  // NOLINT: rows convert implicitly
  RowRef(const CompactTable& table, size_t index) : table_(&table), index_(index) {}

  bool has(std::string_view key) const;
  Json get(std::string_view key) const;  // null when absent
  std::optional<double> num(std::string_view key) const;
  std::string text(std::string_view key) const;  // str() of the value, "None" when absent
  bool empty(std::string_view key) const;        // absent, null or empty text
  // The first key holding a non-null value; the reader's tables declare every alternative as a
  // column, so a null cell counts as absent.
  std::optional<std::string_view> first_present(std::initializer_list<std::string_view> keys) const;

 private:
  const Json* json_ = nullptr;
  const CompactTable* table_ = nullptr;
  size_t index_ = 0;
};

class Rows;
class RowsArg;
Rows _load(const RowsArg& source);

// Rows as the team tables accept them: a CSV path (read with every cell as text), a list of row
// maps, a compact table (borrowed for the length of the call), or nothing.
class RowsArg {
 public:
  RowsArg();
  RowsArg(std::nullptr_t);                // NOLINT
  RowsArg(const fs::path& path);          // NOLINT
  RowsArg(std::vector<Json> rows);        // NOLINT
  RowsArg(const CompactTable& table);     // NOLINT
  ~RowsArg();
  RowsArg(const RowsArg&);
  RowsArg& operator=(const RowsArg&);

 private:
  friend class Rows;
  friend Rows _load(const RowsArg& source);
  std::optional<fs::path> path_;
  std::shared_ptr<const std::vector<Json>> json_;
  const CompactTable* table_ = nullptr;
};

// Loaded rows; valid while the RowsArg they came from lives.
class Rows {
 public:
  size_t size() const;
  RowRef operator[](size_t i) const;
  // The backing table when the rows are one (for column-indexed loops over big tables).
  const CompactTable* table() const { return table_; }

 private:
  friend Rows _load(const RowsArg& source);
  std::shared_ptr<CompactTable> owned_;
  const CompactTable* table_ = nullptr;
  const std::vector<Json>* json_ = nullptr;
};

Rows _load(const RowsArg& source);

// Writes a team table: parent folders created, UTF-8 with a byte-order mark, the header first,
// row keys outside the columns ignored, absent values empty. Streamed to a temporary file in the
// same folder, then renamed over the target.
void write_rows_csv(const fs::path& path, const std::vector<std::string>& columns, const CompactTable& rows);
void write_rows_csv(const fs::path& path, const std::vector<std::string>& columns, const std::vector<Json>& rows);

// ---- team_matches.csv ----

inline constexpr std::string_view TACTICAL_RESEARCH =
    "docs/research/TACTICAL_ANALYTICS_RESEARCH.md#established-metric-concepts-and-limits";

struct PositionGroup {
  std::string_view group;
  std::array<std::string_view, 8> codes;  // empty entries unused
};
inline constexpr std::array<PositionGroup, 4> POSITION_GROUPS = {{
    {"GK", {"GK"}},
    {"DEF", {"DC", "DL", "DR", "WBL", "WBR"}},
    {"MID", {"AM", "DM", "MC", "ML", "MR", "AMC", "AML", "AMR"}},
    {"ATT", {"ST", "STC"}},
}};

inline constexpr std::array<std::string_view, 9> DERIVED = {
    "xg_difference",  "shots_difference",     "pass_completion_pct", "cross_completion_pct", "tackle_win_pct",
    "aerial_win_pct", "pressure_success_pct", "ppda_proxy",          "field_tilt",
};

// The columns of team_matches.csv; team_match_columns() hands out a copy.
extern const std::vector<std::string> TEAM_MATCH_COLUMNS;
std::vector<std::string> team_match_columns();

// Whether a fixture or team-match row was played (by the game date, when one is given).
bool _fixture_played(const RowRef& row, const std::optional<std::string>& game_date = std::nullopt);

// Fills the derived metrics of a row in place (team-match and team-side rows alike).
void _derived(Json& row);

// The codes a match position text stands for; `configured` are the upper-cased codes of the
// position-bit configuration.
std::vector<std::string> match_position_codes(std::string_view position, const std::vector<std::string>& configured);

using NaturalPositions = std::unordered_map<std::string, std::vector<std::string>>;  // player uid -> codes

struct TeamMatchesInput {
  int64_t managed_team_id = 0;
  RowsArg player_match_rows;     // MatchPositionRow
  RowsArg stats_rows;            // team-side statistics rows
  RowsArg league_position_rows;  // competition_id, team_id, position
  const NaturalPositions* natural_positions = nullptr;
  int64_t team_slot = 0;
  std::optional<std::string> game_date;
  std::optional<fs::path> position_bits_path;  // default: the installed position-bit file
};

// One row per played fixture of the managed team, sorted by date and then competition id (stable).
std::vector<Json> build_team_matches(const RowsArg& fixtures, const TeamMatchesInput& input);

}  // namespace fmk::diagnosis
