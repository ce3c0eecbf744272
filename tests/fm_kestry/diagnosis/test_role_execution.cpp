#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/role_execution.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

using namespace fmk::diagnosis;

// A league of ten central midfielders (team 20) and the managed team's two (team 10), with a small role
// catalogue of its own: a playmaker measured on key passes and (lower is better) possessions lost, a
// box-to-box role on possession-adjusted tackles and key passes, and a role without output metrics.
class RoleExecution : public ::testing::Test {
 protected:
  RoleExecution() {
    const fs::path cfg = install.root() / "config";
    write_json_file(cfg / "vantor_role_metrics.json",
                    {{"roles",
                      {{{"role_name", "Midfield Playmaker"}, {"phase", "IP"}, {"metrics", {"key_passes_per90", "possession_lost_per90"}}},
                       {{"role_name", "Box-to-Box Midfielder"}, {"phase", "IP"}, {"metrics", {"tackles_per90", "key_passes_per90"}}},
                       {{"role_name", "Carrilero"}, {"phase", "IP"}, {"metrics", Json::array()}}}}});
    auto profile = [](const char* name, const char* phase, const char* attribute) {
      return Json{{"name_en", name},  {"phase", phase},         {"position_group", "CM"}, {"core", {attribute}},
                  {"supporting", Json::array()}, {"status", "proxy"}, {"evidence_class", "analyst_judgement"}};
    };
    write_json_file(cfg / "kestry_role_attributes.json",
                    {{"roles",
                      {profile("Midfield Playmaker", "IP", "Passing"), profile("Box-to-Box Midfielder", "IP", "Stamina"),
                       profile("Carrilero", "IP", "Stamina"), profile("Pressing Central Midfielder", "OOP", "Work Rate")}}});
    install.copy_config({"vantor_role_fit.json"});
    Json fit = load_json_file(cfg / "vantor_role_fit.json");
    fit["parameters"]["min_peers"]["value"] = 3;
    fit["lower_is_better_metrics"]["value"] = {"possession_lost_per90"};
    fit["possession_adjusted_metrics"]["value"] = {"tackles_per90"};
    write_json_file(cfg / "vantor_role_fit.json", fit);
    params = _params();

    for (int i = 1; i <= 10; ++i)
      add(std::to_string(200 + i), "20", "MC", 900, i, i, i, 4 + i, 4 + i);
    add("1", "10", "MC/DM", 1800, 11, 0.5, 11, 20, 6);  // the best on every output, a passer
    add("2", "10", "MC", 1800, 2, 9, 12, 6, 20);        // a runner
    add("3", "10", "MC", 300, 5, 5, 5, 10, 10);         // too few minutes
  }

  void add(const std::string& id, const std::string& team, const std::string& position, double minutes, double key_passes,
           double lost, double tackles, int passing, int stamina) {
    Json row = {{"player_id", id},       {"name", "P" + id},
                {"team_id", team},       {"league_id", "224"},
                {"position", position},  {"minutes", std::to_string(minutes)},
                {"key_passes_per90", std::to_string(key_passes)}, {"possession_lost_per90", std::to_string(lost)},
                {"tackles_per90", std::to_string(tackles)},       {"passing", std::to_string(passing)},
                {"stamina", std::to_string(stamina)},             {"work_rate", "12"}};
    rows.push_back(row);
    table.append_json_row(row);
  }
  std::vector<Json> league() const {
    std::vector<Json> out;
    for (const auto& r : rows)
      if (r["team_id"] == "20") out.push_back(r);
    return out;
  }

  ScratchInstall install;
  Json params;
  std::vector<Json> rows;
  CompactTable table{{"player_id", "name", "team_id", "league_id", "position", "minutes", "key_passes_per90",
                      "possession_lost_per90", "tackles_per90", "passing", "stamina", "work_rate"}};
  Json tactic = {{"slots",
                  {{{"slot_number", 6},
                    {"in_possession_position_codes", {{{"code", "MC"}}}},
                    {"ip_role_name", "Oyun Kurucu (Midfield Playmaker)"},
                    {"oop_role_name", "Pressing Central Midfielder"}},
                   {{"slot_number", 7},
                    {"in_possession_position_codes", {{{"code", "MC"}}}},
                    {"ip_role_name", "Box-to-Box Midfielder"},
                    {"oop_role_name", "Pressing Central Midfielder"}}}}};
};

