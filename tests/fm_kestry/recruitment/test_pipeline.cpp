#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/recruitment/handoff.hpp"
#include "fm_kestry/recruitment/history.hpp"
#include "fm_kestry/recruitment/pipeline.hpp"
#include "fm_kestry/recruitment/render.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"
#include "support/tables.hpp"

namespace fmk::recruitment {
namespace {

using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::table_of;

Json player(int id, const char* gender, const char* position, Json minutes, Json club_rep) {
  return {{"player_id", id},          {"name", "P" + std::to_string(id)},
          {"gender", gender},         {"league", "Liga"},
          {"club", "Club " + std::to_string(id)},
          {"position", position},     {"age", 20 + id},
          {"minutes", minutes},       {"goals_per90", 0.1 * id},
          {"xg_per90", 0.05 * id},    {"shots_per90", 0.3 * id},
          {"finishing", 8 + id},
          {"composure", 10},          {"potential", 150},
          {"club_reputation", club_rep}, {"wage", 1000.0 * id},
          {"contract_years", 2},      {"appearances", 20},
          {"starts", 15}};
}

std::vector<Json> fixture() {
  return {
      player(1, "men", "ST", 2000, 5000),   player(2, "men", "ST/AMC", 1500, 5200), player(3, "men", "AM (C)", 2000, 5000),
      player(4, "men", "DC", 2000, 5000),   player(5, "men", "ST", 300, 4000),      player(6, "men", "ST", 1200, 9000),
      player(7, "men", "ST", 1000, nullptr), player(8, "women", "ST", 2000, 5000),  player(9, "", "ST", 2000, 5000),
  };
}

Json scout_config() {
  Json config = load_json_file(testing::source_dir() / "config" / "scoring.json");
  config["scout"] = {{"minimum_status", {{"performance", "save_consistent"}}},
                     {"performance_fields", {"goals_per90", "xg_per90"}},
                     {"cohort", {{"min_minutes", {{"value", 450}}}, {"min_peers", {{"value", 3}}}}}};
  config["league_pools"] = Json::object();
  config["kestry_roles"] = {{"roles",
                             {{"forward_finisher",
                               {{"fm27_role_key", "1032"},
                                {"fm27_name", "Poacher"},
                                {"playbook_role", "Finisher"},
                                {"group", "ST"},
                                {"position_contains", {"ST"}},
                                {"performance_metrics",
                                 {{"goals_per90", {{"weight", 0.6}}}, {"xg_per90", {{"weight", 0.4}}}}}}}}}};
  config["kestry_role_metrics"] = Json::object();
  config["role_attributes"] = {{"roles",
                                {{{"phase", "IP"}, {"fm27_keys", {"1032"}}, {"position_group", "ST"},
                                  {"core", {"Finishing"}}, {"supporting", {"Composure"}}}}}};
  config["shrinkage"] = {{"prior_fit_min_minutes", 900}, {"min_prior_n", 20}, {"fallback_c90", 10},
                         {"ratio_fallback", {{"alpha0", 7}, {"beta0", 3}}},
                         {"ratio_attempt_floors", {{"passes", 100}, {"aerials", 20}, {"shots_on_target_faced", 20}}}};
  config["performance"] = {{"min_metrics", 1}};
  config["quality_weights"] = {{"attribute", 0.5}, {"performance", 0.5}};
  config["kestry_value"] = {{"value_weights", {{"quality", 1}, {"age_upside", 1}}}};
  config["kestry_value_rules"] = Json::object();
  config["kestry_realism"] = Json::object();
  config["save_context"] = Json::object();
  config["measured_development"] = Json::object();
  return config;
}

const Json kStatus = {{"fields",
                       {{"goals_per90", {{"status", "verified"}}},
                        {"xg_per90", {{"status", "unconfirmed"}}},
                        {"shots_per90", {{"status", "save_consistent"}}},
                        {"age", {{"status", "verified"}}},
                        {"club", {{"status", "verified"}}}}}};

class ScoutRun : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.copy_config({"realism.json", "kestry_role_aliases.json", "fm27_field_status.json"});
    fs::copy(testing::source_dir() / "knowledge", scratch.root() / "knowledge", fs::copy_options::recursive);
  }
  // The shipped configuration the scout command reads, with the fixture's role profile.
  void install_command_config() {
    for (const char* name : {"kestry_roles.json", "kestry_scout.json", "league_pools.json", "kestry_role_metrics.json",
                             "kestry_role_attributes.json", "kestry_shrinkage.json", "kestry_value.json",
                             "kestry_value_rules.json", "kestry_realism.json", "kestry_recommendation.json",
                             "kestry_role_map.json"})
      scratch.copy_config({name});
    write_json_file(scratch.root() / "config" / "kestry_role_attributes.json", scout_config()["role_attributes"]);
  }
  ScratchInstall scratch;
  EnvGuard no_mode{"FM27_MODE", std::nullopt};
};

