/*
 * Turns a solved squad chart into risk findings: what each starter's absence would cost, risk
 * flags and a colour per slot, registration status, retraining ideas and squad balance. Nearly
 * everything works in place on one RiskInputs, whose work, depth and chart.slots lists share one
 * slot index and whose option lists share one option index. Order matters: registration_step sets
 * the status that risk_and_hierarchy reads, and irreplaceable_flags needs both the ids from
 * injury_impacts and the flags and colours that risk_and_hierarchy overwrites. copy_to_depth comes
 * after those, because it snapshots the working values into the output. squad_balance is separate,
 * counting players per position group and comparing headcount with the configured targets.
 */
#include "fm_kestry/squad/engine_risks.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::squad::detail {

namespace {

const std::string kUnavailable = "unavailable";

// Configured numbers come either plain or wrapped in an object with a "value" member, and both
// forms read the same. Anything that is not a number gives an empty result, so the caller decides
// whether that is an error.
std::optional<double> plain_or_value(const Json& v) { return v.is_object() ? _number(jget(v, "value")) : _number(v); }

// Throws a KeyError naming "section.key" when the number is absent or unreadable, so a broken
// configuration stops the read instead of running with a silent default.
double required(const Json& orrel, const char* section, const char* key) {
  auto n = plain_or_value(jget(jget(orrel, section), key));
  if (!n) throw KeyError(std::string(section) + "." + key);
  return *n;
}

Json slot_number(const RiskInputs& in, size_t i) { return in.depth[i]["slot_number"]; }
// This text is the key of every Assignment used here, while work, depth and chart are reached by
// index. Translate through it whenever a slot index has to meet an Assignment.
const std::string& number_text(const RiskInputs& in, size_t i) { return in.chart.slots[i].number_text; }

// Injury data read only when the visibility mode allows it.
struct InjuryState {
  // Empty both when the mode hides the value and when the record has none; callers treat the two
  // alike.
  std::optional<double> proneness;
  bool injured_now = false;
};
// When not allowed it returns before touching the record, so neither hidden value can leak into a
// flag or a ranking. A non-boolean "injured_now" counts as not injured.
InjuryState injury_of(const PlayerInfo& p, bool allowed) {
  InjuryState s;
  if (!allowed) return s;
  s.proneness = _number(jget(*p.rec, "injury_proneness"));
  const Json& now = jget(*p.rec, "injured_now");
  s.injured_now = now.is_boolean() && now.get<bool>();
  return s;
}

// Null means the slot has nobody in this assignment, which is how a move chain shows a place that
// was left empty.
Json names_or_null(const RiskInputs& in, size_t slot, const Assignment& a) {
  auto it = a.find(number_text(in, slot));
  if (it == a.end()) return nullptr;
  return jget(*in.work[slot].options[it->second].player->rec, "name");
}

}  // namespace

// All thresholds are read up front, so the later steps can use them without checking. The
// exception is injury_proneness, which stays empty when the mode forbids it and must be tested
// before use.
RiskConfig RiskConfig::read(const Json& orrel) {
  RiskConfig c;
  c.successor_age_max = required(orrel, "thresholds", "successor_age_max");
  c.thin_score_gap = required(orrel, "thresholds", "thin_score_gap");
  c.minimum_backup_score = required(orrel, "thresholds", "minimum_backup_score");
  c.goalkeeper_age = required(orrel, "thresholds", "goalkeeper_age");
  c.outfield_age = required(orrel, "thresholds", "outfield_age");
  c.contract_months = required(orrel, "thresholds", "contract_months");
  c.successor_score_gap = required(orrel, "thresholds", "successor_score_gap");
  // Demanded only when the mode shows proneness; otherwise a configuration without it would fail
  // for a value that is never compared.
  if (realism::allowed("injury_proneness")) c.injury_proneness = required(orrel, "thresholds", "injury_proneness");
  // The evidence shows the configured values as written (33, not 33.0).
  const Json& t = jget(orrel, "thresholds");
  for (const char* k : {"goalkeeper_age", "outfield_age", "contract_months", "successor_score_gap", "injury_proneness"})
    c.shown[k] = unwrap_value(jget(t, k));
  const Json& red = jget(jget(orrel, "slot_colours"), "red_when_thin");
  const Json& red_inner = red.is_object() ? jget(red, "value") : red;
  // A missing or non-boolean switch is an error rather than false, since false would quietly
  // change slot colours.
  if (!red_inner.is_boolean()) throw KeyError("slot_colours.red_when_thin");
  c.red_when_thin = red_inner.get<bool>();
  c.red_flags_min = required(orrel, "slot_colours", "red_flags_min");
  c.green_flags_max = required(orrel, "slot_colours", "green_flags_max");
  c.amber_flags_max = required(orrel, "slot_colours", "amber_flags_max");
  // The cast drops any fraction, so 3.7 becomes a limit of 3.
  c.irreplaceable_count = static_cast<int64_t>(required(orrel, "limits", "irreplaceable_player_count"));
  c.retraining_count = static_cast<int64_t>(required(orrel, "limits", "retraining_candidates_count"));
  c.reality_options = static_cast<int64_t>(required(orrel, "limits", "reality_check_options_per_slot"));
  return c;
}

