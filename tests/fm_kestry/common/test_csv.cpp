// The CSV writer and reader against Python's csv module (data/gen_csv.py).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/csv_spans.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;

fs::path data_dir() { return testing::source_dir() / "tests/fm_kestry/common/data"; }

std::vector<Json> json_rows(const std::string& file) {
  const Json doc = parse_json(testing::read_text(data_dir() / file));
  return std::vector<Json>(doc.begin(), doc.end());
}

CompactTable as_table(const std::vector<Json>& rows) {
  CompactTable t(union_columns(rows));
  for (const auto& r : rows) t.append_json_row(r);
  return t;
}

Json table_rows(const CompactTable& t) {
  Json rows = Json::array();
  for (size_t r = 0; r < t.size(); ++r) rows.push_back(t.row_json(r));
  return rows;
}

TEST(CsvWriter, MatchesPythonByteForByte) {
  for (const char* name : {"csv_rows", "csv_one_column"}) {
    SCOPED_TRACE(name);
    const auto rows = json_rows(std::string(name) + ".json");
    const std::string want = testing::read_text(data_dir() / (std::string(name) + ".csv"));
    EXPECT_EQ(csv_text(union_columns(rows), rows), want);
    EXPECT_EQ(csv_text(as_table(rows)), want);
  }
}

TEST(CsvWriter, ColumnsAndCellsFollowTheConvention) {
  const std::vector<Json> rows = {Json{{"b", 1}, {"a", true}}, Json{{"c", nullptr}, {"a", 2.0}}};
  EXPECT_EQ(union_columns(rows), (std::vector<std::string>{"b", "a", "c"}));
  // Explicit columns: a row's other keys are left out, absent ones are empty.
  EXPECT_EQ(csv_text({"a", "z"}, rows), "\xEF\xBB\xBF" "a,z\r\nTrue,\r\n2.0,\r\n");

  std::string cell;
  append_cell_text(cell, Json{{"x", std::nan("")}});
  EXPECT_EQ(cell, "{\"x\": null}");  // never NaN inside JSON
  cell.clear();
  append_cell_text(cell, Json(std::nan("")));
  EXPECT_EQ(cell, "nan");  // a bare float cell is Python's str
}

TEST(CsvWriter, MalformedTextBecomesReplacementCharactersSoTheFileReadsBack) {
  // A name cut inside a multi-byte letter, as a damaged save can hold it.
  const std::vector<Json> rows = {Json{{"name", std::string("\xC3. Demir")}}, Json{{"name", "\xED\xA0\x80x"}}};
  const std::string text = csv_text(union_columns(rows), rows);
  EXPECT_EQ(text, "\xEF\xBB\xBF" "name\r\n\xEF\xBF\xBD. Demir\r\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\r\n");
  EXPECT_EQ(csv_text(as_table(rows)), text);
  EXPECT_EQ(parse_csv(text).size(), 2u);
}

// A cell's field made in place is the field of its text, for every kind of cell the fixtures hold.
TEST(CsvWriter, CellFieldMadeInPlaceIsTheFieldOfItsText) {
  std::vector<Json> rows = json_rows("csv_rows.json");
  rows.push_back(Json{{"name", std::string("\xC3, Demir")}, {"list", Json::array({"a,b", 1})}});
  // Maps and lists that always need their quotes, written with every quote doubled as they are made:
  // keys JSON escapes, small integers packed, a one-item list of a quoted text, a list of a map.
  rows.push_back(Json{{"name", "x"},
                      {"list", Json::array({Json{{"k\"ey\\", std::string("v\x01\xC3\xA9")}}, Json::array()})},
                      {"attrs", Json{{"pace", 12}, {"flair", -3}, {"wage", 70000}, {"ratio", 0.5}}},
                      {"one", Json::array({"say \"hi\""})},
                      {"m", Json{{"t\tab", Json::array({1, Json{{"d", "e,f"}}})}}}});
  // Rows sharing a map's keys, and a map of the same keys in another order, written as whole rows.
  rows.push_back(Json{{"attrs", Json{{"pace", 7}, {"flair", 1}, {"wage", 5}, {"ratio", 1.5}}},
                      {"m", Json{{"t\tab", Json::array({Json{{"d", "g"}}, Json{{"q\"", 2}}})}}}});
  rows.push_back(Json{{"attrs", Json{{"flair", 2}, {"pace", 9}}}, {"m", Json{{"d", 3}}}});
  const CompactTable t = as_table(rows);
  for (size_t r = 0; r < t.size(); ++r) {
    for (size_t c = 0; c < t.ncols(); ++c) {
      std::string text, want, got = "x";
      append_cell_text(text, t.at(r, c));
      append_csv_field(want, text);
      append_csv_cell(got, t.at(r, c));
      EXPECT_EQ(got, "x" + want) << r << "," << c;
    }
  }
  EXPECT_EQ(csv_text(t), csv_text(union_columns(rows), rows));
}

