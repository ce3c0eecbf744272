#pragma once
// The role-search command: the position-to-role player search of a run directory, written as
// role_search_{position}_{role}.json.
#include <string>
#include <string_view>

#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

// "{position}_{role}" case-folded, every run of characters other than a-z and 0-9 as one "_",
// without leading or trailing "_".
std::string role_search_slug(std::string_view position, std::string_view role);

int role_search_command(CommandContext& ctx);

void install_role_search_branches(BranchTable& table);

}  // namespace fmk::cli
