#include "fm_kestry/core.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <gumbo.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk::core {

static_assert(std::is_sorted(CANONICAL.begin(), CANONICAL.end()), "CANONICAL is kept sorted");

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers

bool is_py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// " ".join(text.split()): every run of white space becomes one space, ends trimmed.
std::string collapse_space(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out;
    bool pending = false;
    for (char c : s) {
      if (is_py_space(static_cast<unsigned char>(c))) {
        pending = !out.empty();
      } else {
        if (pending) out.push_back(' ');
        pending = false;
        out.push_back(c);
      }
    }
    return out;
  }
  std::u32string in = to_u32(s), out;
  bool pending = false;
  for (char32_t c : in) {
    if (is_py_space(c)) {
      pending = !out.empty();
    } else {
      if (pending) out.push_back(U' ');
      pending = false;
      out.push_back(c);
    }
  }
  return to_utf8(out);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The offset and reason of the first byte that is not valid UTF-8, or nothing.
struct Utf8Fault {
  size_t offset;
  const char* reason;
};
std::optional<Utf8Fault> utf8_fault(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {  // ASCII eight bytes at a time
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Fault{i, "invalid start byte"};
    }
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= n) return Utf8Fault{i, "unexpected end of data"};
      const unsigned char d = p[i + k];
      if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return Utf8Fault{i, "invalid continuation byte"};
    }
    i += len;
  }
  return std::nullopt;
}

std::string_view skip_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}


// ---------------------------------------------------------------------------------------------
// Delimited text: double-quote quoting, doubled quotes inside, CR, LF or CR LF ends a record.
// Blank lines are skipped. `on_record` returns false to stop.

void parse_delimited(std::string_view text, char delim,
                     const std::function<bool(std::vector<std::string>&)>& on_record) {
  enum State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
  std::vector<std::string> fields;
  std::string field;
  State state = StartRecord;
  auto end_field = [&] {
    fields.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    end_field();
    const bool go_on = on_record(fields);
    fields.clear();
    return go_on;
  };
  // A character outside quotes: the delimiter ends the field, a line end the record, anything else
  // is field text. False when the caller stops.
  auto unquoted = [&](char c, bool eol) {
    if (c == delim) {
      end_field();
      state = StartField;
    } else if (eol) {
      if (!end_record()) return false;
      state = StartRecord;
    } else {
      field.push_back(c);
      state = InField;
    }
    return true;
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    const bool eol = c == '\r' || c == '\n';
    switch (state) {
      case StartRecord:
        if (eol) {
          ++i;
          continue;
        }
        state = StartField;
        continue;
      case StartField:
        if (c == '"') state = InQuoted;
        else if (!unquoted(c, eol)) return;
        break;
      case InField:
        if (!unquoted(c, eol)) return;
        break;
      case InQuoted:
        if (c == '"') state = QuoteInQuoted;
        else field.push_back(c);
        break;
      case QuoteInQuoted:
        if (c == '"') {
          field.push_back('"');
          state = InQuoted;
        } else if (!unquoted(c, eol)) {
          return;
        }
        break;
    }
    ++i;
  }
  if (state != StartRecord) end_record();
}

// The first `count` characters (code points) of a UTF-8 text.
std::string_view leading_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size() && seen < count; ++seen) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return s.substr(0, std::min(i, s.size()));
}

// Picks the delimiter that splits the header and gives the most records one common field count;
// ties go to the earlier of , TAB ; |. Comma when none splits the header.
char sniff_delimiter(std::string_view text) {
  const std::string_view sample = leading_chars(text, 4096);
  const bool truncated = sample.size() < text.size();
  char best = ',';
  double best_agree = 0.0;
  for (char delim : {',', '\t', ';', '|'}) {
    std::vector<size_t> counts;
    parse_delimited(sample, delim, [&](std::vector<std::string>& fields) {
      counts.push_back(fields.size());
      return true;
    });
    if (truncated && counts.size() > 1) counts.pop_back();  // the cut-off last record
    if (counts.empty() || counts.front() < 2) continue;
    std::unordered_map<size_t, size_t> freq;
    for (size_t c : counts) ++freq[c];
    size_t modal_hits = 0;
    for (const auto& [count, hits] : freq)
      if (count >= 2) modal_hits = std::max(modal_hits, hits);
    const double agree = static_cast<double>(modal_hits) / static_cast<double>(counts.size());
    if (agree > best_agree) {
      best_agree = agree;
      best = delim;
    }
  }
  return best;
}

