#pragma once
// The calibrated area gate of the match lens: gate settings and inputs over the run-directory team
// tables, the league calibration of expectation gaps, and the area gate with its causes and
// attribution. Plain functions over borrowed rows; nothing is kept between calls.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fm_kestry/common/json.hpp"
#include "fm_kestry/common/table.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;

// ---- rows ----

// A (competition, team) pair as one text, both compared as text.
std::string team_key(std::string_view competition_id, std::string_view team_id);
std::pair<std::string, std::string> split_team_key(const std::string& key);
using MemberSet = std::unordered_set<std::string>;

// What the expectation join adds to a team row.
struct JoinedExpectation {
  std::optional<double> reputation;
  std::string reputation_status = "unavailable";
  std::optional<double> expectation_value;  // squad-quality basis only
  std::string expectation_status;
};

class TeamRows;

// Field readings of the base rows, each field read once over all of them and kept by base index, so
// that every view of the same rows (narrowed, joined, or built apart over the same table) reads a
// field's cells once. The rows must not change while a cache is in use.
class FieldCache {
 public:
  using Numbers = std::vector<std::optional<double>>;
  struct Statuses {
    std::vector<uint32_t> id;  // per base row, into `names`
    std::vector<std::string> names;
  };
  // The field's number when its `<field>_status` is empty or status-approved (`_field_value`).
  const Numbers& accepted(const TeamRows& rows, std::string_view field);
  // The field's number whatever its status.
  const Numbers& number(const TeamRows& rows, std::string_view field);
  // The text of `<field>_status`, "unconfirmed" when empty or absent.
  const Statuses& status(const TeamRows& rows, std::string_view field);
  // A text of each base row made by `read`, kept under `name`.
  const std::vector<std::string>& texts(const TeamRows& rows, const std::string& name,
                                        const std::function<std::string(const RowRef&)>& read);
  // The field's text, empty when the cell is absent, null or empty.
  const std::vector<std::string>& ids(const TeamRows& rows, std::string_view field);

 private:
  std::unordered_map<std::string, Numbers> accepted_, number_;
  std::unordered_map<std::string, std::vector<std::string>> texts_;
  std::unordered_map<std::string, Statuses> status_;
};

// A view of team rows (a compact table or row maps), optionally narrowed to some of them, with the
// expectation join beside the rows instead of in copies of them.
class TeamRows {
 public:
  TeamRows() = default;
  explicit TeamRows(const CompactTable* table);
  explicit TeamRows(const std::vector<Json>* rows);

  size_t size() const { return index_ ? index_->size() : base_size(); }
  bool empty() const { return size() == 0; }
  RowRef row(size_t k) const;
  size_t base_index(size_t k) const { return index_ ? (*index_)[k] : k; }
  // The same base rows narrowed to `index` (positions in the base, in order).
  TeamRows narrowed(std::vector<size_t> index) const;

  // Joined fields; a view without a join reads the row's own fields.
  const JoinedExpectation* joined(size_t k) const;
  bool squad_basis() const { return squad_basis_; }  // rows carry an `expectation_value` field
  std::optional<double> reputation(size_t k) const;
  std::string reputation_status(size_t k) const;  // the joined or own status, "" when none

  void set_join(std::shared_ptr<const std::vector<JoinedExpectation>> join, bool squad_basis);
  size_t base_size() const;  // rows of the underlying table
  RowRef base_row(size_t i) const;

  // The field cache every copy and narrowing of this view shares; another view over the same rows
  // can be given it.
  FieldCache& cache() const { return *cache_; }
  const std::shared_ptr<FieldCache>& cache_ptr() const { return cache_; }
  void share_cache(std::shared_ptr<FieldCache> cache) {
    if (cache) cache_ = std::move(cache);
  }
  // The underlying rows, for readers that need the column order.
  const CompactTable* table() const { return table_; }
  const std::vector<Json>* json_rows() const { return json_; }

 private:
  const CompactTable* table_ = nullptr;
  const std::vector<Json>* json_ = nullptr;
  std::shared_ptr<const std::vector<size_t>> index_;
  std::shared_ptr<const std::vector<JoinedExpectation>> join_;  // by base index
  bool squad_basis_ = false;
  std::shared_ptr<FieldCache> cache_ = std::make_shared<FieldCache>();
};

