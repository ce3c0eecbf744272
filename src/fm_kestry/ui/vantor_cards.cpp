/*
 * Turns stored match statistics and JSON records into the HTML cards, tables and SVG charts of a
 * match preview page. Two inputs feed it: rows of team_match_stats.csv, found through one cached
 * index by team id, and the plan, diagnosis and luck records handed in by the caller. The charts
 * and the recent-opponent table share the row lookup and sort the rows themselves, while the
 * set-piece card is built side by side from smaller block functions. Missing input becomes an
 * empty string or a short "unavailable" sentence, depending on the card. Helpers differ in whether
 * they escape their text or expect finished HTML, so look at the parameter before passing a
 * record's text on.
 */
#include "fm_kestry/ui/vantor_cards.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/record_text.hpp"

namespace fmk::ui {

using namespace records;

namespace {

namespace fs = std::filesystem;

// Every figure is followed by its "_status" partner, so the list holds 2 + 6 × 2 = 14 names. The
// readers below look fields up by these names; a new chart field has to be added here first, or
// its column is not asked for.
const std::vector<std::string>& stat_columns() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> out{"team_id", "date"};
    for (const char* field : {"xg_for", "xg_against", "shots", "shots_against", "pressures_attempted", "pressures_completed"}) {
      out.emplace_back(field);
      out.push_back(std::string(field) + "_status");
    }
    return out;
  }();
  return columns;
}

using TeamIndex = std::unordered_map<std::string, std::vector<size_t>>;

// Row numbers by team id, built once per parsed table.
std::shared_ptr<const TeamIndex> team_index(const std::shared_ptr<const CompactTable>& table) {
  // The lock is held while the index is built, so callers arriving together wait for one build
  // instead of racing on the two statics below.
  static std::mutex mutex;
  // A weak pointer, so the cache alone does not keep a parsed table in memory. The index itself
  // holds only copied ids and row numbers, nothing that points into the table.
  static std::weak_ptr<const CompactTable> indexed;
  static std::shared_ptr<const TeamIndex> index;
  std::lock_guard lock(mutex);
  // Tables are compared by identity, not content: a newly parsed table leads to a new index, and
  // only the latest one is remembered. A caller still holding the older index keeps it alive
  // through its own shared pointer.
  if (index && indexed.lock() == table) return index;
  auto built = std::make_shared<TeamIndex>();
  // Without a team_id column the index stays empty and every lookup finds nothing. Rows whose id
  // cell is not text are left out, so ids must be looked up in their text form.
  if (const int col = table->column_index("team_id"); col >= 0)
    for (size_t r = 0; r < table->size(); ++r)
      if (const CellView cell = table->at(r, static_cast<size_t>(col)); cell.type() == CellType::Text)
        (*built)[std::string(cell.text())].push_back(r);
  indexed = table;
  index = std::move(built);
  return index;
}

// One team's rows of team_match_stats.csv (every league match of the save) with the columns the cards use.
std::vector<Json> team_stat_rows(const fs::path& run_dir, const std::string& team) {
  // An unknown team returns before the table is even requested.
  if (team.empty()) return {};
  const auto table = shared_columns(run_dir / "team_match_stats.csv", stat_columns());
  if (!table) return {};
  const auto rows_of = team_index(table);
  const auto it = rows_of->find(team);
  if (it == rows_of->end()) return {};
  std::vector<Json> rows;
  // Rows come out in file order, because the index was filled from the top down; callers that need
  // a time order sort them.
  for (const size_t r : it->second) rows.push_back(row_record(*table, r));
  return rows;
}

// The sorts below compare this text character by character, which gives time order only for dates
// written like 2031-02-09, year first and padded with zeros.
std::string date_of(const Json& row) { return plain_text(jget(row, "date")); }

// Indexed with s % 3 for both the marks and the legend, so a fourth series would share the first
// one's colour.
const char* const SERIES_COLOURS[] = {"#57b58f", "#e19a55", "#77a6dc"};

// Takes finished HTML and does not escape it: record text has to pass through _e or _esc before it
// comes here.
std::string muted(const std::string& html, const char* size = nullptr) {
  return std::string("<p class=\"muted\"") + (size ? std::string(" style=\"font-size:") + size + "\"" : "") + ">" + html +
         "</p>";
}

// Unlike muted, this escapes its argument, so it must be given plain text; markup or already
// escaped text would show up literally.
std::string eyebrow(const std::string& text) { return "<div class=\"k-eyebrow\">" + _esc(text) + "</div>"; }

// Only null and the empty string count as blank. Zero, false and an empty array do not, so a real
// 0 is still printed.
bool blank(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

// Anything that is not an array reads as an empty list, which lets callers loop without a check.
// The result refers into `record` or to the static array, so `record` must outlive its use.
const Json& list_of(const Json& record, const char* key) {
  static const Json empty = Json::array();
  const Json& v = jget(record, key);
  return v.is_array() ? v : empty;
}

}  // namespace

