#pragma once
// The slot join: which saved-tactic slot each managed-club start was played on. The save records a
// position mask and minutes per player and match, never the slot nor whether he started, so starts are
// inferred from minutes and placed by comparing observed positions with the slots' in-possession codes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

// Cell text of a row: no value when the column is absent or the cell is null.
std::optional<std::string> _cell(const CompactTable& rows, size_t row, int col);
// Whether the cell's text (empty when absent) is `text`; without copying text cells.
bool _cell_is(const CompactTable& rows, size_t row, int col, std::string_view text);

// config/vantor_slot_join.json under the install root, read afresh (FileNotFoundError when missing).
// The start threshold's entry is read once per process (START_RULE); the other parameters at each call.
struct SlotJoinConfig {
  int64_t expected_starts_per_match = 11;
  bool trim_excess_starts = false;
  int64_t vertical_distance_weight = 1;
};
SlotJoinConfig _slot_config();
// start_min_minutes, status, source_type, source, config: fixed for the process after the first read.
const Json& START_RULE();

// A slot's normalised in-possession codes (UNKNOWN bits left out), sorted and distinct.
std::vector<std::string> _codes(const Json& slot);

// Zone distance of two normalised codes; no value when they cannot be compared.
std::optional<int64_t> _distance(std::string_view observed, std::string_view slot_code, int64_t vertical_weight);
// Integer part of a number text; none for empty or unparsable text.
std::optional<int64_t> _int(const std::optional<std::string>& text);
bool _truthy(const std::optional<std::string>& text);

// SlotJoin of the match rows (match_positions.csv) against `tactic` (a SavedTactic; null or a tactic
// without slots joins the starts alone). `position_bits` is a parsed fm27_position_bits.json (the
// installed one when null); `start_min_minutes` replaces the configured threshold.
Json assign_match_positions(const CompactTable& rows, const Json& tactic,
                            const std::optional<std::string>& team_id = std::nullopt,
                            const std::optional<std::string>& competition_id = std::nullopt,
                            const Json* position_bits = nullptr,
                            std::optional<double> start_min_minutes = std::nullopt);

}  // namespace fmk::diagnosis