TEST(CsvReader, MatchesPythonDictReader) {
  const Json cases = parse_json(testing::read_text(data_dir() / "csv_reader_cases.json"));
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    const std::string text = c["text"].get<std::string>();
    const Json& want = c["rows"];
    EXPECT_EQ(table_rows(parse_csv(text, CsvCells::TextAlways)), want);

    Json want_nulls = want;
    for (auto& row : want_nulls) {
      for (auto& v : row) {
        if (v == "") v = nullptr;
      }
    }
    EXPECT_EQ(table_rows(parse_csv(text, CsvCells::NullForEmpty)), want_nulls);
  }
}

// A cell that repeats the text above it shares that text; each cell still reads back its own field,
// whether the next one is the same, a prefix, longer, empty, missing (a short record) or a repeated name.
TEST(CsvReader, RepeatedTextsReadBackAsTheirOwnFields) {
  const std::string text =
      "a,b,a\r\nok,x,ok\r\nok,y,ok\r\no,x,okay\r\nokay,,\r\n,\"x\"\r\nok\r\nok,\"x,y\",ok\r\n";
  EXPECT_EQ(table_rows(parse_csv(text, CsvCells::TextAlways)), parse_json(R"([
    {"a": "ok", "b": "x"}, {"a": "ok", "b": "y"}, {"a": "okay", "b": "x"}, {"a": "", "b": ""},
    {"a": null, "b": "x"}, {"a": null, "b": null}, {"a": "ok", "b": "x,y"}])"));
  EXPECT_EQ(table_rows(parse_csv(text, CsvCells::NullForEmpty)), parse_json(R"([
    {"a": "ok", "b": "x"}, {"a": "ok", "b": "y"}, {"a": "okay", "b": "x"}, {"a": null, "b": null},
    {"a": null, "b": "x"}, {"a": null, "b": null}, {"a": "ok", "b": "x,y"}])"));
}

// A column left out is passed over without its text being made: whatever its field holds (quotes,
// doubled quotes, line breaks, text after a closing quote, a quote never closed), the kept cells are
// those of the whole parse.
TEST(CsvReader, LeavingAColumnOutKeepsTheOtherCells) {
  const Json cases = parse_json(testing::read_text(data_dir() / "csv_reader_cases.json"));
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c["text"].get<std::string>());
  texts.push_back("a,b,c\r\n1,\"x \"\"q\"\" \r\n y\"tail,3\r\n4,\"\",6\r\n7,\"open");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const CompactTable whole = parse_csv(text, CsvCells::TextAlways);
    if (whole.ncols() < 2) continue;  // a table of no columns holds no rows
    for (const std::string& left_out : whole.columns()) {
      const CompactTable part = parse_csv_columns(
          text, CsvCells::TextAlways, [&](std::string_view c) { return c != left_out; }, {});
      ASSERT_EQ(part.size(), whole.size());
      for (size_t r = 0; r < whole.size(); ++r) {
        Json want = whole.row_json(r);
        want.erase(left_out);
        EXPECT_EQ(part.row_json(r), want);
      }
    }
  }
}

