// The same career saved at an earlier game date: the world, save uid, manager and club stay, while
// the managed club's history runs backwards from the current date. The save holds nothing dated after
// that date: match records, appearances and the rounds drawn later are cut there, the season totals
// are those the simulation had reached (last season's before 1 July, when no record of this season
// exists yet), the last match-day squads those of then. Players are younger, the young
// players' (up to 23) visible attributes lower, the veteran centre-back a little quicker, loans that
// start later not yet made. One player
// was sold during the autumn, one loanee has been idle since his move, and between late November and
// the current date the club signed a player, brought one back from loan and renewed a contract.
// Transfer values move with age: the young were worth less then, players past 30 a little more.
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "world.hpp"

namespace fmsave::gen {

namespace {

void move_to(World& w, int pi, int team) {
  Player& p = w.players[static_cast<size_t>(pi)];
  auto& from = w.teams[static_cast<size_t>(p.team)].players;
  from.erase(std::remove(from.begin(), from.end(), pi), from.end());
  p.team = team;
  p.club = w.teams[static_cast<size_t>(team)].club;
  w.teams[static_cast<size_t>(team)].players.push_back(pi);
}

// A loan undone: the player is back in his parent team.
void undo_loan(World& w, int pi) {
  Player& p = w.players[static_cast<size_t>(pi)];
  const int parent_team = p.parent_team;
  move_to(w, pi, parent_team);
  p.parent_club = p.parent_team = -1;
  p.loan_start = p.loan_end = 0;
}

// Scales a season line to a share of its current totals, keeping its mean rating.
void scale_line(SeasonLine& l, double f) {
  const double rated = l.v[S_rated_appearances];
  l.apps = static_cast<int>(std::lround(l.apps * f));
  for (int s = 0; s < kStatCount; ++s)
    if (!stat_is_fraction(s)) l.v[static_cast<size_t>(s)] = std::round(l.v[static_cast<size_t>(s)] * f);
  if (rated > 0) l.rating_sum *= l.v[S_rated_appearances] / rated;
}

uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C159E3779B9ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

}  // namespace

int32_t earlier_game_date(const World& w, const std::string& as_of) {
  const auto d = fmk::parse_iso_date(as_of);
  if (!d || as_of.size() != 10) throw fmk::ValueError("--as-of needs a date YYYY-MM-DD, got '" + as_of + "'");
  const int32_t date = day_number(d->year, d->month, d->day);
  if (date >= w.game_date) throw fmk::ValueError("--as-of must be earlier than the current game date " + iso_date(w.game_date));
  if (date < day_number(2026, 1, 1)) throw fmk::ValueError("--as-of must be in 2026 or later");
  return date;
}

// Keeps the first n rows of a table.
void keep_first_rows(fmk::CompactTable& t, size_t n) {
  if (n >= t.size()) return;
  fmk::CompactTable kept(t.columns());
  for (size_t r = 0; r < n; ++r) kept.append_json_row(t.row_json(r));
  t = std::move(kept);
}

void rewind_career(World& w, int32_t date) {
  const int32_t now = w.game_date;
  const int32_t kIdleSince = day_number(2026, 11, 30);
  const int32_t back = now - date;
  const int managed = w.managed_club;
  const int first = w.managed_team;
  auto ours = [&](const Player& p) { return p.club == managed || p.parent_club == managed; };

  // Who the story is about, chosen on the current world.
  int veteran = -1, idle = -1, signing = -1, returning = -1, renewed = -1, sold = -1;
  std::map<int, double> minutes;
  for (const SeasonLine& l : w.season) minutes[l.player] += l.v[S_minutes];
  for (size_t pi = 0; pi < w.players.size(); ++pi) {
    const Player& p = w.players[pi];
    if (p.club == managed && p.birth == day_number(1994, 9, 3)) veteran = static_cast<int>(pi);
    if (p.parent_club == managed && p.loan_start < day_number(2026, 9, 1) &&
        (idle < 0 || minutes[static_cast<int>(pi)] < minutes[idle]))
      idle = static_cast<int>(pi);
  }
  // Squad players of the first team, oldest contract first: a signing, a loan return, a renewal.
  std::vector<int> squad;
  for (int pi : w.teams[static_cast<size_t>(first)].players) {
    const Player& p = w.players[static_cast<size_t>(pi)];
    if (p.parent_club >= 0 || pi == veteran || p.pos == GK) continue;
    squad.push_back(pi);
  }
  std::sort(squad.begin(), squad.end(), [&](int a, int b) { return w.players[a].uid < w.players[b].uid; });
  for (int pi : squad) {
    const Player& p = w.players[static_cast<size_t>(pi)];
    const int age = years_between(p.birth, now);
    if (renewed < 0 && age >= 24 && age <= 29 && p.contract_end >= day_number(2029, 6, 30)) renewed = pi;
    else if (signing < 0 && age >= 24 && age <= 28) signing = pi;
    else if (returning < 0 && age <= 22) returning = pi;
  }
  // Without a young first-team player the loanee who came back is one of the reserves.
  const Club& club = w.clubs[static_cast<size_t>(managed)];
  if (returning < 0 && club.teams.size() > 1)
    for (int pi : w.teams[static_cast<size_t>(club.teams[1])].players) {
      const Player& p = w.players[static_cast<size_t>(pi)];
      const int age = years_between(p.birth, now);
      if (p.parent_club < 0 && p.pos != GK && age >= 18 && age <= 21 &&
          (returning < 0 || p.uid < w.players[static_cast<size_t>(returning)].uid))
        returning = pi;
    }
  // The sale: a central midfielder of another club in the managed team's league.
  const int league = w.teams[static_cast<size_t>(first)].league;
  if (league >= 0)
    for (int ti : w.comps[static_cast<size_t>(league)].teams) {
      if (ti == first || sold >= 0) continue;
      for (int pi : w.teams[static_cast<size_t>(ti)].players) {
        const Player& p = w.players[static_cast<size_t>(pi)];
        const int age = years_between(p.birth, now);
        if (p.parent_club < 0 && p.pos == MC && age >= 24 && age <= 29) {
          sold = pi;
          break;
        }
      }
    }
  // Where the signing came from and where the returning player was lent.
  int other_first = -1, lower = -1;
  for (size_t ti = 0; ti < w.teams.size(); ++ti) {
    const Team& t = w.teams[ti];
    if (t.slot != 0 || t.league < 0 || t.league == league || static_cast<int>(ti) == first) continue;
    if (w.comps[static_cast<size_t>(t.league)].level == 1 && other_first < 0) other_first = static_cast<int>(ti);
    if (w.comps[static_cast<size_t>(t.league)].level == 2 && lower < 0) lower = static_cast<int>(ti);
  }
  // A world without a second division lends to another first team.
  for (size_t ti = 0; ti < w.teams.size() && lower < 0; ++ti)
    if (w.teams[ti].slot == 0 && static_cast<int>(ti) != first && static_cast<int>(ti) != other_first) lower = static_cast<int>(ti);

  // What the save had recorded by then. Before 1 July the season totals are last season's (three
  // quarters more than this season's so far); the save keeps no record of last season's matches.
  const int32_t start = w.season_start;
  if (date >= start) {
    w.season = std::move(w.cut.season);
    plant_finishing_slump(w, false);
  } else {
    for (SeasonLine& l : w.season) {
      const Player& p = w.players[static_cast<size_t>(l.player)];
      // The idle loanee played his minutes before late November and none since.
      if (l.player == idle && date >= p.loan_start) {
        scale_line(l, 1.75 * static_cast<double>(now - start) / static_cast<double>(kIdleSince - start));
        continue;
      }
      scale_line(l, 1.75);
    }
  }
  w.season_index.clear();
  keep_first_rows(w.records, w.cut.records);
  w.appearances.resize(std::min(w.appearances.size(), w.cut.appearances));
  for (size_t ti = 0; ti < w.selections.size() && ti < w.cut.selections.size(); ++ti)
    if (!w.cut.selections[ti].starters.empty()) w.selections[ti] = std::move(w.cut.selections[ti]);

  // Ageing runs backwards: the young get their visible attributes back down, the veteran his pace up.
  const int pace = attribute_index("pace"), acceleration = attribute_index("acceleration");
  for (size_t pi = 0; pi < w.players.size(); ++pi) {
    Player& p = w.players[pi];
    if (!ours(p)) continue;
    const int age = years_between(p.birth, now);
    if (static_cast<int>(pi) == veteran) {
      const int up = static_cast<int>((back + 69) / 70);
      for (int a : {pace, acceleration})
        if (a >= 0) p.attr[static_cast<size_t>(a)] = static_cast<uint8_t>(std::min(20, p.attr[static_cast<size_t>(a)] + up));
      continue;
    }
    if (age > 23 || static_cast<int>(pi) == idle) continue;
    int lost = 0;
    for (int a = 0; a < kAttrCount; ++a) {
      const uint64_t h = mix(static_cast<uint64_t>(p.uid), static_cast<uint64_t>(a));
      if (h % 3) continue;  // about a third of the attributes grow, a point every four months
      const int steps = static_cast<int>((back + static_cast<int32_t>((h >> 8) % 120)) / 120);
      auto& v = p.attr[static_cast<size_t>(a)];
      const int lowered = std::max(1, v - steps);
      lost += v - lowered;
      v = static_cast<uint8_t>(lowered);
    }
    p.ca = std::max(1, p.ca - lost / 4);
  }

  // Transfer values run backwards by age: about +30% a year at 19, +12% at 23, flat at 27, -15% past 30,
  // each player a little off his age's rate.
  const double years = static_cast<double>(back) / 365.0;
  for (Player& p : w.players) {
    if (p.value <= 0) continue;
    const int age = years_between(p.birth, now);
    const double rate = age <= 19 ? 0.30 : age <= 23 ? 0.30 - 0.045 * (age - 19) : age <= 29 ? 0.12 - 0.03 * (age - 23) : -0.15;
    const double jitter = static_cast<double>(mix(static_cast<uint64_t>(p.uid), 7919) % 101) / 1000.0 - 0.05;
    const double then = static_cast<double>(p.value) / (1.0 + (rate + jitter) * years);
    p.value = std::max<int64_t>(1000, std::llround(then / 1000.0) * 1000);
  }

  // Moves between then and now, undone.
  if (renewed >= 0 && date < day_number(2026, 12, 20)) w.players[static_cast<size_t>(renewed)].contract_end = day_number(2027, 6, 30);
  if (signing >= 0 && other_first >= 0 && date < day_number(2026, 12, 28)) move_to(w, signing, other_first);
  if (returning >= 0 && lower >= 0 && date < day_number(2027, 1, 2) && date >= day_number(2026, 8, 20)) {
    Player& p = w.players[static_cast<size_t>(returning)];
    const int home = p.team;
    move_to(w, returning, lower);
    p.parent_club = managed;
    p.parent_team = home;
    p.loan_start = day_number(2026, 8, 20);
    p.loan_end = day_number(2027, 1, 1);
  }
  if (sold >= 0 && date < day_number(2026, 10, 20)) {
    Player& p = w.players[static_cast<size_t>(sold)];
    move_to(w, sold, first);
    p.contract_end = day_number(2028, 6, 30);
  }
  for (size_t pi = 0; pi < w.players.size(); ++pi) {
    const Player& p = w.players[pi];
    if (p.parent_club >= 0 && p.loan_start > date && static_cast<int>(pi) != returning) undo_loan(w, static_cast<int>(pi));
  }
  w.game_date = date;
}

}  // namespace fmsave::gen
