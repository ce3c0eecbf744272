/*
 * Loads a directory of JSON code tables into one CodeTables value and parses the number notations
 * they use. load_code_tables reads the files in turn: a required file that is absent throws, while
 * the two optional ones at the end only override defaults. The helpers in the anonymous namespace
 * turn JSON lists and objects into vectors and maps; numeric values go through number_of, which
 * passes strings on to parse_code_number. Once loaded, bit_of and mask_of answer lookups on the
 * position table.
 */
#include "fmsave_gen/codes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmsave::gen {

namespace {

using J = nlohmann::ordered_json;

// The required flag governs absence only: a file that opens is parsed either way. An absent
// optional file gives a null J, so callers test is_object() before looking inside.
J read_json(const std::filesystem::path& path, bool required) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (required) throw fmk::FileNotFoundError("code table missing: " + path.string());
    return J();
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return fmk::parse_json(ss.str(), "code table " + path.string());
}

// Returns a reference into obj, so the parsed document has to outlive it; load_code_tables keeps
// each one in a named local.
const J& need(const J& obj, const char* key, const std::filesystem::path& file) {
  if (!obj.is_object() || !obj.contains(key)) throw fmk::KeyError(std::string(key) + " in " + file.filename().string());
  return obj.at(key);
}

// Negative integers wrap to two's complement, so -1 becomes a mask with all 64 bits set.
// Floating-point values are rejected, even whole ones such as 3.0.
uint64_t number_of(const J& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_string()) return parse_code_number(v.get<std::string>());
  throw fmk::ValueError("not a code number: " + v.dump());
}

std::vector<RolePattern> patterns(const J& list) {
  std::vector<RolePattern> out;
  for (const auto& p : list) {
    RolePattern r;
    r.position_bit = static_cast<int>(number_of(p.at("position_bit")));
    r.role_bits = number_of(p.at("role_bits"));
    r.trail_bits = number_of(p.at("trail_bits"));
    if (p.contains("label") && p.at("label").is_string()) r.label = p.at("label").get<std::string>();
    out.push_back(r);
  }
  return out;
}

// Keeps the roles in file order, since ordered_json preserves it. A null duties_by_role, or a role
// with no entry there, leaves that member's duties empty.
std::vector<EnumMember> members(const J& roles, const J* duties_by_role) {
  std::vector<EnumMember> out;
  for (auto it = roles.begin(); it != roles.end(); ++it) {
    EnumMember m{it.key(), number_of(it.value()), {}};
    if (duties_by_role && duties_by_role->is_object() && duties_by_role->contains(it.key()))
      for (const auto& d : duties_by_role->at(it.key())) m.duties.push_back(d.get<std::string>());
    out.push_back(std::move(m));
  }
  return out;
}

std::map<std::string, uint64_t> duty_map(const J& duties) {
  std::map<std::string, uint64_t> out;
  for (auto it = duties.begin(); it != duties.end(); ++it) out[it.key()] = number_of(it.value());
  return out;
}

}  // namespace

// Spaces and underscores are stripped anywhere as digit grouping. "0x1_F" becomes "0x1F", selects
// base 16 and yields 1 * 16 + 15 = 31. Without a 0x, 0o or 0b prefix the text is decimal, so "010"
// is ten. The value must fit in 64 bits, as the accumulation wraps.
uint64_t parse_code_number(const std::string& text) {
  std::string t = text;
  t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return c == ' ' || c == '_'; }), t.end());
  int base = 10;
  size_t start = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) base = 16, start = 2;
  else if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'O')) base = 8, start = 2;
  else if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) base = 2, start = 2;
  // A prefix is recognised only when something follows it, so this catches text left empty by the
  // stripping; a bare "0x" fails later on its 'x'.
  if (start >= t.size()) throw fmk::ValueError("not a code number: " + text);
  uint64_t v = 0;
  for (size_t i = start; i < t.size(); ++i) {
    const char c = t[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else throw fmk::ValueError("not a code number: " + text);
    // Letters decode to 10-15 whatever the base, so this is what rejects "1A" in decimal or "0b2"
    // in binary.
    if (d >= base) throw fmk::ValueError("not a code number: " + text);
    v = v * base + d;
  }
  return v;
}

int CodeTables::bit_of(const std::string& code) const {
  auto it = position_bit.find(code);
  return it == position_bit.end() ? -1 : it->second;
}

// An unknown code gives 0, which adds nothing when OR-ed into a larger mask; bit 5 gives 0x20. The
// 64-bit one keeps shifts past 31 valid.
uint64_t CodeTables::mask_of(const std::string& code) const {
  const int b = bit_of(code);
  return b < 0 ? 0 : (uint64_t{1} << b);
}

