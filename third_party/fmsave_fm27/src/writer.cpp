/*
 * Builds a save file in memory from an info object, tables and raw byte sections, and returns it
 * as bytes or writes it to a path. Sections are encoded and compressed as they are added and then
 * kept in stored form; to_bytes only lays them out behind a fixed-size header and appends the
 * directory that locates them. Adding a name again replaces the earlier section. The last part
 * packs a table of team match records into the layout that decode_team_match_stats reads, and
 * returns those bytes without storing them in a writer.
 */
#include "fmsave/writer.hpp"

#include <zstd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "crc32.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fmsave/encoding.hpp"
#include "layout.hpp"
#include "match_layout.hpp"

namespace fmsave {

namespace L = layout;

namespace {

// Rows are cut into blocks of about this many bytes so a reader holds one block at a time.
constexpr size_t kBlockTarget = 1u << 20;
constexpr int kLevel = 3;

// Makes one complete zstd frame that records its content size and a checksum, so a reader can size
// its buffer up front and zstd can notice damage. The context is freed on the error paths too.
std::string compress(std::string_view raw) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) throw fmk::RuntimeError("cannot start zstd compression");
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
  // ZSTD_compressBound gives the worst case, so one call can finish the frame; the string is then
  // cut to the bytes used.
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), raw.data(), raw.size());
  if (ZSTD_isError(n)) throw fmk::RuntimeError(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// The order counts: a map of raw, then label, does not match and stays an ordinary record.
bool is_enum_keys(const std::vector<std::string>& keys) {
  return keys.size() == 2 && keys[0] == "label" && keys[1] == "raw";
}

// Encodes the cells of one table; key lists are numbered per block.
class CellEncoder {
 public:
  CellEncoder() = default;
  // Call this whenever a new block begins. Ids restart at 0 and each list is defined afresh, so a
  // block can be decoded without the ones before it.
  void start_block() { block_ids_.clear(); next_id_ = 0; }

  // Appends one cell, going down into lists and records; depth counts the levels below the cell.
  void value(enc::Out& out, fmk::CellView c, int depth = 0) {
    if (depth > enc::kMaxDepth) throw fmk::ValueError("save writer: values nested too deeply");
    switch (c.type()) {
      case fmk::CellType::Null: out.null(); return;
      case fmk::CellType::Bool: out.boolean(c.as_bool()); return;
      case fmk::CellType::Int: out.integer(c.as_int()); return;
      case fmk::CellType::Float: out.real(c.as_double()); return;
      case fmk::CellType::Text: out.text(c.text()); return;
      case fmk::CellType::List: {
        size_t n = c.size();
        out.u8(enc::kList);
        out.varint(n);
        for (size_t i = 0; i < n; ++i) value(out, c.at(i), depth + 1);
        return;
      }
      case fmk::CellType::Record: {
        const auto& keys = c.keys();
        // A text label with an integer raw takes the shorter enumeration form. It writes no key
        // list, so it must not use up an id. With other value types the map is stored as a record.
        if (is_enum_keys(keys) && c.at(0).type() == fmk::CellType::Text && c.at(1).type() == fmk::CellType::Int) {
          out.enumeration(c.at(1).as_int(), c.at(0).text());
          return;
        }
        // The aux number stands for the key list in the lookup, which spares comparing the key
        // strings for each record.
        uint32_t ks = c.raw().aux;
        auto it = block_ids_.find(ks);
        if (it != block_ids_.end()) {
          out.u8(enc::kRecord);
          out.varint(it->second);
        } else {
          // The id is given before the values are encoded, so nested records get higher ids,
          // matching the order in which a reader meets the definitions.
          block_ids_.emplace(ks, next_id_++);
          out.u8(enc::kRecordDef);
          out.varint(keys.size());
          for (const auto& k : keys) out.bytes(k);
        }
        for (size_t i = 0; i < keys.size(); ++i) value(out, c.at(i), depth + 1);
        return;
      }
    }
  }

 private:
  std::unordered_map<uint32_t, uint64_t> block_ids_;
  uint64_t next_id_ = 0;
};

// The JSON counterpart of CellEncoder::value. It keeps no ids: an object that is not an
// enumeration spells out its keys each time.
void encode_json(enc::Out& out, const fmk::Json& v, int depth = 0) {
  if (depth > enc::kMaxDepth) throw fmk::ValueError("save writer: values nested too deeply");
  switch (v.type()) {
    case fmk::Json::value_t::null: out.null(); return;
    case fmk::Json::value_t::boolean: out.boolean(v.get<bool>()); return;
    case fmk::Json::value_t::number_integer: out.integer(v.get<int64_t>()); return;
    case fmk::Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // Integers are stored signed, so 9223372036854775808 and above are refused and do not turn
      // negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw fmk::ValueError("save writer: integer out of range: " + std::to_string(u));
      out.integer(static_cast<int64_t>(u));
      return;
    }
    case fmk::Json::value_t::number_float: out.real(v.get<double>()); return;
    case fmk::Json::value_t::string: out.text(v.get_ref<const std::string&>()); return;
    case fmk::Json::value_t::array:
      out.u8(enc::kList);
      out.varint(v.size());
      for (const auto& x : v) encode_json(out, x, depth + 1);
      return;
    case fmk::Json::value_t::object: {
      // Looks at the keys in iteration order, so label has to come first here as well.
      if (v.size() == 2 && v.begin().key() == "label" && std::next(v.begin()).key() == "raw" &&
          v.begin()->is_string() && std::next(v.begin())->is_number_integer()) {
        out.enumeration(std::next(v.begin())->get<int64_t>(), v.begin()->get_ref<const std::string&>());
        return;
      }
      out.u8(enc::kRecordDef);
      out.varint(v.size());
      // All keys go before all values. Both loops use the same iteration order, which is what
      // pairs them up.
      for (auto it = v.begin(); it != v.end(); ++it) out.bytes(it.key());
      for (const auto& x : v) encode_json(out, x, depth + 1);
      return;
    }
    default:
      throw fmk::TypeError("save writer: value of an unsupported JSON type");
  }
}

}  // namespace

