/*
 * Checks the path from season stat records to competition figures: one row per record, then one
 * aggregated row per player and competition, then CSV text, and separately the overlay of league
 * figures onto diagnosis rows. Each test fills a Fixture with players and stats on top of a small
 * world of two leagues and a cup, and rows() builds the competition rows from it. The later tests
 * feed those rows to the aggregation, the writers or the overlay.
 */
#include "fm_kestry/adapters/fm27_competition_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/adapters/league_fixtures.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

using testing::ok_table;

// Goals, minutes and expected goals are left out here, yet their statuses come out as verified,
// save_consistent and approximate, so those do not depend on this configuration. Yellow cards and
// position take the status given here.
const Json kConfig = {{"fields",
                       {{"position", {{"status", "save_consistent"}}},
                        {"season.yellow_cards", {{"status", "unconfirmed"}}},
                        {"attribute.pace", {{"status", "verified"}}}}}};

// Teams 100-107 (clubs 5000-5007) in league 700, teams 100-103 also in cup 701 (so their league
// status is resolved_senior), teams 108-115 in league 800.
struct Fixture {
  testing::LeagueWorld world;
  std::vector<Json> players, stats;

  // The order of the clubs_of calls fixes the team ids: the first hands out 100-107, the second
  // 108-115. The cup goes through league() as well, so it has both fixtures and a table.
  Fixture() {
    auto first = world.clubs_of(1, 8);
    world.league(700, first);
    world.league(701, {first[0], first[1], first[2], first[3]});
    world.league(800, world.clubs_of(1, 8));
    // The records differ on purpose in how they spell their id, uid and name keys. 700 has a
    // double space in its name, to test name matching, and 800 and 900 share a name apart from
    // letter case, which makes a lookup by that name ambiguous.
    world.competitions = {{{"competition_id", 700}, {"uid", 7000}, {"name", "Alpha  League"}},
                          {{"competition_id", 701}, {"type", "Cup"}},
                          {{"competition_id", 800}, {"competition_uid", 8000}, {"name", "Shared Name"}},
                          {{"id", 900}, {"competition_name", "shared name"}}};
  }
  // Later fields overwrite the three base keys if they repeat them. The returned reference points
  // into a vector, so the next stat added may invalidate it.
  Json& league_stat(int64_t uid, int64_t team, Json fields) {
    Json s = {{"player_uid", uid}, {"team_id", team}, {"kind", "SeasonStatKind.LEAGUE"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) s[it.key()] = it.value();
    stats.push_back(s);
    return stats.back();
  }
  // Builds everything anew from the current players, stats and world, so a test must add its
  // records before calling it.
  CompactTable rows() {
    auto r = world.results();
    r["players"] = ok_table(players);
    r["player_season_stats"] = ok_table(stats);
    ReaderTables tables(r);
    return _player_competition_rows(tables, kConfig, _league_memberships(tables));
  }
};

// Expected goals are half the goals, and headers are fixed at 2 of 4, which makes the aerial win
// share 0.5 in a single row.
Json counts(int minutes, int goals, int tackles, int attempts) {
  return {{"minutes", minutes}, {"goals", goals}, {"expected_goals", 0.5 * goals}, {"tackles_completed", tackles},
          {"tackles_attempted", attempts}, {"headers_won", 2}, {"aerial_challenges_attempted", 4}};
}

TEST(CompetitionRows, FieldsStatusesAndDerivedValues) {
  Fixture f;
  f.players.push_back({{"uid", 1}, {"full_name", "Ann Keeper"}, {"team_slot", 0}, {"natural_positions", Json::array({"GK"})}});
  Json c = counts(900, 3, 6, 8);
  c["saves_held"] = 10;
  c["saves_parried"] = 4;
  c["saves_tipped"] = 6;
  c["shots_on_target_faced"] = 40;
  c["competition_id"] = 700;
  c["competition_type"] = "League";
  f.league_stat(1, 100, c);
  // A record of another kind for the same player and team must add no row and no minutes, hence
  // the single row expected below.
  f.stats.push_back({{"player_uid", 1}, {"team_id", 100}, {"kind", "overall"}, {"minutes", 5000}});
  const CompactTable rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.columns(), competition_row_columns());
  const Json r = rows.row_json(0);
  EXPECT_EQ(r["name"], "Ann Keeper");
  EXPECT_EQ(r["competition_status"], "resolved_senior");  // a direct id is no lookup: the team's league status
  EXPECT_EQ(r["competition_type"], "League");
  EXPECT_EQ(r["position"], "GK");
  EXPECT_EQ(r["position_status"], "save_consistent");
  EXPECT_EQ(r["minutes_status"], "save_consistent");
  EXPECT_EQ(r["goals_status"], "verified");
  EXPECT_EQ(r["expected_goals_status"], "approximate");
  EXPECT_EQ(r["yellow_cards_status"], "unconfirmed");
  EXPECT_EQ(r["red_cards_status"], "unavailable");
  // The three kinds of save add up, 10 + 4 + 6 = 20, and 20 of 40 shots faced gives the ratio 0.5.
  EXPECT_EQ(r["saves"], 20);
  EXPECT_EQ(r["saves_status"], "save_consistent");
  EXPECT_EQ(r["save_ratio"], 0.5);
  // Rates are count * 90 / minutes: 3 * 90 / 900 = 0.3 for goals and 1.5 * 90 / 900 = 0.15 for
  // expected goals.
  EXPECT_EQ(r["goals_per90"], 0.3);
  EXPECT_EQ(r["xg_per90"], 0.15);
  EXPECT_EQ(r["tackles_completed_per90"], 0.6);
  EXPECT_EQ(r["headers_won_per90_status"], "save_consistent");
  EXPECT_EQ(r["aerial_win_pct"], 0.5);
  EXPECT_EQ(r["tackle_win_pct"], 0.75);
  EXPECT_EQ(r["tackle_win_pct_status"], "save_consistent");
}