// Asks for the same path and column list as team_stat_rows, and the two must stay alike for this
// to be the read the cards later make. The table is dropped, so a failed read is not reported
// here.
void _read_team_stats(const fs::path& run_dir) { shared_columns(run_dir / "team_match_stats.csv", stat_columns()); }

// The plot area runs from x 48 to 608 and from y 177 at nought up to y 22 at the top tick. The
// first series sets the number of slots and the labels below, so all series should have one point
// per match in the same order. Any `kind` other than "bar" gives dots joined by a line.
std::string _svg_chart(const std::string& title, const std::vector<ChartSeries>& series, const std::string& kind) {
  double top = 0;
  bool any = false;
  // The first value found seeds `top`, so points without a value never count as nought and a chart
  // without one value ends in the message below.
  for (const auto& s : series)
    for (const auto& p : s.points)
      if (p.value) top = any ? std::max(top, *p.value) : *p.value, any = true;
  if (!any) return "<div class=\"empty\">Insufficient data; chart could not be created.</div>";
  // When all values are nought or less there is no height to scale by; 1 keeps the division in
  // y_of defined.
  if (top <= 0) top = 1;
  // The value axis runs from nought to a round tick at or above the highest value, in round steps.
  const std::vector<double> ticks = charts::axis_ticks(0, top, 3);
  // The scale is stretched to the last tick so that its line lies exactly on the upper edge. This
  // must come before y_of is called, which reads `top` by reference. The tick labels also need at
  // least two ticks, as their step is the difference of the first two.
  top = ticks.back();
  const bool dev = _dev_labels();
  // At least 1, since the slot width divides by it.
  const size_t count = std::max<size_t>(1, series.empty() ? 1 : series[0].points.size());
  // The middle of slot i: with 10 matches a slot is 56 wide, so the first centre is 48 + 0.5 × 56
  // = 76 and the second 132.
  auto centre = [&](size_t i) { return 48 + (static_cast<double>(i) + 0.5) * 560 / static_cast<double>(count); };
  auto y_of = [&](double v) { return 177 - v / top * 155; };
  auto f1 = [](double v) { return format_fixed(v, 1); };

  std::string out = "<svg class=\"chart\" viewBox=\"0 0 640 230\" role=\"img\" aria-label=\"" + _esc(title) + "\">";
  out += "<text x=\"48\" y=\"14\">Value</text>";
  for (const double t : ticks) {
    const double y = y_of(t);
    out += "<line x1=\"48\" y1=\"" + f1(y) + "\" x2=\"608\" y2=\"" + f1(y) + "\" stroke=\"var(--line)\"/>";
    out += "<text x=\"2\" y=\"" + f1(y) + "\">" + _esc(charts::tick_label(t, ticks[1] - ticks[0])) + "</text>";
  }
  for (size_t s = 0; s < series.size(); ++s) {
    const std::string colour = SERIES_COLOURS[s % 3];
    const ChartSeries& one = series[s];
    std::string points;
    for (size_t i = 0; i < one.points.size(); ++i) {
      const ChartPoint& p = one.points[i];
      // A missing value draws no mark but keeps its slot, so later points stay over their own
      // dates. In a line chart the line runs straight from the neighbour before the gap to the one
      // after it.
      if (!p.value) continue;
      std::string hover = one.name + " · " + p.label + ": " + format_g(*p.value, 6);
      if (dev) hover += " · " + p.status;
      const double y = y_of(*p.value);
      if (kind == "bar") {
        // A slot is shared by the bars plus one bar's width of air: 10 matches and two series give
        // 560 / 10 / 3 = 18.7. The floor of 3 keeps bars visible when there are many matches.
        const double width = std::max(3.0, 560.0 / static_cast<double>(count) / static_cast<double>(series.size() + 1));
        // The first series' bar is centred on the slot and each further one stands a full width to
        // its right. With the numbers above, the bars of the first slot start at 66.7 and 85.3.
        const double left = centre(i) + static_cast<double>(s) * width - width / 2;
        // SVG allows no negative height, so a value below nought starts at the base line and hangs
        // down from it by the absolute distance.
        out += "<rect x=\"" + f1(left) + "\" y=\"" + f1(std::min(y, 177.0)) + "\" width=\"" + f1(width) + "\" height=\"" +
               f1(std::fabs(177 - y)) + "\" fill=\"" + colour + "\"><title>" + _esc(hover) + "</title></rect>";
      } else {
        out += "<circle cx=\"" + f1(centre(i)) + "\" cy=\"" + f1(y) + "\" r=\"4\" fill=\"" + colour + "\"><title>" +
               _esc(hover) + "</title></circle>";
        if (!points.empty()) points += ' ';
        points += f1(centre(i)) + "," + f1(y);
      }
    }
    // Needs the whole series, so it is added after the loop. A single value gives a one-point line
    // that shows nothing; its circle still marks it.
    if (kind != "bar" && !points.empty())
      out += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
  }
  // Each name of the legend starts after the one before it, however long that is.
  double legend_x = 56;
  for (size_t s = 0; s < series.size(); ++s) {
    std::string legend = series[s].name;
    if (dev) {
      // The legend carries the status of the first point that has a value, and keeps "unavailable"
      // when the series has none.
      std::string status = "unavailable";
      for (const auto& p : series[s].points)
        if (p.value) {
          status = p.status;
          break;
        }
      legend += " — " + status;
    }
    out += "<text x=\"" + f1(legend_x) + "\" y=\"225\" style=\"fill:" + SERIES_COLOURS[s % 3] + "\">" + _esc(legend) +
           "</text>";
    legend_x += charts::text_width(legend) + 24;
  }
  // Only the first series names the slots, and above 10 slots no label is drawn at all. Otherwise
  // spaced_labels chooses which ones to print from the slot width and the widest label plus 8 of
  // space.
  if (count <= 10 && !series.empty()) {
    const auto& points = series[0].points;
    double widest = 0;
    for (const auto& p : points) widest = std::max(widest, charts::text_width(p.label));
    for (const size_t i : charts::spaced_labels(points.size(), 560.0 / static_cast<double>(count), widest + 8, count))
      out += "<text x=\"" + f1(centre(i)) + "\" y=\"194\" text-anchor=\"middle\">" + _esc(points[i].label) + "</text>";
  }
  return out + "</svg>";
}

