/*
 * Checks how squads are scored against formations, from single helpers up to the complete ranking.
 * Small builders make JSON roles, profiles, players and settings; role and profile entries go
 * through _role_maps into a map keyed "id:phase", which the role-lookup and role-fit tests read.
 * The ranking tests go through rank(), which supplies one fixed catalogue, so expected scores can
 * be worked out by hand from scaled(). Normalized attributes sit in a cache shared by the whole
 * process and its threads, so a test that counts entries must clear it first.
 */
#include "fm_kestry/squad/formation_fit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "support/install.hpp"

namespace fmk::squad {
namespace {

// (value - 1) / 19 x 100 of an attribute value.
double scaled(double v) { return (v - 1) / 19 * 100; }

// The default status means the positions given here are used as they stand. With "derived" and an
// empty list, _role_maps has to find positions from the role name through the derivation rules.
Json role(const char* id, const char* phase, const char* name, std::initializer_list<const char*> positions,
          const char* status = "user_mapped") {
  Json p = Json::array();
  for (const char* c : positions) p.push_back(c);
  return {{"role_id", id}, {"phase", phase}, {"role_name", {{"en", name}}}, {"eligible_positions_status", status},
          {"eligible_positions", p}};
}

// One core and one supporting attribute keep the fit easy to check: 0.75 x scaled(core) + 0.25 x
// scaled(supporting), before familiarity. Several keys in one profile produce one map entry per
// key, as "50" and "51" show in the RoleMaps test.
Json profile(std::initializer_list<const char*> keys, const char* phase, const char* name, const char* core,
             const char* supporting) {
  Json k = Json::array();
  for (const char* c : keys) k.push_back(c);
  return {{"fm27_keys", k},
          {"phase", phase},
          {"fm27_name_en", name},
          {"core", Json::array({core})},
          {"supporting", Json::array({supporting})},
          {"weights", {{"core_total", 0.75}, {"supporting_total", 0.25}}}};
}

// A small catalogue: a keeper, centre-backs in and out of possession, a covering centre-back.
Json roles() {
  return Json::array({role("1", "IP", "Keeper", {"GK"}), role("2", "OOP", "Keeper", {"GK"}),
                      role("10", "IP", "Centre-Back", {"DC"}), role("20", "OOP", "Centre-Back", {"DC"}),
                      role("21", "OOP", "Covering Centre-Back", {"DC"})});
}
// Profiles are tied to the catalogue by role id and phase, so a role added to roles() for a
// ranking needs a partner here; a catalogue role without a profile does not reach the map.
Json profiles() {
  return Json::array({profile({"1"}, "IP", "Keeper", "Reflexes", "Handling"),
                      profile({"2"}, "OOP", "Keeper", "Reflexes", "Handling"),
                      profile({"10"}, "IP", "Centre-Back", "Tackling", "Heading"),
                      profile({"20"}, "OOP", "Centre-Back", "Marking", "Heading"),
                      profile({"21"}, "OOP", "Covering Centre-Back", "Marking", "Pace")});
}

// A position in neither list gets the "other" familiarity factor, so leaving out the accomplished
// list is a quick way to make a player a specialist.
Json player(const char* id, std::initializer_list<const char*> natural, Json attributes,
            std::initializer_list<const char*> accomplished = {}) {
  Json n = Json::array(), a = Json::array();
  for (const char* c : natural) n.push_back(c);
  for (const char* c : accomplished) a.push_back(c);
  return {{"player_id", id}, {"name", std::string("P") + id}, {"natural_positions", n}, {"accomplished_positions", a},
          {"attributes", std::move(attributes)}};
}
// With equal attributes the profile weights cancel out: at a natural position any role in this
// catalogue gives scaled(v), for example 73.68 for 15. The ranking tests rely on this to predict
// scores without following which role was picked.
Json all_attrs(double v) {
  Json a = Json::object();
  for (const char* k : {"reflexes", "handling", "tackling", "heading", "marking", "pace"}) a[k] = v;
  return a;
}

// Familiarity factors are deliberately mixed: "natural" and "other" are bare numbers,
// "accomplished" is a value record, and both forms are read. The other settings need the record
// form; a bare number there counts as absent.
Json cfg() {
  return {{"role_fit_min", {{"value", 50}}},
          {"position_familiarity", {{"natural", 1.0}, {"accomplished", {{"value", 0.9}}}, {"other", 0.5}}},
          {"complexity_penalty_per_role_change", {{"value", 10}}},
          {"component_weights", {{"FIRST_XI_QUALITY", {{"value", 1}}}, {"POSITION_COVERAGE", {{"value", 1}}}}}};
}

Json formation(const char* id, std::initializer_list<const char*> codes) {
  Json s = Json::array();
  for (const char* c : codes) s.push_back(c);
  return {{"id", id}, {"name", std::string("F ") + id}, {"slots", s}};
}

// The last bracketed part wins over the text before it, and text without brackets is used whole.
// Blanks are trimmed outside and inside the brackets, null gives an empty key, and folding goes
// beyond lower case: the sharp s becomes "ss".
TEST(RoleNameKey, TakesTheTrailingEnglishNameFolded) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {"Kaleci (Goalkeeper)", "goalkeeper"},
      {"  Stoper (Covering Centre-Back)  ", "covering centre-back"},
      {"Centre-Back", "centre-back"},
      {nullptr, ""},
      {"Libero (A) (Sweeper Keeper)", "sweeper keeper"},
      {"Odd (x(y))", "odd (x(y))"},  // the last bracket holds brackets: the whole text
      {"Stra\xc3\x9f" "e", "strasse"},
      {"( Inside Forward )", "inside forward"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(role_name_key(in), want) << in.dump();
}

TEST(DerivedPositions, WholeNamesFirstThenTheLongestSuffix) {
  // A suffix may be the whole name, as with "Centre-Back", or follow a blank, as in "Covering
  // Centre-Back". A "name" rule must cover the whole text, though case and outer blanks do not
  // matter.
  const Json rules = Json::array({
      {{"suffix", "Back"}, {"positions", {"X"}}},
      {{"suffix", "Centre-Back"}, {"positions", {"DC"}}},
      {{"name", "Deep-Lying Playmaker"}, {"positions", {"DM"}}},
      {{"suffix", "Wing-Back"}, {"positions", {"WBR", "WBL"}}},
      {{"suffix", "Forward"}, {"positions", {"ST"}}},
  });
  // No matching rule is nullopt, not an empty list, so callers can tell "no rule" from "a rule
  // without positions".
  const std::vector<std::pair<const char*, std::optional<std::vector<std::string>>>> cases = {
      {"Deep-Lying Playmaker", std::vector<std::string>{"DM"}},
      {"  deep-lying PLAYMAKER ", std::vector<std::string>{"DM"}},
      {"Covering Centre-Back", std::vector<std::string>{"DC"}},
      {"Centre-Back", std::vector<std::string>{"DC"}},
      {"Inverted Wing-Back", std::vector<std::string>{"WBR", "WBL"}},
      {"Full Back", std::vector<std::string>{"X"}},
      {"Fullback", std::nullopt},  // a suffix counts only after a blank
      {"Poacher", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(derived_positions(Json(name), rules), want) << name;
  }
}

TEST(RoleMaps, StatusesSayHowPositionsWereFound) {
  // Passing the rules in keeps this test independent of the derivation file in the install's
  // config directory.
  const Json rules = {{"rules", Json::array({{{"suffix", "Back"}, {"positions", {"DC"}}}})}};
  // The lower-case "ip" still ends up under "1:IP". Role 2 gets DC because "Sweeping Back" ends in
  // the "Back" rule, role 3 matches no rule, and role 9 has no profile and must be missing from
  // the map.
  Json cat = Json::array({role("1", "ip", "Keeper", {"GK"}), role("2", "OOP", "Sweeping Back", {}, "derived"),
                          role("3", "OOP", "Libero", {}, "derived"), role("9", "IP", "No Profile", {"ST"}),
                          role("4", "XX", "Keeper", {"GK"})});
  // Ids 50, 51 and 60 exist only as profile keys. They still get entries, with a "profile_key"
  // status: "Pressing Back" finds positions through the rule, "Odd Job" does not.
  Json prof = Json::array({profile({"1"}, "IP", "Keeper", "Reflexes", "Handling"),
                           profile({"2"}, "OOP", "Sweeping Back", "Marking", "Pace"),
                           profile({"3"}, "OOP", "Libero", "Marking", "Pace"),
                           profile({"4"}, "IP", "Keeper", "Reflexes", "Handling"),
                           profile({"50", "51"}, "OOP", "Pressing Back", "Marking", "Pace"),
                           profile({"60"}, "OOP", "Odd Job", "Marking", "Pace")});
  const RoleMap map = _role_maps(cat, prof, &rules);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"1:IP", "user_mapped"},
      {"2:OOP", "derived_native_role_name"},
      {"3:OOP", "unavailable"},
      {"4:IP", "profile_key_tactic_slot_only"},  // its catalogue phase is no phase; the profile adds it
      {"50:OOP", "profile_key_derived_native_role_name"},
      {"51:OOP", "profile_key_derived_native_role_name"},
      {"60:OOP", "profile_key_tactic_slot_only"},
  };
  // Comparing sizes as well as keys proves that nothing extra got in, role 9 above all; the loop
  // alone would miss a surplus entry.
  ASSERT_EQ(map.size(), want.size());
  for (const auto& [key, status] : want) {
    ASSERT_TRUE(map.count(key)) << key;
    EXPECT_EQ(map.at(key).role_status, status) << key;
  }
  EXPECT_EQ(map.at("2:OOP").positions, std::set<std::string>{"DC"});
  EXPECT_TRUE(map.at("3:OOP").positions.empty());
  EXPECT_EQ(map.at("1:IP").phase, "IP");
}

TEST(RoleMaps, ADamagedDerivationFileIsAnErrorNamingIt) {
  fmk::testing::ScratchInstall install;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before _role_maps reads it.
  std::ofstream(install.root() / "config" / "fm27_role_position_derivation.json") << "{not json";
  try {
    // No rules are passed here, so the function has to load them from the config directory, and
    // the "derived" role makes them needed.
    _role_maps(Json::array({role("2", "OOP", "Centre-Back", {}, "derived")}),
               Json::array({profile({"2"}, "OOP", "Centre-Back", "Marking", "Pace")}));
    // Reached only when nothing was thrown. An exception of another type is not caught below and
    // fails the test as well.
    ADD_FAILURE() << "a damaged derivation file was read as missing";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("fm27_role_position_derivation.json"), std::string::npos) << e.what();
  }
}

