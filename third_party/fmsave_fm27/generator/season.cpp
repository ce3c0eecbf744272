// The season up to the game date: match by match, line-ups from the squads, results from the
// teams' strength, and every player's match statistics from his position and attributes. Team
// totals, season lines and league tables are sums of those player lines, so they agree.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "fmsave/writer.hpp"
#include "world.hpp"

namespace fmsave::gen {

// A name's place in this array is its S_ index, and init_records looks record keys up that way. A
// statistic added to one list has to be added at the same place in the other.
const char* const kStatName[kStatCount] = {
    "starts", "substitute_appearances", "minutes", "rated_appearances", "player_of_the_match", "goals", "assists",
    "expected_goals", "non_penalty_expected_goals", "expected_assists", "shots", "shots_on_target",
    "shots_outside_box", "goals_outside_box", "free_kick_shots", "penalties_taken", "penalties_scored",
    "passes_attempted", "passes_completed", "progressive_passes", "key_passes", "open_play_key_passes",
    "clear_cut_chances_created", "crosses_attempted", "crosses_completed", "open_play_crosses_attempted",
    "open_play_crosses_completed", "dribbles", "offsides", "distance_km", "high_intensity_sprints",
    "aerial_challenges_attempted", "headers_won", "key_headers", "tackles_attempted", "tackles_completed",
    "key_tackles", "interceptions", "possession_won", "possession_lost", "pressures_attempted",
    "pressures_completed", "blocks", "shots_blocked", "clearances", "fouls_made", "fouls_against", "yellow_cards",
    "red_cards", "mistakes_leading_to_goal", "clean_sheets", "goals_allowed", "saves_held", "saves_parried",
    "saves_tipped", "shots_on_target_faced", "expected_goals_prevented"};

// These statistics are held as hundredths in the integer arrays, so a stored 123 means 1.23.
// append_record uses this test to decide which totals to divide by 100 and write as real numbers.
bool stat_is_fraction(int s) {
  return s == S_expected_goals || s == S_non_penalty_expected_goals || s == S_expected_assists ||
         s == S_distance_km || s == S_expected_goals_prevented;
}

namespace {

// Attribute indices used here (kAttrNames order).
enum {
  A_corners = 0, A_crossing = 1, A_dribbling = 2, A_finishing = 3, A_first_touch = 4, A_free_kick_taking = 5,
  A_heading = 6, A_long_shots = 7, A_marking = 9, A_passing = 10, A_penalty_taking = 11, A_tackling = 12,
  A_technique = 13, A_aggression = 14, A_anticipation = 15, A_composure = 17, A_decisions = 19, A_off_the_ball = 23,
  A_positioning = 24, A_vision = 26, A_work_rate = 27, A_jumping_reach = 31, A_stamina = 34, A_strength = 35,
  A_reflexes = 44, A_dirtiness = 51,
};

// Per-90 rates of an ordinary player by position group.
enum Group { G_GK, G_CB, G_FB, G_DM, G_CM, G_WM, G_AMW, G_AMC, G_ST, kGroups };
// The result indexes kRates, so the rows there must stay in Group order. Any position without a
// case of its own falls through to the striker group.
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

// Values are counts per 90 minutes, except pass_acc and aerial_win, which are success
// probabilities, and distance, which is in kilometres.
struct Rates {
  double shots, passes, pass_acc, prog, key, crosses, dribbles, offsides, tackles, intercepts, pressures, won, lost,
      aerials, aerial_win, blocks, clearances, fouls, fouled, distance, sprints, mistakes;
};
// The rows are filled by position, not by field name. Moving a field in Rates without moving its
// column here would still compile and silently give players the wrong rates.
const Rates kRates[kGroups] = {
    // shots passes acc  prog key  cross drib off   tack int  press won lost aer  awin blk  clr  foul fld  dist  spr  mis
    {0.0, 30, 0.74, 1.5, 0.0, 0.0, 0.0, 0.00, 0.0, 0.1, 0.5, 0.5, 3, 0.6, 0.85, 0.0, 1.0, 0.05, 0.1, 5.2, 3, 0.03},
    {0.6, 55, 0.88, 4.0, 0.3, 0.1, 0.3, 0.00, 2.0, 1.6, 9, 6, 5, 5.0, 0.64, 1.0, 5.0, 1.0, 0.5, 10.0, 15, 0.04},
    {0.5, 45, 0.80, 4.0, 0.6, 2.5, 1.0, 0.05, 2.2, 1.3, 12, 6, 9, 2.0, 0.50, 0.6, 2.0, 0.9, 0.8, 10.8, 30, 0.01},
    {0.8, 60, 0.88, 5.0, 0.6, 0.2, 0.5, 0.02, 3.0, 1.8, 16, 7, 8, 3.0, 0.55, 0.7, 1.5, 1.3, 1.0, 11.2, 20, 0.01},
    {1.1, 55, 0.85, 5.0, 1.0, 0.6, 0.8, 0.10, 2.2, 1.1, 16, 6, 10, 1.5, 0.50, 0.5, 0.7, 1.0, 1.2, 11.5, 22, 0.01},
    {1.3, 35, 0.78, 3.0, 1.2, 3.0, 1.5, 0.20, 1.5, 0.7, 14, 5, 12, 1.0, 0.45, 0.3, 0.4, 0.8, 1.3, 11.0, 30, 0.01},
    {2.0, 30, 0.76, 2.5, 1.5, 2.0, 2.5, 0.40, 1.0, 0.4, 14, 4, 14, 1.0, 0.40, 0.2, 0.2, 0.7, 1.6, 10.7, 32, 0.01},
    {2.0, 40, 0.80, 3.5, 2.0, 0.5, 1.5, 0.30, 1.0, 0.5, 15, 4, 12, 1.0, 0.40, 0.2, 0.2, 0.8, 1.7, 10.8, 25, 0.01},
    {3.0, 22, 0.70, 1.2, 0.9, 0.3, 1.2, 1.00, 0.6, 0.2, 14, 3, 13, 5.0, 0.48, 0.1, 0.5, 1.2, 1.5, 10.0, 28, 0.01},
};

}  // namespace

// Slot 0 is the goalkeeper in every formation and slots 1 to 10 are outfield places. pick_lineup
// depends on that when it draws the slot to substitute.
const Formation kFormations[5] = {
    {"4-2-3-1", {GK, DR, DC, DC, DL, DM, DM, AMR, AMC, AML, ST}, {GK, DR, DC, DC, DL, DM, DM, MR, AMC, ML, ST},
     {'-', '-', 'R', 'L', '-', 'R', 'L', '-', '-', '-', '-'}},
    {"4-3-3", {GK, DR, DC, DC, DL, DM, MC, MC, AMR, AML, ST}, {GK, DR, DC, DC, DL, DM, MC, MC, MR, ML, ST},
     {'-', '-', 'R', 'L', '-', '-', 'R', 'L', '-', '-', '-'}},
    {"4-4-2", {GK, DR, DC, DC, DL, MR, MC, MC, ML, ST, ST}, {GK, DR, DC, DC, DL, MR, MC, MC, ML, ST, ST},
     {'-', '-', 'R', 'L', '-', '-', 'R', 'L', '-', 'R', 'L'}},
    {"3-5-2", {GK, DC, DC, DC, WBR, WBL, DM, MC, MC, ST, ST}, {GK, DC, DC, DC, DR, DL, DM, MC, MC, ST, ST},
     {'-', 'R', 'C', 'L', '-', '-', '-', 'R', 'L', 'R', 'L'}},
    {"4-1-4-1", {GK, DR, DC, DC, DL, DM, MR, MC, MC, ML, ST}, {GK, DR, DC, DC, DL, DM, MR, MC, MC, ML, ST},
     {'-', '-', 'R', 'L', '-', '-', '-', 'R', 'L', '-', '-'}},
};

namespace {

// Turns an attribute from 1 to 20 into a multiplier on a straight line: 1 gives 0.6, 10 gives
// about 0.98 and 20 gives 1.4, so an average player stays close to the base rate.
double af(const Player& p, int a) { return 0.6 + 0.8 * (p.attr[a] - 1) / 19.0; }

// What a role asks of the player in it, on top of his position's rates.
Rates with_role(Rates r, const std::string& role) {
  // Matching is by substring, so one role can trigger several lines and their factors multiply. A
  // name with both Inverted and Winger in it gets crosses 0.6 * 1.3 = 0.78 and dribbles 1.2 * 1.3
  // = 1.56. The rates arrive by value, so kRates itself is untouched.
  auto has = [&](const char* k) { return role.find(k) != std::string::npos; };
  if (has("Playmaker") || role == "DLP") r.passes *= 1.15, r.key *= 1.3, r.prog *= 1.3;
  if (has("BallPlaying")) r.prog *= 1.4, r.passes *= 1.1;
  if (has("NoNonsense")) r.clearances *= 1.4, r.passes *= 0.8, r.prog *= 0.7;
  if (has("WingBack") || has("Overlapping")) r.crosses *= 1.3, r.sprints *= 1.2;
  if (has("Inverted") || has("InsideForward")) r.crosses *= 0.6, r.shots *= 1.3, r.dribbles *= 1.2;
  if (has("Winger")) r.crosses *= 1.3, r.dribbles *= 1.3;
  if (has("BoxToBox")) r.shots *= 1.25, r.tackles *= 1.1, r.distance *= 1.04;
  if (has("HalfBack") || role == "DefensiveMidfielder") r.tackles *= 1.15, r.intercepts *= 1.2, r.shots *= 0.7;
  if (has("Poacher")) r.shots *= 1.3, r.passes *= 0.7, r.pressures *= 0.7;
  if (has("TargetForward")) r.aerials *= 1.6, r.passes *= 0.9;
  if (has("FalseNine") || has("DeepLying")) r.passes *= 1.4, r.key *= 1.3, r.shots *= 0.8;
  if (has("SweeperKeeper") || has("BallPlayingGoalkeeper")) r.passes *= 1.3;
  if (has("FreeRole") || has("AdvancedPlaymaker") || has("SecondStriker")) r.shots *= 1.15, r.key *= 1.2;
  return r;
}

// Rounds half up and turns negative input into 0, which keeps noisy amounts from becoming negative
// counts: 2.5 gives 3, -0.4 gives 0.
int icl(double v) { return v <= 0 ? 0 : static_cast<int>(v + 0.5); }

// One player's spell in one match. A starter and the man who replaces him are separate parts that
// share slot and position, so their minutes and statistics never mix.
struct Part {
  int player = -1;
  Pos pos = MC;
  int slot = -1;      // formation slot (starters and the player a substitute replaced)
  bool started = false;
  // An off of 90 means he stayed to the end; keep_appearances relies on that to tell who left
  // early.
  int on = 0, off = 90;  // minutes on the pitch
  uint64_t mask = 0;
  int32_t s[kStatCount] = {};  // fractions in hundredths
  double rating = 0;
  bool rated = false;
};

// One team's half of a match. The parts are filled by pick_lineup and play_side; total is only
// valid after totals() has run on the final player numbers.
struct Side {
  int team = -1;
  std::vector<Part> parts;
  int goals = 0;
  int missed = 0;  // scoring chances that did not go in (a finishing slump)
  double losses = 1;  // factor on the side's possession lost
  double strength = 0;
  int32_t total[kStatCount] = {};
};

struct Sim {
  World& w;
  // The main stream of the season. Adding, removing or reordering a draw anywhere changes
  // everything that is simulated after it.
  Rng rng;
  std::vector<int32_t> last_played;  // per player, the date of his last match
  std::vector<std::vector<int>> late_loans;  // per team: players who join from a later date
  std::vector<std::vector<int>> leaving;     // per team: players who leave on a later date
  // Counts the matches that received a record, friendlies included; the record keys are derived
  // from it and are therefore unique.
  int64_t record_counter = 0;
  std::set<int> watched_players;  // players whose appearances are kept
  int forced_goals_match = -1;
  std::map<int, std::pair<int, int>> forced_score;  // match -> score
  std::map<int, int> mirror_score;                   // match -> an earlier match whose score it repeats
  std::map<int, std::pair<int, int64_t>> nudges;     // match -> (stat, target total of the managed side)
  std::map<int, int> nudge_stat2;

