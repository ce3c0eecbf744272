/*
 * Checks that cached pages are served without rendering while everything their render used stays
 * the same, and are drawn again once it changes. Renders count themselves, so the tests compare
 * both the text served and the number of renders. The usual path is to write files, let them
 * settle, ask the cache, change one thing and ask again. Concurrent cases hold one render at a
 * condition variable while other requests arrive. Later tests switch folders around an analysis,
 * then go through a listening server, where each answer is compared with one drawn at that moment
 * without the cache.
 */
#include "fm_kestry/ui/page_cache.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/ui/autorefresh.hpp"
#include "fm_kestry/ui/demo_fixture.hpp"
#include "fm_kestry/ui/server.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fmk::testing::EnvGuard;
using fmk::testing::ScratchDir;
using fmk::testing::read_text;
using fmk::testing::write_text;

// Past the window in which a just-changed file could change again unseen: answers read from files
// older than that may be kept.
void settle() { std::this_thread::sleep_for(PageCache::kRacyMarginNs * 1ns + 20ms); }

// Opening for both reading and writing keeps the existing file and its inode and does not truncate
// it. The file must therefore exist, and the new text must be as long as the old one, or the old
// tail stays behind.
void rewrite_in_place(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out << text;
}

// Holds one small page that depends on files in three ways: by content, by existence and by folder
// listing. Each of these has its own file or folder, so a test can change one dependency at a
// time, and other_ is a file the page never touches.
class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(read_, "abc");
    fs::create_directories(listed_);
    write_text(listed_ / "a", "");
    write_text(other_, "other");
  }

  // The page: one file's text, whether a second file exists, the names in a folder.
  CachedAnswer render() {
    // Atomic because several tests run render() on threads of their own.
    ++renders_;
    CachedAnswer out;
    out.content_type = "text/plain";
    // A missing file gives a page too, so deleting read_ shows up as a changed text rather than as
    // a failed request.
    try {
      out.body = read_file(read_);
    } catch (const Error&) {
      out.body = "(none)";
    }
    out.body += probe_exists(probed_) ? " probed" : " -";
    std::vector<std::string> names;
    for (const auto& entry : list_folder(listed_)) names.push_back(entry.path().filename().string());
    // Folder iteration has no fixed order. Sorting makes two renders of the same files give the
    // same text.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out.body += " " + n;
    return out;
  }
  // Asks through the cache, so render() runs only if the cache decides it must. Calling render()
  // directly gives the text to compare with, and also adds to renders_.
  std::string served(PageCache& cache, const std::string& key = "/page") {
    return cache.get(key, [this] { return render(); })->body;
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of declaration.
  ScratchDir dir_;
  fs::path read_ = dir_ / "read.txt";
  fs::path probed_ = dir_ / "probed.txt";
  fs::path listed_ = dir_ / "listed";
  fs::path other_ = dir_ / "other.txt";
  std::atomic<int> renders_{0};
};