TEST_F(RoleExecution, ClassificationRows) {
  struct Case {
    std::optional<double> output, attribute, minutes;
    size_t peers;
    std::optional<std::string> missing;
    const char* cls;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {50, 10, 900, 8, "role name unavailable for this slot", "INSUFFICIENT_DATA", "role name unavailable for this slot"},
      {50, 10, 449.6, 8, {}, "INSUFFICIENT_DATA", "450 minutes; at least 450 needed"},
      {50, 10, {}, 8, {}, "INSUFFICIENT_DATA", "0 minutes; at least 450 needed"},
      {50, 10, 900, 2, {}, "INSUFFICIENT_DATA", "2 same-position league peers; at least 3 needed"},
      {{}, 10, 900, 8, {}, "INSUFFICIENT_DATA", "fewer than two role output metrics available"},
      {50, 10, 900, 8, {}, "WORKING", "role outputs at or above the same-position league median"},
      {33.3, 90, 900, 8, {}, "MONITOR", "role outputs between the low and working bands"},
      {20, 50, 900, 8, {}, "PLAYER_EXECUTION_ISSUE", "attributes suit the role but role outputs are in the bottom band"},
      {20, 49.9, 900, 8, {}, "PERSONNEL_SUITABILITY_ISSUE", "attributes and role outputs are both below the league median band"},
      {20, {}, 900, 8, {}, "MONITOR", "role outputs are low; attribute profile unavailable"},
  };
  for (const Case& c : cases) {
    const auto [cls, reason] = _classify(c.output, c.attribute, c.minutes, c.peers, params, c.missing);
    EXPECT_EQ(cls, c.cls) << c.reason;
    EXPECT_EQ(reason, c.reason);
  }
  // The reason names the configured number of metrics.
  Json three = params;
  three["min_output_metrics"] = 3;
  EXPECT_EQ(_classify({}, {}, 900, 8, three, {}).second, "fewer than three role output metrics available");
}

TEST_F(RoleExecution, RoleOutputsAgainstShrunkSamePositionPeers) {
  const Json e = evaluate_role(rows[10], "Oyun Kurucu (Midfield Playmaker)", "ip", {"MC"}, league(), &params);
  EXPECT_EQ(e["role_name"], "Midfield Playmaker");
  EXPECT_EQ(e["peers"], 10);
  // Highest key passes and fewest possessions lost: the top of both pools.
  EXPECT_EQ(e["metrics"]["key_passes_per90"]["peer_percentile"], 100.0);
  EXPECT_EQ(e["metrics"]["possession_lost_per90"]["peer_percentile"], 100.0);
  EXPECT_EQ(e["metrics"]["possession_lost_per90"]["higher_is_better"], false);
  EXPECT_EQ(e["metrics"]["key_passes_per90"]["league_peer_median"], 5.5);
  // (11 x 20 + 5.5 x 5) / 25
  EXPECT_EQ(e["metrics"]["key_passes_per90"]["shrunk"], 9.9);
  EXPECT_EQ(e["output_percentile"], 100.0);
  EXPECT_EQ(e["attribute_percentile"], 100.0);
  EXPECT_EQ(e["class"], "WORKING");
  EXPECT_EQ(e["attribute_profile"]["name"], "Midfield Playmaker");

  // The runner loses the ball often: his percentile for that metric is reversed to the bottom.
  const Json r = evaluate_role(rows[11], "Midfield Playmaker", "ip", {"MC"}, league(), &params);
  EXPECT_LT(r["metrics"]["possession_lost_per90"]["peer_percentile"].get<double>(), 20.0);
  EXPECT_EQ(r["weakest_outputs"][0], "key_passes_per90");

  // A role without output metrics, and a label without a name.
  EXPECT_EQ(evaluate_role(rows[10], "Carrilero", "ip", {"MC"}, league(), &params)["reason"],
            "no measurable-output profile configured for Carrilero");
  EXPECT_EQ(evaluate_role(rows[10], "", "ip", {"MC"}, league(), &params)["class"], "INSUFFICIENT_DATA");

  // Only two peers report a metric: unavailable for the player although he has ten peers, and with one
  // metric left the evaluation is short of outputs.
  std::vector<Json> sparse = league();
  for (size_t i = 2; i < sparse.size(); ++i) sparse[i].erase("possession_lost_per90");
  const Json s = evaluate_role(rows[10], "Midfield Playmaker", "ip", {"MC"}, sparse, &params);
  EXPECT_EQ(s["metrics"]["possession_lost_per90"]["status"], "unavailable");
  EXPECT_EQ(s["metrics"]["possession_lost_per90"]["reason"], "fewer than min_peers peers with this metric");
  EXPECT_EQ(s["reason"], "fewer than two role output metrics available");

  // Peers share a code with the slot: none play DC.
  EXPECT_EQ(evaluate_role(rows[10], "Midfield Playmaker", "ip", {"DC"}, league(), &params)["peers"], 0);
}

