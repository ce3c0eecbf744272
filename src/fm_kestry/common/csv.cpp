#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/csv_spans.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk {

using namespace std::string_view_literals;  // a literal appended needs no strlen at run time

namespace {

// White space only, as strip() reads it: the first printable ASCII byte settles most cells at once.
bool is_blank(std::string_view f) {
  const auto c = static_cast<unsigned char>(f.front());
  if (c > 0x20 && c < 0x80) return false;
  return strip(f).empty();
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void append_int(std::string& out, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

// A text JSON writes between its quotes unchanged: printable ASCII without a quote or a backslash.
bool json_plain(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// A JSON string as it stands inside a quoted CSV field: its quotes doubled.
void append_doubled_json_string(std::string& out, std::string_view s) {
  if (json_plain(s)) {
    out += "\"\""sv;
    out += s;
    out += "\"\""sv;
    return;
  }
  std::string json;
  append_json_string(json, s, false);
  append_doubled_quotes(out, json);
}

// The doubled text before each value of a map, made once for each list of keys that a run of rows
// shares (", " and the key's quoted JSON and ": "): a table's maps are mostly keys, and most of its
// rows share one list of them. A list is known by its address, which a table never moves, so one
// cache serves one table.
class KeyPieces {
 public:
  // The pieces of `keys`, end to end, and where each ends.
  struct Pieces {
    std::string text;
    std::vector<size_t> ends;
  };
  const Pieces& of(const std::vector<std::string>& keys) {
    if (last_keys_ == &keys) return *last_;
    auto [at, fresh] = made_.try_emplace(&keys);
    if (fresh) {
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i) at->second.text += ", "sv;
        append_doubled_json_string(at->second.text, keys[i]);
        at->second.text += ": "sv;
        at->second.ends.push_back(at->second.text.size());
      }
    }
    last_keys_ = &keys;
    last_ = &at->second;
    return *last_;
  }

 private:
  std::unordered_map<const std::vector<std::string>*, Pieces> made_;
  const std::vector<std::string>* last_keys_ = nullptr;
  const Pieces* last_ = nullptr;
};

// A map or list cell as one-line JSON (", " and ": ", UTF-8 kept), written straight from the table.
// `Doubled`: with every quote doubled as it is made, for the inside of a quoted CSV field, so that the
// field's text is never scanned and moved again to be quoted; its maps' keys then come from `pieces`
// when given.
template <bool Doubled>
void append_cell_json(std::string& out, const CellView& v, KeyPieces* pieces = nullptr) {
  auto string = [&out](std::string_view s) {
    if constexpr (Doubled) append_doubled_json_string(out, s);
    else append_json_string(out, s, false);
  };
  switch (v.type()) {
    case CellType::Null:
      out += "null"sv;
      break;
    case CellType::Bool:
      out += v.as_bool() ? "true"sv : "false"sv;
      break;
    case CellType::Int:
      append_int(out, v.as_int());
      break;
    case CellType::Float:
      if (std::isfinite(v.as_double())) {
        append_float_repr(out, v.as_double());
      } else {
        out += "null"sv;  // never NaN in JSON
      }
      break;
    case CellType::Text:
      string(v.text());
      break;
    case CellType::List: {
      out.push_back('[');
      for (size_t i = 0, n = v.size(); i < n; ++i) {
        if (i) out += ", "sv;
        append_cell_json<Doubled>(out, v.at(i), pieces);
      }
      out.push_back(']');
      break;
    }
    case CellType::Record: {
      out.push_back('{');
      const auto& keys = v.keys();
      if (Doubled && pieces) {
        const KeyPieces::Pieces& made = pieces->of(keys);
        for (size_t i = 0, from = 0; i < keys.size(); from = made.ends[i++]) {
          out.append(made.text, from, made.ends[i] - from);
          append_cell_json<Doubled>(out, v.at(i), pieces);
        }
      } else {
        for (size_t i = 0; i < keys.size(); ++i) {
          if (i) out += ", "sv;
          string(keys[i]);
          out += ": "sv;
          append_cell_json<Doubled>(out, v.at(i));
        }
      }
      out.push_back('}');
      break;
    }
  }
}

// One table look-up a byte: every cell of every product passes here.
constexpr std::array<bool, 256> kQuoted = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {',', '"', '\r', '\n'}) t[c] = true;
  return t;
}();

// Bytes a text cell cannot be copied through unchanged: those that need quoting, and any byte of a
// multi-byte character, which must be checked to be valid UTF-8.
constexpr std::array<bool, 256> kNotPlain = [] {
  std::array<bool, 256> t = kQuoted;
  for (size_t c = 0x80; c < 256; ++c) t[c] = true;
  return t;
}();

bool plain_text(std::string_view s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size(); ++i)
    if (kNotPlain[u[i]]) return false;
  return true;
}

bool needs_quotes(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (kQuoted[u[i]]) return true;
  return false;
}

