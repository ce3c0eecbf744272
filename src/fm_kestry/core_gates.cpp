/*
 * Resolves the evidence status of imported fields and applies it to rows. A sidecar's "fields"
 * object becomes an indexed FieldMap; resolve follows derived fields down to their inputs and
 * returns the worst status word, and MemoResolver keeps those words for the length of one call.
 * enforce_metric_status uses them to blank weak metrics, apply_field_status to stamp evidence and
 * lower confidence. Both edit rows taken by value and hand back rows that are not objects as they
 * came.
 */
#include "fm_kestry/core_gates.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

namespace fmk::core {

const std::array<std::string_view, 21> PERFORMANCE_METRIC_FIELDS{
    "xa_per90",          "xg_per90",           "save_ratio",           "goals_per90",
    "saves_per90",       "shots_per90",        "assists_per90",        "tackles_per90",
    "dribbles_per90",    "headers_won_pct",    "pass_completion",      "key_passes_per90",
    "clean_sheets_per90", "interceptions_per90", "possession_won_per90", "shots_on_target_per90",
    "crosses_completed_per90", "progressive_passes_per90", "pressures_attempted_per90",
    "pressures_completed_per90", "high_intensity_sprints_per90"};

int gate_status_rank(std::string_view status) {
  if (status == "verified") return 0;
  if (status == "approximate") return 1;
  if (status == "save_consistent") return 2;
  if (status == "unconfirmed") return 3;
  if (status == "suspect") return 4;
  return 5;
}

namespace {

const std::string kUnavailable = "unavailable";

// The field map with a hash index: sidecars hold hundreds of fields and rows are many.
struct FieldMap {
  // The index points into this member, so a copied FieldMap would point into the original's
  // values. That is why one map is shared through a shared_ptr.
  Json fields = Json::object();
  std::unordered_map<std::string, const Json*> index;

  explicit FieldMap(const Json& f) {
    if (f.is_object()) fields = f;
    for (auto it = fields.begin(); it != fields.end(); ++it) index.emplace(it.key(), &it.value());
  }
  // Absent and null entries alike give nullptr.
  const Json* find(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() || it->second->is_null() ? nullptr : it->second;
  }
  // True for a null entry as well, where find gives nullptr.
  bool has_key(const std::string& name) const { return index.count(name) > 0; }
};

std::string resolve(const FieldMap& map, const std::string& name, std::vector<std::string>& path) {
  // A name already on the path closes a cycle. The word ranks 5, so it outweighs any better status
  // among the inputs further up.
  if (std::find(path.begin(), path.end(), name) != path.end()) return kUnavailable;
  const Json* entry = map.find(name);
  if (!entry) {
    // Only the part after the last dot is tried: "a.b.c" falls back to "c", not to "b.c".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) entry = map.find(name.substr(dot + 1));
    // The registry keeps the attributes under "attribute.<name>"; a row names them plainly.
    else entry = map.find("attribute." + name);
  }
  if (!entry) return kUnavailable;
  if (!entry->is_object()) return value_text(*entry);
  const Json* status = jfind(*entry, "status");
  const std::string word = status ? value_text(*status) : kUnavailable;
  if (word != "derived") return word;
  const Json* inputs = jfind(*entry, "inputs");
  // A derived field without inputs has nothing to inherit from, so it counts as unavailable.
  if (!inputs || !inputs->is_array() || inputs->empty()) return kUnavailable;
  // The path is per branch: siblings that share an input each resolve it normally.
  path.push_back(name);
  std::string worst;
  // Starting below rank 0 makes the first input win even when it is verified. Inputs approximate
  // (1), suspect (4), verified (0) give suspect.
  int worst_rank = -1;
  for (const auto& input : *inputs) {
    std::string s = resolve(map, value_text(input), path);
    const int r = gate_status_rank(s);
    if (r > worst_rank) {
      worst_rank = r;
      worst = std::move(s);
    }
  }
  path.pop_back();
  return worst;
}

std::shared_ptr<const FieldMap> field_map_of_sidecar(const Json& sidecar) {
  // Without a "fields" entry the map is empty and every name resolves to unavailable, so
  // enforce_metric_status then blanks all the listed metrics.
  const Json* fields = sidecar.is_object() ? jfind(sidecar, "fields") : nullptr;
  return std::make_shared<const FieldMap>(fields ? *fields : Json::object());
}

// One call resolves each name once; the field map does not change during it.
class MemoResolver {
 public:
  explicit MemoResolver(std::shared_ptr<const FieldMap> map) : map_(std::move(map)) {}
  const std::string& operator()(const std::string& name) {
    auto it = memo_.find(name);
    if (it != memo_.end()) return it->second;
    std::vector<std::string> path;
    // Only the name asked for is stored, not the inputs met on the way. The returned reference
    // stays valid while later names are added, because unordered_map does not move its elements.
    return memo_.emplace(name, resolve(*map_, name, path)).first->second;
  }
  const FieldMap& map() const { return *map_; }

