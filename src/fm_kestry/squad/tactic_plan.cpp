/*
 * Turns a formation and its players' attributes into a complete tactic: a role for each slot and
 * phase, team instructions, a playing style and a mentality. The stages depend on each other in
 * that order. Roles come first; average attributes per unit then decide each instruction against
 * its minimums; the style presets are scored with the same checks; the winning style is laid over
 * the instruction rows; and the mentality is read from the merged rows. Configuration is loaded
 * once into an environment that the stages share and only read. Public functions expose single
 * stages, and the last one runs the whole chain.
 */
#include "fm_kestry/squad/tactic_plan.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <optional>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/squad/formation_fit.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;
using Opt = std::optional<double>;

// Because these are functions, project_root() is asked on each use and not during static
// initialisation.
fs::path PLAN_PATH() { return paths::project_root() / "config" / "orrel_tactic_plan.json"; }
fs::path OPTIONS_PATH() { return paths::project_root() / "config" / "fm27_team_instruction_options.json"; }
fs::path ENGINE_PATH() { return paths::project_root() / "config" / "vantor_engine_rules.json"; }
fs::path FIT_PATH() { return paths::project_root() / "config" / "vantor_instruction_attribute_fit.json"; }

namespace {

// A null pointer, a value that is not an object and an empty object all count as no plan, so the
// shipped file is read instead. full_tactic repeats this test to tell whose plan it is checking,
// so the two must stay in step.
Json load_plan(const Json* plan_cfg) {
  if (plan_cfg && plan_cfg->is_object() && !plan_cfg->empty()) return *plan_cfg;
  return load_json_file(PLAN_PATH());
}

// Used for sections the calculation cannot do without. Lookups through jget treat absence as a
// null to work around, while here it ends the call with a KeyError naming the key.
const Json& required(const Json& record, const char* key) {
  const Json* v = jfind(record, key);
  if (!v) throw KeyError(key);
  return *v;
}

// Settings are compared as strings everywhere below, so a value that the configuration writes as a
// number or boolean is converted before it meets a decided value.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

// The instruction options, indexed by key.
struct Options {
  struct Instruction {
    std::string label;
    Json phase;
    // Stays in force when the entry has no default, and matches what default_of returns for an
    // unknown instruction, so both cases compare alike.
    std::string default_value = "None";
    std::map<std::string, std::string> labels;
  };
  std::map<std::string, Instruction> by_key;

  // Entries that share a key overwrite each other, the last one winning. A missing label falls
  // back to the key, so the texts built later still have a name to show.
  static Options read() {
    Options o;
    const Json doc = load_json_file(OPTIONS_PATH());
    const Json& list = jget(doc, "instructions");
    if (list.is_array())
      for (const Json& i : list) {
        Instruction ins;
        const std::string key = jstr_or(i, "key", "");
        ins.label = jstr_or(i, "label", key);
        ins.phase = jget(i, "phase");
        if (const Json& d = jget(i, "default"); !d.is_null()) ins.default_value = text_of(d);
        if (const Json& opts = jget(i, "options"); opts.is_array())
          for (const Json& op : opts)
            if (auto k = jstr(op, "key")) ins.labels[*k] = jstr_or(op, "label", *k);
        o.by_key[key] = std::move(ins);
      }
    return o;
  }
  // The lookups tolerate instructions and values that the options file does not list: the raw key
  // or value comes back in place of a label, so a new plan entry still yields a readable row.
  std::string label(const std::string& instruction) const {
    auto it = by_key.find(instruction);
    return it == by_key.end() ? instruction : it->second.label;
  }
  std::string value_label(const std::string& instruction, const std::string& value) const {
    auto it = by_key.find(instruction);
    if (it == by_key.end()) return value;
    auto jt = it->second.labels.find(value);
    return jt == it->second.labels.end() ? value : jt->second;
  }
  std::string default_of(const std::string& instruction) const {
    auto it = by_key.find(instruction);
    return it == by_key.end() ? "None" : it->second.default_value;
  }
  Json phase(const std::string& instruction) const {
    auto it = by_key.find(instruction);
    return it == by_key.end() ? Json(nullptr) : it->second.phase;
  }
};

// Units, depth order and the engine minimums of one call.
struct Env {
  Json plan, engine;
  Json units = Json::object();
  Json depth = Json::array();
  Options options;

