#pragma once
// The UI-text catalogue: a page's English text is its id, and the entry names the game string that
// carries the same text in the game's translations. Lookups fall back to the catalogue's own Turkish
// and to English, and never fail. Also the trigger that rebuilds the game-text caches when their
// inputs changed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::i18n {

namespace fs = std::filesystem;

inline constexpr const char* LOCAL_GAME = "local_game.json";
inline constexpr const char* COMPETITIONS_CATALOGUE = "fm27_competitions_catalogue.json";
inline constexpr const char* REQUEST_FILE = "request.json";
inline constexpr const char* MANIFEST_FILE = "manifest.json";

// config/i18n/ui_strings.json under the install root.
fs::path CATALOGUE_PATH();
// The work folder's i18n folder for the install root: where the trigger builds.
fs::path CACHE_DIR();

// The 21 UI languages in menu order with the name shown when a cache file gives none.
const std::vector<std::pair<std::string_view, std::string_view>>& LANGUAGES();

// A loaded catalogue: the document in file order and an index by id. Entries that are not objects
// count as no entry.
class Catalogue {
 public:
  Catalogue() = default;
  explicit Catalogue(Json doc);
  const Json& doc() const;
  const Json* entry(std::string_view id) const;  // object entries only
  size_t size() const;

 private:
  std::shared_ptr<const Json> doc_;
  std::unordered_map<std::string, const Json*> index_;
};

// The catalogue at `path` (default CATALOGUE_PATH()); empty when missing, unreadable, not JSON or not
// an object. Kept per path, modification time and size, so a changed file shows on the next call.
std::shared_ptr<const Catalogue> load_catalogue(const std::optional<fs::path>& path = std::nullopt);

// Game key (decimal text) -> text of a language's cache file; only text values are kept. Empty when the
// file is missing, unreadable, malformed or its strings member is no object. Kept like the catalogue.
using CacheStrings = std::unordered_map<std::string, std::string>;
std::shared_ptr<const CacheStrings> _cache_strings(std::string_view language, const fs::path& cache_dir);

// The text to show for a UI id (see the fallbacks above); an unknown id comes back unchanged.
std::string t(std::string_view id, std::string_view language = "en-GB", const Catalogue* catalogue = nullptr,
              const std::optional<fs::path>& cache_dir = std::nullopt);

// (code, display name) of the languages with a readable cache file, in menu order.
std::vector<std::pair<std::string, std::string>> available_languages(const std::optional<fs::path>& cache_dir = std::nullopt);

struct Coverage {
  size_t translated = 0;
  size_t total = 0;
  std::vector<std::string> missing;  // in catalogue order
};
Coverage coverage(const Catalogue* catalogue = nullptr, std::string_view language = "en-GB",
                  const std::optional<fs::path>& cache_dir = std::nullopt);

// DEFAULT_INSTALL, replaced by a non-empty install_dir of local_game.json (found through config_file
// under the install root). `strict`: a local_game.json that cannot be read or parsed raises instead of
// leaving the default in force.
fs::path game_install_dir(bool strict = false);

// The request record of a build: fingerprint, keys, competition ids and lang_db.dat's size and time.
struct CacheInputs {
  fs::path install;
  std::set<int64_t> keys;
  std::set<int64_t> competition_ids;
};
// Install folder, requested keys (catalogue fm_keys and role keys) and competition ids. Raises for a
// malformed local_game.json, a missing or malformed role or competition catalogue, a competition key
// that is not a decimal integer.
CacheInputs cache_inputs();

// Rebuilds CACHE_DIR when languages.fmf's fingerprint or the request record changed; writes
// request.json after a successful build. FileNotFoundError for a missing languages.fmf or lang_db.dat.
// Returns whether it rebuilt.
bool build_game_cache();

}  // namespace fmk::i18n
