/*
 * Checks how team match rows and player position rows are built from reader records held in a
 * CompactTable and from fixtures held as JSON. A record is one side of a match. The build looks
 * for its fixture by teams, score and competition name, settles some ambiguous records by the
 * order of their keys, and takes the against values from the other side with the same key. The
 * position rows take match key, competition and date from the built statistics, so the statistics
 * have to be built first. Expected results are written as JSON cells, join counts or whole file
 * texts.
 */
#include "fm_kestry/adapters/fm27_match_stats.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

using testing::ScratchDir;

// The names here have to agree with the keys that side() writes. A build looks its input columns
// up by name and raises KeyError for one that is absent, as MissingRecordFieldRaises shows.
const std::vector<std::string> kRecordColumns = {
    "record_key", "competition_name", "home_team_id", "away_team_id", "home_goals",     "away_goals", "side",
    "team_id",    "opponent_team_id", "players_recorded", "totals",   "missing_counts", "players"};

// One side of a match; the other side of the same match shares the key.
Json side(const std::string& key, const std::string& competition, int64_t home, int64_t away, Json home_goals,
          Json away_goals, int side_no, Json totals = Json::object(), Json players = Json::array()) {
  // Side 0 is the home team and side 1 the away team, so team_id and opponent_team_id swap with
  // side_no while the home and away fields stay the same. For teams 1 and 2, side 1 gives team_id
  // 2 and opponent_team_id 1. players_recorded is taken from the array, so the two cannot
  // disagree.
  return Json{{"record_key", key},
              {"competition_name", competition},
              {"home_team_id", home},
              {"away_team_id", away},
              {"home_goals", home_goals},
              {"away_goals", away_goals},
              {"side", side_no},
              {"team_id", side_no == 0 ? home : away},
              {"opponent_team_id", side_no == 0 ? away : home},
              {"players_recorded", players.size()},
              {"totals", totals},
              {"missing_counts", Json::object()},
              {"players", players}};
}

// Rows keep the order of the list, and the tests rely on that when they address built rows by
// number.
CompactTable records_of(const std::vector<Json>& rows) {
  CompactTable t(kRecordColumns);
  for (const auto& r : rows) t.append_json_row(r);
  return t;
}

// The id is JSON so that a test can give a number or a text key. Null goals stand for a fixture
// that has no score yet, which the join treats differently from a score of 0.
Json fixture(Json id, const std::string& date, int64_t comp, const std::string& comp_name, int64_t home, int64_t away,
             Json hg, Json ag) {
  return Json{{"id", id},           {"date", date}, {"competition_id", comp}, {"competition_name", comp_name},
              {"home_team_id", home}, {"away_team_id", away}, {"home_goals", hg}, {"away_goals", ag}};
}

// Going through JSON lets one comparison cover null, number and text, and keeps the number 900
// distinct from the text "900".
Json cell(const CompactTable& t, size_t row, const std::string& col) { return t.at(row, col).to_json(); }

// Returns -1 for a key that is not listed, so a test can tell an entry that is present with count
// 0 from one that is absent.
int64_t count_of(const JoinCounts& counts, const std::string& key) {
  for (const auto& [k, v] : counts) {
    if (k == key) return v;
  }
  return -1;
}

// Pins the column order by the first name of each block. The status, evidence, raw and reason
// blocks each start with match_key and hold 38 columns: status runs from 45 to 82, evidence from
// 83 to 120, raw from 160 to 197 and reason from 198 to 235. The record text follows at 236, which
// makes 237. A new guarded column therefore moves several of these positions at once.
TEST(TeamMatchStatsColumns, BlocksInOrder) {
  const auto& cols = team_match_stats_columns();
  ASSERT_EQ(cols.size(), 237u);
  // A set drops duplicates, so equal sizes prove that no column name occurs twice.
  EXPECT_EQ(std::set<std::string>(cols.begin(), cols.end()).size(), cols.size());
  EXPECT_EQ(cols[0], "match_key");
  EXPECT_EQ(cols[12], "match_join_rule");
  EXPECT_EQ(cols[13], "goals_for");
  EXPECT_EQ(cols[44], "red_cards");
  EXPECT_EQ(cols[45], "match_key_status");
  EXPECT_EQ(cols[83], "match_key_evidence");
  EXPECT_EQ(cols[121], "xa");
  EXPECT_EQ(cols[160], "match_key_raw");
  EXPECT_EQ(cols[198], "match_key_reason");
  EXPECT_EQ(cols.back(), "reader_record_json");
}

