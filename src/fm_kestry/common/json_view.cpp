/*
 * Reads JSON in a forward scan that builds only the values a caller keeps and checks the syntax of
 * the rest. Where the scan cannot settle something it throws Unsure, and its callers turn to the
 * library's parser or return no view. For a big list the scan notes where each record and wanted
 * field lies, the filter picks records by their field, and the picked ones are parsed in slices.
 * File reads hold those places as offsets under the file's identity, so that a later read can do
 * without the scan. Views point into the text and last no longer than it does.
 */
#include "fm_kestry/common/json_view.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/shared_builds.hpp"

namespace fmk {

namespace {

// Deeper text, and numbers longer than this or with a longer exponent (which might overflow), are left
// to the library's parser.
constexpr int kScanDepth = 64;
// With at most 200 characters and two exponent digits a number stays below 1e200 * 1e99 = 1e299,
// under a double's limit of about 1.8e308, so the strtod in number_value cannot overflow.
constexpr std::ptrdiff_t kNumberLength = 200;
constexpr int kExponentDigits = 2;

struct Unsure {};  // the scan leaves the text to parse_json_pruned

bool digit(char c) { return c >= '0' && c <= '9'; }

// Appends `cp` in as few bytes as hold it: U+20AC takes the three-byte branch and gives E2 82 AC.
// string() has already joined surrogate pairs, so `cp` is no surrogate and at most 0x10FFFF.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One pass by recursive descent. A method that reads a value starts with `p_` on its first byte
// and leaves it just past its last, so the space around a value is the caller's concern. After an
// Unsure the scan stands halfway through the text and has to be dropped.
class Scan {
 public:
  // `spare`: room for members the caller adds to the outermost record (a growing record copies its keys).
  Scan(std::string_view text, const JsonKeyFilter* keep, size_t spare = 0)
      : p_(text.data()), end_(text.data() + text.size()), keep_(keep), spare_(spare) {}

  Json document() {
    space();
    Json out = value(0);
    finish();
    return out;
  }

  // Locates the member `wanted` instead of building it, without asking the filter about it; the
  // other members go through keep_member. The views returned point into the scanned text.
  JsonListView list_view(std::string_view wanted, const std::vector<std::string_view>& fields) {
    JsonListView out;
    std::vector<std::pair<std::string, Json>> kept;
    space();
    if (peek() != '{') throw Unsure{};
    members(1, [&](const std::string& key, int depth) {
      if (key != wanted) return keep_member(kept, key, depth);
      // A repeated key replaces what the earlier one left: for {"a":[1,2],"a":5} with `a` wanted,
      // both items go and `listed` ends false.
      out.items.clear();
      out.fields.clear();
      out.listed = peek() == '[';
      if (!out.listed) return skip(depth);
      elements(depth + 1, [&](int inner) {
        const char* start = p_;
        // An element that is no record gets its empty views too, which keeps `fields` in step with
        // `items`. The outer vector does not grow while `found` refers into it.
        std::vector<std::string_view>& found = out.fields.emplace_back(fields.size());
        if (peek() != '{') {
          skip(inner);
        } else {
          members(inner + 1, [&](const std::string& field, int d) {
            // The colon and the space after it are already passed, so the view holds the value's
            // text alone. A later member of the same name overwrites it.
            const char* at = p_;
            skip(d);
            for (size_t f = 0; f < fields.size(); ++f)
              if (field == fields[f]) found[f] = std::string_view(at, static_cast<size_t>(p_ - at));
          });
        }
        out.items.emplace_back(start, static_cast<size_t>(p_ - start));
      });
    });
    finish();
    out.rest = record(kept);
    return out;
  }

 private:
  // Without this check a text such as {} x would pass as a whole document.
  void finish() {
    space();
    if (p_ != end_) throw Unsure{};
  }
  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Throws at the end of the text, so the byte may be read through `*p_` right after a peek, as
  // number() does.
  char peek() const {
    if (p_ == end_) throw Unsure{};
    return *p_;
  }
  void expect(char c) {
    if (p_ == end_ || *p_ != c) throw Unsure{};
    ++p_;
  }
  // What follows the word is not looked at: the x in truex fails at the caller's check for a
  // comma, a bracket or the end.
  void literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) throw Unsure{};
    p_ += word.size();
  }

