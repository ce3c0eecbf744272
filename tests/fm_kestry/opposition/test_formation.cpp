/*
 * Checks how lineup shapes are derived and turned into advice. Position masks of the starters are
 * decoded through a bit table into a shape text per match; certain shapes give a mode and a set of
 * shape families. analyse_shapes sets the opponent's families against the shape of our saved
 * tactic, and plan_evidence_guard drops proposals without evidence of our own or beyond the cap.
 * Further tests cover the default bit table, the target forward and the check for player blocks
 * from both teams. Masks and statuses come first, because a shape that is not certain must not
 * reach the later steps.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/formation.hpp"
#include "support/install.hpp"

namespace fmk::opposition {
namespace {

// Keys are bit numbers, not mask values. Bit 4 is present but unconfirmed, and bits 5, 6 and 13
// are absent; the cases below rely on both kinds of gap.
const Json kBits = Json::parse(R"({"position_bits": {
  "0": {"position_code": "GK", "status": "save_consistent"}, "1": {"position_code": "DR", "status": "save_consistent"},
  "2": {"position_code": "DC", "status": "save_consistent"}, "3": {"position_code": "DL", "status": "save_consistent"},
  "4": {"position_code": "WBR", "status": "unconfirmed"},    "7": {"position_code": "DM", "status": "save_consistent"},
  "8": {"position_code": "MR", "status": "save_consistent"}, "9": {"position_code": "ML", "status": "save_consistent"},
  "10": {"position_code": "MC", "status": "save_consistent"}, "11": {"position_code": "AMR", "status": "save_consistent"},
  "12": {"position_code": "AML", "status": "save_consistent"}, "14": {"position_code": "ST", "status": "save_consistent"}}})");

// Each mask is 1 shifted left by its bit number in kBits: DM is bit 7, so 128, and ST is bit 14,
// so 16384. Change the two together.
constexpr int64_t GK = 1, DR = 2, DC = 4, DL = 8, DM = 128, MR = 256, ML = 512, MC = 1024, AMR = 2048, AML = 4096,
                  ST = 16384;

// Adds one starter row per mask, so the number of masks is the number of starters. Masks are Json
// so that a case can pass text where a number belongs.
void add_match(std::vector<Json>& rows, const std::string& team, const std::string& key, const std::string& date,
               const std::vector<Json>& masks) {
  for (const Json& m : masks)
    rows.push_back(Json{{"match_key", key}, {"date", date}, {"team_id", team}, {"position_mask", m},
                        {"position_mask_status", "save_consistent"}, {"started", "True"}});
}

std::vector<Json> base_eleven() { return {GK, DR, DC, DC, DL, MC, MC, AMR, AML, ST, ST}; }

TEST(LineupShape, DecodesEachStarterSlot) {
  struct Case {
    Json last_mask;
    const char* shape;
    int uncertain;
    const char* status;
  };
  // Only the second striker's slot varies. A slot enters the shape when exactly one approved bit
  // remains, so ST | DC loses a striker while ST | 32 keeps it but is marked uncertain. Bit 20
  // does not disturb the slot. One uncertain slot still leaves the match usable.
  const Case cases[] = {
      {ST, "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-2ST", 0, "save_consistent (derived)"},
      {ST | (1 << 20), "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-2ST", 0, "save_consistent (derived)"},
      {ST | DC, "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-1ST", 1, "save_consistent (derived)"},  // two approved bits
      {MR, "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-1ST", 1, "save_consistent (derived)"},       // counted, uncertain bit
      {ST | 32, "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-2ST", 1, "save_consistent (derived)"},  // uncertain bit 5
      {16, "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-1ST", 1, "save_consistent (derived)"},       // unconfirmed bit only
      {"wide", "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-1ST", 1, "save_consistent (derived)"},   // not an integer
  };
  for (const Case& c : cases) {
    std::vector<Json> masks = base_eleven();
    masks.back() = c.last_mask;
    std::vector<Json> rows;
    add_match(rows, "7", "m1", "2027-01-01", masks);
    const Json shape = lineup_shape(rows, "7", kBits);
    const Json& match = shape["matches"][0];
    EXPECT_EQ(match["shape"], c.shape) << c.last_mask;
    EXPECT_EQ(match["uncertain_slots"], c.uncertain) << c.last_mask;
    EXPECT_EQ(match["status"], c.status) << c.last_mask;
  }
  std::vector<Json> rows;
  std::vector<Json> marked = base_eleven();
  marked.back() = ST | (1 << 20);
  add_match(rows, "7", "m1", "2027-01-01", marked);
  // 0x100000 is bit 20, set on one striker here. The marks are tallied by the decoded position,
  // and 0x200000 keeps an empty entry when no starter carries it.
  EXPECT_EQ(lineup_shape(rows, "7", kBits)["high_bit_frequency"],
            Json::parse(R"({"0x100000": {"ST": 1}, "0x200000": {}})"));
}

TEST(LineupShape, UncertainMatchesStayOutOfTheMode) {
  std::vector<Json> rows;
  std::vector<Json> wide_pair = base_eleven();
  // MR and ML are approved bits, yet a wide midfielder is left uncertain. Two such slots go past
  // the one that is tolerated, so the whole match drops out.
  wide_pair[7] = MR;  // two wide midfielders: two uncertain slots
  wide_pair[8] = ML;
  add_match(rows, "7", "m1", "2027-01-01", wide_pair);
  std::vector<Json> ten = base_eleven();
  ten.pop_back();
  add_match(rows, "7", "m2", "2027-01-08", ten);
  add_match(rows, "8", "m3", "2027-01-08", base_eleven());  // another team
  const Json shape = lineup_shape(rows, "7", kBits);
  EXPECT_TRUE(shape["mode"].is_null());
  EXPECT_EQ(shape["status"], "uncertain");
  // coverage counts both matches of team 7, while coverage_n counts those fit for the mode: m1 has
  // two uncertain slots and m2 only ten starters. The match of team 8 enters neither count.
  EXPECT_EQ(shape["coverage"], 2);
  EXPECT_EQ(shape["coverage_n"], 0);
  EXPECT_EQ(shape["reason"], "No certain 11-starter match shapes with approved position masks.");
  // No rows at all is unavailable, which differs from having rows that cannot be settled.
  EXPECT_EQ(lineup_shape({}, "7", kBits)["status"], "unavailable");
  EXPECT_EQ(lineup_shape(rows, nullptr, kBits)["reason"], "team and match identifiers are required for player rows");
}

TEST(LineupShape, StartersWithoutTheStartedColumn) {
  // Minutes decide: a substitute (came on) is no starter; minutes that are not a number count as missing.
  std::vector<Json> rows;
  add_match(rows, "7", "m1", "2027-01-01", base_eleven());
  for (Json& r : rows) r.erase("started");
  rows[0]["minutes"] = "90";
  rows[1]["minutes"] = "n/a";
  rows[2]["minutes"] = "30";
  rows[2]["came_on_at_minute"] = "60";
  // An empty mask also rules a player out. With the substitute in row 2 that leaves 11 - 2 = 9
  // starters; row 1 and the rows without minutes still count. Nine is short of eleven, so the
  // match is uncertain.
  rows[3]["position_mask"] = "0";
  const Json match = lineup_shape(rows, "7", kBits)["matches"][0];
  EXPECT_EQ(match["starters"], 9);
  EXPECT_EQ(match["status"], "uncertain");
}

TEST(LineupShape, TiedShapesTakeTheOneSeenFirstByDate) {
  std::vector<Json> back_three = {GK, DR, DC, DC, DC, DL, MC, MC, AMR, AML, ST};
  std::vector<Json> rows;
  add_match(rows, "7", "later", "2027-01-09", back_three);  // first in the file, later in time
  add_match(rows, "7", "earlier", "2027-01-02", base_eleven());
  // Each shape occurs once. Rows are put in date order before the tie is broken, so the base
  // eleven of 2027-01-02 wins although it was added second.
  const Json shape = lineup_shape(rows, "7", kBits);
  EXPECT_EQ(shape["mode"], "1GK-2DC-1DR-1DL-2MC-1AMR-1AML-2ST");
  EXPECT_EQ(shape["frequency"], 1);
  EXPECT_EQ(shape["matches"][0]["match_id"], "earlier");
}

TEST(ShapeFamilies, ShareAndSampleGate) {
  Json matches = Json::array();
  auto add = [&matches](const char* shape, int n) {
    for (int i = 0; i < n; ++i) matches.push_back(Json{{"shape", shape}, {"status", "save_consistent (derived)"}});
  };
  // The names of the families come from the counts: 3DC gives the back three, DR and DL beside it
  // give five at the back, and the lack of wide attackers makes it narrow.
  add("1GK-3DC-1DR-1DL-2MC-2ST", 3);                 // 0.3: back three, five at the back, narrow
  add("1GK-2DC-1DR-1DL-2DM-1AMR-1AML-1ST", 2);       // 0.2: below the share
  add("1GK-2DC-1DR-1DL-1DM-2MC-1AMR-1AML-1ST", 5);   // single pivot, wide
  // Must not count towards the total: 3 of 10 meets the share of 0.3 exactly, while 3 of 11 would
  // fall to about 0.27 and lose the back-three families.
  matches.push_back(Json{{"shape", "1GK-2DC-2DM-2ST"}, {"status", "uncertain"}});
  std::vector<std::string> got;
  for (const Json& f : assign_shape_families(matches, 5, 0.3)) got.push_back(f["style_id"]);
  EXPECT_EQ(got, (std::vector<std::string>{"single_pivot", "wide_overload", "three_at_back_build_up",
                                           "five_at_back_block", "narrow_system"}));
  // The list has eleven entries but only ten are certain, so a minimum of 11 is not met and no
  // family is given.
  EXPECT_TRUE(assign_shape_families(matches, 11, 0.3).empty());
}

TEST(ShapeRows, ConditionOnOurShape) {
  struct Case {
    const char* cause;
    const char* shape;
    bool applies;
  };
  // The wide-attacker rule needs two such players in total, so 2AMR passes without an AML and a
  // single AMR fails. A cause the function does not know never applies.
  const Case cases[] = {{"our_single_pivot_vs_double_pivot", "1GK-2DC-1DM-2ST", true},
                        {"our_single_pivot_vs_double_pivot", "1GK-2DC-2DM-2ST", false},
                        {"our_back_three_vs_wide_overload", "1GK-3DC-1DR-1DL", true},
                        {"our_wide_attackers_vs_narrow_system", "1GK-1AMR-1AML", true},
                        {"our_wide_attackers_vs_narrow_system", "1GK-2AMR", true},
                        {"our_wide_attackers_vs_narrow_system", "1GK-1AMR", false},
                        {"anything_else", "1GK-1DM", false}};
  for (const Case& c : cases) EXPECT_EQ(_shape_cause_applies(c.cause, _shape_counts(Json(c.shape))), c.applies) << c.cause << c.shape;
  EXPECT_EQ(_shape_counts(Json("1GK-2AMC-1AMC")).at("AMC"), 1);  // a later pair replaces an earlier one
}

TEST(EvidenceGuard, NeedsOwnEvidenceAndStatesTheConfiguredCap) {
  const Json adjustments = Json::parse(R"([{"text": "a", "our_evidence_ids": ["our_shape:X"]},
    {"text": "b", "our_evidence_ids": ["opponent:Y"]}, {"text": "c", "our_evidence_ids": ["our_shape:X"]}])");
  // Proposal b cites only the opponent and falls at either cap. With a cap of 1, a uses up the
  // place and c is rejected for the cap; with 3, both a and c stay, so the empty text is never
  // compared.
  for (const auto& [cap, text] : {std::pair{1, "Adjustment cap is one."}, std::pair{3, ""}}) {
    const GuardResult g = plan_evidence_guard(adjustments, {"our_shape:X"}, cap);
    EXPECT_EQ(g.rejected[0]["reason"], "No finding, own shape/slot, or record-vs-cluster evidence.");
    EXPECT_EQ(g.kept.size(), cap == 1 ? 1u : 2u);
    if (cap == 1) {
      EXPECT_EQ(g.rejected[1]["reason"], text);
    }
  }
  EXPECT_EQ(plan_evidence_guard(adjustments, {"our_shape:X"}, 12).rejected.size(), 1u);
}

// Builds a saved tactic with one position code per slot. The entry for team_slot 1 comes first and
// has no slots, so code that takes the first tactic instead of the one with team_slot 0 finds no
// shape.
Json tactic_of(const std::vector<const char*>& codes) {
  Json slots = Json::array();
  for (const char* c : codes)
    slots.push_back(Json{{"in_possession_position_codes", Json::array({Json{{"code", c}, {"status", "save_consistent"}}})}});
  return Json{{"tactics", Json::array({Json{{"team_slot", 1}, {"slots", Json::array()}},
                                        Json{{"team_slot", 0}, {"slots", slots}}})}};
}

TEST(ShapeAnalysis, InteractionOnlyWithOwnShapeSupport) {
  const Json formation = Json::parse(R"({"starter_count": 11, "maximum_uncertain_slots": 1, "mode_minimum_matches": 1,
    "mode_share": 0.3, "target_forward": {"minimum_striker_minutes": 900}})");
  // Each row joins a condition on our shape, chosen by cause_id, to an opponent family in profile.
  // The second row names a family the opponent does show, so that only our own shape can rule it
  // out.
  const Json rows_config = Json::parse(R"([
    {"cause_id": "our_single_pivot_vs_double_pivot", "profile": "double_pivot", "direction": "Partner the pivot", "risk": "r"},
    {"cause_id": "our_back_three_vs_wide_overload", "profile": "double_pivot", "direction": "Cover the channels"},
    {"cause_id": "our_wide_attackers_vs_narrow_system", "profile": "narrow_system", "direction": "Stay wide"}])");
  std::vector<Json> rows;
  // Two DM make the double pivot, and no AMR or AML makes it narrow, so both profiles in
  // rows_config are observed from this single match.
  add_match(rows, "9", "m1", "2027-01-01", {GK, DR, DC, DC, DL, DM, DM, MC, MC, ST, ST});  // double pivot, narrow
  const Json our_tactic = tactic_of({"GK", "DR", "DC", "DC", "DL", "DM", "MC", "MC", "AMR", "AML", "ST"});

  // The opponent's id comes before ours. Our shape is read from the tactic, which is why rows
  // needs no match of team 7.
  const ShapeAnalysis s = analyse_shapes(rows, our_tactic, "9", "7", formation, kBits, rows_config, 3);
  EXPECT_EQ(s.our_shape["shape"], "1GK-2DC-1DR-1DL-1DM-2MC-1AMR-1AML-1ST");
  EXPECT_EQ(s.target_forward, Json::parse(R"({"assigned": false, "minimum_striker_minutes": 900})"));
  ASSERT_EQ(s.shape_matrix.size(), 2u);  // the pivot row and the wide row apply; the back-three row does not
  EXPECT_EQ(s.shape_matrix[0]["opponent_shape"], "1GK-2DC-1DR-1DL-2DM-2MC-2ST");
  EXPECT_EQ(s.shape_matrix[0]["risk"], "r");
  EXPECT_EQ(s.shape_matrix[0]["opponent_family_observed"], true);
  ASSERT_EQ(s.adjustments.size(), 2u);
  EXPECT_EQ(s.adjustments[0]["our_evidence_ids"], Json::array({"our_shape:1GK-2DC-1DR-1DL-1DM-2MC-1AMR-1AML-1ST"}));
  // Our two DC do not meet the back-three condition, so that row ends here with a reason instead
  // of vanishing.
  ASSERT_EQ(s.rejected.size(), 1u);
  EXPECT_EQ(s.rejected[0]["reason"], "Opponent shape family alone has no matching own-shape evidence.");

  const ShapeAnalysis capped = analyse_shapes(rows, our_tactic, "9", "7", formation, kBits, rows_config, 1);
  EXPECT_EQ(capped.adjustments.size(), 1u);
  // Both fitting rows compete for one place. The cap is applied after the shape conditions, so its
  // rejection comes last in the list.
  EXPECT_EQ(capped.rejected.back()["reason"], "Adjustment cap is one.");

  // Without a tactic nothing can be matched: the rows are neither applied nor rejected, yet the
  // opponent's families are still reported.
  const ShapeAnalysis no_tactic = analyse_shapes(rows, Json::object(), "9", "7", formation, kBits, rows_config, 3);
  EXPECT_EQ(no_tactic.our_shape["reason"], "No saved tactic slots.");
  EXPECT_TRUE(no_tactic.shape_matrix.empty());
  EXPECT_TRUE(no_tactic.rejected.empty());
  EXPECT_FALSE(no_tactic.opponent_families.empty());
}

TEST(PositionConfig, DefaultIsTheInstalledFile) {
  testing::ScratchInstall install;
  // A null argument asks for the installed file. The same question is put again after the copy, so
  // an empty first answer must not be remembered.
  EXPECT_TRUE(_position_config(nullptr).empty());  // none installed: no approved bits
  install.copy_config({"fm27_position_bits.json"});
  const auto bits = _position_config(nullptr);
  EXPECT_EQ(bits.at(0), "GK");
  EXPECT_EQ(bits.count(4), 0u);  // unconfirmed
}

Json striker(const char* id, const char* position, double rate, double minutes, const char* status = "save_consistent") {
  return Json{{"player_id", id}, {"position", position}, {"position_status", "verified"}, {"headers_won_per90", rate},
              {"headers_won_per90_status", status}, {"minutes", minutes}};
}

TEST(TargetForward, LeagueQuantileAndMinuteGates) {
  // The gate of 900 minutes includes its limit: l1 with exactly 900 belongs to the league sample
  // and short with 899 does not. Leaving l1 out would move the target to 3.5, and letting in the
  // 9.0 of short would move it to 4.0. The unavailable rate of hidden is ignored however large it
  // is.
  const Json rules = {{"minimum_striker_minutes", 900}, {"target_forward_percentile", 75}};
  const std::vector<Json> league = {striker("l1", "ST", 1.0, 900), striker("l2", "ST", 2.0, 1000),
                                    striker("l3", "ST", 3.0, 1000), striker("l4", "ST", 4.0, 1000),
                                    striker("short", "ST", 9.0, 899), striker("hidden", "ST", 9.0, 2000, "unavailable")};
  // Target: position 3 x 0.75 = 2.25 between 3.0 and 4.0, so 3.25.
  struct Case {
    Json row;
    bool assigned;
  };
  // Position codes match in lower case, and FC counts as a striker. A rate equal to the target of
  // 3.25 is enough, while 3.2 is not. An AMC, or a striker below 900 minutes, fails even at 5.0.
  const Case cases[] = {{striker("o", "st", 3.5, 950), true},   {striker("o", "FC", 3.25, 950), true},
                        {striker("o", "ST", 3.2, 950), false},  {striker("o", "AMC", 5.0, 950), false},
                        {striker("o", "ST", 5.0, 800), false}};
  for (const Case& c : cases) {
    const Json r = assign_target_forward({c.row}, league, rules);
    EXPECT_EQ(r["assigned"], c.assigned) << c.row;
    EXPECT_EQ(r["status"], c.assigned ? "analytical_hypothesis" : "unavailable");
  }
  // Three of the four league values, 1, 2 and 3, lie below 3.5, hence 75. This is the player's own
  // standing and matches the configured percentile only by the choice of data.
  EXPECT_EQ(assign_target_forward({striker("o", "ST", 3.5, 950)}, league, rules)["players"][0]["league_percentile"], 75.0);
  // With no league sample there is no target to reach, so nobody is assigned.
  EXPECT_FALSE(assign_target_forward({striker("o", "ST", 3.5, 950)}, {}, rules)["assigned"]);
}

TEST(TwoSidedBlocks, BothTeamsInOneMatch) {
  auto block = [](const char* team, const char* match, Json mask) {
    return Json{{"team_id", team}, {"match_key", match}, {"raw_position_mask", mask}, {"position_status", "save_consistent"}};
  };
  // Both teams need a row with a mask under the same match key. The cases that follow each break
  // one condition: different matches, a null mask, a row with neither mask nor status, and a null
  // team id.
  EXPECT_TRUE(has_two_sided_player_blocks({block("7", "m1", 1), block("9", "m1", 4)}, "7", "9"));
  EXPECT_FALSE(has_two_sided_player_blocks({block("7", "m1", 1), block("9", "m2", 4)}, "7", "9"));
  EXPECT_FALSE(has_two_sided_player_blocks({block("7", "m1", 1), block("9", "m1", nullptr)}, "7", "9"));
  EXPECT_FALSE(has_two_sided_player_blocks({block("7", "m1", 1), Json{{"team_id", "9"}, {"match_key", "m1"}}}, "7", "9"));
  EXPECT_FALSE(has_two_sided_player_blocks({block("7", "m1", 1), block("9", "m1", 4)}, nullptr, "9"));
}

}  // namespace
}  // namespace fmk::opposition