TEST(FixedRole, MatchesTheWholeEnglishNameOfThePhase) {
  Json cat = roles();
  // Role 05 has the same phase and name as role 21, which makes the name ambiguous. It is added
  // last, so picking it shows that the id text decides ("05" sorts before "21") and not the order
  // of the catalogue.
  cat.push_back(role("05", "OOP", "Covering Centre-Back", {"DC"}));
  Json prof = profiles();
  prof.push_back(profile({"05"}, "OOP", "Covering Centre-Back", "Marking", "Pace"));
  const Json none = {{"rules", Json::array()}};
  const RoleMap map = _role_maps(cat, prof, &none);
  // A null id means that no role may be found. "Covering Centre-Back" exists for OOP but not for
  // IP, so the same name must fail in the other phase.
  const std::vector<std::tuple<const char*, Json, const char*>> cases = {
      {"OOP", "Kapatan Stoper (Covering Centre-Back)", "05"},  // lowest id text first
      {"OOP", "Centre-Back", "20"},                            // no partial match with Covering Centre-Back
      {"OOP", "centre-back ", "20"},
      {"IP", "Covering Centre-Back", nullptr},
      {"OOP", "Covering", nullptr},
      {"OOP", nullptr, nullptr},
  };
  for (const auto& [phase, label, id] : cases) {
    const RoleMapEntry* e = _fixed_role(map, phase, label);
    if (!id) {
      EXPECT_EQ(e, nullptr) << label.dump();
    } else {
      ASSERT_NE(e, nullptr) << label.dump();
      EXPECT_EQ(e->id, id) << label.dump();
    }
  }
}

