/*
 * Decides which fields count as hidden and whether the current mode lets them be used. The mode
 * comes from the first source that supplies one, from an explicit argument down to the
 * configuration file, and is validated at the end. The hidden set is built from two configuration
 * files and the fixed aliases, and is shared between threads until either document is replaced.
 * The override is kept per thread, so work handed to other threads must carry it along, as
 * for_ranges_in_mode does.
 */
#include "fm_kestry/realism.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/read_caps.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::realism {

namespace fs = std::filesystem;

const std::array<std::string_view, 25> BASE_HIDDEN = {
    "adaptability",     "ambition",        "ca",
    "consistency",      "controversy",     "current_ability",
    "dirtiness",        "important_matches", "injured",
    "injured_now",      "injury_proneness", "is_injured",
    "loyalty",          "pa",              "personality",
    "personality_description", "personality_label", "personality_type",
    "potential",        "potential_ability", "pressure",
    "professionalism",  "sportsmanship",   "temperament",
    "versatility",
};

const std::vector<AliasGroup>& hidden_aliases() {
  static const std::vector<AliasGroup> groups = {
      {"ca", {"ability.ca", "ability.current", "ca", "currentability", "current_ability"}},
      {"potential",
       {"ability.pa", "ability.potential", "ability.potential_ability", "pa", "potential", "potentialability",
        "potential_ability"}},
      {"injury_proneness",
       {"injury risk", "injury proneness", "injury-proneness", "injury_risk", "injuryproneness", "injury_proneness"}},
      {"injured_now", {"injured now", "injured-now", "injured", "is_injured", "injured_now", "currently_injured"}},
      {"personality", {"personality", "personality_type", "personality_label", "personality_description"}},
      {"consistency", {"consistency"}},
      {"important_matches", {"important_matches"}},
      {"versatility", {"versatility"}},
      {"adaptability", {"adaptability"}},
      {"ambition", {"ambition"}},
      {"loyalty", {"loyalty"}},
      {"pressure", {"pressure"}},
      {"professionalism", {"professionalism"}},
      {"sportsmanship", {"sportsmanship"}},
      {"temperament", {"temperament"}},
      {"controversy", {"controversy"}},
      {"dirtiness", {"dirtiness"}},
  };
  return groups;
}

namespace {

const char* const kModeError = "mode must be realism or analytical";

thread_local std::optional<std::string> tl_override;

bool valid_mode(std::string_view m) { return m == REALISM || m == ANALYTICAL; }

// Configuration that may change while the program runs: re-parsed only when the file's
// modification time or size differs from the last read. A missing, unreadable or malformed file
// gives nullptr; the outcome is kept until the file changes.
class ChangeAwareCache {
 public:
  // The lock covers only the map, not reading and parsing, so a slow file does not hold up other
  // lookups. Two threads may therefore parse the same change at once; each returns its own
  // document and the later one stays in the map.
  std::shared_ptr<const Json> get(const fs::path& path) {
    // The identity is taken before the content is read. If the file changes in between, the entry
    // carries the old identity and the next call reads it again.
    const auto id = file_identity(path);
    if (!id) return nullptr;
    const std::string key = path.string();
    {
      std::lock_guard lock(mu_);
      if (auto it = entries_.find(key); it != entries_.end() && it->second.id == *id) return it->second.doc;
    }
    std::shared_ptr<const Json> doc;
    try {
      auto parsed = std::make_shared<Json>(parse_json(read_file(path, json_read_kind(path))));
      if (parsed->is_object()) doc = std::move(parsed);
      else report_damaged_input(path.string(), "not a JSON object");
    } catch (const std::exception& e) {
      report_damaged_input(path.string(), e.what());
      doc = nullptr;
    }
    std::lock_guard lock(mu_);
    // Failures are stored as a null document too, so a damaged file is parsed and reported again
    // only after it changes.
    entries_[key] = Entry{*id, doc};
    return doc;
  }

