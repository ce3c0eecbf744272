// The area gate, the configured causes and the attribution of fired causes.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::diagnosis {

namespace {

// An empty optional becomes JSON null, so a number that could not be computed stays
// distinguishable from a real 0 in the output.
Json num_json(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// Accepts either a list or a single string, so a config entry "shots" and ["shots"] give the same
// one-element result. List elements that are not strings are converted to text, and a null, number
// or object gives an empty list.
std::vector<std::string> names_of(const Json& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& x : v) out.push_back(x.is_string() ? x.get<std::string>() : value_text(x));
  } else if (v.is_string()) {
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The empty object is static because a reference is returned. A metric that is absent or not an
// object therefore reads as an entry with no fields, and callers can look up its value without a
// check of their own.
const Json& entry_of(const Json& metrics, const std::string& name) {
  static const Json empty = Json::object();
  const Json& e = jget(metrics, name);
  return e.is_object() ? e : empty;
}

// A path given by the caller replaces the shipped config file completely; nothing is merged. The
// root must be an object because later code looks up keys in it, so an array or a plain value
// stops here with the file's path in the message.
Json load_required(const std::optional<fs::path>& path, std::string_view shipped) {
  const fs::path p = path ? *path : paths::project_root() / "config" / shipped;
  Json j = load_json_file(p);
  if (!j.is_object()) throw ValueError(p.string() + ": must be a JSON object");
  return j;
}

}  // namespace

// ---- areas ----

Json evaluate_areas(const Json& metrics, int64_t league_matches, const Json& calibration, const Json& settings_arg,
                    const AreaOptions& options) {
  // The area gate works in two passes: the loop over areas judges each metric, counts reliable and
  // firing process metrics and picks one state, and the last part reduces the states to a single
  // verdict and headline.
  const Json settings = gate_settings(&settings_arg);
  const int64_t minimum_matches = jint_or(settings, "minimum_matches", 8);
  const double min_rho = jnum_or(settings, "minimum_winning_rho", 0.3);
  const double reliability_min = jnum_or(settings, "reliability_min", 0.5);
  // When min_reliable_process_metrics is present it decides the requirement; minimum_area_metrics
  // is consulted only in its absence. Both fall back to 2.
  const int64_t required = jfind(settings, "min_reliable_process_metrics")
                               ? jint_or(settings, "min_reliable_process_metrics", 2)
                               : jint_or(settings, "minimum_area_metrics", 2);
  const int64_t independent = jint_or(settings, "minimum_independent_process_metrics", 2);
  const double variance_z = jnum_or(settings, "variance_z_abs", 1.5);
  const Json& basis = jget(calibration, "expectation_basis");
  // An unconfirmed expectation basis does two things below: metrics whose own status is
  // "unconfirmed" become admissible, and the area is marked provisional.
  const bool unconfirmed_basis = jstr_or(basis, "status", "") == "unconfirmed";
  // Holds only when the caller supplied recorded_matches and it is under the minimum. With a
  // minimum of 8, 5 recorded matches switch it on, while an unset count leaves it off.
  const bool aggregate_basis = options.recorded_matches && *options.recorded_matches < minimum_matches;

  Json areas = Json::object();
  const Json& defs = jget(settings, "areas");
  if (defs.is_object()) {
    for (auto it = defs.begin(); it != defs.end(); ++it) {
      // Both lists are mandatory, and a definition lacking one aborts the whole evaluation instead
      // of skipping that area.
      const Json& def = it.value();
      if (!jfind(def, "metrics") || !jfind(def, "process"))
        throw ValueError("gate area " + it.key() + " needs metrics and process lists");
      const auto list = names_of(def["metrics"]);
      const auto process_list = names_of(def["process"]);
      // The set only answers whether a metric is a process metric. The loop below walks the
      // metrics list, so a name that appears in process but not in metrics is never examined and
      // cannot count towards the gate.
      const std::set<std::string> process(process_list.begin(), process_list.end());
      Json gm = Json::array(), unreliable = Json::array(), triggered = Json::array(), descriptive = Json::array(),
           evaluable_reliable = Json::array(), missing = Json::array();
      // These counters restart for each area: reliable feeds the data requirement, below counts
      // firing process metrics, and proxy_counted caps the proxy contribution at one.
      int64_t reliable = 0, proxy_counted = 0, below = 0;
      for (const auto& name : list) {
        const Json& e = entry_of(metrics, name);
        const Json& cal = jget(jget(calibration, "metrics"), name);
        const auto value = _number(jget(e, "value"));
        const Json status = jget(e, "status");
        const auto gap = _number(jget(e, "gap"));
        const auto adverse = adverse_gap(name, gap, settings);
        const auto threshold = _number(jget(cal, "threshold"));
        const std::string st = status.is_string() ? status.get<std::string>() : "";
        // Statuses outside this list make a metric non-evaluable even if it has a value and a
        // threshold. "unconfirmed" passes only while the calibration's basis is itself
        // unconfirmed.
        const bool allowed = st == "derived" || st == "observed" || st == "verified" || st == "save_consistent" ||
                             (unconfirmed_basis && st == "unconfirmed");
        // All four parts are needed: a value, an admissible status, a gap turned into its adverse
        // form, and a calibrated threshold. The optionals are tested for presence, so a value or
        // gap of exactly 0 still qualifies.
        const bool evaluable = value && allowed && adverse && threshold;
        const bool season_aggregate = jstr_or(e, "source", "") == "season_player_aggregate";
        // The last argument is true only if few matches are recorded and this metric's value comes
        // from season player totals, so two metrics in the same area can be judged on different
        // reliability bases.
        auto [reliability, kind] = select_reliability(cal, options.competition_id, aggregate_basis && season_aggregate);
        auto [fires, trigger_reason] = metric_trigger_rule(evaluable, reliability, adverse, threshold, settings);
        const auto rho = _number(jget(e, "rho_points"));
        const bool is_process = process.count(name) > 0;
        // A metric that would fire is demoted when its correlation with points is weak in either
        // direction: with a minimum of 0.3, a rho of -0.2 stops it and -0.4 does not. A missing
        // rho does not demote. This must run before the counting below, or a demoted process
        // metric would still raise the problem count.
        if (fires && rho && std::abs(*rho) < min_rho) {
          fires = false;
          trigger_reason = "descriptive_style_metric_weak_points_correlation";
          if (is_process) descriptive.push_back(name);
        }
        auto fallback_reason = [&]() -> Json {
          if (const Json* r = jfind(cal, "reliability_reason")) return *r;
          return trigger_reason ? Json(*trigger_reason) : Json(nullptr);
        };
        if (is_process) {
          const auto rv = _number(jget(reliability, "value"));
          bool counted = false;
          // Being counted as reliable is separate from firing: a metric within its threshold still
          // helps to meet the data requirement. The reliability minimum is inclusive, so 0.5
          // passes a minimum of 0.5.
          if (evaluable && rv && *rv >= reliability_min) {
            ++reliable;
            counted = true;
            evaluable_reliable.push_back(name);
          } else if (evaluable && kind == "proxy" && proxy_counted == 0) {
            ++reliable;
            proxy_counted = 1;
            counted = true;
            fires = false;
            trigger_reason = "proxy_reliability_counts_but_cannot_trigger";
          }
          // Missing here means not counted towards the requirement. A metric with a value but too
          // little reliability lands in this list too, along with its reliability and a reason.
          if (!counted)
            missing.push_back(Json{{"metric", name},
                                   {"status", status.is_null() ? Json("unavailable") : status},
                                   {"reliability", reliability},
                                   {"reason", fallback_reason()}});
          // Reads the value of fires left after the correlation and proxy steps, so below counts
          // only process metrics that kept their trigger.
          if (fires) {
            ++below;
            triggered.push_back(Json{{"metric", name},
                                     {"gap", num_json(gap)},
                                     {"adverse_gap", num_json(adverse)},
                                     {"threshold", num_json(threshold)},
                                     {"reliability", reliability}});
          }
        }
        // Keeps signals that are past the threshold but were not allowed to fire, process metric
        // or not. A lower adverse gap is worse: with a threshold of -5, a gap of -7 is listed here
        // and -3 is not.
        if (evaluable && !fires && adverse && threshold && *adverse < *threshold)
          unreliable.push_back(Json{{"metric", name},
                                    {"gap", num_json(gap)},
                                    {"adverse_gap", num_json(adverse)},
                                    {"threshold", num_json(threshold)},
                                    {"reason", trigger_reason ? Json(*trigger_reason) : Json(nullptr)}});
        // The explanation is filled only for metrics that did not fire. Calibration text takes
        // precedence over the trigger rule's own reason, with reliability_reason ahead of the
        // general reason.
        Json reason = nullptr;
        if (!fires) {
          if (const Json* r = jfind(cal, "reliability_reason")) reason = *r;
          else if (const Json* r2 = jfind(cal, "reason")) reason = *r2;
          else reason = trigger_reason ? Json(*trigger_reason) : Json(nullptr);
        }
        // One row is written for each name in the metrics list, including those without data, so a
        // reader can see why a metric played no part.
        gm.push_back(Json{{"metric", name},
                          {"value", num_json(value)},
                          {"source", jget(e, "source")},
                          {"reliability_kind", kind},
                          {"observed_pct", jget(e, "observed_pct")},
                          {"expected_pct", jget(e, "expected_pct")},
                          {"gap", num_json(gap)},
                          {"adverse_gap", num_json(adverse)},
                          {"threshold", num_json(threshold)},
                          {"threshold_method", jget(cal, "threshold_method")},
                          {"reliability", reliability},
                          {"rho_points", num_json(rho)},
                          {"status", status.is_null() ? Json("unavailable") : status},
                          {"evaluable", static_cast<bool>(evaluable)},
                          {"can_trigger_problem", fires},
                          {"trigger_reason", trigger_reason ? Json(*trigger_reason) : Json(nullptr)},
                          {"reason", reason}});
      }
      // Stays empty unless the definition names one of the two z tests. An area without a z is
      // reported with null and cannot reach the VARIANCE state.
      std::optional<double> z;
      const std::string zname = jstr_or(def, "z", "");
      if (zname == "z_attack")
        z = poisson_z(_number(jget(entry_of(metrics, "goals_non_penalty"), "value")),
                      _number(jget(entry_of(metrics, "npxg_total"), "value")));
      else if (zname == "z_defence")
        z = poisson_z(_number(jget(entry_of(metrics, "goals_against_total"), "value")),
                      _number(jget(entry_of(metrics, "xga_total"), "value")));
      std::string state, reason;
      // The order of these branches sets the priority. Lack of data comes first: with a minimum of
      // 8 matches, an area at 7 is INSUFFICIENT_DATA even if three process metrics fire.
      if (league_matches < minimum_matches || reliable < required) {
        state = "INSUFFICIENT_DATA";
        reason = "Fewer than " + count_in_words(minimum_matches) +
                 " matches or fewer than the configured number of evaluable, reliable process metrics.";
      } else if (below >= independent) {
        // This test precedes the one for a single firing metric, so if the configured number of
        // independent metrics is 1, one is enough for a real problem.
        state = "REAL_PROBLEM";
        reason = "At least " + count_in_words(independent) + " independent process metrics cross calibration.";
      } else if (below == 1) {
        state = "WATCH";
        reason = "One reliable process metric crosses calibration; watch it without recommending a change.";
      } else if (below >= 2) {
        // Reached only when more than two independent metrics are configured: with a requirement
        // of 3, two firing metrics end here.
        state = "WATCH";
        reason = std::to_string(below) + " reliable process metrics cross calibration, fewer than the " +
                 std::to_string(independent) + " a real problem needs; watch them without recommending a change.";
      } else if (!descriptive.empty()) {
        state = "WORKING_STYLE_ONLY";
        reason = "No calibrated process gate or variance condition is triggered.";
      } else if (z && std::abs(*z) >= variance_z) {
        // Needs an area in which no process metric fired and none was demoted for weak
        // correlation. The sign of z is ignored: at a threshold of 1.5, both -1.7 and 1.7 qualify.
        state = "VARIANCE";
        reason = "Outcome differs from process by the configured Poisson z threshold.";
      } else {
        state = "WORKING";
        reason = "No calibrated process gate or variance condition is triggered.";
      }
      Json a = Json::object();
      a["state"] = state;
      a["z"] = num_json(z);
      // The arrays are moved into the result from here on, so any decision that looks at them,
      // such as the check for descriptive metrics, has to be made before this point.
      a["metrics"] = std::move(gm);
      a["unreliable_signals"] = std::move(unreliable);
      a["league_matches_played"] = league_matches;
      a["recorded_matches"] = options.recorded_matches ? Json(*options.recorded_matches) : Json(nullptr);
      a["proxy_reliability_metrics_counted"] = proxy_counted;
      a["provisional"] = unconfirmed_basis;
      a["expectation_basis"] = basis;
      a["process_metrics_below_threshold"] = below;
      a["descriptive_style_metrics"] = std::move(descriptive);
      a["triggered_process_metrics"] = std::move(triggered);
      a["evaluable_reliable_process_metrics"] = std::move(evaluable_reliable);
      a["reliable_process_metrics"] = reliable;
      a["required_reliable_process_metrics"] = required;
      a["missing_process_metrics"] = std::move(missing);
      a["reason"] = reason;
      areas[it.key()] = std::move(a);
    }
  }
  // The summary reads the states back from the finished areas. With no areas configured all three
  // counts stay 0, giving NO_CHANGE and "no structural problem detected".
  int64_t real = 0, watch = 0, insufficient = 0;
  for (auto it = areas.begin(); it != areas.end(); ++it) {
    const std::string s = it.value()["state"].get<std::string>();
    real += s == "REAL_PROBLEM";
    watch += s == "WATCH";
    insufficient += s == "INSUFFICIENT_DATA";
  }
  std::string headline;
  // A real problem outranks watch, and watch outranks missing data. Two watched areas and one
  // insufficient one give "2 areas on watch; some areas could not be judged yet" with the verdict
  // NO_CHANGE, since only a real problem asks for a change.
  if (real) headline = "structural problem detected";
  else if (watch) {
    headline = watch == 1 ? "one area on watch" : std::to_string(watch) + " areas on watch";
    if (insufficient) headline += "; some areas could not be judged yet";
  } else if (insufficient) headline = "no change needed on this evidence; some areas could not be judged yet";
  else headline = "no structural problem detected";
  return Json{{"areas", std::move(areas)}, {"verdict", real ? "CHANGE" : "NO_CHANGE"}, {"headline", headline}};
}

// ---- player inputs ----

Json build_player_attribution_inputs(const TeamRows& players, const TeamRows& seasons, const std::string& team_id,
                                     const std::string& competition_id) {
  // Builds one record per eligible player of the team, rating him by the average percentile of his
  // metrics among comparable players in the same competition. Players of the other teams are
  // gathered first because they form the comparison groups.
  const Json cfg = _diagnosis_config();
  const Json& fields = jget(cfg, "role_metric_fields");
  // The map stores pointers to the role entries, so those entries must outlive it. If a role key
  // occurs twice, the first entry stays.
  std::unordered_map<std::string, const Json*> roles;
  for (const auto& r : knowledge::role_metrics())
    if (const Json* k = jfind(r, "role_key")) roles.emplace(value_text(*k), &r);
  auto slot_zero_present = [](const RowRef& r) {
    // An empty slot is rejected before the slot test, so a row with no slot is not taken for slot
    // zero.
    if (r.empty("team_slot")) return false;
    return _pool_slot_zero(r);
  };
  // The minutes needed to count as a starter, which is 40 percent of the team's possible minutes:
  // 10 matches give 10 * 90 * 0.4 = 360. It stays empty if no matching row has a numeric match
  // count.
  std::optional<double> threshold;
  std::set<std::string> pool;
  bool found = false;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (r.empty("competition_id") || r.text("competition_id") != competition_id) continue;
    // The first senior row of the team in this competition settles the threshold. found is set
    // even when its match count is unusable, so later rows are not tried.
    if (!found && !r.empty("team_id") && r.text("team_id") == team_id && _senior_slot(r.get("team_slot"))) {
      found = true;
      if (auto mp = _number(r.get("matches_played"))) threshold = *mp * 90 * 0.4;
    }
    // Collects the teams of this competition whose players may be compared. The requested team
    // gets no special treatment: if it has no slot-zero row here, the result is an empty array.
    if (slot_zero_present(r) && !r.empty("team_id")) pool.insert(r.text("team_id"));
  }
  struct Candidate {
    size_t row;
    std::string group;
  };
  std::vector<Candidate> cands;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef p = players.row(k);
    if (p.empty("team_id") || !pool.count(p.text("team_id")) || !slot_zero_present(p)) continue;
    const auto codes = adapters::normalize_position_codes(p.get("position"));
    if (codes.empty()) continue;
    // Only the first normalized position code decides the group, so a player with several
    // positions is compared in one group.
    cands.push_back(Candidate{k, adapters::normalize_position_group(std::string_view(codes.front()))});
  }
  Json out = Json::array();
  for (const auto& c : cands) {
    const RowRef p = players.row(c.row);
    if (p.text("team_id") != team_id) continue;
    std::string key;
    // slot_role_key takes precedence as soon as the row has it, even if it is empty. In that case
    // the player is treated as having no role and role_key is not tried.
    if (p.has("slot_role_key")) key = p.empty("slot_role_key") ? "" : p.text("slot_role_key");
    else if (p.has("role_key")) key = p.empty("role_key") ? "" : p.text("role_key");
    auto role = key.empty() ? roles.end() : roles.find(key);
    std::vector<std::string> cols;
    std::vector<size_t> comparison;
    const bool role_specific = role != roles.end();
    // With a known role the peers are the candidates sharing the role key, whatever their position
    // group. Otherwise both the metric list and the peers come from the position group. In either
    // case the player himself is among the peers.
    if (role_specific) {
      cols = names_of(jget(*role->second, "metrics"));
      for (const auto& o : cands) {
        const RowRef q = players.row(o.row);
        const std::string ok = q.has("slot_role_key") ? q.text("slot_role_key") : q.has("role_key") ? q.text("role_key") : "";
        if (ok == key) comparison.push_back(o.row);
      }
    } else {
      cols = names_of(jget(fields, c.group));
      for (const auto& o : cands)
        if (o.group == c.group) comparison.push_back(o.row);
    }
    std::erase_if(cols, [](const std::string& f) { return !realism::allowed(f); });
    std::vector<double> pcts;
    Json used = Json::array();
    for (const auto& col : cols) {
      // Recorded before the value is checked, so role_metric_fields lists the metrics chosen for
      // the player, including any that contributed no percentile.
      used.push_back(col);
      const auto mine = _number(p.get(col));
      if (!mine) continue;
      std::vector<double> values;
      for (size_t r : comparison)
        if (auto v = _number(players.row(r).get(col))) values.push_back(*v);
      if (values.empty()) continue;
      // Ties count half, giving a mid-rank percentile. A player on 4 among 2, 4, 4 and 6 has one
      // below and two equal, so 100 * (1 + 2 / 2) / 4 = 50. A player with no peers but himself
      // also gets 50.
      double below = 0, equal = 0;
      for (double v : values) below += v < *mine, equal += v == *mine;
      pcts.push_back(100 * (below + equal / 2) / static_cast<double>(values.size()));
    }
    // A plain mean in which each usable metric weighs the same. Without any percentile it stays
    // null, and attribute_evidence then leaves the player out of its signals.
    std::optional<double> perf;
    if (!pcts.empty()) {
      double s = 0;
      for (double x : pcts) s += x;
      perf = s / static_cast<double>(pcts.size());
    }
    // starter is written as a boolean in every case. If the minutes or the threshold are
    // unavailable it is false, which puts the player on the bench side in attribute_evidence.
    const auto minutes = _number(p.get("minutes"));
    out.push_back(Json{{"player_id", p.get("player_id")},
                       {"position_group", c.group},
                       {"league_minutes", p.get("minutes")},
                       {"starter", minutes && threshold && *minutes >= *threshold},
                       {"perf_pct", num_json(perf)},
                       {"metric_basis", role_specific ? "role_specific" : "position_group"},
                       {"role_key", key.empty() ? Json(nullptr) : Json(key)},
                       {"role_mapping_status", role_specific ? jget(*role->second, "status") : Json("unavailable")},
                       {"role_metric_fields", std::move(used)},
                       {"attr_pct", nullptr},
                       {"attribute_reason", "Position-group key-attribute mapping is unavailable in diagnosis config."},
                       {"ca_status", "ignored"},
                       {"potential_status", "ignored"}});
  }
  return out;
}

