/*
 * Reads whole files, replaces files atomically, locks folders across processes and hashes with
 * SHA-256, all on POSIX calls whose failures become exceptions naming the user's path. Reads open
 * a RegularFile, check its size against a cap for its kind, then copy or map it. Writes go to a
 * temporary beside the target and reach it by rename; the temporary's name carries the writer's
 * pid, so a later write of the same target can clear what a dead process left. Folder locks
 * combine flock with a per-thread list of held locks, which makes them re-entrant. A process-wide
 * fault hook can fail writes on purpose.
 */
#include "fm_kestry/common/files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "fm_kestry/common/allocator.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/read_record.hpp"

namespace fmk {

namespace {

// "No such file or directory: 'path'", as the messages of the system read.
[[noreturn]] void raise_errno(int err, const fs::path& path) {
  std::string msg = std::string(std::strerror(err)) + ": " + py_repr(path.string());
  // FileNotFoundError derives from OSError, so a caller that catches OSError gets both.
  if (err == ENOENT) throw FileNotFoundError(msg);
  throw OSError(msg);
}

// Closes on scope exit unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes early so the caller can see close's result, where a delayed write error may first
  // appear. Setting fd to -1 keeps the destructor from closing the number again, which another
  // thread may have been given by then.
  int close_now() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

// `fn` is guarded by `mu`; `set` mirrors whether it holds a function, so that writes skip the
// mutex while no fault is installed.
struct WriteFault {
  std::mutex mu;
  std::atomic<bool> set{false};
  std::function<int(const fs::path&)> fn;
};
WriteFault& write_fault() {
  static WriteFault f;
  return f;
}

void check_write_fault(const fs::path& target) {
  WriteFault& f = write_fault();
  if (!f.set.load(std::memory_order_acquire)) return;
  std::function<int(const fs::path&)> fn;
  {
    // Copied under the lock and called outside it, so the hook may take its time or even call
    // set_write_fault without a deadlock.
    std::lock_guard lock(f.mu);
    fn = f.fn;
  }
  if (!fn) return;
  if (int err = fn(target)) raise_errno(err, target);
}

constexpr size_t kBufferSize = 1 << 20;

// `target` names the file in errors: a temporary's name means nothing to the user.
void write_all(int fd, std::string_view bytes, const fs::path& target) {
  // Asked once per call, before the first byte and also for empty `bytes`.
  check_write_fault(target);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // At most one buffer per call: one huge write of a large product ran several times slower than the
    // same bytes written a buffer at a time.
    ssize_t n = ::write(fd, p, std::min(left, kBufferSize));
    // A write may be interrupted or take fewer bytes than offered; the loop goes on from where it
    // stopped. 2.5 MiB takes at least three calls: 1, 1 and 0.5 MiB.
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, target);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void make_parents(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has no parent; it lies in the current folder and there is nothing to create.
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) raise_errno(ec.value(), parent);
}

std::atomic<uint64_t> temp_counter{0};

constexpr std::string_view kTempPrefix = ".tamsel.";
constexpr std::string_view kTempSuffix = ".tmp";

// ".tamsel.<name cut to 96 bytes>." : long names still leave room for the rest within the name limit.
std::string temp_stem(const fs::path& target) {
  // For "a.json" this gives ".tamsel.a.json.". Targets that share their first 96 bytes share a
  // stem, so a stem alone does not prove whose temporary it is; the pid and age tests in
  // remove_dead_leftovers decide what may go.
  std::string stem(kTempPrefix);
  stem += target.filename().string().substr(0, 96);
  stem += '.';
  return stem;
}

// The process id of a leftover named "<stem><pid>.<n>.tmp", or no value for another name.
std::optional<long> leftover_pid(std::string_view name, std::string_view stem) {
  // The length test comes first: it keeps the subtraction below from wrapping around and
  // guarantees at least one character between stem and suffix.
  if (name.size() <= stem.size() + kTempSuffix.size() || name.substr(0, stem.size()) != stem) return std::nullopt;
  if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return std::nullopt;
  std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - kTempSuffix.size());
  const size_t dot = rest.find('.');
  // Up to nine digits are accepted for the pid, so stol cannot overflow and the value fits a
  // pid_t.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size() || dot > 9) return std::nullopt;
  auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // With stem ".tamsel.a.", the name ".tamsel.a.4321.7.tmp" leaves "4321.7" and yields 4321. A
  // temporary of target "a.b", ".tamsel.a.b.4321.7.tmp", leaves "b.4321.7" and is refused because
  // "b" is no number; so is "12.4321.7" of target "a.12", whose second part holds a dot.
  if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) return std::nullopt;
  return std::stol(std::string(rest.substr(0, dot)));
}

