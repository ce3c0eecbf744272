/*
 * Exercises the comparison of two dated scout records of one role, from the small rules up to the
 * files it writes. Outcome limits, stat kinds, record reading and Markdown wording are checked by
 * direct calls, while the fixture lays out a whole run in a scratch folder. There the settings are
 * written first, then history records and, where values matter, an archive of two dated snapshots.
 * The review turns these into one JSON result, which is then handed to the writer for the JSON,
 * Markdown and lessons files. Because the writer adds to a lessons file in the same data folder,
 * the order of writes within a test matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/recruitment/history.hpp"
#include "fm_kestry/recruitment/review.hpp"
#include "support/archive_format.hpp"
#include "support/readable_text.hpp"
#include "support/scratch.hpp"

namespace fmk::recruitment {
namespace {

using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// Each setting sits in an object under "value", the shape review_settings reads. The defaults come
// back as limits in the fixture's tests: 270 minutes, 30 days, 5 points and 450 minutes for having
// barely played.
Json settings_doc(double min_minutes = 270, double min_days = 30, double delta = 5, double barely = 450) {
  return Json{{"review_min_minutes", {{"value", min_minutes}}},
              {"review_min_days", {{"value", min_days}}},
              {"outcome_delta", {{"value", delta}}},
              {"barely_played_minutes", {{"value", barely}}}};
}

// The review's records (save context, career index, history) that exist but cannot be read are named
// and read as the fallback; an absent one is simply absent.
TEST(ReadRecord, ADamagedRecordIsNamed) {
  const ScratchDir dir;
  const fs::path file = dir / "save_context.json";
  struct Case {
    const char* text;  // nullptr: no file
    bool named;
  };
  // A cut-off object and an empty file both count as damaged, since neither is a JSON document.
  // "{}" parses to the very value used as the fallback, so only the warnings can tell it from a
  // damaged file.
  for (const Case& c : {Case{nullptr, false}, Case{"{\"game_date\": ", true}, Case{"", true}, Case{"{}", false}}) {
    SCOPED_TRACE(c.text ? c.text : "absent");
    // Clears what the previous case wrote; removing a file that does not exist is no error, so the
    // first pass may run it too.
    fs::remove(file);
    if (c.text) write_text(file, c.text);
    // Made before the read and anew for each case, so the list taken below holds this case's
    // warnings alone.
    DamagedInputs damaged;
    EXPECT_EQ(_read_json(file, Json::object()), Json::object());
    const std::vector<std::string> warnings = damaged.warnings();
    ASSERT_EQ(warnings.size(), c.named ? 1u : 0u);
    if (c.named) {
      // rfind with position 0 can match only at the start of the text, so this is a prefix check.
      // What follows the bracket, the reason for the failure, is left open.
      EXPECT_EQ(warnings[0].rfind(file.string() + " could not be read (", 0), 0u) << warnings[0];
    }
  }
}

TEST(ClassifyOutcome, DeltaMinutesAndSpan) {
  // Fractions are cut, not rounded: 270.9 becomes 270, where rounding would give 271, and 30.5
  // becomes 30. The case below with exactly 270 minutes and 30 days relies on this.
  const ReviewSettings s = review_settings(settings_doc(270.9, 30.5, 5));
  EXPECT_EQ(s.min_minutes, 270);
  EXPECT_EQ(s.min_days, 30);
  struct Case {
    std::optional<double> delta, minutes, span;
    const char* outcome;
  };
  // The limits themselves count: a delta of 5 is IMPROVED, -5 is WORSE, and 270 minutes over 30
  // days is enough. The sample is judged ahead of the delta, so 20 points gained on 269 minutes or
  // over 29 days is still INSUFFICIENT_SAMPLE. A missing delta, minutes or span has the same
  // result.
  const std::vector<Case> cases{
      {5, 300, 40, "IMPROVED"},
      {-5, 300, 40, "WORSE"},
      {4.9, 300, 40, "NO_CLEAR_EFFECT"},
      {-4.9, 270, 30, "NO_CLEAR_EFFECT"},
      {20, 269, 40, "INSUFFICIENT_SAMPLE"},
      {20, 300, 29, "INSUFFICIENT_SAMPLE"},
      {std::nullopt, 300, 40, "INSUFFICIENT_SAMPLE"},
      {20, std::nullopt, 40, "INSUFFICIENT_SAMPLE"},
      {20, 300, std::nullopt, "INSUFFICIENT_SAMPLE"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_outcome(c.delta, c.minutes, c.span, s), c.outcome);
  // No limit is assumed for a setting that is left out: without outcome_delta the settings are
  // refused with KeyError.
  Json missing = settings_doc();
  missing.erase("outcome_delta");
  EXPECT_THROW(review_settings(missing), KeyError);
}

// The percentile is null on purpose of the signed-player check, which expects a reason in its
// place. The explanation "gate 10" for player 10 is the text that later turns up as evidence in
// the lessons file.
Json candidate(const std::string& id, Json minutes, Json score, const char* club = "Elsewhere") {
  return Json{{"player_id", id},          {"name", "Player " + id}, {"club", club},
              {"minutes", minutes},       {"performance_score", score},
              {"pool_percentile", nullptr}, {"recommendation", "MONITOR"},
              {"recommendation_explanation", Json::array({"gate " + id})}};
}

class ReviewRun : public ::testing::Test {
 protected:
  // Declared ahead of data and config because members are initialised in order of declaration and
  // both paths are built from it.
  ScratchDir dir;
  fs::path data = dir / "run";
  fs::path config = dir / "kestry_review.json";

  // Runs before each test of the fixture, so the limits in force are the defaults of settings_doc
  // unless a test writes the file again.
  void SetUp() override { write_json_file(config, settings_doc()); }

  // The role is stored in the document as well as suggested by the file name; the tests keep the
  // two in step. Dates are written YYYY-MM-DD.
  void record(const std::string& file, const char* role, const char* date, Json candidates) {
    write_json_file(data / "history" / file,
                    Json{{"game_date", date}, {"role", role}, {"candidates", std::move(candidates)}});
  }

  // Without a manifest it names none.json, which no test writes, so the run has no value archive.
  // The argument between role and manifest is the earliest date, left open here; the test of
  // malformed dates calls review directly to set it.
  Json run(std::optional<std::string> role = std::nullopt, std::optional<fs::path> manifest = std::nullopt) {
    return review(data, config, role, std::nullopt, manifest ? manifest : std::optional<fs::path>(dir / "none.json"));
  }

  // Two snapshots of a career managed by club 9: player 10 joins us, 11 stays away, 12 had no value.
  fs::path archive(const char* first, const char* last) {
    const fs::path root = dir / "career";
    // The first date carries a time and the last does not, yet both folders are named by the day
    // alone, so the time has to be dropped to find the tables. The third entry has no date and
    // adds nothing to the span.
    write_json_file(root / "manifest.json",
                    Json{{"snapshots", Json::array({{{"ingame_date", std::string(first) + "T00:00:00"}, {"managed_club_uid", 9}},
                                                    {{"ingame_date", last}, {"managed_club_uid", 9}},
                                                    {{"managed_club_uid", 9}}})}});
    // This older table starts with a byte order mark and names its columns uid and full_name,
    // where the later one has player_uid and name; both headers must be understood. Player 12
    // starts at 0, which allows no percentage, and 13 has no age, so he belongs to no age band.
    write_text(root / first / "players.csv",
               "\xEF\xBB\xBFuid,full_name,age,club_uid,club_name,transfer_value\n"
               "10,Ten,19,5,Five,1000\n11,Eleven,22,5,Five,2000\n12,Twelve,30,5,Five,0\n13,Thirteen,,5,Five,100\n");
    // From the first table to this one, 10 goes from 1000 to 1100 (+10%), 11 from 2000 to 2400
    // (+20%) and 13 from 100 to 90 (-10%). Only player 10 changes club, from 5 to the managed 9,
    // which makes him the one signing.
    write_text(root / last / "players.csv",
               "player_uid,name,age,club_uid,club_name,transfer_value\n"
               "10,Ten,20,9,Home,1100\n11,Eleven,23,5,Five,2400\n12,Twelve,31,5,Five,500\n13,Thirteen,,5,Five,90\n");
    // Player 10 has both a league and an overall row with different minutes, so a test can see
    // which one was read.
    write_text(root / last / "player_season_stats.csv",
               "player_uid,kind,minutes\n10,league,300\n10,overall,400\n11,cup,90\n");
    return root / "manifest.json";
  }
};

TEST_F(ReviewRun, NoHistory) {
  const Json r = run();
  EXPECT_EQ(r["review_possible"], false);
  EXPECT_EQ(r["status"], "no review possible yet");
  EXPECT_EQ(r["reason"], "no dated scout history records are available");
  EXPECT_EQ(r["records_compared"], Json::array());
  // The questions are still listed without history, each with the run's reason as its answer.
  for (const Json& q : r["questions"])
    EXPECT_EQ(q["answer"], "not evaluable: no dated scout history records are available");
  EXPECT_EQ(r["value_trend"]["snapshot_span"], nullptr);
  // The order of keys is part of the result: a Json that sorted its keys would put value_trend
  // after unreadable_history_records.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.back(), "unreadable_history_records");
}

TEST_F(ReviewRun, ChoosesTheRoleAndTheRecords) {
  record("scout_a_1.json", "a", "2026-08-01", Json::array({candidate("1", 100, 50)}));
  record("scout_a_2.json", "a", "2026-09-01", Json::array({candidate("1", 200, 52)}));
  record("scout_a_3.json", "a", "2026-10-01", Json::array({candidate("1", 600, 60)}));
  record("scout_b_1.json", "b", "2026-10-15", Json::array({candidate("2", 100, 50)}));
  record("scout_b_2.json", "b", "2026-11-01", Json::array({candidate("2", 500, 44), candidate("3", 10, 1)}));
  // A later role whose records share one game date does not qualify.
  record("scout_c_1.json", "c", "2026-12-01", Json::array({candidate("2", 1, 1)}));
  // Role c has the latest date of all, but two files of one day leave nothing to compare.
  record("scout_c_2.json", "c", "2026-12-01", Json::array({candidate("2", 1, 1)}));
  write_text(data / "history" / "scout_broken.json", "{nope");
  // A later record of the role whose date is of another kind is as unreadable as a broken one, never
  // passed over as undated.
  write_text(data / "history" / "scout_b_3.json", R"({"game_date": ["2026-12-15"], "role": "b", "candidates": []})");
  {
    // With no role asked for, b is chosen: it has two different dates and its latest, 1 November,
    // is after a's 1 October.
    const Json r = run();
    EXPECT_EQ(r["role"], "b");
    EXPECT_EQ(r["records_compared"], Json::array({"2026-10-15", "2026-11-01"}));
    // From 15 October to 1 November: 16 days to the 31st and one more.
    EXPECT_EQ(r["span_days"], 17);
    // Player 3 is in the later record alone, so there is no earlier score to compare and he gets
    // no outcome.
    ASSERT_EQ(r["outcomes"].size(), 1u);
    // 17 days is below the 30-day minimum.
    EXPECT_EQ(r["outcomes"][0]["outcome"], "INSUFFICIENT_SAMPLE");
    // 44 - 50 = -6 would pass the limit of 5 for WORSE. The delta is still reported although the
    // short span decides the outcome.
    EXPECT_EQ(r["outcomes"][0]["performance_score_delta"], -6.0);
    EXPECT_EQ(r["questions"][6]["answer"],
              "not evaluable: required transfer, tactical-fit, squad-baseline, financial, or expectation evidence is "
              "unavailable");
    // Listed in order of path: "scout_b_" comes before "scout_br" because the underscore sorts
    // ahead of the letter r.
    EXPECT_EQ(r["unreadable_history_records"], Json::array({(data / "history" / "scout_b_3.json").string(),
                                                            (data / "history" / "scout_broken.json").string()}));
  }
  {
    // Asking for a role overrides the choice made above. Of a's three dates the latest two are
    // compared: 30 days apart, exactly the minimum, with the score up from 52 to 60 and 400 more
    // minutes.
    const Json r = run("a");
    EXPECT_EQ(r["records_compared"], Json::array({"2026-09-01", "2026-10-01"}));
    EXPECT_EQ(r["status"], "review available");
    EXPECT_EQ(r["outcomes"][0]["outcome"], "IMPROVED");
    EXPECT_EQ(r["outcomes"][0]["confidence"], "MODELLED");
    EXPECT_EQ(r["questions"][6]["answer"], "not evaluable: no independent validation or controlled comparison");
    // All four outcomes are counted, those at zero included, and in this order.
    EXPECT_EQ(r["questions"][5]["evidence"],
              (Json{{"IMPROVED", 1}, {"NO_CLEAR_EFFECT", 0}, {"WORSE", 0}, {"INSUFFICIENT_SAMPLE", 0}}));
  }
  {
    // A same-day twin is never the previous record.
    record("scout_a_4.json", "a", "2026-10-01", Json::array({candidate("1", 700, 40)}));
    // The new file shares 1 October with scout_a_3.json and is taken as the current record, while
    // the previous one stays 1 September. The score now goes from 52 to 40, so the outcome turns
    // from IMPROVED to WORSE.
    const Json r = run("a");
    EXPECT_EQ(r["records_compared"], Json::array({"2026-09-01", "2026-10-01"}));
    EXPECT_EQ(r["outcomes"][0]["outcome"], "WORSE");
  }
  {
    // Role c can be asked for by name although it was passed over before; its two files of one day
    // count as a single dated record.
    const Json r = run("c");
    EXPECT_EQ(r["reason"], "only one dated scout record is available");
    EXPECT_EQ(r["role"], "c");
  }
}

TEST_F(ReviewRun, NoOverlapAndOneRecordPerRole) {
  record("scout_a_1.json", "a", "2026-08-01", Json::array({candidate("1", 100, 50)}));
  record("scout_b_1.json", "b", "2026-09-01", Json::array({candidate("2", 100, 50)}));
  {
    // Two roles with one record each are not compared with one another, so no role is named.
    const Json r = run();
    EXPECT_EQ(r["reason"], "only one dated scout record is available");
    EXPECT_EQ(r["role"], nullptr);
  }
  // Role b now has two dates, but player 2 is only in the first record and player 3 only in the
  // second.
  record("scout_b_2.json", "b", "2026-10-01", Json::array({candidate("3", 100, 50)}));
  const Json r = run();
  EXPECT_EQ(r["review_possible"], false);
  EXPECT_EQ(r["reason"], "no player identities overlap between the two scout records");
  EXPECT_EQ(r["questions"][5]["answer"],
            "not evaluable: required transfer, tactical-fit, squad-baseline, financial, or expectation evidence is "
            "unavailable");
}

TEST_F(ReviewRun, ArchiveValuesSigningsAndLessons) {
  // Both records fall on the archive's snapshot dates. Player 10 gains 500 minutes in 50 days and
  // drops from 60 to 50, enough minutes and days for a verdict.
  record("scout_a_1.json", "a", "2026-09-01", Json::array({candidate("10", 1000, 60)}));
  record("scout_a_2.json", "a", "2026-10-21", Json::array({candidate("10", 1500, 50)}));
  const fs::path manifest = archive("2026-09-01", "2026-10-21");
  const Json r = run(std::nullopt, manifest);
  const Json& trend = r["value_trend"];
  EXPECT_EQ(trend["snapshot_span"], "2026-09-01 to 2026-10-21 (50 days)");
  EXPECT_EQ(trend["conclusion_warning"], nullptr);
  ASSERT_EQ(trend["players"].size(), 3u);  // 12 started at 0
  EXPECT_EQ(trend["players"][0]["player_id"], "10");
  EXPECT_NEAR(trend["players"][0]["delta_pct"].get<double>(), 10.0, 1e-9);
  // Bands are looked up by name, so the checks do not depend on their order in the list.
  std::map<std::string, Json> bands;
  for (const Json& b : trend["age_bands"]) bands[b["age_band"]] = b;
  // Player 10 is 19 and then 20, player 11 is 22 and then 23. Both stay in one band, so these
  // counts do not show which snapshot gives the age.
  EXPECT_EQ(bands["under_21"]["n"], 1);
  EXPECT_EQ(bands["21_24"]["n"], 1);
  EXPECT_NEAR(bands["21_24"]["median_delta_pct"].get<double>(), 20.0, 1e-9);
  // A band without players is kept, with the reason instead of a median. Player 12 would be in
  // 30_plus, but his starting value of 0 leaves him out.
  EXPECT_EQ(bands["25_29"]["reason"], "no matched players with transfer values at both snapshots");
  EXPECT_EQ(bands["30_plus"]["n"], 0);
  EXPECT_EQ(r["questions"][3]["answer"], "display-only trend available; transfer-value status is unconfirmed");
  // Player 10 joined us: 500 minutes gained over 50 days and ten points worse.
  ASSERT_EQ(r["signed_players"].size(), 1u);
  const Json& s = r["signed_players"][0];
  EXPECT_EQ(s["minutes_for_us"], 400.0);  // the overall row wins over the league row
  EXPECT_EQ(s["outcome"], "WORSE");
  EXPECT_EQ(s["recommendation_previous"], "MONITOR");
  EXPECT_EQ(s["pool_percentile_reason"], "no explicit aggregate league-pool percentile is present in the scout history");
  ASSERT_EQ(r["lessons_draft"].size(), 1u);
  EXPECT_EQ(r["lessons_draft"][0]["suggested_failure_class"], "sample size");  // 400 < 450, also when WORSE

  // The Markdown and the lessons file; a second write adds no second block.
  const ReviewWrite w = write_review(r, data);
  EXPECT_TRUE(w.lessons_appended);
  const std::string md = read_text(w.md_path);
  EXPECT_NE(md.find("| 21-24 | 1 | 20.00% | unconfirmed |"), std::string::npos) << md;
  // The name here is the scout record's, "Player 10". The lessons below head the same signing with
  // "Ten", the name in the archive's table.
  EXPECT_NE(md.find("| Player 10 | 1500 | -10 | monitor → monitor | worse |"), std::string::npos) << md;
  const std::string lessons = read_text(data / "lessons_draft.md");
  EXPECT_NE(lessons.find("Records compared: a 2026-09-01 to 2026-10-21\n"), std::string::npos) << lessons;
  EXPECT_NE(lessons.find("### Ten\n- Recommendation: MONITOR\n- Evidence used: gate 10\n"), std::string::npos);
  // The same review is recognised on the second write, and the lessons text must come out
  // unchanged to the last character.
  EXPECT_FALSE(write_review(r, data).lessons_appended);
  EXPECT_EQ(read_text(data / "lessons_draft.md"), lessons);

  // Written with its players made one at a time, as the command writes it, the file is the same.
  const std::string whole = read_text(w.json_path);
  // This form does not hold its player list, which is why the place for it is empty. The text of
  // the first JSON file had to be read beforehand, because write_review puts this one at the same
  // path.
  const ReviewRecord kept = review_record(data, config, std::nullopt, std::nullopt, manifest);
  EXPECT_TRUE(kept.players_place().empty());
  write_review(kept, data);
  EXPECT_EQ(read_text(w.json_path), whole);
}

// An archive kept across the change of format: older date folders hold plain tables, newer ones
// compressed tables; the review reads the same values whichever form a folder has.
TEST_F(ReviewRun, PlainAndCompressedSnapshotFoldersReadAlike) {
  record("scout_a_1.json", "a", "2026-09-01", Json::array({candidate("10", 1000, 60)}));
  record("scout_a_2.json", "a", "2026-10-21", Json::array({candidate("10", 1500, 50)}));
  const fs::path manifest = archive("2026-09-01", "2026-10-21");
  // The result from plain tables is the yardstick; the count below makes sure it is not two empty
  // lists that agree.
  const Json plain = run(std::nullopt, manifest);
  ASSERT_EQ(plain["value_trend"]["players"].size(), 3u);
  // The folders are compressed one after the other, newest first. The first pass therefore reads a
  // mixed archive, with the older folder still plain, and the second pass one that is compressed
  // throughout.
  for (const char* folder : {"2026-10-21", "2026-09-01"}) {
    SCOPED_TRACE(folder);
    fmk::testing::compress_archived_tables(manifest.parent_path() / folder);
    // With the plain table gone, equal results can come only from the compressed one.
    EXPECT_FALSE(fs::exists(manifest.parent_path() / folder / "players.csv"));
    const Json r = run(std::nullopt, manifest);
    EXPECT_EQ(r["value_trend"], plain["value_trend"]);
    EXPECT_EQ(r["signed_players"], plain["signed_players"]);
  }
}

// A role or date that names nothing is a mistake in the call, refused before anything is read.
TEST_F(ReviewRun, UnknownRoleOrMalformedDateIsRefusedListingTheChoices) {
  record("scout_a_1.json", "a", "2026-08-01", Json::array({candidate("1", 100, 50)}));
  record("scout_b_1.json", "b", "2026-08-01", Json::array({candidate("1", 100, 50)}));
  struct Case {
    std::optional<std::string> role, since;
    const char* says;
  };
  const Case cases[] = {
      {"no_such_role", std::nullopt, "unknown role 'no_such_role'; the roles with scout history are: a, b"},
      {std::nullopt, "not-a-date", "--since must be a game date written YYYY-MM-DD, not 'not-a-date'"},
      {std::nullopt, "14/01/2027", "not '14/01/2027'"},
  };
  for (const Case& c : cases) {
    try {
      review(data, config, c.role, c.since, dir / "none.json");
      // Reached only if no error was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.says;
    } catch (const Error& e) {
      EXPECT_NE(e.text().find(c.says), std::string::npos) << e.text();
    }
  }
  // The counterpart to the refusals: a known role with a well-formed date goes through, even with
  // a single record to look at.
  EXPECT_EQ(review(data, config, "a", "2026-07-01", dir / "none.json")["role"], "a");
}

TEST(StatKind, CaseFoldedAfterTheLastDot) {
  // Only the text after the last dot counts, in lower case: "fm.SeasonStatKind.League" has two
  // dots and gives "league". Empty text stays empty.
  const std::pair<const char*, const char*> cases[] = {{"overall", "overall"},
                                                       {"Overall", "overall"},
                                                       {"SeasonStatKind.OVERALL", "overall"},
                                                       {"fm.SeasonStatKind.League", "league"},
                                                       {"CUP", "cup"},
                                                       {"", ""}};
  for (const auto& [kind, expected] : cases) EXPECT_EQ(stat_kind(kind), expected) << kind;
}

TEST_F(ReviewRun, SignedPlayersMinutesWhateverTheKindSpelling) {
  record("scout_a_1.json", "a", "2026-09-01", Json::array({candidate("10", 1000, 60)}));
  record("scout_a_2.json", "a", "2026-10-21", Json::array({candidate("10", 1500, 50)}));
  const fs::path manifest = archive("2026-09-01", "2026-10-21");
  // The overall row is used whether it comes before or after the league row and however it is
  // spelt. The last table has no overall row, and then the league's 300 minutes stand.
  const std::pair<const char*, double> cases[] = {
      {"player_uid,kind,minutes\n10,SeasonStatKind.LEAGUE,300\n10,SeasonStatKind.OVERALL,1559\n", 1559.0},
      {"player_uid,kind,minutes\n10,Overall,1559\n10,League,300\n", 1559.0},
      {"player_uid,kind,minutes\n10,League,300\n", 300.0}};
  for (const auto& [stats, minutes] : cases) {
    write_text(manifest.parent_path() / "2026-10-21" / "player_season_stats.csv", stats);
    const Json r = run(std::nullopt, manifest);
    ASSERT_EQ(r["signed_players"].size(), 1u);
    EXPECT_EQ(r["signed_players"][0]["minutes_for_us"], minutes) << stats;
  }
}

TEST_F(ReviewRun, ShortArchiveWarnsWithItsRealSpanAndUnreadableLessonsAreLeft) {
  const fs::path manifest = archive("2026-09-01", "2026-09-11");
  // A single scout record, dated as the later snapshot: the signing can be seen in the archive,
  // but there is no earlier score to judge him by.
  record("scout_a_1.json", "a", "2026-09-11", Json::array({candidate("10", 1000, 60)}));
  const Json r = run(std::nullopt, manifest);
  EXPECT_EQ(r["value_trend"]["conclusion_warning"], "10 days is too short for conclusions");
  // Without a comparison the outcome cannot be judged; the signed player barely played.
  ASSERT_EQ(r["signed_players"].size(), 1u);
  EXPECT_EQ(r["signed_players"][0]["outcome"], "INSUFFICIENT_SAMPLE");
  // His 400 minutes in the archive are below the 450 of barely_played_minutes, so a lesson is
  // drafted even without a verdict.
  ASSERT_EQ(r["lessons_draft"].size(), 1u);
  const std::string md = render_review_md(r);
  EXPECT_TRUE(md.ends_with("10 days is too short for conclusions; no conclusion is drawn.\n")) << md;

  std::optional<std::string> only;
  // The last argument is filled in by review with the role and date of the one record. Passed on
  // to write_review, it gives the lessons heading its "only" form.
  review(data, config, std::nullopt, std::nullopt, manifest, &only);
  EXPECT_EQ(only, "a 2026-09-11");
  const ReviewWrite first = write_review(r, data, only);
  EXPECT_NE(read_text(data / "lessons_draft.md").find("Records compared: a 2026-09-11 only\n"), std::string::npos);
  ASSERT_TRUE(first.lessons_appended);
  // The byte 0xff does not occur in UTF-8, so the file cannot be read as text.
  const std::string bad = "\xff\xfe not text";
  write_text(data / "lessons_draft.md", bad);
  const ReviewWrite w = write_review(r, data, only);
  // The problem is reported in the result and the file keeps its bytes; the review does not
  // replace what it could not read.
  EXPECT_TRUE(w.lessons_problem.has_value());
  EXPECT_EQ(read_text(data / "lessons_draft.md"), bad);
}

TEST(ReviewMarkdown, ValuesReadAsPeopleWriteThem) {
  const Json r = Json::parse(R"({"status": "ok", "reason": null,
    "questions": [{"question": "Did they play?", "answer": "yes", "evidence": {"records": 2, "share": 0.6666666667,
                   "complete": false, "window": {"from": "2026-09-01", "to": null}}, "confidence": "LOW"}],
    "outcomes": [{"name": null, "player_id": 10, "minutes_now": 1500.0, "performance_score_delta": -1.23456,
                  "recommendation_previous": null, "recommendation_now": "MONITOR", "outcome": "WORSE"}],
    "value_trend": {"age_bands": [{"age_band": "under_21", "n": 3, "median_delta_pct": 16.5, "status": "unconfirmed"},
                                  {"age_band": "21_24", "n": 4, "median_delta_pct": 0, "status": "unconfirmed"},
                                  {"age_band": "30_plus", "n": 5, "median_delta_pct": -8.5, "status": "unconfirmed"}]}})");
  const std::string md = render_review_md(r);
  // Evidence is written for reading: 0.6666666667 becomes 0.67, false becomes "no", null becomes
  // "unavailable", and a nested object goes into brackets with its own pairs.
  EXPECT_NE(md.find("- **Did they play?** yes. Evidence: records 2, share 0.67, complete no, window (from 2026-09-01, "
                    "to unavailable). Confidence: LOW."),
            std::string::npos)
      << md;
  // With no name the player id takes its place. 1500.0 loses its decimals, -1.23456 is cut to two
  // places, and the recommendations and outcome go to lower case.
  EXPECT_NE(md.find("| 10 | 1500 | -1.23 | unavailable → monitor | worse |"), std::string::npos) << md;
  for (const char* band : {"| under 21 | 3 |", "| 21-24 | 4 |", "| 30+ | 5 |"}) EXPECT_NE(md.find(band), std::string::npos) << band << "\n" << md;
  EXPECT_EQ(::fmk::testing::program_values(md), std::vector<std::string>{}) << md;
}

}  // namespace
}  // namespace fmk::recruitment
