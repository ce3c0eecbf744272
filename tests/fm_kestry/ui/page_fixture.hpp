/*
 * Prepares a fresh scratch install for each test, so page code can run against known configuration
 * and settings. SetUp() copies the shipped catalogues in, writes the settings file and creates the
 * run directory; a test then adds the analysis files it needs through write() or write_text().
 * Environment guards direct the settings and cache lookups into the scratch folder for the life of
 * the fixture. The free functions below check the resulting HTML as plain text, without parsing
 * it.
 */
#pragma once
// A scratch install and run directory for rendering dashboard pieces: English, realism mode, user view,
// the roles catalogue and the UI catalogue installed, no game-text cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui::testing {

namespace fs = std::filesystem;

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screens' cards read shipped configuration too (the tactic declaration its intent rules).
    scratch_.copy_config({"fm27_roles_catalogue.json", "fm27_position_labels_tr.json", "vantor_tactic_intent.json",
                          "vantor_instruction_attribute_fit.json", "fm27_team_instruction_options.json",
                          "fm27_team_instruction_layout.json", "fm27_tactic_codes.json"});
    // copy_file doesn't create missing folders, so the target folder has to come first.
    fs::create_directories(scratch_.root() / "config" / "i18n");
    fs::copy_file(fmk::testing::source_dir() / "config" / "i18n" / "ui_strings.json",
                  scratch_.root() / "config" / "i18n" / "ui_strings.json");
    settings("en-GB");
    fs::create_directories(run_dir());
  }
  // Replaces the whole file: settings("tr") after an analytical setup also puts the mode back to
  // realism.
  void settings(const std::string& language, const std::string& mode = "realism") {
    fmk::testing::write_text(settings_, Json{{"language", language}, {"mode", mode}}.dump());
  }
  const fs::path& run_dir() const { return scratch_.data(); }
  void write(const std::string& name, const Json& doc) const { fmk::testing::write_text(run_dir() / name, doc.dump()); }
  void write_text(const std::string& name, const std::string& text) const { fmk::testing::write_text(run_dir() / name, text); }

  // Declaration order matters: settings_ and the guards take their paths from scratch_, so it is
  // built first and destroyed last.
  fmk::testing::ScratchInstall scratch_;
  fs::path settings_ = scratch_ / "ui_settings.json";
  fmk::testing::EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", settings_.string()};
  fmk::testing::EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};
  fmk::testing::EnvGuard langs_{"TAMSEL_LANGUAGES", std::nullopt};
  fmk::testing::EnvGuard cache_{"FM27_I18N_CACHE_DIR", (scratch_ / "no-cache").string()};
};

// Counts matches that don't overlap, as the search resumes after the whole needle: "aa" occurs
// twice in "aaaa". The needle must not be empty.
inline size_t count_of(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// Every value of one attribute of an element, in document order.
inline std::vector<std::string> attrs(const std::string& html, const std::string& element, const std::string& attr) {
  std::vector<std::string> out;
  // Excluding ">" keeps a match inside one tag. Only double-quoted values are found, and both
  // names enter the pattern unescaped.
  const std::regex re("<" + element + "\\b[^>]*\\b" + attr + "=\"([^\"]*)\"");
  // The iterator keeps a pointer to the regex, so re has to be a named object that outlives the
  // loop.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

inline bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace fmk::ui::testing
