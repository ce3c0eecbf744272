// The squad scan's verdicts and change items, the risk register, horizons, health index, the weekly
// Markdown and registration guidance, on small hand-made records and run directories.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/cli/dispatcher.hpp"

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/registration.hpp"
#include "fm_kestry/squad/report.hpp"
#include "fm_kestry/squad/risk.hpp"
#include "fm_kestry/squad/scan.hpp"
#include "fm_kestry/squad/scan_internal.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/csv.hpp"
#include "support/archive_format.hpp"
#include "support/install.hpp"

namespace {

using fmk::Json;
using fmk::testing::ScratchInstall;
namespace sq = fmk::squad;
namespace fs = std::filesystem;

// The reports mark an injury only while it lasts: one that ended before the report's game date is past.
TEST(ReportRoster, AnInjuryCountsOnlyWhileItLasts) {
  // The four dates stand around the game date 2027-01-14: long before, the day before, the day
  // itself and later. An injury ending on the game date still counts, so 2027-01-14 gives a note
  // and 2027-01-13 gives an empty one. The last row carries a time of day, which the note must
  // drop.
  struct Case {
    const char* until;
    const char* note;
  } cases[] = {{"2026-06-29", ""}, {"2027-01-13", ""}, {"2027-01-14", "injured until 2027-01-14"},
               {"2027-02-09T00:00:00", "injured until 2027-02-09"}};
  for (const auto& c : cases) {
    // The inner braces build arrays of one object: one depth-chart entry with one option. The id
    // is the number 7 here and the text "7" in the lookup below, so the roster has to match ids
    // across both forms.
    const Json report{{"game_date", "2027-01-14"},
                      {"depth_chart", {{{"options", {{{"player_id", 7}, {"name", "Hurt"}, {"injured_until", c.until}}}}}}}};
    EXPECT_EQ(sq::report_roster(report).note("7"), c.note) << c.until;
  }
}

// The rows pin the precedence of the rules as well as their limits. The threshold is inclusive
// both ways: with 5 points, 70 to 65 is a fall of exactly 5 and weakens the slot, 70 to 75
// improves it, and 70 to 72 is neither. A missing score or a missing threshold gives not_evaluable
// instead of a guess.
TEST(SlotVerdict, FirstMatchingRuleWins) {
  struct Case {
    std::optional<double> before, after, threshold;
    // Filled by position in the rows below: the first of the four says that the starter left, the
    // fourth turns a small rise of one point into VULNERABLE. Reordering the members of
    // sq::VerdictFlags would silently change what the rows test.
    sq::VerdictFlags flags;
    const char* verdict;
  };
  // The third row is the one that proves the order: its score rises by 10, twice the threshold,
  // yet the starter's departure wins and the verdict is WEAKENED.
  const Case cases[] = {
      {70, 65, 5, {}, "WEAKENED"},                    // decline equal to the threshold
      {70, 75, 5, {}, "IMPROVED"},                    // gain equal to the threshold
      {70, 80, 5, {true, false, false, false}, "WEAKENED"},  // starter left, score rose
      {70, 71, 5, {false, false, false, true}, "VULNERABLE"},
      {70, 72, 5, {}, "UNCHANGED"},
      {std::nullopt, 72, 5, {}, "not_evaluable"},
      {70, 72, std::nullopt, {}, "not_evaluable"},
  };
  for (const Case& c : cases) {
    const Json v = sq::slot_verdict(c.before, c.after, c.threshold, c.flags);
    // The verdict is repeated under "risk" and its reason under "confidence", so the pairs have to
    // stay equal for readers of either key.
    EXPECT_EQ(v["verdict"], c.verdict);
    EXPECT_EQ(v["risk"], c.verdict);
    EXPECT_EQ(v["confidence"]["reason"], v["why"]);
  }
}

// Settings for the scan, with each number wrapped in an object under "value". The limits reappear
// in the names of the summary bands: young_max 21 gives "21_or_younger" and decline_signal_min 30
// gives "30_plus", so changing them here also changes the keys the tests look up.
Json scan_config() {
  return Json::parse(R"({"mode": "realism", "age_bands": {"goalkeeper": {"value": 33}, "outfield": {"value": 31}},
    "contract_months": {"value": 12}, "slot_delta_points": {"value": 5},
    "summary_age_bands": {"young_max": {"value": 21}, "early_career_max": {"value": 26}, "prime_max": {"value": 26},
                          "decline_signal_min": {"value": 30}}})");
}

// Builds one archived player row. The keys in extra are laid over the defaults, so they can
// replace the name or birth date as well as add columns. Values are passed as text, and nested
// records as JSON inside a string, the way cells of a table arrive.
Json row(const char* uid, const char* name, const char* extra = "{}") {
  Json r{{"uid", uid}, {"full_name", name}, {"birth_date", "2000-01-01"}};
  const Json more = Json::parse(extra);
  for (auto it = more.begin(); it != more.end(); ++it) r[it.key()] = it.value();
  return r;
}

// Finds the first change item of a player by name and field, or null when there is none, which
// lets a test assert absence. The pointer leads into the caller's scan, so that must be a named
// value that outlives it. The scan needs a "changes" list whose entries have a name and items,
// since reading a missing key of a const Json is undefined.
const Json* find_item(const Json& scan, const std::string& name, const std::string& field) {
  for (const Json& c : scan["changes"])
    if (c["name"] == name)
      for (const Json& i : c["items"])
        if (i["field"] == field) return &i;
  return nullptr;
}

