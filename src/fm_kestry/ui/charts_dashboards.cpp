// The three lens dashboards: VANTOR's tiles and match charts, ORREL's squad tiles and depth grid, and the
// KESTRY role search's quality-against-fee scatter.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/availability.hpp"
#include "fm_kestry/ui/board.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/record_text.hpp"

namespace fmk::ui {

using namespace charts;
using namespace records;

namespace {

namespace fs = std::filesystem;

// "MM-DD" of an ISO date.
std::string month_day(const Json& date) {
  // "2026-11-30" becomes "11-30": five characters from index 5. A text shorter than ten characters
  // is returned whole, so a match with an odd date still gets its label and the labels stay
  // aligned with the values.
  const std::string text = plain_text(date);
  return text.size() >= 10 ? text.substr(5, 5) : text;
}

// Keeps one slot per list entry: an entry that _as_float cannot read stays as an empty optional
// instead of being dropped, because match_bars pairs values with date labels by position. Anything
// but a list gives an empty vector.
std::vector<std::optional<double>> numbers(const Json& list) {
  std::vector<std::optional<double>> out;
  if (list.is_array())
    for (const Json& v : list) out.push_back(_as_float(v));
  return out;
}

// A metric name of a lane list entry (a record with `metric`, or the name itself).
std::string metric_of(const Json& entry) { return entry.is_object() ? plain_text(jget(entry, "metric")) : plain_text(entry); }

}  // namespace

// Filters in three passes: the team's rows with a score, then one competition, then the date
// order. The callers' running totals rely on that order. An empty team id, an unreadable table or
// no scored row gives an empty list.
std::vector<Json> charts::_team_matches(const fs::path& run_dir, const Json& team_id, const Json& competition_id) {
  const std::string team = id_text(team_id);
  if (team.empty()) return {};
  static const std::vector<std::string> columns{"team_id", "competition_id", "date", "goals_for",
                                                 "goals_against", "xg_for", "xg_against"};
  const auto table = shared_columns(run_dir / "team_matches.csv", columns);
  if (!table) return {};
  const int team_col = table->column_index("team_id");
  std::vector<Json> rows;
  // A table without a team_id column has a negative index here; the loop is then skipped and the
  // function ends at the empty check below.
  for (size_t r = 0; team_col >= 0 && r < table->size(); ++r) {
    const CellView cell = table->at(r, static_cast<size_t>(team_col));
    if (cell.type() != CellType::Text || cell.text() != team) continue;
    Json row = row_record(*table, r);
    // A row without a readable goals_for has no result yet. It is dropped before the competitions
    // are counted, so fixtures still to be played cannot sway the choice.
    if (_as_float(jget(row, "goals_for"))) rows.push_back(std::move(row));
  }
  if (rows.empty()) return {};
  std::string competition = id_text(competition_id);
  if (competition.empty()) {
    std::vector<std::pair<std::string, int>> counts;  // first seen wins a tie
    for (const Json& row : rows) {
      const std::string c = id_text(jget(row, "competition_id"));
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == c; });
      if (it == counts.end())
        counts.emplace_back(c, 1);
      else
        ++it->second;
    }
    int best = 0;
    // The strict comparison is what lets the first seen win: with counts of 3 and 3 the second
    // does not replace the first. The winner is written straight into `competition`, which the
    // filter below compares with.
    for (const auto& [c, n] : counts)
      if (n > best) best = n, competition = c;
  }
  std::vector<Json> out;
  for (Json& row : rows)
    if (id_text(jget(row, "competition_id")) == competition) out.push_back(std::move(row));
  // The dates are compared as text, which is calendar order for ISO dates. The stable sort keeps
  // matches of the same date in file order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Json& a, const Json& b) { return plain_text(jget(a, "date")) < plain_text(jget(b, "date")); });
  return out;
}

