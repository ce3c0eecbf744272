#pragma once
// Team-side match records of the save's match-statistics section: the join of each record to at
// most one fixture, the rows of team_match_stats.csv and of team_match_positions.csv.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::adapters {

namespace fs = std::filesystem;

inline constexpr std::string_view EVIDENCE = "docs/research/FM27_MATCH_STATS_CFG.md";

struct StatSource {
  std::string_view column;
  std::string_view total;
};

inline constexpr std::array<StatSource, 19> FIELD_MAP = {{
    {"xg_for", "expected_goals"},
    {"shots", "shots"},
    {"shots_on_target", "shots_on_target"},
    {"passes_attempted", "passes_attempted"},
    {"passes_completed", "passes_completed"},
    {"progressive_passes", "progressive_passes"},
    {"tackles_won", "tackles_completed"},
    {"interceptions", "interceptions"},
    {"pressures_attempted", "pressures_attempted"},
    {"pressures_completed", "pressures_completed"},
    {"possession_won", "possession_won"},
    {"possession_lost", "possession_lost"},
    {"fouls", "fouls_made"},
    {"offsides", "offsides"},
    {"yellow_cards", "yellow_cards"},
    {"aerials_attempted", "aerial_challenges_attempted"},
    {"aerials_won", "headers_won"},
    {"high_intensity_sprints", "high_intensity_sprints"},
    {"distance_km", "distance_km"},
}};

// Against column <- the opponent side's column of the same record.
inline constexpr std::array<StatSource, 3> AGAINST_MAP = {{
    {"xg_against", "xg_for"},
    {"shots_against", "shots"},
    {"shots_on_target_against", "shots_on_target"},
}};

inline constexpr std::array<std::string_view, 8> UNAVAILABLE_FIELDS = {
    "possession_pct", "corners", "crosses_attempted", "crosses_completed",
    "key_passes",     "clear_cut_chances", "tackles_attempted", "red_cards",
};

inline constexpr std::array<StatSource, 13> EXTRA_FIELDS = {{
    {"xa", "expected_assists"},
    {"npxg", "non_penalty_expected_goals"},
    {"dribbles", "dribbles"},
    {"blocks", "blocks"},
    {"shots_blocked", "shots_blocked"},
    {"key_tackles", "key_tackles"},
    {"key_headers", "key_headers"},
    {"shots_outside_box", "shots_outside_box"},
    {"saves_held", "saves_held"},
    {"saves_parried", "saves_parried"},
    {"saves_tipped", "saves_tipped"},
    {"shots_on_target_faced", "shots_on_target_faced"},
    {"goals_allowed", "goals_allowed"},
}};

inline constexpr std::array<std::string_view, 14> MATCH_POSITION_COLUMNS = {
    "match_key", "record_key",  "competition_id",    "date",          "team_id",          "opponent_team_id",
    "side",      "head_index",  "person_ref",        "person_ref_status", "position_mask", "position_mask_status",
    "started",   "passes_attempted",
};

// Fixture competition id (as text) -> the game's competition name.
using CompetitionNames = std::unordered_map<std::string, std::string>;
// Outcome or rule -> number of records (team sides), in the order the Part's counts list them.
using JoinCounts = std::vector<std::pair<std::string, int64_t>>;

struct TeamMatchStats {
  // One row per record, in record order: the columns of team_match_stats.csv, followed by the
  // empty columns that guarding may fill (record_status, record_reason, ...).
  CompactTable rows;
  JoinCounts join_counts;
};

struct TeamMatchJoin {
  std::string status = "unmatched";  // matched / ambiguous / unmatched
  std::string rule;                  // empty when unjoined
  long fixture = -1;
};

// The rows of team_match_stats.csv made a few at a time from the records, so that no caller has to
// hold them all: the joins to fixtures, the totals' layouts and each side's opponent are found once.
// The records and the fixtures must outlive it; only the fixtures' identities and dates are read
// after construction.
class TeamMatchStatsRows {
 public:
  TeamMatchStatsRows(const CompactTable& records, const diagnosis::RowsArg& fixtures,
                     const CompetitionNames* competition_names = nullptr);
  size_t size() const { return keys_.size(); }
  const JoinCounts& join_counts() const { return join_counts_; }
  // Rows [from, to), or the rows listed, appended to `out`, whose columns are any of
  // team_match_stats_table_columns(). Threads may append at once, each to a table of its own.
  void append(size_t from, size_t to, CompactTable& out) const;
  void append(const std::vector<size_t>& rows, CompactTable& out) const;

 private:
  CellView total(size_t record, size_t wanted) const;  // a FIELD_MAP then EXTRA_FIELDS total, or Null
  const CompactTable& records_;
  diagnosis::RowsArg fixtures_arg_;
  diagnosis::Rows fx_rows_;
  size_t c_key_ = 0, c_home_ = 0, c_away_ = 0, c_hg_ = 0, c_ag_ = 0, c_side_ = 0, c_team_ = 0, c_opp_ = 0,
         c_totals_ = 0;
  std::vector<size_t> echo_cols_;
  std::vector<TeamMatchJoin> joins_;
  std::vector<std::string> keys_;
  JoinCounts join_counts_;
  std::vector<std::string_view> wanted_;
  std::unordered_map<const std::vector<std::string>*, std::vector<int>> slots_of_;
  std::vector<const std::vector<int>*> slots_;  // per record; null when it has no totals
  std::vector<long> opponent_;                  // per record: the opponent side's record, or -1
};

// `records`: the reader's team-match records (record_key, competition_name, home_team_id,
// away_team_id, home_goals, away_goals, side, team_id, opponent_team_id, players_recorded, totals,
// missing_counts, players). A missing field is a KeyError.
TeamMatchStats build_team_match_stats(const CompactTable& records, const diagnosis::RowsArg& fixtures,
                                      const CompetitionNames* competition_names = nullptr);

const std::vector<std::string>& team_match_stats_columns();
// A built table's columns: the file's, then those guarding may fill.
const std::vector<std::string>& team_match_stats_table_columns();
// The identity and value columns of the file, without statuses, evidence, raw values, reasons and the
// echoed record: what the checks of the guard and the joins of later files read.
std::vector<std::string> team_match_value_columns();
void write_team_match_stats(const CompactTable& rows, const fs::path& path);
void write_team_match_stats(const std::vector<Json>& rows, const fs::path& path);

struct TeamMatchPositions {
  CompactTable rows;  // MATCH_POSITION_COLUMNS
  int64_t row_count = 0;
  int64_t guarded_records_excluded = 0;
};

// Player blocks of every record whose key (as text) is not guarded; match identity from the
// guarded statistics rows.
TeamMatchPositions build_team_match_positions(const CompactTable& records, const diagnosis::RowsArg& guarded_rows,
                                              const std::unordered_set<std::string>& guarded_record_keys);
void write_team_match_positions(const CompactTable& rows, const fs::path& path);
// The same rows written straight to team_match_positions.csv (atomically), made on several threads and
// never held whole; the result gives their counts only.
TeamMatchPositions write_team_match_positions(const CompactTable& records, const diagnosis::RowsArg& guarded_rows,
                                              const std::unordered_set<std::string>& guarded_record_keys,
                                              const fs::path& path);

}  // namespace fmk::adapters
