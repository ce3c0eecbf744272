/*
 * Checks how a saved tactic slot becomes a role and a duty, first through selected_role alone and
 * then through tactic_slot, which sets that native answer beside the names from a hand-mapped
 * pattern table. Small enum, catalogue, code and position tables are built once and shared by
 * reference, while the slots under test are made fresh by slot_with and widened by reader_slot. A
 * slot's setting word and its trail bits together form the value that is looked up. The last test
 * leaves the small tables aside and runs the shipped configuration through the same decoder.
 */
#include "fm_kestry/diagnosis/tactic_roles.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_tactic_codes.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::diagnosis {
namespace {

// Duties in the low bits; roles carry the high word and a low-word part of their own.
const Json& enums() {
  // Parsed on the first call and shared afterwards, so a test that needs other values must change
  // a copy. Member values are text in hex, decimal or binary: "8589934592" is 0x200000000, a role
  // with an empty low word, and "0b100" is 4. Attack and OPEngage have no entry in duty_labels, so
  // their reported duty falls back to the member name. Dup1 and Dup2 share one value, which leaves
  // the listing order to decide between them.
  static const Json e = parse_json(R"J({
    "ip_roles": {"CentreBack": "0x100000100", "Keeper": "0x200000200", "Unnamed": "0x300000300", "Zero": "0",
                 "Dup1": "0x400000400", "Dup2": "0x400000400", "BBM": "0x500000500", "Libero": "0x600000600"},
    "oop_roles": {"OPCentreBack": "0x100000100", "OPPressingForward": "8589934592"},
    "ip_duties": {"Defend": "1", "Support": "0x2", "Attack": "0b100"},
    "oop_duties": {"OPContain": "0x1", "OPEngage": "0x2"},
    "duty_labels": {"Defend": "Defend", "Support": "Support", "OPContain": "Contain"},
    "display_overrides": {"BBM": "Box-to-Box Midfielder", "Dup2": "Centre-Back", "Keeper": "Goalkeeper"}
  })J");
  return e;
}

const Json& catalogue() {
  // The entries feed the edges of the name lookup: Goalkeeper is listed twice with one Turkish
  // name, the midfielder in two spellings with different ones, Pressing Forward has an empty tr
  // and Libero has none. The abbreviations serve the user-mapped path: label STP leads to
  // Centre-Back, and that name leads to Stoper.
  static const Json c = parse_json(R"J({
    "roles": [
      {"en": "Centre-Back", "tr": "Stoper"},
      {"en": "Goalkeeper", "tr": "Kaleci"},
      {"en": "Goalkeeper", "tr": "Kaleci"},
      {"en": "Box-to-Box Midfielder", "tr": "Iki Yonlu Orta Saha"},
      {"en": "Box to Box Midfielder", "tr": "Box-to-Box"},
      {"en": "Pressing Forward", "tr": ""},
      {"en": "Libero"}
    ],
    "abbreviations": [{"tr": "STP", "for": "Centre-Back"}, {"tr": "KLC", "for": "Goalkeeper"}]
  })J");
  return c;
}

// A slot whose phase has one setting unit carrying the low word, and the high word in the trail bits.
Json slot_with(const char* phase, uint64_t value, uint64_t duty) {
  // Anything but "ip" is built as out of possession. Only the chosen phase gets a settings key, so
  // asking such a slot for its other phase gives NOT_STORED.
  bool ip = std::string(phase) == "ip";
  Json s = Json::object();
  // The duty is OR-ed into the low word, so a role's own low-word part must leave the duty bits
  // free. For 0x100000100 with duty 1 the unit holds 0x101 and the trail bits hold 1, which the
  // decoder joins again to 0x100000101.
  Json unit = Json::object({{"second_bits_high", (value & 0xFFFFFFFFU) | duty}, {"head_byte", 0}, {"first_bits", 0}});
  s[ip ? "in_possession_settings" : "out_of_possession_settings"] = Json::array({unit});
  s["unknown"] = Json::object({{ip ? "in_possession_trail_bits" : "out_of_possession_trail_bits", value >> 32}});
  return s;
}

