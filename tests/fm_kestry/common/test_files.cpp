#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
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

TEST(Files, ReadFileKeepsBytesAndReportsMissingAndUnreadable) {
  ScratchDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  testing::write_text(dir / "f.bin", bytes);
  EXPECT_EQ(read_file(dir / "f.bin"), bytes);

  try {
    read_file(dir / "missing.json");
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + (dir / "missing.json").string() + "'");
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
