#pragma once
// The team-instructions command: the declared and decoded team instructions of the saved tactics with
// their intent checks, written as team_instructions.json.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int team_instructions_command(CommandContext& ctx);

// Adds team-instructions to the dispatcher's table.
void install_team_instructions_branches(BranchTable& table);

}  // namespace fmk::cli
