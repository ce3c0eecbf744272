#include "fm_kestry/cli/diagnose_command.hpp"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <ostream>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/command_blocks.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/findings_report.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/opposition/decision_log.hpp"

namespace fmk::cli {

namespace {

// The JSON file beside the input, as a record; an absent file is an empty record.
Json side_record(const fs::path& path) {
  if (!fs::exists(path)) return Json::object();
  Json j = load_json_file(path);
  return j.is_object() ? j : Json::object();
}

std::optional<std::string> text_of(const Json& record, std::string_view key) {
  const Json* v = jfind(record, key);
  if (!v) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : value_text(*v);
}

}  // namespace

int diagnose_command_timed(CommandContext& ctx, const StepTimer& step_done) {
  const ParsedArgs& args = ctx.args;
  auto done = [&](const std::string& step) {
    if (step_done) step_done(step);
  };
  const fs::path input = *args.path("input");
  const fs::path output = *args.path("output");
  const fs::path input_dir = input.has_parent_path() ? input.parent_path() : fs::path(".");
  const fs::path output_dir = output.has_parent_path() ? output.parent_path() : fs::path(".");

  // 1. Game date.
  const Json save_context = side_record(input_dir / "save_context.json");
  std::optional<std::string> game_date = args.text("game_date");
  if (!game_date) game_date = text_of(save_context, "game_date");

  // 2. The tables beside the input are independent: each is parsed on a thread of its own from the
  // start, and they are taken below in this order, so that the first failure in it is the one raised.
  struct Pending {
    std::optional<CompactTable>* slot;
    fs::path path;
    std::future<CompactTable> table;
  };
  std::optional<CompactTable> league, players, seasons, match_players, positions, fixtures;
  std::vector<Pending> pending;
  auto load = [&](std::optional<CompactTable>& slot, const std::optional<fs::path>& path, diagnosis::DiagnosisTable kind) {
    if (!path) return;
    pending.push_back({&slot, *path, beside(carry_read_context([p = *path, kind] {
                         return diagnosis::read_diagnosis_table(p, kind);
                       }))});
  };
  load(league, args.path("league_pool"), diagnosis::DiagnosisTable::LeagueRows);
  load(players, args.path("players"), diagnosis::DiagnosisTable::PlayerRows);
  load(seasons, args.path("team_season_stats"), diagnosis::DiagnosisTable::SeasonRows);
  load(match_players, args.path("match_players"), diagnosis::DiagnosisTable::Other);
  load(positions, args.path("league_positions"), diagnosis::DiagnosisTable::Other);
  if (fs::exists(input_dir / "fixtures.csv")) load(fixtures, input_dir / "fixtures.csv", diagnosis::DiagnosisTable::Other);

  // Input rows and the team they belong to.
  std::vector<Json> rows;
  {
    const CompactTable t = diagnosis::read_diagnosis_table(input, diagnosis::DiagnosisTable::Other);
    rows.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) rows.push_back(t.row_json(i));
  }
  std::optional<std::string> input_team;  // the one non-empty team id of the input rows, if there is one
  {
    std::set<std::string> teams;
    for (const auto& r : rows)
      if (const Json* t = jfind(r, "team_id"); t && !(t->is_string() && t->get_ref<const std::string&>().empty()))
        teams.insert(value_text(*t));
    if (teams.size() == 1) input_team = *teams.begin();
  }
  done("read " + input.filename().string());
  for (Pending& p : pending) {
    *p.slot = p.table.get();
    done("read " + p.path.filename().string());
  }
  // Our matches without a single league match record: the league's table lost its rows, and every
  // judgement against the league would be made without it.
  const bool played_any = std::any_of(rows.begin(), rows.end(), [](const Json& r) {
    const Json* played = jfind(r, "played");
    const std::string text = played ? casefold(value_text(*played)) : std::string("true");
    return text != "false" && text != "0" && text != "none" && !text.empty();
  });
  if (league && league->size() == 0 && played_any)
    report_damaged_input(args.path("league_pool")->string(), "it holds no match records, yet our team has played matches");

  // 3. The diagnosis.
  diagnosis::DiagnoseInputs in;
  in.window = args.text("window").value_or("season");
  in.league_rows = league ? &*league : nullptr;
  in.player_rows = players ? &*players : nullptr;
  in.team_season_stats = seasons ? &*seasons : nullptr;
  in.match_player_rows = match_players ? &*match_players : nullptr;
  in.league_positions = positions ? &*positions : nullptr;
  in.fixture_rows = fixtures ? &*fixtures : nullptr;
  in.game_date = game_date;
  in.output_dir = output_dir;
  in.step_done = [&](std::string_view step) { done(std::string(step)); };
  if (league) in.league_cache = std::make_shared<diagnosis::FieldCache>();
  Json d = diagnosis::diagnose_rows(rows, in);
  // 5-6. Set pieces; slot join, tactic choice and role execution: guarded, for the team of step 4.
  diagnosis::attach_join_blocks(d, input_team, match_players ? &*match_players : nullptr, players ? &*players : nullptr,
                                league ? &*league : nullptr, output_dir, done);

