// squad-snapshots and squad-development: the save snapshot archive, and development and succession
// over it.
#include <nlohmann/json.hpp>
#include <ostream>

#include "fm_kestry/cli/import_commands.hpp"
#include "fm_kestry/cli/squad_commands.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::cli {

// Works out the games directory, hands run_snapshots the import callbacks it needs, then inspects
// the returned JSON to decide whether an explicit refresh failed. Failures leave as exceptions; 0
// is the only value returned.
int squad_snapshots_command(CommandContext& ctx) {
  const std::optional<fs::path> choice = ctx.args.path("save_config");
  const Json local = load_json_file(choice ? *choice : paths::config_file(save_config::CONFIG_NAME));
  fs::path games_dir;
  if (auto given = ctx.args.path("games_dir")) {
    games_dir = *given;
  } else {
    const std::string save = jstr_or(local, "save_path", "");
    // Either slash style counts as a separator. "/games/a.fm" has its last one at 6 and gives
    // "/games"; "/a.fm" has it at 0, where one character is kept so the root "/" does not become
    // an empty path. A bare "a.fm" or an empty save_path gives ".".
    const size_t cut = save.find_last_of("\\/");
    games_dir = cut == std::string::npos ? fs::path(".") : fs::path(save.substr(0, cut == 0 ? 1 : cut));
  }
  if (!fs::is_directory(games_dir)) throw ValueError("Games directory does not exist: " + games_dir.string());
  squad::SnapshotRunOptions options;
  options.refresh = ctx.args.flag("refresh");
  options.save_choice = choice;
  options.out = &ctx.out;
  options.shared_import = shared_import;
  const fs::path scoring = *ctx.args.path("config");
  // The lambda holds scoring by reference, which works because run_snapshots is called while this
  // function's locals are alive. Options must not be stored for use after the return.
  options.import_for_archive = [&scoring](const fs::path& save, const std::string& sha,
                                          const adapters::SaveReport& report) {
    return import_for_archive(save, sha, report, scoring);
  };
  const Json result = squad::run_snapshots(games_dir, options);
  // An explicit refresh that could not archive the working save is a failure; the inventory is
  // already written.
  const Json& excluded = jget(result, "excluded");
  // All the conditions must hold: a refresh was asked for, the result has no "changed" key, no
  // manifest came back and at least one save was excluded. Without a refresh, exclusions are not
  // an error here.
  if (options.refresh && !result.contains("changed") && jget(result, "manifests").empty() && excluded.is_array() &&
      !excluded.empty())
  {
    // The stored reason leads with the error's kind ("ValueError: ..."), which is no text for people.
    std::string reason = jstr_or(excluded[0], "reason", "");
    // For "ValueError: bad header" the colon is at 10, the five characters before it are "Error"
    // and the first space comes after it, so 12 characters go and "bad header" remains. A prefix
    // containing a space, as in "Read Error: x", is ordinary text and is kept whole.
    if (const size_t colon = reason.find(": ");
        colon != std::string::npos && colon > 5 && reason.compare(colon - 5, 5, "Error") == 0 &&
        reason.find(' ') > colon)
      reason.erase(0, colon + 2);
    const std::string file = jstr_or(excluded[0], "file", "");
    throw RuntimeError(reason.empty() ? "The working save was not archived."
                                      : "The working save " + (file.empty() ? std::string() : file + " ") +
                                            "was not archived: " + reason);
  }
  return 0;
}

