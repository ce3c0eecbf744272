/*
 * Turns the files of one run directory into the HTML of the club-level views: league race,
 * decisions, finances, handoffs and the home page. Most readers go through _map_shared, which
 * gives an empty map for a missing file, so absent data ends as a fallback wording or an empty
 * string rather than an error. League rows flow from _league_table into _league_race, and
 * decision_items feeds _decisions_card; developer_home joins these with the home cards into one
 * page. Nothing is kept between calls here. Text from the files is escaped where it enters the
 * markup, so the helpers differ in which arguments they expect already escaped.
 */
#include "fm_kestry/ui/club_pages.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/shared_builds.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/save_config.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/ui/football_texts.hpp"
#include "fm_kestry/ui/forms.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/seasons.hpp"
#include "fm_kestry/ui/share.hpp"
#include "fm_kestry/ui/vantor_page.hpp"

namespace fmk::ui {

namespace fs = std::filesystem;

// The search resumes at the arrow just written, which holds no "->" itself, so the loop moves on
// and ends. A text with several steps gets them replaced one after another.
std::string _plain_change(const Json& setting) {
  std::string text = _plain(setting);
  for (size_t at = text.find("->"); at != std::string::npos; at = text.find("->", at)) text.replace(at, 2, "→");
  return text;
}

namespace {

// A small label over a large value, and an optional note under it (all HTML).
std::string figure(const std::string& label, const std::string& value_html, const std::string& note = {}) {
  // The label and the note are escaped here, but the value goes in as it is. Callers must escape
  // plain values themselves; the next-match figure relies on this to pass a link.
  return "<div><div class=\"muted\">" + _esc(label) + "</div><div class=\"stat num\">" + value_html + "</div>" +
         (note.empty() ? "" : "<div class=\"muted\">" + _esc(note) + "</div>") + "</div>";
}

// Zero gets no sign and a negative number brings its own: 7 gives "+7", 0 gives "0", -3 gives
// "-3".
std::string signed_whole(long long v) { return (v > 0 ? "+" : "") + std::to_string(v); }

// Takes the first ten characters, so a date followed by a time still parses: "2027-03-14T09:00" is
// read as 2027-03-14. A missing date gives nothing, and callers then have no day to count from.
std::optional<Date> game_day(const Json& context) {
  const auto date = jstr(context, "game_date");
  if (!date) return std::nullopt;
  return parse_iso_date(std::string_view(*date).substr(0, std::min<size_t>(10, date->size())));
}

std::string text_of(const Json& v) { return _text(v); }

// "{p}" text of a money pair's eur, or nothing.
std::optional<double> eur_of(const Json& row, const char* key) {
  // A bare number or a null under the key counts as unknown, because only an object can carry the
  // eur amount. The finances page then prints its fallback word instead of a zero.
  const Json& pair = jget(row, key);
  if (!pair.is_object()) return std::nullopt;
  return jnum(pair, "eur");
}

}  // namespace

// ---- league table ----

LeagueTable _league_table(const fs::path& run_dir) {
  // Without a managed club id the table comes back empty, since no row could be marked as ours.
  // The race card then disappears too, as it finds no row of ours.
  LeagueTable table;
  const auto context_doc = _map_shared(run_dir / "save_context.json");
  const std::string uid = _id_text(jget(*context_doc, "managed_club_uid"));
  if (uid.empty()) return table;
  // The one league table of the run: this season's league fixtures, as every other page counts them.
  for (const auto& r : run_league_table(run_dir).rows) {
    // Filled by position, so the order here must follow the members of LeagueRow. Most of them are
    // whole numbers, and a swap of two would compile and show wrong figures.
    LeagueRow row{r.short_name, r.club_uid, r.played, r.won, r.drawn, r.lost, r.gf, r.ga, r.points, r.position,
                  r.club_uid == uid};
    if (row.ours) table.our_name = r.short_name;
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Gives an empty string when the table has fewer than four clubs or none of them is ours, so the
// home page can append the result without a check. The rows must arrive best first, because the
// leader and the runner-up are taken by index.
std::string _league_race(const fs::path& run_dir) {
  const LeagueTable table = _league_table(run_dir);
  const auto& rows = table.rows;
  const auto ours = std::find_if(rows.begin(), rows.end(), [](const LeagueRow& r) { return r.ours; });
  if (rows.size() < 4 || ours == rows.end()) return {};
  std::string line;
  if (ours->position == 1) {
    // We are first here, so rows[1] is the runner-up; the size check above guarantees it exists.
    // With 40 points against 37 the line says 3 points clear, and a gap of 0 switches to the goal
    // difference wording.
    const long long gap = ours->points - rows[1].points;
    if (gap == 0)
      line = "You top the league on goal difference, level on points with " + rows[1].name + ".";
    else
      line = "You lead the league, " + std::to_string(gap) + " point" + (gap == 1 ? "" : "s") + " clear of " +
             rows[1].name + ".";
  } else {
    // Measured to the leader, not to the club directly above: third with 34 points behind a leader
    // on 40 reads "3. place, 6 points behind".
    const int gap = rows[0].points - ours->points;
    line = std::to_string(ours->position) + ". place, " + std::to_string(gap) + (gap == 1 ? " point" : " points") +
           " behind " + rows[0].name + ".";
  }
  const std::string opponent = jstr_or(*_map_shared(run_dir / "match_plan.json"), "opponent_name", "");
  std::string html = "<section class=\"card league-race\"><h2>League race</h2><p>" + _esc(line) +
                     "</p><div class=\"table-wrap\"><table><thead><tr><th>#</th><th>Club</th><th>P</th>"
                     "<th>W-D-L</th><th>GD</th><th>Pts</th></tr></thead><tbody>";
  for (const LeagueRow& r : rows) {
    // Keeps the top five and the direct neighbours of our club. In 9th place the card shows 1 to 5
    // and 8 to 10; in 6th it shows 1 to 7 without a break.
    if (r.position > 5 && std::abs(r.position - ours->position) > 1) continue;
    // The table carries short names, so a row matches when the opponent's name begins with it. The
    // empty checks matter because any text starts with an empty one, and a nameless row would
    // otherwise get the pill.
    const bool next = !opponent.empty() && !r.name.empty() && opponent.starts_with(r.name);
    html += std::string("<tr") + (r.ours ? " style=\"font-weight:700\"" : "") + "><td>" + std::to_string(r.position) +
            "</td><td>" + _esc(r.name) + (next ? " <span class=\"pill\">next opponent</span>" : "") + "</td><td>" +
            std::to_string(r.played) + "</td><td>" + std::to_string(r.won) + "-" + std::to_string(r.drawn) + "-" +
            std::to_string(r.lost) + "</td><td>" + signed_whole(r.gf - r.ga) + "</td><td><b>" +
            std::to_string(r.points) + "</b></td></tr>";
  }
  html += "</tbody></table></div><p class=\"muted\">Built from the league results in your save.</p></section>";
  return html;
}

// ---- decisions ----

std::vector<DecisionItem> decision_items(const fs::path& run_dir) {
  // Items are added in a fixed order: tactic, contracts, injuries, signing. That order decides
  // what the cut at the end removes.
  std::vector<DecisionItem> items;
  // The shared pointer is held in a named variable because the reference below points into its map
  // and is used until the function returns.
  const auto context_doc = _map_shared(run_dir / "save_context.json");
  const Json& context = *context_doc;
  const auto today = game_day(context);
  // Contract ends and injuries are judged against the game date, so without one no list is made at
  // all, not even the tactic item.
  if (!today) return items;
  const auto plan_doc = _map_shared(run_dir / "vantor_plan.json");
  const Json& plan = *plan_doc;
  // A change already accepted or rejected is a decision taken, not one to ask for again.
  const auto decided = standing_decision(run_dir);
  // The decision word is compared in upper case, so "change" counts as well. A standing decision
  // that is not settled leaves the item in place.
  if (to_upper(jstr_or(plan, "decision", "")) == "CHANGE" && !(decided && decided->settled)) {
    const Json& setting = jget(jget(plan, "change"), "fm_setting");
    const std::string plain = _plain_change(setting);
    // The general wording covers a plan that calls for a change but names no setting, or one whose
    // plain text comes out empty.
    items.push_back({"Tactic",
                     setting.is_null() || plain.empty() ? "Try one tactical change."
                                                        : "Try one change before the next match: " + plain,
                     "/vantor"});
  }
  const availability::Roster roster = availability::Roster::read(run_dir);
  std::vector<std::pair<Date, std::string>> ending;
  for (const Json& p : _squad_entries(run_dir)) {
    // Every contract of ours counts, a player lent out included; a borrowed player's contract is his club's.
    if (roster.of(_id_text(jget(p, "player_id"))).loaned_in) continue;
    // As with the game date, only the first ten characters are parsed. A player with no readable
    // contract end is passed over.
    const std::string end = jstr_or(p, "contract_end", "");
    const auto d = parse_iso_date(std::string_view(end).substr(0, std::min<size_t>(10, end.size())));
    if (!d) continue;
    const int64_t days = d->days() - today->days();
    // Both ends count: a contract ending today (0 days) is listed and so is one ending in exactly
    // 365 days, while one that ended yesterday (-1) is not.
    if (days >= 0 && days <= 365) ending.emplace_back(*d, roster.named(jstr_or(p, "name", ""), _id_text(jget(p, "player_id"))));
  }
  // Pairs compare by date first and by name second, so the four names shown are the ones whose
  // contracts end soonest.
  std::stable_sort(ending.begin(), ending.end());
  if (!ending.empty()) {
    const size_t n = ending.size();
    std::string names;
    // Names at most four but counts the whole list: with six contracts the text starts "6
    // contracts end", gives four names and closes with "and 2 more".
    for (size_t i = 0; i < n && i < 4; ++i) names += (i ? ", " : "") + ending[i].second;
    if (n > 4) names += " and " + std::to_string(n - 4) + " more";
    items.push_back({"Contracts",
                     std::to_string(n) + " contract" + (n == 1 ? " ends" : "s end") + " within a year: " + names +
                         ". Renew or sell.",
                     "/orrel"});
  }
  // Kept as text because ISO dates sort as text in the same order as in time, so the injuries need
  // no parsing.
  const std::string today_iso = today->iso();
  // Each named as the roster names him.
  for (const availability::Injury& inj : availability::read_injuries(run_dir)) {
    // A player whose last day out is today still counts. An empty end date sorts before any day
    // and is dropped as well.
    if (inj.until < today_iso) continue;
    // A player lent out is his loan club's loss, no call of ours; the rest as every page words them.
    if (roster.loaned_out(inj.player_id, inj.name)) continue;
    // The roster's note wins when there is one; the date wording is the fallback.
    const std::string note = roster.note(inj.player_id, inj.name);
    items.push_back({"Injury", inj.name + " is " + (note.empty() ? "out until " + _tr_date(Json(inj.until)) : note) + ".", "/orrel"});
  }
  // A need that cannot be read must not cost the manager the items already gathered, so a failure
  // here merely leaves out the signing.
  try {
    const auto need = _kestry_need(run_dir);
    // ORREL's first need under the name every page gives it.
    if (need && need->is_object() && !(jget(*need, "slot").is_null() && jget(*need, "position").is_null()))
      items.push_back({"Signing", "Main squad need: " + squad::need_name(*need) + ". See the options in KESTRY.", "/kestry"});
  } catch (const std::exception&) {
  }
  // The cut falls on the end of the list. With a tactic item, a contracts item and five injuries,
  // the fifth injury and the signing need go.
  if (items.size() > 6) items.resize(6);
  return items;
}

// No items means no card at all, not an empty one, so the home page shows no heading without
// content.
std::string _decisions_card(const fs::path& run_dir) {
  const auto items = decision_items(run_dir);
  if (items.empty()) return {};
  std::string html = "<section class=\"card decisions\"><h2>Decisions this week</h2><ul>";
  for (const auto& item : items)
    html += "<li><b>" + _esc(item.kind) + "</b> · " + _esc(item.text) + " <a href=\"" + _esc(item.target) +
            "\">Open</a></li>";
  return html + "</ul></section>";
}

// ---- finances ----

std::string _finances_page(const fs::path& run_dir) {
  // Works on copies of the rows, because the file's map is shared and read-only and the months
  // have to be sorted.
  std::vector<Json> rows;
  const auto doc_doc = _map_shared(run_dir / "club_finances.json");
  const Json& doc = *doc_doc;
  // Entries that are not objects are dropped here, so the code below can look up keys without
  // checking the type again.
  if (const Json& list = jget(doc, "rows"); list.is_array())
    for (const Json& r : list)
      if (r.is_object()) rows.push_back(r);
  std::string html = "<p class=\"muted\">Club</p><h1>Finances</h1>";
  if (rows.empty()) return html + "<div class=\"empty\">No finance data in the last analysis.</div>";
  // Sorts on the month text, which puts year-first months such as "2026-12" and "2027-01" in time
  // order. A row without a month text sorts first, so it becomes the current month only when no
  // row has one.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return jstr_or(a, "month", "") < jstr_or(b, "month", ""); });
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  // Reads the month from the sixth and seventh characters: "2027-03" gives 03 and becomes "March
  // 2027". Shorter text, other characters there or a number outside 1 to 12 goes to _tr_date
  // instead.
  auto month_name = [&](const Json& row) -> std::string {
    const Json& m = jget(row, "month");
    const std::string text = text_of(m);
    if (text.size() >= 7 && std::isdigit(static_cast<unsigned char>(text[5])) &&
        std::isdigit(static_cast<unsigned char>(text[6]))) {
      const int month = (text[5] - '0') * 10 + (text[6] - '0');
      if (month >= 1 && month <= 12) return std::string(months[month - 1]) + " " + text.substr(0, 4);
    }
    return _tr_date(m);
  };
  auto money_or = [](std::optional<double> v, const char* fallback) {
    return v ? _money(*v) : std::string(fallback);
  };
  // The newest month after the sort. This refers into the vector, so rows must not be changed or
  // sorted again below.
  const Json& now = rows.back();
  const auto balance = eur_of(now, "balance"), transfer = eur_of(now, "transfer_budget_remaining"),
             room = eur_of(now, "wage_headroom_weekly"), net = eur_of(now, "net"),
             budget = eur_of(now, "wage_budget_weekly"), payroll = eur_of(now, "wage_payroll_weekly");
  // The share needs both amounts and a budget other than zero, as it divides by the budget.
  // Otherwise the note under the wage room stays empty and the almost-full advice is not given.
  const bool share_known = budget && *budget != 0 && payroll;
  const double share = share_known ? *payroll / *budget : 0;
  html += "<section class=\"card\"><h2>Now</h2><div class=\"grid\">";
  html += figure("Bank balance", _esc(money_or(balance, "unavailable")));
  html += figure("Transfer budget left", _esc(money_or(transfer, "unavailable")));
  // The share is rounded to a whole percent before printing: a payroll of 47,150 on a budget of
  // 50,000 is 0.943 and shows as 94%.
  html += figure("Wage room per week", _esc(money_or(room, "unavailable")),
                 share_known ? format_fixed(round_half_even(share * 100, 0), 0) + "% of the wage budget used" : "");
  html += figure("Last month result", _esc(money_or(net, "unavailable")));
  html += "</div>";
  std::vector<std::string> advice;
  // Months without a known result are left out, so the "recent months" below are the latest ones
  // with a figure and need not be adjacent.
  std::vector<double> nets;
  for (const Json& r : rows)
    if (auto v = eur_of(r, "net")) nets.push_back(*v);
  if (nets.size() >= 2) {
    int negative = 0;
    // Looks at the last three results, or at both when there are just two. With five results it
    // starts at index 2, and each loss adds one.
    for (size_t i = nets.size() >= 3 ? nets.size() - 3 : 0; i < nets.size(); ++i) negative += nets[i] < 0;
    // Two losses are enough: two of three months, or both when only two are known.
    if (negative >= 2) advice.push_back("The club lost money in most recent months: keep new wages inside the wage room.");
  }
  // The limit is strict: exactly 95% of the budget gives no warning, 96% does. This check comes
  // first, so a nearly full budget never also gets the line about adding wages.
  if (share_known && share > 0.95)
    advice.push_back("The wage budget is almost full: a signing needs a sale or a budget adjustment first.");
  else if (room && *room != 0)
    advice.push_back("You can add about " + _money(*room) + " a week in wages.");
  for (const auto& a : advice) html += "<p class=\"notice\">" + _esc(a) + "</p>";
  html += "<p class=\"muted\">" + _esc(month_name(now)) + " · from your save, in euros.</p></section>";
  html += "<section class=\"card\"><h2>Month by month</h2><div class=\"table-wrap\"><table><thead><tr><th>Month</th>"
          "<th>Income</th><th>Spending</th><th>Result</th><th>Bank balance</th></tr></thead><tbody>";
  // Walks the sorted rows backwards so that the newest month heads the table, while the "Now" card
  // takes the same row from the end.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    html += "<tr><td>" + _esc(month_name(*it)) + "</td>";
    for (const char* key : {"total_income", "total_expenditure", "net", "balance"})
      html += "<td class=\"num\">" + _esc(money_or(eur_of(*it, key), "-")) + "</td>";
    html += "</tr>";
  }
  return html + "</tbody></table></div></section>";
}

// ---- department handoffs ----

// An item named by a whole record (a need) is labelled by what it asks for, not by every field of it.
// A position is named, never given as its code; a request id is a last resort.
static std::string item_label(const Json& v) {
  // Tries the most readable keys first and skips empty strings, so a record with an empty title
  // falls through to its position. Position and slot go through _position_label because they hold
  // codes.
  if (v.is_object()) {
    for (const char* k : {"title", "position_label", "position", "slot"})
      if (const Json* x = jfind(v, k); x && !(x->is_string() && x->get<std::string>().empty()))
        return std::string_view(k) == "position" || std::string_view(k) == "slot" ? _position_label(*x)
                                                                                 : readable::value(*x);
    // A framework handed over whole ("formation_framework" of a formation) is named by its kind and formation.
    if (const std::string kind = jstr_or(v, "type", ""); !kind.empty()) {
      std::string label = _humanize_key(kind);
      if (const std::string formation = jstr_or(v, "formation", ""); !formation.empty()) label += ": " + formation;
      return label;
    }
    // Reached only when the record has no title, position, slot or type to be named by.
    if (const Json* x = jfind(v, "id"); x && !(x->is_string() && x->get<std::string>().empty())) return readable::value(*x);
  }
  // Plain values end here, and so does a record with none of the keys above, which is then worded
  // as a whole.
  return readable::value(v);
}

std::string _department(const fs::path& run_dir) {
  // The file is relative to the run directory and goes into _empty as the name of what is absent;
  // producer and consumer are the page links for the two sides.
  struct Channel {
    const char *source, *target, *file, *producer, *consumer;
  };
  // The order here is the order of the cards on the page. The search_requests.json name is tested
  // again further down to decide on the search button, so both places have to change together.
  static const Channel channels[] = {
      {"ORREL", "VANTOR", "handoff/orrel_to_vantor.json", "/orrel", "/vantor"},
      {"VANTOR", "ORREL", "handoff/vantor_to_orrel.json", "/vantor", "/orrel"},
      {"ORREL", "KESTRY", "search_requests.json", "/orrel", "/kestry"},
      {"KESTRY", "ORREL", "handoff/kestry_to_orrel.json", "/kestry", "/orrel"},
  };
  std::string html = "<h1>DEPARTMENT HANDOFFS</h1><p>Responses to requests written later in this run are read on the "
                     "next run.</p>";
  for (const Channel& c : channels) {
    html += "<section class=\"card\"><h2>" + std::string(c.source) + " → " + c.target + "</h2>";
    // Declared outside the try so that a failed read leaves it empty. That channel then shows its
    // empty card and the loop goes on to the others.
    std::optional<Json> doc;
    try {
      doc = _read_json(run_dir / c.file);
    } catch (const std::exception&) {
    }
    if (!doc || !doc->is_object()) {
      html += _empty(c.file) + "</section>";
      continue;
    }
    // Accepts either name for the list. A key "items" that holds something other than a list does
    // not block the look at "requests".
    const Json* list = jfind(*doc, "items");
    if (!list || !list->is_array()) list = jfind(*doc, "requests");
    // Holds pointers into doc, which lives until the end of this pass of the loop, so the records
    // are not copied.
    std::vector<const Json*> items;
    if (list && list->is_array())
      for (const Json& item : *list)
        if (item.is_object()) items.push_back(&item);
    html += "<div class=\"table-wrap\"><table><thead><tr><th>From</th><th>To</th><th>Item</th><th>Status</th>"
            "<th>Answered?</th><th>Pages</th></tr></thead><tbody>";
    if (items.empty()) html += "<tr><td colspan=\"6\">No handoff items.</td></tr>";
    for (const Json* item : items) {
      // Returns the label of the first key that is present and not an empty string, or an empty
      // text if none is. The order of the keys is therefore the order of preference.
      auto first_of = [&](std::initializer_list<const char*> keys) -> std::string {
        for (const char* k : keys)
          if (const Json* v = jfind(*item, k); v && !(v->is_string() && v->get<std::string>().empty()))
            return item_label(*v);
        return {};
      };
      const std::string id = first_of({"id", "request_id"});
      std::string label = first_of({"item", "need", "title"});
      // Without a key naming the item, the whole record is labelled, and the cell never stays
      // blank.
      if (label.empty()) label = item_label(*item);
      if (label.empty()) label = "unavailable";
      // The item's own status comes first, then the status of the whole file, then "pending". A
      // file can thus set one status for items that carry none.
      std::string status = first_of({"status"});
      if (status.empty()) status = jstr_or(*doc, "status", "");
      if (status.empty()) status = "pending";
      // A need built from a template rather than measured is an estimate to the manager.
      if (status == "proxy") status = "estimate";
      // Three outcomes on purpose: a value that is missing or not a boolean reads "unknown", so
      // that it is not taken for a "no".
      const Json& answered = jget(*item, "answered");
      const std::string yes = answered.is_boolean() ? (answered.get<bool>() ? "yes" : "no") : "unknown";
      html += "<tr><td>" + std::string(c.source) + "</td><td>" + c.target + "</td><td>" + _esc(label) + "</td><td>" +
              _esc(status) + " " + _badge(status) + "</td><td>" + yes + "</td><td><a href=\"" + c.producer +
              "\">" + c.source + "</a> · <a href=\"" + c.consumer + "\">" + c.target + "</a>";
      const std::string request_id = first_of({"request_id"});
      // Search requests alone get the button, and only with an id to post. If an item has both
      // keys, its request_id is what the form sends.
      if (std::string_view(c.file) == "search_requests.json" && !id.empty())
        html += "<form method=\"post\" action=\"/search\" style=\"display:inline\">" + token_field() +
                "<input type=\"hidden\" name=\"request_id\" value=\"" + _esc(request_id.empty() ? id : request_id) +
                "\"><button type=\"submit\">Search in KESTRY</button></form>";
      html += "</td></tr>";
    }
    html += "</tbody></table></div></section>";
  }
  return html + "<p class=\"muted\">Handoff answers generated later in the current run are consumed on the next "
                "run.</p>";
}

// ---- home cards and the developer home ----

namespace {

// Entities are decoded after the tags are gone. In the other order, an escaped angle bracket in
// the text would be taken for the start of a tag and swallow what follows.
std::string strip_tags(const std::string& html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out += c;
  }
  return strip(_unescape(out));
}

// Takes the verdict sentence out of the finished VANTOR summary card, so the home page and the
// card say the same. It depends on that card's markup: if the verdict class were renamed or placed
// on an element other than a paragraph, this would find nothing or the wrong span.
std::string vantor_verdict_text(const fs::path& run_dir) {
  std::optional<Json> diagnosis, plan;
  // A file that cannot be read leaves its value empty, and the card is then built with a null in
  // its place.
  try {
    diagnosis = _read_json(run_dir / "diagnosis.json");
    plan = _read_json(run_dir / "vantor_plan.json");
  } catch (const std::exception&) {
  }
  std::string card;
  try {
    card = _vantor_summary_card(diagnosis.value_or(Json()), plan.value_or(Json()));
  } catch (const std::exception&) {
    return {};
  }
  const size_t at = card.find("class=\"verdict\"");
  if (at == std::string::npos) return {};
  // The text lies between the end of the opening tag and the next closing paragraph. The order
  // check keeps the length below from going negative, which would wrap round to a huge unsigned
  // number.
  const size_t open = card.find('>', at), close = card.find("</p>", at);
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return strip_tags(card.substr(open + 1, close - open - 1));
}

// Only the answer is escaped. The other arguments go into the markup unchanged and must stay fixed
// strings from the code, as they are in _home_cards.
std::string home_card(const char* css, const char* lens, const char* question, const std::string& answer,
                      const char* link) {
  return std::string("<section class=\"card ") + css + "\"><p class=\"k-eyebrow\">" + lens + "</p><h2>" + question +
         "</h2><p>" + _esc(answer) + "</p><a class=\"button\" href=\"" + link + "\">Open " + lens + "</a></section>";
}

}  // namespace

// Gives one answer per department, and each has a fallback sentence, so the three cards appear
// whatever the run produced.
std::string _home_cards(const fs::path& run_dir) {
  // A card whose file is missing because its step failed says which step, not that data is lacking.
  const auto failed = [&](const char* file) -> std::optional<std::string> {
    // The shortage is added in brackets only when one is known for that step.
    if (const auto step = failed_step_making(run_dir, file)) {
      const std::string why = failed_step_shortage(run_dir, *step);
      return "This step of the last analysis failed: " + step_words(*step) + (why.empty() ? "" : " (" + why + ")") + ".";
    }
    return std::nullopt;
  };
  const auto vantor_failed = failed("diagnosis.json");
  std::string vantor = vantor_failed ? *vantor_failed : vantor_verdict_text(run_dir);
  if (vantor.empty()) vantor = "Not enough data yet";

  // This is the starting text. A usable row in the report below replaces it, whichever of the two
  // sentences it was.
  std::string orrel = failed("squad_report.json").value_or("No squad risk rows are recorded.");
  const auto report_doc = _map_shared(run_dir / "squad_report.json");
  const Json& report = *report_doc;
  // Risks go before gaps, and the first record found ends the search, so a gap is shown only when
  // there is no risk record.
  for (const char* key : {"risks", "gaps"}) {
    const Json& list = jget(report, key);
    if (!list.is_array()) continue;
    const auto first = std::find_if(list.begin(), list.end(), [](const Json& r) { return r.is_object(); });
    if (first == list.end()) continue;
    // Stays null when the record names no position in any of the keys below; the label function
    // then receives that null.
    Json pos;
    for (const char* k : {"position_label", "slot", "position", "what"})
      if (const Json* v = jfind(*first, k); v && !(v->is_string() && v->get<std::string>().empty())) {
        pos = *v;
        break;
      }
    orrel = _position_label(pos) + ": " + _squad_reason_label(*first);
    break;
  }

  std::string kestry;
  try {
    // The need decides the sentence. Without one, the first shortlist row is still mentioned, so a
    // filled shortlist does not go unnoticed.
    const auto [need, rows] = _kestry_card_data(run_dir);
    if (need) {
      kestry = _kestry_need_line(*need, rows);
    } else {
      kestry = "No active squad need is recorded.";
      if (!rows.empty()) {
        const std::string name = jstr_or(rows.front(), "name", "");
        kestry += " First shortlist option: " + (name.empty() ? std::string("player unavailable") : name) + ".";
      }
    }
  } catch (const std::exception&) {
    kestry = "No active squad need is recorded.";
  }
  return "<div class=\"grid home-cards\">" +
         home_card("vt", "VANTOR", "Is the tactic working?", vantor, "/vantor") +
         home_card("ol", "ORREL", "Where will the squad have gaps?", orrel, "/orrel") +
         home_card("ky", "KESTRY", "Who fits the need?", kestry, "/kestry") + "</div>";
}

// The parts follow each other from advice to reference: refresh form, home cards, decisions, this
// week's figures, league race, save file settings. The decisions and the race may be empty strings
// and then leave no gap.
std::string developer_home(const fs::path& run_dir, const QueryMap& query) {
  const auto context_doc = _map_shared(run_dir / "save_context.json");
  const Json& context = *context_doc;
  std::string club;
  // Prefers a readable name and falls back to the id, so a club whose name is unknown is still
  // identified.
  for (const char* key : {"managed_club_name", "managed_club", "managed_club_uid"})
    if (const Json* v = jfind(context, key); v && !(v->is_string() && v->get<std::string>().empty())) {
      club = value_text(*v);
      break;
    }
  const auto plan_doc = _map_shared(run_dir / "match_plan.json");
  const Json& plan = *plan_doc;
  const std::string opponent = jstr_or(plan, "opponent_name", "");
  const Json& fixture = jget(plan, "fixture");
  // A plan without a fixture record gives an empty date, and the opponent is then shown without a
  // day under the name.
  const std::string fixture_date = fixture.is_object() ? jstr_or(fixture, "date", "") : "";

  std::string html = "<p class=\"muted\">Your tamsel advises. You manage.</p><h1>Tamsel FM</h1>" + _refresh_form();
  html += _home_cards(run_dir) + _decisions_card(run_dir);
  html += "<section class=\"card\"><h2>This week</h2><div class=\"grid\">";
  html += figure("Club", _esc(club.empty() ? "—" : club));
  html += figure("Game date", _esc(_tr_date(jget(context, "game_date"))));
  // This is markup, not text, since figure does not escape its value. The opponent's name is
  // therefore escaped right here, where the link is built.
  std::string next = "<span class=\"muted\">unavailable</span>";
  if (!opponent.empty()) {
    next = "<a href=\"/opponent\">" + _esc(opponent) + "</a>";
    if (!fixture_date.empty()) next += "<small class=\"muted\" style=\"display:block\">" + _esc(_tr_date(fixture_date)) + "</small>";
  }
  html += figure("Next match", next);
  // A null budget means it is not known and is worded so; a budget of zero still goes through
  // _money as an amount.
  const Json& budget = jget(context, "transfer_budget_eur");
  html += figure("Transfer budget", _esc(budget.is_null() ? std::string("unavailable") : _money(budget)));
  html += "</div><p class=\"hint\">Inside FM27, Tamsel FM shows a small tab at the top right (if the in-game panel is "
          "installed). Rest the pointer on it to open it; hold the mouse button on it to move it. On match day it "
          "opens the opponent plan by itself.</p></section>";
  html += _league_race(run_dir);
  html += "<details open><summary>Save file settings</summary>" + _save_file_card(query) + "</details>";
  return html;
}

}  // namespace fmk::ui
