// League calibration: how far each team of a league stands from where its expectation rank puts it,
// a low percentile of those gaps as each metric's threshold, the managed team's own gaps, the Poisson
// z of outcome against process and the shrunk ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::diagnosis {

namespace {

// An absent number is written as an explicit JSON null, so the key stays in the output and readers
// can tell "unavailable" from 0.
Json num_json(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// An empty cell gives an empty string rather than whatever text the row would produce, so keys and
// comparisons built from it treat empty ids alike.
std::string id_text(const RowRef& r, std::string_view key) { return r.empty(key) ? std::string() : r.text(key); }

// Uses the local time zone, so the date can differ between machines around midnight. The ten
// characters and the terminator fit the 16-byte buffer.
std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Whole values lose their decimal point, so a percentile of 10.0 becomes "10" and the method name
// reads "10th_percentile", while 2.5 goes to float_repr. The 1e15 bound keeps the cast to long
// long in range and sends infinity to float_repr too.
std::string short_number(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return float_repr(v);
}

// Percentile of v within the pool, with ties counted half: for v = 2 in {1, 2, 2, 4} one value is
// below and two are equal, giving 100 * (1 + 1) / 4 = 50. Because the callers pass a pool that
// holds v itself, the result stays strictly between 0 and 100; the best of four distinct values
// gets 87.5. The pool must not be empty, since its size is the divisor, and both callers check
// that first.
double mid_rank(double v, const std::vector<double>& pool) {
  double below = 0, equal = 0;
  for (double x : pool) {
    if (x < v) ++below;
    else if (x == v) ++equal;
  }
  return 100 * (below + equal / 2) / static_cast<double>(pool.size());
}

// Looks in the primary map first and the fallback second. The choice falls per team, not per
// competition: a competition present in the primary map but lacking this team still reaches the
// fallback.
std::optional<int64_t> rank_of(const GateData& d, const std::string& comp, const std::string& team,
                               const std::unordered_map<std::string, std::unordered_map<std::string, int64_t>>& primary,
                               const std::unordered_map<std::string, std::unordered_map<std::string, int64_t>>& fallback) {
  for (const auto* m : {&primary, &fallback}) {
    auto c = m->find(comp);
    if (c == m->end()) continue;
    auto t = c->second.find(team);
    if (t != c->second.end()) return t->second;
  }
  (void)d;
  return std::nullopt;
}

// The team's place by expectation among the pool's teams that have a value and an expectation rank,
// and how many those are: the expectation ranks only the teams the percentile is taken among.
std::optional<std::pair<int64_t, int64_t>> pool_rank(
    const GateData& d, const std::string& comp, const std::string& team, const std::vector<std::string>& pool,
    const std::unordered_map<std::string, std::unordered_map<std::string, int64_t>>& primary,
    const std::unordered_map<std::string, std::unordered_map<std::string, int64_t>>& fallback) {
  // Without a rank of its own the team has no place, whatever the rest of the pool holds.
  const auto own = rank_of(d, comp, team, primary, fallback);
  if (!own) return std::nullopt;
  int64_t better = 0, ranked = 0;
  for (const std::string& t : pool)
    if (const auto r = rank_of(d, comp, t, primary, fallback)) {
      ++ranked;
      if (*r < *own) ++better;
    }
  // Equal ranks share the better place: an own rank of 5 in a pool ranked 2, 5, 5, 9 gives place 2
  // of 4. Re-ranking closes the holes left by teams outside the pool, so ranks 3, 7, 12 become
  // places 1, 2, 3 and the place never exceeds the count when the team is in the pool.
  return std::pair{better + 1, ranked};
}

// One table with a squad basis is enough to name the whole basis "squad quality", even if the
// other table rests on reputation.
std::string basis_name(const TeamRows& seasons, const TeamRows& matches) {
  return seasons.squad_basis() || matches.squad_basis() ? "squad quality" : "club reputation";
}

}  // namespace

// Linear search by metric name. The pointer refers into this object's own list, so it is valid
// only while the GateData lives and its values are not changed; an unknown metric gives null.
const TeamValues* GateData::values_of(std::string_view metric) const {
  for (const auto& [m, v] : values)
    if (m == metric) return &v;
  return nullptr;
}

// Gathers once what both the calibration and the team's gaps read, so the two work from the same
// values and memberships. The steps depend on each other: settings come before the sources, and
// memberships before the member keys and observations.
GateData prepare_gate_data(const TeamRows& seasons, const TeamRows& matches, Json settings,
                           const TeamRows* league_positions) {
  GateData d;
  d.settings = std::move(settings);
  d.seasons = seasons;
  d.matches = matches;
  // Must be read from d.settings, because the parameter was moved from above.
  const Json& sources = jget(d.settings, "metric_sources");
  d.values = _team_metric_rows(seasons, matches, sources);
  // The same extraction with an empty match table, which shows the teams whose value the season
  // rows can supply alone. The calibration uses it to waive the recorded-match minimum.
  d.season_only = _team_metric_rows(seasons, TeamRows(), sources);
  d.memberships = _league_memberships(seasons, league_positions);
  for (const auto& [c, teams] : d.memberships)
    for (const auto& t : teams) d.members.insert(team_key(c, t));
  // Needs the member set completed by the loop above; filled earlier, the filter would see no
  // teams.
  d.member_observations = _recorded_match_observations(matches, &d.members);
  // These ranks cover every row, members or not. build_calibration makes its own from member rows,
  // while team_metric_gaps uses these.
  d.season_ranks = _reputation_rank_maps(seasons);
  d.match_ranks = _reputation_rank_maps(matches);
  return d;
}

// ---- thresholds ----

std::optional<double> _percentile(std::vector<double> values, double percentile) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const double p = static_cast<double>(values.size() - 1) * percentile / 100;
  const double lo = std::floor(p), hi = std::ceil(p);
  const auto l = static_cast<size_t>(lo), h = static_cast<size_t>(hi);
  // On a whole position both weights below would be 0 and the result would be 0 instead of the
  // value.
  if (l == h) return values[l];
  return values[l] * (hi - p) + values[h] * (p - lo);
}

