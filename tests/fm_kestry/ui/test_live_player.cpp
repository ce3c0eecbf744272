#include "fm_kestry/ui/live_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/ui/live_api.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

std::vector<std::string> attribute_keys() {
  std::vector<std::string> keys;
  for (const Json& profile : knowledge::role_attribute_profile())
    for (const char* list : {"core", "supporting"})
      for (const Json& name : jget(profile, list)) {
        const std::string key = recruitment::_attr_key(name.get<std::string>());
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      }
  return keys;
}

// A table row: every attribute at `level`; minutes, money and reputation unless overridden.
Json row(const std::string& id, const std::string& name, const std::string& club, const std::string& position,
         int level, Json extra = Json::object()) {
  Json r = {{"player_id", id},      {"name", name},         {"club", club},        {"position", position},
            {"minutes", 900},       {"age", 25},            {"wage", 1000},        {"transfer_value", 1000000},
            {"contract_years", 2},  {"club_reputation", 5000}};
  for (const auto& key : attribute_keys()) r[key] = level;
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

const std::string kToday = "2027-01-14";
std::string days_after_today(int days) { return parse_iso_date(kToday)->add_days(days).iso(); }

class LivePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.copy_config({"kestry_role_search.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                          "kestry_role_attributes.json", "kestry_realism.json", "fm27_field_status.json"});
    fs::create_directories(run_);
    write_text(scratch_ / "ui_settings.json", Json{{"language", "en-GB"}, {"mode", "analytical"}}.dump());
    live::clear_player_tables();
    write_json_file(run_ / "save_context.json", Json{{"managed_club_name", "Ours"},
                                                     {"game_date", kToday},
                                                     {"managed_club_reputation", 5000},
                                                     {"transfer_budget", 5000000},
                                                     {"transfer_budget_eur", 5000000},
                                                     {"wage_budget_remaining_eur", 50000}});
    std::vector<Json> rows = {
        row("10", "Our Striker", "Ours", "ST/AMC", 10, {{"wage", 2000}}),
        row("11", "Spare Part", "Ours", "MC", 9),
        row("12", "Free Man", "Ours", "MC", 9, {{"transfer_value", 0}}),
        row("13", "Li", "Ours", "DC", 11),
        row("14", "Lindqvist", "Ours", "MC", 11),
        row("20", "Target Nine", "Rivals", "ST", 15),
        row("21", "Bench Guy", "Rivals", "ST", 8, {{"minutes", 0}}),
        row("30", "Ali Demir", "Club A", "MC", 10),
        row("31", "Veli Demir", "Club B", "MC", 10),
        row("32", "Ronaldo", "Club C", "MC", 10),
        row("33", "Mert Kaya", "Club D", "MC", 10),
        row("34", "Can Yilmaz", "Ours", "GK", 10),
        row("35", "Ece Yilmaz", "Club E", "GK", 10),
        // Ours as the roster names them ("B. Surname"), another of ours and another club's of one surname.
        row("80", "B. Arslan", "Ours", "DC", 10),
        row("81", "Cem Arslan", "Ours", "DC", 10),
        row("82", "Emre Arslan", "Club F", "DC", 10),
    };
    const char* smiths[] = {"G Smith", "A Smith", "E Smith", "C Smith", "B Smith", "D Smith", "F Smith"};
    for (int i = 0; i < 7; ++i)
      rows.push_back(row(std::to_string(40 + i), smiths[i], i == 0 || i == 6 ? "Ours" : "Club S", "GK", 10));
    write_csv(run_ / "imported.csv", rows);
    Json attributes = Json::object();
    for (const auto& key : attribute_keys()) attributes[key] = 12;
    write_json_file(run_ / "squad_players.json",
                    Json{{"players",
                          {{{"player_id", 10}, {"name", "Our Striker"}, {"age", 27},
                            {"contract_end", days_after_today(383) + "T00:00:00"}},
                           {{"player_id", 11}, {"name", "Spare Part"}, {"contract_end", days_after_today(384)}},
                           {{"player_id", 99},
                            {"name", "Lent Out"},
                            {"age", 20},
                            {"loaned_out", true},
                            {"current_club", "Loan FC"},
                            {"natural_positions", {"ST"}},
                            {"accomplished_positions", {"AMC"}},
                            {"attributes", attributes}},
                           {{"player_id", ""}, {"name", "No Id"}}}}});
    write_json_file(run_ / "squad_report.json",
                    Json{{"best_xi",
                          {{{"position", "ST"},
                            {"starter", {{"player_id", 10}, {"name", "Our Striker"}}},
                            {"second_option", {{"player_id", 11}, {"name", "Spare Part"}}}}}},
                         {"second_xi", Json::array()},
                         {"irreplaceable_player_ids", {"10"}}});
    write_json_file(run_ / "injuries.json",
                    Json{{"injuries", {{{"player_uid", 10}, {"player_name", "Our Striker"}, {"date", "2027-02-01"}}}}});
  }
  Json card(const std::string& id, std::optional<std::string> pos = std::nullopt) { return player(run_, id, 3, pos); }
  // Sixteen men's leagues by rank: the player search rates a card against the top 15.
  fs::path write_league_hierarchy() {
    Json leagues = Json::array();
    for (int i = 0; i < 16; ++i)
      leagues.push_back(Json{{"competition_id", 10 + i}, {"name", std::to_string(10 + i)}, {"rank", i + 1},
                             {"gender", "men"}, {"senior", true}});
    const fs::path hierarchy = scratch_.data() / "config" / "league_hierarchy.json";
    fs::create_directories(hierarchy.parent_path());
    write_json_file(hierarchy, Json{{"leagues", leagues}});
    return hierarchy;
  }
  // A striker of `league` with every output metric of the striker roles at `rate` per 90.
  static Json league_striker(const std::string& id, const std::string& club, const char* league, double rate) {
    const Json p = recruitment::params();
    std::set<std::string> metrics;
    for (const std::string& role : recruitment::eligible_roles("ST", &p))
      for (const std::string& m : recruitment::RoleModel("ST", role, {}, p).metrics) metrics.insert(m);
    Json extra = {{"league_id", league}, {"gender", "men"}, {"team_slot", "0"}};
    for (const std::string& m : metrics) extra[m] = rate;
    return row(id, "Striker " + id, club, "ST", 12, extra);
  }

  ScratchInstall scratch_;
  fs::path run_ = scratch_ / "run";
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", (scratch_ / "ui_settings.json").string()};
};

TEST_F(LivePlayerTest, OwnKeyStarterKeepAdviceFeeLineAndNotes) {
  const Json c = card("10");
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "player_id", "club", "game_date", "analysed_from",
                                            "status", "name", "age", "on_loan_at", "on_loan_from", "loan_end", "financial_fit_label",
                                            "transfer_realism_label", "own_player", "basis", "positions", "position",
                                            "position_choices", "roles", "fee_eur", "wage_weekly_eur",
                                            "financial_fit", "transfer_realism", "risks", "verdict",
                                            "rated_against", "contract_years", "appearances", "minutes", "rating",
                                            "attributes"}));
  EXPECT_EQ(c["own_player"], true);
  EXPECT_EQ(c["basis"], "attributes + this season");
  EXPECT_EQ(c["positions"], (Json{"ST", "AMC"}));
  EXPECT_EQ(c["position"], "ST");
  EXPECT_TRUE(c["financial_fit"].is_null());
  EXPECT_TRUE(c["financial_fit_label"].is_null());
  EXPECT_TRUE(c["transfer_realism"].is_null());
  ASSERT_FALSE(c["roles"].empty());
  EXPECT_LE(c["roles"].size(), 3u);
  for (const Json& r : c["roles"]) {
    EXPECT_TRUE(r["squad_impact"].is_null());
    EXPECT_TRUE(r["squad_impact_label"].is_null());
    EXPECT_FALSE(r["pizza"].empty());
    EXPECT_EQ(r["pizza"][0]["value"], 10);
    EXPECT_EQ(r["pizza"][0]["core"], true);
  }
  const Json& v = c["verdict"];
  EXPECT_EQ(v["standing"], "starter");
  EXPECT_EQ(v["position"], "Striker");
  EXPECT_EQ(v["key_player"], true);
  EXPECT_EQ(v["replacement"], "Spare Part");
  EXPECT_EQ(v["advice"], "Keep: a key starter with no like-for-like backup.");
  EXPECT_EQ(v["fee_estimate"], "€1M");
  EXPECT_EQ(v["min_fee"], "€2M");
  EXPECT_EQ(v["fee_line"], "Do not accept less than €2M.");
  EXPECT_EQ(v["contract_years_left"], 1.0);
  EXPECT_EQ(v["notes"], (Json{"contract ends " + days_after_today(383) + ": renew or sell this season",
                              "injured, expected back 2027-02-01"}));
  // `pos` picks another of his positions; one he does not play falls back to the first.
  EXPECT_EQ(card("10", "amc")["position"], "AMC");
  const Json fallback = card("10", "GK");
  EXPECT_EQ(fallback["position"], "ST");
  EXPECT_EQ(fallback["position_choices"],
            (Json{{{"code", "ST"}, {"label", "Striker (ST)"}, {"selected", true}},
                  {{"code", "AMC"}, {"label", "Attacking midfield (AMC)"}, {"selected", false}}}));
}

