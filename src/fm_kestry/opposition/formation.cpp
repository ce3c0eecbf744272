/*
 * Derives team formations as text such as "1GK-4DC-2ST" from position masks of lineup rows and
 * from saved tactic slots, then uses them as evidence for adjustments. lineup_shape groups rows
 * into matches, decodes each starter's mask and finds the most frequent shape;
 * assign_shape_families turns recurring shapes into named families. analyse_shapes ties this
 * together: it compares our saved shape with the opponent's families through the configured rows
 * and lets plan_evidence_guard apply the evidence rule and the cap. Doubt is carried along as
 * statuses and counts. assign_target_forward and has_two_sided_player_blocks work on player rows
 * separately.
 */
#include "fm_kestry/opposition/formation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <string_view>
#include <unordered_map>

#include "fm_kestry/common/config_check.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::opposition {

namespace fs = std::filesystem;
using detail::text_of;

namespace {

// The order fixes how a shape is written. Equal counts therefore give equal text, which lets
// shapes be counted and compared as strings.
constexpr std::array<std::string_view, 10> SHAPE_CODES = {"GK", "DC", "DR", "DL", "DM", "MC", "AMR", "AML", "AMC", "ST"};
// Any of bits 5, 6, 8 and 9 in a mask makes the slot uncertain, even when a position can be read
// from it.
constexpr uint64_t UNCERTAIN_BITS = (1ULL << 5) | (1ULL << 6) | (1ULL << 8) | (1ULL << 9);
// These two bits are stripped before a position is decoded and tallied separately per position
// code.
constexpr std::array<std::pair<int, const char*>, 2> HIGH_MARKERS = {{{20, "0x100000"}, {21, "0x200000"}}};
// Both written and compared as whole text. It differs from the plain "save_consistent" that input
// rows carry, so the two cannot be swapped.
constexpr const char* CERTAIN = "save_consistent (derived)";

// Codes with a zero count or outside SHAPE_CODES are left out, and no counts at all give an empty
// text, which shape_or_null turns into null.
std::string shape_text(const std::map<std::string, int64_t>& counts) {
  std::string out;
  for (std::string_view code : SHAPE_CODES) {
    auto it = counts.find(std::string(code));
    if (it == counts.end() || it->second == 0) continue;
    if (!out.empty()) out += "-";
    out += std::to_string(it->second) + std::string(code);
  }
  return out;
}

Json shape_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A mask cell as a 64-bit integer: whole numbers only ("12", 12, 12.0); anything wider is unknown.
std::optional<uint64_t> mask_value(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    return i < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(i));
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The range test must precede the cast, because converting an out-of-range double to an
    // integer is undefined. The round trip then rejects fractions: 12.5 becomes 12 and no longer
    // matches.
    if (d < 0 || d >= 18446744073709551616.0 || d != static_cast<double>(static_cast<uint64_t>(d))) return std::nullopt;
    return static_cast<uint64_t>(d);
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  uint64_t out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text has to be consumed, so "12a" is unknown, and so is "0x10", where parsing stops
  // after the 0.
  if (ec == std::errc() && ptr == s.data() + s.size() && !s.empty()) return out;
  return std::nullopt;
}

bool blank(const Json* v) { return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty()); }

// An explicit started value decides alone. Otherwise a player without a mask, or with mask 0, did
// not start; one with a mask started unless the minutes are 0 or less or a came-on minute is
// filled in. With a mask set, 90 minutes and no came-on minute is a starter, while 30 minutes and
// a came-on minute of 60 is not.
bool is_starter(const Json& row, const Json& mask) {
  if (const Json* started = row.is_object() && row.contains("started") ? &row["started"] : nullptr; !blank(started)) {
    const std::string t = casefold(text_of(*started));
    return t == "1" || t == "true";
  }
  const std::string m = mask.is_null() ? std::string() : text_of(mask);
  if (m.empty() || m == "0") return false;
  const Json* minutes = row.contains("minutes") ? &row["minutes"] : nullptr;
  if (blank(minutes)) return true;
  // A minutes cell that is not a number counts as missing.
  const auto value = diagnosis::_num(*minutes);
  if (!value) return true;
  return *value > 0 && blank(row.contains("came_on_at_minute") ? &row["came_on_at_minute"] : nullptr);
}

