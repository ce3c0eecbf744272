// The snapshot archive over small generated saves of one career (now and at an earlier date), read
// through the reader's test build so that its fault hooks can be switched on.
#include "fm_kestry/squad/snapshots.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/packed_text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/review.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/scan.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/install.hpp"

namespace fmk::squad {
namespace {

using fmk::testing::EnvGuard;
using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

struct Career {
  ScratchDir root, saves;
  fmsave::gen::GenerationSummary summary;
  Career() {
    fmsave::gen::GenerateOptions o;
    o.config_dir = fmk::testing::source_dir() / "config";
    summary = fmsave::gen::generate_save(o, saves / "now.fm");
    o.as_of = "2026-11-30";
    fmsave::gen::generate_save(o, saves / "november.fm");
    fmk::testing::install_world(root.path(), saves.path(), FMSAVE_FAULTS_LIBRARY);
  }
};

Career& career() {
  static Career c;  // destroyed at exit, taking its scratch folders with it
  return c;
}

class SnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths::testing::set_install_root(career().root.path());
    fs::create_directories(games.path());
  }
  void TearDown() override { paths::testing::reset(); }

  // Copies a generated save into the games folder under `name` and makes it the working save.
  fs::path put(const char* generated, const std::string& name, bool working = true) {
    const fs::path to = games / name;
    fs::copy_file(career().saves / generated, to, fs::copy_options::overwrite_existing);
    if (working) write_json_file(paths::user_config(save_config::CONFIG_NAME), Json{{"save_path", to.string()}});
    return to;
  }
  Json run(bool refresh, SnapshotReader reader = {}) {
    out.str("");
    SnapshotRunOptions o;
    o.refresh = refresh;
    o.out = &out;
    o.reader = std::move(reader);
    return run_snapshots(games.path(), o);
  }
  fs::path root() const { return data / "work" / "snapshots"; }
  fs::path career_dir() {
    const auto m = find_career_manifest(Json(career().summary.managed_club_uid), root());
    return m ? m->parent_path() : fs::path();
  }

  ScratchDir games, data;
  EnvGuard data_env{"TAMSEL_DATA_DIR", data.path().string()};
  EnvGuard faults{"FMSAVE_TEST_FAULTS", std::nullopt};
  std::ostringstream out;
};

TEST_F(SnapshotsTest, CareerIdsAreTheClubSlugAndTheHashOfTheCareer) {
  EXPECT_EQ(career_id("Manager One", "Example Athletic", Json("abc")), "example-athletic-93d912db22");
  EXPECT_EQ(career_id("", "Örnek Spor Kulübü", Json()), "rnek-spor-kul-b-ab6caf98e0");
  EXPECT_EQ(career_id("M", "Ωμέγα", Json(7)).substr(0, 8), "unknown-");
}

TEST_F(SnapshotsTest, WithoutRefreshNothingIsReadAndChangedFilesAreListed) {
  put("now.fm", "1.fm");
  put("november.fm", "older.fm", false);
  const Json r = run(false);
  EXPECT_EQ(r["files"], 2);
  EXPECT_EQ(r["changed"], Json::array({"1.fm", "older.fm"}));
  EXPECT_EQ(r["unchanged"], 0);
  EXPECT_NE(out.str().find("older.fm: new/changed save detected, not read; run `squad-snapshots --refresh`"),
            std::string::npos);
  EXPECT_EQ(load_json_file(root() / "file_inventory.json"), (Json{{"files", Json::object()}}));
  EXPECT_EQ(load_json_file(root() / "excluded_hashes.json"), (Json{{"sha256", Json::array()}}));
  EXPECT_FALSE(fs::exists(career_dir()));

  // An empty games folder still writes the inventory.
  fs::remove(games / "1.fm");
  fs::remove(games / "older.fm");
  EXPECT_EQ(run(true)["files"], 0);
}

