// Succession: successors per best-eleven slot, opening events, contract actions and the gaps
// handed to recruitment.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/development.hpp"
#include "fm_kestry/squad/development_internal.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::squad {

namespace {

using dev::num_json;

// Written into the gap requests here, and used again by merge_gap_requests as the reason for a gap
// that carries none.
constexpr const char* kGapReason = "No successor ready when the position opens.";
constexpr const char* kWarningNote = "Contract expires within the configured warning window.";
// contract_action_words recognises an expired contract by comparing the note with this exact text,
// so a report saved with other wording would fall through to the plain action words.
constexpr const char* kExpiredNote = "Contract has already expired.";

// The gap is the starter's value minus the candidate's, so a smaller gap is better and a negative
// one means the candidate already beats him. With limits of 3 and 8, a gap of -4 gives READY, 5
// gives NEARLY_READY and 9 gives DEVELOPMENT_REQUIRED. A missing gap also gives
// DEVELOPMENT_REQUIRED, so an unscored player does not pass as ready.
std::string readiness_of(const std::optional<double>& gap, double ready, double nearly) {
  if (gap && *gap <= ready) return "READY";
  if (gap && *gap <= nearly) return "NEARLY_READY";
  return "DEVELOPMENT_REQUIRED";
}

// Rejects non-strings and empty text but does not check that the text is a date; callers that need
// a real date parse it themselves.
std::optional<std::string> date_text(const Json& v) {
  if (!v.is_string() || v.get<std::string>().empty()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace

std::optional<int> months_remaining(const std::string& date, const std::string& reference) {
  return availability::months_left(date, reference);
}

// The list fields are present and empty, so render_succession and other readers can loop over this
// object as over a full report.
Json unavailable_succession() {
  return Json{{"schema_version", 1},
              {"status", "unavailable"},
              {"reason", "Squad report is missing."},
              {"opening_events", Json::array()},
              {"slots", Json::array()},
              {"sell_or_reloan", Json::array()},
              {"contract_actions", Json::array()},
              {"gap_search_requests", Json::array()}};
}

// Works in passes that depend on their order. The first walks the eleven and fills slots, events,
// gaps and the incumbents' actions; the second gives actions to successors who have none yet; the
// third warns about the remaining players. Only when the actions are complete can the last pass
// remove candidates who are on their way out and work out the slots' readiness again.
Json build_succession(const Json& squad_report, const Json& development, const fs::path& rules_path,
                      const std::optional<std::string>& reference_date) {
  const dev::Rules rules(rules_path);
  const fs::path ageing_path = paths::project_root() / "config" / "ageing_curves.json";
  // A missing curves file stops the build at once instead of giving a report without ageing
  // events.
  if (!fs::is_regular_file(ageing_path)) throw FileNotFoundError("Ageing curves file not found: " + ageing_path.string());
  const Json ageing = load_json_file(ageing_path);
  // Decides whether players are compared by ca or by slot_score_100, and is copied into the output
  // as uses_hidden so readers can tell which kind of data a line rests on.
  const bool analytical = realism::mode() == realism::ANALYTICAL;
  const std::string mode = jstr_or(development, "mode", "");

  // The game date the months count from; without one no dated action is written.
  std::optional<std::string> reference;
  // The caller's date wins, then the squad report's game_date, then the last snapshot date. The
  // first two throw when they cannot be parsed.
  if (reference_date) {
    if (!parse_iso_date(*reference_date)) throw ValueError("Reference date is not an ISO date: " + py_repr(*reference_date));
    // Cut to ten characters because dates are later compared as text, which works only between
    // plain YYYY-MM-DD values.
    reference = reference_date->substr(0, 10);
  } else if (auto g = date_text(jget(squad_report, "game_date"))) {
    if (!parse_iso_date(*g)) throw ValueError("Squad report game_date is not an ISO date: " + py_repr(*g));
    reference = g->substr(0, 10);
  } else if (const Json& dates = jget(development, "snapshot_dates"); dates.is_array() && !dates.empty()) {
    // As a last resort this source is lenient: a snapshot date that does not parse leaves the
    // reference empty instead of throwing.
    if (auto last = date_text(dates.back()); last && parse_iso_date(*last)) reference = last->substr(0, 10);
  }
  const int warning_months = static_cast<int>(rules.need("contracts.warning_months"));

  // Both containers hold pointers into the development report, so that report must stay unchanged
  // while the build runs. The map serves look-ups by id; the vector keeps the report's order for
  // the warnings pass.
  std::map<std::string, const Json*> players;
  std::vector<const Json*> player_order;
  if (const Json& list = jget(development, "players"); list.is_array())
    for (const Json& p : list)
      if (auto id = id_text(jget(p, "player_id"))) {
        // emplace does not overwrite, so look-ups for a repeated id give its first record.
        players.emplace(*id, &p);
        player_order.push_back(&p);
      }
  // Returns null both for a missing id and for one the development report does not know; the
  // lambdas below accept that null.
  auto player = [&](const Json& id) -> const Json* {
    auto t = id_text(id);
    if (!t) return nullptr;
    auto it = players.find(*t);
    return it == players.end() ? nullptr : it->second;
  };
  // A player lent to us has no contract of ours: he gets no contract action.
  auto months_of = [&](const Json* p) -> std::optional<int> {
    // Without a reference date there is nothing to count from, so the result is empty and the
    // contract steps that depend on it are skipped.
    if (!p || !reference || jbool_or(*p, "loaned_in", false)) return std::nullopt;
    auto end = date_text(jget(*p, "contract_end"));
    return end ? months_remaining(*end, *reference) : std::nullopt;
  };
  // His dates as the roster reads them; expiry is judged by the day.
  auto term_of = [&](const Json* p) {
    // A null player yields a default Term, so callers need not test for one first.
    availability::Term t;
    if (!p) return t;
    t.contract_end = date_text(jget(*p, "contract_end")).value_or("").substr(0, 10);
    t.loan_end = date_text(jget(*p, "loan_end")).value_or("").substr(0, 10);
    t.loaned_in = jbool_or(*p, "loaned_in", false);
    // on_loan counts as lent out only when loaned_in is false, so a Term built here does not carry
    // both flags at once.
    t.loaned_out = jbool_or(*p, "on_loan", false) && !t.loaned_in;
    return t;
  };
  auto has_expired = [&](const Json* p) {
    return p && reference && availability::expired(term_of(p).contract_end, *reference);
  };
  // Empty when there is no reference date; the code that marks players leaving free tests for that
  // before comparing.
  const std::string window = reference ? availability::next_window(*reference) : std::string();
  // Returns the action in two halves so the caller can add a note to the first before merging in
  // the second. The player pointer is dereferenced without a test: callers must have obtained a
  // month count for him, which months_of gives only for a non-null player.
  auto action = [&](const Json& id, const Json& name, const char* kind, const Json& priority, const Json* p, int months) {
    Json a{{"player_id", id}, {"name", name}, {"action", kind}, {"priority", priority}};
    return std::make_pair(a, Json{{"uses_hidden", analytical},
                                  {"contract_end", jget(*p, "contract_end")},
                                  {"months_remaining", months},
                                  {"wage", jget(*p, "wage")},
                                  {"wage_status", jget(*p, "wage").is_null() ? "unavailable" : "save"}});
  };
  // A priority that the rules do not define becomes null in the action.
  auto priority = [&](const char* key) -> Json {
    const Json* v = rules.find(std::string("contracts.") + key);
    return v ? *v : Json();
  };

  const Json& best = jget(squad_report, "best_xi");
  const int64_t ranked_depth = static_cast<int64_t>(rules.wrapped("succession.ranked_depth_limit").value_or(2));
  // This field decides the readiness shown for the slots. The successor actions further down
  // compare the score field instead, so the two readiness values for one player can differ.
  const std::string compared = analytical ? "ca" : "slot_score_100";
  Json slots = Json::array(), events = Json::array(), sell = Json::array(), incumbent_actions = Json::array(),
       gaps = Json::array();
  // Both sets span the slots. sold limits loan-return advice to one entry per player; actioned
  // holds those who already have a contract action and so get neither a successor action nor a
  // warning.
  std::set<std::string> sold, actioned;
  std::optional<double> ready_gap, nearly_gap, horizon;
  if (best.is_array()) {
    for (const Json& slot : best) {
      const Json position = jget(slot, "position");
      const Json* starter = jfind(slot, "starter");
      // Null when the slot has no starter or the development report lacks him. Such a slot still
      // gets candidates, but no opening date and no contract action.
      const Json* incumbent = starter ? player(jget(*starter, "player_id")) : nullptr;
      // A starter lent to us leaves his place when the loan ends.
      const bool borrowed = starter && (jbool_or(*starter, "loaned_in", false) || (incumbent && jbool_or(*incumbent, "loaned_in", false)));
      // His loan ends no later than his contract.
      const std::string loan_last = incumbent ? availability::loan_last_day(term_of(incumbent).loan_end, term_of(incumbent).contract_end) : "";
      // Three cases: null without a known incumbent, the last day of the loan for a borrowed one,
      // otherwise his contract end as the report gives it, which may itself be null.
      const Json opening = !incumbent ? Json() : borrowed ? (loan_last.empty() ? Json() : Json(loan_last)) : jget(*incumbent, "contract_end");
      if (!opening.is_null())
        events.push_back(Json{{"slot", position}, {"event", borrowed ? "loan end" : "contract expiry"}, {"date", opening}, {"source", "save"}});
      const std::optional<std::string> starter_id = starter ? id_text(jget(*starter, "player_id")) : std::nullopt;
      const auto starter_value = starter ? num_json(jget(*starter, compared)) : std::nullopt;

      Json candidates = Json::array();
      bool any_ready = false, any_nearly = false;
      const Json& options = jget(slot, "options");
      if (options.is_array())
        for (const Json& o : options) {
          const auto oid = id_text(jget(o, "player_id"));
          // The starter may be listed among the options of his own slot and must not count as his
          // own successor.
          if (starter_id && oid == starter_id) continue;
          const bool loaned = jbool_or(o, "loaned_out", false);
          // Ours after the day the place opens (the next window when nobody's contract says when), and
          // back from his loan as ours: else he succeeds nobody. One whose contract ends first is a
          // successor only if renewed.
          bool if_renewed = false;
          if (const Json* op = oid ? player(jget(o, "player_id")) : nullptr; op && !jbool_or(o, "loaned_in", false)) {
            // The candidate is measured against the day the place opens. If no such day is known
            // the next window stands in, and that is empty without a reference date.
            const std::string on = opening.is_string() ? opening.get<std::string>().substr(0, 10) : window;
            const availability::Stays stays = availability::stays_after(term_of(op), on, reference.value_or(""));
            if (stays == availability::Stays::No) continue;
            if_renewed = stays == availability::Stays::IfRenewed;
          }
          // Lent to us, he succeeds nobody past his loan's end.
          if (jbool_or(o, "loaned_in", false)) {
            const auto until = date_text(jget(o, "loan_end"));
            // The dates are compared as text and an equal date passes. With an opening on
            // 2027-06-30, a loan ending 2027-05-31 drops the player and one ending 2027-06-30
            // keeps him. If either date is missing he is dropped as well.
            if (!until || !opening.is_string() || *until < opening.get<std::string>()) continue;
          }
          // A player out on loan from a slot that has a starter gets sell or re-loan advice, yet
          // goes on to be listed as a candidate. The key falls back to his name when he has no id.
          if (loaned && starter) {
            const std::string key = oid.value_or(jstr_or(o, "name", "unknown"));
            // insert reports whether the key is new, so a player who is an option at several slots
            // is advised once, at the first of them.
            if (sold.insert(key).second)
              sell.push_back(Json{{"player_id", jget(o, "player_id")}, {"name", jget(o, "name")}, {"slot", position},
                                  {"action", "SELL or re-loan"},
                                  {"reason", "The slot has an assigned incumbent when the loan return is assessed."},
                                  {"status", "projection"}});
          }
          // The thresholds are read when the first candidate gets this far and then kept for the
          // later slots, so a squad without candidates does not need these rules here.
          if (!ready_gap) {
            ready_gap = rules.need("readiness.ready_gap");
            nearly_gap = rules.need("readiness.nearly_ready_gap");
            horizon = rules.need("readiness.default_horizon_months");
          }
          const auto value = num_json(jget(o, compared));
          std::optional<double> gap;
          // Needs both values. A starter at 71.5 and a candidate at 69 give 2.5; if one value is
          // missing the gap stays empty and score_gap is written as null.
          if (starter_value && value) gap = *starter_value - *value;
          const std::string readiness = readiness_of(gap, *ready_gap, *nearly_gap);
          any_ready = any_ready || readiness == "READY";
          any_nearly = any_nearly || readiness == "NEARLY_READY";
          candidates.push_back(Json{
              {"player_id", jget(o, "player_id")},
              {"name", jget(o, "name")},
              {"readiness", readiness},
              {"readiness_horizon_months", readiness == "READY" ? 0.0 : *horizon},
              {"readiness_horizon_source", "PROJECTION"},
              {"projected_score", nullptr},
              {"projected_score_status", "unavailable: no role-specific age curve or projected score model"},
              {"readiness_basis", analytical ? "CA comparison; analytical mode" : "current slot_score_100; current gap, not projected"},
              {"score_gap", gap ? Json(*gap) : Json()},
              {"uses_hidden", analytical},
              {"explanation",
               Json{{"what", readiness},
                    {"why", analytical ? "Current CA comparison in analytical mode." : "Current slot_score_100 gap; current gap, not projected."},
                    {"evidence", Json::array({"minutes", "development", "role opportunity", "squad pathway", "competition level", "contract"})},
                    {"confidence", Json{{"level", "LOW"}, {"reason", "No development outcome is guaranteed."}}},
                    {"risk", "Future development is uncertain."},
                    {"next_step", "Reassess when more snapshots are available."}}},
              {"loaned_out", loaned}});
          // The key is added only when true, so readers must treat its absence as false, as the
          // jbool_or calls do.
          if (if_renewed) candidates.back()["if_renewed"] = true;
        }
      // The best candidate sets the readiness of the slot: one READY is enough, then one
      // NEARLY_READY. An empty list is kept apart from a list whose candidates all still need
      // development.
      const std::string readiness = any_ready ? "READY" : any_nearly ? "NEARLY_READY"
                                                : candidates.empty() ? "NO_SUCCESSOR" : "DEVELOPMENT_REQUIRED";
      // NEARLY_READY also counts as a gap, so recruitment is asked for cover then too. needed_by
      // is null when the opening date is unknown.
      if (readiness != "READY") {
        events.push_back(Json{{"slot", position}, {"event", "succession gap"}, {"source", "orrel.succession"}, {"needed_by", opening}});
        gaps.push_back(Json{{"source", "orrel.succession"}, {"slot", position}, {"needed_by", opening},
                            {"reason", kGapReason}, {"uses_hidden", analytical}});
      }
      // The leading successors kept only on condition of a renewal, named in the report.
      Json renewed = Json::array();
      // Takes the candidates in the order of the slot's options, without sorting, and looks at no
      // more than ranked_depth of them.
      for (size_t k = 0; k < candidates.size() && static_cast<int64_t>(k) < ranked_depth; ++k)
        if (jbool_or(candidates[k], "if_renewed", false)) renewed.push_back(jget(candidates[k], "name"));
      // The horizons widen step by step: NOW needs a ready successor, NEXT_SEASON accepts a nearly
      // ready one, and THREE_YEARS needs no more than a candidate in the list.
      slots.push_back(Json{{"slot", position},
                           {"incumbent", starter ? jget(*starter, "name") : Json()},
                           {"opening_date", opening},
                           {"opening_source", opening.is_null() ? "unavailable" : "save"},
                           {"successor_readiness", readiness},
                           {"uses_hidden", analytical},
                           {"horizon", Json{{"NOW", readiness == "READY"},
                                            {"NEXT_SEASON", readiness == "READY" || readiness == "NEARLY_READY"},
                                            {"THREE_YEARS", !candidates.empty()}}},
                           {"candidates", candidates},
                           {"if_renewed", renewed}});

      // The incumbent's contract; an expired one only gets the warning below.
      const auto months = borrowed ? std::nullopt : months_of(incumbent);
      // The slot is already stored, so continue leaves out only the contract action. A borrowed
      // starter has no month count and stops here too.
      if (!months || *months < 0 || has_expired(incumbent)) continue;
      const char* kind = nullptr;
      const char* key = nullptr;
      // A contract that ends before the next window cannot be sold on: renewed now, or he leaves free.
      const bool ends_first = reference && term_of(incumbent).leaves_free(*reference);
      if (*months <= rules.need("contracts.renew_now_months")) {
        // Letting the contract run takes two things: a READY successor and time to sell before the
        // contract ends. If either fails, the advice is to renew now.
        const bool renew = readiness != "READY" || ends_first;
        kind = renew ? "RENEW_NOW" : "LET_RUN";
        key = renew ? "renew_now_priority" : "let_run_priority";
      } else if (*months <= rules.need("contracts.renew_early_months") &&
                 num_json(jget(*incumbent, "age")).value_or(99) <= rules.need("contracts.renew_early_age_max")) {
        // An unknown age is counted as 99, so it fails an age limit below that and brings no early
        // renewal.
        kind = "RENEW_EARLY";
        key = "renew_early_priority";
      }
      // A contract with more time left than both limits, or an incumbent too old for early
      // renewal, gets no action here; the warnings pass can still pick him up.
      if (!kind) continue;
      auto [a, rest] = action(jget(*starter, "player_id"), jget(*starter, "name"), kind, priority(key), incumbent, *months);
      // The note key is written in both cases, as null where there is nothing to say.
      a["note"] = std::string(kind) == "LET_RUN" ? Json("sell before expiry") : Json();
      for (auto it = rest.begin(); it != rest.end(); ++it) a[it.key()] = it.value();
      incumbent_actions.push_back(a);
      // Dereferencing starter_id holds because a month count needs a known incumbent, and he was
      // found through that same id.
      actioned.insert(*starter_id);
    }
  }

  // Successors: each player once, at the first slot where it is ranked.
  Json successor_actions = Json::array();
  // A player is added before his contract is checked, so the first slot where he is ranked settles
  // his case even when it brings no action; later slots do not try him again.
  std::set<std::string> seen;
  const int64_t depth_limit = static_cast<int64_t>(rules.wrapped("succession.ranked_depth_limit").value_or(2));
  if (best.is_array() && reference)
    for (const Json& slot : best) {
      const Json* starter = jfind(slot, "starter");
      const auto starter_score = starter ? num_json(jget(*starter, "score")) : std::nullopt;
      std::vector<const Json*> ranked;
      if (const Json& options = jget(slot, "options"); options.is_array())
        for (const Json& o : options)
          if (id_text(jget(o, "player_id"))) ranked.push_back(&o);
      // Highest score first, with a missing score counted as 0. Ties go to the lower id compared
      // as text, so "10" comes before "9". The ids can be dereferenced because options without one
      // were left out above.
      std::stable_sort(ranked.begin(), ranked.end(), [](const Json* a, const Json* b) {
        const double sa = num_json(jget(*a, "score")).value_or(0), sb = num_json(jget(*b, "score")).value_or(0);
        if (sa != sb) return sa > sb;
        return *id_text(jget(*a, "player_id")) < *id_text(jget(*b, "player_id"));
      });
      // Rank is the place among the slot's options that have an id, including those skipped below.
      // A starter listed in his own slot therefore uses up a place, and with a depth limit of 2
      // only ranks 0 and 1 qualify for early renewal.
      for (size_t rank = 0; rank < ranked.size(); ++rank) {
        const Json& o = *ranked[rank];
        const std::string id = *id_text(jget(o, "player_id"));
        if (seen.count(id) || actioned.count(id)) continue;
        seen.insert(id);
        // A player lent to us is turned into null here, so months_of returns nothing and he gets
        // no action.
        const Json* p = jbool_or(o, "loaned_in", false) ? nullptr : player(jget(o, "player_id"));
        const auto months = months_of(p);
        if (!months || *months < 0 || has_expired(p)) continue;
        std::optional<double> gap;
        if (auto s = num_json(jget(o, "score")); s && starter_score) gap = *starter_score - *s;
        const std::string readiness = readiness_of(gap, rules.need("readiness.ready_gap"), rules.need("readiness.nearly_ready_gap"));
        const auto age = num_json(jget(*p, "age"));
        const double age_max = rules.need("contracts.renew_early_age_max");
        const char* kind = nullptr;
        const char* key = nullptr;
        // The first branch asks for readiness but not for rank, the second for rank but not for
        // readiness. OFFER_PRO is tested first and wins when both fit. Unlike for incumbents, an
        // unknown age fails both branches outright.
        if (*months <= rules.need("contracts.offer_pro_months") && age && *age <= age_max &&
            (readiness == "READY" || readiness == "NEARLY_READY")) {
          kind = "OFFER_PRO";
          key = "offer_pro_priority";
        } else if (*months <= rules.need("contracts.renew_early_months") && age && *age <= age_max &&
                   static_cast<int64_t>(rank) < depth_limit) {
          kind = "RENEW_EARLY";
          key = "renew_early_priority";
        }
        if (!kind) continue;
        auto [a, rest] = action(Json(id), jget(o, "name"), kind, priority(key), p, *months);
        for (auto it = rest.begin(); it != rest.end(); ++it) a[it.key()] = it.value();
        successor_actions.push_back(a);
        // Keeps the warnings pass from adding a second entry for the same player.
        actioned.insert(id);
      }
    }

  // Warnings, and ageing events past the age at which decline speeds up.
  Json warnings = Json::array();
  Json ageing_events = Json::array();
  if (reference) {
    const Date ref = *parse_iso_date(*reference);
    for (const Json* p : player_order) {
      const std::string id = *id_text(jget(*p, "player_id"));
      const auto months = months_of(p);
      // The limit is strict: with 12 warning months, 11 months left gives a warning and 12 does
      // not. Negative counts pass as well, so expired contracts are reported here.
      if (!actioned.count(id) && months && *months < warning_months) {
        auto [a, rest] = action(Json(id), jget(*p, "name"), "CONTRACT_WARNING", Json(), p, *months);
        // The day check is needed beside the month count because expiry is judged by the day, not
        // by whole months.
        a["note"] = *months < 0 || has_expired(p) ? kExpiredNote : kWarningNote;
        for (auto it = rest.begin(); it != rest.end(); ++it) a[it.key()] = it.value();
        a["contract_end"] = value_text(jget(*p, "contract_end"));
        a["warning_months"] = warning_months;
        warnings.push_back(a);
      }
      const auto birth = date_text(jget(*p, "birth_date"));
      const auto born = birth ? parse_iso_date(*birth) : std::nullopt;
      // Players without a usable birth date already had their warning above; they miss only the
      // ageing event.
      if (!born) continue;
      const Json& naturals = jget(*p, "natural_positions");
      // The first natural position alone decides which ageing curve applies. A group without a
      // curve or a threshold gives no event.
      const std::string group =
          dev::position_group(naturals.is_array() && !naturals.empty() && naturals[0].is_string() ? naturals[0].get<std::string>() : "");
      const Json* curve = jfind(jget(ageing, "curves"), group);
      const Json* threshold = curve ? jfind(*curve, "fm_decline_accelerates_age") : nullptr;
      const auto years = threshold ? num_json(unwrap_value(*threshold)) : std::nullopt;
      if (!years) continue;
      // The day is capped at 28 so that the date exists in the target year: born 2000-02-29 with a
      // threshold of 31 gives 2031-02-28. A threshold with decimals is cut to whole years.
      const Date when{born->year + static_cast<int>(*years), born->month, std::min(born->day, 28)};
      // A threshold already passed is dropped, while one falling on the reference date is kept.
      if (when < ref) continue;
      ageing_events.push_back(Json{{"slot", group}, {"event", "decline acceleration age threshold"}, {"date", when.iso()},
                                   {"player_id", id}, {"label", "PROJECTION"}, {"evidence_class", "PROJECTION"},
                                   {"source", "age-only event; no future CA computed"}});
    }
  }
  // Added after the slot events without sorting by date; a reader who wants them in time order has
  // to sort.
  for (const Json& e : ageing_events) events.push_back(e);
  // Incumbents first, then successors, then warnings; render_succession prints them in this order.
  Json actions = incumbent_actions;
  for (const Json& a : successor_actions) actions.push_back(a);
  for (const Json& a : warnings) actions.push_back(a);
  // A contract that ends before the next window: renewed now, or he leaves free on its last day.
  for (Json& a : actions) {
    // Compared with the window as text, where the end must be strictly earlier: with a window of
    // 2027-01-01, an end of 2026-12-31 can be marked and 2027-01-01 cannot. A window that is not
    // empty also means the reference is set, which makes dereferencing it valid.
    const std::string end = date_text(jget(a, "contract_end")).value_or("").substr(0, 10);
    // A contract let run is sold before it ends: that advice stands.
    if (!end.empty() && !window.empty() && end < window && !availability::expired(end, *reference) &&
        jstr_or(a, "action", "") != "LET_RUN")
      a["leaves_free_on"] = end;
  }

  // One told to leave (a contract let run) is nobody's successor, renewed or not: the slot's readiness is
  // what the others make it. Nor is one the development report tells to sell where no renewal is advised
  // for him, as his card tells him.
  std::set<std::string> let_run, renewing;
  // Sorts the advised players into those let run and those to be renewed. A plain warning counts
  // as a renewal too when it carries leaves_free_on.
  for (const Json& a : actions) {
    const std::string id = id_text(jget(a, "player_id")).value_or(jstr_or(a, "name", ""));
    const std::string action = jstr_or(a, "action", "");
    if (action == "LET_RUN") let_run.insert(id);
    if (a.contains("leaves_free_on") || action == "RENEW_NOW" || action == "RENEW_EARLY" || action == "OFFER_PRO")
      renewing.insert(id);
  }
  // The key is the id, or the name when there is no id. The loop above, this one and leaving must
  // build it the same way or a player would not be matched.
  for (const Json& p : jget(development, "players")) {
    const std::string id = id_text(jget(p, "player_id")).value_or(jstr_or(p, "name", ""));
    bool sold = false;
    // Either signal is enough: a SELL advice entry or a SELL_NOT_LOAN flag on his playing time.
    for (const Json& a : jget(p, "advice")) sold = sold || jget(a, "advice") == "SELL";
    for (const Json& f : jget(jget(p, "playing_time"), "flags")) sold = sold || jget(f, "flag") == "SELL_NOT_LOAN";
    // Renewal advice outweighs a sell signal. It does not undo LET_RUN, which was added without
    // this test.
    if (sold && !renewing.count(id)) let_run.insert(id);
  }
  auto leaving = [&](const Json& c) { return let_run.count(id_text(jget(c, "player_id")).value_or(jstr_or(c, "name", ""))) > 0; };
  // Rebuilds the slots that lose a candidate. Readiness is worked out from those who remain, so a
  // slot can fall from READY to a lower state.
  for (Json& slot : slots) {
    Json kept = Json::array(), renewed = Json::array();
    bool ready = false, nearly = false;
    for (const Json& c : slot["candidates"]) {
      if (leaving(c)) continue;
      ready = ready || jstr_or(c, "readiness", "") == "READY";
      nearly = nearly || jstr_or(c, "readiness", "") == "NEARLY_READY";
      // kept.size() before the push is the candidate's new place. With a depth of 2, if the first
      // of three leaves, the former second and third are the ones looked at.
      if (jbool_or(c, "if_renewed", false) && static_cast<int64_t>(kept.size()) < ranked_depth) renewed.push_back(jget(c, "name"));
      kept.push_back(c);
    }
    // No candidate was removed, so the stored slot still holds.
    if (kept.size() == slot["candidates"].size()) continue;
    const std::string readiness = ready ? "READY" : nearly ? "NEARLY_READY" : kept.empty() ? "NO_SUCCESSOR" : "DEVELOPMENT_REQUIRED";
    // A slot that was not READY had its gap recorded in the first pass. Only one that loses READY
    // here needs a new event and request; without this test gaps would appear twice.
    if (readiness != "READY" && jstr_or(slot, "successor_readiness", "") == "READY") {
      events.push_back(Json{{"slot", slot["slot"]}, {"event", "succession gap"}, {"source", "orrel.succession"}, {"needed_by", slot["opening_date"]}});
      gaps.push_back(Json{{"source", "orrel.succession"}, {"slot", slot["slot"]}, {"needed_by", slot["opening_date"]},
                          {"reason", kGapReason}, {"uses_hidden", analytical}});
    }
    // kept is moved out here, so readiness had to be worked out before this line, and THREE_YEARS
    // below reads the slot's new list instead.
    slot["candidates"] = std::move(kept);
    slot["if_renewed"] = std::move(renewed);
    slot["successor_readiness"] = readiness;
    slot["horizon"] = Json{{"NOW", readiness == "READY"},
                           {"NEXT_SEASON", readiness == "READY" || readiness == "NEARLY_READY"},
                           {"THREE_YEARS", !slot["candidates"].empty()}};
  }

  const auto capacity = rules.wrapped("calibration.loan_return_max_per_slot");
  // The limit has no default: loan congestion is part of the report, so a rules file without it
  // makes the build fail.
  if (!capacity) throw ValueError("development_rules.json calibration.loan_return_max_per_slot.value is required");
  const Json& variants = jget(development, "pathway_variants");
  // A mode other than projection or short, including a missing one, is reported as measured.
  return Json{
      {"schema_version", 1},
      {"status", mode == "projection" ? "projection" : mode == "short" ? "short snapshot window" : "measured"},
      {"synthetic_demo", jbool_or(development, "synthetic_demo", false)},
      {"output_label", jget(development, "output_label")},
      {"readiness_basis", "Position-template proxy scores; projected readiness scores are unavailable."},
      {"opening_event_checks",
       Json{{"contract", reference ? "save" : "unavailable: no game date"},
            {"projected_decline", Json{{"status", jstr_or(ageing, "status", "unavailable")},
                                       {"reason", jstr_or(ageing, "note", "Ageing curve unavailable.")}}},
            {"long_injury", Json{{"status", "unavailable"},
                                 {"reason", "Injury-duration data is not present in the snapshot archive."}}}}},
      {"opening_events", events},
      {"slots", slots},
      {"sell_or_reloan", sell},
      {"contract_actions", actions},
      {"loan_return_congestion", dev::loan_congestion(squad_report, *capacity, true, jget(development, "players"))},
      {"pathway_variant", variants.is_object() ? variants : Json::object()},
      {"gap_search_requests", gaps}};
}

std::string contract_action_words(const Json& action) {
  // The note's meaning survives into words: an expired contract is not one that ends soon.
  if (jstr_or(action, "note", "") == kExpiredNote) return "contract has already expired";
  // Comes after the expired test and before the action code, so the day a player leaves free
  // replaces the code words for his action.
  if (const auto end = jstr(action, "leaves_free_on")) return availability::leaves_free_line(*end);
  return readable::code_words(jstr_or(action, "action", ""));
}

// Gives at most two candidates whose readiness equals the slot's, in list order: for a READY slot
// holding NEARLY_READY, READY, READY, the second and third. The pointers lead into the slot, which
// must outlive them.
std::vector<const Json*> named_successors(const Json& slot) {
  std::vector<const Json*> out;
  const std::string readiness = jstr_or(slot, "successor_readiness", "");
  if (readiness == "NO_SUCCESSOR") return out;
  for (const Json& c : jget(slot, "candidates")) {
    if (out.size() >= 2) break;
    if (jstr_or(c, "readiness", "") == readiness) out.push_back(&c);
  }
  return out;
}

namespace {
// The named successors, each as the roster names him and a renewal he depends on said: " (Ole Hollenner
// (of Isenfeld Wanderers U19) only if renewed)"; none named says so.
std::string successor_names(const Json& slot, const availability::Roster& roster) {
  if (jstr_or(slot, "successor_readiness", "") == "NO_SUCCESSOR") return {};
  std::vector<std::string> names;
  for (const Json* c : named_successors(slot))
    names.push_back(roster.named(readable::value(jget(*c, "name")), readable::value(jget(*c, "player_id"))) +
                    (jbool_or(*c, "if_renewed", false) ? " only if renewed" : ""));
  // The list can be empty although the slot is not marked NO_SUCCESSOR, when no candidate has the
  // slot's own readiness.
  return names.empty() ? std::string(" (no successor named)") : " (" + join(names, "; ") + ")";
}
}  // namespace

// Builds the text from the finished report alone and computes no readiness or dates itself.
// Missing fields fall back to default words, so the result of unavailable_succession can be
// rendered as well.
std::string render_succession(const Json& s, const availability::Roster& roster) {
  std::string out = "# Squad Succession\n\nStatus: " + jstr_or(s, "status", "unavailable") + ".\n\n";
  if (jbool_or(s, "synthetic_demo", false)) out += "SYNTHETIC DEMO - not real FM data\n\n";
  for (const Json& slot : jget(s, "slots"))
    out += "- " + readable::value(jget(slot, "slot")) + ": " +
           (jget(slot, "incumbent").is_string() ? roster.named(slot["incumbent"].get<std::string>()) : std::string("unavailable")) +
           " \u2014 successor readiness: " +
           readable::code_words(jstr_or(slot, "successor_readiness", "")) + successor_names(slot, roster) +
           "; horizons now, next season and in three years recorded.\n";
  for (const Json& a : jget(s, "contract_actions")) {
    // The wage is formatted as weekly money only if it is a number; otherwise its plain readable
    // value is printed.
    const Json& wage = jget(a, "wage");
    out += "- Contract: " + roster.named(readable::value(jget(a, "name")), readable::value(jget(a, "player_id"))) + ": " +
           contract_action_words(a) + "; wage " +
           (wage.is_number() ? readable::money(wage.get<double>(), "/wk") : readable::value(wage)) + ".\n";
  }
  return out;
}

// Returns the envelope's requests with the succession gaps added, leaving the envelope itself
// unchanged. It reads items first, then requests, and starts an empty list if neither is an array.
Json merge_gap_requests(const Json& envelope, const Json& gaps, const Json& squad_report) {
  Json items = jget(envelope, "items");
  if (!items.is_array()) items = jget(envelope, "requests");
  if (!items.is_array()) items = Json::array();
  std::set<std::string> ids;
  for (const Json& it : items)
    if (auto id = jstr(it, "id")) ids.insert(*id);
  const Json& best = jget(squad_report, "best_xi");
  size_t n = 0;
  for (const Json& gap : gaps) {
    // The number comes from the gap's place in the list and rises for skipped gaps too. Merging
    // the same list a second time therefore builds the same ids and adds nothing.
    const std::string id = "orrel-succession-gap-" + std::to_string(++n);
    if (ids.count(id)) continue;
    const Json* slot = nullptr;
    if (best.is_array())
      for (const Json& s : best)
        if (value_text(jget(s, "position")) == value_text(jget(gap, "slot"))) slot = &s;
    const Json* starter = slot ? jfind(*slot, "starter") : nullptr;
    // The starter's weakest attributes are passed on as what the search should improve; without a
    // starter the list is empty.
    const Json& limiting = starter ? jget(*starter, "limiting_attributes") : Json();
    items.push_back(Json{{"id", id},
                         {"source", "succession_gap"},
                         {"slot", jget(gap, "slot")},
                         {"role_ip", slot ? jget(*slot, "role_ip") : Json()},
                         {"role_oop", slot ? jget(*slot, "role_oop") : Json()},
                         {"target_score_min", nullptr},
                         {"target_score_status", "unavailable: ORREL proxy score scale is not comparable to KESTRY kestry_score"},
                         {"limiting_attributes", limiting.is_array() ? limiting : Json::array()},
                         {"age_max", nullptr},
                         {"reason", Json::array({jstr_or(gap, "reason", kGapReason)})},
                         {"must_be", nullptr},
                         {"needed_by", jget(gap, "needed_by")},
                         {"snapshot", jget(squad_report, "game_date")}});
    ids.insert(id);
  }
  return items;
}

}  // namespace fmk::squad
