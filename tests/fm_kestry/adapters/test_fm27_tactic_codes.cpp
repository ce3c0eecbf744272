/*
 * Checks how coded tactic slots become readable positions and roles. The path runs in stages:
 * parse_code_number reads the numbers in the code tables, name_slot matches a slot's position and
 * bit patterns against those tables to find an abbreviation, and role_display_name turns that into
 * Turkish and English names from the catalogue. The early tests use two small tables built for the
 * purpose, so each rule can be seen alone. The last one runs every shipped pattern through
 * name_slot, so a change to the shipped tables is tested as well.
 */
#include "fm_kestry/adapters/fm27_tactic_codes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

// A small catalogue: OKO and DOS stand for two roles each, one role has two Turkish names, and one
// abbreviation names its role with other spelling and the editor's length note.
const Json& catalogue() {
  // Parsed once and shared by reference, so tests must not change it. KBK's role is listed twice
  // with the same names and must still show once, while Centre-Back has two different Turkish
  // names and shows both.
  static const Json c = parse_json(R"J({
    "roles": [
      {"en": "Midfield Playmaker", "tr": "Oyun Kurucu Orta Saha"},
      {"en": "Wide Midfielder", "tr": "Orta Kanat Oyuncusu"},
      {"en": "Defensive Midfielder", "tr": "Defansif Orta Saha"},
      {"en": "Holding Midfielder", "tr": "Dengeleyici Orta Saha"},
      {"en": "Centre-Back", "tr": "Stoper"},
      {"en": "Centre-Back", "tr": "Merkez Bek"},
      {"en": "Wing-Back", "tr": "Kanat Bek"},
      {"en": "Wing-Back", "tr": "Kanat Bek"}
    ],
    "abbreviations": [
      {"tr": "OKO", "for": "Midfield Playmaker"},
      {"tr": "OKO", "for": "Wide Midfielder 3 character limit"},
      {"tr": "DOS", "for": "Defensive Midfielder"},
      {"tr": "DOS", "for": "Holding Midfielder"},
      {"tr": "STP", "for": "Centre-Back"},
      {"tr": "KBK", "for": "wing  back"},
      {"tr": "MPL", "for": "midfield\u00a0\u2003playmaker"}
    ]
  })J");
  return c;
}

// Position bits 7 (DM), 10 (MC), 2 (DC); one labelled pattern per phase, one ambiguous pattern each.
const Json& codes() {
  // The numbers are written in mixed forms on purpose, "0x4" beside "19", because the tables allow
  // both. Bit 2 has the same in-possession pattern twice, first without a label and then as STP,
  // to show that the first row decides. Bit 12 has an entry but no position name.
  static const Json c = parse_json(R"J({
    "position_bits": {"2": "D (C)", "7": "DM", "10": "M (C)", "12": null},
    "ip_roles": [
      {"position_bit": 10, "role_bits": "0x4", "trail_bits": "19", "label": "OKO"},
      {"position_bit": 7, "role_bits": "0x1", "trail_bits": "19", "label": "OKO"},
      {"position_bit": 7, "role_bits": "0x2", "trail_bits": "14", "label": "DOS"},
      {"position_bit": 2, "role_bits": "1", "trail_bits": "0x4", "label": null},
      {"position_bit": 2, "role_bits": "1", "trail_bits": "0x4", "label": "STP"}
    ],
    "oop_roles": [
      {"position_bit": 7, "role_bits": "0x2", "trail_bits": "11", "label": null, "ambiguous_labels": ["DOS"]},
      {"position_bit": 2, "role_bits": "0x1", "trail_bits": "4", "label": "STP"},
      {"position_bit": 2, "role_bits": "0x2", "trail_bits": "5", "label": null}
    ]
  })J");
  return c;
}

// The arguments go phase by phase, role then trail, while the object below lists both roles before
// both trails. The four values are Json so that a case can pass null or text in place of a number.
Json slot(uint64_t ip_mask, uint64_t oop_mask, Json ip_role, Json ip_trail, Json oop_role, Json oop_trail) {
  Json s = Json::object();
  s["number"] = 1;
  s["in_possession_mask"] = ip_mask;
  s["out_of_possession_mask"] = oop_mask;
  s["unknown"] = Json::object({{"in_possession_role_bits", ip_role},
                               {"out_of_possession_role_bits", oop_role},
                               {"in_possession_trail_bits", ip_trail},
                               {"out_of_possession_trail_bits", oop_trail}});
  return s;
}

