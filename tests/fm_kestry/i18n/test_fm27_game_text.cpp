/*
 * Feeds hand-built byte strings through two decoding chains: decompress_seekable into
 * parse_language_blocks, and decompress_tad into competition_names. The writer helpers assemble a
 * well-formed input, a test changes one field of it, and error_of turns the resulting ValueError
 * into a string, so the exact message with its offsets can be compared. u32_at and set_u32 find
 * and overwrite header fields in such inputs. The cache tests run build_cache on a small game
 * folder and compare the files it writes with golden texts. The last test mutates the same kinds
 * of input with a seeded generator and accepts either a result or a library error.
 */
#include "fm_kestry/i18n/fm27_game_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/random.hpp"
#include "fm_kestry/i18n/game_fixture.hpp"
#include "support/scratch.hpp"

namespace fmk::i18n {
namespace {

namespace game = fmsave::game;
using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// Reads four bytes, lowest first, whatever the host's byte order. The bytes go through unsigned
// char because a plain char above 0x7F could sign-extend and fill the upper bits. The bytes 05 01
// 00 00 give 261. The caller must make sure that pos + 4 lies within the string.
uint32_t u32_at(const std::string& s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Overwrites four bytes in place, lowest first, so the string keeps its length and the fields
// after it stay where they were. Writing 1000 stores E8 03 00 00. There is no bounds check here:
// mutate tests at + 4 against the size before it calls this.
void set_u32(std::string& s, size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Catches ValueError alone, so an exception of another type escapes and fails the test. The "(no
// error)" result makes a call that should have thrown show up as a readable mismatch.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- the seekable container ----

TEST(SeekableContainer, ContainersAreReadInTheOrderOfTheirFirstFrames) {
  // B lies inside a stored frame of A, so B's seek table comes first in the file while A's frames
  // come first: A's content, which holds B's bytes verbatim, then B's content.
  game::SeekableContainer b(true);
  // The second argument is the number of content bytes per frame, so these 13 bytes become frames
  // of 5, 5 and 3.
  b.add("bravo content", 5);
  const std::string inner = b.bytes();
  game::SeekableContainer a(false);
  // A stored frame keeps its bytes uncompressed, which leaves B's frames and seek table visible to
  // a scan of the whole file. The second argument is the decompressed size that the table entry
  // declares.
  a.add_frame(game::stored_frame(inner), static_cast<uint32_t>(inner.size()));
  a.add("alpha tail", 4);
  const std::string file = a.bytes();
  // Guards the setup: the last footer magic in the file is A's, and B's table must come before it,
  // or the test would not exercise the ordering.
  ASSERT_LT(file.find(b.seek_table()), file.rfind("\xB1\xEA\x92\x8F"));
  EXPECT_EQ(decompress_seekable(file), inner + "alpha tail" + "bravo content");

  // Side by side, checksummed entries (12 bytes) or not, the same content in file order.
  game::SeekableContainer c(true), d(false);
  c.add("first,", 3);
  d.add("second", 4);
  EXPECT_EQ(decompress_seekable("junk" + c.bytes() + "junk" + d.bytes()), "first,second");
  // "first," in threes and "second" in fours give two frames each, so the two tables together list
  // four.
  ASSERT_EQ(_seekable_frames(c.bytes() + d.bytes()).size(), 4u);
}

// Four inputs that contain the footer magic yet yield an empty string instead of an error: a magic
// with no footer before it, a table with a damaged header, a table whose first frame is not a
// frame, and a footer that counts 5 entries with no room for them.
TEST(SeekableContainer, MagicsThatLeadNowhereAreIgnored) {
  const std::string good = fmk::testing::seekable("content");
  std::string bad_skippable = good;
  // Counted back from the end: 9 bytes of footer, 8 for the single entry without a checksum, and 8
  // for the skippable frame's magic and size.
  bad_skippable[good.size() - 9 - 8 - 8] ^= 0x55;  // the skippable magic before the one entry
  std::string no_frame = good;
  no_frame[0] = 'X';  // the first frame's magic
  for (const std::string& file : {std::string("\xB1\xEA\x92\x8F rest", 9), bad_skippable, no_frame,
                                  std::string("\x05\x00\x00\x00\x00\xB1\xEA\x92\x8F", 9)})
    EXPECT_EQ(decompress_seekable(file), "") << file.size();
}

TEST(SeekableContainer, FramesAreCheckedAgainstTheirEntries) {
  // Builds two frames of 10 bytes and then falsifies their entries. Whatever is added to the first
  // compressed size is taken from the second, so the sum stays right and counting back from the
  // table still reaches a frame at 0. Otherwise the table would be ignored, as in the test above,
  // and the size checks would not be reached.
  auto container = [](uint32_t decompressed_delta, int64_t first_compressed_delta) {
    game::SeekableContainer c(false);
    c.add("0123456789abcdefghij", 10);
    c.entries()[0].decompressed += decompressed_delta;
    c.entries()[0].compressed = static_cast<uint32_t>(c.entries()[0].compressed + first_compressed_delta);
    c.entries()[1].compressed = static_cast<uint32_t>(c.entries()[1].compressed - first_compressed_delta);
    return c.bytes();
  };
  // Measured from the same ten bytes instead of written as a number, so the expected messages hold
  // for whatever size the compressor produces.
  const auto frame_size = static_cast<uint32_t>(game::zstd_frame("0123456789").size());
  // The cast makes -1 wrap in unsigned arithmetic, so 10 becomes 9. The message gives the real
  // size first and the declared one second.
  EXPECT_EQ(error_of([&] { decompress_seekable(container(static_cast<uint32_t>(-1), 0)); }), "frame at 0: 10 != 9");
  EXPECT_EQ(error_of([&] { decompress_seekable(container(5, 0)); }), "frame at 0: 10 != 15");
  EXPECT_EQ(error_of([&] { decompress_seekable(container(0, -2)); }),
            "languages.fmf: frame at 0 is cut short after " + std::to_string(frame_size - 2) + " bytes");
  EXPECT_EQ(error_of([&] { decompress_seekable(container(0, 2)); }),
            "languages.fmf: frame at 0 ends after " + std::to_string(frame_size) + " of its " +
                std::to_string(frame_size + 2) + " bytes");

  // A frame whose block is of the reserved type does not decompress.
  std::string stored = game::stored_frame("abc");
  // Byte 13 starts the block header, whose bits 1 and 2 hold the block type. Setting both gives
  // type 3, which zstd reserves.
  stored[13] = static_cast<char>(stored[13] | 0x06);
  game::SeekableContainer broken(false);
  broken.add_frame(stored, 3);
  EXPECT_TRUE(error_of([&] { decompress_seekable(broken.bytes()); }).starts_with("languages.fmf: frame at 0 does not decompress: "));
}

TEST(SeekableContainer, DeclaredSizesAreCappedBeforeAnythingIsAllocated) {
  game::SeekableContainer c(false);
  c.add("abcdef", 3);
  // Two declared sizes of 2^31 add up to 2^32, which is 0 in 32 bits and would slip under the
  // limit. The expected 4294967296 shows that the sum is kept in a wider type.
  c.entries()[0].decompressed = 0x80000000u;
  c.entries()[1].decompressed = 0x80000000u;
  const std::string file = c.bytes();
  const size_t table = file.size() - c.seek_table().size();
  EXPECT_EQ(error_of([&] { _seekable_frames(file); }),
            "languages.fmf: seek table at " + std::to_string(table) +
                " brings the declared content to 4294967296 bytes, more than the limit of 1073741824");
}

// ---- language blocks ----

TEST(LanguageBlocks, RecordShapesAndTheChoiceOfText) {
  // Records hold the texts and index entries point a key and a form at a record, so one record can
  // serve several keys, as the neutral one does for keys 2 and 4.
  game::LanguageBlockWriter b("English");
  const size_t male = b.add_record({"He", "Him"});
  const size_t female = b.add_record({"She"});
  const size_t neutral = b.add_record({"They"});
  b.add_entry(1, 1, male);
  b.add_entry(1, 2, female);  // gendered only: the first listed wins
  b.add_entry(2, 2, female);
  b.add_entry(2, game::kNeutral, neutral);  // the neutral form wins wherever it is listed
  b.add_entry(3, game::kNeutral, b.add_record({}));  // a record without forms: no text
  b.add_entry(4, game::kNeutral, neutral, true);     // the shared bit is ignored
  b.add_text(5, "a[%x-hidden]b");
  b.add_text(6, "[%male-hidden]");
  b.add_entry(7, game::kNeutral, male);
  b.add_entry(7, 1, female);
  b.add_entry(7, game::kNeutral, female);  // listed twice: the later entry wins, in the first one's place
  b.add_text(8, std::string("bad \xFF byte"));
  const auto blocks = parse_language_blocks(b.bytes());
  ASSERT_EQ(blocks.size(), 1u);
  const LanguageBlock& block = blocks[0];
  EXPECT_EQ(block.name, "English");

  struct Case {
    uint32_t key;
    std::optional<std::string> text;
  };
  // Key 3 has an entry but no text and key 9 has no entry, and both give nullopt. Key 6 is
  // different: its text exists and becomes empty once the hidden token is removed. Key 8 shows
  // that an invalid byte in a text is replaced by U+FFFD, while one in a language name is an
  // error.
  for (const Case& c : std::vector<Case>{{1, "He"},
                                         {2, "They"},
                                         {3, std::nullopt},
                                         {4, "They"},
                                         {5, "ab"},
                                         {6, ""},
                                         {7, "She"},
                                         {8, "bad \xEF\xBF\xBD byte"},
                                         {9, std::nullopt}})
    EXPECT_EQ(block.text(c.key), c.text) << c.key;
  EXPECT_EQ(block.text(5, false), "a[%x-hidden]b");
  // Key 7 was listed three times, but two of the entries share the neutral form, so two remain.
  ASSERT_EQ(block.strings.at(7).size(), 2u);
  EXPECT_EQ(block.strings.at(7)[0].first, game::kNeutral);
  EXPECT_EQ(block.strings.at(1)[0].second, (std::vector<std::string>{"He", "Him"}));
}

TEST(LanguageBlocks, HiddenTokenMarkupIsRemovedAsThePatternSays) {
  // Expected texts from Python's re.sub(r"\[%[^\]]*-hidden\]", "", text).
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a[%x-hidden]b", "ab"},
      {"[%male-hidden]", ""},
      {"x[%a[%b-hidden]y", "xy"},
      {"[%-hidden]z", "z"},
      {"[%]a-hidden]", "[%]a-hidden]"},
      {"a[%b-hidden", "a[%b-hidden"},
      {"[%a-hidden][%b-hidden]", ""},
      {"a [%x-hidden] b [%y] c [%z-hidden]d", "a  b [%y] c d"},
      {"[[%q-hidden]]", "[]"},
      {"[%x-hiddenx]y-hidden]", "[%x-hiddenx]y-hidden]"},
      {"ü[%ş-hidden]ö", "üö"},
  };
  // A token runs from "[%" to the first "]", which must be preceded by "-hidden". A second "["
  // inside is allowed, so "x[%a[%b-hidden]y" loses everything between x and y, while
  // "[%]a-hidden]" stays because its first "]" comes too early.
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_hidden_tokens(in), out) << in;
}

TEST(LanguageBlocks, OnlyAndKeysLimitWhatIsDecodedNotWhatIsChecked) {
  game::LanguageBlockWriter broken("Dansk");
  broken.add_text(1, "x");
  broken.size_adjust = 3;
  game::LanguageBlockWriter tr("Türkçe");
  tr.add_text(1, "bir");
  tr.add_text(2, "iki");
  const std::string content = broken.bytes() + tr.bytes();

  // A block outside `only` is skipped unchecked.
  const auto only = parse_language_blocks(content, std::set<std::string>{"Türkçe"});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].text(2), "iki");
  // Key 1 is in the block but was not asked for, so it is left out of strings and text(1) finds
  // nothing.
  const auto keyed = parse_language_blocks(content, std::set<std::string>{"Türkçe"}, std::set<int64_t>{2});
  EXPECT_EQ(keyed[0].strings.size(), 1u);
  EXPECT_FALSE(keyed[0].text(1));

