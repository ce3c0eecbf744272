#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_deferred.hpp"
#include "fm_kestry/common/json_pruned.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <vector>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/shared_builds.hpp"

namespace fmk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, uint32_t unit) {
  char b[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
               kHex[unit & 0xF]};
  out.append(b, 6);
}

// Escapes that Python's encoder writes by name; 0 means \u00XX, 1 means the byte is kept.
struct EscapeTable {
  char code[128];
  constexpr EscapeTable() : code() {
    for (int c = 0; c < 128; ++c) code[c] = c < 0x20 ? 0 : 1;
    code[static_cast<int>('"')] = '"';
    code[static_cast<int>('\\')] = '\\';
    code[static_cast<int>('\n')] = 'n';
    code[static_cast<int>('\r')] = 'r';
    code[static_cast<int>('\t')] = 't';
    code[static_cast<int>('\b')] = 'b';
    code[static_cast<int>('\f')] = 'f';
  }
};
constexpr EscapeTable kEscapes;

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is malformed
// (overlong, surrogate, beyond U+10FFFF or cut short).
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

struct Emitter {
  std::string& out;
  const JsonStyle& style;
  const char* item_sep;
  size_t item_sep_len;
  size_t key_sep_len;
  // A file being written: the text goes there a block at a time, so a big document never stands
  // whole in memory (nor is copied each time its text outgrows its room).
  AtomicFile* sink = nullptr;
  static constexpr size_t kSpillSize = 1 << 20;
  // Lists written from their makers instead of the (empty) arrays standing in for them.
  std::unordered_map<const Json*, const DeferredArray*> deferred;

  Emitter(std::string& o, const JsonStyle& s)
      : out(o),
        style(s),
        item_sep(s.item_sep ? s.item_sep : (s.indent >= 0 ? "," : ", ")),
        item_sep_len(std::strlen(item_sep)),
        key_sep_len(std::strlen(s.key_sep)) {}

  void spill() {
    if (sink && out.size() >= kSpillSize) {
      sink->write(out);
      out.clear();
    }
  }

  void newline(int level) {
    out.push_back('\n');
    out.append(static_cast<size_t>(style.indent) * static_cast<size_t>(level), ' ');
  }

  // The writer recurses once per level: it writes nothing deeper than the reader accepts.
  static void nested(int level) {
    if (level >= kMaxJsonDepth) throw ValueError("value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }

  void number_float(double d) {
    // NaN and the infinities are not JSON: written as null.
    if (!std::isfinite(d)) {
      out += "null";
      return;
    }
    append_float_repr(out, d);
  }

  void value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out += "null";
        break;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer: {
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v.get<int64_t>());
        out.append(b, r.ptr);
        break;
      }
      case Json::value_t::number_unsigned: {
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v.get<uint64_t>());
        out.append(b, r.ptr);
        break;
      }
      case Json::value_t::number_float:
        number_float(v.get<double>());
        break;
      case Json::value_t::string:
        append_json_string(out, v.get_ref<const std::string&>(), style.ensure_ascii);
        break;
      case Json::value_t::array:
        nested(level);
        array(v, level);
        break;
      case Json::value_t::object:
        nested(level);
        object(v, level);
        break;
      case Json::value_t::binary:
        throw TypeError("Object of type bytes is not JSON serializable");
    }
  }

  void array(const Json& v, int level) {
    if (!deferred.empty())
      if (auto it = deferred.find(&v); it != deferred.end()) return made_array(*it->second, level);
    if (v.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.append(item_sep, item_sep_len);
      first = false;
      if (style.indent >= 0) newline(level + 1);
      value(item, level + 1);
      spill();
    }
    if (style.indent >= 0) newline(level);
    out.push_back(']');
  }

  void made_array(const DeferredArray& d, int level) {
    if (d.size == 0) {
      out += "[]";
      return;
    }
    out.push_back('[');
    for (size_t i = 0; i < d.size; ++i) {
      if (i) out.append(item_sep, item_sep_len);
      if (style.indent >= 0) newline(level + 1);
      value(d.item(i), level + 1);
      spill();
    }
    if (style.indent >= 0) newline(level);
    out.push_back(']');
  }

  void member(const std::string& key, const Json& val, int level, bool& first) {
    if (!first) out.append(item_sep, item_sep_len);
    first = false;
    if (style.indent >= 0) newline(level + 1);
    append_json_string(out, key, style.ensure_ascii);
    out.append(style.key_sep, key_sep_len);
    value(val, level + 1);
    spill();
  }

  void object(const Json& v, int level) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    if (style.sort_keys) {
      // UTF-8 byte order is code point order, which is how Python sorts keys.
      std::vector<std::pair<const std::string*, const Json*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      for (const auto& [k, val] : items) member(*k, *val, level, first);
    } else {
      for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value(), level, first);
    }
    if (style.indent >= 0) newline(level);
    out.push_back('}');
  }
};

