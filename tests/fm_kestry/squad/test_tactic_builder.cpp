/*
 * Runs the tactic-builder command in a scratch install and checks the ranking of formations, the
 * full tactics, the handoff file and the console output. SetUp copies the configuration and writes
 * a squad, a saved tactic and a catalogue; a test then changes some of these files, calls run()
 * and reads what was written through result(). The order matters, since the command takes its
 * input from disk and result() returns whatever file is there. The last two tests use no files:
 * they pass JSON straight to _compare_lineups and next_match_xi.
 */
#include "fm_kestry/squad/tactic_builder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "support/install.hpp"

namespace fmk::squad {
namespace {

using fmk::testing::ScratchInstall;
namespace fs = std::filesystem;

// player() sets every one of these to a single value, so a player is equally strong in any role
// and differences between players come from that value and from his position.
constexpr const char* kAttributes[] = {
    "acceleration", "aerial_reach", "aggression", "agility", "anticipation", "balance", "bravery", "command_of_area",
    "communication", "composure", "concentration", "corners", "crossing", "decisions", "determination", "dribbling",
    "finishing", "first_touch", "flair", "handling", "heading", "jumping_reach", "kicking", "leadership", "long_shots",
    "marking", "natural_fitness", "off_the_ball", "one_on_ones", "pace", "passing", "positioning", "reflexes",
    "stamina", "strength", "tackling", "teamwork", "technique", "throwing", "vision", "work_rate"};

// One natural position and no accomplished ones, so using the player anywhere else is out of
// position. Team slot 0 puts him in the first team.
Json player(int id, const char* position, int value, bool loaned = false) {
  Json a = Json::object();
  for (const char* k : kAttributes) a[k] = value;
  return Json{{"player_id", id},     {"name", std::string("Player ") + std::to_string(id)},
              {"club_uid", 1},       {"team_id", 10},
              {"team_slot", 0},      {"loaned_out", loaned},
              {"natural_positions", Json::array({position})},
              {"accomplished_positions", Json::array()},
              {"age", 25},           {"contract_end", "2029-06-30"},
              {"minutes", 900},      {"attributes", a}};
}

// The index in the list is the slot's place, so 0 is the keeper and 1 the right-back in both
// shapes. The 4-4-2 asks for MR and ML, which nobody in the test squad plays naturally.
const std::vector<const char*> k433 = {"GK", "DR", "DC", "DC", "DL", "DM", "MC", "MC", "AMR", "AML", "ST"};
const std::vector<const char*> k442 = {"GK", "DR", "DC", "DC", "DL", "MR", "MC", "MC", "ML", "ST", "ST"};

Json codes(const std::vector<const char*>& list) {
  Json out = Json::array();
  for (const char* c : list) out.push_back(c);
  return out;
}

// With roles, every slot gets a pair, so role_pairs lines up with slots one to one; without them
// the key is absent, not empty. The goalkeeper role stands in outfield slots too, because the
// tests check how pairs are carried along, not whether they suit.
Json formation(const char* id, const char* name, const std::vector<const char*>& slots, bool roles = true) {
  Json f = {{"id", id}, {"name", name}, {"slots", codes(slots)}};
  if (roles) {
    Json pairs = Json::array();
    for (size_t i = 0; i < slots.size(); ++i) pairs.push_back({{"ip", "Goalkeeper"}, {"oop", "Goalkeeper"}});
    f["role_pairs"] = pairs;
  }
  return f;
}

class TacticBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command runs on copies of the real configuration, so a test can delete or break one
    // without touching the source tree.
    install_.copy_config({"squad_position_fit.json", "orrel.json", "registration_rules.json",
                          "kestry_role_attributes.json", "fm27_field_status.json", "realism.json",
                          "orrel_formation_fit.json", "orrel_tactic_plan.json", "fm27_team_instruction_options.json",
                          "vantor_engine_rules.json", "vantor_instruction_attribute_fit.json",
                          "fm27_role_position_derivation.json", "formations.json"});
    fs::create_directories(install_.root() / "knowledge" / "fm27_core");
    fs::copy_file(fmk::testing::source_dir() / "knowledge" / "fm27_core" / "roles.json",
                  install_.root() / "knowledge" / "fm27_core" / "roles.json");
    data_ = install_ / "run";
    // A 4-3-3 squad: one player a position, two at centre-back and up front; a second left-back is out on loan.
    Json players = Json::array();
    int id = 1;
    // Ids follow this list: the first keeper is 1, the left-back 6, the strikers 12 and 13, the
    // second keeper 14. The value is 10 + id % 5, so the left-back has 11 and the second keeper
    // 14. Adding a position in the middle shifts the ids that other tests name, such as the
    // injured player 6.
    for (const char* p : {"GK", "DR", "DC", "DC", "DC", "DL", "DM", "MC", "MC", "AMR", "AML", "ST", "ST", "GK"}) {
      players.push_back(player(id, p, 10 + id % 5));
      ++id;
    }
    // Player 15, with 14 against the left-back's 11: he would win the place if players out on loan
    // were counted.
    players.push_back(player(id++, "DL", 14, true));
    write_json_file(data_ / "squad_players.json",
                    Json{{"managed_club_uid", 1}, {"game_date", "2027-01-14"}, {"players", players}});
    tactic_slots(k433, "Main");
    // The fingerprint f00d decides whether an existing handoff belongs to this save.
    write_json_file(data_ / "save_context.json",
                    Json{{"save_sha256", "f00d"}, {"game_date", "2027-01-14"}, {"managed_team_id", 10}});
    // The 4-4-2 goes in without role pairs, so a single run covers both kinds of formation.
    catalogue({formation("433", "4-3-3", k433), formation("442", "4-4-2", k442, false)});
  }
  // Replaces tactics.json with one tactic. A team slot other than 0 makes it a tactic of another
  // team, which leaves the first team with no saved one.
  void tactic_slots(std::vector<const char*> slot_codes, const char* name, int team_slot = 0) {
    Json slots = Json::array();
    int n = 0;
    for (const char* c : slot_codes)
      slots.push_back(Json{{"slot_number", n++},
                           {"position_label", c},
                           {"in_possession_position_codes", Json::array({{{"code", c}}})},
                           {"out_of_possession_position_codes", Json::array({{{"code", c}}})},
                           {"ip_role_name", "Kaleci (Goalkeeper)"},
                           {"oop_role_name", nullptr}});
    write_json_file(data_ / "tactics.json",
                    Json{{"tactics", Json::array({{{"name", name}, {"team_slot", team_slot}, {"slots", slots}}})}});
  }
  // Replaces the whole catalogue. Left null, the scoring becomes one option per slot and a 5
  // percent margin, both wrapped in objects with a "value"; a test can pass bare numbers to see
  // how those are treated.
  void catalogue(Json formations, Json scoring = nullptr) {
    if (scoring.is_null())
      scoring = {{"basis", "b"},
                 {"coverage", {{"min_options_per_slot", {{"value", 1}, {"source", "test"}}}}},
                 {"decision_margin_percent", {{"value", 5}}}};
    write_json_file(catalogue_path(), Json{{"formations", formations}, {"scoring", scoring}});
  }
  // Lies outside the config folder, so the shipped formations.json stays as it is and is used only
  // when --formations is left out.
  fs::path catalogue_path() const { return install_ / "formations.json"; }
  // Returns the exit code: 0 for success, 2 for an error reported to the user. Extra arguments go
  // after the command name, so options that must come before it need their own call to cli::main.
  int run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"tactic-builder", "--data-dir", data_.string(), "--formations",
                                     catalogue_path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Emptied first, so after several runs the streams hold the last run's text only.
    out_.str("");
    err_.str("");
    return cli::main(args, out_, err_);
  }
  // Reads the file as it stands, so check the exit code first; an earlier run in the same test may
  // have written it.
  Json result() const { return load_json_file(install_.data() / "tactic_builder.json"); }

  ScratchInstall install_;
  fs::path data_;
  std::ostringstream out_, err_;
};

