/*
 * Infers which tactic slot a player started in, by comparing the positions decoded from his match
 * rows with the codes of the slots. assign_match_positions filters the rows, decides who started,
 * trims surplus starters per match, gives each started row the nearest slot or slot group, and
 * then picks each player's most frequent group. The trim has to finish before the assignment,
 * because the assignment reads the started flags the trim may clear. The start rule is cached for
 * the process after its first good read, while the other join parameters are read again at every
 * call.
 */
#include "fm_kestry/diagnosis/slot_join.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/role_fit.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::diagnosis {

namespace {

constexpr const char* kConfigName = "vantor_slot_join.json";

struct Band {
  const char* code;
  int vertical, lateral;
};
// Grid used for distances between codes: the first number is the row from goalkeeper to striker,
// the second the side. Codes ending in L have side 0, those ending in R side 2, the rest 1.
// Wing-backs share the row of the defenders.
constexpr Band kBands[] = {{"GK", 0, 1},  {"DL", 1, 0},  {"DC", 1, 1},  {"DR", 1, 2},  {"WBL", 1, 0},
                           {"WBR", 1, 2}, {"DM", 2, 1},  {"ML", 3, 0},  {"MC", 3, 1},  {"MR", 3, 2},
                           {"AML", 4, 0}, {"AMC", 4, 1}, {"AMR", 4, 2}, {"ST", 5, 1}};

// Null for a code outside the table; _distance then has no grid cost to offer for that pair.
const Band* band_of(std::string_view code) {
  for (const auto& b : kBands)
    if (code == b.code) return &b;
  return nullptr;
}

Json read_config() {
  return load_json_file(paths::project_root() / "config" / kConfigName);
}

// The returned reference points into `config`, so the caller must keep that object alive while
// using it. A missing level throws a KeyError naming the part that is absent.
const Json& parameter(const Json& config, const char* key) {
  const Json* params = jfind(config, "parameters");
  if (!params || !params->is_object()) throw KeyError("parameters");
  auto it = params->find(key);
  if (it == params->end() || !it->is_object()) throw KeyError(key);
  auto v = it->find("value");
  if (v == it->end()) throw KeyError(std::string(key) + ".value");
  return *v;
}

double number_value(const Json& v, const char* key) {
  if (!v.is_number())
    bad_config(paths::project_root() / "config" / kConfigName, "parameters." + std::string(key) + ".value", "a number", v);
  return v.get<double>();
}

// Truncated as the join always read it, then range-checked so that distance sums stay within 64 bits.
int64_t whole_parameter(const Json& config, const char* key, int64_t min, int64_t max) {
  const Json& v = parameter(config, key);
  const double d = number_value(v, key);
  // A finite 11.9 is checked and used as 11. Infinity or NaN is handed over untruncated, so that
  // the range check sees the original value.
  return config_whole(std::isfinite(d) ? Json(std::trunc(d)) : v, paths::project_root() / "config" / kConfigName,
                      std::string("parameters.") + key + ".value", min, max);
}

}  // namespace

