// The coach's call statistics lanes and its trial log.
#include "fm_kestry/diagnosis/vantor_plan_lanes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/vantor_plan_history.hpp"
#include "support/install.hpp"

namespace fmk::vantor_plan {
namespace {

using fmk::testing::ScratchInstall;

// ---- recorded fast lane ----

const Json kGate = Json::parse(R"({
  "areas": {"attack": {"process": ["shots_per_match", "shots_on_target_per_match"]},
            "defence": {"process": ["shots_against_per_match"]}},
  "metric_sources": {"shots_per_match": {"direction": "higher_is_better"},
                     "shots_on_target_per_match": {"direction": "higher_is_better"},
                     "shots_against_per_match": {"direction": "lower_is_better"}}})");

// One team side of a league match with counted shot fields.
Json side(int team, const std::string& date, double shots, double on_target, double against) {
  auto ok = "save_consistent";
  return {{"competition_id", "224"}, {"team_id", std::to_string(team)}, {"opponent_team_id", "0"},
          {"date", date},           {"team_slot", "0"},               {"shots", shots},
          {"shots_status", ok},     {"shots_on_target", on_target},   {"shots_on_target_status", ok},
          {"shots_against", against}, {"shots_against_status", ok}};
}

TEST(FastLane, RecordedWindowAgainstTheLeaguesMatches) {
  // Eight teams, three matches each: team 1 shoots least in every match, the others in one.
  std::vector<Json> rows;
  for (int team = 1; team <= 8; ++team) {
    int k = 0;
    for (const char* date : {"2026-10-01", "2026-10-08", "2026-10-15"}) {
      const bool poor = k++ == 0;
      rows.push_back(side(team, date, team == 1 ? 2 : poor ? 5 : 20, team == 1 ? 1 : poor ? 2 : 8, 10));
    }
  }
  const diagnosis::TeamRows view(&rows);
  const Json lane = short_window(view, "224", "1", Json::object(), kGate);
  EXPECT_EQ(lane["status"], "available");
  EXPECT_EQ(lane["false_alarm_rate_per_metric"], 0.156);
  EXPECT_EQ(lane["rule"], ">= 2 of the last 3 matches beyond the league per-match 0.25 quantile, in >= 2 process metrics of the area");
  EXPECT_EQ(lane["recent_match_dates"], Json::array({"2026-10-01", "2026-10-08", "2026-10-15"}));
  const Json& attack = lane["areas"]["attack"];
  EXPECT_EQ(attack["state"], "EARLY_WARNING");
  ASSERT_EQ(attack["flagged_metrics"].size(), 2u);
  EXPECT_EQ(attack["flagged_metrics"][0]["metric"], "shots_per_match");
  EXPECT_EQ(attack["flagged_metrics"][0]["adverse_matches"], 3);
  EXPECT_EQ(attack["flagged_metrics"][0]["league_matches"], 24);
  EXPECT_EQ(attack["flagged_metrics"][0]["recent_values"], Json::array({2.0, 2.0, 2.0}));
  // One defence metric checked is too few for a judgement.
  EXPECT_EQ(lane["areas"]["defence"]["state"], "INSUFFICIENT_DATA");
  // Only team 1 warns among the eight judged.
  EXPECT_EQ(lane["league_early_warning_share"]["attack"], Json::parse(R"({"teams_judged": 8, "early_warning_share": 0.125})"));
  EXPECT_EQ(lane["league_early_warning_share"]["defence"]["early_warning_share"], nullptr);

  // With 19 league values a metric has no cut and is not checked.
  rows.resize(19);
  const diagnosis::TeamRows fewer(&rows);
  const Json thin = short_window(fewer, "224", "1", Json::object(), kGate);
  EXPECT_EQ(thin["areas"]["attack"]["state"], "INSUFFICIENT_DATA");
  EXPECT_TRUE(thin["areas"]["attack"]["checked_metrics"].empty());

  // No managed team: unavailable.
  EXPECT_EQ(short_window(view, "224", std::nullopt, Json::object(), kGate)["reason"],
            "no recorded league matches or no managed team");
}

// ---- since the previous analysis ----

// Ten teams; team "1" is the managed one. Every team adds `rate` per match to each total, team 1
// `own` per match to the listed fields.
Json totals_at(int matches, int span, double own_defence, double own_attack) {
  Json out = Json::object();
  for (int team = 1; team <= 10; ++team) {
    Json totals = Json::object();
    for (const DeltaMetric& d : DELTA_METRICS) {
      double rate = 5 + team;
      if (team == 1) rate = d.area == "defence" ? own_defence : d.area == "attack" ? own_attack : 10;
      totals[std::string(d.season_field)] = 100 + rate * span;
    }
    out[std::to_string(team)] = Json{{"matches", matches + span}, {"totals", totals}};
  }
  return out;
}

TEST(DeltaLane, SpanLimitsAndCareerChecks) {
  const Json before = totals_at(10, 0, 0, 0);
  struct Case {
    int span;
    std::string status, reason;
  };
  for (const Case& c : std::vector<Case>{{1, "unavailable", "1 match since the previous analysis (lane uses 2-6)"},
                                         {2, "available", ""},
                                         {6, "available", ""},
                                         {7, "unavailable", "7 matches since the previous analysis (lane uses 2-6)"}}) {
    const Json lane = delta_window(totals_at(10, c.span, 10, 10), before, "1", Json::object());
    EXPECT_EQ(lane["status"], c.status) << c.span;
    EXPECT_EQ(lane["matches_since_previous"], c.span);
    if (!c.reason.empty()) {
      EXPECT_EQ(lane["reason"], c.reason);
    }
  }
  // Another career or an older save: some team has played fewer matches now.
  Json older = totals_at(10, 3, 10, 10);
  older["4"]["matches"] = 9;
  EXPECT_EQ(delta_window(older, before, "1", Json::object())["reason"],
            "previous snapshot is not an earlier point of this career (1 team has played fewer matches now)");
  // Our totals fell: players left, the difference is not the matches in between.
  Json shrunk = totals_at(10, 3, 10, 10);
  shrunk["1"]["totals"]["shots"] = 50.0;
  EXPECT_EQ(delta_window(shrunk, before, "1", Json::object())["reason"].get<std::string>().rfind("a season total fell", 0), 0u);
  EXPECT_EQ(delta_window(totals_at(10, 3, 10, 10), before, "99", Json::object())["reason"],
            "no previous analysis of this team in this competition");
}

TEST(DeltaLane, DefenceWarnsOnlyWhenBothMetricsAreInTheWorstFifth) {
  const Json before = totals_at(10, 0, 0, 0);
  // Defence: conceding 30 shots on target and goals per match is the league's worst in both.
  const Json worst = delta_window(totals_at(10, 3, 30, 30), before, "1", Json::object());
  EXPECT_EQ(worst["areas"]["defence"]["state"], "EARLY_WARNING");
  EXPECT_EQ(worst["areas"]["defence"]["flagged_metrics"].size(), 2u);
  EXPECT_EQ(worst["rule"], "rate over the last 3 matches in the league's worst 20% in every listed metric of the area");
  const Json& m = worst["areas"]["defence"]["checked_metrics"][0];
  EXPECT_EQ(m["league_teams"], 10);
  EXPECT_EQ(m["adverse_percentile"], 5.0);
  // Attack at 30 per match is the league's best: clear.
  EXPECT_EQ(worst["areas"]["attack"]["state"], "CLEAR");
  // One defence metric in the middle of the league: no warning.
  Json mixed = totals_at(10, 3, 30, 30);
  mixed["1"]["totals"]["goals_against"] = 100 + 10 * 3;
  EXPECT_EQ(delta_window(mixed, before, "1", Json::object())["areas"]["defence"]["state"], "CLEAR");
}

TEST(DeltaLane, CombinationWithTheFastLane) {
  const Json previous = Json{{"game_date", "2026-11-30"}, {"teams", totals_at(10, 0, 0, 0)}};
  const Json current = totals_at(10, 3, 30, 0);  // defence worst, attack worst too
  // Defence warnings are acted on: the fast lane's defence warns from the since-last-analysis lane.
  Json fast = Json{{"status", "unavailable"}, {"reason", "x"}, {"areas", Json::object()}};
  combine_lanes(fast, current, previous, "1", Json::object());
  EXPECT_EQ(fast["status"], "available");
  EXPECT_EQ(fast["window_matches"], 3);
  EXPECT_EQ(fast["areas"]["defence"]["state"], "EARLY_WARNING");
  EXPECT_EQ(fast["areas"]["defence"]["warning_source"], "since_previous_analysis");
  EXPECT_EQ(fast["since_previous_analysis"]["previous_game_date"], "2026-11-30");
  // An area left out of delta_trial_areas is shown as WATCH and leaves the fast lane alone.
  const Json cfg = Json::parse(R"({"fast_lane": {"delta_trial_areas": {"value": ["attack"]}}})");
  Json watched = Json{{"status", "available"}, {"window_matches", 3}, {"areas", Json::object()}};
  combine_lanes(watched, current, previous, "1", cfg);
  EXPECT_EQ(watched["since_previous_analysis"]["areas"]["defence"]["state"], "WATCH");
  EXPECT_EQ(watched["areas"]["defence"]["state"], "INSUFFICIENT_DATA");
  EXPECT_EQ(watched["areas"]["attack"]["state"], "EARLY_WARNING");
  // Without an earlier snapshot.
  Json first = Json{{"status", "available"}, {"areas", Json::object()}};
  combine_lanes(first, current, nullptr, "1", Json::object());
  EXPECT_EQ(first["since_previous_analysis"]["reason"], "first analysis of this team (no earlier snapshot)");
  EXPECT_EQ(first["since_previous_analysis"]["previous_game_date"], nullptr);
  EXPECT_TRUE(first["areas"].empty());  // an unavailable lane adds no areas
}

TEST(TeamTotals, FirstTeamRowsOfTheCompetitionWithApprovedFields) {
  const std::vector<Json> rows = {
      {{"competition_id", "224"}, {"team_id", "1"}, {"team_slot", "0"}, {"matches_played", "12"},
       {"shots", "120"}, {"shots_status", "derived"}, {"goals_against", "14"}, {"goals_against_status", "unconfirmed"},
       {"possession_lost", "300"}, {"possession_lost_status", "unconfirmed"}, {"passes_completed", "x"},
       {"passes_completed_status", "verified"}},
      {{"competition_id", "224"}, {"team_id", "2"}, {"team_slot", "1"}, {"matches_played", "12"}},
      {{"competition_id", "224"}, {"team_id", "3"}, {"matches_played", "0"}},
      {{"competition_id", "225"}, {"team_id", "4"}, {"matches_played", "5"}}};
  EXPECT_EQ(team_totals(rows, "224"),
            Json::parse(R"({"1": {"matches": 12, "totals": {"shots": 120.0, "goals_against": 14.0}}})"));
}

// ---- results ----

Json played(const std::string& date, int points, int gf, int ga, const std::string& comp = "224") {
  return {{"team_id", "1"},       {"team_slot", "0"},     {"date", date + "T00:00:00"}, {"competition_id", comp},
          {"points", std::to_string(points)}, {"goals_for", std::to_string(gf)}, {"goals_against", std::to_string(ga)},
          {"opponent_team_id", "7"}, {"venue", "home"},    {"played", "True"}};
}

std::vector<Json> season(const std::vector<int>& points_history, const std::vector<int>& window) {
  std::vector<Json> rows;
  int day = 0;
  auto date = [&](const char* month) {
    ++day;
    return std::string(month) + (day < 10 ? "0" : "") + std::to_string(day);
  };
  for (int p : points_history) rows.push_back(played(date("2026-09-"), p, 1, 1));
  for (int p : window) rows.push_back(played(date("2026-10-"), p, 0, 2));
  return rows;
}

TEST(ResultsLane, ExpectationSlumpAndFallbacks) {
  struct Case {
    const char* what;
    std::vector<int> history, window;
    std::optional<double> squad;
    double expected, shortfall;
    bool slump;
  };
  const std::vector<Case> cases = {
      // Weight 7/17 on 2.0 points per match against the 1.37 prior: 1.629 per match.
      {"own form raises the expectation", {2, 2, 2, 2, 2, 2, 2}, {3, 1, 0}, std::nullopt, 4.89, 0.89, false},
      // Prior 1.37 + 0.5 x 0.8 = 1.77; poor form never lowers it.
      {"squad prior holds", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 3, 0}, 75.0, 5.31, -0.69, false},
      {"one point, no win", {}, {1, 0, 0}, std::nullopt, 4.11, 3.11, true},
      {"two wins are no slump", {}, {3, 3, 0}, std::nullopt, 4.11, -1.89, false},
  };
  for (const Case& c : cases) {
    const Json lane = results_window(season(c.history, c.window), {}, "224", "1", c.squad, "2026-12-01", Json::object());
    ASSERT_EQ(lane["status"], "available") << c.what;
    EXPECT_DOUBLE_EQ(lane["expected_points"].get<double>(), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(lane["shortfall"].get<double>(), c.shortfall) << c.what;
    EXPECT_EQ(lane["slump"], c.slump) << c.what;
  }
  const Json lane = results_window(season({}, {1, 0, 0}), {}, "224", "1", std::nullopt, "2026-12-01", Json::object());
  EXPECT_EQ(lane["matches"][0], Json::parse(R"({"date": "2026-10-01", "opponent_team_id": "7", "venue": "home",
                                               "goals_for": "0", "goals_against": "2", "points": 1})"));
  EXPECT_EQ(lane["rule"], "slump when the last 3 league matches bring at most 1 win(s) and at least 1 point(s) below the expectation");
  EXPECT_EQ(lane["area_order"], Json::array({"attack", "defence", "ball_security"}));  // no season pool

  // Too few league matches, a game date before the last match, and no matches at all.
  EXPECT_EQ(results_window(season({}, {1, 0}), {}, "224", "1", std::nullopt, std::nullopt, Json::object())["reason"],
            "2 league matches played (lane needs 3)");
  EXPECT_EQ(results_window(season({}, {1, 0, 3}), {}, "224", "1", std::nullopt, "2026-10-02", Json::object())["reason"],
            "2 league matches played (lane needs 3)");
  EXPECT_EQ(results_window({}, {}, "224", "1", std::nullopt, std::nullopt, Json::object()),
            Json::parse(R"({"status": "unavailable", "reason": "no played matches of our team in team_matches.csv", "slump": false})"));

  // Fewer than the window in the diagnosed competition: the one most played is used.
  std::vector<Json> other = season({}, {3, 3, 3, 3});
  for (Json& r : other) r["competition_id"] = "300";
  other.push_back(played("2026-11-01", 0, 0, 1));
  EXPECT_EQ(results_window(other, {}, "224", "1", std::nullopt, std::nullopt, Json::object())["points"], 9);
}

TEST(ResultsLane, AreasFromWorstWorking) {
  // Eight league teams; ours concedes the most, scores the most and loses the ball least.
  std::vector<Json> seasons;
  for (int team = 1; team <= 8; ++team)
    seasons.push_back({{"competition_id", "224"}, {"team_id", std::to_string(team)}, {"team_slot", "0"},
                       {"goals_for_per_match", team == 1 ? "2.0" : std::to_string(0.8 + 0.1 * team)},
                       {"goals_against_per_match", team == 1 ? "3.0" : std::to_string(0.5 + 0.1 * team)},
                       {"possession_lost_per_match", team == 1 ? "50" : std::to_string(60 + team)}});
  const Json lane = results_window(season({}, {0, 0, 1}), seasons, "224", "1", std::nullopt, std::nullopt, Json::object());
  EXPECT_EQ(lane["area_order"], Json::array({"defence", "attack", "ball_security"}));
  // Defence: the window's 2.0 against per match at 12.5, the season's 3.0 at 6.25, blended half and half.
  EXPECT_EQ(lane["area_adverse_percentile"]["defence"], 9.4);
  EXPECT_EQ(lane["area_adverse_percentile"]["attack"], 46.9);
  EXPECT_EQ(lane["area_adverse_percentile"]["ball_security"], 93.8);
}

// Three matches with top-decile xG and shots but few goals read as finishing or variance: attack is not
// ranked the worst-working area on its goals alone; with ordinary chances it is.
TEST(ResultsLane, FewGoalsFromHighChancesReadAsFinishing) {
  std::vector<Json> seasons;
  for (int team = 1; team <= 8; ++team)
    seasons.push_back({{"competition_id", "224"}, {"team_id", std::to_string(team)}, {"team_slot", "0"},
                       {"goals_for_per_match", team == 1 ? "0.6" : std::to_string(1.0 + 0.1 * team)},
                       {"goals_against_per_match", team == 1 ? "1.6" : std::to_string(0.9 + 0.1 * team)},
                       {"possession_lost_per_match", std::to_string(60 + team)}});
  // The league's single matches: xG 0.6 to 1.9, shots 6 to 19 (seven other teams, three matches each).
  std::vector<Json> league;
  for (int team = 2; team <= 8; ++team)
    for (int m = 0; m < 3; ++m) {
      Json r = played("2026-10-0" + std::to_string(m + 1), 1, 1, 1);
      r["team_id"] = std::to_string(team);
      r["xg_for"] = std::to_string(0.4 + 0.2 * team + 0.05 * m);
      r["shots"] = std::to_string(4 + 2 * team + m);
      league.push_back(r);
    }
  struct Case {
    const char* what;
    const char* xg;
    const char* shots;
    bool finishing;
    const char* worst;
  };
  const std::vector<Case> cases = {
      {"top-decile xG and shots, one goal", "2.6", "24", true, "defence"},
      {"ordinary chances, one goal", "0.9", "9", false, "attack"},
      {"high xG but few shots", "2.6", "7", false, "attack"},
  };
  for (const Case& c : cases) {
    std::vector<Json> rows = season({}, {0, 1, 0});
    for (Json& r : rows) {
      r["goals_for"] = r["date"].get<std::string>().starts_with("2026-10-02") ? "1" : "0";
      r["xg_for"] = c.xg;
      r["shots"] = c.shots;
    }
    rows.insert(rows.end(), league.begin(), league.end());
    Json lane = results_window(rows, seasons, "224", "1", std::nullopt, std::nullopt, Json::object());
    read_attack_chances(lane, rows, "1", Json::object());
    ASSERT_EQ(lane["status"], "available") << c.what;
    ASSERT_TRUE(lane.contains("attack_chances")) << c.what << lane.dump();
    EXPECT_EQ(lane["attack_chances"]["reading"] == "finishing or variance", c.finishing) << c.what << lane.dump();
    EXPECT_EQ(lane["area_order"][0], c.worst) << c.what << lane.dump();
    EXPECT_EQ(lane["area_order"].size(), 3u) << c.what;
  }
}

// The fast lane and the area ranking agree: an area the recorded matches read CLEAR is not named the
// slump's weakest on its goals alone, nor is attack read as finishing; an area not judged there stays.
TEST(ResultsLane, AreasTheFastLaneReadsClearAreNotNamed) {
  auto fast = [](const char* attack, const char* defence, const char* ball) {
    return Json{{"areas",
                 {{"attack", {{"state", attack}}}, {"defence", {{"state", defence}}}, {"ball_security", {{"state", ball}}}}}};
  };
  struct Case {
    const char* what;
    Json fast;
    bool slump, finishing;
    std::vector<std::string> named;
    Json order;
  };
  const std::vector<Case> cases = {
      {"attack clear, defence warned", fast("CLEAR", "EARLY_WARNING", "CLEAR"), true, false, {"defence"},
       Json::array({"defence", "attack", "ball_security"})},
      {"attack worst on goals but clear", fast("CLEAR", "INSUFFICIENT_DATA", "CLEAR"), true, false, {"defence"},
       Json::array({"defence", "attack", "ball_security"})},
      {"every area clear", fast("CLEAR", "CLEAR", "CLEAR"), true, false, {},
       Json::array({"attack", "defence", "ball_security"})},
      {"clear areas and finishing", fast("EARLY_WARNING", "CLEAR", "CLEAR"), true, true, {},
       Json::array({"attack", "defence", "ball_security"})},
      {"both warned", fast("EARLY_WARNING", "EARLY_WARNING", "CLEAR"), true, false, {"attack", "defence"},
       Json::array({"attack", "defence", "ball_security"})},
      {"no slump names none", fast("EARLY_WARNING", "EARLY_WARNING", "EARLY_WARNING"), false, false, {},
       Json::array({"attack", "defence", "ball_security"})},
  };
  for (const Case& c : cases) {
    Json lane{{"status", "available"}, {"slump", c.slump}, {"area_order", {"attack", "defence", "ball_security"}}};
    if (c.finishing) lane["attack_chances"] = Json{{"reading", "finishing or variance"}};
    read_fast_lane_verdict(lane, c.fast);
    EXPECT_EQ(slump_areas(lane), c.named) << c.what;
    EXPECT_EQ(lane["area_order"], c.order) << c.what;
  }
  // Without a fast lane nothing is set aside.
  Json lane{{"status", "available"}, {"slump", true}, {"area_order", {"attack", "defence"}}};
  read_fast_lane_verdict(lane, Json{{"status", "unavailable"}});
  EXPECT_EQ(slump_areas(lane), (std::vector<std::string>{"attack", "defence"}));
}

// ---- trial log ----

const Json kLane = Json::parse(R"({"status": "available", "points": 1, "expected_points": 4.11,
  "matches": [{"date": "2026-11-01"}, {"date": "2026-11-08"}, {"date": "2026-11-15"}],
  "league_points": [{"date": "2026-11-01", "points": 1}, {"date": "2026-11-08", "points": 0},
                    {"date": "2026-11-15", "points": 0}, {"date": "2026-11-22", "points": 3},
                    {"date": "2026-11-29", "points": 1}, {"date": "2026-12-06", "points": 3}]})");

