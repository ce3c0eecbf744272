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
// Entries of the merged glossary (lower-cased English keys), for checks.
size_t glossary_size();

// Test seam: rebuild the role names and the glossary from `catalogue` (a roles-catalogue document;
// nullopt: the built-in names alone). `reset_roles_catalogue_for_tests` goes back to the shipped file.
// Earlier results stay valid; not for use while other threads translate.
void set_roles_catalogue_for_tests(std::optional<Json> catalogue);
void reset_roles_catalogue_for_tests();

}  // namespace fmk::i18n
