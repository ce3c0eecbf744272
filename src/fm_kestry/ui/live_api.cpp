#include "fm_kestry/ui/live_api.hpp"

#include "fm_kestry/ui/frame.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <utf8proc.h>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/shared_builds.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/opposition/plans.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/staff/search.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/json_view.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/board.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/record_text.hpp"
#include "fm_kestry/ui/vantor_page.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/routes.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

fs::path announce_path() {
  fs::path base;
  if (const char* v = std::getenv("LOCALAPPDATA"); v && *v) {
    base = v;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home ? home : "") / ".local" / "share";
  }
  return base / "TamselFM" / "live_api.json";
}

void announce(int port) {
  try {
    using namespace std::chrono;
    Json doc = Json::object();
    doc["port"] = port;
    doc["pid"] = static_cast<int64_t>(::getpid());
    doc["started"] = duration<double>(system_clock::now().time_since_epoch()).count();
    doc["base"] = "http://127.0.0.1:" + std::to_string(port);
    const fs::path file = announce_path();
    fs::create_directories(file.parent_path());
    atomic_write(file, dump_json(doc, JsonStyle{-1, ", ", ": ", false, false, false}));
  } catch (const std::exception&) {
    // The panel is optional; start-up goes on without it.
  }
}

namespace live {

namespace {

// Values under these keys are codes: the cleaning pass leaves them as they are. File names are not
// prose either, so `save`, `following` and `save_path` join them.
const std::unordered_set<std::string>& code_keys() {
  static const std::unordered_set<std::string> keys{
      "code",       "class",      "status",        "decision",      "position",         "severity",
      "formation",  "game_date",  "player_id",     "basis_code",    "matched_by",       "financial_fit",
      "schema_version", "transfer_realism", "save", "following", "save_path"};
  return keys;
}

// Values under these keys are never translated: names, dates, codes and money.
const std::unordered_set<std::string>& keep_keys() {
  static const std::unordered_set<std::string> keys{
      "id",           "age",          "back",          "club",           "code",         "date",
      "lang",         "name",         "save",          "class",          "error",        "title",
      "backup",       "player",       "status",        "players",        "realism",      "starter",
      "decision",     "opponent",     "severity",      "standing",       "formation",    "game_date",
      "player_id",    "save_path",    "basis_code",    "matched_by",     "on_loan_at",   "contract_end",
      "fee_estimate", "managed_club", "financial_fit", "best_incumbent", "schema_version", "transfer_budget",
      "transfer_realism", "wage_room_weekly", "following"};
  return keys;
}

// Replaces every match of `re` by what `with` makes of it.
std::string replace_each(const Regex& re, std::string_view text, const std::function<std::string(const Regex::Match&)>& with) {
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    auto m = re.search(text, at);
    if (!m) break;
    out.append(text.substr(at, m->start - at));
    out += with(*m);
    if (m->end == m->start) {
      if (m->end < text.size()) out += text[m->end];
      at = m->end + 1;
    } else {
      at = m->end;
    }
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string underscores_as_blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

template <class F>
Json walk(const Json& value, const std::string& key, const F& on_text) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = walk(it.value(), it.key(), on_text);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(walk(item, key, on_text));
    return out;
  }
  if (value.is_string()) return on_text(key, value.get_ref<const std::string&>());
  return value;
}

// A non-empty text of the first key that has one.
std::optional<std::string> first_text(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const Json& v = jget(obj, k);
    if (v.is_null()) continue;
    std::string t = readable::value(v);
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

Json unavailable(Json answer, const std::string& reason) {
  answer["status"] = "unavailable";
  answer["reason"] = reason;
  return answer;
}

const Json& map_or_empty(const Json& v) {
  static const Json empty = Json::object();
  return v.is_object() ? v : empty;
}

std::string title_words(const std::string& key) {
  std::string out;
  for (const std::string& word : split(underscores_as_blanks(key), " ")) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    std::string lower = to_lower(word);
    if (!lower.empty() && is_lower_ascii(lower[0])) lower[0] = static_cast<char>(lower[0] - 'a' + 'A');
    out += lower;
  }
  return out;
}

// The need under the name every page gives it (its position and kind), or null.
Json need_position(const std::optional<Json>& need) {
  if (!need) return nullptr;
  if (first_text(*need, {"slot", "position"})) return squad::need_name(*need);
  const auto text = first_text(*need, {"position_label", "role"});
  if (!text) return nullptr;
  return _position_label(Json(*text));
}

}  // namespace

// ---- Small helpers -----------------------------------------------------------------------------

std::optional<std::string> title_name(std::string_view title) {
  const size_t colon = title.rfind(':');
  if (title.empty() || colon == std::string_view::npos) return std::nullopt;
  std::string name = strip(title.substr(0, colon));
  if (name.empty()) return std::nullopt;
  return name;
}

Json _plain(const Json& value) {
  if (!value.is_string()) return value;
  // The pages' own wording: positions by name, phases in words, "from A to B" rather than arrows.
  return _plain_words(value.get<std::string>());
}

Json _money_text(const Json& value) {
  // The pages' one money style.
  if (!value.is_number()) return nullptr;
  return readable::money(value.get<double>());
}

namespace {

// The fold of each code point below U+0800 on its own: such a name folds a character at a time, since
// its decomposition keeps no character that reordering could move past another kept one. A code point
// whose decomposition keeps such a character is left to the whole fold (none among the names seen).
struct ShortFolds {
  std::array<std::string, 0x800> text;
  std::array<bool, 0x800> alone{};
  ShortFolds() {
    for (char32_t cp = 0; cp < 0x800; ++cp) {
      utf8proc_int32_t parts[18];
      int boundclass = 0;
      const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), parts, 18,
                                                         static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT),
                                                         &boundclass);
      if (n < 0 || n > 18) continue;
      bool movable_kept = false;
      for (utf8proc_ssize_t i = 0; i < n; ++i)
        movable_kept = movable_kept || (utf8proc_get_property(parts[i])->combining_class != 0 &&
                                        utf8proc_category(parts[i]) != UTF8PROC_CATEGORY_MN);
      if (movable_kept) continue;
      text[cp] = casefold(fold_marks(to_utf8(std::u32string(1, cp))));
      alone[cp] = true;
    }
  }
};

