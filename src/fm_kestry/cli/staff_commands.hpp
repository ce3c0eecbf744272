#pragma once
// The staff commands of the squad lens: the staff report and the staff training plan.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int staff_command(CommandContext& ctx);
int staff_plan_command(CommandContext& ctx);

void install_staff_branches(BranchTable& table);

}  // namespace fmk::cli
