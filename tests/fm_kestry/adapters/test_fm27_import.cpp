// Whole imports of a generated small world through the reader's test build (fault hooks on demand),
// in a scratch install root with TAMSEL_DATA_DIR pointing at a scratch folder.
#include "fm_kestry/adapters/fm27_import.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <sstream>

#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

using fmk::testing::EnvGuard;
using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::write_text;

// The save's texts pass through as they are, bytes included; checks of the file layout read them
// with any malformed UTF-8 replaced.
std::string readable(const std::string& s) { return to_utf8(to_u32(s)); }

size_t count_crlf(const std::string& s) {
  size_t n = 0;
  for (size_t i = s.find("\r\n"); i != std::string::npos; i = s.find("\r\n", i + 2)) ++n;
  return n;
}

// Every file one complete import writes into the run directory.
const std::vector<std::string> kProducts = {
    "league_hierarchy.json",  "players_pool.csv",        "diagnosis_players.csv",
    "player_competition_stats.csv", "staff.json",        "injuries.json",
    "squad_players.json",     "club_finances.json",      "training.json",
    "save_context.json",      "tactics.json",            "selections.json",
    "set_piece_takers.json",  "match_positions.csv",     "fixtures.csv",
    "team_match_stats.csv",   "team_match_positions.csv", "team_match_positions_meta.json",
    "league_positions.csv",   "team_season_stats.csv",   "team_matches.csv",
    "imported.csv",           "imported.fields.json",    "league_membership_diagnostics.json"};

TEST(ImportHierarchy, SeniorMenOnlyRankedByReputationThenNumericIdsFirst) {
  Json h = {{"version", 2},
            {"leagues",
             {{{"competition_id", "A7"}, {"reputation", 5000}, {"rank", 9}, {"senior", true}, {"gender", "men"}},
              {{"competition_id", 40}, {"reputation", nullptr}, {"rank", nullptr}, {"senior", true}, {"gender", "men"}},
              {{"competition_id", 3}, {"reputation", 9000}, {"rank", 1}, {"senior", false}, {"gender", "men"}},
              {{"competition_id", 5}, {"reputation", 8000}, {"rank", 2}, {"senior", true}, {"gender", "women"}},
              {{"competition_id", 12}, {"reputation", 5000.0}, {"rank", 3}, {"senior", true}, {"gender", "men"}},
              {{"competition_id", 100}, {"reputation", 4000}, {"rank", 4}, {"senior", true}, {"gender", "men"}}}}};
  Json out = leagues::mens_senior_hierarchy(h);
  EXPECT_EQ(out["version"], 2);
  std::vector<std::string> ranks;
  for (const auto& l : out["leagues"]) ranks.push_back(value_text(l["competition_id"]) + ":" + value_text(l["rank"]));
  // The list keeps its order; 12 wins the tie with A7 and the league without reputation takes no number.
  EXPECT_EQ(ranks, (std::vector<std::string>{"A7:2", "40:None", "12:1", "100:3"}));

  struct Case {
    Json id;
    leagues::NumericId key;
  } cases[] = {{12, {0, 12, ""}}, {"12", {0, 12, ""}}, {"A7", {1, 0, "A7"}}, {nullptr, {1, 0, "None"}}};
  for (const auto& k : cases) EXPECT_EQ(competition_sort_id({{"competition_id", k.id}}), k.key) << k.id.dump();
}

TEST(ImportFingerprint, SizeModificationTimeAndHashAllCount) {
  ScratchDir dir;
  const fs::path f = dir / "career.fm";
  write_text(f, "abc");
  SaveFingerprint a = fingerprint(f);
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(a.to_json().dump().rfind(R"({"size":3,"mtime_ns":)", 0), 0u);
  EXPECT_EQ(fingerprint(f), a);
  fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5));
  EXPECT_NE(fingerprint(f), a);
  write_text(f, "abd");
  fs::last_write_time(f, fs::last_write_time(f) - std::chrono::seconds(5));
  SaveFingerprint b = fingerprint(f);
  EXPECT_EQ(b.size, a.size);
  EXPECT_NE(b.sha256, a.sha256);
  EXPECT_THROW(fingerprint(dir / "gone.fm"), FileNotFoundError);
  // What stands instead of a save is named in the system's error form.
  const std::pair<fs::path, std::string> missing[] = {
      {dir / "gone.fm", "No such file or directory: '" + (dir / "gone.fm").string() + "'"},
      {dir.path(), "Is a directory: '" + dir.path().string() + "'"},
  };
  for (const auto& [path, message] : missing) {
    try {
      fingerprint(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), message);
    }
  }
}

