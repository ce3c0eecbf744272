#pragma once
// Hand-made reader tables for the league and player-row tests: clubs with their teams, fixture
// competitions, league tables, in the shapes the reader hands over.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_leagues.hpp"
#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "support/tables.hpp"

namespace fmk::testing {

// A reader table that read cleanly, holding `rows`.
inline adapters::TableResult ok_table(const std::vector<Json>& rows) {
  adapters::TableResult r;
  r.status = "ok";
  r.all_rows = std::make_shared<CompactTable>(table_of(rows));
  return r;
}

inline Json gender_enum(bool women = false) {
  return Json{{"label", women ? "WOMEN" : "MEN"}, {"raw", women ? 1 : 0}};
}

// A small world: clubs own teams, competitions are made of fixtures, league tables list teams.
struct LeagueWorld {
  std::vector<Json> clubs, fixtures, league_tables, competitions, stages, nations;
  int64_t next_team = 100;
  int64_t next_club = 5000;

  // A men's club of `nation` whose first team (slot 0) is returned.
  int64_t club(Json nation, Json reputation = 5000, const std::string& name = "", Json gender = gender_enum()) {
    const int64_t uid = next_club++;
    const int64_t team = next_team++;
    Json c = {{"uid", uid},
              {"club_name", name.empty() ? "Club " + std::to_string(uid) : name},
              {"nation_id", nation},
              {"gender", gender},
              {"reputation", reputation},
              {"teams", Json::array({{{"team_id", team}, {"slot", 0}}})}};
    clubs.push_back(c);
    return team;
  }
  std::vector<int64_t> clubs_of(Json nation, int n, int64_t reputation = 5000) {
    std::vector<int64_t> out;
    for (int i = 0; i < n; ++i) out.push_back(club(nation, reputation + i));
    return out;
  }
  // A further team (reserve slot 1 by default) of the club owning `first_team`.
  int64_t extra_team(int64_t first_team, Json slot = 1) {
    const int64_t team = next_team++;
    for (auto& c : clubs) {
      if (c["teams"][0]["team_id"] == first_team) c["teams"].push_back({{"team_id", team}, {"slot", slot}});
    }
    return team;
  }
  // Fixtures so that competition `id` has exactly `teams` as its team set.
  void competition_fixtures(Json id, const std::vector<int64_t>& teams) {
    for (size_t i = 0; i < teams.size(); i += 2) {
      const int64_t away = i + 1 < teams.size() ? teams[i + 1] : teams[0];
      fixtures.push_back({{"competition_id", id}, {"home_team_id", teams[i]}, {"away_team_id", away}});
    }
  }
  void table(Json competition_id, const std::vector<int64_t>& teams, Json slot = 0, Json type = nullptr) {
    Json rows = Json::array();
    for (auto t : teams) rows.push_back({{"team_id", t}, {"team_slot", slot}});
    Json tab = {{"competition_id", competition_id}, {"rows", rows}};
    if (!type.is_null()) tab["type"] = type;
    league_tables.push_back(tab);
  }
  // A competition matched by fixtures and a table of the same teams.
  void league(Json id, const std::vector<int64_t>& teams, Json slot = 0) {
    competition_fixtures(id, teams);
    table(id, teams, slot);
  }

  std::map<std::string, adapters::TableResult> results() const {
    std::map<std::string, adapters::TableResult> out;
    out["clubs"] = ok_table(clubs);
    out["fixtures"] = ok_table(fixtures);
    out["league_tables"] = ok_table(league_tables);
    out["competitions"] = ok_table(competitions);
    out["stages"] = ok_table(stages);
    out["nations"] = ok_table(nations);
    return out;
  }
};

}  // namespace fmk::testing
