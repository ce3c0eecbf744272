#pragma once
// Writes saves in the stand-in container format (see FORMAT.md). Used by the world generator and
// by tests; the program itself only ever reads saves.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmsave {

// The raw section that carries the team match records.
inline constexpr std::string_view kMatchStatsSection = "match_stats_cfg";

class SaveWriter {
 public:
  SaveWriter();
  ~SaveWriter();
  SaveWriter(const SaveWriter&) = delete;
  SaveWriter& operator=(const SaveWriter&) = delete;

  // The save's info object: game_version, build, save_name, game_date (ISO text), save_uid, and
  // any further keys. "sections" is filled in by the reader from the section directory.
  void set_info(const fmk::Json& info);

  // One table per name, columns declared even when it holds no rows. Cells follow the reader's
  // conventions: ids Int, fractions Float, dates ISO Text, enums Record {label, raw}.
  // Adding a name twice replaces the earlier table. `schema` is echoed in info.sections.
  void add_table(const std::string& name, const fmk::CompactTable& table, int schema = 1);

  // A raw section, stored as given (compressed in the container).
  void add_raw_section(const std::string& name, std::string bytes, int schema = 1);

  // Atomic: a temporary file in the same folder, then a rename. Throws fmk::OSError on failure.
  void write(const std::filesystem::path& path) const;

  // The whole file as bytes (what write() puts on disk).
  std::string to_bytes() const;

 private:
  struct Impl;
  Impl* impl_;
};

// Encodes team match records for the match_stats_cfg section. Columns read by name:
// record_key (Text), competition_name (Text), home_team_id, away_team_id, home_goals, away_goals,
// side, team_id, opponent_team_id, players_recorded (Int), totals (Record name -> number),
// missing_counts (Record name -> Int), players (List of Record {position_mask: Int|null,
// person_ref: Int, passes_attempted: Int}). A missing column or a cell of the wrong type is an
// fmk::ValueError naming the row and field.
std::string encode_team_match_stats(const fmk::CompactTable& records);

// The column names encode_team_match_stats reads, in the order the decoder gives them back.
const std::vector<std::string>& team_match_columns();

}  // namespace fmsave
