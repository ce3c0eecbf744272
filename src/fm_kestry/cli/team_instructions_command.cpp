#include "fm_kestry/cli/team_instructions_command.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int team_instructions_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  // A folder that is not there holds no tactics: reported, rather than read as a save without them.
  if (!fs::is_directory(data_dir)) throw FileNotFoundError("No such data directory: '" + data_dir.string() + "'");
  // An unreadable store counts as no declarations in the report; say so, and leave the file alone.
  if (auto problem = diagnosis::store_problem(data_dir))
    ctx.err << "Warning: " << *problem << "; declarations are read as none and the file is left unchanged"
            << std::endl;
  const Json report = diagnosis::report(data_dir);

  const fs::path output = args.path("output").value_or(data_dir / "team_instructions.json");
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  if (!fs::is_directory(folder))
    throw FileNotFoundError("No such file or directory: '" + output.string() + "'");
  write_json_file(output, report, JsonStyle{2, nullptr, ": ", false, true, true});

  size_t decoded = 0;
  for (const Json& t : report["tactics"]) decoded += jstr_or(t, "basis", "") == "DECODED_FROM_SAVE";
  ctx.out << "Team instructions: " << report["tactics"].size() << " tactics, " << decoded << " decoded from the save; "
          << output.string() << std::endl;
  return 0;
}

void install_team_instructions_branches(BranchTable& table) { table["team-instructions"] = team_instructions_command; }

}  // namespace fmk::cli
