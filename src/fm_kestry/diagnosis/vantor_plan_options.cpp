// The coach's call squad options: who may be used, the problem areas, and every change the squad
// can carry (shape, double pivot, line-up, mentality), with stamina and role-balance warnings.
#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/formation_fit.hpp"

namespace fmk::vantor_plan {

// Ordered by mentality code: code 1 is at index 0 and code 7 at index 6, so lookups subtract one.
// Reordering the entries would mislabel both the current and the suggested mentality.
const std::array<std::string_view, 7> MENTALITY_LABELS = {"Very Defensive", "Defensive", "Cautious", "Balanced",
                                                          "Positive",       "Attacking", "Very Attacking"};

namespace {

// Ids are compared through this text form throughout, so an id held as a number in one record can
// be matched with the same id held as text in another.
std::string text_of(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// Accepts a plain number or a wrapped one. Anything else, including a number written as text,
// gives none, so callers can tell "no value" from zero.
std::optional<double> num(const Json& v) {
  const Json& u = unwrap_value(v);
  if (u.is_number()) return u.get<double>();
  return std::nullopt;
}

double num_or(const Json& v, double fallback) { return num(v).value_or(fallback); }

// Strict counterpart of num_or: a missing key throws KeyError and a non-numeric value throws
// ValueError, so a broken mentality rule stops the run instead of being replaced by a guessed
// limit.
double required_num(const Json& record, const char* key) {
  const Json* v = jfind(record, key);
  if (!v) throw KeyError(key);
  const std::optional<double> n = num(*v);
  if (!n) throw ValueError(std::string("mentality_rules: ") + key + " must be a number");
  return *n;
}

// The current tactic's slot rows with a role fit, best first (equal fits keep slot order), first five.
std::vector<const Json*> strongest(const Json& formation_fit) {
  // The pointers refer into `formation_fit`, so the result is usable only while that document is
  // alive and unchanged.
  std::vector<const Json*> rows;
  const Json& slots = jget(jget(formation_fit, "current_tactic"), "slots");
  if (slots.is_array())
    for (const Json& s : slots)
      if (num(jget(s, "role_fit"))) rows.push_back(&s);
  // Rows without a numeric fit were dropped above, which is why value() cannot throw in this
  // comparison.
  std::stable_sort(rows.begin(), rows.end(), [](const Json* a, const Json* b) {
    return num(jget(*a, "role_fit")).value() > num(jget(*b, "role_fit")).value();
  });
  if (rows.size() > 5) rows.resize(5);
  return rows;
}

// Whether every strongest player has, in the shape, a fit of at least `factor` × his current one.
bool keeps(const std::vector<const Json*>& strong, const Json& shape, double factor) {
  // Players are matched by id across all slots of the shape, so a player who moves to another
  // position still counts as kept if he fits well enough there. With no strongest players the
  // answer is true.
  const Json& slots = jget(shape, "slots");
  for (const Json* s : strong) {
    const std::string id = text_of(jget(*s, "player_id"));
    const Json* found = nullptr;
    if (slots.is_array())
      for (const Json& n : slots)
        if (!jget(n, "player_id").is_null() && text_of(jget(n, "player_id")) == id) {
          found = &n;
          break;
        }
    // A player missing from the shape fails the whole test, and one whose new slot has no fit
    // counts as 0. With factor 0.95 and a current fit of 80, he needs at least 76 in the new
    // shape.
    if (!found || num_or(jget(*found, "role_fit"), 0.0) < factor * num(jget(*s, "role_fit")).value()) return false;
  }
  return true;
}

// Cuts each slot down to the fields an option shows. A shape without a slot list gives an empty
// array, not null.
Json slot_rows(const Json& shape) {
  Json out = Json::array();
  const Json& slots = jget(shape, "slots");
  if (slots.is_array())
    for (const Json& s : slots)
      out.push_back({{"slot_number", jget(s, "slot_number")}, {"position", jget(s, "position")},
                     {"oop_position", jget(s, "oop_position")}, {"starter", jget(s, "starter")},
                     {"ip_role", jget(s, "ip_role")}, {"oop_role", jget(s, "oop_role")},
                     {"role_fit", jget(s, "role_fit")}});
  return out;
}

// Returns the first match in list order, so "best" in the callers depends on `ranked_formations`
// arriving best first. The pointer refers into `formation_fit`.
const Json* ranked(const Json& formation_fit, const std::function<bool(const Json&)>& pick) {
  const Json& list = jget(formation_fit, "ranked_formations");
  if (list.is_array())
    for (const Json& f : list)
      if (pick(f)) return &f;
  return nullptr;
}

// Turns a family key into words for messages, for example "stopping_cb" into "stopping cb".
std::string family_words(std::string_view family) {
  std::string s(family);
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// A slot without a role belongs to no family, so null is answered here and is not passed on to
// `_family`.
bool in_family(const Json& role, std::string_view family) { return !role.is_null() && _family(role, family); }

// The fix rule: the slot's best role for the phase, unless it is itself in the family.
Json suggested(const Json& rows, int64_t slot_number, std::string_view phase, std::string_view family) {
  if (rows.is_array())
    for (const Json& r : rows)
      if (jint(r, "slot_number") == slot_number && jstr(r, "phase") == phase) {
        // The first row for this slot and phase decides. A best role from the same family is
        // refused because taking it would leave the family just as crowded.
        const Json& best = jget(r, "best_role");
        if (best.is_null() || in_family(best, family)) return nullptr;
        return best;
      }
  return nullptr;
}

// A slot without a matching row or without a fit counts as 0, which makes it the first candidate
// when role_balance looks for the weakest member of a crowded family.
double assigned_fit(const Json& rows, int64_t slot_number, std::string_view phase) {
  if (rows.is_array())
    for (const Json& r : rows)
      if (jint(r, "slot_number") == slot_number && jstr(r, "phase") == phase) return num_or(jget(r, "assigned_fit"), 0.0);
  return 0.0;
}

// Common record for every role-balance finding. The position shown follows the phase: the
// out-of-possession code for OOP, otherwise the in-possession one, and null when the slot has
// none.
Json issue(std::string rule, std::string_view family, const PlanSlot& slot, std::string_view phase,
           const Json& current_role, Json suggested_role, std::string feedback) {
  const std::optional<std::string>& code = phase == "OOP" ? slot.oop_position : slot.ip_position;
  return {{"rule", std::move(rule)},         {"family", family},
          {"slot_number", slot.slot_number}, {"position", code ? Json(*code) : Json(nullptr)},
          {"phase", phase},                  {"current_role", current_role},
          {"suggested_role", std::move(suggested_role)}, {"native_feedback", std::move(feedback)}};
}

}  // namespace

// Keeps a player only if he passes three tests: same club, not loaned out, and team slot 0. Input
// that is not a list gives an empty array.
Json first_team_players(const Json& players, const Json& managed_club_uid) {
  Json out = Json::array();
  if (!players.is_array()) return out;
  const std::string club = text_of(managed_club_uid);
  for (const Json& p : players) {
    if (text_of(jget(p, "club_uid")) != club) continue;
    const Json& loaned = jget(p, "loaned_out");
    // The loan flag may be a boolean or another type. A boolean is taken as it is; otherwise any
    // value except null, 0 and empty text counts as loaned out.
    if (loaned.is_boolean() ? loaned.get<bool>() : (!loaned.is_null() && loaned != 0 && loaned != "")) continue;
    const Json& slot = jget(p, "team_slot");
    // A player without a team slot is treated as being in slot 0 and so stays in.
    if ((slot.is_null() ? std::string("0") : value_text(slot)) != "0") continue;
    out.push_back(p);
  }
  return out;
}

// Collects the areas whose state is REAL_PROBLEM, worst first, each with its full gate record so
// that its evidence can be read later.
std::vector<std::pair<std::string, Json>> _problem_areas(const Json& diagnosis) {
  std::vector<std::pair<std::string, Json>> out;
  const Json& areas = jget(diagnosis, "areas");
  if (!areas.is_object()) return out;
  for (auto it = areas.begin(); it != areas.end(); ++it)
    if (jget(it.value(), "state") == "REAL_PROBLEM") out.emplace_back(it.key(), it.value());
  auto triggered = [](const Json& a) {
    const Json& t = jget(a, "triggered_process_metrics");
    return t.is_array() ? t.size() : size_t{0};
  };
  // More triggered metrics means a worse area, and equal counts fall back to the area name. Attack
  // with 2 and defence with 3 gives defence first; with 2 each, attack comes first.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    const size_t ta = triggered(a.second), tb = triggered(b.second);
    return ta != tb ? ta > tb : a.first < b.first;
  });
  return out;
}

Json _stats_evidence(const std::string& area, const Json& gate_area) {
  Json out = Json::array();
  // A triggered metric may be listed as an object with a `metric` field or as the bare name; both
  // are reduced to the name before matching.
  std::vector<Json> names;
  if (const Json& t = jget(gate_area, "triggered_process_metrics"); t.is_array())
    for (const Json& m : t) names.push_back(m.is_object() ? jget(m, "metric") : m);
  const Json& metrics = jget(gate_area, "metrics");
  if (!metrics.is_array()) return out;
  for (const Json& m : metrics) {
    // The loop runs over the area's metrics, so the evidence keeps their order, and a triggered
    // name with no metric row adds nothing.
    if (std::find(names.begin(), names.end(), jget(m, "metric")) == names.end()) continue;
    out.push_back({{"area", area}, {"metric", jget(m, "metric")}, {"value", jget(m, "value")}, {"gap", jget(m, "gap")},
                   {"threshold", jget(m, "threshold")}, {"source", jget(m, "source")}});
  }
  return out;
}

// Returns the first usable `expected_pct` found while walking the areas and their metrics. Later
// values are not compared with it, and none is returned if no metric carries one.
std::optional<double> _squad_percentile(const Json& diagnosis) {
  const Json& areas = jget(diagnosis, "areas");
  if (!areas.is_object()) return std::nullopt;
  for (auto it = areas.begin(); it != areas.end(); ++it) {
    const Json& metrics = jget(it.value(), "metrics");
    if (!metrics.is_array()) continue;
    for (const Json& m : metrics) {
      const Json& e = jget(m, "expected_pct");
      if (e.is_number()) return e.get<double>();
      if (e.is_string()) {
        char* end = nullptr;
        const std::string& s = e.get_ref<const std::string&>();
        const double v = std::strtod(s.c_str(), &end);
        // Text counts only if the whole of it parses: "62.5" is accepted and "62%" is not. The
        // empty check is needed because parsing nothing also leaves `end` at the terminator, which
        // would otherwise read as 0.
        if (!s.empty() && *end == '\0') return v;
      }
    }
  }
  return std::nullopt;
}

// Gathers the formations to compare and scores them, together with the current tactic, for this
// squad. The resulting document is the `formation_fit` form that the option builders below read.
Json _squad_fit(const std::filesystem::path& run_dir, const Json& current_tactic, const Json& squad_players,
                const Json* roles, const Json* profiles) {
  const std::filesystem::path config = paths::project_root() / "config";
  Json formations = Json::array();
  // Held by value: a reference into the read's temporary would dangle.
  const Json formations_file = _read(config / "formations.json", Json::object());
  if (const Json& f = jget(formations_file, "formations"); f.is_array()) formations = f;
  const Json rules = _read(config / "vantor_engine_rules.json", Json::object());
  // The double pivot's own formation joins the list here so that it gets a score;
  // double_pivot_option later looks it up by id and offers nothing if it was not ranked.
  if (const Json& dp = jget(jget(rules, "double_pivot"), "formation"); dp.is_object()) formations.push_back(dp);
  // A succession file that is there must be one (absent: SUCCESSION stays unavailable).
  const std::filesystem::path succession_path = run_dir / "succession.json";
  const Json succession = _read(succession_path, Json::object());
  // A `slots` entry of the wrong kind is reported with the file's path before scoring starts.
  if (auto wrong = wrong_shape(succession, {{"slots", JsonKind::List}}))
    throw ValueError("Invalid " + succession_path.string() + ": " + *wrong);
  return squad::rank_formation_fit(squad_players, formations, current_tactic, _vt_fit_cfg(), roles, profiles,
                                   &succession);
}

// Offers the best-ranked other formation, or null when it does not beat the current one by the
// margin.
Json formation_option(const Json& formation_fit, double margin_percent) {
  const Json* best = ranked(formation_fit, [](const Json& f) {
    return jget(f, "id") != "current_tactic" && num(jget(f, "score")).has_value();
  });
  const std::optional<double> current = num(jget(jget(formation_fit, "current_tactic"), "score"));
  // A current score of 0 is refused because the gain below is divided by it.
  if (!best || !current || *current == 0) return nullptr;
  const double score = *num(jget(*best, "score"));
  // The margin is relative to the current score. With a current score of 70 and a margin of 5
  // percent the gap must reach 3.5, so 73 is refused and 73.5 is offered.
  if (score - *current < *current * margin_percent / 100.0) return nullptr;
  // Whether the strongest players keep their full current fit is only reported here and does not
  // block the option, unlike in double_pivot_option.
  return {{"formation", jget(*best, "name")},
          {"formation_id", jget(*best, "id")},
          {"fit_score", score},
          {"current_fit_score", *current},
          {"keeps_strongest_players", keeps(strongest(formation_fit), *best, 1.0)},
          {"relative_gain", (score - *current) / *current},
          {"slots", slot_rows(*best)}};
}

Json double_pivot_option(const Json& formation_fit, const std::vector<PlanSlot>& slots, const Json& double_pivot) {
  const Json& id = jget(jget(double_pivot, "formation"), "id");
  if (id.is_null()) return nullptr;
  // A tactic that already has two or more DM slots in possession has its double pivot, so there is
  // nothing to offer.
  if (std::count_if(slots.begin(), slots.end(), [](const PlanSlot& s) { return s.ip_position == "DM"; }) >= 2)
    return nullptr;
  const Json* shape =
      ranked(formation_fit, [&](const Json& f) { return jget(f, "id") == id && num(jget(f, "score")).has_value(); });
  const std::optional<double> current = num(jget(jget(formation_fit, "current_tactic"), "score"));
  if (!shape || !current || *current == 0) return nullptr;
  const double score = *num(jget(*shape, "score"));
  const double tolerance = num_or(jget(double_pivot, "fit_tolerance_percent"), 2.0);
  // Unlike a formation change, this shape may score slightly below the current one. At a tolerance
  // of 2 percent and a current score of 75, anything from 73.5 up passes.
  if (score < *current * (1 - tolerance / 100.0)) return nullptr;
  // Every one of the strongest players must keep at least 95 percent of his current fit, so
  // `keeps_strongest_players` can be written as true below.
  if (!keeps(strongest(formation_fit), *shape, 0.95)) return nullptr;
  // The base strength stands even when the shape scores lower, since a loss is cut to 0. With the
  // base at 0.04, a rise from 75 to 76.5 adds 0.02 and gives 0.06, while a fall to 74 leaves 0.04.
  const double strength = num_or(jget(double_pivot, "evidence_strength"), 0.04) + std::max(0.0, (score - *current) / *current);
  return {{"formation", jget(*shape, "name")}, {"formation_id", id},       {"fit_score", score},
          {"current_fit_score", *current},     {"keeps_strongest_players", true}, {"strength", strength}};
}

// Compares each actual starter's fit in his slot with that of the player the fit ranking puts
// there, and lists the swaps worth making, largest relative gain first.
Json personnel_options(const Json& formation_fit, const std::vector<PlanSlot>& slots, const StarterMap& starters,
                       const SquadMap& squad, double margin_percent, const Json* cfg, const Json* roles,
                       const Json* profiles) {
  const squad::RoleMap map = squad::_role_maps(roles ? *roles : knowledge::role_records(),
                                               profiles ? *profiles : knowledge::role_attribute_profile());
  const squad::FitSettings settings = squad::FitSettings::of(cfg ? *cfg : _vt_fit_cfg());
  const Json& rows = jget(jget(formation_fit, "current_tactic"), "slots");
  // Rows and slots are paired by index, so both must describe the current tactic in the same
  // order. The pairing has to happen before the sort, which puts the pairs in slot-number order.
  std::vector<std::pair<const PlanSlot*, const Json*>> mapped;
  if (rows.is_array())
    for (size_t i = 0; i < rows.size() && i < slots.size(); ++i)
      if (!jget(rows[i], "player_id").is_null()) mapped.emplace_back(&slots[i], &rows[i]);
  std::stable_sort(mapped.begin(), mapped.end(),
                   [](const auto& a, const auto& b) { return a.first->slot_number < b.first->slot_number; });
  Json out = Json::array();
  for (const auto& [slot, row] : mapped) {
    const auto st = starters.find(slot->slot_number);
    if (st == starters.end()) continue;
    const std::string optimal = text_of(jget(*row, "player_id"));
    // The ranking's choice already starts in this slot, so there is nothing to change.
    if (st->second == optimal) continue;
    const auto player = squad.find(st->second);
    if (player == squad.end()) continue;
    double sum = 0;
    int n = 0;
    // The starter's fit is the mean over the phases that can be rated. Fits of 60 in possession
    // and 70 out of it give 65; if only the first can be rated, the result is 60.
    for (const char* phase : {"IP", "OOP"}) {
      const bool ip = std::string_view(phase) == "IP";
      const Json& name = ip ? slot->ip_role_name : slot->oop_role_name;
      const std::optional<std::string>& code = ip ? slot->ip_position : slot->oop_position;
      if (name.is_null() || !code) continue;
      if (const squad::RoleMapEntry* role = squad::_fixed_role(map, phase, name))
        if (auto f = squad::_role_fit(player->second, *role, *code, settings)) {
          sum += *f;
          ++n;
        }
    }
    const std::optional<double> better = num(jget(*row, "role_fit"));
    if (n == 0 || !better) continue;
    const double current = sum / n;
    // The gain must reach the margin relative to the starter's fit, and a fit of 0 is skipped
    // because it is the divisor of `relative_gain`.
    if (current == 0 || *better - current < current * margin_percent / 100.0) continue;
    // Looks for the better player among the current starters. If he already plays in another slot,
    // the option is a position move that also empties that slot; otherwise it is a plain line-up
    // change.
    Json now_in = nullptr, now_at = nullptr;
    for (const auto& [number, id] : starters)
      if (id == optimal) {
        now_in = number;
        for (const PlanSlot& s : slots)
          if (s.slot_number == number) now_at = s.ip_position ? Json(*s.ip_position) : Json(nullptr);
        break;
      }
    // Fits are rounded for display only; the relative gain comes from the unrounded values, so it
    // can differ slightly from what the shown numbers give.
    out.push_back({{"slot_number", slot->slot_number},
                   {"position", slot->ip_position ? Json(*slot->ip_position) : Json(nullptr)},
                   {"oop_position", slot->oop_position ? Json(*slot->oop_position) : Json(nullptr)},
                   {"current_player", jget(player->second, "name")},
                   {"current_fit", round_half_even(current, 1)},
                   {"better_player", jget(*row, "starter")},
                   {"better_fit", round_half_even(*better, 1)},
                   {"better_player_now_in_slot", now_in},
                   {"better_player_now_at", now_at},
                   {"kind", now_in.is_null() ? "lineup change" : "position move"},
                   {"relative_gain", (*better - current) / current}});
  }
  // Largest gain first, with equal gains in slot-number order so that the result is repeatable.
  std::vector<Json> items(out.begin(), out.end());
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    const double ga = a.at("relative_gain").get<double>(), gb = b.at("relative_gain").get<double>();
    return ga != gb ? ga > gb : a.at("slot_number").get<int64_t>() < b.at("slot_number").get<int64_t>();
  });
  return Json(items);
}

