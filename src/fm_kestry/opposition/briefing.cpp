/*
 * Turns an opponent analysis record and the run files of a data directory into a pre-match
 * briefing held as JSON, and renders that JSON as Markdown lines. build_briefing drives the work:
 * it resolves the thresholds, compares both sides in the league table, appends one setting item
 * for each rule that fires, and then attaches the set-piece plan and the opposition instructions.
 * Player rows come from one table that the booking, set-piece and opposition parts share, and the
 * names of absent players filter our side of it. render_briefing reads nothing but the finished
 * record, so the JSON keys are the contract between the two halves. A missing figure generally
 * drops a rule or picks a neutral wording instead of failing; a broken settings file is the
 * exception and throws.
 */
#include "fm_kestry/opposition/briefing.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "fm_kestry/availability.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/quantiles.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/readable.hpp"
#include "fm_kestry/common/table_cache.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/league_table.hpp"
#include "fm_kestry/diagnosis/team_matches.hpp"
#include "fm_kestry/opposition/engine_internal.hpp"
#include "fm_kestry/paths.hpp"

namespace fmk::opposition {

using detail::text_of;

namespace {

// The code defaults, in the order the configuration lists them.
const std::vector<std::pair<std::string, Json>>& defaults() {
  // Built once, on first use. briefing_thresholds walks this list to fill its values, so a name
  // that is absent here is ignored in the configuration and makes BriefingThresholds::operator[]
  // throw.
  static const std::vector<std::pair<std::string, Json>> kDefaults = {
      {"min_league_matches", 5},      {"home_advantage_ppm", 0.3}, {"favourite_gap_ppm", 0.5},
      {"big_underdog_gap_ppm", 1.0},  {"underdog_gap_ppm", 0.5},   {"leaky_percentile", 70},
      {"tight_percentile", 30},       {"press_percentile", 70},    {"passive_percentile", 30},
      {"aerial_percentile", 75},      {"crossing_percentile", 75}, {"careless_percentile", 70},
      {"press_min_attribute", 14},    {"clinical_percentile", 85}, {"set_piece_edge", 1.0},
      {"set_piece_min_minutes", 450}, {"creator_min", 15},         {"crosser_min", 15},
      {"long_shooter_min", 15},       {"long_throw_min", 15},
  };
  return kDefaults;
}
// Used when the configuration gives no usable list. booking_warnings compares a player's cards
// plus one with these totals, so 4, 9 and 14 cards raise a warning.
constexpr int64_t kYellowDefaults[] = {5, 10, 15};

// Stands in as the current label of an item when the plan holds no value for that instruction.
constexpr std::string_view kNotDecoded = "unknown (not decoded)";
// build_briefing adds this after the limits it collected itself, so the limits list of a built
// briefing has at least this entry.
constexpr std::string_view kAlwaysLimit =
    "When FM27 itself fires each advice is not known; thresholds are VANTOR's (experimental).";
constexpr std::string_view kSource =
    "FM27 pre-match advice categories (native strings, structure only) + save data; config/vantor_briefing.json";

// Indexed directly by the mentality code, which is why slot 0 is an empty filler. The reader looks
// up both the code and the code plus one, so its range check must stay inside this array.
const char* const kMentalities[] = {"",         "Very Defensive", "Defensive", "Cautious",
                                    "Balanced", "Positive",       "Attacking", "Very Attacking"};

// `key` names the category in the JSON plan, `fm_category` is the wording the renderer prints, and
// `attributes` are column names of the player table that rank averages.
struct Category {
  std::string_view key, fm_category;
  std::vector<std::string> attributes;
};
// player_columns also collects its attribute columns from this list. The creators entry is what
// brings in passing, vision, technique and crossing, which opposition_instructions and the corner
// ranking read as well, so removing it would stop those columns from being requested.
const std::vector<Category>& categories() {
  static const std::vector<Category> kCategories = {
      {"aerial_threats", "Aerial Threat", {"heading", "jumping_reach", "strength", "bravery"}},
      {"box_threats", "Box Threat", {"anticipation", "off_the_ball", "finishing", "composure"}},
      {"creators", "Creator", {"passing", "vision", "technique", "crossing"}},
      {"aerial_defenders", "Aerial Defender", {"heading", "jumping_reach", "marking", "strength", "positioning"}},
      {"trackers", "Tracker", {"marking", "positioning", "concentration", "pace"}},
      {"blockers", "Blocker", {"bravery", "positioning", "strength", "concentration"}},
      {"recovery_defenders", "Recovery Defender", {"pace", "acceleration", "anticipation", "tackling"}},
      {"counter_attackers", "Counter Attacker", {"pace", "acceleration", "dribbling", "off_the_ball"}},
  };
  return kCategories;
}

// Codes are in upper case because listed_at upper-cases each piece before the lookup. AML and AMR
// stand in both sets, so one wide attacker can qualify as playmaker and as crosser; the `used` set
// in opposition_instructions keeps him from getting both.
const std::set<std::string, std::less<>> kWide = {"DL", "DR", "WBL", "WBR", "ML", "MR", "AML", "AMR"};
const std::set<std::string, std::less<>> kPlaymaker = {"MC", "DM", "AMC", "AML", "AMR"};

// A number, or nothing for a missing, non-numeric or not-a-number value.
std::optional<double> number(const Json& v) {
  // Not-a-number is dropped here because it would fail each threshold comparison silently and
  // upset the sort order in rank. Infinity still passes, so a caller that casts to an integer has
  // to test for it.
  const auto n = diagnosis::_num(v);
  if (!n || std::isnan(*n)) return std::nullopt;
  return n;
}
// The same rule for a table cell, so that figures from CSV rows and from JSON records go missing
// under the same conditions.
std::optional<double> number(const CellView& v) {
  const auto n = diagnosis::_num(v);
  if (!n || std::isnan(*n)) return std::nullopt;
  return n;
}

double round1(double v) { return round_half_even(v, 1); }
double round2(double v) { return round_half_even(v, 2); }
// Writes an explicit null for a missing figure, so the evidence keeps its key and a reader can
// tell "not known" from a number.
Json opt1(std::optional<double> v) { return v ? Json(round1(*v)) : Json(nullptr); }

// Whole numbers without decimals, others in their shortest form.
std::string short_num(double v) {
  return readable::number(v);
}
// A value that is not a number is still printed, in its readable form, so a sentence built around
// it does not lose its figure without a trace.
std::string short_num(const Json& v) {
  const auto n = number(v);
  return n ? short_num(*n) : readable::value(v);
}

// An absent file is an ordinary case and stays silent, while a damaged file or one that holds no
// object is reported by path. All three give an empty object, so the caller can look up keys
// without checking first.
Json read_json_or_empty(const fs::path& path) {
  try {
    Json v = load_json_file(path);
    if (!v.is_object()) report_damaged_input(path.string(), "not a JSON object");
    return v.is_object() ? v : Json::object();
  } catch (const FileNotFoundError&) {
    return Json::object();
  } catch (const std::exception& e) {
    report_damaged_input(path.string(), e.what());
    return Json::object();
  }
}

// Instruction and option labels of the game, keys where the options file has none.
class Labels {
 public:
  // Reads the options file on each construction; build_briefing makes one instance and lends it to
  // its ItemMaker. With no usable file the map stays empty and both lookups return the keys
  // themselves.
  Labels() {
    const Json doc = read_json_or_empty(paths::project_root() / "config" / "fm27_team_instruction_options.json");
    const Json& list = jget(doc, "instructions");
    if (!list.is_array()) return;
    for (const Json& ins : list) {
      const auto key = jstr(ins, "key");
      if (!key) continue;
      // Creates the entry even when the instruction has no label, so its options are still kept.
      // instruction() therefore has to test for an empty label as well as for a missing entry. A
      // key listed twice is merged, with the later labels winning.
      Entry& e = entries_[*key];
      if (auto l = jstr(ins, "label")) e.label = *l;
      const Json& options = jget(ins, "options");
      if (!options.is_array()) continue;
      for (const Json& o : options)
        if (auto ok = jstr(o, "key"))
          if (auto ol = jstr(o, "label")) e.options[*ok] = *ol;
    }
  }
  std::string instruction(const std::string& key) const {
    auto it = entries_.find(key);
    return it != entries_.end() && !it->second.label.empty() ? it->second.label : key;
  }
  // Falls back to the option key at two points: when the instruction is unknown and when it has no
  // such option. An unlisted value therefore still appears in the text under its raw key.
  std::string option(const std::string& instruction, const std::string& key) const {
    auto it = entries_.find(instruction);
    if (it == entries_.end()) return key;
    auto o = it->second.options.find(key);
    return o == it->second.options.end() ? key : o->second;
  }

