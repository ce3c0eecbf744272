// The managed first team's season as the calibrated gate should read it: a club near the top of its
// league by reputation whose defence gives its league opponents far more chances than its standing
// allows, while its own chances stay at its level and its finishing falls well short of them. Both are
// applied inside the simulation (to the chance rates and to the chances taken), so the match records,
// season lines and league tables stay sums of the player-level events.
#include "world.hpp"

namespace fmsave::gen {

namespace {

// League opponents create this much more than their strength alone gives them.
constexpr double kOpponentChances = 1.6;
// Of the managed team's clear chances, this share goes in.
constexpr double kFinishing = 0.62;
// A side that keeps the ball well: it loses it this much less often than its players' touch alone gives.
constexpr double kBallLosses = 0.85;

}  // namespace

GatePlant gate_plant(const World& w, const Match& m) {
  GatePlant p;
  if (w.managed_team < 0 || m.friendly || m.comp < 0 || m.comp != w.teams[static_cast<size_t>(w.managed_team)].league)
    return p;
  if (m.home != w.managed_team && m.away != w.managed_team) return p;
  p.managed_home = m.home == w.managed_team;
  p.opponent_chances = kOpponentChances;
  p.finishing = kFinishing;
  p.ball_losses = kBallLosses;
  return p;
}

}  // namespace fmsave::gen
