/*
 * Infers from the positions of match starters which saved tactic shape was played, and picks one
 * tactic to work with. tactic_usage groups tactics with equal slot positions, scores the starters
 * of a match against each tactic by bipartite matching, and derives a season group and a recent
 * group from the results. choose_tactic turns that usage record into a tactic and a choice record.
 * current_tactic works from the run files and finds the tactic named by the choice in
 * diagnosis.json. Both selectors fall back to the first stored candidate, and return a null tactic
 * when there is none.
 */
#include "fm_kestry/diagnosis/tactic_usage.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"

namespace fmk::diagnosis {

namespace {

constexpr const char* kSourceType = "OBSERVED_FM27";
constexpr const char* kSource =
    "match starters' decoded position bits (match_positions.csv, start rule config/vantor_slot_join.json) "
    "matched to each saved tactic's in-possession slot position codes";

StarterCodes slot_codes(const Json& slot) {
  StarterCodes codes;
  const Json* entries = jfind(slot, "in_possession_position_codes");
  if (!entries || !entries->is_array()) return codes;
  for (const auto& entry : *entries) {
    const Json* code = entry.is_object() ? jfind(entry, "code") : &entry;
    if (!code) continue;
    std::string c = adapters::normalize_position_code(*code);
    // Undecoded positions are left out, so they can neither match a starter nor make two shapes
    // look different.
    if (c.empty() || c.rfind("UNKNOWN", 0) == 0) continue;
    codes.insert(std::move(c));
  }
  return codes;
}

std::vector<StarterCodes> tactic_slots(const Json& tactic) {
  std::vector<StarterCodes> out;
  const Json* slots = jfind(tactic, "slots");
  if (!slots || !slots->is_array()) return out;
  // A slot without usable codes still gets an empty entry, which tactic_shape shows as "?" and
  // which no starter can fill.
  for (const auto& slot : *slots) out.push_back(slot_codes(slot));
  return out;
}

bool shares_code(const StarterCodes& a, const StarterCodes& b) {
  for (const auto& c : a)
    if (b.count(c)) return true;
  return false;
}

// Kuhn's augmenting path from starter `s`.
bool augment(size_t s, const std::vector<std::vector<size_t>>& edges, std::vector<int>& slot_owner,
             std::vector<char>& seen) {
  // Tries the slots this starter could fill. A taken slot is won only if its present owner can
  // move to another one, which the recursive call finds out. `seen` allows each slot one try per
  // search, and this is what ends the recursion.
  for (size_t slot : edges[s]) {
    if (seen[slot]) continue;
    seen[slot] = 1;
    if (slot_owner[slot] < 0 || augment(static_cast<size_t>(slot_owner[slot]), edges, slot_owner, seen)) {
      slot_owner[slot] = static_cast<int>(s);
      return true;
    }
  }
  return false;
}

// A tactic without team_slot counts as first team, as do zero and the texts "", "0" and "0.0".
// Other values, such as 1 or "2", do not.
bool is_first_team(const Json& tactic) {
  const Json* slot = jfind(tactic, "team_slot");
  if (!slot) return true;
  if (slot->is_number()) return slot->get<double>() == 0.0;
  if (slot->is_string()) {
    const auto& s = slot->get_ref<const std::string&>();
    return s.empty() || s == "0" || s == "0.0";
  }
  return false;
}

Json choice_record(const char* choice, const Json& tactic_name, const char* reason) {
  Json c = Json::object();
  c["choice"] = choice;
  c["tactic"] = tactic_name;
  c["reason"] = reason;
  return c;
}

}  // namespace

std::vector<std::string> tactic_shape(const Json& tactic) {
  std::vector<std::string> labels;
  for (const auto& codes : tactic_slots(tactic)) {
    if (codes.empty()) {
      labels.emplace_back("?");
      continue;
    }
    std::string label;
    for (const auto& c : codes) {
      if (!label.empty()) label += '|';
      label += c;
    }
    labels.push_back(std::move(label));
  }
  // Sorting makes the shape independent of slot order: labels ST, GK and ? become ?, GK, ST in
  // whichever order the slots were stored. tactic_usage compares these lists for equality.
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::map<std::string, std::vector<StarterCodes>> match_starters(const Json& slot_join) {
  std::map<std::string, std::vector<StarterCodes>> out;
  const Json* rows = jfind(slot_join, "match_assignments");
  if (!rows || !rows->is_array()) return out;
  for (const auto& row : *rows) {
    // A row without a `started` flag counts as not started.
    if (!row.is_object() || !jbool_or(row, "started", false)) continue;
    const Json* codes = jfind(row, "position_codes");
    if (!codes || !truthy(*codes)) continue;
    StarterCodes starter;
    if (codes->is_array()) {
      for (const auto& c : *codes) {
        // UNKNOWN codes are not dropped here as they are in slot_codes. Slots never hold one, so
        // such a code finds no partner.
        std::string n = adapters::normalize_position_code(c);
        if (!n.empty()) starter.insert(std::move(n));
      }
    } else {
      for (auto& n : adapters::normalize_position_codes(*codes)) starter.insert(std::move(n));
    }
    const Json* key = jfind(row, "match_key");
    // The map sorts matches by key text, and tactic_usage takes that order as the order of play
    // for last_match and the recent window. Keys must therefore sort chronologically as text; "10"
    // would come before "9". Rows without a key share the empty one.
    out[key ? value_text(*key) : std::string()].push_back(std::move(starter));
  }
  return out;
}

// Returns the largest number of starters that can stand in distinct slots sharing a code with
// them. Take starters {DC, DM} and {DC} and slots {DC} and {DM}: the first starter takes slot 0,
// the second then pushes him to slot 1, and the result is 2, where plain first-come placing would
// give 1.
int match_fit(const std::vector<StarterCodes>& starters, const std::vector<StarterCodes>& slots) {
  std::vector<std::vector<size_t>> edges(starters.size());
  for (size_t s = 0; s < starters.size(); ++s)
    for (size_t k = 0; k < slots.size(); ++k)
      if (shares_code(starters[s], slots[k])) edges[s].push_back(k);
  std::vector<int> slot_owner(slots.size(), -1);
  int placed = 0;
  for (size_t s = 0; s < starters.size(); ++s) {
    // Fresh for each starter, since marks left from an earlier search would hide slots that can
    // still be freed.
    std::vector<char> seen(slots.size(), 0);
    if (augment(s, edges, slot_owner, seen)) ++placed;
  }
  return placed;
}

Json tactic_usage(const Json& slot_join, const Json& tactics) {
  Json usage = Json::object();
  // This form carries no season_group or shape_groups; choose_tactic looks both up as optional
  // keys.
  if (!tactics.is_array() || tactics.empty()) {
    usage["status"] = "unavailable";
    usage["source_type"] = kSourceType;
    usage["source"] = kSource;
    usage["reason"] = "no saved tactic for the managed team";
    usage["matches"] = Json::array();
    return usage;
  }

  // Shape groups, numbered in order of first occurrence.
  std::vector<std::vector<std::string>> shapes;
  std::vector<std::vector<size_t>> group_tactics;
  std::vector<int> group_of;
  std::vector<std::vector<StarterCodes>> slots_of;
  for (size_t i = 0; i < tactics.size(); ++i) {
    auto shape = tactic_shape(tactics[i]);
    auto it = std::find(shapes.begin(), shapes.end(), shape);
    // For a new shape the distance to end() already equals the index the push below will give it.
    // It has to be taken first, because the push may invalidate the iterator.
    int g = static_cast<int>(it - shapes.begin());
    if (it == shapes.end()) {
      shapes.push_back(std::move(shape));
      group_tactics.emplace_back();
    }
    group_tactics[static_cast<size_t>(g)].push_back(i);
    group_of.push_back(g);
    slots_of.push_back(tactic_slots(tactics[i]));
  }

  struct MatchResult {
    std::string key;
    int best_fit = 0;
    // Empty when tactics of different shapes tie for the best fit. Such a match adds to no group's
    // count but stays in the total that shares are divided by.
    std::optional<int> group;
  };
  std::vector<MatchResult> results;
  Json matches = Json::array();
  for (const auto& [key, starters] : match_starters(slot_join)) {
    // Starting below zero lets the first tactic set the mark even with a fit of 0, so best_groups
    // is never empty after the loop.
    int best = -1;
    std::set<int> best_groups;
    for (size_t i = 0; i < tactics.size(); ++i) {
      int fit = match_fit(starters, slots_of[i]);
      if (fit > best) {
        best = fit;
        best_groups.clear();
      }
      // Groups are collected, not tactics, so copies of one shape do not cause a tie. With tactics
      // in groups 0, 1, 0, fits of 9, 8, 9 give {0}, while 9, 9, 8 give {0, 1} and no group.
      if (fit == best) best_groups.insert(group_of[i]);
    }
    MatchResult r{key, best, std::nullopt};
    if (best_groups.size() == 1) r.group = *best_groups.begin();
    Json m = Json::object();
    m["match_key"] = key;
    m["starters_with_position"] = starters.size();
    m["best_fit"] = best;
    m["best_groups"] = Json(std::vector<int>(best_groups.begin(), best_groups.end()));
    m["group"] = r.group ? Json(*r.group) : Json();
    m["status"] = r.group ? "fitted" : "tied_between_shapes";
    matches.push_back(std::move(m));
    results.push_back(std::move(r));
  }

  Json groups = Json::array();
  std::vector<int64_t> counts(shapes.size(), 0);
  for (size_t g = 0; g < shapes.size(); ++g) {
    int64_t n = 0;
    double fit_sum = 0;
    const MatchResult* last = nullptr;
    for (const auto& r : results) {
      if (r.group != static_cast<int>(g)) continue;
      ++n;
      fit_sum += r.best_fit;
      // Results follow key order, so the final assignment leaves the group's latest match.
      last = &r;
    }
    counts[g] = n;
    Json names = Json::array();
    for (size_t i : group_tactics[g]) {
      const Json* name = jfind(tactics[i], "name");
      names.push_back(name ? *name : Json());
    }
    Json entry = Json::object();
    entry["group"] = g;
    entry["shape"] = shapes[g];
    entry["tactic_indexes"] = group_tactics[g];
    entry["tactics"] = std::move(names);
    entry["matches"] = n;
    // With 5 of 12 matches the share is 0.417. Without matches it is null, which avoids dividing
    // by zero.
    entry["share"] = results.empty() ? Json() : Json(round_half_even(static_cast<double>(n) / results.size(), 3));
    entry["mean_fit"] = n ? Json(round_half_even(fit_sum / static_cast<double>(n), 2)) : Json();
    entry["last_match"] = last ? Json(last->key) : Json();
    groups.push_back(std::move(entry));
  }

  Json season_group;
  if (!counts.empty()) {
    auto top = std::max_element(counts.begin(), counts.end());
    // Only a single, nonzero maximum names a season group: counts 7, 4 give group 0, while 5, 5, 2
    // or all zeros leave it null, and choose_tactic then takes its fallback.
    if (*top > 0 && std::count(counts.begin(), counts.end(), *top) == 1) season_group = top - counts.begin();
  }

  // Most frequent group among the last few matches; ties go to the group seen first there.
  Json recent_group;
  {
    // The sizes are compared before subtracting because the unsigned difference would wrap when
    // there are fewer matches than the window holds.
    size_t from = results.size() > RECENT_MATCHES ? results.size() - RECENT_MATCHES : 0;
    std::vector<std::pair<int, int64_t>> seen;  // group, count, in first-seen order
    for (size_t i = from; i < results.size(); ++i) {
      // A tied match uses up a place in the window without voting, so the window is not extended
      // further back.
      if (!results[i].group) continue;
      int g = *results[i].group;
      auto it = std::find_if(seen.begin(), seen.end(), [g](const auto& p) { return p.first == g; });
      if (it == seen.end()) seen.emplace_back(g, 1);
      else ++it->second;
    }
    const std::pair<int, int64_t>* best = nullptr;
    for (const auto& p : seen)
      if (!best || p.second > best->second) best = &p;
    if (best) recent_group = best->first;
  }

  usage["status"] = "proxy";
  usage["source_type"] = kSourceType;
  usage["source"] = kSource;
  usage["matches"] = std::move(matches);
  usage["shape_groups"] = std::move(groups);
  usage["season_group"] = season_group;
  usage["recent_group"] = recent_group;
  usage["recent_matches"] = RECENT_MATCHES;
  usage["limits"] = Json::array({"Copies of one shape (same positions, different team or player instructions) cannot be told apart.",
                                 "Starts are inferred by the slot_join start rule, not decoded."});
  return usage;
}

std::pair<Json, Json> choose_tactic(const Json& tactics, const Json& usage) {
  if (!tactics.is_array() || tactics.empty())
    return {Json(), choice_record("none", Json(), "no saved tactic")};
  const Json* group = jfind(usage, "season_group");
  const Json* groups = jfind(usage, "shape_groups");
  const Json* entry = nullptr;
  // The integer test also filters out the null that tactic_usage stores when no shape leads alone.
  if (group && group->is_number_integer() && groups && groups->is_array()) {
    for (const auto& g : *groups)
      if (jint(g, "group") == group->get<int64_t>()) entry = &g;
  }
  const Json* indexes = entry ? jfind(*entry, "tactic_indexes") : nullptr;
  if (!indexes || !indexes->is_array() || indexes->empty()) {
    const Json& first = tactics[0];
    const Json* name = jfind(first, "name");
    return {first, choice_record("first_stored", name ? *name : Json(),
                                 "no single most-played shape could be inferred from the matches")};
  }
  // The first stored copy stands for the whole group. The index refers to the list the usage was
  // computed from, hence the range check against the list passed in.
  size_t index = (*indexes)[0].get<size_t>();
  if (index >= tactics.size()) throw ValueError("tactic usage names a tactic index outside the list");
  const Json& chosen = tactics[index];
  const Json* name = jfind(chosen, "name");
  Json c = Json::object();
  c["choice"] = "most_played_shape";
  c["tactic"] = name ? *name : Json();
  // `group` cannot be null here: indexes come from `entry`, which is set only after `group` proved
  // to be an integer.
  c["shape_group"] = *group;
  const Json* copies = jfind(*entry, "tactics");
  c["copies_with_same_shape"] = copies ? *copies : Json::array();
  c["reason"] = indexes->size() > 1
                    ? "most-played shape; several stored copies share it and the save does not say which one was used"
                    : "most-played shape";
  return {chosen, std::move(c)};
}

std::pair<Json, Json> current_tactic(const std::filesystem::path& run_dir, const Json* tactics) {
  // The run files are shared parsed copies: the dashboard asks this on many requests.
  std::shared_ptr<const Json> doc;
  const Json* stored = tactics;
  // Tactics given by the caller take precedence; the file is read only without them.
  if (!stored) {
    std::filesystem::path file = run_dir / "tactics.json";
    std::error_code ec;
    if (probe_exists(file)) {
      // `stored` and first_team point into this document, so `doc` is declared outside the block
      // to keep it alive until the return.
      doc = load_json_file_shared(file);  // a broken file is the caller's failed step
      stored = jfind(*doc, "tactics");
    }
  }
  std::vector<const Json*> first_team;
  if (stored && stored->is_array())
    for (const auto& t : *stored)
      if (t.is_object() && is_first_team(t)) first_team.push_back(&t);
  if (first_team.empty()) return {Json(), choice_record("none", Json(), "no saved first-team tactic")};

  Json choice;
  const fs::path diagnosis_file = run_dir / "diagnosis.json";
  try {
    // Unlike tactics.json, a damaged diagnosis file does not stop the call; it is reported and the
    // fallback below applies.
    if (probe_exists(diagnosis_file)) {
      const auto diagnosis = load_json_file_shared(diagnosis_file);
      if (!diagnosis->is_object()) report_damaged_input(diagnosis_file.string(), "not a JSON object");
      else if (const Json* c = jfind(*diagnosis, "tactic_choice")) choice = *c;
    }
  } catch (const Error& e) {
    // No readable diagnosis: no stored choice, and the console says why.
    report_damaged_input(diagnosis_file.string(), e.what());
  }
  if (choice.is_object()) {
    const Json* name = jfind(choice, "tactic");
    if (name && truthy(*name)) {
      // The stored choice is matched by name among first-team tactics, and the first one with that
      // name wins. A name that no longer occurs there falls through to the first stored tactic,
      // with a new choice record in place of the stored one.
      for (const Json* t : first_team) {
        const Json* tname = jfind(*t, "name");
        if (tname && *tname == *name) return {*t, choice};
      }
    }
  }
  const Json* name = jfind(*first_team.front(), "name");
  return {*first_team.front(),
          choice_record("first_stored", name ? *name : Json(),
                        "no VANTOR tactic choice available; first stored first-team tactic")};
}

}  // namespace fmk::diagnosis
