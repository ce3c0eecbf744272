#pragma once
// The demo world analysed once per build of the programs, for the dashboard tests that need a real
// analysis: built on first use, shared read-only by every test and test process.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fmk::testing {

namespace fs = std::filesystem;

// Starts a program with stdout and stderr into `out_file`; -1 when it could not start.
pid_t spawn(const std::vector<std::string>& args, const fs::path& out_file);
// Waits for it: its exit code, or 128 + the signal that ended it.
int wait_exit(pid_t pid);

// Its own install root holds copies of the programs; a file lock orders the processes building it.
struct DemoFixture {
  std::string game_language;  // the game that saved the demo career: "en-GB" or "tr"
  int seed;                   // the demo world's: another seed is another career, with other names
  fs::path dir;
  fs::path root = dir / "install";
  // The user's home as the game lays it out, so the save picker finds the saves.
  fs::path home = dir / "home";
  fs::path games = home / "Documents" / "Sports Interactive" / "Football Manager 27" / "games";
  fs::path save = games / "Demo Career.fm";
  fs::path early = games / "Demo Career 2026-06-20.fm";
  fs::path data = dir / "data";

  explicit DemoFixture(std::string language = "en-GB", int seed = 2710);
  // False when it could not be built (its folder holds the logs).
  bool ensure();

 private:
  bool build(const std::string& want);
};

}  // namespace fmk::testing
