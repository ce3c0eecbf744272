/*
 * Runs a scouting search for one role, from an input table to a ranked candidate list and a
 * report. run_scout narrows the rows by gender, league pool and role, copies the rest with gated
 * and hidden columns emptied, scores and labels them, then drops and ranks. `_scout_index` and
 * `origin` tie a scored row to its place among the eligible rows while rows are reordered. When a
 * FullRecords is passed, rows stay narrow and bulky parts go to its stores, from which full and
 * report_text put them back. scout_read_columns foretells the columns such a run needs, so it must
 * follow the same role and gating rules.
 */
#include "fm_kestry/recruitment/pipeline.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_conversions.hpp"
#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_records.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"
#include "fm_kestry/core_gates.hpp"
#include "fm_kestry/core_pools.hpp"
#include "fm_kestry/core_scoring.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/leagues.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/recruitment/attributes.hpp"
#include "fm_kestry/recruitment/performance.hpp"
#include "fm_kestry/recruitment/realism_label.hpp"
#include "fm_kestry/recruitment/status.hpp"
#include "fm_kestry/recruitment/value.hpp"

namespace fmk::recruitment {

namespace {

// Lives as long as the program, so a conditional can pick it by reference where a configuration
// member is no object.
const Json kEmptyObject = Json::object();

// Each row's own work on the usable cores, in the calling thread's mode.
void each_row(std::vector<Json>& rows, const std::function<void(Json&, size_t)>& work) {
  // `work` runs concurrently and may write to its own row only; the index lets it look up side
  // tables such as `origin`.
  realism::for_ranges_in_mode(rows.size(), 256, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) work(rows[i], i);
  });
}

// `output` must not exceed `input`, since the difference is taken between unsigned sizes. An input
// of 500 and an output of 120 record 380 removed.
Json stage(const char* name, size_t input, size_t output) {
  Json s = Json::object();
  s["name"] = name;
  s["input"] = static_cast<int64_t>(input);
  s["output"] = static_cast<int64_t>(output);
  s["removed"] = static_cast<int64_t>(input - output);
  return s;
}

// Unwrapped member at a dotted path.
const Json& path_of(const Json& obj, std::string_view dotted) {
  // Static, because the function returns a reference and needs something lasting to refer to when
  // a step is absent.
  static const Json kNull;
  const Json* cur = &obj;
  for (const auto& part : split(dotted, ".")) {
    cur = jfind(unwrap_value(*cur), part);
    if (!cur) return kNull;
  }
  // Only the containers on the way are unwrapped. The member found comes back as it stands, so the
  // caller unwraps it, as the cohort floor does.
  return *cur;
}

// Treats infinity and NaN as missing, which keeps them out of the sort keys and rounding further
// down.
std::optional<double> num(const Json& v) {
  auto x = core::numeric(v);
  if (x && !std::isfinite(*x)) return std::nullopt;
  return x;
}

// Missing and zero both become -1 and so sort below any positive number; used where a key has no
// separate flag for presence.
double sort_number(const Json& v) {
  const auto x = num(v);
  return x && *x != 0 ? *x : -1.0;
}

// Either test is enough. Positions are compared as whole parts, so "AM/ST" matches the token "ST"
// but "STC" does not. An empty set matches nothing, so a role with neither rule has no eligible
// rows.
bool eligible_by(const std::set<std::string>& role_values, const std::set<std::string>& tokens, const Json& role_cell,
                 const Json& position_cell) {
  if (!role_values.empty() && !role_cell.is_null() && role_values.count(casefold(value_text(role_cell)))) return true;
  if (!tokens.empty() && !position_cell.is_null())
    for (const auto& part : split(to_upper(value_text(position_cell)), "/"))
      if (tokens.count(part)) return true;
  return false;
}

// Folds role values and upper-cases position tokens in the same way as eligible_by treats the
// cells; a change to one side alone would stop the matches.
void role_sets(const Json& role, std::set<std::string>& values, std::set<std::string>& tokens) {
  if (const Json& v = jget(role, "export_role_values"); v.is_array())
    for (const Json& x : v) values.insert(casefold(value_text(x)));
  if (const Json& p = jget(role, "position_contains"); p.is_array())
    for (const Json& x : p) tokens.insert(to_upper(value_text(x)));
}

// An explicit group wins, then position_group, then the fixed table of legacy keys; any other role
// ends up in the broad "FW/W/AM" group.
std::string role_group(const Json& role, std::string_view key) {
  if (auto g = jstr(role, "group")) return *g;
  if (auto g = jstr(role, "position_group")) return *g;
  static const std::map<std::string, std::string, std::less<>> by_key = {
      {"forward_finisher", "ST"}, {"creator", "AM"}, {"ball_winner", "DM"}, {"progressor", "MC"}, {"keeper", "GK"}};
  auto it = by_key.find(key);
  return it == by_key.end() ? "FW/W/AM" : it->second;
}

// Folds the finer groups into those used for the value score: the legacy key "creator" has group
// "AM" and so is valued as "FW/W/AM", while "ST" passes unchanged.
std::string value_group(const std::string& group) {
  if (group == "W" || group == "AM") return "FW/W/AM";
  if (group == "FB" || group == "MC") return "MF";
  return group;
}

// A copy of the chosen rows with the columns in `nulled` empty, plus the columns `gated_inputs`
// (unless the input has it) and `_scout_index`.
// `keep`: the input columns copied (empty: all). `first`: the `_scout_index` of the first row.
CompactTable working_table(const CompactTable& rows, const std::vector<size_t>& chosen, const std::vector<bool>& nulled,
                           const std::vector<Json>& gated_lists, bool add_gated_column,
                           const std::vector<bool>& keep = {}, size_t first = 0) {
  // Maps a column of the new table to its column in the source, as the two differ once some are
  // left out.
  std::vector<size_t> kept;
  std::vector<std::string> columns;
  for (size_t c = 0; c < rows.ncols(); ++c)
    if (keep.empty() || keep[c]) {
      kept.push_back(c);
      columns.push_back(rows.columns()[c]);
    }
  if (add_gated_column) columns.push_back("gated_inputs");
  columns.push_back("_scout_index");
  CompactTable out(columns);
  out.reserve_rows(chosen.size());
  // Finds the added column or the input's own one. In both cases the cell is overwritten with this
  // run's list; -1 means the column was not kept.
  const int gated_col = out.column_index("gated_inputs");
  std::vector<Cell> cells(out.ncols());
  for (size_t k = 0; k < chosen.size(); ++k) {
    // `nulled` is numbered by source column, hence the step through `kept`.
    for (size_t i = 0; i < kept.size(); ++i)
      cells[i] = nulled[kept[i]] ? Cell::null() : adapters::copy_cell(out, rows.at(chosen[k], kept[i]));
    if (gated_col >= 0) cells[static_cast<size_t>(gated_col)] = out.from_json(gated_lists[k]);
    // The last column was added last, so back() is the index cell. It holds the row's position in
    // `chosen`, moved by `first` so that a table made for a single row can carry its original
    // number.
    cells.back() = Cell::integer(static_cast<int64_t>(first + k));
    out.append_row(cells);
  }
  return out;
}

