/*
 * Checks how the tactic a team most likely used is inferred from who started its matches. Position
 * codes are folded into shapes, stored tactics with equal shapes form one group, and each match
 * counts for the group whose slots its starters fill best. tactic_usage builds that record and
 * choose_tactic picks a tactic from it, while current_tactic reads an earlier choice back from
 * disk and falls back to the first stored first-team tactic. The helpers at the top build tactics
 * and match rows from the same nested lists of codes, so a shape can be played against itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "support/scratch.hpp"

namespace fmk::diagnosis {
namespace {

using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// The defaults make a first-team tactic, as team_slot 0 marks the first team. team_slot is a Json
// so that tests can also pass text or null, the forms a stored file may hold.
Json tactic(const std::string& name, const std::vector<std::vector<std::string>>& slots, Json team_slot = 0) {
  Json t = {{"name", name}, {"team_slot", team_slot}, {"slots", Json::array()}};
  for (const auto& codes : slots) {
    Json entries = Json::array();
    for (const auto& c : codes) entries.push_back({{"bit", 0}, {"code", c}, {"status", "verified"}});
    t["slots"].push_back({{"in_possession_position_codes", entries}});
  }
  return t;
}

// Used both as tactic slots and as starters, so a match played in its own shape scores a full 11.
// The two shapes have GK, DL, two DC, DR, two MC and one ST in common, which leaves a clear winner
// for either line-up.
const std::vector<std::vector<std::string>> k442 = {{"GK"}, {"DL"}, {"DC"}, {"DC"}, {"DR"}, {"ML"},
                                                    {"MC"}, {"MC"}, {"MR"}, {"ST"}, {"ST"}};
const std::vector<std::vector<std::string>> k433 = {{"GK"}, {"DL"}, {"DC"}, {"DC"}, {"DR"}, {"DM"},
                                                    {"MC"}, {"MC"}, {"AML"}, {"AMR"}, {"ST"}};

// Starters of one match as slot-join rows.
void add_match(Json& join, const std::string& key, const std::vector<std::vector<std::string>>& starters) {
  for (const auto& codes : starters)
    join["match_assignments"].push_back({{"match_key", key}, {"started", true}, {"position_codes", codes}});
}

Json join_of(const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& matches) {
  Json join = {{"match_assignments", Json::array()}};
  for (const auto& [key, starters] : matches) add_match(join, key, starters);
  return join;
}

TEST(TacticShape, LabelsSortCodesDropUnusableOnesAndFoldSides) {
  Json t = {{"slots",
             {{{"in_possession_position_codes", {{{"code", "DM"}}, {{"code", "DC"}}}}},
              {{"in_possession_position_codes", {{{"code", "UNKNOWN(63)"}}, {{"code", ""}}}}},
              {{"in_possession_position_codes", {{{"code", "dcl"}}}}},
              Json::object()}}};
  // Side letters fold away, so "dcl" becomes DC, and a slot with several codes joins them in
  // sorted order. A slot left without a usable code still counts, as "?", which keeps the number
  // of slots intact. The labels are sorted too, so slot order does not affect whether two tactics
  // share a shape.
  EXPECT_EQ(tactic_shape(t), (std::vector<std::string>{"?", "?", "DC", "DC|DM"}));
}

TEST(TacticShape, StartersNeedAStartAndCodesAndGroupByKeyText) {
  Json join = {{"match_assignments",
                {{{"match_key", 7}, {"started", true}, {"position_codes", {"dcr", "DM"}}},
                 {{"match_key", "7"}, {"started", true}, {"position_codes", {"ST"}}},
                 {{"match_key", "7"}, {"started", false}, {"position_codes", {"MC"}}},
                 {{"match_key", "8"}, {"started", true}, {"position_codes", Json::array()}},
                 {{"match_key", "8"}, {"started", true}}}}};
  auto starters = match_starters(join);
  // Key 7 as a number and "7" as text are one match. Both rows of match 8 lack codes, so that
  // match gets no entry at all, not an empty one.
  ASSERT_EQ(starters.size(), 1u);
  ASSERT_EQ(starters["7"].size(), 2u);
  EXPECT_EQ(starters["7"][0], (StarterCodes{"DC", "DM"}));
}

TEST(TacticShape, FitIsAMaximumMatchingNotAGreedyOne) {
  // Placing the versatile starter first on DC would leave the pure centre-back without a slot.
  EXPECT_EQ(match_fit({{"DC", "DM"}, {"DC"}}, {{"DC"}, {"DM"}}), 2);
  // A slot takes one starter and a starter one slot: two of the three strikers are placed, the
  // third finds no slot and GK stays open.
  EXPECT_EQ(match_fit({{"ST"}, {"ST"}, {"ST"}}, {{"ST"}, {"ST"}, {"GK"}}), 2);
  EXPECT_EQ(match_fit({}, {{"GK"}}), 0);
}

TEST(TacticUsage, CopiesOfOneShapeFormOneGroupAndTheFirstCopyIsChosen) {
  Json tactics = {tactic("4-4-2 Attack", k442), tactic("4-3-3", k433), tactic("4-4-2 Cautious", k442)};
  // The mentality is not part of the shape, so this copy must still land in the group of the first
  // tactic.
  tactics[2]["mentality"] = {{"raw", 2}, {"label", "CAUTIOUS"}};
  Json join = join_of({{"m1", k442}, {"m2", k442}, {"m3", k433}});
  Json usage = tactic_usage(join, tactics);
  EXPECT_EQ(usage["status"], "proxy");
  ASSERT_EQ(usage["shape_groups"].size(), 2u);
  const Json& g0 = usage["shape_groups"][0];
  EXPECT_EQ(g0["tactic_indexes"], Json({0, 2}));
  EXPECT_EQ(g0["tactics"], Json({"4-4-2 Attack", "4-4-2 Cautious"}));
  EXPECT_EQ(g0["matches"], 2);
  // Two of three matches, rounded to three decimals. The indexes in tactic_indexes point into the
  // tactics list, so that list must keep its order between tactic_usage and choose_tactic.
  EXPECT_EQ(g0["share"], 0.667);
  EXPECT_EQ(g0["mean_fit"], 11.0);
  EXPECT_EQ(g0["last_match"], "m2");
  EXPECT_EQ(usage["season_group"], 0);
  EXPECT_EQ(usage["recent_group"], 0);

  auto [chosen, choice] = choose_tactic(tactics, usage);
  ASSERT_FALSE(chosen.is_null());
  EXPECT_EQ(chosen["name"], "4-4-2 Attack");
  // Comparing the dumped text also pins the key order, which comparing parsed values need not do.
  EXPECT_EQ(choice.dump(),
            R"({"choice":"most_played_shape","tactic":"4-4-2 Attack","shape_group":0,)"
            R"("copies_with_same_shape":["4-4-2 Attack","4-4-2 Cautious"],)"
            R"("reason":"most-played shape; several stored copies share it and the save does not say which one was used"})");

  // The same matches with one copy per shape: the reason then drops its remark about several
  // copies.
  Json single = {tactic("4-4-2", k442), tactic("4-3-3", k433)};
  EXPECT_EQ(choose_tactic(single, tactic_usage(join, single)).second["reason"], "most-played shape");
}

TEST(TacticUsage, AMatchFittingTwoShapesEquallyCountsForNoGroup) {
  // The tactics differ only in their third slot, and the match has no starter for it. Each shape
  // is filled by two starters, so nothing separates them.
  Json tactics = {tactic("A", {{"GK"}, {"DC"}, {"ST"}}), tactic("B", {{"GK"}, {"DC"}, {"MC"}})};
  Json usage = tactic_usage(join_of({{"m1", {{"GK"}, {"DC"}}}}), tactics);
  const Json& m = usage["matches"][0];
  EXPECT_EQ(m["best_fit"], 2);
  EXPECT_EQ(m["best_groups"], Json({0, 1}));
  EXPECT_TRUE(m["group"].is_null());
  EXPECT_EQ(m["status"], "tied_between_shapes");
  EXPECT_EQ(usage["shape_groups"][0]["matches"], 0);
  EXPECT_TRUE(usage["shape_groups"][0]["mean_fit"].is_null());
  EXPECT_TRUE(usage["shape_groups"][0]["last_match"].is_null());
  // share is 0.0 because there was a match to divide by, while mean_fit and last_match are null
  // because the group has no match of its own.
  EXPECT_EQ(usage["shape_groups"][0]["share"], 0.0);
  EXPECT_TRUE(usage["season_group"].is_null());
  EXPECT_TRUE(usage["recent_group"].is_null());
}

TEST(TacticUsage, EvenSeasonHasNoSeasonGroupAndTheRecentTieGoesToTheFirstSeen) {
  Json tactics = {tactic("A", k442), tactic("B", k433)};
  // Three matches in each shape.
  Json join = join_of({{"1", k442}, {"2", k433}, {"3", k442}, {"4", k433}, {"5", k433}, {"6", k442}});
  Json usage = tactic_usage(join, tactics);
  EXPECT_EQ(usage["shape_groups"][0]["matches"], 3);
  EXPECT_EQ(usage["shape_groups"][1]["matches"], 3);
  EXPECT_TRUE(usage["season_group"].is_null());
  // Last five: 2 B, 3 A, 4 B, 5 B, 6 A -> B 3, A 2.
  EXPECT_EQ(usage["recent_group"], 1);
  // The choice follows the season group alone. B leads the last five matches here, yet the even
  // season falls back to the first stored tactic, A.
  auto [chosen, choice] = choose_tactic(tactics, usage);
  EXPECT_EQ(chosen["name"], "A");
  EXPECT_EQ(choice["choice"], "first_stored");
  EXPECT_EQ(choice["reason"], "no single most-played shape could be inferred from the matches");

  // Last five with two each and one tie: 3 B, 4 A, 5 (tied), 6 A, 7 B -> B seen first.
  Json tied = join_of({{"1", k442}, {"2", k442}, {"3", k433}, {"4", k442}, {"6", k442}, {"7", k433}});
  // Match 5 is added last but shows up at index 4 below, so the matches are put in key order
  // before the last five are taken. A lone goalkeeper fits both shapes equally.
  add_match(tied, "5", {{"GK"}});
  Json u2 = tactic_usage(tied, tactics);
  EXPECT_EQ(u2["matches"][4]["status"], "tied_between_shapes");
  EXPECT_EQ(u2["recent_group"], 1);
  // Over the season A has matches 1, 2, 4 and 6 against 3 and 7 for B. The tied match still takes
  // one of the five recent places, although it votes for neither.
  EXPECT_EQ(u2["season_group"], 0);
  EXPECT_EQ(u2["recent_matches"], 5);
}

TEST(TacticUsage, NoTacticGivesTheUnavailableRecordAndNoChoice) {
  Json usage = tactic_usage(join_of({{"m1", k442}}), Json::array());
  // The record is complete even without tactics: it names its source and reason and has an empty
  // match list, though a match was passed in.
  EXPECT_EQ(usage.dump(),
            R"({"status":"unavailable","source_type":"OBSERVED_FM27","source":"match starters' decoded position bits )"
            R"((match_positions.csv, start rule config/vantor_slot_join.json) matched to each saved tactic's )"
            R"(in-possession slot position codes","reason":"no saved tactic for the managed team","matches":[]})");
  auto [chosen, choice] = choose_tactic(Json::array(), usage);
  EXPECT_TRUE(chosen.is_null());
  EXPECT_EQ(choice.dump(), R"({"choice":"none","tactic":null,"reason":"no saved tactic"})");
}

// Writes the two files current_tactic reads. Each test gets a new fixture object and so an empty
// folder; a file that a test does not write is a missing file.
class CurrentTacticTest : public ::testing::Test {
 protected:
  void write_tactics(const Json& list) { write_text(dir / "tactics.json", Json({{"tactics", list}}).dump()); }
  void write_choice(const Json& choice) {
    write_text(dir / "diagnosis.json", Json({{"product", "VANTOR"}, {"tactic_choice", choice}}).dump());
  }
  ScratchDir dir;
};

TEST_F(CurrentTacticTest, StoredChoiceWinsOnlyWhenItNamesAFirstTeamTactic) {
  // The reserve tactic comes first, so taking the first entry without looking at team_slot would
  // go wrong. "0.0" as text and null both count as the first team.
  write_tactics({tactic("Reserves", k442, 1), tactic("Main", k442, "0.0"), tactic("Alt", k433, nullptr)});
  Json stored = {{"choice", "most_played_shape"}, {"tactic", "Alt"}, {"shape_group", 1},
                 {"copies_with_same_shape", {"Alt"}}, {"reason", "most-played shape"}};
  write_choice(stored);
  auto [t, c] = current_tactic(dir.path());
  ASSERT_FALSE(t.is_null());
  EXPECT_EQ(t["name"], "Alt");
  // A stored choice that holds is handed back unchanged, with all its keys.
  EXPECT_EQ(c, stored);

  struct Case {
    const char* label;
    Json choice;
  } cases[] = {
      {"gone from tactics.json", {{"choice", "most_played_shape"}, {"tactic", "Old"}}},
      {"a reserve tactic", {{"choice", "most_played_shape"}, {"tactic", "Reserves"}}},
      {"empty name", {{"choice", "first_stored"}, {"tactic", ""}}},
      {"null choice", nullptr},
  };
  // Every case falls back to Main and not to Reserves, although Reserves is stored earlier and one
  // of the cases names it.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    write_choice(k.choice);
    auto [tt, cc] = current_tactic(dir.path());
    ASSERT_FALSE(tt.is_null());
    EXPECT_EQ(tt["name"], "Main");
    EXPECT_EQ(cc.dump(), R"({"choice":"first_stored","tactic":"Main","reason":"no VANTOR tactic choice available; )"
                         R"(first stored first-team tactic"})");
  }
  // A diagnosis file that cannot be parsed is treated like one without a choice, since the tactic
  // list alone is enough to answer.
  write_text(dir / "diagnosis.json", "{broken");
  EXPECT_EQ(current_tactic(dir.path()).first["name"], "Main");
}

TEST_F(CurrentTacticTest, MissingInputsNeverFailButABrokenTacticsFileDoes) {
  auto [none, c] = current_tactic(dir.path());
  EXPECT_TRUE(none.is_null());
  EXPECT_EQ(c["choice"], "none");
  EXPECT_EQ(c["reason"], "no saved first-team tactic");

  Json youth = Json::array({tactic("Youth", k442, 2)});
  EXPECT_TRUE(current_tactic(dir.path(), &youth).first.is_null());
  // No tactics.json exists yet, so the name can only come from the list passed in.
  Json given = Json::array({tactic("Given", k442)});
  EXPECT_EQ(current_tactic(dir.path(), &given).first["name"], "Given");

  // Here the tactic list itself is damaged. Answering "no saved tactic" would hide that, so it
  // raises, unlike a broken diagnosis file.
  write_text(dir / "tactics.json", "{not json");
  EXPECT_THROW(current_tactic(dir.path()), ValueError);
}

}  // namespace
}  // namespace fmk::diagnosis
