// Upcoming fixtures, the choice of fixture and the per-opponent plan cache, with a stand-in plan builder.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/opposition/plans.hpp"
#include "support/scratch.hpp"

namespace fmk::opposition {
namespace {

using fmk::testing::read_text;
using fmk::testing::ScratchDir;

// Builds a calendar row of a match not yet played, as both goal counts are null.
Json fixture(const std::string& date, const std::string& home, const std::string& away, Json extra = Json::object()) {
  Json row = {{"date", date},
              {"competition_id", "7"},
              {"competition_name", "Premier Division"},
              {"home_team_id", home},
              {"away_team_id", away},
              {"home_club_name", "Club " + home},
              {"away_club_name", "Club " + away},
              {"home_club_short_name", "C" + home},
              {"away_club_short_name", "C" + away},
              {"home_goals", nullptr},
              {"away_goals", nullptr}};
  // Applied last, so that a value in extra replaces the default of the same key.
  for (const auto& [k, v] : extra.items()) row[k] = v;
  return row;
}

// The managed team is written as a number while the calendar rows hold team ids as text, so the
// code under test has to match 10 with "10". Calling this again with another sha stands for
// loading a new save.
void write_context(const fs::path& dir, const std::string& sha = "save-1") {
  write_json_file(dir / "save_context.json",
                  Json{{"game_date", "2027-01-14"}, {"managed_team_id", 10}, {"save_sha256", sha}});
}

// Joins date and opponent name, so one comparison checks the filter, the order and the choice of
// name together.
std::vector<std::string> names(const std::vector<UpcomingFixture>& list) {
  std::vector<std::string> out;
  for (const UpcomingFixture& f : list) out.push_back(f.date + " " + f.opponent_name);
  return out;
}

TEST(Upcoming, ComingMatchesOfTheManagedTeam) {
  ScratchDir dir;
  write_context(dir.path());
  write_csv(dir / "fixtures.csv",
            std::vector<Json>{
                fixture("2027-01-10", "10", "11", {{"home_goals", "1"}, {"away_goals", "0"}}),  // past
                fixture("2027-01-21", "10", "14"),
                fixture("2027-01-21", "10", "13", {{"away_club_name", "Aston Rovers"}}),
                fixture("2027-01-14 20:00", "15", "10"),  // today, not yet scored
                fixture("2027-01-14", "10", "16", {{"home_goals", "2"}, {"away_goals", "2"}}),  // today, played
                fixture("2027-01-18", "12", "19"),  // not ours
                fixture("2027-02-01", "17", "10", {{"home_club_name", nullptr}}),
                fixture("", "10", "18"),
            });
  const std::vector<UpcomingFixture> list = upcoming(dir.path());
  // The time is cut from today's date. The two matches on the 21st are ordered by opponent name,
  // against their order in the file. A missing club name falls back to the short name, C17, and
  // the row without a date is dropped.
  EXPECT_EQ(names(list), (std::vector<std::string>{"2027-01-14 Club 15", "2027-01-21 Aston Rovers",
                                                   "2027-01-21 Club 14", "2027-02-01 C17"}));
  // Comparing the dumped text also fixes the order of the keys. We are the away side in this
  // match, so home is false.
  EXPECT_EQ(dump_json(to_json(list[0]), kCellStyle),
            R"({"date": "2027-01-14", "home": false, "competition": "Premier Division", "opponent_id": "15", )"
            R"("opponent_name": "Club 15", "opponent_short_name": "C15"})");
  EXPECT_TRUE(list[1].home);
  // The second argument limits the length of the list; four matches are available here.
  EXPECT_EQ(upcoming(dir.path(), 2).size(), 2u);

  // Without a game date or without the calendar there is nothing to list.
  write_json_file(dir / "save_context.json", Json{{"managed_team_id", 10}});
  EXPECT_TRUE(upcoming(dir.path()).empty());
  // This folder has a save context but no fixtures.csv, which must give an empty list and not an
  // error.
  ScratchDir bare;
  write_context(bare.path());
  EXPECT_TRUE(upcoming(bare.path()).empty());
}

TEST(Pick, ByOpponentTitleOrPosition) {
  ScratchDir dir;
  write_context(dir.path());
  std::vector<Json> rows;
  // Nine matches on nine days. The ids repeat after eight, so opponent 20 is met both first (i =
  // 0) and last (i = 8).
  for (int i = 0; i < 9; ++i)
    rows.push_back(fixture("2027-02-0" + std::to_string(i + 1), "10", std::to_string(20 + i % 8),
                           {{"away_club_name", "Side " + std::to_string(i)}}));
  // Two opponents share this short name, so the title case below also shows that the sooner match
  // wins.
  rows[3]["away_club_short_name"] = "Thal";
  rows[4]["away_club_short_name"] = "Thal";
  write_csv(dir / "fixtures.csv", rows);

  struct Case {
    const char* name;
    long long skip;
    std::optional<std::string> title, opponent;
    std::optional<std::string> expected;  // opponent name
  };
  // An opponent id decides alone: skip 3 is ignored for "20", and an unknown id gives nothing
  // instead of falling back to skip. A title that names an opponent also beats skip, but one that
  // names nobody leaves the choice to skip. Positions count from 0, so 9 is just past the nine
  // matches.
  const std::vector<Case> cases = {
      {"next match", 0, {}, {}, "Side 0"},
      {"eighth with skip 7", 7, {}, {}, "Side 7"},
      {"beyond the list", 9, {}, {}, std::nullopt},
      {"negative skip", -1, {}, {}, std::nullopt},
      {"opponent id, soonest meeting", 3, {}, "20", "Side 0"},
      {"opponent id not upcoming", 0, {}, "99", std::nullopt},
      {"title with a short name in other case", 2, "Match preview: THAL v us", {}, "Side 3"},
      {"title naming nobody", 2, "Inbox", {}, "Side 2"},
  };
  for (const Case& c : cases) {
    const auto f = pick(dir.path(), c.skip, c.title, c.opponent);
    EXPECT_EQ(f ? std::optional<std::string>(f->opponent_name) : std::nullopt, c.expected) << c.name;
  }
}

// A stand-in for the match-plan build that counts its calls.
struct FakeBuilder {
  std::atomic<int> calls{0};
  // The function holds a pointer to this object, so the builder must outlive it. The build field
  // carries the call number, which lets a test tell a rebuilt plan from a cached one.
  PlanBuilder fn() {
    return [this](const fs::path&, const std::string& id) {
      ++calls;
      return Json{{"opponent_id", id}, {"opponent_name", "Opponent " + id}, {"build", calls.load()}};
    };
  }
};

// The stored plan is returned just as it is, without the stamps a built plan gets, and its numeric
// id 15 must match the text "15".
TEST(PlanFor, MatchPlanFileAnswersForItsOpponentOfThisSave) {
  ScratchDir dir;
  write_context(dir.path());
  const Json stored = {{"opponent_id", 15}, {"opponent_name", "Club 15"}, {"save_sha256", "save-1"}};
  write_json_file(dir / "match_plan.json", stored);
  FakeBuilder builder;
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn()), stored);
  EXPECT_EQ(builder.calls, 0);

