/*
 * Declares the program's command line in one place: the global options, then one block per command
 * with its arguments, accepted values, limits and default paths. Nothing runs here. A parsed
 * command is looked up by name in the branch table, and its handler reads values by option name
 * with dashes turned to underscores, so --data-dir is read as data_dir. Many defaults form a chain
 * in the run folder, where one command's output file is the next one's input. Renaming a command,
 * option or default file therefore affects handlers and other blocks too.
 */
#include "fm_kestry/cli/command_table.hpp"

#include <cstdlib>

#include "fm_kestry/paths.hpp"

namespace fmk::cli {

namespace fs = std::filesystem;

namespace {

const char* const kDescription = "Offline Football Manager export analysis CLI";
// The adjacent literals join into one string. The groups are typed by hand and nothing ties them
// to the add_command calls below, so a new or renamed command has to be entered here separately.
const char* const kEpilog =
    "Department commands:\n"
    "  KESTRY: import, map, score, shortlist, recommend, scout, role-search, similar, recruitment-review\n"
    "  VANTOR: diagnose, vantor-plan, team-instructions, opponent, decide\n"
    "  ORREL: squad, squad-scan, squad-development, squad-report, tactic-builder, staff, staff-plan\n"
    "  Workspace: import-save, squad-snapshots, kestry-handoff, ky-staff, ui, i18n-build";

// Two spellings of the pools are accepted, and nothing in this table turns one into the other.
// These vectors are filled during static initialisation, so parser() must not be called from
// another file's static initialiser, where they could still be empty.
const std::vector<std::string> kLeaguePools{"top5",  "top10",  "top15",  "top20",  "all",     "custom",
                                            "TOP_5", "TOP_10", "TOP_15", "TOP_20", "ALL_MEN", "CUSTOM"};
// The windows are text, including "500" and "1000", because they share one list with "same" and
// "any".
const std::vector<std::string> kReputationWindows{"same", "500", "1000", "any"};
const std::vector<std::string> kModes{"realism", "analytical"};
const std::vector<std::string> kGenders{"men", "women", "all"};

// What a numeric option may be: beyond these a value is a typing slip, refused naming the option.
constexpr double kMostRows = 1e6;     // rows or candidates to list
constexpr double kOldest = 100;       // ages in years
// One ceiling serves fees, wages and compensation alike, so changing it moves the limit in
// role-search, staff and ky-staff search together.
constexpr double kMostMoney = 1e12;   // euros

}  // namespace

fs::path _vt_history_default() {
  const char* v = std::getenv(VT_HISTORY_ENV);
  // getenv returns null for an unset variable, so the pointer is tested before its first character
  // is read. A variable set to an empty string fails the second test and falls through to the work
  // folder.
  if (v && *v) return fs::path(v);
  return paths::work("vt_history");
}

std::unique_ptr<Parser> parser() {
  const fs::path root = paths::project_root();
  const fs::path run = paths::run_dir();
  // Worked out once and handed to both vantor-plan and diagnose, so the two commands share one
  // history folder unless the user overrides it on one of them.
  const fs::path vt_history = _vt_history_default();
  const fs::path decision_log = paths::work("decisions.json");
  auto in_run = [&](const char* name) { return run / name; };
  auto shipped = [&](const char* name) { return root / "config" / name; };
  auto user_config = [&](const char* name) { return paths::config_file(name, root); };

  auto p = std::make_unique<Parser>(PROG, kDescription, kEpilog);
  p->opt("--config").path().def_path(shipped("scoring.json")).says("Role and scoring configuration file");
  p->opt("--mode").pick(kModes).says("Field visibility mode");
  // Called before the first add_command, as in the ky-staff block. The two levels use different
  // names, command and ky_staff_action, which keeps the outer choice apart from the inner one.
  p->subcommands("command");

  // The explicit return type matters: a plain lambda would return a copy of the Argument, and help
  // text chained on by opponent and ui would be set on that copy instead of the registered option.
  auto data_dir = [&](Parser& c) -> Argument& { return c.opt("--data-dir").path().def_path(run); };

  {
    Parser& c = p->add_command("import", "Import a CSV/HTML table into a normalized intermediate CSV");
    c.pos("input").path();
    // This is also scout's default input, so import followed by a bare scout works without naming
    // a file. Change both together.
    c.opt({"-o", "--output"}).path().def_path(in_run("imported.csv"));
  }
  {
    Parser& c = p->add_command("import-save", "Import an experimental FM27 save into canonical CSV");
    c.opt("--save-config").path().def_path(user_config("local_save.json"));
    c.opt("--scope").pick({"all", "managed-club"}).def(std::string("all"));
    c.opt("--kind").pick({"overall", "league", "cup", "continental"}).def(std::string("overall"));
    c.opt("--min-minutes").integer();
    // A different name from import's default output, so running both commands with defaults leaves
    // two files rather than one overwriting the other.
    c.opt({"-o", "--output"}).path().def_path(in_run("fm27-import.csv"));
    c.flag("--force").says("Ignore the import-save cache and re-read the save");
    c.opt("--gender").pick(kGenders).def(std::string("men")).hide();
  }
  {
    Parser& c = p->add_command("squad-snapshots", "Archive read-only FM27 career snapshots");
    c.opt("--games-dir").path().says("Games directory; defaults to the configured save's parent");
    c.flag("--refresh").says("Read only the configured 1.fm save and rebuild changed snapshot data");
    // No default path is set, unlike the same option in import-save. An omitted option stays
    // without a value here, and the help text only describes the fallback.
    c.opt("--save-config").path().says("Save choice file; defaults to local_save.json in the configuration folder");
  }
  {
    Parser& c = p->add_command("map", "Map source headers to canonical fields and write a mapping report");
    c.pos("input").path();
    c.opt({"-o", "--output"}).path().def_path(in_run("mapped.csv"));
    c.opt("--overrides").path();
    c.opt("--role").says("List fields used by this profile in the mapping report");
  }
  {
    Parser& c = p->add_command("score", "Score by role profile and select the top research candidates");
    c.pos("input").path();
    c.opt("--role");
    c.opt("--need").path().says("Optional structured recruitment need JSON");
    // Defaults are written in the type of their option throughout the table: int64_t for integer
    // options, double for number options and std::string for picks.
    c.opt("--candidate-pool").integer().within(1, kMostRows).def(int64_t{300});
    c.opt("--league-pool").pick(kLeaguePools).def(std::string("all"));
    c.opt("--leagues").says("Semicolon-separated league ids, mapped competition names, or club:<name> entries");
    c.opt("--club-reputation").pick(kReputationWindows).def(std::string("any"));
    c.opt("--managed-club-reputation").number().def(7239.0);
    c.opt("--min-minutes").integer();
    c.opt("--field-status").path();
    c.opt({"-o", "--output"}).path().def_path(in_run("scored.csv"));
    c.opt("--html").path().def_path(in_run("scored.html"));
    // Hidden from help, and its default is not uniform: score starts from all, while import-save
    // and scout start from men.
    c.opt("--gender").pick(kGenders).def(std::string("all")).hide();
  }
  {
    Parser& c = p->add_command("scout", "Run cohort-based recruitment scouting");
    c.pos("input").path().optional().def_path(in_run("imported.csv"));
    c.opt("--role");
    c.opt("--position").says(
        "Filter to one position code and validate role eligibility (for example GK, DC, DM, MC, AMC, ST, DL, DR, "
        "ML, MR, AML, AMR)");
    c.opt("--request");
    c.flag("--list-requests");
    c.opt("--league-pool").pick(kLeaguePools).def(std::string("all"));
    c.opt("--leagues");
    c.opt("--club-reputation").pick(kReputationWindows).def(std::string("any"));
    c.opt("--include-leagues").says("Semicolon-separated competition ids or exact game names");
    c.opt("--exclude-leagues").says("Semicolon-separated competition ids or exact game names");
    c.opt("--include-countries").says("Semicolon-separated country names");
    c.opt("--exclude-countries").says("Semicolon-separated country names");
    // Scout has its own mode option besides the global one. Both draw on the same list and neither
    // sets a default, so the table itself never chooses a mode.
    c.opt("--mode").pick(kModes);
    c.opt("--field-status").path();
    data_dir(c);
    // --top 0 writes the report and its candidate count with no listed rows.
    c.opt("--top").integer().within(0, kMostRows).def(int64_t{50});
    // No default for either report path, unlike score, which always receives a CSV and an HTML
    // path.
    c.opt({"-o", "--output"}).path();
    c.opt("--html").path();
    c.opt("--gender").pick(kGenders).def(std::string("men")).hide();
  }
  {
    Parser& c = p->add_command("role-search", "Position -> IP role player search over every exported player");
    c.opt("--position").require();
    c.opt("--role").require();
    // A list of its own, narrower than kLeaguePools: only the upper-case names and no custom pool,
    // so top15 is refused here although score accepts it.
    c.opt("--league-pool").pick({"TOP_5", "TOP_10", "TOP_15", "TOP_20", "ALL_MEN"}).def(std::string("TOP_15"));
    c.opt("--age-min").integer().within(0, kOldest);
    c.opt("--age-max").integer().within(0, kOldest);
    c.opt("--max-fee-eur").number().within(0, kMostMoney);
    c.flag("--within-budget");
    c.opt("--sort")
        .pick({"player_quality", "attribute_score", "performance_score", "age", "fee_eur", "xi_gain"})
        .def(std::string("player_quality"));
    data_dir(c);
    c.opt({"-o", "--output"}).path();
  }
  {
    Parser& c = p->add_command("vantor-plan", "VANTOR: statistics + attribute fit plan from an existing diagnosis.json");
    data_dir(c);
    c.opt("--output").path();
    c.opt("--vt-history").path().def_path(vt_history).says("VANTOR since-last-analysis snapshots");
  }
  {
    Parser& c = p->add_command("team-instructions", "VANTOR: team instructions decoded from the save + intent check");
    data_dir(c);
    c.opt("--output").path();
  }
  {
    Parser& c = p->add_command("recruitment-review", "Review dated recruitment evidence and outcomes");
    c.opt("--role");
    c.opt("--since").says("Include scout history from this game date onward (YYYY-MM-DD)");
    data_dir(c);
  }
  {
    Parser& c = p->add_command("kestry-handoff", "Write explained reports and the KESTRY-to-ORREL handoff");
    data_dir(c);
  }
  {
    Parser& c = p->add_command("similar", "Find players with similar standardized Kestry profiles");
    c.pos("player_id");
    c.opt("--pool").path().def_path(in_run("scored.csv"))
        .says("Scored CSV already filtered to the desired league and club-reputation windows");
    // The lower limit is 1, so --top 0 is refused here and in shortlist and recommend, whereas
    // scout allows it.
    c.opt("--top").integer().within(1, kMostRows).def(int64_t{10});
    c.opt({"-o", "--output"}).path().def_path(in_run("similar.json"));
  }
  {
    Parser& c = p->add_command("shortlist", "Create a ranked shortlist");
    c.pos("input").path().optional().def_path(in_run("scored.csv"));
    c.opt("--top").integer().within(1, kMostRows).def(int64_t{50});
    c.opt({"-o", "--output"}).path().def_path(in_run("shortlist.csv"));
    c.opt("--html").path().def_path(in_run("shortlist.html"));
    c.opt("--request").says("ORREL handoff request ID");
    // The squad command writes its search requests to this same default path, so a request ID from
    // a default squad run can be looked up without naming the file.
    c.opt("--requests-file").path().def_path(in_run("search_requests.json"))
        .says("ORREL request file (relative paths are resolved from the project root)");
  }
  {
    Parser& c = p->add_command("recommend", "Report top research candidates from a shortlist or score file");
    c.pos("input").path().optional().def_path(in_run("shortlist.csv"));
    c.opt("--top").integer().within(1, kMostRows).def(int64_t{10});
    c.opt({"-o", "--output"}).path().def_path(in_run("recommendations.csv"));
    c.opt("--html").path().def_path(in_run("recommendations.html"));
    c.flag("--synthetic").says("Label output as synthetic demo data");
    c.opt("--field-status").path();
  }
  {
    Parser& c = p->add_command("diagnose", "Run static VANTOR diagnosis on team-match CSV");
    // The folder of this file matters as well: the handler looks beside it for save_context.json
    // and fixtures.csv. For data/team_matches.csv it tries data/fixtures.csv, and a bare file name
    // means the current folder.
    c.pos("input").path().says("team_matches.csv or compatible match CSV");
    c.opt("--players").path().says("Optional player season/match CSV");
    // A file path here, not a pool name as in score and scout. If the table has no rows although
    // the input shows played matches, the handler reports it as damaged input.
    c.opt("--league-pool").path().says("Optional same-competition team_match_stats.csv");
    c.opt("--team-season-stats").path().says("Optional league-screen team_season_stats.csv");
    c.opt("--league-positions").path().says("Optional explicit league table membership CSV");
    c.opt("--match-players").path().says("Optional decoded player-match positions for personnel evidence");
    c.opt("--change-plan-output").path().says("Optional separate JSON path for the change plan");
    // Required, so the handler's own fallback to season is not reached through this table. The
    // value is read as text, even for 3, 5 and 10.
    c.opt("--window").pick({"3", "5", "10", "season"}).require();
    // When given, it wins over the game_date in save_context.json, which is read only as a
    // fallback.
    c.opt("--game-date").says("Saved game's current date; excludes later fixtures even if their played flag is stale");
    // Without this flag the handler skips the change step, and --change-plan-output and
    // --vt-history have no effect. The decision log is read either way.
    c.flag("--changes").says("Include conservative change-minimization plan and recruitment need");
    // The same default file that decide writes to. A decision recorded there for this save comes
    // back in the next diagnosis, and an accepted change feeds the change plan.
    c.opt("--decision-log").path().def_path(decision_log).says("Local opposition decision history");
    c.opt("--vt-history").path().def_path(vt_history)
        .says("VANTOR since-last-analysis snapshots (league team totals per game date)");
    // The folder of this path also receives diagnosis.md, and calibration.json when league or
    // season rows are given. Those names are fixed: runs with out/a.json and then out/b.json keep
    // both records but leave only the second out/diagnosis.md.
    c.opt({"-o", "--output"}).path().def_path(in_run("diagnosis.json"));
  }
  {
    Parser& c = p->add_command("opponent", "Build a static VANTOR opponent match plan");
    c.pos("report").path().optional().says("Optional opponent CSV, HTML or structured JSON report");
    c.opt("--opponent").says("Opponent team ID or name; defaults to the next saved fixture");
    c.opt("--our-diagnosis").path().says("Optional diagnosis JSON to include as context");
    data_dir(c).says("Directory containing local save exports");
    c.opt("--output").path().def_path(in_run("match_plan.json"));
    c.opt("--markdown-output").path().def_path(in_run("match_plan.md"));
  }
  {
    Parser& c = p->add_command("decide", "Record an opposition cause decision for the current save");
    // Free text at this level, because the valid ids come from the cause and family configuration
    // files at run time. The handler refuses an unknown id and lists the known ones.
    c.pos("cause_id");
    c.pos("decision").pick({"accepted", "rejected", "later"});
    c.opt("--note");
    // The handler reads save_context.json here to file the decision under its save_sha256. With no
    // such file the decision is recorded without a save; a file lacking that text stops the
    // command before anything is recorded.
    data_dir(c);
    c.opt("--decision-log").path().def_path(decision_log);
  }
  {
    Parser& c = p->add_command("squad", "Run ORREL Best XI, depth, weak-position and succession analysis");
    data_dir(c);
    c.opt("--tactic").says("Exact team-slot-0 tactic name; defaults to its first tactic");
    // The tactic-builder command defaults to this same shipped file, so an edit to it affects both
    // commands.
    c.opt("--position-fit").path().def_path(shipped("squad_position_fit.json"));
    c.opt("--output").path().def_path(in_run("squad_report.json"));
    c.opt("--markdown-output").path().def_path(in_run("squad_report.md"));
    c.opt("--search-requests-output").path().def_path(in_run("search_requests.json"));
  }
  {
    Parser& c = p->add_command("squad-development", "Build snapshot-based development and succession reports");
    c.opt("--manifest").path().says("Snapshot manifest; default: the career whose latest snapshot is the managed club");
    // Defaults to the report that squad writes, so squad has to run first unless another report is
    // named.
    c.opt("--squad-report").path().def_path(in_run("squad_report.json"));
    c.opt("--rules").path().def_path(shipped("development_rules.json"));
    c.opt("--output-dir").path().def_path(run);
  }
  {
    Parser& c = p->add_command("tactic-builder", "Rank template formations for the current ORREL squad");
    data_dir(c);
    c.opt("--formations").path().def_path(shipped("formations.json"));
    c.opt("--position-fit").path().def_path(shipped("squad_position_fit.json"));
    c.opt("--output").path().def_path(in_run("tactic_builder.json"));
    c.opt("--markdown-output").path().def_path(in_run("tactic_builder.md"));
  }
  {
    Parser& c = p->add_command("staff", "Report staff quotas, staff recommendations, and coaching assignment templates");
    data_dir(c);
    c.opt("--tags").path().def_path(user_config("staff_job_tags.json"));
    c.opt("--club-reputation").pick(kReputationWindows).def(std::string("any"));
    c.opt("--max-wage").number().within(0, kMostMoney);
    c.opt("--contract-before");
    c.opt("--output").path().def_path(in_run("staff_report.json"));
    c.opt("--markdown-output").path().def_path(in_run("staff_report.md"));
  }
  {
    Parser& c = p->add_command("ky-staff", "Rank staff recruitment candidates for an exact role (KESTRY)");
    // A second level of commands: the role, data folder and outputs are declared on each action
    // rather than on ky-staff itself, so they belong after the action name.
    c.subcommands("ky_staff_action");
    auto outputs = [](Parser& a) {
      a.opt("--output").path();
      a.opt("--markdown-output").path();
    };
    {
      Parser& a = c.add_command("search", "Search candidates for one staff role");
      a.opt("--role").require();
      data_dir(a);
      a.opt("--max-wage").number().within(0, kMostMoney);
      a.opt("--max-compensation").number().within(0, kMostMoney);
      a.flag("--available-now");
      a.flag("--unemployed-only");
      // The ceiling of 1200 months is 100 years.
      a.opt("--contract-ending-months").integer().within(0, 1200);
      a.negatable("--realistic-only");
      a.opt("--min-fit").number().within(0, 100);
      a.opt("--min-specialist-attribute").number().within(0, 20);
      a.opt("--min-common-coaching").number().within(0, 20);
      a.opt("--age-min").integer().within(0, kOldest);
      a.opt("--age-max").integer().within(0, kOldest);
      a.opt("--reputation-window").pick(kReputationWindows);
      outputs(a);
    }
    {
      Parser& a = c.add_command("compare", "Compare two or more candidates for one staff role");
      a.opt("--role").require();
      a.pos("uids").one_or_more();
      data_dir(a);
      outputs(a);
    }
    {
      Parser& a = c.add_command("upgrade", "Compare current managed-club staff with role candidates");
      a.opt("--role").require();
      data_dir(a);
      outputs(a);
    }
  }
  {
    Parser& c = p->add_command("ui", "Start the offline local dashboard in the browser");
    c.opt("--port").integer().def(int64_t{8765})
        .says("Local HTTP port (0-65535; 0 selects an available port); server binds to 127.0.0.1");
    data_dir(c).says("Directory containing CLI outputs");
  }
  {
    Parser& c = p->add_command("watch", "Poll the local games folder and rerun analysis for a newer .fm save");
    c.opt("--games-dir").path().says("Folder containing .fm saves; defaults to configured save folder");
    c.opt("--interval").number().def(30.0).says("Polling interval in seconds (minimum 1)");
    c.flag("--once").says("Check once and exit");
  }
  // Needs no block, since the command takes no options and the returned reference is not used.
  p->add_command("i18n-build", "Build local UI and competition language caches from FM27 install files");
  {
    Parser& c = p->add_command("i18n-find", "Find exact English FM27 game-text keys for a UI label");
    c.pos("text").says("Exact English UI string to look up");
    c.opt("--install").path().says("FM27 install directory; defaults to config/local_game.json or the reader default");
  }
  {
    Parser& c = p->add_command("squad-scan", "Compare the two latest archived squad snapshots");
    c.opt("--career-id");
    // Stored as from_date, and --to as to_date, so the handler must ask for those names and not
    // for from or to.
    c.opt("--from").into("from_date");
    c.opt("--to").into("to_date");
    data_dir(c);
  }
  {
    Parser& c = p->add_command("squad-report", "Write the ORREL risk, health and weekly manager report");
    data_dir(c);
  }
  {
    Parser& c = p->add_command("squad-registration", "Build sourced squad registration guidance");
    data_dir(c);
    c.opt("--competition").pick({"uefa", "tff", "all"}).def(std::string("all"));
  }
  {
    Parser& c = p->add_command("staff-plan", "Build the ORREL staff structure and training plan");
    data_dir(c);
    // The staff command resolves the same user configuration file by default, so both commands
    // work from one set of tags.
    c.opt("--tags").path().def_path(user_config("staff_job_tags.json"));
    c.opt("--output").path().def_path(in_run("staff_plan.json"));
    c.opt("--markdown-output").path().def_path(in_run("staff_plan.md"));
  }
  // Ownership passes to the caller. The helper lambdas refer to locals of this function and end
  // with it, so they serve only while the table is being built.
  return p;
}

}  // namespace fmk::cli