// Distinct names in first-appearance order; for each source position, its column.
struct ColumnPlan {
  std::vector<std::string> columns;
  std::vector<int> column_of;  // per source field
};
ColumnPlan plan_columns(const std::vector<std::string>& names) {
  ColumnPlan plan;
  std::unordered_map<std::string, int> seen;
  for (const auto& name : names) {
    auto [it, inserted] = seen.try_emplace(name, static_cast<int>(plan.columns.size()));
    if (inserted) plan.columns.push_back(name);
    plan.column_of.push_back(it->second);
  }
  return plan;
}

// The export's text past its byte-order mark; undecodable UTF-8 ends the read as Python's decoder would.
std::string_view export_text(std::string_view bytes) {
  if (auto fault = utf8_fault(bytes)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[fault->offset]));
    throw ValueError("'utf-8' codec can't decode byte " + std::string(hex) + " in position " +
                     std::to_string(fault->offset) + ": " + fault->reason);
  }
  return skip_bom(bytes);
}

TableFile read_csv_text(std::string_view text, char delim) {
  std::optional<ColumnPlan> plan;
  CompactTable rows;
  std::vector<Cell> cells;
  parse_delimited(text, delim, [&](std::vector<std::string>& fields) {
    if (!plan) {
      plan = plan_columns(fields);
      rows = CompactTable(plan->columns);
      return true;
    }
    cells.assign(plan->columns.size(), Cell::null());
    // Cells beyond the header are dropped; a repeated header name keeps its last cell, and a
    // short record's missing cells are null even over an earlier cell of a repeated name.
    const size_t n = std::min(fields.size(), plan->column_of.size());
    for (size_t k = 0; k < n; ++k) cells[plan->column_of[k]] = rows.text(fields[k]);
    for (size_t k = n; k < plan->column_of.size(); ++k) cells[plan->column_of[k]] = Cell::null();
    rows.append_row(cells);
    return true;
  });
  TableFile out;
  if (!plan || rows.empty()) return out;
  out.headers = plan->columns;
  out.rows = std::move(rows);
  return out;
}

TableFile read_csv_export(const fs::path& path) {
  const FileText file(path, ReadKind::Table);
  const std::string_view text = export_text(file.view());
  return read_csv_text(text, sniff_delimiter(text));
}

