#pragma once
// Ratcliff-Obershelp similarity over code points, as difflib's SequenceMatcher (autojunk on).
#include <string>
#include <string_view>
#include <vector>

namespace fmk {

double similarity_ratio(std::string_view a, std::string_view b);
// difflib.get_close_matches: best first, at most n, ratio >= cutoff.
std::vector<std::string> close_matches(std::string_view word, const std::vector<std::string>& possibilities,
                                       size_t n = 3, double cutoff = 0.6);

}  // namespace fmk
