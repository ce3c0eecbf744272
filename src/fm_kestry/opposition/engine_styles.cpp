/*
 * Reads league percentiles from an opponent profile and grades them against thresholds in the rule
 * matrix. assign_styles yields style hypotheses together with the inputs it lacked, while
 * _opposition_axes_flags yields two axes and a set of named flags. Both fetch values through
 * percentile_of and keep "not measured" apart from "measured and below the line", a difference
 * carried as gaps, "unavailable" or null.
 */
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::text_of;
using detail::opt_json;
using detail::one_decimal;

namespace {

// The entry's percentile, when numeric.
std::optional<double> percentile_of(const Json& profile, const std::string& entry) {
  const Json* e = jfind(profile, entry);
  // A missing entry, a non-object entry and a non-numeric percentile all read as no value, never
  // as 0.
  if (!e || !e->is_object()) return std::nullopt;
  const Json* p = jfind(*e, "percentile");
  if (!p || !p->is_number()) return std::nullopt;
  return p->get<double>();
}

}  // namespace

// Checks each rule on its own, so several styles can apply together, in rule order. A matrix
// without style_rules gives an empty result with no gaps.
StyleAssignment assign_styles(const Json& profile, const Json& matrix) {
  StyleAssignment out;
  const Json* rules = jfind(matrix, "style_rules");
  if (!rules) return out;
  auto add_gap = [&out](const std::string& gap) {
    if (std::find(out.gaps.begin(), out.gaps.end(), gap) == out.gaps.end()) out.gaps.push_back(gap);
  };
  for (const Json& rule : *rules) {
    const std::string id = rule.at("id").get<std::string>();
    const std::string left = rule.at("left").get<std::string>();
    const double left_threshold = rule.at("left_threshold").get<double>();
    (void)rule.at("operator");  // required, though both comparisons are "at least"
    const auto right = jstr(rule, "right");
    const bool has_right = right && !right->empty();
    const auto lp = percentile_of(profile, left);
    const auto rp = has_right ? percentile_of(profile, *right) : std::nullopt;
    // Both inputs are checked before the rule is skipped, so a rule lacking both reports both.
    // Rules that share an input report it once.
    if (!lp) add_gap(left + "_percentile");
    if (has_right && !rp) add_gap(*right + "_percentile");
    if (!lp || (has_right && !rp)) continue;
    // Reaching a threshold is enough: 60 passes a left_threshold of 60. right_threshold is read
    // only when the rule has a right side and the left side has passed.
    if (*lp < left_threshold || (has_right && *rp < rule.at("right_threshold").get<double>())) continue;
    Json evidence = {{left, *lp}};
    if (has_right) evidence[*right] = *rp;
    out.styles.push_back(Json{{"style_id", id},
                              {"status", "analytical_hypothesis"},
                              {"confidence", "low"},
                              {"rule_evidence", evidence},
                              {"note", "League percentile proxy only; not an observed tactical instruction."}});
  }
  return out;
}

AxesAndFlags _opposition_axes_flags(const Json& profile, const Json& matrix) {
  const Json& rules = matrix.at("profile_rules");
  const Json& band = rules.at("axis_percentile_band");
  const auto p = percentile_of(profile, "passes_attempted_per_match");
  std::string possession = "unavailable";
  // Both comparisons are strict, so a percentile exactly on a band edge is balanced. With a band
  // of 35 to 65, 65 is balanced and 66 is possession.
  if (p) possession = *p > band.at("high").get<double>() ? "possession"
                      : *p < band.at("low").get<double>() ? "direct"
                                                           : "balanced";
  const Json& fields = rules.at("intensity_percentile_fields");
  Json included = Json::array();
  double sum = 0;
  for (const Json& f : fields)
    if (auto v = percentile_of(profile, f.get<std::string>())) {
      included.push_back(f);
      sum += *v;
    }
  std::optional<double> intensity;
  // The mean needs every configured field: 80, 70 and 60 give 70, but if one is missing the axis
  // stays unavailable, and included shows which inputs were found. The empty check avoids dividing
  // by zero.
  if (!fields.empty() && included.size() == fields.size()) intensity = sum / static_cast<double>(fields.size());
  std::string level = "unavailable";
  if (intensity) level = *intensity > rules.at("intensity_high_percentile").get<double>()  ? "high_intensity"
                         : *intensity < rules.at("intensity_low_percentile").get<double>() ? "low_intensity"
                                                                                            : "mid_intensity";
  AxesAndFlags out;
  out.axes = Json{{"possession", {{"profile", possession},
                                  {"percentile", opt_json(p)},
                                  {"basis", "same-league passes-per-90 proxy from per-match team rates"},
                                  {"status", p ? "save_consistent" : "unavailable"}}},
                  {"ball_winning_intensity", {{"profile", level},
                                              {"percentile", opt_json(intensity)},
                                              {"basis", "mean of ball-winning composite, sprint, and pressure league percentiles"},
                                              {"included_inputs", included},
                                              {"status", intensity ? "save_consistent" : "unavailable"}}}};
  out.flags = Json::object();
  if (const Json* flags = jfind(rules, "flags"))
    for (const auto& [name, flag] : flags->items()) {
      // A flag without a field setting reads the profile entry of its own name.
      const std::string entry = jstr(flag, "field").value_or(name);
      const auto pct = percentile_of(profile, entry);
      const std::string reason = jstr(flag, "unavailable_reason").value_or("Required metric is unavailable.");
      const Json named = pct ? Json::array({entry}) : Json::array();
      // flagged has three states: true at or above the threshold, false below it, and null without
      // a percentile. _plan_gaps relies on that null to report the flag and its reason as missing
      // data.
      out.flags[name] = Json{
          {"flagged", pct ? Json(*pct >= flag.at("threshold_percentile").get<double>()) : Json(nullptr)},
          {"percentile", opt_json(pct)},
          {"status", pct ? "save_consistent" : "unavailable"},
          {"reason", pct ? Json(nullptr) : Json(reason)},
          {"what", name},
          {"why", pct ? "Status-approved league percentile is " + one_decimal(*pct) + "."
                      : std::string("Required metric is unavailable.")},
          {"evidence", named},
          {"next_step", named},
          {"confidence", pct ? Json{{"level", "low"}, {"reason", "percentile proxy"}}
                             : Json{{"level", "unavailable"}, {"reason", "missing evidence"}}},
          {"risk", "This proxy may not describe the match mechanism."},
          {"evidence_class", "AGENT_INFERENCE"},
          {"source_rank", 4}};
    }
  return out;
}

}  // namespace fmk::opposition
