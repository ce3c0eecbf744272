/*
 * Runs the language-cache step against a scratch install and checks its console text, the report
 * it leaves and when it takes the cache as current. The fixture plants placeholder game files and
 * a local_game.json that leads to them, then build() runs the step in the foreground and hands
 * back what it printed. Missing files and a failing build both still count as success, so the
 * tests tell the outcomes apart by the text. The background tests start the same step on a thread
 * and must wait for it before they end.
 */
#include "fm_kestry/scripts/build_i18n.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/i18n/catalogue.hpp"
#include "fm_kestry/i18n/fm27_game_text.hpp"
#include "fmsave/game_files.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::scripts::build_i18n {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchInstall;
using fmk::testing::read_text;
using fmk::testing::write_text;

class I18nStepTest : public ::testing::Test {
 protected:
  // One test installs a background body that captures its own locals by reference, so that body
  // must not outlive the test.
  void TearDown() override { testing::reset(); }
  // A stand-in game install; local_game.json (the per-user copy) points at it.
  void install_game(bool with_lang_db = true) {
    write_text(game_ / std::string(i18n::LANGUAGES_FMF), "fmf");
    if (with_lang_db) write_text(game_ / std::string(i18n::LANG_DB), "db");
    // Dumped through Json so that a path with backslashes or quotes is still valid in the file.
    write_text(data_ / "config" / "local_game.json", Json{{"install_dir", game_.string()}}.dump());
  }
  // Expects zero on every path, so each caller also checks that the step does not fail; the text
  // is returned even when that check does not hold.
  std::string build() {
    std::ostringstream out;
    EXPECT_EQ(build_i18n(out), 0);
    return out.str();
  }

  // Declared first because the two paths below are initialised from it.
  ScratchInstall scratch_;
  fs::path data_ = scratch_.data();
  fs::path game_ = scratch_ / "game";
};

TEST_F(I18nStepTest, MissingGameFilesAreReportedNotFailed) {
  EXPECT_EQ(build(), "game language files not found\n");
  // Compared as text, so the key order, the indent, the final newline and the presence of the
  // empty lists are all held.
  EXPECT_EQ(read_text(data_ / "work" / "i18n" / "resolve_report.json"),
            "{\n  \"status\": \"unavailable\",\n  \"reason\": \"game language files not found\",\n"
            "  \"catalogue_entries\": 0,\n  \"auto_resolved\": [],\n  \"ambiguous\": [],\n  \"no_game_text\": []\n}\n");

  // The language file alone is not enough.
  install_game(false);
  EXPECT_EQ(build(), "game language files not found\n");
}

TEST_F(I18nStepTest, TheInstallFolderFallsBackToTheDefault) {
  const fs::path file = data_ / "config" / "local_game.json";
  // An empty string, text that does not parse, a list in place of an object, and a null.
  for (const char* text : {R"({"install_dir": ""})", "{broken", R"(["x"])", R"({"install_dir": null})"}) {
    write_text(file, text);
    EXPECT_EQ(i18n::game_install_dir(), fs::path(i18n::DEFAULT_INSTALL)) << text;
  }
  // The loop ended on a file that parses, so a malformed one is written again.
  write_text(file, "{broken");
  EXPECT_THROW(i18n::build_game_cache(), ValueError);  // the cache build itself reports a malformed file
}

TEST_F(I18nStepTest, ABuildErrorIsReportedAndTheStepSucceeds) {
  install_game();
  scratch_.copy_config({"fm27_roles_catalogue.json", "fm27_competitions_catalogue.json"});
  // A language file whose one frame yields one byte more than its seek-table entry says.
  fmsave::game::SeekableContainer fmf(false);
  fmf.add("0123456789");
  // The frame holds ten bytes and its entry now claims nine, which gives the "10 != 9" in the
  // message.
  fmf.entries()[0].decompressed = 9;
  write_text(game_ / std::string(i18n::LANGUAGES_FMF), fmf.bytes());
  EXPECT_EQ(build(),
            "[i18n-build] key resolution skipped in the packaged app; using the shipped catalogue\n"
            "[i18n-build] localization unavailable; continuing pipeline: frame at 0: 10 != 9\n");
  // The built application stores no fingerprint.
  EXPECT_FALSE(fs::exists(cache_dir() / I18N_CACHE_STATE));
}