TEST_F(LivePlayerTest, OwnVerdictsByStanding) {
  const struct {
    const char* id;
    const char* standing;
    const char* advice;
    Json fee_line;
    size_t notes;
  } cases[] = {
      // First cover of a starter out for the next match: he plays now, and is valued as a starter. The
      // contract ends 384 days on (1.1 years): no contract note.
      {"11", "plays now",
       "Keep: he plays Striker now in place of Our Striker (injured until 2027-02-01); sell only after signing a replacement.",
       "Do not accept less than €1.5M.", 0},
      // A sell or loan verdict says it comes from the attribute-only elevens.
      {"14", "outside the best two XIs", "Not in the best two XIs: sell or loan him to free wages.",
       "Accept offers from €700K.", 1},
      {"12", "outside the best two XIs", "Not in the best two XIs: sell or loan him to free wages.", nullptr, 1},
  };
  for (const auto& c : cases) {
    const Json v = card(c.id)["verdict"];
    EXPECT_EQ(v["standing"], c.standing) << c.id;
    EXPECT_EQ(v["advice"], c.advice) << c.id;
    EXPECT_EQ(v["fee_line"], c.fee_line) << c.id;
    EXPECT_EQ(v["notes"].size(), c.notes) << c.id << v.dump();
  }
  EXPECT_TRUE(card("12")["verdict"]["min_fee"].is_null());
  EXPECT_EQ(card("11")["verdict"]["contract_years_left"], 1.1);
}

