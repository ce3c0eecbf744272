#include "fm_kestry/common/generation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk {

namespace {

int open_lock(const fs::path& file) {
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
}

void lock_fd(int fd, int how) {
  while (::flock(fd, how) != 0 && errno == EINTR) {
  }
}

bool kept_is_served(const fs::path& run_dir) {
  struct stat st {};
  return ::lstat((run_dir / KEPT_GENERATION / KEPT_RECORD).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Readers hold the lock of the folder they read: the run directory's or the kept copy's.
fs::path view_lock(const fs::path& run_dir, bool kept) {
  return run_dir / (kept ? KEPT_VIEW_LOCK_NAME : VIEW_LOCK_NAME);
}

// Returns once no reader holds the lock of the folder readers were just sent away from. Readers sent to
// the other folder take the other lock, so they never wait here, and a steady stream of them cannot hold
// the analysis off.
void wait_for_readers(const fs::path& run_dir, bool kept) {
  const int fd = open_lock(view_lock(run_dir, kept));
  if (fd < 0) return;
  lock_fd(fd, LOCK_EX);
  ::close(fd);
}

fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path n = fs::absolute(p, ec).lexically_normal();
  if (n.has_parent_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

struct Entry {
  struct stat st {};
  bool found = false;
  bool is_dir() const { return found && S_ISDIR(st.st_mode); }
  bool is_file() const { return found && S_ISREG(st.st_mode); }
};

Entry entry(const fs::path& p) {
  Entry e;
  e.found = ::lstat(p.c_str(), &e.st) == 0;
  return e;
}

// Calls `file` for each regular file and `folder` for each folder of the place below `dir` (paths
// relative to the place); a folder is entered when `folder` answers true. Links and dot names are
// passed over.
void walk(const GenerationPlace& place, const fs::path& dir, const fs::path& rel,
          const std::function<void(const fs::path&)>& file, const std::function<bool(const fs::path&)>& folder) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  std::vector<fs::path> names;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    const std::string text = name.string();
    if (text.empty() || text[0] == '.') continue;
    if (rel.empty() && !place.only.empty() &&
        std::find(place.only.begin(), place.only.end(), text) == place.only.end())
      continue;
    const fs::path at = dir / name;
    const Entry e = entry(at);
    if (e.is_file()) {
      file(rel / name);
    } else if (e.is_dir() && place.only.empty()) {
      const fs::path n = normal(at);
      if (std::any_of(place.leave_out.begin(), place.leave_out.end(), [&](const fs::path& l) { return normal(l) == n; }))
        continue;
      if (folder(rel / name)) walk(place, at, rel / name, file, folder);
    }
  }
}

bool users_record(const GenerationPlace& place, const fs::path& rel) {
  return !rel.has_parent_path() &&
         std::find(place.users.begin(), place.users.end(), rel.string()) != place.users.end();
}

// A second name for `from` at `to`; a copy (with its modification time) where the two lie on different
// file systems.
void second_name(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return;
  const int err = errno;
  if (err != EXDEV && err != EPERM && err != EMLINK) throw OSError(std::string(std::strerror(err)) + ": " + to.string());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::last_write_time(to, fs::last_write_time(from));
}

Json place_record(const GenerationPlace& p) {
  Json leave = Json::array();
  for (const fs::path& l : p.leave_out) leave.push_back(normal(l).string());
  return Json{{"name", p.name}, {"live", normal(p.live).string()}, {"leave_out", std::move(leave)},
              {"only", p.only}, {"users", p.users}};
}

GenerationPlace place_of(const Json& j) {
  GenerationPlace p;
  p.name = j.at("name").get<std::string>();
  p.live = j.at("live").get<std::string>();
  for (const Json& l : j.at("leave_out")) p.leave_out.emplace_back(l.get<std::string>());
  p.only = j.at("only").get<std::vector<std::string>>();
  p.users = j.at("users").get<std::vector<std::string>>();
  return p;
}

bool safe_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void keep(const GenerationPlace& place, const fs::path& kept) {
  const fs::path base = kept / place.name;
  fs::create_directories(base);
  if (!entry(place.live).is_dir()) return;
  walk(
      place, place.live, {},
      [&](const fs::path& rel) {
        if (users_record(place, rel)) {
          // Read where it is: the user may change it while the analysis runs.
          fs::create_symlink(normal(place.live / rel), base / rel);
        } else {
          second_name(place.live / rel, base / rel);
        }
      },
      [&](const fs::path& rel) {
        fs::create_directory(base / rel);
        return true;
      });
}

void put_back(const GenerationPlace& place, const fs::path& kept) {
  const fs::path base = kept / place.name;
  walk(
      place, base, {},
      [&](const fs::path& rel) {
        if (users_record(place, rel)) return;
        const fs::path from = base / rel, to = place.live / rel;
        const Entry a = entry(from), b = entry(to);
        if (b.found && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino) return;
        fs::create_directories(to.parent_path());
        const fs::path temp = temp_path_for(to);
        second_name(from, temp);
        if (::rename(temp.c_str(), to.c_str()) != 0) {
          const int err = errno;
          ::unlink(temp.c_str());
          throw OSError(std::string(std::strerror(err)) + ": " + to.string());
        }
      },
      [](const fs::path&) { return true; });
  if (!entry(place.live).is_dir()) return;
  // What the unpublished analysis added goes.
  walk(
      place, place.live, {},
      [&](const fs::path& rel) {
        if (!users_record(place, rel) && !entry(base / rel).found) fs::remove(place.live / rel);
      },
      [&](const fs::path& rel) {
        if (entry(base / rel).is_dir()) return true;
        fs::remove_all(place.live / rel);
        return false;
      });
}

}  // namespace

void restore_unpublished(const fs::path& run_dir) {
  const fs::path kept = run_dir / KEPT_GENERATION;
  if (!entry(kept).found) return;
  const fs::path record = kept / KEPT_RECORD;
  if (entry(record).is_file()) {
    const Json doc = load_json_file(record);
    std::vector<GenerationPlace> places;
    try {
      for (const Json& p : doc.at("places")) places.push_back(place_of(p));
    } catch (const std::exception&) {
      throw ValueError("The kept analysis record " + record.string() + " cannot be read");
    }
    for (const GenerationPlace& p : places) {
      if (!safe_name(p.name)) throw ValueError("The kept analysis record " + record.string() + " names a bad folder");
      put_back(p, kept);
    }
    fs::remove(record);
    wait_for_readers(run_dir, true);
  }
  // Without its record the kept copy was never complete (nothing was written yet) or was published.
  fs::remove_all(kept);
}

void restore_unpublished_if_idle(const fs::path& run_dir, std::string_view run_lock_name) {
  if (!entry(run_dir / KEPT_GENERATION).found) return;
  const fs::path file = run_dir / run_lock_name;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    try {
      restore_unpublished(run_dir);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  ::close(fd);
}

NextGeneration::NextGeneration(const fs::path& run_dir, std::vector<GenerationPlace> places) : run_dir_(run_dir) {
  restore_unpublished(run_dir);
  const fs::path kept = run_dir / KEPT_GENERATION;
  try {
    Json record = Json::array();
    for (const GenerationPlace& p : places) {
      if (!safe_name(p.name)) throw ValueError("A kept place needs a plain folder name: " + p.name);
      keep(p, kept);
      record.push_back(place_record(p));
    }
    // From here on the analysis may write: readers go to the kept copy.
    write_json_file(kept / KEPT_RECORD, Json{{"places", std::move(record)}});
  } catch (...) {
    std::error_code ec;
    fs::remove_all(kept, ec);
    throw;
  }
  open_ = true;
  wait_for_readers(run_dir, false);
}

NextGeneration::~NextGeneration() {
  if (!open_) return;
  try {
    restore_unpublished(run_dir_);
  } catch (const std::exception& e) {
    // Left for the next analysis to put back; readers keep to the kept copy meanwhile.
    std::cerr << "The previous analysis could not be put back yet: " << e.what() << std::endl;
  }
}

void NextGeneration::publish(const std::function<void()>& readers_sent) {
  if (!open_) return;
  const fs::path kept = run_dir_ / KEPT_GENERATION;
  fs::remove(kept / KEPT_RECORD);
  open_ = false;
  if (readers_sent) readers_sent();
  wait_for_readers(run_dir_, true);
  std::error_code ec;
  fs::remove_all(kept, ec);
  // Without its record the copy is no generation; whoever next finds the run directory idle removes it.
  if (ec) std::cerr << "The previous analysis's kept copy could not be removed yet: " << ec.message() << std::endl;
}

std::string live_key(std::string key) {
  static const std::string kept = std::string("/").append(KEPT_GENERATION).append("/").append(RUN_PLACE).append("/");
  const size_t at = key.find(kept);
  if (at == std::string::npos) return key;
  std::string live(std::string_view(key).substr(0, at + 1));
  live += std::string_view(key).substr(at + kept.size());
  return live;
}

std::optional<fs::path> kept_copy_of(const fs::path& view_folder) {
  fs::path folder = view_folder.lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  if (folder.filename() != RUN_PLACE || folder.parent_path().filename() != KEPT_GENERATION) return std::nullopt;
  return folder.parent_path();
}

bool names_changed_only(const PathStamp& drawn, const PathStamp& now, int64_t from, int64_t until) {
  return drawn.present && drawn.type == S_IFREG && now.type == drawn.type && now.device == drawn.device &&
         now.inode == drawn.inode && now.size == drawn.size && now.mtime_ns == drawn.mtime_ns &&
         now.ctime_ns >= from && now.ctime_ns <= until;
}

GenerationView::GenerationView(const fs::path& run_dir) {
  // Which folder is served is read again once its lock is held: an analysis that changed it meanwhile
  // waits for the lock before it touches the folder it left, and this reader follows it to the other.
  for (;;) {
    const bool kept = kept_is_served(run_dir);
    fd_ = open_lock(view_lock(run_dir, kept));
    if (fd_ < 0) {
      folder_ = kept ? run_dir / KEPT_GENERATION / RUN_PLACE : run_dir;
      return;
    }
    lock_fd(fd_, LOCK_SH);
    if (kept_is_served(run_dir) == kept) {
      folder_ = kept ? run_dir / KEPT_GENERATION / RUN_PLACE : run_dir;
      return;
    }
    ::close(fd_);
  }
}

GenerationView::~GenerationView() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fmk
