/*
 * Turns the raw instruction data of a saved tactic into option records, with the meanings taken
 * from layout tables. Team bytes go through decode_bytes, which builds one numeric code per layout
 * field out of masked byte parts and looks it up. Player bits go through
 * decode_player_instructions, which takes the position of a set bit as an option id and looks it
 * up in the catalogue map. The overloads without a layout or catalogue load the installed one and
 * pass it on. Absent save data gives an `unavailable` record, whereas a malformed layout raises.
 */
#include "fm_kestry/diagnosis/tactic_intent.hpp"

#include <bit>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {

namespace {

// Strict lookup for keys a layout must have: a non-object and an absent key both raise KeyError.
// Optional keys go through jfind instead.
const Json& member(const Json& obj, const char* key) {
  if (!obj.is_object()) throw KeyError(key);
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(key);
  return *it;
}

// Raises rather than falling back to zero, because a zero mask or shift would still produce a code
// that could pass for a real option.
uint64_t layout_number(const Json& v, const char* what) {
  if (auto n = adapters::valid_mask(v)) return *n;
  throw ValueError(std::string("team-instruction layout: ") + what + " must be a whole number, got " + value_text(v));
}

// A whole number of the layout's option ids, also when written as decimal text.
uint64_t option_id(const Json& v) {
  if (auto n = adapters::valid_mask(v)) return *n;
  if (v.is_string()) {
    std::string s = strip(v.get_ref<const std::string&>());
    // At most 19 digits are accepted, which keeps std::stoull in range: 19 nines are still below
    // 2^64, while a 20-digit text can exceed it and would raise std::out_of_range instead of the
    // ValueError below.
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 20) return std::stoull(s);
  }
  throw ValueError("player-instruction layout: option id must be a whole number, got " + value_text(v));
}

Json unavailable_players() {
  Json out = Json::object();
  out["status"] = "unavailable";
  out["instructions"] = Json::array();
  out["unknown_ids"] = Json::array();
  return out;
}

}  // namespace

Json decode_bytes(const Json& bytes, const Json& layout) {
  if (!bytes.is_array() || bytes.size() < 19) {
    Json out = Json::object();
    out["status"] = "unavailable";
    out["reason"] = "no team-instruction bytes in the save export";
    out["values"] = Json::object();
    out["unknown"] = Json::object();
    return out;
  }
  // The bound is the real length of the list, not 19, so a layout may name later bytes of a longer
  // list. A byte's value is checked only when it is read.
  auto byte_at = [&](uint64_t index) -> uint64_t {
    if (index >= bytes.size()) throw ValueError("team-instruction layout names byte " + std::to_string(index) +
                                                " of " + std::to_string(bytes.size()));
    const Json& b = bytes[static_cast<size_t>(index)];
    if (auto v = adapters::valid_mask(b)) return *v;
    throw TypeError("team-instruction byte " + std::to_string(index) + " is not a whole number: " + value_text(b));
  };
  Json values = Json::object();
  Json unknown = Json::object();
  for (const auto& field : member(layout, "fields")) {
    std::string key = value_text(member(field, "instruction"));
    uint64_t code = 0;
    // Parts are summed, so one code can be spread over several bytes. For example, mask 3 with
    // shift 0 on byte value 6 gives 2, mask 1 with shift 2 on byte value 5 gives 4, and the code
    // is 6.
    for (const auto& part : member(field, "parts")) {
      uint64_t byte = byte_at(layout_number(member(part, "byte"), "byte"));
      uint64_t mask = layout_number(member(part, "mask"), "mask");
      // The test below needs its shift > 0 guard, since shifting a 64-bit mask right by 64 is
      // undefined in C++.
      uint64_t shift = layout_number(member(part, "shift"), "shift");
      // Codes stay within 64 bits: a part whose mask could be shifted past bit 63 is a layout error.
      if (shift >= 64 || (shift > 0 && (mask >> (64 - shift)) != 0))
        throw ValueError("team-instruction layout: " + key + " reaches past 64 bits");
      // The test above bounds one part alone; the sum of several parts can still wrap, which this
      // catches.
      if (__builtin_add_overflow(code, (byte & mask) << shift, &code))
        throw ValueError("team-instruction layout: " + key + " reaches past 64 bits");
    }
    const Json& codes = member(field, "codes");
    // JSON object keys are text, so code 6 is looked up as "6".
    const Json* option = jfind(codes, std::to_string(code));
    if (option) {
      values[key] = *option;
    } else {
      unknown[key] = code;
    }
  }
  Json out = Json::object();
  out["status"] = member(layout, "status");
  out["source_type"] = member(layout, "source_type");
  out["values"] = std::move(values);
  out["unknown"] = std::move(unknown);
  out["mentality"] = byte_at(2);
  const Json* limits = jfind(layout, "limits");
  out["limits"] = limits ? *limits : Json::array();
  return out;
}