// Charts the managed team's ten latest matches. Without rows the three cards still appear, each
// with the chart's "Insufficient data" message.
std::string _match_charts(const fs::path& run_dir) {
  const Json context = read_record(run_dir / "save_context.json");
  std::string team = id_text(jget(context, "managed_team_id"));
  // The club's id stands in when the save context names no team id.
  if (team.empty()) team = id_text(jget(context, "managed_club_uid"));
  std::vector<Json> rows = team_stat_rows(run_dir, team);
  // Oldest first, so time runs from left to right and the trim below cuts from the right end. The
  // stable sort keeps matches of the same date in file order.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return date_of(a) < date_of(b); });
  // Drops the oldest from the front: of 34 rows the first 24 go.
  if (rows.size() > 10) rows.erase(rows.begin(), rows.end() - 10);
  // Adds one point for every row, with or without a value, so the two series of a chart have equal
  // length and share their slots. An absent figure stays an empty optional rather than becoming 0.
  auto series = [&](const std::string& name, const std::string& field) {
    ChartSeries s{name, {}};
    for (const Json& row : rows) {
      std::string status = plain_text(jget(row, field + "_status"));
      if (status.empty()) status = "unavailable";
      s.points.push_back({_tr_date(jget(row, "date")), _as_float(jget(row, field)), status});
    }
    return s;
  };
  auto chart_card = [](const std::string& title, const std::string& chart) {
    return "<section class=\"card\"><h3>" + _esc(title) + "</h3>" + chart + "</section>";
  };
  return "<h2>Team match charts</h2>" +
         chart_card("xG per match", _svg_chart("xG per match", {series("xG for", "xg_for"), series("xG against", "xg_against")})) +
         chart_card("Shots", _svg_chart("Shots", {series("Shots", "shots"), series("Opponent shots", "shots_against")}, "bar")) +
         chart_card("Pressures", _svg_chart("Pressures", {series("Pressures attempted", "pressures_attempted"),
                                                          series("Pressures completed", "pressures_completed")}));
}

// Collects up to three parts and joins them with dots. If only results are known, say W, D and L,
// the line becomes "Last 3: WDL".
std::string _opponent_summary(const Json& plan) {
  std::vector<std::string> parts;
  const Json& position = jget(plan, "league_position");
  // The position may be a bare number or a record with the number under "value"; both are read.
  const auto n = _as_float(position.is_object() ? jget(position, "value") : position);
  if (n) parts.push_back(readable::ordinal(static_cast<int64_t>(std::llround(*n))) + " in the league");
  std::string form;
  // Counts the entries used, to stop at five; entries that are not objects do not use up a place.
  size_t taken = 0;
  for (const Json& r : list_of(plan, "last_results"))
    if (r.is_object() && taken < 5) form += plain_text(jget(r, "result")), ++taken;
  // Counts code points of the text, not bytes and not entries, so the number agrees with the
  // letters printed after it.
  if (taken) parts.push_back("last " + std::to_string(to_u32(form).size()) + ": " + form);
  std::vector<std::string> profiles;
  const Json& axes = jget(jget(plan, "opponent_card"), "axes");
  for (const char* axis : {"possession", "ball_winning_intensity"}) {
    std::string profile = plain_text(jget(jget(axes, axis), "profile"));
    // An axis without its league metric says "unavailable": that is no style of play.
    if (profile.empty() || profile == "unavailable") continue;
    std::replace(profile.begin(), profile.end(), '_', ' ');
    profiles.push_back(profile);
  }
  if (!profiles.empty()) parts.push_back("plays " + join(profiles, ", "));
  if (parts.empty()) return "The plan is below.";
  std::string line = join(parts, " · ");
  // `parts` is not empty here, so line[0] exists. The cast matters because toupper is undefined
  // for negative char values, which a first byte outside ASCII can be.
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  return line;
}


