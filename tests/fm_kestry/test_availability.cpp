#include "fm_kestry/availability.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "support/scratch.hpp"

namespace fmk::availability {
namespace {

using fmk::testing::ScratchDir;
using fmk::testing::write_text;

class Availability : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(run / "save_context.json", R"({"game_date": "2027-01-14", "managed_club_uid": 1})");
    write_text(run / "injuries.json", R"({"injuries": [
      {"player_uid": 7, "player_name": "Kilian", "date": "2027-02-09"},
      {"player_uid": "8.0", "player_name": "Declan", "date": "2027-02-26T00:00:00"},
      {"player_uid": 9, "player_name": "Back Tomorrow", "date": "2027-01-15"},
      {"player_uid": 10, "player_name": "On Matchday", "date": "2027-01-17"},
      {"player_uid": 11, "player_name": "Healed", "date": "2027-01-01"},
      {"player_uid": 12, "player_name": "No Date", "date": null}]})");
    // A played match on the game date, the next one three days later, another club's in between.
    write_text(run / "fixtures.csv",
               "date,home_club_uid,away_club_uid,home_goals,away_goals\n"
               "2027-01-14,1,5,1,0\n2027-01-15,4,5,,\n2027-01-24,6,1,,\n2027-01-17,1,3,,\n2026-12-13,1,2,0,3\n");
  }
  ScratchDir scratch;
  std::filesystem::path run = scratch.path();
};

TEST_F(Availability, TheNextMatchLeavesOutWhoIsBackAfterIt) {
  EXPECT_EQ(next_match_date(run), "2027-01-17");
  const Absences away = for_match(run);
  EXPECT_EQ(away.match_date, "2027-01-17");
  std::vector<std::string> out, known;
  for (const Injury& i : away.out) out.push_back(i.name);
  for (const Injury& i : away.known) known.push_back(i.name);
  EXPECT_EQ(out, (std::vector<std::string>{"Kilian", "Declan"}));
  EXPECT_EQ(known, (std::vector<std::string>{"Kilian", "Declan", "Back Tomorrow", "On Matchday"}));
  EXPECT_TRUE(away.listed);
  // Ids match as whole numbers; a player fit for the match is not missing but still carries his date.
  ASSERT_NE(away.missing("8"), nullptr);
  EXPECT_EQ(away.missing("8")->until, "2027-02-26");
  EXPECT_EQ(away.missing("9"), nullptr);
  ASSERT_NE(away.injured("9"), nullptr);
  EXPECT_EQ(injured_until(*away.injured("9")), "injured until 2027-01-15");
  EXPECT_EQ(away.missing("", "Kilian"), away.missing("7"));
  EXPECT_EQ(away.line(),
            "Left out for the match on 2027-01-17: Kilian (injured until 2027-02-09), Declan (injured until 2027-02-26).");

  // A named later fixture leaves out more; the record round-trips the players who miss it.
  const Absences later = for_match(run, std::string("2027-01-24"));
  EXPECT_EQ(later.out.size(), 2u);
  const Absences back = from_json(to_json(away));
  EXPECT_EQ(back.line(), away.line());
  EXPECT_NE(back.missing("7"), nullptr);

  // Without an injury list nobody is left out, and the run says the list was not read.
  std::filesystem::remove(run / "injuries.json");
  const Absences none = for_match(run);
  EXPECT_TRUE(none.out.empty());
  EXPECT_FALSE(none.listed);
  EXPECT_EQ(none.line(), "");
}

// Loans either way: ours lent out miss every match until the loan ends, even once an injury has healed;
// one lent to us plays until his loan ends and is named with his parent club.
// Records are parsed once per file version for the pages that read them again and again: each read is
// still what the file holds now, and still an input of whatever read it.
TEST_F(Availability, RunRecordsAreWhatTheFileHoldsNow) {
  struct Case {
    const char* what;
    const char* text;  // none: no file
    Json expected;
  };
  const Case cases[] = {
      {"a map", R"({"a": 1})", Json{{"a", 1}}},
      {"rewritten", R"({"a": 22})", Json{{"a", 22}}},
      {"no map", "[1]", Json::object()},
      {"damaged", "{", Json::object()},
      {"gone", nullptr, Json::object()},
  };
  const std::filesystem::path file = run / "record.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text) atomic_write(file, c.text);
    else std::filesystem::remove(file);
    for (int read = 0; read < 2; ++read) {
      ReadRecord record;
      const ReadRecordScope scope(&record);
      EXPECT_EQ(*shared_run_record(file), c.expected);
      EXPECT_EQ(run_record(file), c.expected);
      const auto stamps = record.stamps();
      EXPECT_TRUE(std::any_of(stamps.begin(), stamps.end(), [&](const auto& s) { return s.first == file.string(); }));
    }
  }
}

