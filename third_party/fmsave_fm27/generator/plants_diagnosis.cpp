// Personnel cases for the season diagnosis, planted in the managed first team's midfield and attack once
// the season has been played: a regular fielded outside his positions in about a third of his league
// starts, a regular starter whose ability is in the division's bottom third at his position, and a
// position whose backup is far weaker than the first choice; and a finishing slump carried by the strikers.
// Goalkeepers, defenders and the reserve and youth players are left to other cases.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "world.hpp"

namespace fmsave::gen {

namespace {

// The diagnosis's comparison group of a position: the three attacking-midfield places are one group.
std::string comparison_group(Pos p) {
  const std::string code = kPosCode[p];
  return code == "AMC" || code == "AML" || code == "AMR" ? "AM" : code;
}

std::set<std::string> groups_of(const Player& p) {
  std::set<std::string> out;
  for (Pos q : p.natural) out.insert(comparison_group(q));
  for (Pos q : p.accomplished) out.insert(comparison_group(q));
  return out;
}

bool midfield_or_attack(Pos p) { return p != GK && p != DL && p != DC && p != DR && p != WBL && p != WBR; }

struct Use {
  int starts = 0, minutes = 0;
  std::vector<size_t> league_starts;  // indices into the appearances, by date
};

// Rewrites one player's position mask in the managed side's record of a match, so that the team
// record and the player's own row tell the same story.
void set_record_mask(World& w, const Match& m, int64_t player_uid, uint64_t mask) {
  auto& t = w.records;
  const int64_t team_id = w.teams[w.managed_team].id;
  const uint32_t keys = t.keyset({"position_mask", "person_ref", "passes_attempted"});
  for (size_t r = 0; r < t.size(); ++r) {
    if (t.at(r, 0).type() != fmk::CellType::Text || t.at(r, 0).text() != m.record_key) continue;
    if (t.at(r, 7).as_int() != team_id) continue;
    const fmk::CellView blocks = t.at(r, 12);
    std::vector<fmk::Cell> items;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const fmk::CellView b = blocks.at(k);
      fmk::Cell values[3] = {b.at(0).raw(), b.at(1).raw(), b.at(2).raw()};
      if (b.at(1).as_int() == player_uid && b.at(0).type() == fmk::CellType::Int && b.at(0).as_int() != 0)
        values[0] = fmk::Cell::integer(static_cast<int64_t>(mask));
      items.push_back(t.record(keys, values));
    }
    t.set(r, 12, t.list(items));
  }
}

double median_of(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

// The finishing slump of the managed team's league season sits on its strikers. The other players'
// league chances are lowered to about the goals they scored from them (never below what their shots
// carry at least); the chances taken from them go to the two strikers with the most league minutes,
// most to the first. The team's league expected goals stay their sum, so the match records and the
// season lines still agree. Both strikers' Finishing ends below the division's median striker.
void plant_finishing_slump(World& w, bool final_lines) {
  const int league = w.teams[static_cast<size_t>(w.managed_team)].league;
  if (league < 0) return;
  std::vector<SeasonLine*> strikers, others;
  for (SeasonLine& l : w.season) {
    if (l.team != w.managed_team || l.comp != league || l.v[S_minutes] <= 0) continue;
    (w.players[static_cast<size_t>(l.player)].pos == ST ? strikers : others).push_back(&l);
  }
  std::stable_sort(strikers.begin(), strikers.end(), [](const SeasonLine* a, const SeasonLine* b) { return a->v[S_minutes] > b->v[S_minutes]; });
  if (strikers.size() > 2) strikers.resize(2);
  if (strikers.empty()) return;
  Rng rng({w.opt.seed, 0xF1215ULL});
  double freed = 0;  // hundredths of an expected goal
  for (SeasonLine* l : others) {
    auto& v = l->v;
    const double open_goals = v[S_goals] - v[S_penalties_scored];
    // The least a shot carries, and a little more for each goal.
    const double floor = 3 * (v[S_shots] - v[S_penalties_taken]) + 9 * open_goals;
    const double target = std::max(floor, std::round(100 * open_goals + 30 * rng.uniform() - 18));
    const double cut = v[S_non_penalty_expected_goals] - target;
    if (!(cut > 0)) continue;
    v[S_non_penalty_expected_goals] -= cut;
    v[S_expected_goals] -= cut;
    freed += cut;
  }
  const double first = strikers.size() == 2 ? std::round(freed * 0.8) : freed;
  const double shares[2] = {first, freed - first};
  for (size_t k = 0; k < strikers.size(); ++k) {
    strikers[k]->v[S_non_penalty_expected_goals] += shares[k];
    strikers[k]->v[S_expected_goals] += shares[k];
  }
  if (!final_lines) return;
  w.plants.finishing_slump_player = w.players[static_cast<size_t>(strikers.front()->player)].uid;
  // Finishing below the median of the division's strikers, counted as the diagnosis counts them.
  const int finishing = attribute_index("finishing");
  if (finishing < 0) return;
  const auto& teams = w.comps[static_cast<size_t>(league)].teams;
  for (int round = 0; round < 3; ++round) {
    std::vector<int> pool;
    for (int ti : teams)
      for (int pi : w.teams[static_cast<size_t>(ti)].players)
        if (w.players[static_cast<size_t>(pi)].pos == ST) pool.push_back(w.players[static_cast<size_t>(pi)].attr[static_cast<size_t>(finishing)]);
    if (pool.empty()) return;
    const double median = median_of(pool);
    bool lowered = false;
    for (const SeasonLine* l : strikers) {
      auto& f = w.players[static_cast<size_t>(l->player)].attr[static_cast<size_t>(finishing)];
      if (f < median) continue;
      f = static_cast<uint8_t>(std::max(1.0, std::ceil(median) - 1));
      lowered = true;
    }
    if (!lowered) break;
  }
}

void plant_diagnosis_cases(World& w) {
  if (w.managed_team < 0) return;
  const int league = w.teams[w.managed_team].league;
  std::map<int, Use> use;
  std::vector<size_t> order(w.appearances.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return w.matches[static_cast<size_t>(w.appearances[a].match)].date < w.matches[static_cast<size_t>(w.appearances[b].match)].date;
  });
  for (size_t k : order) {
    const Appearance& a = w.appearances[k];
    if (a.team != w.managed_team) continue;
    const Match& m = w.matches[static_cast<size_t>(a.match)];
    if (m.friendly || m.date > w.game_date) continue;
    Use& u = use[a.player];
    u.minutes += a.minutes;
    if (a.came_on >= 0) continue;
    ++u.starts;
    if (m.comp == league) u.league_starts.push_back(k);
  }
  // Midfielders and forwards only: no goalkeeper or defender position anywhere in their lists.
  auto eligible = [&](int pi) {
    const Player& p = w.players[static_cast<size_t>(pi)];
    if (p.team != w.managed_team || p.parent_club >= 0 || !midfield_or_attack(p.pos)) return false;
    for (Pos q : p.natural)
      if (!midfield_or_attack(q)) return false;
    for (Pos q : p.accomplished)
      if (!midfield_or_attack(q)) return false;
    return true;
  };
  std::set<int> taken;

  // Per comparison group, as the diagnosis sees the squad: the first choice (most starts) and the
  // backup (the most-used of those with fewer starts).
  std::map<std::string, std::pair<int, int>> depth;
  std::set<int> backups;
  {
    std::map<std::string, std::vector<int>> by_group;
    for (int pi : w.teams[static_cast<size_t>(w.managed_team)].players)
      if (use.count(pi) && use[pi].minutes > 0)
        for (const auto& g : groups_of(w.players[static_cast<size_t>(pi)])) by_group[g].push_back(pi);
    for (const auto& [g, list] : by_group) {
      int top = -1, backup = -1;
      for (int pi : list)
        if (use[pi].starts > 0 && (top < 0 || use[pi].starts > use[top].starts)) top = pi;
      if (top < 0) continue;
      for (int pi : list)
        if (use[pi].starts < use[top].starts && (backup < 0 || use[pi].minutes > use[backup].minutes)) backup = pi;
      if (backup < 0) continue;
      depth[g] = {top, backup};
      backups.insert(backup);
    }
  }

  // 1. Thin cover: at the first group whose first choice and backup are both midfielders or forwards,
  //    the first choice is raised well clear of his backup.
  for (const auto& [g, pair] : depth) {
    const auto [top, backup] = pair;
    if (!eligible(top) || !eligible(backup)) continue;
    Player& first = w.players[static_cast<size_t>(top)];
    first.ca = std::min(190, std::max(first.ca, w.players[static_cast<size_t>(backup)].ca + 36));
    first.pa = std::max(first.pa, first.ca);  // the game never shows ability above potential
    w.plants.thin_cover_player = w.players[static_cast<size_t>(backup)].uid;
    taken.insert(top);
    taken.insert(backup);
    break;
  }

  // 2. The central or holding midfielder with the most league starts plays on a flank or up front in
  //    every third of them.
  int moved = -1;
  for (const auto& [pi, u] : use)
    if (eligible(pi) && !taken.count(pi) && (w.players[pi].pos == MC || w.players[pi].pos == DM) &&
        (moved < 0 || u.league_starts.size() > use[moved].league_starts.size()))
      moved = pi;
  if (moved >= 0 && use[moved].league_starts.size() >= 6) {
    const Player& p = w.players[static_cast<size_t>(moved)];
    const auto own = groups_of(p);
    Pos away = AMR;
    for (Pos q : {AMR, AML, MR, ML, ST})
      if (!own.count(comparison_group(q))) {
        away = q;
        break;
      }
    const uint64_t mask = w.codes.mask_of(kPosCode[away]);
    const auto& starts = use[moved].league_starts;
    for (size_t k = 1; k < starts.size(); k += 3) {
      Appearance& a = w.appearances[starts[k]];
      a.mask = mask;
      set_record_mask(w, w.matches[static_cast<size_t>(a.match)], p.uid, mask);
    }
    w.plants.out_of_position_player = p.uid;
    taken.insert(moved);
  }

  // 3. A regular starter who is nobody's backup drops to the division's bottom third at his position:
  //    his ability is set a little above the weakest first choices of the other teams.
  int weak = -1;
  for (const auto& [pi, u] : use)
    if (eligible(pi) && !taken.count(pi) && !backups.count(pi) && u.minutes >= 900 &&
        (weak < 0 || u.league_starts.size() > use[weak].league_starts.size()))
      weak = pi;
  if (weak >= 0) {
    Player& p = w.players[static_cast<size_t>(weak)];
    std::vector<int> best;  // per other team of the league, its best player at his position
    for (int ti : w.comps[static_cast<size_t>(league)].teams) {
      if (ti == w.managed_team) continue;
      int top = -1;
      for (int qi : w.teams[static_cast<size_t>(ti)].players)
        if (w.players[static_cast<size_t>(qi)].pos == p.pos) top = std::max(top, w.players[static_cast<size_t>(qi)].ca);
      if (top > 0) best.push_back(top);
    }
    std::sort(best.begin(), best.end());
    if (!best.empty()) {
      p.ca = std::max(40, best[best.size() / 8] - 2);
      p.pa = std::max(p.pa, p.ca);
      w.plants.weak_starter_player = p.uid;
    }
  }

  // 4. The finishing slump's shortfall on the strikers.
  plant_finishing_slump(w, true);

  // Last, once every ability is final: the set-piece taker lists follow the squad's ability order.
  plant_set_piece_cases(w);
}

}  // namespace fmsave::gen
