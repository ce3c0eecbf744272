/*
 * Measures how well a squad's players fill the slots of each formation, in and out of possession,
 * and ranks the formations by the result. rank_formation_fit builds the role map, then a Context
 * holding settings, players and a memo of fits that the evaluations of one call share. For each
 * formation, evaluate_formation turns fits into player-slot edges, assigns a first and then a
 * second eleven, and blends component scores by the configured weights. A component that cannot be
 * computed is null with a status text and stays out of the blend. Normalised attributes live in a
 * process-wide cache behind a shared mutex, so they outlast a call.
 */
#include "fm_kestry/squad/formation_fit.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/assignment.hpp"

namespace fmk::squad {

namespace {

// Serves both as the status of an unfilled slot and as the status of any missing component that
// has no text of its own.
constexpr const char* kNoPair = "unavailable: no eligible mapped role pair with complete attributes";
constexpr const char* kInsufficient = "unavailable: insufficient assigned slot data";
constexpr const char* kNoSuccession = "succession.json or config succession rules unavailable; no estimate substituted";
// These names are the keys of `comp` in evaluate_formation and of component_weights in the config.
// A name that evaluate_formation never sets reads as an empty value there, so it comes out
// unavailable, not as an error.
constexpr const char* kComponents[] = {"POSITION_COVERAGE", "ROLE_COVERAGE", "IP_ROLE_COVERAGE",
                                       "OOP_ROLE_COVERAGE", "FIRST_XI_QUALITY", "BACKUP_QUALITY",
                                       "SUCCESSION", "TACTICAL_COMPLEXITY", "SQUAD_BALANCE"};

using Opt = std::optional<double>;

Json num(const Opt& v) { return v ? Json(*v) : Json(nullptr); }
Json rounded(const Opt& v, int digits = 3) { return v ? Json(round_half_even(*v, digits)) : Json(nullptr); }

// A number, or the `value` of a record (familiarity classes and engine weights accept both).
Opt number_or_value(const Json& v) {
  const Json& inner = v.is_object() ? jget(v, "value") : v;
  if (inner.is_number() && !inner.is_boolean()) return inner.get<double>();
  return std::nullopt;
}
// Only the `value` of a record: a bare number where a record is expected reads as absent.
Opt record_value(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const Json& inner = jget(v, "value");
  if (inner.is_number() && !inner.is_boolean()) return inner.get<double>();
  return std::nullopt;
}
// The static null gives the returned reference something that outlives the call.
const Json& record_inner(const Json& v) {
  static const Json kNull;
  return v.is_object() ? jget(v, "value") : kNull;
}

// A usable attribute value: a number (or numeric text) from 1 to 20.
Opt usable(const Json& v) {
  double d;
  if (v.is_number() && !v.is_boolean()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    // Surrounding blanks are removed first, since the check on `used` below would reject trailing
    // ones.
    const std::string s = strip(v.get_ref<const std::string&>());
    if (s.empty()) return std::nullopt;
    try {
      size_t used = 0;
      d = std::stod(s, &used);
      // std::stod stops at the first character it cannot read, so "12abc" would pass as 12 without
      // this check.
      if (used != s.size()) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // std::stod accepts "nan" and "inf". NaN is neither below 1 nor above 20, so the range test
  // alone would let it through.
  if (!std::isfinite(d) || d < 1 || d > 20) return std::nullopt;
  return d;
}

// The player's id as text, with uid as the substitute and an empty string when both are null. It
// is part of the cache key, the sort key of the squad and the key handed to the assignment, so it
// has to be the same text in all three.
std::string identity(const Json& player) {
  const Json& id = jget(player, "player_id");
  if (!id.is_null()) return value_text(id);
  const Json& uid = jget(player, "uid");
  return uid.is_null() ? std::string() : value_text(uid);
}

// Entries that are not strings are skipped, and anything but an array gives an empty set.
std::set<std::string> upper_codes(const Json& list) {
  std::set<std::string> out;
  if (list.is_array())
    for (const Json& c : list)
      if (c.is_string()) out.insert(to_upper(c.get<std::string>()));
  return out;
}

// Keys go through the same normalisation as player attributes, otherwise lookups by attribute name
// would miss. An entry without a number is dropped, which makes it absent, not zero.
std::unordered_map<std::string, double> weight_map(const Json& v) {
  std::unordered_map<std::string, double> out;
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it)
      if (auto w = number_or_value(it.value())) out[_attribute_name(it.key())] = *w;
  return out;
}

// An empty list gives no value instead of 0, so an eleven with nobody assigned makes its quality
// component unavailable and not terrible.
Opt mean(const std::vector<double>& xs) {
  if (xs.empty()) return std::nullopt;
  double s = 0;
  for (double x : xs) s += x;
  return s / static_cast<double>(xs.size());
}

// ---- the normalisation cache: (player id, content hash) -> immutable shared map ----
constexpr size_t kCacheLimit = 50000;
// The hash of the attributes is part of the key, so a player whose attributes change under the
// same id gets a new entry and not the old map.
struct CacheKey {
  std::string id;
  uint64_t hash;
  bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
  size_t operator()(const CacheKey& k) const { return std::hash<std::string>()(k.id) ^ (k.hash * 0x9E3779B97F4A7C15ULL); }
};
// Lookups take the mutex shared; inserting and clearing take it exclusively. Entries are shared
// pointers to const maps, so a map already handed out stays valid after the cache drops it.
struct NormCache {
  std::shared_mutex mutex;
  std::unordered_map<CacheKey, std::shared_ptr<const NormalizedAttributes>, CacheKeyHash> entries;
};
NormCache& norm_cache() {
  static NormCache cache;
  return cache;
}

// FNV-1a over the bytes of one field. The extra 0xff step ends the field, so "ab" followed by "c"
// hashes differently from "a" followed by "bc"; that byte does not occur in UTF-8 text.
void fnv(uint64_t& h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  h ^= 0xff;
  h *= 1099511628211ULL;
}

// Hashes each key and then its value, in iteration order. Attributes that are not an object hash
// by their type alone, because they all normalise to an empty map anyway.
uint64_t content_hash(const Json& attrs) {
  uint64_t h = 1469598103934665603ULL;
  if (!attrs.is_object()) {
    fnv(h, attrs.is_null() ? "null" : attrs.type_name());
    return h;
  }
  std::string text;
  for (auto it = attrs.begin(); it != attrs.end(); ++it) {
    fnv(h, it.key());
    text.clear();
    const Json& v = it.value();
    // The type goes in front of the text, so the number 12 and the string "12" give different
    // hashes.
    text.push_back(static_cast<char>('0' + static_cast<int>(v.type())));
    append_value_text(text, v);
    fnv(h, text);
  }
  return h;
}

}  // namespace

// Read by _role_maps when its caller passes no derivation, or a null one.
std::filesystem::path DERIVATION_PATH() {
  return paths::project_root() / "config" / "fm27_role_position_derivation.json";
}

// "First Touch" becomes "first_touch". Player attributes, profile groups and weight keys all pass
// through here, and lookups between them work only while they do. Blanks are replaced one for one,
// so two in a row give two underscores.
std::string _attribute_name(std::string_view name) {
  std::string s = casefold(name);
  for (char& c : s)
    if (c == ' ' || c == '\t') c = '_';
  return s;
}

// Looks the player up under a shared lock, builds the map with no lock held, then inserts it under
// an exclusive lock. The key is computed from the full attributes on each call, so a hit saves the
// parsing but not the hashing.
std::shared_ptr<const NormalizedAttributes> _normalized_attributes(const Json& player) {
  const Json& attrs = jget(player, "attributes");
  const CacheKey key{identity(player), content_hash(attrs)};
  NormCache& cache = norm_cache();
  {
    std::shared_lock lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  auto built = std::make_shared<NormalizedAttributes>();
  // Unusable values are left out, not set to a default. A role whose profile needs such an
  // attribute then has no fit for this player.
  if (attrs.is_object())
    for (auto it = attrs.begin(); it != attrs.end(); ++it)
      if (auto v = usable(it.value())) (*built)[_attribute_name(it.key())] = *v;
  std::shared_ptr<const NormalizedAttributes> entry = std::move(built);
  std::unique_lock lock(cache.mutex);
  // Another thread may have inserted the same key while this one was building. Returning its entry
  // keeps one shared map per key, and the copy built here is dropped.
  if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  // The cache is emptied as a whole when full, with no eviction by age: with 50000 entries
  // present, the next new key clears them and is then the only one.
  if (cache.entries.size() + 1 > kCacheLimit) cache.entries.clear();
  cache.entries.emplace(key, entry);
  return entry;
}

namespace testing {
size_t normalized_cache_size() {
  std::shared_lock lock(norm_cache().mutex);
  return norm_cache().entries.size();
}
void clear_normalized_cache() {
  std::unique_lock lock(norm_cache().mutex);
  norm_cache().entries.clear();
}
}  // namespace testing

// ---------------------------------------------------------------- derivation and the role map

std::optional<std::vector<std::string>> derived_positions(const Json& name, const Json& rules) {
  // A name that is not a string is treated like a blank one and finds no rule.
  const std::string text = name.is_string() ? casefold(strip(name.get<std::string>())) : std::string();
  // No value means that no rule applied. This differs from a matching rule with an empty position
  // list, and _role_maps words the role status by that difference.
  if (text.empty() || !rules.is_array()) return std::nullopt;
  auto codes = [](const Json& rule) {
    std::vector<std::string> out;
    const Json& p = jget(rule, "positions");
    if (p.is_array())
      for (const Json& c : p)
        if (c.is_string()) out.push_back(c.get<std::string>());
    return out;
  };
  // A rule with the exact name wins over any suffix rule, wherever it stands in the list.
  for (const Json& rule : rules)
    if (auto n = jstr(rule, "name"); n && casefold(*n) == text) return codes(rule);
  std::vector<std::pair<std::string, const Json*>> suffixes;
  for (const Json& rule : rules)
    if (auto s = jstr(rule, "suffix"); s && !s->empty()) suffixes.emplace_back(casefold(*s), &rule);
  // Longer suffixes are tried first, so "inverted wing back" meets "wing back" before "back". The
  // stable sort keeps the order of the rules among suffixes of equal length.
  std::stable_sort(suffixes.begin(), suffixes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [suffix, rule] : suffixes) {
    if (text == suffix) return codes(*rule);
    // The leading blank makes the suffix match whole words: "back" fits "wing back" but not
    // "fullback".
    const std::string tail = " " + suffix;
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
      return codes(*rule);
  }
  return std::nullopt;
}

namespace {
// Prepares a role for _fit by normalising the attribute names once, so e.profile has to be set
// before the call. A total missing from the weights leaves its field untouched, and _fit gives no
// value to a role that lacks either total.
void compile_profile(RoleMapEntry& e) {
  auto group = [](const Json& list) {
    std::vector<std::string> out;
    if (list.is_array())
      for (const Json& a : list) out.push_back(_attribute_name(a.is_string() ? a.get<std::string>() : value_text(a)));
    return out;
  };
  e.core = group(jget(*e.profile, "core"));
  e.supporting = group(jget(*e.profile, "supporting"));
  const Json& w = jget(*e.profile, "weights");
  if (auto c = jnum(w, "core_total")) e.core_total = c;
  if (auto s = jnum(w, "supporting_total")) e.supporting_total = s;
}
std::set<std::string> upper_set(const std::optional<std::vector<std::string>>& codes) {
  std::set<std::string> out;
  if (codes)
    for (const auto& c : *codes) out.insert(to_upper(c));
  return out;
}
}  // namespace

// Fills the map, keyed by id and phase as in "12:IP", in two passes. Role records with a matching
// profile come first; profile keys that no record covered follow. Each entry says in role_status
// where its positions came from.
RoleMap _role_maps(const Json& roles, const Json& profiles, const Json* derivation) {
  Json rules = Json::array();
  // A derivation that is given but has no rules array leaves the rules empty; it does not fall
  // back to the file.
  if (derivation && !derivation->is_null()) {
    if (const Json& r = jget(*derivation, "rules"); r.is_array()) rules = r;
  } else {
    const Json file = vantor_plan::_read(DERIVATION_PATH());
    if (const Json& r = jget(file, "rules"); r.is_array()) rules = r;
  }
  // Points into `profiles` without copying. When two profiles list the same key, the later one is
  // used.
  std::map<std::string, const Json*> by_key;
  if (profiles.is_array())
    for (const Json& p : profiles)
      if (const Json& keys = jget(p, "fm27_keys"); keys.is_array())
        for (const Json& k : keys) by_key[k.is_string() ? k.get<std::string>() : value_text(k)] = &p;
  RoleMap map;
  if (roles.is_array())
    for (const Json& r : roles) {
      const std::string phase = to_upper(jstr_or(r, "phase", ""));
      const std::string id = value_text(jget(r, "role_id"));
      if (phase != "IP" && phase != "OOP") continue;
      auto pit = by_key.find(id);
      if (pit == by_key.end()) continue;
      RoleMapEntry e;
      e.id = id;
      e.name = jstr(jget(r, "role_name"), "en");
      e.phase = phase;
      const Json& eligible = jget(r, "eligible_positions");
      // The user's mapping counts only with the matching status and a non-empty list. Otherwise
      // the positions are derived from the role's name.
      if (jstr_or(r, "eligible_positions_status", "") == "user_mapped" && eligible.is_array() && !eligible.empty()) {
        e.positions = upper_codes(eligible);
        e.role_status = "user_mapped";
      } else if (auto d = derived_positions(e.name ? Json(*e.name) : Json(), rules)) {
        e.positions = upper_set(d);
        e.role_status = "derived_native_role_name";
      } else {
        // A role without positions still enters the map. It is never offered to a slot that names
        // no role, but _fixed_role can find it by name for a slot that does.
        e.role_status = "unavailable";
      }
      // The entry owns a copy, so the map does not depend on the caller's profile JSON staying
      // alive.
      e.profile = std::make_shared<const Json>(*pit->second);
      compile_profile(e);
      map[id + ":" + phase] = std::move(e);
    }
  if (profiles.is_array())
    for (const Json& p : profiles) {
      const std::string phase = to_upper(jstr_or(p, "phase", ""));
      if (phase != "IP" && phase != "OOP") continue;
      Json name = jget(p, "fm27_name_en");
      if (name.is_null()) name = jget(p, "name_en");
      // Without a name there is nothing to derive positions from and nothing for a tactic's slot
      // to match.
      if (!truthy(name)) continue;
      const Json& keys = jget(p, "fm27_keys");
      if (!keys.is_array()) continue;
      for (const Json& k : keys) {
        const std::string id = k.is_string() ? k.get<std::string>() : value_text(k);
        const std::string key = id + ":" + phase;
        // Entries from role records take precedence over bare profile keys, and among profiles the
        // first to claim a key in this pass keeps it.
        if (map.count(key)) continue;
        RoleMapEntry e;
        e.id = id;
        e.name = name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::optional<std::string>(value_text(name));
        e.phase = phase;
        const auto d = derived_positions(name, rules);
        e.positions = upper_set(d);
        // Tests whether a rule matched, not whether it gave positions. With no match the role can
        // be scored only where a slot names it.
        e.role_status = d ? "profile_key_derived_native_role_name" : "profile_key_tactic_slot_only";
        e.profile = std::make_shared<const Json>(p);
        compile_profile(e);
        map[key] = std::move(e);
      }
    }
  return map;
}

// Finds the role of a phase by its folded name. If several share the name, the smallest id as text
// wins, so the choice does not hang on the order of the map. The result points into role_map, and
// null means no such role.
const RoleMapEntry* _fixed_role(const RoleMap& role_map, std::string_view phase, const Json& label) {
  const std::string key = role_name_key(label);
  const RoleMapEntry* best = nullptr;
  for (const auto& [k, e] : role_map) {
    if (e.phase != phase || !e.name) continue;
    const std::string& n = *e.name;
    if (n.empty() || casefold(n) != key) continue;
    if (!best || e.id < best->id) best = &e;
  }
  return best;
}

// ---------------------------------------------------------------- fits

FitSettings FitSettings::of(const Json& cfg) {
  // Reads the config once, so that the many fits do not go through JSON again. A familiarity class
  // without a number stays unset, and every player in that class then has no role fit.
  FitSettings s;
  const Json& fam = jget(cfg, "position_familiarity");
  s.natural = number_or_value(jget(fam, "natural"));
  s.accomplished = number_or_value(jget(fam, "accomplished"));
  s.other = number_or_value(jget(fam, "other"));
  const Json& ew = jget(cfg, "engine_attribute_weights");
  // An empty object counts as no engine weights at all: attributes weigh 1.0 and no engine
  // component is blended in.
  s.engine = ew.is_object() && !ew.empty();
  if (s.engine) {
    auto by_pos = [](const Json& v) {
      std::map<std::string, std::unordered_map<std::string, double>> out;
      if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) out[to_upper(it.key())] = weight_map(it.value());
      return out;
    };
    // Position keys are upper-cased here but looked up as given in engine_weight and
    // _engine_component, so callers must pass upper-case codes.
    s.by_position = by_pos(jget(ew, "profile_attribute_weights_by_position"));
    s.profile_weights = weight_map(jget(ew, "profile_attribute_weights"));
    s.universal = weight_map(jget(ew, "universal_attributes"));
    s.universal_by_position = by_pos(jget(ew, "universal_attributes_by_position"));
    // A missing share becomes 0, which makes _fit skip the engine component.
    s.share = number_or_value(jget(ew, "engine_component_share")).value_or(0.0);
  }
  return s;
}

namespace {
// Looks for the weight under the position first, then among the general profile weights, then
// settles on 1.0. A position table that lacks the attribute therefore falls through to the general
// weight.
double engine_weight(const std::string& attribute, std::string_view position, const FitSettings& s) {
  if (!s.engine) return 1.0;
  if (auto it = s.by_position.find(std::string(position)); it != s.by_position.end())
    if (auto jt = it->second.find(attribute); jt != it->second.end()) return jt->second;
  if (auto jt = s.profile_weights.find(attribute); jt != s.profile_weights.end()) return jt->second;
  return 1.0;
}
}  // namespace

// Weighted mean of the universal attributes on a 0 to 100 scale. Goalkeepers have none, and for
// them _fit keeps the plain profile value.
Opt _engine_component(const NormalizedAttributes& attrs, std::string_view position, const FitSettings& s) {
  if (position == "GK") return std::nullopt;
  // Works on a copy, in which the weights of the position replace the general ones of the same
  // name; they are not added together.
  std::unordered_map<std::string, double> weights = s.universal;
  if (auto it = s.universal_by_position.find(std::string(position)); it != s.universal_by_position.end())
    for (const auto& [k, w] : it->second) weights[k] = w;
  if (weights.empty()) return std::nullopt;
  double total = 0, weight_sum = 0;
  for (const auto& [k, w] : weights) {
    auto v = attrs.find(k);
    // One missing attribute makes the whole component unavailable, because a mean of the rest
    // would not compare with other players' values.
    if (v == attrs.end()) return std::nullopt;
    // Maps the attribute scale of 1 to 20 onto 0 to 100: 1 gives 0, 10.5 gives 50 and 20 gives
    // 100.
    total += w * (v->second - 1) / 19 * 100;
    weight_sum += w;
  }
  if (weight_sum == 0) return std::nullopt;
  return total / weight_sum;
}

// Combines the weighted means of the core and supporting attributes, then blends in the engine
// component. With totals 0.7 and 0.3, a core mean of 75 and a supporting mean of 50 give 52.5 + 15
// = 67.5. With a share of 0.2 and an engine component of 80, the result is 0.8 * 67.5 + 0.2 * 80 =
// 70. Familiarity is not part of it; _role_fit applies that.
Opt _fit(const NormalizedAttributes& attrs, const RoleMapEntry& role, std::string_view position,
         const FitSettings& s) {
  if (!role.profile || role.profile->is_null()) return std::nullopt;
  auto group = [&](const std::vector<std::string>& names) -> Opt {
    // An empty group has no mean, so a profile needs both core and supporting attributes to be
    // scored.
    if (names.empty()) return std::nullopt;
    double total = 0, weight_sum = 0;
    for (const std::string& n : names) {
      auto v = attrs.find(n);
      // A single missing attribute voids the group and with it the fit; nothing is averaged over
      // the remaining ones.
      if (v == attrs.end()) return std::nullopt;
      const double w = engine_weight(n, position, s);
      total += w * (v->second - 1) / 19 * 100;
      weight_sum += w;
    }
    if (weight_sum == 0) return std::nullopt;
    return total / weight_sum;
  };
  const Opt core = group(role.core);
  if (!core) return std::nullopt;
  const Opt supporting = group(role.supporting);
  if (!supporting || !role.core_total || !role.supporting_total) return std::nullopt;
  double fit = *role.core_total * *core + *role.supporting_total * *supporting;
  // When the engine component is unavailable the profile value stays whole; it is not scaled down
  // by the share.
  if (s.engine && s.share != 0)
    if (Opt comp = _engine_component(attrs, position, s)) fit = (1 - s.share) * fit + s.share * *comp;
  return fit;
}

// Natural is tested first, so it wins for a position found in both lists. A position in neither
// list gets the factor for `other`, not an absent value.
Opt _familiarity(const Json& player, std::string_view position, const FitSettings& s) {
  const std::string pos = to_upper(position);
  if (upper_codes(jget(player, "natural_positions")).count(pos)) return s.natural;
  if (upper_codes(jget(player, "accomplished_positions")).count(pos)) return s.accomplished;
  return s.other;
}

// Multiplies the fit by the familiarity factor: a fit of 70 at a factor of 0.9 gives 63. A factor
// of 0 gives a fit of 0, while an unset factor gives none.
Opt _role_fit(const Json& player, const RoleMapEntry& role, std::string_view position, const FitSettings& s) {
  const Opt factor = _familiarity(player, position, s);
  if (!factor) return std::nullopt;
  const Opt fit = _fit(*_normalized_attributes(player), role, position, s);
  if (!fit) return std::nullopt;
  return *fit * *factor;
}

// Parses the settings on each call; a loop over players or roles should build FitSettings once and
// use the overload above.
Opt _role_fit(const Json& player, const RoleMapEntry& role, std::string_view position, const Json& cfg) {
  return _role_fit(player, role, position, FitSettings::of(cfg));
}

// ---------------------------------------------------------------- succession

Json _succession(const std::vector<std::string>& positions, const Json& succession, const Json& cfg) {
  const Json& rules = jget(cfg, "succession");
  const Json& slots_in = jget(succession, "slots");
  Json out = Json::object();
  // Missing slots or rules are an ordinary case and give a null score with a reason. Once rules
  // are present, an incomplete set throws instead.
  if (!slots_in.is_array() || slots_in.empty() || !rules.is_object() || rules.empty()) {
    out["score"] = nullptr;
    out["reason"] = kNoSuccession;
    out["slots"] = Json::array();
    return out;
  }
  // Each rule must be a record with a `value`; a bare number reads as missing and raises KeyError
  // with the path of the setting.
  auto required = [&](const char* key) -> const Json& {
    const Json& v = record_inner(jget(rules, key));
    if (v.is_null()) throw KeyError(std::string("succession.") + key + ".value");
    return v;
  };
  const Json& readiness = required("readiness_scores");
  const Json& fallback = required("position_fallback");
  const Json& minimum_json = required("min_slot_coverage");
  if (!readiness.is_object() || !fallback.is_object() || !minimum_json.is_number())
    throw ValueError("orrel_formation_fit.json: malformed succession rules");
  const double minimum = minimum_json.get<double>();
  std::map<std::string, std::vector<double>> collected;
  for (const Json& s : slots_in) {
    // Several slots may share a position, so the scores are gathered in a list under each code.
    const std::string pos = to_upper(value_text(jget(s, "slot")));
    std::string word = jstr_or(s, "successor_readiness", "");
    // A missing readiness word counts as NONE. A word that the scores do not list also takes the
    // score of NONE, and 0 applies if that is missing too.
    if (word.empty()) word = "NONE";
    Opt score = number_or_value(jget(readiness, word));
    if (!score) score = number_or_value(jget(readiness, "NONE"));
    collected[pos].push_back(score.value_or(0.0));
  }
  Json rows = Json::array();
  std::vector<double> scores;
  for (size_t i = 0; i < positions.size(); ++i) {
    const std::string pos = to_upper(positions[i]);
    std::string source;
    std::string mapping = "unavailable";
    if (collected.count(pos)) {
      source = pos;
      // The fallback is one step: the substitute position must itself have data, and its own
      // fallback is not followed.
      mapping = "exact";
    } else if (auto fb = jstr(fallback, pos); fb && collected.count(to_upper(*fb))) {
      source = to_upper(*fb);
      mapping = "fallback";
    }
    Json row = Json::object();
    row["slot_number"] = i + 1;
    row["position"] = pos;
    row["source_position"] = source.empty() ? Json(nullptr) : Json(source);
    row["mapping"] = mapping;
    if (!source.empty()) {
      const auto& list = collected[source];
      // Where a position has several entries the lowest stands for all of them: with 75 and 25
      // collected for one code, every formation slot of that code scores 25.
      const double lowest = *std::min_element(list.begin(), list.end());
      row["score"] = lowest;
      scores.push_back(lowest);
    } else {
      row["score"] = nullptr;
    }
    rows.push_back(std::move(row));
  }
  // The share of formation slots with a score. The comparison uses the exact value and only the
  // text is rounded: 8 of 11 slots is 0.727, which fails a minimum of 0.75 and reads "73% of slots
  // (< 75%)".
  const double coverage = positions.empty() ? 0.0 : static_cast<double>(scores.size()) / positions.size();
  if (coverage < minimum) {
    out["score"] = nullptr;
    out["reason"] = "succession data for " + format_fixed(round_half_even(coverage * 100), 0) + "% of slots (< " +
                    format_fixed(round_half_even(minimum * 100), 0) + "%)";
    out["slots"] = std::move(rows);
    return out;
  }
  if (scores.empty()) {  // a minimum of 0 or less with nothing scored: nothing to average
    out["score"] = nullptr;
    out["reason"] = "no formation slot has a successor score";
    out["slots"] = std::move(rows);
    return out;
  }
  out["score"] = round_half_even(*mean(scores), 3);
  out["reason"] = nullptr;
  out["coverage"] = round_half_even(coverage, 3);
  out["slots"] = std::move(rows);
  out["basis"] = "current-gap readiness, not projected";
  out["source_type"] = "EXPERIMENTAL_INTERNAL";
  return out;
}

// ---------------------------------------------------------------- one formation

namespace {

// `rec` points into the caller's player array, which must stay alive and unchanged while the
// Context is in use.
struct Player {
  const Json* rec;
  std::string id;
  std::string name_text;
  std::shared_ptr<const NormalizedAttributes> attrs;
};

// The best role pair of one player in one slot; `pair` is the weight that the assignment
// maximises. A role pointer is null when the slot has no candidate roles in that phase, and `pair`
// is then the fit of the other phase alone. Both pointers lead into the RoleMap.
struct Edge {
  double pair = 0;
  Opt ip_fit, oop_fit;
  const RoleMapEntry* ip_role = nullptr;
  const RoleMapEntry* oop_role = nullptr;
};

// Holds references to the role map, config and succession data, so these must outlive it. `memo`
// is indexed like `players`: the squad has to be in its final order before the first fit is
// stored.
struct Context {
  const RoleMap& map;
  std::map<std::string, std::vector<const RoleMapEntry*>> by_phase;  // id text order
  FitSettings settings;
  const Json& cfg;
  const Json& succession;
  std::vector<Player> players;
  std::set<std::string> familiar;  // every natural or accomplished code of the squad
  // (player index, role key, position) -> fit
  std::vector<std::unordered_map<std::string, Opt>> memo;