// Has the main keys of a normal lineup_shape result but no "matches", so analyse_shapes assigns no
// families from it.
Json missing_identifiers() {
  return Json{{"shape", nullptr},
              {"mode", nullptr},
              {"frequency", 0},
              {"frequencies", Json::object()},
              {"coverage", 0},
              {"coverage_n", 0},
              {"last_10", Json::array()},
              {"high_bit_frequency", Json::object()},
              {"status", "unavailable"},
              {"reason", "team and match identifiers are required for player rows"}};
}

std::string number_word(int64_t n) {
  static const char* words[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
  return n >= 0 && n <= 10 ? words[n] : std::to_string(n);
}

}  // namespace

// Maps bit numbers to position codes, keeping only entries marked save_consistent. A null argument
// means the installed file; if loading it raises Error the map is empty, and lineup_shape then
// recognises no position at all.
std::map<int, std::string> _position_config(const Json& position_config) {
  std::map<int, std::string> out;
  if (position_config.is_null()) {
    Json installed;
    try {
      installed = load_json_file(paths::project_root() / "config" / "fm27_position_bits.json");
    } catch (const Error&) {
      return out;
    }
    // The null check stops the recursion: a file holding null would otherwise be loaded again and
    // again.
    return installed.is_null() ? out : _position_config(installed);
  }
  const Json* bits = jfind(position_config, "position_bits");
  if (!bits || !bits->is_object()) return out;
  for (const auto& [bit, entry] : bits->items()) {
    if (jstr(entry, "status") != "save_consistent") continue;
    int number = 0;
    auto [ptr, ec] = std::from_chars(bit.data(), bit.data() + bit.size(), number);
    // The key must be a plain number from 0 to 63, since lineup_shape shifts a 64-bit one by it
    // and a larger shift would be undefined.
    if (ec != std::errc() || ptr != bit.data() + bit.size() || number < 0 || number > 63) continue;
    if (auto code = jstr(entry, "position_code")) out[number] = *code;
  }
  return out;
}

