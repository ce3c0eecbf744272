/*
 * Gives tests throwaway folders and environment changes that destructors undo, whole-file text
 * access, and two base paths that an environment variable can override.
 */
#include "support/scratch.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fmk::testing {

ScratchDir::ScratchDir() {
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("fmk-test-" + std::to_string(rd()) + std::to_string(rd()));
    // The call returns false when the name is already taken, so an existing folder is not adopted
    // and another name is drawn.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // With the error_code a failed removal cannot throw out of the destructor.
  fs::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

static fs::path env_path(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return fs::path(v && *v ? v : fallback);
}

fs::path build_root() { return env_path("FMK_TEST_ROOT", FMK_BUILD_ROOT_DIR); }
fs::path source_dir() { return env_path("FMK_SOURCE_DIR", FMK_SOURCE_ROOT_DIR); }

void write_text(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Checked after writing, so a failed open is caught here too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace fmk::testing
