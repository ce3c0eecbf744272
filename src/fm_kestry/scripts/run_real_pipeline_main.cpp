// The pipeline driver's own command line: one developer run into the run directory.
#include <nlohmann/json.hpp>

#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/program_frame.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace rp = fmk::scripts::run_real_pipeline;

// With no user_run set below, this is a developer run on the default dispatcher and console
// streams, so the first failing stage ends it.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return fmk::scripts::program_frame("run-real-pipeline", [&] {
    fmk::cli::Parser parser("run-real-pipeline", "Run the whole analysis of the configured FM27 save");
    parser.flag("--force").says("Force import-save to re-read the configured save");
    parser.opt("--mode").pick({"realism", "analytical"}).says("Global analysis visibility mode");
    parser.opt("--save").path().says("Use this FM27 save without changing the configured save");
    const fmk::cli::ParsedArgs parsed = parser.parse(args, std::cout, std::cerr);

    rp::RunOptions o;
    o.force = parsed.flag("force");
    // Without --mode the mode comes from the UI settings instead of the command line, so the check
    // that follows has to cover both sources.
    o.mode = parsed.text("mode").value_or(fmk::ui::ui_settings_mode());
    // Checked before .pipeline-save.json is written: nothing is written for a run that cannot start.
    if (o.mode != "realism" && o.mode != "analytical") throw fmk::ValueError("mode must be realism or analytical");
    const auto out = fmk::paths::run_dir();
    if (auto save = parsed.path("save")) {
      // The chosen save goes into a file of its own in the run directory and reaches the import
      // stage through save_config. Without --save that option stays empty and the import falls
      // back to the configured local_save.json, which this path leaves unchanged.
      fmk::Json doc = fmk::Json::object();
      doc["save_path"] = save->string();
      const std::filesystem::path choice = out / ".pipeline-save.json";
      fmk::write_json_file(choice, doc, fmk::JsonStyle{-1, ", ", ": ", false, false, true});
      o.save_config = choice;
    }
    o.out = out;
    return rp::run(o);
  });
}
