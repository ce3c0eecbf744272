#pragma once
// The generated football world in memory: structure (nations, competitions, clubs, teams, fixtures)
// fixed per nation whatever the seed and profile, content (people, results, statistics) from the seed.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fmsave_gen/codes.hpp"

namespace fmsave::gen {

enum Pos : uint8_t { GK, DL, DC, DR, WBL, WBR, DM, ML, MC, MR, AML, AMC, AMR, ST, kPosCount };
extern const char* const kPosCode[kPosCount];

enum class Gender : uint8_t { Men, Women, Unknown };

enum class CompKind : uint8_t {
  League,       // senior men's division
  Cup,          // domestic knockout cup
  Shield,       // a domestic cup played in groups and named like a league
  Continental,  // international club cup with a group stage
  Reserve,      // reserve teams (slot 1)
  Youth,        // under-19 teams (slot 2)
  Women,        // women's league
};

// The season statistic counts, in the order the season tables list them.
enum Stat : uint8_t {
  S_starts, S_substitute_appearances, S_minutes, S_rated_appearances, S_player_of_the_match, S_goals,
  S_assists, S_expected_goals, S_non_penalty_expected_goals, S_expected_assists, S_shots, S_shots_on_target,
  S_shots_outside_box, S_goals_outside_box, S_free_kick_shots, S_penalties_taken, S_penalties_scored,
  S_passes_attempted, S_passes_completed, S_progressive_passes, S_key_passes, S_open_play_key_passes,
  S_clear_cut_chances_created, S_crosses_attempted, S_crosses_completed, S_open_play_crosses_attempted,
  S_open_play_crosses_completed, S_dribbles, S_offsides, S_distance_km, S_high_intensity_sprints,
  S_aerial_challenges_attempted, S_headers_won, S_key_headers, S_tackles_attempted, S_tackles_completed,
  S_key_tackles, S_interceptions, S_possession_won, S_possession_lost, S_pressures_attempted,
  S_pressures_completed, S_blocks, S_shots_blocked, S_clearances, S_fouls_made, S_fouls_against,
  S_yellow_cards, S_red_cards, S_mistakes_leading_to_goal, S_clean_sheets, S_goals_allowed, S_saves_held,
  S_saves_parried, S_saves_tipped, S_shots_on_target_faced, S_expected_goals_prevented, kStatCount
};
extern const char* const kStatName[kStatCount];
// Counts kept as fractions (written as floats); the others are whole numbers.
bool stat_is_fraction(int s);

struct Nation {
  int64_t id = 0;
  std::string name, short_name, code;
  int index = 0;  // position in the world's fixed nation list
  int culture = 0;
  char tier = 'C';
  double strength = 0.5;  // 0..1, sets club quality and money
};

struct Competition {
  int64_t id = 0, database_id = 0, uid = 0;
  std::string name;       // the save's own name
  std::string game_name;  // the installed name (competition_names.json)
  bool in_names_file = true;
  std::string type_text;  // competitions.type
  CompKind kind = CompKind::League;
  int nation = -1;        // -1: continental
  int level = 0;          // division level, 0 when none
  int rounds = 2;         // round robins in a league season
  int64_t table_id = 0;   // the league table's competition id (may differ from id)
  bool split = false;     // championship and relegation rounds after the regular season
  int64_t split_table_ids[2] = {0, 0};
  std::vector<int> teams;                // member teams
  std::vector<std::vector<int>> groups;  // group stage (Shield, Continental)
  int weekday = 5;                        // 0 Monday .. 6 Sunday
  Gender gender = Gender::Men;
};

struct Club {
  int64_t uid = 0;
  std::string name, full_name, short_name, stadium;
  int nation = 0;
  Gender gender = Gender::Men;
  bool gender_recorded = true;  // false: the save leaves the gender empty
  double quality = 0.5;         // 0..1
  int reputation = 0;
  std::vector<int> teams;  // first team first
  int league = -1;         // competition of the first team
  int64_t balance = 0;
  bool anchor = false;
};

struct Team {
  int64_t id = 0;
  int club = -1;
  int slot = 0;  // 0 first team, 1 reserves, 2 under-19
  std::string name, full_name;
  int league = -1;
  double quality = 0.5;
  int formation = 0;
  std::vector<int> players;  // squad (loaned-in players included, loaned-out ones at their new team)
  std::vector<int> extra_owner_clubs;  // further clubs that list this team
  std::vector<int> extra_owner_slots;
};

struct Player {
  int64_t uid = 0;
  std::string first, last;
  int32_t birth = 0;
  int nation = 0;
  Gender gender = Gender::Men;
  int club = -1, team = -1;  // where he plays now (the borrowing club for a loan)
  int parent_club = -1;      // lending club, -1 when not on loan
  int parent_team = -1;
  int32_t loan_start = 0, loan_end = 0;
  Pos pos = MC;
  std::vector<Pos> natural, accomplished;
  std::vector<uint8_t> side_variant;  // per natural position: 0 plain, 1 left/centre variant, 2 right variant
  std::array<uint8_t, 64> attr{};      // by CodeTables-independent attribute index (see kAttrNames)
  std::array<uint8_t, 8> personality{};
  int ca = 0, pa = 0;
  int rep_home = 0, rep_current = 0, rep_world = 0;
  int64_t wage = 0, value = 0;
  int32_t contract_start = 0, contract_end = 0;
  int contract_kind = 0, squad_status = 0;
  int clause_kind = -1;
  int64_t clause_value = 0;
  std::vector<int> home_grown;  // nation indices
  uint8_t form = 0;             // which alternative field forms this row uses
};

enum Job : uint8_t {
  J_Chairman, J_DirectorOfFootball, J_TechnicalDirector, J_Manager, J_AssistantManager, J_Coach,
  J_FitnessCoach, J_GoalkeepingCoach, J_Physio, J_SportsScientist, J_Scout, J_ChiefScout, J_Analyst,
  J_HeadOfYouthDevelopment, J_YouthCoach, J_Unlabelled, kJobCount
};

struct StaffMember {
  int64_t uid = 0;
  std::string first, last;
  int32_t birth = 0;
  int nation = 0;
  int club = -1;
  Job job = J_Coach;
  int ca = 0, pa = 0;
  int64_t wage = -1;  // -1: the save leaves it empty
  bool has_contract = false;
  int32_t contract_start = 0, contract_end = 0;
  std::array<uint8_t, 26> block{};
  std::array<uint8_t, 8> personality{};
  std::array<uint8_t, 6> preference{};
  uint8_t form = 0;
};

// One fixture of the season (played or not) and what the match produced.
struct Match {
  int comp = -1;
  int stage = 0;  // 0 regular season / group or round; 1, 2 split rounds
  int home = -1, away = -1;
  int32_t date = 0;
  int32_t drawn = 0;  // the day a later round or stage was drawn (0: known from the start)
  int64_t fixture_id = 0;
  bool played = false;
  bool previous_season = false;
  int hg = 0, ag = 0;
  // Fixture-row forms and planted cases.
  bool score_hidden = false;  // played but the fixture row carries no score
  bool duplicate_row = false;
  bool record_missing = false;
  int key_form = 0;    // 0 id, 1 fixture_id, 2 match_key
  int goals_form = 0;  // 0 home_goals, 1 home_score, 2 home_team_goals
  int round = 0;       // knockout round, 0 in leagues
  int winner = -1;     // knockout winner (a drawn tie goes to penalties)
  bool guest = false;  // a foreign team's one-off fixture in a domestic league
  bool friendly = false;
  bool name_in_fixture = true;  // the fixture row carries the competition name
  std::string record_key;       // shared by the two team records of the match
};

// Cases the generator plants on purpose: tests and the import's own checks look them up here.
struct Plants {
  std::vector<std::string> implausible_record_keys;
  std::vector<std::string> unmatched_record_keys;
  std::vector<std::string> rescue_record_keys;       // ambiguous, resolved by record order
  std::vector<std::string> ambiguous_record_keys;    // same pairing and score in two seasons
  std::vector<std::string> no_competition_record_keys;
  struct Score {
    int64_t fixture_id = 0;
    int home_goals = 0, away_goals = 0;
  };
  std::vector<Score> unscored_fixtures;               // played, score not in the fixture row
  std::vector<int64_t> duplicated_fixture_ids;
  int64_t guest_team_id = 0;         // foreign team with one fixture in an 18-team league
  int64_t guest_competition_id = 0;
  std::vector<int64_t> pressure_flag_players;  // season rows with pressures completed > attempted
  int64_t null_goals_player = 0;               // his overall row leaves goals empty
  int64_t club_uid_equal_to_team_id = 0;       // a club whose uid is another club's team id
  // Personnel cases of the managed first team for the season diagnosis (player uids).
  int64_t out_of_position_player = 0;  // fielded outside his positions in about a third of his league starts
  int64_t weak_starter_player = 0;     // a regular starter in the division's bottom third at his position
  int64_t thin_cover_player = 0;       // the backup far below the first choice of his position group
  int64_t finishing_slump_player = 0;  // the striker who carries most of the league finishing shortfall
  // Set-piece and role-split cases: the stored left-corner list's first taker, a regular more than a
  // point better at Corners, and the main tactic's two central slots that carry different roles.
  int64_t first_corner_taker = 0;
  int64_t better_corner_player = 0;
  std::vector<int> split_role_slots;
};

// The formations teams play and save as tactics: slot positions in and out of possession, and the
// side ('L', 'C', 'R' or '-') that tells apart two slots of one position.
struct Formation {
  const char* name;
  Pos ip[11];
  Pos oop[11];
  char side[11];
};
extern const Formation kFormations[5];

extern const char* const kAttrNames[];
extern const int kAttrCount;
extern const int kHiddenAttrFirst;  // attributes from here on are hidden ones
// The index of an attribute in kAttrNames, -1 when it has none.
int attribute_index(std::string_view name);

}  // namespace fmsave::gen
