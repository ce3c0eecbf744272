// Players and staff. Abilities follow the team's level, attributes follow the position, money
// follows the club's level; loans, free agents and unemployed staff complete the market.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "world.hpp"

namespace fmsave::gen {

// The position of a name here is its index in a player's attribute array. The goalkeeping
// attributes are the block from 36 to 46 and the hidden ones start at 47, so an insertion also
// moves the enum below and both constants.
const char* const kAttrNames[] = {
    "corners", "crossing", "dribbling", "finishing", "first_touch", "free_kick_taking", "heading", "long_shots",
    "long_throws", "marking", "passing", "penalty_taking", "tackling", "technique", "aggression", "anticipation",
    "bravery", "composure", "concentration", "decisions", "determination", "flair", "leadership", "off_the_ball",
    "positioning", "teamwork", "vision", "work_rate", "acceleration", "agility", "balance", "jumping_reach",
    "natural_fitness", "pace", "stamina", "strength", "aerial_reach", "command_of_area", "communication",
    "eccentricity", "handling", "kicking", "one_on_ones", "punching", "reflexes", "rushing_out", "throwing",
    "consistency", "important_matches", "injury_proneness", "versatility", "dirtiness"};
const int kAttrCount = 52;
// Index of "consistency". Attributes from here on have no weight and are drawn without regard to
// ability.
const int kHiddenAttrFirst = 47;

// Exact, case-sensitive match. An unknown name gives -1, which the caller has to test before using
// it as an index.
int attribute_index(std::string_view name) {
  for (int a = 0; a < kAttrCount; ++a)
    if (name == kAttrNames[a]) return a;
  return -1;
}

namespace {

// Each value must equal the index of the same name in kAttrNames, as nothing checks the two
// against each other. The hidden attributes have no enumerator and are reached by number.
enum Attr {
  A_corners, A_crossing, A_dribbling, A_finishing, A_first_touch, A_free_kick_taking, A_heading, A_long_shots,
  A_long_throws, A_marking, A_passing, A_penalty_taking, A_tackling, A_technique, A_aggression, A_anticipation,
  A_bravery, A_composure, A_concentration, A_decisions, A_determination, A_flair, A_leadership, A_off_the_ball,
  A_positioning, A_teamwork, A_vision, A_work_rate, A_acceleration, A_agility, A_balance, A_jumping_reach,
  A_natural_fitness, A_pace, A_stamina, A_strength, A_aerial_reach, A_command_of_area, A_communication,
  A_eccentricity, A_handling, A_kicking, A_one_on_ones, A_punching, A_reflexes, A_rushing_out, A_throwing,
};
constexpr int kGkFirst = A_aerial_reach, kGkLast = A_throwing;

// kGroups counts the entries and sizes the weight table, so a new group belongs before it.
enum Group { G_GK, G_CB, G_FB, G_DM, G_CM, G_WM, G_AMW, G_AMC, G_ST, kGroups };

// Full-backs and wing-backs share a group, as do the left and right of each wide role. The default
// takes the striker and would also catch a position added later.
Group group_of(Pos p) {
  switch (p) {
    case GK: return G_GK;
    case DC: return G_CB;
    case DL: case DR: case WBL: case WBR: return G_FB;
    case DM: return G_DM;
    case MC: return G_CM;
    case ML: case MR: return G_WM;
    case AML: case AMR: return G_AMW;
    case AMC: return G_AMC;
    default: return G_ST;
  }
}

// How strongly each visible attribute rises with ability, per position group. The constructor
// works in layers, base values, then shared ones, then each group's list, and the last write wins.
// A negative weight is a marker rather than a slope: it tells fill_attributes to keep the
// attribute low at any ability.
struct Weights {
  double w[kGroups][kHiddenAttrFirst];
  Weights() {
    // Base layer: goalkeeping attributes get 0.3 for keepers and the marker -1 for outfielders;
    // all the rest get 0.1 for keepers and 0.25 for outfielders.
    for (int g = 0; g < kGroups; ++g)
      for (int a = 0; a < kHiddenAttrFirst; ++a) w[g][a] = (a >= kGkFirst && a <= kGkLast) ? (g == G_GK ? 0.3 : -1) : (g == G_GK ? 0.1 : 0.25);
    auto set = [&](Group g, std::initializer_list<std::pair<int, double>> list) {
      for (auto [a, x] : list) w[g][a] = x;
    };
    // Has to run before the group lists, which raise some of these again: stamina goes from 0.4 to
    // 1 for full-backs, bravery to 0.7 for centre-backs.
    for (int g = 0; g < kGroups; ++g) {
      w[g][A_determination] = w[g][A_bravery] = w[g][A_natural_fitness] = 0.4;
      w[g][A_stamina] = w[g][A_teamwork] = 0.4;
    }
    set(G_GK, {{A_aerial_reach, 1}, {A_command_of_area, 1}, {A_communication, 0.9}, {A_handling, 1}, {A_kicking, 0.8},
               {A_one_on_ones, 1}, {A_reflexes, 1}, {A_rushing_out, 0.8}, {A_throwing, 0.7}, {A_punching, 0.6},
               {A_eccentricity, 0.3}, {A_concentration, 0.9}, {A_positioning, 0.9}, {A_decisions, 0.8},
               {A_anticipation, 0.6}, {A_agility, 0.8}, {A_composure, 0.5}, {A_jumping_reach, 0.4}});
    set(G_CB, {{A_heading, 1}, {A_marking, 1}, {A_tackling, 1}, {A_positioning, 1}, {A_jumping_reach, 0.9},
               {A_strength, 0.9}, {A_anticipation, 0.8}, {A_concentration, 0.8}, {A_bravery, 0.7}, {A_decisions, 0.7},
               {A_composure, 0.5}, {A_passing, 0.4}, {A_aggression, 0.5}, {A_pace, 0.4}});
    set(G_FB, {{A_tackling, 0.9}, {A_marking, 0.7}, {A_crossing, 0.9}, {A_pace, 0.9}, {A_acceleration, 0.9},
               {A_stamina, 1}, {A_work_rate, 1}, {A_positioning, 0.7}, {A_dribbling, 0.5}, {A_teamwork, 0.7},
               {A_anticipation, 0.5}, {A_concentration, 0.6}, {A_passing, 0.5}});
    set(G_DM, {{A_tackling, 1}, {A_positioning, 1}, {A_anticipation, 0.9}, {A_marking, 0.6}, {A_passing, 0.8},
               {A_teamwork, 0.9}, {A_work_rate, 0.9}, {A_decisions, 0.9}, {A_concentration, 0.8}, {A_stamina, 0.7},
               {A_strength, 0.6}, {A_composure, 0.6}, {A_first_touch, 0.5}});
    set(G_CM, {{A_passing, 1}, {A_first_touch, 0.9}, {A_vision, 0.9}, {A_decisions, 0.9}, {A_teamwork, 0.9},
               {A_work_rate, 0.8}, {A_stamina, 0.8}, {A_technique, 0.8}, {A_composure, 0.8}, {A_off_the_ball, 0.6},
               {A_tackling, 0.5}, {A_anticipation, 0.6}, {A_long_shots, 0.5}});
    set(G_WM, {{A_crossing, 1}, {A_dribbling, 0.9}, {A_pace, 0.9}, {A_acceleration, 0.9}, {A_stamina, 0.9},
               {A_work_rate, 0.9}, {A_technique, 0.7}, {A_passing, 0.6}, {A_off_the_ball, 0.7}, {A_teamwork, 0.6},
               {A_agility, 0.6}, {A_first_touch, 0.6}});
    set(G_AMW, {{A_dribbling, 1}, {A_pace, 1}, {A_acceleration, 1}, {A_agility, 0.9}, {A_flair, 0.8},
                {A_technique, 0.9}, {A_crossing, 0.7}, {A_finishing, 0.7}, {A_off_the_ball, 0.9}, {A_first_touch, 0.8},
                {A_balance, 0.6}, {A_composure, 0.5}, {A_long_shots, 0.5}});
    set(G_AMC, {{A_passing, 1}, {A_vision, 1}, {A_technique, 1}, {A_first_touch, 0.9}, {A_flair, 0.8},
                {A_decisions, 0.9}, {A_off_the_ball, 0.8}, {A_dribbling, 0.7}, {A_long_shots, 0.7}, {A_composure, 0.8},
                {A_anticipation, 0.6}, {A_agility, 0.5}, {A_finishing, 0.6}});
    set(G_ST, {{A_finishing, 1}, {A_off_the_ball, 1}, {A_composure, 0.9}, {A_first_touch, 0.8}, {A_anticipation, 0.9},
               {A_heading, 0.7}, {A_pace, 0.7}, {A_acceleration, 0.7}, {A_strength, 0.6}, {A_dribbling, 0.5},
               {A_technique, 0.6}, {A_jumping_reach, 0.5}, {A_penalty_taking, 0.5}});
  }
};
const Weights& weights() {
  static const Weights w;
  return w;
}

// A full first-team squad, by position; smaller squads leave out the later entries of kTrim.
const Pos kSquad[30] = {GK, GK, GK, DC, DC, DC, DC, DC, DL, DL, DR, DR, DM, DM, DM,
                        MC, MC, MC, MC, ML, MR, AML, AML, AMR, AMR, AMC, AMC, ST, ST, ST};
// Indexes into kSquad in the order they are given up: first the third goalkeeper (2), then the
// second AMC (26), then the fourth MC (18). With 16 entries the list can shrink a squad to 14 and
// no further.
const int kTrim[] = {2, 26, 18, 7, 14, 29, 22, 24, 17, 11, 9, 6, 16, 13, 28, 21};

// For n = 20 the first ten entries of kTrim are dropped and the remaining positions keep their
// kSquad order. Any n below 14 still returns 14 positions.
std::vector<Pos> squad_positions(int n) {
  std::vector<bool> keep(30, true);
  int drop = 30 - n;
  for (int i = 0; drop > 0 && i < static_cast<int>(sizeof kTrim / sizeof *kTrim); ++i, --drop) keep[kTrim[i]] = false;
  std::vector<Pos> out;
  for (int i = 0; i < 30; ++i)
    if (keep[i]) out.push_back(kSquad[i]);
  // Padding beyond 30 starts at index 3, so it never adds a goalkeeper; n = 32 would append two
  // more DC.
  for (int i = 0; static_cast<int>(out.size()) < n; ++i) out.push_back(kSquad[3 + i % 27]);
  return out;
}

// Candidates for a second or lesser position. The empty list for goalkeepers is what keeps them to
// a single position in fill_positions.
std::vector<Pos> neighbours(Pos p) {
  switch (p) {
    case GK: return {};
    case DC: return {DM, DR, DL};
    case DL: return {WBL, ML, DC};
    case DR: return {WBR, MR, DC};
    case WBL: return {DL, ML};
    case WBR: return {DR, MR};
    case DM: return {MC, DC};
    case MC: return {DM, AMC};
    case ML: return {AML, DL, MC};
    case MR: return {AMR, DR, MC};
    case AML: return {ML, AMR, ST};
    case AMR: return {MR, AML, ST};
    case AMC: return {MC, ST, AML};
    default: return {AMC, AML, AMR};
  }
}

// Average ability for a quality from 0 to 1: 35 at the bottom, 102.5 at 0.5, 170 at the top.
double mean_ca(double quality) { return 35.0 + 135.0 * quality; }

int clampi(double v, int lo, int hi) {
  const int x = static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
  return std::clamp(x, lo, hi);
}

// Nearest multiple of the step, with negatives treated as 0: 1234 in steps of 50 becomes 1250.
// Amounts under half a step come out as 0.
int64_t round_to(double v, int64_t step) {
  if (v < 0) v = 0;
  return static_cast<int64_t>(v / static_cast<double>(step) + 0.5) * step;
}

// Creates players and staff from one shared random stream. Adding, dropping or reordering a single
// draw therefore changes everybody generated after it for the same seed. It writes straight into
// the World it refers to, which must outlive it.
struct PeopleBuilder {
  World& w;
  Rng rng;
  int64_t next_player_uid = 3000001;
  int64_t next_staff_uid = 7000001;

