/*
 * Runs the diagnose command in process on a generated run directory and checks the set-piece,
 * slot-join and role-execution blocks it adds to diagnosis.json, along with the separate
 * role_execution.json. The fixture writes the tables and a tactics file; each test then damages or
 * removes one input, runs the command and reads the output back. The recurring rule is that a
 * block that fails reports itself as unavailable while the command still returns 0.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/cli/command_table.hpp"
#include "fm_kestry/cli/diagnose_command.hpp"
#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/diagnosis_fixture.hpp"

namespace fmk::testing {
namespace {

// Builds a slot with a single in-possession position code and a null out-of-possession role; the
// default role name suits the two DC slots.
Json slot(int n, const char* code, const char* ip = "Centre-Back") {
  return {{"slot_number", n}, {"in_possession_position_codes", {{{"code", code}}}}, {"ip_role_name", ip},
          {"oop_role_name", nullptr}};
}

// The diagnose command on a built run directory whose managed team plays a 4-1-2-3 with two central
// midfielders in different roles.
class DiagnoseBlocks : public DiagnosisTest {
 protected:
  DiagnoseBlocks() {
    // Only what the diagnosis fixture has not installed already.
    for (const char* name : {"vantor_slot_join.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                             "kestry_role_attributes.json", "vantor_set_pieces.json"})
      if (!fs::exists(install.root() / "config" / name)) install.copy_config({name});
    // Gives the bit that each position code sets in raw_position_mask, so DC becomes 1 << 2, or
    // "4". A code missing from the map makes at() throw, so new positions in the builder need an
    // entry here.
    const std::map<std::string, int> bits = {{"GK", 0}, {"DR", 1}, {"DC", 2}, {"DL", 3}, {"DM", 7}, {"MC", 10},
                                             {"AMR", 11}, {"AML", 12}, {"AMC", 13}, {"ST", 14}};
    for (auto& r : b.match_positions) {
      // Keeps the part before the first slash; with no slash, find returns npos and the whole
      // string is used.
      const std::string code = r["match_position"].get<std::string>().substr(0, r["match_position"].get<std::string>().find('/'));
      r["raw_position_mask"] = std::to_string(int64_t{1} << bits.at(code));
    }
    // Has to follow the loop, because the join reads the masks from the files and not from the
    // rows in memory.
    write();
  }
  // Clearing the directory also deletes the outputs of an earlier run, so call() must come again
  // before diagnosis() can read anything.
  void write() {
    fs::remove_all(run);
    b.write(run);
    // Reserves is listed first but has team_slot 1 and no slots, so a tactic chosen by list
    // position alone would be the wrong one.
    write_json_file(run / "tactics.json",
                    {{"tactics",
                      {{{"name", "Reserves"}, {"team_slot", 1}, {"slots", Json::array()}},
                       {{"name", "Main"},
                        {"team_slot", 0},
                        {"slots",
                         {slot(1, "GK", "Goalkeeper"), slot(2, "DR", "Full-Back"), slot(3, "DC"), slot(4, "DC"),
                          slot(5, "DL", "Full-Back"), slot(6, "DM", "Defensive Midfielder"),
                          slot(7, "MC", "Midfield Playmaker"), slot(8, "MC", "Box-to-Box Midfielder"),
                          slot(9, "AMR", "Winger"), slot(10, "AML", "Winger"), slot(11, "ST", "Poacher")}}}}}});
  }
  // Returns the command's exit code. The streams are emptied first, so the error text shown by a
  // failed assertion comes from the latest call alone.
  int call(bool players = true) {
    auto f = [this](const char* name) { return (run / name).string(); };
    std::vector<std::string> argv = {"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool",
                                     f("team_match_stats.csv"), "--match-players", f("match_positions.csv"),
                                     "-o", f("diagnosis.json")};
    if (players) argv.insert(argv.end(), {"--players", f("diagnosis_players.csv")});
    out.str("");
    err.str("");
    return cli::main(argv, out, err);
  }
  Json diagnosis() const { return load_json_file(run / "diagnosis.json"); }

  // One league of ten teams with ids from 100, which makes team 100 the managed team that the
  // assertions expect.
  RunBuilder b{{{"224", 10, 100, 2}}};
  fs::path run = install.data() / "run";
  std::ostringstream out, err;
};

TEST_F(DiagnoseBlocks, ProfilesSetPiecesJoinsTheChosenTacticAndWritesRoleExecution) {
  ASSERT_EQ(call(), 0) << err.str();
  const Json d = diagnosis();
  EXPECT_EQ(d["set_pieces"]["status"], "proxy");
  EXPECT_EQ(d["set_pieces"]["team_id"], "100");
  EXPECT_EQ(d["set_pieces"]["outcomes"]["status"], "save_consistent");
  EXPECT_EQ(d["tactic_choice"]["tactic"], "Main");
  const Json& join = d["role_slot_join"];
  EXPECT_EQ(join["status"], "available");
  EXPECT_EQ(join["unassigned_count"], 0);
  // The two central midfielders share the group of both MC slots.
  int grouped = 0;
  // The two MC slots share a position code, so the join cannot tell 7 from 8 and gives each
  // midfielder the pair instead of a single slot.
  for (const auto& p : join["players"])
    if (p["modal_slot_group"] == Json({7, 8})) ++grouped;
  EXPECT_EQ(grouped, 2);
  EXPECT_EQ(d["role_execution_status"],
            "proxy: slot join, season per-90 role outputs and role attribute scores; per-match role behaviour and tactical "
            "value unavailable");
  EXPECT_EQ(d["role_execution_summary"].size(), join["players"].size());
  EXPECT_TRUE(d["role_group_assignments"].is_array());
  // Keys in the order they are set.
  std::vector<std::string> keys;
  // Relies on the JSON type keeping insertion order, so an index in this list shows when the
  // command set the key.
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(at("set_pieces"), at("tactic_usage"));
  EXPECT_LT(at("tactic_choice"), at("role_slot_join"));
  EXPECT_LT(at("role_execution_status"), at("role_execution_summary"));

  const Json r = load_json_file(run / "role_execution.json");
  EXPECT_EQ(r["status"], "available");
  // The file repeats the join's assignments and start rule, and the two must agree with
  // diagnosis.json.
  EXPECT_EQ(r["match_assignments"], join["match_assignments"]);
  EXPECT_EQ(r["start_rule"], join["start_rule"]);
  EXPECT_EQ(r["note"], d["role_execution_status"]);
  EXPECT_EQ(r["players"].size(), join["players"].size());
}

TEST_F(DiagnoseBlocks, AFailingJoinRemovesAnEarlierRoleExecution) {
  ASSERT_EQ(call(), 0) << err.str();
  ASSERT_TRUE(fs::exists(run / "role_execution.json"));
  // Replaces just the tactics file with cut-off JSON. Calling write() instead would delete the
  // role_execution.json that the second run is meant to remove.
  atomic_write(run / "tactics.json", "{\"tactics\": [");
  ASSERT_EQ(call(), 0) << err.str();
  const Json d = diagnosis();
  EXPECT_EQ(d["role_slot_join"]["status"], "unavailable");
  EXPECT_EQ(d["role_slot_join"]["reason"].get<std::string>().rfind("join inputs unavailable or invalid: ", 0), 0u);
  EXPECT_EQ(d["role_slot_join"]["players"], Json::array());
  EXPECT_EQ(d["role_slot_join"]["unassigned_count"], 0);
  EXPECT_EQ(d["role_execution_status"], "unavailable");
  EXPECT_FALSE(fs::exists(run / "role_execution.json"));
  EXPECT_EQ(d["set_pieces"]["status"], "proxy");  // the other block is untouched
}

TEST_F(DiagnoseBlocks, InputRowsOfTwoTeamsIdentifyNoManagedTeam) {
  ASSERT_EQ(call(), 0) << err.str();
  // One row now names team 101 while the others keep 100. Set pieces are then left out of the
  // diagnosis altogether, whereas the join stays in it with a reason.
  b.team_matches[0]["team_id"] = "101";
  write();
  ASSERT_EQ(call(), 0) << err.str();
  const Json d = diagnosis();
  EXPECT_FALSE(d.contains("set_pieces"));
  EXPECT_EQ(d["role_slot_join"]["reason"],
            "join inputs unavailable or invalid: diagnosis input does not identify one managed team");
  EXPECT_FALSE(fs::exists(run / "role_execution.json"));
}

TEST_F(DiagnoseBlocks, WithoutTacticsTheJoinRunsWithoutSlots) {
  fs::remove(run / "tactics.json");
  ASSERT_EQ(call(), 0) << err.str();
  const Json d = diagnosis();
  EXPECT_EQ(d["tactic_choice"]["tactic"], nullptr);
  EXPECT_EQ(d["role_slot_join"]["status"], "available");
  EXPECT_EQ(d["role_slot_join"]["match_assignments"][0]["reason"], "no compatible tactic slot position");
  // With no slots to match, all eleven starters of each counted match stay unassigned, yet the
  // join still counts as available.
  EXPECT_EQ(d["role_slot_join"]["unassigned_count"], d["role_slot_join"]["start_rule"]["matches"].get<int>() * 11);
  EXPECT_TRUE(fs::exists(run / "role_execution.json"));
}

TEST_F(DiagnoseBlocks, SetPieceFailuresAndMissingPlayers) {
  atomic_write(install.root() / "config" / "vantor_set_pieces.json", "{");
  ASSERT_EQ(call(), 0) << err.str();
  const Json d = diagnosis();
  EXPECT_EQ(d["set_pieces"]["status"], "unavailable");
  EXPECT_EQ(d["set_pieces"]["reason"].get<std::string>().rfind("set-piece profile failed: ", 0), 0u);
  // Without --players there is no profile; role execution still runs on what it has.
  ASSERT_EQ(call(false), 0) << err.str();
  EXPECT_FALSE(diagnosis().contains("set_pieces"));
  EXPECT_EQ(diagnosis()["role_execution_summary"][0]["classes"], Json({"INSUFFICIENT_DATA"}));
}

TEST_F(DiagnoseBlocks, StepTimesNameTheBlocks) {
  auto f = [this](const char* name) { return (run / name).string(); };
  const std::vector<std::string> argv = {"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
                                         "--players", f("diagnosis_players.csv"), "-o", f("diagnosis.json")};
  const auto p = cli::parser();
  const cli::ParsedArgs args = p->parse(argv, out, err);
  cli::CommandContext ctx{args, out, err, nullptr, {}};
  std::vector<std::string> steps;
  // Calls the command below cli::main, because the step callback is a parameter here. Each name is
  // copied into a string, since the view need not outlive the callback. The check looks for
  // presence, not order.
  ASSERT_EQ(cli::diagnose_command_timed(ctx, [&](std::string_view s) { steps.emplace_back(s); }), 0);
  for (const char* step : {"set pieces", "slot join", "role execution"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
}

}  // namespace
}  // namespace fmk::testing
