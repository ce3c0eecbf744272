#pragma once
// The single entry of the fm-kestry command line. Callable in-process any number of times (the pipeline,
// the dashboard's search form, scout over every legacy role): it never exits the process. Help and usage
// errors leave as ExitSignal; handled errors print "Error: {e}" and return 2.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::cli {

struct CommandContext {
  const ParsedArgs& args;
  std::ostream& out;
  std::ostream& err;
  // The parsed --config document for the commands that read it before their branch; null for the others.
  const Json* config = nullptr;
  std::filesystem::path config_path;
};

// A branch returns the command's exit code; the errors it throws are handled by the frame.
using CommandHandler = std::function<int(CommandContext&)>;
using BranchTable = std::unordered_map<std::string, CommandHandler>;

// The branches, in the order the frame tries them.
const std::vector<std::string>& branch_order();
// True for the commands that read and parse --config before their branch runs.
bool reads_config_first(std::string_view command);

// The branches built into this program. Each library that implements a command adds its handler here
// (branches.cpp); installed once, before the first registration or call.
void install_builtin_branches(BranchTable& table);

// Replaces the branch of a command (tests install stand-ins this way). Unknown names are a ValueError.
void register_command(std::string_view command, CommandHandler handler);
// Removes a branch: the command then reports that it is not available in this build.
void unregister_command(std::string_view command);

int main(const std::vector<std::string>& argv);
int main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace fmk::cli
