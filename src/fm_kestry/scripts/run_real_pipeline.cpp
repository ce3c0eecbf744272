#include "fm_kestry/scripts/run_real_pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/run_dir_lock.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/recruitment/staff/command.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/build_i18n.hpp"
#include "fm_kestry/scripts/error_text.hpp"
#include "fm_kestry/scripts/match_stats_evidence.hpp"
#include "fm_kestry/scripts/staff_block_evidence.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::scripts::run_real_pipeline {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kImport = "import-save";
constexpr std::string_view kStaffBlock = "staff-block-evidence";
constexpr std::string_view kUpstream = "fmsave-upstream-compare";
// The stages after the import form one long chain (diagnose, squad, tactic-builder, squad-report,
// scout) with the rest beside it: a second core takes all of the rest, and a further one would add
// memory (each worker's allocator arena keeps the high-water mark of the stages it ran), not speed:
// with four on the demo world diagnose took longer and the peak rose by 60-200 MiB.
constexpr size_t kSideBySide = 2;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string seconds_text(double s) { return format_fixed(s, 2); }

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string count_text(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "None"; }

// Python's str() of a record's key, "None" when the key is absent.
std::string key_text(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return "None";
  auto it = obj.find(std::string(key));
  return it == obj.end() ? "None" : value_text(*it);
}

bool scoring_stage(std::string_view label) {
  return label == "map" || label == "score" || label == "shortlist" || label == "recommend";
}

}  // namespace

const RequiredOutputs& required_outputs() {
  static const RequiredOutputs table{
      {"opponent", {"match_plan.json", "match_plan.md"}},
      {"squad", {"squad_report.json", "squad_report.md", "search_requests.json"}},
      {"squad-development", {"development.json", "development.md", "succession.json", "succession.md"}},
      {"tactic-builder", {"tactic_builder.json", "tactic_builder.md"}},
      {"staff", {"staff_report.json", "staff_report.md"}},
      {"staff-plan", {"staff_plan.json", "staff_plan.md"}},
      {"ky-staff", {"ky_staff_all.json", "ky_staff_all.md"}},
      {"squad-scan", {"squad_scan.json", "squad_scan.md"}},
      {"squad-report", {"squad_weekly.json", "squad_weekly.md", "squad_risks.json"}},
      {"map", {"mapped.csv"}},
      {"score", {"scored.csv"}},
      {"shortlist", {"shortlist.csv"}},
      {"recommend", {"recommendations.csv", "recommendations-explained.md"}},
      {"scout",
       {"scout_forward_finisher.csv", "scout_forward_finisher.json", "scout_creator.csv", "scout_creator.json",
        "scout_progressor.csv", "scout_progressor.json", "scout_ball_winner.csv", "scout_ball_winner.json",
        "scout_keeper.csv", "scout_keeper.json"}},
      {"recruitment-review", {"recruitment_review.json", "recruitment_review.md"}},
      {"squad-registration", {"registration.json", "registration.md"}},
      {"team-instructions", {"team_instructions.json"}},
  };
  return table;
}

const RequiredOutputs& stale_products() {
  static const RequiredOutputs table{
      {"diagnose",
       {"diagnosis.json", "diagnosis.md", "calibration.json", "role_execution.json", "vantor_plan.json", "vantor_plan.md",
        "change_plan.json", "handoff/vantor_to_orrel.json"}},
      {"kestry-handoff", {"handoff/kestry_to_orrel.json"}},
  };
  return table;
}

std::vector<PipelineStage> pipeline_stages(const fs::path& out, bool force, const std::optional<fs::path>& save_config) {
  const fs::path root = paths::project_root();
  const std::string rd = out.string();
  auto f = [&](const char* name) { return (out / name).string(); };
  const std::string configured = paths::config_file(save_config::CONFIG_NAME, root).string();
  const std::string choice = save_config ? save_config->string() : configured;

  std::vector<std::string> import_args{"import-save", "--save-config", choice, "--scope", "all",
                                       "--kind", "overall", "-o", f("imported.csv")};
  if (force) import_args.push_back("--force");

  // A choice other than the configured one (the dashboard's, while that file cannot be read) goes to
  // every stage that reads the save.
  std::vector<std::string> snapshot_args{"squad-snapshots"};
  if (choice != configured) snapshot_args.insert(snapshot_args.end(), {"--save-config", choice});

  return {
      {"squad-snapshots", std::move(snapshot_args)},
      {"import-save", std::move(import_args)},
      {"squad-scan", {"squad-scan", "--data-dir", rd}},
      {"diagnose",
       {"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
        "--team-season-stats", f("team_season_stats.csv"), "--league-positions", f("league_positions.csv"),
        "--players", f("diagnosis_players.csv"), "--match-players", f("match_positions.csv"), "--changes",
        "--change-plan-output", f("change_plan.json"), "-o", f("diagnosis.json")}},
      {"team-instructions", {"team-instructions", "--data-dir", rd, "--output", f("team_instructions.json")}},
      {"opponent",
       {"opponent", "--our-diagnosis", f("diagnosis.json"), "--data-dir", rd, "--output", f("match_plan.json"),
        "--markdown-output", f("match_plan.md")}},
      {"squad",
       {"squad", "--data-dir", rd, "--output", f("squad_report.json"), "--markdown-output", f("squad_report.md")}},
      {"squad-development",
       {"squad-development", "--squad-report", f("squad_report.json"), "--rules",
        (root / "config" / "development_rules.json").string(), "--output-dir", rd}},
      {"tactic-builder",
       {"tactic-builder", "--data-dir", rd, "--output", f("tactic_builder.json"), "--markdown-output",
        f("tactic_builder.md")}},
      {"staff",
       {"staff", "--data-dir", rd, "--output", f("staff_report.json"), "--markdown-output", f("staff_report.md")}},
      {"staff-plan",
       {"staff-plan", "--data-dir", rd, "--output", f("staff_plan.json"), "--markdown-output", f("staff_plan.md")}},
      {"ky-staff",
       {"ky-staff", "search", "--role", "all", "--data-dir", rd, "--output", f("ky_staff_all.json"),
        "--markdown-output", f("ky_staff_all.md")}},
      {"squad-report", {"squad-report", "--data-dir", rd}},
      {"map", {"map", f("imported.csv"), "--role", "forward_finisher", "-o", f("mapped.csv")}},
      {"score",
       {"score", f("mapped.csv"), "--role", "forward_finisher", "--candidate-pool", "300", "--league-pool", "top10",
        "--club-reputation", "any", "--field-status", f("imported.fields.json"), "-o", f("scored.csv"), "--html",
        f("scored.html")}},
      {"shortlist",
       {"shortlist", f("scored.csv"), "--top", "50", "-o", f("shortlist.csv"), "--html", f("shortlist.html")}},
      {"recommend",
       {"recommend", f("shortlist.csv"), "--top", "10", "--field-status", f("imported.fields.json"), "-o",
        f("recommendations.csv"), "--html", f("recommendations.html")}},
      {"scout",
       {"scout", f("imported.csv"), "--role", "all", "--league-pool", "top5", "--club-reputation", "any",
        "--field-status", f("imported.fields.json"), "--data-dir", rd, "--top", "50"}},
      {"kestry-handoff", {"kestry-handoff", "--data-dir", rd}},
      {"recruitment-review", {"recruitment-review", "--data-dir", rd}},
      {"staff-block-evidence", {"staff-block-evidence"}, true},
      {"fmsave-upstream-compare",
       {"fmsave-upstream-compare", "--save-config", configured, "--upstream-dir",
        paths::work({"upstream", "fmsave-0.9.0"}, root).string(), "--output-dir", rd, "--checks"}},
      {"squad-registration", {"squad-registration", "--data-dir", rd, "--competition", "all"}},
  };
}