// A bid is taken in a window: the one who steps in is still ours when the next one opens, and not one the
// development report tells to be sold.
TEST_F(LivePlayerTest, WhoStepsInIsOursWhenTheWindowOpens) {
  const std::string window = availability::next_window(kToday);
  const std::string before = parse_iso_date(window)->add_days(-1).iso();
  const Json sell{{"player_id", "11"}, {"playing_time", {{"flags", {{{"flag", "SELL_NOT_LOAN"}, {"verdict", "Sell him."}}}}}}};
  const struct {
    const char* what;
    Json terms;
    bool told_to_sell;
    Json replacement;
  } cases[] = {
      {"contract runs on", {{"contract_end", days_after_today(384)}}, false, "Spare Part"},
      {"contract ends before the window", {{"contract_end", before}}, false, nullptr},
      {"loan to us ends before the window", {{"contract_end", days_after_today(700)}, {"loaned_in", true}, {"loan_end", before}},
       false, nullptr},
      {"told to be sold", {{"contract_end", days_after_today(384)}}, true, nullptr},
  };
  for (const auto& c : cases) {
    write_json_file(run_ / "development.json", Json{{"players", c.told_to_sell ? Json::array({sell}) : Json::array()}});
    Json squad = load_json_file(run_ / "squad_players.json");
    for (Json& p : squad["players"])
      if (p["player_id"] == 11) {
        p = Json{{"player_id", 11}, {"name", "Spare Part"}};
        p.update(c.terms);
      }
    write_json_file(run_ / "squad_players.json", squad);
    EXPECT_EQ(card("10")["verdict"]["replacement"], c.replacement) << c.what;
  }
}

// Past the loan age the development report advises a sale, not a loan: the card gives that verdict in the
// report's words, and the loan beside it only where the report has none.
TEST_F(LivePlayerTest, TheCardGivesTheDevelopmentReportsSale) {
  const std::string sale = "Sell him to free wages, not loan him (from 24 a loan rarely changes a player's pathway).";
  write_json_file(run_ / "development.json",
                  Json{{"players", {{{"player_id", "14"}, {"playing_time", {{"flags", {{{"flag", "SELL_NOT_LOAN"}, {"verdict", sale}}}}}}},
                                    {{"player_id", "12"}, {"playing_time", {{"flags", Json::array()}}}}}}});
  EXPECT_EQ(card("14")["verdict"]["advice"], "Not in the best two XIs: s" + sale.substr(1));
  EXPECT_EQ(card("12")["verdict"]["advice"], "Not in the best two XIs: sell or loan him to free wages.");
  // Past the loan age with no sale flag, the report's "monitor" is the card's too.
  write_json_file(run_ / "development.json",
                  Json{{"players", {{{"player_id", "12"}, {"advice", {{{"advice", "MONITOR"}}}}}}}});
  EXPECT_EQ(card("12")["verdict"]["advice"],
            "Not in the best two XIs: no sale or loan advised for now; the development report says to monitor him.");
}

// A young player outside the two elevens is told to go on loan only where the development report advises
// one; a contract that ends before the next window is told once, in the advice.
TEST_F(LivePlayerTest, AYoungPlayersLoanIsTheDevelopmentReportsVerdict) {
  Json squad = load_json_file(run_ / "squad_players.json");
  squad["players"].push_back({{"player_id", 14}, {"name", "Lindqvist"}, {"age", 19}, {"contract_end", "2029-06-30"}});
  write_json_file(run_ / "squad_players.json", squad);
  const Json loan{{"player_id", "14"}, {"advice", {{{"advice", "LOAN"}}}}};
  const Json monitor{{"player_id", "14"}, {"advice", {{{"advice", "MONITOR"}}}}};
  const struct {
    const char* what;
    Json players;
    const char* advice;
  } cases[] = {
      {"a loan advised", Json::array({loan}), "Not in the best two XIs yet: loan him out to play."},
      {"no loan advised", Json::array({monitor}),
       "Not in the best two XIs yet: no loan advised for now; the development report says to monitor him."},
      {"not in the report", Json::array(), "Not in the best two XIs yet: loan him out to play."},
  };
  for (const auto& c : cases) {
    write_json_file(run_ / "development.json", Json{{"players", c.players}});
    EXPECT_EQ(card("14")["verdict"]["advice"], c.advice) << c.what;
  }
  squad["players"].back()["contract_end"] = days_after_today(30);
  write_json_file(run_ / "squad_players.json", squad);
  const Json v = card("14")["verdict"];
  const std::string all = v["advice"].get<std::string>() + v["notes"].dump();
  EXPECT_EQ(all.find("leaves free"), all.rfind("leaves free")) << all;
  EXPECT_NE(all.find("leaves free"), std::string::npos) << all;
}

