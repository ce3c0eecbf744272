// Development over small hand-made snapshots, succession over small squad reports.
#include "fm_kestry/squad/development.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/squad/development_internal.hpp"
#include "fm_kestry/squad/snapshots.hpp"
#include "support/archive_format.hpp"
#include "support/install.hpp"
#include "support/readable_text.hpp"
#include "support/scratch.hpp"

namespace fmk::squad {
namespace {

using fmk::testing::ScratchInstall;

// The managed club in rows, seasons and manifests alike; 200 is used below for another club.
constexpr int kClub = 100;

// A player at home with a long contract, on whom no rule should act by himself; tests change just
// the fields they need.
Json row(int uid, const std::string& name, int age, const Json& extra = Json::object()) {
  Json r{{"uid", uid},
         {"full_name", name},
         {"birth_date", "2000-01-01"},
         {"age", age},
         {"club_uid", kClub},
         {"team_id", 1000},
         {"team_slot", 0},
         {"on_loan", false},
         {"loan_parent_club_uid", nullptr},
         {"contract", Json{{"end", "2029-06-30"}, {"wage", 1000}}},
         {"attributes", Json{{"pace", 12}, {"passing", 12}}},
         {"natural_positions", Json::array({"MC"})}};
  // Replaces whole top-level values. An extra contract must therefore give both end and wage,
  // since the default wage is not merged in.
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// Minutes are a season's running total, so the minutes between two snapshots come from the
// difference of two such rows. With 10 appearances by default, 900 minutes mean 90 a match.
Json season(int uid, int club, double minutes, const Json& extra = Json::object()) {
  Json r{{"player_uid", uid}, {"club_uid", club}, {"kind", "overall"}, {"minutes", minutes}, {"appearances", 10}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

class DevelopmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses the project's own configuration files, so the expected limits below (months, gaps,
    // ages) follow their values and change with them.
    install.copy_config({"development_rules.json", "ageing_curves.json", "orrel.json", "realism.json",
                         "fm27_field_status.json"});
    rules = install.root() / "config" / "development_rules.json";
  }
  // A manifest over the given snapshots: date -> (player rows, season rows).
  fs::path archive(const std::vector<std::tuple<std::string, std::vector<Json>, std::vector<Json>>>& snaps) {
    // Writes one folder per date with the two tables, and a manifest that lists the dates in the
    // order given. The manifest's path is returned, and tests reach the folders through its
    // parent.
    const fs::path dir = install / "career";
    Json entries = Json::array();
    for (const auto& [date, players, stats] : snaps) {
      write_csv(dir / date / "players.csv", players);
      write_csv(dir / date / "player_season_stats.csv", stats);
      entries.push_back(Json{{"ingame_date", date}, {"managed_club_uid", kClub}});
    }
    write_json_file(dir / "manifest.json", Json{{"career_id", "x-1"}, {"snapshots", entries}});
    return dir / "manifest.json";
  }
  // Ids in the development report are text, hence the conversion. An unknown uid gives JSON null,
  // and the result is a copy rather than a view into the report.
  Json player(const Json& d, int uid) {
    for (const Json& p : d["players"])
      if (p["player_id"] == std::to_string(uid)) return p;
    return Json();
  }

  ScratchInstall install;
  fs::path rules;
};

// options normally includes the starter himself, as in a real depth list; the role names are just
// made from the position.
Json slot(const std::string& position, const Json& starter, const Json& options) {
  return Json{{"position", position}, {"role_ip", position + "-ip"}, {"role_oop", position + "-oop"},
              {"starter", starter},   {"options", options}};
}
// The two scores are separate: score ranks the options, while slot_score_100 is what readiness
// compares. The id is a number here but text in the development rows, so succession has to match
// the two forms.
Json option(int id, double score, const Json& slot100, const Json& extra = Json::object()) {
  Json o{{"player_id", id}, {"name", "P" + std::to_string(id)}, {"score", score}, {"slot_score_100", slot100},
         {"position_suitability", "natural"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return o;
}
// The default birthday, 10 May 1996, is independent of the age passed in. Positions default to
// goalkeeper, and end may be null for an unknown contract.
Json dev_player(int id, int age, const Json& end, const std::string& birth = "1996-05-10") {
  return Json{{"player_id", std::to_string(id)}, {"name", "P" + std::to_string(id)}, {"age", age},
              {"birth_date", birth},             {"contract_end", end},           {"wage", 500},
              {"natural_positions", Json::array({"GK"})}};
}

// Whole months by the day, as every chart prints them: a month not yet complete does not count.
TEST(MonthsRemaining, CountsWholeMonthsByTheDay) {
  struct Case {
    const char* date;
    const char* reference;
    std::optional<int> months;
  } cases[] = {
      {"2027-06-30", "2027-01-31", 4}, {"2027-01-31", "2027-01-14", 0},   {"2026-12-31", "2027-01-14", -1},
      {"2027-02-10", "2027-01-14", 0}, {"2027-02-14", "2027-01-14", 1},   {"2027-01-13", "2027-01-14", -1},
      {"2027-01-14", "2027-01-14", 0},
      {"2029-06-30T00:00:00", "2027-01-14", 29}, {"soon", "2027-01-14", std::nullopt},
  };
  // The month difference is reduced by one when the end day is smaller than the reference day.
  // From 31 January to 30 June is 5 months, but 30 < 31 makes it 4; 13 January seen from the 14th
  // gives 0 - 1 = -1. A time after the date is ignored and unreadable text gives no value.
  for (const auto& k : cases) EXPECT_EQ(months_remaining(k.date, k.reference), k.months) << k.date;
}

TEST_F(DevelopmentTest, ReadinessComparesCurrentSlotScores) {
  // Against the starter's 80 the gaps are 0, 5, 5.5, 12 and 12.5, so both limits are tested from
  // each side: 5 still counts as ready and 12 as nearly ready. The last option has no score to
  // compare and falls into the lowest class.
  const Json options = Json::array({option(1, 90, 80), option(2, 80, 80), option(3, 80, 75), option(4, 80, 74.5),
                                    option(5, 80, 68), option(6, 80, 67.5), option(7, 80, nullptr)});
  const Json report{{"game_date", "2027-01-14"},
                    {"best_xi", Json::array({slot("GK", option(1, 90, 80), options),
                                             slot("ST", option(9, 70, 60), Json::array({option(9, 70, 60)}))})}};
  // No development rows at all: readiness then rests on the slot scores alone.
  const Json dev{{"mode", "measured"}, {"players", Json::array()}};
  const Json s = build_succession(report, dev, rules);
  std::vector<std::string> got;
  // Six entries come from seven options, because the starter is not a candidate for his own place.
  for (const Json& c : s["slots"][0]["candidates"]) got.push_back(c["readiness"]);
  EXPECT_EQ(got, (std::vector<std::string>{"READY", "READY", "NEARLY_READY", "NEARLY_READY", "DEVELOPMENT_REQUIRED",
                                           "DEVELOPMENT_REQUIRED"}));
  EXPECT_EQ(s["slots"][0]["successor_readiness"], "READY");
  const Json& lone = s["slots"][1];
  EXPECT_EQ(lone["successor_readiness"], "NO_SUCCESSOR");
  EXPECT_EQ(lone["horizon"], (Json{{"NOW", false}, {"NEXT_SEASON", false}, {"THREE_YEARS", false}}));
  // The lone striker's slot raises the one request; the goalkeeper slot has a ready successor and
  // raises none.
  ASSERT_EQ(s["gap_search_requests"].size(), 1u);
  EXPECT_EQ(s["gap_search_requests"][0]["slot"], "ST");
  EXPECT_EQ(s["status"], "measured");
}

TEST_F(DevelopmentTest, ContractActionsFollowMonthsReadinessAndAge) {
  // Incumbent 1 at GK; option 2 is its successor, READY (gap 3) or not (gap 20).
  struct Case {
    const char* end;
    int age;
    double successor_gap;
    const char* action;  // of the incumbent, or null
    const char* note;
  } cases[] = {
      {"2027-07-10", 30, 3, "LET_RUN", "sell before expiry"},
      // Ending before the next window (1 July): no sale can come first, whoever succeeds him.
      {"2027-06-30", 30, 3, "RENEW_NOW", nullptr},
      {"2027-01-31", 30, 3, "RENEW_NOW", nullptr},
      {"2027-06-30", 30, 20, "RENEW_NOW", nullptr},
      {"2028-03-31", 27, 20, "RENEW_EARLY", nullptr},
      {"2027-12-31", 31, 20, "CONTRACT_WARNING", "Contract expires within the configured warning window."},
      {"2026-12-31", 31, 3, "CONTRACT_WARNING", "Contract has already expired."},
      {"2029-06-30", 27, 3, nullptr, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.end);
    const Json report{{"game_date", "2027-01-14"},
                      {"best_xi", Json::array({slot("GK", option(1, 90, 80),
                                                        Json::array({option(1, 90, 80), option(2, 40, 80 - k.successor_gap)}))})}};
    const Json dev{{"mode", "measured"},
                   {"players", Json::array({dev_player(1, k.age, k.end), dev_player(2, 30, "2031-06-30")})}};
    const Json s = build_succession(report, dev, rules);
    const Json* found = nullptr;
    // Accepts the id as number or text, since either form may reach the action. The pointer leads
    // into s, which lives to the end of the loop body.
    for (const Json& a : s["contract_actions"])
      if (a["player_id"] == 1 || a["player_id"] == "1") found = &a;
    // A null action in the table means that no entry may exist for him, not an entry with an empty
    // action.
    if (!k.action) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["action"], k.action);
    // A case without a note expects JSON null in that field.
    EXPECT_EQ((*found)["note"], k.note ? Json(k.note) : Json());
  }
}

TEST_F(DevelopmentTest, SuccessorsGetProfessionalOrEarlyContracts) {
  // Scores: starter 90; 12 second ranked and READY, 11 third and NEARLY_READY, 13 fourth.
  const Json options = Json::array({option(1, 90, 80), option(11, 84, 77), option(12, 85, 50), option(13, 50, 40)});
  const Json report{{"game_date", "2027-01-14"}, {"best_xi", Json::array({slot("GK", option(1, 90, 80), options)})}};
  const Json dev{{"mode", "measured"},
                 {"players", Json::array({dev_player(1, 28, "2031-06-30"), dev_player(11, 19, "2027-12-31"),
                                          dev_player(12, 20, "2028-05-31"), dev_player(13, 20, "2028-05-31")})}};
  const Json s = build_succession(report, dev, rules);
  // Keyed by player, so the comparison covers the whole set: an action for the starter, whose
  // contract runs to 2031, or for 13 would make it fail.
  std::map<std::string, std::string> got;
  for (const Json& a : s["contract_actions"]) got[a["player_id"].get<std::string>()] = a["action"];
  // 11: within a year and nearly ready; 12: within 18 months and among the first two ranked (the
  // starter is first); 13: ranked lower, nothing.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"11", "OFFER_PRO"}, {"12", "RENEW_EARLY"}}));
}

// Contracts by the day, seen on 2027-01-14 (the next window opens on 1 July): the incumbent's action
// and its words, and whether a backup who leaves free on 31 January succeeds him: only if renewed,
// whether the place opens before that day or after it.
TEST_F(DevelopmentTest, ContractsAreJudgedByTheDayAndSuccessorsStayOurs) {
  // The cases straddle the reference day: a contract that ended on the 13th has expired, while one
  // ending on the 14th still runs that day and can be renewed.
  struct Case {
    const char* end;  // the incumbent's contract end
    const char* action;
    const char* words;      // in succession.md
    bool leaves_free;
    bool backup_if_renewed;  // the backup (contract 2027-01-31) succeeds only if renewed
  } cases[] = {
      {"2026-12-15", "CONTRACT_WARNING", "contract has already expired", false, true},
      {"2027-01-13", "CONTRACT_WARNING", "contract has already expired", false, true},
      {"2027-01-14", "RENEW_NOW", "renew now or he leaves free on 14 Jan 2027", true, true},
      {"2027-01-31", "RENEW_NOW", "renew now or he leaves free on 31 Jan 2027", true, true},
      {"2028-06-30", "RENEW_EARLY", "renew early", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.end);
    const Json report{{"game_date", "2027-01-14"},
                      {"best_xi", Json::array({slot("GK", option(1, 90, 80),
                                                        Json::array({option(1, 90, 80), option(2, 40, 60)}))})}};
    const Json dev{{"mode", "measured"},
                   {"players", Json::array({dev_player(1, 27, k.end), dev_player(2, 30, "2027-01-31")})}};
    const Json s = build_succession(report, dev, rules);
    const Json* found = nullptr;
    for (const Json& a : s["contract_actions"])
      if (a["player_id"] == 1 || a["player_id"] == "1") found = &a;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["action"], k.action);
    // The date of leaving free appears just for a contract that still runs and ends before the
    // window, as with 14 and 31 January.
    EXPECT_EQ(found->contains("leaves_free_on"), k.leaves_free);
    // The same words must come from the helper and stand in the rendered line, so both are checked
    // against one text.
    EXPECT_EQ(contract_action_words(*found), k.words);
    const std::string md = render_succession(s);
    EXPECT_NE(md.find("- Contract: P1: " + std::string(k.words) + "; wage"), std::string::npos) << md;
    // He stays in the list and is marked; the condition does not remove him.
    ASSERT_EQ(s["slots"][0]["candidates"].size(), 1u);
    // An absent mark reads as false.
    EXPECT_EQ(s["slots"][0]["candidates"][0].value("if_renewed", false), k.backup_if_renewed);
    EXPECT_EQ(md.find("P2 only if renewed") != std::string::npos, k.backup_if_renewed) << md;
  }
}

// One told to leave (his own place's contract let run) is nobody's successor: the slot's readiness is what
// the others make it, and succession.md names who makes it, as the roster names him.
TEST_F(DevelopmentTest, ASuccessorToldToLeaveMakesNoSlotReady) {
  // Each case varies one reason for P2 to go: his own contract or a flag. In the first, P4 is one
  // point behind him at ST and so ready, which is why P2's contract can run out and GK loses him.
  struct Case {
    const char* p2_contract;  // P2 starts at ST and is GK's ready successor; let run just after the window
    Json p2_flags;            // told by the development report to sell him, not loan him
    const char* gk_line;
    size_t gk_gaps;
  } cases[] = {
      {"2027-07-10", Json::array(), "- GK: P1 — successor readiness: needs development (P3 (of Club U19));", 1},
      {"2031-06-30", Json::array(), "- GK: P1 — successor readiness: ready (P2);", 0},
      {"2031-06-30", Json::array({Json{{"flag", "SELL_NOT_LOAN"}}}),
       "- GK: P1 — successor readiness: needs development (P3 (of Club U19));", 1},
  };
  availability::Roster roster;
  // Gives P3 a side of his own, which the rendering then adds to his name in brackets.
  roster.set_side("3", "Club U19");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.p2_contract);
    const Json report{{"game_date", "2027-01-14"},
                      {"best_xi", Json::array({slot("GK", option(1, 90, 80), Json::array({option(1, 90, 80), option(2, 88, 79), option(3, 40, 50)})),
                                               slot("ST", option(2, 88, 80), Json::array({option(2, 88, 80), option(4, 86, 79)}))})}};
    Json p2 = dev_player(2, 30, k.p2_contract);
    p2["playing_time"] = Json{{"flags", k.p2_flags}};
    const Json dev{{"mode", "measured"},
                   {"players", Json::array({dev_player(1, 27, "2030-06-30"), p2, dev_player(3, 17, "2031-06-30"),
                                            dev_player(4, 30, "2031-06-30")})}};
    const Json s = build_succession(report, dev, rules);
    const std::string md = render_succession(s, roster);
    EXPECT_NE(md.find(k.gk_line), std::string::npos) << md;
    size_t gk_gaps = 0;
    // The comparison adds 1 for a request for GK and 0 for another slot, so a request raised for
    // ST does not disturb the count.
    for (const Json& g : s["gap_search_requests"]) gk_gaps += g["slot"] == "GK";
    EXPECT_EQ(gk_gaps, k.gk_gaps);
    // The place can be filled now exactly when no search was requested for it.
    EXPECT_EQ(s["slots"][0]["horizon"]["NOW"], k.gk_gaps == 0);
  }
}

// A player lent out whose contract ends before his loan does is not ours after it: no successor.
TEST_F(DevelopmentTest, ALoaneeWhoseContractEndsFirstSucceedsNobody) {
  // The loan stands in both inputs, in the report's option here and in the development row below,
  // with the same end date.
  const Json lent{{"loaned_out", true}, {"loan_end", "2027-05-31"}};
  const Json report{{"game_date", "2027-01-14"},
                    {"best_xi", Json::array({slot("GK", option(1, 90, 80),
                                                      Json::array({option(1, 90, 80), option(2, 88, 79, lent)}))})}};
  Json gone = dev_player(2, 22, "2027-01-31");
  gone["on_loan"] = true;
  gone["loan_end"] = "2027-05-31";
  // Differs from the first player by the contract alone: it now outlasts the loan, so he returns
  // and can succeed.
  Json back = gone;
  back["contract_end"] = "2032-06-30";
  for (const auto& [who, succeeds] : {std::pair{gone, false}, std::pair{back, true}}) {
    const Json s = build_succession(report, Json{{"mode", "measured"}, {"players", Json::array({dev_player(1, 27, "2030-06-30"), who})}}, rules);
    // The player's row is printed on failure, since both passes share this line.
    EXPECT_EQ(s["slots"][0]["candidates"].size(), succeeds ? 1u : 0u) << who;
    // The question of selling or loaning again arises for the one who returns; for the other there
    // is nothing left to sell after the loan.
    EXPECT_EQ(s["sell_or_reloan"].size(), succeeds ? 1u : 0u);
  }
}

// A lent-out centre-back listed (out of position) among the goalkeeper's options is no goalkeeper coming
// back: he counts at the places he plays.
TEST(LoanCongestion, ReturnsCountOnlyWhereTheLoaneePlays) {
  const Json lent{{"loaned_out", true}, {"loan_end", "2027-05-31"}};
  struct Case {
    const char* suits;  // the centre-back's fit as a goalkeeper
    size_t gk_back, dc_back;
  } cases[] = {{"other", 0, 1}, {"", 0, 1}, {"accomplished", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suits);
    // The same player 5 appears in both slots, with his fit as a goalkeeper varied. An empty
    // suitability counts as no fit, just like "other".
    Json as_keeper = option(5, 20, 10, lent);
    as_keeper["position_suitability"] = c.suits;
    const Json report{{"best_xi", Json::array({slot("GK", option(1, 90, 80), Json::array({option(1, 90, 80), as_keeper})),
                                               slot("DC", option(2, 90, 80), Json::array({option(2, 90, 80), option(5, 80, 75, lent)}))})}};
    // The last argument selects between the two callers' forms of the table; who comes back must
    // be the same in both.
    for (bool succession : {false, true}) {
      const Json rows = dev::loan_congestion(report, 3, succession);
      ASSERT_EQ(rows.size(), 2u);
      // Rows follow the order of the slots, so index 0 is the goalkeepers and index 1 the
      // centre-backs.
      EXPECT_EQ(rows[0]["position_group"], "GK");
      EXPECT_EQ(rows[0]["loaned_out_expected_back"].size(), c.gk_back);
      EXPECT_EQ(rows[1]["loaned_out_expected_back"].size(), c.dc_back);
    }
  }
  // Many natural keepers and nobody coming back: no loan-return crowding at all.
  const Json keepers{{"best_xi", Json::array({slot("GK", option(1, 90, 80), Json::array({option(1, 90, 80), option(2, 80, 70),
                                                                                         option(3, 70, 60)}))})}};
  // Three keepers with the number passed as 1 are still not congested, because a return from loan
  // is what makes it crowding.
  EXPECT_FALSE(dev::loan_congestion(keepers, 1, false)[0]["congested"].get<bool>());
  // Lent out with a contract ending first, or on the loan's last day as the report cuts it: he is not
  // ours to come back.
  const struct {
    const char *loan_end, *contract_end;
    size_t back;
  } returns[] = {{"2027-05-31", "2027-01-31", 0}, {"2027-01-31", "2027-01-31", 0}, {"2027-05-31", "2028-06-30", 1}};
  for (const auto& r : returns) {
    const Json lent_dc{{"best_xi", Json::array({slot("DC", option(2, 90, 80),
                                                     Json::array({option(2, 90, 80),
                                                                  option(5, 80, 75, {{"loaned_out", true}, {"loan_end", r.loan_end}})}))})}};
    // Contract ends reach the function through these rows, matched by text id. The calls above
    // pass none and judge by the loan alone.
    const Json players = Json::array({Json{{"player_id", "5"}, {"contract_end", r.contract_end}}});
    EXPECT_EQ(dev::loan_congestion(lent_dc, 3, true, players)[0]["loaned_out_expected_back"].size(), r.back)
        << r.loan_end << " " << r.contract_end;
  }
}

// A group's loan returns say who comes back and when; a missing end date is said as such.
TEST(LoanCongestion, TheReasonNamesWhoReturnsAndWhen) {
  // end is either a date text or null for a loan whose end is not known.
  auto lent = [](const Json& end) { return Json{{"loaned_out", true}, {"loan_end", end}}; };
  const struct {
    const char* what;
    Json back;  // the loaned-out options
    const char* why;
  } cases[] = {
      {"nobody out", Json::array(), "No player of this group is out on loan."},
      {"dated", Json::array({option(5, 80, 75, lent("2027-05-31")), option(6, 70, 65, lent("2027-06-30"))}),
       "Back from loan: P5 (2027-05-31), P6 (2027-06-30)."},
      {"one undated", Json::array({option(5, 80, 75, lent("2027-05-31")), option(6, 70, 65, lent(nullptr))}),
       "Loan end dates are unavailable for 1 of 2 players; each of them is assumed to return at season end."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The starter is at home in each case, so he must not turn up in the reason.
    Json options = Json::array({option(2, 90, 80)});
    for (const Json& o : c.back) options.push_back(o);
    const Json report{{"best_xi", Json::array({slot("DC", option(2, 90, 80), options)})}};
    // One missing date among two is enough to replace the list of names by the count.
    for (bool succession : {false, true}) EXPECT_EQ(dev::loan_congestion(report, 3, succession)[0]["why"], c.why);
  }
}

// A snapshot's wage is in the save's currency: it reaches development and the contract actions as the
// import converts it (the shipped factor, 1.17), or not at all where there is no factor.
TEST_F(DevelopmentTest, ASnapshotWageIsConvertedAsTheImportConvertsIt) {
  // The raw wage of 100000 is replaced together with the contract's end, which also places the
  // contract close enough to its end to produce an action.
  const fs::path manifest = archive({{"2027-01-14", {row(1, "Starter", 30, Json{{"contract", Json{{"end", "2027-06-30"}, {"wage", 100000}}}})},
                                      {season(1, kClub, 900)}}});
  const Json report{{"game_date", "2027-01-14"},
                    {"best_xi", Json::array({slot("MC", option(1, 90, 80), Json::array({option(1, 90, 80)}))})}};
  const Json d = build_development(manifest, rules, Json(kClub), Json(), report);
  // 100000 * 1.17 = 117000, which the Markdown later shortens to 117K.
  EXPECT_DOUBLE_EQ(player(d, 1)["wage"].get<double>(), 100000 * 1.17);
  // The decision context holds its own copy of the wage, so it must be converted as well.
  EXPECT_DOUBLE_EQ(player(d, 1)["decision_context"]["contract"]["wage"].get<double>(), 100000 * 1.17);
  const Json s = build_succession(report, d, rules);
  ASSERT_EQ(s["contract_actions"].size(), 1u);
  // Still 117000: succession takes the converted wage as it is. Converting once more would give
  // 136890.
  EXPECT_DOUBLE_EQ(s["contract_actions"][0]["wage"].get<double>(), 100000 * 1.17);
  EXPECT_NE(render_succession(s).find("; wage €117K/wk"), std::string::npos) << render_succession(s);
  // A wage that is not a number becomes null and not zero, so it can be shown as unavailable.
  EXPECT_TRUE(dev::euro_wage(Json("n/a")).is_null());
}

TEST_F(DevelopmentTest, WithoutAGameDateNoDatedActionIsWritten) {
  const Json report{{"best_xi", Json::array({slot("GK", option(1, 90, 80), Json::array({option(1, 90, 80)}))})}};
  // Neither the report nor the snapshot list offers a date, so there is nothing to count months
  // from, although the contract end itself is known.
  const Json dev{{"mode", "projection"}, {"snapshot_dates", Json::array()},
                 {"players", Json::array({dev_player(1, 30, "2027-02-28")})}};
  const Json s = build_succession(report, dev, rules);
  EXPECT_EQ(s["contract_actions"], Json::array());
  // The empty action list alone could mean that all contracts are fine; this entry says that they
  // were not checked.
  EXPECT_EQ(s["opening_event_checks"]["contract"], "unavailable: no game date");
  for (const Json& e : s["opening_events"]) EXPECT_NE(e["event"], "decline acceleration age threshold");
}

TEST_F(DevelopmentTest, AMalformedReferenceDateStopsSuccession) {
  const Json dev{{"mode", "measured"}, {"players", Json::array()}};
  // The date is rejected with an error when it comes from the report and, in the next line, when
  // it is passed as the explicit reference. Neither is treated as a missing date, which would
  // merely skip the dated actions.
  EXPECT_THROW(build_succession(Json{{"game_date", "14.01.2027"}, {"best_xi", Json::array()}}, dev, rules), ValueError);
  EXPECT_THROW(build_succession(Json{{"best_xi", Json::array()}}, dev, rules, std::string("soon")), ValueError);
}

TEST_F(DevelopmentTest, AgeingEventsCapTheDayAt28) {
  // Born on 29 February 1996, he reaches the age of 31 in 2027, a year without that day.
  Json p = dev_player(1, 30, "2031-06-30", "1996-02-29");
  p["natural_positions"] = Json::array({"DC"});
  const Json report{{"game_date", "2027-01-14"}, {"best_xi", Json::array()}};
  const Json s = build_succession(report, Json{{"mode", "measured"}, {"players", Json::array({p, dev_player(2, 40, nullptr, "1980-01-01")})}}, rules);
  ASSERT_EQ(s["opening_events"].size(), 1u);  // player 2 passed his threshold long ago
  // 1996 + 31 gives 2027, and the day is cut from 29 to 28, which exists in each month of each
  // year.
  EXPECT_EQ(s["opening_events"][0]["date"], "2027-02-28");
  // The eleven is empty, so the slot can come just from the player's natural position.
  EXPECT_EQ(s["opening_events"][0]["slot"], "DC");
}

TEST(PositionGroup, SideCodedPositionsAgeAsThePositionTheyAreASideOf) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"AMCR", "AM_ML_MR"}, {"AMCL", "AM_ML_MR"}, {"DCL", "DC"}, {"DRC", "DC"}, {"MCR", "DM_MC"},
      {"DMCL", "DM_MC"},    {"STC", "ST"},       {"WBR", "DL_DR_WB"}, {"amc", "AM_ML_MR"}, {"", "ST"}};
  // Side letters are dropped before the group is chosen, so AMCR is grouped like AMC, and lower
  // case is accepted. An empty code falls to the strikers' group.
  for (const auto& [code, group] : cases) EXPECT_EQ(dev::position_group(code), group) << code;
}