// The order of the tests decides which rule wins. No gaps means no threshold even when an override
// is set; an override then beats the sample minimum; and too few samples give the fixed fallback.
// The minimum is compared with the number of gaps pooled over all kept competitions, so with a
// minimum of 100 five leagues of 20 ranked teams are just enough.
std::pair<std::optional<double>, std::string> _select_threshold(const std::vector<double>& gaps, double percentile,
                                                                std::optional<double> override_value,
                                                                int64_t minimum_calibration_teams, double fallback) {
  if (gaps.empty()) return {std::nullopt, "unavailable"};
  if (override_value) return {*override_value, "sensitivity_audit_override"};
  if (static_cast<int64_t>(gaps.size()) < minimum_calibration_teams) return {fallback, "fallback_gap_threshold"};
  return {_percentile(gaps, percentile), short_number(percentile) + "th_percentile"};
}

// Takes the expected count as the variance, as a Poisson count has: 50 observed against 64
// expected gives -14 / 8 = -1.75.
std::optional<double> poisson_z(std::optional<double> observed, std::optional<double> expected) {
  // Written as a negated comparison so that NaN is refused along with zero and negative
  // expectations, which would break the division or the root.
  if (!observed || !expected || !(*expected > 0)) return std::nullopt;
  return (*observed - *expected) / std::sqrt(*expected);
}

// Hashes only each metric's threshold and its method, so a change in reliability, pools or date
// leaves the fingerprint as it was. A threshold that is not a number is hashed as null.
std::string calibration_fingerprint(const Json& metrics) {
  Json m = Json::object();
  if (metrics.is_object())
    for (auto it = metrics.begin(); it != metrics.end(); ++it) {
      const auto t = _number(jget(it.value(), "threshold"));
      m[it.key()] = Json{{"threshold", num_json(t)}, {"method", jget(it.value(), "threshold_method")}};
    }
  // The text form is part of the fingerprint: changing any separator or flag here changes the hash
  // of an unchanged calibration.
  const JsonStyle canonical{-1, ",", ":", true, true, false};
  return sha256_hex(dump_json(m, canonical));
}

// ---- calibration ----

Json build_calibration(const TeamRows& seasons, const TeamRows& matches, const CalibrationOptions& options) {
  return build_calibration(prepare_gate_data(seasons, matches, _load_config(options.settings_path), options.league_positions),
                           options);
}

