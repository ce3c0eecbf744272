/*
 * Holds rows of 16-byte cells whose texts and nested values live in append-only stores, and writes
 * such cells as JSON text. A cell is first built by text(), list(), record() or from_json(), which
 * copy the payload into a store and leave its position in the cell; append_row() then places the
 * finished cells in row blocks. Reading goes the other way: a CellView pairs a cell with its table
 * and resolves positions and key-set ids there. Positions and ids therefore mean something only
 * within the table that issued them, and lose their meaning when it is cleared. CellJsonWriter
 * walks views recursively and caches the output order and quoted keys of each key list it meets.
 */
#include "fm_kestry/common/table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"

namespace fmk {

namespace {

// Gives keys() something of static lifetime to refer to when the cell is not a record.
const std::vector<std::string> kNoKeys;

// Key sets are interned by their names, length-prefixed so that no two sets share a signature.
std::string keyset_signature(const std::vector<std::string>& keys) {
  // {"ab", "c"} gives "2:ab1:c" and {"a", "bc"} gives "1:a2:bc", although both join to "abc".
  std::string sig;
  for (const auto& k : keys) {
    sig += std::to_string(k.size());
    sig.push_back(':');
    sig += k;
  }
  return sig;
}

// The narrowest width that holds every item, or 0 when an item is no integer or needs 8 bytes.
uint8_t int_width(std::span<const Cell> items) {
  if (items.empty()) return 0;
  // Starting both bounds at 0 cannot widen the result, since every signed range includes 0. For
  // {1, 200} hi is 200, which is past 127, so the width is 2.
  int64_t lo = 0, hi = 0;
  for (const Cell& c : items) {
    if (c.type != CellType::Int) return 0;
    lo = std::min(lo, c.v.i);
    hi = std::max(hi, c.v.i);
  }
  if (lo >= INT8_MIN && hi <= INT8_MAX) return 1;
  if (lo >= INT16_MIN && hi <= INT16_MAX) return 2;
  if (lo >= INT32_MIN && hi <= INT32_MAX) return 4;
  return 0;
}

}  // namespace

namespace detail {

namespace {
// First block about 1 KiB, then doubling up to 4 MiB: a big table pays one allocation per 4 MiB, a
// small one little more than it holds.
template <class T>
constexpr size_t kFirstBlock = std::max<size_t>(1, 1024 / sizeof(T));
// Counted in items, not bytes: 262144 cells of 16 bytes, or 4194304 chars.
template <class T>
constexpr size_t kMaxBlock = (size_t{4} << 20) / sizeof(T);
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

// Blocks of 2 MiB or more come from the aligned operator new, so free_block must pick its branch
// by the same threshold. The advice covers whole huge pages: for 3 MiB the length is rounded down
// to 2 MiB.
void* allocate_block(size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  void* p = ::operator new(bytes, std::align_val_t(kHugePage));
#ifdef __linux__
  // Only advice: where huge pages are off or none is free, the block gets ordinary pages.
  ::madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  return p;
}

// `bytes` must be the size given to allocate_block, because it selects the matching form of
// operator delete; aligned memory must not go to the plain form.
void free_block(void* p, size_t bytes) noexcept {
  if (bytes < kHugePage) ::operator delete(p, bytes);
  else ::operator delete(p, bytes, std::align_val_t(kHugePage));
}

// The room a block will need is reserved before anything is inserted, and an item that does not
// fit goes to another block, so insert() never reallocates and earlier pointers stay good. Items
// of one call are never split over two blocks, which lets readers index onwards from the first.
template <class T>
uint64_t BlockStore<T>::append(const T* items, size_t n) {
  if (n == 0) return 0;
  if (n > std::numeric_limits<uint32_t>::max()) throw ValueError("nested value too large for the table");
  size_t target = open_;
  if (blocks_.empty() || blocks_[open_].capacity() - blocks_[open_].size() < n) {
    if (blocks_.size() > std::numeric_limits<uint32_t>::max()) throw ValueError("table storage full");
    if (next_ == 0) next_ = kFirstBlock<T>;
    const bool own = n > kMaxBlock<T>;  // a big item leaves the open block open for the small ones
    // An item larger than the next planned size, yet within the cap, stretches that block: 3000
    // chars arriving when next_ is 1024 get a block of 3000, and next_ goes on to 2048.
    blocks_.emplace_back().reserve(own ? n : std::max(next_, n));
    reserved_ += blocks_.back().capacity();
    target = blocks_.size() - 1;
    if (!own) {
      open_ = target;
      next_ = std::min(next_ * 2, kMaxBlock<T>);
    }
  }
  auto& b = blocks_[target];
  // Taken before the insert, so it names the first new item. Index 5 in block 2 becomes
  // 0x200000005.
  const uint64_t pos = (static_cast<uint64_t>(target) << 32) | b.size();
  b.insert(b.end(), items, items + n);
  used_ += n;
  return pos;
}

// Swapping with an empty vector frees the blocks, and a next_ of 0 makes the following append
// start again from the small first size.
template <class T>
void BlockStore<T>::clear() {
  std::vector<Block<T>>().swap(blocks_);
  open_ = next_ = used_ = reserved_ = 0;
}

// Adding the old block count to the high half of a position renumbers its block and leaves the
// index alone. With 3 blocks already here, the other store's block 1, index 7 becomes block 4,
// index 7.
template <class T>
uint64_t BlockStore<T>::adopt(BlockStore&& other) {
  const uint64_t shift = static_cast<uint64_t>(blocks_.size()) << 32;
  if (other.blocks_.empty()) return shift;
  if (blocks_.size() + other.blocks_.size() > std::numeric_limits<uint32_t>::max()) throw ValueError("table storage full");
  // Moving a block hands over its buffer, so pointers to the items remain valid.
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  // Filling continues in the other store's open block; room left in this store's former open block
  // is not used again.
  open_ = static_cast<size_t>(shift >> 32) + other.open_;
  next_ = std::max(next_, other.next_);
  used_ += other.used_;
  reserved_ += other.reserved_;
  other.clear();
  return shift;
}

// The member templates are defined in this source file, so the two item types in use are
// instantiated here for other sources to link against.
template class BlockStore<char>;
template class BlockStore<Cell>;

}  // namespace detail

// An empty text has position 0 without owning a byte there, and the arena may have no block at
// all, so it must return before at() is called.
std::string_view CellView::text() const {
  if (c_.type != CellType::Text || c_.aux == 0) return {};
  return {t_->arena_.at(c_.v.off), c_.aux};
}

// A record's aux is its key-set id, not a count, so its size comes from the key list.
size_t CellView::size() const {
  if (c_.type == CellType::List) return c_.aux;
  if (c_.type == CellType::Record) return t_->keysets_[c_.aux].size();
  return 0;
}

// The range check belongs here because item() makes none and would read past the stored items.
CellView CellView::at(size_t i) const {
  if (i >= size()) throw ValueError("cell index out of range");
  return {t_, t_->item(c_, i)};
}

const std::vector<std::string>& CellView::keys() const {
  if (c_.type != CellType::Record) return kNoKeys;
  return t_->keysets_[c_.aux];
}

// Scans the keys in order and returns the first match. A stored null and an absent key give the
// same Null view.
CellView CellView::get(std::string_view key) const {
  if (c_.type != CellType::Record) return {t_, Cell::null()};
  const auto& ks = t_->keysets_[c_.aux];
  for (size_t i = 0; i < ks.size(); ++i) {
    if (ks[i] == key) return {t_, t_->item(c_, i)};
  }
  return {t_, Cell::null()};
}

Json CellView::to_json() const {
  switch (c_.type) {
    case CellType::Null:
      return nullptr;
    case CellType::Bool:
      return c_.v.i != 0;
    case CellType::Int:
      return c_.v.i;
    case CellType::Float:
      return c_.v.f;
    case CellType::Text:
      return std::string(text());
    case CellType::List: {
      Json arr = Json::array();
      for (size_t i = 0; i < c_.aux; ++i) arr.push_back(CellView(t_, t_->item(c_, i)).to_json());
      return arr;
    }
    case CellType::Record: {
      Json obj = Json::object();
      const auto& ks = t_->keysets_[c_.aux];
      // Assigning by key means that a repeated key ends with its last value.
      for (size_t i = 0; i < ks.size(); ++i) obj[ks[i]] = CellView(t_, t_->item(c_, i)).to_json();
      return obj;
    }
  }
  return nullptr;
}

// columns_ is declared before ncols_ and so is initialised first, which makes it valid to read its
// size here.
CompactTable::CompactTable(std::vector<std::string> columns)
    : columns_(std::make_shared<std::vector<std::string>>(std::move(columns))), ncols_(columns_->size()) {
  for (size_t i = 0; i < columns_->size(); ++i) {
    column_index_.emplace((*columns_)[i], static_cast<int>(i));  // a repeated name keeps its first column
  }
  // The most rows, a power of two, whose cells fit in 4 MiB (at least one row): a block of a big
  // table holds at least one whole huge page.
  const size_t row_bytes = std::max<size_t>(ncols_, 1) * sizeof(Cell);
  while ((size_t{2} << block_shift_) * row_bytes <= (size_t{4} << 20)) ++block_shift_;
  // With 100 columns a row takes 1600 bytes and 2048 rows fit, so the shift is 11 and the mask
  // 2047. cell() then finds row 5000 in block 5000 >> 11 = 2, at row 5000 & 2047 = 904 of it.
  block_mask_ = (size_t{1} << block_shift_) - 1;
}

int CompactTable::column_index(std::string_view name) const {
  auto it = column_index_.find(name);
  return it == column_index_.end() ? -1 : it->second;
}

// The length must fit the 32-bit aux field, hence the check before anything is stored.
Cell CompactTable::text(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw ValueError("text cell longer than 4 GiB");
  Cell c;
  c.type = CellType::Text;
  c.v.off = arena_.append(s.data(), s.size());
  c.aux = static_cast<uint32_t>(s.size());
  return c;
}

// Packs the items if int_width finds a width, otherwise copies the cells to the pool. The caller
// fills in type and aux. {1, 300} gets width 2 and takes 4 bytes instead of 32.
Cell CompactTable::nested(std::span<const Cell> items) {
  Cell c;
  c.packed = int_width(items);
  if (c.packed == 0) {
    c.v.off = pool_.append(items.data(), items.size());
    return c;
  }
  // Up to 256 bytes are packed on the stack, which spares small records a heap allocation; longer
  // ones use the string.
  char buf[256];
  std::string big;
  char* out = buf;
  const size_t n = items.size() * c.packed;
  if (n > sizeof buf) {
    big.resize(n);
    out = big.data();
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const int64_t x = items[i].v.i;
    if (c.packed == 1) {
      out[i] = static_cast<char>(static_cast<int8_t>(x));
    } else if (c.packed == 2) {
      const auto v = static_cast<int16_t>(x);
      std::memcpy(out + 2 * i, &v, 2);
    } else {
      const auto v = static_cast<int32_t>(x);
      std::memcpy(out + 4 * i, &v, 4);
    }
  }
  c.v.off = ints_.append(out, n);
  return c;
}

// The reverse of nested(): packed tells which store v.off refers to and how wide an item is.
// Packed bytes have no alignment guarantee, so wider integers are read with memcpy. The caller
// must have checked i.
Cell CompactTable::item(const Cell& c, size_t i) const {
  switch (c.packed) {
    case 0: return pool_.at(c.v.off)[i];
    // The cast restores the sign where plain char is unsigned; without it -1 would come back as
    // 255.
    case 1: return Cell::integer(static_cast<int8_t>(ints_.at(c.v.off)[i]));
    case 2: {
      int16_t v;
      std::memcpy(&v, ints_.at(c.v.off) + 2 * i, 2);
      return Cell::integer(v);
    }
    default: {
      int32_t v;
      std::memcpy(&v, ints_.at(c.v.off) + 4 * i, 4);
      return Cell::integer(v);
    }
  }
}

Cell CompactTable::list(std::span<const Cell> items) {
  if (items.size() > std::numeric_limits<uint32_t>::max()) throw ValueError("list cell too long");
  Cell c = nested(items);
  c.type = CellType::List;
  c.aux = static_cast<uint32_t>(items.size());
  return c;
}

// Key order is part of the signature, so {"a", "b"} and {"b", "a"} get different ids. An id is the
// list's index in keysets_ and stays valid until the table's rows are cleared.
uint32_t CompactTable::keyset(const std::vector<std::string>& keys) {
  std::string sig = keyset_signature(keys);
  auto it = keyset_index_.find(sig);
  if (it != keyset_index_.end()) return it->second;
  const auto id = static_cast<uint32_t>(keysets_.size());
  keysets_.push_back(keys);
  keyset_index_.emplace(std::move(sig), id);
  return id;
}

Cell CompactTable::record(uint32_t keyset_id, std::span<const Cell> values) {
  if (keyset_id >= keysets_.size()) throw ValueError("unknown key set");
  // The record stores no item count of its own; readers take it from the key set, so a mismatch
  // would make them read beyond the values or miss some.
  if (values.size() != keysets_[keyset_id].size()) throw ValueError("record values do not match its keys");
  Cell c = nested(values);
  c.type = CellType::Record;
  c.aux = keyset_id;
  return c;
}

Cell CompactTable::from_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return Cell::null();
    case Json::value_t::boolean:
      return Cell::boolean(v.get<bool>());
    case Json::value_t::number_integer:
      return Cell::integer(v.get<int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Cell::integer(static_cast<int64_t>(u));
      }
      // Above the int64_t range the value becomes a double and may be rounded:
      // 18446744073709551615 is stored as 18446744073709551616.0.
      return Cell::real(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return Cell::real(v.get<double>());
    case Json::value_t::string:
      return text(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      // Children first: they may add to the pool themselves.
      std::vector<Cell> items;
      items.reserve(v.size());
      for (const auto& item : v) items.push_back(from_json(item));
      return list(items);
    }
    case Json::value_t::object: {
      // Objects with the same keys in the same order end up sharing one key set, so a repeated
      // shape costs only its values.
      std::vector<std::string> keys;
      std::vector<Cell> values;
      keys.reserve(v.size());
      values.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        keys.push_back(it.key());
        values.push_back(from_json(it.value()));
      }
      return record(keyset(keys), values);
    }
    case Json::value_t::binary:
      throw TypeError("binary values have no cell form");
  }
  return Cell::null();
}