struct SaveWriter::Impl {
  // stored holds the exact bytes that go into the file; kind and schema go into its directory
  // entry.
  struct Section {
    std::string name;
    uint8_t kind;
    uint32_t schema;
    std::string stored;
  };
  // The length is given because the second byte is zero, and a plain C string would end before it.
  std::string info = compress(std::string_view("\x07\x00", 2));  // an empty record
  std::vector<Section> sections;

  // Keeps names unique. A replacement takes the old position, so sections stay in order of first
  // addition.
  void put(Section s) {
    for (auto& old : sections)
      if (old.name == s.name) {
        old = std::move(s);
        return;
      }
    sections.push_back(std::move(s));
  }
};

SaveWriter::SaveWriter() : impl_(new Impl) {}
SaveWriter::~SaveWriter() { delete impl_; }

void SaveWriter::set_info(const fmk::Json& info) {
  if (!info.is_object()) throw fmk::TypeError("save writer: info must be an object");
  std::string raw;
  enc::Out out(raw);
  encode_json(out, info);
  // An info of exactly {label, raw} would read back as an enumeration: keep it a record.
  if (!raw.empty() && static_cast<uint8_t>(raw[0]) == enc::kEnum) {
    // Starts again and writes the record head by hand. This applies to the top level only; a label
    // and raw pair nested inside info keeps the enumeration form.
    raw.clear();
    out.u8(enc::kRecordDef);
    out.varint(2);
    out.bytes("label");
    out.bytes("raw");
    // Both keys are sure to exist, since encode_json yields this tag only for an object that has
    // them.
    encode_json(out, info["label"]);
    encode_json(out, info["raw"]);
  }
  impl_->info = compress(raw);
}

