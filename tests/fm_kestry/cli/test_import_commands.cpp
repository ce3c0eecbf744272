#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fm_kestry/adapters/fm27_import.hpp"
#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/cli/import_commands.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/snapshots.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/install.hpp"
#include "support/limited.hpp"
#include "support/scratch.hpp"

namespace fmk::cli {
namespace {

namespace fs = std::filesystem;
using fmk::testing::EnvGuard;
using fmk::testing::read_text;
using fmk::testing::ScratchDir;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

const std::vector<std::string> kProducts = {
    "imported.csv",          "imported.fields.json", "diagnosis_players.csv", "staff.json",
    "squad_players.json",    "save_context.json",    "tactics.json",          "match_positions.csv",
    "fixtures.csv",          "team_match_stats.csv", "league_positions.csv",  "team_season_stats.csv",
    "team_matches.csv",      "league_membership_diagnostics.json", "players_pool.csv"};

void set_mtime(const fs::path& p, int64_t seconds) {
  fs::last_write_time(p, fs::file_time_type(std::chrono::seconds(seconds)));
}

// Every file below a folder with its size and modification time.
std::map<std::string, FileIdentity> snapshot(const fs::path& folder) {
  std::map<std::string, FileIdentity> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().string()] = *file_identity(e.path());
  return out;
}

// A scratch install root with a reader package, a data folder, a save and its save choice, and a
// stand-in import that writes every product and reports the configuration files it read.
class ImportSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(reader_dir / "libfmsave_fm27.so", "reader v1");
    write_text(reader_dir / "tables" / "codes.bin", "codes v1");
    write_text(root / "config" / "fm27_field_status.json", "{\"fields\": {}}\n");
    write_text(config, R"({"verdict_rules": {"min_minutes": 500}})");
    write_text(save, "save A");
    write_text(save_b, "save B");
    choose(save);
    testing::set_import_function([this](const ImportSaveRequest& r, std::ostream& out) { return fake(r, out); });
  }
  void TearDown() override { testing::set_import_function({}); }

  void choose(const fs::path& s) { write_text(save_config, "{\"save_path\": " + Json(s.string()).dump() + "}"); }

  ImportSaveResult fake(const ImportSaveRequest& r, std::ostream& out) {
    ++imports;
    requests.push_back(r);
    out << "importing " << r.save_path.filename().string() << "\n";
    const fs::path folder = r.output.parent_path();
    for (size_t i = 0; i < kProducts.size(); ++i) {
      if (fail_after && i == *fail_after) throw ValueError("FM27 reader table unavailable: injected");
      write_text(folder / kProducts[i], read_text(r.save_path) + " " + kProducts[i]);
    }
    write_text(folder / "injuries.json", "[]");
    write_text(user_hierarchy(), "{\"version\": 2}");
    ImportSaveResult result;
    result.rows = 3;
    const fs::path names = root / "config" / "competition_names.json";
    result.config_files = {{root / "config" / "fm27_field_status.json", true},
                           {names, fs::exists(names)}};
    result.written = {folder / "injuries.json", user_hierarchy()};
    return result;
  }

  fs::path user_hierarchy() const { return paths::user_config("league_hierarchy.json"); }

  int run(std::vector<std::string> extra = {}, bool with_config = true) {
    std::vector<std::string> argv;
    if (with_config) argv = {"--config", config.string()};
    argv.insert(argv.end(), {"import-save", "--save-config", save_config.string(), "-o", output.string()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    out.str("");
    err.str("");
    return main(argv, out, err);
  }

  ScratchInstall scratch;
  fs::path root = scratch.root();
  fs::path reader_dir = root / "third_party" / "fmsave_fm27" / "fmsave";
  fs::path config = scratch / "scoring.json";
  fs::path save = scratch / "saves" / "career.fm";
  fs::path save_b = scratch / "saves" / "other.fm";
  fs::path save_config = scratch / "local_save.json";
  // A non-ASCII folder shows the record's ASCII escaping.
  fs::path output = scratch / "run-\xC3\xA9" / "imported.csv";
  fs::path cache = fs::path(output.string() + ".cache.json");
  int imports = 0;
  std::vector<ImportSaveRequest> requests;
  std::optional<size_t> fail_after;
  std::ostringstream out, err;
};

TEST_F(ImportSaveTest, SecondCallHitsWithoutTouchingAFileAndForceImportsAgain) {
  ASSERT_EQ(run(), 0) << out.str();
  EXPECT_EQ(out.str(), "importing career.fm\n");
  ASSERT_EQ(imports, 1);
  EXPECT_EQ(requests[0].save_path, save);
  EXPECT_EQ(requests[0].output, output);
  EXPECT_EQ(requests[0].scope, "all");
  EXPECT_EQ(requests[0].kind, "overall");
  EXPECT_EQ(requests[0].min_minutes, 500);
  EXPECT_EQ(requests[0].gender, "men");

  const auto before = snapshot(scratch.path());
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(out.str(), "cache hit: " + output.string() + "\n");
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(snapshot(scratch.path()), before);

  ASSERT_EQ(run({"--force"}), 0);
  EXPECT_EQ(imports, 2);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(imports, 2);
}

TEST_F(ImportSaveTest, CacheRecordLayout) {
  ASSERT_EQ(run(), 0);
  const std::string text = read_text(cache);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the record is ASCII-only";
  EXPECT_NE(text.find("run-\\u00e9"), std::string::npos);
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');

  const Json rec = Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"save_sha256", "adapter_fingerprint", "arguments", "outputs",
                                            "config_sha256", "products"}));
  EXPECT_EQ(rec["save_sha256"], sha256_file(save));
  EXPECT_EQ(rec["adapter_fingerprint"], _adapter_fingerprint());
  const fs::path out_abs = fs::weakly_canonical(output);
  const Json expected_args = Json::parse(R"({"save_config": null, "scope": "all", "kind": "overall",
      "min_minutes_argument": null, "min_minutes_effective": 500, "gender": "men", "output": null, "config": null})");
  Json args = expected_args;
  args["save_config"] = fs::weakly_canonical(save_config).string();
  args["output"] = out_abs.string();
  args["config"] = fs::weakly_canonical(config).string();
  EXPECT_EQ(rec["arguments"].dump(), args.dump());
  EXPECT_EQ(rec["outputs"], Json(kProducts));

  const Json configs = rec["config_sha256"];
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[(root / "config" / "fm27_field_status.json").string()],
            sha256_file(root / "config" / "fm27_field_status.json"));
  EXPECT_TRUE(configs[(root / "config" / "competition_names.json").string()].is_null());

  // The fixed products first, then the other files the import wrote, the per-user hierarchy among them.
  const Json& products = rec["products"];
  ASSERT_EQ(products.size(), kProducts.size() + 2);
  for (size_t i = 0; i < kProducts.size(); ++i) EXPECT_EQ(products[i]["name"], kProducts[i]);
  EXPECT_EQ(products[kProducts.size()]["name"], "injuries.json");
  EXPECT_EQ(products[kProducts.size() + 1]["path"], fs::weakly_canonical(user_hierarchy()).string());
  const Json& first = products[0];
  EXPECT_EQ(first.dump(), Json({{"name", "imported.csv"},
                                {"path", (out_abs).string()},
                                {"size", file_identity(output)->size},
                                {"mtime_ns", file_identity(output)->mtime_ns}})
                              .dump());
}

