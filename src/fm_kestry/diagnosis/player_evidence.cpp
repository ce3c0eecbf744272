/*
 * Condenses player rows into finishing, goalkeeping and physical evidence for one team, and turns
 * that evidence into verdicts on three kinds of cause. build_player_evidence first filters the
 * rows down to one league, lays league-season columns over them and hands the same list to three
 * builders; apply_player_causes reads the object they produce. coverage_answers then works from
 * the status and attribution of causes, while structural_check separately sets tactic slots and
 * match positions against players' natural positions. Thresholds come from the caller's
 * configuration or, without one, from the installed file. The only state kept between calls is the
 * duration of the last build.
 */
#include "fm_kestry/diagnosis/player_evidence.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"

namespace fmk::diagnosis {

namespace {

using adapters::normalize_position_codes;
using adapters::normalize_position_group;
using Opt = std::optional<double>;

// The key of a section, or an error naming it: the configuration has no code defaults.
const Json& need(const Json& section, std::string_view key, std::string_view where) {
  const Json* v = jfind(section, key);
  // The path helps to find the key: a missing "fallback_k" looked up in "goalkeeping" is reported
  // as "goalkeeping.fallback_k", while an empty `where` gives the bare key.
  if (!v) throw KeyError(std::string(where.empty() ? "" : std::string(where) + ".") + std::string(key));
  return *v;
}
// A value of the wrong type is the file's fault: an error naming the file and the key.
fs::path evidence_config_path() { return paths::project_root() / PLAYER_EVIDENCE_CONFIG; }
std::string dotted(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}
double need_num(const Json& section, std::string_view key, std::string_view where) {
  const Json& v = need(section, key, where);
  if (!v.is_number()) bad_config(evidence_config_path(), dotted(where, key), "a number", v);
  return v.get<double>();
}
std::vector<std::string> need_list(const Json& section, std::string_view key, std::string_view where) {
  const Json& v = need(section, key, where);
  if (!v.is_array()) bad_config(evidence_config_path(), dotted(where, key), "a list", v);
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(value_text(e));
  return out;
}
const Json& section(const Json& cfg, std::string_view name) {
  const Json& s = need(cfg, name, "");
  require_config_object(s, evidence_config_path(), name);
  return s;
}

// The result refers either to the caller's object or to `holder`, so `holder` has to live as long
// as the returned reference is used. Anything other than an object, null pointer included, leads
// to the file being read.
const Json& config_of(const Json* given, Json& holder) {
  if (given && given->is_object()) return *given;
  holder = player_evidence_config();
  return holder;
}

// An empty status counts as visible, while a status outside the list hides the value. overlay()
// depends on this when it stores "unavailable".
bool visible_status(std::string_view s) {
  static constexpr std::string_view ok[] = {"derived", "observed", "verified", "approximate", "unconfirmed", "save_consistent"};
  return s.empty() || std::find(std::begin(ok), std::end(ok), s) != std::end(ok);
}

constexpr std::string_view kOverlay[] = {"minutes", "goals", "expected_goals", "goals_per90", "xg_per90",
                                         "save_ratio", "shots_on_target_faced", "saves", "tackles_completed",
                                         "tackles_attempted", "headers_won", "aerial_challenges_attempted",
                                         "aerial_win_pct", "tackle_win_pct"};
// The same columns without the three shot-stopping ones, which build_finishing does not read.
constexpr std::string_view kFinishingOverlay[] = {"minutes", "goals", "expected_goals", "goals_per90", "xg_per90",
                                                  "tackles_completed", "tackles_attempted", "headers_won",
                                                  "aerial_challenges_attempted", "aerial_win_pct", "tackle_win_pct"};

std::string cell_text(const RowRef& r, std::string_view key) { return r.empty(key) ? std::string() : r.text(key); }

// A player row with the league-season columns laid over its own fields, without copying the row.
struct PlayerRow {
  RowRef row;
  std::unordered_map<std::string, std::pair<Json, std::string>> over;  // field -> (value, status)

