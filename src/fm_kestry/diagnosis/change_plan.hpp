#pragma once
// The template change plan: the conservative first answer to "what should we change?". It weighs
// one season diagnosis against the game-instruction catalogue and either says NO CHANGE with a
// reason or lists at most three catalogue adjustments, one per level, smallest level first. It
// writes nothing; the diagnose command stores the record and the coach's call may override it.
#include <array>
#include <filesystem>
#include <string_view>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

// Adjustment levels from smallest to largest.
extern const std::array<std::string_view, 8> LEVEL_ORDER;

inline constexpr std::string_view CHANGE_PLAN_POLICY =
    "Evaluate NO CHANGE first; propose at most three evidence-led template adjustments.";

// A league percentile as the change plan states it: rounded half to even, with its ordinal ("42nd").
std::string percentile_ordinal(double percentile);

// The catalogue's `instructions` list. An empty path reads config/fm27_instructions.json under the
// install root; a given path is used as given. A missing file is a FileNotFoundError, invalid JSON a
// ValueError, a missing `instructions` key a KeyError: there is no fallback catalogue.
Json load_instruction_catalogue(const std::filesystem::path& path = {});

// `catalogue`, when given (an empty list included), replaces the installed file; `season_rows` are
// the rows of team_season_stats.csv, or null. A catalogue entry that is proposed without `level`,
// `id` or `display_name` is a KeyError.
Json build_change_plan(const Json& diagnosis, const Json* catalogue = nullptr,
                       const CompactTable* season_rows = nullptr);

}  // namespace fmk::diagnosis
