// The statistical findings: every per-match and percentage column of the season file compared with the
// same league, tested by a seeded bootstrap against a null centred on the league mean, controlled for
// false discoveries, and correlated with points. The draws follow Python's random.Random exactly, so a
// run can be reproduced outside the program.
#include "fm_kestry/diagnosis/stat_findings.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/common/random.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/stat_findings_internal.hpp"

namespace fmk::diagnosis {

namespace stat_detail {

// A NaN or infinite number counts as missing, so the sums, ranks and bootstrap further down never
// receive one from a row.
std::optional<double> fnum(const RowRef& r, std::string_view key) {
  auto v = r.num(key);
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::string stext(const RowRef& r, std::string_view key) { return r.empty(key) ? std::string() : r.text(key); }

// A row with no team_slot column, or a blank one, counts as senior. Otherwise only "0" or "0.0"
// passes after trimming, so a slot of "1" drops the row.
bool senior(const RowRef& r) {
  if (!r.has("team_slot") || r.empty("team_slot")) return true;
  const std::string t = strip(r.text("team_slot"));
  return t == "0" || t == "0.0";
}

// A blank join status is accepted; a filled one must read exactly "matched".
bool join_ok(const RowRef& r) { return r.empty("match_join_status") || r.text("match_join_status") == "matched"; }

Json num_json(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// Takes its argument by value because it sorts it. An even count averages the two middle values:
// {1, 2, 3, 10} gives 2.5.
std::optional<double> median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Needs a non-empty vector, since an empty one would divide zero by zero. Callers check the size
// first.
double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

}  // namespace stat_detail

using namespace stat_detail;

// A whitelist: any other status, including the "unconfirmed" that stands in for a blank one, keeps
// a value out of the pool and the samples.
bool stat_eligible(std::string_view s) {
  return s == "derived" || s == "verified" || s == "approximate" || s == "save_consistent";
}

// Ties count half. For v = 2 in {1, 2, 2, 3}, one value is below and two are equal, giving 100 *
// (1 + 1) / 4 = 50. The pool must not be empty; the caller passes one that holds v itself.
double _midrank_pct(double v, const std::vector<double>& pool) {
  double below = 0, equal = 0;
  for (double x : pool) {
    if (x < v) ++below;
    else if (x == v) ++equal;
  }
  return 100 * (below + equal / 2) / static_cast<double>(pool.size());
}

// Ranks start at 1, and tied values share the average of the places they fill: {10, 20, 20, 5}
// becomes {2, 3.5, 3.5, 1}. The result is in input order, so two ranked vectors still pair up by
// team.
std::vector<double> _rank(const std::vector<double>& values) {
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) ++j;
    // i and j are the zero-based ends of a run of ties, hence the + 1: a run at places 2 to 3 gets
    // (2 + 3) / 2 + 1 = 3.5.
    const double r = (static_cast<double>(i) + static_cast<double>(j)) / 2 + 1;
    for (size_t k = i; k <= j; ++k) ranks[order[k]] = r;
    i = j + 1;
  }
  return ranks;
}

std::optional<double> _corr(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.size() < 3) return std::nullopt;
  return _pearson(a, b);
}

// Two-sided p from the normal tail of t, enlarged by a factor of 1.15 and capped at 1. With rho =
// 0.5 and n = 14, t2 = 0.25 * 12 / 0.75 = 4, so t = 2, the tail is about 0.0455 and the result
// about 0.052.
std::optional<double> _spearman_p(std::optional<double> rho, size_t n) {
  if (!rho || n < 3) return std::nullopt;
  const double r = std::abs(*rho);
  // A perfect correlation must return here, because 1 - rho * rho below would be zero. The next
  // line turns a magnitude above 1 into no result, which would otherwise put a negative number
  // under the square root.
  if (r == 1) return 0.0;
  if (r > 1) return std::nullopt;
  const double t2 = *rho * *rho * static_cast<double>(n - 2) / (1 - *rho * *rho);
  return std::min(1.0, std::erfc(std::sqrt(t2) / std::sqrt(2.0)) * 1.15);
}

