/*
 * Scores player rows against one role profile and returns them as ranked JSON records. score_rows
 * picks the eligible rows, builds the sorted distributions that percentiles are read from, then
 * computes each record on its own and sorts them at the end. Distributions must be complete before
 * the parallel scoring starts, because every row is measured against the whole pool. Evidence that
 * is absent stays an empty optional and drops out of weighted means instead of counting as zero.
 * candidate_verdict reads the finished scores last, and ScoreDetails can hold back the bulky
 * members of a record until ScoreDetails::fill is asked for them.
 */
#include "fm_kestry/core_scoring.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/chunks.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/core.hpp"

namespace fmk::core {

namespace {

// Rows scored on one thread before the next range is taken.
constexpr size_t kRowsPerRange = 256;

// The fields besides the profile's metrics and attributes whose presence makes up data coverage.
constexpr std::array<std::string_view, 17> kCoverageFields = {
    "age",           "wage",           "minutes",      "agent_fee",      "potential",       "appearances",
    "injury_risk",   "signing_fee",    "annual_bonus", "asking_price",   "resale_value",    "scout_rating",
    "tactical_fit",  "contract_years", "transfer_bonus", "transfer_value", "adaptation_risk"};

// The members a scored record gains here and in the scout's rating of it.
const char* const kExposureNote =
    "relative exposure in the selected role-eligible pool; confidence also follows the configured minimum-minute rule";
const char* const kConfidenceBasis =
    "our coverage and relative minutes exposure index; not a statistical confidence interval";

// An empty optional becomes JSON null, so a reader can tell a score that is unavailable from a
// score of zero.
Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(); }
Json rounded(const std::optional<double>& v, int digits) {
  return v ? Json(round_half_even(*v, digits)) : Json();
}

std::optional<double> num(const Json& row, std::string_view key) { return numeric(jget(row, key)); }

// A required configuration member: KeyError naming it when absent.
const Json& required(const Json& obj, std::string_view key) {
  // A member that is present but null is returned, not refused; required_number then rejects it
  // with a ValueError instead of a KeyError.
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return *it;
  }
  throw KeyError(std::string(key));
}
double required_number(const Json& obj, std::string_view key) {
  const Json& v = required(obj, key);
  if (auto n = numeric(v)) return *n;
  throw ValueError("scoring configuration value " + std::string(key) + " must be a number");
}

// A missing pointer, an empty object and any other falsy value all count as no rules.
bool empty_rules(const Json* rules) { return !rules || (rules->is_object() && rules->empty()) || !truthy(*rules); }

// The words of a position text: the runs of a-z in its case-folded form.
std::vector<std::string> position_words(std::string_view position) {
  // Splitting into whole words keeps a short token from matching inside a longer one: "D/WB (R)"
  // gives d, wb and r, so a token "wb" matches and "w" does not.
  const std::string folded = casefold(position);
  std::vector<std::string> words;
  std::string cur;
  for (char c : folded) {
    if (c >= 'a' && c <= 'z') {
      cur.push_back(c);
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// A null cell gives empty text, and text cells are copied directly without a detour through JSON.
std::string cell_as_text(const CellView& v) {
  if (v.is_null()) return {};
  if (v.type() == CellType::Text) return std::string(v.text());
  return value_text(v.to_json());
}

// One performance metric with its reference distribution. `config` points into the caller's
// configuration, which must outlive the scoring. `mean` stays empty when `dist` is empty.
struct Metric {
  std::string name;
  const Json* config = nullptr;  // its entry of performance_metrics
  bool higher = true;
  bool per90 = false;
  std::vector<double> dist;
  std::optional<double> mean;
};

// Values of one cost or minutes field across the pool. finish must run after the last add and
// before the first rank, since rank hands the list to a lookup on sorted values.
struct Distribution {
  std::vector<double> values;
  // Missing and negative values are left out, so they do not shift the percentiles of other rows.
  void add(const std::optional<double>& v) {
    if (v && *v >= 0) values.push_back(*v);
  }
  void finish() { std::sort(values.begin(), values.end()); }
  std::optional<double> rank(const std::optional<double>& v) const {
    if (!v) return std::nullopt;
    return percentile_sorted(values, *v);
  }
};

// Collects a metric from the listed rows, or from the whole table when `rows` is null. A table
// without the column leaves the distribution empty, and scoring then skips the metric for
// everyone.
void fill_metric(Metric& m, const CompactTable& table, const std::vector<size_t>* rows) {
  const int col = table.column_index(m.name);
  if (col >= 0) {
    const size_t n = rows ? rows->size() : table.size();
    for (size_t i = 0; i < n; ++i)
      if (auto v = numeric(table.at(rows ? (*rows)[i] : i, static_cast<size_t>(col)))) m.dist.push_back(*v);
  }
  std::sort(m.dist.begin(), m.dist.end());
  if (!m.dist.empty()) m.mean = std::accumulate(m.dist.begin(), m.dist.end(), 0.0) / static_cast<double>(m.dist.size());
}

// Ranking keys of a scored row, kept beside it so the sort touches no JSON.
// The record's `score_breakdown`: each component's score and its share of the weights it was scored on.
Json breakdown_of(const ScoreDetails::Values& value, const ScoreDetails::Values& weight, double configured_sum) {
  // Only components with both a value and a weight share the score. With weights 30, 20 and 50 and
  // no value for the last, the first shows 30% configured but 60% used; a value of 80 there gives
  // 80 * 30 / 50 = 48 points.
  double used_sum = 0;
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] && weight[i]) used_sum += *weight[i];
  // With no used weight the divisor becomes 1, which avoids a division by zero.
  const double divisor = used_sum == 0 ? 1 : used_sum;
  Json breakdown = Json::object();
  for (size_t i = 0; i < value.size(); ++i) {
    const bool used = value[i] && weight[i];
    Json b = Json::object();
    b["score"] = rounded(value[i], 1);
    b["configured_weight_pct"] =
        weight[i] && configured_sum != 0 ? Json(round_half_even(100.0 * *weight[i] / configured_sum, 1)) : Json();
    b["used_weight_pct"] = used ? round_half_even(100.0 * *weight[i] / divisor, 1) : 0.0;
    b["weighted_points"] = used ? Json(round_half_even(*value[i] * *weight[i] / divisor, 2)) : Json();
    b["status"] = used ? "scored" : "unavailable";
    breakdown[std::string(SCORE_COMPONENTS[i].first)] = std::move(b);
  }
  return breakdown;
}

// Also called by ScoreDetails::fill, so a record filled later has the same members in the same
// order.
Json sample_of(Json minutes, Json appearances, const std::optional<double>& exposure) {
  Json sample = Json::object();
  sample["minutes"] = std::move(minutes);
  sample["appearances"] = std::move(appearances);
  sample["relative_minutes_percentile"] = opt_json(exposure);
  sample["interpretation"] = kExposureNote;
  return sample;
}

// A finished record with its sort keys copied out of the JSON. A row without a score holds -1 and
// is told apart by `has_score`.
struct Ranked {
  Json row;
  bool has_metric = false;
  bool has_score = false;
  double score = -1;
  double confidence = 0;
};

}  // namespace

