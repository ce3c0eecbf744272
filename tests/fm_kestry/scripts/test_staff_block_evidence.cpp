/*
 * Feeds small hand-built staff documents to analyze and checks the JSON record it returns, then
 * the Markdown made from that record and the files that run writes. The builders stack: a block of
 * 26 numbers goes into a staff row, and twelve rows make the full document that most checks share.
 * The numbers are chosen so that ranks, quantiles and ties can be worked out by hand. Changing one
 * row or one seq value therefore shifts expectations in several tests at once.
 */
#include "fm_kestry/scripts/staff_block_evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "support/scratch.hpp"

namespace fmk::scripts::staff_block_evidence {
namespace {

namespace fs = std::filesystem;

// These thresholds are tied to the staff document: a minimum of 3 keeps the three physios, four
// coaches and three scouts as groups and leaves out the single analyst.
Json config() {
  return parse_json(R"({
    "minimum_job_group_n": 3,
    "tie_tolerance": 0.5,
    "correlation_cluster_min_abs_rho": 0.9,
    "confidence": {"high_min_abs_z": 1.5, "high_min_runner_up_gap": 5,
                   "medium_min_abs_z": 0.5, "medium_min_runner_up_gap": 1}})");
}

// A block of 26 values: `base` everywhere except the given positions; position 25 is the same for
// every row (a constant rank list), positions 0 and 1 move together and position 2 against them.
Json block(int base, int seq, std::initializer_list<std::pair<int, int>> set = {}) {
  // Each row needs its own seq, since the ranks at positions 0 to 2 come from it. With seq 4 they
  // hold 4, 8 and 96: doubling keeps the rank order and subtracting from 100 reverses it.
  Json b = Json::array();
  for (int i = 0; i < 26; ++i) b.push_back(base);
  b[0] = seq;
  b[1] = seq * 2;
  b[2] = 100 - seq;
  b[25] = 7;
  // Applied last, so an override would also win over the fixed positions 0, 1, 2 and 25.
  for (auto [i, v] : set) b[static_cast<size_t>(i)] = v;
  return b;
}

// An empty name is stored as JSON null, not as an empty string. The default club 9 differs from
// the managed club 1, so a row counts for the managed club when the caller says so.
Json row(const std::string& job, Json raw, int club = 9, const std::string& name = "") {
  Json r = Json::object();
  r["full_name"] = name.empty() ? Json(nullptr) : Json(name);
  r["name"] = "staff";
  r["job_title"] = job;
  r["club_uid"] = club;
  r["staff_block_raw"] = std::move(raw);
  return r;
}

// Physios stand out at 10, fitness coaches more strongly also at 10, scouts at 11 and 12 alike; one
// analyst is too few to count.
Json staff_doc() {
  Json rows = Json::array();
  // Counts through all groups without a reset: 3 + 4 + 3 + 1 + 1 rows give position 0 the values 1
  // to 12, which the quantile checks rely on.
  int seq = 1;
  for (int i = 0; i < 3; ++i) rows.push_back(row("Physio", block(40, seq++, {{10, 95}}), 1, "Phil " + std::to_string(i)));
  for (int i = 0; i < 4; ++i) rows.push_back(row("Fitness Coach", block(40, seq++, {{10, 99}})));
  for (int i = 0; i < 3; ++i) rows.push_back(row("Chief Scout", block(40, seq++, {{11, 70}, {12, 70}})));
  rows.push_back(row("Analyst", block(40, seq++, {{13, 99}})));
  rows.push_back(row("Chairman", block(40, seq++), 1, "Chair"));
  return Json{{"managed_club_uid", 1}, {"staff", rows}};
}

// The pointer leads into rec, so rec must outlive it; null means that no signature has this
// expected_job.
const Json* signature(const Json& rec, const std::string& job) {
  for (const Json& s : rec.at("expected_job_signatures"))
    if (s.at("expected_job") == job) return &s;
  return nullptr;
}

TEST(StaffBlockEvidence, BlockedWithoutJobsOrWithoutValidBlocks) {
  struct Case {
    const char* name;
    Json rows;
    const char* reason;
    int with_job, valid;
  };
  Json no_job = row("", block(40, 1));
  // The key is removed altogether, which differs from a job title that is present but blank.
  no_job.erase("job_title");
  Json bad = Json::array();
  Json short_block = block(40, 1);
  // Leaves 25 values, one short of a valid block.
  short_block.erase(25);
  Json with_true = block(40, 1);
  // A boolean does not pass as a number, even in a list of the right length; nor does numeric
  // text, as in the next block.
  with_true[3] = true;
  Json with_text = block(40, 1);
  with_text[4] = "12";
  // The fourth block is an object instead of a list. All four rows carry a job, so the case
  // expects 4 rows with a job and 0 valid blocks.
  for (Json b : {short_block, with_true, with_text, Json{{"a", 1}}}) bad.push_back(row("Physio", b));
  const Case cases[] = {
      {"no job field, valid blocks", Json::array({no_job, no_job}),
       "job export is absent; staff block analysis stopped before grouping.", 0, 2},
      {"no valid block", bad, "No valid list-form 26-value staff_block_raw is present; analysis stopped.", 4, 0},
  };
  for (const Case& c : cases) {
    // An empty configuration is enough here: both cases stop before a threshold is needed.
    const Json rec = analyze(Json{{"staff", c.rows}}, Json::object());
    EXPECT_EQ(rec.at("status"), "blocked") << c.name;
    EXPECT_EQ(rec.at("reason"), c.reason) << c.name;
    EXPECT_EQ(rec.at("rows_with_job"), c.with_job) << c.name;
    EXPECT_EQ(rec.at("rows_with_valid_26_value_block"), c.valid) << c.name;
    EXPECT_FALSE(rec.contains("proposals"));
    const std::string md = render_markdown(rec);
    EXPECT_NE(md.find(std::string("**Stopped:** ") + c.reason + "\n"), std::string::npos);
    // The three unexplained indices are the 26 values less the 23 labels.
    EXPECT_NE(md.find("Set A: 23 labels; set B: 23 labels; raw block: 26 values; unexplained indices: 3.\n"
                      "Both sets contain 23 labels; count does not distinguish them.\n\n## Negative results\n"),
              std::string::npos);
  }
}

TEST(StaffBlockEvidence, JobValuesAndGroupKeys) {
  struct Case {
    const char* name;
    Json job_title;     // also stands for the other job fields
    Json job_code;
    const char* key;    // the job group's key; nullptr: the row has no job
    const char* label;
  };
  const Case cases[] = {
      {"trimmed text", " Physio ", nullptr, "Physio", "Physio"},
      {"object name", Json{{"name", "Physio"}, {"title", "T"}}, nullptr, "Physio", "Physio"},
      {"blank name gives way to title", Json{{"name", " "}, {"title", "Scout"}, {"code", "S"}}, nullptr, "Scout",
       "Scout"},
      {"null name and title give way to code", Json{{"name", nullptr}, {"title", ""}, {"code", 12}}, nullptr, "12",
       "12"},
      {"blank object", Json{{"name", ""}}, nullptr, nullptr, nullptr},
      {"job code keys the group", "Physio", "PHY", "PHY", "Physio"},
      {"blank job code falls back to the job", "Physio", "  ", "Physio", "Physio"},
  };
  Json cfg = config();
  // Needed because each group here has a single row, which the usual minimum of 3 would drop.
  cfg["minimum_job_group_n"] = -1;  // a negative minimum keeps every group
  for (const Case& c : cases) {
    Json r = row("", block(40, 1));
    r["job_title"] = c.job_title;
    r["job_code"] = c.job_code;
    // The chairman supplies a job in each case. Without him the blank-object case would have no
    // job at all and be blocked before any grouping.
    const Json rec = analyze(Json{{"staff", Json::array({r, row("Chairman", block(40, 2))})}}, cfg);
    EXPECT_EQ(rec.at("rows_with_job"), c.key ? 2 : 1) << c.name;
    const Json& groups = rec.at("job_group_means");
    EXPECT_TRUE(groups.contains("Chairman")) << c.name;
    if (!c.key) {
      EXPECT_EQ(groups.size(), 1u) << c.name;
      continue;
    }
    ASSERT_TRUE(groups.contains(c.key)) << c.name;
    EXPECT_EQ(groups.at(c.key).at("label"), c.label) << c.name;
  }
}

TEST(StaffBlockEvidence, GroupsSignaturesCorrelationsAndProposals) {
  const Json rec = analyze(staff_doc(), config());
  ASSERT_EQ(rec.at("status"), "complete");
  EXPECT_EQ(rec.at("rows_with_valid_26_value_block"), 12);

  // Quantiles interpolate between neighbours: position 0 holds 1..12.
  const Json& d0 = rec.at("index_distributions")[0];
  // With 12 sorted values the quarter point lies at 0.25 * 11 = 2.75, three quarters of the way
  // from 3 to 4, hence 3.75. The median lies at 5.5, between 6 and 7.
  EXPECT_EQ(d0.at("q1"), 3.75);
  EXPECT_EQ(d0.at("median"), 6.5);
  EXPECT_EQ(d0.at("share_1_to_20"), 1.0);

  // Groups below the minimum size are left out and cannot match.
  EXPECT_FALSE(rec.at("job_group_means").contains("Analyst"));
  EXPECT_TRUE(rec.at("job_group_means").contains("Physio"));
  const Json* analyst = signature(rec, "analyst");
  ASSERT_NE(analyst, nullptr);
  EXPECT_EQ(analyst->at("status"), "unavailable");
  EXPECT_EQ(analyst->at("reason"), "No matching job group with n >= 3.");

  const Json* scout = signature(rec, "scout");
  // Scouts hold 70 at both positions in each row and everybody else 40, so the two scores are
  // equal; index then reports the lower position.
  EXPECT_EQ(scout->at("indices_tied"), Json::array({11, 12}));
  EXPECT_EQ(scout->at("index"), 11);
  const Json* fitness = signature(rec, "fitness_coach");
  const Json* physio = signature(rec, "physio");
  EXPECT_EQ(fitness->at("index"), 10);
  EXPECT_EQ(physio->at("index"), 10);

  // Ranks: 0 and 1 move together, 2 against them; the constant position has no rho at all.
  const Json& rho = rec.at("spearman_rho");
  EXPECT_EQ(rho[0][1], 1.0);
  EXPECT_EQ(rho[0][2], -1.0);
  EXPECT_TRUE(rho[25][0].is_null());
  EXPECT_EQ(rho[25][25], 1.0);
  for (const Json& cluster : rec.at("correlation_clusters"))
    for (const Json& p : cluster) EXPECT_NE(p, 25);
  // Clustering goes by absolute rho, so position 2 joins the other two although its rho with them
  // is -1.
  EXPECT_EQ(rec.at("correlation_clusters")[0], Json::array({0, 1, 2}));

  // Two jobs with one tie each at 10: the larger |z| wins; tied positions give no proposal.
  const Json& p10 = rec.at("proposals")[10];
  // Four coaches with 99 outweigh three physios with 95 at the same position.
  EXPECT_EQ(p10.at("evidence").at("expected_job"), "fitness_coach");
  EXPECT_EQ(p10.at("proposed_label"), "Fitness");
  EXPECT_EQ(rec.at("proposals")[11].at("proposed_label"), "no proposal");
  // Without a proposal the evidence is a sentence, not an object as at position 10.
  EXPECT_EQ(rec.at("proposals")[11].at("evidence"), "No unique expected-job signature.");
  // The managed club's staff values: rows of club 1 with a valid block.
  const Json& values = p10.at("managed_club_staff_values");
  // Three physios and the chairman; the other rows belong to club 9.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0], (Json{{"name", "Phil 0"}, {"job_group", "Physio"}, {"value", 95.0}}));
  EXPECT_EQ(values[3].at("name"), "Chair");
}

TEST(StaffBlockEvidence, ALowConfidenceProposalKeepsItsEvidence) {
  Json cfg = config();
  // No z among twelve rows comes near 100, so both upper levels are out of reach. The label is
  // withdrawn, while the evidence and the club's values stay.
  cfg["confidence"]["medium_min_abs_z"] = 100;
  cfg["confidence"]["high_min_abs_z"] = 100;
  const Json p10 = analyze(staff_doc(), cfg).at("proposals")[10];
  EXPECT_EQ(p10.at("confidence"), "LOW");
  EXPECT_EQ(p10.at("proposed_label"), "no proposal");
  EXPECT_EQ(p10.at("evidence").at("expected_job"), "fitness_coach");
  EXPECT_EQ(p10.at("managed_club_staff_values").size(), 4u);
}

TEST(StaffBlockEvidence, AMissingConfigurationKeyIsAKeyErrorWhenNeeded) {
  for (const char* key : {"minimum_job_group_n", "tie_tolerance", "correlation_cluster_min_abs_rho", "confidence"}) {
    Json cfg = config();
    cfg.erase(key);
    try {
      analyze(staff_doc(), cfg);
      // Reached when analyze accepts the configuration without the key, which counts as a failure.
      ADD_FAILURE() << key;
    } catch (const KeyError& e) {
      EXPECT_EQ(e.text(), std::string("'") + key + "'");
    }
  }
}

TEST(StaffBlockEvidence, RunWritesBothFilesAndReturnsThreeWhenBlocked) {
  fmk::testing::ScratchDir dir;
  const fs::path staff = dir / "staff.json", cfg = dir / "cfg.json";
  write_json_file(cfg, config());
  std::ostringstream out;

  write_json_file(staff, staff_doc());
  // The test does not create the "out" folder, so run has to make it before writing.
  EXPECT_EQ(run(staff, dir / "out" / "e.json", dir / "out" / "e.md", cfg, out), 0);
  EXPECT_EQ(out.str(), "Staff block evidence status: complete\n");
  const std::string md = fmk::testing::read_text(dir / "out" / "e.md");
  // rfind from position 0 that returns 0 means the text starts with this heading.
  EXPECT_EQ(md.rfind("# FM27 Staff Block Evidence\n\nStatus: **complete**\n\nRows: 12; rows with job: 12; valid raw blocks: 12.\n", 0), 0u);
  EXPECT_NE(md.find("| analyst | unavailable | unavailable | [] | unavailable | unavailable |\n"), std::string::npos);
  EXPECT_NE(md.find("| 10 | Fitness | "), std::string::npos);
  EXPECT_EQ(load_json_file(dir / "out" / "e.json").at("status"), "complete");

  // Empties the stream, so the next comparison sees the second run's line alone.
  out.str("");
  // An empty staff list has no row with a job and is reported like an absent job export: exit code
  // 3, with the Markdown still written.
  write_json_file(staff, Json{{"staff", Json::array()}});
  EXPECT_EQ(run(staff, dir / "e.json", dir / "e.md", cfg, out), 3);
  EXPECT_EQ(out.str(), "job export is absent; staff block analysis stopped before grouping.\n");
  EXPECT_TRUE(fs::exists(dir / "e.md"));

  // A missing input file is an exception, not a return code.
  EXPECT_THROW(run(dir / "missing.json", dir / "e.json", dir / "e.md", cfg, out), FileNotFoundError);
}

}  // namespace
}  // namespace fmk::scripts::staff_block_evidence
