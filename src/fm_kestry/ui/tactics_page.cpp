#include "fm_kestry/ui/tactics_page.hpp"

#include "fm_kestry/ui/screens.hpp"

namespace fmk::ui {

std::string _tactic_declaration(const std::filesystem::path&) { return {}; }
std::string _tactic_usage_card(const Json&) { return {}; }

void install_tactics_pages() {}

}  // namespace fmk::ui