const Json kMentality = Json::parse(R"({"level": "mentality", "area": "attack", "fm_setting": "Mentality: Balanced -> Positive",
  "revert_to": "Mentality: Balanced", "from": 4, "to": 5})");

TEST(TrialLog, RecordsInTheHistoryByteFormat) {
  ScratchInstall install;
  const fs::path log = install.data() / "h" / "club_1_comp_224" / "trials.json";
  record_trial(log, "2026-11-16T00:00", kMentality, Json::object());  // replaced below
  record_trial(log, "2026-11-16", kMentality, kLane);
  EXPECT_EQ(read_file(log),
            "{\n \"trials\": [\n  {\n   \"game_date\": \"2026-11-16\",\n   \"level\": \"mentality\",\n   \"area\": \"attack\",\n"
            "   \"fm_setting\": \"Mentality: Balanced -> Positive\",\n   \"revert_to\": \"Mentality: Balanced\",\n"
            "   \"points_before\": 1,\n   \"expected_points\": 4.11,\n   \"last_match_date\": \"2026-11-15\",\n"
            "   \"check\": {\n    \"kind\": \"mentality\",\n    \"to\": 5\n   }\n  }\n ]\n}");
  // Without a game date or a path nothing is stored.
  record_trial(log, std::nullopt, kMentality, kLane);
  record_trial(std::nullopt, "2026-11-30", kMentality, kLane);
  EXPECT_EQ(load_json_file(log)["trials"].size(), 1u);
}

