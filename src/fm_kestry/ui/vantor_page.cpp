/*
 * Turns the JSON records of one analysis run into the HTML of the VANTOR screen and registers that
 * screen, the decision action and the opponent screen. _vantor reads diagnosis.json, tactics.json,
 * vantor_plan.json and match_plan.json, passes them to card builders that each return an HTML
 * string, and joins the results into one body. The season gate in the diagnosis and the coach's
 * call in the plan meet in _vantor_verdict, which gives the headline wherever the call is named.
 * Small readers at the top settle missing or oddly typed fields first, so the builders can test
 * codes and loop over lists directly. The developer labels switch several cards between raw codes
 * and a manager's words, and they also decide how the finished body is folded.
 */
#include "fm_kestry/ui/vantor_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <map>
#include <set>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/opponent_page.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/record_text.hpp"
#include "fm_kestry/ui/role_lines.hpp"
#include "fm_kestry/ui/screens.hpp"
#include "fm_kestry/ui/routes.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/share.hpp"
#include "fm_kestry/ui/tactics_page.hpp"
#include "fm_kestry/ui/vantor_cards.hpp"

namespace fmk::ui {

using namespace records;
using namespace charts;

namespace fs = std::filesystem;

// These titles go to _front_and_more for the user's view. The first is the same text as the
// heading next_opponent_card gives its section, so a change to one of them belongs in the other
// too.
const std::vector<std::string>& VANTOR_FRONT() {
  static const std::vector<std::string> titles{"Next opponent plan", "Share card"};
  return titles;
}

namespace {

// The keys index the diagnosis's "areas" record and match the area column of FINDING_METRICS.
// Their order is the order of the lines in the summary card.
constexpr std::array<const char*, 3> AREAS{"attack", "defence", "ball_security"};

// The views point at string literals, so a row can be handed out by pointer for the whole run. The
// label is worded to follow "Look at " in the summary and to stand alone as a row name in the
// experiments table.
struct FindingMetric {
  std::string_view metric, label, area;
};
// The two shots-on-target-against keys share one label on purpose of the readers below:
// experiments_html drops a second row with a label it has already shown, so watching both keys
// gives one row.
constexpr std::array<FindingMetric, 12> FINDING_METRICS{{
    {"goals_for_per_match", "goals scored per match", "attack"},
    {"goals_against_per_match", "goals conceded per match", "defence"},
    {"shots_per_match", "shots per match", "attack"},
    {"shots_on_target_per_match", "shots on target per match", "attack"},
    {"xg_for_per_match", "expected goals per match", "attack"},
    {"xg_against_per_match", "opponent expected goals per match", "defence"},
    {"npxg_per_match", "non-penalty expected goals per match", "attack"},
    {"passes_completed_per_match", "completed passes per match", "ball_security"},
    {"possession_lost_per_match", "possession losses per match", "ball_security"},
    {"shots_against_per_match", "opponent shots per match", "defence"},
    {"shots_on_target_against_per_match", "opponent shots on target per match", "defence"},
    {"shots_on_target_faced_per_match", "opponent shots on target per match", "defence"},
}};

// Compares the whole key, so "shots" does not find "shots_per_match"; experiments_html makes a
// second try with the suffix added. A null result means the metric has no wording here, and
// callers must handle it.
const FindingMetric* finding_metric(std::string_view metric) {
  for (const auto& m : FINDING_METRICS)
    if (m.metric == metric) return &m;
  return nullptr;
}

// Null and the empty string count as blank. Zero, false and an empty array do not, so a caller
// that may meet an empty array has to test for it as well, as detail_cards does with a cause's
// symptom.
bool blank(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

// Lets callers loop without checking the type first: a missing key, a number or an object gives
// the shared empty array. Otherwise the reference points into the record itself, so the record
// must outlive the loop.
const Json& list_of(const Json& record, const char* key) {
  static const Json empty = Json::array();
  const Json& v = jget(record, key);
  return v.is_array() ? v : empty;
}

// Passes a code through decision_key before it is compared with the upper-case codes used below; a
// value that is not a string is turned into text first.
std::string words(const Json& v) { return decision_key(v.is_string() ? v : Json(plain_text(v))); }

// An area is stored either as an object with a "state" or as the bare state, and both forms give
// the same code here.
std::string area_state(const Json& diagnosis, const char* area) {
  const Json& record = jget(jget(diagnosis, "areas"), area);
  return words(record.is_object() ? jget(record, "state") : record);
}

// Takes the diagnosis's own verdict, then the gate verdict inside its change plan, then
// INSUFFICIENT_DATA. The result is therefore never empty, and a diagnosis without a verdict reads
// as lacking data and not as "no change".
std::string gate_verdict(const Json& diagnosis) {
  Json verdict = jget(diagnosis, "verdict");
  if (blank(verdict))
    if (const Json& plan = jget(diagnosis, "change_plan"); plan.is_object()) verdict = jget(plan, "gate_verdict");
  const std::string key = words(verdict);
  return key.empty() ? "INSUFFICIENT_DATA" : key;
}

// Lists the states that mean an area was really judged. A state outside this list, the empty one
// included, counts as not judged, so a new judged state must be added here or needs_more_data will
// overlook it.
bool evaluated(const std::string& state) {
  return state == "REAL_PROBLEM" || state == "WATCH" || state == "WORKING_STYLE_ONLY" || state == "VARIANCE" ||
         state == "WORKING";
}

// One judged area is enough to speak about the team. With the verdict NO_CHANGE but no judged area
// at all the answer is still true, so the page says there is not enough data and does not claim
// that nothing needs changing.
bool needs_more_data(const Json& diagnosis) {
  if (gate_verdict(diagnosis) == "INSUFFICIENT_DATA") return true;
  return std::none_of(AREAS.begin(), AREAS.end(), [&](const char* a) { return evaluated(area_state(diagnosis, a)); });
}

// Cuts the fraction off, so 9.7 prints as "9", and prints "0" for a value that is not a number.
// number_text below keeps fractions and other text instead.
std::string count_text(const Json& v) {
  const auto n = _as_float(v);
  return n ? std::to_string(static_cast<int64_t>(std::trunc(*n))) : std::string("0");
}

// Stored counts and points as the pages print them: whole numbers without a point.
std::string number_text(const Json& v) {
  // A value that cannot be read as a number is printed as its own text, not as a zero that would
  // look like a real count.
  const auto n = _as_float(v);
  return n ? format_g(*n, 6) : plain_text(v);
}

// The noun after a stored count, singular for exactly one.
std::string noun_of(const Json& count, const char* one, const char* many) {
  // Compares two optionals, so a missing count differs from 1 and takes the plural, which agrees
  // with the "0" that count_text prints for it.
  return _as_float(count) == std::optional<double>(1) ? one : many;
}

// The html argument goes in as it stands, so the caller escapes plain text first. Without a size
// the paragraph has no style attribute.
std::string muted(const std::string& html, const char* size = nullptr) {
  return std::string("<p class=\"muted\"") + (size ? std::string(" style=\"font-size:") + size + "\"" : "") + ">" + html +
         "</p>";
}

// Escapes its text itself, unlike muted, so callers pass plain words.
std::string eyebrow(const std::string& text) { return "<div class=\"k-eyebrow\">" + _esc(text) + "</div>"; }

// The title is escaped here, while body must already be finished HTML. Escaping the title
// beforehand would show its entities on the page.
std::string section_card(const std::string& title, const std::string& body, const std::string& cls = "card") {
  return "<section class=\"" + cls + "\"><h2>" + _esc(title) + "</h2>" + body + "</section>";
}

// A record field as text for a line ("—" when absent, records as the nested table).
std::string field(const Json& record, const char* key) { return _e(jget(record, key)); }

// Statistics the save keeps twice under two names: the second reads the first's figure again.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> SAME_FIGURE{{
    {"goals_per_match", "goals_for_per_match"},
    {"goals_allowed_per_match", "goals_against_per_match"},
}};

// A second name of a figure already in the list with the same value is left out: one figure, one verdict.
bool same_figure_shown(const Json& finding, const Json& findings) {
  // Only the second name of a pair can be dropped. The first name stays wherever it is in the
  // list, so the order of the findings does not change the result.
  const std::string metric = plain_text(jget(finding, "metric"));
  const auto value = _as_float(jget(finding, "value"));
  for (const auto& [second, first] : SAME_FIGURE) {
    // Without a value there is nothing to compare, and the finding stays in the list.
    if (metric != second || !value) continue;
    // The tolerance is relative with a floor of one: around 1.8 goals it is 1.8e-9, and below 1 it
    // stays at 1e-9. So 1.8 beside 1.8 hides the second name, while 1.8 beside 1.7 keeps both as
    // separate figures.
    for (const Json& other : findings)
      if (plain_text(jget(other, "metric")) == first)
        if (const auto v = _as_float(jget(other, "value")); v && std::fabs(*v - *value) <= 1e-9 * std::max(1.0, std::fabs(*v)))
          return true;
  }
  // Reached when the metric is no second name, when its first name is absent, or when the two
  // values differ.
  return false;
}

// Where the two differ, the second name says whose figure it is.
std::string_view own_figure_label(std::string_view metric) {
  // An empty result tells detail_cards to word the metric by its key. It asks after
  // same_figure_shown has let the finding through, so an equal pair never reaches the page under
  // these labels.
  if (metric == "goals_per_match") return "goals scored by our players per match";
  if (metric == "goals_allowed_per_match") return "goals allowed by our goalkeepers per match";
  return {};
}

// A measure's key in words: the z-scores read as what they compare, the players' evidence as what it counts.
constexpr std::array<Label, 5> MEASURE_WORDS{
    {{"z_attack", "goals compared with xG (z-score)"},
     {"z_defence", "goals conceded compared with xG (z-score)"},
     {"top_two_deficit_share", "Share of the goal shortfall on the two players furthest below their xG"},
     {"top_two_finishing_below_group_median", "The two players furthest below their xG finish worse than the squad's median"},
     {"one_player_carries_60pct_shortfall", "One player carries most of the shortfall"}}};

// An unknown key comes back unchanged as Json, so the caller can hand either result to _e. The
// output is not yet escaped.
Json measure_name(const Json& key) {
  const std::string_view words = label_of(MEASURE_WORDS, plain_text(key));
  return words.empty() ? key : Json(std::string(words));
}

// A statistical finding's class as a manager reads it.
constexpr std::array<Label, 4> FINDING_CLASS_WORDS{{{"STRENGTH", "a strength"},
                                                    {"WEAKNESS", "a weakness"},
                                                    {"NEUTRAL", "neutral"},
                                                    {"not_significant", "not significant"}}};

// A role's execution finding as a manager reads it.
constexpr std::array<Label, 5> EXECUTION_WORDS{{{"PERSONNEL_SUITABILITY_ISSUE", "the player does not suit the role"},
                                                {"PLAYER_EXECUTION_ISSUE", "the player suits the role but falls short in it"},
                                                {"MONITOR", "worth watching"},
                                                {"WORKING", "working"},
                                                {"INSUFFICIENT_DATA", "not enough data"}}};

// The word "unavailable" doubles as a signal: role_execution_card compares with it and leaves the
// execution out of the user's line. Changing the word here without changing that test would print
// it for each role lacking the data.
std::string execution_words(const std::string& code) {
  if (code.empty() || code == "unavailable") return "unavailable";
  const std::string_view words = label_of(EXECUTION_WORDS, code);
  return words.empty() ? readable::code_words(code) : std::string(words);
}

// A cause's evidence as a manager reads it: each measure against the league, the mark it is judged by and
// whether it agrees; no field names of the diagnosis.
std::string cause_evidence(const Json& evidence) {
  // Something other than a list, or an empty list, is printed by _e as it is.
  if (!evidence.is_array() || evidence.empty()) return _e(evidence);
  // Measures against the league fill the table; the players' evidence has no league gap and no warning mark,
  // so it reads as lines of its own rather than as a row of dashes.
  std::string rows, lines;
  // Each item goes to one of two places: the table when it has both a gap and a warning mark, the
  // list otherwise. An item that has just one of the two numbers is therefore a list line too.
  for (const Json& item : evidence) {
    if (!item.is_object()) continue;
    // A copy, because the fallback below assigns to it. Evidence names its measure under "item"
    // or, failing that, under "signal".
    Json name = jget(item, "item");
    if (blank(name)) name = jget(item, "signal");
    const auto against = _as_float(jget(item, "adverse_gap"));
    const auto mark = _as_float(jget(item, "threshold"));
    // The comparison is with exactly false, so an item that does not say whether it is evaluable
    // counts as measurable. An item that does not say whether it agrees reads "no".
    const std::string agrees = jget(item, "evaluable") == Json(false) ? "not measurable"
                               : jget(item, "agrees") == Json(true)   ? "yes"
                                                                      : "no";
    if (against && mark) {
      rows += "<tr><td>" + _e(measure_name(name)) + "</td><td class=\"num\">" + _esc(_percentile_gap(*against)) +
              "</td><td class=\"num\">" + _esc(_percentile_gap(*mark)) + "</td><td>" + agrees + "</td></tr>";
      continue;
    }
    // Tells the kinds of value apart by type and by the raw key: a number whose key contains
    // "share" is a fraction shown as a percentage, so 0.62 under top_two_deficit_share is passed
    // on as 62. The test must stay on the key, as the wording from measure_name could change
    // without notice here.
    const Json& value = jget(item, "value");
    std::string shown;
    if (value.is_boolean()) shown = value.get<bool>() ? "yes" : "no";
    else if (const auto share = _as_float(value); share && plain_text(name).find("share") != std::string::npos)
      shown = readable::percent(*share * 100);
    else if (!value.is_null()) shown = plain_text(value);
    lines += "<li><span>" + _e(measure_name(name)) + "</span>" + (shown.empty() ? "" : ": <span>" + _esc(shown) + "</span>") +
             " · <span>" + _esc("Agrees: " + agrees) + "</span></li>";
  }
  // A list that held nothing but non-objects ends the same way as an empty one.
  if (rows.empty() && lines.empty()) return _e(Json::array());
  std::string out;
  if (!rows.empty())
    out += "<div class=\"table-wrap\"><table><thead><tr><th>Measure</th><th>Against the expected level</th>"
           "<th>Warning at</th><th>Agrees</th></tr></thead><tbody>" + rows + "</tbody></table></div>";
  if (!lines.empty()) out += "<ul>" + lines + "</ul>";
  return out;
}

// The results lane's window (R14: the stated number is the real one).
std::string window_of(const Json& plan) {
  // Three matches stand in when the plan's results lane does not state its window.
  const auto w = _as_float(jget(jget(plan, "results_lane"), "window_matches"));
  return w ? whole_text(*w) : std::string("3");
}

}  // namespace

