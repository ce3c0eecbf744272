#include "fm_kestry/ui/autorefresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/scripts/build_i18n.hpp"
#include "fm_kestry/scripts/run_real_pipeline.hpp"
#include "fm_kestry/ui/settings.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

class AnalysisRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.copy_config({"scoring.json"});
    scripts::build_i18n::testing::set_background_body([] {});
    testing::reset_run_state();
  }
  void TearDown() override {
    for (const auto& c : installed_) cli::unregister_command(c);
    set_season_archiver(nullptr);
    scripts::build_i18n::testing::reset();
  }
  void install(const std::string& command, cli::CommandHandler h) {
    cli::register_command(command, std::move(h));
    installed_.push_back(command);
  }
  fs::path game_save(const std::string& name, int seconds) {
    const fs::path p = home_ / save_config::GAMES_SUBFOLDER / name;
    write_text(p, "save");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(seconds));
    return p;
  }

  ScratchInstall scratch_;
  fs::path data_ = scratch_.data();
  fs::path home_ = scratch_ / "home";
  EnvGuard home_env_{"USERPROFILE", home_.string()};
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", std::nullopt};
  EnvGuard mode_env_{"FM27_MODE", std::nullopt};
  std::vector<std::string> installed_;
};

TEST_F(AnalysisRunTest, SettingsGiveTheModeOrRealism) {
  const fs::path file = data_ / "work" / "ui_settings.json";
  EXPECT_EQ(ui_settings_path(), file);
  EXPECT_EQ(ui_settings_mode(), "realism");  // missing
  struct Case {
    const char* text;
    const char* mode;
  };
  for (const Case& c : {Case{"{", "realism"}, Case{"[\"analytical\"]", "realism"}, Case{"{\"language\": \"tr\"}", "realism"},
                        Case{"{\"language\": \"tr\", \"mode\": \"analytical\"}", "analytical"},
                        Case{"{\"mode\": null}", "None"}}) {
    write_text(file, c.text);
    EXPECT_EQ(ui_settings_mode(), c.mode) << c.text;
  }
  EnvGuard elsewhere("FM27_UI_SETTINGS_PATH", (scratch_ / "s.json").string());
  write_text(scratch_ / "s.json", R"({"mode": "analytical"})");
  EXPECT_EQ(ui_settings_path(), scratch_ / "s.json");
  EXPECT_EQ(ui_settings_mode(), "analytical");
}

TEST_F(AnalysisRunTest, RunLockedKeepsTheRunStateAndRecordsSuccess) {
  const SaveIdentity id{"/saves/a.fm", 123456789, 42};
  EXPECT_EQ(run_state().at("state"), "idle");

  std::string during;
  EXPECT_EQ(run_locked([&] {
              during = run_state().at("state").get<std::string>();
              return 0;
            }, "a.fm", id),
            0);
  EXPECT_EQ(during, "running");
  Json s = run_state();
  EXPECT_EQ(s.at("state"), "done");
  EXPECT_EQ(s.at("save"), "a.fm");
  EXPECT_EQ(s.at("exit"), 0);
  EXPECT_EQ(s.at("version"), 1);
  EXPECT_FALSE(s.at("finished").is_null());
  EXPECT_EQ(read_file(auto_refresh_path()),
            "{\n  \"identity\": [\n    \"/saves/a.fm\",\n    123456789,\n    42\n  ],\n"
            "  \"note\": \"last save analysed automatically\"\n}");
  EXPECT_EQ(recorded_identity(), id);

  // A failure keeps the version and records nothing.
  const SaveIdentity other{"/saves/b.fm", 1, 1};
  EXPECT_EQ(run_locked([] { return 2; }, "b.fm", other), 2);
  s = run_state();
  EXPECT_EQ(s.at("state"), "error");
  EXPECT_EQ(s.at("exit"), 2);
  EXPECT_EQ(s.at("version"), 1);
  EXPECT_EQ(recorded_identity(), id);

  // An error propagates after the state is set.
  EXPECT_THROW(run_locked([]() -> int { throw ValueError("import failed"); }, std::nullopt, other), ValueError);
  s = run_state();
  EXPECT_EQ(s.at("state"), "error");
  EXPECT_EQ(s.at("exit"), 1);
  EXPECT_TRUE(s.at("save").is_null());
  EXPECT_EQ(recorded_identity(), id);
}