// ---- gate inputs ----

inline constexpr std::string_view GATE_SETTINGS = "config/vantor_calibration.json";

// The gate settings, read afresh. No path: the shipped file under the install root; a given path is
// taken as it is. Missing file: FileNotFoundError; invalid JSON or not a record: ValueError.
Json _load_config(const std::optional<fs::path>& path = std::nullopt);
// The given settings, or the shipped ones when none or an empty record is given.
Json gate_settings(const Json* settings);

// Split-half reliability 2r / (1 + r) of a half-to-half correlation r; nothing for none, or for a
// correlation of -1 up to rounding, where the value would be a huge number of no meaning.
std::optional<double> spearman_brown(std::optional<double> r);

std::optional<double> adverse_gap(std::string_view metric, std::optional<double> gap, const Json& settings);
// (triggers, reason); `reliability` is a record with `value` or a number.
std::pair<bool, std::optional<std::string>> metric_trigger_rule(bool evaluable, const Json& reliability,
                                                                std::optional<double> adverse,
                                                                std::optional<double> threshold, const Json& settings);

std::optional<double> _number(const Json& v);
bool _pool_slot_zero(const RowRef& row);
std::optional<double> _field_value(const RowRef& row, std::string_view field);
bool counted_match_row(const RowRef& row);

std::map<std::string, std::set<std::string>> _league_memberships(const TeamRows& seasons,
                                                                  const TeamRows* league_positions = nullptr);

// Values keyed by team key, in first-insertion order (a later set replaces the value in place).
struct TeamValues {
  std::vector<std::string> order;
  std::unordered_map<std::string, double> values;
  void set(const std::string& key, double v);
  const double* find(const std::string& key) const;
};
// Metric name to team values, in settings order.
using MetricTeamValues = std::vector<std::pair<std::string, TeamValues>>;
MetricTeamValues _team_metric_rows(const TeamRows& seasons, const TeamRows& matches, const Json& metric_sources);

struct RecordedMetricDef {
  std::string_view name;
  std::vector<std::string_view> fields;
};
extern const std::vector<RecordedMetricDef> RECORDED_METRICS;  // the nineteen, in order

struct RecordedObservations {
  using Obs = std::vector<std::pair<std::string, double>>;  // (date key, value)
  struct PerMetric {
    std::vector<std::string> order;  // team keys in first-observation order
    std::unordered_map<std::string, Obs> by_team;
    std::optional<std::string> unavailable_reason;
    std::vector<std::pair<std::string, int64_t>> excluded_statuses;  // "<field>:<status>" -> rows
    int64_t eligible_rows = 0;
  };
  std::vector<PerMetric> metrics;  // RECORDED_METRICS order
};
RecordedObservations _recorded_match_observations(const TeamRows& matches, const MemberSet* members = nullptr);

std::optional<double> _pearson(const std::vector<double>& a, const std::vector<double>& b);
Json _split_half_reliability(const RecordedObservations::PerMetric& obs, int64_t minimum_league_teams);
Json _reliability_for_competition(const Json& reliability, const std::string& competition_id);
// Metric name to audit entry, for the nineteen recorded metrics (RECORDED_METRICS order).
Json _team_match_reliability(const RecordedObservations& obs, int64_t minimum_league_teams = 16);
Json _team_match_reliability(const TeamRows& matches, const MemberSet* members = nullptr,
                             int64_t minimum_league_teams = 16);

struct AggregateMetricDef {
  std::string_view metric, season_field;
};
extern const std::vector<AggregateMetricDef> AGGREGATE_RELIABILITY_METRICS;
Json aggregate_reliability(const TeamRows& seasons, const RecordedObservations& obs, const MemberSet* members = nullptr,
                           int64_t minimum_league_teams = 16);
// (reliability record, kind "recorded", "aggregate" or "proxy").
std::pair<Json, std::string> select_reliability(const Json& metric_calibration,
                                                const std::optional<std::string>& competition_id, bool aggregate_basis);

std::optional<double> _expectation(const TeamRows& rows, size_t k);
// Competition id to team id to rank (1 = highest expectation).
std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> _reputation_rank_maps(const TeamRows& rows);