 private:
  struct Entry {
    std::string label;
    std::unordered_map<std::string, std::string> options;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// The player rows of one file, read through their column names.
class PlayerTable {
 public:
  // Keeps a reference to the table and no copy, so the table must outlive this reader and must not
  // be a temporary.
  explicit PlayerTable(const CompactTable& t) : t_(t) {}
  size_t size() const { return t_.size(); }
  CellView cell(size_t r, std::string_view column) const {
    // A negative index means the file has no such column. It reads as a null cell, so an older or
    // narrower file gives missing values where an unchecked index would reach outside the row.
    const int c = t_.column_index(column);
    return c < 0 ? CellView() : t_.at(r, static_cast<size_t>(c));
  }
  std::optional<double> num(size_t r, std::string_view column) const { return number(cell(r, column)); }
  std::string text(size_t r, std::string_view column) const {
    // A null cell becomes an empty string, which means a null and an empty text look alike to the
    // callers of text().
    const CellView v = cell(r, column);
    return v.is_null() ? std::string() : diagnosis::cell_text(v);
  }
  std::string name(size_t r) const {
    // Takes `name` and falls back to `player_name` when that is empty or absent. The result
    // doubles as an identity: starters, used players and roster notes are matched by this text.
    std::string n = text(r, "name");
    return n.empty() ? text(r, "player_name") : n;
  }
  // Rows of the team (ids as text) with at least `min_minutes` minutes; every row of it when no minimum.
  // The team's rows; `away` leaves out the players who miss the match.
  std::vector<size_t> team(const Json& team_id, std::optional<double> min_minutes,
                           const availability::Absences* away = nullptr) const {
    std::vector<size_t> out;
    // A null team id selects nobody. Without this test its text form could be compared with the
    // rows and pick up some of them.
    if (team_id.is_null()) return out;
    const std::string id = text_of(team_id);
    for (size_t r = 0; r < size(); ++r) {
      if (text(r, "team_id") != id) continue;
      if (away && away->missing(text(r, "player_id"))) continue;
      if (min_minutes) {
        // Once a minimum is asked for, a row with no readable minutes is left out too, since it
        // cannot be shown to reach it.
        const auto m = num(r, "minutes");
        if (!m || *m < *min_minutes) continue;
      }
      out.push_back(r);
    }
    return out;
  }

 private:
  const CompactTable& t_;
};

// A player listed at any one of `codes` (positions split at "/" and ",").
bool listed_at(const std::string& position, const std::set<std::string, std::less<>>& codes) {
  // Walks the pieces between separators. For "D/WBL" the first piece ends at 1 and the next starts
  // at 2; no further separator is found, so the end becomes 5, and the start of 6 then ends the
  // loop. Spaces around a piece are stripped, so "ML, AMC" matches AMC.
  size_t start = 0;
  while (start <= position.size()) {
    size_t end = position.find_first_of("/,", start);
    if (end == std::string::npos) end = position.size();
    if (codes.count(to_upper(strip(std::string_view(position).substr(start, end - start))))) return true;
    start = end + 1;
  }
  return false;
}

// One ranked player. `score` is already rounded to one decimal, so sorting, thresholds and printed
// text all work from the same figure.
struct Ranked {
  std::string name, position;
  double score;
};

// Players by the mean of the listed attributes they have (one decimal), best first, then by name; a player
// missing more than one of them, or all of them, is left out.
std::vector<Ranked> rank(const PlayerTable& players, const std::vector<size_t>& rows,
                         const std::vector<std::string>& attributes, size_t top) {
  std::vector<Ranked> out;
  for (size_t r : rows) {
    double sum = 0;
    size_t have = 0;
    for (const std::string& a : attributes)
      if (auto v = players.num(r, a)) {
        sum += *v;
        ++have;
      }
    // With four attributes, a player who has three is scored on the mean of those three, and one
    // who has two is dropped. With the pair corners and technique, a player with Corners 14 and no
    // Technique scores 14.0. A single-attribute list needs that attribute, because having none is
    // rejected first.
    if (have == 0 || attributes.size() - have > 1) continue;
    out.push_back({players.name(r), players.text(r, "position"), round1(sum / static_cast<double>(have))});
  }
  // Scores were rounded before this point, so raw means of 13.04 and 12.96 are both 13.0 and the
  // name decides between them. The stable sort leaves rows with equal score and name in file
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
    return a.score != b.score ? a.score > b.score : a.name < b.name;
  });
  if (out.size() > top) out.resize(top);
  return out;
}

// An empty ranking becomes an empty array, not null, and the renderer then leaves that line out.
Json ranked_json(const std::vector<Ranked>& list) {
  Json out = Json::array();
  for (const Ranked& p : list) out.push_back(Json{{"name", p.name}, {"position", p.position}, {"score", p.score}});
  return out;
}

// Our players of a list as the roster names them: a borrowed one with his loan, an injured one with his date.
void mark_ours(Json& list, const availability::Roster& roster) {
  // Edits the list in place and adds a `status` to the players the roster has a note for;
  // with_status prints it later. The ranked entries carry no player id, so an empty one is passed
  // and the name has to do the matching.
  if (!list.is_array()) return;
  for (Json& p : list)
    if (p.is_object() && jget(p, "name").is_string())
      if (const std::string note = roster.note("", p["name"].get<std::string>()); !note.empty()) p["status"] = note;
}

// "Benoît Nevet (on loan from Olympique Corval until 2027-05-31)": a name with its status, when it has one.
std::string with_status(const Json& p) {
  // A missing name or status reads as empty text, so an entry without a status prints as the bare
  // name.
  const std::string name = jstr_or(p, "name", "");
  const std::string status = jstr_or(p, "status", "");
  return status.empty() ? name : name + " (" + status + ")";
}

// The options in force and the labels every setting item is made with.
class ItemMaker {
 public:
  // Both references are kept for the life of the maker. In build_briefing they point to the plan
  // record and to the labels, which are declared before it and so outlive it.
  ItemMaker(const Json& values, const Labels& labels) : values_(values), labels_(labels) {}

  // Builds one item in the shape the renderer, the change count and feeds_weakness read. `to` is
  // an option key, not a label: it is compared with the plan's value and with the push list, and
  // is translated for display alone.
  Json operator()(std::string_view area, const std::string& instruction, const std::string& to, std::string why,
                  Json evidence, std::string_view native) const {
    Json item = Json::object();
    item["area"] = area;
    item["instruction"] = instruction;
    item["to"] = to;
    // With no label file the keys show through, so Tempo and Higher print as "Tempo: Higher".
    item["fm_setting"] = labels_.instruction(instruction) + ": " + labels_.option(instruction, to);
    // A null here means the plan does not say how the instruction is set now. The item then
    // carries a null `from`, the not-decoded label and already_set false, so it counts as a change
    // to make.
    const Json& current = jget(values_, instruction);
    item["from"] = current;
    item["already_set"] = !current.is_null() && text_of(current) == to;
    item["from_label"] = current.is_null() ? std::string(kNotDecoded) : labels_.option(instruction, text_of(current));
    item["why"] = std::move(why);
    item["evidence"] = std::move(evidence);
    item["native_advice_category"] = native;
    item["evidence_grade"] = "C";
    return item;
  }