// A generated world and an install root holding the shipped configuration, the world's competition
// names and the reader's test build; made once per profile for the whole file.
struct World {
  ScratchDir root, saves;
  fs::path save;
  fmsave::gen::GenerationSummary summary;

  explicit World(const std::string& profile) {
    fmsave::gen::GenerateOptions o;
    o.profile = profile;
    o.config_dir = fmk::testing::source_dir() / "config";
    save = saves / "career.fm";
    summary = fmsave::gen::generate_save(o, save);
    fmk::testing::install_world(root.path(), saves.path(), FMSAVE_FAULTS_LIBRARY);
  }
};

World& world(const std::string& profile = "small") {
  static std::map<std::string, std::unique_ptr<World>> worlds;  // destroyed at exit with their folders
  auto& w = worlds[profile];
  if (!w) w = std::make_unique<World>(profile);
  return *w;
}

class ImportSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { use_world("small"); }
  void use_world(const std::string& profile) {
    paths::testing::set_install_root(world(profile).root.path());
    env = std::make_unique<EnvGuard>("TAMSEL_DATA_DIR", data.path().string());
    faults = std::make_unique<EnvGuard>("FMSAVE_TEST_FAULTS", std::nullopt);
    save = work / "career.fm";
    fs::copy_file(world(profile).save, save, fs::copy_options::overwrite_existing);
    summary = &world(profile).summary;
  }
  void TearDown() override { paths::testing::reset(); }

  ImportResult run(ImportOptions o = {}) {
    o.out = &log;
    return import_save(save, out_dir / "imported.csv", o);
  }
  std::string import_error(ImportOptions o = {}) {
    try {
      run(std::move(o));
    } catch (const Error& e) {
      return e.text();
    }
    return "no error";
  }
  // Marks every product with a sentinel, to see which ones an import rewrote.
  void plant_sentinels() {
    for (const auto& p : kProducts) write_text(out_dir / p, "sentinel " + p);
  }
  bool is_sentinel(const std::string& p) {
    return fs::exists(out_dir / p) && read_text(out_dir / p) == "sentinel " + p;
  }
  // Temporaries of any writer, and staging folders, left in the run directory or the settings folder.
  std::vector<std::string> temp_files() {
    std::vector<std::string> out;
    for (const fs::path& folder : {out_dir.path(), data / "config"}) {
      if (!fs::exists(folder)) continue;
      for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".tmp" || name.rfind(".tamsel.", 0) == 0) out.push_back(name);
      }
    }
    return out;
  }
  // The SHA-256 of every file below the run directory and the data folder (the per-user copy).
  std::map<std::string, std::string> hashes() {
    std::map<std::string, std::string> out;
    for (const fs::path& folder : {out_dir.path(), data.path()})
      for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().string()] = sha256_file(e.path());
    return out;
  }

  ScratchDir data, work, out_dir;
  std::unique_ptr<EnvGuard> env, faults;
  fs::path save;
  const fmsave::gen::GenerationSummary* summary = nullptr;
  std::ostringstream log;
};

