#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/diagnosis/set_pieces.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

namespace sp = fmk::diagnosis::set_pieces;

class SetPieces : public ::testing::Test {
 protected:
  SetPieces() { install.copy_config({"vantor_set_pieces.json"}); }

  // One side of a match: own xG and non-penalty xG, fouls, aerials won and attempted.
  void side(const std::string& key, const std::string& date, const std::string& team, const std::string& xg,
            const std::string& npxg, const std::string& fouls, const std::string& won = "10",
            const std::string& attempted = "20", const std::string& join = "matched", const std::string& comp = "224") {
    matches.append_json_row({{"competition_id", comp}, {"match_join_status", join}, {"date", date}, {"_record_key", key},
                             {"match_key", key}, {"team_id", team}, {"xg_for", xg}, {"npxg", npxg}, {"fouls", fouls},
                             {"aerials_won", won}, {"aerials_attempted", attempted}});
  }
  // `n` matches of `a` against `b` from `date` on (day by day), a 0.8 penalty xG for a.
  void fixtures(const std::string& a, const std::string& b, int n, int first_day = 10, const std::string& month = "2026-09-") {
    for (int i = 0; i < n; ++i) {
      const std::string key = a + b + month + std::to_string(first_day + i);
      const std::string date = month + std::to_string(first_day + i);
      side(key, date, a, "1.8", "1.0", "12");
      side(key, date, b, "1.0", "1.0", "8", "5", "20");
    }
  }
  void player(const std::string& id, const std::string& name, const std::string& team, double minutes, Json attributes) {
    Json row = {{"player_id", id}, {"name", name}, {"team_id", team}, {"position", "DC"}, {"minutes", std::to_string(minutes)}};
    for (const char* k : {"corners", "free_kick_taking", "penalty_taking", "long_throws", "heading", "jumping_reach",
                          "leadership", "league_season_aerial_win_pct"})
      row[k] = attributes.contains(k) ? attributes[k].get<std::string>() : std::string();
    if (attributes.contains("position")) row["position"] = attributes["position"];
    players.append_json_row(row);
  }

  ScratchInstall install;
  CompactTable matches{{"competition_id", "match_join_status", "date", "_record_key", "match_key", "team_id", "xg_for",
                        "npxg", "fouls", "aerials_won", "aerials_attempted"}};
  CompactTable players{{"player_id", "name", "team_id", "position", "minutes", "corners", "free_kick_taking",
                        "penalty_taking", "long_throws", "heading", "jumping_reach", "leadership",
                        "league_season_aerial_win_pct"}};
};

TEST_F(SetPieces, OutcomeRatesFromPairedLeagueMatches) {
  side("m1", "2026-09-01", "A", "1.5", "1.0", "10", "6", "10");
  side("m1", "2026-09-01", "B", "0.5", "0.7", "14", "4", "10");  // npxG above xG: no negative penalty xG
  side("m2", "2026-09-08", "A", "1.0", "1.0", "9");              // one side only
  side("m3", "2026-09-15", "A", "1.0", "1.0", "9");              // three sides
  side("m3", "2026-09-15", "B", "1.0", "1.0", "9");
  side("m3", "2026-09-15", "C", "1.0", "1.0", "9");
  side("m4", "2026-09-22", "A", "1.0", "1.0", "9", "1", "1", "unmatched");
  side("m4", "2026-09-22", "B", "1.0", "1.0", "9", "1", "1", "unmatched");
  side("m5", "2026-07-01", "A", "2.0", "1.0", "30");  // before the season start
  side("m5", "2026-07-01", "B", "2.0", "1.0", "30");
  side("m6", "2026-09-01", "A", "2.0", "1.0", "30", "1", "1", "matched", "225");
  side("m6", "2026-09-01", "B", "2.0", "1.0", "30", "1", "1", "matched", "225");
  const auto out = sp::team_outcomes(matches, "224", std::string("2026-08-01"), 1);
  ASSERT_EQ(out.size(), 2u);
  const Json& a = out.at("A");
  EXPECT_EQ(a["matches"], 1);
  EXPECT_EQ(a["penalty_xg_for"], 0.5);
  EXPECT_EQ(a["penalty_xg_against"], 0.0);
  EXPECT_EQ(a["free_kicks_won"], 14.0);
  EXPECT_EQ(a["free_kicks_conceded"], 10.0);
  EXPECT_EQ(a["aerial_win_pct"], 60.0);
  EXPECT_EQ(out.at("B")["penalty_xg_for"], 0.0);
  // Without a season start the July match counts too.
  EXPECT_EQ(sp::team_outcomes(matches, "224", std::nullopt, 1).at("A")["matches"], 2);
  // Under the minimum a team drops out.
  EXPECT_TRUE(sp::team_outcomes(matches, "224", std::string("2026-08-01"), 2).empty());
}

