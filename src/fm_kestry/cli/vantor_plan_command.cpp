/*
 * Turns the diagnosis.json stored in the data folder into a plan, written as JSON and as Markdown
 * under the same base name. The diagnosis is read first and the plan built from it, with warnings
 * sent to the error stream. Only then is the output path checked and written.
 */
#include "fm_kestry/cli/vantor_plan_command.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int vantor_plan_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  const Json diagnosis = load_json_file(data_dir / "diagnosis.json");
  std::vector<std::string> warnings;
  const Json plan = diagnosis::build_plan(data_dir, diagnosis, args.path("vt_history"), &warnings);
  for (const std::string& w : warnings) ctx.err << "Warning: " << w << std::endl;

  // The output's folder must exist: it is not created.
  const fs::path output = args.path("output").value_or(data_dir / "vantor_plan.json");
  // A bare name such as plan.json has an empty parent path, which is_directory would reject, so
  // the working folder stands in for it.
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  if (!fs::is_directory(folder))
    throw FileNotFoundError("No such file or directory: '" + output.string() + "'");
  write_json_file(output, plan);
  fs::path markdown = output;
  // An output of plan.json gives plan.md in the same folder.
  markdown.replace_extension(".md");
  atomic_write(markdown, diagnosis::render_markdown(plan));

  const Json& decision = jget(plan, "decision");
  ctx.out << "VANTOR plan: " << (decision.is_null() ? std::string("None") : value_text(decision)) << " ("
          << value_text(jget(plan, "status")) << "); " << output.string() << std::endl;
  return 0;
}

void install_vantor_plan_branches(BranchTable& table) { table["vantor-plan"] = vantor_plan_command; }

}  // namespace fmk::cli
