#pragma once
// The manager-facing Markdown findings report of a completed season diagnosis: every line is read from
// the record, and what the record lacks is written as a placeholder, never estimated.
#include <nlohmann/json.hpp>
#include <string>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

// The report text (ends with one line feed). Reads the role-fit configuration for the method line; our
// players are named with what `roster` says of them.
std::string render_vantor_findings(const Json& diagnosis, const availability::Roster& roster = {});

}  // namespace fmk::diagnosis