TEST_F(Availability, TheRosterKnowsLoansOutAndIn) {
  write_text(run / "squad_players.json", R"({"managed_club_uid": 1, "players": [
    {"player_id": 7, "name": "Kilian", "club_uid": 1},
    {"player_id": 20, "name": "Lent Out", "club_uid": 30, "loaned_out": true, "loan_parent_club_uid": 1,
     "current_club": "Garbach Town", "loan_end": "2027-05-31"},
    {"player_id": 8, "name": "Declan", "club_uid": 30, "loaned_out": true, "loan_parent_club_uid": 1,
     "current_club": "Garbach Town", "loan_end": "2027-05-31"},
    {"player_id": 21, "name": "Borrowed", "club_uid": 1, "loaned_out": false, "loan_parent_club_uid": 40,
     "loan_parent_club": "Olympique Corval", "loan_end": "2027-05-31"},
    {"player_id": 22, "name": "Own Parent", "club_uid": 1, "loaned_out": false, "loan_parent_club_uid": 1},
    {"player_id": 23, "name": "Open Loan", "club_uid": 31, "loaned_out": true, "loan_parent_club_uid": 1}]})");
  const Roster now = Roster::read(run);
  const Standing borrowed = now.of("21");
  EXPECT_TRUE(borrowed.loaned_in);
  EXPECT_FALSE(borrowed.loaned_out);
  EXPECT_TRUE(borrowed.available());
  EXPECT_EQ(now.note("21"), "on loan from Olympique Corval until 2027-05-31");
  EXPECT_FALSE(now.of("22").loaned_in);
  EXPECT_EQ(now.note("8"), "on loan at Garbach Town until 2027-05-31, injured until 2027-02-26");
  EXPECT_EQ(now.note("23"), "on loan");
  EXPECT_EQ(now.line(), "Left out for the match on 2027-01-17: Kilian (injured until 2027-02-09), Declan (on loan at "
                        "Garbach Town until 2027-05-31, injured until 2027-02-26), Lent Out (on loan at Garbach Town "
                        "until 2027-05-31), Open Loan (on loan).");

  // After the injuries heal the loanees are still left out; after the loans end ours are back and the
  // borrowed player has gone back to his club.
  const Roster february = Roster::read(run, std::string("2027-03-01"));
  EXPECT_FALSE(february.available("8"));
  // His injury heals before that match: the loan alone keeps him out, and the line says so.
  EXPECT_EQ(february.line(), "Left out for the match on 2027-03-01: Lent Out (on loan at Garbach Town until 2027-05-31), "
                             "Declan (on loan at Garbach Town until 2027-05-31), Open Loan (on loan).");
  const Roster june = Roster::read(run, std::string("2027-06-05"));
  EXPECT_TRUE(june.available("8"));
  EXPECT_FALSE(june.available("23"));
  EXPECT_FALSE(june.available("21"));
  // The plans name who plays for us on loan, while he can.
  EXPECT_EQ(now.borrowed_line(), "On loan to us for the match on 2027-01-17: Borrowed (from Olympique Corval until 2027-05-31).");
  EXPECT_EQ(to_json(now)["borrowed_line"], now.borrowed_line());
  EXPECT_EQ(june.borrowed_line(), "");
}

