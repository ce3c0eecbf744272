/*
 * Exercises the league hierarchy from its construction to its use as a filter on table rows. The
 * build tests make a small world of nations, clubs and leagues, pass it through hierarchy_of and
 * look up single leagues with entry. The selection and row tests start instead from the fixed
 * document of hand_hierarchy, so their expected ids do not depend on the build step. The loading
 * tests write hierarchy files into scratch folders and check when a cached document is reused,
 * replaced or refused, also while an analysis is rewriting the settings and while several threads
 * read at once.
 */
#include "fm_kestry/leagues.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/league_fixtures.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/generation.hpp"
#include "fm_kestry/paths.hpp"
#include "support/install.hpp"
#include "support/scratch.hpp"

namespace fmk::leagues {
namespace {

using adapters::ReaderTables;
using adapters::Scalar;
using testing::LeagueWorld;
using testing::table_of;

// Builds the hierarchy of a world the way the import does.
Json hierarchy_of(const LeagueWorld& w) {
  auto results = w.results();
  ReaderTables t(results);
  const auto ids = adapters::_league_memberships(t);
  const auto& clubs = t.rows("clubs");
  // Reputations come from the memberships and the club index together, so the memberships have to
  // be worked out first; build_hierarchy then takes both results.
  const auto reps = adapters::_league_reputations(ids, adapters::index_clubs(clubs));
  return build_hierarchy(ids, clubs, "ab12", reps, nation_names(t.rows("nations")),
                         competition_metadata(t.rows("competitions")));
}

// Returns a reference into h, so h must be a named document that outlives the result. Binding the
// result of a call on a temporary hierarchy would leave it dangling.
const Json& entry(const Json& h, Json id) {
  for (const auto& e : h["leagues"]) {
    if (e["competition_id"] == id) return e;
  }
  // An absent league ends the test with its id in the message, so a lookup cannot be mistaken for
  // a league whose fields are null.
  throw std::runtime_error("no league " + id.dump());
}

// Keeps the order of the entries, so comparisons made with it check order as well as content. A
// JSON array passed here converts to a vector by copying its elements.
std::vector<Json> ids_of(const std::vector<Json>& entries) {
  std::vector<Json> out;
  for (const auto& e : entries) out.push_back(e["competition_id"]);
  return out;
}

// Two nations with two divisions each, reputations falling by division.
LeagueWorld two_nations(bool levels) {
  LeagueWorld w;
  // The two nations use different keys on purpose of coverage: uid with name, and nation_id with
  // short_name. The nation "Borl" expected for league 20 shows that both spellings are read.
  w.nations = {{{"uid", 1}, {"name", "Avaria"}}, {{"nation_id", 2}, {"short_name", "Borl"}}};
  const struct {
    int64_t id;
    int64_t nation;
    int64_t rep;
    int level;
  } divisions[] = {{10, 1, 8000, 1}, {11, 1, 5000, 2}, {20, 2, 7000, 1}, {21, 2, 4000, 2}};
  for (const auto& d : divisions) {
    w.league(d.id, w.clubs_of(d.nation, 8, d.rep));
    Json comp = {{"competition_id", d.id}, {"name", "D" + std::to_string(d.id)}};
    // Without this key the top division can be told from the reputations alone, the second path
    // that the tests compare.
    if (levels) comp["division_level"] = d.level;
    w.competitions.push_back(comp);
  }
  return w;
}

TEST(BuildHierarchy, EntriesCarryTheirLeaguesFacts) {
  const Json h = hierarchy_of(two_nations(true));
  EXPECT_EQ(h["version"], 2);
  EXPECT_EQ(h["source"], std::string(HIERARCHY_SOURCE));
  EXPECT_EQ(h["built_from_save_sha256"], "ab12");
  EXPECT_EQ(h["preset_limits"]["TOP_10"]["value"], 10);
  EXPECT_EQ(h["preset_limits"]["TOP_10"]["status"], "user_mapped");
  // Compares the keys as a list, so their order counts too. This holds only while Json keeps
  // insertion order; a type that sorts its keys would fail here.
  std::vector<std::string> keys;
  for (auto it = h["leagues"][0].begin(); it != h["leagues"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"competition_id", "name", "nation", "nation_id", "reputation", "rank",
                                            "division_level", "top_division", "top_division_status", "senior",
                                            "gender"}));
  EXPECT_EQ(ids_of(h["leagues"]), (std::vector<Json>{10, 20, 11, 21}));
  const Json& e = entry(h, 20);
  EXPECT_EQ(e["nation"], "Borl");
  EXPECT_EQ(e["nation_id"], 2);
  // Not the 7000 handed to clubs_of: the league's figure is derived from its clubs, whose values
  // do not all equal that base.
  EXPECT_EQ(e["reputation"], 7003.5);
  // The rank runs across nations. League 20 leads nation 2 but stands behind league 10 overall,
  // hence 2.
  EXPECT_EQ(e["rank"], 2);
  EXPECT_EQ(e["senior"], true);
  EXPECT_EQ(e["gender"], "men");
}

// Both sources must pick the same leagues, 10 and 20, and differ only in the status that tells
// where the answer came from. In nation 1, for instance, 10 wins either by level 1 against 2 or by
// its higher reputation.
TEST(BuildHierarchy, TopDivisionsFromLevelsElseFromReputationPerNation) {
  const Json decoded = hierarchy_of(two_nations(true));
  const Json ranked = hierarchy_of(two_nations(false));
  const struct {
    int64_t id;
    bool top;
    const char* decoded_status;
    const char* ranked_status;
  } cases[] = {{10, true, "decoded_level", "highest_reputation_per_nation"},
               {11, false, "decoded_level", "lower_reputation_same_nation"},
               {20, true, "decoded_level", "highest_reputation_per_nation"},
               {21, false, "decoded_level", "lower_reputation_same_nation"}};
  for (const auto& c : cases) {
    EXPECT_EQ(entry(decoded, c.id)["top_division"], c.top) << c.id;
    EXPECT_EQ(entry(decoded, c.id)["top_division_status"], c.decoded_status);
    EXPECT_EQ(entry(ranked, c.id)["top_division"], c.top) << c.id;
    EXPECT_EQ(entry(ranked, c.id)["top_division_status"], c.ranked_status);
  }
}

TEST(BuildHierarchy, NationWithoutReputationsHasNoTopDivision) {
  LeagueWorld w;
  w.league(30, w.clubs_of(3, 8, 1000));
  w.league(31, w.clubs_of(3, 4, 900));  // four clubs: no reputation for the league
  // Clears the clubs built from base 1000 and leaves those built from 900 alone. League 30 thus
  // lacks a reputation because its clubs have none, league 31 because it has too few clubs.
  for (auto& c : w.clubs) {
    if (c["reputation"].get<int>() >= 1000) c["reputation"] = nullptr;
  }
  const Json h = hierarchy_of(w);
  for (int64_t id : {30, 31}) {
    // Null means that the answer is unknown and is distinct from false, which would claim that a
    // higher division exists.
    EXPECT_EQ(entry(h, id)["top_division"], nullptr);
    EXPECT_EQ(entry(h, id)["top_division_status"], "unavailable");
    EXPECT_EQ(entry(h, id)["rank"], nullptr);
  }
}

TEST(BuildHierarchy, AForeignGuestDoesNotRelabelADomesticLeague) {
  LeagueWorld w;
  w.nations = {{{"uid", 1}, {"name", "Avaria"}}, {{"uid", 2}, {"name", "Borl"}}};
  // Eighteen domestic teams against one guest. The guest goes in last, so code that let the latest
  // team read set the nation would answer Borl.
  auto teams = w.clubs_of(1, 18);
  teams.push_back(w.club(2));  // read last
  w.league(40, teams);
  const Json h = hierarchy_of(w);
  const Json& e = entry(h, 40);
  EXPECT_EQ(e["nation"], "Avaria");
  EXPECT_EQ(e["nation_id"], 1);
  EXPECT_EQ(e["senior"], true);
}

TEST(BuildHierarchy, InternationalWomensAndReserveLeaguesAreKeptButNotEligible) {
  LeagueWorld w;
  auto firsts = w.clubs_of(1, 8);
  w.league(50, firsts);
  std::vector<int64_t> reserves;
  // The reserve league is made of second teams of the same eight clubs, so only the kind of team
  // sets it apart from league 50.
  for (auto t : firsts) reserves.push_back(w.extra_team(t, 1));
  w.league(51, reserves, 1);
  std::vector<int64_t> women;
  for (int i = 0; i < 8; ++i) women.push_back(w.club(1, 2000, "", testing::gender_enum(true)));
  w.league(52, women);
  // Four teams from each of two nations leave no home nation with a majority, unlike the single
  // guest among nineteen teams in the test before.
  auto mixed = w.clubs_of(2, 4);
  for (auto t : w.clubs_of(3, 4)) mixed.push_back(t);
  w.league(53, mixed);
  const Json h = hierarchy_of(w);
  EXPECT_EQ(entry(h, 51)["senior"], false);
  EXPECT_EQ(entry(h, 52)["gender"], "women");
  // A women's league still counts as senior, so the men's selection has to check the gender as
  // well as this flag.
  EXPECT_EQ(entry(h, 52)["senior"], true);
  EXPECT_EQ(entry(h, 53)["senior"], false);

  const Json kept = mens_senior_hierarchy(h);
  EXPECT_EQ(ids_of(kept["leagues"]), (std::vector<Json>{50}));
  // Ranks are given anew after the filtering, so the only league left comes first.
  EXPECT_EQ(kept["leagues"][0]["rank"], 1);
}

TEST(MensSeniorHierarchy, RanksAgainWithoutGaps) {
  Json h = {{"version", 2}, {"leagues", Json::array()}};
  const struct {
    Json id;
    Json rep;
    bool senior;
  } rows[] = {{"A7", 500, true}, {12, 500, true}, {3, 900, false}, {4, nullptr, true}, {5, 100, true}};
  for (const auto& r : rows) {
    // The stored rank of 99 is deliberately wrong for all rows; if it survived, the ranks were
    // copied and not computed.
    h["leagues"].push_back({{"competition_id", r.id}, {"reputation", r.rep}, {"rank", 99}, {"senior", r.senior},
                            {"gender", "men"}});
  }
  const Json kept = mens_senior_hierarchy(h);
  // The list keeps its order; 12 ranks before A7 on equal reputation; no reputation, no rank.
  EXPECT_EQ(ids_of(kept["leagues"]), (std::vector<Json>{"A7", 12, 4, 5}));
  std::vector<Json> ranks;
  for (const auto& e : kept["leagues"]) ranks.push_back(e["rank"]);
  // League 3 has the highest reputation, 900, but is not senior and must not use up rank 1. The
  // tie at 500 gives 12 rank 1 and A7 rank 2, league 5 with 100 gets 3, and league 4 is passed
  // over without leaving a gap.
  EXPECT_EQ(ranks, (std::vector<Json>{2, 1, nullptr, 3}));
}

// Labels are matched in several spellings, and whatever is not recognised gives no gender at all
// instead of defaulting to men. A bare 0 and an object with nothing but a raw 0 both count as
// unrecognised.
TEST(Gender, LabelsAndTexts) {
  const struct {
    Json value;
    Json expected;
  } cases[] = {{testing::gender_enum(), "men"}, {testing::gender_enum(true), "women"}, {"Women's", "women"},
               {"F", "women"},  {"male", "men"}, {"M", "men"}, {"mixed", nullptr}, {0, nullptr}, {nullptr, nullptr},
               {Json{{"raw", 0}}, nullptr}};
  for (const auto& c : cases) {
    auto g = _gender(c.value);
    // Turns an empty result into JSON null, so one comparison serves both the recognised and the
    // unrecognised values.
    EXPECT_EQ(g ? Json(*g) : Json(), c.expected) << c.value.dump();
  }
}

// Each kind of league that a selection must tell apart is here: men's top divisions (1 to 3), a
// men's lower division (4), a women's top division (5) and a reserve league without a reputation
// (6). The ranks are all null, so a selection cannot lean on them. Changing a row shifts the
// expected ids in many tests below.
Json hand_hierarchy() {
  Json h = {{"version", 2}, {"preset_limits", PRESET_LIMITS()}, {"leagues", Json::array()}};
  const struct {
    Json id;
    const char* name;
    const char* nation;
    Json rep;
    Json top;
    bool senior;
    const char* gender;
  } rows[] = {
      {1, "Premier Alpha", "Avaria", 9000, true, true, "men"},   {2, "Liga Beta", "Borl", 8000, true, true, "men"},
      {3, "Gamma Division", "Cethia", 7000, true, true, "men"},  {4, "Alpha Two", "Avaria", 6000, false, true, "men"},
      {5, "Women Alpha", "Avaria", 5000, true, true, "women"},   {6, "Alpha Reserves", "Avaria", nullptr, nullptr, false, "men"},
  };
  for (const auto& r : rows) {
    h["leagues"].push_back({{"competition_id", r.id}, {"name", r.name}, {"nation", r.nation}, {"reputation", r.rep},
                            {"rank", nullptr}, {"top_division", r.top}, {"senior", r.senior}, {"gender", r.gender}});
  }
  return h;
}

// The limit of a preset is an upper bound: TOP_5 yields three leagues because only three men's top
// divisions exist. ALL_MEN adds the lower division 4, and neither lets in 5 or 6. Letter case and
// a dash in place of the underscore make no difference.
TEST(SelectLeagues, PresetsPickTopDivisionsOrAllMensSeniorLeagues) {
  const Json h = hand_hierarchy();
  const struct {
    const char* preset;
    std::vector<Json> ids;
  } cases[] = {
      {"TOP_5", {1, 2, 3}}, {"top-10", {1, 2, 3}}, {"ALL_MEN", {1, 2, 3, 4}}, {"all_men", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(select_leagues(h, c.preset)), c.ids) << c.preset;

  // A limit from the file wins over the built-in one.
  Json small = h;
  small["preset_limits"]["TOP_5"]["value"] = 2;
  EXPECT_EQ(ids_of(select_leagues(small, "TOP_5")), (std::vector<Json>{1, 2}));

  // Without top-division data the stored ranks decide.
  Json old = {{"leagues", Json::array()}};
  // This document has no preset_limits either, so the built-in limit of five applies and cuts
  // ranks 6 and 7.
  for (int i = 1; i <= 7; ++i) {
    old["leagues"].push_back({{"competition_id", i}, {"rank", i}, {"senior", true}, {"gender", "men"}});
  }
  // An unranked league must not sort ahead of the ranked ones.
  old["leagues"].push_back({{"competition_id", 8}, {"rank", nullptr}, {"senior", true}, {"gender", "men"}});
  EXPECT_EQ(ids_of(select_leagues(old, "TOP_5")), (std::vector<Json>{1, 2, 3, 4, 5}));

  // A version 2 hierarchy without levels and reputations has no top divisions.
  Json none = h;
  // The key stays in place with a null value, whereas the older shape above lacks it. The outcome
  // is an empty selection and not an error.
  for (auto& e : none["leagues"]) e["top_division"] = nullptr;
  EXPECT_TRUE(select_leagues(none, "TOP_5").empty());
}

// Filters narrow what the preset offers and never widen it: Avaria under TOP_5 gives only 1, since
// 4 is no top division, and the women's league under ALL_MEN gives nothing although its name is
// known. CUSTOM starts from all men's senior leagues, so excluding Avaria leaves 2 and 3. Ids are
// given as text, yet match numeric ones.
TEST(SelectLeagues, FiltersMatchTrimmedCaseFoldedNamesAndIds) {
  const Json h = hand_hierarchy();
  const struct {
    LeagueFilters filters;
    const char* preset;
    std::vector<Json> ids;
  } cases[] = {
      {{.include_leagues = std::vector<std::string>{" premier ALPHA"}}, "CUSTOM", {1}},
      {{.leagues = std::vector<std::string>{"2"}}, "ALL_MEN", {2}},
      {{.include_countries = std::vector<std::string>{"avaria"}}, "ALL_MEN", {1, 4}},
      {{.include_countries = std::vector<std::string>{"Avaria"}}, "TOP_5", {1}},
      {{.exclude_leagues = std::vector<std::string>{"1", "Liga beta"}}, "ALL_MEN", {3, 4}},
      {{.exclude_countries = std::vector<std::string>{" AVARIA"}}, "CUSTOM", {2, 3}},
      {{.include_leagues = std::vector<std::string>{"Women Alpha"}}, "ALL_MEN", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(select_leagues(h, c.preset, c.filters)), c.ids);
}

// Names must match in full: "alpha" occurs in four league names but equals none, so it is an error
// with suggestions. Several unknown names are gathered into one message, and a name with nothing
// close to it shows an empty list. The texts are compared exactly, so rewording a message means
// changing it here too.
TEST(SelectLeagues, Errors) {
  const Json h = hand_hierarchy();
  const struct {
    const char* preset;
    LeagueFilters filters;
    const char* message;
  } cases[] = {
      {"TOP_7", {}, "Unknown league pool 'TOP_7'; choose one of TOP_5, TOP_10, TOP_15, TOP_20, ALL_MEN, CUSTOM"},
      {"custom", {}, "CUSTOM pool requires at least one include/exclude league or country"},
      {"ALL_MEN",
       {.include_leagues = std::vector<std::string>{"Premier Alpa", "Nowhere Cup"}},
       "Unknown league name/id: 'Premier Alpa': ['Premier Alpha', 'Women Alpha']; 'Nowhere Cup': []"},
      {"ALL_MEN",
       {.exclude_leagues = std::vector<std::string>{"alpha"}},
       "Unknown league name/id: 'alpha': ['Alpha Two', 'Women Alpha']"},
      {"ALL_MEN", {.include_countries = std::vector<std::string>{"Borll"}}, "Unknown country name: 'Borll': ['Borl']"},
  };
  for (const auto& c : cases) {
    try {
      select_leagues(h, c.preset, c.filters);
      // Reached only if nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Reserve and women's leagues are still known names.
  EXPECT_NO_THROW(select_leagues(h, "ALL_MEN", {.exclude_leagues = std::vector<std::string>{"Alpha Reserves"}}));
}

TEST(RowFilters, FilterRowsByLeagueIdOrCompetitionId) {
  const Json h = hand_hierarchy();
  const CompactTable rows = table_of({{{"league_id", 1}}, {{"league_id", "2"}}, {{"league_id", 4}},
                                      {{"league_id", nullptr}}, {{"league_id", 5}}});
  const auto top = filter_rows(rows, h, "TOP_5");
  // These are row positions, not league ids. The text "2" matches the numeric id, while 4 is no
  // top division, 5 is a women's league and a null id matches nothing.
  EXPECT_EQ(top.rows, (std::vector<size_t>{0, 1}));
  // The selection holds the chosen leagues, including league 3, for which the table has no row.
  EXPECT_EQ(top.selection.size(), 3u);

  // Without a league_id column the rows are matched by competition_id.
  const CompactTable by_competition = table_of({{{"competition_id", 3}}, {{"competition_id", 4}}});
  EXPECT_EQ(filter_rows(by_competition, h, "TOP_5").rows, (std::vector<size_t>{0}));

  // One known id is enough here, as the table also has a row with a null id. Unknown or empty ids
  // alone do not match, nor does a hierarchy without leagues.
  EXPECT_TRUE(matches_hierarchy(rows, h));
  EXPECT_FALSE(matches_hierarchy(table_of({{{"league_id", 77}}, {{"league_id", ""}}}), h));
  EXPECT_FALSE(matches_hierarchy(rows, Json{{"leagues", Json::array()}}));
}

TEST(RowFilters, MensRowsAndTheCountsOfTheOthers) {
  const CompactTable rows =
      table_of({{{"gender", "Men"}}, {{"gender", "women"}}, {{"gender", ""}}, {{"gender", "mixed"}}, {{"x", 1}}});
  const MensRows out = filter_mens_rows(rows);
  EXPECT_EQ(out.rows, (std::vector<size_t>{0}));
  EXPECT_EQ(out.women, 1);
  // The empty text, "mixed" and the row without a gender make three. With one man's and one
  // women's row, all five rows are accounted for.
  EXPECT_EQ(out.unknown_gender, 3);
}

TEST(LoadHierarchy, CachedUntilTheFileChanges) {
  testing::ScratchDir dir;
  const auto path = dir / "league_hierarchy.json";
  write_json_file(path, Json{{"version", 2}, {"leagues", Json::array()}});
  auto first = load_hierarchy(path);
  // Compares addresses, not content: the second call has to hand out the very same document.
  EXPECT_EQ(load_hierarchy(path).get(), first.get());

  // A rewrite of another size is read again.
  write_json_file(path, Json{{"version", 2}, {"leagues", Json::array({{{"competition_id", 1}}})}});
  auto second = load_hierarchy(path);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ((*second)["leagues"].size(), 1u);

  // Same size, new modification time: read again.
  write_json_file(path, Json{{"version", 2}, {"leagues", Json::array({{{"competition_id", 2}}})}});
  // Replacing id 1 by 2 keeps the file's length, so only the time can reveal the change. It is
  // moved by hand because two quick writes may carry the same time stamp.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_EQ((*load_hierarchy(path))["leagues"][0]["competition_id"], 2);

  EXPECT_THROW(load_hierarchy(dir / "missing.json"), FileNotFoundError);
  testing::write_text(dir / "bad.json", "{not json");
  EXPECT_THROW(load_hierarchy(dir / "bad.json"), ValueError);
  // Another shape would read as a hierarchy without leagues, one that filters nothing out.
  for (const char* text : {"[]", R"({"leagues": {"224": {}}})", R"({"leagues": [], "preset_limits": [5]})"}) {
    SCOPED_TRACE(text);
    testing::write_text(dir / "bad.json", text);
    try {
      load_hierarchy(dir / "bad.json");
      ADD_FAILURE() << "a hierarchy of another shape was read";
    } catch (const ValueError& e) {
      // The message has to name the offending file, whichever way its shape is wrong.
      EXPECT_NE(std::string(e.what()).find((dir / "bad.json").string()), std::string::npos) << e.what();
    }
  }
}

// A page drawn while an analysis rewrites the league settings reads them as they were, with the rest of
// the kept copy; once the analysis publishes, the new ones.
TEST(LoadHierarchy, ReadersOfTheKeptCopyReadTheSettingsTheAnalysisFound) {
  struct Case {
    const char* what;
    bool user_copy_before;
    const char* seen_while_it_runs;
  };
  const Case cases[] = {
      {"the user's copy, rewritten by the analysis", true, "before"},
      {"no user's copy yet: the installed one", false, "installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchInstall install;
    const fs::path run = paths::run_dir();
    const fs::path user = paths::user_config(std::string(HIERARCHY_FILE));
    fs::create_directories(run);
    fs::create_directories(user.parent_path());
    const auto hierarchy = [](const char* label) { return Json{{"label", label}, {"leagues", Json::array()}}; };
    // The installed copy exists in both cases; it is what readers get as long as there is no copy
    // of the user's.
    write_json_file(install.root() / "config" / HIERARCHY_FILE, hierarchy("installed"));
    if (c.user_copy_before) write_json_file(user, hierarchy("before"));
    // Opens a new view on each call, as a newly drawn page would, and copies the label out before
    // the view and the document are released.
    const auto seen = [&] {
      const GenerationView view(run);
      return (*load_hierarchy(hierarchy_path(view.folder())))["label"].get<std::string>();
    };
    EXPECT_EQ(seen(), c.user_copy_before ? "before" : "installed");
    // Has to be set up before the user's file is rewritten, since readers are to see the state
    // found at this point. In the second case that state is the absence of a user's file, so they
    // must still get the installed one after the file appears.
    std::optional<NextGeneration> analysis(std::in_place, run,
                                           std::vector<GenerationPlace>{{std::string(RUN_PLACE), run, {user.parent_path()}, {}, {}},
                                                                        {std::string(SETTINGS_PLACE),
                                                                         user.parent_path(),
                                                                         {},
                                                                         {std::string(HIERARCHY_FILE)},
                                                                         {}}});
    atomic_write(user, hierarchy("after").dump());
    EXPECT_EQ(seen(), c.seen_while_it_runs);
    // Up to here the new file is on disk but unseen; publishing is what makes readers switch to
    // it.
    analysis->publish();
    EXPECT_EQ(seen(), "after");
  }
}

TEST(LoadHierarchy, ConcurrentReadersShareOneDocument) {
  testing::ScratchDir dir;
  const auto path = dir / "h.json";
  write_json_file(path, hand_hierarchy());
  // Loads the document once beforehand, so the threads test sharing of a cached copy and not a
  // race to read it first.
  const auto expected = load_hierarchy(path);
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The threads only count matches in an atomic, and the check is made once they are joined: 8
      // threads with 200 loads each give 1600.
      for (int k = 0; k < 200; ++k) same += load_hierarchy(path).get() == expected.get() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(same.load(), 1600);
}

}  // namespace
}  // namespace fmk::leagues
