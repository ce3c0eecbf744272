/*
 * Turns a UI text id into the words shown for a language, and decides when the game-text caches
 * behind those words must be built again. A lookup goes from the id to its catalogue entry, then
 * through the entry's `fm_key` to the language's cache file, and falls back step by step where one
 * of them is absent. Parsed files sit in process-wide caches and are handed out as shared pointers
 * to const data. The build trigger gathers its inputs, compares them with the record of the last
 * build and calls `build_cache` only on a difference.
 */
#include "fm_kestry/i18n/catalogue.hpp"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::i18n {

namespace {

// Parsed files keyed by path, modification time and size: a rewritten file is read again on the next
// call. Safe for concurrent readers. A file that cannot be read or parsed gives `nullptr` uncached.
template <class T>
class FileCache {
 public:
  using Parse = std::function<std::shared_ptr<const T>(const Json&)>;

  std::shared_ptr<const T> get(const fs::path& path, const Parse& parse) {
    const auto before = file_identity(path);
    if (!before) return nullptr;
    const std::string key = path.string();
    {
      // The lock covers the map only, and parsing runs outside it, so a slow file does not hold up
      // other lookups. Two threads may therefore parse the same file at once; the later store
      // wins.
      std::lock_guard lock(mu_);
      const auto it = entries_.find(key);
      if (it != entries_.end() && it->second.first == *before) return it->second.second;
    }
    std::shared_ptr<const T> value;
    // A file that exists but cannot be used leaves texts untranslated: said, naming it.
    try {
      value = parse(load_json_file(path));
    } catch (const Error& e) {
      report_damaged_input(path.string(), e.text());
      return nullptr;
    }
    // A null result is still stored below, so a file of the wrong shape is not parsed and reported
    // again while its entry stays and the file is unchanged.
    if (!value) report_damaged_input(path.string(), "not the expected JSON object of texts");
    // A file replaced while it was read is not remembered under the older identity.
    if (file_identity(path) != before) return value;
    std::lock_guard lock(mu_);
    // A plain bound on growth: everything is dropped at 64 entries. Values already handed out live
    // on through their shared pointers.
    if (entries_.size() >= 64) entries_.clear();
    entries_[key] = {*before, value};
    return value;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::pair<FileIdentity, std::shared_ptr<const T>>> entries_;
};

// "en-US" is not in this test, so it goes through its own cache file like any other language.
bool is_english(std::string_view language) { return language == "en" || language == "en-GB"; }

// Stands in for a failed load, so callers can dereference the result without a null check.
const std::shared_ptr<const Catalogue>& empty_catalogue() {
  static const auto empty = std::make_shared<const Catalogue>();
  return empty;
}

const std::shared_ptr<const CacheStrings>& empty_strings() {
  static const auto empty = std::make_shared<const CacheStrings>();
  return empty;
}

// The strings map of a cache file: `strings`, else `keys`, else the whole object.
std::shared_ptr<const CacheStrings> strings_of(const Json& doc) {
  if (!doc.is_object()) return nullptr;
  const Json* map = jfind(doc, "strings");
  if (!map) map = jfind(doc, "keys");
  if (!map) map = &doc;
  // A `strings` member that was found but is no object ends the search here; `keys` is not tried
  // in its place.
  if (!map->is_object()) return nullptr;
  auto out = std::make_shared<CacheStrings>();
  for (auto it = map->begin(); it != map->end(); ++it)
    if (it->is_string()) out->emplace(it.key(), it->get<std::string>());
  return out;
}

fs::path cache_or_default(const std::optional<fs::path>& cache_dir) { return cache_dir ? *cache_dir : CACHE_DIR(); }

// One cache per parsed type, created on first use. Entries are keyed by path and not by parser, so
// each cache must be used with a single parse function.
FileCache<Catalogue>& catalogue_cache() {
  static FileCache<Catalogue> c;
  return c;
}

FileCache<CacheStrings>& strings_cache() {
  static FileCache<CacheStrings> c;
  return c;
}

FileCache<Json>& language_file_cache() {
  static FileCache<Json> c;
  return c;
}

// Accepts an optional sign and 1 to 18 digits. Eighteen digits fit in 64 bits, so `stoll` cannot
// overflow. For "-130", `i` is 1, three digits pass and the result is -130; "" and "-" fail
// because no digit follows.
int64_t decimal_key(const std::string& text) {
  size_t i = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  bool ok = i < text.size() && text.size() - i <= 18;
  for (size_t k = i; ok && k < text.size(); ++k) ok = text[k] >= '0' && text[k] <= '9';
  if (!ok) throw ValueError("invalid literal for int() with base 10: " + py_repr(text));
  return std::stoll(text);
}

FileNotFoundError missing(const fs::path& p) {
  return FileNotFoundError("No such file or directory: " + py_repr(p.string()));
}

}  // namespace

fs::path CATALOGUE_PATH() { return paths::project_root() / "config" / "i18n" / "ui_strings.json"; }
fs::path CACHE_DIR() { return paths::work({"i18n"}, paths::project_root()); }

const std::vector<std::pair<std::string_view, std::string_view>>& LANGUAGES() {
  static const std::vector<std::pair<std::string_view, std::string_view>> languages = {
      {"ar", "Arabic"},       {"zh-Hans", "Chinese (Simplified)"},
      {"da", "Danish"},       {"nl", "Dutch"},
      {"en-US", "English (US)"}, {"en-GB", "English (UK)"},
      {"fr", "French"},       {"de", "German"},
      {"el", "Greek"},        {"id", "Indonesian"},
      {"it", "Italian"},      {"ja", "Japanese"},
      {"ko", "Korean"},       {"no", "Norwegian"},
      {"pl", "Polish"},       {"pt", "Portuguese"},
      {"ru", "Russian"},      {"es-419", "Spanish (Latin America)"},
      {"es", "Spanish"},      {"sv", "Swedish"},
      {"tr", "Türkçe"},
  };
  return languages;
}

// The index holds pointers into the document. Because the document sits behind a shared pointer,
// copies of a catalogue share it and their index pointers stay valid.
Catalogue::Catalogue(Json doc) : doc_(std::make_shared<const Json>(std::move(doc))) {
  if (!doc_->is_object()) return;
  index_.reserve(doc_->size());
  for (auto it = doc_->begin(); it != doc_->end(); ++it)
    if (it->is_object()) index_.emplace(it.key(), &*it);
}

// A default-constructed catalogue has no document, so a static empty object is returned and the
// reference is still valid.
const Json& Catalogue::doc() const {
  static const Json empty = Json::object();
  return doc_ ? *doc_ : empty;
}

const Json* Catalogue::entry(std::string_view id) const {
  const auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : it->second;
}

// Counts every member of the document, including those that are no objects and that `entry`
// therefore does not find.
size_t Catalogue::size() const { return doc().is_object() ? doc().size() : 0; }

std::shared_ptr<const Catalogue> load_catalogue(const std::optional<fs::path>& path) {
  auto c = catalogue_cache().get(path ? *path : CATALOGUE_PATH(), [](const Json& doc) -> std::shared_ptr<const Catalogue> {
    if (!doc.is_object()) return nullptr;
    return std::make_shared<const Catalogue>(doc);
  });
  return c ? c : empty_catalogue();
}

std::shared_ptr<const CacheStrings> _cache_strings(std::string_view language, const fs::path& cache_dir) {
  auto s = strings_cache().get(cache_dir / (std::string(language) + ".json"), strings_of);
  return s ? s : empty_strings();
}

std::string t(std::string_view id, std::string_view language, const Catalogue* catalogue,
              const std::optional<fs::path>& cache_dir) {
  std::shared_ptr<const Catalogue> loaded;
  // `loaded` keeps the default catalogue alive until the function returns, since `catalogue` and
  // `entry` are only raw pointers into it.
  if (!catalogue) {
    loaded = load_catalogue();
    catalogue = loaded.get();
  }
  const Json* entry = catalogue->entry(id);
  if (!entry) return std::string(id);
  const Json* en = jfind(*entry, "en");
  const std::string english = en ? value_text(*en) : std::string(id);
  // The catalogue's Turkish is only set aside here. For "tr" the order is the game's string, this
  // text, the English text and, without an `en` member, the id itself.
  std::string own;
  if (language == "tr")
    if (const Json* tr = jfind(*entry, "tr"); tr && tr->is_string()) own = tr->get<std::string>();
  // English returns before any cache file is opened.
  if (is_english(language)) return english;
  const Json* key = jfind(*entry, "fm_key");
  if (key) {
    const auto strings = _cache_strings(language, cache_or_default(cache_dir));
    const auto it = strings->find(value_text(*key));
    if (it != strings->end()) return it->second;
  }
  return own.empty() ? english : own;
}

std::vector<std::pair<std::string, std::string>> available_languages(const std::optional<fs::path>& cache_dir) {
  const fs::path dir = cache_or_default(cache_dir);
  // The set only answers whether a code has a file. Other JSON files in the folder, such as the
  // manifest and the request record, match no code and drop out.
  std::set<std::string> stems;
  for (const fs::directory_entry& entry : list_folder(dir))
    if (entry.path().extension() == ".json") stems.insert(entry.path().stem().string());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [code, fallback] : LANGUAGES()) {
    if (!stems.count(std::string(code))) continue;
    const auto doc = language_file_cache().get(dir / (std::string(code) + ".json"),
                                               [](const Json& d) { return std::make_shared<const Json>(d); });
    if (!doc) continue;
    // The first of the three members that is truthy; the fallback when none is.
    const Json* name = nullptr;
    for (const char* member : {"native_name", "language_name", "language"}) {
      const Json& v = jget(*doc, member);
      if (truthy(v)) {
        name = &v;
        break;
      }
    }
    // A truthy name that is not a string matches neither branch, which leaves the language out of
    // the list.
    if (!name) out.emplace_back(code, fallback);
    else if (name->is_string()) out.emplace_back(code, name->get<std::string>());
  }
  return out;
}

