/*
 * Builds the opponent page as one HTML string from three injected sources: the coming fixtures, a
 * plan for one chosen opponent, and the board's view of that opponent. The page function reads the
 * fixtures first, because a chosen id is used only when it matches one of them, then asks for the
 * plan and passes it to the view. The card builders then read that single view record and return
 * escaped markup, so they need no file access of their own. When no plan was built, the saved
 * match_plan.json feeds the briefing card instead. The developer flag changes wording and adds
 * rows; it does not change which data is read.
 */
#include "fm_kestry/ui/opponent_page.hpp"

#include <algorithm>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/ui/board.hpp"
#include "fm_kestry/ui/labels.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/record_text.hpp"
#include "fm_kestry/ui/routes.hpp"
#include "fm_kestry/ui/tactics_page.hpp"
#include "fm_kestry/ui/vantor_cards.hpp"

namespace fmk::ui {

using namespace records;

namespace fs = std::filesystem;

// The function-local static is built on the first call and lives until the program ends, so the
// reference can serve as a default argument. The lambdas hold no state: each call goes back to the
// run folder it is given.
const OpponentSources& default_opponent_sources() {
  static const OpponentSources sources{
      [](const fs::path& dir) { return opposition::upcoming(dir); },
      [](const fs::path& dir, const std::string& id) { return opposition::plan_for(dir, id); },
      [](const fs::path& dir, const Json* plan) { return opponent_view(dir, plan); }};
  return sources;
}

namespace {

// Callers loop over the result without checking it, so a missing or wrongly typed field has to
// come back as an array. The empty one is static because a reference is returned; otherwise the
// reference points into the record, which must outlive the loop.
const Json& list_of(const Json& record, const char* key) {
  static const Json empty = Json::array();
  const Json& v = jget(record, key);
  return v.is_array() ? v : empty;
}

std::string eyebrow(const std::string& text) { return "<div class=\"k-eyebrow\">" + _esc(text) + "</div>"; }

// A pitch percentage for a style value.
std::string percent(const Json& v) {
  // A coordinate that does not read as a number becomes 50, which puts the node in the middle of
  // the pitch instead of writing a broken CSS value.
  const auto n = _as_float(v);
  return n ? format_g(*n, 6) : std::string("50");
}

std::string head(const Json& view) {
  const auto position = _as_float(jget(view, "league_position"));
  std::string results;
  int shown = 0;
  for (const Json& r : list_of(view, "last_results")) {
    // The list is taken as newest first, as the eyebrow says, so stopping after five keeps the
    // latest results.
    if (shown == 5) break;
    ++shown;
    const std::string letter = plain_text(jget(r, "result"));
    // Only W and L have a colour of their own; a draw, or a result with no letter, gets the
    // neutral UNKNOWN style.
    const char* state = letter == "W" ? "GOOD" : letter == "L" ? "PROBLEM" : "UNKNOWN";
    if (!results.empty()) results += ' ';
    results += "<span class=\"state " + std::string(state) + "\">" + _esc(letter) + "</span>";
  }
  return "<div class=\"topline\"><div><div class=\"k-eyebrow\" style=\"color:var(--vantor);font-weight:600\">VANTOR · "
         "NEXT OPPONENT</div><h1>" +
         _esc(plain_text(jget(view, "opponent"))) + "</h1><p class=\"muted\">" +
         _esc(_tr_date(jget(view, "date")) + " · " + plain_text(jget(view, "venue")) + " · league position " +
              (position ? whole_text(*position) : std::string("-"))) +
         "</p></div><div>" + eyebrow("LAST 5 · NEWEST FIRST") + "<div>" + results + "</div></div></div>";
}

// Both teams are drawn in one box by percentages from its left and top edges, so the nodes scale
// with the box. Ours carry a name and, when present, a status; theirs show the position code
// alone.
std::string pitch(const Json& view) {
  std::string nodes;
  // The status label prefers the short form and falls back to the full one when the short form is
  // missing or empty. The is_string tests must come first: the const operator[] of nlohmann::json
  // may not be used with a key that is absent.
  for (const Json& n : list_of(view, "our_nodes"))
    nodes += "<div class=\"node\" style=\"left:" + _esc(percent(jget(n, "x"))) + "%;top:" + _esc(percent(jget(n, "y"))) +
             "%\"><div class=\"dot GOOD\" style=\"background:var(--vantor)\">" + _esc(plain_text(jget(n, "code"))) +
             "</div><div class=\"what\">" + _esc(plain_text(jget(n, "player"))) +
             (jget(n, "status").is_string()
                  ? " " + _pitch_label("pl-status",
                                       jget(n, "status_short").is_string() && !n["status_short"].get<std::string>().empty()
                                           ? n["status_short"].get<std::string>()
                                           : n["status"].get<std::string>(),
                                       n["status"].get<std::string>(), 10, 4)
                  : std::string()) +
             "</div></div>";
  for (const Json& n : list_of(view, "their_nodes"))
    nodes += "<div class=\"node\" style=\"left:" + _esc(percent(jget(n, "x"))) + "%;top:" + _esc(percent(jget(n, "y"))) +
             "%\"><div class=\"dot UNKNOWN\" style=\"border-color:var(--problem);color:var(--ink)\">" +
             _esc(plain_text(jget(n, "code"))) + "</div></div>";
  std::string shape = plain_text(jget(view, "shape"));
  if (shape.empty()) shape = "unavailable";
  // A count that does not read as a number is written as 0 matches, so the sentence about their
  // shape stays whole.
  const auto matches = _as_float(jget(view, "shape_matches"));
  std::string line = "Their shape: " + shape + " from " + (matches ? whole_text(*matches) : std::string("0")) +
                     " recorded matches · " + plain_text(jget(view, "shape_status"));
  // Zero and a missing count both leave the remark out; it appears only when some positions were
  // really not decoded.
  if (const auto missing = _as_float(jget(view, "missing_slots")); missing && *missing != 0)
    line += " · " + whole_text(*missing) + " positions not decoded";
  line += ". Ours: " + plain_text(jget(view, "our_tactic")) + " out of possession.";
  // Its own line, so the page's language pass reads it as one sentence.
  std::string left_out;
  if (const Json& v = jget(view, "left_out"); v.is_string())
    left_out = "<p class=\"muted\" style=\"font-size:12px\">" + _esc(v.get<std::string>()) + "</p>";
  // Who plays instead of each absent starter, and why, as every page names him.
  std::vector<std::string> instead;
  // Each entry is escaped piece by piece here because it contains tags. The joined text goes out
  // as it is, and escaping it again would show the tags to the reader.
  for (const Json& s : list_of(view, "stand_ins")) {
    const std::string why = plain_text(jget(s, "why"));
    instead.push_back("<b>" + _esc(plain_text(jget(s, "absent"))) + "</b>: <span>Plays instead in the next match:</span> " +
                      _esc(plain_text(jget(s, "player"))) + (why.empty() ? std::string() : " <small>" + _esc(why) + "</small>"));
  }
  // This is appended to left_out, so both notes follow the shape sentence in the same place, and
  // either can be there without the other.
  if (!instead.empty()) left_out += "<p class=\"muted\" style=\"font-size:12px\">" + join(instead, "<br>") + "</p>";
  return "<section class=\"board-pitch\" aria-label=\"Pitch\"><div class=\"pitchbox\">" + std::string(PITCH_LINES) +
         "<div class=\"dir\">THEIR ATTACK ↓ · OUR ATTACK ↑</div>" + nodes +
         "</div><p class=\"muted\" style=\"font-size:12px\">" + _esc(line) + "</p>" + left_out + "</section>";
}

// One lambda renders both columns, so strengths and weaknesses cannot drift apart in format; only
// the field, the title and the sentence for an empty list differ.
std::string strengths_card(const Json& view, bool dev) {
  auto column = [&](const char* key, const char* title, const char* none) {
    std::string items;
    for (const Json& s : list_of(view, key)) {
      const Json& value = jget(s, "value");
      const auto v = _as_float(value);
      const std::string p = plain_text(jget(s, "percentile"));
      // A numeric value is shown with one decimal and anything else as its own text. A percentile
      // of 85 reads "P85" in the developer view and "above 85% of the league" for the user.
      items += "<li>" + _esc(plain_text(jget(s, "label"))) + " <span class=\"mono\">" +
               _esc(v ? format_fixed(*v, 1) : plain_text(value)) + "</span> <span class=\"src DERIVED\">" +
               _esc(dev ? "P" + p : "above " + p + "% of the league") + "</span></li>";
    }
    return "<div>" + eyebrow(title) + (items.empty() ? "<p class=\"muted\">" + std::string(none) + "</p>" : "<ul>" + items + "</ul>") +
           "</div>";
  };
  return "<section class=\"card vt\"><div class=\"grid\">" + column("strengths", "STRENGTHS", "none above the 70th percentile") +
         column("weaknesses", "WEAKNESSES", "none below the 30th percentile") +
         "</div><p class=\"muted\" style=\"font-size:11px\">League percentiles of per-match team rates (save); for "
         "possession lost a high percentile is a weakness.</p></section>";
}

std::string plan_card(const Json& view, bool dev) {
  std::string out = "<section class=\"card vt\">" + eyebrow("STYLE HYPOTHESES");
  std::string tags;
  for (const Json& s : list_of(view, "styles")) {
    // Style codes are turned into words by upper-casing them and replacing underscores: high_press
    // becomes HIGH PRESS.
    std::string style = to_upper(plain_text(jget(s, "style")));
    std::replace(style.begin(), style.end(), '_', ' ');
    tags += "<span class=\"src HYPOTHESIS\">" + _esc(style) + "</span> ";
  }
  out += tags.empty() ? "<p class=\"muted\">none</p>" : "<p>" + tags + "</p>";
  const std::string threat = plain_text(jget(view, "main_threat"));
  out += eyebrow("MAIN THREAT") + "<p>" + _esc(threat.empty() ? std::string("-") : threat) + "</p>";
  std::string items;
  int taken = 0;
  // The limit counts entries looked at, not entries shown. With seven adjustments of which two
  // among the first five are hidden from the user, three are listed and the last two are not
  // reached.
  for (const Json& a : list_of(view, "adjustments")) {
    if (taken == 5) break;
    ++taken;
    const std::string text = plain_text(jget(a, "text"));
    const std::string why = plain_text(jget(a, "why"));
    // The user view drops adjustments that advise nothing or rest on unavailable data. The reason
    // is casefolded first, so "Unavailable" at the start of a sentence matches too; the advice
    // text must match exactly.
    if (!dev && (text == "NO CHANGE" || casefold(why).find("unavailable") != std::string::npos)) continue;
    std::string level = plain_text(jget(a, "confidence"));
    if (level.empty()) level = "-";
    items += "<li><b>" + _esc(text) + "</b><div class=\"muted\" style=\"font-size:12px\">" +
             _esc(why + " · confidence " + level) + "</div></li>";
  }
  // Only the developer view says that nothing changes. For the user an empty list stays empty, and
  // the next step then leaves out the heading as well.
  if (dev && items.empty()) items = "<li><b>NO CHANGE</b></li>";
  if (!items.empty()) out += eyebrow("MATCH PLAN") + "<ol>" + items + "</ol>";
  std::vector<std::string> training;
  for (const Json& t : list_of(view, "training")) training.push_back(plain_text(t));
  if (!training.empty()) out += eyebrow("TRAINING FOCUS") + "<p>" + _esc(join(training, ", ")) + "</p>";
  if (dev && !plain_text(jget(view, "warning")).empty())
    out += "<div class=\"notice\">" + _esc(plain_text(jget(view, "warning"))) + "</div>";
  return out + "</section>";
}

// The section always ends with the set-piece button, so it is written even when there are no
// targets. The list itself is skipped only for a user with nothing to see.
std::string targets_card(const Json& view, bool dev) {
  const Json& targets = list_of(view, "targets");
  std::string out;
  if (!targets.empty() || dev) {
    std::string items;
    for (const Json& t : targets) {
      std::vector<std::string> parts;
      // The board gives the fields as records of field and percentile; a map of field to percentile reads the same.
      const Json& fields = jget(t, "fields");
      // Both shapes of the field list are brought into the same pairs, so the wording below is
      // written once. A target with no pairs falls back to its flags.
      std::vector<std::pair<std::string, Json>> pairs;
      if (fields.is_object())
        for (const auto& [key, p] : fields.items()) pairs.emplace_back(key, p);
      else if (fields.is_array())
        for (const Json& f : fields) pairs.emplace_back(plain_text(jget(f, "field")), jget(f, "percentile"));
      if (!pairs.empty()) {
        for (const auto& [key, p] : pairs) {
          std::string name = key;
          // The suffix has to go before the underscores do: pass_pct becomes "pass %", while the
          // other order would leave "pass pct". The replacement does not contain the searched
          // text, so the loop ends.
          for (size_t at = name.find("_pct"); at != std::string::npos; at = name.find("_pct", at)) name.replace(at, 4, " %");
          std::replace(name.begin(), name.end(), '_', ' ');
          const auto pct = _as_float(p);
          // A percentile that does not read as a number leaves the field's name standing alone,
          // without the word "percentile".
          parts.push_back(pct ? name + " " + readable::percentile(*pct) + " percentile" : name);
        }
      } else {
        for (const Json& f : list_of(t, "flags")) parts.push_back(plain_text(f));
      }
      items += "<li>" + _esc(plain_text(jget(t, "name"))) + " <span class=\"muted\">" +
               _esc(plain_text(jget(t, "position"))) + "</span> · " + _esc(join(parts, ", ")) + "</li>";
    }
    out = "<section class=\"card vt\">" + eyebrow("POSSIBLE TARGETS (ESTIMATED)") +
          (items.empty() ? std::string("<p class=\"muted\">none flagged</p>") : "<ul>" + items + "</ul>");
  } else {
    // Without the card class the section is only a holder for the button, so no empty box is
    // drawn.
    out = "<section class=\"vt\">";
  }
  if (dev && !list_of(view, "missing").empty()) {
    out += "<details><summary>Not available from the save</summary><ul>";
    for (const Json& m : list_of(view, "missing")) out += "<li>" + _e(m) + "</li>";
    out += "</ul></details>";
  }
  return out + "<p><a class=\"button\" href=\"/vantor#set-pieces\">Set pieces for this match</a></p></section>";
}

}  // namespace

// Exactly one default applies: with no chosen id, or one that matches no fixture, the first
// fixture is marked as current. When the id is known, every fixture against that opponent is
// marked, so two meetings with the same club both light up.
std::string _upcoming_chips(const std::vector<opposition::UpcomingFixture>& fixtures,
                            const std::optional<std::string>& chosen) {
  // With a single fixture there is nothing to switch to, so the whole card is left out.
  if (fixtures.size() < 2) return {};
  const bool known = chosen && std::any_of(fixtures.begin(), fixtures.end(),
                                           [&](const auto& f) { return f.opponent_id == *chosen; });
  std::string chips;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const auto& f = fixtures[i];
    const bool on = known ? f.opponent_id == *chosen : i == 0;
    // The marked case closes the class attribute and opens aria-current inside the inserted text,
    // and the quote after it closes whichever attribute is open. The id is percent-encoded for the
    // query and then escaped for the attribute.
    chips += "<a class=\"chip" + std::string(on ? " on\" aria-current=\"page" : "") + "\" href=\"/opponent?opp=" +
             _esc(percent_encode(f.opponent_id)) + "\"><b>" + _esc(f.opponent_name) + "</b> <span class=\"muted\">" +
             _esc(_tr_date(f.date) + " · " + (f.home ? "home" : "away")) + "</span></a>";
  }
  return "<section class=\"card\"><style>.chip{display:inline-block;border:1px solid var(--line-2);border-radius:10px;"
         "padding:8px 12px;color:var(--ink);text-decoration:none}.chip.on{border-color:var(--vantor)}</style>" +
         eyebrow("NEXT MATCHES") + "<div style=\"display:flex;flex-wrap:wrap;gap:8px\">" + chips +
         "</div><p class=\"muted\" style=\"font-size:12px\">Played a match without saving? Pick the next one: the plan is "
         "built from your last save.</p></section>";
}

