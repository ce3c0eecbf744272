#pragma once
// One FM27 save into the run directory's canonical files, in a single pass: the save is read
// through the reader bridge while proving that the file did not change, the men's leagues and the
// league hierarchy are decided, the player tables built, and every file the lenses read written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/adapters/fm27_import_files.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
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
// Opens the save through the reader, which reads its signature and section directory only: a file
// that is no save is refused before the whole of it is read (as a fingerprint would).
void check_save_signature(const fs::path& path);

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
  // With `reader`: the SHA-256 of the save its report was read from, which the caller took on both
  // sides of that read. The save is then not hashed again before the products are made.
  std::optional<std::string> read_sha256;
  SectionReader match_stats_section_reader;  // used instead of the outside reader for that section
  std::ostream* out = nullptr;               // console lines; standard output when null
  // When given, receives (step, seconds) as the import goes: what the benchmark reports.
  std::vector<std::pair<std::string, double>>* step_seconds = nullptr;
  // The caller already holds the run directory's lock (lock_run_dir); otherwise the import takes it.
  bool run_dir_locked = false;
  // When given, imported.csv's header and rows without the minutes floor are also written there,
  // zstd-compressed with `unfloored_packing`, put in place with the other products (the snapshot
  // archive's rows of the save, kept as they are packed).
  std::optional<fs::path> unfloored_output;
  Packing unfloored_packing;
};

struct ImportResult {
  int64_t rows = 0;      // rows written to the output file
  ImportRecord record;   // files written and configuration files read
};

// Every file goes into the output's folder (created when missing), all or nothing: the products are
// built in a folder beside them and moved into place only once every step has succeeded; a failure
// leaves the folder's files as they were. One import at a time holds the folder's lock.
ImportResult import_save(const fs::path& save_path, const fs::path& output, const ImportOptions& options = {});

// Every file one import may write into the output's folder, by name, in the order they are put in
// place: the output, its sidecar and the membership diagnostics come last.
std::vector<std::string> import_product_names(const fs::path& output);

// Refuses, before anything is written, an output whose products would land on the save, on a file
// the import reads (the shipped configuration, the reader, `read_files`), on an existing file that is
// not a regular file or in a folder that is not one (ValueError, "Refusing output ..."). `products`
// are further files the caller writes beside them.
void check_import_outputs(const fs::path& save_path, const fs::path& output, const std::vector<fs::path>& read_files,
                          const std::vector<fs::path>& products = {}, bool users_choice = true);

// Takes the exclusive lock of the output's folder (the file ".tamsel-import.lock" in it, the folder
// created when missing), saying once on `out` when another import holds it and this one waits.
std::unique_ptr<FolderLock> lock_run_dir(const fs::path& output, std::ostream& out);

// The per-user league_hierarchy.json, its folder created.
fs::path _hierarchy_target();

// Tie-break of the hierarchy's re-ranking: numeric competition ids first, in numeric order.
leagues::NumericId competition_sort_id(const Json& league);

}  // namespace fmk::adapters
