#include "fm_kestry/squad/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/realism.hpp"
#include "support/install.hpp"

namespace fmk::squad {
namespace {

using fmk::testing::ScratchInstall;

// Small groups keep hand-made players readable: a slot's fit is the mean of two attributes.
Json fit_config() {
  return Json::parse(R"({
    "position_groups": {"GK": "gk", "DC": "cb", "DL": "fb", "DR": "fb", "ST": "st"},
    "groups": {"gk": ["reflexes", "handling"], "cb": ["tackling", "marking"], "fb": ["tackling", "pace"],
               "st": ["finishing", "pace"]},
    "assignment": {"natural_suitability_points": 0, "accomplished_suitability_points": {"value": -8},
                   "other_suitability_points": -25, "attribute_fit_multiplier": {"value": 5}},
    "slot_score": {"natural_penalty": 0, "accomplished_penalty": 8, "other_penalty": 25,
                   "attribute_fit_multiplier": 5}
  })");
}

Json orrel_config() {
  return Json::parse(R"({
    "assignment": {"method": "greedy"},
    "role_fit": {"limiting_attribute_count": 2},
    "thresholds": {"successor_age_max": 23, "thin_score_gap": 15, "minimum_backup_score": 40,
                   "goalkeeper_age": 33, "outfield_age": 31, "contract_months": 12, "injury_proneness": 15,
                   "successor_score_gap": 10, "succession_age_min": {"value": 31},
                   "succession_contract_months_min": {"value": 0}, "succession_contract_months_max": {"value": 12}},
    "slot_colours": {"red_when_thin": true, "red_flags_min": 3, "green_flags_max": 0, "amber_flags_max": 2},
    "limits": {"irreplaceable_player_count": 1, "retraining_candidates_count": 3, "reality_check_options_per_slot": 2},
    "loan_candidate_rule": {"minutes_maximum": 900, "minimum_position_group_sample": {"value": 1},
                            "pa_percentile_minimum": {"value": 50}}
  })");
}

Json player(const std::string& id, const std::vector<std::string>& natural, int value,
            const std::vector<std::string>& accomplished = {}) {
  Json p = Json::object();
  p["player_id"] = std::stoi(id);
  p["name"] = "P" + id;
  p["club_uid"] = 1;
  p["team_id"] = 10;
  p["team_slot"] = 0;
  p["loaned_out"] = false;
  p["natural_positions"] = natural;
  p["accomplished_positions"] = accomplished;
  p["age"] = 25;
  p["contract_end"] = "2030-06-30";
  p["minutes"] = 1500;
  Json a = Json::object();
  for (const char* k : {"reflexes", "handling", "tackling", "marking", "pace", "finishing"}) a[k] = value;
  p["attributes"] = a;
  return p;
}

Json slot(int number, const std::string& code) {
  Json s = Json::object();
  s["slot_number"] = number;
  s["in_possession_position_codes"] = Json::array({Json{{"bit", 0}, {"code", code}, {"status", "verified"}}});
  return s;
}

Json tactic(const std::vector<std::pair<int, std::string>>& slots) {
  Json t = Json::object();
  t["name"] = "T";
  t["team_slot"] = 0;
  t["slots"] = Json::array();
  for (const auto& [n, c] : slots) t["slots"].push_back(slot(n, c));
  return t;
}

class SquadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.copy_config({"kestry_role_attributes.json", "fm27_field_status.json"});
    write_json_file(install_.root() / "config" / "orrel.json", orrel_config());
    write_json_file(install_.root() / "config" / "registration_rules.json", Json::parse(R"({"rules": []})"));
    write_json_file(install_.root() / "config" / "squad_position_fit.json", fit_config());
    fs::create_directories(install_.data());
    testing_caches();
  }
  static void testing_caches() { squad::testing::clear_caches(); }

  // The fixture's club, date and tactic in place of the run directory's files.
  AnalyzeOptions overrides(const Json& players, const Json& t) const {
    static const Json no_tactics = Json::array();
    static const Json context = Json::parse(R"({"game_date": "2027-01-14", "managed_team_id": 10})");
    static const Json club = 1;
    AnalyzeOptions o;
    o.players_override = &players;
    o.tactic_override = &t;
    o.tactics_override = &no_tactics;
    o.context_override = &context;
    o.managed_club_uid_override = &club;
    return o;
  }
  Json analyze(const Json& players, const Json& t) { return analyze_squad(install_.data(), overrides(players, t)); }
  void set_orrel(const std::function<void(Json&)>& edit) {
    Json o = orrel_config();
    edit(o);
    write_json_file(install_.root() / "config" / "orrel.json", o);
  }

  ScratchInstall install_;
  realism::ScopedOverride mode_{"realism"};
};

TEST(SquadNumbers, MonthDeltaAndDates) {
  struct Case {
    const char* from;
    const char* to;
    int months;
  } cases[] = {{"2026-01-31", "2026-02-28", 0}, {"2026-03-15", "2026-04-15", 1}, {"2027-01-14", "2027-06-30", 5},
               {"2027-01-14", "2026-12-31", -1}, {"2027-01-14", "2028-01-13", 11}};
  for (const auto& c : cases)
    EXPECT_EQ(_month_delta(*_date(c.from), *_date(c.to)), c.months) << c.from << " " << c.to;
  EXPECT_TRUE(_date("2027-06-30T00:00:00").has_value());
  EXPECT_FALSE(_date("30/06/2027").has_value());
  EXPECT_FALSE(_date(nullptr).has_value());
  EXPECT_EQ(configured(Json::parse(R"({"a": {"value": "3.5"}, "b": 2})"), "a"), 3.5);
  EXPECT_FALSE(configured(Json::parse(R"({"a": {"status": "x"}})"), "a").has_value());
}

TEST(SquadScoring, TiersScoresAndCoverage) {
  const Json cfg = fit_config();
  struct Case {
    Json player;
    const char* position;
    std::optional<double> score;
    Json slot_score;
    const char* tier;
    const char* coverage;
  } cases[] = {
      {player("1", {"DC"}, 14), "DC", 70.0, 70.0, "natural", "2/2"},
      {player("2", {"ST"}, 14, {"DC"}), "DC", 62.0, 62.0, "accomplished", "2/2"},
      {player("3", {"ST"}, 14), "DC", 45.0, 45.0, "other", "2/2"},
      // A raw slot score below 0 is 0; above 100 is 100.
      {player("4", {"ST"}, 2), "DC", -15.0, 0.0, "other", "2/2"},
      {player("5", {"DC"}, 25), "DC", 125.0, 100.0, "natural", "2/2"},
      // Position codes are normalised on the player's side only.
      {player("6", {"DCL"}, 10), "DC", 50.0, 50.0, "natural", "2/2"},
      // No group for the position: tier points only, no slot score.
      {player("7", {"MC"}, 10), "MC", 0.0, nullptr, "natural", "unavailable"},
  };
  for (const auto& c : cases) {
    const auto [score, details] = _player_slot_score(c.player, c.position, cfg);
    EXPECT_EQ(score, c.score) << c.player["name"];
    EXPECT_EQ(details["slot_score_100"], c.slot_score) << c.player["name"];
    EXPECT_EQ(details["position_suitability"], c.tier) << c.player["name"];
    EXPECT_EQ(details["attribute_coverage"], c.coverage) << c.player["name"];
  }
  // Nothing present: the tier's points, fit and slot score unavailable, coverage 0/2.
  Json empty = player("8", {"DC"}, 10, {});
  empty["attributes"] = Json::parse(R"({"tackling": null, "marking": ""})");
  const auto [score, d] = _player_slot_score(empty, "DC", cfg);
  EXPECT_EQ(score, 0.0);
  EXPECT_TRUE(d["attribute_fit"].is_null());
  EXPECT_EQ(d["attribute_fit_status"], "unavailable");
  EXPECT_EQ(d["slot_score_reason"], "attribute coverage is incomplete");
  EXPECT_EQ(d["attribute_coverage"], "0/2");
  // Partly covered: a fit from what is present, no slot score.
  empty["attributes"]["tackling"] = 12;
  EXPECT_EQ(_player_slot_score(empty, "DC", cfg).first, 60.0);
  EXPECT_EQ(_player_slot_score(empty, "DC", cfg).second["attribute_coverage"], "1/2");
  EXPECT_TRUE(_player_slot_score(empty, "DC", cfg).second["slot_score_100"].is_null());
}