TEST_F(DevelopmentTest, GapRequestsMergeOnceWithTheRolesOfTheLaterSlot) {
  // Two slots share the position DC with different roles, and just the second has a starter with
  // limiting attributes. The expected item shows which of the two supplies the details.
  const Json report{{"game_date", "2027-01-14"},
                    {"best_xi", Json::array({Json{{"position", "DC"}, {"role_ip", "first"}, {"role_oop", "a"}},
                                             Json{{"position", "DC"}, {"role_ip", "second"}, {"role_oop", "b"},
                                                  {"starter", Json{{"limiting_attributes", Json::array({"pace"})}}}}})}};
  const Json gaps = Json::array({Json{{"slot", "DC"}, {"needed_by", nullptr}, {"reason", "r"}},
                                 Json{{"slot", "DC"}, {"needed_by", "2027-06-30"}, {"reason", "r"}}});
  // Ids follow the place in the gap list: the first gap would be number 1, which exists already.
  const Json existing{{"items", Json::array({Json{{"id", "orrel-succession-gap-1"}, {"source", "kept"}}})}};
  const Json items = merge_gap_requests(existing, gaps, report);
  ASSERT_EQ(items.size(), 2u);
  // The existing item is left as it was, so details added to it earlier survive another merge.
  EXPECT_EQ(items[0]["source"], "kept");
  // The second gap is added as number 2, though it asks for the same position as the first.
  EXPECT_EQ(items[1]["id"], "orrel-succession-gap-2");
  EXPECT_EQ(items[1]["role_ip"], "second");
  EXPECT_EQ(items[1]["limiting_attributes"], Json::array({"pace"}));
  EXPECT_EQ(items[1]["snapshot"], "2027-01-14");
  // With no earlier items under the other accepted key, both gaps are added.
  EXPECT_EQ(merge_gap_requests(Json{{"requests", Json::array()}}, gaps, report).size(), 2u);
}

