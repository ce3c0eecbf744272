// Compact tables: values survive the trip through cells, rows keep column order, storage is shared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/table.hpp"

namespace fmk {
namespace {

TEST(CompactTable, JsonValuesSurviveTheCells) {
  CompactTable t({"v"});
  const char* docs[] = {
      "null", "true", "false", "0", "-9223372036854775808", "2.0", "-0.0", "1e-05", "\"\"", "\"Ğüß 😀\"",
      "[]", "{}", "[1, \"a\", null, [2.5, []], {\"k\": {}}]",
      R"({"b": 1, "a": [true, {"x": "y"}], "empty": ""})",
  };
  for (const char* d : docs) {
    const Json v = Json::parse(d);
    t.append_row(std::vector<Cell>{t.from_json(v)});
    EXPECT_EQ(t.at(t.size() - 1, 0).to_json(), v) << d;
  }
  // Earlier cells still read right after the storage has grown many times.
  for (size_t i = 0; i < std::size(docs); ++i) EXPECT_EQ(t.at(i, 0).to_json(), Json::parse(docs[i])) << docs[i];
  t.shrink_to_fit();
  for (size_t i = 0; i < std::size(docs); ++i) EXPECT_EQ(t.at(i, 0).to_json(), Json::parse(docs[i])) << docs[i];
  // Beyond int64 an unsigned number becomes a float rather than wrapping.
  const Cell big = t.from_json(Json(18446744073709551615ull));
  EXPECT_EQ(big.type, CellType::Float);
  EXPECT_EQ(big.v.f, 18446744073709551615.0);
}

TEST(CompactTable, CellViewsReadNestedValues) {
  CompactTable t({"id", "meta"});
  t.append_json_row(Json::parse(R"({"id": 7, "meta": {"pos": "DC", "tags": [1, 2.5, "x"]}})"));
  const CellView meta = t.at(0, "meta");
  ASSERT_EQ(meta.type(), CellType::Record);
  EXPECT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta.keys(), (std::vector<std::string>{"pos", "tags"}));
  EXPECT_EQ(meta.get("pos").text(), "DC");
  EXPECT_TRUE(meta.get("absent").is_null());
  const CellView tags = meta.get("tags");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags.at(0).as_int(), 1);
  EXPECT_EQ(tags.at(1).as_double(), 2.5);
  EXPECT_EQ(tags.at(2).text(), "x");
  EXPECT_THROW(tags.at(3), ValueError);
  EXPECT_TRUE(t.at(0, "no such column").is_null());
  EXPECT_EQ(t.at(0, "id").as_double(), 7.0);
}

TEST(CompactTable, RecordsWithTheSameKeysShareOneKeyList) {
  CompactTable t({"m"});
  for (int i = 0; i < 100; ++i) t.append_json_row(Json{{"m", Json{{"a", i}, {"b", "x"}}}});
  t.append_json_row(Json{{"m", Json{{"b", 1}, {"a", 2}}}});  // other order: another key list
  EXPECT_EQ(&t.at(0, 0).keys(), &t.at(99, 0).keys());
  EXPECT_NE(&t.at(0, 0).keys(), &t.at(100, 0).keys());
  EXPECT_EQ(t.at(100, 0).keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t.keyset({"a", "b"}), t.keyset({"a", "b"}));
  // Names that would run together if joined plainly stay apart.
  EXPECT_NE(t.keyset({"ab", "c"}), t.keyset({"a", "bc"}));
}

TEST(CompactTable, RowsFollowTheColumnsAndRejectBadInput) {
  CompactTable t({"id", "name", "age"});
  EXPECT_EQ(t.column_index("age"), 2);
  EXPECT_EQ(t.column_index("x"), -1);
  t.append_json_row(Json::parse(R"({"age": 30, "id": 1})"));
  EXPECT_EQ(dump_json(t.row_json(0), kCellStyle), R"({"id": 1, "name": null, "age": 30})");

  EXPECT_THROW(t.append_json_row(Json::parse(R"({"id": 2, "club": "x"})")), KeyError);
  EXPECT_THROW(t.append_json_row(Json::array({1, 2, 3})), TypeError);
  EXPECT_THROW(t.append_row(std::vector<Cell>{Cell::integer(1)}), ValueError);
  EXPECT_THROW(t.record(t.keyset({"a"}), std::vector<Cell>{}), ValueError);
  EXPECT_EQ(t.size(), 1u);  // nothing half-appended
}