// Works in three passes: group the team's approved rows by match, decode each match into a shape,
// then count the shapes. One row without the team or match column makes the whole result
// unavailable, whichever team it belongs to.
Json lineup_shape(const std::vector<Json>& rows, const Json& team_id, const Json& position_config,
                  const BlockColumns& c, int64_t minimum_starters, int64_t maximum_uncertain_slots) {
  if (team_id.is_null()) return missing_identifiers();
  for (const Json& r : rows)
    if (!r.contains(c.team) || !r.contains(c.match)) return missing_identifiers();
  // True only if no row has the configured mask column and every row has raw_position_mask. It
  // loosens the rules below: minimum_starters replaces the fixed eleven, and uncertain matches may
  // still count towards the mode.
  bool older = !rows.empty();
  for (const Json& r : rows)
    if (r.contains(c.mask) || !r.contains("raw_position_mask")) older = false;

  const std::map<int, std::string> approved = _position_config(position_config);
  uint64_t approved_mask = 0;
  for (const auto& [bit, code] : approved) approved_mask |= 1ULL << bit;

  struct Match {
    std::string key;
    std::string date;
    std::vector<const Json*> rows;
    size_t first = 0;
  };
  std::vector<Match> matches;
  // Holds positions rather than pointers, because matches may move its elements as it grows. The
  // row pointers inside a Match point into the caller's rows, which stay put during the call.
  std::unordered_map<std::string, size_t> index;
  const std::string team = text_of(team_id);
  for (const Json& r : rows) {
    if (text_of(r[c.team]) != team) continue;
    const Json& status = r.contains(c.mask_status) ? r[c.mask_status] : jget(r, "position_status");
    // Rows without an approved status are skipped entirely, so they lower the starter count
    // instead of raising the uncertain one.
    if (status != "save_consistent") continue;
    std::string key = text_of(r[c.match]);
    // Rows of one match under different record keys are kept apart and counted as separate
    // matches.
    if (const Json* rk = jfind(r, "record_key")) key += ":" + text_of(*rk);
    auto [it, fresh] = index.try_emplace(key, matches.size());
    if (fresh) matches.push_back(Match{key, "", {}, matches.size()});
    Match& m = matches[it->second];
    m.rows.push_back(&r);
    // The latest date text among the rows stands for the match.
    if (const Json* d = jfind(r, c.date)) m.date = std::max(m.date, text_of(*d));
  }
  // Dates are compared as text, so the order is chronological only for formats that sort that way,
  // such as year-month-day. Undated matches come first, and ties keep input order. Both last_10
  // and the tie-break for the mode depend on this order.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.date < b.date; });

  Json shapes = Json::array();
  std::map<std::string, std::map<std::string, int64_t>> high_bits;
  for (const auto& [bit, name] : HIGH_MARKERS) high_bits[name];
  std::vector<std::string> eligible;  // shapes of eligible matches in match order
  for (const Match& m : matches) {
    std::map<std::string, int64_t> counts;
    int64_t starters = 0;
    int64_t uncertain = 0;
    for (const Json* r : m.rows) {
      const Json& mask = r->contains(c.mask) ? (*r)[c.mask] : jget(*r, "raw_position_mask");
      if (!is_starter(*r, mask)) continue;
      ++starters;
      const auto value = mask_value(mask);
      // An unreadable mask still counts as a starter but adds no position, so a shape can describe
      // fewer players than its starters number.
      if (!value) {
        ++uncertain;
        continue;
      }
      // With bit 1 approved, mask 1048578 (0x100002) loses bit 20 and becomes 2: bit 1's code is
      // counted, and the "0x100000" tally for that code rises by one.
      uint64_t cleared = *value;
      for (const auto& [bit, name] : HIGH_MARKERS) cleared &= ~(1ULL << bit);
      const uint64_t positions = cleared & approved_mask;
      const uint64_t unrecognised = cleared & ~approved_mask & ~UNCERTAIN_BITS;
      // A slot can be counted and uncertain at once: with bit 1 approved and bit 5 not, mask 34
      // gives bit 1's code, but bit 5 still marks the slot.
      bool slot_uncertain = (cleared & UNCERTAIN_BITS) != 0 || unrecognised != 0;
      // Exactly one approved position is needed. None or several cannot be settled, so the slot
      // adds nothing to the shape. at() cannot fail here, as positions holds only bits taken from
      // approved.
      if (std::popcount(positions) == 1) {
        const std::string& code = approved.at(std::countr_zero(positions));
        ++counts[code];
        for (const auto& [bit, name] : HIGH_MARKERS)
          if (*value & (1ULL << bit)) ++high_bits[name][code];
      } else {
        slot_uncertain = true;
      }
      if (slot_uncertain) ++uncertain;
    }
    const std::string text = shape_text(counts);
    // Outside the older form exactly 11 starters are required, so 10 or 12 make the match
    // uncertain. The uncertain slots may reach the maximum but not pass it.
    const bool certain = !(older ? starters < minimum_starters : starters != 11) && uncertain <= maximum_uncertain_slots;
    shapes.push_back(Json{{"match_id", m.key},
                          {"date", m.date},
                          {"shape", shape_or_null(text)},
                          {"starters", starters},
                          {"uncertain_slots", uncertain},
                          {"status", certain ? CERTAIN : "uncertain"}});
    if (!text.empty() && (older || certain)) eligible.push_back(text);
  }

  std::map<std::string, int64_t> frequencies;
  std::string mode;
  int64_t best = 0;
  for (const std::string& s : eligible) ++frequencies[s];
  // Walks in match order and replaces the best only on a strictly higher count, so a tie goes to
  // the shape played first: A, B, B, A gives A with frequency 2.
  for (const std::string& s : eligible)
    if (frequencies[s] > best) best = frequencies[s], mode = s;
  bool any_uncertain = false;
  for (const Json& s : shapes) any_uncertain = any_uncertain || s["status"] != CERTAIN;
  // In the older form a single uncertain match makes the whole result uncertain. Otherwise one
  // eligible shape is enough for the certain status, and "unavailable" means no match was found.
  std::string status = older && any_uncertain ? "uncertain"
                       : !eligible.empty()    ? CERTAIN
                       : !shapes.empty()      ? "uncertain"
                                              : "unavailable";
  Json last_10 = Json::array();
  // The ten latest matches, uncertain ones included; with 14 matches this starts at position 4.
  for (size_t i = shapes.size() > 10 ? shapes.size() - 10 : 0; i < shapes.size(); ++i) last_10.push_back(shapes[i]);
  Json high = Json::object();
  for (const auto& [bit, name] : HIGH_MARKERS) {
    high[name] = Json::object();
    for (const auto& [code, n] : high_bits[name]) high[name][code] = n;
  }
  Json freq = Json::object();
  for (const auto& [s, n] : frequencies) freq[s] = n;
  return Json{{"shape", shape_or_null(mode)},
              {"mode", shape_or_null(mode)},
              {"frequency", best},
              {"frequencies", freq},
              {"coverage", shapes.size()},
              {"coverage_n", eligible.size()},
              {"last_10", last_10},
              {"high_bit_frequency", high},
              {"matches", shapes},
              {"status", status},
              {"reason", eligible.empty() ? Json("No certain 11-starter match shapes with approved position masks.")
                                          : Json(nullptr)}};
}

