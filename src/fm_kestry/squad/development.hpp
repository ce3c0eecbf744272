#pragma once
// Player development between archived snapshots (minutes, visible growth, plateau, pathway advice,
// loan and sale flags, playing time by age) and succession (per best-eleven slot: successors and
// their readiness, opening events, contract actions and the gaps handed to recruitment). Nothing
// is projected: what the snapshots do not show stays unavailable.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;

// The Development record (without manifest, status and reason, which the command adds).
Json build_development(const std::optional<fs::path>& manifest, const fs::path& rules_path,
                       const Json& managed_club_uid, const Json& managed_team_id, const Json& squad_report);
// Our players are named with what `roster` says of them (injured until a date, on loan elsewhere).
// `succession` (when given) is the same run's record: a player whose contract decides his future (let
// run, expired, leaving free) reads that first, as his card does.
std::string render_development(const Json& development, const availability::Roster& roster,
                               const Json& succession);
std::string render_development(const Json& development, const availability::Roster& roster = {});
// Whether the development report advises a loan for `player` (one of its players): its loan rule fired
// and no contract verdict in `succession` (let run, expired, leaving free) comes first. The report, the
// player card and ORREL's loan candidates give this one verdict.
bool loan_advised(const Json& player, const Json& succession);

// Raises for the first payload (a record, or a Markdown text) over config/orrel.json max_output_mb.
void guard_report_sizes(const std::vector<std::pair<std::string, Json>>& outputs,
                        const std::optional<fs::path>& config_path = std::nullopt);

// The Succession record; `reference_date` overrides the squad report's game date.
Json build_succession(const Json& squad_report, const Json& development, const fs::path& rules_path,
                      const std::optional<std::string>& reference_date = std::nullopt);
std::string render_succession(const Json& succession, const availability::Roster& roster = {});
// The successors a succession slot names (the report's and the player card's): those who make its
// readiness, two at most; pointers are into `slot`.
std::vector<const Json*> named_successors(const Json& slot);
// A contract action in words: "renew now or he leaves free on 31 Jan 2027", "contract
// has already expired".
std::string contract_action_words(const Json& action);
// The record written when there is no squad report.
Json unavailable_succession();

// Months from the reference date to `date` by calendar month (days ignored); none when unparsable.
std::optional<int> months_remaining(const std::string& date, const std::string& reference);

// The search-request items after adding the succession gaps: starts from `existing` (the output
// folder's envelope, or a fresh one), keeps items whose ids are taken.
Json merge_gap_requests(const Json& envelope, const Json& gaps, const Json& squad_report);

}  // namespace fmk::squad
