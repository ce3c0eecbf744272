// The pre-match briefing built from small run directories: the approach and finishing items from the league
// table, the opponent-profile rules, booking warnings, opposition instructions and the set-piece plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/opposition/briefing.hpp"
#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"
#include "support/tables.hpp"

namespace fmk::opposition {
namespace {

using fmk::testing::ScratchDir;

// The ids are text here because they end up in CSV cells, while analysis() carries the same two
// ids as the numbers 10 and 20. Tests that combine both therefore rely on the briefing matching a
// numeric id with its text form.
const std::string US = "10";
const std::string THEM = "20";

// League fixtures of competition "7": each call plays `n` matches of `team` against fresh opponents.
class League {
 public:
  // The team is at home in each of these matches, and the fixed date lies before the 2027-01-20
  // match of analysis(), so the rows fall inside the cut-off. The filler counter runs on across
  // calls, so no filler appears twice. With one match each, F0, F1 and so on stay below the
  // five-match minimum and cannot shift the percentile pool.
  void play(const std::string& team, int n, int gf, int ga) {
    for (int i = 0; i < n; ++i) {
      std::string other = "F";
      other += std::to_string(fillers_++);
      rows_.push_back(Json{{"date", "2026-10-01"},
                           {"competition_id", "7"},
                           {"home_team_id", team},
                           {"away_team_id", other},
                           {"home_goals", std::to_string(gf)},
                           {"away_goals", std::to_string(ga)}});
    }
  }
  // A record of wins (1-0), draws (1-1) and defeats (0-1).
  void record(const std::string& team, int w, int d, int l) {
    // With three points for a win and one for a draw, 3-1-1 gives 10 points from five matches, 2.0
    // a match. The scores matter as well: a draw and a defeat each concede one goal, so the same
    // record concedes 2 in five, 0.4 a match, which feeds the finishing rule.
    play(team, w, 1, 0);
    play(team, d, 1, 1);
    play(team, l, 0, 1);
  }
  void add(Json row) { rows_.push_back(std::move(row)); }
  void write(const fs::path& dir) const { write_csv(dir / "fixtures.csv", rows_); }