// One record is joined against the listed fixtures. The first fields are the input; status, rule
// and the last three members are the cells expected in the resulting row.
struct JoinCase {
  const char* name;
  std::vector<Json> fixtures;
  std::string record_competition;
  Json home_goals, away_goals;
  const char* status;
  const char* rule;  // empty when unjoined
  Json match_key, date, competition_id;
};

// Each case joins the home side of record 900, team 1 against team 2. A scored fixture has to
// agree in teams and score, and the competition name decides between several that do. An unscored
// fixture is accepted only if it is the single one, the competition is known to be the same and
// the record itself has a score. Two equally good candidates give ambiguous rather than a pick.
TEST(TeamMatchStatsJoin, FirstPassRules) {
  const std::vector<JoinCase> cases = {
      {"league beats cup with the same score",
       {fixture(11, "2026-09-01", 224, "Premier", 1, 2, 2, 1), fixture(12, "2026-09-05", 639, "Cup", 1, 2, 2, 1)},
       "Premier", 2, 1, "matched", "matched", 11, "2026-09-01", 224},
      {"no competition name leaves two scored fits ambiguous",
       {fixture(11, "2026-09-01", 224, "Premier", 1, 2, 2, 1), fixture(12, "2026-09-05", 639, "Cup", 1, 2, 2, 1)},
       "", 2, 1, "ambiguous", "", "900", nullptr, nullptr},
      {"same pairing and score in two seasons",
       {fixture(11, "2025-09-01", 224, "Premier", 1, 2, 2, 1), fixture(31, "2026-09-01", 224, "Premier", 1, 2, 2, 1)},
       "Premier", 2, 1, "ambiguous", "", "900", nullptr, nullptr},
      {"one unscored fixture in the same competition",
       {fixture(11, "2026-09-01", 224, "Premier", 1, 2, nullptr, nullptr)},
       "Premier", 3, 0, "matched", "matched_unscored_fixture", 11, "2026-09-01", 224},
      {"unscored fixture under an unknown record competition",
       {fixture(11, "2026-09-01", 224, "Premier", 1, 2, nullptr, nullptr)},
       "", 3, 0, "unmatched", "", "900", nullptr, nullptr},
      {"unscored fixture but the record has no score",
       {fixture(11, "2026-09-01", 224, "Premier", 1, 2, nullptr, nullptr)},
       "Premier", nullptr, 0, "unmatched", "", "900", nullptr, nullptr},
      {"two unscored fixtures", {fixture(11, "2026-09-01", 224, "Premier", 1, 2, nullptr, nullptr),
                                 fixture(12, "2026-10-01", 224, "Premier", 1, 2, nullptr, nullptr)},
       "Premier", 3, 0, "ambiguous", "", "900", nullptr, nullptr},
      {"reversed pairing is no candidate", {fixture(11, "2026-09-01", 224, "Premier", 2, 1, 2, 1)},
       "Premier", 2, 1, "unmatched", "", "900", nullptr, nullptr},
      {"score differs", {fixture(11, "2026-09-01", 224, "Premier", 1, 2, 0, 0)},
       "Premier", 2, 1, "unmatched", "", "900", nullptr, nullptr},
      // Beyond 64 bits: still a score, so the fixture is no unscored candidate either.
      {"absurd fixture score", {fixture(11, "2026-09-01", 224, "Premier", 1, 2, "1e300", 1)},
       "Premier", 2, 1, "unmatched", "", "900", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only one side is given, so the join has to work without the opponent's record.
    const auto records = records_of({side("900", c.record_competition, 1, 2, c.home_goals, c.away_goals, 0)});
    const auto built = build_team_match_stats(records, c.fixtures);
    const auto& rows = built.rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cell(rows, 0, "match_join_status"), c.status);
    // The test reads the first character of the rule: an empty text means that no rule is expected
    // and the cell has to be null.
    EXPECT_EQ(cell(rows, 0, "match_join_rule"), *c.rule ? Json(c.rule) : Json(nullptr));
    // A joined row carries the fixture's id, here the number 11. Without a join the record key
    // stands in as the text "900", so the JSON type shows where the key came from.
    EXPECT_EQ(cell(rows, 0, "match_key"), c.match_key);
    EXPECT_EQ(cell(rows, 0, "date"), c.date);
    EXPECT_EQ(cell(rows, 0, "competition_id"), c.competition_id);
    // The date's status follows from the date: a row without a joined fixture has no date and must
    // say unavailable.
    EXPECT_EQ(cell(rows, 0, "date_status"), c.date.is_null() ? "unavailable" : "save_consistent");
  }
}