// Works metric by metric: sort teams into eligible and excluded, keep the competitions with enough
// eligible teams, pool their gaps into one sample, take a threshold from it and estimate
// reliability. Afterwards the recorded-match audit overwrites reliability where it has a matching
// entry, and only then are the fingerprint and the output put together. The threshold and the
// right to trigger a problem are independent: a metric may have one without the other.
Json build_calibration(const GateData& d, const CalibrationOptions& options) {
  const Json& settings = d.settings;
  const Json& sources = jget(settings, "metric_sources");
  const double reliability_min = jnum_or(settings, "reliability_min", 0.5);
  const int64_t min_teams = jint_or(settings, "reliability_min_teams", 16);
  const int64_t min_pool = jint_or(settings, "minimum_pool_teams", 8);
  const int64_t min_recorded = jint_or(settings, "minimum_recorded_matches", 8);
  const double base_percentile = jnum_or(settings, "calibration_percentile", 10);
  const int64_t min_calibration = jint_or(settings, "minimum_calibration_teams", 100);
  const double fallback = jnum_or(settings, "fallback_gap_threshold", -30);
  const TeamRows& seasons = d.seasons;
  const TeamRows& matches = d.matches;

  // Eligible owners: senior season rows with an expectation.
  std::unordered_set<std::string> owners;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (_pool_slot_zero(r) && _expectation(seasons, k))
      owners.insert(team_key(id_text(r, "competition_id"), id_text(r, "team_id")));
  }
  // Recorded matches per team key, and the match rows of each team key.
  std::unordered_map<std::string, int64_t> recorded;
  // Holds positions within the matches view, not base rows; they are turned into base rows again
  // where the values are read.
  std::unordered_map<std::string, std::vector<size_t>> team_matches;
  FieldCache& cache = matches.cache();
  const auto& joins = cache.ids(matches, "match_join_status");
  const auto& comps = cache.ids(matches, "competition_id");
  const auto& teams = cache.ids(matches, "team_id");
  // The cached text serves as a flag: "1" for a senior slot, empty otherwise.
  const auto& senior = cache.texts(matches, "senior slot", [](const RowRef& r) {
    return _senior_slot(r.get("team_slot")) ? std::string("1") : std::string();
  });
  for (size_t k = 0; k < matches.size(); ++k) {
    // The cached columns are indexed by base row, while k counts positions in the view. Using k on
    // them would read another row once the view is narrowed.
    const size_t b = matches.base_index(k);
    // A row with an empty join status counts as matched; any other status keeps the match out of
    // both tables.
    if (!(joins[b].empty() || joins[b] == "matched")) continue;
    const std::string key = team_key(comps[b], teams[b]);
    // Rows of every slot are listed here, but only senior ones add to the recorded count below.
    team_matches[key].push_back(k);
    if (!senior[b].empty()) ++recorded[key];
  }
  // Ranks over the member rows.
  std::vector<size_t> season_pool, match_pool;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (d.members.count(team_key(id_text(r, "competition_id"), id_text(r, "team_id")))) season_pool.push_back(k);
  }
  for (size_t k = 0; k < matches.size(); ++k) {
    const size_t b = matches.base_index(k);
    if (d.members.count(team_key(comps[b], teams[b]))) match_pool.push_back(k);
  }
  // Narrowing to members first keeps teams outside the league tables from taking up rank places.
  const TeamRows season_rows = seasons.narrowed(season_pool), match_rows = matches.narrowed(match_pool);
  const auto season_ranks = _reputation_rank_maps(season_rows);
  const auto match_ranks = _reputation_rank_maps(match_rows);

  // Basis status and name.
  std::set<std::string> statuses;
  for (size_t k = 0; k < season_rows.size(); ++k) {
    const RowRef r = season_rows.row(k);
    if (!_pool_slot_zero(r) || !_expectation(season_rows, k)) continue;
    std::string s;
    // The source nearest to the expectation in use wins: the joined squad status, then the row's
    // reputation status, then the plain column. A row with none of them counts as "unconfirmed",
    // so silence lowers the overall status.
    if (season_rows.squad_basis()) s = season_rows.joined(k)->expectation_status;
    else if (!season_rows.reputation_status(k).empty()) s = season_rows.reputation_status(k);
    else if (!r.empty("club_reputation_status")) s = r.text("club_reputation_status");
    if (s.empty()) s = "unconfirmed";
    statuses.insert(s);
  }
  // The weakest status sets the overall one. All "verified" gives "verified"; a mix of "verified"
  // and "save_consistent" gives "save_consistent"; one other status among twenty gives
  // "unconfirmed". With no qualifying row it stays "unavailable", and the emptiness test is needed
  // because all_of is true for an empty set.
  std::string basis_status = "unavailable";
  if (statuses == std::set<std::string>{"verified"}) basis_status = "verified";
  else if (!statuses.empty() && std::all_of(statuses.begin(), statuses.end(), [](const std::string& s) {
             return s == "verified" || s == "save_consistent";
           }))
    basis_status = "save_consistent";
  else if (!statuses.empty()) basis_status = "unconfirmed";
  const std::string basis = basis_name(season_rows, match_rows);

  const Json audit = _team_match_reliability(d.member_observations, min_teams);

  Json pools = Json::array(), excluded_pools = Json::array(), excluded_teams = Json::object(), metrics = Json::object();
  for (const auto& [metric, values] : d.values) {
    const Json& src = jget(sources, metric);
    const bool has_match = jfind(src, "match") != nullptr;
    const TeamValues* season_only = nullptr;
    for (const auto& [m, v] : d.season_only)
      if (m == metric) season_only = &v;
    // 1. Eligible teams.
    Json excluded = Json::array();
    std::map<std::string, std::vector<std::pair<std::string, double>>> eligible;  // comp -> (team, value)
    std::unordered_set<std::string> eligible_keys;
    int64_t team_count = 0;
    // The tests run in order and the first failure is the one reported, so a team outside the
    // league table is not also listed for a missing expectation.
    for (const auto& key : values.order) {
      const auto [comp, team] = split_team_key(key);
      if (!d.members.count(key)) {
        excluded.push_back(Json{{"competition_id", comp}, {"team_id", team}, {"reason", "not_in_league_table_membership"}});
        continue;
      }
      if (!owners.count(key)) {
        excluded.push_back(Json{{"competition_id", comp},
                                {"team_id", team},
                                {"reason", "pool_reputation_incomplete"},
                                {"missing_team_id", team}});
        continue;
      }
      const int64_t n = recorded.count(key) ? recorded.at(key) : 0;
      // The match minimum applies only to metrics with a match column, and only when the season
      // rows alone give the team no value. With a minimum of 8, a team with 5 recorded matches is
      // dropped unless it has a season value.
      if (has_match && n < min_recorded && !(season_only && season_only->find(key))) {
        excluded.push_back(Json{
            {"competition_id", comp}, {"team_id", team}, {"reason", "too_few_recorded_matches"}, {"record_count", n}});
        continue;
      }
      eligible[comp].emplace_back(team, values.values.at(key));
      eligible_keys.insert(key);
      ++team_count;
    }
    if (!excluded.empty()) excluded_teams[metric] = std::move(excluded);
    // 2-3. Pools.
    std::vector<std::string> kept;
    // Walks the memberships rather than the eligible teams, so a competition without a single
    // eligible team is still reported.
    for (const auto& [comp, members] : d.memberships) {
      std::vector<std::string> missing;
      for (const auto& t : members)
        if (!owners.count(team_key(comp, t))) missing.push_back(t);
      const auto member_count = static_cast<int64_t>(members.size());
      // Missing expectations are recorded but do not drop the pool, as there is no continue here.
      // A competition can therefore appear both in excluded_pools and in pools.
      if (!missing.empty())
        excluded_pools.push_back(Json{{"competition_id", comp},
                                      {"metric", metric},
                                      {"reason", "pool_reputation_incomplete"},
                                      {"missing_team_ids", missing},
                                      {"team_count", member_count}});
      if (member_count < min_pool) {
        excluded_pools.push_back(Json{{"competition_id", comp},
                                      {"metric", metric},
                                      {"reason", "pool_too_small"},
                                      {"team_count", member_count},
                                      {"minimum_pool_teams", min_pool}});
        continue;
      }
      // The second size test counts eligible teams where the first counted table members. Both
      // report "pool_too_small", so team_count tells them apart: a league of 20 with 7 eligible
      // teams is dropped with 7 when the minimum is 8.
      const auto n = static_cast<int64_t>(eligible.count(comp) ? eligible.at(comp).size() : 0);
      if (n < min_pool) {
        excluded_pools.push_back(Json{{"competition_id", comp},
                                      {"metric", metric},
                                      {"reason", "pool_too_small"},
                                      {"team_count", n},
                                      {"minimum_pool_teams", min_pool}});
        continue;
      }
      kept.push_back(comp);
    }
    // A direction is demanded only once a pool is kept, because only then are values oriented; a
    // metric without pools may lack one.
    if (!kept.empty() && !jfind(src, "direction"))
      throw ValueError("gate metric " + metric + " has no direction in metric_sources");
    // 4. Gaps on the adverse convention.
    const bool higher = jstr_or(src, "direction", "") == "higher_is_better";
    std::vector<double> gaps;
    for (const auto& comp : kept) {
      const auto& teams = eligible.at(comp);
      // Matters when the configured minimum is below 2: a lone team has nothing to be compared
      // with, and its competition gets no "available" entry.
      if (teams.size() < 2) continue;
      std::vector<double> oriented;
      std::vector<std::string> pool;
      for (const auto& [t, v] : teams) {
        // Negating lower-is-better values makes a higher number better for each metric, so a
        // negative gap means falling short of expectation throughout.
        oriented.push_back(higher ? v : -v);
        pool.push_back(t);
      }
      for (size_t i = 0; i < teams.size(); ++i) {
        const auto rank = pool_rank(d, comp, teams[i].first, pool, season_ranks, match_ranks);
        // Needs two ranked teams, as the next step divides by ranked - 1. A team without a rank
        // adds no gap, yet its value still counts in the mid-ranks of the others.
        if (!rank || rank->second < 2) continue;
        const double ranked = static_cast<double>(rank->second);
        // Observed percentile minus expected percentile, where place 1 expects 100 and the last
        // place 0. The favourite of 8 teams with the third-best value has 5 below it and itself
        // equal, so 5.5 / 8 = 68.75 against 100, a gap of -31.25.
        gaps.push_back(mid_rank(oriented[i], oriented) - 100 * (ranked - static_cast<double>(rank->first)) / (ranked - 1));
      }
      pools.push_back(Json{{"competition_id", comp}, {"metric", metric}, {"team_count", teams.size()}, {"status", "available"}});
    }
    std::sort(gaps.begin(), gaps.end());
    // 5. Threshold.
    double percentile = base_percentile;
    if (auto p = _number(jget(jget(settings, "metric_threshold_percentiles"), metric))) percentile = *p;
    // Keeps the index that _percentile computes inside the sample; 110 would point past its end.
    if (percentile < 0 || percentile > 100)
      throw ValueError("threshold percentile of " + metric + " must lie within 0 to 100");
    std::optional<double> override_value;
    const Json& ov = jget(jget(settings, "metric_threshold_overrides"), metric);
    // An override may be a bare number or an object with a "value". Anything that yields no number
    // leaves the override unset.
    override_value = ov.is_object() ? _number(jget(ov, "value")) : _number(ov);
    const auto [threshold, method] = _select_threshold(gaps, percentile, override_value, min_calibration, fallback);
    // 6. Default reliability: odd-even halves of the eligible teams' accepted match values.
    Json reliability{{"value", nullptr}, {"status", "unavailable"}, {"reason", "Season-only metric or fewer than two paired teams."}};
    if (auto col = jstr(src, "match")) {
      const auto& accepted = cache.accepted(matches, *col);
      const auto& dates = cache.texts(matches, "date or match id", [](const RowRef& r) {
        return r.has("date") ? r.text("date") : r.text("match_id");
      });
      std::vector<double> odd, even;
      // The set has no fixed order. Sorting the keys makes the floating-point sums in the
      // correlation come out the same on each run.
      std::vector<std::string> keys(eligible_keys.begin(), eligible_keys.end());
      std::sort(keys.begin(), keys.end());
      for (const auto& key : keys) {
        auto tm = team_matches.find(key);
        if (tm == team_matches.end()) continue;
        std::vector<std::pair<std::string, double>> obs;
        for (size_t k : tm->second) {
          const size_t b = matches.base_index(k);
          // Rows without an accepted value drop out before the split, so odd and even count usable
          // observations and not fixtures.
          if (const auto& v = accepted[b]) obs.emplace_back(dates[b], *v);
        }
        // Dates are compared as text, and the stable sort leaves rows with equal text in table
        // order, which keeps the split repeatable.
        std::stable_sort(obs.begin(), obs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        double so = 0, se = 0;
        size_t no = 0, ne = 0;
        // Index 0 is the first match and goes to the odd half. Values 2, 4, 6, 0, 1 give an odd
        // mean of (2 + 6 + 1) / 3 = 3 and an even mean of (4 + 0) / 2 = 2.
        for (size_t i = 0; i < obs.size(); ++i) (i % 2 ? (se += obs[i].second, ++ne) : (so += obs[i].second, ++no));
        // A team with a single observation has no even half; leaving it out keeps both vectors
        // paired by position.
        if (!no || !ne) continue;
        odd.push_back(so / static_cast<double>(no));
        even.push_back(se / static_cast<double>(ne));
      }
      const auto r = _pearson(odd, even);
      // The correlation describes halves of a season, so the Spearman-Brown formula 2r / (1 + r)
      // steps it up to full length: 0.6 becomes 0.75. Without a result the default "unavailable"
      // object stands.
      if (const auto value = spearman_brown(r))
        reliability = Json{{"value", *value},
                           {"correlation", *r},
                           {"status", "available"},
                           {"method", "odd_even_spearman_brown"},
                           {"paired_teams", odd.size()}};
    }
    const auto rv = _number(jget(reliability, "value"));
    // A missing reliability blocks the metric just as a low one does.
    const bool can = rv && *rv >= reliability_min;
    Json mc = Json::object();
    mc["threshold"] = num_json(threshold);
    mc["gap_sample_count"] = gaps.size();
    mc["gap_distribution"] = gaps;
    mc["team_count"] = team_count;
    mc["threshold_method"] = method;
    mc["status"] = threshold ? "available" : "unavailable";
    mc["reason"] = threshold ? Json(nullptr)
                             : Json("No " + std::string(basis == "squad quality" ? "squad quality" : "reputation") +
                                    "-based gap samples are available; calibration threshold is unavailable.");
    mc["reliability"] = std::move(reliability);
    mc["threshold_percentile"] = percentile;
    mc["can_trigger_problem"] = can;
    mc["reliability_reason"] = can ? Json(nullptr) : Json("Reliability is unavailable or below the configured minimum.");
    mc["aggregate_reliability"] = Json::object();
    metrics[metric] = std::move(mc);
  }
  // 11. The recorded-match audit replaces the default reliability.
  for (auto it = audit.begin(); it != audit.end(); ++it) {
    // The audit names this rate differently from the metric; without the mapping its entry would
    // be skipped by the lookup below.
    const std::string name = it.key() == "tackles_completed_per_match" ? "tackles_per_match" : it.key();
    if (!jfind(metrics, name)) continue;
    Json& mc = metrics[name];
    const auto v = _number(jget(it.value(), "value"));
    // Replaces the odd-even estimate even when the audit has no value. The metric then cannot
    // trigger a problem, however good the default reliability was.
    mc["reliability"] = it.value();
    mc["can_trigger_problem"] = v && *v >= reliability_min;
    mc["reliability_reason"] = jget(it.value(), "reason");
  }
  // 12. Aggregate reliability.
  const Json aggregate = aggregate_reliability(seasons, d.member_observations, &d.members, min_teams);
  // Gives each metric an entry, with a proxy where no aggregate exists. This leaves
  // can_trigger_problem untouched.
  for (auto it = metrics.begin(); it != metrics.end(); ++it) {
    if (const Json* a = jfind(aggregate, it.key())) it.value()["aggregate_reliability"] = *a;
    else
      it.value()["aggregate_reliability"] = Json{{"value", nullptr},
                                                 {"status", "proxy"},
                                                 {"method", "proxy"},
                                                 {"source_basis", "season_player_aggregate"},
                                                 {"league_values_by_competition", Json::object()},
                                                 {"pooled_value", nullptr},
                                                 {"reason", "not a per-match rate of a summed player count; reliability is a proxy"}};
  }
  Json membership = Json::object();
  for (const auto& [c, teams] : d.memberships) membership[c] = Json(std::vector<std::string>(teams.begin(), teams.end()));

  Json out = Json::object();
  out["schema_version"] = 2;
  out["save_build"] = options.save_build ? Json(*options.save_build) : Json(nullptr);
  out["generated_on"] = options.generated_on ? *options.generated_on : today();
  out["source"] = "team_season_stats + team_match_stats";
  out["expected_percentile_basis"] = "competition " + basis + " rank; unavailable when it is absent";
  out["expectation_basis"] = Json{{"source", basis + " rank"}, {"status", basis_status}};
  out["pools"] = std::move(pools);
  out["excluded_pools"] = std::move(excluded_pools);
  out["excluded_teams"] = std::move(excluded_teams);
  // Has to be computed before metrics is moved into the output on the next step, or it would hash
  // an emptied object.
  const std::string fingerprint = calibration_fingerprint(metrics);
  out["metrics"] = std::move(metrics);
  out["pool_membership"] = std::move(membership);
  out["team_match_reliability"] = audit;
  out["calibration_fingerprint"] = fingerprint;
  return out;
}