  // Role fit from prepared attributes and settings, remembered per player under keys such as
  // "12:IP@DC". The value depends on no formation, so all formations of a call share it.
  // `position` must be upper-case, and as memo is written without a lock, one Context belongs to
  // one thread.
  Opt fit(size_t p, const RoleMapEntry& role, const std::string& position) {
    std::string key = role.id;
    key += ':';
    key += role.phase;
    key += '@';
    key += position;
    auto& m = memo[p];
    if (auto it = m.find(key); it != m.end()) return it->second;
    Opt v;
    if (Opt factor = _familiarity(*players[p].rec, position, settings))
      if (Opt f = _fit(*players[p].attrs, role, position, settings)) v = *f * *factor;
    // Absent results are stored as well, so a player lacking an attribute is not tried again for
    // the same role and position.
    m.emplace(std::move(key), v);
    return v;
  }
};

// An unfilled slot still gets its row, with nulls and the status text, because the weakest slot
// and the depth issue are picked from these rows by slot index.
Json fit_slot(size_t i, const std::string& position_text, const std::string& oop_text, const Player* starter,
              const Edge* edge) {
  Json s = Json::object();
  s["slot_number"] = i + 1;
  s["position"] = position_text;
  s["oop_position"] = oop_text;
  s["starter"] = starter ? jget(*starter->rec, "name") : Json(nullptr);
  // Copies the id as JSON and so keeps its type, unlike identity(), which makes text of it.
  s["player_id"] = starter ? jget(*starter->rec, "player_id").is_null() ? jget(*starter->rec, "uid")
                                                                         : jget(*starter->rec, "player_id")
                           : Json(nullptr);
  s["ip_role"] = edge && edge->ip_role && edge->ip_role->name ? Json(*edge->ip_role->name) : Json(nullptr);
  s["oop_role"] = edge && edge->oop_role && edge->oop_role->name ? Json(*edge->oop_role->name) : Json(nullptr);
  s["ip_fit"] = edge ? num(edge->ip_fit) : Json(nullptr);
  s["oop_fit"] = edge ? num(edge->oop_fit) : Json(nullptr);
  s["role_fit"] = edge ? Json(edge->pair) : Json(nullptr);
  s["status"] = edge ? "evaluated" : kNoPair;
  return s;
}

// Collects candidate roles per slot and phase, finds each player's best pair for each slot,
// assigns two elevens, and derives the components from the result. An unfilled slot lowers no
// quality mean; it shows in the status, the weakest slot and the depth issue.
Json evaluate_formation(Context& ctx, const Json& formation) {
  const Opt threshold = record_value(jget(ctx.cfg, "role_fit_min"));
  const Json& slots_in = jget(formation, "slots");
  // Returns a short record before the divisions by the number of slots further down.
  if (!slots_in.is_array() || slots_in.empty()) {
    Json r = Json::object();
    r["id"] = jget(formation, "id");
    r["name"] = jget(formation, "name");
    r["components"] = Json::object();
    r["score"] = nullptr;
    r["status"] = "unavailable";
    r["slots"] = Json::array();
    return r;
  }
  const size_t n = slots_in.size();
  const Json& oop_shape = jget(jget(formation, "oop_shape"), "slots");
  std::vector<std::string> ip_codes(n), oop_codes(n), position_text(n), oop_text(n);
  bool own_oop = false;
  Json unscorable = Json::array();
  std::vector<std::vector<const RoleMapEntry*>> ip_cands(n), oop_cands(n);
  for (size_t i = 0; i < n; ++i) {
    const Json& s = slots_in[i];
    const Json& pos = s.is_object() ? jget(s, "position") : s;
    position_text[i] = pos.is_null() ? std::string() : pos.is_string() ? pos.get<std::string>() : value_text(pos);
    ip_codes[i] = to_upper(position_text[i]);
    std::string oop;
    // The slot's own out-of-possession position comes first, then the entry of oop_shape at the
    // same index. An empty string counts as absent.
    if (s.is_object() && jget(s, "oop_position").is_string() && !s["oop_position"].get<std::string>().empty()) {
      oop = s["oop_position"].get<std::string>();
      own_oop = true;
      oop_text[i] = oop;
    } else if (oop_shape.is_array() && i < oop_shape.size() && oop_shape[i].is_string()) {
      oop = oop_shape[i].get<std::string>();
      oop_text[i] = oop;
    } else {
      // The in-possession code is used for the calculation, while the text shown still says that
      // the position is unavailable.
      oop = ip_codes[i];
      oop_text[i] = "unavailable";
    }
    oop_codes[i] = to_upper(oop);
    for (const char* phase : {"IP", "OOP"}) {
      const bool ip = std::string_view(phase) == "IP";
      auto& cands = ip ? ip_cands[i] : oop_cands[i];
      const std::string& code = ip ? ip_codes[i] : oop_codes[i];
      static const Json kNone;
      const Json& named = s.is_object() ? jget(s, ip ? "ip_role_name" : "oop_role_name") : kNone;
      // A slot that names a role is scored with that role alone, whatever positions the role is
      // eligible for. If the name is unknown the phase has no candidates here, and the role is
      // reported as unscorable.
      if (truthy(named)) {
        if (const RoleMapEntry* e = _fixed_role(ctx.map, phase, named)) {
          cands.push_back(e);
        } else {
          Json u = Json::object();
          u["slot_number"] = i + 1;
          u["phase"] = phase;
          u["role"] = named;
          u["reason"] = "no FM27 role with an attribute profile has this name";
          unscorable.push_back(std::move(u));
        }
      } else {
        for (const RoleMapEntry* e : ctx.by_phase[phase])
          if (e->positions.count(code)) cands.push_back(e);
      }
    }
  }

  // Edges and coverage.
  const size_t np = ctx.players.size();
  // Indexed by slot, then player. An empty entry means that the player has no complete role pair
  // there and cannot be assigned to the slot.
  std::vector<std::vector<std::optional<Edge>>> edges(n, std::vector<std::optional<Edge>>(np));
  std::vector<char> ip_covered(n, 0), oop_covered(n, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t p = 0; p < np; ++p) {
      std::vector<std::pair<const RoleMapEntry*, double>> ipf, oopf;
      for (const RoleMapEntry* e : ip_cands[i])
        if (Opt f = ctx.fit(p, *e, ip_codes[i])) ipf.emplace_back(e, *f);
      for (const RoleMapEntry* e : oop_cands[i])
        if (Opt f = ctx.fit(p, *e, oop_codes[i])) oopf.emplace_back(e, *f);
      // Coverage asks whether anyone in the squad reaches the threshold in this phase, not whether
      // the chosen starter does, so one player can cover several slots.
      if (threshold) {
        for (const auto& [e, f] : ipf)
          if (f >= *threshold) ip_covered[i] = 1;
        for (const auto& [e, f] : oopf)
          if (f >= *threshold) oop_covered[i] = 1;
      }
      std::optional<Edge> best;
      // Ranks by pair, then in-possession fit, then out-of-possession fit, and last by the larger
      // role id as text. The ids settle exact ties, so the order in which pairs are offered does
      // not matter. An absent fit compares as -1, below a fit of 0.
      auto better = [](const Edge& a, const Edge& b) {  // a beats b
        if (a.pair != b.pair) return a.pair > b.pair;
        const double ai = a.ip_fit.value_or(-1), bi = b.ip_fit.value_or(-1);
        if (ai != bi) return ai > bi;
        const double ao = a.oop_fit.value_or(-1), bo = b.oop_fit.value_or(-1);
        if (ao != bo) return ao > bo;
        const std::string aip = a.ip_role ? a.ip_role->id : "", bip = b.ip_role ? b.ip_role->id : "";
        if (aip != bip) return aip > bip;
        const std::string aop = a.oop_role ? a.oop_role->id : "", bop = b.oop_role ? b.oop_role->id : "";
        return aop > bop;
      };
      auto offer = [&](Edge e) {
        if (!best || better(e, *best)) best = e;
      };
      // Each combination of the two phases is tried and scored by its mean: 70 in possession and
      // 60 out of it give 65.
      for (const auto& [ie, ifit] : ipf)
        for (const auto& [oe, ofit] : oopf) offer(Edge{(ifit + ofit) / 2, ifit, ofit, ie, oe});
      // A single phase is enough only when the other has no candidate roles at all. If the other
      // phase has candidates but the player has no fit for them, he gets no edge.
      if (!best) {
        if (oop_cands[i].empty())
          for (const auto& [ie, ifit] : ipf) offer(Edge{ifit, ifit, std::nullopt, ie, nullptr});
        else if (ip_cands[i].empty())
          for (const auto& [oe, ofit] : oopf) offer(Edge{ofit, std::nullopt, ofit, nullptr, oe});
      }
      edges[i][p] = best;
    }
  }

