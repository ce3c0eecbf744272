// Linked into every program that runs the command line: `watch` lives above the dispatcher's library,
// so it joins the dispatcher's table when the program starts.
#include "fm_kestry/watch.hpp"

namespace {

[[maybe_unused]] const bool registered = [] {
  fmk::watch::register_watch_command();
  return true;
}();

}  // namespace
