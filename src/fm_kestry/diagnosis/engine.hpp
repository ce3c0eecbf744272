#pragma once
// The static season diagnosis of the managed first team: its league matches of the current season
// against the rest of its league, the personnel signals behind them and the cause classes. Builds the
// `Diagnosis` record; writes nothing.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;

class FieldCache;

// The 40 team-match metrics averaged over a window, in table order.
extern const std::array<std::string_view, 40> METRICS;
// Higher is better: a mean below the same-competition median is unfavourable.
extern const std::set<std::string_view> COMPARE_LOW;
// Lower is better: a mean above the median is unfavourable.
extern const std::set<std::string_view> COMPARE_HIGH;
// The league-screen context metrics of the short windows, in order.
extern const std::array<std::string_view, 33> CONTEXT_METRICS;

inline constexpr std::string_view WINDOW_ERROR = "window must be one of: 3, 5, 10, season";

// The tables of one diagnosis. Optional tables are null when not given (an empty table counts as
// not given). The league rows are guarded in place, once, and keep the derived metrics recomputed for
// the diagnosed league, so that every later step of the command reads the same rows.
struct DiagnoseInputs {
  std::string window = "season";
  CompactTable* league_rows = nullptr;           // team_match_stats.csv
  const CompactTable* player_rows = nullptr;     // diagnosis_players.csv
  const CompactTable* team_season_stats = nullptr;
  const CompactTable* match_player_rows = nullptr;  // match_positions.csv
  const CompactTable* league_positions = nullptr;
  const CompactTable* fixture_rows = nullptr;
  std::optional<std::string> game_date;
  // The command's output folder: the gate and context layers read tactics.json, decisions.json and
  // experiments.json there.
  fs::path output_dir;
  // Told when the diagnosis before the gate is done ("diagnosis") and when the gate is ("calibrated
  // gate"), for step timings.
  std::function<void(std::string_view)> step_done;
  // Field readings of `league_rows` the gate keeps for the caller's own calibration of those rows.
  std::shared_ptr<FieldCache> league_cache;
};

// What the gate assembly receives: the record and the rows the diagnosis worked on.
struct GateInputs {
  Json& diagnosis;
  const std::vector<Json>& window_rows;
  const CompactTable* league_rows;  // guarded
  const CompactTable* team_season_stats;
  const CompactTable* player_rows;
  const CompactTable* league_positions;
  const CompactTable* match_player_rows;
  const fs::path& output_dir;
  std::shared_ptr<FieldCache> league_cache;  // for league_rows, or null
};
// The calibrated gate, attached as the last step of every diagnosis (gate_hook.cpp). Until the gate
// is built it leaves the record as it is.
void _attach_vantor_gate(GateInputs& gate);

// `rows` are the managed team's match rows (team_matches.csv). ValueError WINDOW_ERROR for an
// unknown window, before anything is read.
Json diagnose_rows(const std::vector<Json>& rows, DiagnoseInputs& inputs);

// The configuration (config/fm27_diagnosis_metrics.json under the install root), read afresh; the
// built-in record when the file is absent. Invalid JSON, or a metric with a season field and no
// direction, is a ValueError.
Json _diagnosis_config();

// The season start from the team's league fixtures: the first fixture after the last off-season gap.
Json current_season_start(const CompactTable* fixture_rows, const std::string& team_id,
                          const std::string& competition_id, const Json* cfg = nullptr,
                          const std::optional<std::string>& game_date = std::nullopt);

// Run-directory tables as the diagnosis reads them: every cell as text (a CSV's empty cell is empty
// text), without the evidence columns nobody reads, and with room for what the diagnosis fills in.
enum class DiagnosisTable { LeagueRows, SeasonRows, PlayerRows, Other };
CompactTable read_diagnosis_table(const fs::path& path, DiagnosisTable kind);
// Names (as a damaged-input warning) the first number cell of such a table that is not finite, or, in
// a season table, out of its range: the readers leave it out, which changes the advice.
void report_damaged_numbers(const fs::path& path, const CompactTable& table, DiagnosisTable kind);

// Small helpers of the component.
bool _senior_slot(const Json& value);
std::set<std::string> _position_groups(const Json& value);
bool _truth(const Json& value);
bool _started_match(const RowRef& row);
std::string _ordinal(long long n);

}  // namespace fmk::diagnosis
