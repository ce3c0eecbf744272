// The coach's call through the command line over two saves of one generated career: the late-November
// save analysed first, then the current one, sharing one history folder; and the current save's
// planted finishing slump as the season diagnosis reads it.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/cli_run.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

struct Career {
  ScratchInstall install;
  fs::path saves = install / "saves";
  fs::path history = install.data() / "vt_history";
  fs::path november = install.data() / "november";
  fs::path now = install.data() / "now";
  CommandRun first, second;
  fmsave::gen::Plants plants;  // of the current save

  Career() {
    fmsave::gen::GenerateOptions o;
    o.config_dir = source_dir() / "config";
    plants = fmsave::gen::generate_save(o, saves / "now.fm").plants;
    o.as_of = "2026-11-30";
    fmsave::gen::generate_save(o, saves / "november.fm");
    install_world(install.root(), saves, FMSAVE_FAULTS_LIBRARY);
    fs::copy(source_dir() / "knowledge", install.root() / "knowledge", fs::copy_options::recursive);  // role catalogue
    first = analyse(saves / "november.fm", november);
    second = analyse(saves / "now.fm", now);
  }

  // Imports the save into `run` and diagnoses it with the change step, as the pipeline does.
  CommandRun analyse(const fs::path& save, const fs::path& run) {
    const fs::path choice = install / "local_save.json";
    write_json_file(choice, Json{{"save_path", save.string()}});
    fs::create_directories(run);
    auto f = [&](const char* name) { return (run / name).string(); };
    const CommandRun imported = run_cli({"import-save", "--save-config", choice.string(), "--scope", "all", "--kind",
                                         "overall", "-o", f("imported.csv")});
    if (imported.code != 0) return imported;
    return diagnose(run, history);
  }

  CommandRun diagnose(const fs::path& run, const fs::path& trials) const {
    auto f = [&](const char* name) { return (run / name).string(); };
    return run_cli({"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
                    "--team-season-stats", f("team_season_stats.csv"), "--league-positions", f("league_positions.csv"),
                    "--players", f("diagnosis_players.csv"), "--match-players", f("match_positions.csv"), "--changes",
                    "--change-plan-output", f("change_plan.json"), "--vt-history", trials.string(), "-o",
                    f("diagnosis.json")});
  }

  fs::path club_folder() const {
    for (const auto& e : fs::directory_iterator(history)) return e.path();
    return {};
  }
};

class VantorPlanCareer : public ::testing::Test {
 protected:
  static Career& career() {
    static Career c;  // destroyed at exit, taking its scratch folder with it
    return c;
  }
  void SetUp() override { ASSERT_EQ(career().first.code, 0) << career().first.out << career().first.err; }
  CommandRun plan(const fs::path& run, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"vantor-plan", "--data-dir", run.string(), "--vt-history", career().history.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_cli(argv);
  }
};

