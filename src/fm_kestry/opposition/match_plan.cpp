/*
 * Builds the plan record for one upcoming opponent as JSON, then renders that record as Markdown
 * text. build_match_plan hands analyze_opponent a callback that names the table rows the later
 * steps want, so one pass over the two CSV tables can serve them too; afterwards it adds the
 * unavailable players, the set-piece profiles and the briefing to the returned plan. Callback and
 * later steps share captured locals, so the callback has to run before those steps. A later step
 * that fails with a handled error leaves a record with status "unavailable" in its place.
 * render_match_plan works from the finished plan alone and reads no table.
 */
#include "fm_kestry/opposition/match_plan.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/shortage.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/diagnosis/set_pieces.hpp"
#include "fm_kestry/opposition/briefing.hpp"
#include "fm_kestry/opposition/engine.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"

namespace fmk::opposition {

using detail::text_of;

namespace {

// Called while handling `e`: a shortage of the computer's is the step's failure, not a part unavailable.
Json unavailable(const std::string& what, const Error& e) {
  // The bare throw passes on the exception being handled, with its own type, so this function may
  // be called only from inside a catch block; elsewhere it would end the program. The catch
  // clauses beside the calling one do not see the rethrown exception, so it leaves the whole try
  // statement.
  if (shortage_of(e) != Shortage::None) throw;
  return Json{{"status", "unavailable"}, {"reason", what + " failed: " + e.text()}};
}

// An unreadable diagnosis only means no fallback competition and no season start; the console names it.
Json read_diagnosis(const fs::path& path) { return availability::run_record(path); }

// Null and the empty string both count as no value; a numeric 0 or false is still a value and
// becomes text.
std::optional<std::string> text_or_none(const Json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return std::nullopt;
  return text_of(v);
}

// The format must take exactly one double. Output longer than 63 characters is cut by snprintf,
// not written past the buffer.
std::string printf_text(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Report numbers: a whole number without decimals, any other with two; "unavailable" for no number.
std::string fmt(const Json& v) {
  if (!v.is_number() || v.is_boolean()) return "unavailable";
  const double d = v.get<double>();
  // Infinity equals its own floor, so without this test it would go on to the formatting below.
  if (!std::isfinite(d)) return "unavailable";
  // 3.0 gives "3" and 2.5 falls through to "2.50". The size limit keeps very large whole numbers
  // on the two-decimal path.
  if (d == std::floor(d) && std::fabs(d) < 1e15) return printf_text("%.0f", d);
  return printf_text("%.2f", d);
}

std::string blanks_for_underscores(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// The separator depends on whether any text has been gathered yet, so empty items at the front
// leave no trace: {"", "a"} gives "a", but {"a", "", "b"} keeps both separators. The report relies
// on the second case for its blank lines, which come after a non-empty title.
std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : sep) + s;
  return out;
}

// One text of "field average" pairs. An empty result means that no field had enough matches, and
// the caller tests for exactly that.
std::string window_averages(const Json& section) {
  std::vector<std::string> parts;
  if (section.is_object())
    for (const auto& [field, avg] : section.items()) {
      const auto mean = jnum(avg, "mean_per_recorded_match");
      // A field needs at least 3 recorded matches; a missing count reads as 0 and drops the field.
      if (mean && jnum_or(avg, "recorded_matches", 0) >= 3) parts.push_back(readable::code_words(field) + " " + printf_text("%.2f", *mean));
    }
  return join(parts, ", ");
}

// The first key with a usable value wins, so the order of the keys is their priority. Null and
// empty text pass on to the next key, while 0 and false are shown.
std::string value_or(const Json& record, std::initializer_list<const char*> keys, const char* fallback) {
  for (const char* k : keys)
    if (const Json& v = jget(record, k); !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty()))
      return readable::value(v);
  return fallback;
}

// The columns the set-piece profiles read.
const std::vector<std::string> SET_PIECE_PLAYER_COLUMNS = {
    "team_id", "player_id", "name", "position", "minutes", "corners", "free_kick_taking", "penalty_taking",
    "long_throws", "leadership", "heading", "jumping_reach", "league_season_aerial_win_pct"};
const std::vector<std::string> SET_PIECE_MATCH_COLUMNS = {"competition_id", "match_join_status", "date", "_record_key",
                                                          "match_key", "team_id", "xg_for", "npxg", "fouls",
                                                          "aerials_won", "aerials_attempted"};

}  // namespace

