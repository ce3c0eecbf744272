/*
 * Builds the JSON behind the tactic board, the squad depth table and the opponent page from the
 * records of one data folder, which it only reads. build() takes the current tactic, orders and
 * places its slots, finds a player for each and attaches the reading of one lens: _vt() for role
 * execution, _ol() for squad depth or _ky() for recruitment. opponent_view() calls build() for the
 * out-of-possession phase and sets those slots against the opponent's shape, while depth_rows()
 * works from the squad report alone. Records come as shared pointers, so references and pointers
 * into them hold only while those pointers live. Lists are read through list_of(), which turns a
 * missing list into an empty one, so absent data thins the result instead of stopping it.
 */
#include "fm_kestry/ui/board.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/diagnosis/vantor_plan_history.hpp"
#include "fm_kestry/ui/charts.hpp"
#include "fm_kestry/ui/page_data.hpp"
#include "fm_kestry/ui/page_helpers.hpp"
#include "fm_kestry/ui/plan_decision.hpp"
#include "fm_kestry/ui/record_text.hpp"

namespace fmk::ui {

namespace {

namespace fs = std::filesystem;

// `key` finds the area in the diagnosis record; `label` is what gate() puts in its result.
struct AreaLabel {
  std::string_view key, label;
};
// gate() walks this table and not the record, so the areas come out in this order, and one the
// record lacks still appears, as UNAVAILABLE.
constexpr std::array<AreaLabel, 3> AREA_LABELS{{{"attack", "Attack"}, {"defence", "Defence"}, {"ball_security", "Ball security"}}};

// `higher_is_better` says which way the percentile counts: where it is false, opponent_view()
// judges 100 minus the percentile.
struct OpponentMetric {
  std::string_view key, label;
  bool higher_is_better;
};
// Row order matters: the lists of strengths and weaknesses are sorted stably, so metrics equally
// far from the middle keep the order they have here. The size is spelled out, so a row added
// without raising it does not compile, and one removed without lowering it leaves a blank entry at
// the end.
constexpr std::array<OpponentMetric, 14> OPPONENT_METRICS{{
    {"shots_per_match", "Shots per match", true},
    {"xg_per_shot", "xG per shot", true},
    {"crosses_attempted_per_match", "Crosses attempted", true},
    {"crosses_completed_per_match", "Crosses completed", true},
    {"dribbles_per_match", "Dribbles", true},
    {"progressive_passes_per_match", "Progressive passes", true},
    {"passes_attempted_per_match", "Passes attempted", true},
    {"headers_won_per_match", "Headers won", true},
    {"pressures_attempted_per_match", "Pressures", true},
    {"tackles_attempted_per_match", "Tackles attempted", true},
    {"interceptions_per_match", "Interceptions", true},
    {"possession_won_per_match", "Possession won", true},
    {"possession_lost_per_match", "Possession lost", false},
    {"high_intensity_sprints_per_match", "High-intensity sprints", true},
}};

// A null that lives as long as the program, so that _vt() can bind a reference to it when it finds
// no player row.
const Json kNull;

std::string blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// An id or slot number as text: whole numbers without decimals, texts as they are.
std::string id_text(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    // 9e15 lies just under 2^53, so a whole double below it is exact and fits the cast. 12 and
    // 12.0 both give "12", which lets ids be compared as text whichever way a record stores them;
    // 12.5 goes on to value_text().
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return std::to_string(static_cast<int64_t>(d));
  }
  return value_text(v);
}

// Returns a reference into `obj`, or to one shared empty array when the value is missing or no
// array. Callers loop without a check, but `obj` must outlive the result. _ky() also relies on
// getting the list itself and not a copy.
const Json& list_of(const Json& obj, std::string_view key) {
  static const Json empty = Json::array();
  const Json& v = jget(obj, key);
  return v.is_array() ? v : empty;
}

// Null for anything that is not a finite number, so neither NaN nor infinity reaches the page.
// Halves go to the even neighbour: 2.5 at 0 decimals gives 2.
Json rounded(const Json& v, int decimals) {
  if (!v.is_number() || v.is_boolean()) return nullptr;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return nullptr;
  return round_half_even(d, decimals);
}

// One evidence line of a lens. `ok` decides its tick, and `src` names the kind of source, such as
// DERIVED, PROJECTION, HANDOFF or NOT AVAILABLE.
Json line(bool ok, std::string text, std::string_view src) {
  return Json{{"ok", ok}, {"text", std::move(text)}, {"src", src}};
}

// The four keys that the lenses share. _vt() adds `class` and _ol() adds `depth` to the result,
// and call_on_slot() may later rewrite `state`, `why` and `next`.
Json lens_state(std::string_view state, std::string headline, Json why, std::string next) {
  return Json{{"state", state}, {"headline", std::move(headline)}, {"why", std::move(why)}, {"next", std::move(next)}};
}

// Lets _ol() keep the worst state it has met. Whatever is neither PROBLEM nor WATCH ranks 0,
// including UNKNOWN.
int severity_rank(std::string_view state) { return state == "PROBLEM" ? 2 : state == "WATCH" ? 1 : 0; }

// A severity that is missing or not listed here gives GOOD, so in _ol() such a risk still gets its
// line but does not raise the slot's state.
std::string_view risk_state(const Json& risk) {
  const std::string severity = jstr_or(risk, "severity", "");
  if (severity == "CRITICAL" || severity == "HIGH") return "PROBLEM";
  if (severity == "WATCH") return "WATCH";
  return "GOOD";
}

// A risk's words: its type, else what it names, underscores as blanks.
std::string risk_type(const Json& risk) {
  const Json& t = jget(risk, "type");
  // A borrowed starter's risk is his loan's end, not his parent club's contract.
  if (t == Json("E-08_CONTRACT_CLIFF"))
    for (const Json& e : jget(risk, "evidence"))
      if (e.is_object() && !jget(e, "loan_end").is_null()) return "starter's loan ends soon";
  return readable::code_words(value_text(truthy(t) ? t : jget(risk, "what")));
}

// Compares the risk's `slot` with the position text of a depth row, not with its slot number. Both
// sides go through text, so a number and its written form meet. The pointers lead into
// `squad_report`, which must outlive them.
std::vector<const Json*> risks_at(const Json& squad_report, const std::string& position) {
  std::vector<const Json*> out;
  for (const Json& r : list_of(squad_report, "risks"))
    if (r.is_object() && jfind(r, "slot") && id_text(r["slot"]) == position) out.push_back(&r);
  return out;
}

// The first row with this number, or null. A row without a slot number matches nothing, and the
// pointer leads into `rows`.
const Json* row_with_slot_number(const Json& rows, int64_t slot_number) {
  if (!rows.is_array()) return nullptr;
  for (const Json& r : rows)
    if (r.is_object() && jint(r, "slot_number") == slot_number) return &r;
  return nullptr;
}

// A depth option's suitability; the squad report names it `position_suitability`.
Json suitability(const Json& option) {
  const Json& s = jget(option, "suitability");
  return s.is_null() ? jget(option, "position_suitability") : s;
}

// The keys are tried in the order given and the first one found decides. The lists of renewals and
// of successions name their months differently, hence the choice of keys by the caller.
Json months_of(const Json& record, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (const Json* v = jfind(record, k)) return *v;
  return nullptr;
}

// A team entry without the field counts as slot zero, so that _slot_players() does not drop it.
// Otherwise only the number 0 and the texts "0" and "0.0" pass.
bool team_slot_zero(const Json* v) {
  if (!v) return true;
  if (v->is_number() && !v->is_boolean()) return v->get<double>() == 0;
  if (v->is_string()) return *v == "0" || *v == "0.0";
  return false;
}

// A code the table does not know lands in the middle of the pitch, at 50, 50. A slot without a
// usable code, which place() groups under "?", relies on this fallback.
std::pair<double, double> base_point(std::string_view code) {
  for (const auto& p : POSITION_XY)
    if (p.code == code) return {p.x, p.y};
  return {50, 50};
}

// parse_shape() keeps only codes that pass here, so an opponent's node is not drawn at the
// fallback point of base_point().
bool is_shape_code(std::string_view code) {
  return std::any_of(POSITION_XY.begin(), POSITION_XY.end(), [&](const BasePoint& p) { return p.code == code; });
}

// Ids are compared as text, so 7, 7.0 and "7" name the same player. Null when none matches.
const Json* find_player(const Json& role_execution, const Json& player_id) {
  const std::string want = id_text(player_id);
  for (const Json& p : list_of(role_execution, "players"))
    if (p.is_object() && jfind(p, "player_id") && id_text(p["player_id"]) == want) return &p;
  return nullptr;
}

}  // namespace

