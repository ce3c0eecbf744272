/*
 * Drives the squad command in-process through main and checks its exit status, console text and
 * written files. The fixture fills a scratch install with copied config and three small inputs, a
 * squad, a tactic and a save context, that agree on club, team and date. The tests then add,
 * damage or misname something and run the command against that data folder. Both streams are
 * emptied at the start of a run, so an assertion sees the latest run alone.
 */
#include "fm_kestry/cli/squad_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/realism.hpp"
#include "support/install.hpp"

namespace fmk::cli {
namespace {

using fmk::testing::ScratchInstall;

// Gives every attribute the same number, so two players made here differ in id, name, position and
// that number alone. Age, contract and minutes are equal and cannot tip a comparison between them.
Json player(int id, const char* position, int value) {
  Json a = Json::object();
  for (const char* k : {"reflexes", "handling", "one_on_ones", "command_of_area", "aerial_reach", "positioning",
                        "communication", "kicking", "concentration", "rushing_out", "tackling", "marking", "heading",
                        "jumping_reach", "strength", "anticipation", "bravery", "composure"})
    a[k] = value;
  return Json{{"player_id", id},     {"name", "Player " + std::to_string(id)},
              {"club_uid", 1},       {"team_id", 10},
              {"team_slot", 0},      {"loaned_out", false},
              {"natural_positions", Json::array({position})},
              {"accomplished_positions", Json::array()},
              {"age", 27},           {"contract_end", "2029-06-30"},
              {"minutes", 1200},     {"attributes", a}};
}

class SquadCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.copy_config({"squad_position_fit.json", "orrel.json", "registration_rules.json",
                          "kestry_role_attributes.json", "fm27_field_status.json", "realism.json"});
    data_ = install_ / "run";
    write_json_file(data_ / "squad_players.json",
                    Json{{"managed_club_uid", 1},
                         {"game_date", "2027-01-14"},
                         {"players", Json::array({player(1, "GK", 15), player(2, "DC", 14), player(3, "DC", 12)})}});
    Json slots = Json::array();
    int n = 0;
    // Slots are numbered 0, 1 and 2 in the order of the codes. The codes match the three players'
    // positions one for one, which is how the report comes to count 3 slots with gaps=0.
    for (const char* code : {"GK", "DC", "DC"})
      slots.push_back(Json{{"slot_number", n++},
                           {"in_possession_position_codes", Json::array({Json{{"bit", 0}, {"code", code}}})}});
    write_json_file(data_ / "tactics.json",
                    Json{{"tactics", Json::array({Json{{"name", "Back three"}, {"team_slot", 0}, {"slots", slots}}})}});
    write_json_file(data_ / "save_context.json",
                    Json{{"save_sha256", "f00d"}, {"game_date", "2027-01-14"}, {"managed_team_id", 10}});
  }
  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return main(args, out_, err_);
  }

  ScratchInstall install_;
  fs::path data_;
  std::ostringstream out_, err_;
};

TEST_F(SquadCommand, WritesTheReportItsMarkdownAndTheSearchRequests) {
  ASSERT_EQ(run({"squad", "--data-dir", data_.string()}), 0) << err_.str();
  const fs::path run_dir = install_.data();
  EXPECT_EQ(out_.str(), "ORREL squad report: 3 slots; gaps=0; output=" + (run_dir / "squad_report.json").string() + "\n");
  const Json report = load_json_file(run_dir / "squad_report.json");
  EXPECT_EQ(report["tactic"], "Back three");
  // A search that starts at 0 and runs backwards can match at the very beginning or not at all, so
  // a result of 0 means the text starts with this heading.
  EXPECT_EQ(read_file(run_dir / "squad_report.md").rfind("# ORREL Squad Analysis\n", 0), 0u);
  const Json requests = load_json_file(run_dir / "search_requests.json");
  EXPECT_EQ(requests["save_sha256"], "f00d");
  EXPECT_EQ(requests["from"], "orrel");
  ASSERT_FALSE(requests["items"].empty());  // the lone keeper's slot is thin
  EXPECT_EQ(requests["items"][0]["snapshot"], "2027-01-14");
}

// Inputs the report can do without: an absent one is passed over in silence, a damaged one is read as
// absent too, but the console names it, so the advice that changed with it is explained.
TEST_F(SquadCommand, ADamagedOptionalInputIsNamedOnTheConsole) {
  // No optional file exists yet, so this run sets the baseline: status 0 and no warning. A warning
  // in the loop below must then come from the file that case wrote.
  ASSERT_EQ(run({"squad", "--data-dir", data_.string()}), 0) << out_.str();
  EXPECT_EQ(err_.str().find("Warning"), std::string::npos) << err_.str();
  struct Case {
    const char* file;
    const char* text;
  };
  // Each file comes twice, first cut off so that it does not parse, then as valid JSON of the
  // wrong shape. A reader that checked the syntax alone would let the second kind through.
  const Case cases[] = {
      {"injuries.json", "{\"injuries\": [{\"player_uid\": 1, "},
      {"injuries.json", "[]"},
      {"diagnosis.json", "{\"tactic_choice\": {\"tac"},
      {"diagnosis.json", "[1]"},
      // An earlier run's tactic builder report, for its weak slots.
      {"tactic_builder.json", "{\"ranking\": [{\"is_current\": tr"},
      {"tactic_builder.json", "{\"ranking\": {\"is_current\": true}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.text);
    const fs::path file = data_ / c.file;
    atomic_write(file, c.text);
    EXPECT_EQ(run({"squad", "--data-dir", data_.string()}), 0) << out_.str();
    // Removed once the run is over, so the next case meets its own damaged file and no other. The
    // warning is already held in err_.
    fs::remove(file);
    EXPECT_NE(err_.str().find("Warning: " + file.string() + " could not be read ("), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("the analysis carries on without it\n"), std::string::npos) << err_.str();
  }
}

TEST_F(SquadCommand, ShippedPositionFitIsFoundUnderTheInstallRoot) {
  // A broken file of the same name in the working folder is not read.
  const fs::path cwd = install_ / "elsewhere";
  atomic_write(cwd / "config" / "squad_position_fit.json", "{broken");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the result is
  // checked. The data and output paths are given in full from the install and do not depend on the
  // switch.
  fs::current_path(cwd);
  const int code = run({"squad", "--data-dir", data_.string(), "--output", (cwd / "r.json").string()});
  fs::current_path(before);
  EXPECT_EQ(code, 0) << err_.str();
}

TEST_F(SquadCommand, ErrorsEndTheCommandWithStatusTwo) {
  EXPECT_EQ(run({"squad", "--data-dir", data_.string(), "--tactic", "Diamond"}), 2);
  // Joining both streams pins the whole console text, without fixing which stream carries the
  // error.
  EXPECT_EQ(out_.str() + err_.str(), "Error: No team-slot-0 tactic named 'Diamond'\n");
  Json orrel = load_json_file(install_.root() / "config" / "orrel.json");
  // The scratch copy of the config loses one nested key. The error must give its dotted path, so a
  // user can find the entry; this run leaves out --tactic, so the earlier error cannot hide it.
  orrel["slot_colours"].erase("red_flags_min");
  write_json_file(install_.root() / "config" / "orrel.json", orrel);
  EXPECT_EQ(run({"squad", "--data-dir", data_.string()}), 2);
  EXPECT_EQ(out_.str() + err_.str(), "Error: 'slot_colours.red_flags_min'\n");
}

}  // namespace
}  // namespace fmk::cli
