/*
 * Pins down what the squad analysis hands on: JSON search requests and a Markdown report. Requests
 * are either built from a report's slot colours and risk flags, or given as loose items whose gaps
 * the writer fills before saving. An item's kind sets its search mode and its readable name, and
 * the writer stores both kind and mode settings in the file. The rendering tests feed small
 * hand-made reports to render_squad_markdown and look for exact phrases, so a change of wording
 * there breaks them. Tests share no data; those that write files each create their own ScratchDir.
 */
#include "fm_kestry/squad/handoff.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "support/readable_text.hpp"
#include "support/scratch.hpp"

namespace fmk::squad {
namespace {

TEST(SquadHandoff, WriterIdsHashTheEscapedFieldsAndThePlace) {
  // Vectors from Python's json.dumps(sort_keys=True, ensure_ascii=True) and hashlib.
  struct Case {
    // Keys are deliberately not in alphabetical order in the parsed cases, so the hash has to be
    // taken over sorted keys whatever order the item holds them in.
    Json item;
    size_t place;
    const char* id;
  } cases[] = {
      {Json::object(), 1, "orrel-60498fa8cce3"},
      {Json::object(), 2, "orrel-edaca77decf4"},
      {Json::parse(R"({"slot": "DC", "source": "orrel.coverage", "reason": ["x"]})"), 1, "orrel-a8b300ddfbd5"},
      {Json::parse(R"({"slot": "Ç𝄞", "position": null, "source": "x",
                      "role_requirement": {"value": "Kaleci", "status": "proxy"}})"),
       3, "orrel-7acdb07401af"},
  };
  for (const auto& c : cases) EXPECT_EQ(_id(c.item, c.place), c.id) << c.item.dump();
}

TEST(SquadHandoff, WriteSearchRequestsFillsOnlyWhatIsMissing) {
  fmk::testing::ScratchDir dir;
  // Each item leaves a different gap: the first has no id or role, the second has an id and an
  // explicit null source, the third has nothing but a position.
  const Json items = Json::parse(R"([
    {"slot": "DC", "source": "orrel.coverage", "reason": ["thin"]},
    {"id": "mine", "source": null, "role_ip": "Stopper", "registration": "home-grown"},
    {"position": "ST"}
  ])");
  // The test does not create "sub", so this also covers a target whose folder is not there yet.
  const Json out = write_search_requests(dir / "sub" / "search_requests.json", items, "abc");
  EXPECT_EQ(out, load_json_file(dir / "sub" / "search_requests.json"));
  // Key order is part of the format. The expected order is not alphabetical, so Json has to be a
  // type that keeps insertion order.
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "from", "to", "save_sha256", "created_at", "items",
                                            "source", "snapshot", "requests", "status"}));
  // The same list stands under two keys, and a change to one has to reach the other.
  EXPECT_EQ(out["items"], out["requests"]);
  EXPECT_EQ(out["save_sha256"], "abc");
  EXPECT_TRUE(out["snapshot"].is_null());
  const Json& a = out["items"][0];
  // The id is that of the item as passed in, before defaults are added, with places counted from
  // 1. Hashing the filled item instead would change it.
  EXPECT_EQ(a["id"], _id(items[0], 1));
  EXPECT_EQ(a["evidence"], Json::array({"thin"}));
  EXPECT_TRUE(a["role_requirement"]["value"].is_null());
  EXPECT_EQ(a["quality_target"], Json::parse(R"({"value": null, "scale": "slot_score_100"})"));
  const Json& b = out["items"][1];
  EXPECT_EQ(b["id"], "mine");
  EXPECT_TRUE(b["source"].is_null());  // present with null stays null
  EXPECT_EQ(b["registration"], "home-grown");
  // The role value comes from role_ip here, and from position in the third item, which has no
  // role_ip.
  EXPECT_EQ(b["role_requirement"]["value"], "Stopper");
  EXPECT_EQ(out["items"][2]["role_requirement"]["value"], "ST");
  // A missing source gets the default, unlike the second item's null, which counts as an answer
  // and is kept.
  EXPECT_EQ(out["items"][2]["source"], "orrel.depth");

  // With the hash argument left out, save_sha256 is written as null, and an empty list stays an
  // empty array under both keys.
  const Json empty = write_search_requests(dir / "empty.json", Json::array());
  EXPECT_EQ(empty["items"], Json::array());
  EXPECT_EQ(empty["requests"], Json::array());
  EXPECT_TRUE(empty["save_sha256"].is_null());
}

