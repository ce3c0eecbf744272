#include "fm_kestry/opposition/briefing.hpp"

#include "fm_kestry/common/errors.hpp"

namespace fmk::opposition {

Json build_briefing(const Json&, const fs::path&, const Json*) {
  throw ValueError("the briefing is not available in this build");
}

std::vector<std::string> render_briefing(const Json&) { return {}; }

}  // namespace fmk::opposition