// Quotes the field that starts at out[start] in place, when it needs quoting: the field is moved
// back from its end, each quote doubled, without a copy of it.
void finish_field(std::string& out, size_t start) {
  const size_t n = out.size() - start;
  if (!needs_quotes(out.data() + start, n)) return;
  const size_t quotes = static_cast<size_t>(std::count(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '"'));
  size_t from = out.size();
  out.resize(out.size() + quotes + 2);
  char* p = out.data();
  size_t to = out.size();
  p[--to] = '"';
  while (from > start) {
    // The run after the last quote not yet moved, then that quote twice.
    const void* hit = memrchr(p + start, '"', from - start);
    const size_t quote = hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : start;
    const size_t run = from - quote - (hit ? 1 : 0);
    to -= run;
    std::memmove(p + to, p + from - run, run);
    from = quote;
    if (!hit) break;
    p[--to] = '"';
    p[--to] = '"';
  }
  p[--to] = '"';
}

void end_row(std::string& out, size_t ncols, size_t row_start) {
  // A row of one empty field is written as "" so that it does not read back as a blank line.
  if (ncols == 1 && out.size() == row_start) out += "\"\""sv;
  out += "\r\n"sv;
}

void append_header(std::string& out, const std::vector<std::string>& columns) {
  const size_t row_start = out.size();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) out.push_back(',');
    append_csv_field(out, columns[c]);
  }
  end_row(out, columns.size(), row_start);
}

// Python's utf-8 decoder accepts exactly this: no overlongs, no surrogates, nothing above U+10FFFF.
size_t invalid_utf8_at(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Run files are nearly all ASCII: 32 bytes a step while no byte has its high bit.
    if (i + 32 <= n) {
      uint64_t w[4];
      std::memcpy(w, p + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// Text from a save may hold malformed bytes; like the JSON writer, each becomes U+FFFD so that
// every file we write reads back.
void append_utf8_text(std::string& out, std::string_view s) {
  for (;;) {
    const size_t bad = invalid_utf8_at(s);
    if (bad == std::string_view::npos) {
      out += s;
      return;
    }
    out.append(s.data(), bad);
    out += "\xEF\xBF\xBD"sv;
    s.remove_prefix(bad + 1);
  }
}

// Record splitter with the csv module's default dialect (comma, double quote, doubled quotes,
// not strict): lines end at CR LF, CR or LF outside quotes.
class CsvScanner {
 public:
  explicit CsvScanner(std::string_view text) : s_(text) {}

  bool done() const { return pos_ >= s_.size(); }
  size_t pos() const { return pos_; }
  void seek(size_t pos) { pos_ = pos; }  // back to the start of a record passed over before
  void reset(std::string_view text) {
    s_ = text;
    pos_ = 0;
  }
  // The last record ran into the end of a text that is not the whole (a window of a file): it is to
  // be read again from its start once more follows.
  bool cut(bool whole) const { return !whole && !line_ended_; }

  // Calls field(index, text) for each field of the next record that `skipped(index)` does not refuse
  // (a refused field is passed over without its text being made). Returns the number of fields (0 for
  // a blank line). When every field from `rest_skipped` on is refused, the rest of the record is
  // passed over at once, and the count returned is at least `rest_skipped`.
  template <class F, class S>
  size_t next_record(F&& field, S&& skipped, size_t rest_skipped = static_cast<size_t>(-1)) {
    const size_t n = s_.size();
    const char* d = s_.data();
    line_ended_ = false;
    if (pos_ < n && (d[pos_] == '\r' || d[pos_] == '\n')) {
      eat_line_end();
      return 0;
    }
    size_t index = 0;
    while (true) {
      // One field starting at pos_.
      if (pos_ < n && d[pos_] == '"' && skipped(index)) {
        skip_quoted();
        ++index;
      } else if (pos_ < n && d[pos_] == '"') {
        scratch_.clear();
        ++pos_;
        bool open = true;
        while (pos_ < n) {
          if (open) {
            const void* q = std::memchr(d + pos_, '"', n - pos_);
            const size_t qpos = q ? static_cast<size_t>(static_cast<const char*>(q) - d) : n;
            scratch_.append(d + pos_, qpos - pos_);
            pos_ = qpos;
            if (pos_ >= n) break;
            ++pos_;  // the quote
            if (pos_ < n && d[pos_] == '"') {
              scratch_.push_back('"');
              ++pos_;
            } else {
              open = false;
            }
          } else {
            // After the closing quote: text up to the delimiter is taken literally.
            const char c = d[pos_];
            if (c == ',' || c == '\r' || c == '\n') break;
            scratch_.push_back(c);
            ++pos_;
          }
        }
        field(index++, std::string_view(scratch_));
      } else {
        const size_t start = pos_;
        pos_ = next_delimiter(pos_);
        if (!skipped(index)) field(index, s_.substr(start, pos_ - start));
        ++index;
      }
      if (pos_ >= n) return index;
      if (d[pos_] == ',') {
        ++pos_;
        if (index >= rest_skipped) {
          skip_rest();
          return index + 1;
        }
        continue;
      }
      eat_line_end();
      return index;
    }
  }

 private:
  // A quoted field, read as the branch above reads it but without keeping its text.
  void skip_quoted() {
    const size_t n = s_.size();
    const char* d = s_.data();
    ++pos_;
    for (;;) {
      const void* q = std::memchr(d + pos_, '"', n - pos_);
      if (!q) {
        pos_ = n;
        return;
      }
      pos_ = static_cast<size_t>(static_cast<const char*>(q) - d) + 1;
      if (pos_ < n && d[pos_] == '"') {
        ++pos_;  // a doubled quote
        continue;
      }
      break;
    }
    // After the closing quote: text up to the delimiter belongs to the field.
    while (pos_ < n && d[pos_] != ',' && d[pos_] != '\r' && d[pos_] != '\n') ++pos_;
  }

  // The rest of the record from pos_ (the start of a field) passed over with its line end, as the reader
  // splits it, without making its texts. Outside quotes only a quote opening a field, a CR or an LF
  // matters, so the commas between are not stopped at.
  void skip_rest() {
    const size_t n = s_.size();
    const char* d = s_.data();
    size_t field_start = pos_;
    for (;;) {
      if (pos_ < n && d[pos_] == '"' && (pos_ == field_start || d[pos_ - 1] == ',')) {
        skip_quoted();
        if (pos_ >= n) return;
        if (d[pos_] != ',') break;
        field_start = ++pos_;
        continue;
      }
      pos_ = next_quote_or_line_end(pos_ == field_start ? pos_ : pos_ + 1);
      if (pos_ >= n) return;
      if (d[pos_] != '"') break;
    }
    eat_line_end();
  }

  size_t next_delimiter(size_t from) const { return next_of(from, ','); }
  size_t next_quote_or_line_end(size_t from) const { return next_of(from, '"'); }

  // The first `c`, CR or LF at or after `from` (the end of the text when none), eight bytes at a time.
  size_t next_of(size_t from, char c) const {
    const size_t n = s_.size();
    const char* d = s_.data();
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has = [](uint64_t w, uint64_t spread) {
      const uint64_t x = w ^ spread;
      return (x - ones) & ~x & highs;
    };
    const uint64_t cs = ones * static_cast<unsigned char>(c);
    size_t i = from;
#ifdef __SSE2__
    // Sixteen bytes a step where the target has them (every x86-64): long rows are mostly passed over.
    const __m128i vc = _mm_set1_epi8(c), vcr = _mm_set1_epi8('\r'), vlf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, vc), _mm_cmpeq_epi8(w, vcr)), _mm_cmpeq_epi8(w, vlf));
      if (const int mask = _mm_movemask_epi8(hit))
        return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, d + i, 8);
      if (has(w, cs) | has(w, ones * '\r') | has(w, ones * '\n')) break;
    }
    while (i < n && d[i] != c && d[i] != '\r' && d[i] != '\n') ++i;
    return i;
  }

  void eat_line_end() {
    if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    line_ended_ = true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  bool line_ended_ = false;
  std::string scratch_;
};

}  // namespace