// A fixture list that exists but cannot be read leaves no next match: named, never passed over.
TEST_F(Availability, ADamagedFixtureListIsNamed) {
  for (const char* text : {"", "date,home_club_uid,away_club_uid\n2027-01-17,1,\xff\n", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(text);
    write_text(run / "fixtures.csv", text);
    DamagedInputs damaged;
    EXPECT_EQ(next_match_date(run), std::nullopt);
    ASSERT_EQ(damaged.warnings().size(), 1u);
    EXPECT_EQ(damaged.warnings()[0].rfind((run / "fixtures.csv").string() + " could not be read (", 0), 0u)
        << damaged.warnings()[0];
  }
}

// Contracts and loans by their dates, seen on 2027-01-14 (the next window opens on 1 July): ended
// last month and yesterday have expired; today, this month and before the summer leave free unless
// renewed now; next season's runs on. Who is ours on a date reads the loan for one lent to us. Months
// left count whole months by the day. As successor of a starter who leaves on 30 June, a player must
// outlast him: ending the same day or before, he succeeds only if renewed (not when already gone, lent
// to us, or lent out past his contract).
TEST(ContractTerms, AreJudgedByTheDay) {
  struct Case {
    const char* name;
    Term term;
    bool expired, leaves_free, ours_in_march, ours_next_season, gone_before_return;
    std::optional<int> months;
    Stays succeeds;
  };
  const std::string today = "2027-01-14";
  const std::vector<Case> cases{
      {"ended last month", {"2026-12-31", "", false, false}, true, false, false, false, false, -1, Stays::No},
      {"ended yesterday", {"2027-01-13", "", false, false}, true, false, false, false, false, -1, Stays::No},
      {"ends today", {"2027-01-14", "", false, false}, false, true, false, false, false, 0, Stays::IfRenewed},
      {"ends this month", {"2027-01-31", "", false, false}, false, true, false, false, false, 0, Stays::IfRenewed},
      {"ends next month before the day", {"2027-02-10", "", false, false}, false, true, false, false, false, 0, Stays::IfRenewed},
      {"ends in June", {"2027-06-30", "", false, false}, false, true, true, false, false, 5, Stays::IfRenewed},
      {"runs to next season's end", {"2028-06-30", "", false, false}, false, false, true, true, false, 17, Stays::Yes},
      {"unknown end stays ours", {"", "", false, false}, false, false, true, true, false, std::nullopt, Stays::Yes},
      // Lent to us: his parent club's contract outlasts the loan; for us he is gone in June.
      {"borrowed until May", {"2029-06-30", "2027-05-31", true, false}, false, false, true, false, false, 29, Stays::No},
      {"borrowed until July", {"2029-06-30", "2027-07-31", true, false}, false, false, true, true, false, 29, Stays::Yes},
      // Lent to us until May, his contract with his club ends in January: the loan ends with it.
      {"borrowed past his contract", {"2027-01-31", "2027-05-31", true, false}, false, false, false, false, false, 0, Stays::No},
      // Lent out until May, his contract ends in January: he does not come back.
      {"lent out past his contract", {"2027-01-31", "2027-05-31", false, true}, false, true, false, false, true, 0, Stays::No},
      {"lent out and back", {"2028-06-30", "2027-05-31", false, true}, false, false, true, true, false, 17, Stays::Yes},
  };
  EXPECT_EQ(next_window(today), "2027-07-01");
  EXPECT_EQ(next_window("2027-08-02"), "2028-01-01");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expired(c.term.contract_end, today), c.expired);
    EXPECT_EQ(c.term.leaves_free(today), c.leaves_free);
    EXPECT_EQ(c.term.ours_on("2027-03-01"), c.ours_in_march);
    EXPECT_EQ(c.term.ours_on("2027-07-01"), c.ours_next_season);
    EXPECT_EQ(c.term.gone_before_return(), c.gone_before_return);
    EXPECT_EQ(months_left(c.term.contract_end, today), c.months);
    EXPECT_EQ(stays_after(c.term, "2027-06-30", today), c.succeeds);
  }
  // Against a place that opens later, a contract ending first but after the next window has no renewal
  // advised yet: no successor; one ending before it still is, if renewed.
  EXPECT_EQ(stays_after(Term{"2028-06-30", "", false, false}, "2029-06-30", today), Stays::No);
  EXPECT_EQ(stays_after(Term{"2027-06-30", "", false, false}, "2029-06-30", today), Stays::IfRenewed);
  // A place that opens before he leaves free is his only if he is renewed: he holds it until the window.
  EXPECT_EQ(stays_after(Term{"2027-06-30", "", false, false}, "2027-01-31", today), Stays::IfRenewed);
  EXPECT_EQ(leaves_free_line("2027-01-31"), "renew now or he leaves free on 31 Jan 2027");
}

