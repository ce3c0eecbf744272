/*
 * Renders one diagnosis record as a Markdown report. The render function appends lines to a single
 * vector, section by section, and joins them at the end, so the order of the code is the order of
 * the report. The small helpers at the top turn a JSON value into a cell or phrase and put a
 * placeholder where it is null or of the wrong type, which lets an incomplete record still give a
 * full page. The areas and the sorted findings are collected early and used again by the later
 * sections. Apart from the record and the roster, the only input is one setting from a config
 * file, quoted in the method note.
 */
#include "fm_kestry/diagnosis/findings_report.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

// Values as a person reads them; a missing one reads as the caller's word for it.
std::string plain(const Json& v, const std::string& placeholder) {
  return v.is_null() ? placeholder : readable::value(v);
}

// A code or a statistic's key of the analysis as words.
std::string words(const Json& v, const std::string& placeholder) {
  // Only strings go through the code wording; numbers, nulls and other types fall back to plain,
  // so a caller may pass a value without checking its type first.
  return v.is_string() ? readable::code_words(v.get<std::string>()) : plain(v, placeholder);
}

// Unlike plain, a value that is present but not a number also becomes a dash.
std::string pctl(const Json& v) { return v.is_number() ? readable::percentile(v.get<double>()) : "—"; }

// Takes a share, not a percentage: 0.256 becomes 25.6% and 0.4 becomes 40.0%. A value that is
// already a percentage would come out a hundred times too large.
std::string pct1(const Json& v, const std::string& placeholder) {
  return v.is_number() ? format_fixed(v.get<double>() * 100, 1) + "%" : placeholder;
}

// Gives an array in every case: a missing key or a value of another type yields one shared empty
// array, so callers can loop or ask for the size without a check. The result is a reference, not a
// copy, and the findings below keep pointers to its elements, so the parent record must outlive
// them.
const Json& list(const Json& record, std::string_view key) {
  static const Json empty = Json::array();
  const Json& v = jget(record, key);
  return v.is_array() ? v : empty;
}
// The object counterpart of list. Because a missing object reads as an empty one, calls can be
// nested for deep paths, and a gap at any level ends in the placeholder of the innermost lookup.
const Json& record(const Json& parent, std::string_view key) {
  static const Json empty = Json::object();
  const Json& v = jget(parent, key);
  return v.is_object() ? v : empty;
}

std::string fixed(const Json& v, int digits) { return v.is_number() ? format_fixed(v.get<double>(), digits) : "unavailable"; }

// A table's number column: two decimals on every row, a dash where there is none.
std::string cell2(const Json& v) { return v.is_number() ? format_fixed(v.get<double>(), 2) : "—"; }
// The noun after a whole count as printed, singular for one.
std::string noun(const Json& v, const char* one, const char* many) {
  // Compares the printed form rather than the number, so the noun agrees with what the reader
  // sees: 1.2 prints as 1 and takes the singular. Zero, -1 and anything that is not a number take
  // the plural. Callers put the leading space into both words.
  return v.is_number() && format_fixed(v.get<double>(), 0) == "1" ? one : many;
}