// ---- attribution ----

Json attribute_evidence(const Json& items_arg, const Json* weights_arg, const Json& settings_arg,
                        const AttributionOptions& options) {
  // Turns player ratings into extra evidence items, adds up the weights per class, and converts
  // the totals into rounded shares, a label and a confidence level.
  const Json settings = gate_settings(&settings_arg);
  // Weights passed by the caller apply only if they form a non-empty object; otherwise the
  // settings supply the whole table. The two are not combined.
  const Json& weights = weights_arg && weights_arg->is_object() && !weights_arg->empty() ? *weights_arg
                                                                                          : jget(settings, "attribution_weights");
  // Works on a copy because signals derived from the players are appended below, and the caller's
  // items must not change.
  Json items = items_arg.is_array() ? items_arg : Json::array();
  // Player signals.
  std::vector<const Json*> under;
  if (options.player_inputs && options.player_inputs->is_array()) {
    for (const auto& p : *options.player_inputs) {
      auto perf = _number(jget(p, "perf_pct"));
      // A percentile of exactly 50 is not underperformance, and bench players are never added to
      // this list.
      if (perf && *perf < 50 && jget(p, "starter") == Json(true)) under.push_back(&p);
    }
    // Three weak starters speak for a tactical cause, and more so if they span two position
    // groups. Starters at 30, 40 and 45 in two groups add weights 2 and 1, so TACTICAL gains 3
    // from two items.
    if (under.size() >= 3) {
      items.push_back(Json{{"class", "TACTICAL"}, {"weight", 2}, {"signal", "three_starters_underperform"}});
      std::set<std::string> groups;
      for (const Json* p : under) groups.insert(value_text(jget(*p, "position_group")));
      if (groups.size() >= 2)
        items.push_back(Json{{"class", "TACTICAL"}, {"weight", 1}, {"signal", "underperformance_spans_two_lines"}});
    }
    std::set<std::string> groups;
    for (const Json* p : under) groups.insert(value_text(jget(*p, "position_group")));
    for (const auto& g : groups) {
      int64_t starters = 0, bench = 0;
      // The extreme starting values let the first real percentile on either side replace them.
      // They are never compared as such, because the test below demands at least one starter and
      // one bench player.
      double low_starter = 1e300, high_bench = -1e300;
      for (const auto& p : *options.player_inputs) {
        auto perf = _number(jget(p, "perf_pct"));
        if (!perf || value_text(jget(p, "position_group")) != g) continue;
        if (jget(p, "starter") == Json(true)) ++starters, low_starter = std::min(low_starter, *perf);
        else if (jget(p, "starter") == Json(false)) ++bench, high_bench = std::max(high_bench, *perf);
      }
      // Counts all rated starters of the group, not just the weak ones. Starters at 42 and 65 with
      // a bench player at 60 add the personnel signal, since 42 is below 60; a third rated starter
      // in the group would rule it out.
      if (starters >= 1 && starters <= 2 && bench >= 1 && low_starter < high_bench)
        items.push_back(Json{{"class", "PERSONNEL"}, {"weight", 2}, {"signal", "one_or_two_starters_and_better_bench"}});
    }
  }
  static const char* kClasses[] = {"TACTICAL", "PERSONNEL", "VARIANCE"};
  // Both arrays share the index order of kClasses: total holds summed weights, and count holds how
  // many items contributed.
  int64_t total[3] = {0, 0, 0}, count[3] = {0, 0, 0};
  Json out_items = Json::array();
  for (const auto& it : items) {
    Json shown = Json::object();
    for (const char* k : {"class", "weight", "signal"})
      if (const Json* v = jfind(it, k)) shown[k] = *v;
    out_items.push_back(shown);
    const std::string cls = to_upper(jstr_or(it, "class", ""));
    for (int c = 0; c < 3; ++c) {
      if (cls != kClasses[c]) continue;
      // A weight on the item itself wins over the table entry for its class and signal. If that
      // weight is present but not a number, the table is not consulted and the item adds nothing.
      const Json& w = jfind(it, "weight") ? it["weight"] : jget(jget(weights, kClasses[c]), jstr_or(it, "signal", ""));
      // Weights that are missing, zero or negative are ignored. The fraction is cut off when
      // adding, so 2.7 contributes 2.
      if (auto x = _number(w); x && *x > 0) total[c] += static_cast<int64_t>(*x), ++count[c];
    }
  }
  // Player ratings are appended after the totals are complete, so they appear in the output
  // without influencing the shares.
  if (options.player_inputs && options.player_inputs->is_array())
    for (const auto& p : *options.player_inputs)
      if (_number(jget(p, "perf_pct")))
        out_items.push_back(Json{{"class", "PLAYER_PERFORMANCE"},
                                 {"player_id", jget(p, "player_id")},
                                 {"position_group", jget(p, "position_group")},
                                 {"starter", jget(p, "starter")},
                                 {"perf_pct", jget(p, "perf_pct")},
                                 {"attr_pct", jget(p, "attr_pct")}});
  const Json directional = options.directional_evidence ? *options.directional_evidence : Json::array();
  const int64_t sum = total[0] + total[1] + total[2];
  Json shares = Json::object();
  // Without any weight there is nothing to divide by, so the result is MIXED with zero shares and
  // low confidence.
  if (sum == 0) {
    for (const char* c : kClasses) shares[c] = 0;
    return Json{{"label", "MIXED"},
                {"shares", std::move(shares)},
                {"confidence", "low"},
                {"items", std::move(out_items)},
                {"directional_metric_evidence", directional},
                {"reason", options.unavailable_reason
                               ? *options.unavailable_reason
                               : "Player attribute-to-performance evidence is unavailable; attribution remains MIXED with low confidence."}};
  }
  // The step is used as a divisor below, so the setting must not be 0.
  const double step = jnum_or(settings, "attribution_rounding_pct", 5);
  int64_t share[3];
  for (int c = 0; c < 3; ++c) {
    // Each share is rounded on its own to the nearest step. With a step of 5, totals 2, 1, 0 give
    // 65, 35 and 0, but 1, 1, 1 give 35 each, so the shares need not add up to 100.
    share[c] = static_cast<int64_t>(std::nearbyint(static_cast<double>(total[c]) / static_cast<double>(sum) * 100 / step) * step);
    shares[kClasses[c]] = share[c];
  }
  int top = 0;
  for (int c = 1; c < 3; ++c)
    if (total[c] > total[top]) top = c;
  // Ties are judged on the raw totals, because different totals can round to the same share.
  bool tied = false;
  for (int c = 0; c < 3; ++c) tied = tied || (c != top && total[c] == total[top]);
  // A class is named only if it leads alone, has a large enough share and rests on enough items;
  // one heavy item does not suffice when two are required.
  const bool labelled = !tied && share[top] >= jnum_or(settings, "attribution_minimum_label_share_pct", 50) &&
                        count[top] >= jint_or(settings, "attribution_minimum_label_items", 2);
  // Confidence ignores ties and the label: totals 2, 2, 0 give 50 each, which yields the label
  // MIXED with medium confidence under the default limits.
  std::string confidence = "low";
  if (share[top] >= jnum_or(settings, "attribution_high_share_pct", 70) && count[top] >= jint_or(settings, "attribution_high_share_items", 3))
    confidence = "high";
  else if (share[top] >= jnum_or(settings, "attribution_minimum_label_share_pct", 50))
    confidence = "medium";
  return Json{{"label", labelled ? kClasses[top] : "MIXED"},
              {"shares", std::move(shares)},
              {"confidence", confidence},
              {"items", std::move(out_items)},
              {"directional_metric_evidence", directional}};
}