TEST_F(TacticBuilder, RanksTheCatalogueAndHandsTheFrameworkToTheMatchLens) {
  // The saved 4-3-3 lists its codes in another order: the catalogue's 4-3-3 is the current row.
  std::vector<const char*> shuffled = k433;
  // Only the order changes, so the shape still has to be recognised as the catalogue's 4-3-3 by
  // the positions it contains.
  std::reverse(shuffled.begin(), shuffled.end());
  tactic_slots(shuffled, "Main");
  const fs::path handoff = data_ / "handoff" / "orrel_to_vantor.json";
  // Seeded with this save's fingerprint, an unusual schema version and an item of another type, to
  // show what a run must leave alone.
  write_json_file(handoff, Json{{"schema_version", 3},
                                {"from", "orrel"},
                                {"to", "vantor"},
                                {"save_sha256", "f00d"},
                                {"items", Json::array({{{"type", "coverage_question"}, {"id", "q1"}}})}});
  // The left-back is injured: the elevens keep him at full strength and say until when.
  write_json_file(data_ / "injuries.json", Json::parse(R"({"injuries": [
      {"player_uid": 6, "player_name": "Player 6", "date": "2027-02-26", "date_semantics": "expected_return"}]})"));
  ASSERT_EQ(run(), 0) << err_.str();
  // The second run finds the first one's framework item in the handoff and must replace it;
  // appending would give three items below.
  ASSERT_EQ(run(), 0) << err_.str();
  // Being const, it needs each key read with [] to exist. Optional keys are therefore checked with
  // contains() or read with value().
  const Json r = result();
  EXPECT_EQ(out_.str(), "ORREL tactic builder: 2 formations; current rank=" + r["current_tactic"]["rank"].dump() +
                            "; output=" + (install_.data() / "tactic_builder.json").string() + "\n");
  ASSERT_EQ(r["ranking"].size(), 2u);  // no separate current-tactic row
  const Json* current = nullptr;
  for (const Json& row : r["ranking"])
    if (row["is_current"] == true) current = &row;
  ASSERT_NE(current, nullptr);
  EXPECT_EQ((*current)["id"], "433");
  EXPECT_EQ(r["current_tactic"]["rank"], (*current)["rank"]);
  EXPECT_EQ(r["current_tactic"]["position_codes"], codes(shuffled));
  // The margin is 5 percent of the current score's size, taken as an absolute value so that it
  // cannot be negative: a score of 40 gives 2 points.
  EXPECT_EQ(r["decision_margin_points"], round_half_even(std::fabs((*current)["score"].get<double>()) * 5 / 100, 3));
  // Holds fewer than three entries when the catalogue is that short.
  EXPECT_EQ(r["top_three"].size(), 2u);
  EXPECT_TRUE(r["top_three"][0].contains("report"));
  // The long report goes only to the top_three entries; the ranking rows stay light.
  EXPECT_FALSE(r["ranking"][0].contains("report"));
  EXPECT_EQ(r["analysis_mode"], "realism");
  EXPECT_EQ(r["data_gaps"], Json::array());  // realism mode: the CA weight gap does not arise

  // Role suitability: the 4-4-2 has no role pairs; the 4-3-3's are scored from each option's attributes.
  for (const Json& row : r["ranking"]) {
    if (row["id"] == "442") {
      EXPECT_EQ(row["role_suitability"]["ip"]["reason"], "template formation has no roles");
      EXPECT_TRUE(row["role_suitability"]["slots"].empty());
    } else {
      EXPECT_EQ(row["role_suitability"]["ip"]["status"], "proxy");
      // Index 1 is the right-back, yet the role is the goalkeeper's: it is taken from the
      // catalogue's pair, not worked out from the position.
      EXPECT_EQ(row["role_suitability"]["slots"][1]["ip"]["role"], "Goalkeeper");
    }
  }
  // The DL slot: the starter and a loanee are its only natural options, and the loanee does not count.
  for (const Json& row : r["ranking"])
    for (const Json& s : row["slot_scores"])
      if (s["position"] == "DL") {
        EXPECT_EQ(s["suitable_option_count"], 1);
      }

  // Full tactics for the formation fit's leading shapes and the current shape.
  ASSERT_FALSE(r["full_tactics"].empty());
  EXPECT_EQ(r["full_tactics"].back()["category"], "YOUR CURRENT SHAPE");
  for (const Json& t : r["full_tactics"]) {
    EXPECT_EQ(t["status"], "starting point from player attributes; VANTOR reviews it after league matches");
    EXPECT_EQ(t["xi"].size(), 11u);
    for (const Json& row : t["xi"])
      EXPECT_EQ(row.value("injured_until", ""), row["player_id"] == 6 ? "2027-02-26" : "") << row.dump();
  }

  // One framework item after two runs; the other item and the envelope's fields are kept.
  const Json h = load_json_file(handoff);
  EXPECT_EQ(h["schema_version"], 3);
  EXPECT_EQ(h["save_sha256"], "f00d");
  // The other item keeps its place at the front and the framework follows it.
  ASSERT_EQ(h["items"].size(), 2u);
  EXPECT_EQ(h["items"][0]["id"], "q1");
  EXPECT_EQ(h["items"][1]["type"], "formation_framework");
  EXPECT_EQ(h["items"][1]["formation"], r["formation_fit"]["suggested_framework"]["formation"]);
  EXPECT_EQ(h["items"][1]["source_type"], "EXPERIMENTAL_INTERNAL");

  const std::string md = read_file(install_.data() / "tactic_builder.md");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(md.rfind("# ORREL — Formation Coverage\n\n", 0), 0u);
  EXPECT_NE(md.find("\n## deterministic role-pair fit\n"), std::string::npos);
  EXPECT_NE(md.find("\n- CURRENT TACTIC: Main; score "), std::string::npos);
  EXPECT_NE(md.find("; components position coverage "), std::string::npos);
  EXPECT_NE(md.find("VANTOR decides whether a tactic works.\n\n## Data gaps\n\n- None recorded.\n"), std::string::npos);
}

