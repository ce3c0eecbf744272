#pragma once
// Field-status registry: one FieldStatusRecord per imported field, merged from the installed
// field-status configuration and built-in records the configuration cannot override; the list of
// verified attributes; and the gender normalisation behind the men-only import boundary.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::adapters {

inline constexpr std::array<std::string_view, 5> HIDDEN_ATTRIBUTES = {
    "consistency", "important_matches", "injury_proneness", "versatility", "dirtiness"};

inline constexpr std::array<std::string_view, 8> PERSONALITY_FIELDS = {
    "adaptability", "ambition", "loyalty", "pressure", "professionalism", "sportsmanship", "temperament", "controversy"};

// The columns of imported.csv beyond the canonical ones.
inline constexpr std::array<std::string_view, 24> PLAYER_EXPORT_FIELDS = {
    "reputation_home", "reputation_current", "reputation_world", "squad_status", "contract_kind",
    "release_clause_fee", "release_clause_fee_eur", "loan_start", "loan_end", "home_grown_nation_ids",
    "transfer_value_state", "consistency", "important_matches", "injury_proneness", "versatility", "dirtiness",
    "adaptability", "ambition", "loyalty", "pressure", "professionalism", "sportsmanship", "temperament",
    "controversy"};

inline constexpr std::array<std::string_view, 10> RAW_COUNT_FIELDS = {
    "passes_attempted", "passes_completed", "aerial_challenges_attempted", "headers_won", "shots_on_target_faced",
    "saves", "clean_sheets", "starts", "pressures_attempted", "pressures_completed"};

enum class RateFormula { Per90, SavesPer90, SaveRatio, Ratio };

struct RateField {
  std::string_view name;
  std::array<std::string_view, 4> inputs;  // season-statistic fields, unused slots empty
  std::string_view input_status;
  RateFormula formula;
};

// The derived rate fields, their season-statistic inputs and the fixed status of those inputs.
inline constexpr std::array<RateField, 21> RATE_FIELDS = {{
    {"goals_per90", {"goals"}, "verified", RateFormula::Per90},
    {"assists_per90", {"assists"}, "verified", RateFormula::Per90},
    {"xg_per90", {"expected_goals"}, "approximate", RateFormula::Per90},
    {"xa_per90", {"expected_assists"}, "unconfirmed", RateFormula::Per90},
    {"key_passes_per90", {"key_passes"}, "save_consistent", RateFormula::Per90},
    {"progressive_passes_per90", {"progressive_passes"}, "save_consistent", RateFormula::Per90},
    {"tackles_per90", {"tackles_completed"}, "save_consistent", RateFormula::Per90},
    {"interceptions_per90", {"interceptions"}, "save_consistent", RateFormula::Per90},
    {"shots_per90", {"shots"}, "save_consistent", RateFormula::Per90},
    {"shots_on_target_per90", {"shots_on_target"}, "save_consistent", RateFormula::Per90},
    {"dribbles_per90", {"dribbles"}, "save_consistent", RateFormula::Per90},
    {"clean_sheets_per90", {"clean_sheets"}, "verified", RateFormula::Per90},
    {"crosses_completed_per90", {"crosses_completed"}, "save_consistent", RateFormula::Per90},
    {"possession_won_per90", {"possession_won"}, "save_consistent", RateFormula::Per90},
    {"high_intensity_sprints_per90", {"high_intensity_sprints"}, "save_consistent", RateFormula::Per90},
    {"pressures_attempted_per90", {"pressures_attempted"}, "save_consistent", RateFormula::Per90},
    {"pressures_completed_per90", {"pressures_completed"}, "save_consistent", RateFormula::Per90},
    {"saves_per90", {"saves_held", "saves_parried", "saves_tipped"}, "save_consistent", RateFormula::SavesPer90},
    {"save_ratio", {"saves_held", "saves_parried", "saves_tipped", "shots_on_target_faced"}, "save_consistent",
     RateFormula::SaveRatio},
    {"pass_completion", {"passes_completed", "passes_attempted"}, "save_consistent", RateFormula::Ratio},
    {"headers_won_pct", {"headers_won", "aerial_challenges_attempted"}, "save_consistent", RateFormula::Ratio},
}};

// Evidence reference of every season-statistic record.
inline constexpr std::string_view SEASON_STATS_NOTE = "docs/research/FM27_SEASON_STATS_CONSISTENCY.md";

// The registry for a parsed field-status configuration (a fresh map; the configuration is not changed).
Json _status_map(const Json& config);

// Sorted names of the attributes whose `attribute.<name>` record is a map with status "verified".
std::vector<std::string> _verified_attributes(const Json& config);

// "men", "women" or no value, from an enumeration record (its raw value decides), a number (0 men,
// 1 women) or a text whose last dotted part is men or women.
std::optional<std::string> normalize_gender(const Json& value);

// Once a row's league name resolved through the game's competition names, league, competition and
// league_database_id become verified for the rows that resolved.
void apply_league_name_upgrade(Json& registry);

// The sidecar's `fields`: the registry plus the configuration record of every verified attribute
// under attribute.<name>.
Json sidecar_fields(const Json& registry, const Json& config);

}  // namespace fmk::adapters
