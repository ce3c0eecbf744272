// The JSON emitter against json.dumps output (data/gen_json.py), parsing errors, the null-aware
// getters and Python's str()/truthiness of values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_deferred.hpp"
#include "fm_kestry/common/json_pruned.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_records.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "support/limited.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;

fs::path data_dir() { return testing::source_dir() / "tests/fm_kestry/common/data"; }

TEST(DumpJson, MatchesPythonInEveryStyle) {
  const Json doc = parse_json(testing::read_text(data_dir() / "json_input.json"));
  const Json styles = parse_json(testing::read_text(data_dir() / "json_styles.json"));
  ASSERT_GE(styles.size(), 5u);
  for (const auto& s : styles) {
    const std::string file = s["file"].get<std::string>();
    SCOPED_TRACE(file);
    const std::string item_sep = s["item_sep"].is_null() ? "" : s["item_sep"].get<std::string>();
    const std::string key_sep = s["key_sep"].get<std::string>();
    JsonStyle style;
    style.indent = s["indent"].get<int>();
    style.item_sep = s["item_sep"].is_null() ? nullptr : item_sep.c_str();
    style.key_sep = key_sep.c_str();
    style.ensure_ascii = s["ensure_ascii"].get<bool>();
    style.sort_keys = s["sort_keys"].get<bool>();
    style.trailing_newline = s["trailing_newline"].get<bool>();
    EXPECT_EQ(dump_json(doc, style), testing::read_text(data_dir() / file));
  }
  // The named styles are the ones the files and CSV cells use.
  EXPECT_EQ(dump_json(doc), testing::read_text(data_dir() / "json_file_style.txt"));
  EXPECT_EQ(dump_json(doc, kCellStyle), testing::read_text(data_dir() / "json_cell.txt"));
}

TEST(DumpJson, NonFiniteFloatsAreWrittenAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  Json v = {{"a", std::nan("")}, {"b", Json::array({inf, -inf, 1.5})}};
  EXPECT_EQ(dump_json(v, kCellStyle), R"({"a": null, "b": [null, null, 1.5]})");
}

