/*
 * Checks the planning functions that place players in tactic slots, score them for their roles,
 * and judge whether team instructions suit the units that carry them out. Most tests turn a small
 * tactic into PlanSlot values with current_slots, pair them with a squad and a starter map, and
 * compare the resulting rows with numbers worked out by hand. Placement is also compared with an
 * exhaustive search. The instruction tests share UnitWorld, whose slots, league pool and rules are
 * tuned together, so changing one value there moves expectations in several tests.
 */
#include "fm_kestry/diagnosis/vantor_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>

#include "fm_kestry/common/errors.hpp"
#include "support/scratch.hpp"

namespace fmk::vantor_plan {
namespace {

// Every ordered placement of the players into distinct slots: the highest sum (summed in player
// order), then the lexicographically smallest slot sequence.
std::vector<size_t> brute_force(const std::vector<std::vector<double>>& fits, size_t slots) {
  // Holds a permutation of the slot indices, starting in sorted order because next_permutation
  // visits every ordering only from there.
  std::vector<size_t> cols(slots);
  std::iota(cols.begin(), cols.end(), 0);
  std::vector<size_t> best;
  double best_sum = 0;
  do {
    // Player i gets the i-th entry, so there must be at least as many slots as players. With fewer
    // players the same prefix turns up more than once, which is harmless because a repeat never
    // beats itself.
    std::vector<size_t> take(cols.begin(), cols.begin() + static_cast<long>(fits.size()));
    double sum = 0;
    for (size_t i = 0; i < fits.size(); ++i) sum += fits[i][take[i]];
    // The empty check accepts the first placement even when its sum is 0, the starting value of
    // best_sum. On equal sums the smaller sequence wins: two players with fit 1 everywhere score 2
    // both ways, and {0, 1} is kept over {1, 0}.
    if (best.empty() || sum > best_sum || (sum == best_sum && take < best)) {
      best = take;
      best_sum = sum;
    }
  } while (std::next_permutation(cols.begin(), cols.end()));
  return best;
}

TEST(DerivedStarters, GroupPlacementAgreesWithTheFullSearch) {
  // The fixed seed repeats the same 400 rounds on every run, so a failing round number can be
  // reproduced.
  std::mt19937 rng(29);
  for (int round = 0; round < 400; ++round) {
    // At most seven slots keeps the full search at 5040 orderings a round.
    const size_t slots = 1 + rng() % 7;
    // Between 1 and slots, since brute_force cannot place more players than there are slots.
    const size_t players = 1 + rng() % slots;
    std::vector<std::vector<double>> fits(players, std::vector<double>(slots));
    // Coarse values so that equal sums, and with them the tie-break, come up often.
    for (auto& row : fits)
      for (double& f : row) f = static_cast<double>(rng() % 4) * 12.5;
    // The comparison of sums is exact. That works because the fits are multiples of 12.5, which
    // doubles hold and add without rounding.
    EXPECT_EQ(_place_group(fits, slots), brute_force(fits, slots)) << "round " << round;
  }
}

TEST(DerivedStarters, LargeGroupsStayCheap) {
  // Eighteen slots would be 6.4e15 orderings; the subset search visits 2^18 states.
  std::vector<std::vector<double>> fits(18, std::vector<double>(18, 1.0));
  // Only the reversed diagonal holds 2.0, so the best sum is 36 and exactly one placement reaches
  // it; no tie-break is involved.
  for (size_t i = 0; i < 18; ++i) fits[i][17 - i] = 2.0;
  const std::vector<size_t> cols = _place_group(fits, 18);
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(cols[i], 17 - i);
}

// Hand-made role catalogue: a centre-back in each phase and a covering centre-back.
Json role(const char* id, const char* phase, const char* name, const char* position) {
  return {{"role_id", id}, {"phase", phase}, {"role_name", {{"en", name}}},
          {"eligible_positions_status", "user_mapped"}, {"eligible_positions", Json::array({position})}};
}
// The id in fm27_keys is what ties a profile to the role with the same role_id. The core attribute
// carries 0.75 of the fit and the supporting one 0.25.
Json profile(const char* id, const char* phase, const char* name, const char* core, const char* supporting) {
  return {{"fm27_keys", Json::array({id})}, {"phase", phase}, {"fm27_name_en", name},
          {"core", Json::array({core})}, {"supporting", Json::array({supporting})},
          {"weights", {{"core_total", 0.75}, {"supporting_total", 0.25}}}};
}
// In possession there is one role at DC and out of possession there are two, so a better
// alternative role can turn up only in the OOP rows.
const Json kRoles = Json::array({role("10", "IP", "Centre-Back", "DC"), role("20", "OOP", "Centre-Back", "DC"),
                                 role("21", "OOP", "Covering Centre-Back", "DC")});
const Json kProfiles = Json::array({profile("10", "IP", "Centre-Back", "Tackling", "Heading"),
                                    profile("20", "OOP", "Centre-Back", "Marking", "Heading"),
                                    profile("21", "OOP", "Covering Centre-Back", "Marking", "Pace")});
const Json kCfg = {{"position_familiarity", {{"natural", 1.0}, {"accomplished", 0.9}, {"other", 0.5}}}};

// Players are natural at DC only, so at DC the familiarity factor is 1.0 and the fits can be
// worked out from the attributes alone.
Json player(const char* id, double tackling, double marking, double heading, double pace) {
  return {{"player_id", id}, {"name", std::string("P") + id}, {"natural_positions", Json::array({"DC"})},
          {"accomplished_positions", Json::array()},
          {"attributes", {{"Tackling", tackling}, {"Marking", marking}, {"Heading", heading}, {"Pace", pace}}}};
}

// A null oop_code leaves the key out altogether, which is how the fallback to the in-possession
// code gets tested; a null role name is written as JSON null instead.
Json tactic_slot(const char* ip_code, const char* oop_code, const char* ip_role, const char* oop_role) {
  Json s = {{"in_possession_position_codes", Json::array({{{"code", ip_code}}})},
            {"ip_role_name", ip_role ? Json(ip_role) : Json(nullptr)},
            {"oop_role_name", oop_role ? Json(oop_role) : Json(nullptr)}};
  if (oop_code) s["out_of_possession_position_codes"] = Json::array({{{"code", oop_code}}});
  return s;
}

TEST(AttributeLens, CurrentSlotsReadCodesAndNumbers) {
  Json tactic = {{"slots", Json::array({tactic_slot("dc", nullptr, "Centre-Back", "Centre-Back"),
                                        tactic_slot("UNKNOWN_7", "DM", "Centre-Back", "Centre-Back")})}};
  // Slot 1 has no number of its own and takes its place in the list, counted from 1; this one must
  // keep the explicit 9.
  tactic["slots"][1]["slot_number"] = 9;
  // Neither code of this slot names a position, in upper or lower case, so the in-possession
  // position stays empty while DM is still read for the other phase.
  tactic["slots"][1]["in_possession_position_codes"].push_back({{"code", "unknown"}});
  const std::vector<PlanSlot> slots = current_slots(tactic);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].slot_number, 1);
  EXPECT_EQ(slots[0].ip_position, "DC");
  EXPECT_EQ(slots[0].oop_position, "DC");  // falls back to the in-possession code
  EXPECT_EQ(slots[1].slot_number, 9);
  EXPECT_FALSE(slots[1].ip_position.has_value());
  EXPECT_EQ(slots[1].oop_position, "DM");
}