TEST_F(ImportSaveTest, AnyRelevantChangeMakesTheNextCallImportAgain) {
  const fs::path folder = output.parent_path();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"a listed product deleted", [&] { fs::remove(folder / "team_matches.csv"); }, {}},
      {"the sidecar deleted", [&] { fs::remove(folder / "imported.fields.json"); }, {}},
      {"a product grown", [&] { write_text(folder / "players_pool.csv", "changed by hand, longer"); }, {}},
      {"a product touched", [&] { set_mtime(folder / "staff.json", 1'000'000'000); }, {}},
      {"an unlisted product changed", [&] { write_text(folder / "injuries.json", "[1, 2]"); }, {}},
      {"the per-user hierarchy changed", [&] { write_text(user_hierarchy(), "{}"); }, {}},
      {"a configuration file changed",
       [&] { write_text(root / "config" / "fm27_field_status.json", "{\"fields\": {\"ca\": {}}}\n"); }, {}},
      {"an optional configuration file appeared", [&] { write_text(root / "config" / "competition_names.json", "{}"); }, {}},
      {"the save changed", [&] { write_text(save, "save A, played on"); }, {}},
      {"another save chosen", [&] { choose(save_b); }, {}},
      {"a reader file changed", [&] { write_text(reader_dir / "libfmsave_fm27.so", "reader v2"); }, {}},
      {"another scope", [] {}, {"--scope", "managed-club"}},
      {"another kind", [] {}, {"--kind", "league"}},
      {"the configured minimum changed", [&] { write_text(config, R"({"verdict_rules": {"min_minutes": 600}})"); }, {}},
      // 500 given and 500 configured are different records.
      {"the same minimum given explicitly", [] {}, {"--min-minutes", "500"}},
      {"the record damaged", [&] { write_text(cache, "{\"save_sha256\": "); }, {}},
      {"the record not an object", [&] { write_text(cache, "[]"); }, {}},
      {"the record without its product list",
       [&] {
         Json rec = Json::parse(read_text(cache));
         rec.erase("products");
         write_text(cache, rec.dump());
       },
       {}},
      {"the record deleted", [&] { fs::remove(cache); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    choose(save);
    ASSERT_EQ(run({"--force"}), 0);
    const int before = imports;
    c.change();
    ASSERT_EQ(run(c.extra), 0) << out.str();
    EXPECT_EQ(imports, before + 1) << out.str();
    ASSERT_EQ(run(c.extra), 0);
    EXPECT_EQ(out.str(), "cache hit: " + output.string() + "\n") << "the fresh record is accepted";
  }
}

TEST_F(ImportSaveTest, FailedImportRemovesTheRecordSoTheEarlierSaveImportsAgain) {
  ASSERT_EQ(run(), 0);
  ASSERT_TRUE(fs::exists(cache));

  choose(save_b);
  fail_after = 5;
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(out.str(), "importing other.fm\nError: FM27 reader table unavailable: injected\n");
  EXPECT_FALSE(fs::exists(cache));

  // Save A's record would otherwise match, while half the run directory now holds save B's data.
  fail_after.reset();
  choose(save);
  const int before = imports;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(imports, before + 1);
  EXPECT_EQ(read_text(output.parent_path() / "staff.json"), "save A staff.json");
}

TEST_F(ImportSaveTest, ArgumentAndSettingErrorsStopBeforeTheSaveIsRead) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> extra;
    bool with_config;
    std::string printed;
  };
  const std::string sc = save_config.string();
  const fs::path pipe = scratch / "saves" / "pipe.fm";
  const std::vector<Case> cases = {
      {"no settings file", [&] { fs::remove(save_config); }, {}, true,
       "Error: No such file or directory: '" + sc + "'\n"},
      {"malformed settings", [&] { write_text(save_config, "{"); }, {}, true, ""},
      {"no save_path", [&] { write_text(save_config, R"({"note": "x"})"); }, {}, true,
       "Error: No save_path configured in " + sc + "\n"},
      {"empty save_path", [&] { write_text(save_config, R"({"save_path": ""})"); }, {}, true,
       "Error: No save_path configured in " + sc + "\n"},
      {"null save_path", [&] { write_text(save_config, R"({"save_path": null})"); }, {}, true,
       "Error: No save_path configured in " + sc + "\n"},
      // The save is gone too: the minimum is checked first.
      {"negative minimum", [&] { fs::remove(save); }, {"--min-minutes", "-1"}, true,
       "Error: --min-minutes must be zero or greater\n"},
      {"negative configured minimum",
       [&] { write_text(config, R"({"verdict_rules": {"min_minutes": -5}})"); }, {}, true,
       "Error: Invalid configuration in " + config.string() +
           ": verdict_rules.min_minutes must be a whole number from 0 to 100000, not -5\n"},
      {"missing --config without a minimum", [] {}, {}, false, ""},
      {"missing save", [&] { fs::remove(save); }, {}, true,
       "Error: No such file or directory: '" + save.string() + "'\n"},
      // Refused, not read: reading a named pipe would wait for a writer for ever.
      {"save is a named pipe",
       [&] {
         ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
         choose(pipe);
       },
       {}, true, "Error: Not a regular file: '" + pipe.string() + "'\n"},
      // Settings that exist but are no regular file are errors naming them, never waited on.
      {"settings file is a named pipe",
       [&] {
         fs::remove(save_config);
         ASSERT_EQ(mkfifo(save_config.c_str(), 0600), 0);
       },
       {}, true, "Error: Not a regular file: '" + sc + "'\n"},
      {"settings file is a folder",
       [&] {
         fs::remove(save_config);
         fs::create_directories(save_config);
       },
       {}, true, "Error: Is a directory: '" + sc + "'\n"},
      {"--config is a named pipe",
       [&] {
         fs::remove(config);
         ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
       },
       {}, true, "Error: Not a regular file: '" + config.string() + "'\n"},
      {"save_path with a NUL", [&] { write_text(save_config, R"({"save_path": "/saves/a\u0000.fm"})"); }, {}, true,
       "Error: The save_path in " + sc + " holds a NUL character\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {save_config, config, pipe})
      if (!fs::is_regular_file(fs::symlink_status(p))) fs::remove_all(p);
    write_text(save, "save A");
    choose(save);
    write_text(config, R"({"verdict_rules": {"min_minutes": 500}})");
    c.prepare();
    std::vector<std::string> argv;
    if (c.with_config) argv = {"--config", config.string()};
    else argv = {"--config", (scratch / "absent.json").string()};
    argv.insert(argv.end(), {"import-save", "--save-config", sc, "-o", output.string()});
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    out.str("");
    EXPECT_EQ(main(argv, out, err), 2);
    if (!c.printed.empty()) EXPECT_EQ(out.str(), c.printed);
    else EXPECT_EQ(out.str().rfind("Error: ", 0), 0u) << out.str();
    EXPECT_EQ(imports, 0);
    EXPECT_FALSE(fs::exists(output.parent_path()));
  }
}

// A configured minimum of the wrong type or out of range stops the command naming the file and
// key; it is never coerced into some other number.
TEST_F(ImportSaveTest, ConfiguredMinimumIsAWholeNumberInRange) {
  struct Case {
    const char* name;
    const char* rules;
    std::optional<int64_t> minimum;  // absent: the command fails naming the key and `fault`
    const char* fault;
  };
  const std::string minutes = "verdict_rules.min_minutes must be a whole number from 0 to 100000, not ";
  const Case cases[] = {
      {"key absent", R"({"verdict_rules": {}})", 500, ""},
      {"no rules", R"({})", 500, ""},
      {"null", R"({"verdict_rules": {"min_minutes": null}})", std::nullopt, "null"},
      {"whole float", R"({"verdict_rules": {"min_minutes": 600.0}})", 600, ""},
      {"upper bound", R"({"verdict_rules": {"min_minutes": 100000}})", 100000, ""},
      {"boolean", R"({"verdict_rules": {"min_minutes": true}})", std::nullopt, "true"},
      {"fraction", R"({"verdict_rules": {"min_minutes": 12.7}})", std::nullopt, "12.7"},
      {"text", R"({"verdict_rules": {"min_minutes": "  12  "}})", std::nullopt, "\"  12  \""},
      {"negative fraction", R"({"verdict_rules": {"min_minutes": -0.5}})", std::nullopt, "-0.5"},
      {"huge", R"({"verdict_rules": {"min_minutes": 1e30}})", std::nullopt, "1e+30"},
      {"beyond 64 bits", R"({"verdict_rules": {"min_minutes": 18446744073709551615}})", std::nullopt,
       "18446744073709551615"},
      {"above the bound", R"({"verdict_rules": {"min_minutes": 100001}})", std::nullopt, "100001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(config, c.rules);
    const int before = imports;
    if (!c.minimum) {
      EXPECT_EQ(run({"--force"}), 2);
      EXPECT_EQ(out.str(), "Error: Invalid configuration in " + config.string() + ": " + minutes + c.fault + "\n");
      EXPECT_EQ(imports, before);
      continue;
    }
    ASSERT_EQ(run({"--force"}), 0) << out.str();
    ASSERT_EQ(imports, before + 1);
    EXPECT_EQ(requests.back().min_minutes, *c.minimum);
    EXPECT_EQ(Json::parse(read_text(cache))["arguments"]["min_minutes_effective"], *c.minimum);
  }
  // Containers of the wrong shape are no default either.
  const std::pair<const char*, const char*> shapes[] = {
      {"[600]", "the top level must be an object, not [600]"},
      {R"({"verdict_rules": 600})", "verdict_rules must be an object, not 600"},
      {R"({"verdict_rules": null})", "verdict_rules must be an object, not null"},
  };
  for (const auto& [text, fault] : shapes) {
    SCOPED_TRACE(text);
    write_text(config, text);
    EXPECT_EQ(run({"--force"}), 2);
    EXPECT_EQ(out.str(), "Error: Invalid configuration in " + config.string() + ": " + fault + "\n");
  }
}

// The probe's shape: 100,000 levels of brackets (200 kB). In a file the command reads it is a value
// error naming the file; in the import's own cache record it is a miss. Run in a child under 2 GiB,
// where a recursive reader would have exhausted the stack.
const std::string kDeepJson = std::string(100000, '[') + std::string(100000, ']');

TEST_F(ImportSaveTest, DeepJsonInAnyFileItReadsIsAValueErrorNamingIt) {
  const std::string deep_error = ": nested deeper than 256 levels at byte 256\n";
  struct Case {
    const char* name;
    fs::path file;
    std::string printed;  // empty: the import goes on
  };
  const Case cases[] = {
      {"--config", config, "Error: Invalid JSON in " + config.string() + deep_error},
      {"--save-config", save_config, "Error: Invalid JSON in " + save_config.string() + deep_error},
      {"cache record", cache, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(), 0) << out.str();
    write_text(c.file, kDeepJson);
    fmk::testing::ChildOutcome r = fmk::testing::run_limited([&] {
      const int code = run();
      return std::to_string(code) + " " + std::to_string(imports) + "\n" + out.str();
    });
    ASSERT_TRUE(r.ok()) << r.text;
    if (c.printed.empty()) {
      EXPECT_EQ(r.text.rfind("0 " + std::to_string(imports + 1) + "\n", 0), 0u) << r.text;
    } else {
      EXPECT_EQ(r.text, "2 " + std::to_string(imports) + "\n" + c.printed);
    }
    write_text(config, R"({"verdict_rules": {"min_minutes": 500}})");
    choose(save);
  }
}

TEST_F(ImportSaveTest, ZeroMinimumIsValidAndNeedsNoConfigFile) {
  std::vector<std::string> argv = {"--config", (scratch / "absent.json").string(), "import-save", "--save-config",
                                   save_config.string(), "-o", output.string(), "--min-minutes", "0"};
  EXPECT_EQ(main(argv, out, err), 0) << out.str();
  ASSERT_EQ(imports, 1);
  EXPECT_EQ(requests[0].min_minutes, 0);
  EXPECT_EQ(Json::parse(read_text(cache))["arguments"]["min_minutes_argument"], 0);
}

TEST_F(ImportSaveTest, AdapterFingerprintFollowsEveryReaderFile) {
  const std::string base = _adapter_fingerprint();
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(_adapter_fingerprint(), base);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
  };
  const fs::path lib = reader_dir / "libfmsave_fm27.so";
  const fs::path nested = reader_dir / "tables" / "codes.bin";
  const std::vector<Case> cases = {
      {"changed", [&] { write_text(nested, "codes v2"); }, [&] { write_text(nested, "codes v1"); }},
      {"added", [&] { write_text(reader_dir / "extra.txt", ""); }, [&] { fs::remove(reader_dir / "extra.txt"); }},
      {"removed", [&] { fs::remove(nested); }, [&] { write_text(nested, "codes v1"); }},
      {"moved", [&] { fs::rename(nested, reader_dir / "codes.bin"); },
       [&] { fs::rename(reader_dir / "codes.bin", nested); }},
      // Same bytes in both files but swapped names.
      {"bytes moved between files",
       [&] {
         write_text(lib, "codes v1");
         write_text(nested, "reader v1");
       },
       [&] {
         write_text(lib, "reader v1");
         write_text(nested, "codes v1");
       }},
      {"package gone", [&] { fs::rename(reader_dir, scratch / "moved"); }, [&] { fs::rename(scratch / "moved", reader_dir); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_NE(_adapter_fingerprint(), base);
    c.undo();
    EXPECT_EQ(_adapter_fingerprint(), base);
  }
}

// Every entry below a folder, links not followed: its kind, and the bytes' hash for regular files.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const auto st = it->symlink_status();
    std::string what = std::to_string(static_cast<int>(st.type()));
    if (fs::is_regular_file(st)) what += " " + sha256_file(it->path());
    if (fs::is_symlink(st)) what += " -> " + fs::read_symlink(it->path()).string();
    out[it->path().string()] = what;
  }
  return out;
}

TEST_F(ImportSaveTest, RefusedOutputsLeaveEveryFileUntouched) {
  const fs::path pipe = scratch / "pipe.csv", folder = scratch / "folder", plain = scratch / "plain.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(folder / "inside");
  write_text(plain, "plain");
  fs::create_symlink(scratch / "gone.csv", scratch / "dangling.csv");
  fs::create_symlink(scratch / "loop.csv", scratch / "loop.csv");
  fs::create_directories(scratch / "busy");
  ASSERT_EQ(mkfifo((scratch / "busy" / "staff.json").c_str(), 0600), 0);
  fs::create_directories(scratch / "cached" / "imported.csv.cache.json");
  const fs::path shipped = root / "config" / "fm27_field_status.json";

  struct Case {
    std::string output;
    std::string why;
  };
  const std::vector<Case> cases = {
      {save.string(), "it is the save being imported"},
      {save_config.string(), "it is a file the import reads (" + save_config.string() + ")"},
      {config.string(), "it is a file the import reads (" + config.string() + ")"},
      {shipped.string(), "it is a file the import reads (" + shipped.string() + ")"},
      {(reader_dir / "libfmsave_fm27.so").string(),
       "it is a file the import reads (" + (reader_dir / "libfmsave_fm27.so").string() + ")"},
      // A device or a pipe would be replaced by a regular file, or block.
      {pipe.string(), "it exists and is not a regular file"},
      {(scratch / "dangling.csv").string(), "it exists and is not a regular file"},
      {(scratch / "loop.csv").string(), "it exists and is not a regular file"},
      {folder.string(), "it is a folder"},
      {(scratch / "new-folder").string() + "/", "it names a folder"},
      {(plain / "imported.csv").string(), plain.string() + " is not a folder"},
      {(plain / "deeper" / "imported.csv").string(), plain.string() + " is not a folder"},
      {(scratch / "run" / "staff.json").string(), "its name is one of the import's own files (staff.json)"},
      {(scratch / "busy" / "imported.csv").string(),
       (scratch / "busy" / "staff.json").string() + " exists and is not a regular file"},
      {(scratch / "cached" / "imported.csv").string(),
       (scratch / "cached" / "imported.csv.cache.json").string() + " exists and is not a regular file"},
      {(scratch / "run").string() + std::string(1, '\0') + "x/imported.csv", "the path holds a NUL character"},
  };
  const auto before = tree(scratch.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    out.str("");
    EXPECT_EQ(main({"--config", config.string(), "import-save", "--save-config", save_config.string(), "-o", c.output},
                   out, err),
              2);
    std::string shown = c.output;
    if (auto at = shown.find('\0'); at != std::string::npos) shown.replace(at, 1, "\\0");
    EXPECT_EQ(out.str(), "Error: Refusing output " + shown + ": " + c.why + "\n");
    EXPECT_EQ(tree(scratch.path()), before);
  }
  EXPECT_EQ(imports, 0);
}

// A choice file in the data folder that is not a regular file is an error naming it; the install
// root's choice is never imported instead.
TEST_F(ImportSaveTest, AChoiceThatIsNoRegularFileIsAnErrorNamingIt) {
  write_text(root / "config" / "local_save.json", "{\"save_path\": " + Json(save.string()).dump() + "}");
  const fs::path user = paths::user_config("local_save.json");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"folder", [&] { fs::create_directories(user); }, "Is a directory: '" + user.string() + "'"},
      {"dangling link", [&] { fs::create_symlink(user.parent_path() / "gone.json", user); },
       "No such file or directory: '" + user.string() + "'"},
      {"link loop", [&] { fs::create_symlink(user, user); },
       "Too many levels of symbolic links: '" + user.string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(user.parent_path());
    c.make();
    out.str("");
    EXPECT_EQ(main({"--config", config.string(), "import-save", "-o", output.string()}, out, err), 2);
    EXPECT_EQ(out.str(), "Error: " + c.printed + "\n");
    fs::remove(user);
  }
  EXPECT_EQ(imports, 0);
}

// ---- the real import, through the reader's test build ----

// Two small generated worlds and an install root with the shipped configuration and the reader's
// fault-hook build.
class RealImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [seed, path] : {std::pair<uint64_t, fs::path>{2710, save_a}, {2711, save_b}}) {
      fmsave::gen::GenerateOptions o;
      o.seed = seed;
      o.config_dir = fmk::testing::source_dir() / "config";
      fmsave::gen::generate_save(o, path);
    }
    fmk::testing::install_world(root, scratch / "a", FMSAVE_FAULTS_LIBRARY);
  }

  int run(const fs::path& save, const std::vector<std::string>& extra = {}) {
    write_text(save_config, "{\"save_path\": " + Json(save.string()).dump() + "}");
    out.str("");
    std::vector<std::string> argv{"import-save", "--save-config", save_config.string(), "-o", output.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return main(argv, out, err);
  }
  std::string last_line() const {
    std::string s = out.str();
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s.substr(s.rfind('\n') + 1);
  }

  ScratchInstall scratch;
  fs::path root = scratch.root();
  fs::path save_a = scratch / "a" / "career.fm";
  fs::path save_b = scratch / "b" / "career.fm";
  fs::path save_config = scratch / "local_save.json";
  fs::path output = scratch / "data" / "run" / "imported.csv";
  EnvGuard faults{"FMSAVE_TEST_FAULTS", std::nullopt};
  std::ostringstream out, err;
};

