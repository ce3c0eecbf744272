/*
 * Checks how a team is given its league and what is then worked out from that. Most tests build a
 * small LeagueWorld of clubs, fixtures and tables, turn it into reader results, run
 * _league_memberships over them and look at single identities and at the diagnostics that explain
 * them. The first tests cover what this rests on: reading a team slot, finding a club's row and
 * deciding which club owns a team. The last ones cover failed reader tables, league reputations,
 * the choice of a team's main table and the standings fields that count as verified. Each test
 * builds its own data, so their order does not matter.
 */
#include "fm_kestry/adapters/fm27_leagues.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/league_fixtures.hpp"
#include "fm_kestry/common/errors.hpp"

namespace fmk::adapters {
namespace {

using testing::LeagueWorld;
using testing::table_of;

// The outcome of one run. The reader results are kept beside the identities and diagnostics that
// were made from them.
struct Membership {
  std::map<std::string, TableResult> results;
  TeamLeagues leagues;
  std::vector<Json> diagnostics;
};

// Fills r.results first, because the reader tables are built over that map. Without names, a
// league's label has to come from the save's own data.
Membership run(const LeagueWorld& w, const CompetitionNames* names = nullptr) {
  Membership r;
  r.results = w.results();
  r.leagues = _league_memberships(ReaderTables(r.results), names, &r.diagnostics);
  return r;
}

// The returned reference points into r, so r must be a named object that outlives it. A team
// without a league still has an identity with the status "unavailable"; a missing one means the
// team was not seen at all, and throwing fails the test instead of following a null pointer.
const LeagueIdentity& of(const Membership& r, int64_t team) {
  const LeagueIdentity* id = r.leagues.find(Scalar(team));
  if (!id) throw std::runtime_error("no identity for team " + std::to_string(team));
  return *id;
}

// Takes the first list by value, so the caller's own list is left unchanged.
std::vector<int64_t> concat(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TeamSlotIsZero, OnlyTheWholeNumberZero) {
  // As numbers, 0 and 0.0 both count, but text must consist of zeros apart from outer spaces, so
  // "0.0" does not. Thirty zeros are more digits than a 64-bit number can have and still count.
  // Booleans are refused, even false. In team_reputations, by contrast, a real 0.0 is no slot 0.
  const struct {
    Json slot;
    bool zero;
  } cases[] = {{0, true},     {0.0, true},    {"0", true},      {" 0 ", true}, {"00", true}, {std::string(30, '0'), true},
               {0.5, false},  {true, false},  {false, false},   {nullptr, false}, {1, false},
               {"0.0", false}, {"zero", false}, {Json::array(), false}};
  // Each value goes through both overloads, which have to agree.
  for (const auto& c : cases) {
    EXPECT_EQ(_team_slot_is_zero(c.slot), c.zero) << c.slot.dump();
    EXPECT_EQ(_team_slot_is_zero(Scalar::of(c.slot)), c.zero) << c.slot.dump();
  }
}

// Numbers are looked up apart from other ids: a number must still find exactly the row its key text
// finds, and a text or a fraction never a number's row.
TEST(ClubIndexRow, FindsTheRowOfTheSameIdKey) {
  // The row numbers matter below: 7 stands in rows 0 and 6, the text "8" in row 1, 9.0 in row 2,
  // 9.5 in row 3, -3 in row 4 and true in row 5. Row 4 gives its id as club_uid instead of uid.
  const CompactTable clubs = table_of({
      {{"uid", 7}},
      {{"uid", "8"}},
      {{"uid", 9.0}},
      {{"uid", 9.5}},
      {{"club_uid", -3}},
      {{"uid", true}},
      {{"uid", 7}},  // a second row of 7: the last wins
  });
  const ClubIndex index = index_clubs(clubs);
  const CompactTable probes = table_of({{{"id", 7}}, {{"id", "7"}}, {{"id", 8}}, {{"id", "8"}}, {{"id", 9}},
                                        {{"id", 9.0}}, {{"id", 9.5}}, {{"id", -3}}, {{"id", 1}}, {{"id", true}},
                                        {{"id", 4}}, {{"id", nullptr}}});
  const std::optional<size_t> none;
  // The number 7 finds row 6 but the text "7" finds nothing, and with 8 it is the other way round.
  // 9 and 9.0 are the same id, and so are 1 and true. An unknown id and null both give no row.
  const std::optional<size_t> expected[] = {6, none, none, 1, 2, 2, 3, 4, 5, 5, none, none};
  for (size_t r = 0; r < probes.size(); ++r) {
    const CellView id = probes.at(r, "id");
    EXPECT_EQ(index.row(id), expected[r]) << id.to_json().dump();
    EXPECT_EQ(index.row(Scalar::of(id)), expected[r]) << id.to_json().dump();
  }
}

TEST(OwningClub, DecidesUniqueSlotZeroSharedOrAmbiguous) {
  // Clubs 1 and 2 share nation 10, though club 2 gives it as a record. Club 4 has no known nation.
  CompactTable clubs = table_of({
      {{"uid", 1}, {"nation_id", 10}},
      {{"uid", 2}, {"nation_id", {{"uid", 10}}}},
      {{"uid", 3}, {"nation_id", 20}},
      {{"uid", 4}, {"nation_id", nullptr}},
  });
  const ClubIndex index = index_clubs(clubs);
  TeamOwnerClubs owners;
  // Each entry is a club and the slot in which it lists the team. Team 100 has one owner; team 101
  // has two, and club 1 wins as the only one with it in slot 0.
  owners.put(Scalar(100), {{Scalar(1), Scalar(0)}});
  owners.put(Scalar(101), {{Scalar(1), Scalar(0)}, {Scalar(3), Scalar(1)}});
  // Neither team is in any slot 0, so the nations decide: 10 and 10 make team 102 shared, with a
  // nation but no club, while 10 and 20 leave team 103 ambiguous.
  owners.put(Scalar(102), {{Scalar(1), Scalar(1)}, {Scalar(2), Scalar(2)}});
  owners.put(Scalar(103), {{Scalar(1), Scalar(1)}, {Scalar(3), Scalar(2)}});
  // Both clubs claim slot 0, one of them as text, so the slot cannot decide and the equal nations
  // make the team shared. For team 105 one nation is unknown, and an unknown nation is not taken
  // as equal.
  owners.put(Scalar(104), {{Scalar(1), Scalar(0)}, {Scalar(2), Scalar("0")}});
  owners.put(Scalar(105), {{Scalar(1), Scalar(1)}, {Scalar(4), Scalar(1)}});
  owners.put(Scalar(106), {{Scalar(99), Scalar(0)}, {Scalar(3), Scalar(1)}});  // 99 is no club

  const struct {
    int64_t team;
    const char* status;
    Json owner;
    Json nation;
  } cases[] = {
      {100, "unique", 1, 10},     {101, "slot_zero", 1, 10}, {102, "shared", nullptr, 10},
      {103, "ambiguous", nullptr, nullptr},  {104, "shared", nullptr, 10},
      {105, "ambiguous", nullptr, nullptr},  {106, "unique", 3, 20},
      {107, "ambiguous", nullptr, nullptr},  // listed by no club
  };
  for (const auto& c : cases) {
    const TeamOwner o = _owning_club(Scalar(c.team), owners, index);
    EXPECT_EQ(o.owner_status, c.status) << c.team;
    EXPECT_EQ(o.owner_club_uid.json(), c.owner) << c.team;
    EXPECT_EQ(o.nation_id.json(), c.nation) << c.team;
  }
  // A nation given as a record reads its uid.
  EXPECT_EQ(club_nation(clubs, 1).json(), 10);
  // The slot is the one under which the chosen club lists the team, so it stays null when no
  // single club is chosen.
  EXPECT_EQ(_owning_club(Scalar(101), owners, index).owner_team_slot.json(), 0);
  EXPECT_TRUE(_owning_club(Scalar(102), owners, index).owner_team_slot.is_null());
}

TEST(LeagueMemberships, SingleLeagueResolvesWithLabelLevelAndScope) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 10);
  w.league(700, teams);
  // Links competition 700 to database id 55. The name list has an entry for "55", and that entry
  // is preferred to the row's own name "Premier".
  w.competitions.push_back({{"competition_id", 700}, {"database_id", 55}, {"name", "Premier"}});
  const CompetitionNames names = {{"55", "Alpha Premier Division"}};
  Membership r = run(w, &names);
  const LeagueIdentity& id = of(r, teams[3]);
  EXPECT_EQ(id.league_status, "resolved");
  EXPECT_EQ(id.league_id.json(), 700);
  EXPECT_EQ(id.league_database_id.json(), 55);
  EXPECT_EQ(id.league.json(), "Alpha Premier Division");
  EXPECT_EQ(id.league_level, "senior");
  EXPECT_EQ(id.competition_scope, "domestic");
  EXPECT_EQ(id.owner_status, "unique");
  // The world numbers its clubs from 5000 in the order they are added, so the fourth team belongs
  // to 5003.
  EXPECT_EQ(id.club_uid.json(), 5003);
  EXPECT_EQ(id.team_slot.json(), 0);
  // The list of rival leagues is unset, not empty, when there was a single candidate.
  EXPECT_FALSE(id.competing_league_ids);
  // One row, one candidate: nothing to explain.
  EXPECT_EQ(membership_diagnostics_document(r.diagnostics)["duplicates"].size(), 0u);
}