// One the succession plan names as a successor is kept for that place, not told to go; a candidate it
// does not name (past the two it names, or short of the slot's readiness) still is.
TEST_F(LivePlayerTest, ANamedSuccessorIsNotToldToGo) {
  const std::string go = "Not in the best two XIs: sell or loan him to free wages.";
  const std::string kept = "Keep: a successor to Li at Centre-back in ORREL's succession plan; not in the best two XIs, "
                           "but no sale or loan to free wages.";
  auto candidate = [](int id, const char* readiness) { return Json{{"player_id", id}, {"readiness", readiness}}; };
  const struct {
    const char* what;
    const char* slot_readiness;
    Json candidates;
    std::string advice;
  } cases[] = {
      {"named", "DEVELOPMENT_REQUIRED", Json::array({candidate(14, "DEVELOPMENT_REQUIRED")}), kept},
      {"second named", "NEARLY_READY", Json::array({candidate(12, "NEARLY_READY"), candidate(14, "NEARLY_READY")}), kept},
      {"past the two named", "NEARLY_READY",
       Json::array({candidate(12, "NEARLY_READY"), candidate(11, "NEARLY_READY"), candidate(14, "NEARLY_READY")}), go},
      {"short of the slot's readiness", "NEARLY_READY",
       Json::array({candidate(12, "NEARLY_READY"), candidate(14, "DEVELOPMENT_REQUIRED")}), go},
      {"no successor", "NO_SUCCESSOR", Json::array({candidate(14, "DEVELOPMENT_REQUIRED")}), go},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_json_file(run_ / "succession.json",
                    Json{{"slots", {{{"slot", "DC"}, {"incumbent", "Li"}, {"successor_readiness", c.slot_readiness},
                                     {"candidates", c.candidates}}}}});
    const Json verdict = card("14")["verdict"];
    EXPECT_EQ(verdict["advice"], c.advice);
    // A sale is invited only where one is advised.
    EXPECT_EQ(verdict["fee_line"].get<std::string>().rfind("Accept offers", 0) == 0, c.advice == go);
  }
}

// One of ours lent out is told, as the development report tells him, to be renewed now where his contract
// ends before the next window; and that he does not come back where it ends before his loan does.
TEST_F(LivePlayerTest, ALoaneesContractReadsByItsDate) {
  const std::string on_loan = "On loan at Loan FC until 2027-05-31: ours, playing elsewhere; his loan minutes are unknown, "
                              "so no recall is judged.";
  const struct {
    const char* contract_end;
    std::string advice;
  } cases[] = {
      {"2028-06-30", on_loan},
      {"2027-06-30", on_loan + " Renew now or he leaves free on 30 Jun 2027."},
      {"2027-03-31", "On loan at Loan FC until his contract ends on 31 Mar 2027: he does not come back unless he is "
                     "renewed now."},
  };
  for (const auto& c : cases) {
    Json squad = load_json_file(run_ / "squad_players.json");
    for (Json& p : squad["players"])
      if (p["player_id"] == 99) {
        p["contract_end"] = c.contract_end;
        p["loan_end"] = "2027-05-31";
      }
    write_json_file(run_ / "squad_players.json", squad);
    EXPECT_EQ(card("99")["verdict"]["advice"], c.advice) << c.contract_end;
  }
}

