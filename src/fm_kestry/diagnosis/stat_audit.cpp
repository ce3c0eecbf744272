// The gate sensitivity audit: the area gate replayed for every team of every league of eight or more,
// judged against two outside yardsticks (teams far below their reputation in points, and the top half
// of each table), and the guard that lowers an area's cut-off until few top-half teams would be flagged.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/diagnosis/stat_findings.hpp"
#include "fm_kestry/diagnosis/stat_findings_internal.hpp"

namespace fmk::diagnosis {

using namespace stat_detail;

namespace {

// The states the replay below can assign. Counts and shares are written for each of them, so a
// state added to the replay must be added here too or it drops out of the report.
constexpr const char* kStates[] = {"REAL_PROBLEM", "WATCH", "UNLUCKY", "WORKING", "INSUFFICIENT_DATA"};
// Fixed floors, separate from the configured `minimum_matches`: kMinMatches is compared with the
// season row's matches played, while the configured value is also compared with the count of
// joined match rows.
constexpr int64_t kMinTeams = 8, kMinMatches = 8, kMinMetrics = 2;

// Key of a candidate threshold, such as 15 -> "15th_percentile". The audit writes under it and
// area_false_positive_guard looks up by it, so both must build it here.
std::string pct_key(int64_t p) { return std::to_string(p) + "th_percentile"; }

// Null rather than 0 for an empty group, so "nobody to judge" stays distinct from "none flagged".
// A caller must rule out a zero `whole` before reading the result as a number.
Json share(int64_t part, int64_t whole) {
  return whole ? Json(static_cast<double>(part) / static_cast<double>(whole)) : Json(nullptr);
}

// One replayed team of one area.
struct Replay {
  // One of kStates, set once the area's metrics have been counted.
  std::string state;
  // Matches from the season row; 0 when that number is missing or out of range, which leads to
  // INSUFFICIENT_DATA.
  int64_t played = 0;
  // Yardstick membership. The flags are independent: a team can sit in the top half and still be
  // far below its reputation.
  bool under = false, over = false, top_half = false;
  std::vector<std::pair<std::string, double>> adverse;  // process metric -> adverse gap (eligible only)
};

}  // namespace

// Works in stages that depend on each other: index the rows, compute each team's gap per metric,
// build the yardsticks, then replay the areas. The replay reads the gaps, the yardstick sets and
// `teams`, so these must be complete before it starts.
Json audit_gate_sensitivity(const GateData& data, const Json& calibration, const std::vector<int64_t>& percentiles) {
  const Json& settings = data.settings;
  const TeamRows& seasons = data.seasons;
  const TeamRows& matches = data.matches;
  const int64_t minimum_matches = jint_or(settings, "minimum_matches", 8);
  const double reliability_min = jnum_or(settings, "reliability_min", 0.5);
  const double variance_z_abs = jnum_or(settings, "variance_z_abs", 1.5);
  const Json& cal_metrics = jget(calibration, "metrics");
  const Json& tmr = jget(calibration, "team_match_reliability");

  // League members (senior season rows by competition) and each team's last season row.
  std::map<std::string, std::vector<std::string>> members;
  // Index into `seasons` by team key. A team with several senior rows in one competition is listed
  // once in `members`, and its last row is the one kept here.
  std::unordered_map<std::string, size_t> season_row;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (!senior(r)) continue;
    const std::string c = stext(r, "competition_id"), t = stext(r, "team_id");
    const std::string key = team_key(c, t);
    // The lookup has to come before the assignment on the next line; the other way round no team
    // would ever be added.
    if (!season_row.count(key)) members[c].push_back(t);
    season_row[key] = k;
  }
  // Match rows by (competition, team), once.
  std::unordered_map<std::string, std::vector<size_t>> rows_of;
  for (size_t k = 0; k < matches.size(); ++k) {
    const RowRef r = matches.row(k);
    rows_of[team_key(stext(r, "competition_id"), stext(r, "team_id"))].push_back(k);
  }
  // Hands out a reference to a shared empty vector for a team without match rows, so callers can
  // loop over the result without a check or a copy.
  auto team_rows = [&](const std::string& key) -> const std::vector<size_t>& {
    static const std::vector<size_t> none;
    auto it = rows_of.find(key);
    return it == rows_of.end() ? none : it->second;
  };