TEST(SquadHandoff, RequestsFromRedSlotsAndSuccessionGaps) {
  // Slot 4 is red without NO_SUCCESSOR and gives one request; the amber slot has NO_SUCCESSOR and
  // gives one; slot 7 is both and gives two; slot 9 is green without flags and gives none. That
  // makes 1 + 1 + 2 + 0 = 4.
  const Json report = Json::parse(R"({
    "thresholds": {"successor_age_max": 23},
    "best_xi": [
      {"slot_number": 4, "position": "DC", "role_ip": "Stopper", "role_oop": null, "slot_colour": "red",
       "starter": {"limiting_attributes": [{"attribute": "pace", "value": 8}]},
       "risk_flags": [{"flag": "THIN", "evidence": {"injury_impact": "top 2 score drop after starter removal"}}]},
      {"slot_number": null, "position": null, "slot_colour": "amber", "starter": null,
       "risk_flags": [{"flag": "NO_SUCCESSOR"}]},
      {"slot_number": 7, "position": "ST", "slot_colour": "red", "starter": null,
       "risk_flags": [{"flag": "AGEING"}, {"flag": "CONTRACT"}, {"flag": "NO_SUCCESSOR"}]},
      {"slot_number": 9, "position": "MC", "slot_colour": "green", "risk_flags": []}
    ]})");
  const Json env = build_search_requests(report, "2027-01-14");
  const Json& r = env["requests"];
  // ASSERT rather than EXPECT, because indexing a const JSON array past its end is undefined
  // behaviour in nlohmann::json.
  ASSERT_EQ(r.size(), 4u);
  // The id joins the kind, the slot number and a running count. The count spans both kinds, so
  // slot 7's pair ends in 3 and 4, the red request first.
  EXPECT_EQ(r[0]["id"], "orrel-red_slot-4-1");
  EXPECT_EQ(r[0]["reason"], Json::array({"red slot risk: THIN"}));
  EXPECT_EQ(r[0]["limiting_attributes"][0]["attribute"], "pace");
  // Only the succession requests checked here carry an age limit, read from successor_age_max in
  // the report's thresholds.
  EXPECT_TRUE(r[0]["age_max"].is_null());
  // A slot without a number still gives a request, with "unknown" in its id and a null slot.
  EXPECT_EQ(r[1]["id"], "orrel-succession_gap-unknown-2");
  EXPECT_TRUE(r[1]["slot"].is_null());
  EXPECT_EQ(r[1]["age_max"], 23);
  EXPECT_EQ(r[2]["id"], "orrel-red_slot-7-3");
  // One reason for each risk flag, NO_SUCCESSOR included, although that flag also gives slot 7 a
  // request of its own.
  EXPECT_EQ(r[2]["reason"].size(), 3u);
  EXPECT_EQ(r[3]["id"], "orrel-succession_gap-7-4");
  EXPECT_EQ(r[3]["snapshot"], "2027-01-14");
  EXPECT_EQ(env["status"], "proxy");
  // Unlike the file writer's output, this envelope carries the list under "requests" alone.
  EXPECT_FALSE(env.contains("items"));
  EXPECT_TRUE(build_search_requests(Json::object(), nullptr)["requests"].empty());
}

TEST(SquadHandoff, MarkdownShowsFiveOptionsAndFallbacks) {
  Json slot = Json::parse(R"({"slot_number": 2, "position": "DC", "benchmark_team_count": 18,
                              "benchmark_ca_team_count": 0, "benchmark_ca_status": "unavailable",
                              "shared_pool_slot_numbers": [3], "slot_colour": "amber", "options": []})");
  // Seven options, P0 to P6, against a limit of five: the expected line goes straight from P4 to a
  // semicolon. P1 is loaned out, and that mark takes the place of its "backup" label. The cast is
  // needed because '0' + i is an int, which would narrow inside the braces.
  for (int i = 0; i < 7; ++i)
    slot["options"].push_back(Json{{"name", std::string{'P', static_cast<char>('0' + i)}},
                                   {"hierarchy", "backup"},
                                   {"loaned_out", i == 1},
                                   {"out_of_position", false}});
  Json report = Json::object();
  report["depth_chart"] = Json::array({slot});
  report["best_xi"] = Json::array({Json{{"slot_number", 1}, {"position", "GK"}, {"starter", nullptr}}});
  const std::string md = render_squad_markdown(report);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It also
  // shows the wording used when the report gives no analysis mode.
  EXPECT_EQ(md.rfind("# ORREL Squad Analysis\n\nAnalysis mode: unavailable; hidden fields used: no.\n", 0), 0u);
  // A place is named by its position, never by the program's slot number.
  EXPECT_NE(md.find("- Centre-back: P0 [backup], P1 [on loan], P2 [backup], P3 [backup], P4 [backup]; "
                    "the same options as another position; compared with the starters of 18 league teams; to watch\n"),
            std::string::npos) << md;
  EXPECT_NE(md.find("- Goalkeeper (no player of ours fits this position): suitability unavailable, attribute fit unavailable; "
                    "risks: none.\n"),
            std::string::npos) << md;
  // The report has no succession data, yet the heading stays and says so instead of vanishing.
  EXPECT_NE(md.find("## Succession\n\n- insufficient data\n"), std::string::npos);
  EXPECT_NE(md.find("- League-wide share: unavailable%; Managed club overlap: unavailable; insufficient data.\n"),
            std::string::npos);
  EXPECT_EQ(md.back(), '\n');
}

