/*
 * Turns the masks and role bits of one saved tactic slot into a position label, a role label per
 * phase and the role names to show. Loading the table parses its code numbers once, so a bad one
 * is reported against the file; name_slot later reads them again with the same parser. name_slot
 * first reduces both phase masks to one shared position bit, then looks for a pattern equal in
 * position, role and trail bits, and passes the label found to role_display_name, which resolves
 * it through the catalogue. A slot without a match gets null fields and a status, not an error.
 */
#include "fm_kestry/adapters/fm27_tactic_codes.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::adapters {

namespace {

// Returns 99 for a character that is no digit or letter, and 16 to 35 for letters past f. Both lie
// at or above the largest base of 16, so the caller's single test against the base rejects them.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

[[noreturn]] void bad_code(std::string_view text) {
  throw ValueError("invalid code number in a shipped table: " + py_repr(std::string(text)));
}

// Beyond ASCII the question is left to strip: a character that strips away to nothing is white
// space. That keeps this test in step with the strip used elsewhere.
bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
  return strip(to_utf8(std::u32string_view(&c, 1))).empty();
}

// Comparison form of a role name: hyphens read as spaces, case folded, runs of any white space
// (a no-break space included) read as one space.
std::string name_key(std::string_view name) {
  // Replacing '-' byte by byte cannot damage UTF-8 text, because the bytes of a multi-byte
  // character are all 0x80 or higher.
  std::string s(name);
  for (char& c : s) {
    if (c == '-') c = ' ';
  }
  std::u32string folded = to_u32(casefold(s));
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : folded) {
    if (is_space(c)) {
      // A space is only noted here and written before the next visible character. Leading and
      // trailing white space therefore vanishes: " Wide-Mid  Role " becomes "wide mid role".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += U' ';
    pending_space = false;
    out += c;
  }
  return to_utf8(out);
}

std::optional<std::string> text_or_none(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

struct Pattern {
  uint64_t position_bit;
  uint64_t role_bits;
  uint64_t trail_bits;
  const Json* record;
};

// Each pattern keeps a pointer to its record inside `codes`, so that document must outlive the
// result. File order is kept because the first match wins; a key that is absent or holds no list
// gives no patterns.
std::vector<Pattern> read_patterns(const Json& codes, const char* key) {
  std::vector<Pattern> out;
  const Json* list = jfind(codes, key);
  if (!list || !list->is_array()) return out;
  for (const auto& p : *list) {
    out.push_back({parse_code_number(jget(p, "position_bit")), parse_code_number(jget(p, "role_bits")),
                   parse_code_number(jget(p, "trail_bits")), &p});
  }
  return out;
}

}  // namespace

