// The squad lens's main screen: gaps first, then the weekly report, the eleven, the depth table and the
// supporting cards, most of them folded in the user view.
#include "fm_kestry/ui/orrel_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/squad/report.hpp"
#include "fm_kestry/staff/staff.hpp"
#include "fm_kestry/ui/board.hpp"
#include "fm_kestry/ui/club_pages.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/frame.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/our_players.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/role_lines.hpp"
#include "fm_kestry/ui/screens.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

namespace {

// Only null and the empty string count as blank. Zero, false and empty containers are values, so
// first_of stops at them and does not look at its later keys.
bool blank(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

// The first of the named fields that holds something.
const Json& first_of(const Json& rec, std::initializer_list<std::string_view> keys) {
  // The result is a reference, either into the record or to this static null. It must not outlive
  // the record, and callers can test it for null without handling a pointer.
  static const Json none;
  for (auto k : keys)
    if (const Json* v = jfind(rec, k); v && !blank(*v)) return *v;
  return none;
}

std::string text(const Json& v) { return v.is_null() ? std::string() : readable::value(v); }
// "+1.25" / "-3.34", as the weekly report writes a change.
std::string signed_text(double v) { return (v >= 0 ? "+" : "") + format_fixed(v, 2); }


// A shared masked copy of the run file; null when missing or not JSON.
std::shared_ptr<const Json> read(const fs::path& file) {
  // Missing files share one null document, so the returned pointer can be dereferenced without a
  // check. Callers must hold the pointer for as long as they use references into the document.
  static const auto none = std::make_shared<const Json>(nullptr);
  auto doc = _read_json_shared(file);
  return doc ? doc : none;
}

// Of the formation report, what the structure card reads: the current tactic, and each top formation's
// name, score and status (each also carries its whole report).
std::shared_ptr<const Json> builder_summary(const fs::path& run_dir) {
  static const auto none = std::make_shared<const Json>(nullptr);
  // The filter keeps the report's bulk out of memory. Depth 1 picks the two top keys and depth 3
  // the fields that structure_card reads from each formation; the other depths pass. A further
  // field shown for a top formation must be let through here too.
  auto doc = _read_json_view_shared(run_dir / "tactic_builder.json", "squad structure", [](int depth, std::string_view key) {
    if (depth == 1) return key == "current_tactic" || key == "top_three";
    if (depth == 3) return key == "name" || key == "score" || key == "status";
    return true;
  });
  return doc ? doc : none;
}

// A container counts by having entries and any other value by being truthy, so an empty object
// left by a report is treated like a missing one.
bool has_content(const Json& v) { return (v.is_object() || v.is_array()) ? !v.empty() : truthy(v); }

// The title is escaped here but the inner text is inserted as markup, so callers must escape their
// own values before passing them.
std::string card(const std::string& title, const std::string& inner, std::string_view cls = "card") {
  return "<section class=\"" + std::string(cls) + "\"><h2>" + _esc(title) + "</h2>" + inner + "</section>";
}

std::string empty_line(std::string_view t) { return "<p class=\"empty\">" + _esc(t) + "</p>"; }

// The contract decisions as a manager reads them; the full records stay in the developer view.
std::string contract_actions_table(const fs::path& run_dir, const Json& actions) {
  // An empty string means there is no table, and the caller puts its own "Not yet generated" line
  // in its place.
  if (!actions.is_array() || actions.empty()) return {};
  // The squad is indexed by player id so that each action can borrow position and age. The entries
  // are moved in rather than copied, and the first entry wins if an id occurs twice. The key text
  // is made before emplace moves the entry that id refers to.
  std::map<std::string, Json> squad;
  for (Json& p : _squad_entries(run_dir))
    if (const Json& id = jget(p, "player_id"); !id.is_null()) squad.emplace(_id_text(id), std::move(p));
  // The soonest contract end first: a deal that runs out this month comes before a renewal due in two years.
  std::vector<const Json*> ordered;
  for (const Json& a : actions)
    if (a.is_object()) ordered.push_back(&a);
  // Only the first ten characters are compared, which orders year-first dates correctly as text
  // and ignores a time after them. A missing end counts as "9999" and goes last; equal dates keep
  // the order of the plan.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Json* x, const Json* y) {
    return jstr_or(*x, "contract_end", "9999").substr(0, 10) < jstr_or(*y, "contract_end", "9999").substr(0, 10);
  });
  const availability::Roster roster = _roster(run_dir);
  std::string rows;
  for (const Json* ap : ordered) {
    const Json& a = *ap;
    const auto it = squad.find(_id_text(jget(a, "player_id")));
    // A player who is not in the squad list is read from the action record itself, so his row
    // still appears, with a dash for the position or age it does not carry.
    const Json& who = it == squad.end() ? a : it->second;
    const Json& naturals = jget(who, "natural_positions");
    const std::string position = naturals.is_array() && !naturals.empty() ? _position_label(naturals[0]) : "—";
    const Json& age = jget(who, "age");
    const Json& wage = jget(a, "wage");
    // The action text is chosen in order: an expired contract replaces it, then the line about
    // leaving for free, and only then is an ordinary note added in brackets. The first two
    // overwrite the action code's words because they say more than the code does.
    std::string action = _humanize_key(to_lower(jstr_or(a, "action", "")));
    const auto note = jstr(a, "note");
    if (note && *note == "Contract has already expired.") {
      action = *note;
    } else if (const auto free_on = jstr(a, "leaves_free_on"); free_on && jstr_or(a, "action", "") != "LET_RUN") {
      // Ends before the next window: renewed now, or gone for nothing.
      const std::string line = availability::leaves_free_line(*free_on);
      // The shared line is written to stand inside a sentence, as in the weekly card, so its first
      // letter is raised here where it opens a cell. The cast to unsigned char matters: toupper is
      // undefined for a negative char.
      action = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0]))) + line.substr(1);
    } else if (note) {
      action += " (" + *note + ")";
    }
    rows += "<tr><td>" + _player_html(roster, _id_text(jget(a, "player_id")), jstr_or(a, "name", "—")) + "</td><td>" + _esc(position) + "</td><td class=\"num\">" +
            (age.is_number() ? _esc(readable::number(age.get<double>(), 0)) : "—") + "</td><td>" +
            _esc(_tr_date(jget(a, "contract_end"))) + "</td><td class=\"num\">" +
            (wage.is_number() ? _esc(readable::money(wage.get<double>(), "/wk")) : "unavailable") + "</td><td>" +
            _esc(action) + "</td></tr>";
  }
  std::string html = "<div class=\"table-wrap\"><table><thead><tr><th>Player</th><th>Position</th><th>Age</th>"
                     "<th>Contract ends</th><th>Wage per week</th><th>Suggested action</th></tr></thead><tbody>" +
                     rows + "</tbody></table></div>";
  // The developer view lists the raw actions, in the file's order and including entries that the
  // table skipped for not being objects.
  if (_dev_labels()) {
    std::string detail;
    for (const Json& a : actions) detail += _e(a);
    html += "<details><summary>More detail</summary>" + detail + "</details>";
  }
  return html;
}

