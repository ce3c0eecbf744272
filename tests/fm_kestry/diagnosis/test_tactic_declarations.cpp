/*
 * Checks how the instruction values a user declares for a tactic are completed, stored and weighed
 * against the bytes held in the save. Small builders make tactics, configs and findings as JSON;
 * the pure checks pass these straight in, while the store and report tests write files into a
 * ScratchDir and read the results back. A declaration is stored with the bytes of its time, so a
 * later report can tell whether the save has moved on. Report tests therefore save declarations
 * first and write tactics.json afterwards.
 */
#include "fm_kestry/diagnosis/tactic_declarations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "support/scratch.hpp"

namespace fmk::diagnosis {
namespace {

using testing::ScratchDir;

// Nineteen zeros, then the overrides by index: `{{8, 2}}` puts binary 10 in byte 8. Indices must
// stay below 19, because writing past the end of a JSON array lengthens it.
Json bytes19(std::initializer_list<std::pair<size_t, int>> set = {}) {
  Json b = Json::array();
  for (size_t i = 0; i < 19; ++i) b.push_back(0);
  for (auto [i, v] : set) b[i] = v;
  return b;
}

// `bytes` may be null, which stands for a tactic without team instruction bytes. With no slots, a
// report on it has no player instructions.
Json tactic(const std::string& name, Json bytes) {
  Json t = Json::object();
  t["name"] = name;
  t["team_instruction_bytes"] = std::move(bytes);
  t["slots"] = Json::array();
  return t;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// read. Binary mode keeps newlines as given, which the byte-for-byte comparison of corrupt files
// needs.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// One expectation with three checks in a fixed order, which the tests index as 0, 1 and 2: a and b
// should be high, c low. The pinned field ties one option to bit 1 of byte 8.
Json intent_config(double band = 10) {
  Json c = parse_json(R"J({
    "parameters": {"neutral_band_points": {"value": 10}},
    "expectation_status": {"status": "template", "source_type": "football_logic"},
    "expectations": {"TriggerPress": {"MoreOften": [["a", "above"], ["b", "above"], ["c", "below"]]}},
    "pinned_save_fields": {"ShotsFromDistance": {"byte": 8, "bit": 1, "set_means": "ShootOnSight",
                           "clear_means_not": "ShootOnSight", "status": "unconfirmed", "source": "layout"}}
  })J");
  c["parameters"]["neutral_band_points"]["value"] = band;
  return c;
}

// A null percentile gives a finding that exists but has no rank, which is a different input from
// leaving the id out. Both must end as UNAVAILABLE.
Json findings(std::initializer_list<std::pair<const char*, Json>> list) {
  Json f = Json::array();
  for (auto& [id, p] : list) f.push_back(Json{{"id", id}, {"percentile", p}, {"league_median", 1.5}, {"value", 2.0}});
  return Json{{"findings", f}};
}

TEST(TacticDeclarations, ValidateValuesCompletesAndDropsUnknowns) {
  // The result has one entry per known instruction whatever was sent, so a partial, misspelt or
  // foreign input still yields a full set.
  const Json v = validate_values(Json{{"TriggerPress", "MoreOften"}, {"Tempo", "Warp"}, {"NoSuchThing", "Yes"}});
  EXPECT_EQ(v.size(), options().size());
  EXPECT_EQ(v["TriggerPress"], "MoreOften");
  EXPECT_EQ(v["Tempo"], "Balanced");             // unknown option: the default
  EXPECT_EQ(v["LineOfEngagement"], "Mid");       // not sent: the default
  EXPECT_FALSE(v.contains("NoSuchThing"));
}

// The band is 10 points either side of 50 and its edges belong to it: 60.0 and 40.0 are still
// unclear, 60.1 and 39.9 are not. For a "below" check the two sides swap.
TEST(TacticDeclarations, BandAndDirection) {
  struct Case { Json p; const char* a; const char* c; };  // results for "above" (metric a) and "below" (metric c)
  const Case cases[] = {
      {60.0, "NO_CLEAR_EFFECT", "NO_CLEAR_EFFECT"}, {60.1, "VISIBLE", "NOT_VISIBLE"},
      {40.0, "NO_CLEAR_EFFECT", "NO_CLEAR_EFFECT"}, {39.9, "NOT_VISIBLE", "VISIBLE"},
      {nullptr, "UNAVAILABLE", "UNAVAILABLE"},
  };
  const Json cfg = intent_config();
  for (const Case& k : cases) {
    const Json r = evaluate_intent(Json{{"TriggerPress", "MoreOften"}}, findings({{"a", k.p}, {"c", k.p}}), &cfg);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["checks"][0]["result"], k.a) << k.p.dump();
    EXPECT_EQ(r[0]["checks"][1]["result"], "UNAVAILABLE");  // no finding for b
    EXPECT_EQ(r[0]["checks"][2]["result"], k.c) << k.p.dump();
    // The ladder text is the same for every percentile, so a visible or missing effect does not
    // alter it.
    EXPECT_EQ(r[0]["ladder"], "NO CHANGE (check in game)");
  }
}

TEST(TacticDeclarations, OverallOfTheChecks) {
  struct Case { Json a, b, c; const char* overall; };  // c is checked "below"
  // A neutral check weakens a visible one but not a failed one: 80 with 55 is PARTLY_VISIBLE,
  // while 20 with 55 stays NOT_VISIBLE. Opposite results, as with 80 and 20, give MIXED.
  // Unavailable checks are left out unless there is nothing else. As c wants a low value, 10
  // counts as visible and 90 as not visible.
  const Case cases[] = {
      {80, 55, nullptr, "PARTLY_VISIBLE"}, {nullptr, nullptr, nullptr, "UNAVAILABLE"},
      {80, 90, 10, "VISIBLE"},             {20, 30, 90, "NOT_VISIBLE"},
      {80, 20, nullptr, "MIXED"},          {52, 48, 55, "NO_CLEAR_EFFECT"},
      {20, 55, nullptr, "NOT_VISIBLE"},
  };
  const Json cfg = intent_config();
  for (const Case& k : cases) {
    const Json r = evaluate_intent(Json{{"TriggerPress", "MoreOften"}, {"Tempo", "Higher"}},
                                   findings({{"a", k.a}, {"b", k.b}, {"c", k.c}}), &cfg);
    ASSERT_EQ(r.size(), 1u);  // Tempo has no expectation: no result
    EXPECT_EQ(r[0]["overall"], k.overall) << k.a << k.b << k.c;
  }
  // The throw is expected with no declared values and null findings, so a config without the band
  // is rejected even when there is nothing to check.
  Json no_band = cfg;
  no_band["parameters"].erase("neutral_band_points");
  EXPECT_THROW(evaluate_intent(Json::object(), Json(), &no_band), KeyError);
}

TEST(TacticDeclarations, DeclarationStatus) {
  const Json declared = Json{{"team_instruction_bytes", bytes19()}, {"values", Json{{"Tempo", "Higher"}}}};
  const Json no_bytes = Json{{"team_instruction_bytes", nullptr}, {"values", Json{{"Tempo", "Higher"}}}};
  struct Case { Json tactic_bytes; Json declaration; const char* status; Json changed; };
  // The order of decisions shows here: no declaration, null or empty, is MISSING; null bytes on
  // either side leave nothing to compare, so UNVERIFIED; only then do equal bytes mean CURRENT and
  // different ones STALE. The changed list holds byte positions, so 5 is the index and not the new
  // value 2.
  const Case cases[] = {
      {bytes19(), Json(), "MISSING", nullptr},
      {bytes19(), Json::object(), "MISSING", nullptr},
      {nullptr, declared, "UNVERIFIED", nullptr},
      {bytes19(), no_bytes, "UNVERIFIED", nullptr},
      {bytes19(), declared, "CURRENT", nullptr},
      {bytes19({{5, 2}}), declared, "STALE", Json::array({5})},
  };
  for (const Case& k : cases) {
    const Json s = declaration_status(tactic("T", k.tactic_bytes), k.declaration);
    EXPECT_EQ(s["status"], k.status);
    // The key must be absent, not null or an empty list, unless the status is STALE.
    if (k.changed.is_null()) EXPECT_FALSE(s.contains("changed_bytes"));
    else EXPECT_EQ(s["changed_bytes"], k.changed);
  }
}

TEST(TacticDeclarations, PinnedConflictsBothWays) {
  const Json cfg = intent_config();
  // 2 is binary 10, so bit 1 is set; 1 is binary 01, so bit 1 is clear while its neighbour is set.
  // Reading the wrong bit would therefore turn both cases round.
  const Json set = tactic("T", bytes19({{8, 2}})), clear = tactic("T", bytes19({{8, 1}}));
  Json c = pinned_conflicts(set, Json{{"ShotsFromDistance", "StayPatient"}}, &cfg);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["save_bit"], 1);
  EXPECT_EQ(c[0]["save_means"], "ShootOnSight");
  EXPECT_EQ(c[0]["declared"], "StayPatient");
  EXPECT_EQ(pinned_conflicts(set, Json::object(), &cfg).size(), 1u);  // undeclared while the bit says so
  EXPECT_TRUE(pinned_conflicts(set, Json{{"ShotsFromDistance", "ShootOnSight"}}, &cfg).empty());
  c = pinned_conflicts(clear, Json{{"ShotsFromDistance", "ShootOnSight"}}, &cfg);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["save_bit"], 0);
  EXPECT_EQ(c[0]["save_means"], "not ShootOnSight");
  EXPECT_TRUE(pinned_conflicts(clear, Json{{"ShotsFromDistance", "StayPatient"}}, &cfg).empty());
  // Without bytes there is no bit to contradict the declaration, so the list is empty.
  EXPECT_TRUE(pinned_conflicts(tactic("T", nullptr), Json{{"ShotsFromDistance", "ShootOnSight"}}, &cfg).empty());
}

