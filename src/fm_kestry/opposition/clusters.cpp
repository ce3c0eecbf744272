/*
 * Turns match rows into style figures per team, groups the teams by k-means and finds the teams
 * closest to a given one. team_cluster_features builds a table keyed by team name, which
 * cluster_teams and nearest_teams then read. Both put the features on a common scale before
 * measuring distance, and both leave out teams that lack a number for any requested feature.
 * Random draws come from a configured seed, so the same table and settings give the same groups.
 */
#include "fm_kestry/opposition/clusters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/random.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::opposition {

using detail::opt_json;
using detail::joined;
using detail::text_of;

namespace {

// The order must match the enum in team_cluster_features, which indexes the totals by position.
constexpr std::array<const char*, 8> TOTAL_FIELDS = {"passes_attempted", "progressive_passes", "pressures_attempted",
                                                     "possession_won",   "aerials_attempted",  "shots",
                                                     "shots_outside_box", "xg_for"};

// A missing operand or a zero denominator gives no value, which ends up as null in the table and
// not as infinity.
std::optional<double> ratio(std::optional<double> num, std::optional<double> den) {
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

// Each feature over the given rows of values: mean and population standard deviation.
struct Scale {
  double mean = 0;
  // Zero when all values are equal; standardise relies on that to spot a feature without spread.
  double sd = 0;
};
// Divides by the number of values, not by one less: 2 and 4 give mean 3 and deviation 1.
Scale scale_of(const std::vector<double>& values) {
  Scale s;
  if (values.empty()) return s;
  for (double v : values) s.mean += v;
  s.mean /= static_cast<double>(values.size());
  double var = 0;
  for (double v : values) var += (v - s.mean) * (v - s.mean);
  s.sd = std::sqrt(var / static_cast<double>(values.size()));
  return s;
}
// A feature on which all teams agree becomes 0 for each of them, so it adds nothing to a distance
// and causes no division by zero.
double standardise(double v, const Scale& s) { return s.sd == 0 ? 0.0 : (v - s.mean) / s.sd; }

// `clusters` is present but empty, so a reader can loop over it without checking the status; `k`
// and `inertia` are absent.
Json unavailable(const Json& excluded, const char* reason) {
  return Json{{"status", "unavailable"}, {"clusters", Json::array()}, {"excluded_teams", excluded}, {"reason", reason}};
}

}  // namespace

// Sums each team's rows first and derives the figures afterwards, because the xG prior needs the
// totals of all teams before any single team can be shrunk towards it.
Json team_cluster_features(const std::vector<const Json*>& rows, const std::map<std::string, std::string>& names,
                           const Json& config) {
  const double shrinkage = config.at("shrinkage_k").get<double>();
  struct Team {
    std::string id;
    // Counts the rows kept for the team and is the divisor of the per-match figures.
    size_t rows = 0;
    std::array<std::optional<double>, TOTAL_FIELDS.size()> totals;
    // Once set, a field stays broken for the team, so later good rows can't restart its total.
    std::array<bool, TOTAL_FIELDS.size()> broken{};
  };
  std::vector<Team> teams;
  std::unordered_map<std::string, size_t> index;
  for (const Json* r : rows) {
    if (!joined(*r)) continue;
    // Only slot 0 is counted when a row has a slot; rows without one are kept.
    if (const Json* slot = jfind(*r, "team_slot"); slot && text_of(*slot) != "0") continue;
    const std::string id = text_of(jget(*r, "team_id"));
    // The index holds positions, not pointers, because `teams` may reallocate as it grows. For the
    // same reason the reference to the team is taken after the push.
    auto [it, fresh] = index.try_emplace(id, teams.size());
    if (fresh) teams.push_back(Team{id, 0, {}, {}});
    Team& t = teams[it->second];
    ++t.rows;
    for (size_t f = 0; f < TOTAL_FIELDS.size(); ++f) {
      if (t.broken[f]) continue;
      // An approved cell that is not a number counts as missing, like an unapproved one.
      const auto v = approved(*r, TOTAL_FIELDS[f]) ? diagnosis::_num(jget(*r, TOTAL_FIELDS[f])) : std::nullopt;
      // One missing cell drops the field's total for the whole team. A partial sum divided by the
      // full row count would understate the per-match figure.
      if (!v) {
        t.broken[f] = true;
        t.totals[f].reset();
      } else {
        t.totals[f] = t.totals[f].value_or(0) + *v;
      }
    }
  }
  enum { PASSES, PROGRESSIVE, PRESSURES, WON, AERIALS, SHOTS, OUTSIDE, XG };
  double prior_sum = 0;
  size_t prior_n = 0;
  // The prior is the plain mean of the teams' xG per shot, so each team weighs the same however
  // many shots it took. Teams without shots are left out.
  for (const Team& t : teams)
    if (t.totals[XG] && t.totals[SHOTS] && *t.totals[SHOTS] != 0) prior_sum += *t.totals[XG] / *t.totals[SHOTS], ++prior_n;
  const bool has_prior = prior_n > 0;
  const double prior = has_prior ? prior_sum / static_cast<double>(prior_n) : 0.0;

  Json table = Json::object();
  for (const Team& t : teams) {
    const double n = static_cast<double>(t.rows);
    auto per_match = [n](const std::optional<double>& v) { return v ? std::optional<double>(*v / n) : std::nullopt; };
    std::optional<double> shrunk;
    // Acts as if the team had taken `shrinkage` extra shots at the prior's quality. With shrinkage
    // 20 and prior 0.10, 3 xG from 20 shots is 0.15 raw and (3 + 2) / 40 = 0.125 shrunk, so small
    // samples move furthest towards the prior.
    if (t.totals[XG] && t.totals[SHOTS] && has_prior)
      shrunk = (*t.totals[XG] + shrinkage * prior) / (*t.totals[SHOTS] + shrinkage);
    const auto progressive = ratio(t.totals[PROGRESSIVE], t.totals[PASSES]);
    auto it = names.find(t.id);
    // Teams without a known name are keyed by id. Names must be distinct, since a second team with
    // the same name replaces the first.
    table[it == names.end() ? t.id : it->second] =
        Json{{"passes_per_match", opt_json(per_match(t.totals[PASSES]))},
             {"territory_proxy", opt_json(per_match(t.totals[PASSES]))},
             {"progressive_passes_per_100_passes", opt_json(progressive ? std::optional<double>(100 * *progressive) : std::nullopt)},
             {"pressures_per_match", opt_json(per_match(t.totals[PRESSURES]))},
             {"possession_won_per_match", opt_json(per_match(t.totals[WON]))},
             {"ppda_wholepitch_proxy", opt_json(ratio(t.totals[PASSES], t.totals[PRESSURES]))},
             {"aerials_per_match", opt_json(per_match(t.totals[AERIALS]))},
             {"shots_outside_box_share", opt_json(ratio(t.totals[OUTSIDE], t.totals[SHOTS]))},
             {"xg_per_shot_shrunk", opt_json(shrunk)}};
  }
  return table;
}

// The squared distance, without the root: (0, 0) to (3, 4) gives 25. Inertia and the seeding
// weights need it in this form. `b` must be at least as long as `a`.
double _distance(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

constexpr int64_t kMaxIterations = 10000;

// Runs the grouping several times from different starting centres and keeps the run with the
// lowest inertia. One generator serves all runs, so changing the order or number of draws changes
// later runs too. An impossible `k` returns a default result, so callers should keep `k` between 1
// and the number of points.
KMeansResult _kmeans(const std::vector<std::vector<double>>& points, size_t k, uint64_t seed, int64_t restarts,
                     int64_t max_iterations) {
  PyRandom rng(seed);
  const size_t n = points.size();
  KMeansResult best;
  // No more groups than points, and a cap on the passes of its own: the settings cannot make it spin.
  if (n == 0 || k == 0 || k > n) return best;
  // At least one run is made even for a zero or negative setting, so `best` gets filled.
  const int64_t runs = std::clamp<int64_t>(restarts, 1, 50);
  max_iterations = std::clamp<int64_t>(max_iterations, 1, kMaxIterations);
  for (int64_t run = 0; run < runs; ++run) {
    std::vector<std::vector<double>> centres;
    centres.push_back(points[rng.randbelow(n)]);
    while (centres.size() < k) {
      std::vector<double> weights(n);
      double total = 0;
      for (size_t i = 0; i < n; ++i) {
        // Each point is weighted by its squared distance to the nearest centre so far, which
        // spreads the starting centres out. A point that is already a centre weighs 0.
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& c : centres) nearest = std::min(nearest, _distance(points[i], c));
        weights[i] = nearest;
        total += nearest;
      }
      // The total is 0 when every point coincides with a centre, as with duplicates. There is then
      // nothing to weight by, and a point is taken by position.
      const size_t next = total > 0 ? rng.choices_weighted_index(weights, 1).front() : centres.size() % n;
      centres.push_back(points[next]);
    }
    std::vector<size_t> labels(n, 0);
    for (int64_t iter = 0; iter < max_iterations; ++iter) {
      bool changed = false;
      for (size_t i = 0; i < n; ++i) {
        // A tie goes to the lowest label, because a later centre must be strictly closer to win.
        size_t label = 0;
        double d = _distance(points[i], centres[0]);
        for (size_t c = 1; c < k; ++c)
          if (const double dc = _distance(points[i], centres[c]); dc < d) d = dc, label = c;
        if (label != labels[i]) labels[i] = label, changed = true;
      }
      if (!changed) break;
      for (size_t c = 0; c < k; ++c) {
        std::vector<double> sum(points[0].size(), 0.0);
        size_t members = 0;
        for (size_t i = 0; i < n; ++i)
          if (labels[i] == c) {
            ++members;
            for (size_t f = 0; f < sum.size(); ++f) sum[f] += points[i][f];
          }
        // A group that lost all its points keeps its old centre; averaging it would divide by
        // zero.
        if (!members) continue;
        for (double& v : sum) v /= static_cast<double>(members);
        centres[c] = std::move(sum);
      }
    }
    double inertia = 0;
    for (size_t i = 0; i < n; ++i) inertia += _distance(points[i], centres[labels[i]]);
    // On equal inertia the earlier run stays, which keeps the result repeatable.
    if (run == 0 || inertia < best.inertia) best = KMeansResult{labels, inertia};
  }
  return best;
}

// Standardises the complete teams, runs k-means for each allowed group count, picks one count by
// its inertia and describes the resulting groups. Teams with gaps are listed with the features
// they lack.
Json cluster_teams(const Json& table, const ClusterParams& p) {
  Json excluded = Json::object();
  std::vector<std::string> complete;
  for (const auto& [team, features] : table.items()) {
    Json missing = Json::array();
    for (const std::string& f : p.features)
      if (jget(features, f).is_null() || !jget(features, f).is_number()) missing.push_back(f);
    if (missing.empty())
      complete.push_back(team);
    else
      excluded[team] = std::move(missing);
  }
  const char* too_few = "too few complete teams for configured clustering range";
  if (static_cast<int64_t>(complete.size()) < std::max<int64_t>(2, p.minimum_k)) return unavailable(excluded, too_few);
  const size_t nf = p.features.size();
  std::vector<std::vector<double>> points(complete.size(), std::vector<double>(nf));
  for (size_t f = 0; f < nf; ++f) {
    std::vector<double> values;
    for (const std::string& t : complete) values.push_back(table[t][p.features[f]].get<double>());
    // The scale comes from complete teams only, so an excluded team can't shift the others'
    // positions.
    const Scale s = scale_of(values);
    for (size_t i = 0; i < complete.size(); ++i) points[i][f] = standardise(values[i], s);
  }
  // Stops one short of the team count, since one group per team would fit perfectly and say
  // nothing. With 6 complete teams and a maximum of 8, the largest count tried is 5.
  const int64_t upper = std::min<int64_t>(p.maximum_k, static_cast<int64_t>(complete.size()) - 1);
  if (upper < p.minimum_k) return unavailable(excluded, too_few);

  std::vector<int64_t> ks;
  std::vector<KMeansResult> results;
  for (int64_t k = std::max<int64_t>(p.minimum_k, 1); k <= upper; ++k) {
    ks.push_back(k);
    // The seed depends on `k` alone, so widening the range leaves the results of the other counts
    // unchanged.
    results.push_back(_kmeans(points, static_cast<size_t>(k), p.seed + static_cast<uint64_t>(k), p.restarts, p.max_iterations));
  }
  if (ks.empty()) return unavailable(excluded, too_few);
  std::vector<double> centre(nf, 0.0);
  for (const auto& pt : points)
    for (size_t f = 0; f < nf; ++f) centre[f] += pt[f] / static_cast<double>(points.size());
  double total_variance = 0;
  for (const auto& pt : points) total_variance += _distance(pt, centre);
  // The largest count stands unless a smaller one is accepted below, including when fewer than
  // three counts were tried.
  size_t chosen = ks.size() - 1;
  // The smallest count is enough when the spread left inside its groups is a small part of the
  // total. With fraction 0.15 and total 100, an inertia of 15 or less settles it.
  if (results.front().inertia <= p.elbow_fraction * total_variance) {
    chosen = 0;
  } else {
    // Both neighbours are needed, so only inner counts are tested. The first whose relative drop
    // exceeds the next drop by less than the fraction is taken. Inertias 100, 60 and 40 give 0.40
    // and 0.33, a difference of 0.07, so fraction 0.15 picks the middle count.
    for (size_t i = 1; i + 1 < ks.size(); ++i) {
      const double prev = results[i - 1].inertia, cur = results[i].inertia, next = results[i + 1].inertia;
      const double gain = (prev - cur) / std::max(prev, 1e-12);
      const double next_gain = (cur - next) / std::max(cur, 1e-12);
      if (gain - next_gain < p.elbow_fraction) {
        chosen = i;
        break;
      }
    }
  }
  // The chosen count's run is reproduced by its own seed, so its stored result is the final one.
  const KMeansResult& final_run = results[chosen];
  const int64_t k = ks[chosen];
  Json clusters = Json::array();
  for (int64_t c = 0; c < k; ++c) {
    std::vector<size_t> members;
    for (size_t i = 0; i < complete.size(); ++i)
      if (final_run.labels[i] == static_cast<size_t>(c)) members.push_back(i);
    // Duplicate points can leave a label unused. It is skipped without renumbering, so ids may
    // have gaps and there may be fewer groups than `k`.
    if (members.empty()) continue;
    Json names = Json::array();
    Json mean_z = Json::object();
    std::vector<std::pair<double, std::string>> strength;
    for (size_t i : members) names.push_back(complete[i]);
    for (size_t f = 0; f < nf; ++f) {
      double m = 0;
      for (size_t i : members) m += points[i][f];
      m /= static_cast<double>(members.size());
      mean_z[p.features[f]] = m;
      // The absolute value lets a feature far below average describe the group as strongly as one
      // far above.
      strength.emplace_back(std::abs(m), p.features[f]);
    }
    // Equal strengths are ordered by feature name, so the description doesn't depend on the
    // configured order.
    std::stable_sort(strength.begin(), strength.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    Json description = Json::array();
    for (size_t i = 0; i < strength.size() && static_cast<int64_t>(i) < p.description_feature_count; ++i)
      description.push_back(strength[i].second);
    clusters.push_back(Json{{"id", c}, {"members", names}, {"mean_z", mean_z}, {"description", description},
                            {"size", members.size()}});
  }
  Json features = Json::array();
  for (const std::string& f : p.features) features.push_back(f);
  return Json{{"status", "analytical_hypothesis"}, {"evidence_class", "AGENT_INFERENCE"}, {"k", k},
              {"inertia", final_run.inertia}, {"clusters", clusters}, {"excluded_teams", excluded},
              {"features", features}};
}

// The features come from the caller, not from the configuration's own list. A missing setting
// throws here, as `at` has no default.
Json cluster_summary(const Json& table, const std::vector<std::string>& features, const Json& config) {
  ClusterParams p;
  p.features = features;
  p.minimum_k = config.at("minimum_k").get<int64_t>();
  p.maximum_k = config.at("maximum_k").get<int64_t>();
  p.seed = config.at("seed").get<uint64_t>();
  p.restarts = std::min<int64_t>(config.at("restarts").get<int64_t>(), 50);
  p.elbow_fraction = config.at("elbow_fraction").get<double>();
  p.max_iterations = config.at("max_iterations").get<int64_t>();
  p.description_feature_count = config.at("description_feature_count").get<int64_t>();
  return cluster_teams(table, p);
}

// Gives an empty list when the team is not in the table or lacks one of the features.
Json nearest_teams(const std::string& team, const Json& table, const std::vector<std::string>& features, size_t limit) {
  Json out = Json::array();
  const Json* own = jfind(table, team);
  if (!own) return out;
  for (const std::string& f : features)
    if (!jget(*own, f).is_number()) return out;
  std::vector<Scale> scales;
  for (const std::string& f : features) {
    std::vector<double> values;
    // Uses each team that has this feature, even if it lacks others. cluster_teams scales over
    // complete teams only, so distances here may not match those behind the groups.
    for (const auto& [name, row] : table.items())
      if (jget(row, f).is_number()) values.push_back(row[f].get<double>());
    scales.push_back(scale_of(values));
  }
  // Needs a number for each feature, so it is called only on rows already checked for that.
  auto point = [&](const Json& row) {
    std::vector<double> v;
    for (size_t f = 0; f < features.size(); ++f) v.push_back(standardise(row[features[f]].get<double>(), scales[f]));
    return v;
  };
  const std::vector<double> origin = point(*own);
  std::vector<std::pair<double, std::string>> candidates;
  for (const auto& [name, row] : table.items()) {
    if (name == team) continue;
    bool complete = true;
    for (const std::string& f : features) complete = complete && jget(row, f).is_number();
    if (complete) candidates.emplace_back(_distance(origin, point(row)), name);
  }
  // Pairs sort by distance and then by name, which settles ties.
  std::sort(candidates.begin(), candidates.end());
  // The root is taken only for output; squared distances give the same order.
  for (size_t i = 0; i < candidates.size() && i < limit; ++i)
    out.push_back(Json{{"team", candidates[i].second}, {"distance", std::sqrt(candidates[i].first)}});
  return out;
}

Json load_cluster_config() {
  const std::filesystem::path file = paths::project_root() / "config" / "opposition_clusters.json";
  Json config = load_json_file(file);
  using K = ConfigKind;
  // Lists the settings that are later read by name, so a new one read with `at` belongs here too.
  require_config_members(config, file,
                         {{"features", K::List}, {"minimum_k", K::Number}, {"maximum_k", K::Number}, {"seed", K::Number},
                          {"restarts", K::Number}, {"elbow_fraction", K::Number}, {"max_iterations", K::Number},
                          {"description_feature_count", K::Number}, {"shrinkage_k", K::Number},
                          {"nearest_team_count", K::Number}, {"minimum_record_matches", K::Number}});
  return config;
}

}  // namespace fmk::opposition