void append_py_repr(std::string& out, const Json& v);

void append_py_str(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "None";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      append_float_repr(out, v.get<double>());
      break;
    case Json::value_t::string:
      out += v.get_ref<const std::string&>();
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append_py_repr(out, item);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += py_repr(it.key());
        out += ": ";
        append_py_repr(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::binary:
      out += "b''";
      break;
  }
}

void append_py_repr(std::string& out, const Json& v) {
  if (v.is_string()) {
    out += py_repr(v.get_ref<const std::string&>());
  } else {
    append_py_str(out, v);
  }
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ": keep the readable part.
std::string parse_message(const std::exception& e) {
  std::string m = e.what();
  if (!m.empty() && m[0] == '[') {
    const size_t close = m.find("] ");
    if (close != std::string::npos) m.erase(0, close + 2);
  }
  return m;
}

// Offset of the first bracket that opens level `limit` + 1 outside strings, or npos. Linear, and
// tolerant of malformed text (the parser reports that).
size_t nesting_beyond(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  const size_t n = s.size();
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char code = kEscapes.code[c];
      if (code == 1 && !(ensure_ascii && c == 0x7F)) {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (code == 0 || code == 1) {
        append_u_escape(out, c);
      } else {
        out.push_back('\\');
        out.push_back(code);
      }
      run = ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = decode_utf8(s, i, cp);
    if (len != 0 && !ensure_ascii) {
      i += len;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (len == 0) {
      // A malformed byte never reaches a file: it is written as U+FFFD.
      if (ensure_ascii) {
        out += "\\ufffd";
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += 1;
    } else if (cp >= 0x10000) {
      const uint32_t u = cp - 0x10000;
      append_u_escape(out, 0xD800 | (u >> 10));
      append_u_escape(out, 0xDC00 | (u & 0x3FF));
      i += len;
    } else {
      append_u_escape(out, cp);
      i += len;
    }
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void dump_json_to(std::string& out, const Json& value, const JsonStyle& style) {
  Emitter e(out, style);
  e.value(value, 0);
  if (style.trailing_newline) out.push_back('\n');
}

std::string dump_json(const Json& value, const JsonStyle& style) {
  std::string out;
  dump_json_to(out, value, style);
  return out;
}

namespace {

// Builds the document, leaving out the members whose key `keep` refuses (all are kept without one); a
// refused member's value is read but never built. A container is made when it closes, its members moved
// into a list of their exact size: the library's own builder grows records one member at a time, and
// its records copy every member deeply when they grow. (Its filtering parser also looks through the
// whole enclosing container after every object it closes, which makes a list of many records quadratic.)
class DomBuilder {
 public:
  DomBuilder(Json& root, const JsonKeyFilter* keep) : root_(root), keep_(keep) {}

  bool null() { return value(Json()); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
  bool string(Json::string_t& v) { return value(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    if (skipping_ > 0) return true;
    refused_ = keep_ && !(*keep_)(static_cast<int>(open_.size()), k);
    if (!refused_) open_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    error_ = parse_message(e);
    return false;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Open {
    bool object = false;
    std::string key;  // of the member whose value comes next
    std::vector<std::pair<std::string, Json>> members;
    Json::array_t items;
  };

  void place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    Open& parent = open_.back();
    if (parent.object) parent.members.emplace_back(std::move(parent.key), std::move(v));
    else parent.items.push_back(std::move(v));
  }
  bool value(Json&& v) {
    if (skipping_ > 0) return true;
    if (refused_) {
      refused_ = false;
      return true;
    }
    place(std::move(v));
    return true;
  }
  bool open(bool object) {
    if (skipping_ > 0 || refused_) {
      refused_ = false;
      ++skipping_;
      return true;
    }
    open_.emplace_back().object = object;
    return true;
  }
  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    Open done = std::move(open_.back());
    open_.pop_back();
    Json made = done.object ? Json::object() : Json::array();
    if (done.object) record_of(done.members, made.get_ref<Json::object_t&>());
    else made.get_ref<Json::array_t&>() = std::move(done.items);
    place(std::move(made));
    return true;
  }
 public:
  // A key given twice keeps its first place and its last value, as the library's own builder does.
  static void record_of(std::vector<std::pair<std::string, Json>>& members, Json::object_t& out) {
    auto& list = static_cast<Json::object_t::Container&>(out);
    list.reserve(members.size());
    if (members.size() <= 16) {
      for (auto& [k, v] : members) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.first == k; });
        if (it == list.end()) list.emplace_back(std::move(k), std::move(v));
        else it->second = std::move(v);
      }
      return;
    }
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(members.size());
    for (auto& [k, v] : members) {
      if (const auto it = at.find(k); it != at.end()) {
        list[it->second].second = std::move(v);
        continue;
      }
      list.emplace_back(std::move(k), std::move(v));
      at.emplace(list.back().first, list.size() - 1);  // reserved: the list's keys stay where they are
    }
  }

 private:

  Json& root_;
  const JsonKeyFilter* keep_;
  std::vector<Open> open_;
  bool refused_ = false;
  int skipping_ = 0;  // containers open inside a refused value
  std::optional<std::string> error_;
};

// Without `keep`, the whole document.
Json parse_checked(std::string_view text, std::string_view source, const JsonKeyFilter* keep) {
  const std::string where = source.empty() ? std::string() : " in " + std::string(source);
  // Checked before parsing: the parser itself copes, but copies, comparisons and writers of a
  // value recurse once per level, and a few hundred kilobytes of brackets would exhaust the stack.
  if (const size_t at = nesting_beyond(text, kMaxJsonDepth); at != std::string_view::npos)
    throw ValueError("Invalid JSON" + where + ": nested deeper than " + std::to_string(kMaxJsonDepth) +
                     " levels at byte " + std::to_string(at));
  try {
    Json doc;
    DomBuilder builder(doc, keep);
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
      throw ValueError("Invalid JSON" + where + ": " + builder.error().value_or("parse error"));
    return doc;
  } catch (const nlohmann::json::exception& e) {
    throw ValueError("Invalid JSON" + where + ": " + parse_message(e));
  }
}

}  // namespace

Json parse_json(std::string_view text, std::string_view source) { return parse_checked(text, source, nullptr); }

Json object_of_members(std::vector<std::pair<std::string, Json>> members) {
  Json made = Json::object();
  DomBuilder::record_of(members, made.get_ref<Json::object_t&>());
  return made;
}

void bad_config(const std::filesystem::path& file, std::string_view key, const std::string& expected, const Json& got) {
  std::string shown = dump_json(got, kCellStyle);
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  ValueError error("Invalid configuration in " + file.string() + ": " + std::string(key) + " must be " + expected +
                   ", not " + shown);
  // Named where it is found: a reader that carries on without the file still says so on the console.
  report_damaged_config(file, error);
  throw error;
}

namespace {
thread_local JsonReadLog* t_read_log = nullptr;
}  // namespace

void note_json_read(const std::filesystem::path& path) {
  if (t_read_log) t_read_log->note(path.string());
}

JsonReadLog::JsonReadLog() : previous_(t_read_log) { t_read_log = this; }
JsonReadLog::~JsonReadLog() { t_read_log = previous_; }

std::vector<std::string> JsonReadLog::files() const {
  std::lock_guard lock(mu_);
  return files_;
}

void JsonReadLog::note(const std::string& file) {
  std::lock_guard lock(mu_);
  if (auto it = std::find(files_.begin(), files_.end(), file); it != files_.end()) files_.erase(it);
  files_.push_back(file);
}

namespace {

// The library's name of a JSON type, as the messages say it.
std::string type_words(std::string_view name) {
  if (name == "number") return "a number";
  if (name == "string") return "a text";
  if (name == "boolean") return "true or false";
  if (name == "array") return "a list";
  if (name == "object") return "an object";
  return std::string(name);
}

// The library's error about a value in plain words; its own wording where no plainer one is known.
std::string plain_value_error(const std::exception& e) {
  const std::string m = parse_message(e);
  const auto* library = dynamic_cast<const nlohmann::json::exception*>(&e);
  const int id = library ? library->id : 0;
  auto after = [&](std::string_view mark) -> std::optional<std::string> {
    const size_t at = m.rfind(mark);
    if (at == std::string::npos) return std::nullopt;
    return m.substr(at + mark.size());
  };
  if (id == 302) {  // "type must be number, but is object"
    const size_t but = m.find(", but is ");
    if (m.rfind("type must be ", 0) == 0 && but != std::string::npos)
      return "a value must be " + type_words(m.substr(13, but - 13)) + ", not " + type_words(m.substr(but + 9));
  }
  if (id == 305) {  // "cannot use operator[] with a string argument with number"
    if (auto got = after(" argument with ")) return "a value must be an object or a list, not " + type_words(*got);
  }
  if (id == 304) {  // "cannot use at() with array"
    if (auto got = after(" with ")) return "a value must be an object or a list, not " + type_words(*got);
  }
  if (id == 401) {  // "array index 3 is out of range"
    if (m.rfind("array index ", 0) == 0) return "a list has no element " + m.substr(12, m.find(' ', 12) - 12);
  }
  if (id == 403) {  // "key 'x' not found"
    if (m.ends_with(" not found")) return m.substr(0, m.size() - 10) + " is missing";
  }
  return "a value of the wrong type or shape (" + m + ")";
}

}  // namespace

std::string wrong_value_text(const std::exception& e, const JsonReadLog& log) {
  std::string text = plain_value_error(e);
  const auto files = log.files();
  if (files.empty()) return text;
  text += files.size() == 1 ? ", in " : ", in one of the files read, the latest first: ";
  // The few latest: the value is almost always one of them.
  const size_t shown = std::min<size_t>(files.size(), 3);
  for (size_t i = 0; i < shown; ++i) {
    if (i) text += ", ";
    text += files[files.size() - 1 - i];
  }
  if (files.size() > shown) text += " (and " + std::to_string(files.size() - shown) + " more)";
  return text;
}

// One thread's reports, in order, with a place for the reports of each piece of work it handed out.
struct DamagedInputs::Node {
  struct Entry {
    std::string file, warning;
    std::shared_ptr<Node> handed;  // set for work handed to another thread
  };
  std::mutex mu;
  std::vector<Entry> entries;

  void add(Entry entry) {
    std::lock_guard lock(mu);
    // A file read again and again (a text catalogue per text) is kept once.
    if (!entry.handed)
      for (const Entry& e : entries)
        if (!e.handed && e.file == entry.file) return;
    entries.push_back(std::move(entry));
  }
  bool any() {
    std::lock_guard lock(mu);
    for (const Entry& e : entries)
      if (!e.handed || e.handed->any()) return true;
    return false;
  }
  void collect(std::vector<std::string>& files, std::vector<std::string>& warnings) {
    std::lock_guard lock(mu);
    for (const Entry& e : entries) {
      if (e.handed) {
        e.handed->collect(files, warnings);
      } else if (std::find(files.begin(), files.end(), e.file) == files.end()) {
        files.push_back(e.file);
        warnings.push_back(e.warning);
      }
    }
  }
};

namespace {
thread_local DamagedInputs::Node* t_damaged = nullptr;
}  // namespace

DamagedInputs::DamagedInputs() : root_(std::make_shared<Node>()), previous_(t_damaged) { t_damaged = root_.get(); }
DamagedInputs::~DamagedInputs() { t_damaged = previous_; }

std::vector<std::string> DamagedInputs::warnings(std::string_view unless_named_in) const {
  std::vector<std::string> files, warnings, kept;
  root_->collect(files, warnings);
  for (size_t i = 0; i < files.size(); ++i)
    if (unless_named_in.empty() || files[i].empty() || unless_named_in.find(files[i]) == std::string_view::npos)
      kept.push_back(std::move(warnings[i]));
  return kept;
}

void report_damaged_input(const std::string& file, const std::string& reason) {
  // A file that could not be opened for want of file handles is no damaged file: carrying on without it
  // would give advice short of it with nothing failed, so the step (a command, which collects what it
  // carries on without) fails, naming the shortage.
  if (const std::exception_ptr handled = t_damaged ? std::current_exception() : nullptr) {
    try {
      std::rethrow_exception(handled);
    } catch (const std::exception& e) {
      if (shortage_of(e) != Shortage::None) throw;
    } catch (...) {
    }
  }
  if (t_damaged)
    t_damaged->add({file, file + " could not be read (" + reason + "); the analysis carries on without it", nullptr});
}

void report_damaged_value(const std::string& file, const std::string& where, const std::string& reason) {
  if (t_damaged)
    t_damaged->add({file, file + ", " + where + ": " + reason + "; the analysis leaves that value out", nullptr});
}

namespace {

// Far above any money, rate or measure a save gives, far below where a whole-number cast overflows.
constexpr double kLargestRunNumber = 1e15;
// Whole numbers (ids, counts, codes, nanosecond times) below 2^62: any two of them add or subtract
// within 64 bits. The limits of 64 bits themselves are no id or count a save gives.
constexpr int64_t kLargestWhole = (int64_t{1} << 62) - 1;

// Why a number of a run file is damaged, or none.
std::optional<std::string_view> damaged_number(const Json& v, std::string_view name) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    const bool percentile = name.find("percentile") != std::string_view::npos;
    if (std::isfinite(d) && std::fabs(d) <= kLargestRunNumber && (!percentile || (d >= 0 && d <= 100)))
      return std::nullopt;
    return percentile ? "not a percentile from 0 to 100" : "not a number in its range";
  }
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= static_cast<uint64_t>(kLargestWhole)) return std::nullopt;
    return "not a whole number in its range";
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i >= -kLargestWhole && i <= kLargestWhole) return std::nullopt;
    return "not a whole number in its range";
  }
  return std::nullopt;
}

