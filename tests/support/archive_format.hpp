#pragma once
// Turns a date folder written in the older plain form into the compressed form the archive writes now.
#include <filesystem>
#include <vector>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::testing {

inline void compress_archived_tables(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> plain;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".csv") plain.push_back(e.path());
  for (const auto& p : plain) {
    squad::write_archived_table(folder, p.filename().string(), read_file(p));
    std::filesystem::remove(p);
  }
}

}  // namespace fmk::testing
