/*
 * Checks how player rows and the player pool file are made from the reader's tables of players,
 * season statistics, clubs and competitions. A fixture builds a small league that the tests extend
 * with players and statistics; its tables are then joined by player and team, filtered by scope,
 * kind, gender and minutes, and turned into columns with a status beside them. The pool is a CSV
 * text from the same tables that also keeps players without statistics. Players and statistics
 * have to be added before the rows are asked for, since the tables are made afresh from the
 * fixture at that moment.
 */
#include "fm_kestry/adapters/fm27_player_rows.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/league_fixtures.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

using testing::ok_table;

// The status of a field decides what its column says. Verified attributes get a column of their
// own, while flair, being unconfirmed, gets none. The factor of 2 doubles wages and clause fees,
// so a wage of 1000 is expected as 2000.
const Json kConfig = {
    {"fields",
     {{"attribute.pace", {{"status", "verified"}}},
      {"attribute.heading", {{"status", "verified"}}},
      {"attribute.flair", {{"status", "unconfirmed"}}},
      {"ca", {{"status", "unconfirmed"}, {"hidden", true}}},
      {"season.passes_attempted", {{"status", "save_consistent"}}},
      {"position", {{"status", "save_consistent"}}}}},
    {"wage_eur_per_base_currency", {{"factor", 2}}}};
// Contract years are counted from this date, so an end of 2027-08-01 gives 1.0.
const Json kInfo = {{"game_date", "2026-08-01"}};

// Eight men's clubs of nation 1 (teams 100-107, clubs 5000-5007) in league 700 (database id 55).
struct Fixture {
  testing::LeagueWorld world;
  std::vector<int64_t> teams;
  std::vector<Json> players, stats, managed;
  // Names are keyed by the database id as text, not by the competition id 700. The constructor's
  // competition entry links the two.
  CompetitionNames names = {{"55", "Alpha League"}};

  // Every test starts with eight clubs in one league. Without the competition entry, league 700
  // would have no link to database id 55 and so none to its name.
  Fixture() {
    teams = world.clubs_of(1, 8, 1000);
    world.league(700, teams);
    world.competitions.push_back({{"competition_id", 700}, {"database_id", 55}});
  }
  // Adds a player of the club at team_index, from 0 to 7. The reference returned points into a
  // vector and is no longer valid once another player is added.
  Json& player(int64_t uid, int team_index, Json extra = Json::object()) {
    Json p = {{"uid", uid},
              {"full_name", "Player " + std::to_string(uid)},
              {"age", 24},
              {"team_id", teams[static_cast<size_t>(team_index)]},
              {"club_uid", 5000 + team_index},
              {"club_name", "Club " + std::to_string(5000 + team_index)},
              {"nation_id", 1},
              {"natural_positions", Json::array({"DCL"})},
              {"accomplished_positions", Json::array({"DM", "DC"})},
              {"attributes", {{"pace", 14}, {"heading", 12}, {"flair", 3}, {"consistency", 11}}}};
    // Entries of extra replace the defaults one key at a time and not in depth: giving attributes
    // with only pace and heading also removes flair and consistency.
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    players.push_back(p);
    return players.back();
  }
  // The team is JSON so that a statistic can have a null team, which the join treats as a fallback
  // for the player's teams.
  Json& stat(int64_t uid, Json team, Json fields, const char* kind = "SeasonStatKind.OVERALL") {
    Json s = {{"player_uid", uid}, {"team_id", team}, {"kind", kind}};
    for (auto it = fields.begin(); it != fields.end(); ++it) s[it.key()] = it.value();
    stats.push_back(s);
    return stats.back();
  }
  // Builds the tables from the current members at each call, so a test can change the fixture
  // between two calls and see the effect.
  std::map<std::string, TableResult> results() const {
    auto out = world.results();
    out["players"] = ok_table(players);
    out["player_season_stats"] = ok_table(stats);
    out["managed_clubs"] = ok_table(managed);
    return out;
  }
  PlayerRows rows(PlayerRowOptions o = {}) const {
    auto r = results();
    // These two options are set here in any case, so a value a test gives for them has no effect.
    o.field_config = &kConfig;
    o.competition_names = &names;
    return rows_from_tables(ReaderTables(r), kInfo, o);
  }
};

// The row of a player (and team) as JSON.
Json row_of(const PlayerRows& rows, int64_t uid, Json team = nullptr) {
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    // Reads the id as a whole number. The test whose ids are texts or fractions looks its rows up
    // by name instead.
    if (rows.rows.at(r, "player_id").as_int() != uid) continue;
    // A null team matches any team, and the first row of the player is then returned.
    if (!team.is_null() && rows.rows.at(r, "team_id").to_json() != team) continue;
    return rows.rows.row_json(r);
  }
  // A null result means there is no such row, which the filter tests check with is_null().
  return nullptr;
}

