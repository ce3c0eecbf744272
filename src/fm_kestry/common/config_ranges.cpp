#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/config_check.hpp"

namespace fmk {

namespace {

// A range for the numbers of a key: `key` is a member name, `*` at either end matching any text, or a
// dotted path from the file's top (list items as `*`). A `value` wrapper counts as its owner.
struct KeyRange {
  std::string_view key;
  double min, max;
  bool whole;
};

constexpr double kAny = 1e6;  // the largest magnitude any shipped setting needs

// Ranges by member name, for every shipped file: counts, windows and loop bounds get bounds of their own,
// so that no setting can make work run away.
constexpr KeyRange kByName[] = {
    {"schema_version", 1, 1000, true},
    {"*seed*", 0, 4294967295.0, true},
    {"*quantile*", 0, 1, false},
    {"*percentile*", 0, 100, false},
    {"window_matches", 1, 100, true},
    {"trend_windows", 1, 1000, true},
    {"minimum_k", 1, 20, true},
    {"maximum_k", 1, 50, true},
    {"restarts", 1, 1000, true},
    {"max_iterations", 1, 100000, true},
    {"bootstrap_resamples", 1, 100000, true},
    {"poisson_max_goals", 1, 50, true},
    {"*matches*", 0, 1000, true},
    {"*_count", 0, 1000, true},
    {"*months*", 0, 600, false},
    {"*days*", 0, 36500, false},
    {"*minutes*", 0, 100000, false},
};

struct FileRanges {
  std::string_view file;
  double min, max;  // every other number of the file
  std::vector<KeyRange> keys;
};

const std::vector<FileRanges>& file_ranges() {
  static const std::vector<FileRanges> files = {
      {"ageing_curves.json", 0, kAny, {}},
      {"development_rules.json", 0, kAny, {}},
      {"fm27_diagnosis_metrics.json", 0, kAny, {}},
      {"fm27_field_status.json", 0, kAny, {}},
      {"fm27_instructions.json", 0, kAny, {}},
      {"fm27_player_instruction_layout.json", 0, kAny, {}},
      {"fm27_roles_catalogue.json", 0, kAny, {}},
      {"fm27_tactic_codes.json", 0, kAny, {}},
      {"fm27_team_instruction_layout.json", 0, kAny, {}},
      {"formations.json", 0, kAny, {}},
      {"kestry_realism.json", 0, kAny,
       {{"reputation_steps.*", 0, 10000, false},
        {"wage_multiplier", 0, 1000, false},
        {"contract_improvement", 0, 3, true},
        {"financial_exceeds_step", 0, 3, true},
        {"contract_expiring_max", 0, 600, false}}},
      {"kestry_recommendation.json", 0, kAny, {}},
      {"kestry_review.json", 0, kAny, {}},
      {"kestry_role_attributes.json", 0, kAny, {}},
      {"kestry_role_metrics.json", 0, kAny, {}},
      {"kestry_role_search.json", 0, kAny, {}},
      {"kestry_roles.json", 0, kAny, {}},
      {"kestry_scout.json", 0, kAny, {}},
      {"kestry_shrinkage.json", 0, kAny, {}},
      {"kestry_staff.json", 0, kAny, {}},
      {"kestry_value.json", 0, kAny, {}},
      {"kestry_value_rules.json", 0, kAny, {}},
      {"match_stats_plausibility.json", 0, kAny, {}},
      {"opposition_clusters.json", 0, kAny, {}},
      {"opposition_formation.json", 0, kAny, {}},
      {"opposition_matrix.json", 0, kAny, {}},
      {"orrel.json", 0, kAny, {}},
      {"orrel_formation_fit.json", 0, kAny, {}},
      {"orrel_tactic_plan.json", 0, kAny, {}},
      {"registration_rules.json", 0, kAny, {}},
      {"scoring.json", 0, kAny, {}},
      {"squad_health.json", 0, kAny, {}},
      {"squad_position_fit.json", 0, kAny, {{"assignment.*", -kAny, kAny, false}}},
      {"squad_scan.json", 0, kAny,
       {{"age_bands.*", 0, 100, false}, {"summary_age_bands.*", 0, 100, false}, {"slot_delta_points", 0, 100, false}}},
      {"squad_snapshots.json", 0, kAny, {}},
      {"staff_block_evidence.json", 0, kAny, {}},
      {"staff_quotas.json", 0, kAny, {}},
      {"staff_role_models.json", 0, kAny, {{"roles.*.value_factors.weights.*", -kAny, kAny, false}}},
      // The planner divides by this count and takes any positive number, not only whole ones.
      {"staff_training_areas.json", 0, kAny, {{"primary_area_count", 0, 1000, false}}},
      {"vantor_briefing.json", 0, kAny, {}},
      {"vantor_calibration.json", 0, kAny,
       {{"top_half_false_positive_max", 0, 1, false}, {"metric_threshold_overrides.*", -kAny, kAny, false}}},
      {"vantor_causes.json", 0, kAny, {{"causes.*.symptom_threshold", -kAny, kAny, false}}},
      {"vantor_context.json", 0, kAny, {}},
      {"vantor_engine_rules.json", 0, kAny, {}},
      {"vantor_findings.json", 0, kAny, {}},
      {"vantor_instruction_attribute_fit.json", 0, kAny, {}},
      {"vantor_player_evidence.json", 0, kAny, {{"cause_checks.*", -kAny, kAny, false}}},
      {"vantor_player_instruction_intent.json", 0, kAny, {}},
      {"vantor_recommendations.json", 0, kAny, {}},
      {"vantor_role_fit.json", 0, kAny, {}},
      {"vantor_set_pieces.json", 0, kAny, {}},
      {"vantor_slot_join.json", 0, kAny, {}},
      {"vantor_tactic_intent.json", 0, kAny, {}},
  };
  return files;
}

bool name_matches(std::string_view pattern, std::string_view name) {
  const bool head = pattern.starts_with('*'), tail = pattern.ends_with('*') && pattern.size() > 1;
  if (head) pattern.remove_prefix(1);
  if (tail) pattern.remove_suffix(1);
  if (head && tail) return name.find(pattern) != std::string_view::npos;
  if (head) return name.ends_with(pattern);
  if (tail) return name.starts_with(pattern);
  return name == pattern;
}

// A dotted pattern against a path: `*` stands for one member or list item; the pattern covers the path's
// beginning (everything below a matched member belongs to it).
bool path_matches(std::string_view pattern, const std::vector<std::string>& path) {
  size_t i = 0;
  while (!pattern.empty()) {
    if (i >= path.size()) return false;
    const size_t dot = pattern.find('.');
    const std::string_view part = pattern.substr(0, dot);
    if (part != "*" && part != path[i]) return false;
    ++i;
    pattern = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
  }
  return true;
}

struct Walk {
  const std::filesystem::path& file;
  const FileRanges& ranges;
  std::vector<std::string> path;   // members and `*` for list items
  std::vector<std::string> shown;  // the same with list positions, for the message
  std::string name;               // the nearest member name, a `value` wrapper counting as its owner

