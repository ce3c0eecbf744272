#pragma once
// The full tactic plan: one formation with its assigned starting eleven turned into a complete
// starting tactic for the game: an in- and out-of-possession role per player (held to the game's
// role-balance feedback), a value for each configured team instruction decided from the unit means
// of the players' attributes, the style preset to start from with the changes it needs, and the
// mentality. Every choice carries the evidence that decided it. Writes nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::squad {

std::filesystem::path PLAN_PATH();     // config/orrel_tactic_plan.json
std::filesystem::path OPTIONS_PATH();  // config/fm27_team_instruction_options.json
std::filesystem::path ENGINE_PATH();   // config/vantor_engine_rules.json
std::filesystem::path FIT_PATH();      // config/vantor_instruction_attribute_fit.json

// `formation` is a RankedFormation (or a top-three item); `players` maps player id text to the
// squad player. `plan_cfg` replaces orrel_tactic_plan.json when given and not empty. Raises the
// read errors of the configuration files and a KeyError for a missing required key, a unit that no
// definition holds or a role family the table lacks.
Json full_tactic(const Json& formation, const Json& players, const Json* plan_cfg = nullptr);

// PlannedSlot rows that still carry `ip_options` and `oop_options` (up to four each).
Json choose_roles(const Json& slots, const Json& players, const Json* plan_cfg = nullptr);
// The PlannedInstruction list before the style.
Json team_instructions(const Json& slots, const Json& players, const Json* plan_cfg = nullptr);
// The StyleChoice, or null when the plan has no presets.
Json playing_style(const Json& slots, const Json& players, const Json& instructions, const Json* plan_cfg = nullptr);
Json apply_style(const Json& instructions, const Json& style);
Json mentality(const Json& instructions, const Json* plan_cfg = nullptr);
// Map attribute to mean (1 decimal), or null when any attribute has fewer than `min_players` values.
Json unit_means(const std::string& unit_name, const std::vector<std::string>& attributes, const Json& slots,
                const Json& players, const Json& units, const Json& depth_order, int min_players = 2);

}  // namespace fmk::squad
