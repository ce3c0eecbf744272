// Failure handling of the bridge, driven by the reader's test build with fault hooks, installed
// into a scratch install root.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"
#include "third_party/fmsave_fm27/small_save.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::EnvGuard;
using fmk::testing::ScratchDir;
using fmsave_test::write_small_save;

// Builds an install root of its own in which the reader with fault hooks takes the place of the
// shipped library. The bridge then loads it by its normal path, and each test picks a fault
// through the FMSAVE_TEST_FAULTS variable.
class Fm27SaveFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path lib = root / "third_party/fmsave_fm27/fmsave/libfmsave_fm27.so";
    // copy_file does not create directories, so the parent has to exist first. The root is
    // switched last, once the tree is complete.
    fs::create_directories(lib.parent_path());
    fs::create_directories(root / "config");
    fs::copy_file(FMSAVE_FAULTS_LIBRARY, lib);
    paths::testing::set_install_root(root.path());
  }
  void TearDown() override { paths::testing::reset(); }

  ScratchDir root;
  // Saves live apart from the install root, so writing or changing them leaves the library tree
  // alone.
  ScratchDir dir;
  fs::path save = dir / "career.fm";
};

// Checks the shape every failed table must have: status, type and message set, and no count,
// columns or rows. Rows read before the fault must not leak out as a partial result.
void expect_failed(const TableResult& t, const std::string& status, const std::string& type) {
  EXPECT_EQ(t.status, status);
  EXPECT_EQ(t.exception_type, type);
  // In a helper this assertion returns from the helper only, and the calling test goes on. It
  // guards the dereference in the next check.
  ASSERT_TRUE(t.exception_message);
  EXPECT_NE(t.exception_message->find("injected fault"), std::string::npos) << *t.exception_message;
  EXPECT_FALSE(t.row_count);
  EXPECT_TRUE(t.column_names.empty());
  EXPECT_TRUE(t.sample_rows->empty());
  EXPECT_FALSE(t.all_rows);
}

TEST_F(Fm27SaveFaultTest, TableFailingAfterSomeRowsIsRecordedAndTheOthersStillRead) {
  write_small_save(save);
  struct Case {
    // The text reads table, rows before the fault, then the kind of error: "table=players:2:check"
    // fails after two rows and ends as reader_check_failed. Without a kind, as in "table=clubs:1",
    // the result is a RuntimeError.
    const char* faults;
    const char* table;
    const char* status;
    const char* type;
    const char* message = nullptr;  // when set, the exact message
  } cases[] = {
      {"table=players:2:check", "players", "reader_check_failed", "ReaderCheckError"},
      {"table=attribute_history:7:unsupported", "attribute_history", "unsupported", "UnsupportedGameError"},
      {"table=clubs:0:value", "clubs", "error", "ValueError"},
      {"table=clubs:1", "clubs", "error", "RuntimeError"},
      // A key error's message is its key quoted, as the command line shows such an error.
      {"table=clubs:1:key", "clubs", "error", "KeyError", R"("injected fault: table 'clubs' after 1 rows")"},
      // Fewer rows than the fault point: the table still fails at its end.
      {"table=injuries:50:os", "injuries", "error", "OSError"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.faults);
    // The guard lives for one pass of the loop, so each case runs with its own fault and the
    // variable does not carry over into the next.
    EnvGuard faults("FMSAVE_TEST_FAULTS", k.faults);
    SaveReport r = inspect_save(save);
    ASSERT_TRUE(r.table(k.table));
    expect_failed(*r.table(k.table), k.status, k.type);
    if (k.message) {
      // For a key error the quotes are part of the message, so the substring check in the helper
      // is not enough and the text is compared whole.
      EXPECT_EQ(r.table(k.table)->exception_message, std::string(k.message));
    }
    for (const auto& [name, t] : r.tables) {
      if (name != k.table) {
        EXPECT_EQ(t.status, "ok") << name;
      }
    }
    EXPECT_EQ((*r.validate_save)["status"], "ok");
  }
}

TEST_F(Fm27SaveFaultTest, FaultPointInsideALaterBlockOfABigTable) {
  // About 1.8 MB of rows: several blocks, so the cut falls inside the second one.
  Json rows = Json::array();
  const std::string filler(600, 'x');
  // uid equals the row index, so uid 2999 at row 2999 shows that rows from separate blocks were
  // joined in order with none lost.
  for (int i = 0; i < 3000; ++i) rows.push_back({{"uid", i}, {"note", filler + std::to_string(i)}});
  fmsave::SaveWriter w;
  w.set_info(fmsave_test::small_info());
  w.add_table("staff", fmsave_test::table_of({"uid", "note"}, rows));
  w.write(save);
  {
    // A first read without a fault proves that the large save is good, so the failure below can
    // only come from the hook.
    SaveReport r = inspect_save(save);
    EXPECT_EQ(r.table("staff")->row_count, 3000);
    EXPECT_EQ(r.table("staff")->all_rows->at(2999, "uid").as_int(), 2999);
  }
  // Row 2500 lies roughly 1.5 MB into the data, so many rows have already been decoded when the
  // fault strikes, and all of them must be discarded.
  EnvGuard faults("FMSAVE_TEST_FAULTS", "table=staff:2500:check");
  // table points into the temporary report, which lives until the end of this full expression and
  // so outlasts the helper call.
  expect_failed(*inspect_save(save).table("staff"), "reader_check_failed", "ReaderCheckError");
}

