#include "fm_kestry/ui/vantor_page.hpp"

namespace fmk::ui {

std::string _vantor_summary_card(const Json&, const Json&) { return {}; }

}  // namespace fmk::ui
