/*
 * Writes small CSV tables into a scratch run folder, has build_evidence read them, and checks both
 * the JSON record it returns and the Markdown it fills in through its second argument. The main
 * tables describe one match from both sides, with one side over the shots limit, so a single bad
 * value can be followed to the other side's row, the counts and the reasons given. Other rows
 * provide repeated fixtures and values that the search over the reader records should find or pass
 * over. The last test goes through run, which leaves both results as files in the same folder.
 */
#include "fm_kestry/scripts/match_stats_evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/json.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::scripts::match_stats_evidence {
namespace {

namespace fs = std::filesystem;
using fmk::testing::ScratchInstall;

class MatchStatsEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.copy_config({"match_stats_plausibility.json"}); }

  // Match 1 of the first target, with the opponent's side over the shots limit (50) and the managed
  // side carrying it as shots against; an unrelated match; fixtures with a key listed twice.
  void write_tables() {
    const std::vector<std::string> stats_cols{
        "match_key", "_record_key", "date", "competition_id", "team_id", "opponent_team_id", "venue",
        "goals_for", "goals_against", "shots", "shots_on_target", "shots_against", "shots_on_target_against",
        "shots_status", "shots_against_status", "reader_record_json"};
    // Pairs values with columns by position and without a range check, so a row needs a value for
    // each of the sixteen columns, in their order.
    auto stat = [&](std::vector<std::string> v) {
      Json row = Json::object();
      for (size_t i = 0; i < stats_cols.size(); ++i) row[stats_cols[i]] = v[i];
      return row;
    };
    // The M1 rows mirror each other: team 100 has 12 shots and 60 against, team 1477 has 60 and
    // 12. The reader records hold 80.0, 81 and 59 for the search by value, and one cell is not
    // JSON.
    write_csv(dir_ / "team_match_stats.csv", stats_cols,
              {stat({"M1", "R1", "2026-08-16", "224", "100", "1477", "home", "2", "1", "12", "5", "60", "4",
                     "save_consistent", "save_consistent",
                     R"({"totals": {"shots": 12, "passes_attempted": 80.0, "fouls_made": 81}})"}),
               stat({"M1", "R1", "2026-08-16", "224", "1477", "100", "away", "1", "2", "60", "4", "12", "5",
                     "save_consistent", "save_consistent", "not json"}),
               stat({"M2", "R2", "2026-09-01", "224", "100", "200", "home", "1", "1", "10", "3", "9", "2",
                     "save_consistent", "save_consistent", R"({"totals": {"shots": 59}})"})});
    // The 120 percent stands only in this table; the match statistics above have no such column.
    write_csv(dir_ / "team_matches.csv", {"match_key", "date", "competition_id", "team_id", "pass_completion_pct"},
              {Json{{"match_key", "M1"}, {"date", "2026-08-16"}, {"competition_id", "224"}, {"team_id", "100"},
                    {"pass_completion_pct", "120"}}});
    const std::vector<std::string> fx_cols{"match_key", "date", "competition_id", "home_team_id", "away_team_id",
                                           "home_goals", "away_goals"};
    auto fx = [&](std::vector<std::string> v) {
      Json row = Json::object();
      for (size_t i = 0; i < fx_cols.size(); ++i) row[fx_cols[i]] = v[i];
      return row;
    };
    // M1 is repeated in full. M3 and M4 have different keys but the same day, competition and
    // teams, and M3 has no score.
    write_csv(dir_ / "fixtures.csv", fx_cols,
              {fx({"M1", "2026-08-16", "224", "100", "1477", "2", "1"}),
               fx({"M1", "2026-08-16", "224", "100", "1477", "2", "1"}),
               fx({"M3", "2026-10-01", "224", "100", "300", "", ""}),
               fx({"M4", "2026-10-01", "224", "100", "300", "1", "0"})});
  }

  // Declared before dir_, which is built from it.
  ScratchInstall scratch_;
  fs::path dir_ = scratch_ / "run";
};

