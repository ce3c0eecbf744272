/*
 * Collects what a computation read, so that a cache can tell later whether its inputs changed. A
 * ReadRecordScope sets the calling thread's current record; the note functions and probes add to
 * it, and without one nothing is noted. Once a record has turned inconsistent it stays so. Its
 * mutex lets several threads share one record, while the pointer to the current one belongs to
 * each thread.
 */
#include "fm_kestry/common/read_record.hpp"

namespace fmk {

namespace {
thread_local ReadRecord* t_record = nullptr;

int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }
}  // namespace

PathStamp stamp_of(const struct stat& st) {
  PathStamp s;
  s.present = true;
  s.type = static_cast<uint32_t>(st.st_mode & S_IFMT);
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = ns_of(st.st_mtim);
  s.ctime_ns = ns_of(st.st_ctim);
  return s;
}

PathStamp path_stamp(const fs::path& path) {
  struct stat st {};
  // Any failure of stat counts as absent, not just a missing file. Symbolic links are followed, so
  // the stamp is the target's.
  if (::stat(path.c_str(), &st) != 0) return PathStamp{};
  return stamp_of(st);
}

void ReadRecord::note(const fs::path& path, const PathStamp& stamp) {
  std::lock_guard lock(mu_);
  const auto [it, added] = seen_.try_emplace(path.string(), stamp);
  if (!added && !(it->second == stamp)) consistent_ = false;
}

std::vector<std::pair<std::string, PathStamp>> ReadRecord::stamps() const {
  std::lock_guard lock(mu_);
  return {seen_.begin(), seen_.end()};
}

bool ReadRecord::consistent() const {
  std::lock_guard lock(mu_);
  return consistent_;
}

void ReadRecord::note_value(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  const auto [it, added] = values_.try_emplace(name, value);
  if (!added && it->second != value) consistent_ = false;
}

std::vector<std::pair<std::string, std::string>> ReadRecord::values() const {
  std::lock_guard lock(mu_);
  return {values_.begin(), values_.end()};
}

void ReadRecord::spoil() {
  std::lock_guard lock(mu_);
  consistent_ = false;
}

ReadRecord* current_read_record() { return t_record; }

// Scopes nest: each puts back the record it found, so they must end in reverse order on the thread
// that made them. A null record switches noting off for the scope.
ReadRecordScope::ReadRecordScope(ReadRecord* record) : previous_(t_record) { t_record = record; }
ReadRecordScope::~ReadRecordScope() { t_record = previous_; }

void note_read(const fs::path& path) {
  if (t_record) t_record->note(path, path_stamp(path));
}

void note_read(const fs::path& path, const struct stat& st) {
  if (t_record) t_record->note(path, stamp_of(st));
}

void note_value(const std::string& name, const std::string& value) {
  if (t_record) t_record->note_value(name, value);
}

PathStamp probe_path(const fs::path& path) {
  const PathStamp s = path_stamp(path);
  if (t_record) t_record->note(path, s);
  return s;
}

bool probe_exists(const fs::path& path) { return probe_path(path).present; }
// An absent path has type 0, which matches neither a file nor a folder.
bool probe_regular_file(const fs::path& path) { return probe_path(path).type == S_IFREG; }
bool probe_directory(const fs::path& path) { return probe_path(path).type == S_IFDIR; }

std::vector<fs::directory_entry> list_folder(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  // The folder is noted before it is listed, so an entry that arrives meanwhile leaves the older
  // stamp in the record and a later comparison shows the change. A path that is no folder is noted
  // too, so its later creation counts.
  if (!probe_directory(folder)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

}  // namespace fmk
