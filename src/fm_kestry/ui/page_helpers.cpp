/*
 * Turns JSON values into display text and HTML, and rearranges a screen's finished HTML into shown
 * and folded parts. The number, date and money formatters first test for a blank value, then try
 * their own format, and hand back the flattened text when it does not fit, so odd input shows up
 * as it is instead of failing. They add no HTML escaping; the nested-table renderer does that for
 * the values it prints. A screen is cut into top-level sections first, and each piece is then
 * placed by its title and id markers. Nothing is kept between calls except constant tables and
 * patterns.
 */
#include "fm_kestry/ui/page_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/ui/labels.hpp"

namespace fmk::ui {

namespace {

// A number, or text that reads fully as a number.
std::optional<double> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  // Booleans count as 1 and 0 here, so a caller that must keep them apart, as _whole does, has to
  // test for them itself.
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (!v.is_string()) return std::nullopt;
  const std::string text = strip(v.get<std::string>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "12.5" is a number, "12abc" is not. strtod also takes "inf"
  // and "nan", which is why the callers test isfinite afterwards.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return d;
}

// Text of spaces alone is not blank; it fails as_number and comes back through flat.
bool is_blank(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

std::string flat(const Json& v) { return readable::value(v); }

}  // namespace

std::string _esc(std::string_view text) { return html_escape(text); }

std::string _unescape(std::string_view s) {
  static const std::unordered_map<std::string_view, std::string_view> named{
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00a0"}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    const size_t semi = s.find(';', i + 1);
    // The longest numeric reference in plain form, "&#x10FFFF;", has its semicolon 9 places after
    // the "&", so a limit of 10 admits it while a stray "&" far from any semicolon stays text.
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    if (auto it = named.find(name); it != named.end()) {
      out += it->second;
      // Jumps past the reference, so its replacement is not read again: "&amp;lt;" becomes "&lt;"
      // and not "<".
      i = semi;
      continue;
    }
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // Takes only complete digits that name a real code point; zero, surrogates and values above
      // 0x10FFFF stay as written, since they have no valid UTF-8 form. "&#x;" has no digits and
      // stays too.
      if (!digits.empty() && end == digits.c_str() + digits.size() && cp > 0 && cp <= 0x10FFFF &&
          !(cp >= 0xD800 && cp <= 0xDFFF)) {
        out += to_utf8(std::u32string(1, static_cast<char32_t>(cp)));
        i = semi;
        continue;
      }
    }
    // Not a known reference: only the "&" is copied here, and the following rounds copy the rest
    // as ordinary characters.
    out.push_back('&');
  }
  return out;
}

// Calls itself for nested maps and lists, so escaping happens at the keys and at the innermost
// values; the markup built on the way is never escaped again.
std::string _e(const Json& value) {
  if (is_blank(value)) return "—";
  if (value.is_array() || value.is_object()) {
    if (value.empty()) return "<span class=\"muted\">No evidence recorded</span>";
    std::string html = "<table class=\"evidence\"><tbody>";
    if (value.is_object()) {
      for (const auto& [k, v] : value.items())
        // A file's format version is for the program that reads it, not for the reader.
        if (k != "schema_version") html += "<tr><th>" + _esc(_humanize_key(k)) + "</th><td>" + _e(v) + "</td></tr>";
    } else {
      for (const auto& v : value) html += "<tr><td>" + _e(v) + "</td></tr>";
    }
    return html + "</tbody></table>";
  }
  return _esc(flat(value));
}

std::string _tr_number(const Json& value, int decimals) {
  if (is_blank(value)) return "unavailable";
  const auto d = as_number(value);
  if (!d) return flat(value);
  if (!std::isfinite(*d)) return flat(value);
  return format_thousands(*d, decimals);
}

std::string _tr_date(const Json& value) {
  if (is_blank(value)) return "unavailable";
  const std::string text = flat(value);
  // Checks the length as well as the characters, so a short text is rejected instead of read past
  // its end.
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  if (text.size() >= 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2)) {
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    // Digits in the right places are not enough: "2026-13-01" has no month 13 and stays as it is,
    // while "2026-08-05T10:00" becomes "05.08.2026".
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31)
      return text.substr(8, 2) + "." + text.substr(5, 2) + "." + text.substr(0, 4);
  }
  return text;
}

