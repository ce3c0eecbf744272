// Time and memory of the team-match tables at the scale of a whole football world: build the
// team-side rows from the records, guard them, write team_match_stats.csv, build and write the
// player-block rows, and the season statistics of every league team.
// Usage: bench_matchstats [records (default 300000)] [output folder (default: a temporary one)]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "fm_kestry/adapters/fm27_match_stats.hpp"
#include "fm_kestry/common/random.hpp"
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"
#include "fm_kestry/diagnosis/team_season_stats.hpp"
#include "support.hpp"

namespace {

using fmk::Cell;
using fmk::CompactTable;
using fmk::Json;
namespace fs = std::filesystem;

using fmk::bench::peak_mib;

// Splits one run into consecutive stages: a lap returns the seconds since the previous lap, or
// since construction for the first, and starts the next. Whatever stands between two laps is
// charged to the later one, setup and loops included, so the place of each call decides what a
// printed time covers.
class Clock {
 public:
  double lap() {
    // One reading ends this lap and starts the next, so no time falls between them.
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return s;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// make_world overwrites some of these by position (0 to 2, 18 to 20, 27 to 30), so a name inserted
// or moved here shifts those values onto other statistics.
const char* kTotals[] = {"expected_goals", "shots", "shots_on_target", "passes_attempted", "passes_completed",
                         "progressive_passes", "tackles_completed", "interceptions", "pressures_attempted",
                         "pressures_completed", "possession_won", "possession_lost", "fouls_made", "offsides",
                         "yellow_cards", "aerial_challenges_attempted", "headers_won", "high_intensity_sprints",
                         "distance_km", "expected_assists", "non_penalty_expected_goals", "dribbles", "blocks",
                         "shots_blocked", "key_tackles", "key_headers", "shots_outside_box", "saves_held",
                         "saves_parried", "saves_tipped", "shots_on_target_faced", "goals_allowed"};

// Both sides of n/2 matches between 20-team leagues, with one fixture per match.
void make_world(size_t n, CompactTable& records, CompactTable& fixtures) {
  // The fixed seed gives the same world for the same n. Adding, removing or reordering a draw
  // changes every value drawn after it.
  fmk::PyRandom rng(2710);
  // Each key set is registered once and its id reused for every record. The cells passed with an
  // id must follow the order of its keys.
  std::vector<std::string> totals_keys(std::begin(kTotals), std::end(kTotals));
  const uint32_t totals_set = records.keyset(totals_keys);
  const uint32_t missing_set = records.keyset({"crosses"});
  const uint32_t block_set = records.keyset({"position_mask", "person_ref", "passes_attempted"});
  std::vector<Cell> row(records.ncols()), totals(totals_keys.size()), blocks(16), fx(fixtures.ncols());
  for (size_t m = 0; m < n / 2; ++m) {
    // 190 is the number of pairings among 20 teams (20 × 19 / 2). The default 300,000 records make
    // 150,000 matches, so leagues run from 0 to 789, the last one partly filled.
    const int64_t league = static_cast<int64_t>(m / 190);
    const int64_t home = league * 20 + static_cast<int64_t>(rng.randbelow(20));
    // The offset from the home team is 1 to 19, taken modulo 20, so a team never meets itself and
    // both sides stay in one league. Home slot 15 with a draw of 10 gives (15 + 1 + 10) % 20 =
    // slot 6.
    const int64_t away = league * 20 + (home % 20 + 1 + static_cast<int64_t>(rng.randbelow(19))) % 20;
    const int64_t hg = static_cast<int64_t>(rng.randbelow(4)), ag = static_cast<int64_t>(rng.randbelow(3));
    const std::string key = std::to_string(100000 + m);
    // Spreads matches over August to December, on days 10 to 19, so every date is valid. m = 3
    // gives 2026-09-13 and m = 7 gives 2026-11-17.
    const std::string date = "2026-" + std::string(m % 9 < 5 ? "0" : "1") + std::to_string(m % 9 < 5 ? 8 + m % 2 : m % 3) +
                             "-1" + std::to_string(m % 10);
    // The fixture id is m while the record key is 100000 + m, so the two tables share no match id,
    // only the teams, the goals and the competition name. The cells follow the column order set in
    // main.
    fx = {Cell::integer(static_cast<int64_t>(m)), fixtures.text(date), Cell::integer(1000 + league),
          fixtures.text("League " + std::to_string(league)), Cell::integer(home), Cell::integer(away),
          Cell::integer(hg), Cell::integer(ag)};
    fixtures.append_row(fx);
    // Each match yields two records, home side first. Both carry the same score, while team and
    // opponent swap places.
    for (int side = 0; side < 2; ++side) {
      // Counts of a plausible match: on target within shots, saves within the shots faced.
      for (size_t t = 0; t < totals.size(); ++t) {
        // A filler of 0 to 29 for every total; the lines below replace those that need a decimal
        // value or must agree with one another.
        totals[t] = Cell::integer(static_cast<int64_t>(rng.randbelow(30)));
      }
      const int64_t shots = 5 + static_cast<int64_t>(rng.randbelow(20));
      totals[0] = Cell::real(rng.random() * 3);
      totals[1] = Cell::integer(m % 331 == 0 && side == 0 ? 90 : shots);  // now and then a planted 90
      // The planted 90 goes to the home side of every 331st match, 454 records at the default
      // size. Shots on target still come from the ordinary draw of 5 to 24, so they stay within
      // the shots either way.
      totals[2] = Cell::integer(static_cast<int64_t>(rng.randbelow(static_cast<uint64_t>(shots) + 1)));
      totals[18] = Cell::real(100 + rng.random() * 20);
      totals[19] = Cell::real(rng.random() * 2);
      totals[20] = Cell::real(rng.random() * 2);
      // Three kinds of save at 0 to 2 each add up to 6 at most, and the shots faced below start at
      // 6, so saves cannot exceed them.
      for (size_t t = 27; t < 30; ++t) totals[t] = Cell::integer(static_cast<int64_t>(rng.randbelow(3)));
      totals[30] = Cell::integer(6 + static_cast<int64_t>(rng.randbelow(6)));
      for (size_t b = 0; b < blocks.size(); ++b) {
        // The first 11 blocks get a mask with a single bit set, from bit 0 to 14; the other five
        // get an empty mask.
        const Cell cells[] = {b < 11 ? Cell::integer(int64_t{1} << rng.randbelow(15)) : Cell::integer(0),
                              Cell::integer(static_cast<int64_t>(5000000 + rng.randbelow(250000))),
                              Cell::integer(static_cast<int64_t>(rng.randbelow(80)))};
        blocks[b] = records.record(block_set, cells);
      }
      const Cell missing[] = {Cell::integer(2)};
      // Must match the column order of the records table in main; the 16 is the length of the
      // blocks list.
      row = {records.text(key),
             records.text("League " + std::to_string(league)),
             Cell::integer(home),
             Cell::integer(away),
             Cell::integer(hg),
             Cell::integer(ag),
             Cell::integer(side),
             Cell::integer(side == 0 ? home : away),
             Cell::integer(side == 0 ? away : home),
             Cell::integer(16),
             records.record(totals_set, totals),
             records.record(missing_set, missing),
             records.list(blocks)};
      records.append_row(row);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 300000;
  const fs::path out = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "bench_matchstats";
  fs::create_directories(out);

  CompactTable records({"record_key", "competition_name", "home_team_id", "away_team_id", "home_goals", "away_goals",
                        "side", "team_id", "opponent_team_id", "players_recorded", "totals", "missing_counts",
                        "players"});
  CompactTable fixtures({"id", "date", "competition_id", "competition_name", "home_team_id", "away_team_id",
                         "home_goals", "away_goals"});
  Clock clock;
  make_world(n, records, fixtures);
  std::printf("records: %zu (%.1f MiB held), fixtures: %zu; made in %.2f s\n", records.size(),
              records.memory_bytes() / 1048576.0, fixtures.size(), clock.lap());

  // Taken once the inputs exist. A peak never falls, so the final difference shows only how far
  // the stages rose above the peak of making the inputs.
  const double base = peak_mib();
  auto built = fmk::adapters::build_team_match_stats(records, fixtures);
  const double build_s = clock.lap();
  std::printf("build_team_match_stats: %.2f s, %zu rows, %.1f MiB (%.0f bytes/row)\n", build_s, built.rows.size(),
              built.rows.memory_bytes() / 1048576.0,
              static_cast<double>(built.rows.memory_bytes()) / static_cast<double>(built.rows.size()));

  const Json config = fmk::diagnosis::load_match_stats_plausibility_config();
  // The rows are moved, not copied, to avoid holding two tables; built.rows must not be read after
  // this. This lap also covers loading the config and collecting the keys.
  CompactTable guarded = fmk::diagnosis::guard_rows(std::move(built.rows), &config);
  // A set, because both sides of a match carry the same key: the printed count is of matches, not
  // rows.
  std::unordered_set<std::string> guarded_keys;
  for (size_t i = 0; i < guarded.size(); ++i) {
    if (guarded.at(i, "record_status").text() == "implausible") {
      guarded_keys.insert(std::string(guarded.at(i, "_record_key").text()));
    }
  }
  std::printf("guard_rows: %.2f s, %zu records guarded\n", clock.lap(), guarded_keys.size());

  fmk::adapters::write_team_match_stats(guarded, out / "team_match_stats.csv");
  std::printf("write_team_match_stats: %.2f s, %.1f MiB on disk\n", clock.lap(),
              fs::file_size(out / "team_match_stats.csv") / 1048576.0);

  // Reads the player blocks again, 16 per record or 4.8 million by default, which is why records
  // must live until here.
  auto positions = fmk::adapters::build_team_match_positions(records, guarded, guarded_keys);
  std::printf("build_team_match_positions: %.2f s, %lld rows, %.1f MiB\n", clock.lap(),
              static_cast<long long>(positions.row_count), positions.rows.memory_bytes() / 1048576.0);
  fmk::adapters::write_team_match_positions(positions.rows, out / "team_match_positions.csv");
  std::printf("write_team_match_positions: %.2f s, %.1f MiB on disk\n", clock.lap(),
              fs::file_size(out / "team_match_positions.csv") / 1048576.0);
  std::printf("peak resident: %.0f MiB (%.0f MiB above the inputs)\n", peak_mib(), peak_mib() - base);
  // Only the two tables are deleted; the output folder stays.
  fs::remove(out / "team_match_stats.csv");
  fs::remove(out / "team_match_positions.csv");
  positions.rows.clear();
  guarded.clear();
  records.clear();

  // Season statistics: 8,000 teams in 400 tables, three league rows per player of 250,000.
  std::vector<std::string> columns = {"kind", "team_id", "team_slot"};
  // The count fields start at column 3, where the filling loop below begins.
  for (auto f : fmk::diagnosis::team_season_stats::COUNT_FIELDS) columns.emplace_back(f);
  CompactTable season(columns);
  fmk::PyRandom rng(7);
  const Cell kind = season.text("SeasonStatKind.LEAGUE");
  std::vector<Cell> row(columns.size());
  for (size_t p = 0; p < 750000; ++p) {
    row[0] = kind;
    // Deals the rows out to the teams in turn, so each of the 8,000 gets 93 or 94.
    row[1] = Cell::integer(static_cast<int64_t>(p % 8000));
    row[2] = Cell::integer(0);
    for (size_t c = 3; c < row.size(); ++c) row[c] = Cell::integer(static_cast<int64_t>(rng.randbelow(40)));
    season.append_row(row);
  }
  CompactTable tables({"competition_id", "rows"});
  const uint32_t entry_set = tables.keyset({"team_id", "team_slot", "played", "goals_for", "goals_against", "status"});
  const Cell status = tables.text("save_consistent");
  for (int64_t t = 0; t < 400; ++t) {
    std::vector<Cell> entries;
    for (int64_t k = 0; k < 20; ++k) {
      // t * 20 + k covers team ids 0 to 7999 once each, the same ids and slot 0 as the season
      // rows, so every table entry has rows to match.
      const Cell e[] = {Cell::integer(t * 20 + k), Cell::integer(0), Cell::integer(19),
                        Cell::integer(static_cast<int64_t>(rng.randbelow(50))),
                        Cell::integer(static_cast<int64_t>(rng.randbelow(50))), status};
      entries.push_back(tables.record(entry_set, e));
    }
    const Cell r[] = {Cell::integer(1000 + t), tables.list(entries)};
    tables.append_row(r);
  }
  // The result is dropped on purpose: this restarts the clock so that the clean-up and the making
  // of the season inputs are not charged to the build.
  clock.lap();
  const auto stats = fmk::diagnosis::team_season_stats::build_team_season_stats(season, tables);
  std::printf("build_team_season_stats: %.2f s, %zu rows, %.1f MiB\n", clock.lap(), stats.size(),
              stats.memory_bytes() / 1048576.0);
  return 0;
}