// The input columns a scout run of this role reads. Attribute, performance and field-status
// columns are read by names built from the configuration, so only this role's are kept (and those
// `read_fields` names); every other column is kept, whatever reads it.
std::vector<bool> read_columns(const std::vector<std::string>& names, std::string_view role_key, const Json& role,
                               bool is_template, const Json& config, const std::vector<std::string>& read_fields) {
  // Two sets decide a column's fate: `wanted` always stays, while `attributes` collects the names
  // known to belong to some role and therefore open to being dropped.
  std::set<std::string> wanted(read_fields.begin(), read_fields.end());
  // The value score reads these two statuses from the row by name.
  for (const char* f : {"minutes", "appearances_status", "starts_status"}) wanted.insert(f);
  const Json& roles = jget(config, "roles");
  for (const Json* metrics : {&jget(role, "performance_metrics"), &jget(jget(roles, role_key), "performance_metrics")})
    for (std::string& f : performance_fields(*metrics)) wanted.insert(std::move(f));
  // The legacy scorer's weights, this role's only.
  std::set<std::string> attributes;
  // The attributes of all legacy roles are gathered as candidates for dropping; the next step puts
  // this role's own among the wanted ones.
  if (roles.is_object())
    for (auto it = roles.begin(); it != roles.end(); ++it)
      if (const Json& a = jget(*it, "attributes"); a.is_object())
        for (auto at = a.begin(); at != a.end(); ++at) attributes.insert(at.key());
  if (const Json& a = jget(jget(roles, role_key), "attributes"); a.is_object())
    for (auto at = a.begin(); at != a.end(); ++at) wanted.insert(at.key());
  // The profile scores: the role's own, or (a legacy role) that of its alias, as the scoring steps find them.
  const Json& role_attributes = jget(config, "role_attributes");
  if (is_template) {
    attributes.merge(all_attribute_fields(role_attributes));
    for (std::string& f : attribute_fields(role_attributes, &jget(role, "fm27_role_key"))) wanted.insert(std::move(f));
  } else {
    // The same choice of profiles as in the scoring of a legacy role in run_scout. If the two
    // differed, columns the scorer reads could be missing.
    const Json& profiles = role_attributes.is_object() && jfind(role_attributes, "roles")
                               ? role_attributes
                               : knowledge::load_config("kestry_role_attributes.json");
    attributes.merge(all_attribute_fields(profiles));
    const Json& alias = jget(jget(knowledge::load_config("kestry_role_aliases.json"), "aliases"), casefold(role_key));
    const Json id = jstr_or(alias, "fm27_role_id", "");
    for (std::string& f : attribute_fields(profiles, &id)) wanted.insert(std::move(f));
  }
  std::set<std::string> columns(names.begin(), names.end());
  std::vector<bool> keep(names.size(), true);
  // A column is dropped only when it is recognised as one of the three kinds, so an unknown name
  // stays.
  for (size_t c = 0; c < names.size(); ++c) {
    const std::string& name = names[c];
    if (wanted.count(name)) continue;
    // A name counts as a field status only when the field is a column too: shots_per90_status may
    // be dropped beside shots_per90, but without that column it is kept.
    const bool field_status =
        name.ends_with("_status") && columns.count(name.substr(0, name.size() - std::string_view("_status").size()));
    if (attributes.count(name) || performance_input(name) || field_status) keep[c] = false;
  }
  return keep;
}


// `role` is a copy, so the metrics of an experimental profile can be filled in without changing
// the configuration.
struct ResolvedRole {
  Json role;
  bool is_template = false;
};

// The role a run scouts for: a recruitment role of `kestry_roles`, else a legacy one of `roles`;
// a role without metrics takes those of its experimental profile. None when the key names neither.
std::optional<ResolvedRole> resolve_role(const Json& config, std::string_view role_key) {
  // A key present in both places resolves to the recruitment role; the legacy one is then not
  // looked at.
  const Json* template_role = jfind(jget(jget(config, "kestry_roles"), "roles"), role_key);
  const Json* legacy_role = template_role ? nullptr : jfind(jget(config, "roles"), role_key);
  if (!template_role && !legacy_role) return std::nullopt;
  ResolvedRole out{template_role ? *template_role : *legacy_role, template_role != nullptr};
  Json& role = out.role;
  if (const Json& profiles = jget(jget(config, "kestry_role_metrics"), "fm27_experimental_profiles"); profiles.is_array())
    for (const Json& p : profiles) {
      const std::string id = value_text(jget(p, "fm27_role_id"));
      if (id != role_key && id != value_text(jget(role, "fm27_role_key"))) continue;
      const Json& pm = jget(role, "performance_metrics");
      // The first profile that matches decides. A role with metrics of its own keeps them and the
      // search ends there.
      if (pm.is_object() && !pm.empty()) break;
      Json metrics = Json::object();
      if (const Json& names = jget(p, "metrics"); names.is_array())
        for (const Json& n : names) {
          const std::string name = value_text(n);
          Json spec = Json::object();
          // Every metric here counts as higher-is-better except possession_lost_per90.
          spec["higher_is_better"] = name != "possession_lost_per90";
          spec["status"] = "experimental";
          spec["source_type"] = "EXPERIMENTAL_INTERNAL";
          spec["source"] = jget(p, "source");
          // The legacy scorer weighs every metric; an experimental one weighs as little as the
          // template scorer's default.
          spec["weight"] = 0.25;
          metrics[name] = std::move(spec);
        }
      role["performance_metrics"] = std::move(metrics);
      // The profile stays on the role as a record of where its metrics came from.
      role["fm27_experimental_profile"] = p;
      break;
    }
  return out;
}

// A recruitment role is registered among the legacy roles, as the legacy scorer finds its roles.
void register_template(Json& config, std::string_view role_key, const Json& role) {
  Json legacy = Json::object();
  legacy["label"] = jstr_or(role, "fm27_name", std::string(role_key));
  legacy["position_contains"] = jget(role, "position_contains");
  legacy["performance_metrics"] = jget(role, "performance_metrics");
  // Given empty on purpose of shape only: a template role's attribute score comes from
  // score_attributes, not from legacy weights.
  legacy["attributes"] = Json::object();
  if (!config.contains("roles") || !config["roles"].is_object()) config["roles"] = Json::object();
  // Replaces a legacy role with the same key. run_scout passes the caller's own configuration, so
  // the entry is still there after the run.
  config["roles"][std::string(role_key)] = std::move(legacy);
}
}  // namespace

// Returns one flag per header column, in header order. The flags are widened step by step, and
// nothing set to true is taken back.
std::vector<bool> scout_read_columns(const std::vector<std::string>& header, std::string_view role_key,
                                     const Json& config, const Json& field_status,
                                     const std::vector<std::string>& read_fields) {
  // The members the role and its columns are found by, and the role registered as the run does it.
  Json cfg = Json::object();
  for (const char* m : {"roles", "kestry_roles", "kestry_role_metrics", "role_attributes"}) cfg[m] = jget(config, m);
  const std::optional<ResolvedRole> resolved = resolve_role(cfg, role_key);
  // An unknown role keeps every column, which leaves the error to run_scout.
  if (!resolved) return std::vector<bool>(header.size(), true);
  // Works on the small copy made above, so the caller's configuration is not touched.
  if (resolved->is_template) register_template(cfg, role_key, resolved->role);
  std::vector<bool> keep = read_columns(header, role_key, resolved->role, resolved->is_template, cfg, read_fields);
  // Gated, reported and hidden fields are looked at over every row of the world.
  std::set<std::string> whole_table;
  const GatePlan plan = plan_gates(field_status, jget(config, "scout"));
  for (const auto& rule : plan.rules) whole_table.insert(rule.field);
  for (const auto& [field, status] : plan.reported) whole_table.insert(field);
  const auto hidden_set = realism::hidden();
  // Values in these columns are counted over rows outside the role as well, so the role's own
  // needs cannot rule them out.
  for (size_t c = 0; c < header.size(); ++c)
    if (whole_table.count(header[c]) || realism::hidden_in(*hidden_set, header[c])) keep[c] = true;
  // A kept field status keeps its field: the run tells a field status by its field being there.
  std::set<std::string> kept_status;
  // The 7 is the length of "_status": "minutes_status" gives "minutes".
  for (size_t c = 0; c < header.size(); ++c)
    if (keep[c] && header[c].ends_with("_status")) kept_status.insert(header[c].substr(0, header[c].size() - 7));
  // Has to come last, because it looks at the flags all the earlier steps have set.
  for (size_t c = 0; c < header.size(); ++c)
    if (kept_status.count(header[c])) keep[c] = true;
  return keep;
}

// Builds the sets anew for each call and so suits single rows; run_scout builds them once and
// calls eligible_by directly.
bool _role_eligible(const Json& row, const Json& role) {
  std::set<std::string> values, tokens;
  role_sets(role, values, tokens);
  return eligible_by(values, tokens, jget(row, "role"), jget(row, "position"));
}