// The fold of a name of one- and two-byte characters only, a character at a time; none for any other.
std::optional<std::string> short_fold(std::string_view name) {
  static const ShortFolds folds;
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0, n = name.size(); i < n;) {
    char32_t cp = p[i];
    if (cp >= 0x80) {
      if (cp < 0xC2 || cp > 0xDF || i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return std::nullopt;
      cp = ((cp & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else {
      ++i;
    }
    if (!folds.alone[cp]) return std::nullopt;
    out += folds.text[cp];
  }
  return out;
}

}  // namespace

std::string fold_name(std::string_view name) {
  // Plain ASCII has no compatibility forms and no combining marks, and folds by its capitals alone: the
  // common name skips the Unicode tables.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Trimmed first (lowering moves no white space): one copy of the name, not two.
    std::string lower = strip(name);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return lower;
  }
  // Latin, Greek and Cyrillic letters with their accents: from a table made once.
  if (const std::optional<std::string> folded = short_fold(name)) return strip(*folded);
  return strip(casefold(fold_marks(name)));
}

std::vector<std::string> words_of(std::string_view folded) {
  std::vector<std::string> out;
  for (std::string& w : split(folded, " "))
    if (!w.empty()) out.push_back(std::move(w));
  return out;
}

bool same_first_name(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view w) { return w.ends_with('.') ? w.substr(0, w.size() - 1) : w; };
  a = bare(a), b = bare(b);
  if (a.empty() || b.empty()) return false;
  if (a.size() == 1 || b.size() == 1) return a.front() == b.front();
  return a == b;
}

Json read_map(const fs::path& path) {
  auto doc = _read_json(path);
  if (!doc || !doc->is_object()) return Json::object();
  return std::move(*doc);
}

namespace {
// The shared masked copy itself: large reports are read in place, never copied per request.
std::shared_ptr<const Json> shared_map(const fs::path& path) {
  static const auto empty = std::make_shared<const Json>(Json::object());
  auto doc = _read_json_shared(path);
  return doc && doc->is_object() ? doc : empty;
}
}  // namespace

Json save_context(const fs::path& run_dir) { return read_map(run_dir / "save_context.json"); }

Json envelope(const Json& context) {
  Json out = Json::object();
  out["schema_version"] = SCHEMA;
  out["club"] = jget(context, "managed_club_name");
  out["game_date"] = jget(context, "game_date");
  out["analysed_from"] = ANALYSED_FROM;
  return out;
}

Json envelope(const Json& context, const std::string& key, const Json& value) {
  Json out = Json::object();
  out["schema_version"] = SCHEMA;
  out[key] = value;
  out["club"] = jget(context, "managed_club_name");
  out["game_date"] = jget(context, "game_date");
  out["analysed_from"] = ANALYSED_FROM;
  return out;
}

// ---- Row cache ---------------------------------------------------------------------------------

namespace {

// A parsed file of the run directory, kept while its path and identity hold.
template <class T>
struct Cached {
  std::string path;
  FileIdentity identity;
  std::shared_ptr<const T> value;
};

template <class T>
struct FileCache {
  std::shared_mutex lock;
  std::unordered_map<std::string, Cached<T>> entries;  // by file name (and what was read of it)

  void clear() {
    std::unique_lock guard(lock);
    entries.clear();
  }
};

FileCache<PlayerTable>& table_cache() {
  static FileCache<PlayerTable> cache;
  return cache;
}

FileCache<PlayerIndex>& index_cache() {
  static FileCache<PlayerIndex> cache;
  return cache;
}

// The cached parse of run_dir/file, or `load(path)` kept for the next reader under `key`; `empty` when
// the file is missing. A file rewritten while it was read is served but not kept.
template <class T, class Load>
std::shared_ptr<const T> cached(FileCache<T>& cache, const fs::path& run_dir, const std::string& file,
                                const std::string& key, const std::shared_ptr<const T>& empty, const Load& load) {
  const fs::path path = run_dir / file;
  // The kept copy's file as the run directory's: the identity tells the versions apart.
  const std::string named = live_key(path.string());
  const std::optional<FileIdentity> before = file_identity(path);
  if (!before) return empty;
  {
    std::shared_lock guard(cache.lock);
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.path == named && it->second.identity == *before)
      return it->second.value;
  }
  std::shared_ptr<const T> value;
  try {
    value = load(path);
  } catch (const FileNotFoundError&) {
    return empty;  // removed while we looked
  }
  if (const auto after = file_identity(path); after && *after == *before) {
    std::unique_lock guard(cache.lock);
    cache.entries[key] = Cached<T>{named, *before, value};
  }
  return value;
}

std::shared_ptr<const PlayerTable> empty_table() {
  static const auto empty = [] {
    auto t = std::make_shared<PlayerTable>();
    t->table = std::make_shared<const CompactTable>();
    return std::shared_ptr<const PlayerTable>(t);
  }();
  return empty;
}


std::shared_ptr<const PlayerIndex> load_index(const fs::path& path, const std::vector<std::string>& keys) {
  auto out = std::make_shared<PlayerIndex>();
  CsvSpans read = read_csv_spans(path, keys, CsvCells::TextAlways);
  out->file = std::move(read.file);
  out->path = path;
  out->header = read.header;
  out->records = std::move(read.rows);
  out->keys = std::move(read.table);
  return out;
}

}  // namespace

namespace {

std::shared_ptr<const PlayerTable> player_table_over(std::shared_ptr<const CompactTable> table) {
  auto out = std::make_shared<PlayerTable>();
  const int id_col = table->column_index("player_id");
  const int name_col = table->column_index("name");
  const size_t n = table->size();
  out->ids.resize(n);
  out->folded_names.resize(n);
  // Each row's id and folded name stand alone: a big table's second half is done beside the first.
  auto fill = [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) {
      if (id_col >= 0) out->ids[r] = table->at(r, static_cast<size_t>(id_col)).text();
      if (name_col >= 0) out->folded_names[r] = fold_name(table->at(r, static_cast<size_t>(name_col)).text());
    }
  };
  constexpr size_t kHalfAbove = 50000;
  if (n > kHalfAbove) {
    auto second = beside(carry_read_context([&] { fill(n / 2, n); }));
    fill(0, n / 2);
    second.get();
  } else {
    fill(0, n);
  }
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  out->slots.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t r = 0; r < n; ++r) {
    // An id's first row keeps its slot.
    for (size_t i = std::hash<std::string_view>{}(out->ids[r]) & mask;; i = (i + 1) & mask) {
      if (out->slots[i] == 0) {
        out->slots[i] = static_cast<uint32_t>(r + 1);
        break;
      }
      if (out->ids[out->slots[i] - 1] == out->ids[r]) break;
    }
  }
  out->table = std::move(table);
  return out;
}

}  // namespace

std::shared_ptr<const PlayerTable> player_table_of(CompactTable rows) {
  return player_table_over(std::make_shared<const CompactTable>(std::move(rows)));
}

std::optional<size_t> PlayerTable::first_row(std::string_view id) const {
  if (slots.empty()) return std::nullopt;
  const size_t mask = slots.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(id) & mask; slots[i] != 0; i = (i + 1) & mask)
    if (ids[slots[i] - 1] == id) return slots[i] - 1;
  return std::nullopt;
}