TEST_F(RealImportTest, ImportsOnceThenHitsAndAFailedImportLeavesTheRecordAsItWas) {
  ASSERT_EQ(run(save_a), 0) << out.str();
  EXPECT_NE(last_line().find(" players imported in "), std::string::npos) << out.str();
  const fs::path cache = fs::path(output.string() + ".cache.json");
  const Json rec = Json::parse(read_text(cache));
  EXPECT_EQ(rec["outputs"], Json(kProducts));
  std::set<std::string> recorded;
  for (const Json& p : rec["products"]) recorded.insert(p["path"].get<std::string>());
  EXPECT_TRUE(recorded.count(fs::weakly_canonical(paths::user_config("league_hierarchy.json")).string()));
  EXPECT_TRUE(rec["config_sha256"].contains((root / "config" / "fm27_field_status.json").string()));

  const auto before = snapshot(scratch / "data");
  ASSERT_EQ(run(save_a), 0);
  EXPECT_EQ(out.str(), "cache hit: " + output.string() + "\n");
  EXPECT_EQ(snapshot(scratch / "data"), before);

  {
    // Save B fails part-way: the run directory, its record and the shared import of save A are as they
    // were, so save A's record still tells the truth.
    const auto before_b = snapshot(scratch / "data");
    EnvGuard fault("FMSAVE_TEST_FAULTS", "table=finances:0:value");
    EXPECT_EQ(run(save_b), 2);
    EXPECT_NE(last_line().find("Error: FM27 reader table unavailable"), std::string::npos) << out.str();
    EXPECT_EQ(snapshot(scratch / "data"), before_b);
  }
  ASSERT_EQ(run(save_a), 0);
  EXPECT_EQ(out.str(), "cache hit: " + output.string() + "\n");
  ASSERT_EQ(run(save_a, {"--force"}), 0);
  EXPECT_NE(last_line().find(" players imported in "), std::string::npos) << out.str();
}

