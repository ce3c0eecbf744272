#include "fm_kestry/ui/share.hpp"

namespace fmk::ui {

std::string share_section() { return {}; }

}  // namespace fmk::ui
