/*
 * Adds two blocks to a diagnosis record in place: the set-piece profile first, then the slot join
 * with tactic usage, tactic choice and role execution. The managed team's id is settled before
 * either and handed to both. The join runs in two passes, because the tactic is chosen from starts
 * that must first be assigned without one. Caught errors end as "unavailable" records, and the
 * role_execution.json on disk is written or removed to agree with the record.
 */
#include "fm_kestry/diagnosis/command_blocks.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/role_execution.hpp"
#include "fm_kestry/diagnosis/set_pieces.hpp"
#include "fm_kestry/diagnosis/slot_join.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"

namespace fmk::diagnosis {

namespace {

constexpr const char* kExecutionNote =
    "proxy: slot join, season per-90 role outputs and role attribute scores; per-match role behaviour and tactical "
    "value unavailable";

// Null becomes no value, so callers can choose their own default; a string is taken unchanged and
// other types go through value_text.
std::optional<std::string> text_or_none(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.is_string() ? v.get<std::string>() : value_text(v);
}

// A tactic without a slot, or with an empty one, counts as the first team's. "0.0" is accepted
// beside "0" because a slot may arrive as a floating-point number.
bool first_team(const Json& tactic) {
  const Json* slot = jfind(tactic, "team_slot");
  if (!slot) return true;
  const std::string s = slot->is_string() ? slot->get<std::string>() : value_text(*slot);
  return s.empty() || s == "0" || s == "0.0";
}

void run_join_block(Json& d, const std::optional<std::string>& team_id, const CompactTable* match_player_rows,
                    const CompactTable* player_rows, const CompactTable* league_rows, const fs::path& output_dir,
                    const BlockTimer& done) {
  // 1-2. Match positions and the managed team's tactics.
  std::optional<CompactTable> read_rows;
  // The caller's rows win over the CSV. `rows` may point into `read_rows`, so that optional has to
  // live until the last join below.
  const CompactTable* rows = match_player_rows;
  if (!rows && probe_exists(output_dir / "match_positions.csv")) {
    read_rows = read_diagnosis_table(output_dir / "match_positions.csv", DiagnosisTable::Other);
    rows = &*read_rows;
  }
  // With neither rows nor a file, the join still runs, on an empty table.
  const CompactTable empty;
  if (!rows) rows = &empty;
  Json tactics = Json::array();
  if (probe_exists(output_dir / "tactics.json")) {
    const Json doc = load_json_file(output_dir / "tactics.json");
    for (const auto& t : jget(doc, "tactics"))
      if (first_team(t)) tactics.push_back(t);
  }
  // 3.
  if (!team_id) throw ValueError("diagnosis input does not identify one managed team");
  const std::optional<std::string> competition = text_or_none(jget(d, "diagnosis_competition_id"));

  // 4. The starts alone choose the tactic actually played.
  const Json starts = assign_match_positions(*rows, nullptr, team_id, competition);
  d["tactic_usage"] = tactic_usage(starts, tactics);
  auto [tactic, choice] = choose_tactic(tactics, d["tactic_usage"]);
  d["tactic_choice"] = std::move(choice);
  // 5.
  Json join = assign_match_positions(*rows, tactic, team_id, competition);
  // Copied, not moved: match_assignments and start_rule are read from `join` again for the file.
  d["role_slot_join"] = join;
  if (done) done("slot join");

  // 6.
  Json execution = build_role_execution(join, tactic, player_rows, *team_id, competition.value_or(""), league_rows);
  d["role_execution_status"] = kExecutionNote;
  d["role_group_assignments"] = jfind(execution, "group_assignments") ? execution["group_assignments"] : Json::array();
  Json summary = Json::array();
  for (const auto& p : jget(execution, "players")) {
    Json classes = Json::array();
    for (const auto& f : jget(p, "failure_classes")) classes.push_back(jget(f, "class"));
    // The recommendation is nested twice: the outer object holds the finding, the inner one the
    // ladder and reason.
    const Json& rec = jget(jget(p, "recommendation"), "recommendation");
    summary.push_back({{"player", jget(p, "player")},
                       {"classes", std::move(classes)},
                       {"finding", jget(jget(p, "recommendation"), "finding")},
                       {"ladder", jget(rec, "ladder")},
                       {"reason", jget(rec, "reason")}});
  }
  d["role_execution_summary"] = std::move(summary);
  // Added after the summary is built, so the file stands alone with the assignments and start rule
  // behind its findings.
  execution["match_assignments"] = join["match_assignments"];
  execution["start_rule"] = join["start_rule"];
  execution["note"] = kExecutionNote;
  write_json_file(output_dir / "role_execution.json", execution);
  if (done) done("role execution");
}

}  // namespace

void attach_set_pieces(Json& d, const std::optional<std::string>& team_id, const CompactTable* player_rows,
                       const CompactTable* league_rows, const fs::path& output_dir, const BlockTimer& done) {
  // Without the team or either table no `set_pieces` key is written and `done` is not called,
  // unlike a failure, which records a reason.
  if (!team_id || !player_rows || !league_rows) return;
  auto failed = [&](const Error& e) {
    d["set_pieces"] = {{"status", "unavailable"}, {"reason", "set-piece profile failed: " + e.text()}};
  };
  // Error kinds other than these three pass through to the caller.
  try {
    const std::string competition = text_or_none(jget(d, "diagnosis_competition_id")).value_or("");
    const auto season_start = text_or_none(jget(jget(d, "current_season_split"), "season_start"));
    d["set_pieces"] = set_pieces::profile(*player_rows, *league_rows, *team_id, competition, season_start,
                                          set_pieces::load_assigned(output_dir, *team_id));
  } catch (const OSError& e) {
    failed(e);
  } catch (const ValueError& e) {
    failed(e);
  } catch (const KeyError& e) {
    failed(e);
  }
  if (done) done("set pieces");
}

void attach_role_execution(Json& d, const std::optional<std::string>& team_id, const CompactTable* match_player_rows,
                           const CompactTable* player_rows, const CompactTable* league_rows, const fs::path& output_dir,
                           const BlockTimer& done) {
  std::optional<std::string> error;
  try {
    run_join_block(d, team_id, match_player_rows, player_rows, league_rows, output_dir, done);
  } catch (const Error& e) {
    // A Runtime error is not treated as bad join input: it goes on to the caller, and the fallback
    // record below is not written.
    if (e.kind() == ErrorKind::Runtime) throw;
    error = e.text();
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
  }
  if (!error) return;
  // Replaces whatever the failed run had already stored under these four keys. tactic_usage and
  // tactic_choice are not reset, so they stay if the failure came after them.
  d["role_slot_join"] = {{"status", "unavailable"},
                         {"players", Json::array()},
                         {"match_assignments", Json::array()},
                         {"unassigned_count", 0},
                         {"reason", "join inputs unavailable or invalid: " + *error}};
  d["role_execution_status"] = "unavailable";
  d["role_group_assignments"] = Json::array();
  d["role_execution_summary"] = Json::array();
  // Removes a file left by an earlier run, which would contradict the unavailable record. The
  // error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove(output_dir / "role_execution.json", ec);
  if (done) done("role execution");
}

void attach_join_blocks(Json& d, const std::optional<std::string>& input_team, const CompactTable* match_player_rows,
                        const CompactTable* player_rows, const CompactTable* league_rows, const fs::path& output_dir,
                        const BlockTimer& done) {
  // The diagnosis's own id takes precedence, as text; the caller's is used when the key is absent.
  const std::optional<std::string> team_id = jfind(d, "team_id") ? std::optional<std::string>(value_text(d["team_id"])) : input_team;
  attach_set_pieces(d, team_id, player_rows, league_rows, output_dir, done);
  attach_role_execution(d, team_id, match_player_rows, player_rows, league_rows, output_dir, done);
}

}  // namespace fmk::diagnosis
