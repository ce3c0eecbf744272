#pragma once
// The import's player rows: every column of an imported player filled from the reader's players,
// season statistics, clubs and league identities, held as a compact table; the player pool file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

namespace fs = std::filesystem;

// Contract clause kinds that are release clauses.
inline constexpr std::array<int64_t, 6> RELEASE_CLAUSE_KINDS = {0, 1, 2, 16, 17, 18};

// Season-statistic fields summed over a player's rows of one team.
inline constexpr std::array<std::string_view, 28> SUM_STAT_FIELDS = {
    "goals", "shots", "starts", "assists", "minutes", "dribbles", "key_passes", "saves_held", "headers_won",
    "clean_sheets", "saves_tipped", "interceptions", "saves_parried", "expected_goals", "possession_won",
    "shots_on_target", "expected_assists", "passes_attempted", "passes_completed", "crosses_completed",
    "tackles_completed", "progressive_passes", "pressures_attempted", "pressures_completed",
    "shots_on_target_faced", "high_intensity_sprints", "substitute_appearances", "aerial_challenges_attempted"};

inline constexpr std::array<std::string_view, 26> POOL_COLUMNS = {
    "player_id", "name", "age", "position", "club", "club_reputation", "gender", "team_id", "team_slot",
    "league", "competition", "league_id", "league_database_id", "league_level", "league_reputation",
    "competition_scope", "league_status", "minutes", "starts", "appearances", "wage", "contract_years",
    "transfer_value", "domestic", "ca", "potential"};

// The header of imported.csv: canonical and export fields sorted, the verified attributes and
// their statuses, the ability and league-name statuses, the raw counts and their statuses. A name
// can stand twice (starts, canonical attributes); both cells hold the same value.
std::vector<std::string> imported_csv_columns(const std::vector<std::string>& verified_attributes);
// The same names once each, in first-seen order: the columns of the row table.
std::vector<std::string> unique_columns(const std::vector<std::string>& columns);

// The season-statistic rows of one kind grouped by (player uid, team), and the deduplicated player
// rows: the same for every row table of an import, which works them out once.
struct PlayerRowIndex {
  std::string kind;
  // The statistic rows of each (player, team) pair, group after group in one array (a few hundred
  // thousand groups of one to three rows each: not an allocation each).
  std::vector<size_t> grouped_rows;
  std::vector<size_t> order;
  // Per player of `order`: the rows of its group in `grouped_rows`, else empty.
  std::vector<std::span<const size_t>> stat_rows;
};
PlayerRowIndex player_row_index(const ReaderTables& tables, const std::string& kind);
// The players [from, to) of an index in its order: a part whose rows are made apart from the others'.
PlayerRowIndex player_row_index_part(const PlayerRowIndex& index, size_t from, size_t to);

// What every row table of an import works out alike from the clubs and the league identities: made
// once for an import whose rows are made in many parts, not again for each part.
struct PlayerRowClubs {
  ClubIndex club_index;
  LeagueReputations reputations;
};
PlayerRowClubs player_row_clubs(const CompactTable& clubs, const TeamLeagues& identities);

// The field-status registry of a configuration, and the same after the league-name upgrade.
struct PlayerRegistries {
  std::shared_ptr<const Json> base;
  std::shared_ptr<const Json> upgraded;
};
PlayerRegistries player_registries(const Json& field_config);

struct PlayerRowOptions {
  std::string scope = "all";    // all, managed-club
  std::string kind = "overall";  // overall, league, cup, continental
  double min_minutes = 0;
  std::string gender = "all";  // all, men, women
  const Json* field_config = nullptr;           // else config/fm27_field_status.json
  std::vector<Json>* membership_diagnostics = nullptr;  // filled when the identities are computed here
  const TeamLeagues* league_by_team = nullptr;
  const CompetitionNames* competition_names = nullptr;  // else config/competition_names.json
  bool require_competition_gender = false;
  bool include_without_stats = false;
  // The table's columns (default: imported_csv_columns once each). Values of other columns are
  // not kept; named columns the rows do not fill stay null for the caller.
  std::optional<std::vector<std::string>> columns = std::nullopt;
  // When set, the rows are handed over in batches of `batch_rows` and not kept (the returned table
  // is empty), so a writer holds one batch at a time.
  std::function<void(const CompactTable& batch)> batch_sink = {};
  size_t batch_rows = 8192;
  // Groups and players worked out before (used when its kind is this kind).
  const PlayerRowIndex* index = nullptr;
  // The clubs of the reader's clubs table and `league_by_team`'s identities, worked out before.
  const PlayerRowClubs* clubs = nullptr;
  // When set, every player of the gender and scope gets a row: the competition-gender, statistics and
  // minutes tests only mark it here (a RowMark set per row), so that one build serves several files.
  std::vector<uint8_t>* marks = nullptr;
  // With `marks`: the export fields are read only for rows whose marks hold all of these; the other
  // rows leave them null, for a caller that reads those columns of no other row.
  uint8_t export_marks = 0;
  // The registries of `field_config`, worked out before: shared by the rows of every part of an import.
  const PlayerRegistries* registries = nullptr;
  // A table of `columns` from an earlier call, whose first block of row cells the rows are made in
  // again (the result's rows then are that table).
  CompactTable* reuse = nullptr;
};

