#pragma once
// The diagnose command: the match lens's season diagnosis of the managed first team, written as
// diagnosis.json.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

// The time each step of one diagnose call took, for the benchmark; empty outside it.
using StepTimer = std::function<void(std::string_view step)>;

int diagnose_command(CommandContext& ctx);
// The same with a callback after each step.
int diagnose_command_timed(CommandContext& ctx, const StepTimer& step_done);

// Adds diagnose to the dispatcher's table.
void install_diagnose_branches(BranchTable& table);

}  // namespace fmk::cli
