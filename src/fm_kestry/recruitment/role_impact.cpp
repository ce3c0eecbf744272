/*
 * Weighs a player against the club in three ways: fee and wage against the budgets, role quality
 * against the squad's players at that position, and the points gained by the best eleven once he
 * joins. squad_baseline ranks the incumbents best first, and squad_impact depends on that order.
 * XiModel takes the slots tactic_slots reads, builds the role models and solves the squad's own
 * eleven in its constructor; gain then solves again with one more player and compares. Ratings are
 * cached by player id and filled in during those calls, so calls on one XiModel must not overlap.
 */
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/recruitment/role_search.hpp"
#include "fm_kestry/recruitment/value.hpp"
#include "fm_kestry/squad/assignment.hpp"

namespace fmk::recruitment {

namespace {

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

struct Check {
  std::optional<double> ratio;  // infinite for a used-up budget
  // One of "evaluable", "fits", "budget_used_up" or "not_evaluable"; ratio is certain to be set
  // for "evaluable" and "budget_used_up".
  const char* status;
  // The ratio is written out for "evaluable" alone: JSON has no infinity, so a used-up budget
  // shows a null ratio and the status carries the meaning.
  Json json() const {
    return {{"ratio", std::string_view(status) == "evaluable" ? Json(*ratio) : Json(nullptr)}, {"status", status}};
  }
};

// A missing cost or budget leaves the check open. A budget of zero or less cannot be divided by,
// so any positive cost uses it up and a zero cost fits. Otherwise the ratio is cost over budget to
// three places: 7,500,000 against 10,000,000 gives 0.75.
Check budget_check(std::optional<double> cost, std::optional<double> budget) {
  if (!cost || !budget) return {std::nullopt, "not_evaluable"};
  if (*budget <= 0) {
    if (*cost > 0) return {std::numeric_limits<double>::infinity(), "budget_used_up"};
    return {std::nullopt, "fits"};
  }
  return {round_half_even(*cost / *budget, 3), "evaluable"};
}

struct Budget {
  std::optional<double> fee, wage;
  Check transfer, wages;
  std::string fit;
};

Budget budget_of(const PlayerRow& row, const Json& context, const Json& p) {
  // One euro factor for the lens: the save's budget pair, else the installed factor the import
  // applied to every euro amount.
  const std::optional<double> factor = euro_factor(context);
  const std::optional<double> value = _float(row.cell("transfer_value"));
  Budget b;
  // With no value or no factor the fee stays empty, which makes the transfer check "not_evaluable"
  // rather than free.
  if (value && factor) b.fee = round_half_even(*value * *factor, 0);
  // The wage is taken as the row holds it, without the factor the transfer value is multiplied by.
  b.wage = _float(row.cell("wage"));
  b.transfer = budget_check(b.fee, _float(jget(context, "transfer_budget_eur")));
  b.wages = budget_check(b.wage, _float(jget(context, "wage_budget_remaining_eur")));
  // The scout's verdict rule: a fit is claimed only over checks that were evaluated.
  auto outcome = [](const Check& c) {
    // A "fits" check has no ratio and counts as evaluated at 0.0; a used-up budget passes on its
    // infinite ratio, above whatever tight ratio is set.
    return BudgetCheck{std::string_view(c.status) != "not_evaluable", c.ratio.value_or(0.0)};
  };
  b.fit = financial_verdict({outcome(b.transfer), outcome(b.wages)}, param(p, "budget_tight_ratio"));
  return b;
}

}  // namespace

Json _budget(const PlayerRow& row, const Json& context, const Json& p) {
  const Budget b = budget_of(row, context, p);
  return {{"fee_eur", opt(b.fee)},
          {"fee_basis", "transfer_value (status unconfirmed) x save EUR factor"},
          {"wage_weekly_eur", opt(b.wage)},
          {"financial_fit", b.fit},
          {"checks", {{"transfer", b.transfer.json()}, {"wage", b.wages.json()}}}};
}

// The same fee and verdict as _budget gives, for callers that do not need the checks' JSON.
std::pair<std::optional<double>, std::string> _fee_and_fit(const PlayerRow& row, const Json& context, const Json& p) {
  Budget b = budget_of(row, context, p);
  return {_float(opt(b.fee)), std::move(b.fit)};
}

// Rates the squad rows that list the model's position. Players without a quality are kept, at the
// end, so a caller can tell an unrated incumbent from none at all.
std::vector<Json> squad_baseline(const RoleModel& model, const Rows& squad) {
  struct Item {
    std::optional<double> quality;
    std::string id;
    Json json;
  };
  std::vector<Item> items;
  for (const PlayerRow& row : squad) {
    if (!lists_position(row, model.position)) continue;
    Json inc = {{"player_id", row.cell("player_id").to_json()}, {"name", row.cell("name").to_json()}};
    // Computed once and used twice: for the JSON score and for the sort key below.
    const RoleModel::Numbers n = model.numbers(row);
    inc.update(model.score(n));
    items.push_back({n.player_quality, row.text("player_id"), std::move(inc)});
  }
  // Rated before unrated, then higher quality first, then the smaller id, so that equal players
  // come out in the same order on every run.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.quality.has_value() != b.quality.has_value()) return a.quality.has_value();
    if (a.quality && *a.quality != *b.quality) return *a.quality > *b.quality;
    return a.id < b.id;
  });
  std::vector<Json> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(std::move(item.json));
  return out;
}