// ---- causes ----

Json evaluate_causes(const Json& metrics, const Json& calibration, const CauseOptions& options) {
  // Each configured cause passes through a symptom check, an evidence check and, if it fires, the
  // building of directions and an attribution. The limit on directions is applied afterwards,
  // across all causes together.
  const Json causes_cfg = load_required(options.causes_path, "vantor_causes.json");
  const Json settings = _load_config(options.settings_path);
  const Json recommendations = load_required(options.recommendations_path, "vantor_recommendations.json");
  const Json* causes = jfind(causes_cfg, "causes");
  if (!causes || !causes->is_array()) throw KeyError("causes");
  const Json& templates = jget(causes_cfg, "direction_templates");
  const Json& file_weights = jget(causes_cfg, "attribution_weights");
  const Json& cal_metrics = jget(calibration, "metrics");
  const int64_t minimum_agreeing = jint_or(settings, "minimum_agreeing_cause_evidence", 2);
  const auto evidence_fallback = _number(jget(settings, "evidence_fallback_threshold"));
  auto calibrated = [&](const std::string& name) { return _number(jget(jget(cal_metrics, name), "threshold")); };

  Json out = Json::array();
  for (const auto& cause : *causes) {
    const std::string id = jstr_or(cause, "id", value_text(jget(cause, "id")));
    const auto symptoms = names_of(jget(cause, "symptom"));
    const std::string direction = jstr_or(cause, "direction", "low");
    // The z directions compare a metric's raw value with the cause's own symptom_threshold. Other
    // directions compare the adverse gap and prefer the calibrated threshold, using
    // symptom_threshold only as a fallback.
    const bool z_test = direction == "low_z" || direction == "high_z";
    const auto symptom_threshold = _number(jget(cause, "symptom_threshold"));
    std::set<std::string> missing;
    Json symptom_evidence = Json::array();
    std::vector<bool> results;
    for (const auto& s : symptoms) {
      const Json& e = jget(metrics, s);
      const auto threshold = z_test ? symptom_threshold : (calibrated(s) ? calibrated(s) : symptom_threshold);
      const auto gap = _number(jget(e, "gap"));
      const auto value = _number(jget(e, "value"));
      // What must be present depends on the test: a value for z directions, a gap otherwise. An
      // implausible status disqualifies the metric even if its numbers exist.
      if (!e.is_object() || jstr_or(e, "status", "") == "implausible" || (z_test ? !value : !gap) || !threshold) {
        missing.insert(s);
        continue;
      }
      const auto adverse = adverse_gap(s, gap, settings);
      const bool evaluable = z_test ? value.has_value() : adverse.has_value();
      bool result = false;
      // Equality counts as crossing. A high_z cause with threshold 1.5 holds at 1.8, a low_z cause
      // with threshold -1.5 holds at -1.8, and a gap cause holds once the adverse gap is at or
      // below its threshold.
      if (!z_test) result = adverse && *adverse <= *threshold;
      else if (direction == "high_z") result = *value >= *threshold;
      else result = *value <= *threshold;
      results.push_back(result);
      symptom_evidence.push_back(Json{{"item", s},
                                      {"gap", num_json(gap)},
                                      {"adverse_gap", num_json(adverse)},
                                      {"threshold", num_json(threshold)},
                                      {"evaluable", evaluable},
                                      {"fires", !z_test && adverse && *adverse <= *threshold}});
    }
    // One unusable symptom is enough to stop the cause, even where any single symptom would
    // satisfy it. The set makes the listed names unique and sorted.
    if (!missing.empty()) {
      std::string names;
      for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
      out.push_back(Json{{"id", id},
                         {"status", "not_evaluable"},
                         {"reason", "Symptom gap/value or calibrated threshold and fallback are unavailable for: " + names},
                         {"missing", std::vector<std::string>(missing.begin(), missing.end())},
                         {"evidence", Json::array()},
                         {"attribution", nullptr},
                         {"directions", Json::array()}});
      continue;
    }
    // Any one symptom suffices unless symptom_match is "all". With an empty symptom list, "all"
    // holds and the default does not.
    const bool holds = jstr_or(cause, "symptom_match", "") == "all"
                           ? std::all_of(results.begin(), results.end(), [](bool b) { return b; })
                           : std::any_of(results.begin(), results.end(), [](bool b) { return b; });
    // Evidence.
    std::vector<std::string> evidence_names;
    // Merges both evidence lists in their configured order without duplicates, so a metric named
    // in both cannot count twice towards the agreement minimum.
    for (const char* key : {"evidence", "evidence_high"})
      for (const auto& n : names_of(jget(cause, key)))
        if (std::find(evidence_names.begin(), evidence_names.end(), n) == evidence_names.end()) evidence_names.push_back(n);
    Json evidence = Json::array(), unavailable = Json::array(), evidence_missing = Json::array(), directional = Json::array();
    int64_t evaluable = 0, agreeing = 0;
    Json agreeing_items = Json::array();
    for (const auto& n : evidence_names) {
      const Json& e = jget(metrics, n);
      // Dropping the gap of an implausible metric sends it to the unavailable list below, so it
      // neither agrees nor counts as evaluable.
      const auto gap = jstr_or(e, "status", "") == "implausible" ? std::nullopt : _number(jget(e, "gap"));
      const auto adverse = adverse_gap(n, gap, settings);
      const auto threshold = calibrated(n) ? calibrated(n) : evidence_fallback;
      if (!adverse || !threshold) {
        evidence_missing.push_back(n);
        unavailable.push_back(Json{{"item", n},
                                   {"gap", num_json(gap)},
                                   {"adverse_gap", num_json(adverse)},
                                   {"threshold", num_json(threshold)},
                                   {"evaluable", false},
                                   {"reason", "Evidence gap or calibrated/fallback threshold unavailable."}});
        continue;
      }
      const bool agrees = *adverse <= *threshold;
      ++evaluable;
      if (agrees) ++agreeing, agreeing_items.push_back(n);
      evidence.push_back(Json{{"item", n},
                              {"gap", num_json(gap)},
                              {"adverse_gap", *adverse},
                              {"threshold", *threshold},
                              {"agrees", agrees},
                              {"evaluable", true}});
      directional.push_back(Json{{"item", n}, {"adverse_gap", *adverse}, {"threshold", *threshold}, {"adverse", agrees}});
    }
    std::string status, reason;
    // Checked before the symptom, so too little evidence is reported as not_evaluable even if the
    // symptom holds. With a minimum of 2, one evaluable item gives not_evaluable, while two
    // evaluable items of which one agrees give not_fired.
    if (evaluable < minimum_agreeing) {
      status = "not_evaluable";
      reason = "Fewer than the configured minimum number of evidence items have calibrated gaps.";
    } else if (holds && agreeing >= minimum_agreeing) {
      status = "fires";
      reason = "Symptom crosses its threshold and the configured minimum number of evaluable evidence items agree.";
    } else {
      status = "not_fired";
      reason = "The symptom threshold and configured minimum number of agreeing evaluable evidence items are not both present.";
    }
    Json directions = Json::array();
    Json attribution = nullptr;
    const Json evidence_class = jfind(cause, "evidence_class") ? cause["evidence_class"] : Json("MODELLED");
    if (status == "fires") {
      // The conditional produces a Json by value, which the range-for keeps alive for the whole
      // loop. A cause without a template array simply yields no directions.
      for (const auto& t : jget(templates, id).is_array() ? jget(templates, id) : Json::array()) {
        if (jstr_or(t, "level", "") == "unavailable") continue;
        if (!jfind(t, "text")) throw KeyError("text");
        const Json* wm = jfind(recommendations, "watch_matches");
        const Json* ra = jfind(recommendations, "review_after_matches");
        // These settings are looked up only when a direction is about to be built, so their
        // absence raises an error just for a firing cause with a usable template.
        if (!wm || !ra) throw KeyError(!wm ? "watch_matches" : "review_after_matches");
        // Starts from a copy of the template, so its level remains available to the ranking at the
        // end. The assignments below overwrite template keys of the same name.
        Json d = t;
        d["source_rank"] = 4;
        d["what"] = t["text"];
        d["why"] = "A configured cause symptom and the required calibrated evidence agree.";
        d["evidence_ids"] = agreeing_items;
        d["watch_metrics"] = agreeing_items;
        d["confidence"] = Json{{"level", "low"},
                               {"reason", "Available sample, coverage, status and reliability are shown with the evidence; agreeing signals are limited."}};
        d["risk"] = "The proxy evidence may not identify the mechanism; change one item and review the watch metrics.";
        d["next_step"] = "Keep the current setup unless this anomaly persists; test at most one configured change.";
        d["ladder_level"] = jget(t, "level");
        d["watch_matches"] = jget(*wm, "value");
        d["review_after_matches"] = jget(*ra, "value");
        d["evidence_class"] = evidence_class;
        d["name_status"] = "FM26 community name, FM27 unverified (rank 4)";
        directions.push_back(std::move(d));
      }
      // Items supplied by the caller under this cause's id replace the configured ones; they are
      // not added to them.
      const Json* given = options.attribution_items ? jfind(*options.attribution_items, id) : nullptr;
      const Json items = given ? *given : jget(cause, "attribution_items");
      AttributionOptions ao;
      ao.player_inputs = options.player_inputs;
      // Points to a local of this iteration, which is sufficient because attribute_evidence runs
      // before the iteration ends and copies the array into its result.
      ao.directional_evidence = &directional;
      ao.unavailable_reason = options.player_inputs && options.player_inputs->is_array() && !options.player_inputs->empty()
                                  ? "Position-group key-attribute mapping is unavailable; player evidence cannot establish attribution."
                                  : "No eligible player attribute-to-performance evidence was supplied.";
      attribution = attribute_evidence(items, &file_weights, settings, ao);
    }
    // Unavailable items follow the evaluable ones in the same array, and their evaluable flag
    // tells them apart.
    for (auto& u : unavailable) evidence.push_back(std::move(u));
    Json c = Json::object();
    c["id"] = id;
    c["status"] = status;
    c["symptom"] = symptoms;
    c["reason"] = reason;
    c["missing"] = Json::array();
    c["evidence_missing"] = std::move(evidence_missing);
    c["evidence"] = std::move(evidence);
    c["symptom_evidence"] = std::move(symptom_evidence);
    c["attribution"] = std::move(attribution);
    c["directions"] = std::move(directions);
    c["adopted"] = jfind(cause, "adopted") ? cause["adopted"] : Json("ADOPTED");
    c["evidence_class"] = evidence_class;
    c["structurally_limited"] = jbool_or(cause, "structurally_limited", false);
    c["symptom_requires"] = jfind(cause, "symptom_requires") ? cause["symptom_requires"] : Json::array();
    out.push_back(std::move(c));
  }
  // At most max_directions directions across all causes, earliest on the ladder first.
  const auto ladder = names_of(jget(recommendations, "ladder"));
  auto level_index = [&](const Json& d) {
    const std::string l = jstr_or(d, "level", "");
    auto it = std::find(ladder.begin(), ladder.end(), l);
    return static_cast<size_t>(it - ladder.begin());  // unlisted: after every listed level
  };
  std::vector<std::tuple<size_t, size_t, size_t>> pairs;  // (ladder index, cause, direction)
  for (size_t c = 0; c < out.size(); ++c)
    for (size_t k = 0; k < jget(out[c], "directions").size(); ++k)
      pairs.emplace_back(level_index(out[c]["directions"][k]), c, k);
  // Sorts by ladder position alone. Stability makes equal levels keep the order of the causes and,
  // within a cause, of its templates.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  // A negative setting is raised to 0 before the cast, since it would otherwise become a huge
  // unsigned number and lift the limit.
  const auto keep = static_cast<size_t>(std::max<int64_t>(0, jint_or(settings, "max_directions", 3)));
  std::set<std::pair<size_t, size_t>> kept;
  for (size_t i = 0; i < pairs.size() && i < keep; ++i) kept.emplace(std::get<1>(pairs[i]), std::get<2>(pairs[i]));
  // Rebuilds each list in its original order with the kept entries. If the limit is 3, and cause 0
  // has ladder positions 2 and 0 while cause 1 has 0 and 1, the entry at position 2 is dropped. A
  // cause may lose all its directions and still have the status "fires".
  for (size_t c = 0; c < out.size(); ++c) {
    if (!jfind(out[c], "directions")) continue;
    Json reduced = Json::array();
    for (size_t k = 0; k < out[c]["directions"].size(); ++k)
      if (kept.count({c, k})) reduced.push_back(out[c]["directions"][k]);
    out[c]["directions"] = std::move(reduced);
  }
  return out;
}

}  // namespace fmk::diagnosis
