/*
 * Adds three things to a shared diagnosis record: a ranked list of changes to consider, a
 * wage-based view of the expected level, and an evidence entry for each firing cause. The
 * functions don't call each other; each reads what earlier gate steps computed and writes its own
 * keys. The change options take `stat_findings` and `statistical_families` from the record itself,
 * so the steps that write those must run first. When a precondition is not met, a function returns
 * without writing its key, so readers must accept its absence. A broken or incomplete settings
 * file throws instead.
 */
#include "fm_kestry/diagnosis/gate_assembly.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::diagnosis {

namespace {

// The path is resolved against the project root, not the working directory. The top level must be
// an object because callers look keys up by name; the error names the full path.
Json read_record(std::string_view rel) {
  const auto p = paths::project_root() / rel;
  Json cfg = load_json_file(p);
  if (!cfg.is_object()) throw ValueError(p.string() + ": must be a JSON object");
  return cfg;
}

// `key.value`, or the plain number, required.
Json required_value(const Json& cfg, std::string_view rel, const char* key) {
  const Json* v = jfind(cfg, key);
  // Settings may wrap a number with notes: both 5 and {"value": 5} give 5. An object without
  // `value` counts as a missing key.
  if (v && v->is_object()) v = jfind(*v, "value");
  if (!v) throw ValueError(std::string(rel) + ": missing required key " + key);
  return *v;
}

}  // namespace

// All settings are read and checked before the first write to `d`, so an error here leaves the
// record as it was.
void attach_change_options(Json& d, const Json& causes) {
  if (!std::filesystem::exists(paths::project_root() / FAMILIES_SETTINGS)) return;
  const Json rec = read_record(RECOMMENDATIONS_SETTINGS);
  const Json findings_cfg = read_record(FINDINGS_SETTINGS);
  const Json watch = required_value(rec, RECOMMENDATIONS_SETTINGS, "watch_matches");
  const Json review = required_value(rec, RECOMMENDATIONS_SETTINGS, "review_after_matches");
  const Json fdr = required_value(findings_cfg, FINDINGS_SETTINGS, "fdr_q");
  // Checked here so that the error names the file and key; the conversion to double further down
  // would fail with a bare JSON type error.
  if (!fdr.is_number()) throw ValueError(std::string(FINDINGS_SETTINGS) + ": fdr_q must be a number");
  const Json& ladder_cfg = jget(rec, "ladder");
  // Without a ladder array every direction gets rank 0, and the stable sort then leaves them in
  // the order they came.
  const Json ladder = ladder_cfg.is_array() ? ladder_cfg : Json::array();
  const Json& max_cfg = jget(rec, "maximum_changes");
  // Limits the directions only, not the option to keep the setup: at 3, the list holds at most
  // four options. Zero or less leaves just the first one.
  const int64_t maximum = max_cfg.is_number() ? max_cfg.get<int64_t>() : 3;

  const Json& stat = jget(d, "stat_findings");
  // Up to three leading findings, kept as bare ids and as a short citation of their figures. Both
  // go on the option to keep the setup.
  Json ids = Json::array(), cited = Json::array();
  const Json& top = jget(stat, "top_findings");
  if (top.is_array())
    for (size_t i = 0; i < top.size() && i < 3; ++i) {
      ids.push_back(jget(top[i], "id"));
      cited.push_back(Json{{"id", jget(top[i], "id")},
                           {"effect_size_z", jget(top[i], "z")},
                           {"confidence_interval_95", jget(top[i], "confidence_interval_95")},
                           {"q_value", jget(top[i], "q_value")}});
    }
  // Put in before any direction, so the list is never empty and its first entry is to change
  // nothing.
  Json options = Json::array({Json{
      {"id", "NO_CHANGE"},
      {"ladder_level", "NO_CHANGE"},
      {"what", "Keep the current setup."},
      {"why", "No tactic change is justified without a repeated, supported anomaly."},
      {"evidence_ids", ids},
      {"confidence", {{"level", "low"}, {"reason", "No independent supported anomaly is available for this option."}}},
      {"risk", "The current setup may still have issues that the available data cannot measure."},
      {"next_step", "Review after the configured interval and retain the setup if watch metrics remain stable."},
      {"watch_metrics", Json::array()},
      {"watch_matches", watch},
      {"review_after_matches", review},
      {"source_rank", 1},
      {"evidence_class", "MODELLED"},
      {"name_status", "game text (name only)"},
      {"stat_findings", cited}}});

  const Json& families = jget(d, "statistical_families");
  Json directions = supported_recommendations(causes, stat, fdr.get<double>(), families.is_array() ? &families : nullptr);
  std::vector<Json> sorted(directions.begin(), directions.end());
  // Position in the ladder, with `ladder_level` preferred over `level`. With a ladder of two
  // levels, a direction at the second ranks 1 and one at an unlisted level ranks 2.
  auto rank = [&](const Json& dir) {
    const Json& level = jfind(dir, "ladder_level") ? dir["ladder_level"] : jget(dir, "level");
    const auto it = std::find(ladder.begin(), ladder.end(), level);
    return static_cast<size_t>(it - ladder.begin());  // absent levels sort after every listed one
  };
  // Sorting comes before the cut, so the limit drops the directions furthest along the ladder.
  // Stability keeps the incoming order among directions of the same level.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
  for (size_t i = 0; i < sorted.size() && static_cast<int64_t>(i) < maximum; ++i) options.push_back(std::move(sorted[i]));
  d["recommendation_options"] = std::move(options);
  const Json& duty_status = jget(rec, "duty_status");
  d["duty_option"] = Json{{"ladder_level", "duty"},
                          {"status", duty_status.is_null() ? Json("not_applicable") : duty_status},
                          {"reason", jget(rec, "duty_reason")},
                          {"enabled", false}};
}