// Classes a candidate by his quality against incumbents sorted best first, as squad_baseline
// returns them; another order would make rated[0] and rated[1] the wrong men. Suppose the
// incumbents rate 70.0 and 62.0 and the starter margin is above -4: a candidate of 66.0 has margin
// -4.0 but beats the second, so ROTATION, while 62.0 only ties him and is DEPTH. The key
// best_incumbent_quality is present only when a class was worked out from ratings.
Json squad_impact(std::optional<double> quality, const std::vector<Json>& incumbents, const Json& p) {
  if (incumbents.empty())
    return {{"class", "NO_INCUMBENT"}, {"best_incumbent", nullptr}, {"margin", nullptr}};
  std::vector<const Json*> rated;
  for (const Json& inc : incumbents)
    if (_float(jget(inc, "player_quality"))) rated.push_back(&inc);
  if (!quality || rated.empty())
    return {{"class", "NOT_EVALUABLE"},
            {"best_incumbent", rated.empty() ? Json(nullptr) : jget(*rated[0], "name")},
            {"margin", nullptr}};
  const double best = *_float(jget(*rated[0], "player_quality"));
  const double margin = round_half_even(*quality - best, 1);
  std::string cls;
  if (margin >= param(p, "starter_margin_points")) {
    cls = "WOULD_START";
  } else if (rated.size() >= 2 && *quality > *_float(jget(*rated[1], "player_quality"))) {
    cls = "ROTATION";
  } else if (rated.size() == 1) {
    // With a single rated incumbent there is no second man to beat, so whoever misses the starter
    // margin is ROTATION however large the gap.
    cls = "ROTATION";
  } else {
    cls = "DEPTH";
  }
  return {{"class", cls}, {"best_incumbent", jget(*rated[0], "name")}, {"best_incumbent_quality", best},
          {"margin", margin}};
}

// Accepts a code as a plain string or as an object with a "code" member; entries that are neither,
// are empty, start with UNKNOWN or normalize to nothing are skipped.
std::vector<std::string> _slot_ip_codes(const Json& slot) {
  std::vector<std::string> out;
  const Json& codes = jget(slot, "in_possession_position_codes");
  if (!codes.is_array()) return out;
  for (const Json& item : codes) {
    const Json& c = item.is_object() ? jget(item, "code") : item;
    if (!c.is_string()) continue;
    const std::string& text = c.get_ref<const std::string&>();
    if (text.empty() || text.rfind("UNKNOWN", 0) == 0) continue;
    std::string code = normalize_position_code(std::string_view(text));
    if (!code.empty()) out.push_back(std::move(code));
  }
  return out;
}