// Rounds before choosing the words, so the text cannot say "0 percentile points below": 0.4 gives
// "at the expected level", -1.2 gives "1 percentile point below the expected level" and 7.5 gives
// 8 points above. The direction comes from the sign of the unrounded number.
std::string _percentile_gap(double points) {
  const long whole = std::lround(std::fabs(points));
  if (whole == 0) return "at the expected level";
  return std::to_string(whole) + (whole == 1 ? " percentile point " : " percentile points ") +
         (points < 0 ? "below" : "above") + " the expected level";
}

// Gives the one headline that the summary card, the short lead, the coach's call and the dashboard
// share, so they cannot disagree. The plan's decision is asked first, and the season gate answers
// when the plan is missing, unavailable or without a known decision.
std::string _vantor_verdict(const Json& diagnosis, const Json& plan) {
  if (plan.is_object() && !blank(jget(plan, "decision")) && plain_text(jget(plan, "status")) != "unavailable") {
    // The branches run from the most specific to the least. Acceptance is tested before the
    // decision code, so a CHANGE that was accepted is announced as the plan and not as "Change 1
    // thing".
    const Json& decision = jget(plan, "decision");
    // An accepted change is this week's plan, whatever the call's own verdict was.
    if (jget(jget(plan, "change"), "accepted") == Json(true)) return "This week's plan: the accepted change";
    // The area is lowered before the label lookup. An area without a label still gives a headline,
    // just without the part after the dot.
    if (decision_key(decision) == "CHANGE") {
      const std::string_view label = area_label(to_lower(plain_text(jget(jget(plan, "change"), "area"))));
      return label.empty() ? "Change 1 thing" : "Change 1 thing · area: " + std::string(label);
    }
    if (keeps_tactic(decision)) return "Keep the tactic";
    // The call's own answer, never the season gate's, so that every page gives one.
    if (decision_key(decision) == "SMALL_TWEAK") return "Optional small tweak";
    if (decision_key(decision) == "KEEP_TRIAL") return "Keep the current trial";
  }
  // Control comes here without a usable plan, and also with a decision that none of the branches
  // above knows.
  if (needs_more_data(diagnosis)) {
    std::string out = "Not enough data yet";
    // The count is added when the diagnosis carries the key at all, so a stored 0 reads "Not
    // enough data yet (0 matches analysed)" and a stored 1 takes the singular.
    if (diagnosis.is_object() && diagnosis.contains("match_count"))
      out += " (" + count_text(jget(diagnosis, "match_count")) + " " +
             noun_of(jget(diagnosis, "match_count"), "match", "matches") + " analysed)";
    return out;
  }
  return gate_verdict(diagnosis) == "CHANGE" ? "A change is supported by the evidence" : "No change needed";
}