  std::vector<std::string> pattern_role;  // per ip pattern: the role member it stands for

  Rng plant_rng;  // the managed team's planted league matches draw from their own stream

  // Both streams come from the world's seed but differ in their second number, so the same seed
  // repeats the same season while the two sequences stay separate. Teams, players and codes must
  // already be filled, because the tables below are sized from them.
  explicit Sim(World& world) : w(world), rng({world.opt.seed, 0x5EA50ULL}), plant_rng({world.opt.seed, 0x6A7E5ULL}) {
    // Each team's roles: a labelled pattern of the slot's position, the same all season.
    for (const auto& pat : w.codes.ip_patterns) {
      // The upper half of a role value is compared with the pattern's trail bits. With several
      // matches the last one wins, and with none the name stays empty. One entry is pushed per
      // pattern either way, so pattern_role can be indexed by pattern number.
      std::string name;
      for (const auto& m : w.codes.ip_roles)
        if ((m.value >> 32) == pat.trail_bits) name = m.name;
      pattern_role.push_back(name);
    }
    w.slot_roles.assign(w.teams.size(), {});
    for (size_t ti = 0; ti < w.teams.size(); ++ti) {
      // Each team gets its own stream keyed by its id, so its roles depend neither on the order of
      // the teams nor on how many draws another team used, and the season's stream is not
      // advanced.
      Rng r({w.opt.seed, 0x2013ULL, static_cast<uint64_t>(w.teams[ti].id)});
      const Formation& f = kFormations[w.teams[ti].formation];
      for (int s = 0; s < 11; ++s) {
        const int bit = w.codes.bit_of(kPosCode[f.ip[s]]);
        std::vector<int16_t> cand;
        for (size_t k = 0; k < w.codes.ip_patterns.size(); ++k)
          if (w.codes.ip_patterns[k].position_bit == bit && w.codes.ip_patterns[k].label) cand.push_back(static_cast<int16_t>(k));
        // A value of -1 marks a slot with no labelled pattern for its position; play_side then
        // uses the plain rates of the position group.
        w.slot_roles[ti][static_cast<size_t>(s)] = cand.empty() ? int16_t{-1} : cand[r.below(cand.size())];
      }
    }
    // A date far before any season, so that nobody counts as having played within the last three
    // days at his first match.
    last_played.assign(w.players.size(), -100000);
    late_loans.resize(w.teams.size());
    leaving.resize(w.teams.size());
    for (size_t pi = 0; pi < w.players.size(); ++pi) {
      const Player& p = w.players[pi];
      // Only loans that begin during the season need a date check. Until the loan starts, the
      // player is offered to his parent team through the leaving list.
      if (p.parent_club >= 0 && p.loan_start > w.season_start) {
        late_loans[p.team].push_back(static_cast<int>(pi));
        leaving[p.parent_team].push_back(static_cast<int>(pi));
      }
    }
  }

  // Gives the squad as it stood on a date. The two loan tests are complementary: on the start date
  // the borrowing squad begins to offer the player and the leaving list stops, so he cannot come
  // from both for the same loan.
  std::vector<int> available(int ti, int32_t date) {
    std::vector<int> out;
    for (int pi : w.teams[ti].players) {
      const Player& p = w.players[pi];
      if (p.parent_club >= 0 && p.loan_start > date) continue;
      out.push_back(pi);
    }
    for (int pi : leaving[ti])
      if (w.players[pi].loan_start > date) out.push_back(pi);
    return out;
  }

  // A multiplier on ability for playing in a slot. A player of 120 who is only accomplished there
  // scores 102 and loses to a natural of 110. Outfield players in goal and goalkeepers outfield
  // drop to 0.05, so they are chosen only when hardly anyone else is left.
  double suit(const Player& p, Pos slot) const {
    if (slot == GK) return p.pos == GK ? 1.0 : 0.05;
    if (p.pos == GK) return 0.05;
    for (Pos q : p.natural)
      if (q == slot) return 1.0;
    for (Pos q : p.accomplished)
      if (q == slot) return 0.85;
    return group_of(p.pos) == group_of(slot) ? 0.7 : 0.35;
  }

  uint64_t slot_mask(const Player& p, Pos slot) {
    // The mask records the slot he plays in, not his own best position. The extra draw below
    // happens only for a defensive midfielder at centre-back, so the line-up affects how far the
    // stream advances.
    uint64_t m = w.codes.mask_of(kPosCode[slot]);
    // A defensive midfielder at centre-back is recorded in both places now and then.
    if (slot == DC && p.pos == DM && rng.chance(0.5)) m |= w.codes.mask_of("DM");
    return m;
  }

  // Fills side.parts with the starters in slot order and then the substitutes, and sets the side's
  // strength. side.team must be set beforehand, and matches have to be played in date order
  // because tiredness is read from last_played.
  void pick_lineup(Side& side, int32_t date, int64_t friendly) {
    const Team& t = w.teams[side.team];
    const Formation& f = kFormations[t.formation];
    std::vector<int> pool = available(side.team, date);
    std::vector<double> eff(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) {
      const Player& p = w.players[pool[i]];
      double e = p.ca + 6 * rng.normal();
      // Three days or less since the last match costs 15 points, which makes squads rotate: a
      // Sunday match still counts against a player on Wednesday but not on Thursday.
      if (date - last_played[pool[i]] <= 3) e -= 15;
      // The chance is drawn before the goalkeeper test, so each player uses one draw; swapping the
      // two conditions would shift the stream. The -1000 is a very low score rather than an
      // exclusion, so a short squad can still fill its eleven.
      if (rng.chance(0.05) && p.pos != GK) e = -1000;  // knocks and illness; every squad keeps a fit keeper
      // Friendlies get a second dose of noise, so fringe players start more often in them.
      if (friendly && p.ca > 0) e += 10 * rng.normal();
      eff[i] = e;
    }
    std::vector<bool> used(pool.size(), false);
    // Goalkeeper first, then the slots in formation order.
    for (int s = 0; s < 11; ++s) {
      // The choice is greedy: each slot takes its best unused player without looking at whether a
      // later slot needs him more. Equal scores keep the player who comes first in the pool.
      int best = -1;
      double best_score = -1e9;
      for (size_t i = 0; i < pool.size(); ++i) {
        if (used[i]) continue;
        const double sc = eff[i] * suit(w.players[pool[i]], f.ip[s]);
        if (sc > best_score) best_score = sc, best = static_cast<int>(i);
      }
      // Reached only when the pool is used up, in which case the side starts with fewer than
      // eleven.
      if (best < 0) break;
      used[best] = true;
      Part part;
      part.player = pool[best];
      part.pos = f.ip[s];
      part.slot = s;
      part.started = true;
      part.mask = slot_mask(w.players[part.player], f.ip[s]);
      side.parts.push_back(part);
    }
    // Bench: the best nine left, a goalkeeper among them when there is one.
    std::vector<int> rest;
    for (size_t i = 0; i < pool.size(); ++i)
      if (!used[i]) rest.push_back(static_cast<int>(i));
    // Equal scores are ordered by player index. Without that, std::sort could order ties
    // differently between library implementations and the bench would not be repeatable.
    std::sort(rest.begin(), rest.end(), [&](int a, int b) { return eff[a] != eff[b] ? eff[a] > eff[b] : pool[a] < pool[b]; });
    std::vector<int> bench;
    for (int i : rest)
      if (w.players[pool[i]].pos == GK) {
        // The best remaining goalkeeper goes first and the search stops, so he always sits at
        // bench[0].
        bench.push_back(pool[i]);
        break;
      }
    // The bench[0] test keeps that goalkeeper from being listed twice. Another goalkeeper can
    // still earn one of the nine places on his score.
    for (int i : rest)
      if (bench.size() < 9 && (bench.empty() || bench[0] != pool[i])) bench.push_back(pool[i]);
    // Substitutions.
    const double r = rng.uniform();
    // One substitution has a chance of 5%, two 20%, three 60%, four 10% and five 5%, before the
    // limits below.
    int subs = r < 0.05 ? 1 : r < 0.25 ? 2 : r < 0.85 ? 3 : r < 0.95 ? 4 : 5;
    std::vector<int> outfield_bench;
    for (int pi : bench)
      if (w.players[pi].pos != GK) outfield_bench.push_back(pi);
    // A side that could not field eleven has nobody left for the bench, so this becomes 0. That is
    // what keeps the slot index below inside side.parts, where a starter's index equals his slot
    // only in a full eleven.
    subs = std::min<int>(subs, static_cast<int>(outfield_bench.size()));
    std::set<int> subbed;
    for (int k = 0; k < subs; ++k) {
      int s = static_cast<int>(rng.range(1, 10));
      // A slot drawn a second time is skipped and not redrawn, so a match can have fewer
      // substitutions than were drawn. It also means a substitute is never himself replaced.
      if (subbed.count(s)) continue;
      subbed.insert(s);
      const int minute = static_cast<int>(rng.range(55, 88));
      // This reference points into side.parts, and the push_back at the end of the loop may move
      // the vector. Everything needed from the outgoing player has to be read before then.
      Part& out = side.parts[static_cast<size_t>(s)];
      out.off = minute;
      // The bench player who suits the slot best.
      int best = -1;
      double bs = -1e9;
      for (size_t i = 0; i < outfield_bench.size(); ++i) {
        // A bench player who has already come on is overwritten with -1, so the index positions of
        // the others stay the same.
        if (outfield_bench[i] < 0) continue;
        // Substitutes are ranked on plain ability times fit; the day's noise and tiredness in eff
        // play no part here.
        const double sc = w.players[outfield_bench[i]].ca * suit(w.players[outfield_bench[i]], out.pos);
        if (sc > bs) bs = sc, best = static_cast<int>(i);
      }
      if (best < 0) break;
      Part in;
      in.player = outfield_bench[static_cast<size_t>(best)];
      outfield_bench[static_cast<size_t>(best)] = -1;
      in.pos = out.pos;
      in.slot = out.slot;
      // He enters in the minute the other leaves, so the two spells add up to 90: off at 63 leaves
      // 27 minutes for the substitute.
      in.on = minute;
      in.off = 90;
      in.mask = slot_mask(w.players[in.player], out.pos);
      side.parts.push_back(in);
    }
    // Red cards end a player's match early (never the goalkeeper's here).
    for (auto& p : side.parts)
      if (p.pos != GK && rng.chance(0.004)) {
        // The card comes at least one minute after he entered and not before the 15th. Substitutes
        // enter by the 88th minute, so the lower bound cannot pass 89.
        const int minute = static_cast<int>(rng.range(std::max(p.on + 1, 15), 89));
        // A card timed after he had already been taken off is dropped, otherwise it would lengthen
        // his spell.
        if (minute < p.off) {
          p.off = minute;
          p.s[S_red_cards] = 1;
        }
      }
    double sum = 0;
    int n = 0;
    for (const auto& p : side.parts)
      if (p.started) sum += w.players[p.player].ca, ++n;
    // The average ability of the starters, less 8 points for each missing man: ten starters
    // averaging 120 give 112. A side with no starters gets 0 and avoids the division.
    side.strength = n ? sum / n - (11 - n) * 8.0 : 0;
    // The stored selection is the team sheet of the latest competitive match; a friendly must not
    // overwrite it.
    if (!friendly) {
      Selection sel;
      for (const auto& p : side.parts)
        if (p.started) sel.starters.push_back(p.player);
      sel.bench = bench;
      w.selections[side.team] = sel;
    }
  }

