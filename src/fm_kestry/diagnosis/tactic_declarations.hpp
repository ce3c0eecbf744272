#pragma once
// Declared team instructions of the saved tactics and the check of their intent against the season's
// league percentiles. Declarations are the user's statement, kept with the tactic's 19 instruction bytes
// so that a tactic changed in the game reads as stale. Everything reported here is information to check
// in the game, never a change order. Safe to call from several threads at once.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;

// The instruction list of fm27_team_instruction_options.json (shared, read-only).
const Json& options();

// Every instruction of the option list: the given option when it is one of that instruction's options,
// else its default. Unknown instruction keys are dropped.
Json validate_values(const Json& values);

// tactic_declarations.json of `data_dir`; an empty object when missing, unreadable or not an object.
Json load_declarations(const fs::path& data_dir);
// Why an existing declaration store (or its observation list) cannot be read; no value when both are
// missing or readable.
std::optional<std::string> store_problem(const fs::path& data_dir);

// Stores the declaration of `tactic` (a record of tactics.json) and returns it. Both store files are
// read and rewritten under one process-wide lock, each atomically. A store file that exists but is not
// the expected JSON (an object; a list) raises a ValueError naming it, and nothing is written.
Json save_declaration(const fs::path& data_dir, const Json& tactic, const Json& values, const Json& game_date);

Json declaration_status(const Json& tactic, const Json& declaration);
Json pinned_conflicts(const Json& tactic, const Json& values, const Json* intent_config = nullptr);
Json evaluate_intent(const Json& values, const Json& stat_findings, const Json* intent_config = nullptr);

// Player rows of imported.csv, read once and kept for a competition's league only.
struct PlayerRows;
std::shared_ptr<const PlayerRows> load_player_rows(const fs::path& imported_csv, const std::optional<std::string>& league);

Json player_instruction_checks(const fs::path& data_dir, const Json& tactic, const PlayerRows* rows = nullptr,
                               const std::optional<std::string>& competition = std::nullopt);

// TeamInstructions of the run directory; reads, never writes.
Json report(const fs::path& data_dir);

}  // namespace fmk::diagnosis
