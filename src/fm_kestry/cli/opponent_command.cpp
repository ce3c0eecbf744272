/*
 * Builds the match plan once, writes it as JSON and as Markdown, then prints a summary line. Both
 * files come from the same plan object and so agree, and a build that throws leaves both
 * untouched.
 */
#include "fm_kestry/cli/opponent_command.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/opposition/match_plan.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int opponent_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  // The default file names follow data_dir, so a different data folder moves both products unless
  // they are named explicitly.
  const fs::path output = args.path("output").value_or(data_dir / "match_plan.json");
  const fs::path markdown = args.path("markdown_output").value_or(data_dir / "match_plan.md");
  const Json plan = opposition::build_match_plan(data_dir, args.text("opponent"), args.path("report"),
                                                 args.path("our_diagnosis"));
  write_json_file(output, plan);
  atomic_write(markdown, opposition::render_match_plan(plan));
  // A name that is not a string goes through value_text, because get<std::string> throws on other
  // types.
  const Json& name = plan["opponent_name"];
  ctx.out << "VANTOR opponent plan: " << (name.is_string() ? name.get<std::string>() : value_text(name))
          << "; styles=" << plan["style_assignment"].size() << "; output=" << output.string() << std::endl;
  return 0;
}

void install_opponent_branches(BranchTable& table) { table["opponent"] = opponent_command; }

}  // namespace fmk::cli
