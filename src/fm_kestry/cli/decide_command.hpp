#pragma once
// The decide command: records the manager's decision about a diagnosed cause in the decision log.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int decide_command(CommandContext& ctx);

// Adds decide to the dispatcher's table.
void install_decide_branches(BranchTable& table);

}  // namespace fmk::cli