// Suggests at most one step up or down in mentality, or null when neither rule applies.
Json mentality_option(const Json& mentality_code, const std::vector<std::string>& problem_areas,
                      std::optional<double> squad_percentile, const Json& mentality_rules) {
  const std::optional<double> code_n = num(mentality_code);
  // The code must be a whole number from 1 to 7, because it indexes the label table below; 3.5 or
  // 8 gives no option. Without a squad percentile neither rule can be judged.
  if (!code_n || *code_n != std::floor(*code_n) || *code_n < 1 || *code_n > 7 || !squad_percentile) return nullptr;
  const int code = static_cast<int>(*code_n);
  const double p = *squad_percentile;
  auto has = [&](const char* a) { return std::find(problem_areas.begin(), problem_areas.end(), a) != problem_areas.end(); };
  const std::string label(MENTALITY_LABELS[static_cast<size_t>(code - 1)]);
  const std::string shown = format_fixed(round_half_even(p), 0);
  auto option = [&](const char* area, int step, std::string why, double gain) -> Json {
    const int to = code + step;
    // A step beyond either end of the scale gives null, which also keeps the label index in range.
    if (to < 1 || to > 7) return nullptr;
    return {{"area", area},
            {"from", code},
            {"to", to},
            {"from_label", label},
            {"to_label", MENTALITY_LABELS[static_cast<size_t>(to - 1)]},
            {"why", std::move(why)},
            {"squad_percentile", round_half_even(p, 1)},
            {"relative_gain", gain}};
  };
  // Defence has priority: with problems in both areas the attacking step is not considered, only
  // the cautious one.
  if (has("attack") && !has("defence")) {
    const Json& rule = jget(mentality_rules, "more_attacking");
    const double min = required_num(rule, "min_squad_percentile");
    // The squad must be good enough and the mentality not already too attacking. The gain is the
    // distance above the minimum: percentile 72 against a minimum of 60 gives 0.12.
    if (p >= min && code <= required_num(rule, "max_current"))
      return option("attack", 1,
                    "attack is a REAL_PROBLEM while the squad's attribute quality is at league percentile " + shown + "; " +
                        label + " holds back a squad that can attack",
                    (p - min) / 100.0);
  }
  if (has("defence")) {
    const Json& rule = jget(mentality_rules, "more_cautious");
    const double max = required_num(rule, "max_squad_percentile");
    // Mirror image of the attacking rule, with the gain measured below the maximum: percentile 25
    // against a maximum of 40 gives 0.15.
    if (p <= max && code >= required_num(rule, "min_current"))
      return option("defence", -1,
                    "defence is a REAL_PROBLEM while the squad's attribute quality is at league percentile " + shown +
                        "; " + label + " exposes a squad below the league's level",
                    (max - p) / 100.0);
  }
  return nullptr;
}

