// The import's match files over small hand-made reader tables and match records.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/adapters/fm27_import_matches.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/paths.hpp"
#include "fmsave/writer.hpp"
#include "support/scratch.hpp"
#include "support/tables.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::EnvGuard;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// A table over a JSON array of records.
CompactTable table(const Json& rows, std::vector<std::string> cols = {}) {
  // The iterator pair turns the JSON array into the plain vector of records that table_of takes;
  // cols is passed on as given.
  return testing::table_of(std::vector<Json>(rows.begin(), rows.end()), std::move(cols));
}

// Every cell is read as text, so expectations below compare with "2" and not 2, and an empty cell
// is "" and not null.
std::vector<Json> csv_rows(const fs::path& path) { return read_csv_records(path, CsvCells::TextAlways); }

// Takes the names from the table's columns, not from a record, so it also works for a file that
// has a header and no rows.
std::vector<std::string> csv_header(const fs::path& path) { return read_csv(path).columns(); }

TEST(ImportMatches, TeamReputationsNeedOneValuePreferringFirstTeamRows) {
  // Team 1 has two different values, but its slot-0 row takes precedence and gives 5000. Team 2
  // has no slot-0 row, so its two equal values are enough. In team 5 the real 0.0 gets no
  // preference, so 9 and 8 stand against each other and no value results.
  std::vector<ReputationSource> rows = {
      {Scalar(1), Scalar(0), Scalar(5000)},       {Scalar(1), Scalar(1), Scalar(100)},   // slot 0 decides
      {Scalar(2), Scalar(1), Scalar(300)},        {Scalar(2), Scalar(2), Scalar(300)},   // no slot-0 rows
      {Scalar(3), Scalar(0), Scalar(10)},         {Scalar(3), Scalar(0), Scalar(11)},    // disagreement
      {Scalar(4), Scalar(0), Scalar()},           {Scalar(), Scalar(0), Scalar(7)},      // nothing to use
      {Scalar(5), Scalar::real(0.0), Scalar(9)},  {Scalar(5), Scalar(1), Scalar(8)},     // "0.0" is no slot 0
  };
  auto reps = team_reputations(rows);
  // Teams 3, 4 and 5 and the row without a team leave no entry at all, not an entry holding null.
  EXPECT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps.at("1").json(), 5000);
  EXPECT_EQ(reps.at("2").json(), 300);
}