void append_cell_text(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      append_value_text(out, v);  // Python's str() of a scalar
      break;
    case Json::value_t::string:
      append_utf8_text(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      dump_json_to(out, v, kCellStyle);
      break;
    case Json::value_t::binary:
      throw TypeError("binary values have no CSV form");
  }
}

void append_cell_text(std::string& out, const CellView& v) {
  switch (v.type()) {
    case CellType::Null:
      break;
    case CellType::Bool:
      out += v.as_bool() ? "True" : "False";
      break;
    case CellType::Int:
      append_int(out, v.as_int());
      break;
    case CellType::Float:
      append_float_repr(out, v.as_double());
      break;
    case CellType::Text:
      append_utf8_text(out, v.text());
      break;
    case CellType::List:
    case CellType::Record:
      append_cell_json<false>(out, v);
      break;
  }
}

void append_doubled_quotes(std::string& out, std::string_view s) {
  for (size_t q; (q = s.find('"')) != std::string_view::npos; s.remove_prefix(q + 1)) {
    out.append(s.data(), q + 1);
    out.push_back('"');
  }
  out += s;
}

void append_csv_field(std::string& out, std::string_view text) {
  if (!needs_quotes(text.data(), text.size())) {
    out += text;
    return;
  }
  out.push_back('"');
  append_doubled_quotes(out, text);
  out.push_back('"');
}

namespace {

void append_csv_cell(std::string& out, const CellView& v, KeyPieces* pieces) {
  switch (v.type()) {
    case CellType::Null:
      return;
    case CellType::Bool:
    case CellType::Int:
    case CellType::Float:
      append_cell_text(out, v);  // never a character that needs quoting
      return;
    case CellType::Text:
      // Most texts are plain ASCII: one look at each byte, then a copy.
      if (const std::string_view text = v.text(); plain_text(text)) {
        out += text;
        return;
      }
      [[fallthrough]];
    default: {
      // A record with keys or a list of two items or more always needs its quotes.
      if ((v.type() == CellType::Record && v.size() > 0) || (v.type() == CellType::List && v.size() > 1)) {
        out.push_back('"');
        append_cell_json<true>(out, v, pieces);
        out.push_back('"');
        return;
      }
      const size_t start = out.size();
      append_cell_text(out, v);
      finish_field(out, start);
    }
  }
}

}  // namespace

void append_csv_cell(std::string& out, const CellView& v) { append_csv_cell(out, v, nullptr); }

void CsvCellFields::append(std::string& out, size_t field, const CompactTable& table, size_t row, size_t col) {
  const CellView v = table.at(row, col);
  if (v.type() != CellType::Text) {
    append_csv_cell(out, v);
    return;
  }
  Made& m = made_[field];
  const Cell& c = v.raw();
  if (m.table != &table || m.cell.type != CellType::Text || m.cell.v.off != c.v.off || m.cell.aux != c.aux) {
    m.field.clear();
    append_csv_cell(m.field, v);
    m.table = &table;
    m.cell = c;
  }
  out += m.field;
}