// The succession gaps sent to KESTRY: where, by when and why, without the file's own fields.
std::string requests_table(const Json& requests) {
  std::string rows;
  for (const Json& r : requests) {
    if (!r.is_object()) continue;
    const Json& by = jget(r, "needed_by");
    std::vector<std::string> why;
    // Evidence is preferred and reason is read only when evidence is no list or an empty one. The
    // first filled list ends the search even if none of its entries is usable text, and the cell
    // then says "unavailable".
    for (const char* key : {"evidence", "reason"})
      if (const Json& list = jget(r, key); list.is_array() && !list.empty()) {
        for (const Json& x : list)
          if (x.is_string() && !x.get<std::string>().empty()) why.push_back(x.get<std::string>());
        break;
      }
    rows += "<tr><td>" + _esc(squad::need_name(r)) + "</td><td>" +
            _esc(blank(by) ? std::string("unavailable") : text(by)) + "</td><td>" +
            _esc(why.empty() ? std::string("unavailable") : join(why, " ")) + "</td></tr>";
  }
  return "<p class=\"small muted\">" + _esc("ORREL's needs in order; each is sent to KESTRY, whose answers are on its page.") +
         "</p><div class=\"table-wrap\"><table><tr><th>Need</th><th>Needed by</th><th>Reason</th></tr>" + rows +
         "</table></div>";
}

// Lower ranks come first. The text is upper-cased before the lookup, so "high" and "HIGH" both
// give 1, and an unknown or missing severity gives 99 and sorts behind everything known. gaps_card
// relies on rank 0 meaning critical only.
int risk_rank(const Json& rec) {
  static const std::map<std::string, int> order{{"CRITICAL", 0}, {"HIGH", 1}, {"WATCH", 2},
                                                {"MEDIUM", 3},   {"LOW", 4},  {"POSITIVE", 5}};
  const auto it = order.find(to_upper(text(first_of(rec, {"severity", "risk"}))));
  return it == order.end() ? 99 : it->second;
}

// A point in the units of the pitch drawing's viewBox, with y growing downwards.
struct Pt {
  double x, y;
};

// Our goal is at the bottom: the goalkeeper stands at y 262 and the striker at y 35. Each code has
// one spot on the pitch's 520 wide drawing; _pitch spreads players who share a code around it.
Pt eleven_xy(const std::string& code) {
  static const std::map<std::string, Pt> xy{{"GK", {260, 262}},  {"DL", {90, 205}},  {"DC", {260, 210}}, {"DR", {430, 205}},
                                            {"WBL", {100, 210}}, {"WBR", {420, 210}}, {"DM", {260, 160}}, {"ML", {120, 135}},
                                            {"MC", {260, 120}},  {"MR", {400, 135}}, {"AML", {120, 75}}, {"AMC", {260, 75}},
                                            {"AMR", {400, 75}},  {"ST", {260, 35}}};
  // An unknown code lands on the MC spot, so the player is still drawn instead of being lost.
  const auto it = xy.find(code);
  return it == xy.end() ? Pt{260, 120} : it->second;
}

// The first n code points.
std::string cut(const std::string& s, size_t n) {
  // Cutting by code points rather than bytes keeps an accented letter whole; a cut in the middle
  // of one would leave invalid UTF-8 in the page.
  std::u32string u = to_u32(s);
  if (u.size() > n) u.resize(n);
  return to_utf8(u);
}

// This format writes whole coordinates without trailing zeros, which keeps the SVG attributes
// short.
std::string num(double v) { return format_g(v, 10); }

// The gaps card and the loan notes set aside from it.
std::pair<std::string, std::string> gaps_card(const Json& report) {
  // The older field name "gaps" is read only when "risks" is not a list. An empty "risks" list is
  // taken as an answer and does not fall back.
  const Json* list = jfind(report, "risks");
  if (!list || !list->is_array()) list = jfind(report, "gaps");
  std::vector<const Json*> rest, loans;
  if (list && list->is_array())
    for (const Json& r : *list) {
      // Loan returns are set apart before sorting, so they neither use up one of the three places
      // nor hide a real gap at the same position.
      if (!r.is_object()) continue;
      (text(first_of(r, {"what", "type"})) == "LOAN_RETURN_CONGESTION" ? loans : rest).push_back(&r);
    }
  // The most severe risk must come first for two reasons: the loop stops at the first risk that is
  // not critical once three places are listed, and it keeps only the first line for each place.
  // Equal ranks stay in the report's order.
  std::stable_sort(rest.begin(), rest.end(), [](const Json* a, const Json* b) { return risk_rank(*a) < risk_rank(*b); });
  std::set<std::string> taken;
  std::string lines;
  // With two critical places and five high ones, three lines are shown; with four critical places,
  // all four are. Duplicates do not count towards the limit, because it looks at the set of places
  // and not at the rows read.
  for (const Json* r : rest) {
    // Three gaps at most, but never fewer than the critical positions the page's tile counts.
    if (taken.size() >= 3 && risk_rank(*r) > 0) break;
    const Json& place = first_of(*r, {"position_label", "slot", "position", "what"});
    // The place is casefolded, so two spellings that differ only in capitals count as one. When a
    // risk names no position its type stands in, which gives one line for each kind of squad-wide
    // risk.
    const std::string key = casefold(text(place));
    if (!taken.insert(key).second) continue;
    std::string label = _position_label(place);
    if (label.empty()) label = "Squad area unavailable";
    lines += "<li><b>" + _esc(label) + "</b> · " + _esc(_squad_reason_label(*r));
    // The timing field can be text, a list or a nested record, which is why it goes through
    // _plain_summary rather than text.
    const std::string when = _plain_summary(first_of(*r, {"when", "horizon", "timing"}));
    if (!when.empty()) lines += " · When: " + _esc(when);
    lines += "</li>";
  }
  // An empty list has two wordings: if the report itself failed, the page says so through the
  // report's own empty message; otherwise it states that no risks are recorded.
  std::string gaps = "<section class=\"card ol\"><h2>Where will the squad have gaps?</h2>" +
                     (!lines.empty()                            ? "<ol>" + lines + "</ol>"
                      : failed_in_served("squad_report.json") ? _empty("squad_report.json")
                                                              : empty_line("No squad risk rows are recorded.")) +
                     "</section>";
  std::string notes;
  if (!loans.empty()) {
    std::string items;
    for (const Json* r : loans) {
      const std::string why = text(first_of(*r, {"why", "reason"}));
      std::string label = _position_label(first_of(*r, {"position_label", "slot", "position", "what"}));
      if (label.empty()) label = "Squad area unavailable";
      items += "<li><b>" + _esc(label) + "</b> · " + _esc(why) + "</li>";
    }
    notes = "<section><h2>Loan return evidence notes</h2>" + (items.empty() ? "" : "<ul>" + items + "</ul>") + "</section>";
  }
  // The two parts are returned separately because the gaps open the page while the loan notes go
  // with the cards further down.
  return {gaps, notes};
}

