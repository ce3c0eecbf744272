#pragma once
// Checks that text for people holds no program values: long decimals, None/True/False/nan, dict or list
// text, or an ordinal with the wrong suffix. Returns each offending piece.
#include <string>
#include <vector>

namespace fmk::testing {

std::vector<std::string> program_values(const std::string& text);

}  // namespace fmk::testing