enum RowMark : uint8_t {
  kMenCompetition = 1,   // the competition-gender test holds
  kWithMinutes = 2,      // a statistic record with minutes
  kAboveZero = 4,        // minutes missing or not negative
  kAboveFloor = 8,       // minutes missing or at least min_minutes
  kVerifiedLeagueName = 16,
};

struct PlayerRows {
  CompactTable rows;
  std::shared_ptr<const Json> field_status;  // the registry, after the league-name upgrade
  bool league_names_verified = false;         // a row's league name is an installed one (the upgrade)
  std::vector<std::string> verified_attributes;
};

// Rows in the order of the deduplicated players. Invalid scope, kind or gender: the ValueError
// "Invalid import scope or season-stat kind"; failed reader tables: the reader-table error.
PlayerRows rows_from_tables(const ReaderTables& tables, const Json& info, const PlayerRowOptions& options = {});

// players_pool.csv: every men's player, with or without statistics, in POOL_COLUMNS and the
// verified attributes; a player without a club and without attribute values is left out.
int64_t _write_player_pool(const fs::path& path, const ReaderTables& tables, const Json& info,
                           const std::string& scope, const std::string& kind, const Json* field_config,
                           const TeamLeagues* league_by_team, const CompetitionNames* competition_names = nullptr,
                           const PlayerRowIndex* index = nullptr);
// The pool's header (POOL_COLUMNS, then every verified attribute) and its row table's columns (the
// same names once each).
std::vector<std::string> pool_header(const std::vector<std::string>& verified_attributes);
std::vector<std::string> pool_columns(const std::vector<std::string>& verified_attributes);
// Whether the pool takes a row of `rows`: a player with a club or with a verified attribute's value.
std::function<bool(size_t)> pool_admits(const CompactTable& rows, const std::vector<std::string>& verified_attributes);
// The pool's text of the rows `admitted` lets through (all when empty), each a row of the pool's
// columns; a player without a club and without attribute values is left out. Returns the rows written.
int64_t append_pool_rows(std::string& text, const CompactTable& rows, const std::vector<std::string>& verified_attributes,
                         const std::function<bool(size_t)>& admitted = {});

// The text _write_player_pool writes, handed to `take` part by part in file order; returns its row
// count. It reads its arguments only, so it may run beside other readers of the same tables. Given
// an index, parts of `part_rows` players are made side by side.
int64_t _take_player_pool(const ReaderTables& tables, const Json& info, const std::string& scope,
                          const std::string& kind, const Json* field_config, const TeamLeagues* league_by_team,
                          const CompetitionNames* competition_names, const PlayerRowIndex* index,
                          const std::function<void(std::string&)>& take, size_t part_rows = 2048);
// The same text whole, and in `written` its row count.
std::string _player_pool_text(const ReaderTables& tables, const Json& info, const std::string& scope,
                              const std::string& kind, const Json* field_config, const TeamLeagues* league_by_team,
                              const CompetitionNames* competition_names, const PlayerRowIndex* index,
                              int64_t& written, size_t part_rows = 2048);

// Export fields of one player (a row of `players`): the PLAYER_EXPORT_FIELDS, in that order.
Json _player_contract_export_fields(const CompactTable& players, size_t row, const Json& euro_factor);
// The largest release-clause value of a contract record, else null.
Json _release_clause_fee(const CellView& contract);
// `current` or `potential`: from the ability record when the player has one, else the flat keys.
Json _ability_value(const CompactTable& players, size_t row, std::string_view key);

// CSV text of the table in the given columns (a name may repeat; an unknown one is an empty
// cell), rows picked by `keep` when given.
std::string rows_csv_text(const CompactTable& rows, const std::vector<std::string>& columns,
                          const std::function<bool(size_t)>& keep = {});
// The same without the byte-order mark and header, appended to `out`; returns the rows written.
size_t append_rows_csv(std::string& out, const CompactTable& rows, const std::vector<std::string>& columns,
                       const std::function<bool(size_t)>& keep = {});
// The text of rows_csv_text handed to `take` part by part in order, the rows formatted on several
// threads (`keep` is called from any of them); returns the rows written.
size_t take_rows_csv(const CompactTable& rows, const std::vector<std::string>& columns,
                     const std::function<void(std::string&)>& take, const std::function<bool(size_t)>& keep = {});

}  // namespace fmk::adapters