// Luck and PDO, explanation only: they sit beside the gate and never change it.
void luck_section(std::vector<std::string>& L, const Json& d) {
  // The whole section, heading included, is left out when the record has no luck entry. When the
  // entry exists but parts of it are missing, the lines stay and show placeholders.
  const Json* luck = jfind(d, "luck");
  if (!luck) return;
  L.insert(L.end(), {"", "## Luck and PDO", ""});
  // Shared by the xG and npxG lines. With 52 points, 47.3 expected, 30 matches, a difference of
  // 4.7 and z 1.1 it gives "52 points against 47.3 expected over 30 matches (4.7, z 1.10)". The
  // difference is read from the record, not computed here. Any status but "available", or none,
  // gives the short unavailable line.
  auto points_line = [&](const char* name, const Json& s) {
    if (jstr_or(s, "status", "") != "available") return "- " + std::string(name) + ": unavailable (no match with both xG values and a result).";
    return "- " + std::string(name) + ": " + fixed(jget(s, "points"), 0) + noun(jget(s, "points"), " point", " points") +
           " against " + fixed(jget(s, "xpts_total"), 1) + " expected over " + plain(jget(s, "matches"), "0") +
           noun(jget(s, "matches"), " match", " matches") + " (" + fixed(jget(s, "points_minus_xpts"), 1) + ", z " +
           fixed(jget(s, "z"), 2) + ").";
  };
  L.push_back(points_line("Expected points from xG", record(*luck, "season")));
  L.push_back(points_line("Expected points from npxG", record(*luck, "npxg_variant")));
  const Json& pdo = record(*luck, "pdo");
  std::string line = "- PDO: " + fixed(jget(pdo, "value"), 0);
  // The type check comes before the bracket access because operator[] on a const JSON object must
  // not be used with an absent key. The same pattern guards the reason below.
  if (jget(pdo, "pool_percentile").is_number()) line += " (league P" + fixed(pdo["pool_percentile"], 0) + ")";
  line += "; " + plain(jget(pdo, "matches_used"), "0") + noun(jget(pdo, "matches_used"), " match", " matches") + " used, " +
          plain(jget(pdo, "matches_excluded"), "0") + " excluded.";
  // The reason goes after the full stop of the line, as a sentence of its own.
  if (jget(pdo, "reason").is_string()) line += " " + pdo["reason"].get<std::string>();
  L.push_back(line);
  L.push_back("- Points per match: league P" + fixed(jget(*luck, "points_per_match_percentile"), 0) + ".");
  if (const Json* c = jfind(*luck, "score_effects_caveat")) L.push_back("- " + plain(jget(*c, "text"), "") );
  L.push_back("- Label: " + plain(jget(record(*luck, "season"), "label"), "outcome indicator; team-xG Poisson approximation") + ".");
}

// Accepts exactly two numbers, so an interval with one null end shows a dash rather than half a
// range. For example, -0.412 and 1.3 print as [-0.41, 1.30].
std::string ci_cell(const Json& ci) {
  if (ci.is_array() && ci.size() == 2 && ci[0].is_number() && ci[1].is_number())
    return "[" + format_fixed(ci[0].get<double>(), 2) + ", " + format_fixed(ci[1].get<double>(), 2) + "]";
  return "—";
}

// Reads the minutes threshold from the project's config, so the method note quotes the current
// setting rather than the one in force when the record was made. The parameter may be a bare
// number or an object holding it under "value".
std::string method_peer_minutes() {
  try {
    const Json cfg = load_json_file(paths::project_root() / "config" / "vantor_role_fit.json");
    const Json* v = jfind(jget(cfg, "parameters"), "peer_min_minutes");
    if (v && v->is_object()) v = jfind(*v, "value");
    // A file that is missing or cannot be parsed throws, and the catch turns that into
    // "unavailable": a footnote must not stop the report.
    if (v && v->is_number()) return plain(*v, "unavailable");
  } catch (const std::exception&) {
  }
  return "unavailable";
}