// Shows the headline, a line for each area and at most two hints on where to look. With too little
// data the hints are skipped, since they would rest on areas that were not judged.
std::string _vantor_summary_card(const Json& diagnosis, const Json& plan) {
  const bool more_data = needs_more_data(diagnosis);
  std::string areas;
  for (const char* area : AREAS)
    areas += "<li>" + _esc(std::string(area_label(area)) + ": " +
                           std::string(label_of(GATE_STATE_WORDS, area_state(diagnosis, area), "Not enough data"))) +
             "</li>";
  std::vector<std::string> look;
  if (!more_data) {
    const bool all_working =
        std::all_of(AREAS.begin(), AREAS.end(), [&](const char* a) { return area_state(diagnosis, a) == "WORKING"; });
    // Both conditions are needed: a NO_CHANGE verdict with one area on WATCH goes to the other
    // branch, so that area's findings can still be named.
    if (gate_verdict(diagnosis) == "NO_CHANGE" && all_working) {
      look.push_back("Nothing to change. Keep watching the next few matches.");
    } else {
      struct Item {
        std::string label, state;
      };
      std::vector<Item> items;
      // A finding may carry its area under "area" or "area_key"; when it has neither, the table's
      // area for that metric is used. What is kept is the state of that area, not a state of the
      // finding itself.
      for (const Json& f : list_of(jget(diagnosis, "stat_findings"), "findings")) {
        if (!f.is_object()) continue;
        const std::string metric = plain_text(jget(f, "metric"));
        const FindingMetric* known = finding_metric(metric);
        std::string area = plain_text(jget(f, "area"));
        if (area.empty()) area = plain_text(jget(f, "area_key"));
        if (area.empty() && known) area = std::string(known->area);
        // A metric missing from the table is kept with an empty label, and the loop that writes
        // the hints passes over it.
        items.push_back({known ? std::string(known->label) : std::string(), area_state(diagnosis, area.c_str())});
      }
      // Lower ranks come first, and rank 2 covers the states that give no hint.
      auto rank = [](const std::string& s) { return s == "REAL_PROBLEM" ? 0 : s == "WATCH" ? 1 : 2; };
      // Stable, so findings of equal rank keep the diagnosis's order. Areas in the states WATCH,
      // REAL_PROBLEM, WATCH give the second finding and then the first; the third is cut by the
      // limit of two.
      std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return rank(a.state) < rank(b.state); });
      for (const Item& item : items)
        if (look.size() < 2 && rank(item.state) < 2 && !item.label.empty()) look.push_back("Look at " + item.label);
    }
  }
  std::string out = "<section class=\"card vt\"><h2>Is the tactic working?</h2><p class=\"verdict\">" +
                    _esc(_vantor_verdict(diagnosis, plan)) + "</p><ul class=\"summary-areas\">" + areas + "</ul>";
  if (!look.empty()) {
    out += "<h3>Where to look</h3><ul>";
    for (const auto& line : look) out += "<li>" + _esc(line) + "</li>";
    out += "</ul>";
  }
  return out + "</section>";
}

namespace {

// Few goals from chances that stand high in the league, in the season view's words.
std::string chances_line(const Json& chances) {
  // Returns plain text for the caller to escape. The line is left out unless the record has a
  // reading and both league percentiles, as the sentence compares the two.
  if (plain_text(jget(chances, "reading")).empty()) return {};
  const auto xg = _as_float(jget(chances, "xg_league_percentile")), shots = _as_float(jget(chances, "shots_league_percentile"));
  if (!xg || !shots) return {};
  return "Attack: " + number_text(jget(chances, "goals_for")) + " " + noun_of(jget(chances, "goals_for"), "goal", "goals") +
         " from " + number_text(jget(chances, "xg_for")) +
         " xG, with xG and shots at the " + readable::percentile(*xg) + " and " + readable::percentile(*shots) +
         " league percentiles: within normal variance (finishing), not an area to change.";
}

}  // namespace

// A short version of the coach's call that links to the full card by its id. It returns an empty
// string when the plan is missing, unavailable or has no decision, so the page that uses it shows
// nothing there.
std::string _call_lead(const fs::path& run_dir) {
  const auto doc = _read_json(run_dir / "vantor_plan.json");
  if (!doc || !doc->is_object() || plain_text(jget(*doc, "status")) == "unavailable" || blank(jget(*doc, "decision")))
    return {};
  const Json& plan = *doc;
  const Json& change = jget(plan, "change");
  std::string head;
  // A concrete setting makes the better headline. Without one, as when the tactic is kept, the
  // shared verdict is used, and the diagnosis is read in that case alone.
  if (!blank(jget(change, "fm_setting"))) {
    head = "<b>" + _esc(_plain_change(jget(change, "fm_setting"))) + "</b>";
  } else {
    const auto diagnosis_doc = shared_record(run_dir / "diagnosis.json");
    head = "<b>" + _esc(_vantor_verdict(*diagnosis_doc, plan)) + "</b>";
  }
  // An accepted change is the plan, not a proposal.
  const bool accepted = !blank(jget(change, "fm_setting")) && change_accepted(run_dir);
  // The eyebrow text follows the accepted flag, which is true only when there is a setting to
  // accept. The id and the link target must keep matching the id that _coach_call gives its
  // section.
  return std::string("<section class=\"card vt\" id=\"call-lead\"><div class=\"k-eyebrow\">") +
         (accepted ? "ACCEPTED CHANGE · COACH'S CALL" : "THIS WEEK'S CHANGE · COACH'S CALL") + "</div><p>" + head +
         "</p><p><a href=\"/vantor#coach-call\">See the coach's call</a></p></section>";
}