  // The order matters: the plan is loaded first because its extra units are merged over those of
  // the fit file. With with_options false the option table stays empty and labels would come back
  // as raw keys, which suits choose_roles because role selection uses none of them.
  static Env read(const Json* plan_cfg, bool with_options = true) {
    Env e;
    e.plan = load_plan(plan_cfg);
    e.engine = load_json_file(ENGINE_PATH());
    const Json fit = load_json_file(FIT_PATH());
    // Only unit_definitions is mandatory in the fit file. Reading it inside the check ties a
    // missing section to that file's path; a missing depth order just leaves an empty array.
    check_config_content(FIT_PATH(), [&] {
      if (const Json& defs = required(fit, "unit_definitions"); defs.is_object()) e.units = defs;
    });
    // An extra unit with the same name replaces the whole definition from the fit file; the two
    // are not merged field by field.
    if (const Json& extra = jget(e.plan, "extra_units"); extra.is_object())
      for (auto it = extra.begin(); it != extra.end(); ++it) e.units[it.key()] = it.value();
    if (const Json& d = jget(fit, "oop_depth_order"); d.is_array()) e.depth = d;
    if (with_options) e.options = Options::read();
    return e;
  }
  // The setting is written as instruction, colon, value, the same form that the mentality's
  // front-foot list and the style's extra needs use.
  const Json& minimums(const std::string& setting) const {
    return jget(jget(engine, "instruction_minimums"), setting);
  }
};

// Each named instruction must already be decided and hold one of its allowed values. With {"a":
// ["x", "y"], "b": "z"}, a decided as y and b as z passes, but an undecided b fails. A null
// allowed value matches nothing, and conditions that are not an object impose no limit.
bool chosen_ok(const Json& conditions, const std::map<std::string, std::string>& decided) {
  if (!conditions.is_object()) return true;
  for (auto it = conditions.begin(); it != conditions.end(); ++it) {
    auto d = decided.find(it.key());
    if (d == decided.end()) return false;
    bool found = false;
    const Json& allowed = it.value();
    if (allowed.is_array()) {
      for (const Json& a : allowed)
        if (text_of(a) == d->second) found = true;
    } else if (!allowed.is_null()) {
      found = text_of(allowed) == d->second;
    }
    if (!found) return false;
  }
  return true;
}

// Picks slots in one of two ways: a most_advanced count takes the first slots by depth order and
// ignores the positions list; otherwise the listed positions decide. The pointers refer into
// slots, which must outlive the result.
std::vector<const Json*> unit_members(const Json& unit, const Json& slots, const Json& depth) {
  const bool oop = jstr_or(unit, "phase", "") == "OOP";
  // An out-of-possession unit uses the slot's defensive position and falls back to the normal one
  // when that is empty; other units look at the normal position alone.
  auto pos_of = [&](const Json& s) {
    std::string p = oop ? jstr_or(s, "oop_position", "") : "";
    if (p.empty()) p = jstr_or(s, "position", "");
    return p;
  };
  std::vector<const Json*> out;
  if (!slots.is_array()) return out;
  if (auto n = jint(unit, "most_advanced")) {
    std::vector<std::pair<size_t, const Json*>> ranked;
    for (const Json& s : slots) {
      const std::string p = pos_of(s);
      if (p.empty()) continue;
      // A position absent from the depth order gets the index past its end and so sorts last. With
      // the order ST, AMC and a count of 2, slots at DC, AMC and ST get places 2, 1 and 0, and ST
      // and AMC are taken.
      size_t place = depth.size();
      for (size_t i = 0; i < depth.size(); ++i)
        if (depth[i].is_string() && depth[i].get<std::string>() == p) {
          place = i;
          break;
        }
      ranked.emplace_back(place, &s);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      // Equal places are settled by slot number, so the cut at the count does not depend on the
      // order in which slots arrive.
      if (a.first != b.first) return a.first < b.first;
      return jnum_or(*a.second, "slot_number", 0) < jnum_or(*b.second, "slot_number", 0);
    });
    // A count above the number of ranked slots takes them all, and zero or a negative count takes
    // none.
    for (size_t i = 0; i < ranked.size() && static_cast<int64_t>(i) < *n; ++i) out.push_back(ranked[i].second);
    return out;
  }
  std::set<std::string> positions;
  if (const Json& p = jget(unit, "positions"); p.is_array())
    for (const Json& c : p)
      if (c.is_string()) positions.insert(c.get<std::string>());
  for (const Json& s : slots)
    if (positions.count(pos_of(s))) out.push_back(&s);
  return out;
}

// The null state means the unit had too few players to judge. Callers keep it apart from false: it
// is neither quoted as a shortfall nor counted for or against a style.
struct Check {
  Json met;  // true, false or null
  Json evidence = Json::array();
};

// Tests every attribute of every unit in the condition, and one miss makes the result false. With
// a minimum of 13, a mean of 13.0 passes the normal test and fails the below test, which wants
// strictly less. No condition at all counts as met with empty evidence, so a candidate without
// minimums is accepted as soon as it is reached.
Check check(const Json& condition, const Json& slots, const Json& players, const Env& env, bool below) {
  Check c;
  c.met = true;
  if (!condition.is_object() || condition.empty()) return c;
  bool all = true;
  for (auto it = condition.begin(); it != condition.end(); ++it) {
    // An unknown unit name is a configuration error and throws; treating it as unmet would hide a
    // misspelt plan.
    const Json* unit = jfind(env.units, it.key());
    if (!unit) throw KeyError(it.key());
    if (!it.value().is_object())
      bad_config(PLAN_PATH(), "the condition of unit " + it.key(), "an object of attribute minimums", it.value());
    std::vector<std::string> attrs;
    for (auto a = it.value().begin(); a != it.value().end(); ++a) attrs.push_back(a.key());
    const Json means = unit_means(it.key(), attrs, slots, players, env.units, env.depth);
    Json item = Json::object();
    item["unit"] = it.key();
    item["label"] = jstr_or(*unit, "label", it.key());
    item["means"] = means;
    item["needs"] = it.value();
    if (means.is_null()) {
      // One unit that cannot be judged makes the whole condition undecided, even if an earlier
      // unit already failed. The evidence is then replaced, not extended, so it names just this
      // unit.
      c.met = nullptr;
      c.evidence = Json::array({item});
      return c;
    }
    for (auto a = it.value().begin(); a != it.value().end(); ++a) {
      const double m = means[a.key()].get<double>();
      const double need = a.value().is_number() ? a.value().get<double>() : 0.0;
      if (below ? !(m < need) : !(m >= need)) all = false;
    }
    // The loop goes on after a failure so that the evidence covers all units and the explanation
    // can name each shortfall.
    c.evidence.push_back(std::move(item));
  }
  c.met = all;
  return c;
}

