// KESTRY screens.
#include "fm_kestry/ui/screens.hpp"

namespace fmk::ui {

void install_kestry_pages() {}

}  // namespace fmk::ui