TEST(TrialLog, ChecksOfEachKindOfChange) {
  const Json position = Json::parse(R"({"level": "position", "fm_setting": "Slot 4 (DL): A -> B",
    "attribute_evidence": [{"better_player": "B"}]})");
  const Json role = Json::parse(R"({"level": "role", "fm_setting": "Slot 7 (MC, R): OOP role X -> Central Midfielder "})");
  const Json instruction = Json::parse(R"({"level": "team instruction", "instruction": "DefensiveLine", "to": "Higher"})");
  EXPECT_EQ(trial_check(kMentality), Json::parse(R"({"kind": "mentality", "to": 5})"));
  EXPECT_EQ(trial_check(position), Json::parse(R"({"kind": "player_in_slot", "slot": 4, "player": "B"})"));
  EXPECT_EQ(trial_check(role), Json::parse(R"({"kind": "role_in_slot", "slot": 7, "role": "Central Midfielder"})"));
  EXPECT_EQ(trial_check(instruction), Json::parse(R"({"kind": "instruction", "instruction": "DefensiveLine", "to": "Higher"})"));
  EXPECT_EQ(trial_check(Json::parse(R"({"level": "formation", "fm_setting": "Formation: A -> B"})")), nullptr);

  PlanSlot slot;
  slot.slot_number = 7;
  slot.ip_role_name = "Box-to-Box Midfielder";
  slot.oop_role_name = "Orta Saha (Central Midfielder)";
  const std::vector<PlanSlot> slots{slot};
  const StarterMap starters{{4, "p9"}};
  const SquadMap squad{{"p9", Json{{"name", "B"}}}};
  const Json ti = {{"DefensiveLine", "Standard"}};
  EXPECT_EQ(applied_now(trial_check(role), ti, 4, slots, starters, squad), true);
  EXPECT_EQ(applied_now(trial_check(position), ti, 4, slots, starters, squad), true);
  EXPECT_EQ(applied_now(trial_check(position), ti, 4, slots, {}, squad), nullptr);
  EXPECT_EQ(applied_now(trial_check(instruction), ti, 4, slots, starters, squad), false);
  EXPECT_EQ(applied_now(trial_check(instruction), Json::object(), 4, slots, starters, squad), nullptr);
  EXPECT_EQ(applied_now(trial_check(kMentality), ti, 5, slots, starters, squad), true);
  EXPECT_EQ(applied_now(trial_check(kMentality), ti, nullptr, slots, starters, squad), nullptr);
}

