#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/realism.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::cli {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

// Runs main with captured streams and removes every stand-in branch afterwards.
class DispatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& c : installed_) unregister_command(c);
  }
  void install(const std::string& command, CommandHandler h) {
    register_command(command, std::move(h));
    installed_.push_back(command);
  }
  int run(const std::vector<std::string>& argv) {
    out_.str("");
    err_.str("");
    return main(argv, out_, err_);
  }

  ScratchInstall scratch_;
  fs::path root_ = scratch_.root();
  EnvGuard mode_env_{"FM27_MODE", std::nullopt};
  std::vector<std::string> installed_;
  std::ostringstream out_, err_;
};

TEST_F(DispatcherTest, DefaultsAreWorkedOutAtEveryCall) {
  std::vector<fs::path> seen;
  install("import", [&](CommandContext& ctx) {
    seen.push_back(*ctx.args.path("output"));
    return 0;
  });
  EXPECT_EQ(run({"import", "x.csv"}), 0);
  {
    EnvGuard other("TAMSEL_DATA_DIR", (scratch_ / "second").string());
    EXPECT_EQ(run({"import", "x.csv"}), 0);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], scratch_ / "data" / "imported.csv");
  EXPECT_EQ(seen[1], scratch_ / "second" / "imported.csv");
}

