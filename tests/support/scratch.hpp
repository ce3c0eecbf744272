#pragma once
// Test helpers: scratch folders, environment overrides restored at scope end, the build's install root.
#include <filesystem>
#include <optional>
#include <string>

namespace fmk::testing {

namespace fs = std::filesystem;

// A fresh empty folder under the system temp folder, removed at scope end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& child) const { return path_ / child; }

 private:
  fs::path path_;
};

// Sets (or unsets, with no value) an environment variable; restores the old value at scope end.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The build root (a complete install root) and the source checkout, fixed at configure time.
fs::path build_root();
fs::path source_dir();

void write_text(const fs::path& path, const std::string& text);  // parent folders created
std::string read_text(const fs::path& path);

}  // namespace fmk::testing
