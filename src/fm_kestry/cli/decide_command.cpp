#include "fm_kestry/cli/decide_command.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/opposition/decision_record.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

int decide_command(CommandContext& ctx) {
  const ParsedArgs& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  // The entry belongs to the save analysed in the data folder; without its context it has no fingerprint.
  std::optional<std::string> sha;
  const fs::path context = data_dir / "save_context.json";
  if (fs::exists(context)) {
    const Json c = load_json_file(context);
    if (const Json* v = jfind(c, "save_sha256")) sha = v->is_string() ? v->get<std::string>() : value_text(*v);
  }
  const Json entry = opposition::record_decision(*args.text("cause_id"), *args.text("decision"), sha,
                                                 args.text("note"), *args.path("decision_log"));
  ctx.out << "Decision recorded: " << entry["cause_id"].get<std::string>() << " " << entry["decision"].get<std::string>()
          << " (save SHA-256: " << sha.value_or("unavailable") << ")" << std::endl;
  return 0;
}

void install_decide_branches(BranchTable& table) { table["decide"] = decide_command; }

}  // namespace fmk::cli
