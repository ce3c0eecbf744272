// ORREL screens.
#include "fm_kestry/ui/screens.hpp"

namespace fmk::ui {

void install_orrel_pages() {}

}  // namespace fmk::ui
