#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/save_config.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::save_config {
namespace {

using fmk::testing::EnvGuard;
using fmk::testing::read_text;
using fmk::testing::ScratchInstall;
using fmk::testing::write_text;

// A scratch home with the game's save folder, a scratch install root, and no data folder unless a test
// sets one (the source layout).
class SaveConfigTest : public ::testing::Test {
 protected:
  fs::path games() const { return home_ / GAMES_SUBFOLDER; }
  fs::path onedrive_games() const { return home_ / "OneDrive" / GAMES_SUBFOLDER; }
  // A save whose modification time is `seconds` after a fixed moment, so ties are exact.
  fs::path save(const fs::path& dir, const std::string& name, int seconds) {
    const fs::path p = dir / name;
    write_text(p, "save");
    fs::last_write_time(p, base_time_ + std::chrono::seconds(seconds));
    return p;
  }
  fs::path source_choice() const { return root_ / "config" / CONFIG_NAME; }

  ScratchInstall scratch_;
  fs::path home_ = scratch_ / "home";
  fs::path root_ = scratch_.root();
  EnvGuard profile_{"USERPROFILE", home_.string()};
  EnvGuard data_{"TAMSEL_DATA_DIR", std::nullopt};  // over the scratch one: no data folder
  fs::file_time_type base_time_ = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

TEST_F(SaveConfigTest, GamesFoldersUnderTheUserProfileElseHome) {
  EXPECT_EQ(default_games_dirs(), (std::vector<fs::path>{games(), onedrive_games()}));
  EnvGuard empty("USERPROFILE", "");
  EnvGuard home("HOME", (scratch_ / "h2").string());
  EXPECT_EQ(default_games_dirs().front(), scratch_ / "h2" / GAMES_SUBFOLDER);
}

TEST_F(SaveConfigTest, NewestSave) {
  const fs::path a = save(games(), "a.fm", 10);
  const fs::path upper_b = save(games(), "B.fm", 10);  // same time: the casefolded name sorting last wins
  save(games(), "c.fm.bak", 99);
  save(games(), "notes.txt", 99);
  fs::create_directories(games() / "folder.fm");
  EXPECT_EQ(newest_save(), upper_b);

  const fs::path later = save(onedrive_games(), "0.fm", 20);
  EXPECT_EQ(newest_save(), later);
  EXPECT_EQ(newest_save(std::vector<fs::path>{games(), scratch_ / "absent"}), upper_b);
  EXPECT_EQ(newest_save(std::vector<fs::path>{scratch_ / "absent"}), std::nullopt);
  (void)a;
}

TEST_F(SaveConfigTest, EnsureDefaultFollowsTheNewestUntilTheUserChooses) {
  // Nothing anywhere: no save and nothing written.
  EXPECT_EQ(ensure_default(), std::nullopt);
  EXPECT_FALSE(fs::exists(source_choice()));
  ConfiguredSave none = current();
  EXPECT_EQ(none.path, std::nullopt);
  EXPECT_FALSE(none.exists);

  const fs::path first = save(games(), "career.fm", 10);
  EXPECT_EQ(ensure_default(), first);
  Json stored = load_json_file(source_choice());
  EXPECT_EQ(dump_json(stored, JsonStyle{-1, ", ", ": ", false, false, false}),
            "{\"save_path\": \"" + first.string() + "\", \"auto\": true, \"note\": \"" + NOTE + "\"}");

  // An automatic choice gives way to a newer save.
  const fs::path newer = save(onedrive_games(), "career2.fm", 20);
  EXPECT_EQ(ensure_default(), newer);
  EXPECT_EQ(_choice()["save_path"], newer.string());

  // A user's choice stands, even after its file has gone.
  const fs::path chosen = save(scratch_ / "elsewhere", "mine.fm", 1);
  store(chosen);
  fs::remove(chosen);
  save(games(), "newest.fm", 30);
  EXPECT_EQ(ensure_default(), chosen);
  EXPECT_FALSE(_choice().contains("auto"));
  ConfiguredSave gone = current();
  EXPECT_EQ(gone.path, chosen.string());
  EXPECT_FALSE(gone.exists);
}

TEST_F(SaveConfigTest, DamagedChoiceCountsAsNoneAndIsKept) {
  write_text(source_choice(), "{broken");
  EXPECT_TRUE(_choice().empty());
  const fs::path s = save(games(), "a.fm", 5);
  ConfiguredSave c = current();
  EXPECT_EQ(c.path, s.string());
  EXPECT_TRUE(c.exists);
  // No automatic pick replaces a choice that cannot be read: the user's file stays for them to mend.
  EXPECT_NE(ensure_default(), std::optional<fs::path>(s));
  EXPECT_EQ(read_text(source_choice()), "{broken");

  write_text(source_choice(), "[1, 2]");
  EXPECT_TRUE(_choice().empty());
}

// A damaged file is no choice, but something else standing under its name is an error naming it: a
// reader that skipped it would follow another choice.
TEST_F(SaveConfigTest, AChoiceThatIsNoRegularFileIsAnError) {
  EnvGuard data("TAMSEL_DATA_DIR", (scratch_ / "data").string());
  write_text(source_choice(), "{\"save_path\": \"/installed.fm\"}");
  const fs::path user = scratch_ / "data" / "config" / CONFIG_NAME;
  fs::create_directories(user.parent_path());
  const std::string message = "The settings file '" + user.string() + "' is not a regular file";
  for (auto make : {+[](const fs::path& p) { fs::create_directories(p); },
                    +[](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.json", p); },
                    +[](const fs::path& p) { fs::create_symlink(p, p); }}) {
    make(user);
    for (auto call : {+[] { _choice(); }, +[] { ensure_default(); }, +[] { current(); }}) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const OSError& e) {
        EXPECT_EQ(e.text(), message);
      }
    }
    EXPECT_THROW(store(save(games(), "a.fm", 5)), OSError);
    fs::remove(user);
  }
}

TEST_F(SaveConfigTest, WithAWritableBaseOnlyThePerUserFileIsTheChoice) {
  EnvGuard data("TAMSEL_DATA_DIR", (scratch_ / "data").string());
  write_text(source_choice(), "{\"keep\": 1, \"save_path\": \"/installed.fm\", \"auto\": true}");
  EXPECT_TRUE(_choice().empty());

  const fs::path s = save(games(), "a.fm", 5);
  const fs::path written = store(s);
  EXPECT_EQ(written, scratch_ / "data" / "config" / CONFIG_NAME);
  // Keys keep their order; the installed copy's other keys come along; auto goes for a user's choice.
  EXPECT_EQ(read_text(written), "{\n  \"keep\": 1,\n  \"save_path\": \"" + s.string() + "\",\n  \"note\": \"" +
                                    std::string(NOTE) + "\"\n}\n");
  EXPECT_EQ(_choice()["save_path"], s.string());
  // The installed copy is never written.
  EXPECT_EQ(read_text(source_choice()), "{\"keep\": 1, \"save_path\": \"/installed.fm\", \"auto\": true}");
}

TEST_F(SaveConfigTest, StoreWithARootWritesUnderIt) {
  const fs::path other = scratch_ / "other-root";
  const fs::path s = save(games(), "a.fm", 5);
  EXPECT_EQ(store(s, other, true), other / "config" / CONFIG_NAME);
  EXPECT_EQ(_choice(other)["auto"], true);
  EXPECT_TRUE(_choice().empty());
}

TEST_F(SaveConfigTest, Validate) {
  const fs::path existing = save(scratch_ / "saves", "Career.FM", 1);
  fs::create_directories(scratch_ / "saves" / "dir.fm");
  struct Case {
    std::string typed;
    std::optional<fs::path> path;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"  \"" + existing.string() + "\"  ", existing, std::nullopt},
      // Read as a path: a trailing separator or a "." part does not hide the suffix.
      {existing.string() + "/", existing, std::nullopt},
      {(scratch_ / "saves" / "." / "Career.FM").string(), existing, std::nullopt},
      {"", std::nullopt, "empty"},
      {"  \"\"  ", std::nullopt, "empty"},
      {"saves/Career.FM", std::nullopt, "not_absolute"},
      {(scratch_ / "saves" / "Career.fm.bak").string(), std::nullopt, "not_fm"},
      {(scratch_ / "saves" / "missing.fm").string(), std::nullopt, "missing"},
      {(scratch_ / "saves" / "dir.fm").string(), std::nullopt, "missing"},
  };
  for (const auto& c : cases) {
    Validation v = validate(c.typed);
    EXPECT_EQ(v.path, c.path) << c.typed;
    EXPECT_EQ(v.reason, c.reason) << c.typed;
  }
}

}  // namespace
}  // namespace fmk::save_config
