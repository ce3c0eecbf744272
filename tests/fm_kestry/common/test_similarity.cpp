/*
 * Compares similarity_ratio and close_matches with results stored from Python's difflib, then
 * checks how bad arguments are refused. Each row of the tab-separated table names its kind in the
 * first cell, which decides how the other cells are read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/similarity.hpp"
#include "fm_kestry/common/text.hpp"
#include <filesystem>

namespace fmk {
namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> list_cell(const std::string& cell) {
  // An empty cell means no items, not one empty item.
  if (cell.empty()) return {};
  return split(cell, "|");
}

// data/text_similarity.tsv: ratios and close matches as difflib gives them, accented names and long
// texts where the popular-element rule decides included.
TEST(Similarity, MatchesDifflib) {
  // The vectors sit beside this source file.
  const auto data = std::filesystem::path(__FILE__).parent_path() / "data";
  std::ifstream in(data / "text_similarity.tsv", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::string line;
  int ratios = 0, closes = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto cells = split(line, "\t");
    if (cells[0] == "ratio") {
      ASSERT_EQ(cells.size(), 4u);
      // The ratios must be equal to the last bit; no tolerance is given.
      EXPECT_EQ(similarity_ratio(unescape(cells[1]), unescape(cells[2])), std::strtod(cells[3].c_str(), nullptr))
          << line;
      ++ratios;
    } else {
      ASSERT_EQ(cells.size(), 6u);
      // The cells are the word, the maximum number of matches, the cutoff, the candidates and the
      // expected matches, whose order counts too.
      const auto got = close_matches(unescape(cells[1]), list_cell(cells[4]), std::stoul(cells[2]),
                                     std::strtod(cells[3].c_str(), nullptr));
      EXPECT_EQ(got, list_cell(cells[5])) << line;
      ++closes;
    }
  }
  EXPECT_GT(ratios, 50);
  EXPECT_GT(closes, 10);
}

TEST(Similarity, CloseMatchArgumentsAreChecked) {
  const std::vector<std::string> words{"Serie A"};
  // At least one match must be asked for, and the cutoff must lie between 0 and 1.
  EXPECT_THROW(close_matches("Serie", words, 0), ValueError);
  EXPECT_THROW(close_matches("Serie", words, 3, 1.5), ValueError);
  EXPECT_THROW(close_matches("Serie", words, 3, -0.1), ValueError);
  EXPECT_TRUE(close_matches("Serie", {}, 3).empty());
}

}  // namespace
}  // namespace fmk
