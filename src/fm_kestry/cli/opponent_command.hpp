#pragma once
// The opponent command: the match plan for the next (or a named) opponent, as JSON and Markdown.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int opponent_command(CommandContext& ctx);

// Adds opponent to the dispatcher's table.
void install_opponent_branches(BranchTable& table);

}  // namespace fmk::cli