  // The members of the object at `p_` (`depth` counting it), each value read by `member(key, depth)`.
  // Without `keys` the keys are only checked, and `member` gets an empty one.
  template <class Member>
  void members(int depth, Member&& member, bool keys = true) {
    if (depth > kScanDepth) throw Unsure{};
    ++p_;
    space();
    if (peek() == '}') {
      ++p_;
      return;
    }
    // One buffer serves all the keys of this object, so `member` has to copy a key it wants to
    // keep.
    std::string key;
    for (;;) {
      space();
      if (peek() != '"') throw Unsure{};
      key.clear();
      string(keys ? &key : nullptr);
      space();
      expect(':');
      space();
      member(key, depth);
      space();
      const char c = peek();
      ++p_;
      if (c == '}') return;
      // After a comma the loop demands another quote, so {"a":1,} is refused at its closing brace.
      if (c != ',') throw Unsure{};
    }
  }
  template <class Element>
  void elements(int depth, Element&& element) {
    if (depth > kScanDepth) throw Unsure{};
    ++p_;
    space();
    if (peek() == ']') {
      ++p_;
      return;
    }
    for (;;) {
      space();
      element(depth);
      space();
      const char c = peek();
      ++p_;
      if (c == ']') return;
      // After a trailing comma `element` starts on the closing bracket, which number() refuses.
      if (c != ',') throw Unsure{};
    }
  }

  // `depth`: the containers open around the value.
  Json value(int depth) {
    switch (peek()) {
      case '{': {
        std::vector<std::pair<std::string, Json>> kept;
        members(depth + 1, [&](const std::string& key, int d) { keep_member(kept, key, d); });
        // Only the outermost record gets the spare room; nested ones are reserved to their exact
        // size.
        return record(kept, depth == 0 ? spare_ : 0);
      }
      case '[': {
        Json::array_t items;
        elements(depth + 1, [&](int d) { items.push_back(value(d)); });
        return Json(std::move(items));
      }
      case '"': {
        std::string s;
        string(&s);
        return Json(std::move(s));
      }
      case 't': literal("true"); return Json(true);
      case 'f': literal("false"); return Json(false);
      case 'n': literal("null"); return Json(nullptr);
      default: return number_value();
    }
  }

  void keep_member(std::vector<std::pair<std::string, Json>>& kept, const std::string& key, int depth) {
    // The filter is asked before the value is read, so a refused value costs no more than the
    // check in skip(). Depth 1 means the outermost record's own members.
    if (keep_ && !(*keep_)(depth, key)) return skip(depth);
    Json v = value(depth);
    kept.emplace_back(key, std::move(v));
  }

  // Accepts and refuses the same text as value() but builds nothing. Keys inside are checked
  // without being decoded, and the filter is not asked about them.
  void skip(int depth) {
    switch (peek()) {
      case '{': return members(depth + 1, [&](const std::string&, int d) { skip(d); }, false);
      case '[': return elements(depth + 1, [&](int d) { skip(d); });
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: number(nullptr); return;
    }
  }

  // A key given twice keeps its first place and its last value, as the parsers do.
  static Json record(std::vector<std::pair<std::string, Json>>& members, size_t spare = 0) {
    Json out = Json::object();
    // The vector beneath the ordered map: its emplace_back appends without the search through the
    // earlier keys that the map's own insertion makes. Repeats are found through `at` instead.
    auto& list = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    list.reserve(members.size() + spare);
    std::unordered_map<std::string_view, size_t> at;
    for (auto& [k, v] : members) {
      if (const auto it = at.find(k); it != at.end()) {
        // {"a":1,"b":2,"a":3} thus gives a as 3, followed by b as 2.
        list[it->second].second = std::move(v);
        continue;
      }
      list.emplace_back(std::move(k), std::move(v));
      at.emplace(list.back().first, list.size() - 1);  // reserved: the keys stay where they are
    }
    return out;
  }