// Gathers the evidence availability::stand_in weighs for one option: league starts in the slot's
// position, whether the position is natural to him, and his role score. A slot without a position
// gives 0 starts and natural false, leaving the score as the only evidence.
static availability::StandInCandidate stand_in_candidate(const RiskInputs& in, size_t i, size_t k) {
  const SlotWork& w = in.work[i];
  const std::string code = w.position.value_or("");
  const PlayerInfo& p = *w.options[k].player;
  availability::StandInCandidate c;
  c.player_id = p.id;
  c.name = p.name;
  c.league_starts = in.starts && !code.empty() ? availability::starts_at(*in.starts, p.id, code) : 0;
  c.natural = !code.empty() && p.natural.contains(code);
  c.role_fit = w.options[k].score;
  return c;
}

// Returns the option index and the reason for the pick, or nothing when no option passes the
// filters. The caller owns the taken set and must add the pick to it before filling another slot,
// or the same player could be chosen twice.
std::optional<std::pair<size_t, std::string>> stand_in_at(const RiskInputs& in, size_t i,
                                                          const std::set<std::string>& taken) {
  const SlotWork& w = in.work[i];
  const std::string code = w.position.value_or("");
  std::vector<availability::StandInCandidate> candidates;
  std::map<std::string, size_t> index;
  for (size_t k = 0; k < w.options.size(); ++k) {
    const PlayerInfo& p = *w.options[k].player;
    // The qualifies mark lives on the chart's option and the player on the working option, so both
    // lists are read at the same k. The absence check is skipped when no absence data is loaded.
    if (!in.chart.slots[i].options[k].qualifies || taken.contains(p.id) || (in.away && in.away->missing(p.id))) continue;
    // First team means lent to us, or registered to the managed team with a team_slot that is null
    // or "0". Players in another team_slot, or lent elsewhere, are not called up.
    const bool first_team = p.loaned_in || (id_text(jget(*p.rec, "team_id")) == in.managed_team &&
                                            (jget(*p.rec, "team_slot").is_null() || id_text(jget(*p.rec, "team_slot")) == "0"));
    // A player listed twice under the slot keeps his first entry, so the id maps back to exactly
    // one option index.
    if (!first_team || index.contains(p.id)) continue;
    index[p.id] = k;
    candidates.push_back(stand_in_candidate(in, i, k));
  }
  const std::optional<availability::StandIn> pick = availability::stand_in(code, candidates);
  if (!pick) return std::nullopt;
  // The pick comes back as a player id, so the map turns it into the option index callers work
  // with.
  return std::make_pair(index.at(pick->player_id), pick->reason);
}

// Explains a choice already made by running the same ranking on that one candidate, which keeps
// the wording in line with stand_in_at. An empty string means there is nothing worth saying about
// him.
std::string stand_in_reason(const RiskInputs& in, size_t i, size_t k) {
  const std::string code = in.work[i].position.value_or("");
  const availability::StandInCandidate c = stand_in_candidate(in, i, k);
  // Role fit ranks him among others only: alone it says nothing of why he plays.
  if (c.league_starts == 0 && !c.natural) return {};
  const std::optional<availability::StandIn> pick = availability::stand_in(code, {c});
  return pick ? pick->reason : std::string();
}

