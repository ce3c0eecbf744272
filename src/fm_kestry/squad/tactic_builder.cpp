/*
 * Weighs the formations of a catalogue against the managed club's first-team squad and assembles
 * one JSON record, which a second entry point renders as Markdown. Each template becomes an
 * override tactic for analyze_squad; the report that comes back is scored, turned into a row and
 * ranked beside the saved tactic, if there is one. The lineups may be analysed in parallel, but
 * the rows are made under one lock because they share a cache of role fits. The full tactics, the
 * eleven for the next match and the hand-off envelope are built by separate steps. Coverage,
 * strength and role scores that cannot be worked out stay null.
 */
#include "fm_kestry/squad/tactic_builder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <vector>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_view.hpp"
#include "fm_kestry/common/json_records.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/tactic_usage.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/paths.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/formation_fit.hpp"
#include "fm_kestry/squad/handoff.hpp"
#include "fm_kestry/squad/tactic_plan.hpp"

namespace fmk::squad {

namespace fs = std::filesystem;
using Opt = std::optional<double>;

// The same file read_config_path recognises as installed, so a caller passing this path gets the
// cached catalogue and not a fresh read.
fs::path FORMATIONS_PATH() { return paths::project_root() / "config" / "formations.json"; }

namespace {

// This text and the next exclude each other in the page's data gaps: this one is used without a
// saved first-team tactic, the other only with one.
constexpr const char* kNoTacticGap =
    "No saved tactic in this save yet: formations are ranked for the squad without a current-tactic comparison.";
constexpr const char* kCaGap = "CA score contribution is unavailable because no evidence-backed weight is configured.";

// A missing value becomes JSON null and not 0, so a reader can tell "not known" from a real zero.
Json num(const Opt& v) {
  if (!v) return Json(nullptr);
  return Json(*v);
}
Json rounded(const Opt& v) { return v ? Json(round_half_even(*v, 3)) : Json(nullptr); }
// An empty list has no mean; returning nothing avoids the division by zero and lets the callers
// write null.
Opt mean(const std::vector<double>& xs) {
  if (xs.empty()) return std::nullopt;
  double s = 0;
  for (double x : xs) s += x;
  return s / static_cast<double>(xs.size());
}
// Ids are compared as text throughout, and a null id becomes the empty text, which next_match_xi
// tests for before it looks a player up.
std::string id_text(const Json& v) { return v.is_null() ? std::string() : value_text(v); }

// Installed catalogue and role profile go through the process-wide configuration cache.
Json read_config_path(const fs::path& path) {
  // The error_code forms keep a path that cannot be resolved from throwing here. The cache is used
  // only when both paths resolved without error and are equal; in the other cases the file is read
  // directly, so a catalogue kept elsewhere does not get the installed one's content.
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(path, ec);
  for (const char* name : {"formations.json", "kestry_role_attributes.json"}) {
    std::error_code ec2;
    const fs::path installed = fs::weakly_canonical(paths::project_root() / "config" / name, ec2);
    if (!ec && !ec2 && want == installed) return knowledge::load_config(name);
  }
  return load_json_file(path);
}

// Only a file without an identity gives nullopt. An error from reading a file that is there goes
// on to the caller, which is why the succession file is read inside a try block further down.
std::optional<Json> read_optional(const fs::path& path) {
  if (!file_identity(path)) return std::nullopt;
  return load_json_file(path);
}
// Only the outermost members `keep` names of a run file, the rest checked but never built.
std::optional<Json> read_optional(const fs::path& path, const JsonKeyFilter& keep) {
  if (!file_identity(path)) return std::nullopt;
  note_json_read(path);
  // The FileText temporary lives until the end of this statement, so the view into it is valid for
  // the parse and must not be kept afterwards.
  Json doc = parse_json_view(FileText(path).view(), keep, path.string());
  drop_damaged_numbers(path.string(), doc);
  return doc;
}

// Gives a catalogue formation the slot layout of a saved tactic, so that analyze_squad can take
// either as its override. Slots are numbered from 1 in catalogue order, and role_pairs are matched
// to them by index, which is why validate_formation has to run first.
Json template_slots(const Json& formation) {
  Json slots = Json::array();
  const Json& codes = jget(formation, "slots");
  const Json& pairs = jget(formation, "role_pairs");
  for (size_t i = 0; i < codes.size(); ++i) {
    // The conditional gives a temporary copy on both branches, and the const reference keeps it
    // alive for this pass. A formation without pairs gets a null pair here, so both role names
    // come out null and both link statuses "unavailable".
    const Json& pair = pairs.is_array() && i < pairs.size() ? pairs[i] : Json();
    Json s = Json::object();
    s["slot_number"] = i + 1;
    s["in_possession_position_codes"] = Json::array({{{"code", codes[i]}}});
    s["in_possession_position_status"] = "template";
    s["ip_role_name"] = jget(pair, "ip");
    s["oop_role_name"] = jget(pair, "oop");
    s["ip_role_link_status"] = jget(pair, "ip").is_null() ? "unavailable" : "template";
    s["oop_role_link_status"] = jget(pair, "oop").is_null() ? "unavailable" : "template";
    slots.push_back(std::move(s));
  }
  return slots;
}

// The rule may stand under "coverage" or directly under the scoring block, and the nested place is
// asked first. The first one that is an object decides, even if its value turns out to be no
// number. No result means that coverage is not worked out at all.
Opt required_options(const Json& scoring) {
  for (const Json* rule : {&jget(jget(scoring, "coverage"), "min_options_per_slot"), &jget(scoring, "min_options_per_slot")})
    if (rule->is_object()) return jnum(*rule, "value");
  return std::nullopt;
}
// Returns the whole rule record, for its wording and for the threshold shown in the rows, where
// required_options returns just the number.
const Json& coverage_rule(const Json& scoring) {
  const Json& first = jget(jget(scoring, "coverage"), "min_options_per_slot");
  return first.is_null() ? jget(scoring, "min_options_per_slot") : first;
}

// Names the rule of thumb but leaves its value null. The record is only displayed: score_shape
// reads the configured scoring and not this fallback, so it does not switch coverage on.
Json default_threshold() {
  Json t = Json::object();
  t["value"] = nullptr;
  t["evidence_class"] = "COMMUNITY_RESEARCH";
  t["source"] = "squad-building rule of thumb: two senior players for every position of the shape";
  t["source_rank"] = 4;
  return t;
}

// What one lineup report yields. Each optional is absent when nothing could be measured, while
// score then falls to 0; the ranking therefore compares coverage and strength, where "unknown" and
// "zero" still differ.
struct Scores {
  Opt coverage, strength, backup;
  double score = 0;
  Json weakest = nullptr;
  Json slot_scores = Json::array();
  Json explanation;
};

// Walks the best eleven once and collects three measures: the share of slots with enough suitable
// players, the mean score of the starters and the mean score of the second options. Starters and
// second options without a score are left out of their mean and do not count as 0. For example,
// starters at 80, 60 and one unscored give a strength of 70.
Scores score_shape(const Json& report, const Json& scoring) {
  Scores out;
  const Opt required = required_options(scoring);
  const Json& best = jget(report, "best_xi");
  const Json& second_ids = jget(jget(report, "assignment_metrics"), "second_options");
  std::vector<double> strengths, backups;
  int covered = 0, slots = 0;
  Opt weakest_score;
  bool any_starter_score = false;
  if (best.is_array())
    for (const Json& slot : best) {
      ++slots;
      const Json& starter = jget(slot, "starter");
      const Opt starter_score = jnum(starter, "slot_score_100");
      if (starter_score) {
        strengths.push_back(*starter_score);
        any_starter_score = true;
        // The strict comparison keeps the earlier slot when two starters share the lowest score,
        // so the weakest slot does not depend on anything but slot order.
        if (!weakest_score || *starter_score < *weakest_score) {
          weakest_score = starter_score;
          out.weakest = {{"slot_number", jget(slot, "slot_number")},
                         {"position", jget(slot, "position")},
                         {"starter", jget(starter, "name")},
                         {"score", *starter_score}};
        }
      }
      // Coverage is judged by distinct player ids, while the count shown in the row counts
      // entries. A player listed twice for one slot gives a count of 2 but fills only one of the
      // required places.
      std::set<std::string> suitable;
      int suitable_count = 0;
      // The second options are keyed by the slot number as text. The id alone carries no score, so
      // the matching entry is looked up among this slot's own options; if it is not listed there,
      // the row shows no second option.
      const Json& second_id = jget(second_ids, value_text(jget(slot, "slot_number")));
      const Json* second = nullptr;
      if (const Json& opts = jget(slot, "options"); opts.is_array())
        for (const Json& o : opts) {
          if (!second && !second_id.is_null() && id_text(jget(o, "player_id")) == id_text(second_id)) second = &o;
          if (jbool_or(o, "loaned_out", false)) continue;
          const std::string suit = jstr_or(o, "position_suitability", "");
          if (suit == "natural" || suit == "accomplished") {
            ++suitable_count;
            suitable.insert(id_text(jget(o, "player_id")));
          }
        }
      Opt second_score;
      if (second) second_score = jnum(*second, "slot_score_100");
      if (second_score) backups.push_back(*second_score);
      // Three states: true or false when a rule is configured, null when there is none, so an
      // unjudged slot is not mistaken for an uncovered one.
      Json cov = nullptr;
      if (required) {
        const bool c = static_cast<double>(suitable.size()) >= *required;
        cov = c;
        covered += c;
      }
      Json row = Json::object();
      row["slot_number"] = jget(slot, "slot_number");
      row["position"] = jget(slot, "position");
      row["starter"] = jget(starter, "name");
      row["starter_score"] = num(starter_score);
      row["second_option_score"] = num(second_score);
      row["second_option"] = second ? jget(*second, "name") : Json(nullptr);
      row["suitable_option_count"] = suitable_count;
      row["covered"] = cov;
      out.slot_scores.push_back(std::move(row));
    }
  // 8 covered slots out of 11 give 100.0 * 8 / 11 = 72.727. Starting with 100.0 makes this a
  // floating-point division; in whole numbers it would be cut to 72. Without slots or a rule the
  // value stays absent, which also keeps the divisor from being 0.
  if (slots > 0 && required) out.coverage = 100.0 * covered / slots;
  out.strength = mean(strengths);
  out.backup = mean(backups);
  out.score = out.coverage.value_or(0.0);
  Json ex = Json::object();
  ex["what"] = "Personnel coverage for this structure.";
  const Json& rule = coverage_rule(scoring);
  ex["why"] = slots > 0 && required ? std::to_string(covered) + " of " + std::to_string(slots) +
                                          " slots have at least " + value_text(jget(rule, "value")) +
                                          " natural or accomplished options."
                                    : std::string("Coverage rule or slot data is unavailable.");
  ex["evidence"] = Json::array({"slot suitability and observed attributes"});
  // The level rises to MEDIUM as soon as a single starter has a score; it does not say that all of
  // them do.
  ex["confidence"] = {{"level", any_starter_score ? "MEDIUM" : "LOW"},
                      {"reason", "Coverage and role-profile availability are reported per slot."}};
  ex["risk"] = "This does not measure tactical effectiveness.";
  ex["next_step"] = "Use VANTOR to assess match outcomes.";
  out.explanation = std::move(ex);
  return out;
}

// The common form of a fit that could not be judged: a null score with its reason, so that it is
// left out of the means and not averaged in as 0.
Json not_evaluable(const char* reason) {
  return {{"score", nullptr}, {"status", "not_evaluable"}, {"reason", reason}};
}

// A player's attributes under the keys the role profiles name them by.
using AttributeIndex = std::map<std::string, const Json*>;
// Declared ahead because RolePlayers calls both, while their definitions need _attribute_key,
// which stands further down outside this unnamed namespace.
AttributeIndex attribute_index(const Json& player);
Json role_fit_of(const AttributeIndex& attrs, const Json& role_name, const std::string& phase, const Json& profile);

// The managed players by id text, each one's attribute index made once for every formation's rows,
// and each one's fit to a role in a phase worked out once (the formations share most roles).
class RolePlayers {
 public:
  // The two parts of a role_fit_of record that the rows use; the rest is dropped so that the cache
  // stays small.
  struct Fit {
    Opt score;
    Json reason;
  };
  // Keeps the player's address and not a copy, so the document he sits in must outlive this object
  // unchanged; build_tactic_builder holds it in a const local. Add all players before the first
  // lookup: an index or fit already cached for an id is not made again for a player added later.
  void add(const std::string& id, const Json& player) { by_id_[id] = &player; }  // the last of an id holds
  // Null for an id that was not added. The index is made at the first request, and the pointer
  // stays good while others are added, since unordered_map does not move its elements when it
  // grows.
  const AttributeIndex* attributes(const std::string& id) {
    const auto player = by_id_.find(id);
    if (player == by_id_.end()) return nullptr;
    auto [it, fresh] = indexes_.try_emplace(id);
    if (fresh) it->second = attribute_index(*player->second);
    return &it->second;
  }
  // The profile is not part of the key, so every call on one object must pass the same profile.
  // The \x1f separators keep id, phase and role apart, so that different triples do not run
  // together into one key. The call changes the caches without a lock of its own;
  // build_tactic_builder makes its calls from the workers while holding a mutex.
  const Fit& fit(const std::string& id, const Json& role, const std::string& phase, const Json& profile) {
    auto [it, fresh] = fits_.try_emplace(id + '\x1f' + phase + '\x1f' + role.dump());  // dump: 0 is not "0"
    if (fresh) {
      // An unknown player is scored against an empty index, so he takes the same path as a player
      // without attributes and gets a reason and not an error.
      static const AttributeIndex kNone;
      const AttributeIndex* attrs = attributes(id);
      const Json f = role_fit_of(attrs ? *attrs : kNone, role, phase, profile);
      it->second = {jnum(f, "score"), jget(f, "reason")};
    }
    return it->second;
  }

