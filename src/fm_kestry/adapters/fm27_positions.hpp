#pragma once
// Position codes: the normalisers every lens compares positions through, the position-bit table,
// and the decoders of player, tactic-slot and match position masks. A bit the table does not name
// is reported as UNKNOWN(bit) with status `unavailable`; nothing is guessed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::adapters {

// A mask is a whole number that is neither a truth value nor negative. Values wider than 64 bits
// never arrive as whole numbers (JSON gives them as floats), so they are invalid too.
std::optional<uint64_t> valid_mask(const Json& value);

// Trimmed, upper-cased, side variants folded (DCL -> DC, AMCR -> AMC). Nothing, zero and empty
// text give the empty text; a value that is not text becomes its text (5 -> "5").
std::string normalize_position_code(const Json& value);
std::string normalize_position_code(std::string_view text);

// Unique codes in first-seen order, empty results dropped. Text is split on "/" and ","; a list
// is taken element by element; any other single value is a one-element list.
std::vector<std::string> normalize_position_codes(const Json& values);
std::vector<std::string> normalize_position_codes(std::string_view text);

// Comparison group of the normalised code: AMC/AML/AMR -> AM, WBL/WBR -> WB, others themselves.
std::string normalize_position_group(const Json& value);
std::string normalize_position_group(std::string_view text);

// The parsed config/fm27_position_bits.json (under the install root by default), read on every call.
Json load_position_bits(const std::optional<std::filesystem::path>& path = std::nullopt);

struct DecodedPosition {
  int bit = 0;
  std::string code;    // a position code, or "UNKNOWN(bit)"
  std::string status;  // the configured status; `unavailable` for an unknown bit
};
struct DecodedSide {
  int bit = 0;
  std::string side;
  std::string status;
};

// The position-bit table indexed by bit, built once from a parsed PositionBitsConfig so that hot
// loops (match positions of every player and match) do not look keys up in JSON.
class PositionBits {
 public:
  PositionBits() = default;
  explicit PositionBits(const Json& config);  // KeyError when a non-empty record lacks one of its keys

  std::vector<DecodedPosition> decode(uint64_t mask) const;
  // Side bits set in `mask`, in the order the configuration lists them.
  std::vector<DecodedSide> sides(uint64_t mask) const;

 private:
  struct Entry {
    bool position = false;
    bool side = false;
    std::string code;
    std::string status;
  };
  std::array<Entry, 64> bits_{};
  std::vector<std::pair<int, DecodedSide>> side_order_;  // (bit, side) in configuration order
};

// Lowest bit first; an invalid mask or 0 gives an empty list.
std::vector<DecodedPosition> decode_position_mask(const Json& mask, const PositionBits& bits);
Json decode_position_mask(const Json& mask, const Json& config);  // list of {bit, code, status}

Json to_json(const DecodedPosition& p);
Json to_json(const DecodedSide& s);
Json to_json(const std::vector<DecodedPosition>& list);
Json to_json(const std::vector<DecodedSide>& list);

// The position and role-bit half of a TacticSlot from one reader slot: the thirteen keys
// slot_number ... raw_out_of_possession_role_bits, in that order.
Json decode_tactic_slot(const Json& slot, const PositionBits& bits);
Json decode_tactic_slot(const Json& slot, const Json& config);

// The position a player held in one match: codes joined by "/" in bit order, and their status.
std::pair<std::string, std::string> decode_match_position(const Json& raw_mask, const PositionBits& bits);
std::pair<std::string, std::string> decode_match_position(const Json& raw_mask, const Json& config);

}  // namespace fmk::adapters