// Turns the tactic into slots the models can rate. A slot lacking a usable in-possession code or
// an English role name is dropped, so the result can be shorter than the tactic's list.
std::vector<TacticSlot> tactic_slots(const Json& tactic) {
  std::vector<TacticSlot> out;
  const Json& slots = jget(tactic, "slots");
  if (!slots.is_array()) return out;
  for (const Json& s : slots) {
    const std::vector<std::string> codes = _slot_ip_codes(s);
    // The first usable code stands for the slot; further codes are not considered.
    const std::optional<std::string> code = codes.empty() ? std::nullopt : std::optional<std::string>(codes[0]);
    const auto role = diagnosis::english_role_name(jget(s, "ip_role_name"));
    if (!code || !role) continue;
    const Json* number = jfind(s, "slot_number");
    // A slot without a number takes the count of slots kept so far, not its place in the tactic:
    // after one kept and one dropped slot it gets 1. A number that cannot be read becomes 0.
    const long long slot = number ? static_cast<long long>(_float(*number).value_or(0.0))
                                  : static_cast<long long>(out.size());
    out.push_back({slot, *code, *role});
  }
  return out;
}

XiModel::XiModel(std::vector<TacticSlot> slots_in, Rows squad_in, const Rows& universe, const Json& p,
                 const std::shared_ptr<const CompactTable>& table)
    : slots(std::move(slots_in)), squad(std::move(squad_in)) {
  for (const TacticSlot& s : slots) slot_positions_.insert(s.position);
  // A model's peers all list its position: one pass splits the universe by the slots' positions, and
  // each model reads only its share.
  std::map<std::string, Rows> at_position;
  for (const PlayerRow& row : universe)
    for (const std::string& code : _row_positions(row))
      if (slot_positions_.count(code)) at_position[code].push_back(row);
  // The models are independent reads of their shares: built side by side.
  std::vector<std::pair<std::pair<std::string, std::string>, std::future<std::shared_ptr<const RoleModel>>>> building;
  for (const TacticSlot& s : slots) {
    auto key = std::make_pair(s.position, s.role);
    // Slots sharing position and role share one model, and a role with no in-possession profile
    // gets none, which leaves its slot unfilled in each solve.
    if (models.count(key) || !diagnosis::find_profile(s.role, "IP")) continue;
    // The empty placeholder makes the count test above catch a repeated pair before its model is
    // finished.
    models.emplace(key, nullptr);
    // The builds hold references to this share, and later insertions into a std::map leave it in
    // place.
    const Rows& share = at_position[s.position];
    building.emplace_back(key, beside(carry_read_context([&s, &share, &p, &table] {
                                            return shared_role_model(s.position, s.role, share, p, table);
                                          })));
  }
  // Waits for all the builds; they read the constructor's arguments by reference, and the baseline
  // solve below needs the finished models.
  for (auto& [key, model] : building) models[key] = model.get();
  baseline = _solve(squad);
}

const RoleModel* XiModel::model_of(size_t slot_index) const {
  const auto it = models.find({slots[slot_index].position, slots[slot_index].role});
  return it == models.end() ? nullptr : it->second.get();
}

std::optional<double> XiModel::weight(size_t slot_index, const PlayerRow& row) {
  return weight_in(cache_entry(row.text("player_id")), slot_index, row);
}

// Callers keep pointers to these entries while more ids are added, so cache_ must be a container
// that does not move its elements.
XiModel::CacheEntry& XiModel::cache_entry(const std::string& id) {
  CacheEntry& cached = cache_[id];
  if (cached.empty()) cached.resize(slots.size());
  return cached;
}

// The outer optional says whether the pair was looked up, the inner one whether the player can be
// rated there, so "cannot play here" is remembered as well. The id alone selects the entry, so one
// id must stand for one player's data.
std::optional<double> XiModel::weight_in(CacheEntry& cached, size_t slot_index, const PlayerRow& row) {
  auto& entry = cached[slot_index];
  if (entry) return *entry;
  std::optional<double> w;
  const RoleModel* model = model_of(slot_index);
  if (model && lists_position(row, slots[slot_index].position)) w = model->numbers(row).player_quality;
  entry = w;
  return w;
}