// Removes starters one at a time and then in two set pairs, refills only their slots and reports
// the fall in total score. The results are JSON cases: singles sorted by cost, the ids of the
// costliest, and the doubles. With fewer than two starters there are no double cases at all.
InjuryImpacts injury_impacts(RiskInputs& in) {
  InjuryImpacts out;
  const bool injury_allowed = realism::allowed("injury_proneness");
  Assignment baseline;
  double baseline_score = 0;
  std::vector<size_t> starters;  // slot indexes in slot order
  for (size_t i = 0; i < in.work.size(); ++i)
    if (in.work[i].starter) {
      baseline[number_text(in, i)] = *in.work[i].starter;
      // A starter without a score counts as 0 here and in the refilled total, so the two sums stay
      // comparable.
      baseline_score += in.work[i].options[*in.work[i].starter].score.value_or(0.0);
      starters.push_back(i);
    }
  // Safe to call only for slots in starters, because it dereferences the slot's starter index.
  auto starter_id = [&](size_t i) { return in.chart.slots[i].options[*in.work[i].starter].id; };
  // A replacement has to be fit for the next match: players out for it never step in, while the
  // starters themselves keep their places (their own absence is the question asked).
  std::set<std::string> unfit;
  if (in.away) {
    std::set<std::string> starting;
    for (size_t i : starters) starting.insert(starter_id(i));
    for (const auto& slot : in.chart.slots)
      for (const auto& o : slot.options)
        if (!starting.count(o.id) && in.away->missing(o.id)) unfit.insert(o.id);
  }
  // Works one absence case. For example, if a starter scoring 14.0 is replaced by one scoring
  // 11.5, score_drop is 2.5; if nobody can step in, the slot adds nothing and the drop is the full
  // 14.0.
  auto solve = [&](const std::set<std::string>& excluded, const char* kase) {
    // The eleven stays as it is; each absent starter's slot, in slot order, goes to his stand-in (the one
    // the next match already has, where he is out for it).
    Assignment again = baseline;
    std::set<std::string> taken = excluded;
    taken.insert(unfit.begin(), unfit.end());
    // Every starter is barred from stepping in, the present ones included, so a replacement never
    // opens a second hole elsewhere in the eleven.
    for (size_t i : starters) taken.insert(starter_id(i));
    for (size_t i : starters) {
      if (!excluded.contains(starter_id(i))) continue;
      again.erase(number_text(in, i));
      std::optional<size_t> pick;
      if (auto nm = in.next_match.find(i); nm != in.next_match.end() && !taken.contains(in.chart.slots[i].options[nm->second].id))
        pick = nm->second;
      else if (auto found = stand_in_at(in, i, taken))
        pick = found->first;
      // Without a pick the slot stays erased, which lowers the replacement total and puts a null
      // to_player in the chain.
      if (!pick) continue;
      again[number_text(in, i)] = *pick;
      // Needed for double absences: without it both empty slots could be given the same player.
      taken.insert(in.chart.slots[i].options[*pick].id);
    }
    double replacement = 0;
    Json chain = Json::array();
    for (size_t i = 0; i < in.work.size(); ++i) {
      auto it = again.find(number_text(in, i));
      if (it != again.end()) replacement += in.work[i].options[it->second].score.value_or(0.0);
      auto bt = baseline.find(number_text(in, i));
      const bool before = bt != baseline.end(), after = it != again.end();
      // Compares player ids rather than option indexes, so the chain lists only slots where the
      // person really changes.
      const bool same = before && after && in.chart.slots[i].options[bt->second].id == in.chart.slots[i].options[it->second].id;
      if ((before || after) && !same) {
        Json m = Json::object();
        m["slot_number"] = slot_number(in, i);
        m["from_player"] = names_or_null(in, i, baseline);
        m["to_player"] = names_or_null(in, i, again);
        chain.push_back(std::move(m));
      }
    }
    Json impact = Json::object();
    impact["case"] = kase;
    Json ids = Json::array();
    for (const auto& id : excluded) ids.push_back(id);  // std::set: sorted as text
    impact["absent_player_ids"] = std::move(ids);
    impact["baseline_score"] = round_half_even(baseline_score, 3);
    impact["replacement_score"] = round_half_even(replacement, 3);
    // Rounded from the exact difference, not from the two rounded totals, so it can differ from
    // their subtraction in the last digit.
    impact["score_drop"] = round_half_even(baseline_score - replacement, 3);
    impact["move_chain"] = std::move(chain);
    impact["status"] = "template";
    return impact;
  };
  // Has the shape of a solved case but a null score_drop and a reason, so the two kinds can sit in
  // one list. Such entries must not reach the sort of singles, which reads score_drop as a number.
  auto unavailable = [](const char* kase, const char* reason) {
    Json r = Json::object();
    r["case"] = kase;
    r["absent_player_ids"] = Json::array();
    r["score_drop"] = nullptr;
    r["move_chain"] = Json::array();
    r["status"] = "unavailable";
    r["reason"] = reason;
    return r;
  };
  std::vector<Json> singles;
  for (size_t i : starters) singles.push_back(solve({starter_id(i)}, "single_absence"));
  // Largest drop first. The sort is stable, so equal drops keep slot order and the output does not
  // change between runs.
  std::stable_sort(singles.begin(), singles.end(),
                   [](const Json& a, const Json& b) { return a["score_drop"].get<double>() > b["score_drop"].get<double>(); });
  // Copied rather than moved, because the loop below still reads singles.
  for (auto& s : singles) out.single.push_back(s);
  // Irreplaceable: the first configured number of single absences, each only when it costs something.
  for (size_t k = 0; k < singles.size() && static_cast<int64_t>(k) < in.cfg.irreplaceable_count; ++k)
    if (singles[k]["score_drop"].get<double>() > 0) out.irreplaceable.push_back(singles[k]["absent_player_ids"][0]);

  if (starters.size() >= 2) {
    std::vector<std::pair<std::optional<double>, std::string>> prone;
    for (size_t i : starters)
      prone.emplace_back(injury_of(*in.work[i].options[*in.work[i].starter].player, injury_allowed).proneness,
                         starter_id(i));
    // Known values come before missing ones, then higher proneness, then the smaller id as text.
    // After this order, a value at position 1 implies one at position 0, so the top two are usable
    // only if at least two starters have values.
    std::stable_sort(prone.begin(), prone.end(), [](const auto& a, const auto& b) {
      if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
      if (a.first && *a.first != *b.first) return *a.first > *b.first;
      return a.second < b.second;
    });
    if (prone[0].first && prone[1].first)
      out.doubles.push_back(solve({prone[0].second, prone[1].second}, "two_highest_injury_proneness"));
    else
      out.doubles.push_back(unavailable("two_highest_injury_proneness", "injury-proneness values are missing"));
    // Takes the first pair in slot order whose position codes start with the same letter. With
    // first letters G, D, M, D the search fails for the first starter, then pairs the second with
    // the fourth and stops.
    std::optional<std::pair<size_t, size_t>> pair;
    for (size_t a = 0; a < starters.size() && !pair; ++a)
      for (size_t b = a + 1; b < starters.size() && !pair; ++b) {
        const auto& pa = in.work[starters[a]].position;
        const auto& pb = in.work[starters[b]].position;
        if (pa && pb && !pa->empty() && !pb->empty() && (*pa)[0] == (*pb)[0]) pair = {starters[a], starters[b]};
      }
    if (pair)
      out.doubles.push_back(solve({starter_id(pair->first), starter_id(pair->second)}, "two_same_line"));
    else
      out.doubles.push_back(unavailable("two_same_line", "fewer than two starters share a line"));
  }
  return out;
}

