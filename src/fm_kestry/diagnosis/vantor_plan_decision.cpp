// The coach's call: the run directory's tactic, squad and statistics turned into ranked change
// options and one decision (change, trial, tweak or nothing), with the memory of earlier trials.
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/engine.hpp"
#include "fm_kestry/diagnosis/tactic_declarations.hpp"
#include "fm_kestry/diagnosis/tactic_intent.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"
#include "fm_kestry/diagnosis/vantor_plan_call.hpp"
#include "fm_kestry/diagnosis/vantor_plan_decision.hpp"
#include "fm_kestry/diagnosis/vantor_plan_history.hpp"
#include "fm_kestry/diagnosis/vantor_plan_lanes.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace fs = std::filesystem;
using namespace fmk::vantor_plan;

namespace {

const char* const kUnavailableReason = "tactics.json, squad_players.json or the instruction-attribute config is missing";

// Null turns into empty text, so a missing field can be compared and joined like any other. Where
// missing and empty must be told apart, opt_text is used instead.
std::string text_of(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// None for null instead of empty text, which lets build_plan fall back: the competition and the
// game date each have a second source that is tried when the first gives none.
std::optional<std::string> opt_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return value_text(v);
}

double r3(double v) { return round_half_even(v, 3); }

// A required number of the instruction-attribute configuration (plain or wrapped).
double required(const Json& cfg, const char* key) {
  // Both failures throw rather than assume a figure: KeyError for a missing key, ValueError for a
  // value that is not a number. guarded_plan turns them into the unavailable plan with this
  // message as its cause.
  const Json* v = jfind(cfg, key);
  if (!v) throw KeyError(key);
  const Json& u = unwrap_value(*v);
  if (!u.is_number()) throw ValueError(std::string("vantor_instruction_attribute_fit.json: ") + key + " must be a number");
  return u.get<double>();
}

// The fallback stands in for a missing key alone. A key with an unexpected type comes back as it
// is, so a caller that reads a list passes the result through text_list, which gives an empty list
// for anything but an array.
Json config_value(const Json& cfg, const char* key, const Json& fallback) {
  const Json* v = jfind(cfg, key);
  return v ? unwrap_value(*v) : fallback;
}

// Anything but an array gives an empty list, so callers need no check of their own; a null entry
// becomes empty text and keeps its place.
std::vector<std::string> text_list(const Json& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const Json& e : v) out.push_back(text_of(e));
  return out;
}

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The rows of a run-directory table as text, keeping only `columns` (all when empty): the league
// tables are wide and large, and the call reads a few of their columns.
std::vector<Json> csv_rows(const fs::path& path, const std::vector<std::string>& columns = {}) {
  std::error_code ec;
  // A missing table gives no rows, the same answer as a table without rows, so the lanes that read
  // it report their own lack of data.
  if (!probe_exists(path)) return {};
  if (columns.empty()) return read_csv_records(path, CsvCells::TextAlways);
  const CompactTable t = read_csv_columns(path, columns, CsvCells::TextAlways);
  std::vector<Json> rows;
  rows.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) rows.push_back(t.row_json(i));
  return rows;
}

// The rows of a table already read as `csv_rows` gives them: only `columns`, in the table's order, a
// repeated name keeping its first place and its last value.
std::vector<Json> column_rows(const CompactTable& t, const std::vector<std::string>& columns) {
  // The wanted columns are looked up once in the header and kept as indices, so the rows are
  // copied without comparing names again for each of them.
  std::vector<size_t> kept;
  for (size_t c = 0; c < t.columns().size(); ++c)
    if (contains(columns, t.columns()[c])) kept.push_back(c);
  std::vector<Json> rows;
  rows.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    Json row = Json::object();
    for (size_t c : kept) row[t.columns()[c]] = t.at(i, c).to_json();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each field brings its status column along: goals_for adds goals_for and goals_for_status. The
// list arrives by value, so the caller's identifying columns stay in front and get no status
// column.
std::vector<std::string> with_status(std::vector<std::string> columns, const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    columns.push_back(f);
    columns.push_back(f + "_status");
  }
  return columns;
}

// The season columns the lanes read.
std::vector<std::string> season_columns() {
  std::vector<std::string> fields = {"goals_for", "goals_for_per_match", "goals_against_per_match",
                                     "possession_lost_per_match"};
  for (const DeltaMetric& d : DELTA_METRICS) fields.emplace_back(d.season_field);
  return with_status({"competition_id", "team_id", "team_slot", "matches_played"}, fields);
}

// The match columns the recorded per-match metrics read.
std::vector<std::string> match_columns() {
  // Several metrics may read the same field, so a field is added when it is not in the list yet. A
  // field that a metric needs and that is missing here would not be loaded at all, since the table
  // keeps just the named columns.
  std::vector<std::string> fields;
  for (const RecordedMetricDef& m : RECORDED_METRICS)
    for (std::string_view f : m.fields)
      if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.emplace_back(f);
  fields.emplace_back("xg_for");  // attack's chances in the results window
  return with_status({"competition_id", "team_id", "opponent_team_id", "date", "match_key", "match_id", "team_slot",
                      "match_join_status"},
                     fields);
}

// One decimal as the attribute lens rounds fits.
std::optional<double> one_decimal(const Json& v) {
  // None for anything that is not a number, also after unwrapping; callers use this to drop an
  // option or a figure rather than show a zero. An exact half goes to the even digit: 59.25 gives
  // 59.2.
  const Json& u = unwrap_value(v);
  if (!u.is_number()) return std::nullopt;
  return round_half_even(u.get<double>(), 1);
}

std::string mentality_label(int64_t code) {
  // Codes start at 1 and the array at 0, so code 1 reads index 0 and code 7 reads index 6. Any
  // other code gives empty text, which the plan stores as a null label.
  return code >= 1 && code <= 7 ? std::string(MENTALITY_LABELS[static_cast<size_t>(code - 1)]) : std::string();
}

std::string wins_text(int64_t n) {
  if (n == 0) return "no win";
  if (n == 1) return "one win";
  return std::to_string(n) + " wins";
}

// The fixed policy, stating the configured results window and win limit.
std::string policy_text(int64_t window, int64_t max_wins) {
  return "Results first: when the last " + std::to_string(window) + " league matches bring at most " +
         wins_text(max_wins) +
         " and fall short of the expectation, one change is always made - the strongest option of the worst-working "
         "area - as a trial that is reviewed and replaced if the results do not come. Otherwise NO CHANGE first; one "
         "concrete change when a REAL_PROBLEM area is explained by an attribute misfit. Every level is suggested in "
         "options (role, position, team instruction, mentality, formation); the decision takes the strongest "
         "eligible option, ties by minimum change.";
}

// A tactic without the team_slot key counts as first team, and so does one whose slot is null or
// empty. The text forms "0.0" and "None" are accepted beside "0" because the slot is compared as
// text, whatever type it was saved with.
bool first_team_tactic(const Json& t) {
  const Json* slot = jfind(t, "team_slot");
  if (!slot) return true;
  const std::string s = text_of(*slot);
  return s.empty() || s == "0" || s == "None" || s == "0.0";
}

// What one builder in plan_options knows about an option before make_option gives it the common
// record. The strength is a relative figure, such as a gain of 0.18 for 18 percent, which is what
// makes options of different levels comparable in one sort.
struct OptionSpec {
  std::string level;
  Json area;
  double strength = 0;
  std::string setting, revert;
  Json evidence = Json::array();
  Json effect = Json::array();
  Json extra = Json::object();  // instruction, from, to
  // A pair of the verdict and the reason against the option. When it is set, make_option does not
  // ask eligible_for at all, so a builder with its own rule has to decide the whole question.
  std::optional<std::pair<bool, Json>> eligibility;  // when not the plain eligible_for
};

// Gives all options the same fields, so that decide can sort and read them without checks. The
// reason against an option is null exactly when it is eligible. The five matches to watch are a
// default: decide writes its own window into whichever option it turns into the change.
Json make_option(const PlanAreas& ctx, OptionSpec spec) {
  const auto [eligible, reason] = spec.eligibility ? *spec.eligibility : ctx.eligible_for(spec.level, spec.area);
  Json o = Json::object();
  o["level"] = spec.level;
  o["area"] = spec.area;
  o["evidence_strength"] = r3(spec.strength);
  o["fm_setting"] = spec.setting;
  o["attribute_evidence"] = std::move(spec.evidence);
  o["stats_evidence"] = ctx.stats_evidence(spec.area);
  o["expected_effect"] = std::move(spec.effect);
  o["eligible_for_decision"] = eligible;
  o["not_chosen_because"] = eligible ? Json(nullptr) : reason;
  o["matches_to_watch"] = 5;
  o["revert_to"] = spec.revert;
  // The extra fields go in last and would replace a common field of the same name; they carry from
  // and to, with the instruction where there is one.
  for (const auto& [k, v] : spec.extra.items()) o[k] = v;
  return o;
}

// The chosen option as the plan's change.
Json as_change(const Json& option) {
  // Works on a copy, so the option stays complete in the plan's list. The two fields that go speak
  // about choosing among options and mean nothing on the chosen change.
  Json c = option;
  c.erase("eligible_for_decision");
  c.erase("not_chosen_because");
  return c;
}

// The place of an option's area in the slump order; an area text of several names takes its best.
size_t slump_place(const Json& area, const std::vector<std::string>& order) {
  // Starts at the list's length, so an area outside the slump order sorts behind all named ones.
  // With the order defence, attack, an option for "attack, defence" gets place 0, one for "attack"
  // place 1, and an option without an area place 2.
  size_t best = order.size();
  for (const std::string& part : split(text_of(area), ", ")) {
    auto it = std::find(order.begin(), order.end(), part);
    if (it != order.end()) best = std::min(best, static_cast<size_t>(it - order.begin()));
  }
  return best;
}

// The last tie-break of both sorts: with equal evidence and rank the setting's text decides, so
// the same data gives the same choice on each run.
bool setting_before(const Json& a, const Json& b) { return text_of(a["fm_setting"]) < text_of(b["fm_setting"]); }

