/*
 * Builds a demo world on disk once and lets later callers reuse it. ensure() takes a file lock,
 * compares a stamp of the two built programs with the one in the ready file, and calls build()
 * only when they differ. build() fills a private install, generates two saves and analyses them in
 * turn through spawn() and wait_exit(), which keep each program's output in a log. The ready file
 * is written after the last step has succeeded, so a failed build is tried again on the next call.
 */
#include "fm_kestry/ui/demo_fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

extern char** environ;

namespace fmk::testing {

namespace {

// Modification time and size joined as "mtime:size", or "-" when the file has no identity, so a
// rebuilt program changes the stamp.
std::string stamp_of(const fs::path& p) {
  const auto id = file_identity(p);
  return id ? std::to_string(id->mtime_ns) + ":" + std::to_string(id->size) : "-";
}

}  // namespace

pid_t spawn(const std::vector<std::string>& args, const fs::path& out_file) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the call; the array has to end in a null
  // pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added: stderr duplicates the already opened stdout, so both share one
  // file offset and don't overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  // A program killed by signal 9 gives 137, which can't be mistaken for success.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

namespace {

// ui-demo, ui-demo-tr, ui-demo-tr-4242: the demo's own seed goes unnamed.
std::string fixture_folder(const std::string& language, int seed) {
  std::string name = "ui-demo";
  if (language != "en-GB") name.append("-").append(language);
  if (seed != 2710) name.append("-").append(std::to_string(seed));
  return name;
}

}  // namespace

// The parameter has been moved from by the time dir is computed, so the folder name is taken from
// the members, which are declared before dir.
DemoFixture::DemoFixture(std::string language, int world)
    : game_language(std::move(language)),
      seed(world),
      dir(build_root() / "test-fixtures" / fixture_folder(game_language, seed)) {}

bool DemoFixture::ensure() {
  fs::create_directories(dir);
  const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  // Blocks while another process builds; the waiter then finds a matching stamp and skips its own
  // build.
  flock(lock, LOCK_EX);
  const fs::path bin = build_root() / "bin";
  const std::string want = stamp_of(bin / "fm-kestry") + " " + stamp_of(bin / "tamsel");
  bool ok = fs::exists(dir / "ready") && read_text(dir / "ready") == want;
  if (!ok) ok = build(want);
  flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

bool DemoFixture::build(const std::string& want) {
  // The lock file stays: deleting it while held would let another process lock a new file of the
  // same name.
  for (const char* sub : {"install", "games", "home", "data", "ready"}) fs::remove_all(dir / sub);
  const fs::path bin = build_root() / "bin";
  fs::create_directories(root / "bin");
  for (const char* program : {"fm-kestry", "tamsel"}) fs::copy_file(bin / program, root / "bin" / program);
  fs::create_directories(save.parent_path());
  const fs::path log = dir / "build.log";
  if (wait_exit(spawn({(bin / "fmsave-generate").string(), "--profile", "demo", "--seed", std::to_string(seed), "--game-language",
                       game_language, "--out", save.string()}, log)) != 0)
    return false;
  install_world(root, save.parent_path(),
                build_root() / "third_party" / "fmsave_fm27" / "fmsave" / "libfmsave_fm27.so");
  for (const char* sub : {"knowledge", "scripts"})
    fs::copy(build_root() / sub, root / sub, fs::copy_options::recursive);
  // The end of the last season, then the current save: the season archive records both.
  if (wait_exit(spawn({(bin / "fmsave-generate").string(), "--profile", "demo", "--seed", std::to_string(seed), "--game-language",
                       game_language, "--as-of", "2026-06-20", "--out", early.string()}, dir / "early.log")) != 0)
    return false;
  // Both guards must exist before the tamsel runs below, since spawn() passes on this process's
  // environment.
  EnvGuard env("TAMSEL_DATA_DIR", data.string());
  EnvGuard user_home("USERPROFILE", home.string());
  write_text(data / "config" / "local_save.json", nlohmann::json{{"save_path", early.string()}}.dump(2));
  if (wait_exit(spawn({(root / "bin" / "tamsel").string(), "--once"}, dir / "analysis-early.log")) != 0) return false;
  write_text(data / "config" / "local_save.json", nlohmann::json{{"save_path", save.string()}}.dump(2));
  if (wait_exit(spawn({(root / "bin" / "tamsel").string(), "--once"}, dir / "analysis.log")) != 0) return false;
  write_text(dir / "ready", want);
  return true;
}

}  // namespace fmk::testing
