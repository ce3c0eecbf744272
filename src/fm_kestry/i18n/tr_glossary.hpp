#pragma once
// Turkish glossary: Turkish case mapping, the role names and `gloss`, which replaces the known English
// words and phrases of a text by Turkish and leaves names, numbers and unknown words alone.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::i18n {

std::string tr_upper(std::string_view text);  // i -> İ, ı -> I
std::string tr_lower(std::string_view text);  // I -> ı, İ -> i

// English role name -> Turkish, in table order; the roles catalogue's names replace or add to the
// built-in ones.
class RoleNames {
 public:
  void set(std::string en, std::string tr);
  const std::string* find(std::string_view en) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  std::unordered_map<std::string, size_t> index_;
};

// Built once per process (thread-safe) and shared read-only afterwards.
const RoleNames& role_names();
// Known English words, phrases and position codes of `text` in Turkish; anything else unchanged.
// Text that is not valid UTF-8 comes back as it is.
std::string gloss(std::string_view text);
// `gloss` when it leaves no English word untranslated (names, abbreviations, numbers and Turkish words
// may stay), else nothing: a sentence the glossary only partly knows stays whole in English.
std::optional<std::string> gloss_whole(std::string_view text);
// True when `text` holds an English word outside names, abbreviations and numbers: a lower-case word of
// A-Z letters, a common English word in any case, or an English possessive.
bool has_english_word(std::string_view text);
// A case ending after a name, an abbreviation or a number, with the apostrophe, by vowel harmony on the
// word as it is read aloud: ("VANTOR", Genitive) -> "VANTOR'un", ("KESTRY", Locative) -> "KESTRY'de",
// ("3", Ablative) -> "3'ten". A word without vowels is read letter by letter ("SVG" -> "SVG'de").
enum class Suffix { Genitive, Locative, Ablative, Dative, Accusative };
std::string with_suffix(std::string_view word, Suffix suffix);

// Entries of the merged glossary (lower-cased English keys), for checks.
size_t glossary_size();

// Test seam: rebuild the role names and the glossary from `catalogue` (a roles-catalogue document;
// nullopt: the built-in names alone). `reset_roles_catalogue_for_tests` goes back to the shipped file.
// Earlier results stay valid; not for use while other threads translate.
void set_roles_catalogue_for_tests(std::optional<Json> catalogue);
void reset_roles_catalogue_for_tests();

}  // namespace fmk::i18n
