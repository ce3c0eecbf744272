/*
 * Checks the decoding of team instruction bytes and player instruction bits into named options by
 * means of layout tables. Small hand-made layouts pin down the rules for unknown codes, bad input
 * and faulty layouts. The shipped layouts are then tested by encoding each code or id by hand and
 * decoding it again, after checking that no two entries claim the same bits.
 */
#include "fm_kestry/diagnosis/tactic_intent.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {
namespace {

// DefensiveLine is split over two bytes: the low two bits of byte 9 plus bit 0 of byte 10 moved up
// by 2. Code 4 is thus byte 9 = 0 with byte 10 = 1.
Json layout_fixture() {
  return parse_json(R"J({
    "status": "unconfirmed",
    "source_type": "user_mapped",
    "fields": [
      {"instruction": "Tempo", "parts": [{"byte": 1, "mask": 7, "shift": 0}],
       "codes": {"0": "Lower", "1": "Balanced", "2": "Higher"}},
      {"instruction": "DefensiveLine", "parts": [{"byte": 9, "mask": 3, "shift": 0}, {"byte": 10, "mask": 1, "shift": 2}],
       "codes": {"0": "Higher", "4": "Deeper"}}
    ]
  })J");
}

Json bytes(size_t n, std::initializer_list<std::pair<size_t, int>> set = {}) {
  Json b = Json::array();
  for (size_t i = 0; i < n; ++i) b.push_back(0);
  for (auto [i, v] : set) b[i] = v;
  return b;
}

TEST(TeamInstructions, TooFewBytesAreUnavailable) {
  // 18 is one byte short of the required 19. All three inputs give the same full answer, without
  // the layout's status or a mentality.
  for (const Json& b : {Json(), Json::array(), bytes(18)}) {
    Json d = decode_bytes(b, layout_fixture());
    EXPECT_EQ(d, parse_json(R"({"status": "unavailable", "reason": "no team-instruction bytes in the save export",
                                "values": {}, "unknown": {}})"))
        << dump_json(b);
  }
}

TEST(TeamInstructions, KnownUnknownAndMentality) {
  // Tempo reads 2, a listed code. DefensiveLine comes to 5, which its codes lack, so the raw
  // number goes under "unknown" and the field is left out of "values". Byte 2 is the mentality.
  Json d = decode_bytes(bytes(19, {{1, 2}, {2, 4}, {9, 1}, {10, 1}}), layout_fixture());
  // The keys are gathered by iteration because their order in the output is part of what is
  // checked.
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "source_type", "values", "unknown", "mentality", "limits"}));
  EXPECT_EQ(d["values"], parse_json(R"({"Tempo": "Higher"})"));
  EXPECT_EQ(d["unknown"], parse_json(R"({"DefensiveLine": 5})"));  // 1 + (1 << 2)
  EXPECT_EQ(d["mentality"], 4);
  EXPECT_EQ(d["limits"], Json::array());
  EXPECT_EQ(d["status"], "unconfirmed");
}

TEST(TeamInstructions, LongerListsAreAccepted) {
  // Byte 22 lies beyond the 19 that are needed; its value must neither cause an error nor disturb
  // the fields.
  Json d = decode_bytes(bytes(25, {{10, 1}, {22, 9}}), layout_fixture());
  EXPECT_EQ(d["values"]["DefensiveLine"], "Deeper");
}

// Each copy of the layout breaks one thing while the bytes stay valid. Absent keys raise KeyError;
// numbers that cannot be used raise ValueError, such as byte 19, the first index past the end.
TEST(TeamInstructions, IncompleteLayoutsRaise) {
  Json outside = layout_fixture();
  outside["fields"][0]["parts"][0]["byte"] = 19;
  EXPECT_THROW(decode_bytes(bytes(19), outside), ValueError);
  Json no_codes = layout_fixture();
  no_codes["fields"][1].erase("codes");
  EXPECT_THROW(decode_bytes(bytes(19), no_codes), KeyError);
  Json too_wide = layout_fixture();
  too_wide["fields"][0]["parts"][0]["shift"] = 62;  // mask 7 shifted past bit 63
  EXPECT_THROW(decode_bytes(bytes(19), too_wide), ValueError);
  Json no_status = layout_fixture();
  no_status.erase("status");
  EXPECT_THROW(decode_bytes(bytes(19), no_status), KeyError);
}

TEST(TeamInstructions, ShippedLayoutDecodesEveryCode) {
  const Json& layout = knowledge::load_config("fm27_team_instruction_layout.json");
  std::map<uint64_t, uint64_t> used;  // byte -> bits claimed by some field
  for (const auto& field : layout["fields"]) {
    for (const auto& part : field["parts"]) {
      uint64_t byte = part["byte"].get<uint64_t>(), mask = part["mask"].get<uint64_t>();
      // ASSERT rather than EXPECT, since the encoding further down reads the array at this index
      // and must stay inside its 19 entries.
      ASSERT_LT(byte, 19U);
      EXPECT_NE(byte, 2U) << "byte 2 holds the mentality";
      // A byte not seen before starts at 0 in the map, so its first claim passes. Two fields
      // sharing a bit could not be set independently.
      EXPECT_EQ(used[byte] & mask, 0U) << field["instruction"] << " overlaps another field in byte " << byte;
      used[byte] |= mask;
    }
    for (const auto& [code_text, option] : field["codes"].items()) {
      uint64_t code = std::stoull(code_text);
      Json b = bytes(19);
      for (const auto& part : field["parts"]) {
        uint64_t byte = part["byte"].get<uint64_t>();
        // The reverse of decoding: shift the code down, keep the part's bits, and OR them in so
        // that parts sharing a byte do not erase each other. A code with bits that no part covers
        // would come back as a different number and fail below.
        b[byte] = b[byte].get<uint64_t>() | ((code >> part["shift"].get<uint64_t>()) & part["mask"].get<uint64_t>());
      }
      Json d = decode_bytes(b);
      EXPECT_EQ(d["values"][field["instruction"].get<std::string>()], option) << field["instruction"] << " " << code;
    }
  }
}

