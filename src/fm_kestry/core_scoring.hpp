#pragma once
// Legacy role-profile scoring: rates player rows against one role profile of the scoring
// configuration on eight evidence components and attaches quality, value, coverage, confidence,
// a research decision and a recruitment verdict. Its percentiles, shrinkage and player quality are
// its own and never mixed with the role search's or the scout pipeline's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::core {

// The eight components in breakdown order, each with the ScoredRow field that feeds it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> SCORE_COMPONENTS = {{
    {"performance", "performance_score"},
    {"tactical_fit", "tactical_fit_score"},
    {"development", "development_score"},
    {"wage_efficiency", "wage_efficiency_score"},
    {"cost_efficiency", "cost_efficiency_score"},
    {"scout_attributes", "scout_attributes_score"},
    {"risk", "risk_score"},
    {"resale", "resale_score"},
}};

// A record's breakdown, sample and missing fields kept compactly, for a caller that writes only some
// of the rows: by the row's index in the table scored.
struct ScoreDetails {
  using Values = std::array<std::optional<double>, 8>;
  struct Row {
    Values value;  // by SCORE_COMPONENTS
    std::optional<double> exposure;
  };
  Values weight;
  double configured_sum = 0;
  std::vector<std::string> coverage_fields;  // sorted
  size_t words = 0;                          // per row in `missing`
  std::vector<Row> rows;
  std::vector<uint64_t> missing;  // a bit per coverage field missing
  std::vector<Json> sample;       // minutes and appearances, two a row
  // Sets the four members of the record of row `r` (in their places, if it has them).
  void fill(Json& record, size_t r) const;
};

struct ScoreOptions {
  std::string performance_pool = "all";
  std::optional<std::vector<std::string>> pool_leagues = std::nullopt;
  // When set, metric distributions and means come from these rows (even when empty) instead of the
  // eligible rows.
  const CompactTable* cohort_rows = nullptr;
  // Multiplies the fee-side amounts (fee, signing and agent fees, transfer and annual bonuses) so that
  // the total cost is in the wages' currency; none when every amount is already in one currency.
  std::optional<double> fee_eur_factor = std::nullopt;
  // When set, the pool record (the same for every row) is given here and each row's performance_pool
  // holds null in its place, for a caller that writes only some rows to fill in.
  Json* shared_pool = nullptr;
  // Members each record is made with room for: those scoring adds and those the caller adds after
  // (a record grown past its room is copied whole into fresh memory).
  size_t room = 80;
  // When set, `score_breakdown`, `sample_evidence`, `missing_evidence_fields` and `missing_fields` hold
  // null in their places and are kept here (a breakdown is some forty members a row: most rows are
  // only ranked).
  ScoreDetails* details = nullptr;
};

// The ScoredRow records of the eligible rows, ranked. ValueError for an unknown role, no eligible row
// and no numeric metric; KeyError for a required configuration key missing at its first use.
std::vector<Json> score_rows(const CompactTable& rows, std::string_view role_key, const Json& config,
                             const ScoreOptions& options = {});

// (verdict, reason) from the scored fields, the source row and the verdict rules.
std::pair<std::string, std::string> candidate_verdict(const Json& scored, const Json& source, const Json& rules);

// 0-20 times 5; above 20 to 100 unchanged; above 100 to 200 halved; anything else limited to 0-100.
double scale_rating(double value);
// (value - lower) * 100 / (upper - lower) limited to 0-100; ValueError unless upper > lower.
double scale_ability(double value, double lower, double upper);
// Fee + extras + (weekly wage * 52 + annual bonus) * contract years, two decimals; none without fee,
// wage or contract years. `fee_factor` converts the fee-side amounts (see ScoreOptions).
std::optional<double> calc_total_cost(const Json& row, double fee_factor = 1.0);
// Weighted mean of (value, weight) pairs; none without pairs or when the weights sum to 0.
std::optional<double> weighted(const std::vector<std::pair<double, double>>& parts);

}  // namespace fmk::core