// Sideways offsets for `n` players on one code, centred on zero. Two and three have fixed widths;
// from four on the step is 12, so 4 gives -18, -6, 6, 18. Zero is treated like one and also yields
// a single offset.
std::vector<double> spread(size_t n) {
  if (n <= 1) return {0};
  if (n == 2) return {-14, 14};
  if (n == 3) return {-22, 0, 22};
  std::vector<double> out;
  for (size_t i = 0; i < n; ++i) out.push_back((static_cast<double>(i) - static_cast<double>(n - 1) / 2) * 12);
  return out;
}

// The first entry with a usable code wins; entries with no text, an empty one or one starting with
// UNKNOWN are passed over. Any phase other than "oop" reads the in-possession list. No value means
// that no entry was usable.
std::optional<std::string> slot_code(const Json& slot, std::string_view phase) {
  const char* key = phase == "oop" ? "out_of_possession_position_codes" : "in_possession_position_codes";
  for (const Json& e : list_of(slot, key)) {
    const Json* code = jfind(e, "code");
    if (!code || !code->is_string()) continue;
    const std::string& text = code->get_ref<const std::string&>();
    if (!text.empty() && !text.starts_with("UNKNOWN")) return text;
  }
  return std::nullopt;
}

// Hands back copies of role and duty, which is what lets build() put an accepted role over the
// saved one without touching the shared record.
std::pair<Json, Json> slot_role(const Json& slot, std::string_view phase) {
  const Json& selected = jget(slot, phase == "oop" ? "oop_selected_role" : "ip_selected_role");
  return {jget(selected, "role_en"), jget(selected, "duty")};
}

std::vector<std::string> slot_instructions(const Json& slot, std::string_view phase) {
  std::vector<std::string> out;
  const Json& block = jget(slot, phase == "oop" ? "oop_player_instructions" : "ip_player_instructions");
  for (const Json& e : list_of(block, "instructions")) {
    if (!e.is_object()) {
      out.push_back(value_text(e));
      continue;
    }
    const Json& label = jget(e, "label");
    // The label is preferred; an instruction without one is still listed, under its key.
    out.push_back(value_text(truthy(label) ? label : jget(e, "key")));
  }
  return out;
}

// Slots with the same code are spread around that code's base point, and only x changes. Numbers
// are sorted upwards and offsets downwards, so the lowest number gets the largest x: slots 3 and 4
// on a code at x 50 go to 64 and 36. The x is held within 6 to 94, so a base of 88 plus 14 ends at
// 94. Slots without a number get no point.
std::map<int64_t, std::pair<double, double>> place(const Json& slots, std::string_view phase) {
  std::map<std::string, std::vector<int64_t>> groups;
  if (slots.is_array())
    for (const Json& s : slots)
      if (auto n = jint(s, "slot_number")) groups[slot_code(s, phase).value_or("?")].push_back(*n);
  std::map<int64_t, std::pair<double, double>> out;
  for (auto& [code, numbers] : groups) {
    const auto [bx, by] = base_point(code);
    std::vector<double> offsets = spread(numbers.size());
    std::sort(numbers.begin(), numbers.end());
    std::sort(offsets.begin(), offsets.end(), std::greater<>());
    for (size_t i = 0; i < numbers.size(); ++i) out[numbers[i]] = {std::clamp(bx + offsets[i], 6.0, 94.0), by};
  }
  return out;
}

// Who stands in each slot, from one of two sources that are not mixed: the starters stored for the
// managed team or, when no stored team matches, the season's usual starters. `source` and `basis`
// tell the page which one it was.
std::map<int64_t, Json> _slot_players(const Json& selections, const Json& role_execution, const Json& managed_team_id) {
  std::map<int64_t, Json> out;
  for (const Json& team : list_of(selections, "teams")) {
    if (!team.is_object() || !team_slot_zero(jfind(team, "team_slot"))) continue;
    // Without a managed team id this test is skipped, and the first team entry in slot zero is
    // taken.
    if (!managed_team_id.is_null() && id_text(jget(team, "team_id")) != id_text(managed_team_id)) continue;
    for (const Json& s : list_of(team, "starters")) {
      const auto slot = jint(s, "slot");
      // A starter lacking a slot or an id is left out, and the fallback below does not fill his
      // slot, because the stored team has already decided.
      if (!slot || !jfind(s, "player_id")) continue;
      out[*slot] = Json{{"name", jget(s, "player_name")},
                        {"player_id", s["player_id"]},
                        {"source", "SAVE"},
                        {"basis", "stored selection"}};
    }
    return out;  // a stored team decides, even without starters
  }
  std::vector<const Json*> players;
  for (const Json& p : list_of(role_execution, "players"))
    if (p.is_object()) players.push_back(&p);
  // Most starts first, ties in record order. The loop below gives a slot to the first player who
  // claims it: of two whose usual slot is 5, with 20 and 12 starts, the one with 20 gets it. The
  // other is not moved elsewhere, so a slot can stay without a player.
  std::stable_sort(players.begin(), players.end(),
                   [](const Json* a, const Json* b) { return jnum_or(*a, "starts", 0) > jnum_or(*b, "starts", 0); });
  for (const Json* p : players) {
    const auto slot = jint(*p, "modal_slot");
    if (!slot || out.count(*slot)) continue;
    out[*slot] = Json{{"name", jget(*p, "player")},
                      {"player_id", jget(*p, "player_id")},
                      {"source", "DERIVED"},
                      {"basis", "most frequent starter in this slot"}};
  }
  return out;
}

