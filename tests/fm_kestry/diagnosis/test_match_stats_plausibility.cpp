/*
 * These tests check the guard that closes team match rows whose statistics cannot be true. Rows
 * built by the helpers pass through guard_rows, either as JSON rows or as a CompactTable, together
 * with a set of limits. A row that breaks a limit gets a record status and reason, and its values
 * move to their _raw columns. The opponent's row in the same match then loses its against values,
 * because they mirror the rejected side. Other tests cover which rows need guarding at all, how
 * the limits are found, and the same spreading of a rejection to the managed team's rows.
 */
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"

namespace fmk::diagnosis {
namespace {

using testing::ScratchDir;

// Entries in extra are written over the four defaults, so a case can change a limit or add an
// optional one such as goals_per_team_match_max. The result is wrapped in a "limits" object,
// without which the guard throws a KeyError.
Json limits(Json extra = Json::object()) {
  Json l = {{"shots_per_team_match_max", 40},
            {"shots_on_target_per_team_match_max", 15},
            {"percentage_min", 0},
            {"percentage_max", 100}};
  for (auto it = extra.begin(); it != extra.end(); ++it) l[it.key()] = it.value();
  return Json{{"limits", l}};
}

// A team-side row with the statistics the checks read, each with its status.
Json team_side(int64_t team, int64_t opponent, const char* venue, Json stats) {
  // The fixture score is fixed at 2-0. A goals_for that differs from the score at the row's venue
  // is a breach of its own, so tests aimed at another check keep to 2 for the home side and 0 for
  // the away side.
  Json row = {{"match_key", "M1"},       {"_record_key", "1"},       {"date", "2026-09-01"},
              {"competition_id", 224},   {"team_id", team},          {"opponent_team_id", opponent},
              {"venue", venue},          {"home_goals", 2},          {"away_goals", 0},
              {"match_join_status", "matched"}};
  // Each statistic becomes four columns. The _raw and _reason columns start out null, so whatever
  // a test later finds in them was put there by the guard.
  for (auto it = stats.begin(); it != stats.end(); ++it) {
    row[it.key()] = it.value();
    row[it.key() + "_status"] = it.value().is_null() ? "unavailable" : "save_consistent";
    row[it.key() + "_raw"] = nullptr;
    row[it.key() + "_reason"] = nullptr;
  }
  return row;
}

// The two rows share the match key and name each other as opponent, 10 against 20, which is what
// lets the guard carry a rejection from one side to the other.
std::vector<Json> match_pair(Json home_stats, Json away_stats) {
  return {team_side(10, 20, "home", std::move(home_stats)), team_side(20, 10, "away", std::move(away_stats))};
}

// The home side's 45 shots break the limit of 40, and the away row repeats the same 45 as
// shots_against. Goals, shots on target and the other values stay within bounds, so the shots are
// the one cause of everything checked below.
TEST(PlausibilityGuard, TooManyShotsClosesBothSides) {
  const auto rows = match_pair({{"goals_for", 2}, {"goals_against", 0}, {"xg_for", 1.5}, {"xg_against", 0.3},
                                {"shots", 45}, {"shots_against", 10}, {"shots_on_target", 8},
                                {"shots_on_target_against", 3}, {"passes_attempted", 400}},
                               {{"goals_for", 0}, {"goals_against", 2}, {"xg_for", 0.3}, {"xg_against", 1.5},
                                {"shots", 10}, {"shots_against", 45}, {"shots_on_target", 3},
                                {"shots_on_target_against", 8}, {"passes_attempted", 300}});
  const Json config = limits();
  const auto out = guard_rows(rows, &config);
  ASSERT_EQ(out.size(), 2u);
  const Json& a = out[0];
  const Json& b = out[1];
  // A record reason is the field name, a colon and that field's own reason. The failing field
  // itself carries the text without the prefix.
  const std::string a_reason = "shots: shots exceeds per-team per-match maximum 40";
  EXPECT_EQ(a["record_status"], "implausible");
  EXPECT_EQ(a["record_reason"], a_reason);
  EXPECT_EQ(a["shots"], nullptr);
  EXPECT_EQ(a["shots_raw"], 45);
  EXPECT_EQ(a["shots_status"], "implausible");
  EXPECT_EQ(a["shots_reason"], "shots exceeds per-team per-match maximum 40");
  // Passes were plausible on their own, but one bad field closes the whole row. The value moves to
  // _raw, and the reason is that of the record, so a reader can trace it back to the shots.
  EXPECT_EQ(a["passes_attempted"], nullptr);
  EXPECT_EQ(a["passes_attempted_raw"], 400);
  EXPECT_EQ(a["passes_attempted_reason"], a_reason);
  // Identity values stay; the join status is a value like any other.
  for (const char* k : {"home_goals", "away_goals", "date", "team_id", "competition_id", "match_key"}) {
    EXPECT_EQ(a[k], rows[0][k]) << k;
  }
  EXPECT_EQ(a["match_join_status"], "implausible");

  EXPECT_EQ(b["record_status"], "implausible");
  // The away row fails by its own check, since the maximum of 40 holds for shots_against as well
  // as for shots.
  EXPECT_EQ(b["record_reason"], "shots_against: shots_against exceeds per-team per-match maximum 40");
  EXPECT_EQ(b["shots_raw"], 10);
  // Both sides are implausible here, so each one empties the other's against values. The derived
  // reason names the opposing team and replaces any earlier one: the away row's shots_against
  // broke the limit itself, yet ends up with the derived text.
  for (const char* f : {"shots_against", "shots_on_target_against", "goals_against", "xg_against"}) {
    EXPECT_EQ(a[std::string(f) + "_reason"], "derived from implausible opponent team record 20") << f;
    EXPECT_EQ(b[std::string(f) + "_reason"], "derived from implausible opponent team record 10") << f;
    EXPECT_EQ(a[f], nullptr);
    EXPECT_EQ(b[f], nullptr);
  }
  EXPECT_EQ(b["shots_against_raw"], 45);
  // The input rows are not touched.
  EXPECT_EQ(rows[0]["shots"], 45);
  EXPECT_FALSE(rows[0].contains("record_status"));
}

TEST(PlausibilityGuard, ShotsOnTargetAgainstShotsReplacesTheLimitReason) {
  // The 16 shots on target break two rules at once, the maximum of 15 and the 10 shots taken. Just
  // the second reason is expected, so a field holds one reason and the comparison with shots has
  // the last word. The away row shows the same for the against pair.
  const auto rows = match_pair({{"shots", 10}, {"shots_on_target", 16}, {"shots_against", 5}},
                               {{"shots", 5}, {"shots_against", 10}, {"shots_on_target_against", 16}});
  const Json config = limits();
  const auto out = guard_rows(rows, &config);
  EXPECT_EQ(out[0]["record_reason"], "shots_on_target: shots_on_target exceeds shots");
  EXPECT_EQ(out[1]["record_reason"], "shots_on_target_against: shots_on_target_against exceeds shots_against");
  EXPECT_EQ(out[0]["shots_on_target_raw"], 16);
}

TEST(PlausibilityGuard, SingleRowChecks) {
  struct Case {
    const char* name;
    Json row;  // merged over a plain home row
    Json extra_limits;
    // Handed to guard_rows as its third argument. The two pass completion cases differ in this
    // flag alone: 120.5 is let through when it is false and rejected when it is true.
    bool derived;
    const char* reason;  // the record reason, empty when the row passes
  };
  // Where a case aims at a goals limit, home_goals is raised along with goals_for, so that the
  // fixture score check does not add a second reason. Without a configured limit, 16 goals fail
  // against a default of 15. Saves are summed before the comparison: 3 held and 2 tipped make 5,
  // more than the 4 shots faced. For "AWAY" the goals_for of 0 is held against away_goals, which
  // is 0 too, so the row passes.
  const std::vector<Case> cases = {
      {"possession above 100", {{"possession_pct", 130}}, {}, false, "possession_pct: possession_pct is outside 0\u2013100"},
      {"possession at the bound", {{"possession_pct", 100}}, {}, false, ""},
      {"configured goals limit", {{"goals_for", 13}, {"home_goals", 13}}, {{"goals_per_team_match_max", 12}}, false,
       "goals_for: goals exceed per-team per-match maximum 12"},
      {"default goals limit", {{"goals_for", 16}, {"home_goals", 16}}, {}, false,
       "goals_for: goals exceed per-team per-match maximum 15"},
      {"goals column of player rows", {{"goals", 3}, {"assists", 4}, {"venue", "neutral"}}, {}, false,
       "assists: assists exceed goals in the same record"},
      {"score contradicts the fixture", {{"goals_for", 3}}, {}, false,
       "goals_for: goals do not equal the known fixture score"},
      {"venue compared without case", {{"goals_for", 0}, {"venue", "AWAY"}}, {}, false, ""},
      {"fixture goals key wins", {{"goals_for", 3}, {"fixture_goals", 3}}, {}, false, ""},
      {"empty fixture goals give none", {{"goals_for", 3}, {"fixture_goals", ""}}, {}, false, ""},
      {"saves beyond shots faced", {{"saves_held", 3}, {"saves_tipped", 2}, {"shots_on_target_faced", 4}}, {}, false,
       "saves_held: total saves exceed shots on target faced"},
      {"saves without shots faced", {{"saves_held", 30}}, {}, false, ""},
      {"unreadable values are not checked", {{"shots", "many"}, {"possession_pct", "n/a"}}, {}, false, ""},
      {"pass completion only for derived rows", {{"pass_completion_pct", 120.5}}, {}, false, ""},
      {"pass completion in derived rows", {{"pass_completion_pct", 120.5}}, {}, true,
       "pass_completion_pct: pass_completion_pct is outside 0\u2013100"},
      {"reasons ordered by field name", {{"shots", 41}, {"possession_pct", -1}}, {}, false,
       "possession_pct: possession_pct is outside 0\u2013100; shots: shots exceeds per-team per-match maximum 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json row = team_side(10, 20, "home", Json::object());
    // Values of the case replace those of the plain row or are added as bare keys, without the
    // _status, _raw and _reason columns that team_side would give them. The guard has to cope with
    // rows lacking those columns.
    for (auto it = c.row.begin(); it != c.row.end(); ++it) row[it.key()] = it.value();
    // A {} in the case table makes a null Json, which is turned into an empty object here.
    const Json config = limits(c.extra_limits.is_null() ? Json::object() : c.extra_limits);
    const auto out = guard_rows(std::vector<Json>{row}, &config, c.derived);
    // A row that passes must come back equal as a whole, so even an added null record_status would
    // fail the test.
    if (*c.reason) {
      EXPECT_EQ(out[0]["record_reason"], c.reason);
    } else {
      EXPECT_EQ(out[0], row);
    }
  }
}

TEST(PlausibilityGuard, GuardingTwiceKeepsTheFirstOutcome) {
  auto rows = match_pair({{"shots", 45}, {"shots_against", 10}, {"goals_for", 2}, {"xg_for", 1.2}},
                         {{"shots", 10}, {"shots_against", 45}, {"goals_against", 2}, {"xg_against", 1.2}});
  rows[0]["xg_for_raw"] = 9.9;  // an earlier rejected value stays
  const Json config = limits();
  // The second run meets rows whose values are already null and whose originals sit in _raw. If it
  // copied values to _raw again, the 45 would be overwritten with null and the two results would
  // differ.
  const auto once = guard_rows(rows, &config);
  const auto twice = guard_rows(once, &config);
  EXPECT_EQ(once, twice);
  EXPECT_EQ(twice[0]["xg_for_raw"], 9.9);
  EXPECT_EQ(twice[0]["shots_raw"], 45);
}

// The same rows as a compact table with every column the guard writes, and as one without them
// (rows read back from a file): both give what the row-map guard gives.
TEST(PlausibilityGuard, CompactTablesMatchRowMaps) {
  // Rows of one shape, as a table holds them.
  const auto rows = match_pair({{"shots", 45}, {"shots_against", 10}, {"goals_for", 2}, {"goals_against", 0},
                                {"saves_held", 1}},
                               {{"shots", 10}, {"shots_against", 45}, {"goals_for", 0}, {"goals_against", 2},
                                {"saves_held", nullptr}});
  const Json config = limits();
  const auto expected = guard_rows(rows, &config);

  // Collects the keys of all rows in the order they are first seen, because the guard can give one
  // row a key that another lacks.
  auto columns_of = [](const std::vector<Json>& rs) {
    std::vector<std::string> cols;
    for (const auto& r : rs) {
      for (auto it = r.begin(); it != r.end(); ++it) {
        if (std::find(cols.begin(), cols.end(), it.key()) == cols.end()) cols.push_back(it.key());
      }
    }
    return cols;
  };
  // Key order differs between the two forms; compare as plain maps.
  auto without_nulls = [](const Json& row) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
      // A table has one set of columns for all its rows, so a cell that was never set may read as
      // null where the row map has no key at all. Dropping nulls on both sides evens this out.
      // Dumping and parsing again turns nested values into the plain type too.
      if (!it.value().is_null()) out[it.key()] = nlohmann::json::parse(it.value().dump());
    }
    return out;
  };
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "table with room" : "table widened by the guard");
    // The wide table takes its columns from the guarded rows and so already has places such as
    // record_status. The narrow one knows just the input columns, and the guard must add the rest
    // itself.
    CompactTable table(columns_of(wide ? expected : rows));
    for (const auto& r : rows) table.append_json_row(r);
    const CompactTable guarded = guard_rows(std::move(table), &config);
    ASSERT_EQ(guarded.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(without_nulls(guarded.row_json(i)), without_nulls(expected[i]));
  }
}