// Player 1 has two overall rows for one team. Counts are summed: 300 + 400 gives 700 minutes, and
// 2 + 3 goals give 5 * 90 / 700 per 90. The rating and the flags cannot be added and come from the
// last row.
TEST(PlayerRows, OneTeamsRowsAreSummedAndTheLastRowGivesTheRest) {
  Fixture f;
  f.player(1, 0);
  f.stat(1, 100, {{"minutes", 300}, {"goals", 2}, {"expected_goals", 0.5}, {"average_rating", 6.5}, {"data_flags", "a"}});
  // The empty part between the semicolons is dropped and the order kept, so "b;;a" becomes "b;a".
  // The "a" of the earlier row is not merged in.
  f.stat(1, 100, {{"minutes", 400}, {"goals", 3}, {"expected_goals", 1.25}, {"average_rating", 7.1}, {"data_flags", "b;;a"}});
  // A row of another kind must stay out of the overall sums; with 9000 minutes it could not go
  // unnoticed. It is what the league option below selects.
  f.stat(1, 100, {{"minutes", 9000}, {"goals", 50}}, "SeasonStatKind.LEAGUE");
  f.player(2, 1);
  f.stat(2, 101, {{"minutes", 300}, {"goals", 1}});
  // One unknown count makes the whole sum unknown: goals per 90 has to be null, not the rate of
  // the single goal that is known. The minutes still add up to 900.
  f.stat(2, 101, {{"minutes", 600}, {"goals", nullptr}});
  const PlayerRows rows = f.rows();
  const Json one = row_of(rows, 1);
  EXPECT_EQ(one["minutes"], 700);
  EXPECT_DOUBLE_EQ(one["goals_per90"].get<double>(), 5 * 90.0 / 700);
  EXPECT_DOUBLE_EQ(one["xg_per90"].get<double>(), 1.75 * 90.0 / 700);
  EXPECT_EQ(one["rating"], 7.1);
  EXPECT_EQ(one["data_flags"], "b;a");
  const Json two = row_of(rows, 2);
  EXPECT_EQ(two["minutes"], 900);
  EXPECT_EQ(two["goals_per90"], nullptr);

  PlayerRowOptions league;
  league.kind = "league";
  EXPECT_EQ(row_of(f.rows(league), 1)["minutes"], 9000);
}

// Five rows in batches of two give sizes 2, 2 and 1, so the short last batch must be handed over
// too.
TEST(PlayerRows, BatchesHandOverEveryRowOnce) {
  Fixture f;
  for (int64_t uid = 1; uid <= 5; ++uid) {
    f.player(uid, 0);
    // Minutes are 90 times the uid, so dividing by 90 in the sink gives the uid back and proves
    // the order.
    f.stat(uid, 100, {{"minutes", 90 * uid}});
  }
  std::vector<int64_t> seen;
  std::vector<size_t> sizes;
  PlayerRowOptions o;
  o.batch_rows = 2;
  o.batch_sink = [&](const CompactTable& batch) {
    sizes.push_back(batch.size());
    for (size_t r = 0; r < batch.size(); ++r) seen.push_back(batch.at(r, "minutes").as_int() / 90);
  };
  // With a sink the rows go only there and the returned table stays empty.
  EXPECT_TRUE(f.rows(o).rows.empty());
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

// Player 3 is listed for teams 100 and 101. Team 101 has its own statistic and uses it; team 100
// has none and falls back to the row without a team. The two are not added together.
TEST(PlayerRows, ARowWithoutTeamServesTeamsWithoutTheirOwn) {
  Fixture f;
  f.player(3, 0);
  f.player(3, 1);
  f.stat(3, nullptr, {{"minutes", 900}});
  f.stat(3, 101, {{"minutes", 100}});
  const PlayerRows rows = f.rows();
  EXPECT_EQ(row_of(rows, 3, 100)["minutes"], 900);
  EXPECT_EQ(row_of(rows, 3, 101)["minutes"], 100);
}

// The later record replaces the values but keeps the place of the first: New Name was added third,
// after player 5, and is still row 0.
TEST(PlayerRows, LaterRecordOfAPlayerAndTeamWins) {
  Fixture f;
  f.player(4, 0, {{"full_name", "Old Name"}});
  f.player(5, 1);
  f.player(4, 0, {{"full_name", "New Name"}});
  f.stat(4, 100, {{"minutes", 90}});
  f.stat(5, 101, {{"minutes", 90}});
  const PlayerRows rows = f.rows();
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows.at(0, "name").text(), "New Name");
}

// The reader gives a record's team as `team_id` or as `team_uid`; a null `team_id` counts as absent.
TEST(PlayerRows, TeamIsTeamIdElseTeamUidForPlayersAndStatistics) {
  Fixture f;
  // In each case the team number is the uid plus 82, such as 20 and 102, which lets the checks
  // compute it. Case 23 has both keys and shows that team_id wins over the 999 in team_uid.
  const struct {
    int64_t uid;
    Json player_team, stat_team;  // {"team_id"|"team_uid": id}
  } cases[] = {
      {20, {{"team_uid", 102}}, {{"team_uid", 102}}},
      {21, {{"team_id", 103}}, {{"team_uid", 103}}},
      {22, {{"team_id", nullptr}, {"team_uid", 104}}, {{"team_id", 104}}},
      {23, {{"team_id", 105}, {"team_uid", 999}}, {{"team_id", nullptr}, {"team_uid", 105}}},
  };
  for (const auto& c : cases) {
    Json extra = c.player_team;
    // player() fills in a team_id by default. It has to be nulled when the case gives only
    // team_uid, or the default would win and the case would test nothing.
    if (!extra.contains("team_id")) extra["team_id"] = nullptr;
    // The index uid - 18 picks the club that really owns the team: uid 20 gives index 2, hence
    // club 5002 and team 102.
    f.player(c.uid, static_cast<int>(c.uid - 18), extra);
    Json s = {{"player_uid", c.uid}, {"kind", "SeasonStatKind.OVERALL"}, {"minutes", 10 * c.uid}};
    s.update(c.stat_team);
    f.stats.push_back(s);
  }
  // A later record of one player and team given the other way replaces the earlier one.
  f.player(20, 2, {{"team_id", 102}, {"full_name", "Later"}});
  // Requiring a men's competition means that each team has to be resolved to its league, so this
  // also checks that the league lookup uses the id from either key.
  const PlayerRows rows = f.rows({.gender = "men", .require_competition_gender = true});
  ASSERT_EQ(rows.rows.size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    const Json r = row_of(rows, c.uid);
    EXPECT_EQ(r["minutes"], 10 * c.uid);
    EXPECT_EQ(r["team_id"], c.uid + 82);
    EXPECT_EQ(r["league_id"], 700);
  }
  EXPECT_EQ(row_of(rows, 20)["name"], "Later");

  testing::ScratchDir dir;
  auto tables = f.results();
  const auto path = dir / "players_pool.csv";
  // The pool is written from the same tables and has to read the team in the same way. Its four
  // rows show that the two records of player 20 are one there too.
  EXPECT_EQ(_write_player_pool(path, ReaderTables(tables), kInfo, "all", "overall", &kConfig, nullptr, &f.names), 4);
  for (const auto& row : read_csv_records(path)) {
    EXPECT_EQ(row["team_id"], std::to_string(std::stoi(row["player_id"].get<std::string>()) + 82));
    EXPECT_EQ(row["league"], "Alpha League");
  }
}

