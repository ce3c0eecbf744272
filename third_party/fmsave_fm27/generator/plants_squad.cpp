// Squad cases in the managed club's goalkeepers, defenders and young players, planted after the
// season so that no draw of the simulation moves: a right-back position with one natural player and a
// weak backup, a 32-year-old starting centre-back, a goalkeeper whose contract ends on 30 June 2027, a
// young centre-back close to the starters, and two high-potential reserves with few minutes. The
// attribute groups are those of config/squad_position_fit.json.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "world.hpp"

namespace fmsave::gen {

namespace {

constexpr std::string_view kCentreBack[] = {"tackling",     "marking",       "heading",    "positioning", "jumping_reach",
                                            "strength",     "anticipation",  "concentration", "bravery",  "composure"};
constexpr std::string_view kFullBack[] = {"tackling", "marking", "positioning", "crossing", "pace",
                                          "acceleration", "stamina", "work_rate", "anticipation"};
constexpr std::string_view kGoalkeeper[] = {"reflexes",     "handling",    "one_on_ones", "command_of_area",
                                            "aerial_reach", "positioning", "communication", "kicking",
                                            "concentration", "rushing_out"};

template <size_t N>
double group_mean(const Player& p, const std::string_view (&group)[N]) {
  double sum = 0;
  for (auto name : group) sum += p.attr[static_cast<size_t>(attribute_index(name))];
  return sum / static_cast<double>(N);
}

// Every attribute of the group at least `floor` (raise), or exactly `value` (set).
template <size_t N>
void raise_group(Player& p, const std::string_view (&group)[N], int floor) {
  for (auto name : group) {
    auto& v = p.attr[static_cast<size_t>(attribute_index(name))];
    v = static_cast<uint8_t>(std::max<int>(v, floor));
  }
}
template <size_t N>
void set_group(Player& p, const std::string_view (&group)[N], int value) {
  for (auto name : group) p.attr[static_cast<size_t>(attribute_index(name))] = static_cast<uint8_t>(value);
}

bool has(const std::vector<Pos>& list, Pos pos) { return std::find(list.begin(), list.end(), pos) != list.end(); }

// Right-sided defensive positions become their left-sided mirror.
void mirror_right_back(Player& p) {
  for (size_t i = 0; i < p.natural.size();) {
    if (p.natural[i] == DR || p.natural[i] == WBR) {
      const Pos left = p.natural[i] == DR ? DL : WBL;
      if (has(p.natural, left)) {
        p.natural.erase(p.natural.begin() + static_cast<long>(i));
        p.side_variant.erase(p.side_variant.begin() + static_cast<long>(i));
        continue;
      }
      p.natural[i] = left;
    }
    ++i;
  }
  std::vector<Pos> accomplished;
  for (Pos q : p.accomplished) {
    const Pos m = q == DR ? DL : q == WBR ? WBL : q;
    if (!has(p.natural, m) && !has(accomplished, m)) accomplished.push_back(m);
  }
  p.accomplished = std::move(accomplished);
  if (p.pos == DR) p.pos = DL;
  if (p.pos == WBR) p.pos = WBL;
}

}  // namespace

void plant_squad_cases(World& w) {
  const Club& club = w.clubs[static_cast<size_t>(w.managed_club)];
  const int first = w.managed_team;
  const int reserves = club.teams.size() > 1 ? club.teams[1] : -1;
  const int youth = club.teams.size() > 2 ? club.teams[2] : -1;
  // Season minutes over every competition.
  std::map<int, double> minutes;
  for (const SeasonLine& l : w.season) minutes[l.player] += l.v[S_minutes];

  std::vector<int> first_team, young;  // own players only: loanees in and out are left alone
  for (size_t pi = 0; pi < w.players.size(); ++pi) {
    const Player& p = w.players[pi];
    if (p.club != w.managed_club || p.parent_club >= 0) continue;
    if (p.team == first) first_team.push_back(static_cast<int>(pi));
    else if (p.team == reserves || p.team == youth) young.push_back(static_cast<int>(pi));
  }
  auto best_of = [&](const std::vector<int>& pool, auto&& keep, auto&& mean) {
    int best = -1;
    for (int pi : pool)
      if (keep(w.players[pi]) && (best < 0 || mean(w.players[pi]) > mean(w.players[best]))) best = pi;
    return best;
  };
  auto cb_mean = [](const Player& p) { return group_mean(p, kCentreBack); };
  auto fb_mean = [](const Player& p) { return group_mean(p, kFullBack); };
  auto gk_mean = [](const Player& p) { return group_mean(p, kGoalkeeper); };
  std::set<int> planted;

  // The veteran: the best centre-back of the first team turns 32 and stays the first choice; his
  // partner is clearly ahead of the young backup.
  const int veteran = best_of(first_team, [](const Player& p) { return p.pos == DC; }, cb_mean);
  if (veteran >= 0) {
    Player& p = w.players[veteran];
    p.birth = day_number(1994, 9, 3);
    set_group(p, kCentreBack, 16);
    planted.insert(veteran);
    const int partner =
        best_of(first_team, [&](const Player& q) { return q.pos == DC && &q != &p; }, cb_mean);
    if (partner >= 0) {
      raise_group(w.players[partner], kCentreBack, 15);
      planted.insert(partner);
    }
  }
  // A young centre-back of the reserves close behind them.
  const int prospect = best_of(young, [](const Player& p) { return p.pos == DC; }, cb_mean);
  if (prospect >= 0) {
    Player& p = w.players[prospect];
    if (years_between(p.birth, w.game_date) > 21) p.birth = day_number(2006, 3, 9);
    // Half a point a attribute behind the partner, one and a half behind the veteran.
    set_group(p, kCentreBack, 14);
    for (size_t k = 0; k < std::size(kCentreBack); k += 2)
      p.attr[static_cast<size_t>(attribute_index(kCentreBack[k]))] = 15;
    planted.insert(prospect);
  }

  // Right back: one natural player; every other right-sided defender of the club plays on the left,
  // but for one under-19 right-back well short of first-team level.
  const int right_back = best_of(first_team, [](const Player& p) { return p.pos == DR; }, fb_mean);
  int weak_backup = -1;
  for (int pi : young)
    if (w.players[pi].team == youth && w.players[pi].pos == DR && !planted.count(pi)) {
      weak_backup = pi;
      break;
    }
  if (right_back >= 0) {
    Player& rb = w.players[right_back];
    rb.natural = {DR};
    rb.side_variant = {0};
    rb.accomplished.erase(std::remove(rb.accomplished.begin(), rb.accomplished.end(), WBR), rb.accomplished.end());
    raise_group(rb, kFullBack, 15);
    planted.insert(right_back);
    for (size_t pi = 0; pi < w.players.size(); ++pi) {
      Player& p = w.players[pi];
      const bool ours = p.club == w.managed_club || p.parent_club == w.managed_club;
      if (!ours || static_cast<int>(pi) == right_back || static_cast<int>(pi) == weak_backup) continue;
      if (has(p.natural, DR) || has(p.natural, WBR) || has(p.accomplished, DR) || has(p.accomplished, WBR))
        mirror_right_back(p);
    }
    if (weak_backup >= 0) {
      Player& p = w.players[weak_backup];
      p.natural = {DR};
      p.side_variant = {0};
      p.accomplished.clear();
      set_group(p, kFullBack, 7);
      planted.insert(weak_backup);
    }
  }

  // The goalkeeper's contract runs out at the end of the season.
  const int keeper = best_of(first_team, [](const Player& p) { return p.pos == GK; }, gk_mean);
  if (keeper >= 0) {
    w.players[keeper].contract_end = day_number(2027, 6, 30);
    planted.insert(keeper);
  }

  // Two young players of high potential who have hardly played.
  std::vector<int> fringe;
  for (int pi : young) {
    auto m = minutes.find(pi);
    if (planted.count(pi) || w.players[pi].natural.empty() || m == minutes.end() || m->second <= 0 ||
        m->second >= 600)
      continue;
    fringe.push_back(pi);
  }
  std::stable_sort(fringe.begin(), fringe.end(), [&](int a, int b) { return minutes[a] < minutes[b]; });
  for (size_t k = 0; k < fringe.size() && k < 2; ++k) {
    Player& p = w.players[fringe[k]];
    p.pa = std::max(p.pa, std::min(200, p.ca + 70));
  }
}

}  // namespace fmsave::gen
