/*
 * Renders a side-by-side table of two or three players picked from the role search results. The
 * query carries the player ids and the search settings; render repeats that search, picks out the
 * chosen records and builds one column for each player found. Rows are made by small helpers that
 * collect one value per player, let _best choose the column to mark and hand the finished cells to
 * _row. The position of a value in these lists is its column, so a missing value keeps its place
 * as an empty entry and is never skipped.
 */
#include "fm_kestry/ui/compare.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/ui/kestry.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"

namespace fmk::ui::compare {

namespace {


std::string fixed(std::optional<double> v, int decimals, bool sign = false) {
  if (!v) return "—";
  std::string t = format_fixed(*v, decimals);
  return sign && t[0] != '-' ? "+" + t : t;
}

// A label of a table: unknown codes as they are, a missing one as a dash.
template <size_t N>
std::string coded(const std::array<Label, N>& table, const std::string& code) {
  // Keeps "not given" and "not in the table" apart: an empty code is a dash, and an unknown one is
  // shown unchanged.
  if (code.empty()) return "—";
  return std::string(label_of(table, code, code));
}

// The per-90 row label of a statistic name.
std::string stat_row_label(std::string name) {
  // The suffix goes first because the special names below are compared whole: "xg_per90" becomes
  // "xg" and then "xG". The percent loop moves on by two, the length of the " %" it has just
  // written.
  if (const size_t at = name.find("_per90"); at != std::string::npos) name.erase(at, 6);
  for (size_t at = name.find("_pct"); at != std::string::npos; at = name.find("_pct", at + 2)) name.replace(at, 4, " %");
  static const std::pair<const char*, const char*> special[] = {{"xa", "xA"}, {"xg", "xG"}, {"npxg", "npxG"}, {"xgot", "xGOT"}};
  for (const auto& [from, to] : special)
    if (name == from) return to;
  return sentence_case(name);
}

// The rules are tied to the cmp class, so other tables on the page keep their look. It is sent
// with the finished table only, not with the early messages.
const char* kCss =
    "<style>.cmp th[scope=row]{text-align:left;font-weight:600;text-transform:none;letter-spacing:0;color:var(--ink);"
    "font-size:.9rem}.cmp th .small{text-transform:none;letter-spacing:0;font-weight:400}.cmp td.best{color:var(--good);font-weight:700}"
    ".cmp tr.group th{font-size:.72rem;letter-spacing:.06em;text-transform:uppercase;color:var(--muted);padding-top:14px}"
    ".cmp thead th{text-align:right;vertical-align:bottom;text-transform:none;letter-spacing:0}</style>";

}  // namespace

// A name ending in _pct with a value from 0 to 1 is taken as a fraction, so 0.83 prints as "83%";
// other values get two decimals. The percentile is added on its own, even when the per-90 figure
// is missing and shows as a dash.
std::string _stat_cell(const std::string& name, const Json& detail) {
  const auto v = number_of(jget(detail, "per90"));
  std::string cell = "—";
  if (v) cell = name.ends_with("_pct") && *v >= 0 && *v <= 1 ? format_fixed(*v * 100, 0) + "%" : format_fixed(*v, 2);
  if (const auto pct = number_of(jget(detail, "percentile")))
    cell += " <span class=\"muted\">(" + readable::percentile(*pct) + " percentile)</span>";
  return cell;
}

// The ids may come as repeated cmp parameters, as comma lists or both. Blanks and repeats are
// dropped and the first mention sets the column order: "12, 15,12" gives 12 and 15. Ids beyond
// MAX_PLAYERS are ignored.
std::vector<std::string> selected_ids(const QueryMap& query) {
  std::vector<std::string> out;
  const auto it = query.find("cmp");
  if (it == query.end()) return out;
  for (const std::string& value : it->second)
    for (const std::string& part : split(value, ",")) {
      const std::string id = strip(part);
      if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
      if (out.size() < MAX_PLAYERS) out.push_back(id);
    }
  return out;
}

// Marks a winner only when there is something to win: at least two known values and a single best
// one. For 7, none, 9 with higher better it gives index 2; for 9, 7, 9 it gives nothing.
std::optional<size_t> _best(const std::vector<std::optional<double>>& values, bool higher_is_better) {
  std::optional<size_t> best;
  size_t present = 0, ties = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    ++present;
    const double v = *values[i];
    // A new best resets the tie count, so equal values that were beaten later do not matter: 7, 7,
    // 9 still marks the 9.
    if (!best || (higher_is_better ? v > *values[*best] : v < *values[*best])) {
      best = i;
      ties = 1;
    } else if (v == *values[*best]) {
      ++ties;
    }
  }
  if (present < 2 || ties > 1) return std::nullopt;
  return best;
}

