/*
 * Checks how a diagnosis divides blame between tactics and personnel, and which player, depth and
 * ability signals it reports. The fixture tests first pin the realism mode, then take a
 * twelve-team builder, edit its JSON rows in place, and run diagnose to inspect the resulting
 * record. Edits therefore have to come before diagnose, and the mode override has to stay alive
 * until it returns. In realism mode the ability-based results are withdrawn; in analytical mode
 * they appear beside the position signals. The share rounding is tested directly, without a
 * builder.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "fm_kestry/diagnosis/diagnosis_fixture.hpp"
#include "fm_kestry/diagnosis/engine_internal.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::testing {
namespace {

// The managed team 100; its squad is players 10000..10015 (see the builder's squad table).
constexpr const char* kCentralMid = "10008";  // MC, starts every match
constexpr const char* kBackupMid = "10010";   // MC, comes off the bench

// Team ids run from 100, so 111 is the twelfth and last side.
RunBuilder twelve_teams() { return RunBuilder({{"224", 12, 100, 2}}); }

// Returns a reference into the builder's rows, so assigning to a field changes the input of the
// next diagnose. An unknown id throws, which fails the test instead of leaving the edit undone.
Json& player(RunBuilder& b, const std::string& id) {
  for (auto& p : b.players)
    if (p["player_id"] == id) return p;
  throw std::logic_error("no player " + id);
}

// Moves the player to the striker's place in his first `n` starts of the window.
void play_up_front(RunBuilder& b, const std::string& id, size_t n) {
  // starts_of gives indexes into match_positions. They are read without a bounds check, so n must
  // not exceed the player's number of starts.
  const auto starts = b.starts_of(id);
  for (size_t k = 0; k < n; ++k) b.match_positions[starts[k]]["match_position"] = "ST";
}

// Keeps the order of the record, so comparing the whole list also pins the order of the classes.
std::vector<std::string> classes_of(const Json& d) {
  std::vector<std::string> out;
  for (const auto& c : d["legacy_causes"]) out.push_back(c["class"].get<std::string>());
  return out;
}

TEST(PersonnelShares, RoundHalfToEven) {
  struct Case {
    size_t t, p;
    int64_t tactic;
  };
  // No signals on either side gives an even 50. One tactical signal against seven personnel ones
  // is 12.5%, which goes to the even 12, where rounding half up would give 13.
  for (const auto& c : std::vector<Case>{{0, 0, 50}, {1, 2, 33}, {1, 7, 12}, {3, 0, 100}, {0, 4, 0}, {1, 1, 50}})
    EXPECT_EQ(diagnosis::detail::tactic_share(c.t, c.p), c.tactic) << c.t << "/" << c.p;
}

TEST_F(DiagnosisTest, OutOfPositionShareThreshold) {
  realism::ScopedOverride realism_mode("realism");
  struct Case {
    size_t window, moved;
    bool signal;
  };
  // Three of ten starts (30%) raises a signal; two of seven (28.6%) and two of ten (20%) do not.
  for (const auto& c : std::vector<Case>{{10, 3, true}, {7, 2, false}, {10, 2, false}}) {
    RunBuilder b = twelve_teams();
    b.team_matches.resize(c.window);
    play_up_front(b, kCentralMid, c.moved);
    const Json d = diagnose(b);
    SCOPED_TRACE(std::to_string(c.moved) + " of " + std::to_string(c.window));
    const Json& signals = d["tactic_vs_personnel"]["player_signals"];
    // The instance count covers moved starts even when no signal follows: the two quiet cases
    // still report 2.
    EXPECT_EQ(d["tactic_vs_personnel"]["position_mismatch_instances"], c.moved);
    ASSERT_EQ(signals.size(), c.signal ? 1u : 0u);
    // The checks below hold literal values for 3 of 10, so the cases without a signal must stop
    // here.
    if (!c.signal) continue;
    EXPECT_EQ(signals[0]["player_id"], kCentralMid);
    EXPECT_EQ(signals[0]["kind"], "starter_out_of_position");
    EXPECT_EQ(signals[0]["mismatches"], 3);
    EXPECT_EQ(signals[0]["matches"], 10);
    EXPECT_EQ(signals[0]["share_pct"], 30.0);
    // Listed, not counted: where a player is used is the manager's choice.
    EXPECT_EQ(d["tactic_vs_personnel"]["signal_counts"]["personnel"], 0);
    EXPECT_EQ(d["tactic_vs_personnel"]["personnel"]["evidence"][0],
              "Player 100-8: started out of natural position in 3/10 recorded matches (30%).");
  }
}

TEST_F(DiagnosisTest, OutOfPositionAloneLeavesTheTacticAllShares) {
  realism::ScopedOverride realism_mode("realism");
  RunBuilder b = twelve_teams();
  b.managed_team = "111";  // the weakest side: tactical signals exist
  // The rows are rebuilt for the new managed team before its starts are looked up, so the position
  // edits below land on the rebuilt data.
  b.build();
  const auto starts = b.starts_of("11108");
  // Half of the starts is well past the 30% that already raises a signal, so the player is sure to
  // be listed.
  for (size_t k = 0; k < starts.size() / 2; ++k) b.match_positions[starts[k]]["match_position"] = "ST";
  const Json d = diagnose(b);
  const Json& tvp = d["tactic_vs_personnel"];
  // With no tactical signal the split would be 50 to 50, as tactic_share(0, 0) shows, so the 100
  // expected below depends on at least one.
  ASSERT_GT(tvp["signal_counts"]["tactic"].get<int>(), 0);
  EXPECT_EQ(tvp["player_signals"].size(), 1u);
  EXPECT_EQ(tvp["tactic"]["share_pct"], 100);
  EXPECT_EQ(tvp["personnel"]["share_pct"], 0);
}

TEST_F(DiagnosisTest, MatchLevelFallbackWithoutPlayerPositions) {
  realism::ScopedOverride realism_mode("realism");  // no ability-based personnel signal
  RunBuilder b = twelve_teams();
  // Three matches with two mismatches each give six instances but only three personnel signals,
  // since an affected match counts once however many mismatches it has.
  for (size_t k = 0; k < 3; ++k) b.team_matches[k]["out_of_natural_position_count"] = 2;
  const Json d = diagnose(b, "season", /*match_players=*/false);
  const Json& tvp = d["tactic_vs_personnel"];
  EXPECT_EQ(tvp["unresolved_match_signals"], 3);
  EXPECT_EQ(tvp["position_mismatch_instances"], 6);
  EXPECT_EQ(tvp["signal_counts"]["personnel"], 3);
  EXPECT_EQ(tvp["personnel"]["evidence"],
            Json::array({"3 match(es) contained one or more mismatches; player IDs were absent, so each affected match "
                         "contributes one low-confidence compatibility signal."}));
}

