/*
 * Maps free-form role names onto named role families and reads the configuration that judges role
 * fit. A name is first reduced to a comparable key, then searched for the keywords of one family
 * in a fixed table. Limits per family are validated by family_limit, while _vt_fit_cfg merges two
 * files under the install root into one record on each call.
 */
#include "fm_kestry/opposition/vantor_plan_base.hpp"

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::vantor_plan {

// Families may overlap: the key "inside outlet" contains "outlet" and "inside", so it belongs to
// both outlet and inverting.
const std::vector<RoleFamily>& ROLE_FAMILIES() {
  static const std::vector<RoleFamily> kFamilies = {
      {"outlet", {"outlet"}},
      {"pressing", {"pressing"}},
      {"screening_holding", {"screening", "holding"}},
      {"tracking", {"tracking"}},
      {"dropping", {"dropping"}},
      {"wide_covering", {"wide covering"}},
      {"stopping_cb", {"stopping"}},
      {"covering_cb", {"covering centre-back", "covering wide centre-back"}},
      {"inverting", {"inside", "inverted", "inside outlet"}},
  };
  return kFamilies;
}

Json _read(const std::filesystem::path& path, const Json& fallback) { return load_json_file_or(path, fallback); }

Json _read(const std::filesystem::path& path) { return _read(path, Json()); }

std::string role_name_key(std::string_view text) {
  // The group must close at the end of the text and hold no inner parentheses: "Libero (Covering)
  // " gives "covering", while "A (b (c))" does not match and is kept whole.
  static const Regex kTrailing(R"(\(([^()]*)\)\s*$)");
  std::string s = strip(text);
  if (auto m = kTrailing.search(s); m && m->groups.size() > 1 && m->groups[1]) s = *m->groups[1];
  return casefold(strip(s));
}

std::string role_name_key(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return role_name_key(std::string_view(value.get_ref<const std::string&>()));
  return role_name_key(std::string_view(value_text(value)));
}

bool _family(const Json& name, std::string_view family) {
  for (const RoleFamily& f : ROLE_FAMILIES()) {
    if (f.key != family) continue;
    const std::string key = role_name_key(name);
    for (std::string_view word : f.keywords)
      if (key.find(word) != std::string::npos) return true;
    return false;
  }
  // Reached only when no row has this key; a known family without a matching keyword has already
  // returned false.
  throw KeyError(std::string(family));
}

std::optional<int64_t> family_limit(const Json& value, std::string_view family) {
  const Json& v = unwrap_value(value);
  if (v.is_null()) return std::nullopt;
  return config_whole(v, paths::project_root() / "config" / "vantor_engine_rules.json",
                      "role_balance.max_per_family." + std::string(family), 0, 99);
}

Json _vt_fit_cfg() {
  const std::filesystem::path config = paths::project_root() / "config";
  Json cfg = _read(config / "orrel_formation_fit.json", Json::object());
  if (!cfg.is_object()) cfg = Json::object();
  const Json rules = _read(config / "vantor_engine_rules.json", Json::object());
  const Json& weights = jget(rules, "engine_attribute_weights");
  // An absent or empty record leaves the weights of the fit file in place; a non-empty one
  // replaces them whole, not key by key.
  if (weights.is_object() && !weights.empty()) cfg["engine_attribute_weights"] = weights;
  return cfg;
}

}  // namespace fmk::vantor_plan