// For a label that ends in a bracket, the text inside it: "Meneur (Playmaker)" gives "Playmaker".
// Other texts come back whole, an empty one as null, and a value that is no text unchanged.
Json _english(const Json& label) {
  if (!label.is_string()) return label.is_null() ? Json(nullptr) : label;
  const std::string& text = label.get_ref<const std::string&>();
  if (text.empty()) return nullptr;
  const size_t open = text.rfind('('), close = text.rfind(')');
  if (text.back() == ')' && open != std::string::npos && open < close) return text.substr(open + 1, close - open - 1);
  return text;
}

// Judges the player by the first role listed for the phase; later roles in the list are not looked
// at. A null `player_id`, a player without a row and an empty role list all end in the same
// UNKNOWN reading.
Json _vt(const Json* player_id, const Json& role_execution, std::string_view phase) {
  const Json* row = player_id ? find_player(role_execution, *player_id) : nullptr;
  const Json& roles = row ? jget(jget(jget(*row, "phases"), phase), "roles") : kNull;
  if (!roles.is_array() || roles.empty()) {
    Json s = lens_state("UNKNOWN", "No role execution read for this player in this phase",
                        Json::array({line(false, "Player not in the season role execution (too few starts or no stats)",
                                          "NOT AVAILABLE")}),
                        "No change from this view.");
    // Set to null instead of left out, so that `class` is present in every reading of this lens;
    // build() does the same for a slot without a player.
    s["class"] = nullptr;
    return s;
  }
  const Json& first = roles.front();
  const std::string cls = jstr_or(first, "class", "");
  // A class not named below, or none at all, stays UNKNOWN and gets the advice to wait for more
  // matches.
  std::string_view state = "UNKNOWN";
  if (cls == "WORKING") state = "GOOD";
  else if (cls == "MONITOR") state = "WATCH";
  else if (cls == "PLAYER_EXECUTION_ISSUE" || cls == "PERSONNEL_SUITABILITY_ISSUE") state = "PROBLEM";
  Json why = Json::array();
  if (auto p = jnum(first, "output_percentile"))
    // A tick only for outputs at or above the league's middle.
    why.push_back(line(*p >= 50,
                       "Role outputs at the " + readable::percentile(*p) + " league percentile among " +
                           id_text(jget(first, "peers")) + " peers",
                       "DERIVED"));
  if (auto s = jnum(first, "attribute_score"))
    why.push_back(line(true, "Role attribute score " + format_fixed(*s, 1), "DERIVED"));
  std::vector<std::string> weakest;
  // Each output as people write it ("xG /90", not "xg /90").
  for (const Json& w : list_of(first, "weakest_outputs")) {
    std::string key = value_text(w);
    // "_per90" has six characters, and asking for more than six keeps a key that is nothing but
    // the suffix from being cut to nothing. "xg_per90" loses the suffix here and gets " /90" back
    // after its words are written out.
    const bool per90 = key.size() > 6 && key.ends_with("_per90");
    if (per90) key.resize(key.size() - 6);
    weakest.push_back(readable::code_words(key) + (per90 ? " /90" : ""));
  }
  if (!weakest.empty()) why.push_back(line(false, "Weakest outputs: " + join(weakest, ", "), "DERIVED"));
  // Reached when the role has neither a percentile, nor an attribute score, nor weak outputs, so
  // that `why` always holds at least one line.
  if (why.empty()) why.push_back(line(false, "No evidence lines", "NOT AVAILABLE"));
  const Json& reason = jget(first, "reason");
  std::string next = state == "GOOD"    ? "No change."
                     : state == "WATCH" ? "Monitor; review after more matches."
                     : state == "PROBLEM" ? "See VANTOR role execution for the cause."
                                          : "Wait for more matches.";
  // The recorded reason is the headline; without one the bare class stands in for it.
  Json s = lens_state(state, truthy(reason) ? value_text(reason) : cls, std::move(why), std::move(next));
  s["class"] = cls.empty() ? Json(nullptr) : Json(cls);
  return s;
}

namespace {

// The coach's call that changes this slot says so on it: the slot's reading cannot read "no change" under
// a call to change it, nor on the slot of the player the change moves. Accepted once the decision log
// holds it, before the next analysis too.
void call_on_slot(Json& lens, const Json& call, int64_t slot_number, const Json& slot_player, bool accepted_now) {
  // Changes `lens` in place and has several ways out that leave it as it was: no change in the
  // call, a call marked unavailable, a slot the change does not concern, or no leading "big" line
  // to show.
  const Json& change = jget(call, "change");
  if (!change.is_object() || jget(call, "status") == Json("unavailable")) return;
  const Json check = vantor_plan::trial_check(change);
  const std::string kind = jstr_or(check, "kind", "");
  // `here` is the slot the change names. The -1 stands for a check that names no slot.
  const bool here = (kind == "player_in_slot" || kind == "role_in_slot") && jint_or(check, "slot", -1) == slot_number;
  // `moved` finds the slot the player stands in now, by name, since the change will take him out
  // of it. It applies to player changes only; a role change concerns just its own slot.
  const bool moved = kind == "player_in_slot" && slot_player.is_string() && jget(check, "player") == slot_player;
  if (!here && !moved) return;
  const auto lines = change_lines(change, jget(call, "results_lane"));
  if (lines.empty() || lines.front().first != "big") return;
  // Either source is enough: the decision log, which knows of an acceptance before the next
  // analysis, or the flag stored with the change.
  const bool accepted = accepted_now || jget(change, "accepted") == Json(true);
  // Only lifts a calm or unknown reading to WATCH. A PROBLEM stays a PROBLEM.
  if (lens["state"] == "GOOD" || lens["state"] == "UNKNOWN") lens["state"] = "WATCH";
  if (!lens["why"].is_array()) lens["why"] = Json::array();
  // Put in front of the lens's own evidence, and without a tick. The check above makes sure that
  // there is an array to insert into.
  lens["why"].insert(lens["why"].begin(), line(false, "Coach's call: " + lines.front().second, "DERIVED"));
  lens["next"] = (accepted ? "Accepted: " : "Coach's call: ") + lines.front().second + ".";
}

}  // namespace

