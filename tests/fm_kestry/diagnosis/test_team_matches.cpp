/*
 * Checks the table of one row per played match of the managed team, from reading single cells to
 * the written CSV. Fixtures give the base row, a matching statistics row overrides and extends it,
 * player rows add line-up, rating and minutes, and the derived metrics are computed from the
 * result. Values may arrive as numbers or as text read back from a file, so many cases mix the
 * two. An unknown value is kept apart from zero by a null and a status column beside it. The last
 * test covers the CSV writer on wide and narrow tables.
 */
#include "fm_kestry/diagnosis/team_matches.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "support/scratch.hpp"

namespace fmk::diagnosis {
namespace {

using testing::ScratchDir;

// The accepted forms follow Python's float: surrounding white space, one underscore between
// digits, an exponent, and a point with digits on only one side. Hex is refused, and true counts
// as 1. Text that is not a number gives no value, never 0.
TEST(TeamTables, NumberReader) {
  struct Case {
    Json in;
    std::optional<double> out;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt}, {"", std::nullopt},        {"None", std::nullopt},  {" 2.5 ", 2.5},
      {"1e3", 1000.0},         {"abc", std::nullopt},     {true, 1.0},             {3, 3.0},
      {"-4", -4.0},            {"1_000", 1000.0},         {"1__0", std::nullopt},  {"+.5", 0.5},
      {"5.", 5.0},             {".", std::nullopt},       {"1e", std::nullopt},    {"0x10", std::nullopt},
      {"\t7\n", 7.0},          {Json::array(), std::nullopt},
      // The plain forms our writers use, and their near misses.
      {"-.5", -0.5},           {"-12.50", -12.5},         {"1.2.3", std::nullopt}, {"-", std::nullopt},
      {"--1", std::nullopt},   {"-.", std::nullopt},      {"1-", std::nullopt},
      {std::string(300, '9'), 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(_num(c.in), c.out);
  }
  EXPECT_TRUE(std::isinf(*_num(Json("-Infinity"))));
  // A minus sign and 400 nines lie far beyond the largest double, about 1.8e308. The 300 nines in
  // the table above still fit and round to 1e300.
  std::string past_double(401, '9');  // past a double: -inf, as Python reads it
  past_double[0] = '-';
  EXPECT_TRUE(std::isinf(*_num(Json(past_double))));
  // NaN is not equal to itself, so it cannot stand in the table, where EXPECT_EQ would fail even
  // on a correct result.
  EXPECT_TRUE(std::isnan(*_num(Json("nan"))));
}

TEST(TeamTables, LoaderReadsEveryCellAsText) {
  ScratchDir dir;
  // The byte order mark must not stick to the first column name, or get("team_id") would find
  // nothing. The quoted cell holds a comma, and the empty one stays an empty string.
  testing::write_text(dir / "rows.csv", "\xEF\xBB\xBFteam_id,shots,note\r\n10,,\"a, b\"\r\n");
  const RowsArg arg(dir / "rows.csv");
  const Rows rows = _load(arg);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get("team_id"), "10");
  EXPECT_EQ(rows[0].get("shots"), "");
  EXPECT_TRUE(rows[0].empty("shots"));
  EXPECT_EQ(rows[0].get("note"), "a, b");
  EXPECT_EQ(_load(RowsArg()).size(), 0u);
  // The two maps have different keys. has() answers for the single row, so a column known only
  // from the other row does not count.
  const RowsArg list(std::vector<Json>{Json{{"a", 1}}, Json{{"b", 2}}});
  const Rows maps = _load(list);
  EXPECT_TRUE(maps[0].has("a"));
  EXPECT_FALSE(maps[0].has("b"));
}

// A match is played when both scores are known, where a _raw value stands in for one that was
// blanked. With a game date the row must also carry a readable date no later than that day. Only
// the day counts: 20:00 on the game date itself still passes.
TEST(TeamMatches, PlayedTest) {
  struct Case {
    const char* name;
    Json row;
    std::optional<std::string> game_date;
    bool played;
  };
  const std::vector<Case> cases = {
      {"scored", {{"home_goals", 1}, {"away_goals", 0}}, std::nullopt, true},
      {"unscored", {{"home_goals", nullptr}, {"away_goals", nullptr}}, std::nullopt, false},
      {"alternative score keys", {{"home_score", 2}, {"away_score", 2}}, std::nullopt, true},
      {"empty cells read back from a file", {{"home_goals", ""}, {"away_goals", ""}}, std::nullopt, false},
      {"guarded team-match row", {{"goals_for", nullptr}, {"goals_for_raw", 3}, {"goals_against", 1}}, std::nullopt,
       true},
      {"raw home goals", {{"home_goals", ""}, {"home_goals_raw", "2"}, {"away_goals", "1"}}, std::nullopt, true},
      {"after the game date", {{"home_goals", 1}, {"away_goals", 0}, {"date", "2026-11-02"}}, "2026-11-01", false},
      {"on the game date", {{"home_goals", 1}, {"away_goals", 0}, {"date", "2026-11-01T20:00:00"}}, "2026-11-01", true},
      {"unreadable date", {{"home_goals", 1}, {"away_goals", 0}, {"date", "soon"}}, "2026-11-01", false},
      {"dates ignored without a game date", {{"home_goals", 1}, {"away_goals", 0}, {"date", "soon"}}, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_fixture_played(c.row, c.game_date), c.played);
  }
}

// Turns a position text into configured codes in the order written, without repeats. A part
// without a side takes it from its neighbour: "D/WBR" gives DR and WBR. Alone, AM becomes the
// central AMC, while WB has no central code and becomes WBR. Several side letters split up, so
// AMRL gives AMR and AML. Unknown text gives an empty list and no error.
TEST(TeamMatches, MatchPositionCodes) {
  const std::vector<std::string> configured = {"GK",  "DR",  "DC",  "DL",  "WBR", "WBL", "DM",
                                               "MR",  "ML",  "MC",  "AMR", "AML", "AMC", "ST"};
  struct Case {
    const char* in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"D/WBR", {"DR", "WBR"}}, {"DC/DM", {"DC", "DM"}},   {"DM/DC", {"DM", "DC"}}, {"WB", {"WBR"}},
      {"AM", {"AMC"}},          {" dcl ", {"DC"}},         {"AMRL", {"AMR", "AML"}}, {"D / WBL", {"DL", "WBL"}},
      {"ST+AM", {"ST", "AMC"}}, {"D,DC", {"DC"}},          {"XYZ", {}},             {"", {}},
      {"UNKNOWN(4096)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(match_position_codes(c.in, configured), c.out);
  }
}

TEST(TeamMatches, DerivedMetrics) {
  // Each metric needs both its inputs. shots_against and the attempted aerials are absent here,
  // and zero attempted passes would mean dividing by zero, so those three come out null. Tackles
  // give 3 of 4, that is 75.0.
  Json row = {{"xg_for", "1.5"}, {"xg_against", 0.5},        {"shots", 10},          {"passes_attempted", 0},
              {"passes_completed", 0}, {"tackles_won", 3},   {"tackles_attempted", 4}, {"aerials_won", 5},
              {"xg_difference_raw", 7}};
  _derived(row);
  EXPECT_EQ(row["xg_difference"], 1.0);
  EXPECT_EQ(row["xg_difference_status"], "derived");
  // The raw value was there before, and computing the difference must leave it alone.
  EXPECT_EQ(row["xg_difference_raw"], 7);
  EXPECT_EQ(row["shots_difference"], nullptr);
  EXPECT_EQ(row["shots_difference_status"], "unavailable");
  EXPECT_EQ(row["pass_completion_pct"], nullptr);
  EXPECT_EQ(row["pass_completion_pct_status"], "unavailable");
  EXPECT_EQ(row["tackle_win_pct"], 75.0);
  EXPECT_EQ(row["aerial_win_pct"], nullptr);
  EXPECT_EQ(row["ppda_proxy_status"], "unavailable");
  EXPECT_EQ(row["field_tilt_evidence"], std::string(TACTICAL_RESEARCH));
}

// The leading colons are needed: inside fmk, a plain testing means fmk::testing, the project's own
// helpers, and not GoogleTest.
class TeamMatchesBuild : public ::testing::Test {
 protected:
  static Json fixture(int id, const char* date, int comp, int home, int away, Json hg, Json ag) {
    return {{"id", id},           {"date", date},       {"competition_id", comp}, {"home_team_id", home},
            {"away_team_id", away}, {"home_goals", hg}, {"away_goals", ag}};
  }
  // Date, competition and opponent are fixed to those of fixture 1, which is how a player row
  // finds its match. Fixture 2 therefore never gets players. A null team leaves the key out
  // altogether.
  static Json player(int uid, Json team, const char* position, Json minutes, Json rating) {
    Json p = {{"player_uid", uid},        {"date", "2026-08-16"},     {"competition_id", 224},
              {"opponent_team_id", 20},   {"match_position", position}, {"minutes", minutes},
              {"rating", rating}};
    if (!team.is_null()) p["team_id"] = team;
    return p;
  }

