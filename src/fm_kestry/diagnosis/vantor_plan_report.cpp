// The coach's call as a short Markdown report for a manager who reads the run directory's files.
#include <nlohmann/json.hpp>
#include <map>
#include <string>

#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/diagnosis/vantor_plan_lanes.hpp"

namespace fmk::diagnosis {

namespace {

// Turns the JSON plan into Markdown for a reader who does not know its codes. render_markdown
// walks the plan's parts in a fixed order, collects finished lines in a vector and joins them at
// the end. The helpers before it do the wording: words rewrites slot, phase and upper-case codes
// inside a sentence, while list and joined turn arrays into text. season_over_recent explains a
// change whose area looks clear in the latest matches, and render_markdown puts its sentence right
// after the results line.
std::string text_of(const Json& v) { return readable::value(v); }
std::string short_num(const Json& v) { return readable::value(v); }
// A number with its noun, singular for exactly one.
std::string amount(const Json& v, std::string_view one, std::string_view many) {
  return short_num(v) + " " + std::string(v.is_number() && v.get<double>() == 1 ? one : many);
}
std::string decimal(const Json& v) { return readable::value(v); }
// The type test comes first because get<double> throws on null or text; such a value gets the
// general wording instead.
std::string pctl(const Json& v) { return v.is_number() ? readable::percentile(v.get<double>()) : readable::value(v); }

// The call's program notation as a person reads it: positions by name, not slot numbers; phases and
// states in words. "Slot 7 (MC, Rémi Marain): IP role A -> B" -> "Central midfield (Rémi Marain): in
// possession role A -> B".
std::string words(const Json& v) {
  // Static, so the patterns are built once, on the first call. This one needs a comma and a name
  // after the code, and slot_code needs the bracket to close right after it, so one slot mention
  // cannot match both.
  static const Regex slot_named(R"(Slot \d+ \(([A-Z]{1,3}), ([^)]+)\))");
  static const Regex slot_code(R"(Slot \d+ \(([A-Z]{1,3})\))");
  static const Regex back_in_slot(R"( back in slot \d+)");
  static const Regex moves_slot(R"(\(moves from slot \d+\))");
  // Needs at least one underscore between groups of capitals: HIGH_PRESS matches, while a position
  // code such as MC stays as it is.
  static const Regex upper_code(R"(\b[A-Z]+(?:_[A-Z]+)+\b)");
  std::string text = text_of(v);
  auto each = [](const Regex& re, const std::string& in, auto&& with) { return re.replace_each(in, with); };
  text = each(slot_named, text, [](const Regex::Match& m) {
    return readable::position_name(*m.groups[1]) + " (" + *m.groups[2] + ")";
  });
  text = each(slot_code, text, [](const Regex::Match& m) { return readable::position_name(*m.groups[1]); });
  text = back_in_slot.replace_all(text, " back in the line-up");
  text = moves_slot.replace_all(text, "(moves from another position)");
  // Wherever the phase stands, also first in a bracket: "otherwise revert (OOP role A)".
  static const Regex phase_role(R"(\b(IP|OOP) role\b)");
  text = each(phase_role, text, [](const Regex::Match& m) {
    return std::string(*m.groups[1] == "IP" ? "in-possession" : "out-of-possession") + " role";
  });
  // Runs last, on text whose slot and phase codes are already words. Group 0 is the whole match,
  // so HIGH_PRESS reaches code_words as high_press.
  return each(upper_code, text, [](const Regex::Match& m) { return readable::code_words(to_lower(*m.groups[0])); });
}

// Gives callers an array to loop over in either case. The result is a reference into the plan, or
// to the static empty array, so it must not outlive the plan.
const Json& list(const Json& plan, const char* key) {
  static const Json empty = Json::array();
  const Json& v = jget(plan, key);
  return v.is_array() ? v : empty;
}

// The separator goes before each item but the first; an empty or non-array value gives an empty
// string. show is a plain function pointer, so a lambda passed here must not capture.
std::string joined(const Json& items, const char* sep, std::string (*show)(const Json&)) {
  std::string out;
  if (items.is_array())
    for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + show(items[i]);
  return out;
}

// The call's decision in the words the dashboard gives it; an unknown one as it is.
std::string decision_words(const Json& decision) {
  // Keys must match the decision text exactly. NO CHANGE and NO OPTION share one wording, so the
  // report's title does not tell them apart.
  static const std::map<std::string, std::string, std::less<>> said{{"CHANGE", "change 1 thing"},
                                                                    {"NO CHANGE", "keep the tactic"},
                                                                    {"NO OPTION", "keep the tactic"},
                                                                    {"SMALL TWEAK", "optional small tweak"},
                                                                    {"KEEP TRIAL", "keep the current trial"}};
  const std::string code = text_of(decision);
  const auto it = said.find(code);
  return it == said.end() ? code : it->second;
}

// The figures the recorded matches flag in an area with no early warning ("1 figure flagged: shots against
// per match"), or "" when none is: the page marks each of them, so the area is not called clear.
std::string flagged_in_clear_area(const Json& plan, const std::string& area) {
  // Anything but a filled array gives the empty string, which both callers test to choose their
  // wording.
  const Json& flagged = jget(jget(jget(jget(plan, "fast_lane"), "areas"), area), "flagged_metrics");
  if (!flagged.is_array() || flagged.empty()) return {};
  return amount(Json(flagged.size()), "figure", "figures") + " flagged: " +
         joined(flagged, ", ", [](const Json& m) { return readable::code_words(text_of(jget(m, "metric"))); });
}

}  // namespace

// Resolves an apparent contradiction: the change targets an area that the recent matches list as
// clear. The sentence is built only if the area is in clear_areas, the results are available and
// the plan's reason opens with "Over the season, ". That last test compares text, so rewording the
// opening where the reason is written would silence this sentence.
std::string season_over_recent(const Json& plan) {
  const Json& results = jget(plan, "results_lane");
  const std::string area = text_of(jget(jget(plan, "change"), "area"));
  bool area_clear = false;
  for (const Json& a : list(results, "clear_areas")) area_clear = area_clear || text_of(a) == area;
  if (!area_clear || jget(results, "status") != "available" || !text_of(jget(plan, "reason")).starts_with("Over the season, "))
    return {};
  const std::string window = amount(jget(results, "window_matches"), "league match", "league matches");
  const std::string tail = " but is a real problem over the season: the change rests on the season's reading.";
  if (const std::string flagged = flagged_in_clear_area(plan, area); !flagged.empty())
    return readable::code_heading(area) + " gives no early warning in the last " + window + " (" + flagged +
           ", too few for one)" + tail;
  return readable::code_heading(area) + " reads clear in the last " + window + tail;
}

// An empty entry in lines makes the blank line that Markdown needs between paragraphs. The
// sections up to the role misfits add their own blank line behind them, so one that is left out
// leaves no gap. Keep that pairing when adding a section.
std::string render_markdown(const Json& plan) {
  std::vector<std::string> lines;
  auto blank = [&] { lines.emplace_back(); };

  lines.push_back("# VANTOR plan: " + decision_words(jget(plan, "decision")));
  blank();
  const Json& reason = jget(plan, "reason");
  // The reason wins; without one the status takes its place, and without either the line stays
  // empty. Status is tested for null first because operator[] on a const Json requires the key to
  // exist.
  lines.push_back(!reason.is_null() ? words(reason)
                                    : !jget(plan, "status").is_null() ? readable::value(plan["status"]) : std::string());
  blank();
  for (const char* key : {"line", "borrowed_line"})
    if (const Json& said = jget(jget(plan, "unavailable_players"), key); said.is_string()) {
      lines.push_back(said.get<std::string>());
      blank();
    }

  const Json& results = jget(plan, "results_lane");
  if (jget(results, "status") == "available") {
    // Own goals come first. Scores of 2-1 and 0-0 with 4 points make the line begin "**Last 2
    // league matches:** 2-1, 0-0 = 4 points".
    std::string scores;
    for (const Json& m : list(results, "matches"))
      scores += (scores.empty() ? "" : ", ") + text_of(jget(m, "goals_for")) + "-" + text_of(jget(m, "goals_against"));
    std::string line = "**Last " + amount(jget(results, "window_matches"), "league match", "league matches") + ":** " +
                       scores + " = " + amount(jget(results, "points"), "point", "points") + " (expected " +
                       short_num(jget(results, "expected_points")) + ")";
    auto area_words = [](const Json& list) {
      return joined(list, ", ", [](const Json& a) { return readable::code_words(text_of(a)); });
    };
    if (jbool_or(results, "slump", false)) {
      // Only the areas the recorded matches do not read clear are named; the rest are said to be clear.
      Json named = Json::array();
      for (const std::string& a : vantor_plan::slump_areas(results)) named.push_back(a);
      line += named.empty() ? "; a slump, but no area works worst in the recorded matches"
                            : "; a slump, areas from worst: " + area_words(named);
      // An area clear of an early warning may still have a figure flagged, which the page marks: it is named
      // with that figure rather than as clear, so the two read the same.
      Json clear = Json::array();
      std::vector<std::string> partly;
      for (const Json& a : list(results, "clear_areas")) {
        if (const std::string flagged = flagged_in_clear_area(plan, text_of(a)); !flagged.empty())
          partly.push_back(readable::code_words(text_of(a)) + ": no early warning (" + flagged + ")");
        else
          clear.push_back(a);
      }
      // The wholly clear areas share one clause, and each partly clear one gets its own after it,
      // so a flagged figure stays beside its area.
      if (!clear.empty()) line += "; clear in the recorded matches: " + area_words(clear);
      for (const std::string& p : partly) line += "; " + p;
    }
    // Attack short of its chances, which stand high in the league, is finishing or variance.
    if (const Json& chances = jget(results, "attack_chances"); !jget(chances, "reading").is_null())
      line += "; attack: " + amount(jget(chances, "goals_for"), "goal", "goals") + " from " + short_num(jget(chances, "xg_for")) +
              " xG, xG and shots at the " + pctl(jget(chances, "xg_league_percentile")) + " and " +
              pctl(jget(chances, "shots_league_percentile")) + " league percentiles (finishing or variance)";
    lines.push_back(line);
    blank();
    if (const std::string both = season_over_recent(plan); !both.empty()) {
      lines.push_back(both);
      blank();
    }
  }

  const Json& change = jget(plan, "change");
  if (change.is_object()) {
    lines.push_back("**Change (" + text_of(jget(change, "level")) + "):** " + words(jget(change, "fm_setting")));
    blank();
    // Both fields must be strings before the sentence is built, which also guarantees that the
    // keys exist for the operator[] reads below.
    if (const Json& left = jget(change, "vacated"); jget(left, "player").is_string() && jget(left, "position").is_string()) {
      lines.push_back(text_of(left["player"]) + " takes over at " + readable::position_name(text_of(left["position"])) + " (" +
                      text_of(left["position"]) + ").");
      blank();
    }
    // The decision log holds its acceptance: it is the plan from then on, until a later analysis judges it.
    if (jbool_or(change, "accepted", false)) {
      lines.push_back("Accepted (decision log): the expected eleven and the set-piece takers follow this change.");
      blank();
    }
    if (!jget(change, "review_rule").is_null()) {
      lines.push_back("Review: " + words(change["review_rule"]));
      blank();
    }
    lines.push_back("Expected effect: " +
                    joined(jget(change, "expected_effect"), "; ", [](const Json& e) { return readable::code_words(text_of(e)); }));
    blank();
  }

  const Json& track = jget(plan, "track_record");
  // Which changes a count is about: "advised 30.11.2026: Slot 4 (DL): A -> B".
  auto named = [&](const char* key) {
    // An empty list gives an empty string rather than empty brackets, so the sentence around it
    // closes without a gap.
    std::vector<std::string> said;
    for (const Json& c : list(track, key))
      said.push_back("advised " + text_of(jget(c, "game_date")) + ": " + words(jget(c, "fm_setting")));
    return said.empty() ? std::string() : " (" + join(said, "; ") + ")";
  };
  // The paragraph depends on at least one evaluated change; pending or unapplied changes alone do
  // not produce it. With 3 evaluated and 2 improved it reads "2 of 3 earlier changes".
  if (jnum_or(track, "evaluated", 0) > 0) {
    std::string line = "**Track record:** " + short_num(jget(track, "improved")) + " of " +
                       short_num(jget(track, "evaluated")) + " earlier changes were followed by more points (" +
                       short_num(jget(track, "met_expectation")) + " met the expectation); " +
                       short_num(jget(track, "pending")) + " still running" + named("pending_changes");
    if (jnum_or(track, "not_applied", 0) > 0)
      line += "; " + short_num(jget(track, "not_applied")) + " not applied in the game (left out)" + named("not_applied_changes");
    line += ". _" + text_of(jget(track, "note")) + "_";
    lines.push_back(line);
    blank();
  }

  for (const Json& step : list(plan, "next_steps")) {
    // Every module other than KESTRY, also an unknown one, is written as a screen to check with
    // its factors as bullets. A new kind of step without screen and checks needs its own branch.
    if (jget(step, "module") == "KESTRY") {
      lines.push_back("**KESTRY search:** " + text_of(jget(step, "role")) + " (" + text_of(jget(step, "position")) +
                      "), fit at least " + short_num(jget(step, "target_fit_at_least")) + " (now " +
                      text_of(jget(step, "current_player")) + " " + short_num(jget(step, "current_fit")) + "); " +
                      text_of(jget(step, "why")));
    } else {
      lines.push_back("**Check the " + text_of(jget(step, "screen")) + " screen** (" + text_of(jget(step, "why")) + "):");
      for (const Json& c : list(step, "checks"))
        lines.push_back("- " + text_of(jget(c, "factor")) + ": if low, " + text_of(jget(c, "if_low")));
    }
    blank();
  }

  if (const Json& notes = list(plan, "stamina_notes"); !notes.empty()) {
    lines.push_back("## Stamina");
    for (const Json& n : notes)
      lines.push_back("- " + text_of(jget(n, "player")) + " (" + readable::position_name(text_of(jget(n, "position"))) +
                      ", stamina " + short_num(jget(n, "stamina")) + "): " + text_of(jget(n, "note")));
    blank();
  }

  if (const Json& options = list(plan, "options"); !options.empty()) {
    lines.push_back("## Options (every level)");
    for (const Json& o : options) {
      // Starts from eligibility, where a missing flag reads as watch. Equality with the change's
      // fm_setting then overrides it, so the setting must be identical in both places for the
      // option to show as chosen.
      std::string tag = jbool_or(o, "eligible_for_decision", false) ? "eligible" : "watch";
      if (change.is_object() && jget(change, "fm_setting") == jget(o, "fm_setting")) tag = "chosen";
      std::string line = "- " + tag + " " + text_of(jget(o, "level")) + ": " + words(jget(o, "fm_setting")) +
                         " (evidence " + decimal(jget(o, "evidence_strength")) + ")";
      if (!jget(o, "not_chosen_because").is_null()) line += " - not chosen: " + words(o["not_chosen_because"]);
      lines.push_back(line);
    }
    blank();
  }

  // A slot is named by its in-possession position in both phases, as the options name it.
  std::map<std::string, Json> slot_position;
  // A first pass over the rows, because an out-of-possession row may come before the in-possession
  // row of its slot. emplace keeps the first entry if a slot number occurs twice. The keys are
  // slot numbers as text, so the lookup below has to use text_of too.
  for (const Json& r : list(plan, "role_fit"))
    if (text_of(jget(r, "phase")) == "IP" && jget(r, "position").is_string())
      slot_position.emplace(text_of(jget(r, "slot_number")), r["position"]);
  bool misfit_heading = false;
  for (const Json& r : list(plan, "role_fit")) {
    if (!jbool_or(r, "flagged", false)) continue;
    // Held back until the first flagged row, so a plan without misfits gets neither the heading
    // nor the closing blank line.
    if (!misfit_heading) lines.push_back("## Role misfits");
    misfit_heading = true;
    const std::string phase = text_of(jget(r, "phase")) == "IP" ? "in possession" : "out of possession";
    // A slot with no in-possession row falls back to the position in the row itself. One that is
    // DL in possession and WBL out of it is named by DL in both phases.
    const auto own = slot_position.find(text_of(jget(r, "slot_number")));
    const Json& position = own != slot_position.end() ? own->second : jget(r, "position");
    lines.push_back("- " + (position.is_string() ? readable::position_name(position.get<std::string>()) + ", " : "") + phase + ", " +
                    text_of(jget(r, "starter")) + ": " + text_of(jget(r, "assigned_role")) + " " +
                    decimal(jget(r, "assigned_fit")) + " vs " + text_of(jget(r, "best_role")) + " " +
                    decimal(jget(r, "best_role_fit")));
  }
  if (misfit_heading) blank();

  // Reads the keys that instruction_fit in vantor_plan_units.cpp writes. There fit_percentile is
  // null as soon as one unit has no mean.
  if (const Json& fits = list(plan, "instruction_fit"); !fits.empty()) {
    lines.push_back("## Team instructions against squad attributes");
    for (const Json& f : fits) {
      // Without a percentile the line says why: a unit too small in the eleven to make a mean of.
      std::string figure;
      // The test on figure.empty() makes the first unit without a mean the one that is named, even
      // if several lack one. Its players array holds the starters that could be measured, so the
      // count can be 0.
      if (jget(f, "fit_percentile").is_number())
        figure = ": unit percentile " + pctl(jget(f, "fit_percentile"));
      else
        for (const Json& r : list(f, "requirements"))
          if (!jget(r, "unit_mean_percentile").is_number() && figure.empty())
            figure = ": no unit percentile (only " + amount(Json(list(r, "players").size()), "starter", "starters") +
                     " among the " + text_of(jget(r, "unit_label")) + ", too few for a unit figure)";
      // The low fit mark can follow either form: instruction_fit also sets low_fit when an engine
      // minimum is missed, with no percentile needed.
      lines.push_back("- " + text_of(jget(f, "label")) + " " + text_of(jget(f, "current_label")) + figure +
                      (jbool_or(f, "low_fit", false) ? " (low fit)" : ""));
    }
  }

  std::string out;
  // Line ends go between the entries and one more closes the text, so the last line is terminated
  // as well.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

}  // namespace fmk::diagnosis