 private:
  std::unordered_map<std::string, const Json*> by_id_;
  std::unordered_map<std::string, AttributeIndex> indexes_;
  std::unordered_map<std::string, Fit> fits_;
};

// For each slot and phase, finds the best fit to the slot's role among its options that are not on
// loan, then averages those bests over the slots that had one. Slot bests of 60 and 70 and a third
// slot without any give 65, not 43.333. Filling the shared cache through `players` means that
// calls for the same object must not overlap.
Json role_suitability(const Json& report, const Json& profile, bool has_roles, RolePlayers& players) {
  Json out = Json::object();
  if (!has_roles) {
    out["ip"] = not_evaluable("template formation has no roles");
    out["oop"] = not_evaluable("template formation has no roles");
    out["slots"] = Json::array();
    return out;
  }
  std::map<std::string, std::vector<double>> values;
  Json rows = Json::array();
  const Json& best = jget(report, "best_xi");
  if (best.is_array())
    for (const Json& slot : best) {
      Json row = Json::object();
      row["slot_number"] = jget(slot, "slot_number");
      row["position"] = jget(slot, "position");
      const Json& opts = jget(slot, "options");
      for (const char* phase : {"ip", "oop"}) {
        const std::string key = std::string("role_") + phase;
        Json role = jget(slot, key);
        // When the slot itself names no role, the first option's role is taken for everyone, so
        // all the options of a slot are measured against the same role.
        if (role.is_null() && opts.is_array() && !opts.empty()) role = jget(opts[0], key);
        // The record's keys are lower case, but role_fit_of compares the phase exactly with the
        // profile's, which is given here as "IP" or "OOP".
        const std::string phase_text = to_upper(phase);
        Opt best_score;
        Json first_reason = nullptr;
        bool any = false;
        if (opts.is_array())
          for (const Json& o : opts) {
            if (jbool_or(o, "loaned_out", false)) continue;
            const RolePlayers::Fit& fit = players.fit(id_text(jget(o, "player_id")), role, phase_text, profile);
            // If nobody can be scored, the cell shows the first eligible option's reason. `any`
            // stays false only when there was no eligible option, and then a fixed text is used.
            if (!any) first_reason = fit.reason;
            any = true;
            if (const Opt s = fit.score; s && (!best_score || *s > *best_score)) best_score = s;
          }
        Json cell = Json::object();
        cell["role"] = role;
        cell["best_owner_or_backup_score"] = num(best_score);
        cell["status"] = best_score ? "proxy" : "not_evaluable";
        cell["reason"] = best_score ? Json("best observed owner/backup fit")
                         : any      ? first_reason
                                    : Json("role profile unavailable");
        if (best_score) values[phase].push_back(*best_score);
        row[phase] = std::move(cell);
      }
      rows.push_back(std::move(row));
    }
  for (const char* phase : {"ip", "oop"}) {
    if (const Opt m = mean(values[phase]))
      out[phase] = {{"score", round_half_even(*m, 3)}, {"status", "proxy"}, {"reason", "mean of evaluable slot fits"}};
    else
      out[phase] = not_evaluable("no role profiles or required attributes were evaluable");
  }
  out["slots"] = std::move(rows);
  return out;
}

// Sorting removes the slot order but keeps repeats, so GK, DC, DC equals DC, GK, DC but not GK,
// DC. That is how a saved tactic is matched with a template that lists the same positions
// differently.
std::vector<std::string> sorted_codes(const Json& codes) {
  std::vector<std::string> out;
  if (codes.is_array())
    for (const Json& c : codes) out.push_back(value_text(c));
  std::sort(out.begin(), out.end());
  return out;
}

// A ranking row with the lineup report it came from. A null row marks a place whose template has
// not been analysed yet; a null report next to a filled row has been let go.
struct Shape {
  Json row;
  Json report;
};

// Makes the row of one lineup, for a template as well as for the saved tactic. It goes through the
// cached fits in `players`, so calls must be serialised. With a null `threshold` the row has no
// coverage_threshold member at all, which is the case when there is no current tactic.
Json candidate_row(const Json& id, const Json& name, const char* status, const Json& positions, const Json& report,
                   const Json& scoring, const Json& profile, bool has_roles, RolePlayers& players,
                   const Json* threshold, const Json& changes, bool is_current) {
  const Scores s = score_shape(report, scoring);
  Json r = Json::object();
  r["id"] = id;
  r["name"] = name;
  r["status"] = status;
  r["positions"] = positions;
  r["uses_hidden"] = jbool_or(report, "uses_hidden", false);
  r["score"] = s.score;
  r["coverage"] = rounded(s.coverage);
  r["strength"] = rounded(s.strength);
  r["backup_quality"] = rounded(s.backup);
  r["weakest_slot"] = s.weakest;
  r["role_suitability"] = role_suitability(report, profile, has_roles, players);
  r["explanation"] = s.explanation;
  r["slot_scores"] = s.slot_scores;
  r["ca_component_status"] = jstr_or(report, "analysis_mode", "") == realism::REALISM
                                 ? "reduced by realism; no sourced weight configured"
                                 : "unavailable; no sourced weight configured";
  r["score_status"] = "proxy";
  if (threshold) r["coverage_threshold"] = *threshold;
  // Two counts, because one player may start in two slots: eleven filled slots with one player
  // used twice give 11 assigned and 10 unique. Slots without a starter object add to neither.
  int assigned = 0;
  std::set<std::string> ids;
  if (const Json& best = jget(report, "best_xi"); best.is_array())
    for (const Json& b : best)
      if (const Json& st = jget(b, "starter"); st.is_object()) {
        ++assigned;
        ids.insert(id_text(jget(st, "player_id")));
      }
  r["assigned_slot_count"] = assigned;
  r["unique_starter_count"] = ids.size();
  r["gap_count"] = jget(report, "gaps").is_array() ? report["gaps"].size() : 0;
  r["changes_vs_current"] = changes;
  r["is_current"] = is_current;
  return r;
}

// The ranking rows that carry their lineup's whole report.
constexpr size_t kTopShapes = 3;

// The ranking's order: coverage, then strength, then id and name.
bool ranks_before(const Shape& a, const Shape& b) {
  // A missing value counts as -1 and so ranks below a real 0. The comparison uses the rounded row
  // values: coverages of 72.7271 and 72.7274 are both 72.727, and strength then decides.
  const double ca = jnum(a.row, "coverage").value_or(-1), cb = jnum(b.row, "coverage").value_or(-1);
  if (ca != cb) return ca > cb;
  const double sa = jnum(a.row, "strength").value_or(-1), sb = jnum(b.row, "strength").value_or(-1);
  if (sa != sb) return sa > sb;
  // Ids are ordered as text, so "10" comes before "9". This only serves to make the order
  // repeatable, whichever worker finished first.
  const std::string ia = id_text(jget(a.row, "id")), ib = id_text(jget(b.row, "id"));
  if (ia != ib) return ia < ib;
  return id_text(jget(a.row, "name")) < id_text(jget(b.row, "name"));
}

// Ranks start at 1. The stable sort leaves rows that tie on everything in their catalogue order,
// which let_go_of_reports relies on.
void rank_rows(std::vector<Shape>& rows) {
  std::stable_sort(rows.begin(), rows.end(), ranks_before);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].row["rank"] = i + 1;
}

// Only the first `kept` of the ranking keep their reports: a row with that many rows ranked before it
// already lets its report go (rows made later only put more before it; a place not yet made counts for
// nothing), so the next lineup's analysis reuses its memory.
void let_go_of_reports(std::vector<Shape>& rows, size_t kept) {
  // Counts the finished rows ahead of row i. On a full tie the lower index counts as ahead, just
  // as the stable sort in rank_rows will place it; counting ties differently could release a
  // report that the final top three needs. With `kept` at 3, a row loses its report once three
  // others stand before it.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].report.is_null()) continue;
    size_t before = 0;
    for (size_t j = 0; j < rows.size(); ++j)
      if (j != i && !rows[j].row.is_null() &&
          (ranks_before(rows[j], rows[i]) || (j < i && !ranks_before(rows[i], rows[j]))))
        ++before;
    if (before >= kept) rows[i].report = nullptr;
  }
}