TEST(LeagueMemberships, ClubsMayListTheirTeamsUnderOtherKeys) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 6);
  // The first club names the team uid and team_slot, the second id and slot, with the slot as
  // text.
  w.clubs[0]["teams"][0] = {{"uid", teams[0]}, {"team_slot", 0}};
  w.clubs[1]["teams"][0] = {{"id", teams[1]}, {"slot", "0"}};
  w.league(705, teams, nullptr);  // the table rows carry no slot: the owners' slots decide
  Membership r = run(w);
  EXPECT_EQ(of(r, teams[0]).owner_status, "unique");
  EXPECT_EQ(of(r, teams[0]).club_uid.json(), 5000);
  // The slot is passed on as it was read, still text, and "0" is enough to make the league senior.
  EXPECT_EQ(of(r, teams[1]).team_slot.json(), "0");
  EXPECT_EQ(of(r, teams[1]).league_level, "senior");
}

TEST(LeagueMemberships, UnnamedLeagueIsLabelledByItsStrongestMensClubs) {
  LeagueWorld w;
  std::vector<int64_t> teams;
  // The label takes the three strongest men's clubs with a numeric reputation. The two at 9000 tie
  // and come out by name, although zeta Town was added first. Women FC is passed over despite its
  // 9500, and so is Texty, whose reputation is text.
  teams.push_back(w.club(1, 9000, "zeta Town"));
  teams.push_back(w.club(1, 9000, "Alpha City"));
  teams.push_back(w.club(1, 9500, "Women FC", testing::gender_enum(true)));
  teams.push_back(w.club(1, "high", "Texty"));
  teams.push_back(w.club(1, 8000, "Nameless"));
  w.clubs.back()["club_name"] = nullptr;
  teams.push_back(w.club(1, 100, "Minnows"));
  w.league(701, teams);
  Membership r = run(w);
  // The nameless club is third by reputation: left out, not replaced by the next one.
  EXPECT_EQ(of(r, teams[0]).league.json(), "League #701 (Alpha City, zeta Town)");
}