std::optional<fs::path> output_path(const std::vector<std::string>& args) {
  for (std::string_view opt : OUTPUT_OPTIONS) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == opt) {
        if (i + 1 < args.size()) return fs::path(args[i + 1]);
        return std::nullopt;
      }
      if (a.size() > opt.size() && a.compare(0, opt.size(), opt) == 0 && a[opt.size()] == '=')
        return fs::path(a.substr(opt.size() + 1));
    }
  }
  return std::nullopt;
}

int64_t row_count(const fs::path& path) {
  // Read through the one descriptor opened here: a named pipe is refused, never waited on, and a failed
  // read says why in the system's words (a shortage of open files is then known as one).
  const RegularFile regular(path);
  // A CSV reader's view of the text: a quote opens a quoted field only at a field's start; inside it
  // a doubled quote is literal and line breaks belong to the field.
  enum State { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted };
  State st = RecordStart;
  int64_t records = 0;
  bool skip_lf = false;
  bool first = true;
  std::vector<char> buf(1 << 20);
  for (uint64_t offset = 0;;) {
    const auto n = static_cast<std::streamsize>(regular.read_at(buf.data(), buf.size(), offset, path));
    if (n <= 0) break;
    offset += static_cast<uint64_t>(n);
    std::streamsize i = 0;
    if (first) {
      first = false;
      if (n >= 3 && static_cast<unsigned char>(buf[0]) == 0xEF && static_cast<unsigned char>(buf[1]) == 0xBB &&
          static_cast<unsigned char>(buf[2]) == 0xBF)
        i = 3;
    }
    for (; i < n; ++i) {
      const char c = buf[static_cast<size_t>(i)];
      if (skip_lf) {
        skip_lf = false;
        if (c == '\n') continue;
      }
      const bool eol = c == '\r' || c == '\n';
      switch (st) {
        case RecordStart:
        case FieldStart:
        case Unquoted:
        case QuoteInQuoted:
          if (eol) {
            ++records;
            st = RecordStart;
            skip_lf = c == '\r';
          } else if (c == ',') {
            st = FieldStart;
          } else if (c == '"' && st == QuoteInQuoted) {
            st = Quoted;
          } else if (c == '"' && st != Unquoted) {
            st = Quoted;
          } else {
            st = Unquoted;
          }
          break;
        case Quoted:
          if (c == '"') st = QuoteInQuoted;
          break;
      }
    }
  }
  if (st != RecordStart) ++records;
  return std::max<int64_t>(0, records - 1);
}

std::optional<int64_t> stage_row_count(const std::optional<fs::path>& output) {
  if (!output) return std::nullopt;
  const std::string name = output->string();
  if (name.size() < 4 || to_lower(name.substr(name.size() - 4)) != ".csv") return std::nullopt;
  if (!path_exists(*output)) return std::nullopt;
  return row_count(*output);
}

std::vector<std::string> shipped_files_named(const std::string& cause) {
  const std::string folder = (paths::project_root() / "config").string() + "/";
  std::vector<std::string> files;
  for (size_t at = cause.find(folder); at != std::string::npos; at = cause.find(folder, at + 1)) {
    size_t end = at + folder.size();
    while (end < cause.size() && cause[end] != '\'' && cause[end] != '"' && cause[end] != ' ' && cause[end] != ':' &&
           cause[end] != ',' && cause[end] != ')' && cause[end] != ';' && cause[end] != '\n')
      ++end;
    std::string name = cause.substr(at + folder.size(), end - at - folder.size());
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty() && std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
  }
  return files;
}