// Whole records are compared, so an extra or missing key fails as well as a wrong value. A failed
// lookup leaves out duty and the role names instead of setting them to null, and NOT_STORED also
// lacks raw_value because there is no value to print. A member that the catalogue cannot name
// still counts as decoded.
TEST(SelectedRole, NativeDecoding) {
  struct Case {
    const char* name;
    Json slot;
    const char* phase;
    // The expected names show that the catalogue lookup looks past hyphens and spaces: CentreBack
    // finds "Centre-Back", and the override "Box-to-Box Midfielder" finds "Box to Box Midfielder"
    // too.
    Json expected;
  } cases[] = {
      {"a member without a catalogue role keeps null names", slot_with("ip", 0x300000300, 1), "ip",
       parse_json(R"J({"status": "save_consistent", "role_enum": "Unnamed", "duty_enum": "Defend", "duty": "Defend",
                      "role_en": null, "role_tr": null, "role_display": null, "raw_value": "0x300000301"})J")},
      {"a Turkish name repeated in the catalogue is kept once", slot_with("ip", 0x200000200, 2), "ip",
       parse_json(R"J({"status": "save_consistent", "role_enum": "Keeper", "duty_enum": "Support", "duty": "Support",
                      "role_en": "Goalkeeper", "role_tr": "Kaleci", "role_display": "Kaleci (Goalkeeper)",
                      "raw_value": "0x200000202"})J")},
      {"OP prefix dropped before the catalogue lookup", slot_with("oop", 0x100000100, 1), "oop",
       parse_json(R"J({"status": "save_consistent", "role_enum": "OPCentreBack", "duty_enum": "OPContain",
                      "duty": "Contain", "role_en": "Centre-Back", "role_tr": "Stoper",
                      "role_display": "Stoper (Centre-Back)", "raw_value": "0x100000101"})J")},
      {"override names the role; two catalogue spellings give two Turkish names", slot_with("ip", 0x500000500, 4), "ip",
       parse_json(R"J({"status": "save_consistent", "role_enum": "BBM", "duty_enum": "Attack", "duty": "Attack",
                      "role_en": "Box-to-Box Midfielder", "role_tr": "Iki Yonlu Orta Saha / Box-to-Box",
                      "role_display": "Iki Yonlu Orta Saha / Box-to-Box (Box-to-Box Midfielder)",
                      "raw_value": "0x500000504"})J")},
      {"no Turkish name: the English name alone", slot_with("oop", uint64_t{2} << 32, 2), "oop",
       parse_json(R"J({"status": "save_consistent", "role_enum": "OPPressingForward", "duty_enum": "OPEngage",
                      "duty": "OPEngage", "role_en": "Pressing Forward", "role_tr": null,
                      "role_display": "Pressing Forward", "raw_value": "0x200000002"})J")},
      {"duty matches, role does not", slot_with("ip", 0x700000700, 2), "ip",
       parse_json(R"J({"status": "UNKNOWN_CODE", "role_enum": null, "duty_enum": null, "raw_value": "0x700000702"})J")},
      {"role matches, duty does not", slot_with("ip", 0x100000100, 3), "ip",
       parse_json(R"J({"status": "UNKNOWN_CODE", "role_enum": null, "duty_enum": null, "raw_value": "0x100000103"})J")},
      {"a member valued 0 is never the role", slot_with("ip", 0, 1), "ip",
       parse_json(R"J({"status": "UNKNOWN_CODE", "role_enum": null, "duty_enum": null, "raw_value": "0x1"})J")},
      {"members sharing a value: the last listed wins", slot_with("ip", 0x400000400, 2), "ip",
       parse_json(R"J({"status": "save_consistent", "role_enum": "Dup2", "duty_enum": "Support", "duty": "Support",
                      "role_en": "Centre-Back", "role_tr": "Stoper", "role_display": "Stoper (Centre-Back)",
                      "raw_value": "0x400000402"})J")},
      {"a phase without setting units is not stored", slot_with("ip", 0, 1), "oop",
       parse_json(R"J({"status": "NOT_STORED", "role_enum": null, "duty_enum": null})J")},
  };
  // Role and duty must both match before either is reported: 0x700000702 carries a valid duty and
  // 0x100000103 a valid role, yet both rows expect two nulls.
  for (const auto& c : cases) EXPECT_EQ(selected_role(c.slot, c.phase, enums(), catalogue()), c.expected) << c.name;
}

