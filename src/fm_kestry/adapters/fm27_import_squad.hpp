#pragma once
// The import's files on the managed club: squad_players.json, save_context.json, tactics.json,
// selections.json and set_piece_takers.json, and the managed club and first team they share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fm_kestry/adapters/fm27_import_files.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

inline constexpr std::string_view IMPORT_SOURCE = "FM27 save import; experimental reader";

// The managed club (first managed_clubs row), its club record and its first team (slot 0).
struct ManagedClub {
  Scalar uid;                        // null when managed_clubs is empty
  std::optional<size_t> club_row;    // first clubs record whose uid equals it
  Scalar team_id;                    // null without a first team
};
ManagedClub find_managed_club(const CompactTable& managed_clubs, const CompactTable& clubs);

// A player's gender for the men-only boundary. Counting: the club's gender when present (not null
// or empty text), else the player's. Membership: the club's when it is truthy, else the player's.
std::optional<std::string> counting_gender(const CompactTable& players, size_t row, const ClubIndex& clubs);
std::optional<std::string> membership_gender(const CompactTable& players, size_t row, const ClubIndex& clubs);
// The same with the player's club row (`clubs.row` of his club_uid) looked up already.
std::optional<std::string> counting_gender(const CompactTable& players, size_t row, const ClubIndex& clubs,
                                           std::optional<size_t> club);
std::optional<std::string> membership_gender(const CompactTable& players, size_t row, const ClubIndex& clubs,
                                             std::optional<size_t> club);

struct SquadInputs {
  const CompactTable* players = nullptr;
  const std::vector<size_t>* player_rows = nullptr;  // the import's player records, reader order
  const CompactTable* season_stats = nullptr;
  const CompactTable* clubs = nullptr;
  const ClubIndex* club_index = nullptr;
  const TeamLeagues* identities = nullptr;
  const ManagedClub* managed = nullptr;
  Scalar game_date;
  const Json* fields = nullptr;  // field-status configuration `fields`
  const std::vector<std::string>* verified_attributes = nullptr;
};
// SquadPlayers: the managed club's men's players, those it has loaned out included.
Json build_squad_players(const SquadInputs& in);

// Parts 1 and 2 of SaveContext (identity and reason texts); the import adds the budgets.
Json build_save_context(const Json& save_sha256, const Json& game_date, const Json& managed_club_uid,
                        const Json& managed_club_name, const Json& managed_club_reputation,
                        const Json& managed_club_reputation_status, const Json& source_columns,
                        const Json& managed_team_id);
// The budget keys, from ClubFinances' latest month.
void add_budgets(Json& context, const Json& club_finances, const Json& factor, const Json& fields);

// The 19 raw team-instruction bytes of a tactic's `unknown` block, or null unless all are whole numbers.
Json _team_instruction_bytes(const Json& tactic);

// Tactics: the managed club's saved tactics with their decoded slots.
// `local_role_names`: the save's game shows local role names beside the English ones.
Json build_tactics(const CompactTable& tactics, const Scalar& managed_club_uid, const PositionBits& bits,
                  bool local_role_names = true);

// extras_from_substitute_slot of selection.raw_extras: the configuration in use, else the installed
// field-status file; KeyError naming the key when neither has it.
int64_t extras_from_substitute_slot(const Json& config, ImportRecord& record);

// Selections. `table` is null when the reader returned no such table.
Json build_selections(const TableResult* table, const Json& validate_save, const Scalar& managed_club_uid,
                      int64_t extras_from_slot);

// SetPieceTakers over every team. `lists_file` is the parsed lists file, or null when there is none.
Json build_set_piece_takers(const TableResult* table, const Json* lists_file);
// The same document written to `path` (atomically) as it is made, its teams made on several threads.
void write_set_piece_takers(ImportRecord& record, const fs::path& path, const TableResult* table,
                            const Json* lists_file);

}  // namespace fmk::adapters