  // One side's player statistics; goals are the side's score, allocated to its players.
  void play_side(Side& me, const Side& opp, double lambda, double possession) {
    // The share is 1 at even possession and scales what a side does with the ball. Defensive work
    // uses 2 - share instead, so a side with 60% gets 1.2 on passes and 0.8 on tackles.
    const double share = possession / 0.5;
    // Puts the goal expectation in proportion to 1.3 goals, so a side expected to score 2.6
    // produces about twice the shots and key passes.
    const double attack = lambda / 1.3;
    // One weight per entry of me.parts, in the same order. The goals loop uses the drawn index
    // directly as a part index, so every part must push exactly one value to each.
    std::vector<double> shot_w, key_w;
    for (auto& part : me.parts) {
      part.s[S_minutes] = std::max(0, part.off - part.on);
      const Player& p = w.players[part.player];
      // A substitute carries the slot of the man he replaced and so takes over that slot's role as
      // well.
      const int16_t pat = part.slot >= 0 ? w.slot_roles[me.team][static_cast<size_t>(part.slot)] : int16_t{-1};
      const Rates r = pat >= 0 ? with_role(kRates[group_of(part.pos)], pattern_role[static_cast<size_t>(pat)]) : kRates[group_of(part.pos)];
      const double m = part.s[S_minutes] / 90.0;
      part.s[S_starts] = part.started ? 1 : 0;
      part.s[S_substitute_appearances] = part.started ? 0 : 1;
      const double shooting = (af(p, A_finishing) + af(p, A_off_the_ball)) / 2;
      // Finishing enters here a second time, so good finishers get a larger share of the goals
      // than of the shots. Goalkeepers have a shot rate of 0 and therefore weight 0.
      shot_w.push_back(r.shots * shooting * m * (0.6 + 0.4 * af(p, A_finishing)));
      // The added 0.2 gives players with a key pass rate of 0, such as goalkeepers, a small chance
      // of an assist.
      key_w.push_back((r.key + 0.2) * af(p, A_vision) * m);
      // Shots that did not go in; goals are added below.
      const int shots = rng.poisson(r.shots * shooting * attack * m);
      // The chance of hitting the target runs from 0.22 with finishing 1 to 0.30 with finishing
      // 20.
      int on_target = 0;
      for (int k = 0; k < shots; ++k)
        if (rng.chance(0.26 + 0.1 * af(p, A_finishing) - 0.1)) ++on_target;
      part.s[S_shots] = shots;
      part.s[S_shots_on_target] = on_target;
      int xg = 0;
      // The first on_target shots of the loop are the ones on target and are worth 8 to 19
      // hundredths; the others are worth 3 to 9.
      for (int k = 0; k < shots; ++k) xg += k < on_target ? 8 + static_cast<int>(rng.below(12)) : 3 + static_cast<int>(rng.below(7));
      part.s[S_expected_goals] = xg;
      const int passes = rng.poisson(r.passes * af(p, A_passing) * share * m);
      // Each point of passing above or below 10 moves the completion rate by 0.008. The clamp
      // keeps weak passers above 45% and strong ones below 96%.
      const double acc = std::clamp(r.pass_acc + (p.attr[A_passing] - 10) * 0.008 + 0.03 * (possession - 0.5), 0.45, 0.96);
      int done = 0;
      for (int k = 0; k < passes; ++k)
        if (rng.uniform() < acc) ++done;
      part.s[S_passes_attempted] = passes;
      part.s[S_passes_completed] = done;
      // A progressive pass has to be a completed one, hence the cap at done.
      part.s[S_progressive_passes] = std::min(done, rng.poisson(r.prog * af(p, A_vision) * share * m));
      const int key = rng.poisson(r.key * af(p, A_vision) * attack * m);
      part.s[S_key_passes] = key;
      int set_key = 0;
      for (int k = 0; k < key; ++k) set_key += rng.chance(0.15);
      // Each key pass has a 15% chance of coming from a set piece, and this is the remainder, so
      // the two kinds always add up to the total.
      part.s[S_open_play_key_passes] = key - set_key;
      int ccc = 0;
      for (int k = 0; k < key; ++k) ccc += rng.chance(0.2);
      part.s[S_clear_cut_chances_created] = ccc;
      const int crosses = rng.poisson(r.crosses * af(p, A_crossing) * share * m);
      int cross_done = 0, op_crosses = 0, op_done = 0;
      // Success and open play are drawn separately for each cross, and the open-play success needs
      // both. Open-play completions therefore never exceed either the completed or the open-play
      // crosses.
      for (int k = 0; k < crosses; ++k) {
        const bool ok = rng.uniform() < 0.12 + 0.15 * af(p, A_crossing);
        const bool open = rng.chance(0.85);
        cross_done += ok;
        op_crosses += open;
        op_done += ok && open;
      }
      part.s[S_crosses_attempted] = crosses;
      part.s[S_crosses_completed] = cross_done;
      part.s[S_open_play_crosses_attempted] = op_crosses;
      part.s[S_open_play_crosses_completed] = op_done;
      part.s[S_dribbles] = rng.poisson(r.dribbles * af(p, A_dribbling) * m);
      part.s[S_offsides] = rng.poisson(r.offsides * m);
      // Rounded to a tenth of a kilometre and then stored as hundredths like the other fractions:
      // 10.83 km becomes 108 and is stored as 1080.
      part.s[S_distance_km] = icl((r.distance * (0.9 + 0.2 * p.attr[A_stamina] / 20.0) * m + 0.3 * rng.normal() * m) * 10) * 10;
      part.s[S_high_intensity_sprints] = rng.poisson(0.6 * r.sprints * m);
      const int aerials = rng.poisson(r.aerials * m);
      int won = 0;
      // Heading and jumping shift the position's win rate by 0.15 for each unit their two factors
      // differ from 2 together; the clamp leaves every duel open.
      const double aw = std::clamp(r.aerial_win + 0.15 * (af(p, A_heading) + af(p, A_jumping_reach) - 2), 0.1, 0.95);
      for (int k = 0; k < aerials; ++k) won += rng.uniform() < aw;
      part.s[S_aerial_challenges_attempted] = aerials;
      part.s[S_headers_won] = won;
      part.s[S_key_headers] = won > 0 && rng.chance(0.08) ? 1 : 0;
      // The less a side has the ball, the more it defends: 40% possession gives a factor of 1.2
      // here.
      const int tackles = rng.poisson(r.tackles * af(p, A_tackling) * (2 - share) * m);
      int tw = 0;
      for (int k = 0; k < tackles; ++k) tw += rng.uniform() < 0.45 + 0.2 * af(p, A_tackling);
      part.s[S_tackles_attempted] = tackles;
      part.s[S_tackles_completed] = tw;
      part.s[S_key_tackles] = tw > 0 && rng.chance(0.07) ? 1 : 0;
      part.s[S_interceptions] = rng.poisson(r.intercepts * af(p, A_anticipation) * (2 - share) * m);
      const int press = rng.poisson(r.pressures * af(p, A_work_rate) * (2 - share) * m);
      int pw = 0;
      for (int k = 0; k < press; ++k) pw += rng.chance(0.3);
      part.s[S_pressures_attempted] = press;
      part.s[S_pressures_completed] = pw;
      part.s[S_possession_won] = rng.poisson(r.won * (2 - share) * m);
      // Players with a good touch and head lose the ball less.
      const double keep = (af(p, A_first_touch) + af(p, A_technique) + af(p, A_composure) + af(p, A_decisions)) / 4;
      part.s[S_possession_lost] = rng.poisson(r.lost * std::clamp(1 - 1.6 * (keep - 1), 0.4, 1.6) * me.losses * m);
      part.s[S_blocks] = rng.poisson(r.blocks * (2 - share) * m);
      part.s[S_clearances] = rng.poisson(r.clearances * (2 - share) * m);
      part.s[S_fouls_made] = rng.poisson(r.fouls * (0.7 + 0.3 * af(p, A_aggression)) * m);
      part.s[S_fouls_against] = rng.poisson(r.fouled * m);
      // Mistakes are decided later, in keeper_and_ratings, because they depend on whether the
      // opponent scored.
      part.s[S_mistakes_leading_to_goal] = 0;
      // Two fouls give a chance of 0.02 + 0.24 = 0.26 before dirtiness, which moves it by about
      // 0.01 at most.
      const double yellow = 0.02 + 0.12 * part.s[S_fouls_made] + 0.01 * (p.attr[A_dirtiness] - 10) / 10.0;
      // A player sent off is not given a yellow card as well, so the two card counts never overlap
      // in one match.
      if (!part.s[S_red_cards] && rng.chance(std::max(0.0, yellow))) part.s[S_yellow_cards] = 1;
    }
    // Goals, penalties and assists.
    int goals = me.goals;
    // Only penalties that go in are simulated, so penalties taken and scored stay equal. The goal
    // is taken out of the side's score, not added to it.
    if (goals > 0 && rng.chance(0.10)) {
      // A penalty: the side's best penalty taker on the pitch.
      int taker = 0;
      for (size_t i = 1; i < me.parts.size(); ++i)
        if (w.players[me.parts[i].player].attr[A_penalty_taking] > w.players[me.parts[taker].player].attr[A_penalty_taking] &&
            me.parts[i].pos != GK)
          taker = static_cast<int>(i);
      Part& t = me.parts[static_cast<size_t>(taker)];
      t.s[S_penalties_taken] += 1;
      t.s[S_penalties_scored] += 1;
      t.s[S_goals] += 1;
      t.s[S_shots] += 1;
      t.s[S_shots_on_target] += 1;
      // The 76 hundredths per penalty are subtracted again when the non-penalty value is computed,
      // both below and in cap_shots. All three places must use the same number.
      t.s[S_expected_goals] += 76;
      --goals;
    }
    for (int g = 0; g < goals; ++g) {
      // Goals are added on top of the shots drawn earlier, each bringing its own shot, shot on
      // target and 12 to 41 hundredths of expected goals. This keeps shots on target at least as
      // high as goals.
      const size_t scorer = rng.weighted(shot_w.data(), shot_w.size());
      Part& s = me.parts[scorer];
      s.s[S_goals] += 1;
      s.s[S_shots] += 1;
      s.s[S_shots_on_target] += 1;
      s.s[S_expected_goals] += 12 + static_cast<int>(rng.below(30));
      if (rng.chance(0.75)) {
        std::vector<double> kw = key_w;
        // With his weight at 0 the scorer cannot assist himself. If nobody else has weight,
        // weighted falls back to the last index, and the test after it rejects that result.
        kw[scorer] = 0;
        const size_t a = rng.weighted(kw.data(), kw.size());
        if (a != scorer && kw[a] > 0) {
          me.parts[a].s[S_assists] += 1;
          // An assist also counts as a key pass and an open-play key pass, so assists cannot
          // exceed either.
          me.parts[a].s[S_key_passes] += 1;
          me.parts[a].s[S_open_play_key_passes] += 1;
        }
      }
    }
    // Chances as good as the goals that were missed: most are saved, a few go wide.
    for (int k = 0; k < me.missed; ++k) {
      // Drawn with the same weights and the same expected value as a goal but without one. A
      // finishing slump therefore shows as expected goals running ahead of goals.
      Part& s = me.parts[rng.weighted(shot_w.data(), shot_w.size())];
      s.s[S_shots] += 1;
      if (rng.chance(0.85)) s.s[S_shots_on_target] += 1;
      s.s[S_expected_goals] += 12 + static_cast<int>(rng.below(30));
    }
    // Derived shot counts stay inside their parents.
    for (auto& part : me.parts) {
      const Player& p = w.players[part.player];
      int outside = 0;
      for (int k = 0; k < part.s[S_shots]; ++k) outside += rng.chance(0.15 + 0.25 * af(p, A_long_shots) - 0.1);
      part.s[S_shots_outside_box] = outside;
      int go = 0;
      // Penalties are left out since they cannot be scored from outside the box.
      for (int k = 0; k < part.s[S_goals] - part.s[S_penalties_scored]; ++k) go += rng.chance(0.12);
      part.s[S_goals_outside_box] = std::min(go, outside);
      part.s[S_free_kick_shots] = part.s[S_shots] > 0 && rng.chance(0.05 * af(p, A_free_kick_taking)) ? 1 : 0;
      // Only shots that missed the target can be blocked: with 4 shots and 1 on target the limit
      // is 3.
      part.s[S_shots_blocked] = std::min(part.s[S_shots] - part.s[S_shots_on_target], rng.poisson(0.25 * part.s[S_shots]));
      part.s[S_non_penalty_expected_goals] = part.s[S_expected_goals] - 76 * part.s[S_penalties_taken];
      // Nine hundredths per key pass, ten more per assist and up to three of noise: two key passes
      // and one assist give about 0.28 to 0.31.
      part.s[S_expected_assists] = icl(part.s[S_key_passes] * 9 + part.s[S_assists] * 10 + 3 * rng.uniform());
    }
    (void)opp;
  }

