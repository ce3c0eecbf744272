#pragma once
// Statistical findings of the match lens: the managed team's per-match and percentage statistics
// against its league, with a seeded bootstrap, false-discovery control and points relevance; the
// statistical families read out of them, the directions they support, and the replay of the area
// gate over every league that audits and guards the gate's cut-offs. Explanation only: nothing here
// changes an area state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::diagnosis {

inline constexpr std::string_view FINDINGS_SETTINGS = "config/vantor_findings.json";
inline constexpr std::string_view FAMILIES_SETTINGS = "config/vantor_families.json";
inline constexpr std::string_view CAUSES_SETTINGS = "config/vantor_causes.json";

// Statuses an input value may carry to take part in inference.
bool stat_eligible(std::string_view status);

// Linear-interpolation percentile, q on a 0-100 scale; nothing for an empty list.
inline std::optional<double> _pct(std::vector<double> values, double q) { return _percentile(std::move(values), q); }
double _midrank_pct(double v, const std::vector<double>& pool);
std::vector<double> _rank(const std::vector<double>& values);
std::optional<double> _corr(const std::vector<double>& a, const std::vector<double>& b);
std::optional<double> _spearman_p(std::optional<double> rho, size_t n);
// Benjamini-Hochberg q values of the p values, in their order.
std::vector<double> _bh(const std::vector<double>& p);

struct FindingsOptions {
  double fdr_q = 0.1;
  double reliability_min = 0.5;
  int64_t resamples = 2000;
  int64_t seed = 2710;
  double classification_percentile = 25;
  int64_t reliability_min_teams = 16;
  const Json* shared_reliability = nullptr;  // metric id -> split-half record
};

// Season rows as joined by the expectation join; match rows guarded (every team side of every league
// match). Same inputs and seed give the same record.
Json build_stat_findings(const TeamRows& seasons, const TeamRows& matches, const std::string& team_id,
                         const std::string& competition_id, const FindingsOptions& options = {});

struct FamilyOptions {
  const Json* thresholds = nullptr;  // statistical_family_thresholds; empty or none: strong_rho 0.5
  TeamRows player_rows;
  TeamRows player_match_rows;
  std::string competition_id;
  std::string team_id;
};
// The four families: discipline, offsides, ball security, defensive activity.
Json evaluate_statistical_families(const Json& stat_findings, const FamilyOptions& options = {});

Json supported_recommendations(const Json& causes, const Json& stat_findings, double fdr_q = 0.1,
                               const Json* families = nullptr);

// The gate replayed for every team of every league of eight or more, over the call's gate data and the
// given calibration (its thresholds, reliabilities and pool membership).
Json audit_gate_sensitivity(const GateData& data, const Json& calibration,
                            const std::vector<int64_t>& percentiles = {10, 15, 20, 25});
Json area_false_positive_guard(const Json& audit, double requested_percentile = 25, double maximum_top_half_share = 0.2);

}  // namespace fmk::diagnosis

namespace fmk::diagnosis {

// The gate assembly's steps over the findings: findings and their points relevance, the statistical
// families, the sensitivity audit with its top-half guard, the tightened thresholds and the re-run.
struct StatGateStep {
  Json& diagnosis;
  const GateData& data;  // the call's joined rows, team values and ranks
  Json& calibration;     // thresholds tightened in place
  Json& gate_metrics;    // gains rho_points
  TeamRows player_rows, player_match_rows;
  std::string team_id, competition_id;
};
void attach_stat_findings(StatGateStep& step);
// Seconds the last attach_stat_findings of this thread spent on the findings (with the families) and on
// the audit (both runs, with the guard and the tightening); read by the diagnosis benchmark.
struct StatStepTimes {
  double findings = 0, audit = 0;
};
StatStepTimes last_stat_step_times();
// The configured families (config/vantor_families.json, optional) over the gate causes and the
// statistical families already on the record.
void attach_configured_families(Json& diagnosis, const Json& causes);

}  // namespace fmk::diagnosis