// Ids pair up as the reader's values compare: a whole-valued fraction or a truth value is the whole
// number, a text is only ever the same text.
TEST(PlayerRows, PlayersAndStatisticsPairUpByIdValueNotByType) {
  Fixture f;
  // Each case gives the ids of a player and of a statistic, and whether they should join. True
  // pairs with 1 and 30.0 with 30, but the text "34" does not pair with the number 34. The last
  // two check the fallback to a statistic without a team for both id types.
  const struct {
    Json player_uid, player_team, stat_uid, stat_team;
    bool joined;
  } cases[] = {
      {30, 100, 30.0, 100, true},   {31.0, 100, 31, 100, true},    {1, 100, true, 100, true},
      {"33", 100, "33", 100, true}, {"34", 100, 34, 100, false},   {35, 100, "35", 100, false},
      {36.5, 100, 36.5, 100, true}, {37, 100.0, 37, 100, true},    {38, 100, 38, "100", false},
      {39, 100, 39, nullptr, true}, {"40", 100, "40", nullptr, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The uid 0 and the team index are only placeholders; the extra fields overwrite both ids.
    f.player(0, 0, {{"uid", c.player_uid}, {"team_id", c.player_team}, {"full_name", "Case " + std::to_string(i)}});
    // The case number is part of the minutes, so a statistic joined to the wrong player shows up
    // as a wrong figure.
    f.stat(0, nullptr, {{"player_uid", c.stat_uid}, {"team_id", c.stat_team}, {"minutes", 100 + i}});
  }
  // The same player and team given once as whole numbers and once as fractions: the later record.
  f.player(41, 0, {{"full_name", "Earlier"}});
  f.player(0, 0, {{"uid", 41.0}, {"team_id", 100.0}, {"full_name", "Later"}});
  f.stat(41, 100, {{"minutes", 90}});
  const PlayerRows rows = f.rows();
  std::map<std::string, Json> by_name;
  // Keyed by name, because the ids under test are partly texts and fractions.
  for (size_t r = 0; r < rows.rows.size(); ++r) by_name[std::string(rows.rows.at(r, "name").text())] = rows.rows.row_json(r);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A player without a statistic record has no row.
    const auto row = by_name.find("Case " + std::to_string(i));
    ASSERT_EQ(row != by_name.end(), cases[i].joined);
    if (cases[i].joined) {
      EXPECT_EQ(row->second["minutes"], 100 + i);
    }
  }
  // 41 and 41.0 are one player, so the second record replaces the first although it is written
  // differently.
  EXPECT_EQ(by_name.count("Earlier"), 0u);
  EXPECT_EQ(by_name.count("Later"), 1u);
}

// The floor is inclusive and is applied after summing: 500 stays and 499 goes, while 250 + 250
// stays although neither row would pass alone. Null minutes do not pass a floor.
TEST(PlayerRows, MinutesFloorAppliesToSummedMinutes) {
  Fixture f;
  const struct {
    int64_t uid;
    Json minutes;
    bool kept;
  } cases[] = {{10, 500, true}, {11, 499, false}, {12, nullptr, false}, {13, Json(), false}};
  for (const auto& c : cases) {
    f.player(c.uid, 0);
    // Player 13 gets no statistic at all, unlike player 12, whose statistic has null minutes.
    if (c.uid != 13) f.stat(c.uid, 100, {{"minutes", c.minutes}});
  }
  f.player(14, 0);
  f.stat(14, 100, {{"minutes", 250}});
  f.stat(14, 100, {{"minutes", 250}});
  PlayerRowOptions o;
  o.min_minutes = 500;
  const PlayerRows rows = f.rows(o);
  for (const auto& c : cases) EXPECT_EQ(!row_of(rows, c.uid).is_null(), c.kept) << c.uid;
  EXPECT_FALSE(row_of(rows, 14).is_null());

  // The pool takes every player: null minutes, and appearances 0 without statistics.
  testing::ScratchDir dir;
  auto r = f.results();
  // The five players come out in the order they were added, so index 2 is player 12 and index 3 is
  // player 13. Empty cells are read back as null and the others as text, hence "0".
  ASSERT_EQ(_write_player_pool(dir / "players_pool.csv", ReaderTables(r), kInfo, "all", "overall", &kConfig, nullptr, &f.names), 5);
  const auto pool = read_csv_records(dir / "players_pool.csv");
  EXPECT_EQ(pool[2]["minutes"], nullptr);
  EXPECT_EQ(pool[3]["appearances"], "0");
  EXPECT_EQ(pool[3]["minutes"], nullptr);
}