TEST_F(RoleExecution, PassSharesAndPossessionFactor) {
  CompactTable matches({"competition_id", "match_key", "team_id", "opponent_team_id", "passes_attempted"});
  auto side = [&](const char* comp, const char* key, const char* team, const char* opp, const char* passes) {
    matches.append_json_row({{"competition_id", comp}, {"match_key", key}, {"team_id", team}, {"opponent_team_id", opp},
                             {"passes_attempted", passes}});
  };
  side("224", "m1", "10", "20", "600");
  side("224", "m1", "20", "10", "400");
  side("224", "m2", "10", "30", "300");
  side("224", "m2", "30", "10", "");    // no pass count: the match adds nothing
  side("225", "m3", "10", "20", "900");  // another competition
  side("224", "m3", "10", "20", "100");
  side("224", "m3", "20", "10", "0");  // team 10 had every pass of this match
  const auto shares = team_pass_share(matches, "224");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_DOUBLE_EQ(shares.at("10"), 700.0 / 1100.0);
  EXPECT_DOUBLE_EQ(shares.at("20"), 400.0 / 1100.0);

  // Tackles are possession-adjusted: with shares, the league's team 20 has a factor; without any pass
  // data the values are used as they stand.
  Json join = {{"players",
                {{{"player_id", "1"}, {"player", "P1"}, {"starts", 10}, {"share_of_starts", 1.0}, {"modal_slot_group", {7}}}}}};
  const Json plain = evaluate_join(join, tactic, &table, "10", "224", nullptr);
  const Json& m = plain["players"][0]["phases"]["ip"][0]["metrics"]["tackles_per90"];
  EXPECT_EQ(m["adjusted_per90"], 11.0);
  const Json scaled = evaluate_join(join, tactic, &table, "10", "224", &matches);
  EXPECT_DOUBLE_EQ(scaled["players"][0]["phases"]["ip"][0]["metrics"]["tackles_per90"]["adjusted_per90"].get<double>(),
                   11.0 * 0.5 / (1 - 700.0 / 1100.0));
}

