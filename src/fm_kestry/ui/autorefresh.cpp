#include "fm_kestry/ui/autorefresh.hpp"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/lowered.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/run_dir_lock.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/error_text.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

namespace {

// The run state changes as one unit and is copied as one unit; readers never wait for the pipeline.
struct State {
  std::mutex mu;
  std::string state = "idle";
  std::optional<std::string> save;
  std::optional<double> started, finished;
  Json exit;  // null, a code, or an error text
  int64_t version = 0;
  // The stage a running analysis is in (null otherwise); shown by /status, not part of the run state.
  Json stage;
  // The running analysis is of the save the last one analysed (Reload, a change of mode): not a new save.
  bool again = false;
  // The steps that failed in the last analysis that completed with failed steps ("partial").
  std::vector<std::string> failed_steps;
  // What ended the last analysis, when it failed.
  std::string cause;
  // The running analysis has sent readers to its files: the version already counts it.
  bool published = false;
};

State& shared_state() {
  static State s;
  return s;
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void set_stage(Json stage) {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  s.stage = std::move(stage);
}

// A partial analysis is a new analysis too: its pages are shown, and they say which parts failed.
bool completed(int code) { return code == 0 || code == scripts::run_real_pipeline::FAILED_STEPS; }

// `cause` when given replaces what the run said of its failure (an error it raised).
void finish_state(int code, std::optional<std::string> cause = std::nullopt) {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  s.stage = nullptr;
  if (completed(code)) s.cause.clear();
  else if (cause) s.cause = std::move(*cause);
  s.state = code == 0 ? "done" : code == scripts::run_real_pipeline::FAILED_STEPS ? "partial" : "error";
  if (code != scripts::run_real_pipeline::FAILED_STEPS) s.failed_steps.clear();
  s.finished = now_seconds();
  s.exit = code;
  if (completed(code) && !s.published) ++s.version;
  s.published = false;
}

// The pages read the new analysis from here on: they are asked for under its version at once.
void mark_published() {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  if (s.published) return;
  s.published = true;
  ++s.version;
}

void set_failed_steps(std::vector<std::string> steps, std::string cause) {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  s.failed_steps = std::move(steps);
  s.cause = std::move(cause);
}

void record_identity(const SaveIdentity& id) {
  Json doc = Json::object();
  doc["identity"] = Json::array({id.path, id.mtime_ns, id.size});
  doc["note"] = "last save analysed automatically";
  JsonStyle style;
  style.ensure_ascii = true;
  style.trailing_newline = false;
  write_json_file(auto_refresh_path(), doc, style);
}

struct Archiver {
  std::mutex mu;
  SeasonArchiver fn;
};

Archiver& archiver() {
  static Archiver a;
  return a;
}

struct Publishing {
  std::mutex mu;
  PublishHooks hooks;
};

Publishing& publishing() {
  static Publishing p;
  return p;
}

PublishHooks publish_hooks() {
  Publishing& p = publishing();
  std::lock_guard lock(p.mu);
  return p.hooks;
}

// A Reload or save choice waiting for the lock; later requests join it instead of queueing more runs.
struct Waiting {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int code = 1;
  std::exception_ptr error;
  int requests = 1;  // the one that runs and those that joined it
};

struct Joiner {
  std::mutex mu;
  std::shared_ptr<Waiting> waiting;
};

Joiner& joiner() {
  static Joiner j;
  return j;
}

void poll_failed(const std::string& text, const std::string& cause) {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  s.state = "error";
  s.exit = text;
  s.cause = cause;
}

}  // namespace

std::optional<SaveIdentity> save_identity(const std::optional<fs::path>& path) {
  if (!path || path->empty()) return std::nullopt;
  const auto id = file_identity(*path);
  if (!id) return std::nullopt;
  return SaveIdentity{path->string(), id->mtime_ns, id->size};
}

std::recursive_mutex& pipeline_lock() {
  static std::recursive_mutex lock;
  return lock;
}

Json run_state() {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  Json out = Json::object();
  out["state"] = s.state;
  out["save"] = s.save ? Json(*s.save) : Json(nullptr);
  out["started"] = s.started ? Json(*s.started) : Json(nullptr);
  out["finished"] = s.finished ? Json(*s.finished) : Json(nullptr);
  out["exit"] = s.exit;
  out["version"] = s.version;
  out["failed_steps"] = s.state == "partial" ? Json(s.failed_steps) : Json::array();
  return out;
}

std::string failure_cause() {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  return s.state == "error" ? s.cause : std::string();
}

void recall_last_analysis(const fs::path& run_dir) {
  const fs::path file = run_dir / scripts::run_real_pipeline::FAILED_STEPS_FILE;
  const auto id = file_identity(file);
  if (!id) return;
  std::vector<std::string> steps;
  try {
    const Json doc = load_json_file(file);
    for (const Json& entry : jget(doc, "failed_steps"))
      if (const auto step = jstr(entry, "step")) steps.push_back(*step);
  } catch (const Error&) {
    return;  // a record that cannot be read tells nothing of the analysis
  }
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  if (s.state != "idle") return;
  s.state = steps.empty() ? "done" : "partial";
  s.exit = steps.empty() ? 0 : scripts::run_real_pipeline::FAILED_STEPS;
  s.finished = static_cast<double>(id->mtime_ns) / 1e9;
  s.failed_steps = std::move(steps);
}

fs::path auto_refresh_path() { return paths::work({"auto_refresh.json"}, paths::project_root()); }

std::optional<SaveIdentity> recorded_identity() {
  try {
    const Json doc = load_json_file(auto_refresh_path());
    const Json* id = jfind(doc, "identity");
    if (!id || !id->is_array() || id->size() != 3 || !(*id)[0].is_string() || !(*id)[1].is_number_integer() ||
        !(*id)[2].is_number_integer())
      return std::nullopt;
    return SaveIdentity{(*id)[0].get<std::string>(), (*id)[1].get<int64_t>(), (*id)[2].get<uint64_t>()};
  } catch (const Error&) {
    return std::nullopt;
  }
}

int run_locked(const std::function<int()>& pipeline, const std::optional<std::string>& save_name,
               const std::optional<SaveIdentity>& identity) {
  tune_allocator();
  std::lock_guard run_lock(pipeline_lock());
  const bool again = identity && identity == recorded_identity();
  {
    State& s = shared_state();
    std::lock_guard lock(s.mu);
    s.again = again;
    s.state = "running";
    s.save = save_name;
    s.started = now_seconds();
    s.exit = nullptr;
    s.stage = nullptr;
    s.cause.clear();
    s.published = false;
  }
  int code = 1;
  try {
    code = pipeline();
    // Recorded before the lock goes, so a poll waiting for it sees this save as analysed.
    if (completed(code) && identity) record_identity(*identity);
  } catch (const std::exception& e) {
    finish_state(1, scripts::error_text(e));
    ::malloc_trim(0);
    throw;
  } catch (...) {
    finish_state(1);
    ::malloc_trim(0);
    throw;
  }
  finish_state(code);
  // What the analysis freed goes back to the system: the dashboard lives for days, and the allocator
  // would otherwise keep every arena at its peak of the last analysis.
  ::malloc_trim(0);
  return code;
}

std::optional<fs::path> followed_save() {
  // An unreadable choice keeps to the save it named last (or last analysed), never the newest file.
  if (save_config::choice_unreadable()) {
    if (auto named = save_config::last_named_save()) return named;
    if (auto analysed = recorded_identity()) return fs::path(analysed->path);
    return std::nullopt;
  }
  const Json stored = save_config::_choice();
  const std::string path = jstr(stored, "save_path").value_or("");
  if (!path.empty() && !jbool_or(stored, "auto", false)) return fs::path(path);
  return save_config::newest_save();
}

namespace {
// Nice levels the analysis runs below the dashboard's request threads.
constexpr int kAnalysisNiceSteps = 10;
}  // namespace

int _run_pipeline_now() {
  const fs::path root = paths::project_root();
  save_config::ensure_default(root);
  scripts::run_real_pipeline::RunOptions options;
  options.mode = ui_settings_mode();
  options.save_config = paths::config_file(save_config::CONFIG_NAME, root);
  // While that file cannot be read, every step reads the save the dashboard keeps to.
  if (save_config::choice_unreadable())
    if (const auto kept = followed_save()) {
      const fs::path stand_in = paths::work({"dashboard_save_choice.json"}, root);
      write_json_file(stand_in, Json{{"save_path", kept->string()}});
      options.save_config = stand_in;
    }
  options.out = paths::run_dir();
  options.user_run = true;
  options.on_stage = [](const std::string& label, size_t number, size_t total) {
    set_stage(Json{{"label", label}, {"number", number}, {"of", total}});
  };
  std::vector<std::string> failed;
  options.failed_steps = &failed;
  std::string failure;
  options.failure = &failure;
  options.before_publish = [&options] {
    const PublishHooks hooks = publish_hooks();
    if (!hooks.before) return;
    int64_t next = 0;
    {
      State& s = shared_state();
      std::lock_guard lock(s.mu);
      next = s.version + 1;
    }
    try {
      hooks.before(*options.out, next);
    } catch (const std::exception& e) {
      // Only a head start for the pages: the analysis publishes all the same.
      std::cerr << "The pages could not be drawn ahead of the new analysis: " << e.what() << std::endl;
    }
  };
  options.on_publish = mark_published;
  int code = 1;
  // Below the pages: on two cores the readers would share them evenly with the analysis's busy step
  // threads, and every page asked for as it starts or ends would wait behind the others' renders.
  run_lowered(kAnalysisNiceSteps, [&] {
    {
      // However the run ends.
      const struct After {
        ~After() {
          if (const PublishHooks hooks = publish_hooks(); hooks.after) hooks.after();
        }
      } after;
      if (const PublishHooks hooks = publish_hooks(); hooks.started) hooks.started(*options.out);
      code = scripts::run_real_pipeline::run(options);
    }
    set_failed_steps(std::move(failed), std::move(failure));
    if (!completed(code)) return;
    SeasonArchiver fn;
    {
      Archiver& a = archiver();
      std::lock_guard lock(a.mu);
      fn = a.fn;
    }
    if (fn) {
      try {
        fn(*options.out);
      } catch (const std::exception& e) {
        std::cout << "[seasons] archive skipped: " << scripts::error_type(e) << ": " << scripts::error_text(e)
                  << "\n";
      }
    }
  });
  return code;
}

namespace {
std::string state_line(const Json& state) { return dump_json(state, JsonStyle{-1, ",", ":", false, false, false}); }
}  // namespace

std::string run_state_text() { return state_line(run_state()); }

std::string analysis_outcome(int code) {
  if (code == 0) return "finished";
  if (code != scripts::run_real_pipeline::FAILED_STEPS) return "failed (exit " + std::to_string(code) + ")";
  // Kept in a variable: the state is a copy, and the list must outlive the loop over it.
  const Json state = run_state();
  std::string steps;
  for (const Json& step : jget(state, "failed_steps")) steps += (steps.empty() ? "" : ", ") + value_text(step);
  return "finished with failed steps: " + steps;
}

Json status() {
  Json out = run_state();
  // A page showing the state is kept by the answer cache only while the state stays as it was.
  note_value("run_state", state_line(out));
  const auto save = followed_save();
  out["following"] = save ? Json(save->filename().string()) : Json(nullptr);
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  out["stage"] = out["state"] == "running" ? s.stage : Json(nullptr);
  if (out["state"] == "running") out["again"] = s.again;
  return out;
}

namespace {
thread_local bool t_as_published = false;
}  // namespace

AsPublished::AsPublished() { t_as_published = true; }
AsPublished::~AsPublished() { t_as_published = false; }

std::string shown_state() {
  // Drawn ahead of publishing: the analysis will have completed.
  if (t_as_published) return "idle";
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  if (s.state == "running" && !s.published) return "running";
  return s.state == "error" ? "error" : "idle";
}

std::string noted_shown_state() {
  std::string state = shown_state();
  note_value("shown_state", state);
  return state;
}

int refresh_pipeline(const fs::path&) {
  Joiner& j = joiner();
  std::shared_ptr<Waiting> mine;
  bool joined = false;
  {
    std::lock_guard lock(j.mu);
    joined = j.waiting != nullptr;
    if (joined) ++j.waiting->requests;
    else j.waiting = std::make_shared<Waiting>();
    mine = j.waiting;
  }
  if (joined) {
    std::unique_lock lock(mine->mu);
    mine->cv.wait(lock, [&] { return mine->done; });
    if (mine->error) std::rethrow_exception(mine->error);
    return mine->code;
  }
  int code = 1;
  std::exception_ptr error;
  {
    std::lock_guard run(pipeline_lock());
    // From here on this run is under way; a new request waits for it and becomes the waiting one.
    {
      std::lock_guard lock(j.mu);
      if (j.waiting == mine) j.waiting.reset();
    }
    try {
      const auto save = followed_save();
      const auto identity = save_identity(save);
      std::optional<std::string> name;
      if (save) name = save->filename().string();
      code = run_locked(_run_pipeline_now, name, identity);
    } catch (...) {
      error = std::current_exception();
    }
  }
  {
    std::lock_guard lock(mine->mu);
    mine->done = true;
    mine->code = code;
    mine->error = error;
  }
  mine->cv.notify_all();
  if (error) std::rethrow_exception(error);
  return code;
}

AutoRefresher::AutoRefresher(std::function<int()> pipeline, double interval)
    : pipeline_(std::move(pipeline)), interval_(interval) {}

bool AutoRefresher::check_once() {
  const auto identity = save_identity(followed_save());
  if (!identity) return false;
  if (identity == recorded_identity() || identity == failed_) {
    pending_.reset();
    return false;
  }
  if (identity != pending_) {
    pending_ = identity;
    return false;
  }
  pending_.reset();
  std::lock_guard run(pipeline_lock());
  // Another analysis may have finished this save while we waited for the lock.
  if (identity == recorded_identity()) return false;
  failed_ = identity;  // until it is known to have succeeded, also when the analysis raises
  if (completed(run_locked(pipeline_, fs::path(identity->path).filename().string(), identity))) failed_.reset();
  return true;
}

void AutoRefresher::run() {
  for (;;) {
    {
      std::lock_guard lock(stop_mu_);
      if (stop_) return;
    }
    try {
      // A kept copy an analysis could not remove (short of open files, say) goes as soon as it can,
      // not with the next analysis.
      restore_unpublished_if_idle(paths::run_dir(), RUN_DIR_LOCK_NAME);
    } catch (const std::exception& e) {
      std::cerr << "[ui] the previous analysis's kept copy could not be tidied: " << scripts::error_text(e) << std::endl;
    }
    try {
      check_once();
    } catch (const std::exception& e) {
      poll_failed(scripts::error_type(e) + ": " + scripts::error_text(e), scripts::error_text(e));
    } catch (...) {
      poll_failed("Error: unknown error", "unknown error");
    }
    std::unique_lock lock(stop_mu_);
    stop_cv_.wait_for(lock, std::chrono::duration<double>(interval_), [&] { return stop_; });
    if (stop_) return;
  }
}

void AutoRefresher::start() {
  // Without a thread to be had the dashboard still serves, and Reload still analyses; the save is not
  // followed until the next start.
  try {
    std::thread t([this] {
      pthread_setname_np(pthread_self(), "tamsel-autoref");
      run();
    });
    t.detach();
  } catch (const std::system_error& e) {
    std::cerr << "[ui] the save cannot be followed: no thread could be started for it (" << e.what() << ")"
              << std::endl;
  }
}

void AutoRefresher::stop() {
  {
    std::lock_guard lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
}

void set_publish_hooks(PublishHooks hooks) {
  Publishing& p = publishing();
  std::lock_guard lock(p.mu);
  p.hooks = std::move(hooks);
}

void clear_publish_hooks(const void* owner) {
  Publishing& p = publishing();
  std::lock_guard lock(p.mu);
  if (p.hooks.owner == owner) p.hooks = PublishHooks{};
}

void set_season_archiver(SeasonArchiver fn) {
  Archiver& a = archiver();
  std::lock_guard lock(a.mu);
  a.fn = std::move(fn);
}

namespace testing {

void reset_run_state() {
  State& s = shared_state();
  std::lock_guard lock(s.mu);
  s.state = "idle";
  s.save.reset();
  s.started.reset();
  s.finished.reset();
  s.exit = nullptr;
  s.version = 0;
  s.stage = nullptr;
  s.failed_steps.clear();
  s.cause.clear();
  s.published = false;
}

int reloads_waiting() {
  Joiner& j = joiner();
  std::lock_guard lock(j.mu);
  return j.waiting ? j.waiting->requests : 0;
}

}  // namespace testing

}  // namespace fmk::ui
