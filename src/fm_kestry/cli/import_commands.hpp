#pragma once
// The commands that bring player data in: import-save (a save through the import, behind the
// import-save cache), import (an exported table copied to CSV) and map (an exported table projected
// onto the canonical columns, with a mapping report).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::adapters {
struct SaveReport;
}

namespace fmk::cli {

namespace fs = std::filesystem;

// The minutes floor of a scoring configuration: `verdict_rules.min_minutes` as a whole number, 500 when
// the key is absent; any other value (null included) is a ValueError naming the file and key.
int64_t configured_min_minutes(const Json& config, const fs::path& config_path);

// ---- import-save cache ----

// SHA-256 over the code that imports (the running program's own image, standing in for import
// sources that the installed program does not carry) and every file of the reader package under the
// install root. Changes whenever either changes, is added, removed or moved.
std::string _adapter_fingerprint();

// The product files of one import into `output` that the cache's `outputs` names: the output, its
// `<stem>.fields.json` sidecar and the fixed run-directory files, in that order.
std::vector<fs::path> _import_cache_files(const fs::path& output);

// The argument record of one import-save call with the effective minimum minutes.
Json _cache_args(const ParsedArgs& args, int64_t minimum);

// True when the import can be skipped. A missing, unreadable or malformed record is a miss, never an
// error. Besides the key and the outputs, every configuration file the last import read must hash as
// recorded and every product must still have its recorded size and modification time.
bool _cache_hit(const fs::path& cache_path, const fs::path& output, std::string_view save_sha256,
                std::string_view adapter_sha256, const Json& arguments);

// ---- one import for the analysis and the archive ----

// "import_share" in the work folder: what the last import of a save not yet archived leaves for
// squad-snapshots --refresh (the names of squad::SharedImport), stamped in "share.json".
fs::path shared_import_folder();
// That folder when its stamp names this save and this program's import, else none.
std::optional<fs::path> shared_import(const std::string& save_sha256);
// squad-snapshots --refresh's import of a save not yet archived, from the report it read between two
// hashes of the save (`save_sha256`): made as the analysis's import-save makes it under the scoring
// configuration `config_path`, it fills that folder for the archive, and leaves the analysis's
// products in it, which that import-save then takes instead of importing the save again. None when a
// stand-in import or the configuration stands in the way (the archive then imports on its own); an
// import that fails raises.
std::optional<fs::path> import_for_archive(const fs::path& save, const std::string& save_sha256,
                                           const adapters::SaveReport& report, const fs::path& config_path);

// ---- the import behind import-save ----

struct ImportSaveRequest {
  fs::path save_path;
  fs::path output;
  std::string scope;
  std::string kind;
  int64_t min_minutes = 500;
  std::string gender = "men";
  std::optional<fs::path> unfloored_output;  // see adapters::ImportOptions
};

struct ImportSaveResult {
  int64_t rows = 0;
  // Every configuration file the import looked at; `found` false for an optional file it looked for
  // and did not find (its later appearance must invalidate the cache too).
  struct ConfigFile {
    fs::path path;
    bool found = true;
  };
  std::vector<ConfigFile> config_files;
  // Every file the import wrote, wherever it lives (the per-user hierarchy copy included).
  std::vector<fs::path> written;
};

using ImportSaveFn = std::function<ImportSaveResult(const ImportSaveRequest&, std::ostream& out)>;

// ---- command branches ----

int import_command(CommandContext& ctx);
int import_save_command(CommandContext& ctx);
int map_command(CommandContext& ctx);

// Adds import, import-save and map to the dispatcher's table.
void install_import_branches(BranchTable& table);

namespace testing {
// Replaces the import that import-save runs; an empty function restores the real one.
void set_import_function(ImportSaveFn fn);
}  // namespace testing

}  // namespace fmk::cli