std::vector<std::string> union_columns(const std::vector<Json>& rows) {
  std::vector<std::string> columns;
  std::unordered_set<std::string> seen;
  for (const auto& row : rows) {
    if (!row.is_object()) throw TypeError("a CSV row must be a JSON object");
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (seen.insert(it.key()).second) columns.push_back(it.key());
    }
  }
  return columns;
}

std::string csv_text(const std::vector<std::string>& columns, const std::vector<Json>& rows) {
  std::string out(kBom);
  append_header(out, columns);
  // Column name -> slot, so that a row is matched in one pass over its keys (ordered JSON
  // looks keys up linearly). A repeated column name repeats the same value.
  std::unordered_map<std::string_view, size_t> slot_of;
  std::vector<size_t> column_slot(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    column_slot[c] = slot_of.emplace(columns[c], slot_of.size()).first->second;
  }
  std::vector<const Json*> slots(slot_of.size());
  for (const auto& row : rows) {
    if (!row.is_object()) throw TypeError("a CSV row must be a JSON object");
    std::fill(slots.begin(), slots.end(), nullptr);
    for (auto it = row.begin(); it != row.end(); ++it) {
      auto s = slot_of.find(it.key());
      if (s != slot_of.end()) slots[s->second] = &it.value();  // keys outside the columns are left out
    }
    const size_t row_start = out.size();
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out.push_back(',');
      if (const Json* v = slots[column_slot[c]]) {
        const size_t start = out.size();
        append_cell_text(out, *v);
        finish_field(out, start);
      }
    }
    end_row(out, columns.size(), row_start);
  }
  return out;
}

void append_csv_rows(std::string& out, const CompactTable& table, size_t from, size_t to) {
  if (from == 0) {
    out += kBom;
    append_header(out, table.columns());
  }
  const size_t ncols = table.ncols();
  KeyPieces pieces;
  for (size_t r = from; r < std::min(to, table.size()); ++r) {
    const size_t row_start = out.size();
    for (size_t c = 0; c < ncols; ++c) {
      if (c) out.push_back(',');
      append_csv_cell(out, table.at(r, c), &pieces);
    }
    end_row(out, ncols, row_start);
  }
}

std::string csv_text(const CompactTable& table) {
  std::string out;
  append_csv_rows(out, table, 0, table.size());
  return out;
}

void write_csv(const std::filesystem::path& path, const std::vector<std::string>& columns,
               const std::vector<Json>& rows) {
  atomic_write(path, csv_text(columns, rows));
}

void write_csv(const std::filesystem::path& path, const std::vector<Json>& rows) {
  atomic_write(path, csv_text(union_columns(rows), rows));
}

void write_csv(const std::filesystem::path& path, const CompactTable& table) {
  atomic_write(path, csv_text(table));
}

CompactTable parse_csv(std::string_view text, CsvCells mode) { return parse_csv_columns(text, mode, {}, {}); }

namespace {

void check_utf8(std::string_view text) {
  if (const size_t bad = invalid_utf8_at(text); bad != std::string_view::npos) {
    throw ValueError("CSV text is not valid UTF-8 (byte " + std::to_string(bad) + ")");
  }
}

// A stretch of whole records; unless it is the text's last, its last record may be cut short inside a
// quoted field and is then read again in the next window.
struct Window {
  std::string_view text;
  bool last = true;
};

// A table file read a block at a time into one small buffer that stays in the cache: a first touch of
// fresh memory or of a file mapping costs several times the copy, and a big table is passed over once.
// Each window ends at a line end, so that no UTF-8 sequence crosses it; every byte is checked before
// it is parsed, and an invalid one is reported at its offset in the file.
class FileWindows {
 public:
  // From the file's byte `start` on (0 or the start of a line).
  FileWindows(const RegularFile& file, const std::filesystem::path& path, bool check, uint64_t start = 0)
      : file_(file), path_(path), check_(check), buf_(buffer()), base_(start), read_(start), checked_(start) {}
  // A buffer grown for a long record is not kept for the thread's life.
  ~FileWindows() {
    if (buf_.size() > 2 * kBlock) std::vector<char>().swap(buf_);
  }
  FileWindows(const FileWindows&) = delete;
  FileWindows& operator=(const FileWindows&) = delete;

  // The file offset of a byte of the current window.
  uint64_t offset_of(const char* p) const { return base_ + static_cast<uint64_t>(p - buf_.data()); }

