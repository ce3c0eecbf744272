#pragma once
// What a computation read from the file system, for caches of its result: every file or folder it
// opened, probed or listed through the project's readers, with the identity it had then or its absence.
// A cached result stays good while every noted path still has the same stamp.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fmk {

namespace fs = std::filesystem;

// A path as stat(2) sees it. An atomic replacement changes the inode; an in-place rewrite the
// modification or change time.
struct PathStamp {
  bool present = false;
  uint32_t type = 0;  // the S_IFMT bits
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const PathStamp&) const = default;
};
PathStamp stamp_of(const struct stat& st);
// The path as it is now (absent when stat fails).
PathStamp path_stamp(const fs::path& path);

class ReadRecord {
 public:
  // The first stamp of a path is kept; a later, different one marks the record inconsistent (the path
  // changed while the computation ran).
  void note(const fs::path& path, const PathStamp& stamp);
  std::vector<std::pair<std::string, PathStamp>> stamps() const;
  bool consistent() const;
  // An in-memory input the computation read (say, the analysis state), by name, with the value it saw;
  // a second, different value of one name marks the record inconsistent.
  void note_value(const std::string& name, const std::string& value);
  std::vector<std::pair<std::string, std::string>> values() const;
  // The computation used something older than the files now on disk: what it made must not be kept.
  void spoil();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, PathStamp> seen_;
  std::unordered_map<std::string, std::string> values_;
  bool consistent_ = true;
};

// The record this thread notes into; none unless a scope set one. A computation that hands work to
// other threads gives them its record with a scope of their own.
ReadRecord* current_read_record();
class ReadRecordScope {
 public:
  explicit ReadRecordScope(ReadRecord* record);
  ~ReadRecordScope();
  ReadRecordScope(const ReadRecordScope&) = delete;
  ReadRecordScope& operator=(const ReadRecordScope&) = delete;

 private:
  ReadRecord* previous_;
};

// Notes the path into the current record, if any: as stat(2) shows it now, or with a stat already taken.
void note_read(const fs::path& path);
void note_read(const fs::path& path, const struct stat& st);
// Notes an in-memory input into the current record, if any.
void note_value(const std::string& name, const std::string& value);

// Existence probes for code whose answer depends on them: one stat, noted, never throwing.
PathStamp probe_path(const fs::path& path);
bool probe_exists(const fs::path& path);
bool probe_regular_file(const fs::path& path);
bool probe_directory(const fs::path& path);
// A folder's entries, the folder noted (its stamp changes when an entry comes or goes); empty when it
// is no folder.
std::vector<fs::directory_entry> list_folder(const fs::path& folder);

}  // namespace fmk
