/*
 * Judges the squad against each competition's registration rules, proposes a list of players to
 * register and checks the homegrown and foreign quotas. build_registration validates the whole
 * rules file first, ranks the squad once, and then works through the competitions with that one
 * ranking. Player data counts only after passing a gate on its presence and its status; what fails
 * is reported as not evaluable with the reason, not guessed. write_registration runs the build,
 * adds the save's hash, renders the Markdown and stores both forms.
 */
#include "fm_kestry/squad/registration.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/scan_internal.hpp"

namespace fmk::squad {

using weekly::num;
using weekly::text;

namespace {

// These are the inputs gated when a rule names none of its own, and the fields whose catalogue
// status is listed at the end of the record.
const std::vector<std::string> kInputs{"birth_date", "nation_id", "national_team_eligibility", "club_history"};
// These rules need nothing but the birth date, compared with a cut-off.
const std::set<std::string> kBirth{"list_b_birth_on_or_after", "list_b_birth_on_or_after_2026_27"};
// These limits describe the list and not a player, so each player's record simply carries the
// rule's value as its result, with no gate on his data.
const std::set<std::string> kListSizes{"a_list_max", "list_a_max", "matchday_list_max", "goalkeepers_total_min",
                                       "list_a_goalkeepers_min"};
// These rules can be decided only over a whole list. For a single player the most that can be said
// is whether his inputs are usable, so he gets "evaluable_aggregate" and no result.
const std::set<std::string> kAggregates{"trained_duration",
                                        "trained_window_age",
                                        "locally_trained_min",
                                        "list_b_club_eligibility_years",
                                        "matchday_on_pitch_foreign_limit",
                                        "club_academy_min_among_14_domestic",
                                        "association_trained_max_within_locally",
                                        "domestic_academy_min_among_14_domestic"};

// A member the rules file must hold; its absence names the file and the block it is missing from.
const Json& need(const Json& obj, const char* key, const fs::path& file, const std::string& block) {
  const Json* v = jfind(obj, key);
  if (!v)
    throw ValueError("Registration rules " + file.string() + ": " + (block.empty() ? "the file" : block) +
                     " has no \"" + key + "\"");
  return *v;
}

// The player's own entry wins over the catalogue and may be either a record with a status or a
// bare string. An empty status falls through to the catalogue, and an empty one there becomes
// "unavailable".
std::string status_of(const Json& player, const std::string& field, const Json& catalogue) {
  const Json& own = jget(jget(player, "field_status"), field);
  const std::string s = own.is_object() ? jstr_or(own, "status", "") : own.is_string() ? own.get<std::string>() : "";
  if (!s.empty()) return s;
  const std::string c = jstr_or(jget(jget(catalogue, "fields"), field), "status", "");
  return c.empty() ? "unavailable" : c;
}

// National-team eligibility can sit under either of two keys. The gate and the rules both read it
// through here, so that a value which passed the gate is the same one the rule then judges.
Json input_value(const Json& player, const std::string& field) {
  const Json& v = jget(player, field);
  if (field == "national_team_eligibility" && v.is_null()) return jget(player, "national_team_eligible");
  return v;
}

// A field passes when it has a value and its status is in the allowed set; either failure adds a
// gap that quotes the status. An empty field list passes, and an empty allowed set fails any
// field.
std::pair<bool, std::vector<std::string>> gate(const Json& player, const std::vector<std::string>& fields, const Json& catalogue,
                                               const std::set<std::string>& allowed) {
  std::vector<std::string> gaps;
  for (const auto& f : fields) {
    const std::string st = status_of(player, f, catalogue);
    if (input_value(player, f).is_null() || !allowed.count(st)) gaps.push_back(f + ": " + st);
  }
  return {gaps.empty(), gaps};
}

std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// Only a missing or non-array "inputs" brings in the fallback. An empty array is taken at its word
// and leaves nothing for the gate to check.
std::vector<std::string> inputs_of(const Json& rule, const std::vector<std::string>& fallback) {
  const Json& in = jget(rule, "inputs");
  if (!in.is_array()) return fallback;
  std::vector<std::string> out;
  for (const Json& x : in) out.push_back(text(x));
  return out;
}

// A result survives only under the status "evaluated"; under another status it is replaced by
// null, so a reader cannot mistake it for a finding. A rule without a value lends its own reason
// when the caller gives none.
Json rule_result(const std::string& id, const Json& rule, const std::vector<std::string>& inputs, const std::string& status,
                 const Json& result, const Json& reason) {
  Json r{{"id", id}};
  for (const char* k : {"value", "evidence_class", "source", "season", "source_type", "source_rank", "note"}) r[k] = jget(rule, k);
  r["inputs"] = inputs;
  r["status"] = status;
  r["result"] = status == "evaluated" ? result : Json();
  Json why = reason;
  if (why.is_null() && jget(rule, "value").is_null()) why = jget(rule, "reason");
  r["reason"] = why;
  return r;
}

// Counts completed years: someone born 2005-08-10 is 20 on 2026-08-09 and 21 the day after.
int age_on(const Date& birth, const Date& day) {
  int years = day.year - birth.year;
  if (day.month < birth.month || (day.month == birth.month && day.day < birth.day)) --years;
  return years;
}

// Adds at most one record per rule, in the order of the rules object. A rule without a value is
// not evaluable whatever its id; a rule with a value whose id fits none of the branches below adds
// nothing, so new ids must be placed in one of the sets or given a branch.
Json player_eligibility(const Json& player, const Json& rules, const Json& catalogue, const std::optional<Date>& game_date,
                        const std::set<std::string>& allowed) {
  Json out = Json::array();
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    const std::string id = it.key();
    const Json& rule = it.value();
    const Json& value = jget(rule, "value");
    const bool birth = kBirth.count(id) > 0, foreign_young = id == "foreign_born_on_or_after_min",
               young = id == "young_domestic_exempt_born_on_or_after";
    if (value.is_null()) {
      out.push_back(rule_result(id, rule, inputs_of(rule, kInputs), "not_evaluable", nullptr,
                                rule.contains("reason") && !rule["reason"].is_null() ? rule["reason"] : Json("rule value unavailable")));
      continue;
    }
    if (birth || foreign_young || young) {
      // The required fields grow with the rule: the birth date alone, then nationality as well,
      // then the club history for the exemption of young domestic players.
      const std::vector<std::string> fields = birth ? std::vector<std::string>{"birth_date"}
                                              : foreign_young ? std::vector<std::string>{"birth_date", "nation_id", "national_team_eligibility"}
                                                              : kInputs;
      auto [passed, gaps] = gate(player, fields, catalogue, allowed);
      std::optional<double> months;
      if (passed && young) {
        const Json& history = jget(player, "club_history");
        const Json& rm = jget(history, "registered_months");
        // The gate shows only that a club history exists. The exemption also needs the registered
        // months inside it, so a history without them is turned into a gap here.
        if (!history.is_object() || rm.is_null()) {
          passed = false;
          gaps.push_back("club_history: allowed status but registered_months missing");
        } else if (!rm.is_number_integer() && !(rm.is_number() && rm.get<double>() == static_cast<double>(static_cast<int64_t>(rm.get<double>())))) {
          // Whole numbers are required, in either notation: 24 and 24.0 are accepted, while 24.5
          // or a text is not.
          passed = false;
          gaps.push_back("club_history: registered_months is invalid");
        } else {
          months = rm.get<double>();
        }
        // The exemption has an age test, which needs the day on which to measure the age.
        if (passed && !game_date) {
          passed = false;
          gaps.push_back("game_date: unavailable");
        }
      }
      const auto born = weekly::date10(input_value(player, "birth_date"));
      // A birth date can pass the gate and still be unreadable as a date, which is why the failure
      // branch distinguishes an invalid date from the listed gaps.
      if (passed && born) {
        // The cut-off may be the value itself or the "date" member of a record that also holds
        // minimums.
        const Json cut_v = value.is_object() ? jget(value, "date") : value;
        const auto cut = weekly::date10(cut_v);
        // The cut-off day is included: with a cut-off of 2005-01-01, a player born that day meets
        // the rule and one born on 2004-12-31 does not.
        const Json result = cut ? Json(*born >= *cut) : Json();
        Json r = rule_result(id, rule, fields, "evaluated", result, nullptr);
        if (young) {
          // The exemption reads the same national-team value the gate passed.
          const auto age_min = num(jget(value, "age_min")), months_min = num(jget(value, "registered_months_min"));
          // All four conditions must hold: birth date, national-team eligibility, registered
          // months and age. A minimum missing from the rule makes the answer false. Reading months
          // and game_date without a check relies on the steps above, which let this rule pass only
          // when both are set.
          r["eligibility_result"] = result == true && input_value(player, "national_team_eligibility") == true && months_min &&
                                    *months >= *months_min && age_min && age_on(*born, *game_date) >= *age_min;
        }
        out.push_back(std::move(r));
      } else {
        out.push_back(rule_result(id, rule, fields, "not_evaluable", nullptr, Json(passed ? "birth_date is invalid" : join(gaps, "; "))));
      }
    } else if (kListSizes.count(id)) {
      out.push_back(rule_result(id, rule, inputs_of(rule, {"squad_players"}), "evaluated", value, nullptr));
    } else if (id == "foreign_max_a_list") {
      // Here a true result means the player takes up a foreign place, which is the case when his
      // eligibility is explicitly false. The list proposal counts these results.
      const std::vector<std::string> fields{"nation_id", "national_team_eligibility"};
      const auto [passed, gaps] = gate(player, fields, catalogue, allowed);
      if (passed)
        out.push_back(rule_result(id, rule, fields, "evaluated", input_value(player, "national_team_eligibility") == false, nullptr));
      else
        out.push_back(rule_result(id, rule, fields, "not_evaluable", nullptr, Json(join(gaps, "; "))));
    } else if (kAggregates.count(id)) {
      const auto fields = inputs_of(rule, kInputs);
      const auto [passed, gaps] = gate(player, fields, catalogue, allowed);
      out.push_back(rule_result(id, rule, fields, passed ? "evaluable_aggregate" : "not_evaluable", nullptr,
                                passed ? Json() : Json(join(gaps, "; "))));
    }
  }
  return out;
}

// Runs over each block before any rule is evaluated, because later code indexes season and rules
// directly, and indexing a const Json by a missing key is undefined. "value" is not demanded: a
// rule without one is reported as not evaluable.
void check_rules(const Json& block, const std::string& key, const fs::path& file) {
  const std::string where = "competitions." + key;
  need(block, "season", file, where);
  const Json& rules = need(block, "rules", file, where);
  if (!rules.is_object()) throw TypeError("registration rules of " + key + " must be a record");
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (!it.value().is_object())
      throw ValueError("Registration rules " + file.string() + ": " + where + ".rules." + it.key() + " must be a record");
    for (const char* k : {"evidence_class", "source", "season", "source_type", "source_rank", "note"})
      need(it.value(), k, file, where + ".rules." + it.key());
  }
}

}  // namespace

