/*
 * Turns a finished diagnosis into the stored change plan and the coach's call, and keeps the run
 * directory's side files in step with them. The change step drives the order: the template plan
 * first, then the guarded call, then the call laid over the template, and last the handoff and the
 * experiments. A failed call becomes an ordinary plan record with status unavailable, so the
 * writers and the override handle one kind of object either way. Warnings gather in a list and are
 * printed after the call.
 */
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/change_plan.hpp"
#include "fm_kestry/diagnosis/player_evidence.hpp"
#include "fm_kestry/diagnosis/vantor_context.hpp"
#include "fm_kestry/diagnosis/vantor_handoff.hpp"
#include "fm_kestry/opposition/decision_log.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;

Json guarded_plan(const fs::path& run_dir, const Json& diagnosis, const fs::path& history_dir,
                  std::vector<std::string>* warnings, const CompactTable* held_seasons,
                  const std::vector<std::string>* accepted) {
  auto unavailable = [&](const std::string& error) {
    // The console names the cause too: the analysis carries on without the coach's call.
    if (warnings) warnings->push_back("the coach's call is unavailable: " + error);
    return Json{{"status", "unavailable"}, {"reason", "vantor plan failed: " + error}, {"decision", nullptr}};
  };
  try {
    return build_plan(run_dir, diagnosis, std::optional<fs::path>(history_dir), warnings, held_seasons, accepted);
  } catch (const RuntimeError&) {
    // Handlers are tried from the top, so this one has to stay ahead of Error: a RuntimeError goes
    // on to the caller instead of becoming an unavailable plan.
    throw;
  } catch (const Error& e) {
    return unavailable(e.what());
  } catch (const nlohmann::json::exception& e) {
    return unavailable(e.what());
  }
}

std::vector<std::string> accepted_changes(const std::optional<std::string>& save_sha256, const fs::path& decision_log,
                                          std::ostream& err) {
  std::vector<std::string> out;
  // A standing decision counts when it is accepted and its cause_id is text; rejected ones and
  // those without an id are passed over.
  for (const Json& e : standing_decisions(opposition::_decision_history(save_sha256, decision_log, err)))
    if (jget(e, "decision") == "accepted" && jget(e, "cause_id").is_string()) out.push_back(e["cause_id"].get<std::string>());
  return out;
}

void run_change_step(Json& d, const ChangeStep& step) {
  Json change_plan = build_change_plan(d, nullptr, step.season_rows);
  d["change_plan"] = change_plan;

  // The call reads the run directory's season table: the one read for the diagnosis when it is that file.
  const CompactTable* held_seasons = nullptr;
  if (step.season_rows && step.season_path) {
    std::error_code ec;
    // With an error code the comparison does not throw: if either file is missing it gives false,
    // and the call reads the table from disk itself.
    if (fs::equivalent(*step.season_path, step.output_dir / "team_season_stats.csv", ec)) held_seasons = step.season_rows;
  }
  std::vector<std::string> warnings;
  const Json plan = guarded_plan(step.output_dir, d, step.history_dir, &warnings, held_seasons, &step.accepted);
  if (step.err)
    for (const std::string& w : warnings) *step.err << "Warning: " << w << std::endl;
  d["vantor_plan"] = plan;
  write_json_file(step.output_dir / "vantor_plan.json", plan);
  // The Markdown exists only for an available plan; an earlier one goes with an unavailable plan.
  if (jget(plan, "status") == "unavailable") {
    std::error_code ec;
    // The error code keeps a failed delete from stopping the step; a report that was not there is
    // no error.
    fs::remove(step.output_dir / "vantor_plan.md", ec);
  } else {
    atomic_write(step.output_dir / "vantor_plan.md", render_markdown(plan));
  }

  change_plan = apply_to_change_plan(change_plan, plan);
  d["change_plan"] = change_plan;
  if (step.change_plan_output) {
    // A bare file name has no parent, and creating an empty path would fail.
    if (step.change_plan_output->has_parent_path()) fs::create_directories(step.change_plan_output->parent_path());
    write_json_file(*step.change_plan_output, change_plan);
  }

  const Json causes = jfind(d, "causes") ? d["causes"] : Json::array();
  write_orrel_handoff(causes, step.output_dir / "handoff" / "vantor_to_orrel.json", step.save_sha256, std::nullopt,
                      [](const Json& questions, const Json& fired) { return coverage_answers(questions, fired); });

  if (const Json* ex = jfind(d, "experiments"); ex && ex->is_object()) write_experiments(*ex, step.output_dir / "experiments.json");
}

}  // namespace fmk::diagnosis