// ---- the managed team's gaps ----

Json team_metric_gaps(const TeamRows& seasons, const TeamRows& matches, const std::string& team_id,
                      const std::string& competition_id, const Json& settings) {
  return team_metric_gaps(prepare_gate_data(seasons, matches, gate_settings(&settings)), team_id, competition_id);
}

// Differs from the calibration in its pool: every team of the competition with a value takes part,
// without eligibility tests or a minimum size, and the ranks come from all rows. The gap also
// keeps the metric's own direction. For a lower-is-better metric a positive gap is the bad one,
// and on the same pool and ranks it is the calibration's gap with the sign reversed.
Json team_metric_gaps(const GateData& d, const std::string& team_id, const std::string& competition_id) {
  const Json& sources = jget(d.settings, "metric_sources");
  const std::string key = team_key(competition_id, team_id);
  // The competition's season rows and the team's match rows, found once.
  std::vector<size_t> team_seasons, team_matches;
  for (size_t k = 0; k < d.seasons.size(); ++k) {
    const RowRef r = d.seasons.row(k);
    if (id_text(r, "competition_id") == competition_id && id_text(r, "team_id") == team_id) team_seasons.push_back(k);
  }
  for (size_t k = 0; k < d.matches.size(); ++k) {
    const RowRef r = d.matches.row(k);
    if (id_text(r, "competition_id") == competition_id && id_text(r, "team_id") == team_id) team_matches.push_back(k);
  }
  Json out = Json::object();
  for (const auto& [metric, values] : d.values) {
    const Json& src = jget(sources, metric);
    const double* value = values.find(key);
    // Status of the source.
    std::optional<std::string> status;
    bool season_found = false;
    auto first_season = [&](const std::vector<std::string>& cols) -> const size_t* {
      // Iterates by reference because the address is returned: it must point into team_seasons,
      // not at a loop copy. All the columns have to be present in one and the same row.
      for (const size_t& k : team_seasons) {
        bool all = true;
        for (const auto& c : cols) all = all && _field_value(d.seasons.row(k), c).has_value();
        if (all) return &k;
      }
      return nullptr;
    };
    auto texts = [](const Json& v) {
      std::vector<std::string> o;
      if (v.is_array())
        for (const auto& x : v) o.push_back(value_text(x));
      return o;
    };
    // Season sources are tried in turn: direct column, ratio, sum, difference. The first that is
    // found ends the search and rules out the match status. Only a direct column carries a status
    // of its own; the others are "derived".
    if (auto col = jstr(src, "season")) {
      if (const size_t* k = first_season({*col})) {
        season_found = true;
        const RowRef r = d.seasons.row(*k);
        if (!r.empty(*col + "_status")) status = r.text(*col + "_status");
      }
    }
    if (!season_found && jfind(src, "season_numerator") && jfind(src, "season_denominator") &&
        first_season({jstr_or(src, "season_numerator", ""), jstr_or(src, "season_denominator", "")}))
      season_found = true, status = "derived";
    if (!season_found && jfind(src, "season_sum") && first_season(texts(src["season_sum"])))
      season_found = true, status = "derived";
    if (!season_found && jfind(src, "season_difference") && first_season(texts(src["season_difference"])))
      season_found = true, status = "derived";
    if (!season_found) {
      if ((jfind(src, "match_opponent") || jfind(src, "match_difference")) && value) status = "derived";
      // A match column overrides a "derived" status set just above.
      if (auto col = jstr(src, "match")) {
        std::set<std::string> seen;
        for (size_t k : team_matches) {
          const RowRef r = d.matches.row(k);
          if (!_field_value(r, *col)) continue;
          seen.insert(r.empty(*col + "_status") ? std::string() : r.text(*col + "_status"));
        }
        // The rows must agree on one non-empty status. Two "verified" rows give "verified"; one
        // "verified" and one blank give "unconfirmed", and so does having no usable row.
        status = seen.size() == 1 && !seen.begin()->empty() ? *seen.begin() : std::string("unconfirmed");
      }
    }
    std::optional<double> observed, expected, gap;
    if (value) {
      const auto dir = jstr(src, "direction");
      // Thrown only when the team has a value; otherwise the direction is not needed and the entry
      // is filled with nulls.
      if (!dir) throw ValueError("gate metric " + metric + " has no direction in metric_sources");
      std::vector<double> pool;
      std::vector<std::string> pool_teams;
      for (const auto& k : values.order)
        if (const auto [comp, team] = split_team_key(k); comp == competition_id) {
          pool.push_back(values.values.at(k));
          pool_teams.push_back(team);
        }
      if (!pool.empty()) {
        observed = mid_rank(*value, pool);
        const auto rank = pool_rank(d, competition_id, team_id, pool_teams, d.season_ranks, d.match_ranks);
        // With a single ranked team the expected percentile would divide by zero. Expected and gap
        // then stay null, and the reason below is filled in.
        if (rank && rank->second > 1) {
          const double n = static_cast<double>(rank->second);
          const double goodness = 100 * (n - static_cast<double>(rank->first)) / (n - 1);
          // Observed is a percentile of the raw value, so the expectation is mirrored for
          // lower-is-better metrics. Place 5 of 20 has a goodness of 100 * 15 / 19, about 78.9,
          // and for such a metric is expected near 21.1.
          expected = *dir == "higher_is_better" ? goodness : 100 - goodness;
          gap = *observed - *expected;
        }
      }
    }
    out[metric] = Json{{"value", value ? Json(*value) : Json(nullptr)},
                       {"observed_pct", num_json(observed)},
                       {"expected_pct", num_json(expected)},
                       {"gap", num_json(gap)},
                       {"source", value ? Json(season_found ? "season_player_aggregate" : "recorded_matches") : Json(nullptr)},
                       {"status", status ? *status : (value ? "unconfirmed" : "unavailable")},
                       {"reason", value && !gap ? Json("Expectation rank (squad quality or club reputation) is unavailable.")
                                                : Json(nullptr)}};
  }
  return out;
}

