#pragma once
// The command line's field-status gates: the scoring commands use them under these names.
#include "fm_kestry/core_gates.hpp"

namespace fmk::cli {

using core::_inherited_field_status;
using core::apply_field_status;
using core::enforce_metric_status;
using core::gate_status_rank;
using core::PERFORMANCE_METRIC_FIELDS;
using core::StatusResolver;

}  // namespace fmk::cli
