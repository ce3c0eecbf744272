/*
 * Scores players for the positions of a tactic and picks a best and a second eleven from the
 * scores in a depth chart. A player record is read into PlayerInfo and the position rules into
 * FitConfig; fit_of combines them into a suitability tier and an attribute mean, from which
 * slot_score_of derives its two scores. Chart reduces a depth chart to what selection needs, and
 * assign and joint return maps from slot number to option index that make sense only with that
 * same chart. Role scores run beside this and lead to role leaders and upgrade suggestions. The
 * underscore functions wrap these steps for plain JSON and parse their input again on each call.
 */
#include "fm_kestry/squad/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/diagnosis/player_benchmarks.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/assignment.hpp"
#include "fm_kestry/squad/engine_internal.hpp"

namespace fmk::squad {

using namespace detail;

fs::path ROOT() { return paths::project_root(); }
fs::path POSITION_FIT_PATH() { return ROOT() / "config" / "squad_position_fit.json"; }
fs::path ORREL_PATH() { return ROOT() / "config" / "orrel.json"; }
fs::path REGISTRATION_PATH() { return ROOT() / "config" / "registration_rules.json"; }

// ---------------------------------------------------------------- numbers and dates

std::optional<double> _number(const Json& value) {
  // Null and empty text mean that there is no number, which callers keep apart from zero.
  if (value.is_null()) return std::nullopt;
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return std::nullopt;
  return diagnosis::_float(value);
}

// Reads only the first ten characters, so a time after the date is ignored. Text that is too short
// or has no dashes in the right places gives no date instead of an error.
std::optional<Date> _date(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const std::string text = value.is_string() ? value.get<std::string>() : value_text(value);
  if (text.size() < 10) return std::nullopt;
  const std::string head = text.substr(0, 10);
  if (head[4] != '-' || head[7] != '-') return std::nullopt;
  return parse_iso_date(head);
}

// Counts completed months: from 2027-01-31 to 2027-02-28 the calendar difference is 1, but day 28
// is before 31, so the result is 0. An end before the start goes negative; 2027-03-15 to
// 2027-03-10 gives -1.
int _month_delta(const Date& start, const Date& end) {
  int months = 12 * (end.year - start.year) + (end.month - start.month);
  if (end.day < start.day) --months;
  return months;
}

// Accepts a setting written as a plain number or wrapped in an object with a value field; a
// missing one stays empty.
std::optional<double> configured(const Json& record, std::string_view key) {
  const Json& v = jget(record, key);
  if (v.is_object()) return _number(jget(v, "value"));
  return _number(v);
}

// The realism setting is asked first, so where potential is not allowed the record is not read at
// all. A blank potential falls back to pa.
std::optional<double> _potential(const Json& player) {
  if (!realism::allowed("potential")) return std::nullopt;
  const Json& p = jget(player, "potential");
  if (p.is_null() || (p.is_string() && p.get_ref<const std::string&>().empty())) return _number(jget(player, "pa"));
  return _number(p);
}

namespace detail {

std::string id_text(const Json& v) { return value_text(v); }

// Returns a reference, either into the player record or to the fallback passed in. A caller that
// passes a temporary as fallback must copy the result within the same expression.
const std::string& status_or(const Json& player, std::string_view field, const std::string& fallback) {
  const Json* fs = jfind(player, "field_status");
  if (fs && fs->is_object()) {
    auto it = fs->find(std::string(field));
    if (it != fs->end() && it->is_string()) return it->get_ref<const std::string&>();
  }
  return fallback;
}

Json round_or_null(const std::optional<double>& v, int digits) {
  return v ? Json(round_half_even(*v, digits)) : Json(nullptr);
}

Json num_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Gives availability both the loan end and the contract end, so the contract can limit the loan.
// If that yields no day, the raw loan_end field is returned, null included.
Json loan_end_of(const Json& player) {
  auto day = [&](const char* key) { return jget(player, key).is_string() ? jget(player, key).get<std::string>() : std::string(); };
  const std::string last = availability::loan_last_day(day("loan_end"), day("contract_end"));
  return last.empty() ? jget(player, "loan_end") : Json(last);
}

// ---------------------------------------------------------------- configuration

FitConfig FitConfig::parse(const Json& position_fit) {
  // The groups must be read before the positions, because a position is stored as an index into
  // the groups vector.
  FitConfig c;
  std::unordered_map<std::string, size_t> group_index;
  if (const Json* groups = jfind(position_fit, "groups"); groups && groups->is_object()) {
    for (auto it = groups->begin(); it != groups->end(); ++it) {
      std::vector<std::string> keys;
      // A group that is not an array still takes its place as an empty list, which keeps the
      // stored indexes in step with the vector.
      if (it->is_array())
        for (const Json& k : *it)
          if (k.is_string()) keys.push_back(k.get<std::string>());
      group_index[it.key()] = c.groups.size();
      c.groups.push_back(std::move(keys));
    }
  }
  if (const Json* pg = jfind(position_fit, "position_groups"); pg && pg->is_object()) {
    for (auto it = pg->begin(); it != pg->end(); ++it) {
      if (!it->is_string()) continue;
      const std::string name = it->get<std::string>();
      // The name is kept even when no such group exists. The position then has no index, and
      // attributes returns null for it.
      c.group_name[it.key()] = name;
      auto g = group_index.find(name);
      if (g != group_index.end()) c.position_group[it.key()] = g->second;
    }
  }
  const Json& a = jget(position_fit, "assignment");
  const Json& s = jget(position_fit, "slot_score");
  // The order other, accomplished, natural is the one tier_slot produces; points and penalty must
  // both keep it. Values that are not configured stay empty and are not replaced by zero.
  c.points[0] = configured(a, "other_suitability_points");
  c.points[1] = configured(a, "accomplished_suitability_points");
  c.points[2] = configured(a, "natural_suitability_points");
  c.fit_multiplier = configured(a, "attribute_fit_multiplier");
  c.penalty[0] = configured(s, "other_penalty");
  c.penalty[1] = configured(s, "accomplished_penalty");
  c.penalty[2] = configured(s, "natural_penalty");
  c.slot_multiplier = configured(s, "attribute_fit_multiplier");
  return c;
}

// Null means that the position has no attribute group. The pointer leads into this config and is
// valid only as long as the config is.
const std::vector<std::string>* FitConfig::attributes(const std::string& position) const {
  auto it = position_group.find(position);
  return it == position_group.end() ? nullptr : &groups[it->second];
}

void FitConfig::require_assignment() const {
  static const char* keys[] = {"assignment.other_suitability_points", "assignment.accomplished_suitability_points",
                               "assignment.natural_suitability_points"};
  // Runs from natural down to other, so when several points are missing the error names the
  // natural one first. The keys array must stay in the order of points.
  for (int i = 2; i >= 0; --i)
    if (!points[i]) throw KeyError(keys[i]);
  if (!fit_multiplier) throw KeyError("assignment.attribute_fit_multiplier");
}

// ---------------------------------------------------------------- players

PlayerInfo PlayerInfo::from(const Json& rec, bool allow_ca, bool allow_potential) {
  PlayerInfo p;
  // Only the address is kept, and later steps read dates and attributes through it, so the record
  // must outlive the PlayerInfo.
  p.rec = &rec;
  p.id = id_text(jget(rec, "player_id"));
  const Json& name = jget(rec, "name");
  p.name = name.is_null() ? std::string() : (name.is_string() ? name.get<std::string>() : value_text(name));
  for (auto& c : adapters::normalize_position_codes(jget(rec, "natural_positions"))) p.natural.insert(c);
  for (auto& c : adapters::normalize_position_codes(jget(rec, "accomplished_positions"))) p.accomplished.insert(c);
  // An accomplished goalkeeper counts as a goalkeeper too, which bars him from outfield slots in
  // eligible.
  p.goalkeeper = p.natural.count("GK") || p.accomplished.count("GK");
  if (const Json* attrs = jfind(rec, "attributes"); attrs && attrs->is_object())
    for (auto it = attrs->begin(); it != attrs->end(); ++it) p.attributes.emplace_back(it.key(), _number(*it));
  // A record's keys are unique; stable, so the first of a repeated name would still win.
  std::stable_sort(p.attributes.begin(), p.attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only a real boolean true counts; text or a number in this field leaves him available.
  p.loaned_out = jget(rec, "loaned_out").is_boolean() && jget(rec, "loaned_out").get<bool>();
  p.loaned_in = availability::lent_to_us(rec);
  p.age = _age(jget(rec, "age"));
  // ca and potential are filled only with permission from the caller; otherwise they stay empty,
  // as if the record had no such value.
  if (allow_ca) p.ca = _number(jget(rec, "ca"));
  if (allow_potential) {
    const Json& pot = jget(rec, "potential");
    p.potential = (pot.is_null() || (pot.is_string() && pot.get_ref<const std::string&>().empty()))
                      ? _number(jget(rec, "pa"))
                      : _number(pot);
  }
  p.minutes = _number(jget(rec, "minutes"));
  return p;
}

// Asks whether this player is still here once the starter's own term is up. Dates are cut to the
// day, and a field that is not text counts as no date.
availability::Stays PlayerInfo::here_after(const PlayerInfo& starter, std::string_view today) const {
  auto term_of = [](const PlayerInfo& p) {
    availability::Term t;
    t.contract_end = jget(*p.rec, "contract_end").is_string() ? jget(*p.rec, "contract_end").get<std::string>().substr(0, 10) : "";
    t.loan_end = jget(*p.rec, "loan_end").is_string() ? jget(*p.rec, "loan_end").get<std::string>().substr(0, 10) : "";
    t.loaned_in = p.loaned_in;
    t.loaned_out = p.loaned_out;
    return t;
  };
  return availability::stays_after(term_of(*this), term_of(starter).until(), today);
}

// The binary search relies on the sort done in from. An attribute that is absent and one without a
// usable number both come back empty.
std::optional<double> PlayerInfo::attribute(const std::string& key) const {
  auto it = std::lower_bound(attributes.begin(), attributes.end(), std::string_view(key),
                             [](const auto& a, std::string_view k) { return a.first < k; });
  return it == attributes.end() || it->first != key ? std::nullopt : it->second;
}

// A position listed as both natural and accomplished counts as natural. The mean covers only the
// attributes that have a number: 14, 12 and 16 with a fourth missing give 42 / 3 = 14. Without a
// single value it stays empty.
FitResult fit_of(const PlayerInfo& p, const std::string& position, const FitConfig& cfg) {
  FitResult r;
  if (p.natural.count(position)) {
    r.tier = 3;
    r.label = "natural";
  } else if (p.accomplished.count(position)) {
    r.tier = 2;
    r.label = "accomplished";
  } else {
    r.tier = 0;
    r.label = "other";
  }
  if (const auto* attrs = cfg.attributes(position)) {
    double sum = 0;
    int k = 0;
    for (const auto& key : *attrs)
      if (auto v = p.attribute(key)) {
        sum += *v;
        ++k;
      }
    if (k) r.attribute_fit = sum / k;
  }
  return r;
}

// Turns the tiers 3, 2 and 0 into the indexes 2, 1 and 0 of points and penalty.
int tier_slot(int tier) { return tier == 3 ? 2 : tier == 2 ? 1 : 0; }

// Produces two scores with different demands. score adds the tier's points to the weighted mean
// and exists even when attributes are missing; slot_score_100 subtracts a penalty and needs the
// full attribute group.
SlotScore slot_score_of(const PlayerInfo& p, const std::string& position, const FitConfig& cfg) {
  SlotScore s;
  s.fit = fit_of(p, position, cfg);
  const int t = tier_slot(s.fit.tier);
  // With 100 points, a multiplier of 5 and a mean of 14 this gives 170. A player without a mean
  // gets the points alone. The result has no upper limit, unlike slot_score_100.
  if (cfg.points[t] && cfg.fit_multiplier) s.score = *cfg.points[t] + s.fit.attribute_fit.value_or(0.0) * *cfg.fit_multiplier;
  const auto* attrs = cfg.attributes(position);
  s.group_size = attrs ? static_cast<int>(attrs->size()) : 0;
  if (attrs)
    for (const auto& key : *attrs)
      if (p.attribute(key)) ++s.present;
  // A complete, non-empty group guarantees that the mean exists, which the dereference below
  // depends on.
  const bool complete = attrs && !attrs->empty() && s.present == s.group_size;
  if (complete && cfg.slot_multiplier && cfg.penalty[t]) {
    const double raw = *s.fit.attribute_fit * *cfg.slot_multiplier - *cfg.penalty[t];
    // The clamp keeps the result between 0 and 100: a mean of 14 times 5 less a penalty of 10
    // gives 60, while a raw -4 becomes 0.
    s.slot_score_100 = round_half_even(std::min(100.0, std::max(0.0, raw)), 3);
  }
  return s;
}

Json details_json(const SlotScore& s) {
  Json d = Json::object();
  details_into(d, s);
  return d;
}

// Writes into an object the caller already has, so the fields join an existing option without a
// temporary.
void details_into(Json& d, const SlotScore& s) {
  d["slot_score_100"] = num_or_null(s.slot_score_100);
  d["slot_score_status"] = s.slot_score_100 ? "proxy" : "unavailable";
  d["slot_score_reason"] = s.slot_score_100 ? Json(nullptr) : Json("attribute coverage is incomplete");
  d["position_suitability"] = s.fit.label;
  d["attribute_fit"] = round_or_null(s.fit.attribute_fit, 2);
  d["attribute_fit_status"] = s.fit.attribute_fit ? "template" : "unavailable";
  // Text such as "3/4" says that three of the four group attributes have a number; in that case
  // slot_score_100 is not available.
  d["attribute_coverage"] =
      s.group_size ? Json(std::to_string(s.present) + "/" + std::to_string(s.group_size)) : Json("unavailable");
}

// The emergency flag only opens the goal to outfield players. A goalkeeper stays barred from
// outfield slots even then, and a slot without a position is treated as outfield.
bool eligible(const PlayerInfo& p, const std::optional<std::string>& position, bool emergency) {
  if (position && *position == "GK") return p.goalkeeper || emergency;
  return !p.goalkeeper;
}

// Lists the player's lowest attributes for the position, measured against his own mean and not
// against other players. For 10, 14 and 15 the mean is 13, so the first entry is 10 with 3 below
// the mean.
Json limiting_of(const PlayerInfo& p, const std::string& position, const FitConfig& cfg, int count) {
  Json out = Json::array();
  const auto* attrs = cfg.attributes(position);
  if (!attrs) return out;
  std::vector<std::pair<double, std::string>> pairs;
  for (const auto& key : *attrs)
    if (auto v = p.attribute(key)) pairs.emplace_back(*v, key);
  if (pairs.empty()) return out;
  double sum = 0;
  for (auto& pr : pairs) sum += pr.first;
  const double mean = sum / static_cast<double>(pairs.size());
  // Pairs sort by value and then by name, so equal values come out in a fixed order.
  std::stable_sort(pairs.begin(), pairs.end());
  for (size_t i = 0; i < pairs.size() && static_cast<int>(i) < count; ++i) {
    Json item = Json::object();
    item["attribute"] = pairs[i].second;
    item["value"] = pairs[i].first;
    // Turns negative when count reaches attributes above the mean: in a group of 10, 14 and 15,
    // the 14 gives -1.
    item["below_player_role_mean"] = round_half_even(mean - pairs[i].first, 2);
    item["status"] = "proxy";
    out.push_back(std::move(item));
  }
  return out;
}

// Looks up both profiles once per slot, so that scoring many players for it does not repeat the
// search. A null label gives a null profile.
SlotRoles SlotRoles::of(const Json& slot) {
  SlotRoles r;
  r.ip = jget(slot, "role_ip");
  r.oop = jget(slot, "role_oop");
  auto profile = [](const Json& label, const char* phase) -> const Json* {
    if (label.is_null()) return nullptr;
    return diagnosis::find_profile(diagnosis::english_role_name(label), phase);
  };
  r.ip_profile = profile(r.ip, "IP");
  r.oop_profile = profile(r.oop, "OOP");
  return r;
}

Json role_scores_of(const PlayerInfo& p, const SlotRoles& roles, const std::optional<double>& position_score) {
  Json out = Json::object();
  role_scores_into(out, p, roles, position_score);
  return out;
}

void role_scores_into(Json& out, const PlayerInfo& p, const SlotRoles& roles,
                      const std::optional<double>& position_score) {
  // Captures the player by reference and returns pointers into his record, so the lookup is meant
  // for use within this call only.
  const diagnosis::AttributeLookup lookup = [&p](const std::string& key) -> const Json* {
    const Json* attrs = jfind(*p.rec, "attributes");
    if (!attrs || !attrs->is_object()) return nullptr;
    auto it = attrs->find(key);
    return it == attrs->end() ? nullptr : &*it;
  };
  out["role_ip"] = roles.ip;
  out["role_oop"] = roles.oop;
  std::string status[2];
  int i = 0;
  // Index 0 is the IP role and 1 the OOP role. Each falls through three steps: a score from its
  // role profile, else the position score marked proxy, else null when the slot names no role.
  for (const auto& [label, profile, key] :
       {std::tuple{&roles.ip, roles.ip_profile, "ip"}, std::tuple{&roles.oop, roles.oop_profile, "oop"}}) {
    std::optional<double> value;
    if (!label->is_null() && profile) value = diagnosis::attribute_score(lookup, profile);
    const std::string score_key = std::string("role_score_") + key;
    if (value) {
      out[score_key] = *value;
      status[i] = "role_profile";
    } else if (!label->is_null()) {
      out[score_key] = num_or_null(position_score);
      status[i] = "proxy";
    } else {
      out[score_key] = nullptr;
      status[i] = "unavailable";
    }
    out[score_key + "_status"] = status[i];
    ++i;
  }
  // Both roles must come from profiles for the overall status role_profile; one of the two gives
  // partial_role_profile, even if the other is a proxy.
  const int profiles = (status[0] == "role_profile") + (status[1] == "role_profile");
  std::string overall = profiles == 2   ? "role_profile"
                        : profiles == 1 ? "partial_role_profile"
                        : (status[0] == "proxy" || status[1] == "proxy") ? "proxy"
                                                                          : "unavailable";
  out["role_score_status"] = overall;
  out["role_score_basis"] = profiles ? "ROLE_ATTRIBUTE_PROFILE v1 (core 75% / supporting 25%) for the slot's IP and OOP roles"
                                     : "position-group template; no role profile matched";
}

}  // namespace detail

// ---------------------------------------------------------------- public scoring wrappers

namespace {
PlayerInfo info_of(const Json& player) {
  // The wrappers below get their players through here, so the realism setting decides for them
  // whether ca and potential are read.
  return PlayerInfo::from(player, realism::allowed("ca"), realism::allowed("potential"));
}
}  // namespace

FitResult _fit(const Json& player, const std::string& position, const Json& position_fit) {
  return fit_of(info_of(player), position, FitConfig::parse(position_fit));
}

std::pair<std::optional<double>, Json> _player_slot_score(const Json& player, const std::string& position,
                                                          const Json& position_fit) {
  const SlotScore s = slot_score_of(info_of(player), position, FitConfig::parse(position_fit));
  return {s.score, details_json(s)};
}

bool _eligible_for_slot(const Json& player, const std::optional<std::string>& position, bool emergency_outfield_gk) {
  return eligible(info_of(player), position, emergency_outfield_gk);
}

Json _limiting_attributes(const Json& player, const std::string& position, const Json& position_fit, int count) {
  return limiting_of(info_of(player), position, FitConfig::parse(position_fit), count);
}

Json _role_scores(const Json& player, const Json& depth_slot, const std::optional<double>& position_score) {
  return role_scores_of(info_of(player), SlotRoles::of(depth_slot), position_score);
}

// Takes options one at a time and keeps the best for each of the two roles, so no list has to be
// stored or sorted.
void detail::RoleLeaders::add(const Json& o) {
  // Only an explicit false excludes the option; a missing field counts as eligible.
  if (jget(o, "eligible_for_assignment").is_boolean() && !jget(o, "eligible_for_assignment").get<bool>()) return;
  if (jbool_or(o, "loaned_out", false)) return;
  const std::string suit = jstr_or(o, "position_suitability", "");
  if (suit != "natural" && suit != "accomplished") return;
  for (size_t i = 0; i < 2; ++i) {
    const std::string score_key = std::string("role_score_") + (i == 0 ? "ip" : "oop");
    // Proxy scores come from another scale than profile scores, so comparing the two would give a
    // false leader.
    if (jstr_or(o, score_key + "_status", "") != "role_profile") continue;
    const auto score = jnum(o, score_key);
    if (!score) continue;
    const Json& nm = jget(o, "name");
    std::string name = nm.is_null() ? std::string() : (nm.is_string() ? nm.get<std::string>() : value_text(nm));
    Best& b = best_[i];
    // On equal scores the name that sorts later wins, so two options tied at 72 give the same
    // leader whichever is added first.
    if (!b.entry.is_null() && !(*score > b.score || (*score == b.score && name > b.name))) continue;
    b.score = *score;
    b.name = std::move(name);
    b.entry = Json::object();
    b.entry["player_id"] = jget(o, "player_id");
    b.entry["name"] = jget(o, "name");
    b.entry["role_score"] = jget(o, score_key);
  }
}

// A role without a leader gets no key at all, and _role_upgrades relies on that when it looks for
// "ip".
Json detail::RoleLeaders::result() const {
  Json out = Json::object();
  if (!best_[0].entry.is_null()) out["ip"] = best_[0].entry;
  if (!best_[1].entry.is_null()) out["oop"] = best_[1].entry;
  return out;
}

Json _role_leaders(const Json& options) {
  RoleLeaders leaders;
  for (const Json& o : options) leaders.add(o);
  return leaders.result();
}

Json _role_upgrades(const Json& best_xi, const Json& orrel) {
  // Applies when the setting is missing or not readable as a number. The setting may be a plain
  // number or an object with a value field.
  double margin = 3;
  const Json& m = jget(jget(orrel, "role_fit"), "role_upgrade_margin_points");
  if (m.is_object()) {
    if (auto v = _number(jget(m, "value"))) margin = *v;
  } else if (auto v = _number(m)) {
    margin = *v;
  }
  // The starters of the whole eleven are gathered before a slot is judged, because a leader who
  // already starts elsewhere is not an upgrade.
  std::unordered_set<std::string> starting;
  for (const Json& slot : best_xi)
    if (const Json* s = jfind(slot, "starter")) starting.insert(id_text(jget(*s, "player_id")));
  Json out = Json::array();
  for (const Json& slot : best_xi) {
    const Json* leader = jfind(jget(slot, "role_leaders"), "ip");
    const Json* starter = jfind(slot, "starter");
    if (!leader || !starter) continue;
    const auto starter_score = jnum(*starter, "role_score_ip");
    // A starter with a proxy score is skipped, as his score could not be compared fairly with the
    // leader's profile score.
    if (!starter_score || jstr_or(*starter, "role_score_ip_status", "") != "role_profile") continue;
    if (starting.count(id_text(jget(*leader, "player_id")))) continue;
    const auto leader_score = jnum(*leader, "role_score");
    if (!leader_score) continue;
    // Rounding comes before the margin test: 64.5 against 61.504 differs by 2.996, which becomes
    // 3.0 and meets a margin of 3.
    const double gain = round_half_even(*leader_score - *starter_score, 2);
    if (!(gain >= margin)) continue;
    Json up = Json::object();
    up["slot_number"] = jget(slot, "slot_number");
    up["position"] = jget(slot, "position");
    up["role"] = jget(slot, "role_ip");
    up["starter"] = jget(*starter, "name");
    up["starter_role_score"] = *starter_score;
    up["suggested"] = jget(*leader, "name");
    up["suggested_role_score"] = *leader_score;
    up["gain"] = gain;
    up["status"] = "proxy";
    up["basis"] = "role attribute score only; form, fitness and match performance are not included";
    out.push_back(std::move(up));
  }
  return out;
}

// ---------------------------------------------------------------- best and second eleven

namespace detail {

// Keeps options that cannot be chosen as well, only marked as such. Assignments store an option's
// index, and dropping entries would make those indexes point at the wrong player in the depth
// chart.
Chart Chart::of(const Json& depth_chart) {
  Chart c;
  for (const Json& slot : depth_chart) {
    ChartSlot s;
    const Json& number = jget(slot, "slot_number");
    s.number_text = id_text(number);
    // A slot number that is numeric keeps its value as the solver's key; otherwise its text is
    // used.
    s.key = number.is_number() ? AssignKey(number.get<double>()) : AssignKey(s.number_text);
    s.has_position = !jget(slot, "position").is_null();
    if (const Json* opts = jfind(slot, "options"))
      for (const Json& o : *opts) {
        ChartOption co;
        co.id = id_text(jget(o, "player_id"));
        co.score = jnum(o, "score");
        const Json& el = jget(o, "eligible_for_assignment");
        // A score is part of the condition, so code that has checked qualifies can dereference it.
        // A missing eligibility field counts as eligible.
        co.qualifies = co.score && !(el.is_boolean() && !el.get<bool>()) && !jbool_or(o, "loaned_out", false);
        s.options.push_back(std::move(co));
      }
    c.slots.push_back(std::move(s));
  }
  return c;
}

// Returns the chosen option's index by slot number text; a slot that could not be filled has no
// entry. A null excluded set bars nobody, and a method other than "optimal" uses the greedy
// choice.
Assignment assign(const Chart& chart, const std::set<std::string>* excluded, const std::string& method) {
  auto qualifies = [&](const ChartOption& o) { return o.qualifies && !(excluded && excluded->count(o.id)); };
  Assignment out;
  if (method != "optimal") {
    struct Edge {
      double score;
      size_t slot, option;
    };
    std::vector<Edge> edges;
    for (size_t si = 0; si < chart.slots.size(); ++si)
      for (size_t oi = 0; oi < chart.slots[si].options.size(); ++oi) {
        const auto& o = chart.slots[si].options[oi];
        if (qualifies(o)) edges.push_back({*o.score, si, oi});
      }
    // Best score first, then slot number and player id as text, so equal scores give a repeatable
    // order in which slot "10" comes before "2".
    std::stable_sort(edges.begin(), edges.end(), [&](const Edge& a, const Edge& b) {
      if (a.score != b.score) return a.score > b.score;
      const auto& an = chart.slots[a.slot].number_text;
      const auto& bn = chart.slots[b.slot].number_text;
      if (an != bn) return an < bn;
      return chart.slots[a.slot].options[a.option].id < chart.slots[b.slot].options[b.option].id;
    });
    std::unordered_set<std::string> taken_players;
    // Takes the best pair that is still free and does not look back. If slot A scores p1 90 and p2
    // 60, and slot B scores p1 88 and p2 50, it picks 90 + 50 = 140, where the best total is 60 +
    // 88 = 148.
    for (const Edge& e : edges) {
      const auto& number = chart.slots[e.slot].number_text;
      const auto& id = chart.slots[e.slot].options[e.option].id;
      if (out.count(number) || taken_players.count(id)) continue;
      out[number] = e.option;
      taken_players.insert(id);
    }
    return out;
  }
  std::vector<size_t> slots;
  std::vector<std::string> candidates;
  std::unordered_map<std::string, size_t> seen;
  for (size_t si = 0; si < chart.slots.size(); ++si) {
    // Slots without a position are not passed to the solver and so get no entry in the result.
    if (!chart.slots[si].has_position) continue;
    slots.push_back(si);
    // seen lets a player who is an option at several slots enter the candidate list once, which is
    // what lets the solver place him in one slot only.
    for (const auto& o : chart.slots[si].options)
      if (qualifies(o) && seen.emplace(o.id, candidates.size()).second) candidates.push_back(o.id);
  }
  // Finds the first qualifying option for a player at a slot. The weight and the final result both
  // use it, so the stored index belongs to the score that was counted.
  auto first_at = [&](size_t si, const std::string& id) -> std::optional<size_t> {
    const auto& opts = chart.slots[si].options;
    for (size_t oi = 0; oi < opts.size(); ++oi)
      if (opts[oi].id == id && qualifies(opts[oi])) return oi;
    return std::nullopt;
  };
  const auto result = maximum_weight_assignment(
      slots, candidates,
      [&](size_t si, const std::string& id) -> std::optional<double> {
        // A pair without a qualifying option returns no weight, which is different from a weight
        // of zero.
        if (auto oi = first_at(si, id)) return *chart.slots[si].options[*oi].score;
        return std::nullopt;
      },
      [&](size_t si) { return chart.slots[si].key; }, [](const std::string& id) { return AssignKey(id); });
  for (const auto& a : result) {
    // The solver answers with an index into the filtered slots list, which must be turned back
    // into the chart's own index.
    const size_t si = slots[a.slot];
    // The option the weight came from: qualifying, so eligible and not loaned out.
    if (auto oi = first_at(si, candidates[a.candidate])) out[chart.slots[si].number_text] = *oi;
  }
  return out;
}

// Must be given the chart the assignment was made from, since it holds option indexes. Slots
// without an entry add nothing.
double total(const Chart& chart, const Assignment& a) {
  double sum = 0;
  for (const auto& s : chart.slots) {
    auto it = a.find(s.number_text);
    if (it != a.end()) sum += s.options[it->second].score.value_or(0.0);
  }
  return round_half_even(sum, 3);
}

// Solves both elevens in one step by entering each slot that has a position twice, once per team,
// while a player remains a single candidate. Choosing the second eleven can thus influence the
// first, with the weights setting how much each counts.
std::pair<Assignment, Assignment> joint(const Chart& chart, double xi_weight, double second_weight) {
  struct SolverSlot {
    int team;  // 0 xi, 1 second
    size_t slot;
  };
  std::vector<SolverSlot> slots;
  std::vector<std::string> candidates;
  std::unordered_map<std::string, size_t> seen;
  for (int team = 0; team < 2; ++team)
    for (size_t si = 0; si < chart.slots.size(); ++si)
      if (chart.slots[si].has_position) slots.push_back({team, si});
  // Options that do not qualify are left out here, so a player enters only if at least one slot
  // can use him.
  for (const auto& s : chart.slots)
    if (s.has_position)
      for (const auto& o : s.options)
        if (o.qualifies && seen.emplace(o.id, candidates.size()).second) candidates.push_back(o.id);
  auto first_at = [&](size_t si, const std::string& id) -> std::optional<size_t> {
    const auto& opts = chart.slots[si].options;
    for (size_t oi = 0; oi < opts.size(); ++oi)
      if (opts[oi].id == id && opts[oi].qualifies) return oi;
    return std::nullopt;
  };
  // The pair (team, slot number) is not a number, so the solver orders it by its text form.
  auto key = [&](const SolverSlot& s) {
    const auto& k = chart.slots[s.slot].key;
    // A numeric slot 5 in the first eleven becomes "('xi', 5)". These keys are compared as text,
    // so 'second_xi' sorts before 'xi'.
    const std::string number = k.is_number ? chart.slots[s.slot].number_text : py_repr(k.text);
    return AssignKey(std::string(s.team == 0 ? "('xi', " : "('second_xi', ") + number + ")");
  };
  const auto result = maximum_weight_assignment(
      slots, candidates,
      [&](const SolverSlot& s, const std::string& id) -> std::optional<double> {
        auto oi = first_at(s.slot, id);
        if (!oi) return std::nullopt;
        // The team weight scales the score: with weights 1.0 and 0.5, a player worth 80 counts 80
        // in the first eleven and 40 in the second.
        return *chart.slots[s.slot].options[*oi].score * (s.team == 0 ? xi_weight : second_weight);
      },
      key, [](const std::string& id) { return AssignKey(id); });
  std::pair<Assignment, Assignment> out;
  for (const auto& a : result) {
    const SolverSlot& s = slots[a.slot];
    // The team decides which of the two maps receives the entry. Both use the same slot numbers,
    // so merging them would overwrite entries.
    if (auto oi = first_at(s.slot, candidates[a.candidate]))
      (s.team == 0 ? out.first : out.second)[chart.slots[s.slot].number_text] = *oi;
  }
  return out;
}

}  // namespace detail

// The indexes returned also fit the options arrays of the depth chart passed in, because Chart
// keeps their order and length.
Assignment _assign(const Json& depth_chart, const std::set<std::string>* excluded, const std::string& method) {
  return assign(Chart::of(depth_chart), excluded, method);
}

std::pair<Assignment, Assignment> _joint_assignment(const Json& depth_chart, double xi_weight, double second_xi_weight) {
  return joint(Chart::of(depth_chart), xi_weight, second_xi_weight);
}

// Adds up the plain scores from the chart, so for a result of _joint_assignment the team weights
// are not included.
double assignment_total(const Json& depth_chart, const Assignment& assignment) {
  return total(Chart::of(depth_chart), assignment);
}

}  // namespace fmk::squad
