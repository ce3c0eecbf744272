#pragma once
// One FM27 save into the run directory's canonical files, in a single pass: the save is read
// through the reader bridge while proving that the file did not change, the men's leagues and the
// league hierarchy are decided, the player tables built, and every file the lenses read written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/adapters/fm27_import_files.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/leagues.hpp"

namespace fmk::adapters {

namespace fs = std::filesystem;

struct SaveFingerprint {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const SaveFingerprint&) const = default;
  Json to_json() const;  // size, mtime_ns, sha256
};

// Streams the whole file in 1 MiB blocks.
SaveFingerprint fingerprint(const fs::path& path);

using ReportReader = std::function<SaveReport(const fs::path& save_path)>;
using SectionReader = std::function<std::string(const fs::path& save_path)>;

struct ImportOptions {
  std::string scope = "all";      // all, managed-club
  std::string kind = "overall";   // overall, league, cup, continental
  int64_t min_minutes = 500;      // minutes floor of imported.csv
  std::string gender = "men";     // accepted; the import is men-only whatever it says
  std::optional<fs::path> status_path;  // default: the installed config/fm27_field_status.json
  // A replayed report instead of the outside reader. Only with the default reader does the import
  // write the per-user hierarchy copy and read the match-statistics section.
  ReportReader reader;
  SectionReader match_stats_section_reader;  // used instead of the outside reader for that section
  std::ostream* out = nullptr;               // console lines; standard output when null
  // When given, receives (step, seconds) as the import goes: what the benchmark reports.
  std::vector<std::pair<std::string, double>>* step_seconds = nullptr;
};

struct ImportResult {
  int64_t rows = 0;      // rows written to the output file
  ImportRecord record;   // files written and configuration files read
};

// Every file goes into the output's folder (created when missing).
ImportResult import_save(const fs::path& save_path, const fs::path& output, const ImportOptions& options = {});

// The per-user league_hierarchy.json, its folder created.
fs::path _hierarchy_target();

// Tie-break of the hierarchy's re-ranking: numeric competition ids first, in numeric order.
leagues::NumericId competition_sort_id(const Json& league);

}  // namespace fmk::adapters
