/*
 * Turns a team's match rows, plus optional league, season and player tables, into one JSON
 * diagnosis record. diagnose_rows guards the rows, narrows them to played league matches of the
 * current season, cuts the window from the end and compares its means with league pools. The
 * context and tactical lines gathered on the way go to personnel_signals, and _attach_vantor_gate
 * runs last on the finished record. The league table is shared state: it is guarded once at the
 * start and step 12 writes derived columns into it, so later steps see the changed cells. A window
 * under three matches returns early with a neutral record, but still passes through the gate.
 */
#include "fm_kestry/diagnosis/engine.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/engine_internal.hpp"
#include "fm_kestry/diagnosis/match_stats_plausibility.hpp"
#include "fm_kestry/diagnosis/player_benchmarks.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

// Each name is a column read from the window rows and a key of the record's `metrics`; the order
// here is the order of the availability lists. Keep the declared size equal to the number of
// names: with fewer names the array would be filled up with empty strings, which the loops would
// treat as metrics.
const std::array<std::string_view, 40> METRICS = {
    "goals_for",         "goals_against",        "xg_for",
    "xg_against",        "xg_difference",        "shots",
    "shots_on_target",   "shots_against",        "shots_on_target_against",
    "possession_pct",    "passes_attempted",     "passes_completed",
    "progressive_passes", "crosses_attempted",   "crosses_completed",
    "key_passes",        "clear_cut_chances",    "tackles_attempted",
    "tackles_won",       "interceptions",        "pressures_attempted",
    "pressures_completed", "possession_won",     "possession_lost",
    "fouls",             "corners",              "offsides",
    "aerials_attempted", "aerials_won",          "high_intensity_sprints",
    "distance_km",       "yellow_cards",         "red_cards",
    "pass_completion_pct", "cross_completion_pct", "tackle_win_pct",
    "aerial_win_pct",    "pressure_success_pct", "ppda_proxy",
    "field_tilt",
};

// Metrics where a window mean below the league median counts as unfavourable; COMPARE_HIGH holds
// those where a mean above it does. A metric in neither set still gets its comparison but adds no
// tactical line in step 14.
const std::set<std::string_view> COMPARE_LOW = {"xg_difference",  "pass_completion_pct", "cross_completion_pct",
                                                "tackle_win_pct", "aerial_win_pct",      "pressure_success_pct"};
const std::set<std::string_view> COMPARE_HIGH = {"goals_against", "shots_against", "shots_on_target_against",
                                                 "possession_lost", "fouls"};

// Column stems of the season row. Step 13 adds `_percentile`, `_rank` and `_status` to each, so an
// entry must match the table's naming exactly; a stem without a percentile is skipped without a
// message.
const std::array<std::string_view, 33> CONTEXT_METRICS = {
    "shots_per_match",
    "shots_on_target_per_match",
    "expected_goals_per_match",
    "goals_for_per_match",
    "goals_against_per_match",
    "progressive_passes_per_match",
    "key_passes_per_match",
    "clear_cut_chances_created_per_match",
    "passes_attempted_per_match",
    "pass_completion_pct",
    "crosses_attempted_per_match",
    "cross_completion_pct",
    "dribbles_per_match",
    "tackles_attempted_per_match",
    "tackle_win_pct",
    "interceptions_per_match",
    "pressures_attempted_per_match",
    "pressure_success_pct",
    "possession_won_per_match",
    "possession_lost_per_match",
    "aerial_challenges_attempted_per_match",
    "aerial_win_pct",
    "clearances_per_match",
    "blocks_per_match",
    "fouls_made_per_match",
    "yellow_cards_per_match",
    "red_cards_per_match",
    "high_intensity_sprints_per_match",
    "distance_km_per_match",
    "saves_held_per_match",
    "saves_parried_per_match",
    "saves_tipped_per_match",
    "goals_minus_xg",
};

namespace {

// Metrics whose entry carries a `formula_basis`; for the others that key is null. It holds the
// same names as kDerivedMetrics but drives a different decision, so a new derived metric has to be
// added to both.
const std::set<std::string_view> kBasis = {"xg_difference",  "pass_completion_pct",  "cross_completion_pct",
                                           "tackle_win_pct", "aerial_win_pct",       "pressure_success_pct",
                                           "ppda_proxy",     "field_tilt"};
const std::set<std::string_view> kDerivedMetrics = {"xg_difference",  "pass_completion_pct",  "cross_completion_pct",
                                                    "tackle_win_pct", "aerial_win_pct",       "pressure_success_pct",
                                                    "ppda_proxy",     "field_tilt"};

constexpr std::string_view kWindowNote =
    "Windows 3/5/10 use only team-match inputs; season totals are not divided or substituted into match windows.";

// Stands in when the configuration file does not exist. With `metrics` empty, step 18 finds no
// season field to rank and role_of gives every metric the role "performance".
Json builtin_config() {
  return Json{{"comparison_pool", {{"team_slot", 0}, {"minimum_matches", 10}, {"player_minimum_minutes", 450}}},
              {"signal_percentile_band", Json::array({35, 65})},
              {"metrics", Json::object()},
              {"cause_metrics", Json::object()}};
}

// No value means the window has no fixed length, so step 6 keeps every remaining match. That is
// the case for "season"; other texts are rejected before this is called.
std::optional<size_t> window_size(const std::string& window) {
  if (window == "3") return 3;
  if (window == "5") return 5;
  if (window == "10") return 10;
  return std::nullopt;
}

// Cuts a timestamp to its date part so that rows can be compared with the season start as text. A
// null date gives an empty string, which sorts before any date, so step 5 counts such a match as
// earlier than the season.
std::string date10(const RowRef& row) {
  const Json d = row.get("date");
  if (!d.is_string()) return d.is_null() ? "" : value_text(d);
  return d.get_ref<const std::string&>().substr(0, 10);
}

// Only the first ten characters are parsed, so a date followed by a time is read as well. Anything
// that is not text gives no date.
std::optional<Date> date_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  return parse_iso_date(std::string_view(s).substr(0, std::min<size_t>(10, s.size())));
}

