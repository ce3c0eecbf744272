// The save-reader bridge over the shipped reader library and small saves made by the writer.
#include "fm_kestry/adapters/fm27_save.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"
#include "third_party/fmsave_fm27/small_save.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::ScratchDir;
using fmsave_test::write_small_save;

// Points the install root at the build tree, so inspect_save loads the reader library built there,
// and gives each test its own scratch directory. The save file does not exist until a test writes
// it, which is why the error cases below can start from an empty directory.
class Fm27SaveTest : public ::testing::Test {
 protected:
  void SetUp() override { paths::testing::set_install_root(fmk::testing::build_root()); }
  // The install root outlives the fixture object, so it has to be put back here or the next test
  // in this process would start with this one's root.
  void TearDown() override { paths::testing::reset(); }
  ScratchDir dir;
  // Initialised from dir, so dir must stay declared above it. This builds a path and creates
  // nothing on disk.
  fs::path save = dir / "career.fm";
};

TEST_F(Fm27SaveTest, InspectsEveryTableWithContainerFactsAndValidation) {
  write_small_save(save);
  SaveReport r = inspect_save(save);

  const Json& c = *r.container;
  // The keys are collected in iteration order and compared as a list, so the test fixes their
  // order as well as their names. Adding a fact or moving one means changing this list.
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"game_version", "build", "sections", "save_name", "game_date", "save_uid"}));
  EXPECT_EQ(c["game_version"], "27.1.0");
  EXPECT_EQ(c["build"], 2710);
  EXPECT_EQ(c["save_name"], "Ashford career");
  EXPECT_EQ(c["game_date"], "2026-07-01");
  EXPECT_EQ(c["save_uid"], 991);
  std::vector<std::string> sections;
  for (const auto& s : c["sections"]) {
    sections.push_back(s["name"].get<std::string>());
    // Size zero is accepted for "training" alone, because the small save holds no rows for that
    // table. Any other section must have bytes.
    EXPECT_TRUE(s["size"].get<int64_t>() > 0 || s["name"] == "training");
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"info", "clubs", "players", "injuries", "training",
                                                "attribute_history", "match_stats_cfg"}));
  // Indexes 1 and 6 are "clubs" and "match_stats_cfg" in the list checked just above, so a change
  // in section order shows up there first.
  EXPECT_EQ(c["sections"][1]["schema"], 3);
  EXPECT_EQ(c["sections"][6]["schema"], 2);

  const Json& v = *r.validate_save;
  EXPECT_EQ(v["status"], "ok");
  EXPECT_TRUE(v["error"].is_null());
  // An assertion and not an expectation: with an empty reader list the loop below would pass
  // without checking anything.
  ASSERT_EQ(v["report"]["readers"].size(), 6u);
  for (const auto& reader : v["report"]["readers"]) EXPECT_EQ(reader["status"], "ok") << reader.dump();

  // Tables by name in character-code order; the member that needs an argument is no table.
  std::vector<std::string> names;
  // Iterating r.tables gives the names already sorted. The list below also shows that the raw
  // section "match_stats_cfg" is a section of the container but not a table.
  for (const auto& [name, t] : r.tables) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"attribute_history", "clubs", "injuries", "players", "training"}));
  for (const auto& [name, t] : r.tables) {
    EXPECT_EQ(t.status, "ok") << name;
    EXPECT_FALSE(t.exception_type) << name;
  }
}