// A base prefix, single underscores between digits, outer spaces and a plus sign are all accepted.
// The largest value is the full 64-bit range, 0xFFFFFFFFFFFFFFFF.
TEST(CodeNumbers, ReadLikeTheTablesWriteThem) {
  struct Case {
    Json in;
    uint64_t out;
  } cases[] = {{"0x1F", 31},   {"12", 12},     {"0b101", 5}, {"0o17", 15},
               {"1_000", 1000}, {" 7 ", 7},    {42, 42},     {"0", 0},
               {"00", 0},      {"0x_ff", 255}, {"+3", 3},    {"0xFFFFFFFFFFFFFFFF", UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(parse_code_number(c.in), c.out) << dump_json(c.in);
  // "012" is refused although "00" is read as zero, because a leading zero without a base prefix
  // is allowed for zero only. 0x1_0000_0000_0000_0000 is one past the 64-bit maximum and must
  // throw, not wrap to 0. A fraction, true and null are refused as well, so true does not count as
  // 1.
  for (const Json& bad : {Json("012"), Json("0x"), Json("abc"), Json("1__0"), Json("-1"), Json("_1"), Json("1_"),
                          Json("0x1_0000_0000_0000_0000"), Json(1.5), Json(true), Json(), Json("")}) {
    EXPECT_THROW(parse_code_number(bad), ValueError) << dump_json(bad);
  }
}

TEST(RoleDisplayName, LabelsFamiliesAndAmbiguity) {
  using V = std::vector<std::string>;
  using O = std::optional<std::string>;
  // The family narrows a shared abbreviation only if one of its roles fits. OKO with "cm" leaves
  // the playmaker, but with "dm" neither role fits, so both are shown and not an empty result.
  // Case does not matter, as "dos" and "Wide" show. An unknown, empty or absent abbreviation gives
  // no value.
  struct Case {
    O abbreviation;
    O family;
    V ambiguous;
    // A slash has two uses. Between different roles it separates full entries, each with its
    // English name. For one role with two Turkish names it joins those names before a single
    // English one, as in "Stoper / Merkez Bek (Centre-Back)".
    O expected;
  } cases[] = {
      {"OKO", "cm", {}, "Oyun Kurucu Orta Saha (Midfield Playmaker)"},
      {"OKO", "central_midfield", {}, "Oyun Kurucu Orta Saha (Midfield Playmaker)"},
      {"OKO", "Wide", {}, "Orta Kanat Oyuncusu (Wide Midfielder)"},
      {"OKO", "dm", {}, "Oyun Kurucu Orta Saha (Midfield Playmaker) / Orta Kanat Oyuncusu (Wide Midfielder)"},
      {"OKO", std::nullopt, {}, "Oyun Kurucu Orta Saha (Midfield Playmaker) / Orta Kanat Oyuncusu (Wide Midfielder)"},
      {"DOS", "dm", {}, "Defansif Orta Saha (Defensive Midfielder)"},
      {"dos", std::nullopt, {}, "Defansif Orta Saha (Defensive Midfielder) / Dengeleyici Orta Saha (Holding Midfielder)"},
      // Ambiguous-label displays are never narrowed.
      {std::nullopt, "dm", {"DOS"}, "Defansif Orta Saha (Defensive Midfielder) / Dengeleyici Orta Saha (Holding Midfielder)"},
      {"STP", std::nullopt, {}, "Stoper / Merkez Bek (Centre-Back)"},
      {"KBK", std::nullopt, {}, "Kanat Bek (Wing-Back)"},
      {"MPL", std::nullopt, {}, "Oyun Kurucu Orta Saha (Midfield Playmaker)"},  // any white space is a space
      {"ZZZ", std::nullopt, {}, std::nullopt},
      {std::nullopt, std::nullopt, {}, std::nullopt},
      {"", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(role_display_name(c.abbreviation, c.family, c.ambiguous, &catalogue()), c.expected)
        << c.abbreviation.value_or("-") << " " << c.family.value_or("-");
  }
}

TEST(RoleDisplayName, ReadsTheCatalogueFileEachCall) {
  testing::ScratchDir dir;
  auto path = dir / "catalogue.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next line reads the file.
  std::ofstream(path) << R"J({"roles": [{"en": "Poacher", "tr": "Firsatci"}], "abbreviations": [{"tr": "FRS", "for": "Poacher"}]})J";
  EXPECT_EQ(role_display_name("FRS", std::nullopt, {}, nullptr, path), "Firsatci (Poacher)");
  std::ofstream(path) << R"J({"roles": [{"en": "Poacher", "tr": "Golcu"}], "abbreviations": [{"tr": "FRS", "for": "Poacher"}]})J";
  // The same call gives the new name after the file is rewritten, so nothing from the first read
  // was kept. This happens when the catalogue pointer is null; with a pointer the other tests need
  // no file.
  EXPECT_EQ(role_display_name("FRS", std::nullopt, {}, nullptr, path), "Golcu (Poacher)");
  EXPECT_THROW(role_display_name("FRS", std::nullopt, {}, nullptr, dir / "missing.json"), FileNotFoundError);
}

TEST(NameSlot, UserMappedOutcomes) {
  // Json fields can hold null for "no name", while the two statuses are always text. In the first
  // case bit 10 with role 4 and trail 19 matches the row "0x4" and "19", so the label is OKO, and
  // the "M (C)" position narrows it to the playmaker. Out of possession there is no row for bit
  // 10, so that phase is "unknown".
  struct Case {
    const char* name;
    Json slot;
    Json position, ip_role, oop_role;
    // A matched row with a label gives "user_mapped", a matched row with a null label gives
    // "ambiguous", and no match gives "unknown". Without one common, named position for both
    // phases, both statuses are "unknown", even if a pattern would have matched.
    const char *ip_status, *oop_status;
    // An ambiguous phase can still have a display: the role stays null, but the row's
    // ambiguous_labels are spelled out if it has them.
    Json ip_display, oop_display;
  } cases[] = {
      {"OKO at MC is narrowed", slot(1U << 10, 1U << 10, 4, 19, 1, 1), "M (C)", "OKO", nullptr, "user_mapped",
       "unknown", "Oyun Kurucu Orta Saha (Midfield Playmaker)", nullptr},
      {"OKO at DM is not narrowed; ambiguous OOP pattern shows every DOS role", slot(1U << 7, 1U << 7, 1, 19, 2, 11),
       "DM", "OKO", nullptr, "user_mapped", "ambiguous",
       "Oyun Kurucu Orta Saha (Midfield Playmaker) / Orta Kanat Oyuncusu (Wide Midfielder)",
       "Defansif Orta Saha (Defensive Midfielder) / Dengeleyici Orta Saha (Holding Midfielder)"},
      {"DOS at DM is narrowed", slot(1U << 7, 1U << 7, 2, 14, 0, 0), "DM", "DOS", nullptr, "user_mapped", "unknown",
       "Defansif Orta Saha (Defensive Midfielder)", nullptr},
      {"first matching pattern wins, even a null label", slot(1U << 2, 1U << 2, 1, 4, 2, 5), "D (C)", nullptr,
       nullptr, "ambiguous", "ambiguous", nullptr, nullptr},
      {"phases on different table bits", slot(1U << 2, 1U << 7, 1, 4, 1, 4), nullptr, nullptr, nullptr, "unknown",
       "unknown", nullptr, nullptr},
      {"a table bit without a label", slot(1U << 12, 1U << 12, 1, 4, 1, 4), nullptr, nullptr, nullptr, "unknown",
       "unknown", nullptr, nullptr},
      {"two table bits in one phase", slot((1U << 2) | (1U << 7), 1U << 2, 1, 4, 1, 4), nullptr, nullptr, nullptr,
       "unknown", "unknown", nullptr, nullptr},
      {"role bits given as text", slot(1U << 2, 1U << 2, "1", 4, 1, 4), "D (C)", nullptr, "STP", "unknown",
       "user_mapped", nullptr, "Stoper / Merkez Bek (Centre-Back)"},
      {"side and unknown bits do not disturb the single position", slot((1U << 2) | (1U << 16), 1U << 2, 1, 4, 1, 4),
       "D (C)", nullptr, "STP", "ambiguous", "user_mapped", nullptr, "Stoper / Merkez Bek (Centre-Back)"},
  };
  for (const auto& c : cases) {
    // Role bits in the slot must be real numbers. The text "1" ends as "unknown", although the
    // tables themselves write their numbers as text. Mask bits without an entry in position_bits,
    // such as bit 16, are ignored when the single position is looked for.
    Json n = name_slot(c.slot, codes(), &catalogue());
    EXPECT_EQ(n["position"], c.position) << c.name;
    EXPECT_EQ(n["ip_role"], c.ip_role) << c.name;
    EXPECT_EQ(n["oop_role"], c.oop_role) << c.name;
    EXPECT_EQ(n["ip_role_status"], c.ip_status) << c.name;
    EXPECT_EQ(n["oop_role_status"], c.oop_status) << c.name;
    EXPECT_EQ(n["ip_role_display"], c.ip_display) << c.name;
    EXPECT_EQ(n["oop_role_display"], c.oop_display) << c.name;
    // Describes the role names in general and not this slot, so it stays "verified" even where no
    // role was found.
    EXPECT_EQ(n["role_names_status"], "verified") << c.name;
  }
}

TEST(NameSlot, SlotWithoutUnknownBlock) {
  // The position comes from the masks alone, so it is still named when the block with role and
  // trail bits is absent. Both roles are then "unknown" and nothing is thrown.
  Json s = Json::object({{"in_possession_mask", 1U << 2}, {"out_of_possession_mask", 1U << 2}});
  Json n = name_slot(s, codes(), &catalogue());
  EXPECT_EQ(n["position"], "D (C)");
  EXPECT_EQ(n["ip_role_status"], "unknown");
  EXPECT_EQ(n["oop_role_status"], "unknown");
}

TEST(NameSlot, InvalidPatternNumberRaises) {
  // A copy, because codes() hands out one shared object that the other tests also read.
  Json bad = codes();
  bad["ip_roles"][0]["trail_bits"] = "nineteen";
  // A row with an unreadable number raises an error and is not skipped, so a typing mistake in the
  // tables cannot pass as an unknown role.
  EXPECT_THROW(name_slot(slot(1U << 10, 1U << 10, 4, 19, 1, 1), bad, &catalogue()), ValueError);
}

TEST(ShippedTacticCodes, EveryPatternNamesItsLabel) {
  const Json& shipped = load_codes();
  // Comparing addresses shows that both calls return the same object, unlike the catalogue file
  // above, which is read on each call. Edits to the shipped codes therefore need a new process.
  EXPECT_EQ(&shipped, &load_codes()) << "read once per process";
  const Json& cat = knowledge::load_config("fm27_roles_catalogue.json");
  for (const char* phase : {"ip_roles", "oop_roles"}) {
    // Without this an empty phase list would let the loop pass with nothing checked.
    ASSERT_FALSE(shipped[phase].empty());
    for (const auto& p : shipped[phase]) {
      uint64_t bit = parse_code_number(p["position_bit"]);
      // A pattern whose bit has no entry in position_bits could never be matched, so the test
      // stops at such a row and prints it.
      ASSERT_TRUE(shipped["position_bits"].contains(std::to_string(bit))) << dump_json(p, kCellStyle);
      // Parsed to a number before it goes into the slot, since name_slot does not match role bits
      // given as text.
      Json role = parse_code_number(p["role_bits"]);
      Json trail = parse_code_number(p["trail_bits"]);
      bool ip = std::string(phase) == "ip_roles";
      // The phase not under test gets null for role and trail, but both masks carry the same bit,
      // because a position is named only when the phases agree. The one being shifted is 64 bits
      // wide, so high position bits are not lost.
      Json s = ip ? slot(uint64_t{1} << bit, uint64_t{1} << bit, role, trail, nullptr, nullptr)
                  : slot(uint64_t{1} << bit, uint64_t{1} << bit, nullptr, nullptr, role, trail);
      Json n = name_slot(s, shipped, &cat);
      const char* prefix = ip ? "ip_" : "oop_";
      // As the first matching row wins, this also fails if an earlier row has the same bit and
      // pattern but another label, which would hide the later one.
      EXPECT_EQ(n[std::string(prefix) + "role"], p["label"]) << dump_json(p, kCellStyle);
      EXPECT_EQ(n[std::string(prefix) + "role_status"], p["label"].is_null() ? "ambiguous" : "user_mapped");
      // A display is expected when there is a label, or when a row without one lists at least one
      // ambiguous label. In the other cases it must not be text. This also catches a shipped label
      // that the catalogue does not know, since that would have no display.
      bool shows_roles = !p["label"].is_null() || (p.contains("ambiguous_labels") && !p["ambiguous_labels"].empty());
      EXPECT_EQ(n[std::string(prefix) + "role_display"].is_string(), shows_roles) << dump_json(p, kCellStyle);
    }
  }
}

}  // namespace
}  // namespace fmk::adapters
