/*
 * Turns fixed JSON rows for clubs, players and matches into column tables and hands them to a
 * SaveWriter, which writes one save file to the given path. table_of makes the step from rows to
 * table, with column names taken from the first row, from the writer library or from a literal
 * list. Ids link the data: players name clubs 101 and 102, match players name 5001 and 5002, and
 * team 1001 belongs to club 101, so an id changed in one function must change in the others.
 */
#pragma once
// A small save written with the writer library: a few tables of every cell shape, an empty table
// with and without declared columns, a table that is not kept whole, and the raw match section.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fmsave/writer.hpp"

namespace fmsave_test {

using fmk::Json;

// Columns are set before the first row goes in. An empty array gives a table with its columns and
// no rows.
inline fmk::CompactTable table_of(std::vector<std::string> columns, const Json& rows) {
  fmk::CompactTable t(std::move(columns));
  for (const auto& r : rows) t.append_json_row(r);
  return t;
}

// A column changes shape between rows: nation_id is a number or an object with a uid, and
// reputation is a fraction, an integer and null.
inline Json club_rows() {
  return Json::parse(R"([
    {"uid": 101, "name": "Ashford", "full_name": "Ashford Town FC", "gender": {"label": "MEN", "raw": 0},
     "reputation": 6200.5, "nation_id": 7,
     "teams": [{"team_id": 1001, "slot": 0, "name": "Ashford"}, {"team_id": 1002, "slot": 1, "name": "Ashford II"}]},
    {"uid": 102, "name": "Bexley", "full_name": "Bexley Ladies", "gender": {"label": "WOMEN", "raw": 1},
     "reputation": 3100, "nation_id": {"uid": 7}, "teams": []},
    {"uid": 103, "name": "Corby", "full_name": null, "gender": null, "reputation": null, "nation_id": 8, "teams": null}
  ])");
}

// contract is filled, then empty, then null, and a clause kind is either a bare 0 or a label with
// its raw number.
inline Json player_rows() {
  return Json::parse(R"([
    {"uid": 5001, "full_name": "Ada Quill", "age": 24, "birth_date": "2002-03-04", "club_uid": 101,
     "natural_positions": ["DC", "DM"], "attributes": {"heading": 14, "pace": 12, "composure": 15},
     "contract": {"wage": 12500.0, "end": "2028-06-30", "kind": {"label": "FULL_TIME", "raw": 2},
                  "clauses": [{"kind": 0, "value": 5000000}, {"kind": {"label": "RELEGATION", "raw": 3}, "value": 1.5}]},
     "on_loan": false},
    {"uid": 5002, "full_name": "Bo Rennet", "age": 31, "birth_date": null, "club_uid": null,
     "natural_positions": [], "attributes": {"heading": 9, "pace": 16, "composure": 11},
     "contract": {}, "on_loan": true},
    {"uid": 5003, "full_name": "Céline Ødegård", "age": 19, "birth_date": "2007-01-31", "club_uid": 102,
     "natural_positions": ["AMCR"], "attributes": {"heading": 7, "pace": 18, "composure": 10},
     "contract": null, "on_loan": false}
  ])");
}

// The row must be a JSON object. Callers pass only the first row, so a key that first appears in a
// later row gets no column from here.
inline std::vector<std::string> keys_of(const Json& row) {
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Team match records: one match, both sides, one player without a position mask.
inline Json match_rows() {
  // Home and away fields are the same in both records, while side, team_id and opponent_team_id
  // swap. The second record leaves out distance_km, which the first holds as null.
  return Json::parse(R"([
    {"record_key": "20260816001", "competition_name": "Premier Division", "home_team_id": 1001, "away_team_id": 1477,
     "home_goals": 2, "away_goals": 1, "side": 0, "team_id": 1001, "opponent_team_id": 1477, "players_recorded": 2,
     "totals": {"expected_goals": 1.84, "shots": 14, "shots_on_target": 6, "distance_km": null},
     "missing_counts": {"pressures_attempted": 2},
     "players": [{"position_mask": 128, "person_ref": 5001, "passes_attempted": 41},
                 {"position_mask": null, "person_ref": 5002, "passes_attempted": 3}]},
    {"record_key": "20260816001", "competition_name": "", "home_team_id": 1001, "away_team_id": 1477,
     "home_goals": 2, "away_goals": 1, "side": 1, "team_id": 1477, "opponent_team_id": 1001, "players_recorded": 0,
     "totals": {"expected_goals": 0.7, "shots": 5}, "missing_counts": {}, "players": []}
  ])");
}

inline fmk::CompactTable match_table() {
  return table_of(fmsave::team_match_columns(), match_rows());
}

inline Json small_info() {
  return Json::parse(R"({"game_version": "27.1.0", "build": 2710, "save_name": "Ashford career",
                         "game_date": "2026-07-01", "save_uid": 991, "locale": "en-GB"})");
}

// `history_rows` rows in a table that is not kept whole.
inline void write_small_save(const std::filesystem::path& path, const Json& info = small_info(),
                             int history_rows = 12) {
  fmsave::SaveWriter w;
  w.set_info(info);
  w.add_table("clubs", table_of(keys_of(club_rows()[0]), club_rows()), 3);
  w.add_table("players", table_of(keys_of(player_rows()[0]), player_rows()), 5);
  w.add_table("injuries", fmk::CompactTable({"player_uid", "kind", "date"}));
  w.add_table("training", fmk::CompactTable());
  Json history = Json::array();
  // Players 5001 to 5003 take turns while the season rises by one: with 12 rows each has four, and
  // 5001 gets 2020, 2023, 2026 and 2029.
  for (int i = 0; i < history_rows; ++i) history.push_back({{"player_uid", 5001 + i % 3}, {"season", 2020 + i}});
  w.add_table("attribute_history", table_of({"player_uid", "season"}, history));
  w.add_raw_section("match_stats_cfg", fmsave::encode_team_match_stats(match_table()), 2);
  w.write(path);
}

}  // namespace fmsave_test