 private:
  const Json& values_;
  const Labels& labels_;
};

// Hands out a percentile when the profile entry is marked save_consistent. With another status or
// none the figure reads as missing, and the rules built on it do not fire.
std::optional<double> profile_percentile(const Json& analysis, std::string_view entry) {
  const Json& e = jget(jget(analysis, "profile"), entry);
  if (jstr(e, "status") != "save_consistent") return std::nullopt;
  return number(jget(e, "percentile"));
}

std::shared_ptr<const CompactTable> read_table_or_null(const fs::path& path, std::string_view kind,
                                                       const TableLoader& load) {
  // Separates an absent file, which returns null with no report, from one that is there but cannot
  // be read, which is reported in the handler below.
  if (!file_identity(path)) return nullptr;
  try {
    return cached_table(path, kind, load);
  } catch (const Error& e) {
    report_damaged_input(path.string(), e.text());
    return nullptr;  // an unreadable run file reads as missing, named
  }
}

const std::vector<std::string>& player_columns() {
  // The fixed columns come first, then the category attributes. Several attributes belong to more
  // than one category, pace for instance, so each is looked up before it is added and no column is
  // requested twice.
  static const std::vector<std::string> kColumns = [] {
    std::vector<std::string> cols = {"team_id",  "player_id", "name",  "player_name", "position", "minutes",
                                     "league_season_goals", "league_season_xg_per90",
                                     "league_season_yellow_cards", "corners", "long_throws", "long_shots"};
    for (const Category& c : categories())
      for (const std::string& a : c.attributes)
        if (std::find(cols.begin(), cols.end(), a) == cols.end()) cols.push_back(a);
    return cols;
  }();
  return kColumns;
}

}  // namespace

double BriefingThresholds::operator[](std::string_view name) const {
  // Values hold the names of the defaults list, so a misspelt name in a rule fails at once with
  // its own text instead of reading as zero. Integers such as 70 come back as doubles.
  const Json* v = jfind(values, name);
  if (!v) throw KeyError(std::string(name));
  return v->get<double>();
}

namespace {
// The briefing's own settings: the code's defaults when the file is absent; a file that is there but
// is no JSON record is an error naming it, never quietly the defaults.
Json briefing_settings_file(const fs::path& path) {
  // An absent file gives an empty object, which briefing_thresholds then fills with the defaults.
  if (!probe_exists(path)) return Json::object();
  Json doc;
  try {
    doc = load_json_file(path);
  } catch (const ValueError& e) {
    // Named where the stage reports what it carried on without: the plan goes on without the briefing.
    report_damaged_input(path.string(), e.what());
    // The path goes in front of the message when the message does not already contain it, so the
    // file is named once and not twice.
    const std::string what = e.what();
    throw ValueError(what.find(path.string()) == std::string::npos ? path.string() + ": " + what : what);
  }
  if (!doc.is_object()) {
    // Valid JSON of another kind, an array for example, is reported and refused just like a parse
    // failure.
    report_damaged_input(path.string(), "not a JSON object");
    throw ValueError(path.string() + " must hold a JSON object");
  }
  return doc;
}
}  // namespace

BriefingThresholds briefing_thresholds(const Json* config) {
  // A configuration passed in replaces the file completely, and the file is then not even opened.
  // The local copy must live to the end of the function, because the references below may point
  // into it.
  const Json file = config ? Json() : briefing_settings_file(paths::project_root() / "config" / "vantor_briefing.json");
  const Json& given = jget(config ? *config : file, "thresholds");
  BriefingThresholds out;
  out.values = Json::object();
  for (const auto& [name, fallback] : defaults()) {
    // Each name is settled on its own. A leaky_percentile given as text falls back to 70 while its
    // neighbours keep their configured numbers. The value may be bare or in the wrapper that
    // unwrap_value takes off.
    const Json* v = jfind(given, name);
    const Json& inner = v ? unwrap_value(*v) : fallback;
    out.values[name] = inner.is_number() && std::isfinite(inner.get<double>()) ? inner : fallback;
  }
  const Json* cards = jfind(given, "yellow_card_thresholds");
  // One branch is a temporary, so the result is a separate value whose life the const reference
  // extends to the end of the function.
  const Json& list = cards ? unwrap_value(*cards) : Json();
  // An empty list passes this test, because all_of holds on an empty range. It then yields no
  // thresholds and booking_warnings stays silent. One entry that is not a finite number rejects
  // the whole list in favour of 5, 10 and 15.
  if (list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& x) {
        return x.is_number() && std::isfinite(x.get<double>());
      })) {
    // Fractions are cut off: a configured 5.9 becomes 5. The finite test above is needed because
    // casting an infinite value to an integer is undefined.
    for (const Json& x : list) out.yellow_cards.push_back(static_cast<int64_t>(x.get<double>()));
  } else {
    out.yellow_cards.assign(std::begin(kYellowDefaults), std::end(kYellowDefaults));
  }
  return out;
}

namespace {

// Per team id: the figures the strength gap and the finishing item read.
Json strength_table(const diagnosis::LeagueTable& table) {
  // Keyed by team id as text, so lookups have to convert their ids with text_of. The per-match
  // figures are floating-point divisions by matches played: 20 points from 10 matches give a ppm
  // of 2.0. build_briefing tests `played` against its minimum before it uses them.
  Json out = Json::object();
  for (const auto& t : table.rows) {
    const double n = static_cast<double>(t.played);
    const double gf = static_cast<double>(t.gf), ga = static_cast<double>(t.ga);
    out[t.team_id] = Json{{"played", t.played}, {"points", t.points}, {"gf", gf},          {"ga", ga},
                          {"ppm", t.points / n}, {"gf_pm", gf / n},    {"ga_pm", ga / n}};
  }
  return out;
}

}  // namespace

Json league_table(const CompactTable& fixtures, const std::string& competition_id,
                  const std::optional<std::string>& cutoff, const std::optional<std::string>& season_start) {
  // The two dates change places here: this function takes the cutoff before the season start,
  // while league_table_of receives the season start first. Both are optional strings, so a mix-up
  // would still compile.
  return strength_table(diagnosis::league_table_of(fixtures, competition_id, season_start, cutoff));
}

// Looks for the first front_five requirement with readable players and judges it on mean work rate
// and mean stamina. The answer has three states: can_press is true, false, or null when no such
// data was found. Callers must keep null apart from false.
Json front_five_press(const Json& vantor_plan, const Json& minimum) {
  // A minimum that is not a number counts as 0 in the comparison, while the returned record still
  // shows the value as it was given.
  const double min = number(minimum).value_or(0);
  const Json& fit = jget(vantor_plan, "instruction_fit");
  if (fit.is_array()) {
    for (const Json& item : fit) {
      const Json& reqs = jget(item, "requirements");
      if (!reqs.is_array()) continue;
      for (const Json& req : reqs) {
        if (jstr(req, "unit") != "front_five") continue;
        const Json& players = jget(req, "players");
        if (!players.is_array() || players.empty()) continue;
        // Work rate sits at index 0 and stamina at index 1. Each has its own count, so a player
        // with one of the two still adds to that mean without pulling the other one down.
        double sums[2] = {0, 0};
        int counts[2] = {0, 0};
        for (const Json& p : players) {
          const Json& attrs = jget(p, "attributes");
          int i = 0;
          for (const char* a : {"work_rate", "stamina"}) {
            if (auto v = number(unwrap_value(jget(attrs, a)))) {
              sums[i] += *v;
              counts[i] += 1;
            }
            ++i;
          }
        }
        // If either attribute could not be read for a single player, this requirement gives no
        // verdict and the search moves on. It also prevents a division by zero.
        if (counts[0] == 0 || counts[1] == 0) continue;
        // The means are rounded before they are compared, so the verdict agrees with the printed
        // figure: 13.96 shows as 14.0 and meets a minimum of 14.
        const double wr = round1(sums[0] / counts[0]), st = round1(sums[1] / counts[1]);
        return Json{{"means", Json{{"work_rate", wr}, {"stamina", st}}},
                    {"minimum", minimum},
                    {"can_press", wr >= min && st >= min}};
      }
    }
  }
  // Nothing usable was found. The same keys are present with nulls, so the caller can index the
  // record without checking its shape.
  return Json{{"means", nullptr}, {"minimum", minimum}, {"can_press", nullptr}};
}

namespace {
// Both fixture readers below pass this kind and the same loader, so they ask the cache for the
// same table.
constexpr std::string_view kFixturesKind = "opposition_fixtures";
CompactTable read_fixtures(const fs::path& path) { return read_csv(path); }
}  // namespace

// Lets an Error from the load pass on to the caller. fixture_table is the tolerant counterpart,
// which reports the problem and returns null.
std::shared_ptr<const CompactTable> read_fixture_table(const fs::path& path) {
  return cached_table(path, kFixturesKind, read_fixtures);
}

std::shared_ptr<const CompactTable> fixture_table(const fs::path& data_dir) {
  return read_table_or_null(data_dir / "fixtures.csv", kFixturesKind, read_fixtures);
}