class ImportWorldTest : public ImportSaveTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { use_world(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Profiles, ImportWorldTest, ::testing::Values("small", "demo"));

TEST_P(ImportWorldTest, WritesEveryProductInTheSystemsConventions) {
  ImportResult r = run();
  for (const auto& p : kProducts) EXPECT_TRUE(fs::exists(out_dir / p)) << p;
  EXPECT_TRUE(temp_files().empty());
  // What the import cache needs: every product written, and the configuration read.
  std::set<fs::path> written(r.record.written.begin(), r.record.written.end());
  for (const auto& p : kProducts) EXPECT_TRUE(written.count(out_dir / p)) << p;
  const fs::path user_copy = data / "config/league_hierarchy.json";
  EXPECT_TRUE(written.count(user_copy));
  EXPECT_EQ(read_text(user_copy), read_text(out_dir / "league_hierarchy.json"));
  std::set<std::string> configs;
  for (const auto& c : r.record.config_files) configs.insert(c.path.filename().string() + (c.found ? "" : "?"));
  for (const char* c : {"fm27_field_status.json", "competition_names.json", "fm27_position_bits.json",
                        "fm27_set_piece_taker_lists.json", "match_stats_plausibility.json", "validation.json?"})
    EXPECT_TRUE(configs.count(c)) << c;

  // imported.csv: the header of the Part, every row counted, the system's CSV bytes.
  const std::string text = read_text(out_dir / "imported.csv");
  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  const Json config = load_json_file(paths::project_root() / "config/fm27_field_status.json");
  CompactTable imported = parse_csv(readable(text), CsvCells::TextAlways);
  const auto columns = imported_csv_columns(_verified_attributes(config));
  std::string header = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.size(); ++i) header += (i ? "," : "") + columns[i];
  EXPECT_EQ(text.substr(0, text.find("\r\n")), header);
  EXPECT_GT(std::count(columns.begin(), columns.end(), "starts"), 1);
  EXPECT_EQ(static_cast<int64_t>(imported.size()), r.rows);
  EXPECT_GT(r.rows, 100);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  for (size_t row = 0; row < imported.size(); ++row) {
    EXPECT_EQ(imported.at(row, "ca_status").text(), "save_consistent");
    ASSERT_GE(std::stod(std::string(imported.at(row, "minutes").text())), 500.0);
  }