TEST_F(DispatcherTest, HandledErrorsPrintOnStandardOutputAndReturnTwo) {
  struct ErrorCase {
    std::function<void()> raise;
    std::string printed;
  };
  const std::vector<ErrorCase> cases = {
      {[] { throw FileNotFoundError("No such file or directory: 'd/staff.json'"); },
       "Error: No such file or directory: 'd/staff.json'\n"},
      {[] { throw OSError("Permission denied: 'x'"); }, "Error: Permission denied: 'x'\n"},
      {[] { throw ValueError("The source file contains no player rows."); },
       "Error: The source file contains no player rows.\n"},
      {[] { throw KeyError("opponent_name"); }, "Error: 'opponent_name'\n"},
      {[] { throw RuntimeError("boom"); }, "Error: boom\n"},
  };
  for (const auto& c : cases) {
    install("staff", [&](CommandContext& ctx) {
      ctx.out << "partial\n";
      c.raise();
      return 0;
    });
    EXPECT_EQ(run({"staff"}), 2);
    EXPECT_EQ(out_.str(), "partial\n" + c.printed);
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(DispatcherTest, WrongTypedValuesAndExhaustedMemoryAreHandledErrorsNamingTheFile) {
  write_text(scratch_ / "a.json", R"({"minutes": {"x": 1}, "items": [7], "list": []})");
  write_text(scratch_ / "b.json", R"({"ok": 1})");
  const std::string a = (scratch_ / "a.json").string(), b = (scratch_ / "b.json").string();
  struct Case {
    const char* name;
    std::function<void()> use;  // reads files and uses a value the way a branch does
    std::vector<std::string> printed;  // each part of the message, in order
  };
  const std::vector<Case> cases = {
      {"an object where a number belongs",
       [&] { (void)load_json_file(a)["minutes"].get<double>(); },
       {"Error: a value must be a number, not an object, in ", a}},
      {"a number where a record belongs",
       [&] { (void)load_json_file(a)["items"][0]["name"]; },
       {"Error: a value must be an object or a list, not a number, in ", a}},
      {"an element beyond a list",
       [&] { (void)load_json_file(a)["list"].at(3); },
       {"Error: a list has no element 3, in ", a}},
      // The value of the first file, used after the second was read: both are named, the latest first.
      {"two files read",
       [&] {
         const Json first = load_json_file(a);
         (void)load_json_file(b);
         (void)first["minutes"].get<int>();
       },
       {"in one of the files read, the latest first: ", b, ", ", a}},
      {"memory exhausted",
       [] { throw std::bad_alloc(); },
       {"Error: the squad command ran out of memory", "nothing of the failing step was written"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install("squad", [&](CommandContext&) -> int {
      c.use();
      return 0;
    });
    EXPECT_EQ(run({"squad"}), 2);
    const std::string printed = out_.str();
    size_t at = 0;
    for (const auto& part : c.printed) {
      at = printed.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << printed;
    }
    EXPECT_EQ(printed.find("[json.exception"), std::string::npos) << printed;
  }
}

TEST_F(DispatcherTest, OtherErrorsPropagate) {
  install("squad", [](CommandContext&) -> int { throw TypeError("unsupported operand"); });
  EXPECT_THROW(run({"squad"}), TypeError);
  install("squad", [](CommandContext&) -> int { throw std::logic_error("bug"); });
  EXPECT_THROW(run({"squad"}), std::logic_error);
}

TEST_F(DispatcherTest, ParseErrorsAndHelpEndTheCallWithoutRunningABranch) {
  bool ran = false;
  install("diagnose", [&](CommandContext&) {
    ran = true;
    return 0;
  });
  try {
    run({"diagnose", "m.csv"});
    FAIL() << "expected an exit signal";
  } catch (const ExitSignal& e) {
    EXPECT_EQ(e.status(), 2);
  }
  EXPECT_NE(err_.str().find("fm-kestry diagnose: error: the following arguments are required: --window"),
            std::string::npos);
  try {
    run({"diagnose", "--help"});
    FAIL() << "expected an exit signal";
  } catch (const ExitSignal& e) {
    EXPECT_EQ(e.status(), 0);
  }
  EXPECT_FALSE(ran);
}

// A number option out of its range, or not a number at all (nan, inf), is refused naming the option,
// before the branch runs; a value in range reaches it.
TEST_F(DispatcherTest, NumberOptionsOutOfRangeAreRefusedNamingTheOption) {
  struct Case {
    std::vector<std::string> argv;
    std::string option;
  };
  const std::vector<Case> refused = {
      {{"shortlist", "--top", "-5"}, "--top"},
      {{"shortlist", "--top", "0"}, "--top"},
      {{"recommend", "--top", "-5"}, "--top"},
      {{"score", "s.csv", "--candidate-pool", "-5"}, "--candidate-pool"},
      {{"score", "s.csv", "--managed-club-reputation", "nan"}, "--managed-club-reputation"},
      {{"scout", "--top", "-5"}, "--top"},
      {{"similar", "7", "--top", "9223372036854775807"}, "--top"},
      {{"role-search", "--position", "ST", "--role", "x", "--max-fee-eur", "nan"}, "--max-fee-eur"},
      {{"role-search", "--position", "ST", "--role", "x", "--max-fee-eur", "-inf"}, "--max-fee-eur"},
      {{"role-search", "--position", "ST", "--role", "x", "--age-min", "-1"}, "--age-min"},
      {{"staff", "--max-wage", "inf"}, "--max-wage"},
      {{"ky-staff", "search", "--role", "x", "--contract-ending-months", "-3"}, "--contract-ending-months"},
      {{"ky-staff", "search", "--role", "x", "--min-specialist-attribute", "21"}, "--min-specialist-attribute"},
      {{"watch", "--interval", "nan"}, "--interval"},
  };
  bool ran = false;
  for (const char* command : {"shortlist", "recommend", "score", "scout", "similar", "role-search", "staff", "ky-staff", "watch"})
    install(command, [&](CommandContext&) {
      ran = true;
      return 0;
    });
  for (const Case& c : refused) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv.back());
    ran = false;
    try {
      run(c.argv);
      ADD_FAILURE() << "expected an exit signal";
    } catch (const ExitSignal& e) {
      EXPECT_EQ(e.status(), 2);
    }
    EXPECT_NE(err_.str().find("argument " + c.option + ": "), std::string::npos) << err_.str();
    EXPECT_FALSE(ran);
  }
  scratch_.copy_config({"scoring.json"});  // read before the later commands' branches
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"shortlist", "--top", "1"}, {"role-search", "--position", "ST", "--role", "x", "--max-fee-eur", "0"},
           {"ky-staff", "search", "--role", "x", "--min-specialist-attribute", "20"}}) {
    ran = false;
    EXPECT_EQ(run(argv), 0) << err_.str();
    EXPECT_TRUE(ran) << argv[0];
  }
}