// Notes are written only when the tactic itself is tiring, so the team settings are checked before
// any player is.
Json stamina_notes(const std::vector<PlanSlot>& slots, const StarterMap& starters, const SquadMap& squad,
                   const Json& ti_values, const Json& stamina) {
  Json out = Json::array();
  Json demanding = Json::array();
  if (const Json& settings = jget(stamina, "demanding_settings"); settings.is_object())
    for (auto it = settings.begin(); it != settings.end(); ++it) {
      // A setting is demanding when its current value appears in the configured list for that
      // setting; a missing value or a setting without a list is ignored.
      const std::optional<std::string> current = jstr(ti_values, it.key());
      if (current && it.value().is_array() &&
          std::find(it.value().begin(), it.value().end(), Json(*current)) != it.value().end())
        demanding.push_back(it.key() + ": " + *current);
    }
  if (demanding.empty()) return out;
  const double low = num_or(jget(stamina, "starter_low_stamina"), 11.0);
  for (const PlanSlot& s : slots) {
    const auto st = starters.find(s.slot_number);
    if (st == starters.end() || s.ip_position == "GK") continue;
    const auto p = squad.find(st->second);
    if (p == squad.end()) continue;
    const std::optional<double> value = num(jget(jget(p->second, "attributes"), "stamina"));
    // The limit itself counts as low: at the fallback of 11, a stamina of 11 gets a note and 12
    // does not. A player with no recorded stamina gets none.
    if (!value || *value > low) continue;
    out.push_back({{"slot_number", s.slot_number},
                   {"player", jget(p->second, "name")},
                   {"position", s.ip_position ? Json(*s.ip_position) : Json(nullptr)},
                   {"stamina", jget(jget(p->second, "attributes"), "stamina")},
                   {"note", "plan this substitution around 60-70 minutes (FM27 late fade)"},
                   {"demanding_settings", demanding}});
  }
  return out;
}