TEST_F(SetPieces, PercentilesAgainstTheLeague) {
  std::map<std::string, Json> outcomes;
  for (int i = 0; i < 4; ++i)
    outcomes[std::string("T").append(std::to_string(i))] = {
        {"matches", 6}, {"penalty_xg_for", 0.1 * i}, {"free_kicks_conceded", 10.0 + i}, {"aerial_win_pct", nullptr}};
  const Json p = sp::outcome_profile(outcomes, "T3");
  EXPECT_EQ(p["status"], "save_consistent");
  EXPECT_EQ(p["matches"], 6);
  EXPECT_EQ(p["metrics"]["penalty_xg_for"]["percentile"], 87.5);
  EXPECT_EQ(p["metrics"]["penalty_xg_for"]["league_median"], 0.15);
  EXPECT_EQ(p["metrics"]["free_kicks_conceded"]["percentile"], 12.5);  // most fouls: lower is better
  EXPECT_EQ(p["metrics"]["aerial_win_pct"]["status"], "unavailable");
  EXPECT_EQ(p["metrics"]["aerial_win_pct"]["percentile"], nullptr);
  EXPECT_EQ(p["metrics"]["aerial_win_pct"]["teams"], 0);
  const Json none = sp::outcome_profile(outcomes, "X");
  EXPECT_EQ(none, Json({{"status", "unavailable"}, {"reason", "too few joined league matches with match stats"}, {"metrics", Json::object()}}));
}

TEST_F(SetPieces, WidenedAndLowSampleWindows) {
  // Current season from September: A plays 4, B and C 5 each; A has 2 more in the spring before.
  fixtures("B", "C", 5);
  fixtures("A", "D", 4, 20);
  fixtures("D", "E", 1, 25);
  const std::string start = "2026-08-01";
  // A: 4 current-season matches, 6 with the spring: the widened window.
  fixtures("A", "E", 2, 10, "2026-03-");
  fixtures("D", "E", 3, 15, "2026-03-");
  Json p = sp::profile(players, matches, "A", "224", start);
  EXPECT_EQ(p["outcomes"]["window"], "all_saved_league_matches");
  EXPECT_EQ(p["outcomes"]["matches"], 6);

  // Without the spring: a low sample against the teams that reach five current-season matches.
  CompactTable current(matches.columns());
  for (size_t r = 0; r < matches.size(); ++r)
    if (matches.row_json(r)["date"].get<std::string>() >= start) current.append_json_row(matches.row_json(r));
  p = sp::profile(players, current, "A", "224", start);
  EXPECT_EQ(p["outcomes"]["low_sample"], true);
  EXPECT_EQ(p["outcomes"]["window_reason"], "only 4 joined league matches with match stats; read with care");
  EXPECT_EQ(p["outcomes"]["metrics"]["penalty_xg_for"]["teams"], 4);  // B, C, D and A itself
  EXPECT_FALSE(p["outcomes"].contains("window"));
  // Without a season start the low-sample step applies directly.
  p = sp::profile(players, current, "A", "224", std::nullopt);
  EXPECT_EQ(p["outcomes"]["low_sample"], true);
  // Two matches are too few even for that.
  CompactTable few(matches.columns());
  for (size_t r = 0; r < 4; ++r) few.append_json_row(current.row_json(r));
  EXPECT_EQ(sp::profile(players, few, "B", "224", start)["outcomes"]["status"], "unavailable");
}

// The keeper with the best free-kick and corner numbers is no taker of either; a penalty may be his.
TEST_F(SetPieces, GoalkeeperTakesOnlyPenalties) {
  player("1", "Keeper", "A", 900,
         {{"position", "GK"}, {"corners", "19"}, {"free_kick_taking", "19"}, {"penalty_taking", "19"}, {"long_throws", "19"}});
  player("2", "Wide", "A", 900, {{"corners", "14"}, {"free_kick_taking", "13"}, {"penalty_taking", "12"}});
  const Json p = sp::profile(players, matches, "A", "224", std::nullopt);
  for (const char* key : {"corners", "free_kick_taking", "long_throws"})
    for (const Json& taker : p["takers"][key]["players"]) EXPECT_NE(taker["name"], "Keeper") << key;
  EXPECT_EQ(p["takers"]["corners"]["players"][0]["name"], "Wide");
  EXPECT_EQ(p["takers"]["penalty_taking"]["players"][0]["name"], "Keeper");
}

