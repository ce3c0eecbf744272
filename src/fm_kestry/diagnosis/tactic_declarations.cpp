/*
 * Stores the team instructions a user declares for a tactic and reports how far the team's and
 * players' statistics show what those instructions should bring. Saving checks both store files,
 * then rewrites the declarations and notes the save's instruction bytes beside the declared
 * values, all under one lock. The report takes each tactic, compares its bytes now with those at
 * declaration, and picks declared or decoded values accordingly. Those values go through the
 * intent check against the team findings, while slot instructions are checked against
 * same-position peers from the player table. Run files that are missing or damaged read as empty
 * records, whereas missing configuration keys throw.
 */
#include "fm_kestry/diagnosis/tactic_declarations.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "fm_kestry/common/csv.hpp"
#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/json_read_log.hpp"
#include "fm_kestry/common/json_shape.hpp"
#include "fm_kestry/common/files.hpp"
#include "fm_kestry/common/numfmt.hpp"
#include "fm_kestry/common/read_record.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/diagnosis/tactic_intent.hpp"
#include "fm_kestry/knowledge/core.hpp"

namespace fmk::diagnosis {

namespace {

constexpr const char* kDeclarations = "tactic_declarations.json";
constexpr const char* kObservations = "ti_label_observations.json";
// Put on every intent result, so none of them can be read as an order to change the tactic.
constexpr const char* kLadder = "NO CHANGE (check in game)";
constexpr JsonStyle kSorted{2, nullptr, ": ", false, true, true};

// Strict counterpart of jget for configuration that must be there: a non-object and a missing key
// both throw KeyError. The result refers into obj, which has to outlive it.
const Json& need(const Json& obj, const char* key) {
  if (!obj.is_object()) throw KeyError(key);
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(key);
  return *it;
}

// A wrapped parameter's `value`, as a number.
double param(const Json& params, const char* key) {
  const Json& v = unwrap_value(need(params, key));
  if (!v.is_number()) throw ValueError(std::string("parameter ") + key + " must be a number, got " + value_text(v));
  return v.get<double>();
}

// A run file read as a record: missing or invalid files are empty.
// A run file's record, parsed once per file version and shared; an empty record when missing or broken.
// A record whose `keys` are of another kind is broken too: read as if the key were absent, it would
// change the report without a word.
std::shared_ptr<const Json> shared_record(const fs::path& path,
                                          std::initializer_list<std::pair<const char*, JsonKind>> keys = {}) {
  // One shared empty object serves every failure, so callers get a valid pointer and can look keys
  // up without a null check.
  static const auto empty = std::make_shared<const Json>(Json::object());
  // A missing file is normal and stays silent; a file that is there but cannot be used is reported
  // as damaged before the empty record is returned.
  if (!probe_exists(path)) return empty;
  try {
    auto j = load_json_file_shared(path);
    const auto wrong = wrong_shape(*j, keys);
    if (!wrong) return j;
    report_damaged_input(path.string(), *wrong);
  } catch (const std::exception& e) {
    report_damaged_input(path.string(), e.what());
  }
  return empty;
}

// Copies the shared record, so the caller may change or keep its result without touching what
// other readers hold.
Json read_record(const fs::path& path) { return *shared_record(path); }

// Both keys are checked for kind, and one wrong kind empties the whole record: the report then has
// neither a league from it nor any starters.
std::shared_ptr<const Json> role_execution_record(const fs::path& data_dir) {
  return shared_record(data_dir / "role_execution.json",
                       {{"competition_id", JsonKind::Id}, {"players", JsonKind::List}});
}

// Strict number of a text cell: the whole text, finite.
std::optional<double> number_of(std::string_view s) {
  const std::string t = strip(s);
  if (t.empty()) return std::nullopt;
  double v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  // std::from_chars does not accept a leading plus sign, so "+3.5" would otherwise be refused.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  // The parse must end at the last character, which turns away "12abc", and the finite check turns
  // away "inf" and "nan", which from_chars does accept.
  if (ec != std::errc() || p != e || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Numbers pass as they are and strings go through the strict text parse, so "7" and 7 give the
// same value. Null, booleans, lists and records give nothing.
std::optional<double> number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return number_of(std::string_view(v.get_ref<const std::string&>()));
  return std::nullopt;
}

// (metric, direction) pairs of an expectation list: ["metric", "above"] or {"metric", "direction"}.
std::vector<std::pair<std::string, std::string>> pairs_of(const Json& list) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!list.is_array()) return out;
  for (const Json& e : list) {
    // A list needs at least two entries to form a pair, and further entries are ignored. Elements
    // that are neither lists nor records are skipped.
    if (e.is_array() && e.size() >= 2) out.emplace_back(value_text(e[0]), value_text(e[1]));
    else if (e.is_object()) out.emplace_back(value_text(jget(e, "metric")), value_text(jget(e, "direction")));
  }
  return out;
}

// The neutral band includes its edges: with a band of 10, percentiles 40 to 60 show no clear
// effect. Beyond it, 72 is VISIBLE for "above" and NOT_VISIBLE for any other direction, while 30
// is the reverse. Any direction text but "above" is treated as below.
std::string band_result(double p, double band, const std::string& direction) {
  if (std::fabs(p - 50.0) <= band) return "NO_CLEAR_EFFECT";
  return ((p > 50.0) == (direction == "above")) ? "VISIBLE" : "NOT_VISIBLE";
}

// Sums up the distinct results of one instruction. Neutral checks weaken a visible effect to
// PARTLY_VISIBLE but do not soften NOT_VISIBLE, and they do not alter MIXED. An empty set, where
// no check had a percentile, gives UNAVAILABLE.
std::string overall_of(const std::set<std::string>& results) {
  const bool vis = results.count("VISIBLE"), not_vis = results.count("NOT_VISIBLE"),
             neutral = results.count("NO_CLEAR_EFFECT");
  if (vis && not_vis) return "MIXED";
  if (vis) return neutral ? "PARTLY_VISIBLE" : "VISIBLE";
  if (not_vis) return "NOT_VISIBLE";
  if (neutral) return "NO_CLEAR_EFFECT";
  return "UNAVAILABLE";
}

// Absent, null and empty byte lists all count as having no bytes, so they are not compared or
// recorded.
bool has_bytes(const Json& b) { return b.is_array() && !b.empty(); }

// What is wrong with an existing store file; none when missing, or read whole and cleanly: of the
// expected kind, every number in its range, each declaration a record whose values are texts.
std::optional<std::string> file_problem(const fs::path& path, bool want_object) {
  Json j;
  const UserStore store = read_user_store(path, j);
  if (!store.present) return std::nullopt;
  if (store.problem) return *store.problem;
  if (!(want_object ? j.is_object() : j.is_array()))
    return path.string() + " is not a JSON " + (want_object ? "object" : "list");
  for (auto it = j.begin(); it != j.end(); ++it) {
    // The two ways of naming an entry are not interchangeable: nlohmann iterators give a key only
    // on objects and a distance only on arrays, and the wrong one throws.
    const std::string at = want_object ? it.key() : "[" + std::to_string(it - j.begin()) + "]";
    if (!it->is_object()) return path.string() + ", " + at + " is not a record";
    // An entry without values passes. Inside values, null is allowed as an unset option, and the
    // first entry of another kind is named by its full path in the message.
    if (const Json* values = jfind(*it, "values"); values) {
      if (!values->is_object()) return path.string() + ", " + at + ".values is not a record";
      for (auto v = values->begin(); v != values->end(); ++v)
        if (!v->is_string() && !v->is_null())
          return path.string() + ", " + at + ".values." + v.key() + " must be an option key, not " +
                 dump_json(*v, kCellStyle);
    }
  }
  return std::nullopt;
}

// A function-local static is built on first use, even when several threads arrive together, and
// gives all savers in the process the same mutex.
std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

// Returns a pointer into the loaded options, or null for an unknown key; callers then show the raw
// key as the label.
const Json* find_instruction(const std::string& key) {
  for (const Json& i : options())
    if (value_text(jget(i, "key")) == key) return &i;
  return nullptr;
}

// Falls back to the option key itself when the instruction is unknown, the option is not listed or
// it has no label.
std::string option_label(const Json* instr, const std::string& option) {
  if (instr)
    if (const Json* opts = jfind(*instr, "options"); opts && opts->is_array())
      for (const Json& o : *opts)
        if (value_text(jget(o, "key")) == option) {
          if (auto l = jstr(o, "label")) return *l;
          break;
        }
  return option;
}

// Gives callers a stable alphabetical order, whatever order the object stores its keys in.
// Anything but an object yields an empty list, so loops over it simply do nothing.
Json sorted_keys(const Json& obj) {
  std::vector<std::string> keys;
  if (obj.is_object())
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::array();
  for (auto& k : keys) out.push_back(k);
  return out;
}

}  // namespace

