/*
 * Works out who starts in which slot of a saved tactic and how well those players fit their
 * assigned roles. `current_slots` supplies the slots. The starter map comes either from a saved
 * selection through `_starters` or from a diagnosis through `derived_starters`, which settles
 * shared slot groups with `_place_group`. `refill_absent_starters` then edits that map in place,
 * replacing starters who are not in the squad, so it belongs before `role_fit`, which reports such
 * a slot as having no starter. Slot numbers link the slots to the map, and player ids link the map
 * to the squad.
 */
#include "fm_kestry/diagnosis/vantor_plan.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/quantiles.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/squad/formation_fit.hpp"

namespace fmk::vantor_plan {

namespace {

using squad::_fixed_role;
using squad::_role_fit;
using squad::FitSettings;
using squad::RoleMap;
using squad::RoleMapEntry;

// Changes ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Null becomes an empty string, so a missing id is compared as "" and not as the text of a null.
std::string id_text(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

Json rounded1(const std::optional<double>& v) { return v ? Json(round_half_even(*v, 1)) : Json(nullptr); }

// Bundles what scoring needs: the role maps, the fit configuration and the settings read from it.
// Null arguments fall back to the installed knowledge and the default configuration. `settings` is
// initialised from the member `cfg`, so `cfg` must stay declared before it.
struct FitContext {
  RoleMap map;
  Json cfg;
  FitSettings settings;
  FitContext(const Json* roles, const Json* profiles, const Json* given_cfg)
      : map(squad::_role_maps(roles ? *roles : knowledge::role_records(),
                              profiles ? *profiles : knowledge::role_attribute_profile())),
        cfg(given_cfg ? *given_cfg : _vt_fit_cfg()),
        settings(FitSettings::of(cfg)) {}
};

// The player's fit at the slot: the mean of the phases whose saved role and code can be scored;
// 0 when none can.
double slot_fit(const FitContext& ctx, const Json& player, const PlanSlot& slot) {
  double sum = 0.0;
  int n = 0;
  for (int ip = 1; ip >= 0; --ip) {
    const Json& name = ip ? slot.ip_role_name : slot.oop_role_name;
    const std::optional<std::string>& code = ip ? slot.ip_position : slot.oop_position;
    // A phase without a role name, a position code or a scorable role is left out of the mean and
    // does not count as zero.
    if (name.is_null() || !code) continue;
    const RoleMapEntry* role = _fixed_role(ctx.map, ip ? "IP" : "OOP", name);
    if (!role) continue;
    if (auto f = _role_fit(player, *role, *code, ctx.settings)) {
      sum += *f;
      ++n;
    }
  }
  // Fits of 70 and 60 give 65, while 70 in a single scorable phase gives 70. The 0.0 for no phase
  // at all looks the same to callers as a real fit of zero.
  return n ? sum / n : 0.0;
}

}  // namespace

// Takes the first code that is neither empty nor starts with UNKNOWN in any letter case, and
// returns it in upper case. No usable code gives nullopt.
std::optional<std::string> _code(const Json& codes) {
  if (!codes.is_array()) return std::nullopt;
  for (const Json& c : codes) {
    const std::optional<std::string> code = jstr(c, "code");
    if (code && !code->empty() && upper(*code).rfind("UNKNOWN", 0) != 0) return upper(*code);
  }
  return std::nullopt;
}

std::optional<double> _percentile(double value, std::span<const double> pool) {
  return mid_rank_percentile(value, pool);
}

// Gives one slot per saved entry, in saved order, even when its codes or role names are missing;
// the later steps deal with those gaps.
std::vector<PlanSlot> current_slots(const Json& saved_tactic) {
  std::vector<PlanSlot> out;
  const Json& slots = jget(saved_tactic, "slots");
  if (!slots.is_array()) return out;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Json& s = slots[i];
    PlanSlot slot;
    const std::optional<int64_t> own = jint(s, "slot_number");
    // An entry without its own number takes its place counted from 1, so the third entry becomes
    // slot 3.
    slot.slot_number = own ? *own : static_cast<int64_t>(i + 1);
    slot.ip_position = _code(jget(s, "in_possession_position_codes"));
    slot.oop_position = _code(jget(s, "out_of_possession_position_codes"));
    // The fallback goes one way: a slot without an in-possession code keeps that gap even if the
    // other phase has one.
    if (!slot.oop_position) slot.oop_position = slot.ip_position;
    slot.ip_role_name = jget(s, "ip_role_name");
    slot.oop_role_name = jget(s, "oop_role_name");
    out.push_back(std::move(slot));
  }
  return out;
}

// Maps slot numbers to player ids from the first selection with team slot 0 that belongs to the
// managed team. Without a managed team id, the first selection with team slot 0 is taken. The
// search ends there even if that selection has no starters, and with no match the map is empty.
StarterMap _starters(const std::filesystem::path& run_dir, const std::optional<std::string>& managed_team_id) {
  StarterMap out;
  const Json doc = _read(run_dir / "selections.json", Json::object());
  // The import writes the team selections under `teams`.
  const Json& list = doc.is_array() ? doc : jget(doc, "teams");
  if (!list.is_array()) return out;
  for (const Json& sel : list) {
    if (!sel.is_object()) continue;
    const Json& slot_v = jget(sel, "team_slot");
    // A missing team slot counts as 0. The test below accepts "0.0" as well, since the number may
    // have been stored as a decimal.
    const std::string slot = slot_v.is_null() ? "0" : value_text(slot_v);
    if (slot != "0" && slot != "0.0") continue;
    if (managed_team_id && id_text(jget(sel, "team_id")) != *managed_team_id) continue;
    const Json& starters = jget(sel, "starters");
    if (starters.is_array())
      for (const Json& st : starters) {
        const Json& sn = jget(st, "slot");
        const Json& pid = jget(st, "player_id");
        if (sn.is_null() || pid.is_null()) continue;
        std::optional<int64_t> n = jint(st, "slot");
        // A slot number may also be stored as text. Text that cannot be converted leaves `n`
        // empty, and that starter is skipped without failing the whole import.
        if (!n && sn.is_string()) {
          try {
            n = std::stoll(sn.get<std::string>());
          } catch (const std::exception&) {
          }
        }
        // If two starters name the same slot, the later one replaces the earlier.
        if (n) out[*n] = value_text(pid);
      }
    return out;
  }
  return out;
}

// Assigns each player (a row of `fits`) a different slot (a column) so that the total fit is
// highest, and returns the column for each row. It works over sets of taken slots, not over every
// ordering: a set with i slots stands for the first i players placed. Each row needs at least
// `slots` values. For rows {70, 60} and {65, 40}, the direct placing totals 110 and the swap 60 +
// 65 = 125, so the result is {1, 0}.
std::vector<size_t> _place_group(const std::vector<std::vector<double>>& fits, size_t slots) {
  const size_t k = fits.size();
  if (k == 0) return {};
  // The first test ensures that everyone can be placed. The second keeps the shift below within
  // the width of `size_t`; memory still doubles with every extra slot, so groups have to stay
  // small.
  if (k > slots || slots >= 8 * sizeof(size_t) - 1) throw ValueError("more players than slots in a slot group");
  // State: the set of slots the first popcount(mask) players took; the best prefix sum (summed left
  // to right, as the full search does) and, on equal sums, the smallest slot sequence.
  struct State {
    double sum = -std::numeric_limits<double>::infinity();
    std::vector<size_t> cols;
    bool set = false;
  };
  const size_t full = size_t{1} << slots;
  std::vector<State> best(full);
  best[0].set = true;
  best[0].sum = 0.0;
  std::vector<size_t> order(full);
  for (size_t m = 0; m < full; ++m) order[m] = m;
  // Smaller sets come first. Each step adds one slot, so a state has received all its candidates
  // before it is extended.
  std::stable_sort(order.begin(), order.end(),
                   [](size_t a, size_t b) { return __builtin_popcountll(a) < __builtin_popcountll(b); });
  for (size_t mask : order) {
    const State& cur = best[mask];
    const size_t i = static_cast<size_t>(__builtin_popcountll(mask));
    // Skips sets that were never reached and those where all k players are already placed; the
    // latter are complete answers for the final scan.
    if (!cur.set || i >= k) continue;
    for (size_t s = 0; s < slots; ++s) {
      if (mask & (size_t{1} << s)) continue;
      const double sum = i == 0 ? fits[0][s] : cur.sum + fits[i][s];
      // `cur` and `next` refer to different elements, because the new set has one more bit. `best`
      // must not be resized in this loop, or both references would dangle.
      State& next = best[mask | (size_t{1} << s)];
      std::vector<size_t> cols = cur.cols;
      cols.push_back(s);
      // The tie rule makes the result repeatable: with all fits equal, two players on two slots
      // give {0, 1}, not {1, 0}.
      if (!next.set || sum > next.sum || (sum == next.sum && cols < next.cols)) {
        next.sum = sum;
        next.cols = std::move(cols);
        next.set = true;
      }
    }
  }
  // With more slots than players several sets of size k compete, so the scan compares them all
  // under the same tie rule. Since k is at most `slots`, at least one complete state exists and
  // `winner` is set before it is read.
  const State* winner = nullptr;
  for (size_t m = 0; m < full; ++m) {
    const State& st = best[m];
    if (!st.set || st.cols.size() != k) continue;
    if (!winner || st.sum > winner->sum || (st.sum == winner->sum && st.cols < winner->cols)) winner = &st;
  }
  return winner->cols;
}

// Derives starters from the diagnosis by gathering squad players who share the same modal slot
// group, keeping those with the most starts and spreading them over the group's slots. Players
// whose id is not in `squad` are dropped before the ranking, so they take no place from others.
StarterMap derived_starters(const Json& diagnosis, const std::vector<PlanSlot>& slots, const SquadMap& squad,
                            const Json* cfg, const Json* roles, const Json* profiles) {
  StarterMap out;
  const Json& players = jget(jget(diagnosis, "role_slot_join"), "players");
  if (!players.is_array()) return out;
  struct Member {
    std::string id;
    double starts;
  };
  std::map<std::vector<int64_t>, std::vector<Member>> groups;  // ascending slot tuples
  for (const Json& p : players) {
    const Json& group = jget(p, "modal_slot_group");
    if (!group.is_array() || group.empty()) continue;
    const std::string id = id_text(jget(p, "player_id"));
    if (!squad.contains(id)) continue;
    std::vector<int64_t> key;
    for (const Json& g : group)
      if (g.is_number_integer()) key.push_back(g.get<int64_t>());
      else if (g.is_number()) key.push_back(static_cast<int64_t>(g.get<double>()));
    if (key.empty()) continue;
    // Sorting makes [5, 4] and [4, 5] the same group. It also fixes the slot order that the
    // columns of `fits` refer to.
    std::sort(key.begin(), key.end());
    groups[key].push_back({id, jnum_or(p, "starts", 0.0)});
  }
  if (groups.empty()) return out;
  std::optional<FitContext> ctx;  // built once, only when a group needs fits
  std::map<int64_t, const PlanSlot*> by_number;
  for (const PlanSlot& s : slots) by_number.emplace(s.slot_number, &s);
  for (auto& [key, members] : groups) {
    // More starts come first, and equal starts go by the smaller id. The ids compare as text, so
    // "10" comes before "9".
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      return std::tie(b.starts, a.id) < std::tie(a.starts, b.id);
    });
    // Three players sharing two slots are cut to the two with the most starts. This also meets the
    // condition of `_place_group` that players do not outnumber slots.
    if (members.size() > key.size()) members.resize(key.size());
    // With one slot or one player no fits are computed; a lone player in a group of several slots
    // gets the lowest number.
    if (key.size() == 1 || members.size() == 1) {
      for (size_t i = 0; i < members.size(); ++i) out[key[i]] = members[i].id;
      continue;
    }
    if (!ctx) ctx.emplace(roles, profiles, cfg);
    // A slot number that the tactic does not contain keeps a fit of 0 for every member, so it does
    // not sway the placing.
    std::vector<std::vector<double>> fits(members.size(), std::vector<double>(key.size(), 0.0));
    for (size_t i = 0; i < members.size(); ++i)
      for (size_t s = 0; s < key.size(); ++s)
        if (auto it = by_number.find(key[s]); it != by_number.end())
          fits[i][s] = slot_fit(*ctx, squad.at(members[i].id), *it->second);
    const std::vector<size_t> cols = _place_group(fits, key.size());
    // `cols[i]` is an index into the sorted key, not a slot number, hence the lookup through
    // `key`.
    for (size_t i = 0; i < members.size(); ++i) out[key[cols[i]]] = members[i].id;
  }
  return out;
}

