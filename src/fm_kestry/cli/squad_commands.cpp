/*
 * Builds the squad report and the tactic builder report from one data directory and saves each as
 * JSON and Markdown. Both handlers resolve their options against run-directory defaults, let the
 * squad functions do the analysis, write the files and print one summary line. They are linked
 * only through files: the first passes the path of tactic_builder.json, which the second writes,
 * to the search-request builder. With default paths, tactic-builder must therefore run first if
 * its newest result is to count.
 */
#include "fm_kestry/cli/squad_commands.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/squad/tactic_builder.hpp"

namespace fmk::cli {

int squad_command(CommandContext& ctx) {
  const auto& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  squad::AnalyzeOptions options;
  options.tactic_name = args.text("tactic");
  options.position_fit_path = args.path("position_fit");
  const squad::SquadReport analysis = squad::analyze_squad_report(data_dir, options);
  const Json& report = analysis.summary();

  // Output defaults come from the run directory, not from data_dir, so choosing another data_dir
  // moves the inputs but not these three files.
  const fs::path output = args.path("output").value_or(paths::run_dir("squad_report.json"));
  const fs::path markdown = args.path("markdown_output").value_or(paths::run_dir("squad_report.md"));
  const fs::path requests_out =
      args.path("search_requests_output").value_or(paths::run_dir("search_requests.json"));
  analysis.write(output);
  atomic_write(markdown, analysis.markdown());

  const Json envelope =
      squad::build_search_requests(report, jget(report, "game_date"), data_dir / "tactic_builder.json");
  // The hash ties the requests to the save they came from; without save_context.json it stays
  // empty and the requests are still written.
  std::optional<std::string> sha;
  const fs::path context_path = data_dir / "save_context.json";
  if (file_identity(context_path)) sha = jstr(load_json_file(context_path), "save_sha256");
  const Json& requests = jget(envelope, "requests");
  // A missing or non-array "requests" value becomes an empty list, so the writer is handed an
  // array in either case.
  squad::write_search_requests(requests_out, requests.is_array() ? requests : Json::array(), sha);

  ctx.out << "ORREL squad report: " << jget(report, "best_xi").size() << " slots; gaps=" << jget(report, "gaps").size()
          << "; output=" << output.string() << "\n";
  return 0;
}

int tactic_builder_command(CommandContext& ctx) {
  const auto& args = ctx.args;
  const fs::path data_dir = args.path("data_dir").value_or(paths::run_dir());
  const fs::path formations = args.path("formations").value_or(squad::FORMATIONS_PATH());
  const Json report = squad::build_tactic_builder(data_dir, formations, args.path("position_fit"));
  const fs::path output = args.path("output").value_or(paths::run_dir("tactic_builder.json"));
  const fs::path markdown = args.path("markdown_output").value_or(paths::run_dir("tactic_builder.md"));

  // The match lens's handoff keeps every other item; an unreadable one is reported, not replaced.
  const fs::path handoff = data_dir / "handoff" / "orrel_to_vantor.json";
  std::optional<std::string> sha;
  if (const fs::path context = data_dir / "save_context.json"; file_identity(context))
    sha = jstr(load_json_file(context), "save_sha256");
  // The callback receives the existing handoff and returns its replacement. This runs before the
  // report files are written, so an exception here leaves them untouched.
  squad::update_handoff(handoff, [&](const Json& existing) {
    return squad::formation_framework_handoff(existing, jget(report, "formation_fit"), sha);
  });
  write_json_file(output, report);
  atomic_write(markdown, squad::render_tactic_builder_markdown(report));

  // With no saved tactic current_tactic is null, and the summary prints that in words instead of a
  // rank.
  const Json& current = jget(report, "current_tactic");
  const Json& rank = jget(current, "rank");
  ctx.out << "ORREL tactic builder: " << jget(report, "ranking").size() << " formations; current rank="
          << (current.is_null() ? std::string("no saved tactic") : value_text(rank)) << "; output=" << output.string()
          << "\n";
  return 0;
}

void install_squad_branches(BranchTable& table) {
  table["squad"] = squad_command;
  table["tactic-builder"] = tactic_builder_command;
  install_squad_history_branches(table);
  install_squad_weekly_branches(table);
}

}  // namespace fmk::cli
