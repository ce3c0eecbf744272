#pragma once
// File helpers: whole reads, atomic writes, identities for change-aware caches, SHA-256.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fmk {

namespace fs = std::filesystem;

// A path holding a NUL character names another file than the one meant: ValueError.
void check_no_nul(const fs::path& path);

// An existing regular file opened for reading. Named pipes and devices are never waited on: anything
// but a regular file is an OSError naming it ("Is a directory: '...'" for a folder).
class RegularFile {
 public:
  explicit RegularFile(const fs::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Up to `n` bytes from `offset`, fewer only at the file's end; errors name `path`.
  size_t read_at(char* out, size_t n, uint64_t offset, const fs::path& path) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

std::string read_file(const fs::path& path);  // a regular file only; FileNotFoundError / OSError

// A regular file's whole bytes for a reader that only looks at them, with read_file's errors. A big
// file is mapped from the page cache instead of copied: a first touch of fresh memory costs far more
// than the copy itself. Files we write are replaced by a rename, never rewritten in place, so a
// mapping keeps its bytes while it is read.
enum class ReadKind;  // read_caps.hpp
// The error a read of a file over its kind's cap raises, when the open file is over it.
void check_read_cap(const RegularFile& file, const fs::path& path, ReadKind kind);

class FileText {
 public:
  explicit FileText(const fs::path& path);  // capped as a run file
  FileText(const fs::path& path, ReadKind kind);
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  std::string_view view() const { return map_ ? std::string_view(map_, size_) : std::string_view(copy_); }

 private:
  const char* map_ = nullptr;
  size_t size_ = 0;
  std::string copy_;
};

// The one temporary-name scheme of every atomic write: ".tamsel.<target name>.<pid>.<n>.tmp" beside
// the target (hidden, ours, the writing process named).
fs::path temp_path_for(const fs::path& target);
// Removes the leftovers of that scheme for `target` (files or folders) whose process is gone and that
// are older than `before_ns` (nanoseconds since the epoch).
void remove_dead_leftovers(const fs::path& target, int64_t before_ns);
int64_t now_ns();

// A file streamed to a temporary beside the target and renamed over it by commit(); parent folders
// are created. A file never committed is removed when the writer goes.
class AtomicFile {
 public:
  explicit AtomicFile(const fs::path& target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::string_view bytes);
  void close();   // flushes and closes the temporary
  void commit();  // closes, then renames over the target
  const fs::path& temp_path() const { return temp_; }
  const fs::path& target() const { return target_; }

 private:
  void flush();
  fs::path target_, temp_;
  int fd_ = -1;
  bool committed_ = false;
  std::string buffer_;
};

// Temporary file in the same folder, then rename over the target; parent folders are created.
void atomic_write(const fs::path& path, std::string_view bytes);

// A folder named by the temporary scheme beside `target` (created; dead leftovers of the same target
// removed first): where a set of files is built before it is moved into place.
fs::path make_temp_folder(const fs::path& target);

// Moves every `from` over its `to` and removes every `remove` file: all of it, or, when a step fails,
// none (what was moved is taken back and the earlier files restored). A reader of a target sees the
// earlier file or the new one, never a gap. Each `from` lies on the file system of its `to`. Like any
// write of a target, it first removes the dead leftovers of that target.
struct FileMove {
  fs::path from, to;
};
void move_all_or_nothing(const std::vector<FileMove>& moves, const std::vector<fs::path>& remove);

// An exclusive lock held through the lock file `lock_file` (created with its folders when missing) for
// the object's lifetime. The system releases it when the process dies. When another holder has it,
// `on_wait` is called once, then the constructor waits.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& lock_file, const std::function<void()>& on_wait = {});
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};
// The folder locks this thread holds, handed to threads doing part of its work (the stages of one
// analysis): there a lock of the same file is taken again at once, as on this thread, instead of
// waiting for the holder the worker works for. The holder outlives the scopes it hands the locks to.
struct HeldFolderLock {
  uint64_t dev, ino;
  const FolderLock* owner;
};
std::vector<HeldFolderLock> held_folder_locks();
class FolderLocksScope {
 public:
  explicit FolderLocksScope(std::vector<HeldFolderLock> locks);
  ~FolderLocksScope();
  FolderLocksScope(const FolderLocksScope&) = delete;
  FolderLocksScope& operator=(const FolderLocksScope&) = delete;

 private:
  std::vector<HeldFolderLock> locks_;
};

// Exclusive creation: false when the file already exists.
bool create_exclusive(const fs::path& path, std::string_view bytes);

// What change-aware caches key on: modification time in nanoseconds and size.
struct FileIdentity {
  int64_t mtime_ns = 0;
  uint64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const fs::path& path);  // no value when missing / not a file

std::string sha256_hex(std::string_view bytes);
std::string sha256_file(const fs::path& path);  // streamed in 1 MiB blocks

namespace testing {
// Every write of the file layer asks this first, with the file it writes (the temporary's target);
// a non-zero answer fails the write with that errno (ENOSPC stands for a full disk). Empty: none.
void set_write_fault(std::function<int(const fs::path& target)> fault);
}  // namespace testing

}  // namespace fmk
