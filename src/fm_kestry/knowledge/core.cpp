/*
 * Loads the JSON config and knowledge files below the project root and answers role lookups from
 * them. Each file is parsed on first use into a process-wide cache, and the accessors hand out
 * references or pointers into the cached documents, so callers share them and must not free them.
 * Role records get a second cache, an index by id that points into the parsed list. Role
 * resolution turns free text into one profile: alias first, then folded name matching, then the
 * position filter, and a ValueError listing the valid choices unless exactly one role is left.
 */
#include "fm_kestry/knowledge/core.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::knowledge {

namespace fs = std::filesystem;

namespace {

// Documents are never evicted, so a reference handed out stays valid; two threads that miss
// together may both parse, and the first insertion wins.
class ParseCache {
 public:
  const Json& get(const fs::path& path) {
    const std::string key = path.string();
    {
      std::shared_lock lock(mu_);
      if (auto it = docs_.find(key); it != docs_.end()) return *it->second;
    }
    // Parsing runs with no lock held, so a slow file doesn't block readers of other documents. If
    // it throws, nothing has been inserted and the next call tries the file again.
    auto doc = std::make_unique<const Json>(load_json_file(path));
    std::unique_lock lock(mu_);
    auto [it, inserted] = docs_.try_emplace(key, std::move(doc));
    return *it->second;
  }