TableFile read_html_export(const fs::path& path) {
  const std::string html = to_utf8(to_u32(read_file(path, ReadKind::Table)));  // undecodable bytes become U+FFFD
  TableParser parser;
  parser.feed(html);
  const TableParser::Table* best = nullptr;
  size_t best_width = 0;
  for (const auto& table : parser.tables()) {
    if (table.size() <= 1) continue;
    size_t width = 0;
    for (const auto& row : table) width = std::max(width, row.size());
    if (!best || table.size() > best->size() || (table.size() == best->size() && width > best_width)) {
      best = &table;
      best_width = width;
    }
  }
  if (!best) throw ValueError("The HTML file holds no table with a header row and data rows.");

  TableFile out;
  const auto& header_row = best->front();
  for (size_t k = 0; k < header_row.size(); ++k) {
    std::string h = strip(header_row[k]);
    out.headers.push_back(h.empty() ? "column_" + std::to_string(k + 1) : h);
  }
  const ColumnPlan plan = plan_columns(out.headers);
  out.rows = CompactTable(plan.columns);
  std::vector<Cell> cells;
  for (size_t r = 1; r < best->size(); ++r) {
    const auto& row = (*best)[r];
    cells.assign(plan.columns.size(), Cell::null());
    for (size_t k = 0; k < out.headers.size(); ++k)
      cells[plan.column_of[k]] = out.rows.text(k < row.size() ? std::string_view(row[k]) : std::string_view());
    out.rows.append_row(cells);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cleaning

bool is_text_key(std::string_view key) {
  return std::find(TEXT_KEYS.begin(), TEXT_KEYS.end(), key) != TEXT_KEYS.end();
}

bool is_missing_word(std::string_view trimmed) {
  static const std::unordered_set<std::string> words = {"n/a", "-", "na", "null", "unknown", "\xE2\x80\x94"};
  return words.count(casefold(trimmed)) > 0;
}

void remove_all(std::string& s, std::string_view what) {
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
}

// A decimal number as float() reads one: sign, digits with one optional point, optional exponent.
// Infinities and NaN are not numbers of a table.
std::optional<double> parse_decimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const size_t exp_start = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == exp_start) return std::nullopt;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  const std::string_view body = s.substr(start);
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is no finite number.
    const std::string copy(body);
    v = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

struct Cleaned {
  enum Kind { Null, Text, Int, Float } kind = Null;
  std::string text;
  int64_t i = 0;
  double f = 0.0;
};

Cleaned clean_text(std::string_view key, std::string_view raw) {
  Cleaned out;
  std::string text = strip(raw);
  remove_all(text, "\xC2\xA0");
  if (text.empty() || is_missing_word(text)) return out;
  if (is_text_key(key)) {
    out.kind = Cleaned::Text;
    out.text = std::move(text);
    return out;
  }
  for (std::string_view sym : {"%", "\xC2\xA3", "\xE2\x82\xAC", "$", " "}) remove_all(text, sym);

  const size_t last_comma = text.rfind(','), last_dot = text.rfind('.');
  if (last_comma != std::string::npos && last_dot != std::string::npos) {
    if (last_comma > last_dot) {
      remove_all(text, ".");
      std::replace(text.begin(), text.end(), ',', '.');
    } else {
      remove_all(text, ",");
    }
  } else if (last_comma != std::string::npos) {
    const size_t tail = text.size() - last_comma - 1;
    if (tail == 1 || tail == 2) text[text.find(',')] = '.';  // a decimal comma
    else remove_all(text, ",");
  }

  double multiplier = 1.0;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'k' || last == 'K') multiplier = 1e3;
    if (last == 'm' || last == 'M') multiplier = 1e6;
    if (multiplier != 1.0) text.pop_back();
  }
  const auto parsed = parse_decimal(text);
  if (!parsed) {
    out.kind = Cleaned::Text;
    out.text = strip(raw);
    return out;
  }
  const double v = *parsed * multiplier;
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18) {
    out.kind = Cleaned::Int;
    out.i = static_cast<int64_t>(v);
  } else if (std::isfinite(v)) {
    out.kind = Cleaned::Float;
    out.f = v;
  } else {
    out.kind = Cleaned::Text;
    out.text = strip(raw);
  }
  return out;
}

// The cell clean_text gives a plain number of a numeric column (sign, digits, point, exponent and
// nothing else: no space, grouping, currency or suffix to remove, and never a missing word), without
// its copies of the text; none for any other text.
std::optional<Cell> plain_number_cell(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  for (const char ch : raw)
    if (!is_digit(ch) && ch != '.' && ch != '+' && ch != '-' && ch != 'e' && ch != 'E') return std::nullopt;
  const auto v = parse_decimal(raw);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  if (*v == std::floor(*v) && std::fabs(*v) < 9.2e18) return Cell::integer(static_cast<int64_t>(*v));
  return Cell::real(*v);
}

Json to_json(Cleaned&& c) {
  switch (c.kind) {
    case Cleaned::Text: return Json(std::move(c.text));
    case Cleaned::Int: return Json(c.i);
    case Cleaned::Float: return Json(c.f);
    default: return Json();
  }
}

Cell to_cell(CompactTable& table, const Cleaned& c) {
  switch (c.kind) {
    case Cleaned::Text: return table.text(c.text);
    case Cleaned::Int: return Cell::integer(c.i);
    case Cleaned::Float: return Cell::real(c.f);
    default: return Cell::null();
  }
}

// The text a cell stands for, as the value's str() would give it.
std::string cell_text(const CellView& v) {
  if (v.type() == CellType::Text) return std::string(v.text());
  return value_text(v.to_json());
}

