/*
 * Tests how a team plan is built from player attributes: instructions come first, a playing style
 * is judged against them and applied, and mentality is read from the resulting rows, while roles
 * are chosen separately and full_tactic joins the parts. The code under test takes its
 * configuration from files below a scratch install, so a test changes behaviour by writing JSON
 * there before the call. Most expectations rest on unit means, the average of an attribute over a
 * group of slots such as the centre-backs. The fixture supplies five players whose means fall on
 * or near the thresholds used.
 */
#include "fm_kestry/squad/tactic_plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/squad/formation_fit.hpp"
#include "support/install.hpp"

namespace fmk::squad {
namespace {

using fmk::testing::ScratchInstall;
namespace fs = std::filesystem;

// Each row asks about one name and one family, so the false rows matter as much as the true ones:
// a plain Centre-Back must not count as covering, and a covering one must not count as stopping.
// Inside Forward belongs to the inverting family although its name lacks that word.
TEST(RoleFamily, KeywordsOfTheComparableName) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"Pressing Forward", "pressing", true},
      {"Kapatan Stoper (Covering Centre-Back)", "covering_cb", true},
      {"Covering Centre-Back", "stopping_cb", false},
      {"Centre-Back", "covering_cb", false},
      {"Inside Forward", "inverting", true},
      {"Inverted Wing-Back", "inverting", true},
      {"Wide Outlet Winger", "outlet", true},
      {"Holding Full-Back", "screening_holding", true},
      {"Dropping Defensive Midfielder", "dropping", true},
      {"Winger", "tracking", false},
  };
  for (const auto& [name, family, want] : cases) EXPECT_EQ(vantor_plan::_family(Json(name), family), want) << name;
  // The role name is valid here and only the family is unknown. It has to throw, because a plain
  // false would let a misspelt family in the configuration pass unnoticed.
  EXPECT_THROW(vantor_plan::_family(Json("Winger"), "wingers"), KeyError);
  // The table above uses eight families. The count pins the whole set, so adding or removing one
  // calls for a look at this test.
  EXPECT_EQ(vantor_plan::ROLE_FAMILIES().size(), 9u);
}

// A missing file gives the fallback; a damaged one is an error naming it, never read as missing.
TEST(PlanRead, MissingGivesTheFallbackDamagedNamesTheFile) {
  ScratchInstall install;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(install.root() / "bad.json") << "{";
  try {
    // The fallback is passed on purpose: getting an empty object back would mean the damage had
    // been treated as a missing file.
    vantor_plan::_read(install.root() / "bad.json", Json::object());
    // ADD_FAILURE records the failure without throwing, so reaching this line cannot be mistaken
    // for the expected ValueError.
    ADD_FAILURE() << "a damaged file was read";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
  }
  // With no fallback given, a missing file reads as null.
  EXPECT_EQ(vantor_plan::_read(install.root() / "missing.json"), nullptr);
  std::ofstream(install.root() / "good.json") << "[1]";
  EXPECT_EQ(vantor_plan::_read(install.root() / "good.json"), Json::array({1}));
}

TEST(VtFitCfg, EngineWeightsReplaceTheFormationFitsOwn) {
  ScratchInstall install;
  EXPECT_EQ(vantor_plan::_vt_fit_cfg(), Json::object());  // both files missing
  // The formation fit file brings weights of its own, so the next two writes can show when they
  // are kept and when they give way.
  write_json_file(install.root() / "config" / "orrel_formation_fit.json",
                  Json{{"position_familiarity", {{"natural", 1}}}, {"engine_attribute_weights", {{"a", 1}}}});
  write_json_file(install.root() / "config" / "vantor_engine_rules.json", Json{{"engine_attribute_weights", Json::object()}});
  EXPECT_EQ(vantor_plan::_vt_fit_cfg()["engine_attribute_weights"], Json({{"a", 1}}));  // an empty record replaces nothing
  write_json_file(install.root() / "config" / "vantor_engine_rules.json", Json{{"engine_attribute_weights", {{"b", 2}}}});
  // The engine's weights replace the whole record instead of being merged into it: {a: 1} overlaid
  // by {b: 2} gives {b: 2}, with no a left. The other keys of the formation fit file come through
  // unchanged.
  const Json cfg = vantor_plan::_vt_fit_cfg();
  EXPECT_EQ(cfg["engine_attribute_weights"], Json({{"b", 2}}));
  EXPECT_EQ(cfg["position_familiarity"], Json({{"natural", 1}}));
}