TEST(LeagueMemberships, StageDatabaseIdFillsGapsAndTheTablesOwnIdIsTheFallback) {
  LeagueWorld w;
  auto a = w.clubs_of(1, 6);
  auto b = w.clubs_of(1, 6);
  w.league(710, a);
  // Competition 710 has no row of its own among the competitions, so its database id can come only
  // from this stage.
  w.stages.push_back({{"competition_id", 710}, {"competition_database_id", 77}});
  // No fixtures: the table's own competition id is its match.
  w.table(711, b);
  // The same facts under other keys: uid for the competition's id and editor_database_id for its
  // database id.
  w.competitions.push_back({{"uid", 711}, {"editor_database_id", 78}});
  Membership r = run(w);
  EXPECT_EQ(of(r, a[0]).league_database_id.json(), 77);
  EXPECT_EQ(of(r, b[0]).league_id.json(), 711);
  EXPECT_EQ(of(r, b[0]).league_database_id.json(), 78);
}

TEST(LeagueMemberships, SubsetMatchKeepsAForeignGuest) {
  LeagueWorld w;
  auto home = w.clubs_of(1, 18);
  const int64_t guest = w.club(2);
  // The fixtures name 19 teams and the table 18 of them. The table is matched because its teams
  // are a subset of the fixtures' teams, and the league takes the fixtures' id 720, not the
  // table's 999.
  w.competition_fixtures(720, concat(home, {guest}));
  w.table(999, home);  // the table's own id differs from the fixtures'
  Membership r = run(w);
  EXPECT_EQ(of(r, home[0]).league_id.json(), 720);
  // The guest plays in the competition but sits in no table: no league for it.
  EXPECT_EQ(of(r, guest).league_status, "unavailable");
}