// Describes the read that covers both teams at once: the needed columns, and a row filter on
// team_id that takes either id. A null id adds nothing to the filter, which fits
// PlayerTable::team, where a null id selects no rows.
TableWant briefing_player_want(const Json& managed_team_id, const Json& opponent_id) {
  // Every part reads one side's rows; an empty id stands for the rows without one: then every row is read.
  TableWant want{player_columns(), CsvRowFilter{{{"team_id", {}}}}, CsvCells::NullForEmpty};
  for (const Json* id : {&managed_team_id, &opponent_id})
    if (!id->is_null()) {
      want.rows->any_of[0].values.push_back(text_of(*id));
      if (want.rows->any_of[0].values.back().empty()) {
        // Dropping the filter must be followed by leaving the loop, since a second id would
        // otherwise be pushed into a filter that no longer exists.
        want.rows.reset();
        break;
      }
    }
  return want;
}

// Reads the player file narrowed to the two teams, without going through cached_table, so each
// call parses it again. Null means either that the file is absent or that it was reported as
// unreadable; the parts that use the table accept null.
std::shared_ptr<const CompactTable> briefing_player_rows(const fs::path& data_dir, const Json& managed_team_id,
                                                         const Json& opponent_id) {
  const fs::path path = data_dir / "diagnosis_players.csv";
  if (!file_identity(path)) return nullptr;
  try {
    const TableWant want = briefing_player_want(managed_team_id, opponent_id);
    // One want goes in, so the first table of the result is the answer. `want` is passed by
    // address and has to live until the read returns.
    return std::make_shared<const CompactTable>(std::move(read_csv_wants(path, {&want}).front()));
  } catch (const Error& e) {
    report_damaged_input(path.string(), e.text());
    return nullptr;  // an unreadable run file reads as missing, named
  }
}

Json booking_warnings(const CompactTable* table, const Json& managed_team_id, const BriefingThresholds& thresholds,
                      const availability::Absences* away) {
  // With no table the list is empty, which looks the same as having no player near a limit.
  Json out = Json::array();
  if (!table) return out;
  const PlayerTable players(*table);
  // The totals in force are copied into the evidence of each warning, so a reader sees which
  // limits were assumed.
  Json assumed = Json::array();
  for (int64_t t : thresholds.yellow_cards) assumed.push_back(t);
  // No minimum of minutes applies, since a rarely used player can be close to a ban as well.
  // Players in `away` are skipped because they miss the match.
  for (size_t r : players.team(managed_team_id, std::nullopt, away)) {
    // Tackling is an outfield instruction: a goalkeeper is given none.
    if (listed_at(players.text(r, "position"), {"GK"})) continue;
    const auto n = players.num(r, "league_season_yellow_cards");
    // The finite test has to come before the cast below, as an infinite double has no defined
    // integer value.
    if (!n || !std::isfinite(*n)) continue;
    const auto cards = static_cast<int64_t>(*n);
    // With the totals 5, 10 and 15, a player on 4 cards gives 5 and is warned about, while one on
    // 5 cards gives 6 and is passed over.
    if (std::find(thresholds.yellow_cards.begin(), thresholds.yellow_cards.end(), cards + 1) ==
        thresholds.yellow_cards.end())
      continue;
    const std::string name = players.name(r);
    // Built by hand and not through ItemMaker, because this is a player instruction. It has no
    // `instruction`, `from_label` or `already_set`, so the renderer shows no current state,
    // feeds_weakness finds no match and the change count includes it.
    Json item = Json::object();
    item["area"] = "discipline";
    item["player"] = name;
    item["yellow_cards"] = cards;
    item["fm_setting"] = "Player instruction for " + name + ": Tackling - Ease Off Tackles";
    item["why"] = std::to_string(cards) +
                  " league yellow cards: one booking from a suspension (check this competition's limits in FM)";
    item["evidence"] = Json{{"yellow_cards", cards}, {"assumed_thresholds", assumed}};
    item["native_advice_category"] = "One booking away from a suspension / Ease Off Tackles";
    item["evidence_grade"] = "B";
    out.push_back(std::move(item));
  }
  return out;
}

// Makes up to four picks in a fixed order: scorer, playmaker, crosser, long-range shooter. The
// order matters because the first three put the player in `used`, so a later pick goes to the next
// best man.
Json opposition_instructions(const CompactTable* table, const Json& opponent_id, const BriefingThresholds& thresholds) {
  Json out = Json::array();
  if (!table) return out;
  const PlayerTable players(*table);
  // The set-piece minimum of minutes is reused here to keep the choice to players who have
  // featured enough.
  const std::vector<size_t> rows = players.team(opponent_id, thresholds["set_piece_min_minutes"]);
  // Holds names, so two players of the same name count as one and the second gets no instruction.
  std::set<std::string> used;
  // The unused candidate with the highest key; ties keep file order.
  auto best = [&](const std::function<std::optional<double>(size_t)>& key) -> std::optional<std::pair<size_t, double>> {
    std::optional<std::pair<size_t, double>> top;
    for (size_t r : rows) {
      // Marking and pressing triggers are for their outfield players, never their goalkeeper.
      if (used.count(players.name(r)) || listed_at(players.text(r, "position"), {"GK"})) continue;
      const auto k = key(r);
      // The strict comparison is what keeps the earlier row on a tie. A row whose key is missing
      // is never a candidate.
      if (k && (!top || *k > top->second)) top = {r, *k};
    }
    return top;
  };
  // `mark` says whether the player is then closed to later picks. The last pick passes false, as
  // no further one follows it.
  auto add = [&](size_t r, const char* instruction, std::string why, const char* native, bool mark) {
    out.push_back(Json{{"player", players.name(r)},
                       {"position", players.text(r, "position")},
                       {"instruction", instruction},
                       {"why", std::move(why)},
                       {"native", native}});
    if (mark) used.insert(players.name(r));
  };

  // Goals count fully and expected goals per 90 minutes count tenfold, so 12 goals with 0.45 score
  // 16.5 and beat 14 goals with 0.20 at 16.0. A row without goals has no key, which is why the
  // goals of the winner can be dereferenced below.
  if (auto s = best([&](size_t r) -> std::optional<double> {
        const auto goals = players.num(r, "league_season_goals");
        if (!goals) return std::nullopt;
        return *goals + 10 * players.num(r, "league_season_xg_per90").value_or(0);
      }))
    add(s->first, "Mark Tightly",
        "their main scoring threat (" + short_num(*players.num(s->first, "league_season_goals")) +
            (*players.num(s->first, "league_season_goals") == 1 ? " league goal)" : " league goals)"),
        "mark tightly opposition instruction", true);

  // All three attributes must be known, since a mean of two would not compare with the others.
  // Values of 16, 15 and 14 give 15 and just meet the default minimum. The threshold is tested on
  // the best candidate alone; if he misses it, no playmaker is named.
  if (auto p = best([&](size_t r) -> std::optional<double> {
        if (!listed_at(players.text(r, "position"), kPlaymaker)) return std::nullopt;
        const auto v = players.num(r, "vision"), pa = players.num(r, "passing"), t = players.num(r, "technique");
        if (!v || !pa || !t) return std::nullopt;
        return (*v + *pa + *t) / 3;
      });
      p && p->second >= thresholds["creator_min"])
    add(p->first, "Mark Tightly", "their playmaker (vision/passing/technique " + format_fixed(p->second, 1) + ")",
        "mark tightly opposition instruction (controlling the game)", true);

  // Picks the best remaining wide player by Crossing. If their top scorer is a winger he is
  // already used, and the next best crosser is weighed against the minimum instead.
  if (auto c = best([&](size_t r) -> std::optional<double> {
        if (!listed_at(players.text(r, "position"), kWide)) return std::nullopt;
        return players.num(r, "crossing");
      });
      c && c->second >= thresholds["crosser_min"])
    add(c->first, "Always Trigger Press", "their best crosser (Crossing " + short_num(c->second) + ")",
        "pressing trigger opposition instruction (dangerous crosses)", true);

  // Has no position test, so any outfield player not yet used may be named.
  if (auto l = best([&](size_t r) { return players.num(r, "long_shots"); });
      l && l->second >= thresholds["long_shooter_min"])
    add(l->first, "Always Trigger Press", "shoots from distance (Long Shots " + short_num(l->second) + ")",
        "pressing trigger opposition instruction (long-range shooting)", false);
  return out;
}

// Collects the names of the plan's `starters`, an object from slot to name. Slots without a text
// name are skipped. An empty set means the eleven is not known, and set_piece_plan then selects by
// minutes.
std::set<std::string> expected_eleven(const Json& call) {
  std::set<std::string> out;
  if (const Json& named = jget(call, "starters"); named.is_object())
    for (const auto& [slot, name] : named.items())
      if (name.is_string()) out.insert(name.get<std::string>());
  return out;
}

