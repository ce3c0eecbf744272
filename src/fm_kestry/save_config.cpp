#include "fm_kestry/save_config.hpp"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/platform/system.hpp"

namespace fmk::save_config {

namespace {

fs::path home() {
  const char* profile = std::getenv("USERPROFILE");
  if (profile && *profile) return fs::path(profile);
  return platform::home_dir();
}

fs::path base_of(const std::optional<fs::path>& root) { return root ? *root : paths::project_root(); }

// Where the choice is read and written: only the per-user copy when a writable base exists.
fs::path choice_path(const std::optional<fs::path>& root) {
  if (paths::writable_base()) return paths::user_config(CONFIG_NAME, root);
  return base_of(root) / "config" / CONFIG_NAME;
}

// A damaged settings file counts as no choice; it never stops a reader. Something other than a
// regular file standing under the name is an error naming it: skipping it would read another choice.
Json read_object(const fs::path& path) {
  note_read(path);
  std::error_code ec;
  const auto link = fs::symlink_status(path, ec);
  if (!fs::exists(link)) return Json::object();
  if (!fs::is_regular_file(fs::status(path, ec)))
    throw OSError("The settings file " + py_repr(path.string()) + " is not a regular file");
  try {
    Json doc = load_json_file(path);
    if (doc.is_object()) return doc;
  } catch (const Error&) {
  } catch (const fs::filesystem_error&) {
  }
  return Json::object();
}

// The glob *.fm: any name ending in ".fm" (".fm" itself too), case-insensitive only where the file
// system is.
bool has_fm_suffix(const fs::path& name) {
#ifdef _WIN32
  const std::string n = casefold(name.string());
#else
  const std::string n = name.string();
#endif
  return n.size() >= 3 && n.compare(n.size() - 3, 3, ".fm") == 0;
}

// Typed text read as a path the way the user meant it: "." parts, doubled and trailing separators
// dropped, so "C:/saves/x.fm/" is the file x.fm rather than a name without a suffix.
fs::path typed_path(const std::string& text) {
  const fs::path raw(text);
  fs::path out;
  for (const auto& part : raw) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

std::string nonempty_save_path(const Json& stored) {
  return jstr(stored, "save_path").value_or("");
}

}  // namespace

std::vector<fs::path> default_games_dirs() {
  const fs::path h = home();
  return {h / GAMES_SUBFOLDER, h / "OneDrive" / GAMES_SUBFOLDER};
}

namespace {
struct LastNamed {
  std::mutex mu;
  std::optional<fs::path> save;
};
LastNamed& last_named() {
  static LastNamed l;
  return l;
}
}  // namespace

Json _choice(const std::optional<fs::path>& root) {
  Json doc = read_object(choice_path(root));
  if (const auto path = jstr(doc, "save_path"); path && !path->empty()) {
    LastNamed& l = last_named();
    std::lock_guard lock(l.mu);
    l.save = fs::path(*path);
  }
  return doc;
}

bool choice_unreadable(const std::optional<fs::path>& root) {
  const fs::path path = choice_path(root);
  if (!probe_regular_file(path)) return false;
  try {
    return !load_json_file(path).is_object();
  } catch (const std::exception&) {
    return true;
  }
}

std::optional<fs::path> last_named_save() {
  LastNamed& l = last_named();
  std::lock_guard lock(l.mu);
  return l.save;
}

fs::path choice_file(const std::optional<fs::path>& root) { return choice_path(root); }

std::optional<fs::path> newest_save(const std::optional<std::vector<fs::path>>& dirs) {
  const std::vector<fs::path> folders = dirs ? *dirs : default_games_dirs();
  std::optional<fs::path> best;
  std::tuple<int64_t, std::string> best_key;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!probe_directory(folder)) continue;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      if (!has_fm_suffix(p.filename())) continue;
      auto identity = file_identity(p);  // regular files only
      if (!identity) continue;
      std::tuple<int64_t, std::string> key{identity->mtime_ns, casefold(p.filename().string())};
      if (!best || key > best_key) {
        best = p;
        best_key = std::move(key);
      }
    }
  }
  return best;
}

ConfiguredSave current(const std::optional<fs::path>& root) {
  ConfiguredSave result;
  std::string stored = nonempty_save_path(_choice(root));
  if (!stored.empty()) {
    result.path = stored;
  } else if (auto newest = newest_save()) {
    result.path = newest->string();
  }
  if (result.path && !result.path->empty()) {
    std::error_code ec;
    result.exists = probe_regular_file(*result.path);
  }
  return result;
}

std::optional<fs::path> ensure_default(const std::optional<fs::path>& root) {
  // A choice that cannot be read is neither replaced nor followed elsewhere: the save it last named stays.
  if (choice_unreadable(root)) return last_named_save();
  const Json stored = _choice(root);
  const std::string path = nonempty_save_path(stored);
  const Json* auto_flag = jfind(stored, "auto");
  if (!path.empty() && !(auto_flag && truthy(*auto_flag))) return fs::path(path);
  auto newest = newest_save();
  if (!newest) {
    if (!path.empty()) return fs::path(path);
    return std::nullopt;
  }
  store(*newest, root, true);
  return newest;
}

Validation validate(std::string_view text) {
  std::string s = strip(text);
  size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  s = s.substr(b, e - b);
  if (s.empty()) return {std::nullopt, "empty"};
  const fs::path p = typed_path(s);
  if (!p.is_absolute()) return {std::nullopt, "not_absolute"};
  if (casefold(p.extension().string()) != ".fm") return {std::nullopt, "not_fm"};
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return {std::nullopt, "missing"};
  return {p, std::nullopt};
}

fs::path store(const fs::path& save_path, const std::optional<fs::path>& root, bool auto_choice) {
  // The first store copies the other keys of an installed or source copy into the per-user file.
  Json doc = read_object(paths::config_file(CONFIG_NAME, base_of(root)));
  doc["save_path"] = save_path.string();
  if (auto_choice) doc["auto"] = true;
  else doc.erase("auto");
  if (!doc.contains("note")) doc["note"] = NOTE;
  const fs::path target = choice_path(root);
  write_json_file(target, doc);
  return target;
}

}  // namespace fmk::save_config
