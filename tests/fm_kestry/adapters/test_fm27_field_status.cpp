/*
 * Checks the registry that gives each exported field a status and a source, built by _status_map
 * from a configuration and built-in records. The fixture configuration sets up conflicts between
 * the two, and the tests read back which side wins, what is derived and what stays unavailable.
 * Further tests cover the helpers that work on the registry or the configuration, and gender
 * normalisation. The last one runs the same functions on the shipped configuration, so an edit to
 * that file can fail here.
 */
#include "fm_kestry/adapters/fm27_field_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fm_kestry/core.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::adapters {
namespace {

// Each record sets up one case: goals_per90 and league contradict built-in records, finishing
// exists both with and without the attribute prefix, flair is not verified, and vision is a bare
// string instead of a record.
Json config_fixture() {
  return parse_json(R"J({
    "fields": {
      "goals_per90": {"status": "verified", "source": "a claim the registry ignores"},
      "league": {"status": "verified"},
      "attribute.pace": {"status": "verified", "source": "players.attributes.pace"},
      "attribute.finishing": {"status": "verified"},
      "finishing": {"status": "approximate", "source": "own record"},
      "attribute.flair": {"status": "approximate"},
      "attribute.vision": "verified",
      "squad_status": {"status": "unconfirmed"},
      "season.passes_attempted": {"status": "save_consistent", "source": "player_season_stats.passes_attempted"},
      "minutes": {"status": "verified", "source": "config minutes"}
    }
  })J");
}

TEST(FieldStatusRegistry, BuiltInRecordsCannotBeOverridden) {
  Json reg = _status_map(config_fixture());
  // The configuration claims verified for both goals_per90 and league; the built-in records win,
  // so a computed rate stays derived and the league unconfirmed.
  EXPECT_EQ(reg["goals_per90"]["status"], "derived");
  EXPECT_EQ(reg["goals_per90"]["inputs"], Json::array({"player_season_stats.goals", "player_season_stats.minutes"}));
  EXPECT_EQ(reg["goals_per90"]["conversion"], "count * 90 / minutes; empty when minutes missing or zero");
  EXPECT_EQ(reg["league"]["status"], "unconfirmed");
  EXPECT_EQ(reg["competition"], reg["league"]);
  EXPECT_EQ(reg["long_passes_per90"]["source"], "no long-pass field in the FM27 reader");
  EXPECT_EQ(reg["domestic"]["inputs"], Json::array({"player.nation_id", "club.nation_id"}));
  EXPECT_FALSE(reg["league_level"].contains("inputs"));
}

TEST(FieldStatusRegistry, CanonicalRecordsFallBackToAttributeRecords) {
  Json reg = _status_map(config_fixture());
  // The lookup order is the field's own record, then its attribute record, then unavailable.
  // Finishing therefore ends as approximate although attribute.finishing is verified.
  EXPECT_EQ(reg["pace"]["status"], "verified");  // only attribute.pace is configured
  EXPECT_EQ(reg["pace"]["source"], "players.attributes.pace");
  EXPECT_EQ(reg["finishing"]["status"], "approximate");  // its own record wins
  EXPECT_EQ(reg["tackling"]["status"], "unavailable");
  EXPECT_EQ(reg["tackling"]["source"], "no decoded source");
  EXPECT_TRUE(reg["tackling"]["evidence"].is_string());
  // Minutes, unlike goals_per90, can be set by the configuration.
  EXPECT_EQ(reg["minutes"]["source"], "config minutes");
  for (std::string_view name : core::CANONICAL) EXPECT_TRUE(reg.contains(std::string(name))) << name;
}