// Prefers xG from the opponent's own match rows; only when there are none does it average the
// goals in the plan's last results. The opponent's id is taken from the plan itself, or else from
// its fixture.
std::string _opponent_recent(const Json& plan, const fs::path& run_dir) {
  std::string team = id_text(jget(plan, "opponent_id"));
  if (team.empty()) team = id_text(jget(jget(plan, "fixture"), "opponent_team_id"));
  std::vector<Json> rows = team_stat_rows(run_dir, team);
  // Escapes window and label itself, so both are passed as plain text. An empty mean is printed as
  // _tr_number's form of a null value, not as 0.
  auto row_html = [](const std::string& window, const std::string& label, const std::optional<double>& mean,
                     const std::string& status) {
    return "<tr><td>" + _esc(window) + "</td><td>" + _esc(label) + "</td><td class=\"num\">" +
           _esc(mean ? _tr_number(*mean) : _tr_number(nullptr)) + "</td><td>" + _status_cell(status) + "</td></tr>";
  };
  if (!rows.empty()) {
    // Newest first, the reverse of the charts, so the first 5 or 10 rows are the latest matches.
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return date_of(a) > date_of(b); });
    std::string body;
    for (size_t w : {5u, 10u})
      for (const auto& [label, field] : {std::pair{"For · xG", "xg_for"}, std::pair{"Against · xG", "xg_against"}}) {
        std::optional<double> mean;
        std::string status = "unavailable";
        // A window is filled completely or not at all: with 7 matches "Last 5" gets a mean and
        // "Last 10" stays without one, rather than passing off 7 matches as 10.
        if (rows.size() >= w) {
          double sum = 0;
          int n = 0;
          std::string shared;
          bool same = true;
          for (size_t i = 0; i < w; ++i) {
            const Json& row = rows[i];
            // Rows without the figure are left out of both sum and count: four values in five
            // matches are divided by 4. With no value at all, `mean` stays empty and nothing is
            // divided by nought.
            if (const auto v = _as_float(jget(row, field))) sum += *v, ++n;
            const std::string st = plain_text(jget(row, std::string(field) + "_status"));
            if (i == 0) shared = st;
            same = same && st == shared;
          }
          if (n) mean = sum / n;
          // A status is shown only when all rows of the window agree on it; mixed or empty ones
          // leave "unavailable", even beside a mean.
          if (same && !shared.empty()) status = shared;
        }
        body += row_html("Last " + std::to_string(w) + " matches", label, mean, status);
      }
    return "<h3>Opponent Data Centre · last 5 / last 10</h3><div class=\"table-wrap\"><table><thead><tr><th>Window</th>"
           "<th>Metric</th><th class=\"num\">Per match</th><th>Status</th></tr></thead><tbody>" +
           body + "</tbody></table></div>";
  }
  std::vector<const Json*> results;
  for (const Json& r : list_of(plan, "last_results"))
    if (r.is_object()) results.push_back(&r);
  if (results.empty()) return "<p class=\"empty\">Recent opponent results unavailable.</p>";
  std::string body;
  for (size_t w : {5u, 10u})
    for (const auto& [label, field] : {std::pair{"For", "goals_for"}, std::pair{"Against", "goals_against"}}) {
      std::optional<double> mean;
      // Takes the first w results in the plan's own order, as there is no sort by date here; the
      // plan has to list the newest first for "Last 5" to be true.
      if (results.size() >= w) {
        double sum = 0;
        int n = 0;
        for (size_t i = 0; i < w; ++i)
          if (const auto v = _as_float(jget(*results[i], field))) sum += *v, ++n;
        if (n) mean = sum / n;
      }
      body += row_html("Last " + std::to_string(w) + " matches", std::string(label) + " · goals", mean, "unavailable");
    }
  return "<div class=\"table-wrap\"><table><thead><tr><th>Window</th><th>Goals</th><th class=\"num\">Per match</th>"
         "<th>Status</th></tr></thead><tbody>" +
         body + "</tbody></table></div>";
}