  explicit PeopleBuilder(World& world) : w(world), rng({world.opt.seed, 0x9E091EULL}) {}

  int32_t birth_for_age(int age) {
    // The extra days put the date of birth between two birthdays. Age 20 goes back 7305 days and
    // then 1 to 364 more, so the person has turned 20 but not 21.
    return w.game_date - static_cast<int32_t>(age * 365.25) - static_cast<int32_t>(rng.range(1, 364));
  }

  int nation_for(int club) {
    // Without a club the home nation is itself drawn at random.
    const int home = club >= 0 ? w.clubs[club].nation : static_cast<int>(rng.below(w.nations.size()));
    // The chance of a foreign draw grows with the club, 0.23 at quality 0.6 for example. That draw
    // covers all nations, so it can land on the home nation again.
    const double foreign = club >= 0 ? 0.08 + 0.25 * w.clubs[club].quality : 0.3;
    if (rng.chance(foreign)) return static_cast<int>(rng.below(w.nations.size()));
    return home;
  }

  // Reads the position, ability and birth date, so those must be set before the call.
  void fill_attributes(Player& p) {
    const Group g = group_of(p.pos);
    // Ability above 175 adds nothing more to the attributes.
    const double level = std::min(1.0, p.ca / 175.0);
    for (int a = 0; a < kHiddenAttrFirst; ++a) {
      // The weight sets the slope. At ability 140 the level is 0.8, so before noise a weight of 1
      // gives 1.5 + 0.8 * 17 = 15.1 and a weight of 0.25 gives 1.5 + 0.8 * 9.5 = 9.1.
      const double wt = weights().w[g][a];
      int v;
      if (wt < 0) v = clampi(1 + rng.range(0, 3) + rng.uniform(), 1, 6);
      else v = clampi(1.5 + level * (7 + 10 * wt) + 1.6 * rng.normal(), 1, 20);
      p.attr[a] = static_cast<uint8_t>(v);
    }
    // Set-piece specialists in every squad.
    if (rng.chance(0.15)) {
      p.attr[A_corners] = static_cast<uint8_t>(std::min(20, p.attr[A_corners] + 4));
      p.attr[A_free_kick_taking] = static_cast<uint8_t>(std::min(20, p.attr[A_free_kick_taking] + 4));
    }
    if (p.pos == DL || p.pos == DR || p.pos == WBL || p.pos == WBR)
      if (rng.chance(0.3)) p.attr[A_long_throws] = static_cast<uint8_t>(std::min(20, p.attr[A_long_throws] + 6));
    // Young players are quicker than they are wise; veterans the reverse.
    const int age = years_between(p.birth, w.game_date);
    // The physical loss grows by the year while the mental gain is a flat point: at 34, pace,
    // acceleration and stamina drop by 4, and decisions, positioning and leadership rise by 1. The
    // limits keep the values within 1 to 20.
    if (age >= 31) {
      for (int a : {A_pace, A_acceleration, A_stamina}) p.attr[a] = static_cast<uint8_t>(std::max(1, p.attr[a] - (age - 30)));
      for (int a : {A_decisions, A_positioning, A_leadership}) p.attr[a] = static_cast<uint8_t>(std::min(20, p.attr[a] + 1));
    }
    for (int a = kHiddenAttrFirst; a < kAttrCount; ++a) p.attr[a] = static_cast<uint8_t>(rng.range(1, 20));
    for (auto& x : p.personality) x = static_cast<uint8_t>(clampi(11 + 4 * rng.normal(), 1, 20));
  }

