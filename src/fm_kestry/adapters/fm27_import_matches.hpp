#pragma once
// The import's match files: match_positions.csv, fixtures.csv, the match-statistics files decoded
// from the save's raw section, league_positions.csv, team_season_stats.csv and team_matches.csv.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fm_kestry/adapters/fm27_import_files.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::adapters {

inline constexpr std::array<std::string_view, 23> MATCH_POSITION_ROW_COLUMNS = {
    "player_uid", "player_name", "team_id", "team_slot", "date", "competition_id", "opponent_team_id", "has_stats",
    "raw_position_mask", "match_position", "position_status", "minutes", "goals", "assists", "rating", "fouls_made",
    "fouls_made_status", "yellow_cards", "yellow_cards_status", "red_cards", "red_cards_status", "left_at_minute",
    "came_on_at_minute"};

// One diagnosis row as the team reputations read it.
struct ReputationSource {
  Scalar team_id;
  Scalar team_slot;
  Scalar club_reputation;
};

// Team id (as text) -> the one club reputation its first-team rows carry (else all its rows);
// teams whose rows disagree have none.
std::unordered_map<std::string, Scalar> team_reputations(const std::vector<ReputationSource>& rows);

struct MatchFilesInput {
  fs::path out_dir;
  const CompactTable* players = nullptr;
  const std::vector<size_t>* player_rows = nullptr;  // the import's player records
  Scalar managed_club_uid;
  Scalar managed_team_id;
  const std::unordered_set<std::string>* mens_competitions = nullptr;  // id keys
  const CompactTable* player_match_stats = nullptr;
  const CompactTable* fixtures = nullptr;
  const CompactTable* competitions = nullptr;
  const CompactTable* league_tables = nullptr;
  const CompactTable* player_season_stats = nullptr;
  const CompetitionNames* competition_names = nullptr;  // database id text -> name
  const TeamLeagues* identities = nullptr;
  // The diagnosis rows' reputations, asked for once, when the files that carry them are written.
  std::function<const std::vector<ReputationSource>&()> reputation_rows;
  const Json* fields = nullptr;  // field-status configuration `fields`
  const PositionBits* position_bits = nullptr;
  std::optional<std::string> game_date;
  std::string save_sha256;  // of the imported save: a developer validation file must name it
  fs::path save_path;       // named in the errors of its match section
  // The raw match_stats_cfg bytes, or nothing when the import reads no section.
  std::function<std::optional<std::string>()> read_section;
  std::ostream* out = nullptr;
};

// Match rows of the managed club's own players (loaned-out players are not).
std::vector<Json> match_position_rows(const MatchFilesInput& in);

// Writes every match file in order; a file the import does not produce this time is removed.
void write_match_files(const MatchFilesInput& in, ImportRecord& record);

}  // namespace fmk::adapters
