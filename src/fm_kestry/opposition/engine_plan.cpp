/*
 * Assembles the static match plan and the explained item lists around one fixed idea: keeping the
 * current plan is the first option, and changes follow it. _match_plan gathers the matrix
 * recommendations, main threat, style hypotheses, data gaps and score-state scenarios into one
 * JSON object. no_change_first and score_state_scenarios build raw items and pass them through
 * explain_plan_items, which fills in any explanation field still absent. Nothing is kept between
 * calls except a constant default for the next step.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::one_decimal;

namespace {

// Built once and handed out by reference; assigning it into an item copies it, so later edits to
// that item leave the default alone.
const Json& default_next_step() {
  static const Json next = Json::array({"xg_for", "xg_against", "shots_against"});
  return next;
}

std::optional<double> percentile_of(const Json& profile, const char* entry) {
  const Json* e = jfind(profile, entry);
  return e ? jnum(*e, "percentile") : std::nullopt;
}

}  // namespace

// Completes copies of the items and leaves the input untouched. Values already present are kept,
// apart from evidence that is not an array and confidence that is not an object, which are
// replaced. An item that is not an object passes through as it is, so the output has the same
// length and order as the input.
Json explain_plan_items(const Json& items) {
  Json out = Json::array();
  for (const Json& item : items) {
    Json x = item;
    if (!x.is_object()) {
      out.push_back(x);
      continue;
    }
    // The first key found wins: an item with label "A" and state "B" but no text gets "A" as its
    // what. The value is returned as a copy, so x can be extended with it.
    auto first_of = [&x](std::initializer_list<const char*> keys, const char* fallback) {
      for (const char* k : keys)
        if (const Json* v = jfind(x, k)) return *v;
      return Json(fallback);
    };
    if (!x.contains("what")) x["what"] = first_of({"text", "label", "state"}, "unavailable");
    if (!x.contains("why")) x["why"] = first_of({"direction", "recommendation"}, "Evidence is unavailable.");
    if (!x.contains("risk")) x["risk"] = "The match may not confirm this mechanism.";
    if (!x.contains("next_step")) x["next_step"] = default_next_step();
    if (!x.contains("evidence_class")) x["evidence_class"] = "AGENT_INFERENCE";
    if (!x.contains("source_rank")) x["source_rank"] = 4;
    // After the defaults above, only evidence and confidence can still be absent. They become null
    // here, and the type checks that follow turn them into an empty array and a low-confidence
    // object.
    for (const char* k : {"what", "why", "evidence", "confidence", "risk", "next_step", "evidence_class", "source_rank"})
      if (!x.contains(k)) x[k] = nullptr;
    if (!x["evidence"].is_array()) x["evidence"] = Json::array();
    if (!x["confidence"].is_object())
      x["confidence"] = Json{{"level", "low"}, {"reason", "opponent evidence is a statistical proxy"}};
    if (!x["confidence"].contains("level")) x["confidence"]["level"] = "low";
    if (!x["confidence"].contains("reason")) x["confidence"]["reason"] = "opponent evidence is a statistical proxy";
    out.push_back(std::move(x));
  }
  return out;
}

// The unchanged plan takes one place of the limit: with max_adjustments 3 it is followed by at
// most two adjustments, taken in the order given. With a limit of 1 or less, or adjustments that
// are not an array, it stands alone.
Json no_change_first(const Json& adjustments, int64_t max_adjustments) {
  Json items = Json::array();
  items.push_back(Json{{"text", "NO CHANGE"},
                       {"label", "NO CHANGE"},
                       {"what", "NO CHANGE"},
                       {"status", "available"},
                       {"mechanism", "Keep the current plan unless match evidence supports a change."},
                       {"statistic", "No adjustment is assumed without evidence."},
                       {"why", "Evaluate the existing system first."},
                       {"evidence", Json::array()},
                       {"confidence", {{"level", "low"}, {"reason", "Static report; confirm mechanisms during the match."}}},
                       {"risk", "A new opponent mechanism may emerge during the match."},
                       {"next_step", default_next_step()},
                       {"evidence_class", "AGENT_INFERENCE"},
                       {"source_rank", 4}});
  for (size_t i = 0; adjustments.is_array() && i < adjustments.size() && static_cast<int64_t>(i) < max_adjustments - 1;
       ++i)
    items.push_back(adjustments[i]);
  return explain_plan_items(items);
}

// The scenarios are fixed texts that depend on no match data, hence the empty evidence. Each state
// doubles as what and each recommendation as why, so explain_plan_items finds every field already
// set.
Json score_state_scenarios() {
  struct Scenario {
    const char* state;
    const char* recommendation;
    std::initializer_list<const char*> next;
  };
  const Scenario scenarios[] = {
      {"leading",
       "Protect defensive balance and avoid unnecessary risk; review match evidence before changing the plan.",
       {"xg_against", "shots_against"}},
      {"level_after_60", "Use observed fatigue and chance evidence to decide whether to increase or preserve risk.",
       {"xg_for", "xg_against"}},
      {"trailing_after_60",
       "Consider a measured increase in attacking risk while retaining cover against evidenced transition threats.",
       {"xg_for", "shots", "xg_against"}},
  };
  Json items = Json::array();
  for (const Scenario& s : scenarios) {
    Json next = Json::array();
    for (const char* n : s.next) next.push_back(n);
    items.push_back(Json{{"state", s.state},
                         {"recommendation", s.recommendation},
                         {"what", s.state},
                         {"why", s.recommendation},
                         {"evidence", Json::array()},
                         {"confidence", {{"level", "low"}, {"reason", "general football principle"}}},
                         {"risk", "Match context may not support the scenario."},
                         {"next_step", next},
                         {"evidence_class", "GENERAL_FOOTBALL_PRINCIPLE"},
                         {"source_rank", 4}});
  }
  return explain_plan_items(items);
}

// Names the rates above the league median, dribbles before shots. With dribbles at percentile 72
// and shots at 40, only dribbles is listed; exactly 50 does not qualify.
std::string _main_threat(const Json& profile) {
  std::string out;
  bool any = false;
  for (const auto& [entry, label] : {std::pair{"dribbles_per_match", "dribbles"}, std::pair{"shots_per_match", "shots"}})
    if (auto p = percentile_of(profile, entry)) {
      // Set before the median test, so that "measured but not above the median" and "no percentile
      // at all" end in different texts.
      any = true;
      // A threat is something they do more than most of the league; below the median it is a weakness.
      if (*p <= 50) continue;
      if (!out.empty()) out += "; ";
      out += std::string(label) + " " + readable::percentile(*p) + " league percentile";
    }
  if (out.empty()) return any ? "none above the league median" : "unavailable: insufficient approved data";
  return out;
}

}  // namespace fmk::opposition

namespace fmk::opposition {

// Collects what the plan could not judge: profile entries marked unavailable, by name, then flags
// whose flagged value is null, with their reason. A flag that is false was measured and is no gap.
// Repeats are dropped and first-seen order is kept.
std::vector<std::string> _plan_gaps(const Json& profile, const Json& flags) {
  std::vector<std::string> gaps;
  auto add = [&gaps](const std::string& g) {
    if (std::find(gaps.begin(), gaps.end(), g) == gaps.end()) gaps.push_back(g);
  };
  for (const auto& [name, entry] : profile.items())
    if (entry.is_object() && jstr(entry, "status") == "unavailable") add(name);
  for (const auto& [name, flag] : flags.items())
    if (jget(flag, "flagged").is_null()) add(name + ": " + jstr(flag, "reason").value_or("unavailable"));
  return gaps;
}

// The matrix must hold plan_limits.max_adjustments, as at() throws without it. Recommendations
// arrive already ranked and are appended after the unchanged plan, so their order here is their
// priority.
Json _match_plan(const std::string& opponent_name, const Json& profile, const Json& styles, const Json& diagnosis,
                 const Json& instructions, const Json& matrix, const Json& axes, const Json& flags,
                 const Json& decision_history) {
  const int64_t cap = matrix.at("plan_limits").at("max_adjustments").get<int64_t>();
  const MatrixRecommendations rec = _matrix_recommendations(diagnosis, axes, flags, matrix);
  Json adjustments = Json::array();
  adjustments.push_back(Json{{"text", "NO CHANGE"},
                             {"label", "NO CHANGE"},
                             {"status", "available"},
                             {"mechanism", "Keep the current plan unless match evidence supports a change."},
                             {"statistic", "No matching evidence row."}});
  for (const Json& a : rec.adjustments) {
    // The unchanged plan already fills one place. With a cap of 3 the matrix may return three
    // adjustments, but only the first two fit.
    if (static_cast<int64_t>(adjustments.size()) >= cap) break;
    Json item = a;
    item["mechanism"] = a["direction"];
    std::string statistic;
    // Joins the evidence lines with "; " and needs each to be a string, which the adjustments from
    // _matrix_recommendations satisfy; get throws on any other type.
    for (const Json& e : a["evidence"]) statistic += (statistic.empty() ? "" : "; ") + e.get<std::string>();
    item["statistic"] = statistic;
    adjustments.push_back(std::move(item));
  }
  std::string build_up;
  for (const Json& s : styles) build_up += (build_up.empty() ? "" : " / ") + s["style_id"].get<std::string>();
  std::string weaknesses;
  // Only these two flags describe defensive weaknesses, and a null flagged value adds nothing,
  // just like false.
  for (const char* f : {"ball_loss", "chances_conceded"})
    if (jget(jget(flags, f), "flagged") == true) weaknesses += (weaknesses.empty() ? "" : ", ") + std::string(f);
  // One verified instruction is enough to drop the warning; a missing or malformed list counts as
  // none.
  bool verified = false;
  if (const Json* list = jfind(instructions, "instructions"); list && list->is_array())
    for (const Json& i : *list) verified = verified || jstr(i, "status") == "verified";

  Json plan = {{"product", "VANTOR"},
               {"mode", "STATIC OPPOSITION ANALYSIS"},
               {"opponent", opponent_name},
               {"no_change_evaluated_first", true},
               {"opponent_main_threat", _main_threat(profile)},
               {"build_up_progression", build_up.empty() ? "unavailable" : build_up},
               {"chance_zones", "unavailable: shot locations are not available"},
               {"defensive_weaknesses", weaknesses.empty() ? "unavailable" : weaknesses},
               {"recommended_adjustments", adjustments},
               {"rationale", "NO CHANGE is evaluated first. Season aggregates do not establish formation, pressing "
                             "triggers, or shot locations."},
               {"confidence_and_missing_data", {{"confidence", styles.empty() ? "insufficient" : "low"},
                                                {"missing", _plan_gaps(profile, flags)},
                                                {"style_hypotheses", styles}}},
               {"in_match_indicators", Json::array()},
               {"rejected_generic_counters", rec.rejected},
               {"score_state_scenarios", score_state_scenarios()},
               {"scenario_source", "football logic (source_rank 4)"},
               {"weekly_training_focus", rec.training_focus},
               {"decision_history", decision_history},
               {"verified_instruction_available", verified},
               {"instruction_warning", verified ? Json(nullptr) : Json("No verified FM27 instruction available.")}};
  // Without a diagnosis object both keys are left out rather than set to null, so a reader must
  // test for their presence.
  if (diagnosis.is_object()) {
    plan["our_diagnosis"] = diagnosis;
    const Json* change_plan = jfind(diagnosis, "change_plan");
    plan["diagnosis_context"] = Json{{"status", jget(diagnosis, "status")},
                                     {"change_plan", change_plan ? *change_plan : Json::array()}};
  }
  return plan;
}

}  // namespace fmk::opposition