TEST_F(ScoutRun, StageCountsOnASmallFixture) {
  Json config = scout_config();
  Json report;
  const std::vector<Json> rows =
      run_scout(table_of(fixture()), "forward_finisher", config, "all", Json(), "any", 5000.0, kStatus, "realism", report);

  struct Stage {
    const char* name;
    int input, output;
  } expected[] = {{"gender", 9, 7},           {"status_gating", 7, 7},    {"realism_gating", 7, 7},
                  {"league_pool", 7, 7},      {"role_eligibility", 7, 5}, {"percentile_cohort", 5, 4},
                  {"club_reputation_window", 4, 4}, {"candidate_list", 4, 4}};
  ASSERT_EQ(report["stages"].size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Json& s = report["stages"][i];
    EXPECT_EQ(s["name"], expected[i].name);
    EXPECT_EQ(s["input"], expected[i].input) << expected[i].name;
    EXPECT_EQ(s["output"], expected[i].output) << expected[i].name;
  }
  EXPECT_EQ(report["stages"][0]["excluded_women"], 1);
  EXPECT_EQ(report["stages"][0]["excluded_unknown_gender"], 1);
  EXPECT_EQ(report["stages"][1]["gated_values"], 7);  // xg_per90 is unconfirmed: one per man
  EXPECT_EQ(report["stages"][6]["missing_club_reputation"], 1);
  EXPECT_EQ(report["hidden_unrealistic"]["count"], 1);
  EXPECT_EQ(report["realism_label_distribution"]["UNREALISTIC"], 1);
  EXPECT_EQ(report["reduced_by_realism"], Json({"potential"}));
  EXPECT_EQ(report["cohort_n"], Json({{"goals_per90", 4}, {"xg_per90", 0}}));
  EXPECT_EQ(report["cohort_n_min"], 0);

  ASSERT_EQ(rows.size(), 4u);
  for (const Json& r : rows) {
    EXPECT_NE(r["player_id"], 6);
    EXPECT_TRUE(r["potential"].is_null());
    EXPECT_TRUE(r["xg_per90"].is_null());
    EXPECT_EQ(r["gated_inputs"].size(), 1u);
    EXPECT_EQ(r["input_status"]["xg_per90"], "unconfirmed");
    EXPECT_EQ(r["cohort_confidence"], "LOW");
    EXPECT_EQ(r["performance_confidence_reason"], "cohort metric peers below configured minimum 3");
    EXPECT_FALSE(r.contains("_input_status"));
    EXPECT_FALSE(r.contains("_our_max_wage"));
    EXPECT_FALSE(r.contains("_scout_index"));
  }
  // Ranked by value, then quality: each next row is not better.
  for (size_t i = 1; i < rows.size(); ++i) {
    const Json& a = rows[i - 1]["kestry_value"];
    const Json& b = rows[i]["kestry_value"];
    if (!a.is_null() && !b.is_null()) {
      EXPECT_GE(a.get<double>(), b.get<double>());
    }
  }
  EXPECT_EQ(config["roles"]["forward_finisher"]["label"], "Poacher");  // registered for the legacy scorer

  // Analytical mode keeps the hidden value and says so.
  Json config2 = scout_config();
  Json report2;
  const auto analytical = run_scout(table_of(fixture()), "forward_finisher", config2, "all", Json(), "any", 5000.0,
                                    kStatus, "analytical", report2);
  EXPECT_EQ(analytical[0]["potential"], 150);
  EXPECT_EQ(analytical[0]["uses_hidden"], true);
  EXPECT_TRUE(report2["reduced_by_realism"].empty());
}