TEST(DumpJson, MalformedUtf8NeverReachesTheOutput) {
  const Json v = std::string("a\xff" "b\xe2\x82");  // a stray byte and a cut-short sequence
  EXPECT_EQ(dump_json(v, kCellStyle), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  JsonStyle ascii = kCellStyle;
  ascii.ensure_ascii = true;
  EXPECT_EQ(dump_json(v, ascii), R"("a\ufffdb\ufffd\ufffd")");
}

TEST(ParseJson, ErrorsAreValueErrorsAndFilesAreNamed) {
  EXPECT_THROW(parse_json("{\"a\": }"), ValueError);
  EXPECT_THROW(parse_json(""), ValueError);
  // A repeated key keeps its first place and its last value, as Python's json does.
  EXPECT_EQ(dump_json(parse_json(R"({"a": 1, "b": 2, "a": 3})"), kCellStyle), R"({"a": 3, "b": 2})");

  testing::ScratchDir dir;
  EXPECT_THROW(load_json_file(dir / "missing.json"), FileNotFoundError);
  EXPECT_THROW(load_json_file(dir.path()), OSError);  // a folder cannot be read
  testing::write_text(dir / "bad.json", "[1, 2");
  try {
    load_json_file(dir / "bad.json");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
  }
}

TEST(LoadJsonFileShared, OneParsePerFileVersionAndTheSameErrors) {
  testing::ScratchDir dir;
  EXPECT_THROW(load_json_file_shared(dir / "missing.json"), FileNotFoundError);
  write_json_file(dir / "a.json", Json{{"n", 1}});
  const auto first = load_json_file_shared(dir / "a.json");
  EXPECT_EQ(load_json_file_shared(dir / "a.json"), first);  // the same shared copy
  write_json_file(dir / "a.json", Json{{"n", 22}});
  EXPECT_EQ(*load_json_file_shared(dir / "a.json"), (Json{{"n", 22}}));
  EXPECT_EQ(*first, (Json{{"n", 1}}));  // a copy handed out stays as it was
  testing::write_text(dir / "a.json", "[1, 2");
  EXPECT_THROW(load_json_file_shared(dir / "a.json"), ValueError);
}

TEST(ParseJsonPruned, KeepsWhatTheFilterKeepsAndChecksTheRest) {
  const std::string text = R"({"rows": [{"a": 1, "b": {"a": 2}}, 3], "big": [1, {"x": 2}], "a": 4, "rows": [{"a": 5, "c": 6}]})";
  // Outer keys at depth 1, the keys of the rows' objects at depth 3; deeper members come whole.
  const auto keep = [](int depth, std::string_view key) { return depth == 1 ? key == "rows" : depth != 3 || key == "b"; };
  // A repeated key keeps its first place and its last value, as the whole parse does.
  EXPECT_EQ(dump_json(parse_json_pruned(text, keep), kCellStyle), R"({"rows": [{}]})");
  EXPECT_EQ(dump_json(parse_json_pruned(R"({"r": [{"a": 1, "b": {"a": 2}}, 3]})", keep), kCellStyle), "{}");
  EXPECT_EQ(dump_json(parse_json_pruned(R"({"rows": [{"a": 1, "b": {"a": 2}}, 3], "z": 1})", keep), kCellStyle),
            R"({"rows": [{"b": {"a": 2}}, 3]})");
  EXPECT_EQ(parse_json_pruned("[1, 2]", keep), parse_json("[1, 2]"));
  // What is left out is still read as JSON: the same errors as a whole parse, the file named.
  try {
    parse_json_pruned(R"({"big": [1, }, "rows": []})", keep, "staff.json");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON in staff.json: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(parse_json_pruned("{\"big\": " + std::string(300, '[') + std::string(300, ']') + "}", keep), ValueError);
}

TEST(ParseJsonPruned, KeepingEverythingIsTheWholeParseErrorsIncluded) {
  const auto all = [](int, std::string_view) { return true; };
  const std::string texts[] = {
      R"({"a": [1, 2.5, -3, 18446744073709551615, true, false, null, "s\u00e9"], "b": {"c": {}, "d": []}, "a": 0})",
      R"([{"x": 1}, {"x": 2, "y": [{"z": null}]}, [], {}])",
      R"("text")",
      "7",
      R"({"a": [1, }, "b": 2})",
      R"({"a": 1} trailing)",
      R"({"a": "cut)",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string whole, pruned;
    try {
      whole = dump_json(parse_json(text, "f.json"), kCellStyle);
    } catch (const ValueError& e) {
      whole = e.what();
    }
    try {
      pruned = dump_json(parse_json_pruned(text, all, "f.json"), kCellStyle);
    } catch (const ValueError& e) {
      pruned = e.what();
    }
    EXPECT_EQ(pruned, whole);
  }
}

TEST(ParseJson, BuildsWhatTheLibraryBuilds) {
  // A big record (its repeated keys found by a lookup table) with short and long keys repeated.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ", ";
  big += R"("a_key_longer_than_the_short_string_buffer": 1, "a_key_longer_than_the_short_string_buffer": [2]})";
  const std::string texts[] = {
      big,
      R"({"a": {"b": [1, {"c": 2, "c": {"d": 3}}], "e": {}}, "f": [[], [{}], "x"], "a": {"g": 4}})",
      R"([{"x": 1}, {"x": 2, "y": [{"z": null}]}, [], {}, 1.5e300, -0.0, 18446744073709551615])",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dump_json(parse_json(text), kCellStyle), dump_json(Json::parse(text), kCellStyle));
  }
}

TEST(ReserveMembers, GrowsARecordKeepingItsMembersInOrder) {
  Json record = parse_json(R"({"b": {"x": [1, 2]}, "a": "long enough to live outside the string itself"})");
  const Json before = record;
  reserve_members(record, 10);
  EXPECT_GE(record.get_ref<Json::object_t&>().capacity(), 10u);
  EXPECT_EQ(dump_json(record, kCellStyle), dump_json(before, kCellStyle));
  Json list = Json::array({1, 2});
  reserve_members(list, 10);
  EXPECT_EQ(list, (Json::array({1, 2})));
}

