/*
 * Turns a squad report, configuration, player rows, registration data and loan rows into one JSON
 * array of risk entries. Depth, age, contract and dependency checks run slot by slot first, then
 * squad-wide checks on registration, loan returns, salaries and injuries. Findings are built by
 * entry(), where an absent severity marks a check as not evaluable, so that missing input can be
 * reported instead of looking like an absence of risk. The blocks share only read-only inputs, the
 * parsed scan date and the growing array, so one that cannot be evaluated does not stop those
 * after it.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/risk.hpp"
#include "fm_kestry/squad/scan.hpp"
#include "fm_kestry/squad/scan_internal.hpp"

namespace fmk::squad {

using weekly::num;
using weekly::text;

// Falls back to the slot number when the position is null or an empty string. The result goes into
// the entry's slot and id, and also decides which age threshold applies.
Json slot_label(const Json& slot) {
  const Json& p = jget(slot, "position");
  if (p.is_null() || (p.is_string() && p.get_ref<const std::string&>().empty())) return jget(slot, "slot_number");
  return p;
}

namespace {

// A plain number only: a wrapped value counts as missing.
std::optional<double> plain(const Json& orrel, const char* section, const char* key) {
  const Json& v = jget(jget(orrel, section), key);
  return v.is_number() ? num(v) : std::nullopt;
}

// The reverse of plain(): the number must sit under "value" inside an object, and a bare number
// counts as missing. The salary thresholds are read this way and the slot thresholds through
// plain(), so swapping the readers would turn configured checks into not evaluable ones.
std::optional<double> wrapped(const Json& orrel, const char* section, const char* key) {
  const Json& v = jget(jget(orrel, section), key);
  return v.is_object() ? num(jget(v, "value")) : std::nullopt;
}

// Matches the whole label, ignoring case, so "gk" counts. A label that fell back to a slot number
// does not match and gets the outfield age limit.
bool goalkeeper_label(const Json& label) {
  const std::string p = to_upper(text(label));
  return p == "G" || p == "GK" || p == "KL";
}

// Gives the id form of a kind: "E-09_AGEING" becomes "e-09-ageing".
std::string kind_id(const std::string& kind) {
  std::string s = to_lower(kind);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// An empty severity means the check could not be made: status and severity both become
// "not_evaluable" and "low" is passed on instead of "medium". A null slot marks a squad-wide
// finding.
Json entry(const std::string& kind, const Json& slot, const std::optional<std::string>& severity, const std::string& why,
           const Json& evidence = Json::array()) {
  Json e = explanation(kind, why, evidence, severity ? "medium" : "low", severity.value_or("not_evaluable"),
                       "Review the cited evidence and manager context.");
  // The id depends only on kind and slot, for example "risk-thin-squad" for a null slot, so
  // entries that agree in both carry the same id.
  e["id"] = "risk-" + kind_id(kind) + "-" + (slot.is_null() ? std::string("squad") : text(slot));
  e["type"] = kind;
  e["severity"] = severity.value_or("not_evaluable");
  e["slot"] = slot;
  e["status"] = severity ? "evaluated" : "not_evaluable";
  e["reason"] = why;
  return e;
}

// The presence of slot_score_100 decides, not its content: once the key exists, the plain score is
// not consulted even if no number can be read from it.
std::optional<double> score_of(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  if (p.contains("slot_score_100")) return num(p["slot_score_100"]);
  return num(jget(p, "score"));
}

// The row's own contract_end wins; only when it is null is the end date taken from the contract
// field, which is parsed first.
Json contract_end_of(const Json& p) {
  const Json& own = jget(p, "contract_end");
  if (!own.is_null()) return own;
  return jget(weekly::parsed(jget(p, "contract")), "end");
}

// Returns a pointer into players, valid only while that array is alive and unchanged. Ids are
// compared as text, an empty id matches nobody, and the first match wins. uid is read only on rows
// without a player_id key.
const Json* player_by_id(const Json& players, const Json& id) {
  if (!players.is_array()) return nullptr;
  const std::string want = text(id);
  if (want.empty()) return nullptr;
  for (const Json& p : players) {
    const Json& pid = p.contains("player_id") ? p["player_id"] : jget(p, "uid");
    if (text(pid) == want) return &p;
  }
  return nullptr;
}

}  // namespace

Json build_risks(const Json& report, const Json& orrel, const Json& players, const Json& registration,
                 const Json& loan_rows, const std::optional<std::string>& game_date) {
  Json risks = Json::array();
  // The first non-empty array among best_xi, slots and depth_chart is used alone; they are not
  // merged.
  Json slots = jget(report, "best_xi");
  if (!slots.is_array() || slots.empty()) slots = jget(report, "slots");
  if (!slots.is_array() || slots.empty()) slots = jget(report, "depth_chart");
  const auto G = plain(orrel, "thresholds", "thin_score_gap");
  const auto M = plain(orrel, "thresholds", "minimum_backup_score");
  const auto gk_age = plain(orrel, "thresholds", "goalkeeper_age");
  const auto out_age = plain(orrel, "thresholds", "outfield_age");
  const auto months = plain(orrel, "thresholds", "contract_months");
  // Without a usable game date the contract check reports not evaluable for slots with a starter,
  // and the salary check lists no expiring contracts.
  const auto today = game_date ? weekly::date10(Json(*game_date)) : std::nullopt;
  if (!slots.is_array() || slots.empty()) {
    risks.push_back(entry("SQUAD_INPUTS", nullptr, std::nullopt, "Squad slots are missing; position risks cannot be evaluated."));
  } else {
    for (const Json& s : slots) {
      const Json label = slot_label(s);
      const Json& starter = jget(s, "starter");
      const bool has_starter = starter.is_object() && !starter.empty();
      Json options = jget(s, "options");
      if (!options.is_array()) options = jget(s, "depth");
      // The best backup is who would stand in for the starter, as the next match's pick is chosen.
      Json backup = jget(s, "stand_in");
      // Only a value that is not an object moves the search on. An empty object in stand_in
      // therefore ends it and means no backup, even if the options list other players.
      if (!backup.is_object()) backup = jget(s, "second_option");
      if (!backup.is_object() && options.is_array())
        for (const Json& o : options)
          if (text(jget(o, "player_id")) != text(jget(starter, "player_id"))) {
            backup = o;
            break;
          }
      const bool has_backup = backup.is_object() && !backup.empty();
      const auto S = score_of(starter), B = has_backup ? score_of(backup) : std::nullopt;
      // Shared by the THIN and single-player dependency entries, so both cite the same scores and
      // thresholds.
      const Json depth_evidence = Json::array({Json{{"slot", label},
                                                    {"starter", jget(starter, "name")},
                                                    {"starter_score", weekly::num_json(S)},
                                                    {"backup", jget(backup, "name")},
                                                    {"backup_score", weekly::num_json(B)},
                                                    {"configured_gap", weekly::num_json(G)},
                                                    {"configured_minimum_backup", weekly::num_json(M)}}});
      // Needs the starter's score and both thresholds; a slot without a starter object thus gets a
      // not evaluable THIN entry as well as the critical dependency entry below.
      if (S && G && M) {
        // The gap may equal its limit, but the backup must score above the minimum. With a gap of
        // 10, a minimum of 60 and a starter on 75, a backup on 65 passes and one on 64 is
        // reported, as is a backup on 60 behind a starter on 68. A backup without a score counts
        // as none.
        if (!has_backup || !B || *S - *B > *G || *B <= *M)
          risks.push_back(entry("THIN", label, "CRITICAL", "No sufficiently close second option backs the starter.", depth_evidence));
      } else {
        risks.push_back(entry("THIN", label, std::nullopt, "Starter/backup scores or configured depth thresholds are unavailable.",
                              Json::array({Json{{"slot", label}}})));
      }
      if (has_starter) {
        const auto age = num(jget(starter, "age"));
        const auto limit = goalkeeper_label(label) ? gk_age : out_age;
        if (!age || !limit)
          risks.push_back(entry("E-09_AGEING", label, std::nullopt, "Age or configured age threshold is unavailable.",
                                Json::array({Json{{"slot", label}, {"age", weekly::num_json(age)}}})));
        else if (*age >= *limit)
          risks.push_back(entry("E-09_AGEING", label, "WATCH",
                                "The starter is " + format_g(*age) + "; decline becomes a risk from " + format_g(*limit) + ".",
                                Json::array({Json{{"slot", label}, {"player", jget(starter, "name")}, {"age", *age}, {"threshold", *limit}}})));
        // The slot's own date comes first; the player rows are searched only when it is null.
        Json end = jget(starter, "contract_end");
        if (end.is_null())
          if (const Json* p = player_by_id(players, jget(starter, "player_id"))) end = contract_end_of(*p);
        // A starter lent to us leaves when his loan ends: his contract is his parent club's.
        const bool borrowed = jbool_or(starter, "loaned_in", false);
        // Replaces the contract date even when loan_end is null, so a borrowed starter with no
        // known loan end becomes not evaluable instead of being judged on his parent club's
        // contract.
        if (borrowed) end = jget(starter, "loan_end");
        const auto end_date = weekly::date10(end);
        if (!end_date || !today || !months) {
          risks.push_back(entry("E-08_CONTRACT_CLIFF", label, std::nullopt, "Contract end or scan date is unavailable.",
                                Json::array({Json{{"slot", label}, {"contract_end", end}, {"as_of", game_date ? Json(*game_date) : Json()}}})));
        } else {
          const int64_t days = end_date->days() - today->days();
          // A month counts as 30 days and both ends are included: with 6 months configured, 0 to
          // 180 days remaining is reported and 181 is not. A date already past adds no entry.
          if (days >= 0 && static_cast<double>(days) <= *months * 30)
            risks.push_back(entry("E-08_CONTRACT_CLIFF", label, "CRITICAL",
                                  std::string(borrowed ? "The starter's loan to us" : "The starter's contract") + " ends on " +
                                      end.get<std::string>().substr(0, 10) + ", within " + format_g(*months) + " months.",
                                  Json::array({Json{{"slot", label}, {"player", jget(starter, "name")},
                                                    {borrowed ? "loan_end" : "contract_end", end},
                                                    {"days_remaining", days}}})));
        }
        // Unlike THIN, each threshold is applied only if it is present, so a missing or unscored
        // backup is still critical when nothing is configured. One slot can raise both kinds.
        if (!has_backup || !B || (M && *B <= *M) || (S && G && *S - *B > *G))
          risks.push_back(entry("E-07_SINGLE_PLAYER_DEPENDENCY", label, "CRITICAL",
                                "The starter has no available backup or the best backup is materially below the starter.",
                                depth_evidence));
      } else {
        risks.push_back(entry("E-07_SINGLE_PLAYER_DEPENDENCY", label, "CRITICAL", "No starter is assigned to the slot.",
                              Json::array({Json{{"slot", label}}})));
      }
    }
  }

  // Registration.
  if (registration.is_null()) {
    risks.push_back(entry("REGISTRATION_HOMEGROWN", nullptr, std::nullopt, "Registration and homegrown evaluation input is missing."));
  } else {
    bool any = false;
    // Only "not_evaluable" and "risk" add an entry here. An object with another status adds none,
    // yet its presence still suppresses the fallback entry further down.
    const Json& hg = jget(registration, "homegrown_risk");
    if (hg.is_object()) {
      const std::string st = jstr_or(hg, "status", "");
      if (st == "not_evaluable")
        risks.push_back(entry("REGISTRATION_HOMEGROWN", nullptr, std::nullopt,
                              jstr_or(hg, "why", "Homegrown registration cannot be evaluated."), Json::array({hg})));
      else if (st == "risk")
        risks.push_back(entry("REGISTRATION_HOMEGROWN", nullptr, "WATCH", jstr_or(hg, "why", "Homegrown registration risk reported."),
                              Json::array({hg})));
    }
    // homegrown_risks is read only when the risks key is absent. Each item becomes a WATCH entry,
    // in addition to one from homegrown_risk.
    const Json& items = registration.contains("risks") ? registration["risks"] : jget(registration, "homegrown_risks");
    if (items.is_array())
      for (const Json& i : items) {
        any = true;
        risks.push_back(entry("REGISTRATION_HOMEGROWN", nullptr, "WATCH",
                              jstr_or(i, "why", "Registration risk reported by registration module."), Json::array({i})));
      }
    // Reached with no listed risks and no homegrown_risk object, so that the register still says
    // whether registration was looked at: INFO for a partial or evaluated status, otherwise not
    // evaluable.
    if (!any && !hg.is_object()) {
      const std::string st = jstr_or(registration, "status", "");
      if (st == "partial" || st == "evaluated")
        risks.push_back(entry("REGISTRATION_HOMEGROWN", nullptr, "INFO", "No registration risk was reported for the evaluated inputs.",
                              Json::array({st})));
      else
        risks.push_back(entry("REGISTRATION_HOMEGROWN", nullptr, std::nullopt, "Registration inputs are not evaluable."));
    }
  }

  // Loan returns.
  if (loan_rows.is_null()) {
    risks.push_back(entry("LOAN_RETURN_CONGESTION", nullptr, std::nullopt, "Loan-return congestion input is missing."));
  } else if (loan_rows.is_array()) {
    // Rows not flagged as congested are passed over silently, and the position group takes the
    // place of the slot label.
    for (const Json& r : loan_rows)
      if (jbool_or(r, "congested", false))
        risks.push_back(entry("LOAN_RETURN_CONGESTION", jget(r, "position_group"), "WATCH",
                              jstr_or(r, "why", "Loan returns exceed configured position-group capacity."), Json::array({r})));
  }

  // Salary structure.
  struct Row {
    // Points into players, so that names and contracts can be read later without copying the rows.
    const Json* p;
    double wage, minutes;
  };
  std::vector<Row> rows;
  if (players.is_array())
    for (const Json& p : players) {
      const Json& w = jget(p, "wage");
      const Json& m = jget(p, "minutes");
      // Both values must be plain numbers; a player lacking either is left out of the quantiles
      // and of the wage total too.
      if (w.is_number() && m.is_number()) rows.push_back({&p, w.get<double>(), m.get<double>()});
    }
  const auto tq = wrapped(orrel, "risk_thresholds", "top_quartile");
  const auto bt = wrapped(orrel, "risk_thresholds", "bottom_third");
  const auto share_max = wrapped(orrel, "risk_thresholds", "top_three_wage_share");
  const auto exp_months = wrapped(orrel, "risk_thresholds", "expiring_months");
  if (rows.empty()) {
    risks.push_back(entry("E-10_SALARY_STRUCTURE", nullptr, std::nullopt, "Wage and minutes rows are unavailable for salary-structure checks."));
  } else if (!tq || !bt || !share_max || !exp_months) {
    risks.push_back(entry("E-10_SALARY_STRUCTURE", nullptr, std::nullopt, "One or more configured salary-structure thresholds are unavailable."));
  } else {
    const size_t n = rows.size();
    // Maps a fraction to an index in ascending order, clamped to the valid range. With 20 rows,
    // 0.75 gives index 15, the sixteenth lowest value; 1.0 would give 20 and is held at 19. It
    // needs at least one row, which the empty check above ensures, because n - 1 is unsigned.
    auto at = [n](double f) {
      const double i = std::max(0.0, std::floor(f * static_cast<double>(n)));
      return std::min(n - 1, static_cast<size_t>(i));
    };
    std::vector<double> wages, minutes;
    for (const Row& r : rows) {
      wages.push_back(r.wage);
      minutes.push_back(r.minutes);
    }
    // Sorted separately, the two lists no longer pair up by player, which is why the later loop
    // goes back to rows.
    std::sort(wages.begin(), wages.end());
    std::sort(minutes.begin(), minutes.end());
    const double top_wage = wages[at(*tq)];
    const double cutoff = minutes[at(*bt)];
    double total = 0, top3 = 0;
    for (double w : wages) total += w;
    // Takes the highest wages from the end of the sorted list. Wages of 10, 20, 30 and 40 give 90
    // of 100, a share of 0.9; with three rows or fewer the share is 1 unless the total is zero, in
    // which case there is no share.
    for (size_t i = 0; i < 3 && i < n; ++i) top3 += wages[n - 1 - i];
    const std::optional<double> share = total != 0 ? std::optional<double>(top3 / total) : std::nullopt;
    Json idle = Json::array(), expiring = Json::array();
    for (const Row& r : rows) {
      // Both lists cover only players at or above the wage threshold, ties included, and one
      // player can be in both.
      if (r.wage < top_wage) continue;
      if (r.minutes <= cutoff) idle.push_back(jget(*r.p, "name"));
      const auto end = weekly::date10(contract_end_of(*r.p));
      if (end && today) {
        const int64_t d = end->days() - today->days();
        if (d >= 0 && static_cast<double>(d) <= *exp_months * 30) expiring.push_back(jget(*r.p, "name"));
      }
    }
    const Json evidence = Json::array({Json{{"top_quartile_wage_threshold", top_wage},
                                            {"top_quartile_wage_bottom_third_minutes", idle},
                                            {"bottom_third_minutes_cutoff", cutoff},
                                            {"top_3_wage_share", weekly::num_json(share)},
                                            {"top_3_wage_share_threshold", *share_max},
                                            {"top_quartile_wage_expiring_contracts", expiring}}});
    // Any one condition is enough, and the share must exceed its limit, not just equal it. The
    // evidence is attached to the INFO entry as well.
    if (!idle.empty() || (share && *share > *share_max) || !expiring.empty())
      risks.push_back(entry("E-10_SALARY_STRUCTURE", nullptr, "WATCH",
                            "Top-quartile wages coincide with bottom-third minutes or expiring contracts, or the top three wages exceed the configured share.",
                            evidence));
    else
      risks.push_back(entry("E-10_SALARY_STRUCTURE", nullptr, "INFO",
                            "Configured salary concentration checks were evaluated without a triggered condition.", evidence));
  }

  // Injuries, only from fields the run allows.
  const std::string injury_status = jstr_or(orrel, "injury_input_status", "unavailable");
  // A missing status reads as "unavailable", so injury rows are ignored unless the input
  // explicitly carries one of these two values.
  if (injury_status != "verified" && injury_status != "save_consistent") {
    risks.push_back(entry("E-12_INJURY_CONCENTRATION", nullptr, std::nullopt, "Injury inputs are not confirmed for risk scoring."));
  } else if (!players.is_array() || players.empty()) {
    risks.push_back(entry("E-12_INJURY_CONCENTRATION", nullptr, std::nullopt, "Player injury rows are missing."));
  } else {
    const bool read_injuries = realism::allowed("injuries"), read_injured = realism::allowed("injured");
    Json names = Json::array();
    for (const Json& p : players) {
      const Json& inj = jget(p, "injuries");
      // An empty array, string or object is treated like null, so a player with a blank injuries
      // field is not counted. The first two sources need the run's permission; a text
      // injured_until counts without it, and its date is not compared with the scan date here.
      const bool has = (read_injuries && !inj.is_null() && !(inj.is_array() && inj.empty()) && !(inj.is_string() && inj.get<std::string>().empty()) &&
                        !(inj.is_object() && inj.empty())) ||
                       (read_injured && jget(p, "injured") == true) ||
                       // The save's injury list (a return date still to come) is shown in every mode.
                       jget(p, "injured_until").is_string();
      if (has) names.push_back(jget(p, "name"));
    }
    if (!names.empty())
      risks.push_back(entry("E-12_INJURY_CONCENTRATION", nullptr, "WATCH", "Multiple current injury records are concentrated in the squad.",
                            Json::array({Json{{"players", names}}})));
    else
      risks.push_back(entry("E-12_INJURY_CONCENTRATION", nullptr, "INFO", "No current injury rows were present in the evaluated input.",
                            Json::array({Json{{"injured_count", 0}}})));
  }
  return risks;
}

}  // namespace fmk::squad
