#pragma once
// The import's player files: players_pool.csv, diagnosis_players.csv with its league-season
// overlay, player_competition_stats.csv, and the rows of imported.csv written at the very end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "fm_kestry/adapters/fm27_import_files.hpp"
#include "fm_kestry/adapters/fm27_import_matches.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

struct PlayerFilesInput {
  const SaveReport* report = nullptr;
  const ReaderTables* tables = nullptr;
  const Json* container = nullptr;
  std::string scope = "all";
  std::string kind = "overall";
  int64_t min_minutes = 0;
  const Json* config = nullptr;  // the parsed field-status configuration
  const TeamLeagues* identities = nullptr;
  const CompetitionNames* competition_names = nullptr;
  const CompactTable* players = nullptr;
  const std::vector<size_t>* player_rows = nullptr;  // the import's player records
  const ClubIndex* club_index = nullptr;
  const std::unordered_set<std::string>* mens_competitions = nullptr;  // id keys
  fs::path out_dir;
  // Runs once the competition rows are built, before diagnosis_players.csv is written.
  std::function<void()> after_competition_rows;
  // Given the team, slot and club reputation of each diagnosis row as soon as they are final (the
  // match files wait for them).
  std::promise<std::vector<ReputationSource>>* reputation_rows = nullptr;
  // The player rows' index when it is being made already; made here otherwise.
  std::future<PlayerRowIndex>* row_index = nullptr;
  // Where imported.csv's header and rows go, as soon as they are made (the caller commits it).
  StreamFile* imported_file = nullptr;
  // When given, also gets imported.csv's header and rows without the minutes floor, as zstd frames
  // packed with `unfloored_packing` (what the snapshot archive keeps of the same save).
  StreamFile* unfloored_file = nullptr;
  Packing unfloored_packing;
};

// imported.csv's rows once written: their count and their field-status registry.
struct ImportedRows {
  int64_t count = 0;
  std::shared_ptr<const Json> registry;
};

struct PlayerFiles {
  // imported.csv's rows written: their count and registry, or the failure of making or writing them.
  std::future<ImportedRows> imported_rows;
  std::vector<std::string> verified_attributes;
};

// Builds the player rows and writes players_pool.csv, diagnosis_players.csv and
// player_competition_stats.csv, in that order, and imported.csv's rows beside them.
PlayerFiles write_player_files(const PlayerFilesInput& in, ImportRecord& record);

}  // namespace fmk::adapters