  // Another save's plan, or another opponent: built.
  write_context(dir.path(), "save-2");
  // The stored file still says save-1, so it no longer answers, and the new plan is stamped with
  // the current save.
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn())["_save_sha256"], "save-2");
  EXPECT_EQ(plan_for(dir.path(), "16", builder.fn())["opponent_id"], "16");
  EXPECT_EQ(builder.calls, 2);
}

TEST(PlanFor, CachesPerOpponentUntilTheSaveOrItsInputsChange) {
  ScratchDir dir;
  write_context(dir.path());
  write_json_file(dir / "diagnosis.json", Json{{"status", "ok"}});
  FakeBuilder builder;

  const Json first = plan_for(dir.path(), "15", builder.fn());
  EXPECT_EQ(first["_save_sha256"], "save-1");
  // A SHA-256 digest in hexadecimal has 64 characters.
  EXPECT_EQ(first["_inputs_sha256"].get<std::string>().size(), 64u);
  const std::string file = read_text(dir / "match_plans" / "15.json");
  EXPECT_EQ(file, dump_json(first, JsonStyle{-1, ",", ":", false, false, true}));
  // The first newline found is also the last character, so the file is a single line that ends in
  // a newline.
  EXPECT_EQ(file.find('\n'), file.size() - 1);
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn()), first);
  EXPECT_EQ(builder.calls, 1);

  // A rewritten diagnosis (the same size) forces a rebuild, and so does the coach's call.
  write_json_file(dir / "diagnosis.json", Json{{"status", "no"}});
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn())["build"], 2);
  // This file did not exist before, so an input that appears counts as a change, just like one
  // with new content.
  write_json_file(dir / "vantor_plan.json", Json::object());
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn())["build"], 3);
  // The same number again shows that the rebuilt plan was cached with the new inputs.
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn())["build"], 3);

  // A new save: rebuilt and the cache file rewritten.
  write_context(dir.path(), "save-2");
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn())["build"], 4);
  EXPECT_EQ(load_json_file(dir / "match_plans" / "15.json")["_save_sha256"], "save-2");

  // An unreadable cache file counts as absent.
  fmk::testing::write_text(dir / "match_plans" / "15.json", "{not json");
  // The counter moving to 5 shows that the broken file led to a build and not to an exception.
  EXPECT_EQ(plan_for(dir.path(), "15", builder.fn())["build"], 5);
}