  // JSON files: two-space indent, UTF-8 kept, one trailing newline. CSV files: a byte-order mark,
  // CR LF line ends, and every row as wide as the header.
  for (const auto& p : kProducts) {
    const std::string body = read_text(out_dir / p);
    if (fs::path(p).extension() == ".json") {
      EXPECT_EQ(body, dump_json(parse_json(body))) << p;
      continue;
    }
    EXPECT_EQ(body.substr(0, 3), "\xEF\xBB\xBF") << p;
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), static_cast<long>(count_crlf(body))) << p;
    CompactTable t = parse_csv(readable(body), CsvCells::TextAlways);
    EXPECT_EQ(t.size() + 1, static_cast<size_t>(std::count(body.begin(), body.end(), '\n'))) << p;
  }

  // The sidecar.
  Json sidecar = load_json_file(out_dir / "imported.fields.json");
  std::vector<std::string> keys;
  for (auto it = sidecar.begin(); it != sidecar.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report_header", "save_integrity", "men_only_product_filter", "fields"}));
  const Json info = *summary->info;
  EXPECT_EQ(sidecar["report_header"], "REAL FM27 SAVE DATA (experimental reader) \xE2\x80\x94 " +
                                          info["save_name"].get<std::string>() + ", " +
                                          info["game_date"].get<std::string>());
  EXPECT_EQ(sidecar["save_integrity"]["sha256"], sha256_file(save));
  EXPECT_EQ(sidecar["save_integrity"]["size"], fs::file_size(save));
  const Json& filter = sidecar["men_only_product_filter"];
  EXPECT_EQ(filter["input_players"], summary->players);
  EXPECT_GT(filter["excluded_women"].get<int64_t>(), 0);
  EXPECT_TRUE(sidecar["fields"].contains("attribute.pace"));

  // The hierarchy keeps the senior men's leagues, numbered without gaps.
  Json hierarchy = load_json_file(out_dir / "league_hierarchy.json");
  EXPECT_EQ(hierarchy["built_from_save_sha256"], sha256_file(save));
  int64_t expected_rank = 1;
  for (const auto& league : hierarchy["leagues"]) {
    EXPECT_EQ(league["senior"], true);
    EXPECT_EQ(league["gender"], "men");
    if (!league["rank"].is_null()) {
      EXPECT_EQ(league["rank"], expected_rank++);
    }
  }
  EXPECT_GT(expected_rank, 2);

  Json context = load_json_file(out_dir / "save_context.json");
  EXPECT_EQ(context["managed_club_uid"], summary->managed_club_uid);
  EXPECT_EQ(context["managed_team_id"], summary->managed_team_id);
  EXPECT_EQ(context["save_sha256"], sha256_file(save));
  EXPECT_FALSE(load_json_file(out_dir / "tactics.json")["tactics"].empty());
  EXPECT_FALSE(load_json_file(out_dir / "squad_players.json")["players"].empty());
  EXPECT_FALSE(read_csv(out_dir / "team_matches.csv").empty());

  // Console lines, in order, the last with the count, two-decimal seconds and the path.
  std::vector<std::string> lines;
  std::istringstream in(log.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Minimum minutes threshold (500) applied after summing selected competitive rows.");
  EXPECT_EQ(lines[1], "Men-only product filter: excluded " + std::to_string(filter["excluded_women"].get<int64_t>()) +
                          " women and " + std::to_string(filter["excluded_unknown_gender"].get<int64_t>()) +
                          " unknown-gender players.");
  EXPECT_EQ(lines[2].rfind("match_stats_cfg records: ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("team_match_positions rows: ", 0), 0u);
  EXPECT_EQ(lines[4].rfind("League membership duplicates: collapsed=", 0), 0u);
  Regex last(R"(^([0-9,]+) players imported in [0-9]+\.[0-9]{2}s \x{2192} (.*)$)", Regex::kUnicode);
  EXPECT_TRUE(last.search(lines[5]).has_value()) << lines[5];
  EXPECT_NE(lines[5].find((out_dir / "imported.csv").string()), std::string::npos);
}

TEST_F(ImportSaveTest, GuardClosesThePlantedImplausibleRecordsOnly) {
  run();
  const auto& planted = summary->plants.implausible_record_keys;
  ASSERT_FALSE(planted.empty());
  const std::set<std::string> bad(planted.begin(), planted.end());
  CompactTable stats = read_csv(out_dir / "team_match_stats.csv", CsvCells::TextAlways);
  std::map<std::string, int> marked_sides;
  for (size_t r = 0; r < stats.size(); ++r) {
    const std::string key(stats.at(r, "_record_key").text());
    bool marked = false;
    for (size_t c = 0; c < stats.ncols(); ++c) marked = marked || stats.at(r, c).text() == "implausible";
    if (bad.count(key)) {
      EXPECT_TRUE(marked) << key;
      marked_sides[key] += marked ? 1 : 0;
    } else {
      EXPECT_FALSE(marked) << "plausible record " << key << " marked";
    }
  }
  // A shots breach of one side reaches the other side's against values too.
  bool both_sides = false;
  for (const auto& [key, n] : marked_sides) both_sides = both_sides || n == 2;
  EXPECT_TRUE(both_sides);
  CompactTable positions = read_csv(out_dir / "team_match_positions.csv", CsvCells::TextAlways);
  for (size_t r = 0; r < positions.size(); ++r) EXPECT_FALSE(bad.count(std::string(positions.at(r, "record_key").text())));
  Json meta = load_json_file(out_dir / "team_match_positions_meta.json");
  EXPECT_EQ(meta["guarded_records_excluded"], static_cast<int64_t>(bad.size()));
}

// An import that fails at any step leaves the earlier run directory byte for byte as it was: the
// products are built beside it and put in place only when every step has succeeded.
TEST_F(ImportSaveTest, FailureAtAnyStepLeavesTheEarlierRunDirectoryAsItWas) {
  run();
  // Every product marked, so that a rewrite of any one shows.
  plant_sentinels();
  write_text(data / "config/league_hierarchy.json", "sentinel user copy");
  const auto before = hashes();
  const fs::path run_dir = out_dir.path();
  auto full_disk_at = [](std::function<bool(const fs::path&)> when) {
    fmk::testing::set_write_fault([when](const fs::path& target) { return when(target) ? ENOSPC : 0; });
  };
  struct Case {
    const char* name;
    const char* faults;                       // the reader's fault hooks
    std::function<void(ImportOptions&)> set;  // options or the file layer's fault seam
    std::string error;                        // the start of the message
  };
  const std::vector<Case> cases = {
      {"save changed during the read", "touch=players", nullptr,
       "Save integrity check failed: size, mtime, or SHA-256 changed during read"},
      {"save changed after the read", "touch=match_stats_cfg", nullptr,
       "Save integrity check failed after import: size, mtime, or SHA-256 changed"},
      {"finances table failed", "table=finances:0:check", nullptr, "FM27 reader table unavailable: "},
      {"fixtures table failing after 5 rows", "table=fixtures:5", nullptr, "FM27 reader table unavailable: "},
      {"tactics table failing after 1 row", "table=tactics:1:value", nullptr, "FM27 reader table unavailable: "},
      {"corrupt match-statistics section", "",
       [](ImportOptions& o) {
         o.match_stats_section_reader = [](const fs::path& p) {
           std::string section = read_raw_section(p);
           section.resize(section.size() / 2 + 3);  // cut inside a record
           section[section.size() / 3] ^= 0x5a;
           return section;
         };
       },
       ""},
      {"disk full at team_matches.csv", "",
       [&](ImportOptions&) { full_disk_at([](const fs::path& t) { return t.filename() == "team_matches.csv"; }); },
       "No space left on device: "},
      {"disk full at the player table", "",
       [&](ImportOptions&) { full_disk_at([](const fs::path& t) { return t.filename() == "imported.csv"; }); },
       "No space left on device: "},
      {"disk full at the per-user copy", "",
       [&](ImportOptions&) {
         full_disk_at([](const fs::path& t) { return t.filename() == "league_hierarchy.json" && t.parent_path().filename() == "config"; });
       },
       "No space left on device: "},
      {"a move into place fails half-way", "",
       [&](ImportOptions&) {
         full_disk_at([run_dir](const fs::path& t) { return t == run_dir / "imported.fields.json"; });
       },
       "No space left on device: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard fault("FMSAVE_TEST_FAULTS", std::string(c.faults));
    ImportOptions o;
    if (c.set) c.set(o);
    const std::string e = import_error(o);
    fmk::testing::set_write_fault({});
    EXPECT_NE(e, "no error");
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << e;
    EXPECT_EQ(hashes(), before);
    EXPECT_TRUE(temp_files().empty()) << temp_files().front();
  }

  // The same save imports whole afterwards.
  run();
  for (const auto& p : kProducts) EXPECT_FALSE(is_sentinel(p)) << p;
  EXPECT_EQ(read_text(data / "config/league_hierarchy.json"), read_text(out_dir / "league_hierarchy.json"));
}

// With no thread to be had, the work the import does beside its own thread is done on it: the same
// files, byte for byte, and no failure.
TEST_F(ImportSaveTest, WithoutThreadsTheImportMakesTheSameFiles) {
  run();
  auto products = [&] {
    std::map<std::string, std::string> out;
    for (const auto& p : kProducts)
      if (fs::exists(out_dir / p)) out[p] = sha256_file(out_dir / p);
    return out;
  };
  const auto whole = products();
  ASSERT_FALSE(whole.empty());
  for (const auto& p : kProducts) fs::remove(out_dir / p);
  {
    const fmk::testing::ThreadShortage no_threads;
    ASSERT_NO_THROW(run());
  }
  EXPECT_EQ(products(), whole);
}

// The player rows' files copy the cells an earlier file of the same rows holds: imported.csv the
// pool's, a diagnosis row its imported.csv row's. Whatever those hold, diagnosis_players.csv is the one
// made when no player reaches the floor, where every row is written afresh, and an imported.csv row
// holds that file's cells in the columns both have (but for the league-season ones, which differ).
TEST_F(ImportSaveTest, PlayerFilesHoldTheCellsOfRowsWrittenAfresh) {
  constexpr int64_t kNobody = 1'000'000'000;
  auto import = [&](int64_t floor, bool unfloored) {
    ImportOptions o;
    o.min_minutes = floor;
    if (unfloored) o.unfloored_output = work / "unfloored.csv.zst";
    const ImportResult r = run(o);
    return std::tuple{r.rows, read_text(out_dir / "diagnosis_players.csv"), read_text(out_dir / "imported.csv")};
  };
  const auto [none, fresh, unused] = import(kNobody, false);
  ASSERT_EQ(none, 0);
  ASSERT_GT(std::count(fresh.begin(), fresh.end(), '\n'), 10);
  ASSERT_NE(fresh.find("league_season_minutes"), std::string::npos);
  const CompactTable diagnosis = parse_csv(readable(fresh), CsvCells::TextAlways);
  std::map<std::string, size_t> diagnosis_row;
  for (size_t r = 0; r < diagnosis.size(); ++r) diagnosis_row[std::string(diagnosis.at(r, "player_id").text())] = r;
  struct Case {
    int64_t floor;
    bool unfloored;
  };
  for (const Case c : {Case{0, false}, Case{500, false}, Case{0, true}, Case{500, true}, Case{kNobody, true}}) {
    const std::string name = "floor " + std::to_string(c.floor) + (c.unfloored ? ", unfloored rows" : "");
    const auto [rows, text, imported_text] = import(c.floor, c.unfloored);
    EXPECT_TRUE(text == fresh) << name;
    const CompactTable imported = parse_csv(readable(imported_text), CsvCells::TextAlways);
    EXPECT_EQ(static_cast<int64_t>(imported.size()), rows) << name;
    if (c.floor != kNobody) {
      EXPECT_GT(rows, 0) << name;
    }
    size_t compared = 0;
    for (size_t r = 0; r < imported.size(); ++r) {
      const auto at = diagnosis_row.find(std::string(imported.at(r, "player_id").text()));
      if (at == diagnosis_row.end()) continue;
      for (const std::string& column : imported.columns()) {
        if (column.starts_with("league_season_") || diagnosis.column_index(column) < 0) continue;
        ASSERT_EQ(imported.at(r, column).text(), diagnosis.at(at->second, column).text()) << name << ", " << column;
        ++compared;
      }
    }
    if (c.floor == 500) {
      EXPECT_GT(compared, 100u) << name;
    }
  }
}

TEST_F(ImportSaveTest, AProductTheNewImportDoesNotMakeGoesOnlyWhenItSucceeds) {
  run();
  ASSERT_TRUE(fs::exists(out_dir / "team_match_positions_meta.json"));
  SaveReport report = inspect_save(save);
  ImportOptions o;
  o.reader = [&](const fs::path&) { return report; };  // a replay reads no section: no positions meta
  report.tables.at("finances").status = "error";
  EXPECT_EQ(import_error(o), "FM27 reader table unavailable: error");
  EXPECT_TRUE(fs::exists(out_dir / "team_match_positions_meta.json"));
  report = inspect_save(save);
  run(o);
  EXPECT_FALSE(fs::exists(out_dir / "team_match_positions_meta.json"));
}

// What a killed import leaves (its staging folder, a temporary of its own) goes with the next import.
TEST_F(ImportSaveTest, LeftoversOfAKilledImportGoWithTheNext) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  const fs::path stage = out_dir / (".tamsel.imported.csv." + d + ".0.tmp");
  write_text(stage / "staff.json", "half");
  write_text(out_dir / (".tamsel.staff.json." + d + ".1.tmp"), "half");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& p : {stage, out_dir / (".tamsel.staff.json." + d + ".1.tmp")}) fs::last_write_time(p, old_time);
  run();
  EXPECT_TRUE(temp_files().empty()) << temp_files().front();
}

TEST_F(ImportSaveTest, AFailedTrainingTableIsReportedInItsFileAndTheImportGoesOn) {
  EnvGuard fault("FMSAVE_TEST_FAULTS", "table=training:0:check");
  run();
  Json training = load_json_file(out_dir / "training.json");
  EXPECT_EQ(training["status"], "unavailable");
  EXPECT_EQ(training["reason"].get<std::string>().rfind("reader_check_failed: injected fault", 0), 0u);
  EXPECT_TRUE(training["rows"].empty());
  EXPECT_TRUE(fs::exists(out_dir / "imported.csv"));
}

TEST_F(ImportSaveTest, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  for (auto [scope, kind] : {std::pair{"club", "overall"}, std::pair{"all", "friendly"}}) {
    ImportOptions o;
    o.scope = scope;
    o.kind = kind;
    EXPECT_EQ(import_error(o), "Invalid import scope or season-stat kind");
  }
  EXPECT_TRUE(fs::is_empty(out_dir.path()));
  EXPECT_FALSE(fs::exists(data / "config"));
}

TEST_F(ImportSaveTest, ReplayedReportWritesNoUserCopyAndReadsNoSection) {
  SaveReport report = inspect_save(save);
  // Tables the import can do without.
  for (const char* absent : {"nations", "stages", "injuries"}) report.tables.erase(absent);
  write_text(out_dir / "team_match_positions_meta.json", "{}\n");
  ImportOptions o;
  o.reader = [&](const fs::path&) { return report; };
  const ImportResult replayed = run(o);
  EXPECT_FALSE(fs::exists(data / "config/league_hierarchy.json"));
  // team_matches.csv is still guarded, so the guard's configuration counts as read.
  bool guard_read = false;
  for (const auto& c : replayed.record.config_files)
    guard_read = guard_read || (c.found && c.path.filename() == "match_stats_plausibility.json");
  EXPECT_TRUE(guard_read);
  EXPECT_EQ(read_csv(out_dir / "team_match_stats.csv").columns().size(), 78u);
  EXPECT_TRUE(read_csv(out_dir / "team_match_positions.csv").empty());
  EXPECT_FALSE(fs::exists(out_dir / "team_match_positions_meta.json"));  // no stale file beside the new ones
  EXPECT_TRUE(load_json_file(out_dir / "injuries.json")["injuries"].empty());
  EXPECT_FALSE(read_csv(out_dir / "team_matches.csv").empty());
  const Json hierarchy = load_json_file(out_dir / "league_hierarchy.json");
  for (const auto& league : hierarchy["leagues"]) EXPECT_TRUE(league["nation"].is_null());

  // With a section reader the section comes from it.
  int calls = 0;
  o.match_stats_section_reader = [&](const fs::path& p) {
    ++calls;
    return read_raw_section(p);
  };
  run(o);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fs::exists(out_dir / "team_match_positions_meta.json"));
}

// A replayed report with the hash its reader took: the products name that hash, and a save that is no
// longer the one hashed is refused once the products are made, with nothing put in place.
TEST_F(ImportSaveTest, AReplayedReportsHashIsCheckedAgainstTheSaveAtTheEnd) {
  const SaveReport report = inspect_save(save);
  const SaveFingerprint read = fingerprint(save);
  struct Case {
    std::string sha256;
    std::string error;  // empty: imported
  };
  const Case cases[] = {
      {read.sha256, ""},
      {std::string(64, '0'), "Save integrity check failed after import: size, mtime, or SHA-256 changed"},
  };
  for (const Case& c : cases) {
    fs::remove_all(out_dir.path());
    ImportOptions o;
    o.reader = [&](const fs::path&) { return report; };
    o.read_sha256 = c.sha256;
    EXPECT_EQ(import_error(o), c.error.empty() ? "no error" : c.error) << c.sha256;
    if (!c.error.empty()) {
      EXPECT_FALSE(fs::exists(out_dir / "imported.csv"));
      continue;
    }
    EXPECT_EQ(load_json_file(out_dir / "imported.fields.json")["save_integrity"], read.to_json());
    EXPECT_EQ(load_json_file(out_dir / "save_context.json")["save_sha256"], read.sha256);
  }
}

// A match section the reader refuses (here one record more than it reads) stops the import with
// a value error that names the save and the fault.
TEST_F(ImportSaveTest, ARefusedMatchSectionStopsTheImportNamingTheSave) {
  ImportOptions o;
  o.match_stats_section_reader = [](const fs::path&) {
    std::string s("TMS1\x01\x00\x00\x00\x00\x00\x00\x00", 12);  // signature, version, no names
    return s + std::string("\x01\x00\x01\x00", 4);                     // 65,537 records
  };
  try {
    run(o);
    ADD_FAILURE() << "imported";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "match statistics of " + save.string() +
                                         ": match_stats_cfg: 65537 team match records, more than the 65536 "
                                         "this reader reads");
  }
}

