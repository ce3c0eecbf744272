#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/recruitment/handoff.hpp"
#include "fm_kestry/recruitment/needs.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::recruitment {
namespace {

using fmk::testing::ScratchDir;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

std::vector<std::string> ids(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(value_text(r["player_id"]));
  return out;
}

Json row(const char* id, const char* group, Json extra = Json::object()) {
  Json r{{"player_id", id}, {"name", std::string("P") + id}, {"group", group}, {"age", 24}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

Json need(Json fields) {
  Json n{{"id", "n1"},          {"position", "ST"},          {"age_max", nullptr},
         {"registration", nullptr}, {"must_be", nullptr},      {"quality_target", nullptr},
         {"quality_target_applied", false}, {"limiting_attributes", Json::array()}};
  for (auto it = fields.begin(); it != fields.end(); ++it) n[it.key()] = it.value();
  return n;
}

// Number texts as the tables hold them: plain numbers, padded ones, words and the non-finite.
TEST(AsFloatText, ReadsNumbersAndRefusesTheRest) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1100", 1100.0}, {"-0.25", -0.25}, {"1e3", 1000.0}, {" 42 ", 42.0}, {"+7", 7.0}, {"0x10", 16.0},
      {"", std::nullopt}, {"None", std::nullopt}, {"null", std::nullopt}, {"12abc", std::nullopt},
      {"1e", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"-infinity", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(as_float_text(text), expected) << '"' << text << '"';
}

TEST(SelectNeed, SelectsRanksAndMeasuresFit) {
  const char* scale_note = "quality_target not_applied: scale is not declared KESTRY player_quality";
  const char* reg_note =
      "registration not_applied for registration: request value unknown, status below save_consistent or value "
      "unavailable";
  struct Case {
    const char* what;
    Json need;
    std::vector<Json> rows;
    std::vector<std::string> selected;
    Json fit;        // expected need_fit
    Json notes;      // expected need-level not_applied
  };
  const std::vector<Case> cases{
      {"AMR takes AM and W, not MC",
       need({{"position", "amr"}}),
       {row("1", "MC"), row("2", "W"), row("3", "AM"), row("4", "")},
       {"2", "3", "4"},
       {{"2", nullptr}, {"3", nullptr}, {"4", nullptr}},
       Json::array()},
      {"a slot outside the table filters nothing",
       need({{"position", "XX"}}),
       {row("1", "MC"), row("2", "GK")},
       {"1", "2"},
       {{"1", nullptr}, {"2", nullptr}},
       Json::array()},
      {"a wing-back slot takes full backs",
       need({{"position", "WBR"}}),
       {row("1", "MC"), row("2", "FB"), row("3", "W")},
       {"2"},
       {{"2", nullptr}},
       Json::array()},
      {"age above the limit",
       need({{"age_max", 23}}),
       {row("1", "ST", {{"age", 23}}), row("2", "ST", {{"age", 24}}), row("3", "ST", {{"age", nullptr}})},
       {"1", "3"},
       {{"1", nullptr}, {"3", nullptr}},
       Json::array()},
      {"an undeclared quality scale is noted, not applied",
       need({{"quality_target", {{"value", 90}, {"scale", "slot_score_100"}}}}),
       {row("1", "ST", {{"player_quality", 10}})},
       {"1"},
       {{"1", nullptr}},
       Json::array({scale_note})},
      {"an applied quality target skips the weaker and counts for the rest",
       need({{"quality_target", {{"value", 70}, {"scale", "KESTRY player_quality"}}}, {"quality_target_applied", true}}),
       {row("1", "ST", {{"player_quality", 69}}), row("2", "ST", {{"player_quality", 70}}), row("3", "ST")},
       {"2", "3"},
       {{"2", 1.0}, {"3", nullptr}},
       Json::array()},
      {"a missing attribute value does not lower the fit; no minimum does",
       need({{"limiting_attributes",
              Json::array({{{"attribute", "pace"}, {"minimum", 14}}, {{"field", "vision"}, {"target", 12}},
                           {{"attribute", "flair"}, {"value", 15}}})}}),
       {row("1", "ST", {{"pace", 15}, {"vision", 12}, {"flair", 18}}), row("2", "ST", {{"pace", 10}, {"vision", nullptr}})},
       {"1", "2"},
       {{"1", 2.0 / 3.0}, {"2", 0.0}},
       Json::array()},
      {"an unknown registration rejects nobody and is noted once",
       need({{"registration", "unknown"}}),
       {row("1", "ST"), row("2", "ST")},
       {"1", "2"},
       {{"1", nullptr}, {"2", nullptr}},
       Json::array({reg_note})},
      {"must-be: unconfirmed evidence is not applied, a save-consistent mismatch rejects",
       need({{"must_be", {{"nation", "Spain"}}}}),
       {row("1", "ST", {{"nation", "France"}, {"nation_status", "unconfirmed"}}),
        row("2", "ST", {{"nation", "France"}, {"input_status", {{"nation", "save_consistent"}}}}),
        row("3", "ST", {{"nation", "spain"}, {"nation_status", "verified"}})},
       {"3", "1"},
       {{"1", nullptr}, {"3", 1.0}},
       Json::array({"must_be not_applied for nation: status below save_consistent or value unavailable"})},
      {"a right-back need leads with right backs and wing backs; the group's others follow",
       need({{"position", "DR"}}),
       {row("1", "FB", {{"position", "DL/WBL/ML"}, {"kestry_value", 90}}),
        row("2", "DC", {{"position", "DC/DM/DL"}, {"kestry_value", 85}}),
        row("3", "FB", {{"position", "DR"}, {"kestry_value", 60}}),
        row("4", "FB", {{"position", "WBR, MR"}, {"kestry_value", 70}}), row("5", "FB", {{"kestry_value", 99}})},
       {"4", "3", "5", "1", "2"},
       {{"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}},
       Json::array()},
      {"ties keep their order; a value ranks before none",
       need(Json::object()),
       {row("1", "ST"), row("2", "ST", {{"kestry_value", 50}}), row("3", "ST"), row("4", "ST", {{"kestry_value", 60}})},
       {"4", "2", "1", "3"},
       {{"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}},
       Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Json> rows = c.rows;
    const NeedSelection sel = select_need(rows, c.need);
    EXPECT_EQ(ids(sel.rows), c.selected);
    // The copying and the taking forms select and mark alike; the copying one leaves its rows alone.
    const NeedSelection copied = copy_need(c.rows, c.need);
    EXPECT_EQ(copied.rows, sel.rows);
    EXPECT_EQ(copied.report, sel.report);
    const NeedSelection taken = take_need(std::vector<Json>(c.rows), c.need, 4);
    EXPECT_EQ(taken.rows, sel.rows);
    EXPECT_EQ(taken.report, sel.report);
    for (auto it = c.fit.begin(); it != c.fit.end(); ++it) {
      ASSERT_TRUE(sel.report["need_fit"].contains(it.key()));
      if (it.value().is_null()) EXPECT_TRUE(sel.report["need_fit"][it.key()].is_null());
      else EXPECT_NEAR(sel.report["need_fit"][it.key()].get<double>(), it.value().get<double>(), 1e-9);
    }
    EXPECT_EQ(sel.report["not_applied"], c.notes);
    for (const Json& r : sel.rows) {
      // Every selected row starts its notes with the need-level notes known when it was seen.
      const Json& notes = r["need_constraints"]["not_applied"];
      if (!c.notes.empty() && c.notes[0] == scale_note) {
        EXPECT_EQ(notes[0], scale_note);
      }
    }
  }
}

TEST(SelectNeed, CandidateNotesAndAbsentValues) {
  std::vector<Json> rows{row("1", "ST", {{"pace", nullptr}})};
  const Json n = need({{"quality_target", {{"value", 70}, {"scale", "kestry-player quality"}}},
                       {"quality_target_applied", true},
                       {"limiting_attributes", Json::array({{{"attribute", "pace"}, {"minimum", 10}}, Json::object()})}});
  const NeedSelection sel = select_need(rows, n);
  ASSERT_EQ(sel.rows.size(), 1u);
  EXPECT_EQ(sel.rows[0]["need_not_applied"],
            Json::array({"quality_target not_applied for candidate: player_quality unavailable"}));
  EXPECT_EQ(sel.rows[0]["need_constraints"]["values_absent"], Json::array({"pace", "unknown attribute"}));
  EXPECT_EQ(rows[0]["need_constraints"]["applied"], 0);  // the given rows are changed in place
}

TEST(ConstraintResult, EvidenceDecidesWhetherAConstraintApplies) {
  // The run's statuses stand in for a candidate's own only when it holds none.
  const Json run_statuses = {{"club", "verified"}};
  struct Case {
    Json candidate;
    bool applied, met;
    const Json* statuses = nullptr;
  };
  const std::vector<Case> cases{
      {{{"club", "Ajax"}, {"input_status", {{"club", "verified"}}}}, true, true},
      {{{"club", "Ajax"}, {"input_status", nullptr}}, true, true, &run_statuses},
      {{{"club", "Ajax"}, {"input_status", {{"club", "unconfirmed"}}}}, false, false, &run_statuses},
      {{{"club", "AJAX"}, {"club_status", "save_consistent"}}, true, true},
      {{{"club", "Ajax"}, {"input_status", {{"club", "unconfirmed"}}}, {"club_status", "verified"}}, false, false},
      {{{"club", "PSV"}, {"club_status", "verified"}}, true, false},
      {{{"club", nullptr}, {"club_status", "verified"}}, false, false},
      {{{"club", "Ajax"}}, false, false},
      {{{"club", "Ajax"}, {"club_status", "approximate"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate.dump());
    const ConstraintResult r = constraint_result(c.candidate, "club", "ajax", c.statuses);
    EXPECT_EQ(r.applied, c.applied);
    EXPECT_EQ(r.met, c.met);
  }
}

TEST(AsFloat, ReadsNumbersOnly) {
  EXPECT_EQ(as_float(Json(" 12.5 ")), 12.5);
  EXPECT_EQ(as_float(Json(3)), 3.0);
  for (const Json& v : {Json(), Json(""), Json(" None "), Json("NULL"), Json("abc"), Json("nan"), Json("inf"), Json::array()})
    EXPECT_FALSE(as_float(v)) << v.dump();
}

const Json kRoleMap{{"roles", {{"forward_finisher", {{"fm27_role_key", "1032"}}}, {"1050", Json::object()}}}};

TEST(LoadRequests, NormalisesNeedsAndReports) {
  ScratchDir dir;
  const fs::path file = dir / "search_requests.json";
  auto read = [&](const std::string& text, const Json& context = Json::object()) {
    write_text(file, text);
    return load_requests(file, context, kRoleMap);
  };
  {
    const NeedRead r = load_requests(dir / "none.json", Json::object(), kRoleMap);
    EXPECT_EQ(r.report, (Json{{"warning", "search_requests.json not found"}, {"count", 0}}));
  }
  // A damaged file (broken, no record, a list of another kind) is a schema problem, also named on the
  // console, never read as a file without needs.
  for (const char* text : {"{not json", "[]", R"({"items": {"1": {"slot": "ST"}}})"}) {
    SCOPED_TRACE(text);
    DamagedInputs damaged;
    const NeedRead r = read(text);
    EXPECT_EQ(r.report["count"], 0);
    EXPECT_EQ(r.report["schema_error"], true);
    EXPECT_TRUE(r.report["warning"].get<std::string>().starts_with("search_requests.json schema problem: "));
    ASSERT_EQ(damaged.warnings().size(), 1u);
    EXPECT_EQ(damaged.warnings()[0].rfind(file.string() + " could not be read (", 0), 0u) << damaged.warnings()[0];
  }
  {
    const NeedRead r = read(R"({"from": "orrel", "save_sha256": "aa", "requests": [
        {"slot": "ST", "role_ip": "1032", "timeline": "2027-06", "reason": ["thin"], "budget": 5},
        {"id": "x", "slot": "DC", "role_oop": 1050, "evidence": ["e"], "source": "own"}]})",
                            Json{{"save_sha256", "bb"}});
    ASSERT_EQ(r.needs.size(), 2u);
    EXPECT_EQ(r.report, (Json{{"count", 2}, {"warning", STALE_NEED_WARNING}, {"need_budget_ignored", 1}}));
    const Json& first = r.needs[0];
    EXPECT_EQ(first["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(first["needed_by"], "2027-06");
    EXPECT_EQ(first["evidence"], Json::array({"thin"}));
    EXPECT_EQ(first["source"], "orrel");
    EXPECT_EQ(first["limiting_attributes"], Json::array());
    EXPECT_EQ(r.needs[1]["source"], "own");
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "position", "role_ip", "role_oop", "age_max", "needed_by",
                                              "registration", "must_be", "quality_target", "quality_target_applied",
                                              "limiting_attributes", "evidence", "source", "budget"}));
  }
  {
    // A role's game name is not a key: the whole read fails.
    write_text(file, R"({"items": [{"id": "a", "slot": "ST", "role_ip": "Poacher"}]})");
    try {
      load_requests(file, Json::object(), kRoleMap);
      FAIL();
    } catch (const ValueError& e) {
      // The message names the file the key came from.
      EXPECT_EQ(std::string(e.what()), "Unknown FM27 role key Poacher; known keys: 1032, 1050 (in " + file.string() + ")");
    }
  }
}

// A run directory with scout files of two roles of this save and one of an earlier save.
class HandoffRun : public ::testing::Test {
 protected:
  ScratchInstall install;
  fs::path data = install.data() / "run";

  void SetUp() override {
    install.copy_config({"kestry_roles.json", "kestry_role_map.json"});
    write_json_file(data / "save_context.json", Json{{"save_sha256", "cur"},
                                                     {"managed_club_uid", 9},
                                                     {"managed_team_id", 19},
                                                     {"managed_club_name", "Home FC"}});
    // Player 8 is ours, out on loan: the squad file names him, his row names the loan club.
    write_json_file(data / "squad_players.json",
                    Json{{"players", Json::array({{{"player_id", 8}, {"loaned_out", true}}})}});
    scout("creator", "cur", 3,
          {row("1", "AM", {{"kestry_value", 60}}), row("2", "AM", {{"realism_label", "UNREALISTIC"}}),
           row("5", "AM", {{"club", "Home FC"}}), row("6", "", {{"team_id", 19}}),
           row("8", "AM", {{"club", "Loan Town"}})});
    scout("progressor", "cur", 2, {row("3", "MC"), row("1", "AM", {{"kestry_value", 61}})});
    scout("keeper", "old", 7, {row("4", "GK")});
    write_text(data / "scout_winger.json", "{broken");
    core::save_csv(data / "scout_winger.csv", std::vector<Json>{row("7", "W")});
  }

  void scout(const std::string& role, const char* sha, int hidden, const std::vector<Json>& rows) {
    core::save_csv(data / ("scout_" + role + ".csv"), rows);
    write_json_file(data / ("scout_" + role + ".json"),
                    Json{{"role", role}, {"save_sha256", sha}, {"hidden_unrealistic", {{"count", hidden}}}});
  }

  void needs(const Json& items, const char* sha = "cur") {
    write_json_file(data / "search_requests.json", Json{{"from", "orrel"}, {"save_sha256", sha}, {"items", items}});
  }

  Json run(std::string* printed = nullptr) {
    std::ostringstream out;
    EXPECT_EQ(run_handoff(data, out), 0);
    if (printed) *printed = out.str();
    return load_json_file(data / "handoff" / "kestry_to_orrel.json");
  }
};

TEST_F(HandoffRun, AnswersEveryNeedFromThisSavesScoutFiles) {
  write_text(data / "requests" / "stale.json", "{}");
  needs(Json::array({{{"id", "amc"}, {"slot", "AMC"}},
                     {{"id", "mr"}, {"slot", "MR"}},
                     {{"id", "mc"}, {"slot", "MC"}},
                     {{"id", "gk"}, {"slot", "GK"}},
                     {{"id", "../x y"}, {"slot", "XX"}},
                     {{"id", "/ /"}, {"slot", "ST"}}}));
  std::string printed;
  const Json env = run(&printed);
  EXPECT_NE(printed.find("Kestry handoff: 6 needs; schema_version=1"), std::string::npos);
  EXPECT_NE(printed.find("has no safe file name"), std::string::npos);
  std::vector<std::string> keys;
  for (auto it = env.begin(); it != env.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "from", "to", "save_sha256", "created_at", "items", "reason",
                                            "need_read_report"}));
  EXPECT_TRUE(env["reason"].is_null());
  const Json& items = env["items"];
  ASSERT_EQ(items.size(), 6u);
  auto item_ids = [](const Json& item) {
    std::vector<std::string> out;
    for (const Json& c : item["candidates"]) out.push_back(value_text(c["player_id"]));
    return out;
  };
  // Player 1 is listed by two files and offered once (the later file's row); 2 is hidden as
  // UNREALISTIC; the managed club's own players (5, 6, and 8 out on loan) are never offered; the earlier save's keeper
  // file adds neither candidates nor hidden counts.
  EXPECT_EQ(item_ids(items[0]), std::vector<std::string>{"1"});
  EXPECT_EQ(as_float(items[0]["candidates"][0]["kestry_value"]), 61.0);
  EXPECT_EQ(items[0]["hidden_unrealistic_count"], 3);
  // The winger file's report cannot be read, so nothing shows it is this save's: not pooled.
  EXPECT_EQ(item_ids(items[1]), std::vector<std::string>{"1"});
  EXPECT_EQ(items[1]["hidden_unrealistic_count"], 3);  // W and AM
  EXPECT_EQ(item_ids(items[2]), std::vector<std::string>{"3"});
  EXPECT_EQ(items[2]["hidden_unrealistic_count"], 2);
  EXPECT_EQ(item_ids(items[3]), std::vector<std::string>{});
  EXPECT_EQ(items[3]["hidden_unrealistic_count"], 0);
  EXPECT_EQ(items[4]["hidden_unrealistic_count"], 5);  // a slot outside the table counts every group
  EXPECT_EQ(items[4]["candidate_count"], 2);
  // Working files: safe names only, and nothing left from an earlier run.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(data / "requests")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"amc.csv", "amc.json", "mr.csv", "mr.json", "mc.csv", "mc.json", "gk.csv",
                                          "gk.json", "..xy.csv", "..xy.json"}));
  const Json amc = load_json_file(data / "requests" / "amc.json");
  EXPECT_EQ(amc["candidates"].size(), 2u);  // the working file keeps the unrealistic candidate
  EXPECT_EQ(amc["report"]["reason"], "share of applied need constraints met; unapplied fields are listed with reasons");
}

TEST_F(HandoffRun, ARightBackNeedIsAnsweredByRightBacksFirst) {
  // The left backs score higher: the wing-back file ranks them first.
  scout("wing_back", "cur", 4,
        {row("11", "FB", {{"position", "DL/WBL/ML"}, {"kestry_value", 88}}),
         row("12", "FB", {{"position", "DC/DM/DL"}, {"kestry_value", 84}}),
         row("13", "FB", {{"position", "DR/WBR"}, {"kestry_value", 71}}),
         row("14", "FB", {{"position", "WBR"}, {"kestry_value", 75}}),
         row("15", "FB", {{"position", "DL"}, {"kestry_value", 80}, {"need_fit", "{\"score\": null, \"reason\": \"no recruitment need applied\"}"}})});
  needs(Json::array({{{"id", "dr"}, {"slot", "DR"}}, {{"id", "wbr"}, {"slot", "WBR"}}}));
  const Json env = run();
  for (const Json& item : env["items"]) {
    SCOPED_TRACE(value_text(item["need"]["id"]));
    std::vector<std::string> got;
    for (const Json& c : item["candidates"]) {
      got.push_back(value_text(c["player_id"]));
      EXPECT_EQ(c["plays_need_position"], got.back() == "13" || got.back() == "14");
      EXPECT_EQ(c["need_fit"]["reason"], "no applicable need constraints");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"14", "13", "11", "12", "15"}));
    // The full-back file's hidden candidates count for both right-sided needs.
    EXPECT_EQ(item["hidden_unrealistic_count"], 4);
  }
}

