/*
 * Checks the core routines that turn a player export into typed rows, along with the percentile
 * and number helpers. The path under test runs from file text through read_table, which yields
 * headers and uncleaned text cells, to propose_mapping, which picks a source header per field, and
 * on to map_rows, which projects the columns and cleans the values. map_export covers that path in
 * one call and is held to the same output, while save_csv and rows_from_csv are checked as a round
 * trip. Expected values are mostly written as JSON and compared through rows_json. Tests that need
 * files share a fixture with a scratch directory; otherwise they are independent and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <tuple>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/core.hpp"
#include "support/limited.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_text;

// Parsing throws on malformed text, so a typo in an expected value fails the test instead of
// comparing against null.
Json J(const char* text) { return Json::parse(text); }

// Rows of a table as one JSON array, for whole-table comparisons.
Json rows_json(const CompactTable& t) {
  // Starting from an explicit array makes a table without rows compare as [] and not as null.
  Json out = Json::array();
  for (size_t r = 0; r < t.size(); ++r) out.push_back(t.row_json(r));
  return out;
}

// Three checks together give the one-to-one cover: the names are canonical, insert().second is
// false on a repeat, and the final size comparison catches a canonical name that has no alias
// entry.
TEST(CanonicalSchema, AliasesCoverEveryCanonicalNameOnce) {
  std::set<std::string_view> seen;
  for (const auto& e : core::ALIASES) {
    EXPECT_TRUE(core::is_canonical(e.canonical)) << e.canonical;
    EXPECT_TRUE(seen.insert(e.canonical).second) << e.canonical;
    EXPECT_GT(e.aliases().size(), 0u);
  }
  EXPECT_EQ(seen.size(), core::CANONICAL.size());
  // After the 65 explicit entries: the rest in sorted order, each as its spaced form then itself.
  for (size_t i = 65; i < core::ALIASES.size(); ++i) {
    const auto& e = core::ALIASES[i];
    std::string spaced(e.canonical);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    // The assertion is fatal because the next two lines index both aliases.
    ASSERT_EQ(e.aliases().size(), 2u) << e.canonical;
    EXPECT_EQ(e.aliases()[0], spaced);
    EXPECT_EQ(e.aliases()[1], e.canonical);
    // Entry 65 has no sorted predecessor: entry 64 still belongs to the explicit block, whose
    // order is free.
    if (i > 65) {
      EXPECT_LT(core::ALIASES[i - 1].canonical, e.canonical);
    }
  }
  // The lookup is exact, so a capital letter is enough to miss; folding case is the job of norm.
  EXPECT_FALSE(core::is_canonical("Name"));
}

// Only ASCII letters and digits survive, but case folding comes first: "ß" becomes "ss" and is
// kept, while the "Ü" of "Ümit" is dropped. "Goals/90" and "goals per 90" give different keys,
// goals90 and goalsper90, so one does not stand in for the other when headers are matched.
TEST(CanonicalSchema, NormFoldsCaseAndDropsEverythingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"Goals/90", "goals90"}, {"goals per 90", "goalsper90"}, {"Straße", "strasse"},
      {"  Pass % ", "pass"},   {"Ümit", "mit"},                {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::norm(in), out) << in;
  EXPECT_EQ(core::norm_value(Json(224)), "224");
  EXPECT_EQ(core::norm_value(Json(true)), "true");
}

// The field name decides whether a text is read as a number: "1,234" becomes 1234 under wage but
// stays text under name. Placeholders such as "N/A" and "Unknown" become null for text fields too.
TEST(CleanValue, NumbersSeparatorsAndMultipliers) {
  struct Case {
    const char* key;
    Json in;
    Json out;
  };
  // With both separators present the last one is the decimal mark, so "1.234,5" and "1,234.5" both
  // give 1234.5. A lone comma followed by three digits groups thousands ("1,234" is 1234),
  // otherwise it is a decimal ("12,5" is 12.5). Suffixes multiply afterwards: "€2,5M" is 2.5 times
  // 1000000. Groups of the wrong length, as in "1,234,56", leave the text as it was.
  const Case cases[] = {
      {"wage", "1.234,5", 1234.5},
      {"wage", "1,234.5", 1234.5},
      {"wage", "12,5", 12.5},
      {"wage", "1,234", 1234},
      {"wage", "1,234,567", 1234567},
      {"transfer_value", "€2,5M", 2500000},
      {"transfer_value", "£850K", 850000},
      {"transfer_value", "$1.25k", 1250},
      {"pass_completion", "45%", 45},
      {"rating", "7.0", 7},
      {"rating", " -6,75 ", -6.75},
      {"wage", "1\u00a0234", 1234},
      {"wage", "1 234", 1234},
      {"wage", "1e3", 1000},
      {"wage", "1,234,56", "1,234,56"},
      {"wage", "  abc ", "abc"},
      {"wage", "nan", "nan"},
      {"wage", "5 years", "5 years"},
      {"wage", "N/A", nullptr},
      {"wage", "unknown", nullptr},
      {"wage", "\u2014", nullptr},
      {"wage", " - ", nullptr},
      {"wage", "\u00a0", nullptr},
      {"wage", nullptr, nullptr},
      {"wage", 7.5, 7.5},
      {"wage", 7.0, 7},
      {"age", 23, 23},
      {"club", "  Real Tamsel  ", "Real Tamsel"},
      {"name", "1,234", "1,234"},
      {"nation", "Unknown", nullptr},
      {"position", "N/A", nullptr},
      {"performance", "61,5", 61.5},
  };
  for (const auto& c : cases) {
    const Json got = core::clean_value(c.key, c.in);
    EXPECT_EQ(got, c.out) << c.key << " " << c.in.dump();
    // JSON equality treats 7 and 7.0 as equal, so the type is compared separately. It also pins
    // whole results to the signed integer kind, which is what an int literal in the table
    // produces.
    EXPECT_EQ(got.type(), c.out.type()) << c.key << " " << c.in.dump();
  }
}

// "club" and "Club" normalise alike and the later header wins. One header may feed two fields:
// "Starts" fills appearances and starts, "Competition" fills league and competition. "Extra"
// matches nothing and is left out.
TEST(ProposeMapping, AliasesNormalisedInAliasOrder) {
  const std::vector<std::string> headers = {"UID", "Player", "Starts", "club", "Club", "Goals/90", "Value",
                                            "Nationality", "Competition", "Extra"};
  const Json mapping = core::propose_mapping(headers);
  // Comparing the dumped text checks key order as well as content. The order follows the fields
  // and not the headers: league precedes nation although "Nationality" comes before "Competition"
  // in the export.
  EXPECT_EQ(mapping.dump(),
            R"({"player_id":"UID","name":"Player","club":"Club","league":"Competition","nation":"Nationality",)"
            R"("competition":"Competition","appearances":"Starts","goals_per90":"Goals/90",)"
            R"("transfer_value":"Value","starts":"Starts"})");
}

TEST(ProposeMapping, OverridesMustNameAHeaderExactly) {
  const std::vector<std::string> headers = {"Player", "Wage p/w", "Club"};
  // An override beats the automatic match, so club takes "Player" although a "Club" header exists,
  // and "Player" still serves name. The unknown field is skipped before its source is checked;
  // otherwise "nowhere" would raise the error tested below.
  const Json ok = J(R"({"wage": "Wage p/w", "club": "Player", "not_canonical": "nowhere"})");
  const Json mapping = core::propose_mapping(headers, &ok);
  EXPECT_EQ(mapping.dump(), R"({"name":"Player","club":"Player","wage":"Wage p/w"})");

  // Override sources are not normalised: "wage p/w" differs from the header only in case and is
  // refused. A null source is refused as well, and is printed without quotes.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"wage": "wage p/w"})", "The mapping source 'wage p/w' of the field wage is not among the export's headers."},
      {R"({"age": null})", "The mapping source null of the field age is not among the export's headers."},
  };
  for (const auto& [overrides, message] : bad) {
    const Json o = J(overrides);
    try {
      core::propose_mapping(headers, &o);
      // Reached only when nothing was thrown. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << overrides;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(MapRows, ProjectsAndCleansInMappingOrder) {
  CompactTable rows({"Player", "Wage", "Apps", "Note"});
  rows.append_json_row(J(R"({"Player": " Ana ", "Wage": "£1,2K", "Apps": "12", "Note": "x"})"));
  rows.append_json_row(J(R"({"Player": "Bo", "Wage": null, "Apps": "n/a"})"));
  // "Gone" is no column of the table, yet age must still appear in the result, filled with nulls.
  // "Note" has no field and disappears. Column order comes from the mapping, which is why
  // appearances stands before wage here.
  const Json mapping = J(R"({"name": "Player", "appearances": "Apps", "wage": "Wage", "age": "Gone"})");
  const CompactTable mapped = core::map_rows(rows, mapping);
  EXPECT_EQ(mapped.columns(), (std::vector<std::string>{"name", "appearances", "wage", "age"}));
  EXPECT_EQ(rows_json(mapped), J(R"([{"name": "Ana", "appearances": 12, "wage": 1200, "age": null},
                                    {"name": "Bo", "appearances": null, "wage": null, "age": null}])"));
}

// GoogleTest builds a new fixture object for each test, so tests do not see one another's files.
class TableFiles : public ::testing::Test {
 protected:
  // Some loops pass the same name for several cases, so write_text has to replace the earlier
  // content.
  fs::path file(const std::string& name, const std::string& text) {
    write_text(dir / name, text);
    return dir / name;
  }
  ScratchDir dir;
};

TEST_F(TableFiles, CsvDialectsAreDetected) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The last three files keep unquoted commas inside their cells. In "Ana;Tamsel, FC;1,5" there
  // are two commas and two semicolons, so counting separators on that line alone could not settle
  // the dialect. The files also vary in byte-order mark, line ending, extension case, a blank line
  // and a missing final newline.
  const Case cases[] = {
      {"comma.csv", "Name,Club,Wage\r\nAna,\"Tamsel, FC\",\"1,5\"\r\nBo,Porto,2\r\n"},
      {"semicolon.csv", "\xEF\xBB\xBFName;Club;Wage\nAna;Tamsel, FC;1,5\nBo;Porto;2\n"},
      {"tab.CSV", "Name\tClub\tWage\nAna\tTamsel, FC\t1,5\nBo\tPorto\t2"},
      {"bar.csv", "Name|Club|Wage\n\nAna|Tamsel, FC|1,5\nBo|Porto|2\n"},
  };
  for (const auto& c : cases) {
    const auto t = core::read_table(file(c.name, c.text));
    EXPECT_EQ(t.headers, (std::vector<std::string>{"Name", "Club", "Wage"})) << c.name;
    // Wage stays the text "1,5": reading a table does not clean values, that is left to map_rows.
    EXPECT_EQ(rows_json(t.rows), J(R"([{"Name": "Ana", "Club": "Tamsel, FC", "Wage": "1,5"},
                                       {"Name": "Bo", "Club": "Porto", "Wage": "2"}])"))
        << c.name;
  }
}

TEST_F(TableFiles, CsvRecordsOfOtherLengthsAndQuotedLineBreaks) {
  const auto t = core::read_table(file("ragged.csv", "A,B,C\n1,\"two\nlines\",3,extra\n4\n\"\"\"q\"\"\",,\n"));
  // A cell that is present but empty reads as "", while a cell the record never reached reads as
  // null. Cells beyond the header are dropped, and doubled quotes inside a quoted cell become one.
  EXPECT_EQ(rows_json(t.rows), J(R"([{"A": "1", "B": "two\nlines", "C": "3"},
                                     {"A": "4", "B": null, "C": null},
                                     {"A": "\"q\"", "B": "", "C": ""}])"));
  // A repeated header name is one column: the last cell present, or null when the record stops short.
  const auto repeated = core::read_table(file("repeated.csv", "A,B,A\n1,2,3\n4,5\n"));
  EXPECT_EQ(repeated.headers, (std::vector<std::string>{"A", "B"}));
  // In "1,2,3" the second A overwrites the first, giving 3. In "4,5" the third cell is absent, so
  // A is null even though the first cell held 4.
  EXPECT_EQ(rows_json(repeated.rows), J(R"([{"A": "3", "B": "2"}, {"A": null, "B": "5"}])"));
  const auto header_only = core::read_table(file("empty.csv", "A;B\n"));
  // Without data rows the headers come back empty too, so callers cannot tell a header-only file
  // from an empty one by them.
  EXPECT_TRUE(header_only.headers.empty());
  EXPECT_EQ(header_only.rows.size(), 0u);
  const auto nothing = core::read_table(file("nothing.csv", ""));
  EXPECT_TRUE(nothing.headers.empty());
}

// The mapped export streamed from a comma-separated file must be the bytes the whole table gives.
TEST_F(TableFiles, MappedExportWritesWhatTheWholeTableGives) {
  // The pound sign is a separate literal because a hex escape would otherwise swallow the digit
  // after it. The cases cover what a streaming reader could treat differently from the whole-table
  // one: stray carriage returns, repeated headers with short records, text after a closing quote,
  // a quote left open at the end, and numbers such as 1e400 that do not fit a double.
  const std::pair<const char*, std::string> cases[] = {
      {"cleaned.csv", "\xEF\xBB\xBFPlayer,Club,Age,Wage,Goals/90\r\n Ana ,\"Tamsel, FC\",21,\"\xC2\xA3" "1,2K\",0.45\r\n"
                      "Bo,Rook,n/a,300,\"1,5\"\r\nCy,,-0,1e400,.5\r\n"},
      {"repeated_short.csv", "Name,Age,Name,Age\nA,1,B,2\nC,3,D\nE\n"},
      {"blank_lines.csv", "\r\n\nName,Age\n\nx,2\r\r\nZ,3e2\n"},
      {"one_column.csv", "Name,Foo\n,x\nAna,y\n\"\",z\n"},
      {"nothing_mapped.csv", "Foo,Bar\nx,y\n"},
      {"quoted.csv", "\"Name\",\"Club\"\n\"A \"\"q\"\" b\",\"x\ny\"\n\"ab\"cd,e\"f\n\"open,zz"},
      {"extra_fields.csv", "Name,Age,\nA,1,\nB,2,extra,more"},
      {"semicolon.csv", "Name;Club;Age\nAna;X, Y;1,5\nBo;Z;2\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = file(name, text);
    const core::TableFile table = core::read_table(path);
    const Json expected_mapping = core::propose_mapping(table.headers);
    Json mapping;
    // The callback returns a reference, so the mapping is stored in a variable that outlives the
    // call. The explicit return type matters: without it the lambda would return a copy.
    const core::MappedExport mapped = core::map_export(path, [&](const std::vector<std::string>& headers) -> const Json& {
      mapping = core::propose_mapping(headers);
      return mapping;
    });
    EXPECT_EQ(mapped.headers, table.headers);
    EXPECT_EQ(mapping, expected_mapping);
    EXPECT_EQ(mapped.rows, table.rows.size());
    // The reference result takes the long way: whole table, map_rows, then csv_text. Any
    // difference in cleaning, quoting or column order shows up in this comparison.
    EXPECT_EQ(mapped.csv, csv_text(core::map_rows(table.rows, expected_mapping)));
  }
  // A file without rows says so before the mapping's own fault.
  const auto refuse = [](const std::vector<std::string>&) -> const Json& { throw ValueError("bad mapping"); };
  // The callback throws whatever headers it gets, so the first file can only report missing rows
  // if that error takes precedence. The blank line after its header does not count as a row.
  for (const auto& [name, text, message] :
       {std::tuple{"header_only.csv", "Name,Age\n\n", "The source file contains no player rows."},
        std::tuple{"rows.csv", "Name,Age\nA,1\n", "bad mapping"}}) {
    try {
      core::map_export(file(name, text), refuse);
      ADD_FAILURE() << name;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message) << name;
    }
  }
}

TEST_F(TableFiles, UnsupportedOrUndecodableFilesFail) {
  try {
    core::read_table(file("players.xlsx", "x"));
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Supported files are CSV, HTML and HTM.");
  }
  // The byte E9 followed by a line break is not valid UTF-8, so the file is refused instead of
  // being read with a damaged name.
  EXPECT_THROW(core::read_table(file("latin1.csv", "Name\nJos\xE9\n")), ValueError);
  EXPECT_THROW(core::read_table(dir / "missing.csv"), FileNotFoundError);
}

TEST_F(TableFiles, HtmlTakesTheLargestTableAndDecodesText) {
  // The commented-out table has three rows, as many as the one expected, so it must not be
  // considered. The link's quoted attribute contains ">", which must not end the tag, and the
  // "<td>" inside the script must not open a cell.
  const std::string html = R"(<!DOCTYPE html><html><body>
    <table><tr><td>layout only</td></tr></table>
    <!-- <table><tr><td>commented</td></tr><tr><td>out</td></tr><tr><td>x</td></tr></table> -->
    <TABLE class="data">
      <TR><TH> Name </TH><th>Club</th><th></th></TR>
      <tr><td><a href="/p?id=1&amp;x=>">Jos&eacute;
            &amp; Co</a></td><td>Caf&#233; &#x41;C&nbsp;</td><td>1<script>var a = "<td>";</script></td><td>dropped</td></tr>
      <tr><td>Bo &ampx &notit; &copy &hellip;</td></tr>
    </TABLE>
    <table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>
  </body></html>)";
  const auto t = core::read_table(file("page.HTML", html));
  EXPECT_EQ(t.headers, (std::vector<std::string>{"Name", "Club", "column_3"}));
  // The blank header is named after its position, column_3, and the fourth cell is dropped for
  // lack of a header. Line breaks inside a cell shrink to one space. Older entities work without a
  // semicolon, so "&ampx" gives "&x" and "&notit;" gives "¬it;". Cells missing from a short HTML
  // row are "", unlike the null of a short CSV record.
  EXPECT_EQ(rows_json(t.rows),
            J(R"([{"Name": "José & Co", "Club": "Café AC", "column_3": "1"},
                  {"Name": "Bo &x ¬it; © …", "Club": "", "column_3": ""}])"));
}

TEST_F(TableFiles, HtmlWithoutADataRowFails) {
  // A header alone, no table, and a single unclosed row share one message, because a usable table
  // needs at least two rows.
  const std::string pages[] = {
      "<table><tr><th>Name</th><th>Club</th></tr></table>",
      "<p>no tables</p>",
      "<table><tr><td>open table never closed, one row",
  };
  for (const auto& page : pages) {
    try {
      core::read_table(file("p.htm", page));
      ADD_FAILURE() << page;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "The HTML file holds no table with a header row and data rows.");
    }
  }
}

std::string times(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Hostile pages of 1-2 MB: each ends in the export's rows or the missing-table error, in a child
// limited to 1 GiB and 20 seconds of CPU (the old reader took a minute on the script tags).
TEST_F(TableFiles, HostileHtmlEndsInRowsOrAClearErrorWithinFixedLimits) {
  const std::string table = "<table><tr><th>Name</th></tr><tr><td>Ada</td></tr></table>";
  struct Case {
    const char* name;
    std::string page;
    const char* rows;  // the text handed back: the data rows' names, or the error
  };
  // Some cases below keep a pointer into this string, so it has to be declared before them and
  // stay unchanged.
  const std::string missing = "The HTML file holds no table with a header row and data rows.";
  // An open style tag or comment swallows the rest of the page, including the good table, so those
  // cases expect the error. In the nested case the outer tables have one row apiece and cannot
  // qualify, which leaves the innermost one. The open attribute quote comes after the good table,
  // which has been read by then.
  const Case cases[] = {
      {"script tags", times("<script>var t = '<td>';</script>", 60000) + table, "Ada"},
      {"style tags left open", times("<style>", 290000) + table, missing.c_str()},
      {"nested tables", times("<table><tr><td>x", 100000) + table, "Ada"},
      {"unclosed formatting tags", "<div>" + times("<b><i>x", 200000) + table, "Ada"},
      {"nested sections", times("<div><span>", 200000) + table, "Ada"},
      {"one tag of many attributes", "<p " + times("a b=1 ", 200000) + ">" + table, "Ada"},
      {"an unterminated attribute quote", table + "<td title=\"" + std::string(1 << 20, 'x'), "Ada"},
      {"an unterminated comment", "<!--" + times("<table><tr><td>", 100000) + table, missing.c_str()},
      {"many cells in one row", "<table><tr><th>Name" + times("<td>", 300000) + "<tr><td>Ada</table>", "Ada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file("hostile.html", c.page);
    // The child hands back text only, so the names are joined with commas; an unexpected extra row
    // would change the string.
    testing::ChildOutcome r = testing::run_limited(
        [&] {
          const auto t = core::read_table(path);
          std::string names;
          for (size_t i = 0; i < t.rows.size(); ++i) {
            if (i) names += ',';
            names += t.rows.at(i, 0).text();
          }
          return names;
        },
        {uint64_t{1} << 30, 20});
    // Either ending is accepted here; the text comparison after it decides which one the case
    // wanted. A child that ends in neither way fails with its text shown.
    EXPECT_TRUE(r.ok() || r.clear_error()) << r.text;
    EXPECT_EQ(r.text, c.rows);
  }
}

TEST(TableParser, FollowsTheCursorRules) {
  struct Case {
    const char* html;
    Json tables;
  };
  // Text on either side of a nested table is joined with a space ("x y"), but a script or style
  // leaves no gap ("12"). A self-closed cell still counts as an empty cell, a "<" followed by a
  // space is plain text, and rows keep their own length without padding.
  const Case cases[] = {
      // Optional end tags are implied, as a browser does.
      {"<table><tr><td>a<td>b</td></tr></table>", J(R"([[["a", "b"]]])")},
      {"<table><thead><tr><th>h1<th>h2<tbody><tr><td>a<td>b<tr><td>c</table>",
       J(R"([[["h1", "h2"], ["a", "b"], ["c"]]])")},
      // A table left open is closed by the end of the document.
      {"<table><tr><td>a</td></tr><tr><td>b", J(R"([[["a"], ["b"]]])")},
      // A table nested in a cell is a table of its own, listed first; the outer cell keeps its text.
      {"<table><tr><td>x<table><tr><td>in</td></tr></table>y</td></tr></table>", J(R"([[["in"]], [["x y"]]])")},
      // Cells and rows without a table are dropped; scripts and styles are no cell text.
      {"<td>stray</td><tr><td>no table</td></tr><table><tr><td>ok</td></tr></table>", J(R"([[["ok"]]])")},
      {"<table><tr><td>1<script>var a = '<td>';</script><style>td{}</style>2</td></tr></table>",
       J(R"([[["12"]]])")},
      {"<table><tr><td/><th>\n a \t b </th></tr></table>", J(R"([[["", "a b"]]])")},
      {"<table><tr><td>1 < 2 &lt; 3</td></tr></table>", J(R"([[["1 < 2 < 3"]]])")},
  };
  for (const auto& c : cases) {
    // A new parser is needed per case, since tables found by feed are collected in the object. No
    // closing call follows feed, so tables() itself must account for a table still open.
    core::TableParser p;
    p.feed(c.html);
    EXPECT_EQ(Json(p.tables()), c.tables) << c.html;
  }
}

// A number column's texts: plain numbers and the ones that need cleaning first read alike.
TEST_F(TableFiles, NumberColumnTextsReadAsNumbersOrStayText) {
  // "1e999" is too large for a double and stays text, while "9e18" fits a signed 64-bit integer
  // and becomes one. A lone "-" is a placeholder and turns null, but a lone "+" is ordinary text.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"12", 12},       {"-0.5", -0.5},  {"1e3", 1000},    {"+7", 7},         {"1.0", 1},
      {"007", 7},       {".5", 0.5},     {"-0", 0},        {"12 ", 12},       {"1,5", 1.5},
      {"2k", 2000},     {"-", nullptr},  {"e", "e"},       {"1-2", "1-2"},    {"1e999", "1e999"},
      {"1.", 1},        {"+", "+"},      {"3.25e-1", 0.325}, {"9e18", int64_t{9000000000000000000}}, {"12%", 12}};
  std::string text = "name,wage\n";
  // Quoting keeps "1,5" in one cell; unquoted, its comma would start a new one.
  for (const auto& [raw, want] : cases) text += std::string("p,\"") + raw + "\"\n";
  write_text(dir / "numbers.csv", text);
  const CompactTable back = core::rows_from_csv(dir / "numbers.csv");
  ASSERT_EQ(back.size(), cases.size());
  for (size_t r = 0; r < cases.size(); ++r) {
    const Json got = back.at(r, 1).to_json();
    EXPECT_EQ(got, cases[r].second) << cases[r].first;
    // Needed because 1 and 1.0 compare equal in JSON. Signed and unsigned integers both pass this
    // check.
    EXPECT_EQ(got.is_number_integer(), cases[r].second.is_number_integer()) << cases[r].first;
  }
}

TEST_F(TableFiles, SavedCsvReadsBackTyped) {
  const std::vector<Json> rows = {
      J(R"({"player_id": 7, "name": "Ana", "performance_score": 61.5, "value_breakdown": {"base": 1, "é": [1, 2]},
            "missing_fields": ["xg_per90"], "note": "007", "club": "", "flag": true})"),
      J(R"({"player_id": 8, "name": "Unknown", "wage": 2.0, "fit_score": "12,5", "role_score": "12,5", "odd_breakdown": "not json",
            "tactical_fit": "good"})"),
  };
  // The nested directory does not exist yet, so saving has to create it.
  const fs::path path = dir / "nested" / "out.csv";
  core::save_csv(path, rows);
  const std::string bytes = testing::read_text(path);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // The breakdown is stored as JSON inside a quoted cell: its quotes are doubled, and "é" is
  // written as it is and not as an escape.
  EXPECT_NE(bytes.find("{\"\"base\"\": 1, \"\"é\"\": [1, 2]}"), std::string::npos);

  const CompactTable back = core::rows_from_csv(path);
  // Columns are the union of the rows' keys in order of first appearance: eight from the first
  // row, then the five that only the second one has.
  EXPECT_EQ(back.columns(),
            (std::vector<std::string>{"player_id", "name", "performance_score", "value_breakdown", "missing_fields",
                                      "note", "club", "flag", "wage", "fit_score", "role_score", "odd_breakdown",
                                      "tactical_fit"}));
  // Types are recovered from column names and text, so not everything survives. The boolean
  // returns as the text "True", while "" and "Unknown" return as null. "12,5" becomes 12.5 under
  // fit_score but stays text under role_score, "007" stays text under note, and a breakdown that
  // is not JSON keeps its text.
  EXPECT_EQ(rows_json(back),
            J(R"([{"player_id": 7, "name": "Ana", "performance_score": 61.5, "value_breakdown": {"base": 1, "é": [1, 2]},
                   "missing_fields": ["xg_per90"], "note": "007", "club": null, "flag": "True", "wage": null,
                   "fit_score": null, "role_score": null, "odd_breakdown": null, "tactical_fit": null},
                  {"player_id": 8, "name": null, "performance_score": null, "value_breakdown": null,
                   "missing_fields": null, "note": null, "club": null, "flag": null, "wage": 2,
                   "fit_score": 12.5, "role_score": "12,5", "odd_breakdown": "not json", "tactical_fit": "good"}])"));

  CompactTable table({"name", "wage"});
  table.append_json_row(J(R"({"name": "Bo", "wage": 3})"));
  table.append_json_row(J(R"({"name": " Cy ", "wage": " 4 "})"));  // cleaned texts replace the read ones
  core::save_csv(dir / "t.csv", table);
  EXPECT_EQ(rows_json(core::rows_from_csv(dir / "t.csv")),
            J(R"([{"name": "Bo", "wage": 3}, {"name": "Cy", "wage": 4}])"));
  write_text(dir / "doc.json", "{\"b\": [1, 2.5, \"é\"], \"a\": null}");
  // The dump shows that key order survives loading: "b" stays ahead of "a".
  EXPECT_EQ(core::load_json(dir / "doc.json").dump(), R"({"b":[1,2.5,"é"],"a":null})");
  EXPECT_THROW(core::load_json(dir / "missing.json"), FileNotFoundError);
}

// A big file is read a slice of rows at a time: every row reads as it would alone, whichever slice it is
// in, with cells spanning lines, blank lines, short records and the byte-order mark.
TEST_F(TableFiles, BigFileReadsEveryRowWholeAcrossSlices) {
  std::string text = "\xEF\xBB\xBFname,wage,note\n";
  const size_t n = 5000;
  // Three record shapes alternate. Row 3 has a quoted wage and a note over two lines, row 4 stops
  // after the wage, and row 5 has an empty wage, the note "x" and a cell beyond the header. Blank
  // lines come before rows 0, 997, 1994 and so on.
  for (size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    if (i % 997 == 0) text += '\n';  // blank lines are no rows
    text.append("p").append(id);
    if (i % 3 == 0) text.append(",\"").append(id).append("\",\"two\nlines, ").append(id).append("\"\n");
    else if (i % 3 == 1) text.append(",").append(id).append("\n");  // short: note null
    else text.append(",,x,beyond the header\r\n");
  }
  write_text(dir / "big.csv", text);
  const CompactTable back = core::rows_from_csv(dir / "big.csv");
  ASSERT_EQ(back.columns(), (std::vector<std::string>{"name", "wage", "note"}));
  ASSERT_EQ(back.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const Json row = back.row_json(i);
    const std::string id = std::to_string(i);
    // A braced list of pairs that start with a string becomes a JSON object, not an array.
    Json want = {{"name", "p" + id}, {"wage", i}, {"note", nullptr}};
    if (i % 3 == 0) want["note"] = "two\nlines, " + id;
    if (i % 3 == 2) want["wage"] = nullptr, want["note"] = "x";
    // Fatal, so that one shifted row does not report thousands of failures after it.
    ASSERT_EQ(row, want) << "row " << i;
  }
}

TEST(Percentile, MidRankWithEqualsHalfCounted) {
  const std::vector<double> cohort = {3, 2, 1, 2};
  const std::vector<double> sorted = {1, 2, 2, 3};
  struct Case {
    double value;
    bool higher;
    double expected;
  };
  // The result is (values below + half the equal ones) / count * 100. For 2 in {1, 2, 2, 3} that
  // is (1 + 1) / 4, or 50; for 3 it is 3.5 / 4, or 87.5. When lower is better the result is
  // mirrored, 100 - 87.5 = 12.5.
  const Case cases[] = {{2, true, 50.0}, {3, true, 87.5}, {3, false, 12.5}, {1, true, 12.5},
                        {0, true, 0.0},  {9, true, 100.0}, {2.5, true, 75.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(core::percentile_sorted(sorted, c.value, c.higher), c.expected) << c.value;
    EXPECT_DOUBLE_EQ(core::percentile(cohort, c.value, c.higher), c.expected) << c.value;
  }
  // An empty cohort gives the neutral middle value, which also avoids dividing by zero.
  EXPECT_DOUBLE_EQ(core::percentile({}, 5), 50.0);
  EXPECT_DOUBLE_EQ(core::percentile_sorted({}, 5, false), 50.0);
}

TEST(ValueHelpers, FirstPresentNumericAndClamp) {
  // Only null, "" and absent keys count as missing. Blank text, 0 and false are real values, so a
  // plain truth test would not do in first_present.
  const Json row = J(R"({"a": null, "b": "", "c": "  ", "d": 0, "e": false})");
  EXPECT_EQ(core::first_present(row, {"a", "b", "c"}), "  ");
  EXPECT_EQ(core::first_present(row, {"b", "d"}), 0);
  EXPECT_EQ(core::first_present(row, {"e"}), false);
  EXPECT_TRUE(core::first_present(row, {"a", "b", "zz"}).is_null());

  const std::pair<Json, std::optional<double>> cases[] = {
      {"1,250", 1250.0}, {" 3e2 ", 300.0}, {"-0.5", -0.5},     {5, 5.0},
      {2.5, 2.5},        {true, std::nullopt}, {nullptr, std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt}, {"inf", std::nullopt}, {J("[1]"), std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(core::numeric(in), out) << in.dump();
    // is_num has to agree with numeric, so that a value it accepts yields a number. Booleans and
    // "inf" are refused by both.
    EXPECT_EQ(core::is_num(in), out.has_value()) << in.dump();
  }
  CompactTable t({"x"});
  t.append_json_row(J(R"({"x": "1,5e1"})"));
  // "1,5e1" turns into "15e1", which is 150; taking the comma as a decimal mark, as clean_value
  // does for "12,5", would give 15.
  EXPECT_EQ(core::numeric(t.at(0, 0)), 150.0);  // commas go before parsing

  // Called with the value alone, clamp limits it to the range 0 to 100.
  EXPECT_EQ(core::clamp(-5), 0.0);
  EXPECT_EQ(core::clamp(150), 100.0);
  EXPECT_EQ(core::clamp(42.5), 42.5);
}

}  // namespace
}  // namespace fmk
