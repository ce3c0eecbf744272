#pragma once
// The scout's attribute side: the role-profile score of the in-possession profile with the best
// out-of-possession fit of the same position group, and the player quality that joins it with the
// performance score. Separate from the role helpers' and the player search's scores.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::recruitment {

// The row key of an attribute display name: case-folded, spaces as "_" (First Touch: first_touch).
std::string attribute_key(std::string_view display_name);

// The first profile of `phase` in `profiles.roles`, or the first that lists `role_key` (as stored).
const Json* profile_for(const Json& profiles, std::string_view phase, const Json* role_key = nullptr);

// ip_attribute_score ... fm27_modifier_status, in that order.
Json score_attributes(const Json& row, const Json& profiles, const Json* role_key = nullptr);

// The row keys score_attributes reads for `role_key`: those of its in-possession profile and of the
// out-of-possession profiles of the same position group.
std::vector<std::string> attribute_fields(const Json& profiles, const Json* role_key = nullptr);

// The row keys of every profile's attributes: those score_attributes may read for some role.
std::set<std::string> all_attribute_fields(const Json& profiles);

// (quality, reason): weighted sum of the two scores, unrounded; a reason when one is missing.
std::pair<std::optional<double>, std::optional<std::string>> player_quality(std::optional<double> attribute,
                                                                            std::optional<double> performance,
                                                                            const Json& weights);

}  // namespace fmk::recruitment