StageResult run_stage(const std::vector<std::string>& args, const std::string& mode, const Dispatcher& dispatcher) {
  const fs::path scoring = fs::absolute(paths::project_root() / "config" / "scoring.json");
  std::vector<std::string> argv{"--mode", mode, "--config", scoring.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The scout command's own --mode would otherwise fall back to its default.
  if (!args.empty() && args.front() == "scout") {
    argv.push_back("--mode");
    argv.push_back(mode);
  }
  const auto t0 = Clock::now();
  StageResult r;
  r.code = dispatcher(argv);
  r.seconds = since(t0);
  r.output = output_path(args);
  r.rows = stage_row_count(r.output);
  return r;
}

std::vector<fs::path> stale_outputs(const PipelineStage& stage, const fs::path& out, const RequiredOutputs& required) {
  std::vector<fs::path> candidates;
  if (auto it = required.find(stage.label); it != required.end())
    for (const auto& name : it->second) candidates.push_back(out / name);
  if (auto it = stale_products().find(stage.label); it != stale_products().end())
    for (const auto& name : it->second) candidates.push_back(out / name);
  if (auto p = output_path(stage.args)) {
    candidates.push_back(*p);
    candidates.push_back(fs::path(*p).replace_extension(".md"));
    candidates.push_back(fs::path(*p).replace_extension(".html"));
  }
  if (stage.label == "ky-staff")
    for (const std::string& name : recruitment::staff::per_role_files()) candidates.push_back(out / name);
  if (stage.label == "kestry-handoff" && fs::is_directory(out / "requests"))
    for (const auto& entry : fs::directory_iterator(out / "requests")) candidates.push_back(entry.path());
  if (stage.label == "scout") {
    for (std::string_view role : SCOUT_ROLES)
      for (const char* ext : {".csv", ".html", ".json"}) candidates.push_back(out / ("scout_" + std::string(role) + ext));
    // The roles of the squad lens's needs are scouted too, under their own names.
    std::vector<fs::path> need_roles;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (name.starts_with("scout_") && (ext == ".csv" || ext == ".html" || ext == ".json")) need_roles.push_back(entry.path());
    }
    std::sort(need_roles.begin(), need_roles.end());
    candidates.insert(candidates.end(), need_roles.begin(), need_roles.end());
  }
  std::vector<fs::path> found;
  for (auto& c : candidates) {
    if (!is_file(c)) continue;
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(std::move(c));
  }
  return found;
}

int handle_step_result(const PipelineStage& stage, int code, const std::optional<std::string>& reason,
                       std::vector<BlockedStep>& blocked, std::ostream& console) {
  if (code != BLOCKED_PREREQUISITE || !stage.optional_prerequisite) return code;
  blocked.push_back({stage.label, reason});
  console << "[" << stage.label << "] BLOCKED: " << reason.value_or("prerequisite unavailable; see the step report")
          << "\n";
  return 0;
}

void report_match_position_export(const fs::path& out, std::ostream& console) {
  const fs::path file = out / "team_match_positions_meta.json";
  if (!is_file(file)) {
    console << "[team-match-positions] unavailable (import did not export player blocks)\n";
    return;
  }
  const Json meta = load_json_file(file);
  auto field = [&](const char* key) {
    if (!meta.is_object() || !meta.contains(key)) return std::string("0");
    return value_text(meta.at(key));
  };
  console << "[team-match-positions] rows=" << field("rows")
          << "; guarded_records_excluded=" << field("guarded_records_excluded") << "\n";
}

void report_player_competition_export(const fs::path& out, std::ostream& console) {
  const fs::path file = out / "player_competition_stats.csv";
  if (!is_file(file)) {
    console << "[player-competition-stats] unavailable\n";
    return;
  }
  // One column is enough to count the records and the competitions.
  const CompactTable table = read_csv_columns(file, {"competition_id"}, CsvCells::TextAlways);
  std::unordered_set<std::string> competitions;
  const int col = table.column_index("competition_id");
  if (col >= 0) {
    for (size_t r = 0; r < table.size(); ++r) {
      const CellView v = table.at(r, static_cast<size_t>(col));
      if (v.type() == CellType::Text && !v.text().empty()) competitions.emplace(v.text());
    }
  }
  console << "[player-competition-stats] rows=" << table.size() << "; competitions=" << competitions.size() << "\n";
}

void report_staff_finance_exports(const fs::path& out, std::ostream& console) {
  const fs::path staff_file = out / "staff.json";
  if (!is_file(staff_file)) {
    console << "[staff-export] unavailable\n";
  } else {
    // Only the three keys of each row the line counts are built, the rows on a few threads.
    static const std::vector<std::string_view> counted{"job_title", "job_code", "staff_block_raw"};
    JsonListFilter filter;
    filter.keys = &counted;
    filter.field = staff::STAFF_CLUB_FIELD;  // the file's scan is then the one the staff stages read
    const Json doc = load_json_list_file(staff_file, "staff", filter);
    const Json* staff = jfind(doc, "staff");
    int64_t rows = 0, with_job = 0, valid = 0;
    if (staff && staff->is_array()) {
      for (const Json& row : *staff) {
        ++rows;
        if (!row.is_object()) continue;
        const Json* title = jfind(row, "job_title");
        if ((title && truthy(*title)) || jfind(row, "job_code")) ++with_job;
        const Json* block = jfind(row, "staff_block_raw");
        if (block && block->is_array() && block->size() == 26) ++valid;
      }
    }
    console << "[staff-export] rows=" << rows << "; rows_with_job=" << with_job << "; valid_staff_block_raw=" << valid
            << "\n";
  }

  const fs::path finances_file = out / "club_finances.json";
  if (!is_file(finances_file)) {
    console << "[budget-export] unavailable\n";
    return;
  }
  const Json finances = load_json_file(finances_file);
  const Json* rows = jfind(finances, "rows");
  const size_t finance_rows = rows && rows->is_array() ? rows->size() : 0;
  const fs::path context_file = out / "save_context.json";
  const Json context = is_file(context_file) ? load_json_file(context_file) : Json::object();
  console << "[budget-export] finance_rows=" << finance_rows << "; transfer_budget=" << key_text(context, "transfer_budget")
          << "; wage_budget_weekly=" << key_text(context, "wage_budget_weekly")
          << "; wage_payroll_weekly=" << key_text(context, "wage_payroll_weekly")
          << "; wage_budget_remaining=" << key_text(context, "wage_budget_remaining") << "\n";
}

