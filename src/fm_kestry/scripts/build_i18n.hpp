#pragma once
// The language-cache step run after the import of every analysis: brings the game-text caches up to
// date from the user's installed game files. It never fails a run for a reason of its own: missing game
// files and failed builds are reported and the step returns 0.
#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <thread>

#include "fm_kestry/common/json.hpp"

namespace fmk::scripts::build_i18n {

namespace fs = std::filesystem;

// The stored fingerprint of a completed source-tree build, in the cache folder.
inline constexpr const char* I18N_CACHE_STATE = ".pipeline-cache";
inline constexpr const char* RESOLVE_REPORT = "resolve_report.json";

// The work folder's i18n cache folder and the UI-text catalogue, both under the install root.
fs::path cache_dir();
fs::path catalogue_path();

// SHA-256 of the catalogue, size and modification time of the language file, and the SHA-256 of each
// .json file directly in the cache folder (sorted by name). FileNotFoundError for a missing catalogue
// or language file.
Json i18n_fingerprint(const fs::path& catalogue, const fs::path& languages_fmf, const fs::path& cache);
// True when the stored fingerprint equals a fresh one; anything unreadable or missing gives false.
bool i18n_cache_is_current(const fs::path& catalogue, const fs::path& languages_fmf, const fs::path& cache);

// One build, inline. Errors before the build proper (creating the cache folder, writing the
// unavailable report) propagate; everything after is reported and swallowed. Returns 0.
int build_i18n(std::ostream& console);

// The build on its own thread ("tamsel-i18n"). The thread ends when the build does; the last one
// started is kept in one process-wide slot.
class BuildThread {
 public:
  explicit BuildThread(std::function<void()> body);
  ~BuildThread();  // joins: a build is never cut off by the slot going away
  BuildThread(const BuildThread&) = delete;
  BuildThread& operator=(const BuildThread&) = delete;
  bool running() const { return !done_->load(); }
  void join();

 private:
  std::shared_ptr<std::atomic<bool>> done_;
  std::mutex join_mu_;
  std::thread thread_;
};

// Returns the slot's thread while it still runs (no second build starts); otherwise starts a new one
// that writes to the process console and carries the caller's visibility mode.
std::shared_ptr<BuildThread> build_i18n_background();
// Waits for the slot's thread, if any. Programs call it before they return, so no build is left
// running while the process winds down.
void wait_for_background();

namespace testing {
// Replaces what the background thread runs (tests make it slow to see that it is reused).
void set_background_body(std::function<void()> body);
void reset();
}  // namespace testing

}  // namespace fmk::scripts::build_i18n
