#pragma once
// Small helpers every dashboard page shares: escaping, number, date and money texts, position names.
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::ui {

// Escapes text for HTML text and attribute values, quotes included.
std::string _esc(std::string_view text);
// Undoes character references (named &amp; &lt; &gt; &quot; &apos; and numeric ones); others stay.
std::string _unescape(std::string_view text);

// A value as HTML: null and "" give an em dash, a map or list a nested table, anything else escaped.
std::string _e(const Json& value);

// Grouped number with `decimals` decimals ("unavailable" for null or ""; non-numeric text as it is).
std::string _tr_number(const Json& value, int decimals = 1);
// The first ten characters of an ISO date as DD.MM.YYYY; other text as it is; "" gives "unavailable".
std::string _tr_date(const Json& value);
// Short euro amount: €2.50M, €4K, €999 (halves to even); null or "" give "unavailable".
std::string _money(const Json& value);
// A finite whole-valued number (or numeric text) as a whole number; anything else unchanged.
Json _whole(const Json& value);
// The plain name of a position code (upper-cased lookup); unknown codes come back as given.
std::string _position_label(const Json& value);
// Why a slot's next-match player (squad report's `next_match_player`) plays: "as the coach's call picks"
// only where the call names him, else the stand-in's reason ("started 5 league matches at right-back").
std::string _next_match_why(const Json& next);
// The set of position codes a text names ("Left-back / Right-back" -> DL, DR; "dm,amc" -> AMC, DM).
std::set<std::string> _position_tokens(const Json& value);

// An open "Details" box around HTML.
std::string _evidence_details(const std::string& html);
// A screen's top-level <section> pieces as (title of the first h2, HTML); text around them has no title.
std::vector<std::pair<std::string, std::string>> _split_sections(const std::string& html);
// The front sections shown (coach's call first, the share card last), the rest folded into one closed box.
std::string _front_and_more(const std::string& html, const std::vector<std::string>& front_titles);

// snake_case key as words: passes_completed_per_match -> "Passes completed per match".
std::string _humanize_key(std::string_view key);

}  // namespace fmk::ui