TEST_F(AnalysisRunTest, OneAnalysisAtATimeUnderAReentrantLock) {
  // A poll holds the lock while run_locked takes it again on the same thread.
  {
    std::lock_guard outer(pipeline_lock());
    EXPECT_EQ(run_locked([] { return 0; }), 0);
  }
  // Another thread's analysis waits for the running one.
  std::atomic<bool> inside{false}, overlap{false};
  auto pipeline = [&] {
    if (inside.exchange(true)) overlap = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    inside = false;
    return 0;
  };
  std::thread other([&] { run_locked(pipeline); });
  run_locked(pipeline);
  other.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(run_state().at("version"), 3);
}

TEST_F(AnalysisRunTest, FollowedSaveIsTheUsersChoiceElseTheNewest) {
  EXPECT_EQ(followed_save(), std::nullopt);
  game_save("old.fm", 10);
  const fs::path newest = game_save("new.fm", 20);
  EXPECT_EQ(followed_save(), newest);

  save_config::store(newest, std::nullopt, true);  // an automatic pick follows the newest
  const fs::path later = game_save("later.fm", 30);
  EXPECT_EQ(followed_save(), later);

  const fs::path gone = scratch_ / "deleted.fm";  // the user's choice stands even when its file has gone
  save_config::store(gone);
  EXPECT_EQ(followed_save(), gone);
}

TEST_F(AnalysisRunTest, RunPipelineNowIsAUserRunInTheDashboardsMode) {
  write_text(data_ / "work" / "ui_settings.json", R"({"mode": "analytical"})");
  const fs::path newest = game_save("career.fm", 10);
  std::string mode_seen, choice_seen;
  install("import-save", [&](cli::CommandContext& ctx) {
    mode_seen = realism::mode();
    choice_seen = ctx.args.path("save_config")->string();
    return 0;
  });
  std::vector<fs::path> archived;
  set_season_archiver([&](const fs::path& dir) { archived.push_back(dir); });

  ::testing::internal::CaptureStdout();
  const int code = _run_pipeline_now();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Every other stage is missing from this build: user-run failures, a partial run rather than a failed
  // one.
  EXPECT_EQ(code, scripts::run_real_pipeline::FAILED_STEPS);
  EXPECT_NE(out.find("analysis finished with failed steps: "), std::string::npos);
  EXPECT_EQ(mode_seen, "analytical");
  const fs::path choice = data_ / "config" / "local_save.json";
  EXPECT_EQ(choice_seen, choice.string());
  EXPECT_EQ(jstr(load_json_file(choice), "save_path"), newest.string());  // stored as an automatic pick
  EXPECT_EQ(jbool(load_json_file(choice), "auto"), true);
  EXPECT_EQ(archived, (std::vector<fs::path>{data_}));
  EXPECT_NE(out.find("[pipeline] mode=analytical;"), std::string::npos);

  // An archive error is only a line; the run still succeeds.
  set_season_archiver([](const fs::path&) { throw OSError("disk full"); });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(_run_pipeline_now(), scripts::run_real_pipeline::FAILED_STEPS);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[seasons] archive skipped: OSError: disk full"),
            std::string::npos);

  // A failed import is the run's code, and nothing is archived.
  archived.clear();
  set_season_archiver([&](const fs::path& dir) { archived.push_back(dir); });
  install("import-save", [](cli::CommandContext&) { return 2; });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(_run_pipeline_now(), 2);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(archived.empty());

  // While an analysis runs, the status names the stage it is in; afterwards none.
  Json stage_seen;
  install("import-save", [&](cli::CommandContext&) {
    stage_seen = status().at("stage");
    return 0;
  });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_locked(_run_pipeline_now), scripts::run_real_pipeline::FAILED_STEPS);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stage_seen.value("label", ""), "import-save");
  EXPECT_GE(stage_seen.value("number", 0), 1);
  EXPECT_LT(stage_seen.value("number", 0), stage_seen.value("of", 0));
  EXPECT_TRUE(status().at("stage").is_null());
}