// Stores a table as a header with column names and a block index, followed by separately
// compressed blocks. The section is put in place in the last step, so a check that throws leaves
// an earlier section of this name as it was.
void SaveWriter::add_table(const std::string& name, const fmk::CompactTable& table, int schema) {
  if (!L::valid_section_name(name) || L::reserved_name(name))
    throw fmk::ValueError("save writer: " + fmk::py_repr(name) + " cannot name a table");
  if (table.ncols() > L::kMaxColumns) throw fmk::ValueError("save writer: too many columns in " + name);
  const auto& cols = table.columns();
  // Name lengths are stored in two bytes, so 65535 is the longest that fits.
  for (const auto& c : cols)
    if (c.size() > 0xffff) throw fmk::ValueError("save writer: column name too long in " + name);

  // raw is the size before compression and rows the number of rows; both go into the block index.
  struct BlockOut {
    std::string stored;
    uint32_t raw, rows;
  };
  std::vector<BlockOut> blocks;
  CellEncoder encoder;
  std::string raw;
  enc::Out out(raw);
  uint32_t rows_in_block = 0;
  // Closes the current block, if it has rows. out goes on writing into the emptied string, and the
  // encoder must restart with it, or the next block would refer to key lists defined in this one.
  auto flush = [&] {
    if (rows_in_block == 0) return;
    blocks.push_back({compress(raw), static_cast<uint32_t>(raw.size()), rows_in_block});
    raw.clear();
    rows_in_block = 0;
    encoder.start_block();
  };
  const size_t ncols = table.ncols();
  for (size_t r = 0; r < table.size(); ++r) {
    for (size_t c = 0; c < ncols; ++c) encoder.value(out, table.at(r, c));
    ++rows_in_block;
    // Before this row the buffer was below kBlockTarget, or it would have been flushed; hence the
    // error names a row and not the block.
    if (raw.size() > L::kMaxBlockRaw) throw fmk::ValueError("save writer: a row of " + name + " is too large");
    // Blocks end between rows. With rows of 300,000 bytes the third reaches 900,000, and the
    // fourth closes the block at 1,200,000, past the target of 1,048,576.
    if (raw.size() >= kBlockTarget) flush();
  }
  // Writes the last, partly filled block. It does nothing if the final row has just closed one or
  // the table is empty.
  flush();

  std::string head;
  L::put_u32(head, L::kTableMagic);
  L::put_u32(head, 0);  // header size, filled below
  L::put_u32(head, static_cast<uint32_t>(ncols));
  for (const auto& c : cols) {
    L::put_u16(head, static_cast<uint16_t>(c.size()));
    head += c;
  }
  L::put_u64(head, table.size());
  L::put_u32(head, static_cast<uint32_t>(blocks.size()));
  // An index entry is 8 + 4 + 4 + 4 = 20 bytes, and the last 4 bytes are the checksum. Three
  // blocks thus add 64 bytes to what head holds now.
  size_t header_size = head.size() + blocks.size() * 20 + 4;
  // Offsets count from the start of the section. With a header of 200 bytes and stored blocks of
  // 50 and 70, they are 200 and 250.
  uint64_t offset = header_size;
  for (const auto& b : blocks) {
    L::put_u64(head, offset);
    L::put_u32(head, static_cast<uint32_t>(b.stored.size()));
    L::put_u32(head, b.raw);
    L::put_u32(head, b.rows);
    offset += b.stored.size();
  }
  std::string hs;
  L::put_u32(hs, static_cast<uint32_t>(header_size));
  // The size sits at byte 4, right after the magic. It has to be filled in before the checksum,
  // which covers it.
  head.replace(4, 4, hs);
  L::put_u32(head, crc32(head.data(), head.size()));
  // The header checksum leaves the blocks out; each has the one in its own zstd frame.
  for (const auto& b : blocks) head += b.stored;
  impl_->put({name, L::kTableSection, static_cast<uint32_t>(schema), std::move(head)});
}

// Compresses the bytes as a single frame, with no block index. The content is not looked at.
void SaveWriter::add_raw_section(const std::string& name, std::string bytes, int schema) {
  if (!L::valid_section_name(name) || L::reserved_name(name))
    throw fmk::ValueError("save writer: " + fmk::py_repr(name) + " cannot name a section");
  impl_->put({name, L::kRawSection, static_cast<uint32_t>(schema), compress(bytes)});
}

// Lays out header, info, the sections and then the directory. It changes nothing in the writer, so
// sections can be added and the file built again.
std::string SaveWriter::to_bytes() const {
  // Zero bytes hold the header's place, so file.size() is already the true offset of whatever is
  // appended next.
  std::string file(L::kHeaderSize, '\0');
  std::string dir;
  auto add = [&](const std::string& name, uint8_t kind, uint32_t schema, const std::string& stored) {
    L::put_u16(dir, static_cast<uint16_t>(name.size()));
    dir += name;
    dir.push_back(static_cast<char>(kind));
    L::put_u32(dir, schema);
    // Taken before stored is appended, while the end of the file is still the start of this
    // section.
    L::put_u64(dir, file.size());
    L::put_u64(dir, stored.size());
    file += stored;
  };
  add("info", L::kInfoSection, 1, impl_->info);
  for (const auto& s : impl_->sections) add(s.name, s.kind, s.schema, s.stored);

  std::string head(L::kMagic, sizeof L::kMagic);
  L::put_u16(head, L::kFormatVersion);
  L::put_u16(head, 0);
  // The extra one counts info, which has a directory entry but is not in sections.
  L::put_u32(head, static_cast<uint32_t>(impl_->sections.size() + 1));
  // The directory is appended last, so the present size is where it will begin.
  L::put_u64(head, file.size());
  L::put_u64(head, dir.size());
  // The directory's checksum goes into the header, whose own checksum then covers it; this order
  // must stay.
  L::put_u32(head, crc32(dir.data(), dir.size()));
  L::put_u32(head, crc32(head.data(), head.size()));
  // The fields above take 32 bytes after the magic. Head must come to exactly kHeaderSize, or
  // replace() would shift the sections away from their recorded offsets.
  file.replace(0, L::kHeaderSize, head);
  file += dir;
  return file;
}

