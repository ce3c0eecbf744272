#pragma once
// How realistic a move is, REALISTIC to UNREALISTIC, from the gap between the candidate's club
// reputation and ours (steps on the save's reputation scale), his wage against our best-paid
// first-team player, the financial fit and his contract route. Experimental: confidence is LOW.
#include <optional>
#include <string>
#include <string_view>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

inline constexpr const char* LABELS[] = {"REALISTIC", "STRETCH", "UNLIKELY", "UNREALISTIC"};

// Moves a label `steps` along LABELS (negative toward REALISTIC), stopping at the ends.
std::string _step(std::string_view label, int steps);

// MarketRoute: value, status, inputs_status, evidence_class, source.
Json market_route(const Json& row, const Json& club_status, const Json& contract_status, const Json& on_loan_status,
                  const Json& config);

// realism_label, realism_reasons, realism_inputs, realism_not_in_save, realism_confidence. Reads the
// row's club_reputation, wage, contract_years, _our_max_wage, financial_fit and market_route.
Json label_transfer(const Json& row, std::optional<double> our_reputation, const Json& config);
// The same with our maximum first-team wage given, not read from the row.
Json label_transfer(const Json& row, std::optional<double> our_reputation, const Json& config, const Json& our_max_wage);

// The configuration's steps, read once for many candidates.
struct RealismSteps {
  double realistic_max, stretch_max, unlikely_max, wage_multiplier, improvement, exceeds_step;
};
RealismSteps realism_steps(const Json& config);
// label_transfer's realism_label alone, for a row without a market route: what a search filters on.
std::string transfer_label(const RealismSteps& steps, const Json& club_reputation, const Json& wage,
                           std::optional<double> our_max_wage, std::string_view financial_fit,
                           std::optional<double> our_reputation);

}  // namespace fmk::recruitment