TEST(RoleFit, AttributesFamiliarityAndEngineWeights) {
  const Json none = {{"rules", Json::array()}};
  const RoleMap map = _role_maps(roles(), profiles(), &none);
  const RoleMapEntry& cb = map.at("10:IP");
  const RoleMapEntry& keeper = map.at("1:IP");
  // With core 15 and supporting 11 this is 0.75 x 73.68 + 0.25 x 52.63 = 68.42. The keeper's
  // reflexes and handling below have the same two values, so one base serves both roles.
  const double base = 0.75 * scaled(15) + 0.25 * scaled(11);
  // "Tackling" is capitalised on purpose: attribute names match without regard to case. Pace is in
  // neither profile used here, so its 20 shows up only through the engine weights.
  Json attrs = {{"Tackling", 15}, {"heading", 11}, {"reflexes", 15}, {"handling", 11}, {"pace", 20}};
  const Json dc = player("1", {"DC"}, attrs, {"DM"});
  Json engine = cfg();
  // Pace 20 scales to 100, so a share of 0.5 gives 0.5 x 68.42 + 0.5 x 100 = 84.21 for the
  // centre-back.
  engine["engine_attribute_weights"] = {{"universal_attributes", {{"pace", 1.0}}}, {"engine_component_share", 0.5}};
  Json text_values = attrs;
  text_values["heading"] = " 11 ";
  Json empty_text = attrs;
  empty_text["heading"] = "";
  Json too_high = attrs;
  too_high["heading"] = 21;
  Json no_other = cfg();
  no_other["position_familiarity"].erase("other");
  Json zero_weights = cfg();
  // Tackling is the whole core group, so a weight of 0 leaves that group with nothing to average.
  // The result is no fit at all, not a fit from the supporting group alone.
  zero_weights["engine_attribute_weights"] = {{"profile_attribute_weights", {{"tackling", 0}}}};

  struct Case {
    const char* what;
    Json player;
    const RoleMapEntry* role;
    const char* position;
    Json cfg;
    std::optional<double> want;
  };
  // The lower-case "dm" must find the accomplished "DM", giving 68.42 x 0.9 = 61.58; at ST the 0.5
  // factor gives 34.21. The goalkeeper row uses the engine settings but still expects the plain
  // base.
  const std::vector<Case> cases = {
      {"natural", dc, &cb, "DC", cfg(), base},
      {"accomplished (a value record)", dc, &cb, "dm", cfg(), base * 0.9},
      {"other", dc, &cb, "ST", cfg(), base * 0.5},
      {"other without a factor", dc, &cb, "ST", no_other, std::nullopt},
      {"numeric text counts", player("1", {"DC"}, text_values), &cb, "DC", cfg(), base},
      {"empty text does not", player("1", {"DC"}, empty_text), &cb, "DC", cfg(), std::nullopt},
      {"out of range", player("1", {"DC"}, too_high), &cb, "DC", cfg(), std::nullopt},
      {"engine component blended", dc, &cb, "DC", engine, 0.5 * base + 0.5 * 100},
      {"never at GK", player("1", {"GK"}, attrs), &keeper, "GK", engine, base},
      {"group weights summing to 0", dc, &cb, "DC", zero_weights, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = _role_fit(c.player, *c.role, c.position, c.cfg);
    // Must stop the test on a mismatch: the comparison below dereferences both optionals, and
    // reading an empty one is undefined behaviour.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.what;
    }
  }
}