// Records registration evidence on every slot and returns the report that sets the plain starters
// beside the constrained ones. A rule counts as sourced only when its value is not null.
Json registration_step(RiskInputs& in) {
  const Json& rules = jget(in.registration_rules, "rules");
  std::vector<std::string> sourced;
  if (rules.is_array())
    for (const Json& r : rules)
      if (!jget(r, "value").is_null()) sourced.push_back(id_text(jget(r, "id")));
  auto starters_of = [&](const Assignment& a) {
    Json m = Json::object();
    for (size_t i = 0; i < in.work.size(); ++i) {
      auto it = a.find(number_text(in, i));
      if (it != a.end()) m[number_text(in, i)] = jget(*in.work[i].options[it->second].player->rec, "player_id");
    }
    return m;
  };
  // A fresh greedy solve of the chart, independent of the starters already stored in work.
  const Assignment unconstrained = assign(in.chart, nullptr, "greedy");
  bool all_evaluated = true;
  // A copy, because options may be marked as not qualifying below and in.chart must keep its real
  // marks for the other steps.
  Chart restricted = in.chart;
  for (size_t i = 0; i < in.work.size(); ++i) {
    // An option record carries no registration evidence of its own: with a sourced rule no option is
    // evaluated, without one every option passes.
    const size_t count = in.work[i].options.size();
    // An empty slot needs no evidence, so it counts as evaluated even when a sourced rule exists.
    const bool has_data = sourced.empty() || count == 0;
    const int eligible_count = sourced.empty() ? static_cast<int>(count) : 0;
    if (!sourced.empty())
      for (auto& o : restricted.slots[i].options) o.qualifies = false;
    in.work[i].registration_status = has_data ? "evaluated" : "unavailable";
    in.work[i].registration_eligible = has_data ? eligible_count : 0;
    // Cleared first, so a slot the constrained solve does not fill ends as null and holds nothing
    // from earlier.
    in.work[i].registration_starter = nullptr;
    all_evaluated = all_evaluated && has_data;
  }
  const bool complete = !sourced.empty() && all_evaluated;
  Json constrained = nullptr;
  if (complete) {
    const Assignment pick = assign(restricted, nullptr, "greedy");
    constrained = starters_of(pick);
    for (size_t i = 0; i < in.work.size(); ++i) {
      auto it = pick.find(number_text(in, i));
      if (it != pick.end()) in.work[i].registration_starter = in.option(i, it->second);
    }
  }
  Json out = Json::object();
  out["status"] = jstr_or(in.registration_rules, "status", "template");
  out["rules"] = rules.is_array() ? rules : Json::array();
  out["unconstrained_starters"] = starters_of(unconstrained);
  out["constrained_starters"] = constrained;
  out["template_second_solve_starters"] =
      sourced.empty() ? starters_of(assign(in.chart, nullptr, "greedy")) : Json(nullptr);
  // Tests completeness first, then tells the two failures apart: no rule has a value to apply, or
  // rules exist but nothing shows which players meet them.
  out["constrained_status"] = complete            ? "available"
                              : sourced.empty()   ? "unavailable: no sourced rule values"
                                                  : "unavailable: player eligibility evidence missing";
  return out;
}