// Every value of a metric in one row; the derived ratios are computed from their inputs.
std::optional<double> metric_value(const RowRef& row, std::string_view name) {
  // A whole of zero gives no value, not a division by zero: 45 completed of 60 attempted is 75,
  // while 0 of 0 is left out of means and pools.
  auto pct = [&](const char* part, const char* whole) -> std::optional<double> {
    auto p = row.num(part), w = row.num(whole);
    if (!p || !w || *w == 0) return std::nullopt;
    return 100 * *p / *w;
  };
  if (name == "xg_difference") {
    auto f = row.num("xg_for"), a = row.num("xg_against");
    if (!f || !a) return std::nullopt;
    return *f - *a;
  }
  if (name == "pass_completion_pct") return pct("passes_completed", "passes_attempted");
  if (name == "cross_completion_pct") return pct("crosses_completed", "crosses_attempted");
  if (name == "tackle_win_pct") return pct("tackles_won", "tackles_attempted");
  if (name == "aerial_win_pct") return pct("aerials_won", "aerials_attempted");
  if (name == "pressure_success_pct") return pct("pressures_completed", "pressures_attempted");
  // These two have no formula here, and a stored column is deliberately not read. League pools
  // built through metric_value therefore stay empty for them, and their comparison in step 14
  // reports no league median.
  if (name == "ppda_proxy" || name == "field_tilt") return std::nullopt;
  return row.num(name);
}

// A blank join status counts as joined; only a filled-in status other than "matched" keeps the row
// out of the league means.
bool join_ok(const RowRef& row) {
  if (row.empty("match_join_status")) return true;
  return row.text("match_join_status") == "matched";
}

// Recomputes a league row's derived metrics in place, in the columns the table has.
class InPlaceDerived {
 public:
  // Column positions and the text cells are looked up once, so apply does no name lookups for its
  // targets on each row. A negative index marks a column the table lacks, and apply skips it. The
  // object keeps a reference, so the table must outlive it and its columns must not change
  // meanwhile.
  explicit InPlaceDerived(CompactTable& t) : t_(t) {
    derived_ = t.text("derived");
    unavailable_ = t.text("unavailable");
    evidence_ = t.text(TACTICAL_RESEARCH);
    for (std::string_view name : DERIVED) {
      const std::string n(name);
      cols_.push_back({name, t.column_index(n), t.column_index(n + "_status"), t.column_index(n + "_evidence")});
    }
  }
  void apply(size_t row) {
    const RowRef r(t_, row);
    for (const auto& c : cols_) {
      std::optional<double> v;
      // Worked out here because metric_value has no formula for this name and would only hand back
      // the stored column.
      if (c.name == "shots_difference") {
        auto s = r.num("shots"), a = r.num("shots_against");
        if (s && a) v = *s - *a;
      } else {
        v = metric_value(r, c.name);
      }
      // A value that cannot be computed overwrites the cell with null and its status with
      // "unavailable", so an older number never stays behind beside a new status.
      if (c.value >= 0) t_.set(row, static_cast<size_t>(c.value), v ? Cell::real(*v) : Cell::null());
      if (c.status >= 0) t_.set(row, static_cast<size_t>(c.status), v ? derived_ : unavailable_);
      if (c.evidence >= 0) t_.set(row, static_cast<size_t>(c.evidence), evidence_);
    }
  }

 private:
  struct Col {
    std::string_view name;
    int value, status, evidence;
  };
  CompactTable& t_;
  Cell derived_, unavailable_, evidence_;
  std::vector<Col> cols_;
};

// The list must not be empty: zero divided by zero gives NaN. Callers either test for values first
// or use map entries that exist only because a value was pushed into them.
double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

Json num_or_null(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---- small shared helpers ----

bool _senior_slot(const Json& value) {
  // Senior is slot zero in any of its stored forms: null, empty text, "0" or a numeric zero. A
  // boolean false is not taken as zero, and text such as "00" is not senior.
  if (value.is_null()) return true;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s.empty() || s == "0";
  }
  if (value.is_boolean()) return false;
  if (value.is_number()) return value.get<double>() == 0;
  return false;
}

// The set folds several position codes of one group into a single entry, so a player with two
// codes in the same group is counted in it once.
std::set<std::string> _position_groups(const Json& value) {
  std::set<std::string> out;
  for (const auto& code : adapters::normalize_position_codes(value))
    out.insert(adapters::normalize_position_group(std::string_view(code)));
  return out;
}

// Accepts a true boolean or the texts "1", "yes" and "true", ignoring case and outer spaces, so "
// Yes " holds. Numbers are not accepted, not even 1; null is false.
bool _truth(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return false;
  const std::string t = casefold(strip(value.get_ref<const std::string&>()));
  return t == "1" || t == "yes" || t == "true";
}

// Sixty minutes settle it before any substitution time is looked at. Below that, the player must
// have a minute of leaving and none of coming on: off at 40 with no entry time is a start, on at
// 70 is not, and a short appearance with neither time is not.
bool _started_match(const RowRef& row) {
  const auto minutes = row.num("minutes");
  if (minutes && *minutes >= 60) return true;
  // The choice of name depends on whether the row has the first column, not on whether its cell is
  // filled, so the second name is not a fallback for a blank cell.
  const auto key_or = [&](const char* a, const char* b) { return row.has(a) ? a : b; };
  const auto off = row.num(key_or("left_at_minute", "substituted_off_minute"));
  const auto on = row.num(key_or("came_on_at_minute", "substituted_on_minute"));
  return off.has_value() && !on.has_value();
}

std::string _ordinal(long long n) { return readable::ordinal(n); }

namespace detail {

std::string ordinal_of(double percentile) { return readable::percentile(percentile); }

std::string plain_number(double v) { return float_repr(v); }

// Whole numbers lose their decimals, so 35.0 prints as "35" and 62.5 stays "62.5". The size limit
// keeps the cast to long long in range; larger values and infinity go to float_repr.
std::string short_number(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return float_repr(v);
}

// Takes a copy, since it sorts and callers go on using their pool in its own order. An even count
// averages the middle two: 1, 2, 4, 10 gives 3. An empty pool gives no value, which callers must
// test before dereferencing.
std::optional<double> median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<double> mid_rank(std::optional<double> value, const std::vector<double>& pool) {
  return percentile(value, pool);
}


// Reads a number of `comparison_pool`, given as a number or as numeric text after unwrap_value.
// Any other type, unreadable text or an absent key gives the fallback, so a bad entry does not
// stop the diagnosis.
double pool_number(const Json& cfg, std::string_view key, double fallback) {
  const Json& pool = jget(cfg, "comparison_pool");
  if (const Json* v = jfind(pool, key)) {
    const Json& u = unwrap_value(*v);
    if (u.is_number()) return u.get<double>();
    if (u.is_string()) {
      if (auto d = _num_text(u.get_ref<const std::string&>())) return *d;
    }
  }
  return fallback;
}

}  // namespace detail