TEST_F(AnalysisRunTest, TheVersionCountsAnAnalysisAsItIsPublishedAndTheDashboardDrawsAheadOfIt) {
  game_save("career.fm", 10);
  std::vector<std::string> events;
  const auto version = [] { return value_text(run_state().at("version")); };
  // The pages say an analysis runs until it publishes; those drawn ahead of that, that it has ended.
  const auto ahead = [] {
    const AsPublished as_published;
    return shown_state();
  };
  set_publish_hooks({[&](const fs::path& run_dir) {
                       events.push_back("started " + std::to_string(run_dir == data_) + " " + shown_state());
                     },
                     [&](const fs::path&, int64_t next) {
                       events.push_back("before " + std::to_string(next) + ", shown " + version() + " " +
                                        shown_state() + ", ahead " + ahead());
                     },
                     [&] { events.push_back("after, shown " + version() + " " + shown_state()); }, this});
  struct Case {
    int import_code;
    int code;
    std::vector<std::string> events;
    const char* version_after;
    const char* state_after;
  };
  const Case cases[] = {
      // Published with failed steps: counted once, at publishing, before the run has ended.
      {0,
       scripts::run_real_pipeline::FAILED_STEPS,
       {"started 1 running", "before 1, shown 0 running, ahead idle", "after, shown 1 idle"},
       "1",
       "idle"},
      // Nothing published: nothing drawn ahead, and the version stays.
      {2, 2, {"started 1 running", "after, shown 1 running"}, "1", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.import_code);
    install("import-save", [&](cli::CommandContext&) { return c.import_code; });
    events.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_locked(_run_pipeline_now), c.code);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(version(), c.version_after);
    EXPECT_EQ(shown_state(), c.state_after);
  }
  clear_publish_hooks(this);
}

TEST_F(AnalysisRunTest, PollsAnalyseASaveOnceTwoPollsSeeItUnchanged) {
  int runs = 0, code = 0;
  AutoRefresher refresher([&] {
    ++runs;
    return code;
  });
  EXPECT_FALSE(refresher.check_once());  // no save at all
  const fs::path save = game_save("Career.fm", 10);
  const auto grow = [&](const std::string& more) {
    std::ofstream(save, std::ios::app) << more;
  };
  struct Step {
    std::function<void()> before;
    bool analysed;
    int runs;
    const char* why;
  };
  const Step steps[] = {
      {nullptr, false, 0, "first sight: pending"},
      {nullptr, true, 1, "unchanged on the next poll"},
      {nullptr, false, 1, "recorded"},
      {[&] { grow("a"); }, false, 1, "grew: pending"},
      {[&] { grow("b"); }, false, 1, "grew again: pending again"},
      {nullptr, true, 2, "unchanged at last"},
      {[&] { code = 3; grow("c"); }, false, 2, "import will fail: pending"},
      {nullptr, true, 3, "fails, nothing recorded"},
      {nullptr, false, 3, "not retried while it stays as it was"},
      {nullptr, false, 3, "nor on the poll after"},
      {[&] { grow("x"); }, false, 3, "changed: pending"},
      {nullptr, true, 4, "retried once it is unchanged again"},
  };
  for (const Step& s : steps) {
    if (s.before) s.before();
    EXPECT_EQ(refresher.check_once(), s.analysed) << s.why;
    EXPECT_EQ(runs, s.runs) << s.why;
  }
  EXPECT_EQ(run_state().at("state"), "error");
  EXPECT_EQ(run_state().at("version"), 2);
  EXPECT_EQ(run_state().at("save"), "Career.fm");

  // A Reload of the pending save records it; the next poll clears the pending one without analysing.
  code = 0;
  grow("d");
  EXPECT_FALSE(refresher.check_once());
  run_locked([] { return 0; }, "Career.fm", save_identity(save));
  EXPECT_FALSE(refresher.check_once());
  grow("e");
  EXPECT_FALSE(refresher.check_once());  // a new version starts over at pending
  EXPECT_EQ(runs, 4);
}

TEST_F(AnalysisRunTest, StatusAddsTheFollowedSave) {
  Json s = status();
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"state", "save", "started", "finished", "exit", "version", "failed_steps", "following",
                                      "stage"}));
  EXPECT_TRUE(s.at("stage").is_null());
  EXPECT_EQ(s.at("state"), "idle");
  EXPECT_EQ(s.at("version"), 0);
  EXPECT_TRUE(s.at("following").is_null());
  game_save("Demo Career.fm", 10);
  EXPECT_EQ(status().at("following"), "Demo Career.fm");
}