TEST_F(VantorPlanCareer, TheLaterAnalysisBuildsOnTheEarlierOne) {
  Career& c = career();
  ASSERT_EQ(c.second.code, 0) << c.second.out << c.second.err;
  const Json early = load_json_file(c.november / "vantor_plan.json");
  const Json later = load_json_file(c.now / "vantor_plan.json");
  for (const Json* p : {&early, &later}) {
    EXPECT_EQ((*p)["status"], "experimental") << (*p)["reason"];
    EXPECT_TRUE((*p)["decision"].is_string());
    EXPECT_EQ((*p)["results_lane"]["status"], "available");
    EXPECT_EQ((*p)["results_lane"]["window_matches"], 3);
  }
  // The written report and the diagnosis's copy agree with the plan; the change plan is overridden.
  EXPECT_EQ(load_json_file(c.now / "diagnosis.json")["vantor_plan"], later);
  // The report's heading gives the decision in words, not as its code.
  const std::string md = read_file(c.now / "vantor_plan.md");
  EXPECT_EQ(md.rfind("# VANTOR plan: ", 0), 0u) << md;
  EXPECT_EQ(md.substr(0, md.find('\n')).find(later["decision"].get<std::string>()), std::string::npos) << md;
  EXPECT_EQ(load_json_file(c.now / "change_plan.json")["decision"], later["decision"]);

  // The first analysis had no earlier snapshot; the second reads the first's.
  EXPECT_EQ(early["fast_lane"]["since_previous_analysis"]["reason"], "first analysis of this team (no earlier snapshot)");
  const Json& delta = later["fast_lane"]["since_previous_analysis"];
  EXPECT_EQ(delta["previous_game_date"], "2026-11-30");
  EXPECT_EQ(delta["status"], "available") << delta.dump();
  EXPECT_GE(delta["matches_since_previous"].get<int>(), 2);
  const fs::path folder = c.club_folder();
  EXPECT_TRUE(fs::exists(folder / "2026-11-30.json"));

  // A trial the first analysis recorded is judged or still running at the second.
  const std::string today = load_json_file(c.now / "save_context.json")["game_date"].get<std::string>().substr(0, 10);
  if (fs::exists(folder / "trials.json")) {
    std::multiset<std::string> dates;
    const Json trials = load_json_file(folder / "trials.json");
    for (const Json& t : trials["trials"]) dates.insert(t["game_date"].get<std::string>());
    EXPECT_LE(dates.count("2026-11-30"), 1u);
    EXPECT_LE(dates.count(today), 1u);
    if (dates.count("2026-11-30")) {
      EXPECT_GE(later["track_record"]["evaluated"].get<int>() + later["track_record"]["pending"].get<int>() +
                    later["track_record"]["not_applied"].get<int>(),
                1);
    }
  }

  // The same save again: one snapshot of its date, no second trial of it.
  const CommandRun again = plan(c.now);
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(again.out, "VANTOR plan: " + later["decision"].get<std::string>() + " (experimental); " +
                           (c.now / "vantor_plan.json").string() + "\n");
  size_t snapshots = 0;
  for (const auto& e : fs::directory_iterator(folder)) snapshots += e.path().filename() != "trials.json";
  EXPECT_EQ(snapshots, 2u);
  if (fs::exists(folder / "trials.json")) {
    size_t of_today = 0;
    const Json trials = load_json_file(folder / "trials.json");
    for (const Json& t : trials["trials"]) of_today += t["game_date"] == today;
    EXPECT_LE(of_today, 1u);
  }
}

// The striker the generator gave the slump carries most of the league shortfall, he and the second of the
// two worst finishers are strikers below the division's median Finishing, and the cause fires.
TEST_F(VantorPlanCareer, TheFinishingSlumpFiresOnThePlantedStriker) {
  Career& c = career();
  ASSERT_EQ(c.second.code, 0) << c.second.out << c.second.err;
  ASSERT_NE(c.plants.finishing_slump_player, 0);
  const Json d = load_json_file(c.now / "diagnosis.json");
  const Json& f = d["player_evidence"]["finishing"];
  ASSERT_EQ(f["top_two"].size(), 2u) << f.dump();
  EXPECT_EQ(f["top_two"][0]["player_id"], std::to_string(c.plants.finishing_slump_player));
  EXPECT_GE(f["largest_individual_deficit_share"].get<double>(), 0.6);
  EXPECT_GE(f["top_two_deficit_share"].get<double>(), 0.6);
  for (const Json& p : f["top_two"]) {
    EXPECT_EQ(p["position_group"], "ST") << p.dump();
    EXPECT_TRUE(p["finishing_below_group_median"].get<bool>()) << p.dump();
  }
  std::string status;
  for (const Json& cause : d["causes"])
    if (cause["id"] == "finishing_underperformance") status = cause["status"].get<std::string>();
  EXPECT_EQ(status, "fires");
}