// A file may repeat a column name (two attribute scales): the record keeps the name where it first
// appears, with the value of its last column, as assigning the members one by one would.
TEST(CompactTable, RepeatedNameKeepsFirstPlaceAndLastValue) {
  CompactTable t({"pace", "name", "pace", "age", "name"});
  t.append_row(std::vector<Cell>{Cell::integer(12), t.text("Ada"), Cell::integer(61), Cell::integer(24), Cell::null()});
  EXPECT_EQ(t.column_index("pace"), 0);
  EXPECT_EQ(dump_json(t.row_json(0), kCellStyle), R"({"pace": 61, "name": null, "age": 24})");
  EXPECT_EQ(dump_json(t.row_json(0, 8), kCellStyle), R"({"pace": 61, "name": null, "age": 24})");
}

// Whole-number lists and records are kept narrower than cells: every width's edges, its neighbours
// that need the next width, and lists that must stay cells (a float or a bool among the numbers).
TEST(CompactTable, WholeNumbersReadBackAtEveryWidth) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  const std::vector<std::vector<int64_t>> lists = {
      {0},           {-128, 127},   {-129, 5},     {128},         {-32768, 32767},        {-32769}, {32768, -1},
      {INT32_MIN, INT32_MAX},       {int64_t{INT32_MIN} - 1},     {int64_t{INT32_MAX} + 1}, {kMin, kMax, 0},
  };
  CompactTable t({"list", "record", "mixed"});
  const uint32_t ab = t.keyset({"a", "b"});
  for (const auto& xs : lists) {
    std::vector<Cell> items;
    for (int64_t x : xs) items.push_back(Cell::integer(x));
    const Cell pair[] = {Cell::integer(xs.front()), Cell::integer(xs.back())};
    const Cell mixed[] = {Cell::integer(xs.front()), Cell::real(1.0), Cell::boolean(true)};
    t.append_row(std::vector<Cell>{t.list(items), t.record(ab, pair), t.list(mixed)});
  }
  for (size_t r = 0; r < lists.size(); ++r) {
    const auto& xs = lists[r];
    const CellView list = t.at(r, 0), rec = t.at(r, 1), mixed = t.at(r, 2);
    ASSERT_EQ(list.size(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
      EXPECT_EQ(list.at(i).type(), CellType::Int);
      EXPECT_EQ(list.at(i).as_int(), xs[i]) << "row " << r << " item " << i;
    }
    EXPECT_EQ(rec.get("a").as_int(), xs.front());
    EXPECT_EQ(rec.get("b").as_int(), xs.back());
    EXPECT_EQ(rec.to_json(), (Json{{"a", xs.front()}, {"b", xs.back()}}));
    EXPECT_EQ(mixed.to_json(), (Json::array({xs.front(), 1.0, true})));
    EXPECT_EQ(mixed.at(1).type(), CellType::Float);
    EXPECT_EQ(mixed.at(2).type(), CellType::Bool);
  }
}

// Storage grows in blocks: a value bigger than a block gets one of its own, the small values around
// it keep filling theirs, and texts and key lists handed out earlier stay where they were.
TEST(CompactTable, EarlierValuesStayPutWhileTheTableGrows) {
  CompactTable t({"name", "big", "tags"});
  t.append_json_row(Json{{"name", "first"}, {"tags", Json{{"k", 1}}}});
  const std::string_view first = t.at(0, "name").text();
  const std::vector<std::string>* first_keys = &t.at(0, "tags").keys();

  const std::string big_text(3 << 20, 'x');
  std::vector<Cell> big_list;
  for (int i = 0; i < 100000; ++i) big_list.push_back(Cell::real(i + 0.5));
  auto name = [](int r) { return std::string("player ").append(std::to_string(r)); };
  auto key = [](int r) { return std::string("k").append(std::to_string(r % 300)); };
  for (int r = 1; r < 20000; ++r) {
    std::vector<Cell> row{t.text(name(r)), Cell::null(), Cell::null()};
    if (r % 5000 == 0) row[1] = (r / 5000) % 2 ? t.text(big_text) : t.list(big_list);
    row[2] = t.record(t.keyset({key(r)}), std::vector<Cell>{t.text(std::to_string(r))});
    t.append_row(row);
  }
  EXPECT_EQ(first.data(), t.at(0, "name").text().data());
  EXPECT_EQ(first, "first");
  EXPECT_EQ(first_keys, &t.at(0, "tags").keys());
  EXPECT_EQ(*first_keys, std::vector<std::string>{"k"});
  for (int r = 1; r < 20000; ++r) {
    ASSERT_EQ(t.at(r, "name").text(), name(r));
    ASSERT_EQ(t.at(r, "tags").get(key(r)).text(), std::to_string(r));
  }
  EXPECT_EQ(t.at(5000, "big").text(), big_text);
  const CellView list = t.at(10000, "big");
  ASSERT_EQ(list.size(), big_list.size());
  EXPECT_EQ(list.at(0).as_double(), 0.5);
  EXPECT_EQ(list.at(99999).as_double(), 99999.5);
  EXPECT_EQ(t.at(15000, "big").text().size(), big_text.size());
}