// The cells must have been built by this table, since the text and nested positions in them are
// copied unchanged.
void CompactTable::append_row(std::span<const Cell> cells) {
  if (cells.size() != ncols()) {
    throw ValueError("row has " + std::to_string(cells.size()) + " cells, the table " + std::to_string(ncols()) +
                     " columns");
  }
  // Without columns there are no cells to store, so such a table accepts empty rows but keeps a
  // size of 0.
  if (ncols_ == 0) return;
  // A multiple of ncols_, so a block ends on a row boundary and cell() can find a whole row inside
  // one block.
  const size_t block_cells = (block_mask_ + 1) * ncols_;
  if (blocks_.empty() || blocks_.back().size() == block_cells) {
    blocks_.emplace_back();
    // The first block grows as the table does, so that small tables stay small; later ones are whole.
    if (blocks_.size() > 1) blocks_.back().reserve(block_cells);
  }
  auto& block = blocks_.back();
  // The first block doubles, but never past a whole block.
  if (block.capacity() - block.size() < ncols_) block.reserve(std::min(std::max(2 * block.capacity(), ncols_), block_cells));
  block.insert(block.end(), cells.begin(), cells.end());
  ++rows_;
}

// Text positions can be moved over by adding one shift; nested positions and key-set ids are not
// translated here, which is why tables holding them are refused. All checks come before the arena
// is adopted, so a refused join leaves both tables as they were.
void CompactTable::append_rows(CompactTable&& other) {
  if (other.ncols_ != ncols_) throw ValueError("tables of different columns are not joined");
  if (other.pool_.size() != 0 || other.ints_.size() != 0 || !other.keysets_.empty())
    throw ValueError("a table with lists or records is not joined");
  const uint64_t shift = arena_.adopt(std::move(other.arena_));
  if (ncols_ != 0) {
    const size_t block_cells = (block_mask_ + 1) * ncols_;
    constexpr size_t kStep = 4096;  // cells copied and then moved to their texts while still in the cache
    for (auto& from : other.blocks_) {
      for (size_t at = 0; at < from.size();) {
        if (blocks_.empty() || blocks_.back().size() == block_cells) {
          blocks_.emplace_back();
          blocks_.back().reserve(block_cells);
        }
        auto& to = blocks_.back();
        // A step may end in mid-row, which does no harm because the cells follow on in order. With
        // 204800 cells to a block, 204000 already filled and 5000 to come, the first step copies
        // 800 and the next opens a new block.
        const size_t n = std::min({block_cells - to.size(), from.size() - at, kStep});
        if (to.capacity() - to.size() < n) to.reserve(std::min(std::max(2 * to.capacity(), to.size() + n), block_cells));
        const size_t start = to.size();
        to.insert(to.end(), from.begin() + static_cast<ptrdiff_t>(at), from.begin() + static_cast<ptrdiff_t>(at + n));
        // Covers just the cells added in this step, as shifting a cell twice would point it at the
        // wrong block. Empty texts own no bytes and keep their position.
        for (size_t i = start; i < to.size(); ++i)
          if (to[i].type == CellType::Text && to[i].aux != 0) to[i].v.off += shift;
        at += n;
      }
      detail::Block<Cell>().swap(from);  // given back as soon as it is copied
    }
    rows_ += other.rows_;
  }
  other.clear();
}