// The questions of an earlier save go with its fingerprint: the weekly report, which keeps only the
// items of its own save, then keeps the framework item written here.
TEST_F(TacticBuilder, AnEarlierSavesHandoffTakesThisSavesFingerprint) {
  const fs::path handoff = data_ / "handoff" / "orrel_to_vantor.json";
  // The fingerprint differs from f00d, and the old file holds both a question and a framework
  // item, so both kinds have to go.
  write_json_file(handoff, Json{{"schema_version", 1},
                                {"from", "orrel"},
                                {"to", "vantor"},
                                {"save_sha256", "beef"},
                                {"items", Json::array({{{"id", "q-old"}}, {{"type", "formation_framework"}}})}});
  ASSERT_EQ(run(), 0) << err_.str();
  const Json h = load_json_file(handoff);
  EXPECT_EQ(h["save_sha256"], "f00d");
  // The one item left is the framework just written; the old one is not kept beside it.
  ASSERT_EQ(h["items"].size(), 1u);
  EXPECT_EQ(h["items"][0]["type"], "formation_framework");
  // Given the same fingerprint, the question writer keeps the framework and puts the new question
  // after it.
  const Json kept = write_vantor_questions(handoff, Json::array({{{"id", "q-new"}}}), std::string("f00d"));
  ASSERT_EQ(kept["items"].size(), 2u);
  EXPECT_EQ(kept["items"][0]["type"], "formation_framework");
  EXPECT_EQ(kept["items"][1]["id"], "q-new");
}

