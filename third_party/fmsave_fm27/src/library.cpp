// The stand-in reader library: reads the container described in FORMAT.md and serves it through the
// C interface of fmsave/fmsave.h. Built twice: as the shipped library, and with FMSAVE_FAULT_HOOKS
// as a test build whose faults are chosen by the FMSAVE_TEST_FAULTS environment variable.
#include "fmsave/fmsave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crc32.hpp"
#include "fmsave/encoding.hpp"
#include "layout.hpp"
#include "match_stats.hpp"
#include "value.hpp"

// Reads a save container from disk and hands its info record, raw sections and tables to C
// callers. Opening a save checks the header, the section directory and the decompression budget;
// the section contents are decoded later, on request. A table is read through a cursor that
// decompresses one row block per call into a buffer it uses again, while other results are handed
// over as buffers the caller must free. Failures travel inside as C++ exceptions and become error
// codes at the C boundary. A cursor points into its save, so rows must be fetched before that save
// is closed.
#define FMSAVE_API extern "C" __attribute__((visibility("default")))

namespace fmsave {
namespace {

namespace L = layout;

// Process-wide rather than per save, and atomic so that it can be set while another thread opens a
// table. It is consulted only when a table is opened, so a cursor that is already open keeps
// working after the flag is turned off.
std::atomic<bool> g_experimental{false};

constexpr size_t kFrameHeaderMax = 18;  // the largest zstd frame header

// Thrown inside the library; every C entry point turns it into an fmsave_error.
struct Failure {
  // The FMSAVE_E_ code, which is also what the C function returns. Failure does not derive from
  // std::exception, so a handler for that type alone would miss it.
  int kind;
  std::string message;
};

[[noreturn]] void fail(int kind, std::string message) { throw Failure{kind, std::move(message)}; }

// Gives the exception class name a scripting caller can raise for each code. FMSAVE_E_RUNTIME has
// no case of its own and takes the default.
const char* type_name(int kind) {
  switch (kind) {
    case FMSAVE_E_READER_CHECK: return "ReaderCheckError";
    case FMSAVE_E_UNSUPPORTED_GAME: return "UnsupportedGameError";
    case FMSAVE_E_FILE_NOT_FOUND: return "FileNotFoundError";
    case FMSAVE_E_OS: return "OSError";
    case FMSAVE_E_VALUE: return "ValueError";
    case FMSAVE_E_KEY: return "KeyError";
    default: return "RuntimeError";
  }
}

// A caller may pass no error record and still learns the kind from the return code. snprintf cuts
// long text to the array and terminates it, and the "%s" format keeps a percent sign in a path
// from being read as a directive.
void set_error(fmsave_error* err, int kind, const std::string& message) {
  if (!err) return;
  err->kind = kind;
  std::snprintf(err->type_name, sizeof err->type_name, "%s", type_name(kind));
  std::snprintf(err->message, sizeof err->message, "%s", message.c_str());
}

// Runs one C entry point: no exception ever leaves the library.
template <class F>
int guarded(fmsave_error* err, F&& body) {
  try {
    body();
    // Clears the record on success, so a caller that reuses one fmsave_error never reads the
    // message of an earlier call.
    if (err) {
      err->kind = FMSAVE_OK;
      err->type_name[0] = '\0';
      err->message[0] = '\0';
    }
    return FMSAVE_OK;
  } catch (const Failure& f) {
    set_error(err, f.kind, f.message);
    return f.kind;
  } catch (const enc::FormatError& e) {
    // Bytes that do not decode are bad data, so they are reported as a value error and not as the
    // general runtime failure.
    set_error(err, FMSAVE_E_VALUE, e.what());
    return FMSAVE_E_VALUE;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before the general
    // one.
    set_error(err, FMSAVE_E_RUNTIME, "out of memory");
    return FMSAVE_E_RUNTIME;
  } catch (const std::exception& e) {
    set_error(err, FMSAVE_E_RUNTIME, e.what());
    return FMSAVE_E_RUNTIME;
  } catch (...) {
    set_error(err, FMSAVE_E_RUNTIME, "unknown failure in the save reader");
    return FMSAVE_E_RUNTIME;
  }
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// ---- faults of the test build ---------------------------------------------------------------

struct Faults {
  // Each flag makes the matching C call fail before it does its work. A default-constructed Faults
  // injects nothing, which is what the shipped build always gets.
  bool open = false, info = false, validate = false;
  std::string table;  // fails after table_after rows with table_kind
  uint64_t table_after = 0;
  int table_kind = FMSAVE_E_RUNTIME;
  std::set<std::string> touch;  // tables or sections whose reading changes the save file
  std::string garble;           // a table whose batches are handed over with damaged bytes
  uint64_t garble_seed = 0;
};

#ifdef FMSAVE_FAULT_HOOKS
// Parses items separated by semicolons. For "open;table=players:100:check" it sets open, then
// table "players", table_after 100 and the reader-check kind. Repeated touch items add up, while a
// later table or garble item replaces the earlier one. An unknown item is an error, so a misspelt
// fault cannot pass as a test without faults.
Faults faults_from_env() {
  Faults f;
  const char* env = std::getenv("FMSAVE_TEST_FAULTS");
  if (!env) return f;
  std::string_view rest(env);
  while (!rest.empty()) {
    size_t cut = rest.find(';');
    std::string item(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (item.empty()) continue;
    if (item == "open") {
      f.open = true;
    } else if (item == "info") {
      f.info = true;
    } else if (item == "validate") {
      f.validate = true;
    } else if (item.rfind("garble=", 0) == 0) {
      // garble=NAME:SEED
      size_t c = item.find(':');
      if (c == std::string::npos) fail(FMSAVE_E_VALUE, "bad fault item: " + item);
      // The prefix "garble=" is 7 characters long. In "garble=players:7" the colon is at index 14,
      // so the name is the 7 characters from index 7 and the seed is what follows the colon.
      f.garble = item.substr(7, c - 7);
      f.garble_seed = std::stoull(item.substr(c + 1));
    } else if (item.rfind("touch=", 0) == 0) {
      f.touch.insert(item.substr(6));
    } else if (item.rfind("table=", 0) == 0) {
      // table=NAME:K[:check|unsupported|value|os|key|runtime]
      std::string spec = item.substr(6);
      size_t c1 = spec.find(':');
      if (c1 == std::string::npos) fail(FMSAVE_E_VALUE, "bad fault item: " + item);
      size_t c2 = spec.find(':', c1 + 1);
      f.table = spec.substr(0, c1);
      // Without a second colon the count runs to the end of the item. With one,
      // "players:100:check" has c1 = 7 and c2 = 11, so the count is the 3 characters between them.
      f.table_after = std::stoull(spec.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
      std::string kind = c2 == std::string::npos ? "runtime" : spec.substr(c2 + 1);
      if (kind == "check") f.table_kind = FMSAVE_E_READER_CHECK;
      else if (kind == "unsupported") f.table_kind = FMSAVE_E_UNSUPPORTED_GAME;
      else if (kind == "value") f.table_kind = FMSAVE_E_VALUE;
      else if (kind == "os") f.table_kind = FMSAVE_E_OS;
      else if (kind == "key") f.table_kind = FMSAVE_E_KEY;
      else if (kind == "runtime") f.table_kind = FMSAVE_E_RUNTIME;
      else fail(FMSAVE_E_VALUE, "bad fault kind: " + kind);
    } else {
      fail(FMSAVE_E_VALUE, "bad fault item: " + item);
    }
  }
  return f;
}

// Grows the file by one byte and moves its modification time on, as a game autosave would.
void touch_file(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined or opened for writing is left alone without an error; the read
  // that asked for the touch carries on.
  if (::stat(path.c_str(), &st) != 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, "\0", 1);
  (void)ignored;
  ::close(fd);
  // Both times come from the stat taken before the write, so the new modification time is exactly
  // seven seconds after the old one, whatever the clock says, and the access time is put back.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 7;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Damages a few bytes of a batch, the same way for the same seed.
void garble_bytes(std::string& b, uint64_t seed) {
  // The position is taken modulo the size, which must not be zero.
  if (b.empty()) return;
  uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
  auto next = [&] {
    // A linear congruential step; the high bits are returned because the low bits of such a
    // generator repeat with short periods.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 33;
  };
  // One to four edits. Bytes are overwritten in place, so the batch keeps its length and only its
  // content goes wrong.
  int edits = 1 + static_cast<int>(next() % 4);
  for (int e = 0; e < edits; ++e) b[next() % b.size()] = static_cast<char>(next());
}
#else
Faults faults_from_env() { return {}; }
void touch_file(const std::string&) {}
void garble_bytes(std::string&, uint64_t) {}
#endif

// ---- the container --------------------------------------------------------------------------

struct Section {
  // One directory entry. The offset counts from the start of the file, and the size is the stored,
  // compressed one. The schema number is not interpreted here, only passed on by fmsave_info.
  std::string name;
  uint8_t kind = 0;
  uint32_t schema = 0;
  uint64_t offset = 0, size = 0;
};

struct Block {
  uint64_t offset;  // from the section start
  // Compressed bytes in the file, bytes after decompression, and the number of rows they hold.
  uint32_t stored, raw, rows;
};

// A table header that has passed the checks of table_layout: column names are unique, rows is the
// sum over the blocks, and blocks lie inside the section without overlapping. Blocks stay in
// header order, which is the order rows are handed out.
struct TableLayout {
  std::vector<std::string> columns;
  uint64_t rows = 0;
  std::vector<Block> blocks;
};

// Owns the descriptor for as long as the save is open. Copying is deleted because two owners would
// close the same descriptor twice.
class File {
 public:
  explicit File(std::string path) : path_(std::move(path)) {
    // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      // errno is copied at once, since building the message or closing the descriptor may change
      // it.
      int e = errno;
      if (e == ENOENT) fail(FMSAVE_E_FILE_NOT_FOUND, "[Errno 2] No such file or directory: " + quoted(path_));
      fail(FMSAVE_E_OS, "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": " + quoted(path_));
    }
    struct stat st {};
    // The destructor does not run when a constructor throws, so each failure from here on closes
    // the descriptor itself before calling fail.
    if (::fstat(fd_, &st) != 0) {
      int e = errno;
      ::close(fd_);
      fail(FMSAVE_E_OS, "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": " + quoted(path_));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      if (S_ISDIR(st.st_mode)) fail(FMSAVE_E_OS, "[Errno 21] Is a directory: " + quoted(path_));
      fail(FMSAVE_E_OS, "not a regular file: " + quoted(path_));
    }
    // Taken once at open. The container's bounds checks use this value even if the file changes
    // size later.
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  // Uses pread, which leaves no shared file position behind, so the order of reads does not
  // matter. It either fills all n bytes or throws.
  void read(uint64_t offset, void* out, size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0) {
        // A signal may interrupt the read before any byte arrives; the same range is simply tried
        // again.
        if (errno == EINTR) continue;
        int e = errno;
        fail(FMSAVE_E_OS, "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": " + quoted(path_));
      }
      // End of file before n bytes were read, as when the file has shrunk since its size was
      // taken. Without this check the loop would never end.
      if (got == 0) fail(FMSAVE_E_VALUE, "save file " + quoted(path_) + " is truncated");
      // pread may return fewer bytes than asked for, so pointer, remaining count and offset all
      // move on by what arrived.
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
  }
  std::string read(uint64_t offset, size_t n) const {
    std::string b;
    read_into(b, offset, n);
    return b;
  }
  void read_into(std::string& b, uint64_t offset, size_t n) const {
    // resize keeps the capacity the string already has, which lets a cursor read block after block
    // without a new allocation each time.
    b.resize(n);
    read(offset, b.data(), n);
  }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Decompresses one zstd frame whose decompressed size must be exactly `raw`.
// Decompresses into `out`, using its room again: a reader walking a table block by block touches one
// block's memory, not fresh memory for every block.
void inflate_into(std::string& out, const std::string& stored, uint64_t raw, const std::string& what, int kind) {
  // The frame's own size claim must match before any memory is sized from it. The caller chooses
  // the error kind, because a bad table block is reported differently from a bad info or raw
  // section.
  unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN || declared != raw)
    fail(kind, what + " is corrupt (bad frame header)");
  // The stored bytes must be exactly one frame. ZSTD_decompress would otherwise go on into further
  // frames appended to the first.
  if (ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size())
    fail(kind, what + " is corrupt (frame size)");
  out.resize(static_cast<size_t>(raw));
  size_t got = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(got)) fail(kind, what + " is corrupt (" + ZSTD_getErrorName(got) + ")");
  if (got != raw) fail(kind, what + " is corrupt (size)");
}

// Holds the open file and its checked directory. The constructor refuses a container whose
// directory is inconsistent, so later methods can add section offsets and sizes without testing
// them again. The section list does not change after construction, which keeps pointers returned
// by find valid for the life of the container.
class Container {
 public:
  explicit Container(const std::string& path) : file_(path) {
    const std::string p = quoted(path);
    if (file_.size() == 0) fail(FMSAVE_E_VALUE, "not a save file: " + p + " is empty");
    size_t head = static_cast<size_t>(std::min<uint64_t>(file_.size(), L::kHeaderSize));
    std::string h = file_.read(0, head);
    // Compares only as many bytes as exist. A file that holds just the first 5 bytes of the
    // signature is thus reported as truncated, not as something other than a save.
    if (std::memcmp(h.data(), L::kMagic, std::min<size_t>(head, sizeof L::kMagic)) != 0)
      fail(FMSAVE_E_VALUE, "not a save file: " + p + " (unknown signature)");
    if (head < L::kHeaderSize) fail(FMSAVE_E_VALUE, "save file " + p + " is truncated (header)");
    auto u = reinterpret_cast<const uint8_t*>(h.data());
    // The last 4 header bytes hold the checksum of the 36 before them. It is tested before any
    // other field is used, so random damage shows up as a checksum error and not as a strange
    // version or offset.
    if (crc32(u, 36) != L::get_le(u + 36, 4)) fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (header checksum)");
    uint16_t version = static_cast<uint16_t>(L::get_le(u + 8, 2));
    if (version != L::kFormatVersion)
      fail(FMSAVE_E_VALUE, "save file " + p + " has container version " + std::to_string(version) +
                               ", this reader reads version " + std::to_string(L::kFormatVersion));
    uint32_t count = static_cast<uint32_t>(L::get_le(u + 12, 4));
    uint64_t dir_off = L::get_le(u + 16, 8), dir_size = L::get_le(u + 24, 8);
    uint32_t dir_crc = static_cast<uint32_t>(L::get_le(u + 32, 4));
    // Both limits apply before the directory is read, since dir_size decides how much memory that
    // read takes.
    if (count > L::kMaxSections || dir_size > (16u << 20))
      fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (section directory)");
    // Compares by subtraction: dir_off + dir_size could wrap around in 64 bits, while size -
    // dir_off cannot once dir_off is known to be within the file.
    if (dir_off < L::kHeaderSize || dir_off > file_.size() || dir_size > file_.size() - dir_off)
      fail(FMSAVE_E_VALUE, "save file " + p + " is truncated (section directory)");
    std::string dir = file_.read(dir_off, static_cast<size_t>(dir_size));
    if (crc32(dir.data(), dir.size()) != dir_crc)
      fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (section directory checksum)");

    const auto* d = reinterpret_cast<const uint8_t*>(dir.data());
    size_t pos = 0;
    auto need = [&](size_t n) {
      // pos never passes dir.size(), because each advance follows a successful check, so the
      // subtraction cannot wrap.
      if (n > dir.size() - pos) fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (section directory)");
    };
    std::set<std::string> seen;
    for (uint32_t i = 0; i < count; ++i) {
      Section s;
      need(2);
      size_t len = static_cast<size_t>(L::get_le(d + pos, 2));
      pos += 2;
      // The rest of an entry: name, 1 byte of kind, 4 of schema, 8 of offset and 8 of size. An
      // entry named "players" therefore takes 2 + 7 + 21 = 30 bytes.
      need(len + 1 + 4 + 8 + 8);
      s.name.assign(dir.data() + pos, len);
      pos += len;
      s.kind = d[pos++];
      s.schema = static_cast<uint32_t>(L::get_le(d + pos, 4));
      s.offset = L::get_le(d + pos + 4, 8);
      s.size = L::get_le(d + pos + 12, 8);
      pos += 20;
      // The info section must be named "info", and duplicate names are refused, so a lookup by
      // name has at most one answer.
      bool bad_name = s.kind == L::kInfoSection ? s.name != "info" : !L::valid_section_name(s.name);
      if (bad_name || s.kind < L::kInfoSection || s.kind > L::kRawSection || !seen.insert(s.name).second)
        fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (section entry " + std::to_string(i) + ")");
      if (s.kind == L::kTableSection && L::reserved_name(s.name))
        fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (table named '" + s.name + "')");
      // Sections must lie between the header and the directory. With the directory at 1000, a
      // section at offset 900 may hold at most 100 bytes.
      if (s.offset < L::kHeaderSize || s.offset > dir_off || s.size > dir_off - s.offset)
        fail(FMSAVE_E_VALUE, "save file " + p + " is truncated (section '" + s.name + "')");
      sections_.push_back(std::move(s));
    }
    // Bytes left over after the declared entries mean that the count and the directory disagree.
    if (pos != dir.size()) fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (section directory)");
    if (!find("info", L::kInfoSection)) fail(FMSAVE_E_VALUE, "save file " + p + " has no info section");
    // Sections may not share bytes: one stored frame must never be decoded twice under two names.
    std::vector<const Section*> by_offset;
    // The pointers are taken only after the last push_back, which could have moved the elements.
    // Sorting pointers leaves sections_ in directory order, the order in which fmsave_info lists
    // it.
    for (const auto& s : sections_) by_offset.push_back(&s);
    std::stable_sort(by_offset.begin(), by_offset.end(),
                     [](const Section* a, const Section* b) { return a->offset < b->offset; });
    for (size_t i = 1; i < by_offset.size(); ++i) {
      const Section& a = *by_offset[i - 1];
      const Section& b = *by_offset[i];
      // An empty section counts as one byte, so two sections can never start at the same offset. A
      // section at 40 with 100 bytes allows the next one to start at 140 or later.
      if (a.offset + std::max<uint64_t>(a.size, 1) > b.offset)
        fail(FMSAVE_E_VALUE, "save file " + p + " is corrupt (sections '" + a.name + "' and '" + b.name + "' overlap)");
    }
    // Runs last because it walks the finished section list and reads table headers through the
    // checked offsets.
    check_budget();
  }

  const File& file() const { return file_; }
  const std::vector<Section>& sections() const { return sections_; }

  // Kind 0 matches a section of any kind. The null result is the caller's to handle; the pointer
  // belongs to the container.
  const Section* find(const std::string& name, int kind) const {
    for (const auto& s : sections_)
      if (s.name == name && (kind == 0 || s.kind == kind)) return &s;
    return nullptr;
  }

  // A single-frame section (info or raw), decompressed. Streamed, so that memory follows the data
  // actually decompressed rather than the size the frame claims.
  std::string whole(const Section& s, int kind, uint64_t limit) const {
    std::string what = "section '" + s.name + "'";
    std::string stored = file_.read(s.offset, static_cast<size_t>(s.size));
    unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN)
      fail(kind, what + " is corrupt (bad frame header)");
    // The claimed size is held against the limit before the output is reserved from it.
    if (declared > limit) fail(kind, what + " is too large");
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) fail(FMSAVE_E_RUNTIME, "cannot start zstd decompression");
    std::string out;
    out.reserve(static_cast<size_t>(declared));  // checked against the limit above
    std::string chunk(1u << 20, '\0');
    ZSTD_inBuffer in{stored.data(), stored.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      size_t r = ZSTD_decompressStream(dctx.get(), &o, &in);
      if (ZSTD_isError(r)) fail(kind, what + " is corrupt (" + ZSTD_getErrorName(r) + ")");
      // out never exceeds declared, so the subtraction cannot wrap. A frame that yields more than
      // it claims is stopped at the first chunk that goes over.
      if (o.pos > declared - out.size()) fail(kind, what + " is corrupt (size)");
      out.append(chunk.data(), o.pos);
      // Zero means the frame is complete and all its output has been handed over.
      if (r == 0) break;
      // With the input used up and room left in the chunk, zstd has nothing more to give although
      // the frame is unfinished. A full chunk proves nothing, as more output may be waiting, so
      // the loop goes round again.
      if (in.pos == in.size && o.pos < o.size) fail(kind, what + " is truncated");
    }
    // Input left after the frame ended is refused too: the section must be exactly one frame.
    if (out.size() != declared || in.pos != in.size) fail(kind, what + " is corrupt (size)");
    return out;
  }

  TableLayout table_layout(const Section& s) const {
    // Damage inside a table is a reader-check failure, unlike damage to the container itself,
    // which is a value error.
    const int K = FMSAVE_E_READER_CHECK;
    const std::string what = "table '" + s.name + "' of save file " + quoted(file_.path());
    // Guarantees that the 8 bytes read next, signature and header size, belong to this section.
    if (s.size < 12) fail(K, what + ": section too short");
    std::string head = file_.read(s.offset, 8);
    auto hu = reinterpret_cast<const uint8_t*>(head.data());
    if (L::get_le(hu, 4) != L::kTableMagic) fail(K, what + ": bad table signature");
    uint64_t hsize = L::get_le(hu + 4, 4);
    // The smallest header is 28 bytes: 8 for signature and size, 4 for the column count, 8 for the
    // rows, 4 for the block count and 4 for the checksum. One column "id" and one block bring it
    // to 8 + 4 + 4 + 12 + 20 + 4 = 52.
    if (hsize < 8 + 4 + 8 + 4 + 4 || hsize > s.size || hsize > (16u << 20)) fail(K, what + ": bad table header size");
    std::string h = file_.read(s.offset, static_cast<size_t>(hsize));
    auto u = reinterpret_cast<const uint8_t*>(h.data());
    if (crc32(u, hsize - 4) != L::get_le(u + hsize - 4, 4)) fail(K, what + ": table header checksum failed");
    // Parsing starts after the signature and size and stops before the checksum, so the checksum
    // bytes can never be taken for fields.
    size_t pos = 8, end = static_cast<size_t>(hsize - 4);
    auto need = [&](size_t n) {
      if (n > end - pos) fail(K, what + ": table header is malformed");
    };
    TableLayout t;
    need(4);
    uint32_t ncols = static_cast<uint32_t>(L::get_le(u + pos, 4));
    pos += 4;
    if (ncols > L::kMaxColumns) fail(K, what + ": too many columns");
    std::set<std::string> names;
    for (uint32_t c = 0; c < ncols; ++c) {
      need(2);
      size_t len = static_cast<size_t>(L::get_le(u + pos, 2));
      pos += 2;
      need(len);
      t.columns.emplace_back(h.data() + pos, len);
      pos += len;
      if (!names.insert(t.columns.back()).second) fail(K, what + ": column '" + t.columns.back() + "' declared twice");
    }
    need(12);
    t.rows = L::get_le(u + pos, 8);
    uint32_t nblocks = static_cast<uint32_t>(L::get_le(u + pos + 8, 4));
    pos += 12;
    // Each block entry is 20 bytes. Checking them all at once keeps a false block count from
    // driving the loop below.
    need(static_cast<size_t>(nblocks) * 20);
    uint64_t total = 0;
    for (uint32_t b = 0; b < nblocks; ++b) {
      Block blk{L::get_le(u + pos, 8), static_cast<uint32_t>(L::get_le(u + pos + 8, 4)),
                static_cast<uint32_t>(L::get_le(u + pos + 12, 4)), static_cast<uint32_t>(L::get_le(u + pos + 16, 4))};
      pos += 20;
      if (blk.offset < hsize || blk.offset > s.size || blk.stored > s.size - blk.offset)
        fail(K, what + ": block " + std::to_string(b) + " lies outside its section");
      if (blk.raw > L::kMaxBlockRaw) fail(K, what + ": block " + std::to_string(b) + " is too large");
      if (blk.rows > 0 && ncols == 0) fail(K, what + ": rows without columns");
      // Counts every cell as at least one byte: 100 rows of 5 columns need a raw size of 500 or
      // more. This ties the declared cells to the decompressed size, which is itself limited.
      if (static_cast<uint64_t>(blk.rows) * (ncols ? ncols : 1) > blk.raw)
        fail(K, what + ": block " + std::to_string(b) + " is shorter than its rows");
      total += blk.rows;
      t.blocks.push_back(blk);
    }
    if (pos != end) fail(K, what + ": table header is malformed");
    if (total != t.rows) fail(K, what + ": block row counts do not add up to the table's");
    // Blocks may not overlap or repeat: every entry names bytes of its own.
    std::vector<size_t> order(t.blocks.size());
    for (size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return t.blocks[a].offset < t.blocks[b].offset; });
    for (size_t i = 1; i < order.size(); ++i) {
      const Block& a = t.blocks[order[i - 1]];
      if (a.offset + std::max<uint32_t>(a.stored, 1) > t.blocks[order[i]].offset)
        fail(K, what + ": blocks " + std::to_string(std::min(order[i - 1], order[i])) + " and " +
                    std::to_string(std::max(order[i - 1], order[i])) + " overlap");
    }
    return t;
  }

  // What the whole save decompresses to, and the cells its tables declare, against the reader's
  // limits: a save beyond them is refused at open. A table or frame whose header is broken adds
  // nothing here; it fails on its own when read.
  void check_budget() const {
    const std::string p = quoted(file_.path());
    // Both sums are tested after each section, so they stay small enough that adding the next one
    // cannot wrap.
    uint64_t raw = 0, cells = 0;
    for (const auto& s : sections_) {
      if (s.kind == L::kTableSection) {
        // table_layout throws before anything is added, so a broken table leaves both sums as they
        // were and the other sections of the save stay readable.
        try {
          TableLayout t = table_layout(s);
          for (const auto& b : t.blocks) raw += b.raw;
          cells += t.rows * std::max<uint64_t>(t.columns.size(), 1);
        } catch (const Failure&) {
        }
      } else {
        std::string head = file_.read(s.offset, static_cast<size_t>(std::min<uint64_t>(s.size, kFrameHeaderMax)));
        unsigned long long declared = ZSTD_getFrameContentSize(head.data(), head.size());
        // The claim is capped so that an enormous one cannot wrap the sum. The cap is one byte
        // above 256 MiB, the same figure as the whole-save limit, so a capped section still trips
        // the test below.
        if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN)
          raw += std::min<uint64_t>(declared, L::kMaxSectionRaw + 1);
      }
      if (raw > L::kMaxSaveRaw)
        fail(FMSAVE_E_VALUE, "save file " + p + " is too large to read: its sections decompress to more than " +
                                 std::to_string(L::kMaxSaveRaw >> 20) + " MiB, the reader's limit");
      if (cells > L::kMaxSaveCells)
        fail(FMSAVE_E_VALUE, "save file " + p + " is too large to read: its tables declare more than " +
                                 std::to_string(L::kMaxSaveCells) + " cells, the reader's limit");
    }
  }

  // One table block into `out`, read through `stored`; both buffers are the caller's to use again.
  void block(const Section& s, const Block& b, size_t index, std::string& stored, std::string& out) const {
    // The block offset counts from the start of the section. table_layout has already shown that
    // the range lies inside it.
    file_.read_into(stored, s.offset + b.offset, b.stored);
    inflate_into(out, stored, b.raw,
                 "table '" + s.name + "' of save file " + quoted(file_.path()) + ", block " + std::to_string(index),
                 FMSAVE_E_READER_CHECK);
  }

 private:
  File file_;
  std::vector<Section> sections_;
};

struct Member {
  std::string name;
  int callable, required_args, inspectable;
};

}  // namespace
}  // namespace fmsave

// What the caller holds as an opaque handle. The container is on the heap and stays in place, so
// cursors can keep pointers to its sections.
struct fmsave_save {
  std::unique_ptr<fmsave::Container> container;
  fmsave::Faults faults;
  std::vector<fmsave::Member> members;
};

struct fmsave_cursor {
  // Borrowed, not owned: closing the cursor leaves the save open, and fetching rows needs the save
  // to be still there.
  fmsave_save* save = nullptr;
  const fmsave::Section* section = nullptr;
  fmsave::TableLayout layout;
  size_t next_block = 0;
  std::string block;   // the batch handed out last
  std::string stored;  // its compressed bytes
  bool fault = false;
  uint64_t fault_left = 0;  // rows still handed out before the fault
  bool touch = false;
  bool garble = false;
};

namespace fmsave {
namespace {

fmsave_buffer to_buffer(std::string bytes) {
  // The data pointer is taken from the heap string after the move. A short string keeps its bytes
  // inside the object, so a pointer taken before the move would refer to the wrong one.
  // fmsave_buffer_free deletes the owner.
  auto* owner = new std::string(std::move(bytes));
  return {reinterpret_cast<const uint8_t*>(owner->data()), owner->size(), owner};
}

Value stored_info(const Container& c) {
  // find cannot return null here, as the constructor refuses a container without an info section.
  std::string raw = c.whole(*c.find("info", L::kInfoSection), FMSAVE_E_VALUE, L::kMaxInfoRaw);
  enc::In in(raw.data(), raw.size());
  std::vector<std::vector<std::string>> keysets;
  Value info = decode(in, keysets);
  // Bytes after the record are refused as well, not ignored.
  if (info.type != Value::Type::Record || !in.done()) fail(FMSAVE_E_VALUE, "the info section is not one record");
  return info;
}

// Tables are served only for the game this reader knows, and only with the experimental flag on.
void require_supported(const Container& c) {
  if (!g_experimental.load())
    fail(FMSAVE_E_UNSUPPORTED_GAME, "FM27 saves are read only with EXPERIMENTAL_FM27 set");
  // Stays empty when the info section cannot be read or holds no text version. The save is then
  // refused as an unknown version instead of with the decoding error.
  std::string version;
  try {
    Value info = stored_info(c);
    const Value* v = info.get("game_version");
    if (!v) v = info.get("version");
    if (v && v->type == Value::Type::Text) version = v->s;
  } catch (const Failure&) {
  } catch (const enc::FormatError&) {
  }
  // Accepts "27" itself and anything that starts with "27.", such as "27.1". The dot matters:
  // "270" is refused.
  if (version != "27" && version.rfind("27.", 0) != 0)
    fail(FMSAVE_E_UNSUPPORTED_GAME,
         "unsupported game version " + (version.empty() ? std::string("(unknown)") : "'" + version + "'") +
             ": this reader reads FM27 saves");
}

// Byte length of the first `n` rows of a batch.
size_t rows_prefix(const std::string& batch, size_t ncols, uint64_t n) {
  // Values have no fixed width, so the length is found by stepping over n times ncols of them from
  // the start. n must not exceed the rows in the batch.
  enc::In in(batch.data(), batch.size());
  std::vector<size_t> widths;
  for (uint64_t r = 0; r < n; ++r)
    for (size_t c = 0; c < ncols; ++c) enc::skip_value(in, widths);
  return static_cast<size_t>(in.pos() - reinterpret_cast<const uint8_t*>(batch.data()));
}

}  // namespace
}  // namespace fmsave

using namespace fmsave;

FMSAVE_API int fmsave_abi_version(void) { return FMSAVE_ABI_VERSION; }

FMSAVE_API void fmsave_set_experimental_fm27(int on) { g_experimental.store(on != 0); }

FMSAVE_API int fmsave_open(const char* path, fmsave_save** out, fmsave_error* err) {
  // Cleared before anything can fail, so the caller finds null and not a stale pointer after an
  // error. The other entry points do the same with their outputs.
  if (out) *out = nullptr;
  return guarded(err, [&] {
    if (!path || !out) fail(FMSAVE_E_VALUE, "fmsave_open: no path");
    auto save = std::make_unique<fmsave_save>();
    // Read once per open and kept with the save; a later change of the environment affects only
    // saves opened after it. It comes before the container, so an injected open failure never
    // touches the file.
    save->faults = faults_from_env();
    if (save->faults.open) fail(FMSAVE_E_OS, "injected fault: cannot open " + quoted(path));
    save->container = std::make_unique<Container>(path);
    // The members a scripting save object would list, in name order.
    save->members = {{"_container", 0, 0, 1}, {"_require_open", 1, 0, 1}, {"close", 1, 0, 1},
                     {"file_name", 0, 0, 1},  {"info", 1, 0, 1},          {"path", 0, 0, 1},
                     {"read_section", 1, 1, 1}, {"validate_save", 1, 0, 1}};
    for (const auto& s : save->container->sections())
      if (s.kind == layout::kTableSection) save->members.push_back({s.name, 1, 0, 1});
    // Puts the table names in among the fixed ones. No name occurs twice: table names cannot begin
    // with an underscore, and the other fixed names are reserved.
    std::sort(save->members.begin(), save->members.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    *out = save.release();
  });
}

// Also ends the life of the name pointers handed out by fmsave_member_at.
FMSAVE_API void fmsave_close(fmsave_save* save) { delete save; }

FMSAVE_API int fmsave_info(fmsave_save* save, fmsave_buffer* out, fmsave_error* err) {
  if (out) *out = {nullptr, 0, nullptr};
  return guarded(err, [&] {
    if (!save || !out) fail(FMSAVE_E_VALUE, "fmsave_info: no save");
    if (save->faults.info) fail(FMSAVE_E_RUNTIME, "injected fault: info");
    // Decoded afresh on each call, so the section list added below never alters what is stored.
    Value info = stored_info(*save->container);
    Value sections = Value::list();
    for (const auto& s : save->container->sections()) {
      Value rec = Value::record();
      rec.set("name", Value::text(s.name));
      rec.set("schema", Value::integer(s.schema));
      // The compressed size in the file, not the size after decompression.
      rec.set("size", Value::integer(static_cast<int64_t>(s.size)));
      sections.items.push_back(std::move(rec));
    }
    info.set("sections", std::move(sections));
    std::string bytes;
    enc::Out o(bytes);
    encode(o, info);
    *out = to_buffer(std::move(bytes));
  });
}

// Reports on each table and raw section without decompressing any. A bad section becomes an entry
// with status "failed", and the call itself still succeeds, so callers must look at the statuses
// and not just the return code.
FMSAVE_API int fmsave_validate_save(fmsave_save* save, fmsave_buffer* out, fmsave_error* err) {
  if (out) *out = {nullptr, 0, nullptr};
  return guarded(err, [&] {
    if (!save || !out) fail(FMSAVE_E_VALUE, "fmsave_validate_save: no save");
    if (save->faults.validate) fail(FMSAVE_E_RUNTIME, "injected fault: validate_save");
    const Container& c = *save->container;
    Value readers = Value::list();
    for (const auto& s : c.sections()) {
      if (s.kind == layout::kInfoSection) continue;
      Value rec = Value::record();
      rec.set("reader", Value::text(s.name));
      std::string problem;
      try {
        if (s.kind == layout::kTableSection) {
          // Framing only: every block's frame header names the size the table header promises.
          TableLayout t = c.table_layout(s);
          // Stops at the first bad block, so one message per table is reported.
          for (size_t b = 0; b < t.blocks.size() && problem.empty(); ++b) {
            size_t n = std::min<size_t>(t.blocks[b].stored, kFrameHeaderMax);
            std::string head = c.file().read(s.offset + t.blocks[b].offset, n);
            // The size function's error and unknown results are the two highest 64-bit values.
            // They can never equal the 32-bit raw size, so they need no test of their own.
            if (ZSTD_getFrameContentSize(head.data(), head.size()) != t.blocks[b].raw)
              problem = "block " + std::to_string(b) + " does not match the table header";
          }
        } else {
          std::string head = c.file().read(s.offset, std::min<size_t>(s.size, kFrameHeaderMax));
          auto size = ZSTD_getFrameContentSize(head.data(), head.size());
          if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) problem = "bad frame header";
        }
      } catch (const Failure& f) {
        problem = f.message;
      }
      rec.set("status", Value::text(problem.empty() ? "ok" : "failed"));
      if (!problem.empty()) rec.set("message", Value::text(problem));
      readers.items.push_back(std::move(rec));
    }
    Value report = Value::record();
    report.set("readers", std::move(readers));
    std::string bytes;
    enc::Out o(bytes);
    encode(o, report);
    *out = to_buffer(std::move(bytes));
  });
}

FMSAVE_API size_t fmsave_member_count(fmsave_save* save) { return save ? save->members.size() : 0; }

FMSAVE_API int fmsave_member_at(fmsave_save* save, size_t index, fmsave_member* out) {
  // There is no error record here; a null argument and an index past the end give the same code.
  // The name written to out still belongs to the save.
  if (!save || !out || index >= save->members.size()) return FMSAVE_E_KEY;
  const Member& m = save->members[index];
  *out = {m.name.c_str(), m.callable, m.required_args, m.inspectable};
  return FMSAVE_OK;
}

FMSAVE_API int fmsave_table_open(fmsave_save* save, const char* name, fmsave_cursor** out, fmsave_error* err) {
  if (out) *out = nullptr;
  return guarded(err, [&] {
    if (!save || !name || !out) fail(FMSAVE_E_VALUE, "fmsave_table_open: no save or name");
    const Container& c = *save->container;
    const Section* s = c.find(name, layout::kTableSection);
    // The name is looked up before the version is checked, so an unknown table is a key error even
    // while the experimental flag is off.
    if (!s) fail(FMSAVE_E_KEY, name);
    require_supported(c);
    auto cur = std::make_unique<fmsave_cursor>();
    cur->save = save;
    cur->section = s;
    // The header is parsed again here. A broken one that was passed over when the save was opened
    // is reported now.
    cur->layout = c.table_layout(*s);
    if (save->faults.table == name) {
      cur->fault = true;
      cur->fault_left = save->faults.table_after;
    }
    cur->touch = save->faults.touch.count(name) > 0;
    cur->garble = save->faults.garble == name;
    *out = cur.release();
  });
}

FMSAVE_API int fmsave_table_columns(fmsave_cursor* cursor, fmsave_buffer* out, fmsave_error* err) {
  if (out) *out = {nullptr, 0, nullptr};
  return guarded(err, [&] {
    if (!cursor || !out) fail(FMSAVE_E_VALUE, "fmsave_table_columns: no cursor");
    std::string bytes;
    enc::Out o(bytes);
    // Writes the list encoding directly, a tag, a count and then the names, without building a
    // Value first.
    o.u8(enc::kList);
    o.varint(cursor->layout.columns.size());
    for (const auto& col : cursor->layout.columns) o.text(col);
    *out = to_buffer(std::move(bytes));
  });
}

FMSAVE_API uint64_t fmsave_table_row_count(fmsave_cursor* cursor) { return cursor ? cursor->layout.rows : 0; }

// Hands out one non-empty block per call. The end of the table is a success with null data and
// zero rows. The bytes belong to the cursor and last until the next call or until it is closed, so
// a caller that needs them longer must copy them.
FMSAVE_API int fmsave_table_next(fmsave_cursor* cursor, const uint8_t** data, size_t* size, size_t* nrows,
                                 fmsave_error* err) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (nrows) *nrows = 0;
  return guarded(err, [&] {
    if (!cursor || !data || !size || !nrows) fail(FMSAVE_E_VALUE, "fmsave_table_next: no cursor");
    const Container& c = *cursor->save->container;
    if (cursor->touch) {
      // Cleared first, so the file changes once per cursor, at its first fetch and not when the
      // table is opened.
      cursor->touch = false;
      touch_file(c.file().path());
    }
    const std::string& name = cursor->section->name;
    auto injected = [&] {
      fail(cursor->save->faults.table_kind,
           "injected fault: table '" + name + "' after " + std::to_string(cursor->save->faults.table_after) + " rows");
    };
    // With a fault after 150 rows and blocks of 100, the first call gives 100 rows and leaves 50,
    // the second gives the first 50 rows of its block and leaves 0, and the third fails here.
    if (cursor->fault && cursor->fault_left == 0) injected();
    const auto& blocks = cursor->layout.blocks;
    // Empty blocks carry nothing to hand out.
    while (cursor->next_block < blocks.size() && blocks[cursor->next_block].rows == 0) ++cursor->next_block;
    if (cursor->next_block >= blocks.size()) {
      if (cursor->fault) injected();  // a table shorter than the fault point still fails at its end
      cursor->block.clear();
      return;
    }
    // The index is kept because it names the block in error messages and varies the garbling from
    // block to block.
    size_t index = cursor->next_block++;
    const Block& b = blocks[index];
    c.block(*cursor->section, b, index, cursor->stored, cursor->block);
    uint64_t rows = b.rows;
    size_t bytes = cursor->block.size();
    if (cursor->fault && rows > cursor->fault_left) {
      rows = cursor->fault_left;
      // The block stays whole in memory; only the size reported to the caller shrinks to the rows
      // before the fault.
      bytes = rows_prefix(cursor->block, cursor->layout.columns.size(), rows);
    }
    if (cursor->fault) cursor->fault_left -= rows;
    // Must follow rows_prefix, which has to walk the values while they are still intact.
    if (cursor->garble) garble_bytes(cursor->block, cursor->save->faults.garble_seed + index);
    *data = reinterpret_cast<const uint8_t*>(cursor->block.data());
    *size = bytes;
    *nrows = static_cast<size_t>(rows);
  });
}