// Returns an empty string when the plan has no briefing, so the caller can append the result
// without a check. Each later section adds its heading only once there is something to put under
// it.
std::string _briefing_card(const Json& plan) {
  const Json& briefing = jget(plan, "briefing");
  if (!briefing.is_object() || briefing.empty()) return {};
  // A briefing that could not be made says why (a settings file it could not read, say), never vanishes.
  if (plain_text(jget(briefing, "status")) == "unavailable")
    return "<section class=\"card vt\" id=\"briefing\">" + eyebrow("PRE-MATCH BRIEFING") +
           "<p>" + _esc("The briefing for this opponent could not be made: " + plain_text(jget(briefing, "reason")) + ".") +
           "</p></section>";
  // The briefing's items are for this opponent; the week's one change is the coach's call.
  std::string out = "<section class=\"card vt\" id=\"briefing\">" + eyebrow("PRE-MATCH BRIEFING") +
                    muted("For this opponent only; this week's one change is the coach's call.", "12px") + "<ul>";
  const Json& items = list_of(briefing, "items");
  // Set only by items that are really drawn, so a list holding nothing but malformed entries still
  // ends in "No match-specific change."
  bool any = false;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    any = true;
    out += "<li><b>" + _e(jget(item, "fm_setting")) + "</b>";
    // "Already set" takes precedence: the present setting is named only when the advice would
    // change it.
    if (truthy(jget(item, "already_set")))
      out += " <span class=\"muted\">(already set)</span>";
    else if (!blank(jget(item, "from_label")))
      out += " <span class=\"muted\">(now: " + _e(jget(item, "from_label")) + ")</span>";
    if (!blank(jget(item, "mentality_step"))) out += " · mentality " + _e(jget(item, "mentality_step"));
    if (!blank(jget(item, "why"))) out += muted(_e(jget(item, "why")), "12px");
    if (!blank(jget(item, "feeds_weakness"))) out += "<div class=\"notice\">" + _e(jget(item, "feeds_weakness")) + "</div>";
    out += "</li>";
  }
  if (!any) out += "<li class=\"muted\">No match-specific change.</li>";
  out += "</ul>";
  std::string opposition;
  for (const Json& o : list_of(briefing, "opposition_instructions"))
    if (o.is_object())
      opposition += "<li>" + _e(jget(o, "player")) + " <span class=\"muted\">" + _e(jget(o, "position")) + "</span>: <b>" +
                    _e(jget(o, "instruction")) + "</b> · " + _e(jget(o, "why")) + "</li>";
  if (!opposition.empty()) out += eyebrow("OPPOSITION INSTRUCTIONS") + "<ul>" + opposition + "</ul>";
  const Json& sp = jget(briefing, "set_piece_plan");
  // The whole set-piece part, taker changes included, is shown for the status "proxy" alone.
  if (plain_text(jget(sp, "status")) == "proxy") {
    const Json& attacking = jget(sp, "attacking");
    out += eyebrow("SET PIECES") + "<p>Corners: " + _e(jget(attacking, "delivery")) + "</p>";
    if (!blank(jget(attacking, "throw_ins"))) out += "<p>Throw-ins: " + _e(jget(attacking, "throw_ins")) + "</p>";
    out += "<p>Defending: " + _e(jget(jget(sp, "defending"), "marking")) + "</p>";
    std::string categories;
    for (const Json& c : list_of(sp, "categories")) {
      std::vector<std::string> names;
      for (const Json& p : list_of(c, "players"))
        if (const std::string name = plain_text(jget(p, "name")); !name.empty()) names.push_back(name);
      // A category without a named player is skipped, so the list has no headings with nothing
      // behind them.
      if (names.empty()) continue;
      categories += "<li>" + _esc(plain_text(jget(c, "fm_category")) + "s: " + join(names, ", ")) + "</li>";
    }
    out += "<details><summary>FM27 set-piece categories</summary><ul>" + categories + "</ul></details>";
    std::string changes;
    for (const Json& t : list_of(sp, "taker_changes")) {
      if (!t.is_object()) continue;
      const std::string current = plain_text(jget(t, "current"));
      changes += "<li>" + _e(jget(t, "list")) + ": ";
      const Json& until = jget(t, "current_injured_until");
      // Only the first reason that applies is given, in this order: injury, not in the eleven,
      // goalkeeper, already first taker. A player who is both injured and outside the eleven shows
      // just the injury.
      const std::string away = !until.is_null() ? " (injured until " + _e(until) + ")"
                               : jbool_or(t, "current_not_in_expected_eleven", false) ? " <span>" + _esc("(not in the expected eleven)") + "</span>"
                               : jbool_or(t, "current_goalkeeper", false) ? " <span>" + _esc("(a goalkeeper)") + "</span>"
                               : jbool_or(t, "current_first_list_taker", false) ? " <span>" + _esc("(already the first taker)") + "</span>"
                                                                                      : std::string();
      // An empty name or a dash means nobody holds the job now; then the reason and the arrow are
      // dropped as well and only the better taker is named.
      if (!current.empty() && current != "—" && current != "-") changes += _esc(current) + away + " → ";
      changes += "<b>" + _e(jget(t, "better")) + "</b></li>";
    }
    if (!changes.empty()) out += eyebrow("TAKER LISTS") + "<ul>" + changes + "</ul>";
    if (!blank(jget(sp, "basis"))) out += muted(_e(jget(sp, "basis")), "12px");
  }
  std::string limits;
  for (const Json& l : list_of(briefing, "limits")) limits += "<li>" + _e(l) + "</li>";
  if (!limits.empty()) out += "<details><summary>Limits</summary><ul>" + limits + "</ul></details>";
  return out + "</section>";
}

