#include "fm_kestry/scripts/run_real_pipeline.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "fm_kestry/cli/parser.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/run_dir_lock.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/scripts/build_i18n.hpp"
#include "fm_kestry/scripts/pipeline_fakes.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::scripts::run_real_pipeline {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::FakeCommands;
using fmk::testing::has_line;
using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::ScratchInstall;
using fmk::testing::stage_tail;
using fmk::testing::write_text;

// A console the test reads while a run on another thread writes to it.
class WatchedConsole : public std::stringbuf {
 public:
  bool wait_for_text(const std::string& wanted) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(5), [&] { return text_.find(wanted) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard lock(mu_);
      text_.append(s, static_cast<size_t>(n));
    }
    changed_.notify_all();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      {
        std::lock_guard lock(mu_);
        text_ += traits_type::to_char_type(c);
      }
      changed_.notify_all();
    }
    return traits_type::not_eof(c);
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
};

std::map<std::string, std::string> files_below(const fs::path& dir);

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.copy_config({"staff_block_evidence.json", "match_stats_plausibility.json", "scoring.json"});
    // The language-cache thread of user runs is tested on its own; here it only has to be started.
    build_i18n::testing::set_background_body([this] { ++background_builds_; });
  }
  void TearDown() override { build_i18n::testing::reset(); }

  int run(bool user_run, const std::string& mode = "realism") {
    console_.str("");
    errors_.str("");
    RunOptions o;
    o.mode = mode;
    o.out = out_;
    o.user_run = user_run;
    o.dispatcher = fakes_.dispatcher();
    o.console = &console_;
    o.errors = &errors_;
    return run_real_pipeline::run(o);
  }
  std::string text() const { return console_.str(); }

  ScratchInstall scratch_;
  fs::path root_ = scratch_.root();
  fs::path out_ = scratch_ / "run";
  EnvGuard mode_env_{"FM27_MODE", std::nullopt};
  FakeCommands fakes_{out_};
  std::ostringstream console_, errors_;
  std::atomic<int> background_builds_{0};
};

TEST_F(PipelineTest, StagesRunInOrderWithTheirArguments) {
  const auto stages = pipeline_stages(out_, false);
  std::vector<std::string> labels;
  for (const auto& s : stages) labels.push_back(s.label);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "squad-snapshots", "import-save", "squad-scan", "diagnose", "team-instructions", "opponent",
                        "squad", "squad-development", "tactic-builder", "staff", "staff-plan", "ky-staff",
                        "squad-report", "map", "score", "shortlist", "recommend", "scout", "kestry-handoff",
                        "recruitment-review", "staff-block-evidence", "fmsave-upstream-compare", "squad-registration"}));
  for (const auto& s : stages) {
    EXPECT_EQ(s.args.front(), s.label);
    EXPECT_EQ(s.optional_prerequisite, s.label == "staff-block-evidence") << s.label;
  }

  const fs::path configured = root_ / "config" / "local_save.json";  // no per-user copy
  const fs::path mine = scratch_ / "mine.json";
  const auto forced = pipeline_stages(out_, true, mine);
  const auto& import = forced[1].args;
  EXPECT_EQ(import, (std::vector<std::string>{"import-save", "--save-config", mine.string(), "--scope", "all", "--kind",
                                              "overall", "-o", (out_ / "imported.csv").string(), "--force"}));
  EXPECT_EQ(stages[1].args[2], configured.string());
  EXPECT_EQ(stages[1].args.back(), (out_ / "imported.csv").string());  // no --force unless forced
  // The upstream comparison always names the configured choice, never the caller's.
  EXPECT_EQ(forced[21].args[2], configured.string());
  EXPECT_EQ(forced[7].args[4], (root_ / "config" / "development_rules.json").string());
}

// Two processes never analyse into one run directory together: the whole run holds the directory's
// lock, so a run started while another holds it waits, says so once, and then runs.
TEST_F(PipelineTest, TheWholeRunHoldsTheRunDirectoryLock) {
  const fs::path lock_file = out_ / std::string(RUN_DIR_LOCK_NAME);
  auto free_for_others = [&] {
    bool free = false;
    std::thread([&] {
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
      free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
    }).join();
    return free;
  };
  std::vector<std::string> free_during;
  for (const char* label : {"squad-snapshots", "import-save", "squad-registration"}) {
    fakes_.custom[label] = [&, label](const std::vector<std::string>& argv) {
      { FolderLock again(lock_file); }  // the import takes it again on this thread, without waiting
      if (free_for_others()) free_during.push_back(label);
      return fakes_.standard(argv);
    };
  }
  std::atomic<bool> hold{true}, holding{false};
  std::thread other([&] {
    FolderLock lock(lock_file);
    holding = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int code = -1;
  // The lock is let go only once the run has said it waits for it, however long its thread takes to
  // get there.
  WatchedConsole console;
  std::ostream console_stream(&console);
  std::thread runner([&] {
    RunOptions o;
    o.out = out_;
    o.user_run = true;
    o.dispatcher = fakes_.dispatcher();
    o.console = &console_stream;
    o.errors = &errors_;
    code = run_real_pipeline::run(o);
  });
  const std::string waiting = "Another analysis is running in " + out_.string() + "; waiting for it to finish.\n";
  EXPECT_TRUE(console.wait_for_text(waiting));
  EXPECT_FALSE(fakes_.called("squad-snapshots"));
  hold = false;
  other.join();
  runner.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(free_during.empty()) << free_during.front();
  EXPECT_TRUE(fakes_.called("squad-registration"));
  const std::string text = console.text();
  EXPECT_EQ(text.rfind(waiting, 0), 0u) << text;
  EXPECT_EQ(text.find(waiting, 1), std::string::npos);
  EXPECT_TRUE(free_for_others());
}

TEST(OutputPath, FirstOptionInOptionOrderThenArgumentOrder) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"x", "--output", "a.json"}, "a.json"},
      {{"x", "-o", "b.csv", "--output", "a.json"}, "a.json"},
      {{"x", "--markdown-output=m.md", "--change-plan-output", "p.json"}, "m.md"},
      {{"x", "--change-plan-output", "p.json", "-o", "d.json"}, "d.json"},
      {{"x", "--output-dir", "d"}, std::nullopt},
      {{"x", "-o"}, std::nullopt},
      {{"x", "-o=c.csv"}, "c.csv"},
  };
  for (const auto& c : cases) {
    const auto got = output_path(c.args);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected) << c.args.back();
  }
}