  // An entry that points nowhere fails the block even when its key was not requested.
  tr.add_raw_entry(3, game::kNeutral, 1);
  // Offset 1 is not the start of a record, so the entry for key 3 cannot resolve. The bad entries
  // are counted over the whole index, whichever keys were requested.
  EXPECT_EQ(error_of([&] { parse_language_blocks(tr.bytes(), std::nullopt, std::set<int64_t>{2}); }),
            "Türkçe: 1 index entries do not resolve");
}

TEST(LanguageBlocks, EverySizeAndOffsetIsChecked) {
  auto block = [](int64_t adjust) {
    game::LanguageBlockWriter b("English");
    b.add_text(1, "Goalkeeper");
    b.add_text(2, "Winger");
    b.size_adjust = adjust;
    return b.bytes();
  };
  const std::string good = block(0);
  // The field at 8 holds the index position counted from offset 8, so adding 8 gives its place in
  // the string. The expected messages are built from this value.
  const uint64_t index = 8 + u32_at(good, 8);
  std::string long_name = good;
  // The name's length is at 16 and its first byte at 20, which is why bad_name changes byte 20.
  set_u32(long_name, 16, 1000);
  std::string bad_name = good;
  bad_name[20] = '\xFF';
  struct Case {
    std::string content;
    std::string message;
  };
  // A one-form record is a count byte, a 4-byte length and the text, so "Winger" takes 1 + 4 + 6 =
  // 11 bytes and starts at index - 11. With the index moved back by 8, the walk has read the count
  // and length by index - 6, which is already past index - 8, and it stops there.
  const std::vector<Case> cases = {
      {good.substr(0, 14), "language block at 0: header runs past the end of the data"},
      {long_name, "language block at 0: name of 1000 bytes runs past the end of the data"},
      {bad_name, "language block at 0: language name is not valid UTF-8"},
      // An index moved 3 bytes on: the walk reads the index count as a record and passes the index.
      {block(3), "English: record region ends at " + std::to_string(index + 5) + ", index at " + std::to_string(index + 3)},
      // The last record ("Winger", 11 bytes) runs 3 bytes past an index moved 3 bytes back.
      {block(-3), "English: record region ends at " + std::to_string(index) + ", index at " + std::to_string(index - 3)},
      // An index moved into the last record's text: the walk stops at the length that passes it.
      {block(-8), "English: record region ends at " + std::to_string(index - 6) + ", index at " + std::to_string(index - 8)},
      {block(100000), "English: index at " + std::to_string(index + 100000) + " lies past the end of the data at " +
                          std::to_string(good.size())},
      {good.substr(0, good.size() - 4), "English: 2 index entries at " + std::to_string(index + 4) +
                                            " run past the end of the data at " + std::to_string(good.size() - 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { parse_language_blocks(c.content); }), c.message);
}

// ---- lang_db.dat ----

TEST(LangDb, FramesWithBytesBetweenThemAndACutLastFrame) {
  const std::string content = fmk::testing::small_tad_content();
  const std::string file = game::tad_file(content, 50, "between");
  EXPECT_EQ(decompress_tad(file), content);
  EXPECT_EQ(decompress_tad("no frames here"), "");

  // The last frame cut short gives what it decodes (a stored block is decoded as it arrives).
  const std::string last = game::stored_frame(std::string(1000, 'z'));
  // The first 600 bytes of a frame with 1000 bytes of content. Unlike in the seekable container, a
  // last frame that is cut short is no error here.
  const std::string cut = game::zstd_frame("head") + last.substr(0, 600);
  const std::string out = decompress_tad(cut);
  EXPECT_TRUE(out.starts_with("head"));
  EXPECT_LE(out.size(), 4u + 600u);

  // The filler also stands before the first frame, so that frame begins at 7, after "between". Its
  // 50 bytes exceed the limit of 10.
  EXPECT_EQ(error_of([&] { decompress_tad(file, 10); }), "lang_db.dat: frame at 7 takes the content past the limit of 10 bytes");
  const std::string garbage = "xx" + std::string("\x28\xB5\x2F\xFD", 4) + std::string(40, '\xFF');
  EXPECT_TRUE(error_of([&] { decompress_tad(garbage); }).starts_with("lang_db.dat: frame at 2 does not decompress: "));
}

TEST(LangDb, CompetitionTablesAndTheirChoice) {
  const auto names = competition_names(fmk::testing::small_tad_content());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("English").at(510224)[0], "Veltmark Premier Division");
  EXPECT_EQ(names.at("Türkçe").at(510224), (std::array<std::string, 3>{"Veltmark Premier Ligi", "Premier Lig", "VPL"}));
  // The club section is no table, the declension table is an empty one.
  const auto tables = _competition_tables(fmk::testing::small_tad_content());
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_TRUE(tables[1].empty());

  // A flag byte of 5 in the Turkish table empties it; the English one stays.
  const auto flagged = competition_names(fmk::testing::small_tad_content(5));
  EXPECT_TRUE(flagged.at("Türkçe").empty());
  EXPECT_FALSE(flagged.at("English").empty());

  // Each defect marks its table malformed; a later record of the same id replaces the earlier one.
  using Names = std::vector<game::CompetitionName>;
  struct Case {
    Names records;
    size_t size;
  };
  // The marker record counts too, so a good table has 2 names. One defect empties the whole table,
  // not just its own record: a name of 400 bytes passes and one of 401 leaves 0.
  const std::vector<Case> cases = {
      {{game::english_marker(), {9, std::string(401, 'x'), "s", "a"}}, 0},
      {{game::english_marker(), {9, std::string(400, 'x'), "s", "a"}}, 2},
      {{game::english_marker(), {9, "bad \xC3", "s", "a"}}, 0},
      {{game::english_marker(), {9, "n", "s", "a", {0, 255, 4}}}, 2},
      {{game::english_marker(), {9, "n", "s", "a", {0, 0, 6}}}, 0},
      {{game::english_marker(), {9, "old", "s", "a"}, {9, "new", "s", "a"}}, 2},
  };
  for (const Case& c : cases) {
    const auto t = _competition_tables(game::competition_section(c.records));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].size(), c.size) << c.records.back().long_name.size();
  }
  // The size of 2 shows that the ids were merged, but not which record won, so the name is checked
  // as well.
  EXPECT_EQ(_competition_tables(game::competition_section(cases.back().records))[0].at(9)[0], "new");
  // A record running past the end of the data.
  const std::string cut = game::competition_section({game::english_marker(), {9, "name", "s", "a"}});
  EXPECT_TRUE(_competition_tables(cut.substr(0, cut.size() - 3))[0].empty());
  // No table at all, or none with the Turkish marker: empty entries.
  const auto none = competition_names(game::tad_section("nothing"));
  // Both languages have an entry even without a table, so at() does not throw.
  EXPECT_TRUE(none.at("English").empty() && none.at("Türkçe").empty());
}