TEST_F(Fm27SaveTest, RowsComeBackAsWrittenWithEnumerationsAsLabelAndRaw) {
  write_small_save(save);
  SaveReport r = inspect_save(save);
  // The expected rows come from the same helpers that fill the small save, so what went into the
  // writer is compared with what the bridge hands back. "gender" is part of those rows as a map of
  // label and raw value.
  for (const auto& [name, rows] : {std::pair{"clubs", fmsave_test::club_rows()},
                                   std::pair{"players", fmsave_test::player_rows()}}) {
    // Both the table and its full rows have to be there before the lines below look inside them,
    // so the loop stops the test here if either is missing.
    const TableResult* t = r.table(name);
    ASSERT_TRUE(t && t->all_rows) << name;
    EXPECT_EQ(t->row_count, static_cast<int64_t>(rows.size()));
    // Column names must come in the order of the first row's keys, not sorted.
    EXPECT_EQ(t->column_names, fmsave_test::keys_of(rows[0]));
    ASSERT_EQ(t->all_rows->size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(t->all_rows->row_json(i), rows[i]) << name << " row " << i;
    // The sample equals the full set here because both tables fit within the five sample rows.
    // With more rows the two would differ, as the attribute_history test with twelve rows shows.
    EXPECT_EQ(*t->sample_rows, rows);
  }
  const auto& clubs = *r.table("clubs")->all_rows;
  // An enumeration cell is a record, so code that needs a stable number reads "raw" and code that
  // shows text reads "label".
  EXPECT_EQ(clubs.at(0, "gender").get("label").text(), "MEN");
  EXPECT_EQ(clubs.at(0, "gender").get("raw").as_int(), 0);
  EXPECT_EQ(clubs.at(1, "gender").get("raw").as_int(), 1);
}

// NaN and the infinities are no numbers: they are missing from the bridge on, in table rows, in
// the info record and in the team match records alike.
TEST_F(Fm27SaveTest, NonFiniteNumbersFromTheReaderAreNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  CompactTable players({"uid", "value", "nested"});
  // One finite number stands between two that are not, so the expected [null, 1.5, null] proves
  // that a list keeps its length and positions and that bad entries are not dropped.
  const std::vector<Cell> list{Cell::real(-inf), Cell::real(1.5), Cell::real(nan)};
  players.append_row(std::vector<Cell>{Cell::integer(1), Cell::real(nan), players.list(list)});
  players.append_row(std::vector<Cell>{Cell::integer(2), Cell::real(inf), Cell::null()});
  // The third path under test: match records travel as an encoded raw section, not as a table, so
  // they need their own check.
  CompactTable matches = fmsave_test::match_table();
  const int totals = matches.column_index("totals");
  const std::vector<std::string> keys{"expected_goals", "shots"};
  const std::vector<Cell> values{Cell::real(nan), Cell::integer(3)};
  // Keys and values pair up by position: "expected_goals" gets NaN and "shots" gets 3. The whole
  // "totals" map of the first record is replaced, so the two reads at the end of the test look at
  // exactly these values.
  matches.set(0, static_cast<size_t>(totals), matches.record(matches.keyset(keys), values));
  // The save is put together by hand because the NaN and infinity cells have to go into the info
  // record, a table and the raw section of one file.
  fmsave::SaveWriter w;
  Json info = fmsave_test::small_info();
  info["rating"] = nan;
  w.set_info(info);
  w.add_table("players", players);
  w.add_raw_section("match_stats_cfg", fmsave::encode_team_match_stats(matches));
  w.write(save);

  SaveReport r = inspect_save(save);
  const CompactTable& rows = *r.table("players")->all_rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.row_json(0), Json::parse(R"({"uid": 1, "value": null, "nested": [null, 1.5, null]})"));
  EXPECT_EQ(rows.row_json(1), Json::parse(R"({"uid": 2, "value": null, "nested": null})"));
  // "rating" is not among the six container facts, so a SaveReport would not show it. The info
  // record is read straight through a handle instead.
  SaveHandle h(load_fmsave(), save);
  EXPECT_TRUE(h.info().at("rating").is_null());
  const CompactTable records = team_match_stats(read_raw_section(save));
  EXPECT_TRUE(records.at(0, static_cast<size_t>(records.column_index("totals"))).get("expected_goals").is_null());
  // The integer next to the NaN must survive, so one bad value does not blank its whole record.
  EXPECT_EQ(records.at(0, static_cast<size_t>(records.column_index("totals"))).get("shots").as_int(), 3);
}