// An observation with the same tactic, bytes, values and date is recorded once; a new date alone
// makes it a second one.
TEST(TacticDeclarations, ObservationsAreNotRepeated) {
  ScratchDir dir;
  const Json t = tactic("Pressing", bytes19({{11, 0}}));
  save_declaration(dir.path(), t, Json{{"TriggerPress", "MoreOften"}}, "2026-08-01");
  save_declaration(dir.path(), t, Json{{"TriggerPress", "MoreOften"}}, "2026-08-01");
  EXPECT_EQ(load_json_file(dir / "ti_label_observations.json").size(), 1u);
  save_declaration(dir.path(), t, Json{{"TriggerPress", "MoreOften"}}, "2026-09-01");
  EXPECT_EQ(load_json_file(dir / "ti_label_observations.json").size(), 2u);

  // No bytes: the declaration is stored with null bytes and no observation is added.
  const Json d = save_declaration(dir.path(), tactic("Old", nullptr), Json{{"Tempo", "Higher"}}, nullptr);
  EXPECT_TRUE(d["team_instruction_bytes"].is_null());
  EXPECT_EQ(load_json_file(dir / "ti_label_observations.json").size(), 2u);
  // Declarations are kept by tactic name: the three saves of "Pressing" left one entry, and "Old"
  // is the other.
  EXPECT_EQ(load_declarations(dir.path()).size(), 2u);
}