// Reads the slot's depth row, lists its first three options and takes the worst state among the
// position's risks. `roster` may be null, in which case the options carry no availability.
Json _ol(int64_t slot_number, const std::string& code, const Json& squad_report, std::string_view phase,
         const availability::Roster* roster) {
  const Json* row = row_with_slot_number(jget(squad_report, "depth_chart"), slot_number);
  if (!row) {
    Json s = lens_state("UNKNOWN", "No ORREL depth for this slot",
                        Json::array({line(false, "squad_report.json has no depth row for this slot", "NOT AVAILABLE")}),
                        "Run the pipeline.");
    s["depth"] = Json::array();
    return s;
  }
  // The score shown follows the phase, but the order of the options does not: they keep the order
  // of the report in both phases.
  const std::string score_key = phase == "oop" ? "role_score_oop" : "role_score_ip";
  Json depth = Json::array();
  const Json& options = list_of(*row, "options");
  for (size_t i = 0; i < options.size() && i < 3; ++i) {
    depth.push_back(Json{{"rank", std::to_string(i + 1)},
                         {"name", jget(options[i], "name")},
                         {"fit", rounded(jget(options[i], score_key), 1)},
                         // The squad's depth order: best first by slot fit, not by the role score shown beside it.
                         {"slot_fit", rounded(jget(options[i], "slot_score_100"), 0)},
                         {"suitability", suitability(options[i])}});
    const Json& name = jget(options[i], "name");
    // Skips only the availability below, as the option is already in `depth`. A step added after
    // this line would be skipped too for an option without a name.
    if (!roster || !name.is_string()) continue;
    const std::string pid = id_text(jget(options[i], "player_id"));
    // `status` and `out` are set only when the roster has something to say, so a missing key means
    // no remark on the player.
    if (const std::string note = roster->note(pid, name.get<std::string>()); !note.empty()) {
      depth.back()["status"] = note;
      depth.back()["out"] = !roster->available(pid, name.get<std::string>());
    }
  }
  const Json& pos = jget(*row, "position");
  // Risks are filed under the row's own position. The code drawn on the board serves only when the
  // row has none, since it changes with the phase.
  const std::string position = truthy(pos) ? id_text(pos) : code;
  std::string_view state = "GOOD";
  Json why = Json::array();
  for (const Json* risk : risks_at(squad_report, position)) {
    const std::string_view raised = risk_state(*risk);
    // The state only ever rises, so the order of the risks does not matter: a WATCH after a
    // PROBLEM leaves PROBLEM standing.
    if (severity_rank(raised) > severity_rank(state)) state = raised;
    const Json& reason = jget(*risk, "reason");
    why.push_back(line(true, risk_type(*risk) + ": " + value_text(truthy(reason) ? reason : jget(*risk, "why")), "DERIVED"));
  }
  // Fewer than two options means at least WATCH, even when no risk was raised; a PROBLEM found
  // above is kept.
  if (options.size() < 2) {
    if (severity_rank(state) < 1) state = "WATCH";
    why.push_back(line(true, "Only one depth option for this slot", "DERIVED"));
  }
  // Names at most two successors and leaves the state alone: a slot without a successor can still
  // read as covered here.
  if (const Json* succ = row_with_slot_number(jget(squad_report, "succession"), slot_number)) {
    std::vector<std::string> names;
    for (const Json& s : list_of(*succ, "successors"))
      if (names.size() < 2)
        names.push_back(value_text(jget(s, "name")) + (jget(s, "if_renewed") == Json(true) ? " (if renewed)" : ""));
    why.push_back(line(true,
                       "Succession for " + value_text(jget(*succ, "incumbent")) + ": " +
                           (names.empty() ? std::string("no internal successor") : join(names, ", ")),
                       "PROJECTION"));
  }
  if (why.empty()) why.push_back(line(false, "No squad risk fired for this slot", "DERIVED"));
  const std::string headline = state == "GOOD" ? "Covered" : state == "WATCH" ? "Watch: depth or risk signal" : "Gap: a critical squad risk";
  Json s = lens_state(state, headline, std::move(why), state == "GOOD" ? "Nothing to do." : "Review in ORREL depth and succession.");
  s["depth"] = std::move(depth);
  return s;
}

// Looks for a recruitment brief at this position, in `requests` first and then in `items`,
// ignoring case. The first hit supplies the headline and the reason. An empty `ip_code` skips the
// search and gives NONE.
Json _ky(const std::string& ip_code, const Json& ip_role, const Json& search_requests) {
  const Json* match = nullptr;
  if (!ip_code.empty())
    for (const char* list : {"requests", "items"}) {
      for (const Json& b : list_of(search_requests, list)) {
        if (!b.is_object()) continue;
        const Json& p = jget(b, "position");
        // A brief may name its place as `position` or as `slot`; the second counts only when the
        // first is empty.
        const Json& where = truthy(p) ? p : jget(b, "slot");
        if (where.is_null() || to_upper(value_text(where)) != to_upper(ip_code)) continue;
        match = &b;
        break;
      }
      // The inner break leaves only the inner loop. Without this one a hit in `items` would
      // replace the one from `requests`.
      if (match) break;
    }
  if (!match)
    return lens_state("NONE", "No recruitment need from ORREL",
                      Json::array({line(false, "No open ORREL brief for this position", "HANDOFF")}),
                      "A search is still possible from the button.");
  const Json& p = jget(*match, "position");
  const std::string position = truthy(p) ? value_text(p) : ip_code;
  const Json& r = jget(*match, "role");
  // The brief's own role comes first, then the role of the slot on the board, then none.
  const std::string role = truthy(r) ? value_text(r) : truthy(ip_role) ? value_text(ip_role) : "";
  // The position by its name, and the role where it says more than the name.
  const std::string where = _position_label(Json(position));
  std::string headline = "ORREL brief: " + where;
  if (!role.empty() && role != where) headline += " · " + role;
  // The coverage handoff writes its reason as a list of sentences.
  const Json& reason = jget(*match, "reason");
  std::string why_text = "Brief from ORREL (search_requests.json)";
  // Three cases: a list joined into one text, a plain text, or neither, where the default sentence
  // set above stays.
  if (reason.is_array()) {
    std::vector<std::string> parts;
    for (const Json& x : reason) parts.push_back(value_text(x));
    if (!parts.empty()) why_text = join(parts, " ");
  } else if (truthy(reason)) {
    why_text = value_text(reason);
  }
  Json why = Json::array({line(true, why_text, "HANDOFF")});
  // Every need of ORREL's one list at this position, where it stands there and under the name every
  // page gives it.
  for (const char* list : {"requests", "items"}) {
    const Json& needs = list_of(search_requests, list);
    // Compares addresses, not contents, to learn which of the two lists `match` came from, so that
    // position and total refer to that list. It works because list_of() returns the same stored
    // array both times.
    if (std::none_of(needs.begin(), needs.end(), [&](const Json& n) { return &n == match; })) continue;
    // Numbers count through the whole list and not just this position: a need in third place of
    // five reads "ORREL need 3 of 5". The matched brief is among them, as it passes the same test.
    for (size_t i = 0; i < needs.size(); ++i) {
      const Json& p = jget(needs[i], "position");
      const Json& where = truthy(p) ? p : jget(needs[i], "slot");
      if (where.is_null() || to_upper(value_text(where)) != to_upper(ip_code)) continue;
      why.push_back(line(true, "ORREL need " + std::to_string(i + 1) + " of " + std::to_string(needs.size()) + ": " +
                                   squad::need_name(needs[i]),
                         "HANDOFF"));
    }
    break;
  }
  return lens_state("BRIEF", headline, std::move(why), "Open the player search for this position.");
}