TEST_F(RoleExecution, BuildsPlayersGroupsAndAdvice) {
  Json join = {{"players",
                {{{"player_id", "1"}, {"player", "P1"}, {"starts", 15}, {"share_of_starts", 1.0}, {"modal_slot_group", {6, 7}}},
                 {{"player_id", "2"}, {"player", "P2"}, {"starts", 14}, {"share_of_starts", 1.0}, {"modal_slot_group", {6, 7}}},
                 {{"player_id", "3"}, {"player", "P3"}, {"starts", 2}, {"share_of_starts", 1.0}, {"modal_slot_group", {6, 7}}},
                 {{"player_id", "4"}, {"player", "P4"}, {"starts", 0}, {"modal_slot_group", nullptr}, {"reason", "x"}},
                 {{"player_id", "205"}, {"player", "P205"}, {"starts", 3}, {"modal_slot_group", {6}}}}}};
  const Json r = build_role_execution(join, tactic, &table, "10", "224", nullptr);
  EXPECT_EQ(r["status"], "available");
  EXPECT_EQ(r["team_pass_share"], nullptr);
  ASSERT_EQ(r["players"].size(), 5u);

  // The group: the playmaker's outputs belong to player 1, the box-to-box ones to player 2.
  ASSERT_EQ(r["group_assignments"].size(), 1u);
  const Json& g = r["group_assignments"][0];
  EXPECT_EQ(g["roles"], Json({"Box-to-Box Midfielder", "Midfield Playmaker"}));
  EXPECT_EQ(g["players"].size(), 2u);  // the two regulars by starts
  EXPECT_EQ(g["status"], "available");
  EXPECT_EQ(g["best"][0]["role_name"], "Midfield Playmaker");
  EXPECT_EQ(g["best"][1]["role_name"], "Box-to-Box Midfielder");
  EXPECT_TRUE(g["clear"].get<bool>());
  EXPECT_EQ(g["text"].get<std::string>().rfind("Slots 6/7: P1 -> Midfield Playmaker (pct ", 0), 0u);

  const Json& p1 = r["players"][0];
  EXPECT_EQ(p1["role_fit_status"], "proxy");
  EXPECT_EQ(p1["phases"]["ip"]["role_name"], "Midfield Playmaker / Box-to-Box Midfielder");
  EXPECT_EQ(p1["phases"]["oop"]["role_link_status"], "user_mapped");
  EXPECT_EQ(p1["better_ip_roles"], Json::array());
  EXPECT_EQ(p1["recommendation"]["rule"]["id"], "VT-RF-WORKING");
  EXPECT_EQ(p1["recommendation"]["finding"], "WORKING");  // the one finding the advice rests on
  EXPECT_EQ(p1["recommendation"]["expected_behaviour"],
            "Midfield Playmaker outputs at or above the same-position league median (key_passes_per90, possession_lost_per90)");
  EXPECT_EQ(p1["recommendation"]["recommendation"]["check_in_game"], g["text"]);
  EXPECT_EQ(p1["recommendation"]["confidence"], "medium");

  // Too few minutes: every role is short of data and the advice cannot evaluate him.
  const Json& p3 = r["players"][2];
  EXPECT_EQ(p3["failure_classes"], Json({{{"class", "INSUFFICIENT_DATA"}, {"status", "proxy"}, {"source_type", "EXPERIMENTAL_INTERNAL"}}}));
  EXPECT_EQ(p3["recommendation"]["problem"], "role execution cannot be evaluated");
  EXPECT_EQ(p3["recommendation"]["finding"], "INSUFFICIENT_DATA");
  EXPECT_EQ(p3["recommendation"]["recommendation"]["reason"], "300 minutes; at least 450 needed");
  EXPECT_FALSE(p3["recommendation"]["recommendation"].contains("check_in_game"));

  // No modal slot; a season row of another team.
  for (const auto& [index, reason] : std::vector<std::pair<size_t, const char*>>{{3, "no modal slot"}, {4, "season row unavailable for this player"}}) {
    const Json& p = r["players"][index];
    EXPECT_EQ(p["role_fit_status"], "unavailable");
    EXPECT_EQ(p["role_fit_reason"], reason);
    EXPECT_EQ(p["phases"], Json::object());
    EXPECT_EQ(p["failure_classes"][0]["class"], "INSUFFICIENT_DATA");
    EXPECT_EQ(p["recommendation"]["recommendation"]["ladder"], "NO CHANGE");
    EXPECT_EQ(p["recommendation"]["recommendation"]["reason"], reason);
  }

  // Under the minimum margin the split is no clear one, and the advice has nothing to check in the game.
  const Json evaluated = evaluate_join(join, tactic, &table, "10", "224", nullptr);
  const Json unclear = assign_groups(evaluated, 1000.0);
  EXPECT_FALSE(unclear[0]["clear"].get<bool>());
  EXPECT_NE(unclear[0]["text"].get<std::string>().find("no clear role split between the regulars (margin "), std::string::npos);
  const Json advice = _advice(evaluated["players"][0], unclear[0], &params);
  EXPECT_EQ(advice["recommendation"]["check_in_game"], nullptr);
  EXPECT_EQ(advice["expected_behaviour"].get<std::string>().rfind("Midfield Playmaker", 0), 0u);
}

TEST_F(RoleExecution, GroupOfOneRoleOrAnUnevaluableRegular) {
  Json join = {{"players",
                {{{"player_id", "1"}, {"player", "P1"}, {"starts", 15}, {"modal_slot_group", {6, 7}}},
                 {{"player_id", "3"}, {"player", "P3"}, {"starts", 14}, {"modal_slot_group", {6, 7}}}}}};
  // Player 3 has too few minutes: at most one ordering keeps both percentiles.
  const Json r = build_role_execution(join, tactic, &table, "10", "224", nullptr);
  EXPECT_EQ(r["group_assignments"][0]["status"], "unavailable");
  EXPECT_EQ(r["group_assignments"][0]["reason"], "a regular starter of the group has no evaluable output for one of the roles");
  // One IP role on both slots: no group assignment, and better roles are looked for.
  Json same = tactic;
  same["slots"][1]["ip_role_name"] = "Box-to-Box Midfielder";
  same["slots"][0]["ip_role_name"] = "Box-to-Box Midfielder";
  const Json s = build_role_execution(join, same, &table, "10", "224", nullptr);
  EXPECT_TRUE(s["group_assignments"].empty());
  // The passer fits the playmaker profile far better than the box-to-box one.
  ASSERT_EQ(s["players"][0]["better_ip_roles"].size(), 1u);
  EXPECT_EQ(s["players"][0]["better_ip_roles"][0]["role_name"], "Midfield Playmaker");
}

TEST_F(RoleExecution, MissingConfigurationFailsTheCall) {
  ScratchInstall other;
  EXPECT_THROW(build_role_execution(Json::object(), tactic, &table, "10", "224", nullptr), FileNotFoundError);
}

}  // namespace
}  // namespace fmk::testing