// ---- a small plan world: units, engine minimums and options of the test's own

class TacticPlan : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files rewritten or removed by one test do
  // not reach the next. Role data is copied from the source tree, while thresholds, units and
  // options are invented here to keep the expected numbers independent of the shipped
  // configuration.
  void SetUp() override {
    install_.copy_config({"kestry_role_attributes.json", "fm27_role_position_derivation.json"});
    // copy_file does not create directories, so the target folder has to exist first.
    fs::create_directories(install_.root() / "knowledge" / "fm27_core");
    fs::copy_file(fmk::testing::source_dir() / "knowledge" / "fm27_core" / "roles.json",
                  install_.root() / "knowledge" / "fm27_core" / "roles.json");
    write_json_file(config("orrel_formation_fit.json"),
                    Json{{"position_familiarity", {{"natural", 1.0}, {"accomplished", 0.9}, {"other", 0.5}}}});
    // The three units cover different ways of picking members: backs by IP position, front as the
    // two slots that come earliest in oop_depth_order, and mid by position without a phase or
    // label. The missing label makes the reports fall back to the unit's key.
    write_json_file(config("vantor_instruction_attribute_fit.json"),
                    Json{{"unit_definitions",
                          {{"backs", {{"phase", "IP"}, {"positions", {"DC"}}, {"label", "back line"}}},
                           {"front", {{"phase", "OOP"}, {"most_advanced", 2}, {"label", "front two"}}},
                           {"mid", {{"positions", {"MC"}}}}}},
                         {"oop_depth_order", {"ST", "AMC", "MC", "DC"}}});
    // The engine minimum is keyed as instruction:value. It serves as the condition for a candidate
    // that states no needs of its own, which the TacklingStyle rule relies on.
    engine_ = {{"instruction_minimums", {{"TacklingStyle:GetStuckIn", {{"backs", {{"tackling", 10}}}}}}},
               {"role_balance", {{"max_per_family", Json::object()}}}};
    write_json_file(config("vantor_engine_rules.json"), engine_);
    Json options = Json::array();
    // Each entry gives an instruction key, its default and its allowed values. The default must be
    // among the values, since a row reports the label of the default as well.
    for (const auto& [key, def, values] : std::vector<std::tuple<const char*, const char*, std::vector<const char*>>>{
             {"DefensiveLine", "Standard", {"MuchHigher", "Higher", "Standard", "Deeper"}},
             {"DefensiveLineBehaviour", "Balanced", {"Balanced", "StepUp", "DropOff"}},
             {"LineOfEngagement", "Mid", {"High", "Mid", "Low"}},
             {"PassingDirectness", "Balanced", {"Shorter", "Balanced", "MoreDirect"}},
             {"TriggerPress", "Balanced", {"Balanced", "MoreOften"}},
             {"Counter", "No", {"No", "Yes"}},
             {"Tempo", "Balanced", {"Lower", "Balanced", "Higher"}},
             {"TacklingStyle", "Balanced", {"Balanced", "GetStuckIn"}}}) {
      Json opts = Json::array();
      // Labels differ from keys by a fixed prefix, so an expectation can tell whether a text was
      // built from the label or from the raw key.
      for (const char* v : values) opts.push_back({{"key", v}, {"label", std::string("L-") + v}});
      options.push_back({{"key", key}, {"label", std::string("Label ") + key}, {"phase", "p"}, {"default", def},
                         {"options", opts}});
    }
    write_json_file(config("fm27_team_instruction_options.json"), Json{{"instructions", options}});
    // Two centre-backs (pace 14 and 12), a striker and a number ten (stamina 15 and 11, pace 12 and 13), one
    // midfielder.
    players_ = {{"1", person("DC", {{"pace", 14}, {"tackling", 12}})},
                {"2", person("DC", {{"pace", 12}, {"tackling", 12}})},
                {"3", person("ST", {{"stamina", 15}, {"pace", 12}})},
                {"4", person("AMC", {{"stamina", 11}, {"pace", 13}})},
                {"5", person("MC", {{"passing", 15}})}};
    // Slot number and player id run together from 1, so slot n is filled by player n of the map
    // above.
    int n = 0;
    for (const char* pos : {"DC", "DC", "ST", "AMC", "MC"}) {
      ++n;
      slots_.push_back({{"slot_number", n}, {"position", pos}, {"oop_position", pos}, {"player", "P"},
                        {"player_id", std::to_string(n)}, {"ip_role", nullptr}, {"oop_role", nullptr}});
    }
  }
  fs::path config(const char* name) const { return install_.root() / "config" / name; }
  // Takes only the attributes a test needs. Any other attribute is absent rather than zero, and a
  // mean over absent values is null, not a low number.
  static Json person(const char* position, Json attributes) {
    return {{"natural_positions", {position}}, {"accomplished_positions", Json::array()}, {"attributes", attributes}};
  }
  // Wraps a rule list in the smallest plan the tests need. Mentality turns to Positive when
  // DefensiveLine ends up at Higher and is Balanced otherwise. Styles are left out, so a test that
  // wants them adds the key itself.
  static Json plan(Json rules) {
    return {{"instructions", std::move(rules)},
            {"mentality",
             {{"front_foot_settings", {"DefensiveLine:Higher"}}, {"front_foot", "Positive"}, {"otherwise", "Balanced"},
              {"source", "m"}}},
            {"source", "plan"}};
  }

  ScratchInstall install_;
  // Kept as a member so that a test can alter one entry and write the file again. Changing the
  // member alone has no effect, because the code under test reads the file.
  Json engine_;
  Json players_ = Json::object();
  Json slots_ = Json::array();
};

