#pragma once
// Values built once per version of what they are made from and shared read-only. Callers that miss
// together wait for one build instead of each building their own; no lock is held while building, so
// callers of other keys and of kept versions are never held up by a build.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace fmk {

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
  // rewritten meanwhile is answered but not kept. A build that throws throws to every caller sharing it
  // and keeps nothing.
  template <class Make, class Unchanged>
  Ptr get(const std::string& key, const Version& version, Make&& make, Unchanged&& unchanged) {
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
    try {
      value = make();
    } catch (...) {
      error = std::current_exception();
    }
    const bool keep = !error && unchanged();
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

  // Callers waiting for a build of `key` now (for tests that check that waiters share one build).
  std::size_t waiting(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(key);
    return found != slots_.end() && found->second.building ? found->second.building->waiting : 0;
  }

 private:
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