struct NumberWalk {
  struct Step {
    std::string_view member;  // empty for a list item
    size_t item = 0;
  };
  const std::string& file;
  std::vector<Step> path;
  std::optional<std::string> first;  // of a const document: where the first damaged number is, and why

  std::string where() const {
    std::string out;
    for (const Step& p : path) {
      if (p.member.empty()) {
        // In steps: GCC 12 warns falsely (-Wrestrict) on "[" + to_string(i).
        out += '[';
        out += std::to_string(p.item);
        out += ']';
      } else {
        (out.empty() ? out : out += '.') += p.member;
      }
    }
    return out.empty() ? "the file" : out;
  }

  // A const document is only searched; a mutable one is mended.
  template <class J>
  void visit(J& v, std::string_view name) {
    if (first) return;
    if (v.is_number()) {
      const std::optional<std::string_view> why = damaged_number(v, name);
      if (!why) return;
      if constexpr (std::is_const_v<J>) {
        first = where() + ": " + std::string(*why) + ", not " + dump_json(v, kCellStyle);
      } else {
        report_damaged_value(file, where(), std::string(*why));
        v = nullptr;
      }
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        path.push_back({it.key()});
        visit(it.value(), it.key());
        path.pop_back();
      }
    } else if (v.is_array()) {
      for (size_t i = 0; i < v.size(); ++i) {
        path.push_back({{}, i});
        visit(v[i], name);
        path.pop_back();
      }
    }
  }
};

}  // namespace

