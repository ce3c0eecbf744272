#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

// A filter as the pages write them: the outermost "keep" and "rows", and of each row only "a" and "s".
bool rows_filter(int depth, std::string_view key) {
  if (depth == 1) return key == "keep" || key == "rows";
  if (depth == 3) return key == "a" || key == "s";
  return true;
}

// What a parse gives, types included (1 and 1.0 differ), or that it failed.
template <class Parse>
std::string outcome(Parse&& parse) {
  try {
    const Json doc = parse();
    return doc.dump() + " | " + std::string(doc.type_name());
  } catch (const ValueError&) {
    return "ValueError";
  }
}

// `read_itself`: whether the scan must vouch for the text (the list view reads only what it vouches for).
void expect_as_library(const std::string& text, bool read_itself) {
  SCOPED_TRACE(text);
  EXPECT_EQ(outcome([&] { return parse_json_view(text, rows_filter); }),
            outcome([&] { return parse_json_pruned(text, rows_filter); }));
  const auto all = [](int, std::string_view) { return true; };
  EXPECT_EQ(outcome([&] { return parse_json_view(text, all); }), outcome([&] { return parse_json(text); }));
  if (text.find('{') < text.find('[')) {
    EXPECT_EQ(json_list_view(text, "rows", {}, rows_filter).has_value(), read_itself);
  }
}

TEST(JsonView, KeepsAndBuildsWhatTheLibraryDoes) {
  for (const char* text : {
           R"({"keep": 1, "drop": {"x": [1, 2, {"y": "z"}]}, "rows": [{"a": 1, "b": 2, "s": "t"}, {"b": [3]}, 7]})",
           R"({"rows": [{"a": {"deep": {"a": 1, "q": 2}}, "c": 1}], "keep": [[], {}, [{}]]})",
           R"({"keep": 1, "keep": 2, "rows": [{"a": 1, "s": 2, "a": 3}]})",  // a key twice: first place, last value
           R"({"keep": "\u00e9\n\t\"\\\/\b\f\r \ud83d\ude00 é 😀", "drop": "\u0000"})",
           R"({"keep": [0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808,
                        -9223372036854775809, 1.5e10, 1E+2, 2e-5, -0.0, 123456789012345678901234567890]})",
           R"({"keep": [true, false, null, 1e40], "drop": [true, false, null, -1E-99]})",
           " \r\n\t{ \"keep\" : { } , \"rows\" : [ ] } \n",
           R"([{"keep": 1}, 2, "three"])",
           R"("just text")",
           R"(-12.5e3)",
       })
    expect_as_library(text, true);
}

TEST(JsonView, TextItDoesNotReadItselfGetsTheLibrarysAnswer) {
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  for (const std::string& text : {
           std::string(),
           std::string("\xEF\xBB\xBF{\"keep\": 1}"),  // a byte-order mark
           deep,
           std::string(R"({"keep": 1e400})"),
           std::string(R"({"drop": 1e999, "keep": 1})"),
           std::string(R"({"keep": 1,})"),
           std::string(R"({"keep": 01})"),
           std::string(R"({"keep": 1} x)"),
           std::string(R"({"keep": "open)"),
           std::string("{\"drop\": \"\xC0\x80\"}"),            // an overlong form
           std::string("{\"drop\": \"\xED\xA0\x80\"}"),        // a surrogate written as UTF-8
           std::string("{\"drop\": \"\xF4\x90\x80\x80\"}"),    // beyond U+10FFFF
           std::string(R"({"drop": "\udc00"})"),              // a lone low surrogate
           std::string(R"({"drop": "\ud800x"})"),             // a high surrogate alone
           std::string("{\"drop\": \"a\tb\"}"),                // a control character
           std::string(R"({"drop": "\x"})"),
           std::string(R"({"drop": tru})"),
           std::string(R"({"drop": -})"),
           std::string(R"({"drop": 1.})"),
           std::string(R"({"drop" 1})"),
       })
    expect_as_library(text, false);
}