// Does nothing once a second block exists, and asks for no more than one block's worth of rows, so
// the first block never outgrows the size cell() reckons with.
void CompactTable::reserve_rows(size_t n) {
  if (ncols_ == 0 || n == 0) return;
  if (blocks_.empty()) blocks_.emplace_back();
  if (blocks_.size() == 1) blocks_[0].reserve(std::min(n, block_mask_ + 1) * ncols_);
}

// Cells start as null, so columns the record lacks stay null. An unknown key throws before
// append_row, so no partial row appears. Where a column name is repeated, the value goes to its
// first column.
void CompactTable::append_json_row(const Json& record) {
  if (!record.is_object()) throw TypeError("a table row must be a JSON object");
  std::vector<Cell> row(ncols());
  for (auto it = record.begin(); it != record.end(); ++it) {
    auto col = column_index_.find(it.key());
    if (col == column_index_.end()) throw KeyError(it.key());
    row[static_cast<size_t>(col->second)] = from_json(it.value());
  }
  append_row(row);
}

// An unknown column gives a Null view, but the row is not checked and must be below size().
CellView CompactTable::at(size_t row, std::string_view col) const {
  const int c = column_index(col);
  if (c < 0) return {this, Cell::null()};
  return at(row, static_cast<size_t>(c));
}