// Runs four independent checks and appends their findings in that order, so one slot can appear in
// more than one finding. The first three look at out-of-possession roles, the fourth at roles in
// possession.
Json role_balance(const std::vector<PlanSlot>& slots, const Json& role_fit_rows, const Json& role_balance_rules) {
  Json out = Json::array();
  std::vector<const PlanSlot*> oop;
  for (const PlanSlot& s : slots)
    if (!s.oop_role_name.is_null()) oop.push_back(&s);
  // 1. Family limits.
  if (const Json& limits = jget(role_balance_rules, "max_per_family"); limits.is_object())
    for (auto it = limits.begin(); it != limits.end(); ++it) {
      const std::string family = it.key();
      std::vector<const PlanSlot*> members;
      for (const PlanSlot* s : oop)
        if (_family(s->oop_role_name, family)) members.push_back(s);
      const std::optional<int64_t> limit = family_limit(it.value(), family);
      // A family without a readable limit is not checked, and exactly reaching the limit is
      // allowed.
      if (!limit || static_cast<int64_t>(members.size()) <= *limit) continue;
      // One member is named per crowded family, however far over the limit it is. With fits of 71,
      // 64 and 68 the second is chosen; equal fits keep the earlier slot.
      const PlanSlot* weakest = members.front();
      for (const PlanSlot* s : members)
        if (assigned_fit(role_fit_rows, s->slot_number, "OOP") < assigned_fit(role_fit_rows, weakest->slot_number, "OOP"))
          weakest = s;
      const std::string words = family_words(family);
      out.push_back(issue("too many " + words + " roles (" + std::to_string(members.size()) + " > " +
                              value_text(unwrap_value(it.value())) + ")",
                          family, *weakest, "OOP", weakest->oop_role_name,
                          suggested(role_fit_rows, weakest->slot_number, "OOP", family),
                          "Role Selection Feedback: too many " + words + " roles"));
    }
  // 2. A centre-back pair of one kind.
  std::vector<const PlanSlot*> dcs, dms;
  for (const PlanSlot* s : oop) {
    if (s->oop_position == "DC") dcs.push_back(s);
    if (s->oop_position == "DM") dms.push_back(s);
  }
  // Applies to exactly two centre-backs; with one, or with three or more, no mix is demanded.
  if (dcs.size() == 2) {
    const bool stopping = in_family(dcs[0]->oop_role_name, "stopping_cb") && in_family(dcs[1]->oop_role_name, "stopping_cb");
    const bool covering = in_family(dcs[0]->oop_role_name, "covering_cb") && in_family(dcs[1]->oop_role_name, "covering_cb");
    if (stopping || covering) {
      const bool first_stopping = in_family(dcs[0]->oop_role_name, "stopping_cb");
      // The second centre-back in slot order is the one asked to change, and the suggested role is
      // the opposite kind, not his best role from the fit rows.
      out.push_back(issue("centre-back pair without a stopping + covering mix", first_stopping ? "stopping_cb" : "covering_cb",
                          *dcs[1], "OOP", dcs[1]->oop_role_name,
                          stopping ? "Covering Centre-Back" : "Stopping Centre-Back",
                          "Role Selection Feedback: combine Stopping and Covering roles"));
    }
  }
  // 3. A lone defensive midfielder who presses or drops.
  if (dms.size() == 1)
    for (const char* family : {"pressing", "dropping"})
      if (in_family(dms[0]->oop_role_name, family)) {
        out.push_back(issue(std::string("the only DM is ") + family + " - leaves a gap in midfield", family, *dms[0], "OOP",
                            dms[0]->oop_role_name, "Screening Defensive Midfielder",
                            "Role Selection Feedback: risky to ask our only DM to press / drop into the back line"));
        // One finding is enough even if the role belongs to both families, because the suggested
        // replacement is the same.
        break;
      }
  // 4. Two inverting wide roles on one flank.
  for (const auto& [side, letter] : {std::pair<const char*, char>{"left", 'L'}, {"right", 'R'}}) {
    std::vector<const PlanSlot*> flank;
    for (const PlanSlot& s : slots)
      if (s.ip_position && !s.ip_position->empty() && s.ip_position->back() == letter && in_family(s.ip_role_name, "inverting"))
        flank.push_back(&s);
    if (flank.size() < 2) continue;
    // Among the inverting players on the flank, one whose position code starts with D or W is
    // changed first, the highest slot number winning. With DL in slot 3 and AML in slot 11, the DL
    // is named.
    const PlanSlot* target = nullptr;
    for (const PlanSlot* s : flank)
      if ((s->ip_position->front() == 'D' || s->ip_position->front() == 'W') &&
          (!target || s->slot_number > target->slot_number))
        target = s;
    // When no position code qualifies, the lowest slot number is taken, so the choice does not
    // depend on the order of the slots.
    if (!target) {
      target = flank.front();
      for (const PlanSlot* s : flank)
        if (s->slot_number < target->slot_number) target = s;
    }
    out.push_back(issue(std::string("two inverting wide roles on the ") + side + " flank", "inverting", *target, "IP",
                        target->ip_role_name, suggested(role_fit_rows, target->slot_number, "IP", "inverting"),
                        "Role Selection Feedback: two inverting wide roles should not share a flank"));
  }
  return out;
}