// Writes one bullet for each area, with its state and reliable metrics, then an indented bullet
// for each metric's reliability. The league value, the pooled value and the source used stand side
// by side so the chosen figure can be checked.
void areas_section(std::vector<std::string>& L, const Json& d) {
  L.insert(L.end(), {"## Area states", ""});
  const Json& areas = record(d, "areas");
  for (auto it = areas.begin(); it != areas.end(); ++it) {
    const Json& a = it.value();
    std::vector<std::string> reliable;
    for (const auto& m : list(a, "evaluable_reliable_process_metrics")) reliable.push_back(words(m, ""));
    L.push_back("- **" + readable::code_words(it.key()) + ": " + words(jget(a, "state"), "unavailable") + "**; reliable process metrics: " +
                (reliable.empty() ? "none" : join(reliable, ", ")) + ".");
    for (const auto& m : list(a, "metrics")) {
      // A null reliability keeps its line, with placeholders for the figures, so the reader sees
      // that the metric was considered. A value that is neither null nor an object is skipped,
      // since it has no fields to read.
      const Json& r = jget(m, "reliability");
      if (!r.is_null() && !r.is_object()) continue;
      const Json& rel = r.is_object() ? r : record(m, "");
      L.push_back("  - " + words(jget(m, "metric"), "unavailable") + ": reliability " + plain(jget(rel, "value"), "unavailable") +
                  " (league " + plain(jget(rel, "league_value"), "unavailable") + "; pooled " +
                  plain(jget(rel, "pooled_value"), "unavailable") + "; used " + words(jget(rel, "selected_source"), "unavailable") + ").");
    }
  }
}

}  // namespace