std::string shown(const Json& v) { return readable::value(v); }

// Expects ranked rows. It describes the best row that is not the current tactic, and falls back to
// the first row when the current tactic is the only one.
std::string recommendation(const std::vector<Shape>& rows) {
  if (rows.empty()) return "unavailable";
  const Shape* leader = &rows.front();
  for (const Shape& s : rows)
    if (!jbool_or(s.row, "is_current", false)) {
      leader = &s;
      break;
    }
  const Json& r = leader->row;
  return shown(jget(r, "name")) + ": coverage " + shown(jget(r, "coverage")) + "%; strength " +
         shown(jget(r, "strength")) + "; weakest slot " + shown(jget(jget(r, "weakest_slot"), "position")) +
         ". Coverage statement only; not advice.";
}

// The margin may be written as a record with a "value" or as a bare number; anything else means
// that no margin is configured, and the margin points are then null.
Opt margin_of(const Json& scoring) {
  const Json& m = jget(scoring, "decision_margin_percent");
  if (m.is_object()) return jnum(m, "value");
  if (m.is_number() && !m.is_boolean()) return m.get<double>();
  return std::nullopt;
}

// Must run before template_slots and has_role_pairs. Null or absent role_pairs are allowed, but an
// empty list is not: its size 0 differs from the 11 slots. A short list is refused here, since the
// slots beyond its end would otherwise lose their roles without a word.
void validate_formation(const Json& f) {
  const std::string id = id_text(jget(f, "id"));
  const Json& slots = jget(f, "slots");
  if (!slots.is_array() || slots.size() != 11) throw ValueError("Formation " + id + " must define exactly 11 slots");
  const Json& pairs = jget(f, "role_pairs");
  if (!pairs.is_null() && (!pairs.is_array() || pairs.size() != slots.size()))
    throw ValueError("Formation " + id + " role_pairs must align with its slots");
}

