#include "support/readable_text.hpp"

// GCC 12 at -O1 with the sanitizers warns of an uninitialised std::function inside <regex>; the warning is
// about the library's own code, not ours.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

namespace fmk::testing {

std::vector<std::string> program_values(const std::string& text) {
  static const std::regex patterns[] = {
      std::regex(R"(\d\.\d{5,})"),
      std::regex(R"(\b(None|True|False|nan|NaN)\b(?! [A-Za-z]))"),  // "None recorded.", "False Nine" are words
      std::regex(R"(\{\s*['"][A-Za-z_][\w ]*['"]\s*:)"),
      std::regex(R"(\[\s*'[^'\]]*'\s*(,\s*'[^'\]]*'\s*)*\])"),
  };
  std::vector<std::string> found;
  for (const auto& re : patterns)
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
      found.push_back(it->str());
  static const std::regex ordinal(R"((^|[^\w.])(\d+(\.\d+)?)(st|nd|rd|th)\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ordinal); it != std::sregex_iterator(); ++it) {
    const std::string number = (*it)[2].str(), suffix = (*it)[4].str();
    bool right = false;
    if (number.find('.') == std::string::npos) {
      const long long n = std::stoll(number);
      const char* want = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                         : n % 10 == 1                     ? "st"
                         : n % 10 == 2                     ? "nd"
                         : n % 10 == 3                     ? "rd"
                                                           : "th";
      right = suffix == want;
    }
    if (!right) found.push_back(number + suffix);
  }
  return found;
}

}  // namespace fmk::testing