// Plain text is passed over many bytes at a time: an escape, a multi-byte character, a control
// character or a bad byte is found wherever it falls in a long text, also in a dropped member.
TEST(JsonView, LongTextsStopWhereverTheirSpecialByteFalls) {
  struct Stop {
    std::string bytes;
    bool read_itself;
  };
  const std::vector<Stop> stops = {
      {R"(\")", true}, {R"(\\)", true}, {R"(\u00e9)", true}, {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true},
      {"\"", false},  // a quote that ends the text early
      {"\t", false}, {"\x7F", true}, {"\xC0\x80", false}, {"\xFF", false},
  };
  for (const Stop& stop : stops)
    for (size_t at = 0; at < 40; ++at) {
      const std::string text = std::string(at, 'x') + stop.bytes + std::string(37 - at % 5, 'y');
      for (const char* member : {"keep", "drop"})
        expect_as_library(std::string(R"({")") + member + R"(": ")" + text + R"(", "rows": []})", stop.read_itself);
    }
}

TEST(JsonView, ListViewGivesEachItemsTextAndFields) {
  const std::string text =
      R"({"rows": [9], "keep": {"x": 1}, "drop": 2, "rows": [{"id": 7, "name": "A", "id": "8"}, [1], {"name": "\u00e9"}]})";
  const auto view = json_list_view(text, "rows", {"id", "name"}, rows_filter);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->listed);
  EXPECT_EQ(view->rest.dump(), R"({"keep":{"x":1}})");
  ASSERT_EQ(view->items.size(), 3u);  // the last "rows" only
  EXPECT_EQ(view->items[0], R"({"id": 7, "name": "A", "id": "8"})");
  EXPECT_EQ(view->items[1], "[1]");
  const std::vector<std::vector<std::string_view>> fields{{R"("8")", R"("A")"}, {"", ""}, {"", R"("\u00e9")"}};
  EXPECT_EQ(view->fields, fields);

  const auto unlisted = json_list_view(R"({"rows": {"a": 1}, "keep": 2})", "rows", {"a"}, rows_filter);
  ASSERT_TRUE(unlisted.has_value());
  EXPECT_FALSE(unlisted->listed);
  EXPECT_TRUE(unlisted->items.empty());

  for (const char* refused : {R"([{"rows": []}])", R"({"rows": [1,]})", R"({"rows": []} [])", ""})
    EXPECT_FALSE(json_list_view(refused, "rows", {}, rows_filter).has_value()) << refused;
}

// A list read in parts gives what the whole document would: the same records kept, the same members
// of each, whether the scan vouches for the text or hands it to the library (here a number too long
// for the scan sits in a record that is not kept).
TEST(JsonView, ListReadInPartsKeepsWhatTheWholeDocumentWould) {
  const std::string long_number(250, '7');
  const std::vector<std::string_view> keys{"c", "a"};
  JsonListFilter ours;
  ours.field = "c";
  ours.want = [](const Json& rest, const Json* c) { return c && rest.contains("m") && *c == rest["m"]; };
  ours.keys = &keys;
  struct Case {
    std::string text;
    const JsonListFilter* filter;
    std::string expected;
  };
  const JsonListFilter every;
  const std::vector<Case> cases = {
      {R"({"rows": [{"c": 1, "a": 1, "b": 2}, {"c": 2, "a": 3}, {"a": 4}, 7, {"c": 1, "b": 0, "c": 2}], "m": 1})",
       &ours, R"({"m":1,"rows":[{"c":1,"a":1}]})"},
      {R"({"m": 1, "rows": [{"c": 1, "a": 1, "b": 2}, {"c": 2, "a": )" + long_number + R"(}]})", &ours,
       R"({"m":1,"rows":[{"c":1,"a":1}]})"},
      {R"({"rows": [{"a": 1, "b": 2}, [3], {"c": null}], "m": null})", &ours, R"({"m":null,"rows":[{"c":null}]})"},
      {R"({"rows": [{"b": 1, "a": {"b": 2}}, "x"], "m": 1})", &every, R"({"m":1,"rows":[{"b":1,"a":{"b":2}},"x"]})"},
      {R"({"rows": {"c": 1}, "m": 1})", &ours, R"({"rows":{"c":1},"m":1})"},  // no list: as parsed
      {R"([{"c": 1}])", &ours, R"([{"c":1}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_json_list(c.text, "rows", *c.filter).dump(), c.expected);
  }
  for (const char* broken : {R"({"rows": [{"c": 1,}], "m": 1})", R"({"rows": [{"c": 1}] "m": 1})", ""})
    EXPECT_EQ(outcome([&] { return parse_json_list(broken, "rows", ours); }), "ValueError") << broken;
}

// A long list is read in slices on several threads; with no thread to be had the calling thread reads
// every slice, and the document is the same.
TEST(JsonView, LongListReadWithoutThreadsKeepsEveryRecord) {
  std::string text = R"({"rows": [)";
  for (int i = 0; i < 5000; ++i) text += (i ? ", " : "") + std::string(R"({"c": )") + std::to_string(i) + "}";
  text += "]}";
  const JsonListFilter every;
  const Json want = parse_json_list(text, "rows", every);
  ASSERT_EQ(want["rows"].size(), 5000u);
  const testing::ThreadShortage no_threads;
  EXPECT_EQ(parse_json_list(text, "rows", every), want);
}

// A whole file read by the scan is what load_json_file reads: the same values and types, and the same
// error, word for word, for text that is not JSON.
TEST(JsonView, FileReadByTheScanIsTheLibrarysDocument) {
  testing::ScratchDir dir;
  const std::filesystem::path p = dir / "doc.json";
  const std::string long_number(250, '7');
  const std::vector<std::string> texts = {
      R"({"a": 1, "b": 1.0, "c": -2, "d": 18446744073709551615, "e": [true, null, "\u00e9"], "a": {"x": []}})",
      R"([1, 2.5e3, {"k": "v"}])",
      "\xef\xbb\xbf{\"bom\": 1}",
      R"({"n": )" + long_number + "}",
      R"({"a": 1,})",
      R"({"a": "unterminated})",
      "",
  };
  auto read = [](auto&& load) {
    try {
      const Json doc = load();
      return doc.dump() + " | " + std::string(doc.type_name());
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    testing::write_text(p, text);
    EXPECT_EQ(read([&] { return load_json_file_view(p); }), read([&] { return load_json_file(p); }));
  }
  EXPECT_EQ(read([&] { return load_json_file_view(dir / "missing.json"); }),
            read([&] { return load_json_file(dir / "missing.json"); }));
}

