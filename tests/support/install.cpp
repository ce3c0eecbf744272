/*
 * Redirects the program's install root for a test's duration and fills such roots with files
 * copied from the checkout or the build.
 */
#include "support/install.hpp"

#include "fm_kestry/paths.hpp"

namespace fmk::testing {

InstallRootGuard::InstallRootGuard(const fs::path& root) { paths::testing::set_install_root(root); }

InstallRootGuard::~InstallRootGuard() { paths::testing::reset(); }

// Members initialize first, so the environment variable and root are already switched here; the
// data folder is not created.
ScratchInstall::ScratchInstall() { fs::create_directories(root_ / "config"); }

void ScratchInstall::copy_config(std::initializer_list<const char*> names) const {
  for (const char* name : names) fs::copy_file(source_dir() / "config" / name, root_ / "config" / name);
}

void install_world(const fs::path& root, const fs::path& world_dir, const fs::path& reader_library) {
  fs::copy(build_root() / "config", root / "config", fs::copy_options::recursive);
  // The recursive copy may have just placed this file, and without overwriting, copy_file would
  // throw.
  fs::copy_file(world_dir / "competition_names.json", root / "config" / "competition_names.json",
                fs::copy_options::overwrite_existing);
  const fs::path lib = root / "third_party" / "fmsave_fm27" / "fmsave" / "libfmsave_fm27.so";
  fs::create_directories(lib.parent_path());
  fs::copy_file(reader_library, lib);
}

}  // namespace fmk::testing
