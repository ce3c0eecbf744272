// The attribute lens's unit half: league pools, units of the eleven, instruction fit and the
// rewarded direction of the line and the press.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/quantiles.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/vantor_plan.hpp"
#include "fm_kestry/opposition/vantor_plan_base.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::vantor_plan {

namespace {

// Measures how well the starters' attributes suit the team instructions. instruction_fit ranks
// each unit against a league pool and suggests a step to a neighbouring option, while
// rewarded_direction compares raw unit averages with engine conditions and offers steps for two
// instructions. Both find a unit's slots through _unit_slots and go from slot to starter to squad
// record. The table that _league_pool returns has the form instruction_fit takes, and it must hold
// the attribute columns the rules name. Missing player data leads to a skipped player or a null
// figure, whereas missing required configuration throws.
constexpr std::string_view kRewardedRule = "VT_ENGINE_RULES rule 4 (T1 high line/press rewarded; P7 only with back-line pace)";

// Accepts a text only if the whole of it is one number once spaces and tabs at both ends are cut:
// " 14 " gives 14, while "14-16", "-" and empty text count as missing.
std::optional<double> number_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise, hence the copy. If it
  // can parse nothing, end stays at the start, so the terminator test catches that too.
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

// Numbers, or numeric text; null, empty text and anything else count as missing.
std::optional<double> number_of(const Json& v) {
  const Json& u = unwrap_value(v);
  if (u.is_number()) return u.get<double>();
  if (u.is_string()) return number_text(u.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> number_of(const CellView& c) {
  if (c.is_number()) return c.as_double();
  if (c.type() == CellType::Text) return number_text(c.text());
  return std::nullopt;
}

// For settings the calculation cannot do without: an absent key throws instead of passing on a
// null.
const Json& required(const Json& cfg, const char* key) {
  const Json* v = jfind(cfg, key);
  if (!v) throw KeyError(key);
  return unwrap_value(*v);
}

double required_number(const Json& cfg, const char* key) {
  const std::optional<double> v = number_of(required(cfg, key));
  if (!v) throw ValueError(std::string("vantor_instruction_attribute_fit.json: ") + key + " must be a number");
  return *v;
}

Json rounded(double v, int digits) { return round_half_even(v, digits); }

// The options file's record of an instruction, or null.
const Json& instruction_options(const Json& options, std::string_view key) {
  // The first record with the key wins. The result refers into options, or to the static null, so
  // options has to outlive it.
  static const Json kNone;
  const Json& list = jget(options, "instructions");
  if (list.is_array())
    for (const Json& i : list)
      if (jstr(i, "key") == key) return i;
  return kNone;
}

// The order of the options is kept and matters: instruction_fit and rewarded_direction take a step
// by moving to a neighbour in this list.
std::vector<std::string> option_keys(const Json& instr) {
  std::vector<std::string> keys;
  const Json& opts = jget(instr, "options");
  if (opts.is_array())
    for (const Json& o : opts)
      if (auto k = jstr(o, "key")) keys.push_back(*k);
  return keys;
}

Json option_label(const Json& instr, const std::string& key) {
  const Json& opts = jget(instr, "options");
  if (opts.is_array())
    for (const Json& o : opts)
      if (jstr(o, "key") == key && jfind(o, "label")) return o.at("label");
  return key;
}

// Two lookups, slot number to starter and starter to squad record; a miss in either gives nullptr.
// The pointer leads into squad, so that map must keep the record while the pointer is in use.
const Json* squad_player(const PlanSlot& slot, const StarterMap& starters, const SquadMap& squad) {
  const auto st = starters.find(slot.slot_number);
  if (st == starters.end()) return nullptr;
  const auto it = squad.find(st->second);
  return it == squad.end() ? nullptr : &it->second;
}

std::optional<double> attribute(const Json& player, const std::string& name) {
  return number_of(jget(jget(player, "attributes"), name));
}

const Json& unit_definition(const Json& config, const std::string& unit) {
  const Json& defs = required(config, "unit_definitions");
  const Json* def = jfind(defs, unit);
  if (!def) throw KeyError(unit);
  return *def;
}

// A phase other than the text OOP, or none, is treated as in possession.
bool oop_phase(const Json& unit) { return jget(unit, "phase") == "OOP"; }

const std::optional<std::string>& phase_code(const PlanSlot& s, bool oop) { return oop ? s.oop_position : s.ip_position; }

}  // namespace

// Without a competition id or an imported.csv the result is an empty table that still has its
// columns, so _pool_values simply finds no values.
CompactTable _league_pool(const std::filesystem::path& run_dir, const std::optional<std::string>& competition_id,
                          const std::vector<std::string>& attributes) {
  // Both are needed whatever the caller asks for: league_id for the row test below and position
  // for _pool_values. The search keeps a name given twice from becoming two columns.
  std::vector<std::string> columns = {"league_id", "position"};
  for (const std::string& a : attributes)
    if (std::find(columns.begin(), columns.end(), a) == columns.end()) columns.push_back(a);
  const std::filesystem::path file = run_dir / "imported.csv";
  if (!competition_id || !probe_exists(file)) return CompactTable(columns);
  // Only the competition's rows are stored (an empty id stands for the rows without one: all are read).
  const CsvRowFilter in_competition{{{"league_id", {*competition_id}}}};
  const CompactTable all =
      read_csv_columns(file, columns, CsvCells::TextAlways, competition_id->empty() ? nullptr : &in_competition);
  CompactTable out(all.columns());
  const int league = all.column_index("league_id");
  if (league < 0) return out;
  // The rows are tested again because an empty id is read unfiltered; this loop then keeps just
  // the rows whose league_id is empty text.
  for (size_t r = 0; r < all.size(); ++r) {
    const CellView c = all.at(r, static_cast<size_t>(league));
    if (c.type() == CellType::Text && c.text() == *competition_id) out.append_json_row(all.row_json(r));
  }
  return out;
}

// Collects the values a player is ranked against. Players at the given position come first; if
// fewer than minimum of them have a usable value, a wider pool is gathered instead. With a minimum
// of 30, 12 values at DL lead to that fallback. The description travels with the values, so a
// result can state which pool it used.
PoolValues _pool_values(const CompactTable& pool, const std::string& attribute_name,
                        const std::optional<std::string>& position, int64_t minimum) {
  const int col = pool.column_index(attribute_name);
  const int pos = pool.column_index("position");
  auto positions_of = [&](size_t r) {
    if (pos < 0) return std::vector<std::string>{};
    const CellView c = pool.at(r, static_cast<size_t>(pos));
    // A player may list several positions: "dl/wbl" becomes DL and WBL, and the player counts in
    // both pools.
    return c.type() == CellType::Text ? split(to_upper(c.text()), "/") : std::vector<std::string>{};
  };
  auto value_of = [&](size_t r) {
    return col < 0 ? std::nullopt : number_of(pool.at(r, static_cast<size_t>(col)));
  };
  if (position) {
    PoolValues at{{}, "league players at " + *position};
    for (size_t r = 0; r < pool.size(); ++r) {
      const std::vector<std::string> p = positions_of(r);
      if (std::find(p.begin(), p.end(), *position) == p.end()) continue;
      if (auto v = value_of(r)) at.values.push_back(*v);
    }
    if (static_cast<int64_t>(at.values.size()) >= minimum) return at;
  }
  PoolValues outfield{{}, "league outfield players"};
  const bool keeper = position == "GK";
  for (size_t r = 0; r < pool.size(); ++r) {
    if (!keeper) {
      const std::vector<std::string> p = positions_of(r);
      if (std::find(p.begin(), p.end(), "GK") != p.end()) continue;
    }
    if (auto v = value_of(r)) outfield.values.push_back(*v);
  }
  return outfield;
}

// Picks a unit's slots in one of two ways: by most_advanced, the given number of slots from the
// front of depth_order, or by the unit's list of positions. Either way the position is the one
// held in the unit's phase, and a slot without one is left out. The pointers lead into slots,
// which must outlive them unchanged.
std::vector<const PlanSlot*> _unit_slots(const Json& unit, const std::vector<PlanSlot>& slots, const Json& depth_order) {
  const bool oop = oop_phase(unit);
  std::vector<const PlanSlot*> out;
  if (const std::optional<int64_t> n = jint(unit, "most_advanced")) {
    // Depth is the index in depth_order. A code not listed there sorts behind the listed ones;
    // with no order array they all get 0 and the slot number alone decides.
    auto depth = [&](const std::string& code) {
      size_t i = 0;
      if (depth_order.is_array())
        for (; i < depth_order.size(); ++i)
          if (depth_order[i] == code) return i;
      return depth_order.is_array() ? depth_order.size() : size_t{0};
    };
    for (const PlanSlot& s : slots)
      if (phase_code(s, oop)) out.push_back(&s);
    // The slot number breaks ties, so input order does not affect the choice. With the order ST,
    // AMC, MC and a count of 2, slots at MC, ST and AMC are sorted to ST, AMC, MC, and the first
    // two stay.
    std::stable_sort(out.begin(), out.end(), [&](const PlanSlot* a, const PlanSlot* b) {
      const size_t da = depth(*phase_code(*a, oop)), db = depth(*phase_code(*b, oop));
      return da != db ? da < db : a->slot_number < b->slot_number;
    });
    if (static_cast<int64_t>(out.size()) > std::max<int64_t>(*n, 0)) out.resize(static_cast<size_t>(std::max<int64_t>(*n, 0)));
    return out;
  }
  const Json& positions = jget(unit, "positions");
  std::vector<const PlanSlot*> ordered;
  for (const PlanSlot& s : slots) ordered.push_back(&s);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const PlanSlot* a, const PlanSlot* b) { return a->slot_number < b->slot_number; });
  for (const PlanSlot* s : ordered) {
    const std::optional<std::string>& code = phase_code(*s, oop);
    if (code && positions.is_array() && std::find(positions.begin(), positions.end(), Json(*code)) != positions.end())
      out.push_back(s);
  }
  return out;
}