  // Seen from team 10 on 2026-11-01, only the first two count: the third lies after that date, the
  // fourth is between other teams, and the fifth has no score.
  std::vector<Json> fixtures = {
      fixture(1, "2026-08-16", 224, 10, 20, 2, 2),
      fixture(2, "2026-08-16", 100, 30, 10, 0, 1),
      fixture(3, "2026-12-01", 224, 10, 40, 1, 0),
      fixture(4, "2026-09-01", 224, 50, 60, 3, 3),
      fixture(5, "2026-09-10", 224, 10, 70, nullptr, nullptr),
  };
  // Player 5 belongs to another team, so neither the 90 minutes nor the 9.0 rating may show up.
  // Player 3 has minutes but no position, which fills the UNKNOWN group.
  std::vector<Json> players = {
      player(1, 10, "D/WBR", 90, 7.0),  player(2, 10, "DC/DM", 90, 6.5), player(3, 10, "", 30, nullptr),
      player(4, 10, "WB", 20, nullptr), player(5, 99, "ST", 90, 9.0),
      player(6, nullptr, "AM", 45.5, "n/a"),  // no team id at all: the managed team's
  };
  // As read back from team_match_stats.csv: every cell text.
  std::vector<Json> stats = {Json{{"match_key", "M-77"},
                                  {"date", "2026-08-16"},
                                  {"competition_id", "224"},
                                  {"team_id", "10"},
                                  {"opponent_team_id", "20"},
                                  {"goals_for", "2"},
                                  {"goals_for_status", "save_consistent"},
                                  {"shots", "12"},
                                  {"shots_status", "save_consistent"},
                                  {"shots_against", "8"},
                                  {"shots_against_status", "save_consistent"},
                                  {"xg_for", "1.5"},
                                  {"xg_for_status", "save_consistent"},
                                  {"xg_against", ""},
                                  {"xg_against_status", "unavailable"},
                                  {"passes_attempted", "400"},
                                  {"passes_completed", "300"},
                                  {"fouls", ""},
                                  {"fouls_status", "implausible"},
                                  {"fouls_raw", "99"},
                                  {"fouls_reason", "fouls: too many"}}};
  // Numbers here, while the joined row holds the same competition and team ids as text, so the
  // lookup must treat 20 and "20" as equal.
  std::vector<Json> league_positions = {Json{{"competition_id", 224}, {"team_id", 20}, {"position", 3}}};
  // Player 1 played DR, a natural position. Player 2 (DC/DM against ST) and player 4 (WBR against
  // DL) did not, which makes two. The empty list of player 6 and the missing entry of player 3
  // mean unknown and are not counted.
  NaturalPositions natural = {{"1", {"DR"}}, {"2", {"ST"}}, {"4", {"DL"}}, {"6", {}}};

