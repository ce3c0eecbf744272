#include "fm_kestry/ui/charts.hpp"

#include <cctype>

namespace fmk::ui {

std::string decision_key(const Json& decision) {
  if (!decision.is_string()) return {};
  std::string out;
  for (unsigned char c : decision.get<std::string>()) out += c == ' ' ? '_' : static_cast<char>(std::toupper(c));
  return out;
}

bool keeps_tactic(const Json& decision) {
  const std::string key = decision_key(decision);
  return key == "NO_CHANGE" || key == "KEEP";
}

std::vector<std::pair<std::string, std::string>> change_lines(const Json&, const Json&) { return {}; }
std::string vantor(const std::filesystem::path&, const std::string&) { return {}; }
std::string orrel(const std::filesystem::path&) { return {}; }
std::string role_search(const Json&, const std::string&) { return {}; }

}  // namespace fmk::ui
