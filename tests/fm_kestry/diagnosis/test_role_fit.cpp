/*
 * These tests pin the lookups and arithmetic that turn role names, season rows and attribute
 * profiles into scores, then check the shipped configuration against those same functions. The
 * helper tests build small JSON inputs inline, so their expected values do not depend on installed
 * files. The shipped-table tests load the real configuration and walk it entry by entry, starting
 * from the role catalogue, the profiles or the recruitment roles. A name, key or attribute that is
 * changed in one table but not in the others therefore fails here, with the entry concerned in the
 * message.
 */
#include "fm_kestry/diagnosis/role_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_field_status.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {
namespace {

// Text in the closing parentheses wins over the label before it, and with two labels joined by a
// slash the last one counts. Empty parentheses give no name instead of falling back to the outer
// label, while nested ones leave the text whole.
TEST(RoleHelpers, EnglishRoleName) {
  struct Case {
    Json in;
    std::optional<std::string> out;
  } cases[] = {
      {"Stoper (Centre-Back)", "Centre-Back"},
      {"Kaleci ( Goalkeeper )  ", "Goalkeeper"},
      {"Stoper (Centre-Back)\xc2\xa0", "Centre-Back"},  // a no-break space after the parentheses
      {"Oyun Kurucu Orta Saha (Midfield Playmaker) / Orta Kanat Oyuncusu (Wide Midfielder)", "Wide Midfielder"},
      {"Stoper ()", std::nullopt},
      {"  Poacher  ", "Poacher"},
      {"A (b (c))", "A (b (c))"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(english_role_name(c.in), c.out) << dump_json(c.in);
}

// Folding drops case, spaces and punctuation, so 12.5 becomes "125" and null becomes empty. The
// attribute key instead keeps word boundaries as single underscores and trims them at the ends.
// "Straße" needs real case folding, since plain lower-casing would keep the ß.
TEST(RoleHelpers, FoldAndAttributeKey) {
  EXPECT_EQ(_fold(Json("Box-to-Box Midfielder")), "boxtoboxmidfielder");
  EXPECT_EQ(_fold(Json()), "");
  EXPECT_EQ(_fold(Json(12.5)), "125");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Work Rate", "work_rate"}, {"Off the Ball", "off_the_ball"}, {"  Jumping Reach (1-20) ", "jumping_reach_1_20"},
               {"Straße", "strasse"},      {"One on Ones", "one_on_ones"}};
  for (const auto& c : cases) EXPECT_EQ(_attr_key(c.in), c.out) << c.in;
}

// Text may have outer spaces, an exponent and single underscores between digits, and true counts
// as 1. Anything that is not a finite number gives no value, including "1e999", which overflows a
// double.
TEST(RoleHelpers, FloatReadsLikePython) {
  struct Case {
    Json in;
    std::optional<double> out;
  } cases[] = {{"15", 15.0},   {" 1_000.5 ", 1000.5}, {"1e3", 1000.0}, {"-.5", -0.5}, {"5.", 5.0},
               {true, 1.0},    {7, 7.0},              {"nan", std::nullopt},  {"inf", std::nullopt},
               {"1e999", std::nullopt}, {"abc", std::nullopt}, {"1__0", std::nullopt}, {"", std::nullopt},
               {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
               // Plain decimal text takes a quicker reading: the same numbers, the same refusals.
               {"0.1", 0.1}, {"2.5e-3", 0.0025}, {"1E+2", 100.0}, {"-0", -0.0}, {"1-2", std::nullopt},
               {"-", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt}, {"--1", std::nullopt},
               {"1.2.3", std::nullopt}, {"e5", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(_float(c.in), c.out) << dump_json(c.in);
  EXPECT_EQ(_float(Json(std::nan(""))), std::nullopt);
}

// A tie counts half: for 5 in {1, 5, 5, 9}, one value lies below and two are equal, so (1 + 2 / 2)
// / 4 gives 50. For 1 in {0, 0, 1}, 2.5 / 3 is rounded to one decimal, 83.3. An empty pool gives
// no percentile, not 0.
TEST(RoleHelpers, MidRankPercentile) {
  std::vector<double> pool = {1, 5, 5, 9};
  EXPECT_EQ(_percentile(5.0, pool), 50.0);
  EXPECT_EQ(_percentile(10.0, pool), 100.0);
  EXPECT_EQ(_percentile(0.0, pool), 0.0);
  EXPECT_EQ(_percentile(1.0, std::vector<double>{0, 0, 1}), 83.3);
  EXPECT_EQ(_percentile(std::nullopt, pool), std::nullopt);
  EXPECT_EQ(_percentile(3.0, {}), std::nullopt);
}

// The mean on the 1 to 20 scale is stretched to 0 to 100: 15 gives (15 - 1) / 19, or 73.68. Core
// at 100 with supporting at 0 gives 75, so core weighs three to one when the profile names no
// weights. One listed attribute that is absent or out of range voids the whole score; it is not
// averaged away.
TEST(RoleHelpers, AttributeScore) {
  Json three_core = parse_json(R"({"core": ["Finishing", "Composure", "Off the Ball"]})");
  Json with_support = parse_json(R"({"core": ["Finishing", "Composure", "Off the Ball"], "supporting": ["Pace", "Work Rate"]})");
  // Pace and work rate default to the lowest valid value, so they pull the score down only when
  // the profile lists them as supporting.
  auto row = [](Json f, Json c, Json o, Json p = 1, Json w = 1) {
    return Json::object({{"finishing", f}, {"composure", c}, {"off_the_ball", o}, {"pace", p}, {"work_rate", w}});
  };
  struct Case {
    const char* name;
    Json row;
    const Json* profile;
    std::optional<double> out;
  } cases[] = {
      {"all 20", row(20, 20, 20), &three_core, 100.0},
      {"all 1", row(1, 1, 1), &three_core, 0.0},
      {"core 20, supporting 1", row(20, 20, 20), &with_support, 75.0},
      {"text numbers count", row("15", "15", "15"), &three_core, 73.68},
      {"rounded to two decimals", row(11, 11, 11), &three_core, 52.63},
      {"value 0", row(0, 20, 20), &three_core, std::nullopt},
      {"value 21", row(21, 20, 20), &three_core, std::nullopt},
      {"absent value", Json::object({{"finishing", 20}, {"composure", 20}}), &three_core, std::nullopt},
      {"supporting value missing", row(20, 20, 20, nullptr), &with_support, std::nullopt},
      {"no profile", row(20, 20, 20), nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(attribute_score(c.row, c.profile), c.out) << c.name;
  // Supporting attributes alone never make a score, even though the row has a valid pace.
  Json empty_core = parse_json(R"({"core": [], "supporting": ["Pace"]})");
  EXPECT_EQ(attribute_score(row(20, 20, 20), &empty_core), std::nullopt);
}

// The expected values are addresses inside the local array: the result points into the list passed
// in, so that list must outlive it.
TEST(RoleHelpers, FindProfileByAnyNameInItsPhase) {
  Json profiles = parse_json(R"([
    {"name_en": "Anchor", "phase": "OOP", "core": ["Tackling"]},
    {"name_en": "Anchor/Holding Midfielder", "fm27_name_en": "Defensive Midfielder", "phase": "ip", "core": ["Passing"]},
    {"name_en": "Poacher", "phase": "IP", "core": ["Finishing"]}
  ])");
  EXPECT_EQ(find_profile("holding midfielder", "IP", profiles), &profiles[1]);
  // The first entry has this exact name but belongs to the other phase, so the match is the part
  // before the slash in the second.
  EXPECT_EQ(find_profile("Anchor", "IP", profiles), &profiles[1]);
  EXPECT_EQ(find_profile("Anchor", "oop", profiles), &profiles[0]);
  EXPECT_EQ(find_profile("Defensive-Midfielder", "IP", profiles), &profiles[1]);
  EXPECT_EQ(find_profile("Holding Midfielder", "OOP", profiles), nullptr);
  // Only punctuation folds to an empty name, which must match nothing.
  EXPECT_EQ(find_profile("--", "IP", profiles), nullptr);
  EXPECT_EQ(find_profile(std::nullopt, "IP", profiles), nullptr);
}

// When two entries fold to the same name the first one wins, and a missing name must not pick up
// the nameless entry.
TEST(RoleHelpers, OutputMetrics) {
  Json roles = parse_json(R"([{"role_name": "Centre-Back", "metrics": ["tackles_per90", "headers_won_pct"]},
                              {"role_name": "centre back", "metrics": ["ignored"]},
                              {"metrics": ["nameless"]}])");
  EXPECT_EQ(role_output_metrics("CENTRE BACK", roles), (std::vector<std::string>{"tackles_per90", "headers_won_pct"}));
  EXPECT_TRUE(role_output_metrics("Poacher", roles).empty());
  EXPECT_TRUE(role_output_metrics(std::nullopt, roles).empty());
}

// Each parameter is unwrapped from its "value" and notes are dropped. The attribute range and the
// two metric lists have defaults, but the position groups do not.
TEST(RoleHelpers, Params) {
  Json config = parse_json(R"({"parameters": {"min_peers": {"value": 8, "note": "x"}, "watch_matches": {"value": 4}},
                               "ip_position_groups": {"value": {"DC": ["CB"]}}})");
  Json p = _params(config);
  EXPECT_EQ(p["min_peers"], 8);
  EXPECT_EQ(p["ip_position_groups"], parse_json(R"({"DC": ["CB"]})"));
  EXPECT_EQ(p["attribute_range"], Json::array({1, 20}));
  EXPECT_TRUE(p["lower_is_better_metrics"].empty());
  EXPECT_TRUE(p["possession_adjusted_metrics"].empty());

  // Each copy lacks exactly one required part, so each must fail on its own.
  Json no_value = config;
  no_value["parameters"]["min_peers"].erase("value");
  Json no_groups = config;
  no_groups.erase("ip_position_groups");
  Json no_parameters = config;
  no_parameters.erase("parameters");
  for (const Json* bad : {&no_value, &no_groups, &no_parameters}) EXPECT_THROW(_params(*bad), KeyError);
}

// The shipped profiles, metrics and parameters must agree with each other and with the catalogue.
TEST(ShippedRoleTables, EveryCatalogueRoleHasAProfileAndMetrics) {
  Json p = _params();
  const auto min_metrics = p["min_output_metrics"].get<size_t>();
  std::set<std::string> groups_offered;
  for (const auto& [pos, groups] : p["ip_position_groups"].items()) {
    for (const auto& g : groups) groups_offered.insert(g.get<std::string>());
  }
  for (const auto& role : knowledge::role_records()) {
    std::string name = role["role_name"]["en"].get<std::string>();
    std::string phase = role["phase"].get<std::string>();
    const Json* profile = find_profile(name, phase);
    ASSERT_NE(profile, nullptr) << phase << " " << name;
    // A match by name is not enough: the profile must also list the role's id, or the name has led
    // to another role's profile.
    EXPECT_NE(std::find((*profile)["fm27_keys"].begin(), (*profile)["fm27_keys"].end(), role["role_id"]),
              (*profile)["fm27_keys"].end())
        << name;
    // With fewer metrics than this minimum, the role could only be classed as INSUFFICIENT_DATA,
    // whatever the player's numbers.
    EXPECT_GE(role_output_metrics(name).size(), min_metrics) << name;
    // The group table covers in-possession positions only, so out-of-possession profiles are not
    // held to it.
    if (phase == "IP") {
      EXPECT_TRUE(groups_offered.count((*profile)["position_group"].get<std::string>())) << name;
    }
  }
}

// The tactic builder copies a profile's status, evidence class and source into its role fits and
// weighs the two means by the profile's own weights.
TEST(ShippedRoleTables, ProfilesCarryTheirProvenanceAndWeights) {
  for (const auto& profile : knowledge::role_attribute_profile()) {
    for (const char* key : {"status", "evidence_class", "source"}) {
      EXPECT_TRUE(jstr(profile, key).has_value()) << key << " of " << profile["name_en"];
    }
    const Json* weights = jfind(profile, "weights");
    ASSERT_NE(weights, nullptr) << profile["name_en"];
    EXPECT_TRUE(jnum(*weights, "core_total") && jnum(*weights, "supporting_total")) << profile["name_en"];
  }
}

TEST(ShippedRoleTables, ProfileAttributesAreVerifiedColumns) {
  auto verified = adapters::_verified_attributes(knowledge::load_config("fm27_field_status.json"));
  for (const auto& profile : knowledge::role_attribute_profile()) {
    for (const char* list : {"core", "supporting"}) {
      for (const auto& name : profile[list]) {
        // Profiles hold display names while rows are read by column key, so "Work Rate" has to be
        // looked up as work_rate.
        std::string key = _attr_key(name.get<std::string>());
        // The binary search relies on the verified list being sorted.
        EXPECT_TRUE(std::binary_search(verified.begin(), verified.end(), key)) << name << " of " << profile["name_en"];
      }
    }
  }
}

// The recruitment roles must resolve by key, by legacy alias and by game name, and each must have
// the in-possession attribute profile the scout pipeline looks up by its game role key.
TEST(ShippedRoleTables, RecruitmentRolesResolve) {
  const Json& roles = knowledge::load_config("kestry_roles.json");
  EXPECT_EQ(knowledge::resolve_kestry_role("forward_finisher").first, "forward_finisher");
  for (const auto& [key, role] : roles["roles"].items()) {
    EXPECT_EQ(knowledge::resolve_kestry_role(key).first, key);
    EXPECT_EQ(knowledge::resolve_kestry_role(role["fm27_name"].get<std::string>()).first, key);
    const Json& positions = roles["groups"][role["group"].get<std::string>()]["positions"];
    ASSERT_FALSE(positions.empty()) << key;
    // Giving a position from the role's own group must not change the result.
    EXPECT_EQ(knowledge::resolve_kestry_role(key, positions[0].get<std::string>()).first, key);
    bool profiled = false;
    for (const auto& profile : knowledge::role_attribute_profile()) {
      if (profile["phase"] == "IP" && std::find(profile["fm27_keys"].begin(), profile["fm27_keys"].end(),
                                                role["fm27_role_key"]) != profile["fm27_keys"].end())
        profiled = true;
    }
    EXPECT_TRUE(profiled) << key;
  }
  for (const auto& [alias, entry] : knowledge::load_config("kestry_role_aliases.json")["aliases"].items()) {
    auto resolved = knowledge::validate_legacy_role_alias(alias);
    ASSERT_TRUE(resolved.has_value()) << alias;
    EXPECT_EQ(resolved->second["fm27_name"], entry["fm27_role_id"]) << alias;
  }
  // The same key resolves without a position above, so it is the goalkeeper position that must be
  // refused, with an error and not a substitute role.
  EXPECT_THROW(knowledge::resolve_kestry_role("forward_finisher", "GK"), ValueError);
}

}  // namespace
}  // namespace fmk::diagnosis