  std::vector<Json> build(std::optional<std::string> game_date) {
    TeamMatchesInput in;
    in.managed_team_id = 10;
    in.player_match_rows = players;
    in.stats_rows = stats;
    in.league_position_rows = league_positions;
    // A pointer to the fixture's own member, so a test can change natural before it calls build.
    in.natural_positions = &natural;
    in.game_date = std::move(game_date);
    return build_team_matches(fixtures, in);
  }
};

TEST_F(TeamMatchesBuild, ColumnList) {
  const auto cols = team_match_columns();
  ASSERT_EQ(cols.size(), 221u);
  // Putting the names into a set drops repeats, so an equal size proves that no column name occurs
  // twice.
  EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), 221u);
  EXPECT_EQ(cols[16], "played");
  EXPECT_EQ(cols[17], "match_key_status");
  EXPECT_EQ(cols.back(), "out_of_natural_position_reason");
}

TEST_F(TeamMatchesBuild, PlayedFixturesOfTheManagedTeam) {
  const auto rows = build("2026-11-01");
  ASSERT_EQ(rows.size(), 2u);
  // Same date: competition ids sort as text.
  EXPECT_EQ(rows[0]["competition_id"], 100);
  EXPECT_EQ(rows[1]["competition_id"], "224");  // a joined statistics row's value wins, here text from a file
  // Without a game date the December match counts too; the fixture without a score still does not.
  ASSERT_EQ(build(std::nullopt).size(), 3u);

  const Json& home = rows[1];
  EXPECT_EQ(home.size(), 221u);
  struct Expect {
    const char* column;
    Json value;
  };
  // Values from the statistics row keep their text form, such as goals_for "2", while
  // goals_against comes from the fixture as a number and is only "unconfirmed". The rating is (7.0
  // + 6.5) / 2, as the unreadable ones are left out. Player 2 counts in full for both groups: DEF
  // is 90 + 90 + 20 = 200 and MID is 90 + 45.5 = 135.5, so the groups add up to more than the
  // minutes played.
  const std::vector<Expect> expected = {
      {"match_key", "M-77"},
      {"venue", "home"},
      {"team_slot", 0},
      {"opponent_team_id", "20"},
      {"opponent_league_position", 3},
      {"goals_for", "2"},
      {"goals_for_status", "save_consistent"},
      {"goals_against", 2},
      {"goals_against_status", "unconfirmed"},
      {"points", 1},
      {"average_player_rating", 6.75},
      {"lineup_positions_used", "AMC;DC;DM;DR;WBR"},
      {"minutes_by_position_group", "DEF:200;MID:135.5;UNKNOWN:30"},
      {"out_of_natural_position_count", 2},
      {"out_of_natural_position_status", "save_consistent"},
      {"played", true},
      {"shots", "12"},
      {"shots_status", "save_consistent"},
      {"xg_against", nullptr},
      {"xg_against_status", "unavailable"},
      {"fouls", nullptr},
      {"fouls_status", "implausible"},
      {"fouls_raw", "99"},
      {"fouls_reason", "fouls: too many"},
      {"shots_difference", 4.0},
      {"pass_completion_pct", 75.0},
      {"pass_completion_pct_status", "derived"},
      {"xg_difference", nullptr},
      {"xg_difference_status", "unavailable"},
      {"date_status", "save_consistent"},
      {"position_group_evidence", std::string(TACTICAL_RESEARCH)},
  };
  for (const auto& e : expected) EXPECT_EQ(home[e.column], e.value) << e.column;

  // No statistics row, no players.
  const Json& cup = rows[0];
  EXPECT_EQ(cup["venue"], "away");
  // With no statistics row to supply a key, the fixture's id serves as match_key.
  EXPECT_EQ(cup["match_key"], 2);
  // The fixture ended 0-1 with team 10 away, so the goals are turned round before the points are
  // worked out.
  EXPECT_EQ(cup["points"], 3);
  EXPECT_EQ(cup["goals_for"], 1);
  EXPECT_EQ(cup["goals_for_status"], "unconfirmed");
  EXPECT_EQ(cup["opponent_team_id_status"], "save_consistent");
  EXPECT_EQ(cup["match_key_status"], "save_consistent");
  EXPECT_EQ(cup["shots"], nullptr);
  EXPECT_EQ(cup["shots_status"], "unavailable");
  EXPECT_EQ(cup["average_player_rating"], nullptr);
  EXPECT_EQ(cup["lineup_positions_used"], nullptr);
  EXPECT_EQ(cup["minutes_by_position_group"], nullptr);
  // Null and not 0: without player rows, nobody can say that all played in their natural
  // positions.
  EXPECT_EQ(cup["out_of_natural_position_count"], nullptr);
  EXPECT_EQ(cup["out_of_natural_position_status"], "unavailable");
  EXPECT_EQ(cup["opponent_league_position"], nullptr);
  // The columns exist even where nothing could be computed, so a row has the same shape with or
  // without statistics.
  for (auto d : DERIVED) EXPECT_EQ(cup[std::string(d) + "_status"], "unavailable") << d;
}