TEST(TrialLog, OutcomesAreStoredOnceAndUnappliedTrialsLeftOut) {
  ScratchInstall install;
  const fs::path log = install.data() / "trials.json";
  atomic_write(log, R"({"kept": 1, "trials": [
    {"game_date": "2026-11-01", "level": "role", "fm_setting": "a", "points_before": 1, "expected_points": 4.11,
     "last_match_date": "2026-11-01", "check": null},
    {"game_date": "2026-11-08", "level": "mentality", "fm_setting": "b", "points_before": 4, "expected_points": 4.11,
     "last_match_date": "2026-11-08", "check": {"kind": "mentality", "to": 5}},
    {"game_date": "2026-11-20", "level": "role", "fm_setting": "c", "points_before": 0, "expected_points": 4.11,
     "last_match_date": "2026-11-22", "check": null},
    {"game_date": "2026-11-21", "level": "role", "fm_setting": "d", "points_before": 0, "expected_points": 4.11,
     "last_match_date": null, "check": null}]})");
  int asked = 0;
  const TrackResult result = evaluate_trials(log, kLane, 3, [&](const Json& check) -> Json {
    ++asked;
    return check.is_null() ? Json(nullptr) : Json(false);
  });
  const Json& track = result.track_record;
  // a: 0 + 0 + 3 after 1 point before: improved, not the 4.11 expected. b: never applied.
  // c: only two matches after it; d: no last match, pending for ever.
  EXPECT_EQ(track["evaluated"], 1);
  EXPECT_EQ(track["improved"], 1);
  EXPECT_EQ(track["met_expectation"], 0);
  EXPECT_EQ(track["pending"], 2);
  EXPECT_EQ(track["not_applied"], 1);
  EXPECT_EQ(track["applied_unknown"], 1);
  EXPECT_EQ(track["by_level"], Json::parse(R"({"role": {"evaluated": 1, "improved": 1}})"));
  EXPECT_EQ(track["recent"][0]["fm_setting"], "a");
  const Json stored = load_json_file(log);
  EXPECT_EQ(stored["kept"], 1);  // other keys survive an outcome update
  EXPECT_EQ(stored["trials"][0]["outcome"], Json::parse(R"({"points_after": 3, "matches": 3, "improved": true, "met_expectation": false})"));
  // A second judgement never recomputes a stored outcome.
  evaluate_trials(log, kLane, 3, [&](const Json&) -> Json { return true; });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(load_json_file(log)["trials"][1]["applied"], false);
}