// The points expected from `window` league matches: the results lane's expectation per match times the
// window (none without the lane).
std::optional<double> window_expectation(const Json& results, int64_t window) {
  // The expectation per match is taken as given or worked out from the lane's total, then scaled
  // to the window the review uses. A lane that expects 5.4 points from 3 matches means 1.8 per
  // match, so a window of 5 gives 9. The match count is checked above zero before it divides;
  // without either figure there is no expectation.
  if (text_of(jget(results, "status")) != "available") return std::nullopt;
  std::optional<double> ppm;
  if (const Json& v = jget(results, "expected_ppm"); v.is_number()) ppm = v.get<double>();
  else if (const Json& e = jget(results, "expected_points"); e.is_number() && jint_or(results, "window_matches", 0) > 0)
    ppm = e.get<double>() / static_cast<double>(jint_or(results, "window_matches", 0));
  if (!ppm) return std::nullopt;
  return round_half_even(*ppm * static_cast<double>(window), 2);
}

// "({expected} per {window})", the figure the review judges by, stored beside it on the change.
std::string expectation_words(Json& change, const Json& results, int64_t window) {
  // Besides the words for the review rule this stores the number on the change, so the text and
  // the stored figure cannot differ. Without an expectation the change is left untouched and the
  // text is empty; callers test for that and word the rule without it.
  const std::optional<double> expected = window_expectation(results, window);
  if (!expected) return {};
  change["expected_points"] = *expected;
  return "(" + short_number(*expected) + " per " + std::to_string(window) + ")";
}

Json next_steps(const std::string& why, const Json& role_fit_rows, const std::optional<std::string>& area,
                const Json& cfg) {
  // The effectiveness check is there in every case; the recruitment request joins it when an area
  // is known and the role fits yield a request.
  Json steps = Json::array({tactical_effectiveness_check(why)});
  if (area) {
    const Json request = recruitment_request(role_fit_rows, area, cfg);
    if (!request.is_null()) steps.push_back(request);
  }
  return steps;
}

// Points with their noun: "1 point", "4 points".
std::string points_words(double points) { return short_number(points) + (points == 1 ? " point" : " points"); }

// The figures that show the problem an option answers, not the option itself: "A's fit 59.2 against B's 69.8";
// the setting where the option keeps no such figures.
std::string evidence_words(const Json& option) {
  // Reads the first evidence entry, the one in which plan_options put the pair of fits. Both
  // figures must be numbers before the sentence is built; an option with one of them missing, or
  // of a level without such a pair, is described by its setting.
  const Json& e = jget(option, "attribute_evidence").is_array() && !option["attribute_evidence"].empty()
                      ? option["attribute_evidence"][0]
                      : Json::object();
  auto num = [&](const char* key) { return one_decimal(jget(e, key)); };
  const std::string level = text_of(jget(option, "level"));
  if (level == "position" && num("current_fit") && num("better_fit"))
    return text_of(e["current_player"]) + "'s fit " + short_number(*num("current_fit")) + " against " +
           text_of(e["better_player"]) + "'s " + short_number(*num("better_fit"));
  if (level == "role" && num("assigned_fit") && num("best_role_fit"))
    return text_of(e["player"]) + "'s fit " + short_number(*num("assigned_fit")) + " as " + text_of(e["assigned_role"]) +
           ", " + short_number(*num("best_role_fit")) + " as " + text_of(e["best_role"]);
  if (level == "formation" && num("current_fit_score") && num("new_fit_score"))
    return "squad fit " + short_number(*num("current_fit_score")) + " in the current shape, " +
           short_number(*num("new_fit_score")) + " in the new one";
  return text_of(jget(option, "fm_setting"));
}

}  // namespace

// Derives the lookups that plan_options and decide depend on, so it has to run after the problem,
// warning and slump lists are complete. The order of active is a priority, because a builder takes
// the first area that suits it: real problems, then warnings, then slump areas, without repeats.
// Problem defence, warning attack and slump attack, defence give defence, attack.
void PlanAreas::settle() {
  active = problem_names;
  for (const auto& list : {early_warning, slump_order})
    for (const std::string& a : list)
      if (!contains(active, a)) active.push_back(a);
  fast_levels = text_list(lane_value(cfg, "fast_lane", "levels", Json::array({"role", "position", "team instruction"})));
  level_rank.clear();
  const Json priority = config_value(cfg, "change_priority",
                                     Json::array({"role", "position", "team instruction", "mentality", "formation"}));
  // The rank is the number of levels already stored, so the first configured level gets 0. A level
  // listed twice keeps its first rank, and the repeat uses up no number.
  for (const std::string& level : text_list(priority))
    level_rank.emplace(level, static_cast<int64_t>(level_rank.size()));
}

bool PlanAreas::is_problem(const std::string& a) const { return contains(problem_names, a); }
bool PlanAreas::is_warning(const std::string& a) const { return contains(early_warning, a); }

// The order of the tests is the rule. A real problem or a slump area allows any level, even when
// attack is also marked as finishing. A finishing area without a warning is refused, since its
// chances stand high. A warning allows just the fast levels, and whatever is left has no ground
// for a change.
std::pair<bool, Json> PlanAreas::eligible_for(const std::string& level, const Json& area) const {
  if (area.is_null()) return {false, "no REAL_PROBLEM or early-warning area"};
  const std::string a = text_of(area);
  if (is_problem(a) || contains(slump_order, a)) return {true, nullptr};
  if (contains(finishing, a) && !is_warning(a))
    return {false, a + " scored fewer goals than its chances, which stand high in the league: finishing or variance"};
  if (is_warning(a)) {
    if (contains(fast_levels, level)) return {true, nullptr};
    return {false, a + " is an early warning: only " + joined(fast_levels, ", ") + " changes are trials"};
  }
  return {false, a + " is neither a REAL_PROBLEM nor an early warning"};
}

// An area without a configured list of positions accepts any slot, even one without a position
// code. With a list, the slot needs a position and that position has to be on it.
bool PlanAreas::served(const std::string& area, const std::optional<std::string>& position) const {
  const Json* list = jfind(jget(cfg, "area_positions"), area);
  if (!list || !list->is_array()) return true;
  return position && contains(text_list(*list), *position);
}

// An option without an area shows the evidence of all problem areas and then of the warnings, as
// there is no single area to speak for. An area without stored evidence gives an empty list, not
// null.
Json PlanAreas::stats_evidence(const Json& area) const {
  Json out = Json::array();
  if (area.is_null()) {
    for (const auto& names : {problem_names, early_warning})
      for (const std::string& a : names)
        if (auto it = stats_by_area.find(a); it != stats_by_area.end())
          for (const Json& e : it->second) out.push_back(e);
    return out;
  }
  if (auto it = stats_by_area.find(text_of(area)); it != stats_by_area.end()) return it->second;
  return out;
}

int64_t PlanAreas::rank(const Json& option) const {
  auto it = level_rank.find(text_of(jget(option, "level")));
  // A level missing from the configured priority sorts behind the configured ones when evidence is
  // equal, instead of taking rank 0.
  return it == level_rank.end() ? 99 : it->second;
}

Json build_plan(const fs::path& run_dir, const Json& diagnosis, const fs::path& history_dir) {
  return build_plan(run_dir, diagnosis, std::optional<fs::path>(history_dir), nullptr);
}