  // Keeps the side's shot totals under the plausibility limits by dropping missed shots.
  void cap_shots(Side& s) {
    // Adds the statistic up afresh on every call, because the loops below change the player
    // numbers between calls.
    auto total = [&](int st) {
      int x = 0;
      for (const auto& p : s.parts) x += p.s[st];
      return x;
    };
    // The caps sit at 70% of the limits, so ordinary matches stay well clear of them and only the
    // planted records go over.
    const int shot_cap = static_cast<int>(w.codes.shots_max * 0.7);
    const int sot_cap = static_cast<int>(w.codes.shots_on_target_max * 0.7);
    while (total(S_shots) > shot_cap || total(S_shots_on_target) > sot_cap) {
      bool changed = false;
      for (auto& p : s.parts) {
        // A shot on target can go only while the player has more of them than goals, so no goal
        // loses its shot.
        const bool drop_on = total(S_shots_on_target) > sot_cap && p.s[S_shots_on_target] > p.s[S_goals];
        // A shot off target can go only while some remain that were not blocked, so the blocked
        // count still fits.
        const bool drop_off = p.s[S_shots] - p.s[S_shots_on_target] > p.s[S_shots_blocked];
        if (drop_on || drop_off) {
          if (drop_on) p.s[S_shots_on_target] -= 1;
          p.s[S_shots] -= 1;
          // Counts that are subsets of shots are pulled down in order, parent before child: shots,
          // then shots from outside the box, then goals from outside.
          if (p.s[S_shots_outside_box] > p.s[S_shots]) p.s[S_shots_outside_box] = p.s[S_shots];
          if (p.s[S_goals_outside_box] > p.s[S_shots_outside_box]) p.s[S_goals_outside_box] = p.s[S_shots_outside_box];
          if (p.s[S_free_kick_shots] > p.s[S_shots]) p.s[S_free_kick_shots] = p.s[S_shots];
          // Every dropped shot takes 5 hundredths with it, but 12 per goal remain, the least an
          // open-play goal adds in play_side.
          p.s[S_expected_goals] = std::max(p.s[S_expected_goals] - 5, p.s[S_goals] * 12);
          p.s[S_non_penalty_expected_goals] = p.s[S_expected_goals] - 76 * p.s[S_penalties_taken];
          changed = true;
          if (total(S_shots) <= shot_cap && total(S_shots_on_target) <= sot_cap) break;
        }
      }
      // When no player has a shot that may go, the loop has to stop even above the cap, or it
      // would never end.
      if (!changed) break;
    }
  }

  void keeper_and_ratings(Side& me, const Side& opp, bool won, bool lost) {
    // The goalkeeper's numbers are derived from the opponent's shots, so both sides must have been
    // through play_side and cap_shots first.
    int opp_sot = 0, opp_goals = opp.goals, opp_xg_on_target = 0;
    for (const auto& p : opp.parts) {
      opp_sot += p.s[S_shots_on_target];
      // Splits a player's expected goals evenly over his shots and keeps the part on target: 60
      // hundredths from 4 shots with 3 on target give 45.
      opp_xg_on_target += p.s[S_shots_on_target] > 0 ? p.s[S_expected_goals] * p.s[S_shots_on_target] / std::max(1, p.s[S_shots]) : 0;
    }
    for (auto& part : me.parts) {
      const Player& p = w.players[part.player];
      // Goalkeepers are neither substituted nor sent off, so the starter is credited with
      // everything the side faced.
      if (part.pos == GK && part.started) {
        const int saves = std::max(0, opp_sot - opp_goals);
        int held = 0, parried = 0, tipped = 0;
        for (int k = 0; k < saves; ++k) {
          // One draw raises exactly one counter, in shares of 50%, 35% and 15%, so held, parried
          // and tipped saves add up to saves.
          const double u = rng.uniform();
          (u < 0.5 ? held : u < 0.85 ? parried : tipped) += 1;
        }
        part.s[S_saves_held] = held;
        part.s[S_saves_parried] = parried;
        part.s[S_saves_tipped] = tipped;
        part.s[S_shots_on_target_faced] = opp_sot;
        part.s[S_goals_allowed] = opp_goals;
        part.s[S_clean_sheets] = opp_goals == 0 ? 1 : 0;
        // Works in hundredths and can be negative: facing 1.45 and conceding one gives 145 - 100 =
        // 45, conceding two gives -55.
        part.s[S_expected_goals_prevented] = opp_xg_on_target - 100 * opp_goals;
        if (opp_goals > 0 && rng.chance(0.04)) part.s[S_mistakes_leading_to_goal] = 1;
      } else if (group_of(part.pos) == G_CB && opp_goals > 0 && rng.chance(0.03)) {
        part.s[S_mistakes_leading_to_goal] = 1;
      }
      // Starts from 6.4 and adds the player's contributions, the result, some noise and a small
      // bonus for ability: 140 adds 0.2, 80 takes 0.1 away.
      double r = 6.4 + 0.9 * part.s[S_goals] + 0.5 * part.s[S_assists] + 0.1 * part.s[S_key_passes] +
                 0.05 * (part.s[S_tackles_completed] + part.s[S_interceptions]) + (won ? 0.3 : lost ? -0.3 : 0) -
                 0.6 * part.s[S_mistakes_leading_to_goal] - 1.5 * part.s[S_red_cards] + 0.35 * rng.normal() +
                 (p.ca - 100) / 200.0;
      if (part.pos == GK) r += 0.12 * (part.s[S_saves_held] + part.s[S_saves_parried] + part.s[S_saves_tipped]) - 0.25 * opp_goals;
      else if (group_of(part.pos) == G_CB || group_of(part.pos) == G_FB) r -= 0.15 * opp_goals;
      // Rounded to one decimal and held between 4.5 and 10.
      part.rating = std::clamp(std::round(r * 10) / 10, 4.5, 10.0);
      // A short spell earns no rating: coming on in the 81st minute leaves 9 minutes and no
      // rating. Unrated players cannot become player of the match and do not enter the rating sum.
      part.rated = part.s[S_minutes] >= 10;
      part.s[S_rated_appearances] = part.rated ? 1 : 0;
    }
  }