// The roster reads the squad file's dates, whichever way a loan goes.
TEST_F(Availability, TheRosterKnowsContractAndLoanEnds) {
  write_text(run / "squad_players.json", R"({"managed_club_uid": 1, "game_date": "2027-01-14", "players": [
    {"player_id": 3, "name": "Ours", "club_uid": 1, "contract_end": "2027-01-31"},
    {"player_id": 4, "name": "Lent Out", "club_uid": 1, "loaned_out": true, "loan_end": "2027-05-31",
     "contract_end": "2027-01-31", "loan_parent_club_uid": 1, "current_club": "Garbach Town"},
    {"player_id": 5, "name": "Borrowed", "club_uid": 1, "loan_parent_club_uid": 9, "loan_end": "2027-05-31",
     "contract_end": "2029-06-30", "loan_parent_club": "Corval"},
    {"player_id": 17, "name": "Borrowed Short", "club_uid": 1, "loan_parent_club_uid": 9, "loan_parent_club": "Corval",
     "loan_end": "2027-05-31", "contract_end": "2027-01-31"}]})");
  const Roster roster = Roster::read(run);
  EXPECT_EQ(roster.terms().today, "2027-01-14");
  ASSERT_NE(roster.terms().of("3"), nullptr);
  EXPECT_TRUE(roster.terms().of("3")->leaves_free(roster.terms().today));
  ASSERT_NE(roster.terms().of("4.0"), nullptr);
  EXPECT_TRUE(roster.terms().of("4")->gone_before_return());
  ASSERT_NE(roster.terms().of("5"), nullptr);
  EXPECT_TRUE(roster.terms().of("5")->loaned_in);
  EXPECT_EQ(roster.terms().of("5")->until(), "2027-05-31");
  EXPECT_EQ(roster.terms().of("6"), nullptr);
  // A loan cannot outlast the contract: both ways it ends on the contract's last day.
  EXPECT_EQ(roster.terms().of("17")->until(), "2027-01-31");
  EXPECT_EQ(roster.of("17").loan_until, "2027-01-31");
  EXPECT_EQ(roster.of("4").loan_until, "2027-01-31");
  EXPECT_EQ(roster.note("17"), "on loan from Corval until 2027-01-31");
  for (const auto& [loan, contract, last] : std::vector<std::array<const char*, 3>>{
           {"2027-05-31", "2027-01-31", "2027-01-31"}, {"2027-05-31", "2029-06-30", "2027-05-31"},
           {"2027-05-31", "", "2027-05-31"}, {"", "2027-01-31", ""}, {"2027-05-31T00:00:00", "2027-06-30", "2027-05-31"}})
    EXPECT_EQ(loan_last_day(loan, contract), last) << loan << " / " << contract;
  // In March the one lent out past his contract is no longer ours to miss a match.
  const Roster march = Roster::read(run, std::string("2027-03-01"));
  std::vector<std::string> missing;
  for (const Roster::Missing& m : march.missing()) missing.push_back(m.name);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "Lent Out"), 0);
  const Roster now = Roster::read(run);
  missing.clear();
  for (const Roster::Missing& m : now.missing()) missing.push_back(m.name);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "Lent Out"), 1);
  // Every page says when he is ours until, the earlier date; his loan's end is no return date.
  struct Case {
    const char* id;
    const char* note;
    const char* back;  // as the absences list it; null where he is not listed
  } cases[] = {
      {"4", "on loan at Garbach Town until his contract ends on 2027-01-31", ""},
      {"5", "on loan from Corval until 2027-05-31", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    EXPECT_EQ(now.note(k.id), k.note);
    const Roster::Missing* listed = nullptr;
    for (const Roster::Missing& m : now.missing())
      if (m.player_id == k.id) listed = &m;
    EXPECT_EQ(listed ? listed->back : std::string("<none>"), k.back ? std::string(k.back) : std::string("<none>"));
  }
}