void drop_damaged_numbers(const std::string& file, Json& doc, std::string_view at) {
  NumberWalk walk{file, {}, std::nullopt};
  if (!at.empty()) walk.path.push_back({at});
  walk.visit(doc, {});
}

std::optional<std::string> first_damaged_number(const Json& doc) {
  static const std::string none;
  NumberWalk walk{none, {}, std::nullopt};
  walk.visit(doc, {});
  return walk.first;
}

UserStore read_user_store(const std::filesystem::path& path, Json& doc) {
  UserStore store;
  std::error_code ec;
  // A link to nowhere counts as there: writing through it would put a file where the user did not.
  if (!probe_exists(path) && !std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return store;
  store.present = true;
  try {
    note_json_read(path);
    doc = parse_json(FileText(path, json_read_kind(path)).view(), path.string());
  } catch (const std::exception& e) {
    // A file that could not be opened for want of file handles is no damaged file: the step fails.
    if (shortage_of(e) != Shortage::None) throw;
    store.problem = path.string() + " cannot be read (" + e.what() + ")";
    return store;
  }
  if (auto wrong = first_damaged_number(doc)) store.problem = path.string() + ", " + *wrong;
  return store;
}

bool damaged_inputs_reported() { return t_damaged && t_damaged->any(); }

Json parse_json_cell(std::string_view text, const std::string& file, const std::string& where) {
  if (text.empty()) return nullptr;
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    report_damaged_value(file, where, "the cell is not valid JSON");
    return nullptr;
  }
}