TEST_F(MatchStatsEvidenceTest, WithoutTablesEverythingIsEmpty) {
  std::string md;
  const Json rec = build_evidence(dir_, md);
  EXPECT_EQ(rec.at("implausible_record_counts"), (Json{{"records", 0}, {"teams", 0}, {"competitions", 0}}));
  EXPECT_TRUE(rec.at("implausible_counts").empty());
  // The targets do not come from the tables: all three are listed, with empty rows, even when
  // there is nothing to read.
  ASSERT_EQ(rec.at("target_matches").size(), 3u);
  for (const Json& t : rec.at("target_matches")) {
    EXPECT_TRUE(t.at("team_rows").empty());
    EXPECT_EQ(t.at("same_match_seen_twice"), false);
  }
  EXPECT_TRUE(rec.at("records_with_target_values").empty());
  EXPECT_EQ(rec.at("duplicate_fixture_key_count"), 0);
  // The record holds a JSON false, while the text spells the flag with a capital letter.
  EXPECT_NE(md.find("Same match appears twice by duplicate fixture key: **False**."), std::string::npos);
}

TEST_F(MatchStatsEvidenceTest, ARecordKeyRepeatsOnlyWhenOneSideCarriesItTwice) {
  const std::vector<std::string> cols{"match_key", "_record_key", "date", "competition_id", "team_id",
                                      "opponent_team_id"};
  // Every row carries the same match and record key, so the cases differ only in which sides
  // appear and how often.
  auto row = [&](const char* team, const char* opponent) {
    return Json{{"match_key", "M1"}, {"_record_key", "R1"}, {"date", "2026-08-16"}, {"competition_id", "224"},
                {"team_id", team}, {"opponent_team_id", opponent}};
  };
  struct Case {
    std::vector<Json> rows;
    Json keys;
    bool seen_twice;
  } cases[] = {
      {{row("100", "1477"), row("1477", "100")}, Json::array(), false},
      {{row("100", "1477"), row("1477", "100"), row("1477", "100")}, Json::array({"R1"}), true},
  };
  for (const auto& c : cases) {
    write_csv(dir_ / "team_match_stats.csv", cols, c.rows);
    std::string md;
    // Copied by value, since a reference into the temporary record would dangle after this
    // statement. The first target is the match these rows describe.
    const Json target = build_evidence(dir_, md).at("target_matches")[0];
    EXPECT_EQ(target.at("duplicate_reader_record_keys"), c.keys) << c.rows.size();
    // This test writes no fixtures table, so the flag can come only from the repeat among the
    // match rows.
    EXPECT_EQ(target.at("same_match_seen_twice"), c.seen_twice) << c.rows.size();
  }
}

