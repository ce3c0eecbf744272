// Reading staff.json fast: the large world's file holds about 44,000 records (some 75 MB), and a
// whole-document parse alone takes most of a second. The records are located by a light scan, then
// parsed on a few threads (or, for the managed club only, just those few).
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/staff/staff.hpp"

namespace fmk::staff {

namespace {

struct Span {
  size_t begin = 0, end = 0;
};

// A scanner over JSON text that finds the extent of values without building them. It returns
// false on anything it does not understand; the caller then parses the whole text, which reports
// the fault properly.
class Scanner {
  static constexpr std::array<bool, 256> kStructural = [] {
    std::array<bool, 256> t{};
    for (const char c : {'"', '{', '[', '}', ']'}) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();

 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void ws(size_t& i) const {
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\n' || s_[i] == '\r' || s_[i] == '\t')) ++i;
  }
  bool string(size_t& i) const {  // at the opening quote; leaves i past the closing one
    if (i >= s_.size() || s_[i] != '"') return false;
    const size_t start = ++i;
    while (i < s_.size()) {
      const void* hit = std::memchr(s_.data() + i, '"', s_.size() - i);
      if (!hit) return false;
      const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
      size_t b = q;
      while (b > start && s_[b - 1] == '\\') --b;
      i = q + 1;
      if ((q - b) % 2 == 0) return true;  // not escaped
    }
    return false;
  }
  bool value(size_t& i) const {  // leaves i just past the value
    ws(i);
    if (i >= s_.size()) return false;
    const char c = s_[i];
    if (c == '"') return string(i);
    if (c != '{' && c != '[') {
      const size_t start = i;
      while (i < s_.size() && s_[i] != ',' && s_[i] != '}' && s_[i] != ']' && s_[i] != ' ' && s_[i] != '\n' &&
             s_[i] != '\r' && s_[i] != '\t')
        ++i;
      return i > start;
    }
    int depth = 0;
    for (; i < s_.size(); ++i) {
      const char d = s_[i];
      if (!kStructural[static_cast<unsigned char>(d)]) continue;  // most bytes are digits, commas, letters
      if (d == '"') {
        if (!string(i)) return false;
        --i;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return ++i, true;
      }
    }
    return false;
  }
  // Calls f(key span without quotes, value span) for each member of the object at i.
  template <class F>
  bool members(size_t& i, F&& f) const {
    ws(i);
    if (i >= s_.size() || s_[i] != '{') return false;
    ++i;
    ws(i);
    if (i < s_.size() && s_[i] == '}') return ++i, true;
    while (true) {
      ws(i);
      const size_t k = i;
      if (!string(i)) return false;
      const Span key{k + 1, i - 1};
      ws(i);
      if (i >= s_.size() || s_[i] != ':') return false;
      ++i;
      ws(i);
      const size_t v = i;
      if (!value(i)) return false;
      f(key, Span{v, i});
      ws(i);
      if (i < s_.size() && s_[i] == ',') {
        ++i;
        continue;
      }
      if (i < s_.size() && s_[i] == '}') return ++i, true;
      return false;
    }
  }
  // The spans of the items of the list at i.
  bool items(size_t& i, std::vector<Span>& out) const {
    ws(i);
    if (i >= s_.size() || s_[i] != '[') return false;
    ++i;
    ws(i);
    if (i < s_.size() && s_[i] == ']') return ++i, true;
    while (true) {
      ws(i);
      const size_t v = i;
      if (!value(i)) return false;
      out.push_back({v, i});
      ws(i);
      if (i < s_.size() && s_[i] == ',') {
        ++i;
        continue;
      }
      if (i < s_.size() && s_[i] == ']') return ++i, true;
      return false;
    }
  }
  std::string_view at(Span sp) const { return s_.substr(sp.begin, sp.end - sp.begin); }

 private:
  std::string_view s_;
};

// Parses each span on up to four threads; with `keys`, a record keeps only those members.
std::vector<Json> parse_all(const Scanner& scan, std::string_view text, const std::vector<Span>& spans,
                            const std::vector<std::string_view>* keys, const fs::path& path) {
  std::vector<Json> out(spans.size());
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  const size_t per = (spans.size() + threads - 1) / std::max<size_t>(threads, 1);
  std::vector<std::exception_ptr> errors(threads);
  auto work = [&](size_t t) {
    try {
      std::string kept;
      for (size_t k = t * per; k < std::min(spans.size(), (t + 1) * per); ++k) {
        std::string_view record = scan.at(spans[k]);
        if (keys && !record.empty() && record.front() == '{') {
          kept.assign(1, '{');
          size_t j = spans[k].begin;
          scan.members(j, [&](Span key, Span value) {
            if (std::find(keys->begin(), keys->end(), scan.at(key)) == keys->end()) return;
            if (kept.size() > 1) kept += ',';
            kept.append(text.substr(key.begin - 1, value.end - key.begin + 1));
          });
          kept += '}';
          record = kept;
        }
        out[k] = parse_json(record, path.string());
      }
    } catch (...) {
      errors[t] = std::current_exception();
    }
  };
  if (spans.size() < 2000 || threads == 1) {
    for (size_t t = 0; t < threads; ++t) work(t);
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
  return out;
}

// A file of another shape (a list, a staff entry that is no list, a club id that is no id) would read
// as a club without staff: refused, naming the file.
void check_head(const Json& head, const fs::path& path) {
  if (auto wrong = wrong_shape(head, {{"staff", JsonKind::List}, {"managed_club_uid", JsonKind::Id}}))
    throw ValueError("Invalid " + path.string() + ": " + *wrong);
}

}  // namespace

void read_staff_file(const fs::path& path, bool managed_only, const std::vector<std::string_view>* keys, Json& head,
                     Json& staff) {
  const FileText file(path);  // mapped: the large world's file is some 75 MB
  const std::string_view text = file.view();
  const Scanner scan(text);
  size_t i = 0;
  std::string head_text = "{";
  std::vector<Span> records;
  bool have_staff = false, ok = true;
  ok = scan.members(i, [&](Span key, Span value) {
    if (!ok) return;
    if (scan.at(key) == "staff") {
      if (have_staff) ok = false;  // a repeated key: the whole parse decides which one holds
      have_staff = true;
      if (text[value.begin] == '[') {
        size_t j = value.begin;
        ok = ok && scan.items(j, records);
        return;
      }
    }
    if (head_text.size() > 1) head_text += ',';
    head_text.append(text.substr(key.begin - 1, value.end - key.begin + 1));
  }) && ok;
  if (ok) {
    scan.ws(i);
    ok = i == text.size();
  }
  staff = Json::array();
  if (!ok) {  // not the shape the scanner knows: parse it whole (and report any fault)
    Json doc = parse_json(text, path.string());
    Json* list = doc.is_object() && doc.contains("staff") ? &doc["staff"] : nullptr;
    if (list && list->is_array()) {
      staff = std::move(*list);
      doc.erase("staff");
    }
    head = std::move(doc);
    check_head(head, path);
    return;
  }
  head = parse_json(head_text + "}", path.string());
  check_head(head, path);
  {
    if (managed_only) {
      // Only the managed club's records: find each one's club_uid without parsing the rest.
      const Json& managed = jget(head, "managed_club_uid");
      std::vector<Span> kept;
      if (!managed.is_null()) {
        const std::string managed_text = value_text(managed);
        for (const Span& r : records) {
          size_t j = r.begin;
          std::optional<Span> club;
          if (!scan.members(j, [&](Span key, Span value) {
                if (scan.at(key) == "club_uid") club = value;
              }))
            continue;
          if (club && value_text(parse_json(scan.at(*club), path.string())) == managed_text) kept.push_back(r);
        }
      }
      records = std::move(kept);
    }
    for (Json& r : parse_all(scan, text, records, keys, path)) staff.push_back(std::move(r));
  }
}

}  // namespace fmk::staff
