/*
 * Checks the switch between realism and analytical mode and the set of fields that realism hides.
 * The mode is taken from the call's argument, then the thread's override, then FM27_MODE, then
 * config/realism.json, and is realism when none of them gives one. The hidden set starts from
 * built-in aliases, and two configuration files can add to it. The fixture makes a scratch folder
 * the install root and starts without an override or FM27_MODE, so each test writes the files and
 * sets the sources it wants to see win.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::ScratchDir;

// One text for a bad mode from any source, compared in full, so rewording it in the module breaks
// these tests.
constexpr const char* kModeError = "mode must be realism or analytical";

class RealismTest : public ::testing::Test {
 protected:
  void SetUp() override { paths::testing::set_install_root(scratch.path()); }
  void TearDown() override { paths::testing::reset(); }

  fs::path cfg_path() const { return scratch / "config" / "realism.json"; }
  void write_realism(const std::string& text) { testing::write_text(cfg_path(), text); }
  void write_status(const std::string& text) { testing::write_text(scratch / "config/fm27_field_status.json", text); }

  // Flattens the alias groups into one sorted list without repeats. The order matters: it is
  // compared with hidden_sorted() and searched with binary_search.
  static std::vector<std::string> alias_names() {
    std::vector<std::string> names;
    for (const auto& g : realism::hidden_aliases())
      for (auto n : g.names) names.emplace_back(n);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
  static std::vector<std::string> hidden_sorted() {
    // Held in a local so that begin and end come from the same set; a second call could return
    // another one after a configuration change.
    auto set = realism::hidden();
    std::vector<std::string> names(set->begin(), set->end());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch;
  EnvGuard env{"FM27_MODE", std::nullopt};
  // Clears the override for the test's thread, which would otherwise win over the environment and
  // the file.
  realism::ScopedOverride no_override{std::nullopt};
};

TEST_F(RealismTest, WithoutConfigurationTheModeIsRealismAndOnlyAliasesAreHidden) {
  EXPECT_EQ(realism::mode(), "realism");
  const auto aliases = alias_names();
  // These counts pin the built-in table: a new alias changes the 40 here and the totals of 43 and
  // 42 further down.
  EXPECT_EQ(realism::hidden_aliases().size(), 17u);
  EXPECT_EQ(aliases.size(), 40u);
  EXPECT_EQ(hidden_sorted(), aliases);
  for (auto name : realism::BASE_HIDDEN)
    EXPECT_TRUE(std::binary_search(aliases.begin(), aliases.end(), std::string(name))) << name;
}

// An empty argument or variable is passed over, but an empty "mode" in the file is an error, as is
// a wrong letter case in any source tried here. A file that lacks the key or cannot be parsed
// counts as giving no mode.
TEST_F(RealismTest, ModeTakesTheFirstNonEmptySource) {
  struct Case {
    std::optional<std::string_view> argument, override_mode, env;
    const char* config;  // nullptr: no realism.json
    const char* expected;  // nullptr: the mode error
  };
  const Case cases[] = {
      {"analytical", "realism", "realism", R"({"mode": "realism"})", "analytical"},
      {"", "analytical", "realism", R"({"mode": "realism"})", "analytical"},
      {std::nullopt, std::nullopt, "analytical", R"({"mode": "realism"})", "analytical"},
      {std::nullopt, std::nullopt, "", R"({"mode": "analytical"})", "analytical"},
      {std::nullopt, std::nullopt, std::nullopt, R"({"hidden_fields": []})", "realism"},
      {std::nullopt, std::nullopt, std::nullopt, "not json", "realism"},
      {std::nullopt, std::nullopt, "Analytical", nullptr, nullptr},
      {"REALISM", std::nullopt, std::nullopt, nullptr, nullptr},
      {std::nullopt, std::nullopt, std::nullopt, R"({"mode": "hidden"})", nullptr},
      {std::nullopt, std::nullopt, std::nullopt, R"({"mode": ""})", nullptr},
  };
  for (const auto& c : cases) {
    EnvGuard e("FM27_MODE", c.env ? std::optional<std::string>(*c.env) : std::nullopt);
    realism::ScopedOverride guard(c.override_mode);
    // Drops the previous row's file, so a row with a null config really has none. Removing a file
    // that is not there is no error.
    fs::remove(cfg_path());
    if (c.config) write_realism(c.config);
    const std::string label = std::string(c.config ? c.config : "-") + " env=" + std::string(c.env.value_or("-"));
    if (c.expected) {
      EXPECT_EQ(realism::mode(c.argument), c.expected) << label;
    } else {
      // EXPECT_THROW would check only the type; the message is compared too.
      try {
        realism::mode(c.argument);
        ADD_FAILURE() << label;
      } catch (const ValueError& err) {
        EXPECT_STREQ(err.what(), kModeError) << label;
      }
    }
  }
}

// A rejected value must leave the earlier override in place, which is why "analytical" is still
// expected after both failures.
TEST_F(RealismTest, OverrideIsValidatedAndBelongsToTheCallingThread) {
  realism::set_cli_override("analytical");
  try {
    realism::set_cli_override("Realism");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), kModeError);
  }
  // The constructor throws, so no destructor runs to put the old value back: it must check the
  // mode before changing anything.
  EXPECT_THROW(realism::ScopedOverride bad(""), ValueError);
  EXPECT_EQ(realism::cli_override(), "analytical");

  {
    realism::ScopedOverride call("realism");
    EXPECT_EQ(realism::mode(), "realism");
    // Another thread (a dashboard request) neither sees nor changes this call's mode ...
    std::string other_mode;
    // Joined at once, so other_mode can be read without a race. The "analytical" set inside
    // belongs to that thread and ends with it.
    std::thread([&] {
      other_mode = realism::mode();
      realism::set_cli_override("analytical");
    }).join();
    EXPECT_EQ(other_mode, "realism");  // from the (absent) configuration, not from this thread
    EXPECT_EQ(realism::mode(), "realism");
    // ... unless the call hands its override to a worker it starts.
    const auto captured = realism::cli_override();
    std::string worker_mode;
    std::thread([&] {
      realism::ScopedOverride inherit(captured);
      worker_mode = realism::mode();
    }).join();
    EXPECT_EQ(worker_mode, "realism");
  }
  EXPECT_EQ(realism::cli_override(), "analytical");  // restored after the call
  // nullopt clears the override, while an empty string is refused as a mode.
  realism::set_cli_override(std::nullopt);
  EXPECT_EQ(realism::cli_override(), std::nullopt);
}

TEST_F(RealismTest, ConfigurationAddsHiddenNamesButNeverRemovesAliases) {
  write_realism(R"({"mode": "realism", "hidden_fields": []})");
  EXPECT_EQ(hidden_sorted(), alias_names());

  // Configured names are trimmed and lowercased, so "  Morale " is found as "morale".
  write_realism(R"({"hidden_fields": ["  Morale ", "Ability.CA.Raw"]})");
  write_status(R"({"fields": {"Hidden_Flag": {"hidden": true}, "shown": {"hidden": false},
                              "plain": "verified", "ca": {"status": "unavailable"}}})");
  auto names = hidden_sorted();
  for (const char* n : {"morale", "ability.ca.raw", "hidden_flag"})
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), n)) << n;
  for (const char* n : {"shown", "plain", "adaptability_extra"})
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), n)) << n;
  // 40 aliases plus morale, ability.ca.raw and hidden_flag. The "ca" entry adds nothing, since
  // that name is already hidden.
  EXPECT_EQ(names.size(), 43u);

  // A malformed field-status file adds nothing and does not fail.
  write_status("{broken");
  // The 40 aliases and the two names from realism.json, which still stands; only hidden_flag is
  // lost.
  EXPECT_EQ(hidden_sorted().size(), 42u);
}

TEST_F(RealismTest, AllowedDependsOnModeAndTheHiddenTest) {
  struct Case {
    const char* field;
    bool hidden;
  };
  // Names match without regard to case or outer spaces. A dotted hidden name also hides what lies
  // below it, but only at a dot: ability.ca.value.deeper is hidden, while ability.cavalue is not,
  // and neither is the parent, ability.
  const Case cases[] = {
      {"CA", true},
      {" Personality ", true},
      {"ability.potential.value", true},
      {"ability.ca.value.deeper", true},
      {"Injury Risk", true},
      {"finishing", false},
      {"ca.value", false},          // "ca" holds no dot, so it hides no dotted names
      {"ability.cavalue", false},
      {"ability", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(realism::is_hidden(c.field), c.hidden) << c.field;
    {
      realism::ScopedOverride m("realism");
      EXPECT_EQ(realism::allowed(c.field), !c.hidden) << c.field;
    }
    realism::ScopedOverride m("analytical");
    EXPECT_TRUE(realism::allowed(c.field)) << c.field;
  }
  // Both overrides have ended, so the variable is reached. The mode is checked even for a field
  // that is not hidden.
  EnvGuard bad("FM27_MODE", "Analytical");
  EXPECT_THROW(realism::allowed("finishing"), ValueError);
}

TEST_F(RealismTest, TagListsHiddenFieldsInEitherMode) {
  const Json record = Json::parse(R"({"score": 71, "mode": "old", "uses_hidden": null})");
  {
    realism::ScopedOverride m("analytical");
    const Json tagged = realism::tag(record, {"finishing", "ca"});
    // The dump also fixes the key order: "mode" and "uses_hidden" are replaced where they stood,
    // and the new list goes last.
    EXPECT_EQ(tagged.dump(),
              R"({"score":71,"mode":"analytical","uses_hidden":true,"hidden_fields_used":["ca"]})");
  }
  const Json tagged = realism::tag(record, {"Personality", "pace", "CA"});
  // The list is sorted and keeps the caller's spelling: Personality, pace, CA becomes CA,
  // Personality.
  EXPECT_EQ(tagged["hidden_fields_used"], Json::parse(R"(["CA", "Personality"])"));
  EXPECT_EQ(tagged["mode"], "realism");
  EXPECT_FALSE(realism::tag(Json::object(), {"pace"})["uses_hidden"].get<bool>());
  EXPECT_EQ(record["mode"], "old");  // the input is not changed
}

TEST_F(RealismTest, EditedConfigurationTakesEffectAtTheNextCheck) {
  write_realism(R"({"mode": "analytical"})");
  EXPECT_EQ(realism::mode(), "analytical");
  // The file now in force has no hidden_fields, and morale is not an alias.
  EXPECT_FALSE(realism::is_hidden("morale"));

  // A different size is a change whatever the clock's resolution.
  write_realism(R"({"mode": "realism", "hidden_fields": ["morale"]})");
  EXPECT_EQ(realism::mode(), "realism");
  EXPECT_TRUE(realism::is_hidden("morale"));

  // Same size, new modification time.
  write_realism(R"({"mode": "realism", "hidden_fields": ["moralf"]})");
  // Both files have the same length, so only the time tells them apart. Two quick writes could
  // share a timestamp; moving it five seconds on rules that out.
  fs::last_write_time(cfg_path(), fs::last_write_time(cfg_path()) + std::chrono::seconds(5));
  EXPECT_TRUE(realism::is_hidden("moralf"));
  EXPECT_FALSE(realism::is_hidden("morale"));

  // A file that has gone is a change as well: values read from it must not live on.
  fs::remove(cfg_path());
  EXPECT_EQ(realism::mode(), "realism");
  EXPECT_FALSE(realism::is_hidden("moralf"));
}

}  // namespace
}  // namespace fmk