// The id "8" given as text and the number 8 are the same id, so three options make two entries.
std::map<uint64_t, Json> catalogue_fixture() {
  return player_instruction_catalogue(parse_json(R"({"groups": [
    {"group": "passing", "phase": "in_possession", "options": [{"id": 1, "key": "PassShorter", "label": "Pass Shorter"},
                                                               {"id": "8", "key": "Old", "label": "Old"}]},
    {"group": "movement", "phase": "in_possession", "options": [{"id": 8, "key": "HoldPosition", "label": "Hold Position", "extra": 1}]}
  ]})"));
}

TEST(PlayerInstructions, Catalogue) {
  auto cat = catalogue_fixture();
  ASSERT_EQ(cat.size(), 2U);
  EXPECT_EQ(cat[8]["key"], "HoldPosition");  // a later option with the same id replaces an earlier one
  EXPECT_EQ(cat[8]["group"], "movement");
  EXPECT_EQ(cat[8]["phase"], "in_possession");
  EXPECT_EQ(cat[8]["extra"], 1);
  // Text ids are accepted only if they are numeric; "x1" raises.
  EXPECT_THROW(player_instruction_catalogue(parse_json(R"({"groups": [{"group": "g", "options": [{"id": "x1"}]}]})")),
               ValueError);
}

// The first argument holds ids 0 to 7 and the second continues at id 8, so (0, 1) has the raw
// value 1 << 8 = 256. Bit 0 is reported by its own flag, not as an unknown id, and does not lower
// the status. An unlisted id does: binary 1010 sets ids 1 and 3, and 3 is not in the catalogue.
TEST(PlayerInstructions, Bits) {
  auto cat = catalogue_fixture();
  Json bit0 = decode_player_instructions(1, 0, cat);
  EXPECT_EQ(bit0, parse_json(R"({"status": "save_consistent", "raw": 1, "instructions": [], "unknown_ids": [], "bit0_set": true})"));
  Json hold = decode_player_instructions(0, 1, cat);
  EXPECT_EQ(hold["instructions"], parse_json(R"([{"id": 8, "key": "HoldPosition", "label": "Hold Position", "group": "movement"}])"));
  EXPECT_EQ(hold["raw"], 256);
  EXPECT_EQ(hold["bit0_set"], false);
  Json partly = decode_player_instructions(0b1010, 1, cat);  // ids 1 and 3 (unknown) and 8
  EXPECT_EQ(partly["status"], "partly_decoded");
  EXPECT_EQ(partly["unknown_ids"], Json::array({3}));
  EXPECT_EQ(partly["instructions"].size(), 2U);
  EXPECT_EQ(partly["instructions"][0]["id"], 1);
}

TEST(PlayerInstructions, MissingOrUnreadableInputIsUnavailable) {
  auto cat = catalogue_fixture();
  Json unavailable = parse_json(R"({"status": "unavailable", "instructions": [], "unknown_ids": []})");
  for (auto [head, first] : std::vector<std::pair<Json, Json>>{
           {Json(), 0}, {0, Json()}, {"1", 0}, {-1, 0}, {0, uint64_t{1} << 56}}) {
    EXPECT_EQ(decode_player_instructions(head, first, cat), unavailable) << dump_json(head) << " " << dump_json(first);
  }
  EXPECT_EQ(decode_player_instructions(Json(), Json()), unavailable);
}

TEST(PlayerInstructions, ShippedLayoutIdsAreDistinct) {
  const Json& layout = knowledge::load_config("fm27_player_instruction_layout.json");
  std::set<uint64_t> ids;
  for (const auto& group : layout["groups"]) {
    for (const auto& option : group["options"]) {
      uint64_t id = option["id"].get<uint64_t>();
      EXPECT_TRUE(ids.insert(id).second) << "id " << id << " would replace another option";
      // Id 0 is the separate flag bit and 64 would not fit into the combined 64 bits, so usable
      // ids run from 1 to 63.
      EXPECT_GE(id, 1U);
      EXPECT_LT(id, 64U);
    }
  }
  auto cat = player_instruction_catalogue();
  for (uint64_t id : ids) {
    // Sets the single bit for this id: below 8 in the first argument, otherwise at id - 8 in the
    // second, so id 63 becomes bit 55. One bit must give exactly one instruction.
    Json d = decode_player_instructions(id < 8 ? (1U << id) : 0, id < 8 ? 0 : (uint64_t{1} << (id - 8)));
    ASSERT_EQ(d["instructions"].size(), 1U) << id;
    EXPECT_EQ(d["instructions"][0]["key"], cat[id]["key"]);
  }
}

}  // namespace
}  // namespace fmk::diagnosis
