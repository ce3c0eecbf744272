#pragma once
// League pools over player rows: the subset of rows and the league labels for a pool request
// (a preset and a list of leagues), through the save's league hierarchy when the caller has one,
// else from the rows' own league columns; and the club-reputation window.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk::core {

// Case-folded, with the combining dot above dropped and the dotless i read as i, so Turkish and
// English spellings of a league match.
std::string league_fold(std::string_view text);

// Set when a top-n pool has fewer senior leagues than asked for.
struct UndersizedPool {
  std::string preset;
  int64_t requested = 0;
  int64_t available_senior_leagues = 0;
  std::string message;
};

struct LeaguePool {
  CompactTable rows;                // the selected rows, league names replaced where configured
  std::vector<size_t> source_rows;  // their positions in the input
  // Asked for without copies and the copies would be the input's rows unchanged: `rows` is left empty
  // and the pool is the input's rows at `source_rows`.
  bool input_rows = false;
  std::vector<std::string> labels;  // the pool's leagues, in selection order
  std::optional<UndersizedPool> undersized_pool;

  Json diagnostics() const;  // {} or {"undersized_pool": {...}}
};

// `leagues`: null, a text of entries separated by ";", or a list of texts. `config` is the
// LeaguePoolConfig: _hierarchy, _filters, competition_names, top5_anchors (all optional).
// Every failure is a ValueError with the message the command line prints.
LeaguePool resolve_league_pool(const CompactTable& rows, std::string_view preset, const Json& leagues,
                               const Json& config, std::string_view top5_method = "anchors", bool copies = true);

struct ReputationWindow {
  std::vector<size_t> rows;
  int64_t missing = 0;  // rows without a numeric club reputation
};
// Mode same (within 250), 500, 1000 or any.
ReputationWindow filter_club_reputation(const CompactTable& rows, std::string_view mode,
                                        std::optional<double> managed_reputation);
// The same over each row's club reputation, already read as a number.
ReputationWindow filter_club_reputation(const std::vector<std::optional<double>>& reputations, std::string_view mode,
                                        std::optional<double> managed_reputation);

// The managed club's players, those out on loan included: no list of signing candidates offers them.
// Known from the run directory's save context (club name, club and team ids) and squad file
// (every player id of the club); empty when neither file is there.
struct OwnPlayers {
  std::unordered_set<std::string> ids;
  std::string club_name, club_uid, team_id;

  bool empty() const { return ids.empty() && club_name.empty() && club_uid.empty() && team_id.empty(); }
  // By `player_id`, else by `club`, `club_uid` or `team_id`.
  bool contains(const Json& row) const;
  bool contains(const CompactTable& rows, size_t r) const;
};
OwnPlayers own_players(const std::filesystem::path& data_dir);

}  // namespace fmk::core
