#pragma once
// The scout command: the audited per-role scout pipeline for one role or every legacy role, its
// files (CSV, JSON report, page) and the dated scout history record.
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int scout_command(CommandContext& ctx);

// Adds scout to the dispatcher's table.
void install_scout_branches(BranchTable& table);

}  // namespace fmk::cli