// Signal 0 sends nothing and only tests for the process. Any error but ESRCH, such as EPERM for
// another user's process, counts as alive. Zero and negative pids are excluded because kill takes
// them as process groups.
bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

void check_no_nul(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) throw ValueError("embedded null byte");
}

RegularFile::RegularFile(const fs::path& path) {
  check_no_nul(path);
  // Non-blocking, so a named pipe never holds the open; regular files ignore the flag.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    // Saved before the next call, which may change errno.
    const int err = errno;
    note_read(path);
    raise_errno(err, path);
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    raise_errno(err, path);
  }
  note_read(path, st);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    if (S_ISDIR(st.st_mode)) raise_errno(EISDIR, path);
    throw OSError("Not a regular file: " + py_repr(path.string()));
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

size_t RegularFile::read_at(char* out, size_t n, uint64_t offset, const fs::path& path) const {
  size_t got = 0;
  while (got < n) {
    // pread leaves the descriptor's own position alone, so these reads do not disturb one another
    // or a sequential read of the same descriptor.
    const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Caps in bytes: 8 MiB, 256 MiB and 2 GiB. A value outside the enumerators gets 0, which refuses
// every file that is not empty.
uint64_t read_cap(ReadKind kind) {
  switch (kind) {
    case ReadKind::Config: return uint64_t{8} << 20;
    case ReadKind::RunFile: return uint64_t{256} << 20;
    case ReadKind::Table: return uint64_t{2} << 30;
  }
  return 0;
}

ReadKind json_read_kind(const fs::path& path) {
  // Only the immediate folder counts: "x/config/a.json" is read as Config, "x/config/sub/a.json"
  // as RunFile.
  const fs::path folder = path.parent_path().filename();
  return folder == "config" || folder == "knowledge" ? ReadKind::Config : ReadKind::RunFile;
}

namespace {
[[noreturn]] void raise_too_big(const fs::path& path, ReadKind kind) {
  // Indexed by the enumerator's value, so these texts must stay in the order of ReadKind.
  static const char* const what[] = {"a configuration file", "a run file", "a table"};
  throw ValueError(py_repr(path.string()) + " is larger than " + what[static_cast<int>(kind)] + " may be (" +
                   std::to_string(read_cap(kind) >> 20) + " MiB); it is not read");
}

// Everything left to read of an open file (its stated size is a hint: it may have grown or shrunk).
std::string read_rest(const RegularFile& file, const fs::path& path, ReadKind kind) {
  const uint64_t cap = read_cap(kind);
  std::string out;
  // Callers check the stated size against the cap first, so this never reserves more than the cap
  // for a file's claimed size.
  out.reserve(static_cast<size_t>(file.size()));
  advise_large_pages(out.data(), out.capacity());
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap too.
    if (out.size() + static_cast<size_t>(n) > cap) raise_too_big(path, kind);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Smaller files are read: a mapping would save little and costs a system call or two more.
constexpr uint64_t kMapFrom = 256 * 1024;

}  // namespace

void check_read_cap(const RegularFile& file, const fs::path& path, ReadKind kind) {
  if (file.size() > read_cap(kind)) raise_too_big(path, kind);
}

std::string read_file(const fs::path& path) { return read_file(path, ReadKind::RunFile); }

std::string read_file(const fs::path& path, ReadKind kind) {
  const RegularFile file(path);
  if (file.size() > read_cap(kind)) raise_too_big(path, kind);
  return read_rest(file, path, kind);
}

FileText::FileText(const fs::path& path) : FileText(path, ReadKind::RunFile) {}

FileText::FileText(const fs::path& path, ReadKind kind) {
  const RegularFile file(path);
  if (file.size() > read_cap(kind)) raise_too_big(path, kind);
  // An empty file could not be mapped at all; it falls below kMapFrom and is copied. A mapping
  // that fails is no error either: the copy below takes over.
  if (file.size() >= kMapFrom && file.size() <= std::numeric_limits<size_t>::max()) {
    void* p = ::mmap(nullptr, static_cast<size_t>(file.size()), PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd(), 0);
    if (p != MAP_FAILED) {
      map_ = static_cast<const char*>(p);
      size_ = static_cast<size_t>(file.size());
      // The mapping stays valid after `file` closes its descriptor on return.
      return;
    }
  }
  copy_ = read_rest(file, path, kind);
}

FileText::~FileText() {
  if (map_) ::munmap(const_cast<char*>(map_), size_);
}

int64_t now_ns() {
  // Wall-clock time, because the result is compared with file modification times.
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

fs::path temp_path_for(const fs::path& target) {
  std::string name = temp_stem(target);
  name += std::to_string(::getpid());
  name += '.';
  // The counter is shared by all targets, so two calls in one process never build the same name.
  // With pid 4321 and two earlier calls, "out/a.json" gives "out/.tamsel.a.json.4321.2.tmp".
  name += std::to_string(temp_counter.fetch_add(1));
  name += kTempSuffix;
  return target.parent_path() / name;
}

void remove_dead_leftovers(const fs::path& target, int64_t before_ns) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string stem = temp_stem(target);
  std::error_code ec;
  // A folder that is missing or unreadable sets `ec`, and the loop then does nothing; cleaning up
  // never fails the write that asked for it.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = leftover_pid(name, stem);
    if (!pid || !process_gone(*pid)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // Callers pass the time at which their own write began, so anything made since then is kept
    // even if its process has already ended.
    if (mtime >= before_ns) continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);  // best effort: a leftover that stays is only clutter
  }
}

AtomicFile::AtomicFile(const fs::path& target) : target_(target) {
  check_no_nul(target);
  // Taken before any work, so the cleanup cannot reach a temporary made after this writer started.
  const int64_t started = now_ns();
  make_parents(target);
  remove_dead_leftovers(target, started);
  // The pid and a process-wide counter keep concurrent writers apart; O_EXCL settles any remaining clash.
  for (int attempt = 0; attempt < 1000 && fd_ < 0; ++attempt) {
    temp_ = temp_path_for(target);
    // The temporary lies in the target's folder, hence on its file system, as rename requires.
    // EEXIST alone moves on to the next name; other errors are reported against the target.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) raise_errno(errno, target);
  }
  if (fd_ < 0) raise_errno(EEXIST, temp_);
}

AtomicFile::~AtomicFile() {
  // Bytes still in the buffer are dropped, not flushed: without a commit the temporary is deleted
  // anyway, even when close() has succeeded.
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::flush() {
  if (buffer_.empty()) return;
  write_all(fd_, buffer_, target_);
  buffer_.clear();
}

void AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) throw OSError("write to a closed file: " + py_repr(target_.string()));
  // Small pieces are gathered: 600 KiB then 300 KiB wait in the buffer, and a further 500 KiB
  // would pass 1 MiB, so the 900 KiB go out first and the 500 KiB are buffered. Flushing before a
  // large direct write keeps the bytes in order.
  if (buffer_.size() + bytes.size() < kBufferSize) {
    buffer_.append(bytes);
    return;
  }
  flush();
  if (bytes.size() >= kBufferSize) write_all(fd_, bytes, target_);
  else buffer_.append(bytes);
}

void AtomicFile::close() {
  if (fd_ < 0) return;
  if (buffer_.empty()) check_write_fault(target_);  // an empty file is a write too
  else flush();
  const int fd = fd_;
  // Cleared before closing, so the destructor does not close the descriptor a second time when
  // close fails. It also makes a repeated close() do nothing.
  fd_ = -1;
  if (::close(fd) != 0) raise_errno(errno, target_);
}

void AtomicFile::commit() {
  // Must come before the rename: a write or close error throws here, while the target still has
  // its earlier content.
  close();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) raise_errno(errno, target_);
  committed_ = true;
}