Json set_piece_plan(const CompactTable* table, const Json& analysis, const BriefingThresholds& thresholds,
                    const std::set<std::string>* starters) {
  // The renderer prints the section for the status "proxy", so this record keeps the reason in the
  // JSON and prints nothing.
  if (!table) return Json{{"status", "unavailable"}, {"reason", "diagnosis_players.csv missing"}};
  const PlayerTable players(*table);
  const double min_minutes = thresholds["set_piece_min_minutes"];
  const availability::Absences away = availability::from_json(jget(analysis, "unavailable_players"));
  // The takers of the next match are among the players expected to start it.
  std::vector<size_t> ours;
  // Starters are matched by name and need no minimum of minutes, so a new signing in the expected
  // eleven can still be a taker. Absent players are removed even when the plan names them.
  if (starters && !starters->empty())
    for (size_t r : players.team(jget(analysis, "managed_team_id"), std::nullopt, &away))
      if (starters->count(players.name(r))) ours.push_back(r);
  // False when the eleven is unknown and also when none of its names is found among the team's
  // rows. The flag also selects the wording of `basis`, so the text says which group was ranked.
  const bool from_starters = !ours.empty();
  if (!from_starters) ours = players.team(jget(analysis, "managed_team_id"), min_minutes, &away);
  // A goalkeeper takes no corner or throw-in and has no outfield set-piece job (no blocker, no tracker).
  auto outfield_of = [&](const std::vector<size_t>& rows) {
    std::vector<size_t> out;
    for (size_t r : rows)
      if (!listed_at(players.text(r, "position"), {"GK"})) out.push_back(r);
    return out;
  };
  const std::vector<size_t> outfield = outfield_of(ours);
  // Their keeper stays in goal too: he is no aerial threat at their set pieces.
  const std::vector<size_t> theirs = outfield_of(players.team(jget(analysis, "opponent_id"), min_minutes));
  const Json& profile = jget(analysis, "set_piece_profile");
  // Our figure minus theirs, or nothing. A missing difference leads to the mixed delivery and the
  // tight marking below, the same as a difference inside the edge.
  const auto d = number(jget(jget(profile, "aerial_matchup"), "difference"));
  const double edge = thresholds["set_piece_edge"];

  Json cats = Json::object();
  for (const Category& c : categories())
    cats[std::string(c.key)] = Json{{"fm_category", c.fm_category},
                                    {"attributes", c.attributes},
                                    {"players", ranked_json(rank(players, outfield, c.attributes, 3))}};

  std::string why = "aerial matchup unavailable";
  if (d) {
    // Adds a plus sign to a number that has no minus, so 1.3 reads "+1.3" and -0.4 stays as it is.
    std::string signed_d = format_fixed(*d, 1);
    if (signed_d.front() != '-') signed_d.insert(signed_d.begin(), '+');
    why = "aerial matchup difference " + signed_d + " (our - their regulars' Heading/Jumping Reach)";
  }
  Json attacking = Json::object();
  // Our own ranking by attributes. The renderer uses it when the plan holds no corner_takers taken
  // from the save.
  attacking["corners_taker"] = ranked_json(rank(players, outfield, {"corners", "technique"}, 2));
  // With an edge of 1.0, a difference of 1.3 gives inswinging corners, -1.0 gives short corners
  // and 0.4 the mixed delivery. Both bounds are inclusive.
  attacking["delivery"] = d && *d >= edge    ? "Inswinging corners at the far post; our Aerial Threats attack the box"
                          : d && *d <= -edge ? "Short or worked corners for our Creators; avoid hopeful high balls"
                                             : "Mixed delivery; near post for the best Aerial Threat";
  attacking["why"] = why;
  // A single attribute is ranked, so the score is the Long Throws value itself. The advice needs
  // that score to reach the minimum and our aerial difference not to be negative; an unknown
  // difference counts as 0 and does not block it.
  const std::vector<Ranked> throwers = rank(players, outfield, {"long_throws"}, 1);
  if (!throwers.empty() && throwers[0].score >= thresholds["long_throw_min"] && d.value_or(0) >= 0)
    attacking["throw_ins"] =
        "Attacking third: Long Throw by " + throwers[0].name + " (Long Throws " + short_num(throwers[0].score) + ")";

  Json defending = Json::object();
  // Zonal marking is chosen at the same bound as the short corners, so attack and defence change
  // together when they outclass us in the air.
  defending["marking"] = d && *d <= -edge ? "Zonal marking with Aerial Defenders on the posts; mark their top threats tightly"
                                          : "Tight marking on their top aerial threats; keep Counter Attackers up";
  defending["their_top_aerial_threats"] = ranked_json(rank(players, theirs, {"heading", "jumping_reach", "strength"}, 3));
  defending["why"] = why;

  Json changes = Json::array();
  // The save's corner lists with their recommended takers answer who takes corners, in one answer.
  Json corner_picks = Json::array();
  const Json& lists = jget(jget(jget(profile, "ours"), "assigned_takers"), "lists");
  // Accepts an object keyed by list name or a plain array. Calling key() on an array iterator
  // throws in nlohmann::json, so each use of it below is preceded by an is_object test.
  if (lists.is_object() || lists.is_array()) {
    for (auto it = lists.begin(); it != lists.end(); ++it) {
      const Json& list = *it;
      const Json& better = jget(list, "better_attribute_option");
      const Json& listed = jget(list, "players");
      // The player who heads the list now, or null for an empty or missing list. Since one branch
      // is a temporary, this is a copy that the reference keeps alive.
      const Json& first = listed.is_array() && !listed.empty() ? listed.front() : Json();
      Json label = jget(list, "label");
      if (label.is_null() && lists.is_object()) label = it.key();
      if (lists.is_object() && it.key().starts_with("corners")) {
        const Json& instead = jget(list, "injured_taker_replacement");
        // The replacement for a taker who cannot play comes first, then the better option, then
        // the present first taker. The corner answer thus agrees with the change recorded for the
        // same list.
        const Json& pick = instead.is_object() ? instead : better.is_object() ? better : first;
        // Several corner lists may point to the same player; he is listed once, with the value
        // from the first list that named him.
        const bool seen = std::any_of(corner_picks.begin(), corner_picks.end(),
                                      [&](const Json& p) { return p["name"] == jget(pick, "name"); });
        if (jget(pick, "name").is_string() && !seen)
          corner_picks.push_back(Json{{"name", pick["name"]}, {"score", jget(pick, "value")}, {"basis", "Corners"}});
      }
      // The save's first taker misses the match: the best fit who can play takes it instead.
      if (const Json& instead = jget(list, "injured_taker_replacement"); instead.is_object()) {
        Json change{{"list", label},
                    {"current", jget(first, "name")},
                    {"current_injured_until", jget(first, "injured_until")},
                    {"better", jget(instead, "name")},
                    {"better_value", jget(instead, "value")}};
        // These flags say why the first taker is passed over when injury is not the reason. Each
        // is written when true and left out otherwise, and the renderer turns them into a short
        // remark.
        if (jbool_or(first, "not_in_expected_eleven", false)) change["current_not_in_expected_eleven"] = true;
        if (jbool_or(first, "goalkeeper", false)) change["current_goalkeeper"] = true;
        if (jbool_or(first, "first_list_taker", false)) change["current_first_list_taker"] = true;
        changes.push_back(std::move(change));
        // Ends the work on this list, so that it yields one change and the better option is not
        // added beside the replacement.
        continue;
      }
      // With no better option the present order stands, and the list does not appear among the
      // changes.
      if (!better.is_object()) continue;
      changes.push_back(Json{{"list", label},
                             {"current", jget(first, "name")},
                             {"better", jget(better, "name")},
                             {"better_value", jget(better, "value")}});
    }
  }

  Json out = Json::object();
  out["status"] = "proxy";
  // Left out when empty. The renderer takes the presence of this array as the sign to prefer it
  // over the attribute ranking.
  if (!corner_picks.empty()) out["corner_takers"] = std::move(corner_picks);
  out["categories"] = std::move(cats);
  out["attacking"] = std::move(attacking);
  out["defending"] = std::move(defending);
  out["taker_changes"] = std::move(changes);
  out["basis"] = (from_starters ? std::string("visible attributes of the expected starters of the next match")
                                 : "visible attributes of players with " + std::to_string(static_cast<int64_t>(min_minutes)) +
                                       "+ minutes") +
                 "; category attribute lists are football principle (FM27 ranks its categories by attributes it does "
                 "not publish)";
  return out;
}