 private:
  struct Entry {
    FileIdentity id;
    std::shared_ptr<const Json> doc;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

ChangeAwareCache& file_cache() {
  static ChangeAwareCache cache;
  return cache;
}

// Built once and returned as the same pointer each time, which lets hidden() recognise an
// unchanged configuration by comparing pointers.
const std::shared_ptr<const Json>& builtin_config() {
  static const std::shared_ptr<const Json> doc = [] {
    Json hidden = Json::array();
    for (auto name : BASE_HIDDEN) hidden.push_back(std::string(name));
    auto d = std::make_shared<Json>(Json::object());
    (*d)["mode"] = std::string(REALISM);
    (*d)["hidden_fields"] = std::move(hidden);
    return std::shared_ptr<const Json>(std::move(d));
  }();
  return doc;
}

fs::path config_path(const char* name) { return paths::project_root() / "config" / name; }

std::shared_ptr<const Json> realism_config() {
  auto doc = file_cache().get(config_path("realism.json"));
  return doc ? doc : builtin_config();
}

// May be null, in which case build_hidden takes no names from this source.
std::shared_ptr<const Json> field_status_config() { return file_cache().get(config_path("fm27_field_status.json")); }

std::string normalise(std::string_view name) { return strip(casefold(name)); }

// A configuration without hidden_fields falls back to the built-in names. An empty list does not:
// it leaves the names from the status file and the aliases. A value that is no list adds nothing
// either.
std::shared_ptr<const HiddenSet> build_hidden(const Json& cfg, const Json* status) {
  auto set = std::make_shared<HiddenSet>();
  const Json* listed = jfind(cfg, "hidden_fields");
  if (!listed) {
    for (auto name : BASE_HIDDEN) set->insert(std::string(name));
  } else if (listed->is_array()) {
    for (const Json& item : *listed)
      if (!item.is_null()) set->insert(normalise(value_text(item)));
  }
  if (status) {
    if (const Json* fields = jfind(*status, "fields"); fields && fields->is_object()) {
      for (auto it = fields->begin(); it != fields->end(); ++it) {
        const Json* hidden = jfind(it.value(), "hidden");
        if (hidden && truthy(*hidden)) set->insert(normalise(it.key()));
      }
    }
  }
  // Alias names go in as written, without normalising, so the table must hold them casefolded and
  // trimmed or hidden_in could not match them.
  for (const auto& group : hidden_aliases())
    for (auto name : group.names) set->insert(std::string(name));
  return set;
}

}  // namespace

// The exact name is tried first, then its prefixes from the second dot on. For "ability.ca.value"
// the dots are at 7 and 10, so the prefix of length 10, "ability.ca", is found. A prefix without a
// dot is not tried: "potential.estimate" is not hidden through "potential".
bool hidden_in(const HiddenSet& set, std::string_view field) {
  const std::string key = normalise(field);
  if (set.count(key)) return true;
  // A dotted hidden name also hides the names below it: ability.ca.value through ability.ca.
  const size_t first_dot = key.find('.');
  if (first_dot == std::string::npos) return false;
  for (size_t dot = key.find('.', first_dot + 1); dot != std::string::npos; dot = key.find('.', dot + 1))
    if (set.count(key.substr(0, dot))) return true;
  return false;
}

void set_cli_override(std::optional<std::string_view> m) {
  // Checked before the assignment, so a rejected value leaves the earlier override in force.
  if (m && !valid_mode(*m)) throw ValueError(kModeError);
  tl_override = m ? std::optional<std::string>(std::string(*m)) : std::nullopt;
}

std::optional<std::string> cli_override() { return tl_override; }

// The old value is saved before the new one is set. If the new one is invalid, the constructor
// throws, the destructor does not run and the override is still the old one.
ScopedOverride::ScopedOverride(std::optional<std::string_view> m) : previous_(tl_override) { set_cli_override(m); }

ScopedOverride::~ScopedOverride() { tl_override = std::move(previous_); }

void for_ranges_in_mode(size_t count, size_t min_range, const std::function<void(size_t, size_t)>& work,
                        size_t max_workers) {
  // Copied on the calling thread, because a worker reading the thread-local variable would see its
  // own value. The guard in each range also restores what that thread had before, including when
  // the work throws.
  const std::optional<std::string> mode = tl_override;
  fmk::for_ranges(
      count, min_range,
      [&](size_t from, size_t to) {
        const ScopedOverride mode_scope(mode);
        work(from, to);
      },
      max_workers);
}

// An empty string counts as not given and falls through to the next source. A non-empty but
// invalid value does not: it is selected and then rejected, so a misspelt FM27_MODE raises an
// error instead of yielding to the configuration.
std::string mode(std::optional<std::string_view> override_mode) {
  std::string selected;
  if (override_mode && !override_mode->empty()) {
    selected = *override_mode;
  } else if (tl_override && !tl_override->empty()) {
    selected = *tl_override;
  } else if (const char* env = std::getenv("FM27_MODE"); env && *env) {
    selected = env;
  } else {
    auto cfg = realism_config();
    const Json* m = jfind(*cfg, "mode");
    selected = !m ? std::string(REALISM) : m->is_string() ? m->get<std::string>() : value_text(*m);
  }
  if (!valid_mode(selected)) throw ValueError(kModeError);
  return selected;
}

std::shared_ptr<const HiddenSet> hidden() {
  // Rebuilt only when either configuration document was re-parsed.
  static std::mutex mu;
  // Holding the source documents keeps them alive, so a new document cannot reuse the address of
  // an old one and the pointer comparison below stays reliable.
  static std::shared_ptr<const Json> built_from_cfg;
  static std::shared_ptr<const Json> built_from_status;
  static std::shared_ptr<const HiddenSet> built;

  auto cfg = realism_config();
  auto status = field_status_config();
  {
    std::lock_guard lock(mu);
    if (built && built_from_cfg == cfg && built_from_status == status) return built;
  }
  // Built outside the lock; threads that meet a change together may each build a set. Callers keep
  // the set they received even after a newer one replaces it here.
  auto set = build_hidden(*cfg, status.get());
  std::lock_guard lock(mu);
  built_from_cfg = cfg;
  built_from_status = status;
  built = set;
  return set;
}

bool is_hidden(std::string_view field) { return hidden_in(*hidden(), field); }

// In analytical mode the hidden set is not consulted at all.
bool allowed(std::string_view field) { return mode() == ANALYTICAL || !is_hidden(field); }

// One set is fetched for all names, so a configuration change midway cannot judge them
// differently. Names keep the spelling and repetitions they were passed with, and sorting makes
// the output independent of their order. An invalid mode throws here as well.
Json tag(const Json& record, const std::vector<std::string>& used) {
  auto set = hidden();
  std::vector<std::string> hidden_used;
  for (const auto& name : used)
    if (hidden_in(*set, name)) hidden_used.push_back(name);
  std::sort(hidden_used.begin(), hidden_used.end());
  Json out = record;
  out["uses_hidden"] = !hidden_used.empty();
  out["hidden_fields_used"] = hidden_used;
  out["mode"] = mode();
  return out;
}

}  // namespace fmk::realism