// Runs in numbered steps whose order matters: the squad and starters are settled before any fit is
// measured, the lanes are read before the areas are ranked, and earlier trials are judged before a
// new one is chosen. It writes to the history folder on the way, namely the league snapshot and
// the trial log. Missing basic input returns the unavailable record; a missing required key throws
// and is left to guarded_plan.
Json build_plan(const fs::path& run_dir, const Json& diagnosis, const std::optional<fs::path>& history,
                std::vector<std::string>* warnings, const CompactTable* held_seasons,
                const std::vector<std::string>* accepted) {
  const fs::path config_dir = paths::project_root() / "config";
  const fs::path history_dir = history.value_or(paths::work("vt_history"));
  auto warn = [&](const std::optional<std::string>& w) {
    if (w && warnings) warnings->push_back(*w);
  };

  // 1-4. Configuration, current tactic and squad.
  const Json cfg = instruction_attribute_config();
  const Json options_file = _read(config_dir / "fm27_team_instruction_options.json", Json::object());
  const Json engine = _read(config_dir / "vantor_engine_rules.json", Json::object());
  const Json tactics_doc = _read(run_dir / "tactics.json", Json::object());
  const Json chosen_name = jget(jget(diagnosis, "tactic_choice"), "tactic");
  // Points into tactics_doc, which therefore has to live unchanged until the plan is built. It
  // stays null when the document has no usable tactic, and the check further down ends the call.
  const Json* tactic = nullptr;
  if (const Json& list = jget(tactics_doc, "tactics"); list.is_array()) {
    for (const Json& t : list)
      if (first_team_tactic(t) && !chosen_name.is_null() && jget(t, "name") == chosen_name) {
        tactic = &t;
        break;
      }
    // The tactic named by the diagnosis wins. When there is no name, or no first-team tactic bears
    // it, the first first-team tactic in the file's order is used, so the call still has slots to
    // work on.
    if (!tactic)
      for (const Json& t : list)
        if (first_team_tactic(t)) {
          tactic = &t;
          break;
        }
  }
  const Json squad_doc = _read(run_dir / "squad_players.json", Json::object());
  // The call is for the next match: players who miss it are not in the squad it picks from.
  const availability::Roster roster = availability::Roster::read(run_dir);
  const availability::Absences& away = roster.away();
  Json squad_list = first_team_players(jget(squad_doc, "players"), jget(squad_doc, "managed_club_uid"));
  // Taking the absent players out here keeps them out of everything built on this list: the squad
  // map, the fits, the formation comparison and the line-up options. squad_doc keeps all of them,
  // which the look back at played matches further down relies on.
  if (squad_list.is_array() && !away.out.empty()) {
    Json fit = Json::array();
    for (Json& p : squad_list)
      if (!away.missing(text_of(jget(p, "player_id")))) fit.push_back(std::move(p));
    squad_list = std::move(fit);
  }
  // Everything below reads the tactic through its pointer and expects players and rules, so any of
  // them missing ends the call here. Nothing has been written to the history at this point.
  if (cfg.is_null() || !cfg.is_object() || cfg.empty() || !tactic || !squad_list.is_array() || squad_list.empty())
    return Json{{"status", "unavailable"}, {"reason", kUnavailableReason}, {"decision", nullptr}};

  // 5. Squad, slots and starters.
  SquadMap squad;
  // From here on players are found by their id as text, the form in which the starters are kept
  // too. If an id came twice, the later record would stand.
  for (const Json& p : squad_list) squad[text_of(jget(p, "player_id"))] = p;
  const std::vector<PlanSlot> slots = current_slots(*tactic);
  const std::optional<std::string> team_id = opt_text(jget(squad_doc, "managed_team_id"));
  const std::optional<std::string> club_uid = opt_text(jget(squad_doc, "managed_club_uid"));
  StarterMap starters = _starters(run_dir, team_id);
  std::string starters_source = "selections.json (stored selection)";
  // The stored selection goes first as the manager's own choice; this season's usual starters
  // replace it when it is empty. The source text grows with each departure from the selection, so
  // the reader can tell which eleven was measured.
  if (starters.empty()) {
    starters = derived_starters(diagnosis, slots, squad);
    starters_source = "derived: most frequent starter per slot this season (match position bits)";
    // A selections table the save reader refused reads as no selection: the call is then made for
    // another eleven, which is said.
    const fs::path selections = run_dir / "selections.json";
    const std::optional<std::string> status = jstr(_read(selections, Json::object()), "status");
    if (status && *status != "ok") {
      starters_source += "; the stored selection is unavailable (" + *status + ")";
      warn(selections.string() + " holds no selection: the save's selections table is " + *status +
           "; the call is made for this season's most frequent starters instead");
    }
  }
  if (starters.empty()) starters_source = "unavailable";
  // Who stands in for each absent starter, and why: every page names the same player with this reason.
  Json stand_ins = Json::array();
  const availability::PositionStarts season_starts = availability::league_starts(run_dir);
  // This changes starters in place, so it has to come before the fits are measured; otherwise the
  // slot of an absent player would be judged without anyone in it. A returned id that is not in
  // the squad means that nobody could be found, and the record then carries null for the player
  // and his name.
  for (const Refill& r : refill_absent_starters(starters, slots, squad, season_starts)) {
    const availability::Injury* out = away.missing(r.absent_id);
    const auto in = squad.find(r.player_id);
    starters_source += "; slot " + std::to_string(r.slot) + ": " + (out ? out->name + " " + availability::injured_until(*out) : r.absent_id) +
                       (in == squad.end() ? ", nobody fits" : ", " + text_of(jget(in->second, "name")) + " instead");
    stand_ins.push_back(Json{{"slot_number", r.slot},
                             {"absent_id", r.absent_id},
                             {"absent", out ? Json(out->name) : Json(nullptr)},
                             {"player_id", in == squad.end() ? Json(nullptr) : Json(r.player_id)},
                             {"name", in == squad.end() ? Json(nullptr) : jget(in->second, "name")},
                             {"reason", r.reason.empty() ? Json(nullptr) : Json(r.reason)}});
  }

  // 6. Team instructions: decoded from the save, or the user's declaration while it matches the save.
  const Json decoded = decode_bytes(jget(*tactic, "team_instruction_bytes"));
  Json ti_values = Json::object();
  Json mentality = nullptr;
  // Decoded instructions are used when there are any, together with the mentality decoded beside
  // them. Without them the mentality may still be known from the tactic's own raw number.
  if (const Json& v = jget(decoded, "values"); v.is_object() && !v.empty()) {
    ti_values = validate_values(v);
    mentality = jget(decoded, "mentality");
  } else {
    const Json& raw = unwrap_value(jget(jget(*tactic, "mentality"), "raw"));
    // Accepts whole numbers only: 4.0 becomes 4, while 4.5 leaves the mentality null, because the
    // later steps use it as a step code from 1 to 7.
    if (auto n = _number(raw); n && std::floor(*n) == *n) mentality = static_cast<int64_t>(*n);
  }
  std::string basis = ti_values.empty() ? "NONE" : "DECODED_FROM_SAVE";
  {
    // The user's declarations are never dropped without saying which file could not be read.
    if (auto problem = store_problem(run_dir))
      warn(*problem + "; your declared team instructions are not used and the file is left unchanged");
    const Json declarations = load_declarations(run_dir);
    const Json* declared = jfind(declarations, text_of(jget(*tactic, "name")));
    if (declared && jget(*declared, "values").is_object() && !jget(*declared, "values").empty()) {
      const std::string state = text_of(jget(declaration_status(*tactic, *declared), "status"));
      // A declaration that is current, or that could not be checked against the save, replaces the
      // whole set of decoded values instead of being merged with it, and the basis says so. In any
      // other state the decoded values stay. The mentality is not touched by a declaration.
      if (state == "CURRENT" || state == "UNVERIFIED") {
        ti_values = (*declared)["values"];
        basis = "USER_DECLARED";
      }
    }
  }

  // 7-8. Competition, attribute lens and squad options.
  std::optional<std::string> competition = opt_text(jget(diagnosis, "diagnosis_competition_id"));
  if (!competition) competition = opt_text(jget(jget(diagnosis, "team_season_context"), "competition_id"));
  // Collects the attributes that the configured rules ask for, without repeats, so the league pool
  // carries just these columns of a table that spans far more players than the squad.
  std::vector<std::string> attributes;
  for (const Json& rule : jget(cfg, "instructions"))
    for (const Json& req : jget(rule, "requirements"))
      for (const std::string& a : text_list(jget(req, "attributes")))
        if (!contains(attributes, a)) attributes.push_back(a);
  const CompactTable pool = _league_pool(run_dir, competition, attributes);
  // Both margins are read before the snapshot and the trial log are reached, so a configuration
  // without them fails the call while the history is still as it was.
  const double swap_margin = required(cfg, "role_swap_margin_percent");
  const double formation_margin = required(cfg, "formation_margin_percent");
  const Json role_rows = role_fit(slots, starters, squad, swap_margin);
  const Json ifit = instruction_fit(ti_values, slots, starters, squad, pool, cfg, options_file, engine);
  const Json rewarded = rewarded_direction(ti_values, slots, starters, squad, cfg, options_file, engine);
  const Json fit = _squad_fit(run_dir, *tactic, squad_list);
  const Json formation = formation_option(fit, formation_margin);
  const Json pivot = double_pivot_option(fit, slots, jget(engine, "double_pivot"));
  const Json personnel = personnel_options(fit, slots, starters, squad, swap_margin);
  const std::optional<double> squad_pct = _squad_percentile(diagnosis);
  const auto problems = _problem_areas(diagnosis);

  PlanAreas ctx;
  ctx.cfg = cfg;
  for (const auto& [name, area] : problems) ctx.problem_names.push_back(name);

  // 9-11. Statistics lanes and the league snapshot.
  const Json gate = _load_config();
  CompactTable match_table;
  if (const fs::path matches = run_dir / "team_match_stats.csv"; probe_exists(matches)) {
    // The short window reads the competition's own rows alone (an opponent's row is looked up in the
    // same competition), so the rest of the world's rows are not stored; a world without any of them is
    // read whole, as the window tells that apart from no rows at all.
    size_t rows_read = 0;
    if (competition) {
      const CsvRowFilter own{{{"competition_id", {*competition}}}, &rows_read};
      match_table = read_csv_columns(matches, match_columns(), CsvCells::TextAlways, &own);
    }
    if (match_table.empty() && (!competition || rows_read > 0))
      match_table = read_csv_columns(matches, match_columns(), CsvCells::TextAlways);
  }
  Json fast = short_window(TeamRows(&match_table), competition, team_id, cfg, gate);
  const Json save_context = _read(run_dir / "save_context.json", Json::object());
  std::optional<std::string> game_date = opt_text(jget(save_context, "game_date"));
  if (!game_date) game_date = opt_text(jget(diagnosis, "game_date"));
  std::vector<Json> season_rows;
  if (held_seasons) {
    season_rows = column_rows(*held_seasons, season_columns());
  } else if (const fs::path seasons = run_dir / "team_season_stats.csv"; probe_exists(seasons)) {
    const CompactTable t = read_csv_columns(seasons, season_columns(), CsvCells::TextAlways);
    report_damaged_numbers(seasons, t, DiagnosisTable::SeasonRows);
    season_rows = column_rows(t, season_columns());
  }
  const Json totals = team_totals(season_rows, competition);
  // Gives back the earlier snapshot to compare with, and combine_lanes then adds the change since
  // that analysis to the fast lane. The fast lane is changed in place, so the warning areas may be
  // read only after this.
  const HistoryResult snapshot = _history(history_dir, club_uid, competition, game_date, totals);
  warn(snapshot.warning);
  combine_lanes(fast, totals, snapshot.previous, team_id, cfg);
  if (!game_date) {
    Json& delta = fast["since_previous_analysis"];
    if (text_of(jget(delta, "status")) != "available")
      delta["reason"] = "the save has no game date; nothing is stored and no earlier analysis is compared";
  }

  // 12. Early-warning areas, with their evidence.
  const int64_t fast_window = jint_or(fast, "window_matches", 3);
  if (const Json& areas = jget(fast, "areas"); areas.is_object())
    for (const auto& [name, st] : areas.items())
      if (text_of(jget(st, "state")) == "EARLY_WARNING" && !ctx.is_problem(name)) {
        ctx.early_warning.push_back(name);
        Json evidence = Json::array();
        for (const Json& m : jget(st, "flagged_metrics"))
          evidence.push_back(Json{{"area", name},
                                  {"metric", jget(m, "metric")},
                                  {"recent_values", jget(m, "recent_values")},
                                  {"league_cut", jget(m, "league_cut")},
                                  {"adverse_matches", jget(m, "adverse_matches")},
                                  {"window", fast_window},
                                  {"source", "recorded_matches_short_window"}});
        ctx.stats_by_area[name] = evidence;
      }
  for (const auto& [name, area] : problems) ctx.stats_by_area[name] = _stats_evidence(name, area);

  // 13-14. Results lane, trial log and track record.
  const std::vector<Json> match_rows = csv_rows(run_dir / "team_matches.csv");
  Json results = results_window(match_rows, season_rows, competition, team_id, squad_pct, game_date, cfg);
  {
    std::vector<Json> league_matches;
    league_matches.reserve(match_table.size());
    for (size_t i = 0; i < match_table.size(); ++i) league_matches.push_back(match_table.row_json(i));
    read_attack_chances(results, league_matches, team_id, cfg);
  }
  const bool results_ok = text_of(jget(results, "status")) == "available";
  // The window comes from the lane when it could be computed, else from the configuration, else it
  // is 3. decide derives it by the same rule, so the policy text, the judging of trials and the
  // review rule all speak of the same number of matches.
  const int64_t results_window_n =
      results_ok ? jint_or(results, "window_matches", 3)
                 : static_cast<int64_t>(lane_number(cfg, "results_lane", "window_matches", 3));
  const std::optional<fs::path> log_path = _trials(history_dir, club_uid, competition);
  // The trial log is the user's record, read whole before anything is stored: a damaged log is left byte
  // for byte and none of its trials is used; an analysis of a damaged input judges and proposes, but
  // stores nothing there either. The page says which.
  const TrialLog log = read_trial_log(log_path);
  Json log_left = nullptr;  // why the log was left as it is: {because, detail}
  // Tells whether the log must stay as it is, and records why. It is asked twice because input
  // damage is reported as files are read: once before old trials are judged and again just before
  // a new one is stored. The second question is put only when the first answer was no, so the
  // warning about a damaged input appears once.
  auto log_kept = [&] {
    if (log.error) return true;
    if (!log_path || !damaged_inputs_reported()) return false;
    const std::string detail =
        "the trial log " + log_path->string() + " was left as it is, as an input of this analysis is damaged";
    log_left = Json{{"because", "damaged_input"}, {"detail", detail}};
    warn(detail);
    return true;
  };
  const bool kept_early = log_kept();
  // What was played after an advice is read from the match records (the season's slot join).
  const Json& match_assignments = jget(jget(diagnosis, "role_slot_join"), "match_assignments");
  // A trial's check names a player, while the match records hold ids, so the name is turned into
  // ids first. It searches the full squad document rather than the filtered squad, since a player
  // who misses the next match may well have played in the earlier ones. Two players of the same
  // name both count.
  const MatchUseTest in_matches = [&](const Json& check, const std::vector<std::string>& dates) {
    std::vector<std::string> ids;
    const std::string player = text_of(jget(check, "player"));
    for (const Json& p : jget(squad_doc, "players"))
      if (!player.empty() && text_of(jget(p, "name")) == player) ids.push_back(text_of(jget(p, "player_id")));
    return used_in_matches(check, dates, match_assignments, ids);
  };
  // Judges earlier trials with two tests: whether the setting is in force now, and whether it was
  // used in the matches since. The flag made from kept_early tells it whether the log may be
  // written.
  const TrackResult track = evaluate_trials(
      log_path, results, results_window_n,
      [&](const Json& check) { return applied_now(check, ti_values, mentality, slots, starters, squad); }, !kept_early,
      in_matches);
  warn(track.warning);
  Json track_record = track.track_record;
  if (log.error) {
    // The log's own error is warned about when the evaluation raised no warning, so the reader is
    // not told twice.
    if (!track.warning) warn(*log.error + "; it was left as it is");
    if (!jfind(track_record, "reason")) track_record["reason"] = *log.error;
    log_left = Json{{"because", "damaged_log"}, {"detail", *log.error + "; it was left as it is"}};
  }

  // 15. The previous trial: this season's, not shown to have worked, not known to be unapplied.
  Json previous = nullptr;
  if (game_date) {
    Json t = last_trial(log.trials, *game_date);
    if (!t.is_null()) {
      std::optional<std::string> season_start = opt_text(jget(jget(diagnosis, "current_season_split"), "season_start"));
      if (!season_start && results_ok && !jget(results, "league_points").empty())
        season_start = text_of(jget(results["league_points"][0], "date"));
      // Dates are compared as text, which works because year-month-day order sorts like the
      // calendar. Without a known season start a trial counts as this season's. The start comes
      // from the diagnosis or, failing that, from the first match in the results lane.
      const bool this_season = !season_start || text_of(jget(t, "game_date")) >= season_start->substr(0, 10);
      const Json* outcome = jfind(t, "outcome");
      // A trial without an outcome is still open, and so is one whose outcome shows no
      // improvement. One that improved the results is done with and does not hold back a new
      // change.
      const bool open = !outcome || !jbool_or(*outcome, "improved", false);
      bool unapplied = false;
      if (const Json& a = jget(t, "applied"); a.is_boolean() && !a.get<bool>()) unapplied = true;
      if (!outcome) {
        // The matches played since it, where the records cover them; else the stored selection.
        std::vector<std::string> since;
        const Json& last = jget(t, "last_match_date");
        // The trial's last match date marks what had been played when the advice was given; the
        // game date stands in when there was none. The comparison is strict, so that last match
        // itself does not count as played under the trial.
        const std::string after = last.is_null() ? text_of(jget(t, "game_date")) : text_of(last);
        for (const Json& m : jget(results, "league_points"))
          if (text_of(jget(m, "date")) > after) since.push_back(text_of(jget(m, "date")));
        // Match records outrank the stored selection, since a line-up can be changed again after
        // it was played. With records, no use at all means the advice was not followed. Without
        // them the present tactic and eleven answer, and an answer that is not a yes or no leaves
        // the trial standing.
        if (const std::optional<MatchUse> use = in_matches(jget(t, "check"), since)) {
          unapplied = use->used == 0;
        } else {
          const Json now = applied_now(jget(t, "check"), ti_values, mentality, slots, starters, squad);
          if (now.is_boolean() && !now.get<bool>()) unapplied = true;
        }
      }
      if (this_season && open && !unapplied) previous = t;
    }
    // Adds up what the trial has brought so far; decide waits on the match count before it allows
    // another change. Whole points are stored as an integer, so 4.0 is written as 4. Without a
    // results lane neither field is added, and decide then reads zero matches.
    if (!previous.is_null() && results_ok) {
      const Json& since = jget(previous, "last_match_date");
      const std::string after = since.is_null() ? text_of(jget(previous, "game_date")) : text_of(since);
      int64_t n = 0;
      double points = 0;
      for (const Json& m : jget(results, "matches"))
        if (text_of(jget(m, "date")) > after) {
          ++n;
          points += jnum_or(m, "points", 0);
        }
      previous["matches_since"] = n;
      previous["points_since"] = std::floor(points) == points ? Json(static_cast<int64_t>(points)) : Json(points);
    }
  }

  // 16. Slump order and active areas.
  // An area the recorded matches read clear, or attack short only of chances that stand high, is not named
  // the weakest: the page's own cards would contradict it.
  if (text_of(jget(jget(results, "attack_chances"), "reading")) == "finishing or variance") ctx.finishing.push_back("attack");
  // The order counts: the fast lane's verdict goes into the results first, the slump areas are
  // then read from those results, and settle comes last because it merges the finished lists.
  read_fast_lane_verdict(results, fast);
  ctx.slump_order = slump_areas(results);
  ctx.settle();

  // 17. Mentality change.
  Json mentality_change = mentality_option(mentality, ctx.problem_names, squad_pct, jget(cfg, "mentality_rules"));
  // When the configured rules suggest nothing, a slump still offers one step towards its worst
  // area: up for attack, down for any other. Mentality 4 with defence worst gives 3. A step that
  // would leave the range from 1 to 7 is dropped, so mentality 7 with attack worst gives no
  // option. The low gain of 0.02 lets options with firmer evidence go first.
  if (mentality_change.is_null() && !ctx.slump_order.empty() && mentality.is_number_integer()) {
    const int64_t code = mentality.get<int64_t>();
    const std::string worst = ctx.slump_order.front();
    const int64_t to = code + (worst == "attack" ? 1 : -1);
    if (code >= 1 && code <= 7 && to >= 1 && to <= 7)
      mentality_change = Json{{"area", worst},
                              {"from", code},
                              {"to", to},
                              {"from_label", mentality_label(code)},
                              {"to_label", mentality_label(to)},
                              {"why", points_words(jnum_or(results, "points", 0)) + " from the last " +
                                          std::to_string(results_window_n) + " league matches (expected " +
                                          short_number(jnum_or(results, "expected_points", 0)) + "); " + worst +
                                          " works worst"},
                              {"squad_percentile", squad_pct ? Json(*squad_pct) : Json(nullptr)},
                              {"relative_gain", 0.02}};
  }

  // 18. The plan's fields up to the policy.
  Json plan = Json::object();
  plan["status"] = "experimental";
  plan["tactic"] = jget(*tactic, "name");
  // Code 0 is treated as no mentality and gives null. A code outside the known steps keeps its
  // number but has a null label.
  if (mentality.is_number_integer() && mentality.get<int64_t>() != 0) {
    const int64_t code = mentality.get<int64_t>();
    const std::string label = mentality_label(code);
    plan["mentality"] = Json{{"code", code}, {"label", label.empty() ? Json(nullptr) : Json(label)}};
  } else {
    plan["mentality"] = nullptr;
  }
  plan["team_instruction_values"] = ti_values;
  plan["team_instruction_basis"] = basis;
  plan["competition_id"] = competition ? Json(*competition) : Json(nullptr);
  plan["league_pool_players"] = pool.size();
  plan["squad_quality_percentile"] = squad_pct ? Json(*squad_pct) : Json(nullptr);
  plan["fast_lane"] = fast;
  plan["results_lane"] = results;
  plan["previous_trial"] = previous;
  plan["track_record"] = track_record;
  plan["starters_source"] = starters_source;
  plan["unavailable_players"] = availability::to_json(roster);
  Json starter_names = Json::object();
  for (const auto& [slot, id] : starters) {
    auto p = squad.find(id);
    // A starter whose id is not in the squad keeps his slot in the list with a null name, so the
    // page still shows that the slot is open.
    starter_names[std::to_string(slot)] = p == squad.end() ? Json(nullptr) : jget(p->second, "name");
  }
  plan["starters"] = starter_names;
  plan["stand_ins"] = std::move(stand_ins);
  plan["role_fit"] = role_rows;
  plan["instruction_fit"] = ifit;
  plan["personnel_fit"] = personnel;
  Json ranked = Json::array();
  for (const Json& f : jget(fit, "ranked_formations")) {
    // The current tactic is skipped before the count is checked, so five alternatives can be
    // listed even when it ranks among the first. The ranking's own order is kept.
    if (text_of(jget(f, "id")) == "current_tactic") continue;
    if (ranked.size() == 5) break;
    ranked.push_back(Json{{"name", jget(f, "name")}, {"score", jget(f, "score")}});
  }
  plan["formation_fit"] = Json{{"current", jget(jget(fit, "current_tactic"), "score")},
                               {"best_alternative", formation},
                               {"ranked", ranked}};
  const int64_t max_wins = static_cast<int64_t>(lane_number(cfg, "results_lane", "slump_max_wins", 1));
  plan["policy"] = policy_text(results_window_n, max_wins);

  // 20-22. Options and the decision.
  plan["stamina_notes"] = stamina_notes(slots, starters, squad, ti_values, jget(engine, "stamina"));
  // Gathers the measurements in one object so that plan_options depends on nothing but the areas
  // and these results, with no file of its own to read.
  LensResults lens;
  lens.role_fit = role_rows;
  lens.personnel = personnel;
  lens.instruction_fit = ifit;
  lens.rewarded = rewarded;
  lens.mentality_change = mentality_change;
  lens.formation = formation;
  lens.double_pivot = pivot;
  lens.role_balance = role_balance(slots, role_rows, jget(engine, "role_balance"));
  lens.tactic_name = text_of(jget(*tactic, "name"));
  lens.role_balance_strength = jnum_or(unwrap_value(jget(engine, "role_balance")), "evidence_strength", 0.045);
  plan["role_balance"] = lens.role_balance;
  Decision made = decide(ctx, plan_options(ctx, lens), fast, results, previous, mentality, squad_pct, role_rows);
  // Three conditions guard the write: the decision is one to be remembered, the log was in order
  // at the start, and no input has been reported damaged since. The tests run from left to right,
  // so log_kept is not asked again once the log is known to stay.
  if (made.records_trial && !kept_early && !log_kept())
    if (auto w = record_trial(log_path, game_date, made.change, results)) warn(w);
  if (!log_left.is_null()) plan["track_record"]["log_left_as_is"] = log_left;
  // Advice given before is said again with its date, whether it was played and what followed.
  if (made.change.is_object() && game_date)
    if (Json before = advised_before(read_trial_log(log_path).trials, *game_date, made.change); !before.is_null())
      made.change["advised_before"] = std::move(before);
  // A player moved from another slot of the eleven leaves it to someone: the change names him.
  if (made.change.is_object())
    if (Json left = vacated_slot(made.change, starters, slots, squad, season_starts); !left.is_null()) made.change["vacated"] = std::move(left);
  // A change accepted on this save is the plan from then on: the next match's eleven has its player.
  if (made.change.is_object() && accepted &&
      contains(*accepted, text_of(jget(made.change, "fm_setting")))) {
    made.change["accepted"] = true;
    Json names = Json::object();
    for (const auto& [n, id] : accepted_eleven(made.change, starters, slots, squad, season_starts)) {
      auto q = squad.find(id);
      names[std::to_string(n)] = q == squad.end() ? Json(nullptr) : jget(q->second, "name");
    }
    // Replaces the starters stored above by the eleven with the change in it. The fits in the plan
    // stay those measured before the change, which is what the option's evidence refers to.
    plan["starters"] = names;
    // A role change is the slot's role from then on, on every page that draws the eleven.
    if (Json role = accepted_role(made.change); !role.is_null()) plan["accepted_roles"] = Json::array({std::move(role)});
    made.options = after_accepted(std::move(made.options), made.change);
  }
  plan["options"] = made.options;
  if (!made.next_steps.is_null()) plan["next_steps"] = made.next_steps;
  plan["decision"] = made.decision;
  plan["change"] = made.change;
  plan["reason"] = made.reason;
  return plan;
}