  // The natural positions and side variants are parallel lists, so whatever is added to or cleared
  // from one must be matched in the other.
  void fill_positions(Player& p, bool allow_empty) {
    p.natural = {p.pos};
    p.side_variant = {0};
    const auto nb = neighbours(p.pos);
    if (!nb.empty() && rng.chance(0.3)) {
      p.natural.push_back(nb[rng.below(nb.size())]);
      p.side_variant.push_back(0);
    }
    // Skips a neighbour already taken as the second natural position, so no position is in both
    // lists.
    for (const Pos q : nb)
      if (std::find(p.natural.begin(), p.natural.end(), q) == p.natural.end() && rng.chance(0.35)) p.accomplished.push_back(q);
    // Only the central positions can get variant 1 or 2; the others, goalkeeper included, keep 0.
    for (size_t i = 0; i < p.natural.size(); ++i) {
      const Pos q = p.natural[i];
      if ((q == DC || q == AMC || q == ST || q == MC || q == DM) && rng.chance(0.2)) p.side_variant[i] = rng.chance(0.5) ? 1 : 2;
    }
    // Such a player has no listed position at all, though p.pos keeps the one he was built from.
    // Code that reads the natural list must cope with it being empty.
    if (allow_empty && rng.chance(0.02)) {
      p.natural.clear();
      p.side_variant.clear();
      p.accomplished.clear();
    }
  }