 private:
  std::shared_ptr<const FieldMap> map_;
  std::unordered_map<std::string, std::string> memo_;
};

std::vector<std::string> texts_of(const Json* list) {
  std::vector<std::string> out;
  if (list && list->is_array())
    for (const auto& v : *list) out.push_back(value_text(v));
  return out;
}

}  // namespace

StatusResolver _inherited_field_status(const Json& fields) {
  auto map = std::make_shared<const FieldMap>(fields);
  return [map](std::string_view name) {
    // Nothing is memoised here: each call starts an empty path and walks the inputs again.
    std::vector<std::string> path;
    return resolve(*map, std::string(name), path);
  };
}

std::vector<Json> enforce_metric_status(std::vector<Json> rows, const Json& sidecar) {
  MemoResolver status(field_map_of_sidecar(sidecar));
  std::vector<std::string> weak;
  for (auto metric : PERFORMANCE_METRIC_FIELDS) {
    std::string name(metric);
    // Rank 3 is the cut: approximate and save_consistent metrics keep their values. The list does
    // not depend on a row, so it is built once before the loop.
    if (gate_status_rank(status(name)) >= 3) weak.push_back(std::move(name));
  }
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    for (const auto& metric : weak) {
      auto it = row.find(metric);
      // Only a metric the row already has is nulled; no key is added.
      if (it != row.end()) *it = nullptr;
    }
  }
  return rows;
}

std::vector<Json> apply_field_status(std::vector<Json> rows, const Json& sidecar) {
  MemoResolver status(field_map_of_sidecar(sidecar));
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    // Minutes are checked for every row and listed first, so a sidecar that says nothing of them
    // yields "minutes (unavailable)".
    std::vector<std::string> checked{"minutes"};
    std::unordered_set<std::string> seen{"minutes"};
    auto check = [&](const std::string& name) {
      if (seen.insert(name).second) checked.push_back(name);
    };

    auto ev = row.find("performance_metric_evidence");
    if (ev != row.end() && ev->is_object()) {
      for (auto it = ev->begin(); it != ev->end(); ++it) {
        // Evidence that is not an object cannot carry a status, but its name is still checked
        // below.
        if (it.value().is_object()) it.value()["status"] = status(it.key());
        check(it.key());
      }
    }

    std::vector<std::string> missing = texts_of(jfind(row, "missing_evidence_fields"));
    // The second list is read only when the first is absent or empty; the two are not merged.
    if (missing.empty()) missing = texts_of(jfind(row, "missing_fields"));
    // has_key compares the exact name, without the fallbacks of resolve, so a name known only as
    // "attribute.<name>" is passed over here.
    for (const auto& name : missing)
      if (status.map().has_key(name)) check(name);

    Json not_verified = Json::array();
    for (const auto& name : checked) {
      const std::string& s = status(name);
      if (s != "verified") not_verified.push_back(name + " (" + s + ")");
    }
    // Must be decided before the list is moved into the row on the next line. Only the exact word
    // "high" is lowered.
    const bool lower = !not_verified.empty() && jstr(row, "confidence") == std::optional<std::string>("high");
    row["performance_inputs_not_verified"] = std::move(not_verified);
    if (lower) row["confidence"] = "medium";
  }
  return rows;
}

}  // namespace fmk::core