// Turns the measurements into options of one common form, level by level, and joins duplicates at
// the end. Options that may not be chosen are included too, with the reason, so the page can show
// what was weighed. The order is not final; decide sorts the list. ctx must have been settled, as
// the search for an area goes through ctx.active.
Json plan_options(const PlanAreas& ctx, const LensResults& lens) {
  const Json& cfg = ctx.cfg;
  const Json& role_rows = lens.role_fit;
  const Json& personnel = lens.personnel;
  const Json& ifit = lens.instruction_fit;
  const Json& rewarded = lens.rewarded;
  const Json& mentality_change = lens.mentality_change;
  const Json& formation = lens.formation;
  const Json& pivot = lens.double_pivot;
  Json options = Json::array();
  const std::vector<std::string> softer =
      text_list(config_value(cfg, "defence_oop_less_defensive_keywords", Json::array({"Outlet"})));
  // Looks for the keyword anywhere in the role's name and minds upper and lower case, so with the
  // default list any role with "Outlet" in its name counts.
  auto has_keyword = [&](const std::string& role) {
    for (const std::string& k : softer)
      if (role.find(k) != std::string::npos) return true;
    return false;
  };
  // A slot is named by its own (in-possession) position code in every option, whichever phase the option
  // changes: an out-of-possession row's code would name the same slot a second way.
  std::map<std::string, std::string> slot_code;
  for (const Json& row : role_rows)
    if (text_of(jget(row, "phase")) == "IP" && jget(row, "position").is_string())
      slot_code.emplace(text_of(jget(row, "slot_number")), text_of(jget(row, "position")));
  auto code_of = [&](const Json& slot_number, const Json& position) {
    const auto it = slot_code.find(text_of(slot_number));
    // A slot without an in-possession code falls back to the code of the row at hand.
    return it != slot_code.end() ? it->second : text_of(position);
  };
  // Role swaps of flagged rows.
  for (const Json& row : role_rows) {
    if (!jbool_or(row, "flagged", false)) continue;
    const auto assigned = one_decimal(jget(row, "assigned_fit"));
    const auto best = one_decimal(jget(row, "best_role_fit"));
    // The assigned fit is the divisor of the strength below, so a zero is left out along with
    // missing figures.
    if (!assigned || !best || *assigned == 0) continue;
    const std::string phase = text_of(jget(row, "phase"));
    const std::optional<std::string> position = opt_text(jget(row, "position"));
    Json area = nullptr;
    // The first active area wins that belongs to the row's phase and is served from this position.
    // Since real problems stand first in the list, a swap that could help both a problem and a
    // warning is booked on the problem.
    for (const std::string& a : ctx.active)
      if (text_of(jget(jget(cfg, "area_phase"), a)) == phase && ctx.served(a, position)) {
        area = a;
        break;
      }
    const bool matched = !area.is_null();
    if (!matched) area = phase == "OOP" ? "defence" : "attack";
    OptionSpec spec;
    spec.level = "role";
    spec.area = area;
    // The gain relative to the present fit: from 59.2 to 69.8 is 10.6 / 59.2, about 0.179. The
    // rounded fits are used, so the strength agrees with the figures shown beside it.
    spec.strength = (*best - *assigned) / *assigned;
    const std::string assigned_role = text_of(jget(row, "assigned_role")), best_role = text_of(jget(row, "best_role"));
    spec.setting = "Slot " + text_of(jget(row, "slot_number")) + " (" + code_of(jget(row, "slot_number"), jget(row, "position")) + ", " +
                   text_of(jget(row, "starter")) + "): " + phase + " role " + assigned_role + " -> " + best_role;
    spec.revert = phase + " role " + assigned_role;
    spec.evidence = Json::array({Json{{"player", jget(row, "starter")},
                                      {"assigned_role", jget(row, "assigned_role")},
                                      {"assigned_fit", jget(row, "assigned_fit")},
                                      {"best_role", jget(row, "best_role")},
                                      {"best_role_fit", jget(row, "best_role_fit")}}});
    spec.effect = Json::array({"points_per_match up", phase == "OOP" ? "goals_against_per_match down" : "npxg_per_match up"});
    auto eligibility = ctx.eligible_for("role", area);
    // The default area was chosen from the phase alone, so a refusal that names it would mislead;
    // the text about the phase replaces it.
    if (!eligibility.first && !matched) eligibility.second = "no REAL_PROBLEM or early-warning area in this phase";
    // While defence is the trouble, a swap from a role without one of the keywords to a role with
    // one is refused, however well it fits. A player who already has such a role may still change
    // to another of them.
    if (eligibility.first && text_of(area) == "defence" && phase == "OOP" && has_keyword(best_role) &&
        !has_keyword(assigned_role))
      eligibility = {false, "the new role does less defensive work while defence is the problem"};
    spec.eligibility = eligibility;
    options.push_back(make_option(ctx, std::move(spec)));
  }
  // Line-up changes and position moves.
  for (const Json& p : personnel) {
    const std::optional<std::string> position = opt_text(jget(p, "position"));
    // Stays null when no active area is served from this position. The option is then listed with
    // the reason for a missing area and cannot be chosen for the decision.
    Json area = nullptr;
    for (const std::string& a : ctx.active)
      if (ctx.served(a, position)) {
        area = a;
        break;
      }
    std::string move;
    // The better player may already start elsewhere, and the text says where he comes from. His
    // position is used when it is known, the slot number otherwise; a player from outside the
    // eleven gets no note.
    if (!jget(p, "better_player_now_at").is_null()) move = " (moves from " + text_of(p["better_player_now_at"]) + ")";
    else if (!jget(p, "better_player_now_in_slot").is_null())
      move = " (moves from slot " + text_of(p["better_player_now_in_slot"]) + ")";
    OptionSpec spec;
    spec.level = "position";
    spec.area = area;
    spec.strength = jnum_or(p, "relative_gain", 0);
    const std::string slot = text_of(jget(p, "slot_number")), current = text_of(jget(p, "current_player"));
    spec.setting = "Slot " + slot + " (" + text_of(jget(p, "position")) + "): " + current + " -> " +
                   text_of(jget(p, "better_player")) + move;
    // A person reads the position, not the slot's number.
    std::string where = readable::position_name(text_of(jget(p, "position")));
    // Only the first letter is lowered, to fit inside the sentence. The cast to unsigned char is
    // needed because tolower is undefined for negative values other than EOF.
    if (!where.empty()) where[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(where[0])));
    spec.revert = where.empty() ? current + " back in the line-up" : current + " back at " + where;
    spec.evidence = Json::array({Json{{"current_player", jget(p, "current_player")},
                                      {"current_fit", jget(p, "current_fit")},
                                      {"better_player", jget(p, "better_player")},
                                      {"better_fit", jget(p, "better_fit")},
                                      {"kind", jget(p, "kind")}}});
    spec.effect = Json::array({"points_per_match up"});
    options.push_back(make_option(ctx, std::move(spec)));
  }
  // Team instructions the unit cannot carry, then the rewarded raises.
  std::set<std::string> low_fit_instructions;
  for (const Json& f : ifit) {
    if (!jbool_or(f, "low_fit", false)) continue;
    // Noted before the test for a possible step. An instruction the unit cannot carry is thus kept
    // from being raised by the rewarded direction below, even when there is no lower step to
    // propose.
    low_fit_instructions.insert(text_of(jget(f, "instruction")));
    if (jget(f, "change_to").is_null()) continue;
    const double threshold = jnum_or(f, "low_fit_percentile", 0);
    const double fit_pct = one_decimal(jget(f, "fit_percentile")).value_or(0);
    double shortfall = 0;
    for (const Json& s : jget(f, "below_engine_minimum")) shortfall = std::max(shortfall, jnum_or(s, "shortfall", 0));
    OptionSpec spec;
    spec.level = "team instruction";
    spec.area = jget(f, "area");
    // The larger of two shortfalls: how far the unit lies below the threshold, as a share of it,
    // and the worst gap to an engine minimum. With a threshold of 40 and a fit of 30 the first is
    // 0.25, which stands against a gap of 0.1. A zero threshold counts as no shortfall, which
    // avoids dividing by it.
    spec.strength = std::max(threshold ? (threshold - fit_pct) / threshold : 0.0, shortfall);
    const std::string label = text_of(jget(f, "label"));
    spec.setting = label + ": " + text_of(jget(f, "current_label")) + " -> " + text_of(jget(f, "change_to_label"));
    spec.revert = label + ": " + text_of(jget(f, "current_label"));
    for (const Json& req : jget(f, "requirements")) {
      Json players = Json::array();
      for (const Json& m : jget(req, "players")) {
        Json pct = Json::object();
        if (const Json& attrs = jget(m, "attributes"); attrs.is_object())
          for (const auto& [a, v] : attrs.items()) {
            const auto lp = one_decimal(jget(v, "league_percentile"));
            pct[a] = lp ? Json(*lp) : Json(nullptr);
          }
        players.push_back(Json{{"player", jget(m, "name")}, {"position", jget(m, "position")}, {"percentiles", pct}});
      }
      spec.evidence.push_back(Json{{"unit", jget(req, "unit_label")},
                                   {"attributes", jget(req, "attributes")},
                                   {"unit_mean_percentile", jget(req, "unit_mean_percentile")},
                                   {"players", players}});
    }
    // The minimum is added as a further evidence entry without players, so a reader of this list
    // has to expect entries of different form.
    if (const Json& below = jget(f, "below_engine_minimum"); below.is_array() && !below.empty())
      spec.evidence.push_back(Json{{"engine_minimum_not_met", below}, {"rules", "VT_ENGINE_RULES section 3"}});
    spec.effect = jget(f, "expected_effect").is_array() ? f["expected_effect"] : Json::array();
    spec.extra = Json{{"instruction", jget(f, "instruction")}, {"from", jget(f, "current")}, {"to", jget(f, "change_to")}};
    options.push_back(make_option(ctx, std::move(spec)));
  }
  for (const Json& step : rewarded) {
    // Without this the list could advise raising an instruction and, a few lines above, lowering
    // it because the players do not fit it.
    if (low_fit_instructions.count(text_of(jget(step, "instruction")))) continue;
    OptionSpec spec;
    spec.level = "team instruction";
    spec.area = "attack";
    spec.strength = jnum_or(step, "strength", 0);
    const std::string label = text_of(jget(step, "label"));
    spec.setting = label + ": " + text_of(jget(step, "current_label")) + " -> " + text_of(jget(step, "change_to_label"));
    spec.revert = label + ": " + text_of(jget(step, "current_label"));
    for (const Json& e : jget(step, "evidence")) spec.evidence.push_back(e);
    spec.evidence.push_back(Json{{"rule", jget(step, "rule")}});
    spec.effect = Json::array({"npxg_per_match up", "points_per_match up"});
    spec.extra = Json{{"instruction", jget(step, "instruction")}, {"from", jget(step, "from")}, {"to", jget(step, "to")}};
    options.push_back(make_option(ctx, std::move(spec)));
  }
  // Mentality.
  if (!mentality_change.is_null()) {
    // The direction decides the expected effect: a step up promises chances, a step down fewer
    // goals against, and both promise points.
    const bool up = jint_or(mentality_change, "to", 0) > jint_or(mentality_change, "from", 0);
    OptionSpec spec;
    spec.level = "mentality";
    spec.area = jget(mentality_change, "area");
    spec.strength = jnum_or(mentality_change, "relative_gain", 0);
    spec.setting = "Mentality: " + text_of(jget(mentality_change, "from_label")) + " -> " +
                   text_of(jget(mentality_change, "to_label"));
    spec.revert = "Mentality: " + text_of(jget(mentality_change, "from_label"));
    spec.evidence = Json::array({Json{{"squad_quality_percentile", jget(mentality_change, "squad_percentile")},
                                      {"why", jget(mentality_change, "why")}}});
    spec.effect = up ? Json::array({"npxg_per_match up", "points_per_match up"})
                     : Json::array({"goals_against_per_match down", "points_per_match up"});
    spec.extra = Json{{"from", jget(mentality_change, "from")}, {"to", jget(mentality_change, "to")}};
    // Settled here because the mentality rules and the slump fallback have already checked the
    // grounds for the step; eligible_for would refuse it when its area is just a warning and the
    // level is not among the fast ones.
    spec.eligibility = std::pair<bool, Json>{true, nullptr};
    options.push_back(make_option(ctx, std::move(spec)));
  }
  // Formation and double pivot.
  const std::string& tactic_name = lens.tactic_name;
  if (!formation.is_null()) {
    const double min_areas = required(cfg, "formation_structural_min_problem_areas");
    const bool keeps = jbool_or(formation, "keeps_strongest_players", false);
    // A new shape is a large change, so a single bad area may not be enough. With a minimum of 2,
    // one problem area and no slump the option is refused; two problem areas, or any slump, open
    // it. In both cases the strongest players must keep their fit.
    const bool enough = static_cast<double>(ctx.problem_names.size()) >= min_areas;
    OptionSpec spec;
    spec.level = "formation";
    spec.area = ctx.problem_names.empty() ? Json(nullptr) : Json(joined(ctx.problem_names, ", "));
    spec.strength = jnum_or(formation, "relative_gain", 0);
    spec.setting = "Formation: " + tactic_name + " -> " + text_of(jget(formation, "formation"));
    spec.revert = "Formation: " + tactic_name;
    spec.evidence = Json::array({Json{{"current_fit_score", jget(formation, "current_fit_score")},
                                      {"new_fit_score", jget(formation, "fit_score")},
                                      {"keeps_strongest_players", keeps},
                                      {"slots", jget(formation, "slots")}}});
    spec.effect = Json::array({"points_per_match up", "goals_against_per_match down"});
    if (keeps && (enough || !ctx.slump_order.empty())) spec.eligibility = std::pair<bool, Json>{true, nullptr};
    else if (!enough && ctx.slump_order.empty())
      spec.eligibility = std::pair<bool, Json>{
          false, "needs REAL_PROBLEM in at least " + short_number(min_areas) + " areas"};
    else spec.eligibility = std::pair<bool, Json>{false, "the new shape would lower a strongest player's fit"};
    options.push_back(make_option(ctx, std::move(spec)));
  }
  // The best formation may itself be the double pivot. It is then listed once, under its own
  // figures, instead of a second time for the same shape.
  if (!pivot.is_null() && (formation.is_null() || jget(pivot, "formation_id") != jget(formation, "formation_id"))) {
    OptionSpec spec;
    spec.level = "formation";
    spec.area = "defence";
    spec.strength = jnum_or(pivot, "strength", 0);
    spec.setting = "Formation: " + tactic_name + " -> " + text_of(jget(pivot, "formation"));
    spec.revert = "Formation: " + tactic_name;
    spec.evidence = Json::array({Json{{"current_fit_score", jget(pivot, "current_fit_score")},
                                      {"new_fit_score", jget(pivot, "fit_score")},
                                      {"keeps_strongest_players", jget(pivot, "keeps_strongest_players")},
                                      {"rule", "VT_ENGINE_RULES rule 6 (T3 double pivot)"}}});
    spec.effect = Json::array({"goals_against_per_match down", "points_per_match up"});
    auto eligibility = ctx.eligible_for("formation", "defence");
    // A slump makes all its areas eligible, but this shape serves defence alone. It therefore asks
    // for more: defence must be a real problem or stand first in the slump order. With the order
    // attack, defence and no problem area it is refused.
    if (eligibility.first && !ctx.is_problem("defence") &&
        (ctx.slump_order.empty() || ctx.slump_order.front() != "defence"))
      eligibility = {false, "defence is not the worst-working area"};
    spec.eligibility = eligibility;
    options.push_back(make_option(ctx, std::move(spec)));
  }
  for (const Json& issue : lens.role_balance) {
    // An issue without a suggested role stays a note in the plan's role balance, as there is no
    // setting to propose.
    if (jget(issue, "suggested_role").is_null()) continue;
    const std::string phase = text_of(jget(issue, "phase"));
    OptionSpec spec;
    spec.level = "role";
    spec.area = phase == "IP" ? "attack" : "defence";
    // These options share one configured strength, since a balance rule is either broken or not
    // and yields no measured gain.
    spec.strength = lens.role_balance_strength;
    spec.setting = "Slot " + text_of(jget(issue, "slot_number")) + " (" + code_of(jget(issue, "slot_number"), jget(issue, "position")) + ") " +
                   phase + " role: " + text_of(jget(issue, "current_role")) + " -> " +
                   text_of(jget(issue, "suggested_role"));
    spec.revert = phase + " role " + text_of(jget(issue, "current_role"));
    spec.evidence = Json::array({Json{{"rule", jget(issue, "rule")},
                                      {"native", jget(issue, "native_feedback")},
                                      {"source", "FM27 Role Selection Feedback (native)"}}});
    spec.effect = Json::array({phase == "IP" ? "npxg_per_match up" : "goals_against_per_match down"});
    options.push_back(make_option(ctx, std::move(spec)));
  }

  // A flagged role swap and a balance issue can ask for the same change to the same slot, so
  // duplicates are joined before anything is ranked.
  return once_each(std::move(options));
}