std::string blanks(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

std::string why_text(const Json& evidence, bool below) {
  std::vector<std::string> items;
  for (const Json& e : evidence) {
    const std::string label = jstr_or(e, "label", "");
    if (jget(e, "means").is_null()) {
      items.push_back(label + ": not enough players to judge");
      continue;
    }
    std::vector<std::string> parts;
    const Json& needs = jget(e, "needs");
    for (auto a = needs.begin(); a != needs.end(); ++a)
      parts.push_back(blanks(a.key()) + " " + format_fixed(e["means"][a.key()].get<double>(), 1) + " (" +
                      (below ? "under " : "needs ") + value_text(a.value()) + ")");
    items.push_back(label + " " + join(parts, ", "));
  }
  return join(items, "; ");
}

// Explains a failure by listing only attributes under their minimum; units that meet all of theirs
// are left out. It reads each need as a minimum, so callers pass evidence from normal checks and
// not from below ones.
std::string shortfall(const Json& evidence) {
  std::vector<std::string> items;
  for (const Json& e : evidence) {
    const std::string label = jstr_or(e, "label", "");
    if (jget(e, "means").is_null()) {
      items.push_back("enough " + label + " to judge");
      continue;
    }
    std::vector<std::string> parts;
    const Json& needs = jget(e, "needs");
    for (auto a = needs.begin(); a != needs.end(); ++a) {
      const double m = e["means"][a.key()].get<double>();
      if (a.value().is_number() && m < a.value().get<double>())
        parts.push_back(blanks(a.key()) + " " + value_text(a.value()) + " (yours " + format_fixed(m, 1) + ")");
    }
    if (!parts.empty()) items.push_back(label + ": " + join(parts, ", "));
  }
  return join(items, "; ");
}

// Rules run in plan order, and each decision is stored for the conditions of later rules, so
// moving a rule can change the outcome. Within a rule the first candidate whose condition is met
// wins and later ones are not checked.
Json instructions_from(const Json& slots, const Json& players, const Env& env) {
  const Json& rules = required(env.plan, "instructions");
  std::map<std::string, std::string> decided;
  Json rows = Json::array();
  if (!rules.is_array()) return rows;
  for (const Json& rule : rules) {
    const std::string key = jstr_or(rule, "instruction", "");
    // A rule skipped here gets no row and no entry in decided, so any later rule that depends on
    // its value is skipped as well.
    if (!chosen_ok(jget(rule, "only_if_chosen"), decided)) continue;
    Json checks = Json::array();
    std::optional<std::string> value;
    std::string why;
    Json source = nullptr;
    std::optional<std::string> failed_value;
    Json failed_evidence;
    if (const Json& tries = jget(rule, "try"); tries.is_array())
      for (const Json& cand : tries) {
        if (!chosen_ok(jget(cand, "if_chosen"), decided)) continue;
        const std::string v = text_of(jget(cand, "value"));
        const bool below = jbool_or(cand, "below", false);
        const Json* needs = jfind(cand, "needs");
        // A candidate's own needs replace the engine minimums for that setting; they are not added
        // to them.
        const Json& condition = needs ? *needs : env.minimums(key + ":" + v);
        const Check c = check(condition, slots, players, env, below);
        Json rec = Json::object();
        rec["value"] = v;
        rec["met"] = c.met;
        rec["evidence"] = c.evidence;
        checks.push_back(std::move(rec));
        if (c.met.is_boolean() && c.met.get<bool>()) {
          value = v;
          why = why_text(c.evidence, below);
          source = jget(cand, "source").is_null() ? jget(rule, "source") : jget(cand, "source");
          break;
        }
        // Keeps the first candidate that was judged and fell short, since candidates are tried in
        // plan order. Below tests are left out because shortfall would misread their limits, and
        // undecided checks because they show no shortfall.
        if (!below && c.met.is_boolean() && !failed_value) {
          failed_value = v;
          failed_evidence = c.evidence;
        }
      }
    if (!value) {
      const Json& fb = jget(rule, "fallback");
      // With no candidate met, the plan's fallback applies, or the game's default when it names
      // none. The reason quotes the stored failure if there is one, so the reader sees what the
      // squad lacks.
      value = fb.is_null() ? env.options.default_of(key) : text_of(fb);
      why = failed_value ? env.options.value_label(key, *failed_value) + " needs " + shortfall(failed_evidence)
                         : "no squad evidence for a change; game default";
      source = jget(rule, "fallback_source").is_null() ? jget(rule, "source") : jget(rule, "fallback_source");
    }
    // Fallback values are stored too, so later conditions see the final choice however it was
    // reached.
    decided[key] = *value;
    const std::string def = env.options.default_of(key);
    Json row = Json::object();
    row["instruction"] = key;
    row["label"] = env.options.label(key);
    row["phase"] = env.options.phase(key);
    row["value"] = *value;
    row["value_label"] = env.options.value_label(key, *value);
    row["default"] = def;
    row["default_label"] = env.options.value_label(key, def);
    row["changed"] = *value != def;
    row["why"] = why;
    row["source"] = source;
    row["checks"] = std::move(checks);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The condition of a preset setting: engine minimums, else a plan candidate's needs, else the
// style's extra needs; no value when none.
std::optional<Json> setting_condition(const std::string& instruction, const std::string& value, const Env& env) {
  const std::string setting = instruction + ":" + value;
  const Json& engine = env.minimums(setting);
  // An empty object does not count as a condition here, so the search moves on to the plan's
  // candidates.
  if (engine.is_object() && !engine.empty()) return engine;
  if (const Json& rules = jget(env.plan, "instructions"); rules.is_array())
    for (const Json& rule : rules) {
      if (jstr_or(rule, "instruction", "") != instruction) continue;
      // Below candidates are passed over because style_from checks conditions as minimums, and an
      // upper limit would be read the wrong way round.
      if (const Json& tries = jget(rule, "try"); tries.is_array())
        for (const Json& cand : tries)
          if (text_of(jget(cand, "value")) == value && jfind(cand, "needs") && !jbool_or(cand, "below", false))
            return cand["needs"];
    }
  const Json& extra = jget(jget(jget(env.plan, "styles"), "extra_needs"), setting);
  if (!extra.is_null()) return extra;
  return std::nullopt;
}

// Scores each preset by the share of its judged settings that the XI can carry, then returns the
// best one, or a style named from the chosen instructions when none fits well enough. Returns null
// when the plan has no presets, and apply_with takes that null as nothing to apply.
Json style_from(const Json& slots, const Json& players, const Json& instructions, const Env& env) {
  const Json& styles = jget(env.plan, "styles");
  const Json& presets = jget(styles, "presets");
  if (!presets.is_array() || presets.empty()) return nullptr;
  std::map<std::string, std::string> own;
  if (instructions.is_array())
    for (const Json& r : instructions) own[jstr_or(r, "instruction", "")] = jstr_or(r, "value", "");
  struct Judged {
    // Points into the presets array instead of copying it, so the plan must stay alive and
    // unchanged while the results are in use.
    const Json* preset;
    size_t place;
    int carried = 0, judged = 0;
    double share = 0;
    Json changes = Json::array();
    std::string unfit;  // why the shape cannot play the style at all
  };
  // A wide style needs wide players in the shape; a narrow one does not suit a shape built on them.
  const Json& width = jget(styles, "shape_width");
  std::set<std::string> wide_codes;
  for (const Json& c : jget(width, "wide_positions"))
    if (c.is_string()) wide_codes.insert(c.get<std::string>());
  // Counts by the in-possession position alone; the defensive position plays no part in whether a
  // shape is wide.
  int64_t wide = 0;
  if (slots.is_array())
    for (const Json& sl : slots) wide += wide_codes.count(jstr_or(sl, "position", "")) ? 1 : 0;
  // Returns an empty string when the shape is acceptable. Both limits are inclusive: with a wide
  // minimum of 2, two wide players pass and one does not. A preset with another width, or a plan
  // without the limit, is not restricted.
  auto unfit_for_shape = [&](const Json& preset) -> std::string {
    const std::string kind = jstr_or(preset, "width", "");
    if (kind == "wide") {
      if (const auto min = jint(width, "wide_style_min"); min && wide < *min)
        return "needs at least " + std::to_string(*min) + " wide players; the shape has " + std::to_string(wide);
    } else if (kind == "narrow") {
      if (const auto max = jint(width, "narrow_style_max"); max && wide > *max)
        return "suits at most " + std::to_string(*max) + " wide players; the shape has " + std::to_string(wide);
    }
    return {};
  };
  std::vector<Judged> all;
  for (size_t i = 0; i < presets.size(); ++i) {
    Judged j{&presets[i], i, 0, 0, 0.0, Json::array(), unfit_for_shape(presets[i])};
    // Settings of an unfit preset are not judged, so its share stays 0, but it is kept so that
    // presets_checked can report the reason.
    if (!j.unfit.empty()) {
      all.push_back(std::move(j));
      continue;
    }
    const Json& settings = jget(presets[i], "settings");
    if (settings.is_object())
      for (auto it = settings.begin(); it != settings.end(); ++it) {
        const std::string v = text_of(it.value());
        const auto cond = setting_condition(it.key(), v, env);
        // Settings with no condition, or with too few players to judge, count neither for nor
        // against. If a preset has five settings, one without a condition and one undecided, three
        // are judged; two carried give 2/3, reported as 67 percent.
        if (!cond) continue;
        const Check c = check(*cond, slots, players, env, false);
        if (c.met.is_null()) continue;
        ++j.judged;
        if (c.met.get<bool>()) {
          ++j.carried;
          continue;
        }
        auto mine = own.find(it.key());
        // A setting the XI cannot carry takes the value already chosen for that instruction. If
        // that is the very value that just failed, or there is none, the game's default is used.
        const std::string to =
            mine != own.end() && mine->second != v ? mine->second : env.options.default_of(it.key());
        Json ch = Json::object();
        ch["instruction"] = it.key();
        ch["label"] = env.options.label(it.key());
        ch["preset"] = v;
        ch["preset_label"] = env.options.value_label(it.key(), v);
        ch["value"] = to;
        ch["value_label"] = env.options.value_label(it.key(), to);
        ch["why"] = "your XI is short of " + shortfall(c.evidence);
        j.changes.push_back(std::move(ch));
      }
    // A preset with nothing judged gets 0 and avoids a division by zero.
    j.share = j.judged ? static_cast<double>(j.carried) / j.judged : 0.0;
    all.push_back(std::move(j));
  }
  std::stable_sort(all.begin(), all.end(), [](const Judged& a, const Judged& b) {
    // Unfit presets go last whatever their score. After that the share decides, then the number
    // carried, so 4 of 4 beats 1 of 1 although both are 100 percent, and finally the plan's order.
    if (a.unfit.empty() != b.unfit.empty()) return a.unfit.empty();
    if (a.share != b.share) return a.share > b.share;
    if (a.carried != b.carried) return a.carried > b.carried;
    return a.place < b.place;
  });
  auto percent = [](const Judged& j) { return static_cast<int64_t>(round_half_even(100 * j.share)); };
  Json checked = Json::array();
  for (const Judged& j : all) {
    checked.push_back({{"name", jget(*j.preset, "name")}, {"fit_percent", percent(j)}});
    if (!j.unfit.empty()) checked.back()["reason"] = j.unfit;
  }
  const Judged& best = all.front();
  const double minimum = jnum(styles, "min_fit_percent").value_or(0.0);
  Json out = Json::object();
  // Since fitting presets sort first, an unfit leader means that none fits. The minimum is
  // compared with the rounded percentage, so 2 of 3 satisfies a minimum of 67.
  if (!best.unfit.empty() || static_cast<double>(percent(best)) < minimum) {
    Json name = "Balanced", summary = nullptr;
    if (const Json& owns = jget(styles, "own_styles"); owns.is_array())
      for (const Json& s : owns) {
        // The first own style whose conditions all hold gives the name. An entry without
        // conditions matches at once, so any entry after it is out of reach.
        bool match = true;
        const Json& when = jget(s, "when");
        if (when.is_object())
          for (auto it = when.begin(); it != when.end(); ++it) {
            auto mine = own.find(it.key());
            if (mine == own.end() || mine->second != text_of(it.value())) match = false;
          }
        if (match) {
          name = jget(s, "name");
          summary = jget(s, "summary");
          break;
        }
      }
    out["name"] = name;
    out["summary"] = summary;
    out["preset"] = nullptr;
    out["fit_percent"] = nullptr;
    out["changes"] = Json::array();
    // The empty settings leave the instruction values untouched when apply_with runs, so this
    // style only describes what was already chosen.
    out["settings"] = Json::object();
    out["presets_checked"] = checked;
    out["not_decoded"] = jget(styles, "not_decoded").is_null() ? Json::array() : styles["not_decoded"];
    out["source"] = jget(styles, "source");
    return out;
  }
  Json others = Json::array();
  // The checked list follows the sorted order, so index 0 is the winner and the rest are the
  // alternatives.
  for (size_t i = 1; i < checked.size(); ++i) others.push_back(checked[i]);
  const Json& settings = jget(*best.preset, "settings");
  out["preset"] = jget(*best.preset, "name");
  out["presets_checked"] = checked;
  out["name"] = jget(*best.preset, "name");
  out["summary"] = jget(*best.preset, "summary");
  out["fit_percent"] = percent(best);
  out["settings_carried"] = best.carried;
  out["settings_judged"] = best.judged;
  out["settings_total"] = settings.is_object() ? settings.size() : 0;
  out["changes"] = best.changes;
  out["settings"] = settings.is_object() ? settings : Json::object();
  out["others"] = std::move(others);
  out["not_decoded"] = jget(styles, "not_decoded").is_null() ? Json::array() : styles["not_decoded"];
  out["source"] = jget(styles, "source");
  return out;
}

// Lays the style over the instruction rows. Rows the style does not mention keep their value,
// carried settings take the style's value, and settings listed as changes take the replacement
// from style_from. The input arrays are not modified.
Json apply_with(const Json& instructions, const Json& style, const Options& options) {
  Json rows = instructions.is_array() ? instructions : Json::array();
  if (style.is_null()) return rows;
  const Json& settings = jget(style, "settings");
  std::map<std::string, const Json*> changes;
  if (const Json& ch = jget(style, "changes"); ch.is_array())
    for (const Json& c : ch) changes[jstr_or(c, "instruction", "")] = &c;
  const std::string name = text_of(jget(style, "name"));
  std::set<std::string> seen;
  for (Json& row : rows) {
    const std::string key = jstr_or(row, "instruction", "");
    seen.insert(key);
    row["from_style"] = false;
    if (!settings.is_object() || !settings.contains(key)) continue;
    std::string value;
    // Changes must be looked up first, because the style's settings still hold the preset value
    // that the XI could not carry. Such a row keeps from_style false, as its value is not the
    // style's.
    if (auto c = changes.find(key); c != changes.end()) {
      value = jstr_or(*c->second, "value", "");
      row["why"] = name + " uses " + jstr_or(*c->second, "preset_label", "") + "; " + jstr_or(*c->second, "why", "");
    } else {
      value = text_of(settings[key]);
      row["why"] = "part of the " + name + " style";
      row["from_style"] = true;
    }
    row["value"] = value;
    row["value_label"] = options.value_label(key, value);
    // A change to the style is a change the manager makes, even back to the game's default.
    row["changed"] = changes.count(key) > 0 || value != jstr_or(row, "default", options.default_of(key));
  }
  if (settings.is_object())
    for (auto it = settings.begin(); it != settings.end(); ++it) {
      // Adds a row for a preset setting that no instruction rule produced, unless it is listed as
      // a change. Its checks stay empty because no candidate was tried for it.
      if (seen.count(it.key()) || changes.count(it.key())) continue;
      const std::string value = text_of(it.value());
      const std::string def = options.default_of(it.key());
      Json row = Json::object();
      row["instruction"] = it.key();
      row["label"] = options.label(it.key());
      row["phase"] = options.phase(it.key());
      row["value"] = value;
      row["value_label"] = options.value_label(it.key(), value);
      row["default"] = def;
      row["default_label"] = options.value_label(it.key(), def);
      row["changed"] = value != def;
      row["why"] = "part of the " + name + " style";
      row["source"] = jget(style, "source");
      row["checks"] = Json::array();
      row["from_style"] = true;
      rows.push_back(std::move(row));
    }
  return rows;
}

// A single row matching a front-foot setting is enough to choose the front-foot mentality. The
// values must be the final ones, so full_tactic passes the rows after the style has been applied.
Json mentality_from(const Json& instructions, const Json& plan) {
  const Json& rule = required(plan, "mentality");
  std::set<std::string> front;
  if (const Json& f = jget(rule, "front_foot_settings"); f.is_array())
    for (const Json& s : f) front.insert(text_of(s));
  std::vector<std::string> hits;
  if (instructions.is_array())
    for (const Json& r : instructions)
      if (front.count(jstr_or(r, "instruction", "") + ":" + jstr_or(r, "value", "")))
        hits.push_back(jstr_or(r, "label", "") + ": " + jstr_or(r, "value_label", ""));
  Json out = Json::object();
  if (!hits.empty()) {
    out["value"] = jget(rule, "front_foot");
    out["why"] = "the XI can play front foot (" + join(hits, ", ") + ")";
  } else {
    out["value"] = jget(rule, "otherwise");
    out["why"] =
        "your XI is not yet quick or fit enough for a high press or a high line, so a Balanced mentality keeps the "
        "team compact";
  }
  out["source"] = jget(rule, "source");
  return out;
}

// Works in two passes: first the role for each slot and phase is chosen on its own, then
// out-of-possession roles are swapped until each family is within its limit. The second pass
// relies on the fits and options stored by the first.
Json roles_from(const Json& slots, const Json& players, const Env& env) {
  const double keep = jnum(env.plan, "keep_template_within_percent").value_or(3.0);
  const FitSettings settings = FitSettings::of(vantor_plan::_vt_fit_cfg());
  const RoleMap map = _role_maps(knowledge::role_records(), knowledge::role_attribute_profile());
  Json rows = Json::array();
  if (!slots.is_array()) return rows;
  for (const Json& slot : slots) {
    // Starts from a copy of the slot, so position and player fields survive and the rows can serve
    // as slots for the later stages.
    Json row = slot;
    const std::string pid = value_text(jget(slot, "player_id"));
    const Json* player = jget(slot, "player_id").is_null() ? nullptr : jfind(players, pid);
    for (const char* phase : {"IP", "OOP"}) {
      const bool ip = std::string_view(phase) == "IP";
      const std::string p = ip ? "ip" : "oop";
      std::string position = ip ? jstr_or(slot, "position", "") : jstr_or(slot, "oop_position", "");
      if (position.empty()) position = jstr_or(slot, "position", "");
      const Json& role_name = jget(slot, p + "_role");
      // Without a known player or a position there is nothing to score, so the template role stays
      // and no fit or options are written for this phase.
      if (!player || position.empty()) {
        row[p + "_role"] = role_name;
        continue;
      }
      const RoleMapEntry* tmpl = truthy(role_name) ? _fixed_role(map, phase, role_name) : nullptr;
      std::vector<std::pair<const RoleMapEntry*, double>> scored;
      const std::string code = to_upper(position);
      for (const auto& [k, e] : map)
        if (e.phase == phase && e.positions.count(code))
          if (Opt f = _role_fit(*player, e, code, settings)) scored.emplace_back(&e, *f);
      // The best fit comes first, and equal fits are ordered by role id so that the result is
      // repeatable.
      std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first->id < b.first->id;
      });
      const Opt tfit = tmpl ? _role_fit(*player, *tmpl, code, settings) : std::nullopt;
      const RoleMapEntry* chosen = tmpl;
      Opt fit = tfit;
      // The template role gives way only to a clearly better one. With a template fit of 70 and
      // the default 3 percent the margin is 2.1, so a best fit of 72 keeps the template and 73
      // replaces it. A template that cannot be scored loses to any scored role.
      if (!scored.empty() && (!tfit || scored[0].second - *tfit > *tfit * keep / 100)) {
        chosen = scored[0].first;
        fit = scored[0].second;
      }
      row[p + "_role"] = chosen && chosen->name ? Json(*chosen->name) : role_name;
      // Rounding happens only after the choice, so the margin above is tested on exact fits, while
      // the family swaps below work with the rounded ones.
      row[p + "_fit"] = fit ? Json(round_half_even(*fit, 1)) : Json(nullptr);
      Json opts = Json::array();
      // These four options are also all that the family balancing can swap to.
      for (size_t i = 0; i < scored.size() && i < 4; ++i)
        opts.push_back({{"role", scored[i].first->name ? Json(*scored[i].first->name) : Json(nullptr)},
                        {"fit", round_half_even(scored[i].second, 1)}});
      row[p + "_options"] = std::move(opts);
    }
    rows.push_back(std::move(row));
  }

  // Role-family limits out of possession.
  const Json& limits = jget(jget(env.engine, "role_balance"), "max_per_family");
  if (limits.is_object())
    for (auto it = limits.begin(); it != limits.end(); ++it) {
      const std::string family = it.key();
      const std::optional<int64_t> family_limit = vantor_plan::family_limit(it.value(), family);
      if (!family_limit) {  // still check that the family exists
        vantor_plan::_family(Json(""), family);
        continue;
      }
      const int64_t limit = *family_limit;
      // Each turn moves one player out of the family and then counts again, so the number falls by
      // one until the limit holds or no swap is left.
      for (;;) {
        std::vector<size_t> members;
        for (size_t i = 0; i < rows.size(); ++i)
          if (vantor_plan::_family(jget(rows[i], "oop_role"), family)) members.push_back(i);
        if (static_cast<int64_t>(members.size()) <= limit) break;
        std::optional<size_t> pick;
        const Json* pick_alt = nullptr;
        double pick_loss = 0;
        for (size_t m : members) {
          const Json& opts = jget(rows[m], "oop_options");
          if (!opts.is_array()) continue;
          for (const Json& o : opts) {
            if (vantor_plan::_family(jget(o, "role"), family)) continue;
            // The cheapest swap wins. Going from 71.0 to 69.5 loses 1.5 and from 68.0 to 67.2
            // loses 0.8, so the second player changes. The loss can be negative when a template
            // role was kept over a slightly better option. Equal losses go to the lower slot
            // number.
            const double loss = jnum_or(rows[m], "oop_fit", 0.0) - jnum_or(o, "fit", 0.0);
            if (!pick || loss < pick_loss ||
                (loss == pick_loss && jnum_or(rows[m], "slot_number", 0) < jnum_or(rows[*pick], "slot_number", 0))) {
              pick = m;
              pick_alt = &o;
              pick_loss = loss;
            }
            // Options are sorted by fit, so the first one outside the family is this player's
            // best, and looking further could only cost more.
            break;
          }
        }
        // When no member has an option outside the family, the excess is accepted, as the loop
        // could not make progress.
        if (!pick) break;
        rows[*pick]["oop_role"] = (*pick_alt)["role"];
        rows[*pick]["oop_fit"] = (*pick_alt)["fit"];
        rows[*pick]["balance_note"] =
            "changed from a " + blanks(family) + " role: FM27 Role Selection Feedback (too many)";
      }
    }
  return rows;
}

// Converts the formation's slots to the shape the other stages expect. A missing slot number
// becomes the one-based index, and an empty or "unavailable" defensive position becomes the normal
// position.
Json plan_slots(const Json& formation) {
  Json slots = Json::array();
  const Json& in = jget(formation, "slots");
  if (!in.is_array()) return slots;
  for (size_t i = 0; i < in.size(); ++i) {
    const Json& s = in[i];
    Json slot = Json::object();
    slot["slot_number"] = jget(s, "slot_number").is_null() ? Json(i + 1) : s["slot_number"];
    slot["position"] = jget(s, "position");
    std::string oop = jstr_or(s, "oop_position", "");
    slot["oop_position"] = oop.empty() || oop == "unavailable" ? jget(s, "position") : Json(oop);
    slot["player"] = jget(s, "starter");
    slot["player_id"] = jget(s, "player_id");
    slot["ip_role"] = jget(s, "ip_role");
    slot["oop_role"] = jget(s, "oop_role");
    slots.push_back(std::move(slot));
  }
  return slots;
}

}  // namespace