void atomic_write(const fs::path& path, std::string_view bytes) {
  // If write or commit throws, the destructor of `file` removes the temporary and the target stays
  // as it was.
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

fs::path make_temp_folder(const fs::path& target) {
  check_no_nul(target);
  const int64_t started = now_ns();
  make_parents(target);
  remove_dead_leftovers(target, started);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path folder = temp_path_for(target);
    // The caller owns the folder from here and must move or remove it. If the process dies first,
    // a later write of the same target clears it.
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) raise_errno(errno, target);
  }
  raise_errno(EEXIST, target);
}

// Works in steps that can each be undone: every earlier file keeps a backup name until the last
// step has succeeded, and a failure walks the steps backwards.
void move_all_or_nothing(const std::vector<FileMove>& moves, const std::vector<fs::path>& remove) {
  struct Step {
    fs::path target, backup;  // backup: the earlier file, kept under the temporary scheme beside it
    bool done = false;
  };
  // Placing a file is a write of its target: leftovers of dead writers of that target go first.
  const int64_t started = now_ns();
  for (const FileMove& m : moves) remove_dead_leftovers(m.to, started);
  for (const fs::path& r : remove) remove_dead_leftovers(r, started);
  std::vector<Step> steps;
  steps.reserve(moves.size() + remove.size());
  auto exists = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  };
  try {
    for (const FileMove& m : moves) {
      check_no_nul(m.to);
      // Recorded before the disk is touched, so a failure at any later point finds the step and
      // its backup in the list.
      Step& step = steps.emplace_back(Step{m.to, {}, false});
      if (exists(m.to)) {
        // A second name for the earlier file: the target is replaced in one rename, never missing.
        step.backup = temp_path_for(m.to);
        if (::link(m.to.c_str(), step.backup.c_str()) != 0) {
          std::error_code ec;
          fs::copy_file(m.to, step.backup, ec);
          if (ec) {
            // Cleared so that the rollback does not act on a backup that was never completed.
            step.backup.clear();
            raise_errno(ec.value(), m.to);
          }
        }
      }
      check_write_fault(m.to);
      if (::rename(m.from.c_str(), m.to.c_str()) != 0) raise_errno(errno, m.to);
      step.done = true;
    }
    for (const fs::path& r : remove) {
      if (!exists(r)) continue;
      // A removal is a rename to the backup name, so undoing it is a rename back; the file is
      // really deleted only at the end.
      Step& step = steps.emplace_back(Step{r, temp_path_for(r), false});
      check_write_fault(r);
      if (::rename(r.c_str(), step.backup.c_str()) != 0) {
        step.backup.clear();
        raise_errno(errno, r);
      }
      step.done = true;
    }
  } catch (...) {
    // Last step first, which matters when two moves share a target: undoing the second brings back
    // the first one's file, and undoing the first brings back the original.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      // The target was not changed yet; at most its extra name has to go.
      if (!it->done) {
        if (!it->backup.empty()) ::unlink(it->backup.c_str());
        continue;
      }
      // With a backup, the earlier file returns over the new one; without one, the target did not
      // exist before and is deleted. Either way the moved file is not returned to its `from`.
      if (!it->backup.empty()) ::rename(it->backup.c_str(), it->target.c_str());
      else ::unlink(it->target.c_str());
    }
    throw;
  }
  // All steps succeeded, so the backups are dropped. A failed unlink is ignored: the move itself
  // stands.
  for (const Step& step : steps)
    if (!step.backup.empty()) ::unlink(step.backup.c_str());
}