std::string _money(const Json& value) {
  if (is_blank(value)) return "unavailable";
  const auto d = as_number(value);
  if (!d || !std::isfinite(*d)) return flat(value);
  // The sign is set aside so that it stands before the euro mark: -2500000 gives "-€2.50M". The
  // unit is then chosen by the absolute amount.
  const std::string sign = *d < 0 ? "-" : "";
  const double a = std::fabs(*d);
  if (a >= 1000000) return sign + "€" + format_fixed(round_half_even(a / 1000000, 2), 2) + "M";
  // Halves go to the even neighbour: 2500 is 2.5 thousands and gives "€2K", 3500 gives "€4K".
  if (a >= 1000) return sign + "€" + format_fixed(round_half_even(a / 1000, 0), 0) + "K";
  return sign + "€" + format_fixed(round_half_even(a, 0), 0);
}

Json _whole(const Json& value) {
  const auto d = as_number(value);
  // Up to 9.0e15, just under 2^53, a double holds every whole number exactly, so the conversion to
  // int64_t loses nothing. Booleans are returned untouched, as as_number would have made them 1 or
  // 0.
  if (!d || value.is_boolean() || !std::isfinite(*d) || std::floor(*d) != *d || std::fabs(*d) > 9.0e15) return value;
  return static_cast<int64_t>(*d);
}

std::string _position_label(const Json& value) { return readable::position_name(value.is_null() ? "" : flat(value)); }

// The order decides: the coach's call wins even when a reason is present, a written reason wins
// over the general words for its source, and an unknown source without a reason gives empty text.
std::string _next_match_why(const Json& next) {
  const Json& source = jget(next, "source");
  const Json& reason = jget(next, "reason");
  if (source == Json("coach's call")) return "as the coach's call picks";
  if (reason.is_string() && !reason.get<std::string>().empty()) return reason.get<std::string>();
  if (source == Json("selection")) return "in the selection for the next match";
  if (source == Json("depth ranking")) return "by ORREL's depth ranking";
  return {};
}

std::set<std::string> _position_tokens(const Json& value) {
  static const std::unordered_map<std::string, std::string> words{
      {"centre-back", "DC"},       {"center-back", "DC"},          {"central defender", "DC"},
      {"left-back", "DL"},         {"right-back", "DR"},           {"central midfield", "MC"},
      {"defensive midfield", "DM"}, {"attacking midfield", "AMC"}, {"striker", "ST"},
      {"centre-forward", "CF"},    {"goalkeeper", "GK"},           {"left attacking midfield", "AML"},
      {"right attacking midfield", "AMR"}, {"left midfield", "ML"}, {"right midfield", "MR"}};
  std::set<std::string> out;
  if (value.is_null()) return out;
  std::string text = flat(value);
  // Commas and semicolons become slashes, so one split handles all three separators.
  for (char& c : text)
    if (c == ',' || c == ';') c = '/';
  for (const auto& part : split(text, "/")) {
    const std::string trimmed = strip(part);
    if (trimmed.empty()) continue;
    // The table's keys are lower case, hence the case folding. Words it lacks are taken as codes
    // and upper-cased, and the set merges repeats: "Centre-back / dc" gives DC once.
    auto it = words.find(casefold(trimmed));
    out.insert(it != words.end() ? it->second : to_upper(trimmed));
  }
  return out;
}

std::string _evidence_details(const std::string& html) {
  return "<details class=\"evidence\" open><summary>Details</summary>" + html + "</details>";
}