// The verdicts are made against the squad as it stands for the next match.
TEST_F(LivePlayerTest, VerdictsFollowTheSquadAsItStands) {
  Json squad = load_json_file(run_ / "squad_players.json");
  squad["players"].push_back({{"player_id", 13}, {"name", "Li"}, {"club_uid", 1}, {"loan_parent_club_uid", 500},
                              {"loan_parent_club", "Olympique Corval"}, {"loan_end", "2027-05-31"},
                              {"contract_end", "2028-06-30"}});
  write_json_file(run_ / "squad_players.json", squad);
  Json report = load_json_file(run_ / "squad_report.json");
  // The first cover is hurt as well: the fit midfielder who covers the slot plays now, where the
  // elevens picked at full strength would sell him.
  report["depth_chart"] = {{{"slot_number", 1},
                            {"options", {{{"player_id", 10}, {"name", "Our Striker"}, {"hierarchy", "starter"}},
                                         {{"player_id", 11}, {"name", "Spare Part"}},
                                         {{"player_id", 14}, {"name", "Lindqvist"}}}}}};
  report["best_xi"][0]["slot_number"] = 1;
  report["renewals_due"] = {{{"player_id", 13}, {"action", "RENEW_EARLY"}}, {{"player_id", 10}, {"action", "LET_RUN"}}};
  write_json_file(run_ / "squad_report.json", report);
  write_json_file(run_ / "injuries.json",
                  Json{{"injuries", {{{"player_uid", 10}, {"player_name", "Our Striker"}, {"date", "2027-02-01"}},
                                     {{"player_uid", 11}, {"player_name", "Spare Part"}, {"date", "2027-02-01"}}}}});

  const Json cover = card("14")["verdict"];
  EXPECT_EQ(cover["standing"], "plays now");
  EXPECT_EQ(cover["advice"], "Keep: he plays Striker now in place of Our Striker (injured until 2027-02-01); sell only "
                             "after signing a replacement.");
  EXPECT_EQ(cover["fee_line"], "Do not accept less than €1.5M.");
  // Where the coach's call picks another man for the slot, he is the one who plays now, on every card.
  report["best_xi"][0]["next_match_player"] = {{"player_id", 20}, {"name", "Target Nine"}, {"source", "coach's call"}};
  write_json_file(run_ / "squad_report.json", report);
  // He is then the fit cover behind that pick while the first cover is hurt: kept, and not sold for less
  // than a cover is worth.
  const Json behind = card("14")["verdict"];
  EXPECT_EQ(behind["standing"], "fit cover now");
  EXPECT_EQ(behind["advice"], "Keep for now: he is the fit cover at Striker now in place of Spare Part (injured until "
                              "2027-02-01); review a sale only when the injured are back.");
  EXPECT_EQ(behind["fee_line"], "Do not accept less than €1.2M.");
  report["best_xi"][0]["next_match_player"] = {{"player_id", 14}, {"name", "Lindqvist"}, {"source", "coach's call"}};
  write_json_file(run_ / "squad_report.json", report);
  EXPECT_EQ(card("14")["verdict"]["standing"], "plays now");
  report["best_xi"][0].erase("next_match_player");
  write_json_file(run_ / "squad_report.json", report);

  // Advised to let his contract run and sell: no floor above the estimate.
  const Json running = card("10")["verdict"];
  EXPECT_EQ(running["advice"].get<std::string>().rfind("Let his contract run and sell before it ends", 0), 0u);
  EXPECT_EQ(running["fee_line"], "Accept offers from €1M.");

  // Lent to us: in our squad, not ours; no fee, renewal or sale.
  const Json borrowed = card("13");
  EXPECT_EQ(borrowed["own_player"], false);
  EXPECT_EQ(borrowed["on_loan_from"], "Olympique Corval");
  EXPECT_EQ(borrowed["loan_end"], "2027-05-31");
  EXPECT_TRUE(borrowed["fee_eur"].is_null());
  EXPECT_TRUE(borrowed["financial_fit"].is_null());
  EXPECT_TRUE(borrowed["transfer_realism"].is_null());
  for (const Json& r : borrowed["roles"]) EXPECT_TRUE(r["squad_impact"].is_null());
  const Json& v = borrowed["verdict"];
  EXPECT_EQ(v["advice"], "On loan from Olympique Corval until 2027-05-31: he plays for us until then; not ours to "
                         "renew, sell or loan out.");
  EXPECT_TRUE(v["fee_line"].is_null());
  EXPECT_TRUE(v["min_fee"].is_null());
  EXPECT_TRUE(v["fee_estimate"].is_null());
  EXPECT_TRUE(v["contract_end"].is_null());  // 2028-06-30 is his club's contract, not ours
  for (const Json& n : v["notes"]) EXPECT_EQ(n.get<std::string>().find("renew"), std::string::npos) << n;
}

TEST_F(LivePlayerTest, BasisOfPlayersWithoutMinutesAndOfALoanee) {
  const Json loanee = card("99");
  EXPECT_EQ(loanee["status"], "available");
  EXPECT_EQ(loanee["club"], "Ours");
  EXPECT_EQ(loanee["on_loan_at"], "Loan FC");
  EXPECT_EQ(loanee["own_player"], true);
  EXPECT_EQ(loanee["basis"], "attributes only (no league minutes yet)");
  EXPECT_EQ(loanee["positions"], (Json{"ST", "AMC"}));
  ASSERT_FALSE(loanee["roles"].empty());
  EXPECT_TRUE(loanee["roles"][0]["squad_impact"].is_null());
  EXPECT_EQ(loanee["roles"][0]["player_quality"], loanee["roles"][0]["attribute_score"]);
  // His loan minutes are unknown: no recall is judged rather than "no recall advised".
  EXPECT_EQ(loanee["verdict"]["advice"],
            "On loan at Loan FC: ours, playing elsewhere; his loan minutes are unknown, so no recall is judged.");
  EXPECT_TRUE(loanee["verdict"]["fee_line"].is_null());

  const Json bench = card("21");
  EXPECT_EQ(bench["basis"], "attributes only (no league minutes yet)");
  EXPECT_EQ(bench["own_player"], false);

  const Json missing = card("12345");
  EXPECT_EQ(missing, (Json{{"schema_version", 1},
                           {"player_id", "12345"},
                           {"club", "Ours"},
                           {"game_date", kToday},
                           {"analysed_from", "last analysis of your save"},
                           {"status", "unavailable"},
                           {"reason", "this player is not in the last analysis of your save"}}));
}