// Picks the scale from the size of the value: 15 is read as out of 20 and gives 75, 60 is kept,
// 150 is read as out of 200 and gives 75. Values outside 0 to 200 go straight to clamp.
double scale_rating(double value) {
  if (value >= 0 && value <= 20) return value * 5;
  if (value > 20 && value <= 100) return value;
  if (value > 100 && value <= 200) return value / 2;
  return clamp(value);
}

// Maps the range linearly onto 0 to 100: 150 on a scale of 1 to 200 gives 149 * 100 / 199, about
// 74.9.
double scale_ability(double value, double lower, double upper) {
  // Written as a negated comparison so that a NaN bound is refused too, along with equal or
  // reversed bounds.
  if (!(upper > lower)) throw ValueError("ability scale upper bound must exceed lower bound");
  return clamp((value - lower) * 100.0 / (upper - lower));
}

// Needs a fee, a wage and contract years; without any one of them there is no total, while missing
// extras count as zero. A fee of 1,000,000, a wage of 10,000 and 3 years at factor 1 give
// 1,000,000 + 520,000 * 3 = 2,560,000.
std::optional<double> calc_total_cost(const Json& row, double fee_factor) {
  std::optional<double> fee = num(row, "asking_price");
  if (!fee) fee = num(row, "transfer_value");
  const auto wage = num(row, "wage");
  const auto years = num(row, "contract_years");
  if (!fee || !wage || !years) return std::nullopt;
  auto or0 = [&](std::string_view key) { return num(row, key).value_or(0.0); };
  const double extras = or0("signing_fee") + or0("agent_fee") + or0("transfer_bonus");
  // The factor converts the fee, the extras and the annual bonus, but not the wage, which is taken
  // as it stands and multiplied by 52 weeks.
  const double total = (*fee + extras) * fee_factor + (*wage * 52 + or0("annual_bonus") * fee_factor) * *years;
  return round_half_even(total, 2);
}

// Weighted mean of the parts that exist, so leaving a part out spreads its weight over the rest:
// 80 at weight 30 and 50 at weight 10 give 2900 / 40 = 72.5.
std::optional<double> weighted(const std::vector<std::pair<double, double>>& parts) {
  if (parts.empty()) return std::nullopt;
  double sum = 0, weights = 0;
  for (const auto& [v, w] : parts) {
    sum += v * w;
    weights += w;
  }
  // Parts whose weights sum to zero give no result, the same as having no parts.
  if (weights == 0) return std::nullopt;
  return sum / weights;
}