bool is_json_column(std::string_view name) {
  return name.ends_with("_breakdown") || name == "missing_fields" || name == "attribute_evidence" ||
         name == "missing_evidence_fields" || name == "performance_metric_evidence";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool is_canonical(std::string_view name) { return std::binary_search(CANONICAL.begin(), CANONICAL.end(), name); }

std::string norm(std::string_view text) {
  const std::string folded = casefold(text);
  std::string out;
  out.reserve(folded.size());
  for (char c : folded)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

std::string norm_value(const Json& value) { return norm(value.is_string() ? value.get_ref<const std::string&>() : value_text(value)); }

TableFile read_table(const fs::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  if (ext == ".csv") return read_csv_export(path);
  if (ext == ".htm" || ext == ".html") return read_html_export(path);
  throw ValueError("Supported files are CSV, HTML and HTM.");
}

// ---------------------------------------------------------------------------------------------
// HTML tables as a browser builds them: an HTML5 parser (gumbo) gives the document tree, in
// linear time, with optional end tags implied and tables nested in cells kept apart.

namespace {

// Every block gumbo allocates, linked in a list, so that the tree is released without gumbo's
// recursive destructor (a deeply nested document would exhaust the stack there).
class GumboArena {
 public:
  GumboArena() { head_.prev = head_.next = &head_; }
  ~GumboArena() {
    for (Link* l = head_.next; l != &head_;) {
      Link* next = l->next;
      std::free(l);
      l = next;
    }
  }
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;

  static void* allocate(void* self, size_t n) {
    auto* l = static_cast<Link*>(std::malloc(sizeof(Link) + n));
    if (!l) std::abort();  // gumbo has no way to fail an allocation
    Link& head = static_cast<GumboArena*>(self)->head_;
    l->prev = &head;
    l->next = head.next;
    head.next->prev = l;
    head.next = l;
    return l + 1;
  }
  static void release(void*, void* p) {
    if (!p) return;
    Link* l = static_cast<Link*>(p) - 1;
    l->prev->next = l->next;
    l->next->prev = l->prev;
    std::free(l);
  }

 private:
  struct alignas(16) Link {
    Link* prev;
    Link* next;
  };
  Link head_;
};

bool is_cell(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT && (n->v.element.tag == GUMBO_TAG_TD || n->v.element.tag == GUMBO_TAG_TH);
}

bool is_tag(const GumboNode* n, GumboTag tag) { return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag; }

const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT) return &n->v.element.children;
  return nullptr;  // templates, text, comments
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What the table reader keeps of a tag. Tables and their parts go to the parser; elements whose
// content is raw text keep it raw; a line-breaking tag becomes a space; every other tag (inline
// formatting, sections, foreign content) is dropped. The tree parser spends time on the depth of
// open elements, so a document of thousands of nested <b> or <div> would be quadratic there; with
// those dropped the tree only nests through tables, and the text of the cells stays the same.
enum class TagUse { Keep, RawText, Space, Drop };

TagUse tag_use(std::string_view lower) {
  static const std::unordered_map<std::string_view, TagUse> uses = {
      {"table", TagUse::Keep},      {"caption", TagUse::Keep},  {"colgroup", TagUse::Keep},
      {"col", TagUse::Keep},        {"thead", TagUse::Keep},    {"tbody", TagUse::Keep},
      {"tfoot", TagUse::Keep},      {"tr", TagUse::Keep},       {"td", TagUse::Keep},
      {"th", TagUse::Keep},         {"html", TagUse::Keep},     {"head", TagUse::Keep},
      {"body", TagUse::Keep},       {"meta", TagUse::Keep},     {"script", TagUse::RawText},
      {"style", TagUse::RawText},   {"textarea", TagUse::RawText}, {"title", TagUse::RawText},
      {"xmp", TagUse::RawText},     {"iframe", TagUse::RawText}, {"noembed", TagUse::RawText},
      {"noframes", TagUse::RawText}, {"plaintext", TagUse::RawText}, {"br", TagUse::Space},
      {"p", TagUse::Space},         {"div", TagUse::Space},     {"li", TagUse::Space},
      {"hr", TagUse::Space},        {"h1", TagUse::Space},      {"h2", TagUse::Space},
      {"h3", TagUse::Space},        {"h4", TagUse::Space},      {"h5", TagUse::Space},
      {"h6", TagUse::Space},
  };
  auto it = uses.find(lower);
  return it == uses.end() ? TagUse::Drop : it->second;
}

// One linear pass over the document that keeps only the tags the tables need (see tag_use), each
// without its attributes. Comments, declarations and raw text pass through for the parser to read.
std::string table_markup(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  const size_t n = html.size();
  size_t i = 0;
  std::string name;
  while (i < n) {
    const size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, lt - i));
    i = lt;
    if (html.substr(i, 4) == "<!--") {
      const size_t end = html.find("-->", i + 4);
      const size_t stop = end == std::string_view::npos ? n : end + 3;
      out.append(html.substr(i, stop - i));
      i = stop;
      continue;
    }
    const bool closing = i + 1 < n && html[i + 1] == '/';
    const size_t name_at = i + (closing ? 2 : 1);
    if (name_at >= n || !ascii_letter(html[name_at])) {  // not a tag: text, or a declaration
      out.push_back('<');
      ++i;
      continue;
    }
    size_t j = name_at;
    name.clear();
    while (j < n && !html_space(html[j]) && html[j] != '/' && html[j] != '>') {
      const char c = html[j++];
      name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // The rest of the tag: attribute values may be quoted and hold '>'.
    bool after_equals = false;
    while (j < n && html[j] != '>') {
      const char c = html[j];
      if (after_equals && (c == '"' || c == '\'')) {
        const size_t q = html.find(c, j + 1);
        j = q == std::string_view::npos ? n : q + 1;
        after_equals = false;
        continue;
      }
      if (c == '=') after_equals = true;
      else if (!html_space(c)) after_equals = false;
      ++j;
    }
    const size_t end = j < n ? j + 1 : n;
    const TagUse use = tag_use(name);
    if (use == TagUse::Space) {
      out.push_back(' ');
    } else if (use != TagUse::Drop) {
      // Without attributes: none matters to the rows, and thousands of them in one tag would cost
      // the parser quadratic time in its duplicate check.
      out += closing ? "</" : "<";
      out += name;
      out.push_back('>');
    }
    i = end;
    if (use == TagUse::RawText && !closing) {
      if (name == "plaintext") {
        out.append(html.substr(i));
        break;
      }
      // Up to the matching end tag, found without lowering the rest of the document.
      size_t k = i;
      for (;;) {
        k = html.find("</", k);
        if (k == std::string_view::npos) {
          k = n;
          break;
        }
        size_t m = 0;
        while (m < name.size() && k + 2 + m < n &&
               (html[k + 2 + m] | 0x20) == name[m])
          ++m;
        if (m == name.size()) break;
        k += 2;
      }
      out.append(html.substr(i, k - i));
      i = k;
    }
  }
  return out;
}

}  // namespace