TEST_F(TacticBuilder, OrderFallsToStrengthThenIdThenName) {
  // A bare number is not a coverage rule: coverage is null everywhere and every score 0.
  catalogue({formation("b", "Same", k433), formation("a", "Zed", k433), formation("a", "Alpha", k433),
             formation("c", "Four-four-two", k442)},
            {{"min_options_per_slot", 2}, {"decision_margin_percent", 5}});
  ASSERT_EQ(run(), 0) << err_.str();
  const Json r = result();
  std::vector<std::string> order;
  for (const Json& row : r["ranking"]) {
    // The name is included because two rows share the id "a" and could not be told apart
    // otherwise.
    order.push_back(row["id"].get<std::string>() + "/" + row["name"].get<std::string>());
    EXPECT_EQ(row["coverage"], nullptr);
    // With every score equal, only the later criteria can set the order. Among the equally strong
    // 4-3-3 rows the id comes before the name: a/Zed is ahead of b/Same although "Same" sorts
    // first.
    EXPECT_EQ(row["score"], 0);
    EXPECT_EQ(row["explanation"]["why"], "Coverage rule or slot data is unavailable.");
  }
  // The 4-4-2's wide midfielders play out of position: weaker starters, so it ranks below the 4-3-3 rows.
  EXPECT_EQ(order, (std::vector<std::string>{"a/Alpha", "a/Zed", "b/Same", "c/Four-four-two"}));
  // The first three carry their own lineup's whole report, though the catalogue lists them in another order.
  ASSERT_EQ(r["top_three"].size(), 3u);
  for (const Json& top : r["top_three"]) {
    // Ranking moves the rows away from their catalogue positions, so a report looked up by the
    // wrong index would show another formation's name here.
    EXPECT_EQ(top["report"]["tactic"], top["name"]);
    EXPECT_FALSE(top["report"]["best_xi"].empty()) << top["name"];
  }
  // Unlike the coverage rule, the margin is accepted as a bare number, and the rule is recorded as
  // it was configured.
  EXPECT_EQ(r["decision_margin_percent"], 5);
  EXPECT_EQ(r["decision_margin_rule"], 5);
}

