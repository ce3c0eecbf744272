// The squad report's Markdown and the search requests built from it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/squad/engine.hpp"

namespace fmk::squad {

namespace {

// A field's printed value: the fallback replaces an absent, null or empty value.
std::string fb(const Json& obj, std::string_view key, const std::string& fallback) {
  // Only an empty string counts as empty here: 0, false or an empty list is a value and goes on to
  // readable::value. Callers that need to see a missing field pass "" as the fallback and test the
  // result.
  const Json& v = jget(obj, key);
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return fallback;
  return readable::value(v);
}
// Without a fallback a null reads "unavailable".
std::string pr(const Json& obj, std::string_view key) { return readable::value(jget(obj, key)); }

// Player ids to names from the report's own elevens and depth chart.
readable::NameIndex player_names(const Json& r) {
  // The key is the id in its printed form, so every lookup must pass the id through
  // readable::value too, as the injury section does.
  readable::NameIndex names;
  auto add = [&](const Json& p) {
    const Json& id = jget(p, "player_id");
    // An entry without an id or without a text name adds nothing, so a lookup for it fails and the
    // caller falls back to the id.
    if (!id.is_null() && jget(p, "name").is_string()) names.emplace(readable::value(id), p["name"].get<std::string>());
  };
  // The eleven goes in first. emplace leaves an existing entry alone, so where both lists name the
  // same id, the eleven's name stays.
  for (const Json& s : jget(r, "best_xi")) add(jget(s, "starter"));
  for (const Json& d : jget(r, "depth_chart"))
    for (const Json& o : jget(d, "options")) add(o);
  return names;
}



// Each slot of the report by the name a manager gives it: the position, and its starter where it has one
// (two centre-back places differ by their men, not by the program's slot numbers).
struct Place {
  // The position starts in lower case because it mostly stands within a sentence; lines that open
  // with it raise the first letter again. An empty starter means the slot has none, and named()
  // then gives the bare position, otherwise "centre-back (his name)".
  std::string position, starter;
  std::string named() const { return starter.empty() ? position : position + " (" + starter + ")"; }
};

// Keys are slot numbers as pr prints them, so a lookup must use pr or readable::value on its side
// as well. Slots without a number share the one key "unavailable", and the first of them keeps it.
std::unordered_map<std::string, Place> slot_names(const Json& r) {
  std::unordered_map<std::string, Place> out;
  auto place = [](const Json& position, const std::string& starter) {
    // The text "position unavailable" also works as a marker: the tactic roles section compares
    // against exactly these words to decide whether to look for another label, so both places must
    // change together.
    std::string label = position.is_string() ? readable::position_name(position.get<std::string>()) : "position unavailable";
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII text give where char is signed.
    if (!label.empty()) label[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
    return Place{label, starter};
  };
  // Slots of the eleven are entered before those of the depth chart, and emplace does not
  // overwrite. The depth chart thus only adds slots the eleven lacks; an eleven's slot without a
  // starter stays without one even if the chart marks a man there.
  for (const Json& s : jget(r, "best_xi")) {
    const Json& starter = jget(s, "starter");
    out.emplace(pr(s, "slot_number"), place(jget(s, "position"), jget(starter, "name").is_string() ? pr(starter, "name") : ""));
  }
  for (const Json& d : jget(r, "depth_chart")) {
    std::string starter;
    // There is no break, so with several options marked "starter" the last named one is used.
    for (const Json& o : jget(d, "options"))
      if (pr(o, "hierarchy") == "starter" && jget(o, "name").is_string()) starter = pr(o, "name");
    out.emplace(pr(d, "slot_number"), place(jget(d, "position"), starter));
  }
  return out;
}

// The move chain in words: who comes in where, each name marked as the roster marks it.
std::string chain_words(const Json& chain, const availability::Roster& roster,
                        const std::unordered_map<std::string, Place>& slots) {
  std::vector<std::string> steps;
  // A chain that is not a list counts as empty and ends as "none". The conditional gives a
  // temporary copy, which the loop keeps alive until it ends.
  for (const Json& m : chain.is_array() ? chain : Json::array()) {
    if (!m.is_object()) continue;
    const auto it = slots.find(pr(m, "slot_number"));
    // A copy, because the position may be filled in below while the shared slots stay as they are.
    // The place comes from the slot number first, then from the move's "from" code, and last from
    // the fixed words.
    Place where = it != slots.end() ? it->second : Place{};
    if (where.position.empty() && jget(m, "from").is_string()) {
      where.position = readable::position_name(m["from"].get<std::string>());
      if (!where.position.empty()) where.position[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(where.position[0])));
    }
    if (where.position.empty()) where.position = "position unavailable";
  // Both fields hold names, not ids, so the roster is asked by name alone. A chain of two moves,
  // the second with nobody coming in, reads "at left-back, A in for B; centre-back (C) left
  // uncovered". Only a boolean true counts as covered; a missing or null field reads as uncovered.
  const Json& in = jget(m, "to_player");
    const Json& out = jget(m, "from_player");
    // The man who leaves names the place; without one, its starter does.
    if (in.is_string())
      steps.push_back("at " + (out.is_string() ? where.position : where.named()) + ", " + roster.named(in.get<std::string>()) +
                      (out.is_string() ? " in for " + roster.named(out.get<std::string>()) : std::string(" comes in")));
    else
      steps.push_back(where.named() + (jget(m, "covered") == Json(true) ? " covered" : " left uncovered"));
  }
  std::string text;
  for (const std::string& step : steps) text += (text.empty() ? "" : "; ") + step;
  return text.empty() ? "none" : text;
}

// Marks a copy, so the report itself keeps the plain names. A value that is no list, and entries
// that are no text, come back unchanged.
Json marked_names(const Json& names, const availability::Roster& roster) {
  Json out = names;
  if (out.is_array())
    for (Json& n : out)
      if (n.is_string()) n = roster.named(n.get<std::string>());
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Both the Markdown and the search requests take their flags from here, so the change from
// CONTRACT to LOAN_END shows in both. The names are still codes; the Markdown passes them through
// code_words, while the requests compare and print them as they are.
std::vector<std::string> flag_names(const Json& slot) {
  std::vector<std::string> names;
  for (const Json& f : jget(slot, "risk_flags")) {
    const std::string name = fb(f, "flag", "unavailable");
    // A borrowed starter's date is his loan's end.
    names.push_back(name == "CONTRACT" && !jget(jget(f, "evidence"), "loan_end").is_null() ? "LOAN_END" : name);
  }
  return names;
}

// Why a slot's next-match player plays: the coach's call where it names him, else why he stands in.
// A record's player id as text; empty where it has none.
std::string id_of(const Json& e, const char* key = "player_id") {
  // Empty text, not the "unavailable" that pr would give, so that the roster is never asked for a
  // player whose id is that word.
  const Json& id = jget(e, key);
  return id.is_null() ? std::string() : readable::value(id);
}

// The order of the tests sets which explanation wins: the coach's call over a reason, a reason
// over the plain selection. Source "selection" with the reason "X" thus gives " (X)". The result
// starts with a space so that it can follow a name directly, and is empty when there is nothing to
// say.
std::string source_words(const Json& next) {
  const std::string source = jstr_or(next, "source", ""), reason = jstr_or(next, "reason", "");
  if (source == "coach's call") return " (the coach's call)";
  if (!reason.empty()) return " (" + reason + ")";
  if (source == "selection") return " (in the selection for the next match)";
  return source.empty() ? std::string() : " (" + source + ")";
}

// A position code within a sentence: "DC" -> "centre-back"; a code without a name as it is.
std::string position_words(const std::string& code) {
  // The first letter is lowered only when a real name was found; otherwise an unknown code such as
  // "XYZ" would print as "xYZ".
  std::string name = readable::position_name(code);
  if (name != code && !name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// A slot's colour as what it asks of the manager.
std::string colour_words(const std::string& colour) {
  // Empty text for an unknown or missing colour tells the callers to leave that part of the line
  // out.
  if (colour == "red") return "needs action";
  if (colour == "amber") return "to watch";
  if (colour == "green") return "fine";
  return "";
}

// How the report rates players, in words: the role profiles where a role has one, else the position's usual attributes.
std::string rating_words(const Json& r) {
  // rfind with position 0 can match only at the start, so this is a prefix test: any value that
  // begins with "role_profile" gets the first wording.
  const std::string fit = jstr_or(r, "role_fit", "");
  if (fit.rfind("role_profile", 0) == 0)
    return "each position's in- and out-of-possession roles scored from the player's attributes (the role's core "
           "attributes count three quarters, its supporting ones a quarter); a position whose roles have no profile "
           "by its usual attributes";
  return "each position scored by its usual attributes";
}

// A loan line's reason in words, from the rule the analysis applied: "top third PA check unavailable by
// realism; visible minutes < 900" -> "fewer than 900 league minutes; potential not read in realism mode".
std::string loan_words(const Json& e) {
  if (jstr_or(e, "advice", "") == "loaned out") return "out on loan";
  const std::string rule = jstr_or(e, "rule", "");
  // The last "< " is taken as the minutes limit, and all text after it is printed, so the number
  // must end the rule. A rule without one, or no rule at all, is shown as the advice followed by
  // the raw rule.
  const size_t below = rule.rfind("< ");
  if (below == std::string::npos) return jstr_or(e, "advice", "loan advice") + (rule.empty() ? "" : ": " + rule);
  const std::string minutes = "fewer than " + rule.substr(below + 2) + " league minutes";
  // Every other rule with a limit is worded as top-third potential, so a new kind of rule that
  // contains "< " needs its own branch before the final return.
  if (rule.rfind("top third PA check unavailable", 0) == 0)
    return "loan candidate: " + minutes + "; his potential is not read in realism mode";
  return "loan candidate: potential in the club's top third at his position, " + minutes;
}

}  // namespace

// Who the report marks as injured (depth options with a return date) or on loan elsewhere, so that
// every line naming one of our players names his status with him.
availability::Roster report_roster(const Json& r) {
  // Two lists of absences are kept: known holds injuries still running on the game date, out the
  // part of them that also lasts beyond the next match. Loans are collected in the same pass over
  // the depth chart, which makes an option's own fields the source of a player's status.
  availability::Absences away;
  std::vector<availability::Roster::Loan> loans;
  std::unordered_map<std::string, std::string> loan_club;
  // The club a player is lent to is read from the loan advice, since the depth option is asked
  // only for the club that lends to us. This map must be filled before the pass over the depth
  // chart that uses it.
  for (const Json& e : jget(r, "loan_advice"))
    if (jget(e, "current_club").is_string()) loan_club[readable::value(jget(e, "player_id"))] = e["current_club"].get<std::string>();
  // A player can be an option at several positions; only his first named appearance counts, so
  // that he enters the lists once. The name is tested before the insert, so a nameless entry does
  // not block a later one that has a name.
  std::unordered_set<std::string> seen;
  // An injury that ended before the report's game date is no current absence; one that ends before the
  // next match is no absence from it.
  const std::string today = jget(r, "game_date").is_string() ? r["game_date"].get<std::string>().substr(0, 10) : "";
  // Dates are cut to their first ten characters, year to day, so that comparing them as text
  // orders them by time and a time of day plays no part.
  const std::string match = jget(r, "next_match_date").is_string() ? r["next_match_date"].get<std::string>().substr(0, 10) : "";
  away.match_date = match;
  for (const Json& d : jget(r, "depth_chart"))
    for (const Json& o : jget(d, "options")) {
      const std::string id = readable::value(jget(o, "player_id"));
      if (!jget(o, "name").is_string() || !seen.insert(id).second) continue;
      const std::string name = o["name"].get<std::string>();
      // With the game on the 10th and the match on the 14th, an injury until the 9th is dropped,
      // one until the 12th or the 14th is known only, and one until the 20th is both known and
      // out. Without a game date every injury is kept; without a match date every kept one with a
      // date counts as out.
      if (const Json& until = jget(o, "injured_until"); until.is_string() && until.get<std::string>().substr(0, 10) >= today) {
        away.known.push_back({id, name, until.get<std::string>().substr(0, 10)});
        if (away.known.back().until > match) away.out.push_back(away.known.back());
      }
      const std::string until = jget(o, "loan_end").is_string() ? o["loan_end"].get<std::string>().substr(0, 10) : "";
      // Loaned out is tested first and wins if both flags are set. The closing true in the other
      // branch marks a player lent to us, whose club is then the lender.
      if (jbool_or(o, "loaned_out", false)) loans.push_back({id, name, loan_club.count(id) ? loan_club[id] : "", until});
      else if (jbool_or(o, "loaned_in", false))
        loans.push_back({id, name, jget(o, "loan_from").is_string() ? o["loan_from"].get<std::string>() : "", until, true});
    }
  // The lists are moved into the roster, so away and loans must not be read after this line.
  availability::Roster roster(std::move(away), std::move(loans));
  if (const Json& sides = jget(r, "player_sides"); sides.is_object())
    for (auto it = sides.begin(); it != sides.end(); ++it)
      if (it.value().is_string()) roster.set_side(it.key(), it.value().get<std::string>());
  return roster;
}

// Each section appends its lines to L in the order they are printed, with an empty string for each
// blank line, and the last statement joins them. The roster and the slot names are built first
// because the sections below word players and places through them, which keeps one player's status
// the same in every section.
std::string render_squad_markdown(const Json& r) {
  const availability::Roster roster = report_roster(r);
  const auto slots = slot_names(r);
  std::vector<std::string> L;
  L.push_back("# ORREL Squad Analysis");
  L.push_back("");
  L.push_back("Analysis mode: " + fb(r, "analysis_mode", "unavailable") +
              "; hidden fields used: " + (jbool_or(r, "uses_hidden", false) ? "yes" : "no") + ".");
  L.push_back("Tactic: " + fb(r, "tactic", "unavailable") + " (status: " + readable::code_words(pr(r, "tactic_status")) + ")");
  L.push_back("Ratings: " + rating_words(r) + ".");
  L.push_back("");
  // The eleven and the depth chart are picked position by position; only where the best arrangement of the
  // same players scores more is that worth a line.
  const Json& metrics = jget(r, "assignment_metrics");
  // Remembers whether a line was written, so that the blank line after these notes appears only
  // when there are notes. A gap that is missing, no number, or not above zero writes nothing.
  bool gap = false;
  for (const auto& [key, label] : {std::pair{"xi", "best eleven"}, std::pair{"depth", "depth chart"}}) {
    const Json& g = jget(jget(metrics, key), "optimality_gap");
    if (!g.is_number() || g.get<double>() <= 0) continue;
    L.push_back(std::string("- The ") + label + ", picked position by position, scores " + readable::value(g) +
                " below the best arrangement of the same players.");
    gap = true;
  }
  if (gap) L.push_back("");
  L.push_back("## Best XI");
  L.push_back("");
  L.push_back("ORREL's best eleven by attributes; where the eleven for the next match (the coach's call) starts another "
              "player, \"next match\" names him.");
  L.push_back("");
  // What could not be checked for every position is said once, below the eleven; a line names only its own.
  std::vector<std::vector<std::string>> slot_gaps;
  // Every slot adds an entry, even an empty one, because the next loop reads slot_gaps by position
  // in step with the eleven.
  for (const Json& s : jget(r, "best_xi")) {
    std::vector<std::string> gaps;
    for (const Json& g : jget(s, "risk_data_gaps")) gaps.push_back(readable::code_words(pr(g, "check")) + " (" + pr(g, "reason") + ")");
    slot_gaps.push_back(std::move(gaps));
  }
  // Starts from the first slot's gaps and strikes out whatever any slot lacks, which leaves those
  // common to all. Gaps {A, B}, {A} and {A, C} leave A for the shared line, while B and C stay
  // with their own slots. With a single slot nothing is shared, so its gaps stay on its line.
  std::vector<std::string> everywhere = slot_gaps.size() > 1 ? slot_gaps.front() : std::vector<std::string>{};
  for (const auto& gaps : slot_gaps)
    std::erase_if(everywhere, [&](const std::string& g) { return std::find(gaps.begin(), gaps.end(), g) == gaps.end(); });
  size_t at = 0;
  for (const Json& s : jget(r, "best_xi")) {
    const Json& st = jget(s, "starter");
    // These texts stand when the slot has no starter record; otherwise all three are replaced
    // below.
    std::string who = "no player of ours fits this position", suit = "unavailable", fit = "unavailable";
    if (st.is_object()) {
      who = pr(st, "name");
      const std::string id = jget(st, "player_id").is_null() ? std::string() : pr(st, "player_id");
      if (const std::string note = roster.note(id, who); !note.empty()) who += ", " + note;
      if (jget(st, "injured_until").is_string()) {
        // contains separates a missing key from a null one: without the key nothing is said about
        // the next match, while a present value that is no record means that nobody can play.
        if (s.contains("next_match_player")) {
          const Json& next = s["next_match_player"];
          who += "; next match: " + (next.is_object() ? roster.named(pr(next, "name"), id_of(next)) + source_words(next) : std::string("nobody available"));
        }
      } else if (const Json& next = jget(s, "next_match_starter"); next.is_object()) {
        // For a starter who is not injured the other field is read, and only a record there adds
        // words; its absence does not mean that nobody is available.
        who += "; next match: " + roster.named(pr(next, "name"), id_of(next));
      }
      suit = pr(st, "position_suitability");
      fit = pr(st, "attribute_fit");
    }
    std::vector<std::string> flags;
    for (const std::string& f : flag_names(s)) flags.push_back(readable::code_words(f));
    std::vector<std::string> gaps;
    // The index moves on once per slot, so this loop must run for every slot; skipping one would
    // print the next slot's gaps on the wrong line.
    for (const std::string& g : slot_gaps[at++])
      if (std::find(everywhere.begin(), everywhere.end(), g) == everywhere.end()) gaps.push_back(g);
    const std::string colour = colour_words(fb(s, "slot_colour", ""));
    // The position by its name and its player, as a manager names them; the slot number is the program's.
    const std::string position = fb(s, "position", "");
    L.push_back("- " + (position.empty() ? std::string("Position unavailable") : readable::position_name(position)) + " (" + who + ")" +
                ": suitability " + suit + ", attribute fit " + fit + "; risks: " + (flags.empty() ? "none" : join(flags, ", ")) +
                (gaps.empty() ? "" : "; not checked: " + join(gaps, ", ")) + (colour.empty() ? "" : "; " + colour) + ".");
  }
  if (!everywhere.empty()) L.push_back("Not checked for any position: " + join(everywhere, ", ") + ".");
  const Json& reduced = jget(r, "reduced_by_realism");
  if (reduced.is_array() && !reduced.empty()) {
    std::vector<std::string> t;
    for (const Json& x : reduced) t.push_back(readable::value(x));
    L.push_back("Reduced by realism mode: " + join(t, "; ") + ".");
  }
  L.push_back("");
  L.push_back("## Tactic Role Names");
  L.push_back("");
  for (const Json& row : jget(r, "tactic_roles")) {
    // The position by its name and the man the eleven puts there; without one, why not.
    std::string label;
    // The slot's place is used only when its position is known. Otherwise the label comes from the
    // row itself: its own position label, then the name of its first in-possession code, then
    // "Position" with the slot number.
    if (const auto it = slots.find(pr(row, "slot_number")); it != slots.end() && it->second.position != "position unavailable") {
      label = it->second.starter.empty() ? it->second.position + " (no player of ours fits it)" : it->second.named();
      label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    } else {
      std::string code;
      if (const Json& codes = jget(row, "in_possession_position_codes"); codes.is_array() && !codes.empty())
        code = fb(codes[0], "code", "");
      label = fb(row, "position_label", code.empty() ? "Position " + pr(row, "slot_number") : readable::position_name(code));
    }
    std::vector<std::string> roles;
    for (const auto& [key, phase] : {std::pair{"ip_role_name", " in possession"}, std::pair{"oop_role_name", " out of possession"}})
      if (truthy(jget(row, key))) roles.push_back(pr(row, key) + phase);
    // A role the save names is as the game shows it; any other is the analysis's guess and says so.
    const std::string status = fb(row, "ip_role_link_status", fb(row, "oop_role_link_status", "unavailable"));
    L.push_back("- " + label + ": " + (roles.empty() ? "roles unavailable" : join(roles, ", ")) +
                (roles.empty() || status == "native_decoded" ? "" : " (not read from the save)"));
  }
  L.push_back("");
  L.push_back("## Depth Chart");
  L.push_back("");
  // Gathered before the depth chart is printed, with ids in printed form, so that a successor's
  // line can tell whether his place depends on a renewal.
  std::set<std::string> renew_now;
  for (const Json& a : jget(r, "renewals_due"))
    if (jget(a, "action") == "RENEW_NOW") renew_now.insert(readable::value(jget(a, "player_id")));
  for (const Json& d : jget(r, "depth_chart")) {
    std::vector<std::string> opts;
    const Json& options = jget(d, "options");
    // At most the first five options are printed, in the report's order. A missing list has size 0
    // and ends as "unavailable".
    for (size_t i = 0; i < options.size() && i < 5; ++i) {
      const Json& o = options[i];
      std::string t = pr(o, "name");
      // A loanee's place reads "unavailable (loaned out)": his loan, with the club where known, says it once.
      if (jbool_or(o, "loaned_out", false)) {
        const std::string club = roster.of(jget(o, "player_id").is_null() ? "" : pr(o, "player_id"), pr(o, "name")).loan_club;
        t += club.empty() ? " [on loan]" : " [on loan at " + club + "]";
      } else {
        // Next in line, but told to renew now or leave free: he is so only if renewed.
        const std::string hierarchy = fb(o, "hierarchy", "unavailable");
        const bool if_renewed = hierarchy == "successor" && renew_now.count(readable::value(jget(o, "player_id")));
        t += " [" + hierarchy + (if_renewed ? ", if renewed" : "") + "]";
        if (jbool_or(o, "loaned_in", false)) {
          const std::string club = fb(o, "loan_from", ""), until = fb(o, "loan_end", "");
          t += " [on loan" + (club.empty() ? std::string() : " from " + club) +
               (until.empty() ? std::string() : " until " + until.substr(0, 10)) + "]";
        }
      }
      if (const Json& until = jget(o, "injured_until"); until.is_string()) t += " [injured until " + until.get<std::string>() + "]";
      if (jbool_or(o, "out_of_position", false)) t += " [out of position]";
      if (const std::string side = roster.of(id_of(o), "").side; !side.empty()) t += " [of " + side + "]";
      opts.push_back(t);
    }
    std::string shared;
    const Json& sp = jget(d, "shared_pool_slot_numbers");
    // The slot numbers are turned into places; a number the report has no slot for reads "another
    // position" so that no bare program number is printed.
    if (sp.is_array() && !sp.empty()) {
      std::vector<std::string> n;
      for (const Json& x : sp) {
        const auto it = slots.find(readable::value(x));
        n.push_back(it != slots.end() ? it->second.named() : "another position");
      }
      shared = "; the same options as " + join(n, ", ");
    }
    std::string place = slots.count(pr(d, "slot_number")) ? slots.at(pr(d, "slot_number")).named() : "position unavailable";
    place[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(place[0])));
    // The benchmark is the league's starters at the position; current ability counts only where it is known.
    const std::string teams = fb(d, "benchmark_team_count", "0"), ca_teams = fb(d, "benchmark_ca_team_count", "0");
    const std::string colour = colour_words(fb(d, "slot_colour", ""));
    L.push_back("- " + place + ": " + (opts.empty() ? "unavailable" : join(opts, ", ")) + shared +
                (teams == "0" ? "; no league starters to compare with" : "; compared with the starters of " + teams + " league teams") +
                (ca_teams == "0" ? "" : " (current ability known for " + ca_teams + ")") + (colour.empty() ? "" : "; " + colour));
  }
  // The shared frame of the list sections: line turns one entry into its text, and basis is an
  // optional note on how the list was made. The note is printed only above real entries; a missing
  // or empty list gets "insufficient data" alone.
  auto section = [&](const char* heading, const Json& list, auto&& line, const char* basis = nullptr) {
    L.push_back("");
    L.push_back(heading);
    L.push_back("");
    if (!list.is_array() || list.empty()) {
      L.push_back("- insufficient data");
      return;
    }
    if (basis) {
      L.push_back(basis);
      L.push_back("");
    }
    for (const Json& e : list) L.push_back(line(e));
  };
  section("## Weak Positions", jget(r, "weak_positions"), [](const Json& e) {
    return "- " + readable::position_name(pr(e, "position")) + " (status: " + readable::code_words(pr(e, "benchmark_status")) + ")";
  });
  section("## Succession", jget(r, "succession"), [&](const Json& e) {
    std::vector<std::string> s;
    for (const Json& x : jget(e, "successors"))
      s.push_back(roster.named(pr(x, "name"), id_of(x)) + " (potential " + fb(x, "potential", "unavailable") + ", minutes " +
                  fb(x, "minutes", "unavailable") + (jbool_or(x, "if_renewed", false) ? ", if renewed" : "") + ")");
    return "- " + roster.named(pr(e, "incumbent"), id_of(e, "incumbent_id")) + "; successors: " + (s.empty() ? "unavailable" : join(s, ", ")) +
           " (status: " + readable::code_words(pr(e, "status")) + ")";
  }, "Options by potential and minutes as the squad stands; the plan by dates (who is still ours and ready when the "
     "place opens, and not told to leave) is succession.md, and the pages follow it.");
  section("## Loan Advice", jget(r, "loan_advice"), [&](const Json& e) {
    // A loanee's name already carries his loan where the report knows it.
    const std::string who = roster.named(pr(e, "name"), id_of(e)), words = loan_words(e);
    // This relies on the roster writing "(on loan" into the name. If that wording changes, the
    // test fails and the loan is printed twice on the line.
    const bool said = words == "out on loan" && who.find("(on loan") != std::string::npos;
    return "- " + who + (said ? "" : " (" + words + ")") + " (status: " + readable::code_words(pr(e, "status")) + ")";
  }, "Players out on loan, and candidates by league minutes and potential; whom to loan out, by age and the development "
     "rules, is development.md, and the player cards and ORREL follow it.");
  L.push_back("");
  L.push_back("## Injury Impact");
  L.push_back("");
  // First each starter who misses the next match, and who plays instead (the list every page reads).
  for (const Json& a : jget(r, "absent_starters")) {
    const std::string who = pr(a, "name");
    const std::string note = roster.note(id_of(a), who);
    const std::string position = fb(a, "position", "");
    const Json& next = jget(a, "stand_in");
    L.push_back("- Next match, " + (position.empty() ? std::string("position unavailable") : readable::position_name(position)) +
                " (" + who + (note.empty() ? "" : ", " + note) + "): " +
                (next.is_object() ? roster.named(pr(next, "name"), id_of(next)) + source_words(next) : std::string("nobody available")));
  }
  // This list is independent of the absent starters above, so "unavailable" can follow their
  // lines: it says only that no removal was scored.
  const Json& single = jget(r, "injury_impact");
  if (!single.is_array() || single.empty()) L.push_back("- unavailable");
  else {
    const readable::NameIndex names = player_names(r);
    for (const Json& e : single) {
      const Json& ids = jget(e, "absent_player_ids");
      // Only the first absent id is used, since each entry here is the loss of one man. Mixing a
      // list element with a fresh null makes the conditional a copy, and the const reference keeps
      // that copy alive to the end of the loop body.
      const Json& id = ids.is_array() && !ids.empty() ? ids[0] : Json(nullptr);
      const std::string note = roster.note(id.is_null() ? "" : readable::value(id));
      // The player by his name; his id only where the run has no name for it.
      const auto name = id.is_null() ? names.end() : names.find(readable::value(id));
      L.push_back("- Remove " + (name != names.end() ? name->second : readable::named(id, names)) +
                  (note.empty() ? "" : " (" + note + ")") + ": score drop " +
                  pr(e, "score_drop") + "; move chain: " + chain_words(jget(e, "move_chain"), roster, slots));
    }
  }
  L.push_back("");
  L.push_back("## Double Absences");
  L.push_back("");
  const Json& doubles = jget(r, "double_absence_impact");
  if (!doubles.is_array() || doubles.empty()) L.push_back("- unavailable");
  else
    for (const Json& e : doubles)
      L.push_back("- " + readable::code_words(pr(e, "case")) + ": score drop " + pr(e, "score_drop") + "; move chain: " +
                  chain_words(jget(e, "move_chain"), roster, slots));
  L.push_back("");
  L.push_back("## League Reality Check");
  L.push_back("");
  const Json& rc = jget(r, "league_reality_check");
  L.push_back("- League-wide share: " + fb(rc, "league_share", "unavailable") + "%; Managed club overlap: " +
              fb(rc, "managed_overlap", "unavailable") + "; " + fb(rc, "note", "insufficient data") + ".");
  // These positions stand inside a sentence, hence position_words with its lower-case start and
  // not the name used at the start of other lines.
  for (const Json& d : jget(rc, "managed_disagreements"))
    L.push_back("- Disagreement at " + position_words(pr(d, "position")) + ": minutes leader " + pr(d, "league_minutes_leader") +
                "; engine top two " + readable::value(marked_names(jget(d, "engine_top_two_names"), roster)) + ".");
  L.push_back("");
  L.push_back("## Registration");
  L.push_back("");
  L.push_back("- Status: " + fb(jget(r, "registration_solve"), "constrained_status", "unavailable"));
  L.push_back("");
  L.push_back("## Squad Balance");
  L.push_back("");
  const Json& bal = jget(r, "squad_balance");
  L.push_back("- First-team headcount: " + fb(bal, "first_team_headcount", "unavailable") + ".");
  auto explanation_line = [](const Json& f, const std::string& indent) {
    return indent + "- " + pr(f, "what") + " Why: " + pr(f, "why") + " Next step: " + pr(f, "next_step");
  };
  for (const Json& g : jget(bal, "position_groups")) {
    std::vector<std::string> names;
    // flag_names reads the key "risk_flags", while a position group keeps its flags under "flags",
    // so they are wrapped in a temporary object. It returns its own strings, so the loop does not
    // depend on that object.
    for (const std::string& f : flag_names(Json{{"risk_flags", jget(g, "flags")}})) names.push_back(readable::code_words(f));
    L.push_back("- " + readable::code_words(pr(g, "position_group")) + ": " + pr(g, "slots") +
                (pr(g, "slots") == "1" ? " place; " : " places; ") + pr(g, "natural") + " natural; " +
                pr(g, "accomplished") + " accomplished; " + pr(g, "top_band_count") + " top-band options; age bands " +
                pr(g, "age_bands") + "; flags: " + (names.empty() ? "none" : join(names, ", ")) + ".");
    for (const Json& f : jget(g, "flags")) L.push_back(explanation_line(f, "  "));
  }
  const Json& targets = jget(bal, "headcount_targets");
  if (targets.is_object())
    for (auto it = targets.begin(); it != targets.end(); ++it) {
      std::string target = _headcount_target_words(it.key());
      target[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
      L.push_back("- " + target + ": " + pr(jget(bal, "headcount_comparison"), it.key()) + " (rule status: " +
                  fb(it.value(), "status", "configured") + ").");
    }
  for (const Json& f : jget(bal, "headcount_flags")) L.push_back(explanation_line(f, ""));
  L.push_back("");
  L.push_back("## Data Status and Gaps");
  L.push_back("");
  const Json& data_gaps = jget(r, "data_gaps");
  if (!data_gaps.is_array() || data_gaps.empty()) L.push_back("- none");
  // A value that is no list is replaced by an empty one, so that only the "none" above is printed
  // for it.
  for (const Json& g : data_gaps.is_array() ? data_gaps : Json::array()) L.push_back("- " + readable::value(g));
  return join(L, "\n") + "\n";
}

// Requests come from three sources in a fixed order: red slots and succession gaps while walking
// the eleven, then the tactic builder's weak slots. One slot can therefore appear several times
// with different sources. Ids are given only at the end, when the order is final.
Json build_search_requests(const Json& report, const Json& snapshot, const std::optional<fs::path>& tactic_builder_path) {
  Json requests = Json::array();
  std::vector<std::string> numbers;  // slot number text per request
  const Json& best = jget(report, "best_xi");
  // Adds one entry to requests and one to numbers, which must stay the same length and order
  // because the ids below pair them by index. Requests should be added through this lambda only.
  auto request = [&](const Json& slot, const char* source, Json reason, const Json& age_max) {
    Json q = Json::object();
    q["id"] = nullptr;  // numbered below
    q["source"] = source;
    const Json& pos = jget(slot, "position");
    // A slot without a position is named by its number, so the field still points to a place.
    q["slot"] = pos.is_null() ? jget(slot, "slot_number") : pos;
    q["role_ip"] = jget(slot, "role_ip");
    q["role_oop"] = jget(slot, "role_oop");
    q["target_score_min"] = nullptr;
    q["target_score_status"] = "unavailable: ORREL proxy score scale is not comparable to KESTRY kestry_score";
    const Json& starter = jget(slot, "starter");
    const Json& lim = jget(starter, "limiting_attributes");
    // Always a list, empty when the slot has no starter or no such attributes, so a reader can
    // loop over it without a test.
    q["limiting_attributes"] = lim.is_array() ? lim : Json::array();
    q["age_max"] = age_max;
    q["reason"] = std::move(reason);
    q["must_be"] = nullptr;
    q["needed_by"] = nullptr;
    q["snapshot"] = snapshot;
    const Json& number = jget(slot, "slot_number");
    numbers.push_back(number.is_null() ? "unknown" : value_text(number));
    requests.push_back(std::move(q));
  };
  if (best.is_array())
    for (const Json& slot : best) {
      const auto flags = flag_names(slot);
      if (jget(slot, "slot_colour") == "red") {
        // The list stays empty when a slot is red but carries no flags; the request is made all
        // the same.
        Json reasons = Json::array();
        for (const auto& f : flags) reasons.push_back("red slot risk: " + f);
        request(slot, "red_slot", std::move(reasons), nullptr);
      }
      // A separate test, not an else: a red slot without a successor yields two requests, and only
      // this one carries an age limit.
      if (std::find(flags.begin(), flags.end(), "NO_SUCCESSOR") != flags.end())
        request(slot, "succession_gap", Json::array({"no successor meets the configured score gap"}),
                jget(jget(report, "thresholds"), "successor_age_max"));
    }
  // Weak slots of the tactic builder's current ranking row, where that report lists any.
  if (tactic_builder_path && file_identity(*tactic_builder_path) && best.is_array()) {
    // An earlier run's report that cannot be read adds nothing; the console names it.
    Json tb;
    // Whatever goes wrong in here leaves tb null, so the loop after it finds no ranking and the
    // requests already made from the eleven are still returned.
    try {
      // Only the ranking is read: the report's top three carry whole analyses (most of its bytes).
      note_json_read(*tactic_builder_path);
      tb = parse_json_view(FileText(*tactic_builder_path).view(),
                           [](int depth, std::string_view key) { return depth != 1 || key == "ranking"; },
                           tactic_builder_path->string());
      drop_damaged_numbers(tactic_builder_path->string(), tb);
      // Parsing can succeed on a file whose ranking is no list, so the shape is checked separately
      // before the rows are walked.
      if (auto wrong = wrong_shape(tb, {{"ranking", JsonKind::List}})) {
        report_damaged_input(tactic_builder_path->string(), *wrong);
        tb = nullptr;
      }
    } catch (const std::exception& e) {
      report_damaged_input(tactic_builder_path->string(), e.what());
      tb = nullptr;
    }
    for (const Json& row : jget(tb, "ranking")) {
      // Rows that are not current are passed over, and the break at the end of the body stops
      // after the first current one.
      if (!truthy(jget(row, "is_current"))) continue;
      for (const Json& weak : jget(row, "weak_slots")) {
        for (const Json& slot : best) {
          if (value_text(jget(slot, "slot_number")) != value_text(jget(weak, "slot_number"))) continue;
          // A copy of the eleven's slot with the weak slot's fields laid over it. Where both have
          // a key the tactic builder's value wins; what it does not give, such as the starter with
          // his limiting attributes, comes from the eleven. A weak slot whose number matches none
          // in the eleven makes no request.
          Json merged = slot;
          if (weak.is_object())
            for (auto it = weak.begin(); it != weak.end(); ++it) merged[it.key()] = it.value();
          request(merged, "tactic_builder_weak_slot", Json::array({"tactic builder marked this slot weak"}), nullptr);
          break;
        }
      }
      break;
    }
  }
  // Must run before requests is moved into the result. If slot 4 is red and has no successor and
  // comes first, its ids are "orrel-red_slot-4-1" and "orrel-succession_gap-4-2". The running
  // number at the end keeps ids apart even when source and slot are the same.
  for (size_t i = 0; i < requests.size(); ++i)
    requests[i]["id"] = "orrel-" + requests[i]["source"].get<std::string>() + "-" + numbers[i] + "-" + std::to_string(i + 1);
  Json out = Json::object();
  out["schema_version"] = 1;
  out["source"] = "ORREL";
  out["snapshot"] = snapshot;
  out["requests"] = std::move(requests);
  out["status"] = "proxy";
  return out;
}

}  // namespace fmk::squad