TEST(Fingerprint, CoversTheFirstMebibyteAndTheLength) {
  std::string a(FINGERPRINT_PREFIX + 10, 'a');
  // Differs from a in the last byte alone, which lies beyond the hashed prefix, so the
  // fingerprints match until byte 5 is changed too.
  std::string b = a;
  b.back() = 'b';
  EXPECT_EQ(fingerprint(a), fingerprint(b));
  EXPECT_NE(fingerprint(a), fingerprint(a + "c"));
  b[5] = 'b';
  EXPECT_NE(fingerprint(a), fingerprint(b));
  EXPECT_EQ(fingerprint("abc").size(), 16u);
  // 16 hex digits of SHA-256("abc3").
  EXPECT_EQ(fingerprint("abc"), "851ca7a5e2d4bce9");

  ScratchDir dir;
  write_text(dir / "f", a);
  EXPECT_EQ(fingerprint_file(dir / "f"), fingerprint(a));
  EXPECT_THROW(fingerprint_file(dir / "missing"), FileNotFoundError);
}

// ---- the cache files ----

std::string filled(std::string golden, const std::string& source, const std::string& fp) {
  // The search resumes after the inserted value, so a value that contained the token would not be
  // replaced again.
  for (const auto& [token, value] : {std::pair<std::string, std::string>{"{source}", source}, {"{fingerprint}", fp}})
    for (size_t p = golden.find(token); p != std::string::npos; p = golden.find(token, p + value.size()))
      golden.replace(p, token.size(), value);
  return golden;
}