// Three players share the figures needed to separate counts from rates. Saves are 10 + 5 + 5 = 20,
// so over 900 minutes there are 2.0 per 90, and against 40 shots faced the ratio is 0.5.
TEST(PlayerRows, RatesAndGoalkeeperOnlyFigures) {
  Fixture f;
  // The zero in aerial_challenges_attempted is there for the division: 3 won out of 0 attempted
  // has to give null. The null substitute appearances count as none, so appearances equal the 10
  // starts.
  const Json counts = {{"minutes", 900},       {"goals", 9},           {"saves_held", 10},
                       {"saves_parried", 5},   {"saves_tipped", 5},    {"shots_on_target_faced", 40},
                       {"passes_completed", 45}, {"passes_attempted", 60}, {"headers_won", 3},
                       {"aerial_challenges_attempted", 0}, {"starts", 10}, {"substitute_appearances", nullptr}};
  f.player(20, 0, {{"natural_positions", Json::array({"GK"})}});
  f.stat(20, 100, counts);
  // GK is only an accomplished position here, and the natural one stays DCL. That does not make
  // the player a goalkeeper: the save rates are null, while the plain count of 20 is kept.
  f.player(21, 1, {{"accomplished_positions", Json::array({"GK"})}});
  f.stat(21, 101, counts);
  f.player(22, 2, {{"natural_positions", Json::array({"GK"})}});
  // One part of the saves is null, so the sum is null and not 2. Zero minutes give a null rate
  // instead of a division by zero, but the minutes themselves stay 0.
  f.stat(22, 102, {{"minutes", 0}, {"saves_held", 1}, {"saves_parried", 1}, {"saves_tipped", nullptr}});
  const PlayerRows rows = f.rows();
  const Json gk = row_of(rows, 20), outfield = row_of(rows, 21);
  EXPECT_EQ(gk["saves_per90"], 2.0);
  EXPECT_EQ(gk["save_ratio"], 0.5);
  EXPECT_EQ(gk["saves"], 20);
  EXPECT_EQ(outfield["saves_per90"], nullptr);
  EXPECT_EQ(outfield["save_ratio"], nullptr);
  EXPECT_EQ(outfield["saves"], 20);
  EXPECT_EQ(gk["pass_completion"], 0.75);
  EXPECT_EQ(gk["headers_won_pct"], nullptr);
  EXPECT_EQ(gk["goals_per90"], 0.9);
  EXPECT_EQ(gk["appearances"], 10);
  EXPECT_EQ(gk["passes_attempted_status"], "save_consistent");
  // clean_sheets has no entry in the configuration and no value in the statistics, and its status
  // says unavailable.
  EXPECT_EQ(gk["clean_sheets_status"], "unavailable");
  const Json zero = row_of(rows, 22);
  EXPECT_EQ(zero["saves"], nullptr);
  EXPECT_EQ(zero["goals_per90"], nullptr);
  EXPECT_EQ(zero["minutes"], 0);
}

TEST(PlayerRows, ContractYearsWageAndExportFields) {
  Fixture f;
  // Covers an end on the game date, a date with a time part, a date already past, which gives a
  // negative number, a text that is no date, and null. The last two give null and no error.
  const struct {
    Json end;
    Json years;
  } cases[] = {{"2026-08-01", 0.0}, {"2027-08-01T00:00:00", 1.0}, {"2025-08-01", -1.0}, {"soon", nullptr}, {nullptr, nullptr}};
  int64_t uid = 30;
  for (const auto& c : cases) {
    f.player(uid, 0, {{"contract", {{"end", c.end}, {"wage", 1000}}}});
    f.stat(uid, 100, {{"minutes", 90}});
    ++uid;
  }
  // The clauses mix kinds given as a number and as a label with a raw number, plus one value that
  // is a text. The expected fee is 8000000: the larger 9999999 of kind 3 is not taken, and the
  // text value does not stop the others from being read.
  const Json contract = {
      {"wage", 1000.5},
      {"end", "2028-06-30"},
      {"kind", {{"label", "FULL_TIME"}, {"raw", 0}}},
      {"squad_status", {{"label", "KEY_PLAYER"}, {"raw", 1}}},
      {"clauses", Json::array({{{"kind", 1}, {"value", 5000000}},
                               {{"kind", {{"label", "MIN_FEE_FOREIGN"}, {"raw", 17}}}, {"value", 8000000}},
                               {{"kind", 3}, {"value", 9999999}},
                               {{"kind", 2}, {"value", "lots"}}})}};
  f.player(40, 0,
           {{"contract", contract},
            {"reputation", {{"home", 3000}, {"current", 2500}, {"world", 800}}},
            {"home_grown_nation_ids", Json::array({1, 2})},
            {"transfer_value_state", {{"label", "ESTIMATE"}, {"raw", 2}}},
            {"loan_end", "2027-06-30"},
            {"personality", {{"ambition", 15}, {"loyalty", 9}}},
            {"ability", {{"current", 140}, {"potential", 160}}}});
  f.stat(40, 100, {{"minutes", 90}});
  // A null object and empty texts count as absent, so the search goes on to the next name and
  // finds ca 99 and pa 120. Taking the first key present would give an empty value.
  f.player(41, 0, {{"ability", nullptr}, {"current_ability", ""}, {"ca", 99}, {"potential_ability", ""}, {"pa", 120},
                   {"transfer_value_state", "FIXED"}});
  f.stat(41, 100, {{"minutes", 90}});
  const PlayerRows rows = f.rows();
  uid = 30;
  // uid moves on inside the macro. Google Test evaluates each argument once, so the players are
  // visited in step with the cases.
  for (const auto& c : cases) EXPECT_EQ(row_of(rows, uid++)["contract_years"], c.years) << c.end;
  EXPECT_EQ(row_of(rows, 30)["wage"], 2000);

  const Json r = row_of(rows, 40);
  // 1000.5 times 2 is 2001.0. The same factor turns the fee of 8000000 into 16000000, while the
  // fee in the base currency keeps its own column.
  EXPECT_EQ(r["wage"], 2001.0);
  EXPECT_EQ(r["release_clause_fee"], 8000000);
  EXPECT_EQ(r["release_clause_fee_eur"], 16000000);
  // A CSV cell cannot hold an object or list, so these are written as JSON text with ", " and ": "
  // between the parts.
  EXPECT_EQ(r["squad_status"], R"({"label": "KEY_PLAYER", "raw": 1})");
  EXPECT_EQ(r["contract_kind"], R"({"label": "FULL_TIME", "raw": 0})");
  EXPECT_EQ(r["home_grown_nation_ids"], "[1, 2]");
  EXPECT_EQ(r["transfer_value_state"], R"({"label": "ESTIMATE", "raw": 2})");
  EXPECT_EQ(r["reputation_world"], 800);
  EXPECT_EQ(r["loan_end"], "2027-06-30");
  EXPECT_EQ(r["loan_start"], nullptr);
  EXPECT_EQ(r["ambition"], 15);
  EXPECT_EQ(r["temperament"], nullptr);
  EXPECT_EQ(r["consistency"], 11);
  EXPECT_EQ(r["ca"], 140);
  EXPECT_EQ(r["potential"], 160);
  EXPECT_EQ(r["ca_status"], "unconfirmed");
  // The value 160 is present but its field has no configured status, so the status says
  // unavailable. ca has an entry and shows unconfirmed.
  EXPECT_EQ(r["potential_status"], "unavailable");
  const Json flat = row_of(rows, 41);
  EXPECT_EQ(flat["ca"], 99);
  EXPECT_EQ(flat["potential"], 120);
  EXPECT_EQ(flat["transfer_value_state"], "FIXED");
  EXPECT_EQ(flat["release_clause_fee"], nullptr);
}

