#include "fm_kestry/cli/decide_command.hpp"

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/opposition/decision_record.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int decide_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  // The entry belongs to the save analysed in the data folder; without its context it has no fingerprint.
  std::optional<std::string> sha, game_date;
  const fs::path context = data_dir / "save_context.json";
  if (fs::exists(context)) {
    const Json c = load_json_file(context);
    const Json* v = jfind(c, "save_sha256");
    // A context that cannot say which save it is would file the decision under no save.
    if (!v || !v->is_string())
      throw ValueError(context.string() + " is not a save context with a save_sha256 text; no decision was recorded");
    sha = v->get<std::string>();
    if (const Json* day = jfind(c, "game_date"); day && day->is_string()) game_date = day->get<std::string>();
  }
  const std::string cause = *args.text("cause_id");
  // The causes the match lens names: its catalogue's causes and statistical families.
  std::vector<std::string> causes;
  for (const auto& [file, list] :
       {std::pair{"vantor_causes.json", "causes"}, std::pair{"vantor_families.json", "families"}})
    for (const Json& c : jget(knowledge::load_config(file), list))
      if (const Json* id = jfind(c, "id"); id && id->is_string()) causes.push_back(id->get<std::string>());
  if (!strip(cause).empty() && std::find(causes.begin(), causes.end(), cause) == causes.end())
    throw ValueError("unknown cause " + py_repr(cause) + "; the causes are: " + join(causes, ", "));
  const Json entry = opposition::record_decision(cause, *args.text("decision"), sha,
                                                 args.text("note"), *args.path("decision_log"), game_date);
  ctx.out << "Decision recorded: " << entry["cause_id"].get<std::string>() << " " << entry["decision"].get<std::string>()
          << " (save SHA-256: " << sha.value_or("unavailable") << ")" << std::endl;
  return 0;
}

void install_decide_branches(BranchTable& table) { table["decide"] = decide_command; }

}  // namespace fmk::cli