void TableParser::feed(std::string_view html) {
  const std::string markup = table_markup(html);
  html = markup;
  GumboArena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &GumboArena::allocate;
  options.deallocator = &GumboArena::release;
  options.userdata = &arena;
  options.max_errors = 0;  // parse errors are not kept
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!out) return;

  // One walk in document order with an explicit stack. A table is finished when its element is
  // left, so a table nested in a cell is listed before the table around it. Text belongs to the
  // innermost open cell (a nested table's text to that table's cells: each text is taken once);
  // scripts and styles are no text.
  struct Frame {
    const GumboNode* node;
    size_t next = 0;
  };
  struct Open {
    Table table;
    std::optional<Row> row;
    std::optional<std::string> cell;
  };
  std::vector<Frame> stack{{out->document}};
  std::vector<Open> open;  // tables being read, innermost last
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboNode* n = f.node;
    const GumboVector* kids = children_of(n);
    if (f.next == 0) {  // entering
      if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
        if (!open.empty() && open.back().cell) open.back().cell->append(n->v.text.text);
      } else if (is_tag(n, GUMBO_TAG_TABLE)) {
        // The nested table parts the cell's text as a block would.
        if (!open.empty() && open.back().cell) open.back().cell->push_back(' ');
        open.emplace_back();
      } else if (is_tag(n, GUMBO_TAG_TR) && !open.empty()) {
        open.back().row.emplace();
      } else if (is_cell(n) && !open.empty() && open.back().row) {
        open.back().cell.emplace();
      }
    }
    const bool skip = is_tag(n, GUMBO_TAG_SCRIPT) || is_tag(n, GUMBO_TAG_STYLE);
    if (kids && !skip && f.next < kids->length) {
      const auto* child = static_cast<const GumboNode*>(kids->data[f.next++]);
      stack.push_back({child});
      continue;
    }
    // leaving
    if (is_tag(n, GUMBO_TAG_TABLE)) {
      tables_.push_back(std::move(open.back().table));
      open.pop_back();
      if (!open.empty() && open.back().cell) open.back().cell->push_back(' ');
    } else if (is_tag(n, GUMBO_TAG_TR) && !open.empty() && open.back().row) {
      open.back().table.push_back(std::move(*open.back().row));
      open.back().row.reset();
    } else if (is_cell(n) && !open.empty() && open.back().cell) {
      if (open.back().row) open.back().row->push_back(collapse_space(*open.back().cell));
      open.back().cell.reset();
    }
    stack.pop_back();
  }
  // The arena frees the tree.
}

