/*
 * Folds named component scores into one weighted mean and reports what counted, what was left out
 * and how much confidence the result carries.
 */
#include <nlohmann/json.hpp>

#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/squad/risk.hpp"
#include "fm_kestry/squad/scan_internal.hpp"

namespace fmk::squad {

using weekly::num;
using weekly::text;

Json calculate_health(const std::vector<std::pair<std::string, std::optional<double>>>& components, const Json& settings) {
  Json list = Json::array(), excluded = Json::array();
  double total = 0, weights = 0;
  for (const auto& [name, value] : components) {
    if (!value) {
      excluded.push_back(name);
      continue;
    }
    const Json& w = jget(jget(jget(settings, "weights"), name), "value");
    const auto weight = num(w);
    // A component with no configured weight counts as 1: scores of 80 at weight 3 and 60 without a
    // weight give (240 + 60) / 4 = 75.
    const double wv = weight.value_or(1.0);
    list.push_back(Json{{"name", name},
                        {"value", *value},
                        {"weight", weight ? w : Json(1)},
                        {"formula", "input score, clamped to 0..100; weight=" + (weight ? text(w) : std::string("1"))},
                        {"inputs", Json::array({name})},
                        {"statuses", Json{{name, "available"}}},
                        {"evidence_class", "MODELLED"}});
    total += *value * wv;
    weights += wv;
  }
  Json value;
  if (!list.empty() && weights != 0) value = round_half_even(total / weights, 2);
  // Fewer than four components is LOW, even when there is no value at all. "unavailable" is
  // reached only with four or more components whose weights sum to zero, where the guard above
  // avoids the division.
  const std::string confidence = list.size() < 4 ? "LOW" : value.is_number() ? "moderate" : "unavailable";
  return Json{{"value", value},
              {"method", "weighted mean of evaluable 0-100 components; continuity-style index"},
              {"components", list},
              {"excluded_components", excluded},
              {"confidence", confidence},
              {"evidence_class", "MODELLED"}};
}

}  // namespace fmk::squad
