// The same career saved at an earlier game date: what changes in the managed club between then and now.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fm_kestry/common/errors.hpp"
#include "fmsave_gen/generator.hpp"
#include "support/scratch.hpp"

namespace {

using fmk::CompactTable;
using fmk::Json;

struct Club {
  Json info;
  std::map<int64_t, Json> players;   // the managed club's, loaned out included
  std::map<int64_t, double> minutes;  // overall season minutes
};

Club career(const std::string& as_of) {
  fmsave::gen::GenerateOptions o;
  o.config_dir = fmk::testing::source_dir() / "config";
  o.as_of = as_of;
  Club c;
  std::map<std::string, CompactTable> tables;
  const auto s = fmsave::gen::generate(o, [&](const std::string& name, CompactTable&& t) { tables.emplace(name, std::move(t)); });
  c.info = *s.info;
  const Json managed = s.managed_club_uid;
  const CompactTable& players = tables.at("players");
  for (size_t r = 0; r < players.size(); ++r) {
    Json p = players.row_json(r);
    if (p["club_uid"] == managed || p["loan_parent_club_uid"] == managed) c.players[p["uid"].get<int64_t>()] = p;
  }
  const CompactTable& season = tables.at("player_season_stats");
  for (size_t r = 0; r < season.size(); ++r) {
    const Json row = season.row_json(r);
    const Json kind = row.value("kind", Json());
    if (kind.is_string() && kind.get<std::string>() == "overall" && row["minutes"].is_number())
      c.minutes[row["player_uid"].get<int64_t>()] += row["minutes"].get<double>();
  }
  return c;
}

int attribute_sum(const Json& p) {
  int sum = 0;
  for (const auto& [k, v] : p["attributes"].items())
    if (v.is_number_integer()) sum += v.get<int>();
  return sum;
}

bool lent(const Json& p) { return !p["loan_parent_club_uid"].is_null(); }

TEST(GeneratorEarlierDate, TheCareerRunsBackwardsFromNow) {
  const Club now = career(""), november = career("2026-11-30"), june = career("2026-06-20");
  EXPECT_EQ(november.info["game_date"], "2026-11-30");
  EXPECT_EQ(november.info["save_uid"], now.info["save_uid"]);

  int grown = 0, signed_since = 0, returned = 0, renewed = 0;
  for (const auto& [uid, p] : now.players) {
    auto then = november.players.find(uid);
    if (then == november.players.end()) {
      ++signed_since;
      continue;
    }
    EXPECT_LE(then->second["age"].get<int>(), p["age"].get<int>());
    const int age = p["age"].get<int>();
    if (age <= 21 && attribute_sum(then->second) < attribute_sum(p)) ++grown;
    if (age >= 25 && age <= 30) {
      EXPECT_EQ(then->second["attributes"], p["attributes"]) << uid;
    }
    if (p["birth_date"] == "1994-09-03") {
      EXPECT_GT(then->second["attributes"]["pace"].get<int>(), p["attributes"]["pace"].get<int>());
    }
    returned += lent(then->second) && !lent(p);
    renewed += then->second["contract"]["end"] == "2027-06-30" && p["contract"]["end"] != "2027-06-30";
  }
  EXPECT_GT(grown, 5);
  EXPECT_EQ(signed_since, 1);
  EXPECT_GE(returned, 1);
  EXPECT_EQ(renewed, 1);

  // In June the sold midfielder was still there, and the season totals were last season's.
  int sold = 0, more_minutes = 0;
  for (const auto& [uid, p] : june.players) sold += !now.players.count(uid) && !november.players.count(uid);
  EXPECT_GE(sold, 1);
  for (const auto& [uid, m] : now.minutes)
    if (november.players.count(uid) && june.minutes.count(uid) && november.minutes.count(uid))
      more_minutes += june.minutes.at(uid) > november.minutes.at(uid) && november.minutes.at(uid) <= m;
  EXPECT_GT(more_minutes, 10);
}

TEST(GeneratorEarlierDate, OnlyEarlierDatesAreAccepted) {
  for (const char* bad : {"2027-01-14", "2027-03-01", "2026-13-01", "30.11.2026"}) {
    fmsave::gen::GenerateOptions o;
    o.config_dir = fmk::testing::source_dir() / "config";
    o.as_of = bad;
    EXPECT_THROW(fmsave::gen::generate(o, [](const std::string&, CompactTable&&) {}), fmk::ValueError) << bad;
  }
}

}  // namespace
