#pragma once
// The analysis's codes as the words a person reads; files for programs keep the codes.
#include <string>
#include <string_view>

namespace fmk::readable {

// "E-08_CONTRACT_CLIFF" -> "starter's contract ends soon", "RENEW_NOW" -> "renew now"; an unknown code as
// lower-case words without its catalogue number ("E-11_SQUAD_SIZE" -> "squad size"), and a statistic's key
// with its short forms ("pass_completion_pct" -> "pass completion %").
std::string code_words(std::string_view code);
// The same words starting with a capital, as a list item or a table's first column reads ("aerial" -> "Aerial").
std::string code_heading(std::string_view code);

}  // namespace fmk::readable
