#include "fm_kestry/ui/page_cache.hpp"

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"

namespace fmk::ui {

namespace {
std::string folder_text(const fs::path& folder) {
  if (folder.empty()) return {};
  std::string text = folder.lexically_normal().string();
  if (text.back() != '/') text += '/';
  return text;
}

// The kept copy holding a view folder (given with its closing slash), with its closing slash; empty for
// the run directory.
std::string kept_copy_text(const std::string& folder) {
  const std::optional<fs::path> kept = kept_copy_of(folder);
  return kept ? folder_text(*kept) : std::string();
}
}  // namespace

std::string PageCache::counterpart(const std::string& path, const std::string& from, const std::string& to) const {
  // The files kept beside first: the live one may lie in the run directory (in a folder the run place
  // leaves out).
  const std::string from_kept = kept_copy_text(from), to_kept = kept_copy_text(to);
  for (const auto& [live, name] : beside_) {
    if (!from_kept.empty() && path == from_kept + name) return to_kept.empty() ? live : to_kept + name;
    if (from_kept.empty() && path == live) return to_kept.empty() ? std::string() : to_kept + name;
  }
  if (path.starts_with(from)) return to + path.substr(from.size());
  // A file outside the generation, read where it is, is the same path in either.
  return {};
}

bool PageCache::unchanged(const Stored& stored, const std::string& folder) const {
  const bool elsewhere = same_file_ && !stored.folder.empty() && !folder.empty() && folder != stored.folder;
  const auto same = [&](const PathStamp& drawn, const fs::path& at) {
    const PathStamp now = path_stamp(at);
    return now == drawn || (same_file_ && same_file_(drawn, at, now));
  };
  for (const auto& [path, stamp] : stored.inputs) {
    if (same(stamp, path)) continue;
    // Read in another folder, whose file changed since: its counterpart in this request's folder is
    // what a render would read now.
    if (elsewhere) {
      const std::string there = counterpart(path, stored.folder, folder);
      if (!there.empty() && same(stamp, there)) continue;
    }
    return false;
  }
  for (const auto& [name, value] : stored.values) {
    const auto watch = watches_.find(name);
    if (watch == watches_.end() || watch->second() != value) return false;
  }
  return true;
}

void PageCache::drop_stored(Slot& slot) {
  if (!slot.stored) return;
  bytes_ -= slot.stored->bytes;
  lru_.erase(slot.lru);
  slot.stored.reset();
}

std::shared_ptr<const CachedAnswer> PageCache::get(const std::string& key, const Render& render,
                                                   const fs::path& folder_path) {
  const std::string mine = settings_now();
  const std::string folder = folder_text(folder_path);
  std::shared_ptr<Flight> flight;
  std::shared_ptr<const Stored> stored;
  {
    std::lock_guard lock(mu_);
    if (const auto it = slots_.find(key); it != slots_.end()) {
      flight = it->second.flight;
      stored = it->second.stored;
    }
  }
  // The stamps are taken outside the lock: a few dozen stats must not hold up other keys.
  if (!flight && stored && stored->settings == mine && unchanged(*stored, folder)) {
    std::lock_guard lock(mu_);
    if (const auto it = slots_.find(key); it != slots_.end() && it->second.stored == stored)
      lru_.splice(lru_.begin(), lru_, it->second.lru);
    return stored->answer;
  }
  if (!flight) {
    // Drawn ahead for the settings this request is made under (a new analysis): it is this key's answer.
    std::shared_ptr<const Stored> ready;
    {
      std::lock_guard lock(mu_);
      if (const auto it = prepared_.find(key); it != prepared_.end() && it->second->settings == mine)
        ready = it->second;
    }
    if (ready && unchanged(*ready, folder)) {
      std::lock_guard lock(mu_);
      Slot& slot = slots_[key];
      if (!slot.flight) {
        if (const auto it = prepared_.find(key); it != prepared_.end() && it->second == ready) prepared_.erase(it);
        install(key, slot, ready);
        return ready->answer;
      }
      flight = slot.flight;
    }
  }
  if (!flight) {
    std::shared_ptr<Flight> mine_flight;
    {
      std::lock_guard lock(mu_);
      Slot& slot = slots_[key];
      if (slot.flight) {
        flight = slot.flight;
      } else {
        mine_flight = slot.flight = std::make_shared<Flight>();
        mine_flight->settings = mine;
        mine_flight->previous = slot.stored ? Drawn{slot.stored->answer, slot.stored->settings} : slot.last;
        drop_stored(slot);
      }
    }
    if (mine_flight) return render_as_leader(key, mine_flight, render, folder);
  }
  // Another request is rendering this key: the key's last answer stands in meanwhile, if it had one
  // drawn under this request's settings; else that render's answer, as fresh as this request's own would
  // be since it started before it, when it is drawn under them too.
  if (flight->previous.answer && flight->previous.settings == mine) return flight->previous.answer;
  if (flight->settings == mine) {
    std::unique_lock wait(flight->mu);
    ++waiting_;
    flight->cv.wait(wait, [&] { return flight->done; });
    --waiting_;
    if (flight->error) std::rethrow_exception(flight->error);
    if (flight->same_settings) return flight->answer;
  }
  // The settings changed under that render (or before it): this request draws its own, kept by no one.
  return std::make_shared<const CachedAnswer>(render());
}

std::shared_ptr<const PageCache::Stored> PageCache::keepable(const std::string& key,
                                                             const std::shared_ptr<const CachedAnswer>& answer,
                                                             const ReadRecord& record, int64_t started,
                                                             const std::string& settings,
                                                             const std::string& folder) const {
  if (!record.consistent()) return nullptr;
  auto stored = std::make_shared<Stored>();
  stored->answer = answer;
  stored->settings = settings;
  stored->inputs = record.stamps();
  stored->folder = folder;
  stored->bytes = key.size() + answer->body.size() + answer->content_type.size();
  for (const auto& [name, value] : answer->headers) stored->bytes += name.size() + value.size();
  stored->values = record.values();
  for (const auto& [name, value] : stored->values) {
    stored->bytes += name.size() + value.size();
    if (!watches_.count(name)) return nullptr;  // an input it cannot check again
  }
  for (const auto& [path, stamp] : stored->inputs) {
    stored->bytes += path.size() + sizeof stamp;
    // Changed too recently: a rewrite within the clock step could keep this stamp.
    if (stamp.present && (stamp.mtime_ns > started - kRacyMarginNs || stamp.ctime_ns > started - kRacyMarginNs))
      return nullptr;
  }
  if (stored->bytes > max_bytes_) return nullptr;
  return stored;
}

void PageCache::install(const std::string& key, Slot& slot, std::shared_ptr<const Stored> stored) {
  drop_stored(slot);
  slot.last = Drawn{};
  bytes_ += stored->bytes;
  slot.stored = std::move(stored);
  lru_.push_front(key);
  slot.lru = lru_.begin();
  while (bytes_ > max_bytes_) {
    const auto old = slots_.find(lru_.back());
    drop_stored(old->second);
    if (!old->second.flight) slots_.erase(old);
  }
}

void PageCache::prepare(const std::vector<std::pair<std::string, Render>>& answers, const fs::path& folder_path,
                        const std::string& settings) {
  const std::string folder = folder_text(folder_path);
  std::unordered_map<std::string, std::shared_ptr<const Stored>> ready;
  for (const auto& [key, render] : answers) {
    ReadRecord record;
    const int64_t started = now_ns();
    std::shared_ptr<const CachedAnswer> answer;
    try {
      const ReadRecordScope scope(&record);
      answer = std::make_shared<const CachedAnswer>(render());
    } catch (const std::exception&) {
      continue;  // the request that asks for it renders it, and hears the error
    }
    if (auto stored = keepable(key, answer, record, started, settings, folder)) ready[key] = std::move(stored);
  }
  std::lock_guard lock(mu_);
  prepared_ = std::move(ready);
}

std::vector<std::string> PageCache::recent_keys(size_t most) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (auto it = lru_.begin(); it != lru_.end() && keys.size() < most; ++it) keys.push_back(*it);
  return keys;
}