// One rule for each kind of condition. Later rules may depend on earlier results through
// only_if_chosen and if_chosen, so the order of the array is part of the test.
TEST_F(TacticPlan, ConditionChecksDecideEachInstruction) {
  const Json rules = Json::array({
      {{"instruction", "DefensiveLine"}, {"try", {{{"value", "Higher"}, {"needs", {{"backs", {{"pace", 13}}}}}}}},
       {"source", "rule"}},
      {{"instruction", "LineOfEngagement"}, {"try", {{{"value", "High"}, {"needs", {{"front", {{"stamina", 14}}}}}}}}},
      {{"instruction", "PassingDirectness"}, {"try", {{{"value", "Shorter"}, {"needs", {{"mid", {{"passing", 12}}}}}}}}},
      {{"instruction", "TriggerPress"}, {"only_if_chosen", {{"LineOfEngagement", {"High"}}}},
       {"try", {{{"value", "MoreOften"}}}}},
      {{"instruction", "Counter"},
       {"try",
        {{{"value", "Yes"}, {"if_chosen", {{"DefensiveLine", {"Deeper"}}}}},
         {{"value", "Yes"}, {"needs", {{"front", {{"pace", 15}}}}}, {"source", "second"}}}},
       {"fallback_source", "default"}},
      {{"instruction", "Tempo"}, {"try", {{{"value", "Higher"}, {"needs", Json::object()}, {"source", "empty"}}}}},
      {{"instruction", "DefensiveLineBehaviour"},
       {"try", {{{"value", "DropOff"}, {"below", true}, {"needs", {{"backs", {{"pace", 14}}}}}}}}},
      {{"instruction", "TacklingStyle"}, {"try", {{{"value", "GetStuckIn"}}}}},
  });
  const Json cfg = plan(rules);
  // The means behind the expected rows are: backs pace (14 + 12) / 2 = 13.0 and tackling 12.0,
  // front stamina (15 + 11) / 2 = 13.0 and pace (12 + 13) / 2 = 12.5. The mid unit has a single
  // player, which is too few for a mean.
  const Json rows = team_instructions(slots_, players_, &cfg);
  struct Want {
    const char* instruction;
    const char* value;
    bool changed;
    const char* why;
    Json source;
    Json met;  // of the last check
  };
  // met has three states: true, false, and null when the squad gives no evidence. Both false and
  // null leave the game default, but the text differs, as LineOfEngagement and PassingDirectness
  // show. A need is met at equality, 13.0 against 13, while below asks for a mean under the limit,
  // 13.0 against 14. An empty needs object is met without evidence, unlike an absent one, which
  // falls back to the engine minimum.
  const std::vector<Want> want = {
      {"DefensiveLine", "Higher", true, "back line pace 13.0 (needs 13)", "rule", true},
      {"LineOfEngagement", "Mid", false, "L-High needs front two: stamina 14 (yours 13.0)", nullptr, false},
      {"PassingDirectness", "Balanced", false, "no squad evidence for a change; game default", nullptr, nullptr},
      {"Counter", "No", false, "L-Yes needs front two: pace 15 (yours 12.5)", "default", false},
      {"Tempo", "Higher", true, "", "empty", true},
      {"DefensiveLineBehaviour", "DropOff", true, "back line pace 13.0 (under 14)", nullptr, true},
      {"TacklingStyle", "GetStuckIn", true, "back line tackling 12.0 (needs 10)", nullptr, true},
  };
  ASSERT_EQ(rows.size(), want.size());  // TriggerPress is skipped: the line of engagement is not High
  for (size_t i = 0; i < want.size(); ++i) {
    const Json& r = rows[i];
    const Want& w = want[i];
    EXPECT_EQ(r["instruction"], w.instruction);
    EXPECT_EQ(r["value"], w.value) << w.instruction;
    EXPECT_EQ(r["value_label"], std::string("L-") + w.value);
    EXPECT_EQ(r["changed"], w.changed) << w.instruction;
    EXPECT_EQ(r["why"], w.why) << w.instruction;
    // The source comes from the candidate that was taken or from its rule. Counter's candidate
    // names one too, but it fails, so the rule's fallback_source is reported instead.
    EXPECT_EQ(r["source"], w.source) << w.instruction;
    EXPECT_EQ(r["checks"].back()["met"], w.met) << w.instruction;
    // from_style is added by apply_style, so rows straight from team_instructions must not carry
    // it.
    EXPECT_FALSE(r.contains("from_style"));
  }
  // Index 3 is Counter, because the skipped TriggerPress leaves no gap in the rows.
  EXPECT_EQ(rows[3]["checks"].size(), 1u);  // the candidate passed over by if_chosen is not recorded
  // A lone midfielder with passing 15 would meet the need of 12, yet means is null: one player
  // does not make a unit mean, and the decision stays open.
  EXPECT_EQ(rows[2]["checks"][0]["evidence"],
            Json::array({{{"unit", "mid"}, {"label", "mid"}, {"means", nullptr}, {"needs", {{"passing", 12}}}}}));
  EXPECT_EQ(rows[0]["label"], "Label DefensiveLine");
  EXPECT_EQ(rows[0]["default_label"], "L-Standard");

  // A unit that is not defined is a configuration error and throws, in contrast to a defined unit
  // without enough players, which only yields null.
  const Json unknown_unit = plan(Json::array({{{"instruction", "Tempo"},
                                               {"try", {{{"value", "Higher"}, {"needs", {{"wingers", {{"pace", 1}}}}}}}}}}));
  EXPECT_THROW(team_instructions(slots_, players_, &unknown_unit), KeyError);
}