// Returns the ranked candidates and fills `report`; a template role is also registered in
// `config`. Passing `full` makes the rows narrow and stores the rest there. In that case `input`
// may have to outlive `full`, which can keep a pointer to it.
std::vector<Json> run_scout(const CompactTable& input, std::string_view role_key, Json& config,
                            std::string_view league_pool, const Json& leagues_arg, std::string_view window,
                            std::optional<double> managed_reputation, const Json& field_status,
                            std::string_view mode_text, Json& report, const core::OwnPlayers* own,
                            Json* performance_pool, FullRecords* full, const std::vector<std::string>& read_fields) {
  // 1. Mode, statuses, hidden fields.
  if (mode_text != realism::REALISM && mode_text != realism::ANALYTICAL)
    throw ValueError("mode must be realism or analytical");
  const std::string mode(mode_text);
  const bool analytical = mode == realism::ANALYTICAL;
  // The run's mode holds for this call only (a concurrent call keeps its own).
  const realism::ScopedOverride mode_scope(mode);
  const Json& fields = jget(field_status, "fields");
  const core::StatusResolver inherited = core::_inherited_field_status(fields.is_object() ? fields : kEmptyObject);
  const Json& scout = jget(config, "scout");

  // 3. Gender.
  const leagues::MensRows men = leagues::filter_mens_rows(input);
  // A flag per input row, so the league pool can be cut down to the men without searching their
  // list for each row.
  std::vector<char> is_man(input.size(), 0);
  for (size_t r : men.rows) is_man[r] = 1;
  Json stages = Json::array();
  Json gender = stage("gender", input.size(), men.rows.size());
  gender["excluded_women"] = men.women;
  gender["excluded_unknown_gender"] = men.unknown_gender;
  stages.push_back(std::move(gender));

  // 4. Status gating, decided once per column.
  const GatePlan plan = plan_gates(field_status, scout);
  const size_t ncols = input.ncols();
  // Numbered by input column and filled by both the status and the realism gating. The working
  // table and later FullRecords::full empty the same columns by it.
  std::vector<bool> nulled(ncols, false);
  std::vector<const GateRule*> gate_of(ncols, nullptr);
  std::vector<std::pair<size_t, const GateRule*>> gating_columns;  // rule order
  for (const auto& rule : plan.rules) {
    const int c = input.column_index(rule.field);
    if (c < 0) continue;
    gate_of[static_cast<size_t>(c)] = &rule;
    // A rule that does not gate leaves its column readable and only contributes a status.
    if (rule.gates) {
      nulled[static_cast<size_t>(c)] = true;
      gating_columns.emplace_back(static_cast<size_t>(c), &rule);
    }
  }
  // Holds one record per gating column and, for each value found, just that record's number. If
  // the first man has values in both of two gated columns and the next only in the second, the
  // sequence is 0, 1, 1.
  GatedValues run_gated;
  if (!gating_columns.empty()) {
    for (const auto& [c, rule] : gating_columns) run_gated.records.push_back(gated_record(*rule));
    for (size_t r : men.rows)
      for (size_t k = 0; k < gating_columns.size(); ++k)
        if (!input.at(r, gating_columns[k].first).is_null()) run_gated.sequence.push_back(static_cast<uint32_t>(k));
  }
  // Gating empties values and removes no rows, hence equal input and output.
  Json gating = stage("status_gating", men.rows.size(), men.rows.size());
  gating["gated_values"] = static_cast<int64_t>(run_gated.sequence.size());
  stages.push_back(std::move(gating));
  std::set<std::pair<std::string, std::string>> problems;
  for (const auto& [field, status] : plan.reported) {
    // Only fields without any resolved status can be a problem, and then only if some man has a
    // value; one such value is enough to report the field.
    if (status != "unavailable") continue;
    const int c = input.column_index(field);
    if (c < 0) continue;
    for (size_t r : men.rows)
      if (!input.at(r, static_cast<size_t>(c)).is_null()) {
        problems.emplace(field, "value is present but no status resolves");
        break;
      }
  }

  // 5. Realism gating: the hidden test once per field name.
  std::vector<bool> hidden(ncols, false);
  std::set<std::string> reduced;
  const auto hidden_set = realism::hidden();  // looked up once, not once per column
  for (size_t c = 0; c < ncols; ++c) {
    hidden[c] = realism::hidden_in(*hidden_set, input.columns()[c]);
    // Analytical mode leaves hidden columns filled; the rows that use them are tagged later
    // instead.
    if (!hidden[c] || analytical) continue;
    // A field counts as reduced only if this step takes something away: a column already emptied
    // by a status gate, or empty for all men, is not listed.
    if (!nulled[c])
      for (size_t r : men.rows)
        if (!input.at(r, c).is_null()) {
          reduced.insert(input.columns()[c]);
          break;
        }
    nulled[c] = true;
  }
  Json realism_stage = stage("realism_gating", men.rows.size(), men.rows.size());
  realism_stage["reduced_fields"] = static_cast<int64_t>(reduced.size());
  stages.push_back(std::move(realism_stage));

  // 6. League pool.
  Json pool_config = jget(config, "league_pools");
  if (!pool_config.is_object()) pool_config = Json::object();
  const Json& hierarchy = jget(config, "league_hierarchy");
  const Json& h_leagues = jget(hierarchy, "leagues");
  // The central hierarchy is used only when it lists leagues and the input matches it; otherwise
  // the pool is worked out by method.
  const bool central = h_leagues.is_array() && !h_leagues.empty() && leagues::matches_hierarchy(input, hierarchy);
  Json top5 = Json{{"reputation", Json::array()}, {"anchors", Json::array()}};
  Json top5_errors = Json::object();
  std::optional<core::LeaguePool> pool;
  if (central) {
    pool_config["_hierarchy"] = hierarchy;
    // The hierarchy's pool is the input's own rows: no copies of them are made.
    pool = core::resolve_league_pool(input, league_pool, leagues_arg, pool_config, "anchors", false);
    const std::string folded = casefold(league_pool);
    if (folded == "top5" || folded == "top_5") top5["reputation"] = pool->labels;
  } else {
    // The two top5 lists are for the report, so they are resolved without the configured filters
    // and hierarchy.
    Json bare = pool_config;
    bare.erase("_filters");
    bare.erase("_hierarchy");
    // Both methods are tried and a failure is noted under its name, so one that cannot be resolved
    // does not stop the run.
    for (const char* method : {"anchors", "reputation"}) {
      try {
        top5[method] = core::resolve_league_pool(input, "top5", Json(), bare, method).labels;
      } catch (const Error& e) {
        top5_errors[method] = e.text();
      }
    }
    const Json& method_cfg = jget(scout, "top5_method");
    // A method record without `value` means "anchors", while no record at all means "reputation".
    const std::string method = method_cfg.is_object() ? jstr_or(method_cfg, "value", "anchors") : "reputation";
    pool = core::resolve_league_pool(input, league_pool, leagues_arg, pool_config, method);
  }
  // The pool keeps the men's rows of the gender stage (as positions in `prow`).
  const CompactTable& prow = pool->input_rows ? input : pool->rows;
  std::vector<size_t> pool_rows;
  // The gender flag is looked up by input row in both cases, but the number stored must fit
  // `prow`: if copied row 3 came from input row 40, is_man[40] is tested and 3 is stored.
  for (size_t k = 0; k < pool->source_rows.size(); ++k)
    if (is_man[pool->source_rows[k]]) pool_rows.push_back(pool->input_rows ? pool->source_rows[k] : k);
  stages.push_back(stage("league_pool", men.rows.size(), pool_rows.size()));

  // 7. The role.
  std::optional<ResolvedRole> resolved = resolve_role(config, role_key);
  if (!resolved) throw ValueError("Unknown scout role: " + std::string(role_key));
  const bool is_template = resolved->is_template;
  Json role = std::move(resolved->role);
  // Must happen before the scoring, which looks the role up by its key.
  if (is_template) register_template(config, role_key, role);
  std::vector<std::string> metric_names;
  if (const Json& pm = jget(role, "performance_metrics"); pm.is_object())
    for (auto it = pm.begin(); it != pm.end(); ++it) metric_names.push_back(it.key());

  // 8. Role eligibility over the pool rows.
  std::set<std::string> role_values, tokens;
  role_sets(role, role_values, tokens);
  // A missing column gives -1 and is read as a null cell, which fails its half of the test without
  // ruling out the other half.
  const int role_col = prow.column_index("role"), pos_col = prow.column_index("position");
  std::vector<size_t> eligible;
  for (size_t k : pool_rows) {
    const Json rc = role_col >= 0 ? prow.at(k, static_cast<size_t>(role_col)).to_json() : Json();
    const Json pc = pos_col >= 0 ? prow.at(k, static_cast<size_t>(pos_col)).to_json() : Json();
    // `eligible` holds `prow` row numbers. A position in this list is what `_scout_index`,
    // gated_lists and the evidence store go by.
    if (eligible_by(role_values, tokens, rc, pc)) eligible.push_back(k);
  }
  stages.push_back(stage("role_eligibility", pool_rows.size(), eligible.size()));

  // Gated and hidden values of the eligible rows, per row.
  std::vector<Json> gated_lists(eligible.size(), Json::array());
  // Every row starts from the same statuses: one object, copied only into the rows that are kept.
  Json statuses = Json::object();
  // Lists, per eligible row, the hidden fields that have a value; filled in analytical mode and
  // used for the tags in step 13.
  std::vector<std::vector<std::string>> hidden_used(eligible.size());
  {
    Json& base = statuses;
    std::vector<std::pair<size_t, std::string>> present_rules;
    for (const auto& rule : plan.rules)
      if (const int c = prow.column_index(rule.field); c >= 0) present_rules.emplace_back(static_cast<size_t>(c), rule.field);
    // Only rules whose column is present give a status here; the reported statuses written next
    // take precedence over them.
    for (const auto& [c, f] : present_rules) base[f] = plan.rule(f)->status;
    for (const auto& [f, s] : plan.reported) base[f] = s;
    for (size_t k = 0; k < eligible.size(); ++k) {
      // These column numbers were found in `input`, so the pool's table has to keep its columns in
      // the same order. The values are looked for here because the working table no longer has
      // them.
      for (const auto& [c, rule] : gating_columns)
        if (!prow.at(eligible[k], c).is_null()) gated_lists[k].push_back(gated_record(*rule));
      if (analytical)
        for (size_t c = 0; c < ncols; ++c)
          if (hidden[c] && !nulled[c] && !prow.at(eligible[k], c).is_null()) hidden_used[k].push_back(prow.columns()[c]);
    }
  }
  // When the input already has a column of this name, its cells are replaced and no second one is
  // added.
  const bool add_gated = prow.column_index("gated_inputs") < 0;
  const bool narrow = full != nullptr;
  // From here on, scoring reads this table and not the input, so gated and hidden values cannot
  // reach a score.
  const CompactTable work = working_table(prow, eligible, nulled, gated_lists, add_gated,
                                          narrow ? read_columns(prow.columns(), role_key, role, is_template, config, read_fields)
                                                 : std::vector<bool>{});

  // 9. Cohort.
  const auto floor = static_cast<int64_t>(std::trunc(num(unwrap_value(path_of(scout, "cohort.min_minutes"))).value_or(450)));
  std::vector<size_t> cohort_idx;
  // Read from the working table, so if the minutes are gated or absent the cohort is empty.
  const int minutes_col = work.column_index("minutes");
  for (size_t k = 0; k < work.size(); ++k)
    if (minutes_col >= 0)
      if (auto m = core::numeric(work.at(k, static_cast<size_t>(minutes_col))); m && *m >= static_cast<double>(floor))
        cohort_idx.push_back(k);
  Json cohort_stage = stage("percentile_cohort", eligible.size(), cohort_idx.size());
  cohort_stage["min_minutes"] = floor;
  stages.push_back(std::move(cohort_stage));
  // Peers are read for their performance fields only: those of the role's metrics and of the scorer's.
  std::set<std::string> peer_fields;
  for (const Json* metrics : {&jget(role, "performance_metrics"),
                              &jget(jget(jget(config, "roles"), role_key), "performance_metrics")})
    for (std::string& f : performance_fields(*metrics)) peer_fields.insert(std::move(f));
  // The peer columns are picked once, by number, and then copied for each peer.
  std::vector<size_t> peer_cols;
  std::vector<std::string> peer_names;
  for (size_t c = 0; c < work.ncols(); ++c)
    if (peer_fields.count(work.columns()[c])) {
      peer_cols.push_back(c);
      peer_names.push_back(work.columns()[c]);
    }
  // The peers exist in two forms with the same content: this table for the legacy scorer and JSON
  // rows for score_performance.
  CompactTable cohort_table(peer_names);
  cohort_table.reserve_rows(cohort_idx.size());
  std::vector<Json> cohort_rows;
  cohort_rows.reserve(cohort_idx.size());
  {
    std::vector<Cell> cells(peer_cols.size());
    for (size_t k : cohort_idx) {
      for (size_t i = 0; i < peer_cols.size(); ++i) cells[i] = adapters::copy_cell(cohort_table, work.at(k, peer_cols[i]));
      cohort_table.append_row(cells);
      cohort_rows.push_back(cohort_table.row_json(cohort_table.size() - 1));
    }
  }
  // Points into cohort_rows, which therefore must not grow or be reordered after this.
  std::vector<const Json*> cohort_ptrs;
  for (const Json& r : cohort_rows) cohort_ptrs.push_back(&r);

  // 10. Legacy scoring over the eligible rows.
  std::vector<Json> rows;
  const Json& save_context = jget(config, "save_context");
  const std::optional<double> fee_factor = euro_factor(save_context);
  // A narrow row's breakdown, sample and missing fields are kept for the rows that are written.
  auto details = narrow ? std::make_shared<core::ScoreDetails>() : nullptr;
  // With no eligible rows the scorer is not called, and the later steps run over an empty list.
  if (!work.empty()) {
    core::ScoreOptions options;
    options.performance_pool = std::string(league_pool);
    options.pool_leagues = pool->labels;
    options.cohort_rows = &cohort_table;
    options.fee_eur_factor = fee_factor;
    options.shared_pool = performance_pool;
    // Scoring, the steps below and a request's answer add some ninety members.
    options.room = 100;
    options.details = details.get();
    rows = core::score_rows(work, role_key, config, options);
  }
  // Ties each scored row to its place in `eligible`, whatever order the scorer returns them in.
  std::vector<size_t> origin(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    origin[i] = static_cast<size_t>(jint_or(rows[i], "_scout_index", 0));
    // A narrow record keeps it until it is made full.
    if (!narrow) rows[i].erase("_scout_index");
    if (!add_gated) rows[i]["gated_inputs"] = gated_lists[origin[i]];
  }
  // Sorts from high to low and keeps the earlier order among equals. Keys are computed once per
  // row, positions are sorted instead of the large records, and `rows` and `origin` are then
  // rearranged together so that they still match.
  auto stable_sort_by = [&](auto key) {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<decltype(key(rows[0]))> keys;
    keys.reserve(rows.size());
    for (const Json& r : rows) keys.push_back(key(r));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
    std::vector<Json> sorted;
    std::vector<size_t> sorted_origin;
    for (size_t i : order) {
      sorted.push_back(std::move(rows[i]));
      sorted_origin.push_back(origin[i]);
    }
    rows = std::move(sorted);
    origin = std::move(sorted_origin);
  };

  // 11. Template role: performance, sample label, attributes and quality.
  Json priors = Json::object();
  const Json& role_attributes = jget(config, "role_attributes");
  // The metric priors, the sample label and the profile scores are added only for recruitment
  // roles; a legacy role is handled in step 12.
  if (is_template && !rows.empty()) {
    Json perf_config = Json::object();
    perf_config["shrinkage"] = jget(config, "shrinkage");
    perf_config["performance"] = jget(config, "performance");
    const Json& peers = jget(jget(jget(scout, "cohort"), "min_peers"), "value");
    perf_config["minimum_peers"] = num(peers).value_or(0);
    // Taken before the attribute statuses are added further down, so score_performance sees the
    // gate and reported statuses only.
    perf_config["input_status"] = statuses;
    // Must come before the loop below, which reads the performance score, coverage and metric
    // detail of each row.
    priors = score_performance(rows, cohort_ptrs, jget(role, "performance_metrics"), perf_config);
    const Json& sample_rules = jget(jget(config, "kestry_role_metrics"), "sample_confidence_rules");
    const bool with_sample = sample_rules.is_object() && !sample_rules.empty();
    const Json& role_fm27_key = jget(role, "fm27_role_key");
    const Json* ip = profile_for(role_attributes, "IP", &role_fm27_key);
    const Json& quality_weights = jget(config, "quality_weights");
    Json weights = Json::object();
    // Each weight falls back to 0.5 by itself when it is absent or not a finite number.
    weights["attribute"] = num(unwrap_value(jget(quality_weights, "attribute"))).value_or(0.5);
    weights["performance"] = num(unwrap_value(jget(quality_weights, "performance"))).value_or(0.5);
    // These statuses are the same for all rows, so they are resolved once here and added to the
    // shared object after the loop.
    std::vector<std::pair<std::string, std::string>> attribute_statuses;
    if (ip)
      for (const char* side : {"core", "supporting"})
        if (const Json& list = jget(*ip, side); list.is_array())
          for (const Json& n : list) {
            const std::string k = attribute_key(value_text(n));
            attribute_statuses.emplace_back(k, inherited(k));
          }
    each_row(rows, [&](Json& row, size_t) {
      if (with_sample) row["sample_confidence"] = sample_confidence(row, metric_names, sample_rules);
      const Json attrs = score_attributes(row, role_attributes, &role_fm27_key);
      for (auto it = attrs.begin(); it != attrs.end(); ++it) row[it.key()] = *it;
      // Overwrites the legacy scorer's attribute score with that of the profile.
      row["attribute_score"] = attrs["ip_attribute_score"];
      Json coverage = Json::object();
      coverage["available"] = static_cast<int64_t>(attrs["ip_attribute_contributions"].size());
      coverage["required"] = attrs["ip_attribute_required"];
      coverage["status"] = "proxy";
      row["attribute_coverage"] = coverage;
      const bool attr_missing = attrs["ip_attribute_score"].is_null();
      row["attribute_confidence"] = attr_missing ? "LOW" : "MEDIUM";
      row["attribute_confidence_reason"] =
          !attrs["ip_attribute_reason"].is_null() ? attrs["ip_attribute_reason"] : Json("proxy profile with complete listed attributes");
      // Uses the performance score before it is rounded two lines further on, so the rounding does
      // not carry over into the quality.
      const auto [quality, reason] = player_quality(num(attrs["ip_attribute_score"]), num(jget(row, "performance_score")), weights);
      row["player_quality"] = quality ? Json(round_half_even(*quality, 2)) : Json();
      if (auto p = num(jget(row, "performance_score"))) row["performance_score"] = round_half_even(*p, 2);
      row["player_quality_reason"] = reason ? Json(*reason) : Json();
      row["player_quality_confidence"] = quality ? "MEDIUM" : "LOW";
      row["player_quality_coverage"] = Json{{"attribute", coverage}, {"performance", jget(row, "performance_coverage")}};
    });
    for (const auto& [k, s] : attribute_statuses) statuses[k] = s;
    // The flag ahead of each value separates a missing number from a real 0: a row with quality 0
    // still ranks above one without any quality.
    stable_sort_by([](const Json& r) {
      const auto q = num(jget(r, "player_quality"));
      const auto p = num(jget(r, "performance_score"));
      return std::tuple<int, double, int, double, double>(q ? 1 : 0, q.value_or(0), p ? 1 : 0, p.value_or(0),
                                                          sort_number(jget(r, "kestry_score")));
    });
  }

  // 12. Legacy role with an attribute profile through its alias.
  if (!is_template && !rows.empty()) {
    const Json& aliases = knowledge::load_config("kestry_role_aliases.json");
    const Json& alias = jget(jget(aliases, "aliases"), casefold(role_key));
    const std::string id = jstr_or(alias, "fm27_role_id", "");
    // Only an id made up wholly of digits leads to a profile; a role without an alias gives an
    // empty id and skips this step.
    const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
    const Json& profiles = role_attributes.is_object() && jfind(role_attributes, "roles")
                               ? role_attributes
                               : knowledge::load_config("kestry_role_attributes.json");
    const Json id_json = id;
    if (digits && profile_for(profiles, "IP", &id_json)) {
      for (Json& row : rows) {
        const Json attrs = score_attributes(row, profiles, &id_json);
        // The scorer's own value is set aside before the profile score takes its place.
        row["legacy_attribute_score"] = jget(row, "attribute_score");
        const auto a = num(attrs["ip_attribute_score"]);
        row["attribute_score"] = a ? Json(round_half_even(*a, 2)) : Json();
        row["ip_attribute_reason"] = attrs["ip_attribute_reason"];
        row["attribute_profile_role_id"] = id;
        const auto p = num(jget(row, "performance_score"));
        if (a && p) {
          // The attribute score is rounded before the mean is taken: 70.456 becomes 70.46, and
          // with a performance of 60 the quality is 65.23.
          row["player_quality"] = round_half_even((round_half_even(*a, 2) + *p) / 2, 2);
          row["player_quality_basis"] = "(ROLE_ATTRIBUTE_PROFILE v1 IP attribute score + performance_score) / 2";
        } else {
          // One half alone gives no quality, and the basis says why.
          row["player_quality"] = nullptr;
          row["player_quality_basis"] = "unavailable: requires both the role-profile attribute score and performance evidence";
        }
      }
      stable_sort_by([](const Json& r) {
        const auto q = num(jget(r, "player_quality"));
        const Json& id = jget(r, "player_id");
        // The id settles ties. It is compared as text and from high to low, so "9" comes before
        // "10".
        return std::tuple<int, double, double, std::string>(q ? 1 : 0, q.value_or(0),
                                                            sort_number(jget(r, "performance_score")),
                                                            id.is_null() ? std::string() : value_text(id));
      });
    }
  }

  // 13. Cohort confidence, statuses, hidden tags.
  const Json& min_peers_cfg = jget(jget(scout, "cohort"), "min_peers");
  // The setting is mandatory, while a value in it that is no number counts as 0.
  if (!jfind(jget(scout, "cohort"), "min_peers")) throw KeyError("min_peers");
  const auto min_peers = static_cast<int64_t>(std::trunc(num(unwrap_value(min_peers_cfg)).value_or(0)));
  Json cohort_n = Json::object();
  std::vector<int64_t> counts;
  for (const auto& m : metric_names) {
    int64_t n = 0;
    // Counts the peers whose own cell for the metric holds a finite number.
    for (const Json& r : cohort_rows)
      if (num(jget(r, m))) ++n;
    cohort_n[m] = n;
    counts.push_back(n);
  }
  // One thin metric is enough: counts of 40 and 12 against a minimum of 20 give LOW for every row.
  // With no metrics at all nothing is below the minimum.
  const bool low_peers = std::any_of(counts.begin(), counts.end(), [&](int64_t n) { return n < min_peers; });
  // Every row has the same statuses: a narrow row holds them only as a place, filled when it is written.
  for (const auto& mn : metric_names)
    if (!statuses.contains(mn)) statuses[mn] = "unavailable";
  each_row(rows, [&](Json& row, size_t i) {
    row["cohort_n"] = cohort_n;
    const auto m = num(jget(row, "minutes"));
    // Unknown minutes count as below the floor.
    row["below_cohort_floor"] = !m || *m < static_cast<double>(floor);
    // Replaces the null that score_performance left, so this step has to follow it.
    row["performance_confidence"] = low_peers ? "LOW" : "MEDIUM";
    row["cohort_confidence"] = low_peers ? "LOW" : "MEDIUM";
    row["performance_confidence_reason"] = low_peers ? "cohort metric peers below configured minimum " + std::to_string(min_peers)
                                                     : "cohort size meets minimum; not a statistical confidence interval";
    row["input_status"] = narrow ? Json() : statuses;
    if (!row.contains("gated_inputs")) row["gated_inputs"] = Json::array();
    // Goes through `origin`, as the rows have been sorted since hidden_used was filled.
    if (analytical && !hidden_used[origin[i]].empty()) row = realism::tag(row, hidden_used[origin[i]]);
  });

  // 14. Group and value.
  const std::string group = role_group(role, role_key);
  // The rows carry the finer group; the value score and the report's role_group use the broader
  // one.
  const std::string vgroup = value_group(group);
  for (Json& row : rows) row["group"] = group;
  Json value_config = jget(config, "kestry_value_rules");
  if (!value_config.is_object()) value_config = Json::object();
  // Members of kestry_value replace the rules of the same name as a whole; nested objects are not
  // merged.
  if (const Json& kv = jget(config, "kestry_value"); kv.is_object())
    for (auto it = kv.begin(); it != kv.end(); ++it) value_config[it.key()] = *it;
  // Holds pointers to value_config, save_context and other locals or arguments, so it is good only
  // within this call.
  ValueInputs vin;
  vin.group = vgroup;
  vin.config = &value_config;
  vin.mode = mode;
  vin.field_status = &field_status;
  vin.context = &save_context;
  vin.development = &jget(config, "measured_development");
  vin.fee_factor = fee_factor;
  // A narrow row does without the components; FullRecords::full works them out again from the
  // complete record.
  vin.components_record = !narrow;
  // Runs while own players and unrealistic rows are still in the list, so they take part in the
  // wage figures used below.
  const Json value_summary = score_value(rows, vin);

  // 15. Route and realism.
  auto status_json = [&](const char* f) {
    const Json* rec = jfind(fields, f);
    return rec ? jget(*rec, "status") : Json("unavailable");
  };
  const Json club_status = status_json("club"), contract_status = status_json("contract_years"),
             loan_status = status_json("on_loan");
  const Json& realism_config = jget(config, "kestry_realism");
  const Json max_wage = jget(jget(value_summary, "first_team_wages"), "max");
  each_row(rows, [&](Json& row, size_t) {
    // Set before label_transfer is called, which receives the row with its route already in it.
    row["market_route"] = market_route(row, club_status, contract_status, loan_status, realism_config);
    Json label = label_transfer(row, managed_reputation, realism_config, max_wage);
    for (auto it = label.begin(); it != label.end(); ++it) row[it.key()] = std::move(*it);
  });

  // 16. Hiding and ranking.
  Json label_distribution = Json::object();
  int64_t hidden_count = 0;
  std::map<std::string, int64_t> hidden_reasons;
  int64_t own_count = 0;
  std::vector<Json> kept;
  for (Json& row : rows) {
    // Our own players (loanees out included) served as peers and wage references; they are no signing.
    if (own && own->contains(row)) {
      ++own_count;
      continue;
    }
    const std::string label = jstr_or(row, "realism_label", "");
    // Counted before unrealistic rows are dropped, so the distribution includes them; own players
    // have already been left out.
    label_distribution[label] = jint_or(label_distribution, label, 0) + 1;
    if (label == "UNREALISTIC") {
      ++hidden_count;
      // A reason given twice for one row counts once, so each figure is a number of rows.
      std::set<std::string> distinct;
      for (const Json& r : jget(row, "realism_reasons")) distinct.insert(value_text(r));
      for (const auto& r : distinct) ++hidden_reasons[r];
      continue;
    }
    kept.push_back(std::move(row));
  }
  rows = std::move(kept);
  // The old positions no longer fit once rows have been dropped, and nothing below looks them up.
  // The zeros only give stable_sort_by a list of the right length to rearrange.
  origin.assign(rows.size(), 0);
  if (!rows.empty())
    stable_sort_by([](const Json& r) {
      // Value decides first, then quality, each behind its flag for presence; the performance
      // score settles what is left.
      const auto v = num(jget(r, "kestry_value"));
      const auto q = num(jget(r, "player_quality"));
      return std::tuple<int, double, int, double, double>(v ? 1 : 0, v.value_or(0), q ? 1 : 0, q.value_or(0),
                                                          sort_number(jget(r, "performance_score")));
    });

  // 17. A narrow row's metric evidence moves to the run's store, in its place an empty value: the
  // written report spells the evidence out, and a written row gets its own back.
  Json fit_distribution = Json::object();
  std::vector<std::pair<std::string, Json>> percentile_members;
  std::vector<std::pair<std::string, size_t>> percentile_rows;
  // Indexed by position in `eligible`, not by rank, so a later sort or the reputation window does
  // not disturb it.
  std::vector<Json> evidence(narrow ? eligible.size() : 0);
  std::vector<char> evidence_moved(evidence.size(), 0);
  for (Json& row : rows) {
    // Taken before the reputation window, so the distribution and the percentiles also cover rows
    // the window removes.
    const std::string fit = jstr_or(row, "financial_fit", "");
    fit_distribution[fit] = jint_or(fit_distribution, fit, 0) + 1;
    std::string key = value_text(row.contains("player_id") ? row["player_id"] : jget(row, "name"));
    if (!narrow) {
      percentile_members.emplace_back(std::move(key), jget(row, "performance_metric_evidence"));
      continue;
    }
    const auto k = static_cast<size_t>(jint_or(row, "_scout_index", 0));
    if (const auto it = row.find("performance_metric_evidence"); it != row.end()) {
      evidence[k] = std::move(*it);
      *it = nullptr;
      // Tells evidence that was moved away from a row that never had any; only the former is put
      // back by FullRecords::full.
      evidence_moved[k] = 1;
    }
    percentile_rows.emplace_back(std::move(key), k);
  }
  Json percentiles = object_of_members(std::move(percentile_members));

  // 18. Reputation window.
  const size_t before_window = rows.size();
  int64_t missing = 0;
  std::vector<Json> inside;
  // "any" keeps rows without a club reputation and merely counts them; every other window drops
  // them.
  if (window == "any") {
    for (const Json& r : rows)
      if (!num(jget(r, "club_reputation"))) ++missing;
    inside = std::move(rows);
  } else {
    if (!managed_reputation)
      throw ValueError("Managed club reputation is unavailable; scout cannot apply a reputation window");
    std::optional<double> radius;
    const Json* configured = jfind(jget(scout, "club_reputation_windows"), window);
    if (window != "same") {
      const std::string w(window);
      char* end = nullptr;
      const long long v = std::strtoll(w.c_str(), &end, 10);
      // The whole text must be a number: "250x" leaves `end` at the x and is refused. This is
      // checked before a configured radius is applied, so a configured window still needs the name
      // "same" or a number.
      if (w.empty() || (end && *end)) throw ValueError("invalid literal for int() with base 10: '" + w + "'");
      radius = static_cast<double>(v);
    } else {
      radius = 250;
    }
    // A configured value replaces the radius read from the name; if it holds no number, no limit
    // is left.
    if (configured) radius = num(unwrap_value(*configured));
    const bool configured_null = configured && unwrap_value(*configured).is_null();
    for (Json& r : rows) {
      const auto rep = num(jget(r, "club_reputation"));
      if (!rep) {
        ++missing;
        continue;
      }
      // The limits are included: with a managed reputation of 6000 and a radius of 250, clubs from
      // 5750 to 6250 stay. A configured null lifts the limit, though not the need for a known
      // reputation.
      if (configured_null || !radius || std::fabs(*rep - *managed_reputation) <= *radius) inside.push_back(std::move(r));
    }
  }
  Json window_stage = stage("club_reputation_window", before_window, inside.size());
  window_stage["missing_club_reputation"] = missing;
  stages.push_back(std::move(window_stage));
  stages.push_back(stage("candidate_list", inside.size(), inside.size()));

  // 19. Role card.
  Json card = Json::object();
  Json card_key, catalogue_key;
  std::string card_name, playbook;
  // Stays null when the catalogue has no such role or a legacy role has no alias; the card then
  // reports its description as unavailable.
  const Json* catalogue = nullptr;
  if (is_template) {
    card_key = jget(role, "fm27_role_key");
    card_name = jstr_or(role, "fm27_name", std::string(role_key));
    playbook = jstr_or(role, "playbook_role", "");
    catalogue = knowledge::get_role(value_text(card_key));
  } else {
    card_name = std::string(role_key);
    const Json& aliases = knowledge::load_config("kestry_role_aliases.json");
    const Json& alias = jget(jget(aliases, "aliases"), casefold(role_key));
    if (alias.is_object()) {
      card_key = jget(alias, "fm27_role_id");
      catalogue = knowledge::get_role(value_text(card_key));
      // The catalogue's name comes first, then the alias's playbook role, then the plain role key.
      card_name = catalogue ? jstr_or(*catalogue, "name", jstr_or(alias, "playbook_role", card_name))
                            : jstr_or(alias, "playbook_role", card_name);
      playbook = jstr_or(alias, "playbook_role", "");
    }
  }
  card["fm27_role_key"] = card_key;
  card["fm27_role_name"] = card_name;
  card["native_description"] = catalogue ? jget(*catalogue, "native_description") : Json();
  card["native_description_status"] =
      catalogue ? jstr_or(*catalogue, "native_description_status", "unavailable") : "unavailable";
  Json important = Json::object();
  const Json* ip_card = nullptr;
  {
    const Json key_text = value_text(is_template ? jget(role, "fm27_role_key") : card_key);
    if (const Json& list = jget(role_attributes, "roles"); list.is_array())
      for (const Json& p : list) {
        // The card shows the in-possession profile alone, and the first one listing the key is
        // taken. An empty key matches nothing.
        if (jstr_or(p, "phase", "") != "IP") continue;
        for (const Json& k : jget(p, "fm27_keys"))
          if (Json(value_text(k)) == key_text && !key_text.get<std::string>().empty()) ip_card = &p;
        if (ip_card) break;
      }
  }
  if (ip_card) {
    important["core"] = jget(*ip_card, "core");
    important["supporting"] = jget(*ip_card, "supporting");
    important["status"] = jget(*ip_card, "status");
    important["source"] = jget(*ip_card, "source");
  } else {
    // Empty lists keep the card's shape the same for a role without a profile.
    important["core"] = Json::array();
    important["supporting"] = Json::array();
    important["status"] = "unavailable";
    important["source"] = "No exact FM27-key attribute profile";
  }
  card["important_attributes"] = std::move(important);
  Json reference;
  if (const Json& list = jget(jget(config, "kestry_role_metrics"), "roles"); list.is_array())
    for (const Json& r : list)
      if (jstr(r, "pdf_role_name") == std::optional<std::string>(playbook)) {
        reference = r;
        break;
      }
  card["playbook_reference"] = reference;
  card["playbook_metrics_status"] = reference.is_null() ? "unavailable" : "reference_only";
  Json model = Json::object();
  model["attribute_performance_weights"] = jget(config, "quality_weights");
  model["performance_metric_count"] = is_template ? static_cast<int64_t>(metric_names.size()) : int64_t{0};
  model["status"] = is_template ? "experimental" : "unavailable";
  card["scoring_model"] = std::move(model);

  // The report.
  std::vector<int64_t> sorted_counts = counts;
  std::sort(sorted_counts.begin(), sorted_counts.end());
  // The median stays an integer where it can: counts 3 and 5 give 4, while 3 and 4 give 3.5. With
  // no metrics it is 0.
  Json median = 0;
  if (!sorted_counts.empty()) {
    const size_t n = sorted_counts.size();
    if (n % 2) median = sorted_counts[n / 2];
    else if ((sorted_counts[n / 2 - 1] + sorted_counts[n / 2]) % 2 == 0) median = (sorted_counts[n / 2 - 1] + sorted_counts[n / 2]) / 2;
    else median = static_cast<double>(sorted_counts[n / 2 - 1] + sorted_counts[n / 2]) / 2.0;
  }
  // The caller's report is replaced only here, so a run that throws earlier leaves it as it was.
  report = Json::object();
  report["mode"] = mode;
  report["role"] = std::string(role_key);
  report["role_group"] = vgroup;
  report["selected_role"] = std::move(card);
  report["stages"] = std::move(stages);
  report["pool_leagues"] = pool->labels;
  report["top5_lists"] = std::move(top5);
  report["top5_list_errors"] = std::move(top5_errors);
  report["cohort_n"] = cohort_n;
  report["cohort_n_min"] = sorted_counts.empty() ? 0 : sorted_counts.front();
  report["cohort_n_median"] = median;
  report["club_reputation_window"] = std::string(window);
  report["managed_reputation"] = managed_reputation ? Json(*managed_reputation) : Json();
  report["filter_status"] = Json{{"club_reputation", inherited("club_reputation")}, {"league_reputation", inherited("league_reputation")}};
  report["managed_reputation_status"] = jstr_or(field_status, "managed_club_reputation_status", "unconfirmed");
  // Every gated value of the world's men: the written report spells them out (see report_text).
  report["gated_inputs"] = full ? Json::array() : run_gated.json();
  Json problem_list = Json::array();
  for (const auto& [f, r] : problems) problem_list.push_back(Json{{"field", f}, {"reason", r}});
  report["field_status_problems"] = std::move(problem_list);
  report["reduced_by_realism"] = Json(std::vector<std::string>(reduced.begin(), reduced.end()));
  // Empty for a run with `full`; the members are then written from its evidence store by
  // emit_report.
  report["percentiles_by_player"] = std::move(percentiles);
  report["shrinkage_priors"] = std::move(priors);
  report["value_summary"] = value_summary;
  report["realism_label_distribution"] = std::move(label_distribution);
  report["financial_fit_distribution"] = std::move(fit_distribution);
  Json by_reason = Json::object();
  for (const auto& [r, n] : hidden_reasons) by_reason[r] = n;
  report["hidden_unrealistic"] = Json{{"count", hidden_count}, {"by_reason", std::move(by_reason)}};
  report["excluded_managed_club"] = own_count;
  report["kestry_value_status"] = "experimental";
  report["reputation_display_note"] =
      "The game shows reputation as labels; numeric reputation is used here for experimental comparison.";
  report["internal_academy_and_loan_routes"] = "ORREL evaluates these before emitting a recruitment need.";
  int64_t no_profile = 0, missing_inputs = 0;
  for (const Json& r : inside) {
    const Json& reason = jget(r, "ip_attribute_reason");
    // Depends on the exact wording of the reason in the row; if that text changes, these rows are
    // counted as missing inputs instead.
    if (reason == "no profile in ROLE_ATTRIBUTE_PROFILE v1") ++no_profile;
    else if (jget(r, "ip_attribute_score").is_null() && reason.is_string()) ++missing_inputs;
  }
  report["attribute_score_none_reasons"] = Json{{"no_profile", no_profile}, {"missing_profile_inputs", missing_inputs}};
  if (full) {
    // Set by the caller before the run, so it is taken out before the reset and put back further
    // down.
    auto whole_row = std::move(full->whole_row);
    *full = FullRecords{};
    full->run_gated = std::move(run_gated);
    if (narrow) full->input_status = std::make_shared<const Json>(std::move(statuses));
    full->details = std::move(details);
    full->evidence = std::move(evidence);
    full->evidence_moved = std::move(evidence_moved);
    // A key given twice keeps its first place and its last value, as in a record.
    std::unordered_map<std::string_view, size_t> at;
    // The lookup table holds views of the key strings stored here. Without the reserve, growth
    // could move a short string and leave its view dangling.
    full->percentiles.reserve(percentile_rows.size());  // the keys stay where they are
    for (auto& [key, k] : percentile_rows) {
      if (const auto found = at.find(key); found != at.end()) {
        // For a repeated key the entry keeps its place and points to the later row's evidence.
        full->percentiles[found->second].second = k;
        continue;
      }
      full->percentiles.emplace_back(key, k);
      at.emplace(full->percentiles.back().first, full->percentiles.size() - 1);
    }
    if (narrow) {
      // A pool's own copy of the rows goes with the records that are made from it.
      if (!pool->input_rows) full->pool_rows = std::make_shared<const CompactTable>(std::move(pool->rows));
      // Without a copy of the pool this is the caller's table, which must then outlive `full`.
      full->source = pool->input_rows ? &input : full->pool_rows.get();
      if (whole_row) {
        full->whole_row = std::move(whole_row);
        // The callback is asked by input row, so positions in the pool's copy are translated back
        // first.
        for (size_t k : eligible) full->whole_rows.push_back(pool->input_rows ? k : pool->source_rows[k]);
      }
      // `eligible`, `nulled` and gated_lists are moved out together, because FullRecords::full
      // needs all three to repeat the working table for one row.
      full->source_rows = std::move(eligible);
      full->nulled = std::move(nulled);
      full->gated_lists = std::move(gated_lists);
      full->add_gated_column = add_gated;
    }
  }
  return inside;
}

