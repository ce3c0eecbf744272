/*
 * Builds season totals for a handful of teams in two competition tables and checks the resulting
 * rows cell by cell. The fixture holds the tables and the player rows, and a test may extend or
 * replace them before it calls build_team_season_stats. Output rows follow table order and then
 * row order, so the fixed row numbers in the expectations stand for particular teams. Player rows
 * supply the summed statistics, table rows supply matches and goals, and the options steer
 * statuses, primary leagues and output ids. The last test sends the same result through the CSV
 * writer and compares raw text.
 */
#include "fm_kestry/diagnosis/team_season_stats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "support/scratch.hpp"

namespace fmk::diagnosis::team_season_stats {
namespace {

// Without a status the key is left out altogether, which is how the tests reach the build's own
// default, "unconfirmed".
Json entry(int team, Json slot, Json played, Json gf, Json ga, Json status = nullptr) {
  Json e = {{"team_id", team}, {"team_slot", slot}, {"played", played}, {"goals_for", gf}, {"goals_against", ga}};
  if (!status.is_null()) e["status"] = status;
  return e;
}

// Statistics are merged into the top level of the row after the three identity keys, so a
// statistic of the same name would overwrite one of them.
Json player(const char* kind, int team, Json slot, Json stats) {
  Json p = {{"kind", kind}, {"team_id", team}, {"team_slot", slot}};
  for (auto it = stats.begin(); it != stats.end(); ++it) p[it.key()] = it.value();
  return p;
}

// The column check does not stop the helper. It puts the column's name in the failure output,
// since the lookup after it cannot be relied on to do so.
Json at(const CompactTable& t, size_t row, const std::string& col) {
  EXPECT_GE(t.column_index(col), 0) << col;
  return t.at(row, col).to_json();
}

TEST(TeamSeasonStats, ColumnList) {
  const auto& cols = team_season_stats_columns();
  // This has to be an assertion that stops the test, because the fixed indices below would
  // otherwise read past a shorter list. The set comparison after it proves that no name occurs
  // twice.
  ASSERT_EQ(cols.size(), 875u);
  EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), 875u);
  // Pinned positions catch a column inserted in the middle, which would shift the ones after it
  // even if the names all stay.
  EXPECT_EQ(cols[16], "starts");
  EXPECT_EQ(cols[256], "pass_completion_pct");
  EXPECT_EQ(cols.back(), "goals_against_per_match_percentile_evidence");
}

class SeasonLeague : public ::testing::Test {
 protected:
  // In output order, teams 1, 2 and 3 become rows 0, 1 and 2, and team 4 is row 3 in a competition
  // of its own. Teams 1 and 2 tie on goals for, and team 3 has played no match, so it has totals
  // but no rates.
  std::vector<Json> tables = {
      Json{{"competition_id", 224},
           {"rows", Json::array({entry(1, 0, 10, 20, 5, "verified"), entry(2, 0, 10, 20, 9), entry(3, 0, 0, 4, 30)})}},
      Json{{"competition_id", 900}, {"rows", Json::array({entry(4, 0, 12, 15, 15)})}},
  };
  // The kinds are spelled in several ways that must all count as league, next to one cup row that
  // must not. Team 1 has two league rows to add up, 10 and the text "5" giving 15 fouls, and team
  // 3 has an unreadable number that must end up empty.
  std::vector<Json> players = {
      player("SeasonStatKind.LEAGUE", 1, 0,
             {{"fouls_made", 10}, {"shots", 0}, {"expected_goals", 2.1}, {"passes_attempted", 100},
              {"passes_completed", 80}}),
      player("league", 1, 0, {{"fouls_made", "5"}, {"passes_attempted", 100}, {"passes_completed", 90}}),
      player("SeasonStatKind.CUP", 1, 0, {{"fouls_made", 100}}),
      player("League", 2, nullptr, {{"fouls_made", 20}, {"shots", 50}, {"expected_goals", 5.0}}),
      player("LEAGUE", 3, 0, {{"fouls_made", 30}, {"shots", 40}, {"expected_goals", "bad"}}),
      player("league", 4, 0, {{"tackles_completed", 7}}),
  };
};

