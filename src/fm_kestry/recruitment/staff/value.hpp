#pragma once
// Staff attributes decoded from a staff row, a staff member's fit for a role and the acquisition value.
// Fit and value are computed from every input they need or reported unavailable with the reason; a
// value is never estimated from incomplete inputs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment::staff {

inline constexpr std::array<std::string_view, 2> ELIGIBLE_STATUSES{"verified", "save_consistent"};
bool eligible_status(std::string_view status);

// staff.<label> -> whole number 1..20, in the order of the map's `sources`, only labels with a value.
Json decode_staff(const Json& row, const Json& attribute_map);
// staff.<label> -> {status, source, evidence} for every label of `sources`.
Json field_statuses(const Json& attribute_map);
// A field's status: the `fields` object of `statuses` (or the whole object), looked up by full name,
// then by its last dot-separated part; "unavailable" without an entry.
std::string status_of(const Json& statuses, const std::string& field);

// StaffFitResult of a completed row (its `attributes` holds the decoded values).
Json score_fit(const Json& row, const Json& role, const Json& attribute_map, const Json& statuses);
// StaffValueResult of a candidate row carrying its fit fields; `current` is the role's current holder.
Json score_value(const Json& candidate, const Json& role, const Json& realism, const Json* current = nullptr);

// ---- shared with the search, which evaluates many rows against one role ----

// The map's source forms, parsed once.
struct SourceForm {
  enum Kind { Block, Personality, Preference, Preference100, None } kind = None;
  std::string label;
  std::string key;   // staff.<label>
  std::string name;  // personality entry, or the preference slot key
  std::size_t index = 0;
};
std::vector<SourceForm> parse_sources(const Json& attribute_map);
Json decode_with(const Json& row, const std::vector<SourceForm>& forms);
// Each form's decoded value, in the order of `forms` (nothing where decode_with lists none).
std::vector<std::optional<int64_t>> decode_values(const Json& row, const std::vector<SourceForm>& forms);

// A JSON number as a double (whole numbers beyond 2^53 rounded).
double number_of(const Json& v);

// One weighted label of a role, resolved against the attribute map and the statuses.
struct FitLabel {
  std::string label;
  double weight = 0;
  std::optional<std::string> field;  // the mapped field
  std::string status;
  bool eligible = false;
};
std::vector<FitLabel> fit_plan(const Json& role, const Json& attribute_map, const Json& statuses);

// A label's value as fit reads it: the row's attributes entry for the field, else its own entry.
const Json* fit_value(const Json& row, const std::string& field);
// Usable: a number (not a truth value) from 1 to 20.
bool usable_value(const Json* v);

struct FitOutcome {
  std::optional<double> fit;
  const FitLabel* first_missing = nullptr;
};
// `value_of(i)` gives the value of the plan's i-th label (nullptr when absent).
template <class ValueOf>
FitOutcome evaluate_fit(const std::vector<FitLabel>& plan, ValueOf&& value_of) {
  FitOutcome out;
  double sum = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const FitLabel& l = plan[i];
    const Json* v = l.field && l.eligible ? value_of(i) : nullptr;
    if (!usable_value(v)) {
      if (!out.first_missing) out.first_missing = &l;
      continue;
    }
    sum += l.weight * (number_of(*v) - 1.0) / 19.0 * 100.0;
  }
  if (!out.first_missing && !plan.empty()) out.fit = sum;
  return out;
}
std::string missing_reason(const FitLabel& label);
// The StaffFitResult of a row under a resolved plan.
Json fit_record(const Json& row, const std::vector<FitLabel>& plan);

// The value components by name, as score_value reads them.
inline constexpr std::array<std::string_view, 9> VALUE_COMPONENTS{
    "fit", "wage", "compensation", "contract_status", "contract_end", "availability",
    "attainability", "upgrade_fit_delta", "role_scarcity"};
// The role's value weights: its value_factors (else value) `weights`, empty when not an object.
const Json& value_weights(const Json& role);
// Sum of component x weight when every weighted component is a number; `unavailable` gets the names
// whose component is not one. `component(name)` gives the component (nullptr for none).
std::optional<double> value_from(const Json& weights, const std::function<const Json*(std::string_view)>& component,
                                 std::vector<std::string>* unavailable = nullptr);

}  // namespace fmk::recruitment::staff