TEST(AttributeLens, RoleFitRows) {
  const Json tactic = {{"slots", Json::array({tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back"),
                                              tactic_slot("UNKNOWN", "DC", "Centre-Back", "Centre-Back"),
                                              tactic_slot("DC", nullptr, "Libero", "Centre-Back"),
                                              tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back")})}};
  const std::vector<PlanSlot> slots = current_slots(tactic);
  SquadMap squad;
  squad["1"] = player("1", 12, 5, 5, 20);   // a quick defender who marks poorly
  squad["2"] = player("2", 12, 18, 12, 8);  // the squad's best marker
  squad["3"] = player("3", 10, 10, 10, 10);
  const StarterMap starters = {{1, "1"}, {2, "3"}, {3, "2"}};  // slot 4 has nobody
  // Each slot gives an IP row followed by an OOP row, so slot n sits at rows[2n-2] and rows[2n-1]:
  // rows[3] is slot 2 out of possession, rows[6] is slot 4 in possession.
  const Json rows = role_fit(slots, starters, squad, 10.0, &kRoles, &kProfiles, &kCfg);
  ASSERT_EQ(rows.size(), 8u);
  const Json& oop = rows[1];
  EXPECT_EQ(oop.at("phase"), "OOP");
  EXPECT_EQ(oop.at("status"), "evaluated");
  EXPECT_EQ(oop.at("role_id"), "20");
  // An attribute a scores (a - 1) / 19 of 100, so 5 gives 21.05 for both parts and the weights
  // change nothing.
  EXPECT_EQ(oop.at("assigned_fit"), 21.1);               // marking 5, heading 5
  EXPECT_EQ(oop.at("best_role"), "Covering Centre-Back");  // marking 5, pace 20
  // 0.75 x 21.05 + 0.25 x 100 = 40.79, since pace 20 is the top of the scale.
  EXPECT_EQ(oop.at("best_role_fit"), 40.8);
  EXPECT_EQ(oop.at("best_squad_player"), "P2");
  EXPECT_TRUE(oop.at("flagged"));
  EXPECT_FALSE(rows[0].at("flagged"));  // no other IP role at DC
  EXPECT_TRUE(rows[0].at("best_role").is_null());
  // The unknown code blocks only this phase; the OOP row of the same slot has DC and is evaluated.
  EXPECT_EQ(rows[2].at("reason"), "no position");
  EXPECT_EQ(rows[3].at("status"), "evaluated");
  // Libero is not in the catalogue, so the slot has a starter and a position and still cannot be
  // scored.
  EXPECT_EQ(rows[4].at("reason"), "assigned role cannot be scored (no attribute profile)");
  EXPECT_EQ(rows[6].at("reason"), "no starter");
  EXPECT_TRUE(rows[6].at("starter").is_null());

  // Without familiarity factors nothing can be scored and nothing is flagged.
  const Json empty_cfg = Json::object();
  const Json bare = role_fit(slots, starters, squad, 10.0, &kRoles, &kProfiles, &empty_cfg);
  // Missing factors give an unavailable row with no reason key, unlike the rows above, so a reader
  // of these rows must not assume that reason is there.
  EXPECT_EQ(bare[1].at("status"), "unavailable");
  EXPECT_FALSE(bare[1].contains("reason"));
  EXPECT_FALSE(bare[1].at("flagged"));
}

TEST(AttributeLens, DerivedStartersFromTheSlotJoin) {
  const Json tactic = {{"slots", Json::array({tactic_slot("DC", nullptr, "Centre-Back", "Covering Centre-Back"),
                                              tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back"),
                                              tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back")})}};
  const std::vector<PlanSlot> slots = current_slots(tactic);
  SquadMap squad;
  squad["1"] = player("1", 10, 10, 10, 20);  // quick: suits the covering role of slot 1
  squad["2"] = player("2", 10, 10, 10, 5);
  squad["3"] = player("3", 10, 10, 10, 10);
  // The entries mix string and numeric ids, list the same slots as [2, 1] and [1, 2], and include
  // a null group, so ids and groups have to be normalised before players can be pooled.
  const Json diagnosis = Json::parse(R"({"role_slot_join": {"players": [
      {"player_id": "2", "starts": 20, "modal_slot_group": [2, 1]},
      {"player_id": 1, "starts": 18, "modal_slot_group": [1, 2]},
      {"player_id": "4", "starts": 30, "modal_slot_group": [3]},
      {"player_id": "3", "starts": 5, "modal_slot_group": [1, 2]},
      {"player_id": "3", "starts": 9, "modal_slot_group": [3]},
      {"player_id": "9", "starts": 9, "modal_slot_group": null}]}})");
  // Players 2 and 1 share slots 1 and 2 and beat player 3, who has 5 starts there but gets slot 3
  // through his other entry. In the covering role player 1 scores 0.75 x 47.37 + 0.25 x 100 = 60.5
  // against 40.8 for player 2; in slot 2 they are level, so player 1 goes to slot 1.
  const StarterMap got = derived_starters(diagnosis, slots, squad, &kCfg, &kRoles, &kProfiles);
  // Player 4 is not in the squad; player 3's group of two keeps the two with most starts.
  EXPECT_EQ(got, (StarterMap{{1, "1"}, {2, "2"}, {3, "3"}}));
  // A diagnosis without the slot join gives no starters rather than an error.
  EXPECT_TRUE(derived_starters(Json::object(), slots, squad, &kCfg, &kRoles, &kProfiles).empty());
  // With no fits the tie-break alone places them: the first-ordered player takes the lower slot.
  const Json empty_cfg = Json::object();
  // Player 2 comes first because he has 20 starts against 18, which reverses slots 1 and 2
  // compared with the scored placement.
  EXPECT_EQ(derived_starters(diagnosis, slots, squad, &empty_cfg, &kRoles, &kProfiles),
            (StarterMap{{1, "2"}, {2, "1"}, {3, "3"}}));
}

TEST(AttributeLens, AStarterWhoMissesTheMatchGivesWayToTheBestFit) {
  const Json tactic = {{"slots", Json::array({tactic_slot("DC", nullptr, "Centre-Back", "Covering Centre-Back"),
                                              tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back")})}};
  const std::vector<PlanSlot> slots = current_slots(tactic);
  // Player 1 is injured (not in the squad the call picks from); 2 starts elsewhere; 4 is quicker than 3.
  SquadMap squad;
  squad["2"] = player("2", 10, 10, 10, 10);
  squad["3"] = player("3", 10, 10, 10, 5);
  squad["4"] = player("4", 10, 10, 10, 20);
  StarterMap starters = {{1, "1"}, {2, "2"}};
  // Players 3 and 4 are the candidates, as player 2 already holds slot 2. Slot 1 wants the
  // covering role, where pace counts: player 4 scores 60.5 there and player 3 scores 40.8.
  const auto refills = refill_absent_starters(starters, slots, squad, {}, &kCfg, &kRoles, &kProfiles);
  ASSERT_EQ(refills.size(), 1u);
  EXPECT_EQ(refills[0].slot, 1);
  EXPECT_EQ(refills[0].absent_id, "1");
  EXPECT_EQ(refills[0].player_id, "4");
  // The map passed in is itself updated, so the caller's starters already include the replacement.
  EXPECT_EQ(starters, (StarterMap{{1, "4"}, {2, "2"}}));
  // Nobody left: the slot is empty rather than kept for the injured player.
  StarterMap alone = {{1, "1"}, {2, "2"}};
  SquadMap only_two;
  only_two["2"] = squad["2"];
  // The absence is still reported, with an empty player_id, although no replacement was found.
  EXPECT_EQ(refill_absent_starters(alone, slots, only_two, {}, &kCfg, &kRoles, &kProfiles)[0].player_id, "");
  EXPECT_EQ(alone, (StarterMap{{2, "2"}}));
}

TEST(SquadOptions, PersonnelOptionsNameTheKindOfMove) {
  const Json tactic = {{"slots", Json::array({tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back"),
                                              tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back"),
                                              tactic_slot("DC", nullptr, "Centre-Back", "Centre-Back")})}};
  const std::vector<PlanSlot> slots = current_slots(tactic);
  SquadMap squad;
  squad["1"] = player("1", 10, 10, 10, 10);  // fit 47.4 in both phases
  squad["2"] = player("2", 10, 10, 10, 10);
  squad["3"] = player("3", 10, 10, 10, 10);
  const StarterMap starters = {{1, "1"}, {2, "2"}, {3, "3"}};
  // The optimal assignment puts player 2 in slot 1, an unused player 9 in slot 2, and keeps slot 3.
  const Json fit = {{"current_tactic", {{"slots", Json::array({{{"player_id", "2"}, {"starter", "P2"}, {"role_fit", 60.0}},
                                                               {{"player_id", 9}, {"starter", "P9"}, {"role_fit", 52.2}},
                                                               {{"player_id", "3"}, {"starter", "P3"}, {"role_fit", 90.0}}})}}}};
  // The assignment is matched to the slots by index. Slot 3 keeps its own starter, so it yields no
  // option even though its fit of 90.0 is far above his current 47.4.
  const Json got = personnel_options(fit, slots, starters, squad, 10.0, &kCfg, &kRoles, &kProfiles);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("slot_number"), 1);  // the larger gain first
  // Player 2 already starts in slot 2, so using him in slot 1 is a move within the lineup; player
  // 9 starts nowhere, which makes his case a lineup change.
  EXPECT_EQ(got[0].at("kind"), "position move");
  EXPECT_EQ(got[0].at("better_player_now_in_slot"), 2);
  EXPECT_EQ(got[0].at("better_player_now_at"), "DC");
  EXPECT_EQ(got[0].at("current_fit"), 47.4);
  EXPECT_EQ(got[1].at("kind"), "lineup change");  // 52.2 against 47.37: just over 10%
  EXPECT_TRUE(got[1].at("better_player_now_in_slot").is_null());
  // The gain is relative: 52.2 / 47.37 is about 1.102, so slot 2 passes at 10 and drops out at 11,
  // while slot 1 gains about 27% and stays.
  EXPECT_TRUE(personnel_options(fit, slots, starters, squad, 11.0, &kCfg, &kRoles, &kProfiles).size() == 1u);
}

TEST(AttributeLens, StoredStarters) {
  testing::ScratchDir dir;
  // With no selections file there yet, the result is empty rather than an error.
  EXPECT_TRUE(_starters(dir.path(), std::nullopt).empty());
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before it is read back.
  std::ofstream(dir / "selections.json") << R"({"teams": [
      {"team_id": 5, "team_slot": 1, "starters": [{"slot": 1, "player_id": 50}]},
      {"team_id": 7, "team_slot": 0, "starters": [{"slot": 1, "player_id": 70}]},
      {"team_id": 8, "team_slot": 0.0, "starters": [{"slot": 1.0, "player_id": 80}, {"slot": 2},
                                                    {"slot": 3, "player_id": "83"}]}]})";
  // With no team id given, the first team whose team_slot is 0 is taken; team 5 is listed earlier
  // but has slot 1.
  EXPECT_EQ(_starters(dir.path(), std::nullopt), (StarterMap{{1, "70"}}));
  // Slot numbers and ids may be stored as 1.0, 80 or "83" and still come out as integer slots and
  // text ids; the entry without a player is skipped.
  EXPECT_EQ(_starters(dir.path(), std::string("8")), (StarterMap{{1, "80"}, {3, "83"}}));
  // Naming a team does not lift the team_slot condition, so team 5 gives nothing.
  EXPECT_TRUE(_starters(dir.path(), std::string("5")).empty());
}

// A back four and a front three, with two back-line instructions and one press rule.
struct UnitWorld {
  std::vector<PlanSlot> slots;
  StarterMap starters;
  SquadMap squad;
  CompactTable pool{{"league_id", "position", "pace", "anticipation", "work_rate"}};
  // The pool minimum of 4 lies between the five centre-backs and the two full-backs of the league,
  // so one position is served by its own pool and the other falls back. AMR is left out of the
  // depth order on purpose for the unit test.
  Json config = Json::parse(R"({
    "low_fit_percentile": {"value": 35}, "min_unit_players": 3, "league_pool_min_players": 4,
    "unit_definitions": {
      "back_line": {"phase": "OOP", "positions": ["DL", "DC", "DR"], "label": "back line"},
      "front": {"phase": "OOP", "most_advanced": 3, "label": "front three"}},
    "oop_depth_order": ["ST", "AML", "DC"],
    "instructions": [
      {"instruction": "DefensiveLine", "values": ["Higher"], "area": "defence",
       "requirements": [{"unit": "back_line", "attributes": ["pace", "anticipation"]}]},
      {"instruction": "LineOfEngagement", "values": ["High"], "area": "defence",
       "requirements": [{"unit": "front", "attributes": ["work_rate"]}]}]})");
  // The options run from the most extreme setting down to the default. Steps between settings
  // follow this list order, so reordering it changes the expected targets.
  Json options = Json::parse(R"({"instructions": [
      {"key": "DefensiveLine", "label": "Defensive Line", "default": "Standard",
       "options": [{"key": "MuchHigher", "label": "Much Higher"}, {"key": "Higher", "label": "Higher"},
                   {"key": "Standard", "label": "Standard"}]},
      {"key": "LineOfEngagement", "label": "Line of Engagement", "default": "Mid",
       "options": [{"key": "High", "label": "High"}, {"key": "Mid", "label": "Mid"}]}]})");
  // Minimums are keyed by instruction and value together, so the pace of 14 applies to the line
  // only while it is set to Higher.
  Json engine = Json::parse(R"({
    "instruction_minimums": {"DefensiveLine:Higher": {"back_line": {"pace": 14}}, "Ignored": {}},
    "rewarded_direction": {"raise_line_when": {"back_line": {"pace": 10}},
                           "raise_press_when": {"front": {"work_rate": 15}}}})");

  UnitWorld() {
    const char* codes[] = {"DL", "DC", "DC", "DR", "AML", "ST", "AMR"};
    for (int i = 0; i < 7; ++i) {
      PlanSlot s;
      s.slot_number = i + 1;
      // Both phases use the same code, so the OOP units can be read straight off the codes array.
      s.ip_position = s.oop_position = codes[i];
      slots.push_back(s);
      const std::string id = std::to_string(i + 1);
      starters[i + 1] = id;
      // Only the first player, the left-back, has no anticipation; that takes him out of the
      // requirement that needs both attributes.
      squad[id] = {{"player_id", id}, {"name", "P" + id},
                   {"attributes", {{"pace", 12}, {"anticipation", i == 0 ? Json(nullptr) : Json(11)}, {"work_rate", 12}}}};
    }
    // Five league centre-backs, other defenders and a keeper who never enters an outfield pool.
    for (int v : {8, 10, 12, 14, 16}) pool.append_json_row({{"league_id", "9"}, {"position", "D (C)/DC"}, {"pace", std::to_string(v)}, {"anticipation", "11"}, {"work_rate", "10"}});
    // These two rows have a pace but an empty anticipation, and "x" for work rate, so how many of
    // them count depends on the attribute asked for.
    for (int v : {4, 20}) pool.append_json_row({{"league_id", "9"}, {"position", "DL/DR"}, {"pace", std::to_string(v)}, {"anticipation", ""}, {"work_rate", "x"}});
    pool.append_json_row({{"league_id", "9"}, {"position", "GK"}, {"pace", "1"}, {"anticipation", "1"}, {"work_rate", "1"}});
  }
};

TEST(AttributeLens, PoolValuesFallBackToOutfieldPlayers) {
  UnitWorld w;
  const PoolValues dc = _pool_values(w.pool, "pace", std::string("DC"), 4);
  EXPECT_EQ(dc.description, "league players at DC");
  EXPECT_EQ(dc.values.size(), 5u);
  // Only two league players cover DL, fewer than the 4 required, so the pool widens to the five
  // centre-backs plus these two.
  const PoolValues dl = _pool_values(w.pool, "pace", std::string("DL"), 4);
  EXPECT_EQ(dl.description, "league outfield players");
  EXPECT_EQ(dl.values.size(), 7u);  // the keeper left out
  // One keeper is below the minimum as well, but for a keeper the wider pool includes keepers,
  // which makes 8.
  EXPECT_EQ(_pool_values(w.pool, "pace", std::string("GK"), 4).values.size(), 8u);
  EXPECT_EQ(_pool_values(w.pool, "anticipation", std::nullopt, 4).values.size(), 5u);  // empty cells are missing
}

TEST(AttributeLens, UnitSlotsByPositionsAndDepth) {
  UnitWorld w;
  auto numbers = [](const std::vector<const PlanSlot*>& got) {
    std::vector<int64_t> out;
    for (const PlanSlot* s : got) out.push_back(s->slot_number);
    return out;
  };
  const Json& defs = w.config.at("unit_definitions");
  // Selection by positions keeps the slot order, and both centre-backs count.
  EXPECT_EQ(numbers(_unit_slots(defs.at("back_line"), w.slots, w.config.at("oop_depth_order"))),
            (std::vector<int64_t>{1, 2, 3, 4}));
  // ST, then AML; AMR is unlisted and sorts after DC, so the third is the first centre-back.
  EXPECT_EQ(numbers(_unit_slots(defs.at("front"), w.slots, w.config.at("oop_depth_order"))),
            (std::vector<int64_t>{6, 5, 2}));
}

TEST(AttributeLens, InstructionFit) {
  UnitWorld w;
  const Json ti = {{"DefensiveLine", "Higher"}, {"LineOfEngagement", "Mid"}};
  const Json fits = instruction_fit(ti, w.slots, w.starters, w.squad, w.pool, w.config, w.options, w.engine);
  ASSERT_EQ(fits.size(), 1u);  // the press rule does not apply at "Mid"
  const Json& f = fits[0];
  const Json& req = f.at("requirements")[0];
  // The left-back lacks anticipation and drops out; three remain.
  ASSERT_EQ(req.at("players").size(), 3u);
  const Json& cb = req.at("players")[0];
  EXPECT_EQ(cb.at("slot_number"), 2);
  // Two of the five values are below 12 and the equal one counts half: 2.5 / 5 = 50. Anticipation
  // is 11 throughout the pool, and five halves out of five give 50 too.
  EXPECT_EQ(cb.at("attributes").at("pace").at("league_percentile"), 50.0);  // 8 10 [12] 14 16
  EXPECT_EQ(cb.at("attributes").at("pace").at("pool"), "league players at DC");
  EXPECT_EQ(cb.at("attributes").at("anticipation").at("league_percentile"), 50.0);
  const Json& rb = req.at("players")[2];
  EXPECT_EQ(rb.at("attributes").at("pace").at("pool"), "league outfield players");
  EXPECT_EQ(f.at("status"), "evaluated");
  ASSERT_TRUE(f.at("fit_percentile").is_number());
  ASSERT_EQ(f.at("below_engine_minimum").size(), 1u);  // pace 12 against 14
  // The shortfall is relative to the minimum: (14 - 12) / 14 = 0.143.
  EXPECT_EQ(f.at("below_engine_minimum")[0].at("shortfall"), 0.143);
  // The percentiles in this setup come to 50, above the limit of 35, so it is the engine shortfall
  // that marks the fit as low.
  EXPECT_TRUE(f.at("low_fit"));
  EXPECT_EQ(f.at("change_to"), "Standard");  // one step toward the default
  EXPECT_EQ(f.at("current_label"), "Higher");

  // Too few unit starters: unavailable, yet still low through the engine shortfall.
  w.starters.erase(3);
  const Json thin = instruction_fit(ti, w.slots, w.starters, w.squad, w.pool, w.config, w.options, w.engine);
  EXPECT_EQ(thin[0].at("status"), "unavailable");
  EXPECT_EQ(thin[0].at("requirements")[0].at("status"), "unavailable: fewer than 3 unit starters with these attributes");
  EXPECT_TRUE(thin[0].at("fit_percentile").is_null());
  EXPECT_TRUE(thin[0].at("below_engine_minimum").empty());  // two members are below the minimum count too

  // A faulty configuration has to throw instead of passing as an unavailable fit. The copy is
  // taken afresh before the second fault, so each check sees one fault alone.
  Json broken = w.config;
  broken.erase("min_unit_players");
  EXPECT_THROW(instruction_fit(ti, w.slots, w.starters, w.squad, w.pool, broken, w.options, w.engine), KeyError);
  broken = w.config;
  broken["instructions"][0]["requirements"][0]["unit"] = "nowhere";
  EXPECT_THROW(instruction_fit(ti, w.slots, w.starters, w.squad, w.pool, broken, w.options, w.engine), KeyError);
}

TEST(AttributeLens, ChangeTargetStepsTowardTheDefault) {
  UnitWorld w;
  struct Case {
    const char* current;
    const char* def;
    // Held as Json so that nullptr can stand for a null target next to the text keys.
    Json expected;
  };
  const std::vector<Case> cases = {
      {"MuchHigher", "Standard", "Higher"},
      {"Standard", "MuchHigher", "Higher"},  // default before: the previous key
      {"Standard", "Standard", "Higher"},    // at the default: one step back
      {"MuchHigher", "MuchHigher", nullptr}, // nothing before the first key
  };
  for (const Case& c : cases) {
    Json options = w.options;
    options["instructions"][0]["default"] = c.def;
    Json config = w.config;
    // The rule applies only to its listed values, so the current one is put in here; otherwise
    // fits would be empty and fits[0] invalid.
    config["instructions"][0]["values"] = Json::array({c.current});
    const Json fits = instruction_fit({{"DefensiveLine", c.current}}, w.slots, w.starters, w.squad, w.pool, config,
                                      options, w.engine);
    // A target is given for MuchHigher and Standard too, though the only engine minimum belongs to
    // Higher, so it does not depend on a shortfall.
    EXPECT_EQ(fits[0].at("change_to"), c.expected) << c.current << " / " << c.def;
  }
}

TEST(AttributeLens, RewardedDirection) {
  UnitWorld w;
  const Json steps = rewarded_direction({{"DefensiveLine", "Higher"}}, w.slots, w.starters, w.squad, w.config,
                                        w.options, w.engine);
  // The back line carries a higher line (pace 12 against 10); the front's work rate does not reach 15.
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].at("from"), "Higher");
  // A higher line is the previous key in the options list, one step at a time.
  EXPECT_EQ(steps[0].at("to"), "MuchHigher");
  EXPECT_EQ(steps[0].at("strength"), 0.05);
  EXPECT_EQ(steps[0].at("evidence")[0].at("unit_means"), Json({{"pace", 12.0}}));
  // MuchHigher is the first key, so there is no further step even though the pace condition still
  // holds.
  EXPECT_TRUE(rewarded_direction({{"DefensiveLine", "MuchHigher"}}, w.slots, w.starters, w.squad, w.config, w.options,
                                 w.engine)
                  .empty());
  // An instruction missing from the tactic is not assumed to be at its default, so no step is
  // proposed.
  EXPECT_TRUE(rewarded_direction(Json::object(), w.slots, w.starters, w.squad, w.config, w.options, w.engine).empty());
}