TEST_F(TacticBuilder, WithoutASavedFirstTeamTactic) {
  // Team slot 1, so the file does hold a tactic, but none for the first team.
  tactic_slots(k433, "Reserves", 1);
  ASSERT_EQ(run(), 0) << err_.str();
  const Json r = result();
  // A new handoff envelope carries the save's fingerprint.
  const Json h = load_json_file(data_ / "handoff" / "orrel_to_vantor.json");
  EXPECT_EQ(h["save_sha256"], "f00d");
  EXPECT_EQ(h["items"].size(), 1u);
  EXPECT_EQ(r["current_tactic"], nullptr);
  EXPECT_EQ(r["no_saved_tactic"], true);
  // There is no current score to take 5 percent of, so the margin is null, not 0.
  EXPECT_EQ(r["decision_margin_points"], nullptr);
  EXPECT_EQ(r["data_gaps"], Json::array({"No saved tactic in this save yet: formations are ranked for the squad "
                                         "without a current-tactic comparison."}));
  EXPECT_FALSE(r["ranking"][0].contains("coverage_threshold"));
  EXPECT_EQ(r["formation_fit"]["current_tactic"], nullptr);
  EXPECT_NE(out_.str().find("current rank=no saved tactic;"), std::string::npos);
  catalogue(Json::array());
  // Without a formation there is nothing to rank, so an empty catalogue is an error and not an
  // empty result.
  EXPECT_EQ(run(), 2);
  // Both streams are joined, so the message must appear exactly once with nothing printed beside
  // it.
  EXPECT_EQ(out_.str() + err_.str(), "Error: The formation catalogue is empty\n");
}

TEST_F(TacticBuilder, ShapeErrorsWriteNothing) {
  Json short_one = formation("x", "Ten", k433);
  // Leaves ten slots but still eleven role pairs, so both rules are broken; the slot count is the
  // one reported.
  short_one["slots"].erase(0);
  catalogue({short_one});
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(out_.str() + err_.str(), "Error: Formation x must define exactly 11 slots\n");
  Json misaligned = formation("y", "Y", k433);
  // Here the eleven slots are intact and one pair is gone, which isolates the alignment rule.
  misaligned["role_pairs"].erase(0);
  catalogue({misaligned});
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(out_.str() + err_.str(), "Error: Formation y role_pairs must align with its slots\n");
  // The shapes have to be checked before any output is written, or a refused catalogue would leave
  // a record or a handoff behind.
  EXPECT_FALSE(fs::exists(install_.data() / "tactic_builder.json"));
  EXPECT_FALSE(fs::exists(data_ / "handoff" / "orrel_to_vantor.json"));
}

// The lineups are analysed side by side: the ranking, the reports kept and the first shape error are
// those of the lineups analysed one by one.
TEST_F(TacticBuilder, LineupsAnalysedSideBySideAsOneByOne) {
  Json short_one = formation("x", "Ten", k433);
  short_one["slots"].erase(0);
  Json misaligned = formation("y", "Y", k433);
  misaligned["role_pairs"].erase(0);
  // Identical shapes under different ids and names tie with each other, so an order that depended
  // on which analysis finished first would show.
  const Json ties = {formation("b", "Same", k433), formation("a", "Zed", k433), formation("c", "Four-four-two", k442),
                     formation("a", "Alpha", k433), formation("d", "Plain", k442, false), formation("e", "E", k433)};
  struct Case {
    const char* name;
    const char* tactic;
    int team_slot;
    Json formations;
  };
  // In the third case x and y are both faulty. The error must be the one for x, first in the
  // catalogue, even if y is found faulty sooner.
  const Case cases[] = {
      {"a saved first-team tactic", "Main", 0, ties},
      {"no saved first-team tactic", "Reserves", 1, ties},
      {"two shape errors after a good shape", "Main", 0, {formation("433", "4-3-3", k433), short_one, misaligned}},
  };
  for (const Case& c : cases) {
    tactic_slots(k433, c.tactic, c.team_slot);
    catalogue(c.formations);
    auto made = [&] {
      // Clears the last run's record, so a run that fails cannot be credited with an older file.
      fs::remove(install_.data() / "tactic_builder.json");
      const int code = run();
      const fs::path written = install_.data() / "tactic_builder.json";
      // Joins the console text to the record when there is one, so a single comparison covers
      // messages, ranking and reports.
      return std::make_pair(code, out_.str() + err_.str() + (fs::exists(written) ? dump_json(load_json_file(written)) : ""));
    };
    std::pair<int, std::string> one_by_one;
    {
      // Lasts for this block only; the second call to made() below runs after it has ended. The
      // result is declared outside the block so that it survives.
      const fmk::testing::ThreadShortage single_thread;
      one_by_one = made();
    }
    const auto side_by_side = made();
    EXPECT_EQ(side_by_side.first, one_by_one.first) << c.name;
    EXPECT_EQ(side_by_side.second, one_by_one.second) << c.name;
  }
}

