#pragma once
// The coach's call attribute lens: the current tactic's slots, who starts in them, and how well
// each starter fits his saved role against the other roles and squad players. Visible attributes
// only; a missing value is never estimated.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::vantor_plan {

// One slot of the current tactic.
struct PlanSlot {
  int64_t slot_number = 0;
  std::optional<std::string> ip_position;   // upper-case code, or none
  std::optional<std::string> oop_position;  // the out-of-possession code, else the in-possession one
  Json ip_role_name;                        // as saved (may be null)
  Json oop_role_name;
};

using StarterMap = std::map<int64_t, std::string>;  // slot number to player id
using SquadMap = std::map<std::string, Json>;       // player id to squad record

// The first code of a list of position-code records that is present and does not begin with
// "UNKNOWN", upper-cased.
std::optional<std::string> _code(const Json& codes);

// Mid-rank percentile 0-100 of a value in a pool; none for an empty pool.
std::optional<double> _percentile(double value, std::span<const double> pool);

std::vector<PlanSlot> current_slots(const Json& saved_tactic);

// The first-team starters of the stored selection (selections.json in the run directory), of the
// managed team when one is given; empty when there is none.
StarterMap _starters(const std::filesystem::path& run_dir, const std::optional<std::string>& managed_team_id);

// The best placement of `fits.size()` kept players (rows, in their order) into distinct slots of a
// group (columns, slot numbers ascending): the highest sum of fits, and on equal sums the placement
// whose slot indices, read in player order, are lexicographically smallest. Exactly what trying
// every ordering gives, at subset cost rather than factorial cost. Returns a column per player.
std::vector<size_t> _place_group(const std::vector<std::vector<double>>& fits, size_t slots);

// Starters derived from the season's observed starts (the diagnosis's slot join), used when the
// stored selection gives none. `cfg` is the role-fit configuration (_vt_fit_cfg when null);
// `roles` and `profiles` replace the knowledge catalogue's when given.
StarterMap derived_starters(const Json& diagnosis, const std::vector<PlanSlot>& slots, const SquadMap& squad,
                            const Json* cfg = nullptr, const Json* roles = nullptr, const Json* profiles = nullptr);

// A starter who is not in `squad` (he misses the next match) gives his slot to the stand-in among the
// squad players not already starting: most league starts at the slot's position this season (`starts`),
// then a natural position there, then the best fit. Returns the slots refilled as (slot, absent id, new id,
// why him).
struct Refill {
  int64_t slot;
  std::string absent_id, player_id;
  std::string reason;
};
std::vector<Refill> refill_absent_starters(StarterMap& starters, const std::vector<PlanSlot>& slots,
                                           const SquadMap& squad, const availability::PositionStarts& starts = {},
                                           const Json* cfg = nullptr, const Json* roles = nullptr,
                                           const Json* profiles = nullptr);

// One row per slot and phase (IP then OOP, slots in order): the starter's fit in the saved role,
// the best other role at that slot, the best squad player for the role, and a flag when another
// role fits at least `margin_percent` better.
Json role_fit(const std::vector<PlanSlot>& slots, const StarterMap& starters, const SquadMap& squad,
              double margin_percent, const Json* roles = nullptr, const Json* profiles = nullptr,
              const Json* cfg = nullptr);

// The league's rows of imported.csv in the run directory (league_id equal to the competition id as
// text), with the columns `position`, `league_id` and `attributes` only; empty without a
// competition id or file. The file is streamed once and filtered by league as it is read.
CompactTable _league_pool(const std::filesystem::path& run_dir, const std::optional<std::string>& competition_id,
                          const std::vector<std::string>& attributes);

struct PoolValues {
  std::vector<double> values;
  std::string description;
};
// One attribute's league values for a slot: the players at `position` when at least `minimum` of
// them have the value, else every outfield player (every player for a goalkeeper slot).
PoolValues _pool_values(const CompactTable& pool, const std::string& attribute,
                        const std::optional<std::string>& position, int64_t minimum);