// A chain of gates where the first that applies decides: rules, quality, metric coverage, minutes,
// score, then the score bands. `scored` supplies computed members and `source` the raw ones. A
// threshold is read only when its gate is reached, so a missing rule throws only for rows that get
// that far.
std::pair<std::string, std::string> candidate_verdict(const Json& scored, const Json& source, const Json& rules) {
  if (empty_rules(&rules)) return {"INSUFFICIENT DATA", "Verdict rules are unavailable in the scoring configuration."};
  if (!num(scored, "player_quality"))
    return {"INSUFFICIENT DATA", "Player quality is unavailable because attribute and performance evidence are incomplete."};
  const Json& coverage = jget(scored, "performance_metric_coverage_pct");
  const auto cov = numeric(coverage);
  if (!cov || *cov < required_number(rules, "minimum_performance_coverage_pct"))
    return {"INSUFFICIENT DATA", "Performance metric coverage is " + (cov ? value_text(coverage) : "unavailable") +
                                     "%, below the configured minimum."};
  // Unknown minutes pass this gate; only a known figure below the floor stops the row.
  const auto minutes = num(source, "minutes");
  if (minutes) {
    const double floor = required_number(rules, "min_minutes");
    if (*minutes < floor)
      return {"INSUFFICIENT DATA", "Minutes (" + format_g(*minutes) + ") are below the configured minimum of " +
                                       format_g(floor) + "."};
  }
  const auto score = num(scored, "kestry_score");
  if (!score) return {"INSUFFICIENT DATA", "Kestry score is unavailable because no scored components have evidence."};
  const std::string s = format_g(*score);
  if (*score < required_number(rules, "reject_below")) {
    // Thin evidence softens a rejection: a score under the floor with low confidence is monitored
    // instead.
    if (jstr_or(scored, "confidence", "") == "low")
      return {"MONITOR", "MONITOR: Kestry score (" + s + ") is low, but the evidence is too thin to reject (low confidence)."};
    return {"REJECT", "REJECT: Kestry score (" + s + ") is below the configured rejection floor with confidence that is not low."};
  }
  const double buy = required_number(rules, "buy_at_or_above");
  // BUY needs one item from each of three groups: an asking price or transfer value, a risk score,
  // and a scout rating or tactical fit.
  const bool price = num(source, "asking_price") || num(source, "transfer_value");
  const bool risk = num(scored, "risk_score").has_value();
  const bool context = num(source, "scout_rating") || num(source, "tactical_fit");
  if (*score >= buy && price && risk && context)
    return {"BUY", "BUY: Kestry score (" + s + ") meets the BUY threshold with price, risk, and scout/context evidence present."};
  if (*score >= required_number(rules, "scout_further_at_or_above")) {
    if (*score >= buy) {
      // Reached only when the score is high enough for BUY but at least one group is missing, so
      // the list of gates cannot be empty here.
      std::vector<std::string> gates;
      if (!price) gates.emplace_back("price");
      if (!risk) gates.emplace_back("risk");
      if (!context) gates.emplace_back("scout/context");
      return {"SCOUT FURTHER", "SCOUT FURTHER: Kestry score (" + s + ") is in the promising band, but " +
                                   join(gates, ", ") + " evidence is missing for BUY."};
    }
    return {"SCOUT FURTHER", "SCOUT FURTHER: Kestry score (" + s + ") meets the configured scouting band."};
  }
  return {"MONITOR", "MONITOR: Kestry score (" + s + ") is between the rejection floor and the scouting band."};
}

