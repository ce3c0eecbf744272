// Set-piece and role-split cases of the managed first team, planted once the season has been played:
// the first left-corner taker the club stores is more than a point below a regular team mate at
// Corners, and the main tactic's two central midfield slots carry different roles (a playmaker beside
// a harder-running partner), so the match lens has a stored list to improve and a slot group to split.
#include <algorithm>
#include <map>
#include <string>

#include "world.hpp"

namespace fmsave::gen {

namespace {

// The labelled in-possession pattern of `bit` that stands for the enumeration member `role`; -1 when none.
int16_t pattern_of(const World& w, int bit, const char* role) {
  for (const auto& m : w.codes.ip_roles) {
    if (m.name != role) continue;
    for (size_t k = 0; k < w.codes.ip_patterns.size(); ++k) {
      const RolePattern& p = w.codes.ip_patterns[k];
      if (p.position_bit == bit && p.label && p.trail_bits == (m.value >> 32)) return static_cast<int16_t>(k);
    }
  }
  return -1;
}

}  // namespace

void plant_set_piece_cases(World& w) {
  if (w.managed_team < 0) return;
  const Team& team = w.teams[static_cast<size_t>(w.managed_team)];

  // 1. The stored left-corner list's first taker is chosen from the squad by ability when the tables
  //    are written (the seventh of the fourteen best); a regular team mate is made clearly better.
  const int corners = attribute_index("corners");
  if (corners >= 0 && team.players.size() >= 11) {
    std::vector<int> squad = team.players;
    std::sort(squad.begin(), squad.end(), [&](int a, int b) {
      return w.players[a].ca != w.players[b].ca ? w.players[a].ca > w.players[b].ca : a < b;
    });
    squad.resize(std::min<size_t>(squad.size(), 14));
    const int taker = squad[static_cast<size_t>(6 % static_cast<int>(squad.size()))];
    std::map<int, int> minutes;
    for (const Appearance& a : w.appearances)
      if (a.team == w.managed_team && !w.matches[static_cast<size_t>(a.match)].friendly &&
          w.matches[static_cast<size_t>(a.match)].date <= w.game_date)
        minutes[a.player] += a.minutes;
    // The regular who crosses best: a natural set-piece taker the stored list passes over.
    const int crossing = attribute_index("crossing");
    auto cross = [&](int pi) { return crossing < 0 ? 0 : w.players[static_cast<size_t>(pi)].attr[static_cast<size_t>(crossing)]; };
    int mate = -1;
    for (int pi : team.players)
      if (pi != taker && minutes[pi] >= 900 &&
          (mate < 0 || cross(pi) > cross(mate) || (cross(pi) == cross(mate) && minutes[pi] > minutes[mate])))
        mate = pi;
    if (mate >= 0) {
      uint8_t& t = w.players[static_cast<size_t>(taker)].attr[static_cast<size_t>(corners)];
      uint8_t& m = w.players[static_cast<size_t>(mate)].attr[static_cast<size_t>(corners)];
      t = std::min<uint8_t>(t, 11);
      m = std::max<uint8_t>(m, static_cast<uint8_t>(t + 4));
      w.plants.first_corner_taker = w.players[static_cast<size_t>(taker)].uid;
      w.plants.better_corner_player = w.players[static_cast<size_t>(mate)].uid;
    }
  }

  // 2. The two central midfield slots of the main tactic (else the two holding ones) get different roles.
  const Formation& f = kFormations[team.formation];
  struct Pair {
    const char* code;
    const char* first;
    const char* second;
  };
  for (const Pair& pair : {Pair{"MC", "MidfieldPlaymaker", "BoxToBox"}, Pair{"DM", "DLP", "DefensiveMidfielder"}}) {
    std::vector<int> slots;
    for (int s = 0; s < 11; ++s)
      if (std::string(kPosCode[f.ip[s]]) == pair.code) slots.push_back(s);
    if (slots.size() != 2) continue;
    const int bit = w.codes.bit_of(pair.code);
    const int16_t a = pattern_of(w, bit, pair.first), b = pattern_of(w, bit, pair.second);
    if (a < 0 || b < 0) continue;
    w.slot_roles[static_cast<size_t>(w.managed_team)][static_cast<size_t>(slots[0])] = a;
    w.slot_roles[static_cast<size_t>(w.managed_team)][static_cast<size_t>(slots[1])] = b;
    w.plants.split_role_slots = slots;
    break;
  }
}

}  // namespace fmsave::gen