// Builds the section that carries the id "coach-call", which _call_lead and the recommendation in
// detail_cards link to. A missing plan gives no card, an unavailable one gives a card that says
// what is being waited for, and otherwise the parts below are added one after another, each when
// its data is there.
std::string _coach_call(const fs::path& run_dir) {
  const auto doc = _read_json(run_dir / "vantor_plan.json");
  if (!doc || !doc->is_object()) return {};
  const Json& plan = *doc;
  const auto diagnosis_doc = shared_record(run_dir / "diagnosis.json");
  const Json& diagnosis = *diagnosis_doc;
  std::string out = "<section class=\"card vt\" id=\"coach-call\">" + std::string("<div class=\"k-eyebrow\">VANTOR · COACH'S CALL</div>") +
                    "<h2>" + _esc(_vantor_verdict(diagnosis, plan)) + "</h2>";
  // Returns early, because the lane, change and track record below belong to a call that was made.
  // The section has to be closed on this path as well.
  if (plain_text(jget(plan, "status")) == "unavailable") {
    out += muted(
        "Waiting for league matches. The coach's call needs your saved tactic and played league matches. Save the game "
        "after your first league matches and press Reload save.");
    if (!blank(jget(plan, "reason"))) out += muted(field(plan, "reason"));
    return out + "</section>";
  }
  const Json& lane = jget(plan, "results_lane");
  if (plain_text(jget(lane, "status")) == "available") {
    // The lane lists its matches in the order played; the Office and the opponent page list results newest first.
    std::vector<std::string> scores;
    // Inserting at the front turns the order round: matches stored as 1-0, 2-2, 0-1 print as "0-1,
    // 2-2, 1-0".
    for (const Json& m : list_of(lane, "matches"))
      scores.insert(scores.begin(), plain_text(jget(m, "goals_for")) + "-" + plain_text(jget(m, "goals_against")));
    // The comparison with Json(1) is numeric, so a stored 1.0 also takes the singular.
    const Json& points = jget(lane, "points");
    out += muted(_esc("Last " + number_text(jget(lane, "window_matches")) + " league matches, newest first: " +
                      join(scores, ", ") + " · " + number_text(points) + (points == Json(1) ? " point" : " points") +
                      " (expected " + number_text(jget(lane, "expected_points")) + ")"));
    if (const std::string chances = chances_line(jget(lane, "attack_chances")); !chances.empty()) out += muted(_esc(chances));
  }
  // The tags further down are tried in order: acceptance first, then the optional flag, then the
  // trial mode. An accepted trial therefore reads "Accepted" and not "Trial".
  const Json& change = jget(plan, "change");
  if (change.is_object() && !change.empty()) {
    // The badge in words, as the manager reads it.
    const char* tag = change_accepted(run_dir)                          ? "Accepted"
                      : truthy(jget(change, "optional"))                  ? "Optional tweak"
                      : plain_text(jget(change, "mode")) == "trial" ? "Trial"
                                                                     : "Proposed change";
    out += "<p><b>" + field(change, "fm_setting") + "</b> <span class=\"src HYPOTHESIS\">" + tag + "</span></p>";
  }
  if (!blank(jget(plan, "reason"))) out += muted(field(plan, "reason"));
  if (const std::string both = diagnosis::season_over_recent(plan); !both.empty()) out += muted(_esc(both));
  // One of the two lines at most is shown. The last trial appears when there is nothing to say
  // about the advised change.
  if (const std::string advised = _advised_line(change); !advised.empty()) out += "<p>" + _esc(advised) + "</p>";
  else if (const std::string last = _last_trial_line(plan); !last.empty()) out += muted(_esc(last));
  // Who the call leaves out for the next match, so an absent regular is not read as an oversight.
  if (const Json& left_out = jget(jget(plan, "unavailable_players"), "line"); left_out.is_string())
    out += muted(_esc(left_out.get<std::string>()));
  if (!blank(jget(change, "review_rule"))) out += muted("Review: " + field(change, "review_rule"), "12px");
  out += _plan_decision_block(run_dir);

  const Json& track = jget(plan, "track_record");
  // The three counts fall back to 0 when they are missing, so a plan without a track record passes
  // both branches below and prints nothing about it.
  const auto evaluated_n = _as_float(jget(track, "evaluated")).value_or(0);
  const auto pending = _as_float(jget(track, "pending")).value_or(0);
  const auto not_applied = _as_float(jget(track, "not_applied")).value_or(0);
  // Once any change has been evaluated the score is shown and the waiting list is not. Waiting and
  // unapplied changes are listed only while nothing has been judged yet.
  if (evaluated_n != 0) {
    out += eyebrow("TRACK RECORD") + "<p>" +
           _esc(number_text(jget(track, "improved")) + " of " + number_text(jget(track, "evaluated")) +
                " applied changes were followed by more points (" + number_text(jget(track, "met_expectation")) +
                " met the expectation).") +
           "</p>" + muted(field(track, "note"), "11px");
  } else if (pending != 0 || not_applied != 0) {
    // Each count names its changes, so the reader knows which advice it is about.
    auto named = [&](const char* key) {
      // Gives an empty string when the list is empty, so a count without names does not end in
      // empty brackets. The result is plain text, escaped with the whole line.
      std::vector<std::string> said;
      for (const Json& c : list_of(track, key))
        said.push_back(_tr_date(jget(c, "game_date")) + ": " + _plain_change(jget(c, "fm_setting")));
      return said.empty() ? std::string() : " (" + join(said, "; ") + ")";
    };
    // The results lane's window is the default, and a positive matches_to_watch on the current
    // change replaces it.
    std::string window = window_of(plan);
    if (const Json& w = jget(jget(plan, "change"), "matches_to_watch"); w.is_number() && w.get<double>() > 0)
      window = whole_text(w.get<double>());
    // The two counts share one sentence, and the second adds the opening words only if the first
    // did not. With both present it reads like "Track record: 2 changes waiting for 5 matches, 1
    // not applied in the game.", with the names in brackets after each count.
    std::string line;
    if (pending != 0)
      line = "Track record: " + whole_text(pending) + (pending == 1 ? " change" : " changes") + " waiting for " + window +
             " matches" + named("pending_changes");
    if (not_applied != 0)
      line += (line.empty() ? "Track record: " : ", ") + whole_text(not_applied) + " not applied in the game" +
              named("not_applied_changes");
    out += muted(_esc(line + "."), "12px");
  }
  // The user's record stays as it was; the console names the file and the damaged value.
  if (const Json& left = jget(track, "log_left_as_is"); left.is_object())
    out += muted(_esc(plain_text(jget(left, "because")) == "damaged_input"
                          ? "The trial log was left as it is, as an input of this analysis is damaged."
                          : "The trial log is damaged and was left as it is: no trial is judged or recorded until it is "
                            "mended."),
                 "12px");

  // Steps come in two shapes: a KESTRY step describes a player search, and a step of any other
  // module is read as a list of checks.
  for (const Json& step : list_of(plan, "next_steps")) {
    if (!step.is_object()) continue;
    if (plain_text(jget(step, "module")) == "KESTRY") {
      out += eyebrow("KESTRY SEARCH") + "<p>" + field(step, "role") + " (" + field(step, "position") + "), fit at least " +
             field(step, "target_fit_at_least") + " · now " + field(step, "current_player") + " " +
             field(step, "current_fit") + "</p><p><a class=\"button\" href=\"/kestry\">Open KESTRY</a></p>";
    } else {
      out += eyebrow("CHECK TACTICAL EFFECTIVENESS IN FM27") + "<ul>";
      for (const Json& check : list_of(step, "checks"))
        out += "<li>" + field(check, "factor") + ": if low, " + field(check, "if_low") + "</li>";
      out += "</ul>";
    }
  }
  if (const Json& notes = list_of(plan, "stamina_notes"); !notes.empty()) {
    out += eyebrow("STAMINA");
    for (const Json& note : notes)
      out += "<p>" + field(note, "player") + " (" + field(note, "position") + ", stamina " + field(note, "stamina") +
             "): " + field(note, "note") + "</p>";
  }
  // The setting already proposed is remembered so that it is not offered again among the
  // alternatives.
  const std::string chosen = plain_text(jget(change, "fm_setting"));
  std::string options;
  // Counts the options printed, not those looked at, so skipping the chosen setting does not use
  // up one of the three places.
  int shown = 0;
  for (const Json& option : list_of(plan, "options")) {
    if (shown == 3) break;
    if (!option.is_object() || plain_text(jget(option, "fm_setting")) == chosen) continue;
    ++shown;
    // An option no area asked for says only its level.
    options += "<li>" + field(option, "fm_setting") + " <span class=\"muted\">(" + field(option, "level") +
               (blank(jget(option, "area")) ? std::string() : ", " + field(option, "area")) + ")</span></li>";
  }
  if (!options.empty()) out += "<details><summary>Next options</summary><ul>" + options + "</ul></details>";
  return out + "</section>";
}

