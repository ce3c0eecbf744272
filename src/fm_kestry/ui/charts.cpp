/*
 * Turns page data into ready HTML and SVG text: number tiles, bar, line, grid and point charts,
 * and the card that explains the chosen tactic change. Each chart function returns an SVG string,
 * or an empty one when it has nothing to draw; a card wraps that string in a box with a title, and
 * the dashboard joins tiles and cards and puts the shared style sheet before them. The axes of the
 * line and point charts come from one tick routine, and chart colours follow state words such as
 * GOOD or PROBLEM. Player standings are turned into the page's language before they are measured
 * or wrapped. The change card gets its sentences by taking the stored setting text apart with
 * patterns, so the wording of that text is part of the contract.
 */
#include "fm_kestry/ui/charts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/record_text.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"

namespace fmk::ui {

// Brings a decision to one spelling for comparison: letters go to upper case and spaces become
// underscores, so "No change" gives "NO_CHANGE". A value that is not a string gives an empty key.
// The characters are read as unsigned because toupper must not be given a negative value.
std::string decision_key(const Json& decision) {
  if (!decision.is_string()) return {};
  std::string out;
  for (unsigned char c : decision.get<std::string>()) out += c == ' ' ? '_' : static_cast<char>(std::toupper(c));
  return out;
}

// Compares the normalised key, so "no change", "No_Change" and "keep" all count. A missing
// decision gives an empty key and therefore false: no decision is not the same as a decision to
// keep the tactic.
bool keeps_tactic(const Json& decision) {
  const std::string key = decision_key(decision);
  return key == "NO_CHANGE" || key == "KEEP";
}

}  // namespace fmk::ui

