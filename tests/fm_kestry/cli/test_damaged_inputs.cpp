// Damaged inputs over one imported and diagnosed career: a shipped configuration file cut in half, and
// whole numbers at the limits of 64 bits in the run files. Each stops its command naming the file, or the
// command carries on and warns naming it; none drops advice without a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/files.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/cli_run.hpp"
#include "support/install.hpp"

namespace fmk::testing {
namespace {

// One install with a finished run. The members are initialised in the order declared, so install
// has to come first: the paths are built from it, and the constructor body then fills the folders
// they name.
struct World {
  ScratchInstall install;
  fs::path saves = install / "saves";
  fs::path run = install.data() / "run";
  fs::path history = install.data() / "vt_history";
  CommandRun ready;

  World() {
    fmsave::gen::GenerateOptions o;
    o.config_dir = source_dir() / "config";
    fmsave::gen::generate_save(o, saves / "now.fm");
    install_world(install.root(), saves, FMSAVE_FAULTS_LIBRARY);
    fs::copy(source_dir() / "knowledge", install.root() / "knowledge", fs::copy_options::recursive);
    const fs::path choice = install / "local_save.json";
    write_json_file(choice, Json{{"save_path", (saves / "now.fm").string()}});
    fs::create_directories(run);
    ready = run_cli({"import-save", "--save-config", choice.string(), "--scope", "all", "--kind", "overall", "-o",
                     f("imported.csv")});
    // A step runs only if the one before it exited 0, so ready holds the first failure or, if
    // there is none, the squad run. After a failed import, for example, neither step runs and
    // SetUp prints the import's output.
    for (const std::vector<std::string>& step : {diagnose(f("diagnosis.json")), squad()})
      if (ready.code == 0) ready = run_cli(step);
  }