TEST(SquadScoring, Eligibility) {
  struct Case {
    std::vector<std::string> natural, accomplished;
    const char* position;
    bool emergency, eligible;
  } cases[] = {
      {{"GK"}, {}, "GK", false, true},     {{"DC"}, {}, "GK", false, false}, {{"DC"}, {}, "GK", true, true},
      {{"GK"}, {}, "DC", true, false},     {{"DC"}, {"GK"}, "DC", false, false},  // accomplished GK is a keeper
      {{"DC"}, {"GK"}, "GK", false, true}, {{"ST"}, {}, "DC", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_eligible_for_slot(player("1", c.natural, 10, c.accomplished), std::string(c.position), c.emergency),
              c.eligible)
        << c.position << " " << c.emergency;
}

TEST(SquadScoring, LimitingAttributesAreTheLowestThenByKey) {
  Json p = player("1", {"ST"}, 10);
  p["attributes"]["finishing"] = 8;
  p["attributes"]["pace"] = 8;
  Json cfg = fit_config();
  cfg["groups"]["st"] = Json::array({"pace", "finishing", "technique", "reflexes"});
  p["attributes"]["reflexes"] = 14;
  const Json lim = _limiting_attributes(p, "ST", cfg, 2);
  ASSERT_EQ(lim.size(), 2u);
  EXPECT_EQ(lim[0]["attribute"], "finishing");
  EXPECT_EQ(lim[1]["attribute"], "pace");
  EXPECT_EQ(lim[0]["below_player_role_mean"], 2.0);  // mean of 8, 8, 14 (technique absent)
  EXPECT_EQ(_limiting_attributes(p, "MC", cfg, 3), Json::array());
}

TEST(SquadScoring, RoleLeadersAndUpgrades) {
  auto opt = [](const char* id, const char* name, double ip, const char* suit = "natural") {
    Json o = Json::object();
    o["player_id"] = id;
    o["name"] = name;
    o["eligible_for_assignment"] = true;
    o["loaned_out"] = false;
    o["position_suitability"] = suit;
    o["role_score_ip"] = ip;
    o["role_score_ip_status"] = "role_profile";
    o["role_score_oop"] = 50.0;
    o["role_score_oop_status"] = "proxy";
    return o;
  };
  Json options = Json::array({opt("1", "Adam", 70), opt("2", "Zeno", 70), opt("3", "Max", 90, "other")});
  const Json leaders = _role_leaders(options);
  EXPECT_EQ(leaders["ip"]["name"], "Zeno");  // equal scores: the name that sorts last
  EXPECT_FALSE(leaders.contains("oop"));     // proxies never lead

  Json slot1 = Json::object();
  slot1["slot_number"] = 1;
  slot1["position"] = "DC";
  slot1["role_ip"] = "Stopper";
  slot1["starter"] = opt("1", "Adam", 60);
  slot1["role_leaders"] = Json{{"ip", Json{{"player_id", "2"}, {"name", "Zeno"}, {"role_score", 64.0}}}};
  Json slot2 = slot1;
  slot2["slot_number"] = 2;
  slot2["starter"] = opt("4", "Rex", 55);
  slot2["role_leaders"]["ip"] = Json{{"player_id", "1"}, {"name", "Adam"}, {"role_score", 70.0}};  // starts in slot 1
  Json slot3 = slot1;
  slot3["slot_number"] = 3;
  slot3["starter"]["role_score_ip_status"] = "proxy";
  const Json up = _role_upgrades(Json::array({slot1, slot2, slot3}), Json::object());
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]["slot_number"], 1);
  EXPECT_EQ(up[0]["gain"], 4.0);
  Json margin = Json::parse(R"({"role_fit": {"role_upgrade_margin_points": {"value": 5}}})");
  EXPECT_TRUE(_role_upgrades(Json::array({slot1}), margin).empty());
}

// ---- the three picks ----

Json chart_slot(const Json& number, const Json& position, std::vector<Json> options) {
  Json s = Json::object();
  s["slot_number"] = number;
  s["position"] = position;
  s["options"] = options;
  return s;
}
Json option(const char* id, std::optional<double> score, bool eligible = true, bool loaned = false) {
  Json o = Json::object();
  o["player_id"] = id;
  o["score"] = score ? Json(*score) : Json(nullptr);
  o["eligible_for_assignment"] = eligible;
  o["loaned_out"] = loaned;
  return o;
}
std::map<std::string, std::string> picked(const Json& chart, const Assignment& a) {
  std::map<std::string, std::string> out;
  for (const Json& s : chart) {
    auto it = a.find(value_text(s["slot_number"]));
    if (it != a.end()) out[value_text(s["slot_number"])] = s["options"][it->second]["player_id"].get<std::string>();
  }
  return out;
}

TEST(SquadPicks, GreedyOptimalAndExclusions) {
  using Picks = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Json chart;
    std::set<std::string> excluded;
    Picks greedy, optimal;
  } cases[] = {
      {"equal scores: slot 10 before slot 2, then the id that sorts first",
       Json::array({chart_slot(2, "DC", {option("b", 50), option("a", 50)}), chart_slot(10, "DC", {option("b", 50)})}),
       {},
       {{"10", "b"}, {"2", "a"}},
       {{"10", "b"}, {"2", "a"}}},
      {"a player once, by his best free edge; optimal trades him",
       Json::array({chart_slot(1, "ST", {option("x", 80), option("y", 70)}), chart_slot(2, "DC", {option("x", 75)})}),
       {},
       {{"1", "x"}},
       {{"1", "y"}, {"2", "x"}}},
      {"null scores, loaned-out and ineligible options never start; a slot without position stays empty",
       Json::array({chart_slot(1, "GK", {option("o", 90, false), option("n", std::nullopt), option("l", 80, true, true)}),
                    chart_slot(2, nullptr, {option("z", 50)})}),
       {},
       {{"2", "z"}},
       {}},
      {"negative scores: optimal leaves the slot empty, greedy fills it",
       Json::array({chart_slot(1, "DC", {option("m", -5)})}), {}, {{"1", "m"}}, {}},
      {"exclusions", Json::array({chart_slot(1, "DC", {option("a", 60), option("b", 50)})}), {"a"}, {{"1", "b"}},
       {{"1", "b"}}},
      {"every player excluded", Json::array({chart_slot(1, "DC", {option("a", 60)})}), {"a"}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picked(c.chart, _assign(c.chart, &c.excluded)), c.greedy) << c.name;
    EXPECT_EQ(picked(c.chart, _assign(c.chart, &c.excluded, "optimal")), c.optimal) << c.name;
  }
  const Json chart = cases[1].chart;
  EXPECT_EQ(assignment_total(chart, _assign(chart)), 80.0);
  EXPECT_EQ(assignment_total(chart, _assign(chart, nullptr, "optimal")), 145.0);
}

TEST(SquadPicks, JointPickUsesEveryPlayerOnce) {
  const Json chart = Json::array({chart_slot(1, "DC", {option("a", 80), option("b", 78), option("c", 40)}),
                                  chart_slot(2, "ST", {option("a", 79), option("d", 50)})});
  const auto [xi, second] = _joint_assignment(chart, 1.0, 0.5);
  const auto first = picked(chart, xi), other = picked(chart, second);
  std::set<std::string> all;
  for (const auto& [k, v] : first) all.insert(v);
  for (const auto& [k, v] : other) EXPECT_TRUE(all.insert(v).second) << v;
  EXPECT_EQ(first.size() + other.size(), 4u);
}