// A trial keeps the review window and that window's expectation its review rule states, and is judged over
// that window; each count of the track record names the changes it is about.
TEST(TrialLog, ATrialIsJudgedOverItsOwnWindowAndNamed) {
  ScratchInstall install;
  const fs::path log = install.data() / "trials.json";
  Json five = kMentality;
  five["matches_to_watch"] = 5;
  five["expected_points"] = 6.85;
  record_trial(log, "2026-11-01", five, kLane);
  const Json stored = load_json_file(log)["trials"][0];
  EXPECT_EQ(stored["matches_to_watch"], 5);
  EXPECT_EQ(stored["expected_points"], 6.85);  // the window's figure, not the lane's 3-match one

  struct Case {
    const char* what;
    Json trial;
    bool judged;
    Json matches;  // the outcome's window when judged
  };
  auto trial = [](const char* setting, const char* after, Json window) {
    Json t{{"game_date", after}, {"level", "role"}, {"fm_setting", setting}, {"points_before", 0},
           {"expected_points", 6.85}, {"last_match_date", after}, {"check", nullptr}};
    if (!window.is_null()) t["matches_to_watch"] = window;
    return t;
  };
  const std::vector<Case> cases = {
      {"five matches after a five-match trial: judged over five", trial("Slot 2 (DC): A -> B", "2026-11-01", 5), true, 5},
      {"three matches after a five-match trial: still waiting", trial("Slot 3 (DC): C -> D", "2026-11-15", 5), false, nullptr},
      {"three matches after a trial of the lane's window: judged over three", trial("Slot 4 (DL): E -> F", "2026-11-15", nullptr),
       true, 3},
  };
  for (const Case& c : cases) {
    atomic_write(log, Json{{"trials", Json::array({c.trial})}}.dump());
    const Json track = evaluate_trials(log, kLane, 3, [](const Json&) -> Json { return true; }).track_record;
    const Json t = load_json_file(log)["trials"][0];
    EXPECT_EQ(t.contains("outcome"), c.judged) << c.what;
    if (c.judged) {
      EXPECT_EQ(t["outcome"]["matches"], c.matches) << c.what;
    } else {
      EXPECT_EQ(track["pending_changes"],
                Json::array({Json{{"game_date", c.trial["game_date"]}, {"fm_setting", c.trial["fm_setting"]}, {"matches_to_watch", 5}}}))
          << c.what;
    }
  }
  // One left out in the game is named too, and read back with the judged ones.
  atomic_write(log, Json{{"trials", Json::array({trial("Slot 2 (DC): A -> B", "2026-11-01", nullptr)})}}.dump());
  const Json track = evaluate_trials(log, kLane, 3, [](const Json&) -> Json { return false; }).track_record;
  EXPECT_EQ(track["not_applied_changes"], Json::array({Json{{"game_date", "2026-11-01"}, {"fm_setting", "Slot 2 (DC): A -> B"}}}));
  EXPECT_EQ(track["recent"][0]["applied"], false);
}