// Builds the tiles first, then the cards in reading order: the change, the areas against the
// league, xG and points by match, the single metrics. Each card is added only when its data is
// there, but the three tiles are made for every plan that gets past the first check. `verdict` is
// shown as given; the tile's colour comes from the plan's own decision.
std::string vantor(const fs::path& run_dir, const std::string& verdict) {
  const Json plan = read_record(run_dir / "vantor_plan.json");
  if (plan.empty() || plain_text(jget(plan, "status")) == "unavailable") return {};
  const Json context = read_record(run_dir / "save_context.json");
  const Json& lane = jget(plan, "results_lane");
  const Json& change = jget(plan, "change");
  const bool is_change = decision_key(jget(plan, "decision")) == "CHANGE";

  std::vector<std::string> tiles;
  tiles.push_back(kpi("This week", verdict, "", is_change ? "WATCH" : "GOOD"));
  const auto points = _as_float(jget(lane, "points"));
  const auto expected = _as_float(jget(lane, "expected_points"));
  const double shortfall = _as_float(jget(lane, "shortfall")).value_or(0);
  // A slump outranks the shortfall. Without one, a shortfall of 1 is still GOOD and 1.5 is WATCH;
  // a missing shortfall was read as 0 above and so also gives GOOD.
  const std::string lane_state = jget(lane, "slump") == Json(true) ? "PROBLEM" : shortfall <= 1 ? "GOOD" : "WATCH";
  // The tile names its window: the points of one match read otherwise as the last match's.
  const Json& played = jget(lane, "matches");
  // The count is the length of the lane's match list: five entries give "Last 5 league matches".
  // Without a list it is 0, and the label falls back to one that names no number.
  const int counted = played.is_array() ? static_cast<int>(played.size()) : 0;
  const std::string last = counted == 1   ? "Last league match"
                           : counted > 1 ? "Last " + std::to_string(counted) + " league matches"
                                         : "Last matches";
  tiles.push_back(kpi(last, points ? Json(readable::points(*points)) : Json(),
                      expected ? "expected " + readable::number(*expected) : "", lane_state));
  const auto squad = _as_float(jget(plan, "squad_quality_percentile"));
  tiles.push_back(kpi("Squad strength", squad ? Json(readable::percentile(*squad)) : Json(), "percentile in your league",
                      state_of_percentile(squad)));

  std::vector<std::string> cards;
  if (is_change && change.is_object()) {
    // Works on a copy because the plan is const: the accepted mark is found in the run folder and
    // is only added for drawing the card.
    Json shown = change;
    if (change_accepted(run_dir)) shown["accepted"] = true;
    cards.push_back(_change_card(shown, lane));
  }

  const Json& adverse = jget(lane, "area_adverse_percentile");
  if (adverse.is_object() && !adverse.empty()) {
    std::vector<HBarRow> rows;
    // The order of the bars is fixed here, not taken from the record. An area missing from the
    // record still gets its row, with no value.
    for (const char* area : {"attack", "defence", "ball_security"}) {
      auto p = _as_float(jget(adverse, area));
      const Json& chances = jget(lane, "attack_chances");
      // Few goals from chances that stand high in the league read as finishing, not as a problem.
      const bool finishing = std::string_view(area) == "attack" && !plain_text(jget(chances, "reading")).empty();
      // An area the recorded matches read clear is not named the weakest either, whatever its goals say.
      const Json& clear_list = jget(lane, "clear_areas");
      // Finishing takes precedence: an attack that already reads as finishing is not also treated
      // as clear, so it keeps its goals percentile and the "(finishing)" label.
      const bool clear = !finishing && clear_list.is_array() &&
                         std::find(clear_list.begin(), clear_list.end(), Json(area)) != clear_list.end();
      // The recorded matches judge attack on its chances: a clear attack is drawn on its xG's league
      // percentile, the measure the verdict reads, not on the goals it did not judge.
      std::string label(area_label(area));
      // The xG value is read first, then used only for a clear attack. With goals at the 12th
      // percentile and xG at the 62nd, the bar is drawn at 62 as "Attack (xG)" and comes out GOOD.
      if (const auto xg = _as_float(jget(chances, "xg_league_percentile")); clear && std::string_view(area) == "attack" && xg) {
        p = xg;
        label += " (xG)";
      }
      // Must follow the swap above, since `p` may now be the xG percentile. A clear defence at 18
      // would be PROBLEM here; clear_red turns it into WATCH and writes the reason in the bar's
      // track.
      const std::string state = state_of_percentile(p);
      const bool clear_red = clear && state == "PROBLEM";
      // Its label (its track, for a clear one) says so, so that the bar is not read as the weakest area the
      // call leaves alone; a bar of goals says it measures goals.
      rows.push_back({label + (finishing ? " (finishing)" : ""), p, finishing || clear_red ? std::string("WATCH") : state,
                      clear_red ? std::string("few goals; chances clear in the recorded matches") : std::string()});
    }
    const auto w = _as_float(jget(lane, "window_matches"));
    cards.push_back(card("Last " + (w ? whole_text(*w) : std::string("3")) + " matches vs the league", hbars(rows, 100, PERCENTILE_UNIT, 50),
                         "league percentile per area (50 = league average)"));
  }

  // The matches come oldest first, which the running points total below depends on.
  const auto matches = _team_matches(run_dir, jget(context, "managed_team_id"), jget(plan, "competition_id"));
  if (!matches.empty()) {
    std::vector<std::string> labels;
    // The three series and the labels share one index: each pass of the loop adds exactly one
    // entry to each of them, empty where the xG is missing, so that a gap breaks the line instead
    // of shifting it.
    LineSeries xg_for{"xG for", {}, "var(--good)"}, xg_against{"xG against", {}, "var(--problem)"};
    LineSeries points_series{"points", {}, "var(--vantor)"};
    bool any_xg = false;
    double total = 0;
    for (const Json& row : matches) {
      labels.push_back(month_day(jget(row, "date")));
      xg_for.values.push_back(_as_float(jget(row, "xg_for")));
      xg_against.values.push_back(_as_float(jget(row, "xg_against")));
      any_xg = any_xg || xg_for.values.back() || xg_against.values.back();
      const double gf = _as_float(jget(row, "goals_for")).value_or(0);
      const auto ga = _as_float(jget(row, "goals_against"));
      // Three points for a win, one for a draw. Results of 2-1, 1-1 and 0-2 give the totals 3, 4,
      // 4. A row without goals_against adds nothing but still gets its point on the line.
      total += !ga ? 0 : gf > *ga ? 3 : gf == *ga ? 1 : 0;
      points_series.values.push_back(total);
    }
    // One xG value on either side is enough for this card. The points card needs only goals, so it
    // is drawn even when no match has xG.
    if (any_xg) cards.push_back(card("xG per league match", lines(labels, {xg_for, xg_against}, std::nullopt, {}, 0.0)));
    cards.push_back(card("League points", lines(labels, {points_series}, std::nullopt, {}, 0.0)));
  }

  const Json& fast = jget(plan, "fast_lane");
  const Json& fast_areas = jget(fast, "areas");
  // One set of date labels serves all the small charts below, so each metric's recent_values must
  // follow the order of recent_match_dates.
  std::vector<std::string> labels;
  if (const Json& dates = jget(fast, "recent_match_dates"); dates.is_array())
    for (const Json& d : dates) labels.push_back(month_day(d));
  const std::string change_area = plain_text(jget(change, "area"));
  std::vector<std::string> order;
  // The area of the chosen change leads, so its evidence is seen first. It may also be a key
  // outside the three fixed ones; the loop below skips it there to avoid drawing an area twice.
  if (!change_area.empty() && jfind(fast_areas, change_area)) order.push_back(change_area);
  for (const char* area : {"ball_security", "defence", "attack"})
    if (area != change_area) order.push_back(area);
  std::string minis;
  for (const auto& area : order) {
    const Json& state = jget(fast_areas, area);
    const Json& checked = jget(state, "checked_metrics");
    if (!checked.is_array()) continue;
    std::vector<std::string> flagged;
    if (const Json& f = jget(state, "flagged_metrics"); f.is_array())
      for (const Json& entry : f) flagged.push_back(metric_of(entry));
    // The changed area shows up to three metrics and the others one each: with a change in defence
    // that is at most 3 + 1 + 1 = 5 charts, without a change at most 3. A metric whose chart comes
    // out empty uses up its place and is not replaced by the next.
    const size_t take = area == change_area ? 3 : 1;
    for (size_t i = 0; i < checked.size() && i < take; ++i) {
      const Json& metric = checked[i];
      const std::string name = metric_of(metric);
      const std::string svg = match_bars(labels, numbers(jget(metric, "recent_values")),
                                         _as_float(jget(metric, "league_cut")),
                                         plain_text(jget(metric, "direction")) == "higher_is_better");
      if (svg.empty()) continue;
      const std::string_view label = area_label(area);
      std::string title = (label.empty() ? area : std::string(label)) + " · " + metric_label(name);
      // The mark depends on the metric's raw name, not its label: both lists go through metric_of,
      // so records and plain names compare alike.
      if (std::find(flagged.begin(), flagged.end(), name) != flagged.end()) title += " ⚠";
      // The title is escaped because it can carry an area key or metric name straight from the
      // record; the SVG is markup already and goes in as it is.
      minis += "<div class=\"mini\"><div class=\"mt\">" + _esc(title) + "</div>" + svg + "</div>";
    }
  }
  if (!minis.empty()) {
    const auto w = _as_float(jget(fast, "window_matches"));
    cards.push_back(card("Last " + (w ? whole_text(*w) : std::string("3")) + " matches, metric by metric",
                         "<div class=\"minis\">" + minis + "</div>",
                         "red = in the weakest quarter of the league (dashed line) · ⚠ = flagged", true));
  }
  return dashboard(tiles, cards);
}

