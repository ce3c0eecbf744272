#include "fm_kestry/ui/settings.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::ui {

fs::path ui_settings_path() {
  if (const char* v = std::getenv(UI_SETTINGS_ENV); v && *v) return fs::path(v);
  return paths::work({"ui_settings.json"}, paths::project_root());
}

std::string ui_settings_mode(const fs::path& path) {
  Json doc;
  try {
    doc = load_json_file(path);
  } catch (const Error&) {
    return "realism";
  }
  if (!doc.is_object() || !doc.contains("mode")) return "realism";
  const Json& m = doc.at("mode");
  // A present but unusable value is passed on as text so the run refuses it.
  return m.is_string() ? m.get<std::string>() : value_text(m);
}

}  // namespace fmk::ui