namespace {

struct ClubCompetition {
  std::string name, nation;
};

// The managed club's competitions, with the nation each belongs to: its league from the league table,
// every competition of its fixtures, named and placed by the league hierarchy.
std::vector<ClubCompetition> club_competitions(const fs::path& data_dir, const Json& squad) {
  // Keyed by competition id, so a league found in both the table and the fixtures becomes one
  // entry.
  std::map<std::string, ClubCompetition> by_id;
  const std::string team = text(jget(squad, "managed_team_id")), club = text(jget(squad, "managed_club_uid"));
  // A missing file simply gives no rows. A damaged one is reported, and the registration goes on
  // with whatever the other sources provide.
  auto read_rows = [](const fs::path& p) {
    std::vector<Json> rows;
    if (!fs::is_regular_file(p)) return rows;
    try {
      const CompactTable t = read_csv(p);
      for (size_t r = 0; r < t.size(); ++r) rows.push_back(t.row_json(r));
    } catch (const Error& e) {
      report_damaged_input(p.string(), e.text());
    }
    return rows;
  };
  if (!team.empty())
    for (const Json& r : read_rows(data_dir / "league_positions.csv"))
      if (text(jget(r, "team_id")) == team) by_id[text(jget(r, "competition_id"))];
  if (!club.empty())
    for (const Json& r : read_rows(data_dir / "fixtures.csv"))
      if (text(jget(r, "home_club_uid")) == club || text(jget(r, "away_club_uid")) == club) {
        ClubCompetition& c = by_id[text(jget(r, "competition_id"))];
        // The first non-empty name among the fixtures is kept; the league hierarchy may replace it
        // below.
        if (c.name.empty()) c.name = text(jget(r, "competition_name"));
      }
  const Json hierarchy = weekly::try_json(data_dir / "league_hierarchy.json").value_or(Json::object());
  // Only competitions listed under "leagues" receive a nation. One known from fixtures alone, such
  // as a cup, keeps an empty nation and can therefore match a rule set by name only.
  for (const Json& l : jget(hierarchy, "leagues"))
    if (auto it = by_id.find(text(jget(l, "competition_id"))); it != by_id.end()) {
      it->second.name = text(jget(l, "name"));
      it->second.nation = text(jget(l, "nation"));
    }
  std::vector<ClubCompetition> out;
  // A competition that no source has named is dropped, since it could neither match a rule set by
  // name nor be shown in the explanation.
  for (auto& [id, c] : by_id)
    if (!c.name.empty()) out.push_back(std::move(c));
  return out;
}

// Letter case is ignored. An empty value matches nothing, so a competition without a nation cannot
// be caught by a blank entry in the list.
bool listed_in(const Json& list, const std::string& value) {
  if (!list.is_array() || value.empty()) return false;
  return std::any_of(list.begin(), list.end(), [&](const Json& x) { return casefold(text(x)) == casefold(value); });
}

// Why a rule set does not apply to the club, or nothing when it does (a block naming no competition
// applies everywhere).
std::optional<std::string> not_applicable(const Json& block, const std::vector<ClubCompetition>& club) {
  const Json& applies = jget(block, "applies_to");
  if (!applies.is_object()) return std::nullopt;
  // One match is enough, by name or by nation: a club playing in several competitions is covered
  // as soon as one of them is listed.
  for (const ClubCompetition& c : club)
    if (listed_in(jget(applies, "competitions"), c.name) || listed_in(jget(applies, "nations"), c.nation))
      return std::nullopt;
  std::vector<std::string> names;
  for (const ClubCompetition& c : club) names.push_back(c.name);
  const std::string where = names.empty() ? std::string("the club's competition, which the save does not name")
                                          : join(names, ", ");
  return "No rule set applies to " + where + ": these rules are written for " +
         text(jget(applies, "written_for")) + ".";
}

}  // namespace