TEST(TacticDeclarations, ReportBasisPerTactic) {
  ScratchDir dir;
  // Declared on the bytes of the time; the save then changed byte 5 of both tactics.
  save_declaration(dir.path(), tactic("Decodable", bytes19()), Json{{"Tempo", "Higher"}}, "2026-08-01");
  // Six bytes are too few to decode, yet they can still be compared with the six in the save. That
  // is how this tactic becomes stale at byte 5 while its values still come from the declaration.
  save_declaration(dir.path(), tactic("Short", Json::array({1, 2, 3, 4, 5, 6})), Json{{"Tempo", "Lower"}}, nullptr);
  save_declaration(dir.path(), tactic("NoBytes", nullptr), Json{{"Tempo", "MuchHigher"}}, nullptr);
  // The expected rows below are matched by index, so this order matters. The last entry repeats a
  // name with null bytes; if it replaced the first, the decoded basis would be lost.
  Json tactics = Json::array({tactic("Decodable", bytes19({{5, 1}})), tactic("Short", Json::array({1, 2, 3, 4, 5, 9})),
                              tactic("NoBytes", nullptr), tactic("Fresh", nullptr), tactic("Decodable", nullptr)});
  write_json_file(dir / "tactics.json", Json{{"tactics", tactics}});

  const Json r = report(dir.path());
  ASSERT_EQ(r["tactics"].size(), 4u);  // the second "Decodable" is dropped
  struct Case { const char* basis; const char* status; const char* tempo; };
  // Decoded values win over declared ones even when the declaration is stale. The declared values
  // are used only where the bytes cannot be decoded, and the basis says when they are out of date.
  const Case cases[] = {{"DECODED_FROM_SAVE", "STALE", "MuchLower"},
                        {"USER_DECLARED (stale)", "STALE", "Lower"},
                        {"USER_DECLARED", "UNVERIFIED", "MuchHigher"},
                        {"NONE", "MISSING", nullptr}};
  for (size_t i = 0; i < 4; ++i) {
    const Json& t = r["tactics"][i];
    EXPECT_EQ(t["basis"], cases[i].basis) << t["tactic"];
    EXPECT_EQ(t["declaration"]["status"], cases[i].status) << t["tactic"];
    if (cases[i].tempo) EXPECT_EQ(t["values"]["Tempo"], cases[i].tempo) << t["tactic"];
    else EXPECT_TRUE(t["values"].empty());
  }
  EXPECT_EQ(r["tactics"][1]["declaration"]["changed_bytes"], Json::array({5}));
  // Declared Higher, the save now says MuchLower (code 0).
  const Json& versus = r["tactics"][0]["declared_vs_decoded"];
  auto tempo = std::find_if(versus.begin(), versus.end(), [](const Json& v) { return v["instruction"] == "Tempo"; });
  ASSERT_NE(tempo, versus.end());
  EXPECT_EQ((*tempo)["declared"], "Higher");
  EXPECT_EQ((*tempo)["decoded"], "MuchLower");
  EXPECT_TRUE(r["tactics"][3]["intent"].empty());
  EXPECT_TRUE(r["tactics"][0]["player_instructions"].empty());
}