// Twice the largest 64-bit integer does not fit, and a wrapped sum would come out as -2. The sum
// and the wage have to carry on as floating-point numbers, while the small minutes stay a whole
// 180.
TEST(PlayerRows, SumsAndWagesBeyond64BitsDoNotWrapRound) {
  Fixture f;
  constexpr int64_t kBig = std::numeric_limits<int64_t>::max();
  f.player(45, 0, {{"contract", {{"wage", kBig}}}});
  f.stat(45, 100, {{"minutes", 90}, {"goals", kBig}});
  f.stat(45, 100, {{"minutes", 90}, {"goals", kBig}});
  const Json r = row_of(f.rows(), 45);
  EXPECT_EQ(r["minutes"], 180);
  EXPECT_DOUBLE_EQ(r["goals_per90"].get<double>(), 2.0 * static_cast<double>(kBig) * 90.0 / 180.0);
  EXPECT_DOUBLE_EQ(r["wage"].get<double>(), 2.0 * static_cast<double>(kBig));
}

TEST(PlayerRows, PositionsAttributesAndDataFlags) {
  Fixture f;
  // 15.0 is accepted as the whole number 15. The text "high" is no rating, so heading is null and
  // its status falls to unavailable although the field is configured as verified.
  f.player(50, 0, {{"attributes", {{"pace", 15.0}, {"heading", "high"}}}});
  // 12 completed out of 10 attempted is impossible and raises a flag. The reader has already set
  // that flag here, and it must not appear twice.
  f.stat(50, 100, {{"minutes", 90}, {"pressures_attempted", 10}, {"pressures_completed", 12},
                   {"data_flags", "pressures_completed_exceeds_pressures_attempted;x"}});
  // Neither list names a position, so the cell is null and not an empty text. The statistic has no
  // flags, which shows that the pressure flag is worked out from the figures.
  f.player(51, 1, {{"natural_positions", Json::array()}, {"accomplished_positions", nullptr}});
  f.stat(51, 101, {{"minutes", 90}, {"pressures_attempted", 10}, {"pressures_completed", 12}});
  const PlayerRows rows = f.rows();
  // The names come out in alphabetical order, and the columns of the files rely on it.
  EXPECT_EQ(rows.verified_attributes, (std::vector<std::string>{"heading", "pace"}));
  const Json r = row_of(rows, 50);
  // DCL is reduced to DC and comes first as the natural position. DM follows, and the DC in the
  // accomplished list is not repeated.
  EXPECT_EQ(r["position"], "DC/DM");
  EXPECT_EQ(r["pace"], 15);
  EXPECT_EQ(r["pace_status"], "verified");
  EXPECT_EQ(r["heading"], nullptr);
  EXPECT_EQ(r["heading_status"], "unavailable");
  EXPECT_EQ(r["data_flags"], "pressures_completed_exceeds_pressures_attempted;x");
  const Json empty = row_of(rows, 51);
  EXPECT_EQ(empty["position"], nullptr);
  EXPECT_EQ(empty["data_flags"], "pressures_completed_exceeds_pressures_attempted");
  // An index of -1 means that there is no such column: an attribute that is not verified is left
  // out altogether, not shown with a lower status.
  EXPECT_EQ(rows.rows.column_index("flair"), -1);
}

