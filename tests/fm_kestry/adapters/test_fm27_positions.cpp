/*
 * Checks how position data becomes readable codes, from free text and from integer bit masks. Text
 * goes through the normalisers, which are compared with tables of inputs and results. Masks are
 * decoded against a bit configuration, usually the small one built by config_fixture, and the
 * decoded entries then feed the tactic slot and match position results. The expected statuses
 * depend on which bits that fixture lists, so a change there reaches most of the mask tests. One
 * test walks the shipped configuration instead, and another writes a broken file to a scratch
 * directory.
 */
#include "fm_kestry/adapters/fm27_positions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

// Bit 6 must stay out of this table and bit 9 must stay an empty record, because tests expect both
// to decode as UNKNOWN. Bits 0, 2 and 5 carry three different statuses for the status ranking
// cases.
Json config_fixture() {
  // Sides listed out of bit order on purpose: slots report sides in configuration order.
  return parse_json(R"({
    "position_bits": {
      "0": {"position_code": "GK", "status": "verified"},
      "2": {"position_code": "DC", "status": "save_consistent"},
      "5": {"position_code": "WBL", "status": "unconfirmed"},
      "7": {"position_code": "DM", "status": "save_consistent"},
      "9": {}
    },
    "tactic_sub_side_bits": {
      "18": {"side_code": "R", "status": "save_consistent"},
      "16": {"side_code": "L", "status": "save_consistent"}
    }
  })");
}

// Every entry needs a string "code": indexing a const Json by a missing key is not a checked
// lookup in nlohmann::json.
std::vector<std::string> codes_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p["code"].get<std::string>());
  return out;
}

TEST(PositionNormalisers, SingleCode) {
  struct Case {
    Json in;
    std::string out;
  } cases[] = {
      {" dcl ", "DC"}, {"AMCR", "AMC"}, {"wbl", "WBL"}, {"stc", "ST"}, {"DMCR", "DM"}, {"aml", "AML"},
      {"XYZ", "XYZ"},  {nullptr, ""},   {0, ""},        {"", ""},      {5, "5"},        {false, ""},
      // The game's bracketed sides.
      {"AM(C)", "AMC"}, {"AM (C)", "AMC"}, {"am (c)", "AMC"}, {"D (C)", "DC"}, {"ST (C)", "ST"}, {"WB(R)", "WBR"},
  };
  // Null, 0 and false all give an empty code, while 5 becomes the text "5". An unrecognised code
  // such as "XYZ" passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(normalize_position_code(c.in), c.out) << dump_json(c.in);
}

TEST(PositionNormalisers, CodeLists) {
  struct Case {
    Json in;
    std::vector<std::string> out;
  } cases[] = {
      {"DCL/DCR, ST", {"DC", "ST"}},
      {"DC DM", {"DC DM"}},  // spaces do not separate codes
      {Json::array({"DC", "DC"}), {"DC"}},
      {"", {}},
      {nullptr, {}},
      {Json::array({"stc", 0, "DMCL", "DC/DM"}), {"ST", "DM", "DC/DM"}},  // list items are not split
      {"AMR", {"AMR"}},
      {"/ ,DL//", {"DL"}},
  };
  // Duplicates are dropped after normalising: "DCL/DCR, ST" yields DC, DC, ST and so ends as DC,
  // ST. Empty pieces between separators vanish, which leaves only DL from "/ ,DL//".
  for (const auto& c : cases) EXPECT_EQ(normalize_position_codes(c.in), c.out) << dump_json(c.in);
}

TEST(PositionNormalisers, MemoisedSplitHandsOutFreshLists) {
  auto first = normalize_position_codes(std::string_view("ST/AMC"));
  first.push_back("changed");
  EXPECT_EQ(normalize_position_codes(std::string_view("ST/AMC")), (std::vector<std::string>{"ST", "AMC"}));
}

TEST(PositionNormalisers, MemoSurvivesConcurrentUseAndEviction) {
  // More distinct texts than the memo keeps, from several threads at once.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 5000; ++i) {
        // Each thread gets its own range, 0 to 4999 for the first and 15000 to 19999 for the last,
        // so all 20000 texts differ.
        std::string number = std::to_string(t * 5000 + i);
        std::string text = "dcl/x";
        text += number;
        auto codes = normalize_position_codes(std::string_view(text));
        // For number 17 the text "dcl/x17" must give "DC" and a second code ending in "17". A list
        // that belongs to another text would carry a different number. The size test comes first
        // so that the indexing stays in range.
        if (codes.size() != 2 || codes[0] != "DC" || codes[1].substr(1) != number) ++wrong;
      }
    });
  }
  // Joining first makes the count final, and it keeps the counter alive for as long as the threads
  // hold a reference to it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PositionNormalisers, ComparisonGroups) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"AMCL", "AM"}, {"AML", "AM"}, {"WBR", "WB"}, {"DR", "DR"}, {"STC", "ST"}, {"dcl", "DC"}, {"MCR", "MC"}};
  // Grouping drops the side from AM and WB codes, but DR keeps its R.
  for (const auto& c : cases) EXPECT_EQ(normalize_position_group(Json(c.in)), c.out) << c.in;
}