  void totals(Side& s) {
    // Cleared first, so the method can be called again after any change without counting twice.
    for (int k = 0; k < kStatCount; ++k) s.total[k] = 0;
    for (const auto& p : s.parts)
      for (int k = 0; k < kStatCount; ++k) s.total[k] += p.s[k];
  }

  // Moves one player's count so that the side's total hits a value a developer check looks for.
  void nudge(Side& s, int stat, int64_t target) {
    totals(s);
    // A positive difference goes to the first player in full. A negative one is taken from player
    // after player without going below 0: 5 too many, with 3 held by the first, leaves him 0 and
    // takes 2 from the next.
    int64_t diff = target - s.total[stat];
    for (auto& p : s.parts) {
      if (diff == 0) break;
      const int64_t next = std::max<int64_t>(0, p.s[stat] + diff);
      diff -= next - p.s[stat];
      p.s[stat] = static_cast<int32_t>(next);
      // Completed actions are a subset of attempted ones, so lowering the attempts may have to
      // lower them too.
      if (stat == S_pressures_attempted && p.s[S_pressures_completed] > p.s[stat]) p.s[S_pressures_completed] = p.s[stat];
      if (stat == S_passes_attempted && p.s[S_passes_completed] > p.s[stat]) p.s[S_passes_completed] = p.s[stat];
    }
    totals(s);
  }

  uint64_t season_key(int player, int team, int comp) const {
    // Packs three indices into one key: the competition has the low 9 bits, the team the next 15
    // and the player the rest. More than 512 competitions or 32768 teams would make keys overlap.
    return (static_cast<uint64_t>(player) << 24) | (static_cast<uint64_t>(team) << 9) | static_cast<uint64_t>(comp);
  }

  void add_season(const Side& s, int comp) {
    for (const auto& part : s.parts) {
      const uint64_t key = season_key(part.player, s.team, comp);
      auto it = w.season_index.find(key);
      int idx;
      if (it == w.season_index.end()) {
        idx = static_cast<int>(w.season.size());
        w.season_index.emplace(key, idx);
        SeasonLine line;
        line.player = part.player;
        line.team = s.team;
        line.comp = comp;
        w.season.push_back(line);
      } else {
        idx = it->second;
      }
      // Taken by index only after a possible push_back, because growing w.season would invalidate
      // an earlier reference. For the same reason season_index stores positions.
      SeasonLine& line = w.season[static_cast<size_t>(idx)];
      line.apps += 1;
      // Only rated matches enter the sum, so the count that belongs to it is
      // v[S_rated_appearances] and not apps.
      if (part.rated) line.rating_sum += part.rating;
      for (int k = 0; k < kStatCount; ++k) line.v[k] += part.s[k];
    }
  }

  // --- match records -------------------------------------------------------------------------

  bool planted_unnamed_bit = false;
  uint32_t totals_keys = 0, missing_keys = 0, block_keys = 0;
  // The statistics in the order of the keys in totals_keys; append_record writes its values in
  // this order.
  std::vector<int> total_stats;

  void init_records() {
    w.records = fmk::CompactTable(fmsave::team_match_columns());
    // This list decides which totals a record carries and in which order. Keys and total_stats are
    // filled from it in one loop, so they cannot get out of step.
    static const int names[] = {S_expected_goals, S_shots, S_shots_on_target, S_passes_attempted, S_passes_completed,
                                S_progressive_passes, S_tackles_completed, S_interceptions, S_pressures_attempted,
                                S_pressures_completed, S_possession_won, S_possession_lost, S_fouls_made, S_offsides,
                                S_yellow_cards, S_aerial_challenges_attempted, S_headers_won, S_high_intensity_sprints,
                                S_distance_km, S_expected_assists, S_non_penalty_expected_goals, S_dribbles, S_blocks,
                                S_shots_blocked, S_key_tackles, S_key_headers, S_shots_outside_box, S_saves_held,
                                S_saves_parried, S_saves_tipped, S_shots_on_target_faced, S_goals_allowed};
    std::vector<std::string> keys;
    for (int s : names) {
      total_stats.push_back(s);
      keys.push_back(kStatName[s]);
    }
    totals_keys = w.records.keyset(keys);
    missing_keys = w.records.keyset({"position_mask", "passes_attempted"});
    block_keys = w.records.keyset({"position_mask", "person_ref", "passes_attempted"});
  }

  std::string competition_name_for_record(const Match& m) const {
    // Friendlies have competition index -1, so they must be handled before w.comps is read.
    if (m.friendly) return "Friendly";
    const Competition& c = w.comps[m.comp];
    return c.in_names_file ? c.game_name : c.name;
  }

  // Writes one row for one side; emit_records calls it twice per match with the sides swapped. The
  // cells are addressed by number and must follow the column order of team_match_columns().
  void append_record(const Match& m, const Side& me, const Side& opp, int side_no, const std::string& comp_name,
                     int home_goals, int away_goals, const std::map<int, double>& override_totals) {
    auto& t = w.records;
    std::vector<fmk::Cell> cells(t.ncols());
    cells[0] = t.text(m.record_key);
    cells[1] = t.text(comp_name);
    // me and opp change places between the two calls, but the home and away columns must stay the
    // same, so they are worked out from side_no.
    const int home = side_no == 0 ? me.team : opp.team, away = side_no == 0 ? opp.team : me.team;
    cells[2] = fmk::Cell::integer(w.teams[home].id);
    cells[3] = fmk::Cell::integer(w.teams[away].id);
    cells[4] = fmk::Cell::integer(home_goals);
    cells[5] = fmk::Cell::integer(away_goals);
    cells[6] = fmk::Cell::integer(side_no);
    cells[7] = fmk::Cell::integer(w.teams[me.team].id);
    cells[8] = fmk::Cell::integer(w.teams[opp.team].id);
    cells[9] = fmk::Cell::integer(static_cast<int64_t>(me.parts.size()));
    std::vector<fmk::Cell> tv;
    for (int s : total_stats) {
      // An override changes only what the record says. Player lines and season sums keep the
      // simulated value, which is what makes the record implausible.
      auto it = override_totals.find(s);
      if (it != override_totals.end()) tv.push_back(stat_is_fraction(s) ? fmk::Cell::real(it->second) : fmk::Cell::integer(static_cast<int64_t>(it->second)));
      else if (stat_is_fraction(s)) tv.push_back(fmk::Cell::real(me.total[s] / 100.0));
      else tv.push_back(fmk::Cell::integer(me.total[s]));
    }
    cells[10] = t.record(totals_keys, tv);
    int null_masks = 0;
    std::vector<fmk::Cell> blocks;
    for (const auto& p : me.parts) {
      uint64_t bits = p.mask;
      // The unnamed bit is planted once, on the first starter recorded in competition 501. The
      // index test must come before w.comps is read, since friendlies have -1.
      if (p.started && !planted_unnamed_bit && w.codes.unnamed_bit >= 0 && m.comp >= 0 && w.comps[m.comp].id == 501) {
        bits |= uint64_t{1} << w.codes.unnamed_bit;
        planted_unnamed_bit = true;
      }
      fmk::Cell mask = p.started ? fmk::Cell::integer(static_cast<int64_t>(bits)) : fmk::Cell::integer(0);
      // About one starter in a hundred has his mask written as null. null_masks counts them, and
      // cell 11 reports that number next to the blocks.
      if (p.started && rng.chance(0.01)) mask = fmk::Cell::null();  // the block lost its mask
      if (mask.type == fmk::CellType::Null) ++null_masks;
      std::vector<fmk::Cell> b = {mask, fmk::Cell::integer(w.players[p.player].uid), fmk::Cell::integer(p.s[S_passes_attempted])};
      blocks.push_back(t.record(block_keys, b));
    }
    std::vector<fmk::Cell> mc = {fmk::Cell::integer(null_masks), fmk::Cell::integer(0)};
    cells[11] = t.record(missing_keys, mc);
    cells[12] = t.list(blocks);
    t.append_row(cells);
  }

  // --- the season -----------------------------------------------------------------------------

  void play(int mi) {
    // The planted matches use their own stream, so that the rest of the world does not move with the plant.
    const GatePlant plant = gate_plant(w, w.matches[static_cast<size_t>(mi)]);
    // A plan with all three factors at 1 changes nothing, so such a match uses the ordinary
    // stream.
    const bool planted = plant.opponent_chances != 1 || plant.finishing != 1 || plant.ball_losses != 1;
    // play_match and its helpers draw only from rng, so exchanging the two streams redirects all
    // of them at once. The second swap has to follow, or the rest of the season would continue on
    // the wrong stream.
    if (planted) std::swap(rng, plant_rng);
    play_match(mi, plant);
    if (planted) std::swap(rng, plant_rng);
  }