  // Team gaps: metric -> team key -> raw-value gap against the expectation rank.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> gaps;
  for (const auto& [metric, values] : data.values) {
    // A metric without a configured direction counts as higher-is-better.
    const bool higher = jstr_or(jget(jget(settings, "metric_sources"), metric), "direction", "higher_is_better") ==
                        "higher_is_better";
    auto& out = gaps[metric];
    const Json& pm = jget(calibration, "pool_membership");
    // The is_object test guards it.key(), which is valid for object iterators alone.
    for (auto it = pm.begin(); pm.is_object() && it != pm.end(); ++it) {
      const std::string comp = it.key();
      std::vector<std::pair<std::string, double>> pool;
      for (const auto& t : it.value())
        if (const double* v = values.find(team_key(comp, value_text(t)))) pool.emplace_back(value_text(t), *v);
      // Too few values for a percentile to mean much. The league then has no gaps for this metric,
      // so the metric is not eligible for its teams. It also keeps P - 1 below from being zero.
      if (static_cast<int64_t>(pool.size()) < kMinTeams) continue;
      std::vector<double> vals;
      for (const auto& p : pool) vals.push_back(p.second);
      const double P = static_cast<double>(pool.size());
      auto ranks = data.season_ranks.find(comp);
      if (ranks == data.season_ranks.end()) continue;
      for (const auto& [team, v] : pool) {
        auto r = ranks->second.find(team);
        if (r == ranks->second.end()) continue;
        // Expected percentile from the team's rank: in a pool of 20, rank 1 gives 100, rank 20
        // gives 0 and rank 5 gives 100 * 15 / 19 = 78.9.
        const double good = 100 * (P - static_cast<double>(r->second)) / (P - 1);
        // Actual percentile minus the expected one. A higher-is-better value at the 40th
        // percentile against an expected 78.9 gives -38.9. For a lower-is-better metric the
        // expectation is mirrored to 21.1, so the sign still needs the metric's orientation,
        // applied during the replay.
        out[team_key(comp, team)] = _midrank_pct(v, vals) - (higher ? good : 100 - good);
      }
    }
  }
  // Pointers into `data`, to find a metric by name without scanning the lists for each team.
  std::unordered_map<std::string, const TeamValues*> all_values, season_values;
  for (const auto& [m, v] : data.values) all_values.emplace(m, &v);
  for (const auto& [m, v] : data.season_only) season_values.emplace(m, &v);
  // Null when either the metric or the team is absent. With `season_only` set it looks in the
  // season-only values instead of the full set.
  auto value_of = [&](const std::string& metric, const std::string& key, bool season_only) -> const double* {
    const auto& by = season_only ? season_values : all_values;
    auto it = by.find(metric);
    return it == by.end() ? nullptr : it->second->find(key);
  };