// Two records of eight players each, where one player stands for one rule, so a failing line
// points at its rule by name. Player 6 is only in the earlier record and player 9 only in the
// later one; the others are matched by uid.
TEST(ScanDiff, ChangeItemsMismatchesAndBands) {
  ScratchInstall install;
  install.copy_config({"fm27_field_status.json"});
  // The flags are spelled "true", "True"-like or in capitals on purpose across the two records,
  // and contracts, attributes and ability are JSON text inside a string. The scan has to compare
  // what the cells mean, not their characters.
  const Json earlier{{"ingame_date", "2026-11-30"},
                     {"sha256", "a"},
                     {"players",
                      Json::array({row("1", "Loanee", R"({"on_loan": "true"})"), row("2", "Stayer", R"({"on_loan": "true"})"),
                                   row("3", "Renewed", R"({"contract": "{\"end\": \"2028-01-05\", \"wage\": 100}"})"),
                                   row("4", "Window", R"({"contract": "{\"end\": \"2028-01-05\"}"})"),
                                   row("5", "Old Name"), row("6", "Leaver"),
                                   row("7", "Veteran", R"({"age": "30", "attributes": "{\"pace\": 14, \"passing\": 12}"})"),
                                   row("8", "Youngster", R"({"age": "19", "attributes": "{\"pace\": 10}", "ability": "{\"current\": 100}"})")})}};
  const Json later{{"ingame_date", "2027-01-14"},
                   {"sha256", "b"},
                   {"development_mode", "measured"},
                   {"players",
                    Json::array({row("1", "Loanee", R"({"on_loan": "False"})"), row("2", "Stayer", R"({"on_loan": "TRUE"})"),
                                 row("3", "Renewed", R"({"contract": "{\"end\": \"2030-06-30\", \"wage\": 150}"})"),
                                 row("4", "Window", R"({"contract": "{\"end\": \"2028-01-05\"}"})"),
                                 row("5", "New Name"), row("9", "Signing"),
                                 row("7", "Veteran", R"({"age": "31", "attributes": "{\"pace\": 12, \"passing\": 12}"})"),
                                 row("8", "Youngster", R"({"age": "19", "attributes": "{\"pace\": 12}", "ability": "{\"current\": 110}"})")})}};
  const Json cfg = scan_config();
  // The path names a file that does not exist, so no VANTOR answers enter this scan. The
  // configuration's mode is realism, which decides the check on ability items further down.
  const Json scan = sq::diff(earlier, later, &cfg, install.path() / "none.json");
  // 400 days before, 356 after: inside the 12-month window only now.
  ASSERT_TRUE(find_item(scan, "Window", "contract_expiry_window"));
  // This contract's end date is the same in both records; only the game date moved. The item
  // therefore comes from the window and not from a changed contract, and it must not add to
  // contracts_changed below.
  EXPECT_EQ((*find_item(scan, "Window", "contract_expiry_window"))["to"], "<= 12 months");
  // The flag goes from "true" to "False", which is a return from loan. For the next player it goes
  // from "true" to "TRUE", the same value in other letters, so comparing the raw text would report
  // a movement that never happened.
  EXPECT_EQ((*find_item(scan, "Loanee", "squad_movement"))["to"], "returned");
  EXPECT_FALSE(find_item(scan, "Stayer", "squad_movement"));
  // The save's wage read as the import reads it, in euros.
  EXPECT_DOUBLE_EQ((*find_item(scan, "Renewed", "wage"))["to"].get<double>(), 150 * 1.17);
  // Joining and leaving follow from a uid being in one record only: 9 is new in the later one, 6
  // is gone from it.
  EXPECT_EQ((*find_item(scan, "Signing", "squad_movement"))["to"], "joined");
  EXPECT_EQ((*find_item(scan, "Leaver", "squad_movement"))["to"], "left");
  // He is 30 in the earlier record and 31 in the later one, which is the outfield limit in
  // scan_config. Youngster stays 19 and crosses nothing.
  EXPECT_TRUE(find_item(scan, "Veteran", "age_band_crossing"));
  // Pace 10 to 12 gives the delta 2. His ability also rises, from 100 to 110, which makes the next
  // check meaningful: there is a change to hide.
  EXPECT_EQ((*find_item(scan, "Youngster", "visible_attributes"))["deltas"]["pace"], 2);
  EXPECT_FALSE(find_item(scan, "Youngster", "ca"));  // realism: no ability items
  // Uid 5 carries another name in the later record. Such a pair is set aside as a mismatch and not
  // read as one player leaving and another joining, so the check under the old name must find no
  // movement either.
  ASSERT_EQ(scan["mismatches"].size(), 1u);
  EXPECT_EQ(scan["mismatches"][0]["person_id"], "5");
  EXPECT_FALSE(find_item(scan, "Old Name", "squad_movement"));
  const Json& s = scan["summary"];
  // Signing is the one arrival. Loanee is counted as a loan returned and not also as a player in,
  // so the two counts must not overlap.
  EXPECT_EQ(s["players_in"], 1);
  EXPECT_EQ(s["loans_returned"], 1);
  // Renewed has both a new end date and a new wage but counts once: the number is of players'
  // contracts, not of changed values.
  EXPECT_EQ(s["contracts_changed"], 1);
  // Youngster, aged 19, supplies this gain of 2; Veteran supplies the loss in the oldest band,
  // pace 14 to 12. Each band keeps gains and losses apart, so one player's fall cannot cancel
  // another's rise.
  EXPECT_EQ(s["visible_attribute_gains_by_age_band"]["21_or_younger"]["gains"]["pace"], 2.0);
  // The decline band carries the configured age.
  EXPECT_EQ(s["visible_attribute_gains_by_age_band"]["30_plus"]["losses"]["pace"], 2.0);
  // One signal is expected, as Veteran is the one player in that age range whose attribute fell.
  // ASSERT is used for sizes where later lines would index the list.
  ASSERT_EQ(s["decline_signals_age_29_plus"].size(), 1u);
}

// The last argument of the diff is the fingerprint of the save being scanned. The same file is
// offered twice, once with a fingerprint that differs from the one inside it and once with an
// equal one. A difference reads like a missing file, so answers about another squad never look
// available.
TEST(ScanDiff, AnswersOfAnotherSaveAreNotCopied) {
  ScratchInstall install;
  const fs::path answers = install.path() / "vantor_to_orrel.json";
  fmk::write_json_file(answers, Json{{"save_sha256", "other"}, {"items", Json::array({Json{{"id", "x"}}})}});
  const Json cfg = scan_config();
  // Two empty records are a valid comparison, which leaves the answers as the one thing that
  // differs between the two calls.
  const Json empty = Json::object();
  EXPECT_EQ(sq::diff(empty, empty, &cfg, answers, std::string("mine"))["vantor_answers"]["status"], "no VANTOR answers yet");
  EXPECT_EQ(sq::diff(empty, empty, &cfg, answers, std::string("other"))["vantor_answers"]["status"], "available");
}

// Builds one slot of a best eleven. The two missing values are expressed differently: a starter
// without a score keeps the key with null, while a slot without a backup has no "second_option" at
// all. The keys in extra go onto the starter, not onto the slot. The slot number is 0 each time,
// so a test with numbered slots must set its own.
Json slot(const char* pos, std::optional<double> s, std::optional<double> b, const char* extra = "{}") {
  Json starter{{"player_id", 1}, {"name", "S"}, {"slot_score_100", s ? Json(*s) : Json()}};
  const Json more = Json::parse(extra);
  for (auto it = more.begin(); it != more.end(); ++it) starter[it.key()] = it.value();
  Json out{{"position", pos}, {"slot_number", 0}, {"starter", starter}};
  if (b) out["second_option"] = Json{{"player_id", 2}, {"name", "B"}, {"slot_score_100", *b}};
  return out;
}

// A slot is thin when the backup is too far behind or too weak. With a gap limit of 10 and a
// minimum of 50, 70 against 62 is 8 points and fine, and 70 against 59 is 11 and thin. 55 against
// 50 is close enough but still thin, so a backup must score above the minimum and not merely reach
// it. No backup at all is thin too.
TEST(RiskRegister, ThinAndDependencyCases) {
  const Json orrel = Json::parse(R"({"thresholds": {"thin_score_gap": 10, "minimum_backup_score": 50}})");
  struct Case {
    double s;
    std::optional<double> b;
    bool thin;
  };
  const Case cases[] = {{70, 62, false}, {70, 59, true}, {55, 50, true}, {70, std::nullopt, true}};
  for (const Case& c : cases) {
    const Json report{{"best_xi", Json::array({slot("DC", c.s, c.b)})}};
    // Counting entries instead of looking for one also catches a risk that is registered twice for
    // the same slot.
    int thin = 0, dependency = 0;
    for (const Json& e : sq::build_risks(report, orrel)) {
      // Severity is part of the condition, so a THIN entry that is there without being critical
      // does not count as a finding.
      thin += e["type"] == "THIN" && e["severity"] == "CRITICAL";
      dependency += e["type"] == "E-07_SINGLE_PLAYER_DEPENDENCY";
    }
    EXPECT_EQ(thin, c.thin ? 1 : 0) << c.s;
    EXPECT_EQ(dependency, c.thin ? 1 : 0) << c.s;
  }
  // Wrapped thresholds do not count: THIN is not evaluable, E-07 still fires without a backup.
  const Json wrapped = Json::parse(R"({"thresholds": {"thin_score_gap": {"value": 10}, "minimum_backup_score": {"value": 50}}})");
  // The unusable thresholds must leave a visible entry with the status not_evaluable, as a
  // register without the line would read as a slot without a problem. The id is made of the kind
  // and the position, and the slot's entry comes first.
  const Json risks = sq::build_risks(Json{{"best_xi", Json::array({slot("DC", 70, std::nullopt)})}}, wrapped);
  EXPECT_EQ(risks[0]["id"], "risk-thin-DC");
  EXPECT_EQ(risks[0]["status"], "not_evaluable");
}

// The contract window is tested at both ends from the game date 2027-01-14 with 12 months. A
// contract ending that very day counts, one that ended the day before is over and does not,
// 2027-12-01 lies inside and 2028-06-30 outside.
TEST(RiskRegister, ContractCliffAndSquadKinds) {
  const Json orrel = Json::parse(R"({"thresholds": {"contract_months": 12, "outfield_age": 31, "goalkeeper_age": 33}})");
  struct Case {
    const char* end;
    bool entry;
  };
  for (const Case& c : {Case{"2027-01-14", true}, Case{"2027-01-13", false}, Case{"2027-12-01", true}, Case{"2028-06-30", false}}) {
    // The JSON text is put together in a temporary string whose c_str() is valid until the end of
    // this statement. That is long enough, because slot() parses the text before it returns; a
    // pointer kept for later would dangle.
    const Json report{{"best_xi", Json::array({slot("GK", 80, 70, (std::string(R"({"age": 33, "contract_end": ")") + c.end + "\"}").c_str())})}};
    int cliff = 0, ageing = 0;
    // The three empty Json() arguments stand for optional inputs that this run lacks. The first of
    // them is the player list, which the injury test below does pass. The last argument is the
    // game date that the contract window is measured from.
    for (const Json& e : sq::build_risks(report, orrel, Json(), Json(), Json(), std::string("2027-01-14"))) {
      cliff += e["type"] == "E-08_CONTRACT_CLIFF" && e["severity"] == "CRITICAL";
      // The age is independent of the contract, so the same one ageing entry is expected in all
      // four cases. At 33 the keeper just reaches his own limit, which makes the age limit
      // inclusive.
      if (e["type"] == "E-09_AGEING" && e["severity"] == "WATCH") {
        ++ageing;
        EXPECT_EQ(e["why"], "The starter is 33; decline becomes a risk from 33.");  // the keeper's age, not 31
      }
    }
    EXPECT_EQ(cliff, c.entry ? 1 : 0) << c.end;
    EXPECT_EQ(ageing, 1);
  }
  // With no slots at all the register still holds its squad-wide entries, so that a missing input
  // is stated and not passed over. The inputs entry leads; a new squad-wide kind has to raise the
  // count below.
  const Json risks = sq::build_risks(Json::object(), orrel);
  EXPECT_EQ(risks[0]["type"], "SQUAD_INPUTS");
  EXPECT_EQ(risks.size(), 5u);  // inputs, registration, loan returns, salary, injuries
}

// Next season's horizon is the end of the season after the current one, with seasons closing on 30
// June. From 2027-03-10 that is 2028-06-30, but from 2027-08-10 the current season already ends in
// 2028, so the horizon moves to 2029-06-30. The contract in the second row ends on exactly that
// day and no longer covers it.
TEST(Horizons, SeasonEndAndThreeYearDates) {
  const Json orrel = Json::parse(R"({"thresholds": {"outfield_age": 31, "goalkeeper_age": 33},
                                     "horizons": {"season_end": {"month": 6, "day": 30}}})");
  // The three-year horizon is counted from the game date and not from a season's end. The last row
  // starts on 29 February 2028, and 2031 has no such day. The contract to 2031-03-01 still retains
  // the starter, so the horizon falls on 28 February and not on 1 March.
  struct Case {
    const char* date;
    const char* end;
    const char* next;
    const char* three;
  };
  // Contract end just after each horizon keeps the starter; on it, a successor is needed.
  const Case cases[] = {{"2027-03-10", "2028-07-01", "RETAIN", "NO_SUCCESSOR"},
                        {"2027-08-10", "2029-06-30", "NO_SUCCESSOR", "NO_SUCCESSOR"},
                        {"2027-06-15", "2028-07-01", "RETAIN", "NO_SUCCESSOR"},
                        {"2028-02-29", "2031-03-01", "RETAIN", "RETAIN"}};
  for (const Case& c : cases) {
    // No backup is given, so a starter who is not kept leaves the slot with NO_SUCCESSOR. At 24
    // his age stays well below the limit, and the contract alone decides each row.
    const Json report{{"best_xi", Json::array({slot("DC", 70, std::nullopt, (std::string(R"({"age": 24, "contract_end": ")") + c.end + "\"}").c_str())})}};
    const Json h = sq::build_horizons(report, orrel, std::string(c.date));
    EXPECT_EQ(h["slots"][0]["NEXT_SEASON"]["readiness"], c.next) << c.date;
    EXPECT_EQ(h["slots"][0]["THREE_YEARS"]["readiness"], c.three) << c.date;
    // The slot's position also has to lead to a position group, here a centre-back to the defence.
    EXPECT_EQ(h["position_groups"][0]["position_group"], "defence");
  }
}

// A starter lent to us leaves when his loan ends: that is the date at risk, not his parent club's
// contract; our own starter's contract counts by the day.
TEST(RiskRegister, ABorrowedStartersRiskDateIsHisLoansEnd) {
  // With 6 months from 2027-01-14 the window closes in mid-July 2027. In the second row the parent
  // club's contract ends on 2027-06-30, inside it, but the loan runs to 2028, so no entry may
  // appear. The first row is the reverse: the loan ends inside the window although the contract
  // runs to 2029.
  const Json orrel = Json::parse(R"({"thresholds": {"contract_months": 6, "outfield_age": 31, "goalkeeper_age": 33}})");
  struct Case {
    const char* starter;
    const char* key;    // the date the cliff entry carries, or null for none
    const char* label;  // how the squad page states it
    const char* why;    // the reason, with the date and the window in months
  } cases[] = {
      {R"({"loaned_in": true, "loan_end": "2027-05-31", "contract_end": "2029-06-30"})", "loan_end", "2027-05-31",
       "The starter's loan to us ends on 2027-05-31, within 6 months."},
      {R"({"loaned_in": true, "loan_end": "2028-05-31", "contract_end": "2027-06-30"})", nullptr, nullptr, nullptr},
      {R"({"contract_end": "2027-06-30"})", "contract_end", "2027-06-30",
       "The starter's contract ends on 2027-06-30, within 6 months."},
      {R"({"contract_end": "2027-01-13"})", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starter);
    const Json report{{"best_xi", Json::array({slot("AML", 80, 78, c.starter)})}};
    // The pointer leads into the register kept in the next line. That register has to be a named
    // variable: iterating over the call's result directly would leave the pointer dangling after
    // the loop.
    const Json* cliff = nullptr;
    const Json risks = sq::build_risks(report, orrel, Json(), Json(), Json(), std::string("2027-01-14"));
    for (const Json& e : risks)
      if (e["type"] == "E-08_CONTRACT_CLIFF" && e["severity"] == "CRITICAL") cliff = &e;
    // Rows without a key expect no critical entry. They stop here, since the checks below would
    // read through a null pointer.
    if (!c.key) {
      EXPECT_EQ(cliff, nullptr);
      continue;
    }
    // ASSERT leaves the test at once, which protects the reads through the pointer that follow.
    ASSERT_NE(cliff, nullptr);
    EXPECT_EQ((*cliff)["evidence"][0][c.key], c.label);
    // The shape is the same for a loan and for a contract: four fields, of which one is the date.
    // Carrying the second date as well would make it five and leave readers to choose between
    // them.
    EXPECT_EQ((*cliff)["evidence"][0].size(), 4u);
    EXPECT_EQ((*cliff)["why"], c.why);
  }
}

// The save's injury list (return dates still to come) counts in every mode, whatever the realism gates.
TEST(RiskRegister, InjuriesFromTheSavesListAreEvaluable) {
  // One injured player among two gives WATCH. A list in which nobody is hurt gives INFO, a finding
  // in its own right: the list was there and was read, which differs from having no injury input.
  const Json orrel = Json::parse(R"({"injury_input_status": "save_consistent"})");
  struct Case {
    Json players;
    const char* severity;
  } cases[] = {
      {Json::parse(R"([{"player_id": 1, "name": "Hurt", "injured_until": "2027-02-26"}, {"player_id": 2, "name": "Fit"}])"), "WATCH"},
      {Json::parse(R"([{"player_id": 2, "name": "Fit"}])"), "INFO"},
  };
  for (const auto& c : cases) {
    // Stays empty when the register has no injury entry at all, so a missing entry fails the
    // comparison instead of passing unnoticed.
    std::string got;
    for (const Json& e : sq::build_risks(Json::object(), orrel, c.players))
      if (e["type"] == "E-12_INJURY_CONCENTRATION") got = e["severity"];
    EXPECT_EQ(got, c.severity) << c.players;
  }
}

// Next season's and the three-year successor is ours on that date, is not let run, and for next
// season is ready by the succession record; a borrowed starter is not kept past his loan.
TEST(Horizons, SuccessorsAreOursReadyAndStaying) {
  // The game date used below is 2027-01-14, so next season ends on 2028-06-30 and the three-year
  // date is 2030-01-14. All the expected names follow from setting the players' contract ends
  // against these two days.
  const Json orrel = Json::parse(R"({"thresholds": {"outfield_age": 31, "goalkeeper_age": 33},
                                     "horizons": {"season_end": {"month": 6, "day": 30}}})");
  // The starter fails on both counts, with a contract to 2027-06-30 and an age at the limit of 33,
  // so both horizons have to look for a successor in every row.
  const Json starter = Json::parse(R"({"player_id": 1, "name": "S", "age": 33, "contract_end": "2027-06-30"})");
  // Names come from ids, so the expected "P2", "P4" and "P5" below can be read back as players 2,
  // 4 and 5.
  auto option = [](int id, const char* suits) {
    return Json{{"player_id", id}, {"name", "P" + std::to_string(id)}, {"position_suitability", suits}};
  };
  // The succession record calls him READY and his contract runs to 2031, so neither readiness nor
  // contract rules him out. His age and his side have to, and without that rule he could be named.
  Json youth = option(6, "natural");
  youth["age"] = 15;
  youth["team_slot"] = "2";
  // The starter is in his own list of options, as the first entry, and must not be named as his
  // own successor. The order matters as well: player 2 stands first among the others, so he is the
  // choice as long as his contract allows it.
  const Json report{{"best_xi", Json::array({Json{{"position", "DC"}, {"starter", starter},
                                                   {"options", Json::array({option(1, "natural"), option(2, "natural"),
                                                                            option(3, "natural"), option(4, "natural"),
                                                                            youth, option(5, "natural")})}}})}};
  // 3 is let run, 4 is not ready (a youth player), 6 is a 15-year-old of the youth side, 5 is nearly
  // ready and stays to next season's end; 2 is ready, and his contract decides: expired, he is nobody's
  // successor; ending this month (renew now or he leaves free) he is planned only if renewed; ending at
  // next season's end, nothing is advised yet and he is no plan for three years.
  const Json succession = Json::parse(R"({"contract_actions": [{"player_id": "3", "action": "LET_RUN"}],
      "slots": [{"slot": "DC", "candidates": [{"player_id": 2, "readiness": "READY"}, {"player_id": 3, "readiness": "READY"},
        {"player_id": 4, "readiness": "DEVELOPMENT_REQUIRED"}, {"player_id": 6, "readiness": "READY"},
        {"player_id": 5, "readiness": "NEARLY_READY"}]}]})");
  // Each row moves P2's contract alone. When he drops out, next season goes to P5, under contract
  // to the very day that season ends, and the three years go to P4, for whom readiness is not
  // required that far ahead. P3 is ready and contracted past 2030-01-14, so letting him run is
  // what excludes him; his id is text in that action and a number elsewhere, and both must match.
  const struct {
    const char* end;  // P2's contract
    const char* next;
    bool next_if_renewed;
    const char* three;
    bool three_if_renewed;
  } cases[] = {
      {"2027-01-10", "P5", false, "P4", false},
      {"2027-01-31", "P2", true, "P2", true},
      {"2028-06-30", "P2", false, "P4", false},
      {"2031-06-30", "P2", false, "P2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    Json players = Json::parse(R"([{"player_id": 1, "contract_end": "2027-06-30"},
        {"player_id": 2, "contract_end": "2027-01-31"}, {"player_id": 3, "contract_end": "2030-06-30"},
        {"player_id": 4, "contract_end": "2031-06-30"}, {"player_id": 5, "contract_end": "2028-06-30"},
        {"player_id": 6, "contract_end": "2031-06-30"}])");
    // Index 1 is player 2 in the list above, so the order of that list must stay as it is. The end
    // date written in his entry is a placeholder that every row replaces.
    players[1]["contract_end"] = c.end;
    const Json h = sq::build_horizons(report, orrel, std::string("2027-01-14"), players, succession);
    EXPECT_EQ(h["slots"][0]["NEXT_SEASON"]["player"], c.next);
    // The flag may be absent from the record, and absence means that the plan does not depend on a
    // renewal. value() supplies false for it, where plain indexing of a const Json needs the key
    // to exist.
    EXPECT_EQ(h["slots"][0]["NEXT_SEASON"].value("if_renewed", false), c.next_if_renewed);
    EXPECT_EQ(h["slots"][0]["THREE_YEARS"]["player"], c.three);
    EXPECT_EQ(h["slots"][0]["THREE_YEARS"].value("if_renewed", false), c.three_if_renewed);
  }

  // The contract with the parent club runs to 2031, past both horizons, and at 24 age is no reason
  // to replace him. The loan's end in May 2027 is the one thing that can make the slot open next
  // season.
  const Json borrowed = Json::parse(R"({"player_id": 1, "name": "S", "age": 24, "loaned_in": true,
      "loan_end": "2027-05-31", "contract_end": "2031-06-30"})");
  const Json lent{{"best_xi", Json::array({Json{{"position", "AML"}, {"starter", borrowed}, {"options", Json::array()}}})}};
  const Json b = sq::build_horizons(lent, orrel, std::string("2027-01-14"));
  EXPECT_EQ(b["slots"][0]["NEXT_SEASON"]["readiness"], "NO_SUCCESSOR");
  // The date reported under "contract_end" is the loan's end, the day he is lost to us, and not
  // the 2031 date from his own record.
  EXPECT_EQ(b["slots"][0]["NEXT_SEASON"]["contract_end"], "2027-05-31");
}

// The weekly's register lines name their position and player, as the squad page's card does, so two
// slots with the same risk read apart.
TEST(WeeklyMarkdown, RiskLinesNameTheirPositionAndPlayer) {
  // Builds a risk with its position and player inside the evidence. The renderer has to take them
  // from there, because neither the kind nor the reason names anyone.
  auto risk = [](const char* at, const char* who) {
    return Json{{"what", "E-09_AGEING"}, {"why", "The starter is 33; decline becomes a risk from 32."}, {"severity", "WATCH"},
                {"evidence", Json::array({Json{{"slot", at}, {"player", who}}})}};
  };
  // The goalkeeper's risk is entered twice to check that equal lines are printed once. The salary
  // risk has no evidence, so there is no position or player to put in front of it.
  const Json report{{"risks", Json::array({risk("DC", "Ana Lopes"), risk("GK", "Bo Lind"), risk("GK", "Bo Lind"),
                                           Json{{"what", "E-10_SALARY_STRUCTURE"}, {"why", "Wages."}, {"severity", "WATCH"}}})}};
  const std::string md = sq::render_weekly(report);
  EXPECT_NE(md.find("- Centre-back (Ana Lopes): starter is ageing"), std::string::npos) << md;
  EXPECT_NE(md.find("- Goalkeeper (Bo Lind): starter is ageing"), std::string::npos) << md;
  // The first and the last occurrence are at the same place only if the text appears exactly once.
  // If it were missing altogether both would be npos and equal, which the check above rules out.
  EXPECT_EQ(md.find("Goalkeeper (Bo Lind)"), md.rfind("Goalkeeper (Bo Lind)")) << md;
  // The reason must survive in full when there is nobody to name, followed directly by the end of
  // the line.
  EXPECT_NE(md.find(": Wages.\n"), std::string::npos) << md;
}

// Renewals due by the day: an expired contract is not due a renewal, one ending before the next window
// says when he leaves free.
TEST(WeeklyMarkdown, RenewalsReadTheirDates) {
  // Three ways to word an entry: a warning shows its note in brackets with a small first letter, a
  // renewal with a leaving date shows that date written out, and one without a date falls back to
  // the words for its action. The first begins with "Contract" and not "Renewal due", as an
  // expired contract has nothing left to renew.
  const struct {
    const char* action;
    const char* words;
  } cases[] = {
      {R"({"name": "Ended", "action": "CONTRACT_WARNING", "note": "Contract has already expired."})",
       "- Contract: Ended (contract has already expired)."},
      {R"({"name": "Leaving", "action": "RENEW_NOW", "leaves_free_on": "2027-01-31"})",
       "- Renewal due: Leaving (renew now or he leaves free on 31 Jan 2027)."},
      {R"({"name": "Later", "action": "RENEW_EARLY"})", "- Renewal due: Later (renew early)."},
  };
  for (const auto& c : cases) {
    const std::string md = sq::render_weekly(Json{{"renewals_due", Json::array({Json::parse(c.action)})}});
    EXPECT_NE(md.find(c.words), std::string::npos) << md;
  }
}

// The index is the weighted mean of the components that have a value: (3 × 100 + 1 × 60) / 4 = 90.
// The component without a value is named as excluded and takes no part in the sum or the divisor,
// so an unknown neither raises nor lowers the result. It does cost confidence, which falls to LOW.
TEST(Health, WeightsAndConfidence) {
  const Json settings = Json::parse(R"({"weights": {"coverage": {"value": 3}, "dependency": {"value": 1}}})");
  const Json h = sq::calculate_health({{"coverage", 100.0}, {"dependency", 60.0}, {"injuries", std::nullopt}}, settings);
  EXPECT_EQ(h["value"], 90.0);
  EXPECT_EQ(h["excluded_components"], Json::array({"injuries"}));
  EXPECT_EQ(h["confidence"], "LOW");
  // Weights that add up to zero would mean dividing by zero. All four components have values here,
  // so the null result and the confidence "unavailable" come from the weights and not from missing
  // data.
  const Json zero = Json::parse(R"({"weights": {"a": {"value": 0}, "b": {"value": 0}, "c": {"value": 0}, "d": {"value": 0}}})");
  const Json z = sq::calculate_health({{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}}, zero);
  EXPECT_TRUE(z["value"].is_null());
  EXPECT_EQ(z["confidence"], "unavailable");
}

// The squad reports are read by the manager: every code, id and key of the files they come from reads as words.
TEST(WeeklyMarkdown, ReportsShowWordsNotCodes) {
  // The sample is filled with the forms that must not reach the reader: ids of seven digits,
  // action names in capitals, catalogue numbers and keys joined by underscores. A new field with
  // such a code belongs in here, so that the pattern below gets to see it.
  const Json weekly = Json::parse(R"({
    "squad_health": {"value": 91.4}, "previous_health": 94.8, "search_requests_sent": 1,
    "loan_recalls": [{"player_id": 3000214, "name": "Jonas Pike", "advice": [{"advice": "RECALL_NOW"}]}],
    "renewals_due": [{"player_id": 3000208, "name": "Bruno Kellenbrandt", "action": "RENEW_NOW"},
                     {"player_id": 3000209, "name": "Luca Brant", "action": "CONTRACT_WARNING"},
                     {"player_id": 3000211, "name": "Oskar Brenn", "action": "LET_RUN"}],
    "personnel_check_answers": [{"id": "finishing_underperformance", "answer": "INSUFFICIENT_DATA"}],
    "risks": [{"id": "risk-e-08-contract-cliff-GK", "what": "E-08_CONTRACT_CLIFF", "severity": "CRITICAL",
               "why": "The starter's contract ends on 2027-06-30, within 6 months."},
              {"id": "risk-loan-return-congestion-GK", "what": "LOAN_RETURN_CONGESTION", "severity": "WATCH",
               "why": "Back from loan: Ali Koç (2027-05-31)."}],
    "scan_summary": {"development": ["Nico Varga improved his Finishing."]}})");
  // The first slot has a named candidate and the second has none, so the successor's wording is
  // exercised with and without a player to name.
  const Json succession = Json::parse(R"({"status": "measured",
    "slots": [{"slot": "GK", "incumbent": "Bruno Kellenbrandt", "successor_readiness": "NEARLY_READY",
               "candidates": [{"player_id": 5, "name": "Keeper Two", "readiness": "NEARLY_READY"}]},
              {"slot": "DR", "incumbent": "Pavel Dorn", "successor_readiness": "DEVELOPMENT_REQUIRED"}],
    "contract_actions": [{"player_id": 3000237, "name": "Felix Storm", "action": "RENEW_EARLY", "wage": 53000},
                         {"player_id": 3000211, "name": "Oskar Brenn", "action": "LET_RUN", "wage": 89500}]})");
  // The counts include kinds with zero entries and the key not_evaluable, which contains an
  // underscore and would be caught if it were printed as it stands.
  const Json scan = Json::parse(R"({"from_date": "2026-11-30", "to_date": "2027-01-14",
    "summary": {"slot_verdict_counts": {"IMPROVED": 0, "VULNERABLE": 1, "not_evaluable": 0}},
    "slot_verdicts": [{"slot": "DR", "verdict": "VULNERABLE", "starter_slot_score_100": 81.1, "backup_slot_score_100": 55}]})");
  // Each row is checked twice: no code anywhere in the text, and one phrase that shows what a code
  // has turned into. The second check keeps an empty or shortened report from passing the first.
  const struct {
    const char* report;
    std::string markdown;
    const char* words;  // what one code now reads as
  } cases[] = {
      {"weekly", sq::render_weekly(weekly), "Renewal due: Bruno Kellenbrandt (renew now)."},
      // A contract to let run is no renewal.
      {"weekly", sq::render_weekly(weekly), "- Contract: Oskar Brenn (let run, sell before expiry)."},
      {"weekly risks", sq::render_weekly(weekly), "- starter's contract ends soon: The starter's contract ends on 2027-06-30, within 6 months."},
      {"succession", sq::render_succession(succession), "- GK: Bruno Kellenbrandt — successor readiness: nearly ready (Keeper Two);"},
      {"contracts", sq::render_succession(succession), "- Contract: Oskar Brenn: let run, sell before expiry;"},
      {"scan", sq::render_scan_markdown(scan), "- DR: vulnerable (starter 81.1; backup 55)"},
  };
  // Capitals or lower case joined by underscores, catalogue numbers, player ids and bracketed line ids.
  const std::regex code(R"([A-Z]{2,}_[A-Z_]+|\b[a-z]+_[a-z_]+\b|\bE-\d\d|\b\d{7}\b|\[[a-z]+-[^\]]*\])");
  for (const auto& c : cases) {
    // The match refers to positions inside the searched string. That string lives in the table and
    // not in a temporary, so m.str(0) can still quote the offending code in the failure message.
    std::smatch m;
    EXPECT_FALSE(std::regex_search(c.markdown, m, code)) << c.report << ": " << m.str(0) << "\n" << c.markdown;
    EXPECT_NE(c.markdown.find(c.words), std::string::npos) << c.report << "\n" << c.markdown;
  }
}

// The weekly and the squad report name each absent starter's stand-in from the report's one list, with
// why, and name a player of the reserves or the U19s as such in every list of players they write.
TEST(WeeklyMarkdown, OneListOfStandInsAndEachPlayersSide) {
  const Json report = Json::parse(R"({
    "absent_starters": [
      {"slot_number": 1, "position": "DR", "player_id": 11, "name": "Hurt Right-Back",
       "stand_in": {"player_id": 12, "name": "Left-Back", "source": "stand-in", "reason": "started 5 league matches at right-back"}},
      {"slot_number": 4, "position": "DL", "player_id": 13, "name": "Hurt Left-Back",
       "stand_in": {"player_id": 14, "name": "Called Up", "source": "coach's call", "reason": "started 2 league matches at left-back"}},
      {"slot_number": 9, "position": "ST", "player_id": 15, "name": "Lone Striker", "stand_in": null}],
    "player_sides": {"21": "Isenfeld Wanderers U19"},
    "renewals_due": [{"player_id": 21, "name": "Youth Winger", "action": "RENEW_NOW"}],
    "succession": [{"incumbent": "Left-Back", "status": "measured",
                    "successors": [{"player_id": 21, "name": "Youth Winger", "potential": 150, "minutes": 90}]}],
    "depth_chart": [{"slot_number": 1, "position": "DR", "options": [
      {"player_id": 11, "name": "Hurt Right-Back", "hierarchy": "starter", "injured_until": "2027-02-09"},
      {"player_id": 21, "name": "Youth Winger", "hierarchy": "backup"}]}]})");
  const std::string weekly = sq::render_weekly(report), squad = sq::render_squad_markdown(report);
  const struct {
    const char* report;
    // A reference to one of the two strings above, so these must stay alive and unchanged while
    // the table is used.
    const std::string& markdown;
    const char* line;
  } cases[] = {
      {"weekly", weekly,
       "- Next match, Right-back (Hurt Right-Back, injured until 2027-02-09): Left-Back (started 5 league matches at right-back)."},
      {"weekly", weekly, "- Next match, Left-back (Hurt Left-Back): Called Up (the coach's call)."},
      {"weekly", weekly, "- Next match, Striker (Lone Striker): nobody available."},
      {"weekly", weekly, "Renewal due: Youth Winger (renew now; of Isenfeld Wanderers U19)."},
      {"squad report", squad,
       "- Next match, Right-back (Hurt Right-Back, injured until 2027-02-09): Left-Back (started 5 league matches at right-back)"},
      {"squad report", squad, "- Next match, Left-back (Hurt Left-Back): Called Up (the coach's call)"},
      {"squad report", squad, "successors: Youth Winger (of Isenfeld Wanderers U19) (potential 150"},
      {"squad report", squad, "Youth Winger [backup] [of Isenfeld Wanderers U19]"},
  };
  for (const auto& c : cases) EXPECT_NE(c.markdown.find(c.line), std::string::npos) << c.report << "\n" << c.markdown;
}

// The limit counts every line of the finished text, the notice about omitted lines included: with
// 28 renewals and a limit of 40 the result has exactly 40 line ends.
TEST(WeeklyMarkdown, LineLimitAndMode) {
  Json report{{"weekly_report_line_limit", 40}, {"renewals_due", Json::array()}};
  // The ids differ while the name is the same, and enough entries are needed to push the report
  // past the limit. With a shorter list nothing would be cut and the notice would not appear.
  for (int i = 0; i < 28; ++i) report["renewals_due"].push_back(Json{{"player_id", i}, {"name", "P"}, {"action", "RENEW_NOW"}});
  std::string md = sq::render_weekly(report);
  EXPECT_NE(md.find(" additional lines omitted (configured limit: 40)."), std::string::npos);
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 40);
  // A limit below the report's minimum does not cut it down to nothing: asked for 3 lines, it
  // still writes 8.
  report["weekly_report_line_limit"] = 3;
  md = sq::render_weekly(report);
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 8);
  // The limit of 3 is still in force here, so the line about the analytical mode must be among
  // those that are kept even in the shortest report.
  report["mode"] = "analytical";
  EXPECT_NE(sq::render_weekly(report).find("Analytical mode - CA/PA and hidden attributes used"), std::string::npos);
}