TEST_F(LivePlayerTest, TargetOfAnotherClub) {
  // Too few peers for statistics: the player quality is missing, so the impact compares attribute scores.
  const Json c = card("20");
  EXPECT_EQ(c["own_player"], false);
  EXPECT_EQ(c["risks"], Json::array());
  EXPECT_EQ(c["fee_eur"], 1000000.0);
  EXPECT_EQ(c["financial_fit"], "FITS");
  EXPECT_EQ(c["financial_fit_label"], "Within budget");
  ASSERT_TRUE(c["transfer_realism"].is_string());
  std::string expected = c["transfer_realism"].get<std::string>();
  std::transform(expected.begin() + 1, expected.end(), expected.begin() + 1, ::tolower);
  EXPECT_EQ(c["transfer_realism_label"], expected);
  ASSERT_FALSE(c["roles"].empty());
  const Json& impact = c["roles"][0]["squad_impact"];
  EXPECT_EQ(impact["class"], "WOULD_START");
  EXPECT_EQ(impact["basis"], "attribute score");
  EXPECT_EQ(impact["best_incumbent"], "Lent Out");  // the loanee's attributes (12) beat the starter's (10)
  EXPECT_EQ(c["roles"][0]["squad_impact_label"], "Would start");
  EXPECT_EQ(c["verdict"]["position"], "Striker");
  EXPECT_EQ(c["verdict"]["advice"], "Would start for you at Striker, ahead of " + impact["best_incumbent"].get<std::string>() + ".");
}

// A role reads the score the player search shows for it: the card rates him against the search's
// league pool, so strikers of a league outside the top 15 change neither.
TEST_F(LivePlayerTest, RolesReadThePlayerSearchScores) {
  const fs::path hierarchy = write_league_hierarchy();
  std::vector<Json> rows;
  for (int i = 0; i < 24; ++i)  // the last twelve play in the 16th league
    rows.push_back(league_striker(std::to_string(100 + i), "Club " + std::to_string(i), i < 12 ? "10" : "25",
                                  i < 12 ? 0.1 * (i + 1) : 5.0 + i));
  rows.push_back(row("10", "Our Striker", "Ours", "ST", 10, {{"league_id", "10"}, {"gender", "men"}}));
  write_csv(run_ / "imported.csv", rows);
  live::clear_player_tables();

  const Json c = card("105");
  EXPECT_EQ(c["rated_against"]["league_pool"], "TOP_15");
  EXPECT_EQ(c["rated_against"]["peers"], 13);  // the twelve and ours
  ASSERT_FALSE(c["roles"].empty());
  for (const Json& r : c["roles"]) {
    recruitment::RunRequest request;
    request.position = "ST";
    request.role = r["role"].get<std::string>();
    const Json searched = recruitment::run(run_, request);
    const auto found = std::find_if(searched["results"].begin(), searched["results"].end(),
                                    [](const Json& x) { return x["player_id"] == "105"; });
    ASSERT_NE(found, searched["results"].end()) << request.role;
    EXPECT_EQ(r["player_quality"], (*found)["player_quality"]) << request.role;
  }
  // Without league tables the search cannot run: he is rated against every analysed striker.
  fs::remove(hierarchy);
  live::clear_player_tables();
  const Json analysed = card("105");
  EXPECT_TRUE(analysed["rated_against"].is_null());
  EXPECT_NE(analysed["roles"][0]["player_quality"], c["roles"][0]["player_quality"]);
}

// A sell or loan verdict comes from the elevens picked on attributes and says so; beside it the card says
// when his league output this season is in the top quarter of his position, and only then.
TEST_F(LivePlayerTest, AnAttributeOnlySellVerdictNamesATopQuarterOutput) {
  write_league_hierarchy();
  const struct {
    const char* what;
    double rate;
    bool top_quarter;
  } cases[] = {
      {"more output than every striker of his league", 5.0, true},
      {"less output than every striker of his league", 0.01, false},
  };
  const std::string top = "yet his league output this season is in the top quarter of his position: performance score ";
  for (const auto& c : cases) {
    std::vector<Json> rows;
    for (int i = 0; i < 12; ++i)
      rows.push_back(league_striker(std::to_string(100 + i), "Club " + std::to_string(i), "10", 0.1 * (i + 1)));
    rows.push_back(league_striker("15", "Ours", "10", c.rate));
    write_csv(run_ / "imported.csv", rows);
    live::clear_player_tables();
    const Json v = card("15")["verdict"];
    EXPECT_EQ(v["standing"], "outside the best two XIs") << c.what;
    EXPECT_EQ(v["advice"], "Not in the best two XIs: sell or loan him to free wages.") << c.what;
    ASSERT_FALSE(v["notes"].empty()) << c.what;
    EXPECT_EQ(v["notes"][0], "verdict from the best two XIs picked on attributes only") << c.what;
    const bool noted = std::any_of(v["notes"].begin(), v["notes"].end(),
                                   [&](const Json& n) { return n.get<std::string>().starts_with(top); });
    EXPECT_EQ(noted, c.top_quarter) << c.what << ": " << v["notes"];
  }
}

TEST_F(LivePlayerTest, ImpactKeepsOneScale) {
  const Json p = recruitment::params();
  auto inc = [](const char* name, Json quality, Json attribute) {
    return Json{{"name", name}, {"player_quality", quality}, {"attribute_score", attribute}};
  };
  // Rated incumbents: the player quality decides.
  Json r = _impact(80.0, 50.0, {inc("A", 70.0, 90.0)}, p);
  EXPECT_EQ(r["class"], "WOULD_START");
  EXPECT_EQ(r["basis"], "player quality");
  // No rated incumbent: both sides on attribute scores, best attribute score first.
  r = _impact(std::nullopt, 60.0, {inc("A", nullptr, 40.0), inc("B", nullptr, 70.0)}, p);
  EXPECT_EQ(r["class"], "ROTATION");
  EXPECT_EQ(r["best_incumbent"], "B");
  EXPECT_EQ(r["basis"], "attribute score");
  // Nothing to compare on either scale.
  r = _impact(std::nullopt, 60.0, {inc("A", nullptr, nullptr)}, p);
  EXPECT_EQ(r["class"], "NOT_EVALUABLE");
  EXPECT_EQ(r["basis"], "player quality");
  r = _impact(std::nullopt, std::nullopt, {inc("A", nullptr, 50.0)}, p);
  EXPECT_EQ(r["basis"], "player quality");
}