ReadContext hand_out_read_context() {
  ReadContext context{t_read_log, nullptr, current_read_record()};
  if (t_damaged) {
    context.damaged = std::make_shared<DamagedInputs::Node>();
    t_damaged->add({{}, {}, context.damaged});
  }
  return context;
}

ReadContextScope::ReadContextScope(const ReadContext& context)
    : log_(t_read_log), damaged_(t_damaged), record_(context.record) {
  t_read_log = context.log;
  t_damaged = context.damaged.get();
}

ReadContextScope::~ReadContextScope() {
  t_read_log = log_;
  t_damaged = damaged_;
}

void report_damaged_config(const std::filesystem::path& path, const std::exception& e) {
  const auto* error = dynamic_cast<const Error*>(&e);
  if (error && error->kind() == ErrorKind::Value) report_damaged_input(path.string(), error->text());
}

Json load_json_file(const std::filesystem::path& path) {
  return load_checked_json(path, [&](std::string_view text) { return parse_json(text, path.string()); });
}

Json load_checked_json(const std::filesystem::path& path, const std::function<Json(std::string_view)>& parse) {
  note_json_read(path);
  const ReadKind kind = json_read_kind(path);
  if (kind != ReadKind::Config) {
    Json doc = parse(FileText(path, kind).view());
    if (!known_config_file(path.filename().string())) drop_damaged_numbers(path.string(), doc);
    return doc;
  }
  try {
    Json doc = parse(FileText(path, kind).view());
    // Every configuration and settings file is a record: read as one, a list would pass for an empty one.
    if (!doc.is_object()) bad_config(path, "the file", "a JSON object", doc);
    check_config_ranges(path, doc);
    return doc;
  } catch (const std::exception& e) {
    report_damaged_config(path, e);
    throw;
  }
}