namespace {

// What one stage did, kept until its turn to be reported.
struct StageRun {
  StageResult result;
  std::optional<std::string> crash;    // an error a user run carries on after: "<type>: <text>"
  std::optional<std::string> problem;  // a missing or short output of a stage that exited 0
  std::exception_ptr error;            // ends the run when the stage is reported
};

// The stage's console and error output go to the given streams; in a user run a failed stage's stale
// outputs are removed here, before any stage that waits for it starts.
StageRun execute_stage(const PipelineStage& stage, const RunOptions& o, const Dispatcher& dispatcher,
                       const fs::path& out, std::ostream& err, const std::optional<int64_t>& import_rows) {
  StageRun run;
  const bool is_import = stage.label == kImport;
  try {
    try {
      run.result = run_stage(stage.args, o.mode, dispatcher);
    } catch (const cli::ExitSignal&) {
      throw;  // a usage exit is not a stage error
    } catch (const std::exception& e) {
      if (!o.user_run || is_import) throw;
      err << "[" << stage.label << "] " << error_type(e) << ": " << error_text(e) << std::endl;
      run.result = StageResult{1, 0.0, std::nullopt, std::nullopt};
      run.crash = error_type(e) + ": " + error_text(e);
    }
    const StageResult& r = run.result;
    if (r.code != 0) {
      if (o.user_run && !is_import)
        for (const fs::path& p : stale_outputs(stage, out)) fs::remove(p);
      return run;
    }
    if (stage.label == "map" && r.rows != import_rows) {
      run.problem = "row count mismatch: " + count_text(r.rows) + " vs imported " + count_text(import_rows);
    } else if (scoring_stage(stage.label) && (!r.output || !path_exists(*r.output))) {
      run.problem = "output missing";
    } else if (auto it = required_outputs().find(stage.label); it != required_outputs().end()) {
      std::vector<std::string> missing;
      for (const auto& name : it->second)
        if (!is_file(out / name)) missing.push_back(name);
      if (!missing.empty()) run.problem = "missing outputs: " + join(missing, ", ");
    }
  } catch (...) {
    run.error = std::current_exception();
  }
  return run;
}

// The stages after the import of a user run, each started once the stages it waits for have finished
// (of the ready ones, the one heading the longest chain still to run, while the memory of the stages
// under way allows), on up to `workers` threads that carry the caller's mode, read context and folder
// locks; each stage's output is buffered until the caller takes its turn. Ended early, it lets the stages under way finish and starts no other.
class SideBySide {
 public:
  struct Slot {
    const PipelineStage* stage;
    std::vector<size_t> waits;
    double ahead = 0;  // seconds of the longest chain of stages from its start to the run's end
    double memory = 0;  // MiB
    double seconds = 0;  // its own expected time
    bool started = false, done = false;
    std::ostringstream con, err;
    StageRun run;
  };
  using Execute = std::function<StageRun(const PipelineStage&, std::ostream& con, std::ostream& err)>;

  // `scale`: the world's size against the large world's, by which each stage's memory need is scaled.
  SideBySide(std::vector<const PipelineStage*> stages, double scale, Execute execute) : execute_(std::move(execute)) {
    slots_.resize(stages.size());
    const StageWaits& waits = stage_waits();
    for (size_t i = 0; i < stages.size(); ++i) {
      slots_[i].stage = stages[i];
      const auto cost = stage_costs().find(stages[i]->label);
      slots_[i].memory =
          cost == stage_costs().end() ? double(kStageMemoryBudget) : static_cast<double>(cost->second.mib) * scale;
      slots_[i].seconds = cost == stage_costs().end() ? 0.0 : cost->second.seconds;
      const auto named = waits.find(stages[i]->label);
      for (size_t k = 0; k < i; ++k)
        if (named == waits.end() || std::find(named->second.begin(), named->second.end(), stages[k]->label) !=
                                        named->second.end())
          slots_[i].waits.push_back(k);
    }
    for (size_t i = stages.size(); i-- > 0;) {
      slots_[i].ahead += slots_[i].seconds;
      for (size_t k : slots_[i].waits) slots_[k].ahead = std::max(slots_[k].ahead, slots_[i].ahead);
    }
  }

  ~SideBySide() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void start(size_t workers) {
    const std::optional<std::string> mode = realism::cli_override();
    const ReadContext context = hand_out_read_context();
    const std::vector<HeldFolderLock> locks = held_folder_locks();
    threads_.reserve(workers);
    for (size_t i = 1; i < std::min(workers, slots_.size()); ++i) {  // the caller's thread is the first
      try {
        threads_.push_back(start_thread([this, mode, context, locks] {
          const realism::ScopedOverride mode_scope(mode ? std::optional<std::string_view>(*mode) : std::nullopt);
          const ReadContextScope read_scope(context);
          const FolderLocksScope lock_scope(locks);
          work();
        }));
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the caller's thread runs what is left
      }
    }
  }

  // Waits for the stage at `i` and returns its slot. Meanwhile this thread runs ready stages itself: it
  // is one of the workers, and the memory the import freed on it serves its stages again.
  Slot& finished(size_t i) {
    std::unique_lock lock(mu_);
    while (!slots_[i].done) {
      if (Slot* next = first_ready()) {
        take(*next, lock);
        continue;
      }
      done_.wait(lock);
    }
    return slots_[i];
  }

 private:
  bool ready(const Slot& s) const {
    if (s.started) return false;
    for (size_t k : s.waits)
      if (!slots_[k].done) return false;
    return true;
  }

