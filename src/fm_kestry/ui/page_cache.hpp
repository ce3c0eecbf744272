#pragma once
// The server's answer cache for GET pages and /api/ answers. An answer is kept with the stamp of every
// file and folder its render read, probed or listed, and served again only while all of them still
// have those stamps (and the in-memory inputs it noted still read the same), so a served answer is the
// one a fresh render would give. One render per key at a time: while it runs, the others asking for the
// key get its last answer, or wait for the render and share it when the key has none. An answer goes
// only to a request whose settings (language, mode, analysis) are those it was drawn under.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fm_kestry/common/read_record.hpp"

namespace fmk::ui {

struct CachedAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class PageCache {
 public:
  using Render = std::function<CachedAnswer()>;
  static constexpr size_t kDefaultBytes = 64u << 20;
  // A file whose modification time is this close to the render's start may still change within the
  // file system's clock step (ext4 about 4 ms) and keep its stamp: such an answer is not kept.
  static constexpr int64_t kRacyMarginNs = 50'000'000;

  explicit PageCache(size_t max_bytes = kDefaultBytes) : max_bytes_(max_bytes) {}

  // How to read an in-memory input that renders note by name (`note_value`) now; an answer that noted
  // it is served again only while it reads the same. Set up before the first `get`.
  void watch(const std::string& name, std::function<std::string()> now) { watches_[name] = std::move(now); }
  // The settings a request is made under, as they are now (one text). An answer drawn under others is
  // never handed to it: it waits for a render under its own, or draws its own. Set up before the first `get`.
  void settings(std::function<std::string()> now) { settings_ = std::move(now); }
  // Whether a file read as `drawn` in one folder is, as `now` at `now_path` in the folder a request reads
  // now, still the same (an analysis sends readers to a kept copy of the files they read). Without it,
  // an answer serves only requests that read the folder it was drawn from. Set up before the first `get`.
  using SameFile = std::function<bool(const PathStamp& drawn, const fs::path& now_path, const PathStamp& now)>;
  void moved(SameFile same) { same_file_ = std::move(same); }
  // Files of the generation kept beside the run directory: their live path and their name in the kept
  // copy (a reader of the kept copy reads them there). Set up before the first `get`.
  void beside(std::vector<std::pair<std::string, std::string>> live_and_kept) { beside_ = std::move(live_and_kept); }

  // The answer for `key`: the kept one while its inputs are unchanged, else a render's (this call's,
  // or the one already under way for the key). While a render of a changed key runs, the others asking
  // for it get the key's last answer instead of waiting (an analysis rewriting files must not hold the
  // pages up) when it was drawn under their settings; else they wait for the render, or draw their own
  // when it runs under other settings. A key never answered before waits for the render. A render's
  // exception reaches every caller waiting on it.
  // `folder` is the one the request reads (and its render would): what an answer drawn from another
  // read there is checked in that folder.
  std::shared_ptr<const CachedAnswer> get(const std::string& key, const Render& render, const fs::path& folder = {});

  // Draws each key ahead of the settings it will be asked under (`settings`: a new analysis's, not yet
  // those of any request) from `folder`: a request made under them takes it as the key's answer while
  // what it read is unchanged. A render that fails is left to the request. Replaces an earlier round.
  void prepare(const std::vector<std::pair<std::string, Render>>& answers, const fs::path& folder,
               const std::string& settings);
  // The keys kept, most recently asked for first.
  std::vector<std::string> recent_keys(size_t most) const;

  size_t bytes() const;
  size_t entries() const;
  // Callers waiting for another's render now (tests).
  size_t waiting() const { return waiting_.load(); }

 private:
  // An answer with the settings it was drawn under.
  struct Drawn {
    std::shared_ptr<const CachedAnswer> answer;
    std::string settings;
  };
  struct Stored {
    std::shared_ptr<const CachedAnswer> answer;
    std::string settings;
    std::vector<std::pair<std::string, PathStamp>> inputs;
    std::vector<std::pair<std::string, std::string>> values;
    std::string folder;  // the one its render read, with a closing slash
    size_t bytes = 0;
  };
  struct Flight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<const CachedAnswer> answer;
    std::exception_ptr error;
    std::string settings;   // those the render started under
    bool same_settings = true;  // and still the settings when it ended
    // The key's last answer, made stale by a change to its inputs: served while this render runs.
    Drawn previous;
  };
  struct Slot {
    std::shared_ptr<const Stored> stored;
    std::shared_ptr<Flight> flight;
    std::list<std::string>::iterator lru;  // valid while `stored`
    // The last answer of a once-kept key whose later renders were not kept (files still changing): it
    // stands in while the next render runs.
    Drawn last;
  };

  bool unchanged(const Stored& stored, const std::string& folder) const;
  // The path that `path`, read by a render of `from`, is for a render of `to`; empty when the same.
  std::string counterpart(const std::string& path, const std::string& from, const std::string& to) const;
  // The answer as it may be kept: none when its render read inputs it cannot check, saw them change, or
  // read files changed too recently.
  std::shared_ptr<const Stored> keepable(const std::string& key, const std::shared_ptr<const CachedAnswer>& answer,
                                         const ReadRecord& record, int64_t started, const std::string& settings,
                                         const std::string& folder) const;
  void install(const std::string& key, Slot& slot, std::shared_ptr<const Stored> stored);  // under mu_
  std::shared_ptr<const CachedAnswer> render_as_leader(const std::string& key, const std::shared_ptr<Flight>& flight,
                                                       const Render& render, const std::string& folder);
  void drop_stored(Slot& slot);  // under mu_
  std::string settings_now() const { return settings_ ? settings_() : std::string(); }

  mutable std::mutex mu_;
  std::unordered_map<std::string, Slot> slots_;
  std::list<std::string> lru_;  // most recent first
  size_t bytes_ = 0;
  size_t max_bytes_;
  std::atomic<size_t> waiting_{0};
  std::unordered_map<std::string, std::function<std::string()>> watches_;
  std::function<std::string()> settings_;
  SameFile same_file_;
  std::vector<std::pair<std::string, std::string>> beside_;
  std::unordered_map<std::string, std::shared_ptr<const Stored>> prepared_;
};

}  // namespace fmk::ui
