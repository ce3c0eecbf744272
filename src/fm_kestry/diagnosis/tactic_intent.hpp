#pragma once
// Decoders of saved instructions: the 19 team-instruction bytes of a tactic and the player
// instruction bits of a slot's setting unit. Codes and bits the installed layouts do not list are
// reported as unknown, never mapped to the nearest option.
#include <cstdint>
#include <map>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

// DecodedTeamInstructions of a tactic's team_instruction_bytes (null or fewer than 19 values:
// the `unavailable` form). Without `layout` the installed fm27_team_instruction_layout.json is used.
// A layout field that lacks a key or names a byte outside the list raises.
Json decode_bytes(const Json& bytes);
Json decode_bytes(const Json& bytes, const Json& layout);

// Option id -> the option's fields plus its group's `group` and `phase`; a later option with the
// same id replaces an earlier one.
std::map<uint64_t, Json> player_instruction_catalogue();
std::map<uint64_t, Json> player_instruction_catalogue(const Json& layout);

// DecodedPlayerInstructions of head_byte | first_bits << 8 (either missing: `unavailable`).
Json decode_player_instructions(const Json& head_byte, const Json& first_bits);
Json decode_player_instructions(const Json& head_byte, const Json& first_bits,
                                const std::map<uint64_t, Json>& catalogue);

}  // namespace fmk::diagnosis