// Reads the text digit by digit after removing white space, one plus sign and any base prefix.
// "0x1_F" becomes base 16 with the digits 1 and F, giving 1 * 16 + 15 = 31. Decimal "000" is 0,
// while "007" is refused.
uint64_t parse_code_number(std::string_view text) {
  std::string s = strip(text);
  std::string_view v = s;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int base = 10;
  bool prefixed = false;
  if (v.size() >= 2 && v[0] == '0') {
    // Setting bit 0x20 lowers an ASCII letter, so "0X" works like "0x".
    char p = static_cast<char>(v[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      prefixed = true;
      v.remove_prefix(2);
    }
  }
  // One underscore may follow the prefix directly, as in "0x_1F"; a second one is still caught by
  // the test below.
  if (prefixed && !v.empty() && v[0] == '_') v.remove_prefix(1);
  // Underscores only between digits, one at a time.
  if (v.empty() || v.front() == '_' || v.back() == '_' || v.find("__") != std::string_view::npos) bad_code(text);
  uint64_t value = 0;
  bool leading_zero = false;
  bool nonzero_seen = false;
  bool first = true;
  for (char c : v) {
    if (c == '_') continue;
    int d = digit_value(c);
    if (d >= base) bad_code(text);
    if (first && d == 0) leading_zero = true;
    if (d != 0) nonzero_seen = true;
    first = false;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
    // base 10, with 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX
    // and passes; a 6 is refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) bad_code(text);
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Decimal text may not start with 0 unless it is all zeros.
  if (base == 10 && leading_zero && nonzero_seen) bad_code(text);
  return value;
}

// Text goes to the string parser and any other value must be accepted by valid_mask. The function
// can end without a return because bad_code always throws.
uint64_t parse_code_number(const Json& value) {
  if (value.is_string()) return parse_code_number(std::string_view(value.get_ref<const std::string&>()));
  if (auto m = valid_mask(value)) return *m;
  bad_code(value_text(value));
}

namespace {

// The code numbers of the table, read once where it is loaded: a bad one names the file.
void check_codes(const Json& codes, const std::filesystem::path& file) {
  // The parsed numbers are thrown away; only the exception a bad one raises matters here, and it
  // has to arise inside this callback to be tied to the file.
  check_config_content(file, [&] {
    for (const char* key : {"ip_roles", "oop_roles"}) (void)read_patterns(codes, key);
    if (const Json* bits = jfind(codes, "position_bits"); bits && bits->is_object())
      for (const auto& [key, label] : bits->items()) (void)parse_code_number(std::string_view(key));
  });
}

}  // namespace

const Json& load_codes() {
  const Json& codes = knowledge::load_config("fm27_tactic_codes.json");
  // Once per parse of the file: the cache hands out the same document until the file changes.
  static std::atomic<const Json*> checked{nullptr};
  // The document's address tells whether it was checked before. It is stored only after the check
  // succeeds, so a bad file raises again on the next call. Two threads may both run the check,
  // which only reads.
  if (checked.load() != &codes) {
    check_codes(codes, paths::project_root() / "config" / "fm27_tactic_codes.json");
    checked.store(&codes);
  }
  return codes;
}

// Gives the caller a document of its own and checks it on each call, without the cache.
Json load_codes(const std::filesystem::path& path) {
  Json codes = load_json_file(path);
  check_codes(codes, path);
  return codes;
}

// Goes from label to abbreviation entries by their `tr` text, from there to the English name in
// `for`, and then to the roles with that English name. A non-empty `ambiguous_labels` takes
// precedence: the abbreviation and the family are then ignored.
std::optional<std::string> role_display_name(const std::optional<std::string>& abbreviation,
                                             const std::optional<std::string>& family,
                                             const std::vector<std::string>& ambiguous_labels, const Json* catalogue,
                                             const std::optional<std::filesystem::path>& catalogue_path) {
  bool has_abbreviation = abbreviation && !abbreviation->empty();
  if (!has_abbreviation && ambiguous_labels.empty()) return std::nullopt;
  // Declared at function level because `catalogue` may point to it until the roles have been
  // collected.
  Json loaded;
  if (!catalogue) {
    loaded = load_json_file(catalogue_path ? *catalogue_path
                                           : paths::project_root() / "config" / "fm27_roles_catalogue.json");
    catalogue = &loaded;
  }
  bool ambiguous = !ambiguous_labels.empty();
  std::vector<std::string> labels = ambiguous ? ambiguous_labels : std::vector<std::string>{abbreviation.value_or("")};

  const Json* abbreviations = jfind(*catalogue, "abbreviations");
  const Json* roles = jfind(*catalogue, "roles");
  struct Role {
    std::string en, tr;
  };
  std::vector<Role> found;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& label : labels) {
    std::string folded_label = casefold(label);
    if (!abbreviations || !abbreviations->is_array()) break;
    for (const auto& a : *abbreviations) {
      auto tr = text_or_none(jget(a, "tr"));
      if (!tr || casefold(*tr) != folded_label) continue;
      std::string english = text_or_none(jget(a, "for")).value_or("");
      static constexpr std::string_view kNote = " 3 character limit";
      // The note is cut off so that the remaining name can equal a role's `en` text in the
      // comparison below.
      if (english.ends_with(kNote)) english.resize(english.size() - kNote.size());
      std::string key = name_key(english);
      if (!roles || !roles->is_array()) continue;
      for (const auto& r : *roles) {
        auto en = text_or_none(jget(r, "en"));
        if (!en || name_key(*en) != key) continue;
        std::string rtr = text_or_none(jget(r, "tr")).value_or("");
        if (seen.emplace(*en, rtr).second) found.push_back({*en, rtr});
      }
    }
  }

  // `abbreviation` holds text here, because the early return ended every call with neither a label
  // nor a list. If the role to keep is not among those found, nothing is left and the result is
  // empty; other labels or families are not narrowed.
  if (!ambiguous && family) {
    std::string fam = to_lower(*family);
    for (char& c : fam) {
      if (c == '_') c = '-';
    }
    std::string abbr = casefold(*abbreviation);
    std::optional<std::string> keep;
    if (abbr == "oko" && (fam == "central-midfield" || fam == "cm" || fam == "midfield")) keep = "Midfield Playmaker";
    if (abbr == "oko" && (fam == "wide-mid" || fam == "wide-midfield" || fam == "wide")) keep = "Wide Midfielder";
    if (abbr == "dos" && (fam == "defensive-midfield" || fam == "defensive-midfielder" || fam == "dm"))
      keep = "Defensive Midfielder";
    if (keep) std::erase_if(found, [&](const Role& r) { return r.en != *keep; });
  }
  if (found.empty()) return std::nullopt;

  // The map sorts by English name, so `order` separately keeps the sequence in which roles were
  // found. Roles (A, x), (A, y) and (B, no Turkish name) give "x / y (A) / B".
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> turkish;
  for (const auto& r : found) {
    auto [it, fresh] = turkish.try_emplace(r.en);
    if (fresh) order.push_back(r.en);
    if (!r.tr.empty() && std::find(it->second.begin(), it->second.end(), r.tr) == it->second.end())
      it->second.push_back(r.tr);
  }
  std::vector<std::string> groups;
  for (const auto& en : order) {
    const auto& trs = turkish[en];
    groups.push_back(trs.empty() ? en : join(trs, " / ") + " (" + en + ")");
  }
  return join(groups, " / ");
}

Json name_slot(const Json& slot, const Json& codes, const Json* catalogue) {
  // A key that is no valid code number raises here too, for a table that did not come through
  // load_codes.
  std::map<uint64_t, Json> labels;  // the table's position bits and their labels (null stays null)
  if (const Json* bits = jfind(codes, "position_bits"); bits && bits->is_object()) {
    for (const auto& [key, label] : bits->items()) labels[parse_code_number(std::string_view(key))] = label;
  }
  // The one table bit set in a phase's mask; -1 for none or several.
  auto single_bit = [&](const char* mask_key) -> int64_t {
    auto mask = valid_mask(jget(slot, mask_key));
    if (!mask) return -1;
    int64_t found = -1;
    int count = 0;
    for (const auto& [bit, label] : labels) {
      // The limit of 64 avoids an undefined shift. With table bits 7 and 10, mask 0x80 gives 7,
      // while 0x480 has both set and gives -1. Mask bits the table does not list are not counted.
      if (bit < 64 && (*mask >> bit & 1U)) {
        found = static_cast<int64_t>(bit);
        ++count;
      }
    }
    return count == 1 ? found : -1;
  };
  const int64_t ip_bit = single_bit("in_possession_mask");
  // Both phases must name the same single bit. Otherwise the slot has no position, and neither
  // phase can match a pattern.
  const int64_t slot_bit = ip_bit >= 0 && ip_bit == single_bit("out_of_possession_mask") ? ip_bit : -1;

  const Json& unknown_raw = jget(slot, "unknown");
  static const Json empty = Json::object();
  const Json& unknown = unknown_raw.is_object() ? unknown_raw : empty;

  // The first pattern of the phase that matches the slot's bit, role bits and trail bits.
  auto match = [&](const std::vector<Pattern>& patterns, const char* role_key,
                   const char* trail_key) -> const Json* {
    if (slot_bit < 0) return nullptr;
    auto role_bits = valid_mask(jget(unknown, role_key));
    auto trail_bits = valid_mask(jget(unknown, trail_key));
    if (!role_bits || !trail_bits) return nullptr;
    for (const auto& p : patterns) {
      if (p.position_bit == static_cast<uint64_t>(slot_bit) && p.role_bits == *role_bits && p.trail_bits == *trail_bits) return p.record;
    }
    return nullptr;
  };
  // The pattern list is a temporary, but the pointer returned leads into `codes`, so it stays
  // valid after the list is gone.
  const Json* ip_pattern = match(read_patterns(codes, "ip_roles"), "in_possession_role_bits", "in_possession_trail_bits");
  const Json* oop_pattern =
      match(read_patterns(codes, "oop_roles"), "out_of_possession_role_bits", "out_of_possession_trail_bits");

  // Keeps two cases without a role apart: no matching pattern is "unknown", a matching pattern
  // with a null label is "ambiguous".
  auto outcome = [](const Json* pattern) -> std::pair<std::optional<std::string>, std::string> {
    if (!pattern) return {std::nullopt, "unknown"};
    const Json& label = jget(*pattern, "label");
    if (label.is_null()) return {std::nullopt, "ambiguous"};
    return {label.is_string() ? label.get<std::string>() : value_text(label), "user_mapped"};
  };
  auto [ip_role, ip_status] = outcome(ip_pattern);
  auto [oop_role, oop_status] = outcome(oop_pattern);

  // Bits 7 and 10 are fixed here rather than read from the table's labels, so renumbering the
  // table's bits means changing these lines as well. At bit 10 the label OKO is narrowed to
  // "Midfield Playmaker".
  std::optional<std::string> family;
  if (slot_bit == 7) family = "dm";
  if (slot_bit == 10) family = "cm";

  auto as_json = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(); };
  Json ip_display, oop_display;
  if (ip_role) ip_display = as_json(role_display_name(ip_role, family, {}, catalogue));
  if (oop_role) {
    oop_display = as_json(role_display_name(oop_role, family, {}, catalogue));
  } else if (oop_pattern) {
    // Only the out-of-possession phase reads a list of candidates. An ambiguous in-possession
    // pattern leaves its display null.
    const Json& amb = jget(*oop_pattern, "ambiguous_labels");
    std::vector<std::string> labels_list;
    if (amb.is_array()) {
      for (const auto& l : amb) labels_list.push_back(l.is_string() ? l.get<std::string>() : value_text(l));
    }
    if (!labels_list.empty()) oop_display = as_json(role_display_name(std::nullopt, std::nullopt, labels_list, catalogue));
  }

  Json out = Json::object();
  Json position;
  if (slot_bit >= 0) {
    if (auto it = labels.find(static_cast<uint64_t>(slot_bit)); it != labels.end()) position = it->second;
  }
  out["position"] = std::move(position);
  out["ip_role"] = as_json(ip_role);
  out["oop_role"] = as_json(oop_role);
  out["ip_role_status"] = ip_status;
  out["oop_role_status"] = oop_status;
  out["ip_role_display"] = std::move(ip_display);
  out["oop_role_display"] = std::move(oop_display);
  out["role_names_status"] = "verified";
  return out;
}

}  // namespace fmk::adapters