// Labels every option's place in the hierarchy, then tests the starter and stores flags, data gaps
// and a colour per slot. A flag is a finding with its evidence; a gap says a check could not be
// made, so missing data is never passed off as no risk. A slot without a starter gets a single
// STARTER gap.
void risk_and_hierarchy(RiskInputs& in) {
  const bool injury_allowed = realism::allowed("injury_proneness");
  const Json& rules = jget(in.registration_rules, "rules");
  Json active = Json::array();
  if (rules.is_array())
    for (const Json& r : rules)
      if (!jget(r, "value").is_null()) active.push_back(jget(r, "id"));
  const RiskConfig& c = in.cfg;
  // A successor whose contract ends first still counts, as the plans show him: if renewed.
  const std::string today = in.game_date ? in.game_date->iso() : std::string();
  // Anything but a definite No counts as staying, so uncertain cases are kept as successors.
  auto stays = [&](const PlayerInfo& p, const PlayerInfo& starter) {
    return p.here_after(starter, today) != availability::Stays::No;
  };
  for (size_t i = 0; i < in.work.size(); ++i) {
    SlotWork& w = in.work[i];
    for (size_t k = 0; k < w.options.size(); ++k) {
      auto& o = w.options[k];
      // The order decides: the starter is never relabelled, and a young player out on loan is
      // unavailable before he is a successor. In a slot without a starter, age alone makes a
      // successor, as there is nobody to outlast.
      if (w.starter && k == *w.starter) o.hierarchy = "starter";
      else if (o.player->loaned_out) o.hierarchy = "unavailable (loaned out)";
      else if (o.player->age && *o.player->age <= c.successor_age_max &&
               (!w.starter || stays(*o.player, *w.options[*w.starter].player)))
        o.hierarchy = "successor";
      else o.hierarchy = "backup";
    }
    Json flags = Json::array(), gaps = Json::array();
    auto flag = [&](const char* name, Json evidence) {
      Json f = Json::object();
      f["flag"] = name;
      f["evidence"] = std::move(evidence);
      flags.push_back(std::move(f));
    };
    auto gap = [&](const char* check, const char* reason) {
      Json g = Json::object();
      g["check"] = check;
      g["reason"] = reason;
      gaps.push_back(std::move(g));
    };
    if (w.starter) {
      const auto& st = w.options[*w.starter];
      const Json& rec = *st.player->rec;
      const double starter_score = st.score.value_or(0.0);
      // The backup is the first option in list order who is neither the starter nor loaned out. No
      // scores are compared, so the result depends on how the options were sorted beforehand.
      std::optional<size_t> backup;
      for (size_t k = 0; k < w.options.size() && !backup; ++k)
        if (k != *w.starter && !w.options[k].player->loaned_out) backup = k;
      const std::optional<double> backup_score =
          backup ? std::optional<double>(w.options[*backup].score.value_or(0.0)) : std::nullopt;
      const bool low_backup = backup_score && *backup_score <= c.minimum_backup_score;
      // Three ways to be thin: no backup, too wide a gap, or a backup at or below the minimum.
      // With a gap limit of 2.0, a starter on 14.0 and a backup on 12.0 pass, while a backup on
      // 11.9 is flagged. The missing backup must be tested first, since the next term dereferences
      // his score.
      if (!backup || starter_score - *backup_score > c.thin_score_gap || low_backup) {
        Json e = Json::object();
        // The evidence keeps a missing score as null, although the comparison above used 0 for it.
        e["starter_score"] = num_or_null(st.score);
        e["backup_score"] = backup ? num_or_null(w.options[*backup].score) : Json(nullptr);
        // A low backup is named first even when the score gap is too wide as well.
        e["reason"] = low_backup ? "no backup above configured minimum" : "backup absent or score gap exceeds configured limit";
        flag("THIN", std::move(e));
      }
      const double age_limit = w.position && *w.position == "GK" ? c.goalkeeper_age : c.outfield_age;
      if (!st.player->age) {
        gap("AGEING", "starter age is unavailable");
      } else if (*st.player->age >= age_limit) {
        Json e = Json::object();
        e["age"] = *st.player->age;
        // Uses the shown form so the evidence repeats the configured number as written; the
        // comparison used the parsed one.
        e["threshold"] = c.shown[w.position && *w.position == "GK" ? "goalkeeper_age" : "outfield_age"];
        e["age_status"] = status_or(rec, "age", kUnavailable);
        flag("AGEING", std::move(e));
      }
      // A starter lent to us leaves when his loan ends, whatever his contract with his own club.
      const bool borrowed = st.player->loaned_in;
      // Both the date and, below, the evidence key follow whichever agreement ends his stay with
      // us.
      const auto end = _date(borrowed ? loan_end_of(rec) : jget(rec, "contract_end"));
      if (end && in.game_date) {
        const int months = _month_delta(*in.game_date, *end);
        // Expiry by the day: one that ended yesterday is gone, not ending.
        if (months >= 0 && months <= c.contract_months && !(*end < *in.game_date)) {
          Json e = Json::object();
          e[borrowed ? "loan_end" : "contract_end"] = end->iso();
          e["months_remaining"] = months;
          e["threshold_months"] = c.shown["contract_months"];
          e["status"] = status_or(rec, "contract_end", kUnavailable);
          flag("CONTRACT", std::move(e));
        }
      } else {
        gap("CONTRACT", "contract end or game date is unavailable");
      }
      InjuryState inj = injury_of(*st.player, injury_allowed);
      // Who is injured and until when is what the game shows: it counts in every mode.
      const availability::Injury* hurt = in.away ? in.away->injured(st.player->id) : nullptr;
      // Either source is enough: the record, where the mode allows it, or the absence list.
      inj.injured_now = inj.injured_now || hurt;
      // Proneness counts only when both his value and the threshold are known; reaching the
      // threshold exactly is enough.
      if (inj.injured_now || (inj.proneness && c.injury_proneness && *inj.proneness >= *c.injury_proneness)) {
        Json e = Json::object();
        e["injured_now"] = inj.injured_now;
        if (hurt) e["injured_until"] = hurt->until;
        e["injury_proneness"] = num_or_null(inj.proneness);
        e["injury_proneness_status"] = status_or(rec, "injury_proneness", kUnavailable);
        e["threshold"] = c.shown["injury_proneness"];
        flag("INJURY", std::move(e));
      } else if (!inj.proneness) {
        gap("INJURY", in.away && in.away->listed ? "injury-proneness value is unavailable"
                                                 : "current injury state and injury-proneness value are unavailable");
      }
      // Counts every young option who would outlast the starter, but only one close enough in
      // score clears the flag. With a gap limit of 3 and a starter on 14, a youngster on 11 is
      // near; one on 10.5 is not, and the flag then reports a count of 1.
      int young = 0;
      bool near = false;
      for (size_t k = 0; k < w.options.size(); ++k) {
        const auto& o = w.options[k];
        // The same age and stay rules as the successor label above; change both together or the
        // flag and the hierarchy will disagree.
        if (k == *w.starter || o.player->loaned_out || !o.player->age || *o.player->age > c.successor_age_max ||
            !stays(*o.player, *w.options[*w.starter].player))
          continue;
        ++young;
        near = near || starter_score - o.score.value_or(0.0) <= c.successor_score_gap;
      }
      if (!near) {
        Json e = Json::object();
        e["young_candidate_count"] = young;
        e["maximum_score_gap"] = c.shown["successor_score_gap"];
        flag("NO_SUCCESSOR", std::move(e));
      }
      if (!active.empty() && w.registration_starter.is_null() && w.registration_status == "evaluated") {
        Json e = Json::object();
        e["active_rules"] = active;
        e["reason"] = "slot has no eligible player under active registration rules";
        flag("REGISTRATION", std::move(e));
      }
      if (active.empty()) gap("REGISTRATION", "no registration rule has a sourced value");
      else if (w.registration_status != "evaluated") gap("REGISTRATION", "player registration eligibility evidence is unavailable");
    } else {
      gap("STARTER", "no starter is assigned to this slot");
    }
    bool thin = false;
    for (const Json& f : flags) thin = thin || f["flag"] == "THIN";
    const double n = static_cast<double>(flags.size());
    // Red is tested first, so one THIN flag is enough when red_when_thin is set. With green up to
    // 0, amber up to 2 and red from 3, a slot with no flags is green, one with 1 or 2 is amber and
    // one with 3 is red.
    w.colour = (c.red_when_thin && thin) || n >= c.red_flags_min        ? "red"
               : (c.green_flags_max < n && n <= c.amber_flags_max) ? "amber"
                                                                      : "green";
    w.risk_flags = std::move(flags);
    w.risk_gaps = std::move(gaps);
  }
}