  const KeyRange* rule_for() const {
    for (const KeyRange& k : ranges.keys)
      if (k.key.find('.') != std::string_view::npos ? path_matches(k.key, path) : name_matches(k.key, name)) return &k;
    for (const KeyRange& k : kByName)
      if (name_matches(k.key, name)) return &k;
    return nullptr;
  }

  std::string dotted() const {
    std::string out;
    for (const std::string& p : shown) out += p.starts_with('[') || out.empty() ? p : "." + p;
    return out.empty() ? "the file" : out;
  }

  void number(const Json& v) const {
    const double d = v.get<double>();
    const KeyRange* rule = rule_for();
    const double min = rule ? rule->min : ranges.min, max = rule ? rule->max : ranges.max;
    const bool whole = rule && rule->whole;
    if (std::isfinite(d) && d >= min && d <= max && (!whole || d == std::trunc(d))) return;
    auto shown = [](double x) {
      std::string s = dump_json(Json(x), kCellStyle);
      return s.ends_with(".0") ? s.substr(0, s.size() - 2) : s;
    };
    bad_config(file, dotted(), std::string(whole ? "a whole number" : "a number") + " from " + shown(min) + " to " +
                                   shown(max), v);
  }

  void visit(const Json& v) {
    if (v.is_boolean()) return;
    if (v.is_number()) return number(v);
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string kept = name;
        if (it.key() != "value" || path.empty()) name = it.key();
        path.push_back(it.key());
        shown.push_back(it.key());
        visit(it.value());
        path.pop_back();
        shown.pop_back();
        name = kept;
      }
    } else if (v.is_array()) {
      for (size_t i = 0; i < v.size(); ++i) {
        path.push_back("*");
        // Built in steps: GCC 12 warns falsely (-Wrestrict) on "[" + to_string(i).
        std::string index = "[";
        index += std::to_string(i);
        index += ']';
        shown.push_back(std::move(index));
        visit(v[i]);
        path.pop_back();
        shown.pop_back();
      }
    }
  }
};

}  // namespace

bool known_config_file(std::string_view name) {
  for (const FileRanges& f : file_ranges())
    if (f.file == name) return true;
  return false;
}

void check_config_ranges(const std::filesystem::path& file, const Json& doc) {
  const std::string name = file.filename().string();
  for (const FileRanges& f : file_ranges())
    if (f.file == name) {
      Walk{file, f, {}, {}, {}}.visit(doc);
      return;
    }
}

}  // namespace fmk