// ---- the analysis ----

TEST_F(SquadEngine, DepthChartElevensAndGaps) {
  Json players = Json::array({player("1", {"GK"}, 15), player("2", {"DC"}, 14), player("3", {"DC"}, 12),
                              player("4", {"ST"}, 16), player("5", {"DL"}, 11, {"DC"})});
  players[2]["loaned_out"] = true;
  players[2]["club_uid"] = 99;
  Json foreign = player("9", {"DC"}, 20);
  foreign["club_uid"] = 2;
  players.push_back(foreign);
  Json t = tactic({{1, "GK"}, {2, "DC"}, {3, "DC"}, {4, "ST"}});
  t["slots"].push_back(Json{{"slot_number", 5}, {"in_possession_position_codes", Json::array({Json{{"code", "UNKNOWN(40)"}}})}});
  const Json r = analyze(players, t);

  const Json& depth = r["depth_chart"];
  ASSERT_EQ(depth.size(), 5u);
  // Goalkeeper slot: outfield players listed but not eligible; keepers nowhere else.
  EXPECT_EQ(depth[0]["options"].size(), 5u);
  EXPECT_TRUE(depth[0]["options"][0]["eligible_for_assignment"].get<bool>());
  EXPECT_FALSE(depth[0]["options"][1]["eligible_for_assignment"].get<bool>());
  EXPECT_EQ(depth[1]["options"].size(), 4u);  // the foreign player is not ours; the loanee stays listed
  EXPECT_EQ(depth[1]["options"][0]["name"], "P2");
  EXPECT_EQ(depth[1]["options"][1]["name"], "P3");  // natural before accomplished
  EXPECT_EQ(depth[1]["shared_pool_slot_numbers"], Json::array({3}));
  EXPECT_TRUE(depth[4]["position"].is_null());
  EXPECT_TRUE(depth[4]["options"].empty());

  const Json& best = r["best_xi"];
  EXPECT_EQ(best[1]["starter"]["name"], "P2");
  EXPECT_EQ(best[2]["starter"]["name"], "P5");  // the loanee never starts
  EXPECT_EQ(best[3]["starter"]["name"], "P4");
  EXPECT_EQ(r["gaps"], Json::parse(R"([{"slot_number": 5, "position": null, "reason": "no unassigned eligible player"}])"));
  EXPECT_EQ(r["tactic"], "T");
  EXPECT_EQ(r["data_gaps"], Json::array({"League starter benchmark unavailable"}));
  EXPECT_EQ(r["league_reality_check"]["reason"], "diagnosis_players.csv and imported.csv are missing");
  EXPECT_EQ(r["uses_hidden"], false);
  EXPECT_EQ(r["mode"], "realism");
  // Loan advice: the loanee, by his current club.
  ASSERT_FALSE(r["loan_advice"].empty());
  EXPECT_EQ(r["loan_advice"][0]["advice"], "loaned out");

  // Without any first-team tactic the analysis still completes.
  const Json none = analyze(players, nullptr);
  EXPECT_TRUE(none["tactic"].is_null());
  EXPECT_EQ(none["tactic_status"], "unavailable");
  EXPECT_EQ(none["data_gaps"][0], "No team-slot-0 tactic available");
}

TEST_F(SquadEngine, LoneOptions) {
  const Json r = analyze(Json::array({player("2", {"DC"}, 14)}), tactic({{1, "GK"}, {2, "DC"}}));
  EXPECT_EQ(r["gaps"][0]["reason"], "no goalkeeper");
  EXPECT_EQ(r["best_xi"][0]["risk_data_gaps"], Json::parse(R"([{"check": "STARTER",
                                                  "reason": "no starter is assigned to this slot"}])"));
  // The only option starts: THIN without a backup score.
  const Json& thin = r["best_xi"][1]["risk_flags"][0];
  EXPECT_EQ(thin["flag"], "THIN");
  EXPECT_TRUE(thin["evidence"]["backup_score"].is_null());
  EXPECT_EQ(thin["evidence"]["reason"], "backup absent or score gap exceeds configured limit");
}