// Row cells live in blocks of whole rows: rows on either side of a block edge read and update in
// place, and the slack after shrinking is less than one block.
TEST(CompactTable, RowsAcrossCellBlocksReadAndUpdateInPlace) {
  for (const size_t ncols : {size_t{2}, size_t{7}, size_t{1000}, size_t{100000}}) {
    SCOPED_TRACE(ncols);
    std::vector<std::string> columns(ncols);
    for (size_t c = 0; c < ncols; ++c) columns[c] = std::string("c").append(std::to_string(c));
    CompactTable t(columns);
    const size_t rows = ncols == 2 ? 200000 : ncols == 100000 ? 5 : 300;
    t.reserve_rows(rows / 2);
    std::vector<Cell> row(ncols);
    for (size_t r = 0; r < rows; ++r) {
      row.front() = Cell::integer(static_cast<int64_t>(r));
      row.back() = Cell::integer(-static_cast<int64_t>(r));
      t.append_row(row);
    }
    if (ncols > 2) {
      for (size_t r = 0; r < rows; r += 3) t.set(r, ncols / 2, Cell::integer(7));
    }
    t.shrink_to_fit();
    ASSERT_EQ(t.size(), rows);
    for (size_t r = 0; r < rows; ++r) {
      ASSERT_EQ(t.at(r, 0).as_int(), static_cast<int64_t>(r));
      ASSERT_EQ(t.at(r, ncols - 1).as_int(), -static_cast<int64_t>(r));
      if (ncols > 2) {
        ASSERT_EQ(t.at(r, ncols / 2).is_null(), r % 3 != 0);
      }
    }
    const size_t cells = rows * ncols * sizeof(Cell);
    const size_t columns_bytes = CompactTable(columns).memory_bytes();
    EXPECT_LT(t.memory_bytes() - columns_bytes, cells + std::max<size_t>(ncols * sizeof(Cell), 1 << 20));
  }
}

// The writer's text is dump_json's text of the cell's value, in every one-line style.
TEST(CompactTable, CellJsonWriterWritesWhatDumpJsonWrites) {
  CompactTable t({"v"});
  const std::vector<Json> values = {
      nullptr, true, -7, 1e-05, 2.0, 1e16, -0.0, 0.1 + 0.2, 123456789.125, std::nan(""), -HUGE_VAL,
      "caf\u00e9 \"q\"\n\U0001F600",
      Json::array(), Json::object(), Json::array({1, 2, 300000, -5}), Json::array({1.5, "x", nullptr, Json::array()}),
      Json{{"b", 1}, {"a", Json{{"z", 0.1}, {"y", Json::array({true})}}}, {"\u00e9", "\u00ff"}},
  };
  for (const auto& v : values) t.append_json_row(Json{{"v", v}});
  // A record whose key list repeats a key: the JSON object built from it keeps the last value.
  const uint32_t twice = t.keyset({"k", "a", "k"});
  const std::vector<Cell> items{Cell::integer(1), Cell::integer(2), Cell::integer(3)};
  t.append_row(std::vector<Cell>{t.record(twice, items)});
  const JsonStyle styles[] = {kCellStyle, {-1, ",", ":", false, false, false}, {-1, ", ", ": ", true, true, false}};
  for (const auto& style : styles) {
    CellJsonWriter writer(style);
    for (size_t r = 0; r < t.size(); ++r) {
      SCOPED_TRACE(r);
      std::string text;
      writer.append(text, t.at(r, 0));
      writer.append(text, t.at(r, 0));  // the second time from the remembered key lists
      const std::string once = dump_json(t.at(r, 0).to_json(), style);
      EXPECT_EQ(text, once + once);
    }
  }
}