// Rules, field catalogue and squad are loaded as required inputs, while the squad report may be
// absent: the ranking then has no best eleven or scores and falls back to player ids.
Json build_registration(const fs::path& data_dir, const std::string& competition, const RegistrationOptions& options) {
  const fs::path config = paths::project_root() / "config";
  const fs::path rules_path = options.rules_path.value_or(config / "registration_rules.json");
  const Json rules_file = load_json_file(rules_path);
  const Json catalogue = load_json_file(options.field_status_path.value_or(config / "fm27_field_status.json"));
  const Json squad = load_json_file(data_dir / "squad_players.json");
  // Only the two members read below: the report lists every slot's options in full.
  const Json report = weekly::try_json(data_dir / "squad_report.json", [](int depth, std::string_view key) {
                        return depth != 1 || key == "best_xi" || key == "registration_solve";
                      }).value_or(Json::object());
  const Json& comps = need(rules_file, "competitions", rules_path, "");
  // Both blocks are required even when a single competition is asked for, because the homegrown
  // checks of each result read the limits of both.
  const Json& uefa = need(comps, "uefa", rules_path, "competitions");
  const Json& tff = need(comps, "tff", rules_path, "competitions");
  for (auto it = comps.begin(); it != comps.end(); ++it) check_rules(it.value(), it.key(), rules_path);
  for (const char* k : {"locally_trained_min", "association_trained_max_within_locally"})
    need(uefa["rules"], k, rules_path, "competitions.uefa.rules");
  for (const char* k : {"club_academy_min_among_14_domestic", "domestic_academy_min_among_14_domestic", "foreign_max_a_list",
                        "a_list_max", "foreign_born_on_or_after_min"})
    need(tff["rules"], k, rules_path, "competitions.tff.rules");
  // With no statuses configured the set stays empty, so each gate that has fields to check fails
  // and the rules behind it come out as not evaluable.
  std::set<std::string> allowed;
  if (const Json& s = jget(rules_file, "eligibility_input_statuses"); s.is_array())
    for (const Json& x : s) allowed.insert(text(x));
  const Json& players = jget(squad, "players");
  // These pointers lead into squad, which must stay unchanged and alive until the function
  // returns.
  std::vector<const Json*> squad_list;
  if (players.is_array())
    for (const Json& p : players) squad_list.push_back(&p);
  const auto game_date = weekly::date10(jget(squad, "game_date"));
  const std::vector<ClubCompetition> club = club_competitions(data_dir, squad);

  // Ranking of the squad for the list proposal.
  const Json& xi = jget(report, "best_xi");
  std::vector<std::string> xi_ids, second_ids;
  std::map<std::string, double> best;
  if (xi.is_array())
    for (const Json& s : xi) {
      if (const Json& st = jget(s, "starter"); st.is_object()) xi_ids.push_back(text(jget(st, "player_id")));
      if (const Json& so = jget(s, "second_option"); so.is_object()) second_ids.push_back(text(jget(so, "player_id")));
      if (const Json& opts = jget(s, "options"); opts.is_array())
        for (const Json& o : opts)
          if (auto v = num(jget(o, "slot_score_100"))) {
            const std::string id = text(jget(o, "player_id"));
            // A player keeps his highest score over all the slots where he is an option: 61 in one
            // and 74 in another rank him at 74.
            if (!best.count(id) || best[id] < *v) best[id] = *v;
          }
    }
  std::set<std::string> in_squad;
  std::vector<std::string> squad_ids;
  for (const Json* p : squad_list) {
    squad_ids.push_back(text(jget(*p, "player_id")));
    // The report can name players whom the squad file does not hold; this set keeps them out of
    // the proposed order.
    in_squad.insert(squad_ids.back());
  }
  // Players with a score come before those without, then the higher score first. Ties are settled
  // by id compared as text, so "10" comes before "9"; this makes the order repeatable from run to
  // run.
  auto by_rank = [&](std::vector<std::string> ids) {
    std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
      const bool ha = best.count(a), hb = best.count(b);
      if (ha != hb) return ha;
      if (ha && best[a] != best[b]) return best[a] > best[b];
      return a < b;
    });
    return ids;
  };
  std::vector<std::string> order;
  std::set<std::string> placed;
  // The order is built in three tiers: the best eleven as the report lists it, then second options
  // by rank, then everyone else by rank. Cutting the list from the end therefore costs starters
  // last. Each tier skips ids already placed or repeated.
  for (const auto& id : xi_ids)
    if (in_squad.count(id) && placed.insert(id).second) order.push_back(id);
  std::vector<std::string> seconds, others;
  for (const auto& id : second_ids)
    if (in_squad.count(id) && !placed.count(id) && std::find(seconds.begin(), seconds.end(), id) == seconds.end()) seconds.push_back(id);
  for (const auto& id : by_rank(seconds)) {
    placed.insert(id);
    order.push_back(id);
  }
  for (const auto& id : squad_ids)
    if (!placed.count(id) && std::find(others.begin(), others.end(), id) == others.end()) others.push_back(id);
  for (const auto& id : by_rank(others)) order.push_back(id);

  Json result_comps = Json::object();
  for (auto it = comps.begin(); it != comps.end(); ++it) {
    const std::string key = it.key();
    // A name that matches no block, and is not "all", leaves the competitions record empty without
    // an error.
    if (competition != "all" && competition != key) continue;
    const Json& block = it.value();
    const Json& rules = block["rules"];
    Json rule_list = Json::array();
    for (auto r = rules.begin(); r != rules.end(); ++r) {
      Json def{{"id", r.key()}};
      for (auto f = r.value().begin(); f != r.value().end(); ++f) def[f.key()] = f.value();
      rule_list.push_back(def);
    }
    Json evaluations = Json::object();
    std::set<std::string> not_evaluable;
    std::map<std::string, Json> foreign;
    for (const Json* p : squad_list) {
      const Json recs = player_eligibility(*p, rules, catalogue, game_date, allowed);
      const std::string pid = text(jget(*p, "player_id"));
      for (const Json& r : recs) {
        // One player with a gap is enough to list the rule as not evaluable for the competition,
        // and that in turn marks the proposal as partial.
        if (r["status"] == "not_evaluable") not_evaluable.insert(text(r["id"]));
        if (r["id"] == "foreign_max_a_list") foreign[pid] = r;
      }
      evaluations[pid] = recs;
    }
    // List limit.
    std::optional<double> limit;
    // The two names are alternatives; if a block holds both, a_list_max is the one used.
    for (const char* k : {"a_list_max", "list_a_max"})
      if (rules.contains(k)) {
        limit = num(jget(rules[k], "value"));
        break;
      }
    std::vector<std::string> ordered = order;
    if (key == "tff") {
      // Foreign places are limited only when the answer is known for each player in the order.
      // With a single unknown the list is left unfiltered, since counting the known ones would
      // give a false total.
      bool all_known = !ordered.empty();
      for (const auto& id : ordered)
        if (!foreign.count(id) || foreign[id]["status"] != "evaluated") all_known = false;
      const auto fmax = num(jget(jget(rules, "foreign_max_a_list"), "value"));
      if (all_known && fmax) {
        std::vector<std::string> kept;
        int foreigners = 0;
        for (const auto& id : ordered) {
          // Only foreigners advance the counter. With a maximum of 2, the third foreigner in rank
          // order brings it to 3 and is skipped, while domestic players ranked after him are still
          // kept. Doing this before the size cut lets them move up into the freed places.
          if (foreign[id]["result"] == true && ++foreigners > *fmax) continue;
          kept.push_back(id);
        }
        ordered = kept;
      }
      limit = num(jget(jget(rules, "a_list_max"), "value"));
    }
    std::vector<std::string> selected = ordered;
    // The cut applies only for a whole, non-negative limit that the list exceeds: 30 players under
    // a limit of 25 keep the first 25. Otherwise the order stays as it is.
    if (limit && *limit == static_cast<double>(static_cast<int64_t>(*limit)) && *limit >= 0 &&
        selected.size() > static_cast<size_t>(*limit))
      selected.resize(static_cast<size_t>(*limit));
    std::set<std::string> sel(selected.begin(), selected.end());
    Json left = Json::array();
    for (const auto& id : squad_ids)
      if (!sel.count(id)) left.push_back(id);
    // This also turns false when a starter in the report is not in the squad file, because such a
    // player never entered the order.
    bool xi_preserved = true;
    for (const auto& id : xi_ids)
      if (!sel.count(id)) xi_preserved = false;
    // The list as it would stand without the foreign limit. It starts from the report's eleven,
    // including starters the squad file does not hold.
    std::vector<std::string> unconstrained;
    std::set<std::string> seen;
    for (const auto& id : xi_ids)
      if (seen.insert(id).second) unconstrained.push_back(id);
    for (const auto& id : order)
      if (seen.insert(id).second) unconstrained.push_back(id);
    // Both lists are compared over the same length, the number selected. For an order A, F1, F2,
    // F3, D with two foreign places and a limit of four, the selection is A, F1, F2, D and the
    // unconstrained four are A, F1, F2, F3: D is added and F3 dropped.
    const size_t k = selected.size();
    std::set<std::string> first_k(unconstrained.begin(), unconstrained.begin() + static_cast<long>(std::min(k, unconstrained.size())));
    Json added = Json::array(), dropped = Json::array();
    for (const auto& id : selected)
      if (!first_k.count(id)) added.push_back(id);
    for (size_t i = 0; i < std::min(k, unconstrained.size()); ++i)
      if (!sel.count(unconstrained[i])) dropped.push_back(unconstrained[i]);
    // The report's own solution for the eleven is passed through beside the list comparison; it
    // does not influence the selection.
    const Json& solve = jget(report, "registration_solve");
    const Json& uc = jget(solve, "unconstrained_starters");
    Json proposal{{"selected_player_ids", selected},
                  {"left_out_player_ids", left},
                  {"xi_player_ids", xi_ids},
                  {"xi_preserved", xi_preserved},
                  {"order", "optimal XI, then second options and remaining players by slot_score_100; player_id breaks ties"},
                  {"difference_vs_unconstrained", Json{{"added_player_ids", added},
                                                      {"left_out_player_ids", dropped},
                                                      {"squad_report_unconstrained_xi", uc.is_null() ? Json::object() : uc},
                                                      {"squad_report_constrained_xi", jget(solve, "constrained_starters")}}},
                  {"status", not_evaluable.empty() ? "evaluated" : "partial"}};

    // Homegrown risk.
    std::vector<std::string> gaps;
    // Homegrown totals cover the whole squad, so one player without an allowed club history makes
    // them unusable. The gaps name each such player for the confidence reason.
    for (const Json* p : squad_list) {
      const auto [ok, g] = gate(*p, {"club_history"}, catalogue, allowed);
      if (!ok) gaps.push_back("player " + text(jget(*p, "player_id")) + ": club_history: " + status_of(*p, "club_history", catalogue));
    }
    const bool usable = !squad_list.empty() && gaps.empty();
    // This is stricter than usable: each history must also hold both training flags. Histories can
    // thus be present, and the assessment marked evaluated, while the counts themselves stay null.
    bool counts_known = usable;
    int club_trained = 0, association = 0, local = 0;
    if (usable)
      for (const Json* p : squad_list) {
        const Json& h = jget(*p, "club_history");
        if (!h.is_object() || !h.contains("club_trained") || !h.contains("association_trained")) counts_known = false;
        const bool c = jget(h, "club_trained") == true, a = jget(h, "association_trained") == true;
        club_trained += c;
        association += a;
        // A player counts once as locally trained if any of the three flags is true, so someone
        // trained both at the club and in the association adds one here, not two.
        local += (jget(h, "locally_trained") == true || c || a);
      }
    // With at_least the locally trained total must reach the limit; without it the
    // association-trained total must not exceed it. "met" stays null when the counts are unknown
    // or the limit is not a number. The limits come from the uefa block, whichever competition is
    // being processed.
    auto uefa_check = [&](const char* rule, const char* limit_field, bool at_least) {
      const Json& v = jget(jget(jget(uefa, "rules"), rule), "value");
      Json c{{"status", counts_known ? "evaluated" : "not_evaluable"}, {"observed", counts_known ? Json(at_least ? local : association) : Json()},
             {limit_field, v}};
      const auto lv = num(v);
      c["met"] = counts_known && lv ? Json(at_least ? local >= *lv : association <= *lv) : Json();
      return c;
    };
    // These two rules concern a confirmed domestic list of 14 that the inputs do not provide, so
    // the check states the requirement and the reason and makes no attempt at a count.
    auto tff_check = [&](const char* rule) {
      return Json{{"status", "not_evaluable"}, {"observed", nullptr}, {"required", jget(jget(jget(tff, "rules"), rule), "value")},
                  {"reason", "Explicit academy designation and a confirmed 14-player domestic list are unavailable."}};
    };
    const Json hg_checks{{"uefa_locally_trained_min", uefa_check("locally_trained_min", "required", true)},
                         {"uefa_association_trained_max_within_locally", uefa_check("association_trained_max_within_locally", "maximum", false)},
                         {"tff_club_academy_min_among_14_domestic", tff_check("club_academy_min_among_14_domestic")},
                         {"tff_domestic_academy_min_among_14_domestic", tff_check("domestic_academy_min_among_14_domestic")}};
    const std::string ok_why = "Allowed club history is present; homegrown counts are reported only where explicit booleans exist.";
    Json homegrown{{"status", usable ? "evaluated" : "not_evaluable"},
                   {"what", "Assess locally/club-trained counts against UEFA 8/4 and TFF academy minima"},
                   {"why", usable ? ok_why : "Club history is unavailable; KESTRY requests must carry registration: unknown rather than a guess."},
                   {"counts", Json{{"club_trained", counts_known ? Json(club_trained) : Json()},
                                   {"association_trained", counts_known ? Json(association) : Json()}}},
                   {"quota_checks", hg_checks},
                   {"evidence", Json::array({"club_history", "registration_rules.json"})},
                   {"confidence", usable ? Json{{"level", "MEDIUM"}, {"reason", "Allowed club-history evidence is present."}}
                                         : Json{{"level", "LOW"}, {"reason", gaps.empty() ? ok_why : join(gaps, "; ")}}},
                   {"risk", usable ? "Homegrown count may be below the configured minimum." : "Registration quota cannot be assessed."},
                   {"next_step", usable ? "Count club-trained and association-trained players." : "Obtain allowed club-history evidence."}};

    Json quota = Json::object();
    // Only this block has the minimum for young foreign players. It is counted over the whole
    // squad, not over the proposed list.
    if (key == "tff") {
      const Json& v = jget(jget(rules, "foreign_born_on_or_after_min"), "value");
      bool ok = true;
      int count = 0;
      const auto cut = weekly::date10(jget(v, "date"));
      for (const Json* p : squad_list) {
        const auto [passed, g] = gate(*p, {"birth_date", "nation_id", "national_team_eligibility"}, catalogue, allowed);
        const auto born = weekly::date10(input_value(*p, "birth_date"));
        if (!passed || !born) {
          // A partial count would look like a real one, so the first player with a gap ends the
          // loop and "observed" is written as null.
          ok = false;
          break;
        }
        // Both conditions must hold: explicitly not eligible for the national team, and born on or
        // after the cut-off day.
        if (input_value(*p, "national_team_eligibility") == false && cut && *born >= *cut) ++count;
      }
      const auto minimum = num(jget(v, "minimum"));
      Json c{{"status", ok && minimum ? "evaluated" : "not_evaluable"}, {"required", jget(v, "minimum")}, {"observed", ok ? Json(count) : Json()}};
      // The record carries either "met" or "reason", so a reader has to test for the key or go by
      // the status.
      if (ok && minimum)
        c["met"] = count >= *minimum;
      else
        c["reason"] = "birth_date, nation_id, and national_team_eligibility must exist with allowed statuses for every player.";
      quota["foreign_born_on_or_after_min"] = c;
    }
    // The set is already sorted, so the rule ids appear in the same order on each run.
    std::vector<std::string> ne(not_evaluable.begin(), not_evaluable.end());
    result_comps[key] = Json{{"season", block["season"]},
                             {"rules", rule_list},
                             {"rule_evaluations", evaluations},
                             {"proposal", proposal},
                             {"quota_checks", quota},
                             {"homegrown_risk", homegrown},
                             {"not_evaluable_rules", ne},
                             {"proposal_status_line", ne.empty() ? std::string("proposal is evaluable") : "proposal is partial: " + join(ne, ", ")}};
    // Rules written for another competition are still worked out (the homegrown checks read both), but
    // say they do not apply to this club.
    const std::optional<std::string> reason = not_applicable(block, club);
    result_comps[key]["applies"] = !reason;
    result_comps[key]["applies_reason"] = reason ? Json(*reason) : Json();
  }
  Json statuses = Json::object();
  // These are the catalogue's statuses alone; a player's own field_status can still override them
  // in the evaluations above.
  for (const auto& f : kInputs) {
    const std::string s = jstr_or(jget(jget(catalogue, "fields"), f), "status", "");
    statuses[f] = s.empty() ? "unavailable" : s;
  }
  return Json{{"schema_version", 1},
              {"owner", "ORREL"},
              {"status", "real_world_rules_fm27_unconfirmed"},
              {"competition", competition},
              {"competitions", result_comps},
              {"source_field_statuses", statuses},
              {"note", "Real-world registration guidance only; FM27 database rules are not decoded."}};
}