// Follows the nesting depth of section tags and cuts only where it leaves or returns to zero.
// "a<section>b<section>c</section></section>d" gives the text "a", the outer section with the
// inner one still inside, and the text "d".
std::vector<std::pair<std::string, std::string>> _split_sections(const std::string& html) {
  static const Regex tag(R"(<(/?)section\b[^>]*>)", Regex::kIgnoreCase | Regex::kUnicode);
  static const Regex h2(R"(<h2\b[^>]*>(.*?)</h2>)", Regex::kIgnoreCase | Regex::kUnicode);
  static const Regex any_tag(R"(<[^>]*>)");
  std::vector<std::pair<std::string, std::string>> pieces;
  int depth = 0;
  size_t piece_start = 0, section_start = 0;
  for (const auto& m : tag.find_all(html)) {
    // Group 1 holds the slash of a closing tag and is empty for an opening one.
    const bool closing = !m.groups[1]->empty();
    if (!closing) {
      if (depth == 0) {
        if (m.start > piece_start) pieces.emplace_back("", html.substr(piece_start, m.start - piece_start));
        section_start = m.start;
      }
      ++depth;
    } else if (depth > 0 && --depth == 0) {
      std::string body = html.substr(section_start, m.end - section_start);
      std::string title;
      if (const auto h = h2.search(body)) title = strip(any_tag.replace_all(*h->groups[1], ""));
      pieces.emplace_back(std::move(title), std::move(body));
      piece_start = m.end;
    }
  }
  // The text before that section was already added when it opened, so the rest must start at the
  // section or that text would appear twice.
  if (depth > 0) piece_start = section_start;  // an unclosed section stays text
  if (piece_start < html.size()) pieces.emplace_back("", html.substr(piece_start));
  return pieces;
}

// Shown pieces keep their order on the page, not the order of front_titles, apart from the coach's
// call and the share card. In the developer view nothing is sorted or folded away.
std::string _front_and_more(const std::string& html, const std::vector<std::string>& front_titles) {
  if (const char* dev = std::getenv("TAMSEL_DEV_LABELS"); dev && std::string_view(dev) == "1")
    return _evidence_details(html);
  static const Regex h2(R"(<h2\b)", Regex::kIgnoreCase | Regex::kUnicode);
  std::vector<std::string> shown, folded;
  for (auto& [title, piece] : _split_sections(html)) {
    const std::string lead = strip(piece);
    const bool is_section = starts_with_ci(lead, "<section");
    // Loose text between sections is shown unless it carries an h2 heading. A section without a
    // title goes on to the tests below and is normally folded.
    if (title.empty() && !is_section) {
      (h2.contains(piece) ? folded : shown).push_back(piece);
    } else if (piece.substr(0, 200).find("id=\"coach-call\"") != std::string::npos) {
      shown.insert(shown.begin(), piece);
    } else if (std::any_of(front_titles.begin(), front_titles.end(),
                           [&](const std::string& f) { return title.rfind(f, 0) == 0; })) {
      // A front title matches as a case-sensitive prefix, so a heading may go on after it.
      shown.push_back(piece);
    } else {
      folded.push_back(piece);
    }
  }
  // A stable partition moves the share card to the end without disturbing the order of the others.
  std::stable_partition(shown.begin(), shown.end(),
                        [](const std::string& p) { return p.find("id=\"share\"") == std::string::npos; });
  std::string out;
  for (const auto& p : shown) out += p;
  if (!folded.empty()) {
    out += "<details class=\"evidence\"><summary>More detail (" + std::to_string(folded.size()) + " sections)</summary>";
    for (const auto& p : folded) out += p;
    out += "</details>";
  }
  return out;
}

// A label for the whole key wins, group labels before key labels; only a key without one is built
// word by word.
std::string _humanize_key(std::string_view key) {
  if (auto group = label_of(GROUP_LABELS, key); !group.empty()) return std::string(group);
  if (auto whole = label_of(KEY_LABELS, key); !whole.empty()) return std::string(whole);
  std::string out;
  bool first_from_table = false;
  for (const auto& part : split(key, "_")) {
    if (!out.empty()) out += ' ';
    const std::string_view word = label_of(WORD_LABELS, part);
    // Set while the result is still empty, so it tells whether the opening word came from the
    // table and must keep its case.
    if (out.empty()) first_from_table = !word.empty();
    out += word.empty() ? std::string_view(part) : word;
  }
  // A table word keeps its own case ("xG per 90").
  if (!first_from_table && !out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace fmk::ui