TEST_F(SquadEngine, FlagsAndColours) {
  // Slot 1 (GK): a 33-year-old keeper whose other keeper is loaned out, so the backup is the best
  // outfield player listed there: THIN, AGEING at exactly the limit, NO_SUCCESSOR.
  // Slot 2 (DC): a contract in 5 months, a young backup close behind: CONTRACT only.
  // Slot 3 (ST): a contract that already ended is neither flagged nor a data gap.
  Json keeper = player("1", {"GK"}, 15), spare = player("6", {"GK"}, 14);
  keeper["age"] = 33;
  spare["loaned_out"] = true;
  Json cb = player("2", {"DC"}, 14), young = player("3", {"DC"}, 13), st = player("4", {"ST"}, 16),
       st2 = player("5", {"ST"}, 15);
  cb["contract_end"] = "2027-06-30";
  young["age"] = 20;
  st["contract_end"] = "2026-12-31";
  const Json players = Json::array({keeper, spare, cb, young, st, st2});
  const Json r = analyze(players, tactic({{1, "GK"}, {2, "DC"}, {3, "ST"}}));
  auto flags = [&](size_t i) {
    std::vector<std::string> f;
    for (const Json& x : r["best_xi"][i]["risk_flags"]) f.push_back(x["flag"]);
    return f;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(flags(0), (V{"THIN", "AGEING", "NO_SUCCESSOR"}));
  EXPECT_EQ(r["best_xi"][0]["risk_flags"][0]["evidence"]["backup_score"], 55.0);  // a striker in goal
  EXPECT_EQ(r["best_xi"][0]["slot_colour"], "red");
  EXPECT_EQ(flags(1), (V{"CONTRACT"}));
  EXPECT_EQ(r["best_xi"][1]["slot_colour"], "amber");
  EXPECT_EQ(r["best_xi"][1]["risk_flags"][0]["evidence"]["months_remaining"], 5);
  EXPECT_EQ(r["depth_chart"][1]["options"][1]["hierarchy"], "successor");
  for (const Json& g : r["best_xi"][2]["risk_data_gaps"]) EXPECT_NE(g["check"], "CONTRACT");
  EXPECT_EQ(r["depth_chart"][0]["options"][1]["hierarchy"], "unavailable (loaned out)");
  // Realism: no injury flag, an INJURY gap for every starter, the proneness case unavailable.
  for (const Json& s : r["best_xi"]) EXPECT_EQ(s["risk_data_gaps"][0]["check"], "INJURY");
  EXPECT_EQ(r["double_absence_impact"][0]["status"], "unavailable");
  // Succession: the 33-year-old and the expiring contract open entries.
  ASSERT_EQ(r["succession"].size(), 2u);
  EXPECT_EQ(r["succession"][1]["contract_months_remaining"], 5);
  EXPECT_EQ(r["succession"][1]["successors"][0]["name"], "P3");
  // The slot keeping its place in the search requests: red first, then its succession gap.
  const Json req = build_search_requests(r, "2027-01-14");
  ASSERT_GE(req["requests"].size(), 2u);
  EXPECT_EQ(req["requests"][0]["id"], "orrel-red_slot-1-1");
  EXPECT_EQ(req["requests"][1]["id"], "orrel-succession_gap-1-2");
  EXPECT_EQ(req["requests"][1]["age_max"], 23);
}

TEST_F(SquadEngine, DepthChartIsBestFirst) {
  // A weak natural left-back, a strong accomplished one and a middling one from elsewhere: by score.
  const Json players = Json::array({player("1", {"GK"}, 12), player("2", {"DL"}, 6), player("3", {"ST"}, 16, {"DL"}),
                                    player("4", {"ST"}, 12), player("5", {"DL"}, 14)});
  const Json r = analyze(players, tactic({{1, "GK"}, {2, "DL"}}));
  std::vector<std::string> names;
  std::vector<double> scores;
  for (const Json& o : r["depth_chart"][1]["options"]) {
    names.push_back(o["name"]);
    scores.push_back(o["score"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"P3", "P5", "P4", "P2"}));
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
}

TEST_F(SquadEngine, InjuredStarterKeepsHisPlaceWithHisReturnDate) {
  // The best DC is out until after the next match (2027-01-17); the best striker is back the day before it.
  Json keeper = player("1", {"GK"}, 15), cb = player("2", {"DC"}, 17), cb2 = player("3", {"DC"}, 13),
       cb3 = player("4", {"DC"}, 11), st = player("5", {"ST"}, 16), st2 = player("6", {"ST"}, 12);
  const Json players = Json::array({keeper, cb, cb2, cb3, st, st2});
  write_json_file(install_.data() / "save_context.json",
                  Json::parse(R"({"game_date": "2027-01-14", "managed_club_uid": 1, "managed_team_id": 10})"));
  write_json_file(install_.data() / "injuries.json", Json::parse(R"({"injuries": [
      {"player_uid": 2, "player_name": "P2", "date": "2027-02-26", "date_semantics": "expected_return"},
      {"player_uid": 5, "player_name": "P5", "date": "2027-01-16", "date_semantics": "expected_return"}]})"));
  fmk::testing::write_text(install_.data() / "fixtures.csv",
                           "date,home_club_uid,away_club_uid,home_goals,away_goals\n"
                           "2027-01-10,1,7,2,0\n2027-01-17,1,8,,\n2027-01-24,9,1,,\n");
  const Json r = analyze(players, tactic({{1, "GK"}, {2, "DC"}, {3, "ST"}}));
  // Full strength keeps him; the slot says until when and who plays the next match instead.
  const Json& dc = r["best_xi"][1];
  EXPECT_EQ(dc["starter"]["name"], "P2");
  EXPECT_EQ(dc["starter"]["injured_until"], "2027-02-26");
  EXPECT_EQ(dc["next_match_player"]["name"], "P3");
  bool injury = false;
  for (const Json& f : dc["risk_flags"])
    if (f["flag"] == "INJURY") {
      injury = true;
      EXPECT_EQ(f["evidence"]["injured_until"], "2027-02-26");
      EXPECT_EQ(f["evidence"]["injured_now"], true);
    }
  EXPECT_TRUE(injury);
  EXPECT_EQ(r["depth_chart"][1]["options"][0]["injured_until"], "2027-02-26");
  // Back before the match: marked, but nobody stands in for him.
  EXPECT_EQ(r["best_xi"][2]["starter"]["injured_until"], "2027-01-16");
  EXPECT_FALSE(r["best_xi"][2].contains("next_match_player"));
  // With the save's injury list read, a fit keeper's gap names only the missing proneness.
  EXPECT_EQ(r["best_xi"][0]["risk_data_gaps"][0]["reason"], "injury-proneness value is unavailable");
  const std::string md = render_squad_markdown(r);
  EXPECT_NE(md.find("(P2, injured until 2027-02-26; next match: P3 (a natural centre-back, no league start there "
                    "this season)): suitability "),
            std::string::npos)
      << md;

  // The next match has one eleven: where the coach's call's eleven has someone of ours in the slot, he is
  // the slot's next-match player (the weaker P4 here), credited to the call only where its change names
  // him, else with why he stands in. A pick who misses the match himself, or no pick, leaves the stand-in
  // rule over ORREL's own eleven.
  struct Case {
    Json plan;
    const char* name;
    const char* source;
    const char* words;
  };
  const Json stand_in = Json::array({{{"slot_number", 2}, {"player_id", "4"}, {"name", "P4"},
                                      {"reason", "started 3 league matches at centre-back"}}});
  const Case cases[] = {
      {{{"starters", {{"2", "P4"}, {"3", "P5"}}}, {"decision", "CHANGE"},
        {"change", {{"fm_setting", "Slot 2 (DC): P2 -> P4"}, {"attribute_evidence", {{{"better_player", "P4"}}}}}}},
       "P4", "coach's call", "the coach's call"},
      // A call about another player, whose name merely contains his, does not credit him.
      {{{"starters", {{"2", "P4"}}}, {"decision", "CHANGE"}, {"stand_ins", stand_in},
        {"change", {{"fm_setting", "Slot 3 (ST): P5 -> P44"}, {"attribute_evidence", {{{"better_player", "P44"}}}}}}},
       "P4", "stand-in", "started 3 league matches at centre-back"},
      {{{"starters", {{"2", "P4"}}}, {"stand_ins", stand_in}}, "P4", "stand-in", "started 3 league matches at centre-back"},
      // The selection's own man says why as a stand-in would: here, his natural position.
      {{{"starters", {{"2", "P4"}}}}, "P4", "selection", "a natural centre-back, no league start there this season"},
      {{{"starters", {{"2", "P2"}}}}, "P3", "stand-in", "a natural centre-back, no league start there this season"},
      {{{"starters", {{"2", "Nobody Of Ours"}}}}, "P3", "stand-in", "a natural centre-back, no league start there this season"}};
  for (const Case& c : cases) {
    write_json_file(install_.data() / "vantor_plan.json", c.plan);
    const Json again = analyze(players, tactic({{1, "GK"}, {2, "DC"}, {3, "ST"}}));
    EXPECT_EQ(again["best_xi"][1]["next_match_player"]["name"], c.name) << c.plan;
    EXPECT_EQ(again["best_xi"][1]["next_match_player"]["source"], c.source) << c.plan;
    EXPECT_FALSE(again["best_xi"][2].contains("next_match_player"));  // P5 plays: no stand-in named
    const std::string text = render_squad_markdown(again);
    EXPECT_NE(text.find("next match: " + std::string(c.name) + " (" + c.words + ")"), std::string::npos) << text;
  }
}