// Rated on the columns the run reads, a listed row made full is the row a run over every column gives;
// columns read only under names built from the configuration or named by the caller stay in.
TEST_F(ScoutRun, NarrowRecordsMadeFullAreTheFullRunsRecords) {
  std::vector<Json> players = fixture();
  for (Json& p : players) {
    p["tackling"] = 12;             // an attribute of another position group's profile
    p["tackles_per90"] = 1.5;       // a metric this role does not rate
    p["finishing_status"] = "verified";
    p["nation"] = "Testland";       // no family of built names: always kept
  }
  const CompactTable table = table_of(players);
  struct Case {
    const char* mode;
    std::vector<std::string> read_fields;
    bool status_kept;
  } cases[] = {{"realism", {}, false}, {"realism", {"finishing_status"}, true}, {"analytical", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.status_kept ? " with a named status" : ""));
    auto config_of = [] {
      Json config = scout_config();
      config["role_attributes"]["roles"].push_back(
          {{"phase", "OOP"}, {"position_group", "DC"}, {"core", {"Tackling"}}, {"supporting", Json::array()}});
      return config;
    };
    Json config = config_of(), narrow_config = config_of();
    Json report, narrow_report;
    const std::vector<Json> whole =
        run_scout(table, "forward_finisher", config, "all", Json(), "any", 5000.0, kStatus, c.mode, report);
    FullRecords full;
    std::vector<Json> narrow = run_scout(table, "forward_finisher", narrow_config, "all", Json(), "any", 5000.0,
                                         kStatus, c.mode, narrow_report, nullptr, nullptr, &full, c.read_fields);
    // The narrow report leaves its gated values to the written text.
    ASSERT_FALSE(report["gated_inputs"].empty());
    for (const JsonStyle& style : {kFileStyle, JsonStyle{2, nullptr, ": ", false, false, false}, kCellStyle})
      EXPECT_EQ(full.report_text(narrow_report, style), dump_json(report, style));
    ASSERT_EQ(narrow.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_FALSE(narrow[i].contains("tackling"));
      EXPECT_FALSE(narrow[i].contains("tackles_per90"));
      EXPECT_EQ(narrow[i].contains("finishing_status"), c.status_kept);
      EXPECT_EQ(narrow[i]["finishing"], whole[i]["finishing"]);
      EXPECT_EQ(narrow[i]["nation"], "Testland");
      EXPECT_EQ(dump_json(full.full(std::move(narrow[i]))), dump_json(whole[i]));
    }
    // A request's answer sets the need fit after the run, as the row and its value components; the
    // written record shows it in both.
    Json answered = whole.front();
    std::vector<Json> again = run_scout(table, "forward_finisher", narrow_config, "all", Json(), "any", 5000.0, kStatus,
                                        c.mode, narrow_report, nullptr, nullptr, &full, c.read_fields);
    const Json fit = {{"score", 55.5}, {"evidence_class", "MODELLED"}};
    for (Json* row : {&answered, &again.front()}) {
      (*row)["need_fit"] = fit;
      if (!(*row)["value_components"].is_object()) (*row)["value_components"] = Json::object();
      (*row)["value_components"]["need_fit"] = fit;
    }
    EXPECT_EQ(dump_json(full.full(std::move(again.front()))), dump_json(answered));
  }
}

TEST_F(ScoutRun, WindowsAndErrors) {
  auto run = [&](const char* window, std::optional<double> managed, Json scout_windows = Json()) {
    Json config = scout_config();
    if (!scout_windows.is_null()) config["scout"]["club_reputation_windows"] = scout_windows;
    Json report;
    return run_scout(table_of(fixture()), "forward_finisher", config, "all", Json(), window, managed, kStatus,
                     "realism", report)
        .size();
  };
  // Ranked rows: reputations 5000, 5200, 4000 and one without.
  EXPECT_EQ(run("same", 5000.0), 2u);
  EXPECT_EQ(run("1000", 5000.0), 3u);
  EXPECT_EQ(run("same", 5000.0, {{"same", {{"value", nullptr}}}}), 3u);
  EXPECT_THROW(run("same", std::nullopt), ValueError);
  try {
    Json config = scout_config();
    Json report;
    run_scout(table_of(fixture()), "nobody", config, "all", Json(), "any", 5000.0, kStatus, "realism", report);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.text(), "Unknown scout role: nobody");
  }
  Json config = scout_config();
  Json report;
  const auto none = run_scout(table_of({player(8, "women", "ST", 2000, 5000)}), "forward_finisher", config, "all",
                              Json(), "any", 5000.0, kStatus, "realism", report);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(report["stages"].size(), 8u);
  EXPECT_EQ(report["cohort_n_min"], 0);
}

// The re-scoring of a legacy role through an alias whose numeric game role id an attribute profile lists.
TEST_F(ScoutRun, LegacyRoleRescoredThroughNumericAlias) {
  write_json_file(scratch.root() / "config" / "kestry_role_aliases.json",
                  Json{{"aliases",
                        {{"striker", {{"fm27_role_id", "1032"}, {"playbook_role", "Finisher"}}},
                         {"finisher", {{"fm27_role_id", "Poacher"}, {"playbook_role", "Finisher"}}}}}});
  Json config = scout_config();
  config["roles"]["striker"] = config["roles"]["forward_finisher"];
  Json report;
  const auto rows =
      run_scout(table_of(fixture()), "striker", config, "all", Json(), "any", 5000.0, kStatus, "realism", report);
  ASSERT_FALSE(rows.empty());
  for (const Json& r : rows) {
    EXPECT_EQ(r["attribute_profile_role_id"], "1032");
    EXPECT_TRUE(r.contains("legacy_attribute_score"));
    ASSERT_TRUE(r["attribute_score"].is_number());
    if (r["performance_score"].is_number()) {
      EXPECT_NEAR(r["player_quality"].get<double>(),
                  (r["attribute_score"].get<double>() + r["performance_score"].get<double>()) / 2, 0.006);
    }
  }
  EXPECT_EQ(report["selected_role"]["fm27_role_key"], "1032");
  EXPECT_EQ(report["selected_role"]["scoring_model"]["status"], "unavailable");
  // The shipped aliases name a game role, not an id: the legacy scorer's fields stand.
  Json shipped = scout_config();
  shipped["roles"]["finisher"] = shipped["roles"]["forward_finisher"];
  Json report2;
  const auto plain =
      run_scout(table_of(fixture()), "finisher", shipped, "all", Json(), "any", 5000.0, kStatus, "realism", report2);
  EXPECT_FALSE(plain.at(0).contains("attribute_profile_role_id"));
}

