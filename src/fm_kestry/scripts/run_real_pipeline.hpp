#pragma once
// One analysis of a save: the command line's dispatcher called in-process once per stage, in a fixed
// order, with the run's mode; after the import, a user run runs the stages that wait for none of each
// other side by side and prints what each said in that order. A user run (the dashboard) keeps going past failing stages and removes
// what they would have written; a developer run (the watcher, the driver's own command line) stops at
// the first failure and runs the developer checks after the stages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fmk::scripts::run_real_pipeline {

namespace fs = std::filesystem;

inline constexpr int BLOCKED_PREREQUISITE = 3;
// A user run that completed while some of its steps failed: the analysis is partial.
inline constexpr int FAILED_STEPS = 4;
// A user run in which a step failed for want of files or threads: nothing of it is published, the
// previous analysis stays whole.
inline constexpr int SHORT_OF_RESOURCES = 5;
// Written into the run directory by every user run that completes: its failed steps, each with its
// exit code and the files it would have made (removed), so that the pages can say which part failed.
inline constexpr std::string_view FAILED_STEPS_FILE = "failed_steps.json";

// Options that name a stage's output file, searched in this order.
inline constexpr std::string_view OUTPUT_OPTIONS[] = {"--output", "-o", "--markdown-output", "--change-plan-output"};

// The scout roles whose files go when the scout stage fails in a user run.
inline constexpr std::string_view SCOUT_ROLES[] = {"forward_finisher", "creator", "progressor", "ball_winner",
                                                   "keeper"};

struct PipelineStage {
  std::string label;
  std::vector<std::string> args;  // the stage's command line, starting with the command name
  bool optional_prerequisite = false;  // exit code 3 means a missing input: a blocked step, not a failure
};

// Files a stage must leave in the run directory, by label.
using RequiredOutputs = std::map<std::string, std::vector<std::string>, std::less<>>;
const RequiredOutputs& required_outputs();
// Further files a stage writes (not required of it), removed with its outputs when it fails. Histories
// such as experiments.json are never listed.
const RequiredOutputs& stale_products();

// The files an analysis of `out` keeps beside the run directory's, outside it: where each is, and its
// name in the kept copy (readers sent to the kept copy read them there).
std::vector<std::pair<std::string, std::string>> files_kept_beside(const fs::path& out);

// Takes an argument vector (global options first) and returns an exit code.
using Dispatcher = std::function<int(const std::vector<std::string>&)>;

struct BlockedStep {
  std::string label;
  std::optional<std::string> reason;
};

// The 23 stages in order. `save_config` is the save-choice file of the import stage; without one the
// configured local_save.json under the install root.
std::vector<PipelineStage> pipeline_stages(const fs::path& out, bool force,
                                           const std::optional<fs::path>& save_config = std::nullopt);

// The earlier stages each stage of a user run waits for after the import, by label: the ones whose
// files it reads or pools from the run directory, that rewrite a file it writes or reads, or that read
// a file it rewrites. A stage not named waits for every stage before it. Stages that wait for none of
// each other run side by side.
using StageWaits = std::map<std::string, std::vector<std::string>, std::less<>>;
const StageWaits& stage_waits();

// What each stage after the import costs on the large world: the memory it needs (MiB, its own peak)
// and its time on two cores. Stages side by side need together at most kStageMemoryBudget, each need
// scaled by the size of the world's tables (stage_memory_tables()) against the large world's; a stage
// the table does not name needs the whole budget. A stage starts whenever none is under way. Of the
// stages that may start, the one that heads the longest time still to run goes first.
struct StageCost {
  size_t mib = 0;
  double seconds = 0;
};
using StageCosts = std::map<std::string, StageCost, std::less<>>;
const StageCosts& stage_costs();
inline constexpr size_t kStageMemoryBudget = 900;
// The import's tables the heavy stages read, and their size on the large world (bytes).
const std::vector<std::string>& stage_memory_tables();
inline constexpr uintmax_t kLargeWorldTableBytes = 508'000'000;

// The output path: the value of the first output option found (option order, then argument order),
// given as a separate value or after "="; an option that ends the list gives none.
std::optional<fs::path> output_path(const std::vector<std::string>& args);

// Records of a CSV file minus the header, never below 0, as a CSV reader counts them (a blank line is
// a record); streamed, so a large file costs no memory.
int64_t row_count(const fs::path& path);
// The row count of a stage's output: only for a path ending in .csv (any case) that exists.
std::optional<int64_t> stage_row_count(const std::optional<fs::path>& output);

// The shipped configuration files (in the install's configuration folder) an error's text names.
std::vector<std::string> shipped_files_named(const std::string& text);

struct StageResult {
  int code = 0;
  double seconds = 0;
  std::optional<fs::path> output;
  std::optional<int64_t> rows;
};

// Calls the dispatcher with --mode <mode> --config <install's scoring.json> and the stage's arguments
// (scout gets --mode <mode> once more after its own); timed on a monotonic clock.
StageResult run_stage(const std::vector<std::string>& args, const std::string& mode, const Dispatcher& dispatcher);

// The stage's required outputs and further products, then its output path with the .md and .html
// siblings, then for scout the scout files of every role; each only when it exists as a file.
std::vector<fs::path> stale_outputs(const PipelineStage& stage, const fs::path& out,
                                    const RequiredOutputs& required = required_outputs());

// Exit code 3 of an optional prerequisite becomes a blocked step (printed) and 0; any other code is
// returned unchanged.
int handle_step_result(const PipelineStage& stage, int code, const std::optional<std::string>& reason,
                       std::vector<BlockedStep>& blocked, std::ostream& console);

// Coverage lines of the import's exports; they read only files the import wrote.
void report_match_position_export(const fs::path& out, std::ostream& console);
void report_player_competition_export(const fs::path& out, std::ostream& console);
void report_staff_finance_exports(const fs::path& out, std::ostream& console);

struct RunOptions {
  bool force = false;
  std::string mode = "realism";
  std::optional<fs::path> save_config;
  std::optional<fs::path> out;  // default: the run directory
  bool user_run = false;
  // Default: the command line's own dispatcher, writing to the streams below.
  Dispatcher dispatcher;
  std::ostream* console = nullptr;  // default std::cout
  std::ostream* errors = nullptr;   // default std::cerr
  // Called in stage order with each stage's label, its place (from 1) and the number of stages: before
  // the stage runs, or, where stages run side by side, when every stage before it has finished; the
  // dashboard shows how far an analysis is.
  std::function<void(const std::string& label, size_t number, size_t total)> on_stage;
  // Stages of a user run at work at once after the import; 0: two, or one where the process may use a
  // single CPU.
  size_t workers = 0;
  // When given, the labels of the steps that failed (the import among them when it did).
  std::vector<std::string>* failed_steps = nullptr;
  // When given, what the step that ended the run said of its failure (its "Error: " line, without the
  // word), when it said anything: the dashboard names the cause from it.
  std::string* failure = nullptr;
  // A completed run's last steps: `before_publish` once every file is written, while readers still read
  // the previous analysis; `on_publish` as soon as new readers are sent to the new files.
  std::function<void()> before_publish;
  std::function<void()> on_publish;
};

// Returns 0 when the run completed, FAILED_STEPS when a user run completed with failed steps,
// SHORT_OF_RESOURCES when one of them failed for want of files or threads, else the
// code of the step that ended it. A mode other than realism/analytical is a ValueError before anything is
// printed. Errors of the import (and of every stage in a developer run) propagate.
int run(const RunOptions& options);

}  // namespace fmk::scripts::run_real_pipeline