  // The string at `p_`, decoded into `out` unless null; what the library's lexer refuses is unsure.
  void string(std::string* out) {
    ++p_;
    // Start of the bytes that go to `out` unchanged, UTF-8 sequences included. They are copied in
    // one piece at the closing quote or the next escape, after which a new run begins.
    const char* run = p_;
    for (;;) {
#ifdef __SSE2__
      // Sixteen plain bytes a step: big reports are mostly keys and short texts passed over.
      while (end_ - p_ >= 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        // Signed, a byte from 0x80 on is below 0x20 as well.
        const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(w, _mm_set1_epi8(0x20)),
                                          _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')),
                                                       _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))));
        if (const int mask = _mm_movemask_epi8(stop)) {
          // The lowest set bit belongs to the first byte to stop at: a mask of binary 1000 moves
          // `p_` on by 3. The byte loop below then ends at once on that byte.
          p_ += __builtin_ctz(static_cast<unsigned>(mask));
          break;
        }
        p_ += 16;
      }
#endif
      // Takes the last bytes of the text, too few for a step of sixteen, and every byte where SSE2
      // is not there.
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) throw Unsure{};
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) out->append(run, p_);
        ++p_;
        return;
      }
      if (c < 0x20) throw Unsure{};
      if (c >= 0x80) {
        p_ += utf8_length();
        continue;
      }
      if (out) out->append(run, p_);
      ++p_;
      const char e = peek();
      ++p_;
      char plain = 0;
      switch (e) {
        case '"': case '\\': case '/': plain = e; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            expect('\\');
            expect('u');
            const uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw Unsure{};
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A half without its partner is unsure.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw Unsure{};
          }
          if (out) append_utf8(*out, cp);
          break;
        }
        default: throw Unsure{};
      }
      if (plain && out) out->push_back(plain);
      run = p_;
    }
  }
  uint32_t hex4() {
    if (end_ - p_ < 4) throw Unsure{};
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      v <<= 4;
      if (digit(c)) v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else throw Unsure{};
    }
    return v;
  }
  // The length of the well-formed UTF-8 sequence at `p_` (RFC 3629, as the library's lexer checks it).
  size_t utf8_length() const {
    const auto at = [&](std::ptrdiff_t i) {
      // A sequence cut off by the end of the text is unsure, and no byte beyond it is read.
      if (end_ - p_ <= i) throw Unsure{};
      return static_cast<unsigned char>(p_[i]);
    };
    const auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
    const unsigned char c = at(0);
    // The bytes 80 to C1 and F5 to FF begin no well-formed sequence, so they match no branch and
    // reach the throw.
    if (in(c, 0xC2, 0xDF)) {
      if (in(at(1), 0x80, 0xBF)) return 2;
    } else if (in(c, 0xE0, 0xEF)) {
      // The narrower second byte rules out overlong forms after E0 (E0 80 80 would be zero in
      // three bytes) and surrogates after ED (ED A0 80 would be U+D800).
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (in(at(1), lo, hi) && in(at(2), 0x80, 0xBF)) return 3;
    } else if (in(c, 0xF0, 0xF4)) {
      // In the same way F0 needs 90 or more, as less would fit three bytes, and F4 stops at 8F,
      // the end of Unicode at U+10FFFF.
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)) return 4;
    }
    throw Unsure{};
  }

  // The number at `p_` as written; `fraction` tells whether it has a fraction or an exponent.
  std::string_view number(bool* fraction) {
    const char* start = p_;
    bool real = false;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (peek() == '0') {
      // Nothing more is taken after a leading zero: in 01 the 1 is left to the caller, which finds
      // neither a comma nor an end there and gives up.
      ++p_;
    } else if (digit(*p_)) {
      while (p_ < end_ && digit(*p_)) ++p_;
    } else {
      throw Unsure{};
    }
    if (p_ < end_ && *p_ == '.') {
      real = true;
      ++p_;
      if (!digit(peek())) throw Unsure{};
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      real = true;
      ++p_;
      if (peek() == '+' || *p_ == '-') ++p_;
      if (!digit(peek())) throw Unsure{};
      const char* digits = p_;
      while (p_ < end_ && digit(*p_)) ++p_;
      // Digits count as written, so even 1e007 goes to the library.
      if (p_ - digits > kExponentDigits) throw Unsure{};
    }
    if (p_ - start > kNumberLength) throw Unsure{};
    if (fraction) *fraction = real;
    return {start, static_cast<size_t>(p_ - start)};
  }
  // As the library reads numbers: a whole number as unsigned (or signed when negative) while it fits,
  // anything else as a double.
  Json number_value() {
    bool real = false;
    const std::string_view t = number(&real);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (!real) {
      if (t.front() == '-') {
        int64_t v = 0;
        if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return Json(v);
      } else {
        uint64_t v = 0;
        // 18446744073709551615 still fits; one more makes from_chars report a range error, and the
        // number is read as a double below.
        if (const auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return Json(v);
      }
    }
    // strtod reads up to a terminating zero, which a view into the middle of a text does not have.
    const std::string copy(t);
    return Json(std::strtod(copy.c_str(), nullptr));
  }

  // The next byte to read; it never passes `end_`.
  const char* p_;
  const char* end_;
  // The caller's own filter, not a copy, so it has to outlive the scan; null keeps every member.
  const JsonKeyFilter* keep_;
  size_t spare_;
};

}  // namespace

