#pragma once
// The formation and role-pair fit: for every slot of a formation, the best pair of roles (in and out
// of possession) each player can fill there, scored from his 1-20 attributes and his familiarity
// with the position; a unique starting eleven and a distinct second eleven by maximum-weight
// assignment; and nine components weighted into one personnel-fit score. Also the role-fit
// primitives the full tactic plan and the match plan share. Reads no run-directory file; writes
// nothing. Safe to call from several threads at once.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"

namespace fmk::squad {

using vantor_plan::role_name_key;

// config/fm27_role_position_derivation.json under the install root.
std::filesystem::path DERIVATION_PATH();

// The position codes a role's English name gives under the rules (a list with `name` or `suffix`
// and `positions`), or no value when no rule fits.
std::optional<std::vector<std::string>> derived_positions(const Json& name, const Json& rules);

struct RoleMapEntry {
  std::string id;
  std::optional<std::string> name;  // English role name
  std::string phase;  // "IP" or "OOP"
  std::set<std::string> positions;  // upper-case codes
  std::string role_status;
  std::shared_ptr<const Json> profile;
  // The profile, compiled: normalised attribute keys of both groups and the group weights.
  std::vector<std::string> core, supporting;
  std::optional<double> core_total, supporting_total;
};
// Keyed "{role id}:{PHASE}".
using RoleMap = std::map<std::string, RoleMapEntry>;

// `derivation` is an already read record with `rules`; when null the derivation file is read.
RoleMap _role_maps(const Json& roles, const Json& profiles, const Json* derivation = nullptr);

// The entry of the phase whose English name, case-folded, equals the label's comparable key (the
// lowest id text first); nullptr when none.
const RoleMapEntry* _fixed_role(const RoleMap& role_map, std::string_view phase, const Json& label);

// A player's attribute map with keys case-folded and blanks as underscores, only usable values
// (numbers 1 to 20, numeric texts included). Shared and immutable.
using NormalizedAttributes = std::unordered_map<std::string, double>;
std::shared_ptr<const NormalizedAttributes> _normalized_attributes(const Json& player);
std::string _attribute_name(std::string_view name);  // case-folded, blanks as underscores

// The fit configuration compiled once for many role fits.
struct FitSettings {
  std::optional<double> natural, accomplished, other;
  bool engine = false;  // engine weights configured (non-empty)
  std::map<std::string, std::unordered_map<std::string, double>> by_position;
  std::unordered_map<std::string, double> profile_weights;
  std::unordered_map<std::string, double> universal;
  std::map<std::string, std::unordered_map<std::string, double>> universal_by_position;
  double share = 0.0;
  static FitSettings of(const Json& cfg);
};

// Familiarity factor of a player at a position, or no value when that class has none configured.
std::optional<double> _familiarity(const Json& player, std::string_view position, const FitSettings& settings);
// Profile fit 0-100 of normalised attributes with the engine weights at the position.
std::optional<double> _fit(const NormalizedAttributes& attrs, const RoleMapEntry& role, std::string_view position,
                           const FitSettings& settings);
std::optional<double> _engine_component(const NormalizedAttributes& attrs, std::string_view position,
                                        const FitSettings& settings);

// The player's fit 0-100 in the role at the position times his familiarity factor, or no value.
std::optional<double> _role_fit(const Json& player, const RoleMapEntry& role, std::string_view position,
                                const Json& cfg);
std::optional<double> _role_fit(const Json& player, const RoleMapEntry& role, std::string_view position,
                                const FitSettings& settings);

// The SUCCESSION record of one formation's slot positions.
Json _succession(const std::vector<std::string>& positions, const Json& succession, const Json& cfg);

// FormationFit of the players over the formations and the current tactic (a SavedTactic or null).
// `roles` and `profiles` replace the knowledge catalogue's when given.
Json rank_formation_fit(const Json& players, const Json& formations, const Json& current_tactic, const Json& cfg,
                        const Json* roles = nullptr, const Json* profiles = nullptr,
                        const Json* succession = nullptr);

namespace testing {
size_t normalized_cache_size();
void clear_normalized_cache();
}  // namespace testing

}  // namespace fmk::squad
