#pragma once
// What can be said about single players of the managed team: the finishing shortfall against expected
// goals, the starting keeper's shrunk save rate against his backup, the starters' physical attributes
// against league starters; the three player-level gate causes settled from it, and the answers to the
// squad lens's role-coverage questions. Descriptive only: what the save lacks stays absent with a reason.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::diagnosis {

inline constexpr std::string_view PLAYER_EVIDENCE_CONFIG = "config/vantor_player_evidence.json";

// The configuration, read afresh from the install root. Missing file: FileNotFoundError; invalid:
// ValueError. Keys are checked when read (KeyError).
Json player_evidence_config();

// Player rows (diagnosis_players.csv) and team season rows; absent views count as empty.
Json build_player_evidence(const TeamRows& players, const TeamRows& seasons, const std::string& team_id,
                           const std::string& competition_id, const Json* config = nullptr);

// Seconds the last build_player_evidence of this thread took (for the benchmark).
double last_player_evidence_seconds();

// The causes with finishing_underperformance, goalkeeping_underperformance and physical_output_gap
// settled from the evidence and the team metrics; ids not in the list are skipped.
Json apply_player_causes(Json causes, const Json& evidence, const Json& team_metrics, const Json* config = nullptr);

// The saved first-team tactic's shape, roles and mentality, and the league starts of the team's starters
// outside their natural positions. Reads the roles catalogue and the position bits (missing: an error).
Json structural_check(const Json& tactics, const TeamRows& match_positions, const TeamRows& players,
                      const std::string& team_id, const std::string& competition_id, const TeamRows& seasons,
                      const Json* config = nullptr);

// One RoleCoverageAnswer per question that is not a formation framework, in question order.
Json coverage_answers(const Json& questions, const Json& causes, const Json* config = nullptr);

}  // namespace fmk::diagnosis