// The part of the player table the checks need. Each row's metrics run parallel to metric_names:
// position i in one belongs to position i in the other, so both must be filled in the same order.
struct PlayerRows {
  struct Row {
    std::string id;
    std::vector<std::string> codes;
    double minutes = 0;
    // Empty where the cell is blank or not a number, or the table lacks the column; such a value
    // is left out of comparisons rather than counted as zero.
    std::vector<std::optional<double>> metrics;
  };
  std::vector<std::string> metric_names;
  std::vector<Row> rows;
  std::unordered_map<std::string, size_t> by_id;  // later rows win

  // Gives -1 for a metric that was not loaded, which callers must test before indexing a row's
  // metrics.
  int metric_index(const std::string& m) const {
    auto it = std::find(metric_names.begin(), metric_names.end(), m);
    return it == metric_names.end() ? -1 : static_cast<int>(it - metric_names.begin());
  }
};

const Json& options() { return need(knowledge::load_config("fm27_team_instruction_options.json"), "instructions"); }

// Builds the result from the known instructions, not from the input: each gets exactly one entry,
// and keys the options do not know are dropped. A missing, non-text or unlisted option falls back
// to the instruction's default, so a partial input comes out complete.
Json validate_values(const Json& values) {
  Json out = Json::object();
  for (const Json& instr : options()) {
    const std::string key = value_text(need(instr, "key"));
    Json chosen = jget(instr, "default");
    if (const Json* given = jfind(values, key); given && given->is_string())
      if (const Json* opts = jfind(instr, "options"); opts && opts->is_array())
        for (const Json& o : *opts)
          if (value_text(jget(o, "key")) == given->get_ref<const std::string&>()) {
            chosen = *given;
            break;
          }
    out[key] = chosen;
  }
  return out;
}