// ---------------------------------------------------------------------------------------------

Json propose_mapping(const std::vector<std::string>& headers, const Json* overrides) {
  std::unordered_map<std::string, const std::string*> lookup;
  for (const auto& h : headers) lookup[norm(h)] = &h;  // a later header wins
  const bool have_overrides = overrides && overrides->is_object();
  Json mapping = Json::object();
  for (const auto& entry : ALIASES) {
    const std::string canonical(entry.canonical);
    if (have_overrides && overrides->contains(canonical)) {
      const Json& source = (*overrides)[canonical];
      const bool present = source.is_string() &&
                           std::find(headers.begin(), headers.end(), source.get_ref<const std::string&>()) !=
                               headers.end();
      if (!present)
        throw ValueError((source.is_string() ? "The mapping source '" + source.get<std::string>() + "'"
                                             : std::string("The mapping source ") + dump_json(source, kCellStyle)) +
                         " of the field " + canonical + " is not among the export's headers.");
      mapping[canonical] = source;
      continue;
    }
    auto try_name = [&](std::string_view candidate) {
      auto it = lookup.find(norm(candidate));
      if (it == lookup.end()) return false;
      mapping[canonical] = *it->second;
      return true;
    };
    if (try_name(entry.canonical)) continue;
    for (auto alias : entry.aliases())
      if (try_name(alias)) break;
  }
  return mapping;
}

CompactTable map_rows(const CompactTable& rows, const Json& mapping) {
  std::vector<std::string> columns;
  std::vector<int> sources;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    columns.push_back(it.key());
    sources.push_back(it.value().is_string() ? rows.column_index(it.value().get_ref<const std::string&>()) : -1);
  }
  CompactTable out(columns);
  out.reserve_rows(rows.size());
  std::vector<Cell> cells(columns.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      const CellView v = sources[c] < 0 ? CellView() : rows.at(r, static_cast<size_t>(sources[c]));
      cells[c] = v.is_null() ? Cell::null() : to_cell(out, clean_text(columns[c], cell_text(v)));
    }
    out.append_row(cells);
  }
  return out;
}

namespace {

constexpr const char* kNoRows = "The source file contains no player rows.";

// The CSV field save_csv writes for the cell map_rows makes of an export's text.
void append_mapped_cell(std::string& out, std::string_view key, bool numeric_key, std::string_view raw) {
  std::optional<Cell> number = numeric_key ? plain_number_cell(raw) : std::nullopt;
  if (!number) {
    Cleaned c = clean_text(key, raw);
    if (c.kind == Cleaned::Null) return;
    if (c.kind == Cleaned::Text) {
      append_csv_field(out, c.text);  // the export was checked as UTF-8, and cleaning keeps whole characters
      return;
    }
    number = c.kind == Cleaned::Int ? Cell::integer(c.i) : Cell::real(c.f);
  }
  if (number->type == CellType::Int) {
    char b[24];
    out.append(b, std::to_chars(b, b + sizeof b, number->v.i).ptr);
  } else {
    append_float_repr(out, number->v.f);
  }
}

// A comma-separated export mapped a record at a time: only the fields the mapping reads are looked at,
// and each record goes straight to the CSV text.
MappedExport map_csv_stream(std::string_view text, const MappingFor& mapping_for) {
  MappedExport out;
  std::exception_ptr failure;
  const Json* mapping = nullptr;
  std::vector<std::string> columns;
  std::vector<char> numeric_key;
  std::vector<size_t> slot_of_column;           // SIZE_MAX: no source, always null
  std::vector<size_t> slot_of_field;            // per wanted field position
  std::vector<std::string> slot_text;
  std::vector<char> slot_set;
  scan_csv_records(
      text,
      [&](std::vector<std::string> fields) {
        const ColumnPlan plan = plan_columns(fields);
        out.headers = plan.columns;
        try {
          mapping = &mapping_for(out.headers);
        } catch (...) {
          failure = std::current_exception();  // raised once the rows are known to exist
          return std::vector<char>();
        }
        // A repeated header name holds the cell of its last field.
        std::unordered_map<std::string_view, size_t> last_field;
        for (size_t i = 0; i < fields.size(); ++i) last_field[fields[i]] = i;
        std::vector<char> wanted(fields.size(), 0);
        slot_of_field.assign(fields.size(), SIZE_MAX);
        for (auto it = mapping->begin(); it != mapping->end(); ++it) {
          columns.push_back(it.key());
          numeric_key.push_back(!is_text_key(it.key()));
          size_t slot = SIZE_MAX;
          if (it.value().is_string())
            if (auto f = last_field.find(it.value().get_ref<const std::string&>()); f != last_field.end()) {
              if (slot_of_field[f->second] == SIZE_MAX) {
                slot_of_field[f->second] = slot_text.size();
                slot_text.emplace_back();
                wanted[f->second] = 1;
              }
              slot = slot_of_field[f->second];
            }
          slot_of_column.push_back(slot);
        }
        slot_set.assign(slot_text.size(), 0);
        out.csv = csv_text(CompactTable(columns));
        out.csv.reserve(text.size() / 2);
        return wanted;
      },
      [&](size_t i, std::string_view f) {
        const size_t slot = slot_of_field[i];
        slot_text[slot].assign(f);
        slot_set[slot] = 1;
      },
      [&] {
        ++out.rows;
        if (failure || columns.empty()) return;  // a table without columns holds no rows to write
        const size_t row_start = out.csv.size();
        for (size_t c = 0; c < columns.size(); ++c) {
          if (c) out.csv.push_back(',');
          const size_t slot = slot_of_column[c];
          // A short record's missing fields are null.
          if (slot != SIZE_MAX && slot_set[slot])
            append_mapped_cell(out.csv, columns[c], numeric_key[c], slot_text[slot]);
        }
        if (columns.size() == 1 && out.csv.size() == row_start) out.csv += "\"\"";  // not a blank line
        out.csv += "\r\n";
        std::fill(slot_set.begin(), slot_set.end(), 0);
      });
  if (out.rows == 0) throw ValueError(kNoRows);
  if (failure) std::rethrow_exception(failure);
  return out;
}

}  // namespace

