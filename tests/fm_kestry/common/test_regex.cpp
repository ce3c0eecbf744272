/*
 * Holds the Regex wrapper to the behaviour of Python's re: searching, finding all matches,
 * matching a whole text and substituting. Subjects are UTF-8 and offsets count bytes. A bad
 * pattern fails when the Regex is built, a bad group reference when the replacement is made, both
 * as ValueError. One const Regex must also serve several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/regex.hpp"

namespace fmk {
namespace {

// Group 0 is the whole match, so it is set in each match and can be read without a check.
std::vector<std::string> texts(const std::vector<Regex::Match>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(*m.groups[0]);
  return out;
}

TEST(Regex, SearchGivesGroupsAndByteOffsets) {
  Regex score(R"((\d+)-(\d+)(x)?)");
  auto m = score.search("Ağaoğlu 2-1 final");
  ASSERT_TRUE(m);
  // Each ğ takes two bytes, so "Ağaoğlu" is 9 bytes and the space makes 10.
  EXPECT_EQ(m->start, 10u);  // bytes, not code points
  EXPECT_EQ(m->end, 13u);
  ASSERT_EQ(m->groups.size(), 4u);
  EXPECT_EQ(*m->groups[1], "2");
  EXPECT_EQ(*m->groups[2], "1");
  // An optional group that took no part keeps its place but has no value, so later groups keep
  // their numbers.
  EXPECT_FALSE(m->groups[3].has_value());
  // Starting at byte 11 skips the "2", and "-1 final" holds no score.
  EXPECT_FALSE(score.search("Ağaoğlu 2-1 final", 11));
  // A start past the end of the text is simply no match, not an error.
  EXPECT_FALSE(score.search("abc", 10));
  EXPECT_FALSE(score.contains("no score"));
}

// Expected matches are what Python's re gives for the same pattern, flags and text.
TEST(Regex, MatchesAsPython) {
  struct Case {
    const char* pattern;
    unsigned flags;
    std::string subject;
    std::vector<std::string> all;
  };
  // Without kUnicode the bytes of "ü" are no word characters and split "Müller". \w* also matches
  // empty text: on "ab cd" once after "ab" and once at the end.
  const Case cases[] = {
      {R"(\w+)", Regex::kUnicode, "Müller Ağaoğlu São", {"Müller", "Ağaoğlu", "São"}},
      {R"(\w+)", Regex::kNone, "Müller", {"M", "ller"}},
      {R"(\b\w)", Regex::kUnicode, "İstanbul ışık", {"İ", "ı"}},
      {R"(\w*)", Regex::kUnicode, "ab cd", {"ab", "", "cd", ""}},
      {"müller", Regex::kUnicode | Regex::kIgnoreCase, "MÜLLER", {"MÜLLER"}},
      {"ΣΑΣ", Regex::kUnicode | Regex::kIgnoreCase, "σας", {"σας"}},
      {R"(\w+)", Regex::kUnicode, "\xff Hull \xc3", {"Hull"}},  // bytes that are no UTF-8 do not stop matching
      {R"(\w+)", Regex::kUnicode, "\u00a0Hull", {"Hull"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(Regex(c.pattern, c.flags).find_all(c.subject)), c.all) << c.pattern;
}

TEST(Regex, FullmatchCoversTheWholeText) {
  // The first alternative matches only "a", so the engine has to go back and try "ab" to cover the
  // text.
  EXPECT_TRUE(Regex("a|ab").fullmatch("ab"));
  EXPECT_FALSE(Regex(R"(\d+)").fullmatch("12a"));
  EXPECT_FALSE(Regex(R"(\d+)").fullmatch("a12"));
  auto m = Regex(R"((\d{4})-(\d{2}))").fullmatch("2026-12");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->groups[2], "12");
}

TEST(Regex, ReplaceAllAsPythonSub) {
  struct Case {
    const char* pattern;
    std::string subject, replacement, want;
  };
  const Case cases[] = {
      {R"((\w+) (\w+))", "Hull City", R"(\2 \1)", "City Hull"},
      {"x*", "abxd", "-", "-a-b--d-"},
      {"", "abc", "-", "-a-b-c-"},
      {"(a)|(b)", "ab", R"([\1\2])", "[a][b]"},
      {R"(\s+)", "  Bodø   Glimt ", " ", " Bodø Glimt "},
      {"o", "foo", R"(\\)", R"(f\\)"},
      {"z", "foo", "-", "foo"},
  };
  for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).replace_all(c.subject, c.replacement), c.want) << c.pattern;
}

TEST(Regex, BadPatternsAndGroupReferencesAreValueErrors) {
  EXPECT_THROW(Regex("("), ValueError);
  EXPECT_THROW(Regex("[a-"), ValueError);
  EXPECT_THROW(Regex(R"((a)(b))").replace_all("ab", R"(\3)"), ValueError);
}

TEST(Regex, OnePatternSharedByThreads) {
  const Regex re(R"((\p{Lu}\w+) (\d+))");
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::string subject = "Öster " + std::to_string(t) + " and Åland " + std::to_string(t * 7);
      for (int i = 0; i < 2000; ++i) {
        auto all = re.find_all(subject);
        // The size is tested first, so all[1] exists when it is read. For t = 3 its number must be
        // "21".
        if (all.size() != 2 || *all[1].groups[2] != std::to_string(t * 7)) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
}  // namespace fmk