TEST_F(TeamMatchesBuild, WithoutNaturalPositionsTheCountIsUnknown) {
  // An empty map means that no natural position is known at all. A count of 0 would wrongly claim
  // that everyone played in place.
  natural.clear();
  const auto rows = build("2026-11-01");
  EXPECT_EQ(rows[1]["out_of_natural_position_count"], nullptr);
  EXPECT_EQ(rows[1]["out_of_natural_position_status"], "unavailable");
}

TEST_F(TeamMatchesBuild, WritesTheHeaderAndRows) {
  ScratchDir dir;
  const auto rows = build("2026-11-01");
  // The test never creates the "out" folder, so the writer has to make it.
  write_rows_csv(dir / "out" / "team_matches.csv", team_match_columns(), rows);
  const std::string text = testing::read_text(dir / "out" / "team_matches.csv");
  // rfind with start position 0 matches only at the very beginning, so this asks whether the text
  // starts with the byte order mark and these columns.
  ASSERT_EQ(text.rfind("\xEF\xBB\xBFmatch_key,date,competition_id,team_id,team_slot,venue,", 0), 0u);
  // The cup row as written: nulls become empty cells, and the played flag is spelled True and
  // lands at index 16, as ColumnList demands.
  EXPECT_NE(text.find("\r\n2,2026-08-16,100,10,0,away,30,,1,0,3,,,,,unavailable,True,"), std::string::npos);
}