CodeTables load_code_tables(const std::filesystem::path& dir) {
  CodeTables t;

  const auto pos_path = dir / "fm27_position_bits.json";
  const J pos = read_json(pos_path, true);
  std::set<int> named;
  for (const auto& [k, v] : need(pos, "position_bits", pos_path).items()) {
    const int bit = std::stoi(k);
    named.insert(bit);
    const std::string code = v.at("position_code").get<std::string>();
    // When several bits carry the same position code, the first in file order wins.
    if (!t.position_bit.count(code)) t.position_bit[code] = bit;
  }
  if (pos.contains("tactic_sub_side_bits"))
    for (const auto& [k, v] : pos.at("tactic_sub_side_bits").items()) {
      // Side bits count as named too, so the search below can't pick one as the unnamed bit.
      named.insert(std::stoi(k));
      t.side_bit[v.at("side_code").get<std::string>()] = std::stoi(k);
    }
  // Takes the lowest bit of 0-15 absent from both tables: with 0, 1 and 3 named it is 2. If all
  // sixteen are named, the default stays.
  for (int b = 0; b < 16; ++b)
    if (!named.count(b)) {
      t.unnamed_bit = b;
      break;
    }
  // Checking here means bit_of can't return -1 for these codes after a successful load.
  for (const char* code : {"GK", "DL", "DC", "DR", "WBL", "WBR", "DM", "ML", "MC", "MR", "AML", "AMC", "AMR", "ST"})
    if (!t.position_bit.count(code)) throw fmk::KeyError(std::string(code) + " in " + pos_path.filename().string());

  const auto codes_path = dir / "fm27_tactic_codes.json";
  const J codes = read_json(codes_path, true);
  t.ip_patterns = patterns(need(codes, "ip_roles", codes_path));
  t.oop_patterns = patterns(need(codes, "oop_roles", codes_path));

  const auto enums_path = dir / "fm27_tactic_role_enums.json";
  const J enums = read_json(enums_path, true);
  const J* ipd = enums.contains("ip_role_duties") ? &enums.at("ip_role_duties") : nullptr;
  const J* oopd = enums.contains("oop_role_duties") ? &enums.at("oop_role_duties") : nullptr;
  t.ip_roles = members(need(enums, "ip_roles", enums_path), ipd);
  t.oop_roles = members(need(enums, "oop_roles", enums_path), oopd);
  t.ip_duties = duty_map(need(enums, "ip_duties", enums_path));
  t.oop_duties = duty_map(need(enums, "oop_duties", enums_path));

  const auto pi_path = dir / "fm27_player_instruction_layout.json";
  const J pi = read_json(pi_path, true);
  std::set<int> option_ids;
  int group_index = 0;
  for (const auto& g : need(pi, "groups", pi_path)) {
    std::string phase = g.contains("phase") && g.at("phase").is_string() ? g.at("phase").get<std::string>() : "";
    std::transform(phase.begin(), phase.end(), phase.begin(), [](unsigned char c) { return std::tolower(c); });
    // A group whose phase is missing or matches neither substring is filed as in-possession.
    const bool oop = phase.find("out") != std::string::npos || phase.find("oop") != std::string::npos;
    for (const auto& o : g.at("options")) {
      const int id = static_cast<int>(number_of(o.at("id")));
      option_ids.insert(id);
      // An id listed in two groups keeps the later group's index.
      t.instruction_group[id] = group_index;
      (oop ? t.oop_instruction_ids : t.ip_instruction_ids).push_back(id);
    }
    ++group_index;
  }
  // Ids 1 to 30 that no group offers are collected as unknown.
  for (int b = 1; b < 31; ++b)
    if (!option_ids.count(b)) t.unknown_instruction_ids.push_back(b);

  const auto ti_path = dir / "fm27_team_instruction_layout.json";
  const J ti = read_json(ti_path, true);
  for (const auto& f : need(ti, "fields", ti_path)) {
    TeamInstructionField field;
    field.key = f.at("instruction").get<std::string>();
    for (const auto& p : f.at("parts"))
      field.parts.push_back({static_cast<int>(number_of(p.at("byte"))), number_of(p.at("mask")),
                             static_cast<int>(number_of(p.at("shift")))});
    for (const auto& [code, option] : f.at("codes").items()) {
      field.codes.push_back(parse_code_number(code));
      if (option.is_string()) field.option_code.emplace(option.get<std::string>(), field.codes.back());
    }
    t.team_instruction_fields.push_back(std::move(field));
  }

  const auto sp_path = dir / "fm27_set_piece_taker_lists.json";
  const J sp = read_json(sp_path, true);
  for (const auto& [k, _] : need(sp, "lists", sp_path).items()) t.set_piece_lists.push_back(std::stoi(k));
  // The keys are text, so the file may list "10" before "2"; sorting the integers puts 2 first.
  std::sort(t.set_piece_lists.begin(), t.set_piece_lists.end());

  const auto fs_path = dir / "fm27_field_status.json";
  const J fsj = read_json(fs_path, true);
  const J& fields = need(fsj, "fields", fs_path);
  if (fields.contains("selection.raw_extras") && fields.at("selection.raw_extras").contains("extras_from_substitute_slot"))
    t.extras_from_substitute_slot =
        static_cast<int>(number_of(fields.at("selection.raw_extras").at("extras_from_substitute_slot")));
  // rfind with position 0 is a prefix test, and "attribute." is 10 characters long, so
  // "attribute.pace" yields "pace".
  for (const auto& [k, _] : fields.items())
    if (k.rfind("attribute.", 0) == 0) t.attributes.push_back(k.substr(10));

  // Written by other parts of the system; the generator only reads their limits when present.
  const J plaus = read_json(dir / "match_stats_plausibility.json", false);
  if (plaus.is_object() && plaus.contains("limits")) {
    const J& l = plaus.at("limits");
    // Leaves the default in place when a limit is absent or not numeric.
    auto num = [&](const char* key, double& out) {
      if (l.contains(key) && l.at(key).is_number()) out = l.at(key).get<double>();
    };
    num("shots_per_team_match_max", t.shots_max);
    num("shots_on_target_per_team_match_max", t.shots_on_target_max);
    num("goals_per_team_match_max", t.goals_max);
  }
  const J sbe = read_json(dir / "staff_block_evidence.json", false);
  if (sbe.is_object() && sbe.contains("minimum_job_group_n") && sbe.at("minimum_job_group_n").is_number())
    t.staff_group_min = sbe.at("minimum_job_group_n").get<int>();
  return t;
}

}  // namespace fmsave::gen
