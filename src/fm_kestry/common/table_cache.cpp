#include "fm_kestry/common/table_cache.hpp"

#include <list>
#include <mutex>
#include <string>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"

namespace fmk {

namespace {

// Big tables: a few entries are enough for one run (the player rows and a pool or two).
constexpr size_t kEntries = 4;

struct Entry {
  std::string key;
  FileIdentity identity;
  std::shared_ptr<const CompactTable> table;
};

struct Cache {
  std::mutex lock;
  std::list<Entry> entries;  // most recently used first
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

namespace {

std::string cache_key(const std::filesystem::path& path, std::string_view kind) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return live_key(std::string(kind) + '\n' + absolute.lexically_normal().string());
}

// The entry of the key made of this very file, moved to the front; none when there is none.
std::shared_ptr<const CompactTable> remembered(Cache& c, const std::string& key, const FileIdentity& identity) {
  std::lock_guard<std::mutex> guard(c.lock);
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
    if (it->key == key && it->identity == identity) {
      c.entries.splice(c.entries.begin(), c.entries, it);
      return it->table;
    }
  return nullptr;
}

}  // namespace

std::shared_ptr<const CompactTable> cached_table(const std::filesystem::path& path, std::string_view kind,
                                                 const TableLoader& load) {
  const std::string key = cache_key(path, kind);
  const std::optional<FileIdentity> before = file_identity(path);
  Cache& c = cache();
  if (before)
    if (auto table = remembered(c, key, *before)) return table;
  // Parsed outside the lock: another reader of another file is not held up.
  auto table = std::make_shared<const CompactTable>(load(path));
  const std::optional<FileIdentity> after = file_identity(path);
  // A file that changed while it was read is served but not remembered.
  if (!before || !after || !(*before == *after)) return table;
  std::lock_guard<std::mutex> guard(c.lock);
  c.entries.remove_if([&](const Entry& e) { return e.key == key; });
  c.entries.push_front(Entry{key, *after, table});
  while (c.entries.size() > kEntries) c.entries.pop_back();
  return table;
}

std::shared_ptr<const CompactTable> cached_table_if_parsed(const std::filesystem::path& path, std::string_view kind) {
  const std::optional<FileIdentity> identity = file_identity(path);
  return identity ? remembered(cache(), cache_key(path, kind), *identity) : nullptr;
}

void clear_table_cache() {
  Cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  c.entries.clear();
}

}  // namespace fmk
