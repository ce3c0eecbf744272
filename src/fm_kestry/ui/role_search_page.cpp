// The KESTRY player search panel: pitch, presets, the search form, the results under a search mode,
// the picked candidate's cards and the pizza chart.
#include <algorithm>
#include <climits>
#include <cmath>
#include <future>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/recruitment/search_modes.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/kestry.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/settings.hpp"

namespace fmk::ui {

namespace rs = fmk::recruitment;

// ---- Shared small helpers ----------------------------------------------------------------------

std::optional<std::string> first_value(const QueryMap& query, const std::string& name) {
  // A name sent with no value, as in "rs_sort=", reads the same as a name not sent at all. The
  // page's links count on this: they set a name to the empty string to clear it.
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  for (const std::string& v : it->second)
    if (!v.empty()) return v;
  return std::nullopt;
}

// Pairs are written in the order given, so the order of the kept and added values is the order
// seen in the address. An empty list gives an empty string.
std::string url_encode(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += percent_encode(k, true) + "=" + percent_encode(v, true);
  }
  return out;
}

// Null becomes the empty string, so callers test for a missing value with empty(). The text is not
// escaped here; whoever writes it into the page passes it through _esc.
std::string cell_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return readable::value(v);
}

std::string cell_field(const Json& row, std::string_view key) { return cell_text(jget(row, key)); }

// A boolean is turned away before _as_float sees it, so true or false never counts as a figure.
// Callers get no value rather than zero and choose their own fallback.
std::optional<double> number_of(const Json& value) {
  if (value.is_boolean()) return std::nullopt;
  return _as_float(value);
}

// With sign set, 2.34 gives "+2.3" and -1.2 keeps its own minus as "-1.2"; zero shows as "+0.0". A
// value that is not a number gives a dash, with no sign.
std::string one_decimal(const Json& value, bool sign) {
  const auto v = number_of(value);
  if (!v) return "—";
  const std::string text = format_fixed(*v, 1);
  return sign && text[0] != '-' ? "+" + text : text;
}