Json CompactTable::row_json(size_t row, size_t room) const {
  Json obj = Json::object();
  const auto& cols = columns();
  auto& members = obj.get_ref<Json::object_t&>();
  members.reserve(cols.size() + room);
  // The index holds a repeated name once, so equal sizes prove that the names are unique.
  if (column_index_.size() == cols.size()) {
    // Names are unique: appended in order, without the object's linear search for each key.
    for (size_t c = 0; c < cols.size(); ++c) members.Container::emplace_back(cols[c], at(row, c).to_json());
    return obj;
  }
  // A repeated name keeps its first place and its last value, as assigning by key would, without the
  // object's linear search for each key.
  std::vector<uint32_t> place(cols.size());
  // For columns {a, b, a}, the first two add members 0 and 1; the third finds that its name began
  // at column 0 and overwrites member 0. The result is a with the third cell's value, then b.
  for (size_t c = 0; c < cols.size(); ++c) {
    const size_t first = static_cast<size_t>(column_index_.find(cols[c])->second);
    if (first == c) {
      place[c] = static_cast<uint32_t>(members.size());
      members.Container::emplace_back(cols[c], at(row, c).to_json());
    } else {
      (members.begin() + place[first])->second = at(row, c).to_json();
    }
  }
  return obj;
}

void CompactTable::clear() {
  clear_rows();
  std::vector<detail::Block<Cell>>().swap(blocks_);
}

