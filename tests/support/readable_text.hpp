#pragma once
// Checks that text for people holds no program values: long decimals, None/True/False/nan, dict or list
// text, or an ordinal with the wrong suffix. Returns each offending piece.
#include <regex>
#include <string>
#include <vector>

namespace fmk::testing {

inline std::vector<std::string> program_values(const std::string& text) {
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
