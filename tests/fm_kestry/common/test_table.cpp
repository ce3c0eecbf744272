// Compact tables: values survive the trip through cells, rows keep column order, storage is shared.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fmk