TEST(LeagueMemberships, ScopeNeedsSixNationKnownTeamsAndNinetyPercent) {
  // The ratio is the largest nation's share of the teams whose nation is known. 20 of 22 is about
  // 0.91 and reaches 0.9, while 9 of 11 is about 0.82 and does not. Five known teams are too few
  // even at a ratio of 1.0, and six are enough.
  const struct {
    int home, foreign, unknown;
    const char* scope;
    double ratio;
  } cases[] = {
      {20, 2, 0, "domestic", 20.0 / 22.0},
      {9, 2, 0, "international", 9.0 / 11.0},
      {5, 0, 3, "international", 1.0},
      {6, 0, 3, "domestic", 1.0},
  };
  for (const auto& c : cases) {
    LeagueWorld w;
    auto teams = w.clubs_of(1, c.home);
    for (auto t : w.clubs_of(2, c.foreign)) teams.push_back(t);
    // Clubs without a nation count as members but not as teams with a nation, so they leave the
    // ratio unchanged.
    for (auto t : w.clubs_of(nullptr, c.unknown)) teams.push_back(t);
    w.league(730, teams);
    Membership r = run(w);
    const auto& h = of(r, teams[0]).competition_homogeneity;
    ASSERT_TRUE(h);
    EXPECT_EQ(h->scope, c.scope) << c.home << "/" << c.foreign;
    EXPECT_DOUBLE_EQ(h->dominant_nation_ratio, c.ratio);
    EXPECT_EQ(h->teams_with_nation, c.home + c.foreign);
    EXPECT_EQ(h->member_team_count, c.home + c.foreign + c.unknown);
    EXPECT_EQ(h->dominant_nation_id.json(), 1);
  }
}

TEST(LeagueMemberships, LeagueBeatsCupAsTheOnlySeniorNonCup) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 18);
  w.league(740, teams);
  // Eight of the eighteen league teams also play in the second competition, so they have two
  // candidates while the other ten have one.
  std::vector<int64_t> cup(teams.begin(), teams.begin() + 8);
  w.league(741, cup);
  // The odd capitals show that the word is found whatever its case.
  w.competitions.push_back({{"competition_id", 741}, {"type", "National cUP"}});
  Membership r = run(w);
  const LeagueIdentity& id = of(r, teams[0]);
  EXPECT_EQ(id.league_status, "resolved_senior");
  EXPECT_EQ(id.league_id.json(), 740);
  ASSERT_TRUE(id.competing_league_ids);
  EXPECT_EQ(Json({(*id.competing_league_ids)[0].json(), (*id.competing_league_ids)[1].json()}), Json({740, 741}));
  const Json doc = membership_diagnostics_document(r.diagnostics);
  // One for each of the eight teams that sit in both tables.
  EXPECT_EQ(doc["counts"]["resolved_senior"], 8);
  const Json& rec = doc["duplicates"][0];
  EXPECT_EQ(rec["competition_classes"], Json({{"740", "senior"}, {"741", "cup"}}));
  EXPECT_EQ(rec["table_row_count"], 2);
  // The choice fell because 740 was the only senior league that is no cup, so no domestic
  // candidates are reported.
  EXPECT_EQ(rec["domestic_candidates"], 0);
}