  void play_match(int mi, const GatePlant& plant) {
    // The reference stays valid because nothing called from here adds matches; new fixtures are
    // created in after_day, once the day's matches are over.
    Match& m = w.matches[static_cast<size_t>(mi)];
    Side home, away;
    home.team = m.home;
    away.team = m.away;
    pick_lineup(home, m.date, m.friendly);
    pick_lineup(away, m.date, m.friendly);
    // The 4 points are home advantage. Two equal sides get a difference of 4, which leads to about
    // 1.48 expected goals at home and 1.06 away.
    const double diff = home.strength - away.strength + 4.0;
    double lh = std::clamp(1.40 * det_exp(diff / 70.0), 0.2, 4.0);
    double la = std::clamp(1.12 * det_exp(-diff / 70.0), 0.15, 3.6);
    (plant.managed_home ? la : lh) *= plant.opponent_chances;
    (plant.managed_home ? home : away).losses = plant.ball_losses;
    auto mirror = mirror_score.find(mi);
    // The earlier match must have been played before its score can be copied; otherwise this match
    // is simulated normally.
    if (mirror != mirror_score.end() && w.matches[static_cast<size_t>(mirror->second)].played) {
      const Match& e = w.matches[static_cast<size_t>(mirror->second)];
      forced_score[mi] = {e.hg, e.ag};
    }
    auto fs = forced_score.find(mi);
    // A forced score skips the draws, the limit of nine goals and the finishing factor.
    if (fs != forced_score.end()) {
      m.hg = fs->second.first;
      m.ag = fs->second.second;
    } else {
      m.hg = std::min(9, rng.poisson(lh));
      m.ag = std::min(9, rng.poisson(la));
      if (plant.finishing < 1) {
        Side& mine = plant.managed_home ? home : away;
        int& scored = plant.managed_home ? m.hg : m.ag;
        // Each goal drawn survives with probability plant.finishing; a failed one becomes a missed
        // chance. With 3 goals and 2 failures the score is 1, and play_side adds two good chances
        // without a goal.
        for (int k = scored; k > 0; --k)
          if (!rng.chance(plant.finishing)) ++mine.missed;
        scored -= mine.missed;
      }
    }
    home.goals = m.hg;
    away.goals = m.ag;
    // The home side has a 2 point edge, and 20 points more strength adds another 10%, giving 0.62.
    // The away side gets the complement, so both always add up to 1.
    const double poss = std::clamp(0.5 + (home.strength - away.strength) / 200.0 + 0.02, 0.3, 0.7);
    play_side(home, away, lh, poss);
    play_side(away, home, la, 1 - poss);
    // Shots must be capped before the goalkeepers are handled, or saves and shots faced would no
    // longer match the opponent's shots on target.
    cap_shots(home);
    cap_shots(away);
    keeper_and_ratings(home, away, m.hg > m.ag, m.hg < m.ag);
    keeper_and_ratings(away, home, m.ag > m.hg, m.ag < m.hg);
    // Player of the match.
    Part* best = nullptr;
    // Only a strictly better rating replaces the current best, so ties go to the home side and
    // within a side to the earlier part.
    for (auto* s : {&home, &away})
      for (auto& p : s->parts)
        if (p.rated && (!best || p.rating > best->rating)) best = &p;
    if (best) best->s[S_player_of_the_match] = 1;
    auto nd = nudges.find(mi);
    if (nd != nudges.end()) {
      Side& mine = home.team == w.managed_team ? home : away;
      // Applied after the ratings, so the correction does not change them, and before the season
      // lines are added, so those include it.
      nudge(mine, nd->second.first, nd->second.second);
    }
    // Recomputed after the last change to the players; emit_records reads these totals.
    totals(home);
    totals(away);
    m.played = true;
    // A round above 0 marks a knockout tie, which needs a winner for the next draw. A level score
    // is settled by an even chance and the score itself stays level.
    if (m.round > 0) {
      if (m.hg != m.ag) m.winner = m.hg > m.ag ? m.home : m.away;
      else m.winner = rng.chance(0.5) ? m.home : m.away;
    }
    // Friendlies count here too, so they tire players for the next match just like competitive
    // ones.
    for (auto* s : {&home, &away})
      for (const auto& p : s->parts) last_played[p.player] = m.date;
    // Friendlies have no competition, so they add nothing to the season lines.
    if (!m.friendly) {
      add_season(home, m.comp);
      add_season(away, m.comp);
    }
    keep_appearances(mi, home);
    keep_appearances(mi, away);
    emit_records(mi, home, away);
  }

  void keep_appearances(int mi, const Side& s) {
    const Match& m = w.matches[static_cast<size_t>(mi)];
    if (m.friendly) return;
    for (const auto& p : s.parts) {
      // A watched player is kept in whatever team he appears; a watched team keeps everyone who
      // played for it.
      if (!watched_players.count(p.player) && !watched_team(s.team)) continue;
      Appearance a;
      a.player = p.player;
      a.team = s.team;
      a.match = mi;
      a.mask = p.mask;
      // Planted once, on the first centre-back to start for the managed team; the Part keeps its
      // own mask, so the match record does not get this bit.
      if (!planted_appearance_bit && w.codes.unnamed_bit >= 0 && p.started && p.pos == DC && s.team == w.managed_team) {
        a.mask |= uint64_t{1} << w.codes.unnamed_bit;
        planted_appearance_bit = true;
      }
      a.minutes = p.s[S_minutes];
      a.goals = p.s[S_goals];
      a.assists = p.s[S_assists];
      a.fouls = p.s[S_fouls_made];
      a.yellows = p.s[S_yellow_cards];
      a.reds = p.s[S_red_cards];
      // The value -1 stands for does not apply: a starter never came on, a man who finished the
      // match never left, and a short spell has no rating.
      a.came_on = p.started ? -1 : p.on;
      a.left_at = p.off < 90 ? p.off : -1;
      a.rating = p.rated ? p.rating : -1;
      w.appearances.push_back(a);
    }
  }

  bool planted_appearance_bit = false;
  int other_watched_team = -1;
  bool watched_team(int ti) const {
    if (ti == other_watched_team) return true;
    return w.teams[ti].club == w.managed_club;
  }

  // Kinds 1 to 4 and 6 change what emit_records writes. Kind 5 needs no change there because the
  // score itself is the implausible value. plant_after_season uses the kind to sort the record
  // keys into lists.
  std::map<int, int> implausible_kind;  // match -> planted kind

  void emit_records(int mi, Side& home, Side& away) {
    Match& m = w.matches[static_cast<size_t>(mi)];
    if (!m.friendly) {
      const Competition& c = w.comps[m.comp];
      const bool senior = c.kind == CompKind::League || c.kind == CompKind::Cup || c.kind == CompKind::Shield ||
                          c.kind == CompKind::Continental;
      // Returns before the counter moves, so skipped matches leave no gap in the keys. Their
      // record_key stays empty, which plant_after_season reads as having no record.
      if (!senior || m.record_missing) return;
    }
    ++record_counter;
    // Both kinds of key share the counter: the first record is FR26001 if it is a friendly and
    // 880000003 otherwise.
    m.record_key = m.friendly ? "FR" + std::to_string(26000 + record_counter) : std::to_string(880000000 + 3 * record_counter);
    std::string name = competition_name_for_record(m);
    int hg = m.hg, ag = m.ag;
    // Replacement totals for the home and the away row; an empty map leaves the simulated numbers
    // as they are.
    std::map<int, double> oh, oa;
    auto kind = implausible_kind.find(mi);
    if (kind != implausible_kind.end()) {
      switch (kind->second) {
        // At least 90 shots, or twice the limit where that is higher, so the value exceeds the
        // limit even if it is raised.
        case 1: oh[S_shots] = std::max(90.0, 2 * w.codes.shots_max); break;
        case 2: oa[S_shots_on_target] = away.total[S_shots] + 5; break;
        case 3: {
          Side& opp = home.team == w.managed_team ? away : home;
          // The override belongs to whichever row is the managed team's opponent, so the map is
          // picked by comparing addresses.
          auto& o = &opp == &home ? oh : oa;
          o[S_saves_held] = opp.total[S_shots_on_target_faced] + 4;
          break;
        }
        case 4: hg += 2; break;  // the record's score contradicts the fixture
        case 6: name.clear(); break;
        default: break;
      }
    }
    append_record(m, home, away, 0, name, hg, ag, oh);
    append_record(m, away, home, 1, name, hg, ag, oa);
  }

  // --- cups and later stages -----------------------------------------------------------------

  // A knockout cup. Where a nation has a second division, its top flight enters in the first
  // round after the winter break, once the lower teams are down to the number that fills a
  // power-of-two draw; each round is drawn two weeks before it is played.
  struct CupState {
    int comp = -1;
    std::vector<int32_t> dates;
    int next_round = 0;       // index into dates of the next round to draw
    std::vector<int> alive;   // teams waiting for the next draw
    std::vector<int> late;    // top-flight teams that enter at entry_round
    int entry_round = 0;
    int survivors = 0;        // lower teams left when the top flight enters
    std::vector<int> current; // matches of the round being played
    bool done = false;
  };
  std::vector<CupState> cups;

  // The six round dates shared by every cup. Their number also limits how many rounds can be
  // drawn.
  std::vector<int32_t> cup_dates() const {
    return {day_number(2026, 9, 23), day_number(2026, 10, 28), day_number(2026, 12, 2),
            day_number(2027, 2, 3),  day_number(2027, 3, 3),   day_number(2027, 5, 15)};
  }

  // Returns an index and not a reference, because each push_back may move w.matches. Callers must
  // not hold a Match reference across this call. The fixture is stamped with the simulated day as
  // its draw date.
  int add_match(int comp, int home, int away, int32_t date, int round, int stage = 0) {
    Match m;
    m.comp = comp;
    m.home = home;
    m.away = away;
    m.date = date;
    m.round = round;
    m.stage = stage;
    m.drawn = day_now;
    w.matches.push_back(m);
    return static_cast<int>(w.matches.size()) - 1;
  }

  // Gives 16 for 18 and 16 for 16; 0 also gives 1.
  static size_t pow2_at_most(size_t n) {
    size_t p = 1;
    while (p * 2 <= n) p *= 2;
    return p;
  }

  // How many teams a round leaves.
  size_t round_target(const CupState& cs, size_t m) const {
    // Before the top flight enters, a round halves the field but never goes below survivors: 24
    // teams with 14 survivors leave 14, not 12. The last such round has to land on exactly that
    // number.
    if (cs.next_round < cs.entry_round) {
      if (cs.next_round == cs.entry_round - 1) return static_cast<size_t>(cs.survivors);
      return std::max(static_cast<size_t>(cs.survivors), (m + 1) / 2);
    }
    // A field that is not a power of two first plays down to one: 20 teams leave 16, and after
    // that each round halves.
    const size_t p = pow2_at_most(m);
    return p == m ? m / 2 : p;
  }

  void draw_cup(CupState& cs) {
    if (cs.next_round >= static_cast<int>(cs.dates.size())) {
      cs.done = true;
      return;
    }
    std::vector<int> field = cs.alive;
    if (cs.next_round == cs.entry_round) field.insert(field.end(), cs.late.begin(), cs.late.end());
    // A single remaining team has nobody to play, so the cup is over.
    if (field.size() < 2) {
      cs.done = true;
      return;
    }
    const size_t target = round_target(cs, field.size());
    // Every tie removes one team, so the teams in action are twice the number to be removed: going
    // from 20 to 16 takes 4 ties with 8 teams, and 12 get byes.
    const size_t playing = 2 * (field.size() - target);
    // Strongest first, so the byes cut from the front go to the best teams. The index decides ties
    // and keeps the draw repeatable.
    std::sort(field.begin(), field.end(), [&](int a, int b) {
      return w.teams[a].quality != w.teams[b].quality ? w.teams[a].quality > w.teams[b].quality : a < b;
    });
    std::vector<int> byes(field.begin(), field.end() - static_cast<long>(playing));
    field.erase(field.begin(), field.end() - static_cast<long>(playing));
    rng.shuffle(field);
    cs.current.clear();
    const int32_t date = cs.dates[static_cast<size_t>(cs.next_round)];
    // Neighbours in the shuffled field meet and the first is at home. The round number starts at 1
    // because play_match treats 0 as not a knockout.
    for (size_t i = 0; i + 1 < field.size(); i += 2)
      cs.current.push_back(add_match(cs.comp, field[i], field[i + 1], date, cs.next_round + 1));
    // From here alive holds only the teams with byes; advance_cups adds the winners once the round
    // is played.
    cs.alive = byes;
    ++cs.next_round;
    // Called after next_round has moved on, which is why the first round is recognised there by
    // next_round == 1.
    plant_cup_cases(cs);
  }

  bool planted_cup_league_pair = false;
  bool planted_big_score = false;