TEST_F(ImportSaveTest, SeasonStatisticsWithoutRowsGiveNoSourceColumns) {
  SaveReport report = inspect_save(save);
  TableResult& season = report.tables.at("player_season_stats");
  ASSERT_FALSE(season.all_rows->columns().empty());
  season.all_rows = std::make_shared<const CompactTable>(season.all_rows->columns());  // declared, no rows
  season.row_count = 0;
  ImportOptions o;
  o.reader = [&](const fs::path&) { return report; };
  run(o);
  EXPECT_EQ(load_json_file(out_dir / "save_context.json")["source_columns"], Json::array());
}

TEST_F(ImportSaveTest, GenderIsAcceptedWithoutEffectAndTheScopeNarrowsTheRecords) {
  run();
  const std::string men = read_text(out_dir / "imported.csv");
  ImportOptions all;
  all.gender = "all";
  run(all);
  EXPECT_EQ(read_text(out_dir / "imported.csv"), men);

  ImportOptions club;
  club.scope = "managed-club";
  ImportResult r = run(club);
  Json sidecar = load_json_file(out_dir / "imported.fields.json");
  const int64_t input = sidecar["men_only_product_filter"]["input_players"].get<int64_t>();
  EXPECT_GT(input, 10);
  EXPECT_LT(input, 100);
  EXPECT_LE(r.rows, input);
  CompactTable rows = parse_csv(readable(read_text(out_dir / "imported.csv")), CsvCells::TextAlways);
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows.at(i, "club").text(), rows.at(0, "club").text());
}

}  // namespace
}  // namespace fmk::adapters