TEST(PlanFor, CacheFileNamesNeverLeaveTheFolderOrMixOpponents) {
  ScratchDir dir;
  write_context(dir.path());
  FakeBuilder builder;
  // Only the letters and digits of the id go into the file name, so separators and dots cannot
  // lead out of match_plans.
  EXPECT_EQ(plan_cache_path(dir.path(), "12/..\\x"), dir.path() / "match_plans" / "12x.json");

  // "12/x" and "12x" share a file name but never a plan.
  EXPECT_EQ(plan_for(dir.path(), "12/x", builder.fn())["opponent_id"], "12/x");
  // The file found here holds the plan for "12/x". Its opponent id differs, so the plan is built
  // again and the file overwritten, and the next call does the same the other way round. That
  // makes three builds, with "12/x" left in the file.
  EXPECT_EQ(plan_for(dir.path(), "12x", builder.fn())["opponent_id"], "12x");
  EXPECT_EQ(plan_for(dir.path(), "12/x", builder.fn())["opponent_id"], "12/x");
  EXPECT_EQ(builder.calls, 3);
  EXPECT_EQ(load_json_file(dir / "match_plans" / "12x.json")["opponent_id"], "12/x");

  // No letter or digit: built and returned, never cached.
  EXPECT_EQ(plan_for(dir.path(), "/../", builder.fn())["opponent_id"], "/../");
  EXPECT_EQ(plan_for(dir.path(), "/../", builder.fn())["build"], 5);
  // Just 12x.json is in the folder, so the two builds for "/../" wrote nothing there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "match_plans"), fs::directory_iterator()), 1);
}

TEST(PlanFor, FailedCacheWriteAndBuildErrors) {
  ScratchDir dir;
  write_context(dir.path());
  FakeBuilder builder;
  // Makes file writes fail as on a full disk. The plan must still be returned, as the cache only
  // saves work.
  fmk::testing::set_write_fault([](const fs::path&) { return ENOSPC; });
  const Json plan = plan_for(dir.path(), "15", builder.fn());
  // An empty function takes the fault away again, so that it does not reach later writes.
  fmk::testing::set_write_fault({});
  EXPECT_EQ(plan["opponent_id"], "15");
  EXPECT_FALSE(fs::exists(dir / "match_plans" / "15.json"));

  // The return type has to be written out, because a lambda that only throws would be deduced to
  // return void.
  const PlanBuilder failing = [](const fs::path&, const std::string&) -> Json {
    throw ValueError("Opponent not found: 99");
  };
  // A build error reaches the caller, and no cache file is left that could answer a later call.
  EXPECT_THROW(plan_for(dir.path(), "99", failing), ValueError);
  EXPECT_FALSE(fs::exists(dir / "match_plans" / "99.json"));
}

TEST(PlanFor, TwoThreadsBuildDifferentOpponentsAtOnce) {
  ScratchDir dir;
  write_context(dir.path());
  write_json_file(dir / "diagnosis.json", Json{{"status", "ok"}});
  // If plan_for held one lock during a build, the first build would wait here forever and the test
  // would hang instead of failing.
  std::latch both_building(2);
  std::atomic<int> calls{0};
  // Each build waits until the other one has started, so the two run at the same time.
  const PlanBuilder build = [&](const fs::path&, const std::string& id) {
    ++calls;
    both_building.arrive_and_wait();
    Json plan = {{"opponent_id", id}, {"players", Json::array()}};
    // Every entry carries the opponent id, so content mixed between the two plans would show in
    // the comparisons below.
    for (int i = 0; i < 2000; ++i) plan["players"].push_back("player " + id + " " + std::to_string(i));
    return plan;
  };
  Json plans[2];
  // Each thread writes its own array element, so no lock is needed, but the results may be read
  // only after both joins.
  std::thread a([&] { plans[0] = plan_for(dir.path(), "15", build); });
  std::thread b([&] { plans[1] = plan_for(dir.path(), "16", build); });
  a.join();
  b.join();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(plans[0]["opponent_id"], "15");
  EXPECT_EQ(plans[1]["opponent_id"], "16");
  EXPECT_EQ(load_json_file(dir / "match_plans" / "15.json"), plans[0]);
  EXPECT_EQ(load_json_file(dir / "match_plans" / "16.json"), plans[1]);
  // Both answer from the cache now.
  EXPECT_EQ(plan_for(dir.path(), "16", build), plans[1]);
  // The latch is used up after two arrivals, so a third build would not be valid; the count
  // confirms that none took place.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace fmk::opposition
