#pragma once
// What the squad lens's formation fit and full tactic plan share with the match plan: the role
// families of the game's role-balance feedback, a tolerant file reader, and the role-fit
// configuration both lenses use. Kept below both libraries so that neither needs the other.
// Everything here is safe to call from request threads: no mutable process-wide state.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::vantor_plan {

struct RoleFamily {
  std::string_view key;
  std::vector<std::string_view> keywords;
};

// Nine families, each a list of lower-case keywords that a role's comparable name contains.
const std::vector<RoleFamily>& ROLE_FAMILIES();

// The JSON content of the file, or `fallback` when it is absent. A file that is there but cannot be read
// or parsed, or is no object (list) where the fallback is one, is an error naming it.
Json _read(const std::filesystem::path& path, const Json& fallback);
Json _read(const std::filesystem::path& path);  // null as the fallback

// A comparable role-name text: a trailing "(...)" part when present (the English name after a
// localised one), trimmed and case-folded; null gives the empty text, other values their text.
std::string role_name_key(const Json& value);
std::string role_name_key(std::string_view text);

// Whether the role name belongs to the family; a family the table lacks is a KeyError.
bool _family(const Json& name, std::string_view family);

// A `role_balance.max_per_family` limit of the installed vantor_engine_rules.json (wrapped or not):
// nothing when null, else a whole number from 0 to 99 (a ValueError naming the file and key).
std::optional<int64_t> family_limit(const Json& value, std::string_view family);

// The role-fit configuration: a copy of the installed orrel_formation_fit.json (empty when
// missing or invalid) whose engine_attribute_weights the installed vantor_engine_rules.json
// replaces when it has a non-empty record. Both files are read on every call.
Json _vt_fit_cfg();

}  // namespace fmk::vantor_plan