// Units and depth order are passed in directly here, so this test does not depend on the unit
// definitions written by SetUp.
TEST_F(TacticPlan, UnitMembersAndMeans) {
  const Json units = {{"front", {{"phase", "OOP"}, {"most_advanced", 2}}}, {"backs", {{"positions", {"DC"}}}}};
  const Json depth = Json::array({"ST", "AMC", "MC", "DC"});
  // The depth order puts ST before AMC, so players 3 and 4 form the front two: stamina (15 + 11) /
  // 2 and pace (12 + 13) / 2.
  EXPECT_EQ(unit_means("front", {"stamina", "pace"}, slots_, players_, units, depth),
            Json({{"stamina", 13.0}, {"pace", 12.5}}));
  EXPECT_EQ(unit_means("backs", {"stamina"}, slots_, players_, units, depth), nullptr);  // no values
  // The last argument is the number of players the mean requires. Two centre-backs have a pace
  // value, so asking for three gives null rather than a mean of two.
  EXPECT_EQ(unit_means("backs", {"pace"}, slots_, players_, units, depth, 3), nullptr);  // two of three
  Json moved = slots_;
  // Only the OOP position changes. The unit is picked in that phase, so the centre-back with pace
  // 14 now joins the striker with 12, and the number ten drops out of the front two.
  moved[0]["oop_position"] = "ST";  // a centre-back who leads the press out of possession
  EXPECT_EQ(unit_means("front", {"pace"}, moved, players_, units, depth), Json({{"pace", 13.0}}));  // ST 14, ST 12
}