TEST(RowCount, CountsRecordsAsACsvReaderDoes) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string text;
    int64_t rows;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"header only", "a,b\r\n", 0},
      {"bom and crlf", "\xEF\xBB\xBF" "a,b\r\n1,2\r\n3,4\r\n", 2},
      {"no final newline", "a,b\n1,2\n3,4", 2},
      {"quoted line breaks", "a,b\r\n\"x\r\ny\",\"q\"\"\n\"\r\n", 1},
      {"blank line is a record", "a,b\n1,2\n\n3,4\n", 3},
      {"lone cr", "a,b\r1,2\r", 1},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / "t.csv";
    write_text(p, c.text);
    EXPECT_EQ(row_count(p), c.rows) << c.name;
  }
  write_text(dir / "UP.CSV", "a\n1\n");
  write_text(dir / "x.json", "a\n1\n");
  EXPECT_EQ(stage_row_count(dir / "UP.CSV"), 1);
  EXPECT_EQ(stage_row_count(dir / "x.json"), std::nullopt);
  EXPECT_EQ(stage_row_count(dir / "missing.csv"), std::nullopt);
  EXPECT_EQ(stage_row_count(std::nullopt), std::nullopt);
}

// Counted while the process may open one more file, or none: one is enough, and without it the error
// says so in the system's words (so the step is known to have failed for a shortage) and names the file.
TEST(RowCount, UnderAnOpenFileShortage) {
  ScratchDir dir;
  const fs::path p = dir / "rows.csv";
  write_text(p, "a\n1\n");
  struct Case {
    int descriptors_left;
    int outcome;  // the child's exit: 0 counted, 1 a shortage naming the file
  };
  for (const Case c : {Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(c.descriptors_left);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int lowest = ::dup(0);
      if (lowest < 0) ::_exit(10);
      ::close(lowest);
      struct rlimit limit {};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(lowest + c.descriptors_left);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(11);
      try {
        ::_exit(stage_row_count(p) == 1 ? 0 : 2);
      } catch (const std::exception& e) {
        const bool named = std::string(e.what()).find("rows.csv") != std::string::npos;
        ::_exit(shortage_of(e) == Shortage::Files && named ? 1 : 3);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.outcome);
  }
}

TEST_F(PipelineTest, StaleOutputsAreRequiredFilesOutputPathSiblingsAndScoutFiles) {
  const auto stages = pipeline_stages(out_, false);
  auto stage = [&](const std::string& label) {
    for (const auto& s : stages)
      if (s.label == label) return s;
    throw std::runtime_error(label);
  };
  for (const char* f : {"tactic_builder.json", "tactic_builder.md", "tactic_builder.html", "diagnosis.json",
                        "diagnosis.html", "change_plan.json", "experiments.json", "scout_creator.csv", "scout_keeper.json"})
    write_text(out_ / f, "x");

  EXPECT_EQ(stale_outputs(stage("tactic-builder"), out_),
            (std::vector<fs::path>{out_ / "tactic_builder.json", out_ / "tactic_builder.md", out_ / "tactic_builder.html"}));
  // The diagnose stage's products go too, but not its experiments history; only existing files are listed.
  EXPECT_EQ(stale_outputs(stage("diagnose"), out_),
            (std::vector<fs::path>{out_ / "diagnosis.json", out_ / "change_plan.json", out_ / "diagnosis.html"}));
  EXPECT_EQ(stale_outputs(stage("scout"), out_), (std::vector<fs::path>{out_ / "scout_creator.csv", out_ / "scout_keeper.json"}));
  // A need's role file is the stage's product as well.
  write_text(out_ / "scout_wing_back.csv", "x");
  EXPECT_EQ(stale_outputs(stage("scout"), out_), (std::vector<fs::path>{out_ / "scout_creator.csv", out_ / "scout_keeper.json",
                                                                         out_ / "scout_wing_back.csv"}));
  fs::remove(out_ / "scout_wing_back.csv");
  EXPECT_TRUE(stale_outputs(stage("squad-scan"), out_).empty());
  // The explained report is a product of the recommend stage, so a failed run leaves none from an earlier save.
  write_text(out_ / "recommendations-explained.md", "x");
  EXPECT_EQ(stale_outputs(stage("recommend"), out_), (std::vector<fs::path>{out_ / "recommendations-explained.md"}));
  // The handoff's envelope and its per-need working files.
  write_text(out_ / "handoff" / "kestry_to_orrel.json", "x");
  write_text(out_ / "requests" / "n1.json", "x");
  EXPECT_EQ(stale_outputs(stage("kestry-handoff"), out_),
            (std::vector<fs::path>{out_ / "handoff" / "kestry_to_orrel.json", out_ / "requests" / "n1.json"}));
}

TEST_F(PipelineTest, EveryStageGetsTheRunsModeAndTheScoringConfiguration) {
  std::vector<std::vector<std::string>> seen;
  auto d = [&](const std::vector<std::string>& argv) {
    seen.push_back(argv);
    return 0;
  };
  run_stage({"squad", "--data-dir", "x"}, "analytical", d);
  run_stage({"scout", "in.csv", "--top", "50"}, "analytical", d);
  const std::string scoring = fs::absolute(root_ / "config" / "scoring.json").string();
  EXPECT_EQ(seen[0], (std::vector<std::string>{"--mode", "analytical", "--config", scoring, "squad", "--data-dir", "x"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"--mode", "analytical", "--config", scoring, "scout", "in.csv", "--top",
                                               "50", "--mode", "analytical"}));
}

TEST_F(PipelineTest, DeveloperRunCompletesWithChecksAfterTheStages) {
  ASSERT_EQ(run(false), 0);
  const std::string out = text();
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "[pipeline] mode=realism; handoff answers created during this run are consumed on the next run");
  EXPECT_EQ(stage_tail(out, "import-save"), "rows=5; exit=0");
  EXPECT_EQ(stage_tail(out, "squad"), "rows=skipped (no CSV output); exit=0");
  EXPECT_EQ(stage_tail(out, "map"), "rows=5; exit=0");
  EXPECT_TRUE(has_line(out, "[team-match-positions] unavailable (import did not export player blocks)"));
  EXPECT_TRUE(has_line(out, "[staff-export] rows=0; rows_with_job=0; valid_staff_block_raw=0"));
  EXPECT_TRUE(has_line(out, "[match-stats-evidence] exit=0"));
  EXPECT_TRUE(fs::exists(out_ / "match_stats_evidence.json"));
  // The staff export has no job field: a blocked step with the check's reason, not a failure.
  EXPECT_TRUE(has_line(out, "[staff-block-evidence] BLOCKED: job export is absent; staff block analysis stopped "
                            "before grouping."));
  EXPECT_TRUE(has_line(out, "[staff-block-evidence] exit=0"));
  EXPECT_TRUE(has_line(out, "[fmsave-upstream-compare] skipped in the frozen app (developer script is not shipped)"));
  EXPECT_TRUE(has_line(out, "[determinism] skipped in the frozen app (developer script is not shipped)"));
  EXPECT_TRUE(has_line(out, "blocked steps: 1"));
  EXPECT_EQ(out.find("failed steps"), std::string::npos);  // user runs only
  EXPECT_NE(out.find("\n[total] "), std::string::npos);
  // The language-cache step runs inline in a developer run.
  EXPECT_TRUE(has_line(out, "game language files not found"));
  EXPECT_EQ(background_builds_, 0);
  EXPECT_FALSE(fakes_.called("staff-block-evidence"));
  EXPECT_FALSE(fakes_.called("fmsave-upstream-compare"));
  EXPECT_TRUE(fakes_.called("squad-registration"));
}