  // An empty league-season cell leaves the row's own field in force. A filled cell without a
  // status is stored as "unavailable" and so hides the field altogether: with
  // league_season_minutes at 900 and no status beside it, visible("minutes") gives nothing even if
  // the row's own minutes say 1200.
  template <size_t N>
  void overlay(const std::string_view (&fields)[N]) {
    for (std::string_view f : fields) {
      const std::string col = "league_season_" + std::string(f);
      if (row.empty(col)) continue;
      const std::string sk = col + "_status";
      over[std::string(f)] = {row.get(col), row.empty(sk) ? std::string("unavailable") : row.text(sk)};
    }
  }
  Opt visible(std::string_view field) const {
    // An overlaid value decides alone. When its status hides it, the lookup ends here and does not
    // fall back to the row's own value, which may cover other competitions.
    if (auto it = over.find(std::string(field)); it != over.end()) {
      if (!visible_status(it->second.second)) return std::nullopt;
      return _number(it->second.first);
    }
    const std::string sk = std::string(field) + "_status";
    if (!row.empty(sk) && !visible_status(row.text(sk))) return std::nullopt;
    const Opt v = _number(row.get(field));
    // NaN and infinities are turned into a missing value, since a NaN would upset the sorting in
    // median() and count as neither below nor equal in a percentile.
    return v && std::isfinite(*v) ? v : std::nullopt;
  }
  std::string text(std::string_view field) const { return cell_text(row, field); }
  Json id() const { return row.get("player_id"); }
  std::string league() const { return row.empty("league_id") ? text("competition_id") : text("league_id"); }
  std::vector<std::string> codes() const { return normalize_position_codes(std::string_view(text("position"))); }
  // The first position code alone decides the group, so a player enters one group's pool at most.
  // The starter benchmarks differ here: they place a player in every group his codes reach.
  std::string group() const {
    const auto c = codes();
    return c.empty() ? std::string() : normalize_position_group(std::string_view(c.front()));
  }
};

bool slot_zero(const RowRef& r) {
  if (!r.has("team_slot")) return true;
  const Json v = r.get("team_slot");
  if (v.is_null()) return true;
  std::string s = value_text(v);
  // A string of blanks is handled too: the first erase clears it, and in the second one npos + 1
  // wraps to 0, which is a valid position in an empty string.
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s.empty() || s == "0" || s == "0.0" || s == "None" || s == "null";
}

// The value is normally part of its own pool and then counts as half a peer. 0.7 in {0.6, 0.7,
// 0.8} gives 100 * (1 + 0.5) / 3 = 50, and a player alone in the pool also gets 50.
Opt mid_percentile(Opt value, const std::vector<double>& pool) {
  if (!value || pool.empty()) return std::nullopt;
  double below = 0, equal = 0;
  for (double p : pool) {
    if (p < *value) ++below;
    else if (p == *value) ++equal;
  }
  return 100.0 * (below + 0.5 * equal) / static_cast<double>(pool.size());
}

// Takes a copy because it sorts. An even count averages the middle pair: {8, 10, 13, 15} gives
// 11.5.
Opt median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Json opt_json(Opt v) { return v ? Json(*v) : Json(nullptr); }

Json unavailable_rate() {
  return Json{{"value", nullptr},
              {"status", "unavailable"},
              {"reason", "A save rate, shots-on-target denominator, and league goalkeeper baseline are required."}};
}

// Pulls a keeper's rate towards the league rate, as if k further shots had been faced at league
// level. With 40 shots at 0.75, a league rate of 0.70 and k = 60, the value is (30 + 42) / 100 =
// 0.72; the more shots faced, the less the league rate weighs. Without a rate, a positive shot
// count and a league rate there is no value at all, rather than an unshrunk one.
Json shrunk_rate(const Opt& rate, const Opt& faced, const Opt& league, double k) {
  if (!rate || !faced || !(*faced > 0) || !league) return unavailable_rate();
  return Json{{"value", (*faced * *rate + k * *league) / (*faced + k)},
              {"status", "proxy"},
              {"observed_rate", *rate},
              {"denominator", *faced},
              {"denominator_unit", "shots_on_target_faced"},
              {"league_rate", *league},
              {"k", k},
              {"formula", "(shots_on_target_faced * observed rate + k * league rate) / (shots_on_target_faced + k)"}};
}

Json attribute_score(const PlayerRow& p, const std::vector<std::string>& fields) {
  double sum = 0;
  Json used = Json::array();
  // Hidden attributes are left out of the count as well as the sum: 14, 12 and one hidden field
  // average 13, not 8.7. The fields that took part are listed in the result, since two keepers may
  // be averaged over different ones.
  for (const auto& f : fields)
    if (const Opt v = p.visible(f)) sum += *v, used.push_back(f);
  if (used.empty())
    return Json{{"value", nullptr}, {"status", "unavailable"}, {"fields", used}, {"reason", "GK attributes not exported"}};
  return Json{{"value", sum / static_cast<double>(used.size())}, {"status", "proxy"}, {"fields", used}, {"reason", nullptr}};
}

// Points into the league list, which must not be changed or resized while keepers are in use.
struct Keeper {
  const PlayerRow* p;
  Opt minutes, rate, faced;
};

// Works in four steps: gather every keeper of the league, derive the league rate and k from those
// with enough minutes, rank the team's own keepers into starter and backup, and score both. The
// starter's percentile compares raw rates with raw rates; the shrunk rate goes only into "value".
Json build_goalkeeping(const std::vector<PlayerRow>& league, const std::string& team, const Json& gk) {
  const double starter_min = need_num(gk, "starter_minimum_minutes", "goalkeeping");
  const double backup_min = need_num(gk, "backup_minimum_minutes", "goalkeeping");
  const double fallback_k = need_num(gk, "fallback_k", "goalkeeping");
  // The one optional setting of this section: it is fetched without need(), and a value that is
  // not a number, or is zero, means that no k was set by hand.
  const Json& empirical = jget(gk, "empirical_k");
  const auto fields = need_list(gk, "backup_attribute_fields", "goalkeeping");

  std::vector<Keeper> keepers;
  for (const auto& p : league) {
    const auto codes = p.codes();
    if (std::find(codes.begin(), codes.end(), "GK") == codes.end()) continue;
    Keeper k{&p, p.visible("minutes"), p.visible("save_ratio"), p.visible("shots_on_target_faced")};
    const Opt saves = p.visible("saves");
    // Runs before the shot count is filled in below, so a rate is derived only from a visible
    // count: 60 saves from 80 shots give 0.75.
    if (!k.rate && saves && k.faced && *k.faced > 0) k.rate = *saves / *k.faced;
    if (!k.faced) {
      const Opt allowed = p.visible("goals_allowed");
      // Stands in for a missing shot count: 60 saves and 20 goals allowed make 80 shots faced. It
      // supplies the weight for shrinkage when the rate itself is visible.
      if (saves && allowed) k.faced = *saves + *allowed;
    }
    keepers.push_back(k);
  }
  std::vector<double> pool, fit_rates, fit_faced;
  double weighted = 0, faced_sum = 0;
  int64_t count = 0;
  for (const auto& k : keepers) {
    // The percentile pool asks for a rate and starter minutes; the fit and the league rate also
    // need a positive shot count. league_keeper_count counts the second, stricter set and can be
    // lower than the pool size.
    if (!k.rate || !k.minutes || *k.minutes < starter_min) continue;
    pool.push_back(*k.rate);
    if (k.faced && *k.faced > 0) {
      fit_rates.push_back(*k.rate), fit_faced.push_back(*k.faced);
      // Weighting by shots keeps a short sample from moving the league rate much. Rates of 0.8
      // over 50 shots and 0.7 over 150 give (40 + 105) / 200 = 0.725, where a plain mean would say
      // 0.75.
      weighted += *k.rate * *k.faced, faced_sum += *k.faced, ++count;
    }
  }
  const Json fit = estimate_shrinkage_k(fit_rates, fit_faced, fallback_k, Json::object());
  // A fit without a numeric k reads as 0, which the choice below takes to mean that there is no
  // usable fit.
  const double fit_k = jget(fit, "k").is_number() ? fit["k"].get<double>() : 0;
  // Order of preference: a non-zero configured empirical_k, then the fitted k, then the configured
  // fallback.
  double k = fallback_k;
  if (empirical.is_number() && empirical.get<double>() != 0) k = empirical.get<double>();
  else if (fit_k != 0) k = fit_k;
  const std::string k_method = jstr_or(fit, "method", "") == "method_of_moments" ? "empirical k" : "fallback";
  const Opt league_rate = faced_sum > 0 ? Opt(weighted / faced_sum) : std::nullopt;

  // Team keepers: minutes, then ability when trustworthy, then name.
  std::vector<const Keeper*> team_keepers;
  // The keeper list is complete at this point; growing it later would leave these pointers
  // dangling.
  for (const auto& kp : keepers)
    if (kp.p->text("team_id") == team) team_keepers.push_back(&kp);
  // The -1 places a keeper whose ability is missing or not confirmed behind one with any ability
  // of zero or more, when minutes are equal.
  auto ability = [](const Keeper* k) {
    const std::string s = k->p->text("ca_status");
    const Opt ca = (s == "verified" || s == "save_consistent") ? k->p->visible("ca") : std::nullopt;
    return ca ? *ca : -1.0;
  };
  // Missing minutes rank as 0. The sort has to be stable so that keepers equal in minutes, ability
  // and name keep their input order and the result stays repeatable.
  std::stable_sort(team_keepers.begin(), team_keepers.end(), [&](const Keeper* a, const Keeper* b) {
    const double ma = a->minutes.value_or(0), mb = b->minutes.value_or(0);
    if (ma != mb) return ma > mb;
    const double ca = ability(a), cb = ability(b);
    if (ca != cb) return ca > cb;
    return a->p->text("name") < b->p->text("name");
  });
  const Keeper* starter = nullptr;
  // The list runs from most minutes down, so the first keeper to reach the limit is also the most
  // used one.
  for (const Keeper* kp : team_keepers)
    if (kp->minutes && *kp->minutes >= starter_min) {
      starter = kp;
      break;
    }
  const Keeper* backup = nullptr;
  // The backup is the best ranked keeper other than the starter. Nobody qualifying as starter
  // leaves that pointer null, and the top keeper becomes the backup: with a limit of 900, keepers
  // on 700 and 300 minutes give no starter and the 700-minute one as backup.
  for (const Keeper* kp : team_keepers)
    if (kp != starter) {
      backup = kp;
      break;
    }

  Json out{{"shrinkage_k", k},
           {"k_method", k_method},
           {"league_save_pct", opt_json(league_rate)},
           {"league_keeper_count", count},
           {"league_keeper_shots_faced", faced_sum}};
  Json starter_rec{{"value", nullptr}, {"status", "unavailable"}, {"reason", "No goalkeeper with qualifying league minutes."}};
  Json starter_attr{{"value", nullptr}, {"status", "unavailable"}};
  Opt starter_pct;
  // A starter without a rate keeps both default records, so his attribute score stays empty as
  // well and no comparison with the backup is made.
  if (starter && starter->rate) {
    starter_rec = shrunk_rate(starter->rate, starter->faced, league_rate, k);
    // Uses the raw rate because the pool holds raw rates; a shrunk value would be drawn towards
    // the middle of it.
    starter_pct = mid_percentile(starter->rate, pool);
    starter_rec["player"] = starter->p->text("name");
    starter_rec["minutes"] = opt_json(starter->minutes);
    starter_rec["save_pct_league_percentile"] = opt_json(starter_pct);
    starter_rec["raw_save_pct"] = *starter->rate;
    starter_rec["k_method"] = k_method;
    starter_attr = attribute_score(*starter->p, fields);
  }
  Json backup_rec{{"value", nullptr}, {"status", "unavailable"}, {"reason", "No backup goalkeeper row is available."}};
  bool by_attributes = false;
  if (backup) {
    const double minutes = backup->minutes.value_or(0);
    // A backup is judged on saves only with a rate and enough minutes. Otherwise the mean of his
    // attributes is used, and by_attributes records that his value is on another scale.
    if (backup->rate && minutes >= backup_min) {
      backup_rec = shrunk_rate(backup->rate, backup->faced, league_rate, k);
      backup_rec["player"] = backup->p->text("name");
      backup_rec["minutes"] = minutes;
      backup_rec["raw_save_pct"] = *backup->rate;
      backup_rec["k_method"] = k_method;
    } else {
      by_attributes = true;
      backup_rec = attribute_score(*backup->p, fields);
      backup_rec["basis"] = "mean of visible goalkeeper attributes";
      backup_rec["player"] = backup->p->text("name");
      backup_rec["minutes"] = minutes;
    }
  }
  Json higher = nullptr;
  if (!starter_rec["value"].is_null() && !backup_rec["value"].is_null()) {
    // Compares like with like: a rate against the starter's shrunk rate, an attribute mean against
    // the starter's attribute mean. A backup at 13 against a starter at 0.72 would otherwise
    // always win. The result stays null, not false, when one side is missing, and
    // apply_player_causes treats that as missing evidence.
    const Json& baseline = by_attributes ? starter_attr["value"] : starter_rec["value"];
    if (baseline.is_number()) higher = backup_rec["value"].get<double>() > baseline.get<double>();
  }
  // The comparison above must be finished before these moves, which empty the records.
  out["starter"] = std::move(starter_rec);
  out["starter_attribute_score"] = std::move(starter_attr);
  out["backup"] = std::move(backup_rec);
  out["backup_higher_score"] = higher;
  out["starter_save_pct_league_percentile"] = opt_json(starter_pct);
  return out;
}

// Measures how far each of the team's players falls short of expected goals and how concentrated
// the shortfall is. `league` supplies the finishing medians and decides who belongs to the
// competition; `players` is searched again because a player may have several rows and the best one
// for goals has to be picked here.
Json build_finishing(const std::vector<PlayerRow>& league, const TeamRows& players, const std::string& team,
                     const std::string& competition) {
  // Every row of each managed player, the league one preferred.
  std::vector<std::string> order;
  std::map<std::string, std::vector<RowRef>> by_player;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef r = players.row(k);
    if (cell_text(r, "team_id") != team || !slot_zero(r)) continue;
    const std::string id = cell_text(r, "player_id");
    auto [it, fresh] = by_player.try_emplace(id);
    // The map sorts by id, so the order of first appearance is kept separately; it fixes the order
    // of "players" and settles equal deficits.
    if (fresh) order.push_back(id);
    it->second.push_back(r);
  }
  std::unordered_map<std::string, std::vector<double>> pools;
  for (const auto& p : league) {
    const std::string g = p.group();
    // No minutes limit applies: everyone in the league list with a visible value counts towards
    // the group median.
    if (const Opt f = p.visible("finishing"); f && !g.empty()) pools[g].push_back(*f);
  }
  std::unordered_map<std::string, Opt> medians;
  for (const auto& [g, v] : pools) medians[g] = median(v);

