/*
 * Reads the dashboard's settings file at each call and resolves it to an effective language and
 * mode. The language comes from the file, then an environment variable, then a scan of the last
 * analysis's tactics.json, and the result passes one filter that turns an unkept code into en-GB.
 * A file that fails to load acts as an empty object, while a separate check names it so the
 * failure can still be shown. The scan's result is the one mutable state kept between calls here,
 * and a mutex guards it.
 */
#include "fm_kestry/ui/settings.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/i18n/tr_glossary.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::ui {

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Read on every page, many times: parsed once per file version.
Json settings_map(const fs::path& path) {
  // A non-object document and a load that throws Error both end at the empty object, so callers
  // can look up keys without checking the type.
  try {
    const auto doc = load_json_file_shared(path);
    if (doc->is_object()) return *doc;
  } catch (const Error&) {
  }
  return Json::object();
}

bool all_of(std::string_view s, bool (*ok)(char)) {
  for (char c : s)
    if (!ok(c)) return false;
  return true;
}

// "<local> (<English>)": a role name shown in the game's language with the English name after it.
bool turkish_role_text(std::string_view s, const std::unordered_set<std::string>& tr_roles) {
  if (s.size() < 5 || s.back() != ')') return false;
  const size_t open = s.rfind(" (");
  if (open == std::string_view::npos || open == 0) return false;
  const std::string_view local = s.substr(0, open);
  // For "Kaleci (Goalkeeper)", 19 bytes with open at 6, this takes 10 bytes from offset 8; the 3
  // subtracted are the space and both parentheses.
  const std::string_view english = s.substr(open + 2, s.size() - open - 3);
  if (local.find_first_of("\"()") != std::string_view::npos) return false;
  if (english.empty() || english[0] < 'A' || english[0] > 'Z') return false;
  if (!all_of(english, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-';
      }))
    return false;
  if (local == english) return false;
  // A glossary name counts even when it has no Turkish letter; other names need one of the letters
  // below, matched as strings because each takes two bytes in UTF-8.
  if (tr_roles.count(std::string(local))) return true;
  static constexpr std::array<std::string_view, 12> letters{"ç", "ğ", "ı", "ö", "ş", "ü",
                                                            "Ç", "Ğ", "İ", "Ö", "Ş", "Ü"};
  for (std::string_view l : letters)
    if (local.find(l) != std::string_view::npos) return true;
  return false;
}

bool text_is_turkish(std::string_view text) {
  static const std::unordered_set<std::string> tr_roles = [] {
    std::unordered_set<std::string> out;
    for (const auto& [en, tr] : i18n::role_names().items()) out.insert(tr);
    return out;
  }();
  // Every double-quoted run of the text, escapes skipped over.
  size_t i = 0;
  while ((i = text.find('"', i)) != std::string_view::npos) {
    // A backslash skips two bytes so an escaped quote does not end the run. That step can carry j
    // past the end, hence the >= test.
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    if (j >= text.size()) break;
    if (turkish_role_text(text.substr(i + 1, j - i - 1), tr_roles)) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

fs::path ui_settings_path() {
  // A variable that is set but empty counts as unset.
  if (const char* v = std::getenv(UI_SETTINGS_ENV); v && *v) return fs::path(v);
  return paths::work({"ui_settings.json"}, paths::project_root());
}

std::string ui_settings_mode(const fs::path& path) {
  const Json doc = settings_map(path);
  if (!doc.contains("mode")) return "realism";
  const Json& m = doc.at("mode");
  // A present but unusable value is passed on as text so the run refuses it.
  return m.is_string() ? m.get<std::string>() : value_text(m);
}

std::optional<std::string> ui_settings_problem(const fs::path& path) {
  // A missing file is no problem, since the defaults then apply.
  if (!probe_exists(path)) return std::nullopt;
  try {
    if (load_json_file_shared(path)->is_object()) return std::nullopt;
  } catch (const Error&) {
  }
  return path.filename().string();
}

bool kept_language(const std::string& language) {
  return language == "en-GB" || language == "tr" || (env_text("TAMSEL_LANGUAGES") == "1" && !language.empty());
}

Json _ui_settings(const std::optional<fs::path>& path) {
  const Json doc = settings_map(path ? *path : ui_settings_path());
  std::string language;
  if (const Json* l = jfind(doc, "language"); l && truthy(*l)) language = l->is_string() ? l->get<std::string>() : value_text(*l);
  if (language.empty()) language = env_text("TAMSEL_GAME_LANGUAGE");
  if (language.empty()) language = _game_language();
  // The filter runs after the source is chosen: with "de" in the file and TAMSEL_GAME_LANGUAGE
  // "tr", the result is en-GB unless TAMSEL_LANGUAGES is "1".
  if (!kept_language(language)) language = "en-GB";
  Json out = Json::object();
  out["language"] = language;
  // Keeps the mode's JSON type, where ui_settings_mode turns it into text.
  out["mode"] = doc.contains("mode") ? doc.at("mode") : Json("realism");
  return out;
}

std::string _game_language() {
  struct Cache {
    std::mutex mu;
    std::string key;
    bool turkish = false;
  };
  static Cache cache;
  // Not an input of the page being drawn: the language is one of the settings every kept answer is
  // checked against, and this file is read where it is, not from the analysis the page shows.
  const ReadRecordScope unnoted(nullptr);
  const fs::path file = paths::run_dir({"tactics.json"});
  const auto id = file_identity(file);
  if (!id) return "en-GB";
  const std::string key = file.string() + '\n' + std::to_string(id->mtime_ns);
  {
    // Held only for the lookup, so reading and scanning run unlocked; threads that miss together
    // each scan and store their own result.
    std::lock_guard lock(cache.mu);
    if (cache.key == key) return cache.turkish ? "tr" : "en-GB";
  }
  std::string text;
  try {
    text = read_file(file);
  } catch (const Error&) {
  }
  const bool turkish = text_is_turkish(text);
  // Key and flag change under one lock, so a reader cannot pair a new key with an old answer.
  std::lock_guard lock(cache.mu);
  cache.key = key;
  cache.turkish = turkish;
  return turkish ? "tr" : "en-GB";
}

std::string in_interface_language(const std::string& text) {
  return _ui_turkish() ? i18n::translate_phrase(text) : text;
}

bool _ui_turkish() {
  try {
    return jstr_or(_ui_settings(), "language", "") == "tr";
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace fmk::ui
