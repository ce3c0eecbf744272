#pragma once
// The dashboard's analysis runs, as far as this build has them: one pipeline run at a time under one
// process-wide re-entrant lock, the shared run state, the last analysed save, and the user run itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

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

// The season archive is a later module; until it registers itself a successful run archives nothing.
using SeasonArchiver = std::function<void(const fs::path& run_dir)>;
void set_season_archiver(SeasonArchiver archiver);

namespace testing {
void reset_run_state();
}

}  // namespace fmk::ui