// ---- shrinkage ----

Json shrink_rate(std::optional<double> rate, std::optional<double> numerator, std::optional<double> denominator,
                 std::optional<double> league_rate, std::optional<double> k, const Json& settings) {
  if (!rate || !numerator || !denominator || !league_rate)
    return Json{{"value", nullptr}, {"status", "unavailable"}, {"reason", "Observed and league rates with denominators are required."}};
  // A missing or non-positive k is replaced by the configured fallback, so an unusable estimate
  // does not reach the formula.
  const double kk = k && *k > 0 ? *k : jnum_or(settings, "shrinkage_k_fallback", 60);
  return Json{{"value", (*denominator * *rate + kk * *league_rate) / (*denominator + kk)},
              {"status", "available"},
              {"k", kk},
              {"method", "method_of_moments_or_configured_fallback"}};
}

// Estimates k from how much more the rates vary than chance alone explains. Rates 0.1 and 0.3 over
// 100 attempts each have mean 0.2 and variance 0.02; chance accounts for 0.16 / 100 = 0.0016,
// leaving 0.0184 between teams, and k = 0.16 / 0.0184 - 1, about 7.7. Close rates give a large k
// and strong shrinkage.
Json estimate_shrinkage_k(const std::vector<double>& rates, const std::vector<double>& denominators,
                          std::optional<double> fallback, const Json& settings) {
  const double fb = fallback ? *fallback : jnum_or(settings, "shrinkage_k_fallback", 60);
  auto fall = [fb](const char* reason) { return Json{{"k", fb}, {"method", "fallback"}, {"reason", reason}}; };
  std::vector<std::pair<double, double>> pairs;
  // Rates and denominators pair by index, up to the shorter list. A rate outside 0 to 1 is dropped
  // because the variance m * (1 - m) holds only for proportions.
  for (size_t i = 0; i < rates.size() && i < denominators.size(); ++i)
    if (std::isfinite(rates[i]) && rates[i] >= 0 && rates[i] <= 1 && std::isfinite(denominators[i]) && denominators[i] > 0)
      pairs.emplace_back(rates[i], denominators[i]);
  // The sample variance divides by the count less one, so one pair is not enough.
  if (pairs.size() < 2) return fall("Fewer than two valid rate samples.");
  double m = 0, inv = 0;
  for (const auto& [r, n] : pairs) m += r, inv += 1 / n;
  m /= static_cast<double>(pairs.size());
  inv /= static_cast<double>(pairs.size());
  double ss = 0;
  for (const auto& [r, n] : pairs) ss += (r - m) * (r - m);
  const double between = ss / static_cast<double>(pairs.size() - 1) - m * (1 - m) * inv;
  // Chance explains all the spread, or the mean leaves no variance to split. The negated
  // comparison catches NaN as well.
  if (!(between > 0) || m == 0 || m == 1) return fall("Method-of-moments between-team variance is not positive.");
  const double k = m * (1 - m) / between - 1;
  // Reached when the teams differ more than the model allows: rates 0 and 1 over 100 attempts
  // leave 0.4975 between teams against m * (1 - m) = 0.25, which makes k negative.
  if (!std::isfinite(k) || !(k > 0)) return fall("Method-of-moments estimate is non-positive or invalid.");
  return Json{{"k", k}, {"method", "method_of_moments"}, {"reason", nullptr}};
}