// Indented, the writer's text is dump_json's at the level it is nested: each line after the first
// further indented by the level.
TEST(CompactTable, CellJsonWriterWritesIndentedValuesAtTheirLevel) {
  CompactTable t({"v"});
  const std::vector<Json> values = {
      nullptr, 3, 0.5, "t\u00e9xt", Json::array(), Json::object(), Json::array({1, Json::array({2, 3}), Json::object()}),
      Json{{"b", Json::array({Json{{"x", 1}}, "y"})}, {"a", Json{{"z", nullptr}}}},
  };
  for (const auto& v : values) t.append_json_row(Json{{"v", v}});
  const uint32_t twice = t.keyset({"k", "a", "k"});
  const std::vector<Cell> items{Cell::integer(1), t.list(std::span<const Cell>()), Cell::integer(3)};
  t.append_row(std::vector<Cell>{t.record(twice, items)});
  JsonStyle file = kFileStyle;
  file.trailing_newline = false;
  JsonStyle four = file;
  four.indent = 4;
  for (const auto& style : {file, four}) {
    CellJsonWriter writer(style);
    for (int level : {0, 3}) {
      for (size_t r = 0; r < t.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "indent " << style.indent << " level " << level << " row " << r);
        std::string text;
        writer.append_at(text, t.at(r, 0), level);
        std::string expected;
        for (char c : dump_json(t.at(r, 0).to_json(), style)) {
          expected.push_back(c);
          if (c == '\n') expected.append(static_cast<size_t>(style.indent * level), ' ');
        }
        EXPECT_EQ(text, expected);
      }
    }
  }
}

TEST(CompactTable, ClearReleasesStorageAndKeepsColumns) {
  CompactTable t({"name", "tags"});
  for (int i = 0; i < 1000; ++i) {
    t.append_json_row(Json{{"name", "player number " + std::to_string(i)}, {"tags", Json::array({i, i})}});
  }
  const size_t full = t.memory_bytes();
  EXPECT_GE(full, 1000 * 2 * sizeof(Cell) + t.text_bytes());
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.text_bytes(), 0u);
  EXPECT_LT(t.memory_bytes(), full / 10);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"name", "tags"}));
  t.append_json_row(Json{{"name", "again"}});
  EXPECT_EQ(t.at(0, "name").text(), "again");
}

// A table emptied for rows of the same size keeps its first block of row cells and nothing of the
// rows before: refilled, it reads as a new table filled alike, over more than one block too.
TEST(CompactTable, ClearRowsKeepsTheFirstBlockAndNoValues) {
  const std::vector<std::string> columns = {"name", "rec", "n"};
  auto fill = [](CompactTable& t, size_t rows, const std::string& tag) {
    for (size_t i = 0; i < rows; ++i) {
      const auto n = static_cast<int64_t>(i);
      t.append_json_row(Json{{"name", tag + std::to_string(i)}, {"rec", Json{{tag, n}, {"k", Json::array({n})}}},
                             {"n", n}});
    }
  };
  for (const size_t rows : {size_t{300}, size_t{200000}}) {
    SCOPED_TRACE(rows);
    CompactTable t(columns);
    t.reserve_rows(300);
    fill(t, rows, "first ");
    const size_t first_block = t.memory_bytes() - t.text_bytes();
    t.clear_rows();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.text_bytes(), 0u);
    EXPECT_EQ(t.columns(), columns);
    EXPECT_GE(t.memory_bytes(), 300 * columns.size() * sizeof(Cell));
    EXPECT_LE(t.memory_bytes(), first_block);
    fill(t, 250, "again ");
    CompactTable fresh(columns);
    fill(fresh, 250, "again ");
    ASSERT_EQ(t.size(), 250u);
    for (size_t r = 0; r < t.size(); ++r) ASSERT_EQ(t.row_json(r), fresh.row_json(r)) << r;
  }
}

}  // namespace
}  // namespace fmk