std::optional<size_t> PlayerIndex::first_row(std::string_view id) const {
  const int col = keys.column_index("player_id");
  for (size_t r = 0; r < keys.size(); ++r)
    if ((col >= 0 ? keys.at(r, static_cast<size_t>(col)).text() : std::string_view{}) == id) return r;
  return std::nullopt;
}

CompactTable PlayerIndex::rows(const std::vector<size_t>& wanted, const std::set<std::string>& columns) const {
  if (!file || header.size == 0) return CompactTable{};
  auto parse = [&](std::string_view text) {
    if (columns.empty()) return parse_csv(text, CsvCells::TextAlways);
    return parse_csv_columns(
        text, CsvCells::TextAlways, [&](std::string_view f) { return columns.count(std::string(f)) > 0; }, {});
  };
  // Every record but the file's last ends with its line end, so records in file order make a table.
  // A few hundred kB of them at a time: the text of thousands of rows is never made whole.
  constexpr size_t kChunk = 256 * 1024;
  // The records are read from the file a block at a time (wanted rows come in file order).
  std::string block;
  uint64_t block_at = 0;
  auto record = [&](const CsvSpan& s) {
    if (s.offset < block_at || s.offset + s.size > block_at + block.size()) {
      block.resize(std::max(kChunk, s.size));
      block.resize(file->read_at(block.data(), block.size(), s.offset, path));
      block_at = s.offset;
    }
    return std::string_view(block).substr(static_cast<size_t>(s.offset - block_at), s.size);
  };
  const std::string head = std::string(record(header));
  std::string text;
  CompactTable out;
  bool first = true;
  size_t next = 0;
  do {
    text.assign(head);
    while (next < wanted.size() && (text.size() < kChunk || next == 0)) text += record(records.at(wanted[next++]));
    CompactTable part = parse(text);
    if (first) {
      out = std::move(part);
      first = false;
      continue;
    }
    std::vector<Cell> row(part.ncols());
    for (size_t r = 0; r < part.size(); ++r) {
      for (size_t c = 0; c < part.ncols(); ++c) {
        const CellView v = part.at(r, c);
        row[c] = v.type() == CellType::Text ? out.text(v.text()) : out.from_json(v.to_json());
      }
      out.append_row(row);
    }
  } while (next < wanted.size());
  return out;
}

std::shared_ptr<const PlayerIndex> player_index(const fs::path& run_dir, const std::string& file) {
  // Of the analysed rows the card also reads the position and minutes, to choose where he is rated.
  static const std::vector<std::string> analysed{"player_id", "name", "club", "age", "position", "minutes"};
  static const std::vector<std::string> other{"player_id", "name", "club", "age"};
  return player_index(run_dir, file, file == "imported.csv" ? analysed : other);
}

std::shared_ptr<const PlayerTable> player_names(const fs::path& run_dir, const std::string& file) {
  // Built on the card's index of the file, so that a search by name and the card it answers read the
  // file once between them.
  return cached(table_cache(), run_dir, file, file, empty_table(), [&](const fs::path&) {
    const std::shared_ptr<const PlayerIndex> index = player_index(run_dir, file);
    return player_table_over(std::shared_ptr<const CompactTable>(index, &index->keys));
  });
}

std::shared_ptr<const PlayerIndex> player_index(const fs::path& run_dir, const std::string& file,
                                                const std::vector<std::string>& keys) {
  static const auto empty = std::make_shared<const PlayerIndex>();
  // Keyed by the columns too: an index of other key columns is another index.
  std::string key = file;
  for (const auto& k : keys) key += "\n" + k;
  return cached(index_cache(), run_dir, file, key, empty, [&](const fs::path& path) { return load_index(path, keys); });
}

void clear_player_tables() {
  table_cache().clear();
  index_cache().clear();
}

// ---- Passes ------------------------------------------------------------------------------------