// Both fixtures have the same teams and the same 2-1 score, so only the competition can tell them
// apart.
TEST(TeamMatchStatsJoin, CompetitionNamesAndKeysFromAlternatives) {
  // The fixture names its competition only through the id map; its key and score use other names.
  const std::vector<Json> fixtures = {
      Json{{"fixture_id", "F-1"}, {"date", "2026-09-01"}, {"competition_id", 224}, {"competition_name", ""},
           {"home_team_id", 1}, {"away_team_id", 2}, {"home_score", 2}, {"away_score", 1}},
      Json{{"date", "2026-09-05"}, {"competition_id", 639}, {"competition_name", "Cup"}, {"home_team_id", 1},
           {"away_team_id", 2}, {"home_score", 2}, {"away_score", 1}},
  };
  // The map is keyed by the competition id as text. It gives id 224 the name Premier, which the
  // first fixture leaves empty, so that record 900 finds it.
  const CompetitionNames names = {{"224", "Premier"}};
  const auto records = records_of({side("900", "Premier", 1, 2, 2, 1, 0), side("901", "Cup", 1, 2, 2, 1, 0)});
  const auto built = build_team_match_stats(records, fixtures, &names);
  EXPECT_EQ(cell(built.rows, 0, "match_key"), "F-1");
  EXPECT_EQ(cell(built.rows, 0, "competition_id"), 224);
  // No key on the cup fixture: the record key stands in.
  EXPECT_EQ(cell(built.rows, 1, "match_key"), "901");
  // The match key fell back to the record key, yet the competition id still comes from the
  // fixture. The record is joined even though its fixture has no key.
  EXPECT_EQ(cell(built.rows, 1, "competition_id"), 639);
}