void SaveWriter::write(const std::filesystem::path& path) const { fmk::atomic_write(path, to_bytes()); }

// ---- match_stats_cfg ------------------------------------------------------------------------

namespace {

namespace M = match_layout;

// Packs one table, used once through encode(). It keeps a reference, so the table must outlive it.
class MatchEncoder {
 public:
  explicit MatchEncoder(const fmk::CompactTable& t) : t_(t) {
    // cols_[k] is where the table keeps the k-th name of columns(). The table may order its
    // columns freely and have others besides, which are ignored.
    for (const auto& name : M::columns()) {
      int i = t.column_index(name);
      if (i < 0) throw fmk::ValueError("team match records: missing column " + fmk::py_repr(name));
      cols_.push_back(i);
    }
  }

  // The records are encoded first because doing so fills names_, yet the name table has to stand
  // before them in the output.
  std::string encode() {
    std::string body;
    for (size_t r = 0; r < t_.size(); ++r) record(body, r);
    std::string out;
    L::put_u32(out, M::kMagic);
    L::put_u32(out, M::kVersion);
    L::put_u32(out, static_cast<uint32_t>(names_.size()));
    for (const auto& n : names_) {
      L::put_u16(out, static_cast<uint16_t>(n.size()));
      out += n;
    }
    L::put_u32(out, static_cast<uint32_t>(t_.size()));
    out += body;
    return out;
  }

 private:
  [[noreturn]] void bad(size_t row, const std::string& field, const char* what) const {
    throw fmk::ValueError("team match record " + std::to_string(row) + ": " + fmk::py_repr(field) + " " + what);
  }
  // field is a position in columns(), not in the table.
  fmk::CellView cell(size_t row, size_t field) const { return t_.at(row, static_cast<size_t>(cols_[field])); }

  void text(std::string& out, size_t row, size_t field) {
    auto c = cell(row, field);
    if (c.type() != fmk::CellType::Text) bad(row, M::columns()[field], "must be text");
    if (c.text().size() > 0xffff) bad(row, M::columns()[field], "is too long");
    L::put_u16(out, static_cast<uint16_t>(c.text().size()));
    out += c.text();
  }
  // Both bounds are inclusive. Callers pass the range of the stored field, so their narrowing
  // casts lose nothing.
  int64_t integer(size_t row, size_t field, int64_t lo, int64_t hi) {
    auto c = cell(row, field);
    if (c.type() != fmk::CellType::Int) bad(row, M::columns()[field], "must be an integer");
    if (c.as_int() < lo || c.as_int() > hi) bad(row, M::columns()[field], "is out of range");
    return c.as_int();
  }
  // Numbers names by first use, in one table shared by totals and missing_counts: "a", "b", "a"
  // gives 0, 1, 0.
  uint16_t name_index(size_t row, const std::string& name) {
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    // Checked before adding, so there are at most 65535 names, and both their count and the
    // highest index, 65534, fit.
    if (names_.size() >= 0xffff || name.size() > 0xffff) bad(row, name, "cannot be stored");
    names_.push_back(name);
    return index_[name] = static_cast<uint16_t>(names_.size() - 1);
  }
  fmk::CellView record_cell(size_t row, size_t field) {
    auto c = cell(row, field);
    if (c.type() != fmk::CellType::Record) bad(row, M::columns()[field], "must be a map");
    if (c.size() > 0xffff) bad(row, M::columns()[field], "has too many entries");
    return c;
  }

