#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"

#include <nlohmann/json.hpp>
#include "support/scratch.hpp"

namespace fmk {
namespace {

using testing::ScratchDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Files grown past what their kind holds (sparse, so the test writes nothing big) are refused by name
// before a byte is held; one within its kind's cap is read (here it is no JSON, so parsing fails).
TEST(Files, WholeReadsAreCappedByTheKindOfFile) {
  ScratchDir dir;
  struct Case {
    const char* folder;
    uint64_t size;
    const char* refusal;  // nullptr: read, then found to be no JSON
  };
  const Case cases[] = {
      {"config", (uint64_t{8} << 20) + 1, "is larger than a configuration file may be (8 MiB)"},
      {"knowledge", (uint64_t{8} << 20) + 1, "is larger than a configuration file may be (8 MiB)"},
      {"config", uint64_t{8} << 20, nullptr},
      {"run", (uint64_t{8} << 20) + 1, nullptr},
      {"run", (uint64_t{256} << 20) + 1, "is larger than a run file may be (256 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.size));
    const fs::path file = dir / c.folder / "grown.json";
    fs::create_directories(file.parent_path());
    testing::write_text(file, "");
    fs::resize_file(file, c.size);
    try {
      (void)load_json_file(file);
      FAIL() << "read";
    } catch (const ValueError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(file.string()), std::string::npos) << text;
      if (c.refusal) EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
      else EXPECT_EQ(text.rfind("Invalid JSON", 0), 0u) << text;
    }
  }
}

TEST(Files, ReadFileKeepsBytesAndReportsMissingAndUnreadable) {
  ScratchDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  testing::write_text(dir / "f.bin", bytes);
  EXPECT_EQ(read_file(dir / "f.bin"), bytes);

  try {
    read_file(dir / "missing.json");
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.text(), "No such file or directory: '" + (dir / "missing.json").string() + "'");
  }
  // A folder is unreadable, but it is not a missing file.
  try {
    read_file(dir.path());
    FAIL();
  } catch (const FileNotFoundError&) {
    FAIL() << "a folder is no missing file";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
  }
}

// Small files are read, big ones mapped: both give the file's bytes, and a mapped file replaced by an
// atomic write keeps the bytes its reader started with.
TEST(Files, FileTextGivesTheBytesOfSmallAndBigFiles) {
  ScratchDir dir;
  std::string big(3 * 256 * 1024 + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i % 251);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"small", std::string("a\0b\r\n\xff", 6)},
      {"just under the mapping size", std::string(256 * 1024 - 1, 'y')},
      {"mapping size", std::string(256 * 1024, 'z')},
      {"big", big},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = dir / "f.bin";
    testing::write_text(file, bytes);
    const FileText text(file);
    EXPECT_EQ(text.view(), bytes);
    atomic_write(file, "replaced");
    EXPECT_EQ(text.view(), bytes);
    EXPECT_EQ(FileText(file).view(), "replaced");
  }
  try {
    FileText missing(dir / "missing.csv");
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.text(), "No such file or directory: '" + (dir / "missing.csv").string() + "'");
  }
}

TEST(Files, AtomicWriteCreatesParentsReplacesAndLeavesNoTemporaries) {
  ScratchDir dir;
  const fs::path target = dir / "a" / "b" / "out.json";
  atomic_write(target, "first");
  atomic_write(target, "second, longer");
  EXPECT_EQ(read_file(target), "second, longer");
  atomic_write(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"out.json"});

  // Names at the file system's length limit still get a temporary beside them.
  const fs::path long_name = dir / std::string(250, 'n');
  atomic_write(long_name, "x");
  EXPECT_EQ(read_file(long_name), "x");
}

TEST(Files, FailedAtomicWriteRemovesItsTemporary) {
  ScratchDir dir;
  // The target is a non-empty folder: the final rename fails.
  testing::write_text(dir / "target" / "keep.txt", "kept");
  EXPECT_THROW(atomic_write(dir / "target", "bytes"), OSError);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(dir / "target" / "keep.txt"), "kept");

  // A parent that is a file cannot be created.
  testing::write_text(dir / "plain", "x");
  EXPECT_THROW(atomic_write(dir / "plain" / "child.json", "bytes"), OSError);
}