TEST(PositionMasks, ConfiguredSideAndUnknownBits) {
  Json decoded = decode_position_mask(Json((1U << 2) | (1U << 16) | (1U << 6)), config_fixture());
  // The J delimiter is needed because the text contains a closing bracket followed by a quote,
  // which would end a plain raw string early. Side bit 16 is set in the mask yet adds no entry
  // here.
  EXPECT_EQ(decoded, parse_json(R"J([{"bit": 2, "code": "DC", "status": "save_consistent"},
                                    {"bit": 6, "code": "UNKNOWN(6)", "status": "unavailable"}])J"));
}

TEST(PositionMasks, EmptyRecordCountsAsUnconfigured) {
  EXPECT_EQ(codes_of(decode_position_mask(Json(1U << 9), config_fixture())), (std::vector<std::string>{"UNKNOWN(9)"}));
}

TEST(PositionMasks, InvalidMasksDecodeToNothing) {
  Json too_wide = std::ldexp(1.0, 70);  // wider than 64 bits: arrives as a float
  // The JSON type matters as well as the value: 4.0 is rejected although the integer 4 would
  // select bit 2, and true is not read as 1.
  for (const Json& mask : {Json(), Json("12"), Json(1.5), Json(-1), Json(true), Json(0), too_wide, Json(4.0)}) {
    EXPECT_TRUE(decode_position_mask(mask, config_fixture()).empty()) << dump_json(mask);
  }
}

TEST(PositionMasks, HighestBitIsReadAsUnknown) {
  // This value does not fit a signed 64-bit integer, so it has to stay unsigned all the way
  // through decoding.
  Json mask = uint64_t{1} << 63;
  EXPECT_EQ(codes_of(decode_position_mask(mask, config_fixture())), (std::vector<std::string>{"UNKNOWN(63)"}));
}

TEST(PositionMasks, RecordWithoutItsKeysIsRejected) {
  Json config = parse_json(R"({"position_bits": {"3": {"position_code": "DL"}}})");
  // A partly filled record throws on construction, unlike the empty record of bit 9, which is
  // tolerated. Here the status is absent; below it is the side code.
  EXPECT_THROW(PositionBits{config}, KeyError);
  Json sides = parse_json(R"({"tactic_sub_side_bits": {"16": {"status": "unconfirmed"}}})");
  EXPECT_THROW(PositionBits{sides}, KeyError);
}

TEST(PositionMasks, EveryShippedBitDecodesToItsCode) {
  Json config = load_position_bits();
  PositionBits bits(config);
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(config["position_bits"].empty());
  for (const auto& [key, record] : config["position_bits"].items()) {
    uint64_t bit = std::stoull(key);
    // Must come before the shift, since shifting a 64-bit value by 64 or more is undefined.
    ASSERT_LT(bit, 64U);
    auto decoded = bits.decode(uint64_t{1} << bit);
    ASSERT_EQ(decoded.size(), 1U) << key;
    EXPECT_EQ(decoded[0].code, record["position_code"].get<std::string>());
    EXPECT_EQ(decoded[0].status, record["status"].get<std::string>());
  }
  for (const auto& [key, record] : config["tactic_sub_side_bits"].items()) {
    uint64_t bit = std::stoull(key);
    EXPECT_TRUE(bits.decode(uint64_t{1} << bit).empty()) << "side bit " << key << " must be silent";
    ASSERT_EQ(bits.sides(uint64_t{1} << bit).size(), 1U);
    EXPECT_EQ(bits.sides(uint64_t{1} << bit)[0].side, record["side_code"].get<std::string>());
  }
  // The tactic naming's slot families rest on these two bits.
  EXPECT_EQ(bits.decode(uint64_t{1} << 7)[0].code, "DM");
  EXPECT_EQ(bits.decode(uint64_t{1} << 10)[0].code, "MC");
}

TEST(PositionMasks, LoadErrorsReachTheCaller) {
  testing::ScratchDir dir;
  EXPECT_THROW(load_position_bits(dir / "missing.json"), FileNotFoundError);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(dir / "bad.json") << "{not json";
  EXPECT_THROW(load_position_bits(dir / "bad.json"), ValueError);
}

