/*
 * Loads the save reader's shared library at run time, calls it through its C interface and turns
 * the encoded bytes it hands back into Json and compact tables. load_fmsave binds the functions,
 * and a SaveHandle keeps one save open and reads through them. Two decoders share one tagged
 * encoding: json_value builds single values, RowDecoder fills a CompactTable batch by batch.
 * inspect_save joins the parts, reading tables on up to two threads and recording a failed info,
 * validation or table read in the report instead of throwing. SaveReport then converts to and from
 * Json.
 */
#include "fm_kestry/adapters/fm27_save.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <mutex>
#include <thread>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/paths.hpp"
#include "fmsave/encoding.hpp"
#include "fmsave/fmsave.h"

namespace fmk::adapters {

namespace enc = fmsave::enc;

// The library's entry points as function pointers. decltype takes each signature from the C
// header, so a changed prototype is noticed where the pointer is called. The pointers are null
// until load_fmsave binds them, and it hands out an instance only when all of them were found.
struct FmSave {
  fs::path library;
  void* handle = nullptr;
  decltype(&fmsave_abi_version) abi_version = nullptr;
  decltype(&fmsave_set_experimental_fm27) set_experimental_fm27 = nullptr;
  decltype(&fmsave_open) open = nullptr;
  decltype(&fmsave_close) close = nullptr;
  decltype(&fmsave_info) info = nullptr;
  decltype(&fmsave_validate_save) validate_save = nullptr;
  decltype(&fmsave_member_count) member_count = nullptr;
  decltype(&fmsave_member_at) member_at = nullptr;
  decltype(&fmsave_table_open) table_open = nullptr;
  decltype(&fmsave_table_columns) table_columns = nullptr;
  decltype(&fmsave_table_row_count) table_row_count = nullptr;
  decltype(&fmsave_table_next) table_next = nullptr;
  decltype(&fmsave_table_close) table_close = nullptr;
  decltype(&fmsave_read_section) read_section = nullptr;
  decltype(&fmsave_team_match_stats) team_match_stats = nullptr;
  decltype(&fmsave_buffer_free) buffer_free = nullptr;
};

namespace {

constexpr const char* kLibraryFile = "libfmsave_fm27.so";
const std::vector<std::string> kEnumKeys{"label", "raw"};

[[noreturn]] void unavailable(const std::string& why) {
  throw RuntimeError("the FM27 save reader is unavailable: " + why);
}

// Reader codes without a case of their own, FMSAVE_E_RUNTIME among them, become Runtime.
ErrorKind kind_of(int reader_kind) {
  switch (reader_kind) {
    case FMSAVE_E_FILE_NOT_FOUND: return ErrorKind::FileNotFound;
    case FMSAVE_E_OS: return ErrorKind::OS;
    case FMSAVE_E_VALUE: return ErrorKind::Value;
    case FMSAVE_E_KEY: return ErrorKind::Key;
    default: return ErrorKind::Runtime;
  }
}

// strnlen bounds both reads by the array size, so a text that fills its array without a closing
// zero byte is still read correctly.
[[noreturn]] void raise(const fmsave_error& e) {
  std::string type(e.type_name, strnlen(e.type_name, sizeof e.type_name));
  std::string message(e.message, strnlen(e.message, sizeof e.message));
  if (type.empty()) type = "RuntimeError";
  throw ReaderError(kind_of(e.kind), type, message);
}

// Sets just enough for raise to work when the library reports a failure without filling the
// record: both texts read as empty, and raise then names the type RuntimeError.
fmsave_error fresh_error() {
  fmsave_error e;
  e.kind = FMSAVE_E_RUNTIME;
  e.type_name[0] = '\0';
  e.message[0] = '\0';
  return e;
}

// Frees a library-owned buffer on every path.
class Buffer {
 public:
  // Keeps only a reference to the reader, which must outlive the buffer.
  explicit Buffer(const FmSave& r) : r_(r) {}
  ~Buffer() {
    // A null owner means the library handed nothing over, as when a call fails before filling the
    // buffer, so there is nothing to free.
    if (b_.owner) r_.buffer_free(&b_);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  fmsave_buffer* out() { return &b_; }
  // The view borrows the library's memory and ends with this Buffer; callers decode or copy it
  // before they return.
  std::string_view bytes() const { return {reinterpret_cast<const char*>(b_.data), b_.data ? b_.size : 0}; }

 private:
  const FmSave& r_;
  fmsave_buffer b_{nullptr, 0, nullptr};
};

[[noreturn]] void malformed(const std::string& what, const std::exception& e) {
  throw ValueError("the save reader handed over malformed " + what + ": " + e.what());
}

// NaN and the infinities are no numbers the save can mean: they are missing from here on.
Json finite_or_null(double d) { return std::isfinite(d) ? Json(d) : Json(); }

// One encoded value as a plain record; an enumeration becomes {label, raw}.
Json json_value(enc::In& in, std::vector<std::vector<std::string>>& keysets, int depth = 0) {
  // Bounds the recursion, so damaged bytes that nest without end raise a format error instead of
  // exhausting the stack.
  if (depth > enc::kMaxDepth) throw enc::FormatError("values nested too deeply");
  uint8_t tag = in.u8();
  switch (tag) {
    case enc::kNull: return nullptr;
    case enc::kFalse: return false;
    case enc::kTrue: return true;
    case enc::kInt: return in.zigzag();
    case enc::kFloat: return finite_or_null(in.f64());
    case enc::kText: return std::string(in.bytes());
    case enc::kEnum: {
      // The encoding puts the number before the label, so raw must be read first even though the
      // record lists label first.
      int64_t raw = in.zigzag();
      Json e = Json::object();
      e["label"] = std::string(in.bytes());
      e["raw"] = raw;
      return e;
    }
    case enc::kList: {
      Json a = Json::array();
      size_t n = in.count();
      for (size_t i = 0; i < n; ++i) a.push_back(json_value(in, keysets, depth + 1));
      return a;
    }
    case enc::kRecordDef:
    case enc::kRecord: {
      size_t id;
      if (tag == enc::kRecordDef) {
        // A definition carries its keys and takes the next free number; a later kRecord names that
        // number instead of repeating the keys. The list is stored before the record's values are
        // read, so with an outer definition numbered 0, one nested in its first field becomes 1.
        size_t n = in.count();
        std::vector<std::string> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; ++i) keys.emplace_back(in.bytes());
        keysets.push_back(std::move(keys));
        id = keysets.size() - 1;
      } else {
        uint64_t k = in.varint();
        if (k >= keysets.size()) throw enc::FormatError("record refers to an undefined key list");
        id = static_cast<size_t>(k);
      }
      Json o = Json::object();
      // keysets[id] is looked up afresh on each pass because a nested definition may grow keysets
      // and move its elements; a reference held across the json_value call could dangle.
      for (size_t i = 0; i < keysets[id].size(); ++i) {
        Json v = json_value(in, keysets, depth + 1);
        o[keysets[id][i]] = std::move(v);
      }
      return o;
    }
    default:
      throw enc::FormatError("unknown value tag " + std::to_string(tag));
  }
}

// Expects exactly one value: bytes left over count as damage just like a bad tag, and both leave
// here as a ValueError that names `what`.
Json whole_value(std::string_view bytes, const std::string& what) {
  try {
    enc::In in(bytes.data(), bytes.size());
    std::vector<std::vector<std::string>> keysets;
    Json v = json_value(in, keysets);
    if (!in.done()) throw enc::FormatError("bytes left after the value");
    return v;
  } catch (const enc::FormatError& e) {
    malformed(what, e);
  }
}

// Appends encoded rows to a compact table. Key lists are numbered per batch.
class RowDecoder {
 public:
  // row_ takes its width from the table here, so the table's columns must be settled before the
  // decoder is made.
  explicit RowDecoder(CompactTable& t) : t_(t), row_(t.ncols()) {}