std::string same_change(const std::string& setting) {
  // "Slot 4 (DL, Piet Eckner): OOP role A -> B" and "Slot 4 (DL) OOP role: A -> B" are one change.
  static const Regex role(R"(^Slot (\d+) \([^)]*\):? (IP|OOP) role:? (.+) -> (.+)$)");
  // The key keeps slot, phase and both roles and leaves out position and player, so both wordings
  // become role|4|OOP|A|B. Any other setting is its own key and matches just the identical text.
  if (auto m = role.search(setting))
    return "role|" + *m->groups[1] + "|" + *m->groups[2] + "|" + *m->groups[3] + "|" + *m->groups[4];
  return setting;
}

// Finds the latest earlier trial with the same advice and returns what became of it, or null.
// Unlike same_change, the key here drops the slot number and keeps the player, or the position
// code when no player is named: advice for a player in slot 4 is found again when he stands in
// slot 6.
Json advised_before(const Json& trials, const std::string& game_date, const Json& change) {
  // The same player's same role change counts as the same advice wherever he played then.
  static const Regex role(R"(^Slot \d+ \(([A-Z]{1,3})(?:, ([^)]+))?\):? (IP|OOP) role:? (.+) -> (.+)$)");
  auto advice = [](const std::string& setting) {
    if (auto m = role.search(setting)) {
      const std::string who = m->groups[2] && !m->groups[2]->empty() ? *m->groups[2] : *m->groups[1];
      return "role|" + who + "|" + *m->groups[3] + "|" + *m->groups[4] + "|" + *m->groups[5];
    }
    return setting;
  };
  const std::string now = advice(text_of(jget(change, "fm_setting")));
  const std::string today = game_date.substr(0, 10);
  if (!trials.is_array()) return nullptr;
  // From the end, because later trials are stored behind earlier ones; the first match found is
  // thus the most recent.
  for (auto it = trials.rbegin(); it != trials.rend(); ++it) {
    const Json& t = *it;
    const std::string day = text_of(jget(t, "game_date")).substr(0, 10);
    // Leaves out entries without a date, those of the same day or later, and those for which it is
    // not known whether the advice was played. Without the date test the trial just recorded would
    // be reported as its own predecessor.
    if (day.empty() || day >= today || !jget(t, "applied").is_boolean()) continue;
    if (advice(text_of(jget(t, "fm_setting"))) != now) continue;
    const Json& outcome = jget(t, "outcome");
    Json before{{"game_date", day},
                {"fm_setting", jget(t, "fm_setting")},
                {"applied", jget(t, "applied")},
                {"points_after", jget(outcome, "points_after")},
                {"matches", jget(outcome, "matches")}};
    // Read from the match records: in how many of the matches that have them.
    if (jfind(t, "applied_matches")) {
      before["applied_matches"] = jget(t, "applied_matches");
      before["matches_with_records"] = jget(t, "matches_with_records");
    }
    return before;
  }
  return nullptr;
}

