#pragma once
// Field-status gates: every imported field carries the status of its evidence in the field-status sidecar
// (imported.fields.json); analyses drop or flag inputs whose evidence is too weak. They sit below the
// command line because the lenses gate their inputs too.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::core {

// The performance metrics the legacy scoring may use only with sufficient evidence.
extern const std::array<std::string_view, 21> PERFORMANCE_METRIC_FIELDS;

// verified 0, approximate 1, save_consistent 2, unconfirmed 3, suspect 4, unavailable and any other word 5.
int gate_status_rank(std::string_view status);

// Gives any field name its effective status word. Derived fields take the worst of their inputs (the first
// in input order among equals), cycles and unknown names are unavailable, and "table.field" falls back to
// "field". The resolver holds its own copy of the field map.
using StatusResolver = std::function<std::string(std::string_view)>;
StatusResolver _inherited_field_status(const Json& fields);

// Copies of the rows with every performance metric whose status ranks unconfirmed or worse set to null.
std::vector<Json> enforce_metric_status(std::vector<Json> rows, const Json& sidecar);

// Copies of the rows with evidence statuses stamped, performance_inputs_not_verified listed and a high
// confidence lowered to medium when any checked input is not verified.
std::vector<Json> apply_field_status(std::vector<Json> rows, const Json& sidecar);

}  // namespace fmk::core