  // Appends one row. The numbers are positions in columns(), and the order and widths must match
  // the reads in decode_team_match_stats, since the bytes carry no field tags.
  void record(std::string& out, size_t r) {
    // The lowest value is written as -I64 - 1 because 9223372036854775808 does not fit a signed
    // 64-bit integer before it is negated.
    constexpr int64_t I32 = std::numeric_limits<int32_t>::max(), I64 = std::numeric_limits<int64_t>::max();
    text(out, r, 0);
    text(out, r, 1);
    L::put_u64(out, static_cast<uint64_t>(integer(r, 2, -I64 - 1, I64)));
    L::put_u64(out, static_cast<uint64_t>(integer(r, 3, -I64 - 1, I64)));
    L::put_u32(out, static_cast<uint32_t>(integer(r, 4, -I32 - 1, I32)));
    L::put_u32(out, static_cast<uint32_t>(integer(r, 5, -I32 - 1, I32)));
    out.push_back(static_cast<char>(integer(r, 6, 0, 255)));
    L::put_u64(out, static_cast<uint64_t>(integer(r, 7, -I64 - 1, I64)));
    L::put_u64(out, static_cast<uint64_t>(integer(r, 8, -I64 - 1, I64)));
    L::put_u32(out, static_cast<uint32_t>(integer(r, 9, -I32 - 1, I32)));

    auto totals = record_cell(r, 10);
    L::put_u16(out, static_cast<uint16_t>(totals.size()));
    // An entry is a two-byte name index and a kind byte, then 8 bytes unless it is null: 3 bytes
    // for null, 11 for a number.
    for (size_t k = 0; k < totals.size(); ++k) {
      L::put_u16(out, name_index(r, totals.keys()[k]));
      auto v = totals.at(k);
      if (v.type() == fmk::CellType::Null) {
        out.push_back(static_cast<char>(M::kNumNull));
      } else if (v.type() == fmk::CellType::Int) {
        out.push_back(static_cast<char>(M::kNumInt));
        L::put_u64(out, static_cast<uint64_t>(v.as_int()));
      } else if (v.type() == fmk::CellType::Float) {
        out.push_back(static_cast<char>(M::kNumFloat));
        double d = v.as_double();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        L::put_u64(out, bits);
      } else {
        bad(r, "totals." + totals.keys()[k], "must be a number or null");
      }
    }
    // These counts have no kind byte: each is a name index and four bytes, so null is refused here
    // although totals allow it.
    auto missing = record_cell(r, 11);
    L::put_u16(out, static_cast<uint16_t>(missing.size()));
    for (size_t k = 0; k < missing.size(); ++k) {
      auto v = missing.at(k);
      if (v.type() != fmk::CellType::Int || v.as_int() < -I32 - 1 || v.as_int() > I32)
        bad(r, "missing_counts." + missing.keys()[k], "must be an integer");
      L::put_u16(out, name_index(r, missing.keys()[k]));
      L::put_u32(out, static_cast<uint32_t>(v.as_int()));
    }
    auto players = cell(r, 12);
    if (players.type() != fmk::CellType::List) bad(r, "players", "must be a list");
    if (players.size() > 0xffff) bad(r, "players", "has too many entries");
    L::put_u16(out, static_cast<uint16_t>(players.size()));
    for (size_t k = 0; k < players.size(); ++k) {
      auto p = players.at(k);
      if (p.type() != fmk::CellType::Record) bad(r, "players", "must hold maps");
      auto mask = p.get("position_mask"), ref = p.get("person_ref"), passes = p.get("passes_attempted");
      if (mask.type() != fmk::CellType::Int && !mask.is_null()) bad(r, "players.position_mask", "must be an integer or null");
      if (ref.type() != fmk::CellType::Int) bad(r, "players.person_ref", "must be an integer");
      if (passes.type() != fmk::CellType::Int || passes.as_int() < -I32 - 1 || passes.as_int() > I32)
        bad(r, "players.passes_attempted", "must be an integer");
      // Without a mask the flag is 0 and eight zero bytes follow, so an entry is 21 bytes either
      // way and the decoder can check the list's length in advance. The flag also keeps a mask of
      // 0 apart from null.
      out.push_back(static_cast<char>(mask.is_null() ? 0 : M::kMaskPresent));
      L::put_u64(out, static_cast<uint64_t>(mask.is_null() ? 0 : mask.as_int()));
      L::put_u64(out, static_cast<uint64_t>(ref.as_int()));
      L::put_u32(out, static_cast<uint32_t>(passes.as_int()));
    }
  }

  const fmk::CompactTable& t_;
  std::vector<int> cols_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint16_t> index_;
};

}  // namespace

std::string encode_team_match_stats(const fmk::CompactTable& records) { return MatchEncoder(records).encode(); }

const std::vector<std::string>& team_match_columns() { return M::columns(); }

}  // namespace fmsave
