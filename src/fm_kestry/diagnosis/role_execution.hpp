#pragma once
// Role execution: how each managed-team starter carries out the roles of his modal slot, in and out of
// possession. Role outputs are season per-90 rates as same-position league percentiles with exposure
// shrinkage; role attributes are the role attribute score against the same peers. Descriptive only:
// every record is EXPERIMENTAL_INTERNAL, and the phases share one set of season totals.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::diagnosis {

// Team id (text) -> own passes / passes of its matches, over the competition's paired match rows.
std::map<std::string, double> team_pass_share(const CompactTable& match_rows, const std::string& competition_id);

// Normalised codes of the slash-separated parts of a row's `position`.
std::vector<std::string> _positions(const Json& row);

// (class, reason) by the first matching row of the classification table.
std::pair<std::string, std::string> _classify(std::optional<double> output_pct, std::optional<double> attribute_pct,
                                              std::optional<double> minutes, size_t peers, const Json& params,
                                              const std::optional<std::string>& missing_reason);

// One role label of one phase ("ip" or "oop") for a player against his league peers. `league_rows`
// carry the possession factor as `_possession_factor` when one was computed (see evaluate_join).
Json evaluate_role(const Json& player, const std::string& role_label, const std::string& phase,
                   const std::vector<std::string>& slot_codes, const std::vector<Json>& league_rows,
                   const Json* params = nullptr);

// Up to three IP roles whose attribute profile fits the player clearly better than `current_label`.
Json better_ip_roles(const Json& player, const std::string& current_label, const std::vector<std::string>& slot_codes,
                     const Json* params = nullptr);

// Every joined player evaluated (status, source_type, config, competition_id, players).
Json evaluate_join(const Json& slot_join, const Json& tactic, const CompactTable* season_rows,
                   const std::string& team_id, const std::string& competition_id,
                   const CompactTable* team_match_rows = nullptr);

// Splits of the regulars of slot groups whose slots carry different IP roles.
Json assign_groups(const Json& evaluated, std::optional<double> min_margin = std::nullopt);

// The seven-field advice of one evaluated player (`group`: his GroupAssignment, or null).
Json _advice(const Json& evaluated_player, const Json& group, const Json* params = nullptr);

// The RoleExecution of a slot join on its tactic.
Json build_role_execution(const Json& slot_join, const Json& tactic, const CompactTable* season_rows,
                          const std::string& team_id, const std::string& competition_id,
                          const CompactTable* team_match_rows = nullptr);

// A count as words for the texts ("two"); numbers above twelve as digits.
std::string _count_words(int64_t n);

}  // namespace fmk::diagnosis