// Turns a code such as "SQUAD_PLAYER" into "Squad player". Only a plain a-z first letter is
// raised, by the fixed distance of 32 between the two ASCII cases; another first byte is left as
// it is.
std::string sentence_case(const std::string& key) {
  std::string out = to_lower(key);
  std::replace(out.begin(), out.end(), '_', ' ');
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// The endings must be replaced before the bare underscores, or "_per90" and "_pct" would no longer
// be found. So "shots_on_target_per90" becomes "shots on target /90" and "pass_pct" becomes "pass
// %".
std::string stat_label(const std::string& name) {
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the text just put in, so a replacement is not scanned again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  return replace_all(replace_all(replace_all(name, "_per90", " /90"), "_pct", " %"), "_", " ");
}

namespace {

// The names a link carries over from the current query, in the order they are written.
// rs_position, rs_role and rs_pick are not among them: a link that needs one of these gives it
// itself, so a new field of the form must be listed here to outlive a click.
constexpr const char* kKeptOrder[] = {"rs_pool",  "rs_age_min", "rs_age_max", "rs_max_fee", "rs_budget",
                                      "rs_sort",  "rs_min_minutes", "rs_mode", "rs_replace", "rs_like",
                                      "rs_basis", "rs_unlikely", "rs_contract"};
// Code first, label second. The code is compared with the upper-cased rs_pool, and a pool not in
// this table falls back to TOP_15.
constexpr const char* kPools[][2] = {{"TOP_5", "Top 5 leagues"},
                                     {"TOP_10", "Top 10 leagues"},
                                     {"TOP_15", "Top 15 leagues"},
                                     {"TOP_20", "Top 20 leagues"},
                                     {"ALL_MEN", "All leagues"}};

// Searching backwards from index 0 can only match at the very start, so the rest of the string is
// not scanned.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }



std::string whole(const std::optional<double>& v, const char* missing = "—") {
  return v ? format_fixed(*v, 0) : missing;
}

// The result begins with a space so it can be appended straight to an open tag. The value is
// escaped, the name is written as given.
std::string attr(const std::string& name, const std::string& value) { return " " + name + "=\"" + _esc(value) + "\""; }

// Only the address is escaped. The text goes in as markup, since the results table passes a bold
// name, so callers escape plain text themselves; extra must bring its own leading space.
std::string link(const std::string& href, const std::string& text, const std::string& extra = {}) {
  return "<a href=\"" + _esc(href) + "\"" + extra + ">" + text + "</a>";
}

// A code that has no label is shown as the code itself, so a new code still appears on the page
// instead of leaving a gap.
std::string label_text(std::string_view label, const std::string& code) {
  return label.empty() ? code : std::string(label);
}

// The role's attribute names: core then supporting, each once, with whether each is core.
std::vector<std::pair<std::string, bool>> role_attributes(const Json* profile) {
  std::vector<std::pair<std::string, bool>> out;
  if (!profile) return out;
  // Core is read before supporting, so a name listed in both groups is kept once and counts as
  // core.
  std::set<std::string> seen;
  for (const auto& [group, core] : {std::pair<const char*, bool>{"core", true}, {"supporting", false}}) {
    // A group that is missing or not a list is passed over, and the other group still counts.
    const Json& names = jget(*profile, group);
    if (!names.is_array()) continue;
    for (const Json& n : names)
      if (n.is_string() && seen.insert(n.get<std::string>()).second) out.push_back({n.get<std::string>(), core});
  }
  return out;
}

std::vector<std::string> role_statistics(const std::string& role, const Json* profile) {
  // The role's own name is tried first; only if it yields no metrics is the profile's English name
  // tried. Both can fail, and the page then leaves the statistic filters out.
  std::vector<std::string> stats = diagnosis::role_output_metrics(role);
  if (stats.empty() && profile) {
    if (const auto name = jstr(*profile, "fm27_name_en")) stats = diagnosis::role_output_metrics(*name);
  }
  return stats;
}

// A role statistic's value: "—", a whole percentage for shares, else two decimals.
std::string per90_text(const std::string& name, const Json& per90) {
  const auto v = number_of(per90);
  if (!v) return "—";
  // Whether a statistic is a share is read from its name. Only a value from 0 to 1 is then
  // multiplied: 0.83 gives "83%", while 83 is printed as "83.00".
  const bool share = name.ends_with("_pct") || name.find("completion") != std::string::npos;
  if (share && *v >= 0 && *v <= 1) return format_fixed(*v * 100, 0) + "%";
  return format_fixed(*v, 2);
}

// Only null gets the dash here. Text and other kinds of value are left to _money to word.
std::string money_of(const Json& v) { return number_of(v) ? _money(v) : (v.is_null() ? "—" : _money(v)); }

// What the page offers as shortcuts: weak holds ORREL's positions, tactic the slots of the current
// tactic, and outlined the positions of weak, which the pitch marks.
struct Presets {
  std::vector<Json> weak, tactic;
  std::set<std::string> outlined;
};

// Starts from the weak presets the search code gives, then adds the needs that name a slot but no
// role, taking the role from the tactic. The tactic presets must therefore be read before the
// needs are walked.
Presets presets_of(const std::optional<Json>& requests, const Json& tactic, const Json& p) {
  Presets out;
  // An absent file and a file that does not hold an object are treated alike: a null pointer, and
  // no needs to add.
  const Json* req = requests && requests->is_object() ? &*requests : nullptr;
  out.weak = rs::weak_position_presets(req, &p);
  out.tactic = rs::tactic_slot_presets(tactic.is_null() ? nullptr : &tactic, &p);
  const std::vector<std::string> pitch = rs::pitch_positions(&p);
  // Looks at the weak list as it stands at the time of the call, so it also sees presets added
  // earlier in the loop. Two needs that end at the same position and role give one chip.
  auto taken = [&](const std::string& pos, const std::string& role) {
    return std::any_of(out.weak.begin(), out.weak.end(),
                       [&](const Json& w) { return cell_field(w, "position") == pos && cell_field(w, "role") == role; });
  };
  // Because one branch is a fresh Json, the conditional gives a temporary, and the reference keeps
  // it alive to the end of the function. The same form is used further down for the report, the
  // profile's groups and the need's search.
  const Json& items = req ? jget(*req, "items") : Json();
  if (items.is_array()) {
    for (const Json& item : items) {
      // Only a need with a slot and without role_ip is completed here; one that already names its
      // role is passed over.
      if (!item.is_object() || cell_field(item, "slot").empty() || !cell_field(item, "role_ip").empty()) continue;
      const std::string code = rs::normalize_position_code(jget(item, "slot"));
      // A slot whose code is not on the pitch gives no preset, as the pitch would have no button
      // to mark for it.
      if (std::find(pitch.begin(), pitch.end(), code) == pitch.end()) continue;
      const auto eligible = rs::eligible_roles(code, &p);
      std::string role;
      // The first tactic slot at this position decides. If its role is not eligible the loop still
      // stops, and a second slot at the same position is not tried.
      for (const Json& t : out.tactic)
        if (cell_field(t, "position") == code) {
          if (std::find(eligible.begin(), eligible.end(), cell_field(t, "role")) != eligible.end()) role = cell_field(t, "role");
          break;
        }
      // Without a usable role from the tactic, the first eligible role stands in. A position with
      // no eligible roles gives no preset, since a chip needs both halves.
      if (role.empty() && !eligible.empty()) role = eligible.front();
      if (role.empty() || taken(code, role)) continue;
      std::vector<std::string> reasons;
      if (const Json& r = jget(item, "reason"); r.is_array())
        for (const Json& x : r) reasons.push_back(cell_text(x));
      // Has the fields the chips read: position, role and reason. Several reasons become one text
      // joined by "; ", and none at all becomes null, which the chip shows as an empty title.
      out.weak.push_back({{"id", jget(item, "id")},
                          {"position", code},
                          {"role", role},
                          {"reason", reasons.empty() ? Json(nullptr) : Json(join(reasons, "; "))},
                          {"source", "ORREL search_requests.json"}});
    }
  }
  // Filled last, so the positions added by the loop above are outlined as well.
  for (const Json& w : out.weak) out.outlined.insert(cell_field(w, "position"));
  return out;
}

// Looks at the names only, so even "rs_sort=" with no value counts as a search by the user and
// stops the page from opening on ORREL's first need.
bool any_rs(const QueryMap& query) {
  return std::any_of(query.begin(), query.end(), [](const auto& kv) { return starts_with(kv.first, "rs_"); });
}

// The first of ORREL's needs, in the order every page lists them.
const Json* first_need(const std::optional<Json>& requests) {
  // The pointer returned points into requests, which must outlive it.
  if (!requests || !requests->is_object()) return nullptr;
  // "requests" is read only when "items" is missing or is not a list. An empty "items" list is
  // taken at its word and gives no need.
  const Json* list = jfind(*requests, "items");
  if (!list || !list->is_array()) list = jfind(*requests, "requests");
  if (!list || !list->is_array()) return nullptr;
  for (const Json& entry : *list)
    if (entry.is_object()) return &entry;
  return nullptr;
}

// A request's league pool ("top5") as this search's ("TOP_5"); the whole world as all leagues.
std::string panel_pool(const Json& league_pool) {
  // "top5" becomes "TOP5" and then "TOP_5"; "TOP_5" passes unchanged, because its fourth character
  // is already the underscore. A missing or empty pool gives "TOP_15". Other names pass through,
  // and the caller checks them against kPools.
  std::string text = league_pool.is_string() ? to_upper(league_pool.get<std::string>()) : std::string();
  if (text == "ALL") return "ALL_MEN";
  if (text.rfind("TOP", 0) == 0 && text.size() > 3 && text[3] != '_') text.insert(3, "_");
  return text.empty() ? "TOP_15" : text;
}

// The first need's position, with its preset's role when a preset names one.
std::string default_position(const Presets& presets, const std::optional<Json>& requests, const Json& p,
                             std::string* role) {
  // The role is written only when a preset matches. If it stays empty, the caller falls back to
  // the position's first eligible role.
  const Json* need = first_need(requests);
  const std::string code = need ? rs::normalize_position_code(jget(*need, "slot")) : std::string();
  if (!code.empty()) {
    const std::vector<std::string> pitch = rs::pitch_positions(&p);
    // A first need that is off the pitch gives no position instead of moving on to another need,
    // so the page opens with the request to choose one.
    if (std::find(pitch.begin(), pitch.end(), code) == pitch.end()) return "";
    for (const Json& w : presets.weak)
      if (cell_field(w, "position") == code) {
        *role = cell_field(w, "role");
        break;
      }
    return code;
  }
  // Reached when there is no need or its slot gives no code; the first weak preset then supplies
  // both position and role.
  if (!presets.weak.empty()) {
    *role = cell_field(presets.weak.front(), "role");
    return cell_field(presets.weak.front(), "position");
  }
  return "";
}

// The name is written as given, the label and options are escaped. If current matches no option
// none is marked, and the browser then shows the first one, so the first entry should be the
// default.
std::string select(const std::string& name, const std::string& label,
                   const std::vector<std::pair<std::string, std::string>>& options, const std::string& current) {
  std::string html = "<label>" + _esc(label) + " <select name=\"" + name + "\">";
  for (const auto& [value, text] : options)
    html += "<option value=\"" + _esc(value) + "\"" + (value == current ? " selected" : "") + ">" + _esc(text) +
            "</option>";
  return html + "</select></label> ";
}

// The value is the text of the query, so the form shows again what was typed. The limits are
// ready-made attributes and must begin with a space.
std::string number_input(const std::string& name, const std::string& label, const std::string& value,
                         const std::string& limits) {
  return "<label>" + _esc(label) + " <input type=\"number\" name=\"" + _esc(name) + "\"" + limits +
         attr("value", value) + "></label> ";
}

}  // namespace

// The quick-search chips and found line; links that are not current (aria-current "false") drawn as such,
// since the frame styles any aria-current as the current one; the detail cards' bar rows.
const char* const KESTRY_CSS =
    "<style>.rs-quick{display:flex;flex-wrap:wrap;gap:8px;align-items:center}"
    ".rs-quick a.qs{border-radius:999px;font-size:13px;font-weight:600;border:1px solid var(--line);padding:4px 12px;"
    "text-decoration:none}"
    ".rs-quick a.qs:hover{border-color:var(--kestry)}"
    ".rs-quick a.qs.on{background:var(--kestry);color:#0b1210;border-color:var(--kestry)}"
    ".rs-found{font-size:20px;font-weight:700}"
    "#player-search form button.primary{font-size:15px;padding:10px 22px}"
    ".seg a[aria-current=\"false\"]{color:var(--soft);background:none}"
    ".rs-pos[aria-current=\"false\"]{background:var(--surface);color:inherit}"
    ".rs-pos{text-decoration:none;border:1px solid var(--line-2);text-align:center}"
    ".rs-chips,.seg{margin:6px 0}.rs-chips a{text-decoration:none}"
    ".rs-row{display:grid;grid-template-columns:minmax(0,1fr) 90px 3.2em;gap:8px;align-items:center;font-size:.9rem}"
    ".rs-bar{height:6px;background:var(--line);border-radius:3px}.rs-bar span{display:block;height:6px;border-radius:3px}"
    "</style>";

Params kept_params(const QueryMap& query) {
  // The fixed names come first in kKeptOrder's order, then the attribute and statistic minimums in
  // the query's own order. Names with only empty values are dropped, so a value cleared by one
  // link is gone from the next.
  Params out;
  for (const char* name : kKeptOrder)
    if (auto v = first_value(query, name)) out.push_back({name, *v});
  for (const auto& [name, values] : query)
    if (starts_with(name, "rs_a_") || starts_with(name, "rs_m_"))
      if (auto v = first_value(query, name)) out.push_back({name, *v});
  return out;
}

// A value of own replaces the kept one in its place, or is added at the end, so own never doubles
// a name. With rs_mode=replace and rs_replace=7 kept, own values of "similar" and "" give
// "rs_mode=similar&rs_replace=", which reads as no player chosen. The anchor must bring its own
// "#".
std::string kestry_link(const Params& kept, const Params& own, const std::string& anchor) {
  Params params = kept;
  for (const auto& [k, v] : own) {
    auto it = std::find_if(params.begin(), params.end(), [&](const auto& kv) { return kv.first == k; });
    if (it != params.end())
      it->second = v;
    else
      params.push_back({k, v});
  }
  return "/kestry?" + url_encode(params) + anchor;
}

// ---- Pizza chart -------------------------------------------------------------------------------

std::string _pizza_svg(const PizzaItems& all, const std::optional<std::vector<std::optional<double>>>& overlay,
                       const std::string& overlay_name, const std::string& color) {
  // At most 16 slices are drawn, and n is the number after this cut. Fewer than three give an
  // empty string, which callers take as no chart.
  const PizzaItems items(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(all.size(), 16)));
  const size_t n = items.size();
  if (n < 3) return "";
  constexpr double pi = std::numbers::pi;
  auto f1 = [](double v) { return format_fixed(v, 1); };
  // Maps 0 to 100 onto the ring between the inner circle at 18 and the rim at 120: 50 gives 18 +
  // 51 = 69. Values outside are clamped, and a missing one sits on the inner circle.
  auto radius = [](std::optional<double> v) { return 18 + 102 * std::clamp(v.value_or(0.0), 0.0, 100.0) / 100; };
  // Angles run clockwise from the top around the centre 170, 165. The cosine is subtracted because
  // y grows downwards in an svg: angle 0 at radius 120 gives "170.0 45.0".
  auto point = [&](double a, double r) { return f1(170 + r * std::sin(a)) + " " + f1(165 - r * std::cos(a)); };
  std::string svg =
      "<svg class=\"pizza\" viewBox=\"-30 0 400 330\" width=\"100%\" style=\"max-width:400px\" role=\"img\" aria-label=\"Pizza chart\">";
  // The guide rings stand for 25, 50, 75 and 100, at radii 43.5, 69, 94.5 and 120, on the same
  // scale as the wedges.
  for (double f : {0.25, 0.5, 0.75, 1.0})
    svg += "<circle cx=\"170.0\" cy=\"165.0\" r=\"" + f1(18 + 102 * f) +
           "\" stroke=\"var(--line)\" stroke-width=\"1\" fill=\"none\"/>";
  std::string labels;
  const bool turkish = _ui_turkish();
  for (size_t k = 0; k < n; ++k) {
    const auto& [label, value] = items[k];
    // Each edge is drawn in by 0.02 radians, which leaves a gap of 0.04 between neighbours. The
    // two cancel out in mid, so the label still points at the true middle of the slice.
    const double a0 = 2 * pi * static_cast<double>(k) / static_cast<double>(n) + 0.02;
    const double a1 = 2 * pi * static_cast<double>(k + 1) / static_cast<double>(n) - 0.02;
    const double mid = (a0 + a1) / 2;
    const double r = radius(value);
    // 50 itself counts as strong. A missing value is not strong and is also drawn fainter, so it
    // can be told from a low one.
    const bool strong = value && *value >= 50;
    const std::string shown = value ? format_fixed(*value, 0) : "—";
    // The outline runs out along one edge, clockwise along the outer arc, back in, and
    // anticlockwise along the inner circle. The large-arc flag can stay 0 because with at least
    // three slices a wedge spans less than half a turn.
    svg += "<path d=\"M " + point(a0, 18) + " L " + point(a0, r) + " A " + f1(r) + " " + f1(r) + " 0 0 1 " +
           point(a1, r) + " L " + point(a1, 18) + " A 18 18 0 0 0 " + point(a0, 18) + " Z\" fill=\"" +
           _esc(strong ? color : "#9C7A35") + "\" fill-opacity=\"" + (!value ? "0.15" : strong ? "0.85" : "0.6") + "\"><title>" +
           _esc(label) + ": " + shown + "</title></path>";
    // The whole label, on up to three short lines, rather than a cut one. The lines are separate texts, so
    // the label is put into the page's language before it is split.
    std::vector<std::string> rows;
    // Words fill a row up to 16 characters, the space included, counted as code points and not
    // bytes. "Passes completed into final third" gives "Passes completed" and "into final third",
    // 16 each. Once there are three rows, the last one takes all words that remain, so nothing is
    // lost.
    for (const std::string& word : split(turkish ? i18n::translate_phrase(label) : label, " ")) {
      if (!rows.empty() && rows.size() < 3 && to_u32(rows.back()).size() + 1 + to_u32(word).size() <= 16)
        rows.back() += " " + word;
      else if (rows.size() < 3)
        rows.push_back(word);
      else
        rows.back() += " " + word;
    }
    // Labels stand at radius 142, which is 22 beyond the rim. The first row is raised by 6.25 for
    // each further row, half the 12.5 line step, so the block stays centred on its point.
    const double lx = 170 + 142 * std::sin(mid);
    const double ly = 165 - 142 * std::cos(mid) - 6.25 * static_cast<double>(rows.size() - 1);
    labels += "<text x=\"" + f1(lx) + "\" y=\"" + f1(ly) + "\" text-anchor=\"middle\" font-size=\"11\">";
    // The widest row gives the width of the label's box, which the figure below must keep clear
    // of.
    double widest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      labels += "<tspan x=\"" + f1(lx) + "\"" + (i ? " dy=\"12.5\"" : "") + ">" + _esc(rows[i]) + "</tspan>";
      widest = std::max(widest, charts::text_width(rows[i]));
    }
    labels += "</text>";
    if (value) {
      // The figure sits near the wedge's end, but never on its label: a long label beside a high value
      // (on the chart's sides) reaches into the wedge, so the figure moves inwards until it is clear.
      const double label_left = lx - widest / 2, label_right = lx + widest / 2;
      // The box reaches from 10 above the first baseline to 4 below the last one; the figure's own
      // box uses the same 10 and 4.
      const double label_top = ly - 10, label_bottom = ly + 12.5 * static_cast<double>(rows.size() - 1) + 4;
      // Slightly more than half the measured width, plus 2, so a little air is left around the
      // bold figure.
      const double half = charts::text_width(shown) * 0.55 + 2;
      // Two boxes are apart when one lies wholly to the left of, right of, above or below the
      // other; any one of these is enough.
      auto clear = [&](double at) {
        const double x = 170 + at * std::sin(mid), y = 165 - at * std::cos(mid) + 3;
        return x + half < label_left || x - half > label_right || y + 4 < label_top || y - 10 > label_bottom;
      };
      // Starts 9 inside the wedge's end and steps inwards by 1, but stops at 28 even if the label
      // is still in the way. A value of 80 has r 99.6 and starts at 90.6. A value of 0 has r 18,
      // so the figure at 28 lies outside its wedge; that is why the colour choice also asks for vr
      // < r.
      double vr = std::max(28.0, r - 9);
      while (vr > 28 && !clear(vr)) vr -= 1;
      // Dark figures on the light wedge, light ones on the dark wedge: both read at 4.5:1 or better.
      labels += "<text x=\"" + f1(170 + vr * std::sin(mid)) + "\" y=\"" + f1(165 - vr * std::cos(mid) + 3) +
                "\" text-anchor=\"middle\" font-size=\"11\" font-weight=\"700\" style=\"fill:" +
                (strong && vr < r ? "#0B1411" : "var(--ink)") + "\">" + shown + "</text>";
    }
  }
  // An svg paints in the order written, so the labels are added after the wedges and no later
  // wedge can cover them.
  svg += labels;
  // The overlay must have one entry for each slice drawn, in the same order. With another length
  // it is left out, since its corners would fall on the wrong slices.
  const bool drawn = overlay && overlay->size() == n;
  if (drawn) {
    std::string points;
    for (size_t k = 0; k < n; ++k) {
      // Each corner lies on the middle of its slice, and a missing value puts it on the inner
      // circle. The polygon closes itself, so the first point is not repeated.
      const double a = 2 * pi * (static_cast<double>(k) + 0.5) / static_cast<double>(n);
      const double r = radius((*overlay)[k]);
      if (!points.empty()) points += ' ';
      points += f1(170 + r * std::sin(a)) + "," + f1(165 - r * std::cos(a));
    }
    svg += "<polygon points=\"" + points +
           "\" fill=\"none\" stroke=\"var(--ink)\" stroke-width=\"2\" stroke-dasharray=\"5 3\"/>";
  }
  // A style element in an svg holds for the whole page: its rules name the pizza.
  svg += "<style>svg.pizza text{fill:var(--ink)}svg.pizza path,svg.pizza polygon{stroke-linejoin:round}</style></svg>";
  // The caption is a div and so comes after the closing svg tag. It appears only when the dashed
  // line was drawn and has a name.
  if (drawn && !overlay_name.empty())
    svg += "<div class=\"small muted\">Dashed line: " + _esc(overlay_name) + "</div>";
  return svg;
}

