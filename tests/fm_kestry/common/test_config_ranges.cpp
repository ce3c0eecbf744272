/*
 * Exercises the number ranges that are applied while a JSON config file is being read. It reads
 * the shipped config folder as it stands, then reads copies in which one number has been replaced,
 * and last calls the range check directly with a file name and an in-memory document. The copies
 * go under a "config" folder in a scratch directory, so the shipped files are only ever read.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;
using fmk::testing::ScratchDir;
using fmk::testing::source_dir;

TEST(ConfigRanges, EveryShippedFileReadsWithinItsRanges) {
  int read = 0;
  for (const auto& entry : fs::directory_iterator(source_dir() / "config"))
    if (entry.path().extension() == ".json") {
      EXPECT_NO_THROW(load_json_file(entry.path())) << entry.path();
      ++read;
    }
  // Without this floor, an empty or wrong folder would let the loop run zero times and the test
  // pass having checked nothing.
  EXPECT_GT(read, 50);
}

// One shipped file with one number replaced, read from an install's config folder: refused at the
// read, naming the file and the key, or read when the value is in range.
TEST(ConfigRanges, OutOfRangeNumbersAreRefusedNamingFileAndKey) {
  // The same place is written twice: pointer is the JSON pointer used to change the document, key
  // the dotted form expected in the message. "/sensitivity_percentiles/0" is reported as
  // "sensitivity_percentiles[0]".
  struct Case {
    const char* file;
    const char* pointer;
    Json value;
    const char* key;  // empty: the value is in range
  };
  // 1e308 is still a finite double, so it survives being written and read back as a number and has
  // to be stopped by the range. 2.5 shows that a fraction is refused for a count, and 0 for
  // restarts that a lower bound may lie above zero.
  const Case cases[] = {
      {"vantor_instruction_attribute_fit.json", "/results_lane/window_matches/value", 1e308,
       "results_lane.window_matches.value"},
      {"vantor_instruction_attribute_fit.json", "/results_lane/window_matches/value", -7,
       "results_lane.window_matches.value"},
      {"vantor_instruction_attribute_fit.json", "/results_lane/window_matches/value", 2.5,
       "results_lane.window_matches.value"},
      {"vantor_context.json", "/route_share_p10_quantile", -7, "route_share_p10_quantile"},
      {"vantor_context.json", "/route_share_p90_quantile", 1.5, "route_share_p90_quantile"},
      {"vantor_findings.json", "/sensitivity_percentiles/0", -7, "sensitivity_percentiles[0]"},
      {"vantor_findings.json", "/bootstrap_resamples", 1e308, "bootstrap_resamples"},
      {"vantor_findings.json", "/bootstrap_seed", -1e308, "bootstrap_seed"},
      {"squad_scan.json", "/contract_months/value", 1e308, "contract_months.value"},
      {"squad_scan.json", "/contract_months/value", -7, "contract_months.value"},
      {"kestry_realism.json", "/contract_improvement/value", 1e308, "contract_improvement.value"},
      {"kestry_realism.json", "/financial_exceeds_step/value", -7, "financial_exceeds_step.value"},
      {"opposition_clusters.json", "/minimum_k", -5, "minimum_k"},
      {"opposition_clusters.json", "/max_iterations", 1e12, "max_iterations"},
      {"opposition_clusters.json", "/restarts", 0, "restarts"},
      {"orrel.json", "/limits/retraining_candidates_count", -7, "limits.retraining_candidates_count"},
      // In range, negative where the key allows it.
      {"opposition_clusters.json", "/minimum_k", 3, ""},
      {"staff_role_models.json", "/roles/0/value_factors/weights/wage", -0.5, ""},
      {"vantor_player_evidence.json", "/cause_checks/finishing_z_max", -3, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const fs::path path = dir / "config" / c.file;
    fs::create_directories(path.parent_path());
    Json doc = load_json_file(source_dir() / "config" / c.file);
    // The rest of the shipped document stays unchanged, so a refusal can be put down to this
    // number. On a mutable document this lookup adds a missing object key instead of failing, so a
    // renamed setting would not be noticed here.
    doc[Json::json_pointer(c.pointer)] = c.value;
    atomic_write(path, dump_json(doc));
    const std::string label = std::string(c.file) + c.pointer;
    if (std::string(c.key).empty()) {
      EXPECT_NO_THROW(load_json_file(path)) << label;
      continue;
    }
    try {
      load_json_file(path);
      // Reached only when nothing was thrown. It records the failure without throwing, so the
      // catch below is not entered.
      ADD_FAILURE() << label << " was read";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value) << label;
      EXPECT_NE(e.text().find(path.string()), std::string::npos) << e.text();
      // The text on both sides pins the whole key: a message naming only "value" would not match
      // "contract_months.value".
      EXPECT_NE(e.text().find(std::string(": ") + c.key + " must be"), std::string::npos) << e.text();
    }
  }
}

// A file the table does not know (the user's own records, save-derived tables) is left to its reader.
TEST(ConfigRanges, UnknownFilesAreLeftAlone) {
  // The path is passed as plain text and no such file is created. The huge negative id shows that
  // the size of a number does not matter for an unlisted name.
  EXPECT_NO_THROW(check_config_ranges("config/competition_names.json", Json{{"id", -1e300}}));
}

}  // namespace
}  // namespace fmk