  // The ready stage at the head of the longest chain still to run (the run is as long as that chain),
  // else none. While stages are under way, only one whose memory fits beside theirs, and beside that of
  // any stage further ahead that could start before it ends: a light stage must not hold off the chain.
  Slot* first_ready() {
    double held = 0;
    bool running = false;
    for (const Slot& s : slots_)
      if (s.started && !s.done) {
        held += s.memory;
        running = true;
      }
    Slot* best = nullptr;
    for (Slot& s : slots_)
      if (ready(s) && (!best || s.ahead > best->ahead) && (!running || fits(s, held))) best = &s;
    return best;
  }

  bool fits(const Slot& s, double held) const {
    const double budget = kStageMemoryBudget;
    if (held + s.memory > budget) return false;
    for (const Slot& t : slots_) {
      if (t.started || t.ahead <= s.ahead) continue;
      // What stays under way once t may start: the stages it waits for have ended by then.
      double beside = held;
      bool startable = true;
      for (size_t k : t.waits) {
        const Slot& w = slots_[k];
        if (!w.started) startable = false;
        else if (!w.done) beside -= w.memory;
      }
      if (!startable || beside + s.memory + t.memory <= budget) continue;
      // t waits for memory in any case: s holds it off only if s is expected to outlast what t waits for.
      if (beside + t.memory > budget && s.seconds < shortest_under_way(t)) continue;
      return false;
    }
    return true;
  }

  // The shortest expected time of the stages under way that `t` does not wait for.
  double shortest_under_way(const Slot& t) const {
    double shortest = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < slots_.size(); ++k)
      if (slots_[k].started && !slots_[k].done && std::find(t.waits.begin(), t.waits.end(), k) == t.waits.end())
        shortest = std::min(shortest, slots_[k].seconds);
    return shortest;
  }

  // Runs the stage without the lock held.
  void take(Slot& s, std::unique_lock<std::mutex>& lock) {
    s.started = true;
    lock.unlock();
    s.run = execute_(*s.stage, s.con, s.err);
    lock.lock();
    s.done = true;
    ready_.notify_all();
    done_.notify_all();
  }

  void work() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (Slot* next = first_ready()) {
        take(*next, lock);
      } else if (std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.started; })) {
        return;
      } else {
        ready_.wait(lock);
      }
    }
  }

  Execute execute_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable ready_, done_;
  bool stopping_ = false;
};

}  // namespace

const StageWaits& stage_waits() {
  // Read from what each command opens, lists and replaces in the run directory; the import and the
  // stages before it have ended when these start.
  static const StageWaits table{
      {"squad-scan", {}},
      {"diagnose", {"squad-scan"}},  // rewrites the handoff the scan reads
      {"team-instructions", {"diagnose"}},
      {"opponent", {"diagnose"}},
      {"squad", {"diagnose"}},
      // Reads the squad report; rewrites the search requests and the succession plan diagnose reads.
      {"squad-development", {"diagnose", "squad"}},
      // Reads the succession plan; rewrites the tactic file squad reads and the handoff diagnose reads.
      {"tactic-builder", {"diagnose", "squad", "squad-development"}},
      {"staff", {}},
      {"staff-plan", {}},
      {"ky-staff", {}},
      // Rewrites the squad report, the search requests and the handoff of the stages before it.
      {"squad-report", {"squad-scan", "diagnose", "squad", "squad-development", "tactic-builder"}},
      {"map", {}},
      {"score", {"map"}},
      {"shortlist", {"score"}},
      {"recommend", {"shortlist"}},
      {"scout", {"squad-development", "squad-report"}},  // the development report and the needs
      // Pools the scout files and reads the needs; squad-report reads the handoff it rewrites.
      {"kestry-handoff", {"squad-report", "scout"}},
      {"recruitment-review", {"scout"}},  // the scout history
      // Reads the squad report; squad-report reads the registration report it rewrites.
      {"squad-registration", {"squad-report"}},
  };
  return table;
}

const StageCosts& stage_costs() {
  // bench/stage_costs.json as bench_pipeline recorded it (`--record`) on the large world with nine earlier
  // saves of the career archived and analysed: each command's own peak run alone over that analysed data
  // folder, less the bare process's; the seconds each stage's own in the whole run on two cores. A test
  // holds the table to the recording.
  static const StageCosts table{
      {"squad-scan", {58, 0.65}}, {"diagnose", {657, 4.25}}, {"team-instructions", {18, 0.07}},
      {"opponent", {98, 0.55}}, {"squad", {60, 0.43}}, {"squad-development", {26, 0.24}},
      {"tactic-builder", {66, 0.70}}, {"staff", {144, 0.86}}, {"staff-plan", {79, 0.03}},
      {"ky-staff", {170, 1.92}}, {"squad-report", {98, 0.37}}, {"map", {64, 0.37}},
      {"score", {82, 0.55}}, {"shortlist", {11, 0.04}}, {"recommend", {9, 0.01}},
      {"scout", {185, 1.74}}, {"kestry-handoff", {71, 0.61}}, {"recruitment-review", {306, 2.63}},
      {"squad-registration", {88, 0.42}},
  };
  return table;
}

const std::vector<std::string>& stage_memory_tables() {
  static const std::vector<std::string> names{"team_match_stats.csv", "diagnosis_players.csv", "team_season_stats.csv",
                                              "player_competition_stats.csv", "staff.json"};
  return names;
}

namespace {

double world_scale(const fs::path& out) {
  uintmax_t bytes = 0;
  for (const std::string& name : stage_memory_tables()) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(out / name, ec);
    if (!ec) bytes += size;
  }
  return static_cast<double>(bytes) / static_cast<double>(kLargeWorldTableBytes);
}

