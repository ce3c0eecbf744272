// Office, squad list, player profile, club pages and seasons pages.
#include "fm_kestry/ui/screens.hpp"

namespace fmk::ui {

void install_office_pages() {}

}  // namespace fmk::ui