TEST_F(Fm27SaveTest, OnlyTheNamedTablesKeepAllRowsOthersKeepCountAndFiveSamples) {
  // The last argument sets how many attribute_history rows are written, and row_count below must
  // report all 12 even though the rows themselves are not kept.
  write_small_save(save, fmsave_test::small_info(), 12);
  SaveReport r = inspect_save(save);
  const TableResult* h = r.table("attribute_history");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, "ok");
  EXPECT_EQ(h->row_count, 12);
  // Unset, not empty: a missing all_rows means the rows were not kept, while an empty one means
  // the table had none.
  EXPECT_FALSE(h->all_rows);
  ASSERT_EQ(h->sample_rows->size(), 5u);
  // Index 4 is the last of the five samples, so the size assertion above has to come first.
  EXPECT_EQ((*h->sample_rows)[4]["season"], 2024);
  EXPECT_EQ(h->column_names, (std::vector<std::string>{"player_uid", "season"}));

  // The answer depends on the table name alone. This save has no player_season_history table, and
  // the call needs none.
  EXPECT_TRUE(keeps_all_rows("player_season_history"));
  EXPECT_FALSE(keeps_all_rows("attribute_history"));
  // Fixes the size of the list of fully kept tables, so adding or removing a name there means
  // changing this number as well.
  EXPECT_EQ(full_row_tables().size(), 24u);
}

TEST_F(Fm27SaveTest, EmptyTablesGiveDeclaredColumnsOrNone) {
  write_small_save(save);
  SaveReport r = inspect_save(save);
  // Both tables have zero rows and differ in their columns: "injuries" declares three, which must
  // be reported even without a row to take them from, while "training" declares none and gives an
  // empty list.
  struct Case {
    const char* table;
    std::vector<std::string> columns;
  } cases[] = {{"injuries", {"player_uid", "kind", "date"}}, {"training", {}}};
  for (const auto& k : cases) {
    const TableResult* t = r.table(k.table);
    ASSERT_TRUE(t) << k.table;
    EXPECT_EQ(t->status, "ok");
    EXPECT_EQ(t->row_count, 0);
    EXPECT_EQ(t->column_names, k.columns) << k.table;
    EXPECT_TRUE(t->sample_rows->empty());
    // Both names are on the full-row list, so all_rows is present and has size zero. Callers can
    // tell this from attribute_history, where it is absent.
    ASSERT_TRUE(t->all_rows);
    EXPECT_EQ(t->all_rows->size(), 0u);
  }
}

TEST_F(Fm27SaveTest, AnotherGameIsUnsupportedTableByTableWhileInfoStillReads) {
  Json info = fmsave_test::small_info();
  // The version is the one thing changed from the normal small save, so the refusals below come
  // from it and not from damaged data.
  info["game_version"] = "26.4.1";
  write_small_save(save, info);
  SaveReport r = inspect_save(save);
  EXPECT_EQ((*r.container)["game_version"], "26.4.1");
  // The refusal is recorded per table and inspect_save does not throw. A caller has to look at
  // each status, since a report that came back does not mean that rows were read.
  for (const auto& [name, t] : r.tables) {
    EXPECT_EQ(t.status, "unsupported") << name;
    EXPECT_EQ(t.exception_type, "UnsupportedGameError");
    EXPECT_NE(t.exception_message->find("26.4.1"), std::string::npos);
    // The count is unset and not zero, so an unsupported table cannot be mistaken for an empty
    // one.
    EXPECT_FALSE(t.row_count);
    EXPECT_TRUE(t.column_names.empty());
    EXPECT_TRUE(t.sample_rows->empty());
    EXPECT_FALSE(t.all_rows);
  }
}