// Next in line, but told to renew now or leave free: next in line only if renewed.
TEST(SquadHandoff, ASuccessorToldToRenewNowIsOneIfRenewed) {
  // A null action means the report gets no renewals_due at all, which must read the same as an
  // action other than RENEW_NOW.
  const struct {
    const char* action;
    const char* mark;
  } cases[] = {{"RENEW_NOW", "Q1 [successor, if renewed]"}, {"RENEW_EARLY", "Q1 [successor]"}, {nullptr, "Q1 [successor]"}};
  for (const auto& c : cases) {
    Json report = Json::object();
    // The extra braces around the option make an array of one object; with one pair fewer, options
    // would itself be an object.
    report["depth_chart"] = Json::array({Json{{"slot_number", 2}, {"position", "DC"},
                                              {"options", {{{"player_id", 1}, {"name", "Q1"}, {"hierarchy", "successor"}}}}}});
    if (c.action) report["renewals_due"] = Json::array({Json{{"player_id", 1}, {"name", "Q1"}, {"action", c.action}}});
    const std::string md = render_squad_markdown(report);
    EXPECT_NE(md.find(std::string("- Centre-back: ") + c.mark + ";"), std::string::npos) << md;
  }
}

TEST(SquadHandoff, MarkdownReadsAsPeopleWriteIt) {
  // Numbers are cut to at most two decimals without padding: 0.8129… reads 0.81, 1.23456789 reads
  // 1.23 and 2 stays 2. The absent player is given only by id, so his name has to be found through
  // the best eleven. The uncovered move names no player either, and the expected text takes him
  // from slot 7's starter.
  const Json report = Json::parse(R"({
    "uses_hidden": true, "tactic_status": null,
    "best_xi": [{"slot_number": 7, "position": "MC",
                 "starter": {"player_id": 3000219, "name": "Alain Buret", "position_suitability": 0.8129218877360372,
                             "attribute_fit": null}}],
    "injury_impact": [{"absent_player_ids": [3000219], "score_drop": 1.23456789,
                       "move_chain": [{"slot_number": 7, "from": "MC", "covered": false}]},
                      {"absent_player_ids": [3000219], "score_drop": 2,
                       "move_chain": [{"slot_number": 7, "from_player": "Alain Buret", "to_player": "Ali Kaya"}]},
                      {"absent_player_ids": [], "score_drop": null, "move_chain": []}]})");
  const std::string md = render_squad_markdown(report);
  EXPECT_NE(md.find("Tactic: unavailable (status: unavailable)"), std::string::npos) << md;
  EXPECT_NE(md.find("- Central midfield (Alain Buret): suitability 0.81, attribute fit unavailable"), std::string::npos) << md;
  EXPECT_NE(md.find("- Remove Alain Buret: score drop 1.23; move chain: central midfield (Alain Buret) left uncovered\n"),
            std::string::npos);
  EXPECT_NE(md.find("- Remove Alain Buret: score drop 2; move chain: at central midfield, Ali Kaya in for Alain Buret\n"),
            std::string::npos) << md;
  // Without absent ids, a score or moves, the line is still written, with a word in each place.
  EXPECT_NE(md.find("- Remove unavailable: score drop unavailable; move chain: none\n"), std::string::npos);
  EXPECT_EQ(md.find("slot"), std::string::npos) << md;
  EXPECT_EQ(::fmk::testing::program_values(md), std::vector<std::string>{}) << md;
}