// Key sets go along with the stores, so cells, views and key-set ids obtained earlier must not be
// used afterwards; keys have to be interned anew for the next fill.
void CompactTable::clear_rows() {
  if (blocks_.size() > 1) blocks_.erase(blocks_.begin() + 1, blocks_.end());
  if (!blocks_.empty()) blocks_[0].clear();
  rows_ = 0;
  arena_.clear();
  pool_.clear();
  ints_.clear();
  std::deque<std::vector<std::string>>().swap(keysets_);
  std::unordered_map<std::string, uint32_t>().swap(keyset_index_);
}

// Shrinking may move the last block's cells, though not the texts they refer to. Rows can still be
// added, as append_row grows the block again when it finds no room.
void CompactTable::shrink_to_fit() {
  if (!blocks_.empty()) blocks_.back().shrink_to_fit();
}

// Counts reserved room rather than used room. Strings of up to 15 characters add nothing beyond
// the string object, where libstdc++ keeps them, and the two hash maps are not included.
size_t CompactTable::memory_bytes() const {
  size_t n = blocks_.capacity() * sizeof(std::vector<Cell>) + arena_.capacity() + pool_.capacity() * sizeof(Cell) + ints_.capacity();
  for (const auto& b : blocks_) n += b.capacity() * sizeof(Cell);
  for (const auto& ks : keysets_) {
    n += ks.capacity() * sizeof(std::string);
    for (const auto& k : ks) n += k.capacity() > 15 ? k.capacity() : 0;
  }
  for (const auto& c : *columns_) n += sizeof(std::string) + (c.capacity() > 15 ? c.capacity() : 0);
  return n;
}