TEST_F(PipelineTest, UserRunRemovesAFailedStagesStaleOutputsAndGoesOn) {
  for (const char* f : {"tactic_builder.json", "tactic_builder.md", "tactic_builder.html"}) write_text(out_ / f, "old");
  fakes_.custom["tactic-builder"] = [](const std::vector<std::string>&) { return 2; };
  ASSERT_EQ(run(true), FAILED_STEPS);
  const std::string out = text();
  EXPECT_EQ(stage_tail(out, "tactic-builder"), "rows=skipped (no CSV output); exit=2");
  EXPECT_TRUE(has_line(out, "[tactic-builder] FAILED; continuing (user run); stale outputs removed"));
  for (const char* f : {"tactic_builder.json", "tactic_builder.md", "tactic_builder.html"})
    EXPECT_FALSE(fs::exists(out_ / f)) << f;
  EXPECT_TRUE(fakes_.called("squad-registration"));
  EXPECT_TRUE(has_line(out, "[match-stats-evidence] skipped (user run; developer check)"));
  EXPECT_TRUE(has_line(out, "[staff-block-evidence] [fmsave-upstream-compare] [determinism] skipped (user run; "
                            "developer checks)"));
  EXPECT_TRUE(has_line(out, "failed steps: 1 (tactic-builder exit=2)"));
  EXPECT_TRUE(has_line(out, "blocked steps: 0"));
  EXPECT_TRUE(has_line(out, "analysis finished with failed steps: tactic-builder"));
  // The pages learn which step failed and what it would have made.
  const Json record = load_json_file(out_ / FAILED_STEPS_FILE);
  ASSERT_EQ(record.at("failed_steps").size(), 1u);
  EXPECT_EQ(record.at("failed_steps")[0].at("step"), "tactic-builder");
  EXPECT_EQ(record.at("failed_steps")[0].at("exit"), 2);
  const Json& products = record.at("failed_steps")[0].at("products");
  for (const char* f : {"tactic_builder.json", "tactic_builder.md", "tactic_builder.html"})
    EXPECT_NE(std::find(products.begin(), products.end(), Json(f)), products.end()) << f;
  EXPECT_FALSE(fs::exists(out_ / "staff_block_evidence.json"));
  EXPECT_FALSE(fs::exists(out_ / "match_stats_evidence.json"));
  build_i18n::wait_for_background();
  EXPECT_EQ(background_builds_, 1);
}