// "<b>Left-back</b> (Declan Yarwell injured until …): Plays instead in the next match: Ulrich Zellnecker …"
std::string absent_starter_line(const Json& position, const Json& starter, const Json& next, const availability::Roster& roster) {
  const std::string why = _next_match_why(next);
  return "<b>" + _esc(_position_label(position)) + "</b> (" +
         _player_html(roster, text(jget(starter, "player_id")), text(jget(starter, "name"))) + "): " +
         (next.is_object() ? "<span>Plays instead in the next match:</span> " +
                                 _player_html(roster, text(jget(next, "player_id")), text(jget(next, "name"))) +
                                 (why.empty() ? std::string() : " <small class=\"muted\">" + _esc(why) + "</small>")
                           : "<span>Nobody available for the next match at this position.</span>");
}

// Where the eleven for the next match starts another fit player than ORREL's best XI, both named and which
// is which ("Starter" on the squad page is the former).
std::string next_match_differences(const Json& report, const availability::Roster& roster) {
  // No names are compared here: a slot counts as different when the report gives it a
  // next_match_starter object. Slots without one, or without a starter, are passed over.
  std::vector<std::string> lines;
  for (const Json& s : jget(report, "best_xi")) {
    const Json& next = jget(s, "next_match_starter");
    const Json& st = jget(s, "starter");
    if (!next.is_object() || !st.is_object()) continue;
    lines.push_back("<li><b>" + _esc(_position_label(jget(s, "position"))) + "</b>: " +
                    _player_html(roster, text(jget(next, "player_id")), text(jget(next, "name"))) +
                    " <span>plays in the eleven for the next match;</span> " +
                    _player_html(roster, text(jget(st, "player_id")), text(jget(st, "name"))) +
                    " <span>is in ORREL's best XI on attributes.</span></li>");
  }
  // An empty string leaves the sentence and its list out altogether, so the card does not claim a
  // difference at zero positions.
  if (lines.empty()) return {};
  std::string html = "<p class=\"small\">" + _esc("The eleven for the next match (the coach's call) differs at " +
                                                   std::to_string(lines.size()) + (lines.size() == 1 ? " position:" : " positions:")) +
                     "</p><ul class=\"small\">";
  for (const auto& l : lines) html += l;
  return html + "</ul>";
}

// Renders the weekly report as four fixed groups. The three severity groups are filled from the
// risks, while the decisions are put together from several lists of the report.
std::string weekly_card(const Json& weekly, const availability::Roster& roster) {
  if (!has_content(weekly)) return card("Weekly manager report", _empty("squad_weekly.json"));
  // The report may sit under its own key or be the document itself; both are read the same way
  // from here on.
  const Json& rep = jfind(weekly, "report") && jget(weekly, "report").is_object() ? jget(weekly, "report") : weekly;
  const Json& health = jget(rep, "squad_health");
  const std::string status = jstr_or(health, "status", "unavailable");
  std::string inner = "<p>" + _badge(status) + " Squad health: " +
                      _value(jget(health, "value"), status, jstr_or(health, "evidence_class", "")) + "</p>";
  static const std::array<std::string_view, 4> groups{"CRITICAL", "WATCH", "POSITIVE", "DECISIONS_REQUIRED"};
  for (auto g : groups) {
    // Severities are matched exactly against the group's name. A risk with another severity, HIGH
    // for one, therefore appears in none of the groups.
    Json members = Json::array();
    for (const Json& r : jget(rep, "risks"))
      if (r.is_object() && text(jget(r, "severity")) == g) members.push_back(r);
    std::string title(g);
    std::replace(title.begin(), title.end(), '_', ' ');
    std::vector<std::string> lines;
    if (g == "DECISIONS_REQUIRED") {
      // The decisions the weekly report lists, in its order: the health change, the KESTRY requests, loan
      // recalls, renewals due and the personnel checks.
      const Json& health = jget(jget(rep, "squad_health"), "value");
      const Json& previous = jget(rep, "previous_health");
      // This line is added even without figures, so the decisions group is never empty. A health
      // of 71.5 after 70.25 reads +1.25; if either number is missing the change is "unavailable".
      lines.push_back(_esc("Squad health change since the last analysis: " +
                           (health.is_number() && previous.is_number()
                                ? signed_text(health.get<double>() - previous.get<double>())
                                : std::string("unavailable")) +
                           "."));
      lines.push_back(_esc(squad::kestry_requests_line(rep)));
      for (const Json& p : jget(rep, "loan_recalls"))
        lines.push_back(_esc("Loan recall:") + " " + _player_html(roster, text(jget(p, "player_id")), text(jget(p, "name"))));
      // Who plays in each absent starter's place, as the weekly report lists it.
      for (const Json& a : jget(rep, "absent_starters"))
        lines.push_back(absent_starter_line(jget(a, "position"), a, jget(a, "stand_in"), roster));
      for (const Json& a : jget(rep, "renewals_due")) {
        // An expired contract is no renewal due; one ending before the next window says so.
        const bool ended = jstr_or(a, "note", "") == "Contract has already expired.";
        const auto free_on = jstr(a, "leaves_free_on");
        // An expired contract is tested first, since a date for leaving free no longer helps
        // there. LET_RUN keeps its own words even when such a date exists.
        const std::string what = ended ? std::string("contract has already expired")
                                 : free_on && text(jget(a, "action")) != "LET_RUN" ? availability::leaves_free_line(*free_on)
                                                                                   : _humanize_key(to_lower(text(jget(a, "action"))));
        // "Renewal due" would be wrong both for a contract meant to run out and for one that has
        // already ended, so these two get the neutral label.
        lines.push_back(_esc(text(jget(a, "action")) == "LET_RUN" || ended ? "Contract:" : "Renewal due:") + " " +
                        _player_html(roster, text(jget(a, "player_id")), text(jget(a, "name"))) + " (" + _esc(what) + ")");
      }
      const Json& answers = jget(rep, "personnel_check_answers");
      // At most three checks are taken, and the list test guards the indexing when the field is
      // missing.
      for (size_t i = 0; answers.is_array() && i < answers.size() && i < 3; ++i)
        lines.push_back(_esc("Review the VANTOR personnel check: " + text(jget(answers[i], "answer"))));
      // The heading is written before the list is cut, so it gives the full count. With seven
      // decisions it says 7, four are shown, and the last line reads "and 3 more in the weekly
      // report".
      inner += "<h3>" + _esc(title) + " (" + std::to_string(lines.size()) + ")</h3>";
      if (lines.size() > 4) {
        // The remainder has to be computed before resize, which would otherwise leave nothing to
        // subtract from.
        const size_t more = lines.size() - 4;
        lines.resize(4);
        lines.push_back(_esc("and " + std::to_string(more) + " more in the weekly report"));
      }
    } else if (_dev_labels()) {
      // The developer view shows up to three raw risks with their badges, ungrouped, so its rows
      // can be compared with the file.
      inner += "<h3>" + _esc(title) + "</h3>";
      for (size_t i = 0; i < members.size() && i < 3; ++i)
        lines.push_back(_esc(text(jget(members[i], "what"))) + ": " + _esc(text(jget(members[i], "why"))) + " " +
                        _badge(text(jget(members[i], "severity"))));
    } else {
      // One line per position (or squad-wide item), counted as the tile counts them; the rest are named.
      lines = _weekly_risk_lines(members, roster);
      inner += "<h3>" + _esc(title) + (lines.empty() ? "" : " (" + std::to_string(lines.size()) + ")") + "</h3>";
      if (lines.size() > 4) {
        const size_t more = lines.size() - 4;
        lines.resize(4);
        lines.push_back(_esc("and " + std::to_string(more) + " more in the weekly report"));
      }
    }
    if (lines.empty()) {
      inner += empty_line("None reported");
    } else {
      inner += "<ul>";
      for (const auto& l : lines) inner += "<li>" + l + "</li>";
      inner += "</ul>";
    }
  }
  return card("Weekly manager report", inner);
}