// Uses the first tactic for the team slot and counts every approved in-possession code. A slot
// with two approved codes adds to both, so the numbers may sum to more than slot_count.
Json tactic_shape(const Json& tactics, int team_slot) {
  const Json* list = jfind(tactics, "tactics");
  const Json* tactic = nullptr;
  if (list && list->is_array())
    for (const Json& t : *list)
      if (const Json* slot = jfind(t, "team_slot"); slot && text_of(*slot) == std::to_string(team_slot)) {
        tactic = &t;
        break;
      }
  if (!tactic) return Json{{"shape", nullptr}, {"status", "unavailable"}, {"reason", "No saved tactic slots."}};
  std::map<std::string, int64_t> counts;
  const Json& slots = jget(*tactic, "slots");
  size_t slot_count = 0;
  if (slots.is_array()) {
    slot_count = slots.size();
    for (const Json& slot : slots)
      for (const Json& code : jget(slot, "in_possession_position_codes"))
        if (jstr(code, "status") == "save_consistent")
          if (auto name = jstr(code, "code")) ++counts[*name];
  }
  return Json{{"shape", shape_or_null(shape_text(counts))},
              {"status", CERTAIN},
              {"source", "saved tactic slots"},
              {"slot_count", slot_count},
              {"tactic_name_status", "user_mapped"}};
}

// Reads the text written by shape_text back into counts. A number followed by an unknown code is
// skipped: "1GK-3DC-2XX" gives GK 1 and DC 3. Anything but a string gives an empty map.
std::map<std::string, int64_t> _shape_counts(const Json& shape) {
  std::map<std::string, int64_t> out;
  if (!shape.is_string()) return out;
  const std::string& s = shape.get_ref<const std::string&>();
  for (size_t i = 0; i < s.size();) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    bool matched = false;
    for (std::string_view code : {"AMR", "AML", "AMC", "GK", "DC", "DR", "DL", "DM", "MC", "ST"})
      if (std::string_view(s).substr(j, code.size()) == code) {
        // At most 18 digits are converted, because any 18-digit number fits in 64 bits and stoll
        // would throw on overflow.
        out[std::string(code)] = std::stoll(s.substr(i, std::min<size_t>(j - i, 18)));
        i = j + code.size();
        matched = true;
        break;
      }
    if (!matched) i = j;
  }
  return out;
}

// Decides from a part of the cause's name whether our saved shape supports it. The first matching
// part settles it: a name with both "single_pivot" and "wide" is tested on DM alone. A name with
// none of the three parts never applies.
bool _shape_cause_applies(const std::string& cause_id, const std::map<std::string, int64_t>& counts) {
  auto count = [&counts](const char* code) {
    auto it = counts.find(code);
    return it == counts.end() ? int64_t{0} : it->second;
  };
  if (cause_id.find("single_pivot") != std::string::npos) return count("DM") == 1;
  if (cause_id.find("back_three") != std::string::npos) return count("DC") == 3;
  if (cause_id.find("wide") != std::string::npos) return count("AMR") + count("AML") == 2;
  return false;
}