TEST(SelectedRole, UnreadableValues) {
  Json no_trail = slot_with("ip", 0x100000100, 1);
  // Without trail bits the high word is unknown. Reading it as 0 would look up 0x101, a different
  // value, so the status has to be UNAVAILABLE and not UNKNOWN_CODE.
  no_trail["unknown"] = Json::object();
  Json text_high = slot_with("ip", 0x100000100, 1);
  // 257 is 0x101, the very number the slot held before, so only its being text makes it
  // unreadable.
  text_high["in_possession_settings"][0]["second_bits_high"] = "257";
  Json unit_not_map = slot_with("ip", 0x100000100, 1);
  unit_not_map["in_possession_settings"] = Json::array({7});
  Json empty_units = slot_with("ip", 0x100000100, 1);
  // An empty list means that nothing was stored, just like an absent key, whereas the 7 above is a
  // stored unit that cannot be read.
  empty_units["in_possession_settings"] = Json::array();
  struct Case {
    const Json* slot;
    const char* status;
  } cases[] = {{&no_trail, "UNAVAILABLE"}, {&text_high, "UNAVAILABLE"}, {&unit_not_map, "UNAVAILABLE"},
               {&empty_units, "NOT_STORED"}};
  for (const auto& c : cases) EXPECT_EQ(selected_role(*c.slot, "ip", enums(), catalogue())["status"], c.status);

  Json wide = slot_with("ip", 0x100000100, 1);
  // Moving 2^33 up by 32 bits gives 2^65, which no 64-bit integer holds. Cut to 64 bits, the trail
  // would vanish and raw_value would read 0x101; the expected text keeps the leading 2 before
  // sixteen more digits.
  wide["unknown"]["in_possession_trail_bits"] = uint64_t{1} << 33;
  Json w = selected_role(wide, "ip", enums(), catalogue());
  EXPECT_EQ(w["status"], "UNKNOWN_CODE");
  EXPECT_EQ(w["raw_value"], "0x20000000000000101");
}

TEST(SelectedRole, OnlyTheLastSettingUnitCounts) {
  Json s = slot_with("ip", 0x100000100, 1);
  // With trail bits 1 this leading unit would give 0x100000202, which matches no role. CentreBack
  // can only come from the 0x101 in the last unit.
  s["in_possession_settings"].insert(s["in_possession_settings"].begin(),
                                     Json::object({{"second_bits_high", 0x202}, {"head_byte", 0}, {"first_bits", 0}}));
  EXPECT_EQ(selected_role(s, "ip", enums(), catalogue())["role_enum"], "CentreBack");
}

TEST(SelectedRole, InvalidMemberValueRaises) {
  Json bad = enums();
  // An unparseable value is an error in the table and not in the slot, so it raises instead of
  // turning into a status.
  bad["ip_roles"]["CentreBack"] = "0xZZ";
  EXPECT_THROW(selected_role(slot_with("ip", 0x100000100, 1), "ip", bad, catalogue()), ValueError);
}

// User-mapped table for the assembly: a DC slot whose IP pattern says STP and whose OOP pattern says KLC.
const Json& codes() {
  // A pattern is found by position bit, role bits and trail bits, and the trail bits equal the
  // high word of the native role value. So 0x100000100, 0x600000600 and 0x700000700 read STP,
  // 0x300000300 reads KLC, and high word 5 has no pattern. With oop_roles empty, no
  // out-of-possession name can be mapped.
  static const Json c = parse_json(R"J({
    "position_bits": {"2": "D (C)"},
    "ip_roles": [{"position_bit": 2, "role_bits": "1", "trail_bits": "1", "label": "STP"},
                 {"position_bit": 2, "role_bits": "1", "trail_bits": "6", "label": "STP"},
                 {"position_bit": 2, "role_bits": "1", "trail_bits": "7", "label": "STP"},
                 {"position_bit": 2, "role_bits": "1", "trail_bits": "2", "label": "KLC"},
                 {"position_bit": 2, "role_bits": "1", "trail_bits": "3", "label": "KLC"}],
    "oop_roles": []
  })J");
  return c;
}

const adapters::PositionBits& bits() {
  static const adapters::PositionBits b(parse_json(R"({"position_bits": {"2": {"position_code": "DC", "status": "save_consistent"}}})"));
  return b;
}