  // Weekly wage in the base currency, and market value.
  void fill_money(Player& p, double club_q, int slot, bool women) {
    const int age = years_between(p.birth, w.game_date);
    const double mean = mean_ca(club_q);
    // Ability relative to the club's average enters the wage squared: 20 percent above average
    // pays 1.44 times as much. The floor of 0.2 limits the cut to a factor of 0.04.
    const double rel = std::max(0.2, p.ca / mean);
    double wage = 180.0 * det_exp(7.2 * club_q) * rel * rel;
    // These factors multiply, so a slot 2 player at a women's club is at 0.04 * 0.08 = 0.0032 of
    // the first-team figure. The minimum of 30 further down catches what that leaves.
    if (slot == 1) wage *= 0.18;
    if (slot == 2) wage *= 0.04;
    if (women) wage *= 0.08;
    wage *= 0.8 + 0.4 * rng.uniform();
    // The rounding step grows with the amount: 437 becomes 440, 4321 becomes 4300 and 34321
    // becomes 34500.
    p.wage = wage < 1000 ? round_to(wage, 10) : wage < 20000 ? round_to(wage, 50) : round_to(wage, 500);
    if (p.wage < 30) p.wage = 30;
    // Age factor for the value. An 18-year-old with 30 points still to gain gets 1 + 0.32 + 0.5 =
    // 1.82, ages 22 to 30 get 1, and a 34-year-old gets 0.4. From 36 the floor of 0.15 applies.
    const double youth = age <= 21 ? 1.0 + 0.08 * (22 - age) + std::max(0, p.pa - p.ca) / 60.0 : age >= 31 ? std::max(0.15, 1.0 - 0.15 * (age - 30)) : 1.0;
    // Starts from three years of the wage just rounded, so the wage has to be settled first.
    const double value = p.wage * 52.0 * 3.0 * youth * (0.75 + 0.5 * rng.uniform());
    p.value = value < 100000 ? round_to(value, 1000) : value < 5000000 ? round_to(value, 25000) : round_to(value, 250000);
    const double rep = std::clamp(p.ca / 200.0 * 10000.0 * (0.6 + 0.5 * club_q), 50.0, 9950.0);
    p.rep_current = clampi(rep * (0.9 + 0.2 * rng.uniform()), 1, 10000);
    // Home reputation is never below the current one and world reputation never above it; both
    // limits keep that order.
    p.rep_home = std::min(10000, p.rep_current + static_cast<int>(rng.range(0, 900)));
    p.rep_world = std::max(0, p.rep_current - static_cast<int>(rng.range(200, 2500)));
  }