// The first pass over the season rows finds the competition's teams and their reputations, the
// second sums wages per team, and the teams having both are then ranked against each other.
void attach_wage_basis(Json& d, const TeamRows& players, const TeamRows& seasons, const std::string& team,
                       const std::string& competition) {
  if (!realism::allowed("wage")) return;
  auto text = [](const RowRef& r, std::string_view k) { return r.empty(k) ? std::string() : r.text(k); };
  std::unordered_set<std::string> league;
  std::unordered_map<std::string, double> reputation;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (text(r, "competition_id") != competition) continue;
    const std::string id = text(r, "team_id");
    if (_senior_slot(r.get("team_slot"))) league.insert(id);
    // The first row of the competition that has a reputation supplies it, whatever its slot; a row
    // without one does not block a later row.
    if (!reputation.count(id))
      if (const auto rep = seasons.reputation(k)) reputation.emplace(id, *rep);
  }
  struct Bill {
    std::string team;
    double wage = 0;
    bool verified = true;
  };
  std::vector<Bill> bills;  // in the order the teams are first met in the player rows
  std::unordered_map<std::string, size_t> at;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef r = players.row(k);
    const std::string id = text(r, "team_id");
    if (!league.count(id) || !_senior_slot(r.get("team_slot"))) continue;
    const auto wage = _number(r.get("wage"));
    const std::string status = text(r, "wage_status");
    // A blank status still counts towards the bill but makes it unverified; any other status than
    // "verified" drops the row. So 1000 verified plus 500 blank gives 1500, unverified.
    if (!wage || !(status.empty() || status == "verified")) continue;
    // The map holds positions rather than pointers, because `bills` may reallocate as it grows.
    auto [it, fresh] = at.try_emplace(id, bills.size());
    if (fresh) bills.push_back({id});
    bills[it->second].wage += *wage;
    bills[it->second].verified = bills[it->second].verified && status == "verified";
  }
  // Both rankings must cover the same teams, so a bill without a reputation is left out of the
  // pool.
  std::vector<Bill> pairs;
  for (const auto& b : bills)
    if (reputation.count(b.team)) pairs.push_back(b);
  const auto mine = std::find_if(pairs.begin(), pairs.end(), [&](const Bill& b) { return b.team == team; });
  if (mine == pairs.end()) return;
  const Bill own = *mine;
  // The basis is only as sure as the least sure wage in it.
  const bool verified = std::all_of(pairs.begin(), pairs.end(), [](const Bill& b) { return b.verified; });
  std::vector<size_t> by_wage(pairs.size()), by_rep(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) by_wage[i] = by_rep[i] = i;
  std::stable_sort(by_wage.begin(), by_wage.end(), [&](size_t a, size_t b) { return pairs[a].wage < pairs[b].wage; });
  // Equal reputations are ordered by team id, so the result does not depend on row order.
  std::sort(by_rep.begin(), by_rep.end(), [&](size_t a, size_t b) {
    const double ra = reputation[pairs[a].team], rb = reputation[pairs[b].team];
    return ra != rb ? ra < rb : pairs[a].team < pairs[b].team;
  });
  std::vector<double> wage_rank(pairs.size()), rep_rank(pairs.size());
  // Turns the sorted positions into a rank per team, 1 being the lowest. Wages 30, 10, 20 sort as
  // positions 1, 2, 0 and give ranks 3, 1, 2. Ties get separate ranks, not a shared one.
  for (size_t i = 0; i < pairs.size(); ++i) wage_rank[by_wage[i]] = static_cast<double>(i + 1), rep_rank[by_rep[i]] = static_cast<double>(i + 1);
  const double rank = wage_rank[static_cast<size_t>(mine - pairs.begin())];
  const auto n = static_cast<double>(pairs.size());
  // A Pearson correlation taken over ranks is the Spearman coefficient; it needs at least two
  // teams.
  const auto rho = pairs.size() > 1 ? _pearson(rep_rank, wage_rank) : std::nullopt;
  // The percentage runs from 0 for the lowest bill to 100 for the highest: rank 3 of 5 gives 100 *
  // 2 / 4 = 50. A lone team gets null, as the divisor would be zero.
  d["secondary_basis"] = Json{{"source", "slot-0 player wage sums"},
                              {"status", verified ? "verified" : "unconfirmed"},
                              {"expected_pct_wage", n > 1 ? Json(100 * (rank - 1) / (n - 1)) : Json(nullptr)},
                              {"team_wage_bill", own.wage},
                              {"team_rank", static_cast<int64_t>(rank)},
                              {"pool_teams", static_cast<int64_t>(pairs.size())},
                              {"reputation_wage_rank_spearman", rho ? Json(*rho) : Json(nullptr)},
                              {"primary_basis", "club_reputation"},
                              {"used_by_gate", false}};
}