// Turns the record into Markdown without recomputing anything: competitions that do not apply get
// only their reason, the others a rule table, the selection and the quota lines. Inside this
// function, text is a local lambda that hides the one used in the rest of the file: it gives
// people's wording, and an empty string for null.
std::string render_registration_markdown(const Json& reg, const readable::NameIndex& names) {
  // People read these lines: values in their readable form.
  static const auto text = [](const Json& v) { return v.is_null() ? std::string() : readable::value(v); };
  static const auto plain = text;
  std::vector<std::string> lines{"# Squad Registration", "", "Status: real-world rules; FM27 database rules are not decoded.", ""};
  const Json& comps = jget(reg, "competitions");
  if (comps.is_object())
    for (auto it = comps.begin(); it != comps.end(); ++it) {
      const Json& c = it.value();
      lines.push_back("## " + to_upper(it.key()) + " (" + text(jget(c, "season")) + ")");
      lines.push_back("");
      // Only the text is shortened; the JSON record keeps the evaluations worked out for this
      // competition.
      if (jget(c, "applies") == false) {
        lines.push_back(text(jget(c, "applies_reason")));
        lines.push_back("");
        continue;
      }
      lines.push_back(text(jget(c, "proposal_status_line")));
      lines.push_back("");
      lines.push_back("| Rule | Value | Evidence class | Source | Season |");
      lines.push_back("|---|---|---|---|---|");
      for (const Json& r : jget(c, "rules")) {
        const Json& v = jget(r, "value");
        // A rule without a value stays in the table and shows why it is unavailable, so that it
        // does not silently vanish.
        const std::string value = v.is_null() ? "unavailable: " + (jget(r, "reason").is_null() ? std::string("reason not supplied") : text(r["reason"]))
                                              : plain(v);
        lines.push_back("| " + text(jget(r, "id")) + " | " + value + " | " + plain(jget(r, "evidence_class")) + " | " +
                        plain(jget(r, "source")) + " | " + plain(jget(r, "season")) + " |");
      }
      lines.push_back("");
      const Json& proposal = jget(c, "proposal");
      std::vector<std::string> left;
      for (const Json& id : jget(proposal, "left_out_player_ids")) left.push_back(readable::named(id, names));
      lines.push_back("Selected: " + std::to_string(jget(proposal, "selected_player_ids").size()) + "; left out: " +
                      (left.empty() ? std::string("none") : join(left, ", ")) + ".");
      const Json& hg = jget(c, "homegrown_risk");
      lines.push_back("Homegrown risk: " + text(jget(hg, "why")));
      lines.push_back("");
      if (const Json& checks = jget(hg, "quota_checks"); checks.is_object())
        for (auto ch = checks.begin(); ch != checks.end(); ++ch) {
          const Json& x = ch.value();
          // Checks for an upper limit store their target under "maximum" and the others under
          // "required", so both keys are tried.
          const Json& target = x.contains("required") ? x["required"] : jget(x, "maximum");
          lines.push_back("- " + ch.key() + ": observed " + (jget(x, "observed").is_null() ? std::string("unavailable") : plain(x["observed"])) +
                          "; target " + (target.is_null() ? std::string("unavailable") : plain(target)) + "; status=" + text(jget(x, "status")) + ".");
        }
      // The quota object is empty for blocks without a foreign minimum, and their section then
      // gets no lines here.
      if (const Json& q = jget(c, "quota_checks"); q.is_object() && !q.empty()) {
        for (auto ch = q.begin(); ch != q.end(); ++ch) {
          const Json& x = ch.value();
          lines.push_back("- " + ch.key() + ": " + (jget(x, "observed").is_null() ? std::string("unavailable") : plain(x["observed"])) + " / " +
                          (jget(x, "required").is_null() ? std::string("unavailable") : plain(x["required"])) + " required; status=" + text(jget(x, "status")) + ".");
        }
        lines.push_back("");
      }
    }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos) lines.pop_back();
  std::string out;
  // Trailing blanks are cut from each line and a single newline added, so the output ends in
  // exactly one newline after the blank lines at the end were removed.
  for (auto& l : lines) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
    out += l + "\n";
  }
  return out;
}

// Builds with the default rule and catalogue paths. The Markdown is rendered before anything is
// written, so an error while building or rendering leaves files from an earlier run as they were.
Json write_registration(const fs::path& data_dir, const std::string& competition) {
  Json reg = build_registration(data_dir, competition);
  const Json context = weekly::try_json(data_dir / "save_context.json").value_or(Json::object());
  // The hash is added before rendering and writing, so the stored record and the returned one are
  // the same.
  reg["save_sha256"] = jget(context, "save_sha256");
  // Players left out are named.
  readable::NameIndex names;
  const Json squad = weekly::try_json(data_dir / "squad_players.json").value_or(Json::object());
  // A player without a text name is left out of the index, which the renderer consults for those
  // not selected.
  for (const Json& p : jget(squad, "players"))
    if (const Json& name = jget(p, "name"); name.is_string()) names[text(jget(p, "player_id"))] = name.get<std::string>();
  const std::string md = render_registration_markdown(reg, names);
  fs::create_directories(data_dir);
  write_json_file(data_dir / "registration.json", reg);
  atomic_write(data_dir / "registration.md", md);
  return reg;
}

}  // namespace fmk::squad
