/*
 * Refreshes the game-text caches, inline or on one background thread. The inline path looks for
 * the installed language file, compares a stored fingerprint with a fresh one and starts the cache
 * build when they differ, turning a failed build into a console line. The background path keeps
 * its latest thread in a slot guarded by a mutex, so a request made during a build gets the
 * running thread back. A finished thread stays in the slot until the next request replaces it or a
 * reset drops it.
 */
#include "fm_kestry/scripts/build_i18n.hpp"

#include <pthread.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/scripts/error_text.hpp"

namespace fmk::scripts::build_i18n {

namespace {

// The error_code overload makes a failed lookup count as no file instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void write_unavailable_report(const fs::path& cache) {
  Json report = Json::object();
  report["status"] = "unavailable";
  report["reason"] = "game language files not found";
  report["catalogue_entries"] = 0;
  report["auto_resolved"] = Json::array();
  report["ambiguous"] = Json::array();
  report["no_game_text"] = Json::array();
  // build_i18n can get here before it has created the cache folder itself, so the folder is made
  // here first.
  fs::create_directories(cache);
  JsonStyle style;
  style.ensure_ascii = true;
  write_json_file(cache / RESOLVE_REPORT, report, style);
}

void game_files_missing(const fs::path& cache, std::ostream& console) {
  console << "game language files not found\n";
  write_unavailable_report(cache);
}

// The mutex guards both the thread pointer and the body.
struct Slot {
  std::mutex mu;
  std::shared_ptr<BuildThread> thread;
  std::function<void()> body;  // test override
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

fs::path cache_dir() { return i18n::CACHE_DIR(); }
fs::path catalogue_path() { return i18n::CATALOGUE_PATH(); }

Json i18n_fingerprint(const fs::path& catalogue, const fs::path& languages_fmf, const fs::path& cache) {
  Json fp = Json::object();
  fp["catalogue_sha256"] = sha256_hex(read_file(catalogue));
  // No identity means there is no regular file to describe, so this throws rather than recording
  // an empty entry.
  const auto id = file_identity(languages_fmf);
  if (!id) throw FileNotFoundError("No such file or directory: " + py_repr(languages_fmf.string()));
  fp["languages_fmf"] = Json{{"size", id->size}, {"mtime_ns", id->mtime_ns}};
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a cache folder that cannot be opened gives an empty list, not an
  // exception.
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    // By name, so a bare ".json" counts too.
    if (it->path().filename().string().ends_with(".json") && is_file(it->path())) files.push_back(it->path());
  }
  // Directory order is unspecified and JSON arrays compare by position, so unsorted names could
  // make an unchanged folder look different.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  Json list = Json::array();
  for (const auto& f : files) list.push_back(Json{{"name", f.filename().string()}, {"sha256", sha256_file(f)}});
  fp["cache_json"] = std::move(list);
  return fp;
}

bool i18n_cache_is_current(const fs::path& catalogue, const fs::path& languages_fmf, const fs::path& cache) {
  try {
    // Read before the fresh fingerprint is computed, so a missing record answers false without
    // hashing anything.
    const Json stored = load_json_file(cache / I18N_CACHE_STATE);
    // Compared as values: key order is not part of the record.
    return nlohmann::json(stored) == nlohmann::json(i18n_fingerprint(catalogue, languages_fmf, cache));
  } catch (const Error&) {
    return false;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

int build_i18n(std::ostream& console) {
  const fs::path install = i18n::game_install_dir();
  const fs::path fmf = install / fs::path(i18n::LANGUAGES_FMF);
  const fs::path cache = cache_dir();
  if (!is_file(fmf)) {
    game_files_missing(cache, console);
    return 0;
  }
  fs::create_directories(cache);
  if (i18n_cache_is_current(catalogue_path(), fmf, cache)) {
    console << "i18n: cache hit\n";
    return 0;
  }
  // Checked after the cache test: a cache hit needs the language file but not this database.
  if (!is_file(install / fs::path(i18n::LANG_DB))) {
    game_files_missing(cache, console);
    return 0;
  }
  try {
    // This program is always the built application: the key-resolution script is not shipped, so the
    // shipped catalogue is used and no fingerprint is stored.
    console << "[i18n-build] key resolution skipped in the packaged app; using the shipped catalogue\n";
    i18n::build_game_cache();
  } catch (const std::exception& e) {
    console << "[i18n-build] localization unavailable; continuing pipeline: " << error_text(e) << "\n";
  }
  return 0;
}

// The flag is shared with the thread's closure, so the thread can still set it whatever happens to
// this object.
BuildThread::BuildThread(std::function<void()> body) : done_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = start_thread([done = done_, body = std::move(body)] {
    ::pthread_setname_np(::pthread_self(), "tamsel-i18n");
    // An exception leaving a thread function would terminate the whole process, so both handlers
    // stop it here.
    try {
      body();
    } catch (const std::exception& e) {
      // An error here ends only this thread.
      std::cerr << "Exception in thread tamsel-i18n: " << error_type(e) << ": " << error_text(e) << "\n";
    } catch (...) {
      std::cerr << "Exception in thread tamsel-i18n\n";
    }
    // Stands after the handlers, so running() also turns false when the body threw.
    done->store(true);
  });
}

BuildThread::~BuildThread() { join(); }

// Joining one std::thread from two threads at once is undefined, so the mutex lets one caller join
// while the next waits and then finds nothing joinable. The id test keeps the build thread from
// waiting for itself.
void BuildThread::join() {
  std::lock_guard lock(join_mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<BuildThread> build_i18n_background() {
  Slot& s = slot();
  // Held from the running test to the assignment, so two callers cannot both start a build.
  std::lock_guard lock(s.mu);
  if (s.thread && s.thread->running()) return s.thread;
  if (s.thread) s.thread->join();  // finished: joining returns at once
  // A copy, so an override stays in the slot for later starts.
  std::function<void()> body = s.body;
  if (!body) {
    // The caller's mode goes along with the work it starts.
    body = [mode = realism::cli_override()] {
      realism::ScopedOverride scope(mode ? std::optional<std::string_view>(*mode) : std::nullopt);
      build_i18n(std::cout);
    };
  }
  s.thread = std::make_shared<BuildThread>(std::move(body));
  return s.thread;
}

void wait_for_background() {
  // The pointer is copied under the lock and joined outside it, so other callers can use the slot
  // during a long build.
  std::shared_ptr<BuildThread> t;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    t = s.thread;
  }
  if (t) t->join();
}

namespace testing {

// Takes effect at the next start; a thread already running keeps the body it was given.
void set_background_body(std::function<void()> body) {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  s.body = std::move(body);
}

void reset() {
  // Must come before the lock below, because wait_for_background takes the same non-recursive
  // mutex.
  wait_for_background();
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  s.thread.reset();
  s.body = nullptr;
}

}  // namespace testing

}  // namespace fmk::scripts::build_i18n