TEST_F(DiagnosisTest, CountsBeyondReachAreMissingNotOverflowed) {
  realism::ScopedOverride realism_mode("realism");
  RunBuilder b = twelve_teams();
  // Infinity and 1e300 fit no integer type, and converting such a double to one is undefined
  // behaviour in C++. A negative count has no meaning. These three are left out of the sum, so the
  // total is the remaining 2.
  const double counts[] = {std::numeric_limits<double>::infinity(), 1e300, -4, 2};
  for (size_t k = 0; k < 4; ++k) b.team_matches[k]["out_of_natural_position_count"] = counts[k];
  const Json d = diagnose(b, "season", /*match_players=*/false);
  EXPECT_EQ(d["tactic_vs_personnel"]["position_mismatch_instances"], 2);
}

TEST_F(DiagnosisTest, RealismWithdrawsTheAbilityClasses) {
  realism::ScopedOverride realism_mode("realism");
  RunBuilder b = twelve_teams();
  player(b, kCentralMid)["ca"] = 40;  // would be bottom third, but ability is hidden
  const Json d = diagnose(b);
  // The classes "individual quality" and "depth", present in analytical mode, are absent here. The
  // low ability set above must not bring them back.
  EXPECT_EQ(classes_of(d), (std::vector<std::string>{"improvement areas", "role-player mismatch", "opponent-match context",
                                                     "sample variance", "insufficient evidence"}));
  EXPECT_EQ(d["reduced_by_realism"].size(), 3u);
  EXPECT_FALSE(d.contains("position_benchmark_report"));
  EXPECT_TRUE(d["individual_quality"]["bottom_third_starters"].empty());
  EXPECT_TRUE(d["depth_by_position"].empty());
  EXPECT_EQ(d["personnel_signals"]["depth_status"], "unavailable: CA, starts, or minutes missing");
  // The strongest side with no weak metric: the first class says so.
  EXPECT_EQ(d["legacy_causes"][0]["evidence"], Json::array({"No weak performance metrics qualify as improvement areas."}));
  EXPECT_EQ(d["legacy_causes"][0]["confidence"], "descriptive");
}