TEST_F(SnapshotsTest, RefreshesArchiveOneFolderPerDateAndMeasureTheGaps) {
  put("november.fm", "Career.fm");
  Json r = run(true);
  ASSERT_EQ(r["manifests"].size(), 1u);
  Json m = r["manifests"][0];
  EXPECT_EQ(m["snapshots"].size(), 1u);
  EXPECT_EQ(m["gaps_days"], Json::array());
  EXPECT_EQ(m["development_mode"], "projection");
  EXPECT_EQ(m["checks"]["id_stability"], Json::array());
  EXPECT_EQ(m["migrations"], Json::array());
  EXPECT_EQ(m["snapshots"][0]["archive_status"], "imported");
  EXPECT_EQ(m["snapshots"][0]["managed_club"], "Isenfeld Wanderers");
  const fs::path folder = career_dir() / "2026-11-30";
  // The tables are stored compressed; the records stay plain.
  for (const char* f : {"players.csv.zst", "staff.csv.zst", "clubs.csv.zst", "player_season_stats.csv.zst",
                        "imported_players.csv.zst", "team_season_stats.csv.zst", "tables_status.json", "snapshot.json"})
    EXPECT_TRUE(fs::is_regular_file(folder / f)) << f;
  const Json record = load_json_file(folder / "snapshot.json");
  EXPECT_EQ(record["derived_import_error"], nullptr);
  EXPECT_EQ(record["sha256"], m["snapshots"][0]["sha256"]);
  EXPECT_GT(record["counts"]["players"].get<int>(), 100);
  EXPECT_EQ(load_json_file(root() / "file_inventory.json")["files"]["Career.fm"]["status"], "working-save");

  // Decompressed, each table is the CSV text of the reader's table, byte for byte, with the counted rows.
  const adapters::SaveReport report = adapters::inspect_save(career().saves / "november.fm");
  for (std::string_view table : TABLES) {
    SCOPED_TRACE(std::string(table));
    const std::string name = std::string(table) + ".csv";
    EXPECT_FALSE(fs::exists(folder / name));
    const auto file = archived_file(folder, name);
    ASSERT_TRUE(file.has_value());
    const ArchivedText text(*file);
    EXPECT_EQ(text.bytes(), csv_text(*report.table(table)->all_rows));
    EXPECT_EQ(static_cast<int64_t>(parse_csv(text.bytes()).size()), record["counts"][std::string(table)].get<int64_t>());
  }
  for (const char* derived : {"imported_players.csv", "team_season_stats.csv"}) {
    const ArchivedText text(folder / (std::string(derived) + ".zst"));
    EXPECT_EQ(text.bytes().substr(0, 3), "\xEF\xBB\xBF") << derived;
    EXPECT_GT(parse_csv(text.bytes()).size(), 0u) << derived;
  }

  // The same save again: the folder is left alone and the manifest rewritten.
  const auto before = file_identity(folder / "players.csv.zst");
  r = run(true);
  EXPECT_EQ(r["manifests"][0]["snapshots"][0]["archive_status"], "unchanged");
  EXPECT_EQ(file_identity(folder / "players.csv.zst"), before);

  // The next save of the career (same file name, later date) joins the same manifest.
  put("now.fm", "Career.fm");
  r = run(true);
  m = r["manifests"][0];
  ASSERT_EQ(m["snapshots"].size(), 2u);
  EXPECT_EQ(m["gaps_days"], Json::array({45}));
  EXPECT_EQ(m["development_mode"], "short");  // one 45-day gap, under the 180-day span
  EXPECT_NE(out.str().find("Isenfeld Wanderers | 2027-01-14 | Career.fm | 45"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("gaps_days=[45]; mode=short; excluded=0"), std::string::npos);
  EXPECT_EQ(manifest_club_uids(m), std::set<std::string>{std::to_string(career().summary.managed_club_uid)});
}

// An analysis's import of the save being archived stands for the archive's own: the same bytes, taken
// as they are (no second import) and then removed; an import of another save is not taken.
TEST_F(SnapshotsTest, AnAnalysisImportOfTheSameSaveIsTakenInsteadOfImportingAgain) {
  const fs::path save = put("november.fm", "Career.fm");
  run(true);
  auto text_of = [](const fs::path& folder, const char* table) {
    return std::string(ArchivedText(folder / (std::string(table) + ".csv.zst")).bytes());
  };
  const std::string rows = text_of(career_dir() / "2026-11-30", "imported_players");
  const std::string seasons_imported = text_of(career_dir() / "2026-11-30", "team_season_stats");

  // The analysis's import: its minutes floor, and the rows without it beside.
  ScratchDir run_dir, share;
  adapters::ImportOptions io;
  io.unfloored_output = share / kSharedRows;
  std::ostringstream quiet;
  io.out = &quiet;
  adapters::import_save(save, run_dir / "imported.csv", io);
  fs::copy_file(run_dir / kSharedSeasons, share / kSharedSeasons);
  const std::string sha = adapters::fingerprint(save).sha256;
  const std::string shared_rows = read_file(share / kSharedRows);

  struct Case {
    const char* name;
    std::string shared_sha;
    bool taken;
  };
  for (const Case& c : {Case{"another save's import", "0" + sha.substr(1), false}, Case{"this save's import", sha, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    // A mark on the shared seasons shows whether the archive took them or imported the save again.
    write_text(share / kSharedSeasons, read_text(run_dir / kSharedSeasons) + "marked\r\n");
    out.str("");
    SnapshotRunOptions o;
    o.refresh = true;
    o.out = &out;
    int asked = 0;
    o.shared_import = [&](const std::string& of) -> std::optional<fs::path> {
      ++asked;
      EXPECT_EQ(of, sha);
      if (of == c.shared_sha) return share.path();
      return std::nullopt;
    };
    run_snapshots(games.path(), o);
    EXPECT_EQ(asked, 1);
    const fs::path folder = career_dir() / "2026-11-30";
    EXPECT_EQ(load_json_file(folder / "snapshot.json")["derived_import_error"], nullptr);
    EXPECT_EQ(text_of(folder, "imported_players"), rows);
    const std::string seasons = text_of(folder, "team_season_stats");
    if (c.taken) {
      // The rows keep the frames the import packed.
      EXPECT_EQ(read_file(folder / "imported_players.csv.zst"), shared_rows);
      EXPECT_EQ(seasons, seasons_imported + "marked\r\n");
      EXPECT_FALSE(fs::exists(share.path()));
    } else {
      EXPECT_EQ(seasons, seasons_imported);
      EXPECT_TRUE(fs::exists(share / kSharedRows));
    }
  }
}

// An import made for the archive (and the analysis after it) is asked for once per save not yet
// archived; when it fails, the archive records why and does not import the save a second time.
TEST_F(SnapshotsTest, AnImportMadeForTheArchiveIsAskedOnceAndItsFailureRecorded) {
  put("november.fm", "Career.fm");
  SnapshotRunOptions o;
  o.refresh = true;
  o.out = &out;
  int asked = 0;
  o.import_for_archive = [&](const fs::path&, const std::string&,
                             const adapters::SaveReport&) -> std::optional<fs::path> {
    ++asked;
    throw OSError("No space left on device");
  };
  run_snapshots(games.path(), o);
  run_snapshots(games.path(), o);
  EXPECT_EQ(asked, 1);
  const fs::path folder = career_dir() / "2026-11-30";
  EXPECT_EQ(load_json_file(folder / "snapshot.json")["derived_import_error"], "OSError: No space left on device");
  EXPECT_FALSE(fs::exists(folder / "imported_players.csv.zst"));
}

// Each date folder keeps the managed club's rows and the review's columns apart; the archive's readers
// take them in place of the whole tables, and read the whole tables of a folder archived without them.
TEST_F(SnapshotsTest, SlicesServeTheArchiveReadersAsTheWholeTablesDo) {
  put("november.fm", "Career.fm");
  run(true);
  put("now.fm", "Career.fm");
  run(true);
  const fs::path manifest = career_dir() / "manifest.json";
  const std::vector<fs::path> folders{career_dir() / "2026-11-30", career_dir() / "2027-01-14"};
  const std::string club = std::to_string(career().summary.managed_club_uid);
  const std::string team = std::to_string(career().summary.managed_team_id);

  // The club's slice: every player row naming the club, and no other club's player.
  const fs::path cut = folders[1] / "slices" / "club";
  EXPECT_EQ(club_slice(folders[1], club, team), cut);
  EXPECT_EQ(club_slice(folders[1], club), cut);
  EXPECT_FALSE(club_slice(folders[1], club + "0"));
  EXPECT_FALSE(club_slice(folders[1], club, team + "0"));
  const CompactTable whole = parse_csv(ArchivedText(*archived_file(folders[1], "players.csv")).bytes(), CsvCells::TextAlways);
  const CompactTable mine = parse_csv(ArchivedText(*archived_file(cut, "players.csv")).bytes(), CsvCells::TextAlways);
  auto of_club = [&](const CompactTable& t) {
    std::set<std::string> uids;
    for (size_t r = 0; r < t.size(); ++r)
      for (const char* c : {"club_uid", "team_club_uid", "loan_parent_club_uid"})
        if (t.at(r, c).type() == CellType::Text && t.at(r, c).text() == club) uids.insert(std::string(t.at(r, "uid").text()));
    return uids;
  };
  EXPECT_GT(of_club(mine).size(), 15u);
  EXPECT_EQ(of_club(mine), of_club(whole));
  EXPECT_EQ(of_club(mine).size(), mine.size());
  EXPECT_EQ(mine.columns(), whole.columns());
  // The review's columns of every player, cell for cell.
  const std::vector<std::string> compared{"uid", "full_name", "name", "age", "club_uid", "club_name", "transfer_value"};
  const CompactTable values = read_archived_columns(*archived_file(*value_slice(folders[1]), "players.csv"), compared);
  const CompactTable values_whole = read_archived_columns(*archived_file(folders[1], "players.csv"), compared);
  ASSERT_EQ(values.size(), values_whole.size());
  for (size_t r = 0; r < values.size(); r += 97) EXPECT_EQ(values.row_json(r), values_whole.row_json(r));

  const Json squad_report = Json::object();
  auto readings = [&] {
    Json out = Json::object();
    out["development"] = build_development(manifest, paths::project_root() / "config" / "development_rules.json",
                                           Json(career().summary.managed_club_uid),
                                           Json(career().summary.managed_team_id), squad_report);
    ScanOptions scan;
    scan.snapshots_root = root();
    out["scan"] = scan_archives(data.path(), scan);
    const Json review = recruitment::review(data.path(), paths::project_root() / "config" / "kestry_review.json",
                                            std::nullopt, std::nullopt, manifest, nullptr);
    out["value_trend"] = review["value_trend"];
    out["signed_players"] = review["signed_players"];
    return out;
  };
  const Json sliced = readings();
  ASSERT_GT(sliced["value_trend"]["players"].size(), 100u);
  ASSERT_GT(sliced["development"]["players"].size(), 15u);

  // With the slices the whole tables are not read: damaged, they change nothing.
  const std::vector<std::string> big{"players.csv.zst", "clubs.csv.zst", "player_season_stats.csv.zst",
                                     "team_season_stats.csv.zst"};
  std::map<fs::path, std::string> kept;
  for (const fs::path& folder : folders)
    for (const std::string& name : big) {
      kept[folder / name] = read_file(folder / name);
      write_text(folder / name, "damaged");
    }
  EXPECT_EQ(readings(), sliced);

  // A folder archived before the slices is read whole, to the same results.
  for (const auto& [path, bytes] : kept) write_text(path, bytes);
  for (const fs::path& folder : folders) {
    fs::remove_all(folder / "slices");
    EXPECT_FALSE(club_slice(folder, club));
    EXPECT_FALSE(value_slice(folder));
  }
  EXPECT_EQ(readings(), sliced);
}

TEST_F(SnapshotsTest, DevelopmentModeFollowsGapsAndSpan) {
  // The same save replayed under other game dates.
  const fs::path save = put("now.fm", "1.fm");
  const adapters::SaveReport base = adapters::inspect_save(save);
  auto at = [&](const std::string& date) {
    return [&base, date](const fs::path&) {
      adapters::SaveReport r = base;
      Json c = *r.container;
      c["game_date"] = date;
      r.container = std::make_shared<const Json>(c);
      return r;
    };
  };
  struct Case {
    std::vector<std::string> dates;
    const char* mode;
  } cases[] = {
      {{"2026-01-01", "2026-01-08", "2026-01-15"}, "projection"},  // weekly saves stay a projection
      {{"2026-01-01", "2026-02-15"}, "short"},
      {{"2026-01-01", "2026-02-15", "2026-07-01"}, "measured"},  // 181 days
  };
  for (const auto& k : cases) {
    fs::remove_all(root());
    Json r;
    for (const auto& d : k.dates) r = run(true, at(d));
    EXPECT_EQ(r["manifests"][0]["development_mode"], k.mode) << k.dates.back();
  }
}

TEST_F(SnapshotsTest, FailingReaderTableLeavesAnEmptyFileAndItsStatus) {
  put("now.fm", "1.fm");
  EnvGuard fault("FMSAVE_TEST_FAULTS", "table=player_season_stats:3:check");
  const Json r = run(true);
  const Json& snap = r["manifests"][0]["snapshots"][0];
  EXPECT_EQ(snap["table_statuses"]["player_season_stats"], "reader_check_failed");
  const fs::path folder = career_dir() / "2027-01-14";
  EXPECT_EQ(ArchivedText(folder / "player_season_stats.csv.zst").bytes(), "\xEF\xBB\xBF\r\n");
  const Json status = load_json_file(folder / "tables_status.json")["player_season_stats"];
  EXPECT_EQ(status["status"], "reader_check_failed");
  EXPECT_NE(status["reason"].get<std::string>().find("injected fault"), std::string::npos);
}

TEST_F(SnapshotsTest, AFailedReadExcludesTheSaveAndChangesNoManifest) {
  put("november.fm", "1.fm");
  run(true);
  const std::string manifest_before = read_file(career_dir() / "manifest.json");
  put("now.fm", "1.fm");
  struct Case {
    const char* faults;
    const char* reason_start;
  } cases[] = {
      {"touch=players", "ValueError: Save integrity check failed: file changed during read"},
      {"open", ""},  // the reader's own error kind and message
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.faults);
    put("now.fm", "1.fm");
    const auto inventory_before = load_json_file(root() / "file_inventory.json");
    EnvGuard fault("FMSAVE_TEST_FAULTS", k.faults);
    const Json r = run(true);
    EXPECT_EQ(r["manifests"], Json::array());
    ASSERT_EQ(r["excluded"].size(), 1u);
    EXPECT_EQ(r["excluded"][0]["file"], "1.fm");
    EXPECT_EQ(r["excluded"][0]["reason"].get<std::string>().rfind(k.reason_start, 0), 0u) << r["excluded"][0]["reason"];
    EXPECT_NE(out.str().find("1.fm: excluded | "), std::string::npos);
    EXPECT_EQ(read_file(career_dir() / "manifest.json"), manifest_before);
    EXPECT_EQ(load_json_file(root() / "file_inventory.json"), inventory_before);
    EXPECT_FALSE(fs::exists(career_dir() / "2027-01-14"));
  }

  // A save without a managed club is excluded silently.
  put("now.fm", "1.fm");
  const Json r = run(true, [](const fs::path& p) {
    adapters::SaveReport report = adapters::inspect_save(p);
    report.tables.erase("managed_clubs");
    return report;
  });
  EXPECT_EQ(r["excluded"][0]["reason"],
            "Required career metadata unavailable (date, human manager, or managed club).");
  EXPECT_EQ(out.str().find("excluded |"), std::string::npos);
}

TEST_F(SnapshotsTest, DateFoldersAreImmutableButAnInterruptedOneIsRebuilt) {
  put("now.fm", "1.fm");
  run(true);
  const fs::path dir = career_dir();
  const fs::path folder = dir / "2027-01-14";

  // Another save with the same date: the run stops and writes nothing.
  fs::remove_all(root() / "file_inventory.json");
  Json record = load_json_file(folder / "snapshot.json");
  record["sha256"] = std::string(64, 'a');
  write_json_file(folder / "snapshot.json", record);
  const std::string manifest = read_file(dir / "manifest.json");
  try {
    run(true);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Immutable snapshot already exists with different content: " + folder.string());
  }
  EXPECT_EQ(read_file(dir / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(root() / "file_inventory.json"));

  // A folder without snapshot.json (an interrupted write) and a partial sibling are rebuilt.
  fs::remove_all(folder);
  fs::create_directories(folder);
  write_text(folder / "players.csv", "half");
  fs::create_directories(dir / ".2027-01-14.partial");
  const Json r = run(true);
  EXPECT_EQ(r["manifests"][0]["snapshots"][0]["archive_status"], "imported");
  EXPECT_FALSE(fs::exists(folder / "players.csv"));
  EXPECT_TRUE(fs::is_regular_file(folder / "players.csv.zst"));
  EXPECT_TRUE(fs::is_regular_file(folder / "snapshot.json"));
  EXPECT_FALSE(fs::exists(dir / ".2027-01-14.partial"));
}

TEST_F(SnapshotsTest, AnUnreadableManifestOrHashListStopsARefreshAndIsKept) {
  put("now.fm", "1.fm");
  run(true);
  // Truncated, or a manifest whose snapshot list is no list of records: merging would drop its entries.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {career_dir() / "manifest.json", "{\"snapshots\": ["},
      {career_dir() / "manifest.json", "{\"snapshots\": {\"2027-01-14\": {}}}"},
      {career_dir() / "manifest.json", "{\"snapshots\": [\"2027-01-14\"]}"},
      {root() / "excluded_hashes.json", "{\"snapshots\": ["}};
  for (const auto& [broken, text] : cases) {
    SCOPED_TRACE(broken.string() + " " + text);
    const std::string good = read_file(broken);
    write_text(broken, text);
    try {
      run(true);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(e.text().find(broken.string()), std::string::npos) << e.text();
    }
    EXPECT_EQ(read_file(broken), text);
    // Without a refresh nothing is read, and the file is still left as it is.
    run(false);
    EXPECT_EQ(read_file(broken), text);
    write_text(broken, good);
  }
}

TEST_F(SnapshotsTest, TheLegacySnapshotIsMovedAsideByTheNextRun) {
  put("november.fm", "1.fm");
  run(true);
  const fs::path dir = career_dir();
  // A snapshot of 13 January taken from a versioned copy, as an older archive kept it.
  Json manifest = load_json_file(dir / "manifest.json");
  manifest["snapshots"].push_back(Json{{"ingame_date", "2027-01-13"}, {"file", "Career (v02).fm"}, {"sha256", "ab"}});
  write_json_file(dir / "manifest.json", manifest);
  write_text(dir / "2027-01-13" / "players.csv", "old");

  // No refresh asked: the pending migration still reads the working save.
  put("now.fm", "1.fm");
  const Json r = run(false);
  ASSERT_EQ(r["manifests"].size(), 1u);
  const Json& m = r["manifests"][0];
  EXPECT_EQ(m["migrations"], Json::array({Json{{"source_file", "Career (v02).fm"},
                                                {"sha256", "ab"},
                                                {"reason", "working save is authoritative"},
                                                {"moved_to", "_superseded/2027-01-13_v02"}}}));
  std::vector<std::string> dates;
  for (const Json& s : m["snapshots"]) dates.push_back(s["ingame_date"]);
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-11-30", "2027-01-14"}));
  EXPECT_EQ(read_file(dir / "_superseded" / "2027-01-13_v02" / "players.csv"), "old");
  EXPECT_FALSE(fs::exists(dir / "2027-01-13"));
}

TEST_F(SnapshotsTest, FindCareerManifestPicksTheLatestCareerOfTheClub) {
  auto manifest = [&](const std::string& folder, const std::string& date, const Json& club) {
    write_json_file(root() / folder / "manifest.json",
                    Json{{"snapshots", Json::array({Json{{"ingame_date", "2026-08-01"}, {"managed_club_uid", club}},
                                                    Json{{"ingame_date", date}, {"managed_club_uid", club}}})}});
  };
  manifest("a-career", "2027-01-14", Json(5));
  manifest("b-career", "2026-12-01", Json("5"));
  manifest("c-other", "2028-01-01", Json(6));
  write_text(root() / "d-broken" / "manifest.json", "nope");
  EXPECT_EQ(find_career_manifest(Json("5"), root()), root() / "a-career" / "manifest.json");
  manifest("b-career", "2027-01-14", Json(5));  // equal dates: the folder that sorts last
  EXPECT_EQ(find_career_manifest(Json(5), root()), root() / "b-career" / "manifest.json");
  EXPECT_FALSE(find_career_manifest(Json(""), root()));
  EXPECT_FALSE(find_career_manifest(Json(), root()));
  EXPECT_FALSE(find_career_manifest(Json(7), root()));
  // A career index that cannot be read, or reads as another shape, is named, never passed over silently.
  write_text(root() / "e-list" / "manifest.json", "[]");
  DamagedInputs damaged;
  find_career_manifest(Json(5), root());
  const std::vector<std::string> warnings = damaged.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind((root() / "d-broken" / "manifest.json").string() + " could not be read (", 0), 0u);
  EXPECT_EQ(warnings[1], (root() / "e-list" / "manifest.json").string() +
                             " could not be read (not a record with a list of snapshots); the analysis carries on without it");
}

// The archive's root keeps its own records beside the career folders: they are no careers, and asking
// whether a save is archived says nothing of them.
TEST_F(SnapshotsTest, ArchivedSaveLooksOnlyInCareerFolders) {
  write_json_file(root() / "a-career" / "manifest.json",
                  Json{{"snapshots", Json::array({Json{{"ingame_date", "2026-08-01"}, {"sha256", "abc"}}})}});
  write_json_file(root() / "file_inventory.json", Json::object());
  write_json_file(root() / "excluded_hashes.json", Json::array());
  DamagedInputs damaged;
  EXPECT_TRUE(archived_save("abc", root()));
  EXPECT_FALSE(archived_save("def", root()));
  EXPECT_EQ(damaged.warnings(), std::vector<std::string>());
}

TEST_F(SnapshotsTest, WorkingSaveNameIsTheLastComponentOfTheConfiguredPath) {
  struct Case {
    Json config;
    const char* name;
  } cases[] = {
      {Json{{"save_path", "C:\\Users\\me\\games\\Career (v02).fm"}}, "Career (v02).fm"},
      {Json{{"save_path", "/home/me/games/2.fm"}}, "2.fm"},
      {Json{{"other", 1}}, "1.fm"},
      {Json::array(), "1.fm"},
  };
  for (const auto& k : cases) {
    write_json_file(paths::user_config(save_config::CONFIG_NAME), k.config);
    EXPECT_EQ(working_save_name(), k.name);
  }
}

// Folders written before the tables were compressed are read as they are; a compressed table that does not
// decompress whole is refused rather than read as a shorter table.
TEST(ArchivedTables, EitherFormatIsFoundAndReadAndADamagedOneIsRefused) {
  ScratchDir dir;
  std::string big = "\xEF\xBB\xBFuid,name\r\n";
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + ",Player " + std::to_string(i) + "\r\n";
  const std::string packed = [&] {
    std::string out(ZSTD_compressBound(big.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), big.data(), big.size(), 3));
    return out;
  }();
  // Another writer's frame without its size recorded is read as a stream.
  const std::string unsized = [&] {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(big.size()), '\0');
    out.resize(ZSTD_compress2(ctx, out.data(), out.size(), big.data(), big.size()));
    ZSTD_freeCCtx(ctx);
    return out;
  }();
  // The archive's frames since: the text in pieces, each a frame with its size; one frame without it.
  const std::string framed = [&] {
    std::string out;
    for (size_t at = 0; at < big.size(); at += 70000) {
      const std::string_view piece = std::string_view(big).substr(at, 70000);
      std::string frame(ZSTD_compressBound(piece.size()), '\0');
      frame.resize(ZSTD_compress(frame.data(), frame.size(), piece.data(), piece.size(), 3));
      out += frame;
    }
    return out;
  }();
  // The archive's own frame carries zstd's content checksum: one flipped bit, in the packed text or in
  // the checksum, is refused rather than read as a changed table.
  const std::string checked = [&] {
    std::string out;
    pack_frame(big, kArchivePacking, out);
    return out;
  }();
  auto flipped = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    return bytes;
  };
  const std::string mixed = framed.substr(0, ZSTD_findFrameCompressedSize(framed.data(), framed.size())) +
                            unsized.substr(0, unsized.size());
  const std::string mixed_text = big.substr(0, 70000) + big;
  struct Case {
    const char* label;
    std::optional<std::string> plain, compressed;  // the folder's "t.csv" and "t.csv.zst"
    const char* found;                             // file name found, empty for none
    std::optional<std::string> text;               // none: refused
  } cases[] = {
      {"older plain file", "a,b\r\n1,2\r\n", std::nullopt, "t.csv", "a,b\r\n1,2\r\n"},
      {"compressed file", std::nullopt, packed, "t.csv.zst", big},
      {"both: the plain one", "a\r\n", packed, "t.csv", "a\r\n"},
      {"neither", std::nullopt, std::nullopt, "", std::nullopt},
      {"no size recorded", std::nullopt, unsized, "t.csv.zst", big},
      {"cut short", std::nullopt, packed.substr(0, packed.size() - 9), "t.csv.zst", std::nullopt},
      {"unsized and cut short", std::nullopt, unsized.substr(0, unsized.size() / 2), "t.csv.zst", std::nullopt},
      {"not compressed", std::nullopt, "uid,name\r\n", "t.csv.zst", std::nullopt},
      {"empty", std::nullopt, "", "t.csv.zst", std::nullopt},
      {"several frames", std::nullopt, framed, "t.csv.zst", big},
      {"a frame without its size among them", std::nullopt, mixed, "t.csv.zst", mixed_text},
      {"several frames, the last cut short", std::nullopt, framed.substr(0, framed.size() - 9), "t.csv.zst",
       std::nullopt},
      {"the archive's frame", std::nullopt, checked, "t.csv.zst", big},
      {"the archive's frame, a bit of its text flipped", std::nullopt, flipped(checked, checked.size() / 2),
       "t.csv.zst", std::nullopt},
      {"the archive's frame, a bit of its checksum flipped", std::nullopt, flipped(checked, checked.size() - 2),
       "t.csv.zst", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const fs::path folder = dir / k.label;
    fs::create_directories(folder);
    if (k.plain) write_text(folder / "t.csv", *k.plain);
    if (k.compressed) write_text(folder / "t.csv.zst", *k.compressed);
    const auto file = archived_file(folder, "t.csv");
    if (!*k.found) {
      EXPECT_FALSE(file.has_value());
      continue;
    }
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, folder / k.found);
    // Read a block at a time, the same bytes or the same refusal.
    std::string blocks;
    auto read_blocks = [&] { read_archived_blocks(*file, [&](std::string_view b) { blocks.append(b); }); };
    if (k.text) {
      EXPECT_EQ(ArchivedText(*file).bytes(), *k.text);
      read_blocks();
      EXPECT_EQ(blocks, *k.text);
      continue;
    }
    try {
      ArchivedText text(*file);
      ADD_FAILURE() << "read " << text.bytes().size() << " bytes";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text().rfind((folder / "t.csv.zst").string() + ": cannot be decompressed: ", 0), 0u) << e.text();
    }
    try {
      read_blocks();
      ADD_FAILURE() << "read " << blocks.size() << " bytes in blocks";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text().rfind((folder / "t.csv.zst").string() + ": cannot be decompressed: ", 0), 0u) << e.text();
    }
  }

  // What the archive writes reads back as the same bytes: a short text, and one of more frames than are
  // packed at once (each frame's buffer then takes a later frame's text).
  std::string many;
  for (int i = 0; many.size() < (size_t{7} << 24) + 12345; ++i)
    many += std::to_string(i) + ",Player " + std::to_string(i % 5003) + "\r\n";
  for (const auto& [name, text] : {std::pair<std::string, std::string_view>{"w.csv", big}, {"m.csv", many}}) {
    SCOPED_TRACE(name);
    write_archived_table(dir.path(), name, text);
    EXPECT_TRUE(ArchivedText(*archived_file(dir.path(), name)).bytes() == text);
  }
}