namespace fmk::ui::charts {

using namespace records;

// The rules hang on class names written by the functions below: a tile's state word is its class,
// "on" is dark text on a filled box, "ink" and "soft" set the text strength and "st" marks a
// standing. Renaming one here means renaming it in the drawing code too.
const char* const CHARTS_CSS =
    ".dash{display:grid;gap:14px;margin:12px 0}"
    ".dash .tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:10px}"
    ".kpi{background:var(--surface);border:1px solid var(--line);border-radius:12px;padding:12px 14px}"
    ".kpi .k{font-size:11px;letter-spacing:.12em;color:var(--muted);text-transform:uppercase}"
    ".kpi .v{font-size:24px;font-weight:700;line-height:1.2;margin-top:4px}"
    ".kpi .s{font-size:12px;color:var(--muted)}"
    ".kpi.GOOD .v{color:var(--good)}.kpi.WATCH .v{color:var(--watch)}.kpi.PROBLEM .v{color:var(--problem)}"
    ".dash .charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,450px),1fr));gap:14px}"
    ".chartcard{background:var(--surface);border:1px solid var(--line);border-radius:12px;padding:14px}"
    ".chartcard h3{font-size:13px;margin:0 0 8px;font-weight:600}"
    ".chartcard svg{width:100%;height:auto;stroke:none;fill:none}"
    ".chartcard svg text{fill:var(--muted);font:11px system-ui,sans-serif;stroke:none}"
    ".chartcard svg text.ink{fill:var(--ink)}.chartcard svg text.soft{fill:var(--soft)}"
    ".chartcard svg text.on{fill:#0B1411;font-weight:700}"
    // A standing over a bar or among points: a halo of the card's colour keeps it readable on any fill.
    ".chartcard svg text.st{fill:var(--ink);font-size:11px;font-weight:600;stroke:var(--surface);stroke-width:3px;"
    "paint-order:stroke;stroke-linejoin:round}"
    ".chartcard .note{font-size:11px;color:var(--muted);margin-top:6px}"
    ".chartcard.wide{grid-column:1/-1}"
    ".minis{display:grid;grid-template-columns:repeat(auto-fit,minmax(230px,1fr));gap:12px}"
    ".mini .mt{font-size:11px;color:var(--soft);margin-bottom:4px}"
    ".mini svg{max-width:220px}"
    ".chartcard.change{border-color:var(--watch)}"
    ".chartcard.change p{margin:4px 0;font-size:14px;color:var(--soft)}"
    ".chartcard.change p.big{font-size:20px;font-weight:700;color:var(--watch);margin:2px 0 8px}";

namespace {

// The state words must match exactly, capitals included. The colours are CSS variables, so the
// charts follow whatever palette the page defines.
constexpr std::array<Label, 4> STATE_COLOUR{{{"GOOD", "var(--good)"},
                                             {"WATCH", "var(--watch)"},
                                             {"PROBLEM", "var(--problem)"},
                                             {"UNKNOWN", "var(--unknown)"}}};
constexpr std::array<Label, 3> AREA_LABELS{{{"attack", "Attack"}, {"defence", "Defence"}, {"ball_security", "Ball security"}}};
// These are display names only. A metric not listed here still appears, under its raw key, so a
// new metric does not vanish from a page before it gets a label.
constexpr std::array<Label, 11> METRIC_LABELS{{{"npxg_per_match", "xG (no penalties)"},
                                               {"shots_per_match", "Shots"},
                                               {"shots_on_target_per_match", "Shots on target"},
                                               {"shots_against_per_match", "Shots against"},
                                               {"shots_on_target_against_per_match", "On target against"},
                                               {"npxg_against_per_match", "xG against (no pen.)"},
                                               {"xg_against_per_match", "xG against"},
                                               {"shots_difference_per_match", "Shot difference"},
                                               {"pass_completion_pct", "Pass completion %"},
                                               {"possession_lost_per_match", "Possession lost"},
                                               {"passes_completed_per_match", "Passes completed"}}};

// Computed coordinates carry one decimal.
std::string f1(double v) { return format_fixed(v, 1); }

// The first `n` characters (code points) of a text.
std::string cut(std::string_view text, size_t n) {
  // Counting in code points rather than bytes keeps a letter such as "ş", two bytes in UTF-8, from
  // being cut in half, which would leave broken text in the page.
  const std::u32string u = to_u32(text);
  return u.size() <= n ? std::string(text) : to_utf8(u.substr(0, n));
}

// The width attribute keeps the frame's icon rule (any svg without one is drawn 20 pixels wide) off charts.
std::string svg_open(int width, double height, std::string_view extra = {}) {
  std::string out = "<svg viewBox=\"0 0 " + std::to_string(width) + " " + format_g(height, 12) +
                    "\" width=\"100%\" role=\"img\"";
  // The extra attributes go in as they are, without escaping, so callers must pass finished markup
  // and not text that came from data.
  if (!extra.empty()) out += " " + std::string(extra);
  return out + ">";
}

// The body is escaped here, so callers pass plain text and must not escape it first, or the reader
// would see the escape codes. The attributes are not escaped and must be fixed markup.
std::string text_el(double x, double y, std::string_view body, std::string_view attrs = {}) {
  std::string out = "<text x=\"" + f1(x) + "\" y=\"" + f1(y) + "\"";
  if (!attrs.empty()) out += " " + std::string(attrs);
  return out + ">" + _esc(body) + "</text>";
}


}  // namespace

// A word outside the table gives an empty view, which callers test for before choosing their own
// fallback: the bars use the accent colour, the grid the colour for unknown.
std::string_view state_colour(std::string_view state) { return label_of(STATE_COLOUR, state); }

// The loan comes first and the injury joins it. An injured player who is not on loan reads "back"
// and the date; one who is also on loan reads "on loan, injured until" and the date, because
// "back" could be taken for the end of the loan. A player with neither gives an empty text.
std::string short_standing(const availability::Standing& s) {
  std::string out;
  if (s.loaned_out || s.loaned_in) out = s.loan_until.empty() ? "on loan" : "on loan until " + s.loan_until;
  if (!s.injured_until.empty()) out += (out.empty() ? "back " : ", injured until ") + s.injured_until;
  return out;
}
// Adds the contract to the plain form. The terms are looked up only for a player loaned out, and
// only when they say he is gone before his return does the text name the contract's end instead of
// the loan's. All other cases fall through to the shorter overload. Without `dated` the contract
// date is left out to save room.
std::string short_standing(const availability::Roster& roster, std::string_view player_id, std::string_view name, bool dated) {
  availability::Standing s = roster.of(player_id, name);
  const availability::Term* t = s.loaned_out ? roster.terms().of(player_id) : nullptr;
  if (!t || !t->gone_before_return()) return short_standing(s);
  std::string out = dated ? "on loan until his contract ends on " + t->contract_end : "on loan till his contract ends";
  if (!s.injured_until.empty()) out += ", injured until " + s.injured_until;
  return out;
}
std::string_view area_label(std::string_view area) { return label_of(AREA_LABELS, area); }
std::string metric_label(std::string_view metric) {
  const std::string_view label = label_of(METRIC_LABELS, metric);
  return std::string(label.empty() ? metric : label);
}

// The limits belong to the better state: 24.9 is PROBLEM, 25 is already WATCH and 50 is already
// GOOD. A missing percentile is UNKNOWN, so that missing data is not shown as a bad result.
std::string state_of_percentile(std::optional<double> p) {
  if (!p) return "UNKNOWN";
  if (*p < 25) return "PROBLEM";
  if (*p < 50) return "WATCH";
  return "GOOD";
}

// A null or empty value shows a dash, while a real 0 is still printed as a number. The state is
// added as a second class, and the style sheet colours the figure by it; an empty state leaves the
// normal text colour.
std::string kpi(std::string_view label, const Json& value, std::string_view sub, std::string_view state) {
  const std::string shown = value.is_null() || (value.is_string() && value.get<std::string>().empty()) ? "–" : plain_text(value);
  std::string cls = "kpi";
  if (!state.empty()) cls += " " + std::string(state);
  return "<div class=\"" + _esc(cls) + "\"><div class=\"k\">" + _esc(label) + "</div><div class=\"v\">" + _esc(shown) +
         "</div><div class=\"s\">" + _esc(sub) + "</div></div>";
}

// The title and the note are escaped but the chart is inserted as it stands, so `svg` must be
// finished markup from one of the chart functions.
std::string card(std::string_view title, const std::string& svg, std::string_view note, bool wide) {
  std::string out = std::string("<div class=\"chartcard") + (wide ? " wide" : "") + "\"><h3>" + _esc(title) + "</h3>" + svg;
  if (!note.empty()) out += "<div class=\"note\">" + _esc(note) + "</div>";
  return out + "</div>";
}

// Empty strings among the tiles or charts add nothing, and a group that ends up empty gets no
// wrapper, so no blank grid is left on the page. With both groups empty not even the style sheet
// is written. It is written again for each dashboard that has content.
std::string dashboard(const std::vector<std::string>& tiles, const std::vector<std::string>& charts) {
  std::string t, c;
  for (const auto& tile : tiles) t += tile;
  for (const auto& chart : charts) c += chart;
  if (t.empty() && c.empty()) return {};
  std::string out = std::string("<style>") + CHARTS_CSS + "</style><section class=\"dash\">";
  if (!t.empty()) out += "<div class=\"tiles\">" + t + "</div>";
  if (!c.empty()) out += "<div class=\"charts\">" + c + "</div>";
  return out + "</section>";
}

// Each row takes 26 units. Names end at x 112, the track runs from 120 to 374 and the figure
// starts at 380. With a maximum of 100, a value of 50 fills 127 of the track's 254 units.
std::string hbars(const std::vector<HBarRow>& rows, double maximum, std::string_view unit, std::optional<double> reference) {
  if (rows.empty()) return {};
  const double height = static_cast<double>(rows.size()) * 26 + 8;
  // The share is capped at 1, so a value over the maximum fills the track without running into the
  // figure. A maximum of zero or less gives 0 instead of a division by zero.
  auto share = [&](double v) { return maximum > 0 ? std::min(1.0, v / maximum) : 0.0; };
  std::string out = svg_open(420, height);
  for (size_t i = 0; i < rows.size(); ++i) {
    const HBarRow& row = rows[i];
    const double y = 4 + 26.0 * static_cast<double>(i);
    out += "<rect x=\"120\" y=\"" + f1(y) + "\" width=\"254\" height=\"16\" rx=\"4\" fill=\"var(--bg)\"/>";
    if (row.value) {
      const std::string_view colour = state_colour(row.state);
      // A bar is at least 2 units wide, so a value of 0 still leaves a mark and differs from a row
      // with no data, which has only the empty track.
      const double width = std::max(2.0, share(*row.value) * 254);
      out += "<rect x=\"120\" y=\"" + f1(y) + "\" width=\"" + f1(width) + "\" height=\"16\" rx=\"4\" fill=\"" +
             std::string(colour.empty() ? "var(--accent)" : colour) + "\"/>";
    }
    // The label and a player's standing follow the bar, so they read together and over it.
    out += text_el(112, y + 12, row.label, "text-anchor=\"end\"");
    if (!row.status.empty()) {
      // It stays inside the track, clear of the name left of it, in the page's language: cut to fit, it
      // keeps the whole on hover. It starts at the track, so that a phone, which shows the first 328 units
      // of the drawing before it scrolls, shows all of it: 33 characters of about 6.2 units end by 325.
      const std::string status = _ui_turkish() ? i18n::translate_phrase(row.status) : row.status;
      // The text is translated before it is measured, because the two languages differ in length
      // and the limit has to hold for the words really shown.
      const std::string shown = fit_lines(status, 33, 1);
      std::string st = text_el(120, y + 12, shown, "class=\"st\"");
      // The row's own detail wins as hover text. Without one, the full status is used only if it
      // was cut; a status that fits needs no title, as it would say the same thing twice.
      const std::string whole = !row.detail.empty() ? row.detail : shown != status ? status : std::string();
      // The title has to be a child of the text element, so it goes in right after the first ">",
      // which closes the opening tag. That holds only while the attributes passed above contain no
      // ">" themselves.
      if (!whole.empty()) st.insert(st.find('>') + 1, "<title>" + _esc(whole) + "</title>");
      out += st;
    }
    if (!row.value)
      out += text_el(126, y + 12, "no data");
    else
      out += text_el(380, y + 12,
                     unit == PERCENTILE_UNIT ? readable::percentile(*row.value) : whole_text(*row.value) + std::string(unit),
                     "class=\"ink\"");
  }
  // The reference uses the same capped share as the bars, so one above the maximum is drawn at the
  // track's right end, x 374.
  if (reference) {
    const double x = 120 + share(*reference) * 254;
    out += "<line x1=\"" + f1(x) + "\" y1=\"0\" x2=\"" + f1(x) + "\" y2=\"" + f1(height) +
           "\" stroke=\"var(--soft)\" stroke-width=\"1\" stroke-dasharray=\"3 3\"/>";
  }
  return out + "</svg>";
}

// Picks round tick values that enclose the range. For 0 to 7 with at most 4 intervals the raw step
// is 1.75, so the search starts at 1, which needs 7 intervals; 2 needs 4, and the ticks are 0, 2,
// 4, 6 and 8. Swapped limits are put in order first.
std::vector<double> axis_ticks(double lo, double hi, int most) {
  // Infinity or NaN would pass through the logarithm into every coordinate, so such a range falls
  // back to a plain 0 to 1 axis.
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 1};
  if (hi < lo) std::swap(lo, hi);
  // A single value has no width, and the logarithm below needs a range above zero. One unit is
  // added on each side, so a lone 5 sits in the middle of 4 to 6.
  if (hi == lo) {
    lo -= 1;
    hi += 1;
  }
  // The smallest step of 1, 2 or 5 times a power of ten that needs no more than `most` intervals.
  const int intervals = std::max(1, most);
  double step = std::pow(10.0, std::floor(std::log10((hi - lo) / intervals)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    const double s = step * m;
    // The small tolerance absorbs rounding errors: a limit that lies on a tick but comes out as
    // 3.0000000001 steps must not claim one more interval.
    if (std::ceil(hi / s - 1e-9) - std::floor(lo / s + 1e-9) <= intervals) {
      step = s;
      break;
    }
  }
  std::vector<double> out;
  const double first = std::floor(lo / step + 1e-9), last = std::ceil(hi / step - 1e-9);
  // Ticks are computed as a multiple of the step rather than by adding it up, so errors do not
  // grow along the axis. A zero is written as plain 0.0 to keep a negative zero out of the labels.
  for (double k = first; k <= last + 1e-9; k += 1) out.push_back(k * step == 0 ? 0.0 : k * step);
  // Callers read the second tick and divide by the distance between the first and the last, so the
  // result must hold at least two.
  if (out.size() < 2) out.push_back(out.back() + step);
  return out;
}

// The step sets the number of decimals, so all labels of one axis look alike: a step of 2 shows
// none, 0.5 shows one and 0.25 shows two. The loop stops at six decimals in case rounding error
// never lets the step come out whole.
std::string tick_label(double value, double step) {
  int decimals = 0;
  while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  return format_fixed(value, decimals);
}

// A text in lines of at most `n` code points, broken between words (a longer word stands alone).
std::vector<std::string> wrap_words(std::string_view text, size_t n) {
  std::vector<std::string> out;
  for (const std::string& word : split(strip(text), " ")) {
    if (word.empty()) continue;
    // The joining space counts towards the limit. With n = 10, "on loan until" becomes "on loan"
    // and "until", because 7 + 1 + 5 is 13. Double spaces leave empty pieces, which are skipped.
    if (!out.empty() && to_u32(out.back()).size() + 1 + to_u32(word).size() <= n)
      out.back() += " " + word;
    else
      out.push_back(word);
  }
  return out;
}

// Shortens a text to a number of lines and ends it with an ellipsis; a text that already fits
// comes back unchanged. "on loan until the summer" with 12 characters and one line gives "on
// loan…". The lines are joined by spaces again, so the result is one string and a caller that
// needs separate lines has to wrap it again.
std::string fit_lines(std::string_view text, size_t n, size_t lines) {
  std::vector<std::string> wrapped = wrap_words(text, n);
  const bool fits = wrapped.size() <= lines &&
                    std::all_of(wrapped.begin(), wrapped.end(), [&](const std::string& l) { return to_u32(l).size() <= n; });
  if (fits || n == 0 || lines == 0) return std::string(text);
  wrapped.resize(std::min(wrapped.size(), lines));
  for (std::string& line : wrapped) line = cut(line, n);
  // There is a last line to take here: an empty text has already been returned as fitting, and a
  // limit of zero lines was returned above.
  std::u32string last = to_u32(wrapped.back());
  // One character is given up when the line is full, so that the line with its ellipsis still has
  // at most n characters.
  if (last.size() >= n) last.resize(n - 1);
  while (!last.empty() && (last.back() == U' ' || last.back() == U',' || last.back() == U'-')) last.pop_back();
  wrapped.back() = to_utf8(last) + "…";
  return join(wrapped, " ");
}

// Each part between commas starts a line of its own and is then wrapped, so a loan and an injury
// are not run together. "on loan, injured until March" at 24 characters gives "on loan" and
// "injured until March".
std::vector<std::string> standing_lines(std::string_view status, size_t n) {
  std::vector<std::string> out;
  if (status.empty()) return out;
  for (const std::string& part : split(_ui_turkish() ? i18n::translate_phrase(status) : std::string(status), ", "))
    for (std::string& line : wrap_words(part, n)) out.push_back(std::move(line));
  return out;
}

// An estimate, since no font can be measured here: a character counts as 0.6 of the font size, so
// ten characters at 11 pixels take 66. Wide letters may need more, which is why callers add a
// margin.
double text_width(std::string_view text, double font) { return 0.6 * font * static_cast<double>(to_u32(text).size()); }

// Chooses which labels to write so that neighbours stay `room` apart, always keeping the last.
// With 9 labels 40 units apart, `room` 100 and `most` 9, the step is 3: labels 0 and 3 stay, 6 is
// dropped because it is only 80 units from the end, and 8 closes the row.
std::vector<size_t> spaced_labels(size_t n, double spacing, double room, size_t most) {
  if (n == 0) return {};
  if (n == 1) return {0};
  size_t step = std::max<size_t>(1, n / std::max<size_t>(1, most));
  if (spacing > 0) step = std::max(step, static_cast<size_t>(std::ceil(room / spacing - 1e-9)));
  std::vector<size_t> out;
  for (size_t i = 0; i < n - 1; i += step)
    if (static_cast<double>(n - 1 - i) * spacing >= room - 1e-9) out.push_back(i);
  out.push_back(n - 1);
  return out;
}

// Draws one or more series over shared labels. Values beyond the last label are ignored, both for
// the scale and for the drawing. The reference counts as a value for the axis, so its line falls
// inside the chart, and it is enough to draw a chart when the series are empty.
std::string lines(const std::vector<std::string>& labels, const std::vector<LineSeries>& series,
                  std::optional<double> reference, std::string_view reference_label, std::optional<double> lower_bound) {
  std::vector<double> all;
  for (const auto& s : series)
    for (size_t i = 0; i < s.values.size() && i < labels.size(); ++i)
      if (s.values[i]) all.push_back(*s.values[i]);
  if (reference) all.push_back(*reference);
  if (labels.empty() || all.empty()) return {};
  // A given lower bound replaces the smallest value as the start of the axis, so a caller can make
  // the chart begin at zero instead of zooming in on small differences.
  double lo = lower_bound ? *lower_bound : *std::min_element(all.begin(), all.end());
  double hi = *std::max_element(all.begin(), all.end());
  // The axis runs between round ticks that hold every value.
  const std::vector<double> ticks = axis_ticks(lo, hi);
  lo = ticks.front();
  hi = ticks.back();
  const size_t n = labels.size();
  // The labels spread from x 34 to 410; of five, the third sits at 222. The lower limit of 1 in
  // the divisor keeps a single label from dividing by zero and puts it at the left end.
  auto x_of = [&](size_t i) { return 34 + static_cast<double>(i) * 376 / static_cast<double>(std::max<size_t>(1, n - 1)); };
  // SVG's y grows downwards, so the top tick maps to 14 and the bottom one to 166. The divisor
  // cannot be zero because the axis has at least two different ticks.
  auto y_of = [&](double v) { return 14 + (hi - v) * 152 / (hi - lo); };

  std::string out = svg_open(420, 200);
  const double tick_step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
  for (const double v : ticks) {
    const double y = y_of(v);
    out += "<line x1=\"34\" y1=\"" + f1(y) + "\" x2=\"410\" y2=\"" + f1(y) + "\" stroke=\"var(--line)\" stroke-width=\"1\"/>";
    out += text_el(30, y + 4, tick_label(v, tick_step), "text-anchor=\"end\"");
  }
  // The first and last labels lean inwards so that none runs past the chart. A leaning label reaches a whole
  // width towards its neighbour, a centred one half a width: neighbours keep one and a half widths apart.
  double widest = 0;
  for (const auto& label : labels) widest = std::max(widest, text_width(label));
  const double spacing = n > 1 ? 376.0 / static_cast<double>(n - 1) : 0;
  for (const size_t i : spaced_labels(n, spacing, 1.5 * widest + 6)) {
    const bool last = i == n - 1;
    const char* anchor = n > 1 && last ? "text-anchor=\"end\"" : i == 0 && n > 1 ? "text-anchor=\"start\"" : "text-anchor=\"middle\"";
    out += text_el(x_of(i) + (i == 0 && n > 1 ? -6 : last && n > 1 ? 6 : 0), 184, labels[i], anchor);
  }
  if (reference) {
    const double y = y_of(*reference);
    out += "<line x1=\"34\" y1=\"" + f1(y) + "\" x2=\"410\" y2=\"" + f1(y) +
           "\" stroke=\"var(--soft)\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>";
    out += text_el(410, y - 4, reference_label, "text-anchor=\"end\"");
  }
  for (const auto& s : series) {
    const std::string colour = _esc(s.colour);
    // Collects neighbouring points until a value is missing. A gap thus splits the line instead of
    // being bridged, as a joined line would suggest a value nobody recorded.
    std::vector<std::pair<double, double>> run;
    auto flush = [&] {
      // One point makes no line. It is still seen, because the dots are drawn separately for every
      // value present.
      if (run.size() >= 2) {
        out += "<polyline points=\"";
        for (size_t j = 0; j < run.size(); ++j) {
          if (j) out += ' ';
          out += f1(run[j].first);
          out += ',';
          out += f1(run[j].second);
        }
        out += "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
      }
      run.clear();
    };
    for (size_t i = 0; i < s.values.size() && i < n; ++i) {
      if (!s.values[i]) {
        flush();
        continue;
      }
      run.emplace_back(x_of(i), y_of(*s.values[i]));
    }
    // The loop draws a run only when it meets a gap, so the run that reaches the last value has to
    // be drawn here.
    flush();
    // The dots come after the line so that they lie on top of it.
    for (size_t i = 0; i < s.values.size() && i < n; ++i)
      if (s.values[i])
        out += "<circle cx=\"" + f1(x_of(i)) + "\" cy=\"" + f1(y_of(*s.values[i])) + "\" r=\"3\" fill=\"" + colour + "\"/>";
  }
  // The legend is one text element whose parts follow each other, so long names push the next ones
  // along. Without white-space:pre the browser would fold the three spaces between them into one.
  out += "<text x=\"34\" y=\"198\" style=\"white-space:pre\">";
  for (const auto& s : series)
    out += "<tspan fill=\"" + _esc(s.colour) + "\">● </tspan><tspan>" + _esc(s.name) + "   </tspan>";
  return out + "</text></svg>";
}

// Small bar chart of one metric, one bar per match. The cut counts towards the scale, so its line
// stays visible even when all bars are lower. With neither values nor a cut the result is empty.
std::string match_bars(const std::vector<std::string>& labels, const std::vector<std::optional<double>>& values,
                       std::optional<double> cut_value, bool higher_is_better) {
  std::vector<double> drawn;
  for (const auto& v : values)
    if (v) drawn.push_back(*v);
  if (cut_value) drawn.push_back(*cut_value);
  if (drawn.empty()) return {};
  // The 15 per cent on top leaves room for the number over the tallest bar: with a highest value
  // of 20 the scale ends at 23 and that bar is about 68 of the 78 units high.
  double hi = 1.15 * *std::max_element(drawn.begin(), drawn.end());
  // If everything drawn is zero the scale would be zero as well, and each height would become 0
  // divided by 0.
  if (hi == 0) hi = 1;
  const size_t n = values.size();
  // The width is shared equally and a bar takes the middle 60 per cent of its slot. Four values
  // give slots of 47 units and bars of 28.2, the second starting at 62.4.
  const double slot = 188.0 / static_cast<double>(std::max<size_t>(1, n));
  const double width = slot * 0.6;
  // One format per chart: counts stay whole, and a chart with any fraction shows one decimal on every bar.
  const bool whole = std::all_of(values.begin(), values.end(),
                                 [](const auto& v) { return !v || std::round(*v * 10) == std::round(*v) * 10; });
  std::string out = svg_open(200, 110);
  for (size_t i = 0; i < n; ++i) {
    // A match without a value keeps its empty slot, so the later bars stay above their own dates.
    if (!values[i]) continue;
    const double v = *values[i];
    const double x = 6 + (static_cast<double>(i) + 0.2) * slot;
    const double h = std::max(0.0, v / hi * 78);
    // Only a value strictly on the bad side of the cut is coloured as a problem; one exactly on it
    // passes in both directions.
    const bool wrong = cut_value && (higher_is_better ? v < *cut_value : v > *cut_value);
    out += "<rect x=\"" + f1(x) + "\" y=\"" + f1(92 - h) + "\" width=\"" + f1(width) + "\" height=\"" + f1(h) +
           "\" rx=\"3\" fill=\"" + (wrong ? "var(--problem)" : "var(--vantor)") + "\"/>";
    out += text_el(x + width / 2, 92 - h - 3, whole ? whole_text(v) : format_fixed(v, 1), "text-anchor=\"middle\" class=\"ink\"");
  }
  // The dates under the bars, spaced so that none runs into the next.
  double widest = 0;
  for (const auto& label : labels) widest = std::max(widest, text_width(label));
  // Passing n as the highest count leaves the choice to the width alone, so each date is written
  // if it fits. Taking the smaller of the two sizes keeps the index valid in both lists.
  for (const size_t i : spaced_labels(std::min(n, labels.size()), slot, widest + 4, n))
    if (values[i]) out += text_el(6 + (static_cast<double>(i) + 0.5) * slot, 106, labels[i], "text-anchor=\"middle\"");
  if (cut_value) {
    const double y = 92 - *cut_value / hi * 78;
    out += "<line x1=\"0\" y1=\"" + f1(y) + "\" x2=\"200\" y2=\"" + f1(y) +
           "\" stroke=\"var(--soft)\" stroke-width=\"1\" stroke-dasharray=\"3 3\"/>";
  }
  return out + "</svg>";
}

// Draws one row per position and one box per option, in two passes. The heights must be known
// before the SVG is opened, because its view box states the total, so the first pass wraps the
// standings and the second draws them.
std::string heat_grid(const std::vector<GridRow>& rows, int columns) {
  if (rows.empty()) return {};
  // A player's standing takes lines of its own under his name and score, wrapped to the box: a date cut at
  // the box's edge would say nothing.
  std::vector<std::vector<std::vector<std::string>>> standing(rows.size());
  std::vector<double> heights(rows.size(), 34);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = 0; j < rows[i].options.size() && j < static_cast<size_t>(columns); ++j) {
      std::vector<std::string> shown = standing_lines(rows[i].options[j].status, 24);
      // A row is as tall as its tallest box needs: 34 units, plus 12 for each line of standing, so
      // two lines make 58. The 12 must match the line distance used when the standings are drawn.
      heights[i] = std::max(heights[i], 34 + 12 * static_cast<double>(shown.size()));
      standing[i].push_back(std::move(shown));
    }
  }
  double total = 0;
  for (const double h : heights) total += h + 4;
  // Boxes wide enough for a standing's line of 24 characters at the charts' 11 px.
  std::string out = svg_open(600, total - 4, "style=\"max-width:860px\"");
  double y = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const GridRow& row = rows[i];
    const double h = heights[i];
    const std::string_view colour = state_colour(row.state);
    out += "<rect x=\"0\" y=\"" + f1(y) + "\" width=\"56\" height=\"" + f1(h) + "\" rx=\"5\" fill=\"" +
           std::string(colour.empty() ? "var(--unknown)" : colour) + "\"/>";
    out += text_el(28, y + 21, row.position, "text-anchor=\"middle\" class=\"on\"");
    for (int j = 0; j < columns; ++j) {
      // Boxes are 176 wide with a gap of 4. The third ends at 64 + 360 + 176 = 600, the width of
      // the drawing, so three columns fill it and a fourth would need a wider view box.
      const double x = 64 + 180.0 * j;
      const std::string box = "<rect x=\"" + f1(x) + "\" y=\"" + f1(y) + "\" width=\"176\" height=\"" + f1(h) + "\" rx=\"5\"";
      // A missing option is drawn as a dashed box in the problem colour rather than left blank, so
      // a thin position stands out as a finding.
      if (static_cast<size_t>(j) >= row.options.size()) {
        out += box + " fill=\"var(--bg)\" stroke=\"var(--problem)\" stroke-dasharray=\"3 3\"/>";
        out += text_el(x + 8, y + 21, "no option");
        continue;
      }
      const GridOption& option = row.options[static_cast<size_t>(j)];
      const double score = option.score.value_or(0);
      // The strip is faintest at a score of 40 or less and full at 85 or more; 62.5 lies halfway
      // and gives 0.575. A missing score counts as 0 and gets the faintest strip, but no number is
      // printed for it.
      const double opacity = 0.15 + 0.85 * std::clamp((score - 40) / 45, 0.0, 1.0);
      // The strength shows in a strip under the names: text on the lilac itself could not be read.
      out += box + " fill=\"var(--surface-2)\"/>";
      out += "<rect x=\"" + f1(x) + "\" y=\"" + f1(y + h - 3) + "\" width=\"176\" height=\"3\" fill=\"var(--orrel)\" opacity=\"" +
             format_fixed(opacity, 2) + "\"/>";
      out += text_el(x + 8, y + 15, cut(option.name, 20),
                     std::string("class=\"ink\" font-weight=\"") + (j == 0 ? "600" : "400") + "\"");
      std::vector<std::string> parts;
      if (option.score) parts.push_back(whole_text(*option.score));
      if (!option.note.empty()) parts.push_back(option.note);
      out += text_el(x + 8, y + 28, join(parts, " · "));
      // This index is valid because the first pass stored one entry for each option within the
      // column limit, the same options that reach this point.
      const auto& lines_ = standing[i][static_cast<size_t>(j)];
      for (size_t k = 0; k < lines_.size(); ++k) out += text_el(x + 8, y + 40 + 12 * static_cast<double>(k), lines_[k], "class=\"st\"");
    }
    y += h + 4;
  }
  return out + "</svg>";
}