  // Starting and second eleven.
  std::vector<size_t> slot_idx(n), player_idx(np);
  for (size_t i = 0; i < n; ++i) slot_idx[i] = i;
  for (size_t p = 0; p < np; ++p) player_idx[p] = p;
  // An empty weight tells the assignment that the pair is not possible, which is different from a
  // weight of 0.
  auto weight = [&](size_t i, size_t p) -> Opt {
    if (!edges[i][p]) return std::nullopt;
    return edges[i][p]->pair;
  };
  auto player_key = [&](size_t p) { return ctx.players[p].id; };
  std::vector<std::optional<size_t>> first(n), second(n);
  // The results are positions in the two lists passed in, so they are translated back to slot and
  // player indexes.
  for (const Assigned& a : maximum_weight_assignment(slot_idx, player_idx, weight, IdentityKey{}, player_key))
    first[slot_idx[a.slot]] = player_idx[a.candidate];
  std::vector<size_t> rest;
  {
    std::vector<char> used(np, 0);
    for (const auto& f : first)
      if (f) used[*f] = 1;
    // The second eleven draws only on players without a place in the first, so no one is counted
    // as his own backup.
    for (size_t p = 0; p < np; ++p)
      if (!used[p]) rest.push_back(p);
  }
  // Here `a.candidate` is a position in `rest`, not a player index.
  for (const Assigned& a : maximum_weight_assignment(slot_idx, rest, weight, IdentityKey{}, player_key))
    if (edges[slot_idx[a.slot]][rest[a.candidate]]) second[slot_idx[a.slot]] = rest[a.candidate];