TEST(FieldStatusRegistry, RateInputsCarryTheirFixedStatus) {
  Json reg = _status_map(config_fixture());
  struct Case {
    // None of these inputs is in the fixture configuration, so their statuses come from the
    // registry itself. Each input names itself as its source.
    const char* field;
    const char* status;
  } cases[] = {{"player_season_stats.goals", "verified"},
               {"player_season_stats.expected_goals", "approximate"},
               {"player_season_stats.expected_assists", "unconfirmed"},
               {"player_season_stats.clean_sheets", "verified"},
               {"player_season_stats.key_passes", "save_consistent"},
               {"player_season_stats.shots_on_target_faced", "save_consistent"},
               {"player_season_stats.minutes", "save_consistent"}};
  for (const auto& c : cases) {
    EXPECT_EQ(reg[c.field]["status"], c.status) << c.field;
    EXPECT_EQ(reg[c.field]["source"], c.field);
    EXPECT_EQ(reg[c.field]["evidence"], SEASON_STATS_NOTE);
  }
  EXPECT_EQ(reg["saves_per90"]["inputs"],
            Json::array({"player_season_stats.saves_held", "player_season_stats.saves_parried",
                         "player_season_stats.saves_tipped", "player_season_stats.minutes"}));
  EXPECT_EQ(reg["saves_per90"]["method"], "only populated when GK appears in natural_positions");
  // Three kinds of save plus the shots faced make four; a ratio of counts does not depend on
  // playing time, so minutes are no input.
  EXPECT_EQ(reg["save_ratio"]["inputs"].size(), 4U);  // no minutes
  EXPECT_EQ(reg["save_ratio"]["inputs"].back(), "player_season_stats.shots_on_target_faced");
  EXPECT_EQ(reg["pass_completion"]["conversion"], "completed / attempted; empty when attempted is missing or zero");
  EXPECT_EQ(reg["pass_completion"]["source"], "player_season_stats.passes_completed, player_season_stats.passes_attempted");
}

TEST(FieldStatusRegistry, RawCountsAndExportFields) {
  Json reg = _status_map(config_fixture());
  // A raw count takes its status from the configured season record; without one, as for saves, it
  // is unavailable.
  EXPECT_EQ(reg["season.passes_attempted"]["status"], "save_consistent");
  EXPECT_EQ(reg["season.saves"]["status"], "unavailable");
  EXPECT_EQ(reg["squad_status"]["status"], "unconfirmed");
  // Export fields get no unavailable placeholder, unlike the canonical fields. The shipped
  // configuration must therefore cover each of them, which the last test checks.
  EXPECT_FALSE(reg.contains("contract_kind")) << "an export field the configuration lacks has no record";
}

TEST(FieldStatusRegistry, ConfigurationWithoutFields) {
  Json config = Json::object();
  Json reg = _status_map(config);
  EXPECT_EQ(reg["pace"]["status"], "unavailable");
  // Without a configured record, minutes fall back to a built-in one, while attributes such as
  // pace have none and become unavailable.
  EXPECT_EQ(reg["minutes"]["status"], "save_consistent");
  EXPECT_EQ(reg["minutes"]["evidence"], SEASON_STATS_NOTE);
  EXPECT_TRUE(_verified_attributes(config).empty());
}

TEST(FieldStatusRegistry, ConfigurationIsNotChanged) {
  Json config = config_fixture();
  Json before = config;
  Json reg = _status_map(config);
  // Changing the returned registry must reach neither the configuration nor a registry built
  // later; a shared or cached record would show up as suspect below.
  reg["pace"]["status"] = "suspect";
  EXPECT_EQ(config, before);
  EXPECT_EQ(_status_map(config)["pace"]["status"], "verified");
}

TEST(FieldStatusRegistry, VerifiedAttributesAndSidecar) {
  Json config = config_fixture();
  // The names come sorted and without their prefix. Finishing counts through attribute.finishing,
  // whatever its own record says; flair is only approximate and vision is no record, so both are
  // left out.
  EXPECT_EQ(_verified_attributes(config), (std::vector<std::string>{"finishing", "pace"}));
  Json fields = sidecar_fields(_status_map(config), config);
  // A verified attribute record is carried over unchanged; flair, being approximate, is not.
  EXPECT_EQ(fields["attribute.pace"], config["fields"]["attribute.pace"]);
  EXPECT_FALSE(fields.contains("attribute.flair"));
}