// A step that failed for want of files or threads leaves the previous analysis whole and says why; one
// that failed otherwise is removed from a published analysis that names no shortage that did not happen.
TEST_F(PipelineTest, AStepFailedByAShortageKeepsThePreviousAnalysisWhole) {
  struct Case {
    const char* what;
    std::function<int(const std::vector<std::string>&)> fail;
    const char* shortage;  // nullptr: none, and the analysis is published without the step
  };
  const std::vector<Case> cases{
      {"open files", [](const std::vector<std::string>&) -> int {
         throw std::system_error(EMFILE, std::generic_category(), "tactic_builder.json");
       }, "files"},
      {"threads", [](const std::vector<std::string>&) -> int {
         throw std::system_error(EAGAIN, std::generic_category(), "worker");
       }, "threads"},
      {"open files, in an error's words", [](const std::vector<std::string>&) -> int {
         throw OSError(std::string(std::strerror(EMFILE)) + ": 'squad_report.json'");
       }, "files"},
      {"another error", [](const std::vector<std::string>&) -> int { throw TypeError("bad row"); }, nullptr},
      {"an exit code", [](const std::vector<std::string>&) { return 2; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good analysis first, with the step's products.
    fakes_.custom.erase("tactic-builder");
    ASSERT_EQ(run(true), 0);
    atomic_write(out_ / "tactic_builder.json", "good");
    atomic_write(out_ / "diagnosis.json", "good diagnosis");
    const auto good = files_below(out_);

    fakes_.custom["tactic-builder"] = [&](const std::vector<std::string>& argv) {
      atomic_write(out_ / "diagnosis.json", "new diagnosis");  // an earlier step's new product
      return c.fail(argv);
    };
    std::string failure;
    console_.str("");
    errors_.str("");
    RunOptions o;
    o.out = out_;
    o.user_run = true;
    o.dispatcher = fakes_.dispatcher();
    o.console = &console_;
    o.errors = &errors_;
    o.failure = &failure;
    const int code = run_real_pipeline::run(o);
    if (c.shortage) {
      EXPECT_EQ(code, SHORT_OF_RESOURCES);
      EXPECT_EQ(files_below(out_), good);
      EXPECT_EQ(files_below(GenerationView(out_).folder()), good);
      EXPECT_TRUE(has_line(text(), std::string("[pipeline] not published: tactic-builder ran out of ") +
                                       (std::string(c.shortage) == "files" ? "open files" : "threads") +
                                       "; the previous analysis is kept"));
      // The cause in the system's words, so that the pages tell a shortage from a fault.
      EXPECT_EQ(shortage_in(failure), std::string(c.shortage) == "files" ? Shortage::Files : Shortage::Threads);
      EXPECT_EQ(failure.rfind("tactic-builder: ", 0), 0u) << failure;
    } else {
      EXPECT_EQ(code, FAILED_STEPS);
      EXPECT_FALSE(fs::exists(out_ / "tactic_builder.json"));
      EXPECT_EQ(read_text(out_ / "diagnosis.json"), "new diagnosis");
      const Json step = load_json_file(out_ / FAILED_STEPS_FILE).at("failed_steps").at(0);
      EXPECT_EQ(step.at("step"), "tactic-builder");
      EXPECT_FALSE(step.contains("shortage"));
    }
  }
}

// What a failed step said is kept for the pages, with the shipped configuration files it names: those
// are damaged, and Reload cannot mend them.
TEST_F(PipelineTest, AFailedStepsCauseIsKeptWithTheShippedFilesItNames) {
  struct Case {
    const char* what;
    std::string error;
    std::vector<std::string> damaged;
  };
  const Case cases[] = {
      {"a damaged shipped file",
       (paths::project_root() / "config" / "fm27_diagnosis_metrics.json").string() + ": Expecting value: line 3",
       {"fm27_diagnosis_metrics.json"}},
      {"a run file", "bad row in " + (out_ / "team_matches.csv").string(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes_.custom["diagnose"] = [&](const std::vector<std::string>&) -> int { throw ValueError(c.error); };
    ASSERT_EQ(run(true), FAILED_STEPS);
    const Json step = load_json_file(out_ / FAILED_STEPS_FILE).at("failed_steps").at(0);
    EXPECT_EQ(step.at("step"), "diagnose");
    EXPECT_EQ(step.value("cause", ""), "ValueError: " + c.error);
    EXPECT_EQ(step.value("damaged_settings", std::vector<std::string>{}), c.damaged);
  }
}

TEST_F(PipelineTest, AFailingImportIsFatalInEveryRun) {
  // An earlier import's table and the record of an earlier whole analysis stay as they were.
  write_text(out_ / "imported.csv", "player_id\n1\n2\n3\n");
  write_text(out_ / FAILED_STEPS_FILE, R"({"failed_steps": []})");
  for (bool user : {true, false}) {
    fakes_.calls.clear();
    fakes_.custom["import-save"] = [](const std::vector<std::string>&) { return 2; };
    EXPECT_EQ(run(user), 2);
    EXPECT_FALSE(fakes_.called("squad-scan"));
    const std::string out = text();
    EXPECT_EQ(stage_tail(out, "import-save"), "rows=skipped (step failed); exit=2");
    EXPECT_FALSE(has_line(out, "failed steps: 0"));
    EXPECT_EQ(has_line(out, "failed steps: 1 (import-save exit=2)"), user);
    EXPECT_EQ(out.find("analysis finished"), std::string::npos);
    EXPECT_EQ(read_text(out_ / FAILED_STEPS_FILE), R"({"failed_steps": []})");
    EXPECT_TRUE(has_line(out, "blocked steps: 0"));
    EXPECT_NE(out.find("\n[total] "), std::string::npos);
  }
}

TEST_F(PipelineTest, DeveloperRunEndsAtTheFirstFailure) {
  fakes_.custom["staff"] = [](const std::vector<std::string>&) { return 2; };
  EXPECT_EQ(run(false), 2);
  EXPECT_FALSE(fakes_.called("staff-plan"));
  EXPECT_EQ(text().find("FAILED"), std::string::npos);
  EXPECT_EQ(text().find("[staff-block-evidence]"), std::string::npos);
}

TEST_F(PipelineTest, MapRowsMustMatchTheImport) {
  fakes_.map_rows = 3;
  EXPECT_EQ(run(false), 1);
  EXPECT_TRUE(has_line(text(), "[map] row count mismatch: 3 vs imported 5"));
  EXPECT_FALSE(fakes_.called("score"));

  // A user run records the problem as a failed step and keeps the map's files.
  fakes_.calls.clear();
  EXPECT_EQ(run(true), FAILED_STEPS);
  EXPECT_TRUE(has_line(text(), "failed steps: 1 (map exit=1)"));
  EXPECT_TRUE(fs::exists(out_ / "mapped.csv"));
  EXPECT_TRUE(fakes_.called("score"));
}

TEST_F(PipelineTest, OutputChecksReportWhatIsMissing) {
  auto succeed_silently = [](const std::vector<std::string>&) { return 0; };
  fakes_.custom["squad"] = succeed_silently;
  fakes_.custom["shortlist"] = succeed_silently;
  ASSERT_EQ(run(true), FAILED_STEPS);
  EXPECT_TRUE(has_line(text(), "[squad] missing outputs: squad_report.json, squad_report.md, search_requests.json"));
  EXPECT_TRUE(has_line(text(), "[shortlist] output missing"));
  EXPECT_TRUE(has_line(text(), "failed steps: 2 (squad exit=1, shortlist exit=1)"));

  fakes_.calls.clear();
  EXPECT_EQ(run(false), 1);
  EXPECT_TRUE(has_line(text(), "[squad] missing outputs: squad_report.json, squad_report.md, search_requests.json"));
  EXPECT_FALSE(fakes_.called("squad-development"));
}

TEST_F(PipelineTest, AStageErrorIsACrashInAUserRunAndPropagatesOtherwise) {
  fakes_.custom["staff"] = [](const std::vector<std::string>&) -> int { throw TypeError("bad row"); };
  ASSERT_EQ(run(true), FAILED_STEPS);
  EXPECT_TRUE(has_line(text(), "[staff] crashed: TypeError: bad row"));
  EXPECT_EQ(stage_tail(text(), "staff"), "rows=skipped (no CSV output); exit=1");
  EXPECT_TRUE(has_line(text(), "failed steps: 1 (staff exit=1)"));
  EXPECT_NE(errors_.str().find("bad row"), std::string::npos);

  EXPECT_THROW(run(false), TypeError);

  fakes_.custom["import-save"] = [](const std::vector<std::string>&) -> int { throw ValueError("no save"); };
  EXPECT_THROW(run(true), ValueError);

  // A usage exit of the parser is not a stage error: it passes through unchanged.
  fakes_.custom.clear();
  fakes_.custom["squad"] = [](const std::vector<std::string>&) -> int { throw cli::ExitSignal(2); };
  EXPECT_THROW(run(true), cli::ExitSignal);
}

TEST_F(PipelineTest, TheRunsModeHoldsForEveryStageWhateverElseIsSet) {
  EnvGuard env("FM27_MODE", "realism");
  realism::ScopedOverride caller("realism");
  ASSERT_EQ(run(false, "analytical"), 0);
  for (const auto& c : fakes_.calls) EXPECT_EQ(c.mode, "analytical") << c.label;
  EXPECT_EQ(realism::mode(), "realism");  // the caller's own mode is back

  console_.str("");
  EXPECT_THROW(run(false, "Analytical"), ValueError);
  EXPECT_EQ(console_.str(), "");
}

TEST_F(PipelineTest, ExportCoverageLines) {
  report_match_position_export(out_, console_);
  report_player_competition_export(out_, console_);
  report_staff_finance_exports(out_, console_);
  EXPECT_EQ(text(),
            "[team-match-positions] unavailable (import did not export player blocks)\n"
            "[player-competition-stats] unavailable\n"
            "[staff-export] unavailable\n"
            "[budget-export] unavailable\n");

  console_.str("");
  write_text(out_ / "team_match_positions_meta.json", R"({"rows": 12})");
  write_text(out_ / "player_competition_stats.csv", "player_id,competition_id\n1,224\n2,224\n3,\n4,639\n");
  write_text(out_ / "staff.json", R"({"staff": [
      {"job_title": "Physio", "staff_block_raw": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26]},
      {"job_title": "", "job_code": 4, "staff_block_raw": [1, 2]},
      {"job_title": "", "job_code": null}]})");
  write_text(out_ / "club_finances.json", R"({"rows": [{}, {}]})");
  write_text(out_ / "save_context.json", R"({"transfer_budget": 1500000.0, "wage_budget_weekly": 20000, "wage_payroll_weekly": null})");
  report_match_position_export(out_, console_);
  report_player_competition_export(out_, console_);
  report_staff_finance_exports(out_, console_);
  EXPECT_EQ(text(),
            "[team-match-positions] rows=12; guarded_records_excluded=0\n"
            "[player-competition-stats] rows=4; competitions=2\n"
            "[staff-export] rows=3; rows_with_job=2; valid_staff_block_raw=1\n"
            "[budget-export] finance_rows=2; transfer_budget=1500000.0; wage_budget_weekly=20000; "
            "wage_payroll_weekly=None; wage_budget_remaining=None\n");

  // Other columns and keys around the counted ones change nothing: a cell spanning lines, other top-level
  // keys, keys nested in a row, a row that is no object, a block whose values are lists.
  console_.str("");
  write_text(out_ / "player_competition_stats.csv",
             "player_id,name,competition_id\n1,\"A\nB\",224\n2,\"x,y\",639\n3,z,639\n");
  write_text(out_ / "staff.json", R"({"meta": {"staff": [1, 2]}, "staff": [
      {"name": "A", "job_title": {"label": "Coach"}, "attributes": {"job_code": 1}},
      "no row",
      {"job_code": 0, "staff_block_raw": [[1, 2], 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,{"a": 26}]}],
      "managed_club_uid": 7})");
  write_text(out_ / "club_finances.json", R"({"rows": []})");
  report_player_competition_export(out_, console_);
  report_staff_finance_exports(out_, console_);
  EXPECT_EQ(text(),
            "[player-competition-stats] rows=3; competitions=2\n"
            "[staff-export] rows=3; rows_with_job=2; valid_staff_block_raw=1\n"
            "[budget-export] finance_rows=0; transfer_budget=1500000.0; wage_budget_weekly=20000; "
            "wage_payroll_weekly=None; wage_budget_remaining=None\n");

  // A malformed export fails the run, a user run too.
  write_text(out_ / "club_finances.json", "{");
  EXPECT_THROW(report_staff_finance_exports(out_, console_), ValueError);
}