// Keeping one column alone, the fields after it are passed over a record at a time, whatever the rest
// holds (quotes, a lone CR, CR LF, no line end at the end, blank lines): the kept cells are those of
// the whole parse, and the record texts given back, put one after another, parse to the same rows.
TEST(CsvReader, KeepingOneColumnAndGivingBackRecords) {
  const Json cases = parse_json(testing::read_text(data_dir() / "csv_reader_cases.json"));
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c["text"].get<std::string>());
  for (const char* extra : {"a,b,c\r\n1,2,\"x,\ny\"\r\n4,5,6", "a,b,c\n1,2,3\r4,5,6\n\n7,8\n", "a,b,c\r\n1,2,3\r\r\n4,5\"q\",6\n",
                            "\xEF\xBB\xBF" "a,b,c\n1,2,3,4,5\n",
                            "a,b,c\n1,x\"y,\"p\nq\"\n2,\"z\"w\"v,3\n,,\r\n\"\",\"\"\"\",\"\r\"",
                            // Long fields, so that quotes and line ends fall at every place of an eight-byte word.
                            "a,b,c\n1,abcdefg\"hij,klmnopqrstu\"\n2,abcdefghijklm,\"nop,\nqrs\"\"tuvwxyz\"after,tail\r\n"
                            "3,,\"\",\"12345678\"9,\"\r\n\"\r4,abcdefghijklmnopqrstuvwxyz0123456789\"\"\"\"\n5"})
    texts.emplace_back(extra);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const CompactTable whole = parse_csv(text, CsvCells::TextAlways);
    for (const std::string& kept : whole.columns()) {
      std::vector<std::string_view> records;
      const CompactTable part = parse_csv_columns(
          text, CsvCells::TextAlways, [&](std::string_view c) { return c == kept; }, {}, &records);
      ASSERT_EQ(part.size(), whole.size());
      for (size_t r = 0; r < whole.size(); ++r) EXPECT_EQ(part.at(r, 0).to_json(), whole.row_json(r)[kept]);
      ASSERT_EQ(records.size(), whole.size() + 1);
      std::string again;
      for (std::string_view record : records) again += record;
      const CompactTable reparsed = parse_csv(again, CsvCells::TextAlways);
      ASSERT_EQ(reparsed.size(), whole.size());
      for (size_t r = 0; r < whole.size(); ++r) EXPECT_EQ(reparsed.row_json(r), whole.row_json(r));
    }
  }
}

// A row filter keeps exactly the rows of the whole parse whose key cell is one of the values, whatever
// the other fields hold (quotes, line breaks, short records, blank lines), counts every row read, and
// gives back the records of the rows it keeps.
TEST(CsvReader, RowFilterKeepsTheRowsOfTheWholeParseWithAKeyValue) {
  const Json cases = parse_json(testing::read_text(data_dir() / "csv_reader_cases.json"));
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c["text"].get<std::string>());
  for (const char* extra : {"a,b,c\r\n1,\"x,\ny\",3\r\n\r\n4,5,6\r\n1,\"\"\"q\",7\n1", "k,v\n\"a,b\",1\na,2\nb,3\n\"a,b\",4"})
    texts.emplace_back(extra);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const CompactTable whole = parse_csv(text, CsvCells::TextAlways);
    for (const std::string& key : whole.columns()) {
      for (size_t pick = 0; pick < whole.size(); ++pick) {
        const CellView v = whole.at(pick, key);
        if (v.is_null() || v.text().empty()) continue;
        std::vector<Json> want;
        for (size_t r = 0; r < whole.size(); ++r)
          if (const CellView c = whole.at(r, key); !c.is_null() && c.text() == v.text()) want.push_back(whole.row_json(r));
        size_t read = 99;
        const CsvRowFilter filter{{{key, {std::string(v.text()), "no such value"}}}, &read};
        std::vector<std::string_view> records;
        const CompactTable part = parse_csv_columns(text, CsvCells::TextAlways, {}, {}, &records, &filter);
        EXPECT_EQ(read, whole.size());
        ASSERT_EQ(part.size(), want.size());
        for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(part.row_json(r), want[r]);
        std::string again;
        for (std::string_view record : records) again += record;
        EXPECT_EQ(parse_csv(again, CsvCells::TextAlways).size(), want.size());
      }
    }
  }
}