  // Needs a valid club and the market value, so it runs after fill_money and is not used for free
  // agents.
  void fill_contract(Player& p, int slot) {
    const int start_year = static_cast<int>(rng.range(2021, 2026));
    p.contract_start = day_number(start_year, rng.chance(0.7) ? 7 : 1, rng.chance(0.7) ? 1 : static_cast<int>(rng.range(2, 28)));
    // A start that is still ahead, or less than ten days old, moves to 1 July 2026.
    if (p.contract_start > w.game_date - 10) p.contract_start = day_number(2026, 7, 1);
    // For example, three years from 2022 would end in 2025 and becomes 2029, while four years from
    // 2024 keeps its 2028.
    const int length = static_cast<int>(rng.range(1, 5));
    // A deal that would have run out before this season was renewed for the same length, so expiries
    // spread over the coming seasons rather than piling up at the end of this one.
    const int end_year = start_year + length >= 2027 ? start_year + length : 2026 + length;
    p.contract_end = rng.chance(0.04) ? day_number(2027, 1, 31) : day_number(std::min(end_year, 2031), 6, 30);
    // The 40 percent draw is made only for clubs below quality 0.3, because the test before it
    // short-circuits. Swapping the two would shift the random stream.
    p.contract_kind = slot == 2 ? 2 : (w.clubs[p.club].quality < 0.3 && rng.chance(0.4)) ? 1 : 0;
    const int age = years_between(p.birth, w.game_date);
    p.squad_status = slot == 2 ? 5 : slot == 1 ? (age <= 20 ? 4 : 3) : static_cast<int>(rng.range(0, 3));
    if (rng.chance(0.18)) {
      static const int kinds[] = {0, 1, 2, 16, 17, 18};
      p.clause_kind = kinds[rng.below(6)];
      // Between 1.4 and 2.4 times the market value, so a player worth 1,000,000 gets a clause of
      // 1.4 to 2.4 million.
      p.clause_value = round_to(p.value * (1.4 + rng.uniform()), 50000);
    }
  }

  // Full names in use per club, players and staff together.
  std::unordered_map<int, std::unordered_set<std::string>> club_names;

  // A full name already used in the club moves on to the culture's next first name. No draw is
  // added, so nobody else's name changes.
  void unique_in_club(int club, int culture, std::string& first, const std::string& last) {
    // Free agents and unemployed staff have club -1 and may share a name.
    if (club < 0) return;
    auto& taken = club_names[club];
    // If "Rune Falkner" is taken, the next try is "Anselm Falkner". The culture must be the one
    // the first name came from, or the walk restarts at the head of another list. The limit ends
    // the search once a surname has used up its first names; the last candidate is then kept even
    // if it is taken.
    for (int step = 0; step < 64 && taken.count(first + " " + last); ++step) first = next_first_name(culture, first);
    taken.insert(first + " " + last);
  }

  // Appends a player, links him to his team in both directions and returns his index, which stays
  // valid while the vector grows. Club and team are -1 for free agents. Wage, value and contract
  // are left to the caller.
  int add_player(int club, int team, Pos pos, int age, int ca_target) {
    Player p;
    p.uid = next_player_uid++;
    p.club = club;
    p.team = team;
    p.pos = pos;
    p.nation = nation_for(club);
    const int culture = w.nations[p.nation].culture;
    p.first = person_first_name(culture, rng);
    p.last = person_last_name(culture, rng);
    unique_in_club(club, culture, p.first, p.last);
    p.birth = birth_for_age(age);
    p.gender = club >= 0 && w.clubs[club].gender == Gender::Women ? Gender::Women : Gender::Men;
    p.ca = std::clamp(ca_target, 15, 195);
    // Potential never falls below ability or exceeds 200, and youth adds room: at 17 it is 7 times
    // 2 to 6, so 14 to 42 points, plus up to 15.
    p.pa = std::clamp(p.ca + std::max(0, 24 - age) * static_cast<int>(rng.range(2, 6)) + static_cast<int>(rng.range(0, 15)), p.ca, 200);
    fill_attributes(p);
    fill_positions(p, team >= 0 && w.teams[team].slot == 2);
    // With no club the comparison is against -1, which no nation matches, so a free agent has only
    // the 10 percent chance.
    if (p.nation == (club >= 0 ? w.clubs[club].nation : -1) || rng.chance(0.1)) p.home_grown.push_back(p.nation);
    p.form = static_cast<uint8_t>(rng.below(256));
    w.players.push_back(std::move(p));
    const int pi = static_cast<int>(w.players.size()) - 1;
    if (team >= 0) w.teams[team].players.push_back(pi);
    return pi;
  }