// Empty when there is no number, which leaves the table cell blank instead of printing a
// percentile of nothing.
std::string _pctl(const Json& percentile) {
  const auto p = _as_float(percentile);
  return p ? readable::percentile(*p) + " percentile" : std::string();
}

// Lists who takes each set piece in the save, with a better option where the record holds one.
// Names are escaped one by one here, because status marks and spans are added to them as HTML; the
// joined text must not be escaped again.
std::string _assigned_takers_block(const Json& assigned, const availability::Roster& roster) {
  const Json& lists = jget(assigned, "lists");
  if (!lists.is_object() || lists.empty()) return {};
  std::string out = "<p><b>Takers set in the save</b> <span class=\"muted\">" +
                    _esc("(the save does not say which list is for the left side and which for the right: check them "
                         "in the game)") +
                    "</span></p>";
  for (const auto& [key, list] : lists.items()) {
    std::string label = plain_text(jget(list, "label"));
    // An unlabelled list is shown under its key.
    if (label.empty()) label = key;
    std::vector<std::string> names;
    for (const Json& p : list_of(list, "players")) {
      // At most three takers are printed for a list; the better option below is worked out
      // elsewhere and is shown regardless of this limit.
      if (names.size() == 3) break;
      // The attribute beside the name, the status mark in a text of its own after both.
      std::string one = _esc(plain_text(jget(p, "name")));
      if (const auto v = _as_float(jget(p, "value"))) one += " " + whole_text(*v);
      // A taker without a figure says why, so the gap is not read as a missing number.
      else if (const std::string why = plain_text(jget(p, "no_value_reason")); !why.empty())
        one += " <span>" +
               _esc(why == "not_played" ? "(no figure: he has not played this season)"
                                        : "(no figure: the save does not show this attribute)") +
               "</span>";
      one += _status_html(roster, plain_text(jget(p, "player_id")), plain_text(jget(p, "name")));
      // The save may list a keeper for an outfield set piece; he is marked as the recommended lists mark him.
      if (jbool_or(p, "goalkeeper", false)) one += " <span>" + _esc("(a goalkeeper)") + "</span>";
      // Why a listed taker is not the one the option is measured against.
      if (jbool_or(p, "not_in_expected_eleven", false)) one += " <span>" + _esc("(not in the expected eleven)") + "</span>";
      if (jbool_or(p, "first_list_taker", false)) one += " <span>" + _esc("(already the first taker)") + "</span>";
      names.push_back(one);
    }
    // The label, the names and "none" are each their own text, so that each reads in the page's language.
    out += "<p><span>" + _esc(label) + "</span>: " + (names.empty() ? "<span>none</span>" : join(names, ", "));
    // The remark appears only if the record holds an option object; the comparison itself is not
    // made here.
    if (const Json& better = jget(list, "better_attribute_option"); better.is_object()) {
      std::string option = _esc(plain_text(jget(better, "name")));
      if (const auto v = _as_float(jget(better, "value"))) option += " " + whole_text(*v);
      option += _status_html(roster, plain_text(jget(better, "player_id")), plain_text(jget(better, "name")));
      // The option beats the first listed taker who plays, not every name of the list: it says whom.
      const std::string than = plain_text(jget(list, "better_than"));
      out += " <span class=\"muted\">(higher attribute" + (than.empty() ? std::string() : " than " + _esc(than)) + ": " +
             option + ")</span>";
    }
    out += "</p>";
  }
  return out;
}