TEST(Files, ConcurrentAtomicWritesNeverShowHalfAFile) {
  ScratchDir dir;
  const fs::path target = dir / "shared.json";
  const std::string a(200000, 'a'), b(300000, 'b');
  atomic_write(target, a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      std::string got = read_file(target);
      if (got != a && got != b) ++bad;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) atomic_write(target, (i + t) % 2 ? a : b);
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

// Reads open regular files only: a named pipe is refused at once instead of waiting for a writer.
TEST(Files, ReadersRefuseWhatIsNoRegularFileWithoutWaiting) {
  ScratchDir dir;
  const fs::path pipe = dir / "pipe.json";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string message = "Not a regular file: '" + pipe.string() + "'";
  for (const auto& read : std::vector<std::function<void()>>{[&] { read_file(pipe); }, [&] { FileText text(pipe); }, [&] { sha256_file(pipe); }}) {
    try {
      read();
      ADD_FAILURE() << "read a named pipe";
    } catch (const OSError& e) {
      EXPECT_EQ(e.text(), message);
    }
  }
  try {
    read_file(dir.path());
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.text(), "Is a directory: '" + dir.path().string() + "'");
  }
  // A path cut at a NUL would name another file.
  const fs::path with_nul(dir.path().string() + std::string(1, '\0') + "x");
  EXPECT_THROW(read_file(with_nul), ValueError);
  EXPECT_THROW(atomic_write(with_nul, "x"), ValueError);
}

// The one temporary scheme: a later write of the same target clears the leftovers of dead writers
// that are older than itself, and nothing else.
TEST(Files, LeftoversOfDeadWritersAreRemovedByTheNextWrite) {
  ScratchDir dir;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), me = std::to_string(::getpid());
  const fs::path target = dir / "out.json";
  const std::vector<std::string> removed = {".tamsel.out.json." + d + ".0.tmp", ".tamsel.out.json." + d + ".7.tmp"};
  const std::vector<std::string> kept = {
      ".tamsel.out.json." + me + ".99.tmp",      // a live writer's
      ".tamsel.other.json." + d + ".0.tmp",      // another target's
      ".tamsel.out.json." + d + ".1.tmp.keep",   // not the scheme
      ".out.json." + d + ".0.tmp",               // an older scheme, not ours to judge
      ".tamsel.out.json." + d + ".2.tmp"};       // newer than the write (set below)
  for (const auto& n : removed) testing::write_text(dir / n, "left");
  for (const auto& n : kept) testing::write_text(dir / n, "kept");
  fs::create_directories(dir / (".tamsel.out.json." + d + ".3.tmp") / "inside");  // a staging folder
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& e : fs::directory_iterator(dir.path())) fs::last_write_time(e.path(), old_time);
  fs::last_write_time(dir / kept.back(), fs::file_time_type::clock::now() + std::chrono::hours(1));

  atomic_write(target, "new");
  std::vector<std::string> expected = kept;
  expected.push_back("out.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);

  // Folders built beside a target use the same scheme.
  const fs::path folder = make_temp_folder(dir / "run.csv");
  EXPECT_EQ(folder.filename().string().rfind(".tamsel.run.csv." + me + ".", 0), 0u) << folder;
  EXPECT_TRUE(fs::is_directory(folder));
}

// The file layer's test seam: a write that fails as on a full disk leaves the target as it was.
TEST(Files, AFailingWriteLeavesTheTargetAndNoTemporary) {
  ScratchDir dir;
  const fs::path target = dir / "out.csv";
  atomic_write(target, "before");
  testing::set_write_fault([&](const fs::path& t) { return t == target ? ENOSPC : 0; });
  try {
    atomic_write(target, std::string(3 << 20, 'x'));
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.text(), "No space left on device: '" + target.string() + "'");
  }
  EXPECT_THROW(atomic_write(target, ""), OSError);
  testing::set_write_fault({});
  EXPECT_EQ(read_file(target), "before");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.csv"});
}