// ORREL's best eleven by attributes and the eleven for the next match: a fit starter of ORREL's whom the
// next match's eleven leaves out at a position is named beside the man it starts there; two starters who
// only swap a position's slots start it either way.
TEST_F(SquadEngine, TheNextMatchsElevenIsNamedWhereItDiffers) {
  const Json players = Json::array({player("1", {"GK"}, 15), player("2", {"DC"}, 17), player("3", {"DC"}, 13),
                                    player("4", {"DC"}, 11), player("5", {"ST"}, 16), player("6", {"ST"}, 12)});
  write_json_file(install_.data() / "save_context.json",
                  Json::parse(R"({"game_date": "2027-01-14", "managed_club_uid": 1, "managed_team_id": 10})"));
  write_json_file(install_.data() / "injuries.json", Json::parse(R"({"injuries": []})"));
  fmk::testing::write_text(install_.data() / "fixtures.csv",
                           "date,home_club_uid,away_club_uid,home_goals,away_goals\n2027-01-17,1,8,,\n");
  struct Case {
    const char* what;
    Json starters;
    std::vector<Json> next;  // by ORREL's slot: the next match's man, or null
  };
  const std::vector<Case> cases{
      {"the same eleven", {{"1", "P1"}, {"2", "P2"}, {"3", "P3"}, {"4", "P5"}}, {nullptr, nullptr, nullptr, nullptr}},
      {"centre-backs swap slots", {{"1", "P1"}, {"2", "P3"}, {"3", "P2"}, {"4", "P5"}}, {nullptr, nullptr, nullptr, nullptr}},
      {"another centre-back and striker", {{"1", "P1"}, {"2", "P4"}, {"3", "P2"}, {"4", "P6"}}, {nullptr, nullptr, "P4", "P6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_json_file(install_.data() / "vantor_plan.json", Json{{"starters", c.starters}});
    const Json r = analyze(players, tactic({{1, "GK"}, {2, "DC"}, {3, "DC"}, {4, "ST"}}));
    ASSERT_EQ(r["best_xi"].size(), c.next.size());
    for (size_t i = 0; i < c.next.size(); ++i)
      EXPECT_EQ(jget(jget(r["best_xi"][i], "next_match_starter"), "name"), c.next[i]) << i;
    const std::string md = render_squad_markdown(r);
    EXPECT_EQ(md.find("(P3; next match: P4)") != std::string::npos, !c.next[2].is_null()) << md;
  }
}

// An injured right-back: a fit left-back on the bench who started at right-back this season stands in,
// ahead of a winger whose attributes suit the slot better; the injury impact moves the same man in.
TEST_F(SquadEngine, TheStandInIsWhoStartedThereThisSeason) {
  Json keeper = player("1", {"GK"}, 15), right = player("2", {"DR"}, 16), left = player("3", {"DL"}, 15),
       cover = player("4", {"DL"}, 11, {"DR"}), winger = player("5", {"ST"}, 14, {"DR"});
  winger["name"] = "Winger";
  cover["name"] = "Cover";
  const Json players = Json::array({keeper, right, left, cover, winger});
  write_json_file(install_.data() / "save_context.json",
                  Json::parse(R"({"game_date": "2027-01-14", "managed_club_uid": 1, "managed_team_id": 10})"));
  write_json_file(install_.data() / "injuries.json", Json::parse(R"({"injuries": [
      {"player_uid": 2, "player_name": "Full Name Of P2", "date": "2027-02-26"}]})"));
  fmk::testing::write_text(install_.data() / "fixtures.csv",
                           "date,home_club_uid,away_club_uid,home_goals,away_goals\n2027-01-17,1,8,,\n");
  std::string positions = "player_uid,team_id,team_slot,date,competition_id,match_position,minutes,came_on_at_minute\n";
  for (int day = 10; day < 15; ++day) positions += "4,10,0,2026-09-" + std::to_string(day) + ",100,DR,90,\n";
  fmk::testing::write_text(install_.data() / "match_positions.csv", positions);
  struct Case {
    const char* what;
    bool with_starts;
    const char* stand_in;
  };
  for (const Case& c : std::vector<Case>{{"the season's starts decide", true, "Cover"},
                                         {"without them, role fit", false, "Winger"}}) {
    SCOPED_TRACE(c.what);
    if (!c.with_starts) fs::remove(install_.data() / "match_positions.csv");
    squad::testing::clear_caches();
    const Json r = analyze(players, tactic({{1, "GK"}, {2, "DR"}, {3, "DL"}}));
    const Json& dr = r["best_xi"][1];
    ASSERT_EQ(dr["starter"]["name"], "P2");
    EXPECT_EQ(dr["next_match_player"]["name"], c.stand_in);
    EXPECT_EQ(dr["next_match_player"]["source"], "stand-in");
    if (c.with_starts) {
      EXPECT_EQ(dr["next_match_player"]["reason"], "started 5 league matches at right-back");
    }
    for (const Json& e : r["injury_impact"])
      if (e["absent_player_ids"] == Json::array({"2"})) {
        ASSERT_EQ(e["move_chain"].size(), 1u) << e;
        EXPECT_EQ(e["move_chain"][0]["to_player"], c.stand_in);
      }
  }
}

TEST_F(SquadEngine, TheWrittenReportAndPageAreThoseOfTheWholeReport) {
  // The per-player lists are made while the file is written and the page reads a light form of the
  // options past the fifth: both must read as the whole report does. Eight centre-backs put an injured
  // one and a loanee past the fifth option of the first DC slot; the second slot shares the pool.
  Json players = Json::array({player("1", {"GK"}, 15)});
  for (int i = 0; i < 8; ++i) players.push_back(player(std::to_string(20 + i), {"DC"}, 18 - i));
  players[7]["loaned_out"] = true;
  players.push_back(player("9", {"ST"}, 14));
  // The striker is lent to us: every line naming him names his loan, wherever the page first meets him.
  players.back()["loan_parent_club_uid"] = 500;
  players.back()["loan_parent_club"] = "Olympique Corval";
  players.back()["loan_end"] = "2027-05-31";
  write_json_file(install_.data() / "save_context.json",
                  Json::parse(R"({"game_date": "2027-01-14", "managed_club_uid": 1, "managed_team_id": 10})"));
  write_json_file(install_.data() / "injuries.json", Json::parse(R"({"injuries": [
      {"player_uid": 26, "player_name": "P26", "date": "2027-02-26", "date_semantics": "expected_return"}]})"));
  const Json t = tactic({{1, "GK"}, {2, "DC"}, {3, "DC"}, {4, "ST"}});
  const AnalyzeOptions o = overrides(players, t);
  const SquadReport report = analyze_squad_report(install_.data(), o);
  const Json whole = report.to_json();
  const Json& options = whole["depth_chart"][1]["options"];
  size_t injured_at = 0;
  for (size_t k = 0; k < options.size(); ++k)
    if (options[k]["name"] == "P26") injured_at = k;
  EXPECT_GE(injured_at, 5u);
  EXPECT_EQ(options[injured_at]["injured_until"], "2027-02-26");
  EXPECT_EQ(whole["best_xi"][1]["options"], options);
  EXPECT_EQ(whole["depth_chart"][2]["hierarchy"].size(), whole["depth_chart"][2]["options"].size());
  EXPECT_TRUE(report.summary()["depth_chart"][1]["options"].empty());
  EXPECT_EQ(whole, analyze_squad(install_.data(), o));

  const fs::path file = install_.data() / "written.json";
  report.write(file);
  EXPECT_EQ(fmk::testing::read_text(file), dump_json(whole));
  const std::string md = report.markdown();
  EXPECT_EQ(md, render_squad_markdown(whole));
  EXPECT_NE(md.find("P26"), std::string::npos) << md;
  EXPECT_NE(md.find("(P9, on loan from Olympique Corval until 2027-05-31)"), std::string::npos) << md;
}

// A player lent to us is no successor beyond his loan: not marked as one, not listed as one, and his
// slot is not counted as having one.
TEST_F(SquadEngine, ABorrowedYoungsterSucceedsNobodyPastHisLoan) {
  Json old_cb = player("2", {"DC"}, 17), borrowed = player("3", {"DC"}, 16), own = player("4", {"DC"}, 12);
  old_cb["age"] = 33;
  old_cb["contract_end"] = "2027-06-30";
  borrowed["age"] = own["age"] = 19;
  borrowed["loan_parent_club_uid"] = 500;
  borrowed["loan_parent_club"] = "Olympique Corval";
  borrowed["loan_end"] = "2027-05-31";
  const Json players = Json::array({player("1", {"GK"}, 15), old_cb, borrowed, own});
  for (const char* end : {"2027-05-31", "2027-06-30", "2027-07-31"}) {
    SCOPED_TRACE(end);
    Json squad = players;
    squad[2]["loan_end"] = end;  // only a loan that outlasts the starter's contract keeps him as a successor
    const bool stays = std::string(end) == "2027-07-31";
    const Json r = analyze(squad, tactic({{1, "GK"}, {2, "DC"}}));
    for (const Json& o : r["depth_chart"][1]["options"])
      if (o["name"] == "P3") {
        EXPECT_EQ(o["hierarchy"], stays ? "successor" : "backup");
      }
    std::vector<std::string> successors;
    for (const Json& e : r["succession"])
      for (const Json& x : e["successors"]) successors.push_back(x["name"].get<std::string>());
    EXPECT_EQ(std::count(successors.begin(), successors.end(), "P3"), stays ? 1 : 0);
    const std::string md = render_squad_markdown(r);
    if (!stays) {
      EXPECT_NE(md.find("P3 [backup] [on loan from Olympique Corval until " + std::string(end) + "]"), std::string::npos) << md;
    }
  }
}