// JSON null stands for no usable configuration, be it empty or not an object, so a caller needs
// one test for both.
Json instruction_attribute_config() {
  const Json cfg = _read(paths::project_root() / "config" / "vantor_instruction_attribute_fit.json");
  if (!cfg.is_object() || cfg.empty()) return nullptr;
  return cfg;
}

// Averages raw attribute values, not percentiles, over one unit's starters. A single attribute
// with too few values makes the whole result null, which rewarded_direction takes as a condition
// not met.
Json _unit_raw_means(const std::string& unit, const Json& attributes, const std::vector<PlanSlot>& slots,
                     const StarterMap& starters, const SquadMap& squad, const Json& config) {
  const double min_players = required_number(config, "min_unit_players");
  const Json& def = unit_definition(config, unit);
  std::vector<const Json*> players;
  for (const PlanSlot* s : _unit_slots(def, slots, jget(config, "oop_depth_order")))
    if (const Json* p = squad_player(*s, starters, squad)) players.push_back(p);
  Json means = Json::object();
  if (!attributes.is_array()) return means;
  for (const Json& a : attributes) {
    if (!a.is_string()) continue;
    double sum = 0;
    size_t n = 0;
    for (const Json* p : players)
      if (auto v = attribute(*p, a.get<std::string>())) {
        sum += *v;
        ++n;
      }
    if (static_cast<double>(n) < min_players || n == 0) return nullptr;
    // Rounded here, and it is this figure that rewarded_direction compares: 13.96 becomes 14.0 and
    // meets a need of 14.
    means[a.get<std::string>()] = rounded(sum / static_cast<double>(n), 1);
  }
  return means;
}

