// The app's entry point: serves the dashboard over the run directory on a free loopback port, follows
// the save in the background and opens the browser. `tamsel --once` runs one analysis of the followed
// save instead (a user run under the pipeline lock, as Reload does) and says where the outputs are.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/program_frame.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/seasons.hpp"
#include "fm_kestry/ui/server.hpp"

extern char** environ;

namespace {

int analyse_once() {
  namespace fs = std::filesystem;
  const fs::path out = fmk::paths::run_dir();
  // The save choice that cannot be read is said here, as the pages say it: the analysis keeps to the
  // save it named last.
  if (fmk::save_config::choice_unreadable()) {
    const auto kept = fmk::ui::followed_save();
    std::cout << "Tamsel FM: " << fmk::save_config::choice_file().string()
              << " cannot be read; it is left as it is and "
              << (kept ? "the save it named last (" + kept->filename().string() + ") is analysed"
                       : std::string("no save is known to analyse"))
              << ". Fix or remove the file to choose a save again." << std::endl;
  }
  const auto save = fmk::ui::followed_save();
  const auto identity = fmk::ui::save_identity(save);
  std::optional<std::string> name;
  if (save) name = save->filename().string();
  fmk::ui::install_season_archive();
  const int code = fmk::ui::run_locked(fmk::ui::_run_pipeline_now, name, identity);
  const std::string outcome = fmk::ui::analysis_outcome(code);
  std::cout << "Tamsel FM: analysis " << outcome << "; outputs are in " << out.string() << std::endl;
  return code;
}

// The platform's way of opening the user's browser: xdg-open on a desktop session, else nothing (the
// address line is on the console); false when there was nothing to open it with. The child gets the
// default signal mask back.
bool open_browser(const std::string& url) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) return false;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int st = -1;
  if (posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ) == 0) waitpid(pid, &st, 0);
  posix_spawnattr_destroy(&attr);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
  if (argc > 2 || (argc == 2 && !once)) {
    std::cerr << "usage: tamsel [--once]\n";
    return 2;
  }
  // Set before the first page or analysis: the dashboard lives for days.
  if (once)
    fmk::tune_allocator();
  else
    fmk::keep_memory_steady();
  return fmk::scripts::program_frame("tamsel", [once]() -> int {
    namespace fs = std::filesystem;
    // Relative config/ and work/ paths resolve under the install root.
    fs::current_path(fmk::paths::project_root());
    fs::create_directories(fmk::paths::run_dir());
    if (once) return analyse_once();
    fmk::ui::serve(
        0, fmk::paths::run_dir(),
        [](int port) {
          // Without a thread to open it, the address line on the console is the way in.
          try {
            std::thread([port] {
              std::this_thread::sleep_for(std::chrono::seconds(1));
              open_browser("http://127.0.0.1:" + std::to_string(port) + "/");
            }).detach();
          } catch (const std::system_error&) {
          }
        },
        // A second start on a folder already served shows the dashboard that serves it.
        [](int port) {
          if (open_browser("http://127.0.0.1:" + std::to_string(port) + "/"))
            std::cout << "Tamsel FM: opened it in the browser." << std::endl;
        });
  });
}
