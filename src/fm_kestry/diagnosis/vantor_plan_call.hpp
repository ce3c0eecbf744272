#pragma once
// The coach's call as the diagnose command uses it: the plan (or its unavailable form), its
// override of the template change plan, and the command's change-plan step with its side files.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

// The coach's call over the run directory: stores this analysis's league snapshot, judges earlier
// trials and may record one. Raises on a missing required configuration key, a missing or invalid
// gate configuration and what its readers raise.
Json build_plan(const std::filesystem::path& run_dir, const Json& diagnosis, const std::filesystem::path& history_dir);
// The same; no history folder means the work folder's vt_history. `warnings` receives what the
// caller should print (history files that cannot be read and were left alone).
// `held_seasons`: the run directory's team_season_stats.csv as the caller has read it already (every
// column but the `_evidence` ones, cells as text), so that it is not read again.
// `accepted`: the changes (by their setting) the manager accepted on this save; the call that proposes
// one of them again says so and expects its player in the next match's eleven.
Json build_plan(const std::filesystem::path& run_dir, const Json& diagnosis,
                const std::optional<std::filesystem::path>& history_dir, std::vector<std::string>* warnings,
                const CompactTable* held_seasons = nullptr, const std::vector<std::string>* accepted = nullptr);

// The plan as a short Markdown report for the run directory's reader.
std::string render_markdown(const Json& plan);
// Where the call rests on the season's reading of an area the last matches read clear, the one sentence
// that says both; "" otherwise.
std::string season_over_recent(const Json& plan);

// The template change plan after the call: unchanged when the plan is unavailable or has no decision.
Json apply_to_change_plan(const Json& change_plan, const Json& plan);

// The plan, or the unavailable record when building it raises a file, value, key or type error.
Json guarded_plan(const std::filesystem::path& run_dir, const Json& diagnosis, const std::filesystem::path& history_dir,
                  std::vector<std::string>* warnings = nullptr, const CompactTable* held_seasons = nullptr,
                  const std::vector<std::string>* accepted = nullptr);

// The changes accepted on the save `save_sha256` that still stand in the decision log (a later
// decision on the same change replaces an earlier one); warnings on an unreadable log go to `err`.
std::vector<std::string> accepted_changes(const std::optional<std::string>& save_sha256,
                                          const std::filesystem::path& decision_log, std::ostream& err);

struct ChangeStep {
  std::filesystem::path output_dir;
  std::filesystem::path history_dir;
  std::optional<std::filesystem::path> change_plan_output;
  std::optional<std::string> save_sha256;
  const CompactTable* season_rows = nullptr;
  std::optional<std::filesystem::path> season_path;  // the file season_rows were read from
  std::ostream* err = nullptr;  // warnings of the coach's call
  std::vector<std::string> accepted;  // changes accepted on this save (decision log)
};

// The diagnose command's change step: stores `change_plan` and `vantor_plan` in the diagnosis and
// writes vantor_plan.json (and .md, or deletes it), the change-plan output, the squad-lens handoff
// and experiments.json when its history is non-empty.
void run_change_step(Json& diagnosis, const ChangeStep& step);

}  // namespace fmk::diagnosis