// The label and the note are escaped here; the cells are markup and must arrive escaped. Without a
// best index no cell gets the dot.
std::string _row(const std::string& label, const std::vector<std::string>& cells, std::optional<size_t> best,
                 const std::string& note) {
  std::string html = "<tr><th scope=\"row\">" + _esc(label);
  if (!note.empty()) html += "<div class=\"small muted\">" + _esc(note) + "</div>";
  html += "</th>";
  for (size_t i = 0; i < cells.size(); ++i)
    html += best && *best == i ? "<td class=\"best\">" + cells[i] + "<span class=\"small\"> ●</span></td>"
                               : "<td>" + cells[i] + "</td>";
  return html + "</tr>";
}

// Leaves early with a message whenever there is nothing to compare: too few ids, no position or
// role, no imported data, a failed search, or fewer than two players found again.
std::string render(const std::filesystem::path& data_dir, const QueryMap& query) {
  const std::string position = to_upper(first_value(query, "rs_position").value_or(""));
  const std::string role = first_value(query, "rs_role").value_or("");
  std::string pool = to_upper(first_value(query, "rs_pool").value_or(""));
  static const std::set<std::string> pools{"TOP_5", "TOP_10", "TOP_15", "TOP_20", "ALL_MEN"};
  // An unknown or missing pool falls back instead of failing, and the basis below is treated the
  // same way. The search and the link back thus use the same cleaned values.
  if (!pools.count(pool)) pool = "TOP_15";
  std::string basis = first_value(query, "rs_basis").value_or("");
  if (basis != "auto" && basis != "attributes" && basis != "full") basis = "auto";
  // Built before any check, so the messages shown on an early exit also lead back to the search
  // with its settings.
  Params back;
  if (!position.empty()) back.push_back({"rs_position", position});
  if (!role.empty()) back.push_back({"rs_role", role});
  back.push_back({"rs_pool", pool});
  back.push_back({"rs_basis", basis});
  std::string html = "<section class=\"card ky\"><h2>Compare players</h2><p><a class=\"button\" href=\"" +
                     _esc("/kestry?" + url_encode(back) + "#results") + "\">← Back to the search</a></p>";
  // Closes the section for each way out of the function, so the tail passed in must not close it
  // itself.
  auto end = [&](const std::string& tail) { return html + tail + "</section>"; };
  const std::vector<std::string> ids = selected_ids(query);
  if (ids.size() < 2 || position.empty() || role.empty())
    return end("<p>Tick two or three players in the search results, then press Compare.</p>");
  // Tested before the search so that a first start without data gets a clear hint rather than a
  // read error.
  if (!probe_regular_file(data_dir / "imported.csv"))
    return end("<div class=\"empty\">No analysis yet. Reload save first.</div>");
  recruitment::LeanReport searched;
  // The two expected kinds of failure, files and bad values, become a notice on the page. Any
  // other exception goes on to the caller.
  try {
    recruitment::RunRequest request;
    request.position = position;
    request.role = role;
    request.league_pool = pool;
    request.basis = basis;
    searched = recruitment::run_lean(data_dir, request);
  } catch (const OSError& e) {
    return end("<div class=\"notice\">" + _esc(e.what()) + "</div>");
  } catch (const ValueError& e) {
    return end("<div class=\"notice\">" + _esc(e.what()) + "</div>");
  }
  // Only the chosen players' full records are built.
  std::vector<Json> chosen;
  chosen.reserve(ids.size());
  const Json& results = jget(searched.report, "results");
  // The outer loop runs over the ids, so the columns follow the user's choice and not the ranking.
  // The same index i serves the short result and its full record, and the break takes one record
  // per id.
  for (const std::string& id : ids)
    if (results.is_array())
      for (size_t i = 0; i < results.size(); ++i)
        if (cell_field(results[i], "player_id") == id) {
          chosen.push_back(searched.record(i));
          break;
        }
  // These pointers refer into chosen, so it must be complete before this loop and must not grow
  // afterwards.
  std::vector<const Json*> players;
  for (const Json& r : chosen) players.push_back(&r);
  std::string notice;
  // The unsigned subtraction cannot wrap, because this branch runs only when players is the
  // smaller of the two.
  if (players.size() < ids.size())
    notice = "<div class=\"notice\">" + std::to_string(ids.size() - players.size()) + " of the chosen players " +
             (ids.size() - players.size() == 1 ? "is" : "are") +
             " not in this search any more (filters or a newer analysis).</div>";
  // The notice goes along here, since it explains why the comparison came up short.
  if (players.size() < 2) return end(notice + "<p>Not enough players left to compare.</p>");

  const size_t cols = players.size();
  std::string table = "<table class=\"cmp\"><thead><tr><th></th>";
  for (const Json* p : players) {
    std::string sub = cell_field(*p, "club");
    if (!cell_field(*p, "league").empty()) sub += " · " + _competition_named(cell_field(*p, "league"));
    table += "<th><a href=\"" + _esc("/player?" + url_encode({{"id", cell_field(*p, "player_id")}})) + "\"><b>" +
             _esc(cell_field(*p, "name")) + "</b></a><div class=\"small muted\">" + _esc(sub) + "</div></th>";
  }
  table += "</tr></thead><tbody>";
  // Spans one column more than there are players, for the row labels on the left.
  auto group = [&](const std::string& label) {
    return "<tr class=\"group\"><th colspan=\"" + std::to_string(cols + 1) + "\">" + _esc(label) + "</th></tr>";
  };
  // Pushes an entry for every player, known or not, so that the index _best returns is also the
  // column number.
  auto numbers = [&](const std::function<std::optional<double>(const Json&)>& get) {
    std::vector<std::optional<double>> out;
    for (const Json* p : players) out.push_back(get(*p));
    return out;
  };
  // The best value is chosen from the numbers before rounding. Scores of 71.24 and 71.21 both
  // print as 71.2, yet the first is marked.
  auto numeric = [&](const std::string& label, const char* key, int decimals, bool higher, const std::string& note,
                     bool sign = false) {
    const auto values = numbers([&](const Json& p) { return number_of(jget(p, key)); });
    std::vector<std::string> cells;
    for (const auto& v : values) cells.push_back(fixed(v, decimals, sign));
    return _row(label, cells, _best(values, higher), note);
  };
  // Lower is better for both uses, fee and wage. A null amount shows a dash and takes no part in
  // the choice.
  auto money = [&](const std::string& label, const char* key, const std::string& note) {
    const auto values = numbers([&](const Json& p) { return number_of(jget(p, key)); });
    std::vector<std::string> cells;
    for (const Json* p : players) cells.push_back(jget(*p, key).is_null() ? "—" : _esc(_money(jget(*p, key))));
    return _row(label, cells, _best(values, false), note);
  };
  // For rows without a ranking. The getter's result goes into the cell as it is, so it has to
  // escape its own text.
  auto texts = [&](const std::string& label, const std::function<std::string(const Json&)>& get) {
    std::vector<std::string> cells;
    for (const Json* p : players) cells.push_back(get(*p));
    return _row(label, cells, std::nullopt);
  };
  table += group("Overview");
  table += numeric("Age", "age", 0, false, "younger is marked");
  table += texts("Position", [&](const Json& p) { return _esc(cell_field(p, "position").empty() ? "—" : cell_field(p, "position")); });
  table += numeric("Player quality", "player_quality", 1, true, "0-100, attributes and this season together");
  table += numeric("Attribute score", "attribute_score", 1, true, "how well the attributes fit " + role);
  table += numeric("Performance score", "performance_score", 1, true, "this season, against players in the same position");
  table += numeric("Minutes this season", "minutes", 0, true, "");
  table += numeric("Best XI gain", "xi_gain", 1, true, "how much your best XI improves with him", true);
  table += texts("For your squad", [&](const Json& p) {
    // Unlike coded, an unknown class shows a dash here and not the code itself.
    std::string html_cell = _esc(std::string(label_of(ROLE_SEARCH_IMPACT, cell_field(jget(p, "squad_impact"), "class"), "—")));
    if (!cell_field(p, "replaces").empty())
      html_cell += "<div class=\"small muted\">instead of " + _esc(cell_field(p, "replaces")) + "</div>";
    return html_cell;
  });
  table += group("Money");
  table += money("Estimated fee", "fee_eur", "lower is marked");
  table += money("Wage per week", "wage_weekly_eur", "lower is marked");
  table += numeric("Contract left (years)", "contract_years", 1, false, "shorter = cheaper to buy");
  table += texts("Budget", [&](const Json& p) { return _esc(coded(ROLE_SEARCH_BUDGET, cell_field(p, "financial_fit"))); });
  table += texts("Chance to sign", [&](const Json& p) { return _esc(coded(STAFF_REALISM_LABELS, cell_field(p, "realism_label"))); });

  // Statistics and attributes, in order of first appearance across the players.
  auto keys_of = [&](const char* key) {
    // Collects the union over the players, so a statistic that only one of them has still gets a
    // row, with dashes for the others. The first player's keys come first.
    std::vector<std::string> keys;
    for (const Json* p : players)
      if (const Json& m = jget(*p, key); m.is_object())
        for (const auto& [k, v] : m.items())
          if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    return keys;
  };
  if (const auto stats = keys_of("role_metrics"); !stats.empty()) {
    table += group("This season, per 90 minutes (percentile among peers)");
    for (const auto& stat : stats) {
      std::vector<std::string> cells;
      // The mark follows the percentile, not the printed per-90 figure: 2.10 at the 60th
      // percentile loses to 1.90 at the 75th. A player without a percentile cannot be marked.
      const auto pcts = numbers([&](const Json& p) { return number_of(jget(jget(jget(p, "role_metrics"), stat), "percentile")); });
      for (size_t i = 0; i < cols; ++i) cells.push_back(_stat_cell(stat, jget(jget(*players[i], "role_metrics"), stat)));
      table += _row(stat_row_label(stat), cells, _best(pcts, true));
    }
  }
  if (const auto attrs = keys_of("attributes"); !attrs.empty()) {
    table += group("Attributes for " + role + " (1-20)");
    for (const auto& key : attrs) {
      // A player who lacks this attribute yields an empty entry, which prints as a dash and is
      // left out when the best is chosen.
      const auto values = numbers([&](const Json& p) { return number_of(jget(jget(p, "attributes"), key)); });
      std::vector<std::string> cells;
      for (const auto& v : values) cells.push_back(fixed(v, 0));
      table += _row(sentence_case(key), cells, _best(values, true));
    }
  }
  table += "</tbody></table>";
  // The notice about players no longer found stands above the table, so a reader knows why a
  // column is missing before reading the rows.
  return end(std::string(kCss) + "<p class=\"small muted\">" + _esc(position + " · " + role) +
             ". ● marks the best value in a row; each row says when lower is better. Values come from the same search "
             "as the results table.</p>" +
             notice + "<div class=\"table-wrap\">" + table + "</div>");
}

}  // namespace fmk::ui::compare