// A keeper with the squad's best set-piece attributes is never the better option or the stand-in taker of a
// corner, free-kick or throw-in list; the penalty list may still name him.
TEST_F(SetPieces, AKeeperIsNoBetterOptionForAnOutfieldList) {
  player("1", "Keeper", "A", 900,
         {{"position", "GK"}, {"corners", "19"}, {"free_kick_taking", "19"}, {"penalty_taking", "19"}, {"long_throws", "19"}});
  player("2", "First", "A", 900, {{"corners", "10"}, {"free_kick_taking", "10"}, {"penalty_taking", "10"}, {"long_throws", "10"}});
  player("3", "Mate", "A", 900, {{"corners", "14"}, {"free_kick_taking", "14"}, {"penalty_taking", "12"}, {"long_throws", "14"}});
  struct Case {
    const char* list;
    const char* label;
    Json option;
  };
  const std::vector<Case> cases{
      {"corners_a", "Left Corners", {{"name", "Mate"}, {"value", 14.0}}},
      {"free_kicks_direct_a", "Direct Free Kicks", {{"name", "Mate"}, {"value", 14.0}}},
      {"throw_ins_a", "Throw-Ins", {{"name", "Mate"}, {"value", 14.0}}},
      {"penalty_takers", "Penalty Takers", {{"name", "Keeper"}, {"value", 19.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const Json assigned = {{"lists", {{c.list, {{"label", c.label}, {"players", {{{"player_id", "2"}, {"player_name", "First"}}}}}}}}};
    const Json p = sp::profile(players, matches, "A", "224", std::nullopt, assigned);
    EXPECT_EQ(p["assigned_takers"]["lists"][c.list]["better_attribute_option"], c.option);
    // The save's taker does not start: the stand-in taker is an outfield player too.
    const std::set<std::string> eleven{"Keeper", "Mate"};
    const Json q = sp::profile(players, matches, "A", "224", std::nullopt, assigned, nullptr, &eleven);
    EXPECT_EQ(q["assigned_takers"]["lists"][c.list]["injured_taker_replacement"], c.option);
    // The save lists the keeper first: he keeps a penalty, and any other list goes to an outfield player.
    const Json keeper_first = {{"lists", {{c.list, {{"label", c.label}, {"players", {{{"player_id", "1"}, {"player_name", "Keeper"}}}}}}}}};
    const Json profiled = sp::profile(players, matches, "A", "224", std::nullopt, keeper_first);
    const Json& listed = profiled["assigned_takers"]["lists"][c.list];
    const bool penalty = std::string(c.list) == "penalty_takers";
    EXPECT_EQ(listed["players"][0].contains("goalkeeper"), !penalty);
    EXPECT_EQ(jget(listed, "injured_taker_replacement"), penalty ? Json(nullptr) : c.option);
  }
}

TEST_F(SetPieces, TakersTargetsAndStoredLists) {
  const char* names[] = {"Ax", "Bo", "Cy", "Di", "Ed", "Fa", "Gu"};
  for (int i = 0; i < 7; ++i)
    player(std::to_string(i + 1), names[i], "A", 900,
           {{"corners", std::to_string(10 + i)}, {"heading", std::to_string(10 + i)}, {"jumping_reach", "12"},
            {"penalty_taking", i == 0 ? "15" : ""}, {"league_season_aerial_win_pct", "55.5"}});
  player("8", "Hu", "A", 100, {{"corners", "20"}, {"heading", "20"}, {"jumping_reach", "20"}});  // few minutes
  player("9", "In", "A", 900, {{"corners", "16"}});                                               // ties Gu at 16
  player("10", "Jo", "B", 900, {{"corners", "19"}});                                              // another team
  const Json assigned = {{"lists",
                          {{"corners_a", {{"label", "Left Corners"}, {"list_index", 2},
                                          {"players", {{{"player_id", "3"}, {"player_name", "Cy"}, {"position", 1}},
                                                       {{"player_id", "1"}, {"player_name", "Ax"}, {"position", 2}}}}}},
                           {"penalty_takers", {{"label", "Penalty Takers"}, {"players", {{{"player_id", "1"}, {"player_name", "Ax"}}}}}},
                           {"mystery", {{"label", "?"}, {"players", {{{"player_id", "2"}, {"player_name", "Bo"}}}}}}}},
                         {"status", "unconfirmed"},
                         {"not_decoded", {"routines"}}};
  const Json p = sp::profile(players, matches, "A", "224", std::nullopt, assigned);
  const Json& corners = p["takers"]["corners"]["players"];
  ASSERT_EQ(corners.size(), 3u);
  EXPECT_EQ(corners[0]["name"], "Gu");  // 16, name before In
  EXPECT_EQ(corners[1]["name"], "In");
  EXPECT_EQ(p["takers"]["penalty_taking"]["players"].size(), 1u);
  EXPECT_EQ(p["takers"]["long_throws"]["players"], Json::array());
  // Seven aerial targets: five listed, the regulars' mean over all seven (mean of 11 .. 14 in halves).
  ASSERT_EQ(p["aerial_targets"].size(), 5u);
  EXPECT_EQ(p["aerial_targets"][0]["name"], "Gu");
  EXPECT_EQ(p["aerial_targets"][0]["aerial_attribute_mean"], 14.0);
  EXPECT_EQ(p["aerial_targets"][0]["league_aerial_win_pct"], 55.5);
  EXPECT_EQ(p["aerial_attribute_mean_regulars"], 12.5);
  EXPECT_EQ(p["basis"], "visible attributes of players with at least 450 minutes");

  // Stored lists: Cy (12) is first at corners; Hu (20, whatever his minutes) is the better option.
  const Json& st = p["assigned_takers"];
  EXPECT_EQ(st["status"], "unconfirmed");
  EXPECT_EQ(st["not_decoded"], Json({"routines"}));
  EXPECT_EQ(st["lists"]["corners_a"]["players"][0], Json({{"name", "Cy"}, {"position", 1}, {"attribute", "corners"}, {"value", 12.0}}));
  EXPECT_EQ(st["lists"]["corners_a"]["better_attribute_option"], Json({{"name", "Hu"}, {"value", 20.0}}));
  EXPECT_EQ(st["lists"]["penalty_takers"]["better_attribute_option"], nullptr);
  EXPECT_EQ(st["lists"]["mystery"]["players"][0]["attribute"], nullptr);
  EXPECT_EQ(st["lists"]["mystery"]["players"][0]["value"], nullptr);
  EXPECT_EQ(st["lists"]["mystery"]["better_attribute_option"], nullptr);
  EXPECT_FALSE(st["lists"]["mystery"]["players"][0].contains("no_value_reason"));
  // A listed taker the player table does not hold (he has not played) has no figure, and says why.
  Json unplayed = assigned;
  unplayed["lists"]["corners_a"]["players"].push_back({{"player_id", "999"}, {"player_name", "Zed"}, {"position", 3}});
  const Json with_zed = sp::profile(players, matches, "A", "224", std::nullopt, unplayed);
  const Json& zed = with_zed["assigned_takers"]["lists"]["corners_a"]["players"].back();
  EXPECT_EQ(zed["value"], nullptr);
  EXPECT_EQ(zed["no_value_reason"], "not_played");
  EXPECT_EQ(p["limits"], Json({"The save does not record set-piece goals and chances by type.",
                               "The save's match statistics do not count corners.",
                               "Takers come from the save's own lists; the save does not record the routines or where the players stand."}));
  // Without stored lists.
  const Json q = sp::profile(players, matches, "A", "224");
  EXPECT_EQ(q["assigned_takers"]["status"], "unavailable");
  EXPECT_EQ(q["limits"].size(), 3u);
  EXPECT_NE(q["limits"][2].get<std::string>().find("the takers here are those with the best attributes"), std::string::npos);
}

TEST_F(SetPieces, PlayersWhoMissTheMatchAreLeftOut) {
  player("1", "Ax", "A", 900, {{"corners", "12"}, {"heading", "12"}, {"jumping_reach", "12"}});
  player("2", "Bo", "A", 900, {{"corners", "18"}, {"heading", "18"}, {"jumping_reach", "18"}});
  player("3", "Cy", "A", 900, {{"corners", "15"}, {"heading", "10"}, {"jumping_reach", "10"}});
  player("4", "Di", "A", 900, {{"corners", "17"}, {"heading", "11"}, {"jumping_reach", "11"}});
  const Json assigned = {{"lists",
                          {{"corners_a", {{"label", "Left Corners"},
                                          {"players", {{{"player_id", "2"}, {"player_name", "Bo"}},
                                                       {{"player_id", "1"}, {"player_name", "Ax"}}}}}},
                           {"corners_b", {{"label", "Right Corners"},
                                          {"players", {{{"player_id", "1"}, {"player_name", "Ax"}}}}}}}}};
  // Bo, the best at everything and the save's first left-corner taker, is out until after the match.
  const availability::Roster away(
      availability::absences({{"2", "Bo", "2027-02-26"}, {"3", "Cy", "2027-01-15"}}, "2027-01-17", "2027-01-14"), {});
  const Json p = sp::profile(players, matches, "A", "224", std::nullopt, assigned, &away);
  std::vector<std::string> corners, targets;
  for (const Json& t : p["takers"]["corners"]["players"]) corners.push_back(t["name"]);
  for (const Json& t : p["aerial_targets"]) targets.push_back(t["name"]);
  EXPECT_EQ(corners, (std::vector<std::string>{"Di", "Cy", "Ax"}));
  EXPECT_EQ(targets, (std::vector<std::string>{"Ax", "Di", "Cy"}));
  const Json& left = p["assigned_takers"]["lists"]["corners_a"];
  EXPECT_EQ(left["players"][0]["injured_until"], "2027-02-26");
  EXPECT_FALSE(left["players"][1].contains("injured_until"));
  EXPECT_EQ(left["injured_taker_replacement"], Json({{"name", "Di"}, {"value", 17.0}}));
  // The better option is measured against the first taker who can play, and never names Bo.
  EXPECT_EQ(left["better_attribute_option"], Json({{"name", "Di"}, {"value", 17.0}}));
  EXPECT_EQ(p["assigned_takers"]["lists"]["corners_b"]["better_attribute_option"], Json({{"name", "Di"}, {"value", 17.0}}));
  EXPECT_FALSE(p["assigned_takers"]["lists"]["corners_b"].contains("injured_taker_replacement"));
  EXPECT_EQ(p["left_out"], "Left out for the match on 2027-01-17: Bo (injured until 2027-02-26).");
  // Without absences the plan is the full squad's.
  EXPECT_EQ(sp::profile(players, matches, "A", "224", std::nullopt, assigned)["takers"]["corners"]["players"][0]["name"], "Bo");
}

// The takers of the next match come from the eleven the coach's call expects, on every list: a substitute
// with better attributes is no taker and no better option, a starter with few minutes is one, and a stored
// taker outside the eleven is replaced by the best starter; he is named as his row names him.
TEST_F(SetPieces, TakersComeFromTheExpectedEleven) {
  player("1", "Ax", "A", 100, {{"corners", "12"}});  // a starter with few minutes
  player("2", "Bo", "A", 900, {{"corners", "15"}});
  player("3", "Cy", "A", 900, {{"corners", "13"}});
  player("4", "Sub", "A", 900, {{"corners", "19"}});      // the best at corners, on the bench
  player("5", "Rolf Ro", "A", 900, {{"corners", "14"}});  // the save's right-corner taker, on the bench
  const Json assigned = {
      {"lists",
       {{"corners_a", {{"label", "Left Corners"}, {"players", {{{"player_id", "3"}, {"player_name", "Cy"}}}}}},
        {"corners_b", {{"label", "Right Corners"}, {"players", {{{"player_id", "5"}, {"player_name", "R. Ro"}}}}}}}}};
  const std::set<std::string> eleven{"Ax", "Bo", "Cy"};
  struct Case {
    const char* what;
    const std::set<std::string>* eleven;
    std::vector<std::string> corners;  // the takers list, best first
    Json left_option, right_replacement;
  };
  const Case cases[] = {
      {"the expected eleven", &eleven, {"Bo", "Cy", "Ax"}, {{"name", "Bo"}, {"value", 15.0}}, {{"name", "Bo"}, {"value", 15.0}}},
      {"no eleven known: the regulars", nullptr, {"Sub", "Bo", "Rolf Ro"}, {{"name", "Sub"}, {"value", 19.0}}, nullptr},
  };
  for (const Case& c : cases) {
    const Json p = sp::profile(players, matches, "A", "224", std::nullopt, assigned, nullptr, c.eleven);
    std::vector<std::string> corners;
    for (const Json& t : p["takers"]["corners"]["players"]) corners.push_back(t["name"]);
    EXPECT_EQ(corners, c.corners) << c.what;
    const Json& lists = p["assigned_takers"]["lists"];
    EXPECT_EQ(lists["corners_a"]["better_attribute_option"], c.left_option) << c.what;
    EXPECT_EQ(lists["corners_b"]["players"][0]["name"], "Rolf Ro") << c.what;
    EXPECT_EQ(jget(lists["corners_b"], "injured_taker_replacement"), c.right_replacement) << c.what;
    EXPECT_EQ(lists["corners_b"]["players"][0].contains("not_in_expected_eleven"), c.eleven != nullptr) << c.what;
    EXPECT_EQ(p["basis"].get<std::string>().starts_with("takers and aerial targets: visible attributes of the expected starters"),
              c.eleven != nullptr)
        << c.what;
  }
}

TEST_F(SetPieces, BetterOptionNeedsMoreThanOnePoint) {
  struct Case {
    const char* mate;
    bool option;
  };
  for (const Case& c : std::vector<Case>{{"13", false}, {"13.5", true}}) {
    players = CompactTable(players.columns());
    player("1", "First", "A", 900, {{"corners", "12"}});
    player("2", "Mate", "A", 900, {{"corners", c.mate}});
    const Json assigned = {{"lists", {{"corners_a", {{"label", "Left Corners"}, {"players", {{{"player_id", "1"}, {"player_name", "First"}}}}}}}}};
    const Json p = sp::profile(players, matches, "A", "224", std::nullopt, assigned);
    EXPECT_EQ(p["assigned_takers"]["lists"]["corners_a"]["better_attribute_option"].is_object(), c.option) << c.mate;
  }
}

// The save's second list of direct free kicks backs up the first: after the advice its taker is another
// player than the first list's, both the one advised and the one the save names first.
TEST_F(SetPieces, TheSecondDirectFreeKickListNamesAnotherPlayer) {
  player("1", "First", "A", 900, {{"free_kick_taking", "10"}});
  player("2", "Best", "A", 900, {{"free_kick_taking", "15"}});
  player("3", "Next", "A", 900, {{"free_kick_taking", "13"}});
  player("4", "Low", "A", 900, {{"free_kick_taking", "8"}});
  player("5", "Keeper", "A", 900, {{"free_kick_taking", "16"}, {"position", "GK"}});
  player("6", "Hurt", "A", 900, {{"free_kick_taking", "14"}});
  const availability::Roster away(availability::absences({{"6", "Hurt", "2027-02-26"}}, "2027-01-17", "2027-01-14"), {});
  auto list = [](const char* label, std::vector<std::pair<const char*, const char*>> takers) {
    Json players = Json::array();
    for (const auto& [id, name] : takers) players.push_back({{"player_id", id}, {"player_name", name}});
    return Json{{"label", label}, {"players", players}};
  };
  auto pick = [](const char* name, double value) { return Json{{"name", name}, {"value", value}}; };
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> first, second;
    Json first_option, second_option, second_replacement;
    bool second_flagged;  // the second list's first name already takes the first list
  };
  const std::vector<Case> cases{
      {"a keeper first on the second list", {{"1", "First"}}, {{"5", "Keeper"}}, pick("Best", 15), nullptr, pick("Next", 13), false},
      {"one name first on both lists", {{"1", "First"}}, {{"1", "First"}}, pick("Best", 15), nullptr, pick("Next", 13), true},
      {"the advised taker first on the second list", {{"1", "First"}}, {{"2", "Best"}}, pick("Best", 15), nullptr,
       pick("Next", 13), true},
      {"the best already first: the second's option is no one taken", {{"2", "Best"}}, {{"4", "Low"}}, nullptr,
       pick("Next", 13), nullptr, false},
      {"the first list's taker out: his stand-in is taken too", {{"6", "Hurt"}}, {{"4", "Low"}}, nullptr, pick("Next", 13),
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json assigned = {{"lists",
                            {{"free_kicks_direct_a", list("Direct Free Kicks", c.first)},
                             {"free_kicks_direct_b", list("Direct Free Kicks (second)", c.second)}}}};
    const Json lists = sp::profile(players, matches, "A", "224", std::nullopt, assigned, &away)["assigned_takers"]["lists"];
    const Json& a = lists["free_kicks_direct_a"];
    const Json& b = lists["free_kicks_direct_b"];
    EXPECT_EQ(a["better_attribute_option"], c.first_option);
    EXPECT_EQ(b["better_attribute_option"], c.second_option);
    EXPECT_EQ(jget(b, "injured_taker_replacement"), c.second_replacement);
    EXPECT_EQ(b["players"][0].contains("first_list_taker"), c.second_flagged);
    // Whatever the case, the two lists end on two different players.
    auto taker = [](const Json& l) {
      for (const char* k : {"injured_taker_replacement", "better_attribute_option"})
        if (jget(l, k).is_object()) return l[k]["name"].get<std::string>();
      return l["players"][0]["name"].get<std::string>();
    };
    EXPECT_NE(taker(a), taker(b));
  }
  // Left and right corners are two kicks, and may share a taker.
  const Json corners = {{"lists",
                         {{"corners_a", list("Left Corners", {{"1", "First"}})},
                          {"corners_b", list("Right Corners", {{"1", "First"}})}}}};
  const Json both = sp::profile(players, matches, "A", "224", std::nullopt, corners)["assigned_takers"]["lists"];
  EXPECT_EQ(both["corners_a"]["players"][0].contains("first_list_taker"), false);
  EXPECT_EQ(both["corners_b"]["players"][0].contains("first_list_taker"), false);
}

// The better option beats the first listed taker who plays, and says whom; a listed taker who does not
// start is marked, so a higher figure of his beside the option reads right; on a tie the listed player
// is kept.
TEST_F(SetPieces, TheBetterOptionSaysWhomItBeats) {
  player("1", "Low", "A", 900, {{"penalty_taking", "10"}});
  player("2", "High", "A", 900, {{"penalty_taking", "13"}});
  player("3", "Mid", "A", 900, {{"penalty_taking", "12"}});
  player("4", "Tied", "A", 900, {{"penalty_taking", "14"}});
  player("5", "Zed", "A", 900, {{"penalty_taking", "14"}});
  struct Case {
    const char* what;
    std::vector<std::string> eleven;
    Json option;
    const char* than;
  };
  const std::vector<Case> cases{
      {"the second listed does not start", {"Low", "Mid"}, {{"name", "Mid"}, {"value", 12.0}}, "Low"},
      {"the second listed starts and is the best", {"Low", "High", "Mid"}, {{"name", "High"}, {"value", 13.0}}, "Low"},
      {"the first does not start: measured against the second", {"High", "Tied", "Zed"}, nullptr, nullptr},
  };
  const Json listed = {{"lists",
                        {{"penalty_takers",
                          {{"label", "Penalty Takers"},
                           {"players", {{{"player_id", "1"}, {"player_name", "Low"}}, {{"player_id", "2"}, {"player_name", "High"}}}}}}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> eleven(c.eleven.begin(), c.eleven.end());
    const Json l = sp::profile(players, matches, "A", "224", std::nullopt, listed, nullptr, &eleven)["assigned_takers"]["lists"]["penalty_takers"];
    EXPECT_EQ(l["better_attribute_option"], c.option);
    EXPECT_EQ(jget(l, "better_than"), c.than ? Json(c.than) : Json(nullptr));
    EXPECT_EQ(l["players"][1].contains("not_in_expected_eleven"), !eleven.contains("High"));
  }
  // Tied and Zed share the best figure: the one the save already lists is the option.
  const Json tied = {{"lists",
                      {{"penalty_takers",
                        {{"label", "Penalty Takers"},
                         {"players", {{{"player_id", "1"}, {"player_name", "Low"}}, {{"player_id", "4"}, {"player_name", "Tied"}}}}}}}}};
  const Json l = sp::profile(players, matches, "A", "224", std::nullopt, tied)["assigned_takers"]["lists"]["penalty_takers"];
  EXPECT_EQ(l["better_attribute_option"], Json({{"name", "Tied"}, {"value", 14.0}}));
}

// A keeper heads no corner in: he is no aerial target of either side, though the regulars' mean counts him.
// For a match, the targets are its expected starters.
TEST_F(SetPieces, AerialTargetsAreOutfieldPlayersOfTheEleven) {
  player("1", "Keeper", "A", 900, {{"position", "GK"}, {"heading", "20"}, {"jumping_reach", "20"}});
  player("2", "Tall", "A", 900, {{"heading", "16"}, {"jumping_reach", "16"}});
  player("3", "Short", "A", 900, {{"heading", "8"}, {"jumping_reach", "8"}});
  player("4", "Bench", "A", 900, {{"heading", "18"}, {"jumping_reach", "18"}});
  const std::set<std::string> eleven{"Keeper", "Tall", "Short"};
  struct Case {
    const char* what;
    const std::set<std::string>* eleven;
    std::vector<std::string> targets;
  };
  for (const Case& c : std::vector<Case>{{"the season", nullptr, {"Bench", "Tall", "Short"}},
                                         {"the next match", &eleven, {"Tall", "Short"}}}) {
    SCOPED_TRACE(c.what);
    const Json p = sp::profile(players, matches, "A", "224", std::nullopt, Json(), nullptr, c.eleven);
    std::vector<std::string> targets;
    for (const Json& t : p["aerial_targets"]) targets.push_back(t["name"]);
    EXPECT_EQ(targets, c.targets);
    EXPECT_EQ(p["aerial_attribute_mean_regulars"], 15.5);  // 20, 18, 16 and 8
  }
}

TEST_F(SetPieces, AerialMatchupReadings) {
  struct Case {
    Json ours, theirs;
    const char* reading;
  };
  const std::vector<Case> cases = {{12.0, 13.0, "their set-piece aerial threat is higher than our aerial cover"},
                                   {13.0, 12.0, "our aerial edge at set pieces"},
                                   {12.0, 12.99, "no clear aerial difference"},
                                   {12.99, 12.0, "no clear aerial difference"}};
  for (const Case& c : cases) {
    const Json m = sp::matchup({{"aerial_attribute_mean_regulars", c.ours}}, {{"aerial_attribute_mean_regulars", c.theirs}});
    EXPECT_EQ(m["reading"], c.reading) << c.ours << " vs " << c.theirs;
    EXPECT_EQ(m["basis"], "mean Heading/Jumping Reach of the 11 highest regulars (450+ minutes)");
  }
  EXPECT_EQ(sp::matchup({{"aerial_attribute_mean_regulars", 12.0}}, {{"aerial_attribute_mean_regulars", nullptr}}),
            Json({{"status", "unavailable"}}));
}

TEST_F(SetPieces, ConfigurationAndStoredTakerFiles) {
  const fs::path cfg = install.root() / "config" / "vantor_set_pieces.json";
  write_json_file(cfg, {{"parameters", {{"min_minutes", 600}, {"min_matches", {{"value", 3}}}}}});
  EXPECT_EQ(sp::config().min_minutes, 600);
  EXPECT_EQ(sp::config().min_matches, 3);
  EXPECT_EQ(sp::config().low_sample_min_matches, 3);
  EXPECT_EQ(sp::matchup({{"aerial_attribute_mean_regulars", 1.0}}, {{"aerial_attribute_mean_regulars", 1.0}})["basis"],
            "mean Heading/Jumping Reach of the 11 highest regulars (600+ minutes)");
  atomic_write(cfg, "{not json");
  EXPECT_THROW(sp::profile(players, matches, "A", "224"), ValueError);
  fs::remove(cfg);
  EXPECT_EQ(sp::config().min_minutes, 450);

  const fs::path run = install.data();
  fs::create_directories(run);
  EXPECT_EQ(sp::load_assigned(run, "A"), nullptr);
  write_json_file(run / "set_piece_takers.json",
                  {{"field_status", "unconfirmed"},
                   {"teams", {{{"team_id", 4}, {"lists", {{"corners_a", {{"label", "Left Corners"}}}}}},
                              {{"team_id", 5}, {"lists", {{"captains", {{"label", "Captains"}}}}}}}}});
  EXPECT_EQ(sp::load_assigned(run, "5")["lists"], Json({{"captains", {{"label", "Captains"}}}}));
  EXPECT_EQ(sp::load_assigned(run, "4")["lists"], Json({{"corners_a", {{"label", "Left Corners"}}}}));
  EXPECT_EQ(sp::load_assigned(run, "5")["status"], "unconfirmed");
  EXPECT_EQ(sp::load_assigned(run, "5")["not_decoded"], Json::array());
  EXPECT_EQ(sp::load_assigned(run, "6"), nullptr);
  // Several teams from one reading: each as read alone, in the order asked.
  const std::vector<Json> several = sp::load_assigned(run, std::vector<std::string>{"5", "6", "4"});
  EXPECT_EQ(several, (std::vector<Json>{sp::load_assigned(run, "5"), nullptr, sp::load_assigned(run, "4")}));
  // A team is matched by its own id alone, text or number: not by an id deeper in its lists, never by a null.
  write_json_file(run / "set_piece_takers.json",
                  {{"field_status", "unconfirmed"},
                   {"teams", {{{"lists", {{"captains", {{"team_id", "7"}}}}}, {"team_id", nullptr}},
                              {{"team_id", "7"}, {"lists", {{"captains", {{"label", "Captains"}}}}}}}}});
  EXPECT_EQ(sp::load_assigned(run, "7")["lists"], Json({{"captains", {{"label", "Captains"}}}}));
  EXPECT_EQ(sp::load_assigned(run, ""), nullptr);
  atomic_write(run / "set_piece_takers.json", "[");
  EXPECT_THROW(sp::load_assigned(run, "5"), ValueError);
  // The save's taker table refused by the reader: no lists, and the file is named as the reason.
  write_json_file(run / "set_piece_takers.json", {{"status", "reader_check_failed"}, {"teams", Json::array()}});
  DamagedInputs damaged;
  EXPECT_EQ(sp::load_assigned(run, "5"), nullptr);
  EXPECT_EQ(damaged.warnings(), std::vector<std::string>{(run / "set_piece_takers.json").string() +
                                                         " could not be read (the save's set-piece taker table is "
                                                         "reader_check_failed); the analysis carries on without it"});
}

}  // namespace
}  // namespace fmk::testing