// The first option with a key fixes the place in the list, and a stronger one takes over that
// place. With equal strength the earlier one stays, so the order in which plan_options builds them
// decides.
Json once_each(Json options) {
  Json out = Json::array();
  std::map<std::string, size_t> at;
  for (Json& o : options) {
    const std::string key = same_change(text_of(jget(o, "fm_setting")));
    const auto [it, fresh] = at.try_emplace(key, out.size());
    if (fresh) {
      out.push_back(std::move(o));
    } else if (jnum_or(o, "evidence_strength", 0) > jnum_or(out[it->second], "evidence_strength", 0)) {
      out[it->second] = std::move(o);  // the option is listed once, with its best evidence
    }
  }
  return out;
}

// Drops the options that an accepted line-up change has overtaken, as they were measured with the
// old eleven. Other levels leave all players in their slots, so their lists come back unchanged.
Json after_accepted(Json options, const Json& accepted_change) {
  if (!options.is_array() || text_of(jget(accepted_change, "level")) != "position") return options;
  auto evidence = [](const Json& o) {
    const Json& e = jget(o, "attribute_evidence");
    return e.is_array() ? e : Json::array();
  };
  auto name = [](const Json& e, const char* key) { return jget(e, key).is_string() ? e[key].get<std::string>() : std::string(); };
  std::set<std::string> out_of_slot, brought_in;
  for (const Json& e : evidence(accepted_change)) {
    out_of_slot.insert(name(e, "current_player"));
    brought_in.insert(name(e, "better_player"));
  }
  // name gives empty text for a missing field. If that stayed in the sets, any option without a
  // player in its evidence, such as a team instruction, would match and be dropped.
  out_of_slot.erase(""), brought_in.erase("");
  const std::string setting = text_of(jget(accepted_change, "fm_setting"));
  Json out = Json::array();
  for (Json& o : options) {
    bool stale = false;
    // The accepted change names both players itself, so it is spared by its setting. For the rest,
    // an option goes when it gives a new role to, or replaces, one of the two players, or when it
    // would bring in the new starter once more. Bringing the replaced player in at another slot
    // stays possible.
    if (text_of(jget(o, "fm_setting")) != setting)
      for (const Json& e : evidence(o)) {
        for (const char* key : {"player", "current_player"})
          stale = stale || out_of_slot.contains(name(e, key)) || brought_in.contains(name(e, key));
        stale = stale || brought_in.contains(name(e, "better_player"));
      }
    if (!stale) out.push_back(std::move(o));
  }
  return out;
}