// Rates the current value of each configured instruction. The requirements become unit percentiles
// and the lowest one sets the fit; engine minimums are then checked on raw values, and a
// neighbouring option is proposed. An instruction that is unset, or whose value the rule does not
// name, is absent from the result.
Json instruction_fit(const Json& ti_values, const std::vector<PlanSlot>& slots, const StarterMap& starters,
                     const SquadMap& squad, const CompactTable& league_pool, const Json& config, const Json& options,
                     const Json& engine_rules) {
  const double low_fit = required_number(config, "low_fit_percentile");
  const double min_players = required_number(config, "min_unit_players");
  const int64_t pool_min = static_cast<int64_t>(required_number(config, "league_pool_min_players"));
  required(config, "unit_definitions");
  const Json& depth_order = jget(config, "oop_depth_order");
  const Json& minimums = jget(engine_rules, "instruction_minimums");
  Json out = Json::array();
  const Json& rules = jget(config, "instructions");
  if (!rules.is_array()) return out;
  for (const Json& rule : rules) {
    const std::string key = jstr_or(rule, "instruction", "");
    const std::optional<std::string> current = jstr(ti_values, key);
    const Json& values = jget(rule, "values");
    if (!current || !values.is_array() || std::find(values.begin(), values.end(), Json(*current)) == values.end())
      continue;
    const Json& instr = instruction_options(options, key);
    Json requirements = Json::array();
    double fit = 0.0;  // the lowest unit mean, once every unit has one
    bool has_fit = false;
    bool every_unit = true;
    const Json& reqs = jget(rule, "requirements");
    std::vector<std::vector<const Json*>> members_of;  // squad records of each requirement's members
    if (reqs.is_array())
      for (const Json& req : reqs) {
        const std::string unit = jstr_or(req, "unit", "");
        const Json& def = unit_definition(config, unit);
        const bool oop = oop_phase(def);
        const Json& attrs = jget(req, "attributes");
        Json members = Json::array();
        std::vector<const Json*> records;
        std::vector<double> member_means;
        for (const PlanSlot* s : _unit_slots(def, slots, depth_order)) {
          const Json* p = squad_player(*s, starters, squad);
          if (!p || !attrs.is_array() || attrs.empty()) continue;
          Json detail = Json::object();
          double sum = 0;
          // A starter counts for the unit only with both a value and a percentile for each
          // attribute; a partial mean would compare starters on different attributes.
          bool complete = true;
          for (const Json& a : attrs) {
            const std::string name = a.is_string() ? a.get<std::string>() : value_text(a);
            const std::optional<double> v = attribute(*p, name);
            if (!v) {
              complete = false;
              break;
            }
            // The pool follows the position held in the unit's phase: a starter who is MC in
            // possession and DM out of it is ranked among DM players first when the unit is an OOP
            // one.
            const PoolValues pool = _pool_values(league_pool, name, phase_code(*s, oop), pool_min);
            const std::optional<double> pct = mid_rank_percentile(*v, pool.values);
            if (!pct) {
              complete = false;
              break;
            }
            sum += *pct;
            detail[name] = {{"value", *v}, {"league_percentile", round_half_even(*pct, 1)},
                            {"pool", pool.description}, {"pool_size", pool.values.size()}};
          }
          if (!complete) continue;
          // The percentiles are summed unrounded and the mean is rounded: 61.24 and 70.10 give
          // 65.67, stored as 65.7. The unit mean averages these rounded figures.
          const double mean = round_half_even(sum / static_cast<double>(attrs.size()), 1);
          member_means.push_back(mean);
          records.push_back(p);
          const std::optional<std::string>& code = phase_code(*s, oop);
          members.push_back({{"player_id", jget(*p, "player_id")}, {"name", jget(*p, "name")},
                             {"slot_number", s->slot_number}, {"position", code ? Json(*code) : Json(nullptr)},
                             {"attributes", std::move(detail)}, {"mean_percentile", mean}});
        }
        std::optional<double> unit_mean;
        if (!member_means.empty() && static_cast<double>(member_means.size()) >= min_players) {
          double s = 0;
          for (double m : member_means) s += m;
          unit_mean = s / static_cast<double>(member_means.size());
        }
        if (unit_mean) {
          // The weakest unit decides: means of 62 and 41 give a fit of 41. has_fit keeps the
          // starting 0.0 from winning the first comparison.
          fit = has_fit ? std::min(fit, *unit_mean) : *unit_mean;
          has_fit = true;
        }
        else every_unit = false;
        Json r = Json::object();
        r["unit"] = unit;
        r["unit_label"] = jfind(def, "label") ? def.at("label") : Json(unit);
        r["attributes"] = attrs;
        r["players"] = std::move(members);
        r["unit_mean_percentile"] = unit_mean ? rounded(*unit_mean, 1) : Json(nullptr);
        r["status"] = unit_mean ? std::string("evaluated")
                                : "unavailable: fewer than " + value_text(required(config, "min_unit_players")) +
                                      " unit starters with these attributes";
        requirements.push_back(std::move(r));
        // Pushed in step with requirements, so one index leads to both; the engine minimum check
        // relies on that.
        members_of.push_back(std::move(records));
      }
    // One unit without a mean withdraws the fit, since the missing unit could have been the
    // lowest.
    if (!every_unit) has_fit = false;
    // Engine minimums of the current setting, measured on the first requirement of each unit that
    // has members.
    Json shortfalls = Json::array();
    // Minimums are filed under instruction and current value joined by a colon, so another value
    // of the same instruction has its own set or none.
    const Json& mins = jget(minimums, key + ":" + *current);
    if (mins.is_object())
      for (auto u = mins.begin(); u != mins.end(); ++u) {
        const std::vector<const Json*>* members = nullptr;
        for (size_t i = 0; i < requirements.size(); ++i)
          if (requirements[i].at("unit") == u.key() && !members_of[i].empty()) {
            members = &members_of[i];
            break;
          }
        if (!members || !u.value().is_object()) continue;
        for (auto a = u.value().begin(); a != u.value().end(); ++a) {
          const std::optional<double> minimum = number_of(a.value());
          // A minimum of 0 is skipped because it would become the divisor of the shortfall below.
          if (!minimum || *minimum == 0) continue;
          double sum = 0;
          size_t n = 0;
          for (const Json* p : *members)
            if (auto v = attribute(*p, a.key())) {
              sum += *v;
              ++n;
            }
          if (n == 0 || static_cast<double>(n) < min_players) continue;
          const double mean = sum / static_cast<double>(n);
          // The unrounded mean is tested, and the shortfall is a share of the minimum: a minimum
          // of 14 with a mean of 12.6 gives 1.4 / 14 = 0.1.
          if (mean < *minimum)
            shortfalls.push_back({{"unit", u.key()}, {"attribute", a.key()}, {"unit_mean", rounded(mean, 1)},
                                  {"minimum", unwrap_value(a.value())},
                                  {"shortfall", rounded((*minimum - mean) / *minimum, 3)}});
        }
      }
    // One step toward the default; at the default, one step back.
    Json change_to = nullptr;
    const std::vector<std::string> keys = option_keys(instr);
    std::optional<std::string> def = jstr(instr, "default");
    // With no default given, None serves as one if the instruction offers it; otherwise no step is
    // proposed.
    if (!def && std::find(keys.begin(), keys.end(), "None") != keys.end()) def = "None";
    const auto cur_at = std::find(keys.begin(), keys.end(), *current);
    const auto def_at = def ? std::find(keys.begin(), keys.end(), *def) : keys.end();
    if (cur_at != keys.end() && def_at != keys.end()) {
      // With options A, B, C and default B, both A and C lead to B, while B leads back to A. If
      // the current value is the default and also the first option, change_to stays null.
      if (def_at > cur_at) change_to = *(cur_at + 1);
      else if (cur_at != keys.begin()) change_to = *(cur_at - 1);
    }
    Json f = Json::object();
    f["instruction"] = key;
    f["label"] = jfind(instr, "label") ? instr.at("label") : Json(key);
    f["current"] = *current;
    f["current_label"] = option_label(instr, *current);
    f["area"] = jget(rule, "area");
    f["requirements"] = std::move(requirements);
    f["fit_percentile"] = has_fit ? rounded(fit, 1) : Json(nullptr);
    // Must come before shortfalls is moved out below. The unrounded fit is compared, so 39.96
    // against a limit of 40 is low although it is shown as 40.0.
    f["low_fit"] = (has_fit && fit < low_fit) || !shortfalls.empty();
    f["low_fit_percentile"] = required(config, "low_fit_percentile");
    f["below_engine_minimum"] = std::move(shortfalls);
    f["change_to"] = change_to;
    f["change_to_label"] = change_to.is_null() ? Json(nullptr) : option_label(instr, change_to.get<std::string>());
    f["expected_effect"] = jfind(rule, "expected_effect") ? rule.at("expected_effect") : Json::array();
    f["status"] = every_unit ? "evaluated" : "unavailable";
    out.push_back(std::move(f));
  }
  return out;
}