// Marks slots whose starter is among the costliest single absences as THIN and red, whatever the
// flag count says. It edits the flags in place, so running risk_and_hierarchy afterwards would
// wipe the result.
void irreplaceable_flags(RiskInputs& in, const Json& irreplaceable_ids) {
  std::unordered_set<std::string> ids;
  for (const Json& id : irreplaceable_ids) ids.insert(id_text(id));
  const std::string text = "top " + std::to_string(in.cfg.irreplaceable_count) + " score drop after starter removal";
  for (size_t i = 0; i < in.work.size(); ++i) {
    SlotWork& w = in.work[i];
    if (!w.starter || !ids.count(in.chart.slots[i].options[*w.starter].id)) continue;
    bool thin = false;
    for (const Json& f : w.risk_flags) thin = thin || f["flag"] == "THIN";
    // A slot already THIN keeps its original evidence and colour, so no slot carries the flag
    // twice.
    if (thin) continue;
    Json f = Json::object();
    f["flag"] = "THIN";
    Json e = Json::object();
    e["injury_impact"] = text;
    f["evidence"] = std::move(e);
    // Goes to the front, ahead of the flags found earlier.
    w.risk_flags.insert(w.risk_flags.begin(), std::move(f));
    w.colour = "red";
  }
}

// Copies by value, so later changes to work do not reach depth unless this runs again.
void copy_to_depth(RiskInputs& in) {
  for (size_t i = 0; i < in.work.size(); ++i) {
    Json& d = in.depth[i];
    d["risk_flags"] = in.work[i].risk_flags;
    d["risk_data_gaps"] = in.work[i].risk_gaps;
    d["slot_colour"] = in.work[i].colour;
    d["hierarchy"] = Json::array();  // an entry per option, made from the working forms when written
  }
}

// Finds players whose best-scoring slot is one they are not natural in, and returns the top ones
// up to the configured count. Each is also added to that slot's own retraining list.
Json retraining_candidates(RiskInputs& in) {
  struct Choice {
    size_t slot, option;
    double score;
  };
  // Keyed by address, so options must point at the very elements of in.players; a copied player
  // would not be found. The loop below walks in.players instead of this map, because hash order is
  // not stable.
  std::unordered_map<const PlayerInfo*, std::vector<Choice>> by_player;
  for (size_t i = 0; i < in.work.size(); ++i) {
    // Slots without a position are left out here, which is what allows the position to be
    // dereferenced below.
    if (!in.work[i].position) continue;
    for (size_t k = 0; k < in.work[i].options.size(); ++k) {
      const auto& o = in.work[i].options[k];
      by_player[o.player].push_back({i, k, o.score.value_or(0.0)});
    }
  }
  struct Candidate {
    const PlayerInfo* player;
    Choice best;
  };
  std::vector<Candidate> cands;
  for (const auto& p : in.players) {
    auto it = by_player.find(&p);
    if (it == by_player.end() || it->second.empty()) continue;
    auto choices = it->second;
    std::stable_sort(choices.begin(), choices.end(), [&](const Choice& a, const Choice& b) {
      if (a.score != b.score) return a.score > b.score;
      // Equal scores are settled by the slot number as text, so "10" comes before "9".
      return number_text(in, a.slot) < number_text(in, b.slot);
    });
    const Choice& best = choices.front();
    // Only the single best slot is judged. A player at his best in a natural position is dropped,
    // even if he also scores well in an unfamiliar one.
    if (p.natural.count(*in.work[best.slot].position)) continue;
    cands.push_back({&p, best});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.best.score != b.best.score) return a.best.score > b.best.score;
    return a.player->name < b.player->name;
  });
  Json out = Json::array();
  for (size_t n = 0; n < cands.size() && static_cast<int64_t>(n) < in.cfg.retraining_count; ++n) {
    const Candidate& c = cands[n];
    const Json o = in.option(c.best.slot, c.best.option);
    Json slot = Json::object();
    slot["slot_number"] = slot_number(in, c.best.slot);
    slot["position"] = in.depth[c.best.slot]["position"];
    slot["score"] = o["score"];
    slot["position_suitability"] = o["position_suitability"];
    slot["limiting_attributes"] = o["limiting_attributes"];
    Json r = Json::object();
    r["player_id"] = jget(*c.player->rec, "player_id");
    r["name"] = jget(*c.player->rec, "name");
    r["best_non_natural_slot"] = std::move(slot);
    r["status"] = "proxy";
    // Copied here first, because the next line moves the record into the result.
    in.work[c.best.slot].retraining.push_back(r);
    out.push_back(std::move(r));
  }
  return out;
}

