#pragma once
// Internal state shared by the generation steps.
#include <string>
#include <unordered_map>
#include <vector>

#include "fm_kestry/common/table.hpp"
#include "fmsave_gen/generator.hpp"
#include "fmsave_gen/rng.hpp"

namespace fmsave::gen {

struct ProfileSpec {
  std::vector<int> nations;     // indices into the fixed nation list
  int non_league_clubs = 0;     // clubs without a league, spread over the nations
  int free_agents = 0;
  int unemployed_staff = 0;
  int players_per_non_league_club = 24;
};

// One line of season statistics: a player for one team in one competition.
struct SeasonLine {
  int player = -1, team = -1, comp = -1;
  int apps = 0;
  double rating_sum = 0;
  std::array<double, kStatCount> v{};
};

// One player's appearance in a match, kept for the player match table.
struct Appearance {
  int player = -1, team = -1, match = -1;
  uint64_t mask = 0;
  int minutes = 0, goals = 0, assists = 0, fouls = 0, yellows = 0, reds = 0;
  int came_on = -1, left_at = -1;
  double rating = 0;
};

// The last match-day squad of a team, for the selections table.
struct Selection {
  std::vector<int> starters;  // by formation slot
  std::vector<int> bench;
};

struct World {
  GenerateOptions opt;
  ProfileSpec spec;
  CodeTables codes;
  int32_t game_date = 0, season_start = 0;
  // An earlier save of the career (--as-of): the simulation keeps what stood on that date, so that
  // the save can be cut there.
  int32_t cut_date = 0;
  struct Cut {
    bool taken = false;
    std::vector<SeasonLine> season;
    size_t records = 0, appearances = 0;
    std::vector<Selection> selections;
  } cut;

  std::vector<Nation> nations;
  std::vector<Competition> comps;
  std::vector<Club> clubs;
  std::vector<Team> teams;
  std::vector<Player> players;
  std::vector<StaffMember> staff;
  std::vector<Match> matches;
  std::vector<int> free_agents;

  int managed_club = -1, managed_team = -1;
  int64_t manager_staff_uid = 0;
  std::string manager_name;
  Plants plants;

  // Filled by the season simulation.
  std::vector<SeasonLine> season;
  std::unordered_map<uint64_t, int> season_index;
  std::vector<Appearance> appearances;
  std::vector<Selection> selections;  // per team
  fmk::CompactTable records;          // team match records, in record-key order
  // Per team and formation slot: the in-possession role pattern (index into codes.ip_patterns, -1
  // none) that the team plays and keeps in its main saved tactic.
  std::vector<std::array<int16_t, 11>> slot_roles;
  std::vector<int> fragment_teams;    // teams of one-row tables

  int comp_by_id(int64_t id) const;
  int team_by_id(int64_t id) const;
  std::unordered_map<int64_t, int> team_index;
};

// How the season simulation plays one match of the managed team's league season (plants_gate.cpp);
// the neutral value leaves a match as the teams' strength makes it.
struct GatePlant {
  bool managed_home = false;
  double opponent_chances = 1.0;  // factor on the opponent's chance rate
  double finishing = 1.0;         // share of the managed team's scoring chances that go in
  double ball_losses = 1.0;       // factor on the managed team's possession lost
};
GatePlant gate_plant(const World& w, const Match& m);

// The steps, in order.
ProfileSpec profile_spec(const std::string& profile);
void build_structure(World& w);   // nations, competitions, clubs, teams, fixtures
void build_people(World& w);      // players, staff, loans
void simulate_season(World& w);   // results, statistics, match records, tables
void plant_set_piece_cases(World& w);  // corner taker and midfield role split (after the other plants)
void plant_squad_cases(World& w);  // squad-lens cases in the managed club (after the season)
void plant_diagnosis_cases(World& w);  // personnel cases of the managed team (after the season)
// The league xG of w.season moved onto the strikers; with final_lines also their Finishing lowered.
void plant_finishing_slump(World& w, bool final_lines);
// The game date of an earlier save of the career, checked (ValueError: not a date, not earlier).
int32_t earlier_game_date(const World& w, const std::string& as_of);
void rewind_career(World& w, int32_t date);  // the same career at an earlier game date (after the plants)
void emit_tables(World& w, const TableSink& sink);
fmk::Json competition_names_json(const World& w);
fmk::Json info_json(const World& w);
fmk::Json staff_job_tags_json(const World& w);  // staff_tags.cpp

// Names.
std::string person_first_name(int culture, Rng& rng);
std::string person_last_name(int culture, Rng& rng);
std::string next_first_name(int culture, const std::string& first);  // the list's next, after the last its first
std::string town_name(int culture, Rng& rng);
std::string nation_name(int index);

}  // namespace fmsave::gen