TEST_F(DevelopmentTest, PathwaysAndMinutesBetweenTheLastTwoSnapshots) {
  const Json other = 200;
  // Our player at club 200: his club and team are the other side's, and the parent club is ours.
  // The flag is the text "True", as a table cell holds it.
  const Json lent{{"on_loan", "True"}, {"club_uid", other}, {"team_id", 2000}, {"team_club_uid", other},
                  {"loan_parent_club_uid", kClub}, {"team_slot", nullptr}};
  // The reverse case: he keeps our club as his current one, and the parent is the other club.
  const Json borrowed{{"on_loan", "True"}, {"loan_parent_club_uid", other}};
  // Both snapshots share this list; gain raises the youngster's pace alone, from 12 to 14 in the
  // later one, so he alone shows growth.
  auto players = [&](int gain) {
    return std::vector<Json>{
        row(1, "Starter", 30),
        row(2, "Youngster", 19, Json{{"attributes", Json{{"pace", 12 + gain}, {"passing", 12}}}}),
        row(3, "Reserve", 20, Json{{"team_slot", 2}}),
        row(4, "No slot", 26, Json{{"team_slot", nullptr}}),
        row(5, "Idle loanee", 21, lent),
        row(6, "Borrowed", 24, borrowed),
        row(7, "Unused", 21, Json{{"natural_positions", Json::array({"DC"})}}),
        row(8, "Reset", 27),
        row(9, "Busy loanee", 21, lent),
    };
  };
  // Minutes are season totals. Idle loanee 5 stays at 100, busy loanee 9 goes from 300 to 900, and
  // player 8 drops from 2500 to 900. Player 2 has no row in the first snapshot.
  const fs::path manifest = archive({
      {"2026-06-20", players(0),
       {season(1, kClub, 3000), season(5, 200, 100), season(7, kClub, 50), season(8, kClub, 2500), season(9, 200, 300)}},
      {"2027-01-14", players(2),
       {season(1, kClub, 1500, Json{{"average_rating", 7.0}}), season(5, 200, 100, Json{{"average_rating", 6.0}}),
        season(7, kClub, 50), season(8, kClub, 900), season(2, kClub, 300, Json{{"average_rating", 8.0}}),
        season(9, 200, 900), season(3, kClub, 200)}},
  });
  const Json report{{"best_xi", Json::array({slot("MC", option(1, 90, 80), Json::array({option(1, 90, 80), option(2, 85, 70)}))})}};
  const Json d = build_development(manifest, rules, Json(kClub), Json(), report);
  EXPECT_EQ(d["mode"], "measured");
  // From 20 June to 14 January: 10 days left in June, 184 from July to December, and 14 in
  // January.
  EXPECT_EQ(d["span_days"], 208);
  // The one window between the two snapshots runs across a change of season, which is why some
  // totals fall.
  EXPECT_EQ(d["season_boundary_windows"].size(), 1u);

  struct Case {
    int uid;
    const char* pathway;
  } cases[] = {{1, "FIRST_TEAM"}, {2, "ROTATION"}, {3, "U21_DEVELOPMENT"}, {4, "MONITOR"},
               {5, "RECALL"},     {6, "LOAN"},     {7, "LOAN"},            {8, "MONITOR"},
               {9, "LOAN"}};
  // The starter comes first through his place in the report, although his season total also fell,
  // from 3000 to 1500.
  for (const auto& k : cases) EXPECT_EQ(player(d, k.uid)["pathway_decision"], k.pathway) << k.uid;
  // The recall names the minutes that fired it; a loanee as flat but playing 90 minutes a match is
  // not recalled.
  Json recall;
  // Kept in named values because player returns a copy: looping over a member of a temporary would
  // leave the loop reading a destroyed object.
  const Json idle = player(d, 5), busy = player(d, 9);
  for (const Json& a : idle["advice"])
    if (a["advice"] == "RECALL") recall = a;
  // The recalled player has 100 minutes in 10 appearances, so 10 a match, none of them since the
  // previous snapshot.
  EXPECT_EQ(recall["reason"], "Loan minutes per appearance are low; no loan minutes since the previous snapshot; "
                              "measured growth is non-positive.");
  // His growth is as flat as the other's, so his 900 minutes in 10 appearances are what keeps him
  // out on loan.
  EXPECT_EQ(busy["growth_since_previous"], 0.0);
  for (const Json& a : busy["advice"]) EXPECT_NE(a["advice"], "RECALL");
  // Only a player the club lent out can be recalled.
  const Json borrowed_advice = player(d, 6)["advice"];
  for (const Json& a : borrowed_advice) EXPECT_NE(a["advice"], "RECALL");
  // The unused player's loan comes from zero own-club minutes, in the visible-only variant.
  EXPECT_EQ(player(d, 7)["advice"][0]["variant"], "visible-only");
  // Pace rose by 2 and passing stayed, so the growth is the sum of the changes, not their mean of
  // 1.
  EXPECT_EQ(player(d, 2)["growth_since_previous"], 2.0);
  EXPECT_EQ(player(d, 1)["plateau"], true);
  EXPECT_EQ(player(d, 2)["plateau"], false);
  // A season total that fell (a new season) leaves the minutes unavailable.
  const Json reset = player(d, 8)["minutes_since_previous"];
  // 900 - 2500 would be negative. The value is null, since reporting 0 would claim that he did not
  // play.
  EXPECT_EQ(reset["own_club"], nullptr);
  EXPECT_EQ(reset["status"], "unavailable");
  // The same 100 minutes in both snapshots are a measured zero, unlike the null above.
  EXPECT_EQ(player(d, 5)["minutes_since_previous"]["loan_club"], 0.0);
  // 300 minutes of 900 pull the rating two thirds of the way to the squad mean (7.0).
  const Json rating = player(d, 2)["minutes_adjusted_rating"];
  EXPECT_EQ(rating["status"], "low confidence");
  EXPECT_EQ(rating["squad_mean"], 7.0);
  // A third of his own rating counts: 7.0 + (8.0 - 7.0) * 300 / 900 = 7.333, rounded to three
  // places.
  EXPECT_EQ(rating["adjusted"], 7.333);
  EXPECT_EQ(d["id_stability"]["status"], "passed");
  EXPECT_EQ(d["intake"].size(), 0u);
  const std::string md = render_development(d);
  // A find from position 0 that must return 0: the text has to begin with these lines.
  EXPECT_EQ(md.rfind("# Player Development\n\nDevelopment mode: measured (208 in-game days across 2 snapshots).\n", 0), 0u);
  EXPECT_NE(md.find("CA: unavailable; PA: unavailable; age: 19; headroom: unavailable."), std::string::npos);
}