// Looks only at matches with the certain status, so uncertain ones that voted for the mode in
// lineup_shape have no say here. With 6 of 10 certain matches in one shape its share is 0.6, which
// passes a mode_share of 0.5. Several shapes can pass when the limit is low, and a family then
// appears once for each.
Json assign_shape_families(const Json& match_shapes, int64_t mode_minimum_matches, double mode_share) {
  std::map<std::string, int64_t> counts;
  int64_t eligible = 0;
  for (const Json& m : match_shapes)
    if (m["status"] == CERTAIN && m["shape"].is_string()) {
      ++eligible;
      ++counts[m["shape"].get<std::string>()];
    }
  Json out = Json::array();
  // The zero test protects the division below when the configured minimum is 0 or less.
  if (eligible < mode_minimum_matches || eligible == 0) return out;
  for (const auto& [shape, n] : counts) {
    const double share = static_cast<double>(n) / static_cast<double>(eligible);
    if (share < mode_share) continue;
    const auto pos = _shape_counts(Json(shape));
    auto count = [&pos](const char* code) {
      auto it = pos.find(code);
      return it == pos.end() ? int64_t{0} : it->second;
    };
    std::vector<const char*> families;
    if (count("DM") == 1) families.push_back("single_pivot");
    if (count("DM") == 2) families.push_back("double_pivot");
    // Three DC alone give the build-up family; the five-man block also needs DR and DL to total
    // two.
    if (count("DC") == 3) {
      families.push_back("three_at_back_build_up");
      if (count("DR") + count("DL") == 2) families.push_back("five_at_back_block");
    }
    if (count("AMR") + count("AML") == 0) families.push_back("narrow_system");
    if (count("AMR") + count("AML") == 2) families.push_back("wide_overload");
    for (const char* f : families)
      out.push_back(Json{{"style_id", f},
                         {"status", "analytical_hypothesis"},
                         {"shape", shape},
                         {"mode_share", share},
                         {"recorded_matches", eligible},
                         {"evidence_class", "AGENT_INFERENCE"}});
  }
  return out;
}

// Keeps an adjustment only if at least one of its evidence ids is among ours, and keeps no more
// than the cap, in input order, so callers should put the most important first. With a cap of 2
// and three backed items, the third is rejected with "Adjustment cap is two." Every input item
// ends up in either kept or rejected.
GuardResult plan_evidence_guard(const Json& adjustments, const std::set<std::string>& own_evidence_ids,
                                int64_t max_adjustments) {
  GuardResult out;
  for (const Json& a : adjustments) {
    bool own = false;
    for (const Json& id : jget(a, "our_evidence_ids")) own = own || own_evidence_ids.count(text_of(id));
    Json copy = a;
    if (!own) {
      copy["reason"] = "No finding, own shape/slot, or record-vs-cluster evidence.";
      out.rejected.push_back(std::move(copy));
    } else if (static_cast<int64_t>(out.kept.size()) < max_adjustments) {
      out.kept.push_back(a);
    } else {
      copy["reason"] = "Adjustment cap is " + number_word(max_adjustments) + ".";
      out.rejected.push_back(std::move(copy));
    }
  }
  return out;
}