TEST(CsvReader, RowFilterKeysAndColumns) {
  testing::ScratchDir dir;
  const fs::path path = dir / "rows.csv";
  // The last rows' team: white space (a space and an ideographic space), then text within spaces.
  testing::write_text(path, "\xEF\xBB\xBF" "team,comp,x,team\r\n9,L1,a,1\r\n1,L2,b,2\r\n3,L1,c,\r\n4\r\n"
                            "5,L3,d,\" \xE3\x80\x80\"\r\n6,L3,e, y \r\n");
  struct Case {
    const char* name;
    std::vector<CsvRowFilter::Key> keys;
    std::vector<std::string> want_x;
  };
  const std::vector<Case> cases = {
      {"a repeated key name is read at its last occurrence", {{"team", {"1", "9"}}}, {"a"}},
      {"a row is kept when any key matches", {{"team", {"2"}}, {"comp", {"L1"}}}, {"a", "b", "c"}},
      {"an empty or missing cell matches no value", {{"team", {""}}, {"comp", {""}}}, {}},
      {"a key column the header lacks matches no row", {{"absent", {"1"}}}, {}},
      {"no key keeps no row", {}, {}},
      {"a blank key keeps the rows whose cell is empty, white space or missing", {{"team", {}, true}}, {"c", "", "d"}},
      {"a blank key keeps its values' rows too", {{"team", {"1"}, true}}, {"a", "c", "", "d"}},
      {"a blank key column the header lacks keeps every row", {{"absent", {}, true}}, {"a", "b", "c", "", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t read = 0;
    const CsvRowFilter filter{c.keys, &read};
    // The key columns need not be among the columns kept.
    const CompactTable t = read_csv_columns(path, {"x"}, CsvCells::NullForEmpty, &filter);
    EXPECT_EQ(read, 6u);
    ASSERT_EQ(t.size(), c.want_x.size());
    for (size_t r = 0; r < t.size(); ++r) EXPECT_EQ(t.at(r, "x").text(), c.want_x[r]);
  }
}

// A file read again unchanged is not checked for UTF-8 again; a file put in its place is, whatever its size.
TEST(CsvReader, AFileReplacedIsCheckedAgain) {
  testing::ScratchDir dir;
  const fs::path path = dir / "t.csv";
  for (const char* replacement : {"a,b\r\n1,\xff\r\n", "a,b\r\n1,2,\xff\xfe\r\n"}) {
    SCOPED_TRACE(replacement);
    atomic_write(path, "a,b\r\n1,2\r\n");
    EXPECT_EQ(read_csv(path).size(), 1u);
    EXPECT_EQ(read_csv_columns(path, {"b"}).size(), 1u);
    atomic_write(path, replacement);
    EXPECT_THROW(read_csv(path), ValueError);
    EXPECT_THROW(read_csv_columns(path, {"a"}), ValueError);
  }
}

TEST(CsvReader, HeaderOnlyAndEmptyText) {
  const CompactTable header_only = parse_csv("\xEF\xBB\xBF" "a,b\r\n");
  EXPECT_EQ(header_only.columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(header_only.size(), 0u);
  EXPECT_TRUE(parse_csv("").columns().empty());
}

TEST(CsvReader, KeepsOnlyTheNamedColumns) {
  testing::ScratchDir dir;
  const fs::path path = dir / "wide.csv";
  testing::write_text(path, "\xEF\xBB\xBF" "a,b,c,b\r\n1,\"x,y\",3,4\r\n5\r\n\r\n6,7,8,9\r\n");
  const CompactTable t = read_csv_columns(path, {"b", "zz", "a", "a"});
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"a", "b"}));  // file order
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.row_json(0).dump(), R"({"a":"1","b":"4"})");  // a repeated name keeps its last cell
  EXPECT_EQ(t.row_json(1).dump(), R"({"a":"5","b":null})");
  EXPECT_EQ(t.row_json(2).dump(), R"({"a":"6","b":"9"})");
  testing::write_text(path, "a\r\n\xff\r\n");
  EXPECT_THROW(read_csv_columns(path, {"a"}), ValueError);
}

