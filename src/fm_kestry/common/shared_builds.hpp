#pragma once
// Values built once per version of what they are made from and shared read-only. Callers that miss
// together wait for one build instead of each building their own; no lock is held while building, so
// callers of other keys and of kept versions are never held up by a build.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/read_record.hpp"

namespace fmk {

// A file's identity with the analysis it belongs to: the modification time of its folder, which every
// file renamed into the folder moves on. Versions compare by the file alone; a kept value of another
// version of the file may stand in for it only within one analysis (same_run), so that a page never
// mixes two analyses' files.
struct FileInRun {
  FileIdentity file;
  int64_t folder_mtime_ns = 0;
  bool operator==(const FileInRun& other) const { return file == other.file; }
  bool same_run(const FileInRun& other) const { return folder_mtime_ns == other.folder_mtime_ns; }
};

// No value when the file is missing or no regular file.
inline std::optional<FileInRun> file_in_run(const std::filesystem::path& path) {
  const auto id = file_identity(path);
  if (!id) return std::nullopt;
  // The folder after the file: a rename between the two gives a newer folder time, never an older one.
  struct stat st {};
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (::stat(folder.c_str(), &st) != 0) return FileInRun{*id, -1};
  return FileInRun{*id, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// How many answers this thread was given from a previous version while a newer one was being built.
// A cache of what a computation made from its reads must not keep what it made while this rose.
inline std::size_t& previous_answers() {
  thread_local std::size_t n = 0;
  return n;
}

template <class Version, class T>
class SharedBuilds {
 public:
  using Ptr = std::shared_ptr<const T>;

  // Past `limit` keys, the kept values whose key `gone` names as gone (a file of a deleted folder) are let go.
  explicit SharedBuilds(std::size_t limit = 256, std::function<bool(const std::string&)> gone = nullptr)
      : limit_(limit), gone_(std::move(gone)) {}

  // The value kept for `key` when it was built from `version`; else the answer of one build by `make()`,
  // shared by every caller asking for the same key and version while it runs. After the build,
  // `unchanged()` says whether what it was made from is still that version: a value read from a file
  // rewritten meanwhile is answered but not kept, and so is one made while previous_answers() rose. A
  // build that throws throws to every caller sharing it and keeps nothing.
  template <class Make, class Unchanged>
  Ptr get(const std::string& key, const Version& version, Make&& make, Unchanged&& unchanged) {
    return fetch(key, version, make, unchanged, nullptr);
  }

  // The same, except that while another caller builds the asked version, the value kept before it answers
  // at once when `stands_in(kept version)` allows (counted in previous_answers()): for readers that may
  // show the last version a moment longer rather than wait.
  template <class Make, class Unchanged, class StandsIn>
  Ptr get_or_previous(const std::string& key, const Version& version, Make&& make, Unchanged&& unchanged,
                      StandsIn&& stands_in) {
    return fetch(key, version, make, unchanged, std::function<bool(const Version&)>(stands_in));
  }

  // Callers waiting for a build of `key` now (for tests that check that waiters share one build).
  std::size_t waiting(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(key);
    return found != slots_.end() && found->second.building ? found->second.building->waiting : 0;
  }

 private:
  template <class Make, class Unchanged>
  Ptr fetch(const std::string& asked, const Version& version, Make& make, Unchanged& unchanged,
            const std::function<bool(const Version&)>& stands_in) {
    // Readers sent to the kept copy while an analysis writes find what they read before it started.
    const std::string key = live_key(asked);
    std::shared_ptr<Build> build;
    {
      std::unique_lock lock(mutex_);
      auto found = slots_.find(key);
      if (found == slots_.end()) {
        if (slots_.size() >= limit_ && gone_) let_go();
        found = slots_.try_emplace(key).first;
      }
      Slot& slot = found->second;
      if (slot.kept && slot.version == version) return slot.kept;
      if (slot.building && slot.building->version == version) {
        if (stands_in && slot.kept && stands_in(slot.version)) {
          ++previous_answers();
          if (ReadRecord* record = current_read_record()) record->spoil();
          return slot.kept;
        }
        build = slot.building;
        ++build->waiting;
        done_.wait(lock, [&] { return build->done; });
        --build->waiting;
        if (build->error) std::rethrow_exception(build->error);
        return build->value;
      }
      build = std::make_shared<Build>();
      build->version = version;
      slot.building = build;
    }
    Ptr value;
    std::exception_ptr error;
    const std::size_t previous_before = previous_answers();
    try {
      value = make();
    } catch (...) {
      error = std::current_exception();
    }
    // A value made from another cache's previous version is answered, not kept.
    const bool keep = !error && previous_answers() == previous_before && unchanged();
    {
      std::lock_guard lock(mutex_);
      const auto found = slots_.find(key);
      // A newer build of the key, started meanwhile, decides what is kept.
      if (found != slots_.end() && found->second.building == build) {
        found->second.building = nullptr;
        if (keep) {
          found->second.version = version;
          found->second.kept = value;
        }
      }
      build->value = value;
      build->error = error;
      build->done = true;
    }
    done_.notify_all();
    if (error) std::rethrow_exception(error);
    return value;
  }

  struct Build {
    Version version;
    Ptr value;
    std::exception_ptr error;
    bool done = false;
    std::size_t waiting = 0;
  };
  struct Slot {
    Version version{};
    Ptr kept;
    std::shared_ptr<Build> building;
  };

  void let_go() {
    for (auto it = slots_.begin(); it != slots_.end();)
      it = !it->second.building && gone_(it->first) ? slots_.erase(it) : std::next(it);
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::unordered_map<std::string, Slot> slots_;
  std::size_t limit_;
  std::function<bool(const std::string&)> gone_;
};

}  // namespace fmk