// Finds opponent strikers whose header rate reaches the configured percentile of the league.
// League rows are not filtered by position here, so the caller must pass strikers only. Both
// groups go through usable_rate and so meet the same status and minutes conditions.
Json assign_target_forward(const std::vector<Json>& opponent_rows, const std::vector<Json>& league_striker_rows,
                           const Json& rules) {
  const double min_minutes = rules.at("minimum_striker_minutes").get<double>();
  const std::string field = jstr(rules, "headers_per90_field").value_or("headers_won_per90");
  // Unless configured, the status column follows the rate column: "headers_won_per90" leads to
  // "headers_won_per90_status".
  const std::string status_field = jstr(rules, "headers_per90_status_field").value_or(field + "_status");
  const double p = rules.at("target_forward_percentile").get<double>() / 100;
  auto approved_text = [](const Json& v) { return v == "verified" || v == "save_consistent"; };
  // The row's rate when both statuses are approved and the minutes reach the floor.
  auto usable_rate = [&](const Json& row) -> std::optional<double> {
    if (!approved_text(jget(row, status_field)) || !approved_text(jget(row, "position_status"))) return std::nullopt;
    const auto rate = diagnosis::_num(jget(row, field));
    const Json& m = jget(row, "minutes");
    // Null minutes count as 0 and fail any positive floor; a value that is not a number rejects
    // the row at once.
    const auto minutes = m.is_null() ? std::optional<double>(0) : diagnosis::_num(m);
    if (!rate || !minutes || *minutes < min_minutes) return std::nullopt;
    return rate;
  };
  std::vector<double> league;
  for (const Json& r : league_striker_rows)
    if (auto rate = usable_rate(r)) league.push_back(*rate);
  std::sort(league.begin(), league.end());
  Json players = Json::array();
  if (!league.empty()) {
    const double n = static_cast<double>(league.size());
    // Interpolates between neighbouring ranks. For rates 1, 2, 3, 4, 6 and the 90th percentile,
    // pos is 4 * 0.9 = 3.6, so the target is 4 + (6 - 4) * 0.6 = 5.2. The clamp keeps the index in
    // range for percentiles outside 0 to 100, and hi stops at the last element.
    const double pos = std::clamp((n - 1) * p, 0.0, n - 1);
    const size_t lo = static_cast<size_t>(pos);
    const size_t hi = std::min(lo + 1, league.size() - 1);
    const double target = league[lo] + (league[hi] - league[lo]) * (pos - static_cast<double>(lo));
    for (const Json& r : opponent_rows) {
      const std::string position = casefold(text_of(jget(r, "position")));
      if (position != "fc" && position != "st" && position != "stc") continue;
      const auto rate = usable_rate(r);
      if (!rate || *rate < target) continue;
      // Counts league rates up to and including this one, so ties count in the player's favour and
      // matching the league's best gives 100.
      const auto below = std::upper_bound(league.begin(), league.end(), *rate) - league.begin();
      players.push_back(Json{{"player_id", jget(r, "player_id")},
                             {"headers_won_per90", *rate},
                             {"minutes", jget(r, "minutes")},
                             {"league_percentile", 100.0 * static_cast<double>(below) / n}});
    }
  }
  const bool assigned = !players.empty();
  return Json{{"assigned", assigned},
              {"players", players},
              {"status", assigned ? "analytical_hypothesis" : "unavailable"},
              {"reason", assigned ? Json(nullptr)
                                  : Json("No eligible striker met the configured minute and league-percentile gates, "
                                         "or the rate was unavailable.")}};
}

// True once a single match has usable masks for both teams; our rows in one match and theirs in
// another are not enough. Every row must have all three columns, or the answer is false.
bool has_two_sided_player_blocks(const std::vector<Json>& rows, const Json& managed_team_id, const Json& opponent_team_id,
                                 const std::string& team_column, const std::string& match_column,
                                 const std::string& mask_column) {
  if (managed_team_id.is_null() || opponent_team_id.is_null() || rows.empty()) return false;
  for (const Json& r : rows)
    if (!r.contains(team_column) || !r.contains(match_column) || !r.contains(mask_column)) return false;
  const std::string ours = text_of(managed_team_id), theirs = text_of(opponent_team_id);
  std::map<std::string, std::pair<bool, bool>> seen;
  for (const Json& r : rows) {
    if (jget(r, "position_status") != "save_consistent" || blank(&r[mask_column])) continue;
    // Binds by reference into the map, so what is learned about a match builds up across its rows.
    auto& [us, them] = seen[text_of(r[match_column])];
    const std::string team = text_of(r[team_column]);
    us = us || team == ours;
    them = them || team == theirs;
    if (us && them) return true;
  }
  return false;
}