TEST(LeagueMemberships, CupTextMayComeFromTheStageOrTheTable) {
  // In the first round the competition's own row says "League" and a stage says "Cup Round": one
  // mention is enough. In the second round there is no competition or stage row, and the text
  // comes from the table.
  for (int where = 0; where < 2; ++where) {
    LeagueWorld w;
    auto teams = w.clubs_of(1, 10);
    w.league(740, teams);
    std::vector<int64_t> cup(teams.begin(), teams.begin() + 4);
    if (where == 0) {
      w.league(741, cup);
      w.competitions.push_back({{"competition_id", 741}, {"type", "League"}});
      w.stages.push_back({{"competition_id", 741}, {"type", "Cup Round"}});
    } else {
      w.competition_fixtures(741, cup);
      w.table(741, cup, 0, "knockout cup");
    }
    Membership r = run(w);
    EXPECT_EQ(of(r, teams[0]).league_status, "resolved_senior") << where;
  }
}

TEST(LeagueMemberships, SplitRoundsOfOneCompetitionCollapse) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 12);
  w.league(750, teams);
  std::vector<int64_t> top(teams.begin(), teams.begin() + 6);
  // There are no fixtures for 751, but its six teams are all among the twelve of 750. Both tables
  // therefore lead to competition 750 and there is nothing to choose between.
  w.table(751, top);  // a championship round matched by containment to the same competition
  Membership r = run(w);
  const LeagueIdentity& id = of(r, teams[0]);
  EXPECT_EQ(id.league_status, "resolved");
  EXPECT_EQ(id.league_id.json(), 750);
  const Json doc = membership_diagnostics_document(r.diagnostics);
  // Counts the six teams that stood in both tables. The last team is in the larger table alone and
  // resolves without a collapse.
  EXPECT_EQ(doc["counts"]["collapsed"], 6);
  EXPECT_EQ(doc["duplicates"][0]["decision"], "collapsed_same_competition");
  EXPECT_EQ(of(r, teams[11]).league_status, "resolved");
}

TEST(LeagueMemberships, TwoDomesticLeaguesPickTheClearlyLargerOne) {
  // 20 teams against 12 is a clear enough lead to choose league 760, but 20 against 16 is not, and
  // then no league is given.
  const struct {
    int other;
    const char* status;
    Json league;
  } cases[] = {{12, "resolved_main_domestic", 760}, {16, "ambiguous", nullptr}};
  for (const auto& c : cases) {
    LeagueWorld w;
    auto big = w.clubs_of(1, 20);
    std::vector<int64_t> small(big.begin(), big.begin() + 4);
    // The four shared teams are part of c.other, so only the rest is added and the smaller league
    // has exactly 12 or 16 teams.
    for (auto t : w.clubs_of(1, c.other - 4)) small.push_back(t);
    w.league(760, big);
    w.league(761, small);
    Membership r = run(w);
    const LeagueIdentity& id = of(r, big[0]);
    EXPECT_EQ(id.league_status, c.status) << c.other;
    EXPECT_EQ(id.league_id.json(), c.league);
    // The two sizes are recorded in both outcomes, so the reason can be seen whether or not a
    // league was chosen.
    ASSERT_TRUE(id.main_domestic_sizes);
    EXPECT_EQ(id.main_domestic_sizes->largest, 20);
    EXPECT_EQ(id.main_domestic_sizes->next, c.other);
    if (id.league_status == "ambiguous") {
      // Checks the key order of an identity's JSON, here for the ambiguous case, in which the
      // rival leagues and the two sizes are present too.
      const Json shape = id.to_json();
      std::vector<std::string> keys;
      for (auto it = shape.begin(); it != shape.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"team_id", "league_id", "league_database_id", "league", "team_slot",
                                                "owner_team_slot", "club_uid", "league_level", "league_status",
                                                "competing_league_ids", "owner_status", "owner_nation_id",
                                                "main_domestic_sizes"}));
    }
    const Json doc = membership_diagnostics_document(r.diagnostics);
    EXPECT_EQ(doc["duplicates"][0]["domestic_candidates"], 2);
    EXPECT_EQ(doc["duplicates"][0]["main_domestic_sizes"], Json({{"largest", 20}, {"next", c.other}}));
  }
}