  // Reads nrows rows that follow each other without any row header: with 3 columns, values 1 to 3
  // are the first row and 4 to 6 the second. Record numbers restart with each batch, so the key
  // lists of the previous one are dropped first.
  void batch(enc::In& in, size_t nrows) {
    batch_keysets_.clear();
    if (t_.size() == 0) enums_.clear();  // a cleared table no longer holds the cached cells
    enum_keys_ = t_.keyset(kEnumKeys);  // again per batch: the caller may have cleared the table
    const size_t ncols = row_.size();
    for (size_t r = 0; r < nrows; ++r) {
      for (size_t c = 0; c < ncols; ++c) row_[c] = value(in, 0);
      t_.append_row(row_);
    }
  }

 private:
  // What a record needs to be decoded: the table's own number for the key list, and how many
  // values follow. The number used in the bytes is the position in batch_keysets_, which can
  // differ from id.
  struct KeyList {
    uint32_t id;
    uint32_t width;
  };

  // Decodes one value into a cell. Scalars return from the switch; lists and records go on below
  // and call this method again for their parts.
  Cell value(enc::In& in, int depth) {
    uint8_t tag = in.u8();
    switch (tag) {
      case enc::kNull: return Cell::null();
      case enc::kFalse: return Cell::boolean(false);
      case enc::kTrue: return Cell::boolean(true);
      case enc::kInt: return Cell::integer(in.zigzag());
      case enc::kFloat: {
        const double d = in.f64();
        return std::isfinite(d) ? Cell::real(d) : Cell::null();
      }
      case enc::kText: return t_.text(in.bytes());
      case enc::kEnum: {
        int64_t raw = in.zigzag();
        return enumeration(raw, in.bytes());
      }
      default:
        break;
    }
    // Only lists and records get this far, so scalars are still accepted at the deepest level. The
    // check also keeps the index into scratch_ within its bounds.
    if (depth >= enc::kMaxDepth) throw enc::FormatError("values nested too deeply");
    // Each depth has a vector of its own, so a nested list cannot overwrite the half-filled one
    // around it. Siblings reuse the same vector, which is why t_.list and t_.record must have
    // taken the cells over by the time they return.
    auto& items = scratch_[static_cast<size_t>(depth)];
    if (tag == enc::kList) {
      size_t n = in.count();
      items.clear();
      for (size_t i = 0; i < n; ++i) {
        Cell c = value(in, depth + 1);
        items.push_back(c);
      }
      return t_.list(items);
    }
    KeyList kl;
    if (tag == enc::kRecordDef) {
      size_t n = in.count();
      // One shared vector is enough for the keys at all depths, because t_.keyset has used it
      // before a nested value can bring another definition.
      keys_.clear();
      for (size_t i = 0; i < n; ++i) keys_.emplace_back(in.bytes());
      kl = {t_.keyset(keys_), static_cast<uint32_t>(n)};
      batch_keysets_.push_back(kl);
    } else if (tag == enc::kRecord) {
      uint64_t id = in.varint();
      if (id >= batch_keysets_.size()) throw enc::FormatError("record refers to an undefined key list");
      // Copied, not referenced: decoding the fields below may append to batch_keysets_ and move
      // its elements.
      kl = batch_keysets_[static_cast<size_t>(id)];
    } else {
      throw enc::FormatError("unknown value tag " + std::to_string(tag));
    }
    items.clear();
    for (uint32_t i = 0; i < kl.width; ++i) {
      Cell c = value(in, depth + 1);
      items.push_back(c);
    }
    return t_.record(kl.id, items);
  }