// Holds one small save in memory and the input record that points into it. GoogleTest builds a new
// object for each test, so a test may change the tables or the input freely. The input keeps plain
// pointers, so whatever a test puts in their place must outlive the calls that use it.
class ImportMatchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // This setting lies outside the fixture object and would outlive it, so TearDown has to reset
    // it.
    paths::testing::set_install_root(fmk::testing::build_root());
    // The work folder (where a developer validation file lives) is a scratch one.
    env = std::make_unique<EnvGuard>("TAMSEL_DATA_DIR", data.path().string());
    // Ada and Bo belong to club 7, but Bo's team is found under team_uid since his team_id is
    // null. Cy plays for club 8 on loan from 7, which tests that the current club counts and not
    // the parent club.
    players = table(Json::parse(R"([
      {"uid": 1, "full_name": "Ada", "club_uid": 7, "team_id": 71, "team_slot": 0, "natural_positions": ["DC"]},
      {"uid": 2, "full_name": "Bo", "club_uid": 7, "team_id": null, "team_uid": 71, "team_slot": 0,
       "natural_positions": ["ST"]},
      {"uid": 3, "full_name": "Cy", "club_uid": 8, "team_id": 90, "team_slot": 0, "natural_positions": ["MC"],
       "loan_parent_club_uid": 7}
    ])"));
    // Indexes into the players table, here all three records, so it is up to the tested code to
    // drop Cy.
    rows = {0, 1, 2};
    // The gaps are deliberate: Ada's first match has no player name, a null fouls_made beside a
    // filled fouls, and yellow cards without a status. Bo's position is a bare number instead of a
    // record with label and raw. The last record belongs to competition 600, which is not among
    // the men's.
    pms = table(Json::parse(R"([
      {"player_uid": 1, "player_name": null, "date": "2026-08-16", "competition_id": 500, "opponent_team_id": 81,
       "has_stats": true, "position": {"label": "DC", "raw": 4}, "minutes": 90, "goals": 0, "assists": 0,
       "rating": 7.2, "fouls_made": null, "fouls": 2, "fouls_status": "verified", "yellow_cards": 1,
       "red_cards": 0, "red_cards_status": "verified", "substituted_off_minute": 80},
      {"player_uid": 2, "player_name": "Bo B", "date": "2026-08-16", "competition_id": 500, "opponent_team_id": 81,
       "has_stats": true, "position": 8192, "minutes": 90, "rating": 6.4},
      {"player_uid": 3, "player_name": "Cy", "date": "2026-08-16", "competition_id": 500, "opponent_team_id": 81,
       "position": {"label": "MC", "raw": 1024}},
      {"player_uid": 1, "player_name": "Ada", "date": "2026-08-20", "competition_id": 600, "opponent_team_id": 82,
       "position": {"label": "DC", "raw": 4}, "minutes": 90}
    ])"));
    // Fixture 11 has a score, fixture 12 is marked played but has no goals, and fixture 13 lies
    // outside the men's competitions. Fixture 12 is the one that a match record can give a score
    // to.
    fixtures = table(Json::parse(R"([
      {"id": 11, "date": "2026-08-16", "competition_id": 500, "competition_name": "Premier Division",
       "home_team_id": 71, "away_team_id": 81, "home_goals": 2, "away_goals": 1, "played": true,
       "extra": {"stadium": "Vale Park"}},
      {"id": 12, "date": "2026-08-23", "competition_id": 500, "competition_name": "Premier Division",
       "home_team_id": 82, "away_team_id": 71, "home_goals": null, "away_goals": null, "played": true,
       "extra": null},
      {"id": 13, "date": "2026-08-20", "competition_id": 600, "competition_name": "Women's League",
       "home_team_id": 71, "away_team_id": 82, "home_goals": 0, "away_goals": 0, "played": true, "extra": null}
    ])"));
    // The three teams of competition 500 state their place under three different keys: position,
    // league_position and rank.
    league_tables = table(Json::parse(R"([
      {"competition_id": 500, "rows": [{"team_id": 71, "position": 1, "played": 2, "goals_for": 4, "goals_against": 1},
                                        {"team_id": 81, "league_position": 2}, {"team_id": 82, "rank": 3}]},
      {"competition_id": 600, "rows": [{"team_id": 71, "position": 1}]}
    ])"));
    // Columns without rows: the season statistics table exists but has nothing to add.
    season = CompactTable({"player_uid", "team_id", "kind"});
    // The competition's database id 9500 is the key under which the names list holds its name.
    competitions = table(Json::parse(R"([{"competition_id": 500, "database_id": 9500}])"));
    names = {{"9500", "Premier Division"}};
    // The set holds ids in their text key form, so the number 500 has to go through id_key first.
    mens = {id_key(Json(500))};
    LeagueIdentity a;
    a.team_id = 71;
    a.league_id = 500;
    a.league_status = "resolved";
    identities.put(Scalar(71), a);
    // Team 82 is left out on purpose, so that a team without a reputation can be checked.
    reputations = {{Scalar(71), Scalar(0), Scalar(6100)}, {Scalar(81), Scalar(0), Scalar(4000)}};
    bits = PositionBits(load_position_bits());

    in.out_dir = dir.path();
    in.players = &players;
    in.player_rows = &rows;
    in.managed_club_uid = Scalar(7);
    in.managed_team_id = Scalar(71);
    in.mens_competitions = &mens;
    in.player_match_stats = &pms;
    in.fixtures = &fixtures;
    in.competitions = &competitions;
    in.league_tables = &league_tables;
    in.player_season_stats = &season;
    in.competition_names = &names;
    in.identities = &identities;
    // The explicit return type hands out the fixture's own vector; with a deduced one the lambda
    // would return a copy.
    in.reputation_rows = [this]() -> const std::vector<ReputationSource>& { return reputations; };
    in.fields = &fields;
    in.position_bits = &bits;
    in.game_date = "2026-09-01";
    in.save_sha256 = "abc";
    in.out = &log;
  }
  void TearDown() override { paths::testing::reset(); }

  // Two sides of the 2026-08-16 match and both sides of an unscored match that joins fixture 12.
  static std::string section(int home_shots = 14) {
    // The records are put into a table with the writer's own columns and encoded by the writer, so
    // the import reads a section in the real form and not one typed by hand. Being static, the
    // function can be called from a lambda that captures nothing.
    Json recs = Json::parse(R"([
      {"record_key": "100", "competition_name": "Premier Division", "home_team_id": 71, "away_team_id": 81,
       "home_goals": 2, "away_goals": 1, "side": 0, "team_id": 71, "opponent_team_id": 81, "players_recorded": 1,
       "totals": {"expected_goals": 1.5, "shots": 14, "shots_on_target": 6}, "missing_counts": {},
       "players": [{"position_mask": 4, "person_ref": 1, "passes_attempted": 40}]},
      {"record_key": "100", "competition_name": "Premier Division", "home_team_id": 71, "away_team_id": 81,
       "home_goals": 2, "away_goals": 1, "side": 1, "team_id": 81, "opponent_team_id": 71, "players_recorded": 0,
       "totals": {"expected_goals": 0.5, "shots": 6, "shots_on_target": 2}, "missing_counts": {}, "players": []},
      {"record_key": "101", "competition_name": "Premier Division", "home_team_id": 82, "away_team_id": 71,
       "home_goals": 0, "away_goals": 3, "side": 0, "team_id": 82, "opponent_team_id": 71, "players_recorded": 0,
       "totals": {"shots": 4}, "missing_counts": {}, "players": []},
      {"record_key": "101", "competition_name": "Premier Division", "home_team_id": 82, "away_team_id": 71,
       "home_goals": 0, "away_goals": 3, "side": 1, "team_id": 71, "opponent_team_id": 82, "players_recorded": 0,
       "totals": {"shots": 12}, "missing_counts": {}, "players": []}
    ])");
    // Replaces the shots of the home side of match 100, so a test can make that one side
    // implausible and leave match 101 as it is.
    recs[0]["totals"]["shots"] = home_shots;
    recs[1]["totals"]["shots_on_target"] = 2;
    CompactTable t(fmsave::team_match_columns());
    for (const auto& r : recs) t.append_json_row(r);
    return fmsave::encode_team_match_stats(t);
  }

  // dir receives the written files and data is the work folder. Members are destroyed in reverse
  // order, so env, declared after data, goes before the folder it names.
  ScratchDir dir, data;
  std::unique_ptr<EnvGuard> env;
  CompactTable players, pms, fixtures, league_tables, season, competitions;
  std::vector<size_t> rows;
  CompetitionNames names;
  std::unordered_set<std::string> mens;
  TeamLeagues identities;
  std::vector<ReputationSource> reputations;
  // The status given here for club_reputation is the one expected later in the reputation_status
  // column.
  Json fields = {{"club_reputation", {{"status", "save_consistent"}}}};
  PositionBits bits;
  std::ostringstream log;
  MatchFilesInput in;
  ImportRecord record;
};