// Serves two cards: with loan unset it lists weak positions, and with loan set it adds minutes and
// rating and drops players who are already away.
std::string listed_entries(const Json& report, std::string_view key, bool loan, const availability::Roster& roster) {
  std::string lines;
  for (const Json& e : jget(report, key)) {
    if (!e.is_object()) continue;
    // A player already out on loan is no candidate for one.
    if (loan && (text(jget(e, "advice")) == "loaned out" || roster.loaned_out(text(jget(e, "player_id")), text(jget(e, "name")))))
      continue;
    // The first filled field becomes the label. A record with none of them is shown whole, so an
    // unusual entry does not disappear.
    const Json& label = first_of(e, {"position", "name", "player", "advice"});
    lines += "<li>" + (label.is_null() ? _e(e) : _esc(text(label)));
    // A status mark belongs to a player, so it is added only when the entry has no position field
    // and the label is therefore not a position.
    if (!label.is_null() && !jfind(e, "position")) lines += _status_html(roster, text(jget(e, "player_id")), text(label));
    if (loan) {
      auto shown = [&](const char* k) { return blank(jget(e, k)) ? std::string("—") : _esc(text(jget(e, k))); };
      // Two decimals, as every rating column: 6.4 beside 6.61 reads as a different scale.
      const Json& rating = jget(e, "rating");
      lines += "; minutes: " + shown("minutes") + " · rating: " +
               (rating.is_number() ? format_fixed(rating.get<double>(), 2) : shown("rating"));
    }
    lines += ' ';
    lines += _badge(text(first_of(e, {"status", "advice_status", "minutes_status"})));
    lines += "</li>";
  }
  // With no lines left, the wording depends on why. A list that is present but empty, or emptied
  // by the filter above, means nothing is weak or no loan is advised; a missing one means the
  // report gave no data.
  if (!lines.empty()) return "<ul>" + lines + "</ul>";
  if (!loan && jfind(report, key))
    return "<p>No position is below the role level; the gaps in cover are listed at the top of the page.</p>";
  if (loan && jget(report, key).is_array()) return "<p>No loan is advised for now.</p>";
  return empty_line("No data or recommendations were produced in this report.");
}

std::string structure_card(const Json& builder) {
  std::string inner;
  const Json& current = jget(builder, "current_tactic");
  // One lambda writes the current tactic and the top formations, so both show the name, the score
  // and its status in the same way.
  auto scored = [](const Json& e) {
    return _esc(text(jget(e, "name"))) + " · " +
           _value(jget(e, "score"), jstr_or(e, "status", "template"), "EXPERIMENTAL_INTERNAL");
  };
  if (current.is_object() && !current.empty()) inner += "<p>Current: " + scored(current) + "</p>";
  std::string list;
  size_t n = 0;
  // The counter sits behind the object test and rises only for real entries, so a malformed item
  // does not take one of the three places.
  for (const Json& e : jget(builder, "top_three"))
    if (e.is_object() && n++ < 3) list += "<li>" + scored(e) + "</li>";
  inner += list.empty() ? "<p>Top formations unavailable.</p>" : "<ol>" + list + "</ol>";
  inner += "<p class=\"hint\">Formation fit is structural personnel evidence; VANTOR owns tactical performance "
           "diagnosis.</p><a class=\"button\" href=\"/orrel/tactic-builder\">Open formation details</a>";
  return card("Squad structure · current and top three formations", inner);
}

}  // namespace

// Turns a value of unknown shape into one line of text. Lists are joined with semicolons, and
// blank parts are left out: May, null and June give "May; June". Null gives an empty string, which
// callers use to leave the field out.
std::string _plain_summary(const Json& value) {
  // A working copy is needed because the steps below replace it, first with the picked field or a
  // list of all fields.
  Json v = value;
  if (v.is_object()) {
    const Json* picked = nullptr;
    // The first key present ends the search even when its value is null. In that case no other
    // name is tried and all the values of the record are joined instead.
    for (auto k : {"label", "name", "reason", "why", "text", "value"})
      if (const auto it = v.find(k); it != v.end()) {
        picked = &*it;
        break;
      }
    if (picked && !picked->is_null()) {
      // The pointer refers to a part of v itself. The assignment works because nlohmann::json
      // takes its argument by value, so the copy exists before the old content is released.
      v = *picked;
    } else {
      Json all = Json::array();
      for (const auto& [k, item] : v.items()) all.push_back(item);
      v = all;
    }
  }
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const Json& item : v)
      if (std::string t = _plain_summary(item); !t.empty()) parts.push_back(t);
    return join(parts, "; ");
  }
  if (v.is_null()) return {};
  return readable::value(v);
}

