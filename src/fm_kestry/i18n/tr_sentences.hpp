#pragma once
// Turkish fixed sentences (whole texts that always read the same) and the sentence templates for
// sentences that carry data.
#include <optional>
#include <string>
#include <string_view>

namespace fmk::i18n {

// The Turkish of a fixed sentence; the key is compared whole and case-sensitively.
const std::string* fixed_sentence(std::string_view en);
// For checks: the 1-based number of the first template whose shape `text` has (0: none).
int matching_template(std::string_view text);

namespace tr_detail {
// The first matching template's Turkish; its captured parts go through the translator at depth + 1.
std::optional<std::string> apply_templates(std::string_view text, int depth);
}  // namespace tr_detail

}  // namespace fmk::i18n