TEST_F(ImportMatchFiles, MatchRowsKeepTheManagedPlayersOwnMenMatches) {
  std::vector<Json> out = match_position_rows(in);
  ASSERT_EQ(out.size(), 2u);  // the loaned-out player and the women's match are left out
  const Json& a = out[0];
  // The match record's own name is null, so this one comes from the player's full_name.
  EXPECT_EQ(a["player_name"], "Ada");
  EXPECT_EQ(a["team_id"], 71);
  EXPECT_EQ(a["raw_position_mask"], 4);
  // With fouls_made null, the value is taken from fouls and its status from fouls_status.
  EXPECT_EQ(a["fouls_made"], 2);
  EXPECT_EQ(a["fouls_made_status"], "verified");
  // The record has a yellow card count but no status for it, and such a value is reported as
  // unconfirmed.
  EXPECT_EQ(a["yellow_cards_status"], "unconfirmed");
  EXPECT_EQ(a["red_cards_status"], "verified");
  EXPECT_EQ(a["left_at_minute"], 80);
  EXPECT_TRUE(a["came_on_at_minute"].is_null());
  // Collects the keys in the order they are stored, so the comparison covers the column order as
  // well as the names.
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, std::vector<std::string>(MATCH_POSITION_ROW_COLUMNS.begin(), MATCH_POSITION_ROW_COLUMNS.end()));
  // A plain number is no enumeration: no mask, an undecodable position.
  const Json& b = out[1];
  EXPECT_EQ(b["team_id"], 71);
  EXPECT_TRUE(b["raw_position_mask"].is_null());
  EXPECT_EQ(b["position_status"], "unavailable");

  std::unordered_set<std::string> none;
  in.mens_competitions = &none;  // no men's competition known: no match is left out for it
  // Ada's match in competition 600 is back, which makes three. Cy stays out, because the club test
  // does not depend on the competitions.
  EXPECT_EQ(match_position_rows(in).size(), 3u);
  in.managed_club_uid = Scalar();
  EXPECT_TRUE(match_position_rows(in).empty());
}