std::vector<Refill> refill_absent_starters(StarterMap& starters, const std::vector<PlanSlot>& slots,
                                           const SquadMap& squad, const availability::PositionStarts& starts,
                                           const Json* cfg, const Json* roles, const Json* profiles) {
  std::vector<Refill> out;
  std::optional<FitContext> ctx;
  for (const PlanSlot& slot : slots) {
    auto st = starters.find(slot.slot_number);
    if (st == starters.end() || squad.contains(st->second)) continue;
    if (!ctx) ctx.emplace(roles, profiles, cfg);
    std::set<std::string> starting;
    for (const auto& [n, id] : starters) starting.insert(id);
    const std::string code = slot.ip_position.value_or("");
    std::vector<availability::StandInCandidate> candidates;
    for (const auto& [id, player] : squad) {
      if (starting.contains(id)) continue;
      availability::StandInCandidate c;
      c.player_id = id;
      c.name = id_text(jget(player, "name"));
      // Without an in-possession code no starts can be looked up, so the candidate enters with 0.
      c.league_starts = code.empty() ? 0 : availability::starts_at(starts, id, code);
      for (const std::string& natural : adapters::normalize_position_codes(jget(player, "natural_positions")))
        c.natural = c.natural || natural == code;
      c.role_fit = slot_fit(*ctx, player, slot);
      candidates.push_back(std::move(c));
    }
    const std::optional<availability::StandIn> pick = availability::stand_in(code, candidates);
    if (!pick) {
      // The record copies the old id before the entry is erased or overwritten. A slot with no
      // pick leaves the map, and its record has an empty player id and reason.
      out.push_back({slot.slot_number, st->second, {}, {}});
      starters.erase(st);
      continue;
    }
    out.push_back({slot.slot_number, st->second, pick->player_id, pick->reason});
    st->second = pick->player_id;
  }
  return out;
}