Json decode_bytes(const Json& bytes) {
  // Short input returns before the layout is touched, so an empty object is enough here and no
  // configuration is loaded.
  if (!bytes.is_array() || bytes.size() < 19) return decode_bytes(bytes, Json::object());
  return decode_bytes(bytes, knowledge::load_config("fm27_team_instruction_layout.json"));
}

std::map<uint64_t, Json> player_instruction_catalogue(const Json& layout) {
  std::map<uint64_t, Json> out;
  const Json* groups = jfind(layout, "groups");
  if (!groups || !groups->is_array()) return out;
  for (const auto& group : *groups) {
    const Json* options = jfind(group, "options");
    if (!options || !options->is_array()) continue;
    for (const auto& option : *options) {
      // A non-object option never ends up as an empty entry: the id lookup below raises KeyError
      // for it.
      Json entry = option.is_object() ? option : Json::object();
      entry["group"] = member(group, "group");
      const Json* phase = jfind(group, "phase");
      entry["phase"] = phase ? *phase : Json();
      out[option_id(member(option, "id"))] = std::move(entry);
    }
  }
  return out;
}

std::map<uint64_t, Json> player_instruction_catalogue() {
  return player_instruction_catalogue(knowledge::load_config("fm27_player_instruction_layout.json"));
}

Json decode_player_instructions(const Json& head_byte, const Json& first_bits,
                                const std::map<uint64_t, Json>& catalogue) {
  auto head = adapters::valid_mask(head_byte);
  auto first = adapters::valid_mask(first_bits);
  // Bits pushed past 64 by the shift cannot be read as option ids without guessing.
  if (!head || !first || (*first >> 56) != 0) return unavailable_players();
  // Head 5 and first 1 give 5 | 256 = 261, so bits 0, 2 and 8 are set. Bit 0 is masked off below,
  // leaving ids 2 and 8.
  uint64_t raw = *head | (*first << 8);
  Json instructions = Json::array();
  Json unknown_ids = Json::array();
  // Clearing the lowest set bit each round visits the ids in ascending order.
  for (uint64_t bits = raw & ~uint64_t{1}; bits; bits &= bits - 1) {
    uint64_t id = static_cast<uint64_t>(std::countr_zero(bits));
    auto it = catalogue.find(id);
    if (it == catalogue.end()) {
      unknown_ids.push_back(id);
      continue;
    }
    Json entry = Json::object();
    entry["id"] = id;
    const Json* key = jfind(it->second, "key");
    const Json* label = jfind(it->second, "label");
    entry["key"] = key ? *key : Json();
    entry["label"] = label ? *label : Json();
    entry["group"] = it->second.at("group");
    instructions.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["status"] = unknown_ids.empty() ? "save_consistent" : "partly_decoded";
  out["raw"] = raw;
  out["instructions"] = std::move(instructions);
  out["unknown_ids"] = std::move(unknown_ids);
  out["bit0_set"] = (raw & 1U) != 0;
  return out;
}

Json decode_player_instructions(const Json& head_byte, const Json& first_bits) {
  // Checked before the catalogue is built, so a slot without these values cannot fail on the
  // installed layout.
  if (!adapters::valid_mask(head_byte) || !adapters::valid_mask(first_bits)) return unavailable_players();
  return decode_player_instructions(head_byte, first_bits, player_instruction_catalogue());
}

}  // namespace fmk::diagnosis