// Builds one row per position group from the options, then measures the headcount passed in
// against each configured target. The headcount is not derived from the groups, where one player
// may appear several times.
Json squad_balance(RiskInputs& in, size_t headcount, const Json& balance) {
  const Json& bands = jget(balance, "age_bands");
  auto bound = [&](const char* band) -> std::optional<double> {
    const Json& b = jget(bands, band);
    return b.is_object() ? _number(jget(b, "value")) : _number(b);
  };
  const auto b21 = bound("21_or_younger"), b25 = bound("22_to_25"), b29 = bound("26_to_29");
  const bool has30 = bands.is_object() && bands.contains("30_plus");
  // Bands are picked by upper bounds, so with bounds 21, 25 and 29 an age of 25 lands in
  // "22_to_25" and 30 in "30_plus". The last band needs only its key to exist. A null result
  // leaves the player out of the age counts.
  auto band_of = [&](double age) -> const char* {
    if (b21 && age <= *b21) return "21_or_younger";
    if (b21 && b25 && *b21 < age && age <= *b25) return "22_to_25";
    if (b25 && b29 && *b25 < age && age <= *b29) return "26_to_29";
    if (has30) return "30_plus";
    return nullptr;
  };
  // Players are held as sets of ids, so someone listed under two slots of the same group counts
  // once.
  struct Group {
    std::string name;
    int slots = 0;
    std::set<std::string> natural, accomplished;
    std::map<std::string, double> best_score;  // per player id
    std::map<std::string, std::set<std::string>> bands;
  };
  std::vector<Group> groups;
  for (size_t i = 0; i < in.work.size(); ++i) {
    if (!in.work[i].position) continue;
    const std::string& pos = *in.work[i].position;
    auto gn = in.fit.group_name.find(pos);
    // A position with no configured group name forms a group under its own code.
    const std::string name = gn == in.fit.group_name.end() ? pos : gn->second;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.name == name; });
    if (g == groups.end()) {
      Group added;
      added.name = name;
      groups.push_back(std::move(added));
      // push_back may move the vector's storage, so the iterator has to be taken again.
      g = groups.end() - 1;
    }
    ++g->slots;
    for (size_t k = 0; k < in.work[i].options.size(); ++k) {
      const auto& o = in.work[i].options[k];
      if (o.player->loaned_out) continue;
      const std::string& id = in.chart.slots[i].options[k].id;
      // Tier 3 is counted as natural and tier 2 as accomplished. Any tier but 0 can still enter
      // the top-band comparison below.
      if (o.tier == 3) g->natural.insert(id);
      if (o.tier == 2) g->accomplished.insert(id);
      if (o.tier != 0)
        if (const auto& s = o.slot.slot_score_100) {
          auto it = g->best_score.find(id);
          // Keeps his highest score across the group's slots, so he is ranked once and at his
          // best.
          if (it == g->best_score.end() || *s > it->second) g->best_score[id] = *s;
        }
      // The ages of those who play the position, not of the whole squad listed under every slot.
      if (o.player->age && (o.tier == 3 || o.tier == 2))
        if (const char* band = band_of(*o.player->age)) g->bands[band].insert(id);
    }
  }
  const auto top_points = configured(balance, "top_band_points");
  Json rows = Json::array();
  for (const auto& g : groups) {
    // A union, not a sum: a player natural in one position of the group and accomplished in
    // another is one suitable option.
    std::set<std::string> suitable = g.natural;
    suitable.insert(g.accomplished.begin(), g.accomplished.end());
    std::optional<int> top_band;
    if (!g.best_score.empty() && top_points) {
      double best = -1e300;
      for (const auto& [id, s] : g.best_score) best = std::max(best, s);
      int n = 0;
      // Counts players within the configured points of the group's best. With scores 80, 76 and 70
      // and 5 points, the cut-off is 75 and the count is 2. Without scores or the setting the
      // count stays null, which is different from 0.
      for (const auto& [id, s] : g.best_score) n += s >= best - *top_points;
      top_band = n;
    }
    Json age = Json::object();
    // Walks the configured bands rather than the filled ones, so a band with nobody in it appears
    // as 0.
    if (bands.is_object())
      for (auto it = bands.begin(); it != bands.end(); ++it) {
        auto b = g.bands.find(it.key());
        age[it.key()] = b == g.bands.end() ? 0 : b->second.size();
      }
    Json row = Json::object();
    row["position_group"] = g.name;
    row["slots"] = g.slots;
    row["natural"] = g.natural.size();
    row["accomplished"] = g.accomplished.size();
    row["top_band_count"] = top_band ? Json(*top_band) : Json(nullptr);
    row["age_bands"] = std::move(age);
    row["flags"] = _balance_flags(g.slots, static_cast<int>(suitable.size()), top_band, balance);
    rows.push_back(std::move(row));
  }
  Json targets = Json::object(), comparison = Json::object(), flags = Json::array();
  const Json& configured_targets = jget(balance, "headcount_targets");
  if (configured_targets.is_object())
    for (auto it = configured_targets.begin(); it != configured_targets.end(); ++it) {
      const Json& t = it.value();
      const Json& value = jget(t, "value");
      Json rec = Json::object();
      rec["value"] = value;
      rec["status"] = jstr_or(t, "status", "configured");
      rec["evidence_class"] = jget(t, "evidence_class");
      rec["source"] = jget(t, "source");
      rec["source_rank"] = jget(t, "source_rank");
      targets[it.key()] = std::move(rec);
      const auto limit = _number(value);
      const double h = static_cast<double>(headcount);
      // An unreadable target is still listed with its source, but it can be neither compared nor
      // flagged.
      if (!limit) {
        comparison[it.key()] = "unavailable";
        continue;
      }
      comparison[it.key()] = *limit == h ? "within target" : h > *limit ? "above target" : "below target";
      // Only a headcount strictly above the limit is flagged: 26 against 25 is, 25 is not. A
      // target marked "superseded_check_needed" still shows "above target" in the comparison but
      // raises no flag.
      if (h > *limit && jstr_or(t, "status", "") != "superseded_check_needed") {
        Json f = Json::object();
        f["flag"] = it.key() == "squad_size_target" ? "OVER_TARGET" : "LIST_LIMIT_EXCEEDED";
        f["what"] = "First-team headcount is above " + _headcount_target_words(it.key()) + ".";
        f["why"] = "The first team has " + std::to_string(headcount) + " players; the limit is " + value_text(value) + ".";
        Json ev = Json::array();
        ev.push_back(jget(t, "evidence_class"));
        ev.push_back(jget(t, "source"));
        f["evidence"] = std::move(ev);
        Json conf = Json::object();
        conf["level"] = "MEDIUM";
        conf["reason"] = "Headcount comes from the existing exported squad; rule source is shown.";
        f["confidence"] = std::move(conf);
        f["risk"] = "Registration or squad-size planning may need review.";
        f["next_step"] = "Check the current competition registration rules.";
        flags.push_back(std::move(f));
      }
    }
  Json out = Json::object();
  out["position_groups"] = std::move(rows);
  out["first_team_headcount"] = headcount;
  out["headcount_flags"] = std::move(flags);
  out["headcount_targets"] = std::move(targets);
  out["headcount_comparison"] = std::move(comparison);
  return out;
}

}  // namespace fmk::squad::detail