// Produces two rows per slot, in possession first, comparing the starter's fit in the assigned
// role with his best other role and with the best squad player for that role. Rows that cannot be
// scored are kept with a reason, so the row count is twice the number of slots.
Json role_fit(const std::vector<PlanSlot>& slots, const StarterMap& starters, const SquadMap& squad,
              double margin_percent, const Json* roles, const Json* profiles, const Json* cfg) {
  const FitContext ctx(roles, profiles, cfg);
  Json rows = Json::array();
  for (const PlanSlot& slot : slots) {
    const Json* player = nullptr;
    std::string player_id;
    if (auto st = starters.find(slot.slot_number); st != starters.end())
      if (auto it = squad.find(st->second); it != squad.end()) {
        player = &it->second;
        player_id = it->first;
      }
    for (const char* phase : {"IP", "OOP"}) {
      const bool ip = std::string_view(phase) == "IP";
      const std::optional<std::string>& code = ip ? slot.ip_position : slot.oop_position;
      const Json& name = ip ? slot.ip_role_name : slot.oop_role_name;
      Json row = Json::object();
      row["slot_number"] = slot.slot_number;
      row["phase"] = phase;
      row["position"] = code ? Json(*code) : Json(nullptr);
      row["assigned_role"] = name;
      row["starter"] = player ? jget(*player, "name") : Json(nullptr);
      row["player_id"] = player ? Json(player_id) : Json(nullptr);
      const RoleMapEntry* role = name.is_null() ? nullptr : _fixed_role(ctx.map, phase, name);
      // The first gap found gives the reason: a slot lacking both starter and position reports "no
      // starter". Past this point player, code and role are all present and can be dereferenced.
      const char* reason = !player ? "no starter"
                           : !code ? "no position"
                           : !role ? "assigned role cannot be scored (no attribute profile)"
                                   : nullptr;
      if (reason) {
        row["status"] = "unavailable";
        row["reason"] = reason;
        rows.push_back(std::move(row));
        continue;
      }
      const std::optional<double> assigned = _role_fit(*player, *role, *code, ctx.settings);
      std::vector<std::pair<double, const RoleMapEntry*>> alternatives;
      for (const auto& [key, entry] : ctx.map) {
        // The address test leaves out the assigned role itself, which works only while
        // `_fixed_role` returns an entry of `ctx.map` and not a copy. So `best_role` means the
        // best alternative, even when it fits worse than the assigned role.
        if (entry.phase != phase || &entry == role || !entry.positions.contains(*code)) continue;
        if (auto f = _role_fit(*player, entry, *code, ctx.settings)) alternatives.emplace_back(*f, &entry);
      }
      // Highest fit first, equal fits by the lower role id, so the front entry does not depend on
      // the order of the map.
      std::stable_sort(alternatives.begin(), alternatives.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->id < b.second->id;
      });
      std::optional<double> best_player_fit;
      const Json* best_player = nullptr;
      // The starter takes part in this search too, so he can be named as the best squad player
      // himself.
      for (const auto& [id, record] : squad) {  // ascending ids: a later equal fit (higher id) wins
        const std::optional<double> f = _role_fit(record, *role, *code, ctx.settings);
        if (f && (!best_player_fit || *f >= *best_player_fit)) {
          best_player_fit = f;
          best_player = &record;
        }
      }
      std::optional<double> best_role_fit;
      if (!alternatives.empty()) best_role_fit = alternatives.front().first;
      // The margin is a percentage of the assigned fit, compared before rounding. With an assigned
      // fit of 60 and a margin of 10 the gap must reach 6, so an alternative at 66 is flagged and
      // one at 65.9 is not. If either fit is missing, the row is not flagged.
      const bool flagged = assigned && best_role_fit && *best_role_fit - *assigned >= *assigned * margin_percent / 100.0;
      // A role that was found may still give no fit for this player. Such a row is unavailable
      // without a reason, but it still carries the best role and best player.
      row["status"] = assigned ? "evaluated" : "unavailable";
      row["role_id"] = role->id;
      row["role_position_status"] = role->role_status;
      row["assigned_fit"] = rounded1(assigned);
      row["best_role"] = alternatives.empty() ? Json(nullptr)
                         : alternatives.front().second->name ? Json(*alternatives.front().second->name)
                                                             : Json(alternatives.front().second->id);
      row["best_role_fit"] = rounded1(best_role_fit);
      row["best_squad_player"] = best_player ? jget(*best_player, "name") : Json(nullptr);
      row["best_squad_player_fit"] = rounded1(best_player_fit);
      row["flagged"] = static_cast<bool>(flagged);
      row["margin_percent"] = margin_percent;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace fmk::vantor_plan
