/*
 * Throws each error type to check which handler catches it and what name it reports, then compares
 * the errors' texts and py_repr's quoting with fixed expected strings. KeyError's text follows the
 * same quoting rules that the py_repr table spells out.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fm_kestry/common/errors.hpp"

namespace fmk {
namespace {

TEST(Errors, TypeNamesAndCatchability) {
  struct Case {
    std::function<void()> raise;
    const char* name;
    // True if the OSError handler must catch the case, which FileNotFoundError must also reach;
    // false if it must fall through to Error.
    bool is_os;
  };
  const Case cases[] = {
      {[] { throw OSError("disk"); }, "OSError", true},
      {[] { throw FileNotFoundError("gone"); }, "FileNotFoundError", true},
      {[] { throw ValueError("bad"); }, "ValueError", false},
      {[] { throw KeyError("k"); }, "KeyError", false},
      {[] { throw RuntimeError("rt"); }, "RuntimeError", false},
      {[] { throw TypeError("ty"); }, "TypeError", false},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // FAIL() returns from the test body, so the cases after one that throws nothing are not run.
      FAIL() << c.name << " not thrown";
    } catch (const OSError& e) {
      EXPECT_TRUE(c.is_os) << c.name;
      EXPECT_STREQ(e.type_name(), c.name);
    } catch (const Error& e) {
      EXPECT_FALSE(c.is_os) << c.name;
      EXPECT_STREQ(e.type_name(), c.name);
    }
  }
}

TEST(Errors, KeyErrorShowsQuotedKeyOthersTheirMessage) {
  EXPECT_EQ(KeyError("player_id").text(), "'player_id'");
  EXPECT_EQ(KeyError("it's").text(), "\"it's\"");
  EXPECT_EQ(ValueError("bad value").text(), "bad value");
  // what() keeps the bare key; only text() adds quotes.
  EXPECT_STREQ(KeyError("player_id").what(), "player_id");
}

// Double quotes appear only when the text holds an apostrophe and no double quote; with both, the
// apostrophe is escaped. The NUL case passes its length, 5, because construction from a plain
// literal would stop after "nul".
TEST(Errors, ReprMatchesPython) {
  // Expected texts are what Python's repr() prints for the same strings.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
      {std::string("nul\0x", 5), "'nul\\x00x'"},
      {"\x7f", "'\\x7f'"},
      {"Müller Ağaoğlu", "'Müller Ağaoğlu'"},
      {"nbsp\u00a0", "'nbsp\\xa0'"},
      {"zwsp\u200b", "'zwsp\\u200b'"},
      {"\u2028", "'\\u2028'"},
      {"\U000E0001", "'\\U000e0001'"},
      {"😀", "'😀'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(py_repr(in), want) << in;
}

}  // namespace
}  // namespace fmk