TEST_F(MatchStatsEvidenceTest, CountsTargetsDuplicatesAndTargetValues) {
  write_tables();
  std::string md;
  const Json rec = build_evidence(dir_, md);

  // Both marked rows share R1 in competition 224, which makes one record and two teams. M2 exports
  // 10 shots, under the limit of 50, and adds nothing.
  EXPECT_EQ(rec.at("implausible_record_counts"), (Json{{"records", 1}, {"teams", 2}, {"competitions", 1}}));
  const Json& counts = rec.at("implausible_counts");
  // A marked record loses every numeric value, so both sides count under shots.
  EXPECT_EQ(counts.at("shots"), (Json{{"values", 2}, {"matches", 1}, {"teams", 2}}));
  EXPECT_EQ(counts.at("record"), (Json{{"values", 2}, {"matches", 1}, {"teams", 2}}));
  // Flagged only in the team-match rows: counted from them.
  EXPECT_EQ(counts.at("pass_completion_pct"), (Json{{"values", 1}, {"matches", 1}, {"teams", 1}}));

  // By key only M1 repeats, since M3 and M4 differ. The identity takes in the score, so M4 with
  // 1-0 does not meet M3 there either.
  EXPECT_EQ(rec.at("duplicate_fixture_key_count"), 1);
  EXPECT_EQ(rec.at("duplicate_fixture_identity_count"), 1);
  // The fixture without a score joins its pair but not the full identity.
  EXPECT_EQ(rec.at("duplicate_fixture_pair_count"), 2);

  const Json& target = rec.at("target_matches")[0];
  EXPECT_EQ(target.at("opponent_team_id"), "1477");
  ASSERT_EQ(target.at("team_rows").size(), 2u);  // the managed side and the opponent's side
  // The rows keep the order of the table, which the indexes here rely on.
  const Json& ours = target.at("team_rows")[0];
  EXPECT_EQ(ours.at("team_id"), "100");
  EXPECT_EQ(ours.at("all_reader_fields").at("totals").at("fouls_made"), 81);
  // The exported cell is shown as it was written, still the text 60, although the row is marked;
  // the verdict stands apart under "implausible".
  EXPECT_EQ(ours.at("exported_stats").at("shots_against"), "60");
  EXPECT_FALSE(ours.at("exported_stats").contains("shots_status"));
  EXPECT_FALSE(ours.at("exported_stats").contains("reader_record_json"));
  // Reasons come from the guarded row at the same position.
  EXPECT_EQ(ours.at("implausible").at("shots_against"), "derived from implausible opponent team record 1477");
  EXPECT_TRUE(ours.at("implausible").contains("record"));
  const Json& theirs = target.at("team_rows")[1];
  EXPECT_EQ(theirs.at("team_id"), "1477");
  // The 60 shots break the limit in this row itself, whereas the other side's reason above points
  // here by team number.
  EXPECT_EQ(theirs.at("implausible").at("shots"), "shots exceeds per-team per-match maximum 50");
  // A reader record that does not decode becomes null and does not stop the evidence.
  EXPECT_TRUE(theirs.at("all_reader_fields").is_null());

  // True through the fixtures alone, as the lists of repeated match rows checked below are empty.
  EXPECT_EQ(target.at("same_match_seen_twice"), true);
  const Json& dups = target.at("duplicate_fixture_keys");
  // The one repeat of M1 is reported three ways: by key, by identity and by pair. The M3 and M4
  // pair has another opponent and is not listed under this target.
  ASSERT_EQ(dups.size(), 3u);
  EXPECT_EQ(dups[0].at("match_key"), "M1");
  EXPECT_EQ(dups[0].at("fixtures").size(), 2u);
  // Date, competition, home team, away team and both scores, joined by bars; the pair below leaves
  // out the scores.
  EXPECT_EQ(dups[1].at("fixture_identity"), "2026-08-16|224|100|1477|2|1");
  EXPECT_EQ(dups[2].at("date_competition_team_pair"), "2026-08-16|224|100|1477");
  // Both sides carry R1: that is one record, not a repeat.
  EXPECT_TRUE(target.at("duplicate_reader_record_keys").empty());
  EXPECT_TRUE(target.at("repeated_team_match_rows").empty());
  // Listed once, though two fixtures carry the key.
  EXPECT_EQ(target.at("candidate_fixture_keys"), Json::array({"M1"}));
  // The flag belongs to each target, so the repeat found for the first does not spread to the
  // next.
  EXPECT_EQ(rec.at("target_matches")[1].at("same_match_seen_twice"), false);

  // 80.0 matches 80; 81 does not; a record that does not decode is skipped.
  const Json& hits = rec.at("records_with_target_values");
  // The search reads the reader records and not the exported columns: M2 exports 10 shots but is
  // found through the 59 in its record. A hit lists only the fields that matched, so the 12 shots
  // beside the 80.0 are left out.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].at("matching_fields"), (Json{{"passes_attempted", 80.0}}));
  EXPECT_EQ(hits[1].at("matching_fields"), (Json{{"shots", 59}}));
  EXPECT_EQ(hits[1].at("record_key"), "R2");

  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins.
  EXPECT_EQ(md.rfind("# Match statistics evidence\n\nSource: imported local exports.", 0), 0u);
  EXPECT_NE(md.find("Implausible records: 1; teams: 2; competitions: 1.\n"), std::string::npos);
  // The columns after the name are values, matches and teams, the same figures as in the JSON
  // counts.
  EXPECT_NE(md.find("| `shots` | 2 | 1 | 2 |\n"), std::string::npos);
  EXPECT_NE(md.find("### 2026-08-16 · competition 224 · opponent 1477\n"
                    "Same match appears twice by duplicate fixture key: **True**.\n"),
            std::string::npos);
}

TEST_F(MatchStatsEvidenceTest, RunWritesBothFiles) {
  write_tables();
  std::ostringstream out;
  EXPECT_EQ(run(dir_, out), 0);
  // Only the path of the JSON file is announced, although the Markdown is written beside it.
  EXPECT_EQ(out.str(), "match-stats-evidence: " + (dir_ / "match_stats_evidence.json").string() + "\n");
  EXPECT_EQ(load_json_file(dir_ / "match_stats_evidence.json").at("schema_version"), 1);
  EXPECT_TRUE(fs::exists(dir_ / "match_stats_evidence.md"));
}

}  // namespace
}  // namespace fmk::scripts::match_stats_evidence