// Benjamini-Hochberg q-values, returned in input order. For p = {0.01, 0.04, 0.03} the raw values
// p * m / rank are 0.03, 0.04 and 0.045, and the result is {0.03, 0.04, 0.04}. Empty input gives
// an empty result.
std::vector<double> _bh(const std::vector<double>& p) {
  const size_t m = p.size();
  std::vector<size_t> order(m);
  for (size_t i = 0; i < m; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
  std::vector<double> q(m);
  double running = 1;
  // Walks from the largest p to the smallest so that the running minimum stops a smaller p from
  // getting a larger q. rank is unsigned, so the loop has to end at 1 rather than test for a value
  // below zero.
  for (size_t rank = m; rank >= 1; --rank) {
    const size_t i = order[rank - 1];
    running = std::min(running, p[i] * static_cast<double>(m) / static_cast<double>(rank));
    q[i] = std::min(1.0, running);
  }
  return q;
}

namespace {

constexpr std::string_view kSource = "team_season_stats.csv";
constexpr std::string_view kExcluded = "Excluded from inference: at least one pool value is suspect, unconfirmed, or unavailable.";
constexpr std::string_view kInsufficient = "Insufficient eligible same-league team or own-match sample.";
// kMinPool is the number of teams needed for a test, kMinSamples the tested team's own match
// observations, and kMinMatchObs the observations a team needs before its match mean may stand in
// for a season value.
constexpr size_t kMinPool = 8, kMinSamples = 3, kMinMatchObs = 8;

// Matched as substrings of the column name, so "faced" also catches
// shots_on_target_faced_per_match. A hit makes the column lower_is_better.
constexpr std::string_view kLowerWords[] = {"against",     "possession_lost", "fouls_made",       "offsides",
                                            "yellow_cards", "red_cards",       "mistakes_leading", "goals_allowed",
                                            "shots_outside_box", "faced",      "conceded"};
// metric_specs adds these even when no season row has a value for them; the pool can then be
// filled from match rows.
constexpr std::string_view kDerivedRatios[] = {"pass_completion_pct",  "cross_completion_pct", "tackle_win_pct",
                                               "aerial_win_pct",       "pressure_success_pct", "xg_per_shot",
                                               "shots_on_target_pct"};
// Season column on the left, match-row field on the right, for names where cutting off
// "_per_match" would not give the match field.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"goals_for_per_match", "goals_for"},
    {"goals_against_per_match", "goals_against"},
    {"expected_goals_per_match", "xg_for"},
    {"non_penalty_expected_goals_per_match", "npxg"},
    {"tackles_completed_per_match", "tackles_won"},
    {"clear_cut_chances_created_per_match", "clear_cut_chances"},
    {"fouls_made_per_match", "fouls"},
    {"headers_won_per_match", "aerials_won"},
    {"shots_on_target_faced_per_match", "shots_on_target_against"},
    {"goals_allowed_per_match", "goals_against"},
};
struct RatioDef {
  std::string_view metric, num, den;
  double scale;  // 0: difference
};
// Used by MatchReader::observe only when the match row has no value of its own for the metric.
constexpr RatioDef kRatios[] = {
    {"pass_completion_pct", "passes_completed", "passes_attempted", 100},
    {"cross_completion_pct", "crosses_completed", "crosses_attempted", 100},
    {"tackle_win_pct", "tackles_won", "tackles_attempted", 100},
    {"pressure_success_pct", "pressures_completed", "pressures_attempted", 100},
    {"xg_per_shot", "xg_for", "shots", 1},
    {"shots_on_target_pct", "shots_on_target", "shots", 100},
    {"goals_minus_xg", "goals_for", "xg_for", 0},
};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Tries the column's own status first, then the one without the ten characters of "_per_match":
// goals_for_per_match falls back to goals_for_status. A status found nowhere becomes
// "unconfirmed", which stat_eligible rejects.
std::string season_status(const RowRef& r, const std::string& col) {
  std::string s = stext(r, col + "_status");
  if (s.empty() && ends_with(col, "_per_match")) s = stext(r, col.substr(0, col.size() - 10) + "_status");
  return s.empty() ? "unconfirmed" : s;
}

struct Spec {
  std::string field, direction, status;
};

struct Obs {
  std::optional<double> v;
  std::string status;
};

// The first filled field wins. Both sides of a match must yield the same key here, or the opponent
// lookup in MatchReader::field finds nothing.
std::string date_key(const RowRef& r) {
  for (const char* k : {"date", "match_key", "match_id"})
    if (!r.empty(k)) return r.text(k);
  return {};
}

// The match rows with the opponent's shots read through when a side lacks its shots against.
class MatchReader {
 public:
  // Keeps a reference to the rows, so they must outlive the reader. Every row is indexed, without
  // the competition, senior or join filters, so an opponent's row can be found even if it is not
  // counted itself. If two rows share a key, the later one replaces the earlier.
  explicit MatchReader(const TeamRows& rows) : rows_(rows) {
    for (size_t k = 0; k < rows.size(); ++k) {
      const RowRef r = rows.row(k);
      by_side_[side_key(stext(r, "competition_id"), date_key(r), stext(r, "team_id"))] = k;
    }
  }
  // A value in the row itself wins even when its status is not eligible; the opponent is consulted
  // only when the number is missing. The status returned belongs to the row that supplied the
  // value.
  Obs field(size_t k, std::string_view f) const {
    const RowRef r = rows_.row(k);
    if (auto v = fnum(r, f)) {
      std::string s = stext(r, std::string(f) + "_status");
      return {v, s.empty() ? "unconfirmed" : s};
    }
    if (f == "shots_against" || f == "shots_on_target_against") {
      const std::string_view src = f == "shots_against" ? "shots" : "shots_on_target";
      auto it = by_side_.find(side_key(stext(r, "competition_id"), date_key(r), stext(r, "opponent_team_id")));
      if (it != by_side_.end()) {
        const RowRef o = rows_.row(it->second);
        if (auto v = fnum(o, src)) {
          std::string s = stext(o, std::string(src) + "_status");
          return {v, s.empty() ? "unconfirmed" : s};
        }
      }
    }
    return {std::nullopt, "unconfirmed"};
  }
  // Resolves a metric in three steps: alias or shortened name, direct lookup in the match row,
  // then the ratio table. With 450 passes completed of 500 attempted and no direct value,
  // pass_completion_pct becomes 450 / 500 * 100 = 90.
  Obs observe(size_t k, const std::string& metric) const {
    std::string source = metric;
    bool aliased = false;
    for (const auto& [m, f] : kAliases)
      if (m == metric) source = std::string(f), aliased = true;
    if (!aliased && ends_with(source, "_per_match")) source.resize(source.size() - 10);
    Obs o = field(k, source);
    if (o.v) return o;
    for (const auto& d : kRatios) {
      if (d.metric != metric) continue;
      const Obs n = field(k, d.num), den = field(k, d.den);
      if (!n.v || !den.v || *den.v == 0) return {std::nullopt, "unconfirmed"};
      const double v = d.scale == 0 ? *n.v - *den.v : *n.v / *den.v * d.scale;
      // A computed value is no better than its inputs: one ineligible input makes it
      // "unconfirmed", and the callers then drop it.
      return {v, stat_eligible(n.status) && stat_eligible(den.status) ? "derived" : "unconfirmed"};
    }
    return {std::nullopt, "unconfirmed"};
  }

 private:
  // The separator character keeps neighbouring fields apart; without it "1" + "23" and "12" + "3"
  // would give the same key.
  static std::string side_key(const std::string& c, const std::string& d, const std::string& t) {
    return c + '\x1f' + d + '\x1f' + t;
  }
  const TeamRows& rows_;
  std::unordered_map<std::string, size_t> by_side_;
};

std::vector<std::string> columns_of(const TeamRows& rows, size_t k) {
  if (const CompactTable* t = rows.table()) return t->columns();
  std::vector<std::string> out;
  if (const auto* j = rows.json_rows()) {
    const Json& row = (*j)[rows.base_index(k)];
    if (row.is_object())
      for (auto it = row.begin(); it != row.end(); ++it) out.push_back(it.key());
  }
  return out;
}

// The first row with a finite value for a column fixes that metric's place in the output and its
// fallback status. The order matters beyond display, because the metrics later draw from one
// shared random generator.
std::vector<Spec> metric_specs(const TeamRows& seasons, const std::vector<size_t>& rows) {
  std::vector<Spec> out;
  std::unordered_set<std::string> seen;
  std::vector<std::string> cols;
  for (size_t k : rows) {
    // A table has one column list for all rows, so it is read once. JSON rows may differ in their
    // keys and are read one by one.
    if (cols.empty() || !seasons.table()) cols = columns_of(seasons, k);
    const RowRef r = seasons.row(k);
    for (const auto& c : cols) {
      if (!(ends_with(c, "_per_match") || ends_with(c, "_pct") || c == "goals_minus_xg")) continue;
      // A column is marked as seen only after a finite value turns up, so one that is blank in the
      // first row still gets its chance in later rows.
      if (seen.count(c) || !fnum(r, c)) continue;
      seen.insert(c);
      bool lower = false;
      for (auto w : kLowerWords) lower = lower || c.find(w) != std::string::npos;
      out.push_back({c, lower ? "lower_is_better" : "higher_is_better", season_status(r, c)});
    }
  }
  for (auto d : kDerivedRatios)
    if (!seen.count(std::string(d))) out.push_back({std::string(d), "higher_is_better", "derived"});
  return out;
}

struct PoolEntry {
  std::string team;
  double value;
  std::string status;
};

}  // namespace