TEST(PlayerRows, LeagueColumnsAndTheNameUpgrade) {
  Fixture f;
  // The null slot does not reach the row, where 0 is expected below.
  f.player(60, 0, {{"team_slot", nullptr}});
  f.stat(60, 100, {{"minutes", 90}});
  const PlayerRows rows = f.rows();
  const Json r = row_of(rows, 60);
  EXPECT_EQ(r["league"], "Alpha League");
  EXPECT_EQ(r["competition"], "Alpha League");
  EXPECT_EQ(r["league_id"], 700);
  EXPECT_EQ(r["league_database_id"], 55);
  EXPECT_EQ(r["league_level"], "senior");
  EXPECT_EQ(r["competition_scope"], "domestic");
  EXPECT_EQ(r["league_status"], "resolved");
  EXPECT_EQ(r["owner_status"], "unique");
  EXPECT_EQ(r["team_slot"], 0);
  EXPECT_EQ(r["league_reputation"], 1003.5);
  EXPECT_EQ(r["club_reputation"], 1000);
  EXPECT_EQ(r["gender"], "men");
  EXPECT_EQ(r["domestic"], 1);
  EXPECT_EQ(r["league_field_status"], "verified");
  EXPECT_EQ(r["league_database_id_status"], "verified");
  // The league name counts as verified because the name map supplied it. The upgrade is part of
  // the returned field_status, since the shared configuration is constant.
  EXPECT_EQ((*rows.field_status)["league"]["status"], "verified");

  // The same league without a name map: the status stays unconfirmed in the row and in the field
  // status alike.
  Fixture unnamed;
  unnamed.names.clear();
  unnamed.player(60, 0);
  unnamed.stat(60, 100, {{"minutes", 90}});
  const PlayerRows plain = unnamed.rows();
  EXPECT_EQ(row_of(plain, 60)["league_field_status"], "unconfirmed");
  EXPECT_EQ((*plain.field_status)["league"]["status"], "unconfirmed");
}

TEST(PlayerRows, CompetingLeagueIdsAsJsonText) {
  Fixture f;
  // The cup takes the first four teams, so team 100 belongs to two competitions. The senior league
  // wins, and both ids are kept as JSON text in one cell.
  std::vector<int64_t> cup(f.teams.begin(), f.teams.begin() + 4);
  f.world.league(701, cup);
  f.world.competitions.push_back({{"competition_id", 701}, {"type", "Cup"}});
  f.player(65, 0);
  f.stat(65, 100, {{"minutes", 90}});
  const Json r = row_of(f.rows(), 65);
  EXPECT_EQ(r["league_status"], "resolved_senior");
  EXPECT_EQ(r["league_competing_ids"], "[700, 701]");
}

// Six players differ in where their gender can be found: the club, the player's record, the
// competition, or nowhere. The filters are then tightened step by step on the same data.
TEST(PlayerRows, AdmissionByGenderLeagueSideAndScope) {
  Fixture f;
  f.world.clubs[1]["gender"] = testing::gender_enum(true);
  f.world.clubs[2]["gender"] = nullptr;
  f.player(70, 0);                                                        // men's club
  f.player(71, 1);                                                        // women's club
  f.player(72, 2, {{"gender", "Gender.MEN"}});                            // club without gender
  f.player(73, 3, {{"team_id", 999}});                                    // a team with no league
  f.player(74, 3, {{"team_id", 998}, {"competition_gender", "men"}});     // ... but a men's competition
  f.player(75, 4, {{"club_uid", nullptr}, {"club_name", nullptr}, {"team_id", nullptr}, {"gender", 0}});  // free agent
  for (int64_t uid = 70; uid <= 75; ++uid) {
    // Takes the team from the player's own record, so the free agent gets a statistic with a null
    // team. The index only works because the players were added in uid order from 70.
    f.stat(uid, f.players[static_cast<size_t>(uid - 70)]["team_id"], {{"minutes", 90}});
  }
  auto uids = [](const PlayerRows& rows) {
    std::vector<int64_t> out;
    for (size_t r = 0; r < rows.rows.size(); ++r) out.push_back(rows.rows.at(r, "player_id").as_int());
    return out;
  };
  EXPECT_EQ(uids(f.rows()), (std::vector<int64_t>{70, 71, 72, 73, 74, 75}));
  PlayerRowOptions men;
  men.gender = "men";
  // This filter drops only those known to be something else. Player 71, of the women's club, goes;
  // the others stay.
  EXPECT_EQ(uids(f.rows(men)), (std::vector<int64_t>{70, 72, 73, 74, 75}));
  men.require_competition_gender = true;
  // Now the competition itself has to be known as men's. Player 72 is a man by his own record, but
  // his club has no gender, so he goes too. Player 74 stays because his record names the
  // competition's gender.
  EXPECT_EQ(uids(f.rows(men)), (std::vector<int64_t>{70, 74}));
  EXPECT_EQ(row_of(f.rows(), 71)["gender"], "women");
  EXPECT_EQ(row_of(f.rows(), 72)["gender"], "men");

  PlayerRowOptions managed;
  managed.scope = "managed-club";
  // An empty table of managed clubs gives no rows, not all rows.
  EXPECT_TRUE(uids(f.rows(managed)).empty());
  f.managed.push_back({{"club_uid", 5002}});
  EXPECT_EQ(uids(f.rows(managed)), (std::vector<int64_t>{72}));
  // An absent table, unlike an empty one, is an error under this scope, so the lack of data cannot
  // pass for a manager without a club.
  auto without = f.results();
  without.erase("managed_clubs");
  EXPECT_THROW(rows_from_tables(ReaderTables(without), kInfo, managed), KeyError);
}

