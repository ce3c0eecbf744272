#pragma once
// A scratch install root holding an imported generated world, for the benchmarks of the stages that
// read the run directory. Generation and import run in child processes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/paths.hpp"
#include "world.hpp"

namespace fmk::bench {

using PrintCounts = std::function<void(const fmsave::gen::GenerationSummary&)>;

inline void print_players(const fmsave::gen::GenerationSummary& s) { std::printf("%zu players\n", s.players); }

inline void print_players_and_clubs(const fmsave::gen::GenerationSummary& s) {
  std::printf("%zu players, %zu clubs\n", s.players, s.clubs);
}

// Copies the build's config, knowledge and third_party folders into `root`.
inline void copy_installation(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path build_root = fmk::paths::project_root();
  for (const char* folder : {"config", "knowledge", "third_party"})
    fs::copy(build_root / folder, root / folder, fs::copy_options::recursive);
}

// Installs the competition names the generator wrote beside its saves in `world_dir`, makes `root` the
// install root and `root`/data the data folder (TAMSEL_DATA_DIR), and returns the data folder.
inline std::filesystem::path use_root(const std::filesystem::path& root, const std::filesystem::path& world_dir) {
  namespace fs = std::filesystem;
  fs::copy_file(world_dir / "competition_names.json", root / "config" / "competition_names.json",
                fs::copy_options::overwrite_existing);
  fmk::paths::testing::set_install_root(root);
  const fs::path data = root / "data";
  setenv("TAMSEL_DATA_DIR", data.c_str(), 1);
  return data;
}

// Imports `save` into `data` in a child process, its log kept quiet; returns the wall time.
inline double import_in_child(const std::filesystem::path& save, const std::filesystem::path& data) {
  std::fflush(stdout);  // a child must not print the parent's buffered lines again
  const auto t = std::chrono::steady_clock::now();
  if (run_in_child("import", [&] {
        std::ostringstream quiet;
        fmk::adapters::ImportOptions o;
        o.out = &quiet;
        fmk::adapters::import_save(save, data / "imported.csv", o);
      }) != 0)
    throw std::runtime_error("import failed");
  return seconds_since(t);
}

// The save of the world that imported_world generates in `root`.
inline std::filesystem::path world_save(const std::filesystem::path& root) { return root / "world" / "career.fm"; }

// Copies the build's installation into `root`, generates the world there, makes `root` the install root
// and `root`/data the data folder (TAMSEL_DATA_DIR), imports the save and returns the data folder.
// `print_counts` prints what the bench wants to see of the generated world.
inline std::filesystem::path imported_world(const std::string& profile, uint64_t seed,
                                            const std::filesystem::path& root,
                                            const PrintCounts& print_counts = print_players_and_clubs) {
  namespace fs = std::filesystem;
  copy_installation(root);
  const fs::path save = world_save(root);
  fs::create_directories(save.parent_path());
  if (generate_world(profile, seed, fmk::paths::project_root() / "config", save, print_counts) != 0)
    throw std::runtime_error("no world");
  const fs::path data = use_root(root, save.parent_path());
  std::printf("import (child):      %.3f s\n", import_in_child(save, data));
  std::fflush(stdout);  // the bench's own children must not print this line again
  return data;
}

// As imported_world, but a root that an earlier run left with its import done (data/staff.json
// written) is used again as it is: only the install root and the data folder are pointed at it.
inline std::filesystem::path kept_or_imported_world(const std::string& profile, uint64_t seed,
                                                    const std::filesystem::path& root,
                                                    const PrintCounts& print_counts = print_players_and_clubs) {
  if (!std::filesystem::exists(root / "data" / "staff.json")) return imported_world(profile, seed, root, print_counts);
  return use_root(root, world_save(root).parent_path());
}

}  // namespace fmk::bench