// Accepts entries that are objects with a `code` or bare values, and drops empty and unknown
// codes. The result is sorted and free of duplicates, because the join compares whole lists to
// tell whether tied slots have identical positions. A slot left with no codes can never be chosen.
std::vector<std::string> _codes(const Json& slot) {
  std::vector<std::string> codes;
  const Json* entries = jfind(slot, "in_possession_position_codes");
  if (!entries || !entries->is_array()) return codes;
  for (const auto& entry : *entries) {
    const Json* code = entry.is_object() ? jfind(entry, "code") : &entry;
    if (!code) continue;
    std::string c = adapters::normalize_position_code(*code);
    if (c.empty() || c.rfind("UNKNOWN", 0) == 0) continue;
    if (std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(std::move(c));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

namespace {

// Distinct non-empty role names of `field` over the slots, in slot order.
Json role_list(const std::vector<const Json*>& slots, const char* field) {
  Json out = Json::array();
  for (const Json* slot : slots) {
    const Json* name = jfind(*slot, field);
    if (!name) continue;
    std::string text = name->is_string() ? name->get<std::string>() : value_text(*name);
    if (text.empty()) continue;
    if (std::find(out.begin(), out.end(), Json(text)) == out.end()) out.push_back(text);
  }
  return out;
}

// Two names such as A and B become "A / B"; an empty list becomes null rather than an empty
// string.
Json joined_or_null(const Json& names) {
  if (names.empty()) return nullptr;
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += " / ";
    s += n.get<std::string>();
  }
  return s;
}

// `record` points into the tactic passed by the caller, which must stay alive and unchanged during
// the join.
struct Slot {
  const Json* record;
  std::vector<std::string> codes;
};

// Running totals of one player. `starts` counts every started row, also those that found no slot,
// so the counts in `groups` may add up to less. Assignments are remembered by index because
// pointers would not survive the growth of the assignments array.
struct PlayerTally {
  std::string name;
  int starts = 0, subs = 0;
  std::vector<std::pair<std::vector<int64_t>, int>> groups;  // slot group -> assigned starts, first seen first
  std::optional<size_t> first_assignment;                    // index of his first started assignment
  std::map<std::vector<int64_t>, size_t> first_on_group;     // group -> his first assignment on it
};

}  // namespace

// A missing column (negative index) and a null cell both give nullopt; an empty text cell gives an
// empty string, which callers test separately.
std::optional<std::string> _cell(const CompactTable& rows, size_t row, int col) {
  if (col < 0) return std::nullopt;
  CellView c = rows.at(row, static_cast<size_t>(col));
  if (c.is_null()) return std::nullopt;
  if (c.type() == CellType::Text) return std::string(c.text());
  return value_text(c.to_json());
}

// Null cells and missing columns compare equal to empty text. A filter on a non-empty id therefore
// rejects every row when its column is absent. Text cells are compared in place without building a
// string.
bool _cell_is(const CompactTable& rows, size_t row, int col, std::string_view text) {
  if (col < 0) return text.empty();
  CellView c = rows.at(row, static_cast<size_t>(col));
  if (c.is_null()) return text.empty();
  if (c.type() == CellType::Text) return c.text() == text;
  return value_text(c.to_json()) == text;
}

std::optional<int64_t> _int(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = _float(std::string_view(*text));
  if (!v) return std::nullopt;
  return truncated_whole(*v);
}

bool _truthy(const std::optional<std::string>& text) {
  if (!text) return false;
  const std::string t = casefold(strip(*text));
  return t == "1" || t == "yes" || t == "true";
}

SlotJoinConfig _slot_config() {
  const Json config = read_config();
  SlotJoinConfig c;
  // A missing key names the file, and the console says the join was left out for it.
  check_config_content(paths::project_root() / "config" / kConfigName, [&] {
    c.expected_starts_per_match = whole_parameter(config, "expected_starts_per_match", 1, 99);
    c.vertical_distance_weight = whole_parameter(config, "vertical_distance_weight", 0, 1000);
    // No null check is needed: the two whole_parameter calls above have already thrown if
    // `parameters` is missing. This key is optional, and its absence keeps the struct's default.
    const Json* params = jfind(config, "parameters");
    if (params->contains("trim_excess_starts")) c.trim_excess_starts = truthy(parameter(config, "trim_excess_starts"));
  });
  return c;
}

// The reference stays valid for the life of the process, and the stored rule is not changed once
// set. An edit of the start rule in the config therefore takes effect only after a restart.
const Json& START_RULE() {
  // Read at the first use only; a failed read is tried again at the next call. Request threads of
  // the match plan call the join concurrently, so the first read is serialised.
  static std::mutex lock;
  static std::optional<Json> rule;
  std::lock_guard<std::mutex> guard(lock);
  // `rule` is filled only after every check has passed, so an exception leaves it empty and the
  // next call reads the file again.
  if (!rule) {
    const Json config = read_config();
    Json r = Json::object();
    check_config_content(paths::project_root() / "config" / kConfigName, [&] {
      const Json& value = parameter(config, "start_min_minutes");
      number_value(value, "start_min_minutes");
      // Indexing a const Json with a missing key is undefined, so this line depends on the
      // parameter call above having proved that both levels exist.
      const Json& entry = config["parameters"]["start_min_minutes"];
      r["start_min_minutes"] = value;
      for (const char* key : {"status", "source_type", "source"}) {
        auto it = entry.find(key);
        if (it == entry.end()) throw KeyError(std::string("start_min_minutes.") + key);
        r[key] = *it;
      }
    });
    r["config"] = "config/vantor_slot_join.json";
    rule = std::move(r);
  }
  return *rule;
}

// Cost of placing an observed code on a slot code: 0 for the same code, 1 within the same position
// group, otherwise the weighted row difference plus the side difference. With weight 2, DL against
// AMC in different groups costs 3 * 2 + 1 = 7. Nullopt means the pair cannot be compared.
std::optional<int64_t> _distance(std::string_view observed, std::string_view slot_code, int64_t vertical_weight) {
  if (observed == slot_code) return 0;
  if (adapters::normalize_position_group(observed) == adapters::normalize_position_group(slot_code)) return 1;
  const Band* a = band_of(observed);
  const Band* b = band_of(slot_code);
  if (!a || !b) return std::nullopt;
  return std::abs(a->vertical - b->vertical) * vertical_weight + std::abs(a->lateral - b->lateral);
}

Json assign_match_positions(const CompactTable& rows, const Json& tactic, const std::optional<std::string>& team_id,
                            const std::optional<std::string>& competition_id, const Json* position_bits,
                            std::optional<double> start_min_minutes) {
  const Json& start_rule = START_RULE();
  const SlotJoinConfig cfg = _slot_config();
  // A threshold passed by the caller wins over the configured one, but the start rule is still
  // read first, so a broken config fails the call either way.
  const double threshold = start_min_minutes ? *start_min_minutes : start_rule["start_min_minutes"].get<double>();
  const adapters::PositionBits bits(position_bits ? *position_bits : adapters::load_position_bits());

  std::vector<Slot> slots;
  if (const Json* list = jfind(tactic, "slots"); list && list->is_array())
    for (const auto& s : *list) slots.push_back({&s, _codes(s)});

  auto col = [&](const char* name) { return rows.column_index(name); };
  const int c_uid = col("player_uid"), c_pid = col("player_id"), c_pname = col("player_name"), c_name = col("name");
  const int c_team = col("team_id"), c_comp = col("competition_id"), c_slot = col("team_slot"),
            c_stats = col("has_stats"), c_mask = col("raw_position_mask"), c_status = col("position_status"),
            c_min = col("minutes"), c_left = col("left_at_minute"), c_key = col("match_key"), c_date = col("date");

  // 1-3. Eligible rows, their inferred starts, and the trim of surplus starts.
  struct Row {
    size_t index;
    std::string player_id, match_key;
    bool started;
  };
  std::vector<Row> eligible;
  for (size_t r = 0; r < rows.size(); ++r) {
    // Each filter applies only when the caller gave an id; without one, rows of all teams or
    // competitions pass.
    if (team_id && !_cell_is(rows, r, c_team, *team_id)) continue;
    if (competition_id && !_cell_is(rows, r, c_comp, *competition_id)) continue;
    // A row is kept when its team_slot is absent, empty or zero; any other value drops it.
    if (auto slot = _cell(rows, r, c_slot); slot && !slot->empty() && *slot != "0" && *slot != "0.0") continue;
    std::optional<std::string> pid = _cell(rows, r, c_uid);
    if (!pid || pid->empty()) pid = _cell(rows, r, c_pid);
    if (!pid || pid->empty()) continue;
    // The has_stats test applies only when the table has that column. Where the column exists, a
    // null cell counts as no stats and drops the row.
    if (c_stats >= 0 && !_truthy(_cell(rows, r, c_stats))) continue;
    const auto minutes = _cell(rows, r, c_min), left = _cell(rows, r, c_left);
    bool started;
    // With neither minutes nor a leaving minute there is nothing to judge by, and the row counts
    // as a start. Otherwise enough minutes or a positive leaving minute makes a start: at a
    // threshold of 60, a player with 30 minutes who left at minute 30 started, while one with 30
    // minutes and no leaving minute did not.
    if (!minutes && !left) {
      started = true;
    } else {
      const auto m = _int(minutes), l = _int(left);
      started = (m && static_cast<double>(*m) >= threshold) || (l && *l > 0);
    }
    std::optional<std::string> key = _cell(rows, r, c_key);
    if (!key) key = _cell(rows, r, c_date);
    eligible.push_back({r, *pid, key.value_or(""), started});
  }

  std::map<std::string, int> starts_per_match;
  Json trimmed = Json::object();
  {
    std::map<std::string, std::vector<size_t>> by_match;  // match key -> indices into `eligible`
    for (size_t i = 0; i < eligible.size(); ++i) {
      // Creates the entry even when the row is no start, so a match without any starter is still
      // reported with 0 starts at the end.
      by_match[eligible[i].match_key];
      if (eligible[i].started) by_match[eligible[i].match_key].push_back(i);
    }
    for (auto& [key, starters] : by_match) {
      if (cfg.trim_excess_starts && static_cast<int64_t>(starters.size()) > cfg.expected_starts_per_match) {
        auto minutes_of = [&](size_t i) { return _int(_cell(rows, eligible[i].index, c_min)).value_or(0); };
        std::vector<size_t> order = starters;
        // Fewest minutes first, missing minutes counting as 0, with ties broken by player id so
        // the outcome does not depend on row order between different players. With 13 starters and
        // 11 expected, the first two in this order become substitutes.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          const int64_t ma = minutes_of(a), mb = minutes_of(b);
          if (ma != mb) return ma < mb;
          return eligible[a].player_id < eligible[b].player_id;
        });
        const size_t surplus = starters.size() - static_cast<size_t>(cfg.expected_starts_per_match);
        for (size_t k = 0; k < surplus; ++k) eligible[order[k]].started = false;
        // Records the count before the trim, 13 in that example. The resize below only corrects
        // the count: which indices remain in `starters` no longer matters, since the flags in
        // `eligible` hold the decision.
        trimmed[key] = starters.size();
        starters.resize(static_cast<size_t>(cfg.expected_starts_per_match));
      }
      starts_per_match[key] = static_cast<int>(starters.size());
    }
  }

  // 4-5. One assignment per eligible row, in row order.
  Json assignments = Json::array();
  std::map<std::string, PlayerTally> players;
  int unassigned = 0;
  for (const Row& row : eligible) {
    const size_t r = row.index;
    PlayerTally& tally = players[row.player_id];
    // True only at the player's first row, because each row raises one of the two counters. The
    // name found there is used for all his records, even if it is empty.
    if (tally.starts == 0 && tally.subs == 0) {
      auto name = _cell(rows, r, c_pname);
      if (!name) name = _cell(rows, r, c_name);
      tally.name = name.value_or("");
    }
    const auto minutes = _int(_cell(rows, r, c_min));
    Json a = Json::object();
    a["match_key"] = row.match_key;
    a["player_id"] = row.player_id;
    a["player"] = tally.name;
    std::vector<std::string> observed;
    if (auto mask = _int(_cell(rows, r, c_mask)); mask && *mask >= 0) {
      auto text = _cell(rows, r, c_mask);
      // Only whole-number text is a mask: "12.5" is not one.
      if (text && std::to_string(*mask) == strip(*text)) {
        for (const auto& d : adapters::decode_position_mask(Json(*mask), bits)) {
          if (d.code.empty() || d.code.rfind("UNKNOWN", 0) == 0) continue;
          std::string c = adapters::normalize_position_code(std::string_view(d.code));
          if (!c.empty() && std::find(observed.begin(), observed.end(), c) == observed.end()) observed.push_back(c);
        }
      }
    }
    // Covers rows that failed the start rule and starters removed by the trim. They keep their
    // observed codes for the output but count neither as unassigned nor towards the modal slot.
    if (!row.started) {
      ++tally.subs;
      a["position_codes"] = observed;
      a["slot_number"] = nullptr;
      a["slot_group"] = nullptr;
      a["started"] = false;
      a["minutes"] = minutes ? Json(*minutes) : Json(nullptr);
      a["reason"] = "substitute appearance (start rule); not assigned to a slot";
      assignments.push_back(std::move(a));
      continue;
    }
    ++tally.starts;
    // The index of the record about to be appended. This holds because every path through the loop
    // body appends exactly one record after this point.
    if (!tally.first_assignment) tally.first_assignment = assignments.size();
    if (observed.empty()) {
      a["slot_number"] = nullptr;
      a["slot_group"] = nullptr;
      a["started"] = true;
      a["reason"] = "position bits unavailable or unmapped";
      ++unassigned;
      assignments.push_back(std::move(a));
      continue;
    }
    std::optional<int64_t> best;
    std::vector<const Slot*> candidates;
    // A slot's cost is the lowest distance over all pairs of observed and slot codes, so a player
    // with several positions is judged by his best match. A strictly better slot clears the
    // earlier candidates; an equal one joins them. With costs 2, 1, 1 the last two slots remain.
    for (const Slot& slot : slots) {
      std::optional<int64_t> cost;
      for (const auto& o : observed)
        for (const auto& s : slot.codes)
          if (auto d = _distance(o, s, cfg.vertical_distance_weight); d && (!cost || *d < *cost)) cost = d;
      if (!cost) continue;
      if (!best || *cost < *best) {
        best = cost;
        candidates.clear();
      }
      if (*cost == *best) candidates.push_back(&slot);
    }
    std::vector<const Slot*> chosen;
    std::string reason;
    if (candidates.empty()) {
      reason = "no compatible tactic slot position";
    } else if (candidates.size() == 1) {
      chosen = candidates;
      // Ties are settled only where the slots have the same codes: two DC slots form one group,
      // and which of them he played stays open. Tied slots with different codes leave `chosen`
      // empty, and the start ends up unassigned.
      reason = *best == 0 ? "exact position code" : "side/zone proximity";
    } else if (std::all_of(candidates.begin(), candidates.end(),
                           [&](const Slot* s) { return s->codes == candidates.front()->codes; })) {
      chosen = candidates;
      reason = "slot group: identical position codes; the slot inside the group is not decoded";
    } else {
      reason = "tied tactic slots with different positions at best proximity";
    }
    std::vector<std::pair<int64_t, const Json*>> numbered;
    for (const Slot* s : chosen) {
      const Json* n = jfind(*s->record, "slot_number");
      // Checked only for chosen slots; one without a number aborts the whole join, since a group
      // cannot be identified without it.
      if (!n || !n->is_number()) throw KeyError("slot_number");
      numbered.emplace_back(n->get<int64_t>(), s->record);
    }
    // Sorting by number gives the same set of slots the same key whatever their order in the
    // tactic, so that repeated starts are counted together in the tally.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<int64_t> group;
    std::vector<const Json*> slot_records;
    for (const auto& [n, rec] : numbered) {
      group.push_back(n);
      slot_records.push_back(rec);
    }
    const Json ip = role_list(slot_records, "ip_role_name"), oop = role_list(slot_records, "oop_role_name");
    a["position_codes"] = observed;
    a["started"] = true;
    a["minutes"] = minutes ? Json(*minutes) : Json(nullptr);
    // A single slot fills both fields; a group of two, such as 3 and 4, leaves slot_number null
    // and sets slot_group to [3, 4].
    a["slot_number"] = group.size() == 1 ? Json(group.front()) : Json(nullptr);
    a["slot_group"] = group.empty() ? Json(nullptr) : Json(group);
    a["reason"] = reason;
    a["ip_role"] = joined_or_null(ip);
    a["oop_role"] = joined_or_null(oop);
    a["ip_roles"] = ip;
    a["oop_roles"] = oop;
    a["position_status"] = _cell(rows, r, c_status).value_or("unavailable");
    if (group.empty()) {
      ++unassigned;
    } else {
      auto it = std::find_if(tally.groups.begin(), tally.groups.end(), [&](const auto& g) { return g.first == group; });
      if (it == tally.groups.end()) tally.groups.emplace_back(group, 1);
      else ++it->second;
      // try_emplace keeps the earliest index, so later starts on the same group do not replace it.
      tally.first_on_group.try_emplace(group, assignments.size());
    }
    assignments.push_back(std::move(a));
  }

  // 6. Each player's modal slot group.
  Json out_players = Json::array();
  // The map is ordered by player id, and so is the output.
  for (const auto& [pid, t] : players) {
    Json p = Json::object();
    p["player_id"] = pid;
    p["player"] = t.name;
    p["starts"] = t.starts;
    p["substitute_appearances"] = t.subs;
    p["appearances"] = t.starts + t.subs;
    std::string reason;
    const std::vector<int64_t>* modal = nullptr;
    int top = 0;
    if (t.groups.empty()) {
      // A player with starts but no group takes the reason of his first start, even if later ones
      // failed for another reason. The optional index is set whenever `starts` is above zero.
      reason = t.starts == 0 ? "no starts (substitute appearances only)"
                             : assignments[*t.first_assignment]["reason"].get<std::string>();
    } else {
      int ties = 0;
      for (const auto& [g, n] : t.groups) {
        // A higher count restarts the tie counter. Counts of 5, 3, 5 end with top 5 and two ties,
        // so no modal slot is named rather than the first one seen.
        if (n > top) {
          top = n;
          modal = &g;
          ties = 1;
        } else if (n == top) {
          ++ties;
        }
      }
      if (ties > 1) {
        modal = nullptr;
        reason = "tied modal slot across starts";
      }
    }
    if (!modal) {
      for (const char* k : {"modal_slot", "modal_slot_group", "share_of_starts", "ip_role", "oop_role"}) p[k] = nullptr;
      p["status"] = "unavailable";
      p["reason"] = reason;
    } else {
      // This record is sure to have the role and status keys read below, because first_on_group
      // only holds assignments that got a slot; the shorter records of substitutes and undecoded
      // starts lack them.
      const Json& first = assignments[t.first_on_group.at(*modal)];
      p["modal_slot"] = modal->size() == 1 ? Json(modal->front()) : Json(nullptr);
      p["modal_slot_group"] = *modal;
      // Divides by all starts, including unassigned ones: 6 starts on the group out of 10 give 0.6
      // even if 2 of the other 4 found no slot.
      p["share_of_starts"] = static_cast<double>(top) / static_cast<double>(t.starts);
      for (const char* k : {"ip_role", "oop_role", "ip_roles", "oop_roles"}) p[k] = first[k];
      p["status"] = "proxy";
      std::string why = "modal slot from observed position-bit starts; match tactic assignment is not decoded";
      if (modal->size() > 1) why += "; slot group of identical positions";
      p["reason"] = why;
      p["position_status"] = first["position_status"];
    }
    out_players.push_back(std::move(p));
  }

  // 7. The start rule with the season's start counts.
  Json rule = start_rule;
  rule["start_min_minutes"] = start_min_minutes ? Json(*start_min_minutes) : start_rule["start_min_minutes"];
  int matches = 0;
  Json not_expected = Json::object();
  for (const auto& [key, n] : starts_per_match) {
    if (n > 0) ++matches;
    // Counts are those after the trim, so a trimmed match is not listed here. Matches with too few
    // starts are, and with trimming off also those with too many. The comparison uses the
    // configured number, whatever the key name says.
    if (n != cfg.expected_starts_per_match) not_expected[key] = n;
  }
  rule["matches"] = matches;
  rule["matches_not_11_starts"] = std::move(not_expected);
  rule["matches_trimmed_to_11"] = std::move(trimmed);

  Json join = Json::object();
  join["status"] = out_players.empty() ? "unavailable" : "available";
  join["source_type"] = "OBSERVED_FM27";
  join["source"] = "match_positions.csv position masks joined to tactics.json IP slot codes";
  join["start_rule"] = std::move(rule);
  join["players"] = std::move(out_players);
  join["match_assignments"] = std::move(assignments);
  // Counts only started rows without a slot: those with no decoded position, no comparable slot or
  // an unresolved tie.
  join["unassigned_count"] = unassigned;
  return join;
}

}  // namespace fmk::diagnosis