  // 4. The team and the competition of the steps that join the rows above to the managed squad.
  [[maybe_unused]] const std::optional<std::string> team_id =
      jfind(d, "team_id") ? std::optional<std::string>(value_text(d["team_id"])) : input_team;
  [[maybe_unused]] const Json competition_id = jget(d, "diagnosis_competition_id");

  // 7. The league calibration's audit copy, over the senior men's leagues when the hierarchy knows this save.
  if (league || seasons) {
    std::optional<std::string> build;
    if (const fs::path probe = paths::work("save-probe", "report.json"); fs::exists(probe)) {
      const Json report = load_json_file(probe);  // named: `b` points into it
      if (const Json* b = jfind(jget(report, "container"), "build"))
        build = b->is_string() ? b->get<std::string>() : value_text(*b);
    }
    std::shared_ptr<const Json> hierarchy;
    if (fs::exists(leagues::default_hierarchy_path())) hierarchy = leagues::load_hierarchy();
    diagnosis::TeamRows season_view = seasons ? diagnosis::TeamRows(&*seasons) : diagnosis::TeamRows();
    diagnosis::TeamRows league_view = league ? diagnosis::TeamRows(&*league) : diagnosis::TeamRows();
    league_view.share_cache(in.league_cache);  // the gate has read these rows' fields already
    if (hierarchy && jfind(*hierarchy, "leagues") && !jget(*hierarchy, "leagues").empty() &&
        ((seasons && leagues::matches_hierarchy(*seasons, *hierarchy)) ||
         (league && leagues::matches_hierarchy(*league, *hierarchy)))) {
      if (seasons) season_view = season_view.narrowed(leagues::filter_rows(*seasons, *hierarchy, "ALL_MEN").rows);
      if (league) league_view = league_view.narrowed(leagues::filter_rows(*league, *hierarchy, "ALL_MEN").rows);
    }
    const Json settings = diagnosis::_load_config();
    const diagnosis::TeamRows player_view = players ? diagnosis::TeamRows(&*players) : diagnosis::TeamRows();
    diagnosis::CalibrationOptions options;
    options.save_build = build;
    Json calibration = diagnosis::build_calibration(
        diagnosis::prepare_gate_data(diagnosis::join_team_expectation(season_view, player_view, settings),
                                     diagnosis::join_team_expectation(league_view, player_view, settings), settings),
        options);
    if (hierarchy) calibration["league_hierarchy_sha256"] = jget(*hierarchy, "built_from_save_sha256");
    const fs::path target = output_dir / "calibration.json";
    write_json_file(target, calibration);
    d["vantor_calibration_ref"] = target.string();
    done("calibration");
  }

  // 8. The change plan, the coach's call, the handoff to the squad lens and the experiments.
  if (args.flag("changes")) {
    diagnosis::ChangeStep step;
    step.output_dir = output_dir;
    step.history_dir = *args.path("vt_history");
    step.change_plan_output = args.path("change_plan_output");
    step.save_sha256 = text_of(save_context, "save_sha256");
    step.season_rows = seasons ? &*seasons : nullptr;
    step.season_path = args.path("team_season_stats");
    step.err = &ctx.err;
    // A change the manager accepted on this save is the plan from then on.
    std::ostringstream said_below;  // the log's own warnings are printed once, where it is read below
    step.accepted = diagnosis::accepted_changes(step.save_sha256, *args.path("decision_log"), said_below);
    diagnosis::run_change_step(d, step);
    done("change plan");
  }

  // 9. Decisions recorded earlier for this save.
  const fs::path log = *args.path("decision_log");
  // A later decision on the same change replaces the earlier one: only those that stand are counted.
  d["previous_decisions"] =
      diagnosis::standing_decisions(opposition::_decision_history(text_of(save_context, "save_sha256"), log, ctx.err));
  done("decision log");

  // 10. The record, written whole or not at all.
  write_json_file(output, d);
  done("write");
  // The findings report beside it, last.
  atomic_write(output.parent_path() / "diagnosis.md",
               diagnosis::render_vantor_findings(d, availability::Roster::read(input_dir)));
  done("report");

  // 11.
  ctx.out << "VANTOR static diagnosis: " << value_text(jget(d, "status")) << "; matches=" << value_text(jget(d, "match_count"))
          << "; output=" << output.string() << std::endl;
  return 0;
}

int diagnose_command(CommandContext& ctx) { return diagnose_command_timed(ctx, {}); }

void install_diagnose_branches(BranchTable& table) { table["diagnose"] = diagnose_command; }

}  // namespace fmk::cli