  // Slots and components.
  Json fit_slots = Json::array();
  std::vector<double> xi_scores, backup_scores;
  int changes = 0, ip_required = 0, oop_required = 0, ip_cov = 0, oop_cov = 0, familiar_slots = 0, assigned = 0,
      backups = 0;
  std::set<std::string> role_ids;
  for (size_t i = 0; i < n; ++i) {
    const Edge* e = first[i] ? &*edges[i][*first[i]] : nullptr;
    fit_slots.push_back(fit_slot(i, position_text[i], oop_text[i], first[i] ? &ctx.players[*first[i]] : nullptr, e));
    if (e) {
      ++assigned;
      xi_scores.push_back(e->pair);
      if (e->ip_role) role_ids.insert(e->ip_role->id);
      if (e->oop_role) role_ids.insert(e->oop_role->id);
      // A change is counted only where both phases have a role and the ids differ; a slot with one
      // scorable phase adds none.
      if (e->ip_role && e->oop_role && e->ip_role->id != e->oop_role->id) ++changes;
    }
    if (second[i]) {
      ++backups;
      backup_scores.push_back(edges[i][*second[i]]->pair);
    }
    // A phase without candidate roles leaves both sides of the ratio: with 10 of 11 slots scorable
    // and 8 covered, the coverage is 80%, not 73%.
    if (!ip_cands[i].empty()) {
      ++ip_required;
      ip_cov += ip_covered[i];
    }
    if (!oop_cands[i].empty()) {
      ++oop_required;
      oop_cov += oop_covered[i];
    }
    // Looks at the whole squad, not the eleven. One player who knows several positions can make
    // all of their slots familiar.
    if (ctx.familiar.count(ip_codes[i])) ++familiar_slots;
  }
  std::map<std::string, Opt> comp;
  comp["POSITION_COVERAGE"] = 100.0 * familiar_slots / static_cast<double>(n);
  // Without a configured threshold the coverage components stay absent, since a 0 would read as no
  // coverage.
  if (threshold) {
    if (ip_required + oop_required > 0) comp["ROLE_COVERAGE"] = 100.0 * (ip_cov + oop_cov) / (ip_required + oop_required);
    if (ip_required > 0) comp["IP_ROLE_COVERAGE"] = 100.0 * ip_cov / ip_required;
    if (oop_required > 0) comp["OOP_ROLE_COVERAGE"] = 100.0 * oop_cov / oop_required;
  }
  comp["FIRST_XI_QUALITY"] = mean(xi_scores);
  comp["BACKUP_QUALITY"] = mean(backup_scores);
  Json succession_detail = _succession(ip_codes, ctx.succession, ctx.cfg);
  comp["SUCCESSION"] = jnum(succession_detail, "score");
  const Opt penalty = record_value(jget(ctx.cfg, "complexity_penalty_per_role_change"));
  // With a penalty of 5, four role changes give 80; the floor of 0 catches large penalties.
  if (penalty && assigned > 0) comp["TACTICAL_COMPLEXITY"] = std::max(0.0, 100 - changes * *penalty);
  // 100 minus the population standard deviation of the starters' fits: 60 and 80 have a mean of 70
  // and a deviation of 10, which gives 90. It measures evenness, so an evenly weak eleven also
  // scores high.
  if (!xi_scores.empty()) {
    const double m = *mean(xi_scores);
    double var = 0;
    for (double x : xi_scores) var += (x - m) * (x - m);
    comp["SQUAD_BALANCE"] = std::max(0.0, 100 - std::sqrt(var / static_cast<double>(xi_scores.size())));
  }