// ---- Detail cards ------------------------------------------------------------------------------

std::string _role_search_detail(const Json& pick, const DetailContext& ctx) {
  // Without a report the fields read from it are simply empty, and the cards are still drawn.
  const Json& report = ctx.report ? *ctx.report : Json();
  const std::string name = cell_field(pick, "name");
  std::string html = "<div class=\"rs-cards\" id=\"pick\" style=\"grid-template-columns:repeat(auto-fill,minmax(280px,1fr))\">";

  // Attribute card.
  const Json& attributes = jget(pick, "attributes");
  // The profile lists attributes by display name while the candidate's values are stored under
  // keys, so each name is turned into its key before the lookup.
  auto attribute_value = [&](const std::string& display) { return number_of(jget(attributes, diagnosis::_attr_key(display))); };
  // The weights and formula shown here are wording only; the score itself comes ready in pick. If
  // the scoring changes, this text must be changed with it.
  html += "<div class=\"card ky\"><div class=\"eyebrow\">ATTRIBUTE SCORE · " + _esc(ctx.role) + " <b>" +
          (jfind(pick, "attribute_score") ? _esc(cell_text(pick["attribute_score"])) : "—") +
          "</b></div><div class=\"small muted\">Core 75% · Supporting 25% · (x-1)/19×100 · ROLE_ATTRIBUTE_PROFILE v1</div>";
  bool any_group = false;
  for (const auto& [group, title, colour] :
       {std::tuple<const char*, const char*, const char*>{"core", "CORE", "var(--kestry)"},
        {"supporting", "SUPPORTING", "#9C7A35"}}) {
    const Json& names = ctx.profile ? jget(*ctx.profile, group) : Json();
    // A group without names gets no heading either. If both are skipped, any_group stays false and
    // the card says that the profile is unavailable.
    if (!names.is_array() || names.empty()) continue;
    any_group = true;
    html += "<div class=\"eyebrow\">" + std::string(title) + "</div>";
    for (const Json& n : names) {
      const std::string display = cell_text(n);
      const auto v = attribute_value(display);
      // The 1-20 scale becomes a bar width: 1 gives 0, 20 gives 100, and 15 gives 14 / 19 × 100 =
      // 73.7. A missing value has an empty bar and a dash beside it, so it is not mistaken for a
      // 1.
      const double scaled = v ? std::clamp((*v - 1) / 19 * 100, 0.0, 100.0) : 0.0;
      html += "<div class=\"rs-row\"><span>" + _esc(display) + "</span><span class=\"rs-bar\"><span style=\"width:" +
              format_fixed(scaled, 1) + "%;background:" + colour + "\"></span></span><span>" + whole(v) + "</span></div>";
    }
  }
  if (!any_group) html += "<p class=\"muted\">Role attribute profile unavailable.</p>";
  html += "</div>";

  // Performance card.
  const Json& metrics = jget(pick, "role_metrics");
  html += "<div class=\"card ky\"><div class=\"eyebrow\">PERFORMANCE SCORE <b>" +
          (jfind(pick, "performance_score") ? _esc(cell_text(pick["performance_score"])) : "—") + "</b></div>";
  html += "<div class=\"small muted\">Percentile among " + _esc(cell_text(jget(report, "peers"))) +
          " peers at this position · " + _esc(to_lower(cell_field(pick, "sample_confidence"))) + " sample (" +
          format_fixed(number_of(jget(pick, "minutes")).value_or(0), 0) + " min)</div>";
  if (metrics.is_object() && !metrics.empty()) {
    for (const auto& [stat, detail] : metrics.items()) {
      // A statistic without a percentile keeps its row and its own value, with an empty bar and a
      // dash. The bar changes colour from 70 upwards, unlike the pizza's wedges, which change at
      // 50.
      const auto pct = number_of(jget(detail, "percentile"));
      html += "<div class=\"rs-row\"><span>" + _esc(stat_label(stat)) + " " + per90_text(stat, jget(detail, "per90")) +
              "</span><span class=\"rs-bar\"><span style=\"width:" +
              format_fixed(std::clamp(pct.value_or(0), 0.0, 100.0), 1) + "%;background:" +
              (pct.value_or(0) >= 70 ? "var(--kestry)" : "#9C7A35") + "\"></span></span><span>" +
              (pct ? readable::percentile(*pct) : "—") + "</span></div>";
    }
  } else {
    html += "<p class=\"muted\">Role statistics unavailable.</p>";
  }
  html += "</div>";

  // Why card.
  html += "<div class=\"card ky\"><div class=\"eyebrow\">WHY? · " + _esc(name) + "</div><div class=\"mono\">";
  const Json& a = jget(pick, "attribute_score");
  const Json& pf = jget(pick, "performance_score");
  const Json& q = jget(pick, "player_quality");
  // The sum is written out only when both scores and the quality are there. Otherwise the line
  // shows just the quality, or "unavailable", and no formula with a gap in it.
  if (!a.is_null() && !pf.is_null() && !q.is_null())
    html += "Player Quality = (" + _esc(cell_text(a)) + " + " + _esc(cell_text(pf)) + ") / 2 = <b>" + _esc(cell_text(q)) +
            "</b>";
  else
    html += "Player Quality = " + (q.is_null() ? std::string("unavailable") : _esc(cell_text(q)));
  const Json& impact = jget(pick, "squad_impact");
  if (!jget(impact, "margin").is_null())
    html += "<br>vs " + _esc(cell_field(impact, "best_incumbent")) + ": " + one_decimal(jget(impact, "margin"), true);
  // The gain can be known without anyone losing a place, so the part that names the replaced
  // player is added only when there is one.
  if (!jget(pick, "xi_gain").is_null()) {
    html += "<br>Best XI gain " + one_decimal(jget(pick, "xi_gain"), true);
    if (!cell_field(pick, "replaces").empty())
      html += " · plays " + _esc(cell_field(pick, "slot_position")) + " " + _esc(cell_field(pick, "slot_role")) + " instead of " +
              _esc(cell_field(pick, "replaces"));
  }
  html += "</div><hr>";
  std::vector<std::string> reasons;
  if (const Json& rr = jget(pick, "realism_reasons"); rr.is_array())
    for (const Json& r : rr) {
      const std::string text = cell_text(r);
      // With developer labels on, each reason is shown as its raw code and none is left out.
      if (_dev_labels()) {
        reasons.push_back(text);
        continue;
      }
      // Reasons that only say some data is missing are hidden from the manager. Both spellings,
      // with spaces and with underscores, have to be tested.
      if (text.find("not in save") != std::string::npos || text.find("not_in_save") != std::string::npos ||
          text.find("unavailable") != std::string::npos)
        continue;
      reasons.push_back(label_text(label_of(REALISM_REASON_WORDS, text), text));
    }
  const std::string realism = cell_field(pick, "realism_label");
  // The code is used twice: as the class name that picks the style, and as the key for its label.
  const std::string impact_class = cell_field(impact, "class");
  html += "<div>Chance to sign <b>" + _esc(label_text(label_of(STAFF_REALISM_LABELS, realism), realism)) + "</b>";
  if (!reasons.empty()) html += " · " + _esc(join(reasons, "; "));
  html += " · <span class=\"rs-impact " + _esc(impact_class) + "\">" +
          _esc(label_text(label_of(ROLE_SEARCH_IMPACT, impact_class), impact_class)) + "</span></div>";
  // The address was built by _role_search, which knows the kept search values; link escapes it.
  html += "<p>" + link(ctx.similar_link, "Find similar players", " class=\"button\"") +
          "</p><div class=\"small muted\">KESTRY never says BUY. The manager decides.</div></div>";

  // Profile card with up to two pizza charts.
  std::string charts;
  if (metrics.is_object()) {
    // One percentile is enough to draw the chart, with the missing ones as faint wedges. With none
    // at all it is left out, even if the statistics have plain values.
    bool any_pct = false;
    PizzaItems items;
    for (const auto& [stat, detail] : metrics.items()) {
      const auto pct = number_of(jget(detail, "percentile"));
      any_pct = any_pct || pct.has_value();
      items.push_back({stat_label(stat), pct});
    }
    // The chart comes back empty for fewer than three statistics, and its heading is then left out
    // too.
    if (any_pct)
      if (std::string svg = _pizza_svg(items); !svg.empty())
        charts += "<div class=\"small muted\">Statistics: percentile among peers</div>" + svg;
  }
  PizzaItems items;
  std::vector<std::optional<double>> overlay;
  // The same 1-20 to 0-100 scaling as on the attribute card, but a missing value stays missing, so
  // the pizza can draw it faint. No clamp is needed for the shape, since the chart clamps the
  // radius.
  auto scaled = [](std::optional<double> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return (*v - 1) / 19 * 100;
  };
  // One loop fills both lists, so entry k of the overlay belongs to slice k.
  for (const auto& [display, core] : role_attributes(ctx.profile)) {
    items.push_back({display, scaled(attribute_value(display))});
    overlay.push_back(scaled(number_of(jget(ctx.compared_attributes, diagnosis::_attr_key(display)))));
  }
  std::optional<std::vector<std::optional<double>>> over;
  // The line is passed on only when there is someone to compare with. Without this test, a list of
  // missing values would be drawn as a small polygon on the inner circle.
  if (ctx.compared_attributes.is_object()) over = overlay;
  if (std::string svg = _pizza_svg(items, over, ctx.compared_name); !svg.empty())
    charts += "<div class=\"small muted\">Role attributes (0 = 1, 100 = 20)</div>" + svg;
  if (!charts.empty())
    html += "<div class=\"card ky\"><div class=\"eyebrow\">PROFILE · " + _esc(name) + "</div>" + charts + "</div>";
  return html + "</div>";
}