// Gathers the risks into one line for each place. Risks with the same slot share a group, risks
// without a slot are grouped by their type, and a second pass writes each group as a line.
std::vector<std::string> _weekly_risk_lines(const Json& risks, const availability::Roster& roster) {
  struct Group {
    std::string slot, player, why, backup;
    Json starter_score, backup_score;
    std::vector<std::string> words;
  };
  // The map sorts by key, so this vector keeps the order in which the groups first appeared. The
  // lines follow it and so keep the report's own order.
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  for (const Json& r : risks) {
    if (!r.is_object()) continue;
    const Json& ev = jget(r, "evidence");
    // The two branches differ in kind, so the expression makes a temporary copy, which the const
    // reference keeps alive for the whole pass. Without usable evidence the empty object makes
    // every later lookup come back blank.
    const Json& first = ev.is_array() && !ev.empty() && ev[0].is_object() ? ev[0] : Json::object();
    // A register line names its place: the evidence's slot, else the risk's own (a position group).
    const std::string slot = !text(jget(first, "slot")).empty() ? text(jget(first, "slot")) : text(jget(r, "slot"));
    // The prefixes keep the two kinds of key apart, so a risk type that is spelled like a slot
    // cannot join that slot's group.
    const std::string key = slot.empty() ? "what:" + text(jget(r, "what")) : "slot:" + slot;
    auto [it, fresh] = groups.try_emplace(key);
    Group& g = it->second;
    // Only the first risk of a group sets its player, reason, backup and scores. Later ones add
    // nothing but their words, so the order of the report decides whose details are shown.
    if (fresh) {
      order.push_back(key);
      g.slot = slot;
      g.player = text(first_of(first, {"starter", "player"}));
      g.why = text(jget(r, "why"));
      g.backup = text(jget(first, "backup"));
      g.starter_score = jget(first, "starter_score");
      g.backup_score = jget(first, "backup_score");
    }
    const std::string word = readable::code_words(text(jget(r, "what")));
    // Each wording is added once. Two thin-cover risks and a contract risk at one slot therefore
    // give a single line with two phrases.
    if (std::find(g.words.begin(), g.words.end(), word) == g.words.end()) g.words.push_back(word);
  }
  std::vector<std::string> lines;
  for (const auto& key : order) {
    const Group& g = groups[key];
    std::string head;
    // A group with a slot is headed by the position, with the player in brackets; one without a
    // slot is headed by the player alone, or has no heading when no player is named.
    if (!g.slot.empty()) {
      head = "<b>" + _esc(_position_label(Json(g.slot))) + "</b>";
      if (!g.player.empty()) head += " (" + _player_html(roster, "", g.player, false) + ")";
    } else if (!g.player.empty()) {
      head = "<b>" + _player_html(roster, "", g.player, false) + "</b>";
    }
    // The backup is named only for a cover risk. The test compares the readable words, not the
    // code, so a change to that phrase in readable::code_words must be made here too.
    const bool backup = !g.backup.empty() && std::find(g.words.begin(), g.words.end(), "thin cover") != g.words.end();
    // The words in a span of their own: the names and status marks around them split the line's text.
    std::string detail = "<span>" + _esc(join(g.words, ", ") + (backup ? "; best backup " + g.backup : "")) + "</span>";
    if (backup) detail += _status_html(roster, "", g.backup);
    // One judgement, named by the analysis it comes from: slot fit counts the position, unlike the
    // depth chart's role score, so the two can rank the same pair apart.
    if (backup && g.starter_score.is_number() && g.backup_score.is_number())
      detail += " <small class=\"muted\">" +
                _esc("ORREL's weekly risk check judges fit to this slot; the depth chart's bars rate the role") +
                "</small>";
    // The reason is written only when the line has no heading. A line with a position or a player
    // relies on the short words and drops the longer reason.
    lines.push_back(head.empty() ? detail + ": <span>" + _esc(g.why) + "</span>" : head + ": " + detail);
  }
  return lines;
}

// Collects the lines of the flags card: first the absent starters, then every risk of the report.
// Unlike the weekly lines these are not grouped, so a position with two risks appears twice.
std::vector<std::string> _risk_flag_lines(const Json& report, const availability::Roster& roster) {
  std::vector<std::string> lines;
  // First each starter who misses the next match and who plays instead: the report's one list of them
  // (ORREL's eleven's and the coach's call's), else the best eleven of a report written before it.
  const Json& absent = jget(report, "absent_starters");
  for (const Json& slot : absent.is_array() ? absent : jget(report, "best_xi")) {
    // In the newer list each entry is the absent player himself, while in the eleven he sits under
    // "starter". The rest of the loop depends on that same distinction.
    const Json& starter = absent.is_array() ? slot : jget(slot, "starter");
    const std::string name = text(jget(starter, "name")), id = text(jget(starter, "player_id"));
    // The newer list holds only absent players, so it is taken as it is. The eleven holds
    // everyone, and there the roster decides who is left out as available.
    if (name.empty() || (!absent.is_array() && roster.available(id, name))) continue;
    lines.push_back(absent_starter_line(jget(slot, "position"), starter, jget(slot, absent.is_array() ? "stand_in" : "next_match_player"), roster));
  }
  // Then the risk items, each under its position and player; items about the whole squad say so.
  for (const Json& r : jget(report, "risks")) {
    if (!r.is_object()) continue;
    const Json& ev = jget(r, "evidence");
    const Json& first = ev.is_array() && !ev.empty() && ev[0].is_object() ? ev[0] : Json::object();
    // The risk's own slot comes first here and the evidence's second, the reverse of
    // _weekly_risk_lines. When the two differ, the cards can name different places for the same
    // risk.
    const std::string slot = text(first_of(r, {"slot"}).is_null() ? jget(first, "slot") : jget(r, "slot"));
    // The name follows the same order: the risk's own fields first, then the evidence. The
    // references point into the report or into first, both of which last to the end of this pass.
    const Json& who_json = first_of(r, {"player", "name"}).is_null() ? first_of(first, {"starter", "player"})
                                                                     : first_of(r, {"player", "name"});
    const std::string who = who_json.is_string() ? who_json.get<std::string>() : std::string();
    std::string head;
    if (!slot.empty()) {
      head = _esc(_position_label(Json(slot)));
      if (!who.empty()) head += " (" + _player_html(roster, "", who, false) + ")";
    } else if (!who.empty()) {
      head = _player_html(roster, "", who, false);
    } else {
      head = _esc("Whole squad");
    }
    const std::string why = text(first_of(r, {"why", "reason", "flag"}));
    // The heading is already escaped or built as markup by this point, so only the reason is
    // escaped here.
    lines.push_back("<b>" + head + "</b>: " + _esc(why) + " " +
                    _badge(text(first_of(r, {"severity", "status"}))));
  }
  return lines;
}