// Returns only the eligible rows, in ranking order and not input order. An unknown role, a filter
// that matches nothing, or a profile whose metrics hold no numbers throws; an empty table gives an
// empty list.
std::vector<Json> score_rows(const CompactTable& rows, std::string_view role_key, const Json& config,
                             const ScoreOptions& options) {
  // ---- the profile and the eligible rows ----
  const Json* roles = jfind(config, "roles");
  const Json* profile = roles && roles->is_object() ? jfind(*roles, role_key) : nullptr;
  if (!profile) {
    std::vector<std::string> keys;
    if (roles && roles->is_object())
      for (auto it = roles->begin(); it != roles->end(); ++it) keys.push_back(it.key());
    throw ValueError("Unknown role profile: " + std::string(role_key) + ". Options: " + join(keys, ", "));
  }

  // Two ways to qualify: the whole `role` cell equals one of the role values, or one word of
  // `position` equals a token. Both sides are case-folded.
  std::set<std::string> role_values, position_tokens;
  if (const Json* v = jfind(*profile, "export_role_values"))
    for (const Json& x : *v) role_values.insert(casefold(value_text(x)));
  if (const Json* v = jfind(*profile, "position_contains"))
    for (const Json& x : *v) position_tokens.insert(casefold(value_text(x)));

  const int role_col = rows.column_index("role");
  const int pos_col = rows.column_index("position");
  std::vector<size_t> eligible;
  for (size_t r = 0; r < rows.size(); ++r) {
    // A profile with neither kind of filter accepts every row. Otherwise the role is tried first,
    // and the position only when the role did not match.
    bool ok = role_values.empty() && position_tokens.empty();
    if (!ok && role_col >= 0 && !role_values.empty()) {
      const CellView v = rows.at(r, static_cast<size_t>(role_col));
      ok = !v.is_null() && role_values.count(casefold(cell_as_text(v)));
    }
    if (!ok && pos_col >= 0 && !position_tokens.empty()) {
      const CellView v = rows.at(r, static_cast<size_t>(pos_col));
      if (!v.is_null())
        for (const auto& w : position_words(cell_as_text(v)))
          if (position_tokens.count(w)) {
            ok = true;
            break;
          }
    }
    if (ok) eligible.push_back(r);
  }
  // An empty input is not an error, so it passes this check and leaves through the early return
  // further down.
  if (!rows.empty() && eligible.empty())
    throw ValueError(
        "No player matched the selected role/position filter. Map the export's position values to the profile "
        "in config/scoring.json.");

  // ---- metric distributions, once ----
  std::vector<Metric> metrics;
  if (const Json* pm = jfind(*profile, "performance_metrics"); pm && pm->is_object())
    for (auto it = pm->begin(); it != pm->end(); ++it) {
      Metric m;
      m.name = it.key();
      m.config = &*it;
      m.higher = jbool_or(*it, "higher_is_better", true);
      m.per90 = m.name.ends_with("_per90");
      // With cohort rows given, percentiles and means come from that table, and the rows being
      // scored are only measured against it.
      if (options.cohort_rows) fill_metric(m, *options.cohort_rows, nullptr);
      else fill_metric(m, rows, &eligible);
      metrics.push_back(std::move(m));
    }
  // Looks at the eligible rows themselves and not at the distributions, because those may have
  // been filled from the cohort table while the rows hold no number at all.
  if (!eligible.empty() && !metrics.empty()) {
    bool any = false;
    for (const auto& m : metrics) {
      const int col = rows.column_index(m.name);
      if (col < 0) continue;
      for (size_t r : eligible)
        if (numeric(rows.at(r, static_cast<size_t>(col)))) {
          any = true;
          break;
        }
      if (any) break;
    }
    if (!any)
      throw ValueError(
          "No performance metric of the selected profile has a numeric value in the source. Match mapping.json "
          "and the role configuration to the export's headers.");
  }
  // Leaves before the component and development settings are read, so an empty table does not
  // raise errors about them.
  if (eligible.empty()) return {};

  std::vector<std::pair<std::string, Json>> attributes;
  if (const Json* a = jfind(*profile, "attributes"); a && a->is_object())
    for (auto it = a->begin(); it != a->end(); ++it) attributes.emplace_back(it.key(), *it);
  const double scout_weight = jnum_or(*profile, "scout_weight", 0.25);

  // ---- configuration used per row ----
  const Json& components = required(config, "components");
  const Json& development = required(config, "development");
  const double peak_age = required_number(development, "peak_age");
  const double min_age = required_number(development, "min_age");
  const double age_weight = required_number(development, "age_weight");
  const double potential_weight = required_number(development, "potential_weight");
  // The difference between the two ages is the divisor of the youth score, so it must be positive.
  if (!(peak_age > min_age)) throw ValueError("development peak_age must exceed min_age");
  // The range used when the configuration gives none. A range that is not a list of at least two
  // entries is ignored, and an entry that is not numeric falls back on its own.
  double pot_lo = 1, pot_hi = 200;
  if (const Json* scale = jfind(config, "ability_scale"))
    if (const Json* pot = jfind(*scale, "potential"))
      if (const Json* range = jfind(*pot, "range"); range && range->is_array() && range->size() >= 2) {
        pot_lo = numeric((*range)[0]).value_or(1);
        pot_hi = numeric((*range)[1]).value_or(200);
      }
  bool correction = false;
  double threshold = 0;
  if (const Json* sc = jfind(config, "sample_correction")) {
    const Json& enabled = jget(*sc, "enabled");
    const auto t = numeric(jget(*sc, "minutes_threshold"));
    // Correction needs a real boolean true and a positive threshold stored as a JSON number; a
    // threshold written as text leaves it off.
    if (enabled.is_boolean() && enabled.get<bool>() && t && *t > 0 && jget(*sc, "minutes_threshold").is_number()) {
      correction = true;
      threshold = *t;
    }
  }
  double research = 72;
  if (const Json* dt = jfind(config, "decision_thresholds")) research = jnum_or(*dt, "research", 72);
  const Json* confidence_rules = jfind(config, "confidence_rules");
  const Json* verdict_rules_ptr = jfind(config, "verdict_rules");
  // Static so that the reference taken on the next line stays valid. Without configured rules
  // every verdict comes out as INSUFFICIENT DATA.
  static const Json kNoRules = Json::object();
  const Json& verdict_rules = verdict_rules_ptr ? *verdict_rules_ptr : kNoRules;

  // Indexed like SCORE_COMPONENTS, and `comp_value` further down must keep that order. A component
  // without a numeric weight stays empty and takes no part in the score.
  std::array<std::optional<double>, 8> comp_weight;
  double configured_sum = 0;
  for (size_t i = 0; i < SCORE_COMPONENTS.size(); ++i) {
    comp_weight[i] = numeric(jget(components, SCORE_COMPONENTS[i].first));
    if (comp_weight[i]) configured_sum += *comp_weight[i];
  }

  std::vector<std::string> coverage_fields;
  {
    // A name that is a metric or attribute and also a coverage field is counted once; otherwise
    // its absence would weigh twice.
    std::set<std::string> seen;
    auto add = [&](const std::string& f) {
      if (seen.insert(f).second) coverage_fields.push_back(f);
    };
    for (const auto& m : metrics) add(m.name);
    for (const auto& a : attributes) add(a.first);
    for (auto f : kCoverageFields) add(std::string(f));
  }

  ScoreDetails* const details = options.details;
  if (details) {
    *details = ScoreDetails{};
    // Kept by input row position, so the arrays span all rows and not just the eligible ones.
    details->weight = comp_weight;
    details->configured_sum = configured_sum;
    details->coverage_fields = coverage_fields;
    std::sort(details->coverage_fields.begin(), details->coverage_fields.end());
    // Missing fields are stored as bits in 64-bit words, rounded up: 70 fields need 2 words per
    // row.
    details->words = (coverage_fields.size() + 63) / 64;
    details->rows.resize(rows.size());
    details->missing.assign(rows.size() * details->words, 0);
    details->sample.resize(2 * rows.size());
  }

  // ---- cost distributions over the eligible rows ----
  const double fee_factor = options.fee_eur_factor.value_or(1.0);
  // Each row's record is made on its own, so the rows are made and scored on the usable cores.
  std::vector<Json> sources(eligible.size());
  // Each index writes only its own slot of a vector sized beforehand, so the ranges need no lock.
  for_ranges(eligible.size(), kRowsPerRange, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) sources[k] = rows.row_json(eligible[k], options.room);
  });
  Distribution wages, asking, transfer, resale, totals, minutes_dist;
  std::vector<std::optional<double>> row_totals;
  row_totals.reserve(sources.size());
  // Runs on one thread because it appends to shared lists, and must finish before scoring moves
  // the source records away.
  for (const Json& src : sources) {
    wages.add(num(src, "wage"));
    asking.add(num(src, "asking_price"));
    transfer.add(num(src, "transfer_value"));
    resale.add(num(src, "resale_value"));
    minutes_dist.add(num(src, "minutes"));
    row_totals.push_back(calc_total_cost(src, fee_factor));
    // Totals go in directly, without the test for negative values that add makes.
    if (row_totals.back()) totals.values.push_back(*row_totals.back());
  }
  for (Distribution* d : {&wages, &asking, &transfer, &resale, &totals, &minutes_dist}) d->finish();

  Json pool = Json::object();
  pool["preset"] = options.performance_pool;
  pool["leagues"] = options.pool_leagues ? Json(*options.pool_leagues) : Json::array();
  // The pool is the same for every record, so a caller that takes it here gets it once and the
  // records carry null in its place.
  if (options.shared_pool) *options.shared_pool = pool;

  // A member the rows have no column of is appended without the record's search for its key (a scored
  // record has some three hundred members); one they have keeps its place.
  auto put = [&rows](Json& record, const char* key, Json value) {
    // Appending does not look for an existing key, so a member that is no input column must be put
    // at most once per record. Appending can also move the members, so a reference into the record
    // should not be held across a put.
    if (rows.column_index(key) >= 0) record[key] = std::move(value);
    else record.get_ref<Json::object_t&>().Container::emplace_back(key, std::move(value));
  };
  std::vector<Ranked> ranked(sources.size());
  // The distributions, weights and totals are only read from here on; each range writes its own
  // records and its own rows of `details`.
  for_ranges(sources.size(), kRowsPerRange, [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      // The record grows from its source, made with room for what is added: every field read below is
      // one the record does not change.
      Json out = std::move(sources[k]);
      const Json& src = out;
      const auto minutes = num(src, "minutes");
      const auto age = num(src, "age");

      // 1. performance
      std::vector<std::pair<double, double>> perf_parts;
      Json evidence = Json::object();
      for (const auto& m : metrics) {
        const Json& raw = jget(src, m.name);
        const auto value = numeric(raw);
        // A metric the player lacks, or one nobody in the pool has, is left out of both the mean
        // and the evidence.
        if (!value || m.dist.empty()) continue;
        const double w = required_number(*m.config, "weight");
        double used = *value;
        bool applied = false;
        double r = 1;
        // A per-90 value from few minutes is pulled toward the pool mean. With a threshold of 900,
        // 450 minutes give r = 0.5, so a value of 0.6 against a mean of 0.4 is scored as 0.5.
        if (m.per90 && correction && minutes && *minutes < threshold) {
          r = std::clamp(*minutes / threshold, 0.0, 1.0);
          used = *value * r + m.mean.value_or(0) * (1 - r);
          applied = true;
        }
        // The corrected value is ranked, not the raw one; the direction flag goes along for
        // metrics where less is better.
        const double pct = percentile_sorted(m.dist, used, m.higher);
        perf_parts.emplace_back(pct, w);
        Json sc = Json::object();
        sc["status"] = "derived";
        sc["applied"] = applied;
        sc["minutes"] = minutes ? jget(src, "minutes") : Json();
        sc["threshold"] = correction ? Json(threshold) : Json();
        // 1 means known minutes and no shrinking; null means the minutes are unknown.
        sc["reliability_weight"] = applied ? Json(round_half_even(r, 4)) : (minutes ? Json(1.0) : Json());
        sc["reference_mean"] = applied ? Json(round_half_even(m.mean.value_or(0), 4)) : Json();
        sc["reason"] = applied ? "shrunk toward selected role pool mean"
                       : (correction && m.per90 && minutes) ? "at or above configured minutes threshold"
                                                           : "not applicable or minutes unavailable";
        Json ev = Json::object();
        ev["raw_value"] = raw;
        ev["scored_value"] = round_half_even(used, 4);
        ev["sample_correction"] = std::move(sc);
        ev["pool_percentile"] = round_half_even(pct, 1);
        ev["weight"] = required(*m.config, "weight");
        evidence[m.name] = std::move(ev);
      }
      const auto perf = weighted(perf_parts);
      // Counted now because `evidence` is moved into the record before the coverage percentage is
      // worked out.
      const size_t with_evidence = evidence.size();

      // 2. tactical fit
      const auto fit_raw = num(src, "tactical_fit");
      const std::optional<double> fit = fit_raw ? std::optional<double>(scale_rating(*fit_raw)) : std::nullopt;

      // 3. development
      std::optional<double> youth;
      // Falls in a straight line from the minimum age to the peak age: with 17 and 29, a player of
      // 23 gets 100 * 6 / 12 = 50. The clamp handles ages outside that span.
      if (age) youth = clamp(100.0 * (peak_age - *age) / (peak_age - min_age));
      const auto potential = numeric(first_present(src, {"potential", "pa"}));
      std::vector<std::pair<double, double>> dev_parts;
      if (youth) dev_parts.emplace_back(*youth, age_weight);
      if (potential) dev_parts.emplace_back(scale_ability(*potential, pot_lo, pot_hi), potential_weight);
      const auto dev = weighted(dev_parts);
      const char* dev_basis = youth && potential ? "age_and_potential"
                              : youth            ? "age_proxy"
                              : potential        ? "potential"
                                                 : "unavailable";

      // 4. cost
      const auto wage_rank = wages.rank(num(src, "wage"));
      // An asking price is ranked among asking prices and a transfer value among transfer values,
      // so the two kinds are not mixed. The transfer value is used only when the row has no asking
      // price.
      std::optional<double> price_rank;
      if (auto ask = num(src, "asking_price")) {
        if (!asking.values.empty()) price_rank = asking.rank(ask);
      } else if (auto tv = num(src, "transfer_value")) {
        if (!transfer.values.empty()) price_rank = transfer.rank(tv);
      }
      const auto& total = row_totals[k];
      std::optional<double> cost_rank;
      const char* cost_basis = "fee/value percentile";
      // The full cost is preferred; a row lacking the fee, wage or contract length for it falls
      // back on the rank of its price alone.
      if (total && !totals.values.empty()) {
        cost_rank = totals.rank(total);
        cost_basis = "fee+contract wages";
      } else {
        cost_rank = price_rank;
      }
      // Centred on 50, where performance and cost stand equally high in the pool: performance 80
      // against a wage rank of 40 gives 50 + 40 / 2 = 70.
      std::optional<double> wage_eff, cost_eff;
      if (perf && wage_rank) wage_eff = clamp(50 + (*perf - *wage_rank) / 2);
      if (perf && cost_rank) cost_eff = clamp(50 + (*perf - *cost_rank) / 2);

      // 5. attributes and scout
      std::vector<std::pair<double, double>> attr_parts;
      Json attr_evidence = Json::object();
      for (const auto& [name, weight] : attributes) {
        const Json& raw = jget(src, name);
        const auto value = numeric(raw);
        if (!value) continue;
        const double scaled = scale_rating(*value);
        // An attribute whose weight is not numeric is still listed as evidence but adds nothing to
        // the mean.
        attr_parts.emplace_back(scaled, numeric(weight).value_or(0));
        Json ev = Json::object();
        ev["raw_value"] = raw;
        ev["scaled_score"] = round_half_even(scaled, 1);
        ev["weight"] = weight;
        attr_evidence[name] = std::move(ev);
      }
      const auto attr = weighted(attr_parts);
      std::optional<double> scout;
      // A rating up to 5 is read as stars, so 4 becomes 80; a larger one is taken as already out
      // of 100.
      if (auto rating = num(src, "scout_rating")) scout = clamp(*rating <= 5 ? *rating * 20 : *rating);
      // Works on a copy so the scout's rating enters the combined score and leaves
      // `attribute_score` made of attributes alone.
      auto scout_parts = attr_parts;
      if (scout) scout_parts.emplace_back(*scout, scout_weight);
      const auto scout_attr = weighted(scout_parts);

      // 6. risk
      std::vector<double> risks;
      for (const char* key : {"injury_risk", "adaptation_risk"})
        if (auto v = num(src, key)) risks.push_back(clamp(*v <= 20 ? *v * 5 : *v));
      std::optional<double> risk;
      // Turned round so that a higher score means less risk: an injury risk of 4 becomes 20, and
      // with an adaptation risk of 60 the mean is 40 and the score 60.
      if (!risks.empty()) risk = 100 - std::accumulate(risks.begin(), risks.end(), 0.0) / static_cast<double>(risks.size());

      // 7. resale
      std::optional<double> resale_score;
      const char* resale_basis = "unavailable";
      if (auto rv = num(src, "resale_value")) {
        // Above 200 the number is past the rating bands of scale_rating, so it is ranked as a
        // money value within the pool; otherwise it is scaled as a rating.
        if (*rv > 200 && !resale.values.empty()) {
          resale_score = resale.rank(rv);
          resale_basis = "exported_value_percentile";
        } else {
          resale_score = scale_rating(*rv);
          resale_basis = "exported_rating";
        }
      } else if (youth) {
        resale_score = youth;
        resale_basis = "age_proxy_not_market_prediction";
      }

      // 8. quality and value
      std::optional<double> quality, value_score;
      // Needs both scores, and averages them as rounded to two digits so that the result agrees
      // with the figures shown in the record.
      if (attr && perf) quality = round_half_even((round_half_even(*attr, 2) + round_half_even(*perf, 2)) / 2, 2);
      if (quality && cost_rank) value_score = clamp(50 + (*quality - *cost_rank) / 2);

      // 9. exposure
      const auto exposure = minutes_dist.rank(minutes);

      // 10. kestry score
      const std::array<std::optional<double>, 8> comp_value = {
          perf.has_value() ? std::optional<double>(round_half_even(*perf, 2)) : std::nullopt,
          fit, dev.has_value() ? std::optional<double>(round_half_even(*dev, 2)) : std::nullopt,
          wage_eff, cost_eff,
          scout_attr.has_value() ? std::optional<double>(round_half_even(*scout_attr, 2)) : std::nullopt,
          risk.has_value() ? std::optional<double>(round_half_even(*risk, 2)) : std::nullopt, resale_score};
      // Components without a value or weight drop out and the others are rescaled. `any_component`
      // separates a row with nothing to score, which gets no score, from one whose used weights
      // sum to zero, which gets 0.
      double used_sum = 0, points = 0;
      bool any_component = false;
      for (size_t i = 0; i < comp_value.size(); ++i)
        if (comp_value[i] && comp_weight[i]) {
          used_sum += *comp_weight[i];
          points += *comp_value[i] * *comp_weight[i];
          any_component = true;
        }
      const double divisor = used_sum == 0 ? 1 : used_sum;
      std::optional<double> kestry;
      if (any_component) kestry = round_half_even(points / divisor, 2);

      // 12. coverage
      std::vector<std::string> missing;
      // Only null counts as missing; text that is not a number still counts as present.
      for (const auto& f : coverage_fields)
        if (jget(src, f).is_null()) missing.push_back(f);
      std::sort(missing.begin(), missing.end());
      // The divisor cannot be zero because the fixed coverage fields are in the list for every
      // profile. With 20 fields and 5 missing the coverage is 75.
      const double coverage =
          100.0 * static_cast<double>(coverage_fields.size() - missing.size()) / static_cast<double>(coverage_fields.size());
      // Without a minutes rank the exposure counts as 0, so a coverage of 75 yields an index of
      // only 37.5.
      const double confidence_index = (coverage + exposure.value_or(0)) / 2;

      // 13. confidence
      std::string confidence = "low";
      // Unknown minutes or absent rules leave the level at low. The high limits are looked at only
      // after both medium limits are met.
      if (!empty_rules(confidence_rules) && minutes) {
        const Json& cr = *confidence_rules;
        if (coverage >= required_number(cr, "medium_coverage_pct") && *minutes >= required_number(cr, "medium_min_minutes")) {
          confidence = coverage >= required_number(cr, "high_coverage_pct") &&
                               *minutes >= required_number(cr, "high_min_minutes")
                           ? "high"
                           : "medium";
        }
      }

      // The record, in field order; columns of the input keep their place.
      put(out, "performance_score_raw", opt_json(perf));
      put(out, "performance_score", rounded(perf, 2));
      // Null when the caller took the shared copy; otherwise each record gets its own copy of the
      // pool.
      put(out, "performance_pool", options.shared_pool ? Json() : pool);
      put(out, "performance_cohort", "selected league pool");
      put(out, "performance_metric_evidence", std::move(evidence));
      // The lower bound of 1 covers a profile without metrics, which reports 0% instead of
      // dividing by zero.
      put(out, "performance_metric_coverage_pct",
          round_half_even(100.0 * static_cast<double>(with_evidence) / static_cast<double>(std::max<size_t>(1, metrics.size())), 1));
      put(out, "tactical_fit_score", opt_json(fit));
      put(out, "tactical_fit_basis", fit ? "mapped_source_value" : "unavailable");
      if (potential) put(out, "potential", *potential);
      put(out, "development_score", rounded(dev, 2));
      put(out, "development_score_basis", dev_basis);
      put(out, "estimated_total_cost", opt_json(total));
      put(out, "cost_score_basis", cost_basis);
      put(out, "wage_efficiency_score", opt_json(wage_eff));
      put(out, "cost_efficiency_score", opt_json(cost_eff));
      put(out, "attribute_score", rounded(attr, 2));
      put(out, "attribute_evidence", std::move(attr_evidence));
      put(out, "scout_score", opt_json(scout));
      put(out, "scout_attributes_score", rounded(scout_attr, 2));
      put(out, "risk_score", rounded(risk, 2));
      put(out, "risk_basis", risk ? "mapped_injury_or_adaptation_risk" : "unavailable");
      put(out, "resale_score", opt_json(resale_score));
      put(out, "resale_score_basis", resale_basis);
      put(out, "player_quality", opt_json(quality));
      put(out, "player_quality_basis",
          quality ? "(attribute_score + performance_score) / 2" : "unavailable: requires both attribute and performance evidence");
      put(out, "kestry_value_score", opt_json(value_score));
      put(out, "kestry_value_basis",
          value_score ? "player_quality_vs_total_cost_percentile" : "unavailable: requires quality and cost comparison");
      put(out, "sample_exposure_percentile", opt_json(exposure));
      if (details) {
        // `k` counts eligible rows, while the details are stored under the row's position in the
        // input.
        ScoreDetails::Row& kept = details->rows[eligible[k]];
        kept.value = comp_value;
        kept.exposure = exposure;
        details->sample[2 * eligible[k]] = jget(src, "minutes");
        details->sample[2 * eligible[k] + 1] = jget(src, "appearances");
        uint64_t* bits = details->missing.data() + eligible[k] * details->words;
        for (size_t i = 0; i < details->coverage_fields.size(); ++i)
          if (jget(src, details->coverage_fields[i]).is_null()) bits[i / 64] |= uint64_t{1} << (i % 64);
      }
      // Null keeps the member's place in the field order until ScoreDetails::fill writes the real
      // content over it.
      put(out, "sample_evidence", details ? Json() : sample_of(jget(src, "minutes"), jget(src, "appearances"), exposure));
      put(out, "kestry_score", opt_json(kestry));
      put(out, "score_breakdown", details ? Json() : breakdown_of(comp_value, comp_weight, configured_sum));
      put(out, "role_profile", std::string(role_key));
      // A coarser label than the verdict: it needs a score and a quality, then compares the score
      // with the research threshold alone.
      put(out, "decision", !kestry || !quality ? "INSUFFICIENT_DATA" : *kestry >= research ? "RESEARCH" : "MONITOR");
      put(out, "data_coverage_pct", round_half_even(coverage, 1));
      put(out, "missing_evidence_fields", details ? Json() : Json(missing));
      put(out, "missing_fields", details ? Json() : Json(missing));
      put(out, "evidence_confidence", round_half_even(confidence_index, 1));
      put(out, "evidence_confidence_basis", kConfidenceBasis);
      put(out, "confidence", confidence);
      // The same record serves as both scored and source, so this call has to come after the
      // scores and the confidence have been put in.
      auto [verdict, reason] = candidate_verdict(out, src, verdict_rules);
      put(out, "verdict", verdict);
      put(out, "verdict_reason", reason);

      Ranked rk;
      rk.has_metric = with_evidence > 0;
      rk.has_score = kestry.has_value();
      rk.score = kestry.value_or(-1);
      // Rounded to one digit like the record's own figure, so rows that show equal confidence also
      // tie in the sort.
      rk.confidence = round_half_even(confidence_index, 1);
      rk.row = std::move(out);
      ranked[k] = std::move(rk);
    }
  });

  // Rows with metric evidence come first, then rows with a score, then higher score, then higher
  // confidence. The stable sort keeps the remaining ties in input order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.has_metric != b.has_metric) return a.has_metric;
    if (a.has_score != b.has_score) return a.has_score;
    if (a.score != b.score) return a.score > b.score;
    return a.confidence > b.confidence;
  });
  std::vector<Json> result;
  result.reserve(ranked.size());
  for (auto& r : ranked) result.push_back(std::move(r.row));
  return result;
}

// Rebuilds the members that score_rows left null when it was given these details. `r` is the row's
// position in the scored table, not its place in the ranking, and must be within that table.
void ScoreDetails::fill(Json& record, size_t r) const {
  const Row& row = rows[r];
  record["sample_evidence"] = sample_of(sample[2 * r], sample[2 * r + 1], row.exposure);
  record["score_breakdown"] = breakdown_of(row.value, weight, configured_sum);
  Json missing_list = Json::array();
  // Field i sits in word i / 64 at bit i % 64, so field 70 is bit 6 of the second word. The names
  // come out sorted because `coverage_fields` was sorted before any bit was set.
  const uint64_t* bits = missing.data() + r * words;
  for (size_t i = 0; i < coverage_fields.size(); ++i)
    if ((bits[i / 64] >> (i % 64)) & 1) missing_list.push_back(coverage_fields[i]);
  record["missing_evidence_fields"] = missing_list;
  record["missing_fields"] = std::move(missing_list);
}

}  // namespace fmk::core