TEST(TableMembers, OnlyPublicCallsWithoutArgumentsAreTables) {
  struct Case {
    // The fields are filled in order: name, whether the member can be called, how many arguments
    // it needs, and whether its parameters could be listed. "staff" differs from the accepted
    // "players" row in the last flag alone and is refused because of it.
    ReaderMember member;
    bool table;
  } cases[] = {
      {{"players", true, 0, true}, true},
      {{"_require_open", true, 0, true}, false},   // private
      {{"validate_save", true, 0, true}, false},   // the save object's own members
      {{"info", true, 0, true}, false},
      {{"close", true, 0, true}, false},
      {{"path", false, 0, true}, false},
      {{"file_name", false, 0, true}, false},
      {{"fixture_notes", false, 0, true}, false},  // an attribute, not a call
      {{"read_section", true, 1, true}, false},    // needs an argument
      {{"staff", true, 0, false}, false},          // parameters cannot be listed
  };
  for (const auto& k : cases) EXPECT_EQ(is_table_member(k.member), k.table) << k.member.name;
}

TEST(ContainerFacts, AlternativeKeysAndSectionForms) {
  struct Case {
    // Both fields hold JSON text. Taken together the rows show the lookup rule: the second name of
    // a field is used when the first is absent, not when it is null. With "game_version": null
    // beside "version": "27.0" the fact stays null. An empty save_name is the exception and gives
    // way to file_name, so the first row yields "a.fm".
    const char* info;
    const char* facts;
  } cases[] = {
      // Second names when the first are absent; an empty save_name falls back to file_name.
      {R"({"version": "27.0", "build_number": 12, "save_name": "", "file_name": "a.fm", "uid": 4,
           "sections": [{"section_name": "players", "schema_number": 2, "size_bytes": 90}]})",
       R"({"game_version": "27.0", "build": 12, "sections": [{"name": "players", "schema": 2, "size": 90}],
           "save_name": "a.fm", "game_date": null, "save_uid": 4})"},
      // A present first key wins even when it is null.
      {R"({"game_version": null, "version": "27.0", "sections": [{"name": null, "section_name": "x"}]})",
       R"({"game_version": null, "build": null, "sections": [{"name": null, "schema": null, "size": null}],
           "save_name": null, "game_date": null, "save_uid": null})"},
      // Sections as a map: the key fills a missing name.
      {R"({"game_date": "2026-07-01", "sections": {"info": {"schema": 1, "size": 10},
                                                   "fixtures": {"name": "fx", "size": 5}}})",
       R"({"game_version": null, "build": null, "sections": [{"name": "info", "schema": 1, "size": 10},
           {"name": "fx", "schema": null, "size": 5}], "save_name": null, "game_date": "2026-07-01", "save_uid": null})"},
      {"null", R"({"game_version": null, "build": null, "sections": [], "save_name": null, "game_date": null,
                   "save_uid": null})"},
  };
  for (const auto& k : cases) {
    // Whatever the input, even a plain null, the result has all six keys. Absent facts are null,
    // but "sections" is then an empty list, so callers can loop over it without a check.
    Json facts = container_facts(Json::parse(k.info));
    EXPECT_EQ(facts, Json::parse(k.facts)) << k.info;
    // The dumped text holds the keys in sequence, so this fixes the order of the facts, including
    // that of name, schema and size within each section.
    EXPECT_EQ(facts.dump(), Json::parse(k.facts).dump()) << "key order for " << k.info;
  }
}

TEST_F(Fm27SaveTest, ReportSurvivesAPlainRecordRoundTrip) {
  write_small_save(save);
  SaveReport r = inspect_save(save);
  Json plain = r.to_json();
  // Full rows go under "_all_rows" for the tables that keep them. attribute_history has no such
  // key at all, which lets from_json restore the difference between rows not kept and no rows.
  EXPECT_TRUE(plain["tables"]["players"].contains("_all_rows"));
  EXPECT_FALSE(plain["tables"]["attribute_history"].contains("_all_rows"));
  // Passing false leaves the full rows out, so a report written that way cannot give them back.
  EXPECT_FALSE(r.to_json(false)["tables"]["players"].contains("_all_rows"));
  SaveReport back = SaveReport::from_json(plain);
  // Turning the rebuilt report into JSON again and comparing the two covers all that to_json
  // writes. The lines after it check that the rows are usable as a table again.
  EXPECT_EQ(back.to_json(), plain);
  ASSERT_TRUE(back.table("players")->all_rows);
  EXPECT_EQ(back.table("players")->all_rows->row_json(2), fmsave_test::player_rows()[2]);
}