// Combines the squad report (depth chart), the players file (ages, contracts, scatter), the risks
// file and the roster's standings. The weekly report is preferred, and squad_report.json is opened
// only when the weekly one is missing or empty.
std::string orrel(const fs::path& run_dir) {
  const auto weekly = shared_record(run_dir / "squad_weekly.json");
  const Json& weekly_report = jget(*weekly, "report");
  // Declared outside the `if` so that the document lives until the end of the function: `report`
  // below is a reference into it.
  std::shared_ptr<const Json> squad_report;
  if (!weekly_report.is_object() || weekly_report.empty()) squad_report = shared_record(run_dir / "squad_report.json");
  const Json& report = squad_report ? *squad_report : weekly_report;
  const auto players_ptr = shared_record(run_dir / "squad_players.json");
  const Json& players_doc = *players_ptr;
  const Json context = read_record(run_dir / "save_context.json");
  const Json risks_doc = read_record(run_dir / "squad_risks.json");

  // The club id comes from the players file, else from the save context. When neither has one, the
  // club filters below let every player through.
  std::string club = id_text(jget(players_doc, "managed_club_uid"));
  if (club.empty()) club = id_text(jget(context, "managed_club_uid"));
  std::vector<Json> players;
  if (const Json& list = jget(players_doc, "players"); list.is_array())
    for (const Json& p : list)
      if (p.is_object() && (club.empty() || id_text(jget(p, "club_uid")) == club)) players.push_back(p);
  const std::string game_date = plain_text(jget(context, "game_date"));
  // Only the first ten characters are parsed, so a time after the date does no harm. Without a
  // readable game date no contract can be placed in time, and the expiring list stays empty.
  const std::optional<Date> today = parse_iso_date(game_date.substr(0, 10));

  const Json rows = depth_rows(report);
  // The first team as /squad counts it: team slot 0, loans out apart.
  size_t first_team = 0;
  double age_sum = 0;
  int ages = 0;
  for (const Json& p : players) {
    const Json& slot = jget(p, "team_slot");
    // A missing team slot counts as the first team; any slot other than 0 does not.
    if (jget(p, "loaned_out") == Json(true) || !(slot.is_null() || id_text(slot) == "0")) continue;
    ++first_team;
    // Ages are counted apart from players: with 25 players and 24 known ages the sum is divided by
    // 24, while the tile still says 25.
    if (const auto a = _as_float(jget(p, "age"))) age_sum += *a, ++ages;
  }
  const availability::Roster roster = availability::Roster::read(run_dir);

  struct Expiring {
    std::string name;
    double months;
    std::string status;
    std::string shown;  // the standing as the bar has room for it
  };
  // Every contract of ours, those of players out on loan too; a player lent to us has none of ours.
  std::vector<Expiring> expiring;
  // Goes through the whole file again instead of `players`, because that list holds only entries
  // carrying our club id and a player lent out may carry another.
  if (const Json& all = jget(players_doc, "players"); today && all.is_array())
    for (const Json& p : all) {
      if (!p.is_object() || roster.loaned_in(id_text(jget(p, "player_id")), plain_text(jget(p, "name")))) continue;
      // An entry of another club is kept only when it is marked as loaned out. Players lent to us
      // carry no contract of ours and were already skipped above.
      if (!club.empty() && id_text(jget(p, "club_uid")) != club && jget(p, "loaned_out") != Json(true)) continue;
      const std::string end = plain_text(jget(p, "contract_end"));
      const auto date = parse_iso_date(end.substr(0, std::min<size_t>(10, end.size())));
      if (!date) continue;
      const int64_t days = date->days() - today->days();
      const std::string name = plain_text(jget(p, "name"));
      // An ended contract (by the day) is no longer ending; months left count as every chart counts them.
      const auto months = availability::months_left(date->iso(), today->iso());
      // Both ends count: a contract ending today (0 days) and one ending in 365 days are listed,
      // one of 366 days is not. The full standing is kept for the hover text beside the short one
      // for the bar.
      if (days >= 0 && days <= 365 && months)
        expiring.push_back({name, static_cast<double>(*months), roster.note(id_text(jget(p, "player_id")), name),
                            short_standing(roster, id_text(jget(p, "player_id")), name, false)});
    }

  // Positions, as the tile says: several critical items at one position count once.
  std::set<std::string> critical_at;
  if (const Json& risks = jget(risks_doc, "risks"); risks.is_array())
    for (const Json& r : risks) {
      if (plain_text(jget(r, "severity")) != "CRITICAL") continue;
      const Json& ev = jget(r, "evidence");
      // The position is taken from the first evidence item alone.
      const std::string slot = ev.is_array() && !ev.empty() ? plain_text(jget(ev[0], "slot")) : std::string();
      // An item without a position is keyed by its own wording; the prefix keeps that key from
      // matching a position's name. Two items at one position and one without any count as 2.
      critical_at.insert(slot.empty() ? "what:" + plain_text(jget(r, "what")) : slot);
    }
  const auto critical = static_cast<int64_t>(critical_at.size());

  std::vector<std::string> tiles{
      kpi("Critical risks", critical, "positions that need action", critical ? "PROBLEM" : "GOOD"),
      kpi("Contracts ending", static_cast<int64_t>(expiring.size()), "within 12 months", expiring.empty() ? "GOOD" : "WATCH"),
      kpi("Average age", ages ? Json(format_fixed(age_sum / ages, 1)) : Json(),
          std::to_string(first_team) + " first-team players (loans out apart)")};

  std::vector<std::string> cards;
  if (rows.is_array() && !rows.empty()) {
    std::vector<GridRow> grid;
    for (const Json& row : rows) {
      GridRow g{plain_text(jget(row, "position")), plain_text(jget(row, "state")), {}};
      if (const Json& options = jget(row, "options"); options.is_array())
        for (size_t i = 0; i < options.size() && i < 3; ++i) {
          // Only the first three options are drawn, the number of columns heat_grid has by
          // default. Age 24 with 8 months left gives "24y · 8m left"; with 13 months left the note
          // is just "24y".
          const Json& o = options[i];
          std::string note;
          if (const auto age = _as_float(jget(o, "age"))) note = whole_text(*age) + "y";
          if (const auto months = _as_float(jget(o, "contract_months")); months && *months <= 12)
            note += " · " + whole_text(*months) + "m left";
          g.options.push_back({plain_text(jget(o, "name")), _as_float(jget(o, "role_score")), note,
                               roster.note("", plain_text(jget(o, "name")))});
        }
      grid.push_back(std::move(g));
    }
    cards.push_back(card("Depth chart", heat_grid(grid),
                         "darker = better role fit · position colour = squad risk · dashed = no option", true));
  }

  std::vector<ScatterPoint> points;
  for (const Json& p : players) {
    // Unlike the average age tile, this does not look at the team slot: a player of another slot
    // is drawn too once he has minutes. Zero minutes leave him out, as his rating would rest on no
    // play.
    if (jget(p, "loaned_out") == Json(true)) continue;
    const auto age = _as_float(jget(p, "age"));
    const auto rating = _as_float(jget(p, "rating"));
    const auto minutes = _as_float(jget(p, "minutes"));
    const std::string name = plain_text(jget(p, "name"));
    if (age && rating && minutes && *minutes != 0)
      points.push_back({*age, *rating, name, "var(--orrel)", roster.note(id_text(jget(p, "player_id")), name)});
  }
  if (const std::string svg = scatter(points, "age", "rating", 29.0); !svg.empty())
    cards.push_back(card("Age and average rating", svg, "players with league minutes this season; dashed line = 29"));

  if (!expiring.empty()) {
    // The sort has to come before the cut to ten below, or the chart would not show the soonest.
    // Players with equal months keep the order of the file.
    std::stable_sort(expiring.begin(), expiring.end(), [](const Expiring& a, const Expiring& b) { return a.months < b.months; });
    std::vector<HBarRow> bars;
    for (size_t i = 0; i < expiring.size() && i < 10; ++i) {
      // A label holds 16 characters: a long name keeps its surname whole behind an initial, and what is still
      // too long is cut with a mark, never silently.
      std::u32string name = to_u32(expiring[i].name);
      // "Firstname Lastname" has 18 characters and becomes "F. Lastname". The part after the last
      // blank is kept, so middle names fall away; a name without a blank is left for the cut
      // below.
      if (const size_t blank = name.find(U' '); name.size() > 16 && blank != std::u32string::npos && blank > 0)
        name = name.substr(0, 1) + U". " + name.substr(name.rfind(U' ') + 1);
      // Fifteen characters and the ellipsis make exactly 16.
      if (name.size() > 16) name = name.substr(0, 15) + U"\u2026";
      // Six months or less is PROBLEM, seven to twelve WATCH.
      bars.push_back({to_utf8(name), expiring[i].months, expiring[i].months <= 6 ? "PROBLEM" : "WATCH",
                      expiring[i].shown, expiring[i].status});
    }
    // The tile counts them all; the chart says when it shows only the soonest.
    cards.push_back(card("Contracts ending in 12 months", hbars(bars, 12, "m"),
                         expiring.size() > bars.size() ? "the " + std::to_string(bars.size()) + " soonest of " +
                                                             std::to_string(expiring.size())
                                                       : std::string()));
  }
  return dashboard(tiles, cards);
}