TEST_F(TacticBuilder, TheAnalyticalModeReportsTheMissingCaWeight) {
  // run() would place --mode after the command name, so this test calls cli::main itself and has
  // to empty the streams by hand.
  out_.str("");
  err_.str("");
  ASSERT_EQ(cli::main({"--mode", "analytical", "tactic-builder", "--data-dir", data_.string(), "--formations",
                       catalogue_path().string()},
                      out_, err_),
            0)
      << err_.str();
  const Json r = result();
  EXPECT_EQ(r["analysis_mode"], "analytical");
  // The gap belongs to this mode; the same data gives an empty list in realism mode.
  EXPECT_EQ(r["data_gaps"],
            Json::array({"CA score contribution is unavailable because no evidence-backed weight is configured."}));
  const std::string md = read_file(install_.data() / "tactic_builder.md");
  EXPECT_NE(md.find("## Data gaps\n\n- CA score contribution is unavailable"), std::string::npos);
}

TEST_F(TacticBuilder, AnUnreadableHandoffIsReportedNotReplaced) {
  const fs::path handoff = data_ / "handoff" / "orrel_to_vantor.json";
  // Cut-off JSON: it cannot be parsed, so its items cannot be carried over either.
  atomic_write(handoff, "{\"items\": [");
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(read_file(handoff), "{\"items\": [");
  // The record is missing as well, so the handoff has to be read before the record is written;
  // otherwise a failed run would leave half of its output.
  EXPECT_FALSE(fs::exists(install_.data() / "tactic_builder.json"));
}

// A damaged succession file only leaves the SUCCESSION component unavailable, as a missing one does,
// but the console names it.
TEST_F(TacticBuilder, ADamagedSuccessionFileIsNamedOnTheConsole) {
  const fs::path file = data_ / "succession.json";
  write_json_file(file, Json{{"slots", Json::array({{{"slot", "GK"}, {"successor_readiness", "READY"}}})}});
  ASSERT_EQ(run(), 0) << out_.str();
  // An intact file must print nothing, or the warning below would prove little.
  EXPECT_EQ(err_.str(), "");
  // The first text is cut off. The other two are valid JSON of the wrong shape, a list at the top
  // and an object where "slots" should be a list, so checking that the file parses is not enough.
  for (const char* text : {"{\"slots\": [{\"slot\": \"GK\"", "[]", "{\"slots\": {\"GK\": \"READY\"}}"}) {
    SCOPED_TRACE(text);
    atomic_write(file, text);
    ASSERT_EQ(run(), 0) << out_.str();
    // Only the start is compared; the cause inside the brackets depends on the damage.
    EXPECT_EQ(err_.str().rfind("Warning: " + file.string() + " could not be read (", 0), 0u) << err_.str();
  }
}

TEST_F(TacticBuilder, AFailedFullTacticIsAnUnavailableEntry) {
  // Takes away a file that the full tactics need and the ranking does not, so the failure has to
  // stay within those entries.
  fs::remove(install_.root() / "config" / "vantor_engine_rules.json");
  ASSERT_EQ(run(), 0) << err_.str();
  const Json r = result();
  ASSERT_FALSE(r["full_tactics"].empty());
  for (const Json& t : r["full_tactics"]) {
    EXPECT_EQ(t["status"], "unavailable");
    // The entry stays in the list with its reason, so a reader sees that a tactic failed and does
    // not find it silently gone.
    EXPECT_EQ(t["reason"].get<std::string>().rfind("full tactic failed: ", 0), 0u) << t["reason"];
  }
  EXPECT_EQ(r["ranking"].size(), 2u);  // the rest of the record stands
}