  // Yardsticks and the list of replayed teams.
  std::vector<std::pair<std::string, std::string>> teams;  // (competition, team)
  // Used as sets: a team is a member if its key exists, whatever the stored bool. Test with
  // count(), since reading through operator[] would insert the key and make the team a member.
  std::unordered_map<std::string, bool> under, over, top_half;
  for (const auto& [comp, list] : members) {
    // Leagues below the floor are left out of `teams` altogether, so they are neither a yardstick
    // nor replayed.
    if (static_cast<int64_t>(list.size()) < kMinTeams) continue;
    std::vector<std::pair<std::string, double>> ppm, rep;
    for (const auto& t : list) {
      const std::string key = team_key(comp, t);
      teams.emplace_back(comp, t);
      const size_t k = season_row.at(key);
      const RowRef r = seasons.row(k);
      // Points come from `points`, then `points_total`, then wins and draws: 10 wins and 5 draws
      // give 35.
      std::optional<double> pts = fnum(r, "points");
      if (!pts) pts = fnum(r, "points_total");
      if (!pts) {
        const auto w = fnum(r, "wins"), d = fnum(r, "draws");
        if (w && d) pts = 3 * *w + *d;
      }
      const auto mp = fnum(r, "matches_played");
      std::optional<double> value;
      // The zero test avoids a division by zero; such a team falls through to its match rows.
      if (pts && mp && *mp != 0) {
        value = *pts / *mp;
      } else {
        // Fallback: score the match rows 3, 1 or 0 by goals and average over the rows that carry
        // both goal counts. A win, a draw and a loss give 4 / 3.
        double s = 0;
        size_t n = 0;
        for (size_t m : team_rows(key)) {
          const auto gf = fnum(matches.row(m), "goals_for"), ga = fnum(matches.row(m), "goals_against");
          if (gf && ga) s += *gf > *ga ? 3 : (*gf == *ga ? 1 : 0), ++n;
        }
        if (n) value = s / static_cast<double>(n);
      }
      // A team without any points figure stays unranked here, but it remains in `teams` and is
      // replayed.
      if (value) ppm.emplace_back(t, *value);
      auto rv = seasons.reputation(k);
      // The other column is tried only if the row does not have `reputation` at all, not when that
      // field merely gives no number.
      if (!rv && !r.has("reputation")) rv = fnum(r, "club_reputation");
      if (rv && std::isfinite(*rv)) rep.emplace_back(t, *rv);
    }
    // Best first, ties broken by team id, so the ranks do not depend on input order.
    auto by_value = [](auto& v) {
      std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
      });
    };
    by_value(ppm);
    by_value(rep);
    // Rounds up, so 9 ranked teams put 5 in the top half. This is marked before the size check
    // below, which concerns only the reputation yardstick.
    const size_t half = (ppm.size() + 1) / 2;
    for (size_t i = 0; i < half; ++i) top_half[team_key(comp, ppm[i].first)] = true;
    if (static_cast<int64_t>(ppm.size()) < kMinTeams || static_cast<int64_t>(rep.size()) < kMinTeams) continue;
    std::unordered_map<std::string, int64_t> rep_rank;
    for (size_t i = 0; i < rep.size(); ++i) rep_rank[rep[i].first] = static_cast<int64_t>(i + 1);
    std::vector<std::pair<std::string, double>> rank_gaps;
    // Points rank minus reputation rank, for teams that have both. Third by reputation but 15th on
    // points gives +12, so a large positive gap means underperforming.
    for (size_t i = 0; i < ppm.size(); ++i)
      if (auto it = rep_rank.find(ppm[i].first); it != rep_rank.end())
        rank_gaps.emplace_back(ppm[i].first, static_cast<double>(static_cast<int64_t>(i + 1) - it->second));
    std::vector<double> g;
    for (const auto& p : rank_gaps) g.push_back(p.second);
    // Quartile cuts within this league. Teams tied with a cut are included, so a group can be
    // larger than a quarter, and a team can be in both groups when the two cuts coincide.
    const auto hi = _pct(g, 75), lo = _pct(g, 25);
    for (const auto& [t, v] : rank_gaps) {
      if (hi && v >= *hi) under[team_key(comp, t)] = true;
      if (lo && v <= *lo) over[team_key(comp, t)] = true;
    }
  }
  int64_t under_count = 0;
  for (const auto& [c, t] : teams) under_count += under.count(team_key(c, t)) ? 1 : 0;

  // Reliabilities and Poisson z values are the same for every area a team or a competition meets.
  struct Reliability {
    bool proxy = false;
    std::optional<double> value;
  };
  std::unordered_map<std::string, Reliability> reliability_cache;
  // Computes on first request and returns a reference into the cache. References into an
  // unordered_map survive later insertions, so the caller may hold one across further calls.
  auto reliability_of = [&](const std::string& metric, const std::string& comp, bool aggregate) -> const Reliability& {
    // The literals are split on purpose: written together, the letter would be taken as another
    // hex digit of the escape. The same holds for the key in z_of.
    auto [it, fresh] = reliability_cache.try_emplace(metric + '\x1f' + comp + (aggregate ? "\x1f" "a" : ""));
    if (!fresh) return it->second;
    const Json& mc = jget(cal_metrics, metric);
    if (aggregate) {
      const auto [rel, kind] = select_reliability(mc, comp, true);
      it->second = {kind == "proxy", _number(jget(rel, "value"))};
    } else if (const Json* entry = jfind(tmr, metric == "tackles_per_match" ? "tackles_completed_per_match" : metric)) {
      // Match-level reliability: the competition's entry for the metric, with tackles_per_match
      // looked up under another name. A metric without an entry falls back to its own
      // `reliability` value.
      it->second.value = _number(jget(_reliability_for_competition(*entry, comp), "value"));
    } else {
      it->second.value = _number(jget(jget(mc, "reliability"), "value"));
    }
    return it->second;
  };
  std::unordered_map<std::string, std::optional<double>> z_cache;
  // Goals against expected goals summed over the team's match rows: goals for with `npxg` in
  // attack, goals against with `xg_against` in defence.
  auto z_of = [&](const std::string& key, bool attack) -> std::optional<double> {
    auto [it, fresh] = z_cache.try_emplace(key + (attack ? "\x1f" "a" : "\x1f" "d"));
    if (!fresh) return it->second;
    const auto& rows = team_rows(key);
    double obs = 0, exp = 0;
    for (size_t m : rows) {
      const RowRef r = matches.row(m);
      const auto a = fnum(r, attack ? "goals_for" : "goals_against"), b = fnum(r, attack ? "npxg" : "xg_against");
      // One incomplete row voids the whole sum, since goals and expected goals would no longer
      // cover the same matches. The fresh cache entry already holds no value, so later calls get
      // the same answer.
      if (!a || !b) return std::nullopt;
      obs += *a, exp += *b;
    }
    if (!rows.empty()) it->second = poisson_z(obs, exp);
    return it->second;
  };

  std::unordered_map<std::string, int64_t> recorded_cache;
  // Counts the match rows that pass join_ok. The replay uses it to choose between match-level and
  // season-aggregate reliability.
  auto recorded_of = [&](const std::string& key) {
    auto [it, fresh] = recorded_cache.try_emplace(key, 0);
    if (fresh)
      for (size_t m : team_rows(key)) it->second += join_ok(matches.row(m)) ? 1 : 0;
    return it->second;
  };

  // Replay each team in each area.
  Json areas = Json::object();
  Json interpretations = Json::array();
  const Json& area_cfg = jget(settings, "areas");
  // With no teams the loop never runs, leaving `areas` empty and the status "insufficient_data".
  for (auto ait = area_cfg.begin(); !teams.empty() && area_cfg.is_object() && ait != area_cfg.end(); ++ait) {
    const std::string area = ait.key();
    std::vector<std::string> metrics, process;
    for (const auto& m : jget(ait.value(), "metrics")) metrics.push_back(value_text(m));
    for (const auto& m : jget(ait.value(), "process")) process.push_back(value_text(m));
    const std::string zname = jstr_or(ait.value(), "z", "");
    auto is_process = [&](const std::string& m) { return std::find(process.begin(), process.end(), m) != process.end(); };
    // What each metric of the area reads, looked up once.
    struct MetricInfo {
      // An empty threshold means the metric can be eligible but cannot flag.
      std::optional<double> threshold, sign;  // sign: the adverse orientation of a gap
      const std::unordered_map<std::string, double>* gaps = nullptr;
      bool process = false;
    };
    // Parallel to `metrics`: the replay reads both with the same index, so each metric must push
    // exactly one entry.
    std::vector<MetricInfo> info;
    for (const auto& metric : metrics) {
      MetricInfo mi;
      mi.threshold = _number(jget(jget(cal_metrics, metric), "threshold"));
      // Orienting a gap of 1.0 yields the factor that turns any gap of this metric into an adverse
      // one.
      mi.sign = adverse_gap(metric, 1.0, settings);
      if (auto g = gaps.find(metric); g != gaps.end()) mi.gaps = &g->second;
      mi.process = is_process(metric);
      info.push_back(mi);
    }
    // Adverse gaps per process metric, pooled over the teams of all replayed leagues; the
    // percentile cut-offs below are taken from these.
    std::map<std::string, std::vector<double>> candidates;
    std::vector<Replay> replays;
    for (const auto& [comp, team] : teams) {
      const std::string key = team_key(comp, team);
      Replay rp;
      rp.under = under.count(key);
      rp.over = over.count(key);
      rp.top_half = top_half.count(key);
      const RowRef srow = seasons.row(season_row.at(key));
      const auto played = fnum(srow, "matches_played");
      // The range is checked before the cast, because converting a huge or non-finite double to an
      // integer is undefined.
      rp.played = played && *played > 0 && *played <= 1000 ? static_cast<int64_t>(*played) : 0;
      const int64_t recorded = recorded_of(key);
      int64_t eligible = 0, flagged = 0;
      bool proxy_used = false;
      for (size_t mi = 0; mi < metrics.size(); ++mi) {
        const std::string& metric = metrics[mi];
        const double* value = value_of(metric, key, false);
        std::optional<double> adverse;
        if (info[mi].gaps && info[mi].sign)
          if (auto t = info[mi].gaps->find(key); t != info[mi].gaps->end()) adverse = t->second * *info[mi].sign;
        const auto& threshold = info[mi].threshold;
        std::optional<double> reliability;
        // Too few joined matches but a season-only value exists: judge the metric by the
        // reliability of the season aggregate.
        if (recorded < minimum_matches && value_of(metric, key, true)) {
          const Reliability& rel = reliability_of(metric, comp, true);
          if (rel.proxy) {
            // However many proxy metrics an area has, they add one to `eligible` between them, and
            // a proxy never reaches the flag count or the candidate gaps.
            if (!proxy_used && info[mi].process && value && adverse && threshold) ++eligible, proxy_used = true;
            continue;
          }
          reliability = rel.value;
        } else {
          reliability = reliability_of(metric, comp, false).value;
        }
        // Reliability equal to the minimum passes. A missing value, gap or reliability drops the
        // metric for this team.
        if (!value || !adverse || !reliability || *reliability < reliability_min) continue;
        ++eligible;
        // Metrics outside `process` help a team reach the eligibility floor but can neither flag
        // it nor shape the cut-offs.
        if (!info[mi].process) continue;
        // More negative is worse: with a threshold of -25, a gap of -30 flags and one of -20 does
        // not.
        if (threshold && *adverse <= *threshold) ++flagged;
        candidates[metric].push_back(*adverse);
        rp.adverse.emplace_back(metric, *adverse);
      }
      // Order matters: lack of data overrides any flags, and the z value is consulted only when no
      // metric flagged.
      if (rp.played < kMinMatches || eligible < kMinMetrics) rp.state = "INSUFFICIENT_DATA";
      else if (flagged >= 2) rp.state = "REAL_PROBLEM";
      else if (flagged == 1) rp.state = "WATCH";
      else {
        std::optional<double> z;
        if (zname == "z_attack" || zname == "z_defence") z = z_of(key, zname == "z_attack");
        // The size of z counts, not its sign; with the default bound both 1.6 and -1.6 qualify. No
        // z value means WORKING.
        rp.state = z && std::abs(*z) >= variance_z_abs ? "UNLUCKY" : "WORKING";
      }
      replays.push_back(std::move(rp));
    }

    // Summary.
    const auto n = static_cast<int64_t>(replays.size());
    std::map<std::string, int64_t> counts;
    int64_t with_min = 0, insufficient_min = 0, under_problem = 0, under_insufficient = 0, top = 0, top_problem = 0;
    for (const auto& rp : replays) {
      ++counts[rp.state];
      // Compares matches played with the configured minimum, which may differ from the fixed floor
      // that decided the state.
      if (rp.played >= minimum_matches) ++with_min, insufficient_min += rp.state == "INSUFFICIENT_DATA";
      if (rp.under) under_problem += rp.state == "REAL_PROBLEM", under_insufficient += rp.state == "INSUFFICIENT_DATA";
      if (rp.top_half) ++top, top_problem += rp.state == "REAL_PROBLEM";
    }
    Json counts_json = Json::object(), shares = Json::object();
    // Indexing `counts` creates a zero for a state no team reached, so each state is reported.
    for (const char* s : kStates) counts_json[s] = counts[s], shares[s] = share(counts[s], n);
    const Json flagged_share = share(under_problem, under_count);
    // The count test must come first: with no underperformers the share is null and reading it as
    // a double would throw.
    const bool insensitive = under_count > 0 && flagged_share.get<double>() < 0.25;

    Json cands = Json::object();
    std::optional<int64_t> chosen;
    // Flags the same replays again at each percentile, replacing the calibrated thresholds with
    // cut-offs from this audit's own gaps.
    for (int64_t p : percentiles) {
      std::map<std::string, double> cutoffs;
      Json cut_json = Json::object();
      for (const auto& m : process)
        if (auto c = candidates.find(m); c != candidates.end() && !c->second.empty())
          cutoffs[m] = *_pct(c->second, static_cast<double>(p)), cut_json[m] = cutoffs[m];
      int64_t f[4] = {0, 0, 0, 0}, e[4] = {0, 0, 0, 0};  // all, under, over, top half
      for (const auto& rp : replays) {
        int64_t with = 0, below = 0;
        for (const auto& [m, gap] : rp.adverse)
          if (auto c = cutoffs.find(m); c != cutoffs.end()) ++with, below += gap <= c->second;
        // Needs two process metrics with a cut-off, since a flag takes two. Matches played are not
        // checked here, so a team the replay called INSUFFICIENT_DATA can still be counted.
        if (with < 2) continue;
        const bool fl = below >= 2;
        const bool groups[4] = {true, rp.under, rp.over, rp.top_half};
        for (int i = 0; i < 4; ++i)
          if (groups[i]) ++e[i], f[i] += fl;
      }
      Json c = Json::object();
      c["adverse_gap_cutoffs"] = std::move(cut_json);
      c["flagged_teams"] = f[0];
      c["eligible_teams"] = e[0];
      c["flag_share"] = share(f[0], e[0]);
      c["bottom_quartile_flagged_teams"] = f[1];
      c["bottom_quartile_eligible_teams"] = e[1];
      c["bottom_quartile_flag_share"] = share(f[1], e[1]);
      c["top_quartile_flagged_teams"] = f[2];
      c["top_quartile_eligible_teams"] = e[2];
      c["top_quartile_flag_share"] = share(f[2], e[2]);
      c["top_half_by_points_flagged_teams"] = f[3];
      c["top_half_by_points_eligible_teams"] = e[3];
      c["top_half_by_points_flag_share"] = share(f[3], e[3]);
      // The first percentile, in the caller's order, that flags at least a quarter of the
      // underperformers and at most a tenth of the overperformers. 6 of 20 and 1 of 20 (0.30 and
      // 0.05) qualify. Testing e[1] and e[2] first avoids dividing by zero.
      if (!chosen && e[1] && e[2] && static_cast<double>(f[1]) / static_cast<double>(e[1]) >= 0.25 &&
          static_cast<double>(f[2]) / static_cast<double>(e[2]) <= 0.1)
        chosen = p;
      cands[pct_key(p)] = std::move(c);
    }
    Json a = Json::object();
    a["counts"] = std::move(counts_json);
    a["team_count"] = n;
    // These two keys are absent, not zero, when no team reached the minimum.
    if (with_min) {
      a["teams_with_minimum_league_matches"] = with_min;
      a["insufficient_with_minimum_league_matches"] = insufficient_min;
    }
    a["shares"] = std::move(shares);
    a["bottom_quartile_underperformer_count"] = under_count;
    a["bottom_quartile_flagged_share"] = flagged_share;
    a["gate_likely_too_insensitive"] = insensitive;
    a["bottom_quartile_insufficient_share"] = share(under_insufficient, under_count);
    a["bottom_quartile_threshold_basis"] = "points-per-match rank relative to reputation rank; points fields only";
    a["top_half_by_points_count"] = top;
    a["top_half_by_points_real_problem_share"] = share(top_problem, top);
    a["candidate_thresholds"] = std::move(cands);
    // Without a qualifying percentile the first requested one is reported, or 10 for an empty
    // list; `sensitivity_status` tells such a default from a real choice.
    a["chosen_threshold_percentile"] = chosen ? *chosen : (percentiles.empty() ? 10 : percentiles.front());
    a["sensitivity_status"] = chosen ? "calibrated" : "low_sensitivity";
    areas[area] = std::move(a);
    if (insensitive) {
      char pct[32];
      std::snprintf(pct, sizeof pct, "%.1f", flagged_share.get<double>() * 100);
      interpretations.push_back("gate likely too insensitive for " + area + ": " + pct + "% of " +
                                std::to_string(under_count) + " bottom-quartile underperformers flagged (25% review bound).");
    }
  }

  Json out = Json::object();
  out["status"] = teams.empty() ? "insufficient_data" : "available";
  out["areas"] = std::move(areas);
  out["team_count"] = teams.size();
  out["candidate_percentiles"] = percentiles;
  out["interpretations"] = std::move(interpretations);
  out["note"] =
      "Threshold selection is an AGENT_INFERENCE from the configured sensitivity rule; the area cutoffs are recorded for review.";
  return out;
}