// Averages each attribute over the unit's players. Slots without a player, or with an id not found
// in players, are skipped, and a player lacking one attribute still counts for the others.
Json unit_means(const std::string& unit_name, const std::vector<std::string>& attributes, const Json& slots,
                const Json& players, const Json& units, const Json& depth_order, int min_players) {
  const Json* unit = jfind(units, unit_name);
  if (!unit) throw KeyError(unit_name);
  std::vector<const Json*> members;
  for (const Json* s : unit_members(*unit, slots, depth_order)) {
    const Json& id = jget(*s, "player_id");
    if (id.is_null()) continue;
    if (const Json* p = jfind(players, value_text(id))) members.push_back(p);
  }
  Json out = Json::object();
  for (const std::string& a : attributes) {
    double sum = 0;
    int count = 0;
    for (const Json* p : members) {
      const Json& v = jget(jget(*p, "attributes"), a);
      if (v.is_number() && !v.is_boolean()) {
        sum += v.get<double>();
        ++count;
      }
    }
    // One attribute with too few values makes the whole result null, not partial, so check never
    // reads a missing mean. A min_players of at least 1 also keeps count from being zero in the
    // division.
    if (count < min_players) return nullptr;
    // Conditions are tested against this rounded mean: 13, 14 and 14 average 13.67, which becomes
    // 13.7 and meets a minimum of 13.7.
    out[a] = round_half_even(sum / count, 1);
  }
  return out;
}