// Adds to slot_with what the assembly reads besides the role value. Both masks set bit 2, the one
// position that bits() and codes() know, and role bits 1 fit the patterns above, so the trail bits
// alone pick the label. Head byte 1 sets bit 0, which comes back as bit0_set.
Json reader_slot(uint64_t ip_value, uint64_t duty) {
  Json s = slot_with("ip", ip_value, duty);
  s["number"] = 3;
  s["in_possession_mask"] = 1U << 2;
  s["out_of_possession_mask"] = 1U << 2;
  s["unknown"]["in_possession_role_bits"] = 1;
  s["in_possession_settings"][0]["head_byte"] = 1;
  return s;
}

Json assemble(const Json& slot) {
  TacticSlotTables t{&bits(), &codes(), &catalogue(), &enums()};
  return tactic_slot(slot, t);
}

TEST(TacticSlotAssembly, NativeNameAgreeingWithTheUserMappedOne) {
  Json t = assemble(reader_slot(0x100000100, 1));
  EXPECT_EQ(t["position_label"], "D (C)");
  EXPECT_EQ(t["ip_role_abbreviation"], "STP");
  EXPECT_EQ(t["ip_role_name"], "Stoper (Centre-Back)");
  EXPECT_EQ(t["ip_role_link_status"], "native_decoded");
  EXPECT_EQ(t["ip_duty"], "Defend");
  EXPECT_FALSE(t.contains("ip_role_conflict"));
  // reader_slot stores no out-of-possession settings, and the pattern table has none for that
  // phase either, so both sources are silent and the duty key is left out altogether.
  EXPECT_EQ(t["oop_role_link_status"], "unknown");
  EXPECT_EQ(t["oop_selected_role"]["status"], "NOT_STORED");
  EXPECT_FALSE(t.contains("oop_duty"));
  EXPECT_EQ(t["ip_player_instructions"]["bit0_set"], true);
  EXPECT_EQ(t["oop_player_instructions"]["status"], "unavailable");
  std::vector<std::string> keys;
  for (const auto& item : t.items()) keys.push_back(item.key());
  // The first 13 keys are skipped and the order of the rest is pinned. ip_duty comes last because
  // it is added only after a successful decode; a conflict key would show up here as well.
  std::vector<std::string> tail(keys.begin() + 13, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"position_label", "ip_role_abbreviation", "oop_role_abbreviation",
                                            "ip_role_name", "oop_role_name", "ip_role_link_status",
                                            "oop_role_link_status", "role_names_status", "ip_player_instructions",
                                            "oop_player_instructions", "ip_selected_role", "oop_selected_role",
                                            "ip_duty"}));
}

TEST(TacticSlotAssembly, DisagreementIsKeptBesideTheNativeName) {
  // Trail bits 3 lead to KLC in the pattern table and from there to the goalkeeper's name. The
  // native member Unnamed has a null role_display, so it has nothing to put in its place.
  Json t = assemble(reader_slot(0x300000300, 1));  // decoded natively, but the catalogue cannot name it
  EXPECT_EQ(t["ip_selected_role"]["status"], "save_consistent");
  EXPECT_EQ(t["ip_role_link_status"], "user_mapped") << "no native display: the user-mapped name stays";
  EXPECT_EQ(t["ip_role_name"], "Kaleci (Goalkeeper)");

  Json bbm = reader_slot(0x500000500, 2);
  bbm["unknown"]["in_possession_trail_bits"] = 5;  // no pattern for trail 5 either
  // The native role is BBM and the pattern table gives no label, so the native name stands alone.
  // A conflict needs two names that differ.
  Json none = assemble(bbm);
  EXPECT_EQ(none["ip_role_link_status"], "native_decoded");
  EXPECT_FALSE(none.contains("ip_role_conflict")) << "no user-mapped name, nothing to disagree with";

  Json conflict_slot = reader_slot(0x600000600, 1);  // Libero natively, STP by the hand-made table
  // On a conflict the native name takes ip_role_name, and the displaced one moves to
  // ip_role_name_user_mapped so that neither is lost.
  Json c = assemble(conflict_slot);
  EXPECT_EQ(c["ip_role_name"], "Libero");
  EXPECT_EQ(c["ip_role_name_user_mapped"], "Stoper (Centre-Back)");
  EXPECT_EQ(c["ip_role_conflict"], true);
}