// Draws one team's half of the card, and serves both sides. An empty profile gives an empty
// string, heading included.
std::string _set_piece_side(const Json& profile, const std::string& title, const availability::Roster& roster) {
  if (!profile.is_object() || profile.empty()) return {};
  std::string out = "<h3>" + _esc(title) + "</h3>";
  const Json& outcomes = jget(profile, "outcomes");
  const Json& metrics = jget(outcomes, "metrics");
  if (metrics.is_object() && !metrics.empty()) {
    if (!blank(jget(outcomes, "window_reason"))) out += muted(_e(jget(outcomes, "window_reason")));
    out += "<div class=\"table-wrap\"><table><thead><tr><th>Outcome</th><th class=\"num\">Value</th><th class=\"num\">League "
           "median</th><th>Percentile (higher = better)</th></tr></thead><tbody>";
    for (const auto& [key, m] : metrics.items()) {
      // A metric without a label is shown under its raw key rather than dropped.
      const std::string_view label = label_of(SET_PIECE_METRIC_LABELS, key);
      out += "<tr><td>" + _esc(label.empty() ? key : std::string(label)) + "</td><td class=\"num\">" +
             _e(jget(m, "value")) + "</td><td class=\"num\">" + _e(jget(m, "league_median")) + "</td><td>" +
             _esc(_pctl(jget(m, "percentile"))) + "</td></tr>";
    }
    out += "</tbody></table></div>";
  } else {
    // The record's own reason is escaped and printed; the fixed sentence is used only if it gives
    // none.
    out += muted(blank(jget(outcomes, "reason")) ? std::string("Outcome rates unavailable.") : _e(jget(outcomes, "reason")));
  }
  out += _assigned_takers_block(jget(profile, "assigned_takers"), roster);
  std::vector<std::string> groups;
  if (const Json& takers = jget(profile, "takers"); takers.is_object())
    for (const auto& [key, group] : takers.items()) {
      std::vector<std::string> names;
      for (const Json& p : list_of(group, "players"))
        if (const auto v = _as_float(jget(p, "value"))) names.push_back(plain_text(jget(p, "name")) + " " + whole_text(*v));
      if (names.empty()) continue;
      std::string label = plain_text(jget(group, "label"));
      groups.push_back((label.empty() ? key : label) + ": " + join(names, ", "));
    }
  out += "<p>Best takers (attributes): " + _esc(groups.empty() ? std::string("unavailable") : join(groups, " · ")) + "</p>";
  std::vector<std::string> targets;
  for (const Json& t : list_of(profile, "aerial_targets")) {
    if (!t.is_object()) continue;
    std::string one = plain_text(jget(t, "name")) + " (" + plain_text(jget(t, "aerial_attribute_mean"));
    // The rate is stored as a fraction: 0.62 adds ", 62% won" inside the bracket.
    if (const auto pct = _as_float(jget(t, "league_aerial_win_pct"))) one += ", " + whole_text(*pct * 100) + "% won";
    targets.push_back(one + ")");
  }
  out += "<p>Aerial targets (Heading + Jumping Reach): " +
         _esc(targets.empty() ? std::string("unavailable") : join(targets, ", ")) + "</p>";
  return out;
}

// Puts both teams' set pieces in one card, with one shared list of limits. The pointers refer into
// `plan` and `diagnosis`, which must stay unchanged while it runs.
std::string _set_piece_card(const Json& diagnosis, const Json& plan, const availability::Roster& roster) {
  const Json& profiles = jget(plan, "set_piece_profile");
  const Json* ours = jfind(profiles, "ours");
  // The plan's copy of our profile comes first; the diagnosis supplies it when there is no plan or
  // the plan lacks our side, so our half can appear without an opponent.
  if (!ours) ours = jfind(diagnosis, "set_pieces");
  const Json* theirs = jfind(profiles, "opponent");
  if (!ours && !theirs)
    return "<section class=\"card\"><h2>Set pieces</h2>" +
           muted("unavailable: run the pipeline to build the set-piece profile.") + "</section>";
  std::string out = "<section class=\"card\" id=\"set-pieces\"><h2>Set pieces</h2>";
  const Json& matchup = jget(profiles, "aerial_matchup");
  if (plain_text(jget(matchup, "status")) == "proxy")
    out += "<p>Aerial matchup: " + _e(jget(matchup, "reading")) + " (heading and jumping reach: ours " +
           _e(jget(matchup, "our_aerial_mean")) + ", theirs " + _e(jget(matchup, "their_aerial_mean")) + ")</p>";
  if (ours) {
    out += _set_piece_side(*ours, "Our team", roster);
    if (const Json& left_out = jget(*ours, "left_out"); left_out.is_string()) out += muted(_e(left_out));
  }
  // The roster goes to our side only, as its statuses are looked up for our own players.
  if (theirs) out += _set_piece_side(*theirs, "Next opponent: " + plain_text(jget(plan, "opponent_name")));
  const Json* limits = ours ? jfind(*ours, "limits") : nullptr;
  // The opponent's limits are used only when ours are missing or empty; the two lists are not
  // merged.
  if ((!limits || limits->empty()) && theirs) limits = jfind(*theirs, "limits");
  std::string items;
  if (limits && limits->is_array())
    for (const Json& l : *limits) items += "<li>" + _e(l) + "</li>";
  out += "<details><summary>What is and is not read from the save</summary><ul>" + items + "</ul></details>";
  return out + "</section>";
}

