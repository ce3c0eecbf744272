/*
 * Checks where the path functions send files in three layouts: a data folder named by
 * TAMSEL_DATA_DIR, a packaged install that writes under the per-user folder, and a source tree
 * that writes under the install root. The fixture points the install root into a scratch folder
 * and clears the environment, and each test then sets only what it needs through guards. The root
 * and the packaged flag live outside the fixture, so they are reset after each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fm_kestry/paths.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::ScratchDir;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch / "install";
    paths::testing::set_install_root(root);
    paths::testing::set_packaged(false);
  }
  void TearDown() override { paths::testing::reset(); }

  ScratchDir scratch;
  fs::path root;
  // As members, the guards clear the variables before SetUp runs and for the whole test; a
  // developer's own settings would otherwise change the expected paths.
  EnvGuard data_dir{"TAMSEL_DATA_DIR", std::nullopt};
  EnvGuard local{"LOCALAPPDATA", std::nullopt};
  EnvGuard home{"HOME", std::nullopt};
};

enum class Layout { DataDir, Packaged, Source };

struct LocationCase {
  const char* what;
  std::function<fs::path(const fs::path& root)> call;
  // Expected per layout, relative to D, U and R (an empty base means a relative path).
  fs::path data_dir, packaged, source;
  // False for the case that passes its own root: the Source branch then expects a path under
  // `other`, and the empty `source` is not read.
  bool source_relative_to_root = true;
};

TEST_F(PathsTest, EachOperationResolvesPerLayout) {
  const fs::path other = scratch / "other-root";
  const std::vector<LocationCase> cases = {
      {"run_dir", [](const fs::path&) { return paths::run_dir("imported.csv"); }, "imported.csv",
       "real-run/imported.csv", "work/real-run/imported.csv"},
      {"run_dir nested", [](const fs::path&) { return paths::run_dir("a", "b.json"); }, "a/b.json",
       "real-run/a/b.json", "work/real-run/a/b.json"},
      {"run_dir bare", [](const fs::path&) { return paths::run_dir(); }, "", "real-run", "work/real-run"},
      {"work", [](const fs::path&) { return paths::work("ui_settings.json"); }, "work/ui_settings.json",
       "work/ui_settings.json", "work/ui_settings.json"},
      {"work with root", [&](const fs::path&) { return paths::work({"x"}, other); }, "work/x", "work/x",
       "", false},
      {"user_config", [](const fs::path&) { return paths::user_config("local_save.json"); },
       "config/local_save.json", "config/local_save.json", "config/local_save.json"},
      {"config_file", [](const fs::path&) { return paths::config_file("local_save.json"); },
       "config/local_save.json", "config/local_save.json", "config/local_save.json"},
  };
  // Two different bases, so a result that lands in the wrong one cannot match.
  const fs::path d = scratch / "data", l = scratch / "appdata";
  for (Layout layout : {Layout::DataDir, Layout::Packaged, Layout::Source}) {
    EnvGuard env("TAMSEL_DATA_DIR", layout == Layout::DataDir ? std::optional<std::string>(d.string()) : std::nullopt);
    // Set in all three layouts, so the DataDir and Source passes also show that it has no effect
    // there.
    EnvGuard appdata("LOCALAPPDATA", l.string());
    paths::testing::set_packaged(layout == Layout::Packaged);
    for (const auto& c : cases) {
      // An empty expected path means the base itself. `base / ""` would add a trailing separator,
      // which lexically_normal keeps, and the bare run_dir case would fail.
      auto under = [](const fs::path& base, const fs::path& rel) { return rel.empty() ? base : base / rel; };
      fs::path expected;
      // For run_dir("imported.csv") the three branches give data/imported.csv,
      // appdata/TamselFM/real-run/imported.csv and install/work/real-run/imported.csv: only the
      // data folder drops the real-run part.
      switch (layout) {
        case Layout::DataDir: expected = under(d, c.data_dir); break;
        case Layout::Packaged: expected = under(l / "TamselFM", c.packaged); break;
        case Layout::Source: expected = c.source_relative_to_root ? under(root, c.source) : other / "work/x"; break;
      }
      // config_file has no per-user copy here, so it falls back to the install.
      if (std::string(c.what) == "config_file" && layout != Layout::Source) expected = root / "config/local_save.json";
      EXPECT_EQ(c.call(root).lexically_normal(), expected.lexically_normal())
          << c.what << " in layout " << static_cast<int>(layout);
    }
  }
}

// A variable set to "" is still present in the environment. Taken as a folder, it would turn
// run_dir's result into the relative path imported.csv.
TEST_F(PathsTest, EmptyDataDirCountsAsUnset) {
  EnvGuard env("TAMSEL_DATA_DIR", "");
  EXPECT_EQ(paths::writable_base(), std::nullopt);
  EXPECT_EQ(paths::run_dir("imported.csv"), root / "work" / "real-run" / "imported.csv");
  paths::testing::set_packaged(true);
  EXPECT_EQ(paths::writable_base(), paths::user_data_dir());
}

// The two values differ, so a base remembered from the first call would fail the last check.
TEST_F(PathsTest, DataDirIsReadAtEveryCall) {
  {
    EnvGuard env("TAMSEL_DATA_DIR", (scratch / "one").string());
    EXPECT_EQ(paths::run_dir("imported.csv"), scratch / "one" / "imported.csv");
    EXPECT_EQ(paths::work("ui_settings.json"), scratch / "one" / "work" / "ui_settings.json");
  }
  EnvGuard env("TAMSEL_DATA_DIR", (scratch / "two").string());
  EXPECT_EQ(paths::run_dir("imported.csv"), scratch / "two" / "imported.csv");
}

TEST_F(PathsTest, ConfigFilePrefersAnExistingPerUserCopy) {
  for (bool packaged : {true, false}) {
    // A new folder for each pass, so the copy written in the first pass cannot be found in the
    // second.
    ScratchDir data;
    EnvGuard appdata("LOCALAPPDATA", (data.path() / "appdata").string());
    EnvGuard env("TAMSEL_DATA_DIR", packaged ? std::nullopt : std::optional<std::string>(data.path().string()));
    paths::testing::set_packaged(packaged);

    const fs::path installed = root / "config" / "local_save.json";
    // Nothing has been written yet: the installed path is returned without a file standing there.
    EXPECT_EQ(paths::config_file("local_save.json"), installed);
    // Whatever stands under the name is the user's copy, for its reader to refuse: a folder, a broken
    // link or a link loop never sends the reader to the installed copy.
    const fs::path copy = paths::user_config("local_save.json");
    // A check that follows links would see nothing behind the broken link and get an error from
    // the loop, so these cases pass only if the entry itself is looked at.
    for (const auto& make : std::vector<std::function<void()>>{
             [&] { fs::create_directories(copy); },
             [&] { fs::create_symlink(copy.parent_path() / "gone.json", copy); },
             [&] { fs::create_symlink(copy, copy); }}) {
      fs::create_directories(copy.parent_path());
      make();
      EXPECT_EQ(paths::config_file("local_save.json"), copy);
      // Removes the link and not its target, or the empty folder, which frees the name for the
      // next maker.
      fs::remove(copy);
    }

    testing::write_text(paths::user_config("local_save.json"), "{}");
    EXPECT_EQ(paths::config_file("local_save.json"), paths::user_config("local_save.json"));
    // The explicit root only replaces the installed fallback.
    EXPECT_EQ(paths::config_file("missing.json", scratch / "r"), scratch / "r" / "config" / "missing.json");
  }
}

// Without a writable base there is no separate per-user copy, so both functions must name the same
// file.
TEST_F(PathsTest, SourceLayoutSettingsResolveUnderTheRoot) {
  EXPECT_EQ(paths::config_file("league_hierarchy.json"), paths::user_config("league_hierarchy.json"));
  EXPECT_TRUE(paths::user_config("league_hierarchy.json").is_absolute());
  const fs::path r = scratch / "r";
  EXPECT_EQ(paths::config_file("a.json", r), r / "config" / "a.json");
  EXPECT_EQ(paths::user_config("a.json", r), r / "config" / "a.json");
}

TEST_F(PathsTest, PerUserFolderFallsBackToTheHomeFolder) {
  EnvGuard h("HOME", (scratch / "home").string());
  // The cast gives the list one element type, since a bare nullptr and a literal have none in
  // common.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    // A std::string must not be built from a null pointer, so null is turned into nullopt, meaning
    // unset.
    EnvGuard appdata("LOCALAPPDATA", value ? std::optional<std::string>(value) : std::nullopt);
    EXPECT_EQ(paths::user_data_dir(), scratch / "home" / ".local" / "share" / "TamselFM");
  }
  EnvGuard appdata("LOCALAPPDATA", (scratch / "appdata").string());
  EXPECT_EQ(paths::user_data_dir(), scratch / "appdata" / "TamselFM");
}

// The data folder does not exist beforehand, so even a parent folder made by one of the four calls
// would show up.
TEST_F(PathsTest, NothingIsCreated) {
  EnvGuard env("TAMSEL_DATA_DIR", (scratch / "data").string());
  paths::run_dir("a", "b");
  paths::work("c");
  paths::user_config("d.json");
  paths::config_file("e.json");
  EXPECT_FALSE(fs::exists(scratch / "data"));
}

// Does not use the fixture, because the real root has to be found; reset() first drops whatever
// root was set by hand.
TEST(PathsInstall, RootIsFoundFromTheExecutable) {
  paths::testing::reset();
  // A test executable lives in <build>/tests-bin; the build root is an install root.
  EXPECT_TRUE(fs::equivalent(paths::project_root(), testing::build_root()));
  EXPECT_TRUE(fs::is_directory(paths::project_root() / "config"));
  EXPECT_FALSE(paths::is_packaged());
}

}  // namespace
}  // namespace fmk