TEST(TacticSlotAssembly, UnknownCodeKeepsTheUserMappedName) {
  // High word 7 has an STP pattern but no native member. Duty 1 would match by itself, yet no
  // ip_duty is given, because the duty counts only together with a decoded role.
  Json t = assemble(reader_slot(0x700000700, 1));
  EXPECT_EQ(t["ip_selected_role"]["status"], "UNKNOWN_CODE");
  EXPECT_EQ(t["ip_role_name"], "Stoper (Centre-Back)");
  EXPECT_EQ(t["ip_role_link_status"], "user_mapped");
  EXPECT_FALSE(t.contains("ip_duty"));
}

TEST(TacticSlotAssembly, UserMappedNamesRereadTheInstalledCatalogue) {
  fmk::testing::ScratchDir scratch;
  const auto file = scratch / "install" / "config" / "fm27_roles_catalogue.json";
  auto write_catalogue = [&](const char* turkish) {
    fmk::testing::write_text(file, std::string(R"({"roles": [{"key": 1, "en": "Centre-Back", "tr": ")") + turkish +
                                       R"("}], "abbreviations": [{"tr": "STP", "for": "Centre-Back"}]})");
  };
  write_catalogue("Stoper");
  // The instruction layout is not among the tables handed to tactic_slot, so the scratch install
  // gets a copy of the real one. It is written before the guard below makes the scratch folder the
  // install root.
  fmk::testing::write_text(scratch / "install" / "config" / "fm27_player_instruction_layout.json",
                           fmk::testing::read_text(fmk::testing::build_root() / "config" /
                                                   "fm27_player_instruction_layout.json"));
  fmk::testing::InstallRootGuard root_guard(scratch / "install");
  // A null catalogue sends the user-mapped lookup to the installed file, which is the path under
  // test here.
  TacticSlotTables t{&bits(), &codes(), nullptr, &enums()};
  Json slot = reader_slot(0x700000700, 1);  // no native name: the user-mapped one stands
  EXPECT_EQ(tactic_slot(slot, t)["ip_role_name"], "Stoper (Centre-Back)");
  // The file changes between two calls in one process. A reader that held on to its first parse
  // would still answer Stoper.
  write_catalogue("Merkez Bek");
  EXPECT_EQ(tactic_slot(slot, t)["ip_role_name"], "Merkez Bek (Centre-Back)");
}

// An English game shows its roles in English alone: no local name beside the English one anywhere.
TEST(TacticSlotAssembly, AnEnglishGameNamesRolesInEnglish) {
  TacticSlotTables t{&bits(), &codes(), &catalogue(), &enums()};
  // The switch affects display text only: role_tr keeps "Stoper" in the record below, while
  // role_display and both kinds of role name drop it.
  t.local_role_names = false;
  const Json native = tactic_slot(reader_slot(0x100000100, 1), t);
  EXPECT_EQ(native["ip_role_name"], "Centre-Back");
  EXPECT_EQ(native["ip_selected_role"]["role_display"], "Centre-Back");
  EXPECT_EQ(native["ip_selected_role"]["role_tr"], "Stoper");
  EXPECT_EQ(tactic_slot(reader_slot(0x700000700, 1), t)["ip_role_name"], "Centre-Back");  // user-mapped
  // Trail bits 6 give Libero natively and STP by pattern, so this covers the displaced name as
  // well, which must also be in English.
  const Json conflict = tactic_slot(reader_slot(0x600000600, 1), t);
  EXPECT_EQ(conflict["ip_role_name"], "Libero");
  EXPECT_EQ(conflict["ip_role_name_user_mapped"], "Centre-Back");
  // This phase is NOT_STORED, so the switch must not add a display name to a record that never had
  // one.
  EXPECT_FALSE(native["oop_selected_role"].contains("role_display"));
}