TEST(ScoutPage, CellsSortKeysAndEscaping) {
  struct Case {
    Json value;
    const char* shown;
    const char* key;
  } cases[] = {
      {9.5, "9.5", "0000000000009.500000"},
      {71.2, "71.2", "0000000000071.200000"},
      {85.0, "85.0", "0000000000085.000000"},
      {-5, "-5", "-000000000005.000000"},
      {nullptr, "Unavailable", ""},
      {"A & <B>", "A & <B>", "A & <B>"},
      // People read at most two decimals and records as words; the sort keys keep the values.
      {Json{{"b", 1}, {"a", "é"}}, "b 1, a é", "{\"a\": \"é\", \"b\": 1}"},
      {98.6284289276808, "98.63", "0000000000098.628429"},
      {83.25, "83.25", "0000000000083.250000"},
      {1e-07, "0", "0000000000000.000000"},
      {true, "yes", "yes"},
      // A user's export writes its truth values as text.
      {"True", "yes", "yes"},
      {"FALSE", "no", "no"},
      {Json{{"domestic", "True"}}, "domestic yes", "{\"domestic\": \"True\"}"},
      // Years of wages are years; only the fees are money, and a fee is stated once.
      {Json{{"wage_years", 0.46}, {"fee", nullptr}, {"fee_estimate", 2100000}},
       "wage years 0.46, fee estimate €2.1M",
       "{\"fee\": null, \"fee_estimate\": 2100000, \"wage_years\": 0.46}"},
      {Json{{"current_weekly_wage", 61424.99999999999}, {"contract_years", 3.5}},
       "current weekly wage €61.4K/wk, contract years 3.5",
       "{\"contract_years\": 3.5, \"current_weekly_wage\": 61424.99999999999}"},
      {Json{{"pace", Json{{"raw", 0.123456}, {"status", nullptr}}}, {"gated", Json::array({"fee", "wage"})}},
       "pace (raw 0.12, status unavailable), gated fee; wage",
       "{\"gated\": [\"fee\", \"wage\"], \"pace\": {\"raw\": 0.123456, \"status\": null}}"},
  };
  for (const auto& c : cases) {
    const PageCell cell = page_cell(c.value);
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(cell.shown, c.shown);
    EXPECT_EQ(cell.sort_key, c.key);
  }
  const Json report = {{"mode", "realism"}, {"pool_leagues", {"L1", "L2"}}, {"club_reputation_window", "any"},
                       {"selected_role", {{"fm27_role_name", "Poacher"}, {"important_attributes", {{"core", Json::array()}, {"supporting", Json::array()}}}}}};
  const std::string empty = scout_html({}, "forward_finisher", report);
  EXPECT_NE(empty.find("<tbody></tbody>"), std::string::npos);
  EXPECT_NE(empty.find("Mode: realism; pool leagues: L1, L2; reputation window: any; managed club reputation: Unavailable (unavailable)."),
            std::string::npos);
  const std::string page = scout_html({{{"club", "A & <B>"}, {"attribute_score", nullptr}}}, "forward_finisher", report);
  EXPECT_NE(page.find("<td data-sort=\"A &amp; &lt;B&gt;\">A &amp; &lt;B&gt;</td>"), std::string::npos);
  EXPECT_NE(page.find("<td data-sort=\"\">Unavailable</td>"), std::string::npos);
  EXPECT_NE(page.find("unavailable: no exact-key attribute profile"), std::string::npos);
  EXPECT_EQ(page.back(), '>');
}

