#pragma once
// The recruitment handoff and season review commands.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int kestry_handoff_command(CommandContext& ctx);
int recruitment_review_command(CommandContext& ctx);

// Adds kestry-handoff and recruitment-review to the dispatcher's table.
void install_recruitment_branches(BranchTable& table);

}  // namespace fmk::cli
