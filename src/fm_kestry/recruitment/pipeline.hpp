#pragma once
// The audited scout run for one role: which players of the chosen league pool are worth a scout's
// look, ranked, with every step that removed or changed a candidate counted in the report.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/core_scoring.hpp"

namespace fmk::recruitment {

// `config` is the ScoutConfig (the --config record with the scout's members); a template role is
// registered in its `roles`. `leagues`: null or a ";"-separated text. Errors are raised with the
// message the command prints. Returns the ScoutRows inside the reputation window, ranked, and sets
// `report` to the ScoutReport. `own`: the managed club's players, left out of the candidates.
// `performance_pool`: when given, receives the pool record the rows leave null (see ScoreOptions).
//
// `full`: when given, the rows leave out the attribute, performance and field-status columns this run
// does not read (a record of every column costs more than rating it), and `full` makes the record a
// row would have had of any row that is written; `read_fields` names more columns the caller reads.
struct FullRecords;

// Every gated value of a run, in row order: the index of its record per value.
struct GatedValues {
  std::vector<Json> records;
  std::vector<uint32_t> sequence;
  Json json() const;
};

std::vector<Json> run_scout(const CompactTable& rows, std::string_view role_key, Json& config,
                            std::string_view league_pool, const Json& leagues, std::string_view club_reputation_window,
                            std::optional<double> managed_reputation, const Json& field_status, std::string_view mode,
                            Json& report, const core::OwnPlayers* own = nullptr, Json* performance_pool = nullptr,
                            FullRecords* full = nullptr, const std::vector<std::string>& read_fields = {});

// How a row of run_scout's narrow records becomes the record of every column: the source rows, the
// columns emptied by gating, and each candidate's gated values. A narrow record holds its
// `value_components` only as a place, filled from its components when it is made full.
struct FullRecords {
  // Set by the caller when the input holds only the columns the run reads (see scout_read_columns):
  // the whole record of an input row, typed as the input's, as a table of one row.
  std::function<CompactTable(size_t)> whole_row;
  std::vector<size_t> whole_rows;        // by `_scout_index`: the input row, when `whole_row` is set
  const CompactTable* source = nullptr;  // none: the rows are full already
  std::shared_ptr<const CompactTable> pool_rows;  // the source when it is the pool's own copy
  std::vector<size_t> source_rows;       // by the rows' `_scout_index`
  std::vector<bool> nulled;
  std::vector<Json> gated_lists;
  bool add_gated_column = false;
  GatedValues run_gated;  // the report's `gated_inputs`, left empty in the report itself
  std::shared_ptr<const Json> input_status;  // every row's `input_status`, left empty in the rows
  std::shared_ptr<const core::ScoreDetails> details;  // the scorer's members left empty in the rows
  // The rows' metric evidence by `_scout_index` (moved: an empty value in the row), and the report's
  // `percentiles_by_player` as (key, index), left empty in the report itself.
  std::vector<Json> evidence;
  std::vector<char> evidence_moved;
  std::vector<std::pair<std::string, size_t>> percentiles;
  // The report as written: `report` in `style` with its gated values and metric evidence in place.
  std::string report_text(const Json& report, const JsonStyle& style) const;
  // The same text written to `path` (replaced whole) piece by piece: it is never held all at once.
  void write_report(const std::filesystem::path& path, const Json& report, const JsonStyle& style) const;
  // The full record of `row`: every column in its place, what the run added or changed after them.
  Json full(Json&& row) const;
};

// The columns of `header` a scout run of this role reads, to read a big table without the others: the
// run's own, and every column its gating, realism and status steps look at over the whole table. All
// of them when the role is unknown (the run then says so). `read_fields` as for run_scout.
std::vector<bool> scout_read_columns(const std::vector<std::string>& header, std::string_view role_key,
                                     const Json& config, const Json& field_status,
                                     const std::vector<std::string>& read_fields);

// Step 8: export role values, else whole position parts split at "/".
bool _role_eligible(const Json& row, const Json& role);

// (reputation, source path, status) from save_context.json, else staff.json, of the run directory.
std::tuple<double, std::string, std::string> load_managed_reputation(const std::filesystem::path& data_dir);

// Sets role, candidate_count and recommendation_thresholds on the report and returns it.
Json& write_role_report(const std::vector<Json>& rows, Json& report, std::string_view role,
                        const std::filesystem::path& data_dir, const Json& recommendation_config);

}  // namespace fmk::recruitment
