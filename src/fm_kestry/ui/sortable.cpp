#include "fm_kestry/ui/sortable.hpp"

namespace fmk::ui {

std::string _sort_script() { return {}; }

}  // namespace fmk::ui