std::string scatter(const std::vector<ScatterPoint>& points, std::string_view x_label, std::string_view y_label,
                    std::optional<double> x_reference, std::optional<double> y_reference) {
  if (points.empty()) return {};
  double x0 = points[0].x, x1 = points[0].x, y0 = points[0].y, y1 = points[0].y;
  for (const auto& p : points) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // Both axes run between round ticks that hold every point; their labels sit on a row of their own under
  // the axis and left of it, the axis names under and above them.
  const std::vector<double> xt = axis_ticks(x0, x1), yt = axis_ticks(y0, y1);
  // From here on the limits are the outer ticks, not the data's own. Since these always differ,
  // the divisions below hold even when all points share one x or one y.
  x0 = xt.front(), x1 = xt.back(), y0 = yt.front(), y1 = yt.back();
  auto px = [&](double x) { return 36 + (x - x0) / (x1 - x0) * 372; };
  auto py = [&](double y) { return 24 + (y1 - y) / (y1 - y0) * 186; };
  std::string out = svg_open(420, 248);
  for (const double v : yt) {
    const std::string y = f1(py(v));
    out += "<line x1=\"36\" y1=\"" + y + "\" x2=\"408\" y2=\"" + y + "\" stroke=\"var(--line)\"/>";
    out += text_el(32, py(v) + 4, tick_label(v, yt[1] - yt[0]), "text-anchor=\"end\"");
  }
  // The last label ends at its tick instead of being centred on it, as the tick lies at 408 in a
  // drawing 420 wide.
  for (size_t i = 0; i < xt.size(); ++i)
    out += text_el(px(xt[i]), 226, tick_label(xt[i], xt[1] - xt[0]),
                   i + 1 == xt.size() ? "text-anchor=\"end\"" : "text-anchor=\"middle\"");
  out += "<line x1=\"36\" y1=\"210\" x2=\"408\" y2=\"210\" stroke=\"var(--line-2)\"/>";
  out += "<line x1=\"36\" y1=\"24\" x2=\"36\" y2=\"210\" stroke=\"var(--line-2)\"/>";
  out += text_el(408, 242, x_label, "text-anchor=\"end\"");
  out += text_el(36, 12, y_label);
  // Unlike in the line chart, a reference does not widen the axis. One outside the range is left
  // out, since its line would fall outside the plot.
  if (x_reference && *x_reference >= x0 && *x_reference <= x1) {
    const double x = px(*x_reference);
    out += "<line x1=\"" + f1(x) + "\" y1=\"24\" x2=\"" + f1(x) +
           "\" y2=\"210\" stroke=\"var(--soft)\" stroke-dasharray=\"3 3\"/>";
  }
  if (y_reference && *y_reference >= y0 && *y_reference <= y1) {
    const double y = py(*y_reference);
    out += "<line x1=\"36\" y1=\"" + f1(y) + "\" x2=\"408\" y2=\"" + f1(y) +
           "\" stroke=\"var(--soft)\" stroke-dasharray=\"3 3\"/>";
  }
  for (const auto& p : points)
    out += "<circle cx=\"" + f1(px(p.x)) + "\" cy=\"" + f1(py(p.y)) + "\" r=\"4\" fill=\"" + _esc(p.colour) +
           "\" opacity=\".85\"><title>" + _esc(p.status.empty() ? p.label : p.label + " · " + p.status) +
           "</title></circle>";
  // The indices are sorted, not the points, so the drawing order stays as given and a name can
  // still be matched to its own dot. The stable sort keeps equal heights in input order, which
  // makes the choice of names repeatable.
  std::vector<size_t> order(points.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return points[a].y > points[b].y; });
  // Names of the highest points, beside their dots: on the side with room for them, and left to the hover
  // title where they would cover a name already written or another point on both sides.
  struct Box {
    double left, right, top, bottom;
    // The comparisons are strict, so boxes that only share an edge do not count as overlapping.
    bool meets(const Box& b) const { return left < b.right && b.left < right && top < b.bottom && b.top < bottom; }
  };
  std::vector<Box> placed, dots;
  for (const auto& p : points) dots.push_back({px(p.x) - 5, px(p.x) + 5, py(p.y) - 5, py(p.y) + 5});
  // Only the six highest points are tried. One whose name finds no room is not replaced by the
  // seventh, so fewer than six names may appear.
  for (size_t k = 0; k < order.size() && k < 6; ++k) {
    const ScatterPoint& p = points[order[k]];
    const auto words = split(strip(p.label), " ");
    // Just the last word of the label is written, at most 14 characters of it, to keep the name
    // short; the hover title still has the whole label.
    const std::string word = cut(words.empty() ? std::string() : words.back(), 14);
    const double x = px(p.x), y = py(p.y);
    const double width = 6.2 * static_cast<double>(to_u32(word).size());
    // A player's standing goes on a line of its own under his name, measured in the page's language.
    const std::string status = _ui_turkish() ? i18n::translate_phrase(p.status) : p.status;
    const double status_width = 5.6 * static_cast<double>(to_u32(status).size());
    // The name and the standing share one box as wide as the longer of them. A name of 6
    // characters needs 37.2 units and a standing of 10 needs 56, so 56 is kept clear.
    const double wide = std::max(width, status_width);
    auto box_on = [&](bool left) {
      // The box starts 6 units from the dot's centre, just outside its radius of 4. With a
      // standing it reaches 18 units below the centre instead of 6, to cover the second line.
      return Box{left ? x - 6 - wide : x + 6, left ? x - 6 : x + 6 + wide, y - 8, status.empty() ? y + 6 : y + 18};
    };
    auto free = [&](bool left) {
      const Box box = box_on(left);
      if (box.left < 36 || box.right > 420) return false;  // clear of the value axis and its ticks
      if (std::any_of(placed.begin(), placed.end(), [&](const Box& b) { return box.meets(b); })) return false;
      // A point's own dot is left out of the test; it lies beside its name by design. Points
      // hidden behind another name would be worse than a missing label, so all the others are
      // checked.
      for (size_t d = 0; d < dots.size(); ++d)
        if (d != order[k] && box.meets(dots[d])) return false;
      return true;
    };
    // Points far to the right try the left side first, where there is more room. If that side is
    // taken the other is tried, and if both fail the name is left out.
    bool left = x > 294;
    if (!free(left)) left = !left;
    if (!free(left)) continue;
    // The box must be recorded before the next name is placed, or later names could be written
    // over this one.
    placed.push_back(box_on(left));
    if (left)
      out += text_el(x - 6, y + 4, word, "text-anchor=\"end\" class=\"soft\"");
    else
      out += text_el(x + 6, y + 4, word, "class=\"soft\"");
    if (!status.empty())
      out += text_el(left ? x - 6 : x + 6, y + 16, status, left ? "text-anchor=\"end\" class=\"st\"" : "class=\"st\"");
  }
  return out + "</svg>";
}

