#pragma once
// Turkish phrase translator: one English text the system wrote at run time -> Turkish, through the
// exact tables, the sentence patterns, the date and threat rules, the sentence templates and at last
// the glossary. Names and numbers pass through unchanged. Never fails on text.
#include <string>
#include <string_view>

namespace fmk::i18n {

std::string translate_phrase(std::string_view text);
// The attribute's Turkish name for "tr"; otherwise (or for an unknown key) the key as words.
std::string attribute_label(std::string_view key, std::string_view language);

// For checks: the 1-based number of the first sentence pattern whose shape `text` has (0: none).
int matching_pattern(std::string_view text);

namespace tr_detail {
// The chain at a recursion depth; deep parts go to the date form and the glossary only.
std::string translate(std::string_view text, int depth);
std::string date_form(std::string_view text);
std::string position_name(std::string_view text);  // unchanged when no position name
// A squad need as named in English ("Right-back backup", "Goalkeeper successor"); unchanged otherwise.
std::string need_name(std::string_view text);
// Our players' status marks in a text of names ("(injured until 2027-02-26)", "(on loan at X)") in
// Turkish; the names stay as they are.
std::string status_marks(std::string_view text);
}  // namespace tr_detail

}  // namespace fmk::i18n
