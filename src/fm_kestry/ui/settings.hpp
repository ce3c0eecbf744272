#pragma once
// The dashboard's settings file (ui_settings.json), as far as the analysis runs read it: its mode.
#include <filesystem>
#include <string>

namespace fmk::ui {

namespace fs = std::filesystem;

inline constexpr const char* UI_SETTINGS_ENV = "FM27_UI_SETTINGS_PATH";

// FM27_UI_SETTINGS_PATH when set, else ui_settings.json in the work folder under the install root.
fs::path ui_settings_path();

// The file's `mode` when the key is present (its text, unchecked: the run that uses it checks it);
// "realism" when the key is absent or the file is missing, unreadable or not a JSON object.
std::string ui_settings_mode(const fs::path& path = ui_settings_path());

}  // namespace fmk::ui