// A failed import of another save leaves every file below the data folder byte for byte as it was: the
// products, the cache record and the earlier save's shared import (work/import_share/).
TEST_F(RealImportTest, AFailedImportLeavesTheRunDirectoryAsItWas) {
  ASSERT_EQ(run(save_a), 0) << out.str();
  ASSERT_TRUE(shared_import(adapters::fingerprint(save_a).sha256));
  auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(scratch / "data"))
      if (e.is_regular_file()) files[e.path().string()] = sha256_file(e.path());
    return files;
  };
  const auto before = contents();
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& f) { return f.first.find("import_share") != std::string::npos; }));
  for (const char* fault : {"table=finances:0:value", "touch=players"}) {
    SCOPED_TRACE(fault);
    EnvGuard faulty("FMSAVE_TEST_FAULTS", std::string(fault));
    EXPECT_EQ(run(save_b), 2) << out.str();
    EXPECT_EQ(contents(), before);
  }
  EXPECT_TRUE(shared_import(adapters::fingerprint(save_a).sha256));
}

// An import of a save not yet archived leaves what archiving it needs; squad-snapshots --refresh of that
// save takes it instead of importing again, and a save already archived leaves nothing to take.
TEST_F(RealImportTest, ArchivingAnImportedSaveTakesItsImport) {
  write_text(paths::user_config("local_save.json"), "{\"save_path\": " + Json(save_a.string()).dump() + "}");
  ASSERT_EQ(run(save_a), 0) << out.str();
  const fs::path share = shared_import_folder();
  const std::string sha = adapters::fingerprint(save_a).sha256;
  EXPECT_EQ(shared_import(sha), share);
  EXPECT_FALSE(shared_import("0" + sha.substr(1)));
  // A mark on the import's seasons shows that the archive took them as they were.
  write_text(share / "team_season_stats.csv", read_text(share / "team_season_stats.csv") + "marked\r\n");

  out.str("");
  ASSERT_EQ(main({"squad-snapshots", "--refresh"}, out, err), 0) << out.str() << err.str();
  EXPECT_FALSE(fs::exists(share));
  std::vector<fs::path> archived;
  for (const auto& e : fs::recursive_directory_iterator(paths::work({"snapshots"})))
    if (e.path().filename() == "team_season_stats.csv.zst" && e.path().parent_path().parent_path().filename() != "slices")
      archived.push_back(e.path());
  ASSERT_EQ(archived.size(), 1u);
  const std::string seasons = read_text(archived[0]);
  std::string text(ZSTD_getFrameContentSize(seasons.data(), seasons.size()), '\0');
  ASSERT_EQ(ZSTD_decompress(text.data(), text.size(), seasons.data(), seasons.size()), text.size());
  EXPECT_EQ(text.substr(text.size() - 8), "marked\r\n");

  out.str("");
  ASSERT_EQ(main({"import-save", "--save-config", save_config.string(), "-o", output.string(), "--force"}, out, err), 0);
  EXPECT_FALSE(fs::exists(share));
}

