/*
 * Works out the role and duty a tactic slot holds in each phase and assembles the full slot
 * record. selected_role joins two stored bit fields into one number, splits it into role and duty
 * with the enumeration tables, and finds display names in the roles catalogue. tactic_slot starts
 * from the position decoding, adds the user-mapped names and the player instructions, and then
 * lets a native role name replace the mapped one. That order matters: the goalkeeper check reads
 * the decoded position codes, and the conflict check needs the mapped name before it is
 * overwritten.
 */
#include "fm_kestry/diagnosis/tactic_roles.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_tactic_codes.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/diagnosis/tactic_intent.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {

namespace {

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// Lower case with everything outside a-z and 0-9 removed.
std::string fold_ascii(std::string_view s) {
  // This lets an enumeration name and a catalogue text meet: "WideMidfielder" and "Wide
  // Midfielder" both become "widemidfielder".
  std::string out;
  for (char c : to_lower(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The member whose value equals `value`; the last listed one wins when several share it.
std::optional<std::string> member_for(const Json* members, uint64_t value, bool skip_zero) {
  std::optional<std::string> found;
  if (!members || !members->is_object()) return found;
  for (const auto& [name, v] : members->items()) {
    // Parsed before any comparison, so one malformed member raises even when another member
    // matches.
    uint64_t code = adapters::parse_code_number(v);
    // The role lookup sets skip_zero, so empty role bits find no member. The duty lookup does not,
    // because a duty may have the code 0.
    if (skip_zero && code == 0) continue;
    if (code == value) found = name;
  }
  return found;
}

// A value of up to 96 bits as the game would print it: 0x..., lower case, no padding.
std::string hex_text(uint64_t high, uint64_t low) {
  char buf[48];
  if (high) {
    // The low half is padded to sixteen digits once a high half exists. High 1 and low 0x20 print
    // as 0x10000000000000020; without padding they would read as 0x120.
    std::snprintf(buf, sizeof buf, "0x%llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
  } else {
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(low));
  }
  return buf;
}

// These records have no role_display key, and tactic_slot relies on that to leave the user-mapped
// name in place.
Json role_record(const char* status) {
  Json out = Json::object();
  out["status"] = status;
  out["role_enum"] = nullptr;
  out["duty_enum"] = nullptr;
  return out;
}

const Json& installed_enums() { return knowledge::load_config("fm27_tactic_role_enums.json"); }
const Json& installed_catalogue() { return knowledge::load_config("fm27_roles_catalogue.json"); }

}  // namespace

Json selected_role(const Json& slot, std::string_view phase, const Json& role_enums, const Json& catalogue) {
  bool ip = phase == "ip";
  if (!ip && phase != "oop") throw ValueError("phase must be ip or oop");
  const Json& settings = jget(slot, ip ? "in_possession_settings" : "out_of_possession_settings");
  if (!settings.is_array() || settings.empty()) return role_record("NOT_STORED");

  const Json& unknown = jget(slot, "unknown");
  // The last settings unit supplies the bits from 0 up, and the slot's trail bits are placed from
  // bit 32 up. If either is missing, no partial value is decoded.
  auto high = adapters::valid_mask(jget(settings.back(), "second_bits_high"));
  auto trail = adapters::valid_mask(jget(unknown, ip ? "in_possession_trail_bits" : "out_of_possession_trail_bits"));
  if (!high || !trail) return role_record("UNAVAILABLE");

  // The combined value can reach 96 bits; anything above bit 63 is named by no member.
  uint64_t low = *high | (*trail << 32);
  // Shifting the trail left by 32 drops its upper half from low, so that half is kept here. Trail
  // 0x100000002 leaves 0x200000000 in low and 1 in above, and a nonzero above rules out a role
  // match.
  uint64_t above = *trail >> 32;

  const Json* roles = jfind(role_enums, ip ? "ip_roles" : "oop_roles");
  const Json* duties = jfind(role_enums, ip ? "ip_duties" : "oop_duties");
  uint64_t duty_mask = 0;
  if (duties && duties->is_object()) {
    // The mask is the union of the duty codes in the table. With duties 1, 2 and 4 it is 7, so a
    // value of 0x4002 splits into duty 2 and role 0x4000. Adding a duty with a new bit therefore
    // also removes that bit from the role lookup.
    for (const auto& [name, v] : duties->items()) duty_mask |= adapters::parse_code_number(v);
  }
  auto duty = member_for(duties, low & duty_mask, false);
  std::optional<std::string> role;
  if (above == 0) role = member_for(roles, low & ~duty_mask, true);
  // Half a match is not reported: a role without a duty, or the reverse, makes the whole value
  // unknown, with the number kept in raw_value.
  if (!role || !duty) {
    Json out = role_record("UNKNOWN_CODE");
    out["raw_value"] = hex_text(above, low);
    return out;
  }

  const Json* labels = jfind(role_enums, "duty_labels");
  const Json* label = labels ? jfind(*labels, *duty) : nullptr;
  const Json* overrides = jfind(role_enums, "display_overrides");
  const Json* override_name = overrides ? jfind(*overrides, *role) : nullptr;
  std::string base = override_name ? text_of(*override_name) : *role;
  // The prefix is cut from enumeration names only; an override is taken exactly as written.
  if (!override_name && base.starts_with("OP")) base.erase(0, 2);
  std::string key = fold_ascii(base);

  std::optional<std::string> role_en;
  std::vector<std::string> turkish;
  if (const Json* list = jfind(catalogue, "roles"); list && list->is_array()) {
    for (const auto& r : *list) {
      const Json* en = jfind(r, "en");
      // Several catalogue entries can fold to the same key. The first one gives the English name,
      // and distinct local names are collected in listing order, so "A", "B", "A" becomes "A / B".
      if (!en || fold_ascii(text_of(*en)) != key) continue;
      if (!role_en) role_en = text_of(*en);
      const Json* tr = jfind(r, "tr");
      std::string t = tr ? text_of(*tr) : "";
      if (!t.empty() && std::find(turkish.begin(), turkish.end(), t) == turkish.end()) turkish.push_back(t);
    }
  }

  Json out = Json::object();
  out["status"] = "save_consistent";
  out["role_enum"] = *role;
  out["duty_enum"] = *duty;
  out["duty"] = label ? text_of(*label) : *duty;
  if (role_en) {
    std::string tr_text = join(turkish, " / ");
    out["role_en"] = *role_en;
    out["role_tr"] = turkish.empty() ? Json() : Json(tr_text);
    out["role_display"] = turkish.empty() ? *role_en : tr_text + " (" + *role_en + ")";
  } else {
    // The role still counts as decoded and keeps its enumeration names; only the catalogue texts
    // are null, as no entry folds to its key.
    out["role_en"] = nullptr;
    out["role_tr"] = nullptr;
    out["role_display"] = nullptr;
  }
  out["raw_value"] = hex_text(above, low);
  return out;
}

Json selected_role(const Json& slot, std::string_view phase) {
  return selected_role(slot, phase, installed_enums(), installed_catalogue());
}

Json slot_roles(const Json& slot, const Json& role_enums, const Json& catalogue) {
  Json out = Json::object();
  out["ip_selected_role"] = selected_role(slot, "ip", role_enums, catalogue);
  out["oop_selected_role"] = selected_role(slot, "oop", role_enums, catalogue);
  return out;
}

Json slot_roles(const Json& slot) { return slot_roles(slot, installed_enums(), installed_catalogue()); }

Json tactic_slot(const Json& slot, const TacticSlotTables& tables) {
  // This is the one table without an installed fallback, so a default-constructed TacticSlotTables
  // is refused before the pointer is used.
  if (!tables.position_bits) throw ValueError("tactic_slot needs the position-bit table");
  const Json& codes = tables.codes ? *tables.codes : adapters::load_codes();
  const Json& enums = tables.role_enums ? *tables.role_enums : installed_enums();
  const Json& catalogue = tables.catalogue ? *tables.catalogue : installed_catalogue();

  Json out = adapters::decode_tactic_slot(slot, *tables.position_bits);
  // The user-mapped display texts reread the installed catalogue on each call; only the native
  // decoding keeps the copy read once per process.
  Json naming = adapters::name_slot(slot, codes, tables.catalogue);
  out["position_label"] = naming["position"];
  out["ip_role_abbreviation"] = naming["ip_role"];
  out["oop_role_abbreviation"] = naming["oop_role"];
  out["ip_role_name"] = naming["ip_role_display"];
  out["oop_role_name"] = naming["oop_role_display"];
  out["ip_role_link_status"] = naming["ip_role_status"];
  out["oop_role_link_status"] = naming["oop_role_status"];
  out["role_names_status"] = "verified";

  auto instructions = [&](const char* key) {
    const Json& units = jget(slot, key);
    // The two branches differ in value category, so the conditional yields a temporary copy, which
    // the reference keeps alive until the lambda returns.
    const Json& last = units.is_array() && !units.empty() ? units.back() : Json::object();
    if (!last.is_object()) return decode_player_instructions(Json(), Json());
    return decode_player_instructions(jget(last, "head_byte"), jget(last, "first_bits"));
  };
  out["ip_player_instructions"] = instructions("in_possession_settings");
  out["oop_player_instructions"] = instructions("out_of_possession_settings");
  // The decoded instructions are outfield ones: a goalkeeper's slot carries none of them (his bits hold
  // his own, which are not decoded).
  bool keeper = false;
  // The in-possession position decides for both phases, and a single GK code among several is
  // enough.
  if (const Json& codes = jget(out, "in_possession_position_codes"); codes.is_array())
    for (const Json& c : codes) keeper = keeper || jget(c, "code") == Json("GK");
  if (keeper)
    for (const char* key : {"ip_player_instructions", "oop_player_instructions"}) {
      Json& rec = out[key];
      // A record with no decoded instruction stays as it is and gets no reason. Otherwise only the
      // list is emptied; status, raw and unknown_ids remain.
      if (!rec.is_object() || !jget(rec, "instructions").is_array() || rec["instructions"].empty()) continue;
      rec["instructions"] = Json::array();
      rec["reason"] = "a goalkeeper takes no outfield instruction; his own instructions are not decoded";
    }
  out["ip_selected_role"] = selected_role(slot, "ip", enums, catalogue);
  out["oop_selected_role"] = selected_role(slot, "oop", enums, catalogue);

  for (const char* p : {"ip", "oop"}) {
    std::string prefix(p);
    // Copies: the keys set on `out` below may move its members.
    const Json chosen = jget(out, prefix + "_selected_role");
    const Json* display = jfind(chosen, "role_display");
    if (!display) continue;
    Json user_mapped = jget(out, prefix + "_role_name");
    Json duty = jget(chosen, "duty");
    std::optional<std::string> role_en;
    if (const Json* en = jfind(chosen, "role_en")) role_en = text_of(*en);
    out[prefix + "_role_name"] = *display;
    out[prefix + "_duty"] = std::move(duty);
    out[prefix + "_role_link_status"] = "native_decoded";
    // English names are compared, so a different local wording alone is no conflict. A mapped name
    // that yields no English name does count as one when the native role has it.
    if (!user_mapped.is_null() && english_role_name(user_mapped) != role_en) {
      out[prefix + "_role_name_user_mapped"] = std::move(user_mapped);
      out[prefix + "_role_conflict"] = true;
    }
  }
  // An English game names its roles in English alone.
  if (!tables.local_role_names)
    for (const char* p : {"ip", "oop"}) {
      const std::string prefix(p);
      auto english = [](Json& name) {
        if (!name.is_string()) return;
        if (auto en = english_role_name(name)) name = *en;
      };
      english(out[prefix + "_role_name"]);
      if (auto it = out.find(prefix + "_role_name_user_mapped"); it != out.end()) english(*it);
      // A reference serves here, where the loop above needed a copy, because no key is added to
      // `out` while it is held.
      Json& chosen = out[prefix + "_selected_role"];
      if (auto it = chosen.find("role_display"); it != chosen.end()) english(*it);
    }
  return out;
}

}  // namespace fmk::diagnosis