// Every stage a stage waits for is a stage before it: a misspelt name would silently let two stages
// that share files run together.
TEST_F(PipelineTest, StagesWaitOnlyForEarlierStages) {
  std::vector<std::string> labels;
  for (const auto& s : pipeline_stages(out_, false)) labels.push_back(s.label);
  for (const auto& [label, waits] : stage_waits()) {
    const auto at = std::find(labels.begin(), labels.end(), label);
    ASSERT_NE(at, labels.end()) << label;
    for (const auto& w : waits) EXPECT_NE(std::find(labels.begin(), at, w), at) << label << " waits for " << w;
  }
}

// The cost table is what bench_pipeline measured on the large world (`--record=bench/stage_costs.json`:
// each stage's own peak run alone over an analysed career, its time in the whole runs on two cores),
// within what one measurement differs from the next; every stage after the import has its entry.
TEST(StageCosts, AreTheBenchmarksRecordedMeasurement) {
  const Json recorded = load_json_file(fs::path(FMK_SOURCE_DIR) / "bench" / "stage_costs.json");
  const Json& measured = recorded.at("stages");
  for (const auto& [label, cost] : stage_costs()) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(measured.contains(label));
    const double mib = measured[label].at("mib").get<double>(), seconds = measured[label].at("seconds").get<double>();
    EXPECT_NEAR(static_cast<double>(cost.mib), mib, std::max(20.0, 0.15 * mib));
    EXPECT_NEAR(cost.seconds, seconds, std::max(0.1, 0.2 * seconds));
  }
  EXPECT_EQ(measured.size(), stage_costs().size());
  std::vector<std::string> after_import;
  bool imported = false;
  for (const auto& s : pipeline_stages(fs::path("run"), false)) {
    if (imported && !s.optional_prerequisite && s.label != "fmsave-upstream-compare") after_import.push_back(s.label);
    imported = imported || s.label == "import-save";
  }
  for (const std::string& label : after_import) EXPECT_TRUE(stage_costs().count(label)) << label;
}

