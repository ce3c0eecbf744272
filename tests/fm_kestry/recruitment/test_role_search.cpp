/*
 * Checks the search for players who suit a role at a position, from rating one player to the
 * command that writes a report. Records made by the helpers become a table of text cells, whose
 * rows feed the role models; these give each player a quality from attributes and from metrics
 * compared with his peers. The search, the squad comparison and the best eleven build on that
 * quality, and the runner adds the choice of leagues, basis and source file. Models and tables are
 * cached across calls, so the tests that watch the caches compare pointers, clear the tables first
 * or take their hooks out again. Most thresholds are set low, so a handful of players is enough
 * for a pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "fm_kestry/cli/role_search_command.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/recruitment/value.hpp"
#include "fm_kestry/cli/dispatcher.hpp"
#include "fm_kestry/common/csv.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::recruitment {
namespace {

namespace fs = std::filesystem;

// Every attribute any role profile names, as column keys.
std::vector<std::string> all_attribute_keys() {
  // A plain vector keeps the keys in the order in which they are first met. The linear search for
  // duplicates is cheap for a list of this size.
  std::vector<std::string> keys;
  for (const Json& profile : knowledge::role_attribute_profile())
    for (const char* list : {"core", "supporting"})
      for (const Json& name : jget(profile, list)) {
        // Profiles use display names and tables use column keys, as "Off the Ball" and
        // off_the_ball.
        const std::string key = _attr_key(name.get<std::string>());
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      }
  return keys;
}

// A player record: every attribute at `level` unless overridden; cells become text as a CSV read gives them.
Json player(std::string id, std::string position, double minutes, int level, Json extra = Json::object()) {
  // The defaults keep a player ordinary: his club's reputation of 5000 equals the managed club's
  // in the search tests, and his contract has two years to run. A test then overrides only what it
  // is about.
  Json r = {{"player_id", id},     {"name", "P" + id}, {"club", "Club " + id}, {"position", position},
            {"minutes", minutes},  {"age", 25},        {"wage", 1000},         {"transfer_value", 1000000},
            {"contract_years", 2}, {"club_reputation", 5000}, {"league", "L1"}};
  // Attributes come before the extra values, so that an override such as finishing 18 replaces the
  // common level.
  for (const auto& key : all_attribute_keys()) r[key] = level;
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// The columns are the union of the keys in all records, in order of first appearance. A record
// that lacks one gets an empty cell, which the search treats as a missing value.
CompactTable table_of(const std::vector<Json>& records) {
  std::vector<std::string> columns;
  for (const Json& r : records)
    for (const auto& [k, v] : r.items())
      if (std::find(columns.begin(), columns.end(), k) == columns.end()) columns.push_back(k);
  CompactTable t(columns);
  for (const Json& r : records) {
    Json text = Json::object();
    for (const auto& c : columns) {
      const Json* v = jfind(r, c);
      // Text is kept as it is; sending it through value_text as well would be needless, since only
      // numbers and other kinds need a text form.
      text[c] = v ? (v->is_string() ? v->get<std::string>() : value_text(*v)) : std::string();
    }
    t.append_json_row(text);
  }
  return t;
}

// Starts from the installed parameters and fixes those the expected numbers depend on, so a change
// to the shipped values does not move them. The overrides come last and win. Three peers with 450
// minutes are enough for a percentile here.
Json test_params(Json overrides = Json::object()) {
  Json p = params();
  p["peer_min_minutes"] = 450;
  p["min_peers"] = 3;
  p["min_output_metrics"] = 2;
  p["shrinkage_k_90s"] = 5;
  p["key_attribute_count"] = 3;
  p["confidence_high_minutes"] = 1500;
  p["confidence_medium_minutes"] = 600;
  p["budget_tight_ratio"] = 0.8;
  p["starter_margin_points"] = 3.0;
  for (const auto& [k, v] : overrides.items()) p[k] = v;
  return p;
}

// ---- Role models ---------------------------------------------------------------------------------

TEST(RoleModel, ParsingEligibilityAndNumbers) {
  const Json p = test_params();
  // Commas, slashes and spaces all separate positions, and the sided codes DCL and DCR both come
  // down to DC.
  const struct {
    const char* text;
    std::set<std::string> codes;
  } positions[] = {{"DC, DM/ MC", {"DC", "DM", "MC"}}, {"DCL/DCR", {"DC"}}, {"", {}}, {"ST", {"ST"}}};
  for (const auto& c : positions) EXPECT_EQ(positions_of(std::string_view(c.text)), c.codes) << c.text;
  // A position nobody knows gives an empty list rather than an error.
  EXPECT_TRUE(eligible_roles("XX", &p).empty());
  const auto st = eligible_roles("ST", &p);
  EXPECT_NE(std::find(st.begin(), st.end(), "Poacher"), st.end());
  EXPECT_EQ(std::find(st.begin(), st.end(), "Winger"), st.end());
  // The pitch is listed from the front backwards, from striker to goalkeeper.
  EXPECT_EQ(pitch_positions(&p).front(), "ST");
  EXPECT_EQ(pitch_positions(&p).back(), "GK");
  EXPECT_EQ(_float(Json("1.5")), 1.5);
  // "nan" and "inf" are numbers to many parsers, but here they count as missing, just as "x" and
  // null do.
  for (const Json& bad : {Json("x"), Json(nullptr), Json("nan"), Json("inf")}) EXPECT_FALSE(_float(bad)) << bad;
  // The percentile is the share of the pool below the value plus half the share equal to it. For 2
  // in {1, 2, 2, 3}, one is below and two are equal: (1 + 2 / 2) / 4 = 50. A value alone in its
  // pool gets 50 for the same reason.
  EXPECT_EQ(_percentile(0.5, {1, 2, 3}), 0.0);
  EXPECT_EQ(_percentile(2.0, {2}), 50.0);
  EXPECT_EQ(_percentile(2.0, {1, 2, 2, 3}), 50.0);
  // Without a value, or without a pool, there is no percentile; zero would read as the worst
  // player.
  EXPECT_FALSE(_percentile(std::nullopt, {1}));
  EXPECT_FALSE(_percentile(1.0, {}));
  EXPECT_EQ(_confidence(std::nullopt, p), "LOW");
  // Both limits are inclusive: 1500 minutes is HIGH and 600 is MEDIUM, while 599 falls to LOW.
  // Unknown minutes also give LOW.
  EXPECT_EQ(_confidence(1500, p), "HIGH");
  EXPECT_EQ(_confidence(600, p), "MEDIUM");
  EXPECT_EQ(_confidence(599, p), "LOW");
}

// The shipped tables agree: the pitch lists every position that has role groups, and every
// in-possession role profile is eligible at some position of the pitch.
TEST(RoleModel, ShippedPitchAndGroupsCoverEveryInPossessionRole) {
  // Takes the shipped parameters rather than test_params, because the installed tables themselves
  // are under test.
  const Json p = params();
  const auto pitch = pitch_positions(&p);
  for (const auto& [code, groups] : p["ip_position_groups"].items())
    EXPECT_NE(std::find(pitch.begin(), pitch.end(), code), pitch.end()) << code;
  // Collects every role that is eligible at some position; a profile outside this set could never
  // be searched for.
  std::set<std::string> playable;
  for (const auto& code : pitch)
    for (const auto& role : eligible_roles(code, &p)) playable.insert(role);
  for (const Json& profile : knowledge::role_attribute_profile()) {
    // Profiles of another phase are left out, and the phase is compared without regard to case.
    if (casefold(jstr_or(profile, "phase", "")) != "ip") continue;
    EXPECT_TRUE(playable.count(profile["name_en"].get<std::string>())) << profile["name_en"];
  }
}

// Four strikers with enough minutes, one without, one midfielder: pools, base, shrinkage, percentile.
struct Universe {
  // Declared ahead of rows because members are initialised in order of declaration and the rows
  // are taken from this table.
  CompactTable table;
  Rows rows;
  explicit Universe(const std::vector<Json>& records) : table(table_of(records)), rows(rows_of(table)) {}
};

// The returned object is built in place, so no copy parts the rows from their table. Player 3
// stands exactly on the 450-minute limit and counts, and player 2 counts although ST is only one
// of his positions.
Universe strikers() {
  return Universe({player("1", "ST", 900, 14, {{"goals_per90", 0.2}, {"xg_per90", 0.3}}),
                   player("2", "ST/AML", 1800, 15, {{"goals_per90", 0.4}, {"xg_per90", 0.4}}),
                   player("3", "ST", 450, 16, {{"goals_per90", 0.6}, {"xg_per90", ""}}),
                   player("4", "ST", 2700, 17, {{"goals_per90", 0.8}, {"xg_per90", 0.5}}),
                   player("5", "ST", 100, 18, {{"goals_per90", 3.0}, {"xg_per90", 2.0}}),
                   player("6", "MC", 3000, 12, {{"goals_per90", 0.1}, {"xg_per90", 0.1}}),
                   player("7", "ST", 0, 10, {{"goals_per90", 0.5}, {"xg_per90", 0.5}})});
}

TEST(RoleModel, PoolsShrinkagePercentilesAndQuality) {
  const Universe u = strikers();
  // The position is given in lower case and is kept by the model as "ST".
  const RoleModel model("st", "Poacher", u.rows, test_params());
  EXPECT_EQ(model.position, "ST");
  ASSERT_NE(model.profile, nullptr);
  EXPECT_EQ(model.peer_count, 4u);  // 5 lacks minutes, 6 plays elsewhere, 7 has none
  ASSERT_GE(model.pools.size(), 2u);
  EXPECT_EQ(model.pools[0].metric, "goals_per90");
  // The base is the median of the peers' raw values; with an even number, the mean of the middle
  // two: (0.4 + 0.6) / 2.
  EXPECT_DOUBLE_EQ(*model.pools[0].base, 0.5);  // median of 0.2, 0.4, 0.6, 0.8
  EXPECT_DOUBLE_EQ(*model.pools[1].base, 0.4);  // 3 has no xg
  // Each metric has its own pool: player 3 has no xg value, so that pool is one smaller than the
  // peer count.
  EXPECT_EQ(model.pools[1].pool.size(), 3u);
  // Shrinkage: (v x exposure + base x k) / (exposure + k).
  EXPECT_DOUBLE_EQ(*model._shrink(0.2, 900, 0.5), (0.2 * 10 + 0.5 * 5) / 15);
  // With no exposure or no base there is nothing to weigh. In the case above, 900 minutes are 10
  // full matches, so 0.2 moves towards 0.5 and becomes (2 + 2.5) / 15 = 0.3.
  EXPECT_FALSE(model._shrink(0.2, 0, 0.5));
  EXPECT_FALSE(model._shrink(0.2, 900, std::nullopt));

  // Row 4 holds the highest shrunk goals and xg: 87.5 in a pool of four, 83.3 in three.
  const RoleModel::Numbers top = model.numbers(u.rows[3]);
  // Three of the four are below him and he counts half himself: 3.5 / 4 = 87.5. For xg it is 2.5 /
  // 3, rounded to 83.3.
  EXPECT_EQ(top.metrics[0].percentile, 87.5);
  EXPECT_EQ(top.metrics[1].percentile, 83.3);
  // Attributes run from 1 to 20, so level 17 is 16 steps out of 19 on a scale from 0 to 100.
  EXPECT_EQ(top.attribute_score, round_half_even(16.0 / 19 * 100, 2));
  ASSERT_TRUE(top.performance_score);
  // On the full basis both halves weigh the same, and the mean is rounded to one decimal.
  EXPECT_EQ(top.player_quality, round_half_even((*top.attribute_score + *top.performance_score) / 2, 1));

  // No minutes: no percentile, no performance, no quality; attributes still rated.
  const RoleModel::Numbers idle = model.numbers(u.rows[6]);
  // Row 7 does have goal and xg figures, but with zero minutes behind them they are not used.
  EXPECT_FALSE(idle.metrics[0].percentile);
  EXPECT_FALSE(idle.performance_score);
  EXPECT_FALSE(idle.player_quality);
  EXPECT_TRUE(idle.attribute_score);

  // A pool smaller than min_peers gives no percentile to anyone.
  const RoleModel strict("ST", "Poacher", u.rows, test_params({{"min_peers", 4}}));
  // The bar is applied to each metric's pool: goals has four values and just meets it, xg has
  // three and does not.
  EXPECT_TRUE(strict.numbers(u.rows[3]).metrics[0].percentile);
  EXPECT_FALSE(strict.numbers(u.rows[3]).metrics[1].percentile);

  // Lower is better mirrors the percentile.
  const RoleModel lower("ST", "Poacher", u.rows, test_params({{"lower_is_better_metrics", {"goals_per90"}}}));
  // Mirrored as 100 - 87.5: having the most of something unwanted puts him at the bottom.
  EXPECT_EQ(lower.numbers(u.rows[3]).metrics[0].percentile, 12.5);

  // Attribute-only: quality is the attribute score, never a performance score.
  const RoleModel attrs("ST", "Poacher", u.rows, test_params({{"attribute_only", true}}));
  // The same player without minutes who had no quality on the full basis has one here.
  const RoleModel::Numbers a = attrs.numbers(u.rows[6]);
  EXPECT_FALSE(a.performance_score);
  EXPECT_EQ(a.player_quality, a.attribute_score);
  const Json score = attrs.score(u.rows[3]);
  // The score shows the raw 0.8 per 90 and the size of the pool, not the shrunk value from which
  // the percentile is worked out.
  EXPECT_EQ(score["role_metrics"]["goals_per90"]["pool"], 4);
  EXPECT_EQ(score["role_metrics"]["goals_per90"]["per90"], 0.8);

  // A role with no profile and no metrics rates nothing.
  const RoleModel unknown("ST", "Nobody", u.rows, test_params());
  // An unknown role is no error in the model itself; it has nothing to rate by and leaves every
  // quality empty. The search, by contrast, refuses a role that is not eligible.
  EXPECT_EQ(unknown.profile, nullptr);
  EXPECT_TRUE(unknown.metrics.empty());
  EXPECT_FALSE(unknown.numbers(u.rows[3]).player_quality);
  EXPECT_TRUE(unknown.score(u.rows[3])["role_metrics"].empty());
}

// A model kept between searches is the one the same table, peers, role and parameters would build; any
// other of them, or a table loaded anew with other values at the same rows, gets a model of its own.
TEST(RoleModel, KeptModelsAreTakenOnlyForTheSameTablePeersAndParameters) {
  // Held by a shared pointer because shared_role_model takes the table in that form and keeps its
  // models for as long as the same table is asked for.
  auto table = std::make_shared<const CompactTable>(strikers().table);
  const Rows rows = rows_of(*table);
  const Json p = test_params();
  const auto kept = shared_role_model("ST", "Poacher", rows, p, table);
  // Equal pointers show that the model was taken from the cache; a second build would have an
  // address of its own.
  EXPECT_EQ(shared_role_model("ST", "Poacher", rows, p, table), kept);
  // The kept model must also hold the same numbers as one built directly from these rows.
  EXPECT_EQ(kept->pools[0].base, RoleModel("ST", "Poacher", rows, p).pools[0].base);

  // Only the peers are read: the same peers in another order, alone or beside players of other
  // positions or without minutes, and the position in another case, give the kept model.
  const Rows reordered(rows.rbegin(), rows.rend());
  // The row indices are one less than the player ids: these are players 4, 2, 1 and 3, all four
  // peers, in a mixed order.
  const Rows peers_only = {rows[3], rows[1], rows[0], rows[2]};  // 5 lacks minutes, 6 plays elsewhere, 7 has none
  struct Same {
    const char* name;
    const char* position;
    Rows rows;
  };
  for (const Same& c : {Same{"the rows in another order", "ST", reordered}, Same{"the peers alone", "ST", peers_only},
                        Same{"the position in lower case", "st", rows}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shared_role_model(c.position, "Poacher", c.rows, p, table), kept);
  }

  // Players 1, 2 and 3. Their pool still meets min_peers, so it is the changed set of peers that
  // calls for another model, not a lack of numbers.
  const Rows fewer(rows.begin(), rows.begin() + 3);  // a peer less
  struct Case {
    const char* name;
    Rows rows;
    Json p;
    const char* role;
  };
  // Each case changes one thing only. With the bar at 100 minutes, player 5 joins the peers
  // although the rows passed are the same.
  for (const Case& c : {Case{"fewer peers", fewer, p, "Poacher"}, Case{"other parameters", rows, test_params({{"min_peers", 4}}), "Poacher"},
                        Case{"a lower bar for peers", rows, test_params({{"peer_min_minutes", 100}}), "Poacher"},
                        Case{"another role", rows, p, "Advanced Forward"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(shared_role_model("ST", c.role, c.rows, c.p, table), kept);
  }
  // Without a table that keeps them, models are built afresh.
  EXPECT_NE(shared_role_model("ST", "Poacher", rows, p, nullptr), shared_role_model("ST", "Poacher", rows, p, nullptr));

  // The same rows of another table: goals doubled.
  std::vector<Json> doubled;
  for (const Json& r : {player("1", "ST", 900, 14, {{"goals_per90", 0.4}}), player("2", "ST/AML", 1800, 15, {{"goals_per90", 0.8}}),
                        player("3", "ST", 450, 16, {{"goals_per90", 1.2}}), player("4", "ST", 2700, 17, {{"goals_per90", 1.6}}),
                        player("5", "ST", 100, 18), player("6", "MC", 3000, 12), player("7", "ST", 0, 10)})
    doubled.push_back(r);
  // Gives up this test's hold on the first table before the second is made. The second may then be
  // placed at the same address, and a cache that went by address alone would return the old model.
  table.reset();
  auto other = std::make_shared<const CompactTable>(table_of(doubled));
  const auto fresh = shared_role_model("ST", "Poacher", rows_of(*other), p, other);
  // The doubled goals are 0.4, 0.8, 1.2 and 1.6, whose median is (0.8 + 1.2) / 2 = 1.0; the old
  // model would give 0.5.
  EXPECT_DOUBLE_EQ(*fresh->pools[0].base, 1.0);
}

// The search and its best eleven's slot at the same position ask for one model at once: the second
// request waits for the first one's build, over its own universe with the same peers. A build that
// fails gives its error to those waiting and is not kept.
TEST(RoleModel, ARequestForAModelBeingBuiltWaitsForThatBuild) {
  auto table = std::make_shared<const CompactTable>(strikers().table);
  const Rows rows = rows_of(*table);
  // All but the midfielder at index 5. The universe differs from rows, yet the peers are the same,
  // so both requests want one model.
  const Rows listing_st = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[6]};
  // Without this parameter the build throws KeyError, which gives the failing case.
  Json broken = test_params();
  broken.erase("shrinkage_k_90s");
  struct Case {
    const char* name;
    Json p;
    bool fails;
  };
  for (const Case& c : {Case{"a build", test_params(), false}, Case{"a failed build", broken, true}}) {
    SCOPED_TRACE(c.name);
    // Counted from the hook, which may run on either thread, hence atomic.
    std::atomic<int> builds = 0;
    std::promise<void> started, second_waits;
    // The build hook waits on this future until the second request reports that it is waiting.
    const std::shared_future<void> go = second_waits.get_future().share();
    // The first hook runs when a build starts, the second when a request finds a build under way
    // and waits. The first build announces itself and then stands still, so the two requests are
    // sure to overlap. A further build would return at once and show up in the count.
    fmk::testing::set_role_model_cache_hooks({[&] {
                                      if (builds++ > 0) return;
                                      started.set_value();
                                      go.wait();  // held until the second request waits
                                    },
                                    [&] { second_waits.set_value(); }});
    // Turns the KeyError into a null pointer, so that the results of both threads can be compared
    // in the failing case as well.
    auto request = [&](const Rows& universe) -> std::shared_ptr<const RoleModel> {
      try {
        return shared_role_model("ST", "Poacher", universe, c.p, table);
      } catch (const KeyError&) {
        return nullptr;
      }
    };
    // The async policy is needed: a deferred task would not start until first.get(), and the wait
    // on the next line would last for ever.
    auto first = std::async(std::launch::async, [&] { return request(rows); });
    started.get_future().wait();
    // Runs on this thread once the first build is known to have begun. If this request built a
    // model of its own instead of waiting, second_waits would stay unset and first.get() would
    // hang.
    const auto second = request(listing_st);
    const auto built = first.get();
    EXPECT_EQ(builds, 1);
    // One shared model, or null on both sides when the build failed and its error reached both.
    EXPECT_EQ(second, built);
    EXPECT_EQ(built == nullptr, c.fails);

    // Afterwards a kept model is taken as it is; a failed one is built again.
    fmk::testing::set_role_model_cache_hooks({[&] { ++builds; }, {}});
    // New hooks that only count and no longer block. The kept model needs no build, so the count
    // stays at 1; after a failure nothing was kept and this request builds again, to 2.
    EXPECT_EQ(request(rows), built);
    EXPECT_EQ(builds, c.fails ? 2 : 1);
  }
  // The hooks outlive the loop and refer to its local variables, so they must be gone before
  // another test builds a model.
  fmk::testing::set_role_model_cache_hooks({});
}

TEST(RoleModel, KeyAttributesOrderValueThenNameMissingLast) {
  // Poacher core: Finishing, Off the Ball, Anticipation, Composure, Acceleration.
  const Universe u(std::vector<Json>{player("1", "ST", 900, 10, {{"finishing", 18}, {"composure", 15}, {"anticipation", 15},
                                                {"off_the_ball", ""}})});
  // The count is raised to five so that the whole core list is shown, down to the attribute
  // without a value.
  const RoleModel model("ST", "Poacher", u.rows, test_params({{"key_attribute_count", 5}}));
  const Json keys = model.key_attributes(u.rows[0]);
  std::vector<std::string> names;
  for (const Json& k : keys) names.push_back(k["attribute"]);
  // Finishing leads with 18. Anticipation and Composure tie at 15 and go by name, Acceleration has
  // the common level of 10, and the missing one comes last instead of counting as zero.
  EXPECT_EQ(names, (std::vector<std::string>{"Finishing", "Anticipation", "Composure", "Acceleration", "Off the Ball"}));
  EXPECT_TRUE(keys[4]["value"].is_null());
  EXPECT_FALSE(model.numbers(u.rows[0]).attribute_score);  // a listed attribute is missing
}

// ---- Budget and squad impact ---------------------------------------------------------------------

TEST(RoleSearchBudget, FitTable) {
  const double factor = *euro_factor(Json::object());  // the installed factor
  // The fee in euros uses the ratio of the two budget figures: 2e6 / 1e6 = 2 turns 500000 into
  // 1000000 in the first case, and -5 / -5 gives 1. A budget of zero or none gives no ratio, and
  // the installed factor is used. Against a budget of 1e6, 810000 is 0.81 and TIGHT, 800000 is
  // exactly 0.8 and still FITS, and the full 1000000 is TIGHT, not EXCEEDS.
  const struct {
    const char* name;
    Json context;
    Json row;
    Json fee;
    const char* fit;
    const char* transfer;
    const char* wage;
  } cases[] = {
      {"fits", {{"transfer_budget", 1e6}, {"transfer_budget_eur", 2e6}, {"wage_budget_remaining_eur", 1e4}},
       {{"transfer_value", 500000}, {"wage", 1000}}, 1000000.0, "FITS", "evaluable", "evaluable"},
      {"tight above the ratio", {{"transfer_budget", 1e6}, {"transfer_budget_eur", 1e6}, {"wage_budget_remaining_eur", 1e4}},
       {{"transfer_value", 810000}, {"wage", 1000}}, 810000.0, "TIGHT", "evaluable", "evaluable"},
      {"ratio equal to tight is not tight",
       {{"transfer_budget", 1e6}, {"transfer_budget_eur", 1e6}, {"wage_budget_remaining_eur", 1e4}},
       {{"transfer_value", 800000}, {"wage", 1000}}, 800000.0, "FITS", "evaluable", "evaluable"},
      {"ratio 1 is not exceeds", {{"transfer_budget", 1e6}, {"transfer_budget_eur", 1e6}, {"wage_budget_remaining_eur", 1e4}},
       {{"transfer_value", 1000000}, {"wage", 1000}}, 1000000.0, "TIGHT", "evaluable", "evaluable"},
      // A fit is claimed only when every check was evaluated: without the wage room it is unknown.
      {"fee fits, wage not evaluated", {{"transfer_budget", 1e6}, {"transfer_budget_eur", 1e6}},
       {{"transfer_value", 500000}, {"wage", 1000}}, 500000.0, "not_evaluable", "evaluable", "not_evaluable"},
      {"wage fits, no fee", {{"wage_budget_remaining_eur", 1e4}}, {{"wage", 1000}}, nullptr, "not_evaluable",
       "not_evaluable", "evaluable"},
      {"negative budget", {{"transfer_budget", -5}, {"transfer_budget_eur", -5}, {"wage_budget_remaining_eur", 1e4}},
       {{"transfer_value", 100}, {"wage", 100}}, round_half_even(100 * 1.0, 0), "EXCEEDS", "budget_used_up", "evaluable"},
      {"zero budget is used up", {{"transfer_budget", 0}, {"transfer_budget_eur", 0}},
       {{"transfer_value", 100}}, round_half_even(100 * factor, 0), "EXCEEDS", "budget_used_up", "not_evaluable"},
      {"no wage room", {{"wage_budget_remaining_eur", 0}}, {{"wage", 100}}, nullptr, "EXCEEDS", "not_evaluable",
       "budget_used_up"},
      {"zero wage on zero room", {{"wage_budget_remaining_eur", 0}}, {{"wage", 0}}, nullptr, "not_evaluable",
       "not_evaluable", "fits"},
      {"missing budget", Json::object(), {{"transfer_value", 100}, {"wage", 100}}, round_half_even(100 * factor, 0),
       "not_evaluable", "not_evaluable", "not_evaluable"},
      {"no value", {{"transfer_budget", 1e6}, {"transfer_budget_eur", 1e6}}, {{"wage", 1}}, nullptr, "not_evaluable",
       "not_evaluable", "not_evaluable"},
  };
  const Json p = test_params();
  for (const auto& c : cases) {
    // The row has only the columns its case names, so a wage or value left out really is missing.
    const Universe u(std::vector<Json>{c.row});
    const Json fit = _budget(u.rows[0], c.context, p);
    EXPECT_EQ(fit["fee_eur"], c.fee) << c.name;
    EXPECT_EQ(fit["financial_fit"], c.fit) << c.name;
    EXPECT_EQ(fit["checks"]["transfer"]["status"], c.transfer) << c.name;
    EXPECT_EQ(fit["checks"]["wage"]["status"], c.wage) << c.name;
    if (std::string(c.transfer) == "budget_used_up") {
      // A share of a budget that is zero or negative would mean nothing, so none is given.
      EXPECT_TRUE(fit["checks"]["transfer"]["ratio"].is_null());
    }
    // What the search filters on is the record's fee and fit.
    const auto [fee, fit_only] = _fee_and_fit(u.rows[0], c.context, p);
    // The search filters through this shorter path and the report shows the full record. If the
    // two disagreed, a player could be filtered on a fee or fit that his own record contradicts.
    EXPECT_EQ(fee ? Json(*fee) : Json(nullptr), c.fee) << c.name;
    EXPECT_EQ(fit_only, c.fit) << c.name;
  }
}

TEST(RoleSearchBudget, SquadImpactTable) {
  auto inc = [](const char* name, Json q) { return Json{{"name", name}, {"player_quality", q}}; };
  const std::vector<Json> three = {inc("A", 80.0), inc("B", 70.0), inc("C", 60.0)};
  // Against 80, 70 and 60 with a margin of 3: 83 - 80 = 3 is just enough to start, 75 beats the
  // second man and is rotation, 65 does not and is depth. With a single rated incumbent there is
  // no second to fall behind, so even a quality of 20 is rotation.
  const struct {
    const char* name;
    std::optional<double> quality;
    std::vector<Json> incumbents;
    const char* cls;
    Json best;
    Json margin;
  } cases[] = {
      {"no incumbents", 90.0, {}, "NO_INCUMBENT", nullptr, nullptr},
      {"unrated incumbents", 90.0, {inc("U", nullptr)}, "NOT_EVALUABLE", nullptr, nullptr},
      {"unrated candidate", std::nullopt, three, "NOT_EVALUABLE", "A", nullptr},
      {"starter by the margin", 83.0, three, "WOULD_START", "A", 3.0},
      {"between first and second", 75.0, three, "ROTATION", "A", -5.0},
      {"below the second", 65.0, three, "DEPTH", "A", -15.0},
      {"one rated far better", 20.0, {inc("U", nullptr), inc("A", 80.0)}, "ROTATION", "A", -60.0},
  };
  for (const auto& c : cases) {
    const Json impact = squad_impact(c.quality, c.incumbents, test_params());
    EXPECT_EQ(impact["class"], c.cls) << c.name;
    EXPECT_EQ(impact["best_incumbent"], c.best) << c.name;
    EXPECT_EQ(impact["margin"], c.margin) << c.name;
    // The figure is left out whenever the comparison was not made. An unrated candidate still
    // learns who the best incumbent is, but gets neither his quality nor a margin.
    EXPECT_EQ(impact.contains("best_incumbent_quality"), std::string(c.cls) != "NO_INCUMBENT" &&
                                                             std::string(c.cls) != "NOT_EVALUABLE")
        << c.name;
  }
}

// ---- Best eleven -----------------------------------------------------------------------------------

Json slot_json(int number, Json codes, const char* role) {
  // Each code is wrapped in an object of its own, as the tactic's slots hold them.
  Json list = Json::array();
  for (const Json& c : codes) list.push_back({{"code", c}});
  return {{"slot_number", number}, {"in_possession_position_codes", list}, {"ip_role_name", role}};
}

// Three of the five slots can be used: the fourth has an unknown position code and the last has no
// role. The first names its role inside brackets, from which Poacher has to be read.
const Json kTactic = {{"name", "T"},
                      {"slots",
                       {slot_json(0, {"ST"}, "Santrfor (Poacher)"), slot_json(1, {"AML"}, "Winger"),
                        slot_json(2, {"MC"}, "Central Midfielder"), slot_json(3, {"UNKNOWN_5"}, "Winger"),
                        slot_json(4, {"DC"}, "")}}};

// The best total over every way of putting players into slots (each at most once).
double exhaustive(XiModel& xi, const Rows& players) {
  // Starts at 0, the worth of an eleven with every slot empty, so no result can be lower.
  double best = 0;
  std::vector<char> used(players.size(), 0);
  // A std::function, because the lambda has to call itself. It settles one slot per level and
  // carries the total so far.
  std::function<void(size_t, double)> go = [&](size_t slot, double total) {
    if (slot == xi.slots.size()) {
      best = std::max(best, total);
      return;
    }
    // Leaves this slot empty. Without this branch, a squad that cannot fill a slot would never
    // reach the end of the recursion.
    go(slot + 1, total);
    for (size_t j = 0; j < players.size(); ++j) {
      if (used[j]) continue;
      // No weight means the player cannot be used in this slot, which is not the same as a weight
      // of zero.
      const auto w = xi.weight(slot, players[j]);
      if (!w) continue;
      // Marked for the deeper slots only and released right after, so that the next way of filling
      // this slot finds him free.
      used[j] = 1;
      go(slot + 1, total + *w);
      used[j] = 0;
    }
  };
  go(0, 0.0);
  return best;
}

TEST(RoleSearchXi, GainsMatchAnExhaustiveSearch) {
  // The best eleven below therefore has slot 0 for ST, 1 for AML and 2 for MC.
  EXPECT_EQ(tactic_slots(kTactic).size(), 3u);  // the UNKNOWN code and the empty role drop out
  const struct {
    const char* name;
    std::vector<Json> squad;
    Json candidate;
    bool placed;
    Json replaces;
  } cases[] = {
      {"placed over the incumbent", {player("1", "ST", 900, 12), player("2", "AML", 900, 12), player("3", "MC", 900, 12)},
       player("9", "ST", 900, 17), true, "P1"},
      {"not good enough", {player("1", "ST", 900, 16), player("2", "AML", 900, 12)}, player("9", "ST", 900, 10), false,
       nullptr},
      {"lists no slot position", {player("1", "ST", 900, 12)}, player("9", "DC", 900, 20), false, nullptr},
      {"fills an empty slot", {player("1", "ST", 900, 12)}, player("9", "MC", 900, 11), true, nullptr},
      {"pushes a versatile player to another slot",
       {player("1", "ST/AML", 900, 15), player("2", "AML", 900, 10), player("3", "MC", 900, 12)},
       player("9", "ST", 900, 18), true, "P1"},
  };
  // Attributes alone give the quality, since these records have no metrics and their squads are
  // too small for percentile pools.
  Json p = test_params({{"attribute_only", true}});
  for (const auto& c : cases) {
    std::vector<Json> records = c.squad;
    records.push_back(c.candidate);
    const Universe u(records);
    // The candidate was added last, so all rows but the last are the squad. The models still see
    // the whole universe, the candidate included.
    Rows squad(u.rows.begin(), u.rows.end() - 1);
    const PlayerRow& cand = u.rows.back();
    XiModel xi(tactic_slots(kTactic), squad, u.rows, p);
    EXPECT_EQ(xi.baseline["total"], round_half_even(exhaustive(xi, squad), 1)) << c.name;
    // Taken after the baseline, so that the count shows only the work done by gain.
    const size_t solves = xi.solves;
    const Json gain = xi.gain(cand);
    EXPECT_EQ(gain["would_start_in_xi"], c.placed) << c.name;
    EXPECT_EQ(gain["replaces"], c.replaces) << c.name;
    Rows with = squad;
    with.push_back(cand);
    // Follows the rounding of the reported figures: the new total is rounded to one decimal before
    // the rounded baseline is taken off, and the difference is rounded again. Rounding only once
    // at the end could differ by 0.1.
    const double expected = round_half_even(round_half_even(exhaustive(xi, with), 1) - xi.baseline["total"].get<double>(), 1);
    if (c.placed) {
      EXPECT_EQ(gain["xi_gain"], expected) << c.name;
      EXPECT_GT(gain["xi_gain"].get<double>(), 0.0) << c.name;
      EXPECT_TRUE(gain.contains("slot_role")) << c.name;
    } else {
      // A candidate who is not placed gains exactly zero and names no slot; he can never make the
      // eleven worse, since he may be left out.
      EXPECT_EQ(gain["xi_gain"], 0.0) << c.name;
      EXPECT_FALSE(gain.contains("slot_role")) << c.name;
    }
    if (std::string(c.name) == "lists no slot position") {
      // The only DC slot has no role and was dropped, so there is no slot for him and the answer
      // needs no new solution.
      EXPECT_EQ(xi.solves, solves) << "no solve";
    }
    if (std::string(c.name) == "fills an empty slot") {
      // Nobody in the squad could play there, so the gain is his whole weight in slot 2, the MC
      // slot.
      EXPECT_EQ(gain["xi_gain"], round_half_even(*xi.weight(2, cand), 1));
    }
  }
}

// ---- Search ----------------------------------------------------------------------------------------

SearchRequest poacher_search(const Rows& universe, const Json& ctx, const Json& p) {
  // The request holds pointers to the universe, context and parameters, so the caller must keep
  // them alive until the search is done.
  SearchRequest request;
  request.position = "ST";
  request.role = "Poacher";
  request.context = &ctx;
  request.universe = &universe;
  request.p = &p;
  return request;
}

// A lean report is the full report but for its results, which hold only what the search modes read;
// each result's full record, built on demand, is the full report's.
void expect_lean_matches(const LeanReport& lean, const Json& full, const std::string& name) {
  // Copies, because the results are erased before the comparison and are still needed below.
  Json rest = lean.report;
  Json full_rest = full;
  rest.erase("results");
  full_rest.erase("results");
  // Comparing the dumped text also compares the order of the keys, which is what ends up in the
  // written file.
  EXPECT_EQ(rest.dump(), full_rest.dump()) << name;
  const Json& results = lean.report["results"];
  ASSERT_EQ(results.size(), full["results"].size()) << name;
  for (size_t i = 0; i < results.size(); ++i) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : results[i].items()) {
      keys.push_back(key);
      EXPECT_EQ(value, full["results"][i][key]) << name << " " << key;
    }
    // Exactly these four keys in this order: an extra one would mean that a lean result carries
    // more than it should.
    EXPECT_EQ(keys, (std::vector<std::string>{"player_id", "name", "player_quality", "attributes"})) << name;
    EXPECT_EQ(lean.record(i).dump(), full["results"][i].dump()) << name << " record " << i;
  }
  // One past the last index gives null instead of an error.
  EXPECT_TRUE(lean.record(results.size()).is_null()) << name;
}

TEST(RoleSearch, FiltersHidingAndRanking) {
  // Both budget figures are equal, so values and fees in euros are the same number here.
  const Json ctx = {{"managed_club_name", "Ours"},
                    {"managed_club_reputation", 5000},
                    {"transfer_budget", 1e7},
                    {"transfer_budget_eur", 1e7},
                    {"wage_budget_remaining_eur", 1e5}};
  // Each record has a trait that some case needs. d has neither age nor club, e plays for a far
  // bigger club, f for a somewhat bigger one, g is already ours and h plays elsewhere on the
  // pitch. That leaves a, b, c, d and f to be listed, and e to be hidden.
  std::vector<Json> records = {
      player("a", "ST", 1600, 15, {{"age", 19}, {"goals_per90", 0.5}, {"xg_per90", 0.4}, {"contract_years", 0.5}}),
      player("b", "ST", 900, 14, {{"age", 30}, {"goals_per90", 0.7}, {"xg_per90", 0.6}, {"finishing", 20}}),
      player("c", "ST", 500, 16, {{"age", 24}, {"goals_per90", 0.2}, {"xg_per90", 0.3}, {"contract_years", 0.6},
                                  {"transfer_value", 12000000}}),
      player("d", "ST", 2000, 13, {{"age", ""}, {"goals_per90", 0.4}, {"xg_per90", 0.5}, {"club", ""}}),
      player("e", "ST", 1000, 17, {{"club_reputation", 9000}, {"goals_per90", 0.9}, {"xg_per90", 0.8}}),
      player("f", "ST", 1200, 12, {{"club_reputation", 6000}, {"goals_per90", 0.3}, {"xg_per90", 0.2}}),
      player("g", "ST", 1000, 19, {{"club", "Ours"}, {"goals_per90", 0.6}, {"xg_per90", 0.6}}),
      player("h", "MC", 2000, 19, {{"goals_per90", 0.1}, {"xg_per90", 0.1}}),
  };
  const Universe u(records);
  const Json realism = knowledge::load_config("kestry_realism.json");
  const Json p = test_params();
  struct Case {
    const char* name;
    // Changes a request that is otherwise the plain Poacher search.
    std::function<void(SearchRequest&)> set;
    std::vector<std::string> ids;
    long long filtered_out;
    Json left_out;
  };
  // Counts by cause for four of the filters. Age, contract and money do not appear here, so those
  // cases expect zeros although filtered_out goes up.
  const Json zero = {{"attribute", 0}, {"metric", 0}, {"minutes", 0}, {"missing_value", 0}};
  // Ages of exactly 25 pass both bounds, while d without an age fails either. In the six-month
  // case, a's 0.5 years pass and c's 0.6 do not, and d passes because he has no club. An empty
  // minimum for finishing leaves nobody out by itself; the six losses there come from the
  // attribute no row has.
  const Case cases[] = {
      {"default ranks by quality", [](SearchRequest&) {}, {"b", "a", "d", "c", "f"}, 0, zero},
      {"age bounds drop missing ages", [](SearchRequest& r) { r.filters.age_max = 25; }, {"a", "c", "f"}, 2, zero},
      {"age minimum", [](SearchRequest& r) { r.filters.age_min = 25; }, {"b", "f"}, 3, zero},
      {"contract 6m", [](SearchRequest& r) { r.filters.contract = "6m"; }, {"a", "d"}, 4, zero},
      {"free agents", [](SearchRequest& r) { r.filters.contract = "free"; }, {"d"}, 5, zero},
      {"minutes", [](SearchRequest& r) { r.filters.min_minutes = 1000; }, {"a", "d", "f"}, 2,
       {{"attribute", 0}, {"metric", 0}, {"minutes", 2}, {"missing_value", 0}}},
      {"attribute minimum by display name", [](SearchRequest& r) { r.filters.attribute_min = {{"Finishing", 15}}; },
       {"b", "a", "c"}, 2, {{"attribute", 2}, {"metric", 0}, {"minutes", 0}, {"missing_value", 0}}},
      {"attribute the rows lack", [](SearchRequest& r) { r.filters.attribute_min = {{"Nonexistent", 1}, {"finishing", ""}}; },
       {}, 6, {{"attribute", 0}, {"metric", 0}, {"minutes", 0}, {"missing_value", 6}}},
      {"metric minimum", [](SearchRequest& r) { r.filters.metric_min_pct = {{"goals_per90", 50}, {"assists", 10}}; },
       {"b", "a"}, 3, {{"attribute", 0}, {"metric", 3}, {"minutes", 0}, {"missing_value", 0}}},
      {"metric minimum ignored on attributes",
       [](SearchRequest& r) {
         // On the attribute basis no percentiles are worked out, so a minimum of 99 must not empty
         // the list.
         r.attribute_only = true;
         r.filters.metric_min_pct = {{"goals_per90", 99}};
       },
       {"c", "a", "b", "d", "f"}, 0, zero},
      {"maximum fee", [](SearchRequest& r) { r.filters.max_fee_eur = 2e6; }, {"b", "a", "d", "f"}, 1, zero},
      {"within budget", [](SearchRequest& r) { r.filters.within_budget_only = true; }, {"b", "a", "d", "f"}, 1, zero},
      {"hide unlikely", [](SearchRequest& r) { r.filters.hide_unlikely = true; }, {"b", "a", "d", "c"}, 0, zero},
      {"sort by age, missing last", [](SearchRequest& r) { r.filters.sort = "age"; }, {"a", "c", "f", "b", "d"}, 0, zero},
      {"sort by fee", [](SearchRequest& r) { r.filters.sort = "fee_eur"; }, {"a", "b", "d", "f", "c"}, 0, zero},
      {"sort by an attribute outside the profile",
       [](SearchRequest& r) { r.filters.sort = "attr:Passing"; }, {"c", "a", "b", "d", "f"}, 0, zero},
      {"sort by xi gain without a tactic", [](SearchRequest& r) { r.filters.sort = "xi_gain"; },
       {"a", "b", "c", "d", "f"}, 0, zero},
  };
  for (const Case& c : cases) {
    // A new request for every case, so that no filter carries over to the next.
    SearchRequest request = poacher_search(u.rows, ctx, p);
    request.realism_cfg = &realism;
    c.set(request);
    const Json report = search(u.rows, request);
    std::vector<std::string> ids;
    for (const Json& r : report["results"]) ids.push_back(r["player_id"]);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(report["filtered_out"], c.filtered_out) << c.name;
    EXPECT_EQ(report["filters"]["left_out"], c.left_out) << c.name;
    // e, whose club is far bigger, is hidden unless a filter removed him first.
    EXPECT_EQ(report["hidden_unrealistic"], report["filtered_out"].get<long long>() > 3 ? 0 : 1) << c.name;
    // The candidate count is what is left after filtering and hiding, the same as the number of
    // results.
    EXPECT_EQ(report["candidates"], ids.size()) << c.name;
    EXPECT_EQ(report["hidden_unlikely"], request.filters.hide_unlikely ? 1 : 0) << c.name;  // f
    EXPECT_EQ(report["incumbents"].size(), 1u) << c.name;  // g, never a candidate
    // Run for every case, so the lean form has to keep the same filters, order and counts as the
    // full one.
    expect_lean_matches(search_lean(u.rows, request), report, c.name);
  }
  // The universe and parameters are set but no context or tactic, which the last search below also
  // runs without.
  SearchRequest bad;
  bad.position = "ST";
  bad.role = "Winger";
  bad.universe = &u.rows;
  bad.p = &p;
  try {
    search(u.rows, bad);
    // Reached only if nothing was thrown; it ends the test at once.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Role 'Winger' is not eligible for ST. Valid roles: ", 0), 0u) << e.what();
  }
  SearchRequest unknown_sort = bad;
  unknown_sort.role = "Poacher";
  // A sort key that is not known falls back to player_quality, and the report names the one really
  // used.
  unknown_sort.filters.sort = "rating";
  unknown_sort.filters.metric_min_pct = {{"goals_per90", 10}};
  unknown_sort.attribute_only = true;
  const Json r = search(u.rows, unknown_sort);
  EXPECT_EQ(r["sort"], "player_quality");
  // The report shows the filters that were applied, so the metric minimum is gone on the attribute
  // basis.
  EXPECT_TRUE(r["filters"]["metric_min_pct"].empty());
  EXPECT_EQ(r["basis"], "attributes");
  EXPECT_TRUE(r["best_xi"].is_null());
}

// A universe larger than one rating slice: every row is rated once and counted once, whichever
// slice rated it, and the ranking is the one a single pass gives.
TEST(RoleSearch, LargeUniverseRatedInSlices) {
  // The expected ranking is worked out beside the records, from the same level and age, without
  // calling the search.
  std::vector<Json> records;
  std::vector<std::pair<int, std::string>> expected;  // (level, id) of the kept strikers
  long long too_old = 0;
  for (int i = 0; i < 9000; ++i) {
    char id[16];
    // Zero-padded to five digits, so that ids compared as text run in numeric order; "10" would
    // otherwise come before "9".
    std::snprintf(id, sizeof id, "%05d", i);
    // Every third row is a midfielder, which leaves 6000 strikers of the 9000.
    const bool striker = i % 3 != 0;
    // Ages run from 18 to 37 and levels from 1 to 20, so many players share a level and the order
    // among equals is really tested.
    const int age = 18 + i % 20, level = 1 + (i * 7) % 20;
    records.push_back(player(id, striker ? "ST" : "MC", 900, level, {{"age", age}}));
    if (!striker) continue;
    // Counted for strikers only: midfielders were never candidates and are not reported as
    // filtered out.
    if (age > 25) ++too_old;
    else expected.emplace_back(level, id);
  }
  // Best level first, then by id, the order the search has to give for players of equal quality.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  const Universe u(records);
  const Json ctx = {{"managed_club_reputation", 5000}};
  const Json p = test_params();
  SearchRequest request = poacher_search(u.rows, ctx, p);
  request.attribute_only = true;
  request.filters.age_max = 25;
  const Json report = search(u.rows, request);
  std::vector<std::string> ids;
  for (const Json& r : report["results"]) ids.push_back(r["player_id"]);
  std::vector<std::string> wanted;
  for (const auto& [level, id] : expected) wanted.push_back(id);
  EXPECT_EQ(ids, wanted);
  // A row rated in two slices would be counted twice here, and one lost between slices would be
  // missing.
  EXPECT_EQ(report["filtered_out"], too_old);
  EXPECT_EQ(report["hidden_unrealistic"], 0);
}

// ---- Runner ----------------------------------------------------------------------------------------

TEST(RoleSearchRunner, BasisChoice) {
  // The last player has only 100 minutes, so there are 30 strikers but 29 peers.
  std::vector<Json> records;
  for (int i = 0; i < 30; ++i) records.push_back(player(std::to_string(i), "ST", i == 29 ? 100 : 450, 10));
  const Universe u(records);
  const Rows first29(u.rows.begin(), u.rows.begin() + 29);
  Rows thirty = first29;
  // Repeats the first row to reach 30. Peers are counted by row, so the double counts.
  thirty.push_back(u.rows[0]);
  const Json p = test_params({{"attribute_only_below_peers", 30}});
  using R = std::pair<std::string, std::string>;
  // The limit for an automatic switch is 30 peers: 29 fall below it and the attributes are used.
  // The count is made in the second list of rows; the first is the same in all these calls.
  EXPECT_EQ(choose_basis(u.rows, first29, "ST", "auto", true, p),
            R("attributes", "early season: only 29 players at ST have 450+ minutes in these leagues"));
  EXPECT_EQ(choose_basis(u.rows, thirty, "ST", "auto", true, p), R("full", "30 players at ST have 450+ minutes"));
  // Even an explicit wish for attributes gives way when their pool is not available, and the
  // reason says how to get it.
  EXPECT_EQ(choose_basis(u.rows, thirty, "ST", "attributes", false, p),
            R("full", "attribute pool unavailable; Reload save to build it"));
  EXPECT_EQ(choose_basis(u.rows, thirty, "ST", "attributes", true, p), R("attributes", "chosen"));
  EXPECT_EQ(choose_basis(u.rows, thirty, "ST", "full", true, p), R("full", "chosen"));
  EXPECT_EQ(choose_basis(u.rows, thirty, "ST", "auto", false, p), R("full", "attribute pool unavailable"));
}

TEST(RoleSearchRunner, ClubsWithoutLeagueTable) {
  // Player 1 is in a league with a table. Of the others, 3 is in a second team and 5 has a blank
  // club, and both are left out. Player 4 has neither league nor team slot and is still taken in.
  const Universe u(std::vector<Json>{player("1", "ST", 1, 1, {{"league_id", "10"}, {"team_slot", "0"}}),
                    player("2", "ST", 1, 1, {{"league_id", "99"}, {"team_slot", "0"}}),
                    player("3", "ST", 1, 1, {{"league_id", "99"}, {"team_slot", "1"}}),
                    player("4", "ST", 1, 1, {{"league_id", ""}, {"team_slot", ""}}),
                    player("5", "ST", 1, 1, {{"league_id", "98"}, {"team_slot", "0"}, {"club", " "}})});
  const Json hierarchy = {{"leagues", {{{"competition_id", 10}}, {{"competition_id", 11}}, {{"competition_id", 12}}}}};
  // Stands for the leagues found for the pool; only how many there are matters here, so empty
  // objects will do.
  const std::vector<Json> three(3, Json::object());
  auto ids = [](const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.text("player_id"));
    return out;
  };
  EXPECT_EQ(ids(_clubs_without_league_table(u.rows, hierarchy, "TOP_15", three)), (std::vector<std::string>{"2", "4"}));
  // All five leagues of the pool were found, so there is no gap to fill with other clubs.
  EXPECT_TRUE(_clubs_without_league_table(u.rows, hierarchy, "TOP_5", std::vector<Json>(5, Json::object())).empty());
  EXPECT_EQ(ids(_clubs_without_league_table(u.rows, hierarchy, "ALL_MEN", three)), (std::vector<std::string>{"2", "4"}));
  // A custom choice of leagues is kept as it was made, and no other club is added.
  EXPECT_TRUE(_clubs_without_league_table(u.rows, hierarchy, "CUSTOM", {}).empty());
}

TEST(RoleSearchRunner, Presets) {
  // r2 names the same search as r1 once case and role name are settled, r3 asks for a role that ST
  // does not have, and r4 has no position. Only r1 and r5 are left.
  const Json requests = {{"items",
                          {{{"id", "r1"}, {"slot", "st"}, {"role_ip", "Santrfor (Poacher)"}, {"reason", {"thin", "old"}}},
                           {{"id", "r2"}, {"slot", "ST"}, {"role_ip", "Poacher"}, {"reason", Json::array()}},
                           {{"id", "r3"}, {"slot", "ST"}, {"role_ip", "Winger"}},
                           {{"id", "r4"}, {"slot", ""}, {"role_ip", "Poacher"}},
                           {{"id", "r5"}, {"slot", "AML"}, {"role_ip", "Winger"}}}}};
  const Json p = test_params();
  const auto weak = weak_position_presets(&requests, &p);
  ASSERT_EQ(weak.size(), 2u);
  // The reasons are joined into one text, and the bracketed role name is reduced to the name used
  // by the search.
  EXPECT_EQ(weak[0], (Json{{"id", "r1"}, {"position", "ST"}, {"role", "Poacher"}, {"reason", "thin; old"},
                           {"source", "ORREL search_requests.json"}}));
  EXPECT_EQ(weak[1]["id"], "r5");
  // A request without a reason keeps the key, with null in it.
  EXPECT_TRUE(weak[1]["reason"].is_null());
  EXPECT_TRUE(weak_position_presets(nullptr, &p).empty());

  // A copy, since kTactic is shared with the best eleven's test.
  Json tactic = kTactic;
  tactic["slots"].push_back(slot_json(5, {"UNKNOWN_1", "DM", "MC"}, "Central Midfielder"));
  tactic["slots"].push_back(slot_json(6, {"DM", "ST"}, "Poacher"));
  const auto slots = tactic_slot_presets(&tactic, &p);
  std::vector<std::string> pairs;
  for (const Json& s : slots) pairs.push_back(s["position"].get<std::string>() + " " + s["role"].get<std::string>());
  // Neither added slot brings a new pair: the list still holds the three of the plain tactic, each
  // once and in slot order.
  EXPECT_EQ(pairs, (std::vector<std::string>{"ST Poacher", "AML Winger", "MC Central Midfielder"}));
  EXPECT_EQ(slots[0]["source"], "tactics.json (played tactic)");
  EXPECT_TRUE(tactic_slot_presets(nullptr, &p).empty());
}

// ---- The command over a run directory ------------------------------------------------------------

// A scratch install with the search's configuration; its data folder, with a config folder.
fs::path search_data(testing::ScratchInstall& install) {
  // The install is a scratch one, so it holds just the settings that are copied into it.
  install.copy_config({"scoring.json", "kestry_role_search.json", "vantor_role_fit.json", "vantor_role_metrics.json",
                       "kestry_role_attributes.json", "kestry_realism.json", "fm27_field_status.json"});
  const fs::path data = install.data();
  // The league hierarchy belongs to the data folder and not to the install; its folder must exist
  // before the tests write it.
  fs::create_directories(data / "config");
  return data;
}

TEST(RoleSearchRunner, CommandWritesTheReportWithLeagueNote) {
  testing::ScratchInstall install;
  const fs::path data = search_data(install);
  auto league = [](int id, const char* name, int rank) {
    return Json{{"competition_id", id}, {"name", name}, {"rank", rank}, {"gender", "men"}, {"senior", true}};
  };
  const Json hierarchy = {{"leagues", {league(10, "First", 1), league(11, "Second", 2), league(12, "Third", 3)}}};
  write_json_file(data / "config" / "league_hierarchy.json", hierarchy);
  // The metrics rise with the level, so attributes and output rank the players alike.
  auto row = [](std::string id, const char* club, const char* league_id, int level) {
    return player(id, "ST", 1000, level,
                  {{"club", club}, {"league_id", league_id}, {"gender", "men"}, {"team_slot", "0"},
                   {"goals_per90", 0.1 * level}, {"xg_per90", 0.05 * level}});
  };
  // Outsiders play in league 99, which has no table, and are the one club the league note counts.
  // Player 1 is our own and therefore an incumbent.
  std::vector<Json> rows = {row("1", "Ours", "10", 12), row("2", "Rivals", "11", 15), row("3", "Outsiders", "99", 14),
                            row("4", "Rivals", "12", 11)};
  // The highest level of all, but in a women's team; if the rows were not limited to men, he would
  // lead the list.
  rows.push_back(player("5", "ST", 1000, 18, {{"club", "Women FC"}, {"league_id", "10"}, {"gender", "women"}}));
  std::vector<Json> text_rows;
  const CompactTable t = table_of(rows);
  // Goes through the table so that the file holds the same text cells a real import would;
  // text_rows is used again further down to restore this file.
  for (size_t i = 0; i < t.size(); ++i) text_rows.push_back(t.row_json(i));
  write_csv(data / "imported.csv", text_rows);
  // A budget of zero is a budget that is used up, not a missing one, which is why every result
  // below EXCEEDS it.
  write_json_file(data / "save_context.json", {{"managed_club_name", "Ours"}, {"managed_club_reputation", 5000},
                                               {"transfer_budget", 0}, {"transfer_budget_eur", 0}});
  Json tactic = kTactic;
  // Marks the tactic as the first team's.
  tactic["team_slot"] = 0;
  write_json_file(data / "tactics.json", {{"tactics", {tactic}}});

  std::ostringstream out, err;
  const int code = cli::main({"--config", (install.root() / "config" / "scoring.json").string(), "role-search",
                              "--position", "ST", "--role", "Poacher", "--data-dir", data.string()},
                             out, err);
  ASSERT_EQ(code, 0) << err.str() << out.str();
  const fs::path written = data / "role_search_st_poacher.json";
  // The three are players 2, 3 and 4: ours is an incumbent and the women's player is not searched.
  EXPECT_EQ(out.str(), "Role search ST Poacher: 3 candidates, 0 hidden as UNREALISTIC; " + written.string() + "\n");
  const Json report = load_json_file(written);
  EXPECT_EQ(report["league_note"],
            "This save has league tables for 3 of the top 15 leagues, so first-team players at 1 clubs without a league "
            "table are searched too; moves above your club's level are still hidden.");
  EXPECT_EQ(report["leagues"], (Json{"First", "Second", "Third"}));
  // No players_pool.csv has been written so far, so the automatic choice stays with the full
  // basis.
  EXPECT_EQ(report["basis_reason"], "attribute pool unavailable");
  EXPECT_EQ(report["source"], (data / "imported.csv").string());
  EXPECT_EQ(report["incumbents"].size(), 1u);
  EXPECT_EQ(report["best_xi"]["filled"], 0);  // four peers are too few for percentiles, so no quality
  for (const Json& r : report["results"]) {
    EXPECT_NE(r["club"], "Ours");
    EXPECT_NE(r["club"], "Women FC");
    EXPECT_EQ(r["financial_fit"], "EXCEEDS");  // a used-up transfer budget
    EXPECT_TRUE(r.contains("xi_gain"));
  }
  // The lean run's records are built after the run's tables and rows went out of its scope.
  {
    RunRequest request;
    request.position = "ST";
    request.role = "Poacher";
    request.filters.sort = "xi_gain";
    // Both forms run on the same files, with the ranking that needs the best eleven.
    const Json full = run(data, request);
    expect_lean_matches(run_lean(data, request), full, "lean run");
  }

  // Positions as the game writes them and role names in any case name the same search and file.
  const struct {
    const char* position;
    const char* role;
    const char* file;
    const char* printed;
  } spellings[] = {{"st", "poacher", "role_search_st_poacher.json", "ST Poacher"},
                   {"ST (C)", "POACHER", "role_search_st_poacher.json", "ST Poacher"},
                   {"AM(C)", "advanced playmaker", "role_search_amc_advanced_playmaker.json", "AMC Advanced Playmaker"},
                   {"AM (C)", "Advanced Playmaker", "role_search_amc_advanced_playmaker.json", "AMC Advanced Playmaker"}};
  for (const auto& c : spellings) {
    std::ostringstream o, e;
    // Several spellings lead to one file name, so the earlier file has to go first; otherwise its
    // presence would prove nothing about this run.
    fs::remove(data / c.file);
    ASSERT_EQ(cli::main({"--config", (install.root() / "config" / "scoring.json").string(), "role-search", "--position",
                         c.position, "--role", c.role, "--data-dir", data.string()},
                        o, e),
              0)
        << c.position << " " << c.role << ": " << o.str() << e.str();
    EXPECT_TRUE(fs::exists(data / c.file)) << c.position << " " << c.role;
    EXPECT_EQ(o.str().rfind("Role search " + std::string(c.printed) + ":", 0), 0u) << o.str();
  }

  // Every league of the pool has a table: the search reads only their rows and the managed club's.
  // Our striker playing outside them is still the incumbent, and a row is in a league by its
  // league_id, whatever its competition_id says.
  Json five = Json::array();
  // Ids 10 to 14 with ranks 1 to 5, a complete top five.
  for (int id = 10; id < 15; ++id) five.push_back(league(id, ("L" + std::to_string(id)).c_str(), id - 9));
  write_json_file(data / "config" / "league_hierarchy.json", {{"leagues", five}});
  std::vector<Json> pool_rows = {row("1", "Ours", "99", 12), row("2", "Rivals", "11", 15), row("3", "Outsiders", "99", 14),
                                 row("4", "Rivals", "98", 16)};
  // The competition says 12, a league of the pool, while league_id says 98; player 4 must stay out
  // all the same.
  pool_rows.back()["competition_id"] = "12";
  const CompactTable pool_table = table_of(pool_rows);
  std::vector<Json> pool_text;
  for (size_t i = 0; i < pool_table.size(); ++i) pool_text.push_back(pool_table.row_json(i));
  write_csv(data / "imported.csv", pool_text);
  RunRequest top5;
  top5.position = "ST";
  top5.role = "Poacher";
  top5.league_pool = "TOP_5";
  const Json narrowed = run(data, top5);
  // With a table for every league of the pool there is nothing to explain.
  EXPECT_TRUE(narrowed["league_note"].is_null());
  ASSERT_EQ(narrowed["candidates"], 1);
  // Only player 2 is in a league of the pool. Player 1 is in league 99 as well, but he is read
  // because he is ours.
  EXPECT_EQ(narrowed["results"][0]["player_id"], "2");
  ASSERT_EQ(narrowed["incumbents"].size(), 1u);
  EXPECT_EQ(narrowed["incumbents"][0]["player_id"], "1");
  // A contract search rates the attribute pool: a free agent is found whatever league row he has.
  std::vector<Json> attribute_rows = pool_text;
  // Player 6 has no club and a league outside the pool. He goes into the attribute pool only, so
  // finding him shows which file was read.
  attribute_rows.push_back(table_of({row("6", "", "99", 13)}).row_json(0));
  write_csv(data / "players_pool.csv", attribute_rows);
  for (const char* contract : {"free", "6m"}) {
    SCOPED_TRACE(contract);
    RunRequest free = top5;
    free.filters.contract = contract;
    const Json found = run(data, free);
    // The contract filter moves the search to the attribute pool although basis was not set.
    EXPECT_EQ(found["source"], (data / "players_pool.csv").string());
    std::vector<std::string> ids;
    for (const Json& r : found["results"]) ids.push_back(r["player_id"].get<std::string>());
    // Only his presence is checked; who else is found is left open.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "6"), ids.end()) << found["results"].dump();
  }
  // Puts the folder back as it was: no attribute pool and the first set of rows, on which the
  // count of three below rests.
  fs::remove(data / "players_pool.csv");
  write_csv(data / "imported.csv", text_rows);

  // No league table yet: every men's row is searched, with the season-start note.
  write_json_file(data / "config" / "league_hierarchy.json", {{"leagues", Json::array()}, {"note", "season start"}});
  RunRequest request;
  request.position = "ST";
  request.role = "Poacher";
  const Json early = run(data, request);
  EXPECT_EQ(early["league_note"],
            "League tables are not in the save yet (season start), so every club is searched; moves above your club's "
            "level are hidden.");
  // Players 2, 3 and 4 again: league 99 needs no special treatment when every club is searched.
  EXPECT_EQ(early["candidates"], 3);
  EXPECT_TRUE(early["leagues"].empty());
}

// The best eleven rates the played tactic's slots with their own roles: a search at one position
// still reads what a goalkeeper's model reads, so the keeper is rated as a search for him rates him.
TEST(RoleSearchRunner, BestElevenRatesSlotsOfOtherPositions) {
  testing::ScratchInstall install;
  const fs::path data = search_data(install);
  write_json_file(data / "config" / "league_hierarchy.json", {{"leagues", Json::array()}});
  auto row = [](std::string id, const char* position, const char* club, int level) {
    // Nobody has played a minute, so the attributes are the only source of a quality.
    return player(id, position, 0, level, {{"club", club}, {"league_id", "10"}, {"gender", "men"}, {"team_slot", "0"}});
  };
  const CompactTable t = table_of({row("1", "GK", "Ours", 15), row("2", "ST", "Ours", 9), row("3", "GK", "Rivals", 12),
                                   row("4", "ST", "Rivals", 14), row("5", "ST", "Others", 11)});
  std::vector<Json> text_rows;
  for (size_t i = 0; i < t.size(); ++i) text_rows.push_back(t.row_json(i));
  write_csv(data / "imported.csv", text_rows);
  // The same rows serve as the attribute pool, without which the basis asked for below would not
  // be available.
  write_csv(data / "players_pool.csv", text_rows);
  write_json_file(data / "save_context.json", {{"managed_club_name", "Ours"}, {"managed_club_reputation", 5000}});
  const Json tactic = {{"name", "T"},
                       {"team_slot", 0},
                       {"slots", {slot_json(0, {"GK"}, "Goalkeeper"), slot_json(1, {"ST"}, "Poacher")}}};
  write_json_file(data / "tactics.json", {{"tactics", {tactic}}});

  // Tables are kept between calls, so the first search starts from an empty cache.
  _clear_rows_cache();
  RunRequest keeper;
  keeper.position = "GK";
  keeper.role = "Goalkeeper";
  keeper.basis = "attributes";
  const Json own = run(data, keeper);
  ASSERT_EQ(own["incumbents"].size(), 1u) << own.dump();
  // Our keeper's quality as his own search rates him is the value the best eleven has to match.
  const Json& expected = own["incumbents"][0]["player_quality"];
  ASSERT_TRUE(expected.is_number()) << own.dump();

  _clear_rows_cache();  // the striker search reads the tables afresh
  RunRequest striker;
  striker.position = "ST";
  striker.role = "Poacher";
  striker.basis = "attributes";
  const Json found = run(data, striker);
  ASSERT_TRUE(found["best_xi"].is_object()) << found.dump();
  // Stays null if no keeper is in the line-up, and the comparison with a number then fails instead
  // of passing unnoticed.
  Json quality;
  for (const Json& entry : found["best_xi"]["lineup"])
    if (entry["role"] == "Goalkeeper") quality = entry["quality"];
  EXPECT_EQ(quality, expected) << found["best_xi"].dump();

  // Another position, or a search without the tactic's roles, finds the table read: each file is
  // read once, whatever the position asked for.
  for (const char* pool : {"TOP_15", "ALL_MEN"}) {
    SCOPED_TRACE(pool);
    // The universe is kept for the whole pass, so its table stays alive for the pointer
    // comparisons.
    const SearchUniverse first = search_universe(data, "ST", pool);
    // Without the tactic, no goalkeeper role is asked for; the table must be the same one all the
    // same.
    fs::remove(data / "tactics.json");
    EXPECT_EQ(search_universe(data, "GK", pool).table, first.table);
    EXPECT_EQ(search_universe(data, "DC", pool).table, first.table);
    // Written back for the second pool, which starts with the tactic in place.
    write_json_file(data / "tactics.json", {{"tactics", {tactic}}});
  }
}

TEST(RoleSearchCommand, Slug) {
  // Runs of characters other than letters and digits become one underscore. In "AM(C)" the closing
  // bracket and the separator after it fall together, so there is no double underscore. The slug
  // does not settle positions itself: the command gets amc for this spelling because it has done
  // so beforehand.
  EXPECT_EQ(cli::role_search_slug("AMC", "Advanced Playmaker"), "amc_advanced_playmaker");
  EXPECT_EQ(cli::role_search_slug("AM(C)", "Advanced Playmaker"), "am_c_advanced_playmaker");
  EXPECT_EQ(cli::role_search_slug("DM", "Deep-Lying Playmaker"), "dm_deep_lying_playmaker");
}

// ---- Table cache -----------------------------------------------------------------------------------

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(RoleSearchRowsCache, EvictionChangesAndConcurrentReaders) {
  testing::ScratchDir dir;
  // Tables left from earlier tests would blur which calls really read a file.
  _clear_rows_cache();
  const fs::path a = dir / "a.csv", b = dir / "b.csv", c = dir / "c.csv";
  // A byte order mark, Windows line ends, a quoted cell of 100000 characters and empty cells, all
  // in one small table.
  write(a, "\xEF\xBB\xBFplayer_id,name,note,finishing\r\n1,\"" + std::string(100000, 'x') + "\",n,12\r\n2,,n,\r\n");
  write(b, "player_id\n3\n");
  write(c, "player_id\n4\n");
  const auto a1 = _load_rows(a);
  ASSERT_EQ(a1->size(), 2u);
  EXPECT_EQ(a1->at(0, "name").text().size(), 100000u);  // long cells read whole
  EXPECT_EQ(a1->at(1, "name").text(), "");                // empty cells stay empty text
  EXPECT_EQ(a1->at(0, "finishing").text(), "12");         // a role attribute is kept
  EXPECT_EQ(a1->column_index("note"), -1);                // a column no search reads is not
  // The same pointer means the kept table was handed out and the file was not read again.
  EXPECT_EQ(_load_rows(a), a1);
  // A filter on a column outside the search's own gets a table of its own; the plain one stays.
  const auto with_note = _load_rows(a, {"note"});
  EXPECT_NE(with_note, a1);
  EXPECT_EQ(with_note->at(0, "note").text(), "n");
  // The table with the extra column did not take the place of the plain one.
  EXPECT_EQ(_load_rows(a), a1);
  const auto b1 = _load_rows(b);
  // Loading a third file must not push out b, which is asked for again on the next line.
  _load_rows(c);
  EXPECT_EQ(_load_rows(b), b1);

  // Same size, new modification time: read again. New size, same time: read again.
  const auto before = _load_rows(b);
  write(b, "player_id\n5\n");
  // Moved on by five seconds, because two writes in quick succession may get the same time from
  // the file system.
  fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(5));
  const auto changed = _load_rows(b);
  EXPECT_NE(changed, before);
  EXPECT_EQ(changed->at(0, "player_id").text(), "5");
  // The old time is put back after the write, so that only the size, one byte more, gives the
  // change away.
  const auto stamp = fs::last_write_time(b);
  write(b, "player_id\n66\n");
  fs::last_write_time(b, stamp);
  EXPECT_EQ(_load_rows(b)->at(0, "player_id").text(), "66");

  // A missing file is an error of its own kind and not an empty table.
  EXPECT_THROW(_load_rows(dir / "missing.csv"), FileNotFoundError);

  // Emptied again, so that the threads meet the files unread and load them at the same time.
  _clear_rows_cache();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The thread's number shifts the sequence, so at any step the threads ask for different
        // files as well as for the same ones.
        const fs::path& path = (i + t) % 3 == 0 ? a : (i + t) % 3 == 1 ? b : c;
        const auto rows = _load_rows(path);
        // Each of the three files has at least one row, so an empty table would be one handed out
        // half read.
        if (rows->empty()) ++wrong;
      }
    });
  // The count is read only after all threads are done.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // After the rush the cache still works: two calls in a row give one table.
  EXPECT_EQ(_load_rows(c), _load_rows(c));
}

}  // namespace
}  // namespace fmk::recruitment