TEST(CompetitionRows, CompetitionReferences) {
  Fixture f;
  // An empty competition_id does not stand for the competition: its uid is the known id.
  f.world.competitions.push_back({{"competition_id", ""}, {"uid", 7100}, {"name", "Beta League"}});
  // A reference that resolves through a lookup is "resolved"; the others take the team's league status.
  const struct {
    // Names match whatever their case and spacing, and the text "8000" finds the number 8000. An
    // ambiguous name or an unknown uid leaves the id null and does not fall back to the team's
    // league; a record with no reference at all does, giving 700 for team 100 although that team
    // also plays in cup 701.
    Json reference;
    Json id;
    const char* status;
  } cases[] = {
      {{{"season_competition_id", 800}}, 800, "resolved_senior"},
      {{{"competition_uid", 7000}}, 700, "resolved"},
      {{{"competition_uid", 7100}}, 7100, "resolved"},
      {{{"season_competition_uid", "8000"}}, 800, "resolved"},
      {{{"competition_name", "ALPHA league "}}, 700, "resolved"},
      {{{"season_competition_name", "Shared name"}}, nullptr, "resolved_senior"},
      {{{"competition_uid", 4242}}, nullptr, "resolved_senior"},
      {Json::object(), 700, "resolved_senior"},
  };
  // One player per case, so that row i belongs to case i.
  int64_t uid = 10;
  for (const auto& c : cases) f.league_stat(uid++, 100, c.reference);
  const CompactTable rows = f.rows();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows.at(i, "competition_id").to_json(), cases[i].id) << cases[i].reference.dump();
    EXPECT_EQ(rows.at(i, "competition_status").text(), cases[i].status) << cases[i].reference.dump();
  }
  // Without an identity the status is unconfirmed; without a player record the slot is the team's, else 0.
  Fixture g;
  // Team 999 belongs to no club, so even a direct competition id leaves the status unconfirmed.
  g.league_stat(20, 999, {{"competition_id", 700}});
  g.league_stat(21, 100, Json::object());
  const CompactTable other = g.rows();
  EXPECT_EQ(other.at(0, "competition_status").text(), "unconfirmed");
  EXPECT_EQ(other.at(0, "team_slot").as_int(), 0);
  EXPECT_EQ(other.at(1, "team_slot").as_int(), 0);
  EXPECT_TRUE(other.at(1, "name").is_null());
  // The configured position status does not apply when there is no player record to take a
  // position from.
  EXPECT_EQ(other.at(1, "position_status").text(), "unavailable");
}