TEST_F(LivePlayerTest, OwnRisksNameHimExactly) {
  write_json_file(run_ / "squad_risks.json",
                  Json{{"risks",
                        {{{"type", "THIN"}, {"severity", "CRITICAL"}, {"slot", "MC"},
                          {"evidence", {{{"starter", "Lindqvist"}, {"note", "Li covers"}}}}},
                         {{"type", "E-09_AGEING"}, {"severity", "WATCH"}, {"slot", "ST"},
                          {"evidence", {{{"player_id", 13}, {"age", 33}}}}},
                         {{"what", "SQUAD_INPUTS"}, {"severity", "INFO"}, {"slot", nullptr}, {"reason", "Missing input"},
                          {"evidence", {{{"players", {"Other", "Li"}}}}}},
                         {{"type", "LOAN_RETURN_CONGESTION"}, {"severity", "WATCH"}, {"slot", "DC"}},
                         {{"type", "THIN"}, {"severity", "WATCH"}, {"slot", "DC"}, {"evidence", Json::array()}},
                         {{"type", ""}, {"severity", "INFO"}, {"slot", "DC"}, {"reason", "Plain"}}}}});
  const Json risks = card("13")["risks"];
  ASSERT_EQ(risks.size(), 4u) << risks.dump();
  EXPECT_EQ(risks[0]["code"], "E-09_AGEING");
  EXPECT_EQ(risks[1], (Json{{"risk", "Missing input"}, {"code", "SQUAD_INPUTS"}, {"severity", "INFO"}}));
  EXPECT_EQ(risks[2]["code"], "THIN");
  EXPECT_EQ(risks[3]["code"], nullptr);
  // Lindqvist is named by the first only.
  const Json his = card("14")["risks"];
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0]["risk"], "No close backup for the starter");
}

