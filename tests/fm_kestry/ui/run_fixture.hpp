#pragma once
// A scratch run directory for the club, office and seasons page tests: English, realism mode, the user
// view, an empty home folder, and writers for the analysis files the pages read.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {

class RunFixture {
 public:
  RunFixture() {
    std::filesystem::create_directories(run_);
    std::filesystem::create_directories(scratch_.root() / "config" / "i18n");
    std::filesystem::copy_file(fmk::testing::source_dir() / "config" / "i18n" / "ui_strings.json",
                               scratch_.root() / "config" / "i18n" / "ui_strings.json");
    fmk::testing::write_text(settings_, R"({"language": "en-GB", "mode": "realism"})");
  }
  const std::filesystem::path& run() const { return run_; }
  void json(const std::string& name, const Json& value) const { fmk::testing::write_text(run_ / name, value.dump()); }
  void text(const std::string& name, const std::string& value) const { fmk::testing::write_text(run_ / name, value); }
  void set_mode(const std::string& mode) const {
    fmk::testing::write_text(settings_, Json{{"language", "en-GB"}, {"mode", mode}}.dump());
  }

  fmk::testing::ScratchInstall scratch_;
  std::filesystem::path run_ = scratch_.data();
  std::filesystem::path settings_ = scratch_ / "ui_settings.json";
  fmk::testing::EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", settings_.string()};
  fmk::testing::EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};
  fmk::testing::EnvGuard langs_{"TAMSEL_LANGUAGES", std::nullopt};
  fmk::testing::EnvGuard home_{"USERPROFILE", (scratch_ / "home").string()};
  fmk::testing::EnvGuard cache_{"FM27_I18N_CACHE_DIR", (scratch_ / "no-cache").string()};
};

// "x" in the text.
inline bool has(const std::string& text, const std::string& x) { return text.find(x) != std::string::npos; }

}  // namespace fmk::ui