TEST(NormalizedAttributes, MapsDifferingOnlyInContentAreNotConfused) {
  const Json none = {{"rules", Json::array()}};
  const RoleMap map = _role_maps(roles(), profiles(), &none);
  // The expected fits lie far apart, 68.42 here against 28.95 for the other player, so an entry
  // reused by id or size would be noticed at once.
  const Json a = player("7", {"DC"}, {{"tackling", 15}, {"heading", 11}});
  const Json b = player("7", {"DC"}, {{"tackling", 5}, {"heading", 11}});  // same id, keys and size
  const auto fa = _role_fit(a, map.at("10:IP"), "DC", cfg());
  const auto fb = _role_fit(b, map.at("10:IP"), "DC", cfg());
  ASSERT_TRUE(fa && fb);
  EXPECT_NEAR(*fa, 0.75 * scaled(15) + 0.25 * scaled(11), 1e-9);
  EXPECT_NEAR(*fb, 0.75 * scaled(5) + 0.25 * scaled(11), 1e-9);
  // The same content shares one immutable entry, also across threads.
  const Json a_copy = a;
  // Holding this pointer keeps the entry alive, so equal addresses below mean the same object and
  // not memory that was freed and used again.
  const auto pa = _normalized_attributes(a);
  std::shared_ptr<const NormalizedAttributes> from_thread;
  std::thread t([&] { from_thread = _normalized_attributes(a_copy); });
  // The join has to come before from_thread is read; it makes the other thread's write visible and
  // ends the use of the captured references.
  t.join();
  EXPECT_EQ(pa.get(), from_thread.get());
  EXPECT_EQ(pa->at("tackling"), 15);
}