// A successor is ready by the day the place opens: soon, only one as close to the starter as the
// no-successor risk asks; never a youth-side player still under 18 on that day. The youth-side player
// covers only where no first-team player can.
TEST_F(SquadEngine, SuccessorsAreReadyByTheDayThePlaceOpens) {
  Json starter = player("2", {"DC"}, 17), youth = player("3", {"DC"}, 16), close = player("4", {"DC"}, 15),
       far = player("5", {"DC"}, 11);
  starter["age"] = 33;
  youth["age"] = 15;
  youth["team_slot"] = 2;
  for (Json* p : {&youth, &close, &far}) (*p)["contract_end"] = "2032-06-30";
  struct Case {
    const char* end;  // the starter's contract
    std::vector<std::string> successors;
  } cases[] = {
      {"2027-06-30", {"P4"}},              // opens in five months
      {"2029-06-30", {"P4", "P5"}},        // the youth is 17 then
      {"2031-06-30", {"P3", "P4", "P5"}},  // and 19 here
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.end);
    starter["contract_end"] = k.end;
    const Json r = analyze(Json::array({player("1", {"GK"}, 15), starter, youth, close, far}), tactic({{1, "GK"}, {2, "DC"}}));
    ASSERT_EQ(r["succession"].size(), 1u);
    std::vector<std::string> got;
    for (const Json& x : r["succession"][0]["successors"]) got.push_back(x["name"]);
    EXPECT_EQ(got, k.successors);
    EXPECT_EQ(r["best_xi"][1]["second_option"]["name"], "P4");
  }
}

TEST_F(SquadEngine, IrreplaceableOnlyWithAPositiveDrop) {
  // Two equal strikers: losing the starter costs nothing, so he is not irreplaceable even though his
  // slot has the largest drop; the keeper's absence costs his whole score.
  Json players = Json::array({player("1", {"GK"}, 15), player("6", {"GK"}, 14), player("4", {"ST"}, 16),
                              player("5", {"ST"}, 16)});
  players[3]["age"] = 20;
  players[3]["contract_end"] = "2031-06-30";  // he outlasts the starter: a successor
  set_orrel([](Json& o) { o["limits"]["irreplaceable_player_count"] = 3; });
  const Json r = analyze(players, tactic({{1, "GK"}, {2, "ST"}}));
  EXPECT_EQ(r["irreplaceable_player_ids"], Json::array({"1"}));
  const Json& gk_flag = r["best_xi"][0]["risk_flags"][0];
  EXPECT_EQ(gk_flag["flag"], "THIN");
  EXPECT_EQ(gk_flag["evidence"]["injury_impact"], "top 3 score drop after starter removal");
  EXPECT_EQ(r["best_xi"][1]["slot_colour"], "green");
  EXPECT_EQ(r["best_xi"][0]["slot_colour"], "red");
  EXPECT_EQ(r["injury_impact"][0]["score_drop"], 5.0);
  EXPECT_EQ(r["injury_impact"][1]["score_drop"], 0.0);
}

TEST_F(SquadEngine, RequiredSettingsAndTacticErrors) {
  const Json players = Json::array({player("1", {"GK"}, 15)});
  set_orrel([](Json& o) { o["thresholds"].erase("thin_score_gap"); });
  try {
    analyze(players, tactic({{1, "GK"}}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'thresholds.thin_score_gap'");
  }
  set_orrel([](Json&) {});
  Json fit = fit_config();
  fit["assignment"].erase("other_suitability_points");
  write_json_file(install_.root() / "config" / "squad_position_fit.json", fit);
  // A key missing from a shipped file is named with the file.
  try {
    analyze(players, tactic({{1, "GK"}}));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(e.text().find("squad_position_fit.json"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("assignment.other_suitability_points"), std::string::npos) << e.text();
  }
  write_json_file(install_.root() / "config" / "squad_position_fit.json", fit_config());

  // Tactic choice from tactics.json: team slot 0 (number or text) only; a name without a match fails.
  Json tactics = Json::object();
  tactics["tactics"] = Json::array({tactic({{1, "GK"}}), tactic({{1, "GK"}}), tactic({{1, "GK"}})});
  tactics["tactics"][0]["name"] = "Float";
  tactics["tactics"][0]["team_slot"] = 0.0;
  tactics["tactics"][1]["name"] = "Text";
  tactics["tactics"][1]["team_slot"] = "0";
  write_json_file(install_.data() / "tactics.json", tactics);
  const Json context = Json::parse(R"({"game_date": "2027-01-14", "managed_team_id": 10})");
  const Json club = 1;
  AnalyzeOptions o;
  o.players_override = &players;
  o.context_override = &context;
  o.managed_club_uid_override = &club;
  EXPECT_EQ(analyze_squad(install_.data(), o)["tactic"], "Text");
  o.tactic_name = "Float";
  try {
    analyze_squad(install_.data(), o);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No team-slot-0 tactic named 'Float'");
  }
}

// Run-directory files of the wrong shape would read as an empty squad: each is an error naming it.
TEST_F(SquadEngine, InputsOfTheWrongShapeAreRefusedNamingTheFile) {
  const Json t = tactic({{1, "GK"}});
  const Json no_tactics = Json::object();
  const Json club = 1;
  struct Case {
    const char* file;
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"squad_players.json", "[]", "is not a JSON object"},
      {"squad_players.json", R"({"players": {}})", "has no list of players"},
      {"squad_players.json", R"({"managed_club_uid": 1})", "has no list of players"},
      {"save_context.json", "[]", "is not a JSON object"},
  };
  for (const Case& c : cases) {
    write_json_file(install_.data() / "squad_players.json", Json{{"players", Json::array()}});
    write_json_file(install_.data() / "save_context.json", Json{{"game_date", "2027-01-14"}});
    fmk::atomic_write(install_.data() / c.file, c.text);
    AnalyzeOptions o;
    o.tactic_override = &t;
    o.tactics_override = &no_tactics;
    o.managed_club_uid_override = &club;
    try {
      analyze_squad(install_.data(), o);
      ADD_FAILURE() << c.file << " " << c.text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind((install_.data() / c.file).string() + " " + c.says, 0), 0u) << e.what();
    }
  }
}

TEST_F(SquadEngine, LoanAdviceByMode) {
  Json starter = player("1", {"DC"}, 15);
  Json kid = player("2", {"DC"}, 9), veteran_reserve = player("3", {"DC"}, 10), unseen = player("4", {"DC"}, 9);
  for (Json* p : {&kid, &veteran_reserve, &unseen}) (*p)["team_slot"] = 1;
  kid["potential"] = 170;
  kid["minutes"] = 300;
  veteran_reserve["potential"] = 120;
  veteran_reserve["minutes"] = 200;
  unseen["minutes"] = nullptr;
  const Json players = Json::array({starter, kid, veteran_reserve, unseen});
  const Json t = tactic({{1, "DC"}});
  // Realism: potential hidden, every reserve with visible minutes below the limit, low confidence.
  Json r = analyze(players, t);
  ASSERT_EQ(r["loan_advice"].size(), 2u);
  EXPECT_EQ(r["loan_advice"][0]["status"], "low confidence");
  EXPECT_EQ(r["loan_advice"][0]["rule"], "top third PA check unavailable by realism; visible minutes < 900");
  EXPECT_TRUE(r["loan_advice"][0]["potential"].is_null());
  // Analytical: only the top of the club's potential in his group (at or above the 50th percentile here).
  realism::ScopedOverride analytical("analytical");
  r = analyze(players, t);
  ASSERT_EQ(r["loan_advice"].size(), 1u);
  EXPECT_EQ(r["loan_advice"][0]["name"], "P2");
  EXPECT_EQ(r["loan_advice"][0]["status"], "template");
  EXPECT_EQ(r["loan_advice"][0]["position_groups"], Json::array({"DC"}));
  EXPECT_EQ(r["loan_advice"][0]["rule"], "top third of club PA for position group; minutes < 900");
  EXPECT_EQ(r["hidden_fields_used"], Json::parse(R"(["ca", "injury_proneness", "potential"])"));
}

TEST_F(SquadEngine, RegistrationWithoutSourcedRulesAndBalance) {
  set_orrel([](Json& o) {
    o["balance"] = Json::parse(R"({"min_options_per_slot": {"value": 2}, "surplus_multiplier": {"value": 1},
      "top_band_points": {"value": 5}, "age_bands": {"21_or_younger": {"value": 21}, "22_to_25": {"value": 25}, "26_to_29": {"value": 29},
                    "30_plus": {"value": null}},
      "headcount_targets": {"squad_size_target": {"value": 2}, "list_a_max": {"value": 2, "status": "superseded_check_needed"},
                            "open": {"value": null}}})");
  });
  Json players = Json::array({player("1", {"GK"}, 15), player("2", {"DC"}, 14), player("3", {"DC"}, 13)});
  players[2]["age"] = 20;
  const Json r = analyze(players, tactic({{1, "GK"}, {2, "DC"}}));
  const Json& reg = r["registration_solve"];
  EXPECT_EQ(reg["constrained_status"], "unavailable: no sourced rule values");
  EXPECT_EQ(reg["template_second_solve_starters"], reg["unconstrained_starters"]);
  EXPECT_EQ(r["best_xi"][1]["registration_status"], "evaluated");
  EXPECT_EQ(r["best_xi"][1]["registration_eligible_count"], 2);  // every option counts, outfield ones included

  const Json& bal = r["squad_balance"];
  EXPECT_EQ(bal["first_team_headcount"], 3);
  const Json& gk = bal["position_groups"][0];
  EXPECT_EQ(gk["position_group"], "gk");
  EXPECT_EQ(gk["flags"][0]["flag"], "SHORT");  // one keeper for a minimum of two
  const Json& cb = bal["position_groups"][1];
  EXPECT_EQ(cb["top_band_count"], 2);  // 70 and 65 within 5 points
  EXPECT_EQ(cb["flags"][0]["flag"], "SURPLUS");
  EXPECT_EQ(cb["age_bands"], Json::parse(R"({"21_or_younger": 1, "22_to_25": 1, "26_to_29": 0, "30_plus": 0})"));
  EXPECT_EQ(bal["headcount_comparison"],
            Json::parse(R"({"squad_size_target": "above target", "list_a_max": "above target", "open": "unavailable"})"));
  ASSERT_EQ(bal["headcount_flags"].size(), 1u);  // the superseded target is listed but raises nothing
  EXPECT_EQ(bal["headcount_flags"][0]["flag"], "OVER_TARGET");
  // The target by its name, not its key.
  EXPECT_EQ(bal["headcount_flags"][0]["what"], "First-team headcount is above the squad size target.");
  EXPECT_EQ(bal["headcount_flags"][0]["why"], "The first team has 3 players; the limit is 2.");
}