TEST_F(I18nStepTest, AStoredFingerprintOfUnchangedInputsIsACacheHit) {
  install_game();
  write_text(catalogue_path(), R"({"ui.title": {"en-GB": "Title"}})");
  const fs::path cache = cache_dir();
  write_text(cache / "manifest.json", R"({"fingerprint": "x", "languages": []})");
  write_text(cache / "notes.txt", "ignored");
  write_text(cache / ".json", "{}");  // a name ending in .json, if only just
  const fs::path fmf = game_ / std::string(i18n::LANGUAGES_FMF);

  // Taken once the catalogue, the language file and the cache files are in place, since it covers
  // all three.
  const Json fp = i18n_fingerprint(catalogue_path(), fmf, cache);
  ASSERT_EQ(fp.at("cache_json").size(), 2u);  // .json files only, by name
  EXPECT_EQ(fp.at("cache_json")[0].at("name"), ".json");
  EXPECT_EQ(fp.at("cache_json")[1].at("name"), "manifest.json");
  EXPECT_EQ(fp.at("languages_fmf").at("size"), 3);
  // Stored with its keys in another order: the same record.
  JsonStyle sorted;
  sorted.sort_keys = true;
  // The state file goes into the folder whose files were just recorded, yet the check below still
  // finds the record current.
  write_json_file(cache / I18N_CACHE_STATE, fp, sorted);

  EXPECT_TRUE(i18n_cache_is_current(catalogue_path(), fmf, cache));
  EXPECT_EQ(build(), "i18n: cache hit\n");

  // A new modification time of the language file makes it stale.
  fs::last_write_time(fmf, fs::last_write_time(fmf) + std::chrono::seconds(5));
  // The size is still three bytes, so the time alone is enough.
  EXPECT_FALSE(i18n_cache_is_current(catalogue_path(), fmf, cache));
  EXPECT_NE(build().find("localization unavailable"), std::string::npos);

  // So does any change of a cache file; a missing catalogue is simply not current.
  write_json_file(cache / I18N_CACHE_STATE, i18n_fingerprint(catalogue_path(), fmf, cache));
  // The record was renewed first, so only this change can make it stale. The new text is as long
  // as the old, so size alone would not show it.
  write_text(cache / "manifest.json", R"({"fingerprint": "y", "languages": []})");
  EXPECT_FALSE(i18n_cache_is_current(catalogue_path(), fmf, cache));
  fs::remove(catalogue_path());
  EXPECT_FALSE(i18n_cache_is_current(catalogue_path(), fmf, cache));
  // Taking a fingerprint throws where the check answers false, so a caller needs the catalogue in
  // place first.
  EXPECT_THROW(i18n_fingerprint(catalogue_path(), fmf, cache), FileNotFoundError);
}

TEST_F(I18nStepTest, ARunningBuildThreadIsReusedAndAFinishedOneReplaced) {
  // The body uses these locals by reference, so both builds are waited for before the test
  // returns.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  testing::set_background_body([&] {
    std::unique_lock lock(mu);
    ++started;
    // The flag is tested before sleeping, so a release that comes before the thread gets here is
    // not lost.
    cv.wait(lock, [&] { return release; });
  });
  // This body cannot end before the release below, so the second call surely meets a running
  // build.
  const auto first = build_i18n_background();
  const auto second = build_i18n_background();
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->running());
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  wait_for_background();
  EXPECT_FALSE(first->running());
  EXPECT_EQ(started, 1);

  // The release flag is still set, so this body ends without blocking.
  const auto third = build_i18n_background();
  EXPECT_NE(third, first);
  wait_for_background();
  EXPECT_EQ(started, 2);
}

// No body is set here, so the step itself runs on the thread and, with no game installed, still
// writes its report.
TEST_F(I18nStepTest, TheRealBackgroundBuildWritesTheUnavailableReport) {
  build_i18n_background();
  wait_for_background();
  EXPECT_TRUE(fs::exists(cache_dir() / "resolve_report.json"));
}

}  // namespace
}  // namespace fmk::scripts::build_i18n