// Puts the luck record into sentences. With developer labels on, or when the record is not an
// object, it prints the record as it is.
std::string _luck_html(const Json& luck) {
  if (_dev_labels() || !luck.is_object()) return "<p>" + _e(luck) + "</p>";
  std::string out;
  const Json& season = jget(luck, "season");
  const auto xpts = _as_float(jget(season, "xpts_total"));
  // Both an "available" status and a total are needed. Failing that, only the season text is
  // replaced; the index and the match table below are still tried.
  if (plain_text(jget(season, "status")) != "available" || !xpts) {
    out += muted("Not enough matches with chance data yet.");
  } else {
    std::string verdict;
    // The size of z picks the strength and its sign the direction: -1.4 has size 1.4, between 1
    // and 2, and reads "somewhat worse". Exactly 1 is already outside normal luck. Without z the
    // paragraph ends with no verdict.
    if (const auto z = _as_float(jget(season, "z"))) {
      const double a = std::fabs(*z);
      if (a < 1)
        verdict = "That is within normal luck: the results match the play.";
      else if (a < 2)
        verdict = *z > 0 ? "Results are somewhat better than the play: expect some regression."
                         : "Results are somewhat worse than the play: they should improve if the play holds.";
      else
        verdict = *z > 0 ? "Results are clearly better than the play: do not read too much into the table yet."
                         : "Results are clearly worse than the play: the tactic is better than the points suggest.";
    }
    const auto gap = _as_float(jget(season, "points_minus_xpts"));
    std::string gap_text = gap ? format_fixed(*gap, 1) : _tr_number(nullptr);
    // The sign is read from the rounded text: 2.34 becomes "+2.3", 0 becomes "+0.0", and -1.5
    // keeps its own minus.
    if (gap && gap_text[0] != '-') gap_text = "+" + gap_text;
    const auto played = _as_float(jget(season, "matches"));
    out += "<p>" + _esc("After " + (played ? readable::counted(static_cast<int64_t>(*played), "match", "matches") : _tr_number(nullptr))) +
           ": <b>" + _esc(_tr_number(jget(season, "points"), 0)) +
           "</b> points. The chances created and allowed were worth about <b>" + _esc(_tr_number(*xpts, 1)) +
           "</b> points (expected points), so results are <b>" + _esc(gap_text) + "</b> against the play. " +
           _esc(verdict) + "</p>";
    // The season count beside it counts every league match: the ones this reading leaves out are said,
    // with the xG the save lacks in them (ours, the opponents', or both sides').
    std::map<std::string, size_t> left_out;
    for (const Json& m : list_of(luck, "matches")) {
      if (!m.is_object() || plain_text(jget(m, "status")) == "available") continue;
      const Json& missing = jget(m, "missing");
      // When the record does not list what is missing, both sides are taken as missing. A list
      // with only "xg_for" is counted under "our xG".
      const bool ours = !missing.is_array() || std::find(missing.begin(), missing.end(), Json("xg_for")) != missing.end();
      const bool theirs =
          !missing.is_array() || std::find(missing.begin(), missing.end(), Json("xg_against")) != missing.end();
      ++left_out[ours && theirs ? "the xG of both sides" : ours ? "our xG" : "the opponents' xG"];
    }
    for (const auto& [what, n] : left_out)
      out += muted(_esc(std::to_string(n) + (n == 1 ? " league match is" : " league matches are") +
                        " left out of this reading: the save lacks " + what + "."));
  }
  const Json& pdo = jget(luck, "pdo");
  if (const auto value = _as_float(jget(pdo, "value")); value && plain_text(jget(pdo, "status")) == "available") {
    // The limits themselves still read as normal: 1050 and 950 get the third note, 1051 the first.
    const char* note = *value > 1050  ? "finishing and goalkeeping are running hot; that rarely lasts"
                       : *value < 950 ? "finishing and goalkeeping are running cold; that usually turns"
                                      : "finishing and goalkeeping are normal";
    out += muted("Finishing + saves index (PDO): " + whole_text(*value) + " (1000 is normal): " + note + ".");
  }
  std::string rows;
  // Covers the matches the count above leaves out, namely those with status "available", so no
  // match is reported in both places.
  for (const Json& m : list_of(luck, "matches")) {
    if (plain_text(jget(m, "status")) != "available") continue;
    // The win chance is a fraction too: 0.43 is printed as 43%.
    rows += "<tr><td>" + _esc(_tr_date(jget(m, "date"))) + "</td><td class=\"num\">" + _esc(_tr_number(jget(m, "xpts"), 1)) +
            "</td><td class=\"num\">" + whole_text(_as_float(jget(m, "p_win")).value_or(0) * 100) + "%</td></tr>";
  }
  if (!rows.empty())
    out += "<details><summary>Per match</summary><div class=\"table-wrap\"><table><thead><tr><th>Date</th><th "
           "class=\"num\">Expected points</th><th class=\"num\">Win chance</th></tr></thead><tbody>" +
           rows + "</tbody></table></div></details>";
  return out;
}

}  // namespace fmk::ui
