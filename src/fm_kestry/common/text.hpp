#pragma once
// Unicode text helpers over UTF-8 (utf8proc tables).
#include <string>
#include <string_view>
#include <vector>

namespace fmk {

std::string casefold(std::string_view s);        // full case folding: ß -> ss
std::string to_lower(std::string_view s);        // Python str.lower
std::string to_upper(std::string_view s);        // Python str.upper
std::string turkish_lower(std::string_view s);   // I -> ı, İ -> i, then lower
std::string turkish_upper(std::string_view s);   // i -> İ, ı -> I, then upper
std::string fold_marks(std::string_view s);      // NFKD with combining marks removed
std::string strip(std::string_view s);           // Python str.strip(): Unicode white space
bool is_valid_utf8(std::string_view s);
std::u32string to_u32(std::string_view s);       // invalid bytes become U+FFFD
std::string to_utf8(std::u32string_view s);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with_ci(std::string_view s, std::string_view prefix);  // ASCII case-insensitive

}  // namespace fmk