// Rebuilds one narrow row: it makes the starting record again from the source, lays the run's
// members over it, and then fills in components, details, evidence and statuses from the stores.
Json FullRecords::full(Json&& row) const {
  const auto index = row.is_object() ? row.find("_scout_index") : row.end();
  // A row without an index, or a store without a source table, has nothing to be restored from and
  // is returned as it is.
  if (!source || index == row.end()) return std::move(row);
  // The same position in `eligible` by which all the per-row stores are indexed.
  const size_t k = static_cast<size_t>(index->get<int64_t>());
  // The record the run started from, then what it set, in the order it set it.
  CompactTable one;
  if (whole_row) {
    // The source's cells over the record's (a pool's copy names its leagues as configured); the
    // columns the source lacks are none the run empties.
    CompactTable whole = whole_row(whole_rows[k]);
    std::vector<bool> emptied(whole.ncols(), false);
    // Walks both column lists once, so the whole record must hold the source's columns in the same
    // order, with extra ones allowed in between. For a, c against a, b, c the positions are 0 and
    // 2.
    for (size_t j = 0, i = 0; j < source->ncols(); ++j, ++i) {
      while (i < whole.ncols() && whole.columns()[i] != source->columns()[j]) ++i;
      if (i == whole.ncols()) throw ValueError("the record of a row lacks its column " + source->columns()[j]);
      whole.set(0, i, adapters::copy_cell(whole, source->at(source_rows[k], j)));
      // The flags are carried over to the whole record's numbering; extra columns keep false and
      // so their values.
      emptied[i] = nulled[j];
    }
    one = working_table(whole, {0}, emptied, {gated_lists[k]}, add_gated_column, {}, k);
  } else {
    one = working_table(*source, {source_rows[k]}, nulled, {gated_lists[k]}, add_gated_column, {}, k);
  }
  Json out = one.row_json(0, row.size());
  // Members the run has set win over the starting record, including those it set to null.
  for (auto it = row.begin(); it != row.end(); ++it) out[it.key()] = std::move(*it);
  out.erase("_scout_index");
  // Works on the merged record, so it must follow the loop above.
  out["value_components"] = value_components(out);
  if (details) details->fill(out, k);
  // Copied and not moved, as the report is written from the same store and this function is const.
  if (k < evidence_moved.size() && evidence_moved[k]) out["performance_metric_evidence"] = evidence[k];
  if (input_status) out["input_status"] = *input_status;
  return out;
}