  // f names a file inside the run directory, where later commands read it; probe names one beside
  // that directory, so a case can write its report without replacing the run's own.
  std::string f(const char* name) const { return (run / name).string(); }
  std::string probe(const char* name) const { return (install.data() / name).string(); }
  // The output is the caller's choice: setup writes the run's diagnosis.json, the damaged cases a
  // probe. Running with --changes and --vt-history leaves the snapshot that the last test looks
  // for.
  std::vector<std::string> diagnose(const std::string& output) const {
    return {"diagnose", f("team_matches.csv"), "--window", "season", "--league-pool", f("team_match_stats.csv"),
            "--team-season-stats", f("team_season_stats.csv"), "--league-positions", f("league_positions.csv"),
            "--players", f("diagnosis_players.csv"), "--match-players", f("match_positions.csv"), "--changes",
            "--vt-history", history.string(), "-o", output};
  }
  std::vector<std::string> squad() const {
    return {"squad", "--data-dir", run.string(), "--output", f("squad_report.json"), "--markdown-output",
            f("squad_report.md"), "--search-requests-output", f("search_requests.json")};
  }
  std::vector<std::string> opponent() const {
    return {"opponent", "--our-diagnosis", f("diagnosis.json"), "--data-dir", run.string(), "--output",
            probe("match_plan.json"), "--markdown-output", probe("match_plan.md")};
  }
  std::vector<std::string> tactic_builder() const {
    return {"tactic-builder", "--data-dir", run.string(), "--output", probe("tb.json"), "--markdown-output",
            probe("tb.md")};
  }
  std::vector<std::string> squad_probe() const {
    return {"squad", "--data-dir", run.string(), "--output", probe("squad.json"), "--markdown-output",
            probe("squad.md"), "--search-requests-output", probe("requests.json")};
  }
  std::vector<std::string> development() const {
    return {"squad-development", "--squad-report", f("squad_report.json"), "--output-dir", run.string()};
  }
};

World& world() {
  static World w;  // one career for every case; destroyed at exit with its scratch folder
  return w;
}

// Stopped naming the file (exit 2), or carried on warning about it (exit 0).
::testing::AssertionResult named(const CommandRun& r, const std::string& file) {
  // Errors are looked for in out and warnings in err. Any other exit code fails, and so does a run
  // that does not name the file.
  if (r.code == 2 && r.out.find(file) != std::string::npos) return ::testing::AssertionSuccess();
  if (r.code == 0 && r.err.find("Warning: ") != std::string::npos && r.err.find(file) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << r.code << " without naming " << file << "\nout: " << r.out
                                       << "\nerr: " << r.err;
}

// Runs `argv` with `file` replaced by `damage` of its text, then puts the file back.
CommandRun with_damaged(const fs::path& file, const std::function<std::string(const std::string&)>& damage,
                        const std::vector<std::string>& argv) {
  // The text is held in memory and written back before the result is returned, so a failed
  // expectation in the caller cannot leave the damage for the next case.
  const std::string good = read_file(file);
  atomic_write(file, damage(good));
  const CommandRun r = run_cli(argv);
  atomic_write(file, good);
  return r;
}

// Counts bytes and rounds down: {"a":1} has seven, so {"a is left, which no longer parses as JSON.
std::string half(const std::string& text) { return text.substr(0, text.size() / 2); }

class DamagedInputs : public ::testing::Test {
 protected:
  // The first case to get here builds the world. A fatal failure in SetUp keeps the test body from
  // running on a half-made run.
  void SetUp() override { ASSERT_EQ(world().ready.code, 0) << world().ready.out << world().ready.err; }
};

TEST_F(DamagedInputs, AShippedFileCutInHalfIsNamed) {
  World& w = world();
  const fs::path config = w.install.root() / "config";
  struct Case {
    const char* file;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"vantor_set_pieces.json", w.opponent()},
      {"orrel_tactic_plan.json", w.tactic_builder()},
      {"squad_position_fit.json", w.squad_probe()},
      {"development_rules.json", {"squad-development", "--squad-report", w.f("squad_report.json"), "--rules",
                                  (config / "development_rules.json").string(), "--output-dir", w.run.string()}},
      {"vantor_slot_join.json", w.diagnose(w.probe("diagnosis.json"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_TRUE(named(with_damaged(config / c.file, half, c.argv), c.file));
  }
  // A value out of its range is named with its key.
  const CommandRun weight = with_damaged(
      config / "vantor_slot_join.json",
      [](const std::string& text) {
        Json j = parse_json(text);
        // 1e300 is a finite number and the file stays valid JSON, so parsing alone does not catch
        // it; the value itself has to be checked.
        j["parameters"]["vertical_distance_weight"]["value"] = 1e300;
        return j.dump();
      },
      w.diagnose(w.probe("diagnosis.json")));
  EXPECT_TRUE(named(weight, "vantor_slot_join.json"));
  EXPECT_TRUE(named(weight, "vertical_distance_weight"));
}

// Every whole number of a run file (or of one key) at the edge of 64 bits: named, never summed or printed.
TEST_F(DamagedInputs, WholeNumbersAtTheLimitsOfSixtyFourBitsAreNamed) {
  World& w = world();
  auto every_whole = [](int64_t to) {
    return [to](const std::string& text) {
      // Walks the document and changes whole numbers only: in {"a": 1, "b": [2, "3"], "c": 1.5}
      // the 1 and the 2 become the limit. The lambda is held in a std::function because it calls
      // itself by name.
      std::function<void(Json&)> set = [&](Json& v) {
        if (v.is_number_integer()) v = to;
        if (v.is_structured())
          for (Json& child : v) set(child);
      };
      Json j = parse_json(text);
      set(j);
      return j.dump();
    };
  };
  auto whole_cells = [](int64_t to) {
    return [to](const std::string& text) {
      CompactTable t = parse_csv(text);
      // Changes only cells made of digits: "12" is replaced, while "-3", "1.5" and a dashed date
      // stay. An empty cell needs its own test, since find_first_not_of gives npos for it too.
      for (size_t r = 0; r < t.size(); ++r)
        for (size_t c = 0; c < t.columns().size(); ++c)
          if (const CellView v = t.at(r, c); v.type() == CellType::Text && !v.text().empty() &&
                                               v.text().find_first_not_of("0123456789") == std::string_view::npos)
            t.set(r, c, t.text(std::to_string(to)));
      return csv_text(t);
    };
  };
  struct Case {
    const char* file;
    std::vector<std::string> argv;
    bool csv = false;
  };
  const std::vector<Case> cases = {
      {"diagnosis.json", w.opponent()},
      {"squad_players.json", w.squad_probe()},
      {"save_context.json", w.squad_probe()},
      {"injuries.json", w.squad_probe()},
      {"squad_report.json", w.development()},
      {"fixtures.csv", w.opponent(), true},
  };
  // Both ends are tried because they overflow in opposite directions: adding 1 goes past the
  // largest, subtracting 1 past the smallest.
  for (const int64_t limit : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(limit));
      const fs::path file = w.run / c.file;
      if (!fs::exists(file)) {
        ADD_FAILURE() << "no " << c.file << " in the run directory";
        continue;
      }
      // The two damages are different lambda types, so one side is wrapped in std::function to
      // give the conditional a common type.
      const std::function<std::string(const std::string&)> damage =
          c.csv ? std::function<std::string(const std::string&)>(whole_cells(limit)) : every_whole(limit);
      const CommandRun r = with_damaged(file, damage, c.argv);
      EXPECT_TRUE(named(r, c.file));
      // Naming the file is not enough: the limit's digits must not turn up in the output either.
      EXPECT_EQ(r.out.find(std::to_string(limit)), std::string::npos) << r.out;
    }
}

// The league snapshot the coach's call kept at the earlier analysis, its match counts at the limits: the
// comparison with it is unavailable, and no count of matches is worked out from them.
TEST_F(DamagedInputs, AKeptSnapshotsMatchCountsAtTheLimitsAreNotSubtracted) {
  World& w = world();
  fs::path snapshot;
  // The history holds a folder per club. A trials.json there is no snapshot, so it is passed over.
  for (const auto& club : fs::directory_iterator(w.history))
    for (const auto& e : fs::directory_iterator(club.path()))
      if (e.path().filename() != "trials.json") snapshot = e.path();
  ASSERT_FALSE(snapshot.empty());
  // Kept as an earlier analysis's: dated before the save.
  const fs::path earlier = snapshot.parent_path() / "2000-01-01.json";
  for (const int64_t limit : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    // Loaded afresh from the untouched snapshot in each round; the altered copy goes to the
    // earlier file.
    Json j = load_json_file(snapshot);
    for (auto& [id, team] : j["teams"].items()) team["matches"] = limit;
    atomic_write(earlier, j.dump());
    const CommandRun r = run_cli({"vantor-plan", "--data-dir", w.run.string(), "--vt-history", w.history.string(),
                                  "--output", w.probe("plan.json")});
    // Removed before the assertions, since a failing ASSERT_EQ leaves the test at once and would
    // leave the file in the history.
    fs::remove(earlier);
    ASSERT_EQ(r.code, 0) << r.out;
    // The exit code is known to be 0 by now, so named() can succeed only through a warning.
    EXPECT_TRUE(named(r, earlier.filename().string()));
    const Json delta = load_json_file(w.probe("plan.json"))["fast_lane"]["since_previous_analysis"];
    EXPECT_EQ(delta["status"], "unavailable") << delta.dump();
    EXPECT_FALSE(delta.contains("matches_since_previous")) << delta.dump();
  }
}

}  // namespace
}  // namespace fmk::testing