TEST_F(Fm27SaveTest, OpeningErrorsPropagateAsCaughtKinds) {
  enum class Make { Nothing, File, Folder, Pipe };
  // bytes matters for the File cases only, and Nothing leaves the path absent. Every case has its
  // own file name, because all of them share one directory.
  struct Case {
    const char* name;
    Make make;
    std::string bytes;
    ErrorKind kind;
  } cases[] = {
      {"missing.fm", Make::Nothing, "", ErrorKind::FileNotFound},
      {"folder.fm", Make::Folder, "", ErrorKind::OS},
      // A named pipe without a writer must be refused, not waited on.
      {"pipe.fm", Make::Pipe, "", ErrorKind::OS},
      {"empty.fm", Make::File, std::string(), ErrorKind::Value},
      {"text.fm", Make::File, "not a save at all, just some text that is long enough", ErrorKind::Value},
  };
  for (const auto& k : cases) {
    fs::path p = dir / k.name;
    if (k.make == Make::Folder) fs::create_directory(p);
    if (k.make == Make::Pipe) {
      // Opening a pipe for reading normally blocks until a writer appears, so a bridge without a
      // check for regular files would hang this test instead of failing it. Mode 0600 lets the
      // owner open it, which keeps permissions out of the result.
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    }
    if (k.make == Make::File) fmk::testing::write_text(p, k.bytes);
    try {
      inspect_save(p);
      ADD_FAILURE() << k.name << " opened";
    } catch (const ReaderError& e) {
      // The kind tells a missing file, an unusable path and bad content apart. The message must
      // also name the file, so that a user with several saves knows which one failed.
      EXPECT_EQ(e.kind(), k.kind) << k.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(k.name), std::string::npos) << e.what();
    }
  }
}

TEST_F(Fm27SaveTest, MissingOrBrokenLibraryIsTheReaderUnavailableError) {
  ScratchDir root;
  fs::create_directories(root / "config");
  // The order matters: the junk library stays in root once written, so the pass without any
  // library has to run first.
  for (bool broken : {false, true}) {
    if (broken) fmk::testing::write_text(root.path() / "third_party/fmsave_fm27/fmsave/libfmsave_fm27.so", "junk");
    // Replaces the root chosen in SetUp. TearDown still resets it afterwards, whichever pass was
    // last.
    paths::testing::set_install_root(root.path());
    write_small_save(save);
    try {
      inspect_save(save);
      ADD_FAILURE() << "inspected without a reader";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("save reader is unavailable"), std::string::npos) << e.what();
    }
    EXPECT_THROW(read_raw_section(save), RuntimeError);
  }
}

TEST_F(Fm27SaveTest, TeamMatchRecordsRoundTripThroughTheRawSection) {
  write_small_save(save);
  // Called without a section name, this returns the undecoded bytes of the match records, and
  // team_match_stats turns them into a table.
  std::string bytes = read_raw_section(save);
  CompactTable records = team_match_stats(bytes);
  EXPECT_EQ(records.columns(), fmsave::team_match_columns());
  Json rows = fmsave_test::match_rows();
  ASSERT_EQ(records.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(records.row_json(i), rows[i]) << i;
  // The second player's mask was written as null and must come back as null, since a zero would
  // read as a real mask with no position set.
  EXPECT_TRUE(records.at(0, "players").at(1).get("position_mask").is_null());
  // The types are checked on their own because the JSON comparison above treats 1 and 1.0 as equal
  // and would miss an integer that came back as a float.
  EXPECT_EQ(records.at(0, "totals").get("expected_goals").type(), CellType::Float);
  EXPECT_EQ(records.at(0, "totals").get("shots").type(), CellType::Int);

  EXPECT_THROW(read_raw_section(save, "no_such_section"), ReaderError);
  // Four kinds of bad input: no bytes, three bytes cut from the end, one byte too many, and a
  // changed four-byte start. The extra byte must fail too, so the decoder has to account for all
  // of its input.
  for (std::string bad : {std::string(), bytes.substr(0, bytes.size() - 3), bytes + "x", "TMS2" + bytes.substr(4)}) {
    try {
      team_match_stats(bad);
      ADD_FAILURE() << "decoded " << bad.size() << " bytes";
    } catch (const ReaderError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Value);
      EXPECT_EQ(e.reader_type(), "ValueError");
    }
  }
}

