// The reader's container: damaged files give clear errors of the kinds the command line catches,
// never a crash. Files are made by the writer and then cut, corrupted or mutated.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "crc32.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "layout.hpp"
#include "match_layout.hpp"
#include "support/limited.hpp"
#include "support/scratch.hpp"
#include "third_party/fmsave_fm27/small_save.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::ChildOutcome;
using fmk::testing::run_limited;
using fmk::testing::ScratchDir;

// Reads n bytes as a little-endian number: 0x34 0x12 gives 0x1234. The step through uint8_t keeps
// a negative char from sign-extending over the higher bytes. There is no bounds check, so at + n
// must lie within b.
uint64_t le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// Overwrites in place and never grows the string, so the n bytes must exist already. Higher bytes
// of v are dropped.
void put_le(std::string& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

struct Span {
  size_t offset = 0, size = 0;
};

// Where a section lies, read from the directory as FORMAT.md lays it out.
Span section_span(const std::string& file, const std::string& name) {
  // An entry is a two-byte name length, the name, a kind byte, a four-byte number, then offset and
  // size at eight bytes each; the one for info takes 2 + 4 + 1 + 4 + 16 = 27 bytes.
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
  // The range test subtracts instead of adding because a mutated offset and size could wrap past
  // 64 bits and seem to fit. A directory that lies outside the file keeps its stale checksum.
  if (off <= file.size() && size <= file.size() - off) put_le(file, 32, fmsave::crc32(file.data() + off, size), 4);
  // The header checksum covers the 36 bytes before it, the directory checksum at 32 among them, so
  // it has to come last.
  put_le(file, 36, fmsave::crc32(file.data(), 36), 4);
}

// Gives each test a freshly written valid save, held as bytes in good. Tests damage a copy and
// pass it to put, so good stays the reference for offsets and later cases.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::testing::set_install_root(fmk::testing::build_root());
    fmsave_test::write_small_save(dir / "good.fm");
    good = read_file(dir / "good.fm");
  }
  void TearDown() override { paths::testing::reset(); }

  // All damaged files share one name, so a path returned earlier shows the newest bytes. Read a
  // file before the next call.
  fs::path put(const std::string& bytes) {
    fs::path p = dir / "damaged.fm";
    atomic_write(p, bytes);
    return p;
  }

  ScratchDir dir;
  std::string good;
};

TEST_F(ContainerTest, TruncatedFilesAreValueErrorsWhereverTheyAreCut) {
  // 39 and 40 fall on either side of a complete header; the last cut loses a single byte.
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
  // at is an offset in the whole file. Byte 20 lies inside the directory offset stored at 16, so
  // the expected error requires the header checksum to be judged before that offset is followed.
  // The directory case hits the second letter of the first name.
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
    // XOR with a nonzero value changes the byte whatever it held, which writing a fixed value
    // would not guarantee.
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
    // The expected result is chosen by the case's text, so a renamed case falls through to the raw
    // section branch.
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
  // The decoded section is also mutated on its own, so that changed bytes reach the match decoder
  // without compression or checksums stopping them first.
  const std::string raw = read_raw_section(dir / "good.fm");
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % bytes.size();
      // The edits overwrite one byte, delete up to 16, insert up to 8 equal bytes, or overwrite
      // eight with a random number. The last moves back from the end to stay inside, and cannot
      // underflow since the string holds at least 16 bytes at each edit.
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.erase(at, 1 + rng() % 16); break;
        case 2: bytes.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
        default: put_le(bytes, std::min(at, bytes.size() - 8), rng(), 8); break;
      }
      if (bytes.size() < 16) bytes = good;
    }
    // Even rounds keep the broken checksums and test their rejection; odd rounds repair them to
    // reach the parsing code.
    if (round % 2) repair_checksums(bytes);
    fs::path p = put(bytes);
    try {
      SaveReport r = inspect_save(p);
      r.to_json();
      ++opened;
      CompactTable records = team_match_stats(read_raw_section(p));
      // The good save holds two match records, and damage may lose records but not add to them.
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


// ---- hostile containers: each ends in a result or a clear error within 2 GiB and a minute ----

namespace L = fmsave::layout;
namespace M = fmsave::match_layout;

// The output buffer starts at the worst-case size and shrinks to what was written. ZSTD_compress2
// returns error codes in the same size_t as lengths, so the check must come before the resize.
std::string zstd_frame(const std::string& raw) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), raw.data(), raw.size());
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// One block entry of a table header. The numbers are written as given, even when they contradict
// the payload, which lets tests state false sizes and positions.
struct Entry {
  uint64_t offset;  // from the end of the table header
  uint32_t stored, raw, rows;
};