// Each save reads, extends and rewrites the same two files, so an overlap that lost an update
// would leave fewer than eight entries. Threads 0 and 5 write equal bytes, values and date, so the
// tactic name must also keep observations apart.
TEST(TacticDeclarations, ThreadsDeclaringAtOnceKeepEveryDeclaration) {
  ScratchDir dir;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      save_declaration(dir.path(), tactic("T" + std::to_string(i), bytes19({{0, i % 5}})),
                       Json{{"Tempo", "Higher"}}, "2026-08-01");
    });
  // The threads hold `dir` by reference, so they must be joined before it goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_declarations(dir.path()).size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(load_json_file(dir / "ti_label_observations.json").size(), static_cast<size_t>(kThreads));
}

TEST(TacticDeclarations, CorruptStoreIsLeftAloneAndReported) {
  struct Case { const char* file; const char* text; };
  // Cut-off JSON, an array where an object belongs, and an object where an array belongs.
  const Case cases[] = {{"tactic_declarations.json", "{\"T\": {"},
                        {"tactic_declarations.json", "[]\n"},
                        {"ti_label_observations.json", "{}\n"}};
  for (const Case& k : cases) {
    ScratchDir dir;
    write_text(dir / k.file, k.text);
    try {
      save_declaration(dir.path(), tactic("T", bytes19()), Json{{"Tempo", "Higher"}}, "2026-08-01");
      // ADD_FAILURE does not leave the test, so the checks on the untouched file still run.
      ADD_FAILURE() << k.file << " was accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(k.file), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(dir / k.file), k.text);
    // In the third case the declarations file does not exist yet. A count of one shows that the
    // bad observations file was noticed before any declaration was written, and that no temporary
    // file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // nothing else
    ASSERT_TRUE(store_problem(dir.path()));
    EXPECT_NE(store_problem(dir.path())->find(k.file), std::string::npos);
  }
}

// A tactic with one DC slot whose player is asked to shoot more; role execution names the starter.
struct PlayerFixture {
  ScratchDir dir;
  explicit PlayerFixture(int peers_including_starter) {
    // The second position code is empty and must be dropped, leaving only DC.
    Json slot = parse_json(R"J({"slot_number": 4, "in_possession_position_codes": [{"code": "DC"}, {"code": ""}],
      "ip_role_name": "Centre-Back", "oop_role_name": "Centre-Back", "ip_duty": "Defend", "oop_duty": "Defend",
      "ip_player_instructions": {"status": "decoded", "instructions": [{"key": "ShootMoreOften", "label": "Shoot More Often"}]}})J");
    Json t = tactic("Main", bytes19());
    t["slots"].push_back(slot);
    write_json_file(dir / "tactics.json", Json{{"tactics", Json::array({t})}});
    // Both players' slot groups contain slot 4, so both are listed for the slot, but player 99 has
    // no row in the CSV.
    write_json_file(dir / "role_execution.json",
                    parse_json(R"J({"competition_id": 7, "players": [
                      {"player_id": 1, "player": "Starter", "starts": 30, "modal_slot_group": [4]},
                      {"player_id": 99, "player": "Unknown", "starts": 2, "modal_slot_group": [4, 5]}]})J"));
    // The byte order mark, the combined position text and the padded lower-case " dc " below all
    // have to be read correctly for the starter and his peers to be found.
    std::string csv = "\xEF\xBB\xBFplayer_id,league_id,position,minutes,shots_per90\n1,7,D (C)/DC,2000,3.0\n";
    // Ids start at 2 because the starter is player 1: an argument of 9 gives eight peers with 0.2
    // to 0.9 shots, 8 gives seven.
    for (int i = 2; i <= peers_including_starter; ++i)
      csv += std::to_string(i) + ",7, dc ,1500," + std::to_string(i * 0.1) + "\n";
    // Were any one of these counted, the seven-peer case would reach eight and stop being
    // UNAVAILABLE.
    csv += "500,8,DC,3000,0.1\n501,7,DC,100,0.1\n502,7,ST,3000,0.1\n";  // other league, too few minutes, other position
    write_text(dir / "imported.csv", csv);
  }
};

TEST(TacticDeclarations, StarterIsNotHisOwnPeer) {
  // Eight peers are needed. With n = 8 there are seven besides the starter, so counting him would
  // wrongly make the check available. With n = 9 his 3.0 beats all eight, hence percentile 100.
  for (int n : {8, 9}) {
    PlayerFixture f(n);
    const Json r = report(f.dir.path());
    const Json& slot = r["tactics"][0]["player_instructions"][0];
    EXPECT_EQ(slot["position"], Json::array({"DC"}));
    ASSERT_EQ(slot["players"].size(), 2u);
    const Json& check = slot["players"][0]["checks"][0];
    if (n == 8) {
      EXPECT_EQ(check["result"], "UNAVAILABLE");
      EXPECT_TRUE(check["percentile"].is_null());
    } else {
      EXPECT_EQ(check["result"], "VISIBLE");
      EXPECT_EQ(check["percentile"], 100.0);
      EXPECT_EQ(check["peers"], 8);
    }
    EXPECT_EQ(slot["players"][1]["checks"][0]["result"], "UNAVAILABLE");  // no row
  }
}

}  // namespace
}  // namespace fmk::diagnosis