// Draws one point per row that has both a fee and a quality, coloured by its financial fit. Fewer
// than three such points give "", since so few show no pattern.
std::string role_search(const Json& rows, const std::string& position_label) {
  if (!rows.is_array()) return {};
  std::vector<ScatterPoint> points;
  // The limit applies to the rows read, not the points drawn: rows skipped for a missing fee or
  // quality count towards it too.
  for (size_t i = 0; i < rows.size() && i < 60; ++i) {
    const Json& row = rows[i];
    const auto fee = _as_float(jget(row, "fee_eur"));
    const auto quality = _as_float(jget(row, "player_quality"));
    if (!fee || !quality) continue;
    const std::string fit = plain_text(jget(row, "financial_fit"));
    const char* colour = fit == "FITS" ? "var(--good)" : fit == "TIGHT" ? "var(--watch)" : fit == "EXCEEDS" ? "var(--problem)"
                                                                                                               : "var(--unknown)";
    // The fee is shown in millions with one decimal, an exact half going to the even digit:
    // 12,340,000 becomes 12.3 and 250,000 becomes 0.2.
    points.push_back({round_half_even(*fee / 1e6, 1), *quality, plain_text(jget(row, "name")), colour, {}});
  }
  if (points.size() < 3) return {};
  std::string title = "Quality and fee";
  if (!position_label.empty()) title += " · " + position_label;
  return dashboard({}, {card(title, scatter(points, "fee (€m)", "player quality"),
                             "green = fits your budget · amber = tight · red = over budget · grey = budget unknown")});
}

}  // namespace fmk::ui
