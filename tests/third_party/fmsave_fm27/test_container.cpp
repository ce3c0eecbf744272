// The reader's container: damaged files give clear errors of the kinds the command line catches,
// never a crash. Files are made by the writer and then cut, corrupted or mutated.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "crc32.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"
#include "third_party/fmsave_fm27/small_save.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::ScratchDir;

uint64_t le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

void put_le(std::string& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

struct Span {
  size_t offset = 0, size = 0;
};

// Where a section lies, read from the directory as FORMAT.md lays it out.
Span section_span(const std::string& file, const std::string& name) {
  size_t pos = le(file, 16, 8);
  uint32_t count = static_cast<uint32_t>(le(file, 12, 4));
  for (uint32_t i = 0; i < count; ++i) {
    size_t len = le(file, pos, 2);
    std::string n = file.substr(pos + 2, len);
    pos += 2 + len + 1 + 4;
    Span s{le(file, pos, 8), le(file, pos + 8, 8)};
    pos += 16;
    if (n == name) return s;
  }
  throw std::runtime_error("no section " + name);
}

// Recomputes the directory and header checksums so that a mutation reaches the parser behind them.
void repair_checksums(std::string& file) {
  if (file.size() < 40) return;
  uint64_t off = le(file, 16, 8), size = le(file, 24, 8);
  if (off <= file.size() && size <= file.size() - off) put_le(file, 32, fmsave::crc32(file.data() + off, size), 4);
  put_le(file, 36, fmsave::crc32(file.data(), 36), 4);
}

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::testing::set_install_root(fmk::testing::build_root());
    fmsave_test::write_small_save(dir / "good.fm");
    good = read_file(dir / "good.fm");
  }
  void TearDown() override { paths::testing::reset(); }

  fs::path put(const std::string& bytes) {
    fs::path p = dir / "damaged.fm";
    atomic_write(p, bytes);
    return p;
  }

  ScratchDir dir;
  std::string good;
};

TEST_F(ContainerTest, TruncatedFilesAreValueErrorsWhereverTheyAreCut) {
  for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, size_t{39}, size_t{40}, good.size() / 2, good.size() - 1}) {
    try {
      inspect_save(put(good.substr(0, cut)));
      ADD_FAILURE() << "opened a file cut at " << cut;
    } catch (const ReaderError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value) << cut << ": " << e.what();
      std::string m = e.what();
      EXPECT_TRUE(m.find("truncated") != std::string::npos || m.find("empty") != std::string::npos) << m;
    }
  }
}

TEST_F(ContainerTest, CorruptionIsReportedWhereItLies) {
  Span players = section_span(good, "players"), info = section_span(good, "info"),
       raw = section_span(good, "match_stats_cfg");
  struct Case {
    const char* what;
    size_t at;
    const char* open_error;  // nullptr: opens, the damage shows further in
  } cases[] = {
      {"signature", 2, "unknown signature"},
      {"header", 20, "header checksum"},
      {"directory", le(good, 16, 8) + 3, "directory checksum"},
      {"table block", players.offset + players.size - 6, nullptr},
      {"info section", info.offset + info.size - 2, nullptr},
      {"raw section", raw.offset + raw.size - 2, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bad = good;
    bad[k.at] = static_cast<char>(bad[k.at] ^ 0x5a);
    fs::path p = put(bad);
    if (k.open_error) {
      try {
        inspect_save(p);
        ADD_FAILURE() << "opened";
      } catch (const ReaderError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Value);
        EXPECT_NE(std::string(e.what()).find(k.open_error), std::string::npos) << e.what();
      }
      continue;
    }
    SaveReport r = inspect_save(p);
    std::string what = k.what;
    if (what == "table block") {
      EXPECT_EQ(r.table("players")->status, "reader_check_failed");
      EXPECT_EQ(r.table("clubs")->status, "ok");
    } else if (what == "info section") {
      EXPECT_NE((*r.container)["info_error"].get<std::string>().find("ValueError: section 'info' is corrupt"),
                std::string::npos);
      // Without readable info the game is unknown.
      EXPECT_EQ(r.table("clubs")->status, "unsupported");
    } else {
      EXPECT_EQ(r.table("clubs")->status, "ok");
      EXPECT_THROW(read_raw_section(p), ReaderError);
    }
  }
}

TEST_F(ContainerTest, MutatedFilesNeverEscapeAsAnythingButCaughtErrors) {
  std::mt19937_64 rng(20260701);  // fixed: the same inputs on every run
  const std::string raw = read_raw_section(dir / "good.fm");
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.erase(at, 1 + rng() % 16); break;
        case 2: bytes.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
        default: put_le(bytes, std::min(at, bytes.size() - 8), rng(), 8); break;
      }
      if (bytes.size() < 16) bytes = good;
    }
    if (round % 2) repair_checksums(bytes);
    fs::path p = put(bytes);
    try {
      SaveReport r = inspect_save(p);
      r.to_json();
      ++opened;
      CompactTable records = team_match_stats(read_raw_section(p));
      EXPECT_LE(records.size(), 2u);
    } catch (const Error&) {
    }

    std::string section = raw;
    for (int e = 0; e < edits; ++e) section[rng() % section.size()] = static_cast<char>(rng());
    if (rng() % 3 == 0) section.resize(rng() % section.size());
    try {
      team_match_stats(section);
    } catch (const Error&) {
    }
  }
  EXPECT_GT(opened, 0);  // some mutations get past the checks and exercise the readers behind them
}

}  // namespace
}  // namespace fmk::adapters
