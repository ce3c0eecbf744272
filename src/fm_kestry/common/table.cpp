#include "fm_kestry/common/table.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {

const std::vector<std::string> kNoKeys;

// Key sets are interned by their names, length-prefixed so that no two sets share a signature.
std::string keyset_signature(const std::vector<std::string>& keys) {
  std::string sig;
  for (const auto& k : keys) {
    sig += std::to_string(k.size());
    sig.push_back(':');
    sig += k;
  }
  return sig;
}

}  // namespace

std::string_view CellView::text() const {
  if (c_.type != CellType::Text) return {};
  return {t_->arena_.data() + c_.v.off, c_.aux};
}

size_t CellView::size() const {
  if (c_.type == CellType::List) return c_.aux;
  if (c_.type == CellType::Record) return t_->keysets_[c_.aux].size();
  return 0;
}

CellView CellView::at(size_t i) const {
  if (i >= size()) throw ValueError("cell index out of range");
  return {t_, t_->pool_[c_.v.off + i]};
}

const std::vector<std::string>& CellView::keys() const {
  if (c_.type != CellType::Record) return kNoKeys;
  return t_->keysets_[c_.aux];
}

CellView CellView::get(std::string_view key) const {
  if (c_.type != CellType::Record) return {t_, Cell::null()};
  const auto& ks = t_->keysets_[c_.aux];
  for (size_t i = 0; i < ks.size(); ++i) {
    if (ks[i] == key) return {t_, t_->pool_[c_.v.off + i]};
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
      for (size_t i = 0; i < c_.aux; ++i) arr.push_back(at(i).to_json());
      return arr;
    }
    case CellType::Record: {
      Json obj = Json::object();
      const auto& ks = t_->keysets_[c_.aux];
      for (size_t i = 0; i < ks.size(); ++i) obj[ks[i]] = CellView(t_, t_->pool_[c_.v.off + i]).to_json();
      return obj;
    }
  }
  return nullptr;
}

CompactTable::CompactTable(std::vector<std::string> columns)
    : columns_(std::make_shared<std::vector<std::string>>(std::move(columns))) {
  for (size_t i = 0; i < columns_->size(); ++i) {
    column_index_.emplace((*columns_)[i], static_cast<int>(i));  // a repeated name keeps its first column
  }
}

int CompactTable::column_index(std::string_view name) const {
  auto it = column_index_.find(name);
  return it == column_index_.end() ? -1 : it->second;
}

Cell CompactTable::text(std::string_view s) {
  if (s.size() > std::numeric_limits<uint32_t>::max()) throw ValueError("text cell longer than 4 GiB");
  Cell c;
  c.type = CellType::Text;
  c.v.off = arena_.size();
  c.aux = static_cast<uint32_t>(s.size());
  arena_.append(s.data(), s.size());
  return c;
}

Cell CompactTable::list(std::span<const Cell> items) {
  if (items.size() > std::numeric_limits<uint32_t>::max()) throw ValueError("list cell too long");
  Cell c;
  c.type = CellType::List;
  c.v.off = pool_.size();
  c.aux = static_cast<uint32_t>(items.size());
  pool_.insert(pool_.end(), items.begin(), items.end());
  return c;
}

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
  if (values.size() != keysets_[keyset_id].size()) throw ValueError("record values do not match its keys");
  Cell c;
  c.type = CellType::Record;
  c.v.off = pool_.size();
  c.aux = keyset_id;
  pool_.insert(pool_.end(), values.begin(), values.end());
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

void CompactTable::append_row(std::span<const Cell> cells) {
  if (cells.size() != ncols()) {
    throw ValueError("row has " + std::to_string(cells.size()) + " cells, the table " + std::to_string(ncols()) +
                     " columns");
  }
  cells_.insert(cells_.end(), cells.begin(), cells.end());
}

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

CellView CompactTable::at(size_t row, std::string_view col) const {
  const int c = column_index(col);
  if (c < 0) return {this, Cell::null()};
  return at(row, static_cast<size_t>(c));
}

Json CompactTable::row_json(size_t row) const {
  Json obj = Json::object();
  const auto& cols = columns();
  for (size_t c = 0; c < cols.size(); ++c) obj[cols[c]] = at(row, c).to_json();
  return obj;
}

void CompactTable::clear() {
  std::vector<Cell>().swap(cells_);
  std::string().swap(arena_);
  std::vector<Cell>().swap(pool_);
  std::vector<std::vector<std::string>>().swap(keysets_);
  std::unordered_map<std::string, uint32_t>().swap(keyset_index_);
}

void CompactTable::shrink_to_fit() {
  cells_.shrink_to_fit();
  arena_.shrink_to_fit();
  pool_.shrink_to_fit();
}

size_t CompactTable::memory_bytes() const {
  size_t n = cells_.capacity() * sizeof(Cell) + arena_.capacity() + pool_.capacity() * sizeof(Cell);
  for (const auto& ks : keysets_) {
    n += ks.capacity() * sizeof(std::string);
    for (const auto& k : ks) n += k.capacity() > 15 ? k.capacity() : 0;
  }
  for (const auto& c : *columns_) n += sizeof(std::string) + (c.capacity() > 15 ? c.capacity() : 0);
  return n;
}

}  // namespace fmk
