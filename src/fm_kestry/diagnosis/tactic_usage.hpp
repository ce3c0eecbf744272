#pragma once
// Which saved tactic the manager actually plays: each match's observed starters are fitted to the
// in-possession positions of every stored tactic, tactics with identical position sets form one
// shape group, and the most played shape wins. current_tactic gives every lens the same answer.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

inline constexpr int RECENT_MATCHES = 5;

// Sorted slot labels: a slot's codes sorted and joined by "|", or "?" when it has none.
std::vector<std::string> tactic_shape(const Json& tactic);

using StarterCodes = std::set<std::string>;
// Match key (as text) -> the code sets of its starters, in row order.
std::map<std::string, std::vector<StarterCodes>> match_starters(const Json& slot_join);

// Largest number of starters placed on distinct slots sharing at least one code with their slot.
int match_fit(const std::vector<StarterCodes>& starters, const std::vector<StarterCodes>& slots);

// TacticUsage of the managed team's starters against its first-team tactics (a list).
Json tactic_usage(const Json& slot_join, const Json& tactics);

// (chosen tactic, TacticChoice); the tactic is null when there is none.
std::pair<Json, Json> choose_tactic(const Json& tactics, const Json& usage);

// The tactic every lens analyses: the diagnosis's stored choice when it names a first-team tactic,
// else the first first-team tactic. Without `tactics` (a list) the run directory's tactics.json is
// read. The tactic is null when there is none.
std::pair<Json, Json> current_tactic(const std::filesystem::path& run_dir, const Json* tactics = nullptr);

}  // namespace fmk::diagnosis