// Decides whether role suitability is worked out or the whole formation is reported as having no
// roles.
bool has_role_pairs(const Json& f) {
  const Json& p = jget(f, "role_pairs");
  return p.is_array() && !p.empty();
}

}  // namespace

// Reduces a name to lower-case letters and digits joined by single underscores: "Off The Ball" and
// "off_the_ball" both give off_the_ball, so profile and player data meet on one key. Bytes outside
// a-z and 0-9 act as separators.
std::string _attribute_key(std::string_view name) {
  const std::string folded = casefold(name);
  std::string out;
  bool pending = false;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The underscore is written only once another letter or digit follows, so runs of separators
      // collapse and none is left at either end: " First-Touch " gives first_touch.
      if (pending && !out.empty()) out.push_back('_');
      pending = false;
      out.push_back(c);
    } else {
      pending = true;
    }
  }
  return out;
}

namespace {

// The index points into the player record, which must outlive it. Two attribute names that reduce
// to the same key share one entry, and the one iterated last holds.
AttributeIndex attribute_index(const Json& player) {
  AttributeIndex attrs;
  if (const Json& a = jget(player, "attributes"); a.is_object())
    for (auto it = a.begin(); it != a.end(); ++it) attrs[_attribute_key(it.key())] = &it.value();
  return attrs;
}

// Finds the role by phase and name, then scores the player from the profile's core and supporting
// attribute groups. Every way of failing returns a null score with its own reason, which the slot
// cells pass on. The first matching role in the profile is used.
Json role_fit_of(const AttributeIndex& attrs, const Json& role_name, const std::string& phase, const Json& profile) {
  if (!truthy(role_name) || profile.is_null()) return not_evaluable("role name or role profile is unavailable");
  const std::string wanted = casefold(value_text(role_name));
  const Json* role = nullptr;
  if (const Json& roles = jget(profile, "roles"); roles.is_array())
    for (const Json& r : roles) {
      if (jstr_or(r, "phase", "") != phase) continue;
      // The second name is read only when the first is null, so a role that has the first name
      // cannot be found by its second.
      Json n = jget(r, "fm27_name_en");
      if (n.is_null()) n = jget(r, "name_en");
      if (n.is_string() && casefold(n.get<std::string>()) == wanted) {
        role = &r;
        break;
      }
    }
  if (!role) {
    const std::string reason = "no " + phase + " profile matches this role name";
    return {{"score", nullptr}, {"status", "not_evaluable"}, {"reason", reason}};
  }
  // All or nothing: one attribute that is missing, not a number or outside 1 to 20 voids the whole
  // group, and the rest is not averaged without it. The scale maps 1 to 0 and 20 to 100. For
  // example, 12 gives 57.895 and 16 gives 78.947, so a group of these two scores 68.421.
  auto group = [&](const Json& names) -> Opt {
    if (!names.is_array() || names.empty()) return std::nullopt;
    double sum = 0;
    for (const Json& n : names) {
      auto it = attrs.find(_attribute_key(value_text(n)));
      if (it == attrs.end() || !it->second->is_number() || it->second->is_boolean()) return std::nullopt;
      const double v = it->second->get<double>();
      if (v < 1 || v > 20) return std::nullopt;
      sum += (v - 1) / 19 * 100;
    }
    return sum / static_cast<double>(names.size());
  };
  const Opt core = group(jget(*role, "core")), supporting = group(jget(*role, "supporting"));
  const Opt ct = jnum(jget(*role, "weights"), "core_total"), st = jnum(jget(*role, "weights"), "supporting_total");
  // The subscript is reached only when the member is known to be there; on a const Json, asking
  // for an absent key with [] is undefined behaviour.
  const Json role_label = jget(*role, "fm27_name_en").is_null() ? jget(*role, "name_en") : (*role)["fm27_name_en"];
  // Both groups and both weights are needed. A score from the core group alone would not be
  // comparable with the full scores that role_suitability ranks it against.
  if (!core || !supporting || !ct || !st) {
    Json out = not_evaluable("required role attributes are missing");
    out["role"] = role_label;
    out["source_status"] = jstr_or(*role, "status", "proxy");
    return out;
  }
  Json out = Json::object();
  // With weights of 0.7 and 0.3, a core of 68.421 and a supporting score of 50 give 47.895 + 15 =
  // 62.895. The result stays within 0 to 100 when the weights are not negative and add up to 1.
  out["score"] = round_half_even(*ct * *core + *st * *supporting, 3);
  out["status"] = jstr_or(*role, "status", "proxy");
  out["reason"] = "role attribute profile applied";
  out["role"] = role_label;
  out["evidence_class"] = jget(*role, "evidence_class");
  out["source"] = jget(*role, "source");
  return out;
}

}  // namespace

// The same scoring for a single player. It builds his attribute index anew on each call, which
// RolePlayers avoids when many slots and formations ask about the same squad.
Json _builder_role_fit(const Json& player, const Json& role_name, const std::string& phase, const Json& profile) {
  return role_fit_of(attribute_index(player), role_name, phase, profile);
}

// Pairs the starters of two lineups in three passes, from the surest match to the loosest, and
// marks those already paired so that nobody is used twice. From A at DC and B at ST to A at DM and
// C at ST, it reports that A moves from DC to DM and that C replaces B at ST. A player who keeps
// his position gives no entry.
Json _compare_lineups(const Json& current, const Json& candidate) {
  struct Slot {
    Json number, position, player_id, name;
  };
  // Slots without a starter object are left out, so an empty slot is not reported as a change.
  auto starters = [](const Json& report) {
    std::vector<Slot> out;
    if (const Json& best = jget(report, "best_xi"); best.is_array())
      for (const Json& b : best)
        if (const Json& st = jget(b, "starter"); st.is_object())
          out.push_back({jget(b, "slot_number"), jget(b, "position"), jget(st, "player_id"), jget(st, "name")});
    return out;
  };
  std::vector<Slot> cur = starters(current), cand = starters(candidate);
  // The slot number is the candidate lineup's; the current slot is told by its position and player
  // only.
  auto change = [](const Slot& from, const Slot& to) {
    Json c = Json::object();
    c["slot_number"] = to.number;
    c["from_position"] = from.position;
    c["to_position"] = to.position;
    c["from_player"] = from.name;
    c["to_player"] = to.name;
    c["status"] = "template";
    return c;
  };
  Json out = Json::array();
  // emplace keeps the first place of an id that occurs twice. The ordered map also makes the first
  // group of changes come out in id order, the same on every run.
  std::map<std::string, size_t> in_cur, in_cand;
  for (size_t i = 0; i < cur.size(); ++i) in_cur.emplace(id_text(cur[i].player_id), i);
  for (size_t i = 0; i < cand.size(); ++i) in_cand.emplace(id_text(cand[i].player_id), i);
  std::vector<char> cur_used(cur.size(), 0), cand_used(cand.size(), 0);
  // First pass: players in both lineups. They are marked as used even when nothing changed, or the
  // later passes would pair them with someone else.
  for (const auto& [id, ci] : in_cur) {
    auto it = in_cand.find(id);
    if (it == in_cand.end()) continue;
    cur_used[ci] = cand_used[it->second] = 1;
    if (cur[ci].position != cand[it->second].position) out.push_back(change(cur[ci], cand[it->second]));
  }
  // Second pass: a different player at the same position, which is a plain replacement.
  for (size_t i = 0; i < cur.size(); ++i) {
    if (cur_used[i]) continue;
    for (size_t j = 0; j < cand.size(); ++j)
      if (!cand_used[j] && cand[j].position == cur[i].position) {
        cur_used[i] = cand_used[j] = 1;
        out.push_back(change(cur[i], cand[j]));
        break;
      }
  }
  // Third pass: whoever is left is paired in slot order, with both player and position changing.
  // `j` only moves forward, and when one side runs out the rest of the other gets no entry.
  size_t j = 0;
  for (size_t i = 0; i < cur.size(); ++i) {
    if (cur_used[i]) continue;
    while (j < cand.size() && cand_used[j]) ++j;
    if (j >= cand.size()) break;
    cand_used[j] = 1;
    out.push_back(change(cur[i], cand[j]));
  }
  return out;
}