std::string _upcoming_chips(const fs::path& run_dir, const std::optional<std::string>& chosen) {
  return _upcoming_chips(opposition::upcoming(run_dir), chosen);
}

// The fixtures must be read before the plan, since the id from the query is checked against them.
// If reading them fails the list stays empty, so no id matches and no plan is requested.
std::string _opponent_page(const fs::path& run_dir, const std::string& chosen, const OpponentSources& sources) {
  std::vector<opposition::UpcomingFixture> fixtures;
  try {
    fixtures = sources.upcoming(run_dir);
  } catch (const std::exception&) {
    // Without the calendar the page still shows the saved next-match plan, without chips.
  }
  std::optional<Json> plan;
  if (!chosen.empty() &&
      std::any_of(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f.opponent_id == chosen; })) {
    try {
      // These four error types leave the plan unset, and the page goes on with the saved one. An
      // exception of another type leaves the function.
      plan = sources.plan_for(run_dir, chosen);
    } catch (const OSError&) {
    } catch (const ValueError&) {
    } catch (const KeyError&) {
    } catch (const TypeError&) {
    }
  }
  // A null pointer tells the view that there is no chosen plan. The plan is a local of this
  // function, so the pointer holds only while the page is being built.
  const Json view = sources.view(run_dir, plan ? &*plan : nullptr);
  // The chosen id is passed on only when its plan was built. After a failed plan the first chip is
  // marked, not an opponent whose plan is not on the page.
  const std::string chips = _upcoming_chips(fixtures, plan ? std::optional<std::string>(chosen) : std::nullopt);
  if (plain_text(jget(view, "status")) != "available")
    return "<div class=\"k-eyebrow\" style=\"color:var(--vantor);font-weight:600\">VANTOR</div><h1>Opponent</h1>" + chips +
           "<section class=\"card\">" + _empty("match_plan.json") + "</section>";
  const bool dev = _dev_labels();
  static const Json no_plan = Json::object();
  // The shared pointer is declared outside the branch to keep the loaded record alive while
  // briefing_plan points into it. Moving it inside would leave that pointer dangling when the
  // briefing card is rendered.
  std::shared_ptr<const Json> saved;
  const Json* briefing_plan = &no_plan;
  if (plan) {
    briefing_plan = &*plan;
  } else if (saved = shared_record(run_dir / "match_plan.json"); !saved->empty()) {
    briefing_plan = saved.get();
  }
  // Header and chips stay above the board; the pitch and the side column share it, with the
  // briefing first among the side cards.
  return head(view) + chips + "<div class=\"board\">" + pitch(view) + "<div class=\"board-side\" style=\"flex:1 1 320px;min-width:0\">" +
         _briefing_card(*briefing_plan) + strengths_card(view, dev) + plan_card(view, dev) + targets_card(view, dev) +
         "</div></div>";
}

}  // namespace fmk::ui
