#pragma once
// Native decoding of a tactic slot's selected role and duty per phase, from the game's own
// enumeration values, and the assembly of a whole TacticSlot from the position, user-mapped,
// native and player-instruction decoders. When the native name is known it wins; a disagreement
// with the user-mapped name is kept beside it.
#include <string_view>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

// SelectedRole of one phase ("ip" or "oop"): status save_consistent, NOT_STORED, UNAVAILABLE or
// UNKNOWN_CODE; role_enum, duty_enum; and for a decoded role its duty, role_en, role_tr,
// role_display and raw_value. Without arguments the installed role enums and roles catalogue are
// used, each read once per process. A member value that is not a valid code number raises.
Json selected_role(const Json& slot, std::string_view phase);
Json selected_role(const Json& slot, std::string_view phase, const Json& role_enums, const Json& catalogue);

// {ip_selected_role, oop_selected_role}.
Json slot_roles(const Json& slot);
Json slot_roles(const Json& slot, const Json& role_enums, const Json& catalogue);

// One TacticSlot (tactics.json) from a reader slot: the position decoding, the user-mapped naming
// with `codes`, the player instructions of each phase's last setting unit and the native roles.
struct TacticSlotTables {
  const adapters::PositionBits* position_bits = nullptr;  // required
  const Json* codes = nullptr;                            // tactic-code table; installed one when null
  const Json* catalogue = nullptr;                        // roles catalogue; installed one when null
                                                          // (the display texts then reread it each call)
  const Json* role_enums = nullptr;                       // role enums; installed one when null
  bool local_role_names = true;  // the game shows the local role name beside the English one
};
Json tactic_slot(const Json& slot, const TacticSlotTables& tables);

}  // namespace fmk::diagnosis