TEST_F(ImportMatchFiles, WithoutASectionTheStatisticFilesAreHeadersAndStaleProductsGo) {
  // Plays the part of a product left by an earlier import. No section reader is set in this test,
  // so the file would describe positions that this run did not read.
  write_text(dir / "team_match_positions_meta.json", "{}\n");
  write_match_files(in, record);

  EXPECT_FALSE(fs::exists(dir / "team_match_positions_meta.json"));
  auto header = csv_header(dir / "team_match_stats.csv");
  // Both reputation columns come last, at 76 and 77 of 78, so a column added or moved before them
  // shows up here.
  ASSERT_EQ(header.size(), 78u);
  EXPECT_EQ(header[0], "match_key");
  EXPECT_EQ(header[38], "match_key_status");
  EXPECT_EQ(header[76], "reputation");
  EXPECT_EQ(header[77], "reputation_status");
  EXPECT_TRUE(csv_rows(dir / "team_match_stats.csv").empty());
  EXPECT_EQ(csv_header(dir / "team_match_positions.csv").size(), 14u);
  EXPECT_EQ(log.str(), "");

  // fixtures.csv: the men's fixtures as read, columns sorted.
  auto fx = csv_rows(dir / "fixtures.csv");
  ASSERT_EQ(fx.size(), 2u);
  EXPECT_EQ(csv_header(dir / "fixtures.csv"),
            (std::vector<std::string>{"away_goals", "away_team_id", "competition_id", "competition_name", "date",
                                      "extra", "home_goals", "home_team_id", "id", "played"}));
  // The nested record is written as JSON text with a space after the colon, unlike the compact
  // form that dump() gives.
  EXPECT_EQ(fx[0]["extra"], R"({"stadium": "Vale Park"})");

  auto lp = csv_rows(dir / "league_positions.csv");
  ASSERT_EQ(lp.size(), 3u);  // the women's table is not a men's competition
  // These two places were given as league_position and rank; both end up in the position column.
  EXPECT_EQ(lp[1]["position"], "2");
  EXPECT_EQ(lp[2]["position"], "3");

  // The managed team's one scored match, without team statistics.
  auto tm = csv_rows(dir / "team_matches.csv");
  // Fixture 12 also involves team 71 and is marked played, but without goals it does not count
  // here.
  ASSERT_EQ(tm.size(), 1u);
  EXPECT_EQ(tm[0]["goals_for"], "2");
  EXPECT_EQ(tm[0]["opponent_league_position"], "2");
  EXPECT_EQ(tm[0]["shots_status"], "unavailable");

  // No first team: no team_matches.csv, and the earlier one is removed.
  in.managed_team_id = Scalar();
  write_match_files(in, record);
  EXPECT_FALSE(fs::exists(dir / "team_matches.csv"));
}

TEST_F(ImportMatchFiles, WithoutMensCompetitionsNoFixtureOrTableIsKeptButEveryMatchRowIs) {
  std::unordered_set<std::string> none;
  in.mens_competitions = &none;
  write_match_files(in, record);
  // With no fixture kept there are no record keys to take columns from, so the header is a fixed
  // list of five, in its own order and not sorted.
  EXPECT_EQ(csv_header(dir / "fixtures.csv"),
            (std::vector<std::string>{"date", "competition_id", "home_team_id", "away_team_id", "played"}));
  EXPECT_TRUE(csv_rows(dir / "fixtures.csv").empty());
  EXPECT_TRUE(csv_rows(dir / "league_positions.csv").empty());
  EXPECT_EQ(csv_rows(dir / "match_positions.csv").size(), 3u);
  EXPECT_TRUE(csv_rows(dir / "team_matches.csv").empty());
}