// Offers at most one step for each of the two instructions, if its condition holds for the units
// the engine rules name. A step goes to the option before the current one, so raising a line this
// way relies on options listed from the highest setting down.
Json rewarded_direction(const Json& ti_values, const std::vector<PlanSlot>& slots, const StarterMap& starters,
                        const SquadMap& squad, const Json& config, const Json& options, const Json& engine_rules) {
  Json out = Json::array();
  if (!ti_values.is_object() || ti_values.empty()) return out;
  const Json& rules = jget(engine_rules, "rewarded_direction");
  const std::optional<double> strength_cfg = number_of(jget(rules, "evidence_strength"));
  const double strength = strength_cfg ? *strength_cfg : 0.05;
  struct Which {
    const char* key;
    const char* condition;
    const char* fallback;
  };
  for (const Which w : {Which{"DefensiveLine", "raise_line_when", "Defensive Line"},
                        Which{"LineOfEngagement", "raise_press_when", "Line of Engagement"}}) {
    const Json& instr = instruction_options(options, w.key);
    const std::vector<std::string> keys = option_keys(instr);
    std::optional<std::string> current = jstr(ti_values, w.key);
    // An unset instruction counts as standing at its default here, whereas instruction_fit leaves
    // it out.
    if (!current) current = jstr(instr, "default");
    const auto at = current ? std::find(keys.begin(), keys.end(), *current) : keys.end();
    // An unknown value has no neighbour and the first option has none before it; this test is what
    // permits *(at - 1) below.
    if (at == keys.end() || at == keys.begin()) continue;
    // Starts as true, so a rule without a condition object lets the step through with empty
    // evidence.
    bool met = true;
    Json evidence = Json::array();
    const Json& condition = jget(rules, w.condition);
    if (condition.is_object())
      for (auto u = condition.begin(); u != condition.end(); ++u) {
        Json attrs = Json::array();
        if (u.value().is_object())
          for (auto a = u.value().begin(); a != u.value().end(); ++a) attrs.push_back(a.key());
        // The attributes asked for are the condition's own keys, so a result that is not null has
        // an entry for each key that at() reads below.
        const Json means = _unit_raw_means(u.key(), attrs, slots, starters, squad, config);
        if (means.is_null()) met = false;
        else if (u.value().is_object())
          for (auto a = u.value().begin(); a != u.value().end(); ++a) {
            const std::optional<double> need = number_of(a.value());
            if (need && means.at(a.key()).get<double>() < *need) met = false;
          }
        evidence.push_back({{"unit", u.key()}, {"unit_means", means}, {"needs", u.value()}});
      }
    if (!met) continue;
    const std::string to = *(at - 1);
    Json step = Json::object();
    step["instruction"] = w.key;
    step["label"] = jfind(instr, "label") ? instr.at("label") : Json(w.fallback);
    step["from"] = *current;
    step["to"] = to;
    step["current_label"] = option_label(instr, *current);
    step["change_to_label"] = option_label(instr, to);
    step["evidence"] = std::move(evidence);
    step["strength"] = strength;
    step["rule"] = kRewardedRule;
    out.push_back(std::move(step));
  }
  return out;
}

}  // namespace fmk::vantor_plan