// For each configured ratio, takes the team's raw rate, estimates k from all usable rows of the
// competition and shrinks the rate towards the league's. A ratio that cannot be computed still
// gets an entry with its reason.
Json shrink_team_rates(const TeamRows& seasons, const std::string& team_id, const std::string& competition_id,
                       const Json& settings) {
  struct Ratio {
    const char *name, *num, *den;
  };
  // Only these ratios can be shrunk. A configured name that is not in the table is skipped without
  // an entry in the output.
  static constexpr Ratio kRatios[] = {{"xg_per_shot", "expected_goals", "shots"},
                                      {"goals_per_shot", "goals", "shots"},
                                      {"tackle_win_pct", "tackles_completed", "tackles_attempted"}};
  Json out = Json::object();
  const Json& names = jget(settings, "shrinkage_metrics");
  if (!names.is_array()) return out;
  std::vector<size_t> comp_rows;
  for (size_t k = 0; k < seasons.size(); ++k)
    if (id_text(seasons.row(k), "competition_id") == competition_id) comp_rows.push_back(k);
  for (const auto& n : names) {
    const std::string name = value_text(n);
    const Ratio* def = nullptr;
    for (const auto& r : kRatios)
      if (name == r.name) def = &r;
    if (!def) continue;
    auto unavailable = [](const char* reason) { return Json{{"value", nullptr}, {"status", "unavailable"}, {"reason", reason}}; };
    // If the team has several season rows in the competition, the first is used.
    std::optional<size_t> own;
    for (size_t k : comp_rows)
      if (id_text(seasons.row(k), "team_id") == team_id) {
        own = k;
        break;
      }
    if (!own) {
      out[name] = unavailable("Team season row is unavailable.");
      continue;
    }
    const RowRef tr = seasons.row(*own);
    const auto tn = _field_value(tr, def->num), td = _field_value(tr, def->den);
    if (!tn || !td || !(*td > 0)) {
      out[name] = unavailable("Ratio inputs or denominator are unavailable.");
      continue;
    }
    std::vector<double> rates, dens;
    double sn = 0, sd = 0;
    for (size_t k : comp_rows) {
      const RowRef r = seasons.row(k);
      const auto a = _field_value(r, def->num), b = _field_value(r, def->den);
      // A row without a positive denominator is left out of both the samples and the sums, so k
      // and the league rate rest on the same teams. The team's own row is among them.
      if (!a || !b || !(*b > 0)) continue;
      rates.push_back(*a / *b);
      dens.push_back(*b);
      sn += *a;
      sd += *b;
    }
    if (rates.empty()) {
      out[name] = unavailable("League ratio inputs are unavailable.");
      continue;
    }
    // Summed numerators over summed denominators, so teams with more attempts weigh more: 10 of
    // 100 and 9 of 30 give 19 / 130, about 0.146, not the plain mean of 0.2.
    const double league = sn / sd;
    const Json k = estimate_shrinkage_k(rates, dens, jnum_or(settings, "shrinkage_k_fallback", 60), settings);
    Json s = shrink_rate(*tn / *td, *tn, *td, league, _number(jget(k, "k")), settings);
    s["raw_value"] = *tn / *td;
    s["league_value"] = league;
    s["k_method"] = k["method"];
    s["k_reason"] = k["reason"];
    const std::string sk = std::string(def->num) + "_status";
    // Overwrites the "available" set by shrink_rate with the status of the numerator's column, so
    // the result carries the standing of its source data.
    s["status"] = tr.has(sk) ? Json(tr.get(sk)) : Json("unconfirmed");
    out[name] = std::move(s);
  }
  return out;
}

}  // namespace fmk::diagnosis