namespace {

// The football season of a YYYY-MM-DD date, by the year it starts in (seasons turn on 1 July).
std::optional<int> season_year(const std::string& date) {
  // Checks the year, the dash after it and the month digits; the day is not examined, so "2027-05"
  // is enough. Text in another shape gives nothing where stoi could throw.
  if (date.size() < 7 || date[4] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6})
    if (!std::isdigit(static_cast<unsigned char>(date[i]))) return std::nullopt;
  const int year = std::stoi(date.substr(0, 4));
  // Months before July belong to the season that began the year before: 2027-05-31 gives 2026, the
  // same as 2026-08-15, while 2027-07-01 gives 2027.
  return year - ((date[5] - '0') * 10 + (date[6] - '0') < 7 ? 1 : 0);
}

// Removes a trailing ".0", so an id read as a decimal, such as 11.0, equals the whole number 11.
// Null becomes empty text, which league_bookings_count reads as an unknown competition.
std::string id_text(const Json& v) {
  if (v.is_null()) return {};
  std::string t = text_of(v);
  if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
  return t;
}

}  // namespace

// Decides whether league cards matter for this match. A different season or a different
// competition says no. An unknown date, scope or competition id does not rule the match out, so
// the warnings are kept in doubt.
bool league_bookings_count(const Json& fixture, const Json& context,
                           const std::optional<diagnosis::LeagueScope>& scope) {
  const auto match_season = season_year(text_of(jget(fixture, "date")));
  const auto save_season = season_year(text_of(jget(context, "game_date")));
  if (match_season && save_season && *match_season != *save_season) return false;
  const std::string competition = id_text(jget(fixture, "competition_id"));
  return !scope || competition.empty() || competition == id_text(Json(scope->competition_id));
}

namespace {

// What a setting pushes, for the settings that move a statistic the season diagnosis can flag: the
// metric and whether the setting raises it.
struct Push {
  std::string_view instruction, to, metric, words;
  bool raises;
};
// The two entries pull the same metric in opposite directions, so the same finding can clash with
// one setting or with the other, but not with both.
constexpr Push kPushes[] = {
    {"ShotsFromDistance", "ShootOnSight", "shots_outside_box_per_match", "long shots", true},
    {"Patience", "WorkBallIntoBox", "shots_outside_box_per_match", "long shots", false},
};

}  // namespace

// Returns a note when the item would push a flagged metric further the wrong way, and nothing
// otherwise. The first matching finding supplies the note.
std::optional<std::string> feeds_weakness(const Json& item, const Json& findings) {
  const std::string instruction = jstr_or(item, "instruction", ""), to = jstr_or(item, "to", "");
  for (const Push& push : kPushes) {
    if (push.instruction != instruction || push.to != to || !findings.is_array()) continue;
    for (const Json& f : findings) {
      // A finding counts when it concerns this metric and is classed WEAKNESS. One with no
      // direction is treated below as higher-is-better.
      if (jstr_or(f, "metric", "") != push.metric || jstr_or(f, "classification", "") != "WEAKNESS") continue;
      // A weakness of a lower-is-better metric is too much of it; of a higher-is-better one, too little.
      const bool too_much = jstr_or(f, "direction", "higher_is_better") == "lower_is_better";
      // A clash needs too much of a metric the setting raises, or too little of one it lowers.
      // ShootOnSight against too many long shots gives a note; ShootOnSight against too few is a
      // remedy and is skipped.
      if (too_much != push.raises) continue;
      const auto value = number(jget(f, "value"));
      const auto pct = number(jget(f, "percentile"));
      std::string note = std::string(push.words) + " are already a weakness";
      // The figures are added as a pair, when both can be shown; otherwise the note ends after the
      // plain statement.
      if (value && pct && readable::showable(*value) && readable::is_percentile(*pct))
        note += ": " + readable::number(*value) + " a match, " + readable::percentile(*pct) + " percentile";
      return note;
    }
  }
  return std::nullopt;
}

