#include "fm_kestry/i18n/tr_glossary.hpp"

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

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


// Capitalised or upper-case words that are English rather than a name or an abbreviation.
const std::unordered_set<std::string_view>& common_english() {
  static const std::unordered_set<std::string_view> words = {
      "a", "about", "above", "after", "again", "against", "all", "also", "always", "an", "and", "any", "are", "as",
      "at", "away", "back", "be", "been", "before", "behind", "below", "best", "better", "between", "both", "but",
      "by", "call", "can", "change", "check", "choose", "click", "come", "could", "cover", "do", "does", "done",
      "down", "each", "either", "else", "enough", "even", "every", "few", "find", "first", "for", "from", "get",
      "give", "go", "good", "has", "have", "he", "her", "here", "him", "his", "how", "if", "in", "into", "is", "it",
      "its", "just", "keep", "last", "less", "let", "like", "look", "low", "make", "many", "may", "more", "most",
      "much", "must", "need", "needs", "never", "new", "next", "no", "none", "nor", "not", "now", "of", "off",
      "on", "once", "one", "only", "or", "other", "our", "out", "over", "own", "per", "play", "put", "rather",
      "run", "same", "see", "set", "she", "should", "show", "since", "so", "some", "start", "still", "such",
      "take", "than", "that", "the", "their", "them", "then", "there", "these", "they", "this", "those",
      "through", "to", "too", "try", "two", "under", "until", "up", "upon", "use", "used", "very", "was", "we",
      "week", "well", "were", "what", "when", "where", "which", "while", "who", "why", "will", "with", "within",
      "without", "would", "yet", "you", "your", "yours", "three", "four", "five", "six", "seven", "eight",
      "nine", "ten", "open", "view", "read", "save", "saved", "shown", "show", "plan", "match", "matches",
      "season", "team", "squad", "player", "players", "league", "role", "roles", "home", "short", "long",
      "high", "higher", "lower", "deeper", "wide", "wider", "narrow", "more", "fewer", "shots", "goals",
      "points", "win", "won", "lost", "draw", "drawn", "decision", "decisions", "making", "made", "way",
      "today", "tomorrow", "month", "year", "years", "data", "budget", "wage", "wages", "transfer", "contract",
      "ends", "free", "note", "notes", "reason", "risk", "sell", "buy", "sign", "loan", "cup", "board",
      "list", "line", "lines", "gap", "gaps", "thin", "full", "ageing", "single", "dependency", "return",
      "congestion", "gate", "why", "what", "done", "out", "balance", "record", "records", "trial", "review",
      "opponent", "opponents", "next", "previous", "current", "tactic", "tactics", "instructions", "instruction",
      "always", "sometimes", "often", "rarely", "shoot", "sight", "engage", "contain", "press", "pressing",
      "cross", "crosses", "pass", "passes", "ball", "feet", "space", "box", "wing", "flank", "flanks",
  };
  return words;
}

// The words of the system's own English texts (the keys of the Turkish tables), lower-cased: a
// capitalised word among them is English rather than a name.
const std::unordered_set<std::string>& own_english() {
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> out;
    for (auto table : {tr_data::SENTENCES, tr_data::WORDS, tr_data::METRICS, tr_data::INSTRUCTIONS,
                       tr_data::POSITIONS, tr_data::SET_PIECES, tr_data::STAFF_JOBS, tr_data::ATTRIBUTES})
      for (const auto& r : table) {
        std::string word;
        for (char c : std::string(r.en) + " ") {
          if (is_ascii_letter(c)) {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
          } else {
            if (word.size() >= 3) out.insert(word);
            word.clear();
          }
        }
      }
    for (const char* name : {"vantor", "kestry", "orrel", "tamsel"}) out.erase(name);  // our lenses' names
    return out;
  }();
  return words;
}

