#pragma once
// Test helpers around the program's install root: a scratch install for one test, and the layout of
// an install root that reads a generated world.
#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/scratch.hpp"

namespace fmk::testing {

// Makes `root` the program's install root for the guard's lifetime, then the executable's again.
class InstallRootGuard {
 public:
  explicit InstallRootGuard(const fs::path& root);
  ~InstallRootGuard();
  InstallRootGuard(const InstallRootGuard&) = delete;
  InstallRootGuard& operator=(const InstallRootGuard&) = delete;
};

// A scratch folder whose "install" (with an empty config/) is the install root and whose "data" is
// where TAMSEL_DATA_DIR points, both for the helper's lifetime.
class ScratchInstall {
 public:
  ScratchInstall();
  ScratchInstall(const ScratchInstall&) = delete;
  ScratchInstall& operator=(const ScratchInstall&) = delete;

  const fs::path& path() const { return scratch_.path(); }
  fs::path operator/(const std::string& child) const { return scratch_ / child; }
  const fs::path& root() const { return root_; }
  const fs::path& data() const { return data_; }
  // Copies shipped configuration files of the checkout into the root's config/.
  void copy_config(std::initializer_list<const char*> names) const;

 private:
  ScratchDir scratch_;
  fs::path root_ = scratch_ / "install";
  fs::path data_ = scratch_ / "data";
  EnvGuard data_env_{"TAMSEL_DATA_DIR", data_.string()};
  InstallRootGuard root_guard_{root_};
};

// Lays out `root` for a world generated into `world_dir`: the build's configuration with the world's
// competition names in place of the shipped ones, and `reader_library` as the save reader.
void install_world(const fs::path& root, const fs::path& world_dir, const fs::path& reader_library);

}  // namespace fmk::testing
