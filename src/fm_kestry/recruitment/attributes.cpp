/*
 * Rates a player row against role profiles read from JSON and joins that rating with a performance
 * score. score_attributes picks one in-possession profile through profile_for, then scores the
 * out-of-possession profiles of the same position group and keeps the best. attribute_fields makes
 * the same selection but collects the row keys instead of values, so a change to the selection
 * belongs in both. The functions share no state; the caller passes in the profiles and the row.
 */
#include "fm_kestry/recruitment/attributes.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"

namespace fmk::recruitment {

namespace {

const char* const kNoProfile = "no profile in ROLE_ATTRIBUTE_PROFILE v1";

// Either score is set and reason is null, or score is empty and reason says why. required stays
// null when the profile has no core list.
struct ProfileScore {
  std::optional<double> score;
  Json reason;
  Json contributions = Json::object();
  Json required;
};

ProfileScore score_profile(const Json& row, const Json* profile) {
  ProfileScore out;
  const Json& core = profile ? jget(*profile, "core") : Json();
  if (!profile || !core.is_array() || core.empty()) {
    out.reason = kNoProfile;
    return out;
  }
  // A supporting member that is not a list counts as no supporting attributes.
  const Json& supporting = jget(*profile, "supporting");
  const size_t n_core = core.size();
  const size_t n_sup = supporting.is_array() ? supporting.size() : 0;
  out.required = static_cast<int64_t>(n_core + n_sup);
  const Json& weights = jget(*profile, "weights");
  // The local variable core does not hide the namespace here, because name lookup before ::
  // ignores variables. The two totals are used as given and are not scaled to sum to 1.
  const double core_total = core::numeric(jget(weights, "core_total")).value_or(0.75);
  const double sup_total = core::numeric(jget(weights, "supporting_total")).value_or(0.25);
  double core_sum = 0, sup_sum = 0;
  auto group = [&](const Json& names, size_t count, double total, double& sum) {
    for (const Json& n : names) {
      const std::string name = n.is_string() ? n.get<std::string>() : value_text(n);
      const auto v = core::numeric(jget(row, attribute_key(name)));
      // One missing attribute ends the scoring: the score stays empty, while the contributions
      // entered before the gap remain.
      if (!v) {
        out.reason = "missing listed attribute: " + name;
        return false;
      }
      // Values from 1 to 20 are stretched to 0 to 100: 1 becomes 0, 10.5 becomes 50 and 20 becomes
      // 100. Anything outside that range is taken as it stands, so 64 stays 64.
      const double scaled = *v >= 1 && *v <= 20 ? (*v - 1) / 19.0 * 100.0 : *v;
      sum += scaled;
      // With a core total of 0.75 and four core attributes, a 20 contributes 100 * 0.75 / 4 =
      // 18.75 points.
      out.contributions[name] = scaled * total / static_cast<double>(count);
    }
    return true;
  };
  if (!group(core, n_core, core_total, core_sum)) return out;
  if (n_sup && !group(supporting, n_sup, sup_total, sup_sum)) return out;
  const double core_mean = core_sum / static_cast<double>(n_core);
  // Without supporting attributes the core mean is the score itself, which also avoids dividing by
  // zero. With both, means of 80 and 60 at 0.75 and 0.25 give 75.
  out.score = n_sup ? core_total * core_mean + sup_total * (sup_sum / static_cast<double>(n_sup)) : core_mean;
  return out;
}

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(); }

}  // namespace

std::string attribute_key(std::string_view display_name) {
  std::string key = casefold(display_name);
  for (char& c : key)
    if (c == ' ') c = '_';
  return key;
}

// The result points at an element inside the caller's profiles, so it must not outlive them.
const Json* profile_for(const Json& profiles, std::string_view phase, const Json* role_key) {
  const Json& roles = jget(profiles, "roles");
  if (!roles.is_array()) return nullptr;
  for (const Json& p : roles) {
    if (jstr_or(p, "phase", "") != phase) continue;
    if (!role_key) return &p;
    const Json& keys = jget(p, "fm27_keys");
    if (keys.is_array())
      for (const Json& k : keys)
        if (k == *role_key) return &p;
  }
  return nullptr;
}