  void build_team_squad(int ti) {
    Team& t = w.teams[ti];
    // Both references hold through the loop, since only the player vectors grow while a squad is
    // built.
    const Club& c = w.clubs[t.club];
    const bool women = c.gender == Gender::Women;
    int size;
    if (t.slot == 0) {
      // A club of quality 0.5 has 27 first-team players. The smaller figure is for clubs outside a
      // league, women's clubs excepted.
      size = c.league < 0 && !women ? w.spec.players_per_non_league_club : 24 + static_cast<int>(c.quality * 6);
      if (ti == w.managed_team) size = 30;
    } else {
      size = 20;
    }
    const auto positions = squad_positions(std::min(size, 30));
    const double mean = mean_ca(t.quality);
    for (int i = 0; i < size; ++i) {
      const Pos pos = positions[static_cast<size_t>(i) % positions.size()];
      int age;
      if (t.slot == 2) age = static_cast<int>(rng.range(15, 18));
      else if (t.slot == 1) age = static_cast<int>(rng.range(18, 22));
      else age = clampi(26 + 3.5 * rng.normal(), 17, 36);
      double ca = mean + 11 * rng.normal();
      // Three points go for each year under 21 or over 32: a 17-year-old loses 12, a 35-year-old
      // 9.
      if (age < 21) ca -= (21 - age) * 3.0;
      if (age > 32) ca -= (age - 32) * 3.0;
      const int pi = add_player(t.club, ti, pos, age, clampi(ca, 15, 195));
      // Taken after add_player, whose push_back may move the whole vector. It must not be kept
      // into the next round.
      Player& p = w.players[pi];
      fill_money(p, c.quality, t.slot, women);
      fill_contract(p, t.slot);
    }
  }

  // Moves a player to another squad and records where he came from. A parent club of 0 or more is
  // from then on the mark of a loan. The parent fields are saved before club and team are
  // overwritten, so a second loan of the same player would lose the real owner.
  void loan(int pi, int to_team, int32_t start, int32_t end) {
    Player& p = w.players[pi];
    Team& from = w.teams[p.team];
    from.players.erase(std::remove(from.players.begin(), from.players.end(), pi), from.players.end());
    p.parent_club = p.club;
    p.parent_team = p.team;
    p.club = w.teams[to_team].club;
    p.team = to_team;
    p.loan_start = start;
    p.loan_end = end;
    w.teams[to_team].players.push_back(pi);
  }

  // The managed club lends three young players and borrows one; other big clubs lend a few too.
  void build_loans() {
    const int32_t summer = day_number(2026, 8, 20), winter = day_number(2027, 1, 5), back = day_number(2027, 5, 31);
    auto& squad = w.teams[w.managed_team].players;
    // The youngest outfield players go, the least able first.
    std::vector<int> young;
    for (int pi : squad)
      if (w.players[pi].pos != GK) young.push_back(pi);
    // Everyone up to 21 counts as 21, so among them ability decides: a 21-year-old at 70 goes
    // before a 19-year-old at 80. Comparing indexes on a tie gives a strict order that does not
    // depend on the sort implementation.
    auto key = [&](int pi) { return std::make_pair(std::max(21, years_between(w.players[pi].birth, w.game_date)), w.players[pi].ca); };
    std::sort(young.begin(), young.end(), [&](int a, int b) { return key(a) != key(b) ? key(a) < key(b) : a < b; });
    const int div2 = w.comp_by_id(225), arv2 = w.comp_by_id(302);
    // Fixed slots: the first competition needs at least ten teams and the second at least five.
    const std::vector<int> to = {w.comps[div2].teams[2], w.comps[div2].teams[9], w.comps[arv2].teams[4]};
    for (size_t i = 0; i < 3 && i < young.size(); ++i) loan(young[i], to[i], i == 2 ? winter : summer, back);
    // Borrowed: a squad player of Olympique Corval.
    const int lender = w.comps[w.comp_by_id(301)].teams[0];
    for (int pi : w.teams[lender].players)
      if (w.players[pi].pos == AMR || w.players[pi].pos == AML) {
        // loan() erases from the very list this loop walks, so the loop must end right after it.
        loan(pi, w.managed_team, summer, back);
        break;
      }
    // Elsewhere: young fringe players of strong first teams go down a level.
    std::vector<int> lenders, borrowers;
    for (size_t ti = 0; ti < w.teams.size(); ++ti) {
      const Team& t = w.teams[ti];
      // Only first teams in a league take part, and the managed team is left out because its loans
      // are set above.
      if (t.slot != 0 || t.league < 0 || static_cast<int>(ti) == w.managed_team) continue;
      if (w.comps[t.league].kind != CompKind::League) continue;
      (w.comps[t.league].level == 1 ? lenders : borrowers).push_back(static_cast<int>(ti));
    }
    if (borrowers.empty()) return;
    for (int ti : lenders) {
      if (!rng.chance(0.35)) continue;
      // Walks a copy, because loan() changes the team's own list.
      for (int pi : std::vector<int>(w.teams[ti].players)) {
        const Player& p = w.players[pi];
        if (p.parent_club >= 0 || p.pos == GK || years_between(p.birth, w.game_date) > 21) continue;
        // Loans stay within the nation.
        std::vector<int> same;
        for (int b : borrowers)
          if (w.clubs[w.teams[b].club].nation == w.clubs[p.club].nation) same.push_back(b);
        if (!same.empty()) loan(pi, same[rng.below(same.size())], summer, back);
        // One attempt per lender: if its first eligible youngster finds no borrower in the nation,
        // nobody goes.
        break;
      }
    }
  }