std::string clean_text(std::string_view input) {
  static const Regex code(R"(\bE-\d+_([A-Z]+(?:_[A-Z]+)*))");
  static const Regex upper(R"(\b[A-Z]{2,}(?:_[A-Z0-9]{2,})+\b)");
  static const Regex lower(R"(\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b)");
  std::string text = replace_each(code, input, [](const Regex::Match& m) {
    return underscores_as_blanks(to_lower(*m.groups[1]));
  });
  text = replace_each(upper, text, [](const Regex::Match& m) { return underscores_as_blanks(to_lower(*m.groups[0])); });
  text = replace_each(lower, text, [](const Regex::Match& m) { return underscores_as_blanks(*m.groups[0]); });
  if (input.find(' ') == std::string_view::npos && !input.empty() && is_lower_ascii(input[0]) && !text.empty() &&
      is_lower_ascii(text[0]))
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

Json clean(const Json& answer) {
  return walk(answer, "", [](const std::string& key, const std::string& text) -> Json {
    if (code_keys().count(key) || text.find('_') == std::string::npos) return text;
    return clean_text(text);
  });
}

Json turkish(const Json& answer) {
  return walk(answer, "", [](const std::string& key, const std::string& text) -> Json {
    if (strip(text).empty() || keep_keys().count(key)) return text;
    if (key == "form") {
      std::string out = text;
      for (char& c : out) c = c == 'W' ? 'G' : c == 'D' ? 'B' : c == 'L' ? 'M' : c;
      return out;
    }
    return i18n::translate_phrase(text);
  });
}

// ---- Answers -----------------------------------------------------------------------------------

Json status(const fs::path& run_dir) {
  Json out = envelope(save_context(run_dir));
  out["refresh"] = ui::status();
  return out;
}

Json tactic(const fs::path& run_dir) {
  Json out = envelope(save_context(run_dir));
  const auto plan_doc = shared_map(run_dir / "vantor_plan.json");
  // Of the formation report only the full tactics are read (its top formations carry whole reports).
  const auto builder_doc = _read_json_view_shared(run_dir / "tactic_builder.json", "full tactics",
                                                  [](int depth, std::string_view key) { return depth > 1 || key == "full_tactics"; });
  static const Json no_builder = Json::object();
  const Json& plan = *plan_doc;
  const Json& builder = builder_doc && builder_doc->is_object() ? *builder_doc : no_builder;
  // 1. The coach's call.
  Json call = nullptr;
  if (!plan.empty() && jstr_or(plan, "status", "") != "unavailable") {
    const Json& change = map_or_empty(jget(plan, "change"));
    call = Json::object();
    // A code as the API's other codes are written ("SMALL_TWEAK", as "INSUFFICIENT_DATA"); the words are the verdict.
    if (const std::string key = decision_key(jget(plan, "decision")); !key.empty()) call["decision"] = key;
    else call["decision"] = nullptr;
    const Json& setting = jget(change, "fm_setting");
    call["change"] = _plain(setting.is_null() ? jget(change, "summary") : setting);
    call["area"] = jget(change, "area");
    // An accepted change is the plan from then on, not a proposal.
    call["accepted"] = !change.empty() && change_accepted(run_dir);
    // The same answer in words as /vantor and /tactics give, an accepted change read as accepted.
    {
      Json shown = plan;
      if (call["accepted"] == Json(true)) shown["change"]["accepted"] = true;
      call["verdict"] = _vantor_verdict(records::read_record(run_dir / "diagnosis.json"), shown);
    }
    call["reason"] = _plain(jget(plan, "reason"));
    if (!change.empty()) {
      Json headline = nullptr;
      Json lines = Json::array();
      for (const auto& [tag, text] : change_lines(change, map_or_empty(jget(plan, "results_lane")))) {
        if (tag == "big") {
          if (headline.is_null()) headline = text;
        } else {
          lines.push_back(text);
        }
      }
      call["headline"] = std::move(headline);
      call["lines"] = std::move(lines);
    }
  }
  out["coach_call"] = std::move(call);
  // 2. The recommended tactic: the first with an eleven.
  Json recommended = nullptr;
  if (const Json* list = jfind(builder, "full_tactics"); list && list->is_array())
    for (const Json& entry : *list) {
      const Json& xi = jget(entry, "xi");
      if (!entry.is_object() || !xi.is_array() || xi.empty()) continue;
      const Json& style = map_or_empty(jget(entry, "style"));
      recommended = Json::object();
      recommended["formation"] = jget(entry, "formation");
      recommended["style"] = jget(style, "name");
      recommended["preset"] = jget(style, "preset");
      recommended["presets_checked"] = jget(style, "presets_checked");
      recommended["mentality"] = jget(map_or_empty(jget(entry, "mentality")), "value");
      Json changes = Json::array();
      if (const Json* tis = jfind(entry, "team_instructions"); tis && tis->is_array())
        for (const Json& ti : *tis)
          if (ti.is_object() && truthy(jget(ti, "changed")))
            changes.push_back(Json{{"instruction", jget(ti, "label")}, {"value", jget(ti, "value_label")}});
      recommended["changes"] = std::move(changes);
      Json rows = Json::array();
      // ORREL's best eleven by attributes and the eleven for the next match, position by position in slot
      // order: a row names either where it starts another man.
      std::map<std::string, std::vector<std::pair<std::string, std::string>>> elevens;  // code -> (best, next)
      const auto squad_report = shared_map(run_dir / "squad_report.json");
      for (const Json& s : jget(*squad_report, "best_xi")) {
        const std::string best = jstr_or(jget(s, "starter"), "name", "");
        std::string plays = best;
        for (const char* key : {"next_match_starter", "next_match_player"})
          if (const Json& n = jget(s, key); n.is_object()) plays = jstr_or(n, "name", plays);
        elevens[jstr_or(s, "position", "")].emplace_back(best, plays);
      }
      std::map<std::string, size_t> seen;
      // The eleven for the next match (a stand-in in each absent player's place), else the one at full strength.
      const Json& next = jget(entry, "next_match_xi");
      for (const Json& row : next.is_array() && !next.empty() ? next : xi) {
        if (!row.is_object()) continue;
        rows.push_back(Json{{"position", jget(row, "position")},
                            {"player", jget(row, "player")},
                            {"in_possession", jget(row, "ip_role")},
                            {"out_of_possession", jget(row, "oop_role")}});
        if (const Json& until = jget(row, "injured_until"); until.is_string()) rows.back()["injured_until"] = until;
        if (const Json& instead = jget(row, "stands_in_for"); instead.is_object()) {
          rows.back()["stands_in_for"] = Json{{"player", jget(instead, "player")}, {"injured_until", jget(instead, "injured_until")}};
          rows.back()["reason"] = jget(row, "stand_in_reason");
        }
        const std::string code = jstr_or(row, "position", ""), who = jstr_or(row, "player", "");
        if (const auto it = elevens.find(code); it != elevens.end() && seen[code] < it->second.size()) {
          const auto& [best, plays] = it->second[seen[code]++];
          if (!plays.empty() && plays != who) rows.back()["next_match"] = plays;
          if (!best.empty() && best != who && best != plays) rows.back()["orrel_best_xi"] = best;
        }
      }
      recommended["xi"] = std::move(rows);
      recommended["xi_is"] =
          "The builder's best eleven by attributes for this formation. A row names who else starts its position: in "
          "the eleven for the next match (the coach's call, as on every page) and in ORREL's best eleven by "
          "attributes for your current tactic.";
      break;
    }
  // An accepted change is the plan from then on: the eleven for the next match is the saved tactic's, with
  // the change's player and role, as the tactics board draws it.
  if (recommended.is_object() && jget(out["coach_call"], "accepted") == Json(true)) {
    const Json model = build(run_dir, "vt", "ip");
    Json rows = Json::array();
    auto role_of = [](const Json& pair) { return pair.is_array() && !pair.empty() ? pair[0] : Json(nullptr); };
    const Json& slots = jget(model, "slots");
    for (const Json& slot : slots.is_array() ? slots : Json::array()) {
      const Json& next = jget(slot, "next_match_player");
      rows.push_back(Json{{"position", jget(slot, "ip_code")},
                          {"player", next.is_string() ? next : jget(slot, "player")},
                          {"in_possession", role_of(jget(slot, "ip_role"))},
                          {"out_of_possession", role_of(jget(slot, "oop_role"))}});
      if (next.is_string()) {
        rows.back()["instead_of"] = jget(slot, "player");
        if (const Json& why = jget(slot, "next_match_why"); why.is_string()) rows.back()["reason"] = why;
      }
    }
    if (!rows.empty()) {
      recommended["xi"] = std::move(rows);
      recommended["xi_basis"] = "your saved tactic with the accepted change";
    }
  }
  out["recommended"] = std::move(recommended);
  return out;
}

Json opponent(const fs::path& run_dir, long long skip, const std::optional<std::string>& title,
              const std::optional<std::string>& opp) {
  const Json context = save_context(run_dir);
  Json out = envelope(context);
  // 1. The saved plan, or the plan of the fixture asked for.
  // The saved plan is read in place; a plan built for another fixture is held here.
  std::shared_ptr<const Json> plan_doc = shared_map(run_dir / "match_plan.json");
  long long since_save = 0;
  std::optional<opposition::UpcomingFixture> picked;
  if (skip != 0 || title || opp) {
    if ((picked = opposition::pick(run_dir, skip, title, opp))) {
      Json built = opposition::plan_for(run_dir, picked->opponent_id);
      if (!built.is_object()) built = Json::object();
      plan_doc = std::make_shared<const Json>(std::move(built));
      // The matches played from the save to the picked fixture: its place in the coming fixtures (a plan
      // for the same opponent may be the saved one, of the next fixture).
      for (const opposition::UpcomingFixture& f : opposition::upcoming(run_dir, static_cast<int>(std::max(skip + 1, 50LL)))) {
        if (f.date == picked->date && f.opponent_id == picked->opponent_id) break;
        ++since_save;
      }
    }
  }
  const Json& plan = *plan_doc;
  // 2.
  if (plan.empty()) return unavailable(std::move(out), "no match plan in the last analysis");
  out["status"] = "available";
  out["matches_since_save"] = since_save;
  out["opponent"] = jget(plan, "opponent_name");
  const Json& fixture = map_or_empty(jget(plan, "fixture"));
  out["fixture"] = Json{{"date", jget(fixture, "date")},
                        {"home_club_short_name", jget(fixture, "home_club_short_name")},
                        {"away_club_short_name", jget(fixture, "away_club_short_name")}};
  // The fixture asked for, where the plan is one of the same opponent's for another date.
  if (picked && value_text(jget(fixture, "date")).substr(0, 10) != picked->date) {
    const Json ours = jget(context, "managed_club_name"), theirs = Json(picked->opponent_short_name.empty()
                                                                          ? picked->opponent_name
                                                                          : picked->opponent_short_name);
    out["fixture"] = Json{{"date", picked->date},
                          {"home_club_short_name", picked->home ? ours : theirs},
                          {"away_club_short_name", picked->home ? theirs : ours}};
  }
  // 3. Style from two axes.
  const Json& axes = map_or_empty(jget(map_or_empty(jget(plan, "opponent_card")), "axes"));
  std::vector<std::string> styles;
  for (const char* axis : {"possession", "ball_winning_intensity"}) {
    const Json& profile = jget(map_or_empty(jget(axes, axis)), "profile");
    if (profile.is_string() && !profile.get<std::string>().empty())
      styles.push_back(underscores_as_blanks(profile.get<std::string>()));
  }
  out["style"] = styles.empty() ? Json(nullptr) : Json(join(styles, ", "));
  // 4. Form: the last five results.
  std::string form;
  if (const Json* results = jfind(plan, "last_results"); results && results->is_array())
    for (size_t i = 0; i < results->size() && i < 5; ++i)
      if (const Json& r = (*results)[i]; r.is_object())
        if (auto letter = first_text(r, {"result"})) form += *letter;
  out["form"] = form.empty() ? Json(nullptr) : Json(form);
  // 5.
  const Json& position = jget(map_or_empty(jget(plan, "league_position")), "value");
  out["league_position"] =
      position.is_number() ? Json(static_cast<long long>(position.get<double>())) : Json(nullptr);
  // 6. Suggestions from the briefing, else the plan's own items.
  const Json& briefing = map_or_empty(jget(plan, "briefing"));
  const Json* items = jfind(briefing, "items");
  if (!items || !items->is_array()) items = jfind(plan, "items");
  Json suggestions = Json::array();
  if (items && items->is_array())
    for (const Json& item : *items) {
      if (suggestions.size() == 6) break;
      if (!item.is_object() || jget(item, "fm_setting").is_null() || truthy(jget(item, "already_set"))) continue;
      const Json& why = jget(item, "why");
      Json suggestion{{"setting", _plain(jget(item, "fm_setting"))}, {"why", why.is_null() ? jget(item, "reason") : why}};
      // One that feeds a weakness of ours names it.
      if (const Json& weakness = jget(item, "feeds_weakness"); weakness.is_string()) suggestion["weakness"] = weakness;
      suggestions.push_back(std::move(suggestion));
    }
  out["suggestions"] = std::move(suggestions);
  // 7.
  const Json& threat = jget(map_or_empty(jget(plan, "match_plan")), "opponent_main_threat");
  std::string plain = threat.is_string() ? _plain_threat(threat.get<std::string>()) : std::string();
  out["main_threat"] = plain.empty() ? Json(nullptr) : Json(plain);
  // 8. Our players out for the match, as the plans' left-out line names them: the injured and those lent out,
  // on the date of the match asked for (one back before it is not out).
  const Json& day = jget(out["fixture"], "date");
  const std::string match_day = day.is_string() ? day.get<std::string>().substr(0, std::min<size_t>(10, day.get<std::string>().size())) : "";
  const availability::Roster roster = availability::Roster::read(
      run_dir, match_day.size() == 10 ? std::optional<std::string>(match_day) : std::nullopt);
  Json absences = Json::array();
  for (const auto& m : roster.missing()) {
    if (absences.size() == 5) break;
    const std::string note = roster.match_note(m.player_id, m.name);
    absences.push_back(Json{{"player", m.name},
                            {"back", m.back.empty() ? Json(nullptr) : Json(m.back)},
                            {"player_status", note.empty() ? Json(nullptr) : Json(note)}});
  }
  out["our_absences"] = std::move(absences);
  // 9.
  Json instructions = Json::array();
  if (const Json* list = jfind(briefing, "opposition_instructions"); list && list->is_array())
    for (const Json& item : *list) {
      if (instructions.size() == 4) break;
      if (!item.is_object()) continue;
      instructions.push_back(
          Json{{"player", jget(item, "player")}, {"instruction", jget(item, "instruction")}, {"why", jget(item, "why")}});
    }
  out["player_instructions"] = std::move(instructions);
  // 10.
  out["set_pieces"] = jget(briefing, "set_piece_plan");
  return out;
}

Json setpieces(const fs::path& run_dir) {
  Json out = envelope(save_context(run_dir));
  const auto plan_doc = shared_map(run_dir / "match_plan.json");
  const Json& plan = *plan_doc;
  const Json& categories =
      jget(map_or_empty(jget(map_or_empty(jget(plan, "briefing")), "set_piece_plan")), "categories");
  if (!categories.is_object() || categories.empty())
    return unavailable(std::move(out), "no set-piece plan in the last analysis");
  out["status"] = "available";
  Json duties = Json::array();
  for (auto it = categories.begin(); it != categories.end(); ++it) {
    if (!it.value().is_object()) continue;
    const auto category = first_text(it.value(), {"fm_category"});
    Json names = Json::array();
    if (const Json* players = jfind(it.value(), "players"); players && players->is_array())
      for (const Json& p : *players) {
        if (names.size() == 3) break;
        if (p.is_object()) names.push_back(jget(p, "name"));
      }
    duties.push_back(Json{{"duty", category ? *category : title_words(it.key())}, {"players", std::move(names)}});
  }
  out["duties"] = std::move(duties);
  out["basis"] = "best attributes for each duty in your squad";
  return out;
}

Json transfer(const fs::path& run_dir) {
  const Json context = save_context(run_dir);
  Json out = envelope(context);
  out["status"] = "available";
  auto [need, rows] = _kestry_card_data(run_dir);
  Json note = nullptr;
  if (rows.empty()) {
    const std::string club = casefold(strip(jstr_or(context, "managed_club_name", "")));
    for (Json& row : _read_csv(run_dir / "shortlist.csv")) {
      const Json& c = jget(row, "club");
      if (casefold(strip(c.is_string() ? c.get<std::string>() : value_text(c))) != club) rows.push_back(std::move(row));
    }
    note = rows.empty() ? "no shortlist yet: run a KESTRY search"
                        : "no shortlist for this need yet: best players on the general shortlist";
  }
  out["need"] = need_position(need);
  Json options = Json::array();
  for (size_t i = 0; i < rows.size() && i < 5; ++i)
    options.push_back(Json{{"name", jget(rows[i], "name")},
                           {"club", jget(rows[i], "club")},
                           {"position", jget(rows[i], "position")},
                           {"age", jget(rows[i], "age")},
                           {"player_id", jget(rows[i], "player_id")},
                           {"plays_need_position", jget(rows[i], "plays_need_position")}});
  out["options"] = std::move(options);
  out["options_note"] = std::move(note);
  out["transfer_budget"] = _money_text(jget(context, "transfer_budget_eur"));
  out["wage_room_weekly"] = _money_text(jget(context, "wage_budget_remaining_eur"));
  return out;
}

namespace {

int severity_rank(const std::string& severity) {
  static const std::unordered_map<std::string, int> order{
      {"CRITICAL", 0}, {"HIGH", 1}, {"MEDIUM", 2}, {"WATCH", 2}, {"LOW", 3}};
  auto it = order.find(to_upper(severity));
  return it == order.end() ? 9 : it->second;
}

}  // namespace

Json squad(const fs::path& run_dir) {
  Json out = envelope(save_context(run_dir));
  const auto risks_shared = shared_map(run_dir / "squad_risks.json");
  const Json& risks_doc = *risks_shared;
  const Json& risks = jget(risks_doc, "risks");
  if (risks_doc.empty()) return unavailable(std::move(out), "no squad check in the last analysis");
  // 2.
  std::vector<const Json*> items;
  if (risks.is_array())
    for (const Json& r : risks)
      if (r.is_object() && first_text(r, {"type", "what"}).value_or("") != "LOAN_RETURN_CONGESTION") items.push_back(&r);
  auto severity_of = [](const Json& r) { return first_text(r, {"severity", "risk"}).value_or(""); };
  std::stable_sort(items.begin(), items.end(), [&](const Json* a, const Json* b) {
    return severity_rank(severity_of(*a)) < severity_rank(severity_of(*b));
  });
  out["status"] = "available";
  // 3. One entry per position; first the starters who miss the next match, from the best eleven.
  const availability::Roster roster = availability::Roster::read(run_dir);
  auto status_of = [&](const Json& name) -> Json {
    const std::string note = name.is_string() ? roster.note("", name.get<std::string>()) : std::string();
    return note.empty() ? Json(nullptr) : Json(note);
  };
  std::vector<Json> entries;
  const auto report_doc = shared_map(run_dir / "squad_report.json");
  auto plain = [](const Json& v) { return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : value_text(v); };
  // The report's one list of absent starters (ORREL's eleven's and the call's), else its best eleven.
  const Json& absent = jget(*report_doc, "absent_starters");
  const Json& best_xi = absent.is_array() ? absent : jget(*report_doc, "best_xi");
  for (const Json& slot : best_xi.is_array() ? best_xi : Json::array()) {
    const Json& starter = absent.is_array() ? slot : jget(slot, "starter");
    const std::string name = plain(jget(starter, "name")), id = plain(jget(starter, "player_id"));
    const availability::Standing st = roster.of(id, name);
    if (name.empty() || (!absent.is_array() && st.available())) continue;
    const Json position = _position_label(jget(slot, "position"));
    if (std::any_of(entries.begin(), entries.end(), [&](const Json& e) { return e["position"] == position; })) continue;
    const Json& next = jget(slot, absent.is_array() ? "stand_in" : "next_match_player");
    Json backup = next.is_object() ? jget(next, "name") : Json(nullptr);
    entries.push_back(Json{{"position", position},
                           {"reasons", Json::array({"Starter " + roster.note(id, name)})},
                           {"severity", next.is_object() ? "WATCH" : "CRITICAL"},
                           {"starter", name},
                           {"backup", backup},
                           {"starter_status", roster.note(id, name)},
                           {"backup_status", status_of(backup)}});
  }

  for (const Json* item : items) {
    Json evidence = Json::object();
    if (const Json* list = jfind(*item, "evidence"); list && list->is_array())
      for (const Json& e : *list)
        if (e.is_object()) {
          evidence = e;
          break;
        }
    const auto slot = first_text(*item, {"slot"}) ? first_text(*item, {"slot"}) : first_text(evidence, {"slot"});
    Json position = slot ? Json(_position_label(Json(*slot))) : Json(nullptr);
    const std::string label = _squad_reason_label(*item);
    // A risk about one player at a slot names him as the starter.
    const Json& starter = jget(evidence, "starter").is_null() && slot ? jget(evidence, "player") : jget(evidence, "starter");
    if (!position.is_null()) {
      // Two slots share a position name: a risk naming one starter does not join the other's entry.
      auto same = std::find_if(entries.begin(), entries.end(), [&](const Json& e) {
        return e["position"] == position && (!starter.is_string() || !e["starter"].is_string() || e["starter"] == starter);
      });
      if (same != entries.end()) {
        Json& reasons = (*same)["reasons"];
        if (std::find(reasons.begin(), reasons.end(), Json(label)) == reasons.end()) reasons.push_back(label);
        // An entry opened for an injured starter takes the most urgent severity of what joins it.
        if (const std::string severity = severity_of(*item);
            severity_rank(severity) < severity_rank(plain((*same)["severity"])))
          (*same)["severity"] = severity;
        if ((*same)["starter"].is_null() && starter.is_string()) {
          (*same)["starter"] = starter;
          (*same)["starter_status"] = status_of(starter);
        }
        if ((*same)["backup"].is_null() && jget(evidence, "backup").is_string()) {
          (*same)["backup"] = jget(evidence, "backup");
          (*same)["backup_status"] = status_of(jget(evidence, "backup"));
        }
        continue;
      }
    }
    const Json& severity = jget(*item, "severity");
    entries.push_back(Json{{"position", std::move(position)},
                           {"reasons", Json::array({label})},
                           {"severity", severity.is_null() ? jget(*item, "risk") : severity},
                           {"starter", starter},
                           {"backup", jget(evidence, "backup")},
                           {"starter_status", status_of(starter)},
                           {"backup_status", status_of(jget(evidence, "backup"))}});
  }
  // Most urgent first, also for the injured starters' entries put in front.
  std::stable_sort(entries.begin(), entries.end(), [&](const Json& a, const Json& b) {
    return severity_rank(plain(a["severity"])) < severity_rank(plain(b["severity"]));
  });
  // 4.-5.
  Json listed = Json::array();
  for (Json& entry : entries) {
    if (listed.size() == 6) break;
    Json& reasons = entry["reasons"];
    const Json thin = "No close backup for the starter";
    const Json none = "No backup, or the backup is much weaker";
    if (std::find(reasons.begin(), reasons.end(), thin) != reasons.end() &&
        std::find(reasons.begin(), reasons.end(), none) != reasons.end())
      reasons.erase(std::find(reasons.begin(), reasons.end(), thin));
    std::vector<std::string> texts;
    for (const Json& r : reasons) texts.push_back(r.get<std::string>());
    entry["risk"] = join(texts, "; ");
    listed.push_back(std::move(entry));
  }
  // The count is of the risks the answer lists, one per position.
  out["risk_count"] = listed.size();
  out["risks"] = std::move(listed);
  // 6.
  auto [need, rows] = _kestry_card_data(run_dir);
  out["need"] = need_position(need);
  Json options = Json::array();
  for (size_t i = 0; i < rows.size() && i < 3; ++i)
    options.push_back(Json{{"name", jget(rows[i], "name")},
                           {"club", jget(rows[i], "club")},
                           {"position", jget(rows[i], "position")},
                           {"player_id", jget(rows[i], "player_id")},
                           {"plays_need_position", jget(rows[i], "plays_need_position")}});
  out["options"] = std::move(options);
  return out;
}

namespace {

// The staff names folded: each person's distinct folded `name` and `full_name` and their words, by row of
// the staff list; from staff.json, also where each row lies in the file.
struct StaffNames {
  std::unordered_map<std::string, std::vector<size_t>> by_key;
  std::vector<std::pair<size_t, std::vector<std::vector<std::string>>>> words;
  FileIdentity identity;
  std::vector<std::pair<size_t, size_t>> records;  // offset and length
};

void add_person(StaffNames& names, size_t row, const std::vector<std::string>& texts) {
  std::vector<std::string> keys;
  for (const std::string& text : texts) keys.push_back(fold_name(text));
  std::vector<std::vector<std::string>> words;
  for (size_t i = 0; i < keys.size(); ++i) {
    words.push_back(words_of(keys[i]));
    if (std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), keys[i]) ==
        keys.begin() + static_cast<std::ptrdiff_t>(i))
      names.by_key[keys[i]].push_back(row);
  }
  names.words.emplace_back(row, std::move(words));
}