TEST(FieldStatusRegistry, LeagueNameUpgrade) {
  Json reg = _status_map(config_fixture());
  // Changes the registry in place, once league names come from the names file.
  apply_league_name_upgrade(reg);
  for (const char* name : {"league", "competition", "league_database_id"}) {
    EXPECT_EQ(reg[name]["status"], "verified") << name;
    EXPECT_EQ(reg[name]["source"], "config/competition_names.json");
  }
  // The upgrade covers names and the database id; the plain league_id keeps its unconfirmed
  // status.
  EXPECT_EQ(reg["league_id"]["status"], "unconfirmed");
}

TEST(NormalizeGender, Values) {
  struct Case {
    // Raw 1 means women and beats a label that says men. Text may carry a prefix, spaces or any
    // letter case, and 0.0 counts as 0. Any other number, and the boolean true, which must not
    // pass for 1, give no gender.
    Json in;
    std::optional<std::string> out;
  } cases[] = {
      {parse_json(R"({"label": "Gender.MEN", "raw": 1})"), "women"},  // the raw value decides
      {parse_json(R"({"label": "WOMEN"})"), "women"},
      {parse_json(R"({"label": null})"), std::nullopt},
      {"Gender.WOMEN", "women"},
      {" men ", "men"},
      {"Mixed", std::nullopt},
      {0.0, "men"},
      {1, "women"},
      {2, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_gender(c.in), c.out) << dump_json(c.in);
}

TEST(ShippedFieldStatus, HoldsWhatTheImportReads) {
  const Json& config = knowledge::load_config("fm27_field_status.json");
  const Json& fields = config["fields"];
  // Must be sorted, because the binary searches below depend on it.
  auto verified = _verified_attributes(config);
  // Attributes the squad, match and set-piece readers name.
  for (const char* a : {"heading", "jumping_reach", "strength", "bravery", "anticipation", "off_the_ball", "finishing",
                        "composure", "passing", "vision", "technique", "crossing", "marking", "positioning",
                        "concentration", "pace", "acceleration", "tackling", "dribbling", "corners", "long_throws",
                        "long_shots", "work_rate", "decisions", "first_touch", "stamina", "free_kick_taking",
                        "penalty_taking", "leadership"}) {
    EXPECT_TRUE(std::binary_search(verified.begin(), verified.end(), std::string(a))) << a;
  }
  // Hidden attributes must be flagged as hidden and must stay out of the verified list.
  for (std::string_view hidden : HIDDEN_ATTRIBUTES) {
    EXPECT_FALSE(std::binary_search(verified.begin(), verified.end(), std::string(hidden))) << hidden;
    EXPECT_EQ(fields[std::string(hidden)]["hidden"], true) << hidden;
  }
  EXPECT_EQ(fields["ca"]["hidden"], true);
  EXPECT_EQ(fields["potential"]["hidden"], true);
  EXPECT_TRUE(config["wage_eur_per_base_currency"]["factor"].is_number());
  EXPECT_TRUE(fields["selection.raw_extras"]["extras_from_substitute_slot"].is_number_integer());
  for (const char* b : {"transfer_budget", "wage_budget_weekly", "wage_payroll_weekly", "wage_budget_remaining",
                        "transfer_budget_eur", "wage_budget_weekly_eur", "wage_payroll_weekly_eur",
                        "wage_budget_remaining_eur", "clubs.reputation"}) {
    EXPECT_TRUE(fields[b]["status"].is_string()) << b;
  }
  Json reg = _status_map(config);
  for (std::string_view raw : RAW_COUNT_FIELDS) EXPECT_NE(reg["season." + std::string(raw)]["status"], "unavailable") << raw;
  // Since a field missing from the configuration gets no record, this catches an export field
  // added without one.
  for (std::string_view name : PLAYER_EXPORT_FIELDS) EXPECT_TRUE(reg.contains(std::string(name))) << name;
}

}  // namespace
}  // namespace fmk::adapters
