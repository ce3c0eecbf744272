#pragma once
// The diagnose command's two guarded blocks: the managed team's set-piece profile, and the slot join
// with tactic choice and role execution. Each turns its errors into an unavailable record and lets
// the command go on.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

using BlockTimer = std::function<void(const std::string& step)>;

// `set_pieces` of the diagnosis, when the team is known and both tables were given.
void attach_set_pieces(Json& diagnosis, const std::optional<std::string>& team_id, const CompactTable* player_rows,
                       const CompactTable* league_rows, const std::filesystem::path& output_dir,
                       const BlockTimer& done = {});

// tactic_usage, tactic_choice, role_slot_join, role_execution_status, role_group_assignments and
// role_execution_summary; writes role_execution.json in `output_dir`, or removes it when the block fails.
void attach_role_execution(Json& diagnosis, const std::optional<std::string>& team_id,
                           const CompactTable* match_player_rows, const CompactTable* player_rows,
                           const CompactTable* league_rows, const std::filesystem::path& output_dir,
                           const BlockTimer& done = {});

// Both blocks, in order, for the managed team: the diagnosis's `team_id`, else `input_team`.
void attach_join_blocks(Json& diagnosis, const std::optional<std::string>& input_team,
                        const CompactTable* match_player_rows, const CompactTable* player_rows,
                        const CompactTable* league_rows, const std::filesystem::path& output_dir,
                        const BlockTimer& done = {});

}  // namespace fmk::diagnosis