// Neither argument is changed. Pointers to parts of d are held in local variables until the
// return, so d must stay alive and unmodified during the call.
std::string render_vantor_findings(const Json& d, const availability::Roster& roster) {
  std::vector<std::string> L = {"# VANTOR findings", "",
                                "**Verdict:** " + plain(jget(d, "verdict"), "unavailable") + " — " + plain(jget(d, "headline"), "unavailable"),
                                ""};
  areas_section(L, d);
  const Json& areas = record(d, "areas");

  // Guard.
  const Json& decisions = record(record(d, "gate_sensitivity_audit"), "area_threshold_decisions");
  // Without threshold decisions the guard section is dropped entirely, rather than printed as a
  // table with no rows.
  if (!decisions.empty()) {
    L.insert(L.end(), {"", "## Top-half false-positive guard", "",
                       "| Area | Final percentile | All teams flagged as a real problem | Top half flagged as a real problem | Bottom quartile underperformers flagged |",
                       "|---|---:|---:|---:|---:|"});
    for (auto it = decisions.begin(); it != decisions.end(); ++it) {
      const Json& x = it.value();
      L.push_back("| " + readable::code_words(it.key()) + " | P" + plain(jget(x, "percentile"), "unavailable") + " | " +
                  pct1(jget(x, "all_team_flag_share"), "unavailable") + " | " + pct1(jget(x, "top_half_flag_share"), "unavailable") +
                  " | " + pct1(jget(x, "bottom_quartile_flag_share"), "unavailable") + " |");
    }
  }

  // Findings.
  std::vector<const Json*> findings;
  // Findings with any other classification, or with none, are dropped here, so neither the table
  // nor the trade-off notes further down can mention them.
  for (const auto& f : list(record(d, "stat_findings"), "findings")) {
    const std::string c = jstr_or(f, "classification", "");
    if (c == "STRENGTH" || c == "WEAKNESS") findings.push_back(&f);
  }
  // A missing z counts as 0, which puts the finding last within its class and gives the sort a
  // number to compare in every case.
  auto abs_z = [](const Json* f) { return jget(*f, "z").is_number() ? std::fabs((*f)["z"].get<double>()) : 0.0; };
  // Weaknesses come first, then the larger absolute z. A strength at 2.9 and weaknesses at -1.1
  // and -2.0 are ordered -2.0, -1.1, 2.9. The stable sort keeps the record's order for ties, so
  // the same record gives the same report.
  std::stable_sort(findings.begin(), findings.end(), [&](const Json* a, const Json* b) {
    const bool wa = jstr_or(*a, "classification", "") == "WEAKNESS", wb = jstr_or(*b, "classification", "") == "WEAKNESS";
    if (wa != wb) return wa;
    return abs_z(a) > abs_z(b);
  });
  L.insert(L.end(), {"", "## Strongest and weakest findings", "",
                     "| Finding | Value | League median | Pctl | z | 95% CI | q | Reliability (league / pooled; used) | ρ points | Matters here? |",
                     "|---|---:|---:|---:|---:|---|---:|---|---:|---|"});
  // The limit of 8 applies after the sort, so with eight or more weaknesses no strength reaches
  // the table. The vector itself is not cut, and the trade-off notes below still go through all of
  // it.
  for (size_t i = 0; i < findings.size() && i < 8; ++i) {
    const Json& f = *findings[i];
    const Json& details = jget(f, "reliability_details");
    // With details the cell shows both figures and the source used, such as "0.62 / 0.55; pooled";
    // without them it falls back to the single reliability value.
    const std::string rel = details.is_object() && !details.empty()
                                ? cell2(jget(details, "league_value")) + " / " + cell2(jget(details, "pooled_value")) + "; " +
                                      words(jget(details, "selected_source"), "—")
                                : plain(jget(f, "reliability"), "—");
    const Json& rho = jget(f, "rho_points");
    // The sign does not matter: a ρ of -0.35 counts as much as 0.35, while 0.29 or a missing ρ
    // reads "descriptive only". The trade-off notes use the same 0.3 from the other side, so the
    // two limits must change together.
    const bool matters = rho.is_number() && std::fabs(rho.get<double>()) >= 0.3;
    L.push_back("| " + words(jget(f, "id"), "—") + " (" + plain(jget(f, "classification"), "—") + ") | " + cell2(jget(f, "value")) +
                " | " + cell2(jget(f, "league_median")) + " | " + pctl(jget(f, "percentile")) + " | " + cell2(jget(f, "z")) +
                " | " + ci_cell(jget(f, "confidence_interval_95")) + " | " + cell2(jget(f, "q_value")) + " | " + rel + " | " +
                cell2(rho) + " | " + (matters ? "yes" : "descriptive only") + " |");
  }

  // Slot join.
  L.insert(L.end(), {"", "## Player-to-slot role execution", ""});
  const Json& join_rec = record(d, "role_slot_join");
  const Json& players = list(join_rec, "players");
  if (!players.empty()) {
    L.push_back("| Player | Modal slot | Starts / sub apps | Start share | IP role | OOP role | Status |");
    L.push_back("|---|---:|---:|---:|---|---|---|");
    for (const auto& p : players) {
      std::vector<std::string> slots;
      // A group of slots takes precedence over the single modal slot, and its members are joined
      // with a slash. With neither, the table shows "unassigned".
      if (!list(p, "modal_slot_group").empty())
        for (const auto& s : p["modal_slot_group"]) slots.push_back(plain(s, ""));
      else if (!jget(p, "modal_slot").is_null())
        slots.push_back(plain(p["modal_slot"], ""));
      const Json& name = jget(p, "player");
      // A player without a name is still identifiable by id. With a name, the id goes to the
      // roster too.
      const std::string who = name.is_null() ? plain(jget(p, "player_id"), "unavailable")
                                             : roster.named(plain(name, ""), plain(jget(p, "player_id"), ""));
      L.push_back("| " + who + " | " +
                  (slots.empty() ? "unassigned" : join(slots, "/")) + " | " + plain(jget(p, "starts"), "0") + " / " +
                  plain(jget(p, "substitute_appearances"), "0") + " | " + pct1(jget(p, "share_of_starts"), "unavailable") + " | " +
                  plain(jget(p, "ip_role"), "unavailable") + " | " + plain(jget(p, "oop_role"), "unavailable") + " | " +
                  plain(jget(p, "status"), "unavailable") + " |");
    }
    const Json& rule = jget(join_rec, "start_rule");
    if (rule.is_object()) {
      // Null and an empty list both read as "none" here, so a record that lacks this field looks
      // the same as one where every match had 11 starts.
      const Json& not11 = jget(rule, "matches_not_11_starts");
      L.push_back("Starts are inferred (" + plain(jget(rule, "status"), "unavailable") + "): an appearance of at least " +
                  plain(jget(rule, "start_min_minutes"), "unavailable") + " minutes or one ending in a substitution; " +
                  plain(jget(rule, "matches"), "unavailable") + noun(jget(rule, "matches"), " match", " matches") +
                  ", not exactly 11 starts: " +
                  (not11.is_null() || not11.empty() ? "none" : plain(not11, "none")) +
                  ". Slots with identical positions are shown as a group.");
    }
  } else {
    L.push_back("Player-to-slot join unavailable: match position or tactic slot data is missing.");
  }
  // Stands outside the branch above, so the count is reported even when there is no player table.
  L.push_back("Unassigned starts: " + plain(jget(join_rec, "unassigned_count"), "unavailable") + ".");

  // Role execution.
  const Json& summary = list(d, "role_execution_summary");
  if (!summary.empty()) {
    L.insert(L.end(), {"", "### Role execution (season outputs vs same-position league players)", ""});
    // Remembers the group sentences printed here, so that a player line with the same reason can
    // point back instead of repeating it. This loop must therefore run before the one over the
    // players.
    std::set<std::string> group_texts;
    for (const auto& g : list(d, "role_group_assignments")) {
      const Json& text = jget(g, "text");
      if (text.is_string()) group_texts.insert(text.get<std::string>());
      L.push_back("- " + plain(text.is_null() ? jget(g, "reason") : text, "unavailable"));
    }
    std::vector<std::string> working;
    auto player_of = [&](const Json& p) {
      const Json& name = jget(p, "player");
      return name.is_null() ? std::string("unavailable") : roster.named(plain(name, ""), plain(jget(p, "player_id"), ""));
    };
    for (const auto& p : summary) {
      // One finding a player: the one his advice rests on; a record without it goes by all its classes.
      std::vector<std::string> classes;
      // A non-empty finding replaces the list of classes altogether; the list is read only when
      // the finding is absent or empty.
      if (const std::string finding = plain(jget(p, "finding"), ""); !finding.empty())
        classes.push_back(finding);
      else
        for (const auto& c : list(p, "classes")) classes.push_back(plain(c, ""));
      bool flagged_class = false;
      for (const std::string& c : classes)
        flagged_class = flagged_class || c == "MONITOR" || c == "PLAYER_EXECUTION_ISSUE" || c == "PERSONNEL_SUITABILITY_ISSUE";
      const Json& ladder = jget(p, "ladder");
      const bool no_change = ladder.is_string() && ladder.get<std::string>() == "NO CHANGE";
      // A player gets his own line when the ladder holds anything but NO CHANGE, or when a class
      // is one of the three flagged ones. MONITOR with NO CHANGE is therefore still listed, while
      // WORKING without a ladder appears neither here nor in the working line.
      if ((!ladder.is_null() && !no_change) || flagged_class) {
        std::string reason = plain(jget(p, "reason"), "unavailable");
        // The match is on the exact text, so a reason that differs by a single character is
        // printed in full.
        if (group_texts.count(reason)) reason = "see the slot split above";
        std::vector<std::string> class_words;
        for (const std::string& c : classes) class_words.push_back(readable::code_words(c));
        L.push_back("- " + player_of(p) + ": " + join(class_words, ", ") + " -> " +
                    to_lower(plain(ladder, "unavailable")) + ": " + reason);
      }
      // Requires WORKING as the sole class: WORKING together with MONITOR does not qualify. That
      // also keeps a player from being listed both here and on a line of his own.
      if (classes == std::vector<std::string>{"WORKING"} && no_change) working.push_back(player_of(p));
    }
    if (!working.empty()) L.push_back("- Working in role (no change): " + join(working, ", ") + ".");
    L.push_back("Method: per-90 season outputs (all competitions) as percentiles among same-position league players (>= " +
                method_peer_minutes() +
                " minutes), shrunk by exposure; role attribute score from ROLE_ATTRIBUTE_PROFILE v1. Experimental internal model "
                "(config/vantor_role_fit.json).");
  }

  // Families.
  L.insert(L.end(), {"", "## Fired families and directions", ""});
  const Json& options = list(d, "recommendation_options");
  const Json* discipline = nullptr;
  bool any_family = false;
  for (const auto& fam : list(d, "statistical_families")) {
    const std::string id = jstr_or(fam, "id", "");
    // Stored before the status filter, because the negative results report suspension exposure
    // even when this family did not fire.
    if (id == "discipline_risk") discipline = &fam;
    const std::string status = jstr_or(fam, "status", "");
    // Only these two statuses count as fired. If no family has either, the section closes with the
    // line saying so.
    if (status != "fires" && status != "trade_off_accepted") continue;
    any_family = true;
    L.push_back("- **" + id + " — " + status + ":** " + plain(jget(fam, "reason"), "unavailable"));
    if (id == "discipline_risk") {
      const std::pair<const char*, const char*> tables[] = {
          {"  Foul leaders (per 90; starters ≥40% minutes):", "player_foul_leaders"},
          {"  Yellow-card leaders (per 90; starters ≥40% minutes):", "most_booked_starters"}};
      for (const auto& [title, key] : tables) {
        // The rate's name serves twice: as the key of the per-90 value and, with "_status" added,
        // as the key of its own status. A new table needs its rate chosen here.
        const std::string rate = std::string_view(key) == "player_foul_leaders" ? "fouls_made" : "yellow_cards";
        L.insert(L.end(), {title, "  | Player | Per 90 | Squad median | Difference | Status |", "  |---|---:|---:|---:|---|"});
        const Json& rows = list(fam, key);
        // A placeholder row keeps an empty table from looking like a rendering error.
        if (rows.empty()) L.push_back("  | unavailable | unavailable | unavailable | unavailable | no status-eligible player rates |");
        for (const auto& p : rows) {
          const Json& name = jget(p, "name");
          // A copy rather than a reference, because the general status may be assigned over it
          // when the rate has none of its own.
          Json status_v = jget(p, rate + "_status");
          if (status_v.is_null()) status_v = jget(p, "status");
          L.push_back("  | " + plain(name.is_null() ? jget(p, "player_id") : name, "unavailable") + " | " +
                      plain(jget(p, rate), "unavailable") + " | " + plain(jget(p, "squad_median_per90"), "unavailable") + " | " +
                      plain(jget(p, "vs_squad_median_per90"), "unavailable") + " | " + plain(status_v, "unavailable") + " |");
        }
      }
    }
    const Json* option = nullptr;
    // The search starts at index 1, so the entry at index 0 is never matched to a family. The
    // first entry with the same cause id wins.
    for (size_t i = 1; i < options.size(); ++i)
      if (jstr_or(options[i], "cause_id", "") == id) {
        option = &options[i];
        break;
      }
    // Without a matching option, a family keeps just its status line; discipline risk alone has a
    // fixed direction to fall back on.
    if (option) {
      const Json& text = jget(*option, "text");
      std::vector<std::string> watch, cites;
      for (const auto& w : list(*option, "watch_metrics")) watch.push_back(plain(w, ""));
      for (const auto& s : list(*option, "stat_findings"))
        cites.push_back(plain(jget(s, "id"), "—") + " (z=" + plain(jget(s, "effect_size_z"), "—") + ", CI=" +
                        ci_cell(jget(s, "confidence_interval_95")) + ", q=" + plain(jget(s, "q_value"), "—") + ")");
      // The text is preferred and "what" stands in when it is null. The review point comes from
      // the option but the conclusion point from the family, so both records are needed for a
      // complete line.
      std::string line = "  Direction: " + plain(text.is_null() ? jget(*option, "what") : text, "—") + "; watch " + join(watch, ", ") +
                         "; review after " + plain(jget(*option, "review_after_matches"), "—") + ", conclude after " +
                         plain(jget(fam, "conclude_after_matches"), "—") + ". Evidence: " + (cites.empty() ? "unavailable" : join(cites, ", ")) + ".";
      if (id == "discipline_risk") {
        const Json& s = record(fam, "suspension_exposure");
        line += " Suspension exposure: " + plain(jget(s, "status"), "unavailable") + " (" + plain(jget(s, "reason"), "unavailable") + ").";
      }
      L.push_back(line);
    } else if (id == "discipline_risk") {
      L.push_back("  Direction: team-level individual-instruction review; player foul/booking rows unavailable. Watch fouls and yellows "
                  "per match; review after 3, conclude after 8.");
    }
  }
  if (!any_family) L.push_back("- No statistical family fired.");

  // Negative results.
  L.insert(L.end(), {"", "## Negative results", ""});
  std::vector<std::string> real;
  // A set, because areas can share a descriptive metric: each is named once, in alphabetical
  // order.
  std::set<std::string> descriptive;
  for (auto it = areas.begin(); it != areas.end(); ++it) {
    if (jstr_or(it.value(), "state", "") == "REAL_PROBLEM") real.push_back(readable::code_words(it.key()));
    for (const auto& m : list(it.value(), "descriptive_style_metrics")) descriptive.insert(words(m, ""));
  }
  L.push_back("- Areas classified as a real problem: " + (real.empty() ? std::string("none") : join(real, ", ")) + ".");
  L.push_back("- Weak points-correlation metrics kept descriptive: " +
              (descriptive.empty() ? std::string("none reported") : join({descriptive.begin(), descriptive.end()}, ", ")) + ".");
  // When the record has no discipline family, a null takes the place of the status and prints as
  // "unavailable".
  L.push_back("- Suspension exposure: " +
              plain(discipline ? jget(record(*discipline, "suspension_exposure"), "status") : Json(nullptr), "unavailable") +
              "; no booking rule or current-yellows total was inferred.");
  for (const Json* f : findings) {
    const std::string id = jstr_or(*f, "id", "");
    const Json& rho = jget(*f, "rho_points");
    // Limited to these two metrics, and only with a known ρ below 0.3 in size. A missing ρ gives
    // no note, since weak correlation cannot be claimed without a figure.
    if ((id == "pass_completion_pct" || id == "possession_lost_per_match") && rho.is_number() && std::fabs(rho.get<double>()) < 0.3)
      L.push_back("- Trade-off, monitor: " + readable::code_words(id) + " has weak points correlation (ρ=" + format_fixed(rho.get<double>(), 2) +
                  "); descriptive only, no change direction.");
  }

  // Not evaluable.
  L.insert(L.end(), {"", "## Not evaluable", ""});
  for (auto it = areas.begin(); it != areas.end(); ++it) {
    // Other states are passed over, so an area appears here only when the record itself marks it
    // as lacking data.
    if (jstr_or(it.value(), "state", "") != "INSUFFICIENT_DATA") continue;
    std::vector<std::string> missing;
    for (const auto& m : list(it.value(), "missing_process_metrics")) missing.push_back(words(jget(m, "metric"), "unavailable"));
    L.push_back("- " + readable::code_words(it.key()) + ": " + plain(jget(it.value(), "reason"), "unavailable") + " Missing/unreliable process metrics: " +
                (missing.empty() ? std::string("none reported") : join(missing, ", ")) + ".");
  }
  const Json& ne = list(d, "not_evaluable");
  // Shows the first six causes in the record's order; any beyond that are left out without a note.
  // The closing line below is for an empty list only.
  for (size_t i = 0; i < ne.size() && i < 6; ++i)
    L.push_back("- " + words(jget(ne[i], "cause"), "unavailable") + ": " + plain(jget(ne[i], "reason"), "unavailable"));
  if (ne.empty()) L.push_back("- No causes marked not evaluable.");

  // Placed after every verdict section, so that luck reads as context and not as part of the
  // findings.
  luck_section(L, d);
  L.insert(L.end(), {"", "## Next opponent", "", "- No opponent report supplied."});
  // join puts line breaks only between the lines, so the last one is added here to end the text
  // with a newline.
  return join(L, "\n") + "\n";
}

}  // namespace fmk::diagnosis