TEST(LeagueMemberships, ForeignDomesticLeagueIsNotTheTeamsOwn) {
  LeagueWorld w;
  auto home = w.clubs_of(1, 10);
  auto abroad = w.clubs_of(2, 10);
  w.league(770, home);
  // Ten of eleven teams, about 0.91, come from nation 2, so 771 is a domestic league as well. It
  // is nation 2's, though, and home[0] is owned by a club of nation 1, which leaves 770 as its
  // own.
  w.league(771, concat({home[0]}, abroad));  // nation 2 dominates 771 (10/11)
  Membership r = run(w);
  EXPECT_EQ(of(r, home[0]).league_status, "resolved_domestic");
  EXPECT_EQ(of(r, home[0]).league_id.json(), 770);
}

TEST(LeagueMemberships, AmbiguousOwnerStillResolvesThroughAUniqueMatch) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 8);
  // A second club of another nation lists team 0 too, neither alone in slot 0.
  w.clubs[0]["teams"][0]["slot"] = 1;
  w.clubs.push_back({{"uid", 9999}, {"nation_id", 2}, {"teams", Json::array({{{"team_id", teams[0]}, {"slot", 1}}})}});
  w.league(780, teams);
  Membership r = run(w);
  const LeagueIdentity& id = of(r, teams[0]);
  // With one matching table there is nothing to decide, so the league does not need the owner. The
  // club and its nation stay null because clubs of nations 1 and 2 both claim the team.
  EXPECT_EQ(id.league_status, "resolved");
  EXPECT_EQ(id.owner_status, "ambiguous");
  EXPECT_TRUE(id.club_uid.is_null());
  EXPECT_TRUE(id.owner_nation_id.is_null());
  // Its table slot is 0, so the league stays senior.
  EXPECT_EQ(id.league_level, "senior");
  EXPECT_EQ(membership_diagnostics_document(r.diagnostics)["ownership"], Json({{"ambiguous", 1}, {"unique", 7}}));
}

TEST(LeagueMemberships, ReserveTablesAreReserveOrYouth) {
  LeagueWorld w;
  auto firsts = w.clubs_of(1, 8);
  std::vector<int64_t> reserves;
  // Adds a second team to the same club, in slot 1. Slot 1 is also written into the rows of table
  // 791 below.
  for (auto t : firsts) reserves.push_back(w.extra_team(t, 1));
  w.league(790, firsts);
  w.league(791, reserves, 1);
  Membership r = run(w);
  EXPECT_EQ(of(r, reserves[0]).league_level, "reserve_or_youth");
  EXPECT_EQ(of(r, reserves[0]).team_slot.json(), 1);
  EXPECT_EQ(of(r, firsts[0]).league_level, "senior");
}