 private:
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<const Json>> docs_;
};

ParseCache& parse_cache() {
  static ParseCache cache;
  return cache;
}

// A single static instance, so its address is stable and can serve as a key in the role index just
// like a real list.
const Json& empty_list() {
  static const Json empty = Json::array();
  return empty;
}

const Json& roles_list(const Json& doc) {
  const Json* roles = jfind(doc, "roles");
  return roles && roles->is_array() ? *roles : empty_list();
}

const Json& knowledge_roles_document() {
  return parse_cache().get(paths::project_root() / "knowledge" / "fm27_core" / "roles.json");
}

// role_id text -> records in catalogue order, built once per parsed catalogue.
using RoleIndex = std::unordered_map<std::string, std::vector<const Json*>>;

// Indexes are keyed by the address of the list and hold pointers to its records, so `roles` must
// live as long as the process. Cached documents and the static empty list do; a temporary would
// leave dangling pointers behind.
const RoleIndex& role_index(const Json& roles) {
  static std::shared_mutex mu;
  static std::unordered_map<const Json*, std::unique_ptr<const RoleIndex>> indexes;
  {
    std::shared_lock lock(mu);
    if (auto it = indexes.find(&roles); it != indexes.end()) return *it->second;
  }
  auto index = std::make_unique<RoleIndex>();
  for (const Json& record : roles) {
    const Json* id = jfind(record, "role_id");
    // Records without a role_id are left out of the index, so no id lookup can find them.
    if (id) (*index)[value_text(*id)].push_back(&record);
  }
  std::unique_lock lock(mu);
  auto [it, inserted] = indexes.try_emplace(&roles, std::move(index));
  return *it->second;
}

// Python's `str(x or "")`: missing and empty values give the empty text.
std::string text_or_empty(const Json& obj, std::string_view key) {
  const Json* v = jfind(obj, key);
  return v && truthy(*v) ? value_text(*v) : std::string();
}

// Keeps only ASCII letters and digits after case folding, so spelling variants compare equal:
// "Ball-Winner" and "ball winner" both become "ballwinner".
std::string fold_role(std::string_view s) {
  std::string folded = casefold(s);
  std::string out;
  for (char c : folded)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

const Json* alias_map() {
  const Json* aliases = jfind(load_config("kestry_role_aliases.json"), "aliases");
  return aliases && aliases->is_object() ? aliases : nullptr;
}

// Follows the profile's group to that group's positions list; a missing or wrongly typed link on
// the way means not eligible. The comparison is case-sensitive, and the resolver passes the
// position in upper case, so the config must list positions in upper case too.
bool eligible(const Json& profile, const Json* groups, const std::string& position) {
  if (!groups || !groups->is_object()) return false;
  const std::string group = text_or_empty(profile, "group");
  auto git = groups->find(group);
  if (git == groups->end()) return false;
  const Json* positions = jfind(*git, "positions");
  if (!positions || !positions->is_array()) return false;
  return std::any_of(positions->begin(), positions->end(),
                     [&](const Json& p) { return p.is_string() && p.get_ref<const std::string&>() == position; });
}

}  // namespace

const Json& load_config(std::string_view name) {
  // Rejecting both kinds of slash keeps the lookup directly inside the config directory:
  // "kestry_roles.json" passes, "sub/kestry_roles.json" throws.
  const bool bare = !name.empty() && name.find('/') == std::string_view::npos &&
                    name.find('\\') == std::string_view::npos && name.ends_with(".json");
  if (!bare) throw ValueError("Expected a config JSON basename");
  return parse_cache().get(paths::project_root() / "config" / fs::path(std::string(name)));
}

// Absence is normal here and gives null silently, while a file that exists but fails to load is
// reported before null is returned.
const Json* optional_config(std::string_view name) {
  try {
    return &load_config(name);
  } catch (const FileNotFoundError&) {
    return nullptr;
  } catch (const Error& e) {
    report_damaged_input((paths::project_root() / "config" / fs::path(std::string(name))).string(), e.text());
    return nullptr;
  }
}

std::optional<double> import_euro_factor() {
  const Json* status = optional_config("fm27_field_status.json");
  if (!status) return std::nullopt;
  const Json& f = unwrap_value(jget(jget(*status, "wage_eur_per_base_currency"), "factor"));
  // Zero, negative and non-numeric factors count as no factor, so callers only ever receive a
  // positive number.
  if (f.is_number() && f.get<double>() > 0) return f.get<double>();
  return std::nullopt;
}

const Json& role_records() { return roles_list(knowledge_roles_document()); }

// The id must match exactly, but the phase ignores case. With no phase, or an empty one, the first
// record in catalogue order wins; with a phase, records lacking that field never match.
const Json* get_role(std::string_view role_id, std::optional<std::string_view> phase) {
  const RoleIndex& index = role_index(role_records());
  auto it = index.find(std::string(role_id));
  if (it == index.end()) return nullptr;
  const bool by_phase = phase && !phase->empty();
  const std::string wanted = by_phase ? casefold(*phase) : std::string();
  for (const Json* record : it->second) {
    if (!by_phase) return record;
    const Json* p = jfind(*record, "phase");
    if (p && casefold(value_text(*p)) == wanted) return record;
  }
  return nullptr;
}

const Json& role_attribute_profile() { return roles_list(load_config("kestry_role_attributes.json")); }
const Json& role_metrics() { return roles_list(load_config("vantor_role_metrics.json")); }
const Json& role_catalogue() { return roles_list(load_config("fm27_roles_catalogue.json")); }

std::pair<std::string, Json> resolve_kestry_role(std::string_view role, std::optional<std::string_view> position,
                                                 const Json* config) {
  // An empty config object counts as none and falls back to the default file. Aliases come from
  // their own file in either case.
  const Json& cfg = config && truthy(*config) ? *config : load_config("kestry_roles.json");
  const Json* roles = jfind(cfg, "roles");
  if (roles && !roles->is_object()) roles = nullptr;
  const Json* groups = jfind(cfg, "groups");
  const Json* aliases = alias_map();

  std::string role_text(role);
  if (aliases) {
    // Alias keys are matched on case-folded text only, so they must be stored case-folded and
    // punctuation still counts, unlike the looser folding used for role names below.
    auto ait = aliases->find(casefold(role));
    if (ait != aliases->end() && truthy(*ait)) {
      const Json* target = jfind(*ait, "fm27_role_id");
      if (target && truthy(*target)) role_text = value_text(*target);
    }
  }
  const std::string wanted = fold_role(role_text);
  const bool by_position = position && !position->empty();
  const std::string pos = by_position ? to_upper(*position) : std::string();

  std::vector<std::pair<std::string, const Json*>> candidates;
  if (roles) {
    for (auto it = roles->begin(); it != roles->end(); ++it) {
      const Json& profile = it.value();
      if (fold_role(it.key()) != wanted && fold_role(text_or_empty(profile, "fm27_name")) != wanted &&
          fold_role(text_or_empty(profile, "playbook_role")) != wanted)
        continue;
      if (by_position && !eligible(profile, groups, pos)) continue;
      candidates.emplace_back(it.key(), &profile);
    }
  }

  // Duplicate keys describing the same role are one role: take the smallest key.
  if (candidates.size() > 1) {
    auto identity = [](const Json& p) {
      return std::make_tuple(text_or_empty(p, "fm27_name"), text_or_empty(p, "playbook_role"),
                             text_or_empty(p, "group"));
    };
    const auto first = identity(*candidates.front().second);
    // Collapsing needs every candidate to agree on all three fields; one that differs leaves the
    // whole set ambiguous and leads to the error. For matching keys "b_role" and "a_role",
    // "a_role" is kept.
    const bool same = std::all_of(candidates.begin(), candidates.end(),
                                  [&](const auto& c) { return identity(*c.second) == first; });
    if (same) {
      auto smallest = std::min_element(candidates.begin(), candidates.end(),
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
      candidates = {*smallest};
    }
  }
  // The profile is copied out, so the result stays usable after a caller's own config is gone.
  if (candidates.size() == 1) return {candidates.front().first, *candidates.front().second};

  // The set sorts the labels and drops repeats, which keeps the error text stable. Only roles
  // eligible for the requested position are offered.
  std::set<std::string> valid;
  if (roles) {
    for (auto it = roles->begin(); it != roles->end(); ++it) {
      if (by_position && !eligible(it.value(), groups, pos)) continue;
      std::string label = text_or_empty(it.value(), "fm27_name");
      if (label.empty()) label = text_or_empty(it.value(), "playbook_role");
      if (label.empty()) label = it.key();
      valid.insert(label);
    }
  }
  std::vector<std::string> alias_keys;
  if (aliases)
    for (auto it = aliases->begin(); it != aliases->end(); ++it) alias_keys.push_back(it.key());
  std::sort(alias_keys.begin(), alias_keys.end());

  const std::string valid_text =
      valid.empty() ? std::string("unavailable") : join(std::vector<std::string>(valid.begin(), valid.end()), ", ");
  const std::string tail = ". Valid roles: " + valid_text + "; legacy aliases: " + join(alias_keys, ", ");
  if (by_position)
    throw ValueError("Unknown or ineligible KESTRY role '" + role_text + "' for position " + pos + tail);
  throw ValueError("Unknown or ambiguous KESTRY role: " + role_text + tail);
}

// Gives nullopt when the text is not an alias key. A known alias is resolved without a position
// against the default config, so it can still throw ValueError if its target matches no role or
// several different ones.
std::optional<std::pair<std::string, Json>> validate_legacy_role_alias(std::string_view role) {
  const Json* aliases = alias_map();
  if (!aliases || !aliases->contains(casefold(role))) return std::nullopt;
  return resolve_kestry_role(role);
}

}  // namespace fmk::knowledge
