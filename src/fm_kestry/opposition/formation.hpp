#pragma once
// Team shapes from the Data Centre's per-match player blocks and from the saved tactic, the shape families
// they suggest, and the configured interactions that turn an opponent family into a review-only adjustment
// only when our own saved shape supports it.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"

namespace fmk::opposition {

// Column names of the player-block rows.
struct BlockColumns {
  std::string team = "team_id";
  std::string match = "match_key";
  std::string mask_status = "position_mask_status";
  std::string mask = "position_mask";
  std::string date = "date";
};

// Bit number to position code of the approved (save_consistent) bits. A null configuration reads the
// installed position-bit file; a missing or invalid one gives no approved bits.
std::map<int, std::string> _position_config(const Json& position_config);

// The team's LineupShape: per match the decoded starters, the modal certain shape and its status.
Json lineup_shape(const std::vector<Json>& rows, const Json& team_id, const Json& position_config,
                  const BlockColumns& columns = {}, int64_t minimum_starters = 11, int64_t maximum_uncertain_slots = 1);

// The shape of the first stored tactic of the team slot (0: the first team), from its in-possession codes.
Json tactic_shape(const Json& tactics, int team_slot = 0);

// Families (single/double pivot, back three, five at the back, narrow, wide) of the shapes that pass the
// sample and share gate.
Json assign_shape_families(const Json& match_shapes, int64_t mode_minimum_matches, double mode_share);

// Position code to count of a shape text such as 1GK-4DC-2ST.
std::map<std::string, int64_t> _shape_counts(const Json& shape);

// Whether a shape row's own-shape condition holds for our position counts.
bool _shape_cause_applies(const std::string& cause_id, const std::map<std::string, int64_t>& counts);

// Adjustments with own evidence, kept up to the cap; the others rejected with their reason.
struct GuardResult {
  Json kept = Json::array();
  Json rejected = Json::array();
};
GuardResult plan_evidence_guard(const Json& adjustments, const std::set<std::string>& own_evidence_ids,
                                int64_t max_adjustments);

// Whether one of the opponent's strikers wins enough headers per 90 against the league's strikers to play
// as a target forward (rules: minute floor, league percentile gate, optional rate and status fields).
Json assign_target_forward(const std::vector<Json>& opponent_rows, const std::vector<Json>& league_striker_rows,
                           const Json& rules);

// Whether some match has approved, present masks of both teams.
bool has_two_sided_player_blocks(const std::vector<Json>& rows, const Json& managed_team_id, const Json& opponent_team_id,
                                 const std::string& team_column = "team_id", const std::string& match_column = "match_key",
                                 const std::string& mask_column = "raw_position_mask");

// The shape step of the analysis: both teams' shapes, families, interactions and the guarded adjustments.
struct ShapeAnalysis {
  Json opponent_shape;
  Json our_match_shape;
  Json our_shape;  // the saved shape with match_derived and agreement_with_match_shape
  Json opponent_families = Json::array();
  Json our_families = Json::array();
  Json target_forward;
  Json shape_matrix = Json::array();
  Json adjustments = Json::array();  // kept by the guard
  Json rejected = Json::array();     // shape rows without own-shape support, then the guard's rejections
};
ShapeAnalysis analyse_shapes(const std::vector<Json>& block_rows, const Json& tactics, const Json& opponent_id,
                             const Json& managed_team_id, const Json& formation_config, const Json& position_config,
                             const Json& shape_rows, int64_t max_adjustments);

// The shipped formation configuration and the position-bit file it names (both resolved under the install
// root); a missing file or key raises.
std::pair<Json, Json> load_formation_config();

}  // namespace fmk::opposition