  // Enumeration values repeat across rows (genders, contract kinds): one stored record per value,
  // shared by every cell that holds it.
  Cell enumeration(int64_t raw, std::string_view label) {
    // Looks up by number and then by label, since different enumerations may use the same number:
    // 1 with label "a" and 1 with label "b" become two stored records.
    auto& same_raw = enums_[raw];
    for (const auto& [text, cell] : same_raw)
      if (text == label) return cell;
    std::array<Cell, 2> pair{t_.text(label), Cell::integer(raw)};
    Cell cell = t_.record(enum_keys_, pair);
    // The label is copied because the view points into the batch's bytes, while the cache lives on
    // into later batches.
    same_raw.emplace_back(std::string(label), cell);
    return cell;
  }

  // The table being filled. The cells cached in enums_ belong to it, so a decoder must not be used
  // with another table.
  CompactTable& t_;
  std::unordered_map<int64_t, std::vector<std::pair<std::string, Cell>>> enums_;
  std::vector<Cell> row_;
  uint32_t enum_keys_ = 0;
  std::vector<KeyList> batch_keysets_;
  std::vector<std::string> keys_;
  std::array<std::vector<Cell>, enc::kMaxDepth + 1> scratch_;
};

// Strict on purpose of the result type: a single element that is not text rejects the whole list
// instead of being skipped.
std::vector<std::string> text_list(std::string_view bytes, const std::string& what) {
  Json v = whole_value(bytes, what);
  std::vector<std::string> out;
  if (!v.is_array()) throw ValueError("the save reader handed over malformed " + what + ": not a list");
  for (const auto& x : v) {
    if (!x.is_string()) throw ValueError("the save reader handed over malformed " + what + ": not text");
    out.push_back(x.get<std::string>());
  }
  return out;
}

}  // namespace

fs::path fmsave_folder() { return paths::project_root() / "third_party" / "fmsave_fm27" / "fmsave"; }

fs::path fmsave_library_path() { return fmsave_folder() / kLibraryFile; }

// Loads the library on the first call for its path and returns the same instance afterwards. The
// lock is held through the whole load, so two threads cannot load it twice. Entries are never
// erased, so the returned reference stays valid until the process ends. A failed load is not
// remembered, and the next call tries again.
const FmSave& load_fmsave() {
  static std::mutex mu;
  static std::map<fs::path, std::unique_ptr<FmSave>> loaded;  // kept for the process: never unloaded
  const fs::path lib = fmsave_library_path();
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = loaded.find(lib); it != loaded.end()) return *it->second;
  // With an error code the check does not throw a filesystem error; a path that cannot be examined
  // is reported as missing.
  std::error_code ec;
  if (!fs::is_regular_file(lib, ec)) unavailable(lib.string() + " is missing");
  // RTLD_NOW resolves the library's undefined symbols at once, so an unmet dependency shows up
  // here and not in the middle of a read. RTLD_LOCAL keeps its symbols from being used to resolve
  // those of libraries loaded later.
  void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    unavailable(why ? why : lib.string() + " cannot be loaded");
  }
  auto r = std::make_unique<FmSave>();
  r->library = lib;
  r->handle = h;
  bool complete = true;
  // Casts the symbol to the field's own pointer type. dlsym knows nothing of signatures, so a
  // match rests on the version check below. A missing symbol only clears `complete`, and all the
  // names are tried before the verdict.
  auto bind = [&](auto& fn, const char* name) {
    void* sym = ::dlsym(h, name);
    if (!sym) complete = false;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  bind(r->abi_version, "fmsave_abi_version");
  bind(r->set_experimental_fm27, "fmsave_set_experimental_fm27");
  bind(r->open, "fmsave_open");
  bind(r->close, "fmsave_close");
  bind(r->info, "fmsave_info");
  bind(r->validate_save, "fmsave_validate_save");
  bind(r->member_count, "fmsave_member_count");
  bind(r->member_at, "fmsave_member_at");
  bind(r->table_open, "fmsave_table_open");
  bind(r->table_columns, "fmsave_table_columns");
  bind(r->table_row_count, "fmsave_table_row_count");
  bind(r->table_next, "fmsave_table_next");
  bind(r->table_close, "fmsave_table_close");
  bind(r->read_section, "fmsave_read_section");
  bind(r->team_match_stats, "fmsave_team_match_stats");
  bind(r->buffer_free, "fmsave_buffer_free");
  // `complete` must be tested first: if fmsave_abi_version itself was not found, calling it would
  // go through a null pointer.
  if (!complete || r->abi_version() != FMSAVE_ABI_VERSION) {
    ::dlclose(h);
    unavailable(lib.string() + " does not offer the expected interface");
  }
  // Switched on before the instance is handed out, so it is in force before a save is opened
  // through it.
  r->set_experimental_fm27(1);
  return *loaded.emplace(lib, std::move(r)).first->second;
}

