#pragma once
// The vantor-plan command: the coach's call from the run directory's stored diagnosis, written as
// JSON with its Markdown report beside it.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int vantor_plan_command(CommandContext& ctx);

// Adds vantor-plan to the dispatcher's table.
void install_vantor_plan_branches(BranchTable& table);

}  // namespace fmk::cli
