/*
 * Draws the tactics board, the team-instruction forms and the card on which saved tactic was
 * played, and takes the posted declarations. _tactics_board gets one JSON model from build, and
 * the pitch, slot, lens and gate parts all read from it; lens, phase and slot travel in the links,
 * so no view state is kept on the server. _tactic_declaration writes the state of the declaration
 * store into its forms, and _tactic_declaration_action compares it under a lock before it saves.
 * The HTML is joined as plain strings, so stored text has to pass through _esc, and helpers that
 * return finished markup must not be escaped again.
 */
#include "fm_kestry/ui/tactics_page.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/ui/board.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/render.hpp"
#include "fm_kestry/ui/screens.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "fm_kestry/ui/vantor_page.hpp"

namespace fmk::ui {

namespace {

namespace fs = std::filesystem;

// A missing key or a value of another type gives one shared empty array, so callers can loop
// without a check. Otherwise the reference points into obj, which must outlive its use.
const Json& list_of(const Json& obj, std::string_view key) {
  static const Json empty = Json::array();
  const Json& v = jget(obj, key);
  return v.is_array() ? v : empty;
}

std::string text(const Json& v) { return v.is_null() ? std::string() : readable::value(v); }

// A number as shown in the cards: whole values without decimals, others as they are.
std::string num_text(const Json& v) {
  if (v.is_number() && !v.is_boolean()) {
    const double d = v.get<double>();
    // 62.0 becomes "62", while 62.5 goes to readable::number. The bound of 1e15 keeps the cast
    // well inside the range of a 64-bit integer.
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    return readable::number(d);
  }
  return text(v);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so replacing "/" with " / " does not find its own
  // slash again. The text in from must not be empty, or the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A word outside the label table is shown as it is, so a new result code still appears.
std::string intent_label(const Json& word) {
  const std::string w = text(word);
  return std::string(label_of(INTENT_LABELS, w, w));
}

// ---- board page ----

struct Current {
  // The view the page is showing. board_link copies it into each link with one part exchanged.
  std::string lens, phase, slot;
};

// From lens vt, phase ip and slot 5, the key "phase" with the value "oop" leads to lens vt, phase
// oop and slot 5. The values are percent-encoded and the ampersands already written as entities,
// so the result goes into an href without further escaping.
std::string board_link(const Current& c, std::string_view key, const std::string& value) {
  const std::string& lens = key == "lens" ? value : c.lens;
  const std::string& phase = key == "phase" ? value : c.phase;
  const std::string& slot = key == "slot" ? value : c.slot;
  return "/tactics?lens=" + percent_encode(lens) + "&amp;phase=" + percent_encode(phase) + "&amp;slot=" + percent_encode(slot);
}

// An unknown lens gets the first lens's colour, so the style attribute is never left without one.
std::string_view lens_colour(std::string_view lens) {
  for (const auto& l : BOARD_LENS)
    if (l.lens == lens) return l.colour;
  return BOARD_LENS[0].colour;
}

std::string role_text(const Json& pair) {
  // A pair is stored as [role, duty] and may be short or missing. The conditional makes a
  // temporary value, which the const reference keeps alive to the end of the function.
  const Json& role = pair.is_array() && !pair.empty() ? pair[0] : Json();
  const Json& duty = pair.is_array() && pair.size() > 1 ? pair[1] : Json();
  if (!truthy(role)) return "role unavailable";
  return truthy(duty) ? text(role) + " · " + text(duty) : text(role);
}

// Each item's value serves twice: as the new value in the link and as the link's class, which lets
// the style sheet treat the tabs differently.
std::string tabs(const Current& c, std::string_view key, const std::string& current,
                 const std::vector<std::pair<std::string, std::string>>& items, std::string_view label) {
  std::string out = "<nav class=\"seg\" aria-label=\"" + std::string(label) + "\">";
  for (const auto& [value, shown] : items)
    out += "<a class=\"" + _esc(value) + "\" href=\"" + board_link(c, key, value) + "\" aria-current=\"" +
           (value == current ? "true" : "false") + "\">" + _esc(shown) + "</a>";
  return out + "</nav>";
}

// A board player's mark, shown as out unless the board says he can play (a player lent to us).
std::string status_span(const Json& slot, const Json& status) {
  // Only an explicit false in player_out lifts the "out" style; a missing flag counts as out. The
  // status must be a string, since get throws on other types, so slot_detail tests that before it
  // calls.
  return std::string("<span class=\"pl-status") + (jget(slot, "player_out") == Json(false) ? "" : " out") + "\" title=\"" +
         _esc(status.get<std::string>()) + "\">" + _esc(status.get<std::string>()) + "</span>";
}

std::string pitch(const Json& model, const Current& c) {
  const std::string& lens = c.lens;
  std::string out = "<section class=\"board-pitch\" aria-label=\"Pitch\" style=\"--lens:" + std::string(lens_colour(lens)) +
                    "\"><div class=\"pitchbox\">" + std::string(PITCH_LINES) + "<span class=\"dir\">ATTACK ↑</span>";
  const auto selected = jint(model, "selected");
  const bool oop = c.phase == "oop";
  for (const Json& s : list_of(model, "slots")) {
    const auto n = jint(s, "slot_number");
    // The first test matters: two missing numbers would compare equal and mark a slot without a
    // number as the current one.
    const bool current = n && n == selected;
    const std::string code = text(jget(s, "code"));
    const std::string state = text(jget(jget(s, "lens"), "state"));
    const Json& player = jget(s, "player");
    const std::string who = truthy(player) ? text(player) : "";
    // Near a touchline the labels run inwards, so that none is cut at the pitch's edge.
    const double x = jget(s, "x").is_number() ? jget(s, "x").get<double>() : 50;
    // A slot without an x counts as central, at 50. The limits are exclusive, so exactly 20 or 80
    // gets no edge class.
    const char* edge = x < 20 ? " edge-l" : x > 80 ? " edge-r" : "";
    out += "<a class=\"node" + std::string(current ? " current" : "") + edge + "\" href=\"" +
           board_link(c, "slot", n ? std::to_string(*n) : "") + "\" style=\"left:" + num_text(jget(s, "x")) +
           "%;top:" + num_text(jget(s, "y")) + "%\" aria-current=\"" + (current ? "true" : "false") +
           "\" aria-label=\"" + _esc(code + " " + (who.empty() ? "no player" : who) + ", " + std::string(board_state_words(lens, state))) + "\">";
    out += "<span class=\"dot " + _esc(state) + "\">" + _esc(code) + "</span>";
    out += who.empty() ? "<span class=\"who\">-</span>" : _pitch_label("who", who, who, 11, 2, true);
    if (const Json& status = jget(s, "player_status"); status.is_string()) {
      // The short form is shown if there is one, and the full status appears on hover. Statuses
      // get narrower lines than names, 10 characters against 11, but up to four of them instead of
      // two.
      const Json& short_form = jget(s, "player_status_short");
      out += _pitch_label(jget(s, "player_out") == Json(false) ? "pl-status" : "pl-status out",
                         short_form.is_string() && !short_form.get<std::string>().empty() ? short_form.get<std::string>()
                                                                                           : status.get<std::string>(),
                         status.get<std::string>(), 10, 4);
    }
    // The saved line-up's player who misses Saturday: the token names who plays instead, as every page does.
    if (const Json& next = jget(s, "next_match_player"); next.is_string())
      out += "<span class=\"pl-next\">" + _esc("next match: " + next.get<std::string>()) + "</span>";
    out += "<span class=\"what\">" + _esc(role_text(jget(s, oop ? "oop_role" : "ip_role"))) + "</span></a>";
  }
  out += "</div><div class=\"legend\">";
  // Generic, because the three legends are separate tables whose types need not be the same. Each
  // swatch comes from _legend_swatch by the entry's code.
  auto legend = [&](const auto& table) {
    for (const Label& l : table)
      out += "<span><i style=\"" + _legend_swatch(l.code) + "\"></i>" + _esc(l.text) + "</span>";
  };
  if (lens == "ol") legend(BOARD_LEGEND_OL);
  else if (lens == "ky") legend(BOARD_LEGEND_KY);
  else legend(BOARD_LEGEND_VT);
  return out + "</div></section>";
}

// The KESTRY role-search name of the slot's role among the roles eligible at the position.
std::optional<std::string> eligible_role(const std::string& position, const Json& role_label) {
  // Looks for the role in steps from strict to loose: the whole name ignoring case, then one half
  // of a combined name, then a match on first and last word. Without an English name for the role
  // there is nothing to compare, and find_link then leaves the role out of its link.
  const auto english = diagnosis::english_role_name(role_label);
  if (!english) return std::nullopt;
  const Json p = recruitment::params();
  const std::vector<std::string> eligible = recruitment::eligible_roles(position, &p);
  const std::string role = to_lower(*english);
  for (const auto& name : eligible)
    if (to_lower(name) == role) return name;
  const auto words = split(role, " ");
  const std::string first = words.empty() ? role : words.front(), last = words.empty() ? role : words.back();
  for (const auto& name : eligible) {
    // Spaces are put around each slash so that "Winger/Wide Forward" splits into its two roles. A
    // name that already had spaces there gets double ones, which strip removes from the parts.
    const std::string lowered = replace_all(to_lower(name), "/", " / ");
    for (const auto& part : split(lowered, " / "))
      if (strip(part) == role) return name;
    // The loose match: "deep playmaker" finds "Deep Lying Playmaker", which ends with its last
    // word and contains its first. This test and the one on the halves run name by name, so the
    // earliest eligible name that passes either of them is returned.
    if (lowered.ends_with(last) && lowered.find(first) != std::string::npos) return name;
  }
  return std::nullopt;
}

// Gives an empty text when the slot has no usable in-possession position. The role is added only
// if the search knows it at that position; otherwise the link asks for the position alone, so that
// the search is not given a role it cannot match.
std::string find_link(const Json& slot) {
  const Json& ip_code = jget(slot, "ip_code");
  if (!truthy(ip_code)) return "";
  const std::string position = adapters::normalize_position_code(ip_code);
  if (position.empty()) return "";
  const Json& ip_role = jget(slot, "ip_role");
  const Json& role_label = ip_role.is_array() && !ip_role.empty() ? ip_role[0] : Json();
  const auto role = truthy(role_label) ? eligible_role(position, role_label) : std::nullopt;
  std::string href = "/kestry?rs_position=" + percent_encode(position);
  if (role) href += "&amp;rs_role=" + percent_encode(*role);
  href += "#player-search";
  return "<a class=\"findlink\" href=\"" + href + "\">Find players for " + _esc(position) +
         (role ? " · " + _esc(*role) : std::string()) + " <span aria-hidden=\"true\" style=\"margin-left:6px\">→</span></a>";
}

// The two keys choose the phase, so one function draws both tiles. A missing code shows "?" and a
// missing role "unavailable", which keeps the tiles in place side by side.
std::string phase_tile(const Json& slot, const char* title, const char* code_key, const char* role_key) {
  const Json& code = jget(slot, code_key);
  const Json& pair = jget(slot, role_key);
  const Json& role = pair.is_array() && !pair.empty() ? pair[0] : Json();
  const Json& duty = pair.is_array() && pair.size() > 1 ? pair[1] : Json();
  return "<div class=\"tile\"><div class=\"k\">" + std::string(title) + " · " + _esc(truthy(code) ? text(code) : "?") +
         "</div><b>" + _esc(truthy(role) ? text(role) : "unavailable") + "</b> <span class=\"muted\">" + _esc(text(duty)) +
         "</span></div>";
}

// Shows the chosen slot's player, both roles and the instructions. With dev set it names slot
// numbers, codes and data sources; otherwise the same facts appear in the manager's words, such as
// "From your saved line-up".
std::string slot_detail(const Json& slot, const Current& c, bool dev) {
  const Json& player = jget(slot, "player");
  const std::string state = text(jget(jget(slot, "lens"), "state"));
  std::string out = "<section class=\"card\" aria-label=\"Slot detail\"><div class=\"topline\"><div>";
  out += "<div class=\"k-eyebrow\">" +
         (dev ? "SLOT " + _esc(num_text(jget(slot, "slot_number"))) + " · " + _esc(text(jget(slot, "code")))
              : _esc(_position_label(jget(slot, "code")))) +
         "</div>";
  out += "<h2>" + _esc(truthy(player) ? text(player) : "No player stored");
  if (const Json& status = jget(slot, "player_status"); status.is_string()) out += " " + status_span(slot, status);
  out += "</h2>";
  if (truthy(player)) {
    const std::string basis = text(jget(slot, "player_basis"));
    if (dev)
      out += "<div class=\"muted\" style=\"font-size:12px\"><span class=\"src\">" + _esc(text(jget(slot, "player_source"))) +
             "</span> " + _esc(basis) + "</div>";
    else
      out += "<div class=\"muted\" style=\"font-size:12px\">" +
             _esc(basis == "stored selection" ? "From your saved line-up" : basis) + "</div>";
  }
  // The coach's call names the slot by the player who can play it, so the board says who that is.
  if (const Json& next = jget(slot, "next_match_player"); next.is_string()) {
    const Json& why = jget(slot, "next_match_why");
    out += "<div class=\"muted\" style=\"font-size:12px\">Plays instead in the next match: <b>" + _esc(next.get<std::string>()) +
           "</b>" + (why.is_string() ? " (" + _esc(why.get<std::string>()) + ")" : std::string()) + "</div>";
  }
  out += "</div><span class=\"state " + _esc(state) + "\">" + _esc(std::string(board_state_words(c.lens, state))) +
         "</span></div>";
  out += "<div class=\"grid\" style=\"grid-template-columns:repeat(2,1fr)\">" + phase_tile(slot, "IN POSSESSION", "ip_code", "ip_role") +
         phase_tile(slot, "OUT OF POSSESSION", "oop_code", "oop_role") + "</div>";
  const bool oop = c.phase == "oop";
  out += "<div class=\"k-eyebrow\">PLAYER INSTRUCTIONS · " +
         std::string(dev ? (oop ? "OOP · READ FROM SAVE" : "IP · READ FROM SAVE") : (oop ? "OUT OF POSSESSION" : "IN POSSESSION")) +
         "</div><div>";
  // The list is taken as the model gives it for the slot; here the phase only chooses the words of
  // the heading.
  const Json& instructions = list_of(slot, "instructions");
  if (instructions.empty()) out += "<span class=\"muted\">No player instructions in this phase</span>";
  for (const Json& i : instructions) out += "<span class=\"pill\">" + _esc(text(i)) + "</span> ";
  out += "</div>" + find_link(slot) + "</section>";
  return out;
}

std::string lens_card(const Json& slot, const Current& c, bool dev) {
  const Json& state = jget(slot, "lens");
  std::string_view heading;
  // If no lens matches, the heading stays empty and the rest of the card is still drawn.
  for (const auto& l : BOARD_LENS)
    if (l.lens == c.lens) heading = l.heading;
  std::string headline = text(jget(state, "headline"));
  if (!dev) headline = _plain_board_headline(headline);
  std::string out = "<section class=\"card " + _esc(c.lens) + "\"><div class=\"k-eyebrow\" style=\"color:" +
                    std::string(lens_colour(c.lens)) + "\">" + _esc(heading) + "</div><h3>" + _esc(headline) + "</h3>";
  if (c.lens == "ol") {
    // Ordered as the squad's depth chart: by slot fit, which weighs the position too; the bar is the phase's
    // role score, so a player out of his position can show a higher bar further down.
    out += "<div class=\"k-eyebrow\">DEPTH · BEST FIRST BY SLOT FIT · BAR: ROLE SCORE (" +
           std::string(c.phase == "oop" ? "OOP" : "IP") + " ROLE)</div>";
    for (const Json& d : list_of(state, "depth")) {
      const auto fit = jnum(d, "fit");
      // Only the bar is limited to 0 to 100, as it becomes a CSS width; the printed figure is not.
      // A fit of 104 draws a full bar beside "104.0", and a missing fit draws an empty bar beside
      // "-".
      const double width = fit ? std::clamp(*fit, 0.0, 100.0) : 0.0;
      out += "<div class=\"depthrow\"><span class=\"mono muted\" style=\"width:20px\">" + _esc(text(jget(d, "rank"))) +
             "</span><span style=\"flex:1\">" + _esc(text(jget(d, "name"))) +
             (jget(d, "status").is_string() ? std::string(" <span class=\"pl-status") + (jget(d, "out") == Json(true) ? " out" : "") +
                                                  "\">" + _esc(text(jget(d, "status"))) + "</span>"
                                            : std::string()) +
             "</span>" +
             (jget(d, "slot_fit").is_number() ? "<span class=\"mono muted\" style=\"font-size:11px\">" +
                                                    _esc("slot fit " + num_text(jget(d, "slot_fit"))) + "</span>"
                                              : std::string()) +
             "<span class=\"bar\"><span style=\"width:" +
             num_text(width) + "%\"></span></span><span class=\"mono\" style=\"text-align:right\">" +
             (fit ? _esc(format_fixed(*fit, 1)) : "-") + "</span></div>";
    }
  }
  out += "<div class=\"why\"><div class=\"k-eyebrow\">WHY?</div>";
  for (const Json& w : list_of(state, "why")) {
    // Only an explicit true gets the tick. A reason without the flag is shown with a cross, not as
    // fulfilled.
    const bool ok = jget(w, "ok") == Json(true);
    out += "<div><span class=\"" + std::string(ok ? "ok" : "no") + "\">" + (ok ? "✓" : "✗") + "</span> " +
           _esc(text(jget(w, "text")));
    if (dev) {
      const std::string src = text(jget(w, "src"));
      std::string cls = src;
      // A space inside a class attribute would make two classes of one source name, so the class
      // uses hyphens while the text keeps the spaces.
      std::replace(cls.begin(), cls.end(), ' ', '-');
      out += " <span class=\"src " + _esc(cls) + "\">" + _esc(src) + "</span>";
    }
    out += "</div>";
  }
  out += "</div><p class=\"muted\" style=\"font-size:12px\">Next step: <span style=\"color:var(--ink)\">" +
         _esc(text(jget(state, "next"))) + "</span></p></section>";
  return out;
}

// Maps the gate's states to the style classes of the pills. The INSUFFICIENT states and any
// unknown one become UNKNOWN, so that missing evidence is not coloured as good or bad.
std::string gate_pill_class(const std::string& state) {
  if (state == "WORKING") return "GOOD";
  if (state == "REAL_PROBLEM") return "PROBLEM";
  if (state == "WATCH") return "WATCH";
  return "UNKNOWN";
}

// A configuration value, plain or wrapped in a record with `value`.
std::optional<int64_t> whole_setting(const Json& v) {
  const Json& inner = v.is_object() ? jget(v, "value") : v;
  if (!inner.is_number() || inner.is_boolean()) return std::nullopt;
  const double d = inner.get<double>();
  // A window has to be a whole number from 1 to a million. 0, 2.5 or a text gives no value, and
  // last_matches_text then tries its next source. The lower limit also keeps its word table from
  // being read before the start.
  if (!std::isfinite(d) || d != std::floor(d) || d < 1 || d > 1e6) return std::nullopt;
  return static_cast<int64_t>(d);
}

// "the last three matches": the results lane's window of the coach's call, else the configured one.
std::string last_matches_text(const fs::path& run_dir) {
  std::optional<int64_t> window;
  if (const auto plan = _read_json(run_dir / "vantor_plan.json"))
    window = whole_setting(jget(jget(*plan, "results_lane"), "window_matches"));
  // Read only when the plan gave no usable window, so the plan's own figure always wins over the
  // configuration.
  if (!window) try {
      window = whole_setting(jget(jget(knowledge::load_config("vantor_instruction_attribute_fit.json"), "results_lane"), "window_matches"));
    } catch (const Error&) {
      // No configuration: the sentence names no number.
    }
  if (!window) return "the last matches";
  static const char* words[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
  if (*window == 1) return "the last match";
  // 3 gives "the last three matches" and 12 gives "the last 12 matches". The table starts at one,
  // hence the minus 1.
  return "the last " + (*window <= 10 ? std::string(words[*window - 1]) : std::to_string(*window)) + " matches";
}

// The coach's call's one answer for the week, which the team gate's season verdict does not contradict.
struct CallAnswer {
  std::string verdict;      // in words, as /vantor says it
  bool open_change = false; // a change to make this week, not yet accepted
};

std::optional<CallAnswer> call_answer(const fs::path& run_dir) {
  const auto plan = _read_json(run_dir / "vantor_plan.json");
  // No plan, an unavailable one or one without a decision gives no answer, and gate_card then
  // falls back to the gate's own verdict.
  if (!plan || !plan->is_object() || text(jget(*plan, "status")) == "unavailable" || !truthy(jget(*plan, "decision")))
    return std::nullopt;
  // A copy, because the accepted flag is set on it below: _vantor_verdict reads that flag from the
  // plan it is given, and the plan file itself is not changed.
  Json shown = *plan;
  // A change counts as accepted if the plan says so or if the run directory has it recorded. The
  // second is asked only when the plan names a game setting that could have been accepted.
  const bool accepted = jget(jget(shown, "change"), "accepted") == Json(true) ||
                        (truthy(jget(jget(shown, "change"), "fm_setting")) && change_accepted(run_dir));
  if (accepted) shown["change"]["accepted"] = true;
  const Json diagnosis = _read_json(run_dir / "diagnosis.json").value_or(Json::object());
  // The change is still open only if the decision is exactly CHANGE and it has not been accepted
  // yet.
  return CallAnswer{_vantor_verdict(diagnosis, shown), !accepted && text(jget(shown, "decision")) == "CHANGE"};
}

// Shows each judged area, one verdict and the signals too weak to act on. The manager's verdict is
// chosen in this order: not enough matches if no area could be judged, then the coach's call, then
// the gate's own verdict. The developer's view always shows the gate's stored verdict.
std::string gate_card(const Json& g, bool dev, const std::string& last_matches, const std::optional<CallAnswer>& call) {
  std::string out = "<section class=\"card\" aria-label=\"Team gate\"><div class=\"topline\"><div class=\"k-eyebrow\">TEAM GATE · " +
                    _esc(num_text(jget(g, "matches"))) + " LEAGUE MATCHES</div>";
  if (dev) out += "<span class=\"muted\">" + _esc(text(jget(g, "status"))) + "</span>";
  out += "</div><div class=\"grid\" style=\"grid-template-columns:repeat(3,1fr)\">";
  const Json& areas = list_of(g, "areas");
  // Starts as false when there are no areas, since an empty list would otherwise pass as "all
  // insufficient" without one state having been looked at.
  bool all_insufficient = !areas.empty();
  std::set<std::string> unjudged;
  for (const Json& a : areas) {
    const std::string label = a.is_array() && !a.empty() ? text(a[0]) : "";
    const std::string state = a.is_array() && a.size() > 1 ? text(a[1]) : "";
    if (!state.starts_with("INSUFFICIENT")) all_insufficient = false;
    // Stricter than the test above, which takes any state beginning with INSUFFICIENT. These
    // labels are matched below with the area named by each signal, so both must use the same
    // wording.
    if (state == "INSUFFICIENT_DATA") unjudged.insert(label);
    out += "<div class=\"tile\"><div class=\"muted\" style=\"font-size:11px\">" + _esc(label) + "</div><span class=\"state " +
           gate_pill_class(state) + "\">";
    // The developer's view keeps the codes; the manager reads words.
    out += _esc(dev ? replace_all(state, "_", " ") : std::string(label_of(GATE_STATE_WORDS, state, "Not enough data")));
    out += "</span></div>";
  }
  out += "</div>";
  if (all_insufficient && !dev) {
    out += "<p>Verdict <span class=\"verdict\">Not enough matches yet</span></p>"
           "<p class=\"muted\">This week's call uses " + _esc(last_matches) +
               ": see <a href=\"/vantor\">Is the tactic working?</a></p>";
  } else if (call && !dev) {
    // One answer on every page: the week's call, an accepted change read as accepted.
    out += "<p>Verdict <span class=\"verdict\">" + _esc(call->verdict) + "</span></p>";
  } else {
    const std::string verdict = text(jget(g, "verdict"));
    out += "<p>Verdict <span class=\"verdict\">";
    // The verdict is looked up first among the verdict words and then among the state words,
    // because it may be a code of either kind; one found in neither reads as not enough matches.
    out += _esc(dev ? replace_all(verdict, "_", " ") : std::string(label_of(GATE_VERDICT_WORDS, verdict, label_of(GATE_STATE_WORDS, verdict, "Not enough matches yet"))));
    out += "</span></p>";
  }
  // The season verdict says a change is supported; the week's one change to make is the coach's call, while
  // it is still to make.
  const bool change = text(jget(g, "verdict")) == "CHANGE";
  // The pointer to the coach's call is left out once that call is accepted or asks for no change,
  // as nothing is left to do this week. Without any call it still appears.
  if (change && !all_insufficient && (!call || call->open_change))
    out += "<p class=\"muted\">The one change to make this week is the coach's call above.</p>";
  if (truthy(jget(g, "basis")))
    out += "<p class=\"muted\" style=\"font-size:11px\">Expected level from: " + _esc(text(jget(g, "basis"))) + "</p>";
  const Json& signals = list_of(g, "unreliable_signals");
  if (!signals.empty()) {
    // Beside a CHANGE verdict these are further signals, not a reason against it.
    out += std::string("<div class=\"why\"><div class=\"k-eyebrow\">") +
           (change ? "ALSO BELOW EXPECTATION, NOT RELIABLE ENOUGH TO ACT ON ALONE"
                   : "BELOW EXPECTATION, NOT RELIABLE ENOUGH TO ACT ON") +
           "</div>";
    for (const Json& s : signals) {
      const auto gap = jnum(s, "gap"), threshold = jnum(s, "threshold");
      // A signal needs both figures to be worded; if either is missing, it is skipped while the
      // rest of the list is still drawn.
      if (!gap || !threshold) continue;
      // An area the gate could not judge: the figure crossed, but it is no evidence on its own.
      if (unjudged.count(text(jget(s, "area"))))
        out += "<div class=\"muted\">" + _esc(std::string(UNJUDGED_EVIDENCE)) + "</div>";
      // The measure's league percentile against the expected one and the mark it is judged by.
      out += "<div>! " + _esc(text(jget(s, "area")) + ": " + readable::code_words(text(jget(s, "metric"))) + " " +
                              _percentile_gap(*gap) + " (warning at " + _percentile_gap(*threshold) + ")") +
             " <span class=\"src HYPOTHESIS\">Watch</span></div>";
    }
    out += "</div>";
  }
  return out + "</section>";
}

// ---- declaration card ----

std::string_view declaration_state(const std::string& status) {
  if (status == "MISSING") return "Not declared yet";
  if (status == "CURRENT") return "Declaration matches the save";
  if (status == "STALE") return "Tactic changed in the game since the declaration: please review";
  if (status == "UNVERIFIED") return "Declared (save bytes unavailable)";
  return status;
}

std::string_view basis_text(const std::string& basis) {
  if (basis == "DECODED_FROM_SAVE") return "Read from the save (decoded team instructions; correct any field and save to confirm)";
  if (basis == "USER_DECLARED") return "Your declaration";
  if (basis == "USER_DECLARED (stale)") return "Your earlier declaration (tactic changed since)";
  if (basis == "NONE") return "No instructions available";
  return basis;
}

}  // namespace

Json _declaration_values(const Json& tactic) {
  const Json& values = jget(tactic, "values");
  Json out = diagnosis::validate_values(values.is_object() ? values : Json::object());
  // Tests the stored values rather than the checked ones, so a save byte fills in an instruction
  // only when nothing at all is stored.
  if (!truthy(values)) {
    const Json& bytes = jget(tactic, "team_instruction_bytes");
    // The list must reach index 8 and hold a whole number there. Only the lowest bit is looked at:
    // 5 sets the option, 4 does not.
    if (bytes.is_array() && bytes.size() >= 9 && bytes[8].is_number_integer() && (bytes[8].get<int64_t>() & 1))
      out["ShotsFromDistance"] = "StayPatient";
  }
  return out;
}

namespace {

// A metric's league percentile as a percentile, never as if it were the metric's own rate.
std::string metric_percentile(const Json& metric, const Json& pct) {
  std::string name = text(metric);
  // The ending " per90" is six characters long, so "Shots per90" becomes "Shots per 90". Other
  // names stay as they are.
  if (name.ends_with(" per90")) name = name.substr(0, name.size() - 6) + " per 90";
  return name + ", " +
         (pct.is_number() ? readable::percentile(pct.get<double>()) + " league percentile"
                          : std::string("league percentile unavailable"));
}

// One row for each instruction, with all its checks joined in the last cell. Each check gives the
// measured percentile next to the expected side of the median, so that the verdict in the third
// column can be followed.
std::string intent_table(const Json& intent) {
  std::string out =
      "<div class=\"table-wrap\"><table><tr><th>Instruction</th><th>Declared</th><th>Effect in league percentiles</th>"
      "<th>Evidence</th></tr>";
  for (const Json& i : intent) {
    std::vector<std::string> checks;
    for (const Json& c : list_of(i, "checks")) {
      const Json& pct = jget(c, "percentile");
      checks.push_back(metric_percentile(jget(c, "metric"), pct) + " (expected " + text(jget(c, "expected")) +
                       " median)");
    }
    out += "<tr><td>" + _esc(text(jget(i, "label"))) + "</td><td>" + _esc(text(jget(i, "option_label"))) + "</td><td>" +
           _esc(intent_label(jget(i, "overall"))) + "</td><td>" + _esc(join(checks, "; ")) + "</td></tr>";
  }
  return out +
         "</table></div><p class=\"hint\">League percentile 100 = highest value in the league. Information to check in "
         "the game; VANTOR does not order a change from this.</p>";
}

std::string labels_of(const Json& phase) {
  std::vector<std::string> labels;
  for (const Json& i : list_of(phase, "instructions")) labels.push_back(text(jget(i, "label")));
  // player_instruction_table compares its cells with this exact text to tell "no instructions"
  // from "not measurable", so a change of wording has to be made in both places.
  return labels.empty() ? "No instructions" : join(labels, ", ");
}

std::string player_instruction_table(const Json& rows, const availability::Roster& roster) {
  std::string out =
      "<h3>Player instructions (read from the save)</h3><div class=\"table-wrap\"><table><tr><th>Position</th><th>Role</th>"
      "<th>In possession</th><th>Out of possession</th><th>Visible in the player's league percentiles</th></tr>";
  for (const Json& r : rows) {
    std::vector<std::string> positions;
    for (const Json& p : list_of(r, "position")) positions.push_back(text(p));
    std::vector<std::string> players;
    for (const Json& p : list_of(r, "players")) {
      std::vector<std::string> checks;
      for (const Json& c : list_of(p, "checks")) {
        const Json& pct = jget(c, "percentile");
        checks.push_back(text(jget(c, "instruction")) + " " + intent_label(jget(c, "result")) + " (" +
                         metric_percentile(jget(c, "metric"), pct) + ")");
      }
      // A player without a single check is left out, because a bare name would look like a result.
      // If that leaves nobody, the last column explains why: either the role has no instructions
      // at all, or none of them has a league measure.
      if (!checks.empty())
        players.push_back(roster.named(text(jget(p, "player")), text(jget(p, "player_id"))) + ": " + join(checks, ", "));
    }
    out += "<tr><td>" + _esc(join(positions, "/")) + "</td><td>" + _esc(_role_cell(jget(r, "ip_role"), jget(r, "ip_duty"))) +
           "<br><span class=\"muted\">" + _esc(_role_cell(jget(r, "oop_role"), jget(r, "oop_duty"))) + "</span></td><td>" +
           _esc(labels_of(jget(r, "ip"))) + "</td><td>" + _esc(labels_of(jget(r, "oop"))) + "</td><td>" +
           _esc(!players.empty() ? join(players, "; ")
                : labels_of(jget(r, "ip")) == "No instructions" && labels_of(jget(r, "oop")) == "No instructions"
                    ? "Nothing to check"
                    : "No league measure for these instructions") +
           "</td></tr>";
  }
  return out + "</table></div>";
}

std::string declaration_form(const Json& tactic, const Json& catalogue, const std::string& seen, const QueryMap* typed) {
  const Json values = _declaration_values(tactic);
  // Comparing with a missing tactic field also counts as different, so typed values are kept only
  // if the posted form names this very tactic.
  const std::string name = text(jget(tactic, "tactic"));
  // A refused form is drawn again with what the user changed, for its own tactic only.
  if (typed && last_value(*typed, "tactic") != name) typed = nullptr;
  std::string out = "<form method=\"post\" action=\"/tactic-declaration\">" + token_field() +
                    "<input type=\"hidden\" name=\"tactic\" value=\"" + _esc(name) + "\">" +
                    "<input type=\"hidden\" name=\"declarations_seen\" value=\"" + _esc(seen) + "\">";
  for (const auto& [phase, legend] : {std::pair{"in_possession", "In possession"}, {"transition", "Transition"},
                                      {"out_of_possession", "Out of possession"}}) {
    out += "<fieldset class=\"ti-set\"><legend>" + std::string(legend) + "</legend><div class=\"ti-grid\">";
    for (const Json& instr : catalogue) {
      // Options are drawn by phase, and an instruction whose phase is none of the three is not
      // offered in the form.
      if (text(jget(instr, "phase")) != phase) continue;
      const std::string key = text(jget(instr, "key"));
      const std::string drawn = text(jget(values, key));
      const std::string chosen = typed_or_now(typed, "ti_" + key, drawn);
      // The stored value goes into the form beside the choice shown, so that a later redraw can
      // tell what the user changed from what was already there. The action reads fields by the
      // "ti_" prefix, so both sides must keep it.
      out += drawn_field("ti_" + key, drawn);
      out += "<label>" + _esc(text(jget(instr, "label"))) + " <select name=\"ti_" + _esc(key) + "\">";
      for (const Json& o : list_of(instr, "options")) {
        const std::string okey = text(jget(o, "key"));
        out += "<option value=\"" + _esc(okey) + "\"" + (okey == chosen ? " selected" : "") + ">" +
               _esc(text(jget(o, "label"))) + "</option>";
      }
      out += "</select></label>";
    }
    out += "</div></fieldset>";
  }
  return out + "<button type=\"submit\" class=\"button primary\">Save declaration</button></form>";
}

}  // namespace

// Puts the findings about a tactic above its form: where the values come from, conflicts with the
// save, instructions that could not be read, and the effect tables. Conflicts are shown as notices
// and do not stop the user from saving.
std::string _declaration_box(const Json& tactic, const Json& catalogue, bool open, const availability::Roster& roster,
                             const std::string& seen, const QueryMap* typed) {
  const std::string status = text(jget(jget(tactic, "declaration"), "status"));
  std::string out = std::string("<details") + (open ? " open" : "") + "><summary>" +
                    _esc(text(jget(tactic, "tactic")) + " · " + std::string(declaration_state(status))) + "</summary>";
  out += "<p class=\"muted\">Source: " + _esc(basis_text(text(jget(tactic, "basis")))) + "</p>";
  for (const Json& c : list_of(tactic, "pinned_conflicts"))
    out += "<p class=\"notice\">" +
           _esc("Declared " + text(jget(c, "instruction")) + " = " + text(jget(c, "declared")) + ", but the save says " +
                text(jget(c, "save_means")) + " (" + text(jget(c, "status")) + ").") +
           "</p>";
  for (const Json& d : list_of(tactic, "declared_vs_decoded"))
    out += "<p class=\"notice\">" +
           _esc(text(jget(d, "instruction")) + ": you declared " + text(jget(d, "declared")) + ", the save reads " +
                text(jget(d, "decoded")) + ".") +
           "</p>";
  const Json& unknown = jget(jget(tactic, "decoded"), "unknown");
  if (unknown.is_object() && !unknown.empty()) {
    std::vector<std::string> names;
    // The game's instruction names in words ("PassingDirectness" -> "Passing Directness").
    for (auto it = unknown.begin(); it != unknown.end(); ++it) {
      std::string words;
      for (const char c : it.key()) {
        // A space is added before a capital unless it opens the name or follows a space, so
        // "Pass_Into" becomes "Pass Into" with a single space.
        if (c >= 'A' && c <= 'Z' && !words.empty() && words.back() != ' ') words += ' ';
        words += c == '_' ? ' ' : c;
      }
      names.push_back(words);
    }
    // Sorted after the names are put into words, so the order is that of the text the reader sees.
    std::sort(names.begin(), names.end());
    out += "<p class=\"hint\">" + _esc("Not read from the save: " + join(names, ", ")) + "</p>";
  }
  // The test on list_of proves that the key exists and holds an array. The bracket access needs
  // that, since on a constant object it must not be used with a missing key.
  if (!list_of(tactic, "intent").empty()) out += intent_table(tactic["intent"]);
  if (!list_of(tactic, "player_instructions").empty()) out += player_instruction_table(tactic["player_instructions"], roster);
  return out + declaration_form(tactic, catalogue, seen, typed) + "</details>";
}

namespace {

// Gives an empty text for a key that is missing or has no value, so the board can hand the result
// on to build without a check.
std::string first_value(const QueryMap& query, const std::string& key) {
  const auto it = query.find(key);
  return it != query.end() && !it->second.empty() ? it->second.front() : std::string();
}

}  // namespace

// A pitch label in at most `lines` lines of `width` code points (a name's first name as its initial before
// it is cut), the whole text on hover. A standing is put into the page's language first, so that the text
// measured is the one shown. Neighbours stand about a phone label's width apart: a longer label would run
// into the next player's.
std::string _pitch_label(const std::string& cls, const std::string& shown, const std::string& whole, size_t width,
                         size_t lines, bool name) {
  const std::string text = !name && _ui_turkish() ? i18n::translate_phrase(shown) : shown;
  std::string fitted = charts::fit_lines(text, width, lines);
  if (name && fitted != text) {
    const auto words = split(text, " ");
    // A name of several words that did not fit is tried once more with an initial: "Firstname
    // Lastname" becomes "F. Lastname". The initial is taken as a code point, so an accented letter
    // is not cut in half. A name of one word stays as fit_lines left it.
    if (words.size() > 1)
      fitted = charts::fit_lines(to_utf8(to_u32(words[0]).substr(0, 1)) + ". " + text.substr(words[0].size() + 1), width, lines);
  }
  // The hover text is set only if something is hidden, either by shortening here or because the
  // caller passed a short form.
  const std::string title = fitted != text || shown != whole ? " title=\"" + _esc(whole) + "\"" : std::string();
  // A standing's lines are set here: the browser would break a date at its hyphens.
  std::string body;
  for (const std::string& line : name ? std::vector<std::string>{fitted} : charts::wrap_words(fitted, width))
    body += (body.empty() ? "" : "<br>") + _esc(line);
  return "<span class=\"" + cls + "\"" + title + ">" + body + "</span>";
}

// WATCH and BRIEF share one colour. An unknown state gets a dashed ring without filling, so it
// reads as "no verdict" and not as one of the judged ones.
std::string _legend_swatch(std::string_view state) {
  std::string style = "display:inline-block;width:12px;height:12px;border-radius:50%;margin-right:6px;vertical-align:middle;";
  if (state == "GOOD") return style + "background:var(--good)";
  if (state == "WATCH" || state == "BRIEF") return style + "background:var(--watch)";
  if (state == "PROBLEM") return style + "background:var(--problem)";
  if (state == "NONE") return style + "background:#2E3F38;border:1px solid #4A5C54";
  return style + "background:none;border:1.5px dashed #9AA8A1";
}

// Rewrites just one sentence form: "3 same-position league peers; at least 8 needed" ends in "(3
// of 8 needed)." Any other headline comes back unchanged, so it can be called on all of them.
std::string _plain_board_headline(const std::string& headline) {
  static const std::string middle = " same-position league peers; at least ", tail = " needed";
  // Digits only and at least one of them, so a sign, a decimal point or a missing number leaves
  // the headline as it was.
  auto whole = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const size_t at = headline.find(middle);
  if (at == std::string::npos || !headline.ends_with(tail)) return headline;
  const std::string n = headline.substr(0, at);
  const size_t m_from = at + middle.size();
  // The fixed middle ends with a space and the ending begins with one, so a headline without a
  // second number can let both match on the same space. The unsigned length below would then wrap
  // around to a huge value.
  if (m_from + tail.size() > headline.size()) return headline;
  const std::string m = headline.substr(m_from, headline.size() - tail.size() - m_from);
  if (!whole(n) || !whole(m)) return headline;
  return "Too few players at this position in the league to compare yet (" + n + " of " + m + " needed).";
}

// Unlike role_text on the board, a missing role gives an empty cell, as the table's column
// headings already say what is missing.
std::string _role_cell(const Json& role, const Json& duty) {
  if (!truthy(role)) return "";
  return truthy(duty) ? text(role) + " — " + text(duty) : text(role);
}

std::string _tactics_board(const fs::path& run_dir, const QueryMap& query) {
  // Only the first value of each key counts; a slot too large for a whole number names no slot.
  const std::optional<long long> slot = _query_int({{"slot", {first_value(query, "slot")}}}, "slot");
  // The model is built once, and everything below draws from it. If it is not available, the page
  // shows the model's own reason and stops before any field of the board is read.
  const Json model = build(run_dir, first_value(query, "lens"), first_value(query, "phase"),
                           slot ? std::optional<int64_t>(*slot) : std::nullopt);
  if (jget(model, "status") != "available")
    return "<div class=\"topline\"><div><div class=\"k-eyebrow\">VANTOR · ORREL · KESTRY</div><h1>Tactics board</h1></div></div>"
           "<section class=\"card\">" +
           _empty("tactics.json") + "<p class=\"muted\">" + _esc(text(jget(model, "reason"))) + "</p></section>";
  const bool dev = _dev_labels();
  // Taken from the model and not from the query, so links and tabs carry the view that build
  // settled on, even if the address asked for something else.
  const Current c{text(model["lens"]), text(model["phase"]), num_text(jget(model, "selected"))};
  const Json& mentality = jget(model, "mentality");
  std::string out = "<div class=\"topline\"><div><div class=\"k-eyebrow\">TACTIC · " +
                    _esc(truthy(mentality) ? text(mentality) : "mentality unavailable") + "</div><h1 lang=\"\">" +
                    _esc(text(jget(model, "tactic"))) + "</h1><p class=\"muted\">" +
                    _esc(text(jget(jget(model, "choice"), "reason"))) + "</p></div><div>";
  std::vector<std::pair<std::string, std::string>> lens_items;
  for (const auto& l : BOARD_LENS) lens_items.emplace_back(std::string(l.lens), std::string(l.name));
  out += tabs(c, "lens", c.lens, lens_items, "Lens") + " ";
  out += tabs(c, "phase", c.phase, {{"ip", "IN POSSESSION"}, {"oop", "OUT OF POSSESSION"}}, "Phase");
  out += "</div></div>";

  // Points into the model, which lives until the page is returned. If no slot matches, the slot
  // and lens cards are left out and the pitch is still shown.
  const Json* selected = nullptr;
  for (const Json& s : list_of(model, "slots"))
    if (jint(s, "slot_number") == jint(model, "selected")) selected = &s;
  out += "<div class=\"board\">" + pitch(model, c) + "<div class=\"board-side\">";
  // The board leads with the week's one change, as every page that proposes one does.
  out += _call_lead(run_dir);
  if (selected) out += slot_detail(*selected, c, dev) + lens_card(*selected, c, dev);
  // The gate belongs to the vt lens alone, so the plan and the diagnosis behind its texts are read
  // only there.
  if (c.lens == "vt") out += gate_card(jget(model, "gate"), dev, last_matches_text(run_dir), call_answer(run_dir));
  return out + "</div></div>";
}

namespace {

// The user's declarations in the run directory.
constexpr const char* kDeclarationStore = "tactic_declarations.json";

// The declaration store file that cannot be read, by name; nothing when both can.
std::optional<std::string> declaration_store_problem(const fs::path& run_dir) {
  // The problem comes as a sentence, so the file is recognised by searching for its name in it. If
  // neither name occurs, the declaration store is named.
  const auto problem = diagnosis::store_problem(run_dir);
  if (!problem) return std::nullopt;
  for (const char* name : {"tactic_declarations.json", "ti_label_observations.json"})
    if (problem->find(name) != std::string::npos) return std::string(name);
  return std::string("tactic_declarations.json");
}

// Returns finished markup in which the sentence is already escaped. Both the page and the refused
// form use it, so the user reads the same explanation before and after trying to save.
std::string declaration_problem_html(const std::string& file) {
  return file_name_html(file) +
         _esc(" in the analysis folder cannot be read, so no declaration can be saved. It is left as it is; fix or "
              "remove it to declare team instructions here.");
}

}  // namespace

// Without typed values this draws the normal section; with them it redraws a refused form. No
// tactics means no section at all, and a store that cannot be read replaces the forms with a
// notice, as nothing typed there could be saved.
std::string _tactic_declaration(const fs::path& run_dir, const QueryMap* typed) {
  const Json report = diagnosis::report(run_dir);
  const Json& tactics = list_of(report, "tactics");
  if (tactics.empty()) return "";
  if (const auto problem = declaration_store_problem(run_dir))
    return "<section class=\"card\" id=\"tactic-declaration\"><h2>Team instructions</h2><p class=\"notice\">" +
           declaration_problem_html(*problem) + "</p></section>";
  const Json& catalogue = diagnosis::options();
  const availability::Roster roster = availability::Roster::read(run_dir);
  std::string out =
      "<style>.ti-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:10px}"
      ".ti-set{border:1px solid var(--line);border-radius:10px;margin:10px 0;padding:10px}</style>"
      "<section class=\"card\" id=\"tactic-declaration\"><h2>Team instructions</h2><p class=\"muted\">Team instructions are "
      "read from the save (decoded byte layout, cross-checked). Correct any field and save to confirm; VANTOR checks "
      "whether each instruction is visible in your team's league percentiles.</p>";
  const std::string seen = file_seen(run_dir / kDeclarationStore);
  bool first = true;
  for (const Json& t : tactics) {
    // A refused form opens where it is.
    const bool refused_here = typed && last_value(*typed, "tactic") == text(jget(t, "tactic"));
    // Normally the first tactic is open. After a refusal only the tactic the user was editing
    // opens, so the kept input is in view.
    out += _declaration_box(t, catalogue, typed ? refused_here : first, roster, seen, typed);
    first = false;
  }
  return out + "</section>";
}

std::string _tactic_usage_card(const Json& diagnosis) {
  const Json& usage = jget(diagnosis, "tactic_usage");
  const Json& groups = list_of(usage, "shape_groups");
  if (groups.empty()) return "";
  const Json& choice = jget(diagnosis, "tactic_choice");
  const Json& k = jget(usage, "recent_matches");
  std::string recent = "not decided";
  const Json& recent_group = jget(usage, "recent_group");
  // Tested first because a missing recent_group would equal the missing group of an entry, and
  // that shape would be named as the recent one.
  if (!recent_group.is_null())
    for (const Json& g : groups)
      if (jget(g, "group") == recent_group) {
        std::vector<std::string> names;
        for (const Json& t : list_of(g, "tactics")) names.push_back(text(t));
        recent = join(names, " / ");
      }
  std::string out = "<section class=\"card\"><h2>Which saved tactic was played</h2><p class=\"muted\">" +
                    _esc("Inferred from the starters' match positions (proxy). Analysed: " + text(jget(choice, "tactic")) +
                         " — " + text(jget(choice, "reason")) + ". Last " + (k.is_null() ? "5" : num_text(k)) +
                         " matches: " + recent + ".") +
                    "</p><div class=\"table-wrap\"><table><tr><th>Tactics with this shape</th><th>Matches</th><th>Share</th>"
                    "<th>Starters on their positions (of 11)</th><th>Last match</th></tr>";
  for (const Json& g : groups) {
    std::vector<std::string> names;
    for (const Json& t : list_of(g, "tactics")) names.push_back(text(t));
    const auto share = jnum(g, "share");
    const Json& matches = jget(g, "matches");
    // A shape never played has no fit or last match: the cells say so rather than stand empty.
    const bool played = jnum(g, "matches").value_or(0) > 0;
    // A filled value is shown as it is. An empty one reads "unavailable" if the shape was played,
    // because a figure is missing, and "not played" if there is none to expect.
    auto cell = [&](const std::string& value) { return _esc(!value.empty() ? value : played ? "unavailable" : "not played"); };
    out += "<tr><td>" + _esc(join(names, " / ")) + "</td><td>" + _esc(matches.is_null() ? "0" : num_text(matches)) +
           "</td><td>" + cell(share ? format_fixed(round_half_even(*share * 100, 0), 0) + "%" : "") + "</td><td>" +
           cell(num_text(jget(g, "mean_fit"))) + "</td><td>" + cell(text(jget(g, "last_match"))) + "</td></tr>";
  }
  return out + "</table></div></section>";
}

// Checks before it writes: the tactic must be known, the store readable and the form not out of
// date. Each refusal hands the posted form back to refused_form, so the user's input can be drawn
// again.
Answer _tactic_declaration_action(const fs::path& served, const QueryMap& form) {
  const auto name = last_value(form, "tactic");
  const auto bad = [&] {
    return refused_form("/vantor", served,
                        _esc("None of the tactics of the last analysis is named " + name.value_or("") +
                             "; nothing was saved. Declare the instructions of a tactic listed here."),
                        form);
  };
  if (!name) return bad();
  Json tactics = Json::array();
  try {
    if (fs::exists(served / "tactics.json")) {
      const Json doc = load_json_file(served / "tactics.json");
      if (const Json* list = jfind(doc, "tactics"); list && list->is_array()) tactics = *list;
    }
  } catch (const Error&) {
    // An unreadable tactics file names no tactic.
  }
  const Json* tactic = nullptr;
  // The posted name must equal a stored one exactly. The full record from tactics.json, not the
  // posted text, is what goes on to save_declaration.
  for (const Json& t : tactics)
    if (jget(t, "name") == Json(*name)) {
      tactic = &t;
      break;
    }
  if (!tactic) return bad();
  Json values = Json::object();
  // "ti_ShotsFromDistance" becomes the key "ShotsFromDistance". If a field was sent more than
  // once, the last value counts; one without values is passed over.
  for (const auto& [field, list] : form)
    if (field.starts_with("ti_") && !list.empty()) values[field.substr(3)] = list.back();
  // Stays null when the save context is missing or unreadable. The date only accompanies the
  // declaration, so its absence does not stop the save.
  Json game_date = nullptr;
  try {
    if (fs::exists(served / "save_context.json")) game_date = jget(load_json_file(served / "save_context.json"), "game_date");
  } catch (const Error&) {
    // No readable context: no game date.
  }
  // One save at a time, so that the check below holds until the store is written.
  static std::mutex saving;
  // Held until the function returns, so the readability check, the comparison and the write below
  // form one step for all requests in this process.
  const std::lock_guard one_at_a_time(saving);
  if (const auto problem = declaration_store_problem(served))
    return refused_form("/vantor", served, declaration_problem_html(*problem), form, 500);
  // A form drawn before the declarations last changed (another tab saved since) would undo that change.
  if (last_value(form, "declarations_seen").value_or("") != file_seen(served / kDeclarationStore))
    return refused_form("/vantor", served,
                        _esc("The team instructions were changed since this page was opened; nothing was saved. What "
                             "you changed is kept below: check it against the saved instructions and save again."),
                        form, 409);
  diagnosis::save_declaration(served, *tactic, values, game_date);
  Answer done;
  done.location = "/vantor#tactic-declaration";
  return done;
}

// Ties both handlers to their addresses. The second path must match the form's action in
// declaration_form, and the board ignores the page state it is offered.
void install_tactics_pages() {
  register_screen("/tactics",
                  [](const fs::path& served, const QueryMap& query, const PageState&) { return _tactics_board(served, query); });
  register_action("/tactic-declaration", _tactic_declaration_action);
}

}  // namespace fmk::ui