TEST_F(TacticBuilder, ShippedDefaultsAreFoundUnderTheInstallRoot) {
  // Broken files of the same names in the working folder are not read.
  const fs::path cwd = install_ / "elsewhere";
  // Any lookup relative to the working folder would hit this text and fail to parse, which turns a
  // wrong path into a failed run.
  atomic_write(cwd / "config" / "formations.json", "{broken");
  atomic_write(cwd / "config" / "squad_position_fit.json", "{broken");
  // The working folder belongs to the whole process, so it is put back right after the call and
  // before the checks; later tests would otherwise start in the scratch folder.
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  out_.str("");
  err_.str("");
  const int code = cli::main({"tactic-builder", "--data-dir", data_.string()}, out_, err_);
  fs::current_path(before);
  EXPECT_EQ(code, 0) << err_.str();
  // One row for each shipped formation: the saved 4-3-3 is matched to one of them and adds no row
  // of its own.
  EXPECT_EQ(result()["ranking"].size(), load_json_file(install_.root() / "config" / "formations.json")["formations"].size());
}

TEST(CompareLineups, SamePlayerMovedThenSamePositionThenTheRestInOrder) {
  // Builds only best_xi, the part being compared. A null name gives a slot with no starter.
  auto report = [](std::vector<std::tuple<int, const char*, const char*>> slots) {
    Json best = Json::array();
    for (const auto& [n, pos, who] : slots)
      best.push_back({{"slot_number", n},
                      {"position", pos},
                      {"starter", who ? Json{{"player_id", who}, {"name", who}} : Json(nullptr)}});
    return Json{{"best_xi", best}};
  };
  // The pairs are set up so that each rule is used once: A stays put, B moves, C gives way to D at
  // the same position, E and F share neither player nor position, and the empty keeper's slot
  // faces G.
  const Json current = report({{1, "DC", "A"}, {2, "DC", "B"}, {3, "ST", "C"}, {4, "AMC", "E"}, {5, "GK", nullptr}});
  const Json candidate = report({{1, "DC", "A"}, {2, "DM", "B"}, {3, "ST", "D"}, {4, "MR", "F"}, {5, "ML", "G"}});
  auto change = [](int slot, const char* from_pos, const char* to_pos, const char* from, const char* to) {
    return Json{{"slot_number", slot}, {"from_position", from_pos}, {"to_position", to_pos},
                {"from_player", from}, {"to_player", to},   {"status", "template"}};
  };
  // A gives no entry because nothing changed, and the empty slot gives none because it has no
  // player to change from. B is paired with himself, so his move from DC to DM is not reported as
  // two swaps.
  EXPECT_EQ(_compare_lineups(current, candidate),
            Json::array({change(2, "DC", "DM", "B", "B"), change(3, "ST", "ST", "C", "D"),
                         change(4, "AMC", "MR", "E", "F")}));
}