Json score_attributes(const Json& row, const Json& profiles, const Json* role_key) {
  const Json* ip = profile_for(profiles, "IP", role_key);
  const ProfileScore ip_score = score_profile(row, ip);
  // Without an in-possession profile the group is null, and only out-of-possession profiles whose
  // group compares equal to null are considered.
  const Json group = ip ? jget(*ip, "position_group") : Json();
  const ProfileScore* best = nullptr;
  const Json* best_profile = nullptr;
  std::vector<std::pair<ProfileScore, const Json*>> oop;
  const Json& roles = jget(profiles, "roles");
  if (roles.is_array())
    for (const Json& p : roles) {
      if (jstr_or(p, "phase", "") != "OOP") continue;
      if (jget(p, "position_group") != group) continue;
      ProfileScore s = score_profile(row, &p);
      // A profile with a missing attribute drops out here, so it cannot blank the fit while
      // another profile of the group still scores.
      if (s.score) oop.emplace_back(std::move(s), &p);
    }
  // Pointers into the vector are taken only now that it has stopped growing, since a reallocation
  // would leave them dangling. The strict comparison lets the earlier profile win a tie.
  for (const auto& [s, p] : oop)
    if (!best || *s.score > *best->score) {
      best = &s;
      best_profile = p;
    }
  Json out = Json::object();
  out["ip_attribute_score"] = opt(ip_score.score);
  out["ip_attribute_reason"] = ip_score.reason;
  out["ip_attribute_contributions"] = ip_score.contributions;
  out["oop_fit"] = best ? Json(*best->score) : Json();
  out["oop_attribute_contributions"] = best ? best->contributions : Json::object();
  out["oop_role_name"] = best_profile ? jget(*best_profile, "name_en") : Json();
  out["ip_attribute_required"] = ip_score.required;
  out["oop_attribute_required"] = best ? Json(static_cast<int64_t>(best->contributions.size())) : Json();
  out["fm27_modifier"] = nullptr;
  out["fm27_modifier_status"] = "off; coefficients unavailable";
  return out;
}

namespace {

// Calls `see` with the key of every listed attribute of the profile.
template <class See>
void profile_keys(const Json& profile, See see) {
  for (const char* side : {"core", "supporting"})
    if (const Json& names = jget(profile, side); names.is_array())
      for (const Json& n : names) see(attribute_key(n.is_string() ? n.get<std::string>() : value_text(n)));
}

}  // namespace

// A key listed by several of the profiles appears several times here; all_attribute_fields returns
// a set and so holds it once.
std::vector<std::string> attribute_fields(const Json& profiles, const Json* role_key) {
  std::vector<std::string> out;
  auto see = [&out](std::string key) { out.push_back(std::move(key)); };
  const Json* ip = profile_for(profiles, "IP", role_key);
  if (ip) profile_keys(*ip, see);
  const Json group = ip ? jget(*ip, "position_group") : Json();
  if (const Json& roles = jget(profiles, "roles"); roles.is_array())
    for (const Json& p : roles)
      if (jstr_or(p, "phase", "") == "OOP" && jget(p, "position_group") == group) profile_keys(p, see);
  return out;
}

std::set<std::string> all_attribute_fields(const Json& profiles) {
  std::set<std::string> out;
  if (const Json& roles = jget(profiles, "roles"); roles.is_array())
    for (const Json& p : roles) profile_keys(p, [&out](std::string k) { out.insert(std::move(k)); });
  return out;
}

// The attribute score is checked first, so when both are missing the reason names that one. The
// weights are not normalised: 80 and 60 give 70 at 0.5 each, but 140 at 1 each.
std::pair<std::optional<double>, std::optional<std::string>> player_quality(std::optional<double> attribute,
                                                                            std::optional<double> performance,
                                                                            const Json& weights) {
  if (!attribute) return {std::nullopt, "missing attribute_score"};
  if (!performance) return {std::nullopt, "missing performance_score"};
  const double wa = core::numeric(unwrap_value(jget(weights, "attribute"))).value_or(0.5);
  const double wp = core::numeric(unwrap_value(jget(weights, "performance"))).value_or(0.5);
  return {*attribute * wa + *performance * wp, std::nullopt};
}

}  // namespace fmk::recruitment