// Expands the compact form to one record per gated value: with sequence 0, 1, 1 the second record
// appears twice.
Json GatedValues::json() const {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(sequence.size());
  for (uint32_t k : sequence) out.push_back(records[k]);
  return out;
}

namespace {

// A top-level member of a report left as an empty value (`empty`) and its `count` items, the text of
// item i given by `item(i)` as written two levels in.
struct Spelled {
  // `empty` must be exactly two characters, "[]" or "{}": spelled_out counts back two from its end
  // to find the opening bracket.
  std::string_view key, empty;
  size_t count;
  // Returns a reference, so the strings behind it must exist until everything has been written.
  std::function<const std::string&(size_t)> item;
};

using Sink = std::function<void(std::string_view)>;

// `text` with each empty member spelled out, given to `put` piece by piece.
void spelled_out(const std::string& text, const JsonStyle& style, const std::vector<Spelled>& parts, const Sink& put) {
  // Needs an indent of 0 or more; emit_report deals with a negative one before it gets here.
  const std::string pad(static_cast<size_t>(style.indent), ' ');
  const std::string sep = style.item_sep ? style.item_sep : ",";
  const std::string item_start = "\n" + pad + pad, close = "\n" + pad;
  std::vector<std::pair<size_t, const Spelled*>> at;  // the position of each opening bracket
  for (const Spelled& part : parts) {
    // Nothing to insert, so the empty brackets already in the text are right.
    if (part.count == 0) continue;
    std::string place = "\n" + pad;
    // Written with the same escaping and separator as the report itself, as otherwise the search
    // below would not find the member.
    append_json_string(place, part.key, style.ensure_ascii);
    place += style.key_sep;
    place += part.empty;
    // The only member so indented is a top-level one, and each key is there once.
    const size_t found = text.find(place);
    // Stops here, because carrying on would write a report that lacks these items without a word.
    if (found == std::string::npos)
      throw RuntimeError("the scout report has no place for its " + std::string(part.key));
    at.emplace_back(found + place.size() - 2, &part);
  }
  // The text is given out once from front to back, so the places must be in order of position,
  // whatever order the parts came in.
  std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string_view all(text);
  size_t from = 0;
  for (const auto& [open, part] : at) {
    // Includes the opening bracket; the items, the line break and then the rest starting at the
    // closing bracket follow.
    put(all.substr(from, open + 1 - from));
    for (size_t i = 0; i < part->count; ++i) {
      if (i) put(sep);
      put(item_start);
      put(part->item(i));
    }
    put(close);
    from = open + 1;  // the closing bracket follows
  }
  put(all.substr(from));
}

// `value` written two levels in.
std::string nested_text(const Json& value, const JsonStyle& style) {
  JsonStyle inner = style;
  // A final line break would otherwise end up between an item and its separator.
  inner.trailing_newline = false;
  const std::string pad(2 * static_cast<size_t>(style.indent), ' ');
  std::string out;
  for (char ch : dump_json(value, inner)) {
    out.push_back(ch);
    // With an indent of 2, each further line is moved in by four spaces. Line breaks inside
    // strings are escaped in JSON, so only those of the layout are met here.
    if (ch == '\n') out += pad;
  }
  return out;
}

// The report's text in `style`, with its gated values and metric evidence in place, given to `put`.
void emit_report(const FullRecords& run, const Json& report, const JsonStyle& style, const Sink& put) {
  // Compact text has no indented lines to search for, so the members are put into a copy of the
  // report and that is written in one go.
  if (style.indent < 0) {
    Json whole = report;
    if (!run.run_gated.sequence.empty()) whole["gated_inputs"] = run.run_gated.json();
    if (!run.percentiles.empty()) {
      std::vector<std::pair<std::string, Json>> members;
      for (const auto& [key, k] : run.percentiles) members.emplace_back(key, run.evidence[k]);
      whole["percentiles_by_player"] = object_of_members(std::move(members));
    }
    put(dump_json(whole, style));
    return;
  }
  // Each gated record's text is made once.
  std::vector<std::string> records;
  for (const Json& record : run.run_gated.records) records.push_back(nested_text(record, style));
  // A member per listed player: written apart from one another, on the usable cores.
  std::vector<std::string> members(run.percentiles.size());
  // A range writes only its own entries of `members`, which already has its full size, so the
  // texts can be made in parallel and still come out in order.
  for_ranges(members.size(), 512, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const auto& [key, k] = run.percentiles[i];
      std::string& member = members[i];
      append_json_string(member, key, style.ensure_ascii);
      member += style.key_sep;
      member += nested_text(run.evidence[k], style);
    }
  });
  // The item functions refer to `records` and `members`, both of which live until spelled_out has
  // returned.
  spelled_out(dump_json(report, style), style,
              {{"gated_inputs", "[]", run.run_gated.sequence.size(),
                [&](size_t i) -> const std::string& { return records[run.run_gated.sequence[i]]; }},
               {"percentiles_by_player", "{}", members.size(),
                [&](size_t i) -> const std::string& { return members[i]; }}},
              put);
}

}  // namespace