// The eleven for the next match: each player who misses it gives way to his stand-in, chosen as every
// page chooses one (the squad report's list of absent starters first, then the coach's call's own), with why.
Json next_match_xi(const Json& xi, const Json& squad_by_id, const availability::Roster& roster,
                   const availability::PositionStarts& starts, const Json& call_stand_ins,
                   const Json& absent_starters) {
  // Starts with the whole eleven, absent players included, so neither a fit starter nor a missing
  // one can be picked as cover. Each pick is added below, so one player does not stand in twice.
  std::set<std::string> taken;
  for (const Json& row : xi) taken.insert(id_text(jget(row, "player_id")));
  Json out = Json::array();
  for (const Json& row : xi) {
    Json r = row;
    const std::string id = id_text(jget(row, "player_id"));
    if (id.empty() || roster.available(id, jstr_or(row, "player", ""))) {
      out.push_back(std::move(r));
      continue;
    }
    const std::string code = jstr_or(row, "position", "");
    std::optional<availability::StandIn> pick;
    // A name taken from another report must still be a player of this squad and free; otherwise
    // the search goes on to the next source.
    auto usable = [&](const std::string& in) { return !in.empty() && !taken.contains(in) && squad_by_id.contains(in); };
    // The one list every page names him and his stand-in from, where it has him at this position.
    for (const Json& a : absent_starters) {
      const Json& in = jget(a, "stand_in");
      const Json& at = jget(a, "position");
      // An entry that gives a position counts only for that position, while one without a position
      // serves for any. Once a pick is made, the remaining entries are passed over.
      if (pick || id_text(jget(a, "player_id")) != id || !in.is_object() || (at.is_string() && at != code)) continue;
      if (const std::string in_id = id_text(jget(in, "player_id")); usable(in_id))
        pick = availability::StandIn{in_id, jstr_or(in, "name", ""), jstr_or(in, "reason", "")};
    }
    for (const Json& c : call_stand_ins)
      if (const std::string in = id_text(jget(c, "player_id")); !pick && id_text(jget(c, "absent_id")) == id && usable(in))
        pick = availability::StandIn{in, jstr_or(c, "name", ""), jstr_or(c, "reason", "")};
    // Neither list had a usable name, so one is chosen from the squad itself: players not yet
    // taken, not on loan, in team slot 0 or without a slot, and available for the match.
    if (!pick) {
      std::vector<availability::StandInCandidate> candidates;
      for (auto it = squad_by_id.begin(); it != squad_by_id.end(); ++it) {
        const Json& p = it.value();
        const std::string slot = id_text(jget(p, "team_slot"));
        if (taken.contains(it.key()) || jget(p, "loaned_out") == Json(true) || (!slot.empty() && slot != "0") ||
            !roster.available(it.key(), jstr_or(p, "name", "")))
          continue;
        std::set<std::string> natural;
        for (const Json& n : jget(p, "natural_positions"))
          if (n.is_string()) natural.insert(n.get<std::string>());
        availability::StandInCandidate c;
        c.player_id = it.key();
        c.name = jstr_or(p, "name", "");
        c.league_starts = availability::starts_at(starts, it.key(), code);
        c.natural = natural.contains(code);
        // Only a keeper keeps goal, and a keeper plays nowhere else.
        const bool keeper = natural.contains("GK");
        // A league start at the position outweighs the natural position: an outfield player with
        // two league starts in goal stays a candidate for GK, one with none is dropped. The same
        // holds for a keeper at an outfield position.
        if ((code == "GK") != keeper && c.league_starts == 0) continue;
        candidates.push_back(std::move(c));
      }
      pick = availability::stand_in(code, candidates);
    }
    // With nobody suitable the row stays as it was, absent player included and without
    // stands_in_for, so the eleven keeps its length.
    if (!pick) {
      out.push_back(std::move(r));
      continue;
    }
    taken.insert(pick->player_id);
    const Json& who = jget(squad_by_id, pick->player_id);
    // Taken from the untouched `row`, because `r` is overwritten with the new player's name and id
    // just below.
    Json instead{{"player", jget(row, "player")}, {"player_id", jget(row, "player_id")}};
    if (const Json& until = jget(row, "injured_until"); until.is_string()) instead["injured_until"] = until;
    r["player"] = jget(who, "name").is_string() ? who["name"] : Json(pick->name);
    r["player_id"] = jget(who, "player_id");
    // The fits and the return date were the absent player's.
    for (const char* k : {"injured_until", "ip_fit", "oop_fit", "ip_alternatives", "oop_alternatives"}) r.erase(k);
    r["stands_in_for"] = std::move(instead);
    r["stand_in_reason"] = pick->reason;
    out.push_back(std::move(r));
  }
  return out;
}

// Builds a full tactic for each suggested shape and for the current one. Items without slots are
// skipped, so the result can be shorter than the input.
Json full_tactics(const Json& formation_fit, const Json& squad_players) {
  std::vector<Json> items;
  if (const Json& top = jget(formation_fit, "top_three"); top.is_array())
    for (const Json& t : top) items.push_back(t);
  if (const Json& cur = jget(formation_fit, "current_tactic"); cur.is_object()) {
    Json c = Json::object();
    c["category"] = "YOUR CURRENT SHAPE";
    // Copied after the category is set, so a category the current tactic brings along would
    // replace the one given here.
    for (auto it = cur.begin(); it != cur.end(); ++it) c[it.key()] = it.value();
    items.push_back(std::move(c));
  }
  Json out = Json::array();
  for (const Json& item : items) {
    const Json& slots = jget(item, "slots");
    if (!slots.is_array() || slots.empty()) continue;
    auto unavailable = [&](const std::string& message) {
      Json u = Json::object();
      u["formation"] = jget(item, "name");
      u["category"] = jget(item, "category");
      u["status"] = "unavailable";
      u["reason"] = "full tactic failed: " + message;
      out.push_back(std::move(u));
    };
    // A failure is turned into an "unavailable" entry for that shape alone and the others are
    // still built. Errors of the Runtime kind are passed on unchanged and end the whole run.
    try {
      out.push_back(full_tactic(item, squad_players));
    } catch (const Error& e) {
      if (e.kind() == ErrorKind::Runtime) throw;
      unavailable(e.text());
    } catch (const nlohmann::json::exception& e) {  // a malformed configuration value
      unavailable(e.what());
    }
  }
  return out;
}

