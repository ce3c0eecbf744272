#include "fm_kestry/opposition/match_plan.hpp"

#include "fm_kestry/common/errors.hpp"

namespace fmk::opposition {

Json build_match_plan(const fs::path&, const std::optional<std::string>&, const std::optional<fs::path>&,
                      const std::optional<fs::path>&) {
  throw ValueError("match plans are not available in this build");
}

std::string render_match_plan(const Json&) { return "# Opposition Match Plan: unavailable\n"; }

}  // namespace fmk::opposition