// ---- the chosen change in plain words ----

std::string _role_name(std::string_view name) {
  // Takes the text in the last pair of brackets, so "Local (Deep Forward)" gives "Deep Forward". A
  // name without a bracket at its end comes back trimmed and otherwise unchanged.
  static const Regex bracketed(R"(^.+ \((.+)\)$)");
  const std::string trimmed = strip(name);
  if (const auto m = bracketed.search(trimmed)) return *m->groups[1];
  return trimmed;
}

namespace {

// The results lane's window (R14: the real one, 3 when the lane gives none).
std::string window_text(const Json& lane) {
  const Json& w = jget(lane, "window_matches");
  const auto n = _as_float(w);
  return n ? whole_text(*n) : std::string("3");
}

}  // namespace

}  // namespace fmk::ui::charts

namespace fmk::ui {

using namespace charts;
using namespace records;

namespace {

// "Advised on {date}[ too] ({change}) and applied in 2 of 3 matches: 4 points from the 3 league matches
// that followed." for a judged trial.
std::string trial_line(const Json& before, bool too) {
  // A yes or no under `applied` is what marks the advice as judged. Without it nothing can be said
  // about the outcome, and the empty text makes callers leave the line out.
  if (!before.is_object() || !jget(before, "applied").is_boolean()) return {};
  std::string line = "Advised on " + _tr_date(jget(before, "game_date")) + (too ? " too (" : " (") +
                     _plain_change(jget(before, "fm_setting")) + ") and ";
  // The match records say in how many of the matches that followed it was played.
  const auto used = _as_float(jget(before, "applied_matches"));
  const auto recorded = _as_float(jget(before, "matches_with_records"));
  // Counts from the match records take priority over the plain flag, as they say more: 2 used of 3
  // recorded reads "applied in 2 of 3 matches". With no recorded matches the flag decides the
  // wording.
  if (used && recorded && *recorded > 0)
    line += *used > 0 ? "applied in " + whole_text(*used) + " of " + whole_text(*recorded) +
                            (*recorded == 1 ? " match" : " matches")
                      : "not applied in any of the " + whole_text(*recorded) + (*recorded == 1 ? " match" : " matches");
  else
    line += truthy(jget(before, "applied")) ? "applied" : "not applied";
  const auto points = _as_float(jget(before, "points_after"));
  const auto matches = _as_float(jget(before, "matches"));
  // The points are added only when at least one league match followed; otherwise the sentence ends
  // after the part on whether the advice was applied.
  if (points && matches && *matches > 0)
    line += ": " + whole_text(*points) + (*points == 1 ? " point" : " points") + " from the " + whole_text(*matches) +
            (*matches == 1 ? " league match" : " league matches") + " that followed";
  return line + ".";
}

}  // namespace

std::string _advised_line(const Json& change) { return trial_line(jget(change, "advised_before"), true); }

std::string _last_trial_line(const Json& plan) {
  // The change card already ends with this trial when the change carries it, so returning nothing
  // here keeps the page from telling it twice.
  if (jget(jget(plan, "change"), "advised_before").is_object()) return {};  // said with the change
  const Json& recent = jget(jget(plan, "track_record"), "recent");
  return recent.is_array() && !recent.empty() ? trial_line(recent.back(), false) : std::string();
}

// Builds the card's paragraphs as pairs of CSS class and plain text; the headline has the class
// "big", the rest none. The setting text is parsed once, and the match found decides the headline,
// the details and the way to undo the change. Missing fields drop their own line and leave the
// others standing.
std::vector<std::pair<std::string, std::string>> change_lines(const Json& change, const Json& lane) {
  // For "Slot 5 (DC): A -> B (moves from DL)" the groups are 5, DC, A, B and DL. The fourth group
  // is lazy so that the optional move at the end is split off instead of becoming part of the
  // player's name.
  static const Regex position_form(R"(^Slot (\d+) \(([A-Z]+)\): (.+?) -> (.+?)(?: \(moves from (?:slot )?(.+)\))?$)");
  // "Slot 6 (DM, A): IP role X -> Y" gives 6, DM, A, IP, X and Y. Group 3 is the player, and
  // groups 5 and 6 are the old and the new role.
  static const Regex role_form(R"(^Slot (\d+) \(([A-Z]+), (.+?)\): (IP|OOP) role (.+?) -> (.+)$)");
  static const Regex plain_form(R"(^(.+?): (.+?) -> (.+)$)");
  std::vector<std::pair<std::string, std::string>> out;
  if (!change.is_object()) return out;
  const std::string setting = plain_text(jget(change, "fm_setting"));
  const std::string level = plain_text(jget(change, "level"));
  std::optional<Regex::Match> pos, role, simple;
  // The level picks the pattern and the plain form is the last resort. It is loose enough to match
  // slot texts too, so it must be tried only after the other two, or a line-up change would lose
  // its own wording.
  if (level == "position") pos = position_form.search(setting);
  if (!pos && level == "role") role = role_form.search(setting);
  if (!pos && !role) simple = plain_form.search(setting);
  // An optional group that took no part in the match reads as an empty text. The match itself must
  // exist, so each call stands behind a test of `pos`, `role` or `simple`.
  auto group = [](const std::optional<Regex::Match>& m, size_t i) {
    return m->groups.size() > i && m->groups[i] ? *m->groups[i] : std::string();
  };

  if (pos)
    out.emplace_back("big", "Line-up: " + group(pos, 4) + " plays instead of " + group(pos, 3));
  else if (role)
    out.emplace_back("big", "Role: " + group(role, 3) + " plays as " + _role_name(group(role, 6)) + " instead of " +
                                _role_name(group(role, 5)));
  else if (simple)
    out.emplace_back("big", "In FM, change " + group(simple, 1) + ": " + group(simple, 2) + " to " + group(simple, 3));
  else if (!setting.empty())
    out.emplace_back("big", "In FM, set: " + setting);

  if (pos) {
    out.emplace_back("", "Position: " + _position_label(group(pos, 2)) + " (" + group(pos, 2) + ")");
    if (!group(pos, 5).empty()) out.emplace_back("", group(pos, 4) + " moves over from " + group(pos, 5) + ".");
    // The slot he leaves is not left empty: who plays there instead.
    const Json& left = jget(change, "vacated");
    // Both the player and his position are needed to make the sentence, so with either one missing
    // the line is left out.
    if (const std::string filler = plain_text(jget(left, "player")), code = plain_text(jget(left, "position"));
        !filler.empty() && !code.empty())
      out.emplace_back("", filler + " takes over at " + _position_label(code) + " (" + code + ").");
  } else if (role) {
    out.emplace_back("", "Position: " + _position_label(group(role, 2)) + " (" + group(role, 2) + "), role " +
                             (group(role, 4) == "IP" ? "in possession" : "out of possession"));
  }
  const std::string area = plain_text(jget(change, "area"));
  // Why, in the words of the branch that chose it: only a slump's change serves the weakest area of the
  // last results; a real problem is the season's, an early warning the recorded matches'.
  // A trial with no warning behind it is the season's real problem tried over the results window.
  const std::string mode = plain_text(jget(change, "mode"));
  const std::string source = plain_text(jget(change, "warning_source"));
  // An area without a label gives no reason at all. A mode other than "trial" or empty also gives
  // none, because none of the three sentences would be true of it.
  if (const std::string_view label = area_label(area); !label.empty()) {
    if (mode == "trial" && source == "results_lane")
      out.emplace_back("", "Why: " + std::string(label) + " is your weakest area in the last " + window_text(lane) +
                               " league matches.");
    else if (mode == "trial" && !source.empty())
      out.emplace_back("", "Why: " + std::string(label) + " shows an early warning in the last " +
                               whole_text(_as_float(jget(change, "matches_to_watch")).value_or(3)) + " matches.");
    else if (mode.empty() || mode == "trial")
      out.emplace_back("", "Why: " + std::string(label) + " is a real problem this season.");
  }

  // Only the first piece of evidence is used, to keep the card short. An empty or missing list
  // leaves a null value, which the object test below skips.
  const Json& evidence_list = jget(change, "attribute_evidence");
  const Json evidence = evidence_list.is_array() && !evidence_list.empty() ? evidence_list[0] : Json();
  if (evidence.is_object()) {
    const auto better_fit = _as_float(jget(evidence, "better_fit"));
    const auto current_fit = _as_float(jget(evidence, "current_fit"));
    const std::string better = plain_text(jget(evidence, "better_player"));
    if (better_fit && current_fit && !better.empty())
      out.emplace_back("", better + " fits this slot better: " + format_fixed(*better_fit, 1) + " vs " +
                               format_fixed(*current_fit, 1) + ".");
    // For a role change the same record can also compare two roles of one player. Names missing
    // from it are taken from the setting text, so the sentence stays complete.
    if (role) {
      const auto best = _as_float(jget(evidence, "best_role_fit"));
      const auto assigned = _as_float(jget(evidence, "assigned_fit"));
      if (best && assigned) {
        std::string player = plain_text(jget(evidence, "player"));
        if (player.empty()) player = group(role, 3);
        std::string best_role = plain_text(jget(evidence, "best_role"));
        best_role = best_role.empty() ? _role_name(group(role, 6)) : _role_name(best_role);
        out.emplace_back("", player + "'s attributes fit " + best_role + " better: " + format_fixed(*best, 1) + " vs " +
                                 format_fixed(*assigned, 1) + ".");
      }
    }
  }

  const auto points = _as_float(jget(lane, "points"));
  const auto expected = _as_float(jget(lane, "expected_points"));
  if (plain_text(jget(change, "mode")) == "trial" && points && expected)
    out.emplace_back("", "This is a trial: " + readable::points(*points) + " from the last " + window_text(lane) +
                             " league matches, expected " + readable::number(*expected) + ".");
  const auto watch = _as_float(jget(change, "matches_to_watch"));
  // The figure of the window watched: the change's own, else the lane's per match times that window.
  std::optional<double> window_expected = _as_float(jget(change, "expected_points"));
  // The target must cover as many matches as will be watched. An expected 1.5 points per match
  // over 5 matches gives 7.5, rounded to two decimals. The lane's own total is used only when its
  // window has exactly the same number of matches, since a total for another length would set a
  // wrong target.
  if (!window_expected && watch) {
    if (const auto ppm = _as_float(jget(lane, "expected_ppm")))
      window_expected = std::round(*ppm * *watch * 100) / 100;
    else if (const auto n = _as_float(jget(lane, "window_matches")); n && expected && *n == *watch)
      window_expected = expected;
  }
  if (watch && window_expected) {
    // The way back comes from the "before" side of the same match that made the headline, so both
    // speak of the same thing. Only a text no pattern could read falls back to the stored
    // `revert_to`.
    std::string revert;
    if (pos)
      revert = group(pos, 3) + " back in the line-up";
    else if (role)
      revert = "back to " + _role_name(group(role, 5));
    else if (simple)
      revert = "back to " + group(simple, 2);
    else
      revert = plain_text(jget(change, "revert_to"));
    out.emplace_back("", "Check after " + whole_text(*watch) + " league matches: keep it if you reach " +
                             readable::number(*window_expected) + " points; " +
                             (revert.empty() ? std::string("otherwise undo it.") : "otherwise undo it (" + revert + ")."));
  }
  if (std::string advised = _advised_line(change); !advised.empty()) out.emplace_back("", std::move(advised));
  return out;
}

}  // namespace fmk::ui

namespace fmk::ui::charts {

// Turns the lines into paragraphs and escapes them here, so the line builder must return plain
// text. No lines means no card. Both endings link to the "decide" anchor, which the page around
// the card has to provide.
std::string _change_card(const Json& change, const Json& lane) {
  const auto lines_ = change_lines(change, lane);
  if (lines_.empty()) return {};
  std::string out = "<div class=\"chartcard wide change\"><h3>What to change</h3>";
  for (const auto& [cls, text] : lines_)
    out += (cls.empty() ? std::string("<p>") : "<p class=\"" + _esc(cls) + "\">") + _esc(text) + "</p>";
  // An accepted change is not asked for again; the decision buttons stand in the coach's call below.
  if (truthy(jget(change, "accepted")))
    return out + "<p><strong>Accepted</strong> · <a href=\"#decide\">This change is the plan for the next match.</a></p></div>";
  return out + "<p><a class=\"button\" href=\"#decide\">Accept, reject or defer this change</a></p></div>";
}

}  // namespace fmk::ui::charts