// Returns the envelope for the caller to store. Items of other types survive when the envelope
// belongs to the same save, and an earlier formation_framework item is replaced, so running it
// twice leaves one such item and not two.
Json formation_framework_handoff(const Json& existing, const Json& formation_fit,
                                 const std::optional<std::string>& save_sha256) {
  // The other stage's items of an earlier save go, and the file takes this save's fingerprint, so
  // that the item written here stands beside questions about the same save only.
  const Json sha = save_sha256 ? Json(*save_sha256) : Json(nullptr);
  // Two null fingerprints compare equal, so with none known an existing envelope without one is
  // kept as well.
  const bool same_save = existing.is_object() && jget(existing, "save_sha256") == sha;
  Json env = same_save ? existing : wrapper(Json::array(), "vantor", save_sha256);
  // contains has to be asked first: on a Json that can be changed, [] would insert the missing
  // member as null.
  if (!env.contains("schema_version") || env["schema_version"].is_null()) env["schema_version"] = 1;
  env["from"] = "orrel";
  env["to"] = "vantor";
  Json items = Json::array();
  if (const Json& old = jget(env, "items"); old.is_array())
    for (const Json& i : old)
      if (jstr_or(i, "type", "") != "formation_framework") items.push_back(i);
  const Json& fw = jget(formation_fit, "suggested_framework");
  Json item = Json::object();
  item["type"] = "formation_framework";
  item["source"] = "ORREL";
  item["status"] = "experimental";
  item["formation"] = jget(fw, "formation");
  item["slots"] = jget(fw, "slots").is_array() ? fw["slots"] : Json::array();
  item["known_weaknesses"] = jget(fw, "known_weaknesses");
  item["authority"] = "context for VANTOR only; not a final tactic";
  item["source_type"] = "EXPERIMENTAL_INTERNAL";
  items.push_back(std::move(item));
  env["items"] = std::move(items);
  return env;
}