TEST_F(LivePlayerTest, NameStages) {
  const struct {
    const char* asked;
    const char* status;
    Json matched_by;
    const char* found;  // stored name of the card, or "" for none
  } cases[] = {
      {"Ali Demir", "available", nullptr, "Ali Demir"},       // exact over two surname matches
      {"  ALI DEMİR ", "available", nullptr, "Ali Demir"},    // folded
      {"Demir Ali", "available", "name words", "Ali Demir"},
      {"ronaldo", "available", nullptr, "Ronaldo"},
      {"Kaya", "unavailable", nullptr, ""},                    // one word: single-word names only
      {"Cristiano Ronaldo", "available", "surname", "Ronaldo"},
      {"Sam Yilmaz", "available", "surname", "Can Yilmaz"},    // our player chosen at once
      {"Hakan Demir", "ambiguous", "surname", ""},
      {"Nobody Here", "unavailable", nullptr, ""},
      // One player, one name: his full name and his initial find the roster's "B. Arslan".
      {"Bora Arslan", "available", "initial", "B. Arslan"},
      {"b arslan", "available", "initial", "B. Arslan"},
      {"B. Arslan", "available", nullptr, "B. Arslan"},
      {"Deniz Arslan", "ambiguous", "surname", ""},
  };
  for (const auto& c : cases) {
    const Json out = find_by_name(run_, c.asked);
    EXPECT_EQ(out["status"], c.status) << c.asked;
    EXPECT_EQ(jget(out, "matched_by"), c.matched_by) << c.asked;
    if (*c.found) {
      EXPECT_EQ(out["name"], c.found) << c.asked;
      if (!c.matched_by.is_null())
        EXPECT_EQ(out["matched_note"], "matched by " + c.matched_by.get<std::string>() + ": " + c.found);
      else
        EXPECT_FALSE(out.contains("matched_note"));
    }
  }
  const Json none = find_by_name(run_, "Nobody Here");
  EXPECT_EQ(none, (Json{{"schema_version", 1},
                        {"name", "Nobody Here"},
                        {"club", "Ours"},
                        {"game_date", kToday},
                        {"analysed_from", "last analysis of your save"},
                        {"status", "unavailable"},
                        {"reason", "this player is not in the leagues Tamsel FM analysed from your save"}}));
  const Json two = find_by_name(run_, "Hakan Demir");
  EXPECT_EQ(two["candidates"], (Json{{{"player_id", "30"}, {"name", "Ali Demir"}, {"club", "Club A"}, {"age", 25}},
                                     {{"player_id", "31"}, {"name", "Veli Demir"}, {"club", "Club B"}, {"age", 25}}}));
  // Seven of one surname, two of them ours: ours first, then by name, six listed.
  const Json seven = find_by_name(run_, "Zed Smith");
  EXPECT_EQ(seven["status"], "ambiguous");
  std::vector<std::string> names;
  for (const Json& cand : seven["candidates"]) names.push_back(cand["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"F Smith", "G Smith", "A Smith", "B Smith", "C Smith", "D Smith"}));
}

// A card reads only his row, the managed club's and, when he is rated against peers, the analysed rows
// at his position; a search by name reads the whole tables. Both give the same card for every kind of
// player: with league minutes (rated against peers whose output metrics differ), without, from the
// pool (a pool row of ours among the incumbents, a pool row shadowed by an analysed one), only in the
// squad file, at each of his positions.
TEST_F(LivePlayerTest, CardOfItsOwnRowsIsTheCardOfTheWholeTables) {
  const Json p = recruitment::params();
  std::vector<std::string> metrics;
  for (const char* position : {"ST", "MC", "GK"})
    for (const std::string& role : recruitment::eligible_roles(position, &p))
      for (const std::string& m : recruitment::RoleModel(position, role, {}, p).metrics)
        if (std::find(metrics.begin(), metrics.end(), m) == metrics.end()) metrics.push_back(m);
  ASSERT_FALSE(metrics.empty());
  std::vector<Json> rows = read_csv_records(run_ / "imported.csv");
  for (int i = 0; i < 10; ++i) rows.push_back(row(std::to_string(60 + i), "Peer " + std::to_string(i), "Club P", "ST", 9));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t m = 0; m < metrics.size(); ++m) rows[i][metrics[m]] = static_cast<double>((i * 7 + m * 3) % 11) / 4.0;
  rows.push_back(row("22", "Late Nine", "Rivals", "ST", 12, {{"minutes", 450}}));
  write_csv(run_ / "imported.csv", rows);
  write_csv(run_ / "players_pool.csv",
            std::vector<Json>{row("50", "Pool Nine", "Far FC", "ST", 14, {{"minutes", 800}}),
                              row("51", "Pool Keeper", "Ours", "GK", 13),
                              row("20", "Target Shadow", "Far FC", "ST", 3),
                              row("52", "Pool Mid", "Far FC", "MC/ST", 16, {{"minutes", 0}})});
  live::clear_player_tables();
  const struct {
    const char* id;
    const char* name;
    std::optional<std::string> pos;
  } cases[] = {
      {"10", "Our Striker", std::nullopt}, {"10", "Our Striker", "AMC"}, {"20", "Target Nine", std::nullopt},
      {"21", "Bench Guy", std::nullopt},   {"22", "Late Nine", "ST"},    {"35", "Ece Yilmaz", std::nullopt},
      {"50", "Pool Nine", std::nullopt},   {"51", "Pool Keeper", "GK"},  {"52", "Pool Mid", "ST"},
      {"99", "Lent Out", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.pos.value_or("-"));
    const Json own_rows = player(run_, c.id, 3, c.pos);
    ASSERT_EQ(own_rows["status"], "available");
    EXPECT_EQ(own_rows, find_by_name(run_, c.name, c.pos));
  }
  // Somebody rated against peers has a performance score from them.
  EXPECT_FALSE(player(run_, "20", 3, std::nullopt)["roles"][0]["performance_score"].is_null());
  // A pool row is rated on attributes alone; its basis never says he has no minutes when he has.
  EXPECT_EQ(player(run_, "50", 3, std::nullopt)["basis"], "attributes only (his minutes are not rated)");
  EXPECT_EQ(player(run_, "52", 3, "ST")["basis"], "attributes only (no league minutes yet)");
}

// The pool is read on a thread of its own; its read is the card's all the same, so that a page showing
// the card is made again when only the pool changes.
TEST_F(LivePlayerTest, PoolReadIsTheCallersRead) {
  write_csv(run_ / "players_pool.csv", std::vector<Json>{row("50", "Pool Nine", "Far FC", "ST", 14)});
  live::clear_player_tables();
  ReadRecord record;
  {
    const ReadRecordScope scope(&record);
    ASSERT_EQ(player(run_, "50", 3, std::nullopt)["name"], "Pool Nine");
  }
  const auto stamps = record.stamps();
  EXPECT_TRUE(std::any_of(stamps.begin(), stamps.end(),
                          [&](const auto& s) { return s.first == (run_ / "players_pool.csv").string(); }));
}

TEST_F(LivePlayerTest, RowCacheFollowsTheFile) {
  const auto first = live::player_names(run_, "imported.csv");
  EXPECT_EQ(live::player_names(run_, "imported.csv"), first);
  // Concurrent readers share one entry.
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const live::PlayerTable>> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = live::player_names(run_, "imported.csv"); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, first);
  // A rewrite with the same size and a new time is read again.
  const fs::path file = run_ / "imported.csv";
  std::string text = fmk::testing::read_text(file);
  const size_t at = text.find("Our Striker");
  text.replace(at, 11, "Our Stricer");
  write_text(file, text);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  const auto second = live::player_names(run_, "imported.csv");
  EXPECT_NE(second, first);
  EXPECT_EQ(card("10")["name"], "Our Stricer");
  // A missing file gives no rows.
  fs::remove(file);
  EXPECT_EQ(live::player_names(run_, "imported.csv")->table->size(), 0u);
  EXPECT_EQ(card("20")["status"], "unavailable");
}

}  // namespace
}  // namespace fmk::ui