namespace {

// The first-team tactic the diagnosis chose, else the first first-team one, else the first (null when none).
const Json& current_tactic(const Json& diagnosis, const Json& tactics_doc) {
  // A static null, so the function can return a reference even when no tactic is found. _vantor
  // tests the result with is_object before it shows the role names.
  static const Json none;
  const Json& tactics = list_of(tactics_doc, "tactics");
  // The slot is compared as text, and "0" is the first team. With empty_ok a missing slot or "0.0"
  // passes too; that looser test is used for the tactic the diagnosis named, while a tactic picked
  // without a name must say "0".
  auto first_team = [](const Json& t, bool empty_ok) {
    const Json& slot = jget(t, "team_slot");
    const std::string text = plain_text(slot);
    return text == "0" || (empty_ok && (text == "0.0" || text.empty()));
  };
  // An empty name matches nothing, because the loop below requires a chosen one. Otherwise a
  // tactic without a name could be taken as the diagnosis's choice.
  const std::string chosen = plain_text(jget(jget(diagnosis, "tactic_choice"), "tactic"));
  for (const Json& t : tactics)
    if (t.is_object() && !chosen.empty() && plain_text(jget(t, "name")) == chosen && first_team(t, true)) return t;
  for (const Json& t : tactics)
    if (t.is_object() && first_team(t, false)) return t;
  for (const Json& t : tactics)
    if (t.is_object()) return t;
  return none;
}

// "output pct 63.5" as a person reads it: "role outputs at the 64th league percentile".
std::string compliance_words(const std::string& summary) {
  // The prefix has to be at the very start and be followed by a number. Any other summary falls
  // through and is put into words as a code. As in execution_words, "unavailable" is the signal to
  // leave the value out.
  static constexpr std::string_view kPct = "output pct ";
  if (summary.rfind(kPct, 0) == 0)
    if (const auto p = _as_float(Json(summary.substr(kPct.size()))))
      return "role outputs at the " + readable::percentile(*p) + " league percentile";
  if (summary.empty() || summary == "unavailable") return "unavailable";
  return readable::code_words(summary);
}

// Writes a heading and a line of values for each player in each phase, then one line with the
// finding and the advice. The references into the records stay valid because the pointers from
// shared_record are held to the end of the function.
std::string role_execution_card(const fs::path& run_dir, const Json& tactic) {
  const auto doc_ptr = shared_record(run_dir / "role_execution.json");
  const Json& doc = *doc_ptr;
  // The list of players is accepted under either of two keys, with "players" taking precedence.
  const Json* players = jfind(doc, "players");
  if (!players) players = jfind(doc, "rows");
  const bool dev = _dev_labels();
  const availability::Roster roster = _roster(run_dir);
  // The match records may spell a name other than the squad does: a player of ours is named as the squad
  // names him, as the set-piece lists on the same page do.
  std::map<std::string, std::string> squad_names;
  const auto squad_doc = shared_record(run_dir / "squad_players.json");
  for (const Json& q : list_of(*squad_doc, "players"))
    if (const std::string name = plain_text(jget(q, "name")); q.is_object() && !name.empty())
      squad_names[id_text(jget(q, "player_id"))] = name;
  std::string body;
  bool no_value = false;
  if (players && players->is_array())
    for (const Json& p : *players) {
      // The name is looked up by player id in the squad, then taken from the record, and a player
      // without a name is shown by id. The roster adds to real names and leaves the bare id alone.
      if (!p.is_object()) continue;
      const auto own = squad_names.find(id_text(jget(p, "player_id")));
      std::string name = own != squad_names.end() ? own->second : plain_text(jget(p, "player"));
      if (name.empty()) name = plain_text(jget(p, "player_id"));
      else name = roster.named(name, plain_text(jget(p, "player_id")));
      // A group of slots wins over the single slot. With neither the list stays empty, and the
      // text below says the player is unassigned or outside the starting XI.
      std::vector<Json> slots;
      if (const Json& group = jget(p, "modal_slot_group"); group.is_array() && !group.empty())
        slots.assign(group.begin(), group.end());
      else if (const Json* one = jfind(p, "modal_slot"))
        slots.push_back(*one);
      std::string slot_text;
      if (dev) {
        std::vector<std::string> numbers;
        for (const Json& s : slots) numbers.push_back(id_text(s));
        slot_text = numbers.empty() ? "unassigned" : "slot " + join(numbers, "/");
      } else {
        // Slots that share a position name are named once, so two slots both called "DC" read "DC"
        // and not "DC / DC".
        std::vector<std::string> names;
        for (const Json& s : slots)
          if (const auto n = _slot_position_name(tactic, s); n && !n->empty() &&
                                                             std::find(names.begin(), names.end(), *n) == names.end())
            names.push_back(*n);
        slot_text = names.empty() ? "not in the starting XI" : join(names, " / ");
      }
      // Both phases are written even when the record has neither, so the headings stay in pairs.
      for (const auto& [phase, title] : {std::pair{"ip", "In possession"}, std::pair{"oop", "Out of possession"}}) {
        const Json& rec = jget(jget(p, "phases"), phase);
        std::string role = plain_text(jget(rec, "role_name"));
        // A role the analysis did not read is left out of the user's heading, not named "unavailable".
        if (role.empty() && dev) role = "unavailable";
        const std::string phase_name = dev ? to_upper(phase) : title;
        body += "<h3>" + _esc(name + " · " + slot_text + " · " + phase_name + (role.empty() ? "" : " · " + role)) + " " +
                _badge(plain_text(jget(rec, "role_link_status"))) + "</h3>";
        // An absent status becomes "unavailable" before the developer's view uses it as the status
        // of the value.
        const Json& value = jget(rec, "tactical_value");
        std::string status = plain_text(jget(value, "status"));
        if (status.empty()) status = "unavailable";
        const std::string compliance = plain_text(jget(jget(rec, "compliance"), "summary"));
        const std::string execution = plain_text(jget(jget(rec, "execution_quality"), "status"));
        if (dev) {
          body += "<p>Expectation/compliance: " + _badge(compliance) + " · Execution: " + _badge(execution) +
                  " · Tactical value: " + _value(jget(value, "value"), status, "EXPERIMENTAL_INTERNAL") + "</p>";
          continue;
        }
        // The user's view reads the values as words and leaves out what the save does not give: a row of
        // "unavailable" tells a manager nothing; the card says once why the tactical value is missing.
        std::vector<std::string> known;
        // The parts are collected first and joined afterwards, so leaving one out cannot leave a
        // stray separator, and a phase with no known part prints just its heading.
        if (const std::string words = compliance_words(compliance); words != "unavailable")
          known.push_back("Expectation/compliance: " + words);
        if (const std::string words = execution_words(execution); words != "unavailable")
          known.push_back("Execution: " + words);
        // A single missing value anywhere sets the flag for the whole card, and the explanation is
        // then put once above the players.
        if (jget(value, "value").is_null())
          no_value = true;
        else
          known.push_back("Tactical value: " + _tr_number(jget(value, "value"), 1));
        if (!known.empty()) body += "<p>" + _esc(join(known, " · ")) + "</p>";
      }
      const Json& rec = jget(p, "recommendation");
      // One finding a player, the one the advice rests on: his classes across both phases can contradict each
      // other (one role's attributes fit, the other's do not), and each phase line above already says its own.
      std::vector<std::string> classes;
      // The finding the advice rests on comes first. The first failure class is the fallback, so
      // the classes list holds one entry or none.
      if (const std::string finding = plain_text(jget(rec, "finding")); !finding.empty())
        classes.push_back(execution_words(finding));
      else if (const Json& first = list_of(p, "failure_classes"); !first.empty())
        classes.push_back(execution_words(plain_text(jget(first.front(), "class"))));
      // Gives the line a word for a blank field; the two parts every player gets, finding and
      // recommendation, are therefore always filled.
      auto part = [](const Json& v) { return blank(v) ? std::string("unavailable") : plain_text(v); };
      std::vector<std::string> parts{"Finding: " + (classes.empty() ? std::string("unavailable") : join(classes, ", ")),
                                     "Recommendation: " +
                                         readable::code_words(part(jget(jget(rec, "recommendation"), "ladder")))};
      // What was expected and observed, where the analysis could say it.
      for (const auto& [label, key] : {std::pair{"Expected: ", "expected_behaviour"}, std::pair{"Observed: ", "observed_behaviour"}})
        if (dev || !blank(jget(rec, key))) parts.push_back(label + part(jget(rec, key)));
      body += "<p>" + _esc(join(parts, " · ")) + "</p>";
    }
  // The empty text and the note on missing tactical values exclude each other: without a single
  // player there is no value to explain.
  if (body.empty())
    body = "<p class=\"empty\">Role-level compliance and execution are unavailable: the pipeline has no matched player "
           "behavior export for this save.</p>";
  else if (no_value)
    body = muted(_esc("No tactical value per role: the save does not record each player's actions match by match "
                      "beside the team's xG difference.")) +
           body;
  return section_card("Role expectations and execution by phase", body);
}

// The overall level is an object with a headline or plain text, and both are read. The number 14
// further down is the length of "overall level " with its space, so "overall level requires
// review" is printed after the label as "requires review". If the prefix changes, the number must
// change with it.
std::string team_diagnosis_card(const Json& diagnosis) {
  const Json& overall = jget(diagnosis, "overall_level");
  std::string level = overall.is_object() ? plain_text(jget(overall, "headline")) : plain_text(overall);
  if (level.empty()) level = "unavailable";
  // The headline may repeat the label ("overall level requires review").
  if (level.rfind("overall level ", 0) == 0) level = level.substr(14);
  const std::string headline = plain_text(jget(diagnosis, "headline"));
  return section_card("Team diagnosis",
              "<p>" + _esc(headline.empty() ? std::string("Analysis summary unavailable") : headline) + "</p><p>" +
                  _esc("Overall level: " + level) + " " + _badge(plain_text(jget(diagnosis, "status"))) + " · " +
                  count_text(jget(diagnosis, "match_count")) + " match sample</p>");
}

// Returns an empty string, and so no card, when the diagnosis has no areas object or none of its
// entries is a record.
std::string gate_areas_card(const Json& diagnosis) {
  const Json& areas = jget(diagnosis, "areas");
  if (!areas.is_object()) return {};
  // The flag is read from the wording of the headline in any letter case, and it marks each row of
  // the table, not one area.
  const bool provisional = to_lower(plain_text(jget(diagnosis, "headline"))).find("provisional") != std::string::npos;
  std::string rows;
  for (const auto& [name, area] : areas.items()) {
    if (!area.is_object()) continue;
    // Named as every other page names the areas.
    const std::string_view known = area_label(name);
    const std::string area_name = known.empty() ? readable::code_heading(name) : std::string(known);
    const std::string code = plain_text(jget(area, "state"));
    // The developer sees the stored code, the user its label. The badge keeps the code unless the
    // diagnosis is provisional, when the badge says that instead.
    const std::string state = _dev_labels() ? code : std::string(label_of(GATE_STATE_WORDS, code, "Not enough data"));
    const std::string state_cell = provisional ? _esc(state + " · provisional: reputation unconfirmed") + " " + _badge("provisional")
                                               : _esc(state) + " " + _badge(code);
    // The gap shown is the one compared with the threshold, both in league percentile points.
    auto points = [](const Json& v) { return v.is_number() ? _percentile_gap(v.get<double>()) : plain_text(v); };
    std::vector<std::string> evidence;
    for (const Json& m : list_of(area, "triggered_process_metrics")) {
      // Reliability is stored as a bare value or inside an object with a "value"; both end in rel,
      // and numbers print with two decimals.
      const Json& reliability = jget(m, "reliability");
      const Json& rel = reliability.is_object() ? jget(reliability, "value") : reliability;
      // adverse_gap is preferred, with "gap" used when it is not a number. For a gap of 22.4 with
      // a threshold of 15 the cell reads 22 percentile points above the expected level, with the
      // warning at 15.
      const Json& gap = jget(m, "adverse_gap").is_number() ? jget(m, "adverse_gap") : jget(m, "gap");
      evidence.push_back(readable::code_words(plain_text(jget(m, "metric"))) + ": " + points(gap) + " (warning at " +
                         points(jget(m, "threshold")) + "), reliability " +
                         (rel.is_number() ? format_fixed(rel.get<double>(), 2) : plain_text(rel)));
    }
    // An area without enough reliable figures is not judged, whatever one of them crossed: say so beside it.
    const std::string unjudged = code == "INSUFFICIENT_DATA" && !evidence.empty()
                                     ? "<span>" + _esc(std::string(UNJUDGED_EVIDENCE)) + "</span> "
                                     : std::string();
    rows += "<tr><td>" + _esc(area_name) + "</td><td>" + state_cell + "</td><td>" + unjudged +
            _esc(evidence.empty() ? std::string("No figure crossed its threshold.") : join(evidence, "; ")) + "</td></tr>";
  }
  if (rows.empty()) return {};
  return section_card("Process gate areas",
              "<div class=\"table-wrap\"><table><thead><tr><th>Area</th><th>State</th><th>Triggered process "
              "evidence</th></tr></thead><tbody>" +
                  rows + "</tbody></table></div>");
}

// Prefers the areas the diagnosis marked for improvement and falls back to the full set of metrics
// when there are none, so the table stays useful for a team without marked areas.
std::string development_card(const Json& diagnosis) {
  const Json& metrics = jget(diagnosis, "metrics");
  std::vector<std::pair<std::string, Json>> entries;
  for (const Json& item : list_of(diagnosis, "improvement_areas")) {
    if (!item.is_object()) continue;
    const std::string metric = plain_text(jget(item, "metric"));
    // The improvement list may hold little more than a metric's name, so the fuller record under
    // "metrics" is used when there is one, and the list entry itself otherwise.
    const Json& record = jget(metrics, metric);
    entries.emplace_back(metric, record.is_object() ? record : item);
  }
  if (entries.empty() && metrics.is_object())
    for (const auto& [key, record] : metrics.items())
      if (record.is_object()) entries.emplace_back(key, record);
  if (entries.empty()) return section_card("Development areas · league percentiles", _empty("Diagnosis metrics"));
  std::string rows;
  for (const auto& [key, record] : entries) {
    const std::string name = _humanize_key(key);
    const auto p = _as_float(jget(record, "league_percentile"));
    // The percentile can have a status of its own; without one the badge repeats the status of the
    // metric.
    std::string percentile_status = plain_text(jget(record, "league_percentile_status"));
    if (percentile_status.empty()) percentile_status = plain_text(jget(record, "status"));
    // The clamp is for the bar alone, which keeps its CSS width between 0 and 100 per cent. The
    // text beside it prints the percentile as stored, and a missing one gives an empty bar with
    // the word "unavailable".
    const double width = p ? std::clamp(*p, 0.0, 100.0) : 0.0;
    rows += "<tr><td>" + _esc(name) + "</td><td class=\"num\">" + _esc(_tr_number(jget(record, "value"), 1)) + "</td><td>" +
            _status_cell(plain_text(jget(record, "status"))) + "</td><td>" +
            _esc(p ? readable::percentile(*p) : std::string("unavailable")) + " " + _badge(percentile_status) +
            "<div class=\"bar\"><span style=\"width:" + format_fixed(width, 1) + "%\"></span></div></td></tr>";
  }
  return section_card("Development areas · league percentiles",
              "<div class=\"table-wrap\"><table><thead><tr><th>Metric</th><th class=\"num\">Value</th><th>Status</th><th>League "
              "percentile</th></tr></thead><tbody>" +
                  rows + "</tbody></table></div>");
}

// A change-plan item: a template change, or the coach's chosen PlanOption named by its setting.
std::string change_item(const Json& item) {
  // The presence of "name" decides which of the two shapes this is. Both strings are escaped in
  // their branch, so the line at the end joins them as finished HTML.
  std::string name, reason;
  if (jfind(item, "name")) {
    name = field(item, "name");
    reason = field(item, "reason");
  } else {
    name = field(item, "fm_setting");
    // The expected effect is a list or a single value; an empty list shows a dash, so the
    // separator before it does not hang.
    const Json& effect = jget(item, "expected_effect");
    if (effect.is_array()) {
      std::vector<std::string> parts;
      for (const Json& e : effect) parts.push_back(plain_text(e));
      reason = parts.empty() ? "—" : _esc(join(parts, ", "));
    } else {
      reason = _e(effect);
    }
  }
  return "<li>" + name + " — " + reason + " " + _badge(plain_text(jget(item, "instruction_status"))) + "</li>";
}

// The run's own change_plan.json wins over the copy inside the diagnosis. A file that was read but
// is not an object, or is empty, gives the empty card and does not fall back to that copy.
std::string change_plan_card(const fs::path& run_dir, const Json& diagnosis) {
  Json plan;
  if (const auto doc = _read_json(run_dir / "change_plan.json"))
    plan = *doc;
  else
    plan = jget(diagnosis, "change_plan");
  if (!plan.is_object() || plan.empty()) return section_card("Change plan", _empty("change_plan.json"));
  std::string body;
  if (!blank(jget(plan, "reason"))) body += muted(field(plan, "reason"));
  const Json& changes = list_of(plan, "changes");
  if (changes.empty()) {
    body += "<p class=\"empty\">No changes recommended.</p>";
  } else {
    body += "<ul>";
    for (const Json& c : changes) body += change_item(c);
    body += "</ul>";
  }
  // The same items as above, kept folded under their own heading so that an idea is not taken for
  // a recommendation.
  if (const Json& ideas = list_of(plan, "ideas_to_test"); !ideas.empty()) {
    body += "<details><summary>Ideas to test (not recommended)</summary><ul>";
    for (const Json& c : ideas) body += change_item(c);
    body += "</ul></details>";
  }
  const std::string decision = plain_text(jget(plan, "decision"));
  return section_card("Change plan · " + std::string(label_of(GATE_VERDICT_WORDS, decision, "Not enough matches yet")), body);
}

// Puts the opponent's summary, recent form, briefing and suggestions into one section. Of the
// helpers from vantor_cards.hpp the summary is escaped here as plain text, while the other two
// results are inserted as HTML.
std::string next_opponent_card(const Json& plan, const fs::path& run_dir) {
  if (!plan.is_object()) return section_card("Next opponent plan", _empty("match_plan.json"), "card vt");
  // The name at the top of the plan is preferred, with the one inside its match plan as fallback.
  std::string name = plain_text(jget(plan, "opponent_name"));
  if (name.empty()) name = plain_text(jget(jget(plan, "match_plan"), "opponent"));
  std::string body = "<p><b>" + _esc(name) + "</b> " + _esc(_tr_date(jget(jget(plan, "fixture"), "date"))) + "</p>";
  body += "<p>" + _esc(_opponent_summary(plan)) + "</p>" + _opponent_recent(plan, run_dir) + _briefing_card(plan);
  std::string suggestions;
  for (const Json& s : list_of(plan, "suggestions")) suggestions += "<li>" + _e(s) + "</li>";
  if (!suggestions.empty()) body += "<ul>" + suggestions + "</ul>";
  return section_card("Next opponent plan", body, "card vt");
}

// An accepted change as the manager reads it: what changed and when in the game, what the watched numbers
// say since, and the numbers before and after. One entry per decision: its earlier evaluations are the
// history of the file, not repeated here.
std::string experiments_html(const Json& experiments, const std::string& pending) {
  // Starting from the pending block puts a change accepted since the analysis above those already
  // followed.
  std::string out = pending;
  for (const Json& item : list_of(experiments, "items")) {
    if (!item.is_object()) continue;
    const std::string change = _plain_change(jget(item, "cause_id"));
    out += "<div class=\"experiment\"><p><b>" + _esc(change.empty() ? std::string("Accepted change") : change) + "</b>";
    if (const Json& day = jget(item, "started_game_date"); day.is_string())
      out += " <span class=\"muted\"><span>Accepted</span> · <span>" + _esc("in the game " + _tr_date(day)) + "</span></span>";
    out += "</p>";
    const std::string outcome = plain_text(jget(item, "outcome"));
    const Json& after = jget(item, "after");
    std::string said;
    // The missing date is tested first, because without it an outcome has no starting point. The
    // last branch takes any outcome not named above, INSUFFICIENT_SAMPLE among them, and says how
    // many matches have been played, such as "2 of 5 played."
    if (!jget(item, "started_game_date").is_string())
      said = "The decision has no game date, so it cannot be followed.";
    else if (outcome == "IMPROVED")
      said = "The watched numbers improved since the change.";
    else if (outcome == "WORSE")
      said = "The watched numbers got worse since the change.";
    else if (outcome == "NO_CLEAR_EFFECT")
      said = "No clear effect on the watched numbers since the change.";
    else
      said = "Too few league matches since the change to judge it: " + count_text(jget(after, "n")) + " of " +
             count_text(jget(item, "review_after_matches")) + " played.";
    out += "<p>" + _esc(said) + "</p>";
    // Left out for INSUFFICIENT_SAMPLE, whose sentence already says that too few matches were
    // played.
    if (jbool_or(item, "provisional", false) && outcome != "INSUFFICIENT_SAMPLE" && !said.empty())
      out += muted(_esc("Provisional: fewer than " + count_text(jget(item, "conclusive_matches")) +
                        " league matches since the change."));
    std::string rows;
    const Json& before_means = jget(jget(item, "before"), "means");
    const Json& after_means = jget(after, "means");
    // Holds labels, not keys, because two keys can carry the same label in FINDING_METRICS.
    std::set<std::string> shown;
    for (const Json& m : list_of(item, "watch_metrics")) {
      // The key is tried as written and then with "_per_match", so a watched "shots" finds "shots
      // per match". A key unknown in both forms is put into words directly.
      const std::string metric = plain_text(m);
      const FindingMetric* known = finding_metric(metric);
      if (!known) known = finding_metric(metric + "_per_match");
      const std::string label = known ? std::string(known->label) : readable::key_words(metric);
      // A number the save does not give on either side, or one watched under two keys, is one row or none.
      if ((jget(before_means, metric).is_null() && jget(after_means, metric).is_null()) || !shown.insert(label).second)
        continue;
      // A side without its number says why in words: no match on it yet, or the save does not give it.
      auto cell = [&](const Json& means, const Json& side) {
        // An absent "n" counts as 0 here and so reads "no match yet"; "not in the save" needs a
        // side that has matches but lacks this number.
        const Json& v = jget(means, metric);
        if (!v.is_null()) return readable::value(v);
        return std::string(jnum_or(side, "n", 0) == 0 ? "no match yet" : "not in the save");
      };
      rows += "<tr><td>" + _esc(label) + "</td><td class=\"num\">" + _esc(cell(before_means, jget(item, "before"))) +
              "</td><td class=\"num\">" + _esc(cell(after_means, after)) + "</td></tr>";
    }
    // The row with the match counts is added only under real rows, so a change without any known
    // number gets its sentence and no table.
    if (!rows.empty())
      out += "<div class=\"table-wrap\"><table><thead><tr><th>Watched number</th><th class=\"num\">Before the change</th>"
             "<th class=\"num\">Since the change</th></tr></thead><tbody>" +
             rows + "<tr><td>League matches</td><td class=\"num\">" + _esc(count_text(jget(jget(item, "before"), "n"))) +
             "</td><td class=\"num\">" + _esc(count_text(jget(after, "n"))) + "</td></tr></tbody></table></div>";
    out += "</div>";
  }
  if (const Json& warning = jget(experiments, "warning"); warning.is_string()) out += "<p class=\"notice\">" + _e(warning) + "</p>";
  // Shown when there is no pending change, no followed one and no warning, since any of these has
  // already filled the text.
  if (out.empty()) out = "<p class=\"empty\">No accepted change is being followed yet.</p>";
  return out;
}

// The coach's call accepted since the last analysis, which follows only the changes accepted before it ran:
// the next analysis starts following it. Nothing once an analysis follows it, or when the call stands otherwise.
std::string accepted_pending(const fs::path& run_dir, const Json& experiments) {
  // Both the standing decision and the plan it was made on are needed, and the decision must be
  // exactly "Accepted"; otherwise nothing is shown.
  const auto decided = standing_decision(run_dir);
  const auto plan = decided_plan(run_dir);
  if (!decided || !plan || decided->word != "Accepted") return {};
  // The change is compared with each followed item's cause_id in its raw form. Comparing the
  // wording from _plain_change could let two different settings look alike.
  for (const Json& item : list_of(experiments, "items"))
    if (plain_text(jget(item, "cause_id")) == plan->change) return {};
  return "<div class=\"experiment\"><p><b>" + _esc(_plain_change(Json(plan->change))) +
         "</b> <span class=\"muted\"><span>Accepted</span> · <span>" + _esc(decided->when) + "</span></span></p><p>" +
         _esc("The next analysis starts following it: the watched numbers before the change and since.") + "</p></div>";
}

// Writes the sections that explain the diagnosis, from the recommendation down to the experiments.
// In the user's view several parts without data disappear; the developer's view keeps them with a
// note. The pending argument is finished HTML from accepted_pending.
std::string detail_cards(const Json& diagnosis, const Json& match_plan, const Json& plan, const std::string& pending) {
  // The coach's call is this week's recommendation; the empty text would contradict it.
  const std::string lead = plain_text(jget(jget(plan, "change"), "fm_setting"));
  std::string out = section_card(
      "Recommendations · seven-field explanation",
      lead.empty() ? "<p class=\"empty\">No structured recommendation was generated; insufficient evidence remains "
                     "unavailable.</p>"
                   : "<p>This week's recommendation is the coach's call: <a href=\"#coach-call\">" +
                         _esc(_plain_change(Json(lead))) + "</a></p>");
  std::string causes;
  for (const Json& c : list_of(diagnosis, "causes")) {
    if (!c.is_object()) continue;
    // A copy, because a cause without a symptom is named by its id instead. The empty array needs
    // its own test, as blank does not cover it.
    Json label = jget(c, "symptom");
    if (blank(label) || (label.is_array() && label.empty())) label = jget(c, "id");
    std::string label_text;
    if (label.is_array()) {
      std::vector<std::string> parts;
      for (const Json& l : label) parts.push_back(plain_text(l));
      label_text = _esc(join(parts, ", "));
    } else {
      label_text = _e(label);
    }
    // No evidence recorded at all reads as nothing in the user's view, not as "evidence: —".
    const Json& evidence = jget(c, "evidence");
    causes += "<div>" + label_text + ": " + field(c, "reason") +
              (evidence.is_null() && !_dev_labels() ? std::string() : " · evidence: " + cause_evidence(evidence)) + " " +
              _badge(plain_text(jget(c, "status"))) + "</div>";
  }
  if (causes.empty()) causes = "<p class=\"empty\">Not evaluable: no supported cause records were generated.</p>";
  // The decision buttons stand in the coach's call they decide.
  out += section_card("Verdict, causes and evidence", causes);

  std::string not_evaluable;
  // Each item is copied before its missing measures are put into words, because the diagnosis is
  // shared and must not be altered.
  for (const Json& item : list_of(diagnosis, "not_evaluable")) {
    Json shown = item;
    if (Json* missing = shown.is_object() && shown.contains("missing") ? &shown["missing"] : nullptr; missing && missing->is_array())
      for (Json& m : *missing) m = measure_name(m);
    not_evaluable += "<div>" + _e(shown) + "</div>";
  }
  out += section_card("Not evaluable",
              not_evaluable.empty() ? "<p class=\"empty\">No not-evaluable items were supplied.</p>" : not_evaluable);

  // The user's view leaves out a part no analysis fills (or this one did not): a heading over "not yet
  // generated" tells a manager nothing. The developer's view keeps every part with what it lacks.
  const bool dev = _dev_labels();
  const std::string nothing = "<p class=\"empty\">Not yet generated</p>";
  // In the user's view an empty result means there is no such part, and the caller joins the two
  // results and drops the whole card when both are empty. The map's values are not printed, just
  // its keys.
  auto names = [&](const char* title, const char* key) {
    std::string lines;
    if (const Json& map = jget(match_plan, key); map.is_object())
      for (const auto& [name, value] : map.items()) lines += "<div>" + _esc(readable::code_heading(name)) + "</div>";
    if (lines.empty() && !dev) return std::string();
    return "<h3>" + std::string(title) + "</h3>" + (lines.empty() ? nothing : lines);
  };
  if (const std::string opponent = names("Axes", "axes") + names("Flags", "flags"); dev)
    out += section_card("Opponent axes, flags and scenarios",
                        opponent + "<h3>Scenarios</h3>" + nothing + "<h3>Training focus</h3>" + nothing);
  else if (!opponent.empty())
    out += section_card("Opponent axes and flags", opponent);

  std::string families;
  for (const Json& f : list_of(diagnosis, "families")) {
    if (!f.is_object()) continue;
    const Json* name = jfind(f, "name");
    if (!name) name = jfind(f, "id");
    // The state is taken from "status", then "state", and last from the boolean finding. The fired
    // codes are reworded before that last step, so a family that has both keeps its recorded
    // state.
    std::string state = plain_text(jget(f, "status"));
    if (state.empty()) state = plain_text(jget(f, "state"));
    // One column, one vocabulary: a fired statistical family is a finding like a fired cause.
    if (state == "fires") state = "finding";
    else if (state == "not_fires" || state == "not_fired") state = "no finding";
    // A family the diagnosis judged carries whether it found anything, not a state of its own.
    if (const Json& finding = jget(f, "finding"); state.empty() && finding.is_boolean())
      state = finding.get<bool>() ? "finding" : "no finding";
    // The specific reason for not being evaluable is preferred, and a blank one gives way to the
    // general reason.
    const Json* reason = jfind(f, "not_evaluable_reason");
    if (!reason || blank(*reason)) reason = jfind(f, "reason");
    families += "<tr><td>" + _e(name ? *name : Json()) + "</td><td>" + _status_cell(state) + "</td><td>" +
                _e(reason ? *reason : Json()) + "</td></tr>";
  }
  if (families.empty() && dev) families = "<tr><td colspan=\"3\">Not yet generated</td></tr>";
  if (!families.empty())
    out += section_card("Diagnosis families", "<div class=\"table-wrap\"><table><thead><tr><th>Family</th><th>State</th>"
                                              "<th>Reason</th></tr></thead><tbody>" +
                                                  families + "</tbody></table></div>");

  std::string findings;
  std::vector<std::string> not_given;
  const Json& stat_list = list_of(jget(diagnosis, "stat_findings"), "findings");
  for (const Json& f : stat_list) {
    // The whole list is passed along with the finding, as a repeated figure can be recognised only
    // against the others.
    if (!f.is_object() || same_figure_shown(f, stat_list)) continue;
    const std::string metric = plain_text(jget(f, "metric"));
    // An empty text means there is no percentile to show. The user's view uses that below,
    // together with a null value, to decide that the save does not give the figure.
    const std::string evidence = _pctl(jget(f, "percentile"));
    const std::string_view own = own_figure_label(metric);
    if (dev) {
      findings += "<div>" + (own.empty() ? field(f, "metric") : _esc(own)) + ": " + field(f, "classification") + " · " +
                  (evidence.empty() ? _e(nullptr) : _esc(evidence)) + " " + _badge(plain_text(jget(f, "status"))) + "</div>";
      continue;
    }
    // A figure the save does not give is named once below the list, not shown as a verdict with a dash.
    if (jget(f, "value").is_null() && evidence.empty()) {
      not_given.push_back(own.empty() ? readable::code_words(metric) : std::string(own));
      continue;
    }
    const std::string cls = plain_text(jget(f, "classification"));
    const std::string_view words = label_of(FINDING_CLASS_WORDS, cls);
    findings += "<div><span>" + _esc(own.empty() ? readable::code_words(metric) : std::string(own)) + "</span>: <span>" +
                _esc(words.empty() ? readable::code_words(cls) : std::string(words)) + "</span>" +
                (evidence.empty() ? std::string() : " · <span>" + _esc(evidence) + "</span>") + " " +
                _badge(plain_text(jget(f, "status"))) + "</div>";
  }
  // Added before the card is tested for content, so a diagnosis whose figures are all absent still
  // gets its card, with this sentence in it.
  if (!not_given.empty()) findings += muted(_esc("The save does not give: " + join(not_given, ", ") + "."));
  // A part of the team analysis it did not make: the user's view says why as the other pages do.
  auto missing = [&](const char* key) {
    return dev ? "<p class=\"empty\">Not yet generated · " + std::string(key) + "</p> " + _badge("unavailable")
               : _empty(std::string("diagnosis.json ? ") + key);
  };
  if (!findings.empty() || dev)
    out += section_card("Statistical findings and diagnosis chain", findings.empty() ? missing("stat_findings") : findings);

  const Json* luck = jfind(diagnosis, "luck");
  out += section_card("Luck versus process", luck ? _luck_html(*luck) + " " + _badge("save_consistent") : missing("luck"));
  const Json* experiments = jfind(diagnosis, "experiments");
  // A pending change is shown even when the diagnosis has no experiments record; otherwise an
  // acceptance made just now would seem lost.
  out += section_card("Experiments", experiments ? experiments_html(*experiments, pending)
                                    : !pending.empty() ? pending
                                                       : missing("experiments"));
  // Parts no analysis makes yet: shown only to the developer.
  if (dev)
    for (const char* title : {"FM structural check", "Opponent shapes", "Weakness proxies", "Set-piece line"})
      out += section_card(title, std::string(title) == "FM structural check" ? missing("fm_structural_check")
                                                                             : nothing + " " + _badge("unavailable"));
  return out;
}

}  // namespace