TEST_F(Fm27SaveFaultTest, FailingInfoGivesTheFailureFormAndEveryTableStillReads) {
  write_small_save(save);
  EnvGuard faults("FMSAVE_TEST_FAULTS", "info");
  SaveReport r = inspect_save(save);
  // The failure form has fewer keys than the normal one: save_name, game_date and save_uid are
  // absent, not null, and info_error appears instead. Code that reads the container must check for
  // a key before using it.
  EXPECT_EQ(r.container->dump(),
            R"({"game_version":null,"build":null,"sections":[],"info_error":"RuntimeError: injected fault: info"})");
  EXPECT_FALSE(r.container->contains("game_date"));
  // The count comes first because the loop below would also pass on a report without tables.
  EXPECT_EQ(r.tables.size(), 5u);
  for (const auto& [name, t] : r.tables) EXPECT_EQ(t.status, "ok") << name;
}

TEST_F(Fm27SaveFaultTest, FailingValidationIsRecordedAndTheTablesStillRead) {
  write_small_save(save);
  EnvGuard faults("FMSAVE_TEST_FAULTS", "validate");
  SaveReport r = inspect_save(save);
  // The three keys are the same as after success. Here report is null and error holds type and
  // message, the reverse of the "ok" form.
  EXPECT_EQ(r.validate_save->dump(),
            R"({"status":"error","report":null,"error":{"type":"RuntimeError","message":"injected fault: validate_save"}})");
  EXPECT_EQ((*r.container)["game_date"], "2026-07-01");
  for (const auto& [name, t] : r.tables) EXPECT_EQ(t.status, "ok") << name;
}

// Opening is the one step whose failure is not recorded in the report. Without an open save there
// is nothing to report on, so the error reaches the caller from inspect_save and read_raw_section
// alike.
TEST_F(Fm27SaveFaultTest, FailingOpenPropagatesTheReadersError) {
  write_small_save(save);
  EnvGuard faults("FMSAVE_TEST_FAULTS", "open");
  try {
    inspect_save(save);
    ADD_FAILURE() << "opened";
  } catch (const ReaderError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::OS);
    EXPECT_EQ(e.reader_type(), "OSError");
  }
  EXPECT_THROW(read_raw_section(save), ReaderError);
}

TEST_F(Fm27SaveFaultTest, SaveFileChangesWhileATableOrTheSectionIsRead) {
  write_small_save(save);
  // Kept so that each pass can start from the same bytes, since the hook makes the file one byte
  // longer.
  const std::string original = read_file(save);
  struct Case {
    const char* faults;
    bool section;
  } cases[] = {{"touch=players", false}, {"touch=match_stats_cfg", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.faults);
    atomic_write(save, original);
    // Taken after the rewrite, which itself gives the file a new identity, so the difference
    // measured below comes from the read alone.
    auto before = file_identity(save);
    EnvGuard faults("FMSAVE_TEST_FAULTS", k.faults);
    if (k.section) {
      // The change happens while the data is being read, yet both records still decode. Noticing
      // the change is left to whoever compares the file identity before and after.
      EXPECT_EQ(team_match_stats(read_raw_section(save)).size(), 2u);
    } else {
      EXPECT_EQ(inspect_save(save).table("players")->status, "ok");
    }
    // Taken before the last inspection, which runs under the same fault setting and could change
    // the file again.
    auto after = file_identity(save);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->size, before->size + 1);
    EXPECT_NE(after->mtime_ns, before->mtime_ns);
    // The changed file still opens: trailing bytes are not part of the container.
    EXPECT_EQ(inspect_save(save).table("players")->status, "ok");
  }
}

TEST_F(Fm27SaveFaultTest, DamagedRowsFromTheReaderFailOnlyTheirTable) {
  write_small_save(save);
  int failed = 0;
  for (int seed = 1; seed <= 200; ++seed) {
    // The seed is part of the fault text, so a seed that fails can be set by hand and run alone.
    EnvGuard faults("FMSAVE_TEST_FAULTS", "garble=players:" + std::to_string(seed));
    SaveReport r = inspect_save(save);
    const TableResult& t = *r.table("players");
    // Two outcomes are allowed for damaged rows: the table fails as a ValueError that names it, or
    // the damage still decodes and the count stays at three. A crash or a wrong count is not among
    // them.
    if (t.status != "ok") {
      ++failed;
      EXPECT_EQ(t.status, "error");
      EXPECT_EQ(t.exception_type, "ValueError");
      EXPECT_NE(t.exception_message->find("malformed rows of table 'players'"), std::string::npos);
      EXPECT_FALSE(t.all_rows);
    } else {
      EXPECT_EQ(t.all_rows->size(), 3u);  // damage that still decodes keeps the row count
    }
    EXPECT_EQ(r.table("clubs")->status, "ok");
  }
  // Without this the test would also pass if the hook did nothing and all 200 reads came back
  // "ok".
  EXPECT_GT(failed, 0);
}

// Stands outside the fixture because it needs the library from the build tree, so it sets and
// resets the install root itself.
TEST(Fm27SaveShippedLibrary, IgnoresTheFaultVariable) {
  paths::testing::set_install_root(fmk::testing::build_root());
  ScratchDir dir;
  write_small_save(dir / "s.fm");
  // Several faults at once, separated by semicolons. "open" alone would make inspect_save throw in
  // the test build, so getting a report back already shows that the variable has no effect here.
  EnvGuard faults("FMSAVE_TEST_FAULTS", "open;info;validate;table=players:0:check;touch=players;garble=clubs:1");
  SaveReport r = inspect_save(dir / "s.fm");
  EXPECT_EQ((*r.validate_save)["status"], "ok");
  EXPECT_FALSE(r.container->contains("info_error"));
  EXPECT_EQ(r.table("players")->status, "ok");
  paths::testing::reset();
}

}  // namespace
}  // namespace fmk::adapters