struct SquadQuality {
  double value = 0;
  int64_t players = 0;
  std::string status = "save_consistent";
};
std::unordered_map<std::string, SquadQuality> squad_quality_by_team(const TeamRows& players, const Json& settings);
// The joins return the same rows with the joined fields beside them.
TeamRows join_team_reputation(const TeamRows& rows, const TeamRows& players,
                              const std::optional<std::string>& status_override = std::nullopt);
TeamRows join_team_expectation(const TeamRows& rows, const TeamRows& players, const Json& settings);

// ---- league calibration ----

std::optional<double> _percentile(std::vector<double> values, double percentile);
std::pair<std::optional<double>, std::string> _select_threshold(const std::vector<double>& gaps, double percentile,
                                                                std::optional<double> override_value,
                                                                int64_t minimum_calibration_teams, double fallback);
std::optional<double> poisson_z(std::optional<double> observed, std::optional<double> expected);

// What one gate call computes once from its joined rows and shares between the calibration, the
// managed team's gaps and later audits.
struct GateData {
  Json settings;
  TeamRows seasons, matches;  // joined; match rows guarded
  MetricTeamValues values;       // seasons and matches
  MetricTeamValues season_only;  // seasons alone
  std::map<std::string, std::set<std::string>> memberships;
  MemberSet members;
  RecordedObservations member_observations;
  // Expectation ranks over every season row, with the match rows' ranks as fallback.
  std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> season_ranks, match_ranks;
  const TeamValues* values_of(std::string_view metric) const;
};
GateData prepare_gate_data(const TeamRows& seasons, const TeamRows& matches, Json settings,
                           const TeamRows* league_positions = nullptr);

struct CalibrationOptions {
  std::optional<std::string> save_build;
  std::optional<std::string> generated_on;  // default: today
  const TeamRows* league_positions = nullptr;
  std::optional<fs::path> settings_path;  // default: the shipped gate settings
};
// Season and match rows as joined by join_team_expectation; match rows already guarded.
Json build_calibration(const TeamRows& seasons, const TeamRows& matches, const CalibrationOptions& options = {});
Json build_calibration(const GateData& data, const CalibrationOptions& options = {});
// Lowercase hex SHA-256 of the metrics' thresholds and methods, as canonical JSON.
std::string calibration_fingerprint(const Json& metrics);

Json team_metric_gaps(const TeamRows& seasons, const TeamRows& matches, const std::string& team_id,
                      const std::string& competition_id, const Json& settings);
Json team_metric_gaps(const GateData& data, const std::string& team_id, const std::string& competition_id);

Json shrink_rate(std::optional<double> rate, std::optional<double> numerator, std::optional<double> denominator,
                 std::optional<double> league_rate, std::optional<double> k, const Json& settings);
Json estimate_shrinkage_k(const std::vector<double>& rates, const std::vector<double>& denominators,
                          std::optional<double> fallback, const Json& settings);
Json shrink_team_rates(const TeamRows& seasons, const std::string& team_id, const std::string& competition_id,
                       const Json& settings);

// ---- area gate, causes, attribution ----

struct AreaOptions {
  std::optional<int64_t> recorded_matches;
  std::optional<std::string> competition_id;
};
Json evaluate_areas(const Json& metrics, int64_t league_matches, const Json& calibration, const Json& settings,
                    const AreaOptions& options = {});

Json build_player_attribution_inputs(const TeamRows& players, const TeamRows& seasons, const std::string& team_id,
                                     const std::string& competition_id);

struct CauseOptions {
  std::optional<fs::path> causes_path;           // default: the shipped causes file
  std::optional<fs::path> recommendations_path;  // default: the shipped recommendations file
  std::optional<fs::path> settings_path;         // default: the shipped gate settings
  const Json* attribution_items = nullptr;       // cause id -> items
  const Json* player_inputs = nullptr;
};
Json evaluate_causes(const Json& metrics, const Json& calibration, const CauseOptions& options = {});

struct AttributionOptions {
  const Json* player_inputs = nullptr;
  const Json* directional_evidence = nullptr;
  std::optional<std::string> unavailable_reason;
};
Json attribute_evidence(const Json& items, const Json* weights, const Json& settings, const AttributionOptions& options = {});

// Number words one to ten, digits above.
std::string count_in_words(int64_t n);

}  // namespace fmk::diagnosis