// A fixed checklist for the user to compare with the in-game screen; only `reason` varies, and no
// factor is measured here.
Json tactical_effectiveness_check(const std::string& reason) {
  Json checks = Json::array({
      {{"factor", "Player Role Suitability"},
       {"if_low", "the role options above; a player who does not suit the role is the first suspect"}},
      {{"factor",
        "Tactical Understanding (Tactical Complexity, Pressing Intensity, Line of Engagement, In/Out of Possession Shape)"},
       {"if_low", "keep the tactic stable for a few matches and give it tactical training; fewer changes at once"}},
      {{"factor", "Player Buy-In (Managerial Support, Teammates and Staff Relationships)"},
       {"if_low", "a team meeting / praise the in-form players; avoid big tactical swings until belief recovers"}},
      {{"factor", "Next Match Information (Opposition Player Knowledge, Quality of Next Opposition Report)"},
       {"if_low", "assign a better analyst/scout to the next-opposition report"}},
  });
  return {{"screen", "Tactical Effectiveness (FM27)"},
          {"why", reason},
          {"source",
           "FM27 native strings (knowledge/fm27_core/tactical_effectiveness.json): factor labels of the in-game "
           "Tactical Effectiveness screen; how the engine combines them is not known (formula_status unknown)"},
          {"checks", std::move(checks)}};
}

