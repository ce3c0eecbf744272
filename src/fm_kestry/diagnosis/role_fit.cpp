/*
 * Resolves role labels to their configured records and turns raw cells into scores. Labels,
 * profile names and metric entries go through the same folding step before they are compared, so
 * case, spaces and punctuation do not matter. Numbers go through one parser that gives a finite
 * value or nothing, so an unreadable cell never turns into a zero. A caller looks up a profile by
 * role and phase, then hands it to the attribute score together with a player's row. Overloads
 * without a table argument take theirs from the knowledge module, and no state is kept here
 * between calls.
 */
#include "fm_kestry/diagnosis/role_fit.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {

namespace {

// There is no A-Z range, so this suits only text that is already case folded, as it is in both
// callers.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A string is taken as it stands; other kinds, such as a numeric code, go through value_text so
// that they can be compared as text.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// Digits with single underscores between them, starting at `i`; returns the end or npos.
size_t scan_digits(std::string_view s, size_t i) {
  if (i >= s.size() || !is_digit(s[i])) return std::string_view::npos;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      ++i;
    } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
      // An underscore is stepped over only when a digit follows. "1_000" is read to its end, while
      // "1__0" stops after the 1 and leaves a rest that _float() rejects.
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// For required keys: a missing key or a container that is not an object becomes a KeyError naming
// the key. The reference points into `obj` and lives only as long as it does.
const Json& member(const Json& obj, const char* key) {
  if (!obj.is_object()) throw KeyError(key);
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(key);
  return *it;
}

// For optional settings: an absent section, or a `value` that is not a list, reads as an empty
// set. The set also sorts the names and drops duplicates.
std::set<std::string> text_set(const Json& config, const char* key) {
  std::set<std::string> out;
  const Json* section = jfind(config, key);
  if (!section) return out;
  const Json* list = jfind(*section, "value");
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list) out.insert(text_of(v));
  return out;
}

}  // namespace

