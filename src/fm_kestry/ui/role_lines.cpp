#include "fm_kestry/ui/role_lines.hpp"

namespace fmk::ui {

std::string _tactic_role_lines(const Json&) { return {}; }
std::optional<std::string> _slot_position_name(const Json&, const Json&) { return std::nullopt; }
const std::map<std::string, std::string>& _turkish_position_labels() {
  static const std::map<std::string, std::string> labels;
  return labels;
}

}  // namespace fmk::ui