// Wide and narrow tables are made into text in chunks of different row counts; every row comes out
// once, in order, with the named columns only (a column the table lacks stays empty).
TEST(TeamTables, TableRowsWrittenInOrderWhateverTheWidth) {
  const std::pair<size_t, size_t> shapes[] = {{3, 3000}, {1500, 600}};  // columns, rows
  for (const auto& [width, count] : shapes) {
    SCOPED_TRACE(width);
    std::vector<std::string> columns;
    for (size_t c = 0; c < width; ++c) columns.push_back(std::to_string(c).insert(0, 1, 'c'));
    CompactTable rows(columns);
    std::vector<Cell> cells(width);
    std::string expected = "\xEF\xBB\xBF";
    // The last column comes first, then a name the table does not have, then the first column.
    // This shows that cells are looked up by name and not by place.
    std::vector<std::string> wanted = {columns.back(), "missing", columns.front()};
    expected.append(columns.back()).append(",missing,").append(columns.front()).append("\r\n");
    for (size_t r = 0; r < count; ++r) {
      for (size_t c = 0; c < width; ++c) cells[c] = Cell::integer(static_cast<int64_t>(r * 10 + c % 10));
      // Text goes through the table's own text() to become a cell. Column 0 is replaced anew for
      // each row, since the loop above has just put a number there.
      cells[0] = rows.text("row " + std::to_string(r));
      rows.append_row(cells);
      // The last column holds r * 10 plus its index modulo 10. For row 7 that is 72 with 3 columns
      // and 79 with 1500, so the narrow line reads "72,,row 7". A lost, repeated or swapped row
      // would change the text.
      expected.append(std::to_string(r * 10 + (width - 1) % 10)).append(",,row ").append(std::to_string(r)).append("\r\n");
    }
    ScratchDir dir;
    write_rows_csv(dir / "rows.csv", wanted, rows);
    EXPECT_EQ(testing::read_text(dir / "rows.csv"), expected);
  }
}

}  // namespace
}  // namespace fmk::diagnosis