// The reality check and the benchmark pools over a small league file.
class SquadLeague : public SquadEngine {
 protected:
  void SetUp() override {
    SquadEngine::SetUp();
    // Team 10 (ours) and team 20; the minutes leaders at DC are P2 (ours, engine's best) and Q2
    // (theirs, the weaker of two).
    write_text(install_.data() / "diagnosis_players.csv",
               "player_id,name,team_id,team_slot,league_id,position,minutes,ca,tackling,marking,reflexes,handling,"
               "finishing,pace\n"
               "2,P2,10,0,224,DC,1800,120,14,14,5,5,5,5\n"
               "3,P3,10,0,224,DC,300,110,12,12,5,5,5,5\n"
               "12,Q2,20,0,224,DC,1700,100,9,9,5,5,5,5\n"
               "13,Q3,20,0,224,DC,100,130,15,15,5,5,5,5\n"
               "14,Q4,20,0,224,DC,90,130,15,16,5,5,5,5\n");
    write_text(install_.data() / "team_season_stats.csv",
               "competition_id,team_id,team_slot,matches_played\n224,10,0,20\n224,20,0,20\n");
    hierarchy_ = install_.data() / "config" / "league_hierarchy.json";
    write_json_file(hierarchy_, Json::parse(R"({"leagues": [{"competition_id": 224, "gender": "men", "senior": true,
                                                 "reputation": 100}]})"));
  }
  static void write_text(const fs::path& p, const std::string& s) { atomic_write(p, s); }
  Json players() {
    Json p = Json::array({player("2", {"DC"}, 14), player("3", {"DC"}, 12)});
    for (Json& x : p) x["league_id"] = 224;
    p[0]["ca"] = 120;
    p[1]["ca"] = 110;
    return p;
  }
  fs::path hierarchy_;
};

TEST_F(SquadLeague, RealityCheckStatesItsOptionCount) {
  set_orrel([](Json& o) {
    o["limits"]["reality_check_options_per_slot"] = 1;
    o["thresholds"]["reality_check_minimum_share"] = 60;
  });
  const Json r = analyze(players(), tactic({{2, "DC"}}));
  const Json& rc = r["league_reality_check"];
  EXPECT_EQ(rc["status"], "proxy");
  EXPECT_EQ(rc["league_share"], 50.0);  // our leader is the engine's top option, theirs is not
  EXPECT_EQ(rc["note"], "weight review needed");
  EXPECT_EQ(rc["managed_overlap"], "1/1");
  EXPECT_EQ(rc["basis"],
            "league top-minutes player by team and position compared with top 1 available save players under proxy "
            "position scoring");
}

// A minutes leader needs the player minimum minutes (450 in the shipped diagnosis settings): a short
// substitute appearance leads nothing, and the next player with enough minutes leads instead.
TEST_F(SquadLeague, AMinutesLeaderNeedsTheMinimumMinutes) {
  install_.copy_config({"fm27_diagnosis_metrics.json"});
  set_orrel([](Json& o) { o["limits"]["reality_check_options_per_slot"] = 1; });
  const struct {
    int p2, p3;          // our two centre-backs' minutes
    const char* leader;  // ours at DC, empty for none
  } cases[] = {{1800, 300, "P2"}, {40, 600, "P3"}, {40, 300, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.p2) + "/" + std::to_string(c.p3));
    write_text(install_.data() / "diagnosis_players.csv",
               "player_id,name,team_id,team_slot,league_id,position,minutes,ca,tackling,marking,reflexes,handling,"
               "finishing,pace\n2,P2,10,0,224,DC," + std::to_string(c.p2) + ",120,14,14,5,5,5,5\n3,P3,10,0,224,DC," +
                   std::to_string(c.p3) + ",110,12,12,5,5,5,5\n12,Q2,20,0,224,DC,1700,100,9,9,5,5,5,5\n");
    const Json rc = analyze(players(), tactic({{2, "DC"}}))["league_reality_check"];
    const Json& disagreements = rc["managed_disagreements"];
    const Json leader = std::string(c.leader) == "P2" ? Json("P2")
                        : disagreements.empty()        ? Json()
                                                       : disagreements[0]["league_minutes_leader"];
    EXPECT_EQ(leader, *c.leader ? Json(c.leader) : Json()) << rc.dump();
    EXPECT_EQ(rc["managed_overlap"], std::string(c.leader) == "P2" ? "1/1" : "0/1");
  }
}

