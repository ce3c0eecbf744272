// Personnel signals of the season diagnosis: starters used out of their natural position, starters
// in the league's bottom third for ability at their position, first-XI/backup gaps wider than the
// league's usual gap; the tactic/personnel evidence shares and the cause classes.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/engine_internal.hpp"
#include "fm_kestry/diagnosis/player_benchmarks.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::diagnosis {

namespace {

// Turns player and match tables into personnel evidence and weighs it against the tactical lines
// the caller has already built. Match rows give out-of-position starts; player rows compared with
// league pools give bottom-third starters and first-XI/backup gaps, and the counts of those two
// set the personnel share, with a per-match fallback. The stages share local collections and
// depend on their order: pools come before percentiles, signals before evidence lines, and the
// hidden-ability handling after the cause classes. The record's result keys are written at the
// end.
constexpr double kBottomThird = 33.333;
// The comparison is inclusive: 3 mismatches in 10 starts count, 2 in 7 (28.6%) do not. The formula
// text of step 15 spells out this 30% and the bottom third in words, so a changed threshold needs
// that text changed too.
constexpr double kOutOfPositionShare = 0.3;

struct PlayerView {
  const CompactTable* t;
  size_t i;
  RowRef row() const { return RowRef(*t, i); }
};

// The column is chosen by its presence, not its content: with a player_id column an empty cell
// gives "" and player_uid is not consulted. Callers treat "" as no id.
std::string id_of(const RowRef& r) {
  const char* key = r.has("player_id") ? "player_id" : "player_uid";
  return r.empty(key) ? "" : r.text(key);
}

// An empty result is allowed; the evidence lines of step 13 then show the player id instead.
std::string name_of(const RowRef& r) {
  if (!r.empty("name")) return r.text("name");
  if (!r.empty("player_name")) return r.text("player_name");
  return "";
}

// Keeps a missing number visible in the record as null, rather than as 0 or an absent key.
Json num_json(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

Json distribution_json(const std::optional<ValueDistribution>& d) {
  if (!d) return nullptr;
  return Json{{"count", d->count}, {"minimum", d->minimum}, {"p25", d->p25},
              {"median", d->median}, {"p75", d->p75},     {"maximum", d->maximum}};
}

// One managed player's observed starts.
struct Starts {
  // Keys the Starts entry to one player. `mismatched` receives only keys that were also put into
  // `started_set`, so the mismatch share cannot exceed 1.
  std::string id;
  std::vector<std::string> started;  // match keys, first seen first
  // Serves only to keep `started` free of duplicates: a match listed in two rows for one player is
  // one start in the denominator.
  std::set<std::string> started_set;
  std::set<std::string> mismatched;
};

}  // namespace

namespace detail {
// Callers take the personnel share as 100 minus this, so the two add up to 100 whatever the
// rounding. Example: t=3, p=2 gives 60; t=1, p=7 gives 12.5, which rounds half to even to 12 and
// leaves 88.
int64_t tactic_share(size_t t, size_t p) {
  if (t + p == 0) return 50;
  return static_cast<int64_t>(round_half_even(100.0 * static_cast<double>(t) / static_cast<double>(t + p)));
}
}  // namespace detail

// Expects the record to hold its "metrics" already, since the improvement areas are read from
// there, and the tactical and context lines to be complete. A non-null season_row needs a
// season_rows table. Player rows, match rows and the season row may each be missing; the stage
// that needs one then yields nothing or a fallback, and the keys are still written.
void personnel_signals(PersonnelInputs& in) {
  Json& d = in.diagnosis;
  const Json& cfg = in.cfg;
  const bool realism = realism::mode() == realism::REALISM;
  const double min_minutes = detail::pool_number(cfg, "player_minimum_minutes", 450);
  const double min_matches = detail::pool_number(cfg, "minimum_matches", 10);
  // Folding an empty table into null lets the later stages test the pointer alone.
  const CompactTable* players = in.player_rows && !in.player_rows->empty() ? in.player_rows : nullptr;
  const CompactTable* match_players =
      in.match_player_rows && !in.match_player_rows->empty() ? in.match_player_rows : nullptr;

  // Starts as the sum of the match rows' own counts. When a match-position table is given, the
  // total is replaced below by mismatches counted player by player.
  int64_t instances = 0;
  // A count that is no whole number within reach (inf, 1e300, negative) counts as missing: no match
  // has more players than this out of position, and the sum stays far within 64 bits.
  constexpr int64_t kMaxCount = 1000;
  for (const auto& r : in.window_rows) {
    const auto n = truncated_whole(RowRef(r).num("out_of_natural_position_count").value_or(0));
    if (n && *n >= 0 && *n <= kMaxCount) instances += *n;
  }

  // A player's ability, hidden in realism mode.
  auto ca_of = [&](const RowRef& r) -> std::optional<double> {
    // Having no ability here is what empties the bottom-third list and the depth stage in realism
    // mode, as both skip players without a value. New code should read ability through this
    // helper, not from the row.
    if (realism) return std::nullopt;
    if (auto v = r.num("ca")) return v;
    return r.num("current_ability");
  };

  // 1. Starts out of position, from the observed match positions.
  std::vector<Starts> starts;
  // Holds positions in `starts` rather than pointers, because the vector may move its elements as
  // it grows. The vector itself keeps first-seen order, which becomes the order of the player
  // signals.
  std::unordered_map<std::string, size_t> starts_of;
  std::unordered_map<std::string, size_t> player_index;  // id -> player row (only ids that matter)
  if (match_players) {
    // A first pass over the match rows collects the ids in play, so the index over the player
    // table holds just those.
    std::unordered_set<std::string> wanted;
    for (size_t i = 0; i < match_players->size(); ++i) {
      const RowRef m(*match_players, i);
      // The id column is looked up in the opposite order to id_of: player_uid first here,
      // player_id first there. The two sides join only where the chosen columns carry the same
      // values.
      const char* key = m.has("player_uid") ? "player_uid" : "player_id";
      if (!m.empty(key)) wanted.insert(m.text(key));
    }
    if (players)
      for (size_t i = 0; i < players->size(); ++i) {
        const std::string id = id_of(RowRef(*players, i));
        // emplace does not overwrite, so with a duplicated id the first player row supplies the
        // position, name and starts.
        if (!id.empty() && wanted.count(id)) player_index.emplace(id, i);
      }
    std::set<std::string> window_keys;
    for (const auto& r : in.window_rows) {
      const RowRef w(r);
      // Date, competition and opponent together identify a match of the window. The control
      // character between them keeps neighbouring texts from running together into the same key.
      window_keys.insert(w.text("date") + '\x1f' + w.text("competition_id") + '\x1f' + w.text("opponent_team_id"));
    }
    for (size_t i = 0; i < match_players->size(); ++i) {
      const RowRef m(*match_players, i);
      const char* key = m.has("player_uid") ? "player_uid" : "player_id";
      if (m.empty(key)) continue;
      const std::string id = m.text(key);
      auto p = player_index.find(id);
      // Without a player row there is no natural position to compare. It also means that without a
      // player table no entry is created at all, so the later uses of *players for these entries
      // are never reached with a null pointer.
      if (p == player_index.end()) continue;
      if (!_truth(m.get("has_stats"))) continue;
      const auto minutes = m.num("minutes");
      // Written as a negated comparison so that a minutes value that is not a number is refused
      // along with zero and negative ones.
      if (!minutes || !(*minutes > 0)) continue;
      const Json pos_j = m.get("match_position");
      const std::string pos = to_upper(strip(pos_j.is_string() ? pos_j.get_ref<const std::string&>() : ""));
      // A start with an unknown position is left out of the denominator as well as the mismatches:
      // 10 starts, 2 of them unknown, 3 mismatched, gives 3/8.
      if (pos.empty() || pos == "UNKNOWN") continue;
      if (!_started_match(m)) continue;
      const std::string date = m.text("date"), comp = m.text("competition_id"), opp = m.text("opponent_team_id");
      // Match rows outside the diagnosed window are dropped here, so the shares describe the
      // window and not the whole table.
      if (!window_keys.count(date + '\x1f' + comp + '\x1f' + opp)) continue;
      const std::string match_key = !m.empty("match_key") ? m.text("match_key") : date + ":" + comp + ":" + opp;
      // The size is taken before the push, so a new id is mapped to the slot that the next line
      // fills. For a known id, emplace leaves the stored index alone.
      auto [it, added] = starts_of.emplace(id, starts.size());
      if (added) starts.push_back(Starts{id, {}, {}, {}});
      Starts& s = starts[it->second];
      if (s.started_set.insert(match_key).second) s.started.push_back(match_key);
      const auto natural = _position_groups(RowRef(*players, p->second).get("position"));
      const auto played = _position_groups(Json(pos));
      // A mismatch needs both sides readable and no group in common: a player natural in groups A
      // and B who starts in B is no mismatch. When either side yields no group, the start still
      // counts in the denominator.
      if (!natural.empty() && !played.empty() &&
          std::none_of(natural.begin(), natural.end(), [&](const std::string& g) { return played.count(g) > 0; }))
        s.mismatched.insert(match_key);
    }
    // The observed positions replace the match rows' own counts; adding them up would count the
    // same mismatch twice. The new total is the distinct player-match pairs, so it can be 0 where
    // the earlier sum was not.
    instances = 0;
    for (const auto& s : starts) instances += static_cast<int64_t>(s.mismatched.size());
  }

  // 3. League benchmarks of the active competition.
  const RowRef* season = nullptr;
  std::optional<RowRef> season_ref;
  // `season` points into `season_ref`, which therefore has to live as long as the pointer is used.
  // A null `season` switches off the league comparisons below.
  if (in.season_row) season_ref.emplace(*in.season_rows, *in.season_row), season = &*season_ref;
  const std::string active = season ? season->text("competition_id") : "";
  // Position group to the stat columns compared for it, taken from the configuration. Entries that
  // are not arrays are ignored.
  MetricColumns metric_columns;
  if (const Json& rm = jget(cfg, "role_metric_fields"); rm.is_object())
    for (auto it = rm.begin(); it != rm.end(); ++it)
      if (it.value().is_array())
        for (const auto& f : it.value()) metric_columns[it.key()].push_back(value_text(f));
  // Holds two kinds of key: a plain group, whose entries carry the league starters' ability, and
  // "group:field", whose entries carry one role metric. The loops below tell them apart by the
  // colon.
  Json pools = Json::object();
  std::set<std::string> benchmark_teams;  // of the active competition
  if (season && players) {
    // Only the active competition is compared: hand the benchmark builder that league's season rows.
    std::vector<Json> league_seasons;
    for (size_t i = 0; i < in.season_rows->size(); ++i) {
      const RowRef r(*in.season_rows, i);
      if (r.text("competition_id") != active) continue;
      // A missing match count reads as 0 and so fails a positive minimum. A team refused here is
      // absent from both the position pools and the league's usual depth gaps.
      if (!_senior_slot(r.get("team_slot")) || !(r.num("matches_played").value_or(0) >= min_matches)) continue;
      benchmark_teams.insert(r.text("team_id"));
      league_seasons.push_back(Json{{"competition_id", r.get("competition_id")},
                                    {"team_id", r.get("team_id")},
                                    {"team_slot", r.get("team_slot")},
                                    {"matches_played", r.get("matches_played")}});
    }
    const Json all = build_position_starter_benchmarks(RowsArg(*players), RowsArg(std::move(league_seasons)),
                                                       &metric_columns, min_matches);
    // The builder's result is keyed by competition. If the active one is not in it, `pools` stays
    // an empty object and the groups get no percentile.
    if (const Json* p = jfind(all, active)) pools = *p;
  }
  std::map<std::string, std::vector<double>> ca_peers;  // group -> league CA values
  std::map<std::string, size_t> group_teams;
  for (auto it = pools.begin(); it != pools.end(); ++it) {
    if (it.key().find(':') != std::string::npos) continue;
    // Creates the list even when no ability value follows, so a known group has an entry here.
    // With 18 entries of which 15 have ability, group_teams says 18 and the peer list has 15
    // values.
    auto& peers = ca_peers[it.key()];
    group_teams[it.key()] = it.value().size();
    if (realism) continue;
    for (const auto& e : it.value())
      if (const Json* ca = jfind(e, "ca"); ca && ca->is_number()) peers.push_back(ca->get<double>());
  }

  // 4. The managed team.
  std::string team;
  // Without a season row the team is taken from the last window row. The managed starters are then
  // still found, but there is no league pool to rank them in.
  if (season) team = season->text("team_id");
  else if (!in.window_rows.empty()) team = RowRef(in.window_rows.back()).text("team_id");

  std::vector<size_t> managed;  // the managed team's player rows
  if (players)
    for (size_t i = 0; i < players->size(); ++i)
      if (RowRef(*players, i).text("team_id") == team) managed.push_back(i);
  auto counted_starter = [&](const RowRef& r) {
    // Missing minutes become -1 so that they fail even when the configured minimum is 0.
    return r.num("starts").value_or(0) > 0 && r.num("minutes").value_or(-1) >= min_minutes;
  };

  // 5. Bottom-third starters.
  Json bottom = Json::array();
  // These two flags decide in step 12 whether ability is reported as missing: either no starter
  // reached the minimum, or at least one who did has no value.
  bool starter_without_ca = false, any_counted = false;
  for (size_t i : managed) {
    const RowRef r(*players, i);
    if (!_senior_slot(r.get("team_slot")) || !counted_starter(r)) continue;
    any_counted = true;
    const auto ca = ca_of(r);
    if (!ca) {
      starter_without_ca = true;
      continue;
    }
    // Groups are tried in the set's sorted order, and the first one where the player is in the
    // bottom third is recorded. A percentile of 60 in the first group and 20 in the second records
    // the second.
    for (const auto& g : _position_groups(r.get("position"))) {
      auto peers = ca_peers.find(g);
      if (peers == ca_peers.end()) continue;
      const auto pct = percentile(ca, peers->second);
      // The limit is strict, and exactly one third (33.3333...) lies just above 33.333, so it does
      // not count.
      if (pct && *pct < kBottomThird) {
        bottom.push_back(Json{{"player_id", id_of(r)}, {"player", name_of(r)}, {"position", g}, {"ca", *ca},
                              {"league_starter_percentile", *pct}});
        // One record per player, however many positions he is weak in. Without this break a
        // versatile player would add several personnel signals to the share.
        break;
      }
    }
  }

  // 6. Position benchmarks.
  Json benchmarks = Json::object();
  for (auto it = pools.begin(); it != pools.end(); ++it) {
    const std::string& group = it.key();
    if (group.find(':') != std::string::npos) continue;
    const auto& peers = ca_peers[group];
    const auto ca_dist = distribution(peers);
    Json rec = Json::object();
    // In realism mode the key is left out altogether. Outside it the key is present, null when no
    // distribution could be made, and step 21 relies on that difference.
    if (!realism) rec["ca"] = distribution_json(ca_dist);
    Json role = Json::object();
    for (auto mt = pools.begin(); mt != pools.end(); ++mt) {
      // The colon belongs to the prefix: without it a group would also collect the metrics of any
      // group whose name merely begins with the same letters.
      if (mt.key().rfind(group + ":", 0) != 0) continue;
      std::vector<double> values;
      for (const auto& e : mt.value())
        if (const Json* v = jfind(e, "value"); v && v->is_number()) values.push_back(v->get<double>());
      role[mt.key().substr(group.size() + 1)] = distribution_json(distribution(values));
    }
    rec["role_metrics"] = std::move(role);
    // Counts the pool's entries, while ca_team_count below counts those with an ability value, so
    // the two can differ.
    rec["team_count"] = it.value().size();
    rec["basis"] = "same-competition team-slot-0 most-used player per position by league minutes";
    rec["ca_team_count"] = peers.size();
    rec["ca_status"] = ca_dist ? "unconfirmed" : "unavailable";
    benchmarks[group] = std::move(rec);
  }

  // 7. Role metric percentiles of the managed starters.
  Json role_metrics = Json::array();
  for (size_t i : managed) {
    const RowRef r(*players, i);
    // A table without a team_slot column is taken as first-team rows; with the column, only the
    // exact text "0" passes.
    const bool first_team = !r.has("team_slot") || r.text("team_slot") == "0";
    if (!first_team || !counted_starter(r)) continue;
    for (const auto& g : _position_groups(r.get("position"))) {
      auto fields = metric_columns.find(g);
      if (fields == metric_columns.end()) continue;
      // Unlike the bottom-third search there is no early stop: a starter gets one record per
      // position group and field that has both a value and a pool. No ability is read, so this
      // stage also works in realism mode.
      for (const auto& field : fields->second) {
        const auto value = r.num(field);
        const Json* pool = jfind(pools, g + ":" + field);
        if (!value || !pool || pool->empty()) continue;
        std::vector<double> peers;
        for (const auto& e : *pool)
          if (const Json* v = jfind(e, "value"); v && v->is_number()) peers.push_back(v->get<double>());
        role_metrics.push_back(Json{{"player", name_of(r)},
                                    {"position", g},
                                    {"field", field},
                                    {"value", *value},
                                    {"league_starter_percentile", num_json(percentile(value, peers))},
                                    {"league_starter_count", peers.size()},
                                    {"benchmark_basis", "most-used player per team and position by league minutes"},
                                    {"status", "observed"}});
      }
    }
  }

  // 8. Player signals.
  Json signals = Json::array();
  for (const auto& s : starts) {
    if (s.mismatched.empty()) continue;
    // The lookup cannot fail, because an entry in `starts` is made only for an id found in
    // player_index.
    const RowRef r(*players, player_index.at(s.id));
    if (!(r.num("starts").value_or(0) > 0)) continue;
    // The denominator is at least 1: an entry is created together with its first match.
    const double share = static_cast<double>(s.mismatched.size()) / static_cast<double>(s.started.size());
    if (!(share >= kOutOfPositionShare)) continue;
    signals.push_back(Json{{"player_id", s.id},
                           {"player", name_of(r)},
                           {"kind", "starter_out_of_position"},
                           {"mismatches", s.mismatched.size()},
                           {"matches", s.started.size()},
                           {"share_pct", round_half_even(100 * share, 1)}});
  }
  // Joins the two findings so that one player appears once. A player already listed gets the kind
  // "starter_out_of_position+bottom_third_ca" and keeps his mismatch figures; otherwise a new
  // signal is added. The share in step 14 counts `bottom` itself, so the merge does not lower it.
  for (const auto& b : bottom) {
    bool merged = false;
    for (auto& s : signals)
      if (s["player_id"] == b["player_id"]) {
        s["kind"] = s["kind"].get<std::string>() + "+bottom_third_ca";
        merged = true;
        break;
      }
    if (!merged)
      signals.push_back(Json{{"player_id", b["player_id"]},
                             {"player", b["player"]},
                             {"kind", "bottom_third_ca"},
                             {"position", b["position"]},
                             {"league_starter_percentile", b["league_starter_percentile"]}});
  }

  // 9. Without match positions: one unresolved signal per match with a mismatch.
  std::vector<std::string> unresolved;
  // Depends on the table being absent, not on it finding nothing. Each affected match adds one
  // entry whatever its count, so a match with 3 players out of position weighs the same as one
  // with 1.
  if (!match_players) {
    for (size_t k = 0; k < in.window_rows.size(); ++k) {
      const RowRef w(in.window_rows[k]);
      if (!(w.num("out_of_natural_position_count").value_or(0) > 0)) continue;
      // Falls back from match key to date to the row's place in the window. Only the number of
      // entries is used later.
      unresolved.push_back(!w.empty("match_key") ? w.text("match_key") : !w.empty("date") ? w.text("date") : std::to_string(k));
    }
  }

  // 10. Depth of the managed squad.
  struct Cand {
    // Index into the player table, kept so that the names can be read once the pair has been
    // chosen.
    size_t row;
    double starts, minutes, ca;
  };
  // The top player is the one with the most starts; the backup is the one with the most minutes
  // among those with strictly fewer starts. With starts 20, 18 and 3 and minutes 1800, 1500 and
  // 1600, the backup is the player with 3 starts. Somebody level with the top on starts is never
  // the backup, and when nobody started or nobody has fewer starts there is no pair.
  auto top_and_backup = [](std::vector<Cand>& cands) -> std::optional<std::pair<Cand, Cand>> {
    std::vector<Cand> starters;
    for (const auto& c : cands)
      if (c.starts > 0) starters.push_back(c);
    if (starters.empty()) return std::nullopt;
    // The stable sort settles equal starts in favour of the earlier player row, which keeps the
    // result the same from run to run.
    std::stable_sort(starters.begin(), starters.end(), [](const Cand& a, const Cand& b) { return a.starts > b.starts; });
    const Cand top = starters.front();
    std::optional<Cand> backup;
    for (const auto& c : cands)
      if (c.starts < top.starts && (!backup || c.minutes > backup->minutes)) backup = c;
    if (!backup) return std::nullopt;
    return std::make_pair(top, *backup);
  };
  auto candidates_by_group = [&](const std::vector<size_t>& rows) {
    std::map<std::string, std::vector<Cand>> out;
    for (size_t i : rows) {
      const RowRef r(*players, i);
      if (!_senior_slot(r.get("team_slot"))) continue;
      const auto ca = ca_of(r);
      const auto minutes = r.num("minutes");
      for (const auto& g : _position_groups(r.get("position"))) {
        auto& list = out[g];
        // A player without ability or playing time cannot enter a gap. One with several position
        // groups is a candidate in each, so he can be the top player in one and the backup in
        // another.
        if (ca && minutes && *minutes > 0) list.push_back(Cand{i, r.num("starts").value_or(0), *minutes, *ca});
      }
    }
    return out;
  };

  // 11. The league's usual gaps, per group.
  std::map<std::string, std::vector<double>> league_gaps;
  if (season && players && !benchmark_teams.empty()) {
    std::map<std::string, std::vector<size_t>> by_team;
    for (size_t i = 0; i < players->size(); ++i) {
      const RowRef r(*players, i);
      const std::string t = r.text("team_id");
      if (benchmark_teams.count(t)) by_team[t].push_back(i);
    }
    for (const auto& [t, rows] : by_team) {
      auto groups = candidates_by_group(rows);
      for (auto& [g, cands] : groups)
        if (auto tb = top_and_backup(cands)) league_gaps[g].push_back(tb->first.ca - tb->second.ca);
    }
  }

  Json depth = Json::array();
  std::vector<size_t> depth_signals;  // indices into depth
  std::vector<std::string> depth_lines;
  {
    // The same selection as for the league teams, so the managed gap and the league's gaps are
    // measured alike. Without a player table `managed` is empty and the helper never touches the
    // rows.
    auto groups = candidates_by_group(managed);
    for (auto& [g, cands] : groups) {
      auto tb = top_and_backup(cands);
      if (!tb) continue;
      const auto& [top, backup] = *tb;
      const RowRef tr(*players, top.row), br(*players, backup.row);
      // Adds an empty list for a group the league has no pool for, so the count below reads 0.
      const auto& peers = ca_peers[g];
      const double gap = top.ca - backup.ca;
      Json rec = Json::object();
      rec["position"] = g;
      rec["first_xi_player"] = name_of(tr);
      rec["first_xi_ca"] = top.ca;
      rec["backup_player"] = name_of(br);
      rec["backup_ca"] = backup.ca;
      rec["ca_gap"] = gap;
      rec["first_xi_starts"] = top.starts;
      rec["backup_minutes"] = backup.minutes;
      rec["league_starter_benchmark_team_count"] = group_teams.count(g) ? group_teams[g] : 0;
      rec["league_starter_benchmark_ca_count"] = peers.size();
      rec["league_starter_benchmark_status"] = benchmarks.contains(g) ? benchmarks[g]["ca_status"] : Json("unavailable");
      rec["first_xi_league_starter_percentile"] = num_json(percentile(top.ca, peers));
      rec["backup_league_starter_percentile"] = num_json(percentile(backup.ca, peers));
      rec["status"] = "observed";
      rec["basis"] = "Imported CA, position, starts, and minutes; same managed team.";
      auto lg = league_gaps.find(g);
      if (lg != league_gaps.end() && !lg->second.empty()) {
        // The dereference relies on the check for a non-empty list just above.
        const double med = *detail::median(lg->second);
        rec["league_median_ca_gap"] = med;
        rec["league_team_count"] = lg->second.size();
        rec["league_gap_percentile"] = num_json(percentile(gap, lg->second));
        rec["league_comparison"] = gap > med ? "above median" : gap < med ? "below median" : "at median";
        // Only a strictly larger gap is a signal. With league gaps 4, 8 and 15 the median is 8: a
        // managed gap of 12 counts, one of 8 is "at median" and does not.
        if (gap > med) {
          // The current size is the index this record will get, which holds because the record is
          // appended further down in the same pass.
          depth_signals.push_back(depth.size());
          depth_lines.push_back(g + ": first-XI vs backup CA gap " + detail::plain_number(gap) +
                                " exceeds the same-position league median gap " + detail::plain_number(med) + " (" +
                                readable::counted(static_cast<int64_t>(lg->second.size()), "team", "teams") + ").");
        }
      }
      depth.push_back(std::move(rec));
    }
  }

  // 12. Individual quality.
  Json missing_fields = Json::array();
  if (!any_counted || starter_without_ca) missing_fields.push_back("ca");
  bool any_group_pool = false;
  for (auto it = pools.begin(); it != pools.end(); ++it)
    if (it.key().find(':') == std::string::npos) any_group_pool = true;
  if (!any_group_pool) missing_fields.push_back("same_position_league_starter_pool");
  // Any finding wins over missing fields here, so the status can be "observed" while
  // missing_fields is not empty. The personnel record in step 17 puts the missing fields first
  // instead.
  std::string quality_status = !bottom.empty() || !role_metrics.empty() ? "observed"
                               : !missing_fields.empty()               ? "insufficient data"
                                                                       : "no bottom-third starter found";
  Json quality = Json{{"bottom_third_starters", bottom},
                      {"role_metric_percentiles", role_metrics},
                      {"missing_fields", missing_fields},
                      {"position_starter_benchmarks", benchmarks},
                      {"status", quality_status}};

  // 13. Personnel evidence lines.
  std::vector<std::string> personnel;
  // Unresolved matches replace the whole list: neither the player lines nor the depth lines are
  // added then. The counts in step 14 are taken from the findings, not from these lines.
  if (!unresolved.empty()) {
    personnel.push_back(std::to_string(unresolved.size()) +
                        " match(es) contained one or more mismatches; player IDs were absent, so each affected match "
                        "contributes one low-confidence compatibility signal.");
  } else {
    if (!signals.empty()) {
      for (const auto& s : signals) {
        const std::string who = s["player"].is_string() && !s["player"].get<std::string>().empty()
                                    ? s["player"].get<std::string>()
                                    : value_text(s["player_id"]);
        // The presence of "mismatches" tells the kinds apart, so a merged signal is described by
        // its position share.
        if (jfind(s, "mismatches")) {
          personnel.push_back(who + ": started out of natural position in " + value_text(s["mismatches"]) + "/" +
                              value_text(s["matches"]) + " recorded matches (" + readable::percent(s["share_pct"].get<double>()) +
                              ").");
        } else {
          personnel.push_back(who + ": CA at " + readable::percentile(s["league_starter_percentile"].get<double>()) +
                              " percentile among league starters at " + s["position"].get<std::string>() + ".");
        }
      }
    } else if (instances > 0) {
      personnel.push_back("The match builder counted " + std::to_string(instances) +
                          " player-match position mismatches; player-level match denominators are unavailable.");
    }
    personnel.insert(personnel.end(), depth_lines.begin(), depth_lines.end());
  }

  // 14. Shares.
  const size_t t = in.tactical_lines.size();
  size_t p = bottom.size() + depth_signals.size();
  // The unresolved matches count only when there is no bottom-third starter and no depth signal.
  // With t=3 and 4 such matches the share is 300/7, rounded to 43 for the tactic and 57 for
  // personnel.
  if (p == 0) p = unresolved.size();
  const int64_t tactic_share = detail::tactic_share(t, p);

  // 15. Tactic versus personnel.
  double lower = 35, upper = 65;
  if (const Json& band = jget(cfg, "signal_percentile_band"); band.is_array() && band.size() >= 2 && band[0].is_number() &&
                                                               band[1].is_number())
    lower = band[0].get<double>(), upper = band[1].get<double>();
  // Guarantees at least one line, so an evidence list in the record is never empty.
  auto lines_or = [](const std::vector<std::string>& lines, const char* fallback) {
    Json out = Json::array();
    for (const auto& l : lines) out.push_back(l);
    if (out.empty()) out.push_back(fallback);
    return out;
  };
  Json tvp = Json::object();
  tvp["tactic"] = Json{{"share_pct", tactic_share},
                       {"evidence", lines_or(in.tactical_lines, "No available league-relative team metric establishes a tactical signal.")},
                       {"status", "analytical_hypothesis"}};
  tvp["personnel"] = Json{{"share_pct", 100 - tactic_share},
                          {"evidence", lines_or(personnel, "No player natural-position mismatch establishes a personnel signal.")},
                          {"status", "analytical_hypothesis"}};
  tvp["signal_counts"] = Json{{"tactic", t}, {"personnel", p}, {"improvement_areas", t},
                              {"starter_quality", bottom.size()}, {"depth_gap", depth_signals.size()}};
  tvp["formula"] =
      "Season: config direction ranks each metric into a performance-oriented league percentile; one tactic signal per "
      "eligible metric below the " + detail::ordinal_of(lower) + " percentile (the " + detail::short_number(lower) + "-" +
      detail::short_number(upper) +
      " band is neutral). One personnel signal per starter in the bottom third for CA among league starters at their "
      "position and one per position whose first-XI/backup CA gap exceeds the league median gap; each player counts "
      "once. Starters out of natural position in at least 30% of their recorded matches are listed as player signals "
      "but not counted: where a player is used is the manager's choice, not a squad shortfall. Legacy compact inputs "
      "without player IDs use one binary compatibility signal per affected match, never raw mismatch instances, when "
      "no other personnel signal exists. Each label share is its signal count divided by the combined count; no "
      "signals yields 50/50. Shares are explainable evidence shares, not causal probabilities.";
  tvp["player_signals"] = signals;
  tvp["position_mismatch_instances"] = instances;
  tvp["unresolved_match_signals"] = unresolved.size();
  if (in.top_band)
    tvp["interpretation"] =
        "Shares describe the distribution of improvement-area and personnel evidence; they are not problem-cause probabilities.";

  // 16. Improvement areas.
  Json areas = Json::array();
  // Only a true boolean in "signal" selects a metric; null, text or a number does not.
  for (auto it = d["metrics"].begin(); it != d["metrics"].end(); ++it) {
    const Json* sig = jfind(it.value(), "signal");
    if (!sig || !sig->is_boolean() || !sig->get<bool>()) continue;
    areas.push_back(Json{{"metric", it.key()},
                         {"league_percentile", jget(it.value(), "league_percentile")},
                         {"status", jget(it.value(), "status")},
                         {"role", jstr_or(it.value(), "role", "performance")}});
  }

  // 17. Personnel signals record.
  Json depth_signal_records = Json::array();
  // Copies are taken here, before step 21 tags the depth records and step 22 moves them away, so
  // these copies stay untagged.
  for (size_t k : depth_signals) depth_signal_records.push_back(depth[k]);
  const bool quality_missing = !missing_fields.empty();
  Json personnel_record = Json{
      {"starter_quality_below_league", signals},
      {"first_xi_backup_gap_above_league_median", depth_signal_records},
      {"quality_status", quality_missing ? "unavailable: CA or same-position league starter pool missing" : quality_status},
      {"depth_status", depth.empty() ? "unavailable: CA, starts, or minutes missing" : "observed"}};

  // 18. Cause classes.
  const Json& cause_cfg = jget(cfg, "cause_metrics");
  // Builds one cause record and attaches the context lines that belong to it. A configured metric
  // matches a line that begins with its name, underscores read as spaces and case ignored:
  // shots_on_target matches "Shots on target ...". As this is a prefix test, a shorter name such
  // as shots matches that line too.
  auto cause = [&](const std::string& name, Json evidence, const std::string& confidence) {
    Json relevant = Json::array();
    if (const Json* c = jfind(cause_cfg, name); c && c->is_array()) relevant = *c;
    Json season_metrics = Json::array();
    for (const auto& line : in.context_lines) {
      for (const auto& m : relevant) {
        std::string label = value_text(m);
        std::replace(label.begin(), label.end(), '_', ' ');
        if (starts_with_ci(line, label)) {
          season_metrics.push_back(line);
          // A line is listed once even when several metric names fit it.
          break;
        }
      }
    }
    return Json{{"class", name},
                {"evidence", std::move(evidence)},
                {"season_metrics", std::move(season_metrics)},
                {"relevant_metrics", relevant},
                {"confidence", confidence}};
  };
  std::vector<Json> classes;
  const size_t window_matches = in.window_rows.size();
  // Has to stay the first class, because step 19 rewrites classes.front(). Medium confidence needs
  // both 5 matches in the window and at least one tactical line.
  classes.push_back(cause("tactical structure",
                          lines_or(in.tactical_lines, "No unfavorable team metric can be compared against its competition distribution."),
                          window_matches < 5 || in.tactical_lines.empty() ? "low" : "medium"));
  classes.push_back(cause("role-player mismatch",
                          personnel.empty() ? Json::array({"No out-of-natural-position evidence available."})
                                            : Json::array({personnel.front()}),
                          personnel.empty() ? "low" : "medium"));
  {
    Json ev = Json::array();
    for (const auto& b : bottom)
      ev.push_back(b["player"].get<std::string>() + ": CA " + detail::plain_number(b["ca"].get<double>()) + " at " +
                   readable::percentile(b["league_starter_percentile"].get<double>()) +
                   " percentile among league starters at " + b["position"].get<std::string>() + ".");
    // With no bottom-third starter the evidence names the fields that step 12 found missing.
    if (ev.empty()) {
      std::vector<std::string> names;
      for (const auto& f : missing_fields) names.push_back(f.get<std::string>());
      ev.push_back("Individual quality unavailable: " +
                   (names.empty() ? std::string("CA or same-position league starter comparison") : join(names, ", ")) +
                   " unavailable for the required comparison.");
    }
    classes.push_back(cause("individual quality", std::move(ev), bottom.empty() ? "low" : "medium"));
  }
  {
    Json ev = Json::array();
    for (const auto& g : depth) {
      // A group without league gaps has no median key; the line then says "unavailable" and counts
      // 0 teams.
      const Json* med = jfind(g, "league_median_ca_gap");
      ev.push_back(g["position"].get<std::string>() + ": first-XI " + value_text(g["first_xi_player"]) + " CA " +
                   detail::plain_number(g["first_xi_ca"].get<double>()) + " vs backup " + value_text(g["backup_player"]) +
                   " CA " + detail::plain_number(g["backup_ca"].get<double>()) + " (gap " +
                   detail::plain_number(g["ca_gap"].get<double>()) + "; league median " +
                   (med ? detail::plain_number(med->get<double>()) : std::string("unavailable")) + "; " +
                   readable::counted(med ? jint_or(g, "league_team_count", 0) : 0, "team", "teams") + ").");
    }
    if (ev.empty())
      ev.push_back("Depth gap unavailable: CA, starts, or minutes are missing for the required first-XI/backup comparison.");
    classes.push_back(cause("depth", std::move(ev), depth.empty() ? "low" : "medium"));
  }
  {
    bool known = false;
    for (const auto& r : in.window_rows)
      if (auto v = RowRef(r).num("opponent_league_position"); v && *v != 0) known = true;
    classes.push_back(cause("opponent-match context",
                            Json::array({known ? "Opponent league position is available in at least one match; strength "
                                                 "adjustment is not applied."
                                               : "Opponent strength adjustment unavailable."}),
                            "low"));
  }
  classes.push_back(cause("sample variance",
                          Json::array({"Window has at least 3 matches; observed variation remains descriptive."}), "low"));

  // 19. In the top band the first class describes improvement areas.
  if (in.top_band) {
    Json ev = Json::array();
    for (const auto& a : areas) {
      std::string label = a["metric"].get<std::string>();
      std::replace(label.begin(), label.end(), '_', ' ');
      const Json& pct = a["league_percentile"];
      ev.push_back(label + ": " + (pct.is_number() ? readable::percentile(pct.get<double>()) : readable::value(pct)) +
                   " league percentile; improvement area, not a structural cause.");
    }
    if (ev.empty()) ev.push_back("No weak performance metrics qualify as improvement areas.");
    // The reference into the vector must not outlive this block: the next step may append a class
    // and move the elements. The class keeps its relevant_metrics, while name, evidence, season
    // metrics and confidence are replaced.
    Json& first = classes.front();
    first["class"] = "improvement areas";
    first["evidence"] = std::move(ev);
    first["season_metrics"] = Json::array();
    first["confidence"] = "descriptive";
  }

  // 20. Nothing supports any class.
  if (in.tactical_lines.empty() && personnel.empty())
    classes.push_back(Json{{"class", "insufficient evidence"},
                           {"evidence", Json::array({"No cause class has supporting evidence in this window."})},
                           {"season_metrics", Json::array()},
                           {"relevant_metrics", Json::array()},
                           {"confidence", "low"}});

  // 21. Visibility.
  Json reduced;
  Json benchmark_report;
  if (realism) {
    // The ability values were already withheld upstream, so this branch only records what is
    // absent and drops the two classes that rest on ability.
    const std::string reason = "CA is hidden in Realism Mode.";
    reduced = Json::array({Json{{"item", "individual quality (CA distributions)"}, {"reason", reason}},
                           Json{{"item", "depth CA gaps"}, {"reason", reason}},
                           Json{{"item", "position_benchmark_report CA distributions"}, {"reason", reason}}});
    classes.erase(std::remove_if(classes.begin(), classes.end(),
                                 [](const Json& c) { return c["class"] == "depth" || c["class"] == "individual quality"; }),
                  classes.end());
  } else {
    // Only a record a CA value entered says it used a hidden field.
    const bool quality_ca = !bottom.empty() || std::any_of(benchmarks.begin(), benchmarks.end(), [](const Json& b) {
      return b.contains("ca") && !b["ca"].is_null();
    });
    quality = realism::tag(quality, quality_ca ? std::vector<std::string>{"ca"} : std::vector<std::string>{});
    // Replaces each record by its tagged form. They are all tagged with ca without a check,
    // because a depth record exists only when both players had a value.
    for (auto& g : depth) g = realism::tag(g, {"ca"});
    benchmark_report = Json::object();
    for (auto it = benchmarks.begin(); it != benchmarks.end(); ++it) {
      // The key alone proves nothing, as it is null when the group had no ability values; the
      // value has to be tested as well.
      const bool has_ca = it.value().contains("ca") && !it.value()["ca"].is_null();
      benchmark_report[it.key()] = realism::tag(it.value(), has_ca ? std::vector<std::string>{"ca"} : std::vector<std::string>{});
    }
  }

  // 22. The record.
  d["individual_quality"] = std::move(quality);
  d["depth_by_position"] = std::move(depth);
  d["tactic_vs_personnel"] = std::move(tvp);
  d["improvement_areas"] = std::move(areas);
  d["personnel_signals"] = std::move(personnel_record);
  d["causes"] = Json(classes);
  // The record gets one of the two keys, never both, so a reader can tell the mode by which one is
  // present.
  if (realism) d["reduced_by_realism"] = std::move(reduced);
  else d["position_benchmark_report"] = std::move(benchmark_report);
}

}  // namespace fmk::diagnosis
