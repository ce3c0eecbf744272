#pragma once
// Empirical-Bayes priors fitted on the role's cohort, so that a few hundred minutes of luck do not
// outrank a full season: a Poisson-Gamma prior for per-90 rates and a Beta-Binomial prior for
// success ratios, each with the plain fallback when the cohort cannot support a fit.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

// {mu, sigma0_sq, c, n, shrink_method}; rates from `rate_field`, exposure minutes / 90.
Json poisson_prior(const std::vector<const Json*>& rows, std::string_view rate_field, double min_minutes,
                   int64_t min_prior_n, double fallback_c90);
// (shrunk rate, reliability); nothing without a rate or with missing or negative minutes.
std::pair<std::optional<double>, std::optional<double>> shrink_rate(std::optional<double> rate,
                                                                      std::optional<double> minutes,
                                                                      const Json& prior);
// {alpha0, beta0, n, [mean, variance], shrink_method}.
Json beta_binomial_prior(const std::vector<const Json*>& rows, std::string_view successes,
                         std::string_view attempts, int64_t min_prior_n, double alpha0, double beta0);
// Nothing when a count is missing, attempts are not positive or below the floor.
std::optional<double> shrink_ratio(std::optional<double> successes, std::optional<double> attempts,
                                   const Json& prior, double floor);

// Sample variance (divisor n - 1; 0 with one value).
double sample_variance(const std::vector<double>& values, double mean);

}  // namespace fmk::recruitment
