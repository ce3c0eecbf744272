/*
 * Checks how player rows are narrowed to a league pool, to a club reputation window and to the
 * managed club's own players. Pool tests build rows with row() or leagues(), change single fields,
 * and pass the resulting CompactTable to resolve_league_pool(), comparing labels and input row
 * indexes. A config without "_hierarchy" is resolved from the rows alone; one with it takes its
 * leagues from the hierarchy and follows other rules for preset names and label order. Errors are
 * compared by full message through expect_error(), so rewording one in the library means changing
 * it here too.
 */
#include "fm_kestry/core_pools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/league_fixtures.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/scratch.hpp"

namespace fmk::core {
namespace {

using testing::table_of;

// One first-team player row of a senior domestic league.
Json row(Json league_id, Json league, Json reputation, const std::string& club = "", Json club_rep = nullptr) {
  // The defaults describe a men's first-team row, so a test only has to change the field it is
  // about. The league name also fills competition. Without a club name the row gets one made from
  // its league id, such as "Club of 5", which keeps the clubs of different leagues apart.
  return {{"player_id", 1},        {"club", club.empty() ? "Club of " + value_text(league_id) : club},
          {"club_reputation", club_rep},
          {"gender", "Men"},       {"team_slot", 0},
          {"league_id", league_id}, {"league", league},
          {"competition", league}, {"league_database_id", nullptr},
          {"league_reputation", reputation},
          {"league_level", "senior"}, {"competition_scope", "domestic"}};
}

// Reads one column in row order. A null cell becomes an empty string, so the result has one entry
// per row and can be compared by position.
std::vector<std::string> texts(const CompactTable& t, const char* column) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.size(); ++r) out.push_back(t.at(r, column).is_null() ? "" : value_text(t.at(r, column).to_json()));
  return out;
}

// Passes only if the call throws a ValueError with exactly this message. ADD_FAILURE records a
// missing error without leaving the function, and an exception of an unrelated type is not caught
// here, so GoogleTest reports it as a failure.
void expect_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Leagues 1..n with reputations 100*id (those in `without` have none).
std::vector<Json> leagues(int n, std::set<int> without = {}) {
  // League i lands at index i - 1, so leagues(7) holds League 3 at index 2. The source_rows
  // expected in the tests rely on this.
  std::vector<Json> rows;
  for (int i = 1; i <= n; ++i) {
    rows.push_back(row(i, "League " + std::to_string(i), without.count(i) ? Json() : Json(100 * i)));
  }
  return rows;
}

TEST(LeagueFold, TurkishAndEnglishSpellingsMeet) {
  // The dotted capital İ and the dotless ı must both fold to a plain i, or a Turkish league name
  // would not match the way a user types it.
  EXPECT_EQ(league_fold("SÜPER LİG"), league_fold("süper lig"));
  EXPECT_EQ(league_fold("Süper Lıg"), "süper lig");
  // One letter becomes two here, so a fold that maps character to character is not enough.
  EXPECT_EQ(league_fold("Straße"), "strasse");
}