// Stages after the import of a user run run side by side: each starts only once the stages it waits
// for have ended, while the console, the progress calls and the failed-step list keep the stage order.
class SideBySideTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    for (const auto& s : pipeline_stages(out_, false)) {
      fakes_.custom[s.label] = [this, label = s.label](const std::vector<std::string>& argv) {
        note("start " + label);
        if (auto it = before_.find(label); it != before_.end()) it->second();
        const int code = codes_.count(label) ? codes_.at(label) : fakes_.standard(argv);
        note("end " + label);
        return code;
      };
    }
  }
  int run_with(bool user_run, size_t workers, const std::string& mode = "realism") {
    console_.str("");
    events_.clear();
    progress_.clear();
    RunOptions o;
    o.mode = mode;
    o.out = out_;
    o.user_run = user_run;
    o.dispatcher = fakes_.dispatcher();
    o.console = &console_;
    o.errors = &errors_;
    o.workers = workers;
    o.on_stage = [this](const std::string& label, size_t, size_t) { progress_.push_back(label); };
    return run_real_pipeline::run(o);
  }
  void note(const std::string& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Only against a fault that would hang the suite: no wait of a passing run comes near it, however busy
  // the machine.
  static constexpr std::chrono::seconds kHangGuard{300};
  // Waits until `event` has happened.
  bool happened(const std::string& event) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHangGuard, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  size_t at(const std::string& event) const {
    return static_cast<size_t>(std::find(events_.begin(), events_.end(), event) - events_.begin());
  }
  // Whether the two stages were under way at one moment, read from the order of the events.
  bool overlap(const std::string& a, const std::string& b) const {
    return at("start " + a) < at("end " + b) && at("start " + b) < at("end " + a);
  }
  std::vector<std::string> stage_lines() const {
    std::vector<std::string> labels;
    for (const auto& l : fmk::testing::split_lines(text()))
      if (l.find("s; rows=") != std::string::npos) labels.push_back(l.substr(1, l.find(']') - 1));
    return labels;
  }
  std::vector<std::string> run_labels() const {
    std::vector<std::string> labels;
    for (const auto& s : pipeline_stages(out_, false))
      if (s.label != "staff-block-evidence" && s.label != "fmsave-upstream-compare") labels.push_back(s.label);
    return labels;
  }

  std::map<std::string, std::function<void()>> before_;
  std::map<std::string, int> codes_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_, progress_;
};