// Reads the file again on each call, which is why diagnose_rows loads it once and passes it down.
// An absent file falls back to builtin_config, but a file that is present and malformed throws, so
// a broken configuration is not replaced unnoticed.
Json _diagnosis_config() {
  const fs::path path = paths::project_root() / "config" / "fm27_diagnosis_metrics.json";
  if (!fs::exists(path)) return builtin_config();
  Json cfg = load_json_file(path);
  if (!cfg.is_object()) throw ValueError(path.string() + ": the diagnosis configuration must be a JSON object");
  const Json& metrics = jget(cfg, "metrics");
  if (metrics.is_object()) {
    for (auto it = metrics.begin(); it != metrics.end(); ++it) {
      // Direction is mandatory because step 18 treats anything other than "higher_is_better" as
      // lower is better; without this check a metric lacking it would be ranked the wrong way
      // round with no sign of it.
      if (jfind(it.value(), "season_field") && !jfind(it.value(), "direction"))
        throw ValueError("diagnosis metric " + it.key() + " has a season_field but no direction");
    }
  }
  return cfg;
}

// Finds the season start from gaps between the team's fixtures in one competition: the first date
// after the last gap of at least off_season_gap_days. Fixtures on 10 May and 15 August lie 97 days
// apart, so with the default of 45 the season starts on 15 August. Without such a gap, the
// earliest fixture is the start.
Json current_season_start(const CompactTable* fixture_rows, const std::string& team_id,
                          const std::string& competition_id, const Json* cfg_arg,
                          const std::optional<std::string>& game_date) {
  const Json cfg = cfg_arg ? *cfg_arg : _diagnosis_config();
  // The configured gap may be a plain number or an object with a `value`; with anything else 45
  // days stands.
  int64_t gap = 45;
  if (const Json* split = jfind(cfg, "current_season_split")) {
    if (const Json* g = jfind(*split, "off_season_gap_days")) {
      const Json& u = g->is_object() ? jget(*g, "value") : *g;
      if (u.is_number()) gap = static_cast<int64_t>(u.get<double>());
    }
  }
  // The set both sorts the dates and drops duplicates. The gap test needs them in order, and
  // `fixtures_considered` therefore counts distinct days, not fixtures.
  std::set<Date> dates;
  if (fixture_rows) {
    for (size_t i = 0; i < fixture_rows->size(); ++i) {
      const RowRef r(*fixture_rows, i);
      if (r.text("competition_id") != competition_id) continue;
      if (r.text("home_team_id") != team_id && r.text("away_team_id") != team_id) continue;
      if (auto d = date_of(r.get("date"))) dates.insert(*d);
    }
  }
  // Without a game date, or with one that cannot be parsed, there is no upper limit and a gap
  // before a future season counts too.
  std::optional<Date> today;
  if (game_date) today = date_of(Json(*game_date));
  if (dates.empty()) {
    return Json{{"status", "unavailable"},
                {"season_start", nullptr},
                {"reason", "no league fixtures of the team in the calendar"}};
  }
  std::vector<Date> sorted(dates.begin(), dates.end());
  Date start = sorted.front();
  for (size_t i = 1; i < sorted.size(); ++i) {
    // The loop runs on after a hit so that the latest gap wins when the calendar spans several
    // seasons. A fixture after the game date cannot open the season: on 1 July, a next fixture on
    // 15 August leaves the start where it was.
    if (sorted[i].days() - sorted[i - 1].days() >= gap && (!today || sorted[i] <= *today)) start = sorted[i];
  }
  return Json{{"status", "proxy"},
              {"season_start", start.iso()},
              {"off_season_gap_days", gap},
              {"fixtures_considered", sorted.size()},
              {"basis", "managed team's league fixtures in the save calendar; first fixture after the last off-season gap"}};
}