  // A cup tie between two teams that met in the league shortly before, ending with the same
  // score; and a sixteen-goal win.
  void plant_cup_cases(CupState& cs) {
    const Competition& c = w.comps[cs.comp];
    if (c.id == 226 && cs.next_round == 1 && !planted_cup_league_pair && cs.current.size() >= 1) {
      std::vector<int> field;
      for (int mi : cs.current)
        for (int t : {w.matches[static_cast<size_t>(mi)].home, w.matches[static_cast<size_t>(mi)].away}) field.push_back(t);
      const int league = w.comp_by_id(225);
      const int32_t cup_date = w.matches[static_cast<size_t>(cs.current[0])].date;
      for (size_t li = 0; li < w.matches.size() && !planted_cup_league_pair; ++li) {
        const Match& lm = w.matches[li];
        // The league match must be at least four days before the cup date, so its score is known
        // when the tie is played.
        if (lm.comp != league || lm.date >= cup_date - 3) continue;
        if (std::count(field.begin(), field.end(), lm.home) == 0 || std::count(field.begin(), field.end(), lm.away) == 0) continue;
        // Re-pair the round: the league pairing first, the others as they come.
        std::vector<int> rest;
        for (int t : field)
          if (t != lm.home && t != lm.away) rest.push_back(t);
        // The field has two entries per tie, so putting the league pairing first and the rest
        // behind it still gives every tie two teams and leaves nobody out.
        std::vector<int> order = {lm.home, lm.away};
        order.insert(order.end(), rest.begin(), rest.end());
        for (size_t k = 0; k < cs.current.size(); ++k) {
          Match& m = w.matches[static_cast<size_t>(cs.current[k])];
          m.home = order[2 * k];
          m.away = order[2 * k + 1];
        }
        mirror_score[cs.current[0]] = static_cast<int>(li);
        // Kind 6 removes the competition name from the record, leaving two matches with the same
        // teams and score that the name cannot tell apart.
        implausible_kind[cs.current[0]] = 6;
        planted_cup_league_pair = true;
      }
    }
    if (c.id == 602 && cs.next_round == 1 && !planted_big_score && !cs.current.empty()) {
      // One more than the goal limit and at least 16, so the score is beyond what the limit
      // allows. As a forced score it also bypasses the cap of nine.
      const int big = std::max(16, static_cast<int>(w.codes.goals_max) + 1);
      forced_score[cs.current[0]] = {big, 0};
      implausible_kind[cs.current[0]] = 5;
      planted_big_score = true;
    }
  }

  void start_cups() {
    const auto dates = cup_dates();
    // Ends on the first round that is not before the game date, which is where the top flight
    // joins. The rounds before it are left to the lower teams.
    int entry = 0;
    while (entry < static_cast<int>(dates.size()) && dates[static_cast<size_t>(entry)] < w.game_date) ++entry;
    for (size_t ci = 0; ci < w.comps.size(); ++ci) {
      if (w.comps[ci].kind != CompKind::Cup) continue;
      CupState cs;
      cs.comp = static_cast<int>(ci);
      cs.dates = dates;
      // Teams in a level 1 league go to late. All others, including teams without a league, go to
      // alive and start in the first round.
      for (int t : w.comps[ci].teams) {
        const int league = w.teams[t].league;
        (league >= 0 && w.comps[league].level == 1 ? cs.late : cs.alive).push_back(t);
      }
      // The smallest power-of-two draw that the lower teams can fill in time.
      size_t p = pow2_at_most(cs.late.size()) * 2;
      const size_t low = cs.alive.size();
      // The fewest lower teams that can be left after entry rounds, as a round can at most halve
      // the field: 24 teams and 3 rounds give 3. The loop below doubles the draw until that many
      // places are free.
      const size_t need = (low + (size_t{1} << entry) - 1) >> entry;
      while (p - cs.late.size() < need) p *= 2;
      // Without lower teams, or with too few to fill the free places, a late entry cannot work and
      // all teams start together.
      if (low == 0 || p - cs.late.size() > low) {
        // Everybody from the first round.
        cs.alive.insert(cs.alive.end(), cs.late.begin(), cs.late.end());
        cs.late.clear();
        cs.entry_round = 0;
      } else {
        cs.entry_round = entry;
        // With 20 top-flight teams and a draw of 32 this is 12, so the field is a power of two
        // when they enter.
        cs.survivors = static_cast<int>(p - cs.late.size());
      }
      cups.push_back(cs);
    }
    // Drawn only once all cups are stored, because draw_cup works on references into the vector
    // and adding a cup could move it.
    for (auto& cs : cups) draw_cup(cs);
  }

  // Moves a cup on when its current round is finished and the next date is at most 14 days away.
  // Waiting for the winners is essential, since the next field is built from them and the teams
  // with byes.
  void advance_cups(int32_t today) {
    for (auto& cs : cups) {
      if (cs.done) continue;
      bool finished = true;
      for (int mi : cs.current)
        if (!w.matches[static_cast<size_t>(mi)].played) finished = false;
      if (!finished || cs.next_round >= static_cast<int>(cs.dates.size())) continue;
      if (today < cs.dates[static_cast<size_t>(cs.next_round)] - 14) continue;
      for (int mi : cs.current) cs.alive.push_back(w.matches[static_cast<size_t>(mi)].winner);
      cs.current.clear();
      draw_cup(cs);
    }
  }

  // Standings: points, goal difference, goals for; ties by team id.
  std::vector<int> standings(const std::vector<int>& teams, const std::vector<int>& match_ids) const {
    std::map<int, std::array<int, 3>> t;
    for (int ti : teams) t[ti] = {0, 0, 0};
    for (int mi : match_ids) {
      const Match& m = w.matches[static_cast<size_t>(mi)];
      // Matches against a team outside the list are ignored. after_day can therefore pass all
      // matches of a competition and still get the table of a single group.
      if (!m.played || !t.count(m.home) || !t.count(m.away)) continue;
      auto& h = t[m.home];
      auto& a = t[m.away];
      h[0] += m.hg > m.ag ? 3 : m.hg == m.ag ? 1 : 0;
      a[0] += m.ag > m.hg ? 3 : m.hg == m.ag ? 1 : 0;
      h[1] += m.hg - m.ag;
      a[1] += m.ag - m.hg;
      h[2] += m.hg;
      a[2] += m.ag;
    }
    std::vector<int> order = teams;
    std::sort(order.begin(), order.end(), [&](int x, int y) {
      // The arrays compare element by element, so points decide first, then goal difference, then
      // goals scored.
      if (t.at(x) != t.at(y)) return t.at(x) > t.at(y);
      return w.teams[x].id < w.teams[y].id;
    });
    return order;
  }

  bool split_done = false, knockouts_done = false;

  void after_day(int32_t today) {
    advance_cups(today);
    if (!split_done) {
      const int ci = w.comp_by_id(301);
      bool all = true;
      std::vector<int> ids;
      for (size_t mi = 0; mi < w.matches.size(); ++mi)
        if (w.matches[mi].comp == ci) {
          ids.push_back(static_cast<int>(mi));
          all = all && w.matches[mi].played;
        }
      // Evaluated while only first-phase matches exist, since split_done stops this block once the
      // second phase has been added. The empty test keeps a competition without fixtures from
      // counting as complete.
      if (all && !ids.empty()) {
        const auto order = standings(w.comps[ci].teams, ids);
        // With an odd number of teams the lower group gets the extra one: 11 teams split into 5
        // and 6.
        const size_t half = order.size() / 2;
        std::vector<int> champ(order.begin(), order.begin() + static_cast<long>(half));
        std::vector<int> releg(order.begin() + static_cast<long>(half), order.end());
        // Weekday 5 is Saturday, so the second phase starts on the first Saturday after today for
        // both groups.
        int32_t first = today + 1;
        while (weekday(first) != 5) ++first;
        for (int stage = 1; stage <= 2; ++stage) {
          std::vector<int> group = stage == 1 ? champ : releg;
          std::vector<int> arr = group;
          // The -1 is a placeholder that makes the number even; whoever is paired with it has no
          // match that round.
          if (arr.size() % 2) arr.push_back(-1);
          const size_t n = arr.size();
          int32_t d = first;
          // A circle round robin: the first team stays fixed and the others rotate by one place
          // after each round, so n - 1 rounds bring every pairing once and restore the starting
          // order for the second leg. Dates in the winter break are moved on by whole weeks.
          for (int leg = 0; leg < 2; ++leg)
            for (size_t r = 0; r + 1 < n; ++r) {
              while (d >= day_number(2026, 12, 21) && d <= day_number(2027, 1, 9)) d += 7;
              for (size_t i = 0; i < n / 2; ++i) {
                int a = arr[i], b = arr[n - 1 - i];
                // The second leg repeats the pairings of the first with the parity flipped, so
                // each pair meets once at either ground.
                if ((r + i + static_cast<size_t>(leg)) % 2) std::swap(a, b);
                if (a >= 0 && b >= 0) add_match(ci, a, b, d, 0, stage);
              }
              std::rotate(arr.begin() + 1, arr.end() - 1, arr.end());
              d += 7;
            }
        }
        split_done = true;
      }
    }
    if (!knockouts_done && today >= day_number(2026, 12, 10)) {
      for (int64_t id : {639, 640, 228}) {
        const int ci = w.comp_by_id(id);
        if (ci < 0) continue;
        std::vector<int> qualified, runners;
        for (const auto& g : w.comps[ci].groups) {
          std::vector<int> ids;
          for (size_t mi = 0; mi < w.matches.size(); ++mi)
            if (w.matches[mi].comp == ci) ids.push_back(static_cast<int>(mi));
          // The ids cover the whole competition; standings narrows them to the teams of this
          // group. Every group needs at least two teams, as both leading places are read.
          const auto order = standings(g, ids);
          qualified.push_back(order[0]);
          runners.push_back(order[1]);
        }
        // Competition 228 takes only the first group's runner-up beside the winners, so three
        // groups would give four teams. The others take every runner-up.
        if (id == 228) qualified.push_back(runners[0]);
        else qualified.insert(qualified.end(), runners.begin(), runners.end());
        rng.shuffle(qualified);
        const int32_t date = id == 228 ? day_number(2027, 2, 9) : day_number(2027, 2, 18);
        for (size_t i = 0; i + 1 < qualified.size(); i += 2) add_match(ci, qualified[i], qualified[i + 1], date, 1);
      }
      knockouts_done = true;
    }
  }