Coverage coverage(const Catalogue* catalogue, std::string_view language, const std::optional<fs::path>& cache_dir) {
  std::shared_ptr<const Catalogue> loaded;
  if (!catalogue) {
    loaded = load_catalogue();
    catalogue = loaded.get();
  }
  // Only game strings count as translations here. English gets the empty map, so all its entries
  // land in `missing`, and a Turkish text of the catalogue's own does not count either.
  const auto strings = is_english(language) ? empty_strings() : _cache_strings(language, cache_or_default(cache_dir));
  Coverage c;
  const Json& doc = catalogue->doc();
  if (!doc.is_object()) return c;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    ++c.total;
    // An entry without an object or an `fm_key` still adds to the total, so `translated` plus the
    // size of `missing` equals `total`.
    const Json* key = it->is_object() ? jfind(*it, "fm_key") : nullptr;
    if (key && strings->count(value_text(*key))) ++c.translated;
    else c.missing.push_back(it.key());
  }
  return c;
}

fs::path game_install_dir(bool strict) {
  const fs::path file = paths::config_file(LOCAL_GAME, paths::project_root());
  std::error_code ec;
  if (!fs::exists(file, ec)) return fs::path(DEFAULT_INSTALL);
  Json doc;
  try {
    doc = load_json_file(file);
  } catch (const Error& e) {
    if (strict) throw;
    // The default folder stands in, but the file the user set up is named as the reason.
    report_damaged_input(file.string(), e.text());
    return fs::path(DEFAULT_INSTALL);
  }
  if (auto dir = jstr(doc, "install_dir"); dir && !dir->empty()) return fs::path(*dir);
  return fs::path(DEFAULT_INSTALL);
}