// Picks one decision in one of two modes. In a slump, some change is made unless the last trial is
// too young or there is nothing to choose. Otherwise an eligible option has to answer a warning or
// a real problem, and failing that a small optional tweak is offered. The options come back in the
// order they were ranked, with a flag that tells the caller whether to log the change as a trial.
Decision decide(const PlanAreas& ctx, Json options_in, const Json& fast, const Json& results, const Json& previous,
                const Json& mentality, std::optional<double> squad_pct, const Json& role_rows) {
  const Json& cfg = ctx.cfg;
  std::vector<Json> options;
  if (options_in.is_array())
    for (Json& o : options_in) options.push_back(std::move(o));
  const bool results_ok = text_of(jget(results, "status")) == "available";
  const int64_t results_window_n =
      results_ok ? jint_or(results, "window_matches", 3)
                 : static_cast<int64_t>(lane_number(cfg, "results_lane", "window_matches", 3));
  const int64_t fast_window = jint_or(fast, "window_matches", 3);
  bool records = false;
  const std::string summary_points = points_words(jnum_or(results, "points", 0));
  const std::string summary_expected = short_number(jnum_or(results, "expected_points", 0));
  Json decision = nullptr, change = nullptr, reason = "";
  Json steps = nullptr;

  if (!ctx.slump_order.empty()) {
    const double trial_min = lane_number(cfg, "results_lane", "trial_min_matches", 2);
    const double weak = lane_number(cfg, "results_lane", "weak_evidence", 0.03);
    const Json costs = lane_value(cfg, "results_lane", "change_cost", Json::object());
    for (Json& o : options) {
      double cost = 0;
      if (const Json* c = jfind(costs, text_of(o["level"])); c && unwrap_value(*c).is_number())
        cost = unwrap_value(*c).get<double>();
      // Larger changes have to earn their upheaval: a strength of 0.179 with a cost of 0.05 for
      // its level ranks as 0.129. A level without a configured cost pays nothing. The plain
      // strength is kept beside it, and the test for weak evidence below uses that one.
      o["evidence_after_change_cost"] = r3(o["evidence_strength"].get<double>() - cost);
    }
    // Eligible options first, then the worst area, and only within an area the evidence after
    // cost. A modest option for the worst area thus beats a strong one for the next. Priority of
    // the level and the text settle what is still equal.
    std::stable_sort(options.begin(), options.end(), [&](const Json& a, const Json& b) {
      const bool ea = a["eligible_for_decision"].get<bool>(), eb = b["eligible_for_decision"].get<bool>();
      if (ea != eb) return ea;
      const size_t pa = slump_place(a["area"], ctx.slump_order), pb = slump_place(b["area"], ctx.slump_order);
      if (pa != pb) return pa < pb;
      const double sa = a["evidence_after_change_cost"].get<double>(), sb = b["evidence_after_change_cost"].get<double>();
      if (sa != sb) return sa > sb;
      if (ctx.rank(a) != ctx.rank(b)) return ctx.rank(a) < ctx.rank(b);
      return setting_before(a, b);
    });
    const std::string window_text = std::to_string(results_window_n);
    std::vector<std::string> area_words;
    for (const std::string& area : ctx.slump_order) area_words.push_back(readable::code_words(area));
    const std::string summary = summary_points + " from the last " + window_text + " league matches, expected " +
                                summary_expected + "; areas from worst: " + joined(area_words, ", ");
    const std::optional<std::string> worst = ctx.slump_order.front();
    // A trial without a match count reads as zero matches, which leads to keeping it rather than
    // to replacing it on unknown results.
    const double since = previous.is_null() ? 0 : jnum_or(previous, "matches_since", 0);
    if (!previous.is_null() && since < trial_min) {
      decision = "KEEP TRIAL";
      reason = summary + ". The previous trial (" + text_of(jget(previous, "fm_setting")) + ", " +
               text_of(jget(previous, "game_date")) + ") has had " + short_number(since) +
               " match(es); give it at least " + short_number(trial_min) + " before changing again.";
    } else {
      const Json* chosen = nullptr;
      // The list is sorted, so the first hit is the best. The setting still on trial is passed
      // over, because reaching this point means it had its matches and the slump goes on; the next
      // best takes its turn.
      for (const Json& o : options)
        if (o["eligible_for_decision"].get<bool>() &&
            (previous.is_null() || o["fm_setting"] != jget(previous, "fm_setting"))) {
          chosen = &o;
          break;
        }
      // Also reached when the trial that just failed was the sole eligible option.
      if (!chosen) {
        steps = next_steps("no squad-based option", role_rows, worst, cfg);
        decision = "NO OPTION";
        reason = summary + ". No role, position, instruction, mentality or formation option could be built from the "
                           "tactic and squad data.";
      } else {
        change = as_change(*chosen);
        change["mode"] = "trial";
        change["matches_to_watch"] = results_window_n;
        std::string figure = expectation_words(change, results, results_window_n);
        // When no expectation per match can be worked out, the rule quotes the lane's own total,
        // so the review still has a figure to judge by.
        if (figure.empty()) figure = "(" + summary_expected + " per " + window_text + ")";
        change["review_rule"] = "after " + window_text + " league matches: keep if the points reach the expectation " +
                                figure + "; otherwise revert (" + text_of(jget(*chosen, "revert_to")) +
                                ") and VANTOR tries the next option";
        change["warning_source"] = "results_lane";
        if (!previous.is_null())
          change["previous_trial_failed"] = Json{{"fm_setting", jget(previous, "fm_setting")},
                                                 {"revert", jget(previous, "revert_to")},
                                                 {"points_since", jget(previous, "points_since")},
                                                 {"matches_since", jget(previous, "matches_since")}};
        // A weak option is still tried, as a slump calls for a change, but advice beyond the squad
        // goes with it. With the limit at 0.03, a strength of 0.02 is weak. If the evidence is
        // weak and a trial has failed too, the weakness is the cause that is given.
        const bool weak_evidence = jnum_or(*chosen, "evidence_strength", 0) < weak;
        if (weak_evidence || !previous.is_null())
          steps = next_steps(weak_evidence ? "the strongest squad-based option is weak"
                                           : "the previous change did not bring the results",
                             role_rows, worst, cfg);
        decision = "CHANGE";
        reason = summary + ". Least working: " + text_of(jget(*chosen, "area")) + "; change " +
                 text_of(jget(*chosen, "level")) + ": " + text_of(jget(*chosen, "fm_setting")) + ".";
        if (!previous.is_null())
          reason = text_of(reason) + " Revert the previous trial first (" + text_of(jget(previous, "revert_to")) +
                   "): it did not bring the results.";
        records = true;
      }
    }
  } else {
    // Without a slump, real problems go before warnings whatever the evidence: an eligible option
    // of 0.05 for a problem area stands ahead of one of 0.30 for a warning. Change costs play no
    // part in this order.
    std::stable_sort(options.begin(), options.end(), [&](const Json& a, const Json& b) {
      const bool ea = a["eligible_for_decision"].get<bool>(), eb = b["eligible_for_decision"].get<bool>();
      if (ea != eb) return ea;
      const bool wa = ctx.is_warning(text_of(a["area"])), wb = ctx.is_warning(text_of(b["area"]));
      if (wa != wb) return !wa;
      const double sa = a["evidence_strength"].get<double>(), sb = b["evidence_strength"].get<double>();
      if (sa != sb) return sa > sb;
      if (ctx.rank(a) != ctx.rank(b)) return ctx.rank(a) < ctx.rank(b);
      return setting_before(a, b);
    });
    const Json* chosen = nullptr;
    for (const Json& o : options)
      if (o["eligible_for_decision"].get<bool>()) {
        chosen = &o;
        break;
      }
    // Because of the sort, a warning at the head means that no eligible option outside the
    // warnings is left. The trial is watched over the short window the warning came from, and its
    // review asks about the metrics that raised it.
    if (chosen && ctx.is_warning(text_of((*chosen)["area"]))) {
      const std::string area = text_of((*chosen)["area"]);
      std::vector<std::string> flagged;
      for (const Json& m : jget(jget(jget(fast, "areas"), area), "flagged_metrics")) flagged.push_back(text_of(jget(m, "metric")));
      const std::string metrics = joined(flagged, ", ");
      const std::string w = std::to_string(fast_window);
      change = as_change(*chosen);
      change["mode"] = "trial";
      change["matches_to_watch"] = fast_window;
      const std::string figure = expectation_words(change, results, fast_window);
      change["review_rule"] = "after " + w + " matches: keep if " + metrics +
                              " are no longer beyond the league cut in >= 2 of the " + w +
                              (figure.empty() ? std::string() : " and the points reach the expectation " + figure) +
                              "; otherwise revert to the previous setting";
      change["false_alarm_rate_per_metric"] = jget(fast, "false_alarm_rate_per_metric");
      const Json& source = jget(jget(jget(fast, "areas"), area), "warning_source");
      change["warning_source"] = source.is_null() ? Json("recorded_short_window") : source;
      decision = "CHANGE";
      reason = area + " shows an early warning in the last " + w + " matches (" + metrics +
               ") and the squad attributes explain it; small reversible trial: " + text_of((*chosen)["fm_setting"]) + ".";
      records = true;
    } else if (ctx.problem_names.empty() || !chosen) {
      std::string base;
      if (ctx.problem_names.empty() && !results_ok)
        base = "No league matches yet: this is a starting suggestion from player attributes only.";
      else if (ctx.problem_names.empty() && jbool_or(results, "slump", false))
        base = summary_points + " from the last " + std::to_string(results_window_n) +
               " league matches, expected " + summary_expected +
               "; no area works worst in the recorded matches, so the call names none.";
      else if (ctx.problem_names.empty())
        base = "Results are on track: no REAL_PROBLEM area and no early warning.";
      else
        base = joined(ctx.problem_names, ", ") + " is a REAL_PROBLEM, but no option in the squad explains it.";
      if (!ctx.problem_names.empty())
        steps = next_steps("a real problem with no squad-based explanation", role_rows, ctx.problem_names.front(), cfg);
      const double since = previous.is_null() ? 0 : jnum_or(previous, "matches_since", 0);
      // A change made recently is left alone here as well, so a tweak does not blur what the
      // earlier one brought.
      if (!previous.is_null() && since < 2) {
        decision = "KEEP TRIAL";
        reason = base + " The previous change (" + text_of(jget(previous, "fm_setting")) + ") has had " +
                 short_number(since) + " match(es); give it at least 2.";
      } else {
        // The tweak: the strongest role, position or instruction option, else one mentality step up.
        Json tweak = nullptr;
        // Searched by hand and not taken from the head of the list, because that order puts
        // eligible options first and a tweak does not ask for eligibility. The strongest evidence
        // wins, then the level's rank, then the text. Mentality and formation options are left out
        // as too large for a tweak.
        const Json* best = nullptr;
        for (const Json& o : options) {
          const std::string level = text_of(o["level"]);
          if (level != "role" && level != "position" && level != "team instruction") continue;
          if (!best) {
            best = &o;
            continue;
          }
          const double so = o["evidence_strength"].get<double>(), sb = (*best)["evidence_strength"].get<double>();
          if (so > sb || (so == sb && (ctx.rank(o) < ctx.rank(*best) ||
                                       (ctx.rank(o) == ctx.rank(*best) && setting_before(o, *best)))))
            best = &o;
        }
        if (best) {
          tweak = as_change(*best);
        } else if (mentality.is_number_integer() && mentality.get<int64_t>() >= 1 && mentality.get<int64_t>() <= 5 &&
                   squad_pct && *squad_pct >= lane_number(cfg, "tweak", "mentality_up_min_squad_percentile", 50)) {
          const int64_t code = mentality.get<int64_t>();
          tweak = Json{{"level", "mentality"},
                       {"area", "attack"},
                       {"evidence_strength", 0.01},
                       {"fm_setting", "Mentality: " + mentality_label(code) + " -> " + mentality_label(code + 1)},
                       {"evidence", Json::array({Json{{"rule", "VT_ENGINE_RULES T2 (Attacking beat Positive in FM26 tests)"},
                                                      {"squad_percentile", *squad_pct}}})},
                       {"expected_effect", Json::array({"npxg_per_match up"})},
                       {"revert_to", "Mentality: " + mentality_label(code)},
                       {"from", code},
                       {"to", code + 1}};
        }
        if (tweak.is_null()) {
          decision = "NO CHANGE";
          reason = base + " No small tweak is supported by the squad.";
        } else {
          // Marked as optional, yet logged like a trial, so the next analysis can tell whether it
          // was played and what followed.
          tweak["mode"] = "tweak";
          tweak["optional"] = true;
          tweak["matches_to_watch"] = results_window_n;
          const std::string figure = expectation_words(tweak, results, results_window_n);
          tweak["review_rule"] = "optional small tweak; keep it if the next " + std::to_string(results_window_n) +
                                 " league matches meet the expectation" + (figure.empty() ? "" : " " + figure) +
                                 ", otherwise revert (" + text_of(jget(tweak, "revert_to")) + ")";
          change = tweak;
          decision = "SMALL TWEAK";
          reason = base + " Optional small tweak in line with the FM meta and the squad: " +
                   text_of(tweak["fm_setting"]) + ".";
          records = true;
        }
      }
    } else {
      // What remains is a real problem with an eligible option that does not belong to a warning.
      decision = "CHANGE";
      change = as_change(*chosen);
      // A trial like any other call: judged over the results lane's window, against that window's
      // expectation, and kept in the trial log.
      change["mode"] = "trial";
      change["matches_to_watch"] = results_window_n;
      const int64_t watch = results_window_n;
      const std::string figure = expectation_words(change, results, watch);
      change["review_rule"] = "after " + std::to_string(watch) + " league matches: keep if the points reach the expectation" +
                              (figure.empty() ? std::string() : " " + figure) + "; otherwise revert (" +
                              text_of(jget(change, "revert_to")) + ")";
      // The season's reading, said as such: the last matches may read every area clear.
      reason = "Over the season, " + text_of((*chosen)["area"]) + " is a REAL_PROBLEM; strongest attribute evidence: " +
               text_of((*chosen)["level"]) + " (" + evidence_words(*chosen) + ").";
      records = true;
    }
  }

  Decision out;
  out.options = Json::array();
  // The pointers to the chosen option led into this vector, and change holds its own copy, so the
  // options can be moved out now that the texts are built.
  for (Json& o : options) out.options.push_back(std::move(o));
  out.decision = decision;
  out.change = change;
  out.reason = reason;
  out.next_steps = steps;
  out.records_trial = records;
  return out;
}