Json choose_roles(const Json& slots, const Json& players, const Json* plan_cfg) {
  return roles_from(slots, players, Env::read(plan_cfg, false));
}

Json team_instructions(const Json& slots, const Json& players, const Json* plan_cfg) {
  return instructions_from(slots, players, Env::read(plan_cfg));
}

// The instructions supply the replacement values for settings the XI cannot carry and the name of
// an own style, so they should be the rows from team_instructions before any style is applied.
Json playing_style(const Json& slots, const Json& players, const Json& instructions, const Json* plan_cfg) {
  return style_from(slots, players, instructions, Env::read(plan_cfg));
}

// A null style returns the rows as they are, without a from_style field and without reading the
// options file.
Json apply_style(const Json& instructions, const Json& style) {
  if (style.is_null()) return instructions.is_array() ? instructions : Json::array();
  return apply_with(instructions, style, Options::read());
}

Json mentality(const Json& instructions, const Json* plan_cfg) { return mentality_from(instructions, load_plan(plan_cfg)); }

Json full_tactic(const Json& formation, const Json& players, const Json* plan_cfg) {
  const Env env = Env::read(plan_cfg);
  // Both sections are checked before any work starts, so an incomplete plan fails here and not
  // halfway through the stages.
  auto complete = [&] {
    required(env.plan, "instructions");
    required(env.plan, "mentality");
  };
  // The shipped plan's missing section names the file (and the console says the tactics lack it).
  if (plan_cfg && plan_cfg->is_object() && !plan_cfg->empty()) complete();
  else check_config_content(PLAN_PATH(), complete);
  // The role rows replace the plain slots from here on; unit selection still finds the positions
  // and player ids it needs in them.
  const Json roles = roles_from(plan_slots(formation), players, env);
  const Json instructions = instructions_from(roles, players, env);
  const Json style = style_from(roles, players, instructions, env);
  Json applied = apply_with(instructions, style, env.options);
  const Json mood = mentality_from(applied, env.plan);
  Json xi = Json::array();
  for (const Json& r : roles) {
    Json row = Json::object();
    // The full option lists are left out of the result and replaced below by a short list of
    // alternatives.
    for (auto it = r.begin(); it != r.end(); ++it)
      if (it.key() != "ip_options" && it.key() != "oop_options") row[it.key()] = it.value();
    for (const char* p : {"ip", "oop"}) {
      const std::string ps(p);
      const Json& opts = jget(r, ps + "_options");
      if (!opts.is_array()) continue;
      Json alts = Json::array();
      // Compares with the final role, so a role given up during family balancing can return as an
      // alternative: with options A, B and C and B swapped in, A and C are listed.
      for (const Json& o : opts)
        if (alts.size() < 2 && jget(o, "role") != jget(r, ps + "_role")) alts.push_back(o);
      row[ps + "_alternatives"] = std::move(alts);
    }
    xi.push_back(std::move(row));
  }
  Json out = Json::object();
  out["formation"] = jget(formation, "name");
  out["formation_id"] = jget(formation, "id");
  out["category"] = jget(formation, "category");
  out["xi"] = std::move(xi);
  // Null when the plan has no presets; the instruction rows are then exactly those chosen from the
  // squad.
  out["style"] = style;
  out["mentality"] = mood;
  out["team_instructions"] = std::move(applied);
  out["status"] = "starting point from player attributes; VANTOR reviews it after league matches";
  out["source"] = jget(env.plan, "source");
  return out;
}

}  // namespace fmk::squad
