/*
 * Fits priors on a cohort of rows and uses them to pull single rates and ratios towards the
 * cohort's level. Both fitting functions subtract the variance expected from chance from the
 * variance observed, and turn what remains into the weight of the prior. The record they return
 * goes to `shrink_rate` or `shrink_ratio`, which blends it with one player's own figures.
 * `shrink_method` tells whether that weight was fitted or is the caller's fallback.
 */
#include "fm_kestry/recruitment/shrinkage.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/core.hpp"

namespace fmk::recruitment {

namespace {

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(); }

}  // namespace

// `mean` has to be the plain average of the same values, not a weighted one.
double sample_variance(const std::vector<double>& values, double mean) {
  if (values.size() < 2) return 0.0;
  double s = 0;
  for (double v : values) s += (v - mean) * (v - mean);
  return s / static_cast<double>(values.size() - 1);
}

Json poisson_prior(const std::vector<const Json*>& rows, std::string_view rate_field, double min_minutes,
                   int64_t min_prior_n, double fallback_c90) {
  std::vector<double> rates, exposure;
  for (const Json* row : rows) {
    const auto rate = core::numeric(jget(*row, rate_field));
    const auto minutes = core::numeric(jget(*row, "minutes"));
    // The separate test for positive minutes matters when `min_minutes` is zero or less, since
    // exposure is a divisor below.
    if (!rate || !minutes || *minutes < min_minutes || *minutes <= 0) continue;
    rates.push_back(*rate);
    exposure.push_back(*minutes / 90.0);
  }
  const auto n = static_cast<int64_t>(rates.size());
  auto record = [&](std::optional<double> mu, std::optional<double> var, double c, const char* method) {
    Json p = Json::object();
    p["mu"] = opt(mu);
    p["sigma0_sq"] = opt(var);
    p["c"] = c;
    p["n"] = n;
    p["shrink_method"] = method;
    return p;
  };
  // Testing for zero separately guards the divisions below when `min_prior_n` is not positive.
  // With a null `mu`, `shrink_rate` hands the rate back unshrunk.
  if (n == 0 || n < min_prior_n) return record(std::nullopt, std::nullopt, fallback_c90, "fallback");
  double weighted = 0, total = 0, mean = 0;
  for (size_t i = 0; i < rates.size(); ++i) {
    weighted += rates[i] * exposure[i];
    total += exposure[i];
    mean += rates[i];
  }
  // Weighting by exposure lets long records count for more: 0.2 over 10 nineties and 0.6 over 5
  // give 5 / 15 = 0.333, where the plain mean is 0.4.
  const double mu = weighted / total;
  mean /= static_cast<double>(n);
  const double observed = sample_variance(rates, mean);
  double noise = 0;
  // A Poisson rate observed over e nineties has variance mu / e, so short records add the most
  // noise.
  for (double e : exposure) noise += mu / e;
  noise /= static_cast<double>(n);
  const double sigma0_sq = observed - noise;
  // The cohort varies no more than chance would explain, so the weight falls back while the fitted
  // `mu` is kept.
  if (sigma0_sq <= 0) return record(mu, sigma0_sq, fallback_c90, "fallback");
  // The weight is in nineties: `mu` 0.3 with variance 0.02 gives 15.
  return record(mu, sigma0_sq, mu / sigma0_sq, "poisson_gamma");
}

std::pair<std::optional<double>, std::optional<double>> shrink_rate(std::optional<double> rate,
                                                                      std::optional<double> minutes,
                                                                      const Json& prior) {
  if (!rate || !minutes || *minutes < 0) return {std::nullopt, std::nullopt};
  const double t = *minutes / 90.0;
  const double c = jnum_or(prior, "c", 0.0);
  const double r = t + c == 0 ? 0.0 : t / (t + c);
  const auto mu = jnum(prior, "mu");
  if (!mu) return {rate, r};
  if (t + c == 0) return {*mu, r};
  // With 450 minutes, t is 5; at c = 15, a rate of 0.6 and `mu` 0.3 this gives (3 + 4.5) / 20 =
  // 0.375, with reliability 0.25.
  return {(*rate * t + c * *mu) / (t + c), r};
}

Json beta_binomial_prior(const std::vector<const Json*>& rows, std::string_view successes,
                         std::string_view attempts, int64_t min_prior_n, double alpha0, double beta0) {
  std::vector<double> ratios, tries;
  for (const Json* row : rows) {
    const auto s = core::numeric(jget(*row, successes));
    const auto a = core::numeric(jget(*row, attempts));
    if (!s || !a || *a <= 0) continue;
    ratios.push_back(*s / *a);
    tries.push_back(*a);
  }
  const auto n = static_cast<int64_t>(ratios.size());
  auto fallback = [&]() {
    Json p = Json::object();
    p["alpha0"] = alpha0;
    p["beta0"] = beta0;
    p["n"] = n;
    return p;
  };
  if (n == 0 || n < min_prior_n) {
    Json p = fallback();
    p["shrink_method"] = "fallback";
    return p;
  }
  double mean = 0;
  for (double r : ratios) mean += r;
  mean /= static_cast<double>(n);
  const double observed = sample_variance(ratios, mean);
  double noise = 0;
  for (double a : tries) noise += mean * (1 - mean) / a;
  noise /= static_cast<double>(n);
  const double excess = observed - noise;
  // The stored `variance` is this excess, so it can be negative.
  if (excess <= 0 || mean <= 0 || mean >= 1) {
    Json p = fallback();
    p["mean"] = mean;
    p["variance"] = excess;
    p["shrink_method"] = "fallback";
    return p;
  }
  // Solves the Beta variance, mean * (1 - mean) / (kappa + 1), for kappa. Mean 0.8 and excess 0.01
  // give 0.16 / 0.01 - 1 = 15, hence alpha 12 and beta 3.
  const double kappa = mean * (1 - mean) / excess - 1;
  if (kappa <= 0) {
    Json p = fallback();
    p["shrink_method"] = "fallback";
    return p;
  }
  Json p = Json::object();
  p["alpha0"] = mean * kappa;
  p["beta0"] = (1 - mean) * kappa;
  p["n"] = n;
  p["mean"] = mean;
  p["shrink_method"] = "beta_binomial";
  return p;
}

std::optional<double> shrink_ratio(std::optional<double> successes, std::optional<double> attempts,
                                   const Json& prior, double floor) {
  if (!successes || !attempts || *attempts <= 0 || *attempts < floor) return std::nullopt;
  const double a0 = jnum_or(prior, "alpha0", 0.0), b0 = jnum_or(prior, "beta0", 0.0);
  // The prior acts as extra attempts: with alpha 12 and beta 3, 5 out of 5 becomes 17 / 20 = 0.85.
  return (*successes + a0) / (*attempts + a0 + b0);
}

}  // namespace fmk::recruitment