  const Json& weights = jget(ctx.cfg, "component_weights");
  double total = 0, weight_sum = 0;
  bool any = false;
  Json weights_out = Json::object();
  if (weights.is_object())
    for (auto it = weights.begin(); it != weights.end(); ++it) weights_out[it.key()] = num(record_value(it.value()));
  Json components = Json::object(), status = Json::object();
  Json strengths = Json::array();
  for (const char* key : kComponents) {
    const Opt v = comp[key];
    components[key] = rounded(v);
    if (v) {
      status[key] = "evaluated";
      if (*v >= 70) strengths.push_back(key);
      // Only components with both a value and a weight enter, and dividing by their weight sum
      // rescales the rest. With 80 at weight 0.3 and 60 at weight 0.1 and nothing else available,
      // the score is (24 + 6) / 0.4 = 75.
      if (Opt w = record_value(jget(weights, key))) {
        total += *v * *w;
        weight_sum += *w;
        any = true;
      }
    } else if (std::string_view(key) == "SUCCESSION") {
      status[key] = "unavailable: " + jstr_or(succession_detail, "reason", "");
    } else if (std::string_view(key) == "TACTICAL_COMPLEXITY" || std::string_view(key) == "SQUAD_BALANCE") {
      status[key] = kInsufficient;
    } else {
      status[key] = kNoPair;
    }
  }
  Opt score;
  // Weights that add up to 0 give no score instead of a division by zero.
  if (any && weight_sum != 0) score = total / weight_sum;

