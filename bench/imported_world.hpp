#pragma once
// A scratch install root holding an imported generated world, for the benchmarks of the stages that
// read the run directory. Generation and import run in child processes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/paths.hpp"
#include "world.hpp"

namespace fmk::bench {

// Copies the build's installation into `root`, generates the world there, makes `root` the install root
// and `root`/data the data folder (TAMSEL_DATA_DIR), imports the save and returns the data folder.
inline std::filesystem::path imported_world(const std::string& profile, uint64_t seed,
                                            const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path build_root = fmk::paths::project_root();
  fs::copy(build_root / "config", root / "config", fs::copy_options::recursive);
  fs::copy(build_root / "knowledge", root / "knowledge", fs::copy_options::recursive);
  fs::copy(build_root / "third_party", root / "third_party", fs::copy_options::recursive);
  const fs::path save = root / "world" / "career.fm";
  fs::create_directories(save.parent_path());
  if (generate_world(profile, seed, build_root / "config", save, [](const fmsave::gen::GenerationSummary& s) {
        std::printf("%zu players, %zu clubs\n", s.players, s.clubs);
      }) != 0)
    throw std::runtime_error("no world");
  fs::copy_file(save.parent_path() / "competition_names.json", root / "config" / "competition_names.json",
                fs::copy_options::overwrite_existing);
  fmk::paths::testing::set_install_root(root);
  const fs::path data = root / "data";
  setenv("TAMSEL_DATA_DIR", data.c_str(), 1);
  const auto t = std::chrono::steady_clock::now();
  if (run_in_child("import", [&] {
        std::ostringstream quiet;
        fmk::adapters::ImportOptions o;
        o.out = &quiet;
        fmk::adapters::import_save(save, data / "imported.csv", o);
      }) != 0)
    throw std::runtime_error("import failed");
  std::printf("import (child):      %.3f s\n", seconds_since(t));
  return data;
}

}  // namespace fmk::bench