Json load_declarations(const fs::path& data_dir) { return read_record(data_dir / kDeclarations); }

// Names the first problem found, declarations before observations. A store that does not exist yet
// is no problem, so the first save can create it.
std::optional<std::string> store_problem(const fs::path& data_dir) {
  if (auto p = file_problem(data_dir / kDeclarations, true)) return p;
  return file_problem(data_dir / kObservations, false);
}

// Stores the validated values, not the ones passed in, and returns the declaration as written. The
// tactic's name is the key, so a second save under the same name replaces the first.
Json save_declaration(const fs::path& data_dir, const Json& tactic, const Json& values, const Json& game_date) {
  const Json validated = validate_values(values);
  // Null marks a tactic without bytes. Its later status is then UNVERIFIED rather than CURRENT or
  // STALE, and no observation is added below.
  const Json bytes = has_bytes(jget(tactic, "team_instruction_bytes")) ? jget(tactic, "team_instruction_bytes") : Json();
  const std::string name = value_text(jget(tactic, "name"));
  Json declaration = Json::object();
  declaration["tactic"] = name;
  declaration["team_instruction_bytes"] = bytes;
  declaration["declared_for_game_date"] = game_date;
  declaration["values"] = validated;
  declaration["source_type"] = "USER_DECLARED";
  declaration["status"] = "user_mapped";

  const fs::path decl_path = data_dir / kDeclarations, obs_path = data_dir / kObservations;
  // Held from the check to the last write, because each save reads a whole file, changes it and
  // writes it back; two interleaved saves would lose one of the changes.
  std::lock_guard<std::mutex> hold(store_lock());
  // Neither store is touched while either is unreadable: the user's earlier declarations stay as they are.
  if (auto p = store_problem(data_dir)) throw ValueError(*p + "; the declaration was not saved");
  Json declarations = probe_exists(decl_path) ? load_json_file(decl_path) : Json::object();
  declarations[name] = declaration;
  write_json_file(decl_path, declarations, kSorted);

  if (!bytes.is_null()) {
    Json observations = probe_exists(obs_path) ? load_json_file(obs_path) : Json::array();
    Json record = Json::object();
    record["tactic"] = name;
    record["bytes"] = bytes;
    record["values"] = validated;
    record["game_date"] = game_date;
    // An observation equal in tactic, bytes, values and date is not added twice, so saving the
    // same declaration again leaves this file as it was. A change in any of the four adds a new
    // record.
    if (std::find(observations.begin(), observations.end(), record) == observations.end()) {
      observations.push_back(std::move(record));
      write_json_file(obs_path, observations);
    }
  }
  return declaration;
}