// Guarding only the rows rows_to_guard names gives each of them what guarding the whole table gives,
// and the whole table's guard changes no other row: a writer may hold just those rows.
TEST(PlausibilityGuard, RowsToGuardAreTheOnlyRowsTheGuardChanges) {
  // Goals follow the venue, 2 for home and 0 for away, to agree with the 2-0 fixture, and the
  // other values are harmless. That leaves the shots argument as the one thing that can make a row
  // implausible.
  auto side = [](const char* match, int64_t team, int64_t opponent, const char* venue, int64_t shots) {
    Json row = team_side(team, opponent, venue,
                         {{"shots", shots}, {"shots_against", nullptr}, {"goals_for", venue[0] == 'h' ? 2 : 0},
                          {"goals_against", venue[0] == 'h' ? 0 : 2}, {"xg_for", 1.0}, {"xg_against", 1.0}});
    row["match_key"] = match;
    return row;
  };
  // M1: home side implausible; M2: plausible; M3: away side implausible, its home side recorded twice
  // (the later one is the opponent); M4: implausible side without an opponent row.
  const std::vector<Json> rows = {side("M1", 10, 20, "home", 45), side("M1", 20, 10, "away", 9),
                                  side("M2", 30, 40, "home", 12), side("M2", 40, 30, "away", 8),
                                  side("M3", 50, 60, "home", 7),  side("M3", 60, 50, "away", 50),
                                  side("M3", 50, 60, "home", 6),  side("M4", 70, 80, "away", 41)};
  const Json config = limits();
  // The guard over the full list serves as the reference for both halves of the claim: the named
  // rows change in the same way, and the others do not change.
  const auto expected = guard_rows(rows, &config);
  // Tables with every column the guard writes, as a built table has.
  std::vector<std::string> cols;
  for (const auto& r : expected) {
    for (auto it = r.begin(); it != r.end(); ++it) {
      if (std::find(cols.begin(), cols.end(), it.key()) == cols.end()) cols.push_back(it.key());
    }
  }
  auto table_of = [&](const std::vector<size_t>& which) {
    CompactTable t(cols);
    for (size_t i : which) t.append_json_row(rows[i]);
    return t;
  };
  std::vector<size_t> all(rows.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<size_t> touched = rows_to_guard(table_of(all), &config);
  // Row 0 fails with 45 shots and brings in its opponent, row 1. Row 5 fails with 50 and brings in
  // row 6, the later home record of M3, but not row 4. Row 7 fails with 41 and stands alone. A
  // plausible opponent must be named too, since its against values are emptied.
  EXPECT_EQ(touched, (std::vector<size_t>{0, 1, 5, 6, 7}));
  // The smaller table still holds both sides of each affected pair, which is why the guard can
  // reach the same result without the remaining rows.
  const CompactTable guarded = guard_rows(table_of(touched), &config);
  ASSERT_EQ(guarded.size(), touched.size());
  for (size_t k = 0; k < touched.size(); ++k) {
    SCOPED_TRACE(touched[k]);
    const Json got = guarded.row_json(k);
    // Walks the keys of the expected row, so a column that exists merely because the table has it
    // for other rows is not compared.
    for (auto it = expected[touched[k]].begin(); it != expected[touched[k]].end(); ++it) {
      EXPECT_EQ(got[it.key()], it.value()) << it.key();
    }
  }
  // Rows 2 and 3 are the plausible match. Row 4 is the earlier home record of M3, which keeps its
  // values although its opponent is implausible.
  for (size_t i : {size_t{2}, size_t{3}, size_t{4}}) EXPECT_EQ(expected[i], rows[i]) << i;
}

TEST(PlausibilityGuard, ConfigurationErrorsAndInstalledFile) {
  const auto rows = match_pair({{"shots", 45}}, {{"shots", 1}});
  Json no_pct = limits();
  // The rows carry no percentage field, yet the missing bound must still raise an error. An
  // incomplete configuration is thus noticed whatever the data holds.
  no_pct["limits"].erase("percentage_max");
  try {
    guard_rows(rows, &no_pct);
    FAIL() << "expected a KeyError";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.text(), "'percentage_max'");
  }
  const Json no_limits = {{"other", 1}};
  EXPECT_THROW(guard_rows(rows, &no_limits), KeyError);

  ScratchDir dir;
  EXPECT_THROW(load_match_stats_plausibility_config(dir / "missing.json"), FileNotFoundError);

  // Without a configuration the file is read from the install root, whatever the working folder holds.
  testing::write_text(dir / "root" / "config" / "match_stats_plausibility.json",
                      R"({"limits": {"shots_per_team_match_max": 44, "shots_on_target_per_team_match_max": 20,
                          "percentage_min": 0, "percentage_max": 100}})");
  testing::write_text(dir / "cwd" / "config" / "match_stats_plausibility.json", R"({"limits": {}})");
  const auto old_cwd = fs::current_path();
  // The working folder and the install root belong to the whole process, so both have to be put
  // back before the test ends. The folder chosen here holds a file with empty limits, and reading
  // that one by mistake would end in a KeyError instead of a result.
  fs::current_path(dir / "cwd");
  paths::testing::set_install_root(dir / "root");
  std::vector<Json> out;
  // The catch block restores both settings before passing the exception on. Otherwise later tests
  // in the same process would run in the scratch folder. The assertion waits until after the
  // restoring for the same reason.
  try {
    out = guard_rows(rows);
  } catch (...) {
    paths::testing::reset();
    fs::current_path(old_cwd);
    throw;
  }
  paths::testing::reset();
  fs::current_path(old_cwd);
  // 45 shots exceed 44, a limit that appears just in the install root's file, so the number in the
  // text proves which file was read.
  EXPECT_EQ(out[0]["record_reason"], "shots: shots exceeds per-team per-match maximum 44");
}