namespace {
// The folder locks this thread holds, each with its nested holds: a thread that holds a lock takes it
// again at once (a whole analysis holds its run directory's lock while its import step takes it too).
struct HeldLock {
  // Device and inode identify the lock file, so two spellings of one path count as the same lock.
  uint64_t dev, ino;
  // The FolderLock whose descriptor carries the flock, or did on the thread that handed it over;
  // the nested ones have no descriptor.
  const FolderLock* owner;
  std::vector<const FolderLock*> nested;
};
std::vector<HeldLock>& held_locks() {
  // Per thread, so another thread of this process waits like another process would, unless a
  // FolderLocksScope hands it the lock.
  thread_local std::vector<HeldLock> held;
  return held;
}
}  // namespace

FolderLock::FolderLock(const fs::path& lock_file, const std::function<void()>& on_wait) {
  check_no_nul(lock_file);
  make_parents(lock_file);
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd_ < 0) raise_errno(errno, lock_file);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw OSError("Not a regular file: " + py_repr(lock_file.string()));
  }
  const auto dev = static_cast<uint64_t>(st.st_dev), ino = static_cast<uint64_t>(st.st_ino);
  // This search has to precede flock: a lock belongs to one opening of the file, so a second
  // opening by the same thread would wait for itself forever. Closing the new descriptor does not
  // release the lock held through the first.
  for (HeldLock& held : held_locks()) {
    if (held.dev != dev || held.ino != ino) continue;
    held.nested.push_back(this);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Tried without waiting first, so that `on_wait` is called only when another holder really has
  // the lock.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    held_locks().push_back({dev, ino, this, {}});
    return;
  }
  if (errno != EWOULDBLOCK) {
    const int err = errno;
    ::close(fd_);
    raise_errno(err, lock_file);
  }
  if (on_wait) on_wait();
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd_);
    raise_errno(err, lock_file);
  }
  held_locks().push_back({dev, ino, this, {}});
}