namespace {
Json view_or_library(std::string_view text, const JsonKeyFilter& keep, std::string_view source, size_t spare) {
  try {
    return Scan(text, &keep, spare).document();
  } catch (const Unsure&) {
    // Starts again from the first byte, so the filter may be asked twice about one key and has to
    // answer alike. The record made here gets no spare room.
    return parse_json_pruned(text, keep, source);
  }
}
}  // namespace

Json parse_json_view(std::string_view text, const JsonKeyFilter& keep, std::string_view source) {
  return view_or_library(text, keep, source, 0);
}

Json load_json_file_view(const std::filesystem::path& path) {
  const auto all = [](int, std::string_view) { return true; };
  return load_checked_json(path, [&](std::string_view text) { return parse_json_view(text, all, path.string()); });
}

std::optional<JsonListView> json_list_view(std::string_view text, std::string_view key,
                                           const std::vector<std::string_view>& fields, const JsonKeyFilter& keep) {
  try {
    // The whole text is scanned, so a fault behind the list also leaves the caller without a view.
    return Scan(text, &keep).list_view(key, fields);
  } catch (const Unsure&) {
    return std::nullopt;
  }
}

namespace {

// Runs `work(begin, end)` over [0, n) in slices on up to four threads (one for short lists); the first
// error of a slice is rethrown.
template <class Work>
void in_slices(size_t n, Work&& work) {
  const size_t threads = n < 2000 ? 1 : std::min<size_t>(usable_cores(), 4);
  // Rounded up so that no element is left over: 2001 elements on four threads give 501 a slice,
  // the last one taking 1503 to 2001.
  const size_t per = (n + threads - 1) / threads;
  std::vector<std::exception_ptr> errors(threads);
  auto slice = [&](size_t t) {
    try {
      work(t * per, std::min(n, (t + 1) * per));
    } catch (...) {
      // An exception that leaves a thread's function ends the program, so it is held here until
      // the join. Each slice has its own slot and needs no lock.
      errors[t] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  // Reserved so that push_back does not reallocate, and cannot fail, while it holds a running
  // thread.
  pool.reserve(threads);
  size_t started = 1;
  try {
    // `started` is captured by value because the loop changes it while threads begin. If a start
    // fails it stays at the first slice without a thread.
    for (; started < threads; ++started) pool.push_back(start_thread([&slice, started] { slice(started); }));
  } catch (const std::system_error&) {
    // No thread to be had: this one takes the slices left.
  }
  slice(0);
  for (size_t t = started; t < threads; ++t) slice(t);
  // The threads use `slice`, `errors` and `work` by reference, so they must all have ended before
  // this function returns or rethrows.
  for (std::thread& th : pool) th.join();
  // First by place in the list, not by time, so the same input reports the same slice's error.
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// The parsed document's list sifted as the scanned one is.
void sift(const Json& rest, Json& list, const JsonListFilter& filter) {
  Json kept = Json::array();
  for (Json& record : list) {
    if (filter.want) {
      // Stays null for an element that is no record or lacks the field. A field that is present as
      // null gives a pointer to a null value, the same distinction the scanned path makes.
      const Json* value = nullptr;
      if (record.is_object())
        if (auto it = record.find(std::string(filter.field)); it != record.end()) value = &*it;
      if (!filter.want(rest, value)) continue;
    }
    if (filter.keys && record.is_object()) {
      Json slim = Json::object();
      for (auto it = record.begin(); it != record.end(); ++it)
        if (std::find(filter.keys->begin(), filter.keys->end(), it.key()) != filter.keys->end())
          slim[it.key()] = std::move(it.value());
      record = std::move(slim);
    }
    kept.push_back(std::move(record));
  }
  list = std::move(kept);
}

}  // namespace

namespace {

// The fields a list's scan notes for `filter` (see JsonListFilter::field).
std::vector<std::string_view> scan_fields(const JsonListFilter& filter) {
  if (filter.field.empty()) return {};
  return {filter.field};
}

// parse_json_list's document from the text and its scan.
Json list_from_view(std::string_view text, std::optional<JsonListView> view, std::string_view key,
                    const JsonListFilter& filter, std::string_view source) {
  const auto all = [](int, std::string_view) { return true; };
  if (!view || !view->listed) {  // not the shape the scan knows: parse it whole (and report any fault)
    Json doc = parse_json(text, source);
    if (doc.is_object())
      if (auto list = doc.find(key); list != doc.end() && list->is_array()) {
        // The list is moved out and erased before the sifting so that `want` sees the document
        // without it, as it sees the scan's `rest`. Setting it again afterwards makes it the last
        // member here too.
        Json records = std::move(*list);
        doc.erase(list);
        sift(doc, records, filter);
        doc[std::string(key)] = std::move(records);
      }
    return doc;
  }
  std::vector<std::string_view> wanted;
  for (size_t i = 0; i < view->items.size(); ++i) {
    if (filter.want) {
      // A filter with `want` has to name a `field`, the one that scan_fields asked for. The text
      // of a present value has at least one byte, so an empty view means that the field is absent.
      const std::string_view value = view->fields[i][0];
      const Json parsed = value.empty() ? Json() : parse_json_view(value, all, source);
      if (!filter.want(view->rest, value.empty() ? nullptr : &parsed)) continue;
    }
    wanted.push_back(view->items[i]);
  }
  // The scan of a record counts its own members as depth 1; whatever lies deeper in a kept member
  // stays whole. `keys` is only read when the filter is used, and the slices use it only when
  // `keys` is set.
  const JsonKeyFilter member = [&](int depth, std::string_view k) {
    return depth != 1 || std::find(filter.keys->begin(), filter.keys->end(), k) != filter.keys->end();
  };
  // Sized beforehand, so each thread writes to its own places and the records keep their order
  // without a lock.
  Json::array_t records(wanted.size());
  in_slices(wanted.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      records[i] = view_or_library(wanted[i], filter.keys ? member : all, source, filter.spare_members);
  });
  // Moved only now, since `want` reads `rest` for each record above.
  Json doc = std::move(view->rest);
  doc[std::string(key)] = Json(std::move(records));
  return doc;
}

// Where a scan found the list's records and their fields in a file's text, by offset: the same file
// mapped again reads them without a scan.
struct ListExtents {
  // False also records a scan that gave up, so that outcome can be shared like any other.
  bool vouched = false;
  Json rest;
  bool listed = false;
  std::vector<std::pair<size_t, size_t>> items;   // offset, size
  std::vector<std::pair<size_t, size_t>> fields;  // per item, per field (size 0: absent)
};

std::shared_ptr<const ListExtents> extents_of(std::string_view text, std::string_view key,
                                              const std::vector<std::string_view>& fields) {
  auto out = std::make_shared<ListExtents>();
  const auto all = [](int, std::string_view) { return true; };
  std::optional<JsonListView> view = json_list_view(text, key, fields, all);
  if (!view) return out;
  out->vouched = true;
  out->rest = std::move(view->rest);
  out->listed = view->listed;
  // An absent field has a view that does not point into the text, so its offset is set to 0 and
  // not computed.
  const auto at = [&](std::string_view part) {
    return std::pair<size_t, size_t>(part.empty() ? 0 : static_cast<size_t>(part.data() - text.data()), part.size());
  };
  out->items.reserve(view->items.size());
  out->fields.reserve(view->items.size() * fields.size());
  for (size_t i = 0; i < view->items.size(); ++i) {
    out->items.push_back(at(view->items[i]));
    // The fields lie flat, item after item: with two fields, those of item 3 are at 6 and 7.
    for (size_t f = 0; f < fields.size(); ++f) out->fields.push_back(at(view->fields[i][f]));
  }
  return out;
}

}  // namespace

Json parse_json_list(std::string_view text, std::string_view key, const JsonListFilter& filter, std::string_view source) {
  const auto all = [](int, std::string_view) { return true; };
  return list_from_view(text, json_list_view(text, key, scan_fields(filter), all), key, filter, source);
}

JsonListFileView json_list_file_view(const std::filesystem::path& path, std::string_view key,
                                     const std::vector<std::string_view>& fields) {
  // Files of folders that are gone (finished runs, test folders) are let go as new ones come.
  static SharedBuilds<FileIdentity, ListExtents> scans(16, [](const std::string& name) {
    return !file_identity(name.substr(0, name.find('\n')));
  });
  note_json_read(path);
  JsonListFileView out;
  // Taken before the file is opened and compared again afterwards: only when both agree does the
  // text belong to this identity.
  const auto before = file_identity(path);
  out.file = std::make_unique<FileText>(path, json_read_kind(path));
  const std::string_view text = out.file->view();
  std::shared_ptr<const ListExtents> extents;
  // A file replaced while it was mapped is not known to be either version: scanned, and not kept.
  if (!before || file_identity(path) != before) {
    extents = extents_of(text, key, fields);
  } else {
    // The path stands first because the check given to `scans` cuts the name at its first newline
    // to get it back. The key and the fields follow, as the layout of the extents depends on both.
    std::string name = path.string() + '\n' + std::string(key);
    for (std::string_view f : fields) (name += '\n') += f;
    extents = scans.get(
        name, *before, [&] { return extents_of(text, key, fields); }, [] { return true; });
  }
  // Without a view the caller still has the text, which list_from_view then parses whole.
  if (!extents->vouched) return out;
  JsonListView& view = out.view.emplace();
  // Copied, not moved: the extents are shared with other readers of the same version.
  view.rest = extents->rest;
  view.listed = extents->listed;
  const auto part = [&](const std::pair<size_t, size_t>& at) { return text.substr(at.first, at.second); };
  view.items.reserve(extents->items.size());
  view.fields.reserve(extents->items.size());
  for (size_t i = 0; i < extents->items.size(); ++i) {
    view.items.push_back(part(extents->items[i]));
    auto& own = view.fields.emplace_back();
    for (size_t f = 0; f < fields.size(); ++f) own.push_back(part(extents->fields[i * fields.size() + f]));
  }
  return out;
}

Json load_json_list_file(const std::filesystem::path& path, std::string_view key, const JsonListFilter& filter) {
  // `file` has to stay until the document is built, as the view points into its text. The document
  // holds its own copies and may outlive it.
  JsonListFileView file = json_list_file_view(path, key, scan_fields(filter));
  Json doc = list_from_view(file.file->view(), std::move(file.view), key, filter, path.string());
  // As load_json_file reads a run file: a number beyond any the save gives is named and left out.
  if (json_read_kind(path) != ReadKind::Config) drop_damaged_numbers(path.string(), doc);
  return doc;
}

}  // namespace fmk