TEST_F(TacticPlan, StyleChoiceAndApplication) {
  // Seven judged settings of which three hold.
  Json preset_settings = {{"DefensiveLine", "Higher"},     {"TacklingStyle", "GetStuckIn"}, {"Tempo", "Higher"},
                          {"LineOfEngagement", "High"},    {"Counter", "Yes"},             {"PassingDirectness", "MoreDirect"},
                          {"TriggerPress", "MoreOften"},   {"DefensiveLineBehaviour", "StepUp"}};
  // Conditions for the preset's settings come from three places: these rules for DefensiveLine and
  // Counter, the engine minimum for TacklingStyle, and extra_needs below for the other five.
  Json cfg = plan(Json::array(
      {{{"instruction", "DefensiveLine"}, {"try", {{{"value", "Higher"}, {"needs", {{"backs", {{"pace", 13}}}}}}}}},
       {{"instruction", "Counter"}, {"try", {{{"value", "Yes"}, {"needs", {{"front", {{"pace", 15}}}}}}}}}}));
  cfg["styles"] = {
      {"min_fit_percent", 50},
      {"source", "styles"},
      {"presets", {{{"name", "Heavy"}, {"summary", "s"}, {"settings", preset_settings}}}},
      {"own_styles", {{{"name", "Wrong"}, {"when", {{"Counter", "Yes"}}}}, {{"name", "Mine"}, {"when", {{"DefensiveLine", "Higher"}}}}}},
      {"extra_needs",
       {{"Tempo:Higher", {{"backs", {{"tackling", 11}}}}},
        {"LineOfEngagement:High", {{"front", {{"stamina", 14}}}}},
        {"PassingDirectness:MoreDirect", {{"front", {{"pace", 20}}}}},
        {"TriggerPress:MoreOften", {{"front", {{"stamina", 20}}}}},
        {"DefensiveLineBehaviour:StepUp", {{"mid", {{"passing", 1}}}}}}}};  // one midfielder: undecidable
  const Json instructions = team_instructions(slots_, players_, &cfg);
  // DefensiveLine, TacklingStyle and Tempo hold; LineOfEngagement, Counter, PassingDirectness and
  // TriggerPress fail; the eighth cannot be judged and stays out of the division. That gives 3 / 7
  // = 42.9, rounded to 43, which is below the required 50.
  const Json fallback = playing_style(slots_, players_, instructions, &cfg);
  EXPECT_EQ(fallback["presets_checked"], Json::array({{{"name", "Heavy"}, {"fit_percent", 43}}}));
  // With no preset good enough, the own styles are matched against the chosen instructions. Wrong
  // asks for Counter at Yes, but Counter stayed at No, so the next entry is taken.
  EXPECT_EQ(fallback["name"], "Mine");
  EXPECT_EQ(fallback["preset"], nullptr);
  EXPECT_TRUE(fallback["changes"].empty());
  // An own style only names what the plan already does, so applying it must leave the values alone
  // and mark no row as coming from a style.
  const Json kept = apply_style(instructions, fallback);
  ASSERT_EQ(kept.size(), instructions.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]["value"], instructions[i]["value"]);
    EXPECT_EQ(kept[i]["from_style"], false);
  }

  // Lowering the limit to 40 lets the same 43 percent pass. The second preset has identical
  // settings and therefore ties on every figure.
  cfg["styles"]["min_fit_percent"] = 40;
  cfg["styles"]["presets"].push_back({{"name", "Same share later"}, {"settings", preset_settings}});
  const Json style = playing_style(slots_, players_, instructions, &cfg);
  EXPECT_EQ(style["preset"], "Heavy");  // equal share and carried: the earlier one
  EXPECT_EQ(style["fit_percent"], 43);
  EXPECT_EQ(style["settings_carried"], 3);
  EXPECT_EQ(style["settings_judged"], 7);
  EXPECT_EQ(style["settings_total"], 8);
  EXPECT_EQ(style["others"], Json::array({{{"name", "Same share later"}, {"fit_percent", 43}}}));
  std::map<std::string, Json> changes;
  for (const Json& c : style["changes"]) changes[c["instruction"]] = c;
  // The changes are the four judged settings that failed. The undecidable one is not among them,
  // since there is no evidence against it.
  ASSERT_EQ(changes.size(), 4u);
  // The plan's own value where it differs, else the game default.
  EXPECT_EQ(changes["Counter"]["value"], "No");
  EXPECT_EQ(changes["Counter"]["why"], "your XI is short of front two: pace 15 (yours 12.5)");
  EXPECT_EQ(changes["LineOfEngagement"]["value"], "Mid");
  const Json applied = apply_style(instructions, style);
  std::map<std::string, Json> rows;
  for (const Json& r : applied) rows[r["instruction"]] = r;
  // The reason is rewritten even though the plan had already chosen Higher, because the row now
  // belongs to the style.
  EXPECT_EQ(rows["DefensiveLine"]["why"], "part of the Heavy style");
  EXPECT_EQ(rows["DefensiveLine"]["from_style"], true);
  EXPECT_EQ(rows["Counter"]["value"], "No");
  EXPECT_EQ(rows["Counter"]["why"], "Heavy uses L-Yes; your XI is short of front two: pace 15 (yours 12.5)");
  EXPECT_EQ(rows["Counter"]["from_style"], false);
  // A change to the style is one the manager makes, counted and shown bold even when it is the game default.
  for (const auto& [key, change] : changes) {
    // The count comes first because operator[] on the map would insert an empty row for a missing
    // key.
    if (rows.count(key)) {
      EXPECT_EQ(rows[key]["changed"], true) << key;
    }
  }
  // Undecidable: neither judged nor a change, and the style still sets it.
  EXPECT_EQ(rows["DefensiveLineBehaviour"]["value"], "StepUp");
  EXPECT_EQ(rows["DefensiveLineBehaviour"]["why"], "part of the Heavy style");
  EXPECT_EQ(rows["DefensiveLineBehaviour"]["source"], "styles");
  EXPECT_EQ(rows["DefensiveLineBehaviour"]["changed"], true);
  EXPECT_FALSE(rows.count("TriggerPress") && rows["TriggerPress"]["from_style"] == true);

  // Mentality is read from the applied rows, so it has to run after apply_style to take account of
  // settings the style brought in or gave up.
  const Json mood = mentality(applied, &cfg);
  EXPECT_EQ(mood["value"], "Positive");
  EXPECT_EQ(mood["why"], "the XI can play front foot (Label DefensiveLine: L-Higher)");
}