// Condenses the diagnosis record for the board: one pair of label and state per area, and the
// unreliable signals of all areas in a single list, each carrying the label of its area.
Json gate(const Json& diagnosis) {
  Json areas = Json::array(), signals = Json::array();
  const Json& recorded = jget(diagnosis, "areas");
  for (const auto& a : AREA_LABELS) {
    const Json& area = jget(recorded, a.key);
    const Json& state = jget(area, "state");
    areas.push_back(Json::array({a.label, area.is_object() && truthy(state) ? value_text(state) : "UNAVAILABLE"}));
    for (const Json& s : list_of(area, "unreliable_signals")) {
      std::string metric = value_text(jget(s, "metric"));
      // The suffix has ten characters: "shots_per_match" becomes "shots", and blanks() then turns
      // the remaining underscores into spaces.
      if (metric.ends_with("_per_match")) metric.resize(metric.size() - 10);
      // The figure compared with the threshold (below is worse), not the raw gap, whose sign depends on the metric.
      signals.push_back(Json{{"area", a.label}, {"metric", blanks(metric)}, {"gap", jget(s, "adverse_gap").is_number() ? jget(s, "adverse_gap") : jget(s, "gap")}, {"threshold", jget(s, "threshold")}});
    }
  }
  const Json& verdict = jget(diagnosis, "verdict");
  return Json{{"areas", std::move(areas)},
              {"unreliable_signals", std::move(signals)},
              {"basis", jget(jget(jget(diagnosis, "calibration"), "expectation_basis"), "source")},
              {"verdict", truthy(verdict) ? blanks(value_text(verdict)) : "UNAVAILABLE"},
              {"status", jget(diagnosis, "verdict_status")},
              {"matches", jget(diagnosis, "match_count")}};
}

// Returns either the full board or, without a tactic or slots, a short object with `status`
// unavailable and a reason. That short form has no `slots`, so a caller has to read them in a way
// that allows for their absence, as opponent_view() does through list_of().
Json build(const fs::path& data_dir, std::string_view lens, std::string_view phase, std::optional<int64_t> selected) {
  // An unknown lens or phase falls back to "vt" or "ip" instead of failing, and the result names
  // the one actually used.
  if (std::find(LENSES.begin(), LENSES.end(), lens) == LENSES.end()) lens = "vt";
  if (std::find(PHASES.begin(), PHASES.end(), phase) == PHASES.end()) phase = "ip";
  const auto tactics_doc = records::shared_record(data_dir / "tactics.json");
  const Json& tactics = list_of(*tactics_doc, "tactics");
  const auto [tactic, choice] = diagnosis::current_tactic(data_dir, &tactics);
  auto unavailable = [&](std::string reason) {
    return Json{{"status", "unavailable"}, {"reason", std::move(reason)}, {"lens", lens}, {"phase", phase}};
  };
  if (tactic.is_null()) {
    const Json& reason = jget(choice, "reason");
    return unavailable(truthy(reason) ? value_text(reason) : "no saved first-team tactic");
  }
  // Slots without a number are dropped here. The sort, the default choice and the main loop all
  // dereference jint() without a check and depend on this.
  std::vector<Json> slots;
  for (const Json& s : list_of(tactic, "slots"))
    if (s.is_object() && jint(s, "slot_number")) slots.push_back(s);
  if (slots.empty()) return unavailable("the current tactic has no slots");
  // Fixes the order of the output and makes the front slot the lowest number, which is the default
  // choice further down.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Json& a, const Json& b) { return *jint(a, "slot_number") < *jint(b, "slot_number"); });

  // Shared masked copies, parsed once per file version. Each lens reads only its own file; the squad report
  // is the largest of them.
  static const Json no_record = Json::object();
  const auto context_doc = records::shared_record(data_dir / "save_context.json");
  const auto role_execution_doc = records::shared_record(data_dir / "role_execution.json");
  const auto squad_report_doc = lens == "ol" ? records::shared_record(data_dir / "squad_report.json") : nullptr;
  const auto search_requests_doc = lens == "ky" ? records::shared_record(data_dir / "search_requests.json") : nullptr;
  const auto selections_doc = records::shared_record(data_dir / "selections.json");
  const auto diagnosis_doc = records::shared_record(data_dir / "diagnosis.json");
  // These references lead into the records held by the shared pointers above, which therefore have
  // to stay in scope until the result is built.
  const Json& context = *context_doc;
  const Json& role_execution = *role_execution_doc;
  const Json& squad_report = squad_report_doc ? *squad_report_doc : no_record;
  const Json& search_requests = search_requests_doc ? *search_requests_doc : no_record;
  const Json& selections = *selections_doc;
  const Json& diagnosis = *diagnosis_doc;

  // place() gets the filtered slots and not the tactic's raw list, so that it knows exactly the
  // numbers the loop below asks for.
  const Json slot_list(slots);
  const auto points = place(slot_list, phase);
  const auto players = _slot_players(selections, role_execution, jget(context, "managed_team_id"));
  const availability::Roster roster = availability::Roster::read(data_dir);
  const auto call_doc = records::shared_record(data_dir / "vantor_plan.json");
  // The decision log matters only to call_on_slot(), which runs for this lens alone.
  const bool accepted = lens == "vt" && change_accepted(data_dir);
  // A requested slot counts only if the tactic has it; otherwise the lowest numbered slot stays
  // chosen.
  int64_t chosen = *jint(slots.front(), "slot_number");
  if (selected)
    for (const Json& s : slots)
      if (*jint(s, "slot_number") == *selected) chosen = *selected;

  Json board_slots = Json::array();
  for (const Json& s : slots) {
    const int64_t n = *jint(s, "slot_number");
    const auto code = slot_code(s, phase), ip_code = slot_code(s, "ip"), oop_code = slot_code(s, "oop");
    // Both roles are copies and not const, since an accepted role may replace the saved one just
    // below. That replacement then shows in `role`, in the pair for its phase and, for the
    // in-possession role, in the recruitment lens.
    auto ip_role = slot_role(s, "ip"), oop_role = slot_role(s, "oop");
    // An accepted role change is the slot's role for the next match; the duty stays the saved one.
    for (const Json& r : list_of(*call_doc, "accepted_roles"))
      if (jint(r, "slot_number") == n && jget(r, "role").is_string())
        (jget(r, "phase") == Json("oop") ? oop_role : ip_role).first = r["role"];
    const auto& [role, duty] = phase == "oop" ? oop_role : ip_role;
    const auto player = players.find(n);
    // Null when nobody was found for the slot. The player keys are then written as null, not left
    // out.
    const Json* pinfo = player != players.end() ? &player->second : nullptr;
    Json b = Json::object();
    b["slot_number"] = n;
    b["code"] = code.value_or("?");
    b["ip_code"] = ip_code ? Json(*ip_code) : Json(nullptr);
    b["oop_code"] = oop_code ? Json(*oop_code) : Json(nullptr);
    b["role"] = role;
    b["duty"] = duty;
    b["ip_role"] = Json::array({ip_role.first, ip_role.second});
    b["oop_role"] = Json::array({oop_role.first, oop_role.second});
    b["instructions"] = slot_instructions(s, phase);
    b["player"] = pinfo ? (*pinfo)["name"] : Json(nullptr);
    b["player_id"] = pinfo ? (*pinfo)["player_id"] : Json(nullptr);
    b["player_source"] = pinfo ? (*pinfo)["source"] : Json(nullptr);
    b["player_basis"] = pinfo ? (*pinfo)["basis"] : Json(nullptr);
    // The token carries what the availability module says of its player.
    const std::string pid = pinfo ? id_text(jget(*pinfo, "player_id")) : std::string();
    const std::string pname = pinfo && jget(*pinfo, "name").is_string() ? (*pinfo)["name"].get<std::string>() : std::string();
    const std::string status = pinfo ? roster.note(pid, pname) : std::string();
    b["player_status"] = status.empty() ? Json(nullptr) : Json(status);
    // The pitch's label: the loan's end without its club, the whole standing in the slot's panel.
    if (!status.empty()) b["player_status_short"] = charts::short_standing(roster.of(pid, pname));
    if (!status.empty()) b["player_out"] = !roster.available(pid, pname);  // a player lent to us still plays
    // Whom the coach's call expects in the slot when it is not the stored player: a stand-in for one who
    // misses the next match, or the player of an accepted change.
    if (pinfo) {
      // `starters` is keyed by the slot number as text.
      const Json& pick = jget(jget(*call_doc, "starters"), std::to_string(n));
      // When the pick is the stored player, neither `next_match_player` nor `next_match_why` is
      // set, so their presence alone signals a different man.
      if (pick.is_string() && pick != (*pinfo)["name"]) {
        b["next_match_player"] = pick;
        for (const Json& si : jget(*call_doc, "stand_ins"))
          if (jint(si, "slot_number") == n && jget(si, "reason").is_string()) b["next_match_why"] = si["reason"];
        // The slot an accepted change's player leaves: its filler by the shared stand-in rule, with its reason.
        if (const Json& left = jget(jget(*call_doc, "change"), "vacated");
            jint(left, "slot_number") == n && jget(left, "player") == pick && jget(left, "reason").is_string())
          b["next_match_why"] = left["reason"];
      }
    }
    // at() throws for an unknown number. It finds every one here because place() was given the
    // same slots.
    const auto xy = points.at(n);
    b["x"] = xy.first;
    b["y"] = xy.second;
    if (lens == "vt") {
      if (!pinfo) {
        b["lens"] = lens_state("UNKNOWN", "No player stored for this slot", Json::array(), "");
        b["lens"]["class"] = nullptr;
      } else {
        b["lens"] = _vt(&(*pinfo)["player_id"], role_execution, phase);
        // Has to follow _vt(), whose reading it amends. A slot without a player does not get the
        // call.
        call_on_slot(b["lens"], *call_doc, n, (*pinfo)["name"], accepted);
      }
    } else if (lens == "ol") {
      b["lens"] = _ol(n, code.value_or("?"), squad_report, phase, &roster);
    } else {
      // Takes the in-possession code and role whichever phase is shown, so the brief does not
      // change when the page switches phase.
      b["lens"] = _ky(ip_code.value_or(""), ip_role.first, search_requests);
    }
    board_slots.push_back(std::move(b));
  }
  const Json& mentality = jget(jget(tactic, "mentality"), "label");
  return Json{{"status", "available"},
              {"lens", lens},
              {"phase", phase},
              {"selected", chosen},
              {"tactic", jget(tactic, "name")},
              {"mentality", mentality},
              {"choice", choice},
              {"slots", std::move(board_slots)},
              {"gate", gate(diagnosis)},
              {"club", jget(context, "managed_club_name")},
              {"game_date", jget(context, "game_date")}};
}

