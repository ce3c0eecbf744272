#include "fm_kestry/common/shared_builds.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fmk {
namespace {

using Builds = SharedBuilds<int, std::vector<int>>;

// Until `n` callers wait for the build of `key`. No clock: the test only proceeds once they are there.
void until_waiting(Builds& builds, const std::string& key, size_t n) {
  while (builds.waiting(key) < n) std::this_thread::yield();
}

TEST(SharedBuilds, CallersThatMissTogetherShareOneBuildOfAWholeValue) {
  Builds builds;
  std::atomic<int> made{0};
  std::atomic<bool> release{false};
  constexpr size_t kWaiters = 6;
  const auto make = [&] {
    ++made;
    while (!release) std::this_thread::yield();
    return std::make_shared<const std::vector<int>>(std::vector<int>(1000, 7));
  };
  std::vector<std::shared_ptr<const std::vector<int>>> got(kWaiters + 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { got[0] = builds.get("a", 1, make, [] { return true; }); });
  while (made == 0) std::this_thread::yield();
  for (size_t i = 1; i <= kWaiters; ++i)
    threads.emplace_back([&, i] { got[i] = builds.get("a", 1, make, [] { return true; }); });
  until_waiting(builds, "a", kWaiters);
  // Another key is not held up by the build.
  EXPECT_EQ(builds.get("b", 1, [] { return std::make_shared<const std::vector<int>>(1, 2); }, [] { return true; })->size(), 1u);
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  for (const auto& g : got) {
    ASSERT_EQ(g, got[0]);
    EXPECT_EQ(*g, std::vector<int>(1000, 7));
  }
  EXPECT_EQ(builds.get("a", 1, make, [] { return true; }), got[0]);  // kept
  EXPECT_EQ(made, 1);
}

TEST(SharedBuilds, WhatIsKeptFollowsTheVersion) {
  struct Case {
    const char* name;
    bool unchanged;   // what the check after the build says
    bool throws;      // the build fails
    int builds_after; // builds after a second call for the same version
  };
  const Case cases[] = {
      {"kept", true, false, 1},
      {"rewritten while read: answered, not kept", false, false, 2},
      {"failed: thrown, not kept", true, true, 2},
  };
  for (const Case& c : cases) {
    Builds builds;
    int made = 0;
    const auto make = [&] {
      ++made;
      if (c.throws) throw std::runtime_error("broken");
      return std::make_shared<const std::vector<int>>(1, made);
    };
    const auto unchanged = [&] { return c.unchanged; };
    for (int call = 0; call < 2; ++call) {
      if (c.throws) {
        EXPECT_THROW(builds.get("k", 1, make, unchanged), std::runtime_error) << c.name;
      } else {
        EXPECT_EQ(builds.get("k", 1, make, unchanged)->size(), 1u) << c.name;
      }
    }
    EXPECT_EQ(made, c.builds_after) << c.name;
    // A new version is always built, whatever was kept.
    if (!c.throws) {
      EXPECT_EQ(builds.get("k", 2, make, unchanged)->front(), c.builds_after + 1) << c.name;
    }
  }
}

TEST(SharedBuilds, AKeptCopysFileIsTheRunDirectorysOfTheSameVersion) {
  // While an analysis writes, readers read the kept copy: what they read before is found again.
  struct Case {
    const char* first;
    int first_version;
    const char* then;
    int then_version;
    int builds;
  };
  const Case cases[] = {
      {"kind\n/data/squad.json", 1, "kind\n/data/.tamsel-previous/run/squad.json", 1, 1},
      {"/data/.tamsel-previous/run/a/b.csv", 1, "/data/a/b.csv", 1, 1},
      {"/data/squad.json", 1, "/data/.tamsel-previous/run/squad.json", 2, 2},
      {"/data/squad.json", 1, "/data/.tamsel-previous/other/squad.json", 1, 2},
      {"/data/squad.json", 1, "/data/.tamsel-previous/run/other.json", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    Builds builds;
    int made = 0;
    const auto make = [&] { return std::make_shared<const std::vector<int>>(1, ++made); };
    const auto unchanged = [] { return true; };
    builds.get(c.first, c.first_version, make, unchanged);
    builds.get(c.then, c.then_version, make, unchanged);
    EXPECT_EQ(made, c.builds);
  }
}

TEST(SharedBuilds, WaitersOfAFailedBuildGetItsError) {
  Builds builds;
  std::atomic<bool> release{false};
  std::atomic<int> made{0};
  const auto make = [&]() -> std::shared_ptr<const std::vector<int>> {
    ++made;
    while (!release) std::this_thread::yield();
    throw std::runtime_error("broken");
  };
  std::atomic<int> errors{0};
  std::thread first([&] {
    try {
      builds.get("k", 1, make, [] { return true; });
    } catch (const std::runtime_error&) {
      ++errors;
    }
  });
  while (made == 0) std::this_thread::yield();
  std::thread second([&] {
    try {
      builds.get("k", 1, make, [] { return true; });
    } catch (const std::runtime_error&) {
      ++errors;
    }
  });
  until_waiting(builds, "k", 1);
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(made, 1);
}

TEST(SharedBuilds, DuringARebuildThePreviousValueAnswersOnlyWhereAllowed) {
  Builds builds;
  const auto yes = [] { return true; };
  const auto first = builds.get("k", 1, [] { return std::make_shared<const std::vector<int>>(3, 1); }, yes);
  std::atomic<bool> started{false}, release{false};
  std::shared_ptr<const std::vector<int>> rebuilt, waited;
  std::thread builder([&] {
    rebuilt = builds.get("k", 2, [&] {
      started = true;
      while (!release) std::this_thread::yield();
      return std::make_shared<const std::vector<int>>(3, 2);
    }, yes);
  });
  while (!started) std::this_thread::yield();
  const auto never = [] { return std::make_shared<const std::vector<int>>(0); };  // the build in flight serves
  const size_t before = previous_answers();
  {
    // What a page makes from the previous value must not be kept under the new files' stamps.
    ReadRecord record;
    const ReadRecordScope scope(&record);
    EXPECT_EQ(builds.get_or_previous("k", 2, never, yes, [](int kept) { return kept == 1; }), first);
    EXPECT_FALSE(record.consistent());
  }
  EXPECT_EQ(previous_answers(), before + 1);
  // A kept version that may not stand in (masked otherwise): the reader waits for the new whole value.
  std::thread reader([&] { waited = builds.get_or_previous("k", 2, never, yes, [](int) { return false; }); });
  until_waiting(builds, "k", 1);
  release = true;
  builder.join();
  reader.join();
  EXPECT_EQ(waited, rebuilt);
  EXPECT_EQ(*waited, std::vector<int>(3, 2));
  EXPECT_EQ(previous_answers(), before + 1);
  // Once built, the new version answers.
  EXPECT_EQ(builds.get_or_previous("k", 2, never, yes, [](int) { return true; }), rebuilt);

  // A value made from a previous version of another key is answered but not kept.
  SharedBuilds<int, int> derived;
  int made = 0;
  const auto from_previous = [&] {
    ++made;
    ++previous_answers();
    return std::make_shared<const int>(made);
  };
  EXPECT_EQ(*derived.get("d", 1, from_previous, yes), 1);
  EXPECT_EQ(*derived.get("d", 1, from_previous, yes), 2);
}

TEST(SharedBuilds, GoneKeysAreLetGoPastTheLimit) {
  std::set<std::string> gone;
  SharedBuilds<int, int> builds(2, [&](const std::string& key) { return gone.count(key) > 0; });
  int made = 0;
  const auto make = [&] { return std::make_shared<const int>(++made); };
  const auto yes = [] { return true; };
  builds.get("a", 1, make, yes);
  builds.get("b", 1, make, yes);
  gone.insert("a");
  builds.get("c", 1, make, yes);  // past the limit: "a" goes, "b" stays
  EXPECT_EQ(*builds.get("b", 1, make, yes), 2);
  EXPECT_EQ(*builds.get("a", 1, make, yes), 4);  // built again
}

}  // namespace
}  // namespace fmk
