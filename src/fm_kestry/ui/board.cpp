#include "fm_kestry/ui/board.hpp"

namespace fmk::ui {

Json depth_rows(const Json&) { return Json::array(); }

Json opponent_view(const std::filesystem::path&, const Json*) {
  return Json{{"status", "unavailable"}, {"reason", "no match plan yet"}};
}

}  // namespace fmk::ui
