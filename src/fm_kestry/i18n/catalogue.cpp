#include "fm_kestry/i18n/catalogue.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::i18n {

fs::path game_install_dir(bool strict) {
  const fs::path file = paths::config_file(LOCAL_GAME, paths::project_root());
  std::error_code ec;
  if (!fs::exists(file, ec)) return fs::path(DEFAULT_INSTALL);
  Json doc;
  try {
    doc = load_json_file(file);
  } catch (const Error&) {
    if (strict) throw;
    return fs::path(DEFAULT_INSTALL);
  }
  if (auto dir = jstr(doc, "install_dir"); dir && !dir->empty()) return fs::path(*dir);
  return fs::path(DEFAULT_INSTALL);
}

void build_game_cache() {
  const fs::path install = game_install_dir(true);
  for (std::string_view rel : {LANGUAGES_FMF, LANG_DB}) {
    const fs::path file = install / fs::path(rel);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
      throw FileNotFoundError("[Errno 2] No such file or directory: " + py_repr(file.string()));
  }
  throw RuntimeError(READER_MISSING);
}

}  // namespace fmk::i18n