// A table section as FORMAT.md lays it out: header with the given block entries, then `payload`.
std::string table_section(const std::vector<std::string>& columns, uint64_t rows, const std::vector<Entry>& entries,
                          const std::string& payload) {
  std::string h;
  L::put_u32(h, L::kTableMagic);
  L::put_u32(h, 0);  // header size, below
  L::put_u32(h, static_cast<uint32_t>(columns.size()));
  for (const auto& c : columns) {
    L::put_u16(h, static_cast<uint16_t>(c.size()));
    h += c;
  }
  L::put_u64(h, rows);
  L::put_u32(h, static_cast<uint32_t>(entries.size()));
  // Entries hold offsets from the start of the section, so the full header size is needed before
  // the first is written: 20 bytes per entry plus 4 for the closing checksum. One column uid and
  // one entry give 29 + 20 + 4 = 53, and payload byte 0 is stored as 53.
  const uint64_t hsize = h.size() + entries.size() * 20 + 4;
  for (const auto& e : entries) {
    L::put_u64(h, hsize + e.offset);
    L::put_u32(h, e.stored);
    L::put_u32(h, e.raw);
    L::put_u32(h, e.rows);
  }
  put_le(h, 4, hsize, 4);
  L::put_u32(h, fmsave::crc32(h.data(), h.size()));
  return h + payload;
}

// With at set, stored is not appended but still gives the size in the directory, so it must be
// filled either way.
struct Part {
  std::string name;
  uint8_t kind;
  std::string stored;
  int64_t at = -1;  // offset of an earlier part to share its bytes (a hostile directory)
};

// A whole container around the given sections (stored bytes), with correct checksums.
std::string container(const std::vector<Part>& parts) {
  // Section bytes grow in f while the directory grows in dir, because each entry needs the offset
  // its section has just received. The zeroed header is filled in at the end, when the directory's
  // position and size are known.
  std::string f(L::kHeaderSize, '\0');
  std::string dir;
  for (const auto& p : parts) {
    uint64_t off = p.at >= 0 ? static_cast<uint64_t>(p.at) : f.size();
    if (p.at < 0) f += p.stored;
    L::put_u16(dir, static_cast<uint16_t>(p.name.size()));
    dir += p.name;
    dir.push_back(static_cast<char>(p.kind));
    L::put_u32(dir, 1);
    L::put_u64(dir, off);
    L::put_u64(dir, p.stored.size());
  }
  const uint64_t dir_off = f.size();
  f += dir;
  std::memcpy(f.data(), L::kMagic, 8);
  put_le(f, 8, L::kFormatVersion, 2);
  put_le(f, 12, parts.size(), 4);
  put_le(f, 16, dir_off, 8);
  put_le(f, 24, dir.size(), 8);
  repair_checksums(f);
  return f;
}

// Builds containers by hand around the good save's info section. Each one starts with info()
// because tables are reported as unsupported when the info cannot be read, which would hide the
// fault under test.
class HostileSaveTest : public ContainerTest {
 protected:
  // The good save's info section, stored: an FM27 save whose tables read.
  Part info() const {
    Span s = section_span(good, "info");
    return {"info", L::kInfoSection, good.substr(s.offset, s.size)};
  }
  // One row block of `raw` null tags: one column, one row per byte.
  static std::string nulls(size_t raw) { return zstd_frame(std::string(raw, '\0')); }
};