fs::path golden_dir() { return fmk::testing::source_dir() / "tests" / "fm_kestry" / "i18n" / "data"; }

TEST(BuildCache, WritesTheCacheFilesInTheirPinnedForms) {
  ScratchDir dir;
  const fs::path install = dir / "game", cache = dir / "cache";
  fmk::testing::write_small_game(install);
  const fs::path source = install / fs::path(LANGUAGES_FMF);
  const std::string fp = fingerprint(read_text(source));

  const Json manifest = build_cache(install, {7, 30001, 52023}, cache, std::set<int64_t>{130286, 510224, 510999});
  EXPECT_EQ(read_text(cache / "tr.json"), filled(read_text(golden_dir() / "tr.json.golden"), source.string(), fp));
  EXPECT_EQ(read_text(cache / "competitions_tr.json"), read_text(golden_dir() / "competitions_tr.json.golden"));
  EXPECT_EQ(read_text(cache / "manifest.json"), filled(read_text(golden_dir() / "manifest.json.golden"), "", fp));
  // Three competition ids were requested, but one appears: an id without a name in the table is
  // left out.
  EXPECT_EQ(read_text(cache / "competitions_en-GB.json"), R"({"510224": ["Veltmark Premier Division", "Premier Division", "VPD"]})");
  EXPECT_EQ(manifest.at("languages").size(), 2u);
  EXPECT_NE(read_text(cache / "en-GB.json").find("\"52023\": \"Winger\""), std::string::npos);

  // Without keys: empty strings and zero counts; without competition ids the competition files stay.
  write_text(cache / "competitions_tr.json", "kept");
  const Json empty = build_cache(install, {}, cache);
  EXPECT_EQ(empty.at("languages")[1].at("keys"), 0);
  EXPECT_NE(read_text(cache / "tr.json").find("\"strings\": {}"), std::string::npos);
  EXPECT_EQ(read_text(cache / "competitions_tr.json"), "kept");
}