// The call's own record, as an earlier analysis stores it, falls due in a later one: the verdicts are
// read from the record while keys are added to it (the sanitizer pass runs this).
TEST(TrialLog, ATrialRecordedByAnEarlierCallFallsDue) {
  ScratchInstall install;
  const fs::path log = install.data() / "h" / "club_1_comp_224" / "trials.json";
  Json earlier = kLane;
  earlier["league_points"] = Json::array();
  for (const Json& m : kLane["league_points"])
    if (m["date"] <= "2026-11-15") earlier["league_points"].push_back(m);
  record_trial(log, "2026-11-16", kMentality, earlier);
  struct Case {
    int64_t points_after_first;
    bool improved, met;
  };
  // Before: 1 point and 4.11 expected over three matches.
  for (const Case& c : {Case{3, true, false}, Case{0, false, false}, Case{6, true, true}}) {
    Json later = kLane;
    later["league_points"][3]["points"] = c.points_after_first;
    later["league_points"][4]["points"] = 0;
    later["league_points"][5]["points"] = 0;
    const fs::path copy = install.data() / ("trials_" + std::to_string(c.points_after_first) + ".json");
    fs::copy_file(log, copy);
    const TrackResult result = evaluate_trials(copy, later, 3, [](const Json&) -> Json { return true; });
    const Json outcome = load_json_file(copy)["trials"][0]["outcome"];
    EXPECT_EQ(outcome["points_after"], c.points_after_first);
    EXPECT_EQ(outcome["improved"], c.improved) << c.points_after_first;
    EXPECT_EQ(outcome["met_expectation"], c.met) << c.points_after_first;
    EXPECT_EQ(result.track_record["evaluated"], 1);
    EXPECT_EQ(result.track_record["improved"], c.improved ? 1 : 0);
  }
}

TEST(TrialLog, AnUnreadableLogIsLeftByteForByte) {
  ScratchInstall install;
  const fs::path log = install.data() / "trials.json";
  atomic_write(log, "{\"trials\": [");
  const TrackResult result = evaluate_trials(log, kLane, 3);
  EXPECT_EQ(result.track_record["status"], "unavailable");
  EXPECT_NE(result.track_record["reason"].get<std::string>().find(log.string()), std::string::npos);
  ASSERT_TRUE(result.warning);
  const std::optional<std::string> warning = record_trial(log, "2026-12-01", kMentality, kLane);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("no trial was recorded"), std::string::npos);
  EXPECT_EQ(read_file(log), "{\"trials\": [");
}