CacheInputs cache_inputs() {
  CacheInputs in;
  // Strict, so that a damaged settings file stops the build and does not make it read the default
  // folder.
  in.install = game_install_dir(true);
  const auto catalogue = load_catalogue();
  const Json& doc = catalogue->doc();
  for (auto it = doc.begin(); doc.is_object() && it != doc.end(); ++it)
    if (const Json* key = jfind(*it, "fm_key"); key && key->is_number_integer()) in.keys.insert(key->get<int64_t>());
  for (const Json& role : knowledge::role_catalogue())
    if (const Json* key = jfind(role, "key"); key && key->is_number_integer()) in.keys.insert(key->get<int64_t>());
  const Json competitions = load_json_file(paths::project_root() / "config" / COMPETITIONS_CATALOGUE);
  // Without a `competitions` member the id set stays empty, and `build_cache` then writes no
  // competition files.
  if (const Json* map = jfind(competitions, "competitions")) {
    if (!map->is_object()) throw ValueError(std::string(COMPETITIONS_CATALOGUE) + ": competitions is not an object");
    for (auto it = map->begin(); it != map->end(); ++it) in.competition_ids.insert(decimal_key(it.key()));
  }
  return in;
}

bool build_game_cache() {
  const CacheInputs in = cache_inputs();
  const fs::path fmf = in.install / fs::path(LANGUAGES_FMF);
  std::error_code ec;
  if (!fs::is_regular_file(fmf, ec)) throw missing(fmf);
  const std::string fp = fingerprint_file(fmf);
  const fs::path cache = CACHE_DIR();
  Json manifest;
  // A missing or damaged manifest leaves this null, so the fingerprint test below fails and a
  // build follows.
  try {
    manifest = load_json_file(cache / MANIFEST_FILE);
  } catch (const Error&) {
  }
  const fs::path lang_db = in.install / fs::path(LANG_DB);
  const auto db = file_identity(lang_db);
  if (!db) throw missing(lang_db);

  // The fingerprint covers languages.fmf only; the size and time of the language database are
  // recorded so that a change there triggers a build too.
  Json request = Json::object();
  request["fingerprint"] = fp;
  request["keys"] = Json(in.keys);
  request["competition_ids"] = Json(in.competition_ids);
  request["lang_db_size"] = db->size;
  request["lang_db_mtime_ns"] = db->mtime_ns;
  Json stored;
  try {
    stored = load_json_file(cache / REQUEST_FILE);
  } catch (const Error&) {
  }
  // Compared as values, whatever the member order of the stored file.
  if (jstr(manifest, "fingerprint") == fp && nlohmann::json(stored) == nlohmann::json(request)) return false;

  // The request record is written only after `build_cache` returns. If that throws, the mismatch
  // that led here remains, and the next call with the same inputs builds again.
  build_cache(in.install, in.keys, cache, in.competition_ids);
  JsonStyle style;
  style.indent = 1;
  style.ensure_ascii = true;
  write_json_file(cache / REQUEST_FILE, request, style);
  return true;
}

}  // namespace fmk::i18n
