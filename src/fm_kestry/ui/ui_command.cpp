// Linked into every program that runs the command line: `ui` lives above the dispatcher's library, so it
// joins the dispatcher's table when the program starts.
#include "fm_kestry/ui/server.hpp"

namespace {

[[maybe_unused]] const bool registered = [] {
  fmk::ui::register_ui_command();
  return true;
}();

}  // namespace