TEST(AttributeLens, LeaguePoolFromImportedCsv) {
  testing::ScratchDir dir;
  EXPECT_EQ(_league_pool(dir.path(), std::string("9"), {"pace"}).size(), 0u);
  // The file starts with a byte order mark and has a quoted field of 100000 characters, so the
  // reader has to cope with both before it reaches the later rows.
  std::ofstream(dir / "imported.csv") << "\xEF\xBB\xBFname,league_id,position,pace,notes\n"
                                         "A,9,DC,12,\"" << std::string(100000, 'x') << "\"\n"
                                         "B,10,DC,13,\n"
                                         "C,9,ST,,\n";
  const CompactTable pool = _league_pool(dir.path(), std::string("9"), {"pace"});
  // Rows A and C remain and B belongs to league 10. C stays although its pace is empty: the row
  // filter looks at the league, and empty cells are dropped later by _pool_values.
  EXPECT_EQ(pool.size(), 2u);
  // Columns that were not asked for are left out of the table, so the long notes text is not kept.
  EXPECT_EQ(pool.column_index("notes"), -1);
  // Without a league id the pool is empty; it does not widen to all leagues.
  EXPECT_EQ(_league_pool(dir.path(), std::nullopt, {"pace"}).size(), 0u);
}

}  // namespace
}  // namespace fmk::vantor_plan
