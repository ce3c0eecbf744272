#pragma once
// Input status gates: before anything is scored, every value whose evidence is weaker than the
// configured minimum of its kind is nulled and recorded. Rows are never removed. A field's status
// does not depend on the row, so the decision is taken once per field and serves every row.
#include <string>
#include <unordered_map>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

// Reported-only fields: their statuses are recorded, their values never nulled.
inline constexpr const char* REPORTED_ONLY_FIELDS[] = {"club_reputation", "league_reputation", "minutes",
                                                        "age", "position", "gender"};

struct GateRule {
  std::string field;
  std::string required;  // minimum status word of the field's group
  std::string status;    // the field's inherited status
  bool gates = false;    // a present value is nulled
};

struct GatePlan {
  std::vector<GateRule> rules;  // in group order; a field of two groups takes the later minimum
  std::vector<std::pair<std::string, std::string>> reported;  // reported-only field and its status
  const GateRule* rule(std::string_view field) const;
};

// The rules of `policy` (the scout configuration) over the field-status record's `fields`.
GatePlan plan_gates(const Json& field_status, const Json& policy);

// "{status} is below required {required}".
Json gated_record(const GateRule& rule);

struct GateResult {
  std::vector<Json> rows;      // copies with _input_status and gated_inputs added
  std::vector<Json> gated;     // every gated value, in row order, then field order
  std::vector<Json> problems;  // one per row and reported-only field present without a status
};
GateResult gate_rows(const std::vector<Json>& rows, const Json& field_status, const Json& policy);

}  // namespace fmk::recruitment
