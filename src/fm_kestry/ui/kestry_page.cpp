// KESTRY screens: the page around the player search (need card, recommendations, shortlist, profile),
// and the registration of /kestry, /compare and /kestry/staff.
#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/ui/compare.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/kestry.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/screens.hpp"
#include "fm_kestry/ui/sortable.hpp"

namespace fmk::ui {

namespace {

// Returns the text of the first key whose cell is not blank, so callers list the preferred column
// first: {"role", "selected_role"} takes `selected_role` only when `role` reads as "". When all of
// them are blank the result is "", which callers test to put in their own fallback.
std::string first_field(const Json& row, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (std::string t = cell_field(row, k); !t.empty()) return t;
  return "";
}

// The need card turns a row's code into capitals before looking it up here, so a new key must be
// in capitals too. The insufficient-data code is listed with a blank and with an underscore
// because either spelling must lead to the same words.
constexpr std::array<Label, 8> NEED_CARD_LABELS{{{"BUY", "Recommend"},
                                                 {"MONITOR", "Watch list"},
                                                 {"RESEARCH", "Research list"},
                                                 {"SCOUT FURTHER", "Scout further"},
                                                 {"SCOUT", "Scout further"},
                                                 {"REJECT", "Do not pursue"},
                                                 {"INSUFFICIENT DATA", "Insufficient data"},
                                                 {"INSUFFICIENT_DATA", "Insufficient data"}}};

// A cell may hold a record already or its JSON text; both come back as a record. Blank text,
// numbers and text that does not parse all come back as null, and text such as "12" parses to a
// plain number, so callers check is_object() before they walk the result.
Json parsed_cell(const Json& row, const char* key) {
  const Json& v = jget(row, key);
  if (v.is_object() || v.is_array()) return v;
  if (!v.is_string() || v.get<std::string>().empty()) return nullptr;
  try {
    return parse_json(v.get<std::string>());
  } catch (const std::exception&) {
    return nullptr;  // an unparsable cell counts as empty
  }
}

// Age and minutes in the user view: a whole number grouped; otherwise the value as it is.
std::string count_cell(const Json& row, const std::string& key) {
  std::string text = cell_field(row, key);
  if (!_dev_labels()) {
    // "1234.0" is cut to "1234" here and can then be grouped below. The length test leaves a bare
    // ".0" alone, which has no whole number in front of it.
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // At most 18 digits get through, and any such number fits in 64 bits, so std::stoll cannot
    // throw for a long run of digits.
    if (digits && text.size() < 19) return format_thousands(static_cast<int64_t>(std::stoll(text)));
  }
  // Reached with developer labels on, and for blanks, signs and fractions such as "27.5". It reads
  // the row's value afresh, so the trimming above does not show here.
  return _value(jget(row, key), _field_status(row, key), cell_field(row, key + "_evidence_class"));
}

// The title is escaped here but the body goes in as markup, so whoever builds the body must
// already have escaped every value in it.
std::string card(const std::string& title, const std::string& body, const std::string& cls = "card ky") {
  return "<section class=\"" + cls + "\"><h2>" + _esc(title) + "</h2>" + body + "</section>";
}

// The set drops repeats and sorts by bytes, which keeps the order of the choices steady between
// page loads. Rows with none of the keys filled add no choice. Spellings that differ only in case
// stay separate choices, although filter_shortlist matches either of them.
std::vector<std::string> sorted_distinct(const std::vector<Json>& rows, std::initializer_list<const char*> keys) {
  std::set<std::string> values;
  for (const Json& r : rows)
    if (std::string v = first_field(r, keys); !v.empty()) values.insert(v);
  return {values.begin(), values.end()};
}

// A value that holds a record (a league pool) is labelled by what it names, never shown as JSON text.
std::string option_label(const std::string& value) {
  // Only text that opens with a brace is tried as JSON, so ordinary league names skip the parser.
  // Text with a brace that fails to parse is shown as it stands.
  if (value.empty() || value.front() != '{') return value;
  Json record;
  try {
    record = parse_json(value);
  } catch (const std::exception&) {
    return value;
  }
  // A preset of "top5" becomes "Top 5 leagues". A bare "top" has no number to show, so the length
  // test sends it on to the general wording.
  if (const auto preset = jstr(record, "preset"); preset && preset->rfind("top", 0) == 0 && preset->size() > 3)
    return "Top " + preset->substr(3) + " leagues";
  return readable::value(record);
}

// The value attribute keeps the raw cell text, since filter_shortlist compares it with the cells
// again; only the visible label goes through option_label. With an empty `current` nothing is
// marked, which leaves the form's own "All" choice in front.
std::string options_html(const std::vector<std::string>& values, const std::string& current = {}) {
  std::string html;
  for (const auto& v : values)
    html += "<option value=\"" + _esc(v) + "\"" + (v == current && !current.empty() ? " selected" : "") + ">" +
            _esc(option_label(v)) + "</option>";
  return html;
}

// The flag lets the page tell a list emptied for want of the managed club's reputation from one
// where no player matched.
struct Filtered {
  std::vector<Json> rows;
  bool reputation_missing = false;
};

// Takes the rows by value because it moves them about; the caller's full list stays whole for the
// form choices. Each parameter present narrows what the one before it left, so a row must pass all
// of them, and the order of the file is kept.
Filtered filter_shortlist(std::vector<Json> rows, const fs::path& data_dir, const QueryMap& query) {
  Filtered out;
  // One parameter starting with "rs_" switches every filter off: those belong to the player
  // search, whose links can also carry other names. So "position=X" narrows the list, while
  // "position=X&rs_a=1" returns it whole.
  const bool apply = !query.empty() && std::none_of(query.begin(), query.end(), [](const auto& kv) {
    return kv.first.rfind("rs_", 0) == 0;
  });
  if (!apply) {
    out.rows = std::move(rows);
    return out;
  }
  // The test runs before the row is moved, and the survivors replace `rows`, so a later filter
  // sees only what is left.
  auto keep_if = [&](auto pred) {
    std::vector<Json> kept;
    for (Json& r : rows)
      if (pred(r)) kept.push_back(std::move(r));
    rows = std::move(kept);
  };
  // Letter case is ignored on both sides, but a blank cell matches nothing, so a row without the
  // value drops out once that filter is set.
  auto same_text = [](const std::string& a, const std::string& b) { return !a.empty() && casefold(a) == casefold(b); };
  if (const auto v = first_value(query, "position"))
    keep_if([&](const Json& r) { return same_text(cell_field(r, "position"), *v); });
  if (const auto v = first_value(query, "role"))
    keep_if([&](const Json& r) { return same_text(first_field(r, {"role", "selected_role"}), *v); });
  if (const auto v = first_value(query, "pool"))
    keep_if([&](const Json& r) { return same_text(first_field(r, {"performance_pool", "league"}), *v); });
  if (const auto v = first_value(query, "club"); v && *v != "any") {
    // An empty window means no reputation filter. "same" is a window of 0, and other text is read
    // as a whole number by wrapping it in a one-parameter query for _query_int.
    std::optional<long long> window;
    if (*v == "same") window = 0;
    else window = _query_int(QueryMap{{"club", {*v}}}, "club");
    // Any other text (only a hand-typed address carries one) filters nothing.
    if (window) {
      std::optional<double> ours;
      if (const auto context = _read_json(data_dir / "save_context.json"); context && context->is_object())
        ours = number_of(jget(*context, "managed_club_reputation"));
      if (!ours) {
        // Without our own reputation there is nothing to measure against. The list is emptied and
        // flagged rather than shown as though the filter had been applied.
        rows.clear();
        out.reputation_missing = true;
      } else {
        // Both ends count: with our reputation at 6000 and a window of 500, clubs from 5500 to
        // 6500 stay. A window of 0 keeps only an equal reputation, and a row without a reputation
        // is dropped.
        const double w = static_cast<double>(*window);
        keep_if([&](const Json& r) {
          const auto rep = number_of(jget(r, "club_reputation"));
          return rep && std::fabs(*rep - *ours) <= w;
        });
      }
    }
  }
  // Only the cell is case-folded, so the query value must arrive in lower case, as the form's
  // "men" and "women" do.
  if (const auto v = first_value(query, "gender"))
    keep_if([&](const Json& r) { return casefold(cell_field(r, "gender")) == *v; });
  if (const auto v = first_value(query, "minutes")) {
    const auto least = _as_float(Json(*v));
    // The minutes filter is all or nothing: a limit that is not a number, or one remaining row
    // whose filled minutes cell is not a number, turns it off for the whole list. This check is
    // also what guarantees that the values dereferenced below exist.
    bool numeric = least.has_value();
    for (const Json& r : rows)
      if (!cell_field(r, "minutes").empty() && !number_of(jget(r, "minutes"))) numeric = false;
    if (numeric)
      keep_if([&](const Json& r) {
        const std::string m = cell_field(r, "minutes");
        // Blank minutes count as -1, so even a minimum of 0 removes rows that record no minutes.
        return (m.empty() ? -1.0 : *number_of(jget(r, "minutes"))) >= *least;
      });
  }
  out.rows = std::move(rows);
  return out;
}

// Relies on the column naming of the run's tables: the evidence class of `club` stands in
// `club_evidence_class`. A key without such a column hands _value an empty class.
std::string with_class(const Json& row, const std::string& key) {
  return _value(jget(row, key), _field_status(row, key), cell_field(row, key + "_evidence_class"));
}

// A player's name leads to his page, as in the player search.
std::string name_link(const Json& row, const std::string& shown) {
  // `shown` must be finished markup, since it is placed in the link unescaped. The id is
  // URL-encoded for the query and then escaped for the attribute. A row without an id has no page
  // to lead to and keeps its plain name.
  const std::string id = cell_field(row, "player_id");
  if (id.empty()) return shown;
  return "<a href=\"" + _esc("/player?" + url_encode({{"id", id}})) + "\">" + shown + "</a>";
}

// Whether every row carries a Kestry Score and the rows run from the highest down.
bool ranked_by_score(const std::vector<Json>& rows) {
  // Equal neighbours pass, so 81, 77, 77 counts as ranked and 77, 81 does not. One row without a
  // score fails the whole list, and so does an empty list.
  std::optional<double> before;
  for (const Json& r : rows) {
    const auto v = number_of(jget(r, "kestry_score"));
    if (!v || (before && *v > *before)) return false;
    before = v;
  }
  return !rows.empty();
}

// How KESTRY's answer to a need was searched: the pool the request carries and its kind's mode.
std::string need_search_note(const Json& need) {
  const Json& search = jget(need, "search");
  const std::string kind = squad::need_kind(need);
  // A request that names no pool is described with the shared default. "all" reads as "all
  // leagues", "top5" as "the top 5 leagues", and other text is passed through as it is, so the
  // caller has to escape the note.
  const std::string pool = jstr_or(search, "league_pool", squad::NEED_LEAGUE_POOL);
  std::string where = pool == "all" ? std::string("all leagues") : pool.rfind("top", 0) == 0 && pool.size() > 3
                                                                      ? "the top " + pool.substr(3) + " leagues"
                                                                      : pool;
  // Backup and succession have wordings of their own; every other kind is described as an upgrade.
  std::string how = kind == "backup"       ? "Searched as a backup: every candidate who fits the need, not only those above the starter"
                    : kind == "succession" ? "Searched as a successor: candidates to take over the position when it opens"
                                           : "Searched as an upgrade: candidates to improve on the starter";
  return how + "; candidates from " + where +
         ", ranked by need constraints met, then Kestry Value.";
}

}  // namespace

// ---- Player tables and the profile card ----------------------------------------------------------

std::string _player_table(const std::vector<Json>& rows, bool top) {
  if (rows.empty()) return _empty("Player list");
  // A single row with a role or a Kestry Value is enough to bring in that column for all rows. The
  // same flags steer the headings here and the cells below, so a change to one must be made in the
  // other or the cells slip under the wrong heading.
  const bool has_role = std::any_of(rows.begin(), rows.end(),
                                    [](const Json& r) { return !first_field(r, {"role", "selected_role"}).empty(); });
  const bool has_value = std::any_of(rows.begin(), rows.end(), [](const Json& r) { return !cell_field(r, "kestry_value").empty(); });
  std::vector<std::string> heads{"Player", "Club", "League", "Age", "Position"};
  if (has_role) heads.push_back("Role");
  for (const char* h : {"Minutes", "Attribute Score", "Performance Score", "Player Quality"}) heads.push_back(h);
  if (has_value) heads.push_back("Kestry Value");
  // The recommendations are ranked by their Kestry Score: the list shows the figure it is ranked by.
  const bool has_score = top && std::any_of(rows.begin(), rows.end(), [](const Json& r) { return !cell_field(r, "kestry_score").empty(); });
  if (has_score) heads.push_back("Kestry Score");
  heads.push_back("Decision");
  // The page can show this table twice, so `top` also chooses the id and keeps the two apart.
  std::string html = "<div class=\"table-wrap\"><table id=\"" +
                     std::string(top ? "kestry-table-top" : "kestry-table-shortlist") + "\" data-sortable><thead><tr>";
  // The column number is the position among the headings actually shown: Minutes is column 6 with
  // the Role column and 5 without it.
  for (size_t i = 0; i < heads.size(); ++i)
    html += "<th class=\"sortable\" data-column=\"" + std::to_string(i) + "\">" + _esc(heads[i]) + "</th>";
  html += "</tr></thead><tbody>";
  for (const Json& r : rows) {
    html += "<tr><td>" + name_link(r, with_class(r, "name")) + "</td><td>" + with_class(r, "club") + "</td><td>";
    const std::string league = _competition_display(r).first;
    html += _esc(league) + " " + _badge(_field_status(r, "league"));
    // The class pill is added by hand because the league text does not go through _value. A blank
    // or "unavailable" class gets no pill.
    if (const std::string ec = cell_field(r, "league_evidence_class"); !ec.empty() && ec != "unavailable")
      html += " <span class=\"pill\">" + _esc(ec) + "</span>";
    html += "</td><td>" + count_cell(r, "age") + "</td><td>" + with_class(r, "position") + "</td>";
    if (has_role) {
      // The key is settled once so that the value and its status come from the same column,
      // whichever of the two holds the role.
      const std::string role_key = cell_field(r, "role").empty() ? "selected_role" : "role";
      std::string ec = cell_field(r, "role_status");
      html += "<td>" + _value(jget(r, role_key), _field_status(r, role_key), ec.empty() ? "EXPERIMENTAL_INTERNAL" : ec) +
              "</td>";
    }
    html += "<td>" + count_cell(r, "minutes") + "</td>";
    // Must follow the order in which the score headings were pushed above, the optional two at the
    // end.
    std::vector<std::string> scores{"attribute_score", "performance_score", "player_quality"};
    if (has_value) scores.push_back("kestry_value");
    if (has_score) scores.push_back("kestry_score");
    for (const auto& key : scores) {
      // A score's own class wins over the class of the whole row, and "unavailable" stands in when
      // neither is filled. The joined key is a temporary that lives until the statement ends, so
      // its c_str() stays valid during the call.
      std::string ec = first_field(r, {(key + "_evidence_class").c_str(), "evidence_class"});
      html += "<td>" + _value(jget(r, key), _field_status(r, key), ec.empty() ? "unavailable" : ec) + "</td>";
    }
    const std::string raw = first_field(r, {"recommendation", "decision"});
    html += "<td>" + _esc(std::string(label_of(PLAYER_DECISION_LABELS, to_upper(raw), raw))) + "</td></tr>";
  }
  return html + "</tbody></table></div>";
}

std::string _player_card(const Json& row, const Json& role_details) {
  const std::string name = cell_field(row, "name");
  std::string pool = first_field(row, {"performance_pool", "league"});
  std::string html = "<section class=\"card ky\"><h2>Player profile · " + _esc(name) + " (detail drawer)</h2><p>" +
                     with_class(row, "club") + " · " + with_class(row, "position") +
                     " · League pool: " + _esc(pool.empty() ? "unavailable" : pool) + "</p>";
  // The row's own columns come first and `role_details` only fills the gaps. It may be null, as
  // _kestry passes it when the scout file gives no record, so each chain ends in fixed words.
  std::string role = first_field(row, {"role", "selected_role"});
  if (role.empty()) role = cell_field(role_details, "fm27_role_name");
  std::string role_class = cell_field(row, "role_status");
  if (role_class.empty()) role_class = cell_field(role_details, "native_description_status");
  if (role_class.empty()) role_class = "EXPERIMENTAL_INTERNAL";
  std::string native = cell_field(row, "native_description");
  if (native.empty()) native = cell_field(role_details, "native_description");
  if (native.empty()) native = "unavailable: native role description not included in this row";
  auto or_unavailable = [](const std::string& s) { return s.empty() ? std::string("unavailable") : s; };
  html += "<p>Selected role: " + _value(Json(or_unavailable(role)), _field_status(row, "role"), role_class) +
          "<br>Native description: " + _esc(native) + "</p>";
  html += "<p>Sample confidence: " + _esc(or_unavailable(cell_field(row, "sample_confidence"))) +
          " · Risks: " + _esc(or_unavailable(first_field(row, {"risk_explanation", "recommendation_gates"}))) +
          "<br>Why ranked here: " + _esc(or_unavailable(first_field(row, {"verdict_reason", "score_breakdown"}))) + "</p>";
  // Kept in a named variable because the loop below holds references into it. When the cell gives
  // no record, no group is an object and the list reads "unavailable".
  const Json important = parsed_cell(row, "important_attributes");
  std::vector<std::string> items;
  for (const char* group : {"core", "supporting"})
    if (const Json& g = jget(important, group); g.is_object())
      for (const auto& [k, v] : g.items())
        items.push_back("<li>" + _esc(k) + ": " + _value(v, _field_status(row, k), "EXPERIMENTAL_INTERNAL") + "</li>");
  html += "<p>Important attributes: " + (items.empty() ? std::string("unavailable") : "<ul>" + join(items, "") + "</ul>") +
          "</p>";
  html += "<h3>Role metrics</h3><table><thead><tr><th>Role metric</th><th>Value</th><th>Pool percentile</th></tr></thead><tbody>";
  if (const Json detail = parsed_cell(row, "performance_metrics_detail"); detail.is_object())
    for (const auto& [metric, d] : detail.items()) {
      // A metric may be a record or a bare value. A bare 12 is wrapped as {"raw": 12}, so the
      // lines below read both alike; having no status or percentile, it is shown with both marked
      // unavailable.
      const Json entry = d.is_object() ? d : Json{{"raw", d}};
      const std::string status = first_field(entry, {"status"});
      const std::string source = first_field(entry, {"source_type"});
      const Json& pct = jget(entry, "percentile");
      html += "<tr><td>" + _esc(metric) + "</td><td>" +
              _value(jget(entry, "raw"), status.empty() ? "unavailable" : status,
                     source.empty() ? "EXPERIMENTAL_INTERNAL" : source) +
              "</td><td>" + _value(pct, pct.is_null() ? "unavailable" : "available", "OBSERVED_FM27") + "</td></tr>";
    }
  html += "</tbody></table>";
  const Json evidence = parsed_cell(row, "performance_metric_evidence");
  html += "<h3>General performance context (20)</h3><table><thead><tr><th>Statistics (20)</th><th>Value and source "
          "type</th><th>Pool percentile and source type</th></tr></thead><tbody>";
  // Walks the fixed list of statistics rather than the evidence, so each one gets its table row
  // even when this player has no record for it.
  for (const Label& stat : PLAYER_STATS) {
    const std::string key(stat.code);
    const Json& record = jget(evidence, key);
    // The evidence record names the source first, and the row's class column is asked only when
    // the record is silent. The percentile's status below falls back to the row in the same way.
    std::string source = first_field(record, {"source_type", "evidence_class"});
    if (source.empty()) source = cell_field(row, key + "_evidence_class");
    std::string pct_status = cell_field(record, "percentile_status");
    if (pct_status.empty()) pct_status = _field_status(row, key);
    const auto pct = number_of(jget(record, "league_percentile"));
    const std::string pct_text = pct ? format_thousands(*pct, 1) + "%" : "unavailable";
    html += "<tr><td>" + _esc(stat.text) + "</td><td>" + _value(jget(row, key), _field_status(row, key), source) +
            "</td><td>" + _value(Json(pct_text), pct_status, source) + "</td></tr>";
  }
  return html + "</tbody></table></section>";
}

// ---- The page ----------------------------------------------------------------------------------

std::string _kestry(const fs::path& data_dir, const QueryMap& query) {
  // The player search reads the biggest table and the profile list the next: the cards before them
  // are made meanwhile. Their failure stays the page's (the later reads' own is then dropped, as when
  // they came after them).
  auto search_job =
      beside(carry_read_context([&data_dir, &query] { return _role_search(data_dir, query); }));
  // This job and the search above hold references to the parameters of this call, so both must be
  // finished before the function returns. The get() calls further down wait for them.
  auto scored_job =
      beside(carry_read_context([&data_dir] { return _read_csv(data_dir / "scored.csv"); }));
  // The unfiltered list is kept beside the filtered one: it supplies the choices of the universe
  // form, so that narrowing by one role does not remove the others from the menu.
  const std::vector<Json> all_shortlist = _read_csv(data_dir / "shortlist.csv");
  const Filtered filtered = filter_shortlist(all_shortlist, data_dir, query);
  // A reference into `filtered`, which therefore has to live as long as the page is being built.
  const std::vector<Json>& shortlist = filtered.rows;

  std::string html = "<div class=\"page-head\"><div><div class=\"eyebrow\">Player recruitment · transfer research</div>"
                     "<h1>KESTRY</h1></div>" +
                     _refresh_form() + "</div>";
  // Need card: ORREL's needs in their one order, then KESTRY's answer to the first, its first option
  // leading the list under it.
  const auto [need, need_rows] = _kestry_card_data(data_dir);
  std::string need_body;
  if (const auto requests = _read_json(data_dir / "search_requests.json"); requests && requests->is_object()) {
    const Json* list = jfind(*requests, "items");
    // The list is looked for under "items" first, then under "requests" when the first is absent
    // or not an array.
    if (!list || !list->is_array()) list = jfind(*requests, "requests");
    std::vector<std::string> names;
    if (list && list->is_array())
      for (const Json& item : *list)
        if (item.is_object()) names.push_back(std::to_string(names.size() + 1) + ". " + squad::need_name(item));
    // A single need is already described by the line that follows, so the ordered list appears
    // from two needs on. Numbers come from the names collected so far, so an entry that is not a
    // record leaves no gap.
    if (names.size() > 1) need_body += "<p>" + _esc("ORREL's needs, in order: " + join(names, " · ")) + "</p>";
  }
  need_body += "<p>" + _esc(need ? _kestry_need_line(*need, need_rows) : "No active squad need is recorded.") + "</p>";
  if (need) need_body += "<p class=\"small muted\">" + _esc(need_search_note(*need)) + "</p>";
  if (!need_rows.empty()) {
    need_body += "<ol>";
    // Shows at most three options, in the order in which _kestry_card_data gives them.
    for (size_t i = 0; i < need_rows.size() && i < 3; ++i) {
      const Json& r = need_rows[i];
      std::string player = first_field(r, {"name", "player_id"});
      if (player.empty()) player = "Player unavailable";
      const std::string code = to_upper(first_field(r, {"decision", "verdict"}));
      // Blank parts are left out before joining, so a missing club does not leave two separators
      // side by side.
      std::vector<std::string> parts;
      for (const std::string& part :
           {cell_field(r, "position"), cell_field(r, "club"), std::string(label_of(NEED_CARD_LABELS, code))})
        if (!part.empty()) parts.push_back(part);
      need_body += "<li><b>" + name_link(r, _esc(player)) + "</b>" + (parts.empty() ? "" : ": " + _esc(join(parts, " · ")));
      // The group rule's others follow those who play the position, and say so.
      if (jget(r, "plays_need_position") == false)
        need_body += " <span class=\"pill\">" + _esc("Does not play the needed position") + "</span>";
      need_body += "</li>";
    }
    need_body += "</ol>";
  } else if (!need) {
    need_body += "<p>No shortlist rows are available.</p>";
  }
  html += card("Who fits the need?", need_body);

  // Waits for the player search at the point where its markup is needed; the need card above was
  // built in the meantime.
  std::string details = "<style>" + std::string(ROLE_SEARCH_CSS) + "</style>" + search_job.get();
  // Top recommendations; the heading names how many rows it shows.
  std::vector<Json> recommendations = _read_csv(data_dir / "recommendations.csv");
  // The cut comes before the order is checked, so the sort below only rearranges these ten. A row
  // in eleventh place is not brought in, however high its Player Quality.
  if (recommendations.size() > 10) recommendations.resize(10);
  // Without the score they are ranked by on every row, the ten follow a figure the table shows.
  const bool by_score = ranked_by_score(recommendations);
  if (!by_score)
    std::stable_sort(recommendations.begin(), recommendations.end(), [](const Json& a, const Json& b) {
      // A missing quality counts as -1 and sinks to the end. The sort is stable, so players with
      // equal quality keep the order of the file.
      return number_of(jget(a, "player_quality")).value_or(-1) > number_of(jget(b, "player_quality")).value_or(-1);
    });
  const size_t shown = recommendations.empty() ? 10 : recommendations.size();
  // This list answers the general shortlist's role, not the need above: its heading says which.
  const std::string rec_role = recommendations.empty() ? "" : first_field(recommendations.front(), {"role", "selected_role"});
  details += card(rec_role.empty() ? "Top " + std::to_string(shown) + " recommendations · with reasons"
                                   : "Top " + std::to_string(shown) + " recommendations for the role " + rec_role +
                                         " · with reasons",
                  recommendations.empty()
                      ? _empty("recommendations.csv")
                      : "<p>" + _esc(std::string("The general shortlist's best players; not the answer to the squad need.") +
                                     (by_score ? " Ranked by Kestry Score, highest first."
                                                                 : " Ranked by Player Quality, highest first.")) +
                            "</p>" + _player_table(recommendations, true));

  // The folded area.
  std::string folded;
  const std::vector<Json> scored = scored_job.get();
  // Points into `scored`, which must not change until the card is made. If an id occurs twice, the
  // first row is the one shown.
  const Json* profile_row = nullptr;
  if (const auto wanted = first_value(query, "player"))
    for (const Json& r : scored)
      if (cell_field(r, "player_id") == *wanted) {
        profile_row = &r;
        break;
      }
  if (profile_row) {
    Json role_details = nullptr;
    if (const auto scout = _read_json(data_dir / "scout_forward_finisher.json"); scout && scout->is_object())
      role_details = jget(*scout, "selected_role");
    folded += _player_card(*profile_row, role_details);
  } else if (!scored.empty()) {
    // The menu offers the first 100 rows in file order, which bounds the page's size. Later
    // players can still be opened through the `player` parameter, since the search above runs over
    // all rows.
    std::string options;
    for (size_t i = 0; i < scored.size() && i < 100; ++i)
      options += "<option value=\"" + _esc(cell_field(scored[i], "player_id")) + "\">" + _esc(cell_field(scored[i], "name")) +
                 "</option>";
    folded += card("Player profile", "<form method=\"get\" action=\"/kestry\"><label>Player <select name=\"player\">" +
                                         options + "</select></label> <button type=\"submit\">Show profile</button></form>");
  } else {
    folded += card("Player profile", _empty("scored.csv"));
  }
  folded += card("Similar players", _empty("similar.json"));
  folded += card("Sell-high review",
                 "<div class=\"empty\">Not evaluable: comparable performance trend history is unavailable.</div>");
  folded += card("Position → role → league universe → filters → results",
                 "<form method=\"get\" action=\"/kestry\"><label>Position <select name=\"position\"><option "
                 "value=\"\">All positions</option>" +
                     options_html(sorted_distinct(all_shortlist, {"position"})) +
                     "</select></label> <label>Role <select name=\"role\"><option value=\"\">All roles</option>" +
                     options_html(sorted_distinct(all_shortlist, {"role", "selected_role"})) +
                     "</select></label> <label>League universe <select name=\"pool\"><option value=\"\">All "
                     "leagues</option>" +
                     options_html(sorted_distinct(all_shortlist, {"performance_pool", "league"})) +
                     "</select></label> <button type=\"submit\">Apply</button></form>");
  // Without a club parameter this is "", which matches none of the choices, so none is marked and
  // the browser starts on the first, "All".
  const std::string club = first_value(query, "club").value_or("");
  std::string filters =
      "<form method=\"get\" action=\"/kestry\"><label>League pool <select name=\"pool\"><option value=\"\">All "
      "leagues</option>" +
      options_html(sorted_distinct(shortlist, {"performance_pool", "league"}), first_value(query, "pool").value_or("")) +
      "</select></label> <label>Club reputation range <select name=\"club\">";
  // These values are the other half of the club filter in filter_shortlist: "any" and "same" are
  // tested there by name and the rest read as a number. A changed value has to be changed in both
  // places.
  for (const auto& [value, text] : std::vector<std::pair<std::string, std::string>>{
           {"any", "All"}, {"same", "Same level"}, {"500", "±500"}, {"1000", "±1000"}})
    filters += "<option value=\"" + value + "\"" + (value == club ? " selected" : "") + ">" + _esc(text) + "</option>";
  const std::string gender = first_value(query, "gender").value_or("");
  filters += "</select></label> <label>Gender <select name=\"gender\">";
  for (const auto& [value, text] :
       std::vector<std::pair<std::string, std::string>>{{"", "All"}, {"men", "Men"}, {"women", "Women"}})
    filters += "<option value=\"" + value + "\"" + (value == gender ? " selected" : "") + ">" + _esc(text) + "</option>";
  filters += "</select></label> <label>Minimum minutes <input type=\"number\" name=\"minutes\" min=\"0\" value=\"" +
             _esc(first_value(query, "minutes").value_or("")) + "\"></label> <button type=\"submit\">Filter</button></form>";
  // Explains the empty table under it, which would otherwise look as if no club were within the
  // range.
  if (filtered.reputation_missing) filters += "<p class=\"muted\">Managed club reputation data unavailable.</p>";
  filters += shortlist.empty() ? _empty("shortlist.csv") : _player_table(shortlist);
  folded += card("Shortlist filters", filters);

  // The area opens when a profile was found or a filter name is present, even if that filter
  // removed nothing. `player` is not among the names, so an id that matches nobody does not open
  // it by itself.
  const bool unfold = profile_row || std::any_of(query.begin(), query.end(), [](const auto& kv) {
                        static const std::set<std::string> names{"position", "role", "pool", "club", "gender", "minutes"};
                        return names.count(kv.first) > 0;
                      });
  // The count in the folded summary is that of the full shortlist: folding requires that no filter
  // name is in the query, and without one filter_shortlist returns all rows.
  if (unfold)
    details += folded;
  else
    details += "<details class=\"card\"><summary><b>More: player profile, similar players, sell-high review, full "
               "shortlist (" +
               std::to_string(shortlist.size()) + " players)</b></summary>" + folded + "</details>";
  details += _sort_script();
  // Only the page head and the need card stay outside; the search, the recommendations and the
  // folded area all go into the evidence details.
  return html + _evidence_details(details);
}

// The handlers capture nothing and get the run directory and the query with each call, so no state
// is carried from one request to the next. The page state they are offered is not used.
void install_kestry_pages() {
  register_screen("/kestry", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return _kestry(served, query);
  });
  register_screen("/compare", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return compare::render(served, query);
  });
  register_screen("/kestry/staff", [](const fs::path& served, const QueryMap& query, const PageState&) {
    return _staff_search(served, query);
  });
}

}  // namespace fmk::ui
