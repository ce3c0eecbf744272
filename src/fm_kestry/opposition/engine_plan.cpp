#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::one_decimal;

namespace {

const Json& default_next_step() {
  static const Json next = Json::array({"xg_for", "xg_against", "shots_against"});
  return next;
}

std::optional<double> percentile_of(const Json& profile, const char* entry) {
  const Json* e = jfind(profile, entry);
  return e ? jnum(*e, "percentile") : std::nullopt;
}

}  // namespace

Json explain_plan_items(const Json& items) {
  Json out = Json::array();
  for (const Json& item : items) {
    Json x = item;
    if (!x.is_object()) {
      out.push_back(x);
      continue;
    }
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

std::string _main_threat(const Json& profile) {
  std::string out;
  for (const auto& [entry, label] : {std::pair{"dribbles_per_match", "dribbles"}, std::pair{"shots_per_match", "shots"}})
    if (auto p = percentile_of(profile, entry)) {
      if (!out.empty()) out += "; ";
      out += std::string(label) + " " + one_decimal(*p) + "th league percentile";
    }
  return out.empty() ? "unavailable: insufficient approved data" : out;
}

}  // namespace fmk::opposition