TEST(NormalizedAttributes, TheCacheIsEmptiedWholeBeyondItsBound) {
  // Other tests in the same process leave entries behind, and the exact counts below hold only
  // from an empty cache.
  testing::clear_normalized_cache();
  Json p = player("0", {"DC"}, {{"pace", 10}});
  for (int i = 0; i < 50000; ++i) {
    // A new id alone makes the content different, so each round adds an entry although the
    // attributes stay the same: ids 0 to 49999 make exactly 50000.
    p["player_id"] = i;
    _normalized_attributes(p);
  }
  EXPECT_EQ(testing::normalized_cache_size(), 50000u);
  _normalized_attributes(p);  // already there
  EXPECT_EQ(testing::normalized_cache_size(), 50000u);
  // The 50001st distinct player passes the bound. The old entries are dropped together and the new
  // one is kept, hence a size of 1 and not 0.
  p["player_id"] = 50000;
  _normalized_attributes(p);
  EXPECT_EQ(testing::normalized_cache_size(), 1u);
}

// ---- the ranking

Json rank(const Json& players, const Json& formations, const Json& current = nullptr, const Json& config = cfg(),
          const Json* succession = nullptr) {
  // The catalogue and profiles are passed by address, so they are named locals that live until the
  // call returns. Leaving out the tactic or the succession data tests how the ranking reports
  // their absence.
  const Json r = roles(), p = profiles();
  return rank_formation_fit(players, formations, current, config, &r, &p, succession);
}

TEST(RankFormationFit, OrdersByScoreThenIdWithUnscoredLast) {
  const Json players = Json::array({player("1", {"GK"}, all_attrs(15)), player("2", {"DC"}, all_attrs(15)),
                                    player("3", {"DC"}, all_attrs(12))});
  Json weights = cfg();
  // Replaces the default weights so that the score is first-eleven quality alone. Formations a and
  // b then score 73.68, and d scores (73.68 + 73.68 + 57.89) / 3 = 68.42.
  weights["component_weights"] = {{"FIRST_XI_QUALITY", {{"value", 1}}}};
  // "b" stands before "a" so that the tie can come out right only through the id, not through
  // input order.
  const Json formations = Json::array({formation("b", {"GK", "DC"}), formation("a", {"DC", "GK"}),
                                       formation("c", {"ST"}), formation("d", {"GK", "DC", "DC"})});
  const Json fit = rank(players, formations, nullptr, weights);
  std::vector<std::string> order;
  for (const Json& r : fit["ranked_formations"]) order.push_back(r["id"].get<std::string>() + "#" + r["rank"].dump());
  // a and b tie (same eleven); d is weaker (the second centre-back); c has no scorable slot.
  EXPECT_EQ(order, (std::vector<std::string>{"a#1", "b#2", "d#3", "c#4"}));
  EXPECT_EQ(fit["ranked_formations"][3]["score_status"], "unavailable");
  EXPECT_EQ(fit["top_three"][0]["category"], "BEST NATURAL FIT");
  EXPECT_EQ(fit["top_three"][0]["id"], "a");
  EXPECT_EQ(fit["top_three"][1]["id"], "b");
  EXPECT_EQ(fit["top_three"][2], Json({{"category", "DEVELOPMENT OPTION"},
                                       {"status", "unavailable: succession projection not supplied"}}));
  EXPECT_EQ(fit["suggested_framework"]["formation"], "F a");
  EXPECT_EQ(fit["data_gaps"][2],
            "succession.json unavailable: the SUCCESSION component and DEVELOPMENT OPTION stay unavailable rather "
            "than invented.");
  const Json& c = fit["ranked_formations"][3];
  EXPECT_EQ(c["weakest_slot"]["status"], "unavailable: no eligible mapped role pair with complete attributes");
  EXPECT_EQ(c["component_status"]["SUCCESSION"],
            "unavailable: succession.json or config succession rules unavailable; no estimate substituted");
}