// The tests run from least to most knowledge: no declaration, no bytes on one side, equal bytes,
// differing bytes. Only the last state carries changed_bytes.
Json declaration_status(const Json& tactic, const Json& declaration) {
  Json out = Json::object();
  if (!declaration.is_object() || declaration.empty()) {
    out["status"] = "MISSING";
    out["reason"] = "no declaration for this tactic";
    return out;
  }
  const Json& now = jget(tactic, "team_instruction_bytes");
  const Json& then = jget(declaration, "team_instruction_bytes");
  if (!has_bytes(now) || !has_bytes(then)) {
    out["status"] = "UNVERIFIED";
    out["reason"] = "the save export has no instruction bytes to compare";
    return out;
  }
  if (now == then) {
    out["status"] = "CURRENT";
    out["reason"] = "the save's instruction bytes equal the bytes at declaration";
    return out;
  }
  Json changed = Json::array();
  // Compares the positions both lists have: [1, 2, 3] now against [1, 5, 3] then gives [1], the
  // zero-based position. Lists that differ only in length are STALE with an empty list.
  for (size_t i = 0; i < std::min(now.size(), then.size()); ++i)
    if (now[i] != then[i]) changed.push_back(i);
  out["status"] = "STALE";
  out["reason"] = "the tactic's instruction bytes changed in the game since the declaration";
  out["changed_bytes"] = std::move(changed);
  return out;
}

// Tests declared values against single bits of the save's instruction bytes, by the configured
// rules. The two bit states say different things: a set bit names the one option that holds, a
// clear bit only rules one out.
Json pinned_conflicts(const Json& tactic, const Json& values, const Json* intent_config) {
  Json out = Json::array();
  const Json& bytes = jget(tactic, "team_instruction_bytes");
  if (!has_bytes(bytes)) return out;
  const Json& cfg = intent_config ? *intent_config : knowledge::load_config("vantor_tactic_intent.json");
  const Json& rules = jget(cfg, "pinned_save_fields");
  if (!rules.is_object()) return out;
  for (const Json& k : sorted_keys(rules)) {
    const std::string key = k.get<std::string>();
    const Json& rule = rules[key];
    const auto byte = jint(rule, "byte"), bit = jint(rule, "bit");
    // Rules with a missing or negative position, or a byte past the end of the list, are skipped.
    // Bit 62 is the highest because the shift works on a signed 64-bit number.
    if (!byte || !bit || *byte < 0 || *bit < 0 || *bit > 62 || static_cast<size_t>(*byte) >= bytes.size()) continue;
    const auto raw = number_of(bytes[static_cast<size_t>(*byte)]);
    if (!raw) continue;
    // For a byte of 5, binary 101, bit 2 reads as 1 and bit 1 as 0.
    const int save_bit = static_cast<int>((static_cast<int64_t>(*raw) >> *bit) & 1);
    const Json declared = jfind(values, key) ? values[key] : Json();
    const std::string set_means = value_text(jget(rule, "set_means"));
    const std::string ruled_out = value_text(jget(rule, "clear_means_not"));
    // With the bit set, anything but the named option conflicts, including no declared value at
    // all. With it clear, only the ruled-out option conflicts, so a missing value passes.
    const bool conflict = save_bit == 1 ? !(declared.is_string() && declared.get<std::string>() == set_means)
                                        : (declared.is_string() && declared.get<std::string>() == ruled_out);
    if (!conflict) continue;
    Json c = Json::object();
    c["instruction"] = key;
    c["declared"] = declared;
    c["save_bit"] = save_bit;
    c["save_means"] = save_bit == 1 ? set_means : "not " + ruled_out;
    c["status"] = jget(rule, "status");
    c["source"] = jget(rule, "source");
    out.push_back(std::move(c));
  }
  return out;
}