TEST(ObjectOfMembers, BuildsWhatOneAssignmentPerMemberBuilds) {
  // Many members take the hashed path; a repeated key keeps its first place and its last value.
  for (const size_t n : {size_t{3}, size_t{40}}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::string, Json>> members;
    Json expected = Json::object();
    for (size_t i = 0; i < n; ++i) {
      std::string key(1, 'k');
      key += std::to_string(i % (n - 1));
      members.emplace_back(key, Json(i));
      expected[key] = i;
    }
    EXPECT_EQ(dump_json(object_of_members(std::move(members)), kCellStyle), dump_json(expected, kCellStyle));
  }
}

std::string nested(int depth, std::string_view inner = "0") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i % 2 ? "{\"k\": " : "[";
  s += inner;
  for (int i = depth - 1; i >= 0; --i) s += i % 2 ? "}" : "]";
  return s;
}

TEST(ParseJson, NestingIsLimitedAndTheErrorNamesTheFile) {
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth)));
  // Brackets inside texts (escaped quotes too) are no nesting.
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth, R"("[[[{{\"[[[")")));
  try {
    parse_json(nested(kMaxJsonDepth + 1), "settings.json");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON in settings.json: nested deeper than 256 levels at byte ", 0), 0u)
        << e.what();
  }
  // The probe's shape: 100,000 levels in 200 kB, in a file, read within a small stack and 2 GiB.
  testing::ScratchDir dir;
  testing::write_text(dir / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
  testing::ChildOutcome r = testing::run_limited([&] {
    load_json_file(dir / "deep.json");
    return std::string("parsed");
  });
  ASSERT_TRUE(r.clear_error()) << r.text;
  EXPECT_EQ(r.text, "Invalid JSON in " + (dir / "deep.json").string() + ": nested deeper than 256 levels at byte 256");
}

TEST(DumpJson, WritesNothingDeeperThanTheReaderAccepts) {
  Json v = 0;
  for (int i = 0; i < kMaxJsonDepth; ++i) v = Json::array({std::move(v)});
  EXPECT_EQ(parse_json(dump_json(v)), v);
  v = Json::array({std::move(v)});
  EXPECT_THROW(dump_json(v), ValueError);
}

TEST(ConfigValues, WrongTypesAndRangesNameTheFileAndKey) {
  const fs::path file = "config/x.json";
  EXPECT_EQ(config_whole(Json(600), file, "a.b", 0, 1000), 600);
  EXPECT_EQ(config_whole(Json(600.0), file, "a.b", 0, 1000), 600);
  const Json bad[] = {Json(true), Json(12.7), Json("12"), Json(-1), Json(1001), Json(1e30), Json(nullptr),
                      Json::array()};
  for (const Json& v : bad) {
    try {
      config_whole(v, file, "a.b", 0, 1000);
      ADD_FAILURE() << v.dump();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid configuration in config/x.json: a.b must be a whole number from 0 to "
                                       "1000, not " + dump_json(v, kCellStyle));
    }
  }
  EXPECT_NO_THROW(require_config_object(Json::object(), file, "rules"));
  EXPECT_THROW(require_config_object(Json::array(), file, "rules"), ValueError);

  // Members checked once after the read, and faults met while a table's content is read, name the file
  // and the key.
  const Json cfg = {{"count", 1}, {"list", {1}}, {"name", "x"}};
  struct Case {
    std::function<void()> check;
    std::string message;  // empty: no error
  };
  const Case cases[] = {
      {[&] { require_config_members(cfg, file, {{"count", ConfigKind::Number}, {"list", ConfigKind::List}}); }, ""},
      {[&] { require_config_members(cfg, file, {{"absent", ConfigKind::Number}}); }, "absent is missing"},
      {[&] { require_config_members(cfg, file, {{"name", ConfigKind::Number}}); }, "name must be a number, not \"x\""},
      {[&] { require_config_members(cfg, file, {{"count", ConfigKind::Object}}); }, "count must be an object, not 1"},
      {[&] { require_config_members(Json::array(), file, {}); }, "the file must be an object, not []"},
      {[&] { check_config_content(file, [] { throw KeyError("position_code"); }); }, "key 'position_code' is missing"},
      {[&] { check_config_content(file, [] { throw ValueError("bit 9: record must be a map"); }); },
       "bit 9: record must be a map"},
      {[&] { check_config_content(file, [&] { (void)cfg["name"].get<double>(); }); },
       "a value must be a number, not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.message.empty()) {
      EXPECT_NO_THROW(c.check());
      continue;
    }
    try {
      c.check();
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid configuration in config/x.json: " + c.message);
    }
  }

  // A configuration or settings file is a record; a list there would read as an empty one. A run file
  // may be a list.
  testing::ScratchDir dir;
  for (const char* folder : {"config", "knowledge"}) {
    testing::write_text(dir / folder / "x.json", "[]");
    try {
      load_json_file(dir / folder / "x.json");
      ADD_FAILURE() << folder;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid configuration in " + (dir / folder / "x.json").string() + ": the file must be a JSON object, not []");
    }
  }
  testing::write_text(dir / "run" / "x.json", "[]");
  EXPECT_EQ(load_json_file(dir / "run" / "x.json"), Json::array());
}

TEST(WriteJsonFile, WritesTheStyleIntoNewFolders) {
  testing::ScratchDir dir;
  const fs::path path = dir / "a" / "b" / "out.json";
  const Json v = {{"name", "Ğü"}, {"n", 2.0}};
  write_json_file(path, v);
  EXPECT_EQ(testing::read_text(path), "{\n  \"name\": \"Ğü\",\n  \"n\": 2.0\n}\n");
  EXPECT_EQ(load_json_file(path), v);
}

// Lists made while the document is written read as the same lists held in it, at any depth, empty
// or not, in each style; the items are made in order, one at a time.
TEST(WriteJsonFile, DeferredListsReadAsHeldOnes) {
  testing::ScratchDir dir;
  auto item = [](size_t k) { return Json{{"k", k}, {"tags", Json::array({"a", k})}}; };
  Json doc = {{"head", 1}, {"top", Json::array()}, {"slots", Json::array({{{"options", Json::array()}},
                                                                           {{"options", Json::array()}}})},
              {"tail", Json::array()}};
  Json whole = doc;
  for (size_t k = 0; k < 3; ++k) whole["top"].push_back(item(k));
  for (size_t k = 0; k < 2; ++k) whole["slots"][0]["options"].push_back(item(k));
  std::vector<size_t> made;
  const std::vector<DeferredArray> lists = {
      {&doc["top"], 3, [&](size_t k) { made.push_back(k); return item(k); }},
      {&doc["slots"][0]["options"], 2, item},
      {&doc["slots"][1]["options"], 0, item}};
  for (const JsonStyle& style : {kFileStyle, kCellStyle}) {
    made.clear();
    write_json_file(dir / "d.json", doc, lists, style);
    EXPECT_EQ(testing::read_text(dir / "d.json"), dump_json(whole, style));
    EXPECT_EQ(made, (std::vector<size_t>{0, 1, 2}));
  }
}

// A big document is written a block at a time: its bytes are still dump_json's, across block ends
// inside lists, records and long texts; one that cannot be written leaves the old file as it was.
TEST(WriteJsonFile, BigDocumentsAsDumpedAndFailuresLeaveTheOldFile) {
  testing::ScratchDir dir;
  Json big = Json::object();
  Json rows = Json::array();
  for (int i = 0; i < 40000; ++i) rows.push_back({{"id", i}, {"name", "Ğü " + std::to_string(i)}, {"x", i * 0.5}});
  big["rows"] = std::move(rows);
  big["long"] = std::string(3 << 20, 'a');
  big["nested"] = {{"deep", Json::array({Json::array({1, 2}), Json::object()})}};
  for (const JsonStyle& style : {kFileStyle, kCellStyle}) {
    write_json_file(dir / "big.json", big, style);
    EXPECT_EQ(testing::read_text(dir / "big.json"), dump_json(big, style));
  }
  Json too_deep = Json::array();
  Json* at = &too_deep;
  for (int i = 0; i < kMaxJsonDepth + 5; ++i) at = &at->emplace_back(Json::array());
  const Json failing = {{"rows", big["rows"]}, {"late", std::move(too_deep)}};
  EXPECT_THROW(write_json_file(dir / "big.json", failing), ValueError);
  EXPECT_EQ(testing::read_text(dir / "big.json"), dump_json(big, kCellStyle));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left beside it
}

TEST(JsonGetters, NullAndWrongTypesGiveTheFallback) {
  const Json obj = parse_json(R"({"s": "x", "n": null, "i": 3, "f": 2.0, "g": 2.5, "b": true,
                                  "big": 18446744073709551615, "neg": -4})");
  EXPECT_EQ(jfind(obj, "n"), nullptr);
  EXPECT_EQ(jfind(obj, "absent"), nullptr);
  EXPECT_EQ(jfind(Json::array({1}), "s"), nullptr);
  ASSERT_NE(jfind(obj, "s"), nullptr);

  EXPECT_EQ(jstr(obj, "s"), "x");
  EXPECT_EQ(jstr(obj, "i"), std::nullopt);
  EXPECT_EQ(jstr_or(obj, "n", "fb"), "fb");

  EXPECT_EQ(jnum(obj, "i"), 3.0);
  EXPECT_EQ(jnum(obj, "g"), 2.5);
  EXPECT_EQ(jnum(obj, "b"), std::nullopt);  // a boolean is no number here
  EXPECT_EQ(jnum_or(obj, "n", -1.0), -1.0);

  EXPECT_EQ(jint(obj, "i"), 3);
  EXPECT_EQ(jint(obj, "neg"), -4);
  EXPECT_EQ(jint(obj, "f"), 2);  // a whole float counts
  EXPECT_EQ(jint(obj, "g"), std::nullopt);
  EXPECT_EQ(jint(obj, "big"), std::nullopt);  // beyond int64
  EXPECT_EQ(jint_or(obj, "s", 7), 7);

  EXPECT_EQ(jbool(obj, "b"), true);
  EXPECT_EQ(jbool(obj, "i"), std::nullopt);
  EXPECT_TRUE(jbool_or(obj, "n", true));

  const Json wrapped = {{"value", 0.4}, {"status", "verified"}};
  EXPECT_EQ(unwrap_value(wrapped), 0.4);
  EXPECT_EQ(unwrap_value(Json(5)), 5);
}

TEST(ValueText, MatchesPythonStr) {
  const Json cases = parse_json(testing::read_text(data_dir() / "value_text.json"));
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) EXPECT_EQ(value_text(c[0]), c[1].get<std::string>()) << dump_json(c[0], kCellStyle);
  EXPECT_EQ(value_text(Json(std::nan(""))), "nan");
}

TEST(Truthy, FollowsPython) {
  struct Case {
    const char* json;
    bool want;
  };
  const Case cases[] = {{"null", false}, {"false", false}, {"0", false},  {"0.0", false}, {"-0.0", false},
                        {"\"\"", false}, {"[]", false},    {"{}", false}, {"true", true},  {"-1", true},
                        {"0.1", true},   {"\"0\"", true},  {"[0]", true}, {"{\"a\": null}", true}};
  for (const auto& c : cases) EXPECT_EQ(truthy(parse_json(c.json)), c.want) << c.json;
  EXPECT_TRUE(truthy(Json(std::nan(""))));
}

}  // namespace
}  // namespace fmk