FolderLock::~FolderLock() {
  // The list belongs to the current thread, so a lock must be destroyed on the thread that
  // constructed it. An owner takes its whole entry away; a nested hold removes just itself.
  auto& held = held_locks();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->owner == this) {
      held.erase(it);
      break;
    }
    if (auto n = std::find(it->nested.begin(), it->nested.end(), this); n != it->nested.end()) {
      it->nested.erase(n);
      break;
    }
  }
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::vector<HeldFolderLock> held_folder_locks() {
  std::vector<HeldFolderLock> out;
  // Nested holds are left out: the owner alone keeps the lock, and the receiving thread starts
  // with none of its own.
  for (const HeldLock& h : held_locks()) out.push_back({h.dev, h.ino, h.owner});
  return out;
}

FolderLocksScope::FolderLocksScope(std::vector<HeldFolderLock> locks) : locks_(std::move(locks)) {
  // These entries carry no descriptor, so ending the scope releases nothing; it only makes this
  // thread forget the locks. The scope must end on the thread that began it.
  for (const HeldFolderLock& l : locks_) held_locks().push_back({l.dev, l.ino, l.owner, {}});
}

FolderLocksScope::~FolderLocksScope() {
  auto& held = held_locks();
  for (const HeldFolderLock& l : locks_) {
    auto it = std::find_if(held.begin(), held.end(), [&](const HeldLock& h) { return h.owner == l.owner; });
    if (it != held.end()) held.erase(it);
  }
}

bool create_exclusive(const fs::path& path, std::string_view bytes) {
  check_no_nul(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // An existing file is left untouched and nothing is written.
    if (errno == EEXIST) return false;
    raise_errno(errno, path);
  }
  Fd guard(fd);
  try {
    // O_EXCL has proved that this call created the file, so deleting it on failure cannot remove
    // someone else's.
    write_all(fd, bytes, path);
    if (guard.close_now() != 0) raise_errno(errno, path);
  } catch (...) {
    // A half-written file would pass for a finished one.
    ::unlink(path.c_str());
    throw;
  }
  return true;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file yields the identity of the file it points to.
  if (::stat(path.c_str(), &st) != 0) {
    note_read(path);
    return std::nullopt;
  }
  note_read(path, st);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  id.size = static_cast<uint64_t>(st.st_size);
  return id;
}

namespace {

struct Sha256 {
  // Held by a smart pointer so that the context is freed even when the constructor throws, in
  // which case the destructor of Sha256 does not run.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha256() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw RuntimeError("SHA-256 unavailable");
  }
  void update(const void* p, size_t n) {
    if (EVP_DigestUpdate(ctx.get(), p, n) != 1) throw RuntimeError("SHA-256 update failed");
  }
  // Finishes the digest, so it may be called once, after the last update.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) throw RuntimeError("SHA-256 final failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
      // High half first: the byte 0xAF becomes "af", and the 32 bytes of a SHA-256 become 64
      // characters.
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hex();
}

std::string sha256_file(const fs::path& path) {
  RegularFile file(path);
  Sha256 h;
  // One block is reused for the whole file, so memory use does not grow with its size and no read
  // cap applies.
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(file.fd(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(errno, path);
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<size_t>(n));
  }
  return h.hex();
}

namespace testing {
void set_write_fault(std::function<int(const fs::path& target)> fault) {
  WriteFault& f = write_fault();
  std::lock_guard lock(f.mu);
  // Read before the move below empties `fault`. A writer that sees the flag early still waits for
  // the mutex and then finds the new function.
  f.set.store(static_cast<bool>(fault), std::memory_order_release);
  f.fn = std::move(fault);
}
}  // namespace testing

}  // namespace fmk