  void build_free_agents() {
    for (int i = 0; i < w.spec.free_agents; ++i) {
      // Positions listed twice, DC, MC and ST, come up twice as often.
      static const Pos pool[] = {GK, DC, DC, DL, DR, DM, MC, MC, ML, MR, AML, AMR, AMC, ST, ST};
      const Pos pos = pool[rng.below(sizeof pool / sizeof *pool)];
      const int age = static_cast<int>(rng.range(19, 35));
      const int pi = add_player(-1, -1, pos, age, clampi(55 + 25 * rng.normal(), 20, 160));
      Player& p = w.players[pi];
      p.wage = 0;
      // Without a club there is no wage to derive a value from, so it follows the square of
      // ability: at 55 that is 24,200 times a factor between 0.5 and 1.5.
      p.value = round_to(p.ca * p.ca * 8.0 * (0.5 + rng.uniform()), 1000);
      p.rep_current = clampi(p.ca * 25 * (0.8 + 0.4 * rng.uniform()), 1, 10000);
      p.rep_home = std::min(10000, p.rep_current + 300);
      p.rep_world = std::max(0, p.rep_current - 800);
      w.free_agents.push_back(pi);
    }
  }

  // --- staff ---

  static const int kBlockLabels = 26;

  // Fills the staff ratings in three layers, an independent base from ability, offsets shared by
  // groups of entries, and a lift for the job, then converts them from a 20-point to a 100-point
  // scale.
  void fill_block(StaffMember& s) {
    const double level = std::min(1.0, s.ca / 170.0);
    // Shared factors give the block its correlation structure.
    const double coaching = rng.normal(), leadership = rng.normal(), tactical = rng.normal(), people = rng.normal();
    double v[kBlockLabels];
    for (int i = 0; i < kBlockLabels; ++i) v[i] = 3.0 + 9.0 * level + 1.8 * rng.normal();
    // All seven entries move with the same draw, so someone good at one tends to be good at the
    // others.
    for (int i = 7; i <= 13; ++i) v[i] += 1.6 * coaching;
    v[2] += 1.8 * leadership;
    v[3] += 1.8 * leadership;
    v[4] += 1.8 * people;
    v[5] += 1.8 * people;
    v[6] += 1.8 * tactical;
    v[21] += 1.8 * tactical;
    auto boost = [&](std::initializer_list<int> idx, double by) {
      for (int i : idx) v[i] += by;
    };
    // The lift makes a job show in its own entries, by up to 7 of 20 points. Jobs without a case
    // keep the plain profile, and a chairman is lowered throughout.
    switch (s.job) {
      case J_Physio: boost({19}, 7); break;
      case J_SportsScientist: boost({20}, 7); boost({9}, 2); break;
      case J_GoalkeepingCoach: boost({10}, 7); boost({24, 25}, 3); break;
      case J_FitnessCoach: boost({9}, 7); boost({20}, 1.5); break;
      case J_Scout: case J_ChiefScout: boost({15}, 6.5); boost({16}, 5); break;
      case J_Analyst: boost({17}, 7); break;
      case J_TechnicalDirector: boost({21}, 7); boost({6}, 2); break;
      case J_HeadOfYouthDevelopment: case J_YouthCoach: boost({14}, 6.5); break;
      case J_DirectorOfFootball: boost({22}, 7); boost({21}, 1.5); break;
      case J_Manager: case J_AssistantManager: boost({3, 4, 5, 6}, 3); break;
      case J_Coach: boost({7, 8, 11, 12, 13}, 2.5); boost({18, 23}, 1.5); break;
      case J_Chairman: for (double& x : v) x -= 4; break;
      default: break;
    }
    for (int i = 0; i < kBlockLabels; ++i) {
      const double attr20 = std::clamp(v[i], 1.0, 20.0);
      // Five times the rating, give or take 2: a 12 lands between 58 and 62, and the top is cut at
      // 100.
      s.block[i] = static_cast<uint8_t>(clampi(attr20 * 5 - 2 + 4 * rng.uniform(), 1, 100));
    }
  }

