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

// A table the cache holds is handed out only for the file as it is now, and looking parses nothing.
TEST(TableCache, IfParsedServesOnlyTheCurrentFile) {
  clear_table_cache();
  testing::ScratchDir dir;
  const fs::path p = dir / "rows.csv";
  testing::write_text(p, "a\n1\n");
  int parses = 0;
  auto load = [&](const fs::path& path) {
    ++parses;
    return read_csv(path);
  };
  EXPECT_EQ(cached_table_if_parsed(p, "csv"), nullptr);
  const auto parsed = cached_table(p, "csv", load);
  EXPECT_EQ(cached_table_if_parsed(p, "csv").get(), parsed.get());
  EXPECT_EQ(cached_table_if_parsed(p, "other"), nullptr);  // another loader's entry it is not
  testing::write_text(p, "a\n22\n");
  EXPECT_EQ(cached_table_if_parsed(p, "csv"), nullptr);  // the file changed since
  EXPECT_EQ(cached_table_if_parsed(dir / "missing.csv", "csv"), nullptr);
  EXPECT_EQ(parses, 1);
}

}  // namespace
}  // namespace fmk