// Resolves the club and a snapshot manifest, builds development first and succession from it,
// renders both, and only then writes. A missing squad report or manifest degrades the result
// instead of stopping the command, but a missing club id stops it before any output.
int squad_development_command(CommandContext& ctx) {
  const auto& args = ctx.args;
  const fs::path squad_path = args.path("squad_report").value_or(paths::run_dir("squad_report.json"));
  const fs::path out_dir = args.path("output_dir").value_or(paths::run_dir());
  const fs::path rules = args.path("rules").value_or(paths::project_root() / "config" / "development_rules.json");
  const bool have_report = fs::is_regular_file(squad_path);
  const Json report = have_report ? load_json_file_view(squad_path) : Json::object();
  const fs::path context_path = out_dir / "save_context.json";
  const Json context = fs::is_regular_file(context_path) ? load_json_file(context_path) : Json::object();
  const Json club_uid = jget(context, "managed_club_uid");
  if (club_uid.is_null() || (club_uid.is_string() && club_uid.get<std::string>().empty()))
    throw ValueError(
        "ORREL development requires save_context.json managed_club_uid; refusing an unbounded whole-database report.");
  // Succession is made from the squad report: without it the console says which file was missing.
  if (!have_report) report_damaged_input(squad_path.string(), "there is no such file");
  // The label is only for messages: the club name, then the older-style "managed_club" text, then
  // the id itself. Matching is done on club_uid.
  std::string label = jstr_or(context, "managed_club_name", "");
  if (label.empty()) label = jstr_or(context, "managed_club", "");
  if (label.empty()) label = squad::id_text(club_uid).value_or("");

  // After this block exactly one of manifest and reason is set, and the code below relies on that:
  // a reason marks development as unavailable, a manifest means it can be measured.
  std::optional<fs::path> manifest;
  std::optional<std::string> reason;
  if (auto given = args.path("manifest")) {
    if (!fs::is_regular_file(*given)) {
      reason = "Snapshot manifest not found: " + given->string();
    } else {
      const auto clubs = squad::manifest_club_uids(load_json_file(*given));
      // A manifest that names no clubs is accepted; it is turned down only when it lists clubs and
      // ours is not among them.
      if (!clubs.empty() && !clubs.count(*squad::id_text(club_uid)))
        reason = "The snapshot manifest belongs to another club; development is not measured for " + label + ".";
      else
        manifest = *given;
    }
  } else {
    // With no manifest given, the search is by club id, and finding nothing is recorded as a
    // reason rather than thrown.
    manifest = squad::find_career_manifest(club_uid);
    if (!manifest)
      reason = "No save snapshots for this career (" + label +
               "). Development needs snapshots of earlier saves of the same career (squad-snapshots --refresh).";
  }

  // Called even without a manifest, so the report keeps its usual structure; the fields below then
  // override its status and explanation.
  Json development = squad::build_development(manifest, rules, club_uid, jget(context, "managed_team_id"), report);
  development["manifest"] = manifest ? Json(manifest->string()) : Json();
  if (reason) {
    development["status"] = "unavailable";
    development["reason"] = *reason;
    development["mode_message"] = "Development mode: unavailable. " + *reason;
  }
  ctx.out << "[squad-development] manifest=" << (manifest ? manifest->string() : std::string("none"))
          << (reason ? "; unavailable: " + *reason : std::string()) << "\n";

  // Must come after the status override above, because succession is built from the development
  // report as it stands here.
  const Json succession = have_report ? squad::build_succession(report, development, rules) : squad::unavailable_succession();
  // The reports name our players as the squad report marks them.
  const availability::Roster roster = have_report ? squad::report_roster(report) : availability::Roster{};
  const std::string development_md = squad::render_development(development, roster, succession);
  const std::string succession_md = squad::render_succession(succession, roster);
  // The sizes are checked on the finished texts before the first write, so if the guard throws,
  // the earlier reports and search requests remain as they were.
  squad::guard_report_sizes({{"development.json", development},
                             {"development.md", development_md},
                             {"succession.json", succession},
                             {"succession.md", succession_md}});

  fs::create_directories(out_dir);
  // Search requests are touched only when succession found gaps; otherwise an existing
  // search_requests.json is left alone.
  const Json& gaps = jget(succession, "gap_search_requests");
  if (gaps.is_array() && !gaps.empty()) {
    const std::optional<std::string> sha = jstr(context, "save_sha256");
    const fs::path requests_path = out_dir / "search_requests.json";
    // The requests already there are kept: a file of another shape is refused, never rebuilt without them.
    Json envelope;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present and goes to
    // the loader instead of being taken for an absent file.
    if (fs::exists(fs::symlink_status(requests_path, ec))) {
      envelope = load_json_file(requests_path);
      if (auto wrong = wrong_shape(envelope, {{"items", JsonKind::List},
                                              {"requests", JsonKind::List},
                                              {"save_sha256", JsonKind::Text}}))
        throw ValueError("Invalid " + requests_path.string() + ": " + *wrong);
      // Requests of another save are never carried into this one.
      if (jstr(envelope, "save_sha256") != sha) envelope = Json();
    }
    // The envelope is null when there was no file or when its save hash differed from the current
    // one. Two absent hashes compare equal, so such a file is kept and merged into.
    if (envelope.is_null())
      envelope = squad::build_search_requests(report, jget(report, "game_date"), out_dir / "tactic_builder.json");
    squad::write_search_requests(requests_path, squad::merge_gap_requests(envelope, gaps, report), sha);
  }
  write_json_file(out_dir / "development.json", development);
  atomic_write(out_dir / "development.md", development_md);
  write_json_file(out_dir / "succession.json", succession);
  atomic_write(out_dir / "succession.md", succession_md);
  ctx.out << jstr_or(development, "mode_message", "") << "\n"
          << "ORREL development and succession reports written to " << out_dir.string() << "\n";
  // Unavailable development still returns 0, since the reports were written and carry the reason;
  // refusals leave as exceptions.
  return 0;
}

void install_squad_history_branches(BranchTable& table) {
  table["squad-snapshots"] = squad_snapshots_command;
  table["squad-development"] = squad_development_command;
}

}  // namespace fmk::cli