// Checks the second pass, which uses the dates of joined neighbours to choose among candidates the
// first pass left ambiguous. The middle record scored 2-2 while both of its fixtures are unscored,
// so the first pass cannot decide. The window from 2026-08-10 to 2026-09-01 holds 2026-08-20 but
// not 2027-02-20, which leaves fixture 2.
TEST(TeamMatchStatsJoin, RecordOrderRescue) {
  // Keys 100 and 300 are joined on 2026-08-10 and 2026-09-01; key 200 has two unscored candidates
  // of which only one lies between those dates.
  std::vector<Json> fixtures = {
      fixture(1, "2026-08-10", 224, "Premier", 1, 2, 1, 0),
      fixture(2, "2026-08-20", 224, "Premier", 3, 4, nullptr, nullptr),
      fixture(3, "2026-09-01", 224, "Premier", 5, 6, 0, 0),
      fixture(4, "2027-02-20", 224, "Premier", 3, 4, nullptr, nullptr),
  };
  // The record under test is the second in each list, because the checks below read row 1.
  struct Case {
    const char* name;
    std::vector<Json> records;
    const char* status;
  };
  // The rescue needs a joined record on both sides and a key made of digits only. With either
  // missing the row stays ambiguous, even though the fixtures are the same in each case.
  const std::vector<Case> cases = {
      {"between two joined records", {side("100", "Premier", 1, 2, 1, 0, 0), side("200", "Premier", 3, 4, 2, 2, 0),
                                      side("300", "Premier", 5, 6, 0, 0, 0)},
       "matched"},
      {"no joined record after it", {side("100", "Premier", 1, 2, 1, 0, 0), side("200", "Premier", 3, 4, 2, 2, 0)},
       "ambiguous"},
      {"key not all digits", {side("100", "Premier", 1, 2, 1, 0, 0), side("2x0", "Premier", 3, 4, 2, 2, 0),
                              side("300", "Premier", 5, 6, 0, 0, 0)},
       "ambiguous"},
      // As text "1000" < "150" < "20" would put the window the wrong way round.
      {"keys compare as numbers, not text", {side("20", "Premier", 1, 2, 1, 0, 0), side("150", "Premier", 3, 4, 2, 2, 0),
                                             side("1000", "Premier", 5, 6, 0, 0, 0)},
       "matched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = build_team_match_stats(records_of(c.records), fixtures);
    EXPECT_EQ(cell(built.rows, 1, "match_join_status"), c.status);
    if (std::string(c.status) == "matched") {
      EXPECT_EQ(cell(built.rows, 1, "match_join_rule"), "matched_by_record_order");
      EXPECT_EQ(cell(built.rows, 1, "date"), "2026-08-20");
      EXPECT_EQ(cell(built.rows, 1, "match_key"), 2);
      // The rescued side leaves the ambiguous count and is counted under its new rule, so no side
      // is counted twice.
      EXPECT_EQ(count_of(built.join_counts, "ambiguous"), 0);
      EXPECT_EQ(count_of(built.join_counts, "matched_by_record_order"), 1);
    }
  }
}

// Counts are per team side, not per match. Record 10 has no fixture and adds two unmatched, record
// 11 meets an unscored fixture and adds two under that rule, and record 12 is given with one side
// only and adds one matched.
TEST(TeamMatchStatsJoin, CountsTeamSidesInOrderOfFirstUse) {
  const std::vector<Json> fixtures = {fixture(1, "2026-08-10", 224, "Premier", 1, 2, nullptr, nullptr),
                                      fixture(2, "2026-08-11", 224, "Premier", 3, 4, 1, 1)};
  const auto records = records_of({side("10", "Premier", 7, 8, 0, 0, 0), side("10", "Premier", 7, 8, 0, 0, 1),
                                   side("11", "Premier", 1, 2, 2, 0, 0), side("11", "Premier", 1, 2, 2, 0, 1),
                                   side("12", "Premier", 3, 4, 1, 1, 1)});
  const auto built = build_team_match_stats(records, fixtures);
  // The three basic outcomes come first, even at zero and although the matched side is last in the
  // input. Other rules are appended after them as they first occur.
  const JoinCounts expected = {{"matched", 1}, {"ambiguous", 0}, {"unmatched", 2}, {"matched_unscored_fixture", 2}};
  EXPECT_EQ(built.join_counts, expected);
}

// Builds both sides of one match without fixtures and checks three things: reader totals renamed
// to columns, against values taken from the opponent's row, and the companion status, evidence,
// raw and reason cells.
TEST(TeamMatchStatsRows, ValuesStatusesAndAgainstColumns) {
  // Several totals appear under another column name: fouls_made as fouls, tackles_completed as
  // tackles_won, headers_won as aerials_won and expected_assists as xa.
  const Json home_totals = {{"expected_goals", 1.75}, {"shots", 14}, {"shots_on_target", 6}, {"fouls_made", 11},
                            {"tackles_completed", 17}, {"headers_won", 9}, {"expected_assists", 1.1},
                            {"saves_held", 2}, {"distance_km", 108.4}};
  // shots_on_target is left out on purpose. The home row's shots_on_target_against then has to be
  // null and unavailable, not 0.
  const Json away_totals = {{"expected_goals", 0.4}, {"shots", 5}, {"fouls_made", 13}};
  auto home = side("77", "Lïga", 1, 2, 3, 1, 0, home_totals);
  // The keys are given out of alphabetical order, while the record text expected at the end has
  // crosses before shots. That text also leaves out the players array, though players_recorded
  // stays in.
  home["missing_counts"] = {{"shots", 0}, {"crosses", 22}};
  const auto records = records_of({home, side("77", "Lïga", 1, 2, 3, 1, 1, away_totals)});
  // With no fixtures both rows are unmatched, yet match_key is still filled from the record key
  // and its status is save_consistent.
  const auto built = build_team_match_stats(records, std::vector<Json>{});
  const auto& rows = built.rows;

  struct Expect {
    size_t row;
    const char* column;
    Json value;
  };
  // Goals turn with the side: the 3-1 score reads 3 for and 1 against in row 0, and 1 for and 3
  // against in row 1. Before any guarding the raw and reason cells are null.
  const std::vector<Expect> expected = {
      {0, "venue", "home"},         {1, "venue", "away"},
      {0, "goals_for", 3},          {0, "goals_against", 1},
      {1, "goals_for", 1},          {1, "goals_against", 3},
      {0, "xg_for", 1.75},          {0, "fouls", 11},
      {0, "tackles_won", 17},       {0, "aerials_won", 9},
      {0, "distance_km", 108.4},    {0, "xa", 1.1},
      {0, "saves_held", 2},         {0, "saves_held_status", "save_consistent"},
      {0, "xa_evidence", std::string(EVIDENCE)},
      {0, "npxg", nullptr},         {0, "npxg_status", "unavailable"},
      {0, "xg_against", 0.4},       {0, "shots_against", 5},
      {0, "shots_on_target_against", nullptr},
      {0, "shots_on_target_against_status", "unavailable"},
      {1, "xg_against", 1.75},      {1, "shots_against", 14},
      {1, "shots_on_target_against", 6},
      {1, "shots_on_target_against_status", "save_consistent"},
      {0, "possession_pct", nullptr}, {0, "possession_pct_status", "unavailable"},
      {0, "red_cards_status", "unavailable"},
      {0, "match_key", "77"},       {0, "match_key_status", "save_consistent"},
      {0, "team_id_evidence", std::string(EVIDENCE)},
      {0, "shots_raw", nullptr},    {0, "shots_reason", nullptr},
      {0, "match_join_status", "unmatched"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.column) + " row " + std::to_string(e.row));
    EXPECT_EQ(cell(rows, e.row, e.column), e.value);
  }
  // Sorted keys at every level, non-ASCII escaped, ", " and ": ".
  EXPECT_EQ(cell(rows, 0, "reader_record_json"),
            "{\"away_goals\": 1, \"away_team_id\": 2, \"competition_name\": \"L\\u00efga\", \"home_goals\": 3, "
            "\"home_team_id\": 1, \"missing_counts\": {\"crosses\": 22, \"shots\": 0}, \"opponent_team_id\": 2, "
            "\"players_recorded\": 0, \"record_key\": \"77\", \"side\": 0, \"team_id\": 1, \"totals\": "
            "{\"distance_km\": 108.4, \"expected_assists\": 1.1, \"expected_goals\": 1.75, \"fouls_made\": 11, "
            "\"headers_won\": 9, \"saves_held\": 2, \"shots\": 14, \"shots_on_target\": 6, \"tackles_completed\": "
            "17}}");
}