std::string _pitch(const Json& report, const availability::Roster& roster) {
  // Names by surname so that neighbours stay apart; a player who is out is marked on the pitch with his
  // return date (or as on loan) and his whole standing is written under it, where a sentence has room.
  std::string svg =
      "<svg class=\"pitch\" viewBox=\"0 0 520 320\" role=\"img\" aria-label=\"Active tactic starting XI pitch\">"
      "<rect x=\"8\" y=\"8\" width=\"504\" height=\"274\" rx=\"2\" fill=\"none\" stroke=\"currentColor\"/>"
      "<path d=\"M260 8v274M8 145h504\" stroke=\"currentColor\"/>"
      "<circle cx=\"260\" cy=\"145\" r=\"36\" fill=\"none\" stroke=\"currentColor\"/>";
  std::string standings;
  const Json& xi = jget(report, "best_xi");
  // Two passes are needed: the first counts how many players share a code, and the second uses
  // that total to centre them while seen numbers them from left to right.
  std::map<std::string, int> count, seen;
  for (const Json& row : xi) count[text(jget(row, "position"))]++;
  for (const Json& row : xi) {
    const std::string code = text(jget(row, "position"));
    const Pt p = eleven_xy(code);
    const int index = seen[code]++;
    // Players who share a code are spread evenly around its spot. Two at DC stand at 210 and 310;
    // three use the narrower step of 88 and stand at 172, 260 and 348.
    const double x = p.x + (index - (count[code] - 1) / 2.0) * (count[code] > 2 ? 88 : 100);
    const Json& name = jget(jget(row, "starter"), "name");
    // The last word of the name is taken as the surname and cut to twelve characters. A missing or
    // blank name leaves no words, and the slot is drawn as open.
    const auto words = split(strip(text(name)), " ");
    const std::string shown = blank(name) || words.empty() ? "Open slot" : cut(words.back(), 12);
    svg += "<circle cx=\"" + num(x) + "\" cy=\"" + num(p.y) +
           "\" r=\"23\" fill=\"var(--surface)\" stroke=\"var(--accent)\" stroke-width=\"2\"/>"
           "<text x=\"" + num(x) + "\" y=\"" + num(p.y + 4) + "\" text-anchor=\"middle\">" + _esc(code) +
           "</text><text x=\"" + num(x) + "\" y=\"" + num(p.y + 38) + "\" text-anchor=\"middle\">" + _esc(shown) +
           "</text>";
    // An open slot has its circle and code but no player whose standing could be looked up, so the
    // rest of the pass is skipped.
    if (blank(name)) continue;
    const availability::Standing standing = roster.of("", text(name));
    // An injury date takes precedence over a loan because the pitch has room for one mark. A
    // player with neither has no mark and no sentence below the pitch.
    const std::string mark = !standing.injured_until.empty() ? standing.injured_until : standing.loaned_out ? "on loan" : "";
    if (mark.empty()) continue;
    // The mark goes under the name, 50 units below the circle's centre. For the goalkeeper that is
    // y 312, still inside the 320 high viewBox though below the pitch outline, so a larger offset
    // would be cut off.
    svg += "<text x=\"" + num(x) + "\" y=\"" + num(p.y + 50) + "\" text-anchor=\"middle\" class=\"out\">" + _esc(mark) +
           "</text>";
    standings += "<li>" + _esc(text(name) + " is " + roster.note("", text(name)) + ".");
    // With who plays instead, as the report's one list of absent starters has him.
    for (const Json& a : jget(report, "absent_starters"))
      if (jget(a, "slot_number") == jget(row, "slot_number") && jget(jget(a, "stand_in"), "name").is_string()) {
        const Json& next = a["stand_in"];
        const std::string why = _next_match_why(next);
        standings += " <span>Plays instead in the next match:</span> " +
                     _player_html(roster, text(jget(next, "player_id")), text(jget(next, "name"))) +
                     (why.empty() ? std::string() : " <small class=\"muted\">" + _esc(why) + "</small>");
      }
    standings += "</li>";
  }
  // In a box of its own: a phone scrolls the pitch sideways rather than shrinking its names.
  svg = "<div class=\"pitch-wrap\">" + svg + "</svg></div>";
  // The list is added after the scrolling box, so the sentences wrap at the page's width and do
  // not scroll along with the pitch.
  return standings.empty() ? svg : svg + "<ul class=\"small\">" + standings + "</ul>";
}

std::string _role_upgrade_card(const Json& report, const availability::Roster& roster) {
  // Three cases are kept apart: a report without the field gets no card, one with an empty or
  // unusable list gets the sentence that nobody fits better, and a filled list gets the table.
  const Json* ups = jfind(report, "role_upgrades");
  if (!report.is_object() || !report.contains("role_upgrades")) return {};
  if (!ups || !ups->is_array() || ups->empty())
    return card("Role fit suggestions",
                "<p>No squad player who starts nowhere else fits a slot's role clearly better than its starter (role "
                "attribute score).</p>");
  std::string rows;
  // The suggestions carry names but no ids, so both players are looked up in the roster by name.
  for (const Json& u : *ups)
    rows += "<tr><td>" + _esc(text(jget(u, "position"))) + "</td><td>" + _esc(text(jget(u, "role"))) + "</td><td>" +
            _player_html(roster, "", text(jget(u, "starter")), false) + " (" + _esc(text(jget(u, "starter_role_score"))) + ")</td><td>" +
            _player_html(roster, "", text(jget(u, "suggested")), false) + " (" + _esc(text(jget(u, "suggested_role_score"))) + ")</td><td>+" +
            _esc(text(jget(u, "gain"))) + "</td></tr>";
  return card("Role fit suggestions",
              "<p class=\"muted\">Role attribute score (core 75% / supporting 25%) for the slot's in-possession role; "
              "form, fitness and match performance are not included (proxy).</p><div class=\"table-wrap\"><table><tr>"
              "<th>Position</th><th>Role</th><th>Starter</th><th>Fits the role better</th><th>Gain</th></tr>" +
                  rows + "</table></div>");
}

namespace {

// The succession plan's slot for a depth row: the slot of its position whose incumbent starts there.
const Json* plan_slot(const Json& report, const Json& succession, const Json& row) {
  // The depth row is tied to the eleven by slot number, then to the plan by position and starter's
  // name. Two centre-backs share a position, so the name is what tells their plan slots apart. A
  // row with no slot number matches nothing, and the caller then uses the row's own succession
  // data.
  for (const Json& best : jget(report, "best_xi"))
    if (jget(best, "slot_number") == jget(row, "slot_number") && !jget(row, "slot_number").is_null())
      for (const Json& slot : jget(succession, "slots"))
        if (jget(slot, "slot") == jget(best, "position") && jget(slot, "incumbent") == jget(jget(best, "starter"), "name"))
          return &slot;
  return nullptr;
}

}  // namespace