std::optional<std::string> english_role_name(const std::optional<std::string>& label) {
  if (!label || label->empty()) return std::nullopt;
  // Any white space may follow the parentheses, a no-break space included; the result is trimmed anyway.
  const std::string trimmed = strip(*label);
  std::string_view s = trimmed;
  const size_t end = s.size();
  std::string result(s);
  if (end > 0 && s[end - 1] == ')') {
    size_t open = s.rfind('(', end - 1);
    if (open != std::string_view::npos) {
      std::string_view inside = s.substr(open + 1, end - 1 - open - 1);
      // The last opening bracket was taken, so a nested label such as "A (B (C))" leaves "C)"
      // here. That still holds a bracket, and the whole label is kept.
      if (inside.find_first_of("()") == std::string_view::npos) result = std::string(inside);
    }
  }
  result = strip(result);
  // "X ()" ends here: the empty text inside the brackets counts as no name, and there is no return
  // to "X".
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> english_role_name(const Json& label) {
  if (label.is_null()) return std::nullopt;
  return english_role_name(std::optional<std::string>(text_of(label)));
}

// A name without ASCII letters or digits can fold to the empty string. The lookups below therefore
// treat an empty target as no role; otherwise it would match every other name that folds to
// nothing.
std::string _fold(std::string_view text) {
  std::string out;
  for (char c : casefold(text)) {
    if (is_ascii_alnum(c)) out += c;
  }
  return out;
}

std::string _fold(const Json& value) { return value.is_null() ? std::string() : _fold(std::string_view(text_of(value))); }

std::optional<double> _float(std::string_view text) {
  // Plain decimal text, nearly every cell, is read without the copies below; from_chars reads the
  // same exact value as strtod, and anything else takes the full grammar.
  if (!text.empty() && text.find_first_not_of("0123456789.-eE") == std::string_view::npos) {
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The whole cell must be used up, so "1-2" is not taken as 1. Out-of-range text falls through
    // as well: "1e999" becomes infinite in strtod and is rejected there.
    if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(d)) return d;
  }
  std::string s = strip(text);
  std::string_view v = s;
  size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  // inf, infinity and nan read as numbers but are never finite.
  size_t mantissa_end;
  if (i < v.size() && v[i] == '.') {
    mantissa_end = scan_digits(v, i + 1);
  } else {
    mantissa_end = scan_digits(v, i);
    if (mantissa_end != std::string_view::npos && mantissa_end < v.size() && v[mantissa_end] == '.') {
      size_t frac = scan_digits(v, mantissa_end + 1);
      // A point with no digits after it is accepted when digits came before: for "5." the end is
      // set just past the point. A lone "." fails, since the branch for a leading point needs a
      // digit.
      mantissa_end = frac == std::string_view::npos ? mantissa_end + 1 : frac;
    }
  }
  if (mantissa_end == std::string_view::npos) return std::nullopt;
  size_t end = mantissa_end;
  if (end < v.size() && (v[end] == 'e' || v[end] == 'E')) {
    size_t j = end + 1;
    if (j < v.size() && (v[j] == '+' || v[j] == '-')) ++j;
    end = scan_digits(v, j);
    // An exponent mark without digits spoils the whole text: "2e" gives no value, not 2.
    if (end == std::string_view::npos) return std::nullopt;
  }
  if (end != v.size()) return std::nullopt;
  std::string clean;
  for (char c : v) {
    // strtod would stop at an underscore, so those go. Dropping a plus sign changes nothing
    // ("1e+5" becomes "1e5"), while minus signs stay for both number and exponent.
    if (c != '_' && c != '+') clean += c;
  }
  // strtod reads the exact decimal value; the grammar above already rejected anything else.
  double d = std::strtod(clean.c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> _float(const Json& value) {
  // is_number() is false for a boolean, so truth values need their own branch.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (value.is_string()) return _float(std::string_view(value.get_ref<const std::string&>()));
  return std::nullopt;
}

std::string _attr_key(std::string_view display_name) {
  std::string out;
  bool gap = false;
  for (char c : casefold(display_name)) {
    if (is_ascii_alnum(c)) {
      // The underscore is written only when the next letter or digit arrives. A run of other
      // characters therefore gives one underscore, and none stands at either end: " Free-Kick
      // Taking " becomes free_kick_taking.
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

std::optional<double> _percentile(std::optional<double> value, const std::vector<double>& pool) {
  if (!value || pool.empty()) return std::nullopt;
  double below = 0, equal = 0;
  for (double x : pool) {
    if (x < *value) below += 1;
    else if (x == *value) equal += 1;
  }
  // Value 5 in the pool 3, 5, 5, 8 has one below and two equal: 100 x (1 + 1) / 4 = 50.0.
  return round_half_even(100.0 * (below + 0.5 * equal) / static_cast<double>(pool.size()), 1);
}

Json _params(const Json& config) {
  Json p = Json::object();
  // Copied first, so the four keys set below win over a parameter of the same name.
  for (const auto& [key, entry] : member(config, "parameters").items()) p[key] = member(entry, "value");
  p["ip_position_groups"] = member(member(config, "ip_position_groups"), "value");
  Json lower = Json::array();
  for (const auto& m : text_set(config, "lower_is_better_metrics")) lower.push_back(m);
  p["lower_is_better_metrics"] = std::move(lower);
  Json range = Json::array({1, 20});
  if (const Json* section = jfind(config, "attribute_range")) {
    const Json* v = jfind(*section, "value");
    // The default gives way only to a list of exactly two entries that both read as finite
    // numbers; the pair is then copied as written.
    if (v && v->is_array() && v->size() == 2 && _float((*v)[0]) && _float((*v)[1])) range = *v;
  }
  p["attribute_range"] = std::move(range);
  Json adjusted = Json::array();
  for (const auto& m : text_set(config, "possession_adjusted_metrics")) adjusted.push_back(m);
  p["possession_adjusted_metrics"] = std::move(adjusted);
  return p;
}

Json _params() { return _params(knowledge::load_config("vantor_role_fit.json")); }

// The result points into `profiles`, so that list must outlive it.
const Json* find_profile(const std::optional<std::string>& role_name, std::string_view phase, const Json& profiles) {
  if (!role_name) return nullptr;
  std::string target = _fold(std::string_view(*role_name));
  if (target.empty() || !profiles.is_array()) return nullptr;
  std::string want_phase = casefold(phase);
  // List order decides: a "/"-part match in an earlier profile wins over a full-name match in a
  // later one.
  for (const auto& profile : profiles) {
    const Json* ph = jfind(profile, "phase");
    if (!ph || casefold(text_of(*ph)) != want_phase) continue;
    const Json* name_en = jfind(profile, "name_en");
    const Json* game_name = jfind(profile, "fm27_name_en");
    if ((name_en && _fold(*name_en) == target) || (game_name && _fold(*game_name) == target)) return &profile;
    if (name_en) {
      for (const auto& part : split(text_of(*name_en), "/")) {
        if (_fold(std::string_view(part)) == target) return &profile;
      }
    }
  }
  return nullptr;
}

const Json* find_profile(const std::optional<std::string>& role_name, std::string_view phase) {
  return find_profile(role_name, phase, knowledge::role_attribute_profile());
}

std::optional<double> attribute_score(const AttributeLookup& row, const Json* profile) {
  if (!profile) return std::nullopt;
  const Json* core = jfind(*profile, "core");
  if (!core || !core->is_array() || core->empty()) return std::nullopt;
  const Json* supporting = jfind(*profile, "supporting");

  // No value means that a listed attribute is missing or out of range and the whole score fails. A
  // list without names gives 0.0 instead, which is not a failure.
  auto scaled_mean = [&](const Json* names) -> std::optional<double> {
    double sum = 0;
    size_t count = 0;
    if (!names || !names->is_array()) return 0.0;
    for (const auto& name : *names) {
      const Json* cell = row(_attr_key(text_of(name)));
      auto value = cell ? _float(*cell) : std::nullopt;
      if (!value || *value < 1.0 || *value > 20.0) return std::nullopt;
      // Stretches 1-20 onto 0-100: 1 gives 0, 10.5 gives 50 and 20 gives 100.
      sum += (*value - 1.0) / 19.0 * 100.0;
      ++count;
    }
    return count ? sum / static_cast<double>(count) : 0.0;
  };
  auto core_mean = scaled_mean(core);
  if (!core_mean) return std::nullopt;
  bool has_supporting = supporting && supporting->is_array() && !supporting->empty();
  // Without supporting attributes the core mean stands alone; weighting it by 0.75 would cap such
  // a role at 75.
  if (!has_supporting) return round_half_even(*core_mean, 2);
  auto supporting_mean = scaled_mean(supporting);
  if (!supporting_mean) return std::nullopt;
  // A core mean of 80 and a supporting mean of 60 give 60 + 15 = 75.
  return round_half_even(0.75 * *core_mean + 0.25 * *supporting_mean, 2);
}

std::optional<double> attribute_score(const Json& row, const Json* profile) {
  return attribute_score(
      [&row](const std::string& key) -> const Json* {
        if (!row.is_object()) return nullptr;
        auto it = row.find(key);
        return it == row.end() ? nullptr : &*it;
      },
      profile);
}

std::vector<std::string> role_output_metrics(const std::optional<std::string>& role_name, const Json& metric_roles) {
  std::vector<std::string> out;
  if (!role_name || !metric_roles.is_array()) return out;
  std::string target = _fold(std::string_view(*role_name));
  if (target.empty()) return out;
  for (const auto& entry : metric_roles) {
    const Json* name = jfind(entry, "role_name");
    if (!name || _fold(*name) != target) continue;
    if (const Json* metrics = jfind(entry, "metrics"); metrics && metrics->is_array()) {
      for (const auto& m : *metrics) out.push_back(text_of(m));
    }
    // The first matching entry ends the search even when it has no metrics list, so a later entry
    // for the same role is not read.
    return out;
  }
  return out;
}

std::vector<std::string> role_output_metrics(const std::optional<std::string>& role_name) {
  return role_output_metrics(role_name, knowledge::role_metrics());
}

}  // namespace fmk::diagnosis