// Rows made a few at a time, into a table of some of the columns, are the rows of the whole table:
// against values come from the opponent's side even when it falls in another range.
TEST(TeamMatchStatsRows, PiecesMatchTheWholeTable) {
  auto totals = [](double xg, int64_t shots) { return Json{{"expected_goals", xg}, {"shots", shots}}; };
  const std::vector<Json> fixtures = {fixture(5, "2026-08-10", 224, "Premier", 1, 2, 2, 0)};
  // The two sides of each match lie three rows apart: 0 and 3, 1 and 4, 2 and 5. A range such as
  // rows 0 to 2 therefore never holds an opponent, and the against values have to be found across
  // the whole table. Row 5 has null totals, to show that a side without figures is tolerated.
  const auto records = records_of({side("20", "Premier", 1, 2, 2, 0, 0, totals(1.5, 12)),
                                   side("21", "Premier", 3, 4, 1, 1, 0, totals(0.9, 8)),
                                   side("22", "Premier", 5, 6, 0, 3, 1, totals(2.2, 15)),
                                   side("20", "Premier", 1, 2, 2, 0, 1, totals(0.3, 4)),
                                   side("21", "Premier", 3, 4, 1, 1, 1, totals(1.1, 9)),
                                   side("22", "Premier", 5, 6, 0, 3, 0, Json())});
  const auto whole = build_team_match_stats(records, fixtures);
  // Joining is done for the whole input up front, so the counts are complete before a single row
  // has been appended.
  const TeamMatchStatsRows source(records, fixtures);
  ASSERT_EQ(source.size(), records.size());
  EXPECT_EQ(source.join_counts(), whole.join_counts);

  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::vector<size_t>> pieces;  // listed rows; ranges when a piece is {from, to, npos}
  };
  // The largest size_t cannot be a real row number here, so it can mark a piece as a range. The
  // list {5, 0, 2} also has three entries but is read as rows, since its last entry is not the
  // marker.
  constexpr size_t kRange = static_cast<size_t>(-1);
  const std::vector<Case> cases = {
      {"file columns in two ranges", team_match_stats_columns(), {{0, 3, kRange}, {3, 6, kRange}}},
      {"value columns, one range", team_match_value_columns(), {{0, 6, kRange}}},
      {"listed rows out of order", team_match_stats_table_columns(), {{4, 1}, {5, 0, 2}, {3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompactTable out(c.columns);
    // Records which source row each output row should be, in the order of appending. Output row r
    // is then compared with row order[r] of the whole table.
    std::vector<size_t> order;
    for (const auto& piece : c.pieces) {
      if (piece.size() == 3 && piece[2] == kRange) {
        // The end of a range is exclusive, so {0, 3} and {3, 6} together give the six rows with
        // none repeated.
        source.append(piece[0], piece[1], out);
        for (size_t i = piece[0]; i < piece[1]; ++i) order.push_back(i);
      } else {
        source.append(piece, out);
        order.insert(order.end(), piece.begin(), piece.end());
      }
    }
    ASSERT_EQ(out.size(), order.size());
    for (size_t r = 0; r < order.size(); ++r) {
      for (const auto& col : c.columns) {
        EXPECT_EQ(cell(out, r, col), cell(whole.rows, order[r], col)) << col << " row " << r;
      }
    }
  }
  // Fixed numbers guard against both ways of building being wrong alike. Row 0 gets the 4 shots of
  // row 3, row 2 gets null because row 5 has no totals, and row 5 still gets the 2.2 of row 2.
  EXPECT_EQ(cell(whole.rows, 0, "shots_against"), 4);
  EXPECT_EQ(cell(whole.rows, 2, "shots_against"), nullptr);
  EXPECT_EQ(cell(whole.rows, 5, "xg_against"), 2.2);
  // A target table with an unknown column has to raise instead of being filled with nulls, which
  // would hide a misspelt name.
  CompactTable foreign({"match_key", "not_a_column"});
  EXPECT_THROW(source.append(0, 1, foreign), KeyError);
}

// The table has no rows, so the error has to come from checking the columns and not from reading a
// cell. competition_name is among several absent columns, and it is the one the message must name,
// in quotes.
TEST(TeamMatchStatsRows, MissingRecordFieldRaises) {
  CompactTable t({"record_key", "home_team_id"});
  try {
    build_team_match_stats(t, std::vector<Json>{});
    // Reached only if the build did not throw. FAIL also returns from the test, so a missing
    // exception cannot pass unnoticed.
    FAIL() << "expected a KeyError";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'competition_name'");
  }
}

// Five sides with three players each would give 15 rows. Record 6 is listed as guarded and its two
// sides take away 6, which leaves 9. The exclusion counts records, not sides or players, and so is
// 1.
TEST(TeamMatchPositions, BlocksOfUnguardedRecords) {
  // The three players cover a non-zero mask, a zero mask and no mask at all. Only the first counts
  // as started; for the third the mask cell is null while started is false.
  const Json players = Json::array({Json{{"position_mask", 1024}, {"person_ref", 501}, {"passes_attempted", 40}},
                                    Json{{"position_mask", 0}, {"person_ref", 502}, {"passes_attempted", 3}},
                                    Json{{"person_ref", 503}, {"passes_attempted", 0}}});
  const auto records = records_of({side("5", "Premier", 1, 2, 1, 0, 0, Json::object(), players),
                                   side("5", "Premier", 1, 2, 1, 0, 1, Json::object(), players),
                                   side("6", "Premier", 3, 4, 0, 0, 0, Json::object(), players),
                                   side("6", "Premier", 3, 4, 0, 0, 1, Json::object(), players),
                                   side("7", "Premier", 1, 3, 0, 0, 1, Json::object(), players)});
  const std::vector<Json> fixtures = {fixture("M5", "2026-09-01", 224, "Premier", 1, 2, 1, 0)};
  const auto stats = build_team_match_stats(records, fixtures);
  // The statistics rows supply the match key, competition and date, so they have to be built from
  // the same records.
  const auto positions = build_team_match_positions(records, stats.rows, {"6"});
  EXPECT_EQ(positions.guarded_records_excluded, 1);
  EXPECT_EQ(positions.row_count, 9);
  const auto& rows = positions.rows;
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows.row_json(0), (Json{{"match_key", "M5"}, {"record_key", "5"}, {"competition_id", 224},
                                    {"date", "2026-09-01"}, {"team_id", 1}, {"opponent_team_id", 2},
                                    {"side", "home"}, {"head_index", 0}, {"person_ref", 501},
                                    {"person_ref_status", "unconfirmed"}, {"position_mask", 1024},
                                    {"position_mask_status", "save_consistent"}, {"started", true},
                                    {"passes_attempted", 40}}));
  EXPECT_EQ(cell(rows, 1, "started"), false);
  EXPECT_EQ(cell(rows, 2, "started"), false);
  EXPECT_EQ(cell(rows, 2, "position_mask"), nullptr);
  EXPECT_EQ(cell(rows, 3, "side"), "away");
  // head_index starts again at 0 for each side: rows 0 to 2 are the home players of record 5 and
  // row 3 is its first away player.
  EXPECT_EQ(cell(rows, 3, "head_index"), 0);
  // Record 7 has no joined fixture: its own key, no competition or date.
  EXPECT_EQ(cell(rows, 6, "match_key"), "7");
  EXPECT_EQ(cell(rows, 6, "date"), nullptr);
}

// Written straight from the records, the file holds the bytes of the built table written whole, and
// the same counts, whatever the number of records.
TEST(TeamMatchPositions, WrittenStraightFromTheRecordsAsTheBuiltTable) {
  // The text reference holds a comma, quotes and a non-ASCII letter, and one figure is a fraction,
  // so both ways of writing have to agree on quoting, encoding and number format.
  const Json players = Json::array({Json{{"position_mask", 1024}, {"person_ref", "Ö, \"5\""}, {"passes_attempted", 40}},
                                    Json{{"position_mask", 0}, {"person_ref", 502}, {"passes_attempted", 3.5}}});
  std::vector<Json> sides;
  // Gives 1400 sides. Every fifth match has an empty player list, so sides that add no rows are
  // spread through the input.
  for (int m = 0; m < 700; ++m)
    for (int s : {0, 1})
      sides.push_back(side(std::to_string(m), "Premier", 1 + s, 2 - s, m % 3, 0, s, Json::object(),
                           m % 5 ? players : Json::array()));
  const auto records = records_of(sides);
  const std::vector<Json> fixtures = {fixture("M5", "2026-09-01", 224, "Premier", 1, 2, 1, 0)};
  const auto stats = build_team_match_stats(records, fixtures);
  ScratchDir dir;
  const auto built = build_team_match_positions(records, stats.rows, {"6", "650"});
  write_team_match_positions(built.rows, dir / "built.csv");
  const auto streamed = write_team_match_positions(records, stats.rows, {"6", "650"}, dir / "streamed.csv");
  EXPECT_EQ(testing::read_text(dir / "streamed.csv"), testing::read_text(dir / "built.csv"));
  EXPECT_EQ(streamed.row_count, built.row_count);
  // Record 650 has no players, since 650 is a multiple of 5, but it still counts as excluded. The
  // figure is the number of guarded records met, not of rows lost.
  EXPECT_EQ(streamed.guarded_records_excluded, 2);
}

// Guards the built rows once and twice, writes both, and requires the same bytes. Rows that have
// already been guarded may therefore be passed through again without losing their raw values.
TEST(TeamMatchStatsFiles, WritersKeepColumnsAndGuardingTwiceGivesSameBytes) {
  ScratchDir dir;
  const Json config = {{"limits",
                        {{"shots_per_team_match_max", 40},
                         {"shots_on_target_per_team_match_max", 15},
                         {"percentage_min", 0},
                         {"percentage_max", 100}}}};
  // The 45 shots of the first side exceed the configured limit of 40. Its opponent has a plausible
  // 10, and match 2 has a plausible 9.
  const auto records = records_of({side("1", "Premier", 1, 2, 2, 0, 0, {{"shots", 45}, {"expected_goals", 2.5}}),
                                   side("1", "Premier", 1, 2, 2, 0, 1, {{"shots", 10}, {"xyz", 1}}),
                                   side("2", "Premier", 3, 4, 1, 1, 0, {{"shots", 9}, {"expected_goals", 0.9}})});
  const auto built = build_team_match_stats(records, std::vector<Json>{});
  const auto once = diagnosis::guard_rows(built.rows, &config);
  const auto twice = diagnosis::guard_rows(once, &config);
  write_team_match_stats(once, dir / "a" / "team_match_stats.csv");
  write_team_match_stats(twice, dir / "b" / "team_match_stats.csv");
  const std::string a = testing::read_text(dir / "a" / "team_match_stats.csv");
  EXPECT_EQ(a, testing::read_text(dir / "b" / "team_match_stats.csv"));

  // Searching backwards from position 0 can only succeed at the very start, so this is a test for
  // a prefix: the UTF-8 byte order mark and then the first columns.
  ASSERT_EQ(a.rfind("\xEF\xBB\xBFmatch_key,_record_key,date,", 0), 0u);
  // Cells are read as text so that the checks see what was written, without numbers being
  // converted on the way.
  const auto back = read_csv(dir / "a" / "team_match_stats.csv", CsvCells::TextAlways);
  EXPECT_EQ(back.columns(), team_match_stats_columns());
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back.at(0, "shots_raw").text(), "45");
  EXPECT_EQ(back.at(0, "shots_status").text(), "implausible");
  // Row 1 has plausible shots of its own but belongs to the same match as the 45, and its join
  // status is marked as well. Row 2, from another match, keeps its value.
  EXPECT_EQ(back.at(1, "match_join_status").text(), "implausible");
  EXPECT_EQ(back.at(2, "shots").text(), "9");

  // Record 1 is left out as guarded and record 2 has no players, so no rows remain. The file must
  // still carry the byte order mark and the full header line.
  const auto positions = build_team_match_positions(records, once, {"1"});
  write_team_match_positions(positions.rows, dir / "team_match_positions.csv");
  EXPECT_EQ(testing::read_text(dir / "team_match_positions.csv"),
            "\xEF\xBB\xBFmatch_key,record_key,competition_id,date,team_id,opponent_team_id,side,head_index,"
            "person_ref,person_ref_status,position_mask,position_mask_status,started,passes_attempted\r\n");
}

}  // namespace
}  // namespace fmk::adapters