// ---- SaveHandle ----

SaveHandle::SaveHandle(const FmSave& reader, const fs::path& save_path) : reader_(reader) {
  // Success without a handle counts as failure too. When raise throws, the destructor does not
  // run, so close is never called for a save that did not open.
  fmsave_error err = fresh_error();
  fmsave_save* s = nullptr;
  if (reader_.open(save_path.c_str(), &s, &err) != FMSAVE_OK || !s) raise(err);
  save_ = s;
}

SaveHandle::~SaveHandle() { reader_.close(static_cast<fmsave_save*>(save_)); }

// The Buffer is released on both ways out, by return and by raise. whole_value copies what it
// decodes, so the result does not point into it.
Json SaveHandle::info() const {
  Buffer b(reader_);
  fmsave_error err = fresh_error();
  if (reader_.info(static_cast<fmsave_save*>(save_), b.out(), &err) != FMSAVE_OK) raise(err);
  return whole_value(b.bytes(), "info");
}

Json SaveHandle::validate_save() const {
  Buffer b(reader_);
  fmsave_error err = fresh_error();
  if (reader_.validate_save(static_cast<fmsave_save*>(save_), b.out(), &err) != FMSAVE_OK) raise(err);
  return whole_value(b.bytes(), "validation report");
}

// Members the reader cannot describe, or that have no name, are left out without an error. Sorting
// by name makes the order independent of the library's own.
std::vector<ReaderMember> SaveHandle::members() const {
  auto* s = static_cast<fmsave_save*>(save_);
  std::vector<ReaderMember> out;
  size_t n = reader_.member_count(s);
  for (size_t i = 0; i < n; ++i) {
    fmsave_member m{};
    if (reader_.member_at(s, i, &m) != FMSAVE_OK || !m.name) continue;
    out.push_back({m.name, m.callable != 0, m.required_args, m.inspectable != 0});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// Without after_batch the returned table holds all rows. With it, the callback sees the table
// after each batch and may clear it, so the result may hold few rows or none, while its column
// names remain available.
CompactTable SaveHandle::read_table(std::string_view name, const BatchFn& after_batch) const {
  // A string_view need not end in a zero byte, and the C interface takes a plain pointer, so the
  // name is copied.
  const std::string table_name(name);
  fmsave_error err = fresh_error();
  fmsave_cursor* cur = nullptr;
  if (reader_.table_open(static_cast<fmsave_save*>(save_), table_name.c_str(), &cur, &err) != FMSAVE_OK || !cur)
    raise(err);
  // From here on the cursor is closed on every path, including exceptions thrown by the decoder or
  // the callback.
  std::unique_ptr<fmsave_cursor, decltype(reader_.table_close)> guard(cur, reader_.table_close);

  std::vector<std::string> columns;
  {
    // The inner block frees the column buffer before the first row is read.
    Buffer b(reader_);
    if (reader_.table_columns(cur, b.out(), &err) != FMSAVE_OK) raise(err);
    columns = text_list(b.bytes(), "columns of table '" + table_name + "'");
  }
  CompactTable table(std::move(columns));
  // Reserving is pointless when a callback may empty the table as it goes. The test for columns
  // also prevents a division by zero in the cap.
  if (!after_batch && table.ncols() > 0) {
    // Room for the declared rows, up to 1 GiB of cells: a damaged count must not reserve more.
    const uint64_t cap = (uint64_t{1} << 30) / (sizeof(Cell) * table.ncols());
    // The cap limits only the room reserved, not the rows read. If a cell took 16 bytes, a table
    // of 64 columns would reserve at most 2^30 / 1024 = 1,048,576 rows, and further rows would
    // still be appended.
    table.reserve_rows(static_cast<size_t>(std::min<uint64_t>(reader_.table_row_count(cur), cap)));
  }
  RowDecoder decoder(table);
  for (;;) {
    const uint8_t* data = nullptr;
    size_t size = 0, nrows = 0;
    if (reader_.table_next(cur, &data, &size, &nrows, &err) != FMSAVE_OK) raise(err);
    // A batch of no rows is the end mark, so an empty table stops at the first call.
    if (nrows == 0) break;
    // A row without columns takes up no bytes, so the row count could not be checked against the
    // size of the batch.
    if (table.ncols() == 0) throw ValueError("the save reader handed over rows without columns in '" + table_name + "'");
    try {
      enc::In in(data, size);
      decoder.batch(in, nrows);
      if (!in.done()) throw enc::FormatError("bytes left after the batch's rows");
    } catch (const enc::FormatError& e) {
      malformed("rows of table '" + table_name + "'", e);
    }
    // Stays outside the try block, so that an error from the callback is not reported as malformed
    // rows.
    if (after_batch) after_batch(table, nrows);
  }
  return table;
}

// Returns the section's bytes undecoded, as a copy, because the library's buffer is freed on
// return.
std::string SaveHandle::read_section(std::string_view name) const {
  const std::string section(name);
  Buffer b(reader_);
  fmsave_error err = fresh_error();
  if (reader_.read_section(static_cast<fmsave_save*>(save_), section.c_str(), b.out(), &err) != FMSAVE_OK) raise(err);
  return std::string(b.bytes());
}

// Opens and closes the save for this one section; to read several, keep one SaveHandle and call
// its read_section.
std::string read_raw_section(const fs::path& save_path, std::string_view section) {
  const FmSave& reader = load_fmsave();
  SaveHandle save(reader, save_path);
  return save.read_section(section);
}

// Works on the bytes of a section and needs no open save. The result is one buffer holding the
// column list, the row count and the rows, read in that order by a single reader position.
CompactTable team_match_stats(std::string_view section_bytes) {
  const FmSave& reader = load_fmsave();
  Buffer b(reader);
  fmsave_error err = fresh_error();
  if (reader.team_match_stats(reinterpret_cast<const uint8_t*>(section_bytes.data()), section_bytes.size(), b.out(),
                              &err) != FMSAVE_OK)
    raise(err);
  try {
    enc::In in(b.bytes().data(), b.bytes().size());
    // Serves the column list alone; the RowDecoder below numbers its key lists from zero again.
    std::vector<std::vector<std::string>> keysets;
    Json cols = json_value(in, keysets);
    std::vector<std::string> columns;
    if (!cols.is_array()) throw enc::FormatError("no column list");
    for (const auto& c : cols) {
      if (!c.is_string()) throw enc::FormatError("column name is not text");
      columns.push_back(c.get<std::string>());
    }
    uint64_t nrows = in.varint();
    // A row with columns takes at least one byte, so 10 bytes left cannot hold 11 rows. This also
    // keeps a damaged count from driving the reservation below.
    if (nrows > in.left()) throw enc::FormatError("more rows than bytes");
    CompactTable table(std::move(columns));
    if (nrows > 0 && table.ncols() == 0) throw enc::FormatError("rows without columns");
    table.reserve_rows(static_cast<size_t>(nrows));
    RowDecoder decoder(table);
    decoder.batch(in, static_cast<size_t>(nrows));
    if (!in.done()) throw enc::FormatError("bytes left after the rows");
    return table;
  } catch (const enc::FormatError& e) {
    malformed("team match records", e);
  }
}

// ---- inspection ----

const std::vector<std::string>& full_row_tables() {
  // Decides which tables read_one_table keeps whole; the others are reduced to a count and
  // samples. Names must match the reader's member names exactly, and each addition holds all rows
  // of that table in memory.
  static const std::vector<std::string> names{
      "clubs",        "staff",         "stages",           "nations",          "players",
      "tactics",      "finances",      "fixtures",         "injuries",         "training",
      "contracts",    "selections",    "set_pieces",       "staff_lists",      "suspensions",
      "competitions", "sponsorships",  "league_tables",    "managed_clubs",    "set_piece_takers",
      "competition_rules", "player_match_stats", "player_season_stats", "player_season_history"};
  return names;
}

bool keeps_all_rows(std::string_view table) {
  const auto& names = full_row_tables();
  return std::find(names.begin(), names.end(), table) != names.end();
}

namespace {

constexpr size_t kSamples = 5;

// The first key present, else null.
Json first_present(const Json& rec, std::initializer_list<const char*> keys) {
  // Presence decides, not content: a "name" that is null is returned as null, and "section_name"
  // is not consulted.
  for (const char* k : keys)
    if (rec.contains(k)) return rec.at(k);
  return nullptr;
}

// Lets callers rely on a record: null becomes an empty one, and any other plain value is wrapped,
// so 5 becomes {"value": 5}.
Json as_record(const Json& v) {
  if (v.is_null()) return Json::object();
  if (v.is_object()) return v;
  Json r = Json::object();
  r["value"] = v;
  return r;
}

Json section_fact(Json rec) {
  Json s = Json::object();
  s["name"] = first_present(rec, {"name", "section_name"});
  s["schema"] = first_present(rec, {"schema", "schema_number"});
  s["size"] = first_present(rec, {"size", "size_bytes"});
  return s;
}

struct Failure {
  std::string type;
  std::string message;
};

// Runs body and returns nothing on success, or the error as text. ReaderError is tried first, so
// the type name given by the library is what gets recorded. Exceptions not derived from
// std::exception pass through.
template <class F>
std::optional<Failure> capture(F&& body) {
  try {
    body();
    return std::nullopt;
  } catch (const ReaderError& e) {
    return Failure{e.reader_type(), e.text()};
  } catch (const Error& e) {
    return Failure{e.type_name(), e.text()};
  } catch (const std::bad_alloc&) {
    return Failure{"MemoryError", "out of memory"};
  } catch (const std::exception& e) {
    return Failure{"RuntimeError", e.what()};
  }
}

// Reads one table and turns a failure into a status. After a failure the count and samples
// gathered so far are dropped and row_count is left unset, which keeps a failed table distinct
// from an empty one with a count of 0.
TableResult read_one_table(const SaveHandle& save, const std::string& name) {
  TableResult r;
  const bool keep = keeps_all_rows(name);
  Json samples = Json::array();
  int64_t count = 0;
  std::shared_ptr<CompactTable> rows;
  std::vector<std::string> columns;
  auto failure = capture([&] {
    if (keep) {
      auto t = std::make_shared<CompactTable>(save.read_table(name));
      count = static_cast<int64_t>(t->size());
      for (size_t i = 0; i < t->size() && i < kSamples; ++i) samples.push_back(t->row_json(i));
      columns = t->columns();
      rows = std::move(t);
      return;
    }
    // Rows of tables nobody reads stream past: only the count and the samples stay.
    CompactTable t = save.read_table(name, [&](CompactTable& batch, size_t batch_rows) {
      // Samples may come from several batches: batches of 3 and 4 rows give 3 samples and then 2.
      for (size_t i = 0; i < batch.size() && samples.size() < kSamples; ++i) samples.push_back(batch.row_json(i));
      count += static_cast<int64_t>(batch_rows);
      // Keeps memory at about one batch. It also makes batch.size() the size of the newest batch
      // alone, and tells RowDecoder to forget its cached cells.
      batch.clear();
    });
    columns = t.columns();
  });
  if (failure) {
    // The library's error types arrive only as text, so the status is chosen by comparing names.
    if (failure->type == "ReaderCheckError") r.status = "reader_check_failed";
    else if (failure->type == "UnsupportedGameError") r.status = "unsupported";
    else r.status = "error";
    r.exception_type = failure->type;
    r.exception_message = failure->message;
    r.sample_rows = std::make_shared<const Json>(Json::array());
    return r;
  }
  r.status = "ok";
  r.row_count = count;
  r.column_names = std::move(columns);
  r.sample_rows = std::make_shared<const Json>(std::move(samples));
  r.all_rows = std::move(rows);
  return r;
}

// The stored size of each section, by name, from the info's section list.
std::unordered_map<std::string, int64_t> table_sizes(const Json& info) {
  // The sizes serve only to order the reads, so a section without a text name or a whole-number
  // size is simply left out.
  std::unordered_map<std::string, int64_t> sizes;
  const Json* sections = jfind(info, "sections");
  if (!sections || !sections->is_array()) return sizes;
  for (const auto& s : *sections) {
    const Json* name = jfind(s, "name");
    const Json* size = jfind(s, "size");
    if (name && name->is_string() && size && size->is_number_integer()) sizes[name->get<std::string>()] = size->get<int64_t>();
  }
  return sizes;
}

// Reads the tables side by side, each reader through a handle of its own, the biggest first so that
// the longest read starts at once. A reader that cannot open the save leaves its share to the others:
// every table is read whatever the number of handles.
void read_tables(const FmSave& reader, const fs::path& save_path, const SaveHandle& first,
                 const std::vector<std::string>& names, const std::unordered_map<std::string, int64_t>& sizes,
                 std::vector<TableResult>& results) {
  // Holds positions in names, so sorting changes the order of reading but not where each result
  // goes.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto size_of = [&](size_t i) {
    auto it = sizes.find(names[i]);
    return it == sizes.end() ? int64_t{0} : it->second;
  };
  // A table without a known size counts as 0 and goes last; ties keep their order. With a = 10, b
  // unknown and c = 50 the order is c, a, b.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size_of(a) > size_of(b); });
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::exception_ptr failure;  // the first, raised once every worker has ended
  auto work = [&](const SaveHandle& save) {
    try {
      // fetch_add gives each position to exactly one worker, so the slots of results are written
      // without a lock; results must already have its full size. Most failures end up in the
      // table's status and never reach the catch below.
      for (size_t k; (k = next.fetch_add(1)) < order.size();) results[order[k]] = read_one_table(save, names[order[k]]);
    } catch (...) {
      // Moves the counter to the end, so the other worker finishes its current table and takes no
      // more.
      next = order.size();
      std::lock_guard lock(mu);
      if (!failure) failure = std::current_exception();
    }
  };
  // The biggest table bounds the read: two readers already finish the rest beside it, and more only
  // contend for fresh memory (measured slower on the large world).
  const size_t workers = std::min({usable_cores(), size_t{2}, names.size()});
  std::vector<std::thread> threads;
  threads.reserve(workers);
  try {
    // Starts at 1 because the calling thread is itself a worker. With one core or one table no
    // thread is started.
    for (size_t w = 1; w < workers; ++w) {
      threads.push_back(start_thread([&] {
        std::unique_ptr<SaveHandle> own;
        try {
          own = std::make_unique<SaveHandle>(reader, save_path);
        } catch (...) {
          return;
        }
        work(*own);
      }));
    }
  } catch (const std::system_error&) {
    // No thread to be had: this one reads every table.
  }
  work(first);
  // The threads use next, mu and failure by reference, so they must be joined before this function
  // returns. `work` catches what a read throws, so this line is reached even after a failure.
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// A table is a public member that can be called without arguments and inspected. The listed names
// are turned away whatever their flags say.
bool is_table_member(const ReaderMember& m) {
  static const std::array<std::string_view, 5> kNotTables{"info", "path", "close", "file_name", "validate_save"};
  if (m.name.empty() || m.name[0] == '_') return false;
  if (std::find(kNotTables.begin(), kNotTables.end(), m.name) != kNotTables.end()) return false;
  return m.callable && m.inspectable && m.required_args == 0;
}

// Gives the same six keys whatever the reader supplied, with null for what is missing. Sections
// may come as a list of records or as a record keyed by section name.
Json container_facts(const Json& info_value) {
  Json info = as_record(info_value);
  Json sections = Json::array();
  if (const Json* s = jfind(info, "sections")) {
    if (s->is_array()) {
      for (const auto& rec : *s) sections.push_back(section_fact(as_record(rec)));
    } else if (s->is_object()) {
      for (auto it = s->begin(); it != s->end(); ++it) {
        Json rec = as_record(it.value());
        // The key stands in for a missing name: {"x": 12} becomes a section named "x" whose schema
        // and size are null.
        if (!rec.contains("name")) rec["name"] = it.key();
        sections.push_back(section_fact(std::move(rec)));
      }
    }
  }
  Json facts = Json::object();
  facts["game_version"] = first_present(info, {"game_version", "version"});
  facts["build"] = first_present(info, {"build", "build_number"});
  facts["sections"] = std::move(sections);
  Json save_name = info.contains("save_name") ? info.at("save_name") : Json();
  // Unlike the other facts, an empty save_name is passed over in favour of file_name.
  facts["save_name"] = truthy(save_name) ? save_name : (info.contains("file_name") ? info.at("file_name") : Json());
  facts["game_date"] = info.contains("game_date") ? info.at("game_date") : Json();
  facts["save_uid"] = first_present(info, {"save_uid", "uid"});
  return facts;
}

// Throws if the library cannot be loaded or the save cannot be opened. After that, info,
// validation and the tables fail independently, and the report says which did.
SaveReport inspect_save(const fs::path& save_path) {
  const FmSave& reader = load_fmsave();
  SaveHandle save(reader, save_path);
  SaveReport report;

  Json info;
  // Without info the inspection goes on; the container then carries info_error in place of the
  // save's name, date and uid.
  if (auto f = capture([&] { info = save.info(); })) {
    Json facts = Json::object();
    facts["game_version"] = nullptr;
    facts["build"] = nullptr;
    facts["sections"] = Json::array();
    facts["info_error"] = f->type + ": " + f->message;
    report.container = std::make_shared<const Json>(std::move(facts));
  } else {
    report.container = std::make_shared<const Json>(container_facts(info));
    if (const Json* language = jfind(info, "game_language"); language && language->is_string())
      report.game_language = language->get<std::string>();
  }

  // status "ok" says only that the validation call came back; what it found is in report.
  Json validation = Json::object();
  Json validation_report;
  if (auto f = capture([&] { validation_report = as_record(save.validate_save()); })) {
    validation["status"] = "error";
    validation["report"] = nullptr;
    Json e = Json::object();
    e["type"] = f->type;
    e["message"] = f->message;
    validation["error"] = std::move(e);
  } else {
    validation["status"] = "ok";
    validation["report"] = std::move(validation_report);
    validation["error"] = nullptr;
  }
  report.validate_save = std::make_shared<const Json>(std::move(validation));

  std::vector<std::string> names;
  for (const auto& m : save.members())
    if (is_table_member(m)) names.push_back(m.name);
  // Sized before the workers start, since each writes straight into its own slot. The results are
  // moved into the report here on one thread, so report.tables needs no lock.
  std::vector<TableResult> results(names.size());
  read_tables(reader, save_path, save, names, table_sizes(info), results);
  for (size_t i = 0; i < names.size(); ++i) {
    // A damaged table reads as empty in every product built from it: the advice must say so.
    if (results[i].status == "reader_check_failed")
      report_damaged_input("the save's table " + names[i] + " in " + save_path.string(),
                           "it fails the save reader's check: " + results[i].exception_message.value_or("no detail"));
    report.tables[names[i]] = std::move(results[i]);
  }
  return report;
}

// ---- SaveReport ----

const TableResult* SaveReport::table(std::string_view name) const {
  // Null when the report has no such table; otherwise the pointer refers into this report and must
  // not outlive it.
  auto it = tables.find(std::string(name));
  return it == tables.end() ? nullptr : &it->second;
}

// Unset optional values are written as null, so an unknown row count stays distinct from 0.
// "_all_rows" appears only on request and only for tables whose rows were kept.
Json SaveReport::to_json(bool with_all_rows) const {
  Json out = Json::object();
  out["container"] = container ? *container : Json::object();
  out["validate_save"] = validate_save ? *validate_save : Json::object();
  Json tabs = Json::object();
  for (const auto& [name, r] : tables) {
    Json t = Json::object();
    t["status"] = r.status;
    t["exception_type"] = r.exception_type ? Json(*r.exception_type) : Json();
    t["exception_message"] = r.exception_message ? Json(*r.exception_message) : Json();
    t["row_count"] = r.row_count ? Json(*r.row_count) : Json();
    t["column_names"] = r.column_names;
    t["sample_rows"] = r.sample_rows ? *r.sample_rows : Json::array();
    if (with_all_rows && r.all_rows) {
      Json rows = Json::array();
      for (size_t i = 0; i < r.all_rows->size(); ++i) rows.push_back(r.all_rows->row_json(i));
      t["_all_rows"] = std::move(rows);
    }
    tabs[name] = std::move(t);
  }
  out["tables"] = std::move(tabs);
  return out;
}

// Reads back what to_json writes. Missing keys are tolerated, but a report, table or row that is
// not a record raises a ValueError.
SaveReport SaveReport::from_json(const Json& report) {
  if (!report.is_object()) throw ValueError("a save report must be a record");
  SaveReport r;
  const Json* c = jfind(report, "container");
  r.container = std::make_shared<const Json>(c ? *c : Json::object());
  const Json* v = jfind(report, "validate_save");
  r.validate_save = std::make_shared<const Json>(v ? *v : Json::object());
  const Json* tabs = jfind(report, "tables");
  if (!tabs) return r;
  if (!tabs->is_object()) throw ValueError("a save report's tables must be a record");
  for (auto it = tabs->begin(); it != tabs->end(); ++it) {
    const Json& t = it.value();
    if (!t.is_object()) throw ValueError("table result " + py_repr(it.key()) + " must be a record");
    TableResult tr;
    // A table result without a status counts as failed, not as read.
    tr.status = jstr_or(t, "status", "error");
    tr.exception_type = jstr(t, "exception_type");
    tr.exception_message = jstr(t, "exception_message");
    tr.row_count = jint(t, "row_count");
    if (const Json* cols = jfind(t, "column_names"); cols && cols->is_array())
      for (const auto& col : *cols)
        if (col.is_string()) tr.column_names.push_back(col.get<std::string>());
    const Json* samples = jfind(t, "sample_rows");
    tr.sample_rows = std::make_shared<const Json>(samples && samples->is_array() ? *samples : Json::array());
    // Without this key all_rows stays unset, whereas an empty list gives a table of no rows.
    if (const Json* rows = jfind(t, "_all_rows"); rows && rows->is_array()) {
      // Columns: the declared ones, then any further key in the order the rows bring them.
      std::vector<std::string> columns = tr.column_names;
      // The columns must be complete before the table is made, so the rows are gone through twice.
      // Declared a, b with rows {a, c} and {b, d} give a, b, c, d; tr.column_names keeps only the
      // declared ones.
      std::unordered_map<std::string, bool> known;
      for (const auto& col : columns) known[col] = true;
      for (const auto& row : *rows) {
        if (!row.is_object()) throw ValueError("rows of " + py_repr(it.key()) + " must be records");
        for (auto kv = row.begin(); kv != row.end(); ++kv)
          if (known.emplace(kv.key(), true).second) columns.push_back(kv.key());
      }
      auto table = std::make_shared<CompactTable>(std::move(columns));
      table->reserve_rows(rows->size());
      for (const auto& row : *rows) table->append_json_row(row);
      tr.all_rows = std::move(table);
    }
    r.tables[it.key()] = std::move(tr);
  }
  return r;
}

}  // namespace fmk::adapters