// Picks the assignment of players to slots with the greatest summed quality. ids and cached must
// run parallel to players, and a slot nobody can be rated for stays empty.
XiModel::Solved XiModel::solve_rows(const Rows& players, const std::vector<std::string>& ids,
                                    const std::vector<CacheEntry*>& cached) {
  ++solves;
  std::vector<size_t> slot_index(slots.size()), people(players.size());
  for (size_t i = 0; i < slot_index.size(); ++i) slot_index[i] = i;
  for (size_t j = 0; j < people.size(); ++j) people[j] = j;
  const auto assigned = squad::maximum_weight_assignment(
      slot_index, people, [&](size_t s, size_t j) { return weight_in(*cached[j], s, players[j]); },
      [&](size_t s) { return squad::AssignKey(static_cast<double>(slots[s].slot)); },
      [&](size_t j) { return squad::AssignKey(ids[j]); });
  Solved out;
  for (const auto& a : assigned) {
    const size_t s = slot_index[a.slot], j = people[a.candidate];
    // Both optionals are filled here, since an assigned pair was given a weight through weight_in.
    out.entries.push_back({s, j, **(*cached[j])[s]});
  }
  std::stable_sort(out.entries.begin(), out.entries.end(),
                   [&](const Solved::Entry& a, const Solved::Entry& b) { return slots[a.slot].slot < slots[b.slot].slot; });
  double total = 0;
  for (const auto& e : out.entries) total += e.quality;
  out.total = round_half_even(total, 1);
  return out;
}

Json XiModel::_solve(const Rows& players) {
  std::vector<std::string> ids(players.size());
  std::vector<CacheEntry*> cached(players.size());
  for (size_t j = 0; j < players.size(); ++j) {
    ids[j] = players[j].text("player_id");
    cached[j] = &cache_entry(ids[j]);
  }
  const Solved solved = solve_rows(players, ids, cached);
  Json lineup = Json::array();
  for (const auto& e : solved.entries) {
    const PlayerRow& row = players[e.player];
    lineup.push_back({{"slot", slots[e.slot].slot},
                      {"position", slots[e.slot].position},
                      {"role", slots[e.slot].role},
                      {"player_id", row.cell("player_id").to_json()},
                      {"name", row.cell("name").to_json()},
                      {"quality", e.quality}});
  }
  return {{"total", solved.total}, {"filled", solved.entries.size()}, {"lineup", std::move(lineup)}};
}

// Adds the candidate to the squad, solves again and reports the change in the eleven's total, so
// the gain includes any reshuffling his arrival allows. From 700.0 to 712.4 is a gain of 12.4.
Json XiModel::gain(const PlayerRow& candidate) {
  static const Json kNotPlaced = {{"xi_gain", 0.0}, {"would_start_in_xi", false}, {"slot", nullptr},
                                  {"replaces", nullptr}};
  // A player who lists no slot's position can fill no slot: the solve would leave him out.
  bool playable = false;
  for (const std::string& code : _row_positions(candidate))
    if (slot_positions_.count(code)) playable = true;
  if (!playable) return kNotPlaced;
  // The squad's ids and cache entries are resolved once; only the candidate is new.
  if (squad_ids_.size() != squad.size()) {
    // A differing size is the one sign that these lists are out of date, and the baseline is not
    // solved again here, so the squad must stay as it was at construction.
    squad_ids_.clear();
    squad_cached_.clear();
    for (const PlayerRow& row : squad) {
      squad_ids_.push_back(row.text("player_id"));
      squad_cached_.push_back(&cache_entry(squad_ids_.back()));
    }
  }
  Rows players = squad;
  players.push_back(candidate);
  std::vector<std::string> ids = squad_ids_;
  ids.push_back(candidate.text("player_id"));
  std::vector<CacheEntry*> cached = squad_cached_;
  cached.push_back(&cache_entry(ids.back()));
  const Solved solved = solve_rows(players, ids, cached);
  for (const auto& e : solved.entries) {
    if (e.player != players.size() - 1) continue;
    // Names whoever held this slot in the baseline, or null if it was empty. He may still be in
    // the new eleven, moved to another slot.
    Json replaces = nullptr;
    for (const Json& before : baseline["lineup"])
      if (before["slot"] == slots[e.slot].slot) replaces = before["name"];
    const double gain = round_half_even(solved.total - baseline["total"].get<double>(), 1);
    return {{"xi_gain", gain},
            {"would_start_in_xi", true},
            {"slot", slots[e.slot].slot},
            {"slot_role", slots[e.slot].role},
            {"slot_position", slots[e.slot].position},
            {"replaces", replaces}};
  }
  // The candidate could be fielded but the best eleven leaves him out.
  return kNotPlaced;
}

}  // namespace fmk::recruitment
