/*
 * Puts a season's results in context: luck against expected points, trends, home/away and
 * opponent-tier splits, whole-team proxy ratios and build-up routes by position. The `attach_`
 * functions write their results into the diagnosis; the other calculations return JSON records
 * that can be used alone. Rates from few matches are pulled toward a league rate with a weight k,
 * estimated from the league's match rows where they allow it and taken from the configuration
 * otherwise. Missing input travels as an empty optional and ends as null with a status, so it is
 * not confused with zero. Match rows are expected oldest first, since trends read the end of the
 * list.
 */
#include "fm_kestry/diagnosis/context_layers.hpp"

#include <algorithm>
#include <cmath>

#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"
#include "fm_kestry/diagnosis/vantor_gate.hpp"

namespace fmk::diagnosis {

namespace {

// A missing key and a value that _number cannot read give the same empty result, so callers need
// one test for both.
std::optional<double> num(const Json& row, const char* key) {
  const Json* v = jfind(row, key);
  return v ? _number(*v) : std::nullopt;
}

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// Missing, null and empty text count alike as no value. A numeric 0 is not blank, which matters
// where blanks are filled from another row.
bool blank(const Json* v) { return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty()); }

// The choice rests on whether the key exists, not on its value: a row with `xg_for` set to null
// gives no value even if `xg` holds a number.
std::optional<double> xg_of(const Json& row) { return jfind(row, "xg_for") ? num(row, "xg_for") : num(row, "xg"); }

// The rows of one competition. The callers' rows are nearly always that competition's already: then
// they are taken as they are, as copying a few hundred wide rows costs more than the rates made of them.
const std::vector<Json>& competition_only(const std::vector<Json>& rows, const std::string& competition,
                                          std::vector<Json>& store) {
  auto own = [&](const Json& r) { return value_text(jget(r, "competition_id")) == competition; };
  // The result refers either to `rows` or to `store`, so both must outlive it. An empty input
  // passes this test and is returned as it is.
  if (std::all_of(rows.begin(), rows.end(), own)) return rows;
  for (const auto& r : rows)
    if (own(r)) store.push_back(r);
  return store;
}

// Compares points won with expected points over the matches that have both. `outcomes[i]` must
// belong to `matches[i]`; calculate_luck builds the two lists in step.
Json points_summary(const std::vector<Json>& outcomes, const std::vector<Json>& matches, const char* xpts_key,
                    const char* sq_key) {
  int64_t n = 0;
  double points = 0, xpts = 0, variance = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const auto p = num(matches[i], "points");
    const auto x = _number(jget(outcomes[i], xpts_key));
    if (!p || !x) continue;
    ++n;
    points += *p;
    xpts += *x;
    // One match's variance is E[points²] - xpts², and the sum treats matches as independent. With
    // a win at 0.5 and a draw at 0.25, xpts is 1.75 and E[points²] 4.75, so the variance is
    // 1.6875; a win then gives z = 1.25 / 1.299, about 0.96. The floor at 0 absorbs rounding. The
    // dereference relies on poisson_outcomes setting both values or neither.
    variance += std::max(0.0, *_number(jget(outcomes[i], sq_key)) - *x * *x);
  }
  if (n == 0)
    return Json{{"matches", 0}, {"points_minus_xpts", nullptr}, {"z", nullptr}, {"xpts_total", nullptr}, {"status", "unavailable"}};
  const double diff = points - xpts;
  return Json{{"matches", n},
              {"points", points},
              {"xpts_total", xpts},
              {"points_minus_xpts", diff},
              {"variance", variance},
              {"z", variance > 0 ? Json(diff / std::sqrt(variance)) : Json(nullptr)},
              {"status", "available"},
              {"evidence_class", "MODELLED"},
              {"label", MODEL_LABEL}};
}

Json caveat_for(const Json& percentile_value, double caveat_percentile) {
  const auto p = _number(percentile_value);
  // No percentile means no caveat; a percentile equal to the threshold does get one.
  if (!p || *p < caveat_percentile) return nullptr;
  return Json{{"text", "Score effects may influence observed process metrics; this is an agent inference."},
              {"evidence_class", "AGENT_INFERENCE"},
              {"registry_id", "VT-010"}};
}

// Points from the score: 3, 1 or 0. Each goal number falls back to its `_raw` field on its own, so
// one side may come from the plain field and the other from the raw one.
std::optional<double> result_points(const Json& row) {
  auto goals = [&](const char* key, const char* raw) {
    auto v = num(row, key);
    return v ? v : num(row, raw);
  };
  const auto f = goals("goals_for", "goals_for_raw"), a = goals("goals_against", "goals_against_raw");
  if (!f || !a) return std::nullopt;
  return *f > *a ? 3.0 : *f == *a ? 1.0 : 0.0;
}

// A row counts towards PDO with both goal numbers and both shot-on-target counts above 0.
bool pdo_valid(const Json& r) {
  // Goals are tested for presence, so a goalless match still counts. The shot counts are
  // denominators and must be above 0.
  const auto s = num(r, "shots_on_target"), sa = num(r, "shots_on_target_against");
  return num(r, "goals_for") && num(r, "goals_against") && s && sa && *s > 0 && *sa > 0;
}

// Season totals: `g` goals scored from `s` own shots on target, `ga` goals conceded from `sa`
// shots on target faced, and `used`, the rows that went in.
struct PdoSums {
  double g = 0, s = 0, ga = 0, sa = 0;
  int64_t used = 0;
};

// Adds up totals before any ratio is taken, so a match with few shots on target weighs little. A
// row that fails pdo_valid is left out of all four sums, which keeps goals and shots from the same
// matches.
PdoSums pdo_sums(const std::vector<Json>& rows) {
  PdoSums t;
  for (const auto& r : rows) {
    if (!pdo_valid(r)) continue;
    t.g += *num(r, "goals_for");
    t.s += *num(r, "shots_on_target");
    t.ga += *num(r, "goals_against");
    t.sa += *num(r, "shots_on_target_against");
    ++t.used;
  }
  return t;
}

// One value per thread: a reading must be taken on the thread that noted it.
thread_local double context_seconds = 0;

}  // namespace

double last_context_seconds() { return context_seconds; }
void note_context_seconds(double seconds) { context_seconds = seconds; }

