/*
 * Turns one scored row into advice by a chain of early returns, so the order of the tests is the
 * rule. Missing evidence is settled first, then rejection, then low confidence, and a row that
 * passes all of these is measured against the SCOUT conditions. What falls short stays at MONITOR
 * with the failed conditions as its gates.
 */
#include "fm_kestry/recruitment/recommendation.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/core.hpp"

namespace fmk::recruitment {

Recommendation recommend(const Json& row, const Json& config) {
  const Json& thresholds = jget(config, "thresholds");
  auto v = [&](const char* key, double fallback) {
    return core::numeric(unwrap_value(jget(thresholds, key))).value_or(fallback);
  };
  const double minimum_coverage = v("minimum_coverage", 0.5);
  const double reject_quality = v("reject_quality", 35);
  const double reject_value = v("reject_value", 35);
  const double scout_quality = v("scout_quality", 70);
  const double scout_value = v("scout_value", 65);
  const double scout_min_minutes = v("scout_min_minutes", 1000);

  const Json& minutes = jget(row, "minutes");
  // Zero minutes is not missing; it goes on and fails the SCOUT minimum later.
  if (minutes.is_null() || (minutes.is_string() && minutes.get<std::string>().empty()))
    return {"INSUFFICIENT_DATA", {"minutes missing"}};
  const auto quality = core::numeric(jget(row, "player_quality"));
  const auto value = core::numeric(jget(row, "kestry_value"));
  // An absent coverage counts as 0, which is below the default minimum of 0.5.
  const double coverage = core::numeric(jget(row, "value_coverage")).value_or(0);
  if (!quality || coverage < minimum_coverage)
    return {"INSUFFICIENT_DATA", {"quality missing or value coverage below minimum"}};
  auto low = [&](const char* key) { return jget(row, key) == "LOW"; };
  const bool any_low = low("player_quality_confidence") || low("realism_confidence") || low("performance_confidence");
  // A missing value cannot reject by itself, and a score equal to its threshold is not rejected.
  if ((*quality < reject_quality || (value && *value < reject_value)) && !any_low)
    return {"REJECT", {"quality/value below reject threshold"}};
  // Catches strong candidates as well as weak ones. label_transfer writes a `realism_confidence`
  // of LOW, so a row that carries it unchanged ends here at best.
  if (any_low) return {"MONITOR", {"low confidence prevents rejection; monitor"}};
  const auto mins = core::numeric(minutes);
  const bool enough_minutes = mins && *mins >= scout_min_minutes;
  const bool fits = jget(row, "financial_fit") != "EXCEEDS";
  const bool cohort_ok = !low("cohort_confidence");
  if (*quality >= scout_quality && value && *value >= scout_value && enough_minutes && fits && cohort_ok)
    return {"SCOUT", {}};
  Recommendation r{"MONITOR", {}};
  // With the defaults, quality 72, value 60 and 900 minutes gives two gates: the small sample and
  // the value below the band.
  if (!enough_minutes) r.gates.push_back("sample too small: " + value_text(minutes) + " minutes");
  if (*quality < scout_quality) r.gates.push_back("player quality below SCOUT band");
  if (!value || *value < scout_value) r.gates.push_back("kestry value below SCOUT band or unavailable");
  if (!fits) r.gates.push_back("financial fit exceeds budget");
  if (!cohort_ok) r.gates.push_back("LOW peer cohort");
  return r;
}

}  // namespace fmk::recruitment