// Looks up the metrics each chosen option should move and reads their league percentiles from the
// team findings. The passed configuration is used when given, otherwise the stored one is loaded.
Json evaluate_intent(const Json& values, const Json& stat_findings, const Json* intent_config) {
  const Json& cfg = intent_config ? *intent_config : knowledge::load_config("vantor_tactic_intent.json");
  const double band = param(need(cfg, "parameters"), "neutral_band_points");
  const Json& expectations = jget(cfg, "expectations");
  std::unordered_map<std::string, const Json*> findings;
  if (const Json* list = jfind(stat_findings, "findings"); list && list->is_array())
    for (const Json& f : *list) findings.emplace(value_text(jget(f, "id")), &f);

  Json out = Json::array();
  for (const Json& k : sorted_keys(values)) {
    const std::string key = k.get<std::string>();
    const std::string option = value_text(values[key]);
    const auto wanted = pairs_of(jget(jget(expectations, key), option));
    // An option without configured expectations gets no entry, so the result can be shorter than
    // the values passed in.
    if (wanted.empty()) continue;
    const Json& status = need(cfg, "expectation_status");
    Json checks = Json::array();
    std::set<std::string> results;
    for (const auto& [metric, direction] : wanted) {
      Json c = Json::object();
      c["metric"] = metric;
      c["expected"] = direction;
      auto it = findings.find(metric);
      // A metric without a finding and a finding without a percentile are handled alike: the check
      // is listed as UNAVAILABLE but kept out of results, so it does not affect the overall
      // verdict.
      const std::optional<double> p = it == findings.end() ? std::nullopt : jnum(*it->second, "percentile");
      if (!p) {
        c["percentile"] = nullptr;
        c["result"] = "UNAVAILABLE";
      } else {
        c["percentile"] = round_half_even(*p, 1);
        // Judged on the unrounded percentile. With a band of 10, a value of 60.04 is shown as 60.0
        // yet lies outside the band.
        c["result"] = band_result(*p, band, direction);
        c["league_median"] = jget(*it->second, "league_median");
        c["value"] = jget(*it->second, "value");
        results.insert(c["result"].get<std::string>());
      }
      checks.push_back(std::move(c));
    }
    const Json* instr = find_instruction(key);
    Json r = Json::object();
    r["instruction"] = key;
    r["label"] = instr && jstr(*instr, "label") ? *jstr(*instr, "label") : key;
    r["option"] = option;
    r["option_label"] = option_label(instr, option);
    r["checks"] = std::move(checks);
    r["overall"] = overall_of(results);
    r["status"] = jget(status, "status");
    r["source_type"] = jget(status, "source_type");
    r["ladder"] = kLadder;
    out.push_back(std::move(r));
  }
  return out;
}

// Reads only the columns the configured player expectations need, optionally for one league, and
// shares the parsed rows between callers. They are const because several requests may hold the
// same object.
std::shared_ptr<const PlayerRows> load_player_rows(const fs::path& imported_csv,
                                                   const std::optional<std::string>& league) {
  auto rows = std::make_shared<PlayerRows>();
  const Json& expectations = need(knowledge::load_config("vantor_player_instruction_intent.json"), "expectations");
  std::set<std::string> metrics;
  if (expectations.is_object())
    for (auto it = expectations.begin(); it != expectations.end(); ++it)
      for (const auto& pr : pairs_of(it.value())) metrics.insert(pr.first);
  // Taken from a set, so the names are unique and sorted. That keeps the memo key below the same
  // for the same configuration.
  rows->metric_names.assign(metrics.begin(), metrics.end());
  const auto identity = file_identity(imported_csv);
  // Without the file the result still carries the metric names but no players; it is not kept, so
  // a file that appears later is picked up.
  if (!identity) return rows;
  // The player table is the biggest run file; the dashboard asks for the same rows on every request, so they
  // are kept per file version, league and metric list.
  struct Entry {
    FileIdentity identity;
    std::shared_ptr<const PlayerRows> rows;
  };
  static std::mutex memo_mutex;
  static std::map<std::string, Entry> memo;
  // The equals sign keeps a league apart from the marker for all leagues: a league called "*"
  // becomes "=*".
  std::string key = imported_csv.string() + '\n' + (league ? "=" + *league : "*");
  for (const auto& m : rows->metric_names) key += '\n' + m;
  {
    std::lock_guard lock(memo_mutex);
    // The key alone is not enough: after the file changes its identity differs, the table is
    // parsed again and the entry is overwritten. Parsing runs outside the lock, so other requests
    // are not held up by it.
    if (const auto it = memo.find(key); it != memo.end() && it->second.identity == *identity) return it->second.rows;
  }

  std::vector<std::string> keep{"player_id", "league_id", "position", "minutes"};
  keep.insert(keep.end(), rows->metric_names.begin(), rows->metric_names.end());
  const CompactTable table = read_csv_columns(imported_csv, keep, CsvCells::TextAlways);
  const int c_id = table.column_index("player_id"), c_league = table.column_index("league_id"),
            c_pos = table.column_index("position"), c_min = table.column_index("minutes");
  std::vector<int> c_metric;
  for (const auto& m : rows->metric_names) c_metric.push_back(table.column_index(m));
  // A column the table lacks and a cell that is not text both read as empty, so the row loop needs
  // no checks of its own.
  auto text = [&](size_t r, int c) -> std::string_view {
    if (c < 0) return {};
    const CellView v = table.at(r, static_cast<size_t>(c));
    return v.type() == CellType::Text ? v.text() : std::string_view();
  };
  for (size_t r = 0; r < table.size(); ++r) {
    if (league && text(r, c_league) != *league) continue;
    PlayerRows::Row row;
    row.id = std::string(text(r, c_id));
    // A player can cover several positions: "d / wb" gives the codes D and WB, and blank parts are
    // dropped.
    for (const auto& part : split(text(r, c_pos), "/")) {
      std::string code = to_upper(strip(part));
      if (!code.empty()) row.codes.push_back(std::move(code));
    }
    // Unreadable minutes count as 0, which keeps the player below any positive minutes limit.
    row.minutes = number_of(text(r, c_min)).value_or(0.0);
    for (int c : c_metric) row.metrics.push_back(c < 0 ? std::nullopt : number_of(text(r, c)));
    // Taken before the row is added, when the current size is the index the row is about to get.
    rows->by_id[row.id] = rows->rows.size();
    rows->rows.push_back(std::move(row));
  }
  // A file rewritten while it was read is not kept.
  if (file_identity(imported_csv) == identity) {
    std::lock_guard lock(memo_mutex);
    // At 16 entries, those whose file is gone are dropped; the path is the part of the key before
    // the first line break. Entries for files still there stay.
    if (memo.size() >= 16) std::erase_if(memo, [](const auto& e) { return !file_identity(e.first.substr(0, e.first.find('\n'))); });
    memo[key] = Entry{*identity, rows};
  }
  return rows;
}