// Uses the shipped presets but levels their settings, so that the shape is what separates one
// preset from another.
TEST_F(TacticPlan, StylesFollowTheWidthOfTheShape) {
  // The shipped presets: a wide style is never offered to a shape without wide players, nor a narrow one
  // to a shape built on them, whatever the settings would score.
  const Json shipped = load_json_file(fmk::testing::source_dir() / "config" / "orrel_tactic_plan.json");
  Json cfg = plan(Json::array());
  cfg["styles"] = shipped["styles"];
  // A limit of zero keeps the fit threshold from turning a preset down, which leaves the width
  // check as the reason for a refusal.
  cfg["styles"]["min_fit_percent"] = 0;
  cfg["styles"]["extra_needs"] = Json::object();
  for (Json& p : cfg["styles"]["presets"]) p["settings"] = {{"Tempo", "Higher"}};  // every preset the same fit
  engine_["instruction_minimums"]["Tempo:Higher"] = {{"backs", {{"pace", 10}}}};
  write_json_file(config("vantor_engine_rules.json"), engine_);
  struct Case {
    std::vector<const char*> shape;
    std::map<std::string, bool> offered;
  };
  // The first shape has nobody wide ahead of the full-backs, the second has a wide midfielder on
  // each side, and the third has two wide players on each side and no full-backs. Only the middle
  // one is open to both styles.
  const std::vector<Case> cases = {
      {{"GK", "DR", "DC", "DC", "DL", "DM", "MC", "MC", "AMC", "ST", "ST"}, {{"Wing Play", false}, {"Tiki-Taka", true}}},
      {{"GK", "DR", "DC", "DC", "DL", "MR", "MC", "MC", "ML", "ST", "ST"}, {{"Wing Play", true}, {"Tiki-Taka", true}}},
      {{"GK", "DC", "DC", "DC", "MR", "MC", "MC", "ML", "AMR", "AML", "ST"}, {{"Wing Play", true}, {"Tiki-Taka", false}}},
  };
  for (const Case& c : cases) {
    Json slots = Json::array();
    int n = 0;
    for (const char* pos : c.shape) {
      ++n;
      slots.push_back({{"slot_number", n}, {"position", pos}, {"oop_position", pos}, {"player", "P"},
                       {"player_id", n <= 2 ? std::to_string(n) : std::string()}, {"ip_role", nullptr}, {"oop_role", nullptr}});
    }
    const Json style = playing_style(slots, players_, Json::array(), &cfg);
    for (const Json& checked : style["presets_checked"]) {
      const auto want = c.offered.find(checked["name"].get<std::string>());
      // Presets without an expectation for this shape are skipped, so the shipped list may grow
      // without breaking the test.
      if (want == c.offered.end()) continue;
      // A preset refused for its shape carries a reason, and its fit is then reported as zero. The
      // sixth position is printed because it differs in all three shapes (DM, MR, MC) and so
      // identifies the failing case.
      EXPECT_EQ(!checked.contains("reason"), want->second) << checked.dump() << " " << c.shape[5];
      if (!want->second) {
        EXPECT_EQ(checked["fit_percent"], 0);
      }
    }
    const std::string chosen = style["name"].get<std::string>();
    // Being listed as refused is not enough: a refused preset must not end up as the chosen style
    // either. A name outside the expectations is accepted.
    EXPECT_TRUE(!c.offered.count(chosen) || c.offered.at(chosen)) << chosen;
  }
}