TEST(RankFormationFit, ComponentsOfOneFormation) {
  // Two centre-back slots, three centre-backs: a starting pair and one backup, never the same man twice.
  const Json players = Json::array({player("1", {"DC"}, all_attrs(20)), player("2", {"DC"}, all_attrs(11.5)),
                                    player("3", {"DC"}, all_attrs(8))});
  const Json fit = rank(players, Json::array({formation("x", {"DC", "DC"})}));
  const Json& f = fit["ranked_formations"][0];
  std::set<std::string> xi, second;
  for (const Json& s : f["slots"]) xi.insert(s["player_id"].get<std::string>());
  EXPECT_EQ(xi, (std::set<std::string>{"1", "2"}));
  // These are 100, 55.26 and 36.84, since uniform attributes make both phases score the same.
  // First-eleven quality is therefore 77.632, and the only backup is the third player.
  const double p1 = 100, p2 = scaled(11.5), p3 = scaled(8);
  EXPECT_EQ(f["components"]["POSITION_COVERAGE"], 100.0);
  // The expected value gets the same rounding to three decimals as the result, which is what
  // allows an exact comparison of doubles.
  EXPECT_EQ(f["components"]["FIRST_XI_QUALITY"], round_half_even((p1 + p2) / 2, 3));
  EXPECT_EQ(f["components"]["BACKUP_QUALITY"], round_half_even(p3, 3));
  // Both phases are covered at both slots: the third player's 36.8 is under the threshold, but any fit counts.
  EXPECT_EQ(f["components"]["ROLE_COVERAGE"], 100.0);
  // One starter a slot, IP role 10 against OOP role 20 or 21: a role change each.
  EXPECT_EQ(f["complexity"]["changes"], 2);
  // Two role changes at 10 points each: 100 - 2 x 10 = 80.
  EXPECT_EQ(f["components"]["TACTICAL_COMPLEXITY"], 80.0);
  // Half the gap between two starters is how far each lies from their mean: 100 - 44.74 / 2 =
  // 77.632.
  EXPECT_EQ(f["components"]["SQUAD_BALANCE"], round_half_even(100 - (p1 - p2) / 2, 3));
  EXPECT_EQ(f["weakest_slot"]["player_id"], "2");
  // One slot has no second-eleven player, the other a backup under role_fit_min: the first is named.
  ASSERT_TRUE(f["depth_issue"].is_object());
  EXPECT_EQ(f["depth_issue"]["slot_number"], 1);
  EXPECT_EQ(f["depth_issue"]["reason"], "No second XI player has a complete mapped IP/OOP role pair at or above role_fit_min.");
  EXPECT_EQ(f["shape_status"], "OOP positions unavailable; no position proxy applied.");
  EXPECT_EQ(f["slots"][0]["oop_position"], "unavailable");
  // Backup quality at 36.842 is not a strength while 77.632 is, and succession is left out because
  // it has no value. The array comparison also fixes the order of the names.
  EXPECT_EQ(f["strengths"], Json({"POSITION_COVERAGE", "ROLE_COVERAGE", "IP_ROLE_COVERAGE", "OOP_ROLE_COVERAGE",
                                  "FIRST_XI_QUALITY", "TACTICAL_COMPLEXITY", "SQUAD_BALANCE"}));
}

TEST(RankFormationFit, MalformedOrZeroWeightsLeaveNothingToGuess) {
  const Json players = Json::array({player("1", {"DC"}, all_attrs(15))});
  Json bare = cfg();
  bare["role_fit_min"] = 50;  // a bare number where a value record is expected reads as absent
  bare["complexity_penalty_per_role_change"] = 10;
  Json zero = cfg();
  // The one real component has weight 0, BOGUS names no component, and SUCCESSION is a bare number
  // that reads as null. No usable weight remains, so the score must be null, not a division by
  // zero.
  zero["component_weights"] = {{"FIRST_XI_QUALITY", {{"value", 0}}}, {"BOGUS", {{"value", 1}}}, {"SUCCESSION", 3}};
  // Copies the formation out of the temporary result. A reference into it would dangle once this
  // statement ends.
  const Json a = rank(players, Json::array({formation("x", {"DC"})}), nullptr, bare)["ranked_formations"][0];
  EXPECT_EQ(a["coverage_threshold"], nullptr);
  EXPECT_EQ(a["components"]["ROLE_COVERAGE"], nullptr);
  EXPECT_EQ(a["component_status"]["ROLE_COVERAGE"], "unavailable: no eligible mapped role pair with complete attributes");
  EXPECT_EQ(a["components"]["TACTICAL_COMPLEXITY"], nullptr);
  EXPECT_EQ(a["component_status"]["TACTICAL_COMPLEXITY"], "unavailable: insufficient assigned slot data");
  const Json b = rank(players, Json::array({formation("x", {"DC"})}), nullptr, zero)["ranked_formations"][0];
  EXPECT_EQ(b["score"], nullptr);
  EXPECT_EQ(b["score_status"], "unavailable");
  EXPECT_EQ(b["component_weights"], Json({{"FIRST_XI_QUALITY", 0}, {"BOGUS", 1}, {"SUCCESSION", nullptr}}));
}