TEST_F(VantorPlanCareer, PreviousTrialOnlyWhenThisSeasonsOpenAndApplied) {
  Career& c = career();
  const Json diagnosis = load_json_file(c.now / "diagnosis.json");
  const std::string start = diagnosis["current_season_split"]["season_start"].is_string()
                                ? diagnosis["current_season_split"]["season_start"].get<std::string>()
                                : "2026-07-01";
  const fs::path log = c.club_folder() / "trials.json";
  auto trial = [](const std::string& date, Json check, Json extra = Json::object()) {
    Json t = {{"game_date", date}, {"level", "mentality"}, {"area", "attack"}, {"fm_setting", "Mentality: X -> Y"},
              {"revert_to", "Mentality: X"}, {"points_before", 0}, {"expected_points", 4}, {"last_match_date", nullptr},
              {"check", std::move(check)}};
    for (const auto& [k, v] : extra.items()) t[k] = v;
    return t;
  };
  const Json never = Json{{"kind", "role_in_slot"}, {"slot", 1}, {"role", "No Such Role"}};
  struct Case {
    const char* what;
    Json trial;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"this season, running, application unknown", trial("2026-12-20", nullptr), true},
      {"last season's trial", trial("2026-06-01", nullptr), false},
      {"not applied now", trial("2026-12-20", never), false},
      {"recorded as not applied", trial("2026-12-20", nullptr, {{"applied", false}, {"outcome", {{"points_after", 0}, {"matches", 3}, {"improved", false}, {"met_expectation", false}}}}), false},
      {"it worked", trial("2026-12-20", nullptr, {{"applied", true}, {"outcome", {{"points_after", 9}, {"matches", 3}, {"improved", true}, {"met_expectation", true}}}}), false},
  };
  ASSERT_LT(start.substr(0, 10), "2026-12-20");
  for (const Case& k : cases) {
    atomic_write(log, Json{{"trials", Json::array({k.trial})}}.dump());
    const CommandRun run = plan(c.now, {"--output", (c.install.data() / "probe.json").string()});
    ASSERT_EQ(run.code, 0) << run.out;
    const Json p = load_json_file(c.install.data() / "probe.json");
    EXPECT_EQ(!p["previous_trial"].is_null(), k.counts) << k.what;
    EXPECT_TRUE(fs::exists(c.install.data() / "probe.md"));
  }
  // A log that cannot be read is left byte for byte, said so, and no trial is judged.
  atomic_write(log, "{\"trials\": [");
  const CommandRun broken = plan(c.now, {"--output", (c.install.data() / "probe.json").string()});
  ASSERT_EQ(broken.code, 0);
  EXPECT_NE(broken.err.find(log.string()), std::string::npos) << broken.err;
  EXPECT_EQ(read_file(log), "{\"trials\": [");
  const Json p = load_json_file(c.install.data() / "probe.json");
  EXPECT_EQ(p["track_record"]["status"], "unavailable");
  EXPECT_NE(p["track_record"]["reason"].get<std::string>().find("trials.json"), std::string::npos);
  fs::remove(log);
}

TEST_F(VantorPlanCareer, DeclaredValuesOnlyWhileTheSaveMatchesThem) {
  Career& c = career();
  const Json tactics = load_json_file(c.now / "tactics.json");
  const std::string name = load_json_file(c.now / "vantor_plan.json")["tactic"].get<std::string>();
  Json tactic;
  for (const Json& t : tactics["tactics"])
    if (t["name"] == name) tactic = t;
  ASSERT_TRUE(tactic.is_object());
  const fs::path out = c.install.data() / "declared.json";
  diagnosis::save_declaration(c.now, tactic, Json{{"DefensiveLine", "MuchHigher"}}, "2027-01-01");
  ASSERT_EQ(plan(c.now, {"--output", out.string()}).code, 0);
  Json p = load_json_file(out);
  EXPECT_EQ(p["team_instruction_basis"], "USER_DECLARED");
  EXPECT_EQ(p["team_instruction_values"]["DefensiveLine"], "MuchHigher");
  // The tactic changed in the game since: the save's own values hold.
  Json declarations = load_json_file(c.now / "tactic_declarations.json");
  declarations[name]["team_instruction_bytes"] = Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  write_json_file(c.now / "tactic_declarations.json", declarations);
  ASSERT_EQ(plan(c.now, {"--output", out.string()}).code, 0);
  p = load_json_file(out);
  EXPECT_NE(p["team_instruction_basis"], "USER_DECLARED");
  fs::remove(c.now / "tactic_declarations.json");
}