// The report is read by a manager: the analysis's own codes and settings become words or are left out, every
// position of the tactic names its man (or why none), and what no position could check is said once.
TEST(SquadHandoff, MarkdownSpeaksAManagersWords) {
  const Json gaps = Json::parse(R"([{"check": "injury", "reason": "no proneness value"}])");
  // Two assignments are measured. The depth chart falls 11 - 9 = 2 short of the optimum and earns
  // a sentence; the best eleven has a gap of 0 and earns none.
  Json report = Json::parse(R"j({
    "source_status": "experimental_reader; per-field evidence shown", "attribute_fit_status": "template",
    "role_fit": "role_profile: each slot's IP and OOP role scored with ROLE_ATTRIBUTE_PROFILE v1", "assignment_method": "greedy",
    "assignment_metrics": {"xi": {"greedy_total": 10, "optimal_total": 10, "optimality_gap": 0},
                           "depth": {"greedy_total": 9, "optimal_total": 11, "optimality_gap": 2}},
    "best_xi": [{"slot_number": 1, "position": "GK", "slot_colour": "amber", "starter": {"player_id": 1, "name": "Keeper"}},
                {"slot_number": 2, "position": "DC", "slot_colour": "red", "starter": null}],
    "tactic_roles": [{"slot_number": 1, "position_label": "GK", "ip_role_name": "Goalkeeper", "oop_role_name": "Line Keeper",
                      "ip_role_link_status": "native_decoded"},
                     {"slot_number": 2, "position_label": "D (C)", "ip_role_name": "Centre-Back", "ip_role_link_status": "template"}],
    "loan_advice": [{"player_id": 5, "name": "Lent", "advice": "loaned out", "current_club": "Far Town", "status": "save_consistent"},
                    {"player_id": 6, "name": "Young", "advice": "loan candidate", "status": "low confidence",
                     "rule": "top third PA check unavailable by realism; visible minutes < 900"},
                    {"player_id": 7, "name": "Gifted", "advice": "loan candidate", "status": "save_consistent",
                     "rule": "top third of club PA for position group; minutes < 600"}],
    "league_reality_check": {"managed_disagreements": [{"position": "DL", "league_minutes_leader": "Keeper",
                                                        "engine_top_two_names": ["Keeper"]}]}})j");
  // Both positions get the injury gap, so it is expected once for the whole report. Registration
  // is then added to the second position alone, and stays on that position's line.
  report["best_xi"][0]["risk_data_gaps"] = report["best_xi"][1]["risk_data_gaps"] = gaps;
  report["best_xi"][1]["risk_data_gaps"].push_back({{"check", "registration"}, {"reason", "no eligibility"}});
  const std::string md = render_squad_markdown(report);
  // Most of these strings stand in the report above as raw values. The bare "=" is the widest
  // check: it rejects a key=value pair of whatever name.
  for (const char* code : {"experimental_reader", "role_profile", "ROLE_ATTRIBUTE_PROFILE", "native_decoded", "template", "greedy",
                           "colour=", "=", "link status", "rule unavailable", "PA check", "Disagreement at DL", "GAP"})
    EXPECT_EQ(md.find(code), std::string::npos) << code << "\n" << md;
  // Each phrase is searched for on its own, so the order of sections is not checked. The role link
  // status shows only through its effect: "template" adds "not read from the save", while
  // "native_decoded" adds nothing.
  for (const char* line :
       {"Ratings: each position's in- and out-of-possession roles scored from the player's attributes",
        "- The depth chart, picked position by position, scores 2 below the best arrangement of the same players.\n",
        "- Goalkeeper (Keeper): suitability unavailable, attribute fit unavailable; risks: none; to watch.\n",
        "- Centre-back (no player of ours fits this position): suitability unavailable, attribute fit unavailable; risks: none; "
        "not checked: registration (no eligibility); needs action.\n",
        "Not checked for any position: injury (no proneness value).\n",
        "- Goalkeeper (Keeper): Goalkeeper in possession, Line Keeper out of possession\n",
        "- Centre-back (no player of ours fits it): Centre-Back in possession (not read from the save)\n",
        "- Lent (out on loan) (status: ",
        "- Young (loan candidate: fewer than 900 league minutes; his potential is not read in realism mode)",
        "- Gifted (loan candidate: potential in the club's top third at his position, fewer than 600 league minutes)",
        "- Disagreement at left-back: minutes leader Keeper", "## Data Status and Gaps\n\n- none\n",
        // Its loan list is not the one the pages give: it says where that one is.
        "## Loan Advice\n\nPlayers out on loan, and candidates by league minutes and potential; whom to loan out, by age "
        "and the development rules, is development.md"})
    EXPECT_NE(md.find(line), std::string::npos) << line << "\n" << md;
  EXPECT_EQ(md.find("The best eleven, picked"), std::string::npos) << "no gap, no line";
}

}  // namespace
}  // namespace fmk::squad

