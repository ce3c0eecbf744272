// The same career saved at an earlier game date: what changes in the managed club between then and now.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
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

struct Save {
  fmsave::gen::GenerationSummary summary;
  std::map<std::string, CompactTable> tables;
};

// The small world saved on a date (the current one for ""), generated once per date for the file.
const Save& save_at(const std::string& as_of) {
  static std::map<std::string, Save> saves;
  auto it = saves.find(as_of);
  if (it != saves.end()) return it->second;
  fmsave::gen::GenerateOptions o;
  o.config_dir = fmk::testing::source_dir() / "config";
  o.as_of = as_of;
  Save s;
  s.summary = fmsave::gen::generate(o, [&](const std::string& name, CompactTable&& t) { s.tables.emplace(name, std::move(t)); });
  return saves.emplace(as_of, std::move(s)).first->second;
}

Club career(const std::string& as_of) {
  const Save& s = save_at(as_of);
  const auto& tables = s.tables;
  Club c;
  c.info = *s.summary.info;
  const Json managed = s.summary.managed_club_uid;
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

std::string text(const CompactTable& t, size_t r, const char* col) {
  const auto v = t.at(r, col);
  return v.is_null() ? std::string() : std::string(v.text());
}

std::vector<std::string> record_keys(const Save& s) {
  std::vector<std::string> keys;
  const CompactTable& rec = s.tables.at("match_stats_cfg");
  for (size_t r = 0; r < rec.size(); ++r) keys.push_back(text(rec, r, "record_key"));
  return keys;
}

// Season minutes per player: the overall rows, and the sum of his match rows.
std::pair<std::map<int64_t, double>, std::map<int64_t, double>> minutes_both_ways(const Save& s) {
  std::map<int64_t, double> season, matches;
  const CompactTable& rows = s.tables.at("player_season_stats");
  for (size_t r = 0; r < rows.size(); ++r) {
    const Json row = rows.row_json(r);
    std::string kind = row["kind"].get<std::string>();
    kind = kind.substr(kind.rfind('.') == std::string::npos ? 0 : kind.rfind('.') + 1);
    if (fmk::casefold(kind) == "overall") season[row["player_uid"].get<int64_t>()] += row["minutes"].get<double>();
  }
  const CompactTable& pm = s.tables.at("player_match_stats");
  for (size_t r = 0; r < pm.size(); ++r) matches[pm.at(r, "player_uid").as_int()] += static_cast<double>(pm.at(r, "minutes").as_int());
  return {season, matches};
}

// A save dated D holds nothing dated after D, and its season totals are the sums of its match rows.
TEST(GeneratorEarlierDate, AnEarlierSaveHoldsNothingAfterItsDate) {
  const Save& now = save_at("");
  const std::vector<std::string> all_keys = record_keys(now);
  for (const std::string date : {"2026-06-20", "2026-11-30"}) {
    SCOPED_TRACE(date);
    const Save& then = save_at(date);
    const auto& t = then.tables;
    const CompactTable& pm = t.at("player_match_stats");
    for (size_t r = 0; r < pm.size(); ++r) ASSERT_LT(text(pm, r, "date"), date);
    // Played fixtures before the date only; the managed team has one record for each.
    const CompactTable& fx = t.at("fixtures");
    const int64_t team = then.summary.managed_team_id;
    size_t managed_played = 0;
    for (size_t r = 0; r < fx.size(); ++r) {
      if (!fx.at(r, "played").as_bool()) continue;
      ASSERT_LT(text(fx, r, "date"), date);
      managed_played += fx.at(r, "home_team_id").as_int() == team || fx.at(r, "away_team_id").as_int() == team;
    }
    // The match records are the current save's first ones, those played by then.
    const std::vector<std::string> keys = record_keys(then);
    ASSERT_LT(keys.size(), all_keys.size());
    EXPECT_TRUE(std::equal(keys.begin(), keys.end(), all_keys.begin()));
    const CompactTable& rec = t.at("match_stats_cfg");
    size_t managed_records = 0;
    for (size_t r = 0; r < rec.size(); ++r)
      managed_records += rec.at(r, "team_id").as_int() == team && text(rec, r, "competition_name") != "Friendly";
    EXPECT_EQ(managed_records, managed_played);
    const CompactTable& transfers = t.at("transfers");
    for (size_t r = 0; r < transfers.size(); ++r) EXPECT_LE(text(transfers, r, "date"), date);
    const CompactTable& money = t.at("finances");
    for (size_t r = 0; r < money.size(); ++r) EXPECT_LE(text(money, r, "month") + "-01", date);
  }
  // In June nothing of this season is recorded yet; in November the totals are the match rows' sums.
  EXPECT_EQ(save_at("2026-06-20").tables.at("player_match_stats").size(), 0u);
  for (const std::string date : {"", "2026-11-30"}) {
    SCOPED_TRACE(date);
    const auto [season, matches] = minutes_both_ways(save_at(date));
    ASSERT_GT(matches.size(), 30u);
    for (const auto& [uid, m] : matches) EXPECT_EQ(season.count(uid) ? season.at(uid) : 0.0, m) << uid;
  }
}

// Each month's balance is the month before's plus the month's result (transfers included), in the
// current save and in earlier ones, which keep the months they had begun: a summer save keeps the
// money the club starts its window with.
TEST(GeneratorEarlierDate, TheLedgerAddsUp) {
  for (const std::string date : {"", "2026-11-30", "2026-06-20"}) {
    SCOPED_TRACE(date);
    const Save& s = save_at(date);
    const CompactTable& money = s.tables.at("finances");
    std::map<int64_t, std::map<std::string, Json>> clubs;
    for (size_t r = 0; r < money.size(); ++r) {
      const Json row = money.row_json(r);
      clubs[row["club_uid"].get<int64_t>()][row["month"].get<std::string>()] = row;
    }
    const auto& ours = clubs.at(s.summary.managed_club_uid);
    EXPECT_EQ(ours.size(), date.empty() ? 7u : date == "2026-11-30" ? 6u : 1u);
    for (const auto& [month, row] : ours)
      for (const char* money : {"balance", "transfer_budget_remaining", "wage_budget_weekly"})
        EXPECT_TRUE(row[money].is_number_integer()) << month << " " << money;
    std::optional<int64_t> before;
    for (const auto& [month, row] : ours) {
      const int64_t net = row["net"].get<int64_t>();
      EXPECT_EQ(net, row["income_excluding_transfers"].get<int64_t>() - row["expenditure_excluding_transfers"].get<int64_t>() +
                         row["net_transfers"].get<int64_t>()) << month;
      EXPECT_EQ(net, row["total_income"].get<int64_t>() - row["total_expenditure"].get<int64_t>()) << month;
      if (before) {
        EXPECT_EQ(row["balance"].get<int64_t>(), *before + net) << month;
      }
      before = row["balance"].get<int64_t>();
    }
    // The club's balance now is the last month's.
    EXPECT_EQ(s.tables.at("managed_clubs").row_json(0)["balance"].get<int64_t>(), *before);
  }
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