TEST(TeamMatchEncoder, RefusesRecordsItCannotStore) {
  struct Case {
    const char* column;
    // The field's type decides what is refused: "shots" as text fails in "totals", which takes
    // numbers, while 1.5 fails in "missing_counts", which takes integers. The fragments show that
    // the message gives the path down to the inner key, such as 'totals.shots'.
    const char* value;  // replaces the first record's column
    const char* fragment;
  } cases[] = {
      {"record_key", "20260816", "'record_key' must be text"},
      {"side", "256", "'side' is out of range"},
      {"totals", "[1, 2]", "'totals' must be a map"},
      {"totals", R"({"shots": "many"})", "'totals.shots' must be a number"},
      {"missing_counts", R"({"shots": 1.5})", "'missing_counts.shots' must be an integer"},
      {"players", R"([{"position_mask": 1, "person_ref": null, "passes_attempted": 1}])", "'players.person_ref'"},
  };
  for (const auto& k : cases) {
    // Fresh rows for each case, so a single column is wrong at a time. The change goes into the
    // first record, which is why the message must say "record 0".
    Json rows = fmsave_test::match_rows();
    rows[0][k.column] = Json::parse(k.value);
    try {
      fmsave::encode_team_match_stats(fmsave_test::table_of(fmsave::team_match_columns(), rows));
      ADD_FAILURE() << k.column << " = " << k.value;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(k.fragment), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("record 0"), std::string::npos) << e.what();
    }
  }
  // A table that lacks the other columns is refused as a whole.
  EXPECT_THROW(fmsave::encode_team_match_stats(CompactTable({"record_key"})), ValueError);
}

TEST_F(Fm27SaveTest, DumpToolListsTablesAndPrintsRowsAsJsonLines) {
  write_small_save(save);
  auto run = [](const std::string& args) {
    // Error output is merged into standard output because popen captures only the latter, and the
    // last case looks for its message there.
    std::string cmd = (fmk::testing::build_root() / "bin" / "fmsave-dump").string() + " " + args + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the tool and returns a wait status, from which WEXITSTATUS takes the exit
    // code. It comes after the loop has read to the end, so the tool is not cut off while still
    // writing.
    int status = ::pclose(p);
    return std::pair{WEXITSTATUS(status), out};
  };
  auto [s1, tables] = run(save.string());
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(tables, "attribute_history\nclubs\ninjuries\nplayers\ntraining\n");
  auto [s2, rows] = run(save.string() + " clubs");
  EXPECT_EQ(s2, 0);
  std::string expected;
  // Built with the same dump_json style as the tool's output, so the comparison is byte for byte,
  // with one line break after each row.
  for (const auto& row : fmsave_test::club_rows()) expected += dump_json(row, kCellStyle) + "\n";
  EXPECT_EQ(rows, expected);
  auto [s3, err] = run((dir / "nothing.fm").string());
  // A save that cannot be opened ends with exit code 2, so scripts can tell it from a successful
  // listing.
  EXPECT_EQ(s3, 2);
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
}

}  // namespace
}  // namespace fmk::adapters