TEST(LeagueMemberships, FragmentTablesAreCountedAndTheirTeamsKnown) {
  LeagueWorld w;
  const int64_t lone = w.club(1);
  // A table with one team and a table with none are both fragments: they are counted but give
  // nobody a league.
  w.table(800, {lone});
  w.table(801, {});
  Membership r = run(w);
  // The team is still known from its fragment table, so it has an identity and of() does not
  // throw.
  EXPECT_EQ(of(r, lone).league_status, "unavailable");
  EXPECT_FALSE(of(r, lone).competition_scope);
  EXPECT_EQ(of(r, lone).to_json()["competition_scope"], nullptr);
  const Json doc = membership_diagnostics_document(r.diagnostics);
  EXPECT_EQ(doc["fragment_tables_ignored"], 2);
  // The path is put into the line as given; nothing is written to it here.
  EXPECT_EQ(membership_summary_line(doc, "run/league_membership_diagnostics.json"),
            "League membership duplicates: collapsed=0, resolved-senior=0, resolved-domestic=0, "
            "resolved-main-domestic=0, ambiguous=0; fragment_tables_ignored=2; diagnostics -> "
            "run/league_membership_diagnostics.json");
}

TEST(LeagueMemberships, DiagnosticsDocumentKeepsItsKeyOrder) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 8);
  w.league(810, teams);
  Membership r = run(w);
  const Json doc = membership_diagnostics_document(r.diagnostics);
  // The document's keys are compared in stored order, since the diagnostics file is meant to be
  // stable from run to run.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"duplicates", "ownership", "fragment_tables_ignored", "competitions", "counts"}));
  ASSERT_EQ(doc["competitions"].size(), 1u);
  EXPECT_EQ(doc["competitions"][0].begin().key(), "record_type");
  EXPECT_EQ(doc["competitions"][0]["nation_counts"], Json({{"1", 8}}));
}

TEST(ReaderTables, FailedTablesStopAndAbsentOnesAreEmpty) {
  std::map<std::string, TableResult> results;
  // A failed check with a message: that message must appear in the error, so that the cause
  // reaches the user.
  results["league_tables"].status = "reader_check_failed";
  results["league_tables"].exception_message = "checks failed";
  results["fixtures"].status = "error";
  ReaderTables t(results);
  try {
    t.rows("league_tables");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "FM27 reader table unavailable: checks failed");
  }
  EXPECT_THROW(t.rows("fixtures"), ValueError);
  // A table that is absent from the results counts as empty, unless the second argument demands
  // it; then it is a KeyError.
  EXPECT_EQ(t.rows("stages").size(), 0u);
  EXPECT_THROW(t.rows("players", true), KeyError);
  // The failure also comes through the whole run. Reading the failed table as empty would leave
  // teams without a league and give no reason.
  EXPECT_THROW(_league_memberships(t), ValueError);
}

TEST(LeagueReputations, MedianOfSixOrMoreDistinctMensClubs) {
  // Six values give the mean of the middle two, 3000 and 4000, so 3500. Five are too few. The
  // seven sort to 1, 2, 3, 5, 7, 9, 11 with 5 in the middle.
  const struct {
    std::vector<int64_t> reps;
    Json expected;
  } cases[] = {
      {{1000, 2000, 3000, 4000, 5000, 6000}, 3500.0},
      {{1000, 2000, 3000, 4000, 5000}, nullptr},
      {{7, 1, 5, 3, 9, 11, 2}, 5},
  };
  for (const auto& c : cases) {
    LeagueWorld w;
    std::vector<int64_t> teams;
    for (auto rep : c.reps) teams.push_back(w.club(1, rep));
    // A women's club and a club without a number do not count.
    teams.push_back(w.club(1, 1, "", testing::gender_enum(true)));
    // With these two added, the five-value case has seven teams in its table and still gives null,
    // so the limit of six applies to the clubs that count and not to the table's size.
    teams.push_back(w.club(1, "n/a"));
    w.league(820, teams);
    auto results = w.results();
    ReaderTables t(results);
    const TeamLeagues ids = _league_memberships(t);
    const auto reps = _league_reputations(ids, index_clubs(t.rows("clubs")));
    EXPECT_EQ(reps.find(Scalar(820))->json(), c.expected);
  }
}