  // Runs before start_cups, so the record gaps and chosen matches below affect only the fixtures
  // that already exist, not the cup ties.
  void plant_before_season() {
    // A foreign guest plays one fixture in the 18-team second division of Arvenne.
    const int arv2 = w.comp_by_id(302), sar = w.comp_by_id(401);
    const int guest = w.comps[sar].teams.back();
    const int gm = add_match(arv2, w.comps[arv2].teams[5], guest, day_number(2026, 10, 14), 0);
    // The mark is set through the index because add_match returns no reference. nth_match passes
    // over guest matches.
    w.matches[static_cast<size_t>(gm)].guest = true;
    w.plants.guest_competition_id = 302;
    // Friendlies: records that no fixture matches.
    const int top = w.comp_by_id(224);
    // Three friendlies a week apart from 18 July: the first is the managed team's, the other two
    // belong to teams 6 and 7 of the list. Competition -1 is what the rest of the code relies on
    // for a friendly.
    for (int k = 0; k < 3; ++k) {
      const int mi = add_match(-1, k == 0 ? w.managed_team : w.comps[top].teams[5 + k], w.comps[sar].teams[k],
                               day_number(2026, 7, 18) + 7 * k, 0);
      w.matches[static_cast<size_t>(mi)].friendly = true;
    }
    // Implausible records: a 90-shot side, more shots on target than shots, saves beyond the
    // shots faced (the managed team's opponent), and a record whose score contradicts its fixture.
    auto nth_match = [&](int comp, int n, bool with_managed) {
      // Counts from 0, so n = 12 is the thirteenth match that fits. The increment stands last in
      // the condition, so only fitting matches are counted. With too few the result is -1, which
      // callers test for.
      int seen = 0;
      for (size_t mi = 0; mi < w.matches.size(); ++mi) {
        const Match& m = w.matches[mi];
        const bool managed = m.home == w.managed_team || m.away == w.managed_team;
        if (m.comp == comp && managed == with_managed && m.date < w.game_date && !m.guest && seen++ == n) return static_cast<int>(mi);
      }
      return -1;
    };
    const int m1 = nth_match(sar, 12, false), m2 = nth_match(w.comp_by_id(501), 20, false);
    const int m3 = nth_match(top, 11, true), m4 = nth_match(arv2, 30, false);
    if (m1 >= 0) implausible_kind[m1] = 1;
    if (m2 >= 0) implausible_kind[m2] = 2;
    if (m3 >= 0) implausible_kind[m3] = 3;
    if (m4 >= 0) implausible_kind[m4] = 4;
    // Values a developer check looks for, in the managed team's matches against its targets.
    for (size_t mi = 0; mi < w.matches.size(); ++mi) {
      const Match& m = w.matches[mi];
      // Each entry gives the statistic and the total the managed side must reach on that date;
      // play_match passes it to nudge.
      if (m.home != w.managed_team && m.away != w.managed_team) continue;
      if (m.date == day_number(2026, 8, 16)) nudges[static_cast<int>(mi)] = {S_possession_won, 59};
      if (m.date == day_number(2026, 11, 26)) nudges[static_cast<int>(mi)] = {S_possession_lost, 75};
      if (m.date == day_number(2026, 11, 29)) nudges[static_cast<int>(mi)] = {S_pressures_attempted, 80};
    }
    // Some senior matches have no record at all.
    for (auto& m : w.matches) {
      if (m.friendly || m.comp < 0) continue;
      if (m.home == w.managed_team || m.away == w.managed_team) continue;
      // The index is recovered from the element's address. A match with a planted kind must keep
      // its record, so this test depends on implausible_kind being filled above.
      if (implausible_kind.count(static_cast<int>(&m - w.matches.data()))) continue;
      if (rng.chance(0.02)) m.record_missing = true;
    }
  }

  void run() {
    // Sized for all teams up front because pick_lineup writes by team index.
    w.selections.assign(w.teams.size(), Selection{});
    init_records();
    // Whose match lines are kept: the managed club's players wherever they play, and one other first team.
    for (size_t pi = 0; pi < w.players.size(); ++pi) {
      const Player& p = w.players[pi];
      if (p.club == w.managed_club || p.parent_club == w.managed_club) watched_players.insert(static_cast<int>(pi));
    }
    other_watched_team = w.comps[w.comp_by_id(224)].teams[1];
    plant_before_season();
    start_cups();
    int32_t first = w.game_date;
    for (const auto& m : w.matches) first = std::min(first, m.date);
    // The game date itself is excluded, so matches on it and later stay unplayed fixtures.
    for (int32_t d = first; d < w.game_date; ++d) {
      // Taken before the day's matches, so the snapshot holds nothing from the cut date itself.
      if (w.cut_date && d >= w.cut_date && !w.cut.taken) take_cut();
      day_now = d;
      // The day's matches are collected before any is played; fixtures drawn in after_day come
      // into play only on a later pass of the loop.
      std::vector<int> today;
      for (size_t mi = 0; mi < w.matches.size(); ++mi)
        if (w.matches[mi].date == d && !w.matches[mi].played) today.push_back(static_cast<int>(mi));
      // Ordering by competition id and home team id makes the use of the random stream independent
      // of the order in which fixtures were stored.
      std::sort(today.begin(), today.end(), [&](int a, int b) {
        const Match& x = w.matches[static_cast<size_t>(a)];
        const Match& y = w.matches[static_cast<size_t>(b)];
        const int64_t cx = x.comp < 0 ? -1 : w.comps[x.comp].id, cy = y.comp < 0 ? -1 : w.comps[y.comp].id;
        if (cx != cy) return cx < cy;
        return w.teams[x.home].id < w.teams[y.home].id;
      });
      for (int mi : today) play(mi);
      // Follows all of the day's matches, because cup draws and the league split need complete
      // results.
      after_day(d);
    }
    // Covers a cut date that the loop never reached, so a requested snapshot always exists at the
    // end.
    if (w.cut_date && !w.cut.taken) take_cut();
    plant_after_season();
  }

  // What stands before the cut date's matches: the records and appearances so far (both grow in
  // date order, so a count marks the cut), the season lines and the last match-day squads.
  void take_cut() {
    w.cut.taken = true;
    // Season lines go on changing in place, so they need a full copy; a count would not bring the
    // old values back.
    w.cut.season = w.season;
    w.cut.records = w.records.size();
    w.cut.appearances = w.appearances.size();
    w.cut.selections = w.selections;
  }

  int32_t day_now = 0;  // the simulated day; later rounds are drawn on it

  void plant_after_season() {
    for (const auto& [mi, kind] : implausible_kind) {
      const Match& m = w.matches[static_cast<size_t>(mi)];
      // A match that was never played or has no record has no key to report.
      if (m.record_key.empty()) continue;
      if (kind == 4) w.plants.unmatched_record_keys.push_back(m.record_key);
      else if (kind == 6) w.plants.no_competition_record_keys.push_back(m.record_key);
      else w.plants.implausible_record_keys.push_back(m.record_key);
    }
    for (const auto& m : w.matches)
      if (m.friendly && !m.record_key.empty()) w.plants.unmatched_record_keys.push_back(m.record_key);
    // Played, but the fixture row lost its score: one managed league match alone in its
    // pairing, and in the split league a pairing met twice, which only record order tells apart.
    const int top = w.comp_by_id(224), split = w.comp_by_id(301);
    int managed_seen = 0;
    for (auto& m : w.matches)
      if (m.comp == top && m.played && (m.home == w.managed_team || m.away == w.managed_team) && ++managed_seen == 9) {
        m.score_hidden = true;
        break;
      }
    for (auto& m : w.matches) {
      // Looks for a second-phase match whose pairing, with the same home side, also occurred in
      // the first phase. Both need a record, because the lost scores can be found only there.
      if (m.comp != split || m.stage == 0 || !m.played || m.record_key.empty()) continue;
      for (auto& r : w.matches)
        if (r.comp == split && r.stage == 0 && r.home == m.home && r.away == m.away && !r.record_key.empty()) {
          m.score_hidden = r.score_hidden = true;
          // The first-phase key goes in before the later one, so each pair of entries is in
          // playing order.
          w.plants.rescue_record_keys.push_back(r.record_key);
          w.plants.rescue_record_keys.push_back(m.record_key);
          break;
        }
      if (m.score_hidden) break;
    }
    // Last season's closing rounds of the top flight: the same pairings, and once the same score.
    std::vector<int> first_rounds;
    std::vector<int32_t> dates;
    for (size_t mi = 0; mi < w.matches.size(); ++mi) {
      const Match& m = w.matches[mi];
      if (m.comp != top || m.stage != 0) continue;
      if (std::find(dates.begin(), dates.end(), m.date) == dates.end()) dates.push_back(m.date);
    }
    std::sort(dates.begin(), dates.end());
    // Keeps the three earliest match days, or fewer if the competition has fewer dates.
    dates.resize(std::min<size_t>(3, dates.size()));
    for (size_t mi = 0; mi < w.matches.size(); ++mi) {
      const Match& m = w.matches[mi];
      if (m.comp == top && std::count(dates.begin(), dates.end(), m.date) && m.home != w.managed_team &&
          m.away != w.managed_team && m.played)
        first_rounds.push_back(static_cast<int>(mi));
    }
    bool same_planted = false;
    for (int mi : first_rounds) {
      // A copy, not a reference, because the push_back at the end of this loop can move w.matches.
      const Match cur = w.matches[static_cast<size_t>(mi)];
      Match old;
      old.comp = cur.comp;
      old.home = cur.home;
      old.away = cur.away;
      old.previous_season = true;
      old.played = true;
      // The place of the date among the three, from 0 to 2, gives the old match 10, 17 or 24 May
      // 2026, so matches of one round stay together.
      const size_t k = static_cast<size_t>(std::find(dates.begin(), dates.end(), cur.date) - dates.begin());
      old.date = day_number(2026, 5, 10) + 7 * static_cast<int32_t>(k);
      // Exactly one old match, at most, repeats the present score. It needs a record, because that
      // record is the one that then fits two fixtures.
      const bool planted = !same_planted && !cur.record_key.empty() && !cur.record_missing &&
                           w.teams[cur.home].id != 1477 && w.teams[cur.away].id != 1477;
      if (planted) {
        old.hg = cur.hg;
        old.ag = cur.ag;
        same_planted = true;
        w.plants.ambiguous_record_keys.push_back(cur.record_key);
      } else {
        // Redrawn until the score differs from this season's, so that the planted pair remains the
        // only ambiguous one here.
        do {
          old.hg = rng.poisson(1.4);
          old.ag = rng.poisson(1.1);
        } while (old.hg == cur.hg && old.ag == cur.ag);
      }
      w.matches.push_back(old);
    }
  }
};

}  // namespace

// Runs the whole season and leaves every result in w: matches, season lines, appearances, records,
// selections and the lists of planted cases. Teams, players, competitions, codes and league
// fixtures must be in place before the call.
void simulate_season(World& w) {
  Sim s(w);
  s.run();
}

}  // namespace fmsave::gen
