/*
 * Polls a folder for its newest save and runs the analysis pipeline when that save changes, or
 * handles one save and returns when asked to run once. run() reads the user's save choice, derives
 * the folder from it and hands each due save to _run_pipeline, which records the save in the
 * watcher's own choice file before the run starts. A later start falls back on that record when
 * the user's choice cannot be read. The user's file is read here but not written.
 */
#include "fm_kestry/watch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <tuple>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/save_config.hpp"

namespace fmk::watch {

namespace {

using Identity = std::tuple<std::string, int64_t, uint64_t>;

// Resolves links where it can; on an error the plain absolute path stands in. The last parts of
// the path need not exist.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p) : r;
}

// In steps of at most a day: a huge or infinite interval must not overflow the clock's ticks.
void sleep_for(double seconds) {
  constexpr double kStep = 86400;
  // 200000 seconds sleeps 86400, 86400 and 27200. An infinite wait takes day-long steps without
  // end.
  while (seconds > 0) {
    const double step = std::min(seconds, kStep);
    std::this_thread::sleep_for(std::chrono::duration<double>(step));
    if (std::isfinite(seconds)) seconds -= step;
  }
}

}  // namespace

std::optional<fs::path> _newest_save(const fs::path& folder) {
  return save_config::newest_save(std::vector<fs::path>{folder});
}

namespace {

fs::path watcher_choice() { return paths::work({"watch", save_config::CONFIG_NAME}, paths::project_root()); }

// The save this watcher ran last, from its own save-choice file.
std::optional<fs::path> last_watched_save() {
  // A load that fails with an Error counts as no last save, which lets configured_choice rethrow
  // its own error.
  try {
    const std::string path = jstr(load_json_file(watcher_choice()), "save_path").value_or("");
    if (!path.empty()) return fs::path(path);
  } catch (const Error&) {
  }
  return std::nullopt;
}

struct Choice {
  std::string save_path;
  bool follows_newest = false;
};

// The user's save choice. One that is there but cannot be read is named and the watcher keeps to the
// save it ran last; with none, the file's error stands.
Choice configured_choice(const fs::path& configured, std::ostream& con) {
  try {
    const Json stored = load_json_file(configured);
    if (!stored.is_object()) throw ValueError(configured.string() + " does not hold a record");
    return {jstr(stored, "save_path").value_or(""), jbool_or(stored, "auto", false)};
  } catch (const Error&) {
    const auto last = last_watched_save();
    // symlink_status does not follow links, so a dangling link still counts as a file that is
    // there. A missing file rethrows even when a last save is known.
    if (!last || !fs::exists(fs::symlink_status(configured))) throw;
    con << "[watch] " << configured.string() << " cannot be read; it is left as it is, and the save analysed last is "
        << "kept: " << last->string() << std::endl;
    // With follows_newest false, a single run keeps to this save instead of looking for a newer
    // one.
    return {last->string(), false};
  }
}

}  // namespace

int _run_pipeline(const fs::path& save, const WatchOptions& options) {
  std::ostream& con = options.console ? *options.console : std::cout;
  const fs::path choice = watcher_choice();
  Json doc = Json::object();
  doc["save_path"] = resolved(save).string();
  doc["note"] = NOTE;
  JsonStyle style;
  style.ensure_ascii = true;
  // Must come before the run, which is pointed at this file for its save. A run that fails still
  // leaves its save recorded as the last one.
  write_json_file(choice, doc, style);
  con << "[watch] pipeline save: " << save.string() << std::endl;

  scripts::run_real_pipeline::RunOptions run;
  run.force = true;
  run.mode = "realism";
  run.save_config = choice;
  run.user_run = false;
  run.dispatcher = options.dispatcher;
  run.console = options.console;
  return scripts::run_real_pipeline::run(run);
}

int run(const WatchOptions& options) {
  // NaN is not at least one second either.
  if (!(options.interval >= 1)) throw ValueError("--interval must be at least 1 second");
  std::ostream& con = options.console ? *options.console : std::cout;

  const fs::path configured = paths::config_file(save_config::CONFIG_NAME, paths::project_root());
  const Choice chosen = configured_choice(configured, con);
  const std::string& save_path = chosen.save_path;
  // A bare file name lies in the working folder.
  const fs::path save_folder = fs::path(save_path).parent_path();
  const fs::path folder = options.games_dir ? *options.games_dir
                          : save_path.empty()    ? fs::current_path()
                          : save_folder.empty()  ? fs::path(".")
                                                 : save_folder;
  // Polling runs only saves modified after the configured one. With no identity for that file, -1
  // stays and the newest save found is due on the first poll.
  int64_t baseline = -1;
  if (!save_path.empty())
    if (auto id = file_identity(save_path)) baseline = id->mtime_ns;

  if (options.once) {
    // The save the user named, unless the choice follows the newest save or a folder was given.
    if (!save_path.empty() && !chosen.follows_newest && !options.games_dir) return _run_pipeline(save_path, options);
    auto newest = _newest_save(folder);
    if (!newest) {
      con << "[watch] no .fm saves found in " << folder.string() << std::endl;
      return 0;
    }
    return _run_pipeline(*newest, options);
  }

  con << "[watch] polling " << folder.string() << " every " << format_g(options.interval)
      << "s; configured save remains read-only" << std::endl;
  const auto wait = options.sleep ? options.sleep : sleep_for;
  std::optional<Identity> last_seen;
  // The loop has no exit of its own; only an exception, for example from a supplied sleep, ends
  // it.
  for (;;) {
    if (auto newest = _newest_save(folder)) {
      if (auto id = file_identity(*newest)) {
        Identity identity{casefold(resolved(*newest).string()), id->mtime_ns, id->size};
        // Success raises the baseline, while last_seen stops a failed save from being retried at
        // each poll. With baseline 100, a save of time 200 that fails is skipped until its time,
        // size or path changes; rewritten at 250, it runs again. The identity is taken before the
        // run, so a save rewritten meanwhile is due at the next poll.
        if (id->mtime_ns > baseline && identity != last_seen) {
          const int code = _run_pipeline(*newest, options);
          if (code != 0)
            con << "[watch] pipeline exited " << code << "; will continue polling" << std::endl;
          else
            baseline = id->mtime_ns;
          last_seen = identity;
        }
      }
    }
    wait(options.interval);
  }
}

void register_watch_command() {
  cli::register_command("watch", [](cli::CommandContext& ctx) {
    WatchOptions o;
    o.games_dir = ctx.args.path("games_dir");
    o.interval = ctx.args.number("interval").value_or(30.0);
    o.once = ctx.args.flag("once");
    o.console = &ctx.out;
    return run(o);
  });
}

}  // namespace fmk::watch