TEST(LeagueReputations, ReserveLeaguesHaveNone) {
  LeagueWorld w;
  auto firsts = w.clubs_of(1, 8);
  std::vector<int64_t> reserves;
  for (auto t : firsts) reserves.push_back(w.extra_team(t, 1));
  w.league(830, reserves, 1);
  auto results = w.results();
  ReaderTables t(results);
  const auto reps = _league_reputations(_league_memberships(t), index_clubs(t.rows("clubs")));
  // The league keeps an entry that holds null, so find() gives a pointer that may be followed.
  EXPECT_TRUE(reps.find(Scalar(830))->is_null());
}

TEST(PrimaryTableCompetitions, LargestTableOfThePrimaryLeagueWins) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 10);
  // Both tables below consist of teams from these fixtures, so both can belong to league 900,
  // under their own ids 950 and 951.
  w.competition_fixtures(900, teams);
  w.table(950, teams);
  std::vector<int64_t> top(teams.begin(), teams.begin() + 5);
  w.table(951, top);
  const CompactTable tables = table_of(w.league_tables);
  const CompactTable fixtures = table_of(w.fixtures);
  IdMap<Scalar> primary;
  for (auto t : teams) primary.put(Scalar(t), Scalar("900"));  // compared as text
  const auto out = _primary_table_competitions({&tables}, {&fixtures}, primary);
  // The first team is in both tables and gets the one with ten rows, not five. The last team is in
  // 950 alone.
  EXPECT_EQ(out.find(Scalar(teams[0]))->json(), 950);
  EXPECT_EQ(out.find(Scalar(teams[9]))->json(), 950);

  // Two tables of the same size naming different competitions: no answer.
  LeagueWorld w2;
  auto t2 = w2.clubs_of(1, 4);
  w2.competition_fixtures(900, t2);
  w2.table(960, t2);
  w2.table(961, t2);
  const CompactTable tables2 = table_of(w2.league_tables);
  const CompactTable fixtures2 = table_of(w2.fixtures);
  IdMap<Scalar> primary2;
  primary2.put(Scalar(t2[0]), Scalar(900));
  // 960 and 961 both have four rows, and choosing one would be arbitrary, so the team gets no
  // entry.
  EXPECT_EQ(_primary_table_competitions({&tables2}, {&fixtures2}, primary2).size(), 0u);
}

TEST(VerifiedStandings, OnlyAPassingCrossCheckOfAKnownTable) {
  LeagueWorld w;
  auto teams = w.clubs_of(1, 3);
  w.table(950, teams);
  const CompactTable tables = table_of(w.league_tables);
  // The id is text here and a number in the table, and the two still have to match.
  const Json pass = {{"league_results_cross_check", {{"status", "PASS"}, {"competition_id", "950"}}}};
  const auto out = _verified_standings_fields(pass, {&tables}, Scalar(777));
  // Three teams of the table plus 777, the id passed as the last argument, which is added although
  // no table lists it.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out.at({"950", std::to_string(teams[0])}),
            (std::set<std::string>{"goals_against", "goals_for", "matches_played"}));
  EXPECT_TRUE(out.count({"950", "777"}));

  const Json fail = {{"league_results_cross_check", {{"status", "FAIL"}, {"competition_id", 950}}}};
  // The id may also stand under league_table_competition_id. The check passes here, but no table
  // has the id 951, so nothing is verified.
  const Json other = {{"league_results_cross_check", {{"status", "PASS"}, {"league_table_competition_id", 951}}}};
  EXPECT_TRUE(_verified_standings_fields(fail, {&tables}, Scalar(777)).empty());
  EXPECT_TRUE(_verified_standings_fields(other, {&tables}, Scalar(777)).empty());
  // Without a cross-check block the answer is empty and no error is raised.
  EXPECT_TRUE(_verified_standings_fields(Json::object(), {&tables}, Scalar(777)).empty());
}

}  // namespace
}  // namespace fmk::adapters