// The log is the user's record: one damaged value, of any kind, leaves the whole file byte for byte, and
// the warning names the file and the key. A clean log with the same trial is judged and rewritten.
TEST(TrialLog, ADamagedValueLeavesTheLogByteForByte) {
  ScratchInstall install;
  const fs::path log = install.data() / "trials.json";
  // Pending, with three league matches after it in kLane: judged when the log reads cleanly.
  auto with = [](const std::string& key, const std::string& value) {
    Json trial = Json::parse(R"({"game_date": "2026-11-16", "level": "mentality", "area": "attack",
      "fm_setting": "Mentality: Balanced -> Positive", "revert_to": "Mentality: Balanced", "points_before": 1,
      "expected_points": 4.11, "last_match_date": "2026-11-15", "check": {"kind": "mentality", "to": 5}})");
    std::string text = Json{{"trials", Json::array({trial})}}.dump();
    if (key.empty()) return text;
    const std::string member = "\"" + key + "\":";
    const size_t at = text.find(member);
    if (at == std::string::npos) return text.substr(0, text.size() - 3) + ",\"" + key + "\":" + value + "}]}";
    const size_t from = at + member.size();
    size_t to = from, depth = 0;
    for (; to < text.size(); ++to) {
      const char c = text[to];
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && depth-- == 0) break;
      if (c == ',' && depth == 0) break;
    }
    return text.substr(0, from) + value + text.substr(to);
  };
  struct Case {
    std::string text;
    std::string key;  // named in the warning
  };
  const std::vector<Case> cases = {
      {with("points_before", "1e20"), "trials[0].points_before"},
      {with("points_before", "true"), "trials[0].points_before"},
      {with("points_before", "9223372036854775807"), "trials[0].points_before"},
      {with("expected_points", "-3"), "trials[0].expected_points"},
      {with("applied", "-5"), "trials[0].applied"},
      {with("level", "101"), "trials[0].level"},
      {with("fm_setting", "[]"), "trials[0].fm_setting"},
      {with("last_match_date", "\"last week\""), "trials[0].last_match_date"},
      {with("check", "{\"kind\": \"mentality\", \"to\": -9223372036854775808}"), "trials[0].check"},
      {with("check", "{\"kind\": 3}"), "trials[0].check"},
      {with("outcome", "{\"points_after\": 1e308, \"matches\": 3, \"improved\": true, \"met_expectation\": true}"),
       "trials[0].outcome"},
      {with("outcome", "{\"points_after\": 3, \"matches\": 0, \"improved\": true, \"met_expectation\": true}"),
       "trials[0].outcome"},
      {"{\"trials\": {}}", "trials"},
      {"{\"trials\": [{\"level\": \"role\"}]}", "trials[0].game_date"},
      {"[]", "the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    atomic_write(log, c.text);
    const TrackResult result = evaluate_trials(log, kLane, 3, [](const Json&) -> Json { return true; });
    EXPECT_EQ(result.track_record["status"], "unavailable");
    ASSERT_TRUE(result.warning);
    EXPECT_NE(result.warning->find(log.string()), std::string::npos) << *result.warning;
    EXPECT_NE(result.warning->find(c.key), std::string::npos) << *result.warning;
    EXPECT_TRUE(read_trial_log(log).error);
    EXPECT_TRUE(record_trial(log, "2026-12-20", kMentality, kLane));
    EXPECT_EQ(read_file(log), c.text);
  }
  // The same trial, clean: judged, and its outcome stored.
  atomic_write(log, with("", ""));
  const TrackResult clean = evaluate_trials(log, kLane, 3, [](const Json&) -> Json { return true; });
  EXPECT_FALSE(clean.warning);
  EXPECT_EQ(clean.track_record["evaluated"], 1);
  EXPECT_TRUE(load_json_file(log)["trials"][0].contains("outcome"));
}

// What was played after an advice is read from the match records: the advised player started in its slot
// in 0, 2 or 3 of the 3 matches; without records the stored selection decides.
TEST(TrialLog, AppliedIsReadFromTheMatchRecords) {
  const Json check{{"kind", "player_in_slot"}, {"slot", 9}, {"player", "Hugo Marsh"}};
  const std::vector<std::string> dates{"2026-11-22", "2026-11-29", "2026-12-06"};
  auto start = [](const char* day, const char* player, const char* id, Json slot, bool started = true) {
    Json a{{"match_key", day}, {"player", player}, {"player_id", id}, {"started", started}};
    if (slot.is_array()) a["slot_group"] = slot;
    else a["slot_number"] = slot;
    return a;
  };
  struct Case {
    const char* what;
    Json records;
    std::optional<MatchUse> use;
    Json applied;  // as stored after judging (the stored selection says false)
  };
  const std::vector<Case> cases = {
      {"0 of 3: the old winger kept the slot",
       Json::array({start("2026-11-22", "Aaron Fiske", "5", 9), start("2026-11-29", "Aaron Fiske", "5", 9),
                    start("2026-12-06", "Aaron Fiske", "5", 9), start("2026-12-06", "Hugo Marsh", "8", 9, false)}),
       MatchUse{0, 3}, false},
      {"2 of 3, one by his id under another spelling, one in a slot group",
       Json::array({start("2026-11-22", "H. Marsh", "8", 9), start("2026-11-29", "Hugo Marsh", "8", Json::array({8, 9})),
                    start("2026-12-06", "Hugo Marsh", "8", 4)}),
       MatchUse{2, 3}, true},
      {"3 of 3", Json::array({start("2026-11-22", "Hugo Marsh", "8", 9), start("2026-11-29", "Hugo Marsh", "8", 9),
                              start("2026-12-06", "Hugo Marsh", "8", 9)}),
       MatchUse{3, 3}, true},
      {"2 of the 2 with records", Json::array({start("2026-11-22", "Hugo Marsh", "8", 9), start("2026-12-06", "Hugo Marsh", "8", 9)}),
       MatchUse{2, 2}, true},
      {"no record covers them: the stored selection", Json::array({start("2026-10-01", "Hugo Marsh", "8", 9)}),
       std::nullopt, false},
  };
  ScratchInstall install;
  for (const Case& c : cases) {
    const std::optional<MatchUse> use = used_in_matches(check, dates, c.records, {"8"});
    ASSERT_EQ(use.has_value(), c.use.has_value()) << c.what;
    if (use) {
      EXPECT_EQ(use->used, c.use->used) << c.what;
      EXPECT_EQ(use->covered, c.use->covered) << c.what;
    }
    // Judged in the log: the records decide where they cover the matches.
    const fs::path log = install.data() / "trials.json";
    Json trial = Json::object();
    trial["game_date"] = "2026-11-16";
    trial["level"] = "position";
    trial["fm_setting"] = "Slot 9 (AML): Aaron Fiske -> Hugo Marsh";
    trial["points_before"] = 1;
    trial["expected_points"] = 4.11;
    trial["last_match_date"] = "2026-11-15";
    trial["check"] = check;
    Json record = Json::object();
    record["trials"] = Json::array({trial});
    atomic_write(log, record.dump());
    const TrackResult result = evaluate_trials(
        log, kLane, 3, [](const Json&) -> Json { return false; }, true,
        [&](const Json& k, const std::vector<std::string>& d) { return used_in_matches(k, d, c.records, {"8"}); });
    const Json judged = load_json_file(log)["trials"][0];
    EXPECT_EQ(judged["applied"], c.applied) << c.what;
    EXPECT_EQ(judged.contains("applied_matches"), c.use.has_value()) << c.what;
    if (c.use) {
      EXPECT_EQ(judged["applied_matches"], c.use->used) << c.what;
      EXPECT_EQ(judged["matches_with_records"], c.use->covered) << c.what;
    }
    EXPECT_EQ(result.track_record["not_applied"], c.applied == Json(false) ? 1 : 0) << c.what;
  }
  // Roles, instructions and mentality are not in the match records.
  EXPECT_FALSE(used_in_matches(trial_check(kMentality), dates, cases[2].records));
}