// Runs in dependency order: shapes first, then families from the match lists, then the configured
// rows, and the guard last. Our side of the argument is the saved tactic shape; the shape derived
// from our matches is only reported beside it. Without a saved shape or an opponent mode, no row
// is examined.
ShapeAnalysis analyse_shapes(const std::vector<Json>& block_rows, const Json& tactics, const Json& opponent_id,
                             const Json& managed_team_id, const Json& formation_config, const Json& position_config,
                             const Json& shape_rows, int64_t max_adjustments) {
  const int64_t starters = formation_config.at("starter_count").get<int64_t>();
  const int64_t max_uncertain = formation_config.at("maximum_uncertain_slots").get<int64_t>();
  const int64_t min_matches = formation_config.at("mode_minimum_matches").get<int64_t>();
  const double share = formation_config.at("mode_share").get<double>();
  const Json& tf_config = formation_config.at("target_forward");

  ShapeAnalysis s;
  s.opponent_shape = lineup_shape(block_rows, opponent_id, position_config, {}, starters, max_uncertain);
  s.our_match_shape = lineup_shape(block_rows, managed_team_id, position_config, {}, starters, max_uncertain);
  s.our_shape = tactic_shape(tactics);
  const Json saved = s.our_shape["shape"];
  const Json our_mode = s.our_match_shape["mode"];
  s.our_shape["match_derived"] = s.our_match_shape;
  // Null means there was nothing to compare, which is different from false for two shapes that
  // disagree.
  s.our_shape["agreement_with_match_shape"] =
      saved.is_string() && our_mode.is_string() ? Json(saved == our_mode) : Json(nullptr);
  if (const Json* m = jfind(s.opponent_shape, "matches"))
    s.opponent_families = assign_shape_families(*m, min_matches, share);
  if (const Json* m = jfind(s.our_match_shape, "matches")) s.our_families = assign_shape_families(*m, min_matches, share);
  s.target_forward = Json{{"assigned", false}};
  // Config values are copied after the default, so an "assigned" key in the config would replace
  // it. No player is evaluated here.
  for (const auto& [k, v] : tf_config.items()) s.target_forward[k] = v;

  Json shape_adjustments = Json::array();
  const Json their_mode = s.opponent_shape["mode"];
  if (saved.is_string() && their_mode.is_string() && shape_rows.is_array()) {
    std::set<std::string> families;
    for (const Json& f : s.opponent_families) families.insert(f["style_id"].get<std::string>());
    const auto counts = _shape_counts(saved);
    for (const Json& row : shape_rows) {
      const std::string profile = text_of(jget(row, "profile"));
      // Rows for families the opponent does not show are dropped silently; those that fail on our
      // own shape below are reported as rejected.
      if (!families.count(profile)) continue;
      if (!row.contains("direction")) throw KeyError("direction");
      const std::string cause = text_of(jget(row, "cause_id"));
      if (!_shape_cause_applies(cause, counts)) {
        s.rejected.push_back(Json{{"cause_id", jget(row, "cause_id")},
                                  {"profile", jget(row, "profile")},
                                  {"direction", row["direction"]},
                                  {"reason", "Opponent shape family alone has no matching own-shape evidence."}});
        continue;
      }
      Json interaction = {{"our_shape", saved}, {"opponent_shape", their_mode}};
      // The row's keys are copied over the two shapes, so a row may replace them, but
      // opponent_family_observed is set afterwards and cannot be overridden.
      for (const auto& [k, v] : row.items()) interaction[k] = v;
      interaction["opponent_family_observed"] = true;
      s.shape_matrix.push_back(std::move(interaction));
      // Evidence entries are objects here, whereas _match_plan reads the evidence of its
      // adjustments as strings, so these items do not fit that loop unchanged.
      shape_adjustments.push_back(Json{
          {"text", row["direction"]},
          {"mechanism", row["direction"]},
          {"label", jget(row, "cause_id")},
          {"statistic", "Configured shape interaction; review only."},
          {"evidence", Json::array({Json{{"source", "our saved tactic slots"}, {"value", saved}, {"status", s.our_shape["status"]}},
                                    Json{{"source", "opponent match blocks"}, {"value", their_mode},
                                         {"status", s.opponent_shape["status"]}}})},
          {"our_evidence_ids", Json::array({"our_shape:" + saved.get<std::string>()})},
          {"status", "analytical_hypothesis"}});
    }
  }
  std::set<std::string> own;
  if (saved.is_string()) own.insert("our_shape:" + saved.get<std::string>());
  // Each shape adjustment cites the very id placed in own, so at this point the guard effectively
  // enforces the cap. Its rejections are appended after those from the row loop.
  GuardResult guard = plan_evidence_guard(shape_adjustments, own, max_adjustments);
  s.adjustments = std::move(guard.kept);
  for (Json& r : guard.rejected) s.rejected.push_back(std::move(r));
  return s;
}

// Returns the formation settings first and the position bits second. The settings are checked
// before position_config is used, since that member gives the second file's path relative to the
// project root.
std::pair<Json, Json> load_formation_config() {
  const fs::path root = paths::project_root();
  const fs::path file = root / "config" / "opposition_formation.json";
  Json config = load_json_file(file);
  using K = ConfigKind;
  require_config_members(config, file,
                         {{"position_config", K::Text}, {"starter_count", K::Number},
                          {"maximum_uncertain_slots", K::Number}, {"mode_minimum_matches", K::Number},
                          {"mode_share", K::Number}, {"target_forward", K::Object}});
  Json bits = load_json_file(root / text_of(config["position_config"]));
  return {std::move(config), std::move(bits)};
}

}  // namespace fmk::opposition