// For each slot of the tactic, ranks its usual starters against other players of the same position
// on the metrics their instructions should move. Rows may be passed in to avoid loading them per
// tactic; a null pointer makes the method load them itself. A given competition takes precedence
// over the one in the role record.
Json player_instruction_checks(const fs::path& data_dir, const Json& tactic, const PlayerRows* given_rows,
                               const std::optional<std::string>& competition) {
  const Json& cfg = knowledge::load_config("vantor_player_instruction_intent.json");
  const Json& params = need(cfg, "parameters");
  const double peer_min = param(params, "peer_min_minutes"), player_min = param(params, "player_min_minutes"),
               min_peers = param(params, "min_peers"), band = param(params, "neutral_band_points");
  const Json& expectations = need(cfg, "expectations");

  const auto role_execution_doc = role_execution_record(data_dir);
  const Json& role_execution = *role_execution_doc;
  std::optional<std::string> league = competition;
  if (!league && !jget(role_execution, "competition_id").is_null())
    league = value_text(jget(role_execution, "competition_id"));
  // Keeps self-loaded rows alive, since given_rows is only a plain pointer to them.
  std::shared_ptr<const PlayerRows> owned;
  if (!given_rows) {
    owned = load_player_rows(data_dir / "imported.csv", league);
    given_rows = owned.get();
  }
  const PlayerRows& rows = *given_rows;
  const Json& players = jget(role_execution, "players");

  Json out = Json::array();
  const Json& slots = jget(tactic, "slots");
  if (!slots.is_array()) return out;
  for (const Json& slot : slots) {
    std::vector<std::string> codes;
    if (const Json* pc = jfind(slot, "in_possession_position_codes"); pc && pc->is_array())
      for (const Json& c : *pc)
        if (auto code = jstr(c, "code"); code && !code->empty()) codes.push_back(*code);
    // Peers are worked out once per slot: enough minutes and at least one position code in common.
    // A slot without codes has no peers, so all its checks stay UNAVAILABLE.
    std::vector<size_t> peers;
    for (size_t i = 0; i < rows.rows.size(); ++i) {
      const auto& r = rows.rows[i];
      if (r.minutes < peer_min) continue;
      if (std::any_of(r.codes.begin(), r.codes.end(),
                      [&](const std::string& c) { return std::find(codes.begin(), codes.end(), c) != codes.end(); }))
        peers.push_back(i);
    }
    // Returns a copy, with an empty instruction list standing in when the phase is absent, so ip
    // and oop have a record shape in the output either way.
    auto phase = [&](const char* key) {
      const Json& v = jget(slot, key);
      if (v.is_object()) return v;
      Json empty = Json::object();
      empty["instructions"] = Json::array();
      return empty;
    };
    const Json ip = phase("ip_player_instructions"), oop = phase("oop_player_instructions");
    // Points into the ip and oop copies above, which live until the end of the slot's turn.
    std::vector<const Json*> instructions;
    for (const Json* rec : {&ip, &oop})
      if (const Json* list = jfind(*rec, "instructions"); list && list->is_array())
        for (const Json& i : *list) instructions.push_back(&i);

    const Json& number = jget(slot, "slot_number");
    Json starters = Json::array();
    if (players.is_array())
      for (const Json& p : players) {
        const Json& group = jget(p, "modal_slot_group");
        // A player belongs to each slot his group lists, so he may appear under more than one.
        if (!group.is_array() || std::find(group.begin(), group.end(), number) == group.end()) continue;
        const std::string pid = value_text(jget(p, "player_id"));
        auto found = rows.by_id.find(pid);
        const PlayerRows::Row* own = found == rows.by_id.end() ? nullptr : &rows.rows[found->second];
        Json checks = Json::array();
        for (const Json* instr : instructions) {
          for (const auto& [metric, direction] : pairs_of(jget(expectations, value_text(jget(*instr, "key"))))) {
            Json c = Json::object();
            c["instruction"] = jget(*instr, "label");
            c["metric"] = metric;
            c["expected"] = direction;
            c["percentile"] = nullptr;
            // The check starts as UNAVAILABLE and is filled in only if everything below is at
            // hand: the metric, the player's own value and minutes, and enough peers.
            c["result"] = "UNAVAILABLE";
            const int m = rows.metric_index(metric);
            std::vector<double> pool;
            if (m >= 0)
              for (size_t i : peers)
                if (rows.rows[i].id != pid)
                  if (auto v = rows.rows[i].metrics[static_cast<size_t>(m)]) pool.push_back(*v);
            const std::optional<double> value =
                own && m >= 0 ? own->metrics[static_cast<size_t>(m)] : std::optional<double>();
            // The test for an empty pool stands apart from min_peers because the percentile
            // divides by the pool size, and a configured minimum of 0 would let an empty pool
            // through.
            if (value && own->minutes >= player_min && !pool.empty() &&
                static_cast<double>(pool.size()) >= min_peers) {
              std::sort(pool.begin(), pool.end());
              const auto lo = std::lower_bound(pool.begin(), pool.end(), *value);
              const auto hi = std::upper_bound(pool.begin(), pool.end(), *value);
              // Ties count half. In a pool of 1, 2, 2, 3 a value of 2 has one peer below and two
              // equal, so 100 * (1 + 0.5 * 2) / 4 = 50.
              const double pct = 100.0 * (static_cast<double>(lo - pool.begin()) + 0.5 * static_cast<double>(hi - lo)) /
                                 static_cast<double>(pool.size());
              c["percentile"] = round_half_even(pct, 1);
              c["result"] = band_result(pct, band, direction);
              c["per90"] = *value;
              c["peers"] = pool.size();
            }
            checks.push_back(std::move(c));
          }
        }
        Json entry = Json::object();
        entry["player_id"] = jget(p, "player_id");
        entry["player"] = jget(p, "player");
        entry["starts"] = jget(p, "starts");
        entry["checks"] = std::move(checks);
        starters.push_back(std::move(entry));
      }

    // Sorted for the output only; the peer search above does not depend on the order of the codes.
    std::sort(codes.begin(), codes.end());
    Json rec = Json::object();
    rec["slot"] = number;
    rec["position"] = codes;
    rec["ip_role"] = jget(slot, "ip_role_name");
    rec["oop_role"] = jget(slot, "oop_role_name");
    rec["ip_duty"] = jget(slot, "ip_duty");
    rec["oop_duty"] = jget(slot, "oop_duty");
    rec["ip"] = ip;
    rec["oop"] = oop;
    rec["players"] = std::move(starters);
    out.push_back(std::move(rec));
  }
  return out;
}