// The section lists three risks and counts the rest with their positions: two risks at one position
// make one position, as the pages that count positions in need of action count them; positions and
// position groups by their names.
TEST(WeeklyMarkdown, ASectionCountsTheRisksItDoesNotList) {
  // The kind has a default, so risks differ by position unless a kind is given. The third risk
  // below is given another kind than the second, as both are at the same position and would
  // otherwise merge into one line.
  auto risk = [](const char* id, const char* at, const char* severity, const char* what = "W") {
    return Json{{"id", id}, {"what", what}, {"why", "Y"}, {"severity", severity}, {"evidence", Json::array({Json{{"slot", at}}})}};
  };
  // Two kinds of risk at one position (the same kind twice would be one line).
  const Json report{{"risks", Json::array({risk("a", "GK", "CRITICAL"), risk("b", "DR", "CRITICAL"), risk("c", "DR", "CRITICAL", "V"),
                                           risk("d", "DC", "CRITICAL"), risk("e", "DL_DR_WB", "CRITICAL"), risk("f", "DC", "WATCH")})}};
  // Five critical risks: the goalkeeper's and the two at right-back are listed, which leaves two
  // to count. The positions in all are GK, DR, DC and the group DL_DR_WB, so 4 and not 5. The
  // single watch risk fits into its own section and needs no line for a remainder.
  const std::string md = sq::render_weekly(report);
  EXPECT_NE(md.find(": Y\n- 2 more critical risks: centre-back and full-backs and wing-backs; 4 positions need action in all.\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("more watch"), std::string::npos) << md;
}

// Two slots with opposite data: the first has no starter score, so its THIN check cannot be
// decided, and the second is 80 against 40, clearly thin. An undecided slot must not send anyone
// searching for a player, and it also makes the number of dependencies unknown for the health
// index.
TEST(WeeklyReport, NotEvaluableThinRaisesNoRequestAndLeavesDependencyUnknown) {
  ScratchInstall install;
  install.copy_config({"orrel.json", "squad_health.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir);
  Json report{{"mode", "analytical"}, {"uses_hidden", true}, {"hidden_fields_used", Json::array({"ca"})},
              {"best_xi", Json::array({slot("DC", std::nullopt, 50), slot("DR", 80, 40)})}, {"gaps", Json::array()}};
  // slot() numbers both slots 0, so the second gets its own number to keep the two apart.
  report["best_xi"][1]["slot_number"] = 1;
  fmk::write_json_file(dir / "squad_report.json", report);
  fmk::write_json_file(dir / "save_context.json", Json{{"save_sha256", "mine"}, {"game_date", "2027-01-14"}});
  // The fingerprint differs from the one in the save context, so the status "evaluated" in this
  // file must not be believed.
  fmk::write_json_file(dir / "registration.json", Json{{"status", "evaluated"}, {"save_sha256", "other"}});
  // The call returns the report and its Markdown and also writes files into the run directory. The
  // checks below read both, so they have to come after it.
  const auto [out, md] = sq::build_report(dir);
  EXPECT_EQ(out["mode"], "analytical");
  EXPECT_EQ(out["uses_hidden"], true);
  const Json requests = fmk::load_json_file(dir / "search_requests.json");
  ASSERT_EQ(requests["items"].size(), 1u);
  EXPECT_EQ(requests["items"][0]["slot"], "DR");
  // A component that cannot be worked out is left out of the list and not entered with a zero or
  // full score, which would move the index without any ground for it.
  bool dependency = false;
  for (const Json& c : out["squad_health"]["components"]) dependency |= c["name"] == "dependency";
  EXPECT_FALSE(dependency);
  // A registration file of another save counts as absent.
  bool missing = false;
  for (const Json& e : out["risks"])
    missing |= e["type"] == "REGISTRATION_HOMEGROWN" && e["why"] == "Registration and homegrown evaluation input is missing.";
  EXPECT_TRUE(missing);
  // The risk register is written as a file of its own beside the report.
  EXPECT_TRUE(fs::exists(dir / "squad_risks.json"));
}

// Every input of the weekly report is optional, but one that is there and damaged (broken, no record,
// a key of another kind) is named on the console, never read as absent in silence.
TEST(WeeklyReport, ADamagedInputIsNamedOnTheConsole) {
  // The squad report and the save context written here are sound, so the one damaged file per case
  // is the only cause for a warning.
  ScratchInstall install;
  install.copy_config({"orrel.json", "squad_health.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir);
  fmk::write_json_file(dir / "squad_report.json",
                       Json{{"best_xi", Json::array({slot("DC", 80, 75)})}, {"gaps", Json::array()}});
  fmk::write_json_file(dir / "save_context.json", Json{{"save_sha256", "mine"}, {"game_date", "2027-01-14"}});
  // The damage comes in several kinds: text that breaks off, valid JSON that is no record, and
  // records in which one key holds the wrong type, such as an object where a list belongs or a
  // list where a text belongs. A check for valid JSON alone would let most of the rows through.
  const std::pair<const char*, const char*> cases[] = {
      {"succession.json", R"({"slots": [{"slot": "DC")"},
      {"succession.json", R"({"slots": {"DC": "READY"}})"},
      {"succession.json", R"({"contract_actions": "none"})"},
      {"succession.json", R"({"loan_return_congestion": {}})"},
      {"registration.json", "[]"},
      {"registration.json", R"({"save_sha256": ["mine"], "status": "evaluated"})"},
      {"registration.json", R"({"save_sha256": "mine", "status": ["evaluated"]})"},
      {"squad_players.json", R"({"players": {}})"},
      // Broken where only the health is read from it: still damaged.
      {"squad_weekly.json", R"({"report": {"squad_health": {"value": 50}, "best_xi": [1,]}})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(std::string(name) + " " + text);
    const fs::path file = dir / name;
    fmk::testing::write_text(file, text);
    std::ostringstream out, err;
    // The exit code stays 0: a damaged optional input costs its part of the report, not the
    // report. The warning is expected on the error stream with the full path of the file.
    EXPECT_EQ(fmk::cli::main({"squad-report", "--data-dir", dir.string()}, out, err), 0) << out.str();
    // Removed before the next case, or its damage would still be there when another file is
    // tested. This is also done ahead of the check, so a failure leaves nothing behind.
    fs::remove(file);
    EXPECT_NE(err.str().find("Warning: " + file.string() + " could not be read ("), std::string::npos) << err.str();
  }
}

// The first part runs on rules written here, the middle removes one entry at a time from them, and
// the last part uses the shipped rules. The run directory is shared, so the players written for
// the first part also serve the others.
TEST(Registration, GatesAndTheYoungExemption) {
  ScratchInstall install;
  install.copy_config({"fm27_field_status.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir);
  const fs::path rules = install.path() / "rules.json";
  // Wraps a value in the full description that a rule carries. The missing "source" tested further
  // down shows that these keys are required and not decoration.
  auto def = [](Json value) {
    return Json{{"value", value}, {"evidence_class", "official_rule"}, {"source", "s"}, {"season", "2026/27"},
                {"source_type", "t"}, {"source_rank", 1}, {"note", "n"}};
  };
  // A rule with null as its value is present but has no number. That differs from a rule missing
  // from the file, which is an error, and it shows up as unavailable in the Markdown.
  Json tff_rules{{"a_list_max", def(28)}, {"foreign_max_a_list", def(nullptr)}, {"foreign_born_on_or_after_min", def(nullptr)},
                 {"club_academy_min_among_14_domestic", def(nullptr)}, {"domestic_academy_min_among_14_domestic", def(nullptr)},
                 {"young_domestic_exempt_born_on_or_after",
                  def(Json{{"date", "2005-01-01"}, {"age_min", 18}, {"registered_months_min", 12}})}};
  // The list size is 1 and the foreign limit 0 so that the proposal tells which of them was read:
  // one selected player means the size, none would mean the foreign limit.
  Json uefa_rules{{"list_a_max", def(1)}, {"foreign_max_a_list", def(0)},
                  {"locally_trained_min", def(8)}, {"association_trained_max_within_locally", def(4)}};
  // Only the status "verified" is accepted for a player's data here. Player 1 has it for the four
  // fields listed below, player 2 has no data and no statuses, so his player rules cannot be
  // decided.
  fmk::write_json_file(rules, Json{{"eligibility_input_statuses", Json::array({"verified"})},
                                   {"competitions", Json{{"uefa", Json{{"season", "2026/27"}, {"rules", uefa_rules}}},
                                                         {"tff", Json{{"season", "2026/27"}, {"rules", tff_rules}}}}}});
  const Json status{{"birth_date", "verified"}, {"nation_id", "verified"}, {"national_team_eligibility", "verified"},
                    {"club_history", "verified"}};
  // Player 1 meets each part of the exemption: born 2006-05-01, after 2005-01-01, aged 20 on the
  // game date against a minimum of 18, and registered for 24 months against 12. Changing the game
  // date or his birth date can undo the expected result.
  fmk::write_json_file(dir / "squad_players.json",
                       Json{{"game_date", "2027-01-14"},
                            {"players", Json::array({Json{{"player_id", 1}, {"birth_date", "2006-05-01"}, {"nation_id", 1},
                                                          {"national_team_eligible", true}, {"club_history", Json{{"registered_months", 24}}},
                                                          {"field_status", status}},
                                                     Json{{"player_id", 2}}})}});
  // Points the run at the rules written above in place of the installed ones.
  sq::RegistrationOptions o;
  o.rules_path = rules;
  const Json reg = sq::build_registration(dir, "all", o);
  // The exemption reads the national-team value its gate passed (the fallback field here).
  bool exempt = false;
  // The evaluations are keyed by the player's id as text, although the id is a number in the squad
  // file. The flag starts false, so a missing rule fails the test as well.
  for (const Json& r : reg["competitions"]["tff"]["rule_evaluations"]["1"])
    if (r["id"] == "young_domestic_exempt_born_on_or_after") exempt = r["eligibility_result"] == true;
  EXPECT_TRUE(exempt);
  // The list limit comes from list_a_max, never from the foreign limit.
  EXPECT_EQ(reg["competitions"]["uefa"]["proposal"]["selected_player_ids"].size(), 1u);
  // The proposal is only partial and the homegrown risk not evaluable, since player 2 has nothing
  // that the rules could be checked against.
  EXPECT_EQ(reg["competitions"]["uefa"]["proposal"]["status"], "partial");
  EXPECT_EQ(reg["competitions"]["uefa"]["homegrown_risk"]["status"], "not_evaluable");
  const std::string md = sq::render_registration_markdown(reg);
  EXPECT_NE(md.find("| foreign_max_a_list | unavailable: reason not supplied"), std::string::npos);

  // A rules file without a block, a rule or a rule's key stops the report, naming the file and where
  // the entry is missing.
  const Json whole = fmk::load_json_file(rules);
  // cut removes one entry from a sound rules file, and where is the end of the message expected
  // for it: the path to the place, then the name of the missing key.
  struct Missing {
    std::function<void(Json&)> cut;
    std::string where;
  };
  const Missing missing[] = {
      {[](Json& f) { f["competitions"].erase("tff"); }, "competitions has no \"tff\""},
      {[](Json& f) { f["competitions"]["tff"]["rules"].erase("a_list_max"); },
       "competitions.tff.rules has no \"a_list_max\""},
      {[](Json& f) { f["competitions"]["uefa"].erase("season"); }, "competitions.uefa has no \"season\""},
      {[](Json& f) { f["competitions"]["uefa"]["rules"]["list_a_max"].erase("source"); },
       "competitions.uefa.rules.list_a_max has no \"source\""},
  };
  // Every case starts from a fresh copy of the whole file, so the cuts do not add up and each
  // message belongs to one missing entry.
  for (const Missing& m : missing) {
    Json broken = whole;
    m.cut(broken);
    fmk::write_json_file(rules, broken);
    try {
      // The run asks for "uefa" in each case, yet the entries missing under "tff" must stop it
      // too: the rules file is checked as a whole and not just for the competition asked for.
      sq::build_registration(dir, "uefa", o);
      // Reached only if nothing was thrown. An exception of a kind other than fmk::Error's
      // ValueError is not caught here and fails the test by itself.
      ADD_FAILURE() << m.where;
    } catch (const fmk::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Registration rules " + rules.string() + ": " + m.where);
    }
  }

  // The shipped rules: list sizes evaluated, player rules not; the save's fingerprint comes last.
  install.copy_config({"registration_rules.json"});
  // From here on no rules path is given, so the installed rules apply, and the save context
  // supplies the fingerprint that the written file has to carry.
  fmk::write_json_file(dir / "save_context.json", Json{{"save_sha256", "mine"}});
  const Json shipped = sq::write_registration(dir);
  // The first and last keys are checked by position, which works because fmk::Json keeps the order
  // of insertion; sorted by name, "competitions" would come before "schema_version". Adding a key
  // after the fingerprint breaks this check.
  EXPECT_EQ(shipped.items().begin().key(), "schema_version");
  EXPECT_EQ((--shipped.end()).key(), "save_sha256");
  EXPECT_EQ(fmk::load_json_file(dir / "registration.json")["save_sha256"], "mine");
  // Player 2 has no data at all. The size of a list does not depend on him and is evaluated, while
  // a rule about birth dates needs his and is not.
  for (const Json& r : shipped["competitions"]["uefa"]["rule_evaluations"]["2"]) {
    if (r["id"] == "a_list_max") {
      EXPECT_EQ(r["status"], "evaluated");
    }
    if (r["id"] == "list_b_birth_on_or_after_2026_27") {
      EXPECT_EQ(r["status"], "not_evaluable");
    }
  }
}

// Which rules apply is found in three steps: the managed team's row in the league positions gives
// its competition, the hierarchy gives that competition's name and nation, and the nation decides
// on the Turkish rules. The club's league alone never makes the uefa rules apply here.
TEST(Registration, RulesApplyOnlyWhereTheClubPlaysAndLeftOutPlayersAreNamed) {
  ScratchInstall install;
  install.copy_config({"fm27_field_status.json", "registration_rules.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir);
  Json players = Json::array();
  for (int id = 1; id <= 30; ++id) players.push_back(Json{{"player_id", id}, {"name", "Player " + std::to_string(id)}});
  fmk::write_json_file(dir / "squad_players.json", Json{{"game_date", "2027-01-14"}, {"managed_club_uid", 7},
                                                        {"managed_team_id", 70}, {"players", players}});
  // Team 70 is the managed one and plays in competition 50. The second row belongs to another team
  // and competition, so taking the first place or the last row instead of the managed team's would
  // pick the wrong league.
  fmk::testing::write_text(dir / "league_positions.csv", "competition_id,team_id,position\r\n50,70,3\r\n51,71,1\r\n");
  // Writes the hierarchy anew for each case, with the nation as the one thing that changes between
  // them.
  auto hierarchy = [&](const char* nation) {
    fmk::write_json_file(dir / "league_hierarchy.json",
                         Json{{"leagues", Json::array({Json{{"competition_id", 50}, {"name", "Premier Division"}, {"nation", nation}}})}});
  };
  struct Case {
    const char* nation;
    bool tff_applies;
  } cases[] = {{"Republic of Veltmark", false}, {"Turkey", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nation);
    hierarchy(c.nation);
    const Json reg = sq::write_registration(dir);
    EXPECT_EQ(reg["competitions"]["uefa"]["applies"], false);
    EXPECT_EQ(reg["competitions"]["tff"]["applies"], c.tff_applies);
    // The Markdown is read back from the file, so this also checks that the call writes it and
    // that the second case replaces the text of the first.
    const std::string md = fmk::testing::read_text(dir / "registration.md");
    EXPECT_NE(md.find("No rule set applies to Premier Division: these rules are written for clubs in the UEFA club "
                      "competitions."),
              std::string::npos)
        << md;
    // The table of rules is printed exactly when the Turkish rules apply: for a club elsewhere it
    // would list limits that do not concern it.
    EXPECT_EQ(md.find("| a_list_max |") != std::string::npos, c.tff_applies) << md;
    if (c.tff_applies) {
      // The shipped Turkish list has no sourced size: nobody is left out, and any who were would be named.
      EXPECT_EQ(md.find("left out: 3"), std::string::npos) << md;
    }
  }
  // This run still finds the hierarchy that the last case left on disk, with Turkey as the nation,
  // so the Turkish rules apply to it. Reordering the cases above would change that.
  Json reg = sq::build_registration(dir);
  // The ids are put in by hand, because the shipped rules leave nobody out. Id 99 is missing from
  // the names passed below and has to appear as the bare id, not disappear from the line.
  reg["competitions"]["tff"]["proposal"]["left_out_player_ids"] = Json::array({"29", "30", "99"});
  const std::string md = sq::render_registration_markdown(reg, {{"29", "Player 29"}, {"30", "Player 30"}});
  EXPECT_NE(md.find("left out: Player 29 (29), Player 30 (30), 99."), std::string::npos) << md;
}

// The registration reads two members of the squad report; text broken elsewhere in it is still a damaged
// input, named on the console, never read as a sound report.
TEST(Registration, ASquadReportBrokenWhereItIsNotReadIsNamed) {
  ScratchInstall install;
  install.copy_config({"fm27_field_status.json", "registration_rules.json", "scoring.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir);
  fmk::write_json_file(dir / "squad_players.json",
                       Json{{"game_date", "2027-01-14"}, {"players", Json::array({Json{{"player_id", 1}}})}});
  // The first two texts are broken after a sound "best_xi", so a reader that stops once it has its
  // keys would miss the damage. The third is valid JSON but a list where a record is expected.
  const char* cases[] = {
      R"({"best_xi": [], "depth_chart": [{"options": [1,]}]})",
      R"({"best_xi": [], "depth_chart": "unterminated})",
      R"([{"best_xi": []}])",
  };
  const fs::path file = dir / "squad_report.json";
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    fmk::testing::write_text(file, text);
    std::ostringstream out, err;
    // The command still succeeds, as the squad report is an optional input here, and the failure
    // message shows both streams because either may hold the reason.
    EXPECT_EQ(fmk::cli::main({"squad-registration", "--data-dir", dir.string(), "--competition", "all"}, out, err), 0)
        << "out: " << out.str() << " err: " << err.str();
    EXPECT_NE(err.str().find("Warning: " + file.string() + " could not be read ("), std::string::npos) << err.str();
  }
}

}  // namespace

namespace {

// A hand-made archive of one career under the run directory: one date folder per entry.
void archive(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& dates_and_csv) {
  // The folder name and the career id in the manifest are the same text, which the tests use to
  // ask for the career by its id.
  const fs::path career = dir / "snapshots" / "club-1";
  Json entries = Json::array();
  for (const auto& [date, csv] : dates_and_csv) {
    fs::create_directories(career / date);
    // The helper adds the byte-order mark and the header, so callers pass rows alone, with seven
    // cells each and \r\n at the end. The mark stands directly before "uid": a first column
    // starting with a hexadecimal digit, a to f, would be swallowed by the \xBF escape.
    fmk::atomic_write(career / date / "players.csv", "\xEF\xBB\xBFuid,full_name,birth_date,club_uid,on_loan,loan_parent_club_uid,age\r\n" + csv);
    // The fingerprint is made from the date, so a save context can name an archived save by
    // writing "sha-" and its date.
    entries.push_back(Json{{"ingame_date", date}, {"managed_club_uid", 7}, {"sha256", "sha-" + date}});
  }
  fmk::write_json_file(career / "manifest.json", Json{{"career_id", "club-1"}, {"snapshots", entries}, {"development_mode", "measured"}});
}

// The test goes from an empty archive to a full one and then changes one thing at a time in the
// same directory. The later steps rely on the files of the earlier ones, so their order matters.
TEST(ScanArchives, SelectionBaselinesAndTheCommand) {
  ScratchInstall install;
  install.copy_config({"squad_scan.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir);
  // The context names the managed club and the fingerprint that the archive helper will give to
  // the later date, which is how the current save is tied to its archived copy.
  fmk::write_json_file(dir / "save_context.json", Json{{"managed_club_uid", 7}, {"save_sha256", "sha-2027-01-14"}});
  {
    // An empty archive is no error: the scan comes back with no dates, the development mode
    // "short" and counts of zero, and the Markdown says that there is nothing to compare. The
    // block keeps this scan's name apart from the one below.
    const Json scan = sq::scan_archives(dir);  // nothing archived
    EXPECT_TRUE(scan["to_date"].is_null());
    EXPECT_EQ(scan["development_mode"], "short");
    EXPECT_EQ(scan["summary"], Json::parse(R"({"players_in": 0, "players_out": 0, "contracts_changed": 0})"));
    const std::string md = sq::render_scan_markdown(scan);
    EXPECT_NE(md.find("Baseline only - nothing to compare."), std::string::npos);
    EXPECT_NE(md.find("- No comparable changes; missing fields remain unavailable."), std::string::npos);
  }
  // The loaned player is at club 9 in the first table, with 7 as his parent club, and back at 7 in
  // the second. To count as returned he must belong to the earlier squad through his parent club.
  // Player 3 is at club 9 with no tie to ours, so his absence from the later table is no
  // departure.
  archive(dir, {{"2026-11-30", "1,Keeper,2000-01-01,7,False,,26\r\n2,Loanee,2005-01-01,9,True,7,20\r\n3,Other,2000-01-01,9,False,,30\r\n"},
                {"2027-01-14", "1,Keeper,2000-01-01,7,False,,27\r\n2,Loanee,2005-01-01,7,False,,21\r\n4,Signing,2001-01-01,7,False,,25\r\n"}});
  const Json scan = sq::scan_archives(dir);
  EXPECT_EQ(scan["from_date"], "2026-11-30");
  EXPECT_EQ(scan["save_sha256"]["to"], "sha-2027-01-14");
  EXPECT_EQ(scan["summary"]["players_in"], 1);  // the other club's player is not in the squad
  EXPECT_EQ(scan["summary"]["loans_returned"], 1);
  // Without a tactic the slot scores cannot be worked out again. The scan says so as a limitation
  // and still reports the player changes.
  EXPECT_EQ(scan["limitations"], Json::array({"No team-slot-0 tactic was available to recompute archived slot scores."}));
  EXPECT_TRUE(scan["tactic_name"].is_null());
  // The later folder compressed, as the archive writes it now: the same scan.
  fmk::testing::compress_archived_tables(dir / "snapshots" / "club-1" / "2027-01-14");
  EXPECT_EQ(sq::scan_archives(dir), scan);
  // Both dates asked for, one of them not archived: a baseline.
  sq::ScanOptions o;
  // The date asked for is earlier than any in the archive. It is not replaced by the nearest one,
  // since a comparison with another period would answer a different question; the result has an
  // end date and no changes.
  o.from_date = "2026-10-01";
  o.to_date = "2027-01-14";
  const Json baseline = sq::scan_archives(dir, o);
  EXPECT_TRUE(baseline["from_date"].is_null());
  EXPECT_EQ(baseline["to_date"], "2027-01-14");
  EXPECT_TRUE(baseline["changes"].empty());

  // A career id that names no archived career is refused, naming the ones there are.
  o = sq::ScanOptions{};
  // Options are reset first, so the dates of the step before do not take part in the refusal.
  o.career_id = "no-such-career";
  try {
    sq::scan_archives(dir, o);
    ADD_FAILURE() << "an unknown career was scanned";
  } catch (const fmk::Error& e) {
    EXPECT_EQ(e.text(), "no archived career has the id 'no-such-career'; the archived careers are: club-1");
  }
  // Naming the career explicitly gives the same start date as letting the scan choose, as it is
  // the only one archived.
  o.career_id = "club-1";
  EXPECT_EQ(sq::scan_archives(dir, o)["from_date"], "2026-11-30");

  std::ostringstream out, err;
  ASSERT_EQ(fmk::cli::main({"squad-scan", "--data-dir", dir.string()}, out, err), 0) << err.str();
  // The whole output is compared, so any further line printed by the command would fail here. The
  // number of changes is taken from the direct scan above.
  EXPECT_EQ(out.str(), "ORREL scan: 2026-11-30 -> 2027-01-14; changes=" + std::to_string(scan["changes"].size()) + "\n");
  EXPECT_TRUE(fs::exists(dir / "squad_scan.md"));
  // Slot scores that could not be recomputed are a limitation of the scan; a damaged league hierarchy
  // they rank against is named on the console.
  const Json tactic{{"name", "Main"}, {"team_slot", 0}, {"slots", Json::array()}};
  fmk::write_json_file(dir / "tactics.json", Json{{"tactics", Json::array({tactic})}});
  const fs::path hierarchy = fmk::leagues::default_hierarchy_path();
  fmk::testing::write_text(hierarchy, R"({"leagues": {"224": {}}})");
  // Both streams still hold the text of the run before. Without clearing them the check for the
  // start of the error text could meet old output.
  out.str("");
  err.str("");
  ASSERT_EQ(fmk::cli::main({"squad-scan", "--data-dir", dir.string()}, out, err), 0) << out.str();
  // The damaged hierarchy is removed before the last step, so the failure there has the broken
  // scan configuration as its cause.
  fs::remove(hierarchy);
  // rfind with position 0 can match only at the very start, so this demands that the warning is
  // the first thing on the error stream.
  EXPECT_EQ(err.str().rfind("Warning: " + hierarchy.string() + " could not be read (", 0), 0u) << err.str();
  // A malformed scan configuration stops the scan.
  fmk::atomic_write(install.root() / "config" / "squad_scan.json", "{");
  // A broken configuration is treated differently from a broken optional input: the command fails,
  // because without its limits the scan has nothing to judge changes by.
  EXPECT_NE(fmk::cli::main({"squad-scan", "--data-dir", dir.string()}, out, err), 0);
}

// A JSON cell of an archived player row that cannot be parsed reads as absent to the scan, and the console
// names the file, the player and the column.
TEST(ScanArchives, ADamagedJsonCellIsNamed) {
  // One run per column that holds JSON, with a cell that breaks off after a key. The table is
  // written anew each time with just that column beside the two ids.
  ScratchInstall install;
  const fs::path folder = install.data() / "snap";
  for (const char* column : {"attributes", "contract", "ability", "natural_positions"}) {
    SCOPED_TRACE(column);
    fmk::write_csv(folder / "players.csv", {"uid", "club_uid", column},
                   std::vector<Json>{Json{{"uid", 7}, {"club_uid", 1}, {column, "{\"pace\": "}}});
    // Created before the rows are read and never passed to the call, so it gathers the warnings
    // raised during its lifetime. Moving it below the read would miss them.
    fmk::DamagedInputs damaged;
    // The last argument selects the club, given as text although the table was written with the
    // number 1.
    const auto rows = sq::weekly::archived_rows(folder, "players.csv", {"uid", "club_uid", column}, std::string("1"));
    ASSERT_EQ(rows.size(), 1u);
    // The row itself is kept with its other cells; just the unreadable value becomes null, so one
    // damaged cell does not remove a player from the squad.
    EXPECT_TRUE(rows[0][column].is_null());
    EXPECT_EQ(damaged.warnings(), std::vector<std::string>{(folder / "players.csv").string() + ", player 7, column " +
                                                           column + ": the cell is not valid JSON; the analysis leaves that value out"});
  }
}

// Three runs in the same directory: the first attaches the answers, the second repeats it on the
// same scan, and the third follows a new scan. What each run writes is input to the next, so they
// cannot be reordered.
TEST(WeeklyReport, AnswersHandoffsAndPreviousHealth) {
  ScratchInstall install;
  install.copy_config({"orrel.json", "squad_health.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir / "handoff");
  Json dc = slot("DC", 80, 75);
  // The number 3 ties the slot to the question "coverage-3" in the answer below, which carries no
  // position of its own. If the two numbers differ, the answer cannot be placed at DC.
  dc["slot_number"] = 3;
  fmk::write_json_file(dir / "squad_report.json", Json{{"best_xi", Json::array({dc})}, {"gaps", Json::array()}});
  fmk::write_json_file(dir / "save_context.json", Json{{"save_sha256", "mine"}, {"game_date", "2027-01-14"}});
  fmk::write_json_file(dir / "squad_scan.json",
                       Json{{"to_date", "2027-01-14"}, {"slot_verdicts", Json::array({Json{{"slot", "DC"}, {"verdict", "WEAKENED"}}})}});
  // This answer must come back mapped to a recruitment need with the risk WATCH, and it leads to a
  // search request of its own, as the source checked below shows.
  const Json answer{{"type", "role_coverage_answer"}, {"question_id", "coverage-3"}, {"answer_class", "REQUIREMENT_SENSIBLE"}};
  fmk::write_json_file(dir / "handoff" / "vantor_to_orrel.json", Json{{"save_sha256", "mine"}, {"items", Json::array({answer})}});
  fmk::write_json_file(dir / "handoff" / "kestry_to_orrel.json",
                       Json{{"save_sha256", "other"}, {"items", Json::array({Json{{"need", Json{{"position", "DC"}}}}})}});
  auto [first, md] = sq::build_report(dir);
  ASSERT_EQ(first["personnel_check_answers"].size(), 1u);
  const Json& a = first["personnel_check_answers"][0];
  EXPECT_EQ(a["slot"], "DC");
  EXPECT_EQ(a["mapping"], "RECRUITMENT_NEED");
  EXPECT_EQ(a["risk"], "WATCH");
  const Json requests = fmk::load_json_file(dir / "search_requests.json");
  // The backup is just 5 points behind, and the one request in the list comes from the answer and
  // not from a thin slot.
  ASSERT_EQ(requests["items"].size(), 1u);
  EXPECT_EQ(requests["items"][0]["source"], "orrel.vantor_role_coverage");
  // The recruitment answer names another save: none is attached, and the report says where this
  // analysis's answers will be rather than that there are none.
  EXPECT_TRUE(first["kestry_impacts"].empty());
  EXPECT_EQ(first["kestry_status"], std::string(sq::KESTRY_ANSWERS_FOLLOW));
  // No report was written before this run, so there is no earlier value, and null says so where a
  // zero would look like a real index.
  EXPECT_TRUE(first["previous_health"].is_null());

  // A rerun on the same scan keeps the first run's baseline; a new scan compares with the last value.
  const Json health = first["squad_health"]["value"];
  // The first run's report is on disk by now, but the scan has not changed, so its value must not
  // become the baseline; otherwise a simple rerun would show the index compared with itself.
  auto [second, md2] = sq::build_report(dir);
  EXPECT_TRUE(second["previous_health"].is_null());
  // The later date makes this a new scan, and now the last value written does become the baseline.
  fmk::write_json_file(dir / "squad_scan.json", Json{{"to_date", "2027-01-21"}});
  auto [third, md3] = sq::build_report(dir);
  EXPECT_EQ(third["previous_health"], health);
}


// ORREL's needs go out as one list, succession gaps after the report's own, and the report says
// truly whether recruitment's answers are attached, still to come in this analysis, or not asked for.
TEST(WeeklyReport, SendsOneListAndSaysWhereTheAnswersAre) {
  // The best eleven gets backups 5 and 4 points behind, so the slots add no requests of their own
  // and the list holds exactly the gaps of the succession file.
  ScratchInstall install;
  install.copy_config({"orrel.json", "squad_health.json"});
  const fs::path dir = install.data() / "run";
  fs::create_directories(dir / "handoff");
  fmk::write_json_file(dir / "squad_report.json", Json{{"best_xi", Json::array({slot("GK", 80, 75), slot("DL", 78, 74)})},
                                                       {"gaps", Json::array()}});
  fmk::write_json_file(dir / "save_context.json", Json{{"save_sha256", "mine"}, {"game_date", "2027-01-14"}});
  // The second gap has no date and no reason. It must still go out, with the date handed on as
  // null.
  const Json gaps = Json::array({Json{{"slot", "GK"}, {"needed_by", "2027-06-30"}, {"reason", "No successor ready when the position opens."}},
                                 Json{{"slot", "DL"}, {"needed_by", nullptr}}});
  // The rows cover the three states of the answers. A handoff file of another save counts as none
  // for this analysis, so the second row reads the same as if the answers were still to come.
  struct Case {
    const char* name;
    bool gaps;
    const char* handoff_sha;  // null: no handoff file
    const char* status;
    const char* line;
  } cases[] = {
      {"nothing asked", false, nullptr, sq::KESTRY_NO_ANSWERS, "- Requests sent to KESTRY: 0\n"},
      {"answers of another save", true, "other", sq::KESTRY_ANSWERS_FOLLOW,
       "- Requests sent to KESTRY: 2 (Goalkeeper successor, Left-back successor); KESTRY answers them later in this "
       "analysis (KESTRY page)\n"},
      {"answers of this save", true, "mine", sq::KESTRY_ANSWERS_ATTACHED,
       "- Requests sent to KESTRY: 2 (Goalkeeper successor, Left-back successor); KESTRY's answers attached\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fmk::write_json_file(dir / "succession.json", Json{{"gap_search_requests", c.gaps ? gaps : Json::array()}});
    // Removing a file that is not there is no error, so this works in the first pass too. It keeps
    // one row's answers from reaching the next.
    fs::remove(dir / "handoff" / "kestry_to_orrel.json");
    if (c.handoff_sha)
      fmk::write_json_file(dir / "handoff" / "kestry_to_orrel.json",
                           Json{{"save_sha256", c.handoff_sha}, {"items", Json::array({Json{{"need", Json{{"position", "GK"}}}}})}});
    auto [report, md] = sq::build_report(dir);
    EXPECT_EQ(report["kestry_status"], std::string(c.status));
    EXPECT_NE(md.find(c.line), std::string::npos) << md;
    const Json items = fmk::load_json_file(dir / "search_requests.json")["items"];
    // The size is settled first, because the loop below indexes the gaps by the same position. In
    // the first row the list is empty and the loop does nothing.
    ASSERT_EQ(items.size(), c.gaps ? 2u : 0u);
    for (size_t i = 0; i < items.size(); ++i) {
      // Comparing by index checks the order too: the requests must go out in the order in which
      // the gaps were recorded.
      EXPECT_EQ(items[i]["slot"], gaps[i]["slot"]);
      EXPECT_EQ(items[i]["kind"], "succession");
      EXPECT_EQ(items[i]["search"]["mode"], "replace");
      EXPECT_EQ(items[i]["needed_by"], gaps[i]["needed_by"]);
    }
  }
}
}  // namespace

namespace {

// The scan's own mode narrows the run's: hidden deltas and ability items need both to be analytical.
TEST(ScanDiff, ScanModeOnlyNarrowsTheRunMode) {
  // The four rows are all the combinations of the two modes. Hidden values appear in the last one
  // alone, so neither setting can open them without the other.
  ScratchInstall install;
  struct Case {
    const char* run;
    const char* scan;
    bool hidden;
  };
  const Case cases[] = {{"realism", "realism", false}, {"realism", "analytical", false},
                        {"analytical", "realism", false}, {"analytical", "analytical", true}};
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each row sets the run's mode for its own comparison and
    // does not hand it to the next.
    fmk::realism::ScopedOverride mode(c.run);
    Json cfg = scan_config();
    cfg["mode"] = c.scan;
    // Between the two records pace goes from 10 to 11, consistency from 10 to 12 and the ability
    // from 100 to 104. Pace is visible in every mode, so the attribute item exists in all four
    // rows and the question is just whether the hidden delta is in it.
    const Json a{{"players", Json::array({row("1", "P", R"({"attributes": "{\"pace\": 10, \"consistency\": 10}", "ca": "100"})")})}};
    const Json b{{"players", Json::array({row("1", "P", R"({"attributes": "{\"pace\": 11, \"consistency\": 12}", "ca": "104"})")})}};
    const Json scan = sq::diff(a, b, &cfg, install.path() / "none.json");
    const Json* attrs = find_item(scan, "P", "visible_attributes");
    // The pointer must be there before it is read in the next line; its absence would mean that
    // the visible change was lost along with the hidden one.
    ASSERT_TRUE(attrs) << c.run << c.scan;
    EXPECT_EQ((*attrs)["deltas"].contains("consistency"), c.hidden) << c.run << c.scan;
    EXPECT_EQ(find_item(scan, "P", "ca") != nullptr, c.hidden) << c.run << c.scan;
  }
}

}  // namespace

namespace {

// The settings files come from the install root, never from a config/ folder in the working folder.
TEST(WeeklyReport, SettingsResolveUnderTheInstallRoot) {
  ScratchInstall install;
  install.copy_config({"orrel.json", "squad_health.json"});
  const fs::path dir = install.data() / "run";
  const fs::path work = install.path() / "cwd";
  fs::create_directories(dir);
  fs::create_directories(work / "config");
  // Both files in the working folder are broken on purpose. If the report read them it would fail,
  // so finishing without an exception shows that it took those of the install root.
  fmk::atomic_write(work / "config" / "orrel.json", "{");
  fmk::atomic_write(work / "config" / "squad_health.json", "{");
  // The working folder belongs to the whole process and not to this test, so the old one is kept
  // and put back for the tests that follow.
  const fs::path before = fs::current_path();
  fs::current_path(work);
  // EXPECT and not ASSERT: a failure must not leave the test here, or the working folder would
  // stay changed. The run directory is empty, which also shows that the report can be built
  // without any input.
  EXPECT_NO_THROW(sq::build_report(dir));
  fs::current_path(before);
  // A missing settings file stops the report before anything is written.
  fs::remove(install.root() / "config" / "squad_health.json");
  // The first run has already written this file. It has to go, as its absence after the failed run
  // is the proof that nothing was written.
  fs::remove(dir / "squad_weekly.md");
  EXPECT_ANY_THROW(sq::build_report(dir));
  EXPECT_FALSE(fs::exists(dir / "squad_weekly.md"));
}

}  // namespace
