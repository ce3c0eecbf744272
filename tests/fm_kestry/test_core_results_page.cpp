/*
 * Checks how scored rows turn into an HTML results page. result_cell_text() makes plain text of a
 * single value, render_html() writes the page with its heading, column titles and escaped cells,
 * and the tests read the file back and search its text. The last test sends a row through CSV and
 * expects the same page, which ties the cell texts to the format in which the CSV keeps nested
 * values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/core.hpp"
#include "fm_kestry/common/html.hpp"
#include "fm_kestry/core_results_page.hpp"
#include "support/scratch.hpp"

namespace fmk::core {
namespace {

using fmk::testing::read_text;
using fmk::testing::ScratchDir;

// Steps on by one character after a hit, so overlapping matches would count too. The tags searched
// for here cannot overlap.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ResultsPage, CellTexts) {
  const Json evidence = Json::parse(R"({"goals_per90": {"raw_value": 0.5, "pool_percentile": 91.2}, "ré": "ü"})");
  const std::vector<std::pair<Json, std::string>> cases = {
      {72.456, "72.5"},
      {70, "70"},
      {70.0, "70.0"},
      {nullptr, "—"},
      {true, "yes"},
      {"Ana & <Bo>", "Ana & <Bo>"},
      {Json::parse(R"(["age", "wage"])"), "age, wage"},
      {evidence, "goals per90 (raw value 0.5, pool percentile 91.2), ré ü"},
      // Cells of a list read back from its CSV hold text.
      {"98.6284289276808", "98.6"},
      {"83.25", "83.2"},
      {"3000219", "3000219"},
      {"1.2.3", "1.2.3"},
      {R"({"fee": 1.23456})", "fee 1.23"},
      {"{broken", "{broken"},
      // A user's export writes truth values and gaps as another program's words.
      {"True", "yes"},
      {"false", "no"},
      {"None", "—"},
      {"nan", "—"},
      {"Trueman", "Trueman"},
  };
  // A decimal at the top level keeps one place, while 1.23456 inside an object becomes 1.23. The
  // text 83.25 gives 83.2 because it lies exactly halfway and the tie goes to the even digit. Text
  // without a decimal point, such as an id, is not reformatted, and words like True count only as
  // the whole cell. Markup characters pass through, since escaping is a separate step.
  for (const auto& [value, text] : cases) EXPECT_EQ(result_cell_text(&value), text) << value.dump();
  // The argument is a pointer, so a column the row lacks can be passed as null and shows the same
  // dash as a null value.
  EXPECT_EQ(result_cell_text(nullptr), "—");
  EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
}

TEST(ResultsPage, WritesOneTableWithEscapedCells) {
  ScratchDir dir;
  // The test does not create the nested directory, so render_html has to.
  const fs::path page = dir / "nested" / "out.html";
  render_html({}, page, "Empty <pool>", "st");
  const std::string empty = read_text(page);
  EXPECT_TRUE(empty.starts_with("<!doctype html>"));
  EXPECT_FALSE(empty.ends_with("\n"));
  EXPECT_NE(empty.find("<title>Empty &lt;pool&gt;</title>"), std::string::npos);
  EXPECT_NE(empty.find("Role profile: st · 0 players · score is a research priority, not a purchase decision.</div>"),
            std::string::npos);
  // The column titles appear even without rows, so an empty result still shows what it would list.
  EXPECT_EQ(count(empty, "<th>"), 45u);
  EXPECT_NE(empty.find("<th>Kestry Score</th><th>Player Quality</th>"), std::string::npos);
  EXPECT_NE(empty.find("<th>Data Coverage Pct</th>"), std::string::npos);
  EXPECT_EQ(count(empty, "<td>"), 0u);

  Json row = {{"kestry_score", 72.456}, {"name", "Tom & <b>Jerry</b>"}, {"age", 23}};
  Json demo = {{"kestry_score", nullptr}, {"demo_label", "SYNTHETIC DEMO - not real FM data"}};
  // Writing to the same path has to replace the page: an appended one would hold 45 + 46 = 91
  // titles instead of 46.
  render_html({row, demo}, page, "Kestry shortlist", "st", "League pool: top5 (5 leagues: A & B)");
  const std::string html = read_text(page);
  EXPECT_NE(html.find("2 players · score is a research priority, not a purchase decision.<br>League pool: top5 "
                      "(5 leagues: A &amp; B)</div>"),
            std::string::npos);
  EXPECT_EQ(count(html, "<th>"), 46u);
  // One row with a demo label is enough to add the column, and it goes first. The other row then
  // shows a dash there.
  EXPECT_NE(html.find("<tr><th>Demo Label</th><th>Kestry Score</th>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>—</td><td>72.5</td><td>—</td><td>—</td><td>Tom &amp; &lt;b&gt;Jerry&lt;/b&gt;</td>"),
            std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST(ResultsPage, EvidenceReadBackFromCsvShowsTheSame) {
  ScratchDir dir;
  const Json evidence = Json::parse(R"({"goals_per90": {"raw_value": 0.5, "pool_percentile": 91.2}})");
  const Json row = {{"name", "A"}, {"performance_metric_evidence", evidence}};
  // The evidence object has to come back from the CSV as JSON text that result_cell_text() can
  // parse; otherwise page b would show raw braces and differ from page a.
  save_csv(dir / "rows.csv", std::vector<Json>{row});
  const Json back = rows_from_csv(dir / "rows.csv").row_json(0);
  render_html({row}, dir / "a.html", "t", "r");
  render_html({back}, dir / "b.html", "t", "r");
  EXPECT_EQ(read_text(dir / "a.html"), read_text(dir / "b.html"));
  EXPECT_NE(read_text(dir / "a.html").find("goals per90 (raw value 0.5, pool percentile 91.2)"), std::string::npos);
}

}  // namespace
}  // namespace fmk::core