// Win, draw and loss probabilities from two independent Poisson goal counts, each cut off at
// max_goals. A missing or negative xG on either side gives an unavailable record with null values.
Json poisson_outcomes(const Json& xg_for, const Json& xg_against, int max_goals) {
  const auto l = _number(xg_for), m = _number(xg_against);
  if (!l || !m || *l < 0 || *m < 0)
    return Json{{"p_win", nullptr}, {"p_draw", nullptr}, {"p_loss", nullptr}, {"xpts", nullptr}, {"e_points_squared", nullptr},
                {"status", "unavailable"}, {"reason", "Both non-negative xG values are required."}};
  // Probability of 0 to max_goals goals. Each term comes from the one before, P(k) = P(k-1) * rate
  // / k, so no factorial or large power is formed. Rate 2 gives 0.1353, 0.2707, 0.2707 and so on.
  auto terms = [&](double rate) {
    std::vector<double> t{std::exp(-rate)};
    for (int k = 1; k <= max_goals; ++k) t.push_back(t.back() * rate / k);
    return t;
  };
  const auto a = terms(*l), b = terms(*m);
  double win = 0, draw = 0, loss = 0, ma = 0, mb = 0;
  for (double x : a) ma += x;
  for (double x : b) mb += x;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) (i > j ? win : i == j ? draw : loss) += a[i] * b[j];
  // The cut-off loses some probability, so the three sums are divided by what is left and add up
  // to 1 again. With both rates 1 and max_goals 1 every term is 0.3679 and the mass 0.5413: win
  // 0.25, draw 0.5, loss 0.25, xpts 1.25.
  const double mass = ma * mb;
  win /= mass, draw /= mass, loss /= mass;
  // The second moment uses 3² = 9 for a win and 1 for a draw. points_summary needs it for the
  // variance: in the 0.25 / 0.5 case it is 2.75, and 2.75 - 1.25² = 1.1875.
  return Json{{"p_win", win}, {"p_draw", draw}, {"p_loss", loss}, {"xpts", 3 * win + draw},
              {"e_points_squared", 9 * win + draw}, {"status", "available"}, {"max_goals", max_goals}};
}

// Models each match twice, with xG and with non-penalty xG, both against the same xG conceded, and
// sums each version over the season. The percentile is not computed here; it is passed through and
// decides the caveat.
Json calculate_luck(const std::vector<Json>& given, int max_goals, const Json& points_percentile, double caveat_percentile) {
  // An implausible record counts as no match: its values are emptied before any pairing.
  const std::vector<Json> matches = guard_rows(given, nullptr, true);
  std::vector<Json> xg, npxg;
  Json records = Json::array();
  // `xg`, `npxg` and `matches` grow or stay in the same order, since points_summary pairs them by
  // index. A match without usable xG still gets its entry.
  for (const auto& row : matches) {
    xg.push_back(poisson_outcomes(opt(xg_of(row)), opt(num(row, "xg_against")), max_goals));
    npxg.push_back(poisson_outcomes(opt(num(row, "npxg")), opt(num(row, "xg_against")), max_goals));
    Json rec{{"date", jget(row, "date")}, {"match_key", jget(row, "match_key")}};
    for (const auto& [k, v] : xg.back().items()) rec[k] = v;
    // Which side's xG the save lacks, so that a reader is told exactly what is missing.
    if (xg.back()["status"] != "available") {
      Json missing = Json::array();
      // The same test as in poisson_outcomes, so an unavailable record names at least one side; a
      // negative value counts as missing.
      if (const auto v = xg_of(row); !v || *v < 0) missing.push_back("xg_for");
      if (const auto v = num(row, "xg_against"); !v || *v < 0) missing.push_back("xg_against");
      rec["missing"] = std::move(missing);
    }
    rec["npxg_p_win"] = npxg.back()["p_win"];
    rec["npxg_p_draw"] = npxg.back()["p_draw"];
    rec["npxg_xpts"] = npxg.back()["xpts"];
    rec["npxg_e_points_squared"] = npxg.back()["e_points_squared"];
    rec["evidence_class"] = "MODELLED";
    rec["label"] = MODEL_LABEL;
    records.push_back(std::move(rec));
  }
  return Json{{"matches", std::move(records)},
              {"season", points_summary(xg, matches, "xpts", "e_points_squared")},
              {"npxg_variant", points_summary(npxg, matches, "xpts", "e_points_squared")},
              {"points_per_match_percentile", points_percentile},
              {"score_effects_caveat", caveat_for(points_percentile, caveat_percentile)}};
}

// Share of the pool at or below the value, so ties count in its favour. In the pool 1, 2, 3, 4 the
// value 3 gives 75. A value that is itself in the pool cannot get 0; a missing value or an empty
// pool gives null.
Json percentile(const Json& value, const std::vector<double>& pool) {
  const auto v = _number(value);
  if (!v || pool.empty()) return nullptr;
  const auto at_or_below = std::count_if(pool.begin(), pool.end(), [&](double x) { return x <= *v; });
  return 100.0 * static_cast<double>(at_or_below) / static_cast<double>(pool.size());
}

Json calculate_pdo(const Json& goals, const Json& sot, const Json& goals_against, const Json& sot_against,
                   const std::vector<double>& pool, double scale) {
  const auto g = _number(goals), s = _number(sot), ga = _number(goals_against), sa = _number(sot_against);
  if (!g || !ga || !s || !sa || *s <= 0 || *sa <= 0)
    return Json{{"value", nullptr}, {"pool_percentile", nullptr}, {"status", "unavailable"}, {"evidence_class", "MODELLED"},
                {"label", MODEL_LABEL}, {"reason", "Goals and positive shots-on-target denominators for both teams are required."}};
  // Own conversion plus the share of shots faced that were not conceded. With 10 goals from 40
  // shots on target, 8 conceded from 40 and scale 100, the value is 100 * (0.25 + 1 - 0.2) = 105.
  // An empty pool makes the status unavailable but keeps the value, which attach_luck_context uses
  // to build the pool itself.
  const double value = scale * (*g / *s + 1 - *ga / *sa);
  return Json{{"value", value}, {"pool_percentile", percentile(value, pool)},
              {"status", pool.empty() ? "unavailable" : "available"}, {"evidence_class", "MODELLED"}, {"label", MODEL_LABEL},
              {"reason", pool.empty() ? Json("No comparable PDO pool is available.") : Json(nullptr)}};
}

// Compares the mean of the last w values with the season mean for four fields. Rows without a
// value are skipped first, so a window covers the last w known values, which may reach back more
// than w matches.
Json trend_flags(const std::vector<Json>& matches, const std::vector<int>& windows, double multiplier, int minimum_matches) {
  Json out = Json::object();
  for (const char* field : {"xg_for", "xg_against", "shots", "shots_against"}) {
    std::vector<double> values;
    for (const auto& row : matches)
      if (const auto v = std::string_view(field) == "xg_for" ? xg_of(row) : num(row, field)) values.push_back(*v);
    const auto n = static_cast<int64_t>(values.size());
    std::optional<double> season, se;
    if (n > 0) {
      double s = 0;
      for (double v : values) s += v;
      season = s / static_cast<double>(n);
      // The standard error takes the variance to equal the mean, as for a Poisson count. A season
      // mean of 1.6 over 16 values gives sqrt(0.1) = 0.316, so with a multiplier of 2 a window
      // must differ by more than 0.632 to be flagged. A negative mean gets no error, as it has no
      // square root.
      if (n >= minimum_matches && *season >= 0) se = std::sqrt(*season / static_cast<double>(n));
    }
    Json ws = Json::object();
    for (int w : windows) {
      std::optional<double> wmean, delta;
      int64_t wn = 0;
      // A window longer than the known values, or not positive, keeps n at 0 and null figures. Its
      // drift is then null, which says "not judged" and not "no drift".
      if (w > 0 && n >= w) {
        double s = 0;
        for (auto i = n - w; i < n; ++i) s += values[static_cast<size_t>(i)];
        wn = w;
        wmean = s / w;
        delta = *wmean - *season;
      }
      ws[std::to_string(w)] = Json{{"n", wn}, {"mean", opt(wmean)}, {"delta", opt(delta)}, {"standard_error", opt(se)},
                                   {"drift", delta && se ? Json(std::abs(*delta) > multiplier * *se) : Json(nullptr)}};
    }
    out[field] = Json{{"season_mean", opt(season)}, {"status", se ? "available" : "insufficient data"}, {"windows", std::move(ws)}};
  }
  return out;
}