// A sale, not a loan, past the loan age; neither for a player his card keeps (the fit keeper behind an
// injured one, a slot's first cover), nor a sale for one lent to us.
TEST_F(DevelopmentTest, SellOrLoanByAgeAndNeverForWhomTheCardKeeps) {
  const Json keeper{{"natural_positions", Json::array({"GK"})}};
  const Json borrowed{{"on_loan", "True"}, {"loan_parent_club_uid", 200}};
  const std::vector<Json> players{row(1, "Keeper", 30, keeper), row(2, "Second keeper", 28, keeper),
                                  row(3, "Third keeper", 34, keeper), row(7, "Unused", 26), row(8, "Young unused", 20),
                                  row(10, "Midfielder", 27), row(11, "Other midfielder", 27), row(12, "First cover", 22),
                                  row(13, "Borrowed", 30, borrowed)};
  std::vector<Json> stats;
  // The same totals go into both snapshots, so nobody gains minutes in between. The 900 for 1, 10
  // and 11 mark those who have played this season; the rest stand at 0.
  for (int uid : {1, 2, 3, 7, 8, 10, 11, 12, 13}) stats.push_back(season(uid, kClub, uid == 1 || uid == 10 || uid == 11 ? 900 : 0));
  const fs::path manifest = archive({{"2026-06-20", players, stats}, {"2027-01-14", players, stats}});
  // Both slots' options by score; the midfield's first cover is the third by score, as the two elevens
  // picked together can make him.
  auto report = [](const Json& starter_until) {
    Json keepers = Json::array({option(1, 90, 80, {{"hierarchy", "starter"}}), option(2, 85, 70), option(3, 80, 65)});
    // Done before the slot is built, because the slot copies both the starter and the options; set
    // later, the injury would be missing from those copies.
    if (!starter_until.is_null()) keepers[0]["injured_until"] = starter_until;
    Json gk = slot("GK", keepers[0], keepers);
    gk["slot_number"] = 1;
    gk["second_option"] = keepers[1];
    const Json mids = Json::array({option(10, 90, 80, {{"hierarchy", "starter"}}), option(11, 85, 70), option(12, 80, 65)});
    Json mc = slot("MC", mids[0], mids);
    mc["slot_number"] = 2;
    // Deliberately the third option by score, so that a rule looking at the two best scores alone
    // would miss him.
    mc["second_option"] = mids[2];
    // The injury is judged against the next match on 17 January: out until 1 February he misses
    // it, out until 16 January he is back in time.
    return Json{{"game_date", "2027-01-14"}, {"next_match_date", "2027-01-17"}, {"best_xi", Json::array({gk, mc})},
                {"depth_chart", Json::array({Json{{"slot_number", 1}, {"options", keepers}},
                                             Json{{"slot_number", 2}, {"options", mids}}})}};
  };
  // Returns the sale's wording, or null when no such flag is set, so one comparison covers both
  // presence and text.
  auto sale = [](const Json& p) -> Json {
    for (const Json& f : p["playing_time"]["flags"])
      if (f["flag"] == "SELL_NOT_LOAN") return f["verdict"];
    return nullptr;
  };
  auto loan = [](const Json& p) {
    return std::any_of(p["advice"].begin(), p["advice"].end(), [](const Json& a) { return a["advice"] == "LOAN"; });
  };
  const Json verdict = "Sell him to free wages, not loan him (from 24 a loan rarely changes a player's pathway).";
  const struct {
    const char* what;
    Json starter_until;
    int uid;
    Json sale;
    bool loan;
  } cases[] = {
      {"the third keeper while both keepers ahead of him are fit", nullptr, 3, verdict, false},
      {"the third keeper while the first is injured: the fit cover", "2027-02-01", 3, nullptr, false},
      {"the same, the first keeper back before the match", "2027-01-16", 3, verdict, false},
      {"an unused 26-year-old", nullptr, 7, verdict, false},
      {"an unused 20-year-old: a loan", nullptr, 8, nullptr, true},
      {"a first cover outside the top two by score", nullptr, 12, nullptr, false},
      {"a 30-year-old lent to us", nullptr, 13, nullptr, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because the report with its injury date goes into the development
    // report itself.
    const Json d = build_development(manifest, rules, Json(kClub), Json(), report(c.starter_until));
    // With the first keeper out, the second moves up and the third becomes the fit cover, so the
    // sale disappears; player 13 belongs to another club and is not ours to sell.
    EXPECT_EQ(sale(player(d, c.uid)), c.sale) << c.what;
    EXPECT_EQ(loan(player(d, c.uid)), c.loan) << c.what;
  }
  // The report's advice line gives the same sale, with no loan beside it.
  const Json d = build_development(manifest, rules, Json(kClub), Json(), report(nullptr));
  EXPECT_EQ(player(d, 8)["pathway_decision"], "LOAN");
  const std::string md = render_development(d);
  // Heading, figures and advice are matched as one block, which also proves that the sale stands
  // alone on the advice line.
  EXPECT_NE(md.find("## Unused\n\nCA: unavailable; PA: unavailable; age: 26; headroom: unavailable.\n"
                    "Minutes since previous snapshot: own club 0, loan club 0.\n"
                    "Advice: sell him to free wages, not loan him (from 24 a loan rarely changes a player's pathway)\n"),
            std::string::npos)
      << md;
}

// A loan is advised from 18 to 21, for one of ours at home with no role who has not played since the
// previous snapshot; a player with no season row at the club has played 0 minutes for it, and one at
// another club then is paired with his minutes for us on that snapshot's rows.
TEST_F(DevelopmentTest, OneLoanRuleAndMinutesPairedAcrossAMove) {
  const Json lent{{"on_loan", "True"}, {"club_uid", 200}, {"team_club_uid", 200}, {"loan_parent_club_uid", kClub}};
  const Json away{{"club_uid", 200}, {"team_id", 2000}};
  const std::vector<Json> now{row(1, "Starter", 30), row(2, "Sixteen", 16),  row(3, "Eighteen", 18),
                              row(4, "Twenty-one", 21), row(5, "Twenty-two", 22), row(6, "Playing", 19),
                              row(7, "Lent", 19, lent), row(8, "Mover", 19)};
  std::vector<Json> before = now;
  // Index 7 is uid 8: in the earlier snapshot he was at club 200, in the later one he is ours.
  before[7] = row(8, "Mover", 19, away);
  // Most players have no season row at all. Player 8 has 200 minutes for us in both snapshots, so
  // the difference is 0 although he changed clubs in between.
  const fs::path manifest = archive({
      {"2026-11-30", before, {season(1, kClub, 900), season(6, kClub, 100), season(8, kClub, 200)}},
      {"2027-01-14", now, {season(1, kClub, 1500), season(6, kClub, 400), season(8, kClub, 200)}},
  });
  const Json report{{"best_xi", Json::array({slot("MC", option(1, 90, 80), Json::array({option(1, 90, 80)}))})}};
  const Json d = build_development(manifest, rules, Json(kClub), Json(), report);
  const struct {
    int uid;
    bool loan;
    Json own_minutes;
  } cases[] = {{2, false, 0.0}, {3, true, 0.0}, {4, true, 0.0}, {5, false, 0.0},
               {6, false, 300.0}, {7, false, 0.0}, {8, true, 0.0}};
  for (const auto& c : cases) {
    // Null stands for no contract actions, so this is the loan rule by itself.
    EXPECT_EQ(loan_advised(player(d, c.uid), Json()), c.loan) << c.uid;
    EXPECT_EQ(player(d, c.uid)["minutes_since_previous"]["own_club"], c.own_minutes) << c.uid;
  }
  // A contract that decides first sets the loan aside, in the report and wherever it is read.
  const Json leaving{{"contract_actions", Json::array({Json{{"player_id", "3"}, {"leaves_free_on", "2027-06-30"}}})}};
  EXPECT_FALSE(loan_advised(player(d, 3), leaving));
  EXPECT_TRUE(loan_advised(player(d, 4), leaving));
}

// Date folders written compressed (clubs and team seasons too) measure exactly as the plain ones did.
TEST_F(DevelopmentTest, CompressedSnapshotFoldersMeasureAsPlainOnes) {
  // Links team 1000 to the club, so that the league rows and the team's matches played can be
  // brought together.
  const Json teams = Json::array({Json{{"team_id", 1000}, {"club_uid", kClub}}});
  const Json league{{"kind", "league"}, {"team_id", 1000}, {"competition_id", 1}};
  const fs::path manifest = archive({
      {"2026-06-20", {row(1, "Starter", 30), row(2, "Youngster", 19)}, {season(1, kClub, 3000), season(2, kClub, 10)}},
      {"2027-01-14", {row(1, "Starter", 30), row(2, "Youngster", 20)},
       {season(1, kClub, 1500, Json{{"average_rating", 7.0}}), season(2, kClub, 300, Json{{"average_rating", 8.0}}),
        season(1, kClub, 1400, league), season(2, kClub, 250, league)}},
  });
  for (const char* date : {"2026-06-20", "2027-01-14"}) {
    write_csv(manifest.parent_path() / date / "clubs.csv", std::vector<Json>{Json{{"uid", kClub}, {"teams", teams}}});
    write_csv(manifest.parent_path() / date / "team_season_stats.csv",
              std::vector<Json>{Json{{"team_id", 1000}, {"competition_id", 1}, {"matches_played", 20}}});
  }
  const Json report{
      {"best_xi", Json::array({slot("MC", option(1, 90, 80), Json::array({option(1, 90, 80), option(2, 85, 70)}))})}};
  // Measured before the folders are compressed, since that step changes them in place.
  const Json plain = build_development(manifest, rules, Json(kClub), Json(), report);
  // Makes sure that two players were read, as two empty reports would also compare equal.
  ASSERT_EQ(plain["players"].size(), 2u);
  for (const char* date : {"2026-06-20", "2027-01-14"})
    fmk::testing::compress_archived_tables(manifest.parent_path() / date);
  // Compares the whole report, so a table that was skipped in compressed form would show in
  // whatever depends on it.
  EXPECT_EQ(build_development(manifest, rules, Json(kClub), Json(), report), plain);
  // A listed folder missing one of its two required tables in both forms still stops the measure.
  fs::remove(manifest.parent_path() / "2027-01-14" / "player_season_stats.csv.zst");
  EXPECT_THROW(build_development(manifest, rules, Json(kClub), Json(), report), FileNotFoundError);
}

// The kept records of an archived table read a block at a time: a quoted cell over two lines, a record
// across a block's end, a BOM, CR LF and a last record without its line end read as in a whole text.
TEST(ArchivedRecords, KeptRecordsAcrossBlocksReadAsInOneText) {
  testing::ScratchDir dir;
  // The text starts with a byte order mark and ends its lines with CR LF; the expected text has
  // neither, so the comparison shows that both are stripped.
  std::string text = "\xEF\xBB\xBFuid,club_uid,note\r\n";
  std::string expected = "uid,club_uid,note\n";
  // Grows to about 600000 bytes so that the table cannot fit in one small read. Row lengths vary,
  // which lets records fall across the places where reads end.
  for (int i = 0; text.size() < 600000; ++i) {
    const std::string club = i % 3 == 0 ? "7" : "8";
    // The quoted cell holds a line break, a comma and doubled quotes, each of which would split
    // the record if quoting were ignored. With every third row kept and every fifth quoted, rows
    // such as 0 and 15 are both.
    const std::string note = i % 5 == 0 ? "\"two\nlines, \"\"quoted\"\"\"" : "plain " + std::to_string(i);
    const std::string rec = std::to_string(i) + "," + club + "," + note;
    text += rec + "\r\n";
    if (club == "7") expected += rec + "\n";
  }
  // This row is kept too, so losing an unfinished last record would leave the result one row
  // short.
  text += "last,7,no line end";
  expected += "last,7,no line end\n";
  // Cells stay text, so the comparison is not blurred by numbers being parsed.
  const CompactTable want = parse_csv(expected, CsvCells::TextAlways);
  write_archived_table(dir.path(), "p.csv", text);
  atomic_write(dir / "plain.csv", text);
  for (const char* name : {"p.csv.zst", "plain.csv"}) {
    // The filter sees the raw record and a map from column name to position; it picks the club's
    // field out before the record is parsed as a whole.
    const CompactTable got = dev::read_selected(dir / name, {"uid", "club_uid", "note"}, [](std::string_view rec, const auto& at) {
      return dev::field_at(rec, at.at("club_uid")) == "7";
    });
    // Checked first and fatally, because the loop below indexes both tables by the same row
    // number.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t r = 0; r < want.size(); ++r) {
      ASSERT_EQ(got.at(r, "uid").text(), want.at(r, "uid").text()) << name << " row " << r;
      ASSERT_EQ(got.at(r, "note").text(), want.at(r, "note").text()) << name << " row " << r;
    }
  }
}