TEST_F(HostileSaveTest, OverlappingOrRepeatedBlocksFailTheirTableBeforeAnythingIsDecoded) {
  // The probe's shape: one small frame of 64 MiB named again and again by the block entries.
  const uint32_t big = L::kMaxBlockRaw;
  const std::string frame = nulls(big);
  const auto stored = static_cast<uint32_t>(frame.size());
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"one frame named 800,000 times", std::vector<Entry>(800000, Entry{0, stored, big, big})},
      {"two entries on the same bytes", {{0, stored, big, big}, {0, stored, big, big}}},
      {"the second block starts inside the first", {{0, stored, big, big}, {stored - 1, 1, big, big}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t rows = 0;
    // The declared total agrees with the entries, leaving overlap as the fault. 800,000 blocks of
    // 64 Mi rows come to about 5.4e13, which needs the 64-bit sum.
    for (const auto& e : c.entries) rows += e.rows;
    fs::path p = put(container({info(), {"players", L::kTableSection, table_section({"uid"}, rows, c.entries, frame)},
                                {"clubs", L::kTableSection, table_section({"uid"}, 0, {}, "")}}));
    ChildOutcome r = run_limited([&] {
      SaveReport report = inspect_save(p);
      return report.table("players")->status + "|" + report.table("players")->exception_message.value_or("") + "|" +
             report.table("clubs")->status;
    });
    ASSERT_TRUE(r.ok()) << r.text;
    // Even with 800,000 entries the message names blocks 0 and 1, the first overlapping pair.
    EXPECT_EQ(r.text, "reader_check_failed|table 'players' of save file '" + p.string() + "': blocks 0 and 1 overlap|ok");
  }
}

TEST_F(HostileSaveTest, SectionsSharingBytesRefuseTheSave) {
  Span clubs = section_span(good, "clubs");
  std::vector<Part> parts = {info(), {"clubs", L::kTableSection, good.substr(clubs.offset, clubs.size)}};
  // The offset is where container places clubs, directly after the header and info. A part put
  // between them would move it.
  parts.push_back({"players", L::kTableSection, parts[1].stored, static_cast<int64_t>(L::kHeaderSize + parts[0].stored.size())});
  try {
    inspect_save(put(container(parts)));
    ADD_FAILURE() << "opened";
  } catch (const ReaderError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Value);
    EXPECT_NE(std::string(e.what()).find("sections 'clubs' and 'players' overlap"), std::string::npos) << e.what();
  }
}