// Passes every character on to `to`, keeping the last "Error: " line a command printed: the cause of a
// failure that ends the run.
class ErrorLineTee : public std::streambuf {
 public:
  explicit ErrorLineTee(std::ostream& to) : to_(to) {}
  const std::string& last_error() const { return last_; }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    to_.write(s, n);
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] != '\n') {
        if (line_.size() < kLongest) line_ += s[i];
        continue;
      }
      if (line_.starts_with(kErrorWord)) last_ = line_.substr(kErrorWord.size());
      line_.clear();
    }
    return n;
  }
  int sync() override {
    to_.flush();
    return 0;
  }

 private:
  static constexpr std::string_view kErrorWord = "Error: ";
  static constexpr size_t kLongest = 4096;
  std::ostream& to_;
  std::string line_, last_;
};

// What an analysis replaces: the run directory (less the work and settings folders inside it and the
// user's own records there), the trial logs, the snapshot archive and the save's league hierarchy.
std::vector<GenerationPlace> analysis_places(const fs::path& out) {
  const fs::path work = paths::work();
  const fs::path settings = paths::user_config("league_hierarchy.json").parent_path();
  return {
      {std::string(RUN_PLACE), out, {work, settings}, {}, {"tactic_declarations.json", "ti_label_observations.json"}},
      {"vt_history", work / "vt_history", {}, {}, {}},
      {"snapshots", work / "snapshots", {}, {}, {}},
      {std::string(SETTINGS_PLACE), settings, {}, {"league_hierarchy.json"}, {}},
  };
}

// A step of a user run that carried on without a configuration file it could not read, and the files.
using PartialStep = std::pair<std::string, std::vector<std::string>>;

// The configuration files a stage's error text says it carried on without ("Warning: <file> could not be
// read (...)" of a file in the install's configuration folder): the user's to mend, so the step is partial.
std::vector<std::string> unreadable_settings(const std::string& errors) {
  const std::string lead = "Warning: " + (paths::project_root() / "config").string() + "/";
  std::vector<std::string> files;
  size_t at = 0;
  while ((at = errors.find(lead, at)) != std::string::npos) {
    if (at != 0 && errors[at - 1] != '\n') {
      at += lead.size();
      continue;
    }
    const size_t from = at + std::string_view("Warning: ").size();
    const size_t end = errors.find(" could not be read (", from);
    const size_t line_end = errors.find('\n', from);
    if (end != std::string::npos && end < line_end) {
      const std::string file = fs::path(errors.substr(from, end - from)).filename().string();
      if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    at = from;
  }
  return files;
}

// What a command said last of its failure: the text of its last "Error: " line, else nothing.
std::string last_error_line(const std::string& said) {
  constexpr std::string_view word = "Error: ";
  std::string last;
  size_t from = 0;
  while (from < said.size()) {
    const size_t end = std::min(said.find('\n', from), said.size());
    if (said.compare(from, word.size(), word) == 0) last = said.substr(from + word.size(), end - from - word.size());
    from = end + 1;
  }
  return last;
}

// The failed steps of a completed user run, the files each would have made, what it said of its
// failure and the shipped files that named; then its partial steps.
void write_failed_steps(const fs::path& out, const std::vector<PipelineStage>& stages,
                        const std::vector<std::pair<std::string, int>>& failed, const std::vector<PartialStep>& partial,
                        const std::map<std::string, Shortage>& short_of,
                        const std::map<std::string, std::string>& causes) {
  Json steps = Json::array();
  for (const auto& [label, code] : failed) {
    Json products = Json::array();
    auto add = [&](const std::string& name) {
      if (std::find(products.begin(), products.end(), Json(name)) == products.end()) products.push_back(name);
    };
    for (const RequiredOutputs* table : {&required_outputs(), &stale_products()})
      if (auto it = table->find(label); it != table->end())
        for (const auto& name : it->second) add(name);
    const auto stage = std::find_if(stages.begin(), stages.end(), [&](const PipelineStage& s) { return s.label == label; });
    if (stage != stages.end())
      if (auto p = output_path(stage->args)) {
        const fs::path at = *p;
        add(at.filename().string());
        for (const char* ext : {".md", ".html"}) add(fs::path(at).replace_extension(ext).filename().string());
      }
    if (label == "scout")
      for (std::string_view role : SCOUT_ROLES)
        for (const char* ext : {".csv", ".html", ".json"}) add("scout_" + std::string(role) + ext);
    Json step{{"step", label}, {"exit", code}, {"products", std::move(products)}};
    if (auto it = short_of.find(label); it != short_of.end())
      step["shortage"] = it->second == Shortage::Files ? "files" : "threads";
    if (auto it = causes.find(label); it != causes.end() && !it->second.empty()) {
      step["cause"] = it->second;
      if (std::vector<std::string> files = shipped_files_named(it->second); !files.empty())
        step["damaged_settings"] = std::move(files);
    }
    steps.push_back(std::move(step));
  }
  // Its products are made, short of what the unreadable files would have given.
  for (const auto& [label, files] : partial)
    steps.push_back(Json{{"step", label}, {"exit", 0}, {"products", Json::array()}, {"unreadable_settings", files}});
  write_json_file(out / FAILED_STEPS_FILE, Json{{"failed_steps", std::move(steps)}});
}

// "<step>: " and the first line of its output that names the shortage, in the system's words.
std::string shortage_line(const std::string& label, const std::string& said, Shortage shortage) {
  size_t from = 0;
  while (from < said.size()) {
    const size_t end = std::min(said.find('\n', from), said.size());
    const std::string line = said.substr(from, end - from);
    if (shortage_in(line) == shortage) return label + ": " + line;
    from = end + 1;
  }
  return label + ": " + std::strerror(shortage == Shortage::Files ? EMFILE : EAGAIN);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> files_kept_beside(const fs::path& out) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const GenerationPlace& place : analysis_places(out)) {
    if (place.name == RUN_PLACE) continue;
    for (const std::string& name : place.only) files.emplace_back((place.live / name).string(), place.name + "/" + name);
  }
  return files;
}