// Only reads; nothing is saved. Damaged run files thin out the result instead of stopping it, so
// without findings the intent checks are listed as UNAVAILABLE.
Json report(const fs::path& data_dir) {
  const auto tactics_doc = shared_record(data_dir / "tactics.json", {{"tactics", JsonKind::List}});
  const Json& stored = jget(*tactics_doc, "tactics");
  const auto diagnosis_doc = shared_record(data_dir / "diagnosis.json", {{"stat_findings", JsonKind::Record}});
  const Json& diagnosis = *diagnosis_doc;
  const Json& stat_findings = jget(diagnosis, "stat_findings");
  const Json declarations = load_declarations(data_dir);
  const Json& intent_cfg = knowledge::load_config("vantor_tactic_intent.json");

  std::vector<const Json*> tactics;
  std::set<std::string> names;
  bool wants_players = false;
  if (stored.is_array())
    for (const Json& t : stored) {
      // One slot with in-possession instructions, in any stored tactic, is enough to load the
      // player table. Otherwise the table is not read and every tactic gets an empty
      // player_instructions list.
      if (const Json* slots = jfind(t, "slots"); slots && slots->is_array())
        for (const Json& s : *slots) wants_players = wants_players || jget(s, "ip_player_instructions").is_object();
      // Declarations are stored by name, so of several tactics with the same name only the first
      // is reported.
      if (names.insert(value_text(jget(t, "name"))).second) tactics.push_back(&t);
    }

  std::shared_ptr<const PlayerRows> rows;
  std::optional<std::string> league;
  if (wants_players) {
    const auto role_execution = role_execution_record(data_dir);
    if (!jget(*role_execution, "competition_id").is_null()) league = value_text(jget(*role_execution, "competition_id"));
    // Loaded once here and passed to every tactic below, so they all compare against the same
    // version of the table.
    rows = load_player_rows(data_dir / "imported.csv", league);
  }

  Json reports = Json::array();
  for (const Json* t : tactics) {
    const std::string name = value_text(jget(*t, "name"));
    const Json& bytes = jget(*t, "team_instruction_bytes");
    const Json declaration = jfind(declarations, name) ? declarations[name] : Json();
    const Json status = declaration_status(*t, declaration);
    const Json declared = declaration.is_object() && jget(declaration, "values").is_object()
                              ? jget(declaration, "values")
                              : Json::object();
    const Json decoded = decode_bytes(bytes);
    const Json& decoded_values = jget(decoded, "values");
    const std::string state = value_text(jget(status, "status"));

    Json values = Json::object();
    std::string basis = "NONE";
    // Declared values come first while the bytes match or cannot be compared. Once stale they give
    // way to values decoded from the save, and are used only when nothing was decoded, with the
    // basis saying so. With neither, values stay empty and the basis is NONE.
    if (!declared.empty() && (state == "CURRENT" || state == "UNVERIFIED")) {
      values = declared;
      basis = "USER_DECLARED";
    } else if (decoded_values.is_object() && !decoded_values.empty()) {
      // Decoding may cover only some instructions; this fills the others with their defaults and
      // drops unknown options.
      values = validate_values(decoded_values);
      basis = "DECODED_FROM_SAVE";
    } else if (!declared.empty()) {
      values = declared;
      basis = "USER_DECLARED (stale)";
    }

    Json versus = Json::array();
    for (const Json& k : sorted_keys(declared)) {
      const std::string key = k.get<std::string>();
      // Lists only instructions that both sides have and disagree on. A declared instruction the
      // decoder gives no value for is not a difference.
      if (const Json* d = jfind(decoded_values, key); d && *d != declared[key]) {
        Json v = Json::object();
        v["instruction"] = key;
        v["declared"] = declared[key];
        v["decoded"] = *d;
        versus.push_back(std::move(v));
      }
    }

    Json r = Json::object();
    r["tactic"] = name;
    r["team_instruction_bytes"] = bytes;
    r["declaration"] = status;
    r["values"] = values;
    r["declared_values"] = declared;
    r["basis"] = basis;
    r["decoded"] = decoded;
    r["declared_vs_decoded"] = std::move(versus);
    // Tests what the user declared, even when the report goes on with decoded values, so a
    // conflict in a stale declaration still shows.
    r["pinned_conflicts"] = declaration.is_object() && !declaration.empty() ? pinned_conflicts(*t, declared, &intent_cfg)
                                                                             : Json::array();
    r["intent"] = values.empty() ? Json::array() : evaluate_intent(values, stat_findings, &intent_cfg);
    r["player_instructions"] = rows ? player_instruction_checks(data_dir, *t, rows.get(), league) : Json::array();
    reports.push_back(std::move(r));
  }

  Json out = Json::object();
  out["tactics"] = std::move(reports);
  out["source"] = "tactics.json + tactic_declarations.json + diagnosis.json stat_findings";
  out["status"] = "proxy";
  out["note"] =
      "Declared instructions are the user's statement (USER_DECLARED); intent checks are information to check in "
      "the game, never a change order.";
  return out;
}

}  // namespace fmk::diagnosis
