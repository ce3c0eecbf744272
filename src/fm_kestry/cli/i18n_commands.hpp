#pragma once
// The localisation commands: i18n-build (bring the game-text caches up to date) and i18n-find (the
// game keys whose English text is exactly a given UI label).
#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

int i18n_build_command(CommandContext& ctx);
int i18n_find_command(CommandContext& ctx);

// Adds i18n-build and i18n-find to the dispatcher's table.
void install_i18n_branches(BranchTable& table);

}  // namespace fmk::cli