Json parse_json_pruned(std::string_view text, const JsonKeyFilter& keep, std::string_view source) {
  return parse_checked(text, source, &keep);
}

Json load_json_file_or(const std::filesystem::path& path, const Json& fallback) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return fallback;
  Json j = load_json_file(path);
  if ((fallback.is_object() && !j.is_object()) || (fallback.is_array() && !j.is_array()))
    throw ValueError("Invalid " + path.string() + ": expected a JSON " + (fallback.is_object() ? "object" : "list"));
  return j;
}

std::shared_ptr<const Json> load_json_file_shared(const std::filesystem::path& path) {
  // Files of folders that are gone (finished runs, test folders) are let go as new ones come.
  static SharedBuilds<FileIdentity, Json> builds(64, [](const std::string& key) { return !file_identity(key); });
  note_json_read(path);
  const auto identity = file_identity(path);
  if (!identity) return std::make_shared<const Json>(load_json_file(path));
  // A file rewritten while it was read is not kept: the next call reads it again.
  return builds.get(
      path.string(), *identity, [&] { return std::make_shared<const Json>(load_json_file(path)); },
      [&] { return file_identity(path) == identity; });
}

void write_json_file(const std::filesystem::path& path, const Json& value, const JsonStyle& style) {
  write_json_file(path, value, {}, style);
}

void write_json_file(const std::filesystem::path& path, const Json& value, const std::vector<DeferredArray>& deferred,
                     const JsonStyle& style) {
  AtomicFile file(path);
  std::string text;
  Emitter e(text, style);
  e.sink = &file;
  for (const DeferredArray& d : deferred) e.deferred.emplace(d.place, &d);
  e.value(value, 0);
  if (style.trailing_newline) text.push_back('\n');
  file.write(text);
  file.commit();
}