void attach_diagnosis_chain(Json& d, const Json& causes, const Json& metrics, const Json& calibration, int64_t match_count,
                            int64_t recorded, const Json& structural) {
  if (!std::filesystem::exists(paths::project_root() / FAMILIES_SETTINGS)) return;
  // Held as a copy, since the record it is taken from ends with this statement.
  const Json families = jget(read_record(FAMILIES_SETTINGS), "families");
  const std::string basis_status = jstr_or(jget(calibration, "expectation_basis"), "status", "unavailable");
  Json chain = Json::array();
  for (const auto& c : causes) {
    if (jstr_or(c, "status", "") != "fires") continue;
    const std::string id = jstr_or(c, "id", "");
    Json data = Json::array(), anomaly_evidence = Json::array();
    for (const auto& e : jget(c, "evidence")) {
      Json entry = e;
      const std::string item = jstr_or(e, "item", "");
      const Json& metric_status = jget(jget(metrics, item), "status");
      // The gate metric's status takes precedence over the evidence's own, and "unavailable"
      // stands when neither has one.
      entry["status"] = !metric_status.is_null() ? metric_status : (jfind(e, "status") ? e["status"] : Json("unavailable"));
      entry["coverage"] = Json{{"league_matches_played", match_count}, {"recorded_matches", recorded}};
      const Json& rel = jget(jget(jget(calibration, "metrics"), item), "reliability");
      entry["reliability"] = rel.is_null() ? Json{{"status", "unavailable"}, {"reason", "No reliability estimate."}} : rel;
      anomaly_evidence.push_back(Json{{"id", jget(e, "item")}, {"gap", jget(e, "gap")}, {"adverse_gap", jget(e, "adverse_gap")},
                                      {"threshold", jget(e, "threshold")}});
      data.push_back(std::move(entry));
    }
    Json symptom_gap = Json::array();
    for (const auto& s : jget(c, "symptom_evidence")) symptom_gap.push_back(jget(s, "adverse_gap"));
    // Stays null when no family lists the cause; if several do, the first in the catalogue is
    // used.
    Json family = nullptr;
    if (families.is_array())
      for (const auto& f : families) {
        const Json& ids = jget(f, "cause_ids");
        if (ids.is_array() && std::find(ids.begin(), ids.end(), Json(id)) != ids.end()) {
          family = jget(f, "id");
          break;
        }
      }
    const Json& attribution = jget(c, "attribution");
    const Json& directions = jget(c, "directions");
    // Counted before `data` is moved into the entry, because the confidence text needs the number
    // afterwards.
    const size_t n = data.size();
    chain.push_back(Json{
        {"finding_id", id},
        {"data", std::move(data)},
        {"anomaly", {{"gap_rule", "negative adverse_gap is worse than threshold; raw-value gap is direction-adjusted by adverse_gap(metric, gap)"},
                     {"symptom", jget(c, "symptom")},
                     {"symptom_gap", symptom_gap},
                     {"evidence", anomaly_evidence}}},
        {"football_problem", {{"family_id", family}, {"text", jget(c, "reason")}}},
        {"possible_causes", Json::array({id})},
        {"fm_structural_check", structural},
        {"tactic_vs_personnel", attribution},
        {"confidence", {{"level", jstr_or(attribution, "confidence", "low")},
                        {"reason", "Sample: " + readable::counted(match_count, "league match", "league matches") +
                                       "; coverage: " + readable::counted(static_cast<int64_t>(n), "calibrated evidence item", "calibrated evidence items") +
                                       "; status: " + basis_status +
                                       "; reliability and agreeing signals are listed per evidence item."}}},
        {"minimal_recommendation", directions.is_array() && !directions.empty() ? directions[0] : Json(nullptr)}});
  }
  // With no firing cause, one entry still carries the structural check, marked as context by its
  // null anomaly and low confidence.
  if (chain.empty())
    chain.push_back(Json{{"finding_id", "fm_structural_context"},
                         {"data", Json::array()},
                         {"anomaly", nullptr},
                         {"football_problem", {{"family_id", nullptr}, {"text", "No supported cause anomaly was found in the available diagnosis evidence."}}},
                         {"possible_causes", Json::array()},
                         {"fm_structural_check", structural},
                         {"tactic_vs_personnel", nullptr},
                         {"confidence", {{"level", "low"}, {"reason", "No anomaly was established; the structural check is context only."}}},
                         {"minimal_recommendation", nullptr}});
  d["diagnosis_chain"] = std::move(chain);
}

}  // namespace fmk::diagnosis