// The slots that form a unit: the `most_advanced` n by the depth order, or those at its positions.
std::vector<const PlanSlot*> _unit_slots(const Json& unit, const std::vector<PlanSlot>& slots, const Json& depth_order);

// The instruction-attribute configuration (vantor_instruction_attribute_fit.json under the install
// root); null when it is missing, empty or not valid JSON, which makes the coach's call unavailable.
Json instruction_attribute_config();

// Instruction fit of every configured rule whose instruction currently has one of its values.
// `engine_rules` is vantor_engine_rules.json's record. A missing required key or an unknown unit is
// a KeyError.
Json instruction_fit(const Json& ti_values, const std::vector<PlanSlot>& slots, const StarterMap& starters,
                     const SquadMap& squad, const CompactTable& league_pool, const Json& config, const Json& options,
                     const Json& engine_rules);

// Raw 1-20 means of a unit's starters, one decimal, or null when any attribute has fewer than
// `min_unit_players` values.
Json _unit_raw_means(const std::string& unit, const Json& attributes, const std::vector<PlanSlot>& slots,
                     const StarterMap& starters, const SquadMap& squad, const Json& config);

// At most two one-step raises (defensive line, then line of engagement) the squad can carry.
Json rewarded_direction(const Json& ti_values, const std::vector<PlanSlot>& slots, const StarterMap& starters,
                        const SquadMap& squad, const Json& config, const Json& options, const Json& engine_rules);

// ---- Squad options ----

// The game's mentality steps by the saved tactic's mentality code, 1 to 7.
extern const std::array<std::string_view, 7> MENTALITY_LABELS;

// The managed club's players any change may use: first team (team slot "0"), not loaned out.
Json first_team_players(const Json& players, const Json& managed_club_uid);

// REAL_PROBLEM gate areas, most triggered process metrics first, then by name.
std::vector<std::pair<std::string, Json>> _problem_areas(const Json& diagnosis);
Json _stats_evidence(const std::string& area, const Json& gate_area);
// The first numeric `expected_pct` among the areas' metrics, or none.
std::optional<double> _squad_percentile(const Json& diagnosis);

// The formation fit of the squad for the installed catalogue plus the double-pivot shape, with the
// run directory's succession record.
Json _squad_fit(const std::filesystem::path& run_dir, const Json& current_tactic, const Json& squad_players,
                const Json* roles = nullptr, const Json* profiles = nullptr);

Json formation_option(const Json& formation_fit, double margin_percent);
Json double_pivot_option(const Json& formation_fit, const std::vector<PlanSlot>& slots, const Json& double_pivot);
Json personnel_options(const Json& formation_fit, const std::vector<PlanSlot>& slots, const StarterMap& starters,
                       const SquadMap& squad, double margin_percent, const Json* cfg = nullptr,
                       const Json* roles = nullptr, const Json* profiles = nullptr);
// `mentality_rules` values are required once their rule is reached (KeyError).
Json mentality_option(const Json& mentality_code, const std::vector<std::string>& problem_areas,
                      std::optional<double> squad_percentile, const Json& mentality_rules);
Json stamina_notes(const std::vector<PlanSlot>& slots, const StarterMap& starters, const SquadMap& squad,
                   const Json& ti_values, const Json& stamina);
// A `max_per_family` key that is no role family is a KeyError.
Json role_balance(const std::vector<PlanSlot>& slots, const Json& role_fit_rows, const Json& role_balance_rules);
Json tactical_effectiveness_check(const std::string& reason);
// `universal_attributes` is the engine's attribute-to-weight record (_vt_fit_cfg's when null).
Json recruitment_request(const Json& role_fit_rows, const std::optional<std::string>& area, const Json& config,
                         const Json* universal_attributes = nullptr);

}  // namespace fmk::vantor_plan
