#include "fm_kestry/i18n/tr_glossary.hpp"

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_tables.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::i18n {

std::string tr_upper(std::string_view text) { return turkish_upper(text); }
std::string tr_lower(std::string_view text) { return turkish_lower(text); }

void RoleNames::set(std::string en, std::string tr) {
  auto it = index_.find(en);
  if (it != index_.end()) {
    items_[it->second].second = std::move(tr);
    return;
  }
  index_.emplace(en, items_.size());
  items_.emplace_back(std::move(en), std::move(tr));
}

const std::string* RoleNames::find(std::string_view en) const {
  auto it = index_.find(std::string(en));
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

namespace {

// Ignore-case matching the way the English keys were meant to be found: two characters match when
// their simple lower-case forms are equal or belong to one of the few classes of letters that share a
// case (i and dotless ı, s and long ſ, the Greek and Cyrillic variants).
char32_t fold(char32_t c) {
  c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  switch (c) {
    case 0x131: return 0x69;
    case 0x17F: return 0x73;
    case 0x3BC: return 0xB5;
    case 0x3B9: case 0x1FBE: return 0x345;
    case 0x1FD3: return 0x390;
    case 0x1FE3: return 0x3B0;
    case 0x3D0: return 0x3B2;
    case 0x3F5: return 0x3B5;
    case 0x3D1: return 0x3B8;
    case 0x3F0: return 0x3BA;
    case 0x3D6: return 0x3C0;
    case 0x3F1: return 0x3C1;
    case 0x3C3: return 0x3C2;
    case 0x3D5: return 0x3C6;
    case 0x1C80: return 0x432;
    case 0x1C81: return 0x434;
    case 0x1C82: return 0x43E;
    case 0x1C83: return 0x441;
    case 0x1C84: case 0x1C85: return 0x442;
    case 0x1C86: return 0x44A;
    case 0x1C87: return 0x463;
    case 0xA64B: return 0x1C88;
    case 0x1E9B: return 0x1E61;
    case 0xFB06: return 0xFB05;
    default: return c;
  }
}

bool in_letter_range(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF); }

// A key must not touch a letter of A-Z, a-z or U+00C0-U+00FF, taken without regard to case: a character
// counts when it or its simple lower- or upper-case form is in those ranges (so İ and ı count, ğ does not).
bool boundary_letter(char32_t c) {
  if (in_letter_range(c)) return true;
  if (c < 0x80) return false;
  const auto i = static_cast<utf8proc_int32_t>(c);
  return in_letter_range(static_cast<char32_t>(utf8proc_tolower(i))) ||
         in_letter_range(static_cast<char32_t>(utf8proc_toupper(i)));
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Longest-match trie over folded code points.
class Trie {
 public:
  Trie() : terminal_(1, false) {}
  void add(const std::u32string& key) {
    uint32_t node = 0;
    for (char32_t c : key) {
      const uint64_t k = (uint64_t{node} << 32) | fold(c);
      auto it = edges_.find(k);
      if (it == edges_.end()) {
        it = edges_.emplace(k, static_cast<uint32_t>(terminal_.size())).first;
        terminal_.push_back(false);
      }
      node = it->second;
    }
    terminal_[node] = true;
  }
  // End (exclusive, in code points) of the longest key that starts at `from` and is not followed by a
  // boundary letter; 0 when none.
  size_t longest(const std::u32string& text, size_t from) const {
    uint32_t node = 0;
    size_t best = 0;
    for (size_t j = from; j < text.size(); ++j) {
      auto it = edges_.find((uint64_t{node} << 32) | fold(text[j]));
      if (it == edges_.end()) break;
      node = it->second;
      if (terminal_[node] && (j + 1 == text.size() || !boundary_letter(text[j + 1]))) best = j + 1;
    }
    return best;
  }

 private:
  std::unordered_map<uint64_t, uint32_t> edges_;
  std::vector<bool> terminal_;
};

struct State {
  RoleNames roles;
  std::unordered_map<std::string, std::string> glossary;  // lower-cased English -> Turkish
  Trie trie;
};

void apply_catalogue(RoleNames& roles, const Json& doc) {
  // Entries before a malformed one stay applied.
  try {
    const Json* list = doc.is_object() && doc.contains("roles") ? &doc["roles"] : nullptr;
    if (!list || !list->is_array()) return;
    for (const Json& role : *list) {
      if (!role.is_object()) continue;
      auto en = role.find("en");
      auto tr = role.find("tr");
      if (en == role.end() || tr == role.end() || !en->is_string() || !tr->is_string()) continue;
      const auto& e = en->get_ref<const std::string&>();
      const auto& t = tr->get_ref<const std::string&>();
      if (!e.empty() && !t.empty()) roles.set(e, t);
    }
  } catch (const std::exception&) {
  }
}

std::unique_ptr<State> build(const std::optional<Json>& catalogue) {
  auto s = std::make_unique<State>();
  for (const auto& r : tr_data::ROLES) s->roles.set(std::string(r.en), std::string(r.tr));
  if (catalogue) apply_catalogue(s->roles, *catalogue);

  for (auto source : {tr_data::POSITIONS, tr_data::SET_PIECES, tr_data::STAFF_JOBS, tr_data::ATTRIBUTES,
                      tr_data::INSTRUCTIONS, tr_data::DUTIES, tr_data::WORDS, tr_data::METRICS})
    for (const auto& r : source) s->glossary.emplace(to_lower(r.en), std::string(r.tr));
  for (const auto& [en, tr] : s->roles.items()) s->glossary.insert_or_assign(to_lower(en), tr);
  for (const auto& kv : s->glossary) s->trie.add(to_u32(kv.first));
  return s;
}

std::optional<Json> shipped_catalogue() {
  try {
    return knowledge::load_config("fm27_roles_catalogue.json");
  } catch (const std::exception&) {
    return std::nullopt;  // missing or malformed: the built-in names
  }
}

std::atomic<const State*> g_state{nullptr};
std::mutex g_build;
std::vector<std::unique_ptr<State>> g_states;  // kept for the life of the process: references stay valid

const State& state() {
  if (const State* s = g_state.load(std::memory_order_acquire)) return *s;
  std::lock_guard lock(g_build);
  if (const State* s = g_state.load(std::memory_order_acquire)) return *s;
  g_states.push_back(build(shipped_catalogue()));
  g_state.store(g_states.back().get(), std::memory_order_release);
  return *g_states.back();
}

enum class Case { Upper, Lower, Other };

Case char_case(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: return Case::Upper;
    case UTF8PROC_CATEGORY_LL: return Case::Lower;
    default: return Case::Other;
  }
}

// Python's str.isupper / str.islower: at least one cased character, all of them of that case.
bool all_cased(const std::u32string& s, Case want) {
  bool cased = false;
  for (char32_t c : s) {
    const auto k = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (k == UTF8PROC_CATEGORY_LT) return false;
    const Case cc = char_case(c);
    if (cc == Case::Other) continue;
    if (cc != want) return false;
    cased = true;
  }
  return cased;
}

std::string first_changed(const std::u32string& v, bool upper) {
  const std::string head = to_utf8(v.substr(0, 1));
  return (upper ? turkish_upper(head) : turkish_lower(head)) + to_utf8(v.substr(1));
}

std::string adjust_case(const std::u32string& m, const std::string& value) {
  const std::u32string v = to_u32(value);
  if (v.empty() || m.empty()) return value;
  const bool m_lower = all_cased(m, Case::Lower);
  if (m.size() > 1 && all_cased(m, Case::Upper)) return turkish_upper(value);
  if (char_case(m[0]) == Case::Upper && char_case(v[0]) == Case::Lower) return first_changed(v, true);
  if (m_lower && all_cased(v, Case::Upper)) return turkish_lower(value);
  if (m_lower && char_case(v[0]) == Case::Upper && value.find(' ') == std::string::npos) return first_changed(v, false);
  return value;
}

std::string replace_position_codes(const std::string& text) {
  static const std::unordered_map<std::string_view, std::string_view> codes = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& r : tr_data::POSITION_CODES) m.emplace(r.en, r.tr);
    return m;
  }();
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_letter(text[i]) || (i > 0 && is_ascii_letter(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t j = i;
    while (j < text.size() && is_ascii_letter(text[j])) ++j;
    // A code stands on its own only when it is the whole run of ASCII letters.
    auto it = codes.find(std::string_view(text).substr(i, j - i));
    if (it != codes.end()) out += it->second;
    else out.append(text, i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

const RoleNames& role_names() { return state().roles; }

size_t glossary_size() { return state().glossary.size(); }

std::string gloss(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  const State& s = state();
  const std::u32string u = to_u32(text);
  // Byte offset of each code point, so that untouched text is copied as it stands.
  std::vector<size_t> off;
  off.reserve(u.size() + 1);
  for (size_t b = 0; b < text.size(); ++b)
    if ((static_cast<unsigned char>(text[b]) & 0xC0) != 0x80) off.push_back(b);
  off.push_back(text.size());
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0, copied = 0;
  while (i < u.size()) {
    size_t end = 0;
    if (i == 0 || !boundary_letter(u[i - 1])) end = s.trie.longest(u, i);
    if (!end) {
      ++i;
      continue;
    }
    const std::string_view matched = text.substr(off[i], off[end] - off[i]);
    auto it = s.glossary.find(to_lower(matched));
    if (it != s.glossary.end()) {
      out.append(text.substr(copied, off[i] - copied));
      out += adjust_case(u.substr(i, end - i), it->second);
      copied = off[end];
    }
    i = end;
  }
  out.append(text.substr(copied));
  return replace_position_codes(out);
}

void set_roles_catalogue_for_tests(std::optional<Json> catalogue) {
  std::lock_guard lock(g_build);
  g_states.push_back(build(catalogue));
  g_state.store(g_states.back().get(), std::memory_order_release);
}

void reset_roles_catalogue_for_tests() {
  std::lock_guard lock(g_build);
  g_state.store(nullptr, std::memory_order_release);
}

}  // namespace fmk::i18n