// Each case requests the page, makes one change and requests it again. The changes that matter
// must cause exactly one render, the others none.
TEST_F(PageCacheTest, AChangeToWhatTheRenderReadIsServedAndNothingElseRenders) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool renders;
  };
  // Same size and the old modification time: only the inode or the change time tells.
  const auto keep_time = [](const fs::path& p, const std::function<void()>& write) {
    // Puts the old modification time back after the write. With "abc" replaced by "xyz" the size
    // matches as well, so a check of size and modification time alone would miss the change.
    const auto before = fs::last_write_time(p);
    write();
    fs::last_write_time(p, before);
  };
  // The last two cases are the negative ones: rewriting a file leaves the names in its folder as
  // they were, and other_ is never read, so the kept answer must go on being served.
  const Case cases[] = {
      {"rewritten in place, same size and time",
       [&] { keep_time(read_, [&] { rewrite_in_place(read_, "xyz"); }); }, true},
      {"replaced atomically, same size and time",
       [&] { keep_time(read_, [&] { atomic_write(read_, "xyz"); }); }, true},
      {"deleted", [&] { fs::remove(read_); }, true},
      {"a probed file appears", [&] { write_text(probed_, ""); }, true},
      {"a listed folder gains a file", [&] { write_text(listed_ / "b", ""); }, true},
      {"a listed folder's file is rewritten", [&] { write_text(listed_ / "a", "new"); }, false},
      {"a file it did not read changes", [&] { write_text(other_, "changed"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Called again by hand because the cases share one fixture. It restores the contents, and the
    // two removals below take away what it does not reset, so each case starts from "abc - a".
    SetUp();
    fs::remove(probed_);
    fs::remove(listed_ / "b");
    PageCache cache;
    settle();
    const std::string first = served(cache);
    EXPECT_EQ(served(cache), first);
    // Two requests, one render: the second came from the cache. Without this the counts after the
    // change would prove nothing, so the test stops here if it fails. The exchange also resets the
    // counter for the next step.
    ASSERT_EQ(renders_.exchange(0), 1);
    c.change();
    const std::string after = served(cache);
    EXPECT_EQ(renders_.exchange(0), c.renders ? 1 : 0);
    // This direct render() is the reference for the files as they are now. It counts as a render
    // too, which is why the count is checked before it and cleared after it.
    EXPECT_EQ(after, render().body);
    EXPECT_EQ(after != first, c.renders);
    renders_ = 0;
  }
}

TEST_F(PageCacheTest, AnswersOfFilesChangedTooRecentlyAreNotKept) {
  PageCache cache;
  // A modification time inside the window (here ahead of the clock): the next request renders again.
  fs::last_write_time(read_, fs::file_time_type::clock::now() + 10s);
  // Takes the other files out of the window. The ten seconds ahead outlast this wait, so read_
  // alone keeps the answer from being kept.
  settle();
  served(cache);
  served(cache);
  EXPECT_EQ(renders_.load(), 2);
  EXPECT_EQ(cache.entries(), 0u);
}

// Three pages treat values held in memory differently: one notes a watched value, one notes none,
// and one notes a name the cache has no watcher for. Only the first may be kept and still follow
// the value.
TEST_F(PageCacheTest, AnInMemoryInputCountsOnlyForTheAnswersThatReadIt) {
  PageCache cache;
  std::string state = "idle";
  cache.watch("state", [&] { return state; });
  int shown = 0, plain = 0, unwatched = 0;
  const auto showing = [&] {
    ++shown;
    // Notes the value the answer was drawn from. The cache can compare it later with what the
    // watcher of the same name returns.
    note_value("state", state);
    return CachedAnswer{200, "text/plain", {}, "state " + state};
  };
  const auto not_showing = [&] {
    ++plain;
    return CachedAnswer{200, "text/plain", {}, "plain"};
  };
  const auto noting_unknown = [&] {
    ++unwatched;
    note_value("elsewhere", "x");
    return CachedAnswer{200, "text/plain", {}, "other"};
  };
  settle();
  EXPECT_EQ(cache.get("/shows", showing)->body, "state idle");
  cache.get("/plain", not_showing);
  cache.get("/other", noting_unknown);
  state = "running";
  // The watcher now returns "running" while the kept answer was drawn from "idle", so this request
  // renders. The plain page noted no value and must not be affected.
  EXPECT_EQ(cache.get("/shows", showing)->body, "state running");
  cache.get("/plain", not_showing);
  cache.get("/other", noting_unknown);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(unwatched, 2) << "an input the cache cannot read again is never kept";
  // The answer drawn under "running" was kept in its turn: shown stays at 2 after this third
  // request.
  EXPECT_EQ(cache.get("/shows", showing)->body, "state running");
  EXPECT_EQ(shown, 2);
}

// Covers both that keys have answers of their own and the order in which answers leave a full
// cache.
TEST_F(PageCacheTest, KeysDoNotShareAndTheByteBoundEvictsTheLeastRecent) {
  const std::string big(1000, 'x');
  std::map<std::string, int> renders;
  // Each body is 1001 bytes, so two take 2002 and fit, while a third would make 3003 and forces
  // one out.
  PageCache cache(2500);  // two answers of about 1 kB
  const auto get = [&](const std::string& key) {
    return cache.get(key, [&] {
      ++renders[key];
      return CachedAnswer{200, "text/plain", {}, key + big};
    })->body;
  };
  EXPECT_EQ(get("a").front(), 'a');
  EXPECT_EQ(get("b").front(), 'b');
  get("a");  // now the most recent
  get("c");  // evicts b
  get("a");
  get("b");
  // a is rendered once, since asking for it again made it more recent than b. Fetching c pushed b
  // out, so b is rendered a second time, and that in turn pushes out c. Two entries remain: a and
  // b.
  EXPECT_EQ(renders["a"], 1);
  EXPECT_EQ(renders["b"], 2);
  EXPECT_EQ(renders["c"], 1);
  EXPECT_EQ(cache.entries(), 2u);
  EXPECT_LE(cache.bytes(), 2500u);

  // An answer larger than the whole bound is served, never kept.
  PageCache small(100);
  int huge = 0;
  // The comma expression counts the render and then yields the 1000-byte body, which cannot fit a
  // bound of 100. Both requests must render.
  for (int i = 0; i < 2; ++i) small.get("h", [&] { return CachedAnswer{200, "text/plain", {}, (++huge, big)}; });
  EXPECT_EQ(huge, 2);
  EXPECT_EQ(small.bytes(), 0u);
}

// Fixes what concurrent requests for one key get. With an earlier answer they take it without
// waiting; with none they wait for the running render; if that render throws, they fail with it.
TEST_F(PageCacheTest, WhileAKeyRendersOthersGetItsLastAnswerOrShareTheRender) {
  // The first request's render is held until the others have their answers or wait for it.
  std::mutex mu;
  // mu guards entered and release. A held render sets entered once it is running and then sleeps
  // until release is set, so the test decides what happens in between without relying on timing.
  std::condition_variable cv;
  bool entered = false, release = false;
  const auto held = [&] {
    {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      // The predicate is tested before sleeping and after each wake-up, so a stray wake-up or a
      // release set early does no harm.
      cv.wait(lock, [&] { return release; });
    }
    return render();
  };
  constexpr size_t kOthers = 8;
  struct Case {
    const char* name;
    bool answered_before;  // the key has an answer whose file then changed
  };
  for (const Case& c : {Case{"never answered: the others wait and share the render", false},
                        Case{"changed: the others get the last answer at once", true}}) {
    SCOPED_TRACE(c.name);
    PageCache cache;
    write_text(read_, "abc");
    settle();
    renders_ = 0;
    entered = release = false;
    if (c.answered_before) served(cache);
    // Changes the file in both cases, but only the second has an answer from before, "abc - a",
    // that can stand in. Settling afterwards lets the new answer be kept.
    atomic_write(read_, "new text");
    settle();
    // Sized before the threads start, so each thread writes to an element of its own and the
    // vector never reallocates under them.
    std::vector<std::string> answers(kOthers + 1);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { answers[0] = cache.get("/page", held)->body; });
    {
      std::unique_lock lock(mu);
      // The other requests must not start before the first render is running, or one of them could
      // become the one that renders.
      cv.wait(lock, [&] { return entered; });
    }
    if (c.answered_before) {
      // Runs on the test's own thread, which sets release only afterwards. If one of these
      // requests waited for the held render, the test would hang here instead of going on.
      for (size_t i = 1; i <= kOthers; ++i) answers[i] = served(cache);
    } else {
      // These requests block, so each needs its own thread. The loop below waits until all eight
      // are counted as waiting; released earlier, a late one might simply find the kept answer.
      for (size_t i = 1; i <= kOthers; ++i) threads.emplace_back([&, i] { answers[i] = served(cache); });
      while (cache.waiting() < kOthers) std::this_thread::yield();
    }
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    // Without an earlier answer the eight waiters share the single render. With one, the count is
    // two: the render of "abc" and the held one.
    EXPECT_EQ(renders_.load(), c.answered_before ? 2 : 1);
    EXPECT_EQ(answers[0], "new text - a");
    for (size_t i = 1; i <= kOthers; ++i) EXPECT_EQ(answers[i], c.answered_before ? "abc - a" : "new text - a");
    // Once rendered, the new answer is the one kept.
    EXPECT_EQ(served(cache), "new text - a");
    EXPECT_EQ(renders_.load(), c.answered_before ? 2 : 1);
  }

  // A key whose last render was not kept (its file still changing) keeps that answer as the stand-in.
  {
    PageCache cache;
    write_text(read_, "abc");
    settle();
    served(cache);
    write_text(read_, "racy");
    fs::last_write_time(read_, fs::file_time_type::clock::now() + 10s);
    // The time ahead of the clock keeps this answer from being kept for good, yet it is still the
    // latest one drawn.
    EXPECT_EQ(served(cache), "racy - a");
    write_text(read_, "final");
    fs::last_write_time(read_, fs::file_time_type::clock::now() + 10s);
    entered = release = false;
    std::string leader_answer;
    std::thread leader([&] { leader_answer = cache.get("/page", held)->body; });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return entered; });
    }
    EXPECT_EQ(served(cache), "racy - a");
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    leader.join();
    EXPECT_EQ(leader_answer, "final - a");
  }

  // A failed render fails its waiters too, and nothing is kept.
  PageCache failing;
  entered = release = false;
  // Held like the render above, but ends in an exception, so that a second request is already
  // waiting when the failure comes.
  const auto throws = [&]() -> CachedAnswer {
    {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    throw ValueError("broken page");
  };
  std::atomic<int> failed{0};
  std::thread leader([&] {
    try {
      failing.get("/page", throws);
    } catch (const ValueError&) {
      ++failed;
    }
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  std::thread waiter([&] {
    try {
      // This callback would succeed if it ran. A ValueError here can only come from the first
      // request's render, which shows that the waiter shared its outcome.
      failing.get("/page", [this] { return render(); });
    } catch (const ValueError&) {
      ++failed;
    }
  });
  while (failing.waiting() < 1) std::this_thread::yield();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  leader.join();
  waiter.join();
  EXPECT_EQ(failed.load(), 2);
  EXPECT_EQ(failing.entries(), 0u);
}

TEST_F(PageCacheTest, AnAnswerGoesOnlyToRequestsUnderTheSettingsItWasDrawnUnder) {
  // The settings (language, mode, analysis) as the cache asks for them, and a page that shows them.
  std::mutex settings_mu;
  std::string settings = "en";
  // Locks because the settings are read on the requesting threads while the test changes them.
  const auto now = [&] {
    std::lock_guard lock(settings_mu);
    return settings;
  };
  const auto set = [&](const char* to) {
    std::lock_guard lock(settings_mu);
    settings = to;
  };
  const auto page = [&] {
    CachedAnswer out = render();
    // The settings are read when the page is drawn. A held render gets here only after release, so
    // its text shows the settings as they are by then.
    out.body = now() + " " + out.body;
    return out;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  const auto held = [&] {
    {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return page();
  };
  struct Case {
    const char* what;
    const char* before_render;  // the settings when the first request renders the changed page
    const char* during_render;  // the settings once it has started
    bool other_waits;           // the second request waits for the first one's render
    const char* other_gets;
  };
  // Under unchanged settings the old page may stand in. After a switch to "tr" before the render,
  // the old "en" page may not, so the second request waits. After a switch during the render, the
  // running render began under "en" and cannot be shared either.
  const Case cases[] = {
      {"only files changed: the last answer stands in", "en", "en", false, "en abc - a"},
      {"switched before the render: the other waits for it, never the old page", "tr", "tr", true, "tr new - a"},
      {"switched while it renders: the other draws its own", "en", "tr", false, "tr new - a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageCache cache;
    cache.settings(now);
    set("en");
    write_text(read_, "abc");
    settle();
    EXPECT_EQ(cache.get("/page", page)->body, "en abc - a");
    atomic_write(read_, "new");
    set(c.before_render);
    settle();
    entered = release = false;
    std::string first, other;
    std::thread leader([&] { first = cache.get("/page", held)->body; });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return entered; });
    }
    set(c.during_render);
    // Needs a thread of its own, since in one case it waits for the held render.
    std::thread second([&] { other = cache.get("/page", page)->body; });
    if (c.other_waits) {
      while (cache.waiting() < 1) std::this_thread::yield();
    } else {
      // Joined before the release: the second request has to finish while the first render is
      // still held, or this join would never return.
      second.join();
    }
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    leader.join();
    if (c.other_waits) second.join();
    EXPECT_EQ(other, c.other_gets);
    // The first request gets its own render whatever happened meanwhile. In the last case it
    // started under "en", but its text was drawn after the switch and says "tr".
    EXPECT_EQ(first, std::string(c.during_render) + " new - a");
    // Whatever was kept, the next request under the settings now gets a page drawn under them.
    EXPECT_EQ(cache.get("/page", page)->body, std::string(c.during_render) + " new - a");
  }
}

// An analysis in a run directory, as the dashboard runs one: the span it runs in (from a clock step
// before it, as the file system's clock lags), for the cache's rule on files whose names alone it changed.
struct Analysis {
  // from is declared before generation and so is set before the generation is built. Starting the
  // span one margin early covers file times that lag behind the clock.
  explicit Analysis(const fs::path& run)
      : from(now_ns() - PageCache::kRacyMarginNs), generation(std::in_place, run, std::vector<GenerationPlace>{{std::string(RUN_PLACE), run, {}, {}, {}}}) {}
  void publish(const std::function<void()>& readers_sent = {}) {
    // The callback goes to the generation, which is then destroyed before until is taken, so the
    // span covers everything both steps do to the files.
    generation->publish(readers_sent);
    generation.reset();
    until = now_ns();
  }
  PageCache::SameFile rule() const {
    // Holds a pointer to this object and reads until at each call. A cache that was given the rule
    // earlier therefore sees the span close when publish() sets it, and the object must live as
    // long as requests use the rule.
    return [this](const PathStamp& drawn, const fs::path&, const PathStamp& now) {
      return names_changed_only(drawn, now, from, until);
    };
  }
  // Until publish() runs the span has no end, so any time after from counts as inside it.
  int64_t from, until = std::numeric_limits<int64_t>::max();
  std::optional<NextGeneration> generation;
};

// The same key is asked for first from the run directory and then from the kept copy. When the
// copy holds the same files under other names, the earlier answer must be reused.
TEST_F(PageCacheTest, ReadersSentToTheKeptCopyGetWhatWasDrawnBeforeTheAnalysisStarted) {
  const fs::path run = dir_ / "run";
  const fs::path kept = run / KEPT_GENERATION / RUN_PLACE;
  // The page of a run directory: a file's text, whether a second file exists, and maybe a folder's names.
  const auto page_of = [&](const fs::path& folder, bool lists) {
    ++renders_;
    CachedAnswer out;
    out.body = read_file(folder / "read.txt") + (probe_exists(folder / "probed.txt") ? " probed" : " -");
    if (lists) out.body += " " + std::to_string(list_folder(folder / "listed").size());
    return out;
  };
  struct Case {
    const char* what;
    bool rule = true;  // the cache knows files whose names alone changed for what they are
    bool lists = false;
    std::function<void()> while_it_runs;
    bool renders;
  };
  const Case cases[] = {
      {"the files as they were", true, false, [] {}, false},
      {"the analysis replaces and adds files in the run directory", true, false,
       [&] {
         atomic_write(run / "read.txt", "new");
         write_text(run / "probed.txt", "");
       },
       false},
      {"a folder it listed, as it was", true, true, [] {}, false},
      {"a folder it listed gains a file: the kept one is another folder", true, true,
       [&] { write_text(run / "listed" / "b", ""); }, true},
      {"a cache that does not know such files", false, false, [] {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(run);
    fs::create_directories(run / "listed");
    write_text(run / "read.txt", "abc");
    PageCache cache;
    settle();
    const auto served_from = [&](const fs::path& folder) {
      // The key stays "/page" and only the folder argument differs, so an answer drawn from one
      // folder can be checked against the files of the other.
      return cache.get("/page", [&] { return page_of(folder, c.lists); }, folder)->body;
    };
    const std::string before = served_from(run);
    renders_ = 0;
    // Started after the first answer is drawn, so that answer belongs to the previous analysis.
    Analysis analysis(run);
    if (c.rule) cache.moved(analysis.rule());
    c.while_it_runs();
    settle();
    EXPECT_EQ(served_from(kept), c.renders ? page_of(kept, c.lists).body : before);
    // Two renders where the cache must draw again: its own, and the direct page_of() that supplies
    // the expected text.
    EXPECT_EQ(renders_.exchange(0), c.renders ? 2 : 0);
    // Published: the run directory's files are the ones read.
    analysis.publish();
    EXPECT_EQ(served_from(run), page_of(run, c.lists).body);
  }
}

// A settings file the analysis keeps beside the run directory (and rewrites where it is): a reader of
// the kept copy reads it there.
TEST_F(PageCacheTest, AFileKeptBesideTheRunDirectoryIsCheckedWhereEachFolderReadsIt) {
  const fs::path run = dir_ / "run";
  const fs::path settings = run / "config";  // in the run directory, left out of its place
  const fs::path live = settings / "settings.json";
  const auto page_of = [&](const fs::path& folder) {
    ++renders_;
    // For a kept copy the settings are read from their own place inside it; for the run directory
    // itself they are read from the live file. The same page thus reads this file at two unrelated
    // paths.
    const std::optional<fs::path> kept = kept_copy_of(folder);
    const fs::path file = kept ? *kept / SETTINGS_PLACE / "settings.json" : live;
    CachedAnswer out;
    out.body = read_file(folder / "read.txt") + " " + (probe_exists(file) ? read_file(file) : "(none)");
    return out;
  };
  struct Case {
    const char* what;
    bool beside;  // the cache knows the file kept beside
    bool file_before;
    bool renders_while_it_runs;
  };
  const Case cases[] = {
      {"rewritten by the analysis", true, true, false},
      {"written by the analysis, none before", true, false, false},
      {"a cache that does not know files kept beside", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(run);
    fs::create_directories(settings);
    write_text(run / "read.txt", "abc");
    if (c.file_before) write_text(live, "old");
    settle();
    PageCache cache;
    // Ties the live path to its path within a kept copy. Without this the cache has no way to tell
    // that the live file's counterpart for a reader of the copy lies elsewhere.
    if (c.beside) cache.beside({{live.string(), std::string(SETTINGS_PLACE) + "/settings.json"}});
    const auto served_from = [&](const fs::path& folder) {
      return cache.get("/page", [&] { return page_of(folder); }, folder)->body;
    };
    const std::string before = served_from(run);
    renders_ = 0;
    const int64_t from = now_ns() - PageCache::kRacyMarginNs;
    // Two places: the run directory without its config folder, and that folder with only
    // settings.json named.
    std::optional<NextGeneration> analysis(
        std::in_place, run,
        std::vector<GenerationPlace>{{std::string(RUN_PLACE), run, {settings}, {}, {}},
                                     {std::string(SETTINGS_PLACE), settings, {}, {"settings.json"}, {}}});
    int64_t until = std::numeric_limits<int64_t>::max();
    // Captures from and until by reference, so the assignment after publish() takes effect in the
    // rule already given.
    cache.moved([&](const PathStamp& drawn, const fs::path&, const PathStamp& now) {
      return names_changed_only(drawn, now, from, until);
    });
    atomic_write(live, "new");
    settle();
    const fs::path kept = run / KEPT_GENERATION / RUN_PLACE;
    // The analysis has already written "new", yet a reader of the kept copy still gets the text
    // from before it: "abc old", or "abc (none)" where there was no file. The cache that lacks the
    // mapping arrives at the same text, but has to render for it.
    EXPECT_EQ(served_from(kept), before);
    EXPECT_EQ(renders_.exchange(0), c.renders_while_it_runs ? 1 : 0);
    analysis->publish();
    until = now_ns();
    EXPECT_EQ(served_from(run), "abc new");
    EXPECT_EQ(renders_.exchange(0), 1);
  }
}

// The rule that forgives changed names must apply only within the span of an analysis. A real
// rewrite after it, with size and modification time unchanged, still has to be noticed.
TEST_F(PageCacheTest, AFileRewrittenInPlaceWithItsTimeKeptOutsideAnAnalysisIsSeen) {
  const fs::path run = dir_ / "run";
  fs::create_directories(run);
  write_text(run / "read.txt", "abc");
  PageCache cache;
  Analysis analysis(run);
  cache.moved(analysis.rule());
  // Closes the span before the page is first drawn. The wait that follows also separates the later
  // rewrite from the end of the span.
  analysis.publish();
  settle();
  const auto page = [&] {
    CachedAnswer out;
    out.body = read_file(run / "read.txt");
    return out;
  };
  EXPECT_EQ(cache.get("/page", page, run)->body, "abc");
  const auto before = fs::last_write_time(run / "read.txt");
  rewrite_in_place(run / "read.txt", "xyz");
  fs::last_write_time(run / "read.txt", before);
  EXPECT_EQ(cache.get("/page", page, run)->body, "xyz");
}

// prepare() draws the new pages while readers are still on the previous analysis. Once published,
// those pages should answer without another render, provided neither their files nor their
// settings differ from what they were drawn with.
TEST_F(PageCacheTest, PagesDrawnAheadOfPublishingAnswerTheFirstRequestsOfTheNewAnalysis) {
  const fs::path run = dir_ / "run";
  const fs::path kept = run / KEPT_GENERATION / RUN_PLACE;
  // The page reads a file the analysis rewrites and one it leaves as it was.
  const auto page_of = [&](const fs::path& folder) {
    ++renders_;
    CachedAnswer out;
    out.body = read_file(folder / "read.txt") + " " + read_file(folder / "kept.txt");
    return out;
  };
  struct Case {
    const char* what;
    bool rule = true;  // the cache knows files whose names alone changed for what they are
    std::function<void()> after_drawing;
    const char* asked_under;
    bool renders;
  };
  std::mutex mu;
  std::string settings = "v1";
  const auto settings_now = [&] {
    std::lock_guard lock(mu);
    return settings;
  };
  const auto set = [&](const std::string& to) {
    std::lock_guard lock(mu);
    settings = to;
  };
  // Each later case breaks one condition for using the page drawn ahead: the file's content, the
  // settings it was prepared for, or the rule that recognises renamed files.
  const Case cases[] = {
      {"nothing changes once drawn", true, [] {}, "v2", false},
      {"a file rewritten once drawn", true, [&] { atomic_write(run / "read.txt", "newer"); }, "v2", true},
      {"asked for under other settings", true, [] {}, "tr v2", true},
      {"a cache that does not know such files", false, [] {}, "v2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(run);
    fs::create_directories(run);
    write_text(run / "read.txt", "abc");
    write_text(run / "kept.txt", "same");
    PageCache cache;
    cache.settings(settings_now);
    set("v1");
    settle();
    const auto served_from = [&](const fs::path& folder) {
      return cache.get("/page", [&] { return page_of(folder); }, folder)->body;
    };
    EXPECT_EQ(served_from(run), "abc same");
    Analysis analysis(run);
    if (c.rule) cache.moved(analysis.rule());
    atomic_write(run / "read.txt", "new");
    settle();
    // Drawn from the run directory for settings "v2", while the current ones are still "v1". The
    // key is the one the readers of the kept copy use, so the prepared answer must not take the
    // place of theirs.
    cache.prepare({{"/page", [&] { return page_of(run); }}}, run, "v2");
    c.after_drawing();
    settle();
    // Until it is published the readers keep to the previous analysis.
    EXPECT_EQ(served_from(kept), "abc same");
    renders_ = 0;
    // The settings change inside publish(), through its callback, so the new analysis and its
    // settings come into force together.
    analysis.publish([&] { set(c.asked_under); });
    EXPECT_EQ(served_from(run), page_of(run).body);
    // The direct page_of() always accounts for one render. A second means that the cache could not
    // use the page drawn ahead.
    EXPECT_EQ(renders_.exchange(0), c.renders ? 2 : 1);
  }
}

// ---- through the server ----

class CachedServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which get() then asks the server for. listen()
  // blocks, so it runs on its own thread.
  void SetUp() override {
    testing::reset_run_state();
    scratch_.copy_config({"scoring.json"});
    server_ = create_server(0, served_, true);
    listener_ = std::thread([this] { server_->listen(); });
  }
  void TearDown() override {
    // stop() comes first: it is what makes listen() return, and without it the join would wait
    // forever.
    server_->stop();
    listener_.join();
  }
  std::string get(const std::string& target) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30, 0);
    auto res = c.Get(target.c_str());
    // A failed connection gives a fixed text instead of an exception, so it shows up as a mismatch
    // in the comparisons.
    return res ? res->body : std::string("(no answer)");
  }
  // Draws the answer directly, without the HTTP server, as the reference for what get() returned.
  // The target is split at the question mark; when there is none, substr(0, npos) takes the whole
  // of it as the path.
  std::string fresh(const std::string& target) {
    const size_t q = target.find('?');
    const QueryMap query = q == std::string::npos ? QueryMap{} : parse_query(target.substr(q + 1));
    return fresh_answer(target.substr(0, q), served_, query)->body;
  }

  // Declared first because the paths and guards below use it. As members, the guards are in place
  // before SetUp() creates the server and go only after TearDown() has stopped it.
  fmk::testing::ScratchInstall scratch_;
  fs::path served_ = scratch_ / "served";
  fs::path settings_ = scratch_.data() / "work" / "ui_settings.json";
  EnvGuard announce_{"TAMSEL_ANNOUNCE_API", "0"};
  EnvGuard autorefresh_{"TAMSEL_AUTOREFRESH", "0"};
  EnvGuard home_{"USERPROFILE", (scratch_ / "home").string()};
  EnvGuard settings_env_{"FM27_UI_SETTINGS_PATH", std::nullopt};
  EnvGuard dev_{"TAMSEL_DEV_LABELS", std::nullopt};
  EnvGuard game_lang_{"TAMSEL_GAME_LANGUAGE", std::nullopt};
  std::unique_ptr<DashboardServer> server_;
  std::thread listener_;
};

TEST_F(CachedServerTest, QueriesViewsLanguagesAndTheUpdateNoticeGetTheirOwnAnswers) {
  const fs::path program = scratch_ / "program";
  write_text(program, "v1");
  testing::restamp({program});
  write_text(settings_, R"({"language": "en-GB", "mode": "realism"})");
  std::unique_ptr<EnvGuard> developer;
  struct Case {
    const char* what;
    const char* target;
    std::function<void()> change;
    const char* then;  // the target asked after the change
  };
  // The changes add up: the developer view stays on and the language stays Turkish for the cases
  // after them. Each case therefore takes its own "before" text anew.
  const Case cases[] = {
      {"another query string", "/?save=ok", [] {}, "/?save=missing"},
      {"the developer view", "/", [&] { developer = std::make_unique<EnvGuard>("TAMSEL_DEV_LABELS", "1"); }, "/"},
      {"the language", "/vantor", [&] { write_text(settings_, R"({"language": "tr", "mode": "realism"})"); },
       "/vantor"},
      {"an updated program", "/orrel", [&] { fs::last_write_time(program, fs::file_time_type::clock::now() + 1h); },
       "/orrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settle();
    const std::string before = get(c.target);
    const size_t renders = testing::rendered_answers();
    // Compared inside EXPECT_TRUE so that a failure does not print two whole pages.
    EXPECT_TRUE(get(c.target) == before);
    c.change();
    const std::string after = get(c.then);
    EXPECT_TRUE(after == fresh(c.then));
    EXPECT_TRUE(after != before);
    // The count was taken after the first request, so the single extra render must be the one
    // after the change; the repeated request may not add any.
    EXPECT_EQ(testing::rendered_answers(), renders + 1);
  }
  developer.reset();
  // The list of stamped files is not part of the fixture, so it is emptied here for the tests that
  // follow.
  testing::restamp({});
}

TEST_F(CachedServerTest, PagesFollowEachKindOfChangeToTheirFiles) {
  const fs::path context = served_ / "save_context.json";
  // "Alpha FC" and "Omega FC" are equally long, so the file keeps its size and the rewrite in
  // place covers the old text exactly.
  const auto club = [](const char* name) { return std::string(R"({"managed_club_name": ")") + name + "\"}"; };
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // Deletion has to come last: the step after this loop relies on the file being absent.
  const Case kinds[] = {
      {"rewritten in place, same size", [&] { rewrite_in_place(context, club("Omega FC")); }},
      {"replaced atomically, same size", [&] { atomic_write(context, club("Omega FC")); }},
      {"deleted", [&] { fs::remove(context); }},
  };
  for (const char* target : {"/office", "/api/squad", "/vantor"}) {
    for (const Case& kind : kinds) {
      SCOPED_TRACE(std::string(target) + ": " + kind.what);
      write_text(context, club("Alpha FC"));
      settle();
      const std::string before = get(target);
      const size_t renders = testing::rendered_answers();
      EXPECT_TRUE(get(target) == before);
      EXPECT_EQ(testing::rendered_answers(), renders);
      kind.change();
      const std::string after = get(target);
      EXPECT_TRUE(after == fresh(target));
      EXPECT_TRUE(after != before);
    }
    // A file that was absent appears.
    settle();
    const std::string before = get(target);
    // The answer before this was drawn without the file, so the cache must have noted its absence
    // to notice that it has appeared.
    write_text(context, club("Alpha FC"));
    const std::string after = get(target);
    EXPECT_TRUE(after == fresh(target)) << target;
    EXPECT_TRUE(after != before) << target;
    fs::remove(context);
  }
}

// Every page and /api/ answer of the analysed demo, served while the data files are removed and put
// back: each served answer equals a render made at that moment, and with nothing changed the
// cache answers alone.
TEST(PageCacheOnTheDemo, EveryAnswerFollowsItsDataFiles) {
  fmk::testing::DemoFixture demo;
  ASSERT_TRUE(demo.ensure()) << "the demo fixture could not be built; see " << demo.dir;
  ScratchDir scratch;
  const fs::path data = scratch / "data";
  // Works on a copy, as the test moves data files away and back and the fixture itself must stay
  // whole.
  fs::copy(demo.data, data, fs::copy_options::recursive);
  write_text(data / "work" / "ui_settings.json", R"({"language": "en-GB", "mode": "realism"})");
  EnvGuard env("TAMSEL_DATA_DIR", data.string());
  EnvGuard home("USERPROFILE", demo.home.string());
  EnvGuard refresh("TAMSEL_AUTOREFRESH", "0");
  EnvGuard announce("TAMSEL_ANNOUNCE_API", "0");
  EnvGuard settings("FM27_UI_SETTINGS_PATH", std::nullopt);
  EnvGuard dev("TAMSEL_DEV_LABELS", std::nullopt);
  testing::reset_run_state();
  auto server = create_server(0, data, true);
  std::thread listener([&] { server->listen(); });

  std::vector<std::string> targets(ROUTES.begin(), ROUTES.end());
  for (const char* api : {"/api/player?id=1", "/api/tactic", "/api/opponent", "/api/squad", "/api/setpieces",
                          "/api/transfer", "/api/staff?name=A"})
    targets.push_back(api);

  // The default status stands for a render that threw, which is how a failed fresh() is reported.
  struct Fresh {
    int status = 500;
    std::string body;
  };
  const auto fresh = [&](const std::string& target) {
    const size_t q = target.find('?');
    const QueryMap query = q == std::string::npos ? QueryMap{} : parse_query(target.substr(q + 1));
    try {
      const auto answer = fresh_answer(target.substr(0, q), data, query);
      return Fresh{answer->status, answer->body};
    } catch (const std::exception&) {
      return Fresh{};  // the server answers 500 with its own page
    }
  };

  // Every data file, read by some answer or not: one read past the record would show as a stale answer.
  std::set<fs::path> inputs;
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file()) inputs.insert(entry.path());
  // Those the answers read, noted, are among them.
  size_t noted = 0;
  for (const auto& target : targets) {
    ReadRecord record;
    {
      const ReadRecordScope scope(&record);
      fresh(target);
    }
    // Counts a file once for each answer that read it. The check below would fail if the recorded
    // paths did not match those found by walking the folder, which would make the removals
    // pointless.
    for (const auto& [path, stamp] : record.stamps()) noted += inputs.count(path);
  }
  EXPECT_GT(noted, 10u);
  // A removed file waits beside the copy, to be moved back.
  const fs::path aside = scratch / "aside";
  fs::create_directories(aside);
  std::vector<std::pair<fs::path, fs::path>> files;
  // Numbered names keep files of the same name from different folders apart. The place aside lies
  // outside the data folder, so a removed file is not found there by the pages.
  for (const auto& p : inputs) files.emplace_back(p, aside / std::to_string(files.size()));
  const auto place = [&](size_t i, bool present) {
    // Does nothing if the file is already where it should be, so a round can state the wanted
    // position of every file without knowing the last one. Moving keeps the contents, so a
    // returned file is the same as before.
    const auto& [home, away] = files[i];
    if (present && !fs::exists(home)) fs::rename(away, home);
    if (!present && fs::exists(home)) fs::rename(home, away);
  };

  httplib::Client client("127.0.0.1", server->port());
  client.set_read_timeout(60, 0);
  const auto check = [&](const std::string& round) {
    settle();
    for (const auto& target : targets) {
      auto res = client.Get(target.c_str());
      ASSERT_TRUE(res) << target;
      const Fresh now = fresh(target);
      EXPECT_EQ(res->status, now.status) << round << " " << target;
      // After a failed render only the status can be compared, since the body is the server's own
      // error page.
      if (now.status != 500) {
        EXPECT_TRUE(res->body == now.body) << round << " " << target;
      }
    }
  };
  check("as analysed");
  // The round just checked has filled the cache, so asking for every target once more must leave
  // this count as it is.
  const size_t renders = testing::rendered_answers();
  for (const auto& target : targets) client.Get(target.c_str());
  EXPECT_EQ(testing::rendered_answers(), renders) << "unchanged files: every answer comes from the cache";

  // Each file is removed in some rounds and present in others, so every answer sees its files go and
  // come back.
  for (int bit = 0; bit < 3; ++bit) {
    // Each round looks at one bit of the file's number and removes the file if the bit is set.
    // File 5, binary 101, is gone in rounds 0 and 2 and back in round 1.
    for (size_t i = 0; i < files.size(); ++i) place(i, ((i >> bit) & 1) == 0);
    check("round " + std::to_string(bit));
  }
  // Everything is put back, and the answers must again match a fresh render, so none drawn while
  // files were missing may linger.
  for (size_t i = 0; i < files.size(); ++i) place(i, true);
  check("restored");

  server->stop();
  listener.join();
}

}  // namespace
}  // namespace fmk::ui