// A slot of the saved tactic at one position in both phases.
PlanSlot slot(int64_t n, const char* code) {
  PlanSlot s;
  s.slot_number = n;
  s.ip_position = code;
  s.oop_position = code;
  return s;
}

// An accepted line-up change puts its player in the next match's eleven; one who moves leaves his slot to
// the best fit on the bench; a change the records cannot place, or a player who misses the match, changes
// nothing.
TEST(TrialLog, AnAcceptedChangeIsTheNextMatchsEleven) {
  const std::vector<PlanSlot> slots{slot(1, "DC"), slot(9, "AML"), slot(10, "ST")};
  auto player = [](const char* name, const char* position) {
    return Json{{"name", name}, {"positions", Json::array({Json{{"code", position}}})}};
  };
  const SquadMap squad{{"1", player("Back", "DC")},      {"5", player("Fiske", "AML")}, {"8", player("Marsh", "AML")},
                       {"10", player("Forward", "ST")}, {"11", player("Bench Striker", "ST")}};
  const StarterMap starters{{1, "1"}, {9, "5"}, {10, "10"}};
  auto change = [](const char* setting, const char* better) {
    return Json{{"level", "position"}, {"fm_setting", setting},
                {"attribute_evidence", Json::array({Json{{"better_player", better}}})}};
  };
  struct Case {
    const char* what;
    Json change;
    StarterMap eleven;
  };
  const std::vector<Case> cases = {
      {"line-up change", change("Slot 9 (AML): Fiske -> Marsh", "Marsh"), {{1, "1"}, {9, "8"}, {10, "10"}}},
      {"position move: his slot goes to the bench's best fit",
       change("Slot 9 (AML): Fiske -> Forward (moves from ST)", "Forward"), {{1, "1"}, {9, "10"}, {10, "11"}}},
      {"player who misses the match", change("Slot 9 (AML): Fiske -> Absent", "Absent"), starters},
      {"role change", Json{{"level", "role"}, {"fm_setting", "Slot 9 (AML, Fiske): IP role A -> B"}}, starters},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted_eleven(c.change, starters, slots, squad), c.eleven) << c.what;
}

// A change that moves a starter names who takes the slot he leaves; a role change accepted is the slot's role
// in its own phase; neither says anything of another kind of change.
TEST(TrialLog, AChangeNamesTheSlotItLeavesAndTheRoleItSets) {
  const std::vector<PlanSlot> slots{slot(2, "DC"), slot(4, "DL"), slot(10, "ST")};
  auto player = [](const char* name, const char* position) {
    return Json{{"name", name}, {"natural_positions", Json::array({position})}};
  };
  const SquadMap squad{{"a", player("Stopper", "DC")},    {"b", player("Flank", "DL")},      {"c", player("Nine", "ST")},
                       {"d", player("Spare Back", "DC")}, {"e", player("Spare Nine", "ST")}, {"f", player("Utility", "ST")}};
  // The season's league starts come first in the shared stand-in rule, before a natural position.
  const availability::PositionStarts starts{{"f", {{"DC", 3}}}};
  const StarterMap starters{{2, "a"}, {4, "b"}, {10, "c"}};
  auto moved = [](const char* setting, const char* better) {
    return Json{{"level", "position"}, {"fm_setting", setting},
                {"attribute_evidence", Json::array({Json{{"better_player", better}}})}};
  };
  struct Case {
    const char* what;
    Json change;
    Json vacated, role;
    availability::PositionStarts starts = {};
  };
  const std::vector<Case> cases = {
      {"a centre-back moved to full-back leaves his slot to the spare centre-back",
       moved("Slot 4 (DL): Flank -> Stopper (moves from DC)", "Stopper"),
       Json{{"slot_number", 2}, {"position", "DC"}, {"player", "Spare Back"},
            {"reason", "a natural centre-back, no league start there this season"}},
       nullptr},
      {"the same move, with a player who started there this season: he takes it",
       moved("Slot 4 (DL): Flank -> Stopper (moves from DC)", "Stopper"),
       Json{{"slot_number", 2}, {"position", "DC"}, {"player", "Utility"}, {"reason", "started 3 league matches at centre-back"}},
       nullptr, starts},
      {"a player from the bench leaves no slot", moved("Slot 10 (ST): Nine -> Spare Nine", "Spare Nine"), nullptr, nullptr},
      {"an out-of-possession role change", Json{{"level", "role"}, {"fm_setting", "Slot 4 (DL, Flank): OOP role Full-Back -> Wing-Back"}},
       nullptr, Json{{"slot_number", 4}, {"phase", "oop"}, {"role", "Wing-Back"}}},
      {"an in-possession role change", Json{{"level", "role"}, {"fm_setting", "Slot 10 (ST, Nine): IP role Poacher -> Target Forward"}},
       nullptr, Json{{"slot_number", 10}, {"phase", "ip"}, {"role", "Target Forward"}}},
      {"a mentality change", Json{{"level", "mentality"}, {"fm_setting", "Mentality: Balanced -> Positive"}, {"to", 4}}, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vacated_slot(c.change, starters, slots, squad, c.starts), c.vacated) << c.what;
    EXPECT_EQ(accepted_role(c.change), c.role) << c.what;
  }
}

}  // namespace
}  // namespace fmk::vantor_plan