TEST_F(DispatcherTest, ConfigIsReadOnlyBeforeTheBranchesThatNeedIt) {
  int calls = 0;
  const Json* config_seen = nullptr;
  auto handler = [&](CommandContext& ctx) {
    ++calls;
    config_seen = ctx.config;
    return 0;
  };
  install("vantor-plan", handler);
  install("decide", handler);
  install("score", [&](CommandContext& ctx) {
    ++calls;
    EXPECT_EQ(jint_or(*ctx.config, "answer", 0), 42);
    EXPECT_EQ(ctx.config_path, scratch_ / "ok.json");
    return 0;
  });
  const std::string missing = (scratch_ / "missing.json").string();
  EXPECT_EQ(run({"--config", missing, "vantor-plan"}), 2);
  EXPECT_EQ(out_.str().rfind("Error: ", 0), 0u) << out_.str();
  EXPECT_NE(out_.str().find("missing.json"), std::string::npos) << out_.str();
  EXPECT_EQ(calls, 0);

  EXPECT_EQ(run({"--config", missing, "decide", "c1", "accepted"}), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(config_seen, nullptr);

  write_text(scratch_ / "bad.json", "{not json");
  EXPECT_EQ(run({"--config", (scratch_ / "bad.json").string(), "vantor-plan"}), 2);
  EXPECT_EQ(out_.str().rfind("Error: ", 0), 0u);
  EXPECT_EQ(calls, 1);

  write_text(scratch_ / "ok.json", "{\"answer\": 42}");
  EXPECT_EQ(run({"--config", (scratch_ / "ok.json").string(), "score", "in.csv"}), 0);
  EXPECT_EQ(calls, 2);
}

TEST_F(DispatcherTest, DefaultConfigIsTheInstalledOneWhateverTheWorkingFolder) {
  write_text(root_ / "config" / "scoring.json", "{\"answer\": 7}");
  install("similar", [](CommandContext& ctx) { return static_cast<int>(jint_or(*ctx.config, "answer", 0)); });
  const fs::path before = fs::current_path();
  fs::current_path(scratch_.path());
  const int code = run({"similar", "p1"});
  fs::current_path(before);
  EXPECT_EQ(code, 7);  // a branch's own code passes through unchanged
}

TEST_F(DispatcherTest, ABranchNotBuiltYetSaysSo) {
  unregister_command("squad-registration");
  write_text(root_ / "config" / "scoring.json", "{}");
  EXPECT_EQ(run({"squad-registration"}), 2);
  EXPECT_EQ(out_.str(), "Error: The squad-registration command is not available in this build.\n");
  EXPECT_THROW(register_command("no-such-command", [](CommandContext&) { return 0; }), ValueError);
}

TEST_F(DispatcherTest, ModeHoldsForOneCallOnly) {
  std::string seen;
  install("squad", [&](CommandContext&) {
    seen = realism::mode();
    return 0;
  });
  install("scout", [&](CommandContext&) {
    seen = realism::mode();
    return 0;
  });
  write_text(root_ / "config" / "scoring.json", "{}");
  struct ModeCase {
    std::vector<std::string> argv;
    std::string mode;
  };
  const std::vector<ModeCase> cases = {
      {{"--mode", "analytical", "squad"}, "analytical"},
      {{"squad"}, "realism"},
      {{"--mode", "analytical", "scout"}, "analytical"},
      {{"--mode", "analytical", "scout", "--mode", "realism"}, "realism"},
      {{"scout", "--mode", "analytical"}, "analytical"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.argv), 0);
    EXPECT_EQ(seen, c.mode) << c.argv.back();
    EXPECT_EQ(realism::cli_override(), std::nullopt);
  }
}

TEST_F(DispatcherTest, ANestedCallRestoresTheOuterMode) {
  std::vector<std::string> seen;
  install("decide", [&](CommandContext&) {
    seen.push_back(realism::mode());
    return 0;
  });
  install("squad", [&](CommandContext& ctx) {
    const int code = main({"--mode", "realism", "decide", "c", "later"}, ctx.out, ctx.err);
    seen.push_back(realism::mode());
    return code;
  });
  EXPECT_EQ(run({"--mode", "analytical", "squad"}), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"realism", "analytical"}));
}

TEST_F(DispatcherTest, ConcurrentCallsKeepTheirOwnModes) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  auto both_inside = [&] {
    std::unique_lock<std::mutex> lock(m);
    ++inside;
    cv.notify_all();
    cv.wait(lock, [&] { return inside == 2; });
  };
  std::string a_mode, b_mode;
  install("squad", [&](CommandContext&) {
    both_inside();
    a_mode = realism::mode();
    return 0;
  });
  install("staff", [&](CommandContext&) {
    both_inside();
    b_mode = realism::mode();
    return 0;
  });
  std::ostringstream a_out, a_err, b_out, b_err;
  std::thread a([&] { main({"--mode", "analytical", "squad"}, a_out, a_err); });
  std::thread b([&] { main({"--mode", "realism", "staff"}, b_out, b_err); });
  a.join();
  b.join();
  EXPECT_EQ(a_mode, "analytical");
  EXPECT_EQ(b_mode, "realism");
}

