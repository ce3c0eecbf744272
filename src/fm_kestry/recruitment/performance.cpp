/*
 * Scores rows for one role by turning each configured metric into a percentile against a cohort
 * and averaging those percentiles. score_performance first builds one record per metric, holding
 * its prior and sorted cohort values, and then works through the rows in parallel, reading those
 * records and writing into the row at hand. Cohort and row values come from the same helpers,
 * which is what makes them comparable. performance_fields and performance_input name the fields
 * the scorer reads, so the three must change together. sample_confidence needs a row already
 * scored, because it looks at the raw values in performance_metrics_detail.
 */
#include "fm_kestry/recruitment/performance.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/recruitment/shrinkage.hpp"

namespace fmk::recruitment {

namespace {

// Built on the first call and kept for the whole program. Keys and values are views of string
// literals, so a view handed out from here stays valid.
const std::unordered_map<std::string_view, std::string_view>& count_fields() {
  static const std::unordered_map<std::string_view, std::string_view> m = {
      {"goals_per90", "goals"},
      {"assists_per90", "assists"},
      {"xg_per90", "expected_goals"},
      {"xa_per90", "expected_assists"},
      {"key_passes_per90", "key_passes"},
      {"progressive_passes_per90", "progressive_passes"},
      {"tackles_per90", "tackles_completed"},
      {"interceptions_per90", "interceptions"},
      {"shots_per90", "shots"},
      {"shots_on_target_per90", "shots_on_target"},
      {"dribbles_per90", "dribbles"},
      {"clean_sheets_per90", "clean_sheets"},
      {"crosses_completed_per90", "crosses_completed"},
      {"possession_won_per90", "possession_won"},
      {"high_intensity_sprints_per90", "high_intensity_sprints"},
      {"pressures_attempted_per90", "pressures_attempted"},
      {"pressures_completed_per90", "pressures_completed"},
      {"saves_per90", "saves"},
  };
  return m;
}

// The pointer leads into a constexpr array, so a Metric may hold it without owning anything; null
// means the metric is not a ratio.
const RatioField* ratio_of(std::string_view metric) {
  for (const auto& r : RATIO_FIELDS)
    if (r.metric == metric) return &r;
  return nullptr;
}

// The result refers into `obj`, which must outlive it; an absent key ends the run with a KeyError
// naming it.
const Json& required(const Json& obj, std::string_view key) {
  const Json* v = jfind(obj, key);
  if (!v) throw KeyError(std::string(key));
  return *v;
}

// An absent key gives a KeyError and a value that is no number a ValueError, so the two
// configuration mistakes can be told apart.
double required_number(const Json& obj, std::string_view key) {
  const auto v = core::numeric(unwrap_value(required(obj, key)));
  if (!v) throw ValueError(std::string(key) + " must be a number");
  return *v;
}

// A missing number becomes JSON null, so the member is still present in the record.
Json opt(std::optional<double> v) { return v ? Json(*v) : Json(); }

std::optional<double> num(const Json& row, std::string_view key) { return core::numeric(jget(row, key)); }

// The per-90 rate: from the season count when it and the minutes are there, else as stored.
std::optional<double> rate_of(const Json& row, std::string_view metric, bool* recomputed) {
  *recomputed = false;
  const std::string_view count = count_field(metric);
  if (!count.empty()) {
    const auto c = num(row, count);
    const auto m = num(row, "minutes");
    // Zero minutes must not reach the division below; such a row falls through to its stored rate.
    if (c && m && *m > 0) {
      *recomputed = true;
      // With 10 goals in 1800 minutes this is 10 * 90 / 1800 = 0.5.
      return *c * 90.0 / *m;
    }
  }
  return num(row, metric);
}

struct RatioValue {
  std::optional<double> value;
  bool plain = false;  // not the shrunk ratio
};

// Tries three sources in turn: the shrunk ratio, the bare quotient of the two counts, and the
// stored metric. `plain` tells the caller that the prior was not applied.
RatioValue ratio_value(const Json& row, const RatioField& f, const Json& prior, double floor) {
  const auto s = num(row, f.successes);
  const auto a = num(row, f.attempts);
  if (auto v = shrink_ratio(s, a, prior, floor)) return {v, false};
  if (s && a && *a > 0) return {*s / *a, true};
  auto v = num(row, f.metric);
  // A stored value above 1 is read as a percentage: 84 becomes 0.84, while 0.84 stays. This puts
  // it on the same scale as the quotient above.
  if (v && *v > 1) *v /= 100.0;
  return {v, true};
}

}  // namespace

std::string_view count_field(std::string_view metric) {
  auto it = count_fields().find(metric);
  return it == count_fields().end() ? std::string_view() : it->second;
}

std::optional<double> combine_performance_percentiles(const std::vector<double>& percentiles, int64_t minimum) {
  // The empty test stands apart from the minimum, since a minimum of 0 would otherwise let 0 / 0
  // through. Percentiles 80, 60 and 70 give 70 with a minimum of 3 and nothing with a minimum of
  // 4.
  if (percentiles.empty() || static_cast<int64_t>(percentiles.size()) < minimum) return std::nullopt;
  double s = 0;
  for (double p : percentiles) s += p;
  return s / static_cast<double>(percentiles.size());
}

// The list may name a field twice: saves_per90 and save_ratio both bring in "saves". Specs that
// are no object leave just the minutes.
std::vector<std::string> performance_fields(const Json& metric_specs) {
  std::vector<std::string> fields{"minutes"};
  if (metric_specs.is_object())
    for (auto it = metric_specs.begin(); it != metric_specs.end(); ++it) {
      fields.push_back(it.key());
      if (const std::string_view count = count_field(it.key()); !count.empty()) fields.emplace_back(count);
      if (const RatioField* r = ratio_of(it.key())) {
        fields.emplace_back(r->successes);
        fields.emplace_back(r->attempts);
      }
    }
  return fields;
}

bool performance_input(std::string_view field) {
  // The suffix alone is enough here, so a per-90 column counts even when no configured role uses
  // it.
  if (field.ends_with("_per90")) return true;
  for (const auto& [metric, count] : count_fields())
    if (count == field) return true;
  for (const auto& r : RATIO_FIELDS)
    if (r.metric == field || r.successes == field || r.attempts == field) return true;
  return false;
}

// Works in two passes: the metric records with their priors and distributions, then the rows.
// Required settings are read in the first pass, so a missing one throws before a row has been
// changed.
Json score_performance(std::vector<Json>& rows, const std::vector<const Json*>& cohort, const Json& metric_specs,
                       const Json& config) {
  const Json& shrinkage = required(config, "shrinkage");
  const double prior_min = required_number(shrinkage, "prior_fit_min_minutes");
  const auto min_prior_n = static_cast<int64_t>(required_number(shrinkage, "min_prior_n"));
  const double fallback_c90 = required_number(shrinkage, "fallback_c90");
  const Json& rf = required(shrinkage, "ratio_fallback");
  const double alpha0 = required_number(rf, "alpha0"), beta0 = required_number(rf, "beta0");
  const Json& floors = required(shrinkage, "ratio_attempt_floors");
  // A floor may be a bare number or a record with `value`. A missing key throws, whereas an entry
  // that holds no number counts as 0.
  auto floor_of = [&](std::string_view key) {
    const Json& v = required(floors, key);
    if (v.is_object()) return core::numeric(jget(v, "value")).value_or(0.0);
    return core::numeric(v).value_or(0.0);
  };
  const auto min_metrics =
      static_cast<int64_t>(std::trunc(required_number(required(config, "performance"), "min_metrics")));

  // `spec` points into metric_specs and `ratio` into RATIO_FIELDS. The records are complete before
  // the parallel pass starts and are not changed in it.
  struct Metric {
    std::string name;
    const Json* spec;
    const RatioField* ratio = nullptr;
    bool per90 = false;
    bool higher = true;
    bool evaluable = true;
    double floor = 0;
    Json prior;  // null for plain metrics
    std::vector<double> dist;  // sorted
    int64_t cohort_n = 0;
  };
  std::vector<Metric> metrics;
  std::vector<const Json*> prior_rows;
  for (const Json* r : cohort)
    if (auto m = num(*r, "minutes"); m && *m >= prior_min) prior_rows.push_back(r);

  Json priors = Json::object();
  if (metric_specs.is_object())
    for (auto it = metric_specs.begin(); it != metric_specs.end(); ++it) {
      Metric m;
      m.name = it.key();
      m.spec = &*it;
      m.ratio = ratio_of(m.name);
      m.per90 = !m.ratio && m.name.ends_with("_per90");
      m.higher = jbool_or(*it, "higher_is_better", true);
      const Json& ev = jget(*it, "evaluable");
      // Only a literal false switches a metric off; an absent or non-boolean member leaves it on.
      m.evaluable = !(ev.is_boolean() && !ev.get<bool>());
      if (m.ratio) {
        m.floor = floor_of(m.ratio->floor_key);
        bool any = false;
        for (const Json* r : prior_rows)
          if (num(*r, m.ratio->successes) && num(*r, m.ratio->attempts)) any = true;
        // One row with both parts is enough to ask for a fitted prior. Without any, the configured
        // fallback is written out by hand with n = 0.
        if (any) {
          m.prior = beta_binomial_prior(prior_rows, m.ratio->successes, m.ratio->attempts, min_prior_n, alpha0, beta0);
        } else {
          m.prior = Json{{"alpha0", alpha0}, {"beta0", beta0}, {"n", 0}, {"shrink_method", "minutes_fallback"}};
        }
      } else if (m.per90) {
        m.prior = poisson_prior(cohort, m.name, prior_min, min_prior_n, fallback_c90);
      }
      if (!m.prior.is_null()) priors[m.name] = m.prior;
      // The cohort's distribution.
      for (const Json* r : cohort) {
        std::optional<double> v;
        if (m.ratio) {
          v = ratio_value(*r, *m.ratio, m.prior, m.floor).value;
        } else if (m.per90) {
          bool recomputed = false;
          const auto rate = rate_of(*r, m.name, &recomputed);
          const auto minutes = num(*r, "minutes");
          // A peer without minutes cannot be shrunk and enters the distribution with its unshrunk
          // rate.
          v = rate && minutes ? shrink_rate(rate, minutes, m.prior).first : rate;
        } else {
          v = num(*r, m.name);
        }
        // A NaN has no place in an ordering and would upset the sort below.
        if (v && std::isfinite(*v)) m.dist.push_back(*v);
      }
      // The peers the percentile is read against: a per-90 rate counts whether the save gives the
      // rate or the count it is worked out from.
      m.cohort_n = static_cast<int64_t>(m.dist.size());
      // percentile_sorted is handed this vector as it is, so it has to be in order before the
      // record is stored.
      std::sort(m.dist.begin(), m.dist.end());
      metrics.push_back(std::move(m));
    }

  // Each row's own work, on the usable cores.
  for_ranges(rows.size(), 256, [&](size_t from, size_t to) {
    // A range writes to its own rows and only reads `metrics`, so no lock is needed.
    for (size_t at = from; at < to; ++at) {
      Json& row = rows[at];
      Json detail = Json::object();
      std::vector<double> percentiles;
      Json prior_n = Json::object();
      const Json* own_status = jfind(row, "_input_status");
      // A row's own statuses replace the configured ones as a whole; the two are not merged field
      // by field.
      const Json& row_status = own_status ? *own_status : jget(config, "input_status");
      for (const Metric& m : metrics) {
        Json d = Json::object();
        std::optional<double> raw = num(row, m.name), shrunk, reliability, value;
        // Stays "rate" unless the value was worked out from a season count, in which case it names
        // that count.
        std::string count_source = "rate";
        Json method;
        if (m.ratio) {
          const RatioValue rv = ratio_value(row, *m.ratio, m.prior, m.floor);
          value = rv.value;
          shrunk = value;
          method = rv.plain ? Json("minutes_fallback") : jget(m.prior, "shrink_method");
        } else if (m.per90) {
          bool recomputed = false;
          raw = rate_of(row, m.name, &recomputed);
          if (recomputed) count_source = std::string(count_field(m.name));
          std::tie(shrunk, reliability) = shrink_rate(raw, num(row, "minutes"), m.prior);
          value = shrunk;
          method = jget(m.prior, "shrink_method");
        } else {
          value = raw;
        }
        std::optional<double> pct;
        if (m.evaluable && value && std::isfinite(*value) && !m.dist.empty()) {
          pct = core::percentile_sorted(m.dist, *value, true);
          // Turned round so that high is good for every metric: the 80th percentile of a
          // lower-is-better metric counts as 20.
          if (!m.higher) pct = 100.0 - *pct;
          percentiles.push_back(*pct);
        }
        std::string status = "unavailable";
        // The row's status wins over the one in the metric's spec; with neither, the metric is
        // "unavailable".
        if (auto s = jstr(row_status, m.name)) status = *s;
        else if (auto s2 = jstr(*m.spec, "field_status")) status = *s2;
        d["raw"] = opt(raw);
        d["shrunk"] = opt(shrunk);
        d["r"] = opt(reliability);
        d["percentile"] = opt(pct);
        d["cohort_n"] = m.cohort_n;
        d["status"] = status;
        d["measures"] = jget(*m.spec, "measures");
        d["fm26_reference"] = jget(*m.spec, "fm26_reference");
        d["count_source"] = count_source;
        if (m.ratio) d["attempts"] = opt(num(row, m.ratio->attempts));
        if (!m.evaluable) {
          d["reason"] = jstr_or(*m.spec, "reason", "not evaluable in current save");
        } else if (m.ratio || m.per90) {
          d["shrink_method"] = method;
        }
        detail[m.name] = std::move(d);
        if (!m.prior.is_null()) prior_n[m.name] = jget(m.prior, "n");
      }
      const auto score = combine_performance_percentiles(percentiles, min_metrics);
      row["performance_metrics_detail"] = std::move(detail);
      row["performance_score"] = opt(score);
      // Keeps the unrounded score; run_scout later rounds performance_score to two decimals.
      row["performance_score_raw"] = opt(score);
      Json coverage = Json::object();
      coverage["evaluable"] = static_cast<int64_t>(percentiles.size());
      coverage["configured"] = static_cast<int64_t>(metrics.size());
      // The lower bound of 1 avoids dividing by zero when no metric is configured. Six usable
      // metrics out of eight give 75.
      coverage["pct"] = 100.0 * static_cast<double>(percentiles.size()) /
                        static_cast<double>(std::max<size_t>(1, metrics.size()));
      row["performance_coverage"] = std::move(coverage);
      row["performance_score_reason"] = score ? Json() : Json("insufficient evaluable role metrics");
      // Only a place for now: run_scout fills it once it has counted the peers of each metric.
      row["performance_confidence"] = nullptr;
      row["_performance_prior_n"] = std::move(prior_n);
    }
  });
  return priors;
}

Json sample_confidence(const Json& row, const std::vector<std::string>& metrics, const Json& rules) {
  auto rule = [&](const char* key) {
    const Json& r = required(rules, key);
    const auto v = core::numeric(jget(r, "value"));
    // A rule whose value is no number is reported in the same way as a missing rule.
    if (!v) throw KeyError(std::string(key));
    return *v;
  };
  const double minimum = rule("minimum_minutes");
  const double medium = rule("medium_completeness");
  const double high = rule("high_completeness");
  const Json& detail = jget(row, "performance_metrics_detail");
  int64_t available = 0;
  for (const auto& m : metrics)
    if (!jget(jget(detail, m), "raw").is_null()) ++available;
  std::optional<double> completeness;
  if (!metrics.empty()) completeness = static_cast<double>(available) / static_cast<double>(metrics.size());
  const Json& minutes = jget(row, "minutes");
  // Minutes must be a JSON number; a number held as text does not meet the minimum.
  const bool sample = minutes.is_number() && minutes.get<double>() >= minimum;
  std::string label = "LOW";
  if (completeness && sample) {
    // HIGH also needs starts and appearances. With limits 0.9 and 0.6, nine of ten metrics give
    // HIGH when both are there and MEDIUM when one is missing. With no metrics configured,
    // completeness stays null and the label LOW.
    if (*completeness >= high && !jget(row, "starts").is_null() && !jget(row, "appearances").is_null())
      label = "HIGH";
    else if (*completeness >= medium)
      label = "MEDIUM";
  }
  Json out = Json::object();
  out["label"] = label;
  out["minutes"] = jget(row, "minutes");
  out["starts"] = jget(row, "starts");
  out["appearances"] = jget(row, "appearances");
  out["available_metrics"] = available;
  out["configured_metrics"] = static_cast<int64_t>(metrics.size());
  out["completeness"] = opt(completeness);
  out["status"] = "experimental";
  out["score_effect"] = "none";
  return out;
}

}  // namespace fmk::recruitment
