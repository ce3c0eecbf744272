#pragma once
// The dashboard's analysis runs, as far as this build has them: one pipeline run at a time under one
// process-wide re-entrant lock, the shared run state, the last analysed save, and the user run itself.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// A save file as the re-analysis sees it.
struct SaveIdentity {
  std::string path;
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  bool operator==(const SaveIdentity&) const = default;
};
// No value when there is no path or it is not an existing file.
std::optional<SaveIdentity> save_identity(const std::optional<fs::path>& path);

// Held by every analysis (and later by the player search): re-entrant, since a poll holds it while
// run_locked takes it again on the same thread.
std::recursive_mutex& pipeline_lock();

// A copy of the run state: state, save, started, finished, exit, version.
Json run_state();
// What ended the last analysis that failed, as its step or error said it ("" when it said nothing or
// the last analysis did not fail).
std::string failure_cause();
// After a start: the state of the last analysis in `run_dir` as its files record it (partial with its
// failed steps, or done), while this process has run none.
void recall_last_analysis(const fs::path& run_dir);
// The same as one line of JSON, as the answer cache compares it.
std::string run_state_text();
// How the last analysis ended, in words for the console: "finished", "finished with failed steps: a, b"
// (the steps of the run state) or "failed (exit N)".
std::string analysis_outcome(int code);

// auto_refresh.json in the work folder: the identity of the last save analysed successfully.
fs::path auto_refresh_path();
std::optional<SaveIdentity> recorded_identity();

// Runs `pipeline` under the lock and keeps the run state: running, then done (code 0) or error.
// On code 0 the identity (when given) is recorded before the lock is released. An error of the
// pipeline propagates after the state is set.
int run_locked(const std::function<int()>& pipeline, const std::optional<std::string>& save_name = std::nullopt,
               const std::optional<SaveIdentity>& identity = std::nullopt);

// The stored choice's save_path when not empty and not an automatic pick, else the newest save.
std::optional<fs::path> followed_save();

// One user run of the pipeline over the chosen save, in the dashboard's mode, then the season archive
// on success. Returns the run's code; an error of the run propagates.
int _run_pipeline_now();

// A copy of the run state followed by `following`, the followed save's file name (null when none).
Json status();
// What a page says of the analysis: "running" while one runs and has not yet sent readers to its files,
// "error" when the last one failed, else "idle". The noted one is an input of the page that read it.
std::string shown_state();
std::string noted_shown_state();
// While it lives, what this thread reads as shown_state() is what it will be once the running analysis
// publishes: for pages drawn ahead of that.
class AsPublished {
 public:
  AsPublished();
  ~AsPublished();
  AsPublished(const AsPublished&) = delete;
  AsPublished& operator=(const AsPublished&) = delete;
};

// One analysis of the followed save through run_locked, recording its identity as taken before the run.
// A request made while one analysis runs and another already waits joins the waiting one and answers
// with its code (or its error). The served folder is not used: analyses always write the run directory.
int refresh_pipeline(const fs::path& served = {});

// The re-analysis thread: polls the followed save and analyses a new version once two polls in a row
// see it unchanged.
class AutoRefresher {
 public:
  explicit AutoRefresher(std::function<int()> pipeline, double interval = 15.0);
  AutoRefresher(const AutoRefresher&) = delete;
  AutoRefresher& operator=(const AutoRefresher&) = delete;

  // One poll; true when it ran an analysis.
  bool check_once();
  // The loop: poll, then wait the interval or the stop signal. An error of a poll shows in the run state.
  void run();
  // Starts run() on a detached thread named "tamsel-autorefresh" that ends with the process, so the
  // object must outlive it (the dashboard never frees it).
  void start();
  // Ends the loop at its next wait.
  void stop();

 private:
  std::function<int()> pipeline_;
  double interval_;
  std::optional<SaveIdentity> pending_;
  // The save whose analysis last failed: not tried again until it changes (a file that is no save
  // would otherwise be read again every other poll for ever).
  std::optional<SaveIdentity> failed_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

// The season archive is a later module; until it registers itself a successful run archives nothing.
using SeasonArchiver = std::function<void(const fs::path& run_dir)>;
void set_season_archiver(SeasonArchiver archiver);

// A dashboard's part in an analysis it runs: `started` before it touches the run directory, `before`
// once every file of a completed one is written, while the pages still read the previous analysis
// (`next`: the version they will be asked under), and `after` once it has ended, however it ended.
struct PublishHooks {
  std::function<void(const fs::path& run_dir)> started;
  std::function<void(const fs::path& run_dir, int64_t next)> before;
  std::function<void()> after;
  const void* owner = nullptr;
};
void set_publish_hooks(PublishHooks hooks);
// Removes the hooks `owner` set, not another's.
void clear_publish_hooks(const void* owner);

namespace testing {
void reset_run_state();
// The Reload requests that wait for the analysis under way (the one that will run next and those
// that joined it); 0 when none waits.
int reloads_waiting();
}

}  // namespace fmk::ui