// The decoded player instructions are outfield ones: a goalkeeper's slot is given none of them.
TEST(TacticSlotAssembly, AGoalkeeperGetsNoOutfieldInstruction) {
  static const adapters::PositionBits keeper_bits(parse_json(
      R"({"position_bits": {"1": {"position_code": "GK", "status": "save_consistent"},
                            "2": {"position_code": "DC", "status": "save_consistent"}}})"));
  struct Case {
    const char* where;
    uint64_t mask;
    size_t instructions;
  };
  // Both rows use the same setting bits and differ only in the position mask, so the drop from two
  // instructions to none can come only from the position.
  for (const Case& c : std::vector<Case>{{"centre-back", 1U << 2, 2}, {"goalkeeper", 1U << 1, 0}}) {
    SCOPED_TRACE(c.where);
    Json s = reader_slot(0x100000100, 1);
    s["in_possession_mask"] = c.mask;
    s["out_of_possession_mask"] = c.mask;
    // Bit 0 is reported apart from the instruction list. The two expected entries are the one from
    // 64 and the one from first_bits; counting bit 0 as well would give three.
    s["in_possession_settings"][0]["head_byte"] = 1 | 64;  // Shoot Less Often
    s["in_possession_settings"][0]["first_bits"] = 1;      // Get Further Forward
    TacticSlotTables t{&keeper_bits, &codes(), &catalogue(), &enums()};
    const Json slot = tactic_slot(s, t);
    EXPECT_EQ(slot["ip_player_instructions"]["instructions"].size(), c.instructions);
    // An empty list must come with a reason, so that a reader can tell "does not apply" from
    // "nothing set".
    EXPECT_EQ(slot["ip_player_instructions"].contains("reason"), c.instructions == 0);
  }
}

TEST(TacticSlotAssembly, LastUnitThatIsNotAMapGivesUnavailableInstructions) {
  Json s = reader_slot(0x100000100, 1);
  // A readable unit still stands before the junk. The last unit decides, and there is no falling
  // back to an earlier one.
  s["in_possession_settings"].push_back("junk");
  EXPECT_EQ(assemble(s)["ip_player_instructions"]["status"], "unavailable");
}

// Guards the shipped tables against each other: the enum values must decode back to their own
// members, the catalogue must name them, and the hand-mapped labels must agree. Two members of one
// phase sharing a value would fail here, since the last listed wins and the earlier one would come
// back under the wrong name.
TEST(ShippedRoleEnums, EveryMemberDecodesToACatalogueRoleAndItsPatternLabel) {
  const Json& shipped = knowledge::load_config("fm27_tactic_role_enums.json");
  const Json& cat = knowledge::load_config("fm27_roles_catalogue.json");
  const Json& codes_table = adapters::load_codes();
  for (const char* phase : {"ip", "oop"}) {
    std::string p(phase);
    const Json& duties = shipped[p + "_duties"];
    for (const auto& [member, value_text] : shipped[p + "_roles"].items()) {
      uint64_t value = adapters::parse_code_number(value_text);
      for (const auto& [duty, duty_value] : duties.items()) {
        Json r = selected_role(slot_with(phase, value, adapters::parse_code_number(duty_value)), phase, shipped, cat);
        ASSERT_EQ(r["status"], "save_consistent") << member << " " << duty;
        EXPECT_EQ(r["role_enum"], member);
        EXPECT_EQ(r["duty_enum"], duty);
        EXPECT_TRUE(r["role_en"].is_string()) << member << " has no catalogue role";
      }
      // Every hand-mapped pattern with this member's trail bits carries an abbreviation of its role.
      std::string role_en = selected_role(slot_with(phase, value, 1), phase, shipped, cat)["role_en"];
      for (const auto& pattern : codes_table[p + "_roles"]) {
        // Only the high word is compared, because patterns know nothing of the low word. Patterns
        // without a label make no claim and are passed over.
        if (adapters::parse_code_number(pattern["trail_bits"]) != (value >> 32) || pattern["label"].is_null()) continue;
        bool named = false;
        for (const auto& a : cat["abbreviations"]) {
          std::string f = a["for"];
          // A prefix is enough, so an abbreviation whose "for" text goes on after the role name
          // still counts. Several entries may share one label; a single fitting one will do.
          if (a["tr"] == pattern["label"] && f.starts_with(role_en)) named = true;
        }
        EXPECT_TRUE(named) << member << ": pattern label " << pattern["label"] << " does not abbreviate " << role_en;
      }
    }
  }
}

}  // namespace
}  // namespace fmk::diagnosis