 private:
  std::vector<Json> rows_;
  int fillers_ = 0;
};

// Our 2.0 points a match against their 1.2, over five matches each.
void favourites(const fs::path& dir) {
  // These records trigger two rules, not one. At home the gap is 2.0 - 1.2 + 0.3 = 1.1, the
  // favourite's item. They also concede 0.6 a match against our 0.4, which puts them at (1 + 0.5)
  // / 2 = 75th percentile of the two teams with enough matches, and that yields
  // Patience->WorkBallIntoBox. A test that compares the full item list has to expect both.
  League league;
  league.record(US, 3, 1, 1);
  league.record(THEM, 2, 0, 3);
  league.write(dir);
}

// The side is written to both venue_side and venue, so a test about one of the two has to erase or
// replace the other. No profile, axes or flags are present, so on its own this record can give
// league-table items but no opponent-profile items.
Json analysis(const std::string& side = "home") {
  return Json{{"managed_team_id", 10},
              {"opponent_id", 20},
              {"fixture", Json{{"competition_id", 7}, {"date", "2027-01-20"}, {"venue_side", side}, {"venue", side}}}};
}

// The base is taken by value, so the caller's record stays as it was. A merge patch joins nested
// objects key by key but replaces arrays whole, and a null in the patch deletes the key instead of
// storing null.
Json with(Json base, const Json& patch) {
  base.merge_patch(patch);
  return base;
}

// The thresholds without any configuration.
BriefingThresholds code_defaults() {
  // Passing an empty object is what keeps the settings file out: called without an argument,
  // briefing_thresholds() reads config/vantor_briefing.json, and the results would follow whatever
  // that file holds.
  const Json none = Json::object();
  return briefing_thresholds(&none);
}

// Reduces items to "instruction->to" in briefing order, so one comparison checks the choice, the
// target setting and the order together. An empty area takes the items of all areas. A missing
// field shows as "-", so an item without an instruction still appears in the list and is not
// silently dropped.
std::vector<std::string> keys_of(const Json& items, std::string_view area = {}) {
  std::vector<std::string> out;
  for (const Json& i : items)
    if (area.empty() || jstr(i, "area") == area)
      out.push_back(jstr_or(i, "instruction", "-") + "->" + jstr_or(i, "to", "-"));
  return out;
}

// The gap is our points a match minus theirs, plus 0.3 at home or minus 0.3 away. The rows pin
// bounds that count as inside: 0.5 is already a favourite, -0.5 an underdog and -1.0 a heavy
// underdog. For example 1.0 - 1.7 - 0.3 = -1.0 still gives both the time-wasting and the
// low-engagement item.
TEST(Briefing, ApproachRowsAroundTheirBounds) {
  struct Case {
    const char* name;
    int our_w, our_d, our_l;
    int their_w, their_d, their_l;
    const char* side;
    // In the "binary noise" row, 1.4 - 0.6 - 0.3 comes out slightly below 0.5 in doubles. The
    // favourite's item is still expected there, so the comparison with the bound must absorb that
    // error; comparing the raw difference would turn the row into an even match.
    double gap;
    std::vector<std::string> items;
  };
  // Records of five (or ten) matches: 2.0 = 3-1-1, 1.2 = 2-0-3, 1.0 = 1-2-2, 1.8 = 3-0-2, 1.4 = 2-1-2,
  // 0.6 = 0-3-2, 1.7 = 5-2-3 over ten.
  const std::vector<Case> cases = {
      {"favourite at home", 3, 1, 1, 2, 0, 3, "home", 1.1, {"Tempo->Higher"}},
      {"favourite away, on the bound", 3, 1, 1, 2, 0, 3, "away", 0.5, {"Tempo->Higher"}},
      {"favourite through binary noise", 2, 1, 2, 0, 3, 2, "away", 0.5, {"Tempo->Higher"}},
      {"heavy underdog away", 1, 2, 2, 3, 0, 2, "away", -1.1, {"TimeWasting->MoreOften", "LineOfEngagement->Low"}},
      {"heavy underdog on the bound", 1, 2, 2, 5, 2, 3, "away", -1.0, {"TimeWasting->MoreOften", "LineOfEngagement->Low"}},
      {"underdog on the bound", 1, 2, 2, 2, 0, 3, "away", -0.5, {"LineOfEngagement->Mid"}},
      {"underdog at home", 1, 2, 2, 3, 0, 2, "home", -0.5, {"LineOfEngagement->Mid"}},
      {"even match", 2, 1, 2, 2, 1, 2, "home", 0.3, {"TimeWasting->LessOften"}},
      {"just short of favourite", 2, 1, 2, 2, 1, 2, "away", -0.3, {"TimeWasting->LessOften"}},
  };
  // A fresh directory and league for each row keep the fixtures of one case out of the next one's
  // table. SCOPED_TRACE puts the row's name on a failure, since the expectations below are the
  // same lines for all rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    League league;
    league.record(US, c.our_w, c.our_d, c.our_l);
    league.record(THEM, c.their_w, c.their_d, c.their_l);
    league.write(dir.path());
    const Json b = build_briefing(analysis(c.side), dir.path());
    EXPECT_EQ(keys_of(b["items"], "approach"), c.items);
    // In the heavy underdog rows two approach items exist; the first one is enough here for the
    // venue and the gap.
    const Json& evidence = b["items"][0]["evidence"];
    EXPECT_EQ(evidence["venue"], c.side);
    EXPECT_DOUBLE_EQ(evidence["strength_gap_ppm"].get<double>(), c.gap);
  }
}

TEST(Briefing, ApproachEvidenceAndVenue) {
  ScratchDir dir;
  favourites(dir.path());
  const Json b = build_briefing(analysis(), dir.path());
  // The text comparison pins more than the values: the order of the keys, the spacing and the
  // printing of whole numbers as 2.0 are part of what is expected. Adding a field to the evidence
  // or moving one breaks this test.
  EXPECT_EQ(dump_json(b["items"][0]["evidence"], kCellStyle),
            R"({"our_ppm": 2.0, "their_ppm": 1.2, "venue": "home", "strength_gap_ppm": 1.1})");

  // The venue side decides; only without it does a venue of "home" mean a home match.
  struct Venue {
    Json fixture;
    const char* venue;
  };
  // A null in these rows stands for a key that is absent, not for a stored null; the loop below
  // skips such entries. The second row sets the two keys against each other, and the side wins.
  // The last shows that a stadium name without a side is read as an away match.
  const std::vector<Venue> venues = {
      {Json{{"venue_side", "home"}, {"venue", "Parkstadion"}}, "home"},
      {Json{{"venue_side", "away"}, {"venue", "home"}}, "away"},
      {Json{{"venue_side", nullptr}, {"venue", "home"}}, "home"},
      {Json{{"venue_side", nullptr}, {"venue", "Parkstadion"}}, "away"},
  };
  for (const Venue& v : venues) {
    // analysis() fills both keys, so they are erased first. Otherwise a row meant to lack the side
    // would still carry "home" from the helper, and the fallback to the venue name would not be
    // reached.
    Json a = analysis();
    a["fixture"].erase("venue_side");
    a["fixture"].erase("venue");
    for (const auto& [k, val] : v.fixture.items())
      if (!val.is_null()) a["fixture"][k] = val;
    EXPECT_EQ(build_briefing(a, dir.path())["items"][0]["evidence"]["venue"], v.venue) << v.fixture.dump();
  }
}

TEST(Briefing, TooFewLeagueMatchesSkipApproachAndFinishing) {
  ScratchDir dir;
  League league;
  league.record(US, 3, 1, 1);
  // Our own five matches are enough, so the rule has to ask for the minimum from both teams: one
  // short record is sufficient to drop the approach and the finishing item alike.
  league.record(THEM, 2, 0, 2);  // four matches
  league.write(dir.path());
  const Json b = build_briefing(analysis(), dir.path());
  // Without league items and without an opponent profile nothing is left, which gives the status
  // "no_items". The skipped advice is reported in limits, where the first entry says what was left
  // out and the last is the standing note about the thresholds.
  EXPECT_TRUE(b["items"].empty());
  EXPECT_EQ(b["status"], "no_items");
  EXPECT_EQ(b["limits"][0], "Too few league fixtures with results for both teams; approach and finishing advice skipped.");
  EXPECT_EQ(b["limits"].back(),
            "When FM27 itself fires each advice is not known; thresholds are VANTOR's (experimental).");

  // Without fixtures.csv the same.
  ScratchDir empty;
  // Two limits, the skipped advice and the standing note: an absent fixtures.csv is treated like a
  // table that is too short and adds no message of its own.
  EXPECT_EQ(build_briefing(analysis(), empty.path())["limits"].size(), 2u);
}

TEST(LeagueTable, CountsScoredFixturesOfTheCompetitionBeforeTheCutOff) {
  const std::vector<Json> rows = {
      Json{{"date", "2026-09-01"}, {"competition_id", "7"}, {"home_team_id", "1"}, {"away_team_id", "2"},
           {"home_goals", "2"}, {"away_goals", "0"}},
      Json{{"date", "2026-09-08 15:00"}, {"competition_id", "7"}, {"home_team_id", "2"}, {"away_team_id", "1"},
           {"home_goals", "1"}, {"away_goals", "1"}},
      // Another competition, on the cut-off day, and not yet played.
      Json{{"date", "2026-09-09"}, {"competition_id", "8"}, {"home_team_id", "1"}, {"away_team_id", "2"},
           {"home_goals", "5"}, {"away_goals", "0"}},
      Json{{"date", "2026-09-15T12:00"}, {"competition_id", "7"}, {"home_team_id", "1"}, {"away_team_id", "2"},
           {"home_goals", "3"}, {"away_goals", "0"}},
      Json{{"date", "2026-09-10"}, {"competition_id", "7"}, {"home_team_id", "1"}, {"away_team_id", "3"},
           {"home_goals", nullptr}, {"away_goals", nullptr}},
  };
  // Two rows survive for the cut-off 2026-09-15. Team 1 wins 2-0 at home and draws 1-1 away: 4
  // points from two matches, 2.0 a match, goals 3 to 1. The second row gives it the away side, so
  // a mix-up of home and away goals would show in gf and ga.
  const CompactTable table = fmk::testing::table_of(rows);
  const Json t = league_table(table, "7", std::string("2026-09-15"));
  EXPECT_EQ(dump_json(t, kCellStyle),
            R"({"1": {"played": 2, "points": 4, "gf": 3.0, "ga": 1.0, "ppm": 2.0, "gf_pm": 1.5, "ga_pm": 0.5}, )"
            R"("2": {"played": 2, "points": 1, "gf": 1.0, "ga": 3.0, "ppm": 0.5, "gf_pm": 0.5, "ga_pm": 1.5}})");
  // Without a cut-off the 15 September match counts too, which makes three for team 1. The match
  // of competition 8 and the one without a score stay out, so neither depends on the date filter.
  EXPECT_EQ(league_table(table, "7", std::nullopt)["1"]["played"], 3);
}

// The percentile places their goals against per match among the teams with enough matches, and
// ties count half. With 3 a match they stand above 0, 1 and 2: (3 + 0.5) / 4 = 87.5. With 0 they
// tie with us: (0 + 2 * 0.5) / 4 = 25. With 8 goals in five, 1.6 a match, they get (2 + 0.5) / 4 =
// 62.5, between the two bounds, and no item.
TEST(Briefing, FinishingItemFromGoalsAgainstPercentile) {
  struct Case {
    std::vector<int> conceded;  // their five matches
    const char* item;
    double percentile;
  };
  const std::vector<Case> cases = {
      {{3, 3, 3, 3, 3}, "Patience->WorkBallIntoBox", 87.5},
      {{0, 0, 0, 0, 0}, "ShotsFromDistance->ShootOnSight", 25.0},
      {{2, 1, 2, 1, 2}, nullptr, 62.5},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    League league;
    league.play(US, 5, 1, 0);           // 0 conceded a match
    league.play("30", 5, 1, 1);         // 1
    league.play("40", 5, 2, 2);         // 2
    // If this team entered the pool, it would hold five teams, and the first case would give (4 +
    // 0.5) / 5 = 90 instead of 87.5. The expected percentiles thus also check the minimum.
    league.play("50", 4, 2, 2);         // too few matches for the pool
    for (int ga : c.conceded) league.play(THEM, 1, 0, ga);
    league.write(dir.path());
    const Json b = build_briefing(analysis(), dir.path());
    const std::vector<std::string> attack = keys_of(b["items"], "attack");
    EXPECT_EQ(attack, c.item ? std::vector<std::string>{c.item} : std::vector<std::string>{});
    // Item 1 is the finishing item because exactly one approach item comes before it: with our 3.0
    // points a match at home the gap makes us favourites in both cases that expect an item.
    if (c.item) {
      EXPECT_EQ(b["items"][1]["evidence"]["league_percentile"].get<double>(), c.percentile);
    }
  }
}

// The opponent rule asks for long shots while our own diagnosis says we already take too many.
TEST(Briefing, ItemFeedingOurWeaknessNamesItAndGoesLast) {
  const Json too_many = Json::array({Json{{"metric", "shots_outside_box_per_match"},
                                          {"classification", "WEAKNESS"},
                                          {"direction", "lower_is_better"},
                                          {"value", 6.238095},
                                          {"percentile", 91.67}}});
  // The two finishing items push the same metric in opposite directions: shooting on sight adds
  // shots from outside the box, working the ball in takes them away. Whether an item feeds the
  // weakness therefore depends on the direction recorded in the finding.
  const Json shoot{{"instruction", "ShotsFromDistance"}, {"to", "ShootOnSight"}};
  const Json work{{"instruction", "Patience"}, {"to", "WorkBallIntoBox"}};
  struct Case {
    Json item, findings;
    const char* note;  // null: no finding named
  };
  // The same weakness read the other way: where higher is better, a weak value means too few long
  // shots, so it is the patient item that makes it worse. The figures are left as they were, which
  // is why both notes below read alike.
  Json too_few = too_many;
  too_few[0]["direction"] = "higher_is_better";
  Json quiet = too_many;
  quiet[0]["classification"] = "not_significant";
  // Damaged figures name the weakness without printing them.
  std::vector<Json> damaged;
  // Each bad number is put into one field while the other keeps its good figure, six records in
  // all. One bad figure is enough to drop both from the note, so no half-filled "6.24 a match" is
  // expected. The weakness itself is still named, because the classification and direction are
  // intact.
  for (const double bad : {1e308, -1e308, std::numeric_limits<double>::quiet_NaN()})
    for (const char* key : {"value", "percentile"}) {
      damaged.push_back(too_many);
      damaged.back()[0][key] = bad;
    }
  // The figures in the note are rounded for reading: 6.238095 becomes 6.24 and 91.67 becomes the
  // 92nd percentile. The rows without a note cover a matching metric with the wrong direction, a
  // finding that is not a weakness, findings that are null and an instruction with no bearing on
  // long shots.
  const std::vector<Case> cases = {
      {shoot, too_many, "long shots are already a weakness: 6.24 a match, 92nd percentile"},
      {work, too_many, nullptr},
      {work, too_few, "long shots are already a weakness: 6.24 a match, 92nd percentile"},
      {shoot, too_few, nullptr},
      {shoot, quiet, nullptr},
      {shoot, Json(), nullptr},
      {Json{{"instruction", "CrossEngagement"}, {"to", "Stop"}}, too_many, nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto got = feeds_weakness(cases[i].item, cases[i].findings);
    EXPECT_EQ(got.value_or("-"), cases[i].note ? cases[i].note : "-") << i;
  }
  for (const Json& findings : damaged)
    EXPECT_EQ(feeds_weakness(shoot, findings).value_or("-"), "long shots are already a weakness") << findings.dump();

  ScratchDir dir;
  League league;
  league.play(US, 5, 1, 0);
  league.play("30", 5, 1, 1);
  league.play("40", 5, 2, 2);
  league.play(THEM, 5, 0, 0);  // they concede nothing: the rule says shoot on sight
  league.write(dir.path());
  // The findings sit deep in the analysis, under match_plan, our_diagnosis, stat_findings and
  // findings. The opponent concedes nothing, so the shooting item arises from the league table
  // while the warning comes from our own diagnosis; the test covers that build_briefing brings the
  // two together.
  const Json b = build_briefing(
      with(analysis(), Json{{"match_plan", {{"our_diagnosis", {{"stat_findings", {{"findings", too_many}}}}}}}}),
      dir.path());
  ASSERT_EQ(keys_of(b["items"]).back(), "ShotsFromDistance->ShootOnSight");
  EXPECT_EQ(b["items"].back()["feeds_weakness"], "long shots are already a weakness: 6.24 a match, 92nd percentile");
  EXPECT_FALSE(b["items"][0].contains("feeds_weakness"));
}

// The scratch directory has no fixtures, so no league-table item can mix into the lists and each
// row shows the effect of its own patch. The rows sit on or just beside the bounds: 85 makes them
// clinical and 84.9 does not, an aerial difference of 1.0 is enough and 0.9 is not.
TEST(Briefing, OpponentProfileRules) {
  // The default status is the one the profile rules accept. The row with "derived" has an even
  // higher percentile, 95, and still gives no item, so the status is checked apart from the
  // number.
  auto profile = [](const char* entry, double pct, const char* status = "save_consistent") {
    return Json{{"profile", Json{{entry, Json{{"status", status}, {"percentile", pct}}}}}};
  };
  auto matchup = [](const char* status, Json difference) {
    return Json{{"set_piece_profile", Json{{"aerial_matchup", Json{{"status", status}, {"difference", difference}}}}}};
  };
  struct Case {
    const char* name;
    Json patch;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"hard press", Json{{"axes", {{"ball_winning_intensity", {{"percentile", 70}}}}}}, {"GoalKicks->Long"}},
      {"passive", Json{{"axes", {{"ball_winning_intensity", {{"percentile", 30}}}}}}, {"GoalKicks->Short"}},
      {"middling press", Json{{"axes", {{"ball_winning_intensity", {{"percentile", 50}}}}}}, {}},
      {"aerial", profile("headers_won_per_match", 75), {"CrossEngagement->Stop"}},
      {"crossing", profile("crosses_attempted_per_match", 80), {"CrossEngagement->Stop"}},
      {"crossing, not approved", profile("crosses_attempted_per_match", 95, "derived"), {}},
      {"crossing below", profile("crosses_attempted_per_match", 74.9), {}},
      {"clinical", Json{{"flags", {{"clinical", {{"percentile", 85}}}}}}, {"DefensiveLineBehaviour->DropOff"}},
      {"not clinical", Json{{"flags", {{"clinical", {{"percentile", 84.9}}}}}}, {}},
      {"aerial edge", matchup("proxy", 1.0), {"PlayForSetPieces->Yes"}},
      {"small aerial edge", matchup("proxy", 0.9), {}},
      {"no matchup", matchup("unavailable", 2.0), {}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const Json b = build_briefing(with(analysis(), c.patch), dir.path());
    EXPECT_EQ(keys_of(b["items"]), c.items) << c.name;
  }
  // Either of two metrics can call for stopping crosses, and the evidence lists both. The one that
  // is not known appears as null instead of being left out, so the record keeps its shape
  // whichever metric led to the item.
  const Json b = build_briefing(with(analysis(), profile("headers_won_per_match", 80)), dir.path());
  EXPECT_EQ(dump_json(b["items"][0]["evidence"], kCellStyle),
            R"({"their_headers_won_percentile": 80.0, "their_crosses_attempted_percentile": null})");
}

// Builds the part of a plan that front_five_press reads, from pairs of work rate and stamina in
// that order. A back_line unit with no players stands before the front five, so a reader that took
// the first requirement without looking at its unit would find nobody.
Json front_five(std::vector<std::pair<double, double>> players) {
  Json list = Json::array();
  for (auto [wr, st] : players)
    list.push_back(Json{{"name", "P"}, {"attributes", {{"work_rate", {{"value", wr}}}, {"stamina", {{"value", st}}}}}});
  return Json{{"instruction_fit",
               Json::array({Json{{"requirements", Json::array({Json{{"unit", "back_line"}, {"players", Json::array()}},
                                                               Json{{"unit", "front_five"}, {"players", list}}})}}})}};
}

TEST(FrontFivePress, FirstFrontFiveWithBothAttributes) {
  // A front five whose players lack stamina is passed over for the next one.
  Json call = front_five({{15, 14}, {14, 15}, {13, 14}});
  Json no_stamina = Json{{"unit", "front_five"},
                         {"players", Json::array({Json{{"attributes", {{"work_rate", {{"value", 9}}}}}}})}};
  // Placed ahead of the complete front five, this one would give a mean work rate of 9 if it were
  // used. The expected means come from the other: (15 + 14 + 13) / 3 = 14.0 and (14 + 15 + 14) / 3
  // = 14.3 after rounding. A mean of 14.0 equals the minimum, and that counts as able to press.
  call["instruction_fit"][0]["requirements"].insert(call["instruction_fit"][0]["requirements"].begin(), no_stamina);
  EXPECT_EQ(dump_json(front_five_press(call, Json(14)), kCellStyle),
            R"({"means": {"work_rate": 14.0, "stamina": 14.3}, "minimum": 14, "can_press": true})");
  // With no plan at all the answer is null, not false. The briefing depends on that difference:
  // false suppresses the high-press item, while null keeps it with a request to check.
  EXPECT_EQ(dump_json(front_five_press(Json::object(), Json(14)), kCellStyle),
            R"({"means": null, "minimum": 14, "can_press": null})");
}

// Three steps rewrite the same vantor_plan.json, one for each answer on the press: false, true and
// unknown. The analysis stays the same, so a change in the result comes from the plan read from
// the directory.
TEST(Briefing, CarelessOpponentNeedsAFrontFiveThatCanPress) {
  const Json careless = with(
      analysis(), Json{{"profile", {{"possession_lost_per_match", {{"status", "save_consistent"}, {"percentile", 75}}}}}});
  ScratchDir dir;

  // Means 12.0 and 15.0 against a minimum of 14: the limit, no item.
  write_json_file(dir / "vantor_plan.json", front_five({{12, 15}, {12, 15}}));
  // Stamina alone is good enough here, 15 against 14, but the work rate of 12 is not, so both
  // means have to reach the minimum. The explanation is the second limit because the directory has
  // no fixtures and the first one reports the skipped league advice.
  Json b = build_briefing(careless, dir.path());
  EXPECT_TRUE(b["items"].empty());
  EXPECT_EQ(b["limits"][1],
            "They lose the ball a lot, but our front five lacks the work rate / stamina for a high press (work rate 12, "
            "stamina 15, need 14); no High Press is suggested.");

  // Enough work rate and stamina: the high-line item with the front-five record as evidence.
  write_json_file(dir / "vantor_plan.json", front_five({{14, 16}, {15, 14}}));
  b = build_briefing(careless, dir.path());
  ASSERT_EQ(keys_of(b["items"]), std::vector<std::string>{"LineOfEngagement->High"});
  EXPECT_EQ(b["items"][0]["why"], "they lose the ball a lot: engage higher to force mistakes");
  EXPECT_EQ(dump_json(b["items"][0]["evidence"], kCellStyle),
            R"({"their_possession_lost_percentile": 75.0, "our_front_five": {"means": {"work_rate": 14.5, )"
            R"("stamina": 15.0}, "minimum": 14, "can_press": true}})");

  // Nothing known of the front five: the item, with a warning to check first.
  write_json_file(dir / "vantor_plan.json", Json{{"instruction_fit", Json::array()}});
  b = build_briefing(careless, dir.path());
  EXPECT_EQ(b["items"][0]["why"],
            "they lose the ball a lot: engage higher to force mistakes (check first that your front five have the "
            "work rate and stamina for it)");
  EXPECT_EQ(b["items"][0]["evidence"]["our_front_five"]["can_press"], nullptr);
}

TEST(Briefing, OptionsInForceAndMentalityStep) {
  // The first half runs before any plan is written, and the second adds one to the same directory.
  // The league table and the press profile do not change in between, so differences in the items
  // come from the settings in force.
  ScratchDir dir;
  favourites(dir.path());
  const Json press = Json{{"axes", {{"ball_winning_intensity", {{"percentile", 90}}}}}};

  // Nothing decoded: every setting item shows the unknown label.
  Json b = build_briefing(with(analysis(), press), dir.path());
  for (const Json& i : b["items"]) {
    EXPECT_EQ(i["from"], nullptr);
    EXPECT_EQ(i["from_label"], "unknown (not decoded)");
    EXPECT_FALSE(i["already_set"].get<bool>());
  }
  EXPECT_EQ(keys_of(b["items"]), (std::vector<std::string>{"Tempo->Higher", "Patience->WorkBallIntoBox",
                                                             "GoalKicks->Long"}));
  // This counts the items that still need a change. An unknown current setting is counted as one,
  // so all three count here; once the plan shows Tempo already at Higher, the number falls to 2
  // although the list still has three items.
  EXPECT_EQ(b["changes_to_make"], 3);
  EXPECT_FALSE(b["items"][0].contains("mentality_step"));

  write_json_file(dir / "vantor_plan.json",
                  Json{{"team_instruction_values", {{"Tempo", "Higher"}, {"GoalKicks", "Mixed"}}},
                       {"mentality", {{"code", 4}, {"label", "Balanced"}}}});
  b = build_briefing(with(analysis(), press), dir.path());
  // The plan stores bare keys such as GoalKicks, while the reader gets the spaced name "Goal
  // Kicks: Long". The mentality step hangs on the approach item and appears only once the plan
  // supplies a code: 4 leads from Balanced to Positive, one step up.
  EXPECT_EQ(b["items"][0]["fm_setting"], "Tempo: Higher");
  EXPECT_TRUE(b["items"][0]["already_set"].get<bool>());
  EXPECT_EQ(b["items"][0]["mentality_step"], "Balanced -> Positive for this match");
  EXPECT_EQ(b["items"][2]["fm_setting"], "Goal Kicks: Long");
  EXPECT_EQ(b["items"][2]["from"], "Mixed");
  EXPECT_EQ(b["items"][2]["from_label"], "Mixed");
  EXPECT_EQ(b["changes_to_make"], 2);
  const std::vector<std::string> lines = render_briefing(b);
  EXPECT_EQ(lines[2],
            "- **approach**: Tempo: Higher (already set); mentality Balanced -> Positive for this match - we are clear "
            "favourites: play on the front foot");
  EXPECT_EQ(lines[4],
            "- **build-up**: Goal Kicks: Long (now: Mixed) - they press hard and force turnovers: go long from goal "
            "kicks to reduce the risk of high turnovers");

  // We are favourites in each of these runs, so the approach item is there; what is missing is the
  // step. None is offered from codes 6 and 7 or when the mentality is null. The Golden test below
  // covers code 5, which still moves up.
  for (const Json& mentality : {Json{{"code", 6}}, Json{{"code", 7}}, Json(nullptr)}) {
    write_json_file(dir / "vantor_plan.json", Json{{"mentality", mentality}});
    EXPECT_FALSE(build_briefing(analysis(), dir.path())["items"][0].contains("mentality_step")) << mentality.dump();
  }
}

TEST(Briefing, ThresholdsFromConfiguration) {
  ScratchDir dir;
  favourites(dir.path());
  // A wrapped value replaces the default, a plain one too, a value of the wrong kind keeps it.
  const Json config = {{"thresholds",
                        {{"favourite_gap_ppm", {{"value", 2.0}, {"status", "test"}}},
                         {"underdog_gap_ppm", 0.1},
                         {"min_league_matches", "five"}}}};
  // The gap is 1.1, a favourite by the default bound but not by the configured 2.0, so the
  // even-match item shows that the wrapped value was used. The word "five" is not a number; the
  // minimum stays as it was, and the five-match records still pass it.
  const Json b = build_briefing(analysis(), dir.path(), &config);
  EXPECT_EQ(keys_of(b["items"], "approach"), std::vector<std::string>{"TimeWasting->LessOften"});

  // The shipped file wraps every threshold.
  const Json shipped = load_json_file(paths::project_root() / "config" / "vantor_briefing.json");
  const BriefingThresholds defaults = code_defaults();
  // The extra entry is yellow_card_thresholds. It is a list and lives in its own field,
  // yellow_cards, not among the named values, which is also why the loop below allows that one
  // name separately. A threshold added to the code but not to the file, or the reverse, fails
  // here.
  ASSERT_EQ(shipped["thresholds"].size(), defaults.values.size() + 1);
  for (const auto& [name, v] : shipped["thresholds"].items()) {
    EXPECT_TRUE(v.contains("value") && v.contains("status") && v.contains("source") && v.contains("evidence")) << name;
    EXPECT_TRUE(name == "yellow_card_thresholds" || defaults.values.contains(name)) << name;
  }
  // Called without an argument, so the installed settings are used rather than an object passed by
  // a test.
  EXPECT_EQ(briefing_thresholds().yellow_cards, (std::vector<int64_t>{5, 10, 15}));
}

// An installed settings file that is no JSON record is an error naming it; an absent one gives the
// code's defaults.
TEST(BriefingThresholdsTest, ADamagedSettingsFileIsNamed) {
  ScratchDir root;
  // Points the settings lookup at an empty directory, which makes the first check the case of an
  // absent file. The override holds for the whole process, so it has to be undone at the end, or
  // later tests would look for their settings in this scratch directory.
  paths::testing::set_install_root(root.path());
  const fs::path file = root.path() / "config" / "vantor_briefing.json";
  EXPECT_EQ(briefing_thresholds().values, code_defaults().values);
  // The first text breaks off in the middle and cannot be parsed. The second is valid JSON but an
  // array, so it would pass a check that tests only whether the file parses.
  for (const char* text : {"{\"thresholds\": ", "[1, 2]"}) {
    fmk::testing::write_text(file, text);
    // Also among what the stage carried on without, which makes its step partial.
    const DamagedInputs damaged;
    try {
      // The result is not used; the call is there to throw. If it returns, ADD_FAILURE reports the
      // text that got through, since a try block without it would pass quietly.
      briefing_thresholds();
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    ASSERT_EQ(damaged.warnings().size(), 1u) << text;
    // rfind with position 0 can match only at the very start, so this asks for a warning that
    // begins with the file's path, not for one that merely mentions it.
    EXPECT_EQ(damaged.warnings()[0].rfind(file.string() + " could not be read (", 0), 0u) << damaged.warnings()[0];
  }
  paths::testing::reset();
}

// Cells are text, as they are when read from a CSV file. The extra fields are written last and so
// win over the defaults: passing minutes "300" turns a regular with 900 minutes into a player
// below the 450-minute limit.
Json player(const std::string& team, const std::string& name, const std::string& position, Json extra) {
  Json p = {{"team_id", team}, {"name", name}, {"position", position}, {"minutes", "900"}};
  for (const auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

TEST(BookingWarnings, OneBookingFromABan) {
  const CompactTable table = fmk::testing::table_of({
      player(US, "Four", "DC", {{"league_season_yellow_cards", "4"}}),
      player(US, "Five", "DC", {{"league_season_yellow_cards", "5"}}),
      player(US, "Nine", "DM", {{"league_season_yellow_cards", "9.0"}}),
      player(US, "None", "DM", {{"league_season_yellow_cards", nullptr}}),
      player(THEM, "Theirs", "DC", {{"league_season_yellow_cards", "4"}}),
      player(US, "Keeper", "GK", {{"league_season_yellow_cards", "4"}}),  // no tackling instruction for him
  });
  // The default limits are 5, 10 and 15, and the warning goes to a player exactly one card short
  // of one of them: 4 and 9 qualify, while 5 has just passed a limit. The cell "9.0" must read as
  // nine. The team id is a number here and text in the rows.
  const Json w = booking_warnings(&table, Json(10), code_defaults());
  ASSERT_EQ(w.size(), 2u);
  // The middle piece uses the delimiter j because its text contains a closing bracket followed by
  // a quote, which would end a plain raw string too early. The neighbouring literals are joined
  // into one by the compiler.
  EXPECT_EQ(dump_json(w[0], kCellStyle),
            R"({"area": "discipline", "player": "Four", "yellow_cards": 4, )"
            R"("fm_setting": "Player instruction for Four: Tackling - Ease Off Tackles", )"
            R"j("why": "4 league yellow cards: one booking from a suspension (check this competition's limits in FM)", )j"
            R"("evidence": {"yellow_cards": 4, "assumed_thresholds": [5, 10, 15]}, )"
            R"("native_advice_category": "One booking away from a suspension / Ease Off Tackles", "evidence_grade": "B"})");
  EXPECT_EQ(w[1]["player"], "Nine");
  EXPECT_TRUE(booking_warnings(nullptr, Json(10), code_defaults()).empty());
}

TEST(BookingWarnings, CountOnlyInTheLeagueAndSeasonEarned) {
  // Only the competition is known in this scope; the second field is left empty. The dates alone
  // therefore have to show whether the bookings belong to the season of the match to be played.
  const diagnosis::LeagueScope league{"224", std::nullopt};
  struct Case {
    const char* match_date;
    Json competition;
    const char* game_date;
    bool counts;
  } cases[] = {
      {"2027-01-20", "224", "2027-01-14", true},
      {"2027-01-20", 224.0, "2027-01-14", true},      // the id as the table reads it
      {"2026-08-09", "224", "2026-06-20", false},     // last season's bookings before the new season's match
      {"2026-06-28", "224", "2026-06-20", true},      // a closing match of the same season
      {"2027-01-20", "226", "2027-01-14", false},     // a cup tie
      {"2027-01-20", nullptr, "2027-01-14", true},    // competition unknown
      {"", "224", "2026-06-20", true},                // no match date
  };
  for (const Case& c : cases) {
    const Json fixture = {{"date", c.match_date}, {"competition_id", c.competition}};
    EXPECT_EQ(league_bookings_count(fixture, Json{{"game_date", c.game_date}}, league), c.counts)
        << c.match_date << " " << c.competition.dump() << " " << c.game_date;
  }
  // The same kind of cup tie that does not count above does count when no league is known, because
  // there is nothing to compare its competition with. As with a missing date or competition, what
  // is unknown keeps the warning and does not suppress it.
  EXPECT_TRUE(league_bookings_count(Json{{"date", "2027-01-20"}, {"competition_id", "226"}},
                                    Json{{"game_date", "2027-01-14"}}, std::nullopt));
}

TEST(OppositionInstructions, NobodyTwiceAndAnyListedPosition) {
  const CompactTable table = fmk::testing::table_of({
      // Their top scorer is also their best crosser: the crosser instruction goes to the next one.
      player(THEM, "Striker", "AML/ST", {{"league_season_goals", "9"}, {"league_season_xg_per90", "0.5"},
                                         {"crossing", "19"}, {"long_shots", "17"}}),
      player(THEM, "Full Back", "DL/DC", {{"league_season_goals", "1"}, {"crossing", "16"}}),
      player(THEM, "Winger", "AMR", {{"league_season_goals", "4"}, {"crossing", "16"}}),
      player(THEM, "Maestro", "AMC/ST", {{"vision", "17"}, {"passing", "16"}, {"technique", "15"}, {"long_shots", "16"}}),
      player(THEM, "Hitman", "ST", {{"long_shots", "16"}}),
      player(THEM, "Benchwarmer", "ML", {{"crossing", "20"}, {"long_shots", "20"}, {"minutes", "300"}}),
      player(US, "Ours", "MR", {{"crossing", "20"}}),
      player(THEM, "Their Keeper", "GK", {{"long_shots", "20"}}),  // no outfield instruction for a keeper
  });
  // Instructions are given in the order scorer, playmaker, crosser, shooter, and a player who has
  // one is passed over for the rest. That is why the Striker's crossing of 19 and the Maestro's
  // long shots of 16 win nothing more. The Benchwarmer leads both categories but has 300 minutes,
  // too few to count.
  const Json o = opposition_instructions(&table, Json("20"), code_defaults());
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(dump_json(o[0], kCellStyle),
            R"({"player": "Striker", "position": "AML/ST", "instruction": "Mark Tightly", )"
            R"j("why": "their main scoring threat (9 league goals)", "native": "mark tightly opposition instruction"})j");
  EXPECT_EQ(o[1]["player"], "Maestro");
  // The mean of vision 17, passing 16 and technique 15, (17 + 16 + 15) / 3 = 16.0.
  EXPECT_EQ(o[1]["why"], "their playmaker (vision/passing/technique 16.0)");
  // Ties keep file order: the full back, listed DL/DC, comes before the winger.
  EXPECT_EQ(o[2]["player"], "Full Back");
  EXPECT_EQ(o[2]["why"], "their best crosser (Crossing 16)");
  EXPECT_EQ(o[2]["instruction"], "Always Trigger Press");
  // The shooter is picked among players without an instruction.
  EXPECT_EQ(o[3]["player"], "Hitman");
  EXPECT_EQ(o[3]["why"], "shoots from distance (Long Shots 16)");

  // Below the minimums only the scorer remains.
  const Json strict = {{"thresholds", {{"creator_min", 17}, {"crosser_min", 17}, {"long_shooter_min", 18}}}};
  // The Striker's crossing of 19 would meet the raised minimum of 17, yet one instruction remains:
  // he already holds the scorer's, and the next crossers have 16. The scorer's instruction is not
  // affected by these three minimums.
  EXPECT_EQ(opposition_instructions(&table, Json("20"), briefing_thresholds(&strict)).size(), 1u);
  EXPECT_TRUE(opposition_instructions(nullptr, Json("20"), code_defaults()).empty());
}

TEST(SetPiecePlan, RankingDeliveryAndTakers) {
  const CompactTable table = fmk::testing::table_of({
      // Two of the four aerial-threat attributes: left out of that category; three: scored on those three.
      player(US, "Half", "DC", {{"heading", "20"}, {"jumping_reach", "20"}}),
      player(US, "Three", "DC", {{"heading", "17"}, {"jumping_reach", "16"}, {"strength", "15"}, {"corners", "8"}}),
      player(US, "Anton", "ST", {{"heading", "15"}, {"jumping_reach", "15"}, {"strength", "15"}, {"bravery", "15"},
                                 {"long_throws", "16"}}),
      player(US, "Bert", "ST", {{"heading", "15"}, {"jumping_reach", "15"}, {"strength", "15"}, {"bravery", "15"}}),
      player(US, "Deliverer", "MR", {{"corners", "17"}, {"technique", "16"}}),
      player(US, "Sub", "ST", {{"heading", "20"}, {"jumping_reach", "20"}, {"strength", "20"}, {"minutes", "449"}}),
      player(THEM, "Tower", "DC", {{"heading", "18"}, {"jumping_reach", "17"}}),
  });
  Json a = analysis();
  // The braces decide the JSON type: a pair of a name and a value becomes an object entry, and the
  // additional pair of braces around the taker makes "players" an array with one object. Dropping
  // it would turn the list into a plain object.
  a["set_piece_profile"] = {
      {"aerial_matchup", {{"status", "proxy"}, {"difference", 1.35}}},
      {"ours",
       {{"assigned_takers",
         {{"lists",
           {{"corners_left", {{"label", "Left corners"}, {"players", {{{"name", "Three"}}}},
                              {"better_attribute_option", {{"name", "Deliverer"}, {"value", 17}}}}},
            {"free_kicks", {{"label", "Free kicks"}, {"players", Json::array()}, {"better_attribute_option", nullptr}}}}}}}}}};
  const Json plan = set_piece_plan(&table, a, code_defaults());
  EXPECT_EQ(plan["status"], "proxy");
  // Three scores (17 + 16 + 15) / 3 = 16.0 on the attributes he has; the missing bravery does not
  // count as zero. Anton and Bert tie at 15.0 and keep file order. Sub would lead with 20 but
  // stands at 449 minutes, one short of the limit.
  EXPECT_EQ(dump_json(plan["categories"]["aerial_threats"]["players"], kCellStyle),
            R"([{"name": "Three", "position": "DC", "score": 16.0}, {"name": "Anton", "position": "ST", "score": 15.0}, )"
            R"({"name": "Bert", "position": "ST", "score": 15.0}])");
  // The taker's score is the mean of corners and technique, (17 + 16) / 2 = 16.5 for Deliverer;
  // Three has corners alone and is ranked on that 8. The aerial difference of 1.35 is printed as
  // +1.4 and is large enough for crosses to the far post.
  EXPECT_EQ(dump_json(plan["attacking"], kCellStyle),
            R"({"corners_taker": [{"name": "Deliverer", "position": "MR", "score": 16.5}, )"
            R"({"name": "Three", "position": "DC", "score": 8.0}], )"
            R"("delivery": "Inswinging corners at the far post; our Aerial Threats attack the box", )"
            R"j("why": "aerial matchup difference +1.4 (our - their regulars' Heading/Jumping Reach)", )j"
            R"j("throw_ins": "Attacking third: Long Throw by Anton (Long Throws 16)"})j");
  EXPECT_EQ(plan["defending"]["marking"], "Tight marking on their top aerial threats; keep Counter Attackers up");
  // Tower has no strength value and is still ranked, on heading 18 and jumping reach 17, which
  // gives 17.5.
  EXPECT_EQ(plan["defending"]["their_top_aerial_threats"][0]["score"], 17.5);
  EXPECT_EQ(dump_json(plan["taker_changes"], kCellStyle),
            R"([{"list": "Left corners", "current": "Three", "better": "Deliverer", "better_value": 17}])");
  EXPECT_EQ(plan["basis"],
            "visible attributes of players with 450+ minutes; category attribute lists are football principle (FM27 "
            "ranks its categories by attributes it does not publish)");

  // Outclassed in the air: short corners, zonal marking and no long throws.
  a["set_piece_profile"]["aerial_matchup"]["difference"] = -1.0;
  const Json weak = set_piece_plan(&table, a, code_defaults());
  EXPECT_EQ(weak["attacking"]["delivery"], "Short or worked corners for our Creators; avoid hopeful high balls");
  EXPECT_FALSE(weak["attacking"].contains("throw_ins"));
  EXPECT_EQ(weak["defending"]["marking"],
            "Zonal marking with Aerial Defenders on the posts; mark their top threats tightly");
  // Without an aerial comparison the plan falls back to the mixed delivery instead of the cautious
  // one used at -1.0, and the long throw returns. From here on the analysis has no set-piece
  // profile until the assigned takers are added again below.
  a.erase("set_piece_profile");
  const Json unknown = set_piece_plan(&table, a, code_defaults());
  EXPECT_EQ(unknown["attacking"]["delivery"], "Mixed delivery; near post for the best Aerial Threat");
  EXPECT_EQ(unknown["attacking"]["why"], "aerial matchup unavailable");
  EXPECT_TRUE(unknown["attacking"].contains("throw_ins"));

  EXPECT_EQ(dump_json(set_piece_plan(nullptr, a, code_defaults()), kCellStyle),
            R"({"status": "unavailable", "reason": "diagnosis_players.csv missing"})");

  // The coach's call's starters take the set pieces of the next match, whatever their minutes: the regular
  // deliverer on the bench gives way; a goalkeeper never takes corners.
  const CompactTable squad = fmk::testing::table_of({
      player(US, "Deliverer", "MR", {{"corners", "17"}, {"technique", "16"}}),
      player(US, "Keeper", "GK", {{"corners", "19"}, {"technique", "19"}}),
      player(US, "Starter", "DL", {{"corners", "14"}, {"technique", "12"}, {"minutes", "300"}}),
      player(US, "Striker", "ST", {{"corners", "9"}, {"technique", "13"}, {"heading", "16"}, {"jumping_reach", "16"},
                                   {"strength", "15"}, {"bravery", "14"}}),
  });
  // One name has no row in the table. It has to be ignored as long as other starters are found;
  // the fallback to the regulars is for the case that none is.
  const std::set<std::string> starters{"Keeper", "Starter", "Striker", "Nobody in the rows"};
  const Json picked = set_piece_plan(&squad, a, code_defaults(), &starters);
  // Starter has 300 minutes and is ranked all the same, (14 + 12) / 2 = 13.0, ahead of Striker
  // with (9 + 13) / 2 = 11.0. Deliverer would have 16.5 but does not start, and the keeper's 19 is
  // ruled out by his position.
  EXPECT_EQ(dump_json(picked["attacking"]["corners_taker"], kCellStyle),
            R"([{"name": "Starter", "position": "DL", "score": 13.0}, {"name": "Striker", "position": "ST", "score": 11.0}])");
  EXPECT_EQ(picked["categories"]["aerial_threats"]["players"][0]["name"], "Striker");
  EXPECT_TRUE(picked["basis"].get<std::string>().starts_with("visible attributes of the expected starters"));
  // A keeper with the best attributes for every outfield job at a set piece is named in none of them.
  {
    const CompactTable keepers = fmk::testing::table_of({
        player(US, "Keeper", "GK", {{"bravery", "20"}, {"positioning", "20"}, {"strength", "20"}, {"concentration", "20"},
                                    {"heading", "20"}, {"jumping_reach", "20"}, {"marking", "20"}, {"pace", "20"},
                                    {"long_throws", "20"}, {"anticipation", "20"}, {"tackling", "20"}}),
        player(US, "Back", "DC", {{"bravery", "12"}, {"positioning", "12"}, {"strength", "12"}, {"concentration", "12"},
                                  {"heading", "12"}, {"jumping_reach", "12"}, {"marking", "12"}, {"pace", "12"},
                                  {"long_throws", "16"}, {"anticipation", "12"}, {"tackling", "12"}}),
        player(THEM, "Their Keeper", "GK", {{"heading", "20"}, {"jumping_reach", "20"}, {"strength", "20"}}),
        player(THEM, "Their Back", "DC", {{"heading", "14"}, {"jumping_reach", "14"}, {"strength", "14"}}),
    });
    // The keeper is named as a starter on purpose, so that leaving him out can come only from his
    // position and not from the filter on the expected eleven.
    const std::set<std::string> both{"Keeper", "Back"};
    const Json plan = set_piece_plan(&keepers, a, code_defaults(), &both);
    for (const char* category : {"blockers", "trackers", "aerial_defenders", "aerial_threats", "recovery_defenders"}) {
      SCOPED_TRACE(category);
      const Json& listed = plan["categories"][category]["players"];
      // The loop after this would pass on an empty list without checking anything, so each
      // category must first be shown to name somebody.
      ASSERT_FALSE(listed.empty());
      for (const Json& p : listed) EXPECT_NE(p["name"], "Keeper");
    }
    EXPECT_EQ(dump_json(plan["defending"]["their_top_aerial_threats"], kCellStyle),
              R"([{"name": "Their Back", "position": "DC", "score": 14.0}])");
    if (plan["attacking"].contains("throw_ins")) {
      EXPECT_EQ(plan["attacking"]["throw_ins"].get<std::string>().find("Keeper"), std::string::npos);
    }
  }
  // No starter in the rows: the regulars, as before.
  const std::set<std::string> strangers{"Nobody in the rows"};
  EXPECT_EQ(set_piece_plan(&squad, a, code_defaults(), &strangers)["attacking"]["corners_taker"][0]["name"],
            "Deliverer");
  // The save's taker who does not start is named as the current one, with why he gives way.
  a["set_piece_profile"]["ours"]["assigned_takers"]["lists"] = {
      {"corners_b", {{"label", "Right Corners"},
                     {"players", {{{"name", "Deliverer"}, {"not_in_expected_eleven", true}}}},
                     {"injured_taker_replacement", {{"name", "Starter"}, {"value", 14}}}}}};
  const Json benched = set_piece_plan(&squad, a, code_defaults(), &starters);
  // This change comes from a replacement, not from a better option as in the first plan, and it
  // carries two more fields. The injury date is null because he is not hurt; the flag that he is
  // outside the expected eleven gives the reason that the rendered line prints.
  EXPECT_EQ(dump_json(benched["taker_changes"], kCellStyle),
            R"([{"list": "Right Corners", "current": "Deliverer", "current_injured_until": null, "better": "Starter", )"
            R"("better_value": 14, "current_not_in_expected_eleven": true}])");
  const std::vector<std::string> lines = render_briefing(Json{{"status", "available"}, {"set_piece_plan", benched}});
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "- **Right Corners:** Deliverer (not in the expected eleven) -> Starter (attribute 14)"),
            lines.end());
  // One answer on corners: the save's lists with their recommended takers, not a second ranking beside them.
  struct CornerCase {
    const char* name;
    Json lists;
    std::string line;
  };
  // The first row copies the lists as they stand now, before the loop starts to overwrite them in
  // the analysis. In the second row both corner lists lead to Starter, once as the better option
  // and once as the taker already, and he must be named once.
  const std::vector<CornerCase> corner_cases{
      {"the replacement of a taker who does not start", a["set_piece_profile"]["ours"]["assigned_takers"]["lists"],
       "- **Corner taker:** Starter (Corners 14)"},
      {"the better option, once for both sides",
       {{"corners_a", {{"label", "Left Corners"}, {"players", {{{"name", "Striker"}}}},
                       {"better_attribute_option", {{"name", "Starter"}, {"value", 14}}}}},
        {"corners_b", {{"label", "Right Corners"}, {"players", {{{"name", "Starter"}}}},
                       {"better_attribute_option", nullptr}}}},
       "- **Corner taker:** Starter (Corners 14)"},
      {"the save's own taker where nothing beats him",
       {{"corners_a", {{"label", "Left Corners"}, {"players", {{{"name", "Striker"}, {"value", 9}}}},
                       {"better_attribute_option", nullptr}}}},
       "- **Corner taker:** Striker (Corners 9)"},
      {"no corner list: the ranking", {{"captains", {{"label", "Captains"}, {"players", Json::array()}}}},
       "- **Corner taker:** Starter (Corners and Technique 13), Striker (Corners and Technique 11)"},
  };
  for (const CornerCase& c : corner_cases) {
    SCOPED_TRACE(c.name);
    a["set_piece_profile"]["ours"]["assigned_takers"]["lists"] = c.lists;
    const Json plan = set_piece_plan(&squad, a, code_defaults(), &starters);
    const std::vector<std::string> got = render_briefing(Json{{"status", "available"}, {"set_piece_plan", plan}});
    // Finding the expected line is not enough, since a ranking printed next to it would go
    // unnoticed. The count makes sure there is one corner line and therefore one answer.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.starts_with("- **Corner taker:**"); }), 1);
    EXPECT_NE(std::find(got.begin(), got.end(), c.line), got.end());
  }
  // A second list's taker who already takes the first list gives way, and the line says why.
  a["set_piece_profile"]["ours"]["assigned_takers"]["lists"] = {
      {"free_kicks_direct_b", {{"label", "Direct Free Kicks (second)"},
                               {"players", {{{"name", "Striker"}, {"first_list_taker", true}}}},
                               {"injured_taker_replacement", {{"name", "Starter"}, {"value", 12}}}}}};
  const std::vector<std::string> second = render_briefing(
      Json{{"status", "available"}, {"set_piece_plan", set_piece_plan(&squad, a, code_defaults(), &starters)}});
  EXPECT_NE(std::find(second.begin(), second.end(),
                      "- **Direct Free Kicks (second):** Striker (already the first taker) -> Starter (attribute 12)"),
            second.end());
}

// The whole briefing of one small run directory, rendered.
TEST(RenderBriefing, Golden) {
  // The input is chosen so that each section has content and several rules meet: favourites at
  // home, a crossing opponent, a player on four cards and a setting already in force. The expected
  // text is exact, so a change of wording or of the order of sections has to be made here as well.
  ScratchDir dir;
  favourites(dir.path());
  write_json_file(dir / "vantor_plan.json", Json{{"team_instruction_values", {{"CrossEngagement", "Stop"}}},
                                                 {"mentality", {{"code", 5}}}});
  write_csv(dir / "diagnosis_players.csv",
            std::vector<Json>{
                player(US, "Jonas Keller", "DC", {{"league_season_yellow_cards", "4"}, {"heading", "17"},
                                                  {"jumping_reach", "16"}, {"strength", "15"}, {"bravery", "14"},
                                                  {"marking", "15"}}),
                player(US, "Luca Brandt", "AMR/MR", {{"corners", "16"}, {"technique", "15"}, {"passing", "14"},
                                                     {"crossing", "16"}}),
                player(THEM, "Emil Vos", "ST", {{"league_season_goals", "11"}, {"heading", "16"},
                                                {"jumping_reach", "15"}, {"strength", "17"}}),
                player(THEM, "Milo Hart", "DL/DC", {{"crossing", "16"}}),
            });
  Json a = with(analysis(), Json{{"profile", {{"crosses_attempted_per_match", {{"status", "save_consistent"},
                                                                              {"percentile", 96.4}}}}}});
  // The difference 0.25 is printed as +0.2, because the value is an exact tie in binary and goes
  // to the even digit. It is also too small for a far-post plan or a set-piece item.
  a["set_piece_profile"] = {{"aerial_matchup", {{"status", "proxy"}, {"difference", 0.25}}}};
  const Json b = build_briefing(a, dir.path());
  const std::string expected = R"(## Pre-match briefing

- **approach**: Tempo: Higher (now: unknown (not decoded)); mentality Positive -> Attacking for this match - we are clear favourites: play on the front foot
- **attack**: Patience: Work Ball Into Box (now: unknown (not decoded)) - they concede a lot: chances will come, work the ball into good positions
- **defence**: Cross Engagement: Stop (already set) - they are a crossing / aerial threat: stop the crosses at source
- **discipline**: Player instruction for Jonas Keller: Tackling - Ease Off Tackles - 4 league yellow cards: one booking from a suspension (check this competition's limits in FM)

## Opposition instructions

- Emil Vos (ST): Mark Tightly - their main scoring threat (11 league goals)
- Milo Hart (DL/DC): Always Trigger Press - their best crosser (Crossing 16)

## Set-piece plan

- **Attacking corners:** Mixed delivery; near post for the best Aerial Threat (aerial matchup difference +0.2 (our - their regulars' Heading/Jumping Reach))
- **Corner taker:** Luca Brandt (Corners and Technique 15.5)
- **Defending:** Tight marking on their top aerial threats; keep Counter Attackers up
- **Their aerial threats:** Emil Vos (16)
- **Aerial Threats:** Jonas Keller (15.5)
- **Creators:** Luca Brandt (15)
- **Aerial Defenders:** Jonas Keller (15.8)

_When FM27 itself fires each advice is not known; thresholds are VANTOR's (experimental)._
)";
  // The expected text already ends in a line break and gets one more, so the rendered lines have
  // to finish with an empty one. That leaves a blank line before whatever is appended after the
  // briefing.
  EXPECT_EQ(join(render_briefing(b), "\n") + "\n", expected + "\n");
  // Four items, less the Cross Engagement that is already set. The player instruction for the
  // booked defender counts as a change like the team settings.
  EXPECT_EQ(b["changes_to_make"], 3);

  // A briefing that failed or is null renders to nothing at all, not even a heading, while one
  // that ran without finding anything says so in a line of its own. The reader can thus tell
  // "nothing to change" from "not available".
  EXPECT_TRUE(render_briefing(Json{{"status", "unavailable"}, {"reason", "briefing failed: x"}}).empty());
  EXPECT_TRUE(render_briefing(Json()).empty());
  const std::vector<std::string> none = render_briefing(Json{{"status", "no_items"}, {"items", Json::array()}});
  EXPECT_EQ(none, (std::vector<std::string>{"## Pre-match briefing", "",
                                            "- No match-specific change: nothing in this opponent's numbers asks for one.",
                                            ""}));
}

}  // namespace
}  // namespace fmk::opposition