// A cost cell states its fee once: the gated fee, else the game's estimate with its status, else
// "unavailable", never two of them.
TEST(ScoutPage, CostCellStatesTheFeeOnce) {
  const Json not_in_save = Json::array({"signing-on", "agent fees"});
  struct Case {
    Json basis;
    const char* fee;
    const char* cell;
  } cases[] = {
      {{{"wage_years", 2.0}, {"fee", 2500000}, {"fee_status", "verified"}, {"not_in_save", not_in_save}},
       "fee €2.5M (verified)",
       "fee €2.5M (verified); wages over 2 years; cost counts wages and the fee; not in the save: signing-on, agent fees"},
      {{{"wage_years", 0.46}, {"fee", nullptr}, {"fee_estimate", 2110000}, {"fee_status", "approximate"},
        {"basis", "wages-only, fee unavailable: transfer_value approximate"}, {"not_in_save", not_in_save}},
       "fee estimate €2.11M (approximate)",
       "fee estimate €2.11M (approximate); wages over 0.46 years; cost counts wages only; not in the save: signing-on, agent "
       "fees"},
      {{{"wage_years", nullptr}, {"fee", nullptr}, {"fee_status", "unavailable"}},
       "fee unavailable", "fee unavailable; wage years unavailable; cost counts wages only"},
  };
  const Json report = {{"selected_role", {{"important_attributes", {{"core", Json::array()}, {"supporting", Json::array()}}}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(fee_text(c.basis), c.fee);
    EXPECT_EQ(cost_basis_text(c.basis), c.cell);
    const std::string page = scout_html({{{"name", "A"}, {"total_cost_basis", c.basis}}}, "full_back", report);
    const size_t at = page.find(c.cell);
    ASSERT_NE(at, std::string::npos);
    const std::string cell = page.substr(at, page.find("</td>", at) - at);
    const auto has = [&](const char* text) { return cell.find(text) != std::string::npos; };
    EXPECT_EQ(has("fee unavailable") + has("fee estimate") + has("fee €"), 1) << cell;
  }
}

// A request carries its search settings: `scout --request` without options searches with them, an
// option given overrides them, and the handoff answers the need with the rows of its own scout run.
TEST_F(ScoutRun, ARequestIsAnsweredWithItsOwnSettings) {
  install_command_config();
  const fs::path run_dir = scratch / "run";
  core::save_csv(run_dir / "imported.csv", fixture());
  write_json_file(run_dir / "imported.fields.json", kStatus);
  write_json_file(run_dir / "save_context.json",
                  Json{{"managed_club_reputation", 5000}, {"managed_club_name", "Club 9"}, {"save_sha256", "cur"}});
  write_json_file(run_dir / "search_requests.json",
                  Json{{"save_sha256", "cur"},
                       {"items", Json::array({{{"id", "near"}, {"slot", "ST"}, {"kind", "backup"},
                                               {"search", {{"league_pool", "all"}, {"club_reputation", "same"}}}},
                                              {{"id", "plain"}, {"slot", "ST"}}})}});
  const std::string scoring = (testing::source_dir() / "config" / "scoring.json").string();
  const std::string input = (run_dir / "imported.csv").string();
  std::ostringstream out, err;
  auto scout = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv{"--config", scoring, "scout", input, "--data-dir", run_dir.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    out.str("");
    return cli::main(argv, out, err);
  };
  auto listed = [&](const fs::path& csv) {
    std::vector<std::string> ids;
    // The handoff leaves out the moves out of reach, as the pages do.
    for (const Json& r : read_csv_records(csv))
      if (r["realism_label"] != "UNREALISTIC") ids.push_back(value_text(r["player_id"]));
    return ids;
  };
  struct Case {
    const char* request;
    std::vector<std::string> options;
    const char* window;
  } cases[] = {
      {"near", {}, "same"},                              // the request's own window
      {"near", {"--club-reputation", "any"}, "any"},     // an option given overrides it
      {"plain", {}, "any"},                              // a request without settings: any reputation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + std::to_string(c.options.size()));
    std::vector<std::string> extra{"--request", c.request};
    extra.insert(extra.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(scout(extra), 0) << out.str() << err.str();
    EXPECT_EQ(load_json_file(run_dir / "scout_forward_finisher.json")["club_reputation_window"], c.window);
  }
  // The same reputation window leaves fewer candidates than any.
  ASSERT_EQ(scout({"--request", "near"}), 0);
  const auto near = listed(run_dir / "scout_forward_finisher.csv");
  ASSERT_EQ(scout({"--request", "plain"}), 0);
  const auto plain = listed(run_dir / "scout_forward_finisher.csv");
  EXPECT_LT(near.size(), plain.size());

  // The pipeline's run of each need writes its own file; the handoff answers each need from it alone.
  for (const char* id : {"near", "plain"})
    ASSERT_EQ(scout({"--request", id, "-o", (run_dir / (std::string(NEED_SCOUT_PREFIX) + id + ".csv")).string()}), 0);
  std::ostringstream printed;
  ASSERT_EQ(run_handoff(run_dir, printed), 0);
  const Json handoff = load_json_file(run_dir / "handoff" / "kestry_to_orrel.json");
  ASSERT_EQ(handoff["items"].size(), 2u);
  for (const auto& [item, want] : {std::pair{handoff["items"][0], near}, std::pair{handoff["items"][1], plain}}) {
    std::vector<std::string> got;
    for (const Json& r : item["candidates"]) got.push_back(value_text(r["player_id"]));
    EXPECT_EQ(got, want) << item["need"]["id"];
  }
}

class History : public ::testing::Test {
 protected:
  ScratchInstall scratch;
  fs::path dir = scratch / "run";
  Json context = {{"game_date", "2026-09-01T00:00:00"}, {"save_sha256", "abc"}};
  Json rec = Json::object();
  std::vector<Json> rows_with(double value) {
    return {{{"player_id", ""}, {"name", "Ana"}, {"minutes", 2400}, {"kestry_value", value}, {"value_coverage", 1.0},
             {"player_quality", 80}, {"realism_confidence", "LOW"}, {"league_pool_percentile", 61}, {"pool_percentile", 55}},
            {{"name", nullptr}, {"minutes", 100}}};
  }
};

TEST_F(History, NamesRecordsAndRulings) {
  const auto first = append_history(rows_with(70), "x", Json::object(), "realism", context, Json{{"a", 1}}, dir, rec);
  ASSERT_TRUE(first.path);
  EXPECT_EQ(first.path->filename(), "scout_x_2026-09-01.json");
  const Json doc = load_json_file(*first.path);
  EXPECT_EQ(doc["candidate_count"], 1);
  EXPECT_EQ(doc["candidates"][0]["player_id"], "Ana");
  EXPECT_EQ(doc["candidates"][0]["pool_percentile"], 61.0);
  EXPECT_EQ(doc["candidates"][0]["pool_percentile_source"], "league_pool_percentile");
  EXPECT_EQ(doc["candidates"][0]["recommendation"], "MONITOR");
  EXPECT_EQ(doc["config_sha256"], _json_hash(Json{{"a", 1}}));
  EXPECT_EQ(_json_hash(Json{{"b", 2}, {"a", 1}}), _json_hash(Json{{"a", 1}, {"b", 2}}));

  // The same record again is not written twice; its path is reported.
  const auto again = append_history(rows_with(70), "x", Json::object(), "realism", context, Json{{"a", 1}}, dir, rec);
  EXPECT_FALSE(again.written);
  EXPECT_EQ(*again.path, *first.path);
  const auto second = append_history(rows_with(71), "x", Json::object(), "realism", context, Json{{"a", 1}}, dir, rec);
  const auto third = append_history(rows_with(72), "x", Json::object(), "realism", context, Json{{"a", 1}}, dir, rec);
  EXPECT_EQ(second.path->filename(), "scout_x_2026-09-01_01.json");
  EXPECT_EQ(third.path->filename(), "scout_x_2026-09-01_02.json");
  EXPECT_EQ(load_json_file(*first.path)["candidates"][0]["kestry_value"], 70.0);  // never overwritten

  // No game date: nothing written. A bad one: a value error before any folder exists.
  const fs::path other = scratch / "other";
  EXPECT_FALSE(append_history(rows_with(70), "x", Json::object(), "realism", Json::object(), Json(), other, rec).path);
  EXPECT_THROW(append_history(rows_with(70), "x", Json::object(), "realism", Json{{"game_date", "2026-13-01"}}, Json(),
                              other, rec),
               ValueError);
  EXPECT_FALSE(fs::exists(other));

  // Listing: unreadable or dateless files are skipped; records of a day keep their counters' order.
  testing::write_text(dir / "history" / "scout_y.json", "not json");
  testing::write_text(dir / "history" / "scout_z.json", "{\"role\": \"z\"}");
  const auto listed = _history_files(dir / "history");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].first.filename(), "scout_x_2026-09-01.json");
  EXPECT_EQ(listed[1].first.filename(), "scout_x_2026-09-01_01.json");
  EXPECT_TRUE(_history_files(dir / "history", std::string("y")).empty());
}

TEST_F(History, ConcurrentWritersNeverShareAName) {
  std::vector<std::thread> threads;
  std::vector<HistoryWrite> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      results[i] = append_history(rows_with(50 + i), "race", Json::object(), "realism", context, Json(), dir, rec);
    });
  for (auto& t : threads) t.join();
  std::set<fs::path> names;
  for (const auto& r : results) names.insert(*r.path);
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(_history_files(dir / "history", std::string("race")).size(), 8u);
  for (const auto& e : fs::directory_iterator(dir / "history"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-"));
}

// The command's rulings: --role all checks its arguments first, and a record needs a game date.
TEST_F(ScoutRun, CommandRulings) {
  for (const char* name : {"kestry_roles.json", "kestry_scout.json", "league_pools.json", "kestry_role_metrics.json",
                           "kestry_role_attributes.json", "kestry_shrinkage.json", "kestry_value.json",
                           "kestry_value_rules.json", "kestry_realism.json", "kestry_recommendation.json"})
    scratch.copy_config({name});
  write_json_file(scratch.root() / "config" / "kestry_role_attributes.json", scout_config()["role_attributes"]);
  const fs::path run_dir = scratch / "run";
  core::save_csv(run_dir / "imported.csv", fixture());
  write_json_file(run_dir / "save_context.json", Json{{"managed_club_reputation", 5000}});
  const fs::path scoring = testing::source_dir() / "config" / "scoring.json";
  const fs::path empty = scratch / "empty.json";
  write_json_file(empty, Json{{"roles", Json::object()}});
  std::ostringstream out, err;
  auto call = [&](std::vector<std::string> argv) {
    out.str("");
    return cli::main(argv, out, err);
  };
  const std::string input = (run_dir / "imported.csv").string();
  EXPECT_EQ(call({"--config", scoring.string(), "scout", input, "--role", "all", "--data-dir", run_dir.string(), "-o",
                  (run_dir / "x.csv").string()}),
            2);
  EXPECT_NE(out.str().find("--output cannot be used"), std::string::npos);
  EXPECT_FALSE(fs::exists(run_dir / "scout_forward_finisher.csv"));
  EXPECT_EQ(call({"--config", empty.string(), "scout", input, "--role", "all", "--data-dir", run_dir.string()}), 2);
  EXPECT_EQ(out.str(), "Error: --role all found no legacy roles in " + empty.string() + "\n");
  EXPECT_EQ(call({"--config", scoring.string(), "scout", input, "--data-dir", run_dir.string()}), 2);
  EXPECT_EQ(out.str(), "Error: scout requires --role unless --list-requests or --request is used\n");

  write_json_file(run_dir / "imported.fields.json", kStatus);
  ASSERT_EQ(call({"--config", scoring.string(), "scout", input, "--role", "forward_finisher", "--league-pool", "all",
                  "--field-status", (run_dir / "imported.fields.json").string(), "--data-dir", run_dir.string(), "--top",
                  "0"}),
            0)
      << out.str();
  EXPECT_TRUE(out.str().ends_with("; history not written: save_context.json has no game date\n")) << out.str();
  EXPECT_FALSE(fs::exists(run_dir / "history"));
  const Json report = load_json_file(run_dir / "scout_forward_finisher.json");
  auto it = report.end();
  EXPECT_EQ((--it).key(), "hidden_fields_used");
  EXPECT_EQ((--it).key(), "save_sha256");
  EXPECT_EQ(report["candidate_count"], 4);
  EXPECT_EQ(read_csv_records(run_dir / "scout_forward_finisher.csv").size(), 0u);

  // With a game date the record is written; the page's verdict is the recorded recommendation.
  write_json_file(run_dir / "save_context.json", Json{{"managed_club_reputation", 5000}, {"game_date", "2027-01-14"}});
  ASSERT_EQ(call({"--config", scoring.string(), "scout", input, "--role", "forward_finisher", "--league-pool", "all",
                  "--field-status", (run_dir / "imported.fields.json").string(), "--data-dir", run_dir.string(), "--top",
                  "2"}),
            0)
      << out.str();
  EXPECT_TRUE(fs::is_regular_file(run_dir / "history" / "scout_forward_finisher_2027-01-14.json"));
  const auto csv_rows = read_csv_records(run_dir / "scout_forward_finisher.csv");
  ASSERT_EQ(csv_rows.size(), 2u);
  // A recruitment role's rows carry the research recommendation as their verdict, not the legacy one.
  for (const Json& r : csv_rows) {
    EXPECT_EQ(r["verdict"], r["recommendation"]);
    EXPECT_EQ(r["decision"], r["recommendation"]);
    EXPECT_EQ(r["verdict"], "MONITOR");
    EXPECT_EQ(r["verdict_reason"], "low confidence prevents rejection; monitor");
    // The pool record, shared while rating, is in every listed row.
    EXPECT_EQ(r["performance_pool"], R"({"preset": "all", "leagues": ["Liga"]})");
  }
  const std::string page = testing::read_text(run_dir / "scout_forward_finisher.html");
  EXPECT_NE(page.find("<td data-sort=\"MONITOR\">MONITOR</td>"), std::string::npos);
}

TEST_F(ScoutRun, CommandReadsTheRunsSidecarLeavesOurPlayersOutAndAnswersNeeds) {
  install_command_config();
  const fs::path run_dir = scratch / "run";
  // Tackling is a legacy role's attribute that no step of a forward's run reads.
  std::vector<Json> rows = fixture();
  for (Json& r : rows) r["tackling"] = 5 + r["player_id"].get<int>();
  core::save_csv(run_dir / "imported.csv", rows);
  write_json_file(run_dir / "imported.fields.json", kStatus);
  // Club 1 is ours; player 2 is ours too, out on loan at Club 2.
  write_json_file(run_dir / "save_context.json", Json{{"managed_club_reputation", 5000}, {"managed_club_name", "Club 1"}});
  write_json_file(run_dir / "squad_players.json", Json{{"players", Json::array({{{"player_id", 2}}})}});
  write_json_file(run_dir / "search_requests.json",
                  Json{{"items", Json::array({{{"id", "by-role"}, {"slot", "ST"}, {"role_ip", "1032"}},
                                              {{"id", "by-slot"}, {"slot", "ST"}}})}});
  const fs::path scoring = testing::source_dir() / "config" / "scoring.json";
  const std::string input = (run_dir / "imported.csv").string();
  std::ostringstream out, err;
  auto call = [&](std::vector<std::string> argv) {
    out.str("");
    return cli::main(argv, out, err);
  };
  auto listed_ids = [&] {
    std::set<std::string> ids;
    for (const Json& r : read_csv_records(run_dir / "scout_forward_finisher.csv")) ids.insert(value_text(r["player_id"]));
    return ids;
  };
  // No --field-status: the run's sidecar rates the per-90 metrics (the installed catalogue has none).
  ASSERT_EQ(call({"--config", scoring.string(), "scout", input, "--role", "forward_finisher", "--league-pool", "all",
                  "--data-dir", run_dir.string()}),
            0)
      << out.str();
  EXPECT_EQ(listed_ids(), (std::set<std::string>{"5", "7"}));
  EXPECT_EQ(load_json_file(run_dir / "scout_forward_finisher.json")["excluded_managed_club"], 2);
  // A request maps its game role, else its slot, to the recruitment role.
  for (const char* request : {"by-role", "by-slot"}) {
    ASSERT_EQ(call({"--config", scoring.string(), "scout", input, "--request", request, "--league-pool", "all",
                    "--data-dir", run_dir.string()}),
              0)
        << request << ": " << out.str();
    EXPECT_EQ(listed_ids(), (std::set<std::string>{"5", "7"})) << request;
    // A request reads only the columns its run rates; a written row is still the player's whole
    // record: a column no step read keeps its value, a gated or hidden one stays empty.
    for (const Json& r : read_csv_records(run_dir / "scout_forward_finisher.csv")) {
      const double id = std::stod(value_text(r["player_id"]));
      EXPECT_DOUBLE_EQ(std::stod(value_text(r["shots_per90"])), 0.3 * id) << request;
      EXPECT_EQ(value_text(r["tackling"]), std::to_string(5 + static_cast<int>(id))) << request;
      EXPECT_EQ(r["name"], std::string("P").append(value_text(r["player_id"]))) << request;  // built by appending: GCC warns falsely (-Wrestrict)
      EXPECT_TRUE(r["xg_per90"].is_null()) << request;
      EXPECT_TRUE(r["potential"].is_null()) << request;
    }
  }
}

// `--role all` makes its scout runs side by side: the files and the console text are those of the runs
// made one by one, also where the needs of one role number that role's history records of the day.
TEST_F(ScoutRun, AllRolesSideBySideWriteWhatOneByOneWrites) {
  install_command_config();
  const fs::path run_dir = scratch / "run";
  // Two legacy roles the rows can rate: a forward's and a creator's.
  Json scoring_doc = load_json_file(testing::source_dir() / "config" / "scoring.json");
  for (const std::string role : {"progressor", "ball_winner", "keeper"}) scoring_doc["roles"].erase(role);
  const fs::path scoring = scratch / "scoring.json";
  write_json_file(scoring, scoring_doc);
  std::vector<Json> rows = fixture();
  for (int id = 10; id < 16; ++id) rows.push_back(player(id, "men", "AM (C)", 1800, 5000));
  for (Json& r : rows) {
    const int id = r["player_id"].get<int>();
    r["key_passes_per90"] = 0.1 * id;
    r["assists_per90"] = 0.02 * id;
  }
  Json status = kStatus;
  for (const char* field : {"key_passes_per90", "assists_per90"}) status["fields"][field] = {{"status", "verified"}};
  struct Case {
    const char* name;
    Json requests;
  };
  // Needs of one role for slots of their own: each its own record.
  Json needs = Json::array({{{"id", "by-slot"}, {"slot", "ST"}}});
  for (const char* slot : {"AMC", "AML", "AMR", "ML", "MR", "DM", "DC"})
    needs.push_back({{"id", std::string("for-") + slot}, {"slot", slot}, {"role_ip", "1032"}});
  const Case cases[] = {
      {"needs of one role", needs},
      {"no needs", Json::array()},
  };
  // Every file the run leaves, by its path in the run folder.
  auto files_of = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(run_dir))
      if (e.is_regular_file()) files[fs::relative(e.path(), run_dir).string()] = testing::read_text(e.path());
    return files;
  };
  for (const Case& c : cases) {
    auto scout_all = [&](std::string& said) {
      fs::remove_all(run_dir);
      core::save_csv(run_dir / "imported.csv", rows);
      write_json_file(run_dir / "imported.fields.json", status);
      write_json_file(run_dir / "save_context.json",
                      Json{{"managed_club_reputation", 5000}, {"game_date", "2027-01-14"}});
      write_json_file(run_dir / "search_requests.json", Json{{"items", c.requests}});
      std::ostringstream out, err;
      const int code = cli::main({"--config", scoring.string(), "scout", (run_dir / "imported.csv").string(), "--role",
                                  "all", "--league-pool", "all", "--data-dir", run_dir.string(), "--top", "3"},
                                 out, err);
      said = out.str() + err.str();
      return code;
    };
    std::string one_by_one_said, side_by_side_said;
    std::map<std::string, std::string> one_by_one;
    {
      const fmk::testing::ThreadShortage single_thread;
      ASSERT_EQ(scout_all(one_by_one_said), 0) << c.name << ": " << one_by_one_said;
      one_by_one = files_of();
    }
    ASSERT_EQ(scout_all(side_by_side_said), 0) << c.name << ": " << side_by_side_said;
    EXPECT_EQ(side_by_side_said, one_by_one_said) << c.name;
    const std::map<std::string, std::string> side_by_side = files_of();
    EXPECT_EQ(side_by_side.size(), one_by_one.size()) << c.name;
    for (const auto& [path, text] : one_by_one) {
      const auto found = side_by_side.find(path);
      ASSERT_NE(found, side_by_side.end()) << c.name << ": " << path;
      EXPECT_EQ(found->second, text) << c.name << ": " << path;
    }
  }
}

}  // namespace
}  // namespace fmk::recruitment