bool english_token(std::string_view word, bool after_apostrophe) {
  if (after_apostrophe) return word == "s";
  bool lower = true;
  for (char c : word)
    if (c < 'a' || c > 'z') lower = false;
  if (lower) return word.size() >= 2;
  if (word.size() < 2) return false;
  const std::string folded = to_lower(word);
  return common_english().contains(folded) || own_english().contains(folded);
}

// Whether an untouched part of `text` ([from, to) bytes, the rest replaced) holds an English word.
// Words are runs of A-Z letters standing alone: a run touching another letter or a digit is part of a
// Turkish word, a code or a number.
bool english_left(std::string_view text, const std::vector<std::pair<size_t, size_t>>& replaced) {
  auto letter_byte = [&](size_t b) {
    const unsigned char c = static_cast<unsigned char>(text[b]);
    return is_ascii_letter(text[b]) || (c >= '0' && c <= '9') || c >= 0x80;
  };
  size_t r = 0;
  for (size_t i = 0; i < text.size();) {
    if (!is_ascii_letter(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && is_ascii_letter(text[j])) ++j;
    const bool alone = (i == 0 || !letter_byte(i - 1)) && (j == text.size() || !letter_byte(j));
    while (r < replaced.size() && replaced[r].second <= i) ++r;
    const bool inside = r < replaced.size() && replaced[r].first <= i;
    const bool after_apostrophe = i > 0 && text[i - 1] == '\'';
    if (alone && !inside && english_token(text.substr(i, j - i), after_apostrophe)) return true;
    i = j;
  }
  return false;
}

// `gloss` with the byte spans of `text` that it replaced.
std::string gloss_spans(std::string_view text, std::vector<std::pair<size_t, size_t>>* spans);

}  // namespace

const RoleNames& role_names() { return state().roles; }

size_t glossary_size() { return state().glossary.size(); }

std::string gloss(std::string_view text) { return gloss_spans(text, nullptr); }

std::optional<std::string> gloss_whole(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::vector<std::pair<size_t, size_t>> spans;
  std::string out = gloss_spans(text, &spans);
  if (english_left(text, spans)) return std::nullopt;
  return out;
}

bool has_english_word(std::string_view text) { return english_left(text, {}); }

namespace {

std::string gloss_spans(std::string_view text, std::vector<std::pair<size_t, size_t>>* spans) {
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
      if (spans) spans->emplace_back(off[i], off[end]);
      copied = off[end];
    }
    i = end;
  }
  out.append(text.substr(copied));
  return replace_position_codes(out);
}

}  // namespace

