/*
 * Runs score, shortlist, recommend and similar through main with string streams and compares the
 * console text and the files written. The fixture writes a small scoring configuration and a table
 * of five players. score turns that table into the scored one the other commands read, so a test
 * either runs score first or saves a scored table itself. filter_by_request, which picks and
 * orders rows for a request, is also called directly on rows in memory. An expected error ends
 * with status 2 and its text in out, not in err.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/scoring_commands.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/core.hpp"
#include "support/readable_text.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::cli {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::read_text;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

// One role with two equally weighted metrics and one attribute keeps the results predictable.
// player() gives each row the same xa_per90 and the same potential, so of the rated inputs only
// goals, finishing and age set players apart.
const char* const kScoring = R"({
  "roles": {"forward_finisher": {"position_contains": ["ST"],
    "performance_metrics": {"goals_per90": {"weight": 1}, "xa_per90": {"weight": 1}},
    "attributes": {"finishing": 1}}},
  "components": {"performance": 60, "scout_attributes": 20, "development": 20},
  "development": {"peak_age": 27, "min_age": 17, "age_weight": 0.5, "potential_weight": 0.5},
  "confidence_rules": {"medium_coverage_pct": 10, "medium_min_minutes": 600, "high_coverage_pct": 90,
                       "high_min_minutes": 1350},
  "verdict_rules": {"minimum_performance_coverage_pct": 40, "min_minutes": 600, "reject_below": 20,
                    "buy_at_or_above": 90, "scout_further_at_or_above": 60},
  "similarity": {"metrics": ["goals_per90"]}
})";

// Builds one mapped row. There is no club column: a test that needs one adds it to the row
// afterwards.
Json player(int id, const char* name, const char* position, const char* gender, double minutes, double goals,
            double finishing, int age) {
  return {{"player_id", id}, {"name", name}, {"position", position}, {"gender", gender}, {"league", "Liga"},
          {"minutes", minutes}, {"age", age}, {"goals_per90", goals}, {"xa_per90", 0.2}, {"finishing", finishing},
          {"potential", 150}, {"club_reputation", 5000}};
}

class ScoringCommandsTest : public ::testing::Test {
 protected:
  // Runs before each test, so a table or configuration changed by one test is back to this state
  // for the next.
  void SetUp() override {
    scratch.copy_config({"league_pools.json", "kestry_role_aliases.json", "kestry_roles.json"});
    write_text(config, kScoring);
    // The same configuration also goes to the place in the install where it is looked up by
    // default, so a command that does not follow --config still sees the same roles.
    write_text(scratch.root() / "config" / "scoring.json", kScoring);
    // The rows are picked to meet the filters one by one. Eva falls to the men-only filter despite
    // the most goals, and Di has no ST among his positions. Bo and Cy name ST beside another
    // position, once with a slash and once with a comma. Bo's 700 minutes lie above the threshold
    // of 600 and below the 900 a test asks for.
    core::save_csv(mapped, std::vector<Json>{
                               player(1, "Ana", "ST", "men", 2000, 0.9, 16, 21),
                               player(2, "Bo", "ST/AMC", "men", 700, 0.3, 12, 29),
                               player(3, "Cy", "AMR, ST", "men", 1000, 0.6, 14, 24),
                               player(4, "Di", "DC", "men", 2500, 0.1, 5, 25),
                               player(5, "Eva", "ST", "women", 2500, 1.2, 17, 22),
                           });
  }

  // Runs one command line and returns its status. Afterwards out holds the text of this call
  // alone, while err keeps growing over the calls of a test.
  int run(std::vector<std::string> argv) {
    // --config is a global option and is accepted only before the command, so it goes to the very
    // front, ahead of a --mode the caller may have put there.
    argv.insert(argv.begin(), {"--config", config.string()});
    out.str("");
    return main(argv, out, err);
  }

  // The extra arguments land behind the command and can therefore only be options of score. A
  // global option has to be inserted at the front by the caller.
  std::vector<std::string> score_args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"score", mapped.string(), "--role", "forward_finisher", "-o", scored.string(),
                                  "--html", (scratch / "run" / "scored.html").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Must stay the first member: the paths below are built from it while the fixture is
  // constructed.
  ScratchInstall scratch;
  // Keeps a mode set in the developer's environment from replacing the realism mode that the tests
  // expect by default.
  EnvGuard no_mode{"FM27_MODE", std::nullopt};
  fs::path config = scratch / "scoring.json";
  fs::path mapped = scratch / "run" / "mapped.csv";
  fs::path scored = scratch / "run" / "scored.csv";
  std::ostringstream out, err;
};

TEST_F(ScoringCommandsTest, ScorePrintsEachStepAndWritesTheCandidates) {
  ASSERT_EQ(run(score_args({"--candidate-pool", "2"})), 0) << out.str();
  const std::string html = (scratch / "run" / "scored.html").string();
  // The counts follow the five rows: Eva is removed, which leaves 4, Di does not fit the role,
  // which leaves 3, and --candidate-pool cuts those to 2. All three eligible players reach 600
  // minutes, so none is reported below the threshold.
  EXPECT_EQ(out.str(),
            "Men-only filter: removed 1 rows (1 women, 0 unknown gender).\n"
            "Minimum minutes threshold (600): 0 rows retained with low confidence below threshold.\n"
            "Resolved league pool: all (1 leagues: Liga).\n"
            "Club reputation filter (any): removed 0 rows; 0 rows had unavailable club reputation.\n"
            "League pool: all (1 leagues: Liga), 3 role-eligible players with ≥ 600 minutes\n"
            "Automatic filter: 4 → 3 role-eligible → 2 candidates\n"
            "Scored CSV: " + scored.string() + "\nHTML: " + html + "\n");
  const auto rows = core::rows_from_csv(scored);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0, "name").text(), "Ana");
  // Realism mode: potential is a hidden field and counts as absent.
  EXPECT_TRUE(rows.at(0, "potential").is_null());
  // With potential absent the development score rests on age alone. The analytical run at the end
  // of this test gives the other basis for the same player.
  EXPECT_EQ(rows.at(0, "development_score_basis").text(), "age_proxy");
  EXPECT_NE(read_text(html).find("Role profile: forward_finisher · 2 players"), std::string::npos);

  ASSERT_EQ(run(score_args({"--candidate-pool", "2"})), 0);
  const std::string realism_bytes = read_text(scored);
  // --min-minutes reaches the count and the header only.
  ASSERT_EQ(run(score_args({"--candidate-pool", "2", "--min-minutes", "900"})), 0);
  // Only Bo, with 700 minutes, is below 900. He is counted as kept with low confidence and leaves
  // two in the header line.
  EXPECT_NE(out.str().find("Minimum minutes threshold (900): 1 rows retained"), std::string::npos);
  EXPECT_NE(out.str().find("2 role-eligible players with ≥ 900 minutes"), std::string::npos);
  // Compares the whole file, so the same input has to give the same bytes on each run.
  EXPECT_EQ(read_text(scored), realism_bytes);

  // Analytical mode uses the hidden potential.
  std::vector<std::string> analytical = score_args();
  analytical.insert(analytical.begin(), {"--mode", "analytical"});
  ASSERT_EQ(run(analytical), 0);
  EXPECT_EQ(core::rows_from_csv(scored).at(0, "development_score_basis").text(), "age_and_potential");
}

TEST_F(ScoringCommandsTest, ScoreFieldStatusNullsWeakMetricsAndStampsRows) {
  const fs::path sidecar = scratch / "run" / "imported.fields.json";
  // One metric per outcome: the unconfirmed xa_per90 is emptied and drops out of the evidence,
  // while the save_consistent goals_per90 still counts but is listed among the inputs not
  // verified.
  write_text(sidecar, R"({"fields": {"minutes": "verified", "goals_per90": "save_consistent",
                                     "xa_per90": "unconfirmed"}})");
  ASSERT_EQ(run(score_args({"--field-status", sidecar.string()})), 0) << out.str();
  const auto rows = core::rows_from_csv(scored);
  EXPECT_TRUE(rows.at(0, "xa_per90").is_null());
  const Json evidence = rows.at(0, "performance_metric_evidence").to_json();
  EXPECT_FALSE(evidence.contains("xa_per90"));
  EXPECT_EQ(evidence.at("goals_per90").at("status"), "save_consistent");
  EXPECT_NE(std::string(rows.at(0, "performance_inputs_not_verified").text()).find("goals_per90 (save_consistent)"),
            std::string::npos);

  // A sidecar of the wrong shape is no sidecar at all: the command stops and names it.
  for (const char* damaged : {"[]", "\"verified\"", "7"}) {
    SCOPED_TRACE(damaged);
    // All three texts are valid JSON, so it is the type that is refused. The message repeats the
    // value as JSON, which is why the text case keeps its quotes.
    write_text(sidecar, damaged);
    EXPECT_EQ(run(score_args({"--field-status", sidecar.string()})), 2);
    EXPECT_NE(out.str().find("Error: Invalid configuration in " + sidecar.string() +
                             ": the field statuses must be an object, not " + damaged + "\n"),
              std::string::npos)
        << out.str();
  }
}

TEST_F(ScoringCommandsTest, ScoreRoleAndNeedErrors) {
  const fs::path need = scratch / "need.json";
  struct Case {
    std::string need;
    bool with_role;
    std::string error;
  };
  // In the first two cases a role is given and the run still stops: an unconfirmed need is not
  // overridden by --role. The second shows that a recruitment_need of null does not count as
  // confirmed even with the trigger beside it set to true. The third is confirmed but names no
  // profile, and the last passes no need at all.
  const std::vector<Case> cases = {
      {R"({"transfer_need_triggered": false})", true,
       "Error: The supplied need is not confirmed for recruitment; no --role can be inferred.\n"},
      {R"({"recruitment_need": null, "transfer_need_triggered": true})", true,
       "Error: The supplied need is not confirmed for recruitment; no --role can be inferred.\n"},
      {R"({"recruitment_need": {"transfer_need_triggered": true, "configured_profile": ""}})", false,
       "Error: Confirmed need must name a configured_profile, or pass --role explicitly.\n"},
      {"", false, "Error: score requires --role unless a confirmed --need supplies configured_profile.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = {"score", mapped.string(), "-o", scored.string()};
    if (c.with_role) a.insert(a.end(), {"--role", "forward_finisher"});
    // An empty text in the table means that --need is left out, not that an empty file is passed.
    if (!c.need.empty()) {
      write_text(need, c.need);
      a.insert(a.end(), {"--need", need.string()});
    }
    EXPECT_EQ(run(a), 2) << c.need;
    EXPECT_EQ(out.str(), c.error);
  }
  // Checked once for all cases. This works because no run before it succeeded, so the file has
  // never existed in this test.
  EXPECT_FALSE(fs::exists(scored));

  // The profile may also come from required_role_or_profile, and the run succeeds with no --role.
  write_text(need, R"({"recruitment_need": {"transfer_need_triggered": true,
                       "required_role_or_profile": "forward_finisher"}})");
  EXPECT_EQ(run({"score", mapped.string(), "--need", need.string(), "-o", scored.string(), "--html",
                 (scratch / "s.html").string()}),
            0)
      << out.str();

  // Printed steps stay printed; nothing is written.
  fs::remove(scored);
  // The parser accepts -1 as a value and the command itself refuses it, after the men-only filter
  // has already reported. That is why one step stands before the error.
  EXPECT_EQ(run(score_args({"--min-minutes", "-1"})), 2);
  EXPECT_EQ(out.str(),
            "Men-only filter: removed 1 rows (1 women, 0 unknown gender).\n"
            "Error: --min-minutes must be zero or greater\n");
  EXPECT_FALSE(fs::exists(scored));
}

TEST(RequestFilter, PositionAgeScoreAndOrder) {
  // Age and score are taken as Json so that a row can hold an empty text or null in place of a
  // number.
  auto row = [](const char* id, const char* profile, const char* position, Json age, Json score, Json pace = nullptr) {
    return Json{{"player_id", id}, {"role_profile", profile}, {"position", position}, {"age", std::move(age)},
                {"kestry_score", std::move(score)}, {"pace", std::move(pace)}};
  };
  // "mc-dmr" and "dm-mc" have another role and come in through their position, DMR counting for
  // the slot dm. "exact" is a GK and comes in through its role. "mc" has neither and is dropped
  // despite its 90. "old" is past 30 and "low" is under 50. An unknown age or score fails its
  // limit too.
  const std::vector<Json> rows = {
      row("dm-mc", "creator", "DM/MC", 24, 70.0),
      row("mc-dmr", "creator", "MC, DMR", 24, 80.0),
      row("mc", "creator", "MC", 24, 90.0),
      row("exact", "ball_winner", "GK", 24, 60.0),
      row("old", "ball_winner", "DM", 31, 99.0),
      row("no age", "ball_winner", "DM", "", 99.0),
      row("low", "ball_winner", "DM", 24, 40.0),
      row("no score", "ball_winner", "DM", 24, nullptr),
      row("tie 1", "ball_winner", "DM", 24, 65.0),
      row("tie 2", "ball_winner", "DM", 24, 65.0),
  };
  // The slot is in lower case and the minimum score is a text. Both still have to match the
  // upper-case positions and numeric scores of the rows.
  const Json request = {{"id", "r1"}, {"slot", "dm"}, {"role_ip", "ball_winner"}, {"role_oop", ""},
                        {"age_max", 30}, {"target_score_min", "50"}};
  std::vector<std::string> kept;
  const auto out = filter_by_request(rows, request);
  for (const Json& r : out) kept.push_back(r.at("player_id"));
  // Highest score first: 80, 70, 65, 65, 60. The two rows with 65 keep their input order, so the
  // sort must be stable.
  EXPECT_EQ(kept, (std::vector<std::string>{"mc-dmr", "dm-mc", "tie 1", "tie 2", "exact"}));
  EXPECT_EQ(out[0].at("orrel_role_match_status"), "position proxy; no exact role profile mapping");
  EXPECT_EQ(out[2].at("orrel_role_match_status"), "exact role profile");
  // The list is stored as JSON text, not as an array. Without limiting attributes in the request
  // it is an empty list and the match is null, not 0.
  EXPECT_EQ(out[0].at("orrel_limiting_attributes"), "[]");
  EXPECT_TRUE(out[0].at("orrel_limiting_attribute_match").is_null());

  // Rows with a limiting-attribute match come first, higher first.
  const std::vector<Json> paced = {row("none", "x", "DM", 20, 90.0), row("slow", "x", "DM", 20, 50.0, 9),
                                   row("fast", "x", "DM", 20, 10.0, 17)};
  // No slot, role or limit is given, so all three rows pass and only the order is tested. Their
  // scores run opposite to pace, so sorting by score would give the reverse. No row has flair, and
  // the missing attribute does not lower the match: it is 17.0, the pace alone.
  const Json limiting = {{"id", 2}, {"limiting_attributes", {"pace", "flair"}}};
  kept.clear();
  const auto by_match = filter_by_request(paced, limiting);
  for (const Json& r : by_match) kept.push_back(r.at("player_id"));
  EXPECT_EQ(kept, (std::vector<std::string>{"fast", "slow", "none"}));
  EXPECT_EQ(by_match[0].at("orrel_limiting_attributes"), "[\"pace\", \"flair\"]");
  EXPECT_EQ(by_match[0].at("orrel_limiting_attribute_match"), 17.0);
  EXPECT_EQ(by_match[0].at("orrel_request_id"), 2);
}

TEST_F(ScoringCommandsTest, ShortlistRecommendAndSimilar) {
  ASSERT_EQ(run(score_args()), 0) << out.str();
  const fs::path run_dir = scratch / "run";
  const std::string shortlist = (run_dir / "shortlist.csv").string();
  const std::string shortlist_html = (run_dir / "shortlist.html").string();

  // The scored table holds the three role-eligible men, Ana, Bo and Cy, which is the 3 in the
  // message.
  ASSERT_EQ(run({"shortlist", scored.string(), "--top", "2", "-o", shortlist, "--html", shortlist_html}), 0);
  EXPECT_EQ(out.str(), "3 rows produced 2 candidates; output=" + shortlist + "\nHTML: " + shortlist_html +
                           "\nScore is a research priority for context and scouting; it is not an automatic transfer "
                           "decision.\n");

  // The requests file is read from the install root, not the working folder.
  write_text(scratch.root() / "requests.json",
             R"({"items": [{"id": "r9", "slot": "ST", "role_ip": "forward_finisher"}]})");
  // This run replaces the shortlist of two with all three players, since no --top is given.
  // recommend reads that file further down and therefore reports 3 rows.
  ASSERT_EQ(run({"shortlist", scored.string(), "-o", shortlist, "--html", shortlist_html, "--request", "r9",
                 "--requests-file", "requests.json"}),
            0)
      << out.str();
  EXPECT_EQ(out.str(), "3 candidates matched ORREL request r9; 3 selected; output=" + shortlist +
                           "\nHTML: " + shortlist_html + "\n");
  // The unknown ID must leave the shortlist alone, as recommend still needs it. The message gives
  // the full path although the argument was relative.
  EXPECT_EQ(run({"shortlist", scored.string(), "-o", shortlist, "--request", "zz", "--requests-file",
                 "requests.json"}),
            2);
  EXPECT_EQ(out.str(),
            "Error: Request ID 'zz' was not found in " + (scratch.root() / "requests.json").string() + "\n");

  const fs::path sidecar = run_dir / "imported.fields.json";
  write_text(sidecar, R"({"fields": {"minutes": "verified", "goals_per90": "verified", "xa_per90": "verified"}})");
  const std::string recs = (run_dir / "recommendations.csv").string();
  const std::string recs_html = (run_dir / "recommendations.html").string();
  // No argument names this report: its path comes from the -o file, with "-explained.md" in place
  // of ".csv".
  const fs::path report = run_dir / "recommendations-explained.md";
  ASSERT_EQ(run({"recommend", shortlist, "--top", "1", "--synthetic", "--field-status", sidecar.string(), "-o", recs,
                 "--html", recs_html}),
            0)
      << out.str();
  EXPECT_EQ(out.str(), "Explained report: " + report.string() + "\n3 rows produced 1 candidates; output=" + recs +
                           "\nHTML: " + recs_html +
                           "\nScore is a research priority for context and scouting; it is not an automatic "
                           "transfer decision.\n");
  const std::string text = read_text(report);
  EXPECT_TRUE(text.starts_with("SYNTHETIC DEMO - not real FM data\n\n# Explained Top 1\n\nPerformance percentiles"))
      << text;
  EXPECT_NE(text.find("\n## Ana\n\nVerdict: **"), std::string::npos);
  EXPECT_NE(text.find("\nInputs not verified: none.\n"), std::string::npos);
  EXPECT_NE(text.find("\n- Performance: "), std::string::npos);
  // The metric appears in words, not under its column name. 0.9 is Ana's value from SetUp, and the
  // percentile is left open.
  EXPECT_NE(text.find("; basis: goals per 90 = 0.9 (pool percentile "), std::string::npos);
  // kScoring has no weight for a tactical component. The report still prints the line and says
  // that it is unavailable.
  EXPECT_NE(text.find("\n- Tactical Fit: unavailable; basis: unavailable.\n"), std::string::npos);
  EXPECT_NE(text.find("\n- Development: "), std::string::npos);
  EXPECT_TRUE(text.ends_with(".\n")) << text;
  EXPECT_EQ(fmk::testing::program_values(text), std::vector<std::string>{}) << text;
  EXPECT_NE(read_text(recs_html).find("<th>Demo Label</th>"), std::string::npos);

  // similar needs the league hierarchy.
  const std::string similar = (run_dir / "similar.json").string();
  // Run before the hierarchy file exists. The same arguments succeed once it is written, so the
  // missing file is the only cause of the error.
  EXPECT_EQ(run({"similar", "1", "--pool", scored.string(), "-o", similar}), 2);
  EXPECT_TRUE(out.str().starts_with("Error: ")) << out.str();
  EXPECT_FALSE(fs::exists(similar));
  // This file belongs to the config folder under data(), whereas the scoring configuration and the
  // requests file above are under root().
  write_text(scratch.data() / "config" / "league_hierarchy.json", R"({"version": 2, "leagues": []})");
  ASSERT_EQ(run({"similar", "1", "--pool", scored.string(), "-o", similar}), 0) << out.str();
  // The pool has three players and the one asked about is not compared with himself, which leaves
  // 2.
  EXPECT_EQ(out.str(), "Similar-player results: 2 from selected pool; output " + similar + "\n");
  const Json doc = parse_json(read_text(similar));
  EXPECT_TRUE(doc.at("league_hierarchy_sha256").is_null());
  // goals_per90 is the one metric listed under similarity in kScoring, and kestry_score is
  // compared in addition to it.
  EXPECT_EQ(doc.at("results").at(0).at("features_compared"), Json::parse(R"(["goals_per90", "kestry_score"])"));
}

// The scout writes a role file without candidates with no header: one holding a header alone was cut,
// and a command reading it stops naming it and writes nothing, rather than answer from no rows.
TEST_F(ScoringCommandsTest, ACutScoutFileIsAnErrorNamingIt) {
  const fs::path cut = scratch / "run" / "scout_full_back.csv";
  // The same bytes are written to scored.csv at the end of this test and accepted there. The
  // difference lies in the file's name, not in its content.
  write_text(cut, "\xEF\xBB\xBFplayer_id,name,position,kestry_score\r\n");
  const fs::path output = scratch / "run" / "out.csv";
  const std::string html = (scratch / "run" / "out.html").string();
  // Each command takes the cut file as its input, similar through --pool. Apart from that the
  // arguments are complete, so nothing else can cause the error.
  const std::vector<std::vector<std::string>> commands = {
      {"score", cut.string(), "--role", "forward_finisher", "-o", output.string(), "--html", html},
      {"shortlist", cut.string(), "-o", output.string(), "--html", html},
      {"recommend", cut.string(), "-o", output.string(), "--html", html},
      {"similar", "1", "--pool", cut.string(), "-o", output.string()},
  };
  for (const auto& argv : commands) {
    SCOPED_TRACE(argv[0]);
    EXPECT_EQ(run(argv), 2);
    EXPECT_EQ(out.str(), "Error: " + cut.string() +
                             " holds a header and no rows; a scout file without candidates has no header, so it was cut\n");
    // Holds as long as no command in this test has succeeded yet. The accepted run below writes
    // the same path and therefore has to come last.
    EXPECT_FALSE(fs::exists(output));
  }
  // A scored table may be empty: its header alone is no damage.
  write_text(scored, "\xEF\xBB\xBFplayer_id,name,position,kestry_score\r\n");
  EXPECT_EQ(run({"shortlist", scored.string(), "-o", output.string(), "--html", html}), 0) << out.str();
}

// Ana plays for us and Cy is ours out on loan (the squad file names him): no list offers either,
// while both still shape the pool.
TEST_F(ScoringCommandsTest, NoListOffersOurOwnPlayers) {
  const fs::path run_dir = scratch / "run";
  // Ana is recognized by her club, which equals the managed club name in save_context.json. Cy's
  // club is another one, so only his ID in the squad file marks him as ours. Bo and Fay have no
  // club value and must not be taken for our players.
  Json ana = player(1, "Ana", "ST", "men", 2000, 0.9, 16, 21);
  ana["club"] = "Home FC";
  Json cy = player(3, "Cy", "AMR, ST", "men", 1000, 0.6, 14, 24);
  cy["club"] = "Loan Town";
  core::save_csv(mapped, std::vector<Json>{ana, player(2, "Bo", "ST/AMC", "men", 700, 0.3, 12, 29), cy,
                                           player(6, "Fay", "ST", "men", 1500, 0.5, 13, 26)});
  write_text(run_dir / "save_context.json", R"({"managed_club_name": "Home FC"})");
  write_text(run_dir / "squad_players.json", R"({"players": [{"player_id": 3, "loaned_out": true}]})");
  // Reads the player IDs of a table in file order, as text, so it does not matter whether an ID is
  // held as a number or a string.
  auto ids = [](const fs::path& csv) {
    std::vector<std::string> out;
    for (const Json& r : read_csv_records(csv)) out.push_back(value_text(r.at("player_id")));
    return out;
  };
  ASSERT_EQ(run(score_args()), 0) << out.str();
  // Fay, with 0.5 goals per 90, comes before Bo with 0.3. Ana and Cy have more goals than both and
  // would lead the list if they were offered.
  EXPECT_EQ(ids(scored), (std::vector<std::string>{"6", "2"}));

  // A scored table of another origin still lists no player of ours.
  Json row_ana = {{"player_id", 1}, {"name", "Ana"}, {"club", "Home FC"}, {"kestry_score", 90}};
  Json row_cy = {{"player_id", 3}, {"name", "Cy"}, {"club", "Loan Town"}, {"kestry_score", 80}};
  Json row_bo = {{"player_id", 2}, {"name", "Bo"}, {"club", "Away FC"}, {"kestry_score", 70}};
  core::save_csv(scored, std::vector<Json>{row_ana, row_cy, row_bo});
  const std::string shortlist = (run_dir / "shortlist.csv").string();
  // Both commands write to the same path, so the file has to be read before the next round
  // replaces it.
  for (const char* command : {"shortlist", "recommend"}) {
    ASSERT_EQ(run({command, scored.string(), "-o", shortlist, "--html", (run_dir / "s.html").string()}), 0) << out.str();
    EXPECT_EQ(ids(shortlist), (std::vector<std::string>{"2"})) << command;
  }

  core::save_csv(scored, std::vector<Json>{row_ana, row_cy, row_bo,
                                           Json{{"player_id", 4}, {"name", "Di"}, {"club", "Away FC"}, {"kestry_score", 85}}});
  // The count is of the rows offered, past the cut too.
  ASSERT_EQ(run({"shortlist", scored.string(), "--top", "1", "-o", shortlist, "--html", (run_dir / "s.html").string()}), 0);
  // Four rows less Ana and Cy leave 2, and --top 1 makes it 1. Cutting the text at the first
  // semicolon leaves out the paths.
  EXPECT_EQ(out.str().substr(0, out.str().find(';')), "2 rows produced 1 candidates");
  // Bo is taken with 70 although Di has 85: he stands earlier in the table, and the cut does not
  // go by kestry_score here.
  EXPECT_EQ(ids(shortlist), (std::vector<std::string>{"2"}));
  write_text(scratch.data() / "config" / "league_hierarchy.json", R"({"version": 2, "leagues": []})");
  const std::string similar = (run_dir / "similar.json").string();
  // Seen from Di's 85, Ana and Cy are 5 away and Bo is 15. With --top 1 our players must be
  // removed before the cut, or the single place would go to one of them.
  ASSERT_EQ(run({"similar", "4", "--pool", scored.string(), "-o", similar, "--top", "1"}), 0) << out.str();
  const Json doc = parse_json(read_text(similar));
  // Stops the test if the list is empty, before its first entry is read.
  ASSERT_EQ(doc.at("results").size(), 1u);
  EXPECT_EQ(value_text(doc.at("results").at(0).at("player_id")), "2");  // Ana and Cy are nearer but ours
}

}  // namespace
}  // namespace fmk::cli