  void add_staff(int club, Job job) {
    StaffMember s;
    s.uid = next_staff_uid++;
    s.club = club;
    s.job = job;
    s.nation = nation_for(club);
    const int culture = w.nations[s.nation].culture;
    s.first = person_first_name(culture, rng);
    s.last = person_last_name(culture, rng);
    // Players of the club already hold their names here, so it is the staff member who moves on to
    // another first name.
    unique_in_club(club, culture, s.first, s.last);
    const int age = clampi(46 + 8 * rng.normal(), 26, 74);
    s.birth = birth_for_age(age);
    // Unemployed staff have no club to follow, so a quality between 0.3 and 0.6 takes its place.
    const double q = club >= 0 ? w.clubs[club].quality : 0.3 + 0.3 * rng.uniform();
    s.ca = clampi(40 + 120 * q + 15 * rng.normal(), 10, 200);
    s.pa = std::clamp(s.ca + static_cast<int>(rng.range(0, 30)), s.ca, 200);
    fill_block(s);
    for (auto& x : s.personality) x = static_cast<uint8_t>(clampi(11 + 4 * rng.normal(), 1, 20));
    for (auto& x : s.preference) x = static_cast<uint8_t>(rng.range(1, 20));
    if (club >= 0) {
      // Everyone at a club has a contract except about half of the chairmen. The dates below are
      // filled in either way, so check this flag before using them.
      s.has_contract = !(job == J_Chairman && rng.chance(0.5));
      s.contract_start = day_number(static_cast<int>(rng.range(2019, 2026)), 7, 1);
      s.contract_end = day_number(static_cast<int>(rng.range(2027, 2030)), 6, 30);
      double wage = 60.0 * det_exp(6.0 * q);
      if (job == J_Manager) wage *= 6;
      if (job == J_DirectorOfFootball || job == J_TechnicalDirector) wage *= 3;
      if (job == J_Scout || job == J_YouthCoach) wage *= 0.5;
      wage *= 0.8 + 0.4 * rng.uniform();
      // A wage of -1 stands for none given, as opposed to a wage of 0.
      s.wage = job == J_Chairman ? -1 : round_to(wage, 10);
      if (s.has_contract && rng.chance(0.03)) s.wage = -1;  // the save gives no wage
    }
    s.form = static_cast<uint8_t>(rng.below(256));
    w.staff.push_back(std::move(s));
  }

  void build_staff_for_club(int ci) {
    const Club& c = w.clubs[ci];
    const double q = c.quality;
    const bool league = c.league >= 0;
    if (league || rng.chance(0.7)) add_staff(ci, J_Chairman);
    add_staff(ci, J_Manager);
    // Clubs outside a league stop here with five staff at the most.
    if (!league) {
      if (rng.chance(0.4)) add_staff(ci, J_Coach);
      if (rng.chance(0.2)) add_staff(ci, J_Physio);
      if (rng.chance(0.1)) add_staff(ci, J_Scout);
      return;
    }
    add_staff(ci, J_AssistantManager);
    add_staff(ci, J_GoalkeepingCoach);
    add_staff(ci, J_FitnessCoach);
    add_staff(ci, J_Physio);
    // Quality 0.5 gives 1 + 2 = 3 coaches and, further down, 3 scouts.
    const int coaches = 1 + static_cast<int>(q * 5);
    for (int i = 0; i < coaches; ++i) add_staff(ci, J_Coach);
    // The thresholds are strict: a club at exactly 0.5 has a director of football but no analyst
    // or youth coach.
    if (q > 0.3) add_staff(ci, J_Physio);
    if (q > 0.35) add_staff(ci, J_HeadOfYouthDevelopment);
    if (q > 0.4) add_staff(ci, J_SportsScientist);
    if (q > 0.45) add_staff(ci, J_DirectorOfFootball);
    if (q > 0.5) add_staff(ci, J_Analyst);
    if (q > 0.55) add_staff(ci, J_TechnicalDirector);
    if (q > 0.6) add_staff(ci, J_ChiefScout);
    const int scouts = static_cast<int>(q * 6);
    for (int i = 0; i < scouts; ++i) add_staff(ci, J_Scout);
    if (q > 0.5) add_staff(ci, J_YouthCoach);
    if (rng.chance(0.1)) add_staff(ci, J_Unlabelled);
  }

  void build_staff() {
    for (size_t ci = 0; ci < w.clubs.size(); ++ci) build_staff_for_club(static_cast<int>(ci));
    static const Job pool[] = {J_Coach, J_Coach, J_Scout, J_Physio, J_FitnessCoach, J_GoalkeepingCoach, J_Analyst,
                               J_SportsScientist, J_Manager, J_AssistantManager, J_HeadOfYouthDevelopment,
                               J_DirectorOfFootball, J_TechnicalDirector};
    for (int i = 0; i < w.spec.unemployed_staff; ++i) add_staff(-1, pool[rng.below(sizeof pool / sizeof *pool)]);
    // The user's own manager: the managed club's manager record.
    for (auto& s : w.staff)
      if (s.club == w.managed_club && s.job == J_Manager) {
        // Replaces a name that was already drawn, so the random stream and everyone else's names
        // stay as they were.
        s.first = "Tarik";
        s.last = "Vellmann";
        w.manager_staff_uid = s.uid;
        w.manager_name = s.first + " " + s.last;
        break;
      }
  }

  // The order matters: loans need finished squads with ages and abilities, and staff come last so
  // that players have first claim on names within a club.
  void build() {
    for (size_t ti = 0; ti < w.teams.size(); ++ti) build_team_squad(static_cast<int>(ti));
    build_loans();
    build_free_agents();
    build_staff();
  }
};

}  // namespace

// Needs the nations, clubs, teams and competitions in place. The builder is temporary and its uid
// counters start afresh on every call, so a second call on the same world would hand out the same
// uids again.
void build_people(World& w) {
  PeopleBuilder b(w);
  b.build();
}

}  // namespace fmsave::gen
