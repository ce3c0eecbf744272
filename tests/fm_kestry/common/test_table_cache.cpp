#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;

TEST(TableCache, ParsesOncePerFileVersion) {
  testing::ScratchDir dir;
  const fs::path p = dir / "rows.csv";
  testing::write_text(p, "a\n1\n");
  std::atomic<int> parses{0};
  auto load = [&](const fs::path& path) {
    ++parses;
    return read_csv(path);
  };
  const auto first = cached_table(p, "csv", load);
  const auto again = cached_table(p, "csv", load);
  EXPECT_EQ(parses, 1);
  EXPECT_EQ(first.get(), again.get());
  cached_table(p, "other", load);  // another loader is another entry
  EXPECT_EQ(parses, 2);

  // Same size, another modification time: parsed again.
  testing::write_text(p, "a\n2\n");
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
  const auto changed = cached_table(p, "csv", load);
  EXPECT_EQ(parses, 3);
  EXPECT_EQ(changed->at(0, 0).text(), "2");
  EXPECT_EQ(first->at(0, 0).text(), "1");  // an earlier reader keeps its table
  // Another size: parsed again.
  testing::write_text(p, "a\n33\n");
  EXPECT_EQ(cached_table(p, "csv", load)->at(0, 0).text(), "33");
  EXPECT_THROW(cached_table(dir / "missing.csv", "csv", load), Error);
}

// A reader that only takes a table another reader parsed gets nothing for a kind never loaded, a file
// changed since or a missing file, and never parses.
TEST(TableCache, PresentTableIsOnlyTheCurrentFilesOwn) {
  clear_table_cache();
  testing::ScratchDir dir;
  const fs::path p = dir / "rows.csv";
  testing::write_text(p, "a\n1\n");
  EXPECT_EQ(cached_table_if_present(p, "csv"), nullptr);
  const auto loaded = cached_table(p, "csv", [](const fs::path& path) { return read_csv(path); });
  EXPECT_EQ(cached_table_if_present(p, "csv").get(), loaded.get());
  EXPECT_EQ(cached_table_if_present(p, "other"), nullptr);
  testing::write_text(p, "a\n22\n");
  EXPECT_EQ(cached_table_if_present(p, "csv"), nullptr);
  EXPECT_EQ(cached_table_if_present(dir / "missing.csv", "csv"), nullptr);
}

}  // namespace
}  // namespace fmk