// Writes a row for each depth entry: the position with its risks, three option cells, two
// projections and the succession. The succession column prefers the plan when it has the slot, and
// otherwise reads the row itself.
std::string _depth_table(const Json& report, const availability::Roster& roster, const Json& succession) {
  const Json rows = depth_rows(report);
  if (!rows.is_array() || rows.empty())
    return "<section class=\"card ol\"><h2>Depth chart</h2>" +
           empty_line("No data or recommendations were produced in this report.") + "</section>";
  auto dash = [](const Json& v) { return blank(v) ? std::string("-") : _esc(text(v)); };
  // In the default rounding mode nearbyint sends halves to the even neighbour, so 20.5 shows as 20
  // and 21.5 as 22. A value that is not a number shows as a dash.
  auto whole = [](const Json& v) {
    return v.is_number() ? format_fixed(std::nearbyint(v.get<double>()), 0) : std::string("-");
  };
  std::string body;
  for (const Json& r : rows) {
    const std::string state = text(jget(r, "state"));
    body += "<tr><td><span class=\"state " + _esc(state) + "\">" + _esc(text(jget(r, "position"))) +
            "</span><div class=\"small muted\">" + _esc(text(jget(r, "role"))) + "</div>";
    std::vector<std::string> risks;
    // At most two different risk texts are kept under the position, in the row's order; repeats do
    // not use up a place.
    for (const Json& t : jget(r, "risks")) {
      const std::string s = text(t);
      if (risks.size() < 2 && std::find(risks.begin(), risks.end(), s) == risks.end()) risks.push_back(s);
    }
    for (const auto& s : risks) body += "<div class=\"small muted\">" + _esc(s) + "</div>";
    body += "</td>";
    const Json& options = jget(r, "options");
    // The loop always runs three times and writes empty cells for missing options. With fewer
    // cells the projections and the succession would slide under the wrong headings.
    for (size_t i = 0; i < 3; ++i) {
      if (!options.is_array() || i >= options.size()) {
        body += "<td></td>";
        continue;
      }
      const Json& o = options[i];
      const Json& score = jget(o, "role_score");
      // The clamp limits only the bar, so a score outside 0 to 100 cannot overrun its track. The
      // number beside it shows the score as recorded, and a missing score draws an empty bar.
      const double pct = score.is_number() ? std::clamp(score.get<double>(), 0.0, 100.0) : 0.0;
      std::string meta = whole(jget(o, "age")) + (jget(o, "age").is_number() ? "y" : "");
      if (jget(o, "contract_months").is_number()) meta += " · contract " + text(jget(o, "contract_months")) + "m";
      body += "<td><div style=\"font-weight:" + std::string(i == 0 ? "600" : "400") + "\">" +
              _player_html(roster, text(jget(o, "player_id")), text(jget(o, "name")), false) + "</div><span class=\"bar\" style=\"display:inline-block;width:70px;height:6px;background:var(--line)\">"
              "<span style=\"display:block;height:6px;width:" + num(pct) +
              "%;background:var(--orrel)\"></span></span> " + dash(score) + "<div class=\"small muted\">" + meta +
              "</div></td>";
    }
    // A successor whose contract ends first is planned only if he is renewed, and says so.
    auto renewed = [](const Json& flag) {
      // Comparing with a JSON true means that a missing flag, or one of another type, does not add
      // the note.
      return flag == Json(true) ? std::string(" <span class=\"small muted\">(if renewed)</span>") : std::string();
    };
    // Nobody projected is said in words, as the succession column says it.
    auto projected = [&](const Json& v, const Json& if_renewed) {
      return blank(v) ? std::string("<span class=\"muted\">No successor yet</span>")
                      : _player_html(roster, "", text(v), false) + renewed(if_renewed);
    };
    body += "<td>" + projected(jget(r, "next_season"), jget(r, "next_season_if_renewed")) + "</td><td>" +
            projected(jget(r, "three_years"), jget(r, "three_years_if_renewed")) + "</td><td>";
    const Json& succ = jget(r, "succession");
    // The succession plan names the successors where it has the slot, as succession.md does.
    if (const Json* plan = plan_slot(report, succession, r)) {
      // The pointers lead into the succession document, so it has to stay loaded until the row is
      // written; _orrel holds it for the whole page.
      std::vector<std::string> names;
      for (const Json* c : squad::named_successors(*plan))
        names.push_back(_player_html(roster, text(jget(*c, "player_id")), text(jget(*c, "name")), false) +
                        renewed(jget(*c, "if_renewed")));
      const std::string incumbent = text(jget(*plan, "incumbent"));
      body += names.empty() ? "<span class=\"state PROBLEM\">NO SUCCESSOR</span>"
                            : join(names, ", ") + "<div class=\"small muted\">" +
                                  _player_sentence("for " + incumbent, roster, "", incumbent, false) + "</div>";
    } else if (truthy(jget(r, "no_successor"))) {
      // This warning is checked before the row's succession record, so a row flagged as having no
      // successor shows it even if such a record exists.
      body += "<span class=\"state PROBLEM\">NO SUCCESSOR</span>";
    } else if (!succ.is_object()) {
      // No record at all means that the succession question was not raised for this position,
      // which is different from having looked and found nobody.
      body += "<span class=\"muted\">not triggered</span>";
    } else {
      std::vector<std::string> names;
      for (const Json& s : jget(succ, "successors"))
        names.push_back(_player_html(roster, text(jget(s, "player_id")), text(jget(s, "name")), false) + " (" + whole(jget(s, "age")) + ")" +
                        renewed(jget(s, "if_renewed")));
      const std::string incumbent = text(jget(succ, "incumbent"));
      body += join(names, ", ") + "<div class=\"small muted\">" +
              _player_sentence("for " + incumbent + " · contract " + dash(jget(succ, "contract_months")) + "m", roster,
                               "", incumbent, false) +
              "</div>";
    }
    body += "</td></tr>";
  }
  return "<section class=\"card ol\" id=\"depth\"><h2>Depth chart</h2><p class=\"small muted\">Your players for each "
         "position, best first; the bar shows how well each one fits the role. Colour = squad risk at the position. "
         "Next season and in three years are projections.</p><p class=\"small muted\">Best first by slot fit (the role "
         "and the position, as the cover risks judge it); the bar and its number are the in-possession role score, so "
         "a player out of his position can show a high bar further down.</p><div class=\"table-wrap\"><table><tr><th>Position</th>"
         "<th>1st</th><th>2nd</th><th>3rd</th><th>Next season</th><th>In 3 years</th><th>Succession</th></tr>" +
         body + "</table></div></section>";
}

