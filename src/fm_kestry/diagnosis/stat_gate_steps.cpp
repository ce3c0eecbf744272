// The findings' place in the gate: read their settings, attach the findings, families and audit, let
// the top-half guard tighten the thresholds of areas that flag too many good teams, and fill the
// configured families.
#include <chrono>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

// Holds the timings per thread, so diagnoses running side by side on different threads do not
// overwrite each other's figures. Until a thread has attached findings, it reads zeros.
thread_local StatStepTimes step_times;

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Turns a settings path relative to the project root into a loaded record. A file whose top level
// is a list or a plain value is refused here, so the readers below can look keys up without
// checking again.
Json load_record(std::string_view rel) {
  const fs::path p = paths::project_root() / rel;
  Json cfg = load_json_file(p);
  if (!cfg.is_object()) throw ValueError(p.string() + ": must be a JSON object");
  return cfg;
}

// Settings have no silent fallback for these keys: an absent key and a non-numeric value both
// throw, naming the file and the key. The number may stand bare or inside a wrapper that
// unwrap_value opens.
double required_number(const Json& cfg, std::string_view rel, const char* key) {
  const Json* v = jfind(cfg, key);
  if (!v) throw ValueError(std::string(rel) + ": missing required key " + key);
  const Json& u = unwrap_value(*v);
  if (!u.is_number()) throw ValueError(std::string(rel) + ": " + key + " must be a number");
  return u.get<double>();
}

}  // namespace

StatStepTimes last_stat_step_times() { return step_times; }

// Runs the steps in a fixed order, because each reads what the one before wrote: families read the
// findings, the guard reads the first audit, and the second audit reads the thresholds the guard
// lowered. A settings error throws before anything is written to the diagnosis.
void attach_stat_findings(StatGateStep& s) {
  Json& d = s.diagnosis;
  const auto t0 = std::chrono::steady_clock::now();
  const Json findings_cfg = load_record(FINDINGS_SETTINGS);
  const Json causes_cfg = load_record(CAUSES_SETTINGS);
  FindingsOptions fo;
  fo.fdr_q = required_number(findings_cfg, FINDINGS_SETTINGS, "fdr_q");
  fo.reliability_min = required_number(findings_cfg, FINDINGS_SETTINGS, "reliability_min");
  fo.resamples = static_cast<int64_t>(required_number(findings_cfg, FINDINGS_SETTINGS, "bootstrap_resamples"));
  fo.seed = static_cast<int64_t>(required_number(findings_cfg, FINDINGS_SETTINGS, "bootstrap_seed"));
  fo.classification_percentile = required_number(findings_cfg, FINDINGS_SETTINGS, "classification_percentile");
  // These stand only when the settings have no sensitivity_percentiles key. A present list
  // replaces them whole, and its entries are cut to whole numbers, so 12.5 becomes 12.
  std::vector<int64_t> percentiles = {10, 20, 25};
  if (const Json* p = jfind(findings_cfg, "sensitivity_percentiles")) {
    if (!p->is_array()) throw ValueError(std::string(FINDINGS_SETTINGS) + ": sensitivity_percentiles must be a list");
    percentiles.clear();
    for (const auto& v : *p) {
      if (!v.is_number()) throw ValueError(std::string(FINDINGS_SETTINGS) + ": sensitivity_percentiles must hold numbers");
      percentiles.push_back(static_cast<int64_t>(v.get<double>()));
    }
  }
  const Json& settings = s.data.settings;
  fo.reliability_min_teams = jint_or(settings, "reliability_min_teams", 16);

  // 6. Findings, with the calibration's reliability of each recorded metric for this competition.
  Json shared = Json::object();
  const Json& tmr = jget(s.calibration, "team_match_reliability");
  // When the calibration has no reliability object the loop does not run, and the findings get an
  // empty map rather than a null pointer.
  for (auto it = tmr.begin(); tmr.is_object() && it != tmr.end(); ++it)
    shared[it.key()] = _reliability_for_competition(it.value(), s.competition_id);
  fo.shared_reliability = &shared;
  d["stat_findings"] = build_stat_findings(s.data.seasons, s.data.matches, s.team_id, s.competition_id, fo);
  const Json& findings = d["stat_findings"];

  // 7. Points relevance of each gate metric.
  std::unordered_map<std::string, Json> rho;
  // The first finding with a given id wins, since emplace leaves an existing entry alone.
  for (const auto& f : findings["findings"]) rho.emplace(f["id"].get<std::string>(), jget(f, "rho_points"));
  // A gate metric without a finding of its own gets an explicit null, so the rho_points key is
  // present on every metric record, whether or not a relevance was found.
  for (auto it = s.gate_metrics.begin(); it != s.gate_metrics.end(); ++it)
    if (it.value().is_object()) {
      auto r = rho.find(it.key());
      it.value()["rho_points"] = r == rho.end() ? Json(nullptr) : r->second;
    }

  // 8. Statistical families.
  FamilyOptions fam;
  // The options keep only a pointer to these thresholds, so causes_cfg has to stay alive until the
  // families are evaluated.
  const Json& thresholds = jget(causes_cfg, "statistical_family_thresholds");
  fam.thresholds = &thresholds;
  fam.player_rows = s.player_rows;
  fam.player_match_rows = s.player_match_rows;
  fam.competition_id = s.competition_id;
  fam.team_id = s.team_id;
  d["statistical_families"] = evaluate_statistical_families(findings, fam);

  // Includes reading both settings files and judging the families, since the clock started before
  // them. Written only now, so a throw in the steps above leaves the thread's previous figure.
  step_times.findings = since(t0);
  const auto t1 = std::chrono::steady_clock::now();

  // 9-10. Audit and top-half guard.
  Json audit = audit_gate_sensitivity(s.data, s.calibration, percentiles);
  // The guard judges the first audit, made with the calibration as it came in. Its decisions are
  // keyed by area and are kept for the record even if a second audit replaces this one.
  const Json decisions = area_false_positive_guard(
      audit, static_cast<double>(static_cast<int64_t>(jnum_or(settings, "calibration_percentile", 25))),
      jnum_or(settings, "top_half_false_positive_max", 0.2));

  // 11. Areas that fell back get their process thresholds re-derived, never loosened.
  bool fell_back = false;
  Json& metrics = s.calibration["metrics"];
  for (auto it = decisions.begin(); it != decisions.end(); ++it) {
    // Areas that kept the requested percentile are passed over, so their thresholds stay exactly
    // as calibrated.
    if (!jbool_or(it.value(), "fallback_applied", false)) continue;
    fell_back = true;
    const double pct = it.value()["percentile"].get<double>();
    // Only metrics listed under the area's process key are touched, and a listed name without a
    // calibration entry is skipped, so indexing metrics below never creates an empty entry.
    for (const auto& name : jget(jget(jget(settings, "areas"), it.key()), "process")) {
      if (!name.is_string() || !jfind(metrics, name.get<std::string>())) continue;
      Json& mc = metrics[name.get<std::string>()];
      std::vector<double> dist;
      for (const auto& v : jget(mc, "gap_distribution"))
        if (v.is_number()) dist.push_back(v.get<double>());
      const auto q = _pct(std::move(dist), pct);
      const auto current = _number(jget(mc, "threshold"));
      // A smaller threshold is the stricter one. With a current threshold of 0.30, a derived 0.22
      // replaces it while 0.35 is dropped. An empty distribution gives no percentile and changes
      // nothing; a metric without a numeric threshold takes the derived one.
      if (!q || (current && *q >= *current)) continue;
      mc["threshold"] = *q;
      mc["threshold_percentile"] = pct;
      mc["threshold_method"] = "top_half_false_positive_guard";
    }
  }
  // 12. The audit again over the tightened thresholds.
  if (fell_back) {
    audit = audit_gate_sensitivity(s.data, s.calibration, percentiles);
    audit["area_threshold_decisions"] = decisions;
    audit["threshold_audit_basis"] = "area thresholds after top-half false-positive guard";
  } else {
    audit["area_threshold_decisions"] = decisions;
  }
  d["gate_sensitivity_audit"] = std::move(audit);
  step_times.audit = since(t1);
}

