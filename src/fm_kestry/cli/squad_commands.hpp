#pragma once
// The squad lens's command branches (squad so far).
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int squad_command(CommandContext& ctx);
int tactic_builder_command(CommandContext& ctx);

// squad-snapshots and squad-development (squad_history_commands.cpp).
void install_squad_history_branches(BranchTable& table);
// squad-scan, squad-report and squad-registration (squad_weekly_commands.cpp).
void install_squad_weekly_branches(BranchTable& table);

// Adds the squad lens's commands to the dispatcher's table.
void install_squad_branches(BranchTable& table);

}  // namespace fmk::cli