TEST(CompetitionRows, ZeroMinutesKeepTheSourceStatuses) {
  Fixture f;
  f.league_stat(30, 100, {{"competition_id", 700}, {"minutes", 0}, {"goals", 1}, {"tackles_attempted", 0}});
  const Json r = f.rows().row_json(0);
  // Per-90 rates lose their value at zero minutes but keep the status of their count, even for
  // expected goals, which this record lacks. A win share with zero attempts loses both value and
  // status.
  EXPECT_EQ(r["goals_per90"], nullptr);
  EXPECT_EQ(r["goals_per90_status"], "verified");
  EXPECT_EQ(r["xg_per90_status"], "approximate");
  EXPECT_EQ(r["tackle_win_pct"], nullptr);
  EXPECT_EQ(r["tackle_win_pct_status"], "unavailable");
  EXPECT_EQ(r["saves"], nullptr);
  EXPECT_EQ(r["saves_status"], "unavailable");
}

TEST(CompetitionAggregation, TwoTeamsOfOneLeagueBecomeOneRow) {
  Fixture f;
  f.league_stat(40, 100, counts(900, 3, 6, 8));
  f.league_stat(40, 101, counts(450, 1, 2, 4));
  f.league_stat(9, 108, counts(90, 0, 0, 0));
  f.league_stat(40, 108, counts(90, 1, 1, 1));
  CompactTable rows = f.rows();
  // Player 40 has two teams in league 700 and one in league 800, and player 9 has one team, so
  // four rows become three.
  const CompactTable agg = _aggregate_player_competition_rows({&rows});
  ASSERT_EQ(agg.size(), 3u);
  EXPECT_EQ(agg.columns(), competition_stats_columns());
  // Ordered by the text pair: "40" before "9".
  const Json a = agg.row_json(0);
  EXPECT_EQ(a["player_id"], 40);
  EXPECT_EQ(a["competition_id"], 700);
  // No single team can stand for a row merged from two, so team id and slot are empty; team_ids
  // and team_rows_json keep the parts.
  EXPECT_EQ(a["team_id"], nullptr);
  EXPECT_EQ(a["team_slot"], nullptr);
  EXPECT_EQ(a["minutes"], 1350);
  EXPECT_EQ(a["goals"], 4);
  EXPECT_EQ(a["expected_goals"], 2.0);
  // Rates come from the summed counts, not from averaging the teams' rates: 4 * 90 / 1350 is about
  // 0.267, while the mean of 0.3 and 0.2 would be 0.25. The tackle share is likewise (6 + 2) / (8
  // + 4).
  EXPECT_EQ(a["goals_per90"], 4 * 90.0 / 1350);
  EXPECT_EQ(a["tackle_win_pct"], 8.0 / 12.0);
  EXPECT_EQ(a["saves"], nullptr);
  EXPECT_EQ(a["team_ids"], R"(["100", "101"])");
  const Json team_rows = Json::parse(a["team_rows_json"].get<std::string>());
  ASSERT_EQ(team_rows.size(), 2u);
  EXPECT_EQ(team_rows[1]["team_id"], 101);
  // Unlike team_ids, whose list has a space after the comma, this text is written compactly.
  EXPECT_EQ(a["team_rows_json"].get<std::string>().find(": "), std::string::npos);
  EXPECT_EQ(agg.row_json(1)["team_id"], 108);
  EXPECT_EQ(agg.row_json(2)["player_id"], 9);

  // Rows that disagree on a status give the aggregate no status.
  rows.set(1, static_cast<size_t>(rows.column_index("goals_status")), rows.text("unconfirmed"));
  const Json mixed = _aggregate_player_competition_rows({&rows}).row_json(0);
  EXPECT_EQ(mixed["goals_status"], "unavailable");
  EXPECT_EQ(mixed["goals_per90_status"], "unavailable");
  EXPECT_EQ(mixed["minutes_status"], "save_consistent");
}