TEST_F(DispatcherTest, NoOutputMayNameASaveAReadFileOrTheUsersOwnFiles) {
  // Every command with an output option, with its required arguments.
  struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> outputs;
  };
  const std::vector<Command> commands = {
      {{"import", "x.csv"}, {"-o"}},
      {{"map", "x.csv"}, {"-o"}},
      {{"score", "x.csv"}, {"-o", "--html"}},
      {{"scout"}, {"-o", "--html"}},
      {{"role-search", "--position", "DC", "--role", "x"}, {"-o"}},
      {{"vantor-plan"}, {"--output"}},
      {{"team-instructions"}, {"--output"}},
      {{"similar", "7"}, {"-o"}},
      {{"shortlist"}, {"-o", "--html"}},
      {{"recommend"}, {"-o", "--html"}},
      {{"diagnose", "x.csv", "--window", "season"}, {"-o", "--change-plan-output"}},
      {{"opponent"}, {"--output", "--markdown-output"}},
      {{"squad"}, {"--output", "--markdown-output", "--search-requests-output"}},
      {{"tactic-builder"}, {"--output", "--markdown-output"}},
      {{"staff"}, {"--output", "--markdown-output"}},
      {{"staff-plan"}, {"--output", "--markdown-output"}},
      {{"ky-staff", "search", "--role", "x"}, {"--output", "--markdown-output"}},
      {{"ky-staff", "compare", "--role", "x", "1", "2"}, {"--output", "--markdown-output"}},
      {{"ky-staff", "upgrade", "--role", "x"}, {"--output", "--markdown-output"}},
  };
  const fs::path data = scratch_.data(), games = scratch_ / "games";
  const fs::path save = games / "Career.fm", read = scratch_ / "read.json", pipe = scratch_ / "pipe.json";
  const fs::path shipped = root_ / "config" / "scoring.json";
  // A dated scout history record and an import product of the run directory: read by later commands.
  const fs::path history = paths::run_dir() / "history" / "scout_creator_2027-01-14.json";
  for (const fs::path& f : {save, read, shipped, data / "work" / "decisions.json",
                            data / "config" / "staff_job_tags.json", data / "tactic_declarations.json",
                            data / "work" / "snapshots" / "c1" / "manifest.json", data / "work" / "ui_settings.json",
                            history, data / "squad_players.json"})
    write_text(f, "{\"kept\": true}");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Target {
    fs::path path;
    std::string why;
  };
  const std::vector<Target> targets = {
      {save, "it names a save"},
      {games / "Other.FM", "it names a save"},
      {read, "it is a file the run reads (" + read.string() + ")"},
      {shipped, "it is a file the run reads (" + shipped.string() + ")"},
      {data / "work" / "decisions.json", "it is one of your own records (decisions.json)"},
      {data / "config" / "staff_job_tags.json", "it is one of your own records (staff_job_tags.json)"},
      {data / "config" / "league_hierarchy.json", "it is in the settings folder (" + (data / "config").string() + ")"},
      {data / "tactic_declarations.json", "it is one of your own records (tactic_declarations.json)"},
      {data / "work" / "snapshots" / "c1" / "manifest.json",
       "it is in the program's state folder (" + (data / "work").string() + ")"},
      {history, "it is a file the run reads (" + history.string() + ")"},
      {paths::run_dir() / "squad_players.json",
       "it is a file the run reads (" + (paths::run_dir() / "squad_players.json").string() + ")"},
      {pipe, "it exists and is not a regular file"},
      {games, "it is a folder"},
      {save / "x.json", save.string() + " is not a folder"},
  };
  bool ran = false;
  for (const Command& c : commands)
    install(c.argv.front(), [&](CommandContext&) {
      ran = true;
      return 0;
    });
  for (const Command& c : commands)
    for (const std::string& option : c.outputs)
      for (const Target& t : targets) {
        std::vector<std::string> argv = {"--config", read.string()};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        argv.insert(argv.end(), {option, t.path.string()});
        SCOPED_TRACE(c.argv.front() + " " + option + " " + t.path.string());
        EXPECT_EQ(run(argv), 2);
        EXPECT_EQ(out_.str(), "Error: Refusing output " + t.path.string() + ": " + t.why + "\n");
        EXPECT_FALSE(ran);
      }
  for (const fs::path& f : {save, read, shipped, data / "work" / "decisions.json", history})
    EXPECT_EQ(read_file(f), "{\"kept\": true}");
  // The inputs of a data folder given to the command, and the diagnosis the coach's call reads.
  const fs::path other = scratch_ / "other";
  for (const char* name : {"staff.json", "diagnosis.json"}) write_text(other / name, "{\"kept\": true}");
  for (const auto& [argv, target] : std::vector<std::pair<std::vector<std::string>, fs::path>>{
           {{"staff", "--data-dir", other.string(), "--output"}, other / "staff.json"},
           {{"vantor-plan", "--data-dir", other.string(), "--output"}, other / "diagnosis.json"}}) {
    std::vector<std::string> call = argv;
    call.push_back(target.string());
    EXPECT_EQ(run(call), 2);
    EXPECT_EQ(out_.str(), "Error: Refusing output " + target.string() + ": it is a file the run reads (" +
                              target.string() + ")\n");
    EXPECT_EQ(read_file(target), "{\"kept\": true}");
  }
  EXPECT_FALSE(ran);
  // A file of the run directory that the command does not read is its ordinary output.
  EXPECT_EQ(run({"squad", "--output", (data / "squad_report.json").string()}), 0) << out_.str();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace fmk::cli
