/*
 * Builds the player development record from archived snapshots, a rules file and the squad report,
 * and renders it as Markdown. build_development reads the snapshots latest first, takes its mode
 * from their number and span, compares the last two for minutes and growth, then runs the advice
 * rules player by player. Rendering works from that record, the roster and the succession's
 * contract actions, which can outrank the advice. Unknown evidence travels as null with a status
 * beside it, while a player without a season row at his own club counts as 0 minutes. Visibility
 * decides which abilities and attributes enter the record.
 */
#include "fm_kestry/squad/development.hpp"

#include <algorithm>

#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "fm_kestry/adapters/fm27_positions.hpp"
#include "fm_kestry/common/code_words.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/dates.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/knowledge/core.hpp"
#include "fm_kestry/realism.hpp"
#include "fm_kestry/squad/development_internal.hpp"
#include "fm_kestry/squad/engine.hpp"
#include "fm_kestry/squad/snapshots.hpp"

namespace fmk::squad {

namespace dev {

// The stripped text must be a finite number from end to end: 7.5 is read, while 7.5m leaves a
// character over and gives no value. Empty text, inf and nan give none either. from_chars takes no
// leading plus sign and does not depend on the locale.
std::optional<double> num_text(std::string_view s) {
  const std::string t = strip(s);
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Takes numbers and numeric text alike, because CSV cells arrive as text and JSON inputs as
// numbers. Null, booleans, arrays and objects give no value, so callers can pass the result of a
// failed look-up straight in.
std::optional<double> num_json(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) return num_text(v.get<std::string>());
  return std::nullopt;
}

// Null when the wage is not a number or there is no factor, so an unconverted amount is never
// passed on as euros.
Json euro_wage(const Json& wage) {
  const auto w = num_json(wage);
  const auto factor = knowledge::import_euro_factor();
  return w && factor ? Json(*w * *factor) : Json();
}

Json num_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// The file test comes first, so a missing rules file has its own error and is told apart from one
// that is there but does not load.
Rules::Rules(const fs::path& path) : path_(path) {
  if (!fs::is_regular_file(path)) throw FileNotFoundError("Development rules file not found: " + path.string());
  cfg_ = load_json_file(path);
}

// Follows the dotted name one object at a time: advice.loan.age_max goes through advice and loan
// to age_max. The pointer leads into cfg_, so it is good only while this Rules object lives, and a
// key that itself contains a dot cannot be reached.
const Json* Rules::find(std::string_view dotted) const {
  const Json* cur = &cfg_;
  for (const std::string& part : split(dotted, ".")) {
    cur = jfind(*cur, part);
    if (!cur) return nullptr;
  }
  return cur;
}

// For rules a step cannot do without: a missing key and a value that is not a number both throw.
// Callers ask only when they reach the step, often behind other conditions, so a gap in the rules
// file shows only with data that needs it.
double Rules::need(std::string_view dotted) const {
  const Json* v = find(dotted);
  if (v)
    if (auto d = num_json(unwrap_value(*v))) return *d;
  throw ValueError("development_rules.json " + std::string(dotted) + " is required");
}

// The lenient counterpart of need: it reads a bare number or an object with a value key, and gives
// no value for the rest. The caller must then decide what a missing rule means.
std::optional<double> Rules::wrapped(std::string_view dotted) const {
  const Json* v = find(dotted);
  if (!v) return std::nullopt;
  if (v->is_object()) {
    const Json* inner = jfind(*v, "value");
    return inner ? num_json(*inner) : std::nullopt;
  }
  return num_json(*v);
}

std::string position_group(const std::string& code) {
  // A side-coded position ("AMCR", "DCL") ages as the position it is a side of.
  const std::string position = adapters::normalize_position_code(std::string_view(code));
  if (position == "GK") return "GK";
  if (position == "DC") return "DC";
  if (position == "DL" || position == "DR" || position == "WBL" || position == "WBR") return "DL_DR_WB";
  if (position == "DM" || position == "MC") return "DM_MC";
  if (position == "AM" || position == "ML" || position == "MR" || position == "AMC" || position == "AML" ||
      position == "AMR")
    return "AM_ML_MR";
  // The fallback: a code that matched none of the tests above is counted with ST.
  return "ST";
}

// Projects, for each position group in the best eleven, how many natural players there will be
// once the lent-out ones return, and compares that with the group's capacity. Here players serves
// only to look up contract ends. The succession switch changes the wording of the rows, and the
// evidence list is added only without it; the counts are the same either way.
Json loan_congestion(const Json& squad_report, double capacity_per_slot, bool succession, const Json& players) {
  // Contract ends and loan ends are cut to their first ten characters, so ISO dates compare in
  // time order as plain text.
  std::map<std::string, std::string> contract_ends;
  if (players.is_array())
    for (const Json& p : players)
      if (const auto id = id_text(jget(p, "player_id")); id && jget(p, "contract_end").is_string())
        contract_ends[*id] = jget(p, "contract_end").get<std::string>().substr(0, 10);
  // A player can be an option for several slots of one group, so players are counted through sets
  // of IDs. back_ids also keeps the back list to one entry for each returning player.
  struct Group {
    int slots = 0;
    Json slot_list = Json::array();
    Json back = Json::array();
    std::set<std::string> back_ids, natural_ids;
  };
  // The map sorts groups by name; this list keeps the order in which the best eleven first names
  // them, and the rows follow it.
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  const Json& best = jget(squad_report, "best_xi");
  if (best.is_array()) {
    for (const Json& slot : best) {
      const std::string position = jstr_or(slot, "position", "");
      const std::string g = position_group(position);
      if (!groups.count(g)) order.push_back(g);
      Group& grp = groups[g];
      grp.slots += 1;
      grp.slot_list.push_back(jget(slot, "position"));
      const Json& options = jget(slot, "options");
      if (!options.is_array()) continue;
      for (const Json& o : options) {
        // Without an ID the name identifies the option. Options with neither share the word
        // unknown and so count as one player.
        const std::string pid = id_text(jget(o, "player_id")).value_or(jstr_or(o, "name", "unknown"));
        if (jbool_or(o, "loaned_out", false)) {
          // A lent-out player comes back to the places he plays: a centre-back listed among the
          // goalkeeper's options is no goalkeeper returning.
          const std::string suits = jstr_or(o, "position_suitability", "");
          if (suits != "natural" && suits != "accomplished") continue;
          // His contract ends on his loan's last day or before (the report cuts the loan there): he is
          // not ours to come back.
          if (const auto c = contract_ends.find(pid); c != contract_ends.end() && jget(o, "loan_end").is_string() &&
                                                     c->second <= jget(o, "loan_end").get<std::string>().substr(0, 10))
            continue;
          // insert reports false for an ID already there: a centre-back listed under both DC slots
          // comes back once.
          if (!grp.back_ids.insert(pid).second) continue;
          const Json& end = jget(o, "loan_end");
          const bool known = !end.is_null();
          grp.back.push_back(Json{{"player_id", jget(o, "player_id")},
                                  {"name", jget(o, "name")},
                                  {"label", "PROJECTION"},
                                  {"return_date", end},
                                  {"return_date_status", known ? jstr_or(o, "loan_end_status", "unavailable") : "unavailable"},
                                  {"assumed_return", known ? Json() : Json("season end")},
                                  {"evidence_class", known ? "save" : "ESTIMATE"},
                                  {"status", jstr_or(o, "position_suitability", "proxy")}});
        } else if (jstr_or(o, "position_suitability", "") == "natural") {
          grp.natural_ids.insert(pid);
        }
      }
    }
  }
  Json rows = Json::array();
  for (const std::string& g : order) {
    const Group& grp = groups[g];
    // Capacity grows with the slots: at 2 per slot, two DC slots hold 4. With 3 natural players
    // and 2 coming back the projection is 5, which is over; exactly 4 is not.
    const double capacity = capacity_per_slot * grp.slots;
    const int64_t projected = static_cast<int64_t>(grp.back.size() + grp.natural_ids.size());
    // Crowding by loan returns needs a return: a group nobody comes back to is not flagged for it.
    const bool congested = !grp.back.empty() && projected > capacity;
    // What the row says of the dates is what the save gave: estimated only where an end date is missing.
    size_t unknown = 0;
    // is_null adds 0 or 1, so this counts the returning players without an end date.
    for (const Json& b : grp.back) unknown += jget(b, "return_date").is_null();
    const bool estimated = unknown > 0;
    std::vector<std::string> returns;
    for (const Json& b : grp.back)
      returns.push_back(jstr_or(b, "name", "unnamed") + " (" + jstr_or(b, "return_date", "").substr(0, 10) + ")");
    // Four cases. The empty text at the end stands for returns of which none has a date; the two
    // wordings below each put their own sentence in its place.
    const std::string dates = grp.back.empty() ? "No player of this group is out on loan."
                              : !estimated     ? "Back from loan: " + join(returns, ", ") + "."
                              : unknown < grp.back.size()
                                  ? "Loan end dates are unavailable for " + std::to_string(unknown) + " of " +
                                        std::to_string(grp.back.size()) + " players; each of them is assumed to return at season end."
                                  : std::string();
    const Json confidence = estimated ? Json{{"level", "LOW"}, {"reason", "Loan return date is estimated."}}
                                      : Json{{"level", "MEDIUM"}, {"reason", "Loan end dates come from the save."}};
    Json row{{"label", "PROJECTION"},
             {"position_group", g},
             {"slots", grp.slot_list},
             {"loaned_out_expected_back", grp.back},
             {"current_natural_count", grp.natural_ids.size()},
             {"projected_count", projected},
             {"threshold", Json{{"value", capacity}, {"evidence_class", "MODELLED"}, {"source", "ORREL_SPEC"}, {"source_rank", 1}}},
             {"congested", congested}};
    if (succession) {
      row["what"] = congested ? "Loan returns and current natural players exceed the configured group capacity."
                              : "No congestion flag at the configured group capacity.";
      row["why"] = dates.empty() ? "Loan end dates are unavailable; each row assumes return at season end." : dates;
      row["confidence"] = confidence;
      row["risk"] = "Potential competition for minutes.";
      row["next_step"] = "Confirm loan end dates and pathway choices.";
    } else {
      row["what"] = congested ? "Loan return congestion" : "No configured congestion threshold exceeded";
      row["why"] = dates.empty() ? "Loan end dates are not exported; each listed player is assumed to return at season end." : dates;
      row["evidence"] = Json::array({"current natural options", "loaned-out options",
                                     estimated ? "ESTIMATE season-end return" : "save loan end dates"});
      row["confidence"] = estimated ? Json{{"level", "LOW"}, {"reason", "Loan return dates are estimates."}} : confidence;
      row["risk"] = "Potential competition for minutes.";
      row["next_step"] = "Confirm loan end dates and review next-season pathways.";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dev

namespace {

using dev::num_json;
using dev::num_or_null;
using dev::num_text;

const std::vector<std::string> kEvidence{"minutes", "development", "role opportunity", "squad pathway", "competition level", "contract"};

// A JSON cell of `file`; a damaged one reads as absent and is named on the console.
Json parse_cell(const Json& cell, const fs::path& file, const std::string& row, const char* column) {
  // In player_view an empty cell has already become null, so it stops here and is not handed to
  // the JSON parser as damaged text.
  if (!cell.is_string()) return Json();
  return parse_json_cell(cell.get_ref<const std::string&>(), file.string(), row + ", column " + column);
}

// Empty text counts as absent, so fallbacks such as full_name to name, or team_club_uid to the
// team's owner, need to test only for null.
Json text_or_null(const Json& cell) {
  if (cell.is_string() && !cell.get<std::string>().empty()) return cell;
  return Json();
}

// Callers pass the word unavailable as the fallback, the same key under which read_season_rows
// files rows without a club. A player with no known club therefore still finds those rows.
std::string key_of(const Json& cell, const std::string& fallback) {
  if (cell.is_string() && !cell.get<std::string>().empty()) return cell.get<std::string>();
  return fallback;
}

// Holds the realism answers for one report. allowed is asked for each attribute of each player, so
// it remembers the answer by name; that is why it is not const and is passed by reference.
struct Visibility {
  bool analytical = false, ca = false, pa = false;
  std::unordered_map<std::string, bool> attr;
  bool allowed(const std::string& name) {
    auto it = attr.find(name);
    if (it != attr.end()) return it->second;
    return attr[name] = realism::allowed(name);
  }
};

// A season row's kind, lower-cased; the reader may write the enum's full name ("SeasonStatKind.OVERALL"),
// which names the same kind as "overall".
std::string kind_of(const std::string& kind) {
  const size_t dot = kind.rfind('.');
  return to_lower(dot == std::string::npos ? kind : kind.substr(dot + 1));
}

// One snapshot's evidence. The outer key of the maps is a player ID; the inner key is a club ID,
// or a team ID in shares. The season maps can hold players who are not in players, because
// read_snapshot also reads minutes for players that only the later snapshot keeps.
struct Snapshot {
  std::string date;
  std::vector<std::string> order;                 // kept players with an id, file order
  std::unordered_map<std::string, Json> players;  // player view
  std::unordered_map<std::string, std::map<std::string, double>> minutes, appearances;
  std::unordered_map<std::string, std::map<std::string, std::pair<double, double>>> ratings;  // mean, minutes
  std::unordered_map<std::string, std::map<std::string, double>> shares;  // player -> team -> share
};

// Turns one players.csv row into the record the report works on. Hidden CA, PA and attributes are
// left out here, at the source, so later steps cannot show or use them. A null CA or PA can mean
// hidden as well as missing; the source and status fields then say unavailable in both cases.
Json player_view(const CompactTable& t, size_t r, const std::unordered_map<std::string, std::string>& team_club,
                 Visibility& vis, const fs::path& file) {
  auto cell = [&](const char* c) { return text_or_null(t.at(r, c).to_json()); };
  const std::string row = "player " + value_text(t.at(r, "uid").to_json());
  auto json_cell = [&](const char* c) { return parse_cell(cell(c), file, row, c); };
  Json ability = json_cell("ability");
  Json contract = json_cell("contract");
  Json attributes_raw = json_cell("attributes");
  std::optional<double> ca, pa;
  bool midpoint = false, range_unusable = false;
  if (vis.ca) ca = num_json(jget(ability, "current"));
  if (vis.pa) {
    pa = num_json(jget(ability, "potential"));
    // A player may have a range in place of one potential. Its midpoint is used: 130 and 150 give
    // 140, and pa_basis and pa_source then call it derived. A range that is not two numbers leaves
    // pa empty.
    if (!pa) {
      Json range = jget(ability, "potential_range");
      if (range.is_null()) range = jget(ability, "potential_range_values");
      if (range.is_array() && range.size() == 2 && num_json(range[0]) && num_json(range[1])) {
        pa = (*num_json(range[0]) + *num_json(range[1])) / 2;
        midpoint = true;
      } else {
        range_unusable = true;
      }
    }
  }
  std::optional<double> headroom;
  // Headroom needs both numbers, so hiding either one hides it as well: CA 120 and PA 140 give 20,
  // CA alone gives none.
  if (ca && pa) headroom = *pa - *ca;
  Json attributes = Json::object();
  if (attributes_raw.is_object())
    for (auto it = attributes_raw.begin(); it != attributes_raw.end(); ++it)
      if (vis.allowed(it.key())) attributes[it.key()] = it.value();
  Json naturals = json_cell("natural_positions");
  Json accomplished = json_cell("accomplished_positions");
  Json personality = realism::allowed("personality") ? json_cell("personality") : Json();
  Json name = cell("full_name");
  if (name.is_null()) name = cell("name");
  // The club he plays for, by falling back: the row's own team club, then the club that clubs.csv
  // gives for his team, then club_uid. For a player on loan, build_development takes this value as
  // the loan club.
  Json team_club_uid = cell("team_club_uid");
  if (team_club_uid.is_null()) {
    const Json tid = cell("team_id");
    if (tid.is_string())
      if (auto it = team_club.find(tid.get<std::string>()); it != team_club.end()) team_club_uid = it->second;
  }
  if (team_club_uid.is_null()) team_club_uid = cell("club_uid");
  Json team_club_name = cell("team_club_name");
  if (team_club_name.is_null()) team_club_name = cell("club_name");
  const Json on_loan_cell = cell("on_loan");
  // Only the text true, in any case of letters, counts as on loan; an empty cell is a no.
  const bool on_loan = on_loan_cell.is_string() && to_lower(on_loan_cell.get<std::string>()) == "true";
  const Json age_cell = cell("age");
  Json v{{"player_id", cell("uid")},
         {"name", name},
         {"birth_date", cell("birth_date")},
         {"age", num_or_null(age_cell.is_string() ? num_text(age_cell.get<std::string>()) : std::nullopt)},
         {"ca", num_or_null(ca)},
         {"pa", num_or_null(pa)},
         {"headroom", num_or_null(headroom)},
         {"headroom_source", headroom ? "derived" : "unavailable"},
         {"pa_basis", midpoint ? "derived midpoint of negative PA range" : (range_unusable || !pa ? "unavailable" : "save")},
         {"uses_hidden", vis.analytical},
         {"ca_uses_hidden", vis.analytical},
         {"pa_uses_hidden", vis.analytical},
         {"ca_source", ca ? "save" : "unavailable"},
         {"pa_source", midpoint ? "derived" : (pa ? "save" : "unavailable")},
         {"age_source", age_cell.is_null() ? "unavailable" : "save"},
         {"attributes", attributes},
         {"attributes_source", attributes.empty() ? "unavailable" : "save"},
         {"ca_status", ca ? "save_consistent" : "unavailable"},
         {"pa_status", pa ? "save_consistent" : "unavailable"},
         {"attributes_uses_hidden", false},
         {"natural_positions", naturals.is_array() ? naturals : Json::array()},
         {"accomplished_positions", accomplished.is_array() ? accomplished : Json::array()},
         {"personality", personality.is_object() ? personality : Json()},
         {"team_slot", cell("team_slot")},
         {"club_uid", cell("club_uid")},
         {"team_id", cell("team_id")},
         {"team_club_uid", team_club_uid},
         {"team_club_name", team_club_name},
         {"on_loan", on_loan},
         {"loan_parent_club_uid", cell("loan_parent_club_uid")},
         {"loan_parent_club_name", cell("loan_parent_club_name")},
         {"contract_end", jget(contract, "end")},
         {"loan_end", jget(contract, "loan_end")},
         {"wage", dev::euro_wage(jget(contract, "wage"))},
         {"field_status", Json{{"ca", "save_consistent"}, {"pa", "save_consistent"}}}};
  return v;
}

}  // namespace

namespace dev {

// One field of a CSV record by position (quotes removed for a plain quoted value); empty when absent.
std::string_view field_at(std::string_view rec, int index) {
  // Passes over index fields one at a time. A quoted field is skipped to its closing quote, with a
  // doubled quote taken as content, so that commas inside it do not count: in the record "a,b",7
  // the field at index 1 is 7.
  size_t i = 0;
  for (int f = 0; f < index; ++f) {
    if (i < rec.size() && rec[i] == '"') {
      for (++i; i < rec.size(); ++i)
        if (rec[i] == '"') {
          if (i + 1 < rec.size() && rec[i + 1] == '"') ++i;
          else break;
        }
    }
    const size_t comma = rec.find(',', i);
    if (comma == std::string_view::npos) return {};
    i = comma + 1;
  }
  // The wanted field ends at the next comma even inside quotes, so this serves plain values such
  // as the IDs the filters compare. The result is a view into rec and must not outlive it.
  std::string_view v = rec.substr(i, std::min(rec.find(',', i), rec.size()) - i);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Reads an archive file keeping only the records `keep` accepts before any cell is parsed: a large
// world's players.csv holds every player of the world, and development needs the managed club's.
// `keep` sees the record's text and the position of each named column (-1 when absent).
CompactTable read_selected(const fs::path& path, const std::vector<std::string>& columns,
                           const std::function<bool(std::string_view record, const std::map<std::string, int>& at)>& keep) {
  std::map<std::string, int> at;
  std::string text;  // the header's record, then each kept one
  bool have_header = false;
  auto take = [&](std::string_view rec) {
    // Records are split at the line feed, so a file with Windows line ends leaves a carriage
    // return here; it would otherwise stick to the last cell or the last column name.
    if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
    // The first record is the header. It goes through the CSV parser to settle the column
    // positions before the first data record is tested, because keep works on raw text and knows a
    // column only by its position.
    if (!have_header) {
      have_header = true;
      const CompactTable head = parse_csv(std::string(rec) + "\n", CsvCells::TextAlways);
      for (const std::string& c : columns) at[c] = head.column_index(c);
      text.assign(rec).push_back('\n');
    } else if (!rec.empty() && keep(rec, at)) {
      text.append(rec).push_back('\n');
    }
  };
  // The file is read a block at a time (an archived players.csv of a whole world unpacks to hundreds
  // of MB): `pending` holds the record under way. Records end at a line feed outside quotes; quotes are
  // counted line by line.
  std::string pending;
  size_t scanned = 0, quotes = 0;  // how far the record under way was looked through, its quotes so far
  bool at_start = true;
  auto records_of = [&](bool last) {
    if (at_start) {
      // The byte-order mark is three bytes long, so a shorter first block waits for more unless
      // the file has ended. Left in place, the mark would become part of the first column's name
      // and that column would not be found.
      if (pending.size() < 3 && !last) return;
      if (std::string_view(pending).substr(0, 3) == "\xEF\xBB\xBF") pending.erase(0, 3);
      at_start = false;
    }
    size_t start = 0;
    for (;;) {
      const char* from = pending.data() + scanned;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', pending.size() - scanned));
      const size_t stop = nl ? static_cast<size_t>(nl - pending.data()) : pending.size();
      // Only the stretch not yet looked at is counted. An odd total means that the line feed lies
      // inside a quoted cell, so the record goes on; a doubled quote adds two and changes nothing.
      // A cell broken over two lines brings the count to 1 at the first line feed and to 2 at the
      // second, where the record ends.
      quotes += static_cast<size_t>(std::count(from, static_cast<const char*>(pending.data()) + stop, '"'));
      scanned = stop;
      if (!nl) break;
      ++scanned;
      if (quotes % 2 != 0) continue;
      take(std::string_view(pending).substr(start, stop - start));
      start = scanned;
      quotes = 0;
    }
    if (last) {
      // A file need not end in a line feed; what is left over is then its last record.
      if (start < pending.size()) take(std::string_view(pending).substr(start));
      return;
    }
    // Finished records are dropped and the one under way moves to the front. scanned moves back by
    // the same amount, so the next block carries on where the search stopped and quotes still fits
    // the part already seen.
    pending.erase(0, start);
    scanned -= start;
  };
  read_archived_blocks(path, [&](std::string_view block) {
    pending.append(block);
    records_of(false);
  });
  records_of(true);
  // A file without even a header gives a table made from the asked columns alone, so callers can
  // go on and find no rows.
  if (!have_header) return CompactTable(columns);
  return parse_csv_columns(text, CsvCells::TextAlways,
                           [&](std::string_view f) { return std::find(columns.begin(), columns.end(), f) != columns.end(); }, {});
}

}  // namespace dev

namespace {

using dev::field_at;
using dev::read_selected;

// The column must be in the list given to read_selected, since at() throws for an unknown name. A
// column that the file itself lacks has position -1 and matches no record.
bool field_is(std::string_view rec, const std::map<std::string, int>& at, const char* column, const std::string& value) {
  const int i = at.at(column);
  return i >= 0 && field_at(rec, i) == value;
}

// The list both fixes the positions the filter can ask for and limits what is parsed. A column
// newly used in player_view or in read_snapshot's filter must be added here too.
const std::vector<std::string> kPlayerColumns{
    "uid", "full_name", "name", "birth_date", "age", "club_uid", "club_name", "team_id", "team_slot", "team_club_uid",
    "team_club_name", "on_loan", "loan_parent_club_uid", "loan_parent_club_name", "ability", "contract", "attributes",
    "natural_positions", "accomplished_positions", "personality"};
const std::vector<std::string> kSeasonColumns{"player_uid", "club_uid", "team_id", "competition_id", "kind", "minutes",
                                              "average_rating", "appearances", "starts", "substitute_appearances"};

void read_season_rows(Snapshot& s, const CompactTable& season, const std::function<bool(const std::string&)>& wanted,
                      const fs::path& folder, const std::optional<fs::path>& slice);

// `also`: players of a later snapshot whose season rows are read here too when this snapshot does not
// keep them (one who played for another club then has his minutes for us, if any, on the club's rows).
Snapshot read_snapshot(const fs::path& folder, const std::string& date, const std::optional<std::string>& club,
                       const std::optional<std::string>& team, Visibility& vis,
                       const std::unordered_map<std::string, Json>* also = nullptr) {
  Snapshot s;
  s.date = date;
  // The club's slice holds every row kept below; the whole tables are read only without one.
  const std::optional<fs::path> slice = club ? club_slice(folder, *club, team) : std::nullopt;
  std::unordered_map<std::string, std::string> team_club;
  // clubs.csv may be missing: team_club then stays empty and player_view falls back to club_uid.
  // The two files asked for below are required, and a missing one throws.
  if (const auto clubs_file = archived_file(folder, "clubs.csv", slice)) {
    const CompactTable clubs = read_archived_columns(*clubs_file, {"uid", "teams"});
    for (size_t r = 0; r < clubs.size(); ++r) {
      const Json teams =
          parse_cell(clubs.at(r, "teams").to_json(), *clubs_file, "club " + value_text(clubs.at(r, "uid").to_json()), "teams");
      if (!teams.is_array()) continue;
      const Json uid = clubs.at(r, "uid").to_json();
      for (const Json& t : teams) {
        auto tid = id_text(jget(t, "team_id"));
        if (!tid) continue;
        // A team names its owner itself or, failing that, belongs to the club on whose row it is
        // listed.
        auto owner = id_text(jget(t, "club_uid"));
        if (!owner && uid.is_string() && !uid.get<std::string>().empty()) owner = uid.get<std::string>();
        if (owner) team_club[*tid] = *owner;
      }
    }
  }
  std::map<std::string, fs::path> found;
  for (const char* f : {"players.csv", "player_season_stats.csv"}) {
    const auto file = archived_file(folder, f, slice);
    if (!file) throw FileNotFoundError("Snapshot file missing: " + (folder / f).string());
    found[f] = *file;
  }
  const CompactTable players = read_selected(found["players.csv"], kPlayerColumns, [&](std::string_view rec, const auto& at) {
    // Without a club and a team the whole table is kept. Otherwise a record stays when the player
    // is at the club, is lent out by it or is in the managed team. This works on raw text and only
    // spares the parsing of other players' cells.
    if (!club && !team) return true;
    if (club && (field_is(rec, at, "club_uid", *club) || field_is(rec, at, "loan_parent_club_uid", *club))) return true;
    return team && field_is(rec, at, "team_id", *team);
  });
  auto text_at = [](const CompactTable& t, size_t r, const char* c) -> std::string {
    const CellView v = t.at(r, c);
    return v.type() == CellType::Text ? std::string(v.text()) : std::string();
  };
  for (size_t r = 0; r < players.size(); ++r) {
    // The same choice is made again on the parsed cells, so the parsed value has the last word on
    // who enters the snapshot.
    bool keep = !club && !team;
    if (club && (text_at(players, r, "club_uid") == *club || text_at(players, r, "loan_parent_club_uid") == *club))
      keep = true;
    if (team && text_at(players, r, "team_id") == *team) keep = true;
    if (!keep) continue;
    const std::string uid = text_at(players, r, "uid");
    if (uid.empty()) continue;
    // A repeated ID replaces the earlier view but is not listed twice, so each player is gone
    // through once.
    if (!s.players.count(uid)) s.order.push_back(uid);
    s.players[uid] = player_view(players, r, team_club, vis, found["players.csv"]);
  }

  // Players of the later snapshot who are not kept here. Their season rows are read but no player
  // view is made, so the report can compare their minutes while still treating them as new.
  std::set<std::string> missing;
  if (also)
    for (const auto& [uid, p] : *also)
      if (!s.players.count(uid)) missing.insert(uid);
  const auto wanted = [&](const std::string& pid) { return s.players.count(pid) > 0 || missing.count(pid) > 0; };
  const CompactTable season = read_selected(found["player_season_stats.csv"], kSeasonColumns, [&](std::string_view rec, const auto& at) {
    const int i = at.at("player_uid");
    return i >= 0 && wanted(std::string(field_at(rec, i)));
  });
  read_season_rows(s, season, wanted, folder, slice);
  return s;
}

// Season rows of `wanted` players into the snapshot; a (player, club) pair with an overall row keeps only
// those rows.
void read_season_rows(Snapshot& s, const CompactTable& season, const std::function<bool(const std::string&)>& wanted,
                      const fs::path& folder, const std::optional<fs::path>& slice) {
  auto text_at = [](const CompactTable& t, size_t r, const char* c) -> std::string {
    const CellView v = t.at(r, c);
    return v.type() == CellType::Text ? std::string(v.text()) : std::string();
  };
  struct Row {
    size_t r;
    std::string player, club;
    bool overall;
  };
  std::vector<Row> rows;
  // Filled over all rows before the first figure is added, because an overall row may come after
  // the competition rows it sums up. With 900 league minutes, 200 cup minutes and an overall row
  // of 1100, adding all of them would give 2200; the overall row alone gives 1100.
  std::set<std::pair<std::string, std::string>> with_overall;
  for (size_t r = 0; r < season.size(); ++r) {
    const std::string pid = text_at(season, r, "player_uid");
    if (!wanted(pid)) continue;
    std::string c = text_at(season, r, "club_uid");
    if (c.empty()) c = "unavailable";
    const bool overall = kind_of(text_at(season, r, "kind")) == "overall";
    if (overall) with_overall.insert({pid, c});
    rows.push_back({r, pid, c, overall});
  }
  // Match counts only for the teams the kept players' league rows name.
  std::set<std::string> teams;
  for (const Row& row : rows)
    if (kind_of(text_at(season, row.r, "kind")) == "league") teams.insert(text_at(season, row.r, "team_id"));
  std::map<std::pair<std::string, std::string>, int64_t> league_matches;
  const auto team_seasons = teams.empty() ? std::nullopt : archived_file(folder, "team_season_stats.csv", slice);
  if (team_seasons) {
    const CompactTable ts = read_selected(*team_seasons, {"team_id", "competition_id", "matches_played"},
                                          [&](std::string_view rec, const auto& at) {
                                            const int i = at.at("team_id");
                                            return i >= 0 && teams.count(std::string(field_at(rec, i))) > 0;
                                          });
    for (size_t r = 0; r < ts.size(); ++r) {
      auto m = num_text(text_at(ts, r, "matches_played"));
      const std::string t = text_at(ts, r, "team_id"), c = text_at(ts, r, "competition_id");
      if (m && !t.empty() && !c.empty()) league_matches[{t, c}] = static_cast<int64_t>(*m);
    }
  }
  std::map<std::string, std::map<std::string, std::pair<double, double>>> rating_acc;
  std::map<std::tuple<std::string, std::string, std::string>, double> league_apps;
  for (const Row& row : rows) {
    if (with_overall.count({row.player, row.club}) && !row.overall) continue;
    const auto minutes = num_text(text_at(season, row.r, "minutes"));
    if (minutes) s.minutes[row.player][row.club] += *minutes;
    const auto rating = num_text(text_at(season, row.r, "average_rating"));
    // Means are weighted by minutes: 7.0 over 900 minutes and 6.0 over 300 give 8100 / 1200 =
    // 6.75. Rows without minutes are passed over, which also keeps the divisor below above 0.
    if (rating && minutes && *minutes > 0) {
      auto& acc = rating_acc[row.player][row.club];
      acc.first += *rating * *minutes;
      acc.second += *minutes;
    }
    const auto apps = num_text(text_at(season, row.r, "appearances"));
    const auto starts = num_text(text_at(season, row.r, "starts"));
    const auto subs = num_text(text_at(season, row.r, "substitute_appearances"));
    // The total is preferred. Starts and substitute appearances replace it only when both are
    // known, since one alone would count too few.
    if (apps) s.appearances[row.player][row.club] += *apps;
    else if (starts && subs) s.appearances[row.player][row.club] += *starts + *subs;
    if (kind_of(text_at(season, row.r, "kind")) == "league" && starts && subs) {
      const std::string t = text_at(season, row.r, "team_id"), c = text_at(season, row.r, "competition_id");
      if (!t.empty() && !c.empty()) league_apps[{row.player, t, c}] += *starts + *subs;
    }
  }
  for (auto& [pid, clubs] : rating_acc)
    for (auto& [c, acc] : clubs) s.ratings[pid][c] = {acc.first / acc.second, acc.second};
  std::map<std::pair<std::string, std::string>, std::pair<double, double>> share_acc;
  for (const auto& [key, apps] : league_apps) {
    const auto& [pid, t, c] = key;
    auto it = league_matches.find({t, c});
    // A competition without a match count is left out on both sides, so its appearances cannot
    // inflate the share. 10 appearances in 20 matches and 5 in 10 give 15 / 30 = 0.5 for the team.
    if (it == league_matches.end() || it->second <= 0) continue;
    auto& acc = share_acc[{pid, t}];
    acc.first += apps;
    acc.second += static_cast<double>(it->second);
  }
  for (const auto& [key, acc] : share_acc) s.shares[key.first][key.second] = acc.first / acc.second;
}

// Reads any of the snapshot's nested maps; from the ratings, which hold pairs, it returns the mean
// only. For shares the third argument must be a team ID. No entry gives no value, which callers
// must keep apart from a stored 0.
template <class M>
std::optional<double> lookup(const M& m, const std::string& pid, const std::string& club) {
  auto it = m.find(pid);
  if (it == m.end()) return std::nullopt;
  auto jt = it->second.find(club);
  if (jt == it->second.end()) return std::nullopt;
  if constexpr (std::is_same_v<std::decay_t<decltype(jt->second)>, double>) {
    return jt->second;
  } else {
    return jt->second.first;
  }
}

// The evidence list is the same fixed one for each explanation; the caller supplies only the
// wording and the confidence.
Json explanation(const std::string& what, const std::string& why, const Json& confidence, const std::string& risk,
                 const std::string& next_step) {
  return Json{{"what", what}, {"why", why}, {"evidence", kEvidence}, {"confidence", confidence}, {"risk", risk}, {"next_step", next_step}};
}

// A null status leaves the key out, so its presence marks a flag that could not be evaluated. When
// rendering, a flag's verdict is shown if it has one, else its why, else its status.
Json flag_record(const std::string& flag, const char* status, const char* what, const char* why,
                 std::vector<std::string> evidence, const char* level, const char* reason, const char* risk,
                 const char* next) {
  Json f{{"flag", flag}};
  if (status) f["status"] = status;
  f["what"] = what;
  f["why"] = why;
  f["evidence"] = evidence;
  f["confidence"] = Json{{"level", level}, {"reason", reason}};
  f["risk"] = risk;
  f["next_step"] = next;
  return f;
}

// Text that looks like a number is not shown as one here: a value that is not a JSON number reads
// as unavailable. plain_text below makes no such test.
std::string decimal_text(const Json& v) {
  if (!v.is_number()) return "unavailable";
  return readable::value(v);
}

// 5 prints as 5, 2.5 as 2.5.
std::string short_number(double v) {
  std::string s = float_repr(v);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string plain_text(const Json& v) { return readable::value(v); }

}  // namespace

// Without a manifest there are no snapshots: the mode is projection and the player lists stay
// empty, but the loan congestion is still worked out from the squad report. It throws on a missing
// rules file, a snapshot date that is not ISO, a missing players or season file, and a required
// rule that is reached and not there.
Json build_development(const std::optional<fs::path>& manifest_path, const fs::path& rules_path,
                       const Json& managed_club_uid, const Json& managed_team_id, const Json& squad_report) {
  const dev::Rules rules(rules_path);
  Visibility vis;
  const std::string mode_name = realism::mode();
  // The analytical mode and the two permissions are separate. The mode chooses how growth is
  // measured and which advice rules can fire; the permissions decide whether CA and PA are read at
  // all.
  vis.analytical = mode_name == realism::ANALYTICAL;
  vis.ca = realism::allowed("ca");
  vis.pa = realism::allowed("potential");
  const bool analytical = vis.analytical;
  const std::string variant = analytical ? "analytical-ca-pa" : "visible-only";

  Json manifest = Json::object();
  std::vector<Snapshot> snaps;
  const std::optional<std::string> club = id_text(managed_club_uid);
  const std::optional<std::string> team = id_text(managed_team_id);
  if (manifest_path) {
    manifest = load_json_file(*manifest_path);
    const Json& entries = jget(manifest, "snapshots");
    std::vector<std::string> dates;
    if (entries.is_array())
      for (const Json& e : entries) {
        // The date also names the snapshot's folder, so it is checked before a path is made from
        // it. Only the first ten characters count, which drops a time of day that follows.
        const std::string date = jstr_or(e, "ingame_date", "").substr(0, 10);
        if (!parse_iso_date(date) || date.size() != 10)
          throw ValueError("Snapshot date is not an ISO date: " + py_repr(jstr_or(e, "ingame_date", "")));
        dates.push_back(date);
      }
    // The latest first: the one before it is paired with his players, signed since or not.
    snaps.resize(dates.size());
    // resize has already made all the elements, so the address of the last one's players stays
    // good while the others are filled. With three dates, index 2 is read first, index 1 gets its
    // players as the extra ones, and index 0 gets none.
    for (size_t i = dates.size(); i-- > 0;)
      snaps[i] = read_snapshot(manifest_path->parent_path() / dates[i], dates[i], club, team, vis,
                               i + 2 == dates.size() ? &snaps.back().players : nullptr);
  }

  // Mode and span.
  int64_t span = 0;
  // The manifest's order is taken as oldest to latest: the span runs from its first entry to its
  // last, and the last is the latest snapshot.
  if (snaps.size() >= 2) span = parse_iso_date(snaps.back().date)->days() - parse_iso_date(snaps.front().date)->days();
  std::string mode = "projection";
  // One snapshot or none is a projection. From two on the span decides, with the limit itself
  // included: at a limit of 60 days, 60 is measured and 59 is short.
  if (snaps.size() >= 2) mode = span >= rules.need("mode.measured_min_span_days") ? "measured" : "short";
  const Snapshot* latest = snaps.empty() ? nullptr : &snaps.back();
  // Changes are measured against the last snapshot but one, while the span reaches back to the
  // first. Both pointers lead into snaps, which must not grow or shrink from here on.
  const Snapshot* previous = snaps.size() >= 2 ? &snaps[snaps.size() - 2] : nullptr;

  // Starters and top-two slots.
  std::set<std::string> starters;
  // The first cover of a slot and who plays it in the next match: the player card keeps them, so no
  // sale or loan is advised for them either.
  std::set<std::string> kept;
  // Player ID to the slots for which he ranks near the top. A player ranked for two slots gets
  // both positions; one who is not in the map has no such role.
  std::map<std::string, Json> top_two;
  const Json& best = jget(squad_report, "best_xi");
  if (best.is_array()) {
    for (const Json& slot : best) {
      if (const Json* st = jfind(slot, "starter"))
        if (auto id = id_text(jget(*st, "player_id"))) starters.insert(*id);
      for (const char* k : {"second_option", "next_match_player", "stand_in"})
        if (auto id = id_text(jget(jget(slot, k), "player_id"))) kept.insert(*id);
    }
    // Saturday's eleven: the card keeps a player in it, whatever the elevens picked on attributes say.
    for (const Json& id : jget(squad_report, "next_match_eleven"))
      if (auto t = id_text(id)) kept.insert(*t);
    // So is the squad as it stands: who plays in place of an absent starter, and the fit cover behind him.
    for (const availability::SlotCover& c : availability::cover_now(squad_report, report_roster(squad_report)))
      for (const Json* who : {c.stand_in, c.fit_cover})
        if (who)
          if (auto id = id_text(jget(*who, "player_id"))) kept.insert(*id);
    std::optional<int64_t> rank_max;
    for (const Json& slot : best) {
      std::vector<std::pair<double, std::string>> ranked;
      const Json& options = jget(slot, "options");
      if (!options.is_array()) continue;
      for (const Json& o : options) {
        auto score = num_json(jget(o, "score"));
        auto id = id_text(jget(o, "player_id"));
        if (score && id) ranked.push_back({*score, *id});
      }
      // Highest score first, and equal scores by ID, so the order of the options in the report
      // does not decide who makes the cut.
      std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      // The rule is read at the first slot with a scored option, so a squad report without scores
      // does not need it.
      if (!ranked.empty() && !rank_max) rank_max = static_cast<int64_t>(rules.need("advice.keep_play.rank_max"));
      for (size_t i = 0; i < ranked.size() && static_cast<int64_t>(i) < rank_max.value_or(0); ++i) {
        Json& list = top_two[ranked[i].second];
        if (list.is_null()) list = Json::array();
        list.push_back(jget(slot, "position"));
      }
    }
  }

  // Identity stability over managed first-team players present in every snapshot.
  Json mismatches = Json::array();
  int64_t checked = 0;
  if (!snaps.empty()) {
    std::vector<std::map<std::string, std::pair<Json, Json>>> firsts;
    for (const Snapshot& s : snaps) {
      std::map<std::string, std::pair<Json, Json>> m;
      for (const std::string& pid : s.order) {
        const Json& p = s.players.at(pid);
        // team_slot is kept as the cell's text, so the first team is the text 0 and not the
        // number.
        if (jget(p, "team_slot") != Json("0")) continue;
        if (club && jget(p, "club_uid") != Json(*club)) continue;
        m[pid] = {jget(p, "name"), jget(p, "birth_date")};
      }
      firsts.push_back(std::move(m));
    }
    // A player present in all snapshots is in the first one too, so walking the first is enough.
    for (const auto& [pid, ident] : firsts.front()) {
      bool everywhere = true;
      for (const auto& m : firsts) everywhere = everywhere && m.count(pid);
      if (!everywhere) continue;
      ++checked;
      Json identities = Json::array();
      bool differ = false;
      for (const auto& m : firsts) {
        const auto& id = m.at(pid);
        identities.push_back(Json::array({id.first, id.second}));
        // Name and birth date are compared together with those of the first snapshot, so a change
        // in either one is a mismatch, and so is a value that goes missing.
        differ = differ || id != ident;
      }
      if (differ) mismatches.push_back(Json{{"player_id", pid}, {"identities", identities}});
    }
  }

  // The rules, read when reached.
  std::optional<double> loan_age_min = rules.wrapped("calibration.loan_age_min");
  // These calibration rules may be absent. A test then drops out instead of failing: without a
  // minimum loan age there is no lower limit, and without a minutes limit that measure cannot mark
  // a loan as low.
  std::optional<double> bad_loan_mpa = rules.wrapped("calibration.bad_loan_minutes_per_appearance_max");
  std::optional<double> share_ok = rules.wrapped("calibration.loan_appearance_share_ok");
  std::optional<double> sell_not_loan_age = rules.wrapped("calibration.sell_not_loan_age_min");
  const Json* bands = rules.find("playing_time_age_bands");
  // A plain mean over the kept players' ratings in the latest snapshot, not weighted by minutes. A
  // player rated at two clubs counts twice, and with no ratings there is no mean and no adjusted
  // rating.
  std::optional<double> squad_mean;
  if (latest) {
    double sum = 0;
    size_t n = 0;
    for (const std::string& pid : latest->order)
      if (auto it = latest->ratings.find(pid); it != latest->ratings.end())
        for (const auto& [c, r] : it->second) {
          sum += r.first;
          ++n;
        }
    if (n) squad_mean = sum / static_cast<double>(n);
  }

  Json players = Json::array(), rules_fired = Json::array(), playing_by_age = Json::array(), plateau_list = Json::array();
  std::vector<Json> intake;
  const Json future_label = mode == "projection" ? Json("PROJECTION") : Json();
  if (latest) {
    for (const std::string& pid : latest->order) {
      // A copy: the results are added to it, while the snapshot keeps the record as it was read.
      Json p = latest->players.at(pid);
      if (!vis.ca) p["ca"] = nullptr;
      if (!vis.pa) p["pa"] = nullptr;
      if (!(vis.ca && vis.pa)) p["headroom"] = nullptr;
      const bool on_loan = jbool_or(p, "on_loan", false);
      // For a player on loan his own club is the one that lent him, and the club he plays for
      // becomes loan_club. For the others both are the same and loan_club stays empty.
      const std::string own = on_loan ? key_of(jget(p, "loan_parent_club_uid"), "unavailable")
                                      : key_of(jget(p, "team_club_uid"), "unavailable");
      const std::optional<std::string> loan_club =
          on_loan ? std::optional<std::string>(key_of(jget(p, "team_club_uid"), "unavailable")) : std::nullopt;
      const Json* prev = nullptr;
      if (previous)
        if (auto it = previous->players.find(pid); it != previous->players.end()) prev = &it->second;

      // The save keeps no season row for a club a player has not played for: at his own club that is
      // 0 minutes, in either snapshot (one signed since was not ours then).
      auto since = [&](const std::string& c, bool own_club) -> std::optional<double> {
        if (!previous) return std::nullopt;
        auto minutes_at = [&](const Snapshot& snap) {
          auto m = lookup(snap.minutes, pid, c);
          // A missing row means 0 only when the snapshot has appearances for someone. If it has
          // none at all, the gap says nothing about this player and stays unknown.
          if (!m && own_club && !snap.appearances.empty()) m = 0.0;
          return m;
        };
        auto now = minutes_at(*latest);
        auto then = minutes_at(*previous);
        // Season totals only grow within a season. From 1200 to 1500 gives 300, while 1200 to 300
        // gives no value and not -900. Equal totals give 0, a known figure that the loan and
        // recall rules act on.
        if (!now || !then || *now - *then < 0) return std::nullopt;
        return *now - *then;
      };
      const std::optional<double> own_since = since(own, club && own == *club);
      std::optional<double> loan_since;
      // For a player who is not on loan the loan minutes are a known 0 once there is a snapshot to
      // compare with, so they are not reported as missing.
      if (loan_club) loan_since = since(*loan_club, false);
      else if (previous) loan_since = 0.0;
      Json minutes_since{{"own_club", num_or_null(own_since)}, {"loan_club", num_or_null(loan_since)}};
      if (previous && (!own_since || !loan_since)) {
        minutes_since["status"] = "unavailable";
        minutes_since["reason"] = "Snapshot total decreased; career-total minutes are unavailable to resolve a season reset.";
      } else {
        minutes_since["status"] = own_since ? "save" : "unavailable";
        minutes_since["reason"] = nullptr;
      }
      std::string reliability = "unavailable";
      // Without a figure for the minutes there is nothing to judge, so the limit is read only when
      // own_since is known.
      if (own_since) reliability = *own_since < rules.need("minutes.low_reliability_below") ? "low confidence" : "available";

      // Rating pulled towards the squad mean on few minutes.
      const std::string rating_club = loan_club ? *loan_club : own;
      Json rating;
      // Read directly and not through lookup, which would return the mean without the minutes the
      // adjustment needs.
      const auto rated = [&]() -> std::optional<std::pair<double, double>> {
        auto it = latest->ratings.find(pid);
        if (it == latest->ratings.end()) return std::nullopt;
        auto jt = it->second.find(rating_club);
        if (jt == it->second.end()) return std::nullopt;
        return jt->second;
      }();
      if (rated && squad_mean) {
        const double t = rules.need("minutes.shrink_to_squad_mean_below");
        double adjusted = rated->first;
        std::string status = "available";
        if (rated->second < t) {
          // The fewer the minutes, the more the squad mean counts. With a limit of 900, a player
          // rated 7.5 over 300 minutes in a squad averaging 6.9 has r = 1/3 and gets 2.5 + 4.6 =
          // 7.1. From the limit on, the raw rating stands.
          const double r = rated->second / t;
          adjusted = rated->first * r + *squad_mean * (1 - r);
          status = "low confidence";
        }
        rating = Json{{"raw", round_half_even(rated->first, 3)}, {"adjusted", round_half_even(adjusted, 3)},
                      {"minutes", rated->second}, {"squad_mean", round_half_even(*squad_mean, 3)},
                      {"status", status}, {"uses_hidden", false}};
      } else {
        rating = Json{{"raw", nullptr}, {"adjusted", nullptr}, {"minutes", nullptr},
                      {"squad_mean", squad_mean ? Json(round_half_even(*squad_mean, 3)) : Json()},
                      {"status", "unavailable"}, {"reason", "Rating or minutes evidence is unavailable."}};
      }

      // Attribute deltas and growth.
      Json deltas = Json::object();
      std::optional<double> visible_gain, ca_delta;
      bool any_delta = false, all_nonpositive = true;
      if (prev) {
        // Only attributes with a number in both snapshots are compared, so one that appears or
        // disappears is not taken for a gain or a loss. Hidden ones were already left out by
        // player_view.
        std::map<std::string, std::pair<double, double>> both;
        const Json& now_attrs = jget(p, "attributes");
        const Json& then_attrs = jget(*prev, "attributes");
        if (now_attrs.is_object() && then_attrs.is_object())
          for (auto it = now_attrs.begin(); it != now_attrs.end(); ++it) {
            auto to = num_json(it.value());
            auto from = num_json(jget(then_attrs, it.key()));
            if (to && from) both[it.key()] = {*from, *to};
          }
        for (const auto& [name, ft] : both) {
          const double d = ft.second - ft.first;
          deltas[name] = Json{{"from", ft.first}, {"to", ft.second}, {"delta", d}, {"uses_hidden", false}};
          // The gain is a plain sum over the attributes: +2 and -1 give 1. It stays empty, not 0,
          // when no attribute could be compared.
          visible_gain = visible_gain.value_or(0) + d;
          any_delta = true;
          all_nonpositive = all_nonpositive && d <= 0;
        }
        if (vis.ca) {
          auto a = num_json(jget(p, "ca")), b = num_json(jget(*prev, "ca"));
          if (a && b) ca_delta = *a - *b;
        }
      }
      // Analytical mode measures growth in CA, the other modes in visible attribute points. The
      // two scales differ, so the figure must be read together with growth_uses_hidden.
      const std::optional<double> growth = analytical ? ca_delta : visible_gain;
      // With CA, a plateau is no rise at all. With visible attributes none may have risen: +1 and
      // -3 is no plateau although the sum is negative. A player without an earlier record is never
      // on one.
      const bool plateau = prev && (analytical ? (ca_delta && *ca_delta <= 0) : (any_delta && all_nonpositive));

      // Playing time at the club the player plays for (the recall rule reads it).
      const std::string pt_club = loan_club ? *loan_club : own;
      auto season_minutes = lookup(latest->minutes, pid, pt_club);
      auto apps = lookup(latest->appearances, pid, pt_club);
      // The save keeps no season row for one of ours who has not played for us: that is 0, not unknown.
      if (!loan_club && !season_minutes && !apps && !latest->appearances.empty()) season_minutes = apps = 0.0;
      const std::optional<double> pt_since = loan_club ? loan_since : own_since;
      std::optional<double> mpa;
      // Without appearances there is no average, and the value stays empty. Rules on minutes per
      // appearance then do not fire for him.
      if (season_minutes && apps && *apps != 0) mpa = *season_minutes / *apps;
      std::optional<double> share;
      // The share is looked up by team and not by club, because it rests on the matches of the
      // team he plays in. It is used for loans only.
      if (on_loan)
        if (auto tid = jstr(p, "team_id"))
          if (auto v = lookup(latest->shares, pid, *tid)) share = v;

      // Advice.
      const auto age = num_json(jget(p, "age"));
      // Headroom stays empty outside analytical mode, so the headroom rules for a loan and a sale
      // cannot fire there; a rule on minutes further down covers the loan.
      const std::optional<double> headroom_opt = analytical ? num_json(jget(p, "headroom")) : std::nullopt;
      const bool has_headroom = headroom_opt.has_value();
      const double headroom = headroom_opt.value_or(0.0);
      const bool has_top = top_two.count(pid) > 0;
      // One his card keeps (a first cover, in the next match's eleven, playing or covering for the absent)
      // has a role now: no loan or sale is advised for him either.
      const bool role_now = has_top || kept.count(pid) > 0;
      Json advice = Json::array();
      // Records a rule twice, in the player's own advice and in the report-wide rules_fired. The
      // texts are copied into the JSON at once, so a caller may pass a temporary string's
      // characters, as the recall rule does.
      auto fire = [&](const char* rule, const char* adv, const char* reason, bool with_variant = false) {
        Json a{{"rule", rule}, {"advice", adv}, {"reason", reason}};
        if (with_variant) a["variant"] = "visible-only";
        advice.push_back(a);
        rules_fired.push_back(Json{{"player_id", pid}, {"rule", rule}, {"advice", adv}, {"uses_hidden", analytical}});
      };
      if (age && has_top && *age <= rules.need("advice.keep_play.age_max"))
        fire("keep_play", "ROTATION", "Top-two slot option is within the configured young-player age band.");
      // One rule for a loan, the ability or the minutes telling: ours and at home, with no role now, from
      // the age the youth set-up stops serving him to the loan age's end.
      const bool loanable = age && !on_loan && !role_now && *age <= rules.need("advice.loan.age_max") &&
                            (!loan_age_min || *age >= *loan_age_min);
      // This rule and the visible one below share the loanable test and differ in the proof:
      // headroom here, minutes there. The first needs analytical mode and the other excludes it,
      // so a player cannot get both.
      if (loanable && has_headroom && headroom >= rules.need("advice.loan.headroom_min"))
        fire("loan", "LOAN", "High headroom and no top-two role opportunity.");
      // Only a player the club lent out can be recalled; a loanee from another club cannot.
      const bool lent_out = on_loan && (!club || jget(p, "loan_parent_club_uid") == Json(*club));
      // Lent to us: no contract of ours to renew, nobody to plan on past his loan.
      if (on_loan && club && !lent_out) p["loaned_in"] = true;
      // Recalled only on minutes that are low in fact: a flat spell alone, on a full loan, is no reason.
      if (lent_out) {
        // Any one of the three signs of low minutes is enough, and each needs its figure to be
        // known. Zero loan minutes since the previous snapshot count; unknown minutes do not.
        const auto share_below = rules.wrapped("advice.recall.minutes_share_below");
        std::vector<std::string> low;
        if (share && share_below && *share < *share_below) low.push_back("loan minutes share is low");
        if (bad_loan_mpa && mpa && *mpa <= *bad_loan_mpa) low.push_back("loan minutes per appearance are low");
        if (loan_since && *loan_since == 0) low.push_back("no loan minutes since the previous snapshot");
        if (!low.empty()) {
          if (growth && *growth <= 0 && span >= rules.need("advice.recall.minimum_growth_days"))
            low.push_back("measured growth is non-positive");
          std::string why = join(low, "; ");
          // The reasons are joined in lower case and the first letter is raised to make a
          // sentence. low is not empty here, so there is a first letter; the cast is needed
          // because toupper is undefined for negative char values.
          why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
          why += ".";
          fire("recall", "RECALL", why.c_str());
        }
      }
      // The age limit is inclusive and the headroom limit is not: at a limit of 5, a headroom of 4
      // can sell and 5 cannot. Limits are read only for a player with a known age and headroom and
      // no role now.
      if (age && has_headroom && !role_now && *age >= rules.need("advice.sell.age_min") &&
          headroom < rules.need("advice.sell.headroom_below"))
        fire("sell", "SELL", "Limited remaining headroom and no top-two role opportunity.");
      // Without headroom to go by, minutes take its place: a known 0 at his own club since the
      // previous snapshot. Unknown minutes, as with a single snapshot, do not fire it.
      if (!analytical && loanable && own_since && *own_since == 0)
        fire("visible_loan_opportunity", "LOAN", "Age band, no top-two role opportunity, and zero observed own-club minutes.", true);

      auto fired = [&](const char* a) {
        return std::any_of(advice.begin(), advice.end(), [&](const Json& x) { return x["advice"] == a; });
      };
      const Json team_slot = jget(p, "team_slot");
      std::string pathway;
      // The order is the precedence. A recall, sale or loan that fired comes before the first
      // team, and the first team before the remaining advice, which can then only be ROTATION. So
      // a young starter who also meets keep_play is shown as FIRST_TEAM. Being on loan already
      // decides only when no rule has fired.
      if (fired("RECALL")) pathway = "RECALL";
      else if (fired("SELL")) pathway = "SELL";
      else if (fired("LOAN")) pathway = "LOAN";
      else if (starters.count(pid)) pathway = "FIRST_TEAM";
      else if (!advice.empty()) pathway = advice[0]["advice"].get<std::string>();
      else if (has_top) pathway = "ROTATION";
      else if (on_loan) pathway = "LOAN";
      else if (team_slot.is_string() && team_slot != Json("0")) pathway = "U21_DEVELOPMENT";
      else pathway = "MONITOR";

      Json pathway_expl = explanation(
          pathway, advice.empty() ? "No configured rule fired; missing evidence remains unavailable." : "Configured pathway rule and role-opportunity evidence.",
          Json{{"level", mode == "short" ? "LOW" : "MEDIUM"}, {"reason", "Short snapshot window or incomplete pathway context."}},
          "Future development is uncertain.", "Review after more playing-time and attribute snapshots.");
      pathway_expl["variant"] = variant;

      Json flags = Json::array();
      // The loan rules respect the minimum age themselves, so this flag is met by a player below
      // it who is on loan already and has LOAN as his pathway for that reason.
      if (pathway == "LOAN" && age && loan_age_min && *age < *loan_age_min)
        flags.push_back(flag_record("TOO_YOUNG_TO_LOAN", nullptr, "A loan pathway is advised below the configured minimum age.",
                                    "Player age is below the loan age threshold.", {"age", "pathway LOAN"}, "MEDIUM",
                                    "Age and pathway fields are present.", "A loan may be premature.",
                                    "Review development setting and competition level."));
      if (on_loan) {
        // Either measure is enough, as long as its figure and its limit are both known. The share
        // limit is not the one of the recall rule, so a loan can be flagged here without a recall
        // being advised.
        const bool low = (bad_loan_mpa && mpa && *mpa <= *bad_loan_mpa) || (share_ok && share && *share < *share_ok);
        if (low)
          flags.push_back(flag_record("LOAN_LOW_MINUTES", nullptr, "Loan playing-time evidence is below the configured threshold.",
                                      "Minutes per appearance or appearance share is low.", {"minutes", "appearances"}, "MEDIUM",
                                      "Observed loan playing-time values are available.", "Limited competitive exposure.",
                                      "Review loan opportunity with the club."));
        else if (!mpa && !share)
          flags.push_back(flag_record("LOAN_LOW_MINUTES", "not_evaluable", "Loan playing-time risk could not be evaluated.",
                                      "Minutes per appearance or the loan club's match count is unavailable.",
                                      {"minutes", "appearances", "loan club match count unavailable"}, "LOW",
                                      "Required playing-time denominator evidence is missing.", "Competitive exposure is unknown.",
                                      "Review loan-club match totals and player appearances."));
      }
      // Nor for one lent to us: he is his club's to sell.
      if ((pathway == "LOAN" || pathway == "MONITOR") && age && sell_not_loan_age && *age >= *sell_not_loan_age && !role_now &&
          !jbool_or(p, "loaned_in", false)) {
        flags.push_back(flag_record("SELL_NOT_LOAN", nullptr,
                                    "Player is in the configured age band, outside the top two role options, and no loan pathway is advised.",
                                    "Age and role opportunity favour reassessing the pathway.", {"age", "role opportunity"}, "LOW",
                                    "Competition and contract context may be incomplete.", "A long-term pathway may be unclear.",
                                    "Review sale and contract context."));
        // The verdict in words, as the player card gives it for the same player.
        flags.back()["verdict"] = "Sell him to free wages, not loan him (from " + short_number(*sell_not_loan_age) +
                                  " a loan rarely changes a player's pathway).";
      }

      std::string band = "unavailable";
      if (age && bands && bands->is_object())
        for (auto it = bands->begin(); it != bands->end(); ++it) {
          // A missing bound is open and both bounds are inclusive. The first band that fits wins:
          // with bands 18 to 21 and 21 to 24 visited in that order, a player of 21 falls in the
          // first.
          auto lo = num_json(unwrap_value(jget(it.value(), "min_age")));
          auto hi = num_json(unwrap_value(jget(it.value(), "max_age")));
          if ((!lo || *lo <= *age) && (!hi || *hi >= *age)) {
            band = it.key();
            break;
          }
        }
      // The same record becomes the player's playing_time and, with his ID and name, his entry in
      // playing_time_by_age, so a key added here appears in both.
      Json playing{{"age_band", band},
                   {"team_or_club", pt_club},
                   {"season_minutes", num_or_null(season_minutes)},
                   {"season_minutes_status", season_minutes ? "save_consistent" : "unavailable"},
                   {"minutes_since_previous", num_or_null(pt_since)},
                   {"minutes_since_previous_status", pt_since ? "save_consistent" : "unavailable"},
                   {"appearances", num_or_null(apps)},
                   {"appearances_status", apps ? "verified" : "unavailable"},
                   {"minutes_per_appearance", num_or_null(mpa)},
                   {"minutes_per_appearance_status",
                    mpa ? "derived from season minutes and verified appearances" : "unavailable"},
                   {"flags", flags}};

      const Json top = has_top ? top_two[pid] : Json::array();
      Json context{
          {"minutes", Json{{"own_club", num_or_null(own_since)}, {"loan_club", num_or_null(loan_since)},
                           {"status", own_since || loan_since ? "available" : "unavailable"}}},
          {"development", Json{{"growth", num_or_null(growth)},
                               {"status", mode == "short" ? "short-window low confidence" : (growth ? "available" : "unavailable")},
                               {"uses_hidden", analytical}}},
          {"role_opportunity", Json{{"top_two_slots", top},
                                    {"status", has_top || starters.count(pid) ? "proxy" : "unavailable"},
                                    {"uses_hidden", false}}},
          {"squad_pathway", Json{{"team_slot", team_slot}, {"on_loan", on_loan}, {"status", "save"}}},
          {"competition_level", Json{{"value", nullptr}, {"status", "unavailable"},
                                     {"reason", "Competition-level evidence is not available in player season rows."}}},
          {"contract", Json{{"end", jget(p, "contract_end")}, {"wage", jget(p, "wage")},
                            {"status", jget(p, "contract_end").is_null() ? "unavailable" : "save"}}}};

      // Added only after the pathway and its explanation are settled, because both read an empty
      // list as no rule having fired. It does not go into rules_fired either.
      if (advice.empty())
        advice.push_back(Json{{"rule", "default"}, {"advice", "MONITOR"},
                              {"reason", "No configured development rule fired; one or more rule inputs may be unavailable."}});

      p["previous_snapshot"] = previous ? Json(previous->date) : Json();
      p["minutes_since_previous"] = minutes_since;
      p["minutes_reliability"] = reliability;
      p["attribute_deltas"] = deltas;
      p["growth_since_previous"] = num_or_null(growth);
      p["growth_uses_hidden"] = analytical;
      p["ca_delta"] = num_or_null(ca_delta);
      p["top_two_slots"] = top;
      p["pathway_decision"] = pathway;
      p["pathway_uses_hidden"] = analytical;
      p["pathway_explanation"] = pathway_expl;
      p["pathway_variant"] = variant;
      p["plateau"] = plateau;
      p["plateau_basis"] = analytical ? "CA delta <= 0" : "no visible attribute gain";
      p["advisory_flags"] = flags;
      p["playing_time"] = playing;
      p["decision_context"] = context;
      p["minutes_adjusted_rating"] = rating;
      p["advice"] = advice;
      p["future_values_label"] = future_label;

      Json pt{{"player_id", pid}, {"name", jget(p, "name")}};
      for (auto it = playing.begin(); it != playing.end(); ++it) pt[it.key()] = it.value();
      playing_by_age.push_back(pt);
      // Listed for short windows only, with no rate, since so little time supports none; in the
      // other modes the player's own plateau field is all there is.
      if (mode == "short" && plateau)
        plateau_list.push_back(Json{{"player_id", pid}, {"name", jget(p, "name")}, {"label", "low-confidence plateau"},
                                    {"basis", p["plateau_basis"]}, {"rate", nullptr}});
      // Intake is whoever the previous snapshot did not keep, which with a single snapshot is the
      // whole squad. The copy must be made before p is moved into players.
      if (!previous || !previous->players.count(pid)) intake.push_back(p);
      players.push_back(std::move(p));
    }
  }
  // Known PA comes first, the highest leading, and names settle the rest. With PA hidden the list
  // is ordered by name alone; equal names keep the file's order.
  std::stable_sort(intake.begin(), intake.end(), [](const Json& a, const Json& b) {
    auto pa = num_json(jget(a, "pa")), pb = num_json(jget(b, "pa"));
    if (pa.has_value() != pb.has_value()) return pa.has_value();
    if (pa && *pa != *pb) return *pa > *pb;
    return value_text(jget(a, "name")) < value_text(jget(b, "name"));
  });

  Json windows = Json::array();
  for (size_t i = 1; i < snaps.size(); ++i) {
    const Date a = *parse_iso_date(snaps[i - 1].date), b = *parse_iso_date(snaps[i].date);
    bool between = false;
    // Looks for a 1 July after the earlier date and up to the later one. 30 June to 1 July has it
    // between, 1 July to 2 July does not, so neighbouring windows cannot both claim the same day.
    for (int y = a.year; y <= b.year && !between; ++y) {
      const Date j{y, 7, 1};
      between = a < j && j <= b;
    }
    if (between)
      windows.push_back(Json{{"from", snaps[i - 1].date}, {"to", snaps[i].date}, {"july_1_between", true},
                             {"minutes_basis", "career-total difference unavailable; non-decreasing season totals are used where supported"}});
  }

  const Json& cid = jget(manifest, "career_id");
  const bool synthetic = jbool_or(manifest, "synthetic_demo", false) ||
                         (cid.is_string() && to_lower(cid.get<std::string>()) == "synthetic");
  Json dates = Json::array();
  for (const Snapshot& s : snaps) dates.push_back(s.date);
  // The mode in words, as a manager reads it.
  const std::string mode_words = mode == "measured" ? "measured" : mode == "short" ? "short window" : "projection";
  const auto capacity = rules.wrapped("loan_return.max_per_slot");
  // loan_congestion cannot do without a capacity for each slot, so a missing one is an error here
  // and not a limit of 0, which would mark each group with a return as crowded.
  if (!capacity) throw ValueError("development_rules.json loan_return.max_per_slot.value is required");
  std::vector<std::string> used;
  // Names the fields the advice drew on for the realism tag; outside analytical mode the list
  // stays empty.
  if (analytical) used = {"ca", "potential"};

  // The renderer finds these keys by name and puts a default wording where one is missing, so a
  // renamed key must be changed there as well: it would not raise an error.
  Json d{{"schema_version", 1},
         {"career_id", cid.is_string() ? cid : Json()},
         {"mode", mode},
         {"span_days", span},
         {"synthetic_demo", synthetic},
         {"output_label", synthetic ? Json("SYNTHETIC DEMO - not real FM data") : Json()},
         {"mode_message", "Development mode: " + mode_words + " (" + std::to_string(span) + " in-game days across " +
                              std::to_string(snaps.size()) + " snapshots)."},
         {"snapshot_dates", dates},
         {"id_stability", Json{{"status", mismatches.empty() ? "passed" : "failed"},
                               {"checked_count", checked},
                               {"mismatches", mismatches},
                               {"basis", "all managed first-team players present in every snapshot, compared by person ID, name, and date of birth"}}},
         {"season_boundary_windows", windows},
         {"rate_extrapolation", mode == "short" ? "unavailable" : (mode == "projection" ? "projection only" : "not configured")},
         {"players", players},
         {"intake", intake},
         {"rules_fired", rules_fired},
         {"training_focus", Json{{"status", "unavailable"},
                                 {"reason", "No chosen-tactic projected role score is available in the snapshot inputs."}}},
         {"playing_time_by_age", playing_by_age},
         {"low_confidence_plateau", plateau_list},
         {"pathway_variants",
          Json{{"variant", variant},
               {"uses_hidden", analytical},
               {"reason", analytical ? "Analytical mode uses available CA/PA fields."
                                     : "Realism mode omits CA/PA headroom; readiness uses current slot_score_100 without growth projection."}}},
         {"realism", realism::tag(Json::object(), used)},
         {"loan_return_congestion", dev::loan_congestion(squad_report, *capacity, false, players)}};
  return d;
}

// With a null succession there are no contract actions, so the development advice is shown as it
// stands.
std::string render_development(const Json& d, const availability::Roster& roster) {
  return render_development(d, roster, Json());
}

namespace {

// A contract action that decides a player's future before any development advice: let run, expired,
// leaving free.
bool contract_decides(const Json& action) {
  // An expired contract is known only by the exact text of its note, so a change to that wording
  // must be made here too.
  return jstr_or(action, "action", "") == "LET_RUN" || action.contains("leaves_free_on") ||
         jstr_or(action, "note", "") == "Contract has already expired.";
}

}  // namespace

// True when a loan was advised and no contract action decides the player's future first. A player
// without an ID cannot be matched with an action, so his advice stands. The renderer asks this
// before it writes the word loan.
bool loan_advised(const Json& player, const Json& succession) {
  const Json& advice = jget(player, "advice");
  if (!advice.is_array() ||
      std::none_of(advice.begin(), advice.end(), [](const Json& a) { return jget(a, "advice") == "LOAN"; }))
    return false;
  const auto id = id_text(jget(player, "player_id"));
  for (const Json& a : jget(succession, "contract_actions"))
    if (id && id_text(jget(a, "player_id")) == id && contract_decides(a)) return false;
  return true;
}

std::string render_development(const Json& d, const availability::Roster& roster, const Json& succession) {
  // The contract verdicts that outrank the development advice, by player id.
  std::map<std::string, std::string> contract;
  // emplace keeps the first deciding action for a player and ignores later ones.
  for (const Json& a : jget(succession, "contract_actions"))
    if (const auto id = id_text(jget(a, "player_id")))
      if (contract_decides(a)) contract.emplace(*id, contract_action_words(a));
  // The renewals advised, by player id, in words.
  std::map<std::string, std::string> renewed;
  for (const Json& a : jget(succession, "contract_actions"))
    if (const auto id = id_text(jget(a, "player_id"))) {
      const std::string action = jstr_or(a, "action", "");
      // An action with leaves_free_on counts here as well as among the deciding ones: it leads the
      // advice line and also keeps the sale hint from being shown beside it.
      if (a.contains("leaves_free_on") || action == "RENEW_NOW" || action == "RENEW_EARLY" || action == "OFFER_PRO")
        renewed.emplace(*id, contract_action_words(a));
    }
  auto named = [&](const Json& e, const char* fallback) {
    const std::string name = jget(e, "name").is_null() ? std::string(fallback) : plain_text(jget(e, "name"));
    return roster.named(name, plain_text(jget(e, "player_id")));
  };
  std::vector<std::string> lines{"# Player Development", "", jstr_or(d, "mode_message", "Development mode: unavailable."), ""};
  const std::string mode = jstr_or(d, "mode", "");
  if (mode == "short") lines.push_back("Short windows show changes with low confidence; rate extrapolation is unavailable.");
  else if (mode == "projection") lines.push_back("Future values are labelled PROJECTION.");
  else lines.push_back("");
  if (jbool_or(d, "synthetic_demo", false)) {
    lines.push_back("SYNTHETIC DEMO - not real FM data");
    lines.push_back("");
  }
  const Json& players = jget(d, "players");
  if (players.is_array())
    for (const Json& p : players) {
      lines.push_back("## " + named(p, "Unavailable player"));
      lines.push_back("");
      lines.push_back("CA: " + decimal_text(jget(p, "ca")) + "; PA: " + decimal_text(jget(p, "pa")) + "; age: " +
                      decimal_text(jget(p, "age")) + "; headroom: " + decimal_text(jget(p, "headroom")) + ".");
      const Json& ms = jget(p, "minutes_since_previous");
      // A player lent to us plays his loan club's minutes for us; his own club is the one that lent him.
      if (jbool_or(p, "loaned_in", false))
        lines.push_back("Minutes since previous snapshot: for us (on loan) " + decimal_text(jget(ms, "loan_club")) +
                        ", at his parent club " + decimal_text(jget(ms, "own_club")) + ".");
      else
        lines.push_back("Minutes since previous snapshot: own club " + decimal_text(jget(ms, "own_club")) + ", loan club " +
                        decimal_text(jget(ms, "loan_club")) + ".");
      std::vector<std::string> words;
      const auto id = id_text(jget(p, "player_id"));
      // Without an ID the verdict is the end iterator, the same as for a player whose contract
      // decides nothing; the line below tests only for that.
      const auto verdict = id ? contract.find(*id) : contract.end();
      // A loan waits for him to be fit, and none is planned where his contract decides his future first.
      const bool hurt = roster.away().injured(id.value_or(""), plain_text(jget(p, "name"))) != nullptr;
      // A starter's pathway is the first team: the young-player rotation rule he also meets is no verdict on him.
      const bool first_team = jstr_or(p, "pathway_decision", "") == "FIRST_TEAM";
      if (first_team) words.push_back(readable::code_words("FIRST_TEAM"));
      // Past the loan age and outside every slot's top two, the sale his card advises is the advice: no
      // loan beside it (a renewal advised sets it aside).
      std::string sale;
      // The sale comes from the SELL_NOT_LOAN flag's verdict, as build_development wrote it. A
      // player with a renewal advised is skipped, which leaves sale empty and his other advice
      // untouched.
      if (!id || !renewed.count(*id))
        for (const Json& f : jget(jget(p, "playing_time"), "flags"))
          if (jget(f, "flag") == "SELL_NOT_LOAN" && jget(f, "verdict").is_string()) sale = f["verdict"].get<std::string>();
      if (!sale.empty()) {
        // The verdict is a full sentence but becomes one item of a comma list, so its capital and
        // its full stop go.
        sale[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sale[0])));
        if (sale.back() == '.') sale.pop_back();
      }
      // Left out here are the rotation of a starter, a loan or the default MONITOR beside a sale,
      // and a loan that his contract rules out. What remains keeps the order in which the rules
      // fired.
      for (const Json& a : jget(p, "advice")) {
        const std::string code = plain_text(jget(a, "advice"));
        if (first_team && code == "ROTATION") continue;
        if (!sale.empty() && (code == "LOAN" || code == "MONITOR")) continue;
        if (code == "LOAN" && !loan_advised(p, succession)) continue;
        words.push_back(readable::code_words(code) + (code == "LOAN" && hurt ? " once fit" : ""));
      }
      if (!sale.empty()) words.push_back(sale);
      // The contract's words lead and the advice follows as what to do until then; with no words
      // left, only the contract is named. Players without a deciding contract get their words
      // alone, or none.
      if (verdict != contract.end())
        lines.push_back("Advice: " + verdict->second + " (his contract decides)" +
                        (words.empty() ? std::string() : "; until then " + join(words, ", ")) + ".");
      else
        lines.push_back("Advice: " + (words.empty() ? std::string("none") : join(words, ", ")));
      lines.push_back("");
    }
  lines.push_back("## Playing Time by Age");
  lines.push_back("");
  const Json& pt = jget(d, "playing_time_by_age");
  // The club a player's minutes are counted at, by its name: the club he plays for, from his record.
  std::map<std::pair<std::string, std::string>, std::string> clubs;  // (player id, club id) -> name
  // Each player brings up to two names: the club he plays for and the one that lent him. The key
  // includes the player, so a name is taken only from his own record.
  if (players.is_array())
    for (const Json& p : players)
      if (const auto id = id_text(jget(p, "player_id")))
        for (const auto& [uid, name] : {std::pair{"team_club_uid", "team_club_name"}, std::pair{"loan_parent_club_uid", "loan_parent_club_name"}})
          if (const Json& n = jget(p, name); n.is_string() && !n.get<std::string>().empty())
            clubs.emplace(std::pair{*id, plain_text(jget(p, uid))}, n.get<std::string>());
  auto club_of = [&](const Json& e) {
    const std::string shown = plain_text(jget(e, "team_or_club"));
    const auto id = id_text(jget(e, "player_id"));
    const auto it = id ? clubs.find({*id, shown}) : clubs.end();
    // A club without a name on the player's record is shown by the key itself, which may be the
    // word unavailable.
    return it != clubs.end() ? it->second : shown;
  };
  if (!pt.is_array() || pt.empty()) lines.push_back("- unavailable");
  else
    for (const Json& e : pt) {
      // Each count says its window: the season's figures are the player card's, the minutes since the
      // previous snapshot this report's own.
      const Json& since = jget(e, "minutes_since_previous");
      lines.push_back("- " + named(e, "unavailable") + ": age band " + plain_text(jget(e, "age_band")) + "; team/club " +
                      club_of(e) + "; this season: minutes " + plain_text(jget(e, "season_minutes")) + ", appearances " +
                      plain_text(jget(e, "appearances")) + ", minutes per appearance " +
                      plain_text(jget(e, "minutes_per_appearance")) +
                      (since.is_null() ? std::string() : "; minutes since previous snapshot " + plain_text(since)) + ".");
      for (const Json& f : jget(e, "flags")) {
        const std::string flag = jstr_or(f, "flag", "");
        const auto id = id_text(jget(e, "player_id"));
        // Only the sale hint can be set aside by a renewal; the other flags get the end iterator
        // and show their own text.
        const auto renewal = id && flag == "SELL_NOT_LOAN" ? renewed.find(*id) : renewed.end();
        // A renewal advised for him outranks the hint to sell: the line says so, as his card does.
        lines.push_back("  - " + readable::code_words(plain_text(jget(f, "flag"))) + ": " +
                        (renewal != renewed.end() ? "set aside: ORREL's contract actions advise " + renewal->second + "."
                                                  : jstr_or(f, "verdict", jstr_or(f, "why", jstr_or(f, "status", "unavailable")))));
      }
    }
  lines.push_back("");
  lines.push_back("## Low-Confidence Plateau");
  lines.push_back("");
  const Json& plateau = jget(d, "low_confidence_plateau");
  if (!plateau.is_array() || plateau.empty()) lines.push_back("- none evaluable");
  else
    for (const Json& e : plateau) lines.push_back("- " + named(e, "unavailable") + ": low-confidence plateau; no rate.");
  std::string out;
  // Each line loses its trailing blanks and tabs and gets one line feed; the loop after this one
  // then cuts the blank lines at the end, so the text closes with a single line feed.
  for (std::string& l : lines) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
    out += l;
    out += '\n';
  }
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

// Stops a report that has grown too large: the first output over the limit throws, and the message
// names its largest field to show where to look. The configuration is read and checked even when
// the outputs are small.
void guard_report_sizes(const std::vector<std::pair<std::string, Json>>& outputs, const std::optional<fs::path>& config_path) {
  const fs::path path = config_path.value_or(ORREL_PATH());
  const Json cfg = load_json_file(path);
  const auto max_mb = num_json(jget(cfg, "max_output_mb"));
  // num_json would accept a number written as text, so text is refused separately; 0 and negative
  // limits are refused too.
  if (!max_mb || jget(cfg, "max_output_mb").is_string() || *max_mb <= 0)
    throw ValueError("config/orrel.json max_output_mb must be a positive number");
  // One MB is 1048576 bytes here, so 2.5 gives 2621440. An output of exactly the limit passes.
  const uint64_t limit = static_cast<uint64_t>(*max_mb * 1048576.0);
  for (const auto& [name, payload] : outputs) {
    // A text payload is measured as it stands, the others by the JSON text dump_json gives.
    const std::string text = payload.is_string() ? payload.get<std::string>() : dump_json(payload);
    if (text.size() <= limit) continue;
    std::string field = "report text";
    if (payload.is_object()) {
      size_t longest = 0;
      bool first = true;
      for (auto it = payload.begin(); it != payload.end(); ++it) {
        // The fields are dumped one by one only after the limit is passed, so an output within it
        // costs a single dump. Of equally long fields the first is named.
        const size_t n = dump_json(it.value(), JsonStyle{2, nullptr, ": ", false, false, false}).size();
        if (first || n > longest) {
          longest = n;
          field = it.key();
          first = false;
        }
      }
    }
    throw ValueError("Output size guard: " + name + " is " + format_fixed(static_cast<double>(text.size()) / 1048576.0, 2) +
                     " MB; limit is " + short_number(*max_mb) + " MB. Largest field: " + field + ".");
  }
}

}  // namespace fmk::squad