// One row per entry of the depth chart, in slot order, gathering what the squad report says
// elsewhere about the same slot: risks and horizons by position, successions by slot number,
// renewals by player name.
Json depth_rows(const Json& squad_report) {
  // Several slots can share a position, so each position keeps a list, in the order of the report.
  std::map<std::string, std::vector<const Json*>> horizons;
  for (const Json& h : list_of(jget(squad_report, "horizons"), "slots"))
    if (h.is_object()) horizons[id_text(jget(h, "slot"))].push_back(&h);
  std::map<std::string, Json> renewals;
  // emplace() keeps the first entry for a name; a second player or record of the same name is
  // ignored.
  for (const Json& r : list_of(squad_report, "renewals_due"))
    if (r.is_object()) renewals.emplace(value_text(jget(r, "name")), r);

  std::vector<const Json*> rows;
  for (const Json& r : list_of(squad_report, "depth_chart"))
    if (r.is_object()) rows.push_back(&r);
  // Rows without a slot number count as 0 and come first. The order also decides which horizon a
  // row gets below.
  std::stable_sort(rows.begin(), rows.end(), [](const Json* a, const Json* b) {
    return jnum_or(*a, "slot_number", 0) < jnum_or(*b, "slot_number", 0);
  });

  // Counts how often a position has come up. The first row for a position takes its first horizon,
  // the second row the second; a third row with only two horizons gets none, and its later seasons
  // read null.
  std::map<std::string, size_t> seen;
  Json out = Json::array();
  for (const Json* row : rows) {
    const Json& pos = jget(*row, "position");
    const std::string position = truthy(pos) ? id_text(pos) : "?";
    const size_t nth = seen[position]++;
    const auto h = horizons.find(position);
    const Json* horizon = h != horizons.end() && nth < h->second.size() ? h->second[nth] : nullptr;

    Json options = Json::array();
    // The current choices are the players we have; those lent out are listed apart, with their loans.
    for (const Json& o : list_of(*row, "options")) {
      // Counts the options kept, not those read, so a player on loan elsewhere does not use up one
      // of the three places.
      if (options.size() == 3) break;
      if (jget(o, "loaned_out") == Json(true)) continue;
      // Contract months are known only for players whose renewal is due; for the others the value
      // is null.
      const auto renewal = renewals.find(value_text(jget(o, "name")));
      options.push_back(Json{{"name", jget(o, "name")},
                             {"age", jget(o, "age")},
                             {"role_score", jget(o, "role_score_ip")},
                             {"suitability", suitability(o)},
                             {"contract_months", renewal != renewals.end()
                                                     ? months_of(renewal->second, {"months_remaining", "months_left"})
                                                     : Json(nullptr)}});
      // His id where the report has one: the page names a reserve or youth player's side by it.
      if (const Json& id = jget(o, "player_id"); !id.is_null()) options.back()["player_id"] = id;
    }
    std::string_view state = "GOOD";
    Json risks = Json::array();
    for (const Json* risk : risks_at(squad_report, position)) {
      const std::string severity = jstr_or(*risk, "severity", "");
      // Any risk here gives at least WATCH, whatever its severity says, whereas risk_state()
      // leaves an unlisted severity at GOOD.
      if (severity == "CRITICAL" || severity == "HIGH") state = "PROBLEM";
      else if (state == "GOOD") state = "WATCH";
      risks.push_back(risk_type(*risk));
    }
    // Stays null when the report has no succession row for the slot, and `no_successor` is then
    // false: it is true only when a row exists and names nobody.
    Json succession = nullptr;
    bool no_successor = false;
    const auto slot_number = jint(*row, "slot_number");
    if (const Json* succ = slot_number ? row_with_slot_number(jget(squad_report, "succession"), *slot_number) : nullptr) {
      Json successors = Json::array();
      const Json& list = list_of(*succ, "successors");
      for (size_t i = 0; i < list.size() && i < 3; ++i)
        successors.push_back(Json{{"name", jget(list[i], "name")},
                                  {"age", jget(list[i], "age")},
                                  {"attribute_fit", jget(list[i], "attribute_fit")},
                                  {"loaned_out", jget(list[i], "loaned_out") == Json(true)},
                                  {"if_renewed", jget(list[i], "if_renewed") == Json(true)}});
      // The loop above added one successor per list entry from the start, so the same index fits
      // both.
      for (size_t i = 0; i < successors.size(); ++i)
        if (const Json& id = jget(list[i], "player_id"); !id.is_null()) successors[i]["player_id"] = id;
      // Read before the next statement moves `successors` away.
      no_successor = successors.empty();
      succession = Json{{"incumbent", jget(*succ, "incumbent")},
                        {"contract_months", months_of(*succ, {"contract_months", "contract_months_remaining"})},
                        {"successors", std::move(successors)}};
    }
    // The role may be stored under either name; `ip_role` is asked only when `role_ip` is null.
    const Json& ip_role = jget(*row, "role_ip");
    out.push_back(Json{{"slot_number", jget(*row, "slot_number")},
                       {"position", position},
                       {"role", _english(ip_role.is_null() ? jget(*row, "ip_role") : ip_role)},
                       {"options", std::move(options)},
                       {"state", state},
                       {"risks", std::move(risks)},
                       {"succession", std::move(succession)},
                       {"next_season", horizon ? jget(jget(*horizon, "NEXT_SEASON"), "player") : Json(nullptr)},
                       {"next_season_if_renewed", horizon && jget(jget(*horizon, "NEXT_SEASON"), "if_renewed") == Json(true)},
                       {"three_years", horizon ? jget(jget(*horizon, "THREE_YEARS"), "player") : Json(nullptr)},
                       {"three_years_if_renewed", horizon && jget(jget(*horizon, "THREE_YEARS"), "if_renewed") == Json(true)},
                       {"no_successor", no_successor}});
  }
  return out;
}

