#pragma once
// Compact tables for big row sets (reader tables, player rows, match rows): column names once per
// table, every cell 16 bytes, text and nested values in storage owned by the table. Convert to
// ordered JSON only for the rows a file or a sample needs.
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk {

enum class CellType : uint8_t { Null = 0, Bool, Int, Float, Text, List, Record };

struct Cell {
  union {
    int64_t i;
    double f;
    uint64_t off;  // Text: arena offset; List/Record: pool offset
  } v{0};
  uint32_t aux = 0;  // Text: byte length; List: item count; Record: key-set id
  CellType type = CellType::Null;
  // List/Record: 0 when the items are cells in the nested pool; 1, 2 or 4 when every item is an
  // integer stored in that many bytes (attribute maps hold dozens of small numbers a row).
  uint8_t packed = 0;

  static Cell null() { return {}; }
  static Cell boolean(bool b) { Cell c; c.type = CellType::Bool; c.v.i = b ? 1 : 0; return c; }
  static Cell integer(int64_t x) { Cell c; c.type = CellType::Int; c.v.i = x; return c; }
  static Cell real(double x) { Cell c; c.type = CellType::Float; c.v.f = x; return c; }
};
static_assert(sizeof(Cell) == 16, "a cell is 16 bytes");

class CompactTable;

namespace detail {

// Storage of big blocks: from 2 MiB up, aligned to 2 MiB and offered to the kernel as huge pages, so
// that the first touch of a big table costs one page fault per 2 MiB rather than one per 4 KiB.
void* allocate_block(size_t bytes);
void free_block(void* p, size_t bytes) noexcept;

template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_block(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { free_block(p, n * sizeof(T)); }
  bool operator==(const BlockAllocator&) const = default;
};

template <class T>
using Block = std::vector<T, BlockAllocator<T>>;

// Append-only storage in blocks that never move: growing copies nothing and touches each page once,
// and pointers into it stay valid until clear(). A position holds the block number in its high 32
// bits and the index inside the block in its low 32 bits.
template <class T>
class BlockStore {
 public:
  // Stores n items next to each other and returns the position of the first (0 when n is 0).
  uint64_t append(const T* items, size_t n);
  const T* at(uint64_t pos) const { return blocks_[pos >> 32].data() + (pos & 0xffffffffu); }
  size_t size() const { return used_; }          // items stored
  size_t capacity() const { return reserved_; }  // items the blocks have room for
  void clear();
  // Takes `other`'s blocks after this store's, moving no item; returns what to add to its positions.
  uint64_t adopt(BlockStore&& other);

 private:
  std::vector<Block<T>> blocks_;
  size_t open_ = 0;  // the block being filled; items too big for a block get one of their own
  size_t next_ = 0;  // size of the next block: doubles up to a cap, so small tables stay small
  size_t used_ = 0;
  size_t reserved_ = 0;
};

}  // namespace detail

// A read-only view of one cell (valid while its table lives and is not cleared). Texts and key lists
// it hands out stay put while the table grows.
class CellView {
 public:
  CellView() = default;
  CellView(const CompactTable* t, Cell c) : t_(t), c_(c) {}
  CellType type() const { return c_.type; }
  bool is_null() const { return c_.type == CellType::Null; }
  bool is_number() const { return c_.type == CellType::Int || c_.type == CellType::Float; }
  bool as_bool() const { return c_.v.i != 0; }
  int64_t as_int() const { return c_.v.i; }
  double as_double() const { return c_.type == CellType::Float ? c_.v.f : static_cast<double>(c_.v.i); }
  std::string_view text() const;  // Text cells only
  size_t size() const;            // List items / Record keys
  CellView at(size_t i) const;    // List item or Record value by position
  const std::vector<std::string>& keys() const;  // Record cells only
  CellView get(std::string_view key) const;      // Record value, Null view when absent
  Json to_json() const;
  const Cell& raw() const { return c_; }

 private:
  const CompactTable* t_ = nullptr;
  Cell c_{};
};

class CompactTable {
  // Lets lookups by string_view find std::string keys without a copy.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

 public:
  CompactTable() = default;
  explicit CompactTable(std::vector<std::string> columns);

  const std::vector<std::string>& columns() const { return *columns_; }
  int column_index(std::string_view name) const;  // -1 when absent
  size_t ncols() const { return ncols_; }
  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  // Building cells. Text and nested values are copied into the table's own storage.
  Cell text(std::string_view s);
  Cell list(std::span<const Cell> items);
  uint32_t keyset(const std::vector<std::string>& keys);  // interned: siblings share one key list
  Cell record(uint32_t keyset_id, std::span<const Cell> values);
  Cell from_json(const Json& v);  // any JSON value

  // Appending rows: exactly ncols() cells, in column order.
  void append_row(std::span<const Cell> cells);
  // A record's keys are matched to columns by name; absent columns are null. Unknown keys: KeyError.
  void append_json_row(const Json& record);
  // The rows of `other` (the same columns; texts and scalars only) after these, its texts kept where
  // they are: a table read in parts is joined without copying its texts. `other` is left empty.
  void append_rows(CompactTable&& other);

  CellView at(size_t row, size_t col) const { return {this, cell(row, col)}; }
  CellView at(size_t row, std::string_view col) const;  // Null view when the column is absent
  // By a column index looked up once (-1 when the column is absent: a Null view).
  CellView at_or_null(size_t row, int col) const { return col < 0 ? CellView() : at(row, static_cast<size_t>(col)); }
  void set(size_t row, size_t col, Cell c) { cell(row, col) = c; }
  // Every column, in order, with room for `room` more members (a big record grown past its room
  // copies every member).
  Json row_json(size_t row, size_t room = 0) const;
  void clear();                     // releases rows and storage, keeps the columns
  // Releases rows and storage but the first block of row cells, emptied: a table filled again and
  // again with rows of the same size touches no fresh memory for them.
  void clear_rows();
  // Room for n rows in the first block (later blocks are always whole).
  void reserve_rows(size_t n);
  // Gives back the slack of the last block of row cells of a table that is complete (a built reader
  // or import table); no other block moves.
  void shrink_to_fit();

  // Bytes held: cells, text arena, nested storage, key lists.
  size_t memory_bytes() const;
  size_t text_bytes() const { return arena_.size(); }

 private:
  friend class CellView;
  Cell nested(std::span<const Cell> items);  // a list or record cell without its type and aux
  Cell item(const Cell& c, size_t i) const;  // no bounds check
  const Cell& cell(size_t row, size_t col) const {
    return blocks_[row >> block_shift_][(row & block_mask_) * ncols_ + col];
  }
  Cell& cell(size_t row, size_t col) { return blocks_[row >> block_shift_][(row & block_mask_) * ncols_ + col]; }
  std::shared_ptr<std::vector<std::string>> columns_ = std::make_shared<std::vector<std::string>>();
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> column_index_;
  // Row cells in blocks of 2^block_shift_ rows (2 to 4 MiB) that never move once whole: growing
  // copies only the first block while it fills, and no copy of the whole table is ever made.
  std::vector<detail::Block<Cell>> blocks_;
  size_t ncols_ = 0;
  size_t rows_ = 0;
  unsigned block_shift_ = 0;
  size_t block_mask_ = 0;
  detail::BlockStore<char> arena_;  // texts
  detail::BlockStore<Cell> pool_;   // items of lists and records
  detail::BlockStore<char> ints_;   // items of all-integer lists and records, packed
  std::deque<std::vector<std::string>> keysets_;  // a deque: key lists handed out never move
  std::unordered_map<std::string, uint32_t> keyset_index_;
};

// The one-line JSON text of cell values exactly as dump_json writes them in `style` (indent -1, no
// trailing newline), written from the cells without building JSON values. Each key list's output
// order is worked out once: a writer serves the cells of one table, whose key lists it remembers.
class CellJsonWriter {
 public:
  explicit CellJsonWriter(const JsonStyle& style);
  void append(std::string& out, const CellView& v);
  // The text dump_json gives the value nested `level` deep in a document of the style's indent (at
  // least 0): each item on a line of its own.
  void append_at(std::string& out, const CellView& v, int level);

 private:
  // Per key list: where each key's value sits, in output order (a repeated key holds its last
  // value, as a JSON object built from the record would), and the text `"key": ` before it.
  struct Keys {
    std::vector<size_t> slots;
    std::vector<std::string> texts;
  };
  const Keys& keys_of(const std::vector<std::string>& keys);
  JsonStyle style_;
  int indent_;  // the style's, for append_at
  std::string item_sep_, key_sep_, line_sep_;
  std::unordered_map<const std::vector<std::string>*, Keys> cache_;
};

}  // namespace fmk