// Who stands in for an absent starter: the season's starts at the position come first, then a natural
// position there, then the role fit; the reason says which decided.
TEST(StandIn, TheSeasonsStartsAtThePositionDecideFirst) {
  const StandInCandidate fullback{"4", "Left-back who played right", 5, false, 61.0};
  const StandInCandidate winger{"9", "Left winger", 0, false, 64.0};
  const StandInCandidate natural{"6", "Young right-back", 0, true, 48.0};
  const StandInCandidate once{"5", "One start", 1, false, 40.0};
  const StandInCandidate twin{"3", "Same fit, lower id", 0, false, 64.0};
  struct Case {
    const char* name;
    std::vector<StandInCandidate> candidates;
    std::optional<std::string> id;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"starts at the position beat a better role fit", {winger, fullback}, "4", "started 5 league matches at right-back"},
      {"a natural right-back beats role fit alone", {winger, natural}, "6", "a natural right-back, no league start there this season"},
      {"one start still beats a natural", {natural, once}, "5", "started 1 league match at right-back"},
      {"role fit decides among the rest", {winger}, "9", "no league start at right-back this season; the best role fit left"},
      {"equal on everything: the lower id", {winger, twin}, "3", "no league start at right-back this season; the best role fit left"},
      {"nobody to pick", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<StandIn> got = stand_in("DR", c.candidates);
    ASSERT_EQ(got.has_value(), c.id.has_value());
    if (!got) continue;
    EXPECT_EQ(got->player_id, *c.id);
    EXPECT_EQ(got->reason, c.reason);
  }
}

// Who plays and who covers a slot as the squad stands: the card and the development report read one rule.
TEST(CoverNow, TheFitPlayerBehindWhoeverIsOut) {
  auto who = [](int id) { return Json{{"player_id", id}, {"name", "P" + std::to_string(id)}}; };
  // One slot, its options in depth order; 9 starts another slot, so he covers nothing here.
  auto report = [&](const Json& next = nullptr) {
    Json slot{{"slot_number", 1}, {"position", "GK"}, {"starter", who(1)}, {"second_option", who(2)}};
    if (!next.is_null()) slot["next_match_player"] = next;
    Json options = Json::array();
    for (int id : {1, 2, 9, 3, 4}) options.push_back(who(id));
    options[0]["hierarchy"] = "starter";
    Json other = Json{{"slot_number", 2}, {"options", Json::array({who(9)})}};
    other["options"][0]["hierarchy"] = "starter";
    return Json{{"best_xi", Json::array({slot})},
                {"depth_chart", Json::array({Json{{"slot_number", 1}, {"options", options}}, other})}};
  };
  auto roster = [](std::vector<std::string> out) {
    Absences away;
    away.match_date = "2027-01-17";
    for (const std::string& id : out) away.out.push_back({id, "P" + id, "2027-02-01"});
    away.known = away.out;
    return Roster(away, {});
  };
  struct Case {
    const char* name;
    Json report;
    std::vector<std::string> out;
    const char* stand_in;    // "" when the starter plays
    const char* fit_cover;   // "" when the second option covers
    const char* covers_for;
  };
  const std::vector<Case> cases{
      {"everyone fit: the second option covers", report(), {}, "", "", ""},
      {"a keeper behind an injured keeper", report(), {"1"}, "2", "3", "1"},
      {"the second option hurt: the third covers him", report(), {"2"}, "", "3", "2"},
      {"starter and second option out: the third plays, the fourth covers", report(), {"1", "2"}, "3", "4", "2"},
      {"the call's pick plays; the fit second option still covers", report(who(3)), {"1"}, "3", "", ""},
      {"the call's pick plays, the second option out: the next fit man covers", report(who(3)), {"1", "2"}, "3", "4", "2"},
      {"nobody fit behind them", report(), {"1", "2", "3", "4"}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SlotCover> covers = cover_now(c.report, roster(c.out));
    ASSERT_EQ(covers.size(), 1u);
    auto id = [](const Json* o) { return o ? value_text((*o)["player_id"]) : std::string(); };
    EXPECT_EQ(id(covers[0].stand_in), c.stand_in);
    EXPECT_EQ(id(covers[0].fit_cover), c.fit_cover);
    EXPECT_EQ(id(covers[0].covers_for), c.covers_for);
  }
}

// The league starts count the first team's league matches of this season, at each position played, and
// never a substitute appearance, a cup match or last season.
TEST_F(Availability, LeagueStartsCountTheFirstTeamsLeagueThisSeason) {
  write_text(run / "save_context.json", R"({"game_date": "2027-01-14", "managed_club_uid": 1, "managed_team_id": 10})");
  write_text(run / "match_positions.csv",
             "player_uid,team_id,team_slot,date,competition_id,match_position,minutes,came_on_at_minute\n"
             "4,10,0,2026-09-01,100,DR,90,\n"
             "4,10,0,2026-09-08,100,DR,90,\n"
             "4,10,0,2026-09-15,100,DL,90,\n"
             "4,10,0,2026-09-22,100,DR,30,60\n"       // came on
             "4,10,0,2026-09-25,200,DR,90,\n"         // a cup match
             "4,10,0,2026-04-01,100,DR,90,\n"         // last season
             "9,10,0,2026-09-01,100,AML/ML,90,0\n"
             "30,11,0,2026-09-02,300,DR,90,\n"        // the reserves' own league
             "30,11,0,2026-09-09,300,DR,90,\n"
             "30,11,0,2026-09-16,300,DR,90,\n"
             "30,11,0,2026-09-17,300,DR,90,\n"
             "30,11,0,2026-09-18,300,DR,90,\n"
             "30,11,0,2026-09-19,300,DR,90,\n"
             "30,11,0,2026-09-20,300,DR,90,\n");
  const PositionStarts starts = league_starts(run);
  EXPECT_EQ(starts_at(starts, "4", "DR"), 2);
  EXPECT_EQ(starts_at(starts, "4", "DL"), 1);
  EXPECT_EQ(starts_at(starts, "9", "AML"), 1);
  EXPECT_EQ(starts_at(starts, "9", "ML"), 1);
  EXPECT_EQ(starts_at(starts, "30", "DR"), 0);
  EXPECT_EQ(starts_at(starts, "99", "DR"), 0);
}

// A player has one name, the roster's, whatever name the injury list gives him; an injury that heals
// before a later match is no absence from it.
TEST_F(Availability, OneNamePerPlayerAndOnlyTheAbsencesOfTheMatch) {
  write_text(run / "squad_players.json", R"({"managed_club_uid": 1, "players": [
    {"player_id": 7, "name": "S. Hale", "club_uid": 1},
    {"player_id": 8, "name": "D. Yarwell", "club_uid": 1},
    {"player_id": 30, "name": "Youngster", "club_uid": 1, "team_slot": 2, "current_club": "Isenfeld Wanderers U19"}]})");
  struct Case {
    const char* match;
    std::vector<std::string> out;
    std::string note_7;
  };
  const std::vector<Case> cases{
      {"2027-01-17", {"S. Hale", "D. Yarwell"}, "injured until 2027-02-09"},
      {"2027-02-14", {"D. Yarwell"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match);
    const Roster roster = Roster::read(run, std::string(c.match));
    std::vector<std::string> out;
    for (const auto& m : roster.missing()) out.push_back(m.name);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(roster.match_note("7"), c.note_7);
  }
  // A player of the U19s is named as such beside the first team's.
  EXPECT_EQ(Roster::read(run).note("30"), "of Isenfeld Wanderers U19");
  EXPECT_TRUE(Roster::read(run).available("30"));
  for (const Injury& i : read_injuries(run)) {
    if (i.player_id == "7") {
      EXPECT_EQ(i.name, "S. Hale");
    }
  }
}