TEST(RankFormationFit, CurrentTacticScoresItsSavedRolesAtItsOwnSlots) {
  const Json players = Json::array({player("1", {"GK"}, all_attrs(15)), player("2", {"DC"}, all_attrs(15))});
  // The IP list starts with an empty code, so the position has to come from the first code that is
  // filled in. The role names are free text, as a local name with the English one in brackets or
  // as English alone.
  auto saved_slot = [](const char* ip, const char* oop, Json ip_role, Json oop_role) {
    return Json{{"in_possession_position_codes", Json::array({{{"code", ""}}, {{"code", ip}}})},
                {"out_of_possession_position_codes", Json::array({{{"code", oop}}})},
                {"ip_role_name", ip_role},
                {"oop_role_name", oop_role}};
  };
  const Json tactic = {{"name", "Mine"},
                       {"slots", Json::array({saved_slot("GK", "GK", "Kaleci (Keeper)", "Keeper"),
                                              saved_slot("DC", "DC", "Centre-Back", "Yerel (Made-Up Role)")})}};
  const Json fit = rank(players, Json::array({formation("t", {"GK", "DC"})}), tactic);
  const Json& cur = fit["current_tactic"];
  ASSERT_TRUE(cur.is_object());
  EXPECT_EQ(cur["id"], "current_tactic");
  EXPECT_EQ(cur["is_current_tactic"], true);
  // The current tactic is the last element of ranked_formations but has no rank, so code that
  // walks the list must not expect that key on each entry.
  EXPECT_FALSE(cur.contains("rank"));
  EXPECT_EQ(fit["ranked_formations"].back(), cur);
  // Slot numbers count from 1, so slot 2 here is slots[1] below. The role is reported with its
  // full saved text, not the folded key used for the lookup.
  EXPECT_EQ(cur["unscorable_roles"],
            Json::array({{{"slot_number", 2},
                          {"phase", "OOP"},
                          {"role", "Yerel (Made-Up Role)"},
                          {"reason", "no FM27 role with an attribute profile has this name"}}}));
  const Json& dc = cur["slots"][1];
  EXPECT_EQ(dc["oop_role"], nullptr);
  EXPECT_EQ(dc["role_fit"], dc["ip_fit"]);  // the OOP phase is not required: the IP fit alone
  EXPECT_EQ(cur["components"]["OOP_ROLE_COVERAGE"], 100.0);  // only the keeper's OOP phase counts
  EXPECT_EQ(cur["shape_status"], "Current tactic IP and OOP positions read from the save export.");
  ASSERT_TRUE(cur["component_deltas"].is_object());
  EXPECT_EQ(cur["component_deltas"].size(), 9u);
}