// Joins each configured family with the gate causes it lists, then lets a statistical family of
// the same id take over. Without the settings file the diagnosis is left untouched.
void attach_configured_families(Json& d, const Json& causes) {
  const fs::path p = paths::project_root() / FAMILIES_SETTINGS;
  if (!fs::exists(p)) return;
  const Json cfg = load_record(FAMILIES_SETTINGS);
  const Json& list = jget(cfg, "families");
  if (!list.is_null() && !list.is_array()) throw ValueError(std::string(FAMILIES_SETTINGS) + ": families must be a list");
  std::unordered_map<std::string, const Json*> cause_by_id;
  for (const auto& c : causes)
    if (auto id = jstr(c, "id")) cause_by_id.emplace(*id, &c);
  std::unordered_map<std::string, const Json*> stat_by_id;
  for (const auto& f : jget(d, "statistical_families"))
    if (auto id = jstr(f, "id")) stat_by_id.emplace(*id, &f);
  Json out = Json::array();
  for (const auto& f : list) {
    Json fam = Json::object();
    for (const char* key : {"id", "name", "class", "reason"}) {
      if (!jfind(f, key)) throw ValueError(std::string(FAMILIES_SETTINGS) + ": a family lacks its required key " + key);
      fam[key] = f[key];
    }
    const Json& ids = jget(f, "cause_ids");
    fam["cause_ids"] = ids.is_array() ? ids : Json::array();
    Json linked = Json::array();
    bool finding = false, judged = false;
    for (const auto& id : fam["cause_ids"])
      if (auto it = cause_by_id.find(value_text(id)); it != cause_by_id.end()) {
        linked.push_back(*it->second);
        // A cause without a status counts as judged but not as firing; only an explicit
        // not_evaluable leaves it out of the judged ones.
        const std::string status = jstr_or(*it->second, "status", "");
        finding = finding || status == "fires";
        judged = judged || status != "not_evaluable";
      }
    // A family none of whose causes could be judged found nothing either way: it says so, not "no finding".
    if (!linked.empty() && !judged) {
      fam["status"] = "not_evaluable";
      fam["not_evaluable_reason"] = jget(linked.front(), "reason");
    }
    fam["causes"] = std::move(linked);
    fam["finding"] = finding;
    // The statistical family replaces the status, reason, finding and causes worked out from the
    // gate causes, so this block has to come after them. The configured name, class and cause_ids
    // stay.
    if (auto it = stat_by_id.find(value_text(fam["id"])); it != stat_by_id.end()) {
      const Json& sf = *it->second;
      fam["status"] = jget(sf, "status");
      fam["reason"] = jget(sf, "reason");
      fam["finding"] = jstr_or(sf, "status", "") == "fires";
      fam["causes"] = Json::array({sf});
    }
    out.push_back(std::move(fam));
  }
  // Stored in one go at the end, so a family lacking a required key throws without leaving a
  // half-filled list on the record.
  d["families"] = std::move(out);
}

}  // namespace fmk::diagnosis