// Lays the call over the template plan. The template's changes and ideas are not lost but become
// template_ideas, while the call's single change takes their place. The given plan is copied and
// stays as it was.
Json apply_to_change_plan(const Json& change_plan, const Json& plan) {
  const Json* decision = jfind(plan, "decision");
  if (jget(plan, "status") == "unavailable" || !decision) return change_plan;
  Json out = change_plan;
  Json ideas = Json::array();
  // Read from the original plan before the copy's changes are replaced, firm changes first and
  // ideas behind them.
  for (const char* key : {"changes", "ideas_to_test"})
    if (const Json& list = jget(change_plan, key); list.is_array())
      for (const Json& c : list) ideas.push_back(c);
  const Json& change = jget(plan, "change");
  out["decision"] = *decision;
  out["reason"] = jget(plan, "reason");
  out["changes"] = change.is_null() ? Json::array() : Json::array({change});
  // No change means nothing to watch, so the count is 0 and the list of changes is empty, whatever
  // the template had proposed.
  out["matches_to_watch"] = change.is_null() ? Json(0) : jget(change, "matches_to_watch");
  out["template_ideas"] = ideas;
  out["basis"] = "vantor plan (statistics + attributes)";
  out.erase("ideas_to_test");
  return out;
}

}  // namespace fmk::diagnosis
