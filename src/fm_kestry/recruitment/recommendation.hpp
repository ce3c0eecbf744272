#pragma once
// Research advice per scouted candidate: too little evidence, set aside, watch, or go and look.
// Conservative: any LOW confidence behind it keeps it at MONITOR.
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

struct Recommendation {
  std::string recommendation;  // INSUFFICIENT_DATA, REJECT, MONITOR or SCOUT
  std::vector<std::string> gates;
};

// `config`: kestry_recommendation.json (its `thresholds`; plain numbers or records with `value`).
Recommendation recommend(const Json& row, const Json& config);

}  // namespace fmk::recruitment
