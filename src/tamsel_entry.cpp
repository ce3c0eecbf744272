// The app's entry point. Until the dashboard is built it runs one analysis of the followed save, the
// way the dashboard's Reload does (a user run under the pipeline lock), and says where the outputs are.
#include <filesystem>
#include <iostream>

#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/program_frame.hpp"
#include "fm_kestry/ui/autorefresh.hpp"

int main() {
  return fmk::scripts::program_frame("tamsel", [] {
    namespace fs = std::filesystem;
    // Relative config/ and work/ paths resolve under the install root.
    fs::current_path(fmk::paths::project_root());
    const fs::path out = fmk::paths::run_dir();
    fs::create_directories(out);

    const auto save = fmk::ui::followed_save();
    const auto identity = fmk::ui::save_identity(save);
    std::optional<std::string> name;
    if (save) name = save->filename().string();
    const int code = fmk::ui::run_locked(fmk::ui::_run_pipeline_now, name, identity);
    std::cout << "Tamsel FM: analysis " << (code == 0 ? "finished" : "failed (exit " + std::to_string(code) + ")")
              << "; outputs are in " << out.string() << std::endl;
    return code;
  });
}