// One marked build serves every admission: the rows its marks let through are the rows, values and
// order of the admission's own build.
TEST(PlayerRows, MarksGiveEachAdmissionItsOwnRows) {
  // The players sit on both sides of each condition: above and below 500 minutes, negative, null
  // and no statistics, as well as no league, a women's club and no club.
  Fixture f;
  f.world.clubs[1]["gender"] = testing::gender_enum(true);
  auto world_reputation = [](int n) { return Json{{"reputation", {{"world", n}}}}; };  // an export field
  f.player(1, 0, world_reputation(801));
  f.stat(1, 100, {{"minutes", 600}});
  f.player(2, 0, world_reputation(802));
  f.stat(2, 100, {{"minutes", 499}});
  f.player(3, 0);
  f.stat(3, 100, {{"minutes", -5}});
  f.player(4, 0);
  f.stat(4, 100, {{"minutes", nullptr}});
  f.player(5, 0, world_reputation(805));                                // no statistics
  f.player(6, 3, {{"team_id", 999}});                                   // a team with no league
  f.stat(6, 999, {{"minutes", 900}});
  f.player(7, 1);                                                       // women's club
  f.stat(7, 101, {{"minutes", 900}});
  f.player(8, 4, {{"club_uid", nullptr}, {"club_name", nullptr}, {"team_id", nullptr}, {"gender", "men"}});
  // For each admission, wanted holds the marks a row needs, and the options beside it describe the
  // separate build it has to equal. A row needs all the wanted bits, so the comparison is with the
  // whole mask and not just for a shared bit.
  const struct {
    const char* name;
    bool require_competition_gender, include_without_stats;
    double min_minutes;
    uint8_t wanted;
    uint8_t export_marks;  // export fields read only for these rows: all the file keeps
  } cases[] = {
      {"imported", true, false, 500, kMenCompetition | kWithMinutes | kAboveFloor, kMenCompetition | kWithMinutes},
      {"diagnosis", true, false, 0, kMenCompetition | kWithMinutes | kAboveZero, kMenCompetition | kWithMinutes},
      {"pool", false, true, 0, kAboveZero, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerRowOptions own;
    own.gender = "men";
    own.require_competition_gender = c.require_competition_gender;
    own.include_without_stats = c.include_without_stats;
    own.min_minutes = c.min_minutes;
    const PlayerRows expected = f.rows(own);
    std::vector<uint8_t> marks;
    // With marks given, the options no longer drop rows such as those below the floor; the outcome
    // is written as bits instead. There is one mark for each row, in the same order.
    PlayerRowOptions marked;
    marked.gender = "men";
    marked.require_competition_gender = true;
    marked.min_minutes = c.min_minutes;
    marked.marks = &marks;
    marked.export_marks = c.export_marks;
    const PlayerRows all = f.rows(marked);
    ASSERT_EQ(marks.size(), all.rows.size());
    std::vector<Json> kept;
    for (size_t r = 0; r < all.rows.size(); ++r)
      if ((marks[r] & c.wanted) == c.wanted) kept.push_back(all.rows.row_json(r));
    ASSERT_EQ(kept.size(), expected.rows.size());
    for (size_t r = 0; r < kept.size(); ++r) EXPECT_EQ(kept[r], expected.rows.row_json(r)) << r;
    // A row the file does not keep has its export fields only when they were asked for.
    EXPECT_EQ(row_of(all, 5)["reputation_world"], c.export_marks ? Json() : Json(805));
  }
  // Men's players only, whatever the marks: the women's club stays out.
  std::vector<uint8_t> marks;
  // This time the competition's gender is not required. Player 7 is still left out, so the gender
  // option itself continues to filter while marks are collected, and player 6 without a league
  // stays.
  PlayerRowOptions marked;
  marked.gender = "men";
  marked.marks = &marks;
  EXPECT_TRUE(row_of(f.rows(marked), 7).is_null());
  EXPECT_FALSE(row_of(f.rows(marked), 6).is_null());
}

// Two clubs claim team 100 in the same slot, so neither can be taken as the owner. The domestic
// flag then has to be null, since the claimants belong to nations 1 and 2.
TEST(PlayerRows, AmbiguousOwnerHasNoDomesticFlagAndNoImportedRow) {
  Fixture f;
  // Puts the first club's claim in the same slot as the one added next. With different slots the
  // claims would not be equal.
  f.world.clubs[0]["teams"][0]["slot"] = 1;
  f.world.clubs.push_back({{"uid", 6000}, {"nation_id", 2}, {"teams", Json::array({{{"team_id", 100}, {"slot", 1}}})}});
  f.player(80, 0);
  f.stat(80, 100, {{"minutes", 90}});
  // Nation 7 differs from the club's nation 1, and the owner is unique, so domestic is 0 and not
  // null.
  f.player(81, 1, {{"nation_id", 7}});
  f.stat(81, 101, {{"minutes", 90}});
  const PlayerRows rows = f.rows();
  EXPECT_EQ(row_of(rows, 80)["domestic"], nullptr);
  EXPECT_EQ(row_of(rows, 80)["owner_status"], "ambiguous");
  EXPECT_EQ(row_of(rows, 81)["domestic"], 0);
  PlayerRowOptions imported;
  imported.gender = "men";
  imported.require_competition_gender = true;
  EXPECT_TRUE(row_of(f.rows(imported), 80).is_null());
}

// Each of the three cases has one bad option and two good ones, so each check is reached by
// itself. They share one message.
TEST(PlayerRows, InvalidArguments) {
  Fixture f;
  for (auto [scope, kind, gender] : {std::tuple{"club", "overall", "all"}, std::tuple{"all", "friendly", "all"},
                                     std::tuple{"all", "overall", "mixed"}}) {
    PlayerRowOptions o;
    o.scope = scope;
    o.kind = kind;
    o.gender = gender;
    try {
      f.rows(o);
      // ADD_FAILURE notes the failure but lets the loop go on to the other options, where FAIL
      // would leave the test.
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Invalid import scope or season-stat kind");
    }
  }
  auto r = f.results();
  // A required table that is absent raises KeyError, while one that is present but was read with
  // an error raises ValueError. The tables are rebuilt in between so that the second check does
  // not meet the first fault.
  r.erase("player_season_stats");
  EXPECT_THROW(rows_from_tables(ReaderTables(r), kInfo, {.field_config = &kConfig}), KeyError);
  r = f.results();
  r["clubs"].status = "error";
  r["clubs"].exception_message = "bad clubs";
  EXPECT_THROW(rows_from_tables(ReaderTables(r), kInfo, {.field_config = &kConfig}), ValueError);
}

// Player 90 has a club and player 91 has none but has attributes, so both are kept without any
// statistics. Player 92 has neither club nor attributes and is dropped, which leaves 2.
TEST(PlayerPool, KeepsFreeAgentsWithAttributesOnly) {
  Fixture f;
  f.player(90, 0);
  f.player(91, 0, {{"club_uid", nullptr}, {"club_name", nullptr}, {"gender", "men"}});
  f.player(92, 0, {{"club_uid", nullptr}, {"club_name", nullptr}, {"gender", "men"}, {"attributes", nullptr}});
  testing::ScratchDir dir;
  auto r = f.results();
  const auto path = dir / "run" / "players_pool.csv";
  EXPECT_EQ(_write_player_pool(path, ReaderTables(r), kInfo, "all", "overall", &kConfig, nullptr, &f.names), 2);
  const std::string text = read_file(path);
  // The header is put together from the byte order mark, the fixed pool columns and then the
  // verified attributes in alphabetical order, so a change in POOL_COLUMNS does not break the
  // test.
  std::string header = "\xEF\xBB\xBF";
  for (auto c : POOL_COLUMNS) header.append(c).append(",");
  header.append("heading,pace");
  EXPECT_EQ(text.substr(0, text.find("\r\n")), header);
  const auto rows = read_csv_records(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["player_id"], "91");
  EXPECT_EQ(rows[1]["club"], nullptr);
  EXPECT_EQ(rows[1]["pace"], "14");
}

// The pool made in parts side by side reads exactly as the pool made in one pass, whatever the
// parts (a player repeated for two teams, players without statistics or a club, odd counts).
TEST(PlayerPool, HalvesMadeSideBySideGiveTheSameText) {
  Fixture f;
  for (int64_t uid = 1; uid <= 9; ++uid) {
    // Players 4 and 8 have no club, and 3, 6 and 9 get no statistics, so the special cases fall at
    // different places in the parts.
    f.player(uid, static_cast<int>(uid % 8), uid % 4 == 0 ? Json{{"club_uid", nullptr}, {"club_name", nullptr}} : Json::object());
    if (uid % 3) f.stat(uid, f.teams[static_cast<size_t>(uid % 8)], {{"minutes", 100 * uid}});
  }
  // Player 5 already has team 105 and now also gets 107. The statistic without a team added next
  // serves 107 only, since 105 has its own.
  f.player(5, 7);
  f.stat(5, nullptr, {{"minutes", 1}});
  auto r = f.results();
  const ReaderTables tables(r);
  // The index is made once and handed to every run, so the runs differ in nothing but the last
  // argument.
  const PlayerRowIndex index = player_row_index(tables, "overall");
  int64_t whole_rows = 0;
  // The last argument of 1000 is far above the ten player records, and this text is the one the
  // smaller values are measured against.
  const std::string whole =
      _player_pool_text(tables, kInfo, "all", "overall", &kConfig, nullptr, &f.names, &index, whole_rows, 1000);
  // Makes sure that there are more rows than the largest part size tried below; otherwise 5 would
  // not split anything.
  ASSERT_GT(whole_rows, 5);
  for (size_t half : {size_t{1}, size_t{2}, size_t{5}}) {
    SCOPED_TRACE(half);
    int64_t rows = 0;
    EXPECT_EQ(_player_pool_text(tables, kInfo, "all", "overall", &kConfig, nullptr, &f.names, &index, rows, half),
              whole);
    EXPECT_EQ(rows, whole_rows);
  }
}

// Pace and starts each occur twice in the file's header. Removing repeats shortens the list by
// exactly 2, so no other name is repeated.
TEST(ImportedColumns, RepeatedNamesHoldOneValue) {
  const auto columns = imported_csv_columns({"heading", "pace"});
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "pace"), 2);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "starts"), 2);
  EXPECT_EQ(columns.back(), "pressures_completed_status");
  const auto unique = unique_columns(columns);
  EXPECT_EQ(unique.size(), columns.size() - 2);

  CompactTable t({"a", "b"});
  t.append_json_row({{"a", 1}, {"b", "x,y"}});
  // The table holds a once, but the header asks for it twice, and both cells are filled from the
  // one column. The unknown c gives an empty cell and no error. The literal is split after the
  // byte order mark because a following "a" would be read as part of the hexadecimal escape.
  EXPECT_EQ(rows_csv_text(t, {"a", "b", "a", "c"}), "\xEF\xBB\xBF" "a,b,a,c\r\n1,\"x,y\",1,\r\n");
}

}  // namespace
}  // namespace fmk::adapters
