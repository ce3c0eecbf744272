/*
 * Checks how the knowledge loaders find, parse, cache and look up JSON, with small files written
 * under a scratch install root. A test writes its files first and then calls the loader, because a
 * document that has parsed once is kept and later edits go unseen. Loading by basename, optional
 * files, extreme nesting and concurrent use come first. The role tests then share one fixture
 * whose roles, groups and aliases are picked so that names clash, point nowhere or lack fields.
 * Failures are mostly compared by full message, since callers see that text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "support/limited.hpp"
#include "support/scratch.hpp"

namespace fmk {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_text;

// Every test gets its own install root, so the process-wide parse cache starts empty for it.
class KnowledgeTest : public ::testing::Test {
 protected:
  void SetUp() override { paths::testing::set_install_root(scratch.path()); }
  void TearDown() override { paths::testing::reset(); }
  void config(const std::string& name, const std::string& text) { write_text(scratch / "config" / name, text); }

  // Built with the fixture object and so present before SetUp runs; TearDown resets the root while
  // this directory object is still alive.
  ScratchDir scratch;
};

// Covers both kinds of path separator, a parent step, a wrong extension, an upper-case extension
// and the empty name. The exact message matters: a name that passed the check but had no file
// would raise FileNotFoundError instead, as the next test shows.
TEST_F(KnowledgeTest, LoadConfigRefusesAnythingButABareJsonName) {
  for (const char* name : {"sub/x.json", "../x.json", "x.txt", "x.JSON", "", "dir\\x.json"}) {
    // The file exists for the bad names that would otherwise resolve, so the refusal is by name.
    try {
      knowledge::load_config(name);
      ADD_FAILURE() << name;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Expected a config JSON basename") << name;
    }
  }
}

TEST_F(KnowledgeTest, LoadConfigCachesSuccessesOnly) {
  // Three loads of one name: absent, cut short, then whole. The third succeeds only if neither
  // failure was remembered.
  EXPECT_THROW(knowledge::load_config("late.json"), FileNotFoundError);
  config("late.json", "{\"a\": ");
  EXPECT_THROW(knowledge::load_config("late.json"), ValueError);
  config("late.json", "{\"a\": 1}");
  const Json& first = knowledge::load_config("late.json");
  EXPECT_EQ(first, Json::parse("{\"a\": 1}"));

  // Shipped configuration does not change under a running program: later edits are not seen.
  config("late.json", "{\"a\": 2, \"b\": 3}");
  // Comparing addresses, not values, shows that the second call hands back the same stored
  // document and that references taken earlier stay usable.
  EXPECT_EQ(&knowledge::load_config("late.json"), &first);
  EXPECT_EQ(knowledge::load_config("late.json")["a"], 1);
}

// A file a step can do without: absent is nothing; installed but unreadable (cut, a list, too deep) is
// named and read as absent.
TEST_F(KnowledgeTest, AnOptionalFileThatCannotBeReadIsNamed) {
  struct Case {
    const char* text;  // nullptr: not installed
    bool named;
  };
  // Balanced brackets, so depth is the only thing wrong with this text. The string must outlive
  // the case table, which keeps just its c_str() pointer.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {{nullptr, false}, {"{\"a\": ", true}, {"[]", true}, {deep.c_str(), true}, {"{\"a\": 1}", false}};
  // Numbers the files so that each case reads a name no earlier case has loaded.
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "optional_" + std::to_string(n++) + ".json";
    if (c.text) config(name, c.text);
    // Made anew for each case and before the read, so the warnings counted below belong to this
    // case alone.
    DamagedInputs damaged;
    const Json* doc = knowledge::optional_config(name);
    // Only the last case has text and is not named, so it is the only one that must yield a
    // document. The absent file gives null as well, but without a warning.
    EXPECT_EQ(doc != nullptr, c.text && !c.named) << name;
    const std::vector<std::string> warnings = damaged.warnings();
    ASSERT_EQ(warnings.size(), c.named ? 1u : 0u) << name;
    if (c.named) {
      // rfind with start position 0 can match only at the beginning, which makes this a prefix
      // test; the reason inside the parentheses is left open.
      EXPECT_EQ(warnings[0].rfind((scratch / "config" / name).string() + " could not be read (", 0), 0u) << warnings[0];
    }
  }
}

// Every shipped configuration file, replaced by 100,000 levels of brackets: a value error naming
// the file, read in a child under 2 GiB (a recursive reader would have exhausted the stack).
TEST_F(KnowledgeTest, DeeplyNestedConfigurationIsAValueErrorNamingTheFile) {
  std::vector<std::string> names;
  // Names come from the source tree and not from a fixed list, so a configuration file added later
  // is covered without touching this test.
  for (const auto& e : fs::directory_iterator(testing::source_dir() / "config"))
    if (e.path().extension() == ".json") names.push_back(e.path().filename().string());
  // With no names the loop below would run zero times and the test would pass without checking
  // anything.
  ASSERT_FALSE(names.empty());
  // The brackets are never closed, but the reader must give up long before the end. Offsets 0 to
  // 255 open 256 levels, so the bracket at offset 256 is the first one too deep, which is the byte
  // the expected message gives.
  const std::string deep = std::string(100000, '[') + std::string(100000, '{');
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    config(name, deep);
    // The file is written before the child starts. A load that wrongly succeeded would return
    // "parsed", while the expected error arrives as the outcome's text.
    testing::ChildOutcome r = testing::run_limited([&] {
      knowledge::load_config(name);
      return std::string("parsed");
    });
    ASSERT_TRUE(r.clear_error()) << r.text;
    EXPECT_EQ(r.text, "Invalid JSON in " + (scratch / "config" / name).string() +
                          ": nested deeper than 256 levels at byte 256");
  }
}

TEST_F(KnowledgeTest, ConcurrentLoadsShareOneDocument) {
  config("shared.json", "{\"k\": [1, 2, 3]}");
  // Sized before any thread starts: each thread writes only its own element and the vector never
  // reallocates, so no lock is needed around it.
  std::vector<const Json*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // Each pass overwrites the slot, so the address from the last of the 200 loads is the one
      // compared after the joins.
      for (int n = 0; n < 200; ++n) seen[i] = &knowledge::load_config("shared.json");
    });
  for (auto& t : threads) t.join();
  for (const Json* p : seen) EXPECT_EQ(p, seen.front());
}

// A missing "roles" key and a null one both count as an empty list. A missing file does not:
// role_records() has nothing written for it here and must throw.
TEST_F(KnowledgeTest, RoleAccessorsGiveTheRolesListOrEmpty) {
  config("kestry_role_attributes.json", R"({"roles": [{"name_en": "Poacher"}]})");
  config("vantor_role_metrics.json", R"({"other": 1})");
  config("fm27_roles_catalogue.json", R"({"roles": null})");
  EXPECT_EQ(knowledge::role_attribute_profile().size(), 1u);
  EXPECT_TRUE(knowledge::role_metrics().empty());
  EXPECT_TRUE(knowledge::role_catalogue().empty());
  EXPECT_THROW(knowledge::role_records(), FileNotFoundError);
}

TEST_F(KnowledgeTest, GetRoleMatchesIdAsTextAndPhaseIgnoringCase) {
  write_text(scratch / "knowledge/fm27_core/roles.json", R"({"roles": [
    {"role_id": 7, "phase": "IP", "name": "a"},
    {"role_id": "7", "phase": "OOP", "name": "b"},
    {"role_id": "x", "phase": "ip", "name": "c"},
    {"phase": "IP", "name": "no id"}
  ]})");
  // The record without an id is still counted here, although no lookup below can reach it.
  EXPECT_EQ(knowledge::role_records().size(), 4u);
  struct Case {
    const char* id;
    std::optional<std::string_view> phase;
    const char* name;  // nullptr: no match
  };
  // With no phase, or an empty one, the first record in file order wins: "7" gives "a", whose
  // stored id is the number 7. Phase "oop" passes over "a" and gives "b". "None" must not match
  // the record that has no id.
  const Case cases[] = {
      {"7", std::nullopt, "a"}, {"7", "", "a"},  {"7", "oop", "b"}, {"7", "Oop", "b"},
      {"x", "IP", "c"},         {"x", "OOP", nullptr}, {"8", std::nullopt, nullptr}, {"None", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const Json* r = knowledge::get_role(c.id, c.phase);
    if (!c.name) {
      EXPECT_EQ(r, nullptr) << c.id;
    } else {
      ASSERT_NE(r, nullptr) << c.id;
      EXPECT_EQ((*r)["name"], c.name) << c.id;
    }
  }
}

class KestryRoleTest : public KnowledgeTest {
 protected:
  // This override hides the base SetUp, so it has to call it; otherwise the install root would not
  // point at the files written here.
  void SetUp() override {
    KnowledgeTest::SetUp();
    // The two poacher keys agree in both names, while target_man and target_forward share only
    // fm27_name. The sweeper has no names at all, and the GK group has no role in it.
    config("kestry_roles.json", R"({
      "roles": {
        "advanced_forward": {"fm27_name": "Advanced Forward", "playbook_role": "Runner", "group": "ST"},
        "poacher_b": {"fm27_name": "Poacher", "playbook_role": "Finisher", "group": "ST"},
        "poacher": {"fm27_name": "Poacher", "playbook_role": "Finisher", "group": "ST"},
        "target_man": {"fm27_name": "Target Forward", "playbook_role": "Target Man", "group": "ST"},
        "target_forward": {"fm27_name": "Target Forward", "playbook_role": "Aerial Outlet", "group": "ST"},
        "libero": {"fm27_name": "Ball-Playing Centre-Back", "playbook_role": "Ball-Playing Defender", "group": "CB"},
        "sweeper": {"group": "CB"}
      },
      "groups": {"ST": {"positions": ["ST"]}, "CB": {"positions": ["DC", "DCL"]}, "GK": {"positions": ["GK"]}}
    })");
    // Alias targets are game names, not keys: "striker" leads to "Poacher" and from there to a
    // key. "ghost" points at a name no role has, and "empty" has no target.
    config("kestry_role_aliases.json", R"({"aliases": {
      "striker": {"fm27_role_id": "Poacher"},
      "stopper": {"fm27_role_id": "Ball-Playing Centre-Back"},
      "ghost": {"fm27_role_id": "Inverted Keeper"},
      "empty": {}
    }})");
  }
  // Ends each message checked in FailsWithTheValidNames; the aliases are listed in sorted order,
  // not in file order.
  static constexpr const char* kAliases = "; legacy aliases: empty, ghost, stopper, striker";
};

TEST_F(KestryRoleTest, ResolvesByKeyNameReferenceAndAlias) {
  struct Case {
    const char* role;
    std::optional<std::string_view> position;
    const char* key;
  };
  // Case is ignored, and "ball playing defender" matches despite the missing hyphen. "stopper"
  // with "dcl" goes through its alias to libero, which is eligible because the CB group lists DCL.
  const Case cases[] = {
      {"advanced_forward", std::nullopt, "advanced_forward"},
      {"Advanced Forward", std::nullopt, "advanced_forward"},
      {"RUNNER", std::nullopt, "advanced_forward"},
      {"Aerial Outlet", std::nullopt, "target_forward"},
      // Two keys for one role: the smaller key.
      {"poacher", std::nullopt, "poacher"},
      {"Finisher", "st", "poacher"},
      {"STRIKER", std::nullopt, "poacher"},
      {"stopper", "dcl", "libero"},
      {"ball playing defender", "DC", "libero"},
      {"sweeper", std::nullopt, "sweeper"},
  };
  for (const auto& c : cases) {
    auto [key, profile] = knowledge::resolve_kestry_role(c.role, c.position);
    EXPECT_EQ(key, c.key) << c.role;
    EXPECT_TRUE(profile.contains("group")) << c.role;
  }
}

TEST_F(KestryRoleTest, FailsWithTheValidNames) {
  struct Case {
    const char* role;
    std::optional<std::string_view> position;
    std::string message;
  };
  // Seven keys give five entries: shared game names appear once, and sweeper is listed by its key
  // for want of a name. It sorts last because lower-case letters follow capitals.
  const std::string all =
      "Valid roles: Advanced Forward, Ball-Playing Centre-Back, Poacher, Target Forward, sweeper";
  // A given position changes the wording, is shown in upper case and narrows the list to roles of
  // its group. No role belongs to GK, so that list reads "unavailable".
  const Case cases[] = {
      // Sharing only the game name is ambiguous.
      {"Target Forward", std::nullopt, "Unknown or ambiguous KESTRY role: Target Forward. " + all + kAliases},
      // An alias whose target names no role reports the target.
      {"ghost", std::nullopt, "Unknown or ambiguous KESTRY role: Inverted Keeper. " + all + kAliases},
      {"empty", std::nullopt, "Unknown or ambiguous KESTRY role: empty. " + all + kAliases},
      {"advanced_forward", "dc",
       "Unknown or ineligible KESTRY role 'advanced_forward' for position DC. "
       "Valid roles: Ball-Playing Centre-Back, sweeper" + std::string(kAliases)},
      {"poacher", "GK",
       "Unknown or ineligible KESTRY role 'poacher' for position GK. Valid roles: unavailable" +
           std::string(kAliases)},
  };
  for (const auto& c : cases) {
    try {
      knowledge::resolve_kestry_role(c.role, c.position);
      ADD_FAILURE() << c.role;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(KestryRoleTest, AGivenConfigurationReplacesTheShippedOne) {
  const Json own = Json::parse(R"({"roles": {"poacher": {"fm27_name": "Fox", "group": "ST"}},
                                   "groups": {"ST": {"positions": ["ST"]}}})");
  EXPECT_EQ(knowledge::resolve_kestry_role("fox", std::nullopt, &own).first, "poacher");
  // The shipped roles are not merged in: a name found only there is unknown once a configuration
  // is given.
  EXPECT_THROW(knowledge::resolve_kestry_role("Advanced Forward", std::nullopt, &own), ValueError);
  // An empty object counts as no configuration, so the lookup falls back to the shipped file.
  const Json empty = Json::object();
  EXPECT_EQ(knowledge::resolve_kestry_role("Advanced Forward", std::nullopt, &empty).first, "advanced_forward");
}

// Anything that is not an alias gives nullopt, even a valid role key, so callers can tell "not an
// alias" from "broken alias", which throws.
TEST_F(KestryRoleTest, LegacyAliasCheckResolvesOnlyAliases) {
  EXPECT_EQ(knowledge::validate_legacy_role_alias("no_such_role"), std::nullopt);
  EXPECT_EQ(knowledge::validate_legacy_role_alias("advanced_forward"), std::nullopt);
  auto hit = knowledge::validate_legacy_role_alias("Striker");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, "poacher");
  EXPECT_THROW(knowledge::validate_legacy_role_alias("ghost"), ValueError);
}

}  // namespace
}  // namespace fmk
