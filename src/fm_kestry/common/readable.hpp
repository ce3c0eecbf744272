#pragma once
// Values as a person reads them in reports and pages: short numbers, ordinals, money with its period,
// words for yes/no and missing values, records as a line. Files for programs keep their full values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::readable {

// The forms that differ between languages. English is the default; another language passes its own.
struct Forms {
  std::string (*ordinal)(int64_t n);                  // 1 -> "1st"
  std::string (*percent)(const std::string& number);  // "58.3" -> "58.3%"
  const char* unavailable;                            // a missing value
  const char* yes;
  const char* no;
};
const Forms& english();

// Whether a number can be shown: finite and no larger than any figure of the game (a bigger one is a
// damaged value).
bool showable(double v);
// Whether a number is a percentile: 0 to 100.
bool is_percentile(double p);
// At most `max_decimals` decimals (halves to even on the exact binary value), trailing zeros dropped:
// 0.8129 -> "0.81", 3.0 -> "3", -0.001 -> "0". A number that is not showable reads as missing.
std::string number(double v, int max_decimals = 2, const Forms& forms = english());
// A number's own text ("85.0", "99") when it has at most two decimals, else `number` of it: for texts
// whose form the files fix, with long decimals cut for people.
std::string short_number(const Json& v, const Forms& forms = english());
// A percentage (already 0-100) with at most one decimal: 58.34 -> "58.3%".
std::string percent(double pct, const Forms& forms = english());
// 1st 2nd 3rd 4th 11th 12th 13th 21st 101st 111th 112th.
std::string ordinal(int64_t n, const Forms& forms = english());
// A percentile as a whole number with its ordinal: 58.3 -> "58th"; missing when not a percentile.
std::string percentile(double p, const Forms& forms = english());
// Euros with three significant digits and an optional period: 99500, "/wk" -> "€99.5K/wk"; 8970000 -> "€8.97M".
std::string money(double eur, std::string_view period = {});
// An ISO date or timestamp as a date: "2027-01-14T10:00:00" -> "14 Jan 2027"; other text as it is.
std::string date(std::string_view iso);
// A duration in days: "1 day", "12 days".
std::string days(int64_t n);
// Points in the short form a table uses: "1 pt", "0 pts", "4 pts", "1.5 pts".
std::string points(double v);
// A count with its noun in the number it takes: (1, "match", "matches") -> "1 match", (3, ...) -> "3 matches".
std::string counted(int64_t n, std::string_view one, std::string_view many);

// Any value: null -> "unavailable", booleans -> "yes"/"no", floats as `number`, texts as they are, a list as
// its items joined by ", " ("none" when empty), a record as `record_line`.
std::string value(const Json& v, const Forms& forms = english());
// A text cell that another program wrote for a truth value or a missing one ("True", "false", "None",
// "nan"), as the word a person reads (yes, no, unavailable); nothing for any other text.
std::optional<std::string> exported_word(std::string_view text, const Forms& forms = english());
// A record as one line of labelled values: {"slot_number": 7, "position": "MC"} -> "slot number 7, position MC".
// A nested record is written in brackets.
std::string record_line(const Json& record, const Forms& forms = english());
// A position code by its name: "DL" -> "Left-back", "dm" -> "Defensive midfield"; an unknown code as it is.
std::string position_name(std::string_view code);
// snake_case key as words: "wage_per_week" -> "wage per week".
std::string key_words(std::string_view key);

// A Markdown table of records: one column per (key, heading), each cell `value`; "|" in cells escaped.
std::string markdown_table(const std::vector<Json>& rows, const std::vector<std::pair<std::string, std::string>>& columns,
                           const Forms& forms = english());

// An id shown with the name the run directory has for it: "Rémi Marain (3000219)"; the bare id without one.
using NameIndex = std::unordered_map<std::string, std::string>;
std::string named(const Json& id, const NameIndex& names);

}  // namespace fmk::readable