TEST_F(TacticPlan, RoleChoiceKeepsTheTemplateWithinItsMarginAndHoldsFamilyLimits) {
  Json attrs = Json::object();
  // The list is long because a player who lacks attributes a role weighs gets no fit, and the
  // margin check further down dereferences the fits of two midfield roles.
  for (const char* k : {"work_rate", "stamina", "aggression", "tackling", "acceleration", "anticipation", "teamwork",
                        "natural_fitness", "positioning", "decisions", "concentration", "marking", "strength", "passing",
                        "first_touch", "vision", "technique", "off_the_ball", "long_shots", "dribbling", "finishing",
                        "composure", "flair"})
    attrs[k] = 12;
  Json weak = attrs;
  weak["aggression"] = 1;  // his pressing fit is lower than his plain midfielder's
  Json players = {{"1", person("MC", attrs)}, {"2", person("MC", weak)}, {"3", person("MC", attrs)}};
  Json slots = Json::array();
  // Slots 1 to 3 start from a pressing template and slot 4 has no player. The template names carry
  // a prefix with the comparable name in brackets, and for a slot with a player the result holds
  // only the bracketed part.
  for (int i = 1; i <= 4; ++i)
    slots.push_back({{"slot_number", i}, {"position", "MC"}, {"oop_position", "MC"},
                     {"player_id", i == 4 ? Json(nullptr) : Json(std::to_string(i))},
                     {"ip_role", "Central Midfielder"},
                     {"oop_role", i == 4 ? "Yerel (Central Midfielder)" : "Yerel (Pressing Central Midfielder)"}});
  // Three pressing roles against a limit of two force exactly one change, made after the margin
  // has kept every template.
  engine_["role_balance"]["max_per_family"] = {{"pressing", 2}};
  write_json_file(config("vantor_engine_rules.json"), engine_);
  Json cfg = plan(Json::array());
  cfg["keep_template_within_percent"] = 1000;  // every template stays
  const Json rows = choose_roles(slots, players, &cfg);
  ASSERT_EQ(rows.size(), 4u);
  for (int i : {0, 2}) {
    EXPECT_EQ(rows[i]["oop_role"], "Pressing Central Midfielder") << i;
    EXPECT_FALSE(rows[i].contains("balance_note"));
  }
  // Of three pressing midfielders one moves: the one whose best other role loses least (here he gains).
  const Json& moved = rows[1];
  EXPECT_FALSE(vantor_plan::_family(moved["oop_role"], "pressing"));
  // The replacement has to be the first listed option outside the pressing family, and its fit
  // must be copied along with its name, or the row would show the fit of the role he left.
  for (const Json& o : moved["oop_options"])
    if (!vantor_plan::_family(o["role"], "pressing")) {
      EXPECT_EQ(moved["oop_role"], o["role"]);
      EXPECT_EQ(moved["oop_fit"], o["fit"]);
      break;
    }
  EXPECT_EQ(moved["balance_note"], "changed from a pressing role: FM27 Role Selection Feedback (too many)");
  // Without a player: the formation's role names, no fits, no options.
  EXPECT_EQ(rows[3]["oop_role"], "Yerel (Central Midfielder)");
  EXPECT_FALSE(rows[3].contains("oop_fit"));
  EXPECT_FALSE(rows[3].contains("ip_options"));

  // The margin: the template stays when the best role's gain is within keep percent of its fit.
  const RoleMap map = _role_maps(knowledge::role_records(), knowledge::role_attribute_profile());
  const Json fit_cfg = vantor_plan::_vt_fit_cfg();
  const double tmpl = *_role_fit(players["2"], *_fixed_role(map, "OOP", Json("Pressing Central Midfielder")), "MC", fit_cfg);
  const double best = *_role_fit(players["2"], *_fixed_role(map, "OOP", Json("Central Midfielder")), "MC", fit_cfg);
  // The gain has to be positive for the margin check to mean anything; at zero, the values just
  // above and just below it would be the same.
  ASSERT_GT(best, tmpl);
  // The gain is relative to the template's fit: with fits of 50 and 55 it would be 10 percent, so
  // a margin of 10.1 keeps the template and 9.9 gives it up. This also relies on no other MC role
  // scoring clearly higher than Central Midfielder for this player.
  const double exact = (best - tmpl) / tmpl * 100;
  // The family limit is lifted and a single slot is passed, so the margin alone decides the role.
  engine_["role_balance"]["max_per_family"] = Json::object();
  write_json_file(config("vantor_engine_rules.json"), engine_);
  cfg["keep_template_within_percent"] = exact * 1.01;
  EXPECT_EQ(choose_roles(Json::array({slots[1]}), players, &cfg)[0]["oop_role"], "Pressing Central Midfielder");
  cfg["keep_template_within_percent"] = exact * 0.99;
  EXPECT_NE(choose_roles(Json::array({slots[1]}), players, &cfg)[0]["oop_role"], "Pressing Central Midfielder");
  // An unknown family in the limits throws, the same rule that _family follows, instead of being
  // ignored as a limit that never applies.
  engine_["role_balance"]["max_per_family"] = {{"pressers", 1}};
  write_json_file(config("vantor_engine_rules.json"), engine_);
  EXPECT_THROW(choose_roles(slots, players, &cfg), KeyError);
}