TEST_F(SideBySideTest, StagesFinishingOutOfOrderAreReportedInOrderAndNeverStartEarly) {
  // squad-scan, the first stage after the import, ends only after map, which waits for nothing, has ended.
  std::atomic<bool> overtaken{false};
  before_["squad-scan"] = [&] { overtaken = happened("end map"); };
  before_["diagnose"] = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  codes_["staff"] = 2;
  ASSERT_EQ(run_with(true, 4), FAILED_STEPS);
  EXPECT_TRUE(overtaken);
  EXPECT_EQ(stage_lines(), run_labels()) << text();
  EXPECT_EQ(progress_, run_labels());
  EXPECT_TRUE(has_line(text(), "failed steps: 1 (staff exit=2)"));
  const auto labels = run_labels();
  for (size_t i = 0; i < labels.size(); ++i) {
    const auto named = stage_waits().find(labels[i]);
    for (size_t k = 0; k < i; ++k) {
      const bool waits = named == stage_waits().end() ||
                         std::find(named->second.begin(), named->second.end(), labels[k]) != named->second.end();
      if (waits) {
        EXPECT_LT(at("end " + labels[k]), at("start " + labels[i])) << labels[i] << " before " << labels[k];
      }
    }
  }


  // A developer run stops at its first failure: one stage at a time, and nothing after the failure ran.
  before_.clear();
  codes_ = {{"squad", 2}};
  EXPECT_EQ(run_with(false, 4), 2);
  for (size_t i = 0; i + 1 < events_.size(); i += 2) {
    EXPECT_EQ(events_[i].substr(0, 6), "start ");
    EXPECT_EQ(events_[i + 1], "end " + events_[i].substr(6));
  }
  EXPECT_EQ(events_.back(), "end squad");
}

// Stages side by side need together at most the memory budget, their needs scaled by the size of the
// world's tables: on the large world a stage that would not fit beside diagnose waits for it to end,
// while one that fits runs beside it; on a small world the heaviest run beside it too.
TEST_F(SideBySideTest, StagesSideBySideFitTheMemoryBudget) {
  struct Case {
    const char* world;
    uintmax_t table_bytes;
  };
  for (const Case c : {Case{"large", kLargeWorldTableBytes}, Case{"small", kLargeWorldTableBytes / 10}}) {
    SCOPED_TRACE(c.world);
    fs::create_directories(out_);
    {
      std::ofstream table(out_ / stage_memory_tables().front());
    }
    fs::resize_file(out_ / stage_memory_tables().front(), c.table_bytes);  // sparse: only its size is read
    const double scale = static_cast<double>(c.table_bytes) / static_cast<double>(kLargeWorldTableBytes);
    auto need = [&](const std::string& label) {
      const auto it = stage_costs().find(label);
      // A stage the table does not name (the import and those before it) needs the whole budget.
      return it == stage_costs().end() ? double(kStageMemoryBudget) : static_cast<double>(it->second.mib) * scale;
    };
    // The stages that wait for nothing and started first stay under way until diagnose has started, and
    // diagnose until one that may run beside it (on a small world, the heaviest of them) has started: the
    // two overlap whichever started first, and neither wait needs a worker the other holds.
    before_.clear();
    const bool small = c.table_bytes < kLargeWorldTableBytes;
    for (const auto& [label, waits] : stage_waits())
      if (waits.empty() && label != "squad-scan") before_[label] = [this] { happened("start diagnose"); };
    auto beside_diagnose = [small](const std::string& label) {
      const auto waits = stage_waits().find(label);
      return waits != stage_waits().end() && waits->second.empty() && label != "squad-scan" &&
             (!small || label == "ky-staff");
    };
    before_["diagnose"] = [&] {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, kHangGuard, [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [&](const std::string& e) { return e.starts_with("start ") && beside_diagnose(e.substr(6)); });
      });
    };
    ASSERT_EQ(run_with(true, 4), 0);
    EXPECT_EQ(stage_lines(), run_labels()) << text();
    bool beside = false;
    for (const std::string& e : events_)
      if (e.starts_with("start ") && beside_diagnose(e.substr(6)))
        beside = beside || overlap(e.substr(6), "diagnose");
    EXPECT_TRUE(beside);

    std::map<std::string, double> under_way;
    for (const std::string& e : events_) {
      const std::string label = e.substr(e.find(' ') + 1);
      if (e.starts_with("end ")) {
        under_way.erase(label);
        continue;
      }
      under_way[label] = need(label);
      double held = 0;
      for (const auto& [_, mib] : under_way) held += mib;
      EXPECT_TRUE(under_way.size() == 1 || held <= kStageMemoryBudget) << e << " beside " << under_way.size() - 1;
    }
    for (const auto& [label, waits] : stage_waits()) {
      if (!waits.empty() || label == "squad-scan") continue;
      if (need(label) + need("diagnose") > kStageMemoryBudget) {
        EXPECT_GT(at("start " + label), at("end diagnose")) << label;
      }
    }
  }
}

// Of the stages that may start, the one heading the longest time still to run goes first: the chain
// that bounds the run, then the longest of the stages beside it, whatever number of stages wait for it.
TEST_F(SideBySideTest, TheLongestChainStillToRunGoesFirst) {
  ASSERT_EQ(run_with(true, 1), 0);
  const std::pair<const char*, const char*> first_then[] = {
      {"diagnose", "ky-staff"}, {"squad", "opponent"}, {"scout", "opponent"},
      {"ky-staff", "opponent"}, {"ky-staff", "map"},   {"map", "staff"},
  };
  for (const auto& [first, then] : first_then)
    EXPECT_LT(at("start " + std::string(first)), at("start " + std::string(then))) << first << " before " << then;
}