TEST_F(VantorPlanCareer, ADamagedInputIsNamedNeverReadAsMissing) {
  Career& c = career();
  const fs::path out = c.install.data() / "damaged.json";
  auto half = [](const std::string& text) { return text.substr(0, text.size() / 2); };
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> cases = {
      {"selections.json", half},
      {"squad_players.json", half},
      {"save_context.json", [](const std::string&) { return std::string(); }},
      {"tactics.json", [](const std::string&) { return std::string("[]"); }},
      // Written by a later stage of the pipeline: absent here, damaged by the case.
      {"succession.json", [](const std::string&) { return std::string("[]"); }},
      {"succession.json", [](const std::string&) { return std::string(R"({"slots": {"GK": "READY"}})"); }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = c.now / name;
    const bool there = fs::exists(file);
    const std::string good = there ? read_file(file) : std::string();
    atomic_write(file, damage(good));
    const CommandRun r = plan(c.now, {"--output", out.string()});
    if (there)
      atomic_write(file, good);
    else
      fs::remove(file);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(file.string()), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
  }
  // Unreadable declarations: the plan carries on with the save's values and the console names the file.
  atomic_write(c.now / "tactic_declarations.json", "{\"Main\": ");
  const CommandRun r = plan(c.now, {"--output", out.string()});
  fs::remove(c.now / "tactic_declarations.json");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.err.find("Warning: " + (c.now / "tactic_declarations.json").string()), std::string::npos) << r.err;
  fs::remove(out);
  // A season count that is no number drops that team from the comparison: the plan says which cell, and
  // the trial log, the user's record, stays as it was (its pending trial is neither judged nor replaced).
  const fs::path seasons = c.now / "team_season_stats.csv";
  const std::string good = read_file(seasons);
  const fs::path log = c.club_folder() / "trials.json";
  const bool had_log = fs::exists(log);
  const std::string old_log = had_log ? read_file(log) : std::string();
  const std::string pending = Json{{"trials", Json::array({Json{{"game_date", "2026-12-20"}, {"level", "mentality"},
                                                                {"area", "attack"}, {"points_before", 0},
                                                                {"last_match_date", "2026-11-01"}}})}}
                                  .dump();
  atomic_write(log, pending);
  CompactTable t = read_csv(seasons, CsvCells::TextAlways);
  t.set(0, static_cast<size_t>(t.column_index("matches_played")), t.text("inf"));
  write_csv(seasons, t);
  const CommandRun damaged = plan(c.now, {"--output", out.string()});
  atomic_write(seasons, good);
  const std::string log_after = read_file(log);
  if (had_log)
    atomic_write(log, old_log);
  else
    fs::remove(log);
  fs::remove(out);
  ASSERT_EQ(damaged.code, 0) << damaged.out;
  EXPECT_NE(damaged.err.find("Warning: " + seasons.string() + ", line 2, column matches_played: 'inf' is not a finite number"),
            std::string::npos)
      << damaged.err;
  EXPECT_EQ(log_after, pending);
  EXPECT_NE(damaged.err.find("the trial log " + log.string() + " was left as it is, as an input of this analysis is damaged"),
            std::string::npos)
      << damaged.err;
}

