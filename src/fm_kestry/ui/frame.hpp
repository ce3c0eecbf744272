#pragma once
// The frame around every dashboard page (sidebar, context bar, style sheet) and the two text passes
// that run over each finished page: plain language for the user view, then localisation.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/ui/routes.hpp"

namespace fmk::ui {

struct NavLink {
  std::string_view label;
  std::string_view path;
};
struct NavGroup {
  std::string_view name;
  std::string_view css_class;  // "" for none
  std::vector<NavLink> links;
};
const std::vector<NavGroup>& NAV_GROUPS();

// The frame's style sheet (tokens, typography, components, narrow layout) and the search pages' extra one.
extern const char* const FRAME_CSS;
extern const char* const ROLE_SEARCH_CSS;

// FM27_I18N_CACHE_DIR when set, else the catalogue's cache folder.
std::filesystem::path _i18n_cache_dir();
// The text of a UI id in `language` (default: the interface language) with the game-text folder.
std::string _ui_t(std::string_view id, const std::optional<std::string>& language = std::nullopt);

std::string _context_bar(const Json& context, std::string_view path);
std::string _layout(const std::string& title, const std::string& body, const PageState& page);

// Each Turkish-and-English role pair of the roles catalogue reduced to its English name.
std::string _english_role_names(const std::string& text);
// Program notation in words: "Slot 4 (DL, Piet Eckner): OOP role A -> B" -> "Left-back (Piet Eckner):
// out-of-possession role from A to B"; slot moves by position. Plain text in, plain text out.
std::string _plain_words(std::string text);
// The plain-language pass (the page unchanged in the developer view).
std::string _plain_text_keys(const std::string& html);
// The localisation pass into the interface language.
std::string _localize_html(const std::string& html);

// Registers the frame and the passes with the server (idempotent).
void install_frame();

}  // namespace fmk::ui
