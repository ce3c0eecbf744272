// The league and player-row builders on the generator's small world, read through the reader.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_competition_rows.hpp"
#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/adapters/fm27_player_rows.hpp"
#include "fm_kestry/adapters/fm27_save.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/paths.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/scratch.hpp"

namespace fmk::adapters {
namespace {

// The generated save and what was read from it. The scratch folder is declared first, so it is
// destroyed last and the save stays on disk as long as the report does.
struct World {
  testing::ScratchDir dir;
  fmsave::gen::GenerationSummary summary;
  SaveReport report;
  Json names_config;
  CompetitionNames names;
  Json field_config;
};

// One small world per test program: generating and reading it takes a moment.
const World& world() {
  // A function-local static is built once, on the first call, whichever test comes first, and
  // lives until the program exits. That first call also sets the install root, and nothing here
  // sets it back, so the tests go through world() before they use an installed path.
  static const std::unique_ptr<World> w = [] {
    auto out = std::make_unique<World>();
    paths::testing::set_install_root(testing::build_root());
    fmsave::gen::GenerateOptions o;
    o.profile = "small";
    o.config_dir = testing::build_root() / "config";
    const auto save = out->dir / "small.fm";
    out->summary = fmsave::gen::generate_save(o, save);
    out->report = inspect_save(save);
    // generate_save leaves this file beside the save, so it can be loaded only once the generation
    // is done.
    out->names_config = load_json_file(out->dir / "competition_names.json");
    out->names = competition_names_from(out->names_config);
    out->field_config = load_json_file(testing::build_root() / "config" / "fm27_field_status.json");
    return out;
  }();
  return *w;
}

struct Built {
  TeamLeagues identities;
  std::vector<Json> diagnostics;
  Json hierarchy;
};

// Asks for world() inside its own initializer, so the two statics are set up in the right order
// whichever a test calls first.
const Built& built() {
  static const std::unique_ptr<Built> b = [] {
    auto out = std::make_unique<Built>();
    const World& w = world();
    ReaderTables t(w.report);
    out->identities = _league_memberships(t, &w.names, &out->diagnostics);
    const auto& clubs = t.rows("clubs");
    // Reputations are worked out from the team identities, so the memberships have to be resolved
    // first; the hierarchy then takes both.
    const auto reps = _league_reputations(out->identities, index_clubs(clubs));
    out->hierarchy = leagues::mens_senior_hierarchy(
        leagues::build_hierarchy(out->identities, clubs, "f00d", reps, leagues::nation_names(t.rows("nations")),
                                 leagues::competition_metadata(t.rows("competitions"))));
    return out;
  }();
  return *b;
}

// Keeps the order of the entries, so comparing with a literal list checks the ranking as well as
// the members. The ids stay Json, so an id stored as text would not equal a number.
std::vector<Json> ids_of(const Json& leagues) {
  std::vector<Json> out;
  for (const auto& e : leagues) out.push_back(e["competition_id"]);
  return out;
}

TEST(SmallWorld, HierarchyHoldsTheMensSeniorLeaguesRanked) {
  const Json& h = built().hierarchy;
  // Both divisions of the two leading nations and the top flights of the other three, strongest first.
  EXPECT_EQ(ids_of(h["leagues"]), (std::vector<Json>{224, 301, 501, 401, 225, 601, 302}));
  // Ranks run without a gap from 1 in list order: league 224 has to carry 1 and league 302, the
  // seventh, 7.
  int64_t rank = 1;
  for (const auto& e : h["leagues"]) {
    EXPECT_EQ(e["rank"], rank++);
    EXPECT_EQ(e["gender"], "men");
    EXPECT_EQ(e["senior"], true);
    EXPECT_EQ(e["top_division_status"], "decoded_level");
    EXPECT_EQ(e["top_division"], e["division_level"] == 1);
  }
  EXPECT_EQ(h["leagues"][0]["name"], "Veltmark Premier Division");
  EXPECT_EQ(h["leagues"][0]["nation"], "Republic of Veltmark");

  // The full hierarchy keeps the women's, reserve and youth leagues, none of them eligible.
  const World& w = world();
  ReaderTables t(w.report);
  const auto& clubs = t.rows("clubs");
  // built() keeps just the filtered hierarchy, so the full one is made again here from the same
  // inputs, without the mens_senior_hierarchy step.
  const Json full = leagues::build_hierarchy(built().identities, clubs, "f00d",
                                             _league_reputations(built().identities, index_clubs(clubs)),
                                             leagues::nation_names(t.rows("nations")),
                                             leagues::competition_metadata(t.rows("competitions")));
  int others = 0;
  for (const auto& e : full["leagues"]) {
    if (e["senior"] == true && e["gender"] == "men") continue;
    ++others;
    // Being ineligible does not by itself take a rank away: the rank is null exactly when the
    // league has no numeric reputation.
    EXPECT_EQ(e["rank"].is_null(), !e["reputation"].is_number());
  }
  EXPECT_GE(others, 3);
  EXPECT_EQ(leagues::select_leagues(h, "TOP_5").size(), 5u);
}

TEST(SmallWorld, MembershipsResolveEveryFirstTeamOfTheLeagues) {
  const Built& b = built();
  const World& w = world();
  // The managed club's first team plays in the top flight, its guest-season opponent abroad too.
  const LeagueIdentity* managed = b.identities.find(Scalar(w.summary.managed_team_id));
  ASSERT_NE(managed, nullptr);
  EXPECT_EQ(managed->league_id.json(), 224);
  EXPECT_EQ(managed->league_level, "senior");
  EXPECT_EQ(managed->competition_scope, "domestic");
  if (w.summary.plants.guest_team_id) {
    const LeagueIdentity* guest = b.identities.find(Scalar(w.summary.plants.guest_team_id));
    ASSERT_NE(guest, nullptr);
    // Playing as a guest in a competition must not turn that competition into the team's own
    // league.
    EXPECT_NE(guest->league_id.json(), Json(w.summary.plants.guest_competition_id));
  }
  const Json doc = membership_diagnostics_document(b.diagnostics);
  EXPECT_GT(doc["fragment_tables_ignored"].get<int>(), 0);
  EXPECT_GT(doc["counts"]["resolved_senior"].get<int>(), 0);
  EXPECT_FALSE(doc["competitions"].empty());
}

TEST(SmallWorld, PlayerRowsPoolAndCompetitionRows) {
  const World& w = world();
  const Built& b = built();
  ReaderTables t(w.report);
  const Json& info = *w.report.container;
  PlayerRowOptions o;
  o.gender = "men";
  o.min_minutes = 500;
  o.field_config = &w.field_config;
  o.league_by_team = &b.identities;
  o.competition_names = &w.names;
  o.require_competition_gender = true;
  const PlayerRows imported = rows_from_tables(t, info, o);
  // Checked before the loop, which would pass without a single check on an empty table.
  ASSERT_GT(imported.rows.size(), 500u);
  EXPECT_FALSE(imported.verified_attributes.empty());
  EXPECT_EQ((*imported.field_status)["league"]["status"], "verified");
  size_t with_league = 0;
  for (size_t r = 0; r < imported.rows.size(); ++r) {
    EXPECT_EQ(imported.rows.at(r, "gender").text(), "men");
    EXPECT_GE(imported.rows.at(r, "minutes").as_double(), 500.0);
    with_league += imported.rows.at(r, "league_id").is_null() ? 0 : 1;
  }
  // Some players may have no league, but more than nine in ten need one. The division rounds down:
  // 501 rows give 450, so at least 451 must have an id.
  EXPECT_GT(with_league, imported.rows.size() * 9 / 10);

  testing::ScratchDir dir;
  // The pool is asked for "all" instead of "men" and is given no minutes floor, so it has to hold
  // more rows than the import above.
  const int64_t pooled = _write_player_pool(dir / "players_pool.csv", t, info, "all", "overall", &w.field_config,
                                            &b.identities, &w.names);
  EXPECT_GT(pooled, static_cast<int64_t>(imported.rows.size()));

  const CompactTable comp = _player_competition_rows(t, w.field_config, b.identities);
  ASSERT_GT(comp.size(), 0u);
  const CompactTable agg = _aggregate_player_competition_rows({&comp});
  EXPECT_GT(agg.size(), 0u);
  EXPECT_LE(agg.size(), comp.size());
}

TEST(SmallWorld, TopFivePoolsByAnchorsReputationAndHierarchy) {
  const World& w = world();
  const Built& b = built();
  ReaderTables t(w.report);
  PlayerRowOptions o;
  o.gender = "men";
  o.field_config = &w.field_config;
  o.league_by_team = &b.identities;
  o.competition_names = &w.names;
  o.require_competition_gender = true;
  const PlayerRows rows = rows_from_tables(t, *w.report.container, o);

  Json config = load_json_file(testing::build_root() / "config" / "league_pools.json");
  // The names go into the copy in memory; the installed file stays as it is. No _hierarchy is
  // added until the first two pools are resolved, so those two are worked out without it.
  config["competition_names"] = w.names_config;
  const auto anchors = core::resolve_league_pool(rows.rows, "top5", nullptr, config, "anchors");
  // The fifth top flight has no installed name: its anchor and strongest clubs label it.
  ASSERT_EQ(anchors.labels.size(), 5u);
  // begin() + 4 is valid because the size was asserted to be five. The fifth label is checked
  // apart, by its start only, since its list of clubs goes on.
  EXPECT_EQ(std::vector<std::string>(anchors.labels.begin(), anchors.labels.begin() + 4),
            (std::vector<std::string>{"Veltmark Premier Division", "Arvenne Ligue Élite", "Lusmaro Liga Maior",
                                      "Sarıvadi Üstün Lig"}));
  EXPECT_EQ(anchors.labels[4].rfind("League #601 (anchor: FK Braina; FK Braina, ", 0), 0u) << anchors.labels[4];
  const auto by_reputation = core::resolve_league_pool(rows.rows, "top5", nullptr, config, "reputation");
  EXPECT_EQ(by_reputation.labels.size(), 5u);

  config["_hierarchy"] = b.hierarchy;
  // No mode is passed this time. The first four leagues must come out as they did by anchors, and
  // the fifth label loses its "anchor:" part.
  const auto top = core::resolve_league_pool(rows.rows, "top5", nullptr, config);
  ASSERT_EQ(top.labels.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(top.labels.begin(), top.labels.begin() + 4),
            std::vector<std::string>(anchors.labels.begin(), anchors.labels.begin() + 4));
  EXPECT_EQ(top.labels[4].rfind("League #601 (FK Braina, ", 0), 0u) << top.labels[4];
  for (size_t r = 0; r < top.rows.size(); ++r) EXPECT_EQ(top.rows.at(r, "gender").text(), "men");
  EXPECT_TRUE(leagues::matches_hierarchy(rows.rows, b.hierarchy));
}

}  // namespace
}  // namespace fmk::adapters
