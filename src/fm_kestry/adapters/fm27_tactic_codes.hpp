#pragma once
// User-mapped naming of saved tactic slots: the hand-maintained table of observed role-bit
// patterns (config/fm27_tactic_codes.json) gives a slot its position label and a short in-game role
// label per phase; the role catalogue turns a label into Turkish and English role names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::adapters {

// A code value of the shipped tables: a whole number, or its text in decimal or with a 0x/0o/0b
// prefix (underscores between digits allowed). ValueError for anything else or a value wider than
// 64 bits: the tables must hold valid codes.
uint64_t parse_code_number(const Json& value);
uint64_t parse_code_number(std::string_view text);

// The tactic-code table: the installed file through the process-wide config cache, or the file at
// `path` read directly.
const Json& load_codes();
Json load_codes(const std::filesystem::path& path);

// Display text of the roles an in-game label (or, out of possession, a list of ambiguous labels)
// may stand for: "Tr1 / Tr2 (English)" per role, roles joined by " / ". `family` narrows the
// labels the game shares between roles (OKO in central midfield, DOS in defensive midfield).
// Without `catalogue` the roles catalogue is read from `catalogue_path`, else from the install
// root's config/fm27_roles_catalogue.json, on every call.
std::optional<std::string> role_display_name(const std::optional<std::string>& abbreviation,
                                             const std::optional<std::string>& family = std::nullopt,
                                             const std::vector<std::string>& ambiguous_labels = {},
                                             const Json* catalogue = nullptr,
                                             const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// The user-mapped naming of one reader slot: position, ip_role, oop_role, ip_role_status,
// oop_role_status, ip_role_display, oop_role_display, role_names_status.
Json name_slot(const Json& slot, const Json& codes, const Json* catalogue = nullptr);

}  // namespace fmk::adapters
