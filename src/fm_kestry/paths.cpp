#include "fm_kestry/paths.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/platform/system.hpp"

namespace fmk::paths {

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The executable lives in bin/ (or tests-bin/, bench-bin/ of a build tree, which is itself an install
// root): the install root is the nearest folder above it that holds config/.
fs::path find_install_root() {
  fs::path exe = platform::executable_path();
  if (exe.empty()) return fs::current_path();
  fs::path exe_dir = exe.parent_path();
  for (fs::path p = exe_dir.parent_path();; p = p.parent_path()) {
    if (is_dir(p / "config")) return p;
    if (p == p.parent_path()) break;
  }
  if (is_dir(exe_dir / "config")) return exe_dir;
  return exe_dir.parent_path();
}

struct Seam {
  std::mutex mu;
  std::optional<fs::path> root;
  std::optional<bool> packaged;
};

Seam& seam() {
  static Seam s;
  return s;
}

const fs::path& detected_root() {
  static const fs::path root = find_install_root();
  return root;
}

bool packaged_flag() {
  {
    Seam& s = seam();
    std::lock_guard lock(s.mu);
    if (s.packaged) return *s.packaged;
  }
  // Queried once and kept for the life of the process.
  static const bool flag = is_packaged();
  return flag;
}

std::optional<fs::path> data_dir_env() {
  const char* v = std::getenv(DATA_DIR_ENV);
  if (v && *v) return fs::path(v);
  return std::nullopt;
}

fs::path joined(fs::path base, std::initializer_list<fs::path> parts) {
  for (const auto& p : parts) base /= p;
  return base;
}

}  // namespace

fs::path project_root() {
  {
    Seam& s = seam();
    std::lock_guard lock(s.mu);
    if (s.root) return *s.root;
  }
  return detected_root();
}

bool is_packaged() { return platform::has_package_identity(); }

fs::path user_data_dir() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return fs::path(local) / "TamselFM";
  return platform::home_dir() / ".local" / "share" / "TamselFM";
}

std::optional<fs::path> writable_base() {
  if (auto d = data_dir_env()) return d;
  if (packaged_flag()) return user_data_dir();
  return std::nullopt;
}

fs::path run_dir(std::initializer_list<fs::path> parts) {
  if (auto d = data_dir_env()) return joined(*d, parts);
  if (packaged_flag()) return joined(user_data_dir() / "real-run", parts);
  return joined(project_root() / "work" / "real-run", parts);
}

// Settings and state of the source layout resolve under the install root, never against the working
// folder: a command started from another folder must still find the install's settings.
fs::path work(std::initializer_list<fs::path> parts, const std::optional<fs::path>& root) {
  if (auto base = writable_base()) return joined(*base / "work", parts);
  return joined((root ? *root : project_root()) / "work", parts);
}

fs::path user_config(const fs::path& name, const std::optional<fs::path>& root) {
  if (auto base = writable_base()) return *base / "config" / name;
  return (root ? *root : project_root()) / "config" / name;
}

fs::path config_file(const fs::path& name, const std::optional<fs::path>& root) {
  if (auto base = writable_base()) {
    fs::path copy = *base / "config" / name;
    // Anything standing under the name is the user's copy: a folder or a broken link there is an error
    // for its reader to report, never a reason to read the installed copy instead.
    std::error_code ec;
    note_read(copy);  // a copy put there later changes what is read
    if (fs::exists(fs::symlink_status(copy, ec))) return copy;
  }
  return (root ? *root : project_root()) / "config" / name;
}

namespace testing {

void set_install_root(const fs::path& root) {
  Seam& s = seam();
  std::lock_guard lock(s.mu);
  s.root = root;
}

void set_packaged(bool packaged) {
  Seam& s = seam();
  std::lock_guard lock(s.mu);
  s.packaged = packaged;
}

void reset() {
  Seam& s = seam();
  std::lock_guard lock(s.mu);
  s.root.reset();
  s.packaged.reset();
}

}  // namespace testing

}  // namespace fmk::paths