void reserve_members(Json& record, std::size_t members) {
  if (!record.is_object()) return;
  auto& list = static_cast<Json::object_t::Container&>(record.get_ref<Json::object_t&>());
  if (list.capacity() >= members) return;
  Json::object_t::Container grown;
  grown.reserve(members);
  for (auto& m : list) grown.emplace_back(m.first, std::move(m.second));
  list = std::move(grown);
}

const Json* jfind(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& jget(const Json& obj, std::string_view key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

std::optional<std::string> jstr(const Json& obj, std::string_view key) {
  const Json* v = jfind(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> jnum(const Json& obj, std::string_view key) {
  const Json* v = jfind(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

namespace {

// A whole number held as an integer or an integral float, within 64 bits.
std::optional<int64_t> whole_of(const Json* v) {
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // -2^63 is exact; 2^63 is already out of range.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> jint(const Json& obj, std::string_view key) {
  const Json* v = jfind(obj, key);
  if (!v) return std::nullopt;
  return whole_of(v);
}

std::optional<bool> jbool(const Json& obj, std::string_view key) {
  const Json* v = jfind(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::string jstr_or(const Json& obj, std::string_view key, std::string fallback) {
  auto v = jstr(obj, key);
  return v ? std::move(*v) : std::move(fallback);
}

double jnum_or(const Json& obj, std::string_view key, double fallback) {
  return jnum(obj, key).value_or(fallback);
}

int64_t jint_or(const Json& obj, std::string_view key, int64_t fallback) {
  return jint(obj, key).value_or(fallback);
}

bool jbool_or(const Json& obj, std::string_view key, bool fallback) {
  return jbool(obj, key).value_or(fallback);
}

const Json& unwrap_value(const Json& v) {
  if (v.is_object()) {
    auto it = v.find("value");
    if (it != v.end()) return *it;
  }
  return v;
}


void require_config_object(const Json& v, const std::filesystem::path& file, std::string_view key) {
  if (!v.is_object()) bad_config(file, key, "an object", v);
}

void check_config_content(const std::filesystem::path& file, const std::function<void()>& check) {
  const std::string where = "Invalid configuration in " + file.string() + ": ";
  // Named where it is found: a reader that carries on without the file still says so on the console.
  auto damaged = [&](const std::string& text) {
    ValueError error(text);
    report_damaged_config(file, error);
    return error;
  };
  try {
    check();
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::Key) throw damaged(where + "key " + e.text() + " is missing");
    if (e.kind() == ErrorKind::Value && e.text().starts_with(where)) {
      report_damaged_config(file, e);
      throw;
    }
    if (e.kind() == ErrorKind::Value || e.kind() == ErrorKind::Type) throw damaged(where + e.text());
    throw;
  } catch (const nlohmann::json::exception& e) {
    throw damaged(where + plain_value_error(e));
  }
}

void require_config_members(const Json& config, const std::filesystem::path& file,
                            std::initializer_list<std::pair<const char*, ConfigKind>> members) {
  require_config_object(config, file, "the file");
  for (const auto& [key, kind] : members) {
    const auto it = config.find(key);
    if (it == config.end()) throw ValueError("Invalid configuration in " + file.string() + ": " + key + " is missing");
    const Json& v = *it;
    switch (kind) {
      case ConfigKind::Number:
        if (!v.is_number()) bad_config(file, key, "a number", v);
        break;
      case ConfigKind::Text:
        if (!v.is_string()) bad_config(file, key, "a text", v);
        break;
      case ConfigKind::List:
        if (!v.is_array()) bad_config(file, key, "a list", v);
        break;
      case ConfigKind::Object:
        if (!v.is_object()) bad_config(file, key, "an object", v);
        break;
    }
  }
}

int64_t config_whole(const Json& v, const std::filesystem::path& file, std::string_view key, int64_t min,
                     int64_t max) {
  const std::string expected = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  std::optional<int64_t> n;
  if (v.is_number()) n = whole_of(&v);
  if (!n || *n < min || *n > max) bad_config(file, key, expected, v);
  return *n;
}

std::string value_text(const Json& v) {
  std::string out;
  append_py_str(out, v);
  return out;
}

void append_value_text(std::string& out, const Json& v) { append_py_str(out, v); }

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;  // NaN is true, as in Python
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    case Json::value_t::binary:
      return !v.get_binary().empty();
  }
  return false;
}

}  // namespace fmk