TEST_F(ImportMatchFiles, SectionRowsAreJoinedGuardedAndScoresFilledOnlyInMemory) {
  // Setting the reader is what supplies a section. The 55 shots go to the home side of match 100.
  in.read_section = [] { return std::optional<std::string>(section(55)); };
  write_match_files(in, record);

  // The join counts are for team records, two to a match: matched=2 is match 100 with fixture 11,
  // and the other two are match 101 with the scoreless fixture 12. The one player entry sits in
  // the home side with 55 shots, and with that record excluded no position row is left.
  EXPECT_EQ(log.str(),
            "match_stats_cfg records: 4; team rows: 4; fixture joins: matched=2, ambiguous=0, unmatched=0, "
            "matched_unscored_fixture=2\n"
            "team_match_positions rows: 0; guarded records excluded: 1\n");
  Json meta = load_json_file(dir / "team_match_positions_meta.json");
  EXPECT_EQ(meta.dump(), R"({"decoded_records":4,"team_stats_rows":4,"rows":0,"guarded_records_excluded":1})");

  auto stats = csv_rows(dir / "team_match_stats.csv");
  ASSERT_EQ(stats.size(), 4u);
  // 55 shots: the home side is closed and the opponent's against values derived from it too.
  EXPECT_EQ(stats[0]["shots"], "");
  EXPECT_EQ(stats[0]["shots_raw"], "55");
  EXPECT_EQ(stats[0]["shots_status"], "implausible");
  EXPECT_EQ(stats[1]["shots_against"], "");
  EXPECT_EQ(stats[1]["shots_against_status"], "implausible");
  // A plausible match keeps every value unmarked.
  for (size_t i : {2u, 3u}) {
    for (const auto& [key, value] : stats[i].items()) {
      // The size test must come first: size() is unsigned, so for a shorter key the subtraction
      // would wrap and compare would throw out_of_range.
      if (key.size() > 7 && key.compare(key.size() - 7, 7, "_status") == 0) {
        EXPECT_NE(value, "implausible") << key;
      }
    }
    EXPECT_EQ(stats[i]["match_join_status"], "matched");
  }
  EXPECT_EQ(stats[3]["shots"], "12");
  EXPECT_EQ(stats[0]["reputation"], "6100");
  EXPECT_EQ(stats[0]["reputation_status"], "save_consistent");
  // Row 2 is team 82, for which the fixture has no reputation row.
  EXPECT_EQ(stats[2]["reputation"], "");
  EXPECT_EQ(stats[2]["reputation_status"], "unavailable");

  // The unscored fixture keeps empty goals on disk but counts as played with the record's score.
  auto fx = csv_rows(dir / "fixtures.csv");
  EXPECT_EQ(fx[1]["home_goals"], "");
  auto tm = csv_rows(dir / "team_matches.csv");
  // One more than without a section: match 101 ended 0-3 with team 71 away, so fixture 12 now
  // counts and gives goals_for 3.
  ASSERT_EQ(tm.size(), 2u);
  EXPECT_EQ(tm[1]["date"], "2026-08-23");
  EXPECT_EQ(tm[1]["goals_for"], "3");
  EXPECT_EQ(tm[1]["venue"], "away");
  EXPECT_EQ(tm[1]["shots"], "12");
  EXPECT_EQ(tm[0]["shots_against"], "");  // the opponent's record is implausible

  auto season_header = csv_header(dir / "team_season_stats.csv");
  EXPECT_EQ(season_header[4], "reputation");
  auto season_rows = csv_rows(dir / "team_season_stats.csv");
  ASSERT_FALSE(season_rows.empty());
  EXPECT_EQ(season_rows[0]["team_id"], "71");
  EXPECT_EQ(season_rows[0]["reputation"], "6100");
}

TEST_F(ImportMatchFiles, DeveloperStandingsCountOnlyForTheSameSave) {
  // Lies under the data folder that SetUp names in TAMSEL_DATA_DIR, where the import looks for it.
  const fs::path validation = data / "work/save-probe/validation.json";
  struct Case {
    const char* label;
    std::string text;
    const char* goals_status;
  } cases[] = {
      {"same save", R"({"save_sha256": "abc", "league_results_cross_check": {"status": "PASS", "competition_id": 500}})",
       "verified"},
      {"other save", R"({"save_sha256": "def", "league_results_cross_check": {"status": "PASS", "competition_id": 500}})",
       "unconfirmed"},
      {"unnamed save", R"({"league_results_cross_check": {"status": "PASS", "competition_id": 500}})", "unconfirmed"},
  };
  // Each case overwrites the same file and writes the outputs again. The input's save_sha256 is
  // "abc", so the passing cross-check makes the goals verified in the first case, while a
  // different or absent hash leaves them unconfirmed.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    write_text(validation, k.text);
    write_match_files(in, record);
    auto season_rows = csv_rows(dir / "team_season_stats.csv");
    ASSERT_FALSE(season_rows.empty());
    EXPECT_EQ(season_rows[0]["goals_for_status"], k.goals_status);
  }
  // A damaged file stops the import with an error; it is not treated like an absent one.
  write_text(validation, "{not json");
  EXPECT_THROW(write_match_files(in, record), ValueError);
  fs::remove(validation);
}

}  // namespace
}  // namespace fmk::adapters