// Finds the weakest fit that the squad cannot improve itself and turns it into a signing request,
// or returns null when no row qualifies.
Json recruitment_request(const Json& role_fit_rows, const std::optional<std::string>& area, const Json& config,
                         const Json* universal_attributes) {
  // Position and phase narrow the search only when an area is given and configured; otherwise rows
  // from the whole team compete.
  const Json* positions = area ? jfind(jget(config, "area_positions"), *area) : nullptr;
  const Json* phase = area ? jfind(jget(config, "area_phase"), *area) : nullptr;
  const std::optional<double> below_cfg = num(jget(jget(config, "results_lane"), "recruitment_fit_below"));
  const double below = below_cfg.value_or(70.0);
  const Json* weakest = nullptr;
  if (role_fit_rows.is_array())
    for (const Json& r : role_fit_rows) {
      const std::optional<double> fit = num(jget(r, "assigned_fit"));
      if (jget(r, "status") != "evaluated" || !fit) continue;
      if (positions && positions->is_array() &&
          std::find(positions->begin(), positions->end(), jget(r, "position")) == positions->end())
        continue;
      if (phase && jget(r, "phase") != *phase) continue;
      const Json& best = jget(r, "best_squad_player");
      // Another squad player who fits more than 5 percent better rules the row out, since a
      // line-up change would solve it. For a starter at 60, a fit of 63 is not enough and 64 is.
      const bool squad_better = !best.is_null() && best != jget(r, "starter") &&
                                num_or(jget(r, "best_squad_player_fit"), 0.0) > 1.05 * *fit;
      if (squad_better || *fit >= below) continue;
      if (!weakest) {
        weakest = &r;
        continue;
      }
      const double wf = *num(jget(*weakest, "assigned_fit"));
      // The lowest fit wins, and an equal fit goes to the lower slot number, so the order of the
      // rows does not decide the request.
      if (*fit < wf || (*fit == wf && jint_or(r, "slot_number", 0) < jint_or(*weakest, "slot_number", 0))) weakest = &r;
    }
  if (!weakest) return nullptr;
  // The caller's weights replace the configured ones entirely; the two sets are not merged.
  Json weights = universal_attributes ? *universal_attributes
                                      : jget(jget(_vt_fit_cfg(), "engine_attribute_weights"), "universal_attributes");
  std::vector<std::pair<std::string, double>> order;
  if (weights.is_object())
    for (auto it = weights.begin(); it != weights.end(); ++it)
      if (auto w = num(it.value())) order.emplace_back(it.key(), *w);
  // Heaviest attribute first, so the request tells scouts what to look at in order of weight.
  // Entries without a numeric weight were left out above.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json attrs = Json::array();
  for (const auto& [name, w] : order) attrs.push_back(name);
  const double fit = *num(jget(*weakest, "assigned_fit"));
  const std::string area_name = area ? *area : std::string("None");
  // The target asks for a fit 10 percent above the current player's, so a starter at 60 leads to a
  // target of 66.
  return {{"module", "KESTRY"},
          {"area", area ? Json(*area) : Json(nullptr)},
          {"position", jget(*weakest, "position")},
          {"role", jget(*weakest, "assigned_role")},
          {"phase", jget(*weakest, "phase")},
          {"current_player", jget(*weakest, "starter")},
          {"current_fit", fit},
          {"target_fit_at_least", round_half_even(fit * 1.1, 1)},
          {"engine_attributes_first", std::move(attrs)},
          {"why", text_of(jget(*weakest, "starter")) + " is the weakest fit in " + area_name + " (" + format_g(fit, 6) +
                      ") and no squad player fits the role better"}};
}

}  // namespace fmk::vantor_plan