  std::set<std::string> league_ids;
  // Rows were gathered by team alone, so they may include players who have no row in this
  // competition; this set filters them out.
  for (const auto& p : league)
    if (p.text("team_id") == team) league_ids.insert(value_text(p.id()));

  struct Entry {
    Json json;
    double deficit;
  };
  std::vector<Entry> entries;
  for (const auto& id : order) {
    if (!league_ids.count(id)) continue;
    const auto& rows = by_player[id];
    std::optional<PlayerRow> chosen;
    std::string scope = "league";
    for (const RowRef& r : rows) {
      // The competition of a row is the first filled one of three columns: competition_id,
      // season_competition_id, league_season_competition_id.
      const std::string c = r.empty("competition_id") ? (r.empty("season_competition_id") ? cell_text(r, "league_season_competition_id")
                                                                                          : cell_text(r, "season_competition_id"))
                                                      : cell_text(r, "competition_id");
      if (c == competition) {
        chosen = PlayerRow{r, {}};
        // League-season columns are laid over the row of this competition only. The fallback rows
        // further down keep their own totals, and the scope text says so.
        chosen->overlay(kFinishingOverlay);
        break;
      }
    }
    if (!chosen) {
      scope = "approximate (all competitions)";
      for (const RowRef& r : rows) {
        const PlayerRow p{r, {}};
        // The first row with a visible goal or xG rate is good enough here, because no row belongs
        // to the competition itself.
        if (p.visible("goals_per90") || p.visible("xg_per90") || p.visible("non_penalty_xg_per90")) {
          chosen = p;
          break;
        }
      }
      // `rows` has at least one element, since an id enters the map together with a row. This row
      // has no visible goals rate, so the check below leaves the player out.
      if (!chosen) chosen = PlayerRow{rows.front(), {}};
    }
    const PlayerRow& p = *chosen;
    const Opt minutes = p.visible("minutes");
    Opt xg = p.visible("non_penalty_xg_per90");
    // Non-penalty xG is preferred, and full xG serves when it is absent.
    if (!xg) xg = p.visible("xg_per90");
    const Opt goals = p.visible("goals_per90");
    if (!minutes || !(*minutes > 0) || !xg || !goals) continue;
    // Turns rates back into totals so that playing time counts: 0.5 goals and 0.7 xG per 90 over
    // 1800 minutes become 10 goals and 14 xG, a deficit of 4.
    const double g90 = *goals * *minutes / 90, x90 = *xg * *minutes / 90;
    const std::string group = p.group();
    const Opt fin = p.visible("finishing");
    const Opt med = medians.count(group) ? medians[group] : std::nullopt;
    entries.push_back({Json{{"player_id", p.id()},
                            {"player", p.text("name")},
                            {"position_group", group.empty() ? Json(nullptr) : Json(group)},
                            {"goals", g90},
                            {"expected_goals", x90},
                            {"deficit", x90 - g90},
                            {"finishing_scope", scope},
                            {"expected_goals_status", "approximate"},
                            {"expected_goals_reason", "player-season expected_goals per90 used; match blocks are not player-attributed"},
                            {"finishing", opt_json(fin)},
                            {"position_group_finishing_median", opt_json(med)},
                            {"finishing_below_group_median", fin && med && *fin < *med},
                            {"composure", nullptr},
                            {"composure_status", "unavailable"},
                            {"composure_reason", "attribute not exported"}},
                       x90 - g90});
  }
  double total = 0, largest = 0;
  // These pointers refer into `entries`, which is complete by now and must not grow while they are
  // used.
  std::vector<const Entry*> positive, negative;
  Json all = Json::array();
  for (const auto& e : entries) {
    all.push_back(e.json);
    // Only shortfalls are added up; players above their xG do not offset them. Deficits of 4, 2, 1
    // and -3 give a total of 7, a top-two share of 6/7 and a largest share of 4/7.
    if (e.deficit > 0) total += e.deficit, largest = std::max(largest, e.deficit), positive.push_back(&e);
    if (e.deficit < 0) negative.push_back(&e);
  }
  std::stable_sort(positive.begin(), positive.end(), [](const Entry* a, const Entry* b) { return a->deficit > b->deficit; });
  std::stable_sort(negative.begin(), negative.end(), [](const Entry* a, const Entry* b) { return a->deficit < b->deficit; });
  Json top = Json::array(), surplus = Json::array();
  double top_sum = 0;
  bool all_below = true;
  for (size_t i = 0; i < positive.size() && i < 2; ++i) {
    top.push_back(positive[i]->json);
    top_sum += positive[i]->deficit;
    // One player with an unknown finishing value or group median makes the flag false, because his
    // own comparison was stored as false.
    all_below = all_below && positive[i]->json["finishing_below_group_median"].get<bool>();
  }
  for (const Entry* e : negative) surplus.push_back(e->json);
  // Guards the divisions: with nobody below xG both shares are null and a reason is given, while
  // the total stays 0.
  const bool any = total > 0;
  return Json{{"top_two_deficit_share", any ? Json(top_sum / total) : Json(nullptr)},
              {"top_two_deficit_share_reason", any ? Json(nullptr) : Json("no player below xG")},
              {"largest_individual_deficit_share", any ? Json(largest / total) : Json(nullptr)},
              {"total_team_deficit", total},
              {"top_two", top},
              {"players", all},
              {"finishing_surplus", surplus},
              {"top_two_finishing_below_group_median", !top.empty() && all_below},
              {"composure", Json{{"value", nullptr}, {"status", "unavailable"}, {"reason", "attribute not exported"}}}};
}

// Handles each attribute on its own: it fills one pool per position group from the league's
// starters and ranks the team's starters within their group. Ranking needs a second pass because a
// pool is complete only after the whole league has been read.
Json build_physical(const std::vector<PlayerRow>& league, const std::string& team, double starter_minutes,
                    const std::vector<std::string>& attributes, double median_pct) {
  Json out = Json::object();
  for (const auto& attr : attributes) {
    std::unordered_map<std::string, std::vector<double>> pools;
    std::vector<std::pair<const PlayerRow*, double>> compared;
    for (const auto& p : league) {
      const Opt m = p.visible("minutes"), v = p.visible(attr);
      const std::string g = p.group();
      // The test for positive minutes matters when starter_minutes is 0, as happens without a
      // match count: unused players would otherwise pass as starters.
      if (!m || !v || g.empty() || *m < starter_minutes || !(*m > 0)) continue;
      pools[g].push_back(*v);
      if (p.text("team_id") == team) compared.emplace_back(&p, *v);
    }
    Json comps = Json::array();
    int64_t below = 0;
    for (const auto& [p, v] : compared) {
      const Opt pct = mid_percentile(v, pools[p->group()]);
      // Strictly below the limit, so a lone starter in his group, who ranks at 50, is not below a
      // limit of 50.
      const bool is_below = pct && *pct < median_pct;
      below += is_below ? 1 : 0;
      comps.push_back(Json{{"player", p->text("name")},
                           {"player_id", p->id()},
                           {"position_group", p->group()},
                           {"league_starter_percentile", opt_json(pct)},
                           {"direction", pct ? (is_below ? "below" : "at_or_above") : "unavailable"}});
    }
    const auto n = static_cast<int64_t>(comps.size());
    // The team counts as "below" only if every compared starter is. Two out of three give
    // "mixed_or_at_or_above", which apply_player_causes does not take as agreement.
    out[attr] = Json{{"status", n ? "available" : "unavailable"},
                     {"comparisons", comps},
                     {"below_count", below},
                     {"starter_count", n},
                     {"direction", n == 0 ? "unavailable" : (below == n ? "below" : "mixed_or_at_or_above")},
                     {"reason", n ? Json(nullptr) : Json("No visible field values for league starters in matching position groups.")}};
  }
  return out;
}

// Kept per thread, so parallel builds do not overwrite each other's figure. It is written just
// before a build returns; a build that throws leaves the previous value in place.
thread_local double evidence_seconds = 0;

}  // namespace