// Throws ValueError for a window other than 3, 5, 10 or season. The input rows are copied, but the
// table behind in.league_rows is rewritten, so it must not be read elsewhere during the call. The
// step numbers give an order that matters: each filter works on what the one before it left.
Json diagnose_rows(const std::vector<Json>& input_rows, DiagnoseInputs& in) {
  // 1. Window.
  const std::string& window = in.window;
  if (window != "3" && window != "5" && window != "10" && window != "season") throw ValueError(std::string(WINDOW_ERROR));
  const Json cfg = _diagnosis_config();

  // 2. Plausibility: the league rows are guarded once, in place.
  if (in.league_rows && !in.league_rows->empty()) *in.league_rows = guard_rows(std::move(*in.league_rows));
  // An empty table is treated like an absent one, so from here on a single null test covers both.
  const CompactTable* league = in.league_rows && !in.league_rows->empty() ? in.league_rows : nullptr;
  std::vector<Json> rows = guard_rows(input_rows, nullptr, true);
  // Runs after both guards, because it carries findings from the guarded league rows over to the
  // team's own rows.
  if (league) rows = propagate_implausible_against(rows, RowsArg(*league));

  // 3. Played matches, by date.
  std::vector<Json> played;
  for (auto& r : rows)
    if (_fixture_played(RowRef(r), in.game_date)) played.push_back(std::move(r));
  // The stable sort keeps the input order for matches on the same day, which decides what counts
  // as the latest match and what falls outside a short window. Dates compare as text, so they need
  // a year-first form.
  std::stable_sort(played.begin(), played.end(), [](const Json& a, const Json& b) {
    return value_text(jget(a, "date")) < value_text(jget(b, "date"));
  });
  // A copy, because the rows are moved out of `played` by the filters below. An empty object
  // stands in when nothing has been played, which leaves the team blank and skips the league
  // scope.
  const Json latest = played.empty() ? Json::object() : played.back();
  const std::string latest_team = RowRef(latest).empty("team_id") ? "" : RowRef(latest).text("team_id");

  // 4. League scope: the team's senior season row with the most matches.
  const CompactTable* seasons = in.team_season_stats && !in.team_season_stats->empty() ? in.team_season_stats : nullptr;
  std::optional<std::string> league_competition;
  if (seasons && !latest_team.empty()) {
    // The league is taken to be the competition in which the senior team has played most, so a
    // latest match in a cup does not shift the scope: 30 league matches beat 4 cup matches. On a
    // tie the first row wins, and a row without a match count weighs as zero.
    std::optional<size_t> best;
    double best_matches = -1;
    for (size_t i = 0; i < seasons->size(); ++i) {
      const RowRef r(*seasons, i);
      if (r.text("team_id") != latest_team || !_senior_slot(r.get("team_slot"))) continue;
      const double m = r.num("matches_played").value_or(0);
      if (!best || m > best_matches) best = i, best_matches = m;
    }
    if (best && !RowRef(*seasons, *best).empty("competition_id"))
      league_competition = RowRef(*seasons, *best).text("competition_id");
  }
  // Matches taken out of the league scope are counted by competition and reported, with those
  // lacking an id under "unavailable". When no league was found nothing is filtered, and the
  // window may mix competitions.
  std::map<std::string, int64_t> separate;
  if (league_competition) {
    std::vector<Json> kept;
    for (auto& r : played) {
      const RowRef rr(r);
      const std::string comp = rr.empty("competition_id") ? "unavailable" : rr.text("competition_id");
      if (!rr.empty("competition_id") && comp == *league_competition) {
        kept.push_back(std::move(r));
      } else {
        ++separate[comp];
      }
    }
    played = std::move(kept);
  }

  // 5. Season start.
  Json split;
  // Needs both a calendar and a known league. Otherwise `split` stays null, and the block below
  // fills in an "unavailable" status and the match counts without dropping any match.
  if (in.fixture_rows && !in.fixture_rows->empty() && league_competition)
    split = current_season_start(in.fixture_rows, latest_team, *league_competition, &cfg, in.game_date);
  {
    const Json* start = split.is_object() ? jfind(split, "season_start") : nullptr;
    if (!start) {
      Json s = split.is_object() ? split : Json::object();
      if (!jfind(s, "status")) s["status"] = "unavailable";
      s["matches_kept"] = played.size();
      s["earlier_matches_excluded"] = 0;
      split = std::move(s);
    } else {
      const std::string from = start->get<std::string>();
      std::vector<Json> kept;
      size_t excluded = 0;
      for (auto& r : played) {
        // Both sides are date texts of the same form, so comparing text compares days. A match on
        // the start day itself is kept.
        if (date10(RowRef(r)) >= from) kept.push_back(std::move(r));
        else ++excluded;
      }
      played = std::move(kept);
      split["matches_kept"] = played.size();
      split["earlier_matches_excluded"] = excluded;
    }
  }

  // 6. Window rows, each a copy with its derived metrics.
  std::vector<Json> win;
  {
    const auto n = window_size(window);
    // Takes the last n matches: with 12 played and a window of 5 it starts at index 7. With fewer
    // matches than n it takes them all. Derived metrics are added to the copies only, so `played`
    // keeps its plain rows.
    const size_t from = n && played.size() > *n ? played.size() - *n : 0;
    for (size_t i = from; i < played.size(); ++i) {
      Json r = played[i];
      _derived(r);
      win.push_back(std::move(r));
    }
  }
  // May differ from `latest`, since the league and season filters can have dropped that match.
  // Team and competition of the comparisons come from this row.
  const Json last = win.empty() ? Json::object() : win.back();
  const RowRef last_ref(last);
  const std::string team = last_ref.empty("team_id") ? "" : last_ref.text("team_id");
  const std::string window_comp = last_ref.empty("competition_id") ? "" : last_ref.text("competition_id");

  // 7. The record.
  Json d = Json::object();
  d["product"] = "VANTOR";
  d["mode"] = "STATIC SEASON ANALYSIS";
  d["window"] = window;
  d["current_season_split"] = split;
  d["match_count"] = win.size();
  d["status"] = "available";
  d["metrics"] = Json::object();
  d["causes"] = Json::array();
  d["tactic_vs_personnel"] = Json::object();
  d["change_plan"] = Json::array({Json{{"option", "NO CHANGE"}, {"valid", true}}});
  d["missing_evidence"] = Json::array();
  if (league_competition) d["diagnosis_competition_id"] = *league_competition;
  else if (!last_ref.empty("competition_id")) d["diagnosis_competition_id"] = window_comp;
  else d["diagnosis_competition_id"] = nullptr;
  {
    Json counts = Json::array();
    for (const auto& [comp, n] : separate) counts.push_back(Json{{"competition_id", comp}, {"matches", n}});
    d["separate_competition_match_counts"] = std::move(counts);
  }

  // League rows by competition (row indices), built once.
  std::unordered_map<std::string, std::vector<size_t>> by_comp;
  // Holds row numbers, not copies. They stay valid because later steps change cells of the league
  // table but neither add nor remove rows.
  if (league)
    for (size_t i = 0; i < league->size(); ++i) by_comp[RowRef(*league, i).text("competition_id")].push_back(i);
  auto comp_rows = [&](const std::string& comp) -> const std::vector<size_t>& {
    // The lambda returns a reference, so an unknown competition needs an empty list that outlives
    // the call; a local one would dangle.
    static const std::vector<size_t> none;
    auto it = by_comp.find(comp);
    return it == by_comp.end() ? none : it->second;
  };

  // 8. League means per recorded match.
  if (league && win.size() >= 3) {
    std::map<std::string_view, std::map<std::string, std::vector<double>>> per;  // metric -> team -> values
    for (size_t i : comp_rows(window_comp)) {
      const RowRef r(*league, i);
      if (!join_ok(r)) continue;
      const std::string t = r.text("team_id");
      for (std::string_view m : METRICS) {
        if (kDerivedMetrics.count(m)) continue;  // recomputed as "derived": never verified
        // Only verified or save_consistent figures enter these means; a blank status counts as
        // unavailable. This is stricter than step 18, which also admits approximate ones.
        const std::string status = r.empty(std::string(m) + "_status") ? "unavailable" : r.text(std::string(m) + "_status");
        if (status != "verified" && status != "save_consistent") continue;
        if (auto v = r.num(m)) per[m][t].push_back(*v);
      }
    }
    Json cmp = Json::object();
    for (std::string_view m : METRICS) {
      auto it = per.find(m);
      // A metric with no accepted value in the pool, or none for this team, is left out of the
      // comparison altogether and not written as null.
      if (it == per.end()) continue;
      auto mine = it->second.find(team);
      if (mine == it->second.end()) continue;
      // One mean per team, so a team with more recorded matches weighs no more than another. Team
      // A with 10 and 20 and team B with 8 give means 15 and 8, and a median of 11.5.
      std::vector<double> means;
      for (const auto& [t, v] : it->second) means.push_back(mean_of(v));
      cmp[std::string(m)] = Json{{"value_per_recorded_match", mean_of(mine->second)},
                                 {"league_median_per_recorded_match", num_or_null(detail::median(means))},
                                 {"teams_in_competition_pool", means.size()},
                                 {"team_recorded_matches", mine->second.size()},
                                 {"status", "save_consistent"},
                                 {"comparison_scope", "same competition; all teams with data"}};
    }
    d["match_stats_season_comparison"] = std::move(cmp);
  }

  // 9. Too few matches.
  if (win.size() < 3) {
    const Json& cm = jget(cfg, "cause_metrics");
    const Json sv = jfind(cm, "sample variance") ? cm["sample variance"] : Json::array();
    d["status"] = "sample variance / insufficient evidence";
    d["causes"] = Json::array({Json{{"class", "sample variance"},
                                    {"evidence", Json::array()},
                                    {"season_metrics", Json::array()},
                                    {"relevant_metrics", sv},
                                    {"confidence", "insufficient"}},
                               Json{{"class", "insufficient evidence"},
                                    {"evidence", Json::array()},
                                    {"season_metrics", Json::array()},
                                    {"relevant_metrics", Json::array()},
                                    {"confidence", "insufficient"}}});
    // An even split here is a neutral placeholder and not a measurement; the "insufficient" status
    // and the zero signal counts beside it say so.
    const Json half{{"share_pct", 50}, {"evidence", Json::array()}, {"status", "insufficient"}};
    d["tactic_vs_personnel"] = Json{{"tactic", half},
                                    {"personnel", half},
                                    {"signal_counts", {{"tactic", 0}, {"personnel", 0}}},
                                    {"formula", "Insufficient sample; signal shares are not evaluated below three matches."}};
    if (window != "season") {
      Json names = Json::array();
      for (auto m : METRICS) names.push_back(std::string(m));
      d["per_match_metric_availability"] =
          Json{{"available", Json::array()}, {"unavailable", names}, {"note", std::string(kWindowNote)}};
      d["missing_per_match_metrics"] = names;
    }
    GateInputs g{d,           win, league, seasons, in.player_rows, in.league_positions, in.match_player_rows,
                 in.output_dir, in.league_cache};
    // The callback may be unset, so it is tested before each call. It fires once before and once
    // after the gate, as on the normal path, so callers see the same two steps for a short sample.
    if (in.step_done) in.step_done("diagnosis");
    _attach_vantor_gate(g);
    if (in.step_done) in.step_done("calibrated gate");
    return d;
  }

  // 11. Season row.
  std::optional<size_t> season_row;
  if (seasons) {
    const double minimum = detail::pool_number(cfg, "minimum_matches", 10);
    const Json last_slot = last_ref.get("team_slot");
    const bool senior = _senior_slot(last_slot);
    const std::string slot_text = last_slot.is_null() ? "None" : value_text(last_slot);
    // Rows of this team in the same slot. Three passes follow: the window's competition with
    // enough matches, then any competition with enough, taking the one with most, then the
    // window's competition below the minimum. With a minimum of 10, a league row of 8 matches
    // loses to another competition's row of 12.
    std::vector<size_t> cands;
    for (size_t i = 0; i < seasons->size(); ++i) {
      const RowRef r(*seasons, i);
      if (r.text("team_id") != team) continue;
      if (senior ? _senior_slot(r.get("team_slot")) : r.text("team_slot") == slot_text) cands.push_back(i);
    }
    auto matches = [&](size_t i) { return RowRef(*seasons, i).num("matches_played"); };
    auto in_comp = [&](size_t i) { return RowRef(*seasons, i).text("competition_id") == window_comp; };
    for (size_t i : cands)
      if (in_comp(i) && matches(i).value_or(-1) >= minimum) {
        season_row = i;
        break;
      }
    if (!season_row) {
      double most = -1;
      for (size_t i : cands) {
        auto m = matches(i);
        if (m && *m >= minimum && *m > most) season_row = i, most = *m;
      }
    }
    if (!season_row)
      for (size_t i : cands)
        if (in_comp(i)) {
          season_row = i;
          break;
        }
  }
  const std::string season_comp = season_row ? RowRef(*seasons, *season_row).text("competition_id") : "";

  // 12. Overall level: points and xG difference per match against the same competition.
  {
    Json metrics = Json::object();
    bool top = false;
    if (league) {
      // The season row's competition goes first and can differ from the window's, so this level is
      // measured where the season row was found.
      const std::string comp = season_row ? season_comp : window_comp;
      std::map<std::string, std::vector<double>> points, xgd;
      // Writes to the same table that `league` reads, so the derived columns filled below are
      // visible through it to the gate.
      InPlaceDerived derive(*in.league_rows);
      for (size_t i : comp_rows(comp)) {
        const RowRef r(*league, i);
        if (!join_ok(r)) continue;
        auto gf = r.num("goals_for"), ga = r.num("goals_against");
        // A match without both scores counts for neither points nor xG difference, and its derived
        // columns are not refreshed here.
        if (!gf || !ga) continue;
        const std::string t = r.text("team_id");
        points[t].push_back(*gf > *ga ? 3.0 : *gf == *ga ? 1.0 : 0.0);
        // Fills the stored columns for later readers. The xG difference on the next line does not
        // depend on this write, since metric_value works it out from xG for and against.
        derive.apply(i);
        if (auto x = metric_value(r, "xg_difference")) xgd[t].push_back(*x);
      }
      std::optional<double> pcts[2];
      const std::pair<const char*, const std::map<std::string, std::vector<double>>*> pools[2] = {
          {"points_per_match", &points}, {"xg_difference_per_match", &xgd}};
      for (int k = 0; k < 2; ++k) {
        std::vector<double> means;
        std::optional<double> mine;
        for (const auto& [t, v] : *pools[k].second) {
          means.push_back(mean_of(v));
          // The team's own mean is part of the pool it is ranked in. If the team has no row there,
          // the value stays empty and the entry is marked unavailable.
          if (t == team) mine = means.back();
        }
        pcts[k] = detail::mid_rank(mine, means);
        metrics[pools[k].first] = Json{{"value", num_or_null(mine)},
                                       {"league_percentile", num_or_null(pcts[k])},
                                       {"comparison_teams", means.size()},
                                       {"status", mine ? "save_consistent" : "unavailable"}};
      }
      // Both percentiles must exist and reach 75; one strong figure is not enough, and without
      // league rows the band stays false. The result also goes to personnel_signals.
      top = pcts[0] && pcts[1] && *pcts[0] >= 75 && *pcts[1] >= 75;
    }
    d["overall_level"] = Json{{"metrics", metrics},
                              {"headline", top ? "no structural problem" : "overall level requires review"},
                              {"top_band", top},
                              {"basis", "Same-competition team_match_stats percentiles for points per match and xG for minus xG against."}};
  }
  const bool top_band = d["overall_level"]["top_band"].get<bool>();

  std::vector<std::string> context_lines, tactical;
  std::vector<std::string> missing;

  // 13. Context lines of the short windows.
  if (window != "season" && season_row) {
    const RowRef s(*seasons, *season_row);
    // Counts every season row of the competition, whatever its slot or number of matches, and
    // serves only as the total shown after the rank.
    size_t league_size = 0;
    for (size_t i = 0; i < seasons->size(); ++i)
      if (RowRef(*seasons, i).text("competition_id") == season_comp) ++league_size;
    for (std::string_view name : CONTEXT_METRICS) {
      const std::string n(name);
      auto pct = s.num(n + "_percentile");
      if (!pct) continue;
      std::string label = n;
      if (auto p = label.find("_per_match"); p != std::string::npos) label.replace(p, 10, " per match");
      std::replace(label.begin(), label.end(), '_', ' ');
      std::string line = label + " " + detail::ordinal_of(*pct) + " percentile in the league";
      if (auto rank = s.num(n + "_rank"))
        line += " (rank " + detail::short_number(*rank) + "/" + std::to_string(league_size) + ")";
      line += "; status " + (s.empty(n + "_status") ? std::string("unavailable") : s.text(n + "_status"));
      context_lines.push_back(line);
      // A percentile below 50 makes the line tactical evidence as well as context; exactly 50
      // stays context only.
      if (*pct < 50) tactical.push_back(line);
    }
  }

  // 14. Window metrics.
  const Json& metric_cfg = jget(cfg, "metrics");
  // A metric without a configured role counts as "performance". Metrics with the role "style" are
  // still compared but never become tactical lines, as a style is not a shortfall.
  auto role_of = [&](std::string_view m) {
    const Json& spec = jget(metric_cfg, m);
    return jstr_or(spec, "role", "performance");
  };
  // After the league filter there is just one competition here; several occur when no league was
  // found. Each is then compared with its own pool, so cup figures are not held against league
  // ones.
  std::vector<std::string> window_comps;
  for (const auto& r : win) {
    const std::string c = RowRef(r).text("competition_id");
    if (std::find(window_comps.begin(), window_comps.end(), c) == window_comps.end()) window_comps.push_back(c);
  }
  std::sort(window_comps.begin(), window_comps.end());
  // Built apart and stored before the personnel step: a reference into the record would not survive
  // the keys added meanwhile.
  Json metrics = Json::object();
  for (std::string_view m : METRICS) {
    const std::string name(m);
    // Rows without the number are skipped, not counted as zero: 12, blank and 15 give a mean of
    // 13.5 over two matches.
    std::vector<double> values;
    for (const auto& r : win)
      if (auto v = RowRef(r).num(name)) values.push_back(*v);
    Json wm = Json::object();
    if (values.empty()) {
      wm["value"] = nullptr;
      wm["status"] = "unavailable";
      wm["league_comparison"] = nullptr;
      wm["formula_basis"] = kBasis.count(m) ? Json(std::string(TACTICAL_RESEARCH)) : Json(nullptr);
      metrics[name] = std::move(wm);
      missing.push_back(name);
      continue;
    }
    const double mean = mean_of(values);
    Json comparisons = Json::array();
    std::vector<double> all_pool;
    for (const auto& comp : window_comps) {
      std::vector<double> mine;
      for (const auto& r : win)
        if (RowRef(r).text("competition_id") == comp)
          if (auto v = RowRef(r).num(name)) mine.push_back(*v);
      // One value per league match row, the team's own included, so the median is that of single
      // matches and not of team means as in step 8. metric_value recomputes the ratios from their
      // inputs, whatever the stored columns hold.
      std::vector<double> pool;
      if (league)
        for (size_t i : comp_rows(comp))
          if (auto v = metric_value(RowRef(*league, i), m)) pool.push_back(*v);
      all_pool.insert(all_pool.end(), pool.begin(), pool.end());
      const std::optional<double> comp_mean = mine.empty() ? std::nullopt : std::optional<double>(mean_of(mine));
      const auto med = detail::median(pool);
      std::optional<double> dev;
      if (comp_mean && med) dev = *comp_mean - *med;
      // An exact match and an absent median share one label; `league_pool_status` tells them
      // apart.
      const std::string comparison = dev && *dev < 0 ? "below" : dev && *dev > 0 ? "above" : "at / unavailable";
      comparisons.push_back(Json{{"competition_id", comp},
                                 {"value", num_or_null(comp_mean)},
                                 {"league_median", num_or_null(med)},
                                 {"comparison", comparison},
                                 {"league_pool_status", med ? "available" : "unavailable"}});
      // "below" or "above" can only come from a deviation, which needs both the mean and the
      // median, so the dereferences in the message are valid.
      const bool unfavourable = (COMPARE_LOW.count(m) && comparison == "below") || (COMPARE_HIGH.count(m) && comparison == "above");
      if (unfavourable && role_of(m) != "style") {
        tactical.push_back(name + " in competition " + comp + ": mean " + format_fixed(*comp_mean, 2) +
                           " vs same-competition league median " + format_fixed(*med, 2) +
                           " (higher-is-better: " + (COMPARE_LOW.count(m) ? "True" : "False") + ").");
      }
    }
    wm["value"] = mean;
    wm["status"] = "observed";
    wm["league_comparison"] = std::move(comparisons);
    // Ranks the mean of the whole window in the joined pools of its competitions, while the
    // entries above are separate for each competition.
    wm["league_percentile"] = num_or_null(detail::mid_rank(mean, all_pool));
    wm["formula_basis"] = kBasis.count(m) ? Json(std::string(TACTICAL_RESEARCH)) : Json(nullptr);
    metrics[name] = std::move(wm);
  }

  // 15. Team statistics missing from a window row.
  {
    // One blank cell in any window row is enough to list a statistic, even when the other matches
    // gave it a mean. `seen` keeps repeated gaps in several rows from adding it again.
    std::set<std::string> seen;
    for (const auto& r : win)
      for (std::string_view c : TEAM_STATS)
        if (RowRef(r).empty(c) && seen.insert(std::string(c)).second) missing.emplace_back(c);
  }

  // 16. Average player rating.
  {
    std::vector<double> ratings;
    for (const auto& r : win)
      if (auto v = RowRef(r).num("average_player_rating")) ratings.push_back(*v);
    if (!ratings.empty())
      metrics["average_player_rating"] = Json{{"value", mean_of(ratings)},
                                              {"status", "observed"},
                                              {"league_comparison", "unavailable: league player-rating distribution not supplied"}};
  }

  // 17. Squad rating context.
  if (in.player_rows && !in.player_rows->empty()) {
    const CompactTable& p = *in.player_rows;
    // Falls back to `rating` only when the table has no `average_rating` column at all. A negative
    // index after both lookups means there are no ratings, and the context is left out.
    const int col = p.column_index("average_rating") >= 0 ? p.column_index("average_rating") : p.column_index("rating");
    std::vector<double> ratings;
    if (col >= 0)
      for (size_t i = 0; i < p.size(); ++i)
        if (auto v = _num(p.at(i, static_cast<size_t>(col)))) ratings.push_back(*v);
    if (!ratings.empty())
      d["squad_quality_context"] = Json{{"player_rating_median", *detail::median(ratings)},
                                        {"player_rating_count", ratings.size()},
                                        {"status", "observed descriptive context"},
                                        {"note", "No role-specific quality threshold or attribute-weighted squad score is assumed."}};
  }

  // 18. Configured season metrics.
  std::vector<std::string> unavailable;
  if (window == "season" && season_row) {
    const RowRef s(*seasons, *season_row);
    const double minimum = detail::pool_number(cfg, "minimum_matches", 10);
    const Json& slot_cfg = unwrap_value(jget(jget(cfg, "comparison_pool"), "team_slot"));
    // A slot that is absent or zero selects the senior pool, with every stored form of senior that
    // _senior_slot accepts. Any other slot is matched by its text.
    const bool senior_pool = slot_cfg.is_null() || (slot_cfg.is_number() && slot_cfg.get<double>() == 0);
    const std::string slot_text = senior_pool ? "" : value_text(slot_cfg);
    std::vector<size_t> pool_rows;
    for (size_t i = 0; i < seasons->size(); ++i) {
      const RowRef r(*seasons, i);
      if (r.text("competition_id") != season_comp) continue;
      if (senior_pool ? !_senior_slot(r.get("team_slot")) : r.text("team_slot") != slot_text) continue;
      if (r.num("matches_played").value_or(-1) >= minimum) pool_rows.push_back(i);
    }
    // These bounds hold unless the configuration gives two numbers. Only the lower one decides a
    // signal; the upper one appears in the message.
    double lower = 35, upper = 65;
    const Json& band = jget(cfg, "signal_percentile_band");
    if (band.is_array() && band.size() >= 2 && band[0].is_number() && band[1].is_number())
      lower = band[0].get<double>(), upper = band[1].get<double>();
    // Drops the tactical lines of step 14, so that a season diagnosis rests on season percentiles
    // and does not count the same weakness twice, once from match rows and once from the season
    // row.
    tactical.clear();
    if (metric_cfg.is_object()) {
      for (auto it = metric_cfg.begin(); it != metric_cfg.end(); ++it) {
        const Json& spec = it.value();
        const Json* field_j = jfind(spec, "season_field");
        if (!field_j) continue;
        const std::string name = it.key();
        const std::string field = value_text(*field_j);
        const std::string direction = value_text(jget(spec, "direction"));
        const std::string role = jstr_or(spec, "role", "performance");
        auto value_at = [&](const RowRef& r) -> std::optional<double> {
          // The one metric computed from two columns; its configured season_field still names the
          // column used for its status lookup.
          if (name == "goals_minus_xg") {
            auto g = r.num("goals_for_per_match"), x = r.num("expected_goals_per_match");
            if (!g || !x) return std::nullopt;
            return *g - *x;
          }
          return r.num(field);
        };
        const auto value = value_at(s);
        std::vector<double> pool;
        for (size_t i : pool_rows)
          if (auto v = value_at(RowRef(*seasons, i))) pool.push_back(*v);
        const auto med = detail::median(pool);
        std::optional<double> pct;
        if (value && pool.size() >= 2) {
          // Ranks from the good end, with ties sharing the middle rank, so a high percentile is
          // good in either direction. With higher better and a pool of 1, 2, 2, 3, 4, the value 2
          // has two better and two equal: rank 3.5, percentile 100 x 1.5 / 4 = 37.5. The pool
          // needs two values because of the division by n - 1.
          double better = 0, equal = 0;
          for (double v : pool) {
            if (direction == "higher_is_better" ? v > *value : v < *value) ++better;
            if (v == *value) ++equal;
          }
          const double rank = better + (equal + 1) / 2;
          const double n = static_cast<double>(pool.size());
          pct = 100 * (n - rank) / (n - 1);
        }
        std::string base = field;
        // Status and input columns are named after the stem without the suffix, so
        // `shots_per_match` looks up `shots_status`. The size test keeps a field that is only the
        // suffix from shrinking to nothing.
        if (base.size() > 10 && base.compare(base.size() - 10, 10, "_per_match") == 0) base.resize(base.size() - 10);
        const std::string status = s.empty(base + "_status") ? "unavailable" : s.text(base + "_status");
        auto eligible_status = [](const std::string& st) {
          return st == "verified" || st == "approximate" || st == "save_consistent";
        };
        bool eligible = eligible_status(status);
        // A derived figure is as good as its inputs, listed as name:status parts separated by
        // semicolons. "a:verified; b:approximate" is eligible, and one part with another status
        // spoils it. An empty list is not eligible; a part without a colon does not count against
        // it.
        if (status == "derived") {
          const std::string inputs = s.empty(base + "_inputs") ? "" : s.text(base + "_inputs");
          bool any = false, all = true;
          // Needs the namespace, because the local `split` record hides the function of that name.
          for (const auto& part : fmk::split(inputs, ";")) {
            const std::string p = strip(part);
            if (p.empty()) continue;
            any = true;
            const auto colon = p.rfind(':');
            if (colon != std::string::npos && !eligible_status(strip(p.substr(colon + 1)))) all = false;
          }
          eligible = any && all;
        }
        std::string label = name;
        std::replace(label.begin(), label.end(), '_', ' ');
        Json sm = Json::object();
        sm["value"] = num_or_null(value);
        if (value && pct) {
          // Three conditions together: an accepted status, a role other than style, and a
          // percentile strictly below the lower bound, so exactly 35 is no signal under the
          // default band.
          const bool signal = eligible && role != "style" && *pct < lower;
          sm["status"] = status;
          sm["league_median"] = num_or_null(med);
          sm["league_percentile"] = *pct;
          // Compares the raw numbers and ignores direction: for a lower-is-better metric, "above"
          // goes with a poor percentile. The median exists here because a percentile needs at
          // least two pool values.
          sm["comparison"] = *value < *med ? "below" : *value > *med ? "above" : "at median";
          sm["direction"] = direction;
          sm["role"] = role;
          sm["comparison_pool_teams"] = pool.size();
          sm["signal"] = signal;
          sm["signal_eligible"] = eligible;
          context_lines.push_back(label + " per match: " + format_fixed(*value, 2) + "; league median " +
                                  format_fixed(*med, 2) + "; " + detail::ordinal_of(*pct) + " league percentile (" +
                                  status + "; " + direction + "; pool n=" + std::to_string(pool.size()) + ").");
          if (signal)
            tactical.push_back(label + " per match: " + format_fixed(*value, 2) + " at " + detail::ordinal_of(*pct) +
                               " league percentile (outside the " + detail::short_number(lower) + "-" +
                               detail::short_number(upper) + " band; " + direction + ").");
        } else {
          // Reached when the team has no value or the pool holds fewer than two. A value without a
          // pool keeps its status and gets a context line; without a value the name goes to
          // `missing_season_metrics`.
          sm["status"] = value ? status : "unavailable";
          sm["league_median"] = num_or_null(med);
          sm["league_percentile"] = nullptr;
          sm["comparison"] = "unavailable";
          sm["direction"] = direction;
          sm["role"] = role;
          sm["comparison_pool_teams"] = pool.size();
          if (!value) {
            unavailable.push_back(name);
          } else {
            context_lines.push_back(label + " per match: " + format_fixed(*value, 2) +
                                    "; league comparison unavailable (pool n=" + std::to_string(pool.size()) + "; " +
                                    status + "; " + direction + ").");
          }
        }
        sm["season_field"] = field;
        // Replaces any entry step 14 stored under the same name, so in a season diagnosis the
        // season figure wins over the mean of the match rows.
        metrics[name] = std::move(sm);
      }
    }
    std::sort(unavailable.begin(), unavailable.end());
    unavailable.erase(std::unique(unavailable.begin(), unavailable.end()), unavailable.end());
    d["missing_season_metrics"] = unavailable;
  }

  // 19. Availability of the short windows.
  std::vector<std::string> short_unavailable;
  if (window != "season") {
    Json available = Json::array(), missing_names = Json::array();
    for (std::string_view m : METRICS) {
      const Json* e = jfind(metrics, m);
      if (!e || !jfind(*e, "value")) {
        missing_names.push_back(std::string(m));
        short_unavailable.emplace_back(m);
      } else {
        available.push_back(std::string(m));
      }
    }
    d["per_match_metric_availability"] =
        Json{{"available", available}, {"unavailable", missing_names}, {"note", std::string(kWindowNote)}};
  }

  d["metrics"] = std::move(metrics);

  // 20. Personnel signals, shares and cause classes.
  PersonnelInputs pin{d, win, season_row ? &*season_row : nullptr, seasons, in.player_rows, in.match_player_rows,
                      cfg, context_lines, tactical, top_band};
  // Must follow steps 12 to 18, as it takes the top band and the collected context and tactical
  // lines, and it needs the metrics already stored in the record.
  personnel_signals(pin);

  // 21. The season row's context.
  if (season_row) {
    const RowRef s(*seasons, *season_row);
    const Json& pool_cfg = jget(cfg, "comparison_pool");
    // Describes the pool as configured, with slot 0 and ten matches when unset. It does not claim
    // that this row meets the minimum, since the last pass of step 11 may pick a shorter one.
    const Json slot = jfind(pool_cfg, "team_slot") ? unwrap_value(pool_cfg["team_slot"]) : Json(0);
    const Json minimum = jfind(pool_cfg, "minimum_matches") ? unwrap_value(pool_cfg["minimum_matches"]) : Json(10);
    Json lines = Json::array();
    for (const auto& l : context_lines) lines.push_back(l);
    d["team_season_context"] = Json{{"competition_id", s.get("competition_id")},
                                    {"team_id", s.get("team_id")},
                                    {"team_slot", s.get("team_slot")},
                                    {"matches_played", s.get("matches_played")},
                                    {"comparison_pool", "team_slot=" + value_text(slot) + ", matches_played>=" + value_text(minimum)},
                                    {"metrics", std::move(lines)},
                                    {"status", "league-relative descriptive evidence"}};
  }

  // 22. Missing evidence.
  if (window == "season") {
    // Names listed in steps 14 and 15 are checked again, because step 18 may have supplied a
    // season value and step 15 lists statistics that lack only some matches. Short windows skip
    // this and keep such partial gaps in the list.
    std::vector<std::string> kept;
    for (const auto& m : missing) {
      const Json* e = jfind(d["metrics"], m);
      if (!e || !jfind(*e, "value")) kept.push_back(m);
    }
    missing = std::move(kept);
  } else {
    std::sort(short_unavailable.begin(), short_unavailable.end());
    short_unavailable.erase(std::unique(short_unavailable.begin(), short_unavailable.end()), short_unavailable.end());
    d["missing_per_match_metrics"] = short_unavailable;
  }
  // Steps 14 and 15 can both name the same statistic; unique drops only neighbours, so the sort
  // has to come first.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  d["missing_evidence"] = missing;

  // 23. The calibrated gate.
  GateInputs g{d,           win, league, seasons, in.player_rows, in.league_positions, in.match_player_rows,
               in.output_dir, in.league_cache};
  // Reported before the gate runs, so that the time up to here and the time of the gate can be
  // told apart.
  if (in.step_done) in.step_done("diagnosis");
  _attach_vantor_gate(g);
  if (in.step_done) in.step_done("calibrated gate");
  return d;
}

}  // namespace fmk::diagnosis