Json build_briefing(const Json& analysis, const fs::path& data_dir, const Json* config, const CompactTable* read_players,
                    const CompactTable* league_records) {
  // Comes first, and a settings file that cannot be used throws from here, before the run files
  // are opened. The caller has to be ready for that.
  const BriefingThresholds th = briefing_thresholds(config);
  const auto fixtures = fixture_table(data_dir);
  // Run files: a damaged one reads as empty too, but the console names it.
  const Json call = availability::run_record(data_dir / "vantor_plan.json");
  const Json context = availability::run_record(data_dir / "save_context.json");
  // Refers into `call`, as does what ItemMaker keeps of it, so the plan record must stay alive and
  // unchanged while items are made.
  const Json& values = jget(call, "team_instruction_values");
  const Labels labels;
  const ItemMaker item(values, labels);
  Json items = Json::array();
  std::vector<std::string> limits;

  const Json& fixture = jget(analysis, "fixture");
  // The match date wins over the date of the save. It limits the league table and is also passed
  // to the roster read further down. With neither date known, no cutoff applies.
  std::optional<std::string> cutoff;
  if (!jget(fixture, "date").is_null()) cutoff = text_of(fixture["date"]);
  if (!cutoff && !jget(context, "game_date").is_null()) cutoff = text_of(context["game_date"]);
  // The strength gap reads the one league table: this season's league matches of our competition.
  const auto scope = diagnosis::league_scope(data_dir);
  const Json& competition = jget(fixture, "competition_id");
  // Prefers the table of the detected league. Without a scope it is computed from the fixtures for
  // the competition of this match, and with no fixtures or no competition id it stays empty, which
  // leads to the "too few" limit.
  const Json table = scope                    ? strength_table(diagnosis::current_league_table(data_dir, cutoff, league_records))
                     : !fixtures                ? Json::object()
                     : !competition.is_null()   ? league_table(*fixtures, text_of(competition), cutoff)
                                                : Json::object();
  // `venue_side` decides when the key is there, and `venue` is the fallback. Whatever does not
  // read "home" is treated as away and costs us the home advantage.
  const bool home = jfind(fixture, "venue_side") ? jstr(fixture, "venue_side") == "home"
                                                 : jstr(fixture, "venue") == "home";

  // Approach and finishing: both sides with enough league matches.
  const double min_matches = th["min_league_matches"];
  const Json& us = jget(analysis, "managed_team_id");
  const Json& them = jget(analysis, "opponent_id");
  // A null id or a team that is not in the table leaves no object here, and the condition below
  // then skips the approach and finishing rules.
  const Json& ours = us.is_null() ? Json() : jget(table, text_of(us));
  const Json& theirs = them.is_null() ? Json() : jget(table, text_of(them));
  if (ours.is_object() && theirs.is_object() && jnum_or(ours, "played", 0) >= min_matches &&
      jnum_or(theirs, "played", 0) >= min_matches) {
    const double our_ppm = ours["ppm"].get<double>(), their_ppm = theirs["ppm"].get<double>();
    const double adv = th["home_advantage_ppm"];
    // Home advantage is added at home and subtracted away. With 1.2 points a match against 1.9 in
    // an away match, the gap is -0.7 - 0.3 = -1.0, which reaches the default for heavy favourites
    // on their side.
    const double gap = our_ppm - their_ppm + (home ? adv : -adv);
    // Compared without the binary noise of the subtraction: 1.4 - 0.6 - 0.3 is a gap of 0.5.
    const double g = round_half_even(gap, 9);
    const Json evidence = {{"our_ppm", round2(our_ppm)},
                           {"their_ppm", round2(their_ppm)},
                           {"venue", home ? "home" : "away"},
                           {"strength_gap_ppm", round2(gap)}};
    // The bounds are inclusive. The large underdog gap is tested before the smaller one, because a
    // gap of -1.0 meets both tests and would otherwise get the milder advice.
    if (g >= th["favourite_gap_ppm"]) {
      Json fav = item("approach", "Tempo", "Higher", "we are clear favourites: play on the front foot", evidence,
                      "Play on the front foot / Look to attack");
      const Json& mentality = jget(call, "mentality");
      // Codes 1 to 5 get a step of one level: 4 gives "Balanced -> Positive for this match". Codes
      // 6 and 7 get none, so the advice does not go beyond Attacking.
      if (const auto code = jint(mentality, "code"); code && *code >= 1 && *code < 6)
        fav["mentality_step"] = std::string(kMentalities[*code]) + " -> " + kMentalities[*code + 1] + " for this match";
      items.push_back(std::move(fav));
    } else if (g <= -th["big_underdog_gap_ppm"]) {
      items.push_back(item("approach", "TimeWasting", "MoreOften",
                           "they are heavy favourites: make the game scrappy, slow it down", evidence,
                           "Best way to force a potential upset"));
      items.push_back(item("approach", "LineOfEngagement", "Low", "sit in and keep the game in front of us", evidence,
                           "Be defensively hard to beat"));
    } else if (g <= -th["underdog_gap_ppm"]) {
      items.push_back(item("approach", "LineOfEngagement", "Mid", "they are stronger: do not over-commit high",
                           evidence, "Be defensively hard to beat"));
    } else {
      // Reached when the gap lies strictly between the two smaller bounds, with the defaults
      // between -0.5 and 0.5.
      items.push_back(item("approach", "TimeWasting", "LessOften", "an even match: no need to waste time, give it a go",
                           evidence, "We have a chance / No need to waste time"));
    }

    // Goals conceded per match by each team with enough matches, both sides of this fixture
    // included. It is the scale their defence is placed on.
    std::vector<double> pool;
    for (const auto& [id, row] : table.items())
      if (row["played"].get<double>() >= min_matches) pool.push_back(row["ga_pm"].get<double>());
    const double their_ga = theirs["ga_pm"].get<double>();
    const auto pct = mid_rank_percentile(their_ga, pool);
    const Json finishing = {{"their_goals_against_per_match", round2(their_ga)}, {"league_percentile", opt1(pct)}};
    // A high percentile means many goals conceded, hence "leaky". The rounded figure is compared,
    // the same one the evidence shows, so 69.96 counts as 70.0. Between the two bounds no
    // finishing item is made.
    if (pct && round1(*pct) >= th["leaky_percentile"])
      items.push_back(item("attack", "Patience", "WorkBallIntoBox",
                           "they concede a lot: chances will come, work the ball into good positions", finishing,
                           "Chances will come to us"));
    else if (pct && round1(*pct) <= th["tight_percentile"])
      items.push_back(item("attack", "ShotsFromDistance", "ShootOnSight",
                           "they concede little: chances will be at a premium, do not be reluctant to shoot",
                           finishing, "Chances will be at a premium"));
  } else {
    // Reached when either side is absent from the table or short of matches. The reason goes to
    // the limits, so the reader knows the advice was skipped and not simply unnecessary.
    limits.push_back("Too few league fixtures with results for both teams; approach and finishing advice skipped.");
  }

  // Press.
  if (const auto press = number(jget(jget(jget(analysis, "axes"), "ball_winning_intensity"), "percentile"))) {
    const Json evidence = {{"their_ball_winning_intensity_percentile", round1(*press)}};
    // High pressing leads to long goal kicks and rare pressing to short ones. A percentile between
    // the two bounds gives no item.
    if (*press >= th["press_percentile"])
      items.push_back(item("build-up", "GoalKicks", "Long",
                           "they press hard and force turnovers: go long from goal kicks to reduce the risk of high "
                           "turnovers",
                           evidence, "Reduce risk of high turnovers"));
    else if (*press <= th["passive_percentile"])
      items.push_back(item("build-up", "GoalKicks", "Short", "they rarely press high: we can play short from goal kicks",
                           evidence, "Reduced likelihood of high turnovers"));
  }

  // Crossing.
  const auto headers = profile_percentile(analysis, "headers_won_per_match");
  const auto crosses = profile_percentile(analysis, "crosses_attempted_per_match");
  // One of the two signs is enough. The other may be unknown and is then written as null in the
  // evidence.
  if ((headers && *headers >= th["aerial_percentile"]) || (crosses && *crosses >= th["crossing_percentile"]))
    items.push_back(item("defence", "CrossEngagement", "Stop",
                         "they are a crossing / aerial threat: stop the crosses at source",
                         Json{{"their_headers_won_percentile", headers ? Json(*headers) : Json(nullptr)},
                              {"their_crosses_attempted_percentile", crosses ? Json(*crosses) : Json(nullptr)}},
                         "Opposition are a crossing threat / Opposition have aerial advantage"));

  // Careless in possession: engage higher only when our front five can press.
  if (const auto lost = profile_percentile(analysis, "possession_lost_per_match");
      lost && *lost >= th["careless_percentile"]) {
    // The minimum is handed over as JSON, so the evidence and the limit text show it just as it
    // was configured.
    const Json front = front_five_press(call, th.values["press_min_attribute"]);
    const Json& can = front["can_press"];
    // False alone blocks the high press. True and null both go on to the item, and null adds a
    // request to check the players first.
    if (can.is_boolean() && !can.get<bool>()) {
      // The means can be indexed here because front_five_press fills them whenever can_press is a
      // boolean.
      limits.push_back("They lose the ball a lot, but our front five lacks the work rate / stamina for a high press "
                       "(work rate " + short_num(front["means"]["work_rate"]) + ", stamina " +
                       short_num(front["means"]["stamina"]) + ", need " + short_num(front["minimum"]) +
                       "); no High Press is suggested.");
    } else {
      std::string why = "they lose the ball a lot: engage higher to force mistakes";
      // Their work rate and stamina were not read: the manager checks them before pressing higher.
      if (can.is_null()) why += " (check first that your front five have the work rate and stamina for it)";
      items.push_back(item("defence", "LineOfEngagement", "High", why,
                           Json{{"their_possession_lost_percentile", round1(*lost)}, {"our_front_five", front}},
                           "Engage higher up the pitch to force mistakes"));
    }
  }

  // Clinical finishers.
  if (const auto clinical = number(jget(jget(jget(analysis, "flags"), "clinical"), "percentile"));
      clinical && *clinical >= th["clinical_percentile"])
    items.push_back(item("defence", "DefensiveLineBehaviour", "DropOff",
                         "they finish their chances well (high xG per shot): keep them out of the box rather than step "
                         "up",
                         Json{{"their_xg_per_shot_percentile", *clinical}}, "Reduce goals conceded inside the area"));

  // Set pieces.
  const Json& matchup = jget(jget(analysis, "set_piece_profile"), "aerial_matchup");
  // Uses the same edge that gives inswinging corners in set_piece_plan, and here the matchup must
  // also have the status "proxy". An unknown difference counts as 0, which stays under the default
  // edge of 1.0.
  if (jstr(matchup, "status") == "proxy" && number(jget(matchup, "difference")).value_or(0) >= th["set_piece_edge"])
    items.push_back(item("set pieces", "PlayForSetPieces", "Yes",
                         "our aerial edge at set pieces is clear: play for set pieces", Json{{"aerial_matchup", matchup}},
                         "Increase chances of a positive result from set pieces"));

  // Holds the table when the caller supplied none. `players` is a bare pointer into it, so this
  // owner has to stay in scope until the last use below.
  const auto read_here = read_players ? nullptr : briefing_player_rows(data_dir, us, them);
  const CompactTable* players = read_players ? read_players : read_here.get();
  const availability::Absences away = availability::from_json(jget(analysis, "unavailable_players"));
  // Skipped as a whole for a cup match or a match in another season, where league cards bring no
  // ban. Absent players are left out inside booking_warnings.
  if (league_bookings_count(fixture, context, scope))
    for (Json& w : booking_warnings(players, us, th, &away)) items.push_back(std::move(w));

  // An item that would push play our own diagnosis flags as a weakness names that finding, and goes after
  // the others so that it is never what a page leads with.
  const Json& findings =
      jget(jget(jget(jget(analysis, "match_plan"), "our_diagnosis"), "stat_findings"), "findings");
  // Runs after the last item has been added, so that the partition below sees the final notes.
  for (Json& i : items)
    if (auto note = feeds_weakness(i, findings)) i["feeds_weakness"] = *note;
  // The stable form keeps the order of the rules inside both groups, with the approach advice
  // still ahead of the other unflagged items.
  std::stable_partition(items.begin(), items.end(), [](const Json& i) { return !jfind(i, "feeds_weakness"); });

  // Counted while `items` still holds its content; it is moved into the record further down.
  // Booking warnings have no already_set and are counted as changes.
  int64_t changes = 0;
  for (const Json& i : items)
    if (!jbool_or(i, "already_set", false)) ++changes;
  limits.emplace_back(kAlwaysLimit);

  Json out = Json::object();
  // Also has to be read before the move of `items`, since a moved-from value no longer tells
  // whether there was advice.
  out["status"] = items.empty() ? "no_items" : "available";
  // The plan's own line, which names a loanee as on loan too.
  if (const Json& line = jget(jget(analysis, "unavailable_players"), "line"); line.is_string() && !line.empty())
    out["left_out"] = line;
  if (const Json& line = jget(jget(analysis, "unavailable_players"), "borrowed_line"); line.is_string())
    out["borrowed"] = line;
  out["items"] = std::move(items);
  out["changes_to_make"] = changes;
  const std::set<std::string> starters = expected_eleven(call);
  // The expected starters come from the same plan record as the instruction values. An empty set
  // is allowed and makes the function select by minutes.
  out["set_piece_plan"] = set_piece_plan(players, analysis, th, &starters);
  {
    // Adds loan and injury remarks to our own players in the finished plan. Their aerial threats
    // are left out, as the roster describes our side.
    const availability::Roster roster = availability::Roster::read(data_dir, cutoff);
    Json& plan = out["set_piece_plan"];
    if (plan.is_object()) {
      // The contains() tests matter because operator[] on a mutable object inserts a missing key,
      // and a plan marked unavailable would gain empty sections.
      if (plan.contains("attacking") && plan["attacking"].contains("corners_taker"))
        mark_ours(plan["attacking"]["corners_taker"], roster);
      if (plan.contains("corner_takers")) mark_ours(plan["corner_takers"], roster);
      if (plan.contains("categories") && plan["categories"].is_object())
        for (auto& [key, c] : plan["categories"].items())
          if (c.is_object() && c.contains("players")) mark_ours(c["players"], roster);
    }
  }
  out["opposition_instructions"] = opposition_instructions(players, them, th);
  out["limits"] = limits;
  out["source"] = kSource;
  return out;
}