// Joins each window row with its counterpart among the gate rows. The result has one row per
// window row in the same order, whether or not a counterpart was found.
std::vector<Json> season_match_rows(const std::vector<Json>& window, const std::vector<Json>& gate_matches) {
  static const char* fill[] = {"xg_for", "xg_against", "npxg", "shots", "shots_against", "passes_attempted",
                               "progressive_passes", "pressures_attempted", "shots_on_target", "shots_on_target_against"};
  std::vector<Json> out;
  for (const auto& w : window) {
    // The match key decides first; the date is tried when the key is empty or finds nothing. The
    // first hit wins. `partner` points into gate_matches, which is not changed here.
    const Json* partner = nullptr;
    const std::string key = value_text(jget(w, "match_key"));
    for (const auto& g : gate_matches)
      if (!key.empty() && !blank(jfind(g, "match_key")) && value_text(jget(g, "match_key")) == key) { partner = &g; break; }
    if (!partner) {
      const std::string date = value_text(jget(w, "date"));
      for (const auto& g : gate_matches)
        if (value_text(jget(g, "date")) == date) { partner = &g; break; }
    }
    // Starts from the counterpart and lets every window field overwrite it, nulls included. That
    // can blank out a good counterpart value, which the next step restores for the listed fields.
    Json row = partner ? *partner : Json::object();
    for (const auto& [k, v] : w.items()) row[k] = v;
    if (partner)
      for (const char* f : fill) {
        // A field the window marks implausible stays blank: filling it from the counterpart would
        // bring back a value that was deliberately emptied.
        const std::string status = std::string(f) + "_status";
        if (blank(jfind(w, f)) && jstr_or(w, status.c_str(), "") != "implausible" && !blank(jfind(*partner, f)))
          row[f] = (*partner)[f];
      }
    // Points come from `points`, then `points_raw`, then the score; without both goal numbers they
    // end as null.
    if (blank(jfind(row, "points"))) {
      if (!blank(jfind(row, "points_raw"))) row["points"] = row["points_raw"];
      else row["points"] = opt(result_points(row));
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Writes `luck` and `trend`. The peer rows serve twice, as the pool for PDO and as the pool for
// points per match. The configuration keys must be present, because reading a const object cannot
// supply a default.
void attach_luck_context(Json& d, const std::vector<Json>& season_rows, const std::map<std::string, std::vector<Json>>& peers,
                         const Json& config) {
  const int max_goals = config["poisson_max_goals"].get<int>();
  const double caveat = config["score_effects_caveat_percentile"].get<double>();
  const double scale = config["pdo_scale"].get<double>();

  Json diag_pct = nullptr;
  if (const Json* m = jfind(jget(d, "metrics"), "points_per_match")) diag_pct = jget(*m, "league_percentile");
  // The percentile from the diagnosis metrics is a starting value here; it and the caveat are both
  // replaced once the peers' pool is known.
  Json luck = calculate_luck(season_rows, max_goals, diag_pct, caveat);

  std::vector<double> pdo_pool, ppm_pool;
  for (const auto& [team, rows] : peers) {
    const PdoSums t = pdo_sums(rows);
    if (t.used > 0) {
      // Called with an empty pool on purpose: the pool is still being built, and the value alone
      // is read.
      const Json p = calculate_pdo(t.g, t.s, t.ga, t.sa, {}, scale);
      if (const auto v = _number(p["value"])) pdo_pool.push_back(*v);
    }
    double pts = 0;
    int64_t n = 0;
    for (const auto& r : rows)
      if (const auto p = result_points(r)) pts += *p, ++n;
    if (n > 0) ppm_pool.push_back(pts / static_cast<double>(n));
  }

  const PdoSums own = pdo_sums(season_rows);
  // With no usable row the sums are all 0, so nulls are passed and the unavailable record with its
  // reason comes back.
  Json pdo = own.used > 0 ? calculate_pdo(own.g, own.s, own.ga, own.sa, pdo_pool, scale)
                          : calculate_pdo(nullptr, nullptr, nullptr, nullptr, pdo_pool, scale);
  const auto excluded = static_cast<int64_t>(season_rows.size()) - own.used;
  pdo["matches_used"] = own.used;
  pdo["matches_excluded"] = excluded;
  pdo["exclusion_reason"] = excluded > 0 ? Json("At least one required match value was unavailable or implausible.") : Json(nullptr);
  luck["pdo"] = std::move(pdo);

  // The managed team's own league points per match, placed among every peer's.
  const std::string team = value_text(jget(jget(d, "team_season_context"), "team_id"));
  // The team's figure comes from its peer rows, by the same score-based points as the others, so
  // it is compared like with like. If the team is not among the peers, the percentile and the
  // caveat both become null.
  Json own_ppm = nullptr;
  if (const auto it = peers.find(team); it != peers.end()) {
    double pts = 0;
    int64_t n = 0;
    for (const auto& r : it->second)
      if (const auto p = result_points(r)) pts += *p, ++n;
    if (n > 0) own_ppm = pts / static_cast<double>(n);
  }
  luck["points_per_match_percentile"] = percentile(own_ppm, ppm_pool);
  luck["score_effects_caveat"] = caveat_for(luck["points_per_match_percentile"], caveat);
  d["luck"] = std::move(luck);

  std::vector<int> windows;
  for (const auto& w : config["trend_windows"]) windows.push_back(w.get<int>());
  d["trend"] = trend_flags(season_rows, windows, config["trend_se_multiplier"].get<double>(),
                           config["trend_minimum_matches"].get<int>());
}

namespace {

// Mean over the rows that have the value; the others count in neither the sum nor the divisor. No
// value at all gives an empty result, not 0.
std::optional<double> mean_of(const std::vector<Json>& rows, const char* field, bool xg_fallback = false) {
  double s = 0;
  int64_t n = 0;
  for (const auto& r : rows)
    if (const auto v = xg_fallback ? xg_of(r) : num(r, field)) s += *v, ++n;
  return n ? std::optional<double>(s / static_cast<double>(n)) : std::nullopt;
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 4, 9 gives 3.
std::optional<double> median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Divides by n - 1, so at least two values are needed.
std::optional<double> sample_variance(const std::vector<double>& v) {
  if (v.size() < 2) return std::nullopt;
  double m = 0;
  for (double x : v) m += x;
  m /= static_cast<double>(v.size());
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return s / static_cast<double>(v.size() - 1);
}

// The id comes before the name. Rows with neither share the key "unknown" and are handled as one
// team.
std::string team_of(const Json& r) {
  if (!blank(jfind(r, "team_id"))) return value_text(r["team_id"]);
  if (!blank(jfind(r, "team"))) return value_text(r["team"]);
  return "unknown";
}

// The four match rates shrunk toward the league: name and source field.
constexpr std::pair<const char*, const char*> FOUR_RATES[] = {
    {"xg_for", "xg_for"}, {"xg_against", "xg_against"}, {"shots_for", "shots"}, {"shots_against", "shots_against"}};

}  // namespace

Json estimate_rate_shrinkage_k(const std::vector<Json>& rows, const std::string& field, double fallback,
                               const std::vector<std::string>* eligible);

namespace {

// One prior per rate, stored under the names that shrunk_rates looks up. `k` is the fallback for a
// rate whose own weight cannot be estimated.
Json rate_priors(const std::vector<Json>& rows, double k, const std::vector<std::string>* eligible) {
  Json priors = Json::object();
  for (const auto& [name, field] : FOUR_RATES) priors[name] = estimate_rate_shrinkage_k(rows, field, k, eligible);
  return priors;
}

// `observed` must follow the order of FOUR_RATES, since values and names are matched by index. The
// whole prior is passed on as well, so each rate carries the diagnostics of its k.
Json shrunk_rates(const std::optional<double> (&observed)[4], size_t matches, const Json& priors, const Json& league_rates) {
  Json shrunk = Json::object();
  for (size_t i = 0; i < 4; ++i) {
    const Json& prior = priors[FOUR_RATES[i].first];
    shrunk[FOUR_RATES[i].first] = shrink_rate(opt(observed[i]), jget(league_rates, FOUR_RATES[i].first), static_cast<int64_t>(matches),
                                              prior["k"].get<double>(), "matches", jstr_or(prior, "method", "configured"), prior);
  }
  return shrunk;
}

}  // namespace

// Weighted mean of the observed and the league rate, where k acts like k extra matches at the
// league rate. Observed 2.0 over 5 matches, league 1.2 and k = 10 give (10 + 12) / 15 = 1.467.
// With 0 matches and a positive k the result is the league rate.
Json shrink_rate(const Json& observed, const Json& league_rate, const Json& denominator, double k,
                 const std::string& denominator_unit, const std::string& k_method, const Json& k_diagnostics) {
  const auto o = _number(observed), l = _number(league_rate), n = _number(denominator);
  Json out;
  // Nothing to weigh (no matches and no prior) is no value: labelled unavailable, not a proxy.
  if (!o || !l || !n || *n < 0 || *n + k == 0) {
    out = Json{{"value", nullptr}, {"status", "unavailable"}, {"league_rate", opt(l)}, {"k", k}, {"denominator_unit", denominator_unit},
               {"k_unit", denominator_unit}, {"k_method", k_method}};
  } else {
    out = Json{{"value", (*n * *o + k * *l) / (*n + k)}, {"status", "proxy"}, {"observed_rate", *o},
               {"denominator", *n}, {"denominator_unit", denominator_unit}, {"league_rate", *l}, {"league_rate_unit", "per match"},
               {"k", k}, {"k_unit", denominator_unit}, {"k_method", k_method}};
  }
  // The diagnostics' status describes k, so it is renamed to keep the status of the rate itself.
  // Other keys are copied as they are and may overwrite earlier ones, `reason` among them; the
  // unavailable reason is therefore set after this loop.
  if (k_diagnostics.is_object())
    for (const auto& [key, v] : k_diagnostics.items()) out[key == "status" ? "k_status" : key] = v;
  if (out["status"] == "unavailable") {
    out["reason"] = "Observed rate, league rate, and a non-negative denominator are required.";
  } else {
    out["formula"] = "(denominator * observed + k * league rate) / (denominator + k)";
  }
  return out;
}

// Estimates k as the match-to-match variance within teams divided by the true variance between
// teams. Noisy matches raise k and pull harder to the league; real differences between teams lower
// it. Where this cannot be worked out, the record keeps `fallback` and says why.
Json estimate_rate_shrinkage_k(const std::vector<Json>& rows, const std::string& field, double fallback,
                               const std::vector<std::string>* eligible) {
  std::map<std::string, std::vector<double>> by_team;
  for (const auto& r : rows) {
    const std::string team = team_of(r);
    // A given list replaces the senior-slot test altogether; without one, the slot decides.
    if (eligible ? std::find(eligible->begin(), eligible->end(), team) == eligible->end() : !_senior_slot(jget(r, "team_slot"))) continue;
    // A row without a join status is accepted; a row with one must say "matched".
    const std::string join = jstr_or(r, "match_join_status", "");
    if (!join.empty() && join != "matched") continue;
    if (const auto v = num(r, field.c_str())) by_team[team].push_back(*v);
  }
  std::vector<double> variances, means;
  double counts = 0;
  for (const auto& [team, values] : by_team) {
    // One value has no variance, so such a team adds neither a variance nor a mean.
    if (values.size() < 2) continue;
    variances.push_back(*sample_variance(values));
    double m = 0;
    for (double x : values) m += x;
    means.push_back(m / static_cast<double>(values.size()));
    counts += static_cast<double>(values.size());
  }
  const auto n_teams = static_cast<int64_t>(means.size());
  std::optional<double> within, between;
  if (n_teams > 0) {
    double w = 0;
    for (double v : variances) w += v;
    within = w / static_cast<double>(n_teams);
    // Team means vary partly by chance, by about `within` divided by the average number of
    // matches, so that part is taken off. With within 1.0, 10 matches per team and a variance of
    // means of 0.3, between is 0.3 - 0.1 = 0.2 and k is 5. The floor at 0 leads to the fallback
    // below.
    if (const auto ob = sample_variance(means)) between = std::max(0.0, *ob - *within / (counts / static_cast<double>(n_teams)));
  }
  Json out{{"k", fallback}, {"status", "fallback"}, {"within", opt(within)}, {"between", opt(between)}, {"n_teams", n_teams},
           {"method", "configured_fallback"}, {"reason", nullptr}};
  if (n_teams < 3) {
    out["reason"] = "Fewer than three teams have at least two metric observations.";
  } else if (!between || !within || *between <= 0 || *within <= 0) {
    // This test also keeps the division below from having a zero divisor.
    out["reason"] = "Estimated between-team variance is not positive.";
  } else {
    out["k"] = *within / *between;
    out["status"] = "estimated";
    out["method"] = "team_match_variance_components";
  }
  return out;
}

// Turns each row into its own ratio and hands the ratios to the rate estimator. Rows without a
// positive denominator are dropped.
Json estimate_ratio_shrinkage_k(const std::vector<Json>& rows, const std::string& numerator, const std::string& denominator,
                                double fallback, const std::vector<std::string>* eligible) {
  std::vector<Json> ratios;
  for (const auto& r : rows) {
    const auto n = num(r, numerator.c_str()), d = num(r, denominator.c_str());
    if (!n || !d || *d <= 0) continue;
    // The identity and status columns go along because the estimator filters and groups by them.
    ratios.push_back(Json{{"team_id", jget(r, "team_id")}, {"team", jget(r, "team")}, {"team_slot", jget(r, "team_slot")},
                          {"match_join_status", jget(r, "match_join_status")}, {"ratio", *n / *d}});
  }
  // Returned here so that the reason names the missing columns instead of a lack of teams.
  if (ratios.empty())
    return Json{{"k", fallback}, {"status", "fallback"}, {"within", nullptr}, {"between", nullptr}, {"n_teams", 0},
                {"method", "configured_fallback"},
                {"reason", "Missing input: " + numerator + " and " + denominator + " with a positive denominator."}};
  return estimate_rate_shrinkage_k(ratios, "ratio", fallback, eligible);
}

// One league rate per name: the median over team values, so a team counts once however many
// matches it has and an extreme team shifts little.
Json league_match_rates(const std::vector<Json>& rows, const std::string& competition, const std::vector<Json>& season_rows) {
  // Both sides of a match share its competition, so guarding the competition's rows alone is enough.
  std::vector<Json> store;
  const std::vector<Json>& own = competition_only(rows, competition, store);
  std::map<std::string, std::vector<Json>> teams;
  for (auto& r : guard_rows(own)) teams[team_of(r)].push_back(std::move(r));
  Json out = Json::object();
  for (const auto& [name, field] : std::vector<std::pair<const char*, const char*>>{
           {"xg_for", "xg_for"}, {"xg_against", "xg_against"}, {"shots_for", "shots"}, {"shots_against", "shots_against"}}) {
    std::vector<double> team_means;
    // Season rows supply the two attacking rates. The two conceded rates have no season column
    // here, so they come from the match rows, as do the attacking ones when no season value
    // exists.
    const char* screen = std::string_view(name) == "xg_for" ? "expected_goals_per_match"
                         : std::string_view(name) == "shots_for" ? "shots_per_match" : nullptr;
    if (screen)
      for (const auto& r : season_rows)
        if (value_text(jget(r, "competition_id")) == competition)
          if (const auto v = num(r, screen)) team_means.push_back(*v);
    if (team_means.empty())
      for (const auto& [team, tr] : teams)
        if (const auto m = mean_of(tr, field)) team_means.push_back(*m);
    out[name] = opt(median(team_means));
  }
  return out;
}

// Splits the matches by venue and asks whether one side holds most of the gap to the league's
// median xG difference. Both tables are returned even when there is no finding.
Json split_context(const std::vector<Json>& matches, const Json& median_xgd, int min_matches, double shortfall_share, double k,
                   const Json& league_rates, const std::vector<Json>& league_rows, const std::vector<std::string>* league_team_ids) {
  std::vector<Json> home, away;
  for (auto& r : guard_rows(matches, nullptr, true)) {
    std::string venue = value_text(jget(r, "venue"));
    // Venue is compared without regard to case; a row that is neither home nor away is in no
    // split. The unsigned char matters, as tolower is undefined for negative values.
    std::transform(venue.begin(), venue.end(), venue.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (venue == "home") home.push_back(std::move(r));
    else if (venue == "away") away.push_back(std::move(r));
  }
  const Json priors = rate_priors(league_rows, k, league_team_ids);
  auto table = [&](const std::vector<Json>& rows) {
    const auto xg = mean_of(rows, "xg_for", true), xga = mean_of(rows, "xg_against");
    const auto shots = mean_of(rows, "shots"), shots_against = mean_of(rows, "shots_against");
    const std::optional<double> observed[] = {xg, xga, shots, shots_against};
    Json shrunk = shrunk_rates(observed, rows.size(), priors, league_rates);
    return Json{{"matches", static_cast<int64_t>(rows.size())}, {"points_per_match", opt(mean_of(rows, "points"))},
                {"xg_for", opt(xg)}, {"xg_against", opt(xga)},
                {"xg_difference", xg && xga ? Json(*xg - *xga) : Json(nullptr)}, {"shots_for", opt(shots)},
                {"shots_against", opt(shots_against)}, {"shrunk_rates", std::move(shrunk)}};
  };
  Json splits{{"home", table(home)}, {"away", table(away)}};
  Json finding{{"status", "none"}, {"split", nullptr}, {"shortfall_share", nullptr}, {"legacy_cause", nullptr}, {"family", nullptr},
               {"reason", "Context threshold not met or unavailable."}};
  if (const auto med = _number(median_xgd)) {
    // Starting `best` at -1 lets a side with a shortfall of 0 become the winner, so the test of
    // `total` below is what prevents 0 / 0.
    double total = 0, best = -1;
    std::string winner;
    for (const char* side : {"home", "away"}) {
      const auto diff = _number(splits[side]["xg_difference"]);
      if (!diff) continue;
      // A side above the median counts as 0 and does not offset the other. With median 0.2, home
      // 0.1 and away -0.7 the shortfalls are 0.1 and 0.9, so away holds 0.9 of the total. On a tie
      // home stays the winner, as the comparison is strict.
      const double shortfall = std::max(0.0, *med - *diff);
      total += shortfall;
      if (shortfall > best) best = shortfall, winner = side;
    }
    if (!winner.empty() && total > 0 && splits[winner]["matches"].get<int64_t>() >= min_matches && best / total >= shortfall_share)
      finding = Json{{"status", "available"}, {"split", winner}, {"shortfall_share", best / total},
                     {"legacy_cause", "opponent-match context"}, {"family", "opponent / match context"},
                     {"reason", "At least the configured share of xG-difference shortfall is concentrated in a split with enough matches."}};
  }
  return Json{{"splits", std::move(splits)}, {"finding", std::move(finding)}};
}

// Writes `context` and `absences`, and adds a low-confidence cause and a family when the venue
// split has a finding. The opponent-tier finding stays inside `context` and adds neither.
void attach_split_context(Json& d, const std::vector<Json>& season_rows, const std::vector<Json>& league_rows,
                          const std::string& competition, const std::vector<std::string>& team_ids, const Json& config,
                          const std::vector<Json>& team_seasons) {
  // The first comparison with a numeric median is used. If there is none it stays null, and both
  // contexts report no finding.
  Json median_xgd = nullptr;
  for (const auto& c : jget(jget(jget(d, "metrics"), "xg_difference"), "league_comparison"))
    if (jget(c, "league_median").is_number()) {
      median_xgd = c["league_median"];
      break;
    }
  std::vector<Json> store;
  const std::vector<Json>& competition_rows = competition_only(league_rows, competition, store);
  // Both contexts rate the same rows: the competition's own, whatever else the league rows hold.
  const Json rates = league_match_rates(competition_rows, competition, team_seasons);
  // An empty id list is passed as null: as a list it would shut out every team, while null falls
  // back to the senior-slot rule.
  Json context = split_context(season_rows, median_xgd, config["context_min_split_matches"].get<int>(),
                               config["context_shortfall_share"].get<double>(), config["shrinkage_k"].get<double>(),
                               rates, competition_rows, team_ids.empty() ? nullptr : &team_ids);
  context["opponent_tier"] = opponent_tier_context(season_rows, league_rows, team_seasons, competition,
                                                   value_text(jget(jget(d, "team_season_context"), "team_id")), median_xgd, config,
                                                   &rates);
  // Copied before `context` is moved into the diagnosis, because it is still needed below.
  const Json finding = context["finding"];
  d["context"] = std::move(context);
  d["absences"] = Json{{"status", "unavailable"}, {"reason", "Starter minutes unavailable from an injuries export in the diagnosis inputs."}};
  if (finding["status"] != "available") return;
  // Creates the list when it is missing or not an array, so that push_back has an array to work
  // on.
  if (!jget(d, "legacy_causes").is_array()) d["legacy_causes"] = Json::array();
  d["legacy_causes"].push_back(Json{{"class", "opponent-match context"}, {"evidence", Json::array({finding})}, {"season_metrics", Json::array()},
                                    {"relevant_metrics", Json::array({"xg_difference"})}, {"confidence", "low"}});
  if (!jget(d, "families").is_array()) d["families"] = Json::array();
  d["families"].push_back(Json{{"id", "opponent_match_context"}, {"name", "opponent / match context"}, {"class", "opponent-match context"},
                               {"reason", finding["reason"]}, {"cause_ids", Json::array()}, {"causes", Json::array()}, {"finding", true},
                               {"evidence_class", "AGENT_INFERENCE"}});
}

// Lists the saved tactics without claiming which one was used, and turns each experiment with
// outcome WORSE into a lesson candidate.
void attach_tactics_and_lessons(Json& d, const Json& tactics) {
  Json saved = Json::array();
  for (const auto& t : jget(tactics, "tactics"))
    saved.push_back(Json{{"name", jget(t, "name")}, {"mentality_raw", jget(jget(t, "mentality"), "raw")},
                         {"mentality_meaning_status", "COMMUNITY_RESEARCH"}});
  d["tactics_context"] = Json{{"saved_tactics", std::move(saved)},
                              {"tactic_used_per_match", {{"status", "unavailable"}, {"reason", "not decoded"}}}};
  Json lessons = Json::array();
  for (const auto& item : jget(jget(d, "experiments"), "items")) {
    if (jstr_or(item, "outcome", "") != "WORSE") continue;
    // A missing count is read as 0, which leads to the class "sample size" below.
    const auto after_n = _number(jget(jget(item, "after"), "n")).value_or(0);
    bool missing_mean = false;
    for (const auto& m : jget(item, "watch_metrics")) {
      const std::string metric = value_text(m);
      // One watched metric without a numeric mean, before or after, is enough to mark the
      // experiment.
      missing_mean = missing_mean || !jget(jget(jget(item, "before"), "means"), metric).is_number() ||
                     !jget(jget(jget(item, "after"), "means"), metric).is_number();
    }
    // The order of the tests sets the priority: 6 matches with a missing mean is still "sample
    // size", 8 or more with a missing mean is "data", and the rest is "bad inference".
    lessons.push_back(Json{{"decision_id", jget(item, "decision_id")}, {"outcome", "WORSE"},
                           {"recommendation", jstr_or(item, "confidence", "") == "high" ? "HIGH" : "MEDIUM"},
                           {"suggested_failure_class", after_n < 8 ? "sample size" : missing_mean ? "data" : "bad inference"}});
  }
  d["lesson_candidates"] = std::move(lessons);
}

// Ranks the competition's senior teams by reputation, cuts the ranking into three tiers and looks
// for the tier that holds most of the xG-difference shortfall, by the same measure as
// split_context.
Json opponent_tier_context(const std::vector<Json>& matches, const std::vector<Json>& league_rows, const std::vector<Json>& season_rows,
                           const std::string& competition, const std::string& team, const Json& median_xgd, const Json& config,
                           const Json* league_rates) {
  struct Ranked {
    std::string id;
    double reputation;
    std::string status;
  };
  std::vector<Ranked> ranked;
  std::vector<std::string> context_ids;
  for (const auto& r : season_rows) {
    if (value_text(jget(r, "competition_id")) != competition || !_senior_slot(jget(r, "team_slot"))) continue;
    const std::string id = value_text(jget(r, "team_id"));
    // The id list keeps teams without a reputation: they cannot be ranked but still count towards
    // the priors.
    if (std::find(context_ids.begin(), context_ids.end(), id) == context_ids.end()) context_ids.push_back(id);
    if (const auto rep = num(r, "reputation")) ranked.push_back({id, *rep, jstr_or(r, "reputation_status", "unavailable")});
  }
  // Ties are broken by id, so equal reputations fall into the same tiers on each run.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.reputation != b.reputation ? a.reputation < b.reputation : a.id < b.id;
  });
  const auto n = static_cast<double>(ranked.size());
  // Rounded down and held at 1 or more, as it is a divisor below.
  const double divisions = std::max(1.0, std::floor(config["opponent_tier_pool_divisions"].get<double>()));
  std::map<std::string, std::string> tier_of;
  bool provisional = false;
  Json rank = nullptr;
  for (size_t i = 0; i < ranked.size(); ++i) {
    const auto pos = static_cast<double>(i);
    // Low and middle each take n / divisions places and high takes the rest. With 20 teams and 3
    // divisions the cuts are 6.67 and 13.33: positions 0 to 6 are low, 7 to 13 middle, 14 to 19
    // high. With 4 divisions it is 5, 5 and 10.
    tier_of[ranked[i].id] = pos < n / divisions ? "low" : pos < 2 * n / divisions ? "middle" : "high";
    // One unconfirmed reputation makes the whole ranking provisional, since it could shift the
    // other teams' places.
    provisional = provisional || ranked[i].status == "unconfirmed";
    // Rank 1 is the lowest reputation, as the sort is ascending.
    if (ranked[i].id == team) rank = static_cast<int64_t>(i + 1);
  }
  std::vector<Json> store;
  const std::vector<Json>& competition_rows = competition_only(league_rows, competition, store);
  const Json rates = league_rates ? *league_rates : league_match_rates(league_rows, competition, season_rows);
  const double k = config["shrinkage_k"].get<double>();
  // Without ranked teams no tier table is built, so the empty priors are not read.
  const Json priors = ranked.empty() ? Json::object() : rate_priors(competition_rows, k, context_ids.empty() ? nullptr : &context_ids);

  Json tables = Json::object();
  double total = 0, best = -1;
  std::string winner;
  for (const char* tier : {"low", "middle", "high"}) {
    std::vector<Json> rows;
    // Matches against an opponent without a tier are left out of the tables.
    for (const auto& m : matches)
      if (const auto it = tier_of.find(value_text(jget(m, "opponent_team_id"))); it != tier_of.end() && it->second == tier) rows.push_back(m);
    if (rows.empty()) continue;
    const auto xg = mean_of(rows, "xg_for"), xga = mean_of(rows, "xg_against");
    const std::optional<double> observed[] = {xg, xga, mean_of(rows, "shots"), mean_of(rows, "shots_against")};
    Json shrunk = shrunk_rates(observed, rows.size(), priors, rates);
    const Json diff = xg && xga ? Json(*xg - *xga) : Json(nullptr);
    tables[tier] = Json{{"matches", static_cast<int64_t>(rows.size())}, {"reputation_status", provisional ? "provisional" : "available"},
                        {"points_per_match", opt(mean_of(rows, "points"))}, {"xg_for_per_match", opt(xg)},
                        {"xg_against_per_match", opt(xga)}, {"shots_for_per_match", opt(observed[2])},
                        {"shots_against_per_match", opt(observed[3])}, {"shrunk_rates", std::move(shrunk)},
                        {"xg_difference_per_match", diff}};
    const auto med = _number(median_xgd);
    if (med && diff.is_number()) {
      const double shortfall = std::max(0.0, *med - diff.get<double>());
      total += shortfall;
      if (shortfall > best) best = shortfall, winner = tier;
    }
  }
  Json finding{{"status", "none"}, {"tier", nullptr}, {"shortfall_share", nullptr}, {"reason", "Tier threshold not met or unavailable."}};
  // The winner has rows, so its table exists. As in split_context, the total must be above 0
  // before it is divided by.
  if (!winner.empty() && total > 0 && tables[winner]["matches"].get<double>() >= config["context_min_split_matches"].get<double>() &&
      best / total >= config["context_shortfall_share"].get<double>())
    finding = Json{{"status", "available"}, {"tier", winner}, {"shortfall_share", best / total},
                   {"reason", "At least the configured share of xG-difference shortfall is concentrated in a tier with enough matches."}};
  return Json{{"pool_teams", static_cast<int64_t>(ranked.size())}, {"managed_team_rank", rank}, {"provisional", provisional},
              {"tables", std::move(tables)}, {"finding", std::move(finding)}};
}

namespace {

// A quotient with its status. With `territory` the denominator becomes both values together, so 60
// against 40 gives a share of 0.6 and not a quotient of 1.5.
Json ratio_entry(std::optional<double> num_v, std::optional<double> den, const char* formula, bool territory = false) {
  std::optional<double> value;
  if (num_v && den) {
    const double d = territory ? *num_v + *den : *den;
    if (d > 0) value = *num_v / d;
  }
  return Json{{"value", opt(value)}, {"status", value ? "proxy" : "unavailable"},
              {"reason", value ? Json(nullptr) : Json("All inputs and a positive denominator are required.")},
              {"evidence_class", "AGENT_INFERENCE"}, {"formula", formula}};
}

// A complete sum: at least one row and a number in every row.
std::optional<double> complete_sum(const std::vector<Json>& rows, const char* field) {
  if (rows.empty()) return std::nullopt;
  double s = 0;
  for (const auto& r : rows) {
    const auto v = num(r, field);
    if (!v) return std::nullopt;
    s += *v;
  }
  return s;
}

}  // namespace

// Builds four ratios from one team's totals. Three are plain quotients; xG conceded per shot is
// pulled toward the league rate, with shots faced as the weight.
Json proxy_ratios(const Json& totals, double k, const std::string& k_method, const Json& k_diagnostics) {
  auto t = [&](const char* key) { return _number(jget(totals, key)); };
  Json out;
  out["ppda_wholepitch_proxy"] = ratio_entry(t("opponent_passes_attempted"), t("pressures_attempted"),
                                             "opponent passes attempted / our pressures attempted");
  out["territory_proxy"] = ratio_entry(t("progressive_passes"), t("opponent_progressive_passes"),
                                       "our progressive passes / both teams' progressive passes", true);
  const auto xga = t("xg_against"), sa = t("shots_against"), league = t("league_xga_per_shot_against");
  Json xps = shrink_rate(xga && sa && *sa > 0 ? Json(*xga / *sa) : Json(nullptr), opt(league), opt(sa), k, "shots", k_method, k_diagnostics);
  xps["evidence_class"] = "AGENT_INFERENCE";
  if (xps["value"].is_null()) {
    // Names the absent totals in place of the general reason. If all three are present but no
    // shots were faced, the list is empty and the general reason stays.
    std::vector<std::string> missing;
    for (const char* key : {"xg_against", "shots_against", "league_xga_per_shot_against"})
      if (!t(key)) missing.push_back(key);
    if (!missing.empty()) {
      std::string reason = "Missing input: ";
      for (size_t i = 0; i < missing.size(); ++i) reason += (i ? ", " : "") + missing[i];
      xps["reason"] = reason + ".";
    } else if (!xps["reason"].is_string()) {
      xps["reason"] = "All inputs and a positive denominator are required.";
    }
  }
  out["xga_per_shot_against"] = std::move(xps);
  out["sot_ratio"] = ratio_entry(t("shots_on_target"), t("shots"), "shots on target / shots");
  return out;
}

// Computes the ratios for each peer, pools them and places the managed team's own among them. The
// league rate per shot and k are settled first, because each team's ratios use the same two
// values.
void attach_proxies(Json& d, const std::vector<Json>& season_rows, const std::map<std::string, std::vector<Json>>& peers,
                    const std::vector<Json>& competition_rows, const std::vector<std::string>& context_ids, const Json& config) {
  // League xGA per shot: the median over the peers with complete sums and shots against.
  std::vector<double> per_shot;
  for (const auto& [team, rows] : peers) {
    const auto xga = complete_sum(rows, "xg_against"), sa = complete_sum(rows, "shots_against");
    if (xga && sa && *sa > 0) per_shot.push_back(*xga / *sa);
  }
  const Json league_rate = opt(median(per_shot));
  // The ratio prior: xG against per shot against, row by row.
  const Json prior = estimate_ratio_shrinkage_k(competition_rows, "xg_against", "shots_against", config["shrinkage_k"].get<double>(),
                                                context_ids.empty() ? nullptr : &context_ids);
  const double k = prior["k"].get<double>();
  const std::string method = jstr_or(prior, "method", "configured");

  // Finds the other side of a match by match key and opponent id. The pointers lead into
  // competition_rows, which must stay unchanged while this index is in use.
  std::map<std::pair<std::string, std::string>, const Json*> by_side;
  for (const auto& r : competition_rows)
    if (!blank(jfind(r, "match_key"))) by_side[{value_text(r["match_key"]), value_text(jget(r, "team_id"))}] = &r;
  auto totals_of = [&](const std::vector<Json>& rows, bool opponents) {
    Json t = Json::object();
    for (const char* f : {"pressures_attempted", "progressive_passes", "shots_on_target", "shots", "xg_against", "shots_against"})
      t[f] = opt(complete_sum(rows, f));
    std::optional<double> opp_passes = 0.0, opp_pp = 0.0;
    for (const auto& r : rows) {
      const auto it = by_side.find({value_text(jget(r, "match_key")), value_text(jget(r, "opponent_team_id"))});
      const auto p = opponents && it != by_side.end() ? num(*it->second, "passes_attempted") : std::nullopt;
      const auto q = opponents && it != by_side.end() ? num(*it->second, "progressive_passes") : std::nullopt;
      // The opponents' sums are all or nothing: one match without both values empties them, and
      // the last test keeps them empty for the remaining rows. A partial sum would be set against
      // the team's own full-season total.
      if (!p || !q || !opp_passes) {
        opp_passes = opp_pp = std::nullopt;
        continue;
      }
      *opp_passes += *p, *opp_pp += *q;
    }
    // Without rows the loop leaves both sums at 0, which would read as a real total.
    if (rows.empty()) opp_passes = opp_pp = std::nullopt;
    t["opponent_passes_attempted"] = opt(opp_passes);
    t["opponent_progressive_passes"] = opt(opp_pp);
    t["league_xga_per_shot_against"] = league_rate;
    return proxy_ratios(t, k, method, prior);
  };
  std::map<std::string, std::vector<double>> pools;
  Json own = nullptr;
  const std::string team = value_text(jget(jget(d, "team_season_context"), "team_id"));
  for (const auto& [id, rows] : peers) {
    Json p = totals_of(rows, true);
    for (const auto& [name, entry] : p.items())
      if (const auto v = _number(jget(entry, "value"))) pools[name].push_back(*v);
    // Moved after its values have gone into the pools, so the managed team is part of its own
    // comparison.
    if (id == team) own = std::move(p);
  }
  // A team missing from the peers is rated on its season rows without opponent sums, so the two
  // ratios that need them are unavailable.
  if (own.is_null()) own = totals_of(season_rows, false);
  for (auto& [name, entry] : own.items()) entry["league_percentile"] = percentile(entry["value"], pools[name]);
  d["proxies"] = std::move(own);
  d["proxy_notes"] = Json{{"ppda_proxy", "unavailable; no formula implemented"}, {"field_tilt", "unavailable; no formula implemented"}};
}

namespace {

// For each measure, the columns to try in order of preference; the first one that holds a number
// is used.
const std::vector<std::pair<const char*, std::vector<const char*>>>& route_measures() {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> m = {
      {"progressive_passes", {"progressive_passes", "progressive_passes_per90"}},
      {"key_passes", {"key_passes", "key_passes_per90"}},
      {"expected_assists", {"expected_assists", "xa_per90", "expected_assists_per90"}}};
  return m;
}

// The group is taken from the text by the first test that fits, so a text with both D and M is
// DEF, and "ST" is reached when neither letter occurs. Text that fits no test is its own group.
std::string position_group(const Json& player) {
  std::string text = !blank(jfind(player, "position_group")) ? value_text(player["position_group"])
                     : !blank(jfind(player, "position"))     ? value_text(player["position"])
                                                             : "unavailable";
  if (text == "GK") return "GK";
  if (text.find('D') != std::string::npos) return "DEF";
  if (text.find('M') != std::string::npos) return "MID";
  if (text.find("ST") != std::string::npos) return "ATT";
  return text;
}

// Per measure, group -> share of the measure's total (null when the total is 0).
Json route_shares(const std::vector<Json>& players) {
  Json out = Json::object();
  for (const auto& [measure, columns] : route_measures()) {
    std::map<std::string, double> by_group;
    double total = 0;
    for (const auto& p : players) {
      std::optional<double> v;
      for (const char* c : columns)
        if ((v = num(p, c))) break;
      const std::string group = position_group(p);
      // Enters the group even when the player has no value, so it shows a share of 0 when others
      // have a total. Negative values are ignored.
      by_group.emplace(group, 0.0);
      if (!v || *v < 0) continue;
      by_group[group] += *v;
      total += *v;
    }
    Json shares = Json::object();
    for (const auto& [g, v] : by_group) shares[g] = total > 0 ? Json(v / total) : Json(nullptr);
    out[measure] = total > 0 ? std::move(shares) : Json(nullptr);
  }
  return out;
}

std::optional<double> quantile(std::vector<double> v, double q) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const double pos = static_cast<double>(v.size() - 1) * q;
  const auto lo = static_cast<size_t>(std::floor(pos));
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace

// The columns that build_up_routes reads, for callers that load only what is needed. The measure
// columns come from route_measures, so a measure added there appears here too.
const std::vector<std::string>& build_up_route_fields() {
  static const std::vector<std::string> fields = [] {
    std::vector<std::string> out = {"team_id", "position_group", "position"};
    for (const auto& [measure, columns] : route_measures())
      for (const char* c : columns) out.emplace_back(c);
    return out;
  }();
  return fields;
}

// Compares the managed team's share per position group with the spread of the same share across
// the league's teams. Each team gives at most one share per measure and group, so large squads do
// not weigh more.
Json build_up_routes(const std::vector<Json>& managed, const std::vector<Json>& league, double low_q, double median_q, double high_q) {
  const Json own = route_shares(managed);
  std::map<std::string, std::vector<Json>> teams;
  for (const auto& p : league) teams[blank(jfind(p, "team_id")) ? "unknown" : value_text(p["team_id"])].push_back(p);
  std::map<std::string, std::map<std::string, std::vector<double>>> dist;  // measure -> group -> shares
  for (const auto& [team, players] : teams) {
    const Json shares = route_shares(players);
    for (const auto& [measure, groups] : shares.items())
      if (groups.is_object())
        for (const auto& [g, v] : groups.items())
          if (v.is_number()) dist[measure][g].push_back(v.get<double>());
  }
  Json bounds = Json::object(), outside = Json::array();
  for (const auto& [measure, groups] : own.items()) {
    bounds[measure] = Json::object();
    if (!groups.is_object()) continue;
    for (const auto& [g, share] : groups.items()) {
      // A group that no league team has gets an empty pool here, and its bounds become null and
      // unavailable.
      const auto& pool = dist[measure][g];
      const auto p10 = quantile(pool, low_q), med = quantile(pool, median_q), p90 = quantile(pool, high_q);
      bounds[measure][g] = Json{{"p10", opt(p10)}, {"median", opt(med)}, {"p90", opt(p90)}, {"status", p10 && p90 ? "proxy" : "unavailable"}};
      // A share exactly on a bound is not outside.
      if (share.is_number() && p10 && p90 && (share.get<double>() < *p10 || share.get<double>() > *p90))
        outside.push_back(Json{{"metric", measure}, {"position_group", g}, {"share", share}, {"p10", *p10}, {"p90", *p90}});
    }
  }
  const bool any = !teams.empty();
  return Json{{"managed_team_shares", own}, {"league_position_share_bounds", std::move(bounds)},
              {"outside_league_p10_p90", std::move(outside)}, {"status", any ? "proxy" : "unavailable"},
              {"reason", any ? Json(nullptr) : Json("No league position-group player distribution is available.")}};
}

}  // namespace fmk::diagnosis