TEST(TacticSlotPositions, MissingMasksAreUnavailable) {
  Json slot = parse_json(R"({"number": 4})");
  Json d = decode_tactic_slot(slot, config_fixture());
  std::vector<std::string> keys;
  for (const auto& item : d.items()) keys.push_back(item.key());
  // Compares order as well as names, so it relies on Json keeping insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "slot_number", "in_possession_position_codes", "in_possession_sides",
                      "in_possession_position_status", "out_of_possession_position_codes", "out_of_possession_sides",
                      "out_of_possession_position_status", "in_possession_role_index", "in_possession_role_status",
                      "out_of_possession_role_index", "out_of_possession_role_status", "raw_in_possession_role_bits",
                      "raw_out_of_possession_role_bits"}));
  EXPECT_EQ(d["slot_number"], 4);
  EXPECT_TRUE(d["in_possession_position_codes"].empty());
  EXPECT_TRUE(d["out_of_possession_sides"].empty());
  EXPECT_EQ(d["in_possession_position_status"], "unavailable");
  EXPECT_EQ(d["out_of_possession_position_status"], "unavailable");
  EXPECT_TRUE(d["in_possession_role_index"].is_null());
  EXPECT_EQ(d["in_possession_role_status"], "unconfirmed");
  EXPECT_TRUE(d["raw_out_of_possession_role_bits"].is_null());
}

TEST(TacticSlotPositions, RoleBitsGiveAnIndexOnlyForOneSetBit) {
  struct Case {
    Json bits;
    Json index;
  } cases[] = {{8, 3}, {12, nullptr}, {0, nullptr}, {1, 0}, {"8", nullptr}, {-8, nullptr}};
  // 8 is 1 shifted by 3, giving index 3; 12 sets bits 2 and 3, so no single index exists and the
  // result is null.
  for (const auto& c : cases) {
    Json slot = Json::object();
    // Role bits are read from the nested "unknown" object, whereas the position masks sit directly
    // on the slot.
    slot["unknown"] = Json::object({{"in_possession_role_bits", c.bits}});
    Json d = decode_tactic_slot(slot, config_fixture());
    EXPECT_EQ(d["in_possession_role_index"], c.index) << dump_json(c.bits);
    // The raw value is handed back untouched even when no index can be drawn from it, as with "8"
    // or -8.
    EXPECT_EQ(d["raw_in_possession_role_bits"], c.bits);
  }
}

TEST(TacticSlotPositions, PhaseStatusAndSideOrder) {
  struct Case {
    uint64_t mask;
    const char* status;
  } cases[] = {
      {1U << 0, "save_consistent"},  // only verified entries
      {(1U << 2) | (1U << 16), "save_consistent"},
      {(1U << 5) | (1U << 6), "unconfirmed"},  // unconfirmed beats unavailable
      {(1U << 2) | (1U << 6), "unavailable"},
      {1U << 16, "save_consistent"},  // a side alone still counts as an entry
  };
  // One status stands for the whole phase: unconfirmed wins over unavailable, which wins over
  // save_consistent. Bits 5 and 6 together give unconfirmed, while bits 2 and 6 give unavailable.
  // A verified entry on its own is reported as save_consistent.
  for (const auto& c : cases) {
    Json slot = Json::object({{"in_possession_mask", c.mask}});
    EXPECT_EQ(decode_tactic_slot(slot, config_fixture())["in_possession_position_status"], c.status) << c.mask;
  }
  // Reading the mask from its lowest bit would put 16 first; the expected list starts with 18
  // because the fixture does.
  Json slot = Json::object({{"out_of_possession_mask", (1U << 2) | (1U << 16) | (1U << 18)}});
  Json sides = decode_tactic_slot(slot, config_fixture())["out_of_possession_sides"];
  EXPECT_EQ(sides, parse_json(R"([{"bit": 18, "side": "R", "status": "save_consistent"},
                                  {"bit": 16, "side": "L", "status": "save_consistent"}])"));
}

TEST(MatchPosition, DecodedTextAndStatus) {
  struct Case {
    Json mask;
    const char* text;
    const char* status;
  } cases[] = {
      {0, "UNKNOWN(0)", "unavailable"},
      {"4", "UNKNOWN", "unavailable"},
      {nullptr, "UNKNOWN", "unavailable"},
      {1U << 16, "UNKNOWN(65536)", "unavailable"},  // only a side bit
      {(1U << 2) | (1U << 7), "DC/DM", "save_consistent"},
      {(1U << 2) | (1U << 6), "DC/UNKNOWN(6)", "unavailable"},
      {(1U << 5) | (1U << 6), "WBL/UNKNOWN(6)", "unconfirmed"},
  };
  // The fixture is a temporary that is gone after this line, so the table must not depend on it
  // while the loop runs.
  PositionBits bits(config_fixture());
  for (const auto& c : cases) {
    // An integer mask without any position shows its value, as in UNKNOWN(65536), while text or
    // null gives a bare UNKNOWN. A lone side bit is unavailable here, although a tactic slot
    // reports the same mask as save_consistent.
    auto [text, status] = decode_match_position(c.mask, bits);
    EXPECT_EQ(text, c.text) << dump_json(c.mask);
    EXPECT_EQ(status, c.status) << dump_json(c.mask);
  }
}

}  // namespace
}  // namespace fmk::adapters