TEST(DevelopmentMarkdown, ValuesReadAsPeopleWriteThem) {
  const Json d = Json::parse(R"({"mode": "measured", "players": [{"name": "Ali Kaya", "ca": null, "pa": 150.0,
      "age": 23.456789, "headroom": null, "minutes_since_previous": {"own_club": 900.0, "loan_club": null},
      "advice": [{"advice": "KEEP"}]},
     {"name": "Borrowed", "loaned_in": true, "minutes_since_previous": {"own_club": null, "loan_club": 142.0}, "advice": []}],
    "playing_time_by_age": [{"name": "Ali Kaya", "age_band": "U23", "team_or_club": {"name": "B team", "reserve": true},
      "season_minutes": 123.456789, "appearances": 3, "minutes_per_appearance": 41.152263, "flags": []},
     {"name": "Borrowed", "age_band": "U21", "team_or_club": "200003", "minutes_since_previous": 142, "season_minutes": 809}]})");
  const std::string md = render_development(d);
  // Whole numbers lose their decimal part (150.0 to 150), others are cut to two places (23.456789
  // to 23.46), and null reads as unavailable instead of 0.
  EXPECT_NE(md.find("CA: unavailable; PA: 150; age: 23.46; headroom: unavailable."), std::string::npos) << md;
  EXPECT_NE(md.find("Minutes since previous snapshot: own club 900, loan club unavailable."), std::string::npos);
  // Each count names its window: the season's, as on his card, and the minutes since the previous snapshot.
  EXPECT_NE(md.find("- Ali Kaya: age band U23; team/club name B team, reserve yes; this season: minutes 123.46, appearances 3, "
                    "minutes per appearance 41.15."),
            std::string::npos)
      << md;
  // A player lent to us plays his minutes for us: they are not his own club's, and say which count they are.
  EXPECT_NE(md.find("Minutes since previous snapshot: for us (on loan) 142, at his parent club unavailable."), std::string::npos);
  EXPECT_NE(md.find("- Borrowed: age band U21; team/club 200003; this season: minutes 809, appearances unavailable, minutes per "
                    "appearance unavailable; minutes since previous snapshot 142."),
            std::string::npos)
      << md;
  // Collects raw program values left in the text, such as codes or JSON literals; an empty list
  // means that it reads as prose.
  EXPECT_EQ(::fmk::testing::program_values(md), std::vector<std::string>{}) << md;

  // Advice reads as words; where his contract decides his future, that comes first, as on his card.
  const Json starters = Json::parse(R"({"players": [
      {"player_id": 1, "name": "Kept", "pathway_decision": "FIRST_TEAM", "advice": [{"advice": "MONITOR"}]},
      {"player_id": 2, "name": "Run", "pathway_decision": "FIRST_TEAM", "advice": [{"advice": "ROTATION"}]},
      {"player_id": 3, "name": "Free", "advice": [{"advice": "SELL_NOT_LOAN"}]},
      {"player_id": 4, "name": "Gone", "advice": []},
      {"player_id": 5, "name": "Hurt", "advice": [{"advice": "LOAN"}]},
      {"player_id": 6, "name": "Ending", "advice": [{"advice": "LOAN"}, {"advice": "MONITOR"}]}]})");
  const Json verdicts = Json::parse(R"({"contract_actions": [{"player_id": "2", "action": "LET_RUN"},
      {"player_id": "3", "action": "CONTRACT_WARNING", "leaves_free_on": "2027-01-31"},
      {"player_id": "4", "action": "CONTRACT_WARNING", "note": "Contract has already expired."},
      {"player_id": "6", "action": "RENEW_NOW", "leaves_free_on": "2027-06-30"}]})");
  // A loan waits for an injured player to be fit; none is planned before his contract is settled.
  availability::Absences away;
  // Player 5 is out until 1 March, well past the match on 17 January, so his loan has to wait.
  away.match_date = "2027-01-17";
  away.known.push_back(availability::Injury{"5", "Hurt", "2027-03-01"});
  // The injured player goes into both lists: the known absences and those who miss this match.
  away.out = away.known;
  const std::string advice = render_development(starters, availability::Roster(away, {}), verdicts);
  // Player 6 has a loan and monitoring as advice; the pending renewal drops the loan and leaves
  // the monitoring. Player 4 has no advice, so his line ends after the contract.
  for (const char* line : {"Advice: first team, monitor\n", "Advice: let run, sell before expiry (his contract decides); until then first team.\n",
                           "Advice: renew now or he leaves free on 31 Jan 2027 (his contract decides); until then sell not loan.\n",
                           "Advice: contract has already expired (his contract decides).\n", "Advice: loan once fit\n",
                           "Advice: renew now or he leaves free on 30 Jun 2027 (his contract decides); until then monitor.\n"})
    EXPECT_NE(advice.find(line), std::string::npos) << line << advice;
  EXPECT_EQ(::fmk::testing::program_values(advice), std::vector<std::string>{}) << advice;
  // The hint to sell stands only where no renewal is advised: elsewhere the line says which verdict holds.
  Json flagged = starters;
  // One of each kind: player 2's contract is left to run, which agrees with a sale, while player 6
  // is to be renewed, which contradicts it.
  for (const char* id : {"2", "6"})
    flagged["playing_time_by_age"].push_back(
        Json{{"player_id", id}, {"name", id}, {"flags", {{{"flag", "SELL_NOT_LOAN"}, {"why", "Age and role opportunity."}}}}});
  const std::string hinted = render_development(flagged, availability::Roster(away, {}), verdicts);
  for (const char* line : {"  - sell not loan: Age and role opportunity.\n",
                           "  - sell not loan: set aside: ORREL's contract actions advise renew now or he leaves free on 30 Jun 2027.\n"})
    EXPECT_NE(hinted.find(line), std::string::npos) << line << hinted;

  const Json s = Json::parse(R"({"status": "measured", "slots": [{"slot": null, "incumbent": "Ali Kaya"}],
      "contract_actions": [{"name": "Ali Kaya", "action": "RENEW_NOW", "wage": 99500},
                           {"name": null, "action": "CONTRACT_WARNING", "wage": null}]})");
  const std::string succession = render_succession(s);
  // Without a date of leaving free the words are just "renew now"; 99500 keeps one decimal as
  // 99.5K.
  EXPECT_NE(succession.find("- Contract: Ali Kaya: renew now; wage €99.5K/wk.\n"), std::string::npos) << succession;
  // A warning without a note falls back to general words, and the missing name and wage are each
  // said to be unavailable.
  EXPECT_NE(succession.find("- Contract: unavailable: contract ends soon; wage unavailable.\n"), std::string::npos);
  EXPECT_EQ(::fmk::testing::program_values(succession), std::vector<std::string>{}) << succession;
}