// ---- The panel ---------------------------------------------------------------------------------

namespace {

// The search the query asks for, position and role aside.
rs::RunRequest run_request(const QueryMap& query, const Params& kept, const std::string& pool, const std::string& basis,
                           const std::string& contract, const std::string& mode) {
  // Position and role are left empty here; _role_search sets them once the presets are known.
  rs::RunRequest request;
  request.league_pool = pool;
  request.basis = basis;
  rs::SearchFilters& f = request.filters;
  auto q = [&](const char* name) { return first_value(query, name).value_or(""); };
  // Cuts towards zero, so "21.9" gives 21. Very large values are pinned to the ends of the range
  // first, because casting a double that does not fit into a long long is undefined.
  auto whole_of = [&](const char* name) -> std::optional<long long> {
    const auto v = first_value(query, name);
    const auto d = v ? _as_float(Json(*v)) : std::nullopt;
    if (!d) return std::nullopt;
    const double t = std::trunc(*d);
    if (t >= 9.2e18) return LLONG_MAX;
    if (t <= -9.2e18) return LLONG_MIN;
    return static_cast<long long>(t);
  };
  // Gives no value for a name that is absent or is not a number, and the filter is then not set.
  auto float_of = [&](const std::string& name) -> std::optional<double> {
    const auto v = first_value(query, name);
    return v ? _as_float(Json(*v)) : std::nullopt;
  };
  f.age_min = whole_of("rs_age_min");
  f.age_max = whole_of("rs_age_max");
  // The form takes millions: 2.5 becomes 2500000 euros. If the product is no longer finite, no fee
  // limit is set.
  if (const auto fee = float_of("rs_max_fee")) {
    const double eur = *fee * 1'000'000;
    if (std::isfinite(eur)) f.max_fee_eur = eur;
  }
  // A checkbox is sent only when ticked, so its presence is the answer. rs_unlikely works the
  // other way round: ticking it shows the unlikely moves, and they are hidden by default.
  f.within_budget_only = first_value(query, "rs_budget").has_value();
  f.min_minutes = float_of("rs_min_minutes");
  f.hide_unlikely = !first_value(query, "rs_unlikely").has_value();
  if (!contract.empty()) f.contract = contract;
  std::string sort = q("rs_sort");
  // Made objects from the start, so they are objects and not null even when the query has no
  // minimums.
  f.attribute_min = Json::object();
  f.metric_min_pct = Json::object();
  for (const auto& [name, value] : kept) {
    if (!starts_with(name, "rs_a_") && !starts_with(name, "rs_m_")) continue;
    // Both prefixes are five characters long, so cutting five leaves the key: "rs_a_pace" sets the
    // minimum for "pace". A value that is not a number sets no filter.
    if (const auto d = _as_float(Json(value))) (starts_with(name, "rs_a_") ? f.attribute_min : f.metric_min_pct)[name.substr(5)] = *d;
  }
  // The preset is given the user's age limit and sort and has the last word on both. An answer
  // without an age or a sort leaves the user's value in place.
  if (mode == "young") {
    Json pre = rs::preset(mode, {{"age_max", f.age_max ? Json(*f.age_max) : Json(nullptr)}, {"sort", sort}});
    if (const auto age = jint(pre, "age_max")) f.age_max = *age;
    sort = jstr_or(pre, "sort", sort);
  }
  // Set last, so that the preset first sees what the user really asked for. The page later reads
  // this value back to mark the sorted column.
  f.sort = sort.empty() ? "player_quality" : sort;
  return request;
}

}  // namespace