TEST(BuildCache, AnUnknownLanguageBlockStopsTheBuildAfterTheBlocksBeforeIt) {
  ScratchDir dir;
  game::LanguageBlockWriter en("English"), other("Klingon");
  en.add_text(1, "One");
  other.add_text(1, "wa'");
  fmk::testing::write_game(dir / "game", fmk::testing::seekable(en.bytes() + other.bytes()), "");
  EXPECT_EQ(error_of([&] { build_cache(dir / "game", {1}, dir / "cache"); }),
            "unknown FM27 language block 'Klingon'; add it to LANGUAGE_CODES");
  // Each block's file is written before the next block is handled and the manifest comes after
  // them, so a failed build leaves en-GB.json but no manifest.
  EXPECT_TRUE(fs::exists(dir / "cache" / "en-GB.json"));
  EXPECT_FALSE(fs::exists(dir / "cache" / "manifest.json"));
  EXPECT_THROW(build_cache(dir / "nowhere", {1}, dir / "cache"), FileNotFoundError);
}

// ---- damaged files ----

TEST(Fuzz, DamagedFilesGiveAResultOrAReportedError) {
  const std::string content = fmk::testing::small_language_content();
  const std::string tad = fmk::testing::small_tad_content();
  const std::vector<std::string> bases = {content, fmk::testing::seekable(content, true, 40), tad,
                                          game::tad_file(tad, 64, "gap")};
  // The fixed seed makes each run produce the same 400 inputs, so a failure can be repeated.
  PyRandom rng(2710);
  // Makes one random change. An empty string is returned before a position is drawn, since there
  // is none to pick. When fewer than 4 bytes remain for a 32-bit overwrite, the last branch runs
  // instead and repeats up to 15 bytes in place.
  auto mutate = [&](std::string s) {
    const int op = static_cast<int>(rng.randbelow(4));
    if (s.empty()) return s;
    const size_t at = rng.randbelow(s.size());
    if (op == 0) s.resize(at);  // cut
    else if (op == 1) s[at] = static_cast<char>(rng.randbelow(256));
    else if (op == 2 && at + 4 <= s.size()) set_u32(s, at, rng.next_u32());
    else s.insert(at, s.substr(at, rng.randbelow(16)));
    return s;
  };
  int errors = 0, results = 0;
  for (int round = 0; round < 400; ++round) {
    // The order of bases must match the switch below: both use the round modulo 4, so each kind of
    // input reaches its own decoder.
    std::string s = bases[round % bases.size()];
    const int changes = 1 + static_cast<int>(rng.randbelow(3));
    for (int k = 0; k < changes; ++k) s = mutate(std::move(s));
    try {
      switch (round % 4) {
        case 0: parse_language_blocks(s, std::nullopt, std::set<int64_t>{30001}); break;
        case 1: parse_language_blocks(decompress_seekable(s)); break;
        case 2: competition_names(s); break;
        default: competition_names(decompress_tad(s)); break;
      }
      ++results;
    } catch (const Error&) {
      ++errors;
    }
  }
  // Both counts must be above zero, or the mutations would be too harsh or too mild to test both
  // outcomes.
  EXPECT_GT(errors, 0);
  EXPECT_GT(results, 0);
}

}  // namespace
}  // namespace fmk::i18n
