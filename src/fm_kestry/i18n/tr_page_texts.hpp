#pragma once
// Turkish of the dashboard pages' own texts: labels and headings that always read the same, and the
// sentences with data that the pages and the /api/ answers build.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fm_kestry/i18n/tr_tables.hpp"

namespace fmk::i18n {

namespace tr_data {
// Whole page texts that always read the same (looked up with the fixed sentences).
extern const std::span<const Row> PAGE_TEXTS;
}  // namespace tr_data

namespace tr_detail {
// The first matching page sentence's Turkish; its parts go through the translator at depth + 1.
std::optional<std::string> apply_page_sentences(std::string_view text, int depth);
// Sums of money in the Turkish form: "€60K/wk" -> "60 bin €/hafta", "€1.2M" -> "1.2 milyon €".
std::string money_form(std::string_view text);
}  // namespace tr_detail

}  // namespace fmk::i18n