TEST_F(SeasonLeague, TotalsRatesRatiosAndRanks) {
  // Field statuses may be keyed by a bare name or with a prefix, and may be plain text or a map
  // with a status. A player field not listed here, such as fouls_made, comes out as
  // "save_consistent".
  const Json fields = {{"season.shots", "unconfirmed"}, {"player_season_stats.expected_goals", Json::object()},
                       {"passes_completed", {{"status", "verified"}}}};
  Options options;
  // The options keep only a pointer, so the map must stay alive until the build has returned.
  options.field_statuses = &fields;
  const auto rows = build_team_season_stats(players, tables, options);
  ASSERT_EQ(rows.size(), 4u);

  struct Expect {
    size_t row;
    const char* column;
    Json value;
  };
  // Passing adds the parts before dividing: 80 + 90 completed of 100 + 100 attempted is 85
  // percent. Tied teams share the mean of their places, (1 + 2) / 2 = 1.5, and the percentile is
  // (teams - rank) / (teams - 1), so (3 - 1.5) / 2 gives 75. One team alone has a rank but no
  // percentile, as the divisor would be zero.
  const std::vector<Expect> expected = {
      {0, "table_competition_id", 224},
      {0, "matches_played_status", "verified"},
      {1, "goals_for_status", "unconfirmed"},
      {0, "goals_for_per_match", 2.0},
      {0, "fouls_made", 15.0},  // league rows only, text values read as numbers
      {0, "fouls_made_per_match", 1.5},
      {0, "fouls_made_status", "save_consistent"},
      {0, "shots_status", "unconfirmed"},
      {0, "expected_goals_status", "unconfirmed"},  // a map without a status
      {0, "passes_completed_status", "verified"},
      {0, "pass_completion_pct", 85.0},
      {0, "pass_completion_pct_status", "derived"},
      {0, "pass_completion_pct_inputs", "passes_completed:verified;passes_attempted:save_consistent"},
      // No shots: no ratio, but both inputs are numbers.
      {0, "xg_per_shot", nullptr},
      {0, "xg_per_shot_status", "derived"},
      {0, "xg_per_shot_inputs", "expected_goals:unconfirmed;shots:unconfirmed"},
      {0, "goals_minus_xg", 17.9},
      {0, "goals_minus_xg_inputs", "goals_for:verified;expected_goals:unconfirmed"},
      {0, "tackles_completed", nullptr},
      {0, "tackles_completed_status", "unavailable"},
      {0, "tackles_completed_per_match_status", "unavailable"},
      {0, "tackles_completed_per_match_evidence", std::string(TACTICAL_RESEARCH)},
      {0, "shots_against_status", "unavailable"},
      {0, "possession_pct_per_match_status", "unavailable"},
      {2, "matches_played", 0},
      {2, "fouls_made", 30.0},
      {2, "fouls_made_per_match", nullptr},
      {2, "fouls_made_per_match_status", "unavailable"},
      {2, "goals_for_per_match_status", "unavailable"},
      {2, "expected_goals", nullptr},
      {2, "goals_minus_xg_status", "unavailable"},
      // Ranks: fouls 15, 20, 30 (lower is better); goals_for 20, 20, 4 share the top.
      {0, "fouls_made_rank", 1.0},
      {0, "fouls_made_percentile", 100.0},
      {2, "fouls_made_rank", 3.0},
      {0, "goals_for_rank", 1.5},
      {1, "goals_for_rank", 1.5},
      {1, "goals_for_percentile", 75.0},
      {2, "goals_for_rank", 3.0},
      {2, "goals_for_percentile", 0.0},
      {2, "goals_for_per_match_rank", nullptr},
      {0, "tackles_completed_rank", nullptr},
      {0, "tackles_completed_rank_evidence", std::string(TACTICAL_RESEARCH)},
      // A league of one team.
      {3, "tackles_completed_rank", 1.0},
      {3, "tackles_completed_percentile", nullptr},
      {3, "goals_for_per_match_rank", 1.0},
      {3, "reputation", nullptr},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.column) + " row " + std::to_string(e.row));
    EXPECT_EQ(at(rows, e.row, e.column), e.value);
  }
}