TEST(CsvReader, RejectsTextThatIsNotUtf8) {
  EXPECT_THROW(parse_csv("a,b\r\n1,\xff\r\n"), ValueError);
  EXPECT_THROW(parse_csv("a\r\n\xed\xa0\x80\r\n"), ValueError);  // an encoded surrogate
  EXPECT_THROW(parse_csv("a\r\n\xc0\xaf\r\n"), ValueError);      // an overlong slash
  // The first bad byte is the one named, after a long run of ASCII or of good multi-byte text.
  for (const size_t at : {0, 7, 8, 31, 32, 33, 63, 64, 100})
    for (const std::string before : {"", "\xc3\xa9", "\xe2\x82\xac"}) {
      const std::string text = before + std::string(at, 'a') + "\xff" + std::string(40, 'b');
      try {
        parse_csv(text);
        ADD_FAILURE() << at;
      } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("(byte " + std::to_string(before.size() + at) + ")"), std::string::npos)
            << e.what();
      }
    }
  // Wherever a bad byte falls within a long ASCII run (which is checked many bytes at a time).
  for (size_t at = 0; at < 70; ++at) {
    std::string cell(80, 'x');
    cell.replace(at, 2, "\xc3\xbc");
    EXPECT_EQ(parse_csv("a\r\n" + cell + "\r\n").at(0, "a").text(), cell) << at;
    cell[at] = '\xff';
    EXPECT_THROW(parse_csv("a\r\n" + cell + "\r\n"), ValueError) << at;
  }
}

// Text that ends right after a run of ASCII checked many bytes at a time (a mapped file ends there, with
// nothing readable after it): the check stops at the end.
TEST(CsvReader, TextEndingOnAnAsciiRunIsReadToItsEndOnly) {
  for (const size_t size : {8, 31, 32, 33, 64, 96}) {
    std::vector<char> bytes(size, 'x');
    bytes[1] = '\n';
    const CompactTable t = parse_csv(std::string_view(bytes.data(), bytes.size()));
    ASSERT_EQ(t.size(), 1u) << size;
    EXPECT_EQ(t.at(0, "x").text(), std::string(size - 2, 'x')) << size;
  }
}

// A table file is read a block at a time (the first ends near half a MiB): whatever falls across a
// block's end (a line end inside quotes, a CR LF pair, a multi-byte character) reads as in the whole
// text, and a bad byte there is named at its place in the file.
TEST(CsvReader, FileReadInBlocksReadsAsItsWholeText) {
  testing::ScratchDir dir;
  const fs::path path = dir / "t.csv";
  const std::string head = "\xEF\xBB\xBF" "id,note,x\r\n";
  const std::vector<std::string> tails = {
      "7,\"two\r\nlines, \"\"quoted\"\"\r\n\",\xc3\xbc\r\n",
      "8,\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac,\"\"\r\n\r\n",
      "9,\"cr\ronly\",x\r9,after a lone CR,\"\xf0\x9f\x98\x80\"\n",
  };
  const size_t block_end = size_t{1} << 19;
  std::string filler = head;
  for (int n = 0; filler.size() < block_end - 600; ++n)
    filler += std::to_string(n % 5) + "," + std::string(200, 'f') + ",y\r\n";
  for (const std::string& tail : tails)
    for (size_t shift = 0; shift < tail.size() + 4; ++shift) {
      SCOPED_TRACE(tail + " at " + std::to_string(shift));
      std::string text = filler;
      text += "1," + std::string(block_end - tail.size() / 2 + shift - text.size() - 6, 'p') + ",z\r\n";
      text += tail + "2,last,\"w\"";
      testing::write_text(path, text);
      // Compared as written tables: a failure names the case, not half a MiB of rows.
      EXPECT_TRUE(csv_text(read_csv(path, CsvCells::TextAlways)) == csv_text(parse_csv(text, CsvCells::TextAlways)));
      size_t read = 0, whole_read = 0;
      const CsvRowFilter filter{{{"id", {"7", "8", "9", "2"}}}, &read}, whole_filter{filter.any_of, &whole_read};
      const CompactTable part = read_csv_columns(path, {"x"}, CsvCells::NullForEmpty, &filter);
      EXPECT_EQ(table_rows(part),
                table_rows(parse_csv_columns(text, CsvCells::NullForEmpty, [](std::string_view c) { return c == "x"; },
                                             {}, nullptr, &whole_filter)));
      EXPECT_EQ(read, whole_read);
      if (shift % 3) continue;
      const size_t bad = text.size() - 5;
      text[bad] = '\xff';
      testing::write_text(path, text);
      try {
        read_csv(path);
        ADD_FAILURE();
      } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("(byte " + std::to_string(bad) + ")"), std::string::npos) << e.what();
      }
    }
}