// Does not touch the save, and a null cursor is accepted.
FMSAVE_API void fmsave_table_close(fmsave_cursor* cursor) { delete cursor; }

FMSAVE_API int fmsave_read_section(fmsave_save* save, const char* name, fmsave_buffer* out, fmsave_error* err) {
  if (out) *out = {nullptr, 0, nullptr};
  return guarded(err, [&] {
    if (!save || !name || !out) fail(FMSAVE_E_VALUE, "fmsave_read_section: no save or name");
    const Container& c = *save->container;
    // Only raw sections match, so asking for a table or for "info" gives a key error.
    const Section* s = c.find(name, layout::kRawSection);
    if (!s) fail(FMSAVE_E_KEY, name);
    // Happens before the read and on every call, unlike the cursor's single touch.
    if (save->faults.touch.count(name)) touch_file(c.file().path());
    *out = to_buffer(c.whole(*s, FMSAVE_E_VALUE, L::kMaxSectionRaw));
  });
}

FMSAVE_API int fmsave_team_match_stats(const uint8_t* data, size_t size, fmsave_buffer* out, fmsave_error* err) {
  if (out) *out = {nullptr, 0, nullptr};
  return guarded(err, [&] {
    // Null data is accepted when the size is zero; the decoder then decides what an empty input
    // means.
    if (!out || (!data && size)) fail(FMSAVE_E_VALUE, "fmsave_team_match_stats: no data");
    *out = to_buffer(decode_team_match_stats(data, size));
  });
}

FMSAVE_API void fmsave_buffer_free(fmsave_buffer* buffer) {
  if (!buffer) return;
  // The cast must match the std::string allocated in to_buffer. The struct is cleared afterwards,
  // so freeing the same one again deletes null and does nothing.
  delete static_cast<std::string*>(buffer->owner);
  *buffer = {nullptr, 0, nullptr};
}