  // The window after the current one, starting at its byte `from` (the start of a cut record).
  Window next(size_t from) {
    const size_t keep = start_ + from;
    if (size_ > keep) std::memmove(buf_.data(), buf_.data() + keep, size_ - keep);  // the first window has no buffer yet
    size_ -= keep;
    base_ += keep;
    start_ = 0;
    for (;;) {
      if (buf_.size() - size_ < kBlock) buf_.resize(size_ + 2 * kBlock);  // a record longer than a block
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size() - size_, file_.size() - read_));
      const size_t got = want ? file_.read_at(buf_.data() + size_, want, read_, path_) : 0;
      size_ += got;
      read_ += got;
      const bool last = got < want || read_ >= file_.size();
      size_t end = size_;
      if (!last) {
        while (end > 0 && buf_[end - 1] != '\n' && buf_[end - 1] != '\r') --end;
        if (end == 0) continue;  // no line end yet: read on
      }
      if (base_ == 0 && std::string_view(buf_.data(), size_).starts_with(kBom)) start_ = kBom.size();
      if (check_ && base_ + end > checked_) {
        const size_t from_checked = static_cast<size_t>(checked_ - base_);
        const std::string_view fresh(buf_.data() + from_checked, end - from_checked);
        if (const size_t bad = invalid_utf8_at(fresh); bad != std::string_view::npos)
          throw ValueError("CSV text is not valid UTF-8 (byte " + std::to_string(checked_ + bad) + ")");
        checked_ = base_ + end;
      }
      return Window{std::string_view(buf_.data() + start_, end - start_), last};
    }
  }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  // One buffer a thread, kept from table to table (parses do not nest).
  static std::vector<char>& buffer() {
    thread_local std::vector<char> b;
    return b;
  }

  const RegularFile& file_;
  const std::filesystem::path& path_;
  bool check_;
  std::vector<char>& buf_;
  size_t size_ = 0;    // bytes held
  size_t start_ = 0;   // the current window's start in buf_ (after a byte-order mark)
  uint64_t base_ = 0;  // the file offset of buf_[0]
  uint64_t read_ = 0;  // the file offset read up to
  uint64_t checked_ = 0;
};