// Without a separator in the style, items on one line are parted by ", " but items on lines of
// their own by ",", which leaves no space at the line's end. A negative indent counts as 0 for
// append_at.
CellJsonWriter::CellJsonWriter(const JsonStyle& style)
    : style_(style),
      indent_(std::max(style.indent, 0)),
      item_sep_(style.item_sep ? style.item_sep : ", "),
      key_sep_(style.key_sep),
      line_sep_(style.item_sep ? style.item_sep : ",") {}

void CellJsonWriter::append(std::string& out, const CellView& v) {
  switch (v.type()) {
    case CellType::Null:
      out += "null";
      return;
    case CellType::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case CellType::Int: {
      // The longest int64_t, -9223372036854775808, has 20 characters, so to_chars cannot run out
      // of room and its error code needs no check.
      char b[24];
      auto r = std::to_chars(b, b + sizeof b, v.as_int());
      out.append(b, r.ptr);
      return;
    }
    case CellType::Float: {
      // As dump_json writes a number: NaN and the infinities are not JSON and are written as null.
      const double d = v.as_double();
      if (std::isfinite(d)) {
        append_float_repr(out, d);
      } else {
        out += "null";
      }
      return;
    }
    case CellType::Text:
      append_json_string(out, v.text(), style_.ensure_ascii);
      return;
    case CellType::List: {
      if (v.size() == 0) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += item_sep_;
        append(out, v.at(i));
      }
      out.push_back(']');
      return;
    }
    case CellType::Record: {
      // The reference is held across the recursive calls below, which may add key lists to the
      // cache. That is sound because unordered_map keeps its elements in place when it rehashes.
      const Keys& keys = keys_of(v.keys());
      if (keys.slots.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      for (size_t i = 0; i < keys.slots.size(); ++i) {
        if (i) out += item_sep_;
        out += keys.texts[i];
        append(out, v.at(keys.slots[i]));
      }
      out.push_back('}');
      return;
    }
  }
}

// Scalars and empty containers go to append(), so an empty list stays "[]" on its line. Children
// are indented one level deeper and the closing bracket returns to `level`: with indent 4, a list
// at level 1 has its items after 8 spaces and its bracket after 4.
void CellJsonWriter::append_at(std::string& out, const CellView& v, int level) {
  const bool list = v.type() == CellType::List;
  if ((!list && v.type() != CellType::Record) || v.size() == 0) {
    append(out, v);
    return;
  }
  auto newline = [&](int at) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent_) * static_cast<size_t>(at), ' ');
  };
  if (list) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += line_sep_;
      newline(level + 1);
      append_at(out, v.at(i), level + 1);
    }
    newline(level);
    out.push_back(']');
    return;
  }
  const Keys& keys = keys_of(v.keys());
  out.push_back('{');
  for (size_t i = 0; i < keys.slots.size(); ++i) {
    if (i) out += line_sep_;
    newline(level + 1);
    out += keys.texts[i];
    append_at(out, v.at(keys.slots[i]), level + 1);
  }
  newline(level);
  out.push_back('}');
}

// The cache is keyed by the list's address, which works because key lists in a table do not move.
// A writer must not be used across a clear of its table: a new key list at an old address would
// get the old list's keys.
const CellJsonWriter::Keys& CellJsonWriter::keys_of(const std::vector<std::string>& keys) {
  auto it = cache_.find(&keys);
  if (it != cache_.end()) return it->second;
  std::vector<size_t> order;  // first occurrence of each key, in record order
  std::unordered_map<std::string_view, size_t> last;
  // For {b, a, b}, order becomes {0, 1} while last maps b to 2 and a to 1. Unsorted, the slots are
  // {2, 1}: b first, with its last value. Sorted, they are {1, 2}.
  for (size_t k = 0; k < keys.size(); ++k) {
    if (last.emplace(keys[k], k).second) order.push_back(k);
    last[keys[k]] = k;
  }
  if (style_.sort_keys) {
    // Compares the raw keys byte by byte before any escaping, which for UTF-8 is code point order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  }
  Keys out;
  for (size_t k : order) {
    out.slots.push_back(last[keys[k]]);
    std::string text;
    append_json_string(text, keys[k], style_.ensure_ascii);
    text += key_sep_;
    out.texts.push_back(std::move(text));
  }
  return cache_.emplace(&keys, std::move(out)).first->second;
}

}  // namespace fmk