namespace fmk {
namespace {

// Damaged inputs met on worker threads reach the command's collector, in the order the work was handed
// out (the reading order), whichever thread reports first; a file is named once.
TEST(DamagedInputs, WorkerThreadsReportInTheOrderTheWorkWasHandedOut) {
  const auto warning = [](const std::string& file) {
    return file + " could not be read (cut short); the analysis carries on without it";
  };
  DamagedInputs damaged;
  report_damaged_input("a.json", "cut short");
  std::promise<void> later_reported;
  auto first = std::async(std::launch::async, carry_read_context([&, later = later_reported.get_future()] {
    later.wait();
    report_damaged_input("b.json", "cut short");
  }));
  auto second = std::async(std::launch::async, carry_read_context([&] {
    report_damaged_input("c.json", "cut short");
    // Work the worker hands on takes its place within the worker's reports.
    std::async(std::launch::async, carry_read_context([] { report_damaged_input("d.json", "cut short"); })).get();
    report_damaged_input("a.json", "again");
    later_reported.set_value();
  }));
  report_damaged_input("e.json", "cut short");
  first.get();
  second.get();
  EXPECT_EQ(damaged.warnings(), (std::vector<std::string>{warning("a.json"), warning("b.json"), warning("c.json"),
                                                          warning("d.json"), warning("e.json")}));
}

// A file that could not be opened for want of file handles or threads is no damaged file: within a
// command the shortage is raised (the step fails, naming it) instead of being read as absent; a damaged
// file is still reported and read as absent.
TEST(DamagedInputs, AShortageIsRaisedNotCarriedOnWithout) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    bool raised;
  };
  const Case cases[] = {
      {"no file handle", [] { throw OSError("Too many open files: '/run/scout_history.json'"); }, true},
      {"none in the system", [] { throw OSError("Too many open files in system: '/run/a.json'"); }, true},
      {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }, true},
      {"a damaged file", [] { throw ValueError("Expecting value: line 1 column 1"); }, false},
  };
  for (const Case& c : cases) {
    DamagedInputs damaged;
    bool raised = false;
    try {
      try {
        c.fail();
      } catch (const std::exception& e) {
        report_damaged_input("/run/a.json", e.what());
      }
    } catch (const std::exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raised) << c.what;
    EXPECT_EQ(damaged.warnings().size(), c.raised ? 0u : 1u) << c.what;
  }
  // Outside a command (a page reading the same files) nothing is raised.
  try {
    throw OSError("Too many open files: '/run/a.json'");
  } catch (const std::exception& e) {
    EXPECT_NO_THROW(report_damaged_input("/run/a.json", e.what()));
  }
}