std::string _role_search(const fs::path& data_dir, const QueryMap& query) {
  const Json p = rs::params();
  const Params kept = kept_params(query);
  const std::optional<Json> requests = _read_json(data_dir / "search_requests.json");
  // Opened on ORREL's first need, the search is that need's: its pool and the mode its kind asks for.
  const Json* need = any_rs(query) ? nullptr : first_need(requests);
  const Json& need_search = need ? jget(*need, "search") : Json();
  // The query comes first, then the need's pool, then TOP_15. Whatever the source, a pool that is
  // not in kPools is replaced on the next line.
  std::string pool = to_upper(first_value(query, "rs_pool").value_or(need ? panel_pool(jget(need_search, "league_pool")) : "TOP_15"));
  if (std::none_of(std::begin(kPools), std::end(kPools), [&](const auto& e) { return pool == e[0]; })) pool = "TOP_15";
  // The order is the query, the mode written in the need, the mode its kind asks for, and
  // "upgrade" when there is no need. An unknown mode also ends as "upgrade".
  std::string mode = first_value(query, "rs_mode").value_or(
      need ? jstr_or(need_search, "mode", squad::need_mode(squad::need_kind(*need))) : std::string("upgrade"));
  if (std::find(rs::MODES.begin(), rs::MODES.end(), mode) == rs::MODES.end()) mode = "upgrade";
  std::string basis = first_value(query, "rs_basis").value_or("auto");
  if (basis != "attributes" && basis != "full") basis = "auto";
  std::string contract = first_value(query, "rs_contract").value_or("");
  // An unknown contract value is cleared, which sets no contract filter and marks "Any" in the
  // form.
  if (contract != "6m" && contract != "12m" && contract != "free") contract.clear();
  // Must follow the checks above, since it takes pool, basis, contract and mode as final.
  rs::RunRequest request = run_request(query, kept, pool, basis, contract, mode);
  // Without the file the page still shows the presets and the form; only the early read and the
  // search itself are skipped.
  const bool searchable = probe_regular_file(data_dir / "imported.csv");
  // The search's tables (the columns its position's roles read) are read while the presets are read
  // and the form is drawn; a position that comes from a preset is known only after them.
  std::future<void> preloaded;
  // The task gets its own copy of the request, because this function goes on writing position and
  // role into the original while the task runs.
  auto preload = [&] {
    if (searchable && !request.position.empty())
      preloaded = beside(carry_read_context([&data_dir, request] { rs::preload(data_dir, request); }));
  };
  // A search with a position of its own can start reading now, before the tactic is looked at. The
  // other case is caught up on below, once position and role are settled.
  if (any_rs(query)) {
    request.position = to_upper(first_value(query, "rs_position").value_or(""));
    preload();
  }

  Json tactic;
  // A tactic that cannot be read only costs its presets: null stands for no tactic and the page
  // goes on.
  try {
    tactic = diagnosis::current_tactic(data_dir).first;
  } catch (const std::exception&) {
    tactic = nullptr;
  }
  const Presets presets = presets_of(requests, tactic, p);

  // Position and role.
  std::string position = to_upper(first_value(query, "rs_position").value_or(""));
  std::string role;
  // On a plain visit the position comes from ORREL's first need or the first weak preset. As soon
  // as one rs_ name is in the query, the query alone decides, even if it names no position.
  if (!any_rs(query)) position = default_position(presets, requests, p, &role);
  const std::vector<std::string> roles = position.empty() ? std::vector<std::string>{} : rs::eligible_roles(position, &p);
  // Without a role asked for, the preset's role when the position came from a preset.
  const std::string asked_role = first_value(query, "rs_role").value_or(role);
  // A role that is not eligible at this position gives way to the first one that is. This is the
  // normal case after a click on the pitch, whose links carry a position but no role.
  role = std::find(roles.begin(), roles.end(), asked_role) != roles.end() ? asked_role
         : roles.empty()                                                   ? ""
                                                                           : roles.front();
  request.position = position;
  request.role = role;
  // valid() is false when no early read was started, so the tables are not asked for twice.
  if (!preloaded.valid() && !role.empty()) preload();

  // May be null when the role is empty or has no profile; role_attributes then gives an empty list
  // and the attribute filters are left out.
  const Json* profile = role.empty() ? nullptr : diagnosis::find_profile(role, "IP");
  const auto attributes = role_attributes(profile);
  const auto statistics = role.empty() ? std::vector<std::string>{} : role_statistics(role, profile);
  auto q = [&](const char* name) { return first_value(query, name).value_or(""); };

  std::string html = "<section id=\"player-search\">" + std::string(KESTRY_CSS) +
                     "<h2>Player search · position → role</h2>";
  // Quick searches: position, role and pool only, then the chip's own values.
  Params base;
  // The chips build on this short list and not on kept, so a quick search drops earlier filters,
  // sort and mode.
  if (!position.empty()) base.push_back({"rs_position", position});
  if (!role.empty()) base.push_back({"rs_role", role});
  if (auto v = first_value(query, "rs_pool")) base.push_back({"rs_pool", *v});
  const std::vector<std::pair<const char*, Params>> quick{
      {"Contracts ending (6 months)", {{"rs_contract", "6m"}}},
      {"Free agents", {{"rs_contract", "free"}}},
      {"Young players (21 and under)", {{"rs_age_max", "21"}}},
      {"Fits my budget", {{"rs_budget", "1"}}},
      {"Under 25, fits my budget", {{"rs_age_max", "25"}, {"rs_budget", "1"}}}};
  html += "<div class=\"rs-quick\"><span class=\"eyebrow\">Quick searches</span>";
  for (const auto& [text, own] : quick) {
    // A chip is lit when its own values are in the query, whatever else is there, so several can
    // be lit together: a limit of 25 with the budget box ticked lights both "Fits my budget" and
    // "Under 25, fits my budget".
    const bool on = std::all_of(own.begin(), own.end(), [&](const auto& kv) { return q(kv.first.c_str()) == kv.second; });
    html += link(kestry_link(base, own, "#results"), _esc(text), std::string(" class=\"qs") + (on ? " on" : "") + "\"");
  }
  html += "</div>";
  // Mode chips.
  html += "<div><span class=\"eyebrow\">Search mode</span> <span class=\"seg\" role=\"group\" aria-label=\"Search mode\">";
  // Changing the mode clears the player to replace and the player to resemble, so a choice made
  // for one mode does not carry into the next.
  for (const auto& [code, label] : rs::MODE_LABELS)
    html += link(kestry_link(kept, {{"rs_position", position}, {"rs_role", role}, {"rs_mode", std::string(code)},
                                    {"rs_replace", ""}, {"rs_like", ""}},
                             "#player-search"),
                 _esc(to_upper(label)), std::string(" class=\"ky\"") + (code == mode ? " aria-current=\"true\"" : ""));
  html += "</span></div><div class=\"rs-layout\">";

  // Pitch.
  html += "<div><div class=\"rs-pitch\" role=\"group\" aria-label=\"Position\">";
  // The pitch is a list of lines, each a list of position codes, and is drawn in the order given.
  const Json& pitch = unwrap_value(jget(p, "pitch"));
  if (pitch.is_array())
    for (const Json& line : pitch) {
      html += "<div class=\"rs-line\">";
      if (line.is_array())
        for (const Json& c : line) {
          const std::string code = cell_text(c);
          // The link gives no role, so the new position starts on its first eligible role.
          // aria-current is written as "false" too, and the page's own style rule draws that state
          // as not chosen.
          html += link(kestry_link(kept, {{"rs_position", code}}), _esc(code),
                       std::string(" class=\"rs-pos") + (presets.outlined.count(code) ? " weak" : "") +
                           "\" aria-current=\"" + (code == position ? "true" : "false") + "\"");
        }
      html += "</div>";
    }
  html += "</div>";
  if (!presets.outlined.empty()) html += "<p class=\"small muted\">Outlined positions are ORREL weak positions.</p>";
  html += "</div><div>";

  // Preset chips.
  if (!presets.weak.empty()) {
    html += "<div class=\"rs-chips\"><span class=\"eyebrow\">My weak positions (ORREL)</span>";
    // These chips carry position and role together, so the preset's role is kept if it is
    // eligible. The reason appears as a tooltip.
    for (const Json& w : presets.weak)
      html += link(kestry_link(kept, {{"rs_position", cell_field(w, "position")}, {"rs_role", cell_field(w, "role")}}),
                   _esc(cell_field(w, "position") + " · " + cell_field(w, "role")),
                   " class=\"button\"" + attr("title", cell_field(w, "reason")));
    html += "</div>";
  }
  if (!presets.tactic.empty()) {
    html += "<div class=\"rs-chips\"><span class=\"eyebrow\">My tactic: <span lang=\"\">" + _esc(cell_field(tactic, "name")) +
            "</span></span>";
    // The duty is only shown, not sent: the link names position and role alone.
    for (const Json& t : presets.tactic) {
      std::string text = cell_field(t, "position") + " · " + cell_field(t, "role");
      if (!cell_field(t, "duty").empty()) text += " · " + cell_field(t, "duty");
      html += link(kestry_link(kept, {{"rs_position", cell_field(t, "position")}, {"rs_role", cell_field(t, "role")}}),
                   _esc(text), " class=\"button\"");
    }
    html += "</div>";
  }

  // The form.
  // The answer opens at its results, as the quick links do: they start far below the form.
  html += "<form method=\"get\" action=\"/kestry#results\"><input type=\"hidden\" name=\"rs_position\"" + attr("value", position) +
          ">";
  // A disabled field is not submitted, so a form sent without a position carries no rs_role.
  if (roles.empty()) {
    html += "<label>Role <select name=\"rs_role\" disabled><option>Select a position</option></select></label> ";
  } else {
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& r : roles) options.push_back({r, r});
    html += select("rs_role", "Role", options, role);
  }
  std::vector<std::pair<std::string, std::string>> pool_options;
  for (const auto& e : kPools) pool_options.push_back({e[0], e[1]});
  html += select("rs_pool", "League universe", pool_options, pool);
  html += number_input("rs_age_min", "Age from", q("rs_age_min"), " min=\"14\" max=\"45\"");
  html += number_input("rs_age_max", "to", q("rs_age_max"), " min=\"14\" max=\"45\"");
  html += select("rs_contract", "Contract",
                 {{"", "Any"}, {"6m", "Ends within 6 months"}, {"12m", "Ends within 12 months"}, {"free", "Free agents"}},
                 contract);
  html += number_input("rs_max_fee", "Max fee (€M)", q("rs_max_fee"), " min=\"0\" step=\"0.5\"");
  html += number_input("rs_min_minutes", "Min minutes", q("rs_min_minutes"), " min=\"0\" step=\"90\"");
  html += select("rs_basis", "Rate players on",
                 {{"auto", "Automatic"}, {"attributes", "Attributes only (season start)"}, {"full", "Attributes + this season"}},
                 basis);
  // The first entry matches the sort run_request falls back to when none is given, so the field
  // shows what is in use.
  std::vector<std::pair<std::string, std::string>> sorts{{"player_quality", "Player Quality"},
                                                         {"attribute_score", "Attribute Score"},
                                                         {"performance_score", "Performance Score"},
                                                         {"age", "Age (youngest)"},
                                                         {"fee_eur", "Fee (lowest)"},
                                                         {"xi_gain", "Best XI gain"},
                                                         {"minutes", "Minutes"}};
  // The code carries the kind of sort in front of the key, "attr:" or "metric:", as the names
  // alone would not tell attributes from statistics. Only those of the chosen role are offered.
  for (const auto& [display, core] : attributes)
    sorts.push_back({"attr:" + diagnosis::_attr_key(display), "Attribute: " + display});
  for (const auto& s : statistics) sorts.push_back({"metric:" + s, "Statistic: " + stat_label(s)});
  html += select("rs_sort", "Sort", sorts, q("rs_sort"));
  html += "<label><input type=\"checkbox\" name=\"rs_budget\" value=\"1\"" +
          std::string(first_value(query, "rs_budget") ? " checked" : "") + "> Within budget only</label> ";
  html += "<label><input type=\"checkbox\" name=\"rs_unlikely\" value=\"1\"" +
          std::string(first_value(query, "rs_unlikely") ? " checked" : "") + "> Show unlikely moves too</label> ";
  if (!attributes.empty() || !statistics.empty()) {
    // The block opens by itself when a minimum is in force, so an active filter is not hidden
    // behind the summary.
    const bool open = std::any_of(kept.begin(), kept.end(), [](const auto& kv) {
      return starts_with(kv.first, "rs_a_") || starts_with(kv.first, "rs_m_");
    });
    html += std::string("<details") + (open ? " open" : "") + "><summary>Attribute and statistic filters</summary>";
    if (!attributes.empty()) {
      html += "<fieldset><legend>Attributes · minimum (1-20) · ★ core</legend>";
      for (const auto& [display, core] : attributes) {
        // The field's name is the prefix plus the key, which is what run_request cuts apart again;
        // the two must change together.
        const std::string name = "rs_a_" + diagnosis::_attr_key(display);
        html += number_input(name, display + (core ? " ★" : ""), q(name.c_str()), " min=\"1\" max=\"20\"");
      }
      html += "</fieldset>";
    }
    if (!statistics.empty()) {
      html += "<fieldset><legend>Statistics · minimum percentile among peers at this position (0-100)</legend>";
      for (const auto& s : statistics) {
        const std::string name = "rs_m_" + s;
        html += number_input(name, stat_label(s), q(name.c_str()), " min=\"0\" max=\"100\" step=\"5\"");
      }
      html += "</fieldset>";
    }
    html += "</details>";
  }
  html += "<button type=\"submit\" class=\"primary\">Search</button></form>";

  // What the search found runs across the whole width, below the pitch and the form: its columns need it.
  auto close = [&](const std::string& tail) { return html + "</div></div>" + tail + "</section>"; };
  // From here every way out goes through close, which ends the form's column and the layout before
  // it adds its text. Returning html directly would leave both open.
  if (position.empty() || role.empty()) return close("<p class=\"muted\">Choose a position on the pitch, then a role.</p>");
  if (!searchable) return close(_empty("imported.csv"));
  // The squad's absences and loans, for the incumbents' names, are read while the search's tables are.
  auto roster_job = beside(carry_read_context([&data_dir] { return _roster(data_dir); }));

  // The search.
  const rs::SearchFilters& f = request.filters;
  rs::LeanReport searched;
  // The search starts only when the early read is finished. wait() does not rethrow what the task
  // threw, so a failed early read does not end the page here.
  if (preloaded.valid()) preloaded.wait();
  try {
    // Only these two kinds of error become a notice below the form; another exception leaves the
    // function.
    searched = rs::run_lean(data_dir, request);
  } catch (const OSError& e) {
    return close("<div class=\"notice\">" + _esc(e.what()) + "</div>");
  } catch (const ValueError& e) {
    return close("<div class=\"notice\">" + _esc(e.what()) + "</div>");
  }

  // A reference into searched, which also hands out the full records, so searched has to stay
  // alive as long as the report is used.
  Json& report = searched.report;
  // Only the shown results get their full record; one with the id of another cannot be told from
  // it, so then every result gets its own before the mode reads them.
  std::unordered_map<std::string, size_t> rank_of;
  if (Json& lean = report["results"]; lean.is_array()) {
    // emplace refuses an id that is already there. With the ids 7, 9, 7 the third fails: every row
    // is then replaced by its full record and the map is emptied, which tells full_record to take
    // rows as they are.
    for (size_t i = 0; i < lean.size(); ++i)
      if (!rank_of.emplace(cell_field(lean[i], "player_id"), i).second) {
        for (size_t j = 0; j < lean.size(); ++j) lean[j] = searched.record(j);
        rank_of.clear();
        break;
      }
  }
  // The full record of a view's result, with what the mode added to it.
  auto full_record = [&](const Json& shown) -> Json {
    // The map holds each id's place in the report's own order, which is still right after the mode
    // has dropped or reordered rows.
    const auto it = rank_of.find(cell_field(shown, "player_id"));
    if (it == rank_of.end()) return shown;
    Json out = searched.record(it->second);
    // The record's own values win, and only keys it lacks are taken from the view, such as those
    // the mode adds for its extra column.
    for (const auto& [key, value] : shown.items())
      if (!out.contains(key)) out[key] = value;
    return out;
  };

  // Summary.
  std::string body;
  const auto candidates = number_of(jget(report, "candidates")).value_or(0);
  body += "<p class=\"rs-found\">" +
          (candidates == 1 ? std::string("1 player found") : format_fixed(candidates, 0) + " players found") + "</p>";
  if (cell_field(report, "basis") == "attributes") {
    // The empty case has to be tested, since substr(1) on an empty string throws.
    std::string reason = cell_field(report, "basis_reason");
    if (!reason.empty()) reason = to_upper(reason.substr(0, 1)) + reason.substr(1);
    body += "<div class=\"notice\"><b>Rated on attributes only.</b> " + _esc(reason) +
            ". Every player in the selected leagues is included, also those who have not played yet; the performance "
            "score appears once players have enough minutes this season.</div>";
  }
  if (!cell_field(report, "league_note").empty()) body += "<div class=\"notice\">" + _esc(cell_field(report, "league_note")) + "</div>";
  std::vector<std::string> leagues;
  if (const Json& l = jget(report, "leagues"); l.is_array())
    for (const Json& x : l) leagues.push_back(_competition_named(cell_text(x)));
  body += "<p class=\"small muted\">" + _esc(cell_field(report, "candidates")) + " candidates · " +
          _esc(cell_field(report, "hidden_unrealistic")) + " hidden (out of reach for your club) · ";
  // The hint about the checkbox is worth its space only when something was hidden, so a count of
  // zero or a missing one leaves it out.
  if (number_of(jget(report, "hidden_unlikely")).value_or(0) != 0)
    body += _esc(cell_field(report, "hidden_unlikely")) +
            " unlikely moves hidden (tick \"Show unlikely moves too\" to see them) · ";
  body += _esc(cell_field(report, "filtered_out")) + " filtered out · " + _esc(cell_field(report, "peers")) +
          " with enough minutes to compare · " + _esc(leagues.empty() ? "—" : join(leagues, ", ")) + "</p>";
  std::vector<std::string> incumbents;
  // get() waits for the roster and would rethrow an error from reading it. It is taken after the
  // search, so the two ran side by side.
  const availability::Roster roster = roster_job.get();
  // At most three names are shown, the first in the report's order.
  if (const Json& inc = jget(report, "incumbents"); inc.is_array())
    for (size_t i = 0; i < inc.size() && i < 3; ++i) {
      const Json& quality = jget(inc[i], "player_quality");
      incumbents.push_back(roster.named(cell_field(inc[i], "name"), cell_field(inc[i], "player_id")) + " (" +
                           (quality.is_null() ? "unavailable" : cell_text(quality)) + ")");
    }
  const Json& budget = jget(report, "budget");
  const std::string month = cell_field(budget, "as_of_month");
  body += "<p>Current squad at " + _esc(position) + " for " + _esc(role) + ": " +
          _esc(incumbents.empty() ? "none" : join(incumbents, ", ")) + ". Transfer budget " +
          _esc(_money(jget(budget, "transfer_budget_eur"))) + ", wage budget remaining " +
          _esc(_money(jget(budget, "wage_budget_remaining_eur"))) + "/week (save, " +
          _esc(month.empty() ? "date unavailable" : month) + ").</p>";
  // One player, two analyses: say which one these numbers are, beside ORREL's.
  body += "<p class=\"small muted\">" +
          _esc("The scores on this page are KESTRY's player quality in the role (attributes and this season, against "
               "the leagues' players at the position). ORREL's depth chart scores the role on attributes alone, so "
               "one player's two numbers differ. The best XI below is picked on KESTRY's quality.") +
          "</p>";
  if (const Json& xi = jget(report, "best_xi"); xi.is_object())
    body += "<p class=\"small\">Best XI for " + _esc(cell_field(xi, "tactic")) + ": total quality " + _esc(cell_field(xi, "total")) +
            " (" + _esc(cell_field(xi, "filled")) +
            "/11 slots filled). XI gain = how much the whole XI improves with the candidate, including players moving "
            "to other slots.</p>";

  // Mode view.
  std::vector<std::string> attribute_keys;
  // Built in the order of the role's attributes; these keys name both the columns to read and the
  // fields of the result.
  for (const auto& [display, core] : attributes) attribute_keys.push_back(diagnosis::_attr_key(display));
  // One player's rows, read past the others (the search's cached table may not hold them).
  auto read_attributes = [&](const std::string& id) -> Json {
    CsvRowFilter by_id;
    by_id.any_of = {{"player_id", {id}}};
    // The imported file comes first, and the first file with the player's row wins. A file that is
    // missing or cannot be read is passed over.
    for (const char* file : {"imported.csv", "players_pool.csv"}) {
      const fs::path path = data_dir / file;
      if (!probe_regular_file(path)) continue;
      CompactTable table;
      try {
        // An empty id names rows with an empty cell, which a row filter never keeps.
        table = read_csv_columns(path, rs::search_columns(attribute_keys), CsvCells::TextAlways,
                                 id.empty() ? nullptr : &by_id);
      } catch (const Error&) {
        continue;
      }
      for (const rs::PlayerRow& row : rs::rows_of(table)) {
        // The id is checked again because an empty one is read without the filter, and the table
        // then holds every row.
        if (row.text("player_id") != id) continue;
        Json out = Json::object();
        for (const auto& key : attribute_keys) {
          const auto v = rs::_float(row.cell(key));
          // A value that cannot be read is stored as null, so the result has every key asked for.
          out[key] = v ? Json(*v) : Json(nullptr);
        }
        return out;
      }
    }
    // Null says that the player was in neither file; the detail card then draws no comparison
    // line.
    return nullptr;
  };
  // The mode and the detail card ask for the same player: his rows are read once.
  std::map<std::string, Json> attributes_read;
  // A player who was not found is remembered as null too, so the files are not read again for him.
  auto attributes_of = [&](const std::string& id) -> Json {
    if (const auto it = attributes_read.find(id); it != attributes_read.end()) return it->second;
    return attributes_read[id] = read_attributes(id);
  };
  const auto replace_id = first_value(query, "rs_replace");
  const auto like_id = first_value(query, "rs_like");
  const Json view = rs::apply(report, mode, replace_id, like_id, attributes_of);
  // The number is raised to at least 0 before the cast, as a negative double cannot be turned into
  // an unsigned size. A limit that is not a number gives 50.
  const auto limit = static_cast<size_t>(std::max(0.0, number_of(jget(p, "result_limit")).value_or(50)));
  Json results = Json::array();
  // Full records are built only for the rows within the limit, after the mode has set the order.
  if (const Json& all = jget(view, "results"); all.is_array())
    for (size_t i = 0; i < all.size() && i < limit; ++i) results.push_back(full_record(all[i]));
  body += "<div class=\"notice\" style=\"border-style:solid\">" + _esc(cell_field(view, "label")) + ": " +
          _esc(cell_field(view, "note"));
  if (number_of(jget(view, "left_out")).value_or(0) != 0)
    body += " · " + _esc(cell_field(view, "left_out")) + " left out by this mode";
  body += "</div>";
  if ((mode == "replace" || mode == "similar") && jget(view, "choices").is_array() && !view["choices"].empty()) {
    const char* key = mode == "replace" ? "rs_replace" : "rs_like";
    // The query's choice is marked first. Without one, the chip of the benchmark or reference that
    // the mode reports is marked, so the list still shows who is being compared.
    std::string current = first_value(query, key).value_or("");
    if (current.empty()) current = cell_field(jget(view, "benchmark"), "player_id");
    if (current.empty()) current = cell_field(jget(view, "reference"), "player_id");
    body += "<div class=\"rs-chips\"><span class=\"eyebrow\">" +
            std::string(mode == "replace" ? "PLAYER TO REPLACE" : "SIMILAR TO A SQUAD PLAYER") + "</span>";
    for (const Json& c : view["choices"]) {
      std::string text = cell_field(c, "name");
      if (!jget(c, "player_quality").is_null()) text += " · " + cell_field(c, "player_quality");
      const std::string id = cell_field(c, "player_id");
      // The link sets the id under the name that belongs to the mode. rs_pick is not carried, so
      // the new list opens with its first row picked.
      body += link(kestry_link(kept, {{"rs_position", position}, {"rs_role", role}, {"rs_mode", mode}, {key, id}},
                               "#results"),
                   _esc(text), std::string(" class=\"button\"") + (id == current ? " aria-current=\"true\"" : ""));
    }
    body += "</div>";
  }

  if (results.empty()) {
    body += "<div class=\"empty\">No candidates match. Widen age, fee or the league universe. NO RECRUITMENT REQUIRED "
            "is also a valid answer.</div>";
  } else {
    const std::string picked_id = first_value(query, "rs_pick").value_or("");
    // The first row is picked unless the asked player is among those shown. The pointer points
    // into results, which must not change from here on.
    const Json* pick = &results[0];
    for (const Json& r : results)
      if (cell_field(r, "player_id") == picked_id) {
        pick = &r;
        break;
      }
    // Detail cards of the picked candidate.
    DetailContext ctx;
    ctx.role = role;
    ctx.profile = profile;
    ctx.report = &report;
    // Starts a search for players like the picked one: his id becomes rs_like, and a player to
    // replace is cleared.
    ctx.similar_link = kestry_link(kept,
                                   {{"rs_position", position}, {"rs_role", role}, {"rs_mode", "similar"},
                                    {"rs_like", cell_field(*pick, "player_id")}, {"rs_replace", ""}},
                                   "#results");
    // The comparison line needs a player named in the query. One the mode chose by itself is
    // listed among the chips but gives no line here.
    std::optional<std::string> compared;
    if (mode == "replace") compared = replace_id;
    if (mode == "similar") compared = like_id;
    if (compared) {
      ctx.compared_attributes = attributes_of(*compared);
      ctx.compared_name = cell_field(jget(view, "benchmark"), "name");
      if (ctx.compared_name.empty()) ctx.compared_name = cell_field(jget(view, "reference"), "name");
    }
    body += _role_search_detail(*pick, ctx);
    body += role_search(results);

    // Compare form and results table.
    body += "<form method=\"get\" action=\"/compare\" id=\"cmpform\">" +
            ("<input type=\"hidden\" name=\"rs_position\"" + attr("value", position) + ">") +
            ("<input type=\"hidden\" name=\"rs_role\"" + attr("value", role) + ">") +
            ("<input type=\"hidden\" name=\"rs_pool\"" + attr("value", pool) + ">") +
            ("<input type=\"hidden\" name=\"rs_basis\"" + attr("value", basis) + ">") +
            "<button type=\"submit\">Compare ticked players</button> <span class=\"small muted\">Tick two or three "
            "players in the first column.</span></form>";
    const std::string effective_sort = f.sort;
    // The marked column is the sort really used, including the default and a preset's. As rs_pick
    // is left out, a new order opens with its first row picked.
    auto sort_head = [&](const char* key, const char* text) {
      return "<th>" +
             link(kestry_link(kept, {{"rs_position", position}, {"rs_role", role}, {"rs_sort", key}, {"rs_mode", mode}},
                              "#results"),
                  text, std::string(" class=\"sort") + (effective_sort == key ? " on" : "") + "\"") +
             "</th>";
    };
    body += "<div class=\"table-wrap\" id=\"results\"><table class=\"rs-table\"><thead><tr><th title=\"Compare\"></th>"
            "<th>Player</th>" +
            sort_head("age", "AGE") + "<th>Club · league</th>" + sort_head("attribute_score", "ATTR") +
            sort_head("performance_score", "PERF") + sort_head("player_quality", "QUALITY") +
            sort_head("xi_gain", "XI GAIN");
    // Each extra heading has its cell in the row loop under the same test and at the same place;
    // changing one alone would shift the columns.
    if (mode == "replace") body += "<th>VS REPLACED</th>";
    if (mode == "similar") body += "<th>SIMILARITY</th>";
    body += sort_head("fee_eur", "FEE") + "<th>Realism</th><th>Squad impact</th></tr></thead><tbody>";
    for (const Json& r : results) {
      const std::string id = cell_field(r, "player_id");
      const std::string name = cell_field(r, "name");
      const auto quality = number_of(jget(r, "player_quality"));
      // The addresses are compared, not the ids, so exactly one row is marked even when two rows
      // have the same id.
      body += std::string("<tr") + (&r == pick ? " aria-current=\"true\" class=\"current\"" : "") + ">";
      // The table lies outside the compare form; the form attribute ties each box to it by the id
      // "cmpform".
      body += "<td><input type=\"checkbox\" name=\"cmp\" form=\"cmpform\"" + attr("value", id) +
              attr("aria-label", "Compare " + name) + "></td>";
      // Sends the sort in force, not just the query's, so the table keeps its order when the page
      // is drawn again with this player's cards.
      body += "<td>" +
              link(kestry_link(kept, {{"rs_position", position}, {"rs_role", role}, {"rs_sort", effective_sort},
                                      {"rs_mode", mode}, {"rs_pick", id}},
                               "#pick"),
                   "<b>" + _esc(name) + "</b>") +
              " " + link("/player?" + url_encode({{"id", id}}), "↗", " title=\"Player page\"") +
              "<div class=\"small muted\">" + _esc(money_of(jget(r, "wage_weekly_eur"))) + "/wk · " +
              _esc(cell_field(r, "position")) + "</div></td>";
      body += "<td>" + whole(number_of(jget(r, "age")), "?") + "</td>";
      body += "<td>" + _esc(cell_field(r, "club")) + "<div class=\"small muted\">" + _esc(_competition_named(cell_field(r, "league"))) + "</div></td>";
      body += "<td>" + one_decimal(jget(r, "attribute_score")) + "</td><td>" + one_decimal(jget(r, "performance_score")) +
              "</td>";
      // The bar's width is the quality itself in percent, held to 0-100; with no quality the cell
      // has a dash and a bar of no width.
      body += "<td><b>" + one_decimal(jget(r, "player_quality")) +
              "</b><div style=\"height:3px;background:var(--kestry);width:" +
              format_fixed(std::clamp(quality.value_or(0), 0.0, 100.0), 1) + "%\"></div></td>";
      body += "<td>" + one_decimal(jget(r, "xi_gain"), true) + "</td>";
      if (mode == "replace") body += "<td><b>" + one_decimal(jget(r, "vs_benchmark"), true) + "</b></td>";
      if (mode == "similar") body += "<td><b>" + one_decimal(jget(r, "similarity")) + "</b></td>";
      body += "<td>" + _esc(money_of(jget(r, "fee_eur"))) + "</td>";
      const std::string realism = cell_field(r, "realism_label");
      // Two fields share this cell: the style comes from the financial fit, the words from the
      // realism label.
      body += "<td><span class=\"rs-budget " + _esc(cell_field(r, "financial_fit")) + "\">" +
              _esc(label_text(label_of(STAFF_REALISM_LABELS, realism), realism)) + "</span></td>";
      const std::string impact = cell_field(jget(r, "squad_impact"), "class");
      body += "<td><span class=\"rs-impact " + _esc(impact) + "\">" +
              _esc(label_text(label_of(ROLE_SEARCH_IMPACT, impact), impact)) + "</span></td></tr>";
    }
    body += "</tbody></table></div>";
  }
  std::vector<std::string> limits;
  // Each limit is already escaped and wrapped as a list item, so the items are joined with nothing
  // between them. The metric names are plain text and are escaped after joining.
  if (const Json& l = jget(report, "limits"); l.is_array())
    for (const Json& x : l) limits.push_back("<li>" + _esc(cell_text(x)) + "</li>");
  std::vector<std::string> metric_names;
  if (const Json& m = jget(report, "role_metrics"); m.is_array())
    for (const Json& x : m) metric_names.push_back(cell_text(x));
  body += "<details><summary>Method and limits</summary><ul>" + join(limits, "") +
          "</ul><p class=\"small\">Player Quality = (Attribute Score + Performance Score) / 2. Role metrics: " +
          _esc(join(metric_names, ", ")) + ". All values EXPERIMENTAL_INTERNAL.</p></details>";
  return close(body);
}

}  // namespace fmk::ui