// The full tactic's eleven for the next match puts a stand-in in each absent player's place, by the
// season's starts at the position first, never a keeper outfield nor an outfielder in goal, and the
// coach's call's own stand-in where it names one.
TEST(NextMatchXi, EachAbsentPlayerGivesWayToHisStandIn) {
  // The last argument is the team slot: 0 for the first team, 2 for the youth player, who should
  // be passed over while a first-team player is left.
  auto squad_player = [](int id, const char* name, std::vector<std::string> natural, int slot = 0) {
    return Json{{"player_id", id}, {"name", name}, {"natural_positions", natural}, {"team_slot", slot}};
  };
  // Keyed by the id as text, while player_id inside each record is a number; the absences and the
  // season's starts use the text form too.
  Json squad = Json::object();
  for (const Json& p : {squad_player(1, "Hurt Right-Back", {"DR"}), squad_player(2, "Left-Back", {"DL"}),
                        squad_player(3, "Left Winger", {"AML"}), squad_player(4, "Hurt Keeper", {"GK"}),
                        squad_player(5, "Second Keeper", {"GK"}), squad_player(6, "Youth Right-Back", {"DR"}, 2),
                        squad_player(7, "Striker", {"ST"})})
    squad[std::to_string(p["player_id"].get<int>())] = p;
  availability::Absences away;
  away.match_date = "2027-01-17";
  // Both return dates fall after the match date of 2027-01-17, so both players miss the match.
  for (const availability::Injury& i : {availability::Injury{"1", "Hurt Right-Back", "2027-02-09"},
                                        availability::Injury{"4", "Hurt Keeper", "2027-02-26"}}) {
    away.known.push_back(i);
    away.out.push_back(i);
  }
  const availability::Roster roster(away, {});
  // The left-back started at right-back this season; the winger never did.
  const availability::PositionStarts starts{{"2", {{"DR", 5}, {"DL", 9}}}, {"3", {{"AML", 12}}}};
  auto row = [](int id, const char* name, const char* position) {
    return Json{{"player_id", id}, {"player", name}, {"position", position}, {"ip_role", "Role"}, {"ip_fit", 70.0}};
  };
  // Tied to the absent player by absent_id. It names the winger, whom the season's starts would
  // not choose, so the source of the decision can be seen.
  const Json call_names_winger = Json::parse(
      R"([{"slot_number": 1, "absent_id": "1", "player_id": "3", "name": "Left Winger", "reason": "the coach's call"}])");
  // The squad report's list names the left-back for the right-back's place, where the call names the winger.
  const Json one_list = Json::parse(
      R"([{"slot_number": 2, "position": "DR", "player_id": 1, "name": "Hurt Right-Back",
           "stand_in": {"player_id": 2, "name": "Left-Back", "reason": "the squad report's"}}])");
  // ... but at another position in this shape: there it names nobody.
  const Json one_list_elsewhere = Json::parse(
      R"([{"slot_number": 2, "position": "WBR", "player_id": 1, "name": "Hurt Right-Back",
           "stand_in": {"player_id": 3, "name": "Left Winger", "reason": "the squad report's"}}])");
  struct Case {
    const char* name;
    Json xi;
    Json call;
    Json absent;  // the squad report's absent starters
    std::vector<std::string> players;
    std::string reason;  // of the first stand-in
  };
  // The first case picks the left-back for his 5 starts at DR. With him already in the eleven, the
  // second falls to the winger, because a player cannot fill two places. The last case passes a
  // list naming the right-back, but he is not in that eleven, so it changes nothing.
  const std::vector<Case> cases{
      {"the left-back who started at right-back, not the winger nor a youth player",
       Json::array({row(1, "Hurt Right-Back", "DR"), row(7, "Striker", "ST")}), Json::array(), Json::array(),
       {"Left-Back", "Striker"}, "started 5 league matches at right-back"},
      {"with the left-back in the eleven, a first-team player before the U19s' natural right-back",
       Json::array({row(1, "Hurt Right-Back", "DR"), row(2, "Left-Back", "DL")}), Json::array(), Json::array(),
       {"Left Winger", "Left-Back"}, "no league start at right-back this season; the best role fit left"},
      {"the keeper's place goes to the other keeper",
       Json::array({row(4, "Hurt Keeper", "GK"), row(1, "Hurt Right-Back", "DR")}), Json::array(), Json::array(),
       {"Second Keeper", "Left-Back"}, "a natural goalkeeper, no league start there this season"},
      {"the coach's call's own stand-in",
       Json::array({row(1, "Hurt Right-Back", "DR")}), call_names_winger, Json::array(), {"Left Winger"},
       "the coach's call"},
      {"the squad report's list before the coach's call",
       Json::array({row(1, "Hurt Right-Back", "DR")}), call_names_winger, one_list, {"Left-Back"},
       "the squad report's"},
      {"the list's man for another position is not taken here",
       Json::array({row(1, "Hurt Right-Back", "DR"), row(7, "Striker", "ST")}), Json::array(), one_list_elsewhere,
       {"Left-Back", "Striker"}, "started 5 league matches at right-back"},
      {"nobody missing: the eleven as it is",
       Json::array({row(2, "Left-Back", "DL"), row(7, "Striker", "ST")}), Json::array(), one_list,
       {"Left-Back", "Striker"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json got = next_match_xi(c.xi, squad, roster, starts, c.call, c.absent);
    std::vector<std::string> players;
    for (const Json& r : got) players.push_back(r["player"].get<std::string>());
    EXPECT_EQ(players, c.players);
    const Json& first = got[0];
    if (c.reason.empty()) {
      EXPECT_FALSE(first.contains("stands_in_for"));
      continue;
    }
    EXPECT_EQ(first["stand_in_reason"], c.reason);
    // The absent player's name is kept on the row, so a reader can still see whose place it is.
    EXPECT_EQ(first["stands_in_for"]["player"], c.xi[0]["player"]);
    // The absent player's return date and fits are his, not his stand-in's.
    EXPECT_FALSE(first.contains("ip_fit"));
    EXPECT_FALSE(first.contains("injured_until"));
  }
}

}  // namespace
}  // namespace fmk::squad