// A player has the squad file's name wherever another table (a selection, the instructions, the set
// pieces) spells him otherwise; one the squad file does not know keeps the name he came with.
TEST_F(Availability, APlayerHasTheRostersNameWhateverTheTable) {
  write_text(run / "squad_players.json", R"({"managed_club_uid": 1, "players": [
    {"player_id": 7, "name": "S. Hale", "club_uid": 1},
    {"player_id": 31, "name": "I. Hollenmark", "club_uid": 1},
    {"player_id": 30, "name": "Youngster", "club_uid": 1, "team_slot": 2, "current_club": "Isenfeld Wanderers U19"}]})");
  const Roster roster = Roster::read(run);
  struct Case {
    const char* id;
    const char* other_name;
    std::string named;
  };
  const std::vector<Case> cases{
      {"31", "Ingo Hollenmark", "I. Hollenmark"},
      {"7", "Simon Hale", "S. Hale (injured until 2027-02-09)"},
      {"30", "Young Full Name", "Youngster (of Isenfeld Wanderers U19)"},
      {"99", "Not In The Squad File", "Not In The Squad File"},
      {"", "No Id", "No Id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other_name);
    EXPECT_EQ(roster.named(c.other_name, c.id), c.named);
  }
}

}  // namespace
}  // namespace fmk::availability
