#pragma once
// Shipped configuration (config/ under the install root) and the game-knowledge role catalogue.
// Parsed documents are cached for the life of the process and shared: treat them as read-only.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fm_kestry/common/json.hpp"

namespace fmk::knowledge {

// `name` must be a bare file name ending in ".json" (ValueError otherwise). Parsed at the first
// request and never again; the reference stays valid for the life of the process.
// A missing file is a FileNotFoundError, invalid JSON a ValueError; failures are not cached.
const Json& load_config(std::string_view name);
// A shipped file a step can do without: nullptr when it is not installed; one that is installed but
// cannot be read is named as a damaged input and read as absent.
const Json* optional_config(std::string_view name);

// The factor the import turns the save's base-currency money into euros with
// (fm27_field_status.json's wage_eur_per_base_currency); nothing when it is not a positive number.
std::optional<double> import_euro_factor();

// The records of knowledge/fm27_core/roles.json (`roles`; empty when absent).
const Json& role_records();
// The first knowledge role record whose role_id (as text) equals `role_id`, restricted to `phase`
// (ignoring case) when it is given and not empty; nullptr when none.
const Json* get_role(std::string_view role_id, std::optional<std::string_view> phase = std::nullopt);

// The `roles` lists of kestry_role_attributes.json, vantor_role_metrics.json and
// fm27_roles_catalogue.json (empty when absent).
const Json& role_attribute_profile();
const Json& role_metrics();
const Json& role_catalogue();

// (role key, KestryRoleProfile) of the one recruitment role that `role` names (by key, game name,
// reference role or legacy alias), optionally among those eligible for `position`. `config` replaces
// kestry_roles.json when given and not empty. ValueError listing the valid names otherwise.
std::pair<std::string, Json> resolve_kestry_role(std::string_view role,
                                                 std::optional<std::string_view> position = std::nullopt,
                                                 const Json* config = nullptr);

// When `role` is a legacy alias, its resolution (errors pass through); otherwise no value.
std::optional<std::pair<std::string, Json>> validate_legacy_role_alias(std::string_view role);

}  // namespace fmk::knowledge