// A JSON cell of an archived player row that cannot be parsed reads as absent, and the console names the
// file, the player and the column.
TEST_F(DevelopmentTest, ADamagedJsonCellOfAnArchiveIsNamed) {
  // These three columns hold JSON inside a table cell, so each has its own parsing step to test.
  for (const char* column : {"attributes", "contract", "natural_positions"}) {
    SCOPED_TRACE(column);
    const fs::path manifest = archive({{"2026-06-20", {row(1, "A", 25)}, {season(1, kClub, 100)}},
                                       {"2027-01-14", {row(1, "A", 25, Json{{column, "{\"pace\": 1"}})}, {season(1, kClub, 100)}}});
    const fs::path players = manifest.parent_path() / "2027-01-14" / "players.csv";
    // Created before the build, so that it is in place to collect the warnings raised during it.
    DamagedInputs damaged;
    build_development(manifest, rules, Json(kClub), Json(), Json::object());
    // The whole list is compared: one damaged cell gives one warning, even if the value is needed
    // more than once.
    EXPECT_EQ(damaged.warnings(), std::vector<std::string>{players.string() + ", player 1, column " + column +
                                                           ": the cell is not valid JSON; the analysis leaves that value out"});
  }
}

TEST_F(DevelopmentTest, NoManifestGivesAnEmptyProjection) {
  const Json report{{"best_xi", Json::array({slot("DC", option(1, 90, 80),
                                                  Json::array({option(1, 90, 80), option(2, 60, 50, Json{{"loaned_out", true}})}))})}};
  // Without a manifest there are no snapshots to read, so what the result says about the squad
  // comes from the report.
  const Json d = build_development(std::nullopt, rules, Json(kClub), Json(), report);
  EXPECT_EQ(d["mode"], "projection");
  EXPECT_EQ(d["span_days"], 0);
  // The players named in the report do not become development rows, as nothing was measured for
  // them.
  EXPECT_EQ(d["players"], Json::array());
  EXPECT_EQ(d["id_stability"]["checked_count"], 0);
  ASSERT_EQ(d["loan_return_congestion"].size(), 1u);
  // The starter at home plus the one on loan, who has no end date and is therefore assumed back at
  // season end.
  EXPECT_EQ(d["loan_return_congestion"][0]["projected_count"], 2);
  EXPECT_EQ(d["loan_return_congestion"][0]["loaned_out_expected_back"][0]["assumed_return"], "season end");
  EXPECT_NE(render_development(d).find("Future values are labelled PROJECTION.\n## Playing Time by Age\n\n- unavailable\n\n"
                                       "## Low-Confidence Plateau\n\n- none evaluable\n"),
            std::string::npos);
}

TEST_F(DevelopmentTest, SizeGuardAllowsExactlyTheLimit) {
  const fs::path cfg = install / "orrel.json";
  // 0.0001 * 1048576 = 104.8576, of which the whole bytes count.
  write_json_file(cfg, Json{{"max_output_mb", 0.0001}});  // 104 bytes
  const std::string exact(104, 'x');
  EXPECT_NO_THROW(guard_report_sizes({{"a.md", Json(exact)}}, cfg));
  try {
    // The first report is exactly at the limit and passes, so the error must name the second,
    // whose 120 characters in one field alone exceed it.
    guard_report_sizes({{"a.md", Json(exact)}, {"b.json", Json{{"small", 1}, {"big", std::string(120, 'y')}}}}, cfg);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The size is rounded to two places and shows as 0.00; the field name tells the reader what to
    // shorten.
    EXPECT_EQ(e.text(), "Output size guard: b.json is 0.00 MB; limit is 0.0001 MB. Largest field: big.");
  }
  write_json_file(cfg, Json{{"max_output_mb", 0}});
  // A limit of zero is refused as a setting, even with no report to measure.
  EXPECT_THROW(guard_report_sizes({}, cfg), ValueError);
}

}  // namespace
}  // namespace fmk::squad