TEST_F(DiagnosisTest, AnalyticalModeFindsWeakStartersAndThinCover) {
  realism::ScopedOverride analytical("analytical");
  RunBuilder b = twelve_teams();
  // Ten matches make the three moved starts exactly 30%, the same case that raises a signal in the
  // threshold test.
  b.team_matches.resize(10);
  play_up_front(b, kCentralMid, 3);
  player(b, kCentralMid)["ca"] = 60;  // the league's weakest central midfielder
  player(b, kBackupMid)["ca"] = 45;   // and a much weaker cover behind the first choice
  const Json d = diagnose(b);

  const Json& signals = d["tactic_vs_personnel"]["player_signals"];
  ASSERT_EQ(signals.size(), 1u);
  // Two reasons for the same player merge into one entry with the kinds joined by a plus sign,
  // which is why the list holds one signal and not two.
  EXPECT_EQ(signals[0]["kind"], "starter_out_of_position+bottom_third_ca");
  const Json& bottom = d["individual_quality"]["bottom_third_starters"];
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0]["position"], "MC");
  EXPECT_LT(bottom[0]["league_starter_percentile"].get<double>(), 33.333);
  EXPECT_EQ(d["individual_quality"]["uses_hidden"], true);
  EXPECT_EQ(d["individual_quality"]["mode"], "analytical");

  // Stays null if no MC group exists. The assertion after the loop then stops the test and prints
  // the start of the depth table, before the field checks run on a null value.
  Json mc;
  for (const auto& g : d["depth_by_position"])
    if (g["position"] == "MC") mc = g;
  ASSERT_TRUE(mc.is_object()) << d["depth_by_position"].dump().substr(0, 3000);
  EXPECT_EQ(mc["backup_player"], "Player 100-10");
  EXPECT_EQ(mc["league_comparison"], "above median");
  EXPECT_EQ(mc["league_team_count"], 12);
  EXPECT_EQ(mc["uses_hidden"], true);

  const Json& tvp = d["tactic_vs_personnel"];
  // The ability half of the merged entry is still counted under its own kind. The position half
  // adds nothing to the personnel count, as the threshold test shows.
  EXPECT_EQ(tvp["signal_counts"]["starter_quality"], 1);
  EXPECT_GE(tvp["signal_counts"]["depth_gap"].get<int>(), 1);
  // The combined signal is explained by its out-of-position line; the depth line follows.
  const Json& lines = tvp["personnel"]["evidence"];
  EXPECT_EQ(lines[0], "Player 100-8: started out of natural position in 3/10 recorded matches (30%).");
  // Searching backwards from position 0 is a starts-with test. The size of the gap is left open,
  // and so is the line's place in the list.
  bool depth_line = false;
  for (const auto& l : lines)
    if (l.get<std::string>().rfind("MC: first-XI vs backup CA gap ", 0) == 0) depth_line = true;
  EXPECT_TRUE(depth_line);

  EXPECT_TRUE(d.contains("position_benchmark_report"));
  EXPECT_FALSE(d.contains("reduced_by_realism"));
  EXPECT_TRUE(d["position_benchmark_report"]["MC"].contains("ca"));
  const auto cls = classes_of(d);
  EXPECT_NE(std::find(cls.begin(), cls.end(), "individual quality"), cls.end());
  EXPECT_NE(std::find(cls.begin(), cls.end(), "depth"), cls.end());
  for (const auto& c : d["legacy_causes"])
    if (c["class"] == "individual quality") {
      // The loop would pass silently if the class were missing; the search for "individual
      // quality" above rules that out.
      EXPECT_EQ(c["confidence"], "medium");
    }
}

TEST_F(DiagnosisTest, WithoutPlayerRowsQualityIsInsufficient) {
  realism::ScopedOverride analytical("analytical");
  RunBuilder b = twelve_teams();
  // Both tables are emptied, so neither a player's own ability nor a league pool to compare it
  // with can be formed. Those are the two missing fields expected below, in that order.
  b.players.clear();
  b.match_positions.clear();
  const Json d = diagnose(b);
  EXPECT_EQ(d["individual_quality"]["missing_fields"], Json::array({"ca", "same_position_league_starter_pool"}));
  EXPECT_EQ(d["individual_quality"]["status"], "insufficient data");
  EXPECT_EQ(d["individual_quality"]["uses_hidden"], false);  // no ability value entered the record
  for (const auto& c : d["legacy_causes"])
    if (c["class"] == "individual quality") {
      EXPECT_EQ(c["evidence"][0], "Individual quality unavailable: ca, same_position_league_starter_pool unavailable for the required comparison.");
    }
}

}  // namespace
}  // namespace fmk::testing