double last_player_evidence_seconds() { return evidence_seconds; }

// Reads the file on every call, so callers with many teams do better to load it once and pass it
// in. A missing file or a top level that is not an object raises an error naming the path.
Json player_evidence_config() {
  const fs::path path = paths::project_root() / PLAYER_EVIDENCE_CONFIG;
  if (!fs::exists(path)) throw FileNotFoundError("No such file: " + path.string());
  Json doc = load_json_file(path);
  if (!doc.is_object()) throw ValueError(path.string() + ": not a record");
  return doc;
}

// Prepares the league list that all three builders share. The settings read here come before the
// rows, so a fault in them shows up before the work starts.
Json build_player_evidence(const TeamRows& players, const TeamRows& seasons, const std::string& team,
                           const std::string& competition, const Json* config) {
  const auto started = std::chrono::steady_clock::now();
  Json holder;
  const Json& cfg = config_of(config, holder);
  const double share = need_num(cfg, "starter_minutes_share", "");
  const auto physical = need_list(cfg, "physical_attributes", "");
  const double median_pct = need_num(cfg, "physical_median_percentile", "");
  const Json& gk = section(cfg, "goalkeeping");

  std::set<std::string> teams;
  Opt matches;
  for (size_t k = 0; k < seasons.size(); ++k) {
    const RowRef r = seasons.row(k);
    if (!slot_zero(r) || cell_text(r, "competition_id") != competition) continue;
    teams.insert(cell_text(r, "team_id"));
    // The first matching season row decides. A missing count becomes 0 there and is not replaced
    // by a later row.
    if (!matches && cell_text(r, "team_id") == team) matches = _number(r.get("matches_played")).value_or(0);
  }
  std::vector<PlayerRow> league;
  for (size_t k = 0; k < players.size(); ++k) {
    const RowRef r = players.row(k);
    // Needs the set of teams from the season rows, so the season loop has to run first. A player
    // whose team has no season row in this competition is left out even if his own row names it.
    if (!slot_zero(r) || !teams.count(cell_text(r, "team_id"))) continue;
    PlayerRow p{r, {}};
    if (p.league() != competition) continue;
    // Laid over only after the league check, so that the minutes and totals seen by the builders
    // are those of the league season where available.
    p.overlay(kOverlay);
    league.push_back(std::move(p));
  }
  // 20 matches with a share of 0.5 make 900 minutes. Without a season row for the team the limit
  // is 0.
  const double starter_minutes = matches.value_or(0) * 90 * share;
  Json out{{"status", "available"},
              {"team_id", team},
              {"competition_id", competition},
              {"finishing", build_finishing(league, players, team, competition)},
              {"goalkeeping", build_goalkeeping(league, team, gk)},
              {"physical", build_physical(league, team, starter_minutes, physical, median_pct)}};
  evidence_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

namespace {

// One piece of evidence for a cause; `agrees` is what counts towards the configured minimum.
struct Item {
  std::string name;
  Json value;
  std::string status;
  bool agrees;
};

Json metric_field(const Json& metrics, std::string_view metric, std::string_view field) {
  return jget(jget(metrics, metric), field);
}

}  // namespace

// Works on its own copy of the causes and returns it; causes with other ids pass through
// untouched. Each branch fills the same locals with missing inputs, symptoms, evidence items and
// signals, and the common part after the branches turns them into a status. A new kind of cause
// therefore needs an id in the filter and a branch that fills these.
Json apply_player_causes(Json causes, const Json& evidence, const Json& metrics, const Json* config) {
  Json holder;
  const Json& cfg = config_of(config, holder);
  const Json& checks = section(cfg, "cause_checks");
  if (!causes.is_array()) return causes;
  const Json& fin = jget(evidence, "finishing");
  const Json& gk = jget(evidence, "goalkeeping");
  const Json& phys = jget(evidence, "physical");
  const Opt z_attack = _number(metric_field(metrics, "z_attack", "value"));
  const Opt z_defence = _number(metric_field(metrics, "z_defence", "value"));

  for (Json& cause : causes) {
    const std::string id = jstr_or(cause, "id", "");
    if (id != "finishing_underperformance" && id != "goalkeeping_underperformance" && id != "physical_output_gap") continue;
    // Read inside the loop, so the threshold keys are required only when a cause that uses them is
    // present.
    const double min_agree = need_num(checks, "minimum_agreeing_evidence", "cause_checks");
    std::vector<std::string> missing;
    std::vector<Item> items;
    Json symptoms = Json::array();
    Json signals = Json::array();
    bool symptom = false;
    std::string not_evaluable;
    if (id == "finishing_underperformance") {
      const double zmax = need_num(checks, "finishing_z_max", "cause_checks");
      const double zmin = need_num(checks, "finishing_variance_z_min", "cause_checks");
      const double share_min = need_num(checks, "top_two_deficit_share_min", "cause_checks");
      const Opt s = _number(jget(fin, "top_two_deficit_share"));
      const Json& b = jget(fin, "top_two_finishing_below_group_median");
      const bool top_empty = !jget(fin, "top_two").is_array() || jget(fin, "top_two").empty();
      if (!s) missing.push_back("top_two_deficit_share");
      // build_finishing writes false for an empty top two as well; that says nothing about
      // finishing, so it counts as missing rather than as disagreement.
      if (!b.is_boolean() || top_empty) missing.push_back("top_two_finishing_below_group_median");
      if (!z_attack) missing.push_back("z_attack");
      not_evaluable = "Player goals, approximate player-season xG, team attack z, and visible Finishing are required.";
      if (missing.empty()) {
        // A low attack score is the symptom here, hence "at or below"; the goalkeeping branch
        // tests its defence score the other way round.
        symptom = *z_attack <= zmax;
        symptoms.push_back(Json{{"item", "z_attack"}, {"value", *z_attack}, {"threshold", zmax}, {"fires", symptom}});
        items.push_back({"top_two_deficit_share", *s, "approximate", *s >= share_min});
        items.push_back({"top_two_finishing_below_group_median", b, "observed", b.get<bool>()});
        // A single player reaching the limit meant for two points to the person rather than the
        // team. A missing share reads as 0 and adds no signal.
        if (_number(jget(fin, "largest_individual_deficit_share")).value_or(0) >= share_min)
          signals.push_back(Json{{"class", "PERSONNEL"}, {"weight", 1}, {"signal", "one_player_carries_60pct_shortfall"}});
        // Only a mild shortfall hints at chance. With limits of -2.5 and -2, a score of -2.2 adds
        // the signal, while -2.5 and anything lower do not.
        if (zmin < *z_attack && *z_attack <= zmax)
          signals.push_back(Json{{"class", "VARIANCE"}, {"weight", 2}, {"signal", "area_variance_or_z_minus_2_5_to_minus_2"}});
      }
    } else if (id == "goalkeeping_underperformance") {
      const double zmin = need_num(checks, "goalkeeping_z_min", "cause_checks");
      const double pmax = need_num(checks, "goalkeeper_bottom_percentile_max", "cause_checks");
      const Opt p = _number(jget(gk, "starter_save_pct_league_percentile"));
      const Json& h = jget(gk, "backup_higher_score");
      if (!p) missing.push_back("gk_save_pct_league_percentile");
      if (!h.is_boolean()) missing.push_back("backup_gk_higher_score");
      if (!z_defence) missing.push_back("z_defence");
      not_evaluable = "A qualifying starter goalkeeper save sample and a comparable backup score are required.";
      if (missing.empty()) {
        symptom = *z_defence >= zmin;
        symptoms.push_back(Json{{"item", "z_defence"}, {"value", *z_defence}, {"threshold", zmin}, {"fires", symptom}});
        // A low percentile agrees with the cause: with a limit of 20, a starter ranked at 15
        // supports it and one at 40 does not.
        items.push_back({"gk_save_pct_league_percentile", *p, "proxy", *p <= pmax});
        const bool proxy = jstr_or(jget(gk, "backup"), "status", "") == "proxy";
        items.push_back({"backup_gk_higher_score", h, proxy ? "proxy" : "unavailable", h.get<bool>()});
        if (h.get<bool>())
          signals.push_back(Json{{"class", "PERSONNEL"}, {"weight", 2}, {"signal", "goalkeeper_backup_higher_save_score"}});
      }
    } else {
      // Stored as a positive size and compared as -a: with 0.05, a gap of -0.08 is adverse and one
      // of -0.03 is not.
      const double a = need_num(checks, "team_output_adverse_gap_min", "cause_checks");
      // An attribute not configured counts as present and not below.
      auto direction = [&](const char* attr) { return phys.contains(attr) ? jstr_or(phys[attr], "direction", "unavailable") : std::string("none"); };
      const std::string stamina = direction("stamina"), work = direction("work_rate");
      const Opt dist = _number(metric_field(metrics, "distance_km_per_match", "gap"));
      const Opt sprints = _number(metric_field(metrics, "high_intensity_sprints_per_match", "gap"));
      const Opt won = _number(metric_field(metrics, "possession_won_per_match", "gap"));
      // Only "unavailable" blocks the verdict. The "none" of an attribute that is not configured
      // passes this check but does not agree either.
      if (stamina == "unavailable") missing.push_back("starter_stamina_percentile");
      if (work == "unavailable") missing.push_back("starter_work_rate_percentile");
      if (!dist) missing.push_back("distance_km_per_match");
      if (!sprints) missing.push_back("high_intensity_sprints_per_match");
      not_evaluable = "Both team physical-output gaps and starter Stamina and Work Rate evidence are required.";
      if (missing.empty()) {
        const bool d_fires = *dist <= -a, s_fires = *sprints <= -a;
        // Both output gaps have to be adverse; one alone is listed among the symptoms but does not
        // make the cause fire.
        symptom = d_fires && s_fires;
        symptoms.push_back(Json{{"item", "distance_km_per_match"}, {"value", *dist}, {"threshold", -a}, {"fires", d_fires}});
        symptoms.push_back(Json{{"item", "high_intensity_sprints_per_match"}, {"value", *sprints}, {"threshold", -a}, {"fires", s_fires}});
        items.push_back({"starter_stamina_below_league", stamina == "below", "observed", stamina == "below"});
        items.push_back({"starter_work_rate_below_league", work == "below", "observed", work == "below"});
        // Optional evidence: its absence does not block the verdict, but when present it is a
        // third item that can help to reach the minimum.
        if (won) items.push_back({"possession_won_per_match", *won, "save_consistent", *won <= -a});
        if (stamina == "below" || work == "below")
          signals.push_back(Json{{"class", "PERSONNEL"}, {"weight", 2}, {"signal", "starter_physical_attributes_below_league"}});
      }
    }
    // One missing input is enough to withhold a verdict. The names are kept so that
    // coverage_answers can pass them on; any attribution already on the cause is left as it was.
    if (!missing.empty()) {
      cause["status"] = "not_evaluable";
      cause["reason"] = not_evaluable;
      cause["missing"] = missing;
      cause["evidence"] = Json::array();
      continue;
    }
    int64_t agreeing = 0;
    Json evidence_items = Json::array();
    for (const auto& it : items) {
      agreeing += it.agrees ? 1 : 0;
      evidence_items.push_back(Json{{"item", it.name}, {"value", it.value}, {"status", it.status}, {"agrees", it.agrees}, {"evaluable", true}});
    }
    // Symptom and evidence are both needed. With a minimum of 2, a clear symptom and one agreeing
    // item end as "not_fired", and so do two agreeing items without the symptom.
    const bool fires = symptom && static_cast<double>(agreeing) >= min_agree;
    cause["status"] = fires ? "fires" : "not_fired";
    cause["reason"] = fires ? "Configured player evidence and cause symptom agree."
                            : "Available player evidence does not meet the configured cause rule.";
    cause["symptom_evidence"] = std::move(symptoms);
    cause["missing"] = Json::array();
    if (fires) {
      // Items already in the attribution are kept and the new signals are added behind them, so
      // the label is worked out again from the whole list. Running this twice on the same causes
      // would add the signals twice.
      Json all = jget(jget(cause, "attribution"), "items");
      if (!all.is_array()) all = Json::array();
      for (const auto& s : signals) {
        all.push_back(s);
        Json e = s;
        // Signals are listed as agreeing evidence only after the count was taken, so they cannot
        // help the cause to fire.
        e["evaluable"] = true;
        e["agrees"] = true;
        evidence_items.push_back(std::move(e));
      }
      Json attribution = attribute_evidence(all, nullptr, Json::object());
      attribution["player_evidence_signals"] = signals;
      cause["attribution"] = std::move(attribution);
      // The general advice is written only when the cause brings no directions of its own.
      const Json& dirs = jget(cause, "directions");
      if (!dirs.is_array() || dirs.empty())
        cause["directions"] = Json::array({Json{{"level", "role"}, {"text", "Review player selection against the player-level evidence."}}});
    }
    cause["evidence"] = std::move(evidence_items);
  }
  return causes;
}

namespace {

Json config_file(std::string_view name) {
  const fs::path path = paths::project_root() / "config" / name;
  if (!fs::exists(path)) throw FileNotFoundError("No such file: " + path.string());
  return load_json_file(path);
}

// Returns null instead of an empty list, so a slot without usable codes can be told from one with
// a shape.
Json shape_of(const Json& codes) {
  Json out = Json::array();
  if (codes.is_array())
    for (const auto& c : codes)
      if (const Json& code = jget(c, "code"); code.is_string() && !code.get<std::string>().empty()) out.push_back(code);
  return out.empty() ? Json(nullptr) : out;
}

}  // namespace

// Runs in three steps: read shapes and roles from the first team's tactic, compare starters' match
// positions with their natural ones, and, if the tactic gave no slots, build a shape from the
// positions seen. The third step depends on the second, which collects those positions.
Json structural_check(const Json& tactics, const TeamRows& matches, const TeamRows& players, const std::string& team,
                      const std::string& competition, const TeamRows& seasons, const Json* config) {
  Json holder;
  const Json& cfg = config_of(config, holder);
  const double share = need_num(cfg, "starter_minutes_share", "");
  const double match_min = need_num(cfg, "match_starter_minutes_min", "");
  const Json catalogue = config_file("fm27_roles_catalogue.json");
  const Json bits = config_file("fm27_position_bits.json");
  std::unordered_map<std::string, std::pair<Json, Json>> roles;  // casefolded en -> (key, en)
  for (const auto& r : jget(catalogue, "roles"))
    if (jget(r, "en").is_string()) roles.emplace(casefold(r["en"].get<std::string>()), std::make_pair(jget(r, "key"), r["en"]));
  std::set<std::string> valid;
  for (const auto& b : jget(bits, "position_bits"))
    if (jget(b, "position_code").is_string()) valid.insert(b["position_code"].get<std::string>());

  // Accepts a plain role name or one in brackets: "AM (Inside Forward)" is looked up as "Inside
  // Forward", ignoring case. An unknown or non-text label gives two nulls, so the slot is still
  // listed without a role.
  auto role_of = [&](const Json& label) -> std::pair<Json, Json> {
    if (!label.is_string()) return {nullptr, nullptr};
    std::string text = label.get<std::string>();
    // Takes the last opening bracket and the first closing one after it. If the bracket is not
    // closed, the whole text is looked up.
    const size_t open = text.rfind('('), close = open == std::string::npos ? open : text.find(')', open);
    if (text.find('(') != std::string::npos && text.find(')') != std::string::npos && close != std::string::npos)
      text = text.substr(open + 1, close - open - 1);
    const auto it = text.empty() ? roles.end() : roles.find(casefold(text));
    return it == roles.end() ? std::pair<Json, Json>{nullptr, nullptr} : it->second;
  };

  const Json* tactic = nullptr;
  // Takes the first tactic whose slot is null or zero, as number or text; later ones for the same
  // slot are ignored.
  for (const auto& t : jget(tactics, "tactics")) {
    const Json& slot = jget(t, "team_slot");
    if (slot.is_null() || (slot.is_number() && slot.get<double>() == 0) || (slot.is_string() && (slot == "0" || slot == "0.0"))) {
      tactic = &t;
      break;
    }
  }
  Json slots = Json::array(), ip_shape = Json::array(), oop_shape = Json::array();
  if (tactic)
    for (const auto& sl : jget(*tactic, "slots")) {
      const Json ip = shape_of(jget(sl, "in_possession_position_codes")), oop = shape_of(jget(sl, "out_of_possession_position_codes"));
      const auto [ip_key, ip_name] = role_of(jget(sl, "ip_role_name"));
      const auto [oop_key, oop_name] = role_of(jget(sl, "oop_role_name"));
      // Null shapes are added too, which keeps both lists in step with `slots`.
      ip_shape.push_back(ip), oop_shape.push_back(oop);
      slots.push_back(Json{{"slot_number", jget(sl, "slot_number")}, {"in_possession_shape", ip}, {"out_of_possession_shape", oop},
                           {"in_possession_role_index", jget(sl, "in_possession_role_index")},
                           {"out_of_possession_role_index", jget(sl, "out_of_possession_role_index")},
                           {"in_possession_role_key", ip_key}, {"out_of_possession_role_key", oop_key},
                           {"in_possession_role_name", ip_name}, {"out_of_possession_role_name", oop_name},
                           {"role_status", "user_mapped"}});
    }
  // Has to be noted before the fallback below adds slots, or the reported source would be wrong.
  const bool from_tactic = !slots.empty();

  // Starters of the managed team in the competition.
  Opt matches_played;
  // Goes on past rows without a visible match count and stops at the first that has one.
  for (size_t k = 0; k < seasons.size() && !matches_played; ++k) {
    const RowRef r = seasons.row(k);
    if (slot_zero(r) && cell_text(r, "team_id") == team && cell_text(r, "competition_id") == competition)
      matches_played = PlayerRow{r, {}}.visible("matches_played");
  }
  const double cutoff = matches_played.value_or(0) * 90 * share;
  std::unordered_map<std::string, std::vector<std::string>> natural;
  // Without a match count the cutoff is 0, and every player of the team would pass as a starter;
  // in that case nobody is checked.
  if (cutoff > 0)
    for (size_t k = 0; k < players.size(); ++k) {
      const PlayerRow p{players.row(k), {}};
      if (p.text("team_id") != team || p.league() != competition || p.visible("minutes").value_or(0) < cutoff) continue;
      // The first qualifying row of a player fixes his natural positions; emplace ignores later
      // ones.
      natural.emplace(value_text(p.id()), p.codes());
    }
  const bool positions_allowed = realism::allowed("match_position");
  std::set<std::string> observed;
  Json out_of_position = Json::array();
  int64_t unavailable = 0;
  for (size_t k = 0; k < matches.size(); ++k) {
    const PlayerRow m{matches.row(k), {}};
    const auto it = natural.find(m.text("player_uid"));
    if (it == natural.end() || m.text("competition_id") != competition) continue;
    std::vector<std::string> played;
    // When match positions are not allowed, `played` stays empty: each of the starters' matches is
    // then counted as unavailable and none as out of position.
    if (positions_allowed)
      for (const auto& c : normalize_position_codes(std::string_view(m.text("match_position"))))
        if (valid.count(c)) played.push_back(c);
    // Collected before the minutes test, so short appearances also feed the fallback shape.
    observed.insert(played.begin(), played.end());
    const Opt minutes = m.visible("minutes");
    if (!minutes || played.empty()) {
      ++unavailable;
      continue;
    }
    // Too few minutes, or no known natural position, means no judgement; such a match is not added
    // to the unavailable count.
    if (*minutes < match_min || it->second.empty()) continue;
    // One common code is enough. Natural A and B with B and C played is accepted; only C played is
    // reported.
    const bool shared = std::any_of(played.begin(), played.end(), [&](const std::string& c) {
      return std::find(it->second.begin(), it->second.end(), c) != it->second.end();
    });
    if (!shared)
      out_of_position.push_back(Json{{"player", m.text("player_name")}, {"player_id", m.text("player_uid")},
                                     {"match_position", m.text("match_position")}, {"natural_positions", it->second},
                                     {"date", m.text("date")}, {"minutes", *minutes}, {"status", "observed"}});
  }
  if (!from_tactic)
    for (const auto& c : observed) {
      // Each distinct code becomes one slot, in sorted order, so the number of slots is the number
      // of positions seen and not the number of players.
      slots.push_back(Json{{"slot_number", nullptr}, {"in_possession_shape", {c}}, {"out_of_possession_shape", {c}},
                           {"position_status", "from match position bits; role unavailable"}});
      ip_shape.push_back(Json::array({c})), oop_shape.push_back(Json::array({c}));
    }
  const Json mentality = tactic ? jget(*tactic, "mentality") : Json(nullptr);
  const Json& raw = jget(mentality, "raw");
  // Any one finding is enough: a slot, a raw mentality or a starter out of position.
  const bool available = !slots.empty() || !raw.is_null() || !out_of_position.empty();
  return Json{{"status", available ? "available" : "unavailable"},
              {"shape_source", from_tactic ? "tactics_slots" : (slots.empty() ? "unavailable" : "fallback_match_positions")},
              {"in_possession_shape", ip_shape},
              {"out_of_possession_shape", oop_shape},
              {"slots", slots},
              {"mentality", {{"raw", raw}, {"label", jget(mentality, "label")}, {"status", raw.is_null() ? "unavailable" : "COMMUNITY_RESEARCH"}}},
              {"starters_out_of_natural_position", out_of_position},
              {"unavailable_position_observation_count", unavailable},
              {"match_starter_minutes_min", match_min},
              {"note", "Tactical Effectiveness/Complexity not available in save"}};
}

// Gives one answer per question, in input order, leaving out those of type "formation_framework".
// Each question is linked to a cause, its alternative roles are gathered, and a chain of rules
// picks the answer class. It needs causes that already carry a status, so it belongs after
// apply_player_causes.
Json coverage_answers(const Json& questions, const Json& causes, const Json* config) {
  Json holder;
  const Json& cfg = config_of(config, holder);
  const double slots_min = need_num(section(cfg, "coverage"), "structural_slots_min", "coverage");
  Json out = Json::array();
  if (!questions.is_array()) return out;
  auto non_empty = [](const Json& v) { return v.is_array() && !v.empty(); };
  for (const Json& q : questions) {
    if (jstr_or(q, "type", "") == "formation_framework") continue;
    // The first filled field serves as the link: cause_id, then finding_id, then area. It is
    // compared with the ids of the causes, and the first match is used.
    Json link = jget(q, "cause_id");
    if (link.is_null()) link = jget(q, "finding_id");
    if (link.is_null()) link = jget(q, "area");
    const Json* cause = nullptr;
    if (!link.is_null() && causes.is_array())
      for (const Json& c : causes)
        if (jget(c, "id") == link) {
          cause = &c;
          break;
        }
    Json slots = jget(q, "slots");
    if (slots.is_null()) slots = jget(q, "slot_numbers");
    if (slots.is_null()) slots = Json::array();
    Json alternatives = jget(q, "alternative_role_fits");
    const Json& alt_fits = jget(q, "alternative_fits");
    // Sources in order of preference: alternative_role_fits, alternative_roles, and only when the
    // latter is null, alternative_fits.
    if (!non_empty(alternatives)) {
      alternatives = jget(q, "alternative_roles");
      if (alternatives.is_null() && non_empty(alt_fits)) {
        const Json& role = jget(q, "role");
        const Json current = role.is_object() ? jget(role, "ip") : role;
        alternatives = Json::array();
        for (const Json& f : alt_fits) {
          const Json& key = jget(f, "role_key");
          // Entries for the current role compare players, not roles, so they are dropped: with
          // current role X, fits for X and Y leave only Y.
          if (!key.is_null() && key != current) alternatives.push_back(f);
        }
      }
    }
    const bool flagged = non_empty(jget(q, "flagged_slots")) || non_empty(jget(q, "flags"));
    const Json& same_line = jget(q, "same_line_flagged_slots");
    const double same_line_n = same_line.is_array() ? static_cast<double>(same_line.size()) : 0;
    const std::string status = cause ? jstr_or(*cause, "status", "") : "";
    const std::string label = cause ? jstr_or(jget(*cause, "attribution"), "label", "") : "";
    std::string cls = "INSUFFICIENT_DATA", why;
    // The first rule that applies wins, so several flagged slots in one line outrank a personnel
    // verdict. Branches that set only the explanation leave the class at INSUFFICIENT_DATA, which
    // also lowers the confidence to "low".
    if (!cause) {
      why = "ORREL did not provide a cause_id or finding_id, so this slot cannot be linked to a VANTOR area verdict.";
    } else if (same_line_n > slots_min) {
      // The count has to exceed the limit: with a limit of 2, three flagged slots are needed.
      cls = "CONSIDER_STRUCTURAL_CHANGE", why = "Several slots in the same line are flagged.";
    } else if (status == "fires" && label == "PERSONNEL") {
      cls = "PERSONNEL_LIMITATION", why = "The area is not working and VANTOR attribution is PERSONNEL.";
    } else if (status == "not_fired") {
      cls = "REQUIREMENT_SENSIBLE", why = "The area is working despite the low role fit indicated in the question.";
    } else if (status == "fires" && non_empty(alternatives)) {
      const Opt current = _number(jget(q, "current_role_fit"));
      bool higher = false;
      for (const Json& a : alternatives) {
        const Opt fit = a.is_object() ? _number(jget(a, "fit")) : std::nullopt;
        // A fit of 0 is treated as no fit. Without a current fit to compare with, any other number
        // counts as higher.
        if (fit && *fit != 0 && (!current || *fit > *current)) higher = true;
      }
      if (higher) cls = "CONSIDER_ROLE_CHANGE", why = "The area is not working and an alternative role has higher ORREL fit.";
      else why = "Alternative role fits do not show a higher fit score.";
    } else if (status == "fires") {
      why = "The area is not working, but the available cause does not establish an alternative role.";
    } else {
      // Reached with a status other than "fires" or "not_fired". The cause exists here, since the
      // first rule of the chain has dealt with a missing one.
      const Json& reason = jget(*cause, "reason");
      why = reason.is_string() && !reason.get<std::string>().empty() ? reason.get<std::string>() : "Cause is not evaluable.";
    }
    Json missing = Json::array();
    if (!non_empty(alternatives)) missing.push_back("No alternative-role fits were supplied; role fit is computed by ORREL.");
    else if (non_empty(alt_fits) && !non_empty(jget(q, "alternative_role_fits")))
      missing.push_back("The supplied alternative_fits compare players in the current role; alternative-role fits were not supplied.");
    // The status is empty when there is no cause, so this test also protects the access to it.
    if (status == "not_evaluable" && jget(*cause, "missing").is_array())
      for (const Json& m : (*cause)["missing"]) missing.push_back(m);
    Json qid = jget(q, "question_id");
    if (qid.is_null()) qid = jget(q, "id");
    out.push_back(Json{{"type", "role_coverage_answer"},
                       {"question_id", qid},
                       {"answer_class", cls},
                       {"what", cls},
                       {"why", why},
                       {"evidence", Json::array({Json{{"cause_id", link},
                                                      {"status", cause ? Json(status) : Json("unavailable")},
                                                      {"attribution", label.empty() ? Json(nullptr) : Json(label)},
                                                      {"slots", slots},
                                                      {"flagged", flagged}}})},
                       {"confidence", Json{{"level", cls == "INSUFFICIENT_DATA" ? "low" : "medium"}, {"reason", why}}},
                       {"risk", "Role fit and tactic context can be incomplete; validate the suggested slot context in ORREL."},
                       {"next_step", "Review the supplied role coverage and match evidence before changing the structure."},
                       {"evidence_class", "MODELLED"},
                       {"missing", missing}});
  }
  return out;
}

}  // namespace fmk::diagnosis