// Turns the record into lines and depends on its keys alone, so a stored briefing can be rendered
// as well. Fields that are missing print as empty text or drop their line.
std::vector<std::string> render_briefing(const Json& briefing) {
  std::vector<std::string> lines;
  // No lines at all are returned here, not even the heading, so a caller can append the result
  // without a test.
  if (!briefing.is_object() || jstr(briefing, "status") == "unavailable") return lines;
  // Joins players as "Name (status) (score)" and gives empty text for a missing or empty list,
  // which the callers use to leave out the whole line.
  auto names = [](const Json& list) {
    std::vector<std::string> parts;
    if (list.is_array())
      for (const Json& p : list) parts.push_back(with_status(p) + " (" + short_num(jget(p, "score")) + ")");
    return join(parts, ", ");
  };

  lines.push_back("## Pre-match briefing");
  lines.push_back("");
  // The empty string after the sentence ends its Markdown paragraph, so the list that follows is
  // not drawn into it.
  if (auto left_out = jstr(briefing, "left_out")) lines.insert(lines.end(), {*left_out, ""});
  if (auto borrowed = jstr(briefing, "borrowed")) lines.insert(lines.end(), {*borrowed, ""});
  const Json& items = jget(briefing, "items");
  if (items.is_array() && !items.empty()) {
    for (const Json& i : items) {
      // "Already set" takes priority over the present label. Items without a from_label, such as
      // booking warnings, show no state.
      std::string state;
      if (jbool_or(i, "already_set", false))
        state = " (already set)";
      else if (auto label = jstr(i, "from_label"); label && !label->empty())
        state = " (now: " + *label + ")";
      std::string step;
      if (auto s = jstr(i, "mentality_step")) step = "; mentality " + *s;
      std::string weakness;
      if (auto note = jstr(i, "feeds_weakness")) weakness = " (" + *note + ")";
      // With no labels and no known value, a line reads "- **build-up**: GoalKicks: Short (now:
      // unknown (not decoded)) - they rarely press high: ...". The mentality step goes before the
      // reason and the weakness note after it.
      lines.push_back("- **" + jstr_or(i, "area", "") + "**: " + jstr_or(i, "fm_setting", "") + state + step + " - " +
                      jstr_or(i, "why", "") + weakness);
    }
  } else {
    lines.push_back("- No match-specific change: nothing in this opponent's numbers asks for one.");
  }

  const Json& instructions = jget(briefing, "opposition_instructions");
  if (instructions.is_array() && !instructions.empty()) {
    lines.insert(lines.end(), {"", "## Opposition instructions", ""});
    for (const Json& o : instructions)
      lines.push_back("- " + jstr_or(o, "player", "") + " (" + jstr_or(o, "position", "") +
                      "): " + jstr_or(o, "instruction", "") + " - " + jstr_or(o, "why", ""));
  }

  const Json& plan = jget(briefing, "set_piece_plan");
  // A plan that is missing or marked unavailable fails this test, and the section is left out
  // together with its heading.
  if (jstr(plan, "status") == "proxy") {
    const Json& attacking = jget(plan, "attacking");
    const Json& defending = jget(plan, "defending");
    lines.insert(lines.end(), {"", "## Set-piece plan", ""});
    lines.push_back("- **Attacking corners:** " + jstr_or(attacking, "delivery", "") + " (" +
                    jstr_or(attacking, "why", "") + ")");
    // The figure is the mean of the two attributes the taker is ranked by: it says so.
    std::vector<std::string> corner;
    const Json& recommended = jget(plan, "corner_takers");
    // Takers from the save's lists come first, and our ranking is used when there are none. The
    // former carry the basis "Corners"; the latter have none and get the two-attribute wording.
    if (const Json& takers = recommended.is_array() ? recommended : jget(attacking, "corners_taker"); takers.is_array())
      for (const Json& p : takers)
        corner.push_back(with_status(p) + " (" + jstr_or(p, "basis", "Corners and Technique") + " " +
                         short_num(jget(p, "score")) + ")");
    if (!corner.empty()) lines.push_back("- **Corner taker:** " + join(corner, ", "));
    if (auto t = jstr(attacking, "throw_ins")) lines.push_back("- **Throw-ins:** " + *t);
    lines.push_back("- **Defending:** " + jstr_or(defending, "marking", ""));
    if (const std::string threats = names(jget(defending, "their_top_aerial_threats")); !threats.empty())
      lines.push_back("- **Their aerial threats:** " + threats);
    const Json& cats = jget(plan, "categories");
    if (cats.is_object())
      for (const auto& [key, c] : cats.items())
        if (const std::string listed = names(jget(c, "players")); !listed.empty())
          lines.push_back("- **" + jstr_or(c, "fm_category", key) + "s:** " + listed);
    const Json& changes = jget(plan, "taker_changes");
    if (changes.is_array())
      for (const Json& t : changes) {
        const Json& current = jget(t, "current");
        const Json& until = jget(t, "current_injured_until");
        // One remark at most, in this order: injury date, not in the expected eleven, goalkeeper,
        // already the first taker. An injured goalkeeper is therefore shown as injured.
        const std::string away = !until.is_null() ? " (injured until " + text_of(until) + ")"
                                 : jbool_or(t, "current_not_in_expected_eleven", false) ? " (not in the expected eleven)"
                                 : jbool_or(t, "current_goalkeeper", false)             ? " (a goalkeeper)"
                                 : jbool_or(t, "current_first_list_taker", false)       ? " (already the first taker)"
                                                                                        : "";
        // A list without a present taker shows "-" on the left, so the line still reads as a
        // change from nobody to the named player.
        lines.push_back("- **" + text_of(jget(t, "list")) + ":** " + (current.is_null() ? "-" : text_of(current)) + away +
                        " -> " + text_of(jget(t, "better")) + " (attribute " + short_num(jget(t, "better_value")) + ")");
      }
  }

  // A blank line first, so that the first limit is not read as part of the list above it.
  const Json& limits = jget(briefing, "limits");
  // Each limit is wrapped in underscores, which Markdown shows as italics, to set it apart from
  // the advice.
  if (limits.is_array() && !limits.empty()) {
    lines.push_back("");
    for (const Json& l : limits) lines.push_back("_" + text_of(l) + "_");
  }
  // Ends the block with an empty line, so that text appended after it starts a new paragraph.
  lines.push_back("");
  return lines;
}

}  // namespace fmk::opposition