// Holds the whole text in memory; write_report sends the same pieces straight to the file.
std::string FullRecords::report_text(const Json& report, const JsonStyle& style) const {
  std::string text;
  emit_report(*this, report, style, [&](std::string_view piece) { text += piece; });
  return text;
}

void FullRecords::write_report(const std::filesystem::path& path, const Json& report, const JsonStyle& style) const {
  AtomicFile file(path);
  emit_report(*this, report, style, [&](std::string_view piece) { file.write(piece); });
  // Comes after the last piece, so an error while writing leaves this function before the commit
  // is reached.
  file.commit();
}

std::tuple<double, std::string, std::string> load_managed_reputation(const std::filesystem::path& data_dir) {
  // The order sets precedence: staff.json is read only when save_context.json is missing or has no
  // finite reputation.
  for (const char* name : {"save_context.json", "staff.json"}) {
    const std::filesystem::path p = data_dir / name;
    if (!std::filesystem::is_regular_file(p)) continue;
    const Json doc = load_json_file(p);
    const auto rep = num(jget(doc, "managed_club_reputation"));
    if (!rep) continue;
    // Returns the number together with the file it came from and its status, which is
    // "unconfirmed" if the file gives none.
    return {*rep, p.string(), jstr_or(doc, "managed_club_reputation_status", "unconfirmed")};
  }
  throw ValueError("Managed club reputation is unavailable in save_context.json and staff.json");
}

// Adds three members to the caller's report and returns that same object; no file is written here,
// and the path is not used.
Json& write_role_report(const std::vector<Json>& rows, Json& report, std::string_view role,
                        const std::filesystem::path&, const Json& recommendation_config) {
  report["role"] = std::string(role);
  report["candidate_count"] = static_cast<int64_t>(rows.size());
  report["recommendation_thresholds"] = recommendation_config;
  return report;
}

}  // namespace fmk::recruitment