// Turns a shape written as counts and codes into one code per player: if the position table knows
// "DC", the part "2DC" gives it twice. Parts that do not fit are skipped without an error.
std::vector<std::string> parse_shape(std::string_view shape) {
  std::vector<std::string> out;
  for (const std::string& part : split(shape, "-")) {
    std::string digits;
    for (char c : part)
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    // At most two digits, which keeps stoi() within 99 and bounds the loop below.
    if (digits.empty() || digits.size() > 2) continue;
    if (digits.size() > part.size()) continue;
    // Cuts off as many characters as there are digits, so the count has to stand in front of the
    // code.
    const std::string code = part.substr(digits.size());
    // A part with an unknown code adds nobody, and those players then show up in the
    // `missing_slots` of opponent_view().
    if (!is_shape_code(code)) continue;
    const int count = std::stoi(digits);
    for (int i = 0; i < count; ++i) out.push_back(code);
  }
  return out;
}

// Uses the plan it is given, or reads match_plan.json when `plan` is null. The result joins the
// opponent's shape, our slots for the match, the opponent's strong and weak metrics and the
// suggested adjustments.
Json opponent_view(const fs::path& data_dir, const Json* plan) {
  // `read` and `shared` own whatever `plan` is made to point at below, so they are declared here
  // to last as long as the function does.
  Json read;
  std::shared_ptr<const Json> shared;
  if (!plan) {
    shared = records::shared_record(data_dir / "match_plan.json");
    if (!shared->empty()) {
      plan = shared.get();
    } else {
      // Empty: a missing or unreadable file and an empty record are told apart by reading it again.
      auto doc = _read_json(data_dir / "match_plan.json");
      if (doc && doc->is_object()) read = std::move(*doc);
      // `read` is still null if the file gave no object, and the view is then unavailable. An
      // empty object goes on and yields an available view with little in it.
      plan = read.is_null() ? nullptr : &read;
    }
  }
  if (!plan || !plan->is_object()) return Json{{"status", "unavailable"}, {"reason", "match_plan.json not found"}};
  const Json& opposition = jget(*plan, "match_plan");

  // A copy, because the second source may replace it. It must not be assigned again after this, as
  // `recent` holds pointers into it.
  Json shape_record = jget(opposition, "opponent_shape");
  if (!shape_record.is_object()) shape_record = jget(jget(*plan, "vantor"), "opponent_shape");
  std::vector<const Json*> recent;
  // The last ten matches are used when there are any, else the full list. Both branches are
  // references to stored arrays; a temporary copy would leave the collected pointers dangling once
  // the loop ends.
  const Json& last_10 = jget(shape_record, "last_10");
  for (const Json& m : (last_10.is_array() && !last_10.empty()) ? last_10 : list_of(shape_record, "matches"))
    if (truthy(jget(m, "shape"))) recent.push_back(&m);
  Json shape = jget(shape_record, "shape");
  // With no overall shape recorded, the last listed match that has one supplies it.
  if (!truthy(shape) && !recent.empty()) shape = jget(*recent.back(), "shape");

  Json their_nodes = Json::array();
  Json missing_slots = nullptr;
  if (shape.is_string()) {
    const auto codes = parse_shape(shape.get<std::string>());
    // How many of the eleven the shape leaves unplaced: ten codes give 1, and more than eleven
    // still give 0. It stays null when no code could be read, which keeps "unknown" apart from
    // "none missing".
    if (!codes.empty()) missing_slots = std::max<int64_t>(0, 11 - static_cast<int64_t>(codes.size()));
    std::vector<std::pair<std::string, size_t>> groups;  // code, count, in order of appearance
    for (const auto& c : codes) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == c; });
      if (it == groups.end()) groups.emplace_back(c, 1);
      else ++it->second;
    }
    for (const auto& [code, count] : groups) {
      // Both teams share one pitch, so the opponent is turned around in x and y and squeezed into
      // half the height. A base y of 20 becomes 100 - (50 + 10) = 40 for them, while our own slots
      // below use 50 + 10 = 60.
      const auto [bx, by] = base_point(code);
      for (double offset : spread(count))
        their_nodes.push_back(Json{{"code", code},
                                   {"x", std::clamp(100 - (bx + offset), 6.0, 94.0)},
                                   {"y", round_half_even(100 - (50 + by * 0.5), 1)}});
    }
  }

  Json our_nodes = Json::array();
  // Only the slots and the tactic's name are used from this board. If it is unavailable, it has no
  // slots and our side stays empty.
  const Json board = build(data_dir, "vt", "oop");
  // Our eleven for this match is the coach's call's: a stored starter gives way to its pick where it names
  // another player (a stand-in for one who misses the match, or the player of an accepted change).
  const availability::Absences away = availability::from_json(jget(*plan, "unavailable_players"));
  const auto call = records::shared_record(data_dir / "vantor_plan.json");
  // Each named as the roster names him on the match's date (a borrowed player with his loan).
  const Json& match_day = jget(jget(*plan, "fixture"), "date");
  const availability::Roster roster = availability::Roster::read(
      data_dir, match_day.is_string() ? std::optional<std::string>(match_day.get<std::string>()) : std::nullopt);
  for (const Json& s : list_of(board, "slots")) {
    Json player = s["player"];
    std::string id = id_text(jget(s, "player_id"));
    if (const Json& next = jget(s, "next_match_player"); next.is_string()) {
      // The id belongs to the stored starter, so it is cleared along with the change of name.
      // Kept, it would fetch the absent man's standing for his replacement.
      player = next;
      id.clear();
    } else if (away.missing(id)) {
      // Reached when the starter is missing for this match but the board named no other player.
      // Without a pick in the call the node has no player, and no note is looked up.
      player = jget(jget(*call, "starters"), value_text(jget(s, "slot_number")));
      id.clear();
    }
    const std::string note = player.is_string() ? roster.match_note(id, player.get<std::string>()) : std::string();
    const std::string short_note = note.empty() ? std::string() : charts::short_standing(roster.of(id, player.get<std::string>()));
    Json node{{"code", s["code"]}, {"player", std::move(player)}, {"x", s["x"]}, {"y", round_half_even(50 + s["y"].get<double>() * 0.5, 1)}};
    if (!note.empty()) {
      node["status"] = note;
      node["status_short"] = short_note;
    }
    our_nodes.push_back(std::move(node));
  }

  // Who stands in for each starter out for the next match, and why: the squad report's one list of them,
  // for the next match only (a later match has absences of its own).
  Json stand_ins = Json::array();
  if (jget(jget(*plan, "unavailable_players"), "match_date") == jget(jget(*call, "unavailable_players"), "match_date")) {
    const auto report = records::shared_record(data_dir / "squad_report.json");
    for (const Json& a : jget(*report, "absent_starters"))
      if (const Json& in = jget(a, "stand_in"); jget(in, "name").is_string())
        stand_ins.push_back(Json{{"absent", jget(a, "name")}, {"absent_id", jget(a, "player_id")}, {"player", in["name"]},
                                 {"player_id", jget(in, "player_id")}, {"why", _next_match_why(in)}});
  }

  // Keeps the percentile as recorded, not turned around, because that is the figure the page
  // shows. `metric` points into the constant table.
  struct Judged {
    const OpponentMetric* metric;
    double percentile;
    Json value;
  };
  std::vector<Judged> strong, weak;
  const Json& profile = jget(*plan, "profile");
  for (const auto& m : OPPONENT_METRICS) {
    const Json& entry = jget(profile, m.key);
    const auto pct = jnum(entry, "percentile");
    if (!pct) continue;
    const Json& status = jget(entry, "status");
    // A metric with no status is accepted; one that has a status must be save_consistent or
    // verified to be judged.
    if (!status.is_null() && status != "save_consistent" && status != "verified") continue;
    // Possession lost at the 80th percentile gives 20 and so counts as a weakness, still listed
    // with its 80. Values strictly between 30 and 70 go into neither list.
    const double goodness = m.higher_is_better ? *pct : 100 - *pct;
    if (goodness >= 70) strong.push_back({&m, *pct, jget(entry, "value")});
    else if (goodness <= 30) weak.push_back({&m, *pct, jget(entry, "value")});
  }
  // Sorts its own copy, farthest from the middle first, and keeps five. The distance is the same
  // for the raw and the turned percentile, so 20 and 80 rank alike.
  auto listed = [](std::vector<Judged> items) {
    std::stable_sort(items.begin(), items.end(), [](const Judged& a, const Judged& b) {
      return std::abs(a.percentile - 50) > std::abs(b.percentile - 50);
    });
    Json out = Json::array();
    for (size_t i = 0; i < items.size() && i < 5; ++i)
      out.push_back(Json{{"label", items[i].metric->label},
                         {"value", items[i].value},
                         {"percentile", static_cast<int64_t>(round_half_even(items[i].percentile, 0))},
                         {"key", items[i].metric->key}});
    return out;
  };

  Json styles = Json::array();
  for (const Json& s : list_of(*plan, "style_assignment"))
    styles.push_back(Json{{"style", jget(s, "style_id")}, {"confidence", jget(s, "confidence")}, {"status", jget(s, "status")}});
  Json adjustments = Json::array();
  for (const Json& a : list_of(opposition, "recommended_adjustments")) {
    const Json& text = jget(a, "text");
    // Confidence may be an object with a `level` or a plain value; the page gets the plain form in
    // both cases.
    const Json& confidence = jget(a, "confidence");
    adjustments.push_back(Json{{"text", truthy(text) ? text : jget(a, "label")},
                               {"why", jget(a, "why")},
                               {"confidence", confidence.is_object() ? jget(confidence, "level") : confidence},
                               {"evidence", list_of(a, "evidence")}});
  }
  Json targets = Json::array();
  const Json& proxies = list_of(jget(opposition, "weakness_proxies"), "players");
  // The first six players in the order of the record; nothing is ranked here.
  for (size_t i = 0; i < proxies.size() && i < 6; ++i) {
    const Json& p = proxies[i];
    Json fields = Json::array();
    for (const Json& f : list_of(p, "weakness_fields")) {
      // Each weak field is also the key of its metric. A field whose metric has no percentile is
      // still listed, with null.
      const auto pct = jnum(jget(jget(p, "metrics"), value_text(f)), "percentile");
      fields.push_back(Json{{"field", f}, {"percentile", pct ? Json(static_cast<int64_t>(round_half_even(*pct, 0))) : Json(nullptr)}});
    }
    targets.push_back(Json{{"name", jget(p, "name")},
                           {"position", jget(p, "position")},
                           {"flags", list_of(p, "weakness_flags")},
                           {"fields", std::move(fields)}});
  }
  const Json& fixture = jget(*plan, "fixture");
  // A copy, since the position may be wrapped in an object, in which case its `value` replaces it.
  Json league_position = jget(*plan, "league_position");
  if (league_position.is_object()) league_position = jget(league_position, "value");
  return Json{{"status", "available"},
              {"opponent", jget(*plan, "opponent_name")},
              {"date", jget(fixture, "date")},
              {"venue", jget(fixture, "venue")},
              {"league_position", league_position},
              {"last_results", jget(*plan, "last_results")},
              {"shape", shape},
              {"shape_status", jget(shape_record, "status")},
              {"shape_reason", jget(shape_record, "reason")},
              {"shape_matches", recent.size()},
              {"missing_slots", missing_slots},
              {"their_nodes", std::move(their_nodes)},
              {"our_nodes", std::move(our_nodes)},
              {"left_out", jget(jget(*plan, "unavailable_players"), "line")},
              {"stand_ins", stand_ins},
              {"our_tactic", jget(board, "tactic")},
              {"strengths", listed(strong)},
              {"weaknesses", listed(weak)},
              {"styles", std::move(styles)},
              {"main_threat", jget(opposition, "opponent_main_threat")},
              {"adjustments", std::move(adjustments)},
              {"training", list_of(opposition, "weekly_training_focus")},
              {"missing", list_of(jget(opposition, "confidence_and_missing_data"), "missing")},
              {"targets", std::move(targets)},
              {"warning", jget(opposition, "instruction_warning")}};
}

}  // namespace fmk::ui