// Uses the configuration from the build tree in place of limits(), so the test fails if the
// shipped limits become too loose for the planted 90 shots and 130 percent, or too tight for an
// ordinary row.
TEST(PlausibilityGuard, ShippedLimitsRejectPlantedValues) {
  const Json config = load_match_stats_plausibility_config(testing::build_root() / "config" /
                                                           "match_stats_plausibility.json");
  const auto rows = guard_rows(std::vector<Json>{team_side(10, 20, "home", {{"shots", 90}, {"possession_pct", 130}}),
                                team_side(20, 10, "away", {{"shots", 22}, {"shots_on_target", 9},
                                                           {"possession_pct", 48.5}})},
                               &config);
  EXPECT_EQ(rows[0]["record_status"], "implausible");
  // The away row passes on its own values. Having an implausible opponent does not by itself give
  // a row a record status.
  EXPECT_FALSE(rows[1].contains("record_status"));
}

TEST(PropagateImplausibleAgainst, EmptiesTheManagedTeamsAgainstValues) {
  const std::vector<Json> sides = {
      Json{{"match_key", "M1"}, {"team_id", 20}, {"opponent_team_id", 10}, {"record_status", "implausible"}},
      Json{{"match_key", "M1"}, {"team_id", 10}, {"opponent_team_id", 20}, {"record_status", nullptr}},
  };
  // The managed row names no opponent, so the rejected side has to be found through the match and
  // team in sides. Its fields also differ in what they bring along: one has a status, one an empty
  // reason, the others neither, and all four must end up alike.
  const Json managed = {{"match_key", "M1"},      {"team_id", 10},           {"goals_for", 1},
                        {"goals_against", 2},     {"goals_against_status", "save_consistent"},
                        {"xg_against", 1.4},      {"shots_against", 12},     {"shots_on_target_against", 5},
                        {"shots_against_reason", ""}};
  // No side is listed for M2, so this copy has to come back unchanged.
  Json other = managed;
  other["match_key"] = "M2";
  const auto out = propagate_implausible_against({managed, other}, sides);
  for (const char* f : {"goals_against", "xg_against", "shots_against", "shots_on_target_against"}) {
    EXPECT_EQ(out[0][f], nullptr) << f;
    EXPECT_EQ(out[0][std::string(f) + "_status"], "implausible") << f;
    // Unlike the reason guard_rows writes, this text does not end with the opponent's team id.
    EXPECT_EQ(out[0][std::string(f) + "_reason"], "derived from implausible opponent team record") << f;
    EXPECT_EQ(out[0][std::string(f) + "_raw"], managed[f]) << f;
  }
  EXPECT_EQ(out[0]["goals_for"], 1);
  EXPECT_EQ(out[1], other);
}

}  // namespace
}  // namespace fmk::diagnosis