// Errors from the opponent analysis or from reading the roster are not caught here and end the
// call; only the set-piece and briefing steps turn theirs into "unavailable" records.
Json build_match_plan(const fs::path& data_dir, const std::optional<std::string>& opponent,
                      const std::optional<fs::path>& report_path, const std::optional<fs::path>& our_diagnosis) {
  // The analysis reads the two big tables itself, keeping only the rows of the teams and competition it
  // looks at once the opponent is known; the set-piece profiles' rows come from the same pass.
  const fs::path players_path = data_dir / "diagnosis_players.csv";
  const fs::path matches_path = data_dir / "team_match_stats.csv";
  // Filled at first use and then kept: the callback needs it only when the fixture names no
  // competition, the later steps need it in any case, and the file is read once for both.
  std::optional<Json> diagnosis;
  auto read_diagnosis_once = [&]() -> const Json& {
    if (!diagnosis) diagnosis = read_diagnosis(data_dir / "diagnosis.json");
    return *diagnosis;
  };
  // Set-piece profiles of both sides and their aerial matchup, for the plan's opponent in its fixture's
  // competition (else the diagnosis's).
  struct SetPieces {
    std::optional<std::string> competition, opponent_id;
    std::string managed;
    std::vector<Json> stored;  // both teams' stored taker lists
    Json failure;              // why the profiles are unavailable
  };
  // Stays empty until the callback has run, which is how the code after the analysis can tell
  // whether it was called.
  std::optional<SetPieces> set_pieces;
  std::optional<size_t> league_records_at;  // of the match tables
  // The briefing's player rows and its league table's match records first, then the set-piece
  // profiles' tables when they are built.
  auto also_wants = [&](const Json& fixture, const Json& opponent_id, const Json& managed) {
    // The order of the entries matters, since the tables are later picked by position: players[0]
    // is the briefing's and players[1] the set-piece profiles'; in the match list the league's
    // entry, if there is one, comes first and the set-piece entry last.
    TableReads wants;
    wants.players.push_back(briefing_player_want(managed, opponent_id));
    // Cleared along with the set-piece state below, so a repeated call cannot leave an index that
    // belongs to an earlier list.
    league_records_at.reset();
    if (const auto scope = diagnosis::league_scope(data_dir)) {
      // The league's rows, its id read as the table reads ids: "7" and "7.0" alike.
      const std::string& id = scope->competition_id;
      std::optional<CsvRowFilter> rows;
      if (!id.empty()) rows = CsvRowFilter{{{"competition_id", {id, id + ".0"}}}};
      // Taken before the push, so it is the index of the entry about to be added.
      league_records_at = wants.matches.size();
      wants.matches.push_back(TableWant{diagnosis::league_record_columns(), std::move(rows)});
    }
    SetPieces& sp = set_pieces.emplace();
    sp.competition = text_or_none(jget(fixture, "competition_id"));
    if (!sp.competition) sp.competition = text_or_none(jget(read_diagnosis_once(), "diagnosis_competition_id"));
    sp.opponent_id = text_or_none(opponent_id);
    // Leaving here keeps the player list at one entry and records no failure, so the later code
    // neither builds the profiles nor reports them as failed.
    if (!probe_exists(players_path) || !probe_exists(matches_path) || !sp.opponent_id || !sp.competition) return wants;
    sp.managed = text_or_none(managed).value_or("");
    try {
      // The stored takers file holds every team of the save; both teams' lists come from one reading.
      sp.stored = diagnosis::set_pieces::load_assigned(data_dir, {*sp.opponent_id, sp.managed});
    } catch (const OSError& e) {
      // Handled inside the callback so that unreadable taker lists cost only the profiles and not
      // the analysis that is calling it.
      sp.failure = unavailable("set-piece profile", e);
    } catch (const ValueError& e) {
      sp.failure = unavailable("set-piece profile", e);
    } catch (const KeyError& e) {
      sp.failure = unavailable("set-piece profile", e);
    }
    if (!sp.failure.is_null()) return wants;
    // Of the player table, both sides' rows and those of the players on their stored lists; of the
    // match table, the competition's rows. An empty id stands for the rows without one: then every
    // player row is read.
    CsvRowFilter player_rows{{{"team_id", {*sp.opponent_id, sp.managed}}, {"player_id", {}}}};
    // Once true it stays true: an empty managed id, or a single listed player with an empty id, is
    // enough to drop the filter.
    bool every_player = sp.managed.empty();
    for (const Json& stored : sp.stored)
      if (const Json* lists = jfind(stored, "lists"); lists && lists->is_object())
        for (const auto& [k, list] : lists->items())
          for (const auto& p : jget(list, "players"))
            if (jfind(p, "player_id")) {
              // Index 1 is the player_id condition of the filter built above, so the two
              // conditions must keep their order.
              player_rows.any_of[1].values.push_back(text_of(p["player_id"]));
              every_player = every_player || player_rows.any_of[1].values.back().empty();
            }
    // This second player entry is also the sign, tested later, that the callback got to its end
    // with a competition, an opponent id and the stored lists in place.
    wants.players.push_back(
        TableWant{SET_PIECE_PLAYER_COLUMNS, every_player ? std::nullopt : std::optional(player_rows)});
    // Has to remain the last match entry, because the profiles take theirs from the back of the
    // list.
    wants.matches.push_back(TableWant{SET_PIECE_MATCH_COLUMNS, CsvRowFilter{{{"competition_id", {*sp.competition}}}}});
    return wants;
  };
  TableReads reads;
  AnalysisOptions options;
  options.data_dir = data_dir;
  options.opponent = opponent;
  options.report_path = report_path;
  options.our_diagnosis = our_diagnosis;
  options.also_wants = also_wants;
  options.also_read = &reads;
  Json plan = analyze_opponent(options);
  // If the analysis did not call the callback, it runs here on the finished plan. That fills the
  // set-piece state dereferenced below, and the new wants carry no tables, so later steps fall
  // back to reading their own.
  if (!set_pieces) reads = also_wants(jget(plan, "fixture"), jget(plan, "opponent_id"), jget(plan, "managed_team_id"));
  // What the analysis did not read in its own pass is read where it is used.
  auto read_in_pass = [](const std::vector<CompactTable>& tables, size_t i) {
    // Null means the table was not read in the pass. A non-null pointer points into `reads`, which
    // must not be reassigned while it is in use.
    return i < tables.size() ? &tables[i] : nullptr;
  };

  // Our players who miss this fixture are left out of every selection for it.
  const availability::Roster roster =
      availability::Roster::read(data_dir, text_or_none(jget(jget(plan, "fixture"), "date")));
  plan["unavailable_players"] = availability::to_json(roster);

  const Json& diag = read_diagnosis_once();
  const SetPieces& sp = *set_pieces;
  if (!sp.failure.is_null()) {
    // Two player entries prove that both optional ids are set and the stored lists were loaded, so
    // the dereferences and indexes below hold.
    plan["set_piece_profile"] = sp.failure;
  } else if (reads.players.size() == 2 && !reads.matches.empty()) {
    try {
      const auto season_start = text_or_none(jget(jget(diag, "current_season_split"), "season_start"));
      // These own the tables read here and must outlive the pointers that refer to them, hence
      // their declaration ahead of both.
      std::optional<CompactTable> players_here, matches_here;
      const CompactTable* players = read_in_pass(reads.player_tables, 1);
      if (!players) players = &players_here.emplace(std::move(read_csv_wants(players_path, {&reads.players[1]}).front()));
      const TableWant& match_want = reads.matches.back();
      const CompactTable* matches = read_in_pass(reads.match_tables, reads.matches.size() - 1);
      if (!matches) matches = &matches_here.emplace(std::move(read_csv_wants(matches_path, {&match_want}).front()));
      // stored[0] is the opponent's list and stored[1] ours, following the order of the ids given
      // to load_assigned. The roster and the expected eleven go only to our profile.
      const Json theirs = diagnosis::set_pieces::profile(*players, *matches, *sp.opponent_id, *sp.competition,
                                                         season_start, sp.stored[0]);
      // Our takers for this match come from the eleven the coach's call expects to start it.
      const std::set<std::string> eleven = expected_eleven(availability::run_record(data_dir / "vantor_plan.json"));
      const Json ours = diagnosis::set_pieces::profile(*players, *matches, sp.managed, *sp.competition, season_start,
                                                       sp.stored[1], &roster, &eleven);
      // Written once both profiles and the matchup exist, so the entry holds all three parts or,
      // after a failure in any of them, just the failure record.
      plan["set_piece_profile"] =
          Json{{"opponent", theirs}, {"ours", ours}, {"aerial_matchup", diagnosis::set_pieces::matchup(ours, theirs)}};
    } catch (const OSError& e) {
      plan["set_piece_profile"] = unavailable("set-piece profile", e);
    } catch (const ValueError& e) {
      plan["set_piece_profile"] = unavailable("set-piece profile", e);
    } catch (const KeyError& e) {
      plan["set_piece_profile"] = unavailable("set-piece profile", e);
    }
  }

  // The briefing, from the record so far.
  try {
    // Either table pointer may be null: the player table when the pass did not read it, the league
    // table also when no league scope was found.
    plan["briefing"] =
        build_briefing(plan, data_dir, nullptr, read_in_pass(reads.player_tables, 0),
                       league_records_at ? read_in_pass(reads.match_tables, *league_records_at) : nullptr);
  } catch (const OSError& e) {
    plan["briefing"] = unavailable("briefing", e);
  } catch (const ValueError& e) {
    plan["briefing"] = unavailable("briefing", e);
  } catch (const KeyError& e) {
    plan["briefing"] = unavailable("briefing", e);
  } catch (const TypeError& e) {
    plan["briefing"] = unavailable("briefing", e);
  }
  return plan;
}