MappedExport map_export(const fs::path& path, const MappingFor& mapping_for) {
  const std::string ext = ascii_lower(path.extension().string());
  TableFile table;
  if (ext == ".csv") {
    const FileText file(path, ReadKind::Table);
    const std::string_view text = export_text(file.view());
    const char delim = sniff_delimiter(text);
    if (delim == ',') return map_csv_stream(text, mapping_for);
    table = read_csv_text(text, delim);
  } else {
    table = read_table(path);
  }
  if (table.rows.empty()) throw ValueError(kNoRows);
  MappedExport out;
  out.csv = csv_text(map_rows(table.rows, mapping_for(table.headers)));
  out.rows = table.rows.size();
  out.headers = std::move(table.headers);
  return out;
}

Json clean_value(std::string_view key, const Json& value) {
  if (value.is_null()) return Json();
  return to_json(clean_text(key, value.is_string() ? value.get_ref<const std::string&>() : value_text(value)));
}

Json load_json(const fs::path& path) { return load_json_file(path); }

void save_csv(const fs::path& path, const std::vector<Json>& rows) { write_csv(path, rows); }
void save_csv(const fs::path& path, const CompactTable& rows) { write_csv(path, rows); }

namespace {

// Typed in place: a cell that changes gets a new value in the same table, so the big tables are read
// without a second table of every cell and text.
void type_cells(CompactTable& table) {
  enum class Rule { Json, Clean, Text };
  std::vector<Rule> rules;
  std::vector<std::string> keys;
  std::vector<char> numeric_key;  // a cleaned column whose values may be numbers
  for (const auto& name : table.columns()) {
    std::string key = name;
    if (key.ends_with("_score")) key.resize(key.size() - 6);
    if (is_json_column(name)) rules.push_back(Rule::Json);
    else if (is_canonical(name) || name.ends_with("_score")) rules.push_back(Rule::Clean);
    else rules.push_back(Rule::Text);
    numeric_key.push_back(rules.back() == Rule::Clean && !is_text_key(key));
    keys.push_back(std::move(key));
  }
  // First, on the usable cores, every cell that becomes a number or empty (most of a big table) or stays
  // as it is: a cell is only set in place. Then, on this thread and in table order, the cells whose new
  // value is stored in the table (JSON values and changed texts), as the table's storage grows.
  std::vector<std::pair<size_t, std::vector<std::pair<size_t, size_t>>>> stored;  // per range: its first row, (row, column)
  std::mutex mutex;
  for_ranges(table.size(), 1024, [&](size_t from, size_t to) {
    std::vector<std::pair<size_t, size_t>> mine;
    for (size_t r = from; r < to; ++r) {
      for (size_t c = 0; c < table.ncols(); ++c) {
        const CellView v = table.at(r, c);
        if (v.type() != CellType::Text || rules[c] == Rule::Text) continue;  // the reader gives texts and nulls
        const std::string_view text = v.text();  // stays put while the table grows
        if (numeric_key[c])
          if (const std::optional<Cell> n = plain_number_cell(text)) {
            table.set(r, c, *n);
            continue;
          }
        if (rules[c] == Rule::Json) {
          mine.emplace_back(r, c);
          continue;
        }
        Cleaned cleaned = clean_text(keys[c], text);
        if (cleaned.kind == Cleaned::Text) {
          if (cleaned.text != text) mine.emplace_back(r, c);
        } else {
          table.set(r, c, to_cell(table, cleaned));
        }
      }
    }
    std::lock_guard lock(mutex);
    stored.emplace_back(from, std::move(mine));
  });
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [from, cells] : stored)
    for (const auto& [r, c] : cells) {
      const std::string_view text = table.at(r, c).text();
      if (rules[c] == Rule::Json) {
        try {
          table.set(r, c, table.from_json(parse_json(text)));
        } catch (const ValueError&) {
        }
        continue;
      }
      table.set(r, c, to_cell(table, clean_text(keys[c], text)));
    }
}

}  // namespace