// A player whom two role files list answers each need with the row that qualifies him for its slot,
// whichever file comes later: the midfield file's row never takes him off an AMC or DM need.
TEST_F(HandoffRun, APlayerInTwoRoleFilesKeepsTheRowThatPlaysTheNeed) {
  scout("creator", "cur", 0,
        {row("21", "AM", {{"position", "AMC/MC"}, {"kestry_value", 79}}), row("1", "AM", {{"kestry_value", 60}})});
  scout("ball_winner", "cur", 0, {row("20", "DM", {{"position", "DM/MC"}, {"kestry_value", 81}})});
  scout("progressor", "cur", 0,
        {row("3", "MC"), row("20", "MC", {{"position", "DM/MC"}, {"kestry_value", 70}}),
         row("21", "MC", {{"position", "AMC/MC"}, {"kestry_value", 72}})});
  needs(Json::array({{{"id", "amc"}, {"slot", "AMC"}}, {{"id", "dm"}, {"slot", "DM"}}, {{"id", "mc"}, {"slot", "MC"}}}));
  const Json env = run();
  struct Case {
    const char* need;
    std::vector<std::pair<std::string, double>> candidates;  // id and the value of the row kept
  };
  const Case cases[] = {{"amc", {{"21", 79}, {"1", 60}}}, {"dm", {{"20", 81}}}, {"mc", {{"21", 72}, {"20", 70}, {"3", 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.need);
    const Json* item = nullptr;
    for (const Json& i : env["items"])
      if (i["need"]["id"] == c.need) item = &i;
    ASSERT_NE(item, nullptr);
    std::vector<std::pair<std::string, double>> got;
    for (const Json& cand : (*item)["candidates"])
      got.emplace_back(value_text(cand["player_id"]), as_float(cand["kestry_value"]).value_or(0));
    EXPECT_EQ(got, c.candidates);
  }
}

// A scout report of another shape or a role table that cannot be read adds nothing, and each is named.
TEST_F(HandoffRun, DamagedScoutFilesAreNamed) {
  needs(Json::array({{{"id", "amc"}, {"slot", "AMC"}}}));
  write_json_file(data / "scout_progressor.json",
                  Json{{"role", "progressor"}, {"save_sha256", Json::array({"cur"})}, {"hidden_unrealistic", {}}});
  write_text(data / "scout_creator.csv", "player_id,position\n1,A\xff\n");
  // A role table cut to its header, beside a report that counts candidates.
  write_json_file(data / "scout_keeper.json",
                  Json{{"role", "keeper"}, {"save_sha256", "cur"}, {"hidden_unrealistic", {}}, {"candidate_count", 2}});
  write_text(data / "scout_keeper.csv", "player_id,position\r\n");
  // Cut to its header beside a report that counts nothing: the scout writes no header alone, so still cut.
  write_json_file(data / "scout_full_back.json",
                  Json{{"role", "full_back"}, {"save_sha256", "cur"}, {"hidden_unrealistic", {}}});
  write_text(data / "scout_full_back.csv", "player_id,position\r\n");
  DamagedInputs damaged;
  const Json env = run();
  EXPECT_TRUE(env["items"][0]["candidates"].empty());
  std::vector<std::string> named;
  for (const std::string& w : damaged.warnings()) named.push_back(w.substr(0, w.find(" could not be read (")));
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{(data / "scout_creator.csv").string(),
                                             (data / "scout_full_back.csv").string(),
                                             (data / "scout_keeper.csv").string(),
                                             (data / "scout_progressor.json").string(),
                                             (data / "scout_winger.json").string()}));
}