// Our minutes leader at a position is who played the most league minutes there in the match records,
// not whoever has the most season minutes with the position listed; cup minutes, last season and fewer
// than the player minimum (450) lead nothing. Two slots at one position make one disagreement.
TEST_F(SquadLeague, OurMinutesLeaderIsWhoPlayedThereInTheLeague) {
  install_.copy_config({"fm27_diagnosis_metrics.json"});
  set_orrel([](Json& o) { o["limits"]["reality_check_options_per_slot"] = 1; });
  write_text(install_.data() / "save_context.json", R"({"game_date": "2027-01-14", "managed_team_id": 10})");
  // player_uid,player_name,team_id,team_slot,date,competition_id,match_position,minutes,came_on_at_minute
  const struct {
    const char* name;
    const char* rows;
    const char* disagreeing_leader;  // empty: no disagreement at DC
    const char* overlap;
  } cases[] = {
      {"both at DC", "2,P2,10,0,2026-09-01,224,DC,900,\n3,P3,10,0,2026-09-08,224,DC,500,\n", "", "2/2"},
      {"listed DC, played DL", "2,P2,10,0,2026-09-01,224,DL,1800,\n3,P3,10,0,2026-09-08,224,DC,600,\n", "P3", "0/2"},
      {"a split code counts", "2,P2,10,0,2026-09-01,224,DL,900,\n3,P3,10,0,2026-09-08,224,DC/DM,500,\n", "P3", "0/2"},
      {"substitute minutes count", "2,P2,10,0,2026-09-01,224,DC,400,\n3,P3,10,0,2026-09-08,224,DC,500,30\n", "P3",
       "0/2"},
      {"below the minimum leads nothing", "2,P2,10,0,2026-09-01,224,DL,1800,\n3,P3,10,0,2026-09-08,224,DC,300,\n", "",
       "0/2"},
      {"cup and last season", "2,P2,10,0,2026-09-01,224,DC,500,\n3,P3,10,0,2026-09-08,301,DC,2000,\n"
                              "3,P3,10,0,2026-04-01,224,DC,2000,\n", "", "2/2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_caches();
    write_text(install_.data() / "match_positions.csv",
               std::string("player_uid,player_name,team_id,team_slot,date,competition_id,match_position,minutes,"
                           "came_on_at_minute\n") + c.rows);
    const Json rc = analyze(players(), tactic({{2, "DC"}, {3, "DC"}}))["league_reality_check"];
    const Json& d = rc["managed_disagreements"];
    ASSERT_EQ(d.size(), *c.disagreeing_leader ? 1u : 0u) << rc.dump();
    if (*c.disagreeing_leader) {
      EXPECT_EQ(d[0]["league_minutes_leader"], c.disagreeing_leader);
    }
    EXPECT_EQ(rc["managed_overlap"], c.overlap);
  }
}

// Minutes and attributes read the same in whichever number form the league file writes them.
TEST_F(SquadLeague, RealityCheckReadsEveryNumberForm) {
  set_orrel([](Json& o) { o["limits"]["reality_check_options_per_slot"] = 1; });
  const Json plain = analyze(players(), tactic({{2, "DC"}}))["league_reality_check"];
  ASSERT_EQ(plain["league_share"], 50.0);
  struct Form {
    const char* before;
    const char* after;
    int scale;
  };
  const std::vector<Form> forms = {{"", ".0", 1}, {" ", " ", 1}, {"00", "", 1}, {"", "e-1", 10}, {"+", "", 1}};
  for (size_t k = 0; k < forms.size(); ++k) {
    const auto f = [&form = forms[k]](int v) {
      std::string text = form.before;
      text += std::to_string(v * form.scale);
      text += form.after;
      return text;
    };
    std::string text = "player_id,name,team_id,team_slot,league_id,position,minutes,ca,tackling,marking,reflexes,"
                       "handling,finishing,pace\n";
    for (const auto& [id, name, team, minutes, tackling, marking] :
         std::vector<std::tuple<int, const char*, int, int, int, int>>{{2, "P2", 10, 1800, 14, 14},
                                                                        {3, "P3", 10, 300, 12, 12},
                                                                        {12, "Q2", 20, 1700, 9, 9},
                                                                        {13, "Q3", 20, 100, 15, 15},
                                                                        {14, "Q4", 20, 90, 15, 16}}) {
      for (const std::string& cell : {std::to_string(id), std::string(name), std::to_string(team), std::string("0"),
                                      std::string("224"), std::string("DC"), f(minutes), std::string("120"),
                                      f(tackling), f(marking), f(5), f(5), f(5), f(5)})
        text.append(cell).push_back(',');
      text.back() = '\n';
    }
    write_text(install_.data() / "diagnosis_players.csv", text);
    EXPECT_EQ(analyze(players(), tactic({{2, "DC"}}))["league_reality_check"], plain) << "form " << k;
  }
}

// The pools compare with the managed league only; a team's last season row decides its league, so a
// team that left it is not a peer and one that joined it is.
TEST_F(SquadLeague, BenchmarkPoolsHoldTheTeamsWhoseSeasonEndsInOurLeague) {
  write_text(install_.data() / "diagnosis_players.csv",
             "player_id,name,team_id,team_slot,league_id,position,minutes,ca\n"
             "2,P2,10,0,224,DC,1800,120\n"
             "12,Q2,20,0,224,DC,1700,100\n"
             "22,R2,30,0,225,DC,1700,150\n"
             "32,S2,40,0,224,DC,1700,140\n"
             "42,T2,50,0,224,DC,1700,90\n"
             "52,U2,60,1,224,DC,1700,80\n");
  write_text(install_.data() / "team_season_stats.csv",
             "competition_id,team_id,team_slot,matches_played\n"
             "224,10,0,20\n224,20,0,20\n225,30,0,20\n224,40,0,20\n225,40,0,20\n225,50,0,20\n224,50,0,20\n"
             "224,60,1,20\n");
  write_json_file(hierarchy_, Json::parse(R"({"leagues": [{"competition_id": 224, "gender": "men", "senior": true},
                                               {"competition_id": 225, "gender": "men", "senior": true}]})"));
  realism::ScopedOverride analytical("analytical");
  const Json r = analyze(players(), tactic({{2, "DC"}}));
  EXPECT_EQ(r["depth_chart"][0]["benchmark_team_count"], 3);  // teams 10, 20 and 50
  EXPECT_EQ(r["depth_chart"][0]["options"][0]["league_starter_percentile"], 100 * 2.5 / 3);  // 120 over 100 and 90
}

TEST_F(SquadLeague, BenchmarkCacheFollowsTheHierarchyFileAndServesConcurrentReaders) {
  {
    realism::ScopedOverride analytical("analytical");
    const Json r = analyze(players(), tactic({{2, "DC"}}));
    EXPECT_EQ(r["depth_chart"][0]["benchmark_team_count"], 2);
    EXPECT_EQ(r["depth_chart"][0]["benchmark_ca_team_count"], 2);
    EXPECT_EQ(r["depth_chart"][0]["options"][0]["league_starter_percentile"], 75.0);
  }
  EXPECT_EQ(squad::testing::cache_fills().benchmark, 1);
  analyze(players(), tactic({{2, "DC"}, {3, "DC"}}));  // another tactic reuses the pools
  EXPECT_EQ(squad::testing::cache_fills().benchmark, 1);
  EXPECT_EQ(squad::testing::cache_fills().reality, 1);

  // A rewritten hierarchy (other size) builds the pools again; one that names no league of the rows
  // keeps every row.
  write_json_file(hierarchy_, Json::parse(R"({"leagues": [{"competition_id": 999, "gender": "men", "senior": true}],
                                             "note": "rewritten"})"));
  analyze(players(), tactic({{2, "DC"}}));
  EXPECT_EQ(squad::testing::cache_fills().benchmark, 2);

  // Readers on several threads see the same report.
  const Json expected = analyze(players(), tactic({{2, "DC"}}))["depth_chart"];
  std::vector<Json> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      realism::ScopedOverride m("realism");
      seen[i] = analyze(players(), tactic({{2, "DC"}}))["depth_chart"];
    });
  for (auto& t : threads) t.join();
  for (const Json& s : seen) EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace fmk::squad