// Absent sections read as null. Looping over a null JSON value runs zero times and value_or
// supplies a fallback, so an incomplete plan still renders.
std::string render_match_plan(const Json& plan) {
  std::vector<std::string> lines;
  const Json& op = jget(plan, "match_plan");
  const Json& fixture = jget(plan, "fixture");
  lines.push_back("# Opposition Match Plan: " + value_or(plan, {"opponent_name"}, "opponent unavailable"));
  lines.push_back("");
  lines.push_back("**Fixture:** " + value_or(fixture, {"date"}, "unavailable") + "; " +
                  value_or(fixture, {"venue", "stadium_name"}, "venue unavailable") + "; " +
                  value_or(fixture, {"competition_name", "competition"}, "competition unavailable"));
  std::vector<std::string> results;
  for (const Json& r : jget(plan, "last_results"))
    results.push_back(value_or(r, {"date"}, "") + " " + value_or(r, {"result"}, "") + " " + fmt(jget(r, "goals_for")) +
                      "-" + fmt(jget(r, "goals_against")));
  lines.push_back("**Recent results:** " + (results.empty() ? std::string("unavailable") : join(results, ", ")));
  lines.push_back("**League position:** " + fmt(jget(jget(plan, "league_position"), "value")));
  lines.push_back("");

  const Json& briefing = jget(plan, "briefing");
  // An unavailable briefing is left out without a line of its own; having no items, it also brings
  // in the matrix notes further down.
  if (briefing.is_object() && jstr(briefing, "status") != "unavailable")
    for (std::string& line : render_briefing(briefing)) lines.push_back(std::move(line));

  lines.push_back("## Opponent card");
  const Json& card = jget(plan, "opponent_card");
  // An axis without a numeric percentile is skipped.
  for (const auto& [axis, entry] : jget(card, "axes").items())
    if (const auto p = jnum(entry, "percentile"))
      lines.push_back("- " + blanks_for_underscores(axis) + ": " + blanks_for_underscores(value_or(entry, {"profile"}, "")) + " (" +
                      readable::percentile(*p) + " league percentile)");
  for (const auto& [flag, entry] : jget(card, "flags").items())
    if (jget(entry, "flagged") == true)
      lines.push_back("- strength: " + blanks_for_underscores(flag) + " (" +
                      readable::percentile(jnum_or(entry, "percentile", 0)) + " league percentile)");
  lines.push_back("**Top players by performance percentile:**");
  const Json& players = jget(card, "top_players");
  if (players.empty())
    lines.push_back("- unavailable: no position-group player percentiles available");
  for (const Json& p : players) {
    std::vector<std::string> flags;
    for (const Json& f : jget(p, "weakness_flags")) flags.push_back(readable::value(f));
    lines.push_back("- " + value_or(p, {"name"}, "unavailable") + ": " + printf_text("%.1f", jnum_or(p, "perf_pct", 0)) +
                    " performance percentile; weakness flags: " + (flags.empty() ? std::string("none") : join(flags, ", ")));
  }

  lines.push_back("");
  lines.push_back("## Data Centre");
  const Json& dc = jget(jget(plan, "profile"), "data_centre_match_stats");
  std::vector<std::pair<std::string, std::string>> shown;
  bool any_window = false;
  for (const int n : {5, 10}) {
    const Json& window = jget(dc, "last_" + std::to_string(n));
    const std::string own = window_averages(jget(window, "own"));
    const std::string against = window_averages(jget(window, "against"));
    // A window with figures on one side only is still shown, with "-" for the other side.
    if (own.empty() && against.empty()) continue;
    const std::pair<std::string, std::string> pair{own, against};
    // Windows are compared by their finished text. With only four recorded matches, the last 5 and
    // the last 10 would give the same averages, so the second line is dropped.
    if (std::find(shown.begin(), shown.end(), pair) != shown.end()) continue;
    shown.push_back(pair);
    any_window = true;
    lines.push_back("**Last " + std::to_string(n) + " recorded matches:** " + (own.empty() ? "-" : own) +
                    " / against: " + (against.empty() ? "-" : against));
  }
  if (!any_window) lines.push_back("Fewer than 3 recorded Data Centre matches: per-match averages not shown.");
  std::vector<std::string> trends;
  for (const char* window : {"5", "10"})
    for (const char* field : {"xg_for", "xg_against", "pass_completion_pct", "goals_for", "goals_against"}) {
      const Json& t = jget(jget(jget(dc, "trend_vs_season"), window), field);
      const auto diff = jnum(t, "difference");
      const Json& ci = jget(t, "difference_ci_95");
      // A trend is shown only with a numeric difference and a complete two-number interval;
      // anything less is skipped without a note.
      if (!diff || !ci.is_array() || ci.size() != 2 || !ci[0].is_number() || !ci[1].is_number()) continue;
      // The sign is always printed: a difference of 0.31 with interval 0.05 to 0.6 reads "+0.31 vs
      // season [0.05, 0.60]".
      trends.push_back("last " + std::string(window) + " " + readable::code_words(field) + ": " + printf_text("%+.2f", *diff) + " vs season [" +
                       printf_text("%.2f", ci[0].get<double>()) + ", " + printf_text("%.2f", ci[1].get<double>()) + "]");
    }
  if (!trends.empty()) lines.push_back("**Recent trend vs season (95% bootstrap CI):** " + join(trends, "; "));
  lines.push_back("**Main threat:** " + value_or(op, {"opponent_main_threat"}, ""));
  lines.push_back("**Build-up / progression:** " + readable::code_words(value_or(op, {"build_up_progression"}, "")));
  lines.push_back("**Chance zones:** " + value_or(op, {"chance_zones"}, ""));
  lines.push_back("**Defensive weaknesses:** " + value_or(op, {"defensive_weaknesses"}, ""));
  lines.push_back("");

  const Json& items = jget(briefing, "items");
  // The matrix notes stand in for the briefing's items and appear only when there are none. The
  // heading is printed even if every adjustment is "NO CHANGE".
  if (!items.is_array() || items.empty()) {
    std::vector<std::string> notes;
    for (const Json& a : jget(op, "recommended_adjustments"))
      if (jget(a, "text") != "NO CHANGE")
        notes.push_back("- " + value_or(a, {"label"}, "") + ": " + value_or(a, {"mechanism"}, "") +
                        "; evidence: " + value_or(a, {"statistic"}, ""));
    lines.push_back("## Matrix notes (own diagnosis x opponent profile)");
    for (std::string& n : notes) lines.push_back(std::move(n));
  }

  lines.push_back("");
  const Json& confidence = jget(op, "confidence_and_missing_data");
  std::vector<std::string> missing;
  for (const Json& m : jget(confidence, "missing")) missing.push_back(readable::value(m));
  lines.push_back("**Confidence and missing data:** " + value_or(confidence, {"confidence"}, "") + "; missing: " +
                  (missing.empty() ? std::string("none listed") : join(missing, ", ")));
  // Where the advice comes from, without the evidence ladder's rank; each state in words ("level after 60 minutes").
  std::string source = value_or(op, {"scenario_source"}, "");
  // Cuts from the marker to the end of the text, so "league sample (source_rank 2)" becomes
  // "league sample"; text without the marker is left whole.
  if (const size_t rank = source.find(" (source_rank"); rank != std::string::npos) source.erase(rank);
  lines.push_back("**Score-state scenarios:** " + source);
  for (const Json& s : jget(op, "score_state_scenarios")) {
    std::string state = readable::code_words(value_or(s, {"state"}, ""));
    // Only a state ending in a digit gets the unit. The emptiness test must come first because
    // back() needs a character, and the cast is needed because isdigit is undefined for negative
    // char values, such as bytes of non-ASCII text.
    if (!state.empty() && std::isdigit(static_cast<unsigned char>(state.back()))) state += " minutes";
    lines.push_back("- " + state + ": " + value_or(s, {"recommendation"}, ""));
  }
  std::vector<std::string> focus;
  for (const Json& f : jget(op, "weekly_training_focus")) focus.push_back(readable::value(f));
  lines.push_back("**Weekly training focus:** " + (focus.empty() ? std::string("unavailable") : join(focus, ", ")));
  // The size of a null value is 0, so a plan without a decision history reports 0 matching
  // decisions.
  lines.push_back("**Previous decisions:** " + std::to_string(jget(op, "decision_history").size()) +
                  " matching save decisions");
  return join(lines, "\n") + "\n";
}

}  // namespace fmk::opposition