std::shared_ptr<const CachedAnswer> PageCache::render_as_leader(const std::string& key,
                                                                const std::shared_ptr<Flight>& flight,
                                                                const Render& render, const std::string& folder) {
  ReadRecord record;
  const int64_t started = now_ns();
  std::shared_ptr<const CachedAnswer> answer;
  std::exception_ptr error;
  try {
    const ReadRecordScope scope(&record);
    answer = std::make_shared<const CachedAnswer>(render());
  } catch (...) {
    error = std::current_exception();
  }

  // Drawn under settings that changed while it ran: part of it may be of each, so it stands in for no one.
  const bool same_settings = settings_now() == flight->settings;
  const auto stored = error || !same_settings ? nullptr : keepable(key, answer, record, started, flight->settings, folder);
  {
    std::lock_guard lock(mu_);
    Slot& slot = slots_[key];
    slot.flight.reset();
    if (stored) {
      install(key, slot, stored);
    } else if (!slot.stored) {
      if (!flight->previous.answer)
        slots_.erase(key);
      else if (answer && same_settings)
        slot.last = Drawn{answer, flight->settings};
      else
        slot.last = flight->previous;
    }
  }
  {
    std::lock_guard lock(flight->mu);
    flight->done = true;
    flight->same_settings = same_settings;
    flight->answer = answer;
    flight->error = error;
  }
  flight->cv.notify_all();
  if (error) std::rethrow_exception(error);
  return answer;
}

size_t PageCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

size_t PageCache::entries() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

}  // namespace fmk::ui