// The diagnose command hands the call the season table it has read: the call is the one made from the file.
// A save whose selections table fails the reader's check: the import names the table, and the call,
// made for the season's most frequent starters instead of the stored eleven, says so.
TEST_F(VantorPlanCareer, ASelectionsTableFailingTheReadersCheckIsNamed) {
  Career& c = career();
  const fs::path run = c.install.data() / "checked";
  const fs::path trials = c.install.data() / "checked_history";
  fs::create_directories(run);
  const fs::path choice = c.install / "checked_save.json";
  write_json_file(choice, Json{{"save_path", (c.saves / "now.fm").string()}});
  CommandRun imported;
  {
    EnvGuard fault("FMSAVE_TEST_FAULTS", "table=selections:0:check");
    imported = run_cli({"import-save", "--save-config", choice.string(), "--scope", "all", "--kind", "overall", "-o",
                        (run / "imported.csv").string()});
  }
  ASSERT_EQ(imported.code, 0) << imported.out << imported.err;
  EXPECT_NE(imported.err.find("Warning: the save's table selections in " + (c.saves / "now.fm").string() +
                              " could not be read (it fails the save reader's check"),
            std::string::npos)
      << imported.err;
  EXPECT_EQ(load_json_file(run / "selections.json")["status"], "reader_check_failed");
  ASSERT_EQ(c.diagnose(run, trials).code, 0);
  const CommandRun r = run_cli({"vantor-plan", "--data-dir", run.string(), "--vt-history", trials.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Warning: " + (run / "selections.json").string() +
                       " holds no selection: the save's selections table is reader_check_failed; the call is made "
                       "for this season's most frequent starters instead"),
            std::string::npos)
      << r.err;
  const Json plan = load_json_file(run / "vantor_plan.json");
  EXPECT_NE(plan["starters_source"].get<std::string>().find("the stored selection is unavailable (reader_check_failed)"),
            std::string::npos)
      << plan["starters_source"];
}

TEST_F(VantorPlanCareer, TheHeldSeasonTableGivesTheCallOfTheFile) {
  Career& c = career();
  ASSERT_EQ(c.second.code, 0) << c.second.out << c.second.err;
  const Json d = load_json_file(c.now / "diagnosis.json");
  const CompactTable seasons =
      diagnosis::read_diagnosis_table(c.now / "team_season_stats.csv", diagnosis::DiagnosisTable::SeasonRows);
  // Each call starts from the same history, as it stores a snapshot and may record a trial.
  auto call = [&](const CompactTable* held) {
    const fs::path history = c.install.data() / "same_history";
    fs::remove_all(history);
    fs::copy(c.history, history, fs::copy_options::recursive);
    return diagnosis::build_plan(c.now, d, history, nullptr, held);
  };
  const Json from_file = call(nullptr);
  ASSERT_EQ(from_file["status"], "experimental") << from_file["reason"];
  ASSERT_EQ(from_file["fast_lane"]["since_previous_analysis"]["status"], "available");
  EXPECT_EQ(call(&seasons), from_file);
}

TEST_F(VantorPlanCareer, AnEmptyInstructionConfigMakesThePlanUnavailable) {
  Career& c = career();
  const fs::path cfg = c.install.root() / "config" / "vantor_instruction_attribute_fit.json";
  const std::string shipped = read_file(cfg);
  atomic_write(cfg, "{}");
  const fs::path out = c.install.data() / "no_config.json";
  const CommandRun r = plan(c.now, {"--output", out.string()});
  atomic_write(cfg, shipped);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(load_json_file(out)["reason"], "tactics.json, squad_players.json or the instruction-attribute config is missing");
}

TEST(VantorPlanCommand, FilesAndFailures) {
  ScratchInstall install;
  install.copy_config({"scoring.json"});  // the command reads the shared --config first
  const fs::path run = install.data() / "run";
  fs::create_directories(run);
  // No diagnosis.json: the command fails.
  CommandRun r = run_cli({"vantor-plan", "--data-dir", run.string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.rfind("Error: ", 0), 0u) << r.out;
  // No tactics.json: the unavailable plan and its report, written beside the output.
  write_json_file(run / "diagnosis.json", Json::object());
  r = run_cli({"vantor-plan", "--data-dir", run.string(), "--vt-history", (install.data() / "h").string()});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "VANTOR plan: None (unavailable); " + (run / "vantor_plan.json").string() + "\n");
  EXPECT_EQ(load_json_file(run / "vantor_plan.json")["decision"], nullptr);
  EXPECT_EQ(read_file(run / "vantor_plan.md"),
            "# VANTOR plan: unavailable\n\ntactics.json, squad_players.json or the instruction-attribute config is missing\n\n");
  // An output folder that does not exist is not created.
  r = run_cli({"vantor-plan", "--data-dir", run.string(), "--output", (run / "some" / "new" / "plan.json").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists(run / "some"));
}

}  // namespace
}  // namespace fmk::testing