// A table too big for one frame is written as several, made a chunk of rows at a time, and reads back
// as the one text the archive wrote before (csv_text in one frame); what the writer is shown of it comes
// in whole records, in order.
TEST(ArchivedTables, ATableWrittenInChunksReadsAsTheWholeTextDid) {
  ScratchDir dir;
  // Fields that need quoting, line ends inside quotes and text beyond ASCII, over several frames' worth.
  std::string source = "\xEF\xBB\xBFuid,name,note,value\r\n";
  for (int i = 0; source.size() < (size_t{24} << 20); ++i)
    source += std::to_string(i) + ",\"Kaya, Ömer " + std::to_string(i % 977) + "\",\"line\nbreak \"\"q\"\"\"," +
              std::to_string(i * 37 % 100003) + "\r\n";
  const CompactTable rows = parse_csv(source, CsvCells::TextAlways);
  const std::string before = csv_text(rows);
  // The earlier writer: the whole text in one frame at level 9.
  const std::string earlier = [&] {
    std::string out(ZSTD_compressBound(before.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), before.data(), before.size(), 9));
    return out;
  }();
  write_text(dir / "old" / "t.csv.zst", earlier);

  std::string seen;
  size_t pieces = 0;
  write_archived_rows(dir.path(), "t.csv", &rows, [&](std::string_view text) {
    ++pieces;
    // Whole records: the quotes balanced and the last record ended.
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '"') % 2, 0);
    seen += text;
  });
  EXPECT_EQ(seen, before);
  EXPECT_GE(pieces, 2u);
  const std::string packed = read_file(dir / "t.csv.zst");
  EXPECT_LT(ZSTD_findFrameCompressedSize(packed.data(), packed.size()), packed.size());  // several frames
  EXPECT_LT(packed.size(), before.size() / 4);
  for (const fs::path& folder : {dir.path(), dir / "old"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(ArchivedText(*archived_file(folder, "t.csv")).bytes(), before);
    std::string blocks;
    read_archived_blocks(*archived_file(folder, "t.csv"), [&](std::string_view b) { blocks.append(b); });
    EXPECT_EQ(blocks, before);
    EXPECT_EQ(read_archived_columns(*archived_file(folder, "t.csv"), {"uid", "value"}).size(), rows.size());
  }

  // No rows, or no table: the byte-order mark and an empty line, as before.
  const CompactTable header_only = parse_csv("uid\r\n");
  for (const CompactTable* none : {static_cast<const CompactTable*>(nullptr), &header_only}) {
    write_archived_rows(dir.path(), "e.csv", none);
    EXPECT_EQ(ArchivedText(dir / "e.csv.zst").bytes(), "\xEF\xBB\xBF\r\n");
  }
}

}  // namespace
}  // namespace fmk::squad
