/*
 * Turns numbers, codes, dates and JSON values into text for people. The Forms passed in supply
 * ordinals, percent signs, yes, no and the word for a value that cannot be shown; english() is one
 * such set, which money and named use directly. Decimal numbers go through trimmed_fixed. value
 * and record_line call each other to walk nested JSON, and markdown_table fills its cells through
 * value. Non-finite numbers come back as the unavailable word and unknown codes as readable text,
 * not as errors. The functions share only constant tables.
 */
#include "fm_kestry/common/readable.hpp"

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/numfmt.hpp"

namespace fmk::readable {

namespace {

std::string english_ordinal(int64_t n) {
  // Unsigned, so that the most negative number has a magnitude too.
  const uint64_t a = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const char* suffix = "th";
  // 11, 12 and 13 take "th" in every hundred: 111 gives 111th, while 121 gives 121st.
  if (a % 100 < 11 || a % 100 > 13) {
    if (a % 10 == 1) suffix = "st";
    else if (a % 10 == 2) suffix = "nd";
    else if (a % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

std::string english_percent(const std::string& number) { return number + "%"; }

// Rounds, then drops trailing zeros and a bare point: 12.50 becomes 12.5 and 3.00 becomes 3.
// Without a point nothing is trimmed, so 250 at no decimals keeps its zero.
std::string trimmed_fixed(double v, int decimals) {
  std::string s = format_fixed(round_half_even(v, decimals), decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // -0.001 at two decimals is written -0.00 and trimmed to -0; a rounded zero must not show a
  // minus.
  if (s == "-0") s = "0";
  return s;
}

}  // namespace

const Forms& english() {
  static const Forms forms{english_ordinal, english_percent, "unavailable", "yes", "no"};
  return forms;
}

// NaN and infinities fail the first test. Up to 1e15 a double still holds every whole number
// exactly (2^53 is about 9.007e15).
bool showable(double v) { return std::isfinite(v) && std::fabs(v) <= 1e15; }

bool is_percentile(double p) { return std::isfinite(p) && p >= 0 && p <= 100; }

std::string number(double v, int max_decimals, const Forms& forms) {
  if (!showable(v)) return forms.unavailable;
  return trimmed_fixed(v, max_decimals);
}

// One decimal at most, so 12.34 is handed to the forms as 12.3. Unlike number, this sets no upper
// limit on a finite value.
std::string percent(double pct, const Forms& forms) {
  if (!std::isfinite(pct)) return forms.unavailable;
  return forms.percent(trimmed_fixed(pct, 1));
}

std::string ordinal(int64_t n, const Forms& forms) { return forms.ordinal(n); }

std::string percentile(double p, const Forms& forms) {
  // Anything outside 0-100 is no percentile: a damaged value, never printed.
  if (!is_percentile(p)) return forms.unavailable;
  // Halves go to the even number: 50.5 gives 50 and 51.5 gives 52. The range test above also keeps
  // the cast within int64_t.
  return forms.ordinal(static_cast<int64_t>(round_half_even(p)));
}

std::string money(double eur, std::string_view period) {
  if (!std::isfinite(eur)) return english().unavailable;
  const std::string sign = eur < 0 ? "-" : "";
  const double a = std::fabs(eur);
  auto scaled = [&](double unit, const char* suffix) {
    const double x = a / unit;
    // Keeps about three significant digits: 1,234,567 reads €1.23M, 12,340 reads €12.3K and
    // 250,400 reads €250K.
    const int decimals = x >= 100 ? 0 : x >= 10 ? 1 : 2;
    return trimmed_fixed(x, decimals) + suffix;
  };
  // The thresholds sit where rounding would carry into the next unit (999,500 reads €1M, not €1000K).
  std::string amount;
  if (a >= 999500) {
    amount = scaled(1e6, "M");
  } else if (a >= 999.5) {
    amount = scaled(1e3, "K");
  } else {
    amount = trimmed_fixed(a, 0);
  }
  // Tested on the finished text, so that -0.3, which rounds to nothing, reads €0 without a minus.
  if (amount == "0") return "€0" + std::string(period);
  return sign + "€" + amount + std::string(period);
}

std::string date(std::string_view iso) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto d = parse_iso_date(iso);
  // A text that does not parse comes back unchanged. The month test also guards the index into the
  // table below.
  if (!d || d->month < 1 || d->month > 12) return std::string(iso);
  return std::to_string(d->day) + " " + months[d->month - 1] + " " + std::to_string(d->year);
}

std::string counted(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}
std::string days(int64_t n) { return counted(n, "day", "days"); }
std::string points(double v) { return number(v) + (v == 1 || v == -1 ? " pt" : " pts"); }

std::string position_name(std::string_view code) {
  static const std::unordered_map<std::string, std::string> names{
      {"MC", "Central midfield"},         {"DM", "Defensive midfield"},      {"AMC", "Attacking midfield"},
      {"AML", "Left attacking midfield"}, {"AMR", "Right attacking midfield"}, {"DC", "Centre-back"},
      {"DL", "Left-back"},                {"DR", "Right-back"},              {"WBL", "Left wing-back"},
      {"WBR", "Right wing-back"},         {"GK", "Goalkeeper"},              {"ST", "Striker"},
      {"CF", "Centre-forward"},           {"ML", "Left midfield"},           {"MR", "Right midfield"},
      {"DL_DR_WB", "Full-backs and wing-backs"}, {"DM_MC", "Central midfield"},
      {"AM_ML_MR", "Attacking midfield and wide"}};
  std::string upper(code);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // The lookup uses the capitals, but an unknown code comes back as it was written.
  const auto it = names.find(upper);
  return it == names.end() ? std::string(code) : it->second;
}

// Listed codes are matched exactly, case included. Any other code is split into words:
// E-11_SHOT_PCT becomes "shot %".
std::string code_words(std::string_view code) {
  static const std::unordered_map<std::string, std::string> words{
      // Squad risks.
      {"E-07_SINGLE_PLAYER_DEPENDENCY", "relies on one player"},
      {"E-08_CONTRACT_CLIFF", "starter's contract ends soon"},
      {"LOAN_END", "loan ends"},
      {"E-09_AGEING", "starter is ageing"},
      {"E-10_SALARY_STRUCTURE", "salary structure"},
      {"E-12_INJURY_CONCENTRATION", "injuries pile up in the squad"},
      {"THIN", "thin cover"},
      {"LOAN_RETURN_CONGESTION", "loan returns crowd the position"},
      {"REGISTRATION_HOMEGROWN", "registration and homegrown rules"},
      {"SQUAD_INPUTS", "squad data"},
      // Contract actions.
      {"RENEW_NOW", "renew now"},
      {"RENEW_EARLY", "renew early"},
      {"LET_RUN", "let run, sell before expiry"},
      {"CONTRACT_WARNING", "contract ends soon"},
      // A successor's readiness.
      {"READY", "ready"},
      {"NEARLY_READY", "nearly ready"},
      {"DEVELOPMENT_REQUIRED", "needs development"},
      {"INSUFFICIENT_DATA", "not enough data"},
      {"not_evaluable", "not evaluable"},
      // How sure a value is.
      {"save_consistent", "consistent with the save"},
      {"derived", "worked out from the save's figures"},
      {"age_proxy", "estimated from his age"}};
  if (const auto it = words.find(std::string(code)); it != words.end()) return it->second;
  // An unknown code as lower-case words, without a catalogue number in front ("E-11_").
  std::string_view rest = code;
  // The size test comes first, so that rest[4] exists and at least one character is left after the
  // cut.
  if (rest.size() > 5 && rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] == '-' && rest[4] == '_') rest.remove_prefix(5);
  // Word by word, the short forms of football statistics as people write them.
  static const std::unordered_map<std::string, std::string> short_forms{
      {"pct", "%"}, {"xg", "xG"}, {"npxg", "npxG"}, {"xa", "xA"}, {"per90", "per 90"}, {"ppda", "PPDA"}, {"gk", "GK"}};
  std::string out, word;
  auto flush = [&] {
    // Empty words are skipped, so doubled, leading or trailing separators add no extra spaces.
    if (word.empty()) return;
    const auto it = short_forms.find(word);
    out += (out.empty() ? "" : " ") + (it == short_forms.end() ? word : it->second);
    word.clear();
  };
  for (char c : rest) {
    if (c == '_' || c == ' ') flush();
    else word += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  // The last word has no separator behind it to flush it.
  flush();
  return out;
}

std::string code_heading(std::string_view code) {
  std::string words = code_words(code);
  // A short form written with its own capitals ("xG against") keeps them.
  const bool own_capitals = words.size() > 1 && std::isupper(static_cast<unsigned char>(words[1]));
  // The cast to unsigned char is needed because toupper is undefined for negative char values,
  // such as bytes of UTF-8 text.
  if (!words.empty() && !own_capitals) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

std::string key_words(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c == '_') c = ' ';
  return out;
}

// A number whose text has no exponent and at most two decimals is kept as it stands; 3.14159 is
// rounded to 3.14. Anything that is no number is left to value.
std::string short_number(const Json& v, const Forms& forms) {
  if (!v.is_number() || v.is_boolean()) return value(v, forms);
  const std::string text = value_text(v);
  const size_t point = text.find('.');
  const bool short_form =
      text.find_first_of("eE") == std::string::npos && (point == std::string::npos || text.size() - point - 1 <= 2);
  return short_form ? text : number(v.get<double>(), 2, forms);
}

std::string value(const Json& v, const Forms& forms) {
  if (v.is_null()) return forms.unavailable;
  if (v.is_boolean()) return v.get<bool>() ? forms.yes : forms.no;
  if (v.is_number_float()) return number(v.get<double>(), 2, forms);
  // Must come before the integer test, which nlohmann's is_number_integer passes for unsigned
  // numbers too: a value above 2^63 - 1 would be read there as a signed one.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) return record_line(v, forms);
  if (v.empty()) return "none";
  std::string out;
  // The first item decides the separator. A record's own fields are joined with commas, so records
  // in a list need semicolons to stay apart.
  const bool records = v.front().is_object();
  for (const Json& item : v) {
    if (!out.empty()) out += records ? "; " : ", ";
    out += value(item, forms);
  }
  return out;
}

// Matches in any ASCII letter case; nullopt means the text is none of these words, not that it is
// empty or faulty.
std::optional<std::string> exported_word(std::string_view text, const Forms& forms) {
  std::string folded;
  for (char c : text) folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (folded == "true") return forms.yes;
  if (folded == "false") return forms.no;
  if (folded == "none" || folded == "nan" || folded == "null") return forms.unavailable;
  return std::nullopt;
}

std::string record_line(const Json& record, const Forms& forms) {
  if (!record.is_object()) return value(record, forms);
  std::string out;
  // {"a_b": 1, "c": {"d": 2}} reads "a b 1, c (d 2)": the brackets keep the commas of a nested
  // record apart from the outer ones.
  for (const auto& [k, v] : record.items()) {
    if (!out.empty()) out += ", ";
    out += key_words(k) + " ";
    if (v.is_object()) {
      out += '(';
      out += record_line(v, forms);
      out += ')';
    } else {
      out += value(v, forms);
    }
  }
  return out.empty() ? "none" : out;
}

std::string markdown_table(const std::vector<Json>& rows, const std::vector<std::pair<std::string, std::string>>& columns,
                           const Forms& forms) {
  // A bare bar would end the cell and a line break the row, so the one is escaped and the other
  // becomes a space. Headings pass through here as well.
  auto cell = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c == '|') out += "\\|";
      else if (c == '\n') out += ' ';
      else out += c;
    }
    return out;
  };
  // Appended piece by piece: "lit" + temporary string draws a false overlap warning from this compiler.
  auto add_cell = [&cell](std::string& line, std::string text) {
    // Each cell closes with its own bar, so the line must already begin with one: head starts that
    // way, and each row adds it before its first cell.
    line += ' ';
    line += cell(std::move(text));
    line += " |";
  };
  std::string head = "|", rule = "|";
  for (const auto& [key, heading] : columns) {
    add_cell(head, heading);
    rule += " --- |";
  }
  std::string out = head + "\n" + rule + "\n";
  for (const Json& row : rows) {
    out += "|";
    for (const auto& [key, heading] : columns) add_cell(out, value(jget(row, key), forms));
    out += "\n";
  }
  return out;
}

std::string named(const Json& id, const NameIndex& names) {
  if (id.is_null()) return english().unavailable;
  // A string id is used as it stands; any other is turned into text first, so the number 42 finds
  // the entry keyed "42".
  const std::string key = id.is_string() ? id.get<std::string>() : value(id);
  const auto it = names.find(key);
  // An unknown or empty name leaves the bare id, so the row can still be told from others.
  if (it == names.end() || it->second.empty()) return key;
  return it->second + " (" + key + ")";
}

}  // namespace fmk::readable