// A run file's numbers that no step writes are left out as damaged values, naming the file and the key;
// whole numbers (ids, times) and the file's other values stay as written.
TEST(DamagedInputs, RunFileNumbersOutOfRangeAreLeftOutAndNamed) {
  testing::ScratchDir dir;
  const auto file = dir / "diagnosis.json";
  testing::write_text(file, R"({"findings": [{"value": 6.24, "percentile": 92.0}, {"value": 1e308, "league_percentile": 250.0}],
                              "low": -1e308, "id": 9007199254740993, "fee": 25900000.0, "minutes": 258})");
  DamagedInputs damaged;
  const Json doc = load_json_file(file);
  EXPECT_EQ(doc["findings"][0], (Json{{"value", 6.24}, {"percentile", 92.0}}));
  EXPECT_TRUE(doc["findings"][1]["value"].is_null());
  EXPECT_TRUE(doc["findings"][1]["league_percentile"].is_null());
  EXPECT_TRUE(doc["low"].is_null());
  EXPECT_EQ(doc["id"], 9007199254740993);
  EXPECT_EQ(doc["fee"], 25900000.0);
  EXPECT_EQ(doc["minutes"], 258);
  // The first damaged value of a file is the warning; the text never holds the number.
  ASSERT_EQ(damaged.warnings().size(), 1u);
  EXPECT_EQ(damaged.warnings()[0],
            file.string() + ", findings[1].value: not a number in its range; the analysis leaves that value out");
  EXPECT_EQ(load_json_file_view(file), doc);
}

}  // namespace
}  // namespace fmk