// Reads the shares audit_gate_sensitivity stored for each area, so it can judge only percentiles
// that audit was run with.
Json area_false_positive_guard(const Json& audit, double requested_percentile, double maximum_top_half_share) {
  // Clamped to 10..25 and cut to a whole number, which keeps `steps` from being empty.
  const auto requested = static_cast<int64_t>(std::clamp(requested_percentile, 10.0, 25.0));
  std::vector<int64_t> steps;
  // 25 gives 25, 20, 15, 10, while 22 gives 22, 17, 12 and stops there, as 7 would be under the
  // floor.
  for (int64_t p = requested; p >= 10; p -= 5) steps.push_back(p);
  Json out = Json::object();
  const Json& areas = jget(audit, "areas");
  for (auto it = areas.begin(); areas.is_object() && it != areas.end(); ++it) {
    const Json& cands = jget(it.value(), "candidate_thresholds");
    // The strictest step stands when none meets the maximum, so a decision does not prove the
    // limit was kept; `top_half_flag_share` shows the share reached.
    int64_t decided = steps.back();
    for (int64_t p : steps) {
      // A step whose share is missing or null is passed over, not taken as zero. With a maximum of
      // 0.1, shares of 0.18 at 25 and 0.08 at 20 decide 20.
      const auto s = jnum(jget(cands, pct_key(p)), "top_half_by_points_flag_share");
      if (s && *s <= maximum_top_half_share) {
        decided = p;
        break;
      }
    }
    const Json& cand = jget(cands, pct_key(decided));
    Json d = Json::object();
    d["percentile"] = decided;
    d["fallback_applied"] = decided != requested;
    d["top_half_flag_share_at_requested"] = jget(jget(cands, pct_key(requested)), "top_half_by_points_flag_share");
    d["all_team_flag_share"] = jget(cand, "flag_share");
    d["top_half_flag_share"] = jget(cand, "top_half_by_points_flag_share");
    d["bottom_quartile_flag_share"] = jget(cand, "bottom_quartile_flag_share");
    d["guard_maximum"] = maximum_top_half_share;
    d["status"] = "proxy";
    d["evidence_class"] = "CALIBRATED_LEAGUE_AUDIT";
    d["source"] = "top-half-by-points false-positive check";
    d["tightening_steps"] = steps;
    out[it.key()] = std::move(d);
  }
  return out;
}

}  // namespace fmk::diagnosis