// A big table file is read in two parts from a line start past its middle, kept only where that is where
// a record starts: split or whole, a file gives the same rows in the same order, the same count of rows
// read past a filter, and the same failure.
TEST(CsvReader, TableReadInTwoPartsReadsAsItsWholeText) {
  struct Case {
    const char* name;
    std::string text;
    bool joined;  // whether the second part is kept
  };
  const std::vector<Case> cases = {
      {"quoted commas", "\xEF\xBB\xBF" "id,name,x\r\n1,\"a, b\",2\r\n2,\"c,d\",3\r\n3,e,4\r\n4,\"f,,g\",5\r\n", true},
      {"quoted line ends near the middle",
       "id,note\r\n1,a\r\n2,\"one\r\n3,looks like a row\r\n4,and another\r\n5,x\"\r\n6,b\r\n", false},
      {"a quote inside a field", "id,note\n1,ab\"c\n2,\"d\"e\n3,f\n4,g\n5,h\n", true},
      {"blank lines and LF only", "id,x\n1,a\n\n2,b\n\n\n3,c\n4,d\n", true},
      {"last line without a line end", "id,x\r\n1,a\r\n2,b\r\n3,c\r\n4,\"d\"", true},
      {"short and long records", "id,x,y\r\n1\r\n2,a,b,c\r\n3,a\r\n4,,\r\n", true},
      {"CR only", "id,x\r1,a\r2,b\r3,c\r", false},
      {"one row", "\xEF\xBB\xBF" "id,x\r\n1,a\r\n", false},
      {"header only", "id,x", false},
      {"empty", "", false},
  };
  testing::ScratchDir dir;
  const fs::path path = dir / "t.csv";
  // The written table read back, or the failure.
  auto outcome = [](const std::function<CompactTable()>& read) {
    try {
      return csv_text(read());
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(path, c.text);
    const std::string whole = outcome([&] { return read_csv(path, CsvCells::TextAlways); });
    size_t read = 0, whole_read = 0;
    const CsvRowFilter filter{{{"id", {"1", "4", "6"}}}, &read}, whole_filter{filter.any_of, &whole_read};
    const std::string whole_kept =
        outcome([&] { return read_csv_columns(path, {"x", "note"}, CsvCells::NullForEmpty, &whole_filter); });
    const testing::SplitTables split(1);
    EXPECT_EQ(outcome([&] { return read_csv(path, CsvCells::TextAlways); }), whole);
    EXPECT_EQ(outcome([&] { return read_csv_columns(path, {"x", "note"}, CsvCells::NullForEmpty, &filter); }),
              whole_kept);
    EXPECT_EQ(read, whole_read);
    EXPECT_EQ(split.joined(), c.joined ? 2u : 0u);
  }
  // A bad byte past the middle is named at its place in the file.
  const std::string text = "id,x\n1,a\n2,b\n3,c\n4,\xff\n";
  testing::write_text(path, text);
  const std::string whole = outcome([&] { return read_csv(path); });
  EXPECT_NE(whole.find("(byte " + std::to_string(text.find('\xff')) + ")"), std::string::npos) << whole;
  const testing::SplitTables split(1);
  EXPECT_EQ(outcome([&] { return read_csv(path); }), whole);
}

// Where each record lies, also past the first block and for a record cut at a block's end: the header's
// record and a row's, read back from the file, parse to that row.
TEST(CsvReader, SpansLeadBackToEachRowsRecord) {
  testing::ScratchDir dir;
  const fs::path path = dir / "t.csv";
  std::string text = "\xEF\xBB\xBF" "id,note\r\n";
  for (int n = 0; text.size() < (size_t{3} << 19); ++n)
    text += std::to_string(n) + (n % 997 ? ",plain\r\n" : ",\"two\r\nlines " + std::string(n % 300, 'q') + "\"\r\n");
  testing::write_text(path, text);
  const CsvSpans spans = read_csv_spans(path, {"id"}, CsvCells::TextAlways);
  const CompactTable whole = parse_csv(text, CsvCells::TextAlways);
  ASSERT_EQ(spans.rows.size(), whole.size());
  EXPECT_EQ(spans.table.columns(), (std::vector<std::string>{"id"}));
  auto bytes = [&](const CsvSpan& s) {
    std::string out(s.size, '\0');
    out.resize(spans.file->read_at(out.data(), out.size(), s.offset, path));
    return out;
  };
  const std::string header = bytes(spans.header);
  EXPECT_EQ(header, "id,note\r\n");
  for (size_t r = 0; r < whole.size(); ++r) {
    const CompactTable one = parse_csv(header + bytes(spans.rows[r]), CsvCells::TextAlways);
    ASSERT_EQ(one.size(), 1u) << r;
    ASSERT_EQ(one.row_json(0), whole.row_json(r)) << r;
    ASSERT_EQ(spans.table.at(r, "id").text(), whole.at(r, "id").text()) << r;
  }
}

TEST(CsvRoundTrip, FileKeepsEveryCellOfAnyLength) {
  testing::ScratchDir dir;
  std::string huge;
  for (int i = 0; i < 50000; ++i) huge += "line \"" + std::to_string(i) + "\",\r\n";
  const std::vector<Json> rows = {
      Json{{"id", 1}, {"text", huge}, {"map", Json{{"ü", Json::array({1, "a,b"})}}}},
      Json{{"id", 2}, {"text", ""}, {"flag", false}},
  };
  const fs::path path = dir / "nested" / "rows.csv";
  write_csv(path, rows);
  const std::vector<Json> back = read_csv_records(path, CsvCells::NullForEmpty);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]["text"], huge);
  EXPECT_EQ(back[0]["map"], R"({"ü": [1, "a,b"]})");
  EXPECT_EQ(back[0]["flag"], nullptr);
  EXPECT_EQ(back[1]["id"], "2");
  EXPECT_EQ(back[1]["text"], nullptr);
  EXPECT_EQ(back[1]["flag"], "False");

  const CompactTable text_cells = read_csv(path, CsvCells::TextAlways);
  EXPECT_EQ(text_cells.at(1, "text").type(), CellType::Text);
  EXPECT_EQ(text_cells.at(1, "text").text(), "");

  EXPECT_THROW(read_csv(dir / "missing.csv"), FileNotFoundError);
}