TEST_F(HostileSaveTest, ASaveBeyondTheReadersBudgetIsRefusedAtOpen) {
  const uint32_t big = L::kMaxBlockRaw;
  const std::string frame = nulls(big);
  const auto stored = static_cast<uint32_t>(frame.size());
  // Five tables of one 64 MiB block each decompress beyond the budget; so does a raw section
  // beyond its own limit; two tables of 40 Mi one-byte cells declare more cells than allowed.
  std::vector<Part> bytes_over = {info()}, cells_over = {info()}, raw_over = {info()};
  // Five blocks make 320 MiB, while four would make exactly 256. Each table declares one row of
  // two cells, so the cell limit stays far away.
  for (int t = 0; t < 5; ++t)
    bytes_over.push_back({"t" + std::to_string(t), L::kTableSection,
                          table_section({"a", "b"}, 1, {{0, stored, big, 1}}, frame)});
  // Two tables of 41,943,040 cells declare 83,886,080, over the cell limit, yet their blocks
  // decompress to only 80 MiB, so the byte limit is not what refuses them.
  const uint32_t forty = 40u << 20;
  const std::string frame40 = nulls(forty);
  for (int t = 0; t < 2; ++t)
    cells_over.push_back({"t" + std::to_string(t), L::kTableSection,
                          table_section({"a"}, forty, {{0, static_cast<uint32_t>(frame40.size()), forty, forty}}, frame40)});
  raw_over.push_back({"match_stats_cfg", L::kRawSection, zstd_frame(std::string(L::kMaxSectionRaw + 1, '\0'))});
  const std::pair<const char*, std::vector<Part>*> cases[] = {
      {"decompress to more than 256 MiB", &bytes_over},
      {"declare more than 67108864 cells", &cells_over},
      {"decompress to more than 256 MiB", &raw_over},
  };
  for (const auto& [fault, parts] : cases) {
    SCOPED_TRACE(fault);
    fs::path p = put(container(*parts));
    ChildOutcome r = run_limited([&] {
      inspect_save(p);
      return std::string("opened");
    });
    ASSERT_TRUE(r.clear_error()) << r.text;
    EXPECT_NE(r.text.find("save file '" + p.string() + "' is too large to read"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(fault), std::string::npos) << r.text;
  }
}

TEST_F(HostileSaveTest, TheDensestSaveWithinTheBudgetReadsInUnderTwoGiB) {
  // Every byte a null cell of a table kept whole, up to the cell limit: the most the reader lets
  // a save ask the bridge to hold.
  const uint32_t block = L::kMaxBlockRaw;
  const std::string frame = nulls(block);
  std::string payload;
  std::vector<Entry> entries;
  uint64_t rows = 0;
  // Adds whole blocks while the next still fits. A 64 MiB block of one-byte cells fills the
  // 67,108,864-cell limit at once, so the loop runs a single time with these limits.
  while (rows + block <= L::kMaxSaveCells) {
    entries.push_back({payload.size(), static_cast<uint32_t>(frame.size()), block, block});
    payload += frame;
    rows += block;
  }
  fs::path p = put(container({info(), {"players", L::kTableSection, table_section({"uid"}, rows, entries, payload)}}));
  ChildOutcome r = run_limited([&] {
    SaveReport report = inspect_save(p);
    const auto* players = report.table("players");
    return players->status + " " + std::to_string(players->all_rows ? players->all_rows->size() : 0);
  });
  ASSERT_TRUE(r.ok()) << r.text;
  EXPECT_EQ(r.text, "ok " + std::to_string(rows));
}

// ---- hostile match sections ----

std::string match_section(const std::vector<std::string>& names, const std::vector<std::string>& records) {
  // Records come ready made and refer to names by index. Nothing is checked here, so duplicate
  // names and indexes pass into the bytes for the decoder to judge.
  std::string b;
  L::put_u32(b, M::kMagic);
  L::put_u32(b, M::kVersion);
  L::put_u32(b, static_cast<uint32_t>(names.size()));
  for (const auto& n : names) {
    L::put_u16(b, static_cast<uint16_t>(n.size()));
    b += n;
  }
  L::put_u32(b, static_cast<uint32_t>(records.size()));
  for (const auto& r : records) b += r;
  return b;
}

// One record: empty texts, fixed fields, the given totals (name index, integer 1), `players`
// player entries.
std::string match_record(const std::vector<uint16_t>& totals, uint16_t players = 0) {
  // Without totals or players the fields add up to 55 bytes; each total adds 2 + 1 + 8 = 11. The
  // order of the writes is the format, so a field moved here shifts the rest.
  std::string r;
  L::put_u16(r, 0);
  L::put_u16(r, 0);
  for (int k = 0; k < 2; ++k) L::put_u64(r, 1);
  for (int k = 0; k < 2; ++k) L::put_u32(r, 0);
  r.push_back(0);
  for (int k = 0; k < 2; ++k) L::put_u64(r, 1);
  L::put_u32(r, 0);
  L::put_u16(r, static_cast<uint16_t>(totals.size()));
  for (uint16_t t : totals) {
    L::put_u16(r, t);
    r.push_back(static_cast<char>(M::kNumInt));
    L::put_u64(r, 1);
  }
  L::put_u16(r, 0);  // missing_counts
  L::put_u16(r, players);
  for (uint16_t p = 0; p < players; ++p) r += std::string(M::kPlayerEntrySize, '\0');
  return r;
}

TEST_F(HostileSaveTest, MatchKeyListsAndPlayerListsCannotAmplifyTheSection) {
  std::vector<std::string> long_names;
  // 250 letters and five digits give 255 bytes, the longest name allowed; starting at 10000 keeps
  // the digits at five.
  for (int i = 0; i < 4096; ++i) long_names.push_back(std::string(250, 'a') + std::to_string(10000 + i));
  std::vector<std::string> rotating;  // every record a new order of 1,024 long names
  for (uint16_t r = 0; r < 200; ++r) {
    std::vector<uint16_t> t;
    // Each record's window starts 17 names after the last, up to 3,383, and wraps at 4,096, so no
    // two lists match. A list is 1,024 x 255 = 261,120 bytes, and 200 of them come to about 50 MiB
    // against the 16 MiB limit.
    for (uint16_t k = 0; k < 1024; ++k) t.push_back(static_cast<uint16_t>((r * 17 + k) % 4096));
    rotating.push_back(match_record(t));
  }
  std::vector<uint16_t> first_1024(1024);
  for (uint16_t k = 0; k < 1024; ++k) first_1024[k] = k;
  struct Case {
    const char* name;
    std::string section;
    const char* fault;
  };
  // The expected text also fixes which fault is reported first: 65,535 equal totals repeat a
  // statistic too, but must fail on their number. 16,385 x 64 is 1,048,640 players, 64 over the
  // limit, and 600 records of 261,120 name bytes make about 149 MiB.
  const Case cases[] = {
      // The probe's shape: 65,535 totals all naming one 65,535-byte statistic.
      {"one huge name named 65,535 times", match_section({std::string(65535, 'x')}, {match_record(std::vector<uint16_t>(65535, 0))}),
       "longer than 255 bytes"},
      {"65,535 totals", match_section({"shots"}, {match_record(std::vector<uint16_t>(65535, 0))}),
       "more than 1024 totals"},
      {"one name twice", match_section({"shots", "goals"}, {match_record({0, 1, 0})}), "names a statistic twice"},
      {"a name given twice", match_section({"shots", "shots"}, {}), "a statistic is named twice"},
      {"65,535 players in a record", match_section({"shots"}, {match_record({}, 65535)}),
       "a record names more than 64 players"},
      {"64 players in each of 16,385 records",
       match_section({"shots"}, std::vector<std::string>(16385, match_record({}, 64))),
       "the records name more than 1048576 players in all"},
      {"a new long key list in every record", match_section(long_names, rotating), "key lists exceed 16 MiB"},
      // One key list of 1,024 names of 255 bytes, the same in every record: one definition, but each
      // record spells 255 KiB of names out.
      {"the longest key list in every record",
       match_section(std::vector<std::string>(long_names.begin(), long_names.begin() + 1024),
                     std::vector<std::string>(600, match_record(first_1024))),
       "more than 128 MiB of statistic names in all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOutcome r = run_limited([&] {
      team_match_stats(c.section);
      return std::string("decoded");
    });
    ASSERT_TRUE(r.clear_error()) << r.text;
    EXPECT_NE(r.text.find(c.fault), std::string::npos) << r.text;
  }
}

TEST_F(HostileSaveTest, ManyTinyMatchRecordsDecodeUpToTheRecordLimit) {
  // The probe's shape: minimal records of 55 bytes, as many as allowed and one more.
  for (const uint32_t count : {M::kMaxRecords, M::kMaxRecords + 1}) {
    SCOPED_TRACE(count);
    const std::string section = match_section({"shots"}, std::vector<std::string>(count, match_record({})));
    ChildOutcome r = run_limited([&] { return std::to_string(team_match_stats(section).size()); });
    if (count <= M::kMaxRecords) {
      ASSERT_TRUE(r.ok()) << r.text;
      EXPECT_EQ(r.text, std::to_string(count));
    } else {
      ASSERT_TRUE(r.clear_error()) << r.text;
      // The message is spelled out with its numbers, so a change to kMaxRecords needs a change
      // here.
      EXPECT_NE(r.text.find("match_stats_cfg: 65537 team match records, more than the 65536 this reader reads"),
                std::string::npos)
          << r.text;
    }
  }
}

}  // namespace
}  // namespace fmk::adapters
