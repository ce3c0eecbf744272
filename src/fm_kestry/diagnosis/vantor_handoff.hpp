#pragma once
// The match lens's handoff to the squad lens (handoff/vantor_to_orrel.json): fired causes attributed
// to personnel, then the answers to the squad lens's role-coverage questions of the same save.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

// Answers the question items (a list) from the causes: the RoleCoverageAnswer items, in question order.
using CoverageAnswerer = std::function<Json(const Json& questions, const Json& causes)>;

// Whether a fired cause goes to the squad lens: PERSONNEL, or MIXED with a PERSONNEL share of 50 or more.
bool is_personnel_finding(const Json& cause);

// Builds the envelope and writes it to `target` (folders created, replaced on every run).
// Questions (orrel_to_vantor.json beside the target) are answered only when their save_sha256 equals
// `save_sha256`; otherwise, or when they cannot be read or answered, the envelope says
// "questions_unanswered" and why. Without an answerer the questions stay unanswered.
Json write_orrel_handoff(const Json& causes, const std::filesystem::path& target,
                         const std::optional<std::string>& save_sha256 = std::nullopt,
                         const std::optional<std::string>& created_at = std::nullopt,
                         const CoverageAnswerer& answer = {});

}  // namespace fmk::diagnosis