TEST(CsvReader, ColumnSubsetKeepsTheNamedColumnsInFileOrder) {
  testing::ScratchDir dir;
  const fs::path path = dir / "wide.csv";
  atomic_write(path, "\xEF\xBB\xBF" "a,b,c,b,d\r\n1,2,3,4,5\r\n6,7,8,\"x,y\"\r\n");
  const CompactTable t = read_csv_columns(path, {"d", "b", "absent"}, CsvCells::TextAlways);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"b", "d"}));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at(0, "b").text(), "4");  // a repeated name holds its last occurrence
  EXPECT_EQ(t.at(0, "d").text(), "5");
  EXPECT_EQ(t.at(1, "b").text(), "x,y");
  EXPECT_TRUE(t.at(1, "d").is_null());  // a short record
  EXPECT_THROW(read_csv_columns(dir / "missing.csv", {"a"}), FileNotFoundError);
}

// Only the kept columns are read; added columns are null in every row, short rows included.
TEST(CsvReader, KeepsChosenColumnsAndAddsOthers) {
  const auto keep = [](std::string_view c) { return c.find("_evidence") == std::string_view::npos; };
  const CompactTable t = parse_csv_columns("a,a_evidence,b\r\n1,x,\r\n2\r\n", CsvCells::TextAlways, keep, {"c", "b"});
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.row_json(0), Json::parse(R"({"a": "1", "b": "", "c": null})"));
  EXPECT_EQ(t.row_json(1), Json::parse(R"({"a": "2", "b": null, "c": null})"));
  EXPECT_EQ(parse_csv_columns("", CsvCells::TextAlways, {}, {"c"}).columns(), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace fmk