namespace fmk::squad {
namespace {

TEST(SquadHandoff, QuestionsReplaceOnlyTheirOwnItems) {
  namespace fs = std::filesystem;
  fmk::testing::ScratchDir dir;
  const fs::path path = dir / "handoff" / "orrel_to_vantor.json";
  const Json framework{{"type", "formation_framework"}, {"formation", "4-3-3"}};
  const Json question{{"id", "coverage-3"}, {"slot", "DC"}};
  struct Case {
    const char* name;
    std::optional<std::string> sha;
    Json expected;
  };
  // The framework of the same save stands beside the new questions; another save's does not.
  const std::vector<Case> cases = {{"same save", std::string("abc"), Json::array({framework, question})},
                                   {"another save", std::string("def"), Json::array({question})}};
  for (const Case& c : cases) {
    // Rewritten on each pass because the call below changes the file. The old question coverage-9
    // must go in both cases; only the framework's fate depends on whether the hashes match.
    write_json_file(path, wrapper(Json::array({framework, Json{{"id", "coverage-9"}}}), "vantor", std::string("abc")));
    const Json out = write_vantor_questions(path, Json::array({question}), c.sha);
    EXPECT_EQ(out["items"], c.expected) << c.name;
    EXPECT_EQ(load_json_file(path), out) << c.name;
  }
  // A damaged file is refused and left as it is.
  for (const std::string text : {"{\"items\": [", "[]", "{\"items\": {}}"}) {
    atomic_write(path, text);
    EXPECT_THROW(write_vantor_questions(path, Json::array({question}), std::string("abc")), Error) << text;
    // The text is compared as a whole, so a refusal has to come before anything is written.
    EXPECT_EQ(read_file(path), text);
  }
}

// Each kind of need is searched as that kind: a backup never only above the starter.
TEST(SquadHandoff, NeedsOfEachKindCarryTheirModeAndPool) {
  fmk::testing::ScratchDir dir;
  struct Case {
    Json item;
    const char* kind;
    const char* mode;
    const char* name;
  } cases[] = {
      {{{"slot", "DR"}, {"source", "orrel.coverage"}}, "backup", "custom", "Right-back backup"},
      {{{"slot", "DC"}, {"source", "orrel.vantor_role_coverage"}}, "upgrade", "upgrade", "Centre-back upgrade"},
      {{{"slot", "ST"}, {"source", "red_slot"}}, "upgrade", "upgrade", "Striker upgrade"},
      {{{"slot", "GK"}, {"source", "succession_gap"}}, "succession", "replace", "Goalkeeper successor"},
      // An item's own kind stands over its source's; an unknown one does not.
      {{{"slot", "DL"}, {"source", "orrel.coverage"}, {"kind", "succession"}}, "succession", "replace", "Left-back successor"},
      {{{"position", "AMR"}, {"kind", "sideways"}}, "upgrade", "upgrade", "Right attacking midfield upgrade"},
      {Json::object(), "upgrade", "upgrade", "Squad upgrade"},
  };
  Json items = Json::array();
  for (const auto& c : cases) {
    EXPECT_EQ(need_kind(c.item), c.kind) << c.item.dump();
    EXPECT_EQ(need_mode(need_kind(c.item)), c.mode) << c.item.dump();
    EXPECT_EQ(need_name(c.item), c.name) << c.item.dump();
    items.push_back(c.item);
  }
  // The writer sends each with its kind and the settings every answer searches with.
  const Json out = write_search_requests(dir / "search_requests.json", items, "abc");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Json& written = out["items"][i];
    // An item's own kind is written back as given, even the unknown "sideways", while the mode
    // beside it follows the resolved kind, "upgrade". Readers of the file can therefore meet a
    // kind that need_kind would not return for it.
    EXPECT_EQ(written["kind"], cases[i].item.contains("kind") ? cases[i].item["kind"] : Json(cases[i].kind)) << i;
    // The outer parentheses are needed: braces do not shield commas from the preprocessor, which
    // would split the object into several macro arguments.
    EXPECT_EQ(written["search"],
              (Json{{"mode", cases[i].mode}, {"league_pool", NEED_LEAGUE_POOL}, {"club_reputation", NEED_CLUB_REPUTATION}}))
        << i;
  }
  // A request's own settings are kept.
  const Json own{{"slot", "DR"}, {"search", {{"league_pool", "top10"}}}};
  // Kept whole, not merged: the result has league_pool alone, with no mode or club_reputation
  // filled in.
  EXPECT_EQ(write_search_requests(dir / "own.json", Json::array({own}))["items"][0]["search"], own["search"]);
}

}  // namespace
}  // namespace fmk::squad
