#include "fm_kestry/ui/vantor_page.hpp"

#include "fm_kestry/ui/screens.hpp"

namespace fmk::ui {

std::string _vantor_summary_card(const Json&, const Json&) { return {}; }

void install_vantor_pages() {}

}  // namespace fmk::ui