TEST(RowRoute, Top5ByReputationAmongSeniorDomesticRows) {
  auto rows = leagues(7);
  // Both extra rows carry the highest reputation in the table, so either would head the pool if
  // the level or the scope filter let it through.
  Json reserve = row(99, "Reserves", 99999);
  reserve["league_level"] = "reserve_or_youth";
  Json abroad = row(98, "Continental", 99999);
  abroad["competition_scope"] = "international";
  rows.push_back(reserve);
  rows.push_back(abroad);
  const CompactTable t = table_of(rows);
  const LeaguePool pool = resolve_league_pool(t, "top5", nullptr, Json::object(), "reputation");
  // Labels run by falling reputation, while source_rows keep table order: leagues 7 to 3 sit at
  // indexes 6 to 2 but are listed from 2 upwards.
  EXPECT_EQ(pool.labels, (std::vector<std::string>{"League 7", "League 6", "League 5", "League 4", "League 3"}));
  EXPECT_EQ(pool.source_rows, (std::vector<size_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(pool.rows.size(), 5u);

  // Unlike top10 in the next test, top5 by reputation does not make do with fewer leagues: four
  // are an error.
  expect_error([&] { resolve_league_pool(table_of(leagues(4)), "top5", nullptr, Json::object(), "reputation"); },
               "top5 reputation requires 5 leagues with league_reputation; found 4");
  expect_error([&] { resolve_league_pool(t, "top5", nullptr, Json::object(), "fame"); },
               "top5_method must be 'anchors' or 'reputation'");
}

TEST(RowRoute, TopTenAndTwenty) {
  // Seven senior leagues, four with a reputation: all seven, in key order, reported undersized.
  const LeaguePool small = resolve_league_pool(table_of(leagues(7, {1, 2, 3})), "top10", nullptr, Json::object());
  // Seven leagues are fewer than ten, so nothing has to be cut and the three without a reputation
  // stay in.
  EXPECT_EQ(small.labels.size(), 7u);
  EXPECT_EQ(small.labels.front(), "League 1");
  ASSERT_TRUE(small.undersized_pool);
  EXPECT_EQ(small.diagnostics()["undersized_pool"],
            Json({{"preset", "top10"}, {"requested", 10}, {"available_senior_leagues", 7},
                  {"message", "top10 requested, only 7 senior leagues have league tables in this save"}}));

  // Twelve leagues do need a cut to ten, but only eight of them can be ranked. The call fails
  // rather than fill the last two places with unranked leagues.
  expect_error([&] { resolve_league_pool(table_of(leagues(12, {1, 2, 3, 4})), "top10", nullptr, Json::object()); },
               "top10 needs 10 leagues with league_reputation; found 8");
  // Having no reputation at all is an error even where no cut would be needed, as three leagues
  // would fit into twenty.
  expect_error([&] { resolve_league_pool(table_of(leagues(3, {1, 2, 3})), "top20", nullptr, Json::object()); },
               "top20 requires league_reputation data to rank senior leagues; none available");

  const LeaguePool ten = resolve_league_pool(table_of(leagues(12)), "top10", nullptr, Json::object());
  // Leagues 12 to 3 make the ten. A pool of full size reports an empty object as its diagnostics,
  // not null.
  EXPECT_EQ(ten.labels.front(), "League 12");
  EXPECT_EQ(ten.labels.size(), 10u);
  EXPECT_FALSE(ten.undersized_pool);
  EXPECT_EQ(ten.diagnostics(), Json::object());
}

TEST(RowRoute, CustomEntriesByNameIdDatabaseIdOrClub) {
  auto rows = leagues(3);
  rows[0]["league"] = "Süper Lig";
  rows[1]["league_database_id"] = 4711;
  // Twin FC gets first-team rows in leagues 2 and 3, which is what makes it ambiguous as a club
  // entry further down.
  rows.push_back(row(2, "League 2", 200, "Twin FC"));
  rows.back()["league_database_id"] = 4711;
  rows.push_back(row(3, "League 3", 300, "Twin FC"));
  // Solo FC has a slot 2 row in league 3 and a slot 0 row in league 1. Only the slot 0 row may
  // decide its membership, so the club entry has to give Süper Lig.
  Json youth = row(3, "League 3", 300, "Solo FC");
  youth["team_slot"] = 2;
  rows.push_back(youth);
  rows.push_back(row(1, "Süper Lig", 100, "Solo FC"));
  const CompactTable t = table_of(rows);
  const Json names = {{"competition_names", {{"4711", "Named Two"}}}};

  const struct {
    Json leagues;
    std::vector<std::string> labels;
  } cases[] = {
      {" SÜPER LİG ; 3", {"Süper Lig", "League 3"}},
      {"named two", {"Named Two"}},
      {"4711", {"Named Two"}},
      {Json::array({"3", "3;1"}), {"League 3", "Süper Lig"}},
      {"Club: solo fc", {"Süper Lig"}},
  };
  // Entries are split at semicolons, trimmed and folded, also inside the elements of an array.
  // Labels follow the order of first mention and repeats are dropped: "3" followed by "3;1" gives
  // League 3 and Süper Lig, not League 3 twice.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_league_pool(t, "custom", c.leagues, names).labels, c.labels) << c.leagues.dump();
  }
  // The configured name replaces the row's league and competition.
  const LeaguePool named = resolve_league_pool(t, "custom", "4711", names);
  // Two rows carry database id 4711, the one from leagues() and the one of Twin FC, hence two
  // cells.
  EXPECT_EQ(texts(named.rows, "league"), (std::vector<std::string>{"Named Two", "Named Two"}));
  EXPECT_EQ(texts(named.rows, "competition"), (std::vector<std::string>{"Named Two", "Named Two"}));

  // Rows without a league id are keyed by their league as renamed: two spellings of one configured
  // competition are one league, and the old spelling no longer names it.
  Json old_a = row(nullptr, "Old Three", 300), old_b = row(nullptr, "Old 3", 300);
  // The id is text here and a number in the rows above; both forms have to find the configured
  // name.
  old_a["league_database_id"] = old_b["league_database_id"] = "4712";
  const CompactTable renamed = table_of({old_a, old_b});
  const Json names3 = {{"competition_names", {{"4712", "Named Three"}}}};
  const LeaguePool both = resolve_league_pool(renamed, "custom", "named three", names3);
  EXPECT_EQ(both.source_rows, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(both.labels, (std::vector<std::string>{"Named Three"}));
  // The preset has to merge the two spellings as well, or the pool would list one competition
  // twice.
  EXPECT_EQ(resolve_league_pool(renamed, "all", nullptr, names3).labels, (std::vector<std::string>{"Named Three"}));
  expect_error([&] { resolve_league_pool(renamed, "custom", "Old Three", names3); },
               "Unknown league id or mapped competition name: Old Three");

  expect_error([&] { resolve_league_pool(t, "custom", "club:twin fc", names); },
               "Club 'twin fc' has no unique men's league membership");
  expect_error([&] { resolve_league_pool(t, "custom", "Premier", names); },
               "Unknown league id or mapped competition name: Premier");
  // Separators and spaces alone leave no entry, which is treated as a missing list and not as an
  // unknown name.
  expect_error([&] { resolve_league_pool(t, "custom", " ; ", names); },
               "custom league pool requires --leagues with one or more league ids, mapped names, or club:<name> "
               "entries");
  // top15 is a preset of the hierarchy route only; from rows alone it is unknown.
  expect_error([&] { resolve_league_pool(t, "top15", nullptr, names); },
               "Unknown league pool 'top15'; choose top5, top10, top20, all, or custom");
}

TEST(RowRoute, AllKeepsEveryRowAndSortsTheLabels) {
  auto rows = leagues(3);
  Json reserve = row(9, nullptr, nullptr);
  reserve["league_level"] = "reserve_or_youth";
  rows.push_back(reserve);
  const LeaguePool pool = resolve_league_pool(table_of(rows), "all", nullptr, Json::object());
  // The reserve row stays in, although the ranked presets drop rows of that level.
  EXPECT_EQ(pool.rows.size(), 4u);
  // A league without a name is labelled by its id. The character # sorts before the digits, so
  // League #9 comes ahead of League 1.
  EXPECT_EQ(pool.labels, (std::vector<std::string>{"League #9", "League 1", "League 2", "League 3"}));
}

TEST(RowRoute, RowsWithoutLevelCountAsSeniorOnlyInTheFirstTeam) {
  auto rows = leagues(1);
  rows.push_back(rows[0]);
  rows[0]["league_level"] = nullptr;
  rows[1]["league_level"] = nullptr;
  rows[1]["team_slot"] = nullptr;
  const LeaguePool pool = resolve_league_pool(table_of(rows), "custom", "1", Json::object());
  // Neither row has a level. Row 0 counts as senior because its slot is 0; row 1 has a null slot
  // and drops out.
  EXPECT_EQ(pool.source_rows, (std::vector<size_t>{0}));
  // A table without the slot column counts every row as a first-team row.
  Json no_slot = rows[1];
  // A missing column is not the same as a null in it: the row that was just turned away is
  // accepted once the key is gone.
  no_slot.erase("team_slot");
  EXPECT_EQ(resolve_league_pool(table_of({no_slot}), "custom", "1", Json::object()).source_rows,
            (std::vector<size_t>{0}));
}

TEST(RowRoute, AnchorsPickTheirLeaguesAndLabelUnnamedOnes) {
  auto rows = leagues(6);
  // These clubs exercise the order inside the label. Anchor Two leads with 9000, Alpha and beta
  // tie at 5000 and are put in order of name, and Club of 2 and No Rep have no reputation and fall
  // outside the three names shown.
  rows.push_back(row(2, "League 2", 200, "Anchor Two", 9000));
  rows.push_back(row(2, "League 2", 200, "beta", 5000));
  rows.push_back(row(2, "League 2", 200, "Alpha", 5000));
  rows.push_back(row(2, "League 2", 200, "No Rep"));
  rows.push_back(row(5, "League 5", 500, "Anchor Five", 100));
  const CompactTable t = table_of(rows);
  // An anchor may be an object with a club or a bare string. Matching ignores case, but the label
  // repeats the spelling used in the config.
  const Json config = {{"top5_anchors", Json::array({{{"club", "anchor two"}}, "Anchor Five"})},
                       {"competition_names", Json::object()}};
  // With no method given, top5 goes by anchors, so the order follows the anchor list: league 2
  // comes first although league 5 has the higher reputation.
  const LeaguePool pool = resolve_league_pool(t, "top5", nullptr, config);
  // No competition names are configured, so the leagues appear as #2 and #5 even though their rows
  // carry a name.
  EXPECT_EQ(pool.labels, (std::vector<std::string>{"League #2 (anchor: anchor two; Anchor Two, Alpha, beta)",
                                                   "League #5 (anchor: Anchor Five; Anchor Five, Club of 5)"}));
  // The label names the first anchor with any eligible row in the league, a second-team row included.
  auto reserve = rows;
  // The slot 1 row does not make the anchor's membership ambiguous, but it does bring Anchor Two
  // into league 5's label. The row has no club reputation, and the 9000 from league 2 does not
  // carry over, so the club is listed after Anchor Five with its 100.
  reserve.push_back(row(5, "League 5", 500, "Anchor Two"));
  reserve.back()["team_slot"] = 1;
  EXPECT_EQ(resolve_league_pool(table_of(reserve), "top5", nullptr, config).labels.at(1),
            "League #5 (anchor: anchor two; Anchor Five, Anchor Two, Club of 5)");

  const Json missing = {{"top5_anchors", Json::array({"Ghost FC"})}};
  expect_error([&] { resolve_league_pool(t, "top5", nullptr, missing); },
               "top5 anchor club 'Ghost FC' has no senior league membership");
  auto twice = rows;
  // With a slot 0 row in a second league the membership is no longer unique, and that is an error
  // rather than a choice between the two.
  twice.push_back(row(3, "League 3", 300, "Anchor Two"));
  expect_error([&] { resolve_league_pool(table_of(twice), "top5", nullptr, config); },
               "top5 anchor club 'anchor two' has ambiguous league membership");
}

TEST(HierarchyRoute, PresetsGoThroughTheHierarchyAndKeepMen) {
  Json h = {{"version", 2}, {"leagues", Json::array()}};
  for (int i = 1; i <= 7; ++i) {
    h["leagues"].push_back({{"competition_id", i}, {"name", "League " + std::to_string(i)}, {"nation", "N"},
                            {"reputation", 100 * i}, {"top_division", true}, {"senior", true}, {"gender", "men"}});
  }
  auto rows = leagues(7);
  // This row shares its league id and name with the men's League 7, so only the gender can keep
  // index 7 out of the pool.
  Json women = row(7, "League 7", 700);
  women["gender"] = "Women";
  rows.push_back(women);
  const CompactTable t = table_of(rows);
  const Json config = {{"_hierarchy", h}, {"_filters", {{"exclude_leagues", Json::array({"League 6"})}}}};
  const LeaguePool pool = resolve_league_pool(t, "top5", nullptr, config);
  // The exclusion works on the five leagues already picked and leaves the gap open: 7 to 3 without
  // 6 makes four, and League 2 does not move up.
  EXPECT_EQ(pool.labels, (std::vector<std::string>{"League 7", "League 5", "League 4", "League 3"}));
  EXPECT_EQ(pool.source_rows, (std::vector<size_t>{2, 3, 4, 6}));

  // Preset names ignore case. The labels come back as 3 then 2, not in the order typed as they do
  // on the row route.
  EXPECT_EQ(resolve_league_pool(t, "CUSTOM", "league 2;3", config).labels,
            (std::vector<std::string>{"League 3", "League 2"}));
  // This route has its own list of presets and repeats the unknown name in upper case.
  expect_error([&] { resolve_league_pool(t, "top7", nullptr, config); },
               "Unknown league pool 'TOP7'; choose one of TOP_5, TOP_10, TOP_15, TOP_20, ALL_MEN, CUSTOM");
}

TEST(ClubReputation, WindowAroundTheManagedClub) {
  const CompactTable t = table_of({{{"club_reputation", 4750}}, {{"club_reputation", 5250}},
                                   {{"club_reputation", 4749}}, {{"club_reputation", nullptr}},
                                   {{"club_reputation", "5,000"}}});
  const ReputationWindow same = filter_club_reputation(t, "same", 5000);
  // "same" reaches 250 to either side of 5000 with both ends included, so 4750 and 5250 stay and
  // 4749 goes. The text "5,000" is read as 5000.
  EXPECT_EQ(same.rows, (std::vector<size_t>{0, 1, 4}));
  // A null reputation cannot be placed in the window, so its row is left out but counted.
  EXPECT_EQ(same.missing, 1);
  // The wider window starts at 4500 and so takes in the 4749 as well.
  EXPECT_EQ(filter_club_reputation(t, "500", 5000).rows, (std::vector<size_t>{0, 1, 2, 4}));
  // "any" applies no window, so it needs no reputation of the managed club and keeps the row whose
  // own is null.
  EXPECT_EQ(filter_club_reputation(t, "any", std::nullopt).rows.size(), 5u);
  expect_error([&] { filter_club_reputation(t, "750", 5000); }, "--club-reputation must be same, 500, 1000, or any");
  expect_error([&] { filter_club_reputation(t, "same", std::nullopt); },
               "club-reputation window requires managed club reputation");
}

TEST(OwnPlayers, ByIdClubOrTeamLoaneesIncluded) {
  testing::ScratchDir dir;
  EXPECT_TRUE(own_players(dir.path()).empty());  // no run files: nobody is ours
  // The two files cover different ways to belong: the context gives the club's name, its uid and
  // its team id, and the squad file lists players by id, once as a number and once as text.
  write_json_file(dir / "save_context.json",
                  Json{{"managed_club_name", "Home FC"}, {"managed_club_uid", 9}, {"managed_team_id", 19}});
  write_json_file(dir / "squad_players.json",
                  Json{{"players", Json::array({{{"player_id", 8}, {"loaned_out", true}}, {{"player_id", "12"}}})}});
  const OwnPlayers own = own_players(dir.path());
  const struct {
    Json row;
    bool ours;
  } cases[] = {
      {{{"player_id", 8}, {"club", "Loan Town"}}, true},  // out on loan
      {{{"player_id", "8"}}, true},
      {{{"player_id", 8.0}}, true},
      {{{"player_id", 12}}, true},
      {{{"player_id", 3}, {"club", "Home FC"}}, true},
      {{{"player_id", 4}, {"club_uid", "9"}}, true},
      {{{"player_id", 5}, {"team_id", 19}}, true},
      {{{"player_id", 6}, {"team_id", 9}, {"club", "Away FC"}}, false},
      {{{"player_id", 7}, {"club", nullptr}}, false},
      {{{"name", "No Id"}}, false},
  };
  // One match is enough. Player ids compare by value, so 8, "8" and 8.0 are the same player. The
  // club uid 9 and the team id 19 are kept apart, which is why a row with team_id 9 is not ours.
  // Null or absent fields match nothing.
  for (const auto& c : cases) EXPECT_EQ(own.contains(c.row), c.ours) << c.row.dump();
  const CompactTable t = table_of({{{"player_id", 8}, {"club", "Loan Town"}}, {{"player_id", 1}, {"club", "Away FC"}}});
  // The overload for a table row has to agree with the one for a JSON row: player 8 is ours
  // although his club is Loan Town.
  EXPECT_TRUE(own.contains(t, 0));
  EXPECT_FALSE(own.contains(t, 1));
}

}  // namespace
}  // namespace fmk::core