// With no thread to be had, the caller's thread runs every stage, in order, and the run ends as usual.
TEST_F(SideBySideTest, WithoutThreadsTheCallerRunsEveryStage) {
  const fmk::testing::ThreadShortage no_threads;
  ASSERT_EQ(run_with(true, 4), 0);
  EXPECT_EQ(stage_lines(), run_labels()) << text();
  for (size_t i = 0; i + 1 < events_.size(); i += 2) EXPECT_EQ(events_[i + 1], "end " + events_[i].substr(6));
}

TEST_F(SideBySideTest, EveryWorkerRunsInTheRunsMode) {
  realism::ScopedOverride caller("realism");
  ASSERT_EQ(run_with(true, 4, "analytical"), 0);
  ASSERT_EQ(fakes_.calls.size(), run_labels().size());
  for (const auto& c : fakes_.calls) EXPECT_EQ(c.mode, "analytical") << c.label;
}

TEST_F(SideBySideTest, AFailedStagesOutputsAreGoneBeforeTheStagesWaitingForItStart) {
  struct Case {
    const char* failing;
    const char* product;
    const char* waiting;
  };
  const Case cases[] = {
      {"diagnose", "diagnosis.json", "opponent"},
      {"squad", "search_requests.json", "squad-development"},
      {"scout", "scout_keeper.json", "kestry-handoff"},
      {"score", "scored.csv", "shortlist"},
  };
  for (const auto& c : cases) {
    before_.clear();
    codes_ = {{c.failing, 1}};
    write_text(out_ / c.product, "from an earlier save");
    std::optional<bool> seen;
    before_[c.waiting] = [&] { seen = fs::exists(out_ / c.product); };
    ASSERT_EQ(run_with(true, 4), FAILED_STEPS) << c.failing;
    EXPECT_EQ(seen, false) << c.failing << ": " << c.product << " seen by " << c.waiting;
    EXPECT_TRUE(has_line(text(), "[" + std::string(c.failing) + "] FAILED; continuing (user run); stale outputs removed"));
  }
}

// Every file below `dir` with its bytes, by its path there (dot names, such as locks, passed over).
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string()[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[it->path().lexically_relative(dir).string()] = read_text(it->path());
  }
  return out;
}

// Readers see the previous analysis whole until the next one has written all of it; one killed on its
// way leaves the previous one whole, its trial log included, for pages and for the next analysis.
TEST_F(PipelineTest, AnAnalysisReplacesThePreviousOneWhole) {
  const fs::path trials = paths::work("vt_history") / "club_1_comp_2" / "trials.json";
  std::string save = "first save";
  for (std::string label : {"import-save", "diagnose", "squad", "scout"}) {
    fakes_.custom[label] = [&, label](const std::vector<std::string>& argv) {
      const int code = fakes_.standard(argv);
      atomic_write(out_ / (label + ".json"), save);
      if (label == "diagnose") atomic_write(trials, save);
      return code;
    };
  }
  ASSERT_EQ(run(true), 0);
  const auto first = files_below(out_);

  save = "second save";
  std::optional<std::map<std::string, std::string>> read_meanwhile;
  fakes_.custom["squad-registration"] = [&](const std::vector<std::string>& argv) {
    read_meanwhile = files_below(GenerationView(out_).folder());
    return fakes_.standard(argv);
  };
  ASSERT_EQ(run(true), 0);
  EXPECT_EQ(read_meanwhile, first);
  EXPECT_EQ(GenerationView(out_).folder(), out_);
  EXPECT_EQ(read_text(out_ / "diagnose.json"), "second save");
  const auto second = files_below(out_);
  const std::string second_log = read_text(trials);
  EXPECT_EQ(second_log, "second save");

  save = "third save";
  fakes_.custom["squad-registration"] = [](const std::vector<std::string>&) -> int { ::raise(SIGKILL); return 1; };
  build_i18n::wait_for_background();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    run(true);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(read_text(trials), "third save");  // written, never published
  EXPECT_EQ(files_below(GenerationView(out_).folder()), second);

  std::optional<std::map<std::string, std::string>> at_start;
  std::string log_at_start;
  fakes_.custom["squad-snapshots"] = [&](const std::vector<std::string>& argv) {
    at_start = files_below(out_);
    log_at_start = read_text(trials);
    return fakes_.standard(argv);
  };
  fakes_.custom.erase("squad-registration");
  ASSERT_EQ(run(true), 0);
  EXPECT_EQ(at_start, second);
  EXPECT_EQ(log_at_start, second_log);
}

TEST_F(PipelineTest, OnlyAnOptionalPrerequisiteCanBeBlocked) {
  const auto stages = pipeline_stages(out_, false);
  std::vector<BlockedStep> blocked;
  EXPECT_EQ(handle_step_result(stages[20], 3, std::nullopt, blocked, console_), 0);
  EXPECT_EQ(text(), "[staff-block-evidence] BLOCKED: prerequisite unavailable; see the step report\n");
  EXPECT_EQ(handle_step_result(stages[20], 2, std::nullopt, blocked, console_), 2);
  EXPECT_EQ(handle_step_result(stages[6], 3, std::string("x"), blocked, console_), 3);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].label, "staff-block-evidence");
}

}  // namespace
}  // namespace fmk::scripts::run_real_pipeline
