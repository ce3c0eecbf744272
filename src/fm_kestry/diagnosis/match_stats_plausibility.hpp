#pragma once
// Closes impossible match-statistics records: rejected values move to <field>_raw, the usable value
// is emptied and marked implausible with a reason, and the opponent's values derived from the
// record are emptied too. Guarding a guarded row again gives the same row.
#include <filesystem>
#include <optional>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis {

// The limits file; by default the one installed under the install root.
Json load_match_stats_plausibility_config(const std::optional<fs::path>& path = std::nullopt);

// New rows in input order; without a configuration (or with an empty one) the installed file is
// read on every call. `derived` adds the pass-completion check of team-match rows.
std::vector<Json> guard_rows(const std::vector<Json>& rows, const Json* config = nullptr, bool derived = false);
// The same over a compact table (pass it by move to guard without a copy). Marked rows are written
// back in place; the table is widened only when it lacks a column the guard has to fill.
CompactTable guard_rows(CompactTable rows, const Json* config = nullptr, bool derived = false);

// The rows guarding `rows` would change: each row it marks and that row's opponent, in table order.
// Guarding a table of only these rows (as they would be in `rows` with every column of the guard)
// changes each of them as guarding the whole table would.
std::vector<size_t> rows_to_guard(const CompactTable& rows, const Json* config = nullptr, bool derived = false);

// Team-match rows with their against values emptied where the opponent's team-side record is
// implausible.
std::vector<Json> propagate_implausible_against(const std::vector<Json>& team_match_rows,
                                                const RowsArg& team_side_rows);

}  // namespace fmk::diagnosis
