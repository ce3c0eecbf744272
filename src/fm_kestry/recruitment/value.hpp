#pragma once
// Value components of a scout candidate (age upside, wage efficiency, total cost, resale,
// availability, with quality and need fit), their weighted value, and the financial fit against
// the club's remaining budgets. Every amount is in euros: wages as imported, the fee converted with
// the save's euro factor, the budgets the save context's euro budgets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

// unavailable 0, unconfirmed 1, proxy 2, user_mapped 3, save_consistent 4, verified 5, others 0.
int status_order(std::string_view status);

// 100 * (pool values <= value) / pool size; nothing without a value or a pool.
std::optional<double> percentile_at_or_below(const std::vector<double>& sorted_pool, std::optional<double> value);

// Euros per unit of the save's currency: transfer_budget_eur / transfer_budget, else the installed
// wage_eur_per_base_currency factor; nothing when neither is known.
std::optional<double> euro_factor(const Json& context);

inline constexpr const char* NOT_EVALUABLE = "not_evaluable";

// One budget check of a financial fit: evaluated with the cost's ratio to the budget (infinite for a
// used-up budget, 0 for no cost against none), or not evaluated for want of a cost or a budget.
struct BudgetCheck {
  bool evaluated = false;
  double ratio = 0;
};
// EXCEEDS when an evaluated check is above 1; else not_evaluable when any check was not evaluated;
// else TIGHT when one is above `tight`; else FITS. The scout and the player search share it.
std::string financial_verdict(const std::vector<BudgetCheck>& checks, double tight);

struct ValueInputs {
  std::string group;                       // the value group: FW/W/AM, MF, ST, DM, DC, GK ...
  const Json* config = nullptr;            // the merged value configuration
  std::string mode = "realism";
  const Json* field_status = nullptr;
  const Json* context = nullptr;           // the SaveContext with managed_first_team_wages
  const Json* development = nullptr;
  std::optional<double> fee_factor;        // euro_factor(context) unless a caller knows better
  // false: `value_components` is left null in its place, for value_components() to fill when the row
  // is written (a row that is only ranked never reads it).
  bool components_record = true;
};

// The row's `value_components` record: its quality and the six components score_value set on it.
Json value_components(const Json& row);

// Writes the value fields into every row and returns the value summary.
Json score_value(std::vector<Json>& rows, const ValueInputs& in);

}  // namespace fmk::recruitment