TEST_F(SeasonLeague, SlotsPrimaryTablesAndOutputCompetitions) {
  // Team 1 also has a reserve member in a second table, and appears twice in its primary table.
  tables.push_back(Json{{"competition_id", 225}, {"rows", Json::array({entry(1, 1, 8, 3, 3)})}});
  // Same competition, team and slot as the first row, so it must not add a sixth output row.
  tables[0]["rows"].push_back(entry(1, 0, 11, 21, 5));
  // The large total belongs to slot 1 only. If slots were mixed, the 15 fouls of slot 0 would
  // become 1015.
  players.push_back(player("league", 1, 1, {{"fouls_made", 1000}}));

  const auto all = build_team_season_stats(players, tables);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(at(all, 0, "matches_played"), 11);  // the repeat replaced the first, in its place
  EXPECT_EQ(at(all, 0, "fouls_made"), 15.0);
  EXPECT_EQ(at(all, 4, "team_slot"), 1);
  EXPECT_EQ(at(all, 4, "fouls_made"), 1000.0);
  EXPECT_EQ(at(all, 1, "fouls_made"), 20.0);  // a row without a slot counts for every member

  // Ids are text in these maps although the tables hold numbers, so the build has to compare them
  // in one form. The verified fields are keyed by competition and team together.
  const std::unordered_map<std::string, std::string> primary = {{"1", "224"}, {"2", "224"}, {"4", "900"}};
  const std::unordered_map<std::string, Json> output = {{"4", "domestic-7"}};
  const VerifiedTableFields verified = {{{"224", "2"}, {"goals_against"}}};
  Options options;
  options.league_competitions = &primary;
  options.output_competitions = &output;
  options.verified_table_fields = &verified;
  const auto kept = build_team_season_stats(players, tables, options);
  ASSERT_EQ(kept.size(), 3u);  // team 3 has no entry, team 1's reserve table is not its primary one
  // Only the output id is replaced. The table's own id stays in its separate column, so the source
  // can still be traced.
  EXPECT_EQ(at(kept, 2, "competition_id"), "domestic-7");
  EXPECT_EQ(at(kept, 2, "table_competition_id"), 900);
  EXPECT_EQ(at(kept, 1, "goals_against_status"), "verified");
  EXPECT_EQ(at(kept, 1, "goals_for_status"), "unconfirmed");
}

// A row's team is `team_id`, else `team_uid`; a null `team_id` counts as absent.
TEST_F(SeasonLeague, ARowsTeamIsTeamIdElseTeamUid) {
  Json by_uid = player("league", 0, 0, {{"fouls_made", 7}, {"team_uid", 4}});
  by_uid.erase("team_id");
  Json null_id = player("league", 0, 0, {{"fouls_made", 8}, {"team_uid", 4}});
  null_id["team_id"] = nullptr;
  // Both ids are set and disagree. If team_uid won, the 9 fouls would go to team 1, which is
  // expected to have none.
  const Json both = player("league", 4, 0, {{"fouls_made", 9}, {"team_uid", 1}});
  players = {by_uid, null_id, both};
  // The same rows go through the table overload, where the missing team_id of the first row has to
  // read like the null of the second.
  CompactTable compact({"kind", "team_id", "team_uid", "team_slot", "fouls_made"});
  for (const auto& p : players) compact.append_json_row(p);

  for (const auto& rows : {build_team_season_stats(players, tables), build_team_season_stats(compact, tables)}) {
    // All three rows reach team 4: 7 + 8 + 9 = 24.
    EXPECT_EQ(at(rows, 3, "fouls_made"), 24.0);
    EXPECT_EQ(at(rows, 0, "fouls_made"), nullptr);
  }
}

TEST_F(SeasonLeague, WritesTheFile) {
  testing::ScratchDir dir;
  write_team_season_stats(build_team_season_stats(players, tables), dir / "x" / "team_season_stats.csv");
  const std::string text = testing::read_text(dir / "x" / "team_season_stats.csv");
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix.
  // The byte order mark is a literal of its own because the "c" that follows would otherwise be
  // read as another hex digit of the last escape.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF"
                       "competition_id,table_competition_id,team_id,team_slot,reputation,reputation_status,"
                       "matches_played,",
                       0),
            0u);
  // The leading line break ties the match to the start of a row and fixes the line ending. Missing
  // reputation is written as empty cells, and 20 / 10 keeps its decimal as 2.0.
  EXPECT_NE(text.find("\r\n224,224,1,0,,,10,20,5,2.0,0.5,verified,verified,verified,verified,verified,"),
            std::string::npos);
}

}  // namespace
}  // namespace fmk::diagnosis::team_season_stats