TEST_F(HandoffRun, ReasonsWithoutAnswers) {
  {
    const Json env = run();
    EXPECT_EQ(env["reason"], "search_requests.json not found");
    EXPECT_EQ(env["need_read_report"], (Json{{"warning", "search_requests.json not found"}, {"count", 0}}));
  }
  {
    needs(Json::array());
    EXPECT_EQ(run()["reason"], "0 needs: search_requests.json contains no items");
  }
  {
    // Another save's needs are not answered.
    needs(Json::array({{{"id", "amc"}, {"slot", "AMC"}}}), "other");
    const Json env = run();
    EXPECT_EQ(env["reason"], STALE_NEED_WARNING);
    EXPECT_EQ(env["items"], Json::array());
    EXPECT_FALSE(fs::exists(data / "requests" / "amc.json"));
  }
}

TEST(NeedRole, GameRoleElseSlotDefault) {
  const Json map = {{"roles",
                     {{"full_back", {{"fm27_role_key", "1009"}}},
                      {"wing_back", {{"fm27_role_key", "1010"}}},
                      {"centre_back", {{"fm27_role_key", "1004"}}}}},
                    {"slot_defaults", {{"DR", {{"role_key", "full_back"}}}, {"DC", "centre_back"}}}};
  const struct {
    Json need;
    std::optional<std::string> role;
  } cases[] = {
      {{{"position", "DR"}, {"role_ip", "1010"}}, "wing_back"},
      {{{"position", "DR"}, {"role_ip", nullptr}, {"role_oop", 1004}}, "centre_back"},
      {{{"position", "DR"}, {"role_ip", "wing_back"}}, "wing_back"},
      {{{"position", "DR"}, {"role_ip", ""}}, "full_back"},
      {{{"position", "d (r)"}}, "full_back"},
      {{{"position", "DC"}}, "centre_back"},
      {{{"position", "GK"}}, std::nullopt},
      {{{"position", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(need_role(c.need, map), c.role) << c.need.dump();
}

// Every slot the squad lens can raise maps to a recruitment role that rates candidates on metrics.
TEST(NeedRole, EveryShippedSlotMapsToARoleWithMetrics) {
  const fs::path config = testing::source_dir() / "config";
  const Json role_map = load_json_file(config / "kestry_role_map.json");
  const Json roles = load_json_file(config / "kestry_roles.json").at("roles");
  const Json bits = load_json_file(config / "fm27_position_bits.json");
  for (const auto& [bit, entry] : bits.at("position_bits").items()) {
    const std::string slot = entry.at("position_code").get<std::string>();
    const auto role = need_role(Json{{"position", slot}}, role_map);
    ASSERT_TRUE(role) << slot;
    ASSERT_TRUE(roles.contains(*role)) << slot << " " << *role;
    EXPECT_FALSE(roles.at(*role).at("performance_metrics").empty()) << slot << " " << *role;
    EXPECT_NE(slot_groups(slot), nullptr) << slot;  // and the slot filters the candidates by group
  }
}

TEST_F(HandoffRun, ScoutRequestCommandPaths) {
  const std::string config = (testing::source_dir() / "config" / "scoring.json").string();
  auto scout_main = [&](std::vector<std::string> extra, std::string* out_text) {
    std::vector<std::string> argv{"--config", config, "scout", "--data-dir", data.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    const int code = cli::main(argv, out, err);
    *out_text = out.str() + err.str();
    return code;
  };
  std::string text;
  EXPECT_EQ(scout_main({"--list-requests"}, &text), 0);
  EXPECT_EQ(parse_json(text), Json::array());
  needs(Json::array({{{"id", "r1"}, {"slot", "XX"}, {"source", "s"}}}));
  EXPECT_EQ(scout_main({"--list-requests"}, &text), 0);
  EXPECT_EQ(parse_json(text), Json::array({{{"id", "r1"}, {"source", "s"}, {"slot", "XX"}}}));
  EXPECT_EQ(scout_main({"--request", "r1"}, &text), 2);
  EXPECT_NE(text.find("Request r1 has no mapped role_ip or role_oop"), std::string::npos) << text;
  EXPECT_EQ(scout_main({"--request", "r2"}, &text), 2);
  EXPECT_NE(text.find("Unknown ORREL request id: r2"), std::string::npos) << text;
  needs(Json::array({{{"id", "r1"}, {"slot", "DC"}}}), "other");
  EXPECT_EQ(scout_main({"--request", "r1"}, &text), 2);
  EXPECT_NE(text.find(STALE_NEED_WARNING), std::string::npos) << text;
}

}  // namespace
}  // namespace fmk::recruitment