TEST(Files, MovesIntoPlaceAllOrNothing) {
  ScratchDir dir;
  const fs::path from = dir / "stage", to = dir / "run";
  for (const char* n : {"a", "b", "c"}) testing::write_text(from / n, std::string("new ") + n);
  for (const char* n : {"a", "c", "stale"}) testing::write_text(to / n, std::string("old ") + n);
  const std::vector<FileMove> moves = {{from / "a", to / "a"}, {from / "b", to / "b"}, {from / "c", to / "c"}};
  // Fails at the last step: every earlier one is taken back.
  for (const fs::path& failing : {to / "c", to / "stale"}) {
    testing::set_write_fault([&](const fs::path& t) { return t == failing ? ENOSPC : 0; });
    EXPECT_THROW(move_all_or_nothing(moves, {to / "stale", to / "absent"}), OSError);
    testing::set_write_fault({});
    EXPECT_EQ(names_in(to), (std::vector<std::string>{"a", "c", "stale"}));
    for (const char* n : {"a", "c", "stale"}) EXPECT_EQ(read_file(to / n), std::string("old ") + n);
    for (const char* n : {"a", "b", "c"}) testing::write_text(from / n, std::string("new ") + n);
  }
  move_all_or_nothing(moves, {to / "stale", to / "absent"});
  EXPECT_EQ(names_in(to), (std::vector<std::string>{"a", "b", "c"}));
  for (const char* n : {"a", "b", "c"}) EXPECT_EQ(read_file(to / n), std::string("new ") + n);
}

TEST(Files, FolderLockWaitsForItsHolderAndSaysSoOnce) {
  ScratchDir dir;
  const fs::path lock_file = dir / "run" / ".lock";
  auto first = std::make_unique<FolderLock>(lock_file);
  std::atomic<int> waits{0};
  std::atomic<bool> got{false};
  std::thread second([&] {
    FolderLock lock(lock_file, [&] { ++waits; });
    got = true;
  });
  while (waits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(got.load());
  first.reset();
  second.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(waits.load(), 1);
  // Free again: no wait at all.
  FolderLock third(lock_file, [&] { ++waits; });
  EXPECT_EQ(waits.load(), 1);
}

// An analysis holds the lock while its import step takes it again on the same thread: no wait there,
// and others still wait until the outer hold ends.
TEST(Files, FolderLockTakenAgainByItsThreadDoesNotWait) {
  ScratchDir dir;
  const fs::path lock_file = dir / "run" / ".lock";
  auto outer = std::make_unique<FolderLock>(lock_file);
  int waits = 0;
  auto inner = std::make_unique<FolderLock>(dir / "run" / "." / ".lock", [&] { ++waits; });
  EXPECT_EQ(waits, 0);
  std::atomic<int> other_waits{0};
  std::atomic<bool> got{false};
  std::thread other([&] {
    FolderLock lock(lock_file, [&] { ++other_waits; });
    got = true;
  });
  while (other_waits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  inner.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  outer.reset();
  other.join();
  EXPECT_TRUE(got.load());
}

TEST(Files, FolderLockGoesWithAKilledHolder) {
  ScratchDir dir;
  const fs::path lock_file = dir / ".lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    FolderLock lock(lock_file);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  int waits = 0;
  FolderLock lock(lock_file, [&] { ++waits; });
  EXPECT_EQ(waits, 0);
}

TEST(Files, CreateExclusiveOnlyOnce) {
  ScratchDir dir;
  EXPECT_TRUE(create_exclusive(dir / "lock", "one"));
  EXPECT_FALSE(create_exclusive(dir / "lock", "two"));
  EXPECT_EQ(read_file(dir / "lock"), "one");
  EXPECT_THROW(create_exclusive(dir / "no" / "lock", "x"), FileNotFoundError);
}

TEST(Files, IdentityFollowsSizeAndModificationTime) {
  ScratchDir dir;
  const fs::path f = dir / "run.json";
  EXPECT_FALSE(file_identity(f).has_value());
  EXPECT_FALSE(file_identity(dir.path()).has_value());

  testing::write_text(f, "12345");
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  auto id = file_identity(f);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size, 5u);
  EXPECT_EQ(id->mtime_ns, 1700000000123456789LL);

  // Same size, time moved by one nanosecond: a different identity.
  times[1].tv_nsec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_NE(file_identity(f), id);

  testing::write_text(f, "123456");
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_EQ(file_identity(f)->size, 6u);
}

TEST(Files, Sha256OfBytesAndStreamedFiles) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + 3) % 256);
  struct Case {
    std::string bytes;
    const char* hex;  // from hashlib.sha256
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {big, "af0420698203db612d2363019e5daab6c288a059aad9a9ee0270be2cd0f5bd4d"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.bytes), c.hex);
    atomic_write(dir / "blob", c.bytes);
    EXPECT_EQ(sha256_file(dir / "blob"), c.hex);
  }
  EXPECT_THROW(sha256_file(dir / "absent"), FileNotFoundError);
}

}  // namespace
}  // namespace fmk