// The aggregation made and written part by part on several threads is the whole table's text,
// across the edges of its parts, for texts that need quoting or hold malformed bytes, and for no
// rows at all.
TEST(CompetitionAggregation, TextMadeInPartsIsTheWholeTablesText) {
  Fixture f;
  // Odd players go to team 100 in league 700 and even ones to team 108 in league 800.
  for (int uid = 1; uid <= 2100; ++uid) f.league_stat(uid, uid % 2 ? 100 : 108, counts(uid, uid % 3, 1, 2));
  // Player 1500 is already at team 108 and team 109 is in the same league, so the 2101 rows
  // aggregate to 2100.
  f.league_stat(1500, 109, counts(45, 1, 0, 0));  // a second team of one player and league
  const char* names[] = {"Ann \"Rock\" Lee", "Comma, Name", "Bad \xff byte", "Line\r\nbreak", "Plain"};
  for (int uid = 1; uid <= 5; ++uid)
    f.players.push_back({{"uid", uid}, {"full_name", names[uid - 1]}, {"natural_positions", Json::array({"D (C)"})}});
  // Index 6 is player 7, so a text field other than the name needs quoting too.
  f.stats[6]["competition_type"] = "\"Top\" flight";
  const CompactTable rows = f.rows();
  ASSERT_EQ(_aggregate_player_competition_rows({&rows}).size(), 2100u);
  // The null table stands for no rows; both ways of writing must agree on that as well.
  for (const CompactTable* t : {&rows, static_cast<const CompactTable*>(nullptr)}) {
    std::string streamed;
    take_aggregated_competition_stats({t}, [&](std::string& text) { streamed += text; });
    EXPECT_EQ(streamed, player_competition_stats_text(_aggregate_player_competition_rows({t})));
  }
}

TEST(CompetitionAggregation, EmptyFileKeepsItsEightColumnHeader) {
  testing::ScratchDir dir;
  const auto path = dir / "player_competition_stats.csv";
  // With no rows the header has just these eight columns, not the full competition_stats_columns()
  // set, and the file still starts with the byte order mark and ends its line with CRLF.
  write_player_competition_stats(path, _aggregate_player_competition_rows({}));
  EXPECT_EQ(read_file(path),
            "\xEF\xBB\xBFplayer_id,name,team_id,team_slot,competition_id,competition_status,position,position_status\r\n");
}

TEST(LeagueSeasonOverlay, EachTeamRowUsesItsOwnCompetitionRow) {
  Fixture f;
  f.league_stat(40, 100, counts(900, 3, 6, 8));
  f.league_stat(40, 101, counts(450, 1, 2, 4));
  const CompactTable comp = f.rows();

  const auto columns = unique_columns(diagnosis_columns({"pace"}));
  EXPECT_EQ(columns.back(), "league_season_competition_status");
  CompactTable diag(columns);
  // Rows 0 and 1 match on player, team and league together. Row 2 has no league and row 3 an
  // unknown player, so both must stay empty.
  diag.append_json_row({{"player_id", 40}, {"team_id", 100}, {"league_id", 700}});
  diag.append_json_row({{"player_id", 40}, {"team_id", 101}, {"league_id", 700}});
  diag.append_json_row({{"player_id", 40}, {"team_id", 101}, {"league_id", nullptr}});
  diag.append_json_row({{"player_id", 41}, {"team_id", 100}, {"league_id", 700}});
  apply_league_season_overlay(diag, {&comp});
  EXPECT_EQ(diag.at(0, "league_season_minutes").as_int(), 900);
  // 450 is the figure of team 101 alone; the aggregate over both teams would give 1350.
  EXPECT_EQ(diag.at(1, "league_season_minutes").as_int(), 450);
  EXPECT_EQ(diag.at(1, "league_season_goals_status").text(), "verified");
  EXPECT_EQ(diag.at(1, "league_season_red_cards_status").text(), "unavailable");
  EXPECT_EQ(diag.at(1, "league_season_competition_id").as_int(), 700);
  EXPECT_EQ(diag.at(1, "league_season_competition_status").text(), "resolved_senior");
  for (size_t r : {2u, 3u}) {
    EXPECT_TRUE(diag.at(r, "league_season_minutes").is_null());
    EXPECT_TRUE(diag.at(r, "league_season_competition_status").is_null());
  }
  // A table without the overlay's own columns is refused instead of being widened.
  CompactTable missing({"player_id", "team_id", "league_id"});
  EXPECT_THROW(apply_league_season_overlay(missing, {&comp}), KeyError);
}

}  // namespace
}  // namespace fmk::adapters