// Runs the whole chain on a formation record, which names the player under starter and may leave a
// slot without one.
TEST_F(TacticPlan, FullTacticAssemblesTheEleven) {
  // A catalogue formation without an OOP shape: the OOP roles are judged at the IP positions.
  const Json formation = {
      {"id", "f"},
      {"name", "Shape"},
      {"category", "BEST NATURAL FIT"},
      {"slots",
       {{{"slot_number", 1}, {"position", "MC"}, {"oop_position", "unavailable"}, {"starter", "A"}, {"player_id", "1"},
         {"ip_role", "Central Midfielder"}, {"oop_role", "Central Midfielder"}},
        {{"slot_number", 2}, {"position", "ST"}, {"oop_position", "unavailable"}, {"starter", nullptr},
         {"player_id", nullptr}, {"ip_role", nullptr}, {"oop_role", nullptr}}}}};
  Json players = {{"1", person("MC", {{"passing", 12}})}};
  // The plan has neither rules nor styles, so nothing selects the higher line, mentality takes its
  // otherwise value and style is null.
  Json cfg = plan(Json::array());
  const Json t = full_tactic(formation, players, &cfg);
  EXPECT_EQ(t["formation"], "Shape");
  EXPECT_EQ(t["category"], "BEST NATURAL FIT");
  EXPECT_EQ(t["style"], nullptr);
  EXPECT_EQ(t["mentality"]["value"], "Balanced");
  EXPECT_EQ(t["status"], "starting point from player attributes; VANTOR reviews it after league matches");
  EXPECT_EQ(t["source"], "plan");
  ASSERT_EQ(t["xi"].size(), 2u);
  EXPECT_EQ(t["xi"][0]["oop_position"], "MC");
  EXPECT_FALSE(t["xi"][0].contains("ip_options"));
  // His attributes are incomplete for every profile: no fit, the template stays, no alternatives to list.
  EXPECT_EQ(t["xi"][0]["ip_role"], "Central Midfielder");
  // Passing alone does not cover any role profile. The fit is null rather than a score from the
  // one known attribute, and the list of alternatives is present but empty. The slot without a
  // player has no such key at all.
  EXPECT_EQ(t["xi"][0]["ip_fit"], nullptr);
  EXPECT_EQ(t["xi"][0]["ip_alternatives"], Json::array());
  EXPECT_FALSE(t["xi"][1].contains("ip_alternatives"));

  // The erase works on a copy, so the last check still runs with a complete plan and can fail only
  // because of the removed file.
  Json no_mentality = cfg;
  no_mentality.erase("mentality");
  EXPECT_THROW(full_tactic(formation, players, &no_mentality), KeyError);
  // Here the engine rules are required, whereas _vt_fit_cfg accepts their absence. The removal
  // comes last because the calls above need the file.
  fs::remove(config("vantor_engine_rules.json"));
  EXPECT_THROW(full_tactic(formation, players, &cfg), FileNotFoundError);
}

}  // namespace
}  // namespace fmk::squad