int run(const RunOptions& o) {
  if (o.mode != realism::REALISM && o.mode != realism::ANALYTICAL)
    throw ValueError("mode must be realism or analytical");
  std::ostream& con = o.console ? *o.console : std::cout;
  std::ostream& err = o.errors ? *o.errors : std::cerr;
  const fs::path out = o.out ? *o.out : paths::run_dir();
  fs::create_directories(out);
  // One analysis per run directory across processes: a second waits here for the first to end.
  const FolderLock folder_lock(out / RUN_DIR_LOCK_NAME, [&con, &out] {
    con << "Another analysis is running in " << out.string() << "; waiting for it to finish." << std::endl;
  });
  // Readers keep to the previous analysis until this one has written all of its files; one that ends
  // otherwise (or is killed) leaves the previous one as it was.
  NextGeneration generation(out, analysis_places(out));
  // Every stage and every check of this run sees the run's mode, whatever another thread sets.
  realism::ScopedOverride mode_scope(o.mode);
  const auto started = Clock::now();
  con << "[pipeline] mode=" << o.mode << "; handoff answers created during this run are consumed on the next run"
      << std::endl;

  // A stage's command writes to the streams it is given: the run's own, or a buffer of its own.
  auto dispatcher_for = [&o](std::ostream& c, std::ostream& e) {
    return o.dispatcher ? o.dispatcher
                        : Dispatcher([&c, &e](const std::vector<std::string>& argv) { return cli::main(argv, c, e); });
  };
  // The stages before the side-by-side ones write through this, so that the one ending the run is heard.
  ErrorLineTee heard(con);
  std::ostream heard_con(&heard);
  const Dispatcher dispatcher = dispatcher_for(heard_con, err);
  const std::vector<PipelineStage> stages = pipeline_stages(out, o.force, o.save_config);
  std::vector<BlockedStep> blocked;
  std::vector<std::pair<std::string, int>> failed;
  std::vector<PartialStep> partial;
  std::map<std::string, Shortage> short_of;  // failed steps that ran out of files or threads
  std::map<std::string, std::string> causes;  // what each failed step said of its failure
  std::optional<int64_t> import_rows;

  std::string short_of_line;  // the words of the first step that failed for want of files or threads
  auto finish = [&](int code) {
    heard_con.flush();
    if (o.failure && code != 0) *o.failure = short_of_line.empty() ? heard.last_error() : short_of_line;
    if (o.failed_steps) {
      for (const auto& [label, _] : failed) o.failed_steps->push_back(label);
      for (const auto& [label, _] : partial) o.failed_steps->push_back(label);
    }
    if (o.user_run && code == 0) write_failed_steps(out, stages, failed, partial, short_of, causes);
    if (o.user_run) {
      con << "failed steps: " << failed.size();
      if (!failed.empty()) {
        con << " (";
        for (size_t i = 0; i < failed.size(); ++i)
          con << (i ? ", " : "") << failed[i].first << " exit=" << failed[i].second;
        con << ")";
      }
      con << "\n";
    }
    con << "blocked steps: " << blocked.size() << "\n";
    con << "[total] " << seconds_text(since(started)) << "s" << std::endl;
    if (code == 0) {
      if (o.before_publish) o.before_publish();
      generation.publish(o.on_publish);
    }
    if (o.user_run && code == 0 && (!failed.empty() || !partial.empty())) {
      std::vector<std::string> labels;
      for (const auto& [label, _] : failed) labels.push_back(label);
      for (const auto& [label, _] : partial) labels.push_back(label);
      con << "analysis finished with failed steps: " << join(labels, ", ") << std::endl;
      return FAILED_STEPS;
    }
    return code;
  };

  // What a finished stage said and what follows from it, in stage order; a value ends the run.
  auto report = [&](const PipelineStage& stage, const StageRun& run) -> std::optional<int> {
    if (run.error) std::rethrow_exception(run.error);
    const bool is_import = stage.label == kImport;
    const StageResult& r = run.result;
    if (run.crash) con << "[" << stage.label << "] crashed: " << *run.crash << "\n";
    // A failed step's CSV, if any, is an earlier run's: its rows are not counted.
    con << "[" << stage.label << "] " << seconds_text(r.seconds) << "s; "
        << (r.code != 0 && r.rows ? std::string("rows=skipped (step failed)")
            : r.rows              ? "rows=" + std::to_string(*r.rows)
                                  : std::string("rows=skipped (no CSV output)"))
        << "; exit=" << r.code << std::endl;

    if (r.code != 0 && o.user_run && !is_import) {
      if (run.crash && !causes.count(stage.label)) causes[stage.label] = *run.crash;
      failed.emplace_back(stage.label, r.code);
      con << "[" << stage.label << "] FAILED; continuing (user run); stale outputs removed" << std::endl;
      return std::nullopt;
    }
    if (r.code != 0) {
      if (o.user_run) failed.emplace_back(stage.label, r.code);
      return finish(r.code);
    }

    if (is_import) {
      import_rows = r.rows;
      // The lines read files of their own: read side by side, printed in order, and of their failures the
      // first in that order is the one raised. (Without a thread to be had, a line is read when taken.)
      std::ostringstream competitions, staff;
      auto competitions_read =
          beside(carry_read_context([&out, &competitions] { report_player_competition_export(out, competitions); }));
      auto staff_read = beside(carry_read_context([&out, &staff] { report_staff_finance_exports(out, staff); }));
      report_match_position_export(out, con);
      competitions_read.get();
      con << competitions.str();
      staff_read.get();
      con << staff.str();
      if (o.user_run) {
        con << "[match-stats-evidence] skipped (user run; developer check)" << std::endl;
      } else {
        const int code = match_stats_evidence::run(out, con);
        con << "[match-stats-evidence] exit=" << code << std::endl;
        if (code != 0) return finish(code);
      }
      if (o.user_run) {
        try {
          build_i18n::build_i18n_background();
        } catch (const std::system_error&) {
          build_i18n::build_i18n(con);  // no thread to be had: built here rather than not at all
        }
      } else {
        build_i18n::build_i18n(con);
      }
    }
    if (run.problem) {
      con << "[" << stage.label << "] " << *run.problem << std::endl;
      if (!o.user_run) return finish(1);
      causes.emplace(stage.label, *run.problem);
      failed.emplace_back(stage.label, 1);
    }
    return std::nullopt;
  };

  std::vector<const PipelineStage*> ordered;
  for (const PipelineStage& stage : stages)
    if (stage.label != kStaffBlock && stage.label != kUpstream) ordered.push_back(&stage);
  const size_t total = ordered.size();
  // Until the import has ended, and throughout a developer run (which stops at its first failure), one
  // stage at a time, its output as it comes.
  size_t number = 0;
  bool imported = false;
  for (; number < total && !(o.user_run && imported); ++number) {
    const PipelineStage& stage = *ordered[number];
    if (o.on_stage) o.on_stage(stage.label, number + 1, total);
    const std::string heard_before = heard.last_error();
    const StageRun run = execute_stage(stage, o, dispatcher, out, err, import_rows);
    if (o.user_run && run.result.code != 0 && stage.label != kImport) {
      heard_con.flush();
      if (heard.last_error() != heard_before) causes[stage.label] = heard.last_error();
      const std::string said = run.crash.value_or("") + "\n" + (heard.last_error() != heard_before ? heard.last_error() : "");
      if (const Shortage shortage = shortage_in(said); shortage != Shortage::None) {
        short_of[stage.label] = shortage;
        if (short_of_line.empty()) short_of_line = shortage_line(stage.label, said, shortage);
      }
    }
    if (auto code = report(stage, run)) return *code;
    imported = imported || stage.label == kImport;
  }
  if (number < total) {
    const std::vector<const PipelineStage*> rest(ordered.begin() + static_cast<std::ptrdiff_t>(number), ordered.end());
    SideBySide pool(rest, world_scale(out), [&](const PipelineStage& stage, std::ostream& c, std::ostream& e) {
      return execute_stage(stage, o, dispatcher_for(c, e), out, e, import_rows);
    });
    pool.start(o.workers ? o.workers : std::min(usable_cores(), kSideBySide));
    for (size_t i = 0; i < rest.size(); ++i, ++number) {
      if (o.on_stage) o.on_stage(rest[i]->label, number + 1, total);
      SideBySide::Slot& slot = pool.finished(i);
      con << slot.con.str();
      const std::string errors = slot.err.str();
      err << errors;
      err.flush();
      // A command says its error on the console; a stage that crashed, on the error stream.
      if (o.user_run && slot.run.result.code != 0)
        if (std::string said = last_error_line(slot.con.str()); !said.empty()) causes[rest[i]->label] = std::move(said);
      if (o.user_run && slot.run.result.code != 0)
        if (const Shortage shortage = shortage_in(slot.con.str() + errors); shortage != Shortage::None) {
          short_of[rest[i]->label] = shortage;
          if (short_of_line.empty()) short_of_line = shortage_line(rest[i]->label, slot.con.str() + errors, shortage);
        }
      if (o.user_run && slot.run.result.code == 0)
        if (std::vector<std::string> files = unreadable_settings(errors); !files.empty()) {
          con << "[" << rest[i]->label << "] PARTIAL; carried on without " << join(files, ", ") << std::endl;
          partial.emplace_back(rest[i]->label, std::move(files));
        }
      if (auto code = report(*rest[i], slot.run)) return *code;
    }
  }

  if (o.user_run) {
    con << "[staff-block-evidence] [fmsave-upstream-compare] [determinism] skipped (user run; developer checks)"
        << std::endl;
    // A step short of files or threads would leave a hole in the new analysis that the computer, not the
    // save, made: none of it is published and the previous analysis stays as it was.
    if (!short_of.empty()) {
      std::vector<std::string> labels;
      for (const auto& [label, code] : failed)
        if (short_of.count(label)) labels.push_back(label);
      con << "[pipeline] not published: " << join(labels, ", ") << " ran out of "
          << (short_of.at(labels.front()) == Shortage::Files ? "open files" : "threads")
          << "; the previous analysis is kept" << std::endl;
      return finish(SHORT_OF_RESOURCES);
    }
    return finish(0);
  }

  const PipelineStage& staff_stage =
      *std::find_if(stages.begin(), stages.end(), [](const PipelineStage& s) { return s.label == kStaffBlock; });
  const fs::path evidence_json = out / "staff_block_evidence.json";
  int code = staff_block_evidence::run(out / "staff.json", evidence_json, out / "staff_block_evidence.md",
                                       paths::project_root() / "config" / "staff_block_evidence.json", con);
  std::optional<std::string> reason;
  if (code == BLOCKED_PREREQUISITE) {
    try {
      reason = jstr(load_json_file(evidence_json), "reason");
    } catch (const Error&) {
      reason.reset();
    }
  }
  code = handle_step_result(staff_stage, code, reason, blocked, con);
  con << "[staff-block-evidence] exit=" << code << std::endl;
  if (code != 0) return finish(code);

  // This program is the built application: the comparison and determinism scripts are not shipped.
  con << "[fmsave-upstream-compare] skipped in the frozen app (developer script is not shipped)\n";
  con << "[determinism] skipped in the frozen app (developer script is not shipped)" << std::endl;
  return finish(0);
}

}  // namespace fmk::scripts::run_real_pipeline