// A whole number from 2^62 on (sign and digits only): beyond any id, count or code a save gives, and
// where sums of such numbers overflow.
bool whole_beyond_range(std::string_view f) {
  if (!f.empty() && (f[0] == '-' || f[0] == '+')) f.remove_prefix(1);
  if (f.empty() || !std::all_of(f.begin(), f.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
  while (f.size() > 1 && f[0] == '0') f.remove_prefix(1);
  constexpr std::string_view kLimit = "4611686018427387903";  // 2^62 - 1
  return f.size() > kLimit.size() || (f.size() == kLimit.size() && f > kLimit);
}

// A text being parsed, a window at a time.
struct WindowScan {
  WindowScan(Window w, std::function<Window(size_t)> n) : window(w), next(std::move(n)), scan(w.text) {}
  // The rest of the text from the current window's byte `from` on.
  void refill(size_t from) {
    window = next(from);
    scan.reset(window.text);
  }
  Window window;
  std::function<Window(size_t)> next;
  CsvScanner scan;
};

constexpr size_t kSkipped = static_cast<size_t>(-1);

// What a table's header says of its records: the column of each field, and the fields a row filter
// looks at.
struct Layout {
  std::vector<size_t> field_column;  // kSkipped: not kept
  size_t rest_skipped = kSkipped;    // fields from here on are passed over a record at a time
  const CsvRowFilter* rows = nullptr;
  // Row filter: the key of each header field that holds a key column's cell (its last occurrence, as
  // for any repeated name), and the values that keep a row.
  std::vector<size_t> key_of_field;
  std::vector<std::unordered_set<std::string_view>> key_values;
  std::vector<char> key_blank;
  bool any_blank = false;
};

// The header record and the table it lays out; none for an empty text without extra columns. A
// repeated name is one column holding the value of its last occurrence. A field whose name `keep`
// refuses is skipped.
std::optional<CompactTable> read_header(WindowScan& in, Layout& layout,
                                        const std::function<bool(std::string_view)>& keep,
                                        const std::vector<std::string>& extra,
                                        const std::function<void(std::string_view)>& record, const CsvRowFilter* rows) {
  CsvScanner& scan = in.scan;
  if (scan.done() && extra.empty()) return std::nullopt;
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> index;
  std::unordered_map<std::string_view, size_t> key_of_name;
  layout.rows = rows;
  if (rows)
    for (const CsvRowFilter::Key& k : rows->any_of) {
      const size_t id = layout.key_values.size();
      layout.key_values.emplace_back(k.values.begin(), k.values.end());
      key_of_name.emplace(k.column, id);
      layout.key_blank.push_back(k.blank);
      layout.any_blank = layout.any_blank || k.blank;
    }
  while (!scan.done()) {
    const size_t start = scan.pos();
    names.clear();
    layout.field_column.clear();
    index.clear();
    layout.key_of_field.clear();
    scan.next_record(
        [&](size_t i, std::string_view f) {
          if (rows) {
            if (auto k = key_of_name.find(f); k != key_of_name.end()) {
              for (size_t& other : layout.key_of_field)
                if (other == k->second) other = kSkipped;
              layout.key_of_field.resize(i + 1, kSkipped);
              layout.key_of_field[i] = k->second;
            }
          }
          if (keep && !keep(f)) {
            layout.field_column.push_back(kSkipped);
            return;
          }
          auto [it, added] = index.emplace(std::string(f), names.size());
          if (added) names.emplace_back(f);
          layout.field_column.push_back(it->second);
        },
        [](size_t) { return false; });
    if (scan.cut(in.window.last)) {
      in.refill(start);
      continue;
    }
    if (record) record(in.window.text.substr(start, scan.pos() - start));
    break;
  }
  for (const auto& e : extra)
    if (index.emplace(e, names.size()).second) names.push_back(e);
  if (keep) {
    layout.rest_skipped = 0;
    for (size_t i = 0; i < layout.field_column.size(); ++i)
      if (layout.field_column[i] != kSkipped) layout.rest_skipped = i + 1;
  }
  return CompactTable(std::move(names));
}

// What the reader of a stretch of records counted.
struct Tally {
  size_t rows_read = 0;
  // The first whole number out of range: the rows read before it (its own included when filtered)
  // and its column.
  size_t beyond_row = kSkipped;
  std::string beyond_column;

  // The tally of this stretch and then of the `later` one.
  void then(const Tally& later) {
    if (beyond_row == kSkipped && later.beyond_row != kSkipped) {
      beyond_row = rows_read + later.beyond_row;
      beyond_column = later.beyond_column;
    }
    rows_read += later.rows_read;
  }
};

// Reads the records after a header into the table it laid out.
class BodyReader {
 public:
  BodyReader(const Layout& layout, size_t ncols, CsvCells mode, const std::function<void(std::string_view)>& record,
             bool check_beyond)
      : layout_(layout),
        text_always_(mode == CsvCells::TextAlways),
        record_(record),
        check_beyond_(check_beyond),
        row_(ncols),
        above_(ncols, nullptr),
        key_filled_(layout.key_blank.size()) {}

  // Reads on until the text ends (false) or `stop`, given where the next record starts, says to stop
  // there (true); a call again goes on from there.
  bool read(WindowScan& in, CompactTable& table, const std::function<bool(const char*)>& stop);

  Tally tally;

 private:
  const Layout& layout_;
  bool text_always_;
  std::function<void(std::string_view)> record_;
  bool check_beyond_;
  std::vector<Cell> row_;
  std::vector<const char*> above_;  // each text cell's text in the table, once stored
  std::vector<char> key_filled_;
};

bool BodyReader::read(WindowScan& in, CompactTable& table, const std::function<bool(const char*)>& stop) {
  CsvScanner& scan = in.scan;
  const size_t nfields = layout_.field_column.size();
  // A filtered record is first passed over reading only its key fields; a kept one is then read again.
  const size_t keys_end = layout_.key_of_field.size();
  auto is_key = [&](size_t i) { return i < keys_end && layout_.key_of_field[i] != kSkipped; };
  for (;;) {
    if (scan.done()) {
      if (in.window.last) return false;
      in.refill(scan.pos());
      continue;
    }
    const size_t start = scan.pos();
    if (stop && stop(in.window.text.data() + start)) return true;
    if (layout_.rows) {
      bool wanted = false;
      if (layout_.any_blank) std::fill(key_filled_.begin(), key_filled_.end(), 0);
      const size_t got = scan.next_record(
          [&](size_t i, std::string_view f) {
            const size_t k = layout_.key_of_field[i];
            if (f.empty()) return;
            if (layout_.key_blank[k] && !key_filled_[k]) key_filled_[k] = !is_blank(f);
            if (!wanted) wanted = layout_.key_values[k].count(f) > 0;
          },
          [&](size_t i) { return !is_key(i); }, keys_end);
      if (scan.cut(in.window.last)) {
        in.refill(start);
        continue;
      }
      if (got == 0) continue;  // blank line
      ++tally.rows_read;
      for (size_t k = 0; layout_.any_blank && !wanted && k < layout_.key_blank.size(); ++k)
        wanted = layout_.key_blank[k] && !key_filled_[k];
      if (!wanted) continue;
      scan.seek(start);
    }
    // Fields beyond the header or not kept are dropped without being made. A record cut at the window's
    // end is read again whole: each of its fields is set again.
    const size_t got = scan.next_record(
        [&](size_t i, std::string_view f) {
          const size_t col = layout_.field_column[i];
          Cell& c = row_[col];
          if (f.empty() && !text_always_) {
            c = Cell::null();
          } else if (f.size() >= 19 && check_beyond_ && whole_beyond_range(f)) {
            // Damaged: left out, and the first is named where the file is known.
            c = Cell::null();
            if (tally.beyond_row == kSkipped) {
              tally.beyond_row = tally.rows_read;
              tally.beyond_column = table.columns()[col];
            }
          } else if (c.type != CellType::Text || c.aux != f.size() ||
                     (!f.empty() && std::memcmp(above_[col], f.data(), f.size()) != 0)) {
            // A column that repeats the text above it (statuses, ids, flags) shares that text: big
            // tables then write far less fresh memory.
            c = table.text(f);
            above_[col] = CellView(&table, c).text().data();
          }
        },
        [&](size_t i) { return i >= nfields || layout_.field_column[i] == kSkipped; }, layout_.rest_skipped);
    if (scan.cut(in.window.last)) {
      in.refill(start);
      continue;
    }
    if (got == 0) continue;  // blank line
    if (!layout_.rows) ++tally.rows_read;
    // A short record's missing cells are null, even over an earlier cell of a repeated name.
    for (size_t i = got; i < nfields; ++i)
      if (layout_.field_column[i] != kSkipped) row_[layout_.field_column[i]] = Cell::null();
    table.append_row(row_);
    if (record_) record_(in.window.text.substr(start, scan.pos() - start));
  }
}

// The header and the records of a text.
CompactTable parse_windows(WindowScan& in, CsvCells mode, const std::function<bool(std::string_view)>& keep,
                           const std::vector<std::string>& extra, const std::function<void(std::string_view)>& record,
                           const CsvRowFilter* rows) {
  if (rows && rows->rows_read) *rows->rows_read = 0;
  Layout layout;
  std::optional<CompactTable> table = read_header(in, layout, keep, extra, record, rows);
  if (!table) return CompactTable{};
  BodyReader body(layout, table->ncols(), mode, record, false);
  body.read(in, *table, {});
  if (rows && rows->rows_read) *rows->rows_read = body.tally.rows_read;
  return std::move(*table);
}

// The files found to be UTF-8, each with the identity it had then.
struct CheckedFiles {
  std::mutex mu;
  std::unordered_map<std::string, FileIdentity> files;
};
CheckedFiles& checked_files() {
  static CheckedFiles c;
  return c;
}

}  // namespace

CsvFile::CsvFile(const std::filesystem::path& path, ReadKind kind)
    : path_(path), kind_(kind), identity_(file_identity(path)), file_(path) {
  check_read_cap(file_, path, kind);
  // Replaced while it was being opened: what was opened is not known to be either file.
  if (identity_ && file_identity(path) != identity_) identity_.reset();
}

std::string_view CsvFile::text() const {
  std::call_once(mapped_, [&] { text_.emplace(path_, kind_); });
  return text_->view();
}

namespace {

// Below twice this many bytes of records a table is read on one thread: a second one would gain little.
constexpr uint64_t kSplitBytes = uint64_t{8} << 20;
std::atomic<uint64_t> split_bytes{kSplitBytes};  // a test's smaller figure
std::atomic<size_t> joined_reads{0};

// The offset just after the first LF at or after `at`, or 0 when none is near enough.
uint64_t line_start_after(const RegularFile& file, const std::filesystem::path& path, uint64_t at) {
  std::array<char, 16384> b;
  const size_t got = file.read_at(b.data(), b.size(), at, path);
  const void* lf = std::memchr(b.data(), '\n', got);
  return lf ? at + static_cast<uint64_t>(static_cast<const char*>(lf) - b.data()) + 1 : 0;
}

// The records of a big table read on two threads: this one reads from the header on, another from the
// first line start past the middle to the end. That line start is a guess, as a quoted field may hold
// line ends: the second part is kept only when this reader's records reach it exactly, else this one
// reads on alone and the other's rows and failure are dropped. Both parts then hold exactly the rows
// one reader gives, in the same order.
void read_body(const RegularFile& file, const std::filesystem::path& path, bool check, FileWindows& windows,
               WindowScan& in, const Layout& layout, CompactTable& table, BodyReader& body, CsvCells mode) {
  const uint64_t header_end = windows.offset_of(in.window.text.data() + in.scan.pos());
  const uint64_t from = file.size() - header_end >= 2 * split_bytes.load(std::memory_order_relaxed)
                            ? line_start_after(file, path, header_end + (file.size() - header_end) / 2)
                            : 0;
  if (from == 0 || from >= file.size()) {
    body.read(in, table, {});
    return;
  }
  struct Part {
    CompactTable table;
    Tally tally;
  };
  std::atomic<bool> abandoned{false};
  auto second = beside([&, names = table.columns()]() mutable {
    FileWindows part_windows(file, path, check, from);
    WindowScan part_in(part_windows.next(0), [&](size_t at) { return part_windows.next(at); });
    Part part{CompactTable(std::move(names)), {}};
    BodyReader reader(layout, part.table.ncols(), mode, {}, true);
    reader.read(part_in, part.table, [&](const char*) { return abandoned.load(std::memory_order_relaxed); });
    part.tally = reader.tally;
    return part;
  });
  if (second.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
    body.read(in, table, {});  // no thread to be had
    return;
  }
  // Whatever ends this reading, the other is told to stop before it is waited for.
  struct Abandon {
    std::atomic<bool>& flag;
    ~Abandon() { flag = true; }
  } abandon_on_exit{abandoned};
  uint64_t reached = 0;
  const bool stopped = body.read(in, table, [&](const char* p) {
    reached = windows.offset_of(p);
    return reached >= from;
  });
  if (stopped && reached == from) {
    Part part = second.get();  // its failure is the file's: the text before it was read whole
    body.tally.then(part.tally);
    table.append_rows(std::move(part.table));
    joined_reads.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  abandoned = true;
  if (stopped) body.read(in, table, {});
}

// A table file parsed as it is read, its UTF-8 check skipped when the file is known to pass it.
CompactTable parse_file(const RegularFile& file, const std::filesystem::path& path,
                        const std::optional<FileIdentity>& identity, CsvCells mode,
                        const std::function<bool(std::string_view)>& keep, const std::vector<std::string>& extra,
                        const CsvRowFilter* rows, std::vector<CsvSpan>* spans) {
  try {
    bool checked = false;
    if (identity) {
      CheckedFiles& c = checked_files();
      std::lock_guard lock(c.mu);
      const auto it = c.files.find(path.string());
      checked = it != c.files.end() && it->second == *identity;
    }
    if (rows && rows->rows_read) *rows->rows_read = 0;
    FileWindows windows(file, path, !checked);
    std::function<void(std::string_view)> record;
    if (spans) record = [&](std::string_view r) { spans->push_back({windows.offset_of(r.data()), r.size()}); };
    WindowScan in(windows.next(0), [&](size_t from) { return windows.next(from); });
    Layout layout;
    std::optional<CompactTable> table = read_header(in, layout, keep, extra, record, rows);
    if (!table) {
      table.emplace();
    } else {
      BodyReader body(layout, table->ncols(), mode, record, true);
      // The records' spans are taken in order by one reader.
      if (spans) body.read(in, *table, {});
      else read_body(file, path, !checked, windows, in, layout, *table, body, mode);
      if (rows && rows->rows_read) *rows->rows_read = body.tally.rows_read;
      if (body.tally.beyond_row != kSkipped)
        report_damaged_value(path.string(),
                             "line " + std::to_string(body.tally.beyond_row + 2) + ", column " +
                                 body.tally.beyond_column,
                             "not a whole number in its range");
    }
    // Every table we write has a header: an empty file is damaged, not a table without rows.
    if (file.size() <= kBom.size() && table->size() == 0) report_damaged_input(path.string(), "the file is empty");
    if (!checked && identity) {
      CheckedFiles& c = checked_files();
      std::lock_guard lock(c.mu);
      c.files.insert_or_assign(path.string(), *identity);
    }
    return std::move(*table);
  } catch (const ValueError& e) {
    throw ValueError(path.string() + ": " + e.what());
  }
}

// The identity of a file opened as `open` runs, when it did not change meanwhile.
template <class Open>
std::optional<FileIdentity> opened_identity(const std::filesystem::path& path, Open&& open) {
  std::optional<FileIdentity> identity = file_identity(path);
  open();
  // Replaced while it was being opened: what was opened is not known to be either file.
  if (identity && file_identity(path) != identity) identity.reset();
  return identity;
}

}  // namespace

CompactTable CsvFile::parse(CsvCells mode, const std::function<bool(std::string_view)>& keep,
                            const std::vector<std::string>& extra, const CsvRowFilter* rows) const {
  return parse_file(file_, path_, identity_, mode, keep, extra, rows, nullptr);
}

CsvSpans read_csv_spans(const std::filesystem::path& path, const std::vector<std::string>& keep, CsvCells mode) {
  CsvSpans out;
  const std::optional<FileIdentity> identity = opened_identity(path, [&] {
    out.file = std::make_shared<const RegularFile>(path);
    check_read_cap(*out.file, path, ReadKind::Table);
  });
  std::vector<CsvSpan> spans;
  out.table = parse_file(
      *out.file, path, identity, mode,
      [&](std::string_view f) { return std::find(keep.begin(), keep.end(), f) != keep.end(); }, {}, nullptr, &spans);
  if (!spans.empty()) {
    out.header = spans.front();
    out.rows.assign(spans.begin() + 1, spans.end());
  }
  return out;
}

CompactTable parse_csv_columns(std::string_view text, CsvCells mode, const std::function<bool(std::string_view)>& keep,
                               const std::vector<std::string>& extra, std::vector<std::string_view>* records,
                               const CsvRowFilter* rows) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  check_utf8(text);
  std::function<void(std::string_view)> record;
  if (records) record = [records](std::string_view r) { records->push_back(r); };
  WindowScan in(Window{text, true}, {});
  return parse_windows(in, mode, keep, extra, record, rows);
}

void scan_csv_records(std::string_view text, const std::function<std::vector<char>(std::vector<std::string>)>& header,
                      const std::function<void(size_t, std::string_view)>& field, const std::function<void()>& end) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  CsvScanner scan(text);
  std::vector<std::string> names;
  size_t got = 0;
  while (!scan.done() && got == 0)
    got = scan.next_record([&](size_t, std::string_view f) { names.emplace_back(f); }, [](size_t) { return false; });
  if (got == 0) return;
  const std::vector<char> wanted = header(std::move(names));
  size_t rest_skipped = 0;  // fields after the last wanted one are passed over a record at a time
  for (size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i]) rest_skipped = i + 1;
  while (!scan.done()) {
    const size_t n = scan.next_record([&](size_t i, std::string_view f) { field(i, f); },
                                      [&](size_t i) { return i >= wanted.size() || !wanted[i]; }, rest_skipped);
    if (n != 0) end();
  }
}

CompactTable read_csv_columns(const std::filesystem::path& path, const std::vector<std::string>& keep, CsvCells mode,
                              const CsvRowFilter* rows) {
  return CsvFile(path, ReadKind::Table)
      .parse(mode, [&](std::string_view f) { return std::find(keep.begin(), keep.end(), f) != keep.end(); }, {}, rows);
}

CompactTable read_csv(const std::filesystem::path& path, CsvCells mode) {
  return CsvFile(path, ReadKind::Table).parse(mode);
}

std::vector<Json> read_csv_records(const std::filesystem::path& path, CsvCells mode) {
  const CompactTable table = read_csv(path, mode);
  std::vector<Json> rows;
  rows.reserve(table.size());
  for (size_t r = 0; r < table.size(); ++r) rows.push_back(table.row_json(r));
  return rows;
}

namespace testing {
SplitTables::SplitTables(uint64_t bytes) {
  split_bytes = bytes;
  joined_reads = 0;
}
SplitTables::~SplitTables() { split_bytes = kSplitBytes; }
size_t SplitTables::joined() const { return joined_reads.load(); }
}  // namespace testing

}  // namespace fmk
