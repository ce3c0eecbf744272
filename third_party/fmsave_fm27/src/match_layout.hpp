#pragma once
// The match_stats_cfg raw layout (FORMAT.md, "The match_stats_cfg section"): shared by the writer's
// encoder and the library's decoder.
#include <cstdint>
#include <string>
#include <vector>

namespace fmsave::match_layout {

inline constexpr uint32_t kMagic = 0x31534d54;  // "TMS1"
inline constexpr uint32_t kVersion = 1;
inline constexpr uint8_t kNumNull = 0, kNumInt = 1, kNumFloat = 2;
inline constexpr uint8_t kMaskPresent = 1;
inline constexpr size_t kPlayerEntrySize = 1 + 8 + 8 + 4;

// Bounds on the key lists, so that a small section cannot expand into gigabytes of repeated key
// text: statistic names, names per record (each at most once in a record's totals or
// missing_counts), and the key-list definitions the decoded result may hold in all.
inline constexpr uint32_t kMaxNames = 4096;
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxRecordKeys = 1024;
inline constexpr size_t kMaxKeyListBytes = 16u << 20;
// The key text the records name in all, each record's names counted in full: what a reader that
// spells every record's keys out holds. The large generated world names about 50 MiB.
inline constexpr size_t kMaxKeyTextBytes = size_t{128} << 20;
// Team-side records of one section. The import holds about 11 kB per record while it builds the
// match files; this keeps a section within its 2 GiB budget beside a large world's players (the
// large generated world's season has about 41,000 records). A cheaper match step may raise it.
inline constexpr uint32_t kMaxRecords = 65536;
// Player entries: a team side names at most 64 (the generated worlds name up to 16), and a section
// at most 1 Mi in all (the large world about 563,000); the import builds one row for each.
inline constexpr size_t kMaxRecordPlayers = 64;
inline constexpr size_t kMaxPlayerEntries = size_t{1} << 20;

inline const std::vector<std::string>& columns() {
  static const std::vector<std::string> cols{"record_key", "competition_name", "home_team_id", "away_team_id",
                                             "home_goals", "away_goals", "side", "team_id", "opponent_team_id",
                                             "players_recorded", "totals", "missing_counts", "players"};
  return cols;
}

inline const std::vector<std::string>& player_keys() {
  static const std::vector<std::string> keys{"position_mask", "person_ref", "passes_attempted"};
  return keys;
}

}  // namespace fmsave::match_layout
