#pragma once
// The dashboard's settings file (ui_settings.json): interface language and visibility mode.
#include <filesystem>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

inline constexpr const char* UI_SETTINGS_ENV = "FM27_UI_SETTINGS_PATH";

// FM27_UI_SETTINGS_PATH when set, else ui_settings.json in the work folder under the install root.
fs::path ui_settings_path();

// The file's `mode` when the key is present (its text, unchecked: the run that uses it checks it);
// "realism" when the key is absent or the file is missing, unreadable or not a JSON object.
std::string ui_settings_mode(const fs::path& path = ui_settings_path());

// The effective settings, read from the file at every call: exactly {"language", "mode"}. A missing,
// unreadable or malformed file counts as empty. The language is the file's, else TAMSEL_GAME_LANGUAGE,
// else the detected game language; only "en-GB" and "tr" are kept unless TAMSEL_LANGUAGES is "1".
Json _ui_settings(const std::optional<fs::path>& path = std::nullopt);

// True when the pages are shown in Turkish (false when the settings cannot be read).
bool _ui_turkish();
// A text in the interface language, for a value set inside an already translated sentence.
std::string in_interface_language(const std::string& text);

// The settings file's name when it exists but cannot be read as a JSON object: the pages then say so
// and run on the defaults, and offer no settings form (it would refuse to overwrite the file).
std::optional<std::string> ui_settings_problem(const fs::path& path = ui_settings_path());

// True when a language code is one the settings keep as it is (see above).
bool kept_language(const std::string& language);

// "tr" when the last analysis's tactics.json holds role names in Turkish, else "en-GB".
std::string _game_language();

}  // namespace fmk::ui