// The bytes this process has read through read calls so far.
uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// A big file that is no save is refused on its signature: the import never reads it whole (to hash it
// for the cache) first. The file is sparse, so the test writes almost nothing.
TEST_F(RealImportTest, ANonSaveIsRefusedOnItsSignatureBeforeItIsReadWhole) {
  const fs::path big = scratch / "games" / "not a save.fm";
  write_text(big, "PK\x03\x04 an archive, not a save");
  fs::resize_file(big, uint64_t{3} << 30);
  const uint64_t before = bytes_read();
  EXPECT_EQ(run(big), 2);
  EXPECT_LT(bytes_read() - before, uint64_t{64} << 20);
  EXPECT_NE((out.str() + err.str()).find("not a save file"), std::string::npos) << out.str() << err.str();
  EXPECT_FALSE(fs::exists(fs::path(output.string() + ".cache.json")));
}

// squad-snapshots --refresh of a save not yet archived imports it as the analysis's import-save would;
// that import-save then takes the same products instead of importing the save again, unless it asks
// for another import.
TEST_F(RealImportTest, AnalysingASaveJustArchivedTakesTheArchiveImport) {
  const fs::path run_dir = output.parent_path();
  auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(run_dir))
      if (e.is_regular_file() && e.path().filename().string().find(".cache.") == std::string::npos)
        files[e.path().filename().string()] = read_text(e.path());
    return files;
  };
  write_text(paths::user_config("local_save.json"), "{\"save_path\": " + Json(save_a.string()).dump() + "}");
  ASSERT_EQ(run(save_a), 0) << out.str();
  const auto own = contents();
  const fs::path share = shared_import_folder();
  fs::remove_all(share);
  fs::remove_all(run_dir);
  fs::remove(paths::user_config("league_hierarchy.json"));

  out.str("");
  ASSERT_EQ(main({"squad-snapshots", "--refresh"}, out, err), 0) << out.str() << err.str();
  for (const auto& e : fs::recursive_directory_iterator(paths::work({"snapshots"}))) {
    if (e.path().filename() == "snapshot.json") {
      EXPECT_EQ(load_json_file(e.path())["derived_import_error"], nullptr);
    }
  }
  ASSERT_TRUE(fs::is_regular_file(share / squad::kSharedRun / "imported.csv"));
  EXPECT_FALSE(fs::exists(share / squad::kSharedRows));  // the archive's part is taken
  const fs::path kept = scratch / "share-copy";
  fs::copy(share, kept, fs::copy_options::recursive);

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool taken;
  };
  // The forced import comes first: the one after it asks for another floor, so no cache record stands in.
  for (const Case& c : {Case{"a forced import", {"--force"}, false},
                        Case{"another minutes floor", {"--min-minutes", "0"}, false}, Case{"the same import", {}, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(share);
    fs::copy(kept, share, fs::copy_options::recursive);
    std::vector<std::string> argv{"import-save", "--save-config", save_config.string(), "-o", output.string()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    out.str("");
    ASSERT_EQ(main(argv, out, err), 0) << out.str() << err.str();
    EXPECT_EQ(out.str().find(" players imported in ") == std::string::npos, c.taken) << out.str();
    EXPECT_FALSE(fs::exists(share));
  }
  EXPECT_EQ(out.str(), "imported when the save was archived: " + output.string() + "\n");
  EXPECT_EQ(contents(), own);
  EXPECT_EQ(read_text(paths::user_config("league_hierarchy.json")), own.at("league_hierarchy.json"));
  ASSERT_EQ(run(save_a), 0);
  EXPECT_EQ(out.str(), "cache hit: " + output.string() + "\n");
}

// Two imports of different saves into one run directory, started together as two processes: the
// second waits for the first, saying so once, and the run directory ends whole with a truthful record.
TEST_F(RealImportTest, TwoImportsStartedTogetherRunOneAtATimeAndTheRecordTellsTheTruth) {
  const fs::path run_dir = output.parent_path();
  // Held here until both have reached the lock, so that they surely meet there.
  auto held = std::make_unique<FolderLock>(run_dir / ".tamsel-import.lock");
  struct Child {
    pid_t pid;
    fs::path log;
  };
  std::vector<Child> children;
  for (const auto& [save, name] : {std::pair{save_a, "a"}, std::pair{save_b, "b"}}) {
    const fs::path choice = scratch / ("choice-" + std::string(name) + ".json");
    const fs::path log = scratch / ("log-" + std::string(name) + ".txt");
    write_text(choice, "{\"save_path\": " + Json(save.string()).dump() + "}");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      held.reset();  // the child's copy of the descriptor: the lock stays with the parent's
      int code = 3;
      {
        std::ofstream f(log);
        try {
          code = main({"import-save", "--save-config", choice.string(), "-o", output.string()}, f, f);
        } catch (...) {
        }
      }
      ::_exit(code);  // no destructors of the parent's scratch folders in the child
    }
    children.push_back({pid, log});
  }
  const std::string waiting = "Another import is running in " + run_dir.string() + "; waiting for it to finish.\n";
  auto says_waiting = [&](const Child& c) {
    return fs::exists(c.log) && read_text(c.log).find(waiting) != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::all_of(children.begin(), children.end(), says_waiting) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.reset();
  for (const Child& c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    const std::string log = read_text(c.log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_EQ(log.find(waiting), log.rfind(waiting)) << log;  // said once
    EXPECT_NE(log.find(waiting), std::string::npos) << log;
    EXPECT_NE(log.find(" players imported in "), std::string::npos) << log;
  }

  // Every product and the record name one and the same save.
  const Json rec = load_json_file(fs::path(output.string() + ".cache.json"));
  const std::string sha = rec["save_sha256"].get<std::string>();
  const fs::path last = sha == sha256_file(save_a) ? save_a : save_b;
  ASSERT_EQ(sha256_file(last), sha);
  EXPECT_EQ(load_json_file(run_dir / "save_context.json")["save_sha256"], sha);
  EXPECT_EQ(load_json_file(run_dir / "imported.fields.json")["save_integrity"]["sha256"], sha);
  EXPECT_EQ(load_json_file(run_dir / "league_hierarchy.json")["built_from_save_sha256"], sha);
  EXPECT_EQ(load_json_file(paths::user_config("league_hierarchy.json"))["built_from_save_sha256"], sha);
  for (const auto& e : fs::directory_iterator(run_dir))
    EXPECT_NE(e.path().filename().string().rfind(".tamsel.", 0), 0u) << e.path();
  // The record answers for that save only.
  auto again = [&](const char* name) {
    out.str("");
    const fs::path choice = scratch / ("choice-" + std::string(name) + ".json");
    return main({"import-save", "--save-config", choice.string(), "-o", output.string()}, out, err);
  };
  ASSERT_EQ(again(last == save_a ? "a" : "b"), 0);
  EXPECT_EQ(out.str(), "cache hit: " + output.string() + "\n");
  ASSERT_EQ(again(last == save_a ? "b" : "a"), 0);
  EXPECT_NE(last_line().find(" players imported in "), std::string::npos) << out.str();
}

// ---- import and map ----

class TableCommandTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> argv) {
    out.str("");
    return main(argv, out, err);
  }
  ScratchDir scratch;
  EnvGuard data{"TAMSEL_DATA_DIR", (scratch / "data").string()};
  std::ostringstream out, err;
};

TEST_F(TableCommandTest, ImportCopiesTheRowsUnchanged) {
  std::string csv = "Name;Club;Wage\n";
  for (int i = 0; i < 1234; ++i) {
    csv += 'P';
    csv += std::to_string(i);
    csv += ";C;\"1.000\"\n";
  }
  write_text(scratch / "export.csv", csv);
  const fs::path output = scratch / "out" / "imported.csv";
  ASSERT_EQ(run({"import", (scratch / "export.csv").string(), "-o", output.string()}), 0) << out.str();
  EXPECT_EQ(out.str(), "Imported 1,234 rows and 3 columns \xE2\x86\x92 " + output.string() + "\n");
  const std::string written = read_text(output);
  const std::string head = "\xEF\xBB\xBFName,Club,Wage\r\nP0,C,1.000\r\nP1,";
  EXPECT_EQ(written.substr(0, head.size()), head);
}

TEST_F(TableCommandTest, ImportAndMapRefuseTablesWithoutRows) {
  write_text(scratch / "header.csv", "Name,Club\n");
  write_text(scratch / "empty.html", "<table><tr><th>Name</th></tr></table><table><tr><td>x</td></tr></table>");
  write_text(scratch / "export.xlsx", "x");
  struct Case {
    const char* file;
    const char* printed;
  } cases[] = {
      {"header.csv", "Error: The source file contains no player rows.\n"},
      {"empty.html", "Error: The HTML file holds no table with a header row and data rows.\n"},
      {"export.xlsx", "Error: Supported files are CSV, HTML and HTM.\n"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"import", "map"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      const fs::path output = scratch / command / "out.csv";
      EXPECT_EQ(run({command, (scratch / c.file).string(), "-o", output.string()}), 2);
      EXPECT_EQ(out.str(), c.printed);
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

class MapTest : public TableCommandTest {
 protected:
  void SetUp() override {
    write_text(input, "Player,Club,Goals/90,Pace,\xC3\x9Cnvan\nAda,Kestrel FC,\"0,45\",15,Kaptan\nBo,Rook,n/a,12,\n");
    write_text(config, R"({"roles": {"winger": {"performance_metrics": {"xa_per90": 1, "goals_per90": 1},
                                                 "attributes": {"pace": 1, "acceleration": 1}}}})");
  }
  fs::path input = scratch / "export.csv";
  fs::path config = scratch / "scoring.json";
  fs::path output = scratch / "out" / "mapped.csv";
  fs::path report = scratch / "out" / "mapping.json";
  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--config", config.string(), "map", input.string(), "-o", output.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

TEST_F(MapTest, WritesMappedRowsAndTheReport) {
  ASSERT_EQ(run(args({"--role", "winger"})), 0) << out.str();
  EXPECT_EQ(out.str(),
            "Mapped 2 rows \xE2\x86\x92 " + output.string() + "\nMapping report: " + report.string() +
                "\n4 canonical fields from 4 / 5 source columns\n"
                "Warning: required fields could not be mapped: league, position\n"
                "Profile fields could not be mapped (scores may be unavailable): acceleration, xa_per90\n");
  EXPECT_EQ(read_text(output), "\xEF\xBB\xBFname,club,goals_per90,pace\r\nAda,Kestrel FC,0.45,15\r\nBo,Rook,,12\r\n");
  EXPECT_EQ(read_text(report),
            "{\n"
            "  \"source_headers\": [\n    \"Player\",\n    \"Club\",\n    \"Goals/90\",\n    \"Pace\",\n"
            "    \"\xC3\x9Cnvan\"\n  ],\n"
            "  \"mapped\": {\n    \"name\": \"Player\",\n    \"club\": \"Club\",\n    \"goals_per90\": \"Goals/90\",\n"
            "    \"pace\": \"Pace\"\n  },\n"
            "  \"unmapped_source_headers\": [\n    \"\xC3\x9Cnvan\"\n  ],\n"
            "  \"missing_recommended_fields\": [\n    \"league\",\n    \"position\"\n  ],\n"
            "  \"role_profile_checked\": \"winger\",\n"
            "  \"missing_role_fields\": [\n    \"acceleration\",\n    \"xa_per90\"\n  ],\n"
            "  \"canonical_fields_mapped\": 4,\n"
            "  \"source_columns_used\": 4,\n"
            "  \"note\": \"Role profile metrics absent from export are skipped and reported as unavailable. Add exact "
            "mappings using config/mapping.example.json.\"\n"
            "}");
}

TEST_F(MapTest, NothingMappedStillCountsEveryRow) {
  write_text(input, "Foo,Bar\nx,y\nz,w\n");
  ASSERT_EQ(run(args()), 0) << out.str();
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "Mapped 2 rows \xE2\x86\x92 " + output.string());
  EXPECT_NE(out.str().find("\n0 canonical fields from 0 / 2 source columns\n"), std::string::npos);
}

TEST_F(MapTest, OverridesRolesAndFailures) {
  // A role that names no profile is refused, listing the profiles, before anything is written.
  EXPECT_EQ(run(args({"--role", "no_such_role"})), 2);
  EXPECT_EQ(out.str(), "Error: unknown role 'no_such_role'; the role profiles are: winger\n");
  EXPECT_FALSE(fs::exists(output));
  // An override may feed two canonical columns from one header; a role without entries reports nothing.
  write_text(config, R"({"roles": {"plain": {}}})");
  write_text(scratch / "overrides.json", R"({"fields": {"league": "Club", "position": "Ünvan"}})");
  ASSERT_EQ(run(args({"--overrides", (scratch / "overrides.json").string(), "--role", "plain"})), 0) << out.str();
  Json rep = Json::parse(read_text(report));
  EXPECT_EQ(rep["mapped"]["league"], "Club");
  EXPECT_EQ(rep["mapped"]["position"], "\xC3\x9Cnvan");
  EXPECT_EQ(rep["missing_recommended_fields"], Json::array());
  EXPECT_EQ(rep["role_profile_checked"], "plain");
  EXPECT_EQ(rep["missing_role_fields"], Json::array());
  EXPECT_EQ(rep["source_columns_used"], 5);
  EXPECT_EQ(out.str().find("Warning"), std::string::npos);

  // No --role: null, and the role warning line is absent.
  ASSERT_EQ(run(args()), 0);
  EXPECT_TRUE(Json::parse(read_text(report))["role_profile_checked"].is_null());

  write_text(scratch / "deep.json", kDeepJson);
  fmk::testing::ChildOutcome deep = fmk::testing::run_limited([&] {
    const int code = run(args({"--overrides", (scratch / "deep.json").string()}));
    return std::to_string(code) + " " + out.str();
  });
  ASSERT_TRUE(deep.ok()) << deep.text;
  EXPECT_EQ(deep.text, "2 Error: Invalid JSON in " + (scratch / "deep.json").string() +
                           ": nested deeper than 256 levels at byte 256\n");

  write_text(scratch / "bad.json", R"({"fields": {"league": "Division"}})");
  EXPECT_EQ(run(args({"--overrides", (scratch / "bad.json").string()})), 2);
  EXPECT_EQ(out.str(), "Error: The mapping source 'Division' of the field league is not among the export's headers.\n");

  // A missing --config fails after the CSV is written, leaving no fresh report.
  fs::remove(output);
  fs::remove(report);
  std::vector<std::string> a = {"--config", (scratch / "absent.json").string(), "map", input.string(), "-o",
                                output.string()};
  EXPECT_EQ(run(a), 2);
  EXPECT_EQ(out.str().rfind("Error: No such file or directory", 0), 0u) << out.str();
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(fs::exists(report));
}

}  // namespace
}  // namespace fmk::cli
