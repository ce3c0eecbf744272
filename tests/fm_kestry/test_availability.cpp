#include "fm_kestry/availability.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json_read_log.hpp"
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
  EXPECT_EQ(february.line(), "Left out for the match on 2027-03-01: Lent Out (on loan at Garbach Town until 2027-05-31), "
                             "Declan (on loan at Garbach Town until 2027-05-31, injured until 2027-02-26), Open Loan (on loan).");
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
// renewed now; next season's runs on. Who is ours on a date reads the loan for one lent to us.
TEST(ContractTerms, AreJudgedByTheDay) {
  struct Case {
    const char* name;
    Term term;
    bool expired, leaves_free, ours_in_march, ours_next_season, gone_before_return;
  };
  const std::string today = "2027-01-14";
  const std::vector<Case> cases{
      {"ended last month", {"2026-12-31", "", false, false}, true, false, false, false, false},
      {"ended yesterday", {"2027-01-13", "", false, false}, true, false, false, false, false},
      {"ends today", {"2027-01-14", "", false, false}, false, true, false, false, false},
      {"ends this month", {"2027-01-31", "", false, false}, false, true, false, false, false},
      {"ends in June", {"2027-06-30", "", false, false}, false, true, true, false, false},
      {"runs to next season's end", {"2028-06-30", "", false, false}, false, false, true, true, false},
      {"unknown end stays ours", {"", "", false, false}, false, false, true, true, false},
      // Lent to us: his parent club's contract outlasts the loan; for us he is gone in June.
      {"borrowed until May", {"2029-06-30", "2027-05-31", true, false}, false, false, true, false, false},
      // Lent out until May, his contract ends in January: he does not come back.
      {"lent out past his contract", {"2027-01-31", "2027-05-31", false, true}, false, true, false, false, true},
      {"lent out and back", {"2028-06-30", "2027-05-31", false, true}, false, false, true, true, false},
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
  }
  EXPECT_EQ(leaves_free_line("2027-01-31"), "renew now or he leaves free on 31 Jan 2027");
}

// The roster reads the squad file's dates, whichever way a loan goes.
TEST_F(Availability, TheRosterKnowsContractAndLoanEnds) {
  write_text(run / "squad_players.json", R"({"managed_club_uid": 1, "game_date": "2027-01-14", "players": [
    {"player_id": 3, "name": "Ours", "club_uid": 1, "contract_end": "2027-01-31"},
    {"player_id": 4, "name": "Lent Out", "club_uid": 1, "loaned_out": true, "loan_end": "2027-05-31",
     "contract_end": "2027-01-31", "loan_parent_club_uid": 1},
    {"player_id": 5, "name": "Borrowed", "club_uid": 1, "loan_parent_club_uid": 9, "loan_end": "2027-05-31",
     "contract_end": "2029-06-30"}]})");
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
  // In March the one lent out past his contract is no longer ours to miss a match.
  const Roster march = Roster::read(run, std::string("2027-03-01"));
  std::vector<std::string> missing;
  for (const Roster::Missing& m : march.missing()) missing.push_back(m.name);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "Lent Out"), 0);
  const Roster now = Roster::read(run);
  missing.clear();
  for (const Roster::Missing& m : now.missing()) missing.push_back(m.name);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "Lent Out"), 1);
}

}  // namespace
}  // namespace fmk::availability
