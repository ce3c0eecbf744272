/*
 * Checks the text and HTML helpers of fm_kestry against known results, part from tab-separated
 * vector files and part from tables written in the tests. load_rows turns a vector file into
 * unescaped cells, and from_hex turns a cell of code point numbers into UTF-8. The case test
 * covers both directions: code points in the table must map as listed, and the rest must map to
 * themselves. The later tests cover malformed UTF-8, splitting and joining, and the escaping used
 * in pages and addresses.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/common/text.hpp"
#include <filesystem>

namespace fmk {
namespace {

// Rows of a tab-separated vector file made by data/text_case_vectors.py; '#' lines are comments.
std::vector<std::vector<std::string>> load_rows(const std::string& name) {
  // The data directory is found from this source file's own path, so the working directory of the
  // test run does not matter.
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    // Starting with one cell means an empty line still gives a row holding one empty cell, and a
    // trailing tab gives an empty last cell.
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\t') {
        cells.emplace_back();
      } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
        // A doubled backslash has to be tested before the hex form, so that an escaped backslash
        // followed by x41 stays text instead of becoming a byte.
        cells.back() += '\\';
        ++i;
      } else if (c == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
        // The two hex digits become one raw byte, which lets a vector hold tabs, line ends or
        // broken UTF-8. For \x41 the byte is 'A'; the index moves on by 3 here and by 1 in the
        // loop, past all four characters.
        cells.back() += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        cells.back() += c;
      }
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string from_hex(const std::string& cell) {
  std::u32string cps;
  size_t pos = 0;
  while (pos < cell.size()) {
    size_t used = 0;
    // stoul stops at the first character that is no hex digit and reports how far it read. For
    // "0073 0073" it reads 4 characters, the space is skipped and the next number starts at 5,
    // giving "ss". An empty cell gives an empty string.
    cps += static_cast<char32_t>(std::stoul(cell.substr(pos), &used, 16));
    pos += used;
    while (pos < cell.size() && cell[pos] == ' ') ++pos;
  }
  return to_utf8(cps);
}

TEST(Text, CaseMappingsOfEveryCodePointMatchPython) {
  auto rows = load_rows("text_case_table.tsv");
  ASSERT_GT(rows.size(), 2000u);
  int bad = 0;
  // One flag for each code point from 0 to 0x10FFFF, so the second loop can tell which ones the
  // table has already covered.
  std::vector<bool> listed(0x110000);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u);
    const std::string ch = from_hex(r[0]);
    listed[std::stoul(r[0], nullptr, 16)] = true;
    const std::string lower = to_lower(ch), upper = to_upper(ch), fold = casefold(ch);
    if (lower != from_hex(r[1]) || upper != from_hex(r[2]) || fold != from_hex(r[3])) {
      // Both loops share this counter, so at most ten mismatches are printed in full while the
      // final check still reports the total.
      if (++bad <= 10) ADD_FAILURE() << "U+" << r[0] << ": lower " << lower << " upper " << upper << " fold " << fold;
    }
  }
  // Everything the table leaves out maps to itself.
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates are left out because to_utf8 replaces them with U+FFFD, so they could not be
    // compared with themselves.
    if (listed[cp] || (cp >= 0xD800 && cp < 0xE000)) continue;
    const std::string ch = to_utf8(std::u32string(1, cp));
    if (to_lower(ch) != ch || to_upper(ch) != ch || casefold(ch) != ch) {
      if (++bad <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp) << " should map to itself";
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(Text, NamesFoldAndMapAsPythonDoes) {
  auto rows = load_rows("text_names.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 7u) << r[0];
    const std::string& s = r[0];
    EXPECT_EQ(casefold(s), r[1]) << s;
    EXPECT_EQ(to_lower(s), r[2]) << s;
    EXPECT_EQ(to_upper(s), r[3]) << s;
    EXPECT_EQ(fold_marks(s), r[4]) << s;
    EXPECT_EQ(turkish_lower(s), r[5]) << s;
    EXPECT_EQ(turkish_upper(s), r[6]) << s;
  }
}

TEST(Text, StripRemovesPythonWhitespaceOnly) {
  auto rows = load_rows("text_strip.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(strip(r[0]), r[1]) << r[0];
  }
}

TEST(Text, BytesThatAreNoUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
    std::u32string decoded;  // what Python's decode(errors="replace") gives
  };
  // Literals such as "a\xff" "b" are split because a hex escape takes in every hex digit after it,
  // and the b would become part of the number.
  const Case cases[] = {
      {"", true, U""},
      {"añ€😀", true, U"añ€😀"},
      {"\xc3", false, U"\uFFFD"},
      {"a\xff" "b", false, U"a\uFFFDb"},
      {"\xc0\xaf", false, U"\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", false, U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe2\x82" "x", false, U"\uFFFDx"},             // cut sequence: one replacement
      {"\xf0\x9f\x98", false, U"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_u32(c.bytes), c.decoded) << c.bytes;
  }
  EXPECT_EQ(to_utf8(U"\U0010FFFF"), "\xf4\x8f\xbf\xbf");
  // Values that UTF-8 cannot encode, here a surrogate and a number above U+10FFFF, each come out
  // as one replacement character.
  EXPECT_EQ(to_utf8(std::u32string{0xD800, 0x110000}), "\uFFFD\uFFFD");

  // Case mappings keep stray bytes as they are rather than losing them.
  EXPECT_EQ(to_lower("AB\xff" "C"), "ab\xff" "c");
  EXPECT_EQ(casefold("\xc3" "SS"), "\xc3" "ss");
  EXPECT_EQ(to_upper("\xe2\x82"), "\xe2\x82");
  // A lone byte A0 is not the no-break space U+00A0, which UTF-8 writes as C2 A0, so only the
  // ordinary leading space goes.
  EXPECT_EQ(strip(" \xa0 x \xa0"), "\xa0 x \xa0");
  // Unlike the case mappings above, fold_marks does not keep a stray byte but gives U+FFFD for it.
  EXPECT_EQ(fold_marks("Jos\xc3\xa9\xff"), "Jose\uFFFD");
}

TEST(Text, SplitJoinAndPrefix) {
  struct Case {
    std::string s, sep;
    std::vector<std::string> parts;  // str.split(sep)
  };
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"a::b::", "::", {"a", "b", ""}},
      {"abc", "x", {"abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.s, c.sep), c.parts) << c.s;
    // Joining must restore the input exactly, which holds only because split keeps empty parts at
    // the start, middle and end.
    EXPECT_EQ(join(c.parts, c.sep), c.s);
  }
  EXPECT_THROW(split("abc", ""), ValueError);

  EXPECT_TRUE(starts_with_ci("Premier League", "PREMIER"));
  EXPECT_TRUE(starts_with_ci("x", ""));
  EXPECT_FALSE(starts_with_ci("Pre", "premier"));
  EXPECT_FALSE(starts_with_ci("[abc", "{ABC"));  // '[' and '{' are no case pair
}

// Every page and report escapes and encodes through these two.
TEST(Text, HtmlEscapeAndPercentEncode) {
  EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
  EXPECT_EQ(html_escape(R"(<b>"O'Neil" & co</b>)", false), R"(&lt;b&gt;"O'Neil" &amp; co&lt;/b&gt;)");
  EXPECT_EQ(html_escape("Müller"), "Müller");
  struct Case {
    std::string in, out, form;  // percent-encoded as a component, and as form data
  };
  // Encoding works on UTF-8 bytes, so ü becomes the two groups %C3%BC. The form variant differs
  // only in writing a space as + instead of %20.
  const Case cases[] = {
      {"AM(C)", "AM%28C%29", "AM%28C%29"},
      {"a b&c=d", "a%20b%26c%3Dd", "a+b%26c%3Dd"},
      {"-_.~", "-_.~", "-_.~"},
      {"Gündoğan", "G%C3%BCndo%C4%9Fan", "G%C3%BCndo%C4%9Fan"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_encode(c.in, true), c.form) << c.in;
  }
}

}  // namespace
}  // namespace fmk