// Puts the page together in the fixed order of the body lines below. The early read of the team
// table holds run_dir by reference, so it must end while this call is still running. The typed
// argument is handed on to the tactic declaration form.
std::string _vantor(const fs::path& run_dir, const QueryMap* typed) {
  const std::string head =
      "<div class=\"topline\"><div><p class=\"muted\">Tactical diagnosis · opposition analysis · match plan</p>"
      "<h1>VANTOR</h1></div>" +
      _refresh_form() + "</div>";
  // Without a diagnosis the page ends here, before the table read is started and before the other
  // records are opened. A failed step is named where there is one; otherwise the card says there
  // is not enough data.
  const auto diagnosis_doc = shared_record(run_dir / "diagnosis.json");
  if (diagnosis_doc->empty())
    return head +
           section_card("Is the tactic working?",
                        failed_step_making(run_dir, "diagnosis.json") ? failed_step_empty(run_dir, "diagnosis.json")
                                                                       : "<p>Not enough data yet.</p>",
                        "card vt") +
           _evidence_details("<section class=\"card\">" + _empty("diagnosis.json") + "</section>");
  // From here on the records are plain references into documents owned by the pointers beside
  // them. Those pointers have to stay in scope until the page is returned.
  const Json& diagnosis = *diagnosis_doc;
  // The match charts' table is read beside the cards before them (a second reader waits for the same read).
  auto team_stats = beside(carry_read_context([&run_dir] { _read_team_stats(run_dir); }));
  const auto tactics_doc = shared_record(run_dir / "tactics.json");
  const Json& tactic = current_tactic(diagnosis, *tactics_doc);
  static const Json none;
  const auto plan_doc = _read_json_shared(run_dir / "vantor_plan.json");
  // A plan that is missing or not an object becomes null, which _vantor_verdict takes as having no
  // plan, so the season gate answers.
  const Json& plan = plan_doc && plan_doc->is_object() ? *plan_doc : none;
  const auto match_doc = shared_record(run_dir / "match_plan.json");
  const Json& match_plan = match_doc->empty() ? none : *match_doc;

  std::string body;
  // The line about the season appears only when the split names its start. The part about excluded
  // matches is added for a count other than zero.
  const Json& split = jget(diagnosis, "current_season_split");
  if (!blank(jget(split, "season_start"))) {
    std::string line = "Current season from " + plain_text(jget(split, "season_start")) + " (save fixture calendar): " +
                       number_text(jget(split, "matches_kept")) + " " +
                       noun_of(jget(split, "matches_kept"), "league match", "league matches") + " analysed";
    if (const auto excluded = _as_float(jget(split, "earlier_matches_excluded")); excluded && *excluded != 0)
      line += "; " + whole_text(*excluded) + " earlier-season matches left out";
    body += muted(_esc(line + "."));
  }
  body += "<p><a class=\"button\" href=\"/tactics\">Open the tactics board</a></p>";
  body += _tactic_usage_card(diagnosis);
  if (tactic.is_object())
    // The tactic's name as the manager typed it: no language's capitals (a Turkish heading would dot its i).
    body += "<section class=\"card\"><h2>" + _esc("Current tactic role names") + " · <span lang=\"\">" +
            _esc(plain_text(jget(tactic, "name"))) + "</span></h2>" + _tactic_role_lines(jget(tactic, "slots")) + "</section>";
  body += _tactic_declaration(run_dir, typed);
  body += role_execution_card(run_dir, tactic);
  body += team_diagnosis_card(diagnosis);
  body += gate_areas_card(diagnosis);
  body += development_card(diagnosis);
  body += change_plan_card(run_dir, diagnosis);
  body += _coach_call(run_dir);
  // Depends on the plan file having been read, not on its status, so an unavailable call still
  // leaves the share section on the page.
  if (plan_doc) body += share_section();
  body += _match_charts(run_dir);
  body += next_opponent_card(match_plan, run_dir);
  static const Json no_plan = Json::object();
  body += _set_piece_card(diagnosis, match_plan.is_object() ? match_plan : no_plan,  // both lvalues: no copy
                          _roster(run_dir));
  // An unavailable plan is passed as null, so the recommendation section does not point to a
  // change that the coach's call did not make.
  body += detail_cards(diagnosis, match_plan, plan.is_object() && plain_text(jget(plan, "status")) != "unavailable" ? plan : none,
                       accepted_pending(run_dir, jget(diagnosis, "experiments")));

  // Computed once from the same two records as the summary card and handed to the dashboard, which
  // keeps both headlines the same.
  const std::string verdict = _vantor_verdict(diagnosis, plan);
  const std::string dash = vantor(run_dir, verdict);
  const bool dev = _dev_labels();
  std::string page = head;
  // The summary card steps in when the dashboard came back empty. The developer's view shows both.
  if (dev || dash.empty()) page += _vantor_summary_card(diagnosis, plan);
  page += dash;
  page += dev ? _evidence_details(body) : _front_and_more(body, VANTOR_FRONT());
  return page;
}

// Connects the paths to their builders; the screens are reachable only after this has run. The
// opponent screen takes the first "opp" value of the query, and a missing or empty one becomes an
// empty string.
void install_vantor_pages() {
  register_screen("/vantor",
                  [](const fs::path& served, const QueryMap&, const PageState& page) { return _vantor(served, page.typed); });
  register_action("/decision", _decision_action);
  register_screen("/opponent", [](const fs::path& served, const QueryMap& query, const PageState&) {
    const auto it = query.find("opp");
    return _opponent_page(served, it == query.end() || it->second.empty() ? std::string() : it->second.front());
  });
}

}  // namespace fmk::ui