// The rows that `name` names: by the folded name, then by all its words. The save's `name` of a staff
// member is his short name (the surname) and `full_name` the name his page shows, so both are compared.
std::vector<size_t> named_rows(const StaffNames& names, const std::string& name) {
  const std::string wanted = fold_name(name);
  const std::vector<std::string> wanted_words = words_of(wanted);
  std::vector<size_t> found;
  if (const auto hit = names.by_key.find(wanted); hit != names.by_key.end()) found = hit->second;
  if (found.empty() && wanted_words.size() >= 2)
    for (const auto& [row, keys] : names.words)
      for (const std::vector<std::string>& words : keys)
        if (std::all_of(wanted_words.begin(), wanted_words.end(), [&](const std::string& w) {
              return std::find(words.begin(), words.end(), w) != words.end();
            })) {
          found.push_back(row);
          break;
        }
  return found;
}

// The names of staff.json's version, read without building its 40,000 records; nothing when the file is
// not one this reading vouches for (missing, not plain JSON, of the wrong shape): the staff inputs
// answer then, as they say what is wrong. While another caller reads a new version, the last version's
// names answer unless `current`.
std::shared_ptr<const StaffNames> file_staff_names(const fs::path& file, bool current) {
  static SharedBuilds<FileInRun, StaffNames> builds(1);
  const auto in_run = file_in_run(file);
  if (!in_run) return nullptr;
  const std::optional<FileIdentity> identity = in_run->file;
  bool built = false;
  const auto make = [&]() -> std::shared_ptr<const StaffNames> {
    try {
      const FileText text(file);
      const auto view = json_list_view(text.view(), "staff", {"name", "full_name"},
                                       [](int depth, std::string_view key) { return depth > 1 || key == "managed_club_uid"; });
      if (!view || !view->listed) return nullptr;
      Json shape = view->rest;
      shape["staff"] = Json::array();
      if (wrong_shape(shape, {{"staff", JsonKind::List}, {"managed_club_uid", JsonKind::Id}})) return nullptr;
      auto names = std::make_shared<StaffNames>();
      names->identity = *identity;
      const auto any = [](int, std::string_view) { return true; };
      for (size_t row = 0; row < view->items.size(); ++row) {
        const std::string_view item = view->items[row];
        names->records.emplace_back(static_cast<size_t>(item.data() - text.view().data()), item.size());
        if (item.front() != '{') continue;
        std::vector<std::string> texts;
        for (const std::string_view field : view->fields[row]) {
          if (field.empty()) continue;
          const Json v = parse_json_view(field, any);
          if (std::string t = v.is_null() ? std::string() : readable::value(v); !t.empty()) texts.push_back(std::move(t));
        }
        add_person(*names, row, texts);
      }
      built = true;
      return names;
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  const auto unchanged = [&] { return built && file_identity(file) == identity; };
  if (current) return builds.get(file.string(), *in_run, make, unchanged);
  return builds.get_or_previous(file.string(), *in_run, make, unchanged,
                                [&in_run](const FileInRun& kept) { return kept.same_run(*in_run); });
}

// Row `row` of the version of staff.json that `names` was read from; nothing when the file changed since.
std::optional<Json> file_staff_row(const fs::path& file, const StaffNames& names, size_t row) {
  try {
    if (file_identity(file) != names.identity) return std::nullopt;
    const FileText text(file);
    const auto [at, length] = names.records[row];
    if (file_identity(file) != names.identity || at + length > text.view().size()) return std::nullopt;
    return parse_json(text.view().substr(at, length));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// 4.-6. of a staff answer for the person found.
Json staff_answer(Json out, const Json& person, const Json& attribute_map, const Json& statuses, const Json& save_context) {
  namespace staff = recruitment::staff;
  // 4. Every role of the catalogue, in order.
  const Json roles = staff::load_roles();
  Json config = staff::_read(staff::ROOT() / "config" / "kestry_staff.json", Json::object());
  if (!config.is_object()) config = Json::object();
  struct RoleFit {
    double fit;
    Json card;
  };
  std::vector<RoleFit> fits;
  for (auto it = roles.begin(); it != roles.end(); ++it) {
    Json assessed;
    try {
      assessed = staff::_candidate(person, it.value(), attribute_map, statuses, save_context, config);
    } catch (const std::exception&) {
      continue;
    }
    const auto fit = jnum(assessed, "fit");
    if (!fit) continue;
    const auto label = first_text(it.value(), {"label"});
    fits.push_back({*fit, Json{{"role", label ? *label : title_words(it.key())},
                               {"fit", round_half_even(*fit, 1)},
                               {"verdict", jget(assessed, "verdict")},
                               {"realism", jget(map_or_empty(jget(assessed, "realism")), "label")}}});
  }
  // 5.
  std::stable_sort(fits.begin(), fits.end(), [](const RoleFit& a, const RoleFit& b) { return a.fit > b.fit; });
  // 6.
  if (auto stored = first_text(person, {"name", "full_name"})) out["name"] = *stored;
  const Json& club = jget(person, "club");
  out["club"] = club.is_object() ? (jget(person, "club_name").is_null() ? jget(club, "name") : jget(person, "club_name"))
                                 : jget(person, "club_name");
  out["status"] = fits.empty() ? "unavailable" : "available";
  out["age"] = jget(person, "age");
  Json cards = Json::array();
  for (size_t i = 0; i < fits.size() && i < 3; ++i) cards.push_back(std::move(fits[i].card));
  out["roles"] = std::move(cards);
  out["reason"] = fits.empty() ? Json("staff attributes for this person are not available") : Json(nullptr);
  return out;
}

const char* const kNoStaffData = "no staff data in the last analysis";
const char* const kNotInStaff = "this person is not in the staff Tamsel FM read from your save";
const char* const kSeveral = "several staff members have this name";

// The answer from the staff inputs (the whole of staff.json prepared), for a file the names reading
// does not vouch for.
Json staff_member_from_inputs(Json out, const fs::path& run_dir, const std::string& name) {
  namespace staff = recruitment::staff;
  // 1.
  std::shared_ptr<const staff::StaffSearchInputs> inputs;
  try {
    inputs = staff::_shared_inputs_or_previous(run_dir);
  } catch (const OSError&) {
    return unavailable(std::move(out), kNoStaffData);
  } catch (const ValueError&) {
    return unavailable(std::move(out), kNoStaffData);
  }
  // 2.
  StaffNames names;
  const Json& people = jget(*inputs->staff, "staff");
  if (people.is_array())
    for (size_t row = 0; row < people.size(); ++row) {
      if (!people[row].is_object()) continue;
      std::vector<std::string> texts;
      for (const char* key : {"name", "full_name"})
        if (auto text = first_text(people[row], {key})) texts.push_back(std::move(*text));
      add_person(names, row, texts);
    }
  const std::vector<size_t> found = named_rows(names, name);
  // 3.
  if (found.empty()) return unavailable(std::move(out), kNotInStaff);
  if (found.size() > 1) {
    out["status"] = "ambiguous";
    out["reason"] = kSeveral;
    return out;
  }
  return staff_answer(std::move(out), staff::whole_row(*inputs, found.front()), *inputs->attribute_map,
                      *inputs->field_statuses, *inputs->save_context);
}

}  // namespace

Json staff_member(const fs::path& run_dir, const std::string& name) {
  namespace staff = recruitment::staff;
  Json out = envelope(save_context(run_dir), "name", name);
  const fs::path file = run_dir / "staff.json";
  auto names = file_staff_names(file, false);
  if (!names) return staff_member_from_inputs(std::move(out), run_dir, name);
  // 1. The files the assessment reads besides the person's row.
  Json attribute_map, statuses, context;
  try {
    attribute_map = staff::_read(staff::ROOT() / "config" / "staff_attribute_map.json", Json{{"mapping", Json::object()}});
    statuses = staff::prepared_statuses(
        staff::_read(staff::ROOT() / "config" / "fm27_field_status.json", Json{{"fields", Json::object()}}), attribute_map);
    context = staff::_read(run_dir / "save_context.json", Json::object());
  } catch (const OSError&) {
    return unavailable(std::move(out), kNoStaffData);
  } catch (const ValueError&) {
    return unavailable(std::move(out), kNoStaffData);
  }
  // 2.-3. The last version's names may answer while a new one is read; the person shown is read from the
  // version now on disk.
  std::optional<Json> row;
  for (bool current : {false, true}) {
    if (current && !(names = file_staff_names(file, true))) break;
    const std::vector<size_t> found = named_rows(*names, name);
    if (found.empty()) return unavailable(std::move(out), kNotInStaff);
    if (found.size() > 1) {
      out["status"] = "ambiguous";
      out["reason"] = kSeveral;
      return out;
    }
    if ((row = file_staff_row(file, *names, found.front()))) break;
  }
  if (!row) return staff_member_from_inputs(std::move(out), run_dir, name);
  Json doc{{"staff", Json::array({std::move(*row)})}};
  staff::_prepare(doc, attribute_map);
  return staff_answer(std::move(out), doc["staff"][0], attribute_map, statuses, context);
}

}  // namespace live

std::string _plain_threat(std::string_view text) {
  static const Regex percentile(R"(^\s*(.+?)\s+([0-9.]+)(?:st|nd|rd|th) league percentile)");
  std::vector<std::string> out;
  for (const std::string& piece : split(text, ";")) {
    if (auto m = percentile.search(piece)) {
      const double number = std::strtod(m->groups[2]->c_str(), nullptr);
      // A danger is what they do more than most of the league: at or below the median it is no threat.
      if (!(round_half_even(number, 0) > 50)) continue;
      std::string metric = *m->groups[1];
      std::replace(metric.begin(), metric.end(), '_', ' ');
      out.push_back(metric + " (" + readable::percentile(number) +
                    (out.empty() ? " percentile of the league)" : " percentile)"));
      continue;
    }
    std::string plain = strip(piece);
    if (plain.empty() || plain == "none above the league median") continue;
    std::replace(plain.begin(), plain.end(), '_', ' ');
    out.push_back(std::move(plain));
  }
  return join(out, ", ");
}

}  // namespace fmk::ui
