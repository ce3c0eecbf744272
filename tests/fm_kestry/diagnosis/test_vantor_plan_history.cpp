#include <gtest/gtest.h>

#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/vantor_plan_history.hpp"
#include "support/install.hpp"

using namespace fmk;
using namespace fmk::vantor_plan;
using fmk::testing::ScratchInstall;

TEST(VantorPlanHistory, ClubFolderKeepsOnlySafeCharacters) {
  struct Case {
    std::string club;
    std::optional<std::string> comp;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases{
      {"224", "9", "club_224_comp_9"},
      {"224", std::nullopt, "club_224_comp_None"},
      {"../22/4", "9 x", "club_..224_comp_9x"},
      {"..", "9", std::nullopt},
      {"224", "/ /", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = club_folder("/h", c.club, c.comp);
    if (!c.folder) {
      EXPECT_FALSE(got) << c.club;
    } else {
      ASSERT_TRUE(got) << c.club;
      EXPECT_EQ(*got, fs::path("/h") / *c.folder);
    }
  }
}

TEST(VantorPlanHistory, SnapshotsCycleAcrossAnalyses) {
  ScratchInstall install;
  const fs::path history = install.data() / "vt_history";
  const fs::path folder = history / "club_224_comp_9";
  const Json totals = Json::parse(R"({"224": {"matches": 10, "totals": {"shots": 120.5}}, "é": {"matches": 9, "totals": {}}})");

  // Without a game date nothing is stored.
  EXPECT_TRUE(_history(history, "224", "9", std::nullopt, totals).previous.is_null());
  EXPECT_FALSE(fs::exists(folder));

  // First analysis: no earlier snapshot; this one is written in the history layout.
  EXPECT_TRUE(_history(history, "224", "9", "2026-11-30T00:00", totals).previous.is_null());
  EXPECT_EQ(read_file(folder / "2026-11-30.json"),
            "{\n \"game_date\": \"2026-11-30\",\n \"competition_id\": \"9\",\n \"teams\": {\n  \"224\": {\n   \"matches\": "
            "10,\n   \"totals\": {\n    \"shots\": 120.5\n   }\n  },\n  \"\\u00e9\": {\n   \"matches\": 9,\n   \"totals\": {}\n  }\n }\n}");

  // Files not named by a date never count; a later analysis reads the latest earlier snapshot.
  atomic_write(folder / "trials.json", "{}");
  atomic_write(folder / "2026-12-01-copy.json", "{}");
  const HistoryResult later = _history(history, "224", "9", "2027-01-14", totals);
  EXPECT_EQ(later.previous["game_date"], "2026-11-30");
  EXPECT_FALSE(later.warning);

  // An unreadable snapshot of the same date is left byte for byte, with a warning naming it.
  atomic_write(folder / "2027-01-14.json", "{broken");
  const HistoryResult again = _history(history, "224", "9", "2027-01-14", totals);
  EXPECT_EQ(again.previous["game_date"], "2026-11-30");
  ASSERT_TRUE(again.warning);
  EXPECT_NE(again.warning->find("2027-01-14.json"), std::string::npos);
  EXPECT_EQ(read_file(folder / "2027-01-14.json"), "{broken");

  // A truncated earlier snapshot is named: the comparison it would have given is missing.
  atomic_write(folder / "2027-01-14.json", "{}");
  atomic_write(folder / "2027-01-10.json", "{\"game_date\": \"2027-");
  const HistoryResult cut = _history(history, "224", "9", "2027-01-14", totals);
  EXPECT_TRUE(cut.previous.is_null());
  ASSERT_TRUE(cut.warning);
  EXPECT_NE(cut.warning->find("2027-01-10.json cannot be read"), std::string::npos) << *cut.warning;
}

TEST(VantorPlanHistory, TrialLogAndLastTrial) {
  ScratchInstall install;
  const fs::path history = install.data() / "vt_history";
  EXPECT_FALSE(_trials(std::nullopt, "224", "9"));
  EXPECT_FALSE(_trials(history, std::nullopt, "9"));
  const fs::path path = *_trials(history, "224", "9");
  EXPECT_EQ(path, history / "club_224_comp_9" / "trials.json");

  // Missing: an empty log. Unreadable or without a list: an error naming the file.
  EXPECT_EQ(read_trial_log(path).trials, Json::array());
  EXPECT_FALSE(read_trial_log(path).error);
  for (const char* bytes : {"{broken", R"({"trials": {}})"}) {
    atomic_write(path, bytes);
    const TrialLog log = read_trial_log(path);
    ASSERT_TRUE(log.error) << bytes;
    EXPECT_NE(log.error->find(path.string()), std::string::npos);
  }

  // The last trial before the date, in log order; one on the date itself does not count.
  const Json trials = Json::parse(R"([{"game_date": "2026-10-01", "n": 1}, {"game_date": "2026-09-01", "n": 2},
                                      {"game_date": "2026-11-30", "n": 3}])");
  EXPECT_EQ(last_trial(trials, "2026-11-30T12:00")["n"], 2);
  EXPECT_EQ(last_trial(trials, "2027-01-14")["n"], 3);
  EXPECT_TRUE(last_trial(trials, "2026-09-01").is_null());
}
