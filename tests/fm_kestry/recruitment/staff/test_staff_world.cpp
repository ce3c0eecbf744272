// The shipped staff configuration against an imported generated world: the attribute map agrees with
// the block-evidence check's proposals, and the search over every role reads as staff advice.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/scripts/staff_block_evidence.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/install.hpp"

namespace fmk::recruitment::staff {
namespace {

namespace fs = std::filesystem;

// The world is generated and imported once per suite and shared by both tests through the static
// dirs. Each test then sets the install root and the data directory variable again for itself. The
// role search writes its reports into the same data directory, so a new test must not assume that
// directory holds import output alone.
class StaffWorldImport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dirs = new Dirs();
    fmsave::gen::GenerateOptions o;
    o.profile = "small";
    o.config_dir = fmk::testing::source_dir() / "config";
    fmsave::gen::generate_save(o, dirs->saves / "career.fm");
    fmk::testing::install_world(dirs->root.path(), dirs->saves.path(),
                                fmk::testing::build_root() / "third_party" / "fmsave_fm27" / "fmsave" /
                                    "libfmsave_fm27.so");
    paths::testing::set_install_root(dirs->root.path());
    // A local guard, so it lives only until this function returns; env_ takes over for each test.
    fmk::testing::EnvGuard env("TAMSEL_DATA_DIR", dirs->data.path().string());
    std::ostringstream log;
    adapters::ImportOptions options;
    options.out = &log;
    adapters::import_save(dirs->saves / "career.fm", dirs->data / "imported.csv", options);
    paths::testing::reset();
  }
  static void TearDownTestSuite() {
    delete dirs;
    dirs = nullptr;
  }
  // SetUpTestSuite resets the install root before it returns, so each test has to point it at the
  // scratch install again.
  void SetUp() override { paths::testing::set_install_root(dirs->root.path()); }
  void TearDown() override { paths::testing::reset(); }

  struct Dirs {
    fmk::testing::ScratchDir root, saves, data;
  };
  static Dirs* dirs;
  // Built with the fixture object, which gtest creates after SetUpTestSuite and before SetUp, so
  // dirs is already filled. The empty string only stands in for a null dirs.
  fmk::testing::EnvGuard env_{"TAMSEL_DATA_DIR", dirs ? dirs->data.path().string() : std::string()};
};
StaffWorldImport::Dirs* StaffWorldImport::dirs = nullptr;

TEST_F(StaffWorldImport, AttributeMapAgreesWithTheBlockEvidence) {
  const Json staff = load_json_file(dirs->data / "staff.json");
  const Json evidence = scripts::staff_block_evidence::analyze(
      staff, load_json_file(fmk::testing::source_dir() / "config" / "staff_block_evidence.json"));
  const Json map = load_json_file(fmk::testing::source_dir() / "config" / "staff_attribute_map.json");
  std::map<std::string, std::string> at_index;
  for (auto it = map.at("sources").begin(); it != map.at("sources").end(); ++it) {
    const std::string source = it.value().at("source");
    // A prefix test: rfind with position 0 can match only at the start. The text after "block:"
    // becomes the key, so "block:3" is stored under "3".
    if (source.rfind("block:", 0) == 0) {
      at_index[source.substr(6)] = it.key();
      EXPECT_EQ(it.value().at("status"), "save_consistent") << it.key();
    }
    // Without a colon the prefix covers both "preference:" and "preference100:" sources.
    if (source.rfind("preference", 0) == 0) {
      EXPECT_EQ(it.value().at("status"), "unconfirmed") << it.key();
    }
  }
  // The check's candidate wording, by the label the map uses for it.
  const std::map<std::string, std::string> words = {
      {"Physiotherapy", "physiotherapy"}, {"Sports Science", "sports_science"},
      {"Goalkeeping", "goalkeeping_shot_stopping"}, {"Fitness", "fitness"}, {"JPA", "judging_player_ability"},
      {"Analysing Data", "analysing_data"}, {"JSA", "judging_staff_ability"},
      {"Working With Youngsters", "working_with_youngsters"}, {"Negotiating", "negotiating"}};
  int proposed = 0;
  for (const Json& p : evidence.at("proposals")) {
    const std::string label = p.at("proposed_label");
    if (label == "no proposal") continue;
    ++proposed;
    // A proposal may name alternatives joined by " / "; only the first is looked up. The assertion
    // stops the test before words.at would throw on an unknown label.
    const std::string first = split(label, " / ").front();
    ASSERT_TRUE(words.count(first)) << label;
    // The subscript yields an empty string for an index the map doesn't use, so a missing entry
    // shows up as a failed comparison and not as an exception.
    EXPECT_EQ(at_index[value_text(p.at("index"))], words.at(first)) << "index " << p.at("index");
  }
  // One proposal for each entry in words; without the count, an empty proposal list would pass the
  // loop unnoticed.
  EXPECT_EQ(proposed, 9);
  for (const char* label : {"motivating", "determination", "level_of_discipline"})
    EXPECT_TRUE(map.at("mapping").contains(label)) << label;
}

TEST_F(StaffWorldImport, EveryRoleReadsAsStaffAdvice) {
  std::ostringstream out, err;
  // Asserted, not expected, because everything below reads files from the data directory after the
  // search.
  ASSERT_EQ(cli::main({"ky-staff", "search", "--role", "all", "--data-dir", dirs->data.path().string()}, out, err), 0)
      << out.str();
  const Json all = load_json_file(dirs->data / "ky_staff_all.json");
  EXPECT_EQ(all.at("status"), "ok");
  const Json context = load_json_file(dirs->data / "save_context.json");
  const double ours = context.at("managed_club_reputation").get<double>();
  const double stretch = load_json_file(fmk::testing::source_dir() / "config" / "kestry_staff.json")
                             .at("realism")
                             .at("stretch_reputation_delta")
                             .get<double>();
  const std::map<std::string, std::vector<std::string>> top_titles = {
      {"goalkeeping_coach", {"Goalkeeping Coach"}}, {"physio", {"Physio"}}, {"scout", {"Scout", "Chief Scout"}}};
  for (const Json& role : all.at("roles")) {
    const std::string id = role.at("role_id");
    const Json report = load_json_file(dirs->data / ("ky_staff_" + id + ".json"));
    EXPECT_EQ(report.at("status"), "ok") << id;
    for (const Json& r : report.at("results")) {
      EXPECT_NE(r.at("club_uid"), context.at("managed_club_uid")) << id;
      // A missing title falls back to null, which differs from "Chairman" and so passes.
      EXPECT_NE(r.value("job_title", Json()), "Chairman") << id;
      // The limit itself is not tested. If ours were 5000 and the delta 500, a club at 5500 could
      // carry any label, while one at 5501 could not be REALISTIC.
      if (r.at("club_reputation").get<double>() > ours + stretch) {
        EXPECT_NE(r.at("realism").at("label"), "REALISTIC") << id << " " << r.at("club_name");
      }
    }
    // Only the roles in top_titles are held to a title. Their reports need at least five results,
    // since at(k) throws past the end.
    if (const auto it = top_titles.find(id); it != top_titles.end())
      for (size_t k = 0; k < 5; ++k) {
        const std::string title = report.at("results").at(k).value("job_title", "");
        EXPECT_NE(std::find(it->second.begin(), it->second.end(), title), it->second.end()) << id << " " << title;
      }
  }
}

}  // namespace
}  // namespace fmk::recruitment::staff