TEST_F(AnalysisRunTest, AFailingPollShowsItsErrorAndTheLoopGoesOn) {
  game_save("Career.fm", 10);
  std::atomic<int> polls{0};
  AutoRefresher refresher(
      [&]() -> int {
        // A failed save is retried only once it changes: the game writes it again each time here.
        game_save("Career.fm", 10 + ++polls);
        throw ValueError("the save is damaged");
      },
      0.01);
  std::thread loop([&] { refresher.run(); });
  for (int i = 0; i < 500 && polls < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  refresher.stop();
  loop.join();
  EXPECT_GE(polls, 2);  // it went on polling after the first error, and retried the changed save
  EXPECT_EQ(run_state().at("state"), "error");
  EXPECT_EQ(run_state().at("exit"), "ValueError: the save is damaged");
}

TEST_F(AnalysisRunTest, ReloadsJoinTheOneAlreadyWaiting) {
  game_save("Career.fm", 10);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> runs{0};
  install("import-save", [&](cli::CommandContext&) {
    ++runs;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return 0;
  });
  ::testing::internal::CaptureStdout();
  std::vector<int> codes(4, -1);
  std::vector<std::thread> threads;
  // Waits on a condition the threads bring about; the bound only guards against a hang.
  auto wait_until = [](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  threads.emplace_back([&] { codes[0] = refresh_pipeline(); });
  EXPECT_TRUE(wait_until([&] { return runs == 1; }));
  // While that one runs, the next Reload waits; the two after it join the waiting one.
  threads.emplace_back([&] { codes[1] = refresh_pipeline(); });
  EXPECT_TRUE(wait_until([] { return testing::reloads_waiting() == 1; }));
  threads.emplace_back([&] { codes[2] = refresh_pipeline(); });
  threads.emplace_back([&] { codes[3] = refresh_pipeline(); });
  EXPECT_TRUE(wait_until([] { return testing::reloads_waiting() == 3; }));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(runs, 2);
  const int partial = scripts::run_real_pipeline::FAILED_STEPS;  // only the import is installed
  EXPECT_EQ(codes, (std::vector<int>{partial, partial, partial, partial}));
  EXPECT_EQ(run_state().at("version"), 2);
  EXPECT_EQ(recorded_identity()->path, (home_ / save_config::GAMES_SUBFOLDER / "Career.fm").string());
  // A Reload on its own runs even though the save is analysed already.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(refresh_pipeline(), partial);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(runs, 3);
}

// An analysis whose steps failed is a new analysis, shown as partial with the steps named; a failed
// import is an error that keeps the analysis before it.
TEST_F(AnalysisRunTest, AnAnalysisWithFailedStepsIsPartial) {
  game_save("Career.fm", 10);
  int import_code = 0;
  install("import-save", [&](cli::CommandContext&) { return import_code; });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(refresh_pipeline(), scripts::run_real_pipeline::FAILED_STEPS);
  ::testing::internal::GetCapturedStdout();
  Json state = run_state();
  EXPECT_EQ(state.at("state"), "partial");
  EXPECT_EQ(state.at("version"), 1);
  const Json& failed = state.at("failed_steps");
  EXPECT_NE(std::find(failed.begin(), failed.end(), Json("diagnose")), failed.end()) << failed.dump();
  EXPECT_TRUE(recorded_identity());
  // The console line names every failed step of the state, in its order.
  std::string named;
  for (const Json& step : failed) named += (named.empty() ? "" : ", ") + step.get<std::string>();
  EXPECT_EQ(analysis_outcome(scripts::run_real_pipeline::FAILED_STEPS), "finished with failed steps: " + named);
  EXPECT_EQ(analysis_outcome(0), "finished");
  EXPECT_EQ(analysis_outcome(2), "failed (exit 2)");

  import_code = 2;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(refresh_pipeline(), 2);
  ::testing::internal::GetCapturedStdout();
  state = run_state();
  EXPECT_EQ(state.at("state"), "error");
  EXPECT_EQ(state.at("version"), 1);
  EXPECT_EQ(state.at("failed_steps"), Json::array());
}

// After a restart, before this process has analysed anything, the state is the last analysis's as its
// record in the run directory says: partial with its steps, whole, or (no record) idle.
TEST_F(AnalysisRunTest, AfterARestartTheStateIsTheLastAnalysisOnDisk) {
  struct Case {
    const char* record;
    const char* state;
    Json steps;
  };
  const Case cases[] = {
      {R"({"failed_steps": [{"step": "diagnose", "exit": 2}, {"step": "scout", "exit": 1}]})", "partial",
       {"diagnose", "scout"}},
      {R"({"failed_steps": []})", "done", Json::array()},
      {"{cut", "idle", Json::array()},
      {nullptr, "idle", Json::array()},
  };
  for (const Case& c : cases) {
    testing::reset_run_state();
    const fs::path record = data_ / scripts::run_real_pipeline::FAILED_STEPS_FILE;
    fs::remove(record);
    if (c.record) write_text(record, c.record);
    recall_last_analysis(data_);
    const Json s = run_state();
    EXPECT_EQ(s.at("state"), c.state) << (c.record ? c.record : "no record");
    EXPECT_EQ(s.at("failed_steps"), c.steps) << (c.record ? c.record : "no record");
  }
  // An analysis of this process is not overwritten by the record.
  EXPECT_EQ(run_locked([] { return 2; }, "b.fm"), 2);
  write_text(data_ / scripts::run_real_pipeline::FAILED_STEPS_FILE, R"({"failed_steps": []})");
  recall_last_analysis(data_);
  EXPECT_EQ(run_state().at("state"), "error");
}

// A damaged choice file is left as it is and the analyses keep to the save it named last, never the
// newest file of the folder.
TEST_F(AnalysisRunTest, AnUnreadableChoiceKeepsToTheSaveItNamedLast) {
  const fs::path chosen = game_save("Chosen.fm", 10);
  game_save("Newer.fm", 20);
  save_config::store(chosen);
  EXPECT_EQ(followed_save(), chosen);
  const fs::path choice = save_config::choice_file();
  write_text(choice, "{\"save_path\": ");
  EXPECT_TRUE(save_config::choice_unreadable());
  EXPECT_EQ(followed_save(), chosen);
  EXPECT_EQ(save_config::ensure_default(), chosen);
  EXPECT_EQ(fmk::testing::read_text(choice), "{\"save_path\": ") << "never replaced by an automatic pick";
  // Every step that reads the save reads that one too, not the file that cannot be read.
  std::map<std::string, std::string> read;
  for (const std::string step : {"squad-snapshots", "import-save"})
    install(step, [&read, step](cli::CommandContext& ctx) {
      const auto given = ctx.args.path("save_config");
      read[step] = given ? jstr_or(load_json_file(*given), "save_path", "") : "(the configured file)";
      return step == "import-save" ? 2 : 0;  // the import's failure ends the run here
    });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(refresh_pipeline(), 2);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read, (std::map<std::string, std::string>{{"import-save", chosen.string()}, {"squad-snapshots", chosen.string()}}));
  write_text(choice, "{}");
  EXPECT_FALSE(save_config::choice_unreadable());
}

TEST_F(AnalysisRunTest, EffectiveSettingsAndDetectedLanguage) {
  const fs::path file = data_ / "work" / "ui_settings.json";
  EnvGuard game("TAMSEL_GAME_LANGUAGE", std::nullopt);
  EnvGuard langs("TAMSEL_LANGUAGES", std::nullopt);
  struct Case {
    const char* text;  // nullptr: no file
    const char* env_language;
    const char* languages;
    const char* language;
    const char* mode;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "en-GB", "realism"},
      {"{bad", "tr", nullptr, "tr", "realism"},
      {R"({"language": "de", "mode": "analytical"})", nullptr, nullptr, "en-GB", "analytical"},
      {R"({"language": "de"})", nullptr, "1", "de", "realism"},
      {R"({"language": "en-GB"})", "tr", nullptr, "en-GB", "realism"},
      {R"({"language": ""})", "tr", nullptr, "tr", "realism"},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.text) write_text(file, c.text);
    EnvGuard e1("TAMSEL_GAME_LANGUAGE", c.env_language ? std::optional<std::string>(c.env_language) : std::nullopt);
    EnvGuard e2("TAMSEL_LANGUAGES", c.languages ? std::optional<std::string>(c.languages) : std::nullopt);
    const Json s = _ui_settings();
    EXPECT_EQ(s.dump(), Json({{"language", c.language}, {"mode", c.mode}}).dump()) << (c.text ? c.text : "(none)");
  }
  // The game's language from the last analysis's tactics: a role name in Turkish beside its English name.
  const fs::path tactics = data_ / "tactics.json";
  struct Tactic {
    const char* text;
    const char* language;
  };
  const Tactic tactics_cases[] = {
      {R"x({"tactics": [{"role": "Ball Winning Midfielder (Ball Winning Midfielder)"}]})x", "en-GB"},
      {R"x({"tactics": [{"role": "Kanat Oyun Kurucu (Wide Playmaker)"}]})x", "tr"},
      {R"x({"tactics": [{"role": "Wing Maker (Wide Playmaker)"}]})x", "en-GB"},
      {R"x({"tactics": [{"role": "Savunmacı Orta Saha (Defensive Midfielder)"}]})x", "tr"},
      {R"x({"tactics": [{"role": "Savunmacı (orta) (Defensive Midfielder)"}]})x", "en-GB"},
  };
  int n = 0;
  for (const Tactic& t : tactics_cases) {
    write_text(tactics, t.text);
    fs::last_write_time(tactics, fs::file_time_type::clock::now() + std::chrono::seconds(++n));
    EXPECT_EQ(_game_language(), t.language) << t.text;
  }
  fs::remove(tactics);
  EXPECT_EQ(_game_language(), "en-GB");
}

}  // namespace
}  // namespace fmk::ui