  // Weakest slot and depth issue.
  size_t weakest = 0;
  // An unfilled slot is weaker than any filled one, and the first of several is kept. Among filled
  // slots the lowest pair fit wins, with ties going to the earlier slot.
  for (size_t i = 1; i < n; ++i) {
    const bool hi = first[i].has_value(), hw = first[weakest].has_value();
    if (hi != hw) {
      if (!hi) weakest = i;
      continue;
    }
    if (hi && edges[i][*first[i]]->pair < edges[weakest][*first[weakest]]->pair) weakest = i;
  }
  Json depth_issue = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const Opt backup = second[i] ? Opt(edges[i][*second[i]]->pair) : std::nullopt;
    // Reports the first slot in formation order that fails, not the worst one. Without a threshold
    // only a missing backup counts.
    if (!backup || (threshold && *backup < *threshold)) {
      depth_issue = fit_slots[i];
      // A copy of the starter's row, to which the backup's fit and the reason are added.
      depth_issue["backup_fit"] = num(backup);
      depth_issue["reason"] = "No second XI player has a complete mapped IP/OOP role pair at or above role_fit_min.";
      break;
    }
  }
  std::string shape_status;
  if (oop_shape.is_array() && !oop_shape.empty())
    shape_status = jstr_or(jget(formation, "oop_shape"), "source", "");
  else if (own_oop)
    shape_status = "Current tactic IP and OOP positions read from the save export.";
  else
    shape_status = "OOP positions unavailable; no position proxy applied.";