TEST(RankFormationFit, SuccessionNeedsEnoughSlots) {
  Json config = cfg();
  // The fallback pair lets DL borrow the record of DR. READY, NEARLY_READY and NONE are the known
  // readiness names; "ODD" and the empty text below count as 0.
  config["succession"] = {{"readiness_scores", {{"value", {{"READY", 100}, {"NEARLY_READY", 50}, {"NONE", 0}}}}},
                          {"position_fallback", {{"value", {{"DL", "DR"}}}}},
                          {"min_slot_coverage", {{"value", 0.5}}}};
  const Json players = Json::array({player("1", {"DC"}, all_attrs(15))});
  const Json eleven = formation("e", {"GK", "DR", "DC", "DC", "DL", "DM", "MC", "MC", "AMR", "AML", "ST"});
  // "gk" is written in lower case and must still match the GK slot. DC has two records, and both
  // centre-back slots take the lower result, so READY does not hide the weaker one.
  Json five = {{"slots", Json::array({{{"slot", "gk"}, {"successor_readiness", "READY"}},
                                      {{"slot", "DR"}, {"successor_readiness", "NEARLY_READY"}},
                                      {{"slot", "DC"}, {"successor_readiness", "READY"}},
                                      {{"slot", "DC"}, {"successor_readiness", "ODD"}}})}};
  // GK, DR, DC, DC, DL (by fallback) = 5 of 11.
  const Json short_of = rank(players, Json::array({eleven}), nullptr, config, &five)["ranked_formations"][0];
  EXPECT_EQ(short_of["components"]["SUCCESSION"], nullptr);
  // 5 of 11 is 45.45 percent, shown as a whole number and below the required 50, so no component
  // value is given even though five slots have data.
  EXPECT_EQ(short_of["succession_detail"]["reason"], "succession data for 45% of slots (< 50%)");
  // One MC record serves both MC slots, so these two additions raise the covered slots from 5 to
  // 8. The average is taken over those 8, not over all 11.
  five["slots"].push_back({{"slot", "MC"}, {"successor_readiness", "READY"}});
  five["slots"].push_back({{"slot", "ST"}, {"successor_readiness", ""}});
  const Json enough = rank(players, Json::array({eleven}), nullptr, config, &five);
  const Json& f = enough["ranked_formations"][0];
  // GK 100, DR 50, DC 0 (the lowest), DC 0, DL 50 (from DR), MC 100, MC 100, ST 0 ("NONE").
  EXPECT_EQ(f["components"]["SUCCESSION"], round_half_even(400.0 / 8, 3));
  // Slot 4 is DL, which has no record of its own.
  EXPECT_EQ(f["succession_detail"]["slots"][4]["mapping"], "fallback");
  EXPECT_EQ(f["succession_detail"]["coverage"], round_half_even(8.0 / 11, 3));
  EXPECT_EQ(enough["top_three"][2]["category"], "DEVELOPMENT OPTION");
  EXPECT_EQ(enough["top_three"][2]["id"], "e");
  Json broken = config;
  // Once succession rules are given, a missing minimum is an error and gets no default, unlike the
  // absent settings that only leave a component unavailable.
  broken["succession"].erase("min_slot_coverage");
  EXPECT_THROW(rank(players, Json::array({eleven}), nullptr, broken, &five), KeyError);
}

TEST(RankFormationFit, RequestThreadsGetTheSameAnswer) {
  Json players = Json::array();
  for (int i = 0; i < 30; ++i)
    players.push_back(player(std::to_string(i).c_str(), {i % 3 == 0 ? "GK" : "DC"}, all_attrs(5 + i % 13)));
  const Json formations = Json::array({formation("a", {"GK", "DC", "DC"}), formation("b", {"GK", "DC"})});
  const Json expected = rank(players, formations);
  // Sized before any thread starts, so the vector never reallocates, and as each thread writes its
  // own element no lock is needed.
  std::vector<Json> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      // Runs inside the threads on purpose, so a clear can fall in the middle of another ranking.
      // Answers must depend on the input alone, not on what the cache holds.
      testing::clear_normalized_cache();  // entries vanish under the other threads' feet
      got[t] = rank(players, formations);
    });
  // All threads must be joined before the results are read, and before the vectors they refer to
  // go out of scope.
  for (auto& t : threads) t.join();
  for (const Json& g : got) EXPECT_EQ(g, expected);
}

TEST(RankFormationFit, NoFormations) {
  // Empty input is no error: the result keeps its usual keys with empty lists, nulls or
  // "unavailable", so a reader needs no special case for it.
  const Json fit = rank(Json::array(), Json::array());
  EXPECT_TRUE(fit["ranked_formations"].empty());
  EXPECT_EQ(fit["current_tactic"], nullptr);
  EXPECT_EQ(fit["top_three"][0], Json({{"category", "BEST NATURAL FIT"}, {"status", "unavailable"}}));
  EXPECT_EQ(fit["suggested_framework"]["formation"], nullptr);
  EXPECT_TRUE(fit["suggested_framework"]["slots"].empty());
}

}  // namespace
}  // namespace fmk::squad
