#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/recruitment/role_search.hpp"

namespace fmk::recruitment {

std::string PlayerRow::text(std::string_view column) const {
  const CellView c = cell(column);
  if (c.is_null()) return {};
  if (c.type() == CellType::Text) return std::string(c.text());
  return adapters::cell_text(c);
}

Rows rows_of(const CompactTable& table) {
  Rows out(table.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = {&table, i};
  return out;
}

Json params() {
  const Json& search = knowledge::load_config("kestry_role_search.json");
  const Json& fit = knowledge::load_config("vantor_role_fit.json");
  auto member = [](const Json& doc, const char* key) -> const Json& {
    const Json* v = jfind(doc, key);
    if (!v) throw KeyError(key);
    return *v;
  };
  // A setting is {"value": ...}; anything else is the file's fault, named with the key.
  auto value_of = [&](const Json& entry, const char* file, const std::string& key) -> const Json& {
    const Json* v = jfind(entry, "value");
    if (!v) bad_config(paths::project_root() / "config" / file, key, "an object with a value", entry);
    return *v;
  };
  constexpr const char* kSearch = "kestry_role_search.json";
  constexpr const char* kFit = "vantor_role_fit.json";
  Json p = Json::object();
  for (const auto& [key, entry] : member(search, "parameters").items())
    p[key] = value_of(entry, kSearch, "parameters." + key);
  p["pitch"] = value_of(member(search, "pitch"), kSearch, "pitch");
  p["ip_position_groups"] = value_of(member(fit, "ip_position_groups"), kFit, "ip_position_groups");
  const Json* lower = jfind(fit, "lower_is_better_metrics");
  p["lower_is_better_metrics"] = lower ? value_of(*lower, kFit, "lower_is_better_metrics") : Json::array();
  const Json* limits = jfind(search, "limits");
  p["limits"] = limits && limits->is_array() ? *limits : Json::array();
  return p;
}

double param(const Json& p, std::string_view key) {
  const Json* v = jfind(p, key);
  if (!v) throw KeyError(std::string(key));
  const auto x = _float(*v);
  if (!x)
    bad_config(paths::project_root() / "config" / "kestry_role_search.json", "parameters." + std::string(key) + ".value",
               "a number", *v);
  return *x;
}

std::vector<std::string> pitch_positions(const Json* p) {
  const Json own = p ? Json() : params();
  const Json& pitch = jget(p ? *p : own, "pitch");
  std::vector<std::string> out;
  if (!pitch.is_array()) return out;
  for (const Json& line : pitch)
    if (line.is_array())
      for (const Json& code : line)
        if (code.is_string()) out.push_back(code.get<std::string>());
  return out;
}

std::vector<std::string> eligible_roles(std::string_view position, const Json* p) {
  const Json own = p ? Json() : params();
  const Json& groups_map = jget(p ? *p : own, "ip_position_groups");
  const Json& groups = jget(groups_map, normalize_position_code(position));
  std::vector<std::string> out;
  if (!groups.is_array() || groups.empty()) return out;
  for (const Json& profile : knowledge::role_attribute_profile()) {
    const auto phase = jstr(profile, "phase");
    if (!phase || casefold(*phase) != "ip") continue;
    const Json& group = jget(profile, "position_group");
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) continue;
    const auto name = jstr(profile, "name_en");
    if (name && !name->empty() && std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
  }
  return out;
}

std::set<std::string> positions_of(std::string_view position_text) {
  std::set<std::string> out;
  std::string text(position_text);
  std::replace(text.begin(), text.end(), ',', '/');
  for (const std::string& part : split(text, "/")) {
    const std::string trimmed = strip(part);
    if (trimmed.empty()) continue;
    std::string code = normalize_position_code(std::string_view(trimmed));
    if (!code.empty()) out.insert(std::move(code));
  }
  return out;
}

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Player tables repeat a few thousand position texts: each is parsed once per thread.
const std::set<std::string>& memo_positions(std::string_view text) {
  thread_local std::unordered_map<std::string, std::set<std::string>, TextHash, std::equal_to<>> memo;
  if (auto it = memo.find(text); it != memo.end()) return it->second;
  if (memo.size() > 100000) memo.clear();
  return memo.emplace(std::string(text), positions_of(text)).first->second;
}

}  // namespace

const std::set<std::string>& _row_positions(const PlayerRow& row) {
  static const std::set<std::string> kNone;
  const CellView c = row.cell("position");
  if (c.is_null()) return kNone;
  if (c.type() == CellType::Text) return memo_positions(c.text());
  return memo_positions(adapters::cell_text(c));
}

bool lists_position(const PlayerRow& row, const std::string& code) { return _row_positions(row).count(code) > 0; }

// A model's peer: a row listing the position with at least the parameters' minutes. The model reads
// no other row, and its cache is keyed by these rows.
bool is_peer(const PlayerRow& row, const std::string& code, double min_minutes) {
  return lists_position(row, code) && _float(row.cell("minutes")).value_or(0.0) >= min_minutes;
}

std::set<std::string> positions_of(const PlayerRow& row) { return _row_positions(row); }

std::optional<double> _float(const Json& value) { return diagnosis::_float(value); }

std::optional<double> _float(const CellView& value) {
  switch (value.type()) {
    case CellType::Text:
      return diagnosis::_float(value.text());
    case CellType::Int:
    case CellType::Float:
    case CellType::Bool: {
      const double x = value.type() == CellType::Bool ? (value.as_bool() ? 1.0 : 0.0) : value.as_double();
      return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> _percentile(std::optional<double> value, const std::vector<double>& pool) {
  if (!value || pool.empty()) return std::nullopt;
  const auto lo = std::lower_bound(pool.begin(), pool.end(), *value);
  const auto hi = std::upper_bound(lo, pool.end(), *value);
  const double below = static_cast<double>(lo - pool.begin());
  const double equal = static_cast<double>(hi - lo);
  return round_half_even(100.0 * (below + 0.5 * equal) / static_cast<double>(pool.size()), 1);
}

std::string _confidence(std::optional<double> minutes, const Json& p) {
  if (!minutes) return "LOW";
  if (*minutes >= param(p, "confidence_high_minutes")) return "HIGH";
  if (*minutes >= param(p, "confidence_medium_minutes")) return "MEDIUM";
  return "LOW";
}

namespace {

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::vector<std::string> names_of(const Json* profile, const char* key) {
  std::vector<std::string> out;
  if (!profile) return out;
  const Json& list = jget(*profile, key);
  if (!list.is_array()) return out;
  for (const Json& name : list) out.push_back(name.is_string() ? name.get<std::string>() : value_text(name));
  return out;
}

}  // namespace

RoleModel::RoleModel(std::string_view position_code, std::string role_name, const Rows& universe, const Json& params_in)
    : position(normalize_position_code(position_code)), role(std::move(role_name)), p(params_in) {
  profile = diagnosis::find_profile(role, "IP");
  metrics = diagnosis::role_output_metrics(role);
  if (metrics.empty() && profile)
    if (auto fm27 = jstr(*profile, "fm27_name_en")) metrics = diagnosis::role_output_metrics(*fm27);
  k = param(p, "shrinkage_k_90s");
  const double min_minutes = param(p, "peer_min_minutes");
  min_peers_ = static_cast<size_t>(std::max(0.0, param(p, "min_peers")));
  min_output_metrics_ = static_cast<size_t>(std::max(0.0, param(p, "min_output_metrics")));
  attribute_only_ = truthy(jget(p, "attribute_only"));
  core_names_ = names_of(profile, "core");
  for (const auto& name : core_names_) core_keys_.push_back(_attr_key(name));
  for (const auto& name : names_of(profile, "supporting")) supporting_keys_.push_back(_attr_key(name));

  // The peers in the universe's order: a pool is sorted by value and its base is a median, so the
  // order they are read in changes nothing. A peer's metrics are read together, row by row: cells of
  // one row lie side by side, while one column read down a big table misses memory at every row.
  std::set<std::string> lower;
  for (const Json& m : jget(p, "lower_is_better_metrics"))
    if (m.is_string()) lower.insert(m.get<std::string>());
  struct Seen {
    std::vector<std::pair<double, std::optional<double>>> values;  // raw value and the peer's minutes
    std::vector<double> raw;
  };
  std::vector<Seen> seen(metrics.size());
  const CompactTable* table = nullptr;  // the metrics' columns, found once per table rather than per peer
  std::vector<int> columns(metrics.size(), -1);
  for (const PlayerRow& row : universe) {
    if (!is_peer(row, position, min_minutes)) continue;
    const std::optional<double> minutes = _float(row.cell("minutes"));
    ++peer_count;
    if (row.table != table) {
      table = row.table;
      for (size_t m = 0; m < metrics.size(); ++m) columns[m] = table->column_index(metrics[m]);
    }
    for (size_t m = 0; m < metrics.size(); ++m) {
      if (columns[m] < 0) continue;
      const auto value = _float(table->at(row.index, static_cast<size_t>(columns[m])));
      if (!value) continue;
      seen[m].values.emplace_back(*value, minutes);
      seen[m].raw.push_back(*value);
    }
  }
  for (size_t m = 0; m < metrics.size(); ++m) {
    MetricPool pool{metrics[m], median(std::move(seen[m].raw)), {}, lower.count(metrics[m]) > 0};
    for (const auto& [value, minutes] : seen[m].values)
      if (auto shrunk = _shrink(value, minutes, pool.base)) pool.pool.push_back(*shrunk);
    std::sort(pool.pool.begin(), pool.pool.end());
    pools.push_back(std::move(pool));
  }
}

namespace {

// The models of the latest searches. A search over a whole world builds a dozen models over
// hundreds of thousands of rows, the most of its time; the next search of the same pool reads the
// same rows and takes them from here. A model is keyed by its peers, all it reads of the rows: the
// search over a pool and its best eleven's slot at the same position share one. A request for a
// model being built waits for that build rather than building it again.
struct ModelCache {
  using Built = std::shared_future<std::shared_ptr<const RoleModel>>;
  struct Entry {
    std::weak_ptr<const CompactTable> table;  // holds the table's control block: its address is not reused
    std::string key;                          // position, role, parameters and peers
    std::vector<std::string> universes;       // the universes found to hold these peers, latest last
    Built model;
    uint64_t id = 0;
  };
  static constexpr size_t kKept = 48;      // a few pools' models and their best elevens'
  static constexpr size_t kUniverses = 4;  // per model: a pool's universe and a slot's share or two
  std::mutex mu;
  std::list<Entry> entries;  // the latest used first
  uint64_t next_id = 0;
  testing::RoleModelCacheHooks hooks;
};

ModelCache& model_cache() {
  static ModelCache* cache = new ModelCache;  // outlives every thread that may search at exit
  return *cache;
}

bool same_owner(const std::weak_ptr<const CompactTable>& a, const std::shared_ptr<const CompactTable>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// A key's tail for a choice of the table's rows in an order (FNV-1a of their indexes).
std::string rows_digest(const Rows& rows) {
  uint64_t digest = 1469598103934665603ull;
  for (const PlayerRow& r : rows) digest = (digest ^ r.index) * 1099511628211ull;
  return std::to_string(rows.size()) + ':' + std::to_string(digest);
}

// The rows a model of the position rates against, in table order (the order a model reads its peers
// in changes nothing), or nothing when the parameters do not say: the model's own build then meets
// the failure.
std::optional<Rows> peers_of(const std::string& code, const Rows& universe, const Json& p) {
  try {
    const double min_minutes = param(p, "peer_min_minutes");
    Rows peers;
    for (const PlayerRow& row : universe)
      if (is_peer(row, code, min_minutes)) peers.push_back(row);
    std::stable_sort(peers.begin(), peers.end(), [](const PlayerRow& a, const PlayerRow& b) { return a.index < b.index; });
    return peers;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The first kept entry of `table` that `match` accepts (moved first), or the end.
std::list<ModelCache::Entry>::iterator find_entry(ModelCache& cache, const std::shared_ptr<const CompactTable>& table,
                                                  const std::function<bool(const ModelCache::Entry&)>& match) {
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
    if (same_owner(it->table, table) && match(*it)) {
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return cache.entries.begin();
    }
  return cache.entries.end();
}

// A kept model, once built; called with the cache's lock held, which it lets go.
std::shared_ptr<const RoleModel> kept_model(std::unique_lock<std::mutex>& lock, ModelCache& cache,
                                            const ModelCache::Entry& entry) {
  const ModelCache::Built model = entry.model;
  std::function<void()> waiting;
  if (model.wait_for(std::chrono::seconds(0)) != std::future_status::ready) waiting = cache.hooks.waiting;
  lock.unlock();
  if (waiting) waiting();
  return model.get();
}

}  // namespace

std::shared_ptr<const RoleModel> shared_role_model(std::string_view position, const std::string& role,
                                                   const Rows& universe, const Json& p,
                                                   const std::shared_ptr<const CompactTable>& table) {
  if (!table || std::any_of(universe.begin(), universe.end(), [&](const PlayerRow& r) { return r.table != table.get(); }))
    return std::make_shared<const RoleModel>(position, role, universe, p);
  const std::string code = normalize_position_code(position);
  const std::string head = code + '\0' + role + '\0' + p.dump() + '\0';
  const std::string universe_key = head + rows_digest(universe);
  ModelCache& cache = model_cache();
  {
    std::unique_lock lock(cache.mu);
    std::erase_if(cache.entries, [](const ModelCache::Entry& e) { return e.table.expired(); });
    const auto it = find_entry(cache, table, [&](const ModelCache::Entry& e) {
      return std::find(e.universes.begin(), e.universes.end(), universe_key) != e.universes.end();
    });
    if (it != cache.entries.end()) return kept_model(lock, cache, *it);
  }
  const std::optional<Rows> peers = peers_of(code, universe, p);
  if (!peers) return std::make_shared<const RoleModel>(position, role, universe, p);
  std::string key = head + rows_digest(*peers);

  std::promise<std::shared_ptr<const RoleModel>> promise;
  uint64_t id = 0;
  std::function<void()> building;
  {
    std::unique_lock lock(cache.mu);
    const auto it = find_entry(cache, table, [&](const ModelCache::Entry& e) { return e.key == key; });
    if (it != cache.entries.end()) {
      if (it->universes.size() >= ModelCache::kUniverses) it->universes.erase(it->universes.begin());
      it->universes.push_back(universe_key);
      return kept_model(lock, cache, *it);
    }
    id = ++cache.next_id;
    cache.entries.push_front({table, std::move(key), {universe_key}, promise.get_future().share(), id});
    if (cache.entries.size() > ModelCache::kKept) cache.entries.pop_back();
    building = cache.hooks.building;
  }
  try {
    if (building) building();
    auto model = std::make_shared<const RoleModel>(position, role, *peers, p);
    promise.set_value(model);
    return model;
  } catch (...) {
    // A failed build is not kept: the next request builds again.
    {
      std::lock_guard lock(cache.mu);
      std::erase_if(cache.entries, [id](const ModelCache::Entry& e) { return e.id == id; });
    }
    promise.set_exception(std::current_exception());
    throw;
  }
}


std::optional<double> RoleModel::_shrink(std::optional<double> value, std::optional<double> minutes,
                                         std::optional<double> base) const {
  if (!value || !base || !minutes || *minutes == 0) return std::nullopt;
  const double exposure = *minutes / 90.0;
  return (*value * exposure + *base * k) / (exposure + k);
}

// The role attribute score of the shared role helpers, read from table cells by column.
std::optional<double> RoleModel::attribute_score(const PlayerRow& row) const {
  if (!profile || core_keys_.empty()) return std::nullopt;
  auto scaled_mean = [&](const std::vector<std::string>& keys) -> std::optional<double> {
    double sum = 0;
    for (const auto& key : keys) {
      const auto value = _float(row.cell(key));
      if (!value || *value < 1.0 || *value > 20.0) return std::nullopt;
      sum += (*value - 1.0) / 19.0 * 100.0;
    }
    return keys.empty() ? 0.0 : sum / static_cast<double>(keys.size());
  };
  const auto core = scaled_mean(core_keys_);
  if (!core) return std::nullopt;
  if (supporting_keys_.empty()) return round_half_even(*core, 2);
  const auto supporting = scaled_mean(supporting_keys_);
  if (!supporting) return std::nullopt;
  return round_half_even(0.75 * *core + 0.25 * *supporting, 2);
}

RoleModel::Numbers RoleModel::numbers(const PlayerRow& row) const {
  Numbers out;
  const auto minutes = _float(row.cell("minutes"));
  std::vector<double> percentiles;
  out.metrics.reserve(pools.size());
  for (const MetricPool& pool : pools) {
    MetricDetail d;
    d.per90 = _float(row.cell(pool.metric));
    d.pool = pool.pool.size();
    if (pool.pool.size() >= min_peers_) {
      d.percentile = _percentile(_shrink(d.per90, minutes, pool.base), pool.pool);
      if (d.percentile && pool.lower_is_better) d.percentile = round_half_even(100.0 - *d.percentile, 1);
    }
    if (d.percentile) percentiles.push_back(*d.percentile);
    out.metrics.push_back(d);
  }
  if (!percentiles.empty() && percentiles.size() >= min_output_metrics_) {
    double sum = 0;
    for (double x : percentiles) sum += x;
    out.performance_score = round_half_even(sum / static_cast<double>(percentiles.size()), 1);
  }
  out.attribute_score = attribute_score(row);
  if (attribute_only_) {
    out.performance_score.reset();
    out.player_quality = out.attribute_score;
  } else if (out.attribute_score && out.performance_score) {
    out.player_quality = round_half_even((*out.attribute_score + *out.performance_score) / 2.0, 1);
  }
  return out;
}

namespace {
Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json RoleModel::score(const PlayerRow& row) const { return score(numbers(row)); }

Json RoleModel::score(const Numbers& n) const {
  Json details = Json::object();
  for (size_t i = 0; i < pools.size(); ++i)
    details[pools[i].metric] = {{"per90", opt(n.metrics[i].per90)},
                                {"percentile", opt(n.metrics[i].percentile)},
                                {"pool", n.metrics[i].pool}};
  return {{"attribute_score", opt(n.attribute_score)},
          {"performance_score", opt(n.performance_score)},
          {"player_quality", opt(n.player_quality)},
          {"role_metrics", std::move(details)}};
}

Json RoleModel::key_attributes(const PlayerRow& row) const {
  struct Item {
    std::string name;
    std::optional<double> value;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < core_names_.size(); ++i) items.push_back({core_names_[i], _float(row.cell(core_keys_[i]))});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (a.value && *a.value != *b.value) return *a.value > *b.value;
    return a.name < b.name;
  });
  const auto count = static_cast<size_t>(std::max(0.0, param(p, "key_attribute_count")));
  Json out = Json::array();
  for (size_t i = 0; i < items.size() && i < count; ++i)
    out.push_back({{"attribute", items[i].name}, {"value", opt(items[i].value)}});
  return out;
}

}  // namespace fmk::recruitment

namespace fmk::testing {
void set_role_model_cache_hooks(RoleModelCacheHooks hooks) {
  recruitment::ModelCache& cache = recruitment::model_cache();
  std::lock_guard lock(cache.mu);
  cache.hooks = std::move(hooks);
}
}  // namespace fmk::testing