  const std::string why = std::to_string(assigned) + " of " + std::to_string(n) +
                          " slots have a unique XI assignment; " + std::to_string(backups) +
                          " slots have a distinct second-XI player with a complete mapped role pair. The component "
                          "deltas show the personnel-fit trade-offs; this is not tactical advice.";
  Json r = Json::object();
  r["id"] = jget(formation, "id");
  r["name"] = jget(formation, "name");
  r["status"] = "template";
  r["score"] = rounded(score);
  r["score_status"] = score ? "experimental" : "unavailable";
  r["components"] = std::move(components);
  r["component_status"] = std::move(status);
  r["succession_detail"] = std::move(succession_detail);
  r["component_weights"] = std::move(weights_out);
  // Left empty here; rank_formation_fit fills it for the current tactic when there is a scored
  // formation to compare with.
  r["component_deltas"] = Json::object();
  // Copied before fit_slots is moved into the record below; after that move the rows can no longer
  // be read from it.
  r["weakest_slot"] = fit_slots[weakest];
  r["depth_issue"] = std::move(depth_issue);
  r["shape_status"] = shape_status;
  r["slots"] = std::move(fit_slots);
  r["unique_role_count"] = role_ids.size();
  r["unscorable_roles"] = std::move(unscorable);
  r["role_coverage_basis"] = "per slot and phase; unscorable roles left out";
  r["coverage_threshold"] = num(threshold);
  Json complexity = Json::object();
  complexity["changes"] = changes;
  complexity["score"] = num(comp["TACTICAL_COMPLEXITY"]);
  complexity["status"] = "experimental";
  r["complexity"] = std::move(complexity);
  r["future_risk"] = "unavailable: numeric three-year projection not present in the available realism-mode inputs";
  r["strengths"] = std::move(strengths);
  r["why_it_fits"] = why;
  Json ex = Json::object();
  ex["what"] = "Deterministic squad and role-pair fit";
  ex["why"] = why;
  ex["evidence"] = {"user-mapped eligible positions", "ROLE_ATTRIBUTE_PROFILE formula",
                    "saved player attributes and familiarity"};
  ex["confidence"] = "low: weights and threshold are EXPERIMENTAL_INTERNAL";
  ex["risk"] = "Missing role mappings or attributes reduce coverage; unavailable components are not imputed.";
  ex["next_step"] = "VANTOR assesses whether a selected tactic works in matches.";
  r["explanation"] = std::move(ex);
  return r;
}

// Takes the first non-empty code and ignores the others, so a slot with several codes is evaluated
// at one position. Empty text means none was found.
std::string first_code(const Json& codes) {
  if (codes.is_array())
    for (const Json& c : codes)
      if (auto code = jstr(c, "code"); code && !code->empty()) return *code;
  return {};
}

// A `category` already present in the row would overwrite the one given here, since the row is
// copied afterwards.
Json with_category(const char* category, const Json& row) {
  Json out = Json::object();
  out["category"] = category;
  for (auto it = row.begin(); it != row.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Keeps the place of a missing formation, so that top_three has its three entries whatever was
// found.
Json placeholder(const char* category, const char* status) {
  Json out = Json::object();
  out["category"] = category;
  out["status"] = status;
  return out;
}

}  // namespace

// Evaluates all formations, sorts them, then compares the current tactic with the best. Null
// pointers for roles or profiles select the built-in knowledge records, while a null succession
// makes that component unavailable.
Json rank_formation_fit(const Json& players, const Json& formations, const Json& current_tactic, const Json& cfg,
                        const Json* roles, const Json* profiles, const Json* succession_arg) {
  static const Json kNull;
  const Json& succession = succession_arg ? *succession_arg : kNull;
  const RoleMap map = _role_maps(roles ? *roles : knowledge::role_records(),
                                 profiles ? *profiles : knowledge::role_attribute_profile());
  Context ctx{map, {}, FitSettings::of(cfg), cfg, succession, {}, {}, {}};
  {
    std::vector<const RoleMapEntry*> all;
    for (const auto& [k, e] : map) all.push_back(&e);
    // Gives the candidate roles an order by id text that does not depend on how the map iterates.
    std::stable_sort(all.begin(), all.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    for (const RoleMapEntry* e : all) ctx.by_phase[e->phase].push_back(e);
  }
  if (players.is_array())
    for (const Json& p : players) {
      ctx.players.push_back({&p, identity(p), {}, _normalized_attributes(p)});
      for (const auto& c : upper_codes(jget(p, "natural_positions"))) ctx.familiar.insert(c);
      for (const auto& c : upper_codes(jget(p, "accomplished_positions"))) ctx.familiar.insert(c);
    }
  // Must come before memo is sized and any fit is computed, as both go by index. Ids compare as
  // text, so "10" precedes "9".
  std::stable_sort(ctx.players.begin(), ctx.players.end(), [](const Player& a, const Player& b) { return a.id < b.id; });
  ctx.memo.resize(ctx.players.size());

  std::vector<Json> results;
  if (formations.is_array())
    for (const Json& f : formations) results.push_back(evaluate_formation(ctx, f));
  // Formations with a score come first, the higher score ahead, and the id as text breaks ties.
  // The scores compared are the ones rounded to three digits, so differences beyond that count as
  // ties.
  std::stable_sort(results.begin(), results.end(), [](const Json& a, const Json& b) {
    const Opt sa = jnum(a, "score"), sb = jnum(b, "score");
    if (sa.has_value() != sb.has_value()) return sa.has_value();
    if (sa && *sa != *sb) return *sa > *sb;
    return value_text(jget(a, "id")) < value_text(jget(b, "id"));
  });
  for (size_t i = 0; i < results.size(); ++i) results[i]["rank"] = i + 1;
  const Json* best = nullptr;
  const Json* alternative = nullptr;
  for (const Json& r : results)
    if (jnum(r, "score")) {
      // Only scored formations qualify. These pointers lead into `results`, which must not grow or
      // be reordered from here on.
      if (!best) best = &r;
      else if (!alternative) alternative = &r;
    }

  Json current = nullptr;
  // The saved tactic is turned into a formation and scored in the same way, but it gets no rank
  // and cannot become the best or the alternative.
  if (current_tactic.is_object()) {
    Json f = Json::object();
    f["id"] = "current_tactic";
    f["name"] = jget(current_tactic, "name");
    Json slots = Json::array();
    if (const Json& saved = jget(current_tactic, "slots"); saved.is_array())
      for (const Json& s : saved) {
        Json slot = Json::object();
        slot["position"] = first_code(jget(s, "in_possession_position_codes"));
        const std::string oop = first_code(jget(s, "out_of_possession_position_codes"));
        // A null makes evaluate_formation use the in-possession position and mark the
        // out-of-possession one as unavailable.
        slot["oop_position"] = oop.empty() ? Json(nullptr) : Json(oop);
        // The saved role names restrict each slot to the roles that the tactic really uses.
        slot["ip_role_name"] = jget(s, "ip_role_name");
        slot["oop_role_name"] = jget(s, "oop_role_name");
        slots.push_back(std::move(slot));
      }
    f["slots"] = std::move(slots);
    current = evaluate_formation(ctx, f);
    current["is_current_tactic"] = true;
    if (jnum(current, "score") && best) {
      Json deltas = Json::object();
      for (const char* key : kComponents) {
        // Current minus best, so a negative number means that the tactic is behind: 62.5 against
        // 70 gives -7.5. A component missing on either side gives null.
        const Opt a = jnum(jget(current, "components"), key), b = jnum(jget(*best, "components"), key);
        deltas[key] = a && b ? Json(round_half_even(*a - *b, 3)) : Json(nullptr);
      }
      current["component_deltas"] = std::move(deltas);
    }
  }

  const Json* development = nullptr;
  // Picks the highest succession component, with ties going to the better ranked formation. A
  // score of 0 ranks level with a missing one at -1, and the start value of -2 lies below both.
  double dev_value = -2;
  for (const Json& r : results) {
    const Opt s = jnum(jget(r, "components"), "SUCCESSION");
    const double v = s && *s != 0 ? *s : -1;
    if (!development || v > dev_value) {
      development = &r;
      dev_value = v;
    }
  }
  // Without any succession value in the winner there is no development option, and the placeholder
  // is shown instead.
  if (development && !jnum(jget(*development, "components"), "SUCCESSION")) development = nullptr;

  Json out = Json::object();
  out["status"] = "experimental";
  out["label"] = "Squad structure personnel fit; VANTOR evaluates tactical performance.";
  Json ranked = Json::array();
  // Copied, not moved, because best, alternative and development still point into `results` and
  // are read below.
  for (const Json& r : results) ranked.push_back(r);
  // The current tactic goes last, without a rank, and has to be copied here before it is moved
  // into the output.
  if (!current.is_null()) ranked.push_back(current);
  Json top = Json::array();
  top.push_back(best ? with_category("BEST NATURAL FIT", *best) : placeholder("BEST NATURAL FIT", "unavailable"));
  top.push_back(alternative ? with_category("BEST ALTERNATIVE", *alternative)
                            : placeholder("BEST ALTERNATIVE", "unavailable"));
  top.push_back(development ? with_category("DEVELOPMENT OPTION", *development)
                            : placeholder("DEVELOPMENT OPTION", "unavailable: succession projection not supplied"));
  Json framework = Json::object();
  framework["formation"] = best ? jget(*best, "name") : Json(nullptr);
  framework["slots"] = best ? jget(*best, "slots") : Json::array();
  framework["known_weaknesses"] = best ? jget(*best, "weakest_slot") : Json(nullptr);
  framework["authority"] = "context for VANTOR only; not a final tactic";
  Json gaps = Json::array();
  gaps.push_back("Role attribute profiles are community-derived experimental inputs; no FM27 formula is available.");
  gaps.push_back(
      "Role eligibility: user_mapped positions, else derived from the FM27 native role name's position noun "
      "(config/fm27_role_position_derivation.json); a saved tactic's roles are scored at their own slots.");
  // The note follows from whether succession slots were supplied, not from whether any formation
  // reached the minimum coverage.
  const Json& succ_slots = jget(succession, "slots");
  if (succ_slots.is_array() && !succ_slots.empty())
    gaps.push_back(
        "SUCCESSION is the mean readiness of each slot's best current successor from succession.json (ordinal "
        "current-gap readiness mapped to equal steps; not a three-year projection).");
  else
    gaps.push_back(
        "succession.json unavailable: the SUCCESSION component and DEVELOPMENT OPTION stay unavailable rather than "
        "invented.");
  out["ranked_formations"] = std::move(ranked);
  out["current_tactic"] = std::move(current);
  out["top_three"] = std::move(top);
  out["suggested_framework"] = std::move(framework);
  out["data_gaps"] = std::move(gaps);
  return out;
}

}  // namespace fmk::squad