// Runs in a fixed order: read the inputs, analyse the saved tactic, analyse the templates, rank,
// then assemble the record. The saved tactic comes before the templates because each row lists its
// changes against that lineup. Without a first-team tactic the comparison parts are null or empty
// and the ranking is still made.
Json build_tactic_builder(const std::optional<fs::path>& data_dir_arg, const fs::path& formations_path,
                          const std::optional<fs::path>& position_fit_path) {
  const fs::path data_dir = data_dir_arg ? *data_dir_arg : paths::run_dir();
  const Json catalogue = read_config_path(formations_path);
  const Json& formations = jget(catalogue, "formations").is_array() ? catalogue["formations"] : Json::array();
  const Json& scoring = jget(catalogue, "scoring");
  const Json tactics_doc = load_json_file_view(data_dir / "tactics.json");
  // Only tactics of team slot 0 are handed on, so another team's tactic cannot become the current
  // one. If there are none, the lookup is skipped and `tactic` stays null.
  Json first_team = Json::array();
  if (const Json& list = jget(tactics_doc, "tactics"); list.is_array())
    for (const Json& t : list)
      if (value_text(jget(t, "team_slot")) == "0") first_team.push_back(t);
  Json tactic = nullptr;
  if (!first_team.empty()) tactic = diagnosis::current_tactic(data_dir, &first_team).first;
  const bool with_current = tactic.is_object();

  // The role profile and the squad.
  Json profile = nullptr;
  // The role profile is optional. A missing file passes quietly and a damaged one is also
  // reported; in both cases the profile stays null, every role fit becomes not evaluable, and
  // coverage is still worked out.
  try {
    profile = read_config_path(paths::project_root() / "config" / "kestry_role_attributes.json");
  } catch (const FileNotFoundError&) {
    profile = nullptr;
  } catch (const Error& e) {
    report_damaged_input((paths::project_root() / "config" / "kestry_role_attributes.json").string(), e.text());
    profile = nullptr;
  }
  // Must stay alive and unchanged to the end of the function, as by_id holds addresses of players
  // inside it.
  const Json squad_doc = load_json_file_view(data_dir / "squad_players.json");
  const std::string managed = id_text(jget(squad_doc, "managed_club_uid"));
  // Two views of the same players: `squad` holds copies of the club's own first-team players who
  // are not on loan, for the formation fit and the next match, while by_id also takes in loaned
  // players and other teams, since the analyses may list them as options.
  Json squad = Json::array();
  RolePlayers by_id;
  if (const Json& players = jget(squad_doc, "players"); players.is_array())
    for (const Json& p : players) {
      if (id_text(jget(p, "club_uid")) != managed || jbool_or(p, "loaned_out", false)) continue;
      const Json& slot = jget(p, "team_slot");
      if (!slot.is_null() && value_text(slot) != "0") continue;
      squad.push_back(p);
    }
  // Every managed player (loanees included) for the role suitability of the analyses' options.
  if (const Json& players = jget(squad_doc, "players"); players.is_array())
    for (const Json& p : players)
      if (id_text(jget(p, "club_uid")) == managed || jbool_or(p, "loaned_out", false))
        by_id.add(id_text(jget(p, "player_id")), p);
  // Keyed by id text, which is how next_match_xi and full_tactics receive the squad. If an id
  // occurs twice, the later record holds.
  Json squad_by_id = Json::object();
  for (const Json& p : squad) squad_by_id[id_text(jget(p, "player_id"))] = p;

  Json headline = nullptr;
  if (auto diag = read_optional(data_dir / "diagnosis.json", [](int depth, std::string_view key) {
        return depth != 1 || key == "headline" || key == "summary";
      })) {
    // An empty headline counts as none and the summary is tried next; if both are empty, the page
    // says "unavailable".
    if (auto h = jstr(*diag, "headline"); h && !h->empty()) headline = *h;
    else if (auto s = jstr(*diag, "summary"); s && !s->empty()) headline = *s;
  }
  bool synthetic = false;
  if (auto ctx = read_optional(data_dir / "save_context.json")) synthetic = jbool_or(*ctx, "synthetic_demo", false);
  const Json fit_cfg = load_json_file(paths::project_root() / "config" / "orrel_formation_fit.json");
  // A damaged succession file only leaves SUCCESSION unavailable; the console names it.
  Json succession = nullptr;
  const fs::path succession_path = data_dir / "succession.json";
  try {
    if (auto s = read_optional(succession_path)) {
      if (auto wrong = wrong_shape(*s, {{"slots", JsonKind::List}}))
        report_damaged_input(succession_path.string(), *wrong);
      else
        succession = std::move(*s);
    }
  } catch (const Error& e) {
    report_damaged_input(succession_path.string(), e.what());
  }

  // The next match's absences, found once for every lineup weighed below (a damaged injury list is
  // named where the first analysis would have named it).
  const availability::Absences away = availability::for_match(data_dir);

  // The current tactic's codes and own analysis.
  std::vector<std::string> current_codes;
  Json current_report = nullptr;
  Json override_slots = Json::array();
  if (with_current) {
    const Json& saved = jget(tactic, "slots");
    if (saved.is_array())
      for (size_t i = 0; i < saved.size(); ++i) {
        const Json& s = saved[i];
        // Takes the slot's first code that is neither empty nor starts with UNKNOWN. A slot
        // without one is left out of both current_codes and override_slots, so the two lists stay
        // in step.
        std::string code;
        if (const Json& codes = jget(s, "in_possession_position_codes"); codes.is_array())
          for (const Json& c : codes)
            if (auto t = jstr(c, "code"); t && !t->empty() && t->rfind("UNKNOWN", 0) != 0) {
              code = *t;
              break;
            }
        if (code.empty()) continue;
        current_codes.push_back(code);
        Json o = Json::object();
        // A slot without a number gets its place in the saved list counted from 1, so the third
        // saved slot becomes 3 even when an earlier one was left out.
        o["slot_number"] = jget(s, "slot_number").is_null() ? Json(i + 1) : s["slot_number"];
        o["in_possession_position_codes"] = Json::array({{{"code", code}}});
        o["in_possession_position_status"] = jstr_or(s, "in_possession_position_status", "save_consistent");
        for (const char* k : {"ip_role_name", "oop_role_name", "ip_role_link_status", "oop_role_link_status"})
          o[k] = jget(s, k);
        override_slots.push_back(std::move(o));
      }
    // The options hold only its address, so this record has to live until analyze_squad returns.
    const Json override_tactic = {{"name", jget(tactic, "name")}, {"team_slot", 0}, {"slots", override_slots}};
    AnalyzeOptions opt;
    opt.tactic_override = &override_tactic;
    opt.position_fit_path = position_fit_path;
    opt.absences = &away;
    current_report = analyze_squad(data_dir, opt);
    current_report["tactic_status"] = "save_consistent";
  }

  Json fit = rank_formation_fit(squad, formations, with_current ? tactic : Json(), fit_cfg, nullptr, nullptr,
                                      succession.is_null() ? nullptr : &succession);
  // An empty catalogue is an error only without a saved tactic; with one, the ranking still has
  // that tactic's own row.
  if (!with_current && formations.empty()) throw ValueError("The formation catalogue is empty");

  std::vector<std::string> current_sorted = current_codes;
  std::sort(current_sorted.begin(), current_sorted.end());
  const Json threshold_rule = coverage_rule(scoring).is_null() ? default_threshold() : coverage_rule(scoring);
  // Each template's lineup is analysed on its own, on the usable cores; the rows are made one at a time
  // (they share the players' fits) into the template's place.
  std::vector<Shape> rows(formations.size());
  // Guards `rows` and the caches inside by_id. The lineup analysis and the comparison run outside
  // it, so the slow part stays parallel.
  std::mutex made;
  auto shape_of = [&](size_t at) {
    const Json& f = formations[at];
    validate_formation(f);
    const Json override_tactic = {{"name", jget(f, "name")}, {"team_slot", 0}, {"slots", template_slots(f)}};
    AnalyzeOptions opt;
    opt.tactic_override = &override_tactic;
    opt.position_fit_path = position_fit_path;
    opt.absences = &away;
    Json report = analyze_squad(data_dir, opt);
    // Compares sorted codes, so the template is recognised as the current shape whatever order its
    // slots are listed in. More than one template may match.
    const bool is_current = with_current && sorted_codes(jget(f, "slots")) == current_sorted;
    const Json changes = with_current ? _compare_lineups(current_report, report) : Json::array();
    std::lock_guard lock(made);
    Json row = candidate_row(jget(f, "id"), jget(f, "name"), "template", jget(f, "slots"), report, scoring, profile,
                             has_role_pairs(f), by_id, with_current ? &threshold_rule : nullptr, changes, is_current);
    rows[at] = {std::move(row), std::move(report)};
    // Done under the lock after each row, because it reads all the rows finished so far and clears
    // reports among them.
    let_go_of_reports(rows, kTopShapes);
  };
  // Without the current lineup's analysis before them, the first fills the caches the others share.
  const size_t alone = with_current || formations.empty() ? 0 : 1;
  if (alone) shape_of(0);
  // The ranges count from 0 over what is left. With 12 formations and no saved tactic, the first
  // is already done, and 0 to 10 here stand for places 1 to 11.
  realism::for_ranges_in_mode(formations.size() - alone, 1, [&](size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) shape_of(alone + at);
  });
  bool any_current = false;
  for (const Shape& s : rows) any_current = any_current || jbool_or(s.row, "is_current", false);
  // The saved shape matches no template, so it gets a row of its own, with an empty change list
  // since it is its own reference. The report is copied and not moved, because the page's source
  // fields still read it below.
  if (with_current && !any_current) {
    Json positions = Json::array();
    for (const auto& c : current_codes) positions.push_back(c);
    const std::string name = jstr_or(tactic, "name", "Current tactic");
    Json row = candidate_row("current_tactic", name, "save_consistent", positions, current_report, scoring, profile,
                             true, by_id, &threshold_rule, Json::array(), true);
    rows.push_back({std::move(row), current_report});
  }
  rank_rows(rows);
  // Taken only after the append and the sort, since both can move rows and leave the pointer on
  // the wrong one. From here on the rows are neither resized nor reordered.
  const Shape* current_row = nullptr;
  for (const Shape& s : rows)
    if (jbool_or(s.row, "is_current", false)) {
      current_row = &s;
      break;
    }

  // The conditional yields a copy, kept alive by the reference, so it is not emptied when the top
  // reports are moved out below. Without a saved tactic it is the first-ranked row's report, which
  // let_go_of_reports has kept.
  const Json& source_report = with_current ? current_report : rows.empty() ? Json() : rows.front().report;
  const Opt margin = margin_of(scoring);
  Json out = Json::object();
  reserve_members(out, 40);  // a growing record would copy the big members made before
  out["product"] = "ORREL";
  out["page"] = "Formation Coverage";
  out["source_status"] = jget(source_report, "source_status");
  out["analysis_mode"] = jstr_or(source_report, "analysis_mode", "unavailable");
  out["uses_hidden"] = jbool_or(source_report, "uses_hidden", false);
  out["hidden_fields_used"] = jget(source_report, "hidden_fields_used").is_array() ? source_report["hidden_fields_used"]
                                                                                    : Json::array();
  out["reduced_by_realism"] = jget(source_report, "reduced_by_realism").is_array()
                                  ? source_report["reduced_by_realism"]
                                  : Json::array();
  out["synthetic_demo"] = synthetic;
  out["output_label"] = synthetic ? Json("SYNTHETIC DEMO - not real FM data") : Json(nullptr);
  out["formation_catalogue_status"] = "template";
  out["role_labels_status"] = "template";
  out["role_fit"] = profile.is_null() ? "not_evaluable: role attribute profile is unavailable" : "proxy";
  out["headline_from_vantor"] = headline.is_null() ? Json("unavailable") : headline;
  out["header"] =
      "How well the current squad's personnel supports each structure. This is not a judgement of tactical "
      "quality; VANTOR decides whether a tactic works.";
  out["ranking_label"] = "display order, not advice";
  out["vantor_is_authority"] = true;
  if (with_current) {
    Json ct = Json::object();
    ct["name"] = jget(tactic, "name");
    ct["rank"] = current_row ? current_row->row["rank"] : Json(nullptr);
    ct["score"] = current_row ? current_row->row["score"] : Json(nullptr);
    ct["score_status"] = current_row ? current_row->row["score_status"] : Json(nullptr);
    Json codes = Json::array();
    for (const auto& c : current_codes) codes.push_back(c);
    ct["position_codes"] = std::move(codes);
    Json slots = Json::array();
    if (const Json& saved = jget(tactic, "slots"); saved.is_array())
      for (const Json& s : saved) {
        Json r = Json::object();
        for (const char* k : {"slot_number", "position_label", "ip_role_abbreviation", "oop_role_abbreviation",
                              "ip_role_name", "oop_role_name", "ip_role_link_status", "oop_role_link_status",
                              "role_names_status", "in_possession_position_codes"})
          r[k] = jget(s, k);
        slots.push_back(std::move(r));
      }
    ct["slots"] = std::move(slots);
    out["current_tactic"] = std::move(ct);
  } else {
    out["current_tactic"] = nullptr;
    out["no_saved_tactic"] = true;
  }
  out["decision_margin_percent"] = num(margin);
  out["decision_margin_rule"] = jget(scoring, "decision_margin_percent");
  // The margin is a percentage of the current tactic's own score: 5 percent of 72.727 gives 3.636
  // points.
  out["decision_margin_points"] =
      margin && with_current && current_row
          ? Json(round_half_even(std::fabs(jnum_or(current_row->row, "score", 0.0)) * *margin / 100, 3))
          : Json(nullptr);
  out["formations_above_margin"] = Json::array();
  out["recommendation"] = recommendation(rows);
  // Has to come before the next line, which moves `fit` away.
  Json tactics = full_tactics(fit, squad_by_id);
  out["formation_fit"] = std::move(fit);
  out["full_tactics"] = std::move(tactics);
  // Full strength keeps its meaning; an injured player carries his expected return date.
  for (Json& tactic : out["full_tactics"])
    if (tactic.is_object() && tactic.contains("xi") && tactic["xi"].is_array())
      for (Json& row : tactic["xi"])
        if (const Json& id = jget(row, "player_id"); !id.is_null())
          if (const availability::Injury* hurt = away.injured(value_text(id))) row["injured_until"] = hurt->until;
  {
    // Runs after the injury dates have been written into the elevens, because next_match_xi
    // carries an absent player's date over into stands_in_for. Tactics that failed have no "xi"
    // and are passed over.
    const availability::Roster roster = availability::Roster::read(data_dir);
    const availability::PositionStarts starts = availability::league_starts(data_dir);
    const Json call = availability::run_record(data_dir / "vantor_plan.json");
    const Json report = availability::run_record(data_dir / "squad_report.json");
    for (Json& tactic : out["full_tactics"])
      if (tactic.is_object() && tactic.contains("xi") && tactic["xi"].is_array())
        tactic["next_match_xi"] = next_match_xi(tactic["xi"], squad_by_id, roster, starts, jget(call, "stand_ins"),
                                                jget(report, "absent_starters"));
  }
  Json ranking = Json::array(), top = Json::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    // The ranking takes its copy of the row without the report; only the top rows below carry one,
    // which keeps the record from holding every lineup in full.
    ranking.push_back(rows[i].row);
    if (i < kTopShapes) {
      Json t = Json::object();
      reserve_members(t, rows[i].row.size() + 1);
      for (auto it = rows[i].row.begin(); it != rows[i].row.end(); ++it) {
        // The report goes in just before the score and is moved, so rows[i].report must not be
        // read after this. The row itself is only copied and current_row can still be used.
        if (it.key() == "score") t["report"] = std::move(rows[i].report);  // not read again
        t[it.key()] = it.value();
      }
      top.push_back(std::move(t));
    }
  }
  out["ranking"] = std::move(ranking);
  out["top_three"] = std::move(top);
  out["score_basis"] = jget(scoring, "basis");
  Json gaps = Json::array();
  if (with_current) {
    // Depends on how candidate_row words the status: under the realism mode the text starts with
    // "reduced", and this gap is then not listed.
    if (current_row && jstr_or(current_row->row, "ca_component_status", "").rfind("unavailable", 0) == 0)
      gaps.push_back(kCaGap);
  } else {
    gaps.push_back(kNoTacticGap);
  }
  out["data_gaps"] = std::move(gaps);
  return out;
}