CompactTable rows_from_csv(const fs::path& path) {
  CompactTable table = read_csv(path, CsvCells::NullForEmpty);
  type_cells(table);
  return table;
}

std::optional<std::string> cut_scout_file(const fs::path& path, const CompactTable& rows) {
  const std::string name = path.filename().string();
  if (!name.starts_with("scout_") || !name.ends_with(".csv") || !rows.empty() || rows.ncols() == 0) return std::nullopt;
  return path.string() + " holds a header and no rows; a scout file without candidates has no header, so it was cut";
}

CompactTable input_rows_from_csv(const fs::path& path) {
  CompactTable rows = rows_from_csv(path);
  if (auto cut = cut_scout_file(path, rows)) throw ValueError(*cut);
  return rows;
}

CompactTable rows_from_csv_text(std::string_view text, const std::function<bool(std::string_view)>& keep,
                                std::vector<std::string_view>* records) {
  CompactTable table = parse_csv_columns(text, CsvCells::NullForEmpty, keep, {}, records);
  type_cells(table);
  return table;
}

double percentile_sorted(std::span<const double> ordered, double value, bool higher) {
  if (ordered.empty()) return 50.0;
  const auto lo = std::lower_bound(ordered.begin(), ordered.end(), value);
  const auto hi = std::upper_bound(lo, ordered.end(), value);
  const double less = static_cast<double>(lo - ordered.begin());
  const double equal = static_cast<double>(hi - lo);
  const double pct = 100.0 * (less + 0.5 * equal) / static_cast<double>(ordered.size());
  return higher ? pct : 100.0 - pct;
}

double percentile(std::vector<double> values, double value, bool higher) {
  std::sort(values.begin(), values.end());
  return percentile_sorted(values, value, higher);
}

Json first_present(const Json& row, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const Json* v = jfind(row, key);
    if (v && !(v->is_string() && v->get_ref<const std::string&>().empty())) return *v;
  }
  return Json();
}

std::optional<double> numeric(const Json& value) {
  if (value.is_null() || value.is_boolean()) return std::nullopt;
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  std::string text = value.is_string() ? value.get<std::string>() : value_text(value);
  remove_all(text, ",");
  return parse_decimal(strip(text));
}

std::optional<double> numeric(const CellView& value) {
  switch (value.type()) {
    case CellType::Int:
    case CellType::Float: {
      const double v = value.as_double();
      return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    case CellType::Text: {
      std::string text(value.text());
      remove_all(text, ",");
      return parse_decimal(strip(text));
    }
    default: return std::nullopt;
  }
}

bool is_num(const Json& value) { return numeric(value).has_value(); }

double clamp(double v) { return std::max(0.0, std::min(100.0, v)); }

}  // namespace fmk::core
