/*
 * Judges how well the managed team's players carry out the roles of their tactic slots, from
 * season per-90 outputs and role attribute scores ranked against league players of the same
 * positions. build_role_execution drives it: evaluate_join pairs each player of the slot join with
 * his season row and slot roles and calls evaluate_role for each role and phase, then
 * assign_groups compares ways to split roles within a shared slot group, and _advice turns one
 * chosen evaluation into a recommendation. State passes between the steps as Json records, where a
 * player without a "phases" key could not be evaluated. Thresholds come from the role-fit
 * configuration, and absent inputs become nulls or reasons rather than guessed values.
 */
#include "fm_kestry/diagnosis/role_execution.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/diagnosis/slot_join.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {

namespace {

constexpr const char* kSourceType = "EXPERIMENTAL_INTERNAL";
constexpr const char* kConfig = "config/vantor_role_fit.json";
constexpr const char* kScope = "season, all competitions (per-90 inputs)";
// Key that evaluate_join adds to season rows when team pass shares are known. adjusted() treats a
// row without the key as not scaled, but a null under it as no usable value, so the two cases must
// stay distinct.
constexpr const char* kFactor = "_possession_factor";

// Gives ids, labels and classes one text form, so that they can be compared and used as map keys
// whatever their JSON type.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : value_text(v); }

Json opt(std::optional<double> v) { return v ? Json(*v) : Json(nullptr); }

// An absent key and a value that _float cannot read both give nullopt, so callers treat them alike
// as missing.
std::optional<double> num(const Json& row, const std::string& key) {
  const Json* v = jfind(row, key);
  return v ? _float(*v) : std::nullopt;
}

// Thresholds have no built-in fallback: a missing key or a non-number throws here instead of
// silently changing the classification.
double param(const Json& p, const char* key) {
  const Json* v = jfind(p, key);
  if (!v) throw KeyError(key);
  auto d = _float(*v);
  if (!d) throw ValueError(std::string("vantor_role_fit.json: ") + key + " must be a number");
  return *d;
}

// Anything but an array counts as an empty list. Entries are compared by their text form.
bool contains(const Json& list, const std::string& value) {
  if (!list.is_array()) return false;
  for (const auto& v : list)
    if (text_of(v) == value) return true;
  return false;
}

// Takes its own copy because it sorts. An even count averages the two middle values: 1, 2, 4, 9
// gives 3. An empty list has no median.
std::optional<double> median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Pulls a per-90 value towards the peer median by exposure, so that short samples do not produce
// extreme ranks. With 450 minutes (5 nineties), a value of 0.5, a base of 0.3 and k = 5 the result
// is (2.5 + 1.5) / 10 = 0.4. Missing or zero minutes give no value.
std::optional<double> shrink(std::optional<double> v, std::optional<double> minutes, std::optional<double> base, double k) {
  if (!v || !base || !minutes || *minutes == 0) return std::nullopt;
  const double e = *minutes / 90.0;
  return (*v * e + *base * k) / (e + k);
}

// The adjusted value of a metric: possession-adjusted metrics scale by the row's factor when the
// row carries one (a null factor leaves no value).
std::optional<double> adjusted(const Json& row, const std::string& metric, const Json& params) {
  auto v = num(row, metric);
  if (!v || !contains(params["possession_adjusted_metrics"], metric) || !row.contains(kFactor)) return v;
  const Json& f = row[kFactor];
  if (f.is_null()) return std::nullopt;
  return *v * f.get<double>();
}

// Position of the class in _SEVERITY, where a lower index is more severe. An unknown class gets
// the list size, so it sorts last and build_role_execution can leave it out of the failure
// classes.
size_t severity(const std::string& cls) {
  for (size_t i = 0; i < _SEVERITY.size(); ++i)
    if (_SEVERITY[i] == cls) return i;
  return _SEVERITY.size();
}

// A class without an entry in _LADDER falls back to "NO CHANGE", which _advice also uses to decide
// whether there is anything to watch.
std::string ladder_of(const std::string& cls) {
  for (const auto& [c, step] : _LADDER)
    if (c == cls) return std::string(step);
  return "NO CHANGE";
}

// A percentile as a person reads it: whole, with its ordinal.
std::string pct_text(const Json& v) { return v.is_number() ? readable::percentile(v.get<double>()) : std::string("unavailable"); }

// The observed percentiles in words, each only where it is known (null when neither is).
Json observed_text(const Json& m) {
  const Json& output = jget(m, "output_percentile"), &peers = jget(m, "peers"), &attribute = jget(m, "attribute_percentile");
  std::vector<std::string> parts;
  if (output.is_number() && peers.is_number())
    parts.push_back("output percentile " + pct_text(output) + " among " + value_text(peers) + " league peers");
  if (attribute.is_number()) parts.push_back("attribute percentile " + pct_text(attribute));
  return parts.empty() ? Json(nullptr) : Json(join(parts, "; "));
}

// Most severe first, then role name (an absent name as empty text).
void sort_by_severity(std::vector<const Json*>& evals) {
  // Absent role names compare as empty text and so come first within a class. The sort is stable,
  // so evaluations equal in both class and name keep their incoming order.
  std::stable_sort(evals.begin(), evals.end(), [](const Json* a, const Json* b) {
    const size_t sa = severity(text_of((*a)["class"])), sb = severity(text_of((*b)["class"]));
    if (sa != sb) return sa < sb;
    return jstr_or(*a, "role_name", "") < jstr_or(*b, "role_name", "");
  });
}

// Splits a slot label that names several roles, trimming the parts and keeping first-seen order.
// "X / Y / X" gives X and Y; a null label gives no parts, so the slot adds no evaluation.
std::vector<std::string> label_parts(const Json& label) {
  std::vector<std::string> out;
  if (label.is_null()) return out;
  for (auto& part : split(text_of(label), " / ")) {
    std::string t = strip(part);
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// Spells out 0 to 12 for the reason texts; negative and larger numbers are written as digits.
std::string _count_words(int64_t n) {
  static const char* words[] = {"zero", "one", "two",   "three", "four",   "five",  "six",
                                "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  if (n >= 0 && n <= 12) return words[n];
  return std::to_string(n);
}

// A team's share of all passes in its matches, as a ratio of sums and not a mean of match shares.
// With 600 against 400 and 300 against 500 passes, the share is 900 / 1800 = 0.5. The rows are
// indexed by match and team first, because each row needs its opponent's row for the match total.
std::map<std::string, double> team_pass_share(const CompactTable& rows, const std::string& competition_id) {
  const int c_comp = rows.column_index("competition_id"), c_key = rows.column_index("match_key"),
            c_team = rows.column_index("team_id"), c_opp = rows.column_index("opponent_team_id"),
            c_pass = rows.column_index("passes_attempted");
  std::map<std::pair<std::string, std::string>, size_t> index;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!_cell_is(rows, r, c_comp, competition_id)) continue;
    // If a match and team pair occurs twice, the later row replaces the earlier one, so a match is
    // not counted twice.
    index[{_cell(rows, r, c_key).value_or(""), _cell(rows, r, c_team).value_or("")}] = r;
  }
  std::map<std::string, std::pair<double, double>> totals;  // own passes, match passes
  for (const auto& [key, r] : index) {
    auto other = index.find({key.first, _cell(rows, r, c_opp).value_or("")});
    if (other == index.end()) continue;
    const std::string own_text = _cell(rows, r, c_pass).value_or(""), their_text = _cell(rows, other->second, c_pass).value_or("");
    auto own = _float(std::string_view(own_text)), theirs = _float(std::string_view(their_text));
    // A match without both pass counts is left out of both sums. Adding only one side would
    // distort the ratio, and requiring a positive total keeps the later division defined.
    if (!own || !theirs || *own + *theirs <= 0) continue;
    auto& t = totals[key.second];
    t.first += *own;
    t.second += *own + *theirs;
  }
  std::map<std::string, double> share;
  for (const auto& [team, t] : totals)
    if (t.second != 0) share[team] = t.first / t.second;
  return share;
}

// Normalized codes from the slash-separated position text, in first-seen order without repeats.
// Parts that normalize to nothing are dropped, and a row without a position gives an empty list,
// which matches no slot.
std::vector<std::string> _positions(const Json& row) {
  std::vector<std::string> out;
  const Json* pos = jfind(row, "position");
  if (!pos) return out;
  for (const auto& part : split(text_of(*pos), "/")) {
    std::string c = adapters::normalize_position_code(std::string_view(part));
    if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  }
  return out;
}

// The order of the checks matters: missing role data, minutes, peer count and missing outputs all
// end in INSUFFICIENT_DATA before any percentile is judged. With a working threshold of 50 and a
// low threshold of 25, for example, an output percentile of 50 is WORKING, 30 is MONITOR, and 20
// goes on to the attribute check.
std::pair<std::string, std::string> _classify(std::optional<double> output_pct, std::optional<double> attribute_pct,
                                              std::optional<double> minutes, size_t peers, const Json& params,
                                              const std::optional<std::string>& missing_reason) {
  if (missing_reason) return {"INSUFFICIENT_DATA", *missing_reason};
  const double min_minutes = param(params, "player_min_minutes");
  if (!minutes || *minutes < min_minutes) {
    // Only the displayed number is rounded; the comparison above uses the exact minutes. Missing
    // minutes are shown as 0.
    const auto whole = static_cast<int64_t>(std::llround(round_half_even(minutes.value_or(0), 0)));
    return {"INSUFFICIENT_DATA", std::to_string(whole) + " minutes; at least " + value_text(params["player_min_minutes"]) +
                                     " needed"};
  }
  // Counts the peers by position and minutes. evaluate_role also applies min_peers to each metric,
  // since fewer of them may have a value for it.
  if (static_cast<double>(peers) < param(params, "min_peers"))
    return {"INSUFFICIENT_DATA", std::to_string(peers) + " same-position league peers; at least " +
                                     value_text(params["min_peers"]) + " needed"};
  if (!output_pct)
    return {"INSUFFICIENT_DATA", "fewer than " + _count_words(static_cast<int64_t>(param(params, "min_output_metrics"))) +
                                     " role output metrics available"};
  if (*output_pct >= param(params, "output_working_pct"))
    return {"WORKING", "role outputs at or above the same-position league median"};
  // In the low band the attributes separate the causes: a suited player points to execution, an
  // unsuited one to personnel. Without an attribute percentile neither can be claimed, so the
  // result stays MONITOR.
  if (*output_pct < param(params, "output_low_pct")) {
    if (attribute_pct && *attribute_pct >= param(params, "attribute_suited_pct"))
      return {"PLAYER_EXECUTION_ISSUE", "attributes suit the role but role outputs are in the bottom band"};
    if (attribute_pct)
      return {"PERSONNEL_SUITABILITY_ISSUE", "attributes and role outputs are both below the league median band"};
    return {"MONITOR", "role outputs are low; attribute profile unavailable"};
  }
  return {"MONITOR", "role outputs between the low and working bands"};
}

// Selects the peers, ranks the player on each output metric of the role, averages those
// percentiles, ranks his attribute score among the same peers and hands both to _classify. The
// per-metric records are kept in the result because _advice builds its evidence from them.
Json evaluate_role(const Json& player, const std::string& role_label, const std::string& phase,
                   const std::vector<std::string>& slot_codes, const std::vector<Json>& league_rows, const Json* params_in) {
  const Json params = params_in ? *params_in : _params();
  const std::optional<std::string> role_name = english_role_name(std::optional<std::string>(role_label));
  const Json* profile = find_profile(role_name, phase);
  const std::vector<std::string> metrics = role_output_metrics(role_name);

  // Peers: same-position league players with enough minutes, by player id as text.
  const std::string own_id = text_of(jget(player, "player_id"));
  const double peer_min = param(params, "peer_min_minutes");
  std::vector<const Json*> peers;
  for (const auto& row : league_rows) {
    // The player must not be ranked against himself; his own row is usually among the league rows
    // that evaluate_join passes.
    if (text_of(jget(row, "player_id")) == own_id) continue;
    // Missing minutes count as 0, so such a row drops out under any positive limit.
    if (num(row, "minutes").value_or(0) < peer_min) continue;
    const auto codes = _positions(row);
    // One shared position code is enough, so a player listed for several positions can be a peer
    // for different slots.
    if (std::none_of(codes.begin(), codes.end(), [&](const std::string& c) {
          return std::find(slot_codes.begin(), slot_codes.end(), c) != slot_codes.end();
        }))
      continue;
    peers.push_back(&row);
  }
  // Ordering by id text makes the peer order independent of the order of the season rows.
  std::stable_sort(peers.begin(), peers.end(),
                   [](const Json* a, const Json* b) { return text_of(jget(*a, "player_id")) < text_of(jget(*b, "player_id")); });

  const double k = param(params, "shrinkage_k_90s");
  const double min_peers = param(params, "min_peers");
  const auto own_minutes = num(player, "minutes");
  Json metric_records = Json::object();
  std::vector<std::pair<std::string, double>> percentiles;  // metric, percentile
  for (const auto& metric : metrics) {
    const bool lower = contains(params["lower_is_better_metrics"], metric);
    const bool poss = contains(params["possession_adjusted_metrics"], metric);
    const auto value = adjusted(player, metric, params);
    std::vector<std::pair<double, std::optional<double>>> raw;  // value, minutes
    // A peer without this metric is left out for this metric only, so the pool size can differ
    // from metric to metric.
    for (const Json* p : peers)
      if (auto v = adjusted(*p, metric, params)) raw.emplace_back(*v, num(*p, "minutes"));
    std::vector<double> raw_values;
    for (const auto& [v, m] : raw) raw_values.push_back(v);
    // The median is taken from unshrunk peer values and then serves as the shrinkage target for
    // both the peers and the player. Using the same base for both keeps them comparable.
    const auto base = median(raw_values);
    std::vector<double> pool;
    for (const auto& [v, m] : raw)
      if (auto s = shrink(v, m, base, k)) pool.push_back(*s);
    const auto own_shrunk = shrink(value, own_minutes, base, k);
    std::optional<double> pct;
    if (static_cast<double>(pool.size()) >= min_peers) {
      pct = _percentile(own_shrunk, pool);
      // Turns the rank round for metrics where less is better, so that a high percentile means
      // good in the average below: 12.5 becomes 87.5.
      if (pct && lower) pct = round_half_even(100.0 - *pct, 1);
    }
    Json m = Json::object();
    m["observed_per90"] = opt(num(player, metric));
    m["possession_adjusted"] = poss;
    m["adjusted_per90"] = opt(value);
    m["shrunk"] = own_shrunk ? Json(round_half_even(*own_shrunk, 4)) : Json(nullptr);
    m["league_peer_median"] = opt(base);
    // Number of peers with a usable value for this metric, unlike the "peers" of the whole
    // evaluation, which counts everyone who met the position and minutes conditions.
    m["peers"] = pool.size();
    m["higher_is_better"] = !lower;
    m["peer_percentile"] = opt(pct);
    m["status"] = pct ? "available" : "unavailable";
    m["reason"] = pct ? Json(nullptr)
                      : Json(own_shrunk ? "fewer than min_peers peers with this metric"
                                        : "player value or same-position league pool missing");
    metric_records[metric] = std::move(m);
    if (pct) percentiles.emplace_back(metric, *pct);
  }
  std::optional<double> output_pct;
  // Below min_output_metrics there is no overall percentile, and _classify reports insufficient
  // data. The empty check guards the division even if that limit is 0. Percentiles of 40, 55 and
  // 61 average to 52.0, each metric weighing the same.
  if (!percentiles.empty() && static_cast<double>(percentiles.size()) >= param(params, "min_output_metrics")) {
    double sum = 0;
    for (const auto& [m, p] : percentiles) sum += p;
    output_pct = round_half_even(sum / static_cast<double>(percentiles.size()), 1);
  }
  const auto score = attribute_score(player, profile);
  // Uses the same peers as the outputs, without those who have no score for this profile.
  std::vector<double> peer_scores;
  for (const Json* p : peers)
    if (auto s = attribute_score(*p, profile)) peer_scores.push_back(*s);
  const auto attribute_pct = _percentile(score, peer_scores);

  std::optional<std::string> missing;
  // Either reason makes _classify stop at once, whatever the minutes and peers. The first applies
  // when no role name could be derived from the label, the second when the role has no output
  // metrics.
  if (!role_name) missing = "role name unavailable for this slot";
  else if (metrics.empty()) missing = "no measurable-output profile configured for " + *role_name;
  const auto [cls, reason] = _classify(output_pct, attribute_pct, own_minutes, peers.size(), params, missing);

  // Lowest percentile first, ties by metric name, so the two weakest outputs do not depend on
  // evaluation order. With a 30, b 12 and c 30 they are b and a.
  std::sort(percentiles.begin(), percentiles.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  Json weakest = Json::array();
  for (size_t i = 0; i < percentiles.size() && i < 2; ++i) weakest.push_back(percentiles[i].first);

  Json e = Json::object();
  e["phase"] = casefold(phase) == "oop" ? "OOP" : "IP";
  e["role_label"] = role_label;
  e["role_name"] = role_name ? Json(*role_name) : Json(nullptr);
  e["metrics"] = std::move(metric_records);
  e["output_percentile"] = opt(output_pct);
  e["attribute_score"] = opt(score);
  e["attribute_percentile"] = opt(attribute_pct);
  if (profile) {
    e["attribute_profile"] = {{"name", jget(*profile, "name_en")},
                              {"status", jget(*profile, "status")},
                              {"evidence_class", jget(*profile, "evidence_class")}};
  } else {
    e["attribute_profile"] = nullptr;
  }
  e["peers"] = peers.size();
  e["class"] = cls;
  e["reason"] = reason;
  e["weakest_outputs"] = std::move(weakest);
  e["status"] = "proxy";
  e["source_type"] = kSourceType;
  return e;
}

// Looks for in-possession roles in the position groups of the player's slots whose attribute score
// beats his current role by the configured margin. With a current score of 60 and a margin of 5, a
// role at 65 qualifies and one at 64.9 does not. At most three are returned, best first.
Json better_ip_roles(const Json& player, const std::string& current_label, const std::vector<std::string>& slot_codes,
                     const Json* params_in) {
  const Json params = params_in ? *params_in : _params();
  Json out = Json::array();
  std::set<std::string> groups;
  const Json& by_code = params["ip_position_groups"];
  for (const auto& code : slot_codes)
    if (const Json* g = jfind(by_code, code); g && g->is_array())
      for (const auto& x : *g) groups.insert(text_of(x));
  const auto current_name = english_role_name(std::optional<std::string>(current_label));
  const auto current = attribute_score(player, find_profile(current_name, "ip"));
  // Without a score for the current role there is no margin to measure, so no alternatives are
  // offered.
  if (!current) return out;
  const double margin = param(params, "better_role_margin_points");
  struct Option {
    std::string name;
    double score;
  };
  std::vector<Option> options;
  for (const auto& profile : knowledge::role_attribute_profile()) {
    if (casefold(jstr_or(profile, "phase", "")) != "ip") continue;
    if (!groups.count(text_of(jget(profile, "position_group")))) continue;
    const std::string name = text_of(jget(profile, "name_en"));
    // Folded names are compared so that a difference in spelling form does not offer the current
    // role as its own alternative.
    if (current_name && _fold(std::string_view(name)) == _fold(std::string_view(*current_name))) continue;
    auto s = attribute_score(player, &profile);
    if (s && *s >= *current + margin) options.push_back({name, *s});
  }
  std::stable_sort(options.begin(), options.end(), [](const Option& a, const Option& b) {
    return a.score != b.score ? a.score > b.score : a.name < b.name;
  });
  for (size_t i = 0; i < options.size() && i < 3; ++i)
    out.push_back({{"role_name", options[i].name},
                   {"attribute_score", options[i].score},
                   {"current_role_score", *current},
                   {"margin", round_half_even(options[i].score - *current, 2)}});
  return out;
}

// Builds the inputs that evaluate_role needs: slots by number, league rows as the peer source, and
// the team's own rows by player id. Without season rows every player ends as unavailable; without
// team match rows the metrics are used unscaled.
Json evaluate_join(const Json& slot_join, const Json& tactic, const CompactTable* season_rows, const std::string& team_id,
                   const std::string& competition_id, const CompactTable* team_match_rows) {
  const Json params = _params();
  const std::map<std::string, double> shares =
      team_match_rows ? team_pass_share(*team_match_rows, competition_id) : std::map<std::string, double>{};

  // Slots with a number, by number.
  std::map<int64_t, const Json*> slots;
  if (const Json* list = jfind(tactic, "slots"); list && list->is_array())
    for (const auto& s : *list)
      if (const Json* n = jfind(s, "slot_number"); n && n->is_number()) slots.emplace(n->get<int64_t>(), &s);

  // League rows and the managed team's rows, with the possession factor when shares are known.
  std::vector<Json> league;
  std::map<std::string, Json> own;
  if (season_rows) {
    const int c_league = season_rows->column_index("league_id"), c_team = season_rows->column_index("team_id"),
              c_pid = season_rows->column_index("player_id");
    for (size_t r = 0; r < season_rows->size(); ++r) {
      const bool in_league = _cell_is(*season_rows, r, c_league, competition_id);
      const bool is_own = _cell_is(*season_rows, r, c_team, team_id);
      // A row is kept if it belongs to the league or to the team. The team's rows outside the
      // competition can still describe its players but do not become peers.
      if (!in_league && !is_own) continue;
      Json row = season_rows->row_json(r);
      if (!shares.empty()) {
        auto it = shares.find(_cell(*season_rows, r, c_team).value_or(""));
        // Scales to an opponent holding half of the passes. A share of 0.6 gives 0.5 / 0.4 = 1.25
        // and a share of 0.5 gives 1. An unknown team, or a share of 1 that would divide by zero,
        // gets null, so adjusted() yields no value instead of mixing unscaled and scaled numbers.
        row[kFactor] = it != shares.end() && it->second < 1 ? Json(0.5 / (1 - it->second)) : Json(nullptr);
      }
      // The copy must come before the move into the league list below, which leaves the row empty.
      // If a player id repeats within the team, the later row stays.
      if (is_own) own[_cell(*season_rows, r, c_pid).value_or("")] = row;
      if (in_league) league.push_back(std::move(row));
    }
  }

  Json players = Json::array();
  for (const auto& jp : jget(slot_join, "players")) {
    const std::string pid = text_of(jget(jp, "player_id"));
    Json e = Json::object();
    e["player_id"] = jget(jp, "player_id");
    e["player"] = jget(jp, "player");
    e["slot_group"] = jget(jp, "modal_slot_group");
    e["starts"] = jget(jp, "starts");
    e["share_of_starts"] = jget(jp, "share_of_starts");
    const Json& group = jget(jp, "modal_slot_group");
    auto row = own.find(pid);
    // This record deliberately gets no "phases" key; assign_groups and build_role_execution
    // recognise an unavailable player by that.
    if (!group.is_array() || group.empty() || row == own.end()) {
      e["status"] = "unavailable";
      e["reason"] = !group.is_array() || group.empty() ? "no modal slot" : "season row unavailable for this player";
      players.push_back(std::move(e));
      continue;
    }
    std::vector<std::string> codes;
    std::vector<const Json*> group_slots;
    for (const auto& n : group)
      if (auto it = slots.find(n.get<int64_t>()); it != slots.end()) group_slots.push_back(it->second);
    // Peers are sought for the positions of all slots in the group together, not slot by slot.
    for (const Json* s : group_slots)
      for (auto& c : _codes(*s))
        if (std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(std::move(c));
    Json phases = Json::object();
    std::vector<std::string> ip_labels;
    for (const char* phase : {"ip", "oop"}) {
      std::vector<std::string> labels;
      // Collects the distinct roles of all slots in the group, since it is not known which of them
      // the player holds. Two slots with different roles therefore give two evaluations per phase.
      for (const Json* s : group_slots)
        for (auto& l : label_parts(jget(*s, std::string(phase) + "_role_name")))
          if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
      Json evals = Json::array();
      for (const auto& l : labels) evals.push_back(evaluate_role(row->second, l, phase, codes, league, &params));
      phases[phase] = std::move(evals);
      if (std::string(phase) == "ip") ip_labels = labels;
    }
    e["status"] = "proxy";
    e["minutes"] = opt(num(row->second, "minutes"));
    e["minutes_scope"] = kScope;
    e["phases"] = std::move(phases);
    // A comparison needs one current role, so several IP labels give an empty list and the note
    // below explains why.
    e["better_ip_roles"] = ip_labels.size() == 1 ? better_ip_roles(row->second, ip_labels.front(), codes, &params) : Json::array();
    e["better_ip_roles_note"] =
        ip_labels.size() > 1 ? Json("slot group with several IP roles: compare the roles listed") : Json(nullptr);
    players.push_back(std::move(e));
  }

  Json out = Json::object();
  out["status"] = players.empty() ? "unavailable" : "available";
  out["source_type"] = kSourceType;
  out["config"] = kConfig;
  out["competition_id"] = competition_id;
  out["players"] = std::move(players);
  return out;
}

// For each slot group with as many distinct IP roles as slots, tries every way to hand the roles
// to the regular starters and compares the summed output percentiles. If A has 70 as X and 40 as
// Y, and B has 60 and 55, then A as X with B as Y gives 125 against 100, a margin of 25.
Json assign_groups(const Json& evaluated, std::optional<double> min_margin_in) {
  const double min_margin = min_margin_in ? *min_margin_in : param(_params(), "group_split_min_margin");
  std::map<std::vector<int64_t>, std::vector<const Json*>> groups;
  for (const auto& p : jget(evaluated, "players")) {
    const Json& g = jget(p, "slot_group");
    // A single slot has nothing to split, and a player without evaluations cannot be compared.
    if (!g.is_array() || g.size() < 2 || !p.contains("phases")) continue;
    groups[g.get<std::vector<int64_t>>()].push_back(&p);
  }
  Json out = Json::array();
  for (auto& [slots, members] : groups) {
    // The set yields distinct names in sorted order. next_permutation needs that sorted start to
    // reach every order before it returns false.
    std::set<std::string> role_set;
    for (const Json* p : members)
      for (const auto& e : (*p)["phases"]["ip"])
        if (e["role_name"].is_string()) role_set.insert(e["role_name"].get<std::string>());
    std::vector<std::string> roles(role_set.begin(), role_set.end());
    // Slots sharing a role, or a label naming several, break the one-role-per-slot pairing, so
    // such groups get no entry at all.
    if (roles.size() != slots.size() || roles.size() < 2) continue;
    // Most starts first, then id text, so the cut below keeps as many regulars as there are slots.
    // Players beyond the cut are missing from the group's list, and _advice then gets no group for
    // them.
    std::stable_sort(members.begin(), members.end(), [](const Json* a, const Json* b) {
      const auto sa = jnum_or(*a, "starts", 0), sb = jnum_or(*b, "starts", 0);
      if (sa != sb) return sa > sb;
      return text_of(jget(*a, "player_id")) < text_of(jget(*b, "player_id"));
    });
    if (members.size() > slots.size()) members.resize(slots.size());

    // Output percentile of a regular in a role. There is none when the group has fewer regulars
    // than slots, or when his evaluation in that role was insufficient.
    auto pct = [&](size_t regular, const std::string& role) -> std::optional<double> {
      if (regular >= members.size()) return std::nullopt;
      for (const auto& e : (*members[regular])["phases"]["ip"])
        if (e["role_name"] == role) {
          if (e["class"] == "INSUFFICIENT_DATA" || !e["output_percentile"].is_number()) return std::nullopt;
          return e["output_percentile"].get<double>();
        }
      return std::nullopt;
    };
    std::vector<std::pair<double, std::vector<std::string>>> kept;
    std::vector<std::string> order = roles;
    do {
      double total = 0;
      bool ok = true;
      for (size_t i = 0; i < order.size() && ok; ++i) {
        auto p = pct(i, order[i]);
        // One missing percentile rejects the whole order, because sums over different numbers of
        // players cannot be compared.
        if (!p) ok = false;
        else total += *p;
      }
      if (ok) kept.emplace_back(round_half_even(total, 1), order);
    } while (std::next_permutation(order.begin(), order.end()));

    Json a = Json::object();
    a["slot_group"] = slots;
    a["roles"] = roles;
    Json regulars = Json::array();
    for (const Json* m : members) regulars.push_back({{"player_id", (*m)["player_id"]}, {"player", (*m)["player"]}, {"starts", (*m)["starts"]}});
    a["players"] = std::move(regulars);
    // The margin needs a runner-up, so a single complete order is not enough.
    if (kept.size() < 2) {
      a["status"] = "unavailable";
      a["reason"] = "a regular starter of the group has no evaluable output for one of the roles";
      out.push_back(std::move(a));
      continue;
    }
    // Highest total first. Equal totals fall back to the alphabetical order of the roles, which
    // keeps the reported split reproducible.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    const auto& [best_total, best] = kept[0];
    const double next_total = kept[1].first;
    const double margin = round_half_even(best_total - next_total, 1);
    std::string slot_text;
    for (size_t i = 0; i < slots.size(); ++i) slot_text += (i ? "/" : "") + std::to_string(slots[i]);
    Json best_list = Json::array();
    std::string split_text;
    for (size_t i = 0; i < best.size(); ++i) {
      // The value is present here, since an order enters kept only after this same lookup
      // succeeded for each of its positions.
      const double p = *pct(i, best[i]);
      best_list.push_back({{"player_id", (*members[i])["player_id"]},
                           {"player", (*members[i])["player"]},
                           {"role_name", best[i]},
                           {"output_percentile", p}});
      if (i) split_text += ", ";
      split_text += text_of((*members[i])["player"]) + " -> " + best[i] + " (pct " + float_repr(p) + ")";
    }
    a["status"] = "available";
    // A margin exactly at the limit counts as clear. An unclear split still carries its best
    // order, which _advice uses to choose the role it talks about.
    a["clear"] = margin >= min_margin;
    a["best"] = std::move(best_list);
    a["best_total"] = best_total;
    a["next_total"] = next_total;
    a["margin"] = margin;
    a["min_margin"] = min_margin;
    if (margin >= min_margin) {
      a["text"] = "Slots " + slot_text + ": " + split_text + "; summed output percentile " + float_repr(best_total) +
                  " vs " + float_repr(next_total) +
                  " for the next split. The save does not show which player of the group currently holds which role, "
                  "so check the split in the game.";
    } else {
      a["text"] = "Slots " + slot_text + ": no clear role split between the regulars (margin " + float_repr(margin) +
                  " < " + float_repr(min_margin) + " summed percentile points); either split is consistent with the data.";
    }
    a["source_type"] = kSourceType;
    out.push_back(std::move(a));
  }
  return out;
}

// Bases the advice on one IP evaluation of the player; the OOP evaluations are not considered. The
// group may be null, which means no role split is known for him. Confidence is "medium" or "low",
// depending on his minutes.
Json _advice(const Json& player, const Json& group, const Json* params_in) {
  const Json params = params_in ? *params_in : _params();
  Json rule = {{"id", ""}, {"source_type", kSourceType}, {"source", kConfig}};
  std::vector<const Json*> ip, evaluable;
  if (const Json* phases = jfind(player, "phases"); phases && phases->contains("ip"))
    for (const auto& e : (*phases)["ip"]) ip.push_back(&e);
  for (const Json* e : ip)
    if ((*e)["class"] != "INSUFFICIENT_DATA") evaluable.push_back(e);
  if (evaluable.empty()) {
    rule["id"] = "VT-RF-INSUFFICIENT_DATA";
    // Takes the first IP evaluation's reason, then the reason evaluate_join gave for an
    // unavailable player, and a general text if there is neither.
    Json reason = !ip.empty() ? (*ip.front())["reason"] : jfind(player, "reason") ? player["reason"] : Json("insufficient data");
    return {{"finding", "INSUFFICIENT_DATA"},
            {"problem", "role execution cannot be evaluated"},
            {"expected_behaviour", nullptr},
            {"observed_behaviour", nullptr},
            {"evidence", Json::array()},
            {"rule", rule},
            {"confidence", "low"},
            {"recommendation",
             {{"ladder", "NO CHANGE"}, {"reason", reason}, {"watch_metrics", Json::array()}, {"watch_matches", nullptr}}}};
  }
  const Json* main = evaluable.front();
  Json check_in_game = nullptr;
  // With an available split, the player's role in the best order decides which evaluation is used,
  // even if it is not his most severe one. The text asking for a check in the game is added only
  // when the margin reaches the limit.
  if (group.is_object() && group.value("status", "") == "available") {
    for (const auto& b : group["best"])
      if (b["player_id"] == player["player_id"])
        for (const Json* e : evaluable)
          if ((*e)["role_name"] == b["role_name"]) main = e;
    if (group["margin"].get<double>() >= group["min_margin"].get<double>()) check_in_game = group["text"];
  } else if (evaluable.size() > 1) {
    std::vector<const Json*> sorted = evaluable;
    sort_by_severity(sorted);
    main = sorted.front();
  }
  const Json& m = *main;
  const std::string cls = m["class"];
  const std::string ladder = ladder_of(cls);
  const std::string role = m["role_name"].is_string() ? m["role_name"].get<std::string>() : std::string();
  std::vector<std::string> names;
  for (const auto& [k, v] : m["metrics"].items()) names.push_back(k);
  // Sorted so that the texts and the evidence do not depend on the key order of the Json object.
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
  Json evidence = Json::array();
  for (const auto& n : names) {
    const Json& rec = m["metrics"][n];
    // Metrics without a percentile are no evidence, though their names still appear in the
    // expected behaviour.
    if (rec["status"] != "available") continue;
    evidence.push_back({{"metric", n},
                        {"observed_per90", rec["observed_per90"]},
                        {"league_peer_median", rec["league_peer_median"]},
                        {"peer_percentile", rec["peer_percentile"]},
                        {"peers", rec["peers"]}});
  }
  evidence.push_back({{"metric", "role_attribute_score"},
                      {"value", m["attribute_score"]},
                      {"peer_percentile", m["attribute_percentile"]},
                      {"profile", m["attribute_profile"].is_object() ? m["attribute_profile"]["name"] : Json(nullptr)}});
  std::string reason = m["reason"];
  // The list is sorted best first, so its first entry is the strongest alternative. It is empty
  // when no role beats the margin or when the slot group has several IP roles.
  if (cls == "PERSONNEL_SUITABILITY_ISSUE") {
    const Json& better = jget(player, "better_ip_roles");
    if (better.is_array() && !better.empty())
      reason += "; attribute profile fits " + text_of(better[0]["role_name"]) + " better (" +
                float_repr(better[0]["attribute_score"].get<double>()) + " vs " +
                float_repr(better[0]["current_role_score"].get<double>()) + ")";
    else
      reason += "; ORREL/KESTRY: consider a better-suited player for this slot";
  } else if (cls == "PLAYER_EXECUTION_ISSUE") {
    std::string weak;
    for (const auto& w : m["weakest_outputs"]) weak += (weak.empty() ? "" : ", ") + text_of(w);
    reason += "; check the player's instructions and duty for " + role + " first (weakest outputs: " + weak + ")";
  }
  // MONITOR is watched even where its ladder step is "NO CHANGE"; other classes are watched only
  // if their step asks for a change.
  const bool watch = ladder != "NO CHANGE" || cls == "MONITOR";
  const double minutes = jnum_or(player, "minutes", 0);
  rule["id"] = "VT-RF-" + cls;
  // The one finding the advice rests on; the player's other classes come from his other roles.
  return {{"finding", cls},
          {"problem", cls == "WORKING" ? Json(nullptr) : Json(role + ": " + text_of(m["reason"]))},
          {"expected_behaviour", role + " outputs at or above the same-position league median (" + listed + ")"},
          {"observed_behaviour", observed_text(m)},
          {"evidence", std::move(evidence)},
          {"rule", rule},
          {"confidence", minutes >= param(params, "medium_confidence_minutes") ? "medium" : "low"},
          {"recommendation",
           {{"ladder", ladder},
            {"reason", reason},
            {"check_in_game", check_in_game},
            {"watch_metrics", watch ? m["weakest_outputs"] : Json::array()},
            {"watch_matches", watch ? Json(static_cast<int64_t>(param(params, "watch_matches"))) : Json(nullptr)}}}};
}

// Runs the evaluation and the group split, then adds the results to a copy of each slot-join
// player, so the fields already there are kept unless one of the same name is written here.
Json build_role_execution(const Json& slot_join, const Json& tactic, const CompactTable* season_rows,
                          const std::string& team_id, const std::string& competition_id,
                          const CompactTable* team_match_rows) {
  const Json params = _params();
  const Json evaluated = evaluate_join(slot_join, tactic, season_rows, team_id, competition_id, team_match_rows);
  const Json groups = assign_groups(evaluated, param(params, "group_split_min_margin"));

  std::map<std::string, const Json*> join_players;
  for (const auto& p : jget(slot_join, "players")) join_players.emplace(text_of(jget(p, "player_id")), &p);

  Json players = Json::array();
  for (const auto& e : evaluated["players"]) {
    const std::string pid = text_of(e["player_id"]);
    Json out = join_players.count(pid) ? *join_players[pid] : Json::object();
    // Players without evaluations still get the role-fit fields, with empty phases and an
    // insufficient-data recommendation, so readers of the result find an entry for them too.
    if (!e.contains("phases")) {
      out["phases"] = Json::object();
      out["role_fit_status"] = "unavailable";
      out["role_fit_reason"] = e["reason"];
      out["failure_classes"] = Json::array({{{"class", "INSUFFICIENT_DATA"}, {"status", "unavailable"}, {"reason", e["reason"]}}});
      out["recommendation"] = _advice(e, nullptr, &params);
      players.push_back(std::move(out));
      continue;
    }
    Json group = nullptr;
    // A slot group matches only as the same list of numbers, and only its listed regulars are
    // given the split. For anyone else the group stays null and _advice chooses by severity.
    for (const auto& g : groups)
      if (g["slot_group"] == e["slot_group"])
        for (const auto& r : g["players"])
          if (r["player_id"] == e["player_id"] && group.is_null()) group = g;

    const double minutes = jnum_or(e, "minutes", 0);
    Json phases = Json::object();
    // Holds severity indexes from both phases. The ordered set removes repeats and lists the
    // failure classes most severe first.
    std::set<size_t> classes;
    for (const char* phase : {"ip", "oop"}) {
      std::vector<const Json*> evals;
      for (const auto& x : e["phases"][phase]) evals.push_back(&x);
      // The names are joined before the sort below, so they keep the order of the slot labels
      // instead of the order of severity.
      std::string names;
      for (const Json* x : evals)
        if ((*x)["role_name"].is_string()) names += (names.empty() ? "" : " / ") + (*x)["role_name"].get<std::string>();
      sort_by_severity(evals);
      for (const Json* x : evals) classes.insert(severity((*x)["class"]));
      // After the sort this is the most severe evaluation of the phase. It alone supplies the
      // compliance and execution status; the others remain under "roles".
      const Json* first = evals.empty() ? nullptr : evals.front();
      Json roles = Json::array();
      for (const Json* x : evals) roles.push_back(*x);
      Json s = Json::object();
      s["role_name"] = names.empty() ? Json(nullptr) : Json(names);
      s["role_link_status"] = names.empty() ? "unavailable" : "user_mapped";
      s["native_sentence"] = nullptr;
      s["native_sentence_status"] = "unavailable";
      s["compliance"] = {{"summary", first && (*first)["output_percentile"].is_number()
                                          ? "output pct " + float_repr((*first)["output_percentile"].get<double>())
                                          : std::string("unavailable")},
                         {"metrics", first ? (*first)["metrics"] : Json::object()}};
      s["execution_quality"] = {{"status", first ? (*first)["class"] : Json("unavailable")}, {"metrics", Json::array()}};
      s["tactical_value"] = {{"value", nullptr},
                             {"status", "unavailable"},
                             {"reason", "per-match player behaviour and team xG-difference pairs are not decoded"}};
      s["roles"] = std::move(roles);
      s["sample"] = {{"minutes", e["minutes"]},
                     {"starts", e["starts"]},
                     {"confidence", minutes >= param(params, "medium_confidence_minutes") ? "medium" : "low"},
                     {"scope", kScope}};
      phases[phase] = std::move(s);
    }
    out["phases"] = std::move(phases);
    out["better_ip_roles"] = e["better_ip_roles"];
    out["role_fit_status"] = "proxy";
    Json failure = Json::array();
    for (size_t c : classes)
      if (c < _SEVERITY.size())
        failure.push_back({{"class", std::string(_SEVERITY[c])}, {"status", "proxy"}, {"source_type", kSourceType}});
    out["failure_classes"] = std::move(failure);
    out["recommendation"] = _advice(e, group, &params);
    players.push_back(std::move(out));
  }

  const Json* limits = &knowledge::load_config("vantor_role_fit.json");
  Json r = Json::object();
  r["status"] = jget(slot_join, "players").empty() ? "unavailable" : "available";
  r["source_type"] = kSourceType;
  r["method"] =
      "per-90 season outputs (all competitions) as same-position league percentiles with exposure shrinkage, plus "
      "ROLE_ATTRIBUTE_PROFILE v1 scores; IP and OOP outputs come from the same season totals, so the phases differ only "
      "in role profile and attributes";
  r["limits"] = jfind(*limits, "limits") ? (*limits)["limits"] : Json::array();
  r["config"] = kConfig;
  r["competition_id"] = competition_id;
  // Stays null without team match rows, or when no match of the team had pass counts for both
  // sides.
  Json own_share = nullptr;
  if (team_match_rows) {
    const auto shares = team_pass_share(*team_match_rows, competition_id);
    if (auto it = shares.find(team_id); it != shares.end()) own_share = it->second;
  }
  r["team_pass_share"] = own_share;
  r["group_assignments"] = groups;
  r["players"] = std::move(players);
  return r;
}

}  // namespace fmk::diagnosis