// ---------------------------------------------------------------- Markdown

namespace {
// Lists the parts of a fit score as name and value pairs in their stored order; anything that is
// not an object gives an empty text.
std::string components_text(const Json& components) {
  std::vector<std::string> parts;
  if (components.is_object())
    for (auto it = components.begin(); it != components.end(); ++it) parts.push_back(readable::code_words(it.key()) + " " + shown(it.value()));
  return join(parts, ", ");
}
}  // namespace

// Renders the record made by build_tactic_builder and calculates nothing itself. Missing members
// fall back to default texts or are left out, so a partial record still gives a page. The text is
// collected line by line and joined at the end.
std::string render_tactic_builder_markdown(const Json& r) {
  std::vector<std::string> L;
  L.push_back("# ORREL — Formation Coverage");
  L.push_back("");
  L.push_back(jstr_or(r, "header", ""));
  L.push_back("");
  L.push_back(jstr_or(r, "ranking_label", "display order, not advice"));
  L.push_back("");
  L.push_back("Coverage statement: " + jstr_or(r, "recommendation", "unavailable"));
  L.push_back("");
  if (jbool_or(r, "synthetic_demo", false)) {
    L.push_back("SYNTHETIC DEMO - not real FM data");
    L.push_back("");
  }
  const Json& fit = jget(r, "formation_fit");
  L.push_back("## deterministic role-pair fit");
  L.push_back("");
  L.push_back(jstr_or(fit, "label", "Squad structure personnel fit; VANTOR evaluates tactical performance."));
  L.push_back("");
  if (const Json& top = jget(fit, "top_three"); top.is_array())
    for (const Json& t : top) {
      // A category without a formation has no name, so its status is shown in that place.
      const Json& name = jget(t, "name").is_null() ? jget(t, "status") : t["name"];
      L.push_back("- " + shown(jget(t, "category")) + ": " + shown(name) + " — score " + shown(jget(t, "score")) +
                  "; weakest slot " + shown(jget(jget(t, "weakest_slot"), "position")) + "; future risk " +
                  shown(jget(t, "future_risk")) + ".");
      if (const Json& c = jget(t, "components"); c.is_object() && !c.empty())
        L.push_back("  Components: " + components_text(c));
    }
  if (const Json& cur = jget(fit, "current_tactic"); cur.is_object())
    L.push_back("- CURRENT TACTIC: " + shown(jget(cur, "name")) + "; score " + shown(jget(cur, "score")) +
                "; components " + components_text(jget(cur, "components")) + ".");
  L.push_back("");
  L.push_back("## Data gaps");
  L.push_back("");
  // These are the gaps of the formation fit; the section of the same title at the end lists those
  // of the whole page.
  if (const Json& gaps = jget(fit, "data_gaps"); gaps.is_array())
    for (const Json& g : gaps) L.push_back("- " + shown(g));
  L.push_back("");
  // Role scores are null when nothing could be judged, and the page says so in words in place of
  // the general rendering of null.
  auto suit = [](const Json& v) { return v.is_null() ? std::string("not evaluable") : readable::value(v); };
  if (const Json& top = jget(r, "top_three"); top.is_array())
    for (const Json& row : top) {
      L.push_back("## " + shown(jget(row, "rank")) + ". " + shown(jget(row, "name")));
      L.push_back("");
      L.push_back("Coverage: " + shown(jget(row, "coverage")) + "%; strength: " + shown(jget(row, "strength")) + ".");
      const Json& w = jget(row, "weakest_slot");
      L.push_back("Weakest slot: " + shown(jget(w, "position")) + "; starter: " + shown(jget(w, "starter")) +
                  "; score: " + shown(jget(w, "score")) + ".");
      L.push_back("Backup quality: " + shown(jget(row, "backup_quality")) + ".");
      const Json& rs = jget(row, "role_suitability");
      L.push_back("Role suitability: IP " + suit(jget(jget(rs, "ip"), "score")) + "; OOP " +
                  suit(jget(jget(rs, "oop"), "score")) + ".");
      L.push_back("This is a personnel coverage description, not a judgement of tactical quality.");
      L.push_back("");
      if (const Json& slots = jget(rs, "slots"); slots.is_array())
        for (const Json& s : slots)
          L.push_back("- Slot " + shown(jget(s, "slot_number")) + ": IP " + shown(jget(jget(s, "ip"), "role")) +
                      " = " + suit(jget(jget(s, "ip"), "best_owner_or_backup_score")) + "; OOP " +
                      shown(jget(jget(s, "oop"), "role")) + " = " +
                      suit(jget(jget(s, "oop"), "best_owner_or_backup_score")) + ".");
    }
  L.push_back("VANTOR decides whether a tactic works.");
  L.push_back("");
  L.push_back("## Data gaps");
  L.push_back("");
  const Json& gaps = jget(r, "data_gaps");
  // Unlike the earlier gap list, this one states that nothing was recorded, so an empty section is
  // not taken for a missing one.
  if (gaps.is_array() && !gaps.empty())
    for (const Json& g : gaps) L.push_back("- " + shown(g));
  else
    L.push_back("- None recorded.");
  return join(L, "\n") + "\n";
}

}  // namespace fmk::squad
