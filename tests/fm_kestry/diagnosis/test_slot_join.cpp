/*
 * Checks how a team's recorded appearances are placed on the slots of a tactic. A fixture holds an
 * in-memory table of appearance rows and an eight-slot tactic and hands both to
 * assign_match_positions, whose JSON result carries match assignments, modal slots per player and
 * the start rule applied. Rows are first judged as starts or substitute appearances, and starts
 * are then matched to slots by the distance between position codes. Settings come from config
 * files in a scratch install, so a test that needs other settings rewrites those files before it
 * calls the join.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/slot_join.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

using diagnosis::_distance;
using diagnosis::assign_match_positions;

// Position-bit masks of the shipped table.
constexpr int64_t GK = 1 << 0, DR = 1 << 1, DC = 1 << 2, DL = 1 << 3, WBL = 1 << 5, DM = 1 << 7, MC = 1 << 10,
                  AMC = 1 << 13, ST = 1 << 14;

// Roles that are left out are stored as explicit nulls, so both role keys exist on each slot built
// here.
Json slot(int n, std::vector<const char*> codes, const char* ip = nullptr, const char* oop = nullptr) {
  Json c = Json::array();
  for (const char* code : codes) c.push_back({{"code", code}});
  Json s = {{"slot_number", n}, {"in_possession_position_codes", c}};
  s["ip_role_name"] = ip ? Json(ip) : Json(nullptr);
  s["oop_role_name"] = oop ? Json(oop) : Json(nullptr);
  return s;
}

class SlotJoin : public ::testing::Test {
 protected:
  SlotJoin() { install.copy_config({"fm27_position_bits.json", "vantor_slot_join.json"}); }

  // One appearance: player, match, mask, minutes ("" leaves the cell empty), left-at minute.
  void row(const std::string& player, const std::string& date, int64_t mask, const std::string& minutes = "90",
           const std::string& left = "", const std::string& team = "10", const std::string& slot = "0",
           const std::string& has_stats = "True") {
    // Cells are text: the mask goes in as a decimal number, for example 1024 for MC, and a blank
    // argument stays blank so the start rule can meet missing values.
    rows.append_json_row({{"player_uid", player}, {"player_name", "P" + player}, {"team_id", team},
                          {"competition_id", "224"}, {"team_slot", slot}, {"has_stats", has_stats},
                          {"raw_position_mask", std::to_string(mask)}, {"position_status", "save_consistent"},
                          {"minutes", minutes}, {"left_at_minute", left}, {"date", date}});
  }
  // Team 10 and competition 224 match what row writes by default. Without a threshold the join
  // uses the configured minimum.
  Json join(const Json& tactic, std::optional<double> threshold = std::nullopt) {
    return assign_match_positions(rows, tactic, std::string("10"), std::string("224"), nullptr, threshold);
  }
  // Returns a reference into j, so j must outlive the result. An unknown id throws, which fails
  // the test instead of comparing against a null.
  const Json& player(const Json& j, const std::string& id) {
    for (const auto& p : j["players"])
      if (p["player_id"] == id) return p;
    throw std::runtime_error("no player " + id);
  }

  ScratchInstall install;
  CompactTable rows{{"player_uid", "player_name", "team_id", "competition_id", "team_slot", "has_stats",
                     "raw_position_mask", "position_status", "minutes", "left_at_minute", "date"}};
  // Slots 2 and 3 share DC and slots 5 and 6 share MC, so a start can tie within either pair and
  // be given the group. Slots 9 and 10 have different codes, so a tie between them stays
  // unresolved.
  Json tactic = {{"slots", {slot(1, {"GK"}, "Goalkeeper"), slot(2, {"DC"}), slot(3, {"DC"}), slot(4, {"WBL"}),
                            slot(5, {"MC"}, "Midfield Playmaker", "Pressing Central Midfielder"),
                            slot(6, {"MC"}, "Box-to-Box Midfielder", "Pressing Central Midfielder"),
                            slot(9, {"AML"}), slot(10, {"AMR"})}}};
};

// With a vertical weight of 2, DC to ST crosses four steps and gives 8, while sideways moves cost
// 1 per zone, so DL to DR is 2. DL and WBL compare as the same position, and an unknown code
// yields no distance.
TEST(SlotJoinDistance, ZoneBandsAndComparisonGroups) {
  struct Case {
    const char* observed;
    const char* slot;
    std::optional<int64_t> distance;
  };
  for (const Case& c : std::vector<Case>{{"MC", "MC", 0},  {"DL", "WBL", 0}, {"DL", "DC", 1}, {"DL", "DR", 2},
                                         {"WBL", "WBR", 1}, {"AML", "AMC", 1}, {"DM", "MC", 2}, {"ST", "AMC", 2},
                                         {"GK", "DC", 2},   {"DC", "ST", 8},   {"XX", "MC", std::nullopt}})
    EXPECT_EQ(_distance(c.observed, c.slot, 2), c.distance) << c.observed << " / " << c.slot;
}

// Reaching 60 minutes makes a start, and so does 20 minutes with a left-at minute of 80, while 0
// with 0 does not. Blank or non-numeric minutes are no start when the column exists.
TEST_F(SlotJoin, InfersStartsFromMinutesAndTheMinuteTakenOff) {
  struct Case {
    const char* minutes;
    const char* left;
    bool started;
  };
  const std::vector<Case> cases = {{"90", "", true}, {"60", "", true}, {"59", "", false}, {"0", "0", false},
                                   {"20", "80", true}, {"", "", false}, {"abc", "", false}};
  // Each case has its own player and date, so no match collects enough starts to be trimmed.
  // Assignments are read back by index, in row order.
  for (size_t i = 0; i < cases.size(); ++i)
    row(std::to_string(100 + i), std::string("2026-09-0").append(std::to_string(i + 1)), MC, cases[i].minutes, cases[i].left);
  const Json j = join(tactic);
  ASSERT_EQ(j["match_assignments"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& a = j["match_assignments"][i];
    EXPECT_EQ(a["started"], cases[i].started) << cases[i].minutes << "/" << cases[i].left;
    if (!cases[i].started) {
      EXPECT_EQ(a["reason"], "substitute appearance (start rule); not assigned to a slot");
    }
  }
  // Without both fields the row is a start.
  CompactTable bare({"player_uid", "team_id", "raw_position_mask", "date"});
  bare.append_json_row({{"player_uid", "7"}, {"team_id", "10"}, {"raw_position_mask", std::to_string(GK)}, {"date", "d"}});
  const Json b = assign_match_positions(bare, tactic, std::string("10"));
  EXPECT_EQ(b["match_assignments"][0]["started"], true);
  EXPECT_EQ(b["match_assignments"][0]["slot_number"], 1);
  // The caller's threshold replaces the configured one and is reported.
  EXPECT_EQ(join(tactic, 50.0)["match_assignments"][2]["started"], true);
  // j was joined without a threshold, so it still reports the configured 60.
  EXPECT_EQ(j["start_rule"]["start_min_minutes"], 60);
  EXPECT_EQ(j["start_rule"]["status"], "proxy");
  EXPECT_EQ(j["start_rule"]["config"], "config/vantor_slot_join.json");
}

// Players 20 and 21 tie on 61 minutes and one start must go to bring twelve down to eleven, so the
// lower id decides and 20 is dropped.
TEST_F(SlotJoin, TrimsSurplusStartsByFewestMinutesThenPlayerId) {
  // Match A: twelve starts, two of them with 61 minutes; match B: ten starts.
  for (int i = 0; i < 12; ++i) row(std::to_string(20 + i), "A", DC, i < 2 ? "61" : "90");
  for (int i = 0; i < 10; ++i) row(std::to_string(40 + i), "B", DC);
  const Json j = join(tactic);
  EXPECT_EQ(j["start_rule"]["matches_trimmed_to_11"], Json({{"A", 12}}));
  // A match short of eleven is reported with its count; match A, trimmed to eleven, does not
  // appear here.
  EXPECT_EQ(j["start_rule"]["matches_not_11_starts"], Json({{"B", 10}}));
  EXPECT_EQ(j["start_rule"]["matches"], 2);
  EXPECT_EQ(j["match_assignments"][0]["started"], false);  // player 20: fewest minutes, lower id
  EXPECT_EQ(j["match_assignments"][1]["started"], true);
  // A trimmed start is counted as a substitute appearance.
  EXPECT_EQ(player(j, "20")["substitute_appearances"], 1);
}

TEST_F(SlotJoin, PlacesStartsOnSlotsGroupsOrNothing) {
  row("1", "A", DL);               // WBL slot at distance 0
  row("2", "A", MC);               // both MC slots: a group
  row("3", "A", DM);               // DC and MC slots both one vertical step away
  row("4", "A", AMC);              // AML and AMR tie with different codes
  row("5", "A", 0);                // no codes
  row("6", "A", GK | DR);          // GK exact beats DR's proximity
  const Json j = join(tactic);
  const Json& a = j["match_assignments"];
  EXPECT_EQ(a[0]["slot_number"], 4);
  EXPECT_EQ(a[0]["reason"], "exact position code");
  // Two slots tie at distance 0, so the number stays null and the group names both.
  EXPECT_EQ(a[1]["slot_number"], nullptr);
  EXPECT_EQ(a[1]["slot_group"], Json({5, 6}));
  EXPECT_EQ(a[1]["reason"], "slot group: identical position codes; the slot inside the group is not decoded");
  EXPECT_EQ(a[1]["ip_role"], "Midfield Playmaker / Box-to-Box Midfielder");
  // The two in-possession roles differ and are joined into one text, while the shared
  // out-of-possession role is listed once.
  EXPECT_EQ(a[1]["oop_roles"], Json({"Pressing Central Midfielder"}));
  EXPECT_EQ(a[2]["slot_group"], nullptr);
  EXPECT_EQ(a[2]["reason"], "tied tactic slots with different positions at best proximity");
  EXPECT_EQ(a[3]["slot_group"], nullptr);
  EXPECT_EQ(a[3]["reason"], "tied tactic slots with different positions at best proximity");
  EXPECT_EQ(a[4]["reason"], "position bits unavailable or unmapped");
  EXPECT_FALSE(a[4].contains("position_codes"));
  EXPECT_EQ(a[5]["slot_number"], 1);
  EXPECT_EQ(a[5]["position_codes"], Json({"GK", "DR"}));
  // Rows 3, 4 and 5 are unassigned; the group placement of row 2 counts as assigned.
  EXPECT_EQ(j["unassigned_count"], 3);
  // The group player's modal slot is the group.
  EXPECT_EQ(player(j, "2")["modal_slot"], nullptr);
  EXPECT_EQ(player(j, "2")["modal_slot_group"], Json({5, 6}));
  EXPECT_EQ(player(j, "2")["reason"],
            "modal slot from observed position-bit starts; match tactic assignment is not decoded; slot group of identical "
            "positions");
  EXPECT_EQ(player(j, "5")["reason"], "position bits unavailable or unmapped");

  // Without slots every start with codes is unassigned, its codes kept for the tactic usage.
  const Json bare = join(nullptr);
  EXPECT_EQ(bare["match_assignments"][1]["reason"], "no compatible tactic slot position");
  EXPECT_EQ(bare["match_assignments"][1]["position_codes"], Json({"MC"}));
  EXPECT_EQ(bare["unassigned_count"], 6);
}

TEST_F(SlotJoin, ModalSlotShareAndTies) {
  // Player 1: 4 starts on slot 1, 2 without codes. Player 2: 2 on slot 2's group, 2 on the WBL slot.
  for (int i = 0; i < 6; ++i) row("1", std::string("M").append(std::to_string(i)), i < 4 ? GK : 0);
  for (int i = 0; i < 4; ++i) row("2", std::string("M").append(std::to_string(i)), i < 2 ? DC : DL);
  // Ten minutes is below the minimum, so this player has an appearance but no start.
  row("3", "M9", MC, "10");
  const Json j = join(tactic);
  EXPECT_EQ(player(j, "1")["modal_slot"], 1);
  // Starts without codes stay in the denominator, so the share is 4 of 6 and not 4 of 4.
  EXPECT_DOUBLE_EQ(player(j, "1")["share_of_starts"].get<double>(), 4.0 / 6.0);
  EXPECT_EQ(player(j, "2")["status"], "unavailable");
  EXPECT_EQ(player(j, "2")["reason"], "tied modal slot across starts");
  EXPECT_EQ(player(j, "3")["reason"], "no starts (substitute appearances only)");
  EXPECT_EQ(player(j, "3")["appearances"], 1);
  // Players by id as text.
  EXPECT_EQ(j["players"][0]["player_id"], "1");
}

// A blank has_stats is treated like False. With no row left, the result keeps its keys, with empty
// lists and zero counts.
TEST_F(SlotJoin, IgnoresRowsThatAreNoAppearanceOfTheTeam) {
  row("1", "A", MC, "90", "", "10", "0", "False");
  row("2", "A", MC, "90", "", "10", "0", "");
  row("3", "A", MC, "90", "", "10", "1");  // reserve team
  row("4", "A", MC, "90", "", "11");       // another team
  const Json j = join(tactic);
  EXPECT_EQ(j["status"], "unavailable");
  EXPECT_TRUE(j["players"].empty());
  EXPECT_TRUE(j["match_assignments"].empty());
  EXPECT_EQ(j["unassigned_count"], 0);
  EXPECT_EQ(j["start_rule"]["matches"], 0);
}

// The threads share one table and one tactic without a lock, so the join must not modify either.
TEST_F(SlotJoin, ConcurrentCallsGiveOneAnswer) {
  for (int i = 0; i < 11; ++i) row(std::to_string(i), "A", i == 0 ? GK : DC);
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated under the others.
  std::vector<Json> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) threads.emplace_back([&, t] { results[t] = join(tactic); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results.front());
}

TEST_F(SlotJoin, ConfigurationErrorsFailTheCall) {
  row("1", "A", MC);
  Json cfg = load_json_file(install.root() / "config" / "vantor_slot_join.json");
  // Removes the inner value but keeps the parameter, so the error has to name the path down to the
  // missing key.
  cfg["parameters"]["vertical_distance_weight"].erase("value");
  write_json_file(install.root() / "config" / "vantor_slot_join.json", cfg);
  // A missing key is named with its file.
  try {
    join(tactic);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(e.text().find("vantor_slot_join.json"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("vertical_distance_weight.value"), std::string::npos) << e.text();
  }
  // Whole numbers out of range are value errors naming the file and key, never a 64-bit overflow.
  const std::vector<std::pair<const char*, Json>> out_of_range = {
      {"vertical_distance_weight", 1e300}, {"vertical_distance_weight", -1}, {"expected_starts_per_match", -5},
      {"expected_starts_per_match", 1e19}};
  // 1e300 and 1e19 exceed the 64-bit maximum of about 9.22e18; the negative values fit the type
  // but lie outside the accepted range.
  for (const auto& [key, value] : out_of_range) {
    // The file is restored in each round, so a bad value does not carry over and the error can be
    // tied to the key under test.
    fs::remove(install.root() / "config" / "vantor_slot_join.json");
    install.copy_config({"vantor_slot_join.json"});
    Json bad = load_json_file(install.root() / "config" / "vantor_slot_join.json");
    bad["parameters"][key]["value"] = value;
    write_json_file(install.root() / "config" / "vantor_slot_join.json", bad);
    try {
      join(tactic);
      // ADD_FAILURE records the miss and lets the loop go on, where FAIL would leave the test.
      ADD_FAILURE() << key;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("vantor_slot_join.json: parameters." + std::string(key) + ".value"),
                std::string::npos)
          << e.what();
    }
  }
  fs::remove(install.root() / "config" / "vantor_slot_join.json");
  EXPECT_THROW(join(tactic), FileNotFoundError);
  // A start placed on a slot without a number.
  install.copy_config({"vantor_slot_join.json"});
  // The MC start matches this slot at distance 0, so the join needs its slot_number and throws
  // because there is none.
  EXPECT_THROW(join(Json{{"slots", {{{"in_possession_position_codes", {{{"code", "MC"}}}}}}}}), KeyError);
}

}  // namespace
}  // namespace fmk::testing