namespace fmk::squad {

// Gives the phrase that completes "First-team headcount is above ...". Unlisted keys fall back to
// their own words, so a new target still reads as a sentence.
std::string _headcount_target_words(std::string_view key) {
  if (key == "list_a_max" || key == "a_list_max") return "the A-list limit";
  if (key == "squad_size_target") return "the squad size target";
  if (key == "matchday_list_max") return "the matchday list limit";
  return "the " + readable::code_words(key);
}

// Each check runs only when its setting is configured, and SURPLUS also needs a known top-band
// count. Suitable players are measured for SHORT and top-band players for SURPLUS, so the two
// tests are independent.
Json _balance_flags(int slots, int suitable, const std::optional<int>& top_band, const Json& balance) {
  Json flags = Json::array();
  auto explanation = [](const char* flag, const char* what, const char* why, const char* evidence, const char* level,
                        const char* reason, const char* risk, const char* next) {
    Json f = Json::object();
    f["flag"] = flag;
    f["what"] = what;
    f["why"] = why;
    f["evidence"] = Json::array({evidence});
    Json c = Json::object();
    c["level"] = level;
    c["reason"] = reason;
    f["confidence"] = std::move(c);
    f["risk"] = risk;
    f["next_step"] = next;
    return f;
  };
  // The minimum scales with the slots: a group of 2 slots at 2 options per slot needs 4, so 3
  // suitable players are SHORT and 4 are not.
  if (const auto min = configured(balance, "min_options_per_slot"); min && suitable < slots * *min)
    flags.push_back(explanation("SHORT", "Position group has fewer suitable options than its configured minimum.",
                                "Natural and accomplished player count is below the per-slot minimum.",
                                "COMMUNITY_RESEARCH", "MEDIUM", "Position evidence comes from the existing exported squad.",
                                "Limited cover", "Review role coverage and current player availability."));
  // With 2 slots and a multiplier of 3, the limit is 6, so a surplus starts at 7 top-band players.
  if (const auto mult = configured(balance, "surplus_multiplier"); mult && top_band && *top_band > slots * *mult)
    flags.push_back(explanation("SURPLUS", "Position group has more top-band options than the configured squad ratio.",
                                "Observed suitable options exceed the modelled per-slot limit.", "AGENT_INFERENCE", "LOW",
                                "Top-band cutoff is a model setting.", "Squad resources may be concentrated in this group.",
                                "Review pathway and playing-time distribution."));
  return flags;
}

}  // namespace fmk::squad