// Assembles the page in two parts: html holds the title, the refresh form and the gaps, and rest
// collects the other cards, which _front_and_more arranges at the end. Each file is read on its
// own, so a missing one empties its own card and leaves the others.
std::string _orrel(const fs::path& run_dir) {
  // The pointer stays in a local because report is a reference into the document it owns. Writing
  // it as a reference to a dereferenced temporary would leave it dangling after this line;
  // succession, development and requests follow the same pattern.
  const auto report_doc = read(run_dir / "squad_report.json");
  const Json& report = *report_doc;
  const bool have_report = report.is_object() && !report.empty();
  std::string html = "<p class=\"k-eyebrow\">Squad depth · development · succession</p><h1>ORREL</h1>" + _refresh_form();
  static const Json no_report = Json::object();
  auto [gaps, loan_notes] = gaps_card(have_report ? report : no_report);  // both lvalues: the report is not copied
  html += gaps;
  const availability::Roster roster = _roster(run_dir);
  // Here the temporary document is enough, since weekly_card returns its own string before the
  // pointer is released at the end of the statement.
  const std::string weekly = weekly_card(*read(run_dir / "squad_weekly.json"), roster);
  // Without a squad report the cards that depend on it are skipped. The weekly report comes from
  // its own file and is still shown, next to the message about the missing report.
  if (!have_report)
    return html + _evidence_details(loan_notes + weekly + card("Squad report", _empty("squad_report.json")));

  std::string rest = loan_notes + weekly;
  const auto succession_doc = read(run_dir / "succession.json");
  const Json& succession = *succession_doc;
  const std::string tactic_status = text(jget(report, "tactic_status"));
  // The badges show in the developer view only (and WATCH always): without them the line says nothing.
  std::vector<std::string> badges;
  if (std::string b = _badge(tactic_status.empty() ? "unavailable" : tactic_status); !b.empty())
    badges.push_back("Tactic status: " + b);
  if (std::string b = _badge("unavailable"); !b.empty()) badges.push_back("Role fit: " + b);
  const std::string status_line = badges.empty() ? std::string() : "<p>" + join(badges, " · ") + "</p>";
  // The tactic's name is the manager's own text: capitals of the page's language would misspell it.
  const std::string tactic_name = text(jget(report, "tactic"));
  rest += (tactic_name.empty() ? "<section class=\"card\"><h2>Tactic</h2>"
                               : "<section class=\"card\"><h2 lang=\"\">" + _esc(tactic_name) + "</h2>") +
          status_line + _pitch(report, roster) +
          "<p class=\"small muted\">Best XI picked on attributes only, at full strength; an injured "
          "player is marked with his return date.</p>" + next_match_differences(report, roster) + "</section>";
  rest += card("Current tactic role names", _tactic_role_lines(jget(report, "tactic_roles")));
  rest += _role_upgrade_card(report, roster);
  rest += structure_card(*builder_summary(run_dir));
  rest += card("Staff",
               "<p>Staff role quotas, role-tagged recommendations and training assignment templates.</p>"
               "<a class=\"button\" href=\"/orrel/staff\">Open Staff page</a>");
  rest += _depth_table(report, roster, succession);
  rest += card("Weak positions", listed_entries(report, "weak_positions", false, roster));
  const auto dev_doc = read(run_dir / "development.json");
  const Json& dev = *dev_doc;
  // The loan candidates are those the development report advises a loan for, as the player cards read
  // them; without that report, the squad report's list.
  if (const Json& players = jget(dev, "players"); players.is_array()) {
    // The candidates are copied into the fields that listed_entries reads and wrapped under the
    // same key as the squad report's list, so both sources go through one renderer. If nobody is
    // advised a loan, the array stays empty and the card says so, instead of falling back to the
    // older list.
    Json loans = Json::array();
    for (const Json& p : players)
      if (squad::loan_advised(p, succession))
        loans.push_back(Json{{"player_id", jget(p, "player_id")},
                             {"name", jget(p, "name")},
                             {"minutes", jget(jget(p, "playing_time"), "season_minutes")},
                             {"rating", jget(jget(p, "minutes_adjusted_rating"), "raw")},
                             {"status", jget(jget(p, "playing_time"), "season_minutes_status")}});
    rest += card("Loan candidates", listed_entries(Json{{"loan_advice", loans}}, "loan_advice", true, roster));
  } else {
    rest += card("Loan candidates", listed_entries(report, "loan_advice", true, roster));
  }
  rest += card("Snapshots and development",
               "<p>Mode: snapshot history</p>" +
                   (has_content(dev) ? "<p>Snapshot: available " + _badge(jstr_or(dev, "status", "template")) + "</p>"
                                     : _empty("development.json")));
  // The lines already contain markup and escaped values, so they are only wrapped as list items
  // here.
  std::string flags;
  for (const std::string& line : _risk_flag_lines(report, roster)) flags += "<li>" + line + "</li>";
  rest += card("Risk flags and injury impact", flags.empty() ? empty_line("Not yet generated") : "<ul>" + flags + "</ul>");
  const std::string actions = contract_actions_table(run_dir, jget(succession, "contract_actions"));
  rest += card("Contract actions", actions.empty() ? empty_line("Not yet generated") : actions);
  rest += card("Reality check", empty_line("Not yet generated"));
  // The needs sent to KESTRY, as the Office, the board and KESTRY list them.
  const auto requests_doc = read(run_dir / "search_requests.json");
  // The reference points into requests_doc. A missing file gives no items, and the card then shows
  // its empty line.
  const Json& requests = jget(*requests_doc, "items");
  rest += card("Search requests", has_content(requests) ? requests_table(requests) : empty_line("Not yet generated"));

  // These names repeat the card headings letter for letter. A heading changed in one place has to
  // be changed here as well to stay in the list.
  static const std::vector<std::string> front{"Weekly manager report", "Depth chart", "Weak positions",
                                              "Contract actions"};
  return html + orrel(run_dir) + _front_and_more(rest, front);
}

// Registers the three screens and the staff tag action. The handlers capture nothing and build the
// page from the folder they are served, so each request reads the current files.
void install_orrel_pages() {
  register_screen("/orrel", [](const fs::path& served, const QueryMap&, const PageState&) { return _orrel(served); });
  register_screen("/orrel/tactic-builder",
                  [](const fs::path& served, const QueryMap&, const PageState&) { return _tactic_builder(served); });
  register_screen("/orrel/staff",
                  [](const fs::path& served, const QueryMap& query, const PageState& page) {
                    // The query is handed over as a pointer to the handler's own argument, so it
                    // is valid only during this call.
                    return _staff_page(served, page.typed, &query);
                  });
  register_action("/staff-tags", staff_tags_action);
}

}  // namespace fmk::ui
