#pragma once
// The ky-staff command over the staff search library.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int ky_staff_command(CommandContext& ctx);
void install_ky_staff_branches(BranchTable& table);

}  // namespace fmk::cli