// Readers of one file share its scan (one with a `want` on a field, one without), and each version of the
// file is read as it is: a rewrite of the same size, told apart by its modification time, and one of
// another size.
TEST(JsonView, ListFileReadersShareTheScanOfEachVersion) {
  testing::ScratchDir dir;
  const std::filesystem::path p = dir / "list.json";
  const std::vector<std::string_view> keys{"c", "a"};
  JsonListFilter some;
  some.field = "c";
  some.want = [](const Json& rest, const Json* c) { return c && *c == rest["m"]; };
  some.keys = &keys;
  JsonListFilter every;
  every.field = "c";
  struct Version {
    std::string text;
    std::string every, some;
    size_t items;
  };
  const std::vector<Version> versions = {
      {R"({"m": 1, "rows": [{"c": 1, "a": 1, "b": 0}, {"c": 2, "a": 2}, {"a": 3}]})",
       R"({"m":1,"rows":[{"c":1,"a":1,"b":0},{"c":2,"a":2},{"a":3}]})", R"({"m":1,"rows":[{"c":1,"a":1}]})", 3},
      {R"({"m": 2, "rows": [{"c": 2, "a": 4, "b": 0}, {"c": 1, "a": 5}, {"a": 6}]})",
       R"({"m":2,"rows":[{"c":2,"a":4,"b":0},{"c":1,"a":5},{"a":6}]})", R"({"m":2,"rows":[{"c":2,"a":4}]})", 3},
      {R"({"m": 3, "rows": [{"c": 3}]})", R"({"m":3,"rows":[{"c":3}]})", R"({"m":3,"rows":[{"c":3}]})", 1},
  };
  for (size_t v = 0; v < versions.size(); ++v) {
    SCOPED_TRACE(versions[v].text);
    testing::write_text(p, versions[v].text);
    if (v == 1) std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
    for (int reading = 0; reading < 2; ++reading) {
      EXPECT_EQ(load_json_list_file(p, "rows", every).dump(), versions[v].every);
      EXPECT_EQ(load_json_list_file(p, "rows", some).dump(), versions[v].some);
    }
    const JsonListFileView view = json_list_file_view(p, "rows", {"c"});
    ASSERT_TRUE(view.view.has_value());
    EXPECT_EQ(view.view->items.size(), versions[v].items);
  }
  testing::write_text(p, R"({"m": 1, "rows": [{"c": 1,}]})");
  EXPECT_EQ(outcome([&] { return load_json_list_file(p, "rows", some); }), "ValueError");
}

}  // namespace
}  // namespace fmk