namespace {

// How a word ends when read aloud: its last vowel (one of a e ı i o ö u ü), whether it ends in that
// vowel, and whether it ends in a voiceless consonant (f s t k ç ş h p).
struct Ending {
  char32_t vowel = U'e';
  bool in_vowel = true;
  bool voiceless = false;
};

bool is_voiceless(char32_t c) { return std::u32string_view(U"fstkçşhp").find(c) != std::u32string_view::npos; }

char32_t vowel_of(char32_t c) {
  switch (c) {
    case U'a': case U'â': return U'a';
    case U'e': return U'e';
    case U'ı': return U'ı';
    case U'i': case U'î': return U'i';
    case U'o': return U'o';
    case U'ö': return U'ö';
    case U'u': case U'û': return U'u';
    case U'ü': return U'ü';
    default: return 0;
  }
}

Ending number_ending(std::string_view digits) {
  // The last number word said: ones, else tens, else yüz / bin / milyon / milyar.
  size_t k = 0;  // position from the right of the last non-zero digit
  for (size_t j = digits.size(); j > 0; --j)
    if (digits[j - 1] != '0') {
      k = digits.size() - j + 1;
      break;
    }
  if (k == 0) return {U'ı', false, false};  // sıfır
  const int d = digits[digits.size() - k] - '0';
  static const Ending ones[] = {{}, {U'i', false, false}, {U'i', true, false}, {U'ü', false, true},
                                {U'ö', false, true}, {U'e', false, true}, {U'ı', true, false}, {U'i', true, false},
                                {U'i', false, false}, {U'u', false, false}};
  static const Ending tens[] = {{}, {U'o', false, false}, {U'i', true, false}, {U'u', false, false},
                                {U'ı', false, true}, {U'i', true, false}, {U'ı', false, true}, {U'i', false, true},
                                {U'e', false, false}, {U'a', false, false}};
  if (k == 1) return ones[d];
  if (k == 2) return tens[d];
  if (k == 3) return {U'ü', false, false};
  if (k <= 6) return {U'i', false, false};
  if (k <= 9) return {U'o', false, false};
  return {U'a', false, false};
}

Ending word_ending(std::string_view text) {
  // The last word is the one read before the ending.
  std::string_view word = text;
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  if (const size_t space = word.rfind(' '); space != std::string_view::npos) word.remove_prefix(space + 1);
  std::u32string w = to_u32(turkish_lower(word));
  while (!w.empty() && !(utf8proc_category(static_cast<utf8proc_int32_t>(w.back())) == UTF8PROC_CATEGORY_LL ||
                         (w.back() >= U'0' && w.back() <= U'9')))
    w.pop_back();
  if (w.empty()) return {};
  if (w.back() >= U'0' && w.back() <= U'9') {
    size_t b = w.size();
    while (b > 0 && w[b - 1] >= U'0' && w[b - 1] <= U'9') --b;
    std::string digits;
    for (size_t i = b; i < w.size(); ++i) digits += static_cast<char>(w[i]);
    return number_ending(digits);
  }
  // A closing y after a consonant is read as i (KESTRY: "kestri").
  if (w.back() == U'y' && w.size() > 1 && !vowel_of(w[w.size() - 2])) w.back() = U'i';
  bool has_vowel = false;
  for (char32_t c : w)
    if (vowel_of(c)) has_vowel = true;
  const bool letters = !has_vowel || (word.size() <= 3 && all_cased(to_u32(word), Case::Upper));
  if (letters) {
    // Letter names: a, be, ce ... ; every consonant's name ends in e (ha and ka aside).
    const char32_t c = w.back();
    if (const char32_t v = vowel_of(c)) return {v, true, false};
    if (c == U'h' || c == U'k') return {U'a', true, false};
    return {U'e', true, false};
  }
  Ending e;
  for (char32_t c : w)
    if (const char32_t v = vowel_of(c)) e.vowel = v;
  e.in_vowel = vowel_of(w.back()) != 0;
  e.voiceless = is_voiceless(w.back());
  return e;
}

}  // namespace

std::string with_suffix(std::string_view word, Suffix suffix) {
  const Ending e = word_ending(word);
  const bool back = std::u32string_view(U"aıou").find(e.vowel) != std::u32string_view::npos;
  const char32_t two = back ? U'a' : U'e';
  const char32_t four = e.vowel == U'a' || e.vowel == U'ı'   ? U'ı'
                        : e.vowel == U'e' || e.vowel == U'i' ? U'i'
                        : e.vowel == U'o' || e.vowel == U'u' ? U'u'
                                                             : U'ü';
  std::u32string s;
  const bool buffer = e.in_vowel && (suffix == Suffix::Genitive || suffix == Suffix::Dative || suffix == Suffix::Accusative);
  if (buffer) s.push_back(suffix == Suffix::Genitive ? U'n' : U'y');
  if (suffix == Suffix::Locative || suffix == Suffix::Ablative) s.push_back(e.voiceless ? U't' : U'd');
  s.push_back(suffix == Suffix::Genitive || suffix == Suffix::Accusative ? four : two);
  if (suffix == Suffix::Genitive || suffix == Suffix::Ablative) s.push_back(U'n');
  return std::string(word) + "'" + to_utf8(s);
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