// Selects the league's rows, then for each metric builds a pool of one value per team, places the
// team in it and, if the sample suffices, runs the bootstrap. Only after all metrics are done can
// q-values be computed, since these depend on the whole set of p-values; classification and the
// top list follow from them.
Json build_stat_findings(const TeamRows& seasons, const TeamRows& matches, const std::string& team_id,
                         const std::string& competition_id, const FindingsOptions& o) {
  // Season rows of the competition's senior teams, one per team id (the last one wins, in first place).
  std::vector<size_t> season_rows;
  std::vector<std::string> season_teams;
  std::unordered_map<std::string, size_t> season_of;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (stext(r, "competition_id") != competition_id || !senior(r)) continue;
    // Repeated rows of a team stay in this list, which feeds metric_specs and the points-per-match
    // output, while the pool reads one row per team through season_of.
    season_rows.push_back(k);
    const std::string t = stext(r, "team_id");
    if (!season_of.count(t)) season_teams.push_back(t);
    season_of[t] = k;
  }
  // The competition's counted senior match rows, grouped by team in input order.
  const MatchReader reader(matches);
  std::vector<std::string> match_teams;
  std::unordered_map<std::string, std::vector<size_t>> rows_of;
  std::vector<size_t> filtered;
  for (size_t k = 0; k < matches.size(); ++k) {
    const RowRef r = matches.row(k);
    if (stext(r, "competition_id") != competition_id || !senior(r) || !join_ok(r)) continue;
    filtered.push_back(k);
    const std::string t = stext(r, "team_id");
    auto& v = rows_of[t];
    if (v.empty()) match_teams.push_back(t);
    v.push_back(k);
  }
  // Points and xG difference per match of every team, for the relevance pairs.
  std::unordered_map<std::string, double> points, xg_diff;
  for (const auto& t : match_teams) {
    double ps = 0, xs = 0;
    // Separate counters, so a match without xG still counts towards points and the other way
    // round. Two wins and a draw give 7 / 3 = 2.33 points per match.
    size_t pn = 0, xn = 0;
    for (size_t k : rows_of[t]) {
      const RowRef r = matches.row(k);
      const auto gf = fnum(r, "goals_for"), ga = fnum(r, "goals_against");
      if (gf && ga) ps += *gf > *ga ? 3 : (*gf == *ga ? 1 : 0), ++pn;
      const auto xf = fnum(r, "xg_for"), xa = fnum(r, "xg_against");
      if (xf && xa) xs += *xf - *xa, ++xn;
    }
    if (pn) points[t] = ps / static_cast<double>(pn);
    if (xn) xg_diff[t] = xs / static_cast<double>(xn);
  }
  // Reputation order of the competition's teams.
  std::vector<std::pair<double, std::string>> reputations;
  for (const auto& t : season_teams) {
    const size_t k = season_of[t];
    auto rep = seasons.reputation(k);
    // club_reputation is used only when the row has no reputation column at all, not when that
    // column is merely blank.
    if (!rep && !seasons.row(k).has("reputation")) rep = fnum(seasons.row(k), "club_reputation");
    if (rep && std::isfinite(*rep)) reputations.emplace_back(*rep, t);
  }
  // Highest reputation first; equal ones are ordered by team id so that the expected percentile
  // does not depend on input order.
  std::sort(reputations.begin(), reputations.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });

  // One generator serves all metrics in turn. Adding, removing or reordering a tested metric, or
  // changing its sample size, therefore shifts the draws of the metrics after it. A negative seed
  // is replaced by its absolute value, as Python does for integers.
  PyRandom rng(static_cast<uint64_t>(o.seed < 0 ? -o.seed : o.seed));
  const auto R = static_cast<size_t>(std::max<int64_t>(o.resamples, 0));
  const std::vector<Spec> specs = metric_specs(seasons, season_rows);
  const auto own_rows = rows_of.count(team_id) ? rows_of[team_id] : std::vector<size_t>{};

  std::vector<Json> findings;
  // Holds the unrounded inputs for the final classification. sides and findings are filled
  // together, so the same index refers to the same metric in both.
  struct Side {
    bool tested = false;
    double p = 1;
    std::optional<double> z, rho, adverse_pct;
    bool stable = false;
  };
  std::vector<Side> sides;
  for (const Spec& spec : specs) {
    const std::string& m = spec.field;
    // Pool: season values first, then match means of teams without one.
    std::vector<PoolEntry> pool;
    std::unordered_set<std::string> in_pool;
    for (const auto& t : season_teams) {
      const RowRef r = seasons.row(season_of[t]);
      std::optional<double> v;
      // Computed from the two per-match season columns instead of read from a column of its own;
      // both must be present.
      if (m == "goals_minus_xg") {
        const auto g = fnum(r, "goals_for_per_match"), x = fnum(r, "expected_goals_per_match");
        if (g && x) v = *g - *x;
      } else {
        v = fnum(r, m);
      }
      if (!v) continue;
      const std::string s = season_status(r, m);
      // A team whose season value is not eligible is left out at this stage but can still enter
      // the pool through its match mean.
      if (!stat_eligible(s)) continue;
      pool.push_back({t, *v, s});
      in_pool.insert(t);
    }
    // Collected even for teams already in the pool, because the bootstrap resamples the tested
    // team's match observations whatever the source of its pool value.
    std::unordered_map<std::string, std::vector<Obs>> eligible_obs;
    for (const auto& t : match_teams) {
      auto& list = eligible_obs[t];
      for (size_t k : rows_of[t]) {
        Obs ob = reader.observe(k, m);
        if (ob.v && stat_eligible(ob.status)) list.push_back(std::move(ob));
      }
      if (in_pool.count(t) || list.size() < kMinMatchObs) continue;
      double s = 0;
      bool derived = false;
      for (const auto& ob : list) s += *ob.v, derived = derived || ob.status == "derived";
      // One derived observation marks the whole mean as derived; otherwise the first observation's
      // status stands for all.
      pool.push_back({t, s / static_cast<double>(list.size()), derived ? "derived" : list.front().status});
      in_pool.insert(t);
    }
    std::vector<double> values;
    // Points into pool, which must not grow from here on, as a reallocation would leave the
    // pointer dangling.
    const PoolEntry* own = nullptr;
    for (const auto& e : pool) {
      values.push_back(e.value);
      if (e.team == team_id) own = &e;
    }
    const std::optional<double> value = own ? std::optional<double>(own->value) : std::nullopt;
    std::optional<double> percentile, z;
    if (value) percentile = _midrank_pct(*value, values);
    if (value && values.size() >= 2) {
      const double mu = mean_of(values);
      double var = 0;
      for (double x : values) var += (x - mu) * (x - mu);
      // Divides by the full count, treating the pool as the whole league and not a sample. If all
      // teams have the same value, sd is 0 and z stays null.
      const double sd = std::sqrt(var / static_cast<double>(values.size()));
      if (sd > 0) z = (*value - mu) / sd;
    }
    const std::string status = own ? own->status : spec.status;
    Json f = Json::object();
    f["id"] = m;
    f["metric"] = m;
    f["value"] = num_json(value);
    f["status"] = status;
    f["evidence_class"] = status;
    f["source"] = own && !stat_eligible(spec.status) ? "team_match_stats.csv" : std::string(kSource);
    f["direction"] = spec.direction;
    // From here to reliability these are the values an untested metric keeps; the test and the
    // final pass overwrite them.
    f["tested"] = false;
    f["classification"] = "not_significant";
    f["n_league_teams"] = pool.size();
    f["n_matches"] = own_rows.size();
    f["league_median"] = num_json(median(values));
    f["percentile"] = num_json(percentile);
    f["z"] = num_json(z);
    f["confidence_interval_95"] = nullptr;
    f["p_value"] = nullptr;
    f["q_value"] = nullptr;
    f["reliability"] = nullptr;
    Side side;
    side.z = z;
    // Turned so that a high number is favourable for either direction: percentile 20 in a
    // lower_is_better metric becomes 80.
    if (percentile) side.adverse_pct = spec.direction == "higher_is_better" ? *percentile : 100 - *percentile;

    std::vector<double> samples;
    if (auto it = eligible_obs.find(team_id); it != eligible_obs.end())
      for (const auto& ob : it->second) samples.push_back(*ob.v);
    // An empty reason means the metric is tested. A set one skips the bootstrap and is written to
    // the output.
    std::optional<std::string> reason;
    if (pool.empty()) reason = std::string(kExcluded);
    else if (!value || pool.size() < kMinPool || samples.size() < kMinSamples) reason = std::string(kInsufficient);

    std::optional<double> rho, rho_p, rho_x, rho_x_p;
    {
      // Two separate pairs of lists, since a team may have points but no xG difference. The
      // correlations are computed for untested metrics too.
      std::vector<double> a, b, c, d;
      for (const auto& e : pool) {
        if (auto p = points.find(e.team); p != points.end()) a.push_back(e.value), b.push_back(p->second);
        if (auto x = xg_diff.find(e.team); x != xg_diff.end()) c.push_back(e.value), d.push_back(x->second);
      }
      if (a.size() >= 3) rho = _corr(_rank(a), _rank(b)), rho_p = _spearman_p(rho, a.size());
      if (c.size() >= 3) rho_x = _corr(_rank(c), _rank(d)), rho_x_p = _spearman_p(rho_x, c.size());
    }

    if (!reason) {
      const size_t n = samples.size();
      const double dn = static_cast<double>(n);
      std::vector<double> means(R);
      // Resampled means of the unshifted observations, used for the 95% interval. All these draws
      // come before those of the null below; interleaving the two loops would change every result
      // for a given seed.
      for (size_t i = 0; i < R; ++i) {
        double s = 0;
        for (size_t j = 0; j < n; ++j) s += samples[rng.randbelow(n)];
        means[i] = s / dn;
      }
      const auto lo = _pct(means, 2.5), hi = _pct(std::move(means), 97.5);
      const double centre = mean_of(values), observed = mean_of(samples);
      std::vector<double> shifted(n);
      // Moves the observations so that their mean equals the league mean while their spread stays:
      // {1, 2, 3} with a centre of 1.5 becomes {0.5, 1.5, 2.5}. That is the null the observed mean
      // is tested against.
      for (size_t j = 0; j < n; ++j) shifted[j] = samples[j] - observed + centre;
      const double distance = std::abs(observed - centre);
      size_t extreme = 0;
      for (size_t i = 0; i < R; ++i) {
        double s = 0;
        for (size_t j = 0; j < n; ++j) s += shifted[rng.randbelow(n)];
        // Two-sided: a resampled mean counts if it lies at least as far from the centre as the
        // observed one, on either side.
        if (std::abs(s / dn - centre) >= distance) ++extreme;
      }
      // Adding one above and below keeps p above zero. With 999 resamples and no extreme mean, p
      // is 1 / 1000 = 0.001.
      const double p = (1 + static_cast<double>(extreme)) / (static_cast<double>(R) + 1);
      // Expected percentile from the reputation order of the pool's teams.
      std::optional<double> expected, gap;
      if (values.size() >= 2) {
        // pos counts only teams that are in this metric's pool; r is the tested team's place among
        // them and stays 0 if it has no reputation, leaving the expectation null.
        size_t r = 0, pos = 0;
        for (const auto& [rep, t] : reputations) {
          if (!in_pool.count(t)) continue;
          ++pos;
          if (t == team_id) r = pos;
        }
        if (r) {
          const double P = static_cast<double>(values.size());
          // Spreads the places evenly from 100 down to 0: in a pool of 20, place 1 gives 100,
          // place 5 gives 100 * 15 / 19 = 78.9 and place 20 gives 0.
          const double good = 100 * (P - static_cast<double>(r)) / (P - 1);
          expected = spec.direction == "higher_is_better" ? good : 100 - good;
          // Both terms are on the raw percentile scale, so for a lower_is_better metric a negative
          // gap is the favourable one.
          gap = *percentile - *expected;
        }
      }
      Json rel;
      // An entry supplied by the caller for this metric replaces the calculation below. Neither
      // route touches rng, so the draws are the same in both cases.
      if (const Json* shared = o.shared_reliability ? jfind(*o.shared_reliability, m) : nullptr) {
        rel = *shared;
      } else {
        RecordedObservations::PerMetric per;
        for (const auto& t : match_teams) {
          RecordedObservations::Obs list;
          for (size_t k : rows_of[t]) {
            const Obs ob = reader.observe(k, m);
            if (ob.v && stat_eligible(ob.status)) list.emplace_back(date_key(matches.row(k)), *ob.v);
          }
          if (list.empty()) continue;
          const std::string key = team_key(competition_id, t);
          per.order.push_back(key);
          per.by_team[key] = std::move(list);
        }
        rel = _split_half_reliability(per, o.reliability_min_teams);
      }
      const auto rv = _number(jget(rel, "value"));
      // stable, reliability_details, expected_percentile and expectation_adjusted_gap are added
      // only here, so readers of an untested finding must expect those keys to be absent.
      f["tested"] = true;
      f["confidence_interval_95"] = Json::array({num_json(lo), num_json(hi)});
      f["p_value"] = p;
      f["reliability"] = num_json(rv);
      f["reliability_details"] = rel;
      f["stable"] = rv && *rv >= o.reliability_min;
      f["expected_percentile"] = num_json(expected);
      f["expectation_adjusted_gap"] = num_json(gap);
      side.tested = true;
      side.p = p;
      side.stable = rv && *rv >= o.reliability_min;
    }
    f["rho_points"] = num_json(rho);
    f["rho_points_p"] = num_json(rho_p);
    f["rho_xg_difference"] = num_json(rho_x);
    f["rho_xg_difference_p"] = num_json(rho_x_p);
    f["reason"] = reason ? Json(*reason) : Json(nullptr);
    side.rho = rho;
    findings.push_back(std::move(f));
    sides.push_back(side);
  }

  // False-discovery control and classification over the tested findings.
  std::vector<size_t> tested;
  std::vector<double> ps;
  for (size_t i = 0; i < sides.size(); ++i)
    if (sides[i].tested) tested.push_back(i), ps.push_back(sides[i].p);
  // Only tested metrics count towards the number of comparisons, so skipped ones do not raise the
  // q-values.
  const std::vector<double> qs = _bh(ps);
  for (size_t j = 0; j < tested.size(); ++j) {
    const size_t i = tested[j];
    Json& f = findings[i];
    f["q_value"] = qs[j];
    std::string cls = "NEUTRAL";
    // Always set for a tested metric, because testing requires a pool value and that value yields
    // the percentile.
    const double a = *sides[i].adverse_pct;
    // With a classification percentile of 25, 75 and above is a strength and 25 and below a
    // weakness.
    if (a >= 100 - o.classification_percentile) cls = "STRENGTH";
    else if (a <= o.classification_percentile) cls = "WEAKNESS";
    // Overrides the label from the percentile: a q-value above the limit or a reliability that is
    // missing or too low makes any position not significant.
    if (qs[j] > o.fdr_q || !sides[i].stable) cls = "not_significant";
    f["classification"] = cls;
  }
  std::vector<size_t> top = tested;
  // Distance from the league times relevance to points: z = -2 and rho = 0.6 give 1.2. A missing z
  // or rho gives 0 and sinks the metric to the end.
  auto strength = [&](size_t i) {
    return (sides[i].z ? std::abs(*sides[i].z) : 0.0) * (sides[i].rho ? std::abs(*sides[i].rho) : 0.0);
  };
  // Ties keep the order of the metrics. The list is drawn from all tested metrics, including those
  // classified as not_significant.
  std::stable_sort(top.begin(), top.end(), [&](size_t a, size_t b) { return strength(a) > strength(b); });
  if (top.size() > 5) top.resize(5);
  Json top_findings = Json::array();
  // Copies the findings, so this must come after q-value and classification are written and before
  // findings is moved into the output.
  for (size_t i : top) top_findings.push_back(findings[i]);

  // Taken from the season file's points totals, independently of the match-based averages used for
  // the correlations. Rows with no matches played are skipped to avoid dividing by zero.
  Json ppm = Json::array();
  for (size_t k : season_rows) {
    const RowRef r = seasons.row(k);
    auto pts = fnum(r, "points");
    if (!pts) pts = fnum(r, "points_total");
    const auto mp = fnum(r, "matches_played");
    if (pts && mp && *mp != 0) ppm.push_back(Json{{"team_id", stext(r, "team_id")}, {"points_per_match", *pts / *mp}});
  }

  Json out = Json::object();
  out["status"] = tested.empty() ? "insufficient_data" : "available";
  out["competition_id"] = competition_id;
  out["team_id"] = team_id;
  out["bootstrap"] = Json{{"resamples", o.resamples}, {"seed", o.seed}};
  out["fdr_q"] = o.fdr_q;
  out["classification_percentile"] = o.classification_percentile;
  out["findings"] = Json(std::move(findings));
  out["top_findings"] = std::move(top_findings);
  out["team_points_per_match"] = std::move(ppm);
  return out;
}

}  // namespace fmk::diagnosis
