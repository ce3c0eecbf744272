/*
 * Runs each screen family's registration a single time, however many callers or threads ask for
 * it.
 */
#include "fm_kestry/ui/screens.hpp"

#include <mutex>

namespace fmk::ui {

void install_screens() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_tactics_pages();
    install_vantor_pages();
    install_office_pages();
    install_kestry_pages();
    install_orrel_pages();
  });
}

}  // namespace fmk::ui
